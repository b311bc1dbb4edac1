/*
 * transformer.cpp -- the streaming row pipeline between every decoder and
 * its bitmap: crop, horizontal resample and conversion, vertical merging in
 * 1/1024 of an output row, mirror, shader, 3 x 3 sharpen ring, and output
 * into a locked bitmap, a cache bitmap or a row callback. At most six rows
 * are held, in one zero-filled allocation made at the first row.
 */
#include "bitmap_internal.h"
#include "pixelpath.h"
#include "scalekernel.h"

#include <jovsal/mem.h>

#include <math.h>
#include <string.h>

#include <atomic>

using namespace imvara;

namespace {
constexpr const char *kTagTransformer = "imvara::transformer";
}

// All state of one transformer. Setters fill the configuration while started is 0, start() derives
// buffers, resampler and target from it once, pushes advance the position fields, and
// Transformer_finish gives up the output lock and the cache.
struct Transformer {
    // Set on entry to start(), even if it then fails, and never cleared, so the setters refuse
    // from the first push on. A failed start leaves ready false, and the next push tries again.
    int32_t started;
    bool ready; /* start() has succeeded */
    int32_t sourceWidth, sourceHeight, destWidth, destHeight;
    // prevDue and prevPos hold due and pos as they were before the current source row. Their
    // difference tells which output rows that row completes and how much of it counts.
    int32_t prevDue;
    uint64_t prevPos;
    // Number of output rows completed so far, that is pos / 1024 rounded down.
    int32_t due;
    // End of the last used source row on the output axis, in 1/1024 of an output row. With 3
    // cropped rows and height 2 it runs 682, 1365, 2048.
    uint64_t pos;
    int32_t outIndex;
    // Sum of the weights already merged into R1 for the output row in progress; 0 means that R1
    // holds nothing of it yet.
    uint64_t weight;
    int32_t cropX, cropY, cropWidth, cropHeight;
    int32_t width, height;
    int32_t smoothing, mirror, bottomUp;
    // Index of the last source row pushed, counting rows outside the crop. The value -1 also tells
    // wholeImageFits and transformerDirectRows that no row has come in yet.
    int32_t rowIndex;
    int32_t sourceMode, sourceBytes, destMode, destBytes;
    int64_t rowStride;
    int32_t kernel[9];
    int32_t divisor;
    int32_t filter;
    // Rows the ring holds: 0 for none, 1 when ringAbove is filled, 2 when ringMiddle is filled
    // too. From then on each fed row gives a filtered one.
    int32_t ringState;
    // Slices of rowMemory, set when a filter is on. feedRing rotates the three pointers instead of
    // copying rows, so their address order changes as rows pass.
    uint8_t *ringAbove, *ringMiddle, *ringBelow;
    int32_t histogram;
    // Four tables of 256 counters in a row: the weighted sum of the first three bytes, then one
    // table for each of those bytes. One-byte mode 13 uses the first table alone.
    uint32_t *histograms;
    uint8_t *rowMemory;
    // R0 takes the current source row after resampling, R1 accumulates the output row in progress,
    // and R2 keeps an unshaded copy for shaders with overlays. All three point into rowMemory and
    // must not be freed on their own.
    uint8_t *R0, *R1, *R2;
    ImvaraResampler *resampler;
    ImvaraShader *shader;
    float sharpenStrength;
    ImvaraBitmap *output;
    int32_t outputX, outputY;
    int32_t bitmapWidth, bitmapHeight;
    // Pixel buffer of the locked output bitmap. It is null when rows go through the cache, and
    // again after Transformer_finish.
    uint8_t *direct;
    bool outputLocked;
    ImvaraBitmap *cache;
    uint8_t *cachePixels;
    int32_t cacheX, cacheY, cacheWidth, cacheHeight, cachedRows;
    // Layout of the buffer that rows are converted into: the output bitmap's when direct is set,
    // the cache bitmap's otherwise.
    int32_t targetPitch, targetMode, targetBytes;
    TransformerRowFunc rowCallback;
    void *callbackData;
};

