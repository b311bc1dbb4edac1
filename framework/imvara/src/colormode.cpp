/*
 * colormode.cpp -- colour mode facts and the pixel-row converters: into and
 * out of straight RGBA, between any two modes, and between packed pixel
 * buffers. The byte rearrangements of four-byte pixels run 16 pixels at a
 * time with SSE2 (baseline on x86-64); premultiplying and luma have AVX2 and
 * SSE2 kernels in colorkernel.cpp, off when the pixel-path hook asks for the
 * plain loops; the tables live in tables_generated.cpp.
 */
#include "colorkernel.h"
#include "imvara_internal.h"
#include "pixelpath.h"

#include <emmintrin.h>
#include <string.h>

#include <array>
#include <string_view>

#include "jovsal/texttable.hpp"

using namespace imvara;

namespace {

struct ModeInfo {
    int bits;
    std::string_view name; /* empty: the mode has no name */
};

/* Indexed by mode id; entry 0 stands for every id outside 1..28. Bits and
 * names apart, the names as a text table (no addresses for the loader to
 * rewrite at start-up). */
constexpr auto modeRows = [] {
    return std::to_array<ModeInfo>({
        {0, ""},        {32, "rgba"},   {32, "bgra"},   {32, "argb"},   {32, "abgr"},   {32, "rgbx"},
        {32, "bgrx"},   {32, "xrgb"},   {32, "xbgr"},   {32, ""},       {32, ""},       {24, "rgb"},
        {24, "bgr"},    {8, ""},        {16, ""},       {16, "rgb565"}, {16, "bgr565"}, {16, "rgb555"},
        {16, "bgr555"}, {16, "rgb444"}, {16, "bgr444"}, {0, "yuv422"},  {24, "yuv444"}, {0, "yuv411"},
        {0, "yuv420"},  {0, "yuv12"},   {24, ""},       {32, ""},       {8, ""},
    });
};
constexpr auto kModeBits = jov::mapRows(modeRows, [](const ModeInfo &row) { return row.bits; });
constexpr auto kModeNames = jov::makeTextTable(modeRows, [](const ModeInfo &row) { return row.name; });
static_assert(kModeNames.size() == 29);
constexpr size_t kNamedModes = [] {
    size_t n = 0;
    for (size_t mode = 1; mode < kModeNames.size(); mode++) {
        n += kModeNames[mode][0] != '\0';
    }
    return n;
}();

/* The named modes' names in mode order, then null: filled once (not
 * constexpr on purpose, so that the array stays out of the relocated data). */
bool fillModeNames(const char **names)
{
    size_t n = 0;
    for (size_t mode = 1; mode < kModeNames.size(); mode++) {
        if (kModeNames[mode][0] != '\0') {
            names[n++] = kModeNames[mode];
        }
    }
    names[n] = nullptr;
    return true;
}

inline bool isFourByte(int mode)
{
    return (mode >= 1 && mode <= 10) || mode == 27;
}

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void store32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

/* ---- word operations on little-endian pixel words (byte 0 in bits 0-7) ---- */

/* Each op maps one word and a vector of four words the same way. */
struct SwapRB {
    static uint32_t one(uint32_t w) { return (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16); }
    static __m128i vec(__m128i v)
    {
        const __m128i keep = _mm_set1_epi32((int)0xFF00FF00u);
        const __m128i low = _mm_set1_epi32(0xFF);
        __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        __m128i b = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        return _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(r, b));
    }
};

/* Bytes move one place towards the start: A R G B -> R G B A. */
struct RotateDown {
    static uint32_t one(uint32_t w) { return (w >> 8) | (w << 24); }
    static __m128i vec(__m128i v) { return _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)); }
};

/* Bytes move one place towards the end: R G B A -> A R G B. */
struct RotateUp {
    static uint32_t one(uint32_t w) { return (w << 8) | (w >> 24); }
    static __m128i vec(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)); }
};

