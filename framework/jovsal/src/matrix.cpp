/*
 * matrix.cpp -- JovMatrix and JovMatrixSet: row layout, views, value copies
 * and byte conversions, the in-place operations and sets. The product
 * A x B transposed lives in matrix_multiply.cpp; tensor conversions in
 * tensor_matrix.cpp.
 */
#include "jovsal/matrix.h"
#include "jovsal/array.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/random.h"

#include "matrix_internal.h"
#include "objectset.h"
#include "mem_internal.h"
#include "sys_platform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdio.h>
#include <string.h>

namespace {

// Holds float matrices as rows a fixed number of bytes apart, and creates, views, copies, converts
// and changes them. The jmatrix_ helpers read the shape from dims, and rowOf turns a row number
// and the step into an address, so the same loops serve packed storage, padded rows and views. An
// owned matrix takes its block from newStorage; a slice points into its parent's block and keeps a
// reference to the parent, so writing through the slice changes the parent. Sets hold their
// matrices in an array handled by Members.
constexpr const char *kTag = "jovsal::matrix";

void *matrixInit(void *object)
{
    // All fields start at zero, so an object whose creation stops halfway has no borrowed flag, no
    // data and no parent when matrixDestroy sees it.
    memset(object, 0, sizeof(JovMatrix));
    return object;
}

// Frees the block only when this matrix owns it. A view's data points into the middle of its
// parent's block, so the view just gives back its reference to the parent.
void matrixDestroy(void *object)
{
    auto *matrix = static_cast<JovMatrix *>(object);
    if (!(matrix->flags & JOVMATRIX_BORROWED)) {
        JovMem_free(matrix->data);
    }
    matrix->data = nullptr;
    JovMatrix_release(matrix->parent);
    matrix->parent = nullptr;
}

/* The set's members: retained JovMatrix objects (objectset.h, shared with the
 * other set type). */
using Members = jovsal::ObjectSet<JovMatrix, JovMatrix_retain, JovMatrix_release>;

void *setInit(void *object)
{
    auto *set = static_cast<JovMatrixSet *>(object);
    // A null result reports that the member array could not be set up.
    return Members::init(&set->array) ? set : nullptr;
}

void setDestroy(void *object)
{
    Members::destroy(&static_cast<JovMatrixSet *>(object)->array);
}

/* Row r as floats (the caller checked r). */
float *rowOf(JovMatrix *m, int32_t r)
{
    // The step counts bytes, so the address is worked out on the byte pointer before the cast.
    // Both factors are widened first, since row times step can pass 32 bits in a large matrix.
    return reinterpret_cast<float *>(m->data + static_cast<size_t>(r) * static_cast<size_t>(m->step));
}

/* A caller's pitch: 0 or negative means values per row. */
size_t pitchOr(int32_t pitch, int32_t valuesPerRow)
{
    // Pitches count values, not bytes: for rows of 6 values, a pitch of 0 or -1 gives 6 and a
    // pitch of 8 gives 8.
    return static_cast<size_t>(pitch > 0 ? pitch : valuesPerRow);
}

/* True when the matrix has storage and a usable size. */
bool usable(JovMatrix *m)
{
    // The null test must come first, because the jmatrix_ helpers read the matrix without checking
    // it. A matrix that passes has at least one row and one value per row, so callers may read the
    // first value straight away.
    return m != nullptr && m->data != nullptr && m->rows > 0 && jmatrix_width(m) > 0 &&
           jmatrix_channels(m) > 0;
}

/* Storage of at least this many bytes (8 MiB) starts on a cache line (64
 * bytes; it starts on a 2 MiB boundary, below, which is one), so the rows
 * of a matrix whose step is a multiple of 64 do too and a 64-byte vector
 * load never splits a line: large weight matrices, read once per run from
 * memory, gain from it. Smaller blocks come from plain
 * malloc: an aligned allocation costs several times as much for small
 * blocks, and convolution activations measured slower (up to 15 %) when
 * they started on lines. */
constexpr size_t kLineAlignedBytes = size_t(8) << 20;

/* Such storage starts on a 2 MiB boundary, and where the system has
 * transparent huge pages on request the kernel is asked, before any of it
 * is touched, to back it with them: a layer streaming 16 MB of weights on
 * one core otherwise misses the translation buffers on every 4 KB page of
 * every pass (4,096 walks per run), and its weights read 10 to 20 %
 * faster on huge pages. The pages are only advice: a system without them
 * gives the same values in the same memory. */
constexpr size_t kHugePageBytes = size_t(2) << 20;

/* The storage of a new matrix (released with JovMem_free). */
uint8_t *newStorage(size_t bytes)
{
    if (bytes < kLineAlignedBytes) {
        return static_cast<uint8_t *>(JovMem_malloc(bytes));
    }
    void *block = jovmem_mallocAligned(kHugePageBytes, bytes);
    /* Whole huge pages only: the tail is the allocator's to share. */
    size_t whole = bytes / kHugePageBytes * kHugePageBytes;
    // For 17 MiB the advice covers the first 16 MiB and leaves out the last 1 MiB. A failed
    // allocation skips the advice and goes back to the caller as null.
    if (block != nullptr && whole > 0) {
        JovsalP_adviseHugePages(block, whole);
    }
    return static_cast<uint8_t *>(block);
}

/* The single-precision constant 0x33800001: one unit above 2^-24. */
const float kUnitScale = std::bit_cast<float>(0x33800001u);

} // namespace

