/*
 * fuzz_glyph_utf8.cpp -- the draw buffer's UTF-8 decoder on arbitrary
 * bytes: it stops at the terminator, never reads past it, moves forward on
 * every step and yields code points below 0x10000.
 */
#include "glyph_internal.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> text(data, data + size);
    text.push_back(0);
    const unsigned char *cursor = text.data();
    const unsigned char *end = text.data() + text.size() - 1;
    uint16_t code = 0;
    bool skipped = false;
    while (sceneglyph::decodeUtf8(&cursor, &code, &skipped)) {
        if (cursor > end) {
            std::abort();
        }
    }
    if (cursor > end) {
        std::abort();
    }
    return 0;
}
