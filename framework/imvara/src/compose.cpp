/*
 * compose.cpp -- the seventeen composition modes on straight-alpha RGBA
 * pixels, their script names, and the row composer (equal or resampled
 * counts, destinations in modes 1 and 9). Each mode is its own loop,
 * instantiated from one per-pixel rule; the fills and block writers reuse
 * the same rules through imvara::composePixels.
 */
#include "compose_internal.h"

#include <jovsal/assert.h>

#include <string.h>

using namespace imvara;

namespace {

// Scales an 8-bit value to a table index, so 255 reads entry 4080; blending on the results works
// on linear light instead of the stored values.
inline uint32_t L(uint32_t v)
{
    return Imvara_toLinearTable[v * 16];
}

// Inverse of L: clamps the linear value to the last index, 4095, then drops the low four bits of
// the table entry to return to 8 bits.
inline uint8_t G(uint32_t w)
{
    return (uint8_t)(Imvara_fromLinearTable[w > 4095 ? 4095 : w] >> 4);
}

inline uint8_t sat(uint32_t x)
{
    return (uint8_t)(x > 255 ? 255 : x);
}

/* Rec. 709 weights scaled to 1024. */
inline uint32_t luma709(uint32_t a, uint32_t b, uint32_t c)
{
    // The weights add up to 1024, so equal inputs come back unchanged: three times 255 gives 255.
    return (218 * a + 732 * b + 74 * c) >> 10;
}

/* Mode 2 with the source alpha given apart (modes 2 and 15). */
inline void over(uint8_t *d, const uint8_t *s, uint32_t sa)
{
    overPixel(d, s, sa);
}

// Weighs the colour in linear light and returns it re-encoded to 0..255, so modes 15 and 16 can
// use it as an alpha. The source's own alpha plays no part.
inline uint32_t sourceLuminance(const uint8_t *s)
{
    return G(luma709(L(s[0]), L(s[1]), L(s[2])));
}

// Applies one mode to one pixel, in place in d. The mode is chosen at compile time, so a number
// without a branch here would compile to a rule that does nothing.
template <int Mode>
inline void rule(uint8_t *d, const uint8_t *s)
{
    if constexpr (Mode == 1) {
        memcpy(d, s, 4);
    } else if constexpr (Mode == 2) {
        over(d, s, s[3]);
    } else if constexpr (Mode == 3) {
        uint32_t sa = s[3];
        // Leaving here also keeps the divisor A below above zero.
        if (sa == 0) {
            return;
        }
        if (sa == 255) {
            memcpy(d, s, 3);
            d[3] = 255;
            return;
        }
        // t is the share of the destination still visible through the source. With sa = 128 and
        // d[3] = 255, t is 127 and A is 255.
        uint32_t t = div255((255 - sa) * d[3]);
        uint32_t A = sa + t;
        for (int c = 0; c < 3; c++) {
            d[c] = G((L(d[c]) * t + L(s[c]) * sa) / A);
        }
        d[3] = (uint8_t)A;
    } else if constexpr (Mode == 4 || Mode == 5) {
        uint32_t da = d[3], sa = s[3];
        // An empty destination has no colour worth keeping, so the source is taken whole, alpha
        // included.
        if (da == 0) {
            memcpy(d, s, 4);
            return;
        }
        if (da == 255) {
            return;
        }
        // The destination stays in front, so the source only gets what its alpha leaves free. Mode
        // 4 mixes the stored values, mode 5 mixes in linear light.
        uint32_t t = div255((255 - da) * sa);
        uint32_t A = da + t;
        if (A == 0) {
            return;
        }
        for (int c = 0; c < 3; c++) {
            if constexpr (Mode == 4) {
                d[c] = sat((d[c] * da + s[c] * t) / A);
            } else {
                d[c] = G((L(s[c]) * t + L(d[c]) * da) / A);
            }
        }
        d[3] = (uint8_t)A;
    } else if constexpr (Mode == 6) {
        for (int c = 0; c < 4; c++) {
            d[c] = sat((uint32_t)s[c] + d[c]);
        }
    } else if constexpr (Mode == 7) {
        // Alpha is subtracted too: two opaque pixels leave alpha 0.
        for (int c = 0; c < 4; c++) {
            d[c] = s[c] < d[c] ? (uint8_t)(d[c] - s[c]) : 0;
        }
    } else if constexpr (Mode == 8) {
        for (int c = 0; c < 3; c++) {
            d[c] = sat((uint32_t)s[c] + d[c]);
        }
        // Unlike the colours, alpha wraps modulo 256: 255 + 255 stores 254.
        d[3] = (uint8_t)(s[3] + d[3]);
    } else if constexpr (Mode == 9) {
        for (int c = 0; c < 3; c++) {
            d[c] = s[c] < d[c] ? (uint8_t)(d[c] - s[c]) : 0;
        }
        d[3] = (uint8_t)(d[3] - s[3]);
    } else if constexpr (Mode == 10) {
        // Subtracts the smaller from the larger so the unsigned result can't wrap; equal alphas
        // give 0.
        for (int c = 0; c < 4; c++) {
            d[c] = (uint8_t)(d[c] > s[c] ? d[c] - s[c] : s[c] - d[c]);
        }
    } else if constexpr (Mode == 11) {
        uint32_t sa = s[3];
        if (sa == 0) {
            return;
        }
        // Same weights as source-over, but only the colours are written and the destination keeps
        // its alpha.
        uint32_t t = div255((255 - sa) * d[3]);
        for (int c = 0; c < 3; c++) {
            d[c] = sat((s[c] * sa + d[c] * t) / (sa + t));
        }
    } else if constexpr (Mode == 12) {
        memcpy(d, s, 3);
        // Adding 128 rounds the shift by 8, which divides by 256 and not 255: two alphas of 255
        // give 254.
        d[3] = (uint8_t)(((uint32_t)s[3] * d[3] + 128) >> 8);
    } else if constexpr (Mode == 13) {
        for (int c = 0; c < 4; c++) {
            d[c] = (uint8_t)(((uint32_t)s[c] + d[c]) >> 1);
        }
    } else if constexpr (Mode == 14) {
        for (int c = 0; c < 4; c++) {
            d[c] = (uint8_t)(((uint32_t)s[c] * d[c] + 128) >> 8);
        }
    } else if constexpr (Mode == 15) {
        over(d, s, sourceLuminance(s));
    } else if constexpr (Mode == 16) {
        // The inverted luminance k is the source's weight: a white source leaves the destination
        // alone, a black one replaces it as opaque. Past both tests k is at least 1, so A can't be
        // zero.
        uint32_t m = sourceLuminance(s), k = 255 - m;
        if (m == 255) {
            return;
        }
        if (m == 0) {
            memcpy(d, s, 3);
            d[3] = 255;
            return;
        }
        uint32_t t = div255(d[3] * m);
        uint32_t A = k + t;
        for (int c = 0; c < 3; c++) {
            d[c] = G((L(s[c]) * k + L(d[c]) * t) / A);
        }
        d[3] = (uint8_t)A;
    } else if constexpr (Mode == 17) {
        // Must be read before the loop, which overwrites the channels it is computed from.
        uint32_t Y = luma709(d[0], d[1], d[2]);
        for (int c = 0; c < 3; c++) {
            d[c] = (uint8_t)((s[c] * Y) >> 10);
        }
    }
}

/* One loop per mode: destination pixel i meets source pixel
 * i * (m - 1) / (n - 1), by a running sum (equal counts: pixel i). */
template <int Mode>
void loop(uint8_t *d, int n, const uint8_t *s, int m)
{
    if (n == m) {
        for (int i = 0; i < n; i++) {
            rule<Mode>(d + i * 4, s + i * 4);
        }
        return;
    }
    // A single source pixel is spread over the row, and a single destination pixel takes source
    // pixel 0. This also keeps div below from being zero.
    if (m == 1 || n == 1) {
        for (int i = 0; i < n; i++) {
            rule<Mode>(d + i * 4, s);
        }
        return;
    }
    // The quotient truncates: n = 5, m = 3 gives acc 0, 2, 4, 6, 8 over 4, so source pixels 0, 0,
    // 1, 1, 2. The last index is exactly m - 1, and 64 bits hold the product of two int counts.
    int64_t acc = 0, step = m - 1, div = n - 1;
    for (int i = 0; i < n; i++, acc += step) {
        rule<Mode>(d + i * 4, s + (acc / div) * 4);
    }
}

using LoopFunc = void (*)(uint8_t *, int, const uint8_t *, int);

// Indexed directly by mode number, with slot 0 unused. Both callers check for 1..17 first; a new
// mode needs an entry here and both range checks widened.
const LoopFunc kLoops[18] = {nullptr,  loop<1>,  loop<2>,  loop<3>,  loop<4>,  loop<5>,
                             loop<6>,  loop<7>,  loop<8>,  loop<9>,  loop<10>, loop<11>,
                             loop<12>, loop<13>, loop<14>, loop<15>, loop<16>, loop<17>};

struct ModeName {
    const char *name;
    int mode;
};

// Modes 3, 5 and 14 to 17 have no name and can be reached only by number.
const ModeName kNames[] = {{"replace", 1}, {"over", 2}, {"under", 4},    {"plus", 6},
                           {"minus", 7},   {"add", 8},  {"subtract", 9}, {"difference", 10},
                           {"bump", 11},   {"map", 12}, {"mix", 13}};

} // namespace