struct Reverse {
    static uint32_t one(uint32_t w) { return __builtin_bswap32(w); }
    static __m128i vec(__m128i v)
    {
        v = _mm_shufflelo_epi16(v, 0xB1);
        v = _mm_shufflehi_epi16(v, 0xB1);
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
};

/* An op followed by setting byte 3 (alpha) to 255. */
template <class Op>
struct Opaque {
    static uint32_t one(uint32_t w) { return Op::one(w) | 0xFF000000u; }
    static __m128i vec(__m128i v) { return _mm_or_si128(Op::vec(v), _mm_set1_epi32((int)0xFF000000u)); }
};

struct Identity {
    static uint32_t one(uint32_t w) { return w; }
    static __m128i vec(__m128i v) { return v; }
};

/* Premultiplies R G B A (alpha in byte 3): c * a / 255 with the exact
 * (x * 32897) >> 23 of the vector path. */
struct Premultiply {
    static uint32_t one(uint32_t w)
    {
        uint32_t a = w >> 24;
        uint32_t r = div255((w & 0xFF) * a);
        uint32_t g = div255(((w >> 8) & 0xFF) * a);
        uint32_t b = div255(((w >> 16) & 0xFF) * a);
        return r | g << 8 | b << 16 | a << 24;
    }
    static __m128i half(__m128i px)
    {
        /* px: two pixels as eight 16-bit lanes r g b a r g b a. */
        __m128i a = _mm_shufflelo_epi16(px, 0xFF);
        a = _mm_shufflehi_epi16(a, 0xFF);
        __m128i prod = _mm_mullo_epi16(px, a);
        __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(prod, _mm_set1_epi16((short)32897)), 7);
        /* Alpha lanes keep the alpha itself. */
        const __m128i alphaMask = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        return _mm_or_si128(_mm_andnot_si128(alphaMask, q), _mm_and_si128(alphaMask, px));
    }
    static __m128i vec(__m128i v)
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i lo = half(_mm_unpacklo_epi8(v, zero));
        __m128i hi = half(_mm_unpackhi_epi8(v, zero));
        return _mm_packus_epi16(lo, hi);
    }
};

struct PremultiplyToARGB {
    static uint32_t one(uint32_t w) { return RotateUp::one(Premultiply::one(w)); }
    static __m128i vec(__m128i v) { return RotateUp::vec(Premultiply::vec(v)); }
};

/* Applies Op to count words in place: 16 at a time, then one by one. */
template <class Op>
void mapWords(uint8_t *p, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i *q = (__m128i *)(p + i * 4);
        __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
        __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
        _mm_storeu_si128(q, Op::vec(a));
        _mm_storeu_si128(q + 1, Op::vec(b));
        _mm_storeu_si128(q + 2, Op::vec(c));
        _mm_storeu_si128(q + 3, Op::vec(d));
    }
    for (; i < count; i++) {
        store32(p + i * 4, Op::one(load32(p + i * 4)));
    }
}

/* Whether the row written at d (from read source bytes into written
 * destination bytes) goes on a long run of rows written one after another:
 * each starting where this thread's last one ended, or after less than
 * 4 KiB (a pitch's padding). Once a run has moved more than 16 MiB through
 * the cache, what it wrote first is gone from the cache before anything
 * reads it back, and so will the rest be: the kernels then store past the
 * cache (non-temporal stores), which saves reading each destination line
 * into the cache before it is overwritten, a third of the memory traffic
 * of a four-byte conversion. A picture whose source and destination
 * together fit in 16 MiB stays in the cache, as do rows converted into one
 * work buffer again and again. */
bool continuesLongRun(const uint8_t *d, size_t read, size_t written)
{
    constexpr uint64_t kLongRun = 16u << 20;
    thread_local uintptr_t runEnd = 0;
    thread_local uint64_t runBytes = 0;
    uintptr_t start = (uintptr_t)d;
    bool continues = start >= runEnd && start - runEnd < 4096;
    runBytes = (continues ? runBytes : 0) + read + written;
    runEnd = start + written;
    return runBytes > kLongRun;
}

/* The pixels of a destination before its next 32-byte boundary (every
 * count when that lies beyond them). */
inline size_t toBoundary(const uint8_t *d, size_t bytesPerPixel)
{
    return ((32 - ((uintptr_t)d & 31)) & 31) / bytesPerPixel;
}

/* Premultiplies the R G B A pixels of s into d (any overlap): the AVX2
 * kernel, then SSE2 words in place; the word loop alone for the reference.
 * On a long run of rows the kernel's stores bypass the cache, from the
 * destination's first 32-byte boundary on (the pixels before it by the
 * word loop). */