JOVSAL_CLASS_DEFINE(JovMatrix, "JovMatrix", sizeof(JovMatrix), matrixInit, matrixDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovMatrixSet, "JovMatrixSet", sizeof(JovMatrixSet), setInit, setDestroy,
                    nullptr)

int32_t jmatrix_height(const JovMatrix *m)
{
    // The last innerDims + 1 entries of dims describe one image. With lastDim 3 and innerDims 2,
    // dims[1] is the height, dims[2] the width and dims[3] the channels, while dims[0] lies
    // outside the image. Without an entry for the height, it reads as 1.
    int32_t L = m->lastDim;
    int32_t K = m->innerDims;
    return L >= K ? m->dims[L - K] : 1;
}

int32_t jmatrix_width(const JovMatrix *m)
{
    return m->innerDims >= 1 ? m->dims[m->lastDim - m->innerDims + 1] : 1;
}

int32_t jmatrix_channels(const JovMatrix *m)
{
    return m->innerDims >= 2 ? m->dims[m->lastDim] : 1;
}

int32_t jmatrix_valuesPerRow(const JovMatrix *m)
{
    // The product is taken in 32 bits. It fits for matrices from JovMatrix_create_align, which
    // refuses a row whose bytes exceed INT32_MAX.
    return jmatrix_width(m) * jmatrix_channels(m);
}

// Derives the number of images from the total rows: 12 rows of height 4 make 3 images. The
// division rounds down, and a height of zero or less gives 0 instead of a division by zero.
int32_t jmatrix_count(const JovMatrix *m)
{
    int32_t h = jmatrix_height(m);
    return h > 0 ? m->rows / h : 0;
}

JovMatrix *JovMatrix_create_align(int32_t rows, int32_t width, int32_t channels,
                                  int32_t alignment)
{
    if (channels > JOVMATRIX_MAX_CHANNELS || channels < 0 || rows <= 0 || width <= 0) {
        return nullptr;
    }
    // Zero channels is accepted as a request for one; a negative number was refused above.
    if (channels == 0) {
        channels = 1;
    }
    // Widened before multiplying, so that a large width times channels times 4 cannot wrap ahead
    // of the range check below.
    int64_t rowBytes = static_cast<int64_t>(width) * channels * 4;
    // Zero or a negative alignment means 16 bytes, 1 to 3 mean no padding, and larger values round
    // up to a multiple of 4, so 6 becomes 8.
    int64_t a = alignment <= 0 ? 16 : (alignment <= 3 ? 1 : (alignment + 3) / 4 * 4);
    // Rounds the row up to the alignment: 5 values are 20 bytes, and an alignment of 16 gives a
    // step of 32. Row bytes and any alignment above 1 are multiples of 4, so the step is one too
    // and the pitch below is exact (here 8).
    int64_t step = (rowBytes + a - 1) / a * a;
    // Step and pitch are 32-bit fields; the whole block must be addressable.
    if (step > INT32_MAX || static_cast<uint64_t>(step) * static_cast<uint64_t>(rows) >
                                static_cast<uint64_t>(PTRDIFF_MAX)) {
        return nullptr;
    }
    JovMatrix *m = JovMatrix_allocate();
    if (m == nullptr) {
        return nullptr;
    }
    m->flags = JOVMATRIX_FLOAT;
    m->bytesPerValue = 4;
    m->lastDim = 2;
    m->dims[0] = rows;
    m->dims[1] = width;
    m->dims[2] = channels;
    m->innerDims = 2;
    // Counts the rows of all images together. A new matrix holds one image, so this equals the
    // height in dims[0].
    m->rows = rows;
    m->step = static_cast<int32_t>(step);
    m->pitch = static_cast<int32_t>(step / 4);
    // The contents are not cleared; callers fill the matrix before reading it.
    m->data = newStorage(static_cast<size_t>(step) * static_cast<size_t>(rows));
    if (m->data == nullptr) {
        // Releasing the object disposes of it through matrixDestroy, which finds no data and no
        // parent.
        JovMatrix_release(m);
        return nullptr;
    }
    return m;
}

