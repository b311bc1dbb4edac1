/*
 * png.cpp -- the "png" codec over libpng and the reserved "spng" name. The
 * decoder lets libpng expand every PNG variant to 8-bit RGBA rows, read in
 * chunks of at most 2 MiB, and pushes them through the Transformer (rows
 * that would land unchanged are read straight into the bitmap); the
 * encoder writes grey, grey+alpha, RGB or RGBA, Adam7 on request. libpng
 * errors are logged (debug) and unwind to the operation with longjmp.
 */
#include "bitmap_internal.h"
#include "codec_support.h"
#include "pngfilter.h"

#include <jovsal/assert.h>

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

namespace {

constexpr const char *kTag = "imvara::png";
constexpr size_t kChunkBytes = 2097152;
constexpr png_alloc_size_t kChunkMallocMax = (png_alloc_size_t)8 << 20;
/* Known ancillary chunks the decoder has no use for (5 bytes each). */
const png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                  "pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

/* The decoder context: the stream comes first, it is libpng's I/O pointer. */
struct PngContext {
    Jstream *stream;
    ImvaraBitmap *bitmap;
    int32_t width, height;
};

/* Everything a decode allocates, kept outside the frame that calls setjmp
 * so that the operation can release it after libpng unwinds. */
struct PngReadJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    Transformer *transformer = nullptr;
    uint8_t *pixels = nullptr;
    png_bytep *rows = nullptr;

    ~PngReadJob()
    {
        if (png) {
            png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
        }
        if (transformer) {
            Transformer_release(transformer);
        }
        free(pixels);
        free(rows);
    }
};

struct PngWriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t *work = nullptr;
    png_bytep *rows = nullptr;

    ~PngWriteJob()
    {
        if (png) {
            png_destroy_write_struct(&png, info ? &info : nullptr);
        }
        free(work);
        free(rows);
    }
};

uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

} // namespace

extern "C" {

void ImvaraPng_onError(png_structp png, png_const_charp message)
{
    if (message && *message) {
        JovLog_print(JOVLOG_DEBUG, kTag, "PNG decode error: %s", message);
    }
    png_longjmp(png, 1);
}

void ImvaraPng_onWarning(png_structp, png_const_charp) {}

void ImvaraPng_readData(png_structp png, png_bytep data, size_t length)
{
    auto *ctx = (PngContext *)png_get_io_ptr(png);
    if (imvara::readFully(ctx->stream, data, length) != (int64_t)length) {
        png_error(png, "Read Error");
    }
}

void ImvaraPng_writeData(png_structp png, png_bytep data, size_t length)
{
    auto *stream = (Jstream *)png_get_io_ptr(png);
    if (Jstream_write(stream, data, length) != (int64_t)length) {
        png_error(png, "Write Error");
    }
}

/* libpng's default flush would treat the I/O pointer as a FILE; the stream
 * is flushed by the caller of the encode instead. */
static void flushNothing(png_structp) {}

int32_t ImvaraPng_checkSignature(const uint8_t *b, uint32_t *width, uint32_t *height)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!b || memcmp(b, kSignature, 8) != 0 || memcmp(b + 12, "IHDR", 4) != 0) {
        return 0;
    }
    uint32_t w = be32(b + 16), h = be32(b + 20);
    if (w == 0 || h == 0) {
        return 0;
    }
    if (width) {
        *width = w;
    }
    if (height) {
        *height = h;
    }
    return 1;
}

int32_t ImvaraPng_probe(Jstream *stream)
{
    uint8_t head[29];
    if (!imvara::peekHeader(stream, head, sizeof head)) {
        return 0;
    }
    return ImvaraPng_checkSignature(head, nullptr, nullptr);
}

int32_t ImvaraSpng_probe(Jstream *)
{
    return 0;
}

/* libpng's part of a decode; may unwind (then -1). The job owns what is
 * allocated; the geometry was settled by the caller. */