namespace {

// Zero is a valid start value for most fields. outIndex and rowIndex begin at -1 because
// pushStarted increments each of them before use, which makes the first row number 0.
void *transformerInit(void *object)
{
    Transformer *t = (Transformer *)object;
    memset(t, 0, sizeof *t);
    t->outIndex = -1;
    t->rowIndex = -1;
    t->sourceMode = t->destMode = t->targetMode = 1;
    t->sourceBytes = t->destBytes = t->targetBytes = 4;
    return t;
}

// Finishing comes first, so that cached rows still reach the output and its lock is released. The
// row and ring pointers are parts of rowMemory and go with it.
void transformerDestroy(void *object)
{
    Transformer *t = (Transformer *)object;
    Transformer_finish(t);
    JovMem_free(t->rowMemory);
    JovMem_free(t->histograms);
    ImvaraResampler_destroy(t->resampler);
    if (t->shader) {
        ImvaraShader_release(t->shader);
    }
    t->rowMemory = nullptr;
    t->histograms = nullptr;
    t->resampler = nullptr;
    t->shader = nullptr;
}

// Writes the cached rows through a region pushed on the output at (cacheX, cacheY), so that they
// are written at 0, 0 inside it. Afterwards cacheY moves down by the rows held and the cache
// counts as empty, even if the region could not be pushed.
void flushCache(Transformer *t)
{
    if (!t->cache || t->cachedRows <= 0 || !t->output) {
        return;
    }
    /* The cached rows land at the cache region's current top. */
    if (ImvaraBitmap_pushRegion(t->output, t->cacheX, t->cacheY, t->destWidth, t->cachedRows) == 0) {
        ImvaraBitmap_write(t->output, t->cachePixels, t->destWidth, t->cachedRows, t->targetPitch,
                           t->targetMode);
        ImvaraBitmap_popRegion(t->output);
    }
    t->cacheY += t->cachedRows;
    t->cachedRows = 0;
}

/* The bitmap row output row index lands on (may lie outside the bitmap). */
int64_t bitmapRow(const Transformer *t, int64_t index)
{
    // With bitmapHeight 10 and outputY 0, bottom-up output puts index 0 on row 9 and index 9 on
    // row 0. Callers must check the result against the bitmap's height before writing.
    return t->bottomUp ? (int64_t)t->outputY + t->bitmapHeight - 1 - index : (int64_t)t->outputY + index;
}

/* Writes a row into bitmap row y of the locked output buffer, cut to the
 * bitmap's width. Distinct rows may be written from several threads. */
void writeDirect(const Transformer *t, const uint8_t *row, int64_t y)
{
    // A negative outputX drops pixels from the left of the row: with outputX -3 and width 10,
    // three source pixels are skipped and seven land from column 0. The right side is then cut to
    // bitmapWidth. The row number y is not checked here.
    int64_t x = t->outputX, n = t->width;
    const uint8_t *src = row;
    if (x < 0) {
        src += -x * t->destBytes;
        n += x;
        x = 0;
    }
    if (n > t->bitmapWidth - x) {
        n = t->bitmapWidth - x;
    }
    if (x < t->bitmapWidth && n > 0) {
        Imvara_convertRow(t->direct + y * t->targetPitch + x * t->targetBytes, (int)n, t->targetMode, src,
                          (int)n, t->destMode);
    }
}

/* Emits output row number index (the sharpen ring runs one row behind). */
void emitRow(Transformer *t, uint8_t *row, int32_t index)
{
    if (t->output) {
        int64_t y = bitmapRow(t, index);
        // Rows outside the bitmap are neither cached nor written, but the callback below still
        // receives them.
        bool inside = y >= 0 && y < t->bitmapHeight;
        if (inside && t->cache && t->cachePixels) {
            if (t->cachedRows < t->cacheHeight) {
                Imvara_convertRow(t->cachePixels + (int64_t)t->cachedRows * t->targetPitch, t->width,
                                  t->targetMode, row, t->width, t->destMode);
                t->cachedRows++;
            }
            if (t->cachedRows >= t->cacheHeight) {
                flushCache(t);
            }
        } else if (inside && t->direct) {
            writeDirect(t, row, y);
        }
    }
    // The callback gets the row in destMode, before any conversion to the target's mode. The row
    // is a working buffer that later rows overwrite, so a callback that needs it longer must copy
    // it.
    if (t->rowCallback) {
        t->rowCallback(t, t->callbackData, row);
    }
}

/* Filters the ring's middle row into out. */
void filterMiddle(Transformer *t, uint8_t *out)
{
    // Weights are in 1/1024: C for the byte itself, N for each of its four direct neighbours. With
    // C = 1424 and N = -100 a flat area keeps its value, as 1424 - 400 = 1024.
    int64_t C = t->kernel[4], N = t->kernel[3];
    int bpp = t->destBytes;
    int32_t w = t->width;
    for (int32_t x = 0; x < w; x++) {
        for (int c = 0; c < bpp; c++) {
            int64_t i = (int64_t)x * bpp + c;
            // At the left and right edges the pixel stands in for its missing neighbour. The rows
            // above and below the image are supplied by pushStarted, which feeds the first and the
            // last row twice.
            int64_t left = x > 0 ? t->ringMiddle[i - bpp] : t->ringMiddle[i];
            int64_t right = x + 1 < w ? t->ringMiddle[i + bpp] : t->ringMiddle[i];
            int64_t v = C * t->ringMiddle[i] + N * (t->ringAbove[i] + t->ringBelow[i] + left + right);
            // 262143 is 256 * 1024 - 1, the largest sum that still shifts down to 255. Anything
            // above it or below 0 is clamped, because sharpening overshoots at edges.
            out[i] = (uint8_t)(v < 0 ? 0 : (v > 262143 ? 255 : v >> 10));
        }
    }
}

/* Feeds a row to the ring; true when a filtered row was written to out. */
bool feedRing(Transformer *t, const uint8_t *row, uint8_t *out)
{
    size_t bytes = (size_t)t->width * t->destBytes;
    if (t->ringState == 0) {
        memmove(t->ringAbove, row, bytes);
        t->ringState = 1;
        return false;
    }
    if (t->ringState == 1) {
        memmove(t->ringMiddle, row, bytes);
        t->ringState = 2;
        return false;
    }
    // The row is copied into the ring before out is written, so row and out may be the same
    // buffer. Row may also be the ring's own middle row, as in the flush at the last output row.
    memmove(t->ringBelow, row, bytes);
    filterMiddle(t, out);
    // The oldest row's memory becomes the next ringBelow; the other two rows each move up one
    // place.
    uint8_t *oldAbove = t->ringAbove;
    t->ringAbove = t->ringMiddle;
    t->ringMiddle = t->ringBelow;
    t->ringBelow = oldAbove;
    return true;
}

void countHistogram(Transformer *t, const uint8_t *row)
{
    if (t->histogram <= 0 || !t->histograms) {
        return;
    }
    for (int32_t x = 0; x < t->cropWidth; x++) {
        if (t->sourceMode == 13) {
            t->histograms[row[x]]++;
        } else {
            const uint8_t *p = row + (int64_t)x * t->sourceBytes;
            // The factors add up to 1024, so the index stays within 0 to 255. Bytes 10, 20, 30
            // give 3070 + 12080 + 3390 = 18540, and 18540 >> 10 is 18.
            t->histograms[(307 * p[0] + 604 * p[1] + 113 * p[2]) >> 10]++;
            t->histograms[256 + p[0]]++;
            t->histograms[512 + p[1]]++;
            t->histograms[768 + p[2]]++;
        }
    }
}

// Runs at the first push, or from transformerPushImage or transformerDirectRows, and turns the
// settings into clipped crop, row memory, resampler, histograms and target. It returns -1 just
// when the row memory is over the byte limit or cannot be had.
int start(Transformer *t)
{
    t->started = 1;
    int32_t W = t->sourceWidth, H = t->sourceHeight;
    // A crop without a positive width and height means the whole source.
    if (t->cropWidth < 1 || t->cropHeight < 1) {
        t->cropX = t->cropY = 0;
        t->cropWidth = W;
        t->cropHeight = H;
    } else {
        // The clipping is done in 64 bits so that x + w cannot overflow. A negative origin
        // shortens the crop: x = -5 with w = 20 becomes x = 0 with w = 15.
        int64_t x = t->cropX, y = t->cropY, w = t->cropWidth, h = t->cropHeight;
        if (x < 0) {
            w += x;
            x = 0;
        }
        if (y < 0) {
            h += y;
            y = 0;
        }
        if (x + w > W) {
            w = W - x;
        }
        if (y + h > H) {
            h = H - y;
        }
        if (x >= W || y >= H || w < 1 || h < 1) {
            // A crop that misses the source becomes empty. With cropHeight 0 pushStarted then
            // takes every row without using it.
            x = y = w = h = 0;
        }
        t->cropX = (int32_t)x;
        t->cropY = (int32_t)y;
        t->cropWidth = (int32_t)w;
        t->cropHeight = (int32_t)h;
    }
    t->width = t->destWidth;
    t->height = t->destHeight;
    t->sourceBytes = ImvaraColormode_getBytesPerPixel(t->sourceMode);
    t->destBytes = ImvaraColormode_getBytesPerPixel(t->destMode);
    // Rounded up to a multiple of 8: 5 pixels of 3 bytes take 16 bytes. A destination width of 0
    // or less, or a mode of 0 bytes, gives stride 0. No rows are allocated then, and R0 stays
    // null, which pushStarted takes as nothing to output.
    int64_t stride = ((int64_t)t->destBytes * (t->destWidth > 0 ? t->destWidth : 0) + 7) & ~(int64_t)7;
    t->rowStride = stride;
    if (stride > 0) {
        int64_t rows = t->filter ? 6 : 3;
        // The 8 spare bytes let base be moved up to an 8-byte boundary without running past the
        // end.
        uint64_t bytes = (uint64_t)(rows * stride + 8);
        uint8_t *memory =
            bytes <= Imvara_getBitmapByteLimit() ? (uint8_t *)JovMem_calloc(1, (size_t)bytes) : nullptr;
        if (!memory) {
            JovLog_print(JOVLOG_WARNING, kTagTransformer, "fail to prepare transformer");
            return -1;
        }
        t->rowMemory = memory;
        uint8_t *base = (uint8_t *)(((uintptr_t)memory + 7) & ~(uintptr_t)7);
        t->R0 = base;
        t->R1 = base + stride;
        t->R2 = base + 2 * stride;
        if (t->filter) {
            t->ringAbove = base + 3 * stride;
            t->ringMiddle = base + 4 * stride;
            t->ringBelow = base + 5 * stride;
        }
    }
    if (t->destWidth > 0 && t->destWidth != t->cropWidth) {
        t->resampler = ImvaraResampler_create(t->destWidth, t->cropWidth);
    }
    // countHistogram reads either one byte or the first three bytes of a pixel, so counters are
    // made for these three source modes alone. Without the table no counting takes place.
    if (t->histogram > 0 && (t->sourceMode == 1 || t->sourceMode == 11 || t->sourceMode == 13)) {
        t->histograms = (uint32_t *)JovMem_calloc(4 * 256, sizeof(uint32_t));
    }
    // The output stays locked from here until Transformer_finish if it offers a buffer address. If
    // it does not, it is unlocked again and the rows collect in a memory bitmap of the same colour
    // mode and of the destination's size, which flushCache writes out.
    if (t->output && ImvaraBitmap_lock(t->output) == 0) {
        t->bitmapWidth = ImvaraBitmap_getWidth(t->output);
        t->bitmapHeight = ImvaraBitmap_getHeight(t->output);
        t->cachedRows = 0;
        t->cacheX = t->outputX;
        t->cacheY = t->outputY;
        t->cacheWidth = t->destWidth;
        t->cacheHeight = t->destHeight;
        t->direct = (uint8_t *)ImvaraBitmap_getBuffer(t->output);
        if (t->direct) {
            t->outputLocked = true;
            t->targetPitch = ImvaraBitmap_getPitch(t->output);
            t->targetMode = ImvaraBitmap_getColormode(t->output);
            t->targetBytes = ImvaraBitmap_getBytesPerPixel(t->output);
        } else {
            ImvaraBitmap_unlock(t->output);
            t->cache = ImvaraBitmap_createMemory(ImvaraBitmap_getColormode(t->output));
            if (t->cache && ImvaraBitmap_resize(t->cache, t->destWidth, t->destHeight) == 0 &&
                ImvaraBitmap_lock(t->cache) == 0) {
                t->cachePixels = (uint8_t *)ImvaraBitmap_getBuffer(t->cache);
                if (!t->cachePixels) {
                    JovLog_print(JOVLOG_ERROR, kTagTransformer, "failed to get buffer for transformer cache");
                    ImvaraBitmap_unlock(t->cache);
                    ImvaraBitmap_release(t->cache);
                    t->cache = nullptr;
                } else {
                    t->targetPitch = ImvaraBitmap_getPitch(t->cache);
                    t->targetMode = ImvaraBitmap_getColormode(t->cache);
                    t->targetBytes = ImvaraBitmap_getBytesPerPixel(t->cache);
                }
            } else if (t->cache) {
                JovLog_print(JOVLOG_ERROR, kTagTransformer, "failed to get buffer for transformer cache");
                ImvaraBitmap_release(t->cache);
                t->cache = nullptr;
            }
        }
    }
    t->ready = true;
    return 0;
}

/* Reverses the order of the pixels of a row (each keeps its byte order). */
void mirrorRow(uint8_t *row, int32_t width, int bpp)
{
    // The swap buffer limits bpp to 8 bytes. The middle pixel of an odd width stays where it is.
    uint8_t tmp[8];
    for (int32_t a = 0, b = width - 1; a < b; a++, b--) {
        memcpy(tmp, row + (int64_t)a * bpp, bpp);
        memcpy(row + (int64_t)a * bpp, row + (int64_t)b * bpp, bpp);
        memcpy(row + (int64_t)b * bpp, tmp, bpp);
    }
}

int pushStarted(Transformer *t, const void *rowIn);

/* ---- the whole image at once ----
 * When every source row is in memory and the rows go straight into a
 * locked bitmap with nothing that needs them in order (shader, filter ring,
 * histograms, cache, callback), output rows are made in bands on the worker
 * pool. Output row i depends only on the source rows from the last one that
 * completed an output row before i (whose fraction it carries over) to the
 * one that completes i, so a band replays exactly that part of the row
 * sequence with its own two rows and writes the same bytes. */

struct WholeImage {
    Transformer *t;
    const uint8_t *base; /* first used pixel of the first used row */
    int64_t pitch;
    uint64_t rows, outRows; /* cropHeight, height */
    const ScalePlan *plan; /* RGB vector kernels, or null */
    VectorLevel level;

