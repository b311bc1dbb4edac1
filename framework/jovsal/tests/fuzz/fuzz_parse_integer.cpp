// The digit-run readers (Jov_parseInteger in every radix, Jov_parseDecimal,
// Jov_parseHexadecimal) on arbitrary bounded text: they stay inside the text
// and agree with a plain model (digits of the radix, 32-bit wrapping value).
#include "jovsal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

int digitOf(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return (c | 0x20) - 'a' + 10;
    }
    return 99;
}

/* The model: the end of the digit run (null for none) and its value. */
const char *model(const char *text, const char *end, int radix, uint32_t *value)
{
    uint32_t v = 0;
    const char *p = text;
    while (p < end && *p != 0 && digitOf(static_cast<unsigned char>(*p)) < radix) {
        v = v * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digitOf(static_cast<unsigned char>(*p)));
        p++;
    }
    if (p == text) {
        return nullptr;
    }
    *value = v;
    return p;
}

void check(const char *got, uint32_t gotValue, const char *want, uint32_t wantValue)
{
    if (got != want || (want != nullptr && gotValue != wantValue)) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    int radix = data[0] % 40;  /* 0, 1 and 37..39 are refused */
    size_t n = size - 1;
    // Exactly the text's bytes in their own block: ASan sees any read past it.
    char *text = static_cast<char *>(malloc(n == 0 ? 1 : n));
    memcpy(text, data + 1, n);
    const char *end = text + n;

    uint32_t got = 0xDEADBEEF, want = 0;
    const char *stop = Jov_parseInteger(text, end, radix, &got);
    if (radix < 2 || radix > 36) {
        if (stop != nullptr || got != 0xDEADBEEF) {
            abort();
        }
    } else {
        check(stop, got, model(text, end, radix, &want), want);
    }
    got = 0;
    check(Jov_parseDecimal(text, end, &got), got, model(text, end, 10, &want), want);
    got = 0;
    check(Jov_parseHexadecimal(text, end, &got), got, model(text, end, 16, &want), want);
    free(text);
    return 0;
}