static int32_t readPixels(PngContext *ctx, PngReadJob *job, ImvaraDecoderState *state, const ImvaraRectI *S,
                          const ImvaraRectI *D)
{
    if (setjmp(png_jmpbuf(job->png))) {
        return -1;
    }
    png_structp png = job->png;
    png_infop info = job->info;
    png_set_read_fn(png, ctx, ImvaraPng_readData);
    /* libpng allocates (and clears) a text or profile chunk at the size its
     * header claims: a few bytes could cost 2 GiB. Only PLTE and tRNS matter
     * here; every other ancillary chunk is skipped in small reads. */
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                (int)(sizeof kIgnoredChunks / 5));
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    if (depth < 8) {
        png_set_packing(png);
    }
    if (depth == 16) {
        png_set_strip_16(png);
    }
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    bool alpha = type == PNG_COLOR_TYPE_RGB_ALPHA || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    int passes = png_set_interlace_handling(png);
    ImvaraFormatOptions *O = ImvaraDecoderState_getOptions(state);
    Transformer *t = job->transformer;
    Transformer_setColormodes(t, 1, 1);
    Transformer_setSizes(t, (int32_t)w, (int32_t)h, D->width, D->height);
    Transformer_setCrop(t, S->left, S->top, S->width, S->height);
    Transformer_setOutput(t, ctx->bitmap, D->left, D->top);
    Transformer_setShader(t, ImvaraFormatOptions_getShader(O));
    Transformer_setSharpen(t, ImvaraFormatOptions_getSharpen(O));
    /* -1 (not set) leaves the transformer's default: no linear light. */
    if (ImvaraFormatOptions_getSmoothing(O) >= 0) {
        Transformer_setSmoothing(t, ImvaraFormatOptions_getSmoothing(O));
    }
    /* Rows that land unchanged in the bitmap are read straight into it;
     * without alpha they are read as R G B and widened to R G B A by the
     * vector converter rather than by libpng's byte loop. */
    int64_t pitch = 0;
    uint8_t *direct = passes == 1 ? imvara::transformerDirectRows(t, &pitch) : nullptr;
    if (type != PNG_COLOR_TYPE_RGB_ALPHA && !(direct && !alpha)) {
        png_set_filler(png, 255, PNG_FILLER_AFTER);
    }
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    size_t rowBytes = png_get_rowbytes(png, info);
    if (direct) {
        int channels = png_get_channels(png, info);
        if (depth != 8 || (channels != 3 && channels != 4) || rowBytes != (size_t)w * (size_t)channels) {
            png_error(png, "unexpected row format");
        }
        if (channels == 3) {
            job->pixels = (uint8_t *)malloc(rowBytes);
            if (!job->pixels) {
                png_error(png, "out of memory");
            }
        }
        for (png_uint_32 y = 0; y < h; y++) {
            uint8_t *out = direct + (int64_t)y * pitch;
            png_read_row(png, channels == 4 ? out : job->pixels, nullptr);
            if (channels == 3) {
                Imvara_convertToRGBA(out, job->pixels, 11, (int)w);
            }
        }
        png_read_end(png, job->endInfo);
        Transformer_finish(t);
        return (int32_t)h;
    }
    if (rowBytes % 8) {
        rowBytes += 8 - rowBytes % 8;
    }
    /* Every pass of an interlaced image revisits all rows: the whole image
     * is held, so it is subject to the same pixel limit as a bitmap. */
    size_t chunkRows;
    if (passes > 1) {
        if (!imvara::workAreaAllowed(w, h, 4)) {
            png_error(png, "image too large");
        }
        chunkRows = h;
    } else {
        chunkRows = kChunkBytes / rowBytes;
        if (chunkRows > h) {
            chunkRows = h;
        }
        if (chunkRows < 1) {
            chunkRows = 1;
        }
    }
    job->pixels = (uint8_t *)malloc(chunkRows * rowBytes);
    job->rows = (png_bytep *)malloc(chunkRows * sizeof(png_bytep));
    if (!job->pixels || !job->rows) {
        png_error(png, "out of memory");
    }
    for (size_t i = 0; i < chunkRows; i++) {
        job->rows[i] = job->pixels + i * rowBytes;
    }
    for (int pass = 0; pass < passes; pass++) {
        for (png_uint_32 y = 0; y < h; y += (png_uint_32)chunkRows) {
            png_uint_32 n = (png_uint_32)(h - y < chunkRows ? h - y : chunkRows);
            png_bytepp rows = passes > 1 ? job->rows + y : job->rows;
            png_read_rows(png, rows, nullptr, n);
            if (pass != passes - 1) {
                continue;
            }
            for (png_uint_32 i = 0; i < n; i++) {
                if (Transformer_pushRow(t, rows[i]) < 0) {
                    png_error(png, "push failed");
                }
            }
        }
    }
    png_read_end(png, job->endInfo);
    Transformer_finish(t);
    return (int32_t)h;
}

