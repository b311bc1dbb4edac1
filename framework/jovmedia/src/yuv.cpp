/*
 * yuv.cpp -- NV12, NV21 and YUY2 to RGB through five fixed integer tables
 * (ITU-R BT.601 limited range). The tables are built once per process and
 * read-only afterwards, so every thread may convert at once. The vector
 * kernels of yuv_vector.cpp convert the leading part of each row with the
 * same bytes; these loops do the rest (and everything when the kernels
 * are off). Motion-JPEG lives in mjpeg.cpp.
 */
#include "media_internal.h"
#include "yuv_vector.h"

namespace {

/* L, RV, GU, GV, BU: 5 x 256 entries in one block. */
int32_t *tables = nullptr;
JovsalOnce tablesOnce = JOVSAL_ONCE_INIT;

void freeTables(void *)
{
    JovMem_free(tables);
    tables = nullptr;
}

int buildTables(void)
{
    auto *block = static_cast<int32_t *>(JovMem_malloc(5 * 256 * sizeof(int32_t)));
    if (!block)
        return -1;
    for (int i = 0; i < 256; i++) {
        /* Luma in double precision, the chroma rows with single-precision
         * constants, truncated toward zero. */
        block[i] = (int32_t)((double)(i - 16) * 1.164);
        block[256 + i] = (int32_t)((float)(i - 128) * 1.596f);
        block[512 + i] = (int32_t)((float)(i - 128) * -0.391f);
        block[768 + i] = (int32_t)((float)(i - 128) * -0.813f);
        block[1024 + i] = (int32_t)((float)(i - 128) * 2.018f);
    }
    __atomic_store_n(&tables, block, __ATOMIC_RELEASE);
    Jovsal_atexit(freeTables, nullptr);
    return 0;
}

const int32_t *getTables()
{
    Jovsal_runOnce(&tablesOnce, buildTables);
    return __atomic_load_n(&tables, __ATOMIC_ACQUIRE);
}

inline uint8_t clamp(int32_t x) { return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }

/* Writes one pixel from luma Y and the precomputed chroma terms. */
template <int Bytes>
inline void putPixel(uint8_t *out, const int32_t *t, int y, int32_t rv, int32_t g, int32_t bu)
{
    int32_t l = t[y];
    out[0] = clamp(l + rv);
    out[1] = clamp(l + g);
    out[2] = clamp(l + bu);
    if constexpr (Bytes == 4)
        out[3] = 255;
}

template <int Bytes>
void convertSemiPlanar(const int32_t *t, int width, int height, const uint8_t *luma,
                       const uint8_t *u, const uint8_t *v, uint8_t *destination)
{
    const size_t outRow = (size_t)width * Bytes;
    /* The kernels read the chroma pairs as one interleaved row. */
    int level = (v == u + 1 || u == v + 1) ? jovmedia::yuvVectorLevel() : 0;
    for (int p = 0; p < height / 2; p++) {
        const uint8_t *y0 = luma + (size_t)(2 * p) * width;
        const uint8_t *y1 = y0 + width;
        const uint8_t *cu = u + (size_t)p * width;
        const uint8_t *cv = v + (size_t)p * width;
        uint8_t *o0 = destination + (size_t)(2 * p) * outRow;
        uint8_t *o1 = o0 + outRow;
        int x = 0;
        if (level > 0)
            x = jovmedia::yuvSemiPlanarRows(y0, y1, u < v ? cu : cv, u > v, o0, o1, width, Bytes, level);
        for (; x < width; x += 2) {
            /* One chroma pair serves two columns of two rows. */
            int c = x; /* 2 * floor(x / 2) */
            int32_t rv = t[256 + cv[c]];
            int32_t g = t[512 + cu[c]] + t[768 + cv[c]];
            int32_t bu = t[1024 + cu[c]];
            putPixel<Bytes>(o0 + (size_t)x * Bytes, t, y0[x], rv, g, bu);
            putPixel<Bytes>(o1 + (size_t)x * Bytes, t, y1[x], rv, g, bu);
            if (x + 1 < width) {
                putPixel<Bytes>(o0 + (size_t)(x + 1) * Bytes, t, y0[x + 1], rv, g, bu);
                putPixel<Bytes>(o1 + (size_t)(x + 1) * Bytes, t, y1[x + 1], rv, g, bu);
            }
        }
    }
}

template <int Bytes>
void convertPacked(const int32_t *t, int width, int height, const uint8_t *source, size_t stride,
                   uint8_t *destination)
{
    const size_t outRow = (size_t)width * Bytes;
    int level = jovmedia::yuvVectorLevel();
    for (int row = 0; row < height; row++) {
        const uint8_t *s = source + (size_t)row * stride;
        uint8_t *o = destination + (size_t)row * outRow;
        int x = level > 0 ? jovmedia::yuvPackedRow(s, o, width, Bytes, level) : 0;
        for (; x < width; x += 2) {
            int32_t uu = s[2 * x + 1];
            /* The V of the last pair of an odd width lies in the row's
             * padding (the stride is rounded up to whole pairs). */
            int32_t vv = s[2 * x + 3];
            int32_t rv = t[256 + vv];
            int32_t g = t[512 + uu] + t[768 + vv];
            int32_t bu = t[1024 + uu];
            putPixel<Bytes>(o + (size_t)x * Bytes, t, s[2 * x], rv, g, bu);
            if (x + 1 < width)
                putPixel<Bytes>(o + (size_t)(x + 1) * Bytes, t, s[2 * x + 2], rv, g, bu);
        }
    }
}

int bytesPerPixel(int outputType)
{
    if (outputType == 1)
        return 3;
    if (outputType == 2)
        return 4;
    JovLog_print(JOVLOG_ERROR, jovmedia::kTagYuv, "unsupported pixel format");
    return 0;
}

/* Bytes an NV12/NV21 source must hold. */
int64_t semiPlanarLength(int width, int height)
{
    int64_t w = width, h = height;
    return w * h + (h / 2) * w + (width & 1);
}

int convertNV(int width, int height, const uint8_t *source, int64_t sourceLength,
              uint8_t *destination, int outputType, int mode, bool swapped)
{
    if (!source || !destination)
        return -1;
    if (height > 1 && width > 0 && sourceLength < semiPlanarLength(width, height))
        return -1;
    const uint8_t *first = source + (size_t)width * (height > 0 ? height : 0);
    const uint8_t *u = swapped ? first + 1 : first;
    const uint8_t *v = swapped ? first : first + 1;
    return JovMedia_convertFrame(width, height, source, u, v, destination, outputType, mode);
}

} // namespace