namespace imvara {

// Checks only the mode. Pointers and counts are the caller's duty, and the source must hold at
// least one pixel when n is positive.
bool composePixels(int mode, uint8_t *destination, int n, const uint8_t *source, int m)
{
    if (mode < 1 || mode > 17) {
        return false;
    }
    kLoops[mode](destination, n, source, m);
    return true;
}

} // namespace imvara

extern "C" {

int Imvara_composeRow(void *destination, int destinationMode, int destinationCount, const void *source,
                      int sourceMode, int sourceCount, int mode)
{
    // Comes before the pointer checks, so an empty source is a successful no-op even with null
    // buffers.
    if (sourceCount < 1) {
        return 0;
    }
    if (destinationCount < 1 || !destination || !source) {
        return -1;
    }
    if (destinationMode != 1 && destinationMode != 9) {
        JovLog_print(JOVLOG_WARNING, kTagCompose, "compositing supported in RGBA buffer only");
        return -1;
    }
    if (sourceMode != 1) {
        JovLog_print(JOVLOG_WARNING, kTagCompose, "compositing supported for RGBA overlay only");
        return -1;
    }
    if (mode < 1 || mode > 17) {
        JovLog_print(JOVLOG_ERROR, kTagCompose, "unsupported composition mode %d", mode);
        return -1;
    }
    uint8_t *d = (uint8_t *)destination;
    // Mode 9 pixels are converted to RGBA in place, composed and converted back. All checks come
    // earlier, so a rejected call leaves the destination untouched.
    if (destinationMode == 9) {
        Imvara_convertToRGBA(d, d, 9, destinationCount);
    }
    kLoops[mode](d, destinationCount, (const uint8_t *)source, sourceCount);
    if (destinationMode == 9) {
        Imvara_convertFromRGBA(d, 9, d, destinationCount);
    }
    return 0;
}

// Matching is exact and case-sensitive. Null and unknown names give 0, which is never a valid
// mode.
int Imvara_getComposeModeByName(const char *name)
{
    if (!name) {
        return 0;
    }
    for (const ModeName &n : kNames) {
        if (strcmp(n.name, name) == 0) {
            return n.mode;
        }
    }
    return 0;
}

const char *Imvara_getComposeModeName(int mode)
{
    for (const ModeName &n : kNames) {
        if (n.mode == mode) {
            return n.name;
        }
    }
    // Reached for unnamed modes as well as out-of-range numbers, so callers must expect null.
    return nullptr;
}

const char *const *Imvara_getComposeModeNames(void)
{
    // Null-terminated static storage that the caller must not free. It repeats the names in kNames
    // by hand, so change both together.
    static const char *const names[] = {"replace",  "over",       "under", "plus", "minus", "add",
                                        "subtract", "difference", "bump",  "map",  "mix",   nullptr};
    return names;
}

} // extern "C"