static int32_t decodeInto(PngContext *ctx, ImvaraBitmap *B, ImvaraDecoderState *state)
{
    uint8_t head[29];
    uint32_t w = 0, h = 0;
    if (imvara::peekBytes(ctx->stream, head, sizeof head) != (int64_t)sizeof head ||
        !ImvaraPng_checkSignature(head, &w, &h) || (int32_t)w <= 0 || (int32_t)h <= 0) {
        return -1;
    }
    ctx->width = (int32_t)w;
    ctx->height = (int32_t)h;
    ImvaraRectI S, D;
    int32_t result = -1;
    if (!imvara::decodeWanted(state, B, ctx->width, ctx->height, &S, &D, &result)) {
        return result;
    }
    PngReadJob job;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ImvaraPng_onError, ImvaraPng_onWarning);
    if (!job.png) {
        return -1;
    }
    job.info = png_create_info_struct(job.png);
    job.endInfo = png_create_info_struct(job.png);
    job.transformer = Transformer_create();
    if (!job.info || !job.endInfo || !job.transformer) {
        return -1;
    }
    return readPixels(ctx, &job, state, &S, &D);
}

int32_t ImvaraPng_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state)
{
    if (!state || !Jstream_isReadable(stream)) {
        return -1;
    }
    PngContext ctx{stream, bitmap, 0, 0};
    return decodeInto(&ctx, bitmap, state);
}

/* The PNG colour type and the colour mode rows are written in. */
static void targetOf(int mode, int *type, int *rowMode)
{
    if (mode == 13) {
        *type = PNG_COLOR_TYPE_GRAY;
        *rowMode = 13;
    } else if (mode == 14) {
        *type = PNG_COLOR_TYPE_GRAY_ALPHA;
        *rowMode = 14;
    } else if (mode == 11) {
        *type = PNG_COLOR_TYPE_RGB;
        *rowMode = 11;
    } else if (mode == 1 || ImvaraColormode_hasAlpha(mode)) {
        *type = PNG_COLOR_TYPE_RGB_ALPHA;
        *rowMode = 1;
    } else {
        *type = PNG_COLOR_TYPE_RGB;
        *rowMode = 11;
    }
}

/* The bytes per pixel of the rows written in colour mode t. */
static int rowBytesPerPixel(int t)
{
    return t == 13 ? 1 : t == 14 ? 2 : t == 11 ? 3 : 4;
}

/* Writes the rows of a non-interlaced image top to bottom, straight from B
 * when its mode is the written one, else through a work row. From the
 * second row on, the filter libpng's adaptive heuristic would pick is
 * worked out here with vector instructions and given to libpng as the only
 * filter for that row: libpng then filters the row once instead of trying
 * all five filters byte by byte, and writes the same bytes. The first row
 * goes through libpng's own choice, so the stream starts with every filter
 * enabled (libpng sizes its buffers and picks zlib's strategy from that). */