    // Must match the formula for pos in pushStarted, or the bands would weight rows differently
    // from the row loop. Row -1 gives 0, the position before any row.
    uint64_t pos(int64_t k) const { return k < 0 ? 0 : (uint64_t)(k + 1) * outRows * 1024 / rows; }
};

/* The source row into R0: resampled, converted and mirrored. */
bool resampleInto(const WholeImage &job, ScaleScratch &scratch, uint8_t *R0, int64_t k)
{
    Transformer *t = job.t;
    const uint8_t *row = job.base + k * job.pitch;
    if (job.plan) {
        scaleRowRGB(*job.plan, scratch, R0, row, t->smoothing != 0, job.level);
    } else if (ImvaraResampler_convertRow(t->resampler, R0, t->width, t->destMode, row, t->cropWidth,
                                          t->sourceMode, t->smoothing) < 0) {
        return false;
    }
    if (t->mirror) {
        mirrorRow(R0, t->width, t->destBytes);
    }
    return true;
}

// Merges R0 with weight b into R1, which has weight a. The vector forms are taken just for the
// modes and weight ranges tested here, and everything else goes to Imvara_mergeRow, the call that
// pushStarted uses. The linear form needs a of at least 1, so the first row of an output row takes
// the general call.
bool mergeInto(const WholeImage &job, uint8_t *R1, uint64_t a, const uint8_t *R0, uint64_t b, int64_t k)
{
    Transformer *t = job.t;
    if (job.level != VectorLevel::Scalar && !t->smoothing && t->destMode != 1 && t->destMode != 3 &&
        mergeBytesFits(a, b)) {
        mergeBytes(R1, a, R0, b, (size_t)t->width * t->destBytes, job.level);
        return true;
    }
    if (job.level != VectorLevel::Scalar && t->smoothing && t->destMode != 1 && t->destMode != 3 &&
        t->destMode != 9 && t->destMode != 10 && a >= 1 && b >= 1 && a + b < (1ull << 31)) {
        mergeBytesLinear(R1, a, R0, b, (size_t)t->width * t->destBytes);
        return true;
    }
    if (Imvara_mergeRow(R1, t->destMode, (int)a, R0, t->destMode, (int)b, t->width, t->smoothing) < 0) {
        JovLog_print(JOVLOG_WARNING, kTagTransformer, "merge line %d failed", (int)(k + t->cropY));
        return false;
    }
    return true;
}

/* Output rows y0 .. y1 - 1; false when memory or a row fails. */
bool scaleBand(const WholeImage &job, int32_t y0, int32_t y1)
{
    Transformer *t = job.t;
    size_t bytes = (size_t)t->width * t->destBytes, stride = (size_t)t->rowStride + 16;
    MemBlock<uint8_t> memory((uint8_t *)JovMem_calloc(2, stride));
    ScaleScratch scratch;
    if (!memory || (job.plan && !scratch.reserve(*job.plan))) {
        return false;
    }
    uint8_t *R0 = memory.get(), *R1 = R0 + stride;
    auto due = [&](int64_t k) { return job.pos(k) / 1024; };
    /* kE: the first source row that completes output row y0; kP: the last
     * row before it that completed one (-1: none). */
    int64_t kE = (int64_t)(((uint64_t)y0 + 1) * job.rows / job.outRows);
    while (kE > 0 && due(kE - 1) > (uint64_t)y0) {
        kE--;
    }
    while (due(kE) <= (uint64_t)y0) {
        kE++;
    }
    int64_t kP = kE - 1;
    while (kP >= 0 && due(kP) == due(kP - 1)) {
        kP--;
    }
    uint64_t weight = 0;
    // The row that completed the previous output row may reach into this one. In the 3 into 2
    // example row 1 ends at 1365, so 341 of it begins output row 1, just as pushStarted would have
    // left R1 and weight.
    if (kP >= 0 && job.pos(kP) % 1024 != 0) {
        if (!resampleInto(job, scratch, R0, kP)) {
            return false;
        }
        memcpy(R1, R0, bytes);
        weight = job.pos(kP) % 1024;
    }
    for (int64_t k = kP + 1; k < (int64_t)job.rows; k++) {
        uint64_t prevPos = job.pos(k - 1), p = job.pos(k);
        uint64_t prevDue = prevPos / 1024, d = p / 1024, f = p % 1024;
        if (!resampleInto(job, scratch, R0, k)) {
            return false;
        }
        // A row that completes output counts just up to the last boundary it reaches; the rest, f,
        // is carried to the next output row. At least 1 is used, since above 1024 source rows per
        // output row the difference can be 0.
        uint64_t w = prevDue < d ? p - prevPos - f : p - prevPos;
        if (w == 0) {
            w = 1;
        }
        if (!mergeInto(job, R1, weight, R0, w, k)) {
            return false;
        }
        weight += w;
        if (d == prevDue) {
            continue;
        }
        // When enlarging, one source row may complete output rows on both sides of a band's edge.
        // Each band then makes the same merged row and writes just its own share, so no bitmap row
        // is written twice.
        for (uint64_t i = prevDue > (uint64_t)y0 ? prevDue : (uint64_t)y0; i < d && i < (uint64_t)y1; i++) {
            int64_t y = bitmapRow(t, (int64_t)i);
            if (y >= 0 && y < t->bitmapHeight) {
                writeDirect(t, R1, y);
            }
        }
        if (d >= (uint64_t)y1) {
            break;
        }
        weight = 0;
        if (f > 0) {
            memcpy(R1, R0, bytes);
            weight = f;
        }
    }
    return true;
}

/* The bytes rows of pitch bytes from first may touch: [range[0], range[1]). */
void addressRange(const void *first, int64_t rows, int64_t pitch, uintptr_t range[2])
{
    uintptr_t a = (uintptr_t)first, span = (uintptr_t)(pitch < 0 ? -pitch : pitch);
    uintptr_t up = rows > 1 ? (uintptr_t)(rows - 1) * span : 0;
    range[0] = pitch < 0 ? a - up : a;
    range[1] = (pitch < 0 ? a : a + up) + span;
}

/* Whether the rows of a started transformer can be made in bands. */
bool wholeImageFits(Transformer *t, const void *firstRow, int64_t pitch, int32_t count)
{
    // Rows that were already pushed have left a partial sum in R1 that the bands do not see, so
    // the shortcut needs a fresh transformer.
    if (!fastPathsEnabled() || t->rowIndex != -1) {
        return false;
    }
    if (!t->direct || t->cache || t->shader || t->filter || t->histograms || t->rowCallback) {
        return false;
    }
    if (t->cropHeight < 1 || t->height < 1 || t->width < 1 || !t->R0 || t->destBytes <= 0) {
        return false;
    }
    // The bands read any cropped row at any time, so the whole crop must lie within the rows
    // handed over. An image pushed in several parts goes through the row loop.
    if ((int64_t)t->cropY + t->cropHeight > count) {
        return false;
    }
    /* Rows written into the bitmap they are read from (a bitmap transformed
     * into itself) must keep the order of the row loop. */
    uintptr_t in[2], out[2];
    addressRange(firstRow, count, pitch, in);
    addressRange(t->direct, t->bitmapHeight, t->targetPitch, out);
    if (in[0] < out[1] && out[0] < in[1]) {
        return false;
    }
    /* A mode pair the resampler refuses fails in the row loop as before. */
    const uint8_t *row =
        (const uint8_t *)firstRow + (int64_t)t->cropY * pitch + (int64_t)t->cropX * t->sourceBytes;
    // A trial conversion of the first used row. It overwrites R0, which does no harm because
    // pushStarted fills R0 anew for each row.
    return ImvaraResampler_convertRow(t->resampler, t->R0, t->width, t->destMode, row, t->cropWidth,
                                      t->sourceMode, t->smoothing) == 0;
}

int scaleWholeImage(Transformer *t, const uint8_t *firstRow, int64_t pitch, int32_t count)
{
    WholeImage job;
    job.t = t;
    job.base = firstRow + (int64_t)t->cropY * pitch + (int64_t)t->cropX * t->sourceBytes;
    job.pitch = pitch;
    job.rows = (uint64_t)t->cropHeight;
    job.outRows = (uint64_t)t->height;
    job.level = vectorLevel();
    ScalePlan plan;
    bool rgb = job.level != VectorLevel::Scalar && t->sourceMode == 11 && t->destMode == 11 &&
               t->width != t->cropWidth &&
               plan.build(t->width, t->cropWidth, t->resampler ? t->resampler->table : nullptr);
    job.plan = rgb ? &plan : nullptr;
    // Estimated bytes handled per output row, from which bandRows sizes the bands. For 1000 source
    // pixels of 3 bytes, a stride of 1504 and 2000 rows into 1000 it is (3000 + 1504) * 3 = 13512.
    uint64_t perOutputRow =
        ((uint64_t)t->cropWidth * t->sourceBytes + (uint64_t)t->rowStride) * (job.rows / job.outRows + 1);
    // Bands may fail on different threads, so the flag is atomic. One failed band makes the whole
    // call return -1, though other bands may already have written their rows.
    std::atomic<bool> failed{false};
    forBands(t->height, bandRows(perOutputRow), [&](int32_t y0, int32_t y1) {
        if (!scaleBand(job, y0, y1)) {
            failed.store(true);
        }
    });
    /* The state the row loop leaves after the last row. */
    t->rowIndex = count - 1;
    t->prevPos = job.pos((int64_t)job.rows - 2);
    t->prevDue = (int32_t)(t->prevPos / 1024);
    t->pos = job.pos((int64_t)job.rows - 1);
    t->due = (int32_t)(t->pos / 1024);
    t->outIndex = t->height - 1;
    t->weight = 0;
    return failed.load() ? -1 : 0;
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(Transformer, "Transformer", sizeof(Transformer), transformerInit, transformerDestroy,
                    nullptr)

Transformer *Transformer_create(void)
{
    return Transformer_allocate();
}

// Contains a return, so it fits functions returning int and must come before any change to the
// transformer. Settings are frozen after start() because the buffers and clipped sizes are derived
// from them.
#define SETTER_GUARD(t)                                                                                      \
    if (!(t) || (t)->started)                                                                                \
        return -1;

int Transformer_setRowCallback(Transformer *t, TransformerRowFunc callback, void *data)
{
    SETTER_GUARD(t)
    t->rowCallback = callback;
    t->callbackData = data;
    return 0;
}

// The bitmap is stored without being retained, so the caller must keep it alive until
// Transformer_finish or destruction has released its lock.
int Transformer_setOutput(Transformer *t, ImvaraBitmap *bitmap, int32_t x, int32_t y)
{
    SETTER_GUARD(t)
    t->output = bitmap;
    t->outputX = x;
    t->outputY = y;
    return 0;
}

int Transformer_setSizes(Transformer *t, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    SETTER_GUARD(t)
    t->sourceWidth = sw;
    t->sourceHeight = sh;
    t->destWidth = dw;
    t->destHeight = dh;
    return 0;
}

int Transformer_setCrop(Transformer *t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    SETTER_GUARD(t)
    t->cropX = x;
    t->cropY = y;
    t->cropWidth = w;
    t->cropHeight = h;
    return 0;
}

int Transformer_setColormodes(Transformer *t, int sourceMode, int destinationMode)
{
    SETTER_GUARD(t)
    t->sourceMode = sourceMode;
    t->destMode = destinationMode;
    return 0;
}

int Transformer_setSmoothing(Transformer *t, int flag)
{
    SETTER_GUARD(t)
    t->smoothing = flag != 0;
    return 0;
}

int Transformer_setMirror(Transformer *t, int flag)
{
    SETTER_GUARD(t)
    t->mirror = flag != 0;
    return 0;
}

int Transformer_setBottomUp(Transformer *t, int flag)
{
    SETTER_GUARD(t)
    t->bottomUp = flag != 0;
    return 0;
}

// Derives a cross-shaped kernel whose weights add up to 1024, so flat areas keep their value. For
// x = 1, s is 2, t1 is -310 and t2 is -188, giving -498 for each neighbour and 1024 + 1992 = 3016
// for the centre. A strength that is not positive and finite turns the filter off, including one
// set by Transformer_loadKernel.
int Transformer_setSharpen(Transformer *t, float x)
{
    SETTER_GUARD(t)
    t->sharpenStrength = x;
    if (x > 0 && isfinite(x)) {
        float s = 2 * x * x;
        float q1 = -1.0f / s, q2 = -2.0f / s;
        double t1 = trunc(-1024.0 * exp((double)q1) / (double)s);
        double t2 = trunc(-1024.0 * exp((double)q2) / (double)s);
        double wd = t1 + t2;
        int32_t w = wd < -1e6 ? -1000000 : (int32_t)wd;
        const int32_t k[9] = {0, w, 0, w, 1024 - 4 * w, w, 0, w, 0};
        memcpy(t->kernel, k, sizeof k);
        t->divisor = 1024;
        t->filter = 1;
        JovLog_print(JOVLOG_DEBUG, kTagTransformer,
                     "calculated sharpen kernel:\n%d %d %d\n%d %d %d\n%d %d %d\n", k[0], k[1], k[2], k[3],
                     k[4], k[5], k[6], k[7], k[8]);
    } else if (t->filter) {
        t->filter = 0;
    }
    return 0;
}

// Copies the nine weights, so the caller's array need not stay valid. Null weights or a divisor of
// 0 switch filtering off.
int Transformer_loadKernel(Transformer *t, const int32_t *weights, int32_t divisor)
{
    SETTER_GUARD(t)
    if (weights && divisor != 0) {
        memcpy(t->kernel, weights, sizeof t->kernel);
        t->divisor = divisor;
        t->filter = 2;
    } else {
        t->divisor = 0;
        t->filter = 0;
    }
    return 0;
}

// The new shader is retained before the old one is released, so setting the same shader again
// cannot drop its last reference. If the retain fails, the old shader stays; null removes it.
int Transformer_setShader(Transformer *t, ImvaraShader *shader)
{
    SETTER_GUARD(t)
    if (shader && !ImvaraShader_retain(shader)) {
        return -1;
    }
    if (t->shader) {
        ImvaraShader_release(t->shader);
    }
    t->shader = shader;
    return 0;
}

int Transformer_setHistogram(Transformer *t, int32_t count)
{
    SETTER_GUARD(t)
    t->histogram = count;
    return 0;
}

int Transformer_pushRow(Transformer *t, const void *rowIn)
{
    if (!t || !rowIn) {
        return -1;
    }
    if (!t->ready && start(t) < 0) {
        return -1;
    }
    return pushStarted(t, rowIn);
}

} // extern "C"

// Takes count rows that are all in memory, in bands when wholeImageFits allows it and one by one
// otherwise. A negative pitch walks upwards through memory. The row loop stops at the first row
// that fails.
int imvara::transformerPushImage(Transformer *t, const void *firstRow, int64_t pitch, int32_t count)
{
    if (!t || !firstRow) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    if (!t->ready && start(t) < 0) {
        return -1;
    }
    if (wholeImageFits(t, firstRow, pitch, count)) {
        return scaleWholeImage(t, (const uint8_t *)firstRow, pitch, count);
    }
    const uint8_t *row = (const uint8_t *)firstRow;
    for (int32_t i = 0; i < count; i++, row += pitch) {
        if (pushStarted(t, row) < 0) {
            return -1;
        }
    }
    return 0;
}

// Lets the caller write its rows straight into the locked output bitmap, which works only when
// pixels would pass through unchanged: same size and mode, no crop, and no step that alters,
// reorders or observes rows. Otherwise it returns null and rows can be pushed as usual, but the
// transformer may have been started by then, so setters refuse.
uint8_t *imvara::transformerDirectRows(Transformer *t, int64_t *pitch)
{
    if (!t || !pitch || t->rowIndex != -1) {
        return nullptr;
    }
    if (!t->ready && start(t) < 0) {
        return nullptr;
    }
    if (!fastPathsEnabled() || !t->direct || !t->R0 || t->cache || t->shader || t->filter ||
        t->histogram > 0 || t->rowCallback || t->resampler || t->mirror || t->bottomUp || t->smoothing) {
        return nullptr;
    }
    int32_t W = t->sourceWidth, H = t->sourceHeight;
    if (t->cropX != 0 || t->cropY != 0 || t->cropWidth != W || t->cropHeight != H || t->width != W ||
        t->height != H || t->sourceMode != t->destMode || t->destMode != t->targetMode) {
        return nullptr;
    }
    // The caller's rows are not clipped, so the whole rectangle must lie inside the bitmap.
    if (t->outputX < 0 || t->outputY < 0 || (int64_t)t->outputX + W > t->bitmapWidth ||
        (int64_t)t->outputY + H > t->bitmapHeight) {
        return nullptr;
    }
    /* Every row counts as pushed: later pushes fall past the crop. */
    t->rowIndex = H - 1;
    t->outIndex = H - 1;
    *pitch = t->targetPitch;
    return t->direct + (int64_t)t->outputY * t->targetPitch + (int64_t)t->outputX * t->targetBytes;
}

namespace {

// Handles one source row: converts it into R0, merges it into R1 by its share of the output row,
// and emits each output row it completes. With 3 rows into 2, row 0 adds 682 and row 1 adds 342,
// which completes output row 0 at 1024. Row 1's other 341 and row 2's 683 make output row 1.
int pushStarted(Transformer *t, const void *rowIn)
{
    // The counter advances for every row, even one outside the crop or one that fails later, so
    // callers must push from the top of the source without gaps.
    int32_t k = ++t->rowIndex;
    if (k < t->cropY || k >= (int64_t)t->cropY + t->cropHeight) {
        return 0;
    }
    const uint8_t *row = (const uint8_t *)rowIn + (int64_t)t->cropX * t->sourceBytes;
    // Counting comes before the size checks, so histograms also work for a transformer that has no
    // destination size.
    countHistogram(t, row);
    t->prevDue = t->due;
    t->prevPos = t->pos;
    if (t->cropHeight < 1 || t->height < 1 || t->width < 1 || !t->R0) {
        return 0;
    }
    t->pos = ((uint64_t)(k - t->cropY + 1) * (uint64_t)t->height * 1024) / (uint64_t)t->cropHeight;
    t->due = (int32_t)(t->pos / 1024);
    uint64_t f = t->pos % 1024;
    if (ImvaraResampler_convertRow(t->resampler, t->R0, t->width, t->destMode, row, t->cropWidth,
                                   t->sourceMode, t->smoothing) < 0) {
        return -1;
    }
    uint64_t w = t->prevDue < t->due ? t->pos - t->prevPos - f : t->pos - t->prevPos;
    if (w == 0) {
        w = 1;
    }
    if (t->mirror) {
        mirrorRow(t->R0, t->width, t->destBytes);
    }
    if (Imvara_mergeRow(t->R1, t->destMode, (int)t->weight, t->R0, t->destMode, (int)w, t->width,
                        t->smoothing) < 0) {
        JovLog_print(JOVLOG_WARNING, kTagTransformer, "merge line %d failed", k);
        return -1;
    }
    t->weight += w;
    if (t->due == t->prevDue) {
        return 0;
    }
    size_t bytes = (size_t)t->width * t->destBytes;
    bool overlays = t->shader && ImvaraShader_getOverlayCount(t->shader) > 0;
    // Enlarging can complete several output rows at once: 2 rows into 3 end at 1536 and 3072, so
    // the second source row completes output rows 1 and 2.
    for (int32_t i = t->prevDue; i < t->due; i++) {
        t->outIndex++;
        if (t->shader) {
            // Overlays are applied for each output row separately, so each one starts from the
            // unshaded row saved in R2. Without overlays the shader runs once, on the first of the
            // rows completed here.
            if (overlays) {
                if (i == t->prevDue) {
                    memcpy(t->R2, t->R1, bytes);
                } else {
                    memcpy(t->R1, t->R2, bytes);
                }
                ImvaraShader_applyRow(t->shader, t->R1, t->width, t->destMode, t->width, t->height, 0,
                                      t->outIndex);
            } else if (i == t->prevDue) {
                ImvaraShader_applyRow(t->shader, t->R1, t->width, t->destMode, t->width, t->height, 0,
                                      t->outIndex);
            }
        }
        if (t->filter) {
            // The first row is fed twice, so it serves as its own neighbour above. Output then
            // runs one row behind: feeding row 1 yields filtered row 0.
            if (t->outIndex == 0) {
                feedRing(t, t->R1, t->R1);
            }
            /* The ring writes into R1 only after it has copied R1 in. */
            if (feedRing(t, t->R1, t->R1)) {
                emitRow(t, t->R1, t->outIndex - 1);
            }
        } else {
            emitRow(t, t->R1, t->outIndex);
        }
        // At the last output row the ring still owes one. Feeding its middle row again supplies
        // the missing neighbour below and releases it, after which any cached rows are written
        // out.
        if (t->outIndex == t->destHeight - 1) {
            if (t->filter) {
                if (feedRing(t, t->ringMiddle, t->R1)) {
                    emitRow(t, t->R1, t->outIndex);
                } else {
                    JovLog_print(JOVLOG_ERROR, kTagTransformer,
                                 "convolution should have output when transformer flushes.");
                }
            }
            if (t->cachedRows > 0) {
                flushCache(t);
            }
        }
    }
    t->weight = 0;
    // The part of this source row beyond the last boundary opens the next output row. R0 is
    // unshaded and unfiltered, so it can be copied as it is.
    if (f > 0) {
        memcpy(t->R1, t->R0, bytes);
        t->weight = f;
    }
    return 0;
}

} // namespace

extern "C" {

// Releases what start() locked: either the cache, after its remaining rows are written, or the
// output bitmap, never both. A second call finds nothing left to release, so the destructor can
// call it again. Rows pushed afterwards no longer reach the bitmap.
int Transformer_finish(Transformer *t)
{
    if (!t) {
        return -1;
    }
    if (t->cache) {
        if (t->cachedRows > 0) {
            flushCache(t);
        }
        ImvaraBitmap_unlock(t->cache);
        ImvaraBitmap_release(t->cache);
        t->cache = nullptr;
        t->cachePixels = nullptr;
    } else if (t->outputLocked) {
        ImvaraBitmap_unlock(t->output);
        t->outputLocked = false;
    }
    t->direct = nullptr;
    return 0;
}

} // extern "C"