void premultiplyWords(uint8_t *d, const uint8_t *s, size_t n)
{
    size_t i = 0;
    bool fast = imvara::fastPathsEnabled();
    uintptr_t da = (uintptr_t)d, sa = (uintptr_t)s;
    bool apart = da == sa || da + n * 4 <= sa || sa + n * 4 <= da;
    if (!apart) {
        memmove(d, s, n * 4);
        s = d;
    }
    if (fast && imvara::vectorLevel() >= VectorLevel::AVX2) {
        bool stream = continuesLongRun(d, n * 4, n * 4) && (da & 3) == 0;
        if (stream) {
            size_t head = toBoundary(d, 4);
            for (; i < head && i < n; i++) {
                store32(d + i * 4, Premultiply::one(load32(s + i * 4)));
            }
        }
        i += premultiplyRowAvx2(d + i * 4, s + i * 4, n - i, stream);
    }
    if (i < n && d != s) {
        memcpy(d + i * 4, s + i * 4, (n - i) * 4);
    }
    if (fast) {
        mapWords<Premultiply>(d + i * 4, n - i);
        return;
    }
    for (; i < n; i++) {
        store32(d + i * 4, Premultiply::one(load32(d + i * 4)));
    }
}

/* Un-premultiplies R G B A in place: c * 255 / a, alpha 0 gives 0, 0, 0, 0. */
void unpremultiply(uint8_t *p, size_t count)
{
    for (size_t i = 0; i < count; i++, p += 4) {
        uint32_t a = p[3];
        if (a == 0) {
            store32(p, 0);
        } else if (a != 255) {
            for (int c = 0; c < 3; c++) {
                uint32_t v = (uint32_t)p[c] * 255u / a;
                p[c] = (uint8_t)(v > 255 ? 255 : v);
            }
        }
    }
}

/* The luma of every pixel whose R, G, B sit at the given offsets; with alpha
 * at offset ao (>= 0) it is flattened onto white. Forward, so in place works
 * for every source of at least one byte a pixel. */
void greyWords(uint8_t *d, int dstep, const uint8_t *s, int sstep, int ro, int go, int bo, int ao,
               bool keepAlpha, size_t count)
{
    for (size_t i = 0; i < count; i++, s += sstep, d += dstep) {
        int y = luma(s[ro], s[go], s[bo]);
        int a = ao >= 0 ? s[ao] : 255;
        if (keepAlpha) {
            d[0] = (uint8_t)y;
            d[1] = (uint8_t)a;
        } else {
            d[0] = (uint8_t)(ao >= 0 ? flattenLumaOnWhite(y, a) : y);
        }
    }
}

/* As greyWords; one byte from each four-byte pixel runs through the vector
 * kernels, steps holding translucent pixels (and the tail) through the loop. */
void toGrey(uint8_t *d, int dstep, const uint8_t *s, int sstep, int ro, int go, int bo, int ao,
            bool keepAlpha, size_t count)
{
    VectorLevel level = imvara::fastPathsEnabled() ? imvara::vectorLevel() : VectorLevel::Scalar;
    if (dstep != 1 || sstep != 4 || keepAlpha || level == VectorLevel::Scalar) {
        greyWords(d, dstep, s, sstep, ro, go, bo, ao, keepAlpha, count);
        return;
    }
    size_t step = level >= VectorLevel::AVX2 ? 32 : 16;
    size_t i = 0;
    /* On a long run of rows, from the destination's first 32-byte boundary
     * on, the AVX2 stores bypass the cache (see continuesLongRun). */
    bool stream = level >= VectorLevel::AVX2 && continuesLongRun(d, count * 4, count);
    if (stream) {
        i = toBoundary(d, 1) < count ? toBoundary(d, 1) : count;
        greyWords(d, 1, s, 4, ro, go, bo, ao, false, i);
    }
    while (i < count) {
        i += level >= VectorLevel::AVX2 ? greyRowAvx2(d + i, s + i * 4, count - i, ro, go, bo, ao, stream)
                                        : greyRowSse2(d + i, s + i * 4, count - i, ro, go, bo, ao);
        size_t run = count - i < step ? count - i : step;
        greyWords(d + i, 1, s + i * 4, 4, ro, go, bo, ao, false, run);
        i += run;
    }
}

/* Offsets of R, G, B and alpha (-1 for none) of the RGB-carrying modes. */
struct Offsets {
    int r, g, b, a;
    int bytes;
};