JovMatrix *JovMatrix_create(int32_t rows, int32_t width, int32_t channels)
{
    // A float row is already a multiple of 4 bytes, so this alignment adds no padding and the
    // pitch equals the values per row.
    return JovMatrix_create_align(rows, width, channels, 4);
}

// Makes a packed copy with its own storage, even of a padded matrix or a view. All rows go into
// one image: a source of 3 images of height 4 becomes a single image of height 12.
JovMatrix *JovMatrix_dup(JovMatrix *matrix)
{
    if (matrix == nullptr) {
        return nullptr;
    }
    // Passing the row's own byte length as the alignment makes the step equal that length, so the
    // copy has no padding.
    JovMatrix *copy = JovMatrix_create_align(matrix->rows, jmatrix_width(matrix),
                                             jmatrix_channels(matrix),
                                             jmatrix_valuesPerRow(matrix) * matrix->bytesPerValue);
    if (copy != nullptr && matrix->data != nullptr) {
        // The source's pitch lets JovMatrix_put step over padding, or over the parent's other
        // columns when the source is a view.
        JovMatrix_put(copy, reinterpret_cast<const float *>(matrix->data), matrix->pitch);
    }
    return copy;
}

// Returns a window of h rows and w columns from row y and column x, sharing the source's storage.
// The limits are those of one image, so a window smaller than the image lies in the first image.
// The caller gets a reference to release, whether the result is a new view or the matrix itself.
JovMatrix *JovMatrix_slice(JovMatrix *matrix, int32_t y, int32_t x, int32_t h, int32_t w)
{
    if (matrix == nullptr) {
        return nullptr;
    }
    int32_t width = jmatrix_width(matrix);
    int32_t height = jmatrix_height(matrix);
    if (x != 0 || y != 0) {
        if (x < 0 || y < 0) {
            JovLog_print(JOVLOG_ERROR, kTag, "slice offset out of range");
            return nullptr;
        }
        if (w > width || h > height) {
            JovLog_print(JOVLOG_ERROR, kTag, "slice bounds out of range (%d>%d or %d>%d)", w, width,
                         h, height);
            return nullptr;
        }
        // Compared in 64 bits: a negative w or h must not wrap.
        if (static_cast<int64_t>(x) > static_cast<int64_t>(width) - w ||
            static_cast<int64_t>(y) > static_cast<int64_t>(height) - h) {
            JovLog_print(JOVLOG_ERROR, kTag, "slice range out of bounds");
            return nullptr;
        }
    } else {
        if (w == width && h == height) {
            // The full size at offset zero needs no view: the same object comes back with one more
            // reference.
            return JovMatrix_retain(matrix);
        }
        if (w > width || h > height) {
            JovLog_print(JOVLOG_ERROR, kTag, "slice bounds out of range (%d>%d or %d>%d)", w, width,
                         h, height);
            return nullptr;
        }
    }
    // An empty or negative size gives null without a log message, unlike the range errors above.
    if (y >= matrix->rows || h <= 0 || w <= 0 || matrix->data == nullptr) {
        return nullptr;
    }
    JovMatrix *view = JovMatrix_allocate();
    if (view == nullptr) {
        return nullptr;
    }
    int32_t channels = jmatrix_channels(matrix);
    // The borrowed flag keeps matrixDestroy from freeing the parent's block through the view.
    view->flags = matrix->flags | JOVMATRIX_BORROWED;
    view->bytesPerValue = matrix->bytesPerValue;
    view->lastDim = 2;
    view->dims[0] = h;
    view->dims[1] = w;
    view->dims[2] = channels;
    view->innerDims = 2;
    view->rows = h;
    // Rows of the view stay as far apart as the parent's, so what lies between them belongs to the
    // parent and must not be overwritten.
    view->step = matrix->step;
    view->pitch = matrix->pitch;
    // The offset is in bytes. With a step of 64 and 2 channels, y = 2 and x = 3 give 2 * 64 + 3 *
    // 2 * 4 = 152.
    view->data = matrix->data + static_cast<size_t>(y) * static_cast<size_t>(matrix->step) +
                 static_cast<size_t>(x) * static_cast<size_t>(channels) * 4;
    // This reference keeps the storage alive after the caller releases the source. A view of a
    // view holds the middle view, which in turn holds its own parent.
    view->parent = JovMatrix_retain(matrix);
    return view;
}

