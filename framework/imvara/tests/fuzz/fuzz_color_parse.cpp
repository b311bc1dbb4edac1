// libFuzzer target: colour text through every parse entry.
#include "imvara.h"

#include <stddef.h>
#include <stdint.h>
#include <string>

// Copies the input into a string because the four parsers take NUL-terminated text; results are
// ignored, so only a crash or sanitizer stop counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    uint8_t out[4];
    uint32_t word;
    uint64_t wide;
    Imvara_parseColor(out, text.c_str());
    Imvara_parseColorExtended(out, text.c_str());
    Imvara_parseColorToWord(text.c_str(), &word);
    Imvara_parseColorToWide(text.c_str(), &wide);
    return 0;
}