bool rgbOffsets(int mode, Offsets &o)
{
    switch (mode) {
    case 1:
        o = {0, 1, 2, 3, 4};
        return true;
    case 2:
        o = {2, 1, 0, 3, 4};
        return true;
    case 3:
        o = {1, 2, 3, 0, 4};
        return true;
    case 4:
        o = {3, 2, 1, 0, 4};
        return true;
    case 5:
        o = {0, 1, 2, -1, 4};
        return true;
    case 6:
        o = {2, 1, 0, -1, 4};
        return true;
    case 7:
        o = {1, 2, 3, -1, 4};
        return true;
    case 8:
        o = {3, 2, 1, -1, 4};
        return true;
    case 11:
        o = {0, 1, 2, -1, 3};
        return true;
    case 12:
        o = {2, 1, 0, -1, 3};
        return true;
    default:
        return false;
    }
}

void warnUnsupported(int mode)
{
    JovLog_print(JOVLOG_WARNING, kTagColorspace, "unsupported colormode %d", mode);
}

void warn16(int mode)
{
    JovLog_print(JOVLOG_WARNING, kTagColorspace, "conversion to 16bpp output mode %d not yet implemented",
                 mode);
}

/* Flattens RGBA pixels onto the background in place (alpha becomes 255). */
void flattenRGBA(uint8_t *p, size_t count, const uint8_t bg[3])
{
    for (size_t i = 0; i < count; i++, p += 4) {
        uint32_t a = p[3];
        if (a != 255) {
            p[0] = flattenByte(p[0], a, bg[0]);
            p[1] = flattenByte(p[1], a, bg[1]);
            p[2] = flattenByte(p[2], a, bg[2]);
            p[3] = 255;
        }
    }
}

} // namespace