// Lays all values out in one row with one channel: 3 rows of width 5 and 2 channels become a row
// of width 30.
JovMatrix *JovMatrix_flat(JovMatrix *matrix)
{
    if (matrix == nullptr || matrix->rows <= 0 || jmatrix_width(matrix) <= 0 ||
        jmatrix_channels(matrix) < 1) {
        return nullptr;
    }
    if (matrix->rows == 1) {
        // A single row is handed back as it is, with another reference. It shares its storage with
        // the source and keeps its width and channels, so callers must not count on a separate
        // copy or on one channel.
        return JovMatrix_retain(matrix);
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    // The total becomes a width, which is a 32-bit field, so it is computed in 64 bits and refused
    // if it does not fit.
    int64_t total = static_cast<int64_t>(matrix->rows) * vpr;
    if (total > INT32_MAX) {
        return nullptr;
    }
    JovMatrix *flat = JovMatrix_create_align(1, static_cast<int32_t>(total), 1, 16);
    if (flat == nullptr) {
        return nullptr;
    }
    if (matrix->data != nullptr) {
        // Using vpr as the destination pitch closes the gaps between padded rows.
        JovMatrix_get(matrix, reinterpret_cast<float *>(flat->data), vpr);
    }
    return flat;
}

void *JovMatrix_getData(JovMatrix *matrix)
{
    return matrix != nullptr ? matrix->data : nullptr;
}

// Here r runs over the rows of all images; JovMatrix_getRowOf takes the image and the row within
// it separately.
void *JovMatrix_getRow(JovMatrix *matrix, int32_t r)
{
    if (matrix == nullptr || matrix->data == nullptr || r < 0 || r >= matrix->rows) {
        return nullptr;
    }
    return rowOf(matrix, r);
}

void *JovMatrix_getRowOf(JovMatrix *matrix, int32_t n, int32_t r)
{
    if (matrix == nullptr || matrix->data == nullptr) {
        return nullptr;
    }
    // Without a height dimension each row counts as its own image, so n picks the row and r can
    // only be 0.
    if (matrix->lastDim < matrix->innerDims) {
        if (n < 0 || n >= matrix->rows || r != 0) {
            return nullptr;
        }
        return rowOf(matrix, n);
    }
    int32_t height = jmatrix_height(matrix);
    if (n < 0 || n >= jmatrix_count(matrix) || r < 0 || r >= height) {
        return nullptr;
    }
    // Images follow one another: with height 4, row 1 of image 2 is row 9.
    return rowOf(matrix, r + n * height);
}

int32_t JovMatrix_getBytesPerValue(JovMatrix *matrix)
{
    return matrix != nullptr ? matrix->bytesPerValue : 0;
}

int32_t JovMatrix_getValuesPerRow(JovMatrix *matrix)
{
    return matrix != nullptr ? jmatrix_valuesPerRow(matrix) : 0;
}

int32_t JovMatrix_getBytesPerRow(JovMatrix *matrix)
{
    return matrix != nullptr ? jmatrix_valuesPerRow(matrix) * matrix->bytesPerValue : 0;
}

int32_t JovMatrix_getPitch(JovMatrix *matrix)
{
    return matrix != nullptr ? matrix->pitch : 0;
}

int32_t JovMatrix_getStep(JovMatrix *matrix)
{
    return matrix != nullptr ? matrix->step : 0;
}

int32_t JovMatrix_getRows(JovMatrix *matrix)
{
    return matrix != nullptr ? matrix->rows : 0;
}

int32_t JovMatrix_getCount(JovMatrix *matrix)
{
    return matrix != nullptr ? jmatrix_count(matrix) : 0;
}

int32_t JovMatrix_getHeight(JovMatrix *matrix)
{
    return matrix != nullptr ? jmatrix_height(matrix) : 0;
}

int32_t JovMatrix_getWidth(JovMatrix *matrix)
{
    return matrix != nullptr ? jmatrix_width(matrix) : 0;
}

int32_t JovMatrix_getChannels(JovMatrix *matrix)
{
    return matrix != nullptr ? jmatrix_channels(matrix) : 0;
}

int JovMatrix_isFloat(JovMatrix *matrix)
{
    return matrix != nullptr && (matrix->flags & JOVMATRIX_FLOAT) ? 1 : 0;
}

// Copies rows of floats into the matrix, with the source pitch in values. The matrix is returned
// so that calls can be chained; a missing source or an unusable matrix leaves everything
// unchanged, with no error reported.
JovMatrix *JovMatrix_put(JovMatrix *matrix, const float *source, int32_t pitch)
{
    if (!usable(matrix) || source == nullptr) {
        return matrix;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    size_t sp = pitchOr(pitch, vpr);
    // One block only when neither side has padding: a view's padding is its
    // parent's other columns, and the source may end at its last value.
    if (sp == static_cast<size_t>(matrix->pitch) && matrix->pitch == vpr) {
        memcpy(matrix->data, source, static_cast<size_t>(matrix->rows) * sp * sizeof(float));
        return matrix;
    }
    for (int32_t r = 0; r < matrix->rows; r++) {
        memcpy(rowOf(matrix, r), source + static_cast<size_t>(r) * sp,
               static_cast<size_t>(vpr) * sizeof(float));
    }
    return matrix;
}

// Takes interleaved values, or with planar set, all values of channel 0, then all of channel 1 and
// so on, and stores them interleaved.
JovMatrix *JovMatrix_putas(JovMatrix *matrix, const float *source, int planar)
{
    if (!usable(matrix) || source == nullptr) {
        return matrix;
    }
    int32_t channels = jmatrix_channels(matrix);
    if (!planar || channels <= 1) {
        return JovMatrix_put(matrix, source, jmatrix_valuesPerRow(matrix));
    }
    int32_t width = jmatrix_width(matrix);
    // A plane spans all rows of the matrix. With several images, the source therefore holds
    // channel 0 of every image before channel 1 of the first.
    size_t plane = static_cast<size_t>(matrix->rows) * static_cast<size_t>(width);
    for (int32_t i = 0; i < matrix->rows; i++) {
        float *row = rowOf(matrix, i);
        for (int32_t c = 0; c < channels; c++) {
            const float *from = source + static_cast<size_t>(c) * plane +
                                static_cast<size_t>(i) * static_cast<size_t>(width);
            for (int32_t j = 0; j < width; j++) {
                // With 2 rows, width 2 and 3 channels a plane is 4 values. Row 1, column 1,
                // channel 2 is read from source[2 * 4 + 1 * 2 + 1] = source[11] and goes to row[1
                // * 3 + 2] = row[5].
                row[static_cast<size_t>(j) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                    from[j];
            }
        }
    }
    return matrix;
}

// Returns the number of values copied, without padding, or 0 if nothing was copied. Destination
// values between the rows are left alone when the pitch is wider than a row.
size_t JovMatrix_get(JovMatrix *matrix, float *destination, int32_t pitch)
{
    if (!usable(matrix) || destination == nullptr) {
        return 0;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    size_t dp = pitchOr(pitch, vpr);
    for (int32_t r = 0; r < matrix->rows; r++) {
        memcpy(destination + static_cast<size_t>(r) * dp, rowOf(matrix, r),
               static_cast<size_t>(vpr) * sizeof(float));
    }
    return static_cast<size_t>(matrix->rows) * static_cast<size_t>(vpr);
}

size_t JovMatrix_toFloat(JovMatrix *matrix, float *destination, int32_t pitch, float scale)
{
    // A scale of 1 needs no arithmetic, so the rows are copied as blocks.
    if (scale == 1.0f) {
        return JovMatrix_get(matrix, destination, pitch);
    }
    if (!usable(matrix) || destination == nullptr) {
        return 0;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    size_t dp = pitchOr(pitch, vpr);
    for (int32_t r = 0; r < matrix->rows; r++) {
        const float *from = rowOf(matrix, r);
        float *to = destination + static_cast<size_t>(r) * dp;
        for (int32_t k = 0; k < vpr; k++) {
            to[k] = from[k] * scale;
        }
    }
    return static_cast<size_t>(matrix->rows) * static_cast<size_t>(vpr);
}

// Maps low to 0 and high to 255, clamps what lies outside and returns the number of bytes written
// without gaps.
size_t JovMatrix_toUInt8(JovMatrix *matrix, uint8_t *destination, int32_t stride, float low,
                         float high)
{
    if (!usable(matrix) || destination == nullptr) {
        return 0;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    // The stride is in bytes, and 0 means packed rows. A negative stride is kept: the destination
    // then points at the row written first, and later rows go to lower addresses.
    ptrdiff_t ds = stride != 0 ? stride : vpr;
    for (int32_t r = 0; r < matrix->rows; r++) {
        uint8_t *to = destination + r * ds;
        // Also true when a bound is NaN. An empty or reversed range has no scale, so the rows
        // become zeros.
        if (!(low < high)) {
            memset(to, 0, static_cast<size_t>(vpr));
            continue;
        }
        const float *from = rowOf(matrix, r);
        for (int32_t k = 0; k < vpr; k++) {
            float v = from[k];
            if (v <= low) {
                to[k] = 0;
            } else if (v >= high) {
                to[k] = 255;
            } else if (v != v) {
                to[k] = 0; // NaN: no level to map it to
            } else {
                float q = (v - low) / (high - low);
                // Adding slightly less than a half rounds to the nearest level and sends exact
                // halves down: for the range 0 to 1, 0.5 gives 127.5 + 0.4999 = 127.9999, which
                // becomes 127.
                double n = std::trunc(static_cast<double>(q) * 255.0 + 0.4999);
                to[k] = n > 254.0 ? 255 : (n <= 0.0 ? 0 : static_cast<uint8_t>(n));
            }
        }
    }
    return static_cast<size_t>(matrix->rows) * static_cast<size_t>(vpr);
}

// Spreads the byte levels evenly from low to high: for -1 to 1, byte 0 gives -1 and byte 255 gives
// 1. The stride is in bytes and used as given; 0 does not stand for packed rows here.
size_t JovMatrix_fromUInt8(JovMatrix *matrix, const uint8_t *source, int32_t stride, float low,
                           float high)
{
    if (!usable(matrix) || source == nullptr) {
        return 0;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    if (!(low < high)) {
        // With no range to spread over, every value becomes the midpoint. Halving before adding
        // keeps two large bounds from overflowing to infinity.
        JovMatrix_set(matrix, low * 0.5f + high * 0.5f);
    } else {
        double unit = (static_cast<double>(high) - static_cast<double>(low)) / 255.0;
        for (int32_t r = 0; r < matrix->rows; r++) {
            const uint8_t *from = source + static_cast<ptrdiff_t>(r) * stride;
            float *to = rowOf(matrix, r);
            for (int32_t k = 0; k < vpr; k++) {
                to[k] = static_cast<float>(unit * from[k] + static_cast<double>(low));
            }
        }
    }
    return static_cast<size_t>(matrix->rows) * static_cast<size_t>(vpr);
}

JovMatrix *JovMatrix_set(JovMatrix *matrix, float value)
{
    if (!usable(matrix)) {
        return matrix;
    }
    size_t vpr = static_cast<size_t>(jmatrix_valuesPerRow(matrix));
    // Negative zero compares equal too, so it is stored as plain zero bytes.
    if (value == 0.0f) {
        for (int32_t r = 0; r < matrix->rows; r++) {
            memset(rowOf(matrix, r), 0, vpr * sizeof(float));
        }
        return matrix;
    }
    float *first = rowOf(matrix, 0);
    std::fill(first, first + vpr, value);
    // The first row serves as the pattern for the others. Going row by row, not through the whole
    // block, spares the parent's other columns when the matrix is a view.
    for (int32_t r = 1; r < matrix->rows; r++) {
        memcpy(rowOf(matrix, r), first, vpr * sizeof(float));
    }
    return matrix;
}

JovMatrix *JovMatrix_zero(JovMatrix *matrix)
{
    return JovMatrix_set(matrix, 0.0f);
}

JovMatrix *JovMatrix_scale(JovMatrix *matrix, float factor)
{
    // Writes zeros instead of multiplying, so NaN and infinite values become 0 as well; a product
    // with 0 would leave them NaN.
    if (factor == 0.0f) {
        return JovMatrix_set(matrix, 0.0f);
    }
    if (factor == 1.0f || !usable(matrix)) {
        return matrix;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    for (int32_t r = 0; r < matrix->rows; r++) {
        float *row = rowOf(matrix, r);
        int32_t k = 0;
        for (; k + 4 <= vpr; k += 4) {
            row[k] *= factor;
            row[k + 1] *= factor;
            row[k + 2] *= factor;
            row[k + 3] *= factor;
        }
        for (; k < vpr; k++) {
            row[k] *= factor;
        }
    }
    return matrix;
}

// Adds source times factor over the rows, columns and channels both matrices have; the rest of the
// destination keeps its values. Rows are paired by their number in the whole matrix, whatever the
// image heights.
JovMatrix *JovMatrix_add(JovMatrix *destination, JovMatrix *source, float factor)
{
    if (factor == 0.0f || !usable(destination) || !usable(source)) {
        return destination;
    }
    int32_t rows = std::min(destination->rows, source->rows);
    int32_t width = std::min(jmatrix_width(destination), jmatrix_width(source));
    int32_t dc = jmatrix_channels(destination);
    int32_t sc = jmatrix_channels(source);
    int32_t channels = std::min(dc, sc);
    for (int32_t r = 0; r < rows; r++) {
        float *to = rowOf(destination, r);
        const float *from = rowOf(source, r);
        for (int32_t j = 0; j < width; j++) {
            for (int32_t c = 0; c < channels; c++) {
                // Each side steps by its own channel count, so a 4-channel destination can take a
                // 3-channel source and leave its fourth channel alone.
                to[j * dc + c] += from[j * sc + c] * factor;
            }
        }
    }
    return destination;
}

JovMatrix *JovMatrix_uniform(JovMatrix *matrix, float low, float high)
{
    JovRandom_init();
    // Drawn before the checks, so even a call with a null matrix or an empty range advances the
    // shared generator by one number.
    uint32_t s = JovRandom_getUInt32Fast();
    if (matrix == nullptr) {
        return nullptr;
    }
    float range = high - low;
    // Catches equal or reversed bounds and NaN; the matrix is then filled with low.
    if (!(range > 0.0f)) {
        return JovMatrix_set(matrix, low);
    }
    if (!usable(matrix)) {
        return matrix;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    for (int32_t r = 0; r < matrix->rows; r++) {
        float *row = rowOf(matrix, r);
        for (int32_t k = 0; k < vpr; k++) {
            // The sequence runs on a local state seeded by the single draw above. Unsigned
            // arithmetic wraps modulo 2^32, which the step relies on.
            s = s * 1013904223u + 1664525u;
            // The low 24 bits convert to float exactly. The largest, 0xFFFFFF, times a scale
            // slightly above 2^-24 rounds to 1.0, so the upper end of the range can be reached;
            // with 2^-24 itself the factor would stay below 1.
            row[k] = static_cast<float>(s & 0xFFFFFFu) * kUnitScale * range + low;
        }
    }
    return matrix;
}

// Puts ones on the diagonal of each image, in all channels of the pixel, and zeros elsewhere. If
// the image is not square, the diagonal ends at the shorter side.
JovMatrix *JovMatrix_ident(JovMatrix *matrix)
{
    if (!usable(matrix)) {
        return matrix;
    }
    JovMatrix_set(matrix, 0.0f);
    int32_t height = jmatrix_height(matrix);
    int32_t channels = jmatrix_channels(matrix);
    int32_t diagonal = std::min(height, jmatrix_width(matrix));
    for (int32_t n = 0; n < jmatrix_count(matrix); n++) {
        for (int32_t j = 0; j < diagonal; j++) {
            float *row = rowOf(matrix, n * height + j);
            std::fill(row + j * channels, row + (j + 1) * channels, 1.0f);
        }
    }
    return matrix;
}

// Fills each image with c + row * a + column * b, the same value in all channels: with a = 10, b =
// 1 and c = 0, row 2, column 3 holds 23. Row numbers start again at 0 in each image.
JovMatrix *JovMatrix_sequence(JovMatrix *matrix, float a, float b, float c)
{
    if (matrix == nullptr || !(matrix->flags & JOVMATRIX_FLOAT)) {
        return nullptr;
    }
    if (!usable(matrix)) {
        return matrix;
    }
    int32_t height = jmatrix_height(matrix);
    int32_t width = jmatrix_width(matrix);
    int32_t channels = jmatrix_channels(matrix);
    for (int32_t n = 0; n < jmatrix_count(matrix); n++) {
        for (int32_t j = 0; j < height; j++) {
            float *row = rowOf(matrix, n * height + j);
            for (int32_t k = 0; k < width; k++) {
                float v = static_cast<float>(k) * b + static_cast<float>(j) * a + c;
                std::fill(row + k * channels, row + (k + 1) * channels, v);
            }
        }
    }
    return matrix;
}

JovMatrix *JovMatrix_flipX(JovMatrix *matrix)
{
    if (!usable(matrix)) {
        return matrix;
    }
    int32_t width = jmatrix_width(matrix);
    int32_t channels = jmatrix_channels(matrix);
    for (int32_t r = 0; r < jmatrix_count(matrix) * jmatrix_height(matrix); r++) {
        float *row = rowOf(matrix, r);
        // Swaps whole pixels, so the channels keep their order. With width 5, columns 0 and 4 and
        // then 1 and 3 change places; going beyond half would swap them back.
        for (int32_t k = 0; k < width / 2; k++) {
            std::swap_ranges(row + k * channels, row + (k + 1) * channels,
                             row + (width - 1 - k) * channels);
        }
    }
    return matrix;
}

// Turns each image upside down within its own rows, so the order of the images stays. In an odd
// height the middle row is not touched.
JovMatrix *JovMatrix_flipY(JovMatrix *matrix)
{
    if (!usable(matrix)) {
        return matrix;
    }
    int32_t height = jmatrix_height(matrix);
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    for (int32_t n = 0; n < jmatrix_count(matrix); n++) {
        for (int32_t j = 0; j < height / 2; j++) {
            float *top = rowOf(matrix, n * height + j);
            float *bottom = rowOf(matrix, n * height + height - 1 - j);
            // Only the row's own values are swapped; padding, or a parent's neighbouring columns,
            // stays in place.
            std::swap_ranges(top, top + vpr, bottom);
        }
    }
    return matrix;
}

// Rounds each value in place to the nearest of 2^bits evenly spaced levels between the smallest
// and largest value. The result is 0 whether or not anything changed.
int JovMatrix_quantize(JovMatrix *matrix, int bits)
{
    if (!usable(matrix) || !(matrix->flags & JOVMATRIX_FLOAT)) {
        return 0;
    }
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    // The range must be known in full before the first value is rewritten, hence two passes. A NaN
    // in first place makes hi > lo false below and leaves the matrix unchanged; later ones fail
    // both comparisons and do not affect the range.
    float lo = rowOf(matrix, 0)[0];
    float hi = lo;
    for (int32_t r = 0; r < matrix->rows; r++) {
        const float *row = rowOf(matrix, r);
        for (int32_t k = 0; k < vpr; k++) {
            lo = row[k] < lo ? row[k] : lo;
            hi = row[k] > hi ? row[k] : hi;
        }
    }
    if (bits < 1 || bits > 16 || !(hi > lo)) {
        return 0;
    }
    float levels = static_cast<float>((1 << bits) - 1);
    float range = hi - lo;
    for (int32_t r = 0; r < matrix->rows; r++) {
        float *row = rowOf(matrix, r);
        int32_t k = 0;
        // From -1 to 1 with 2 bits, levels is 3 and range 2: 0.2 gives 1.2 * 3 / 2 = 1.8, rounds
        // to level 2 and becomes 2 * 2 / 3 - 1 = 0.333.
        auto one = [&](float v) {
            float q = (v - lo) * levels / range;
            double level = std::trunc(static_cast<double>(q) + 0.5);
            // Keeps a rounding error at the top from going past the last level.
            float kq = level > levels ? levels : static_cast<float>(level);
            return kq * range / levels + lo;
        };
        for (; k + 4 <= vpr; k += 4) {
            row[k] = one(row[k]);
            row[k + 1] = one(row[k + 1]);
            row[k + 2] = one(row[k + 2]);
            row[k + 3] = one(row[k + 3]);
        }
        for (; k < vpr; k++) {
            row[k] = one(row[k]);
        }
    }
    return 0;
}

int JovMatrix_print(JovMatrix *matrix)
{
    if (matrix == nullptr || matrix->data == nullptr) {
        return 0;
    }
    int32_t count = jmatrix_count(matrix);
    int32_t height = jmatrix_height(matrix);
    int32_t vpr = jmatrix_valuesPerRow(matrix);
    for (int32_t n = 0; n < count; n++) {
        for (int32_t r = 0; r < height; r++) {
            const void *row = JovMatrix_getRowOf(matrix, n, r);
            if (row == nullptr) {
                continue;
            }
            // The image number is shown only when there is more than one image.
            if (count == 1) {
                printf("M[%4d] = [", r);
            } else {
                printf("M_%d[%4d] = [", n, r);
            }
            if (matrix->flags & JOVMATRIX_FLOAT) {
                const float *values = static_cast<const float *>(row);
                for (int32_t k = 0; k < vpr; k++) {
                    printf(" %6g", static_cast<double>(values[k]));
                }
            } else {
                // Values without the float flag are printed as raw bytes, with a colon between
                // groups of four.
                const uint8_t *bytes = static_cast<const uint8_t *>(row);
                int32_t n8 = vpr * matrix->bytesPerValue;
                for (int32_t k = 0; k < n8; k++) {
                    if (k > 0 && k % 4 == 0) {
                        fputs("   : ", stdout);
                    }
                    printf(" %6d", bytes[k]);
                }
            }
            fputs("]\n", stdout);
        }
    }
    return 0;
}

JovMatrixSet *JovMatrixSet_create(void)
{
    return JovMatrixSet_allocate();
}

// Returns -1 for a null set or matrix, otherwise the result of the shared set code.
int JovMatrixSet_append(JovMatrixSet *set, JovMatrix *matrix)
{
    if (set == nullptr || matrix == nullptr) {
        return -1;
    }
    return Members::append(set->array, matrix);
}

int JovMatrixSet_concat(JovMatrixSet *destination, JovMatrixSet *source)
{
    if (destination == nullptr || source == nullptr) {
        return -1;
    }
    return Members::concat(destination->array, source->array);
}

size_t JovMatrixSet_getSize(JovMatrixSet *set)
{
    return set != nullptr ? JovArray_getLength(set->array) : 0;
}

JovMatrix *JovMatrixSet_get(JovMatrixSet *set, size_t index)
{
    return set != nullptr ? Members::get(set->array, index) : nullptr;
}