static void writeRows(PngWriteJob *job, png_structp png, ImvaraBitmap *B, int t)
{
    static const int kFilterFlags[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                        PNG_FILTER_PAETH};
    int32_t w = ImvaraBitmap_getWidth(B), h = ImvaraBitmap_getHeight(B);
    int32_t pitch = ImvaraBitmap_getPitch(B);
    int m = ImvaraBitmap_getColormode(B);
    const uint8_t *pixels = (const uint8_t *)ImvaraBitmap_getBuffer(B);
    int bpp = rowBytesPerPixel(t);
    size_t rowBytes = (size_t)w * (size_t)bpp;
    bool pick = imvara::fastPathsEnabled() && w >= 2 && h >= 2;
    imvara::VectorLevel level = imvara::vectorLevel();
    uint8_t background[3] = {0, 0, 0};
    if (m != t) {
        /* Two work rows: the row being written and the one above it. */
        job->work = (uint8_t *)malloc((size_t)w * 4 * 2);
        if (!job->work) {
            png_error(png, "out of memory");
        }
        uint32_t bg = ImvaraBitmap_getBackground(B);
        background[0] = (uint8_t)bg;
        background[1] = (uint8_t)(bg >> 8);
        background[2] = (uint8_t)(bg >> 16);
    }
    const uint8_t *prev = nullptr;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = pixels + (size_t)y * (size_t)pitch;
        if (m != t) {
            uint8_t *work = job->work + (size_t)(y & 1) * (size_t)w * 4;
            if (Imvara_convertColor(work, t, row, m, w, background) < 0) {
                png_error(png, "unsupported colour mode");
            }
            row = work;
        }
        if (pick && prev) {
            png_set_filter(png, PNG_FILTER_TYPE_BASE,
                           kFilterFlags[imvara::pngChooseFilter(row, prev, rowBytes, bpp, level)]);
        }
        png_write_row(png, (png_const_bytep)row);
        prev = row;
    }
}

/* libpng's part of an encode over the locked bitmap; may unwind (then -1). */
static int32_t writePixels(PngWriteJob *job, ImvaraBitmap *B, int progressive)
{
    JOV_ASSERT(ImvaraBitmap_isLocked(B));
    if (setjmp(png_jmpbuf(job->png))) {
        return -1;
    }
    png_structp png = job->png;
    png_infop info = job->info;
    int32_t w = ImvaraBitmap_getWidth(B), h = ImvaraBitmap_getHeight(B);
    int32_t pitch = ImvaraBitmap_getPitch(B);
    int m = ImvaraBitmap_getColormode(B);
    uint8_t *pixels = (uint8_t *)ImvaraBitmap_getBuffer(B);
    int type = 0, t = 0;
    targetOf(m, &type, &t);
    if (w <= 0 || h <= 0 || !pixels) {
        png_error(png, "empty bitmap");
    }
    bool interlaced = m == t && progressive > 0;
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (interlaced) {
        int passes = png_set_interlace_handling(png);
        job->rows = (png_bytep *)malloc((size_t)h * sizeof(png_bytep));
        if (!job->rows) {
            png_error(png, "out of memory");
        }
        for (int32_t y = 0; y < h; y++) {
            job->rows[y] = pixels + (size_t)y * (size_t)pitch;
        }
        for (int pass = 0; pass < passes; pass++) {
            png_write_rows(png, job->rows, (png_uint_32)h);
        }
    } else {
        writeRows(job, png, B, t);
    }
    png_write_end(png, nullptr);
    return 0;
}

int32_t ImvaraPng_encode(ImvaraBitmap *B, Jstream *stream, ImvaraFormatOptions *O)
{
    if (!B || !Jstream_isWritable(stream)) {
        return -1;
    }
    PngWriteJob job;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ImvaraPng_onError, ImvaraPng_onWarning);
    if (!job.png) {
        return -1;
    }
    job.info = png_create_info_struct(job.png);
    if (!job.info) {
        return -1;
    }
    png_set_write_fn(job.png, stream, ImvaraPng_writeData, flushNothing);
    int progressive = O ? ImvaraFormatOptions_getProgressive(O) : -1;
    int lk = ImvaraBitmap_lock(B);
    if (lk != 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to lock bitmap");
        return lk;
    }
    int32_t r = writePixels(&job, B, progressive);
    ImvaraBitmap_unlock(B);
    return r;
}

ImvaraFormat *ImvaraPng_registerFormat(ImvaraFormatRegistry *registry)
{
    return imvara::registerCodec(registry, "png", ImvaraPng_probe, ImvaraPng_decode, ImvaraPng_encode);
}

ImvaraFormat *ImvaraSpng_registerFormat(ImvaraFormatRegistry *registry)
{
    ImvaraFormat *f = ImvaraFormatRegistry_register(registry, "spng");
    if (f) {
        ImvaraFormat_setProbe(f, ImvaraSpng_probe);
    }
    return f;
}

} // extern "C"