extern "C" {

int ImvaraColormode_hasAlpha(int mode)
{
    if (mode <= 0 || mode >= 15) {
        return 0;
    }
    return (0x461E >> mode) & 1;
}

int ImvaraColormode_getBitsPerPixel(int mode)
{
    return (mode >= 1 && mode <= 28) ? kModeBits[mode] : 0;
}

int ImvaraColormode_getBytesPerPixel(int mode)
{
    int bits = ImvaraColormode_getBitsPerPixel(mode);
    return bits > 0 ? (bits + 7) / 8 : 0;
}

const char *ImvaraColormode_getName(int mode)
{
    return (mode >= 1 && mode <= 28 && kModeNames[mode][0] != '\0') ? kModeNames[mode] : nullptr;
}

int ImvaraColormode_fromName(const char *name)
{
    if (!name) {
        return 0;
    }
    for (int m = 1; m <= 28; m++) {
        if (kModeNames[m][0] != '\0' && strcmp(kModeNames[m], name) == 0) {
            return m;
        }
    }
    return 0;
}

const char *const *ImvaraColormode_getNames(void)
{
    static const char *names[kNamedModes + 1];
    static const bool filled = fillModeNames(names);
    (void)filled;
    return names;
}

int Imvara_pixelFormatBytes(int mode)
{
    if (mode >= 1 && mode <= 8) {
        return 4;
    }
    if (mode == 11 || mode == 12) {
        return 3;
    }
    if (mode >= 15 && mode <= 20) {
        return 2;
    }
    return 0;
}

int Imvara_convertToRGBA(void *destination, const void *source, int sourceMode, int count)
{
    uint8_t *d = (uint8_t *)destination;
    const uint8_t *s = (const uint8_t *)source;
    size_t n = count > 0 ? (size_t)count : 0;
    if (isFourByte(sourceMode)) {
        if (n && d != s) {
            memmove(d, s, n * 4);
        }
        switch (sourceMode) {
        case 1:
        case 27:
            break;
        case 2:
            mapWords<SwapRB>(d, n);
            break;
        case 3:
            mapWords<RotateDown>(d, n);
            break;
        case 4:
            mapWords<Reverse>(d, n);
            break;
        case 5:
            mapWords<Opaque<Identity>>(d, n);
            break;
        case 6:
            mapWords<Opaque<SwapRB>>(d, n);
            break;
        case 7:
            mapWords<Opaque<RotateDown>>(d, n);
            break;
        case 8:
            mapWords<Opaque<Reverse>>(d, n);
            break;
        case 9:
            unpremultiply(d, n);
            break;
        case 10:
            mapWords<RotateDown>(d, n);
            unpremultiply(d, n);
            break;
        }
        return 0;
    }
    /* Narrower sources expand from the last pixel so that a destination at
     * the source's own address reads every pixel before overwriting it. */
    switch (sourceMode) {
    case 11:
    case 12: {
        int r = sourceMode == 11 ? 0 : 2, b = 2 - r;
        if (d + n * 4 <= s || s + n * 3 <= d) {
            /* Separate buffers: forward, one 32-bit store per pixel after
             * the vector kernel's share. */
            size_t i = 0;
            if (imvara::fastPathsEnabled() && imvara::vectorLevel() >= VectorLevel::AVX2) {
                i = rgbaRowFromRgbAvx2(d, s, n, r);
            }
            for (; i < n; i++) {
                const uint8_t *p = s + i * 3;
                uint32_t word = (uint32_t)p[r] | (uint32_t)p[1] << 8 | (uint32_t)p[b] << 16 | 0xFF000000u;
                memcpy(d + i * 4, &word, 4); /* little-endian: R G B A in memory */
            }
            return 0;
        }
        for (size_t i = n; i-- > 0;) {
            const uint8_t *p = s + i * 3;
            uint8_t R = p[r], G = p[1], B = p[b];
            uint8_t *q = d + i * 4;
            q[0] = R;
            q[1] = G;
            q[2] = B;
            q[3] = 255;
        }
        return 0;
    }
    case 13:
        for (size_t i = n; i-- > 0;) {
            uint8_t g = s[i];
            uint8_t *q = d + i * 4;
            q[0] = g;
            q[1] = g;
            q[2] = g;
            q[3] = 255;
        }
        return 0;
    case 14:
        for (size_t i = n; i-- > 0;) {
            uint8_t g = s[i * 2], a = s[i * 2 + 1];
            uint8_t *q = d + i * 4;
            q[0] = g;
            q[1] = g;
            q[2] = g;
            q[3] = a;
        }
        return 0;
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        warn16(sourceMode);
        return -1;
    default:
        warnUnsupported(sourceMode);
        return -1;
    }
}

int Imvara_convertFromRGBA(void *destination, int destinationMode, const void *source, int count)
{
    uint8_t *d = (uint8_t *)destination;
    const uint8_t *s = (const uint8_t *)source;
    size_t n = count > 0 ? (size_t)count : 0;
    if (destinationMode == 9) {
        premultiplyWords(d, s, n);
        return 0;
    }
    if (isFourByte(destinationMode)) {
        if (n && d != s) {
            memmove(d, s, n * 4);
        }
        switch (destinationMode) {
        case 1:
        case 5:
        case 27:
            break;
        case 2:
        case 6:
            mapWords<SwapRB>(d, n);
            break;
        case 3:
        case 7:
            mapWords<RotateUp>(d, n);
            break;
        case 4:
        case 8:
            mapWords<Reverse>(d, n);
            break;
        case 10:
            mapWords<PremultiplyToARGB>(d, n);
            break;
        }
        return 0;
    }
    /* Narrower destinations: forward, each pixel read before it is written. */
    switch (destinationMode) {
    case 11:
    case 12: {
        int r = destinationMode == 11 ? 0 : 2, b = 2 - r;
        for (size_t i = 0; i < n; i++) {
            const uint8_t *p = s + i * 4;
            uint8_t R = p[0], G = p[1], B = p[2];
            uint8_t *q = d + i * 3;
            q[r] = R;
            q[1] = G;
            q[b] = B;
        }
        return 0;
    }
    case 13:
        toGrey(d, 1, s, 4, 0, 1, 2, 3, false, n);
        return 0;
    case 14:
        toGrey(d, 2, s, 4, 0, 1, 2, 3, true, n);
        return 0;
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        warn16(destinationMode);
        return -1;
    default:
        warnUnsupported(destinationMode);
        return -1;
    }
}

int Imvara_convertColor(void *destination, int destinationMode, const void *source, int sourceMode, int count,
                        const uint8_t *background)
{
    static const uint8_t kWhite[3] = {255, 255, 255};
    const uint8_t *bg = background ? background : kWhite;
    uint8_t *d = (uint8_t *)destination;
    const uint8_t *s = (const uint8_t *)source;
    size_t n = count > 0 ? (size_t)count : 0;
    int D = destinationMode, S = sourceMode;

    if (S == D) {
        size_t bytes = n * (size_t)ImvaraColormode_getBytesPerPixel(S);
        if (bytes && d != s) {
            memmove(d, s, bytes);
        }
        return 0;
    }

    if (S == 1 && D == 9) {
        premultiplyWords(d, s, n);
        return 0;
    }
    if (isFourByte(D)) {
        if (Imvara_convertToRGBA(d, s, S, count) < 0) {
            return -1;
        }
        switch (D) {
        case 1:
        case 27:
            break;
        case 2:
            mapWords<SwapRB>(d, n);
            break;
        case 3:
            mapWords<RotateUp>(d, n);
            break;
        case 4:
            mapWords<Reverse>(d, n);
            break;
        case 9:
            premultiplyWords(d, d, n);
            break;
        case 10:
            mapWords<PremultiplyToARGB>(d, n);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            /* Flattened onto the background, X byte 255. */
            flattenRGBA(d, n, bg);
            if (D == 6) {
                mapWords<SwapRB>(d, n);
            } else if (D == 7) {
                mapWords<RotateUp>(d, n);
            } else if (D == 8) {
                mapWords<Reverse>(d, n);
            }
            break;
        }
        return 0;
    }

    if (D == 13 || D == 14) {
        Offsets o;
        if (!rgbOffsets(S, o)) {
            JovLog_print(JOVLOG_WARNING, kTagColorspace,
                         D == 13 ? "unsupported %d to grayscale conversion"
                                 : "unsupported %d to gray-alpha conversion",
                         S);
            return -1;
        }
        toGrey(d, D == 13 ? 1 : 2, s, o.bytes, o.r, o.g, o.b, o.a, D == 14, n);
        return 0;
    }

    if ((S == 11 && D == 12) || (S == 12 && D == 11)) {
        for (size_t i = 0; i < n; i++) {
            const uint8_t *p = s + i * 3;
            uint8_t a = p[0], b = p[1], c = p[2];
            uint8_t *q = d + i * 3;
            q[0] = c;
            q[1] = b;
            q[2] = a;
        }
        return 0;
    }

    /* Four-byte RGB layouts into three bytes directly (the same bytes as
     * the scratch path: flattened when the source has alpha). */
    Offsets so, dof;
    if (S >= 1 && S <= 8 && (D == 11 || D == 12) && rgbOffsets(S, so) && rgbOffsets(D, dof)) {
        size_t i = 0;
        VectorLevel level = imvara::fastPathsEnabled() ? imvara::vectorLevel() : VectorLevel::Scalar;
        if (level >= VectorLevel::AVX2) {
            const int src[4] = {so.r, so.g, so.b, so.a};
            int order[3];
            order[dof.r] = so.r;
            order[dof.g] = so.g;
            order[dof.b] = so.b;
            i = level >= VectorLevel::AVX512 ? rgbRowAvx512(d, s, n, src, order, bg)
                                             : rgbRowAvx2(d, s, n, src, order, bg);
            if (level >= VectorLevel::AVX512 && n - i >= 35) {
                i += rgbRowAvx2(d + 3 * i, s + 4 * i, n - i, src, order, bg);
            }
        }
        for (; i < n; i++) {
            const uint8_t *p = s + i * 4;
            uint8_t r = p[so.r], g = p[so.g], b = p[so.b];
            if (so.a >= 0 && p[so.a] != 255) {
                uint32_t a = p[so.a];
                r = flattenByte(r, a, bg[0]);
                g = flattenByte(g, a, bg[1]);
                b = flattenByte(b, a, bg[2]);
            }
            uint8_t *q = d + i * 3;
            q[dof.r] = r;
            q[dof.g] = g;
            q[dof.b] = b;
        }
        return 0;
    }

    /* Every other pair goes through a 256-pixel RGBA scratch in the frame.
     * When the destination pixel is wider than the source pixel, the chunks
     * run from the last one so that an in-place conversion reads each
     * source chunk before any destination chunk reaches it. */
    int sb = ImvaraColormode_getBytesPerPixel(S);
    int db = ImvaraColormode_getBytesPerPixel(D);
    if (sb == 0 || (db == 0 && !(D >= 15 && D <= 20))) {
        warnUnsupported(sb == 0 ? S : D);
        return -1;
    }
    bool flatten = (S >= 1 && S <= 4) || S == 9 || S == 10;
    flatten = flatten && !ImvaraColormode_hasAlpha(D);
    alignas(16) uint8_t scratch[1024];
    size_t chunks = (n + 255) / 256;
    bool backward = db > sb;
    for (size_t k = 0; k < chunks; k++) {
        size_t c = backward ? chunks - 1 - k : k;
        size_t first = c * 256;
        size_t len = n - first < 256 ? n - first : 256;
        if (Imvara_convertToRGBA(scratch, s + first * sb, S, (int)len) < 0) {
            return -1;
        }
        if (flatten) {
            flattenRGBA(scratch, len, bg);
        }
        if (Imvara_convertFromRGBA(d + first * db, D, scratch, (int)len) < 0) {
            return -1;
        }
    }
    return 0;
}

int Imvara_convertPixels(const void *source, int sourceMode, int sourcePitch, void *destination,
                         int destinationMode, int destinationPitch, int width, int height,
                         const int16_t *coefficients)
{
    (void)coefficients; /* only for YUV sources, which are not read */
    if (width <= 0 || height <= 0) {
        return 0;
    }
    int sb = Imvara_pixelFormatBytes(sourceMode);
    int db = Imvara_pixelFormatBytes(destinationMode);
    if (sb == 0 || db == 0) {
        return -1;
    }
    const uint8_t *s = (const uint8_t *)source;
    uint8_t *d = (uint8_t *)destination;
    ptrdiff_t sp = sourcePitch ? sourcePitch : (ptrdiff_t)width * sb;
    ptrdiff_t dp = destinationPitch ? destinationPitch : (ptrdiff_t)width * db;
    size_t row = (size_t)width * (size_t)sb;

    if (sourceMode == destinationMode) {
        if (s == d) {
            return 0;
        }
        if (sp == (ptrdiff_t)row && dp == (ptrdiff_t)row) {
            memmove(d, s, row * (size_t)height);
        } else {
            for (int y = 0; y < height; y++) {
                memmove(d + y * dp, s + y * sp, row);
            }
        }
        return 0;
    }

    Offsets so{}, dof{};
    bool srcRGB = rgbOffsets(sourceMode, so);
    bool dstRGB = rgbOffsets(destinationMode, dof);
    if (sb == 2 && (sourceMode >= 19 || db == 2)) {
        return -1; /* 4-4-4 sources are not readable; no 16-to-16 pairs */
    }

    for (int y = 0; y < height; y++) {
        const uint8_t *sr = s + y * sp;
        uint8_t *dr = d + y * dp;
        for (int x = 0; x < width; x++, sr += sb, dr += db) {
            uint32_t R, G, B, A = 255;
            if (srcRGB) {
                R = sr[so.r];
                G = sr[so.g];
                B = sr[so.b];
                if (so.a >= 0) {
                    A = sr[so.a];
                }
            } else {
                /* Packed 16-bit, read as the little-endian word it was
                 * written as, each channel expanded from its top bits. */
                uint32_t w = (uint32_t)sr[0] | (uint32_t)sr[1] << 8;
                uint32_t hi, mid, lo;
                if (sourceMode <= 16) {
                    hi = (w >> 11) & 31;
                    mid = (w >> 5) & 63;
                    lo = w & 31;
                    G = mid << 2 | mid >> 4;
                } else {
                    hi = (w >> 10) & 31;
                    mid = (w >> 5) & 31;
                    lo = w & 31;
                    G = mid << 3 | mid >> 2;
                }
                hi = hi << 3 | hi >> 2;
                lo = lo << 3 | lo >> 2;
                bool rFirst = sourceMode == 15 || sourceMode == 17;
                R = rFirst ? hi : lo;
                B = rFirst ? lo : hi;
            }
            if (dstRGB) {
                dr[dof.r] = (uint8_t)R;
                dr[dof.g] = (uint8_t)G;
                dr[dof.b] = (uint8_t)B;
                if (dof.bytes == 4) {
                    dr[6 - dof.r - dof.g - dof.b] = (uint8_t)A;
                }
            } else {
                uint32_t w;
                switch (destinationMode) {
                case 15:
                    w = (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3);
                    break;
                case 16:
                    w = (B >> 3) << 11 | (G >> 2) << 5 | (R >> 3);
                    break;
                case 17:
                    w = (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3);
                    break;
                case 18:
                    w = (B >> 3) << 10 | (G >> 3) << 5 | (R >> 3);
                    break;
                case 19:
                    w = (R >> 4) << 8 | (G >> 4) << 4 | (B >> 4);
                    break;
                default:
                    w = (B >> 4) << 8 | (G >> 4) << 4 | (R >> 4);
                    break;
                }
                dr[0] = (uint8_t)w;
                dr[1] = (uint8_t)(w >> 8);
            }
        }
    }
    return 0;
}

} // extern "C"
