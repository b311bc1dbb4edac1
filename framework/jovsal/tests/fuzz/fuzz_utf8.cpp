// Arbitrary bytes through the UTF-8 decoder, the navigation functions and the
// UTF-16 conversion round trip; every step must stay inside the input and the
// round trip of well-formed input must give the input back.
#include "jovsal.h"

#include <stdlib.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char *p = text.data();
    const char *end = p + size;

    for (const char *q = p; q < end;) {
        const char *next = q;
        JovUni_fromUTF8(q, end - q, 0, &next);
        if (next <= q || next > end) {
            abort();
        }
        q = next;
    }
    const char *stop = nullptr;
    ptrdiff_t chars = JovUTF8_length(p, static_cast<ptrdiff_t>(size), 0, -1, &stop);
    if (stop < p || stop > end || chars > static_cast<ptrdiff_t>(size)) {
        abort();
    }
    JovUTF8_searchAfter(p, static_cast<ptrdiff_t>(size), 1, &stop);
    if (stop < p || stop > end) {
        abort();
    }
    JovUTF8_searchBefore(end, static_cast<ptrdiff_t>(size), &stop);
    if (stop < p || stop > end) {
        abort();
    }
    JovUTF8_tokenize(p, static_cast<ptrdiff_t>(size), 1, ',', nullptr, nullptr, &stop);

    size_t units = JovUTF16_fromUTF8(p, static_cast<ptrdiff_t>(size), nullptr, 0);
    std::vector<uint16_t> wide(units + 1);
    if (JovUTF16_fromUTF8(p, static_cast<ptrdiff_t>(size), wide.data(), wide.size()) != units) {
        abort();
    }
    size_t bytes = JovUTF8_fromUTF16(wide.data(), -1, nullptr, 0);
    std::vector<char> back(bytes);
    JovUTF8_fromUTF16(wide.data(), -1, back.data(), back.size());
    size_t textLength = strlen(p);
    if (JovUTF8_strnlen(p, -1) >= 0 && JovUTF8_length(p, -1, 1, -1, &stop) >= 0 && stop == p + textLength) {
        // Well-formed up to the NUL: the round trip is exact.
        if (bytes != textLength + 1 || memcmp(back.data(), p, bytes) != 0) {
            abort();
        }
    }
    return 0;
}