extern "C" {

int JovMedia_convertFrame(int width, int height, const uint8_t *luma, const uint8_t *u,
                          const uint8_t *v, uint8_t *destination, int outputType, int mode)
{
    (void)mode; /* only mode 0 exists */
    int bytes = bytesPerPixel(outputType);
    if (bytes == 0)
        return -1;
    const int32_t *t = getTables();
    if (!t)
        return -1;
    if (height <= 1 || width <= 0)
        return 0;
    if (!luma || !u || !v || !destination)
        return -1;
    if (bytes == 3)
        convertSemiPlanar<3>(t, width, height, luma, u, v, destination);
    else
        convertSemiPlanar<4>(t, width, height, luma, u, v, destination);
    return 0;
}

int JovMedia_convertNV12(int width, int height, const uint8_t *source, int64_t sourceLength,
                         uint8_t *destination, int outputType, int mode)
{
    return convertNV(width, height, source, sourceLength, destination, outputType, mode, false);
}

int JovMedia_convertNV21(int width, int height, const uint8_t *source, int64_t sourceLength,
                         uint8_t *destination, int outputType, int mode)
{
    return convertNV(width, height, source, sourceLength, destination, outputType, mode, true);
}

int JovMedia_convertYUY2(int width, int height, const uint8_t *source, int64_t sourceLength,
                         uint8_t *destination, int outputType)
{
    int64_t stride = ((int64_t)2 * (width > 0 ? width : 0) + 2) & ~(int64_t)3;
    /* A negative length is refused like a short one: the rows are never
     * read without a bound. */
    if (sourceLength < (int64_t)(height > 0 ? height : 0) * stride)
        return -1;
    int bytes = bytesPerPixel(outputType);
    if (bytes == 0)
        return -1;
    const int32_t *t = getTables();
    if (!t)
        return -1;
    if (height <= 0 || width <= 0)
        return 0;
    if (!source || !destination)
        return -1;
    if (bytes == 3)
        convertPacked<3>(t, width, height, source, (size_t)stride, destination);
    else
        convertPacked<4>(t, width, height, source, (size_t)stride, destination);
    return 0;
}

} // extern "C"
