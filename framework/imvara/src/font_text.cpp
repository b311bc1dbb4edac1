/*
 * font_text.cpp -- decoding of text in the eight encodings of the font
 * code, and the lenient UTF-8 reader and writer it uses. Nothing here
 * allocates or touches FreeType.
 */
#include "imvara/font.h"

namespace {

inline bool isContinuation(uint8_t b)
{
    return b >= 0x80 && b <= 0xBF;
}

/* Lead byte L followed by k continuation bytes; the code point, or -1. */
int64_t assemble(const uint8_t *p, int k, uint8_t leadMask)
{
    // The mask strips the length bits of the lead byte, and each continuation byte then adds six
    // bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    uint32_t u = p[0] & leadMask;
    for (int i = 1; i <= k; i++) {
        // Stopping at the first misfit keeps the read from running past a terminating zero, since
        // zero is no continuation byte.
        if (!isContinuation(p[i])) {
            return -1;
        }
        u = (u << 6) | (p[i] & 0x3F);
    }
    return u;
}

} // namespace

extern "C" {

int32_t ImvFont_decodeUtf8(const void *bytes, uint32_t *codepoint)
{
    auto *p = (const uint8_t *)bytes;
    // Fallback for a byte that starts no complete sequence: its own value with length 1, so
    // malformed input still moves the caller on by one. Overlong forms are not rejected; C0 80
    // reads as 0 with length 2.
    uint32_t u = p[0];
    int32_t n = 1;
    if (p[0] >= 0xC0 && p[0] <= 0xDF) {
        int64_t v = assemble(p, 1, 0x1F);
        if (v >= 0) {
            u = (uint32_t)v, n = 2;
        }
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        int64_t v = assemble(p, 2, 0x0F);
        if (v >= 0) {
            u = (uint32_t)v, n = 3;
            /* Tcl 8.6 hands characters beyond U+FFFF over as two encoded
             * surrogates: join a high one followed by a low one. */
            if (u >= 0xD800 && u <= 0xDBFF && p[3] == 0xED) {
                int64_t lo = assemble(p + 3, 2, 0x0F);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // Each half supplies ten bits. ED A0 BD ED B8 80 holds D83D and DE00: 0x10000
                    // + (0x3D << 10) + 0x200 = 0x1F600, six bytes in all.
                    u = 0x10000 + ((u - 0xD800) << 10) + ((uint32_t)lo - 0xDC00);
                    n = 6;
                }
            }
        }
    } else if (p[0] >= 0xF0 && p[0] <= 0xF7) {
        int64_t v = assemble(p, 3, 0x07);
        if (v >= 0) {
            u = (uint32_t)v, n = 4;
        }
    }
    if (codepoint) {
        *codepoint = u;
    }
    return n;
}

uint32_t ImvFont_decodeUtf8Char(const void *bytes, int32_t *length)
{
    uint32_t u = 0;
    int32_t n = ImvFont_decodeUtf8(bytes, &u);
    if (length) {
        *length = n;
    }
    return u;
}

uint32_t ImvFont_decodeChar(const void *text, int encoding, int32_t *length)
{
    auto *p = (const uint8_t *)text;
    uint32_t u = 0;
    int32_t n = 0;
    switch (encoding) {
    case 0:
        u = p[0], n = 1;
        break;
    case 1:
        u = ImvFont_decodeUtf8Char(p, &n);
        break;
    case 2:
    case 3:
        // Sixteen-bit units are returned one at a time; surrogate pairs are not joined here.
        u = (uint32_t)p[0] << 8 | p[1], n = 2;
        break;
    case 4:
        u = (uint32_t)p[1] << 8 | p[0], n = 2;
        break;
    case 5:
    case 6:
        u = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3], n = 4;
        break;
    case 7:
        u = (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0], n = 4;
        break;
    default:
        // An unknown encoding leaves the length 0, which ImvaraFont_countChars needs to see so
        // that it stops instead of looping in place.
        break;
    }
    if (length) {
        *length = n;
    }
    return u;
}

int32_t ImvFont_countChars(const void *text, int encoding, int32_t limit)
{
    if (!text) {
        return 0;
    }
    auto *p = (const uint8_t *)text;
    int32_t count = 0;
    // A negative limit means counting up to the terminating zero; otherwise the text needs no
    // terminator if it holds at least limit characters.
    while (limit < 0 || count < limit) {
        if ((encoding == 0 || encoding == 1) && p[0] != 0 && p[0] < 0x80) {
            p++; /* a single-byte character, as the decoder reads it */
            count++;
            continue;
        }
        int32_t n = 0;
        uint32_t u = ImvFont_decodeChar(p, encoding, &n);
        if (n == 0 || u == 0) {
            break;
        }
        p += n;
        count++;
    }
    return count;
}

// The caller provides room for three bytes; no terminator is written.
int32_t ImvFont_encodeUtf8(int32_t u, uint8_t *out)
{
    if (u >= 1 && u <= 127) {
        out[0] = (uint8_t)u;
        return 1;
    }
    // Zero takes the two-byte form C0 80, so the output never contains a zero byte.
    if (u == 0 || (u >= 128 && u <= 2047)) {
        out[0] = (uint8_t)(0xC0 | (u >> 6));
        out[1] = (uint8_t)(0x80 | (u & 0x3F));
        return 2;
    }
    if (u >= 2048 && u <= 65535) {
        out[0] = (uint8_t)(0xE0 | (u >> 12));
        out[1] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (u & 0x3F));
        return 3;
    }
    // Negative values and those above 65535 become U+FFFD.
    out[0] = 0xEF;
    out[1] = 0xBF;
    out[2] = 0xBD;
    return 3;
}

} /* extern "C" */
