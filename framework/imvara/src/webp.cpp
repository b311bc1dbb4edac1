/*
 * webp.cpp -- the "webp" codec over libwebp. The decoder feeds the file in
 * 8 KiB pieces to libwebp's incremental decoder, which crops, scales and
 * writes straight into the locked bitmap (no Transformer, no intermediate
 * image); the encoder takes RGB and RGBA bitmaps with the photo preset,
 * on two threads where two processors are usable.
 */
#include "codec_support.h"

#include <jovsal/sys.h>

#include <string.h>

#include <webp/decode.h>
#include <webp/encode.h>

namespace {

constexpr const char *kTag = "imvara::webp";
constexpr size_t kFirstChunk = 48;
constexpr size_t kPiece = 8192;

/* The decoder context: source, destination and the sizes of the decode. */
struct WebpContext {
    Jstream *stream;
    ImvaraBitmap *bitmap;
    int32_t sourceWidth, sourceHeight;
    int32_t destinationWidth, destinationHeight;
    int32_t bytesPerPixel, pitch, colormode;
    uint8_t *first;
};

/* The libwebp output colour space of a colour mode; false for the others. */
bool outputSpace(int mode, WEBP_CSP_MODE *space)
{
    switch (mode) {
    case 1:
        *space = MODE_RGBA;
        return true;
    case 3:
        *space = MODE_ARGB;
        return true;
    case 9:
        *space = MODE_rgbA;
        return true;
    case 10:
        *space = MODE_Argb;
        return true;
    case 11:
        *space = MODE_RGB;
        return true;
    default:
        return false;
    }
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The incremental decoder and its output, released on every path. */
struct IncrementalJob {
    WebPDecoderConfig config;
    WebPIDecoder *decoder = nullptr;
    ImvaraBitmap *locked = nullptr;

    ~IncrementalJob()
    {
        if (decoder) {
            WebPIDelete(decoder);
        }
        WebPFreeDecBuffer(&config.output);
        if (locked) {
            ImvaraBitmap_unlock(locked);
        }
    }
};

} // namespace

extern "C" {

uint32_t ImvaraWebp_checkRiffHeader(const uint8_t *b)
{
    if (!b || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WEBPVP8", 7) != 0) {
        return 0;
    }
    if (b[15] != ' ' && b[15] != 'L' && b[15] != 'X') {
        return 0;
    }
    uint32_t s = le32(b + 4);
    if (s < 8 || s > 2147483639u) {
        return 0;
    }
    return s + 8;
}

int32_t ImvaraWebp_probe(Jstream *stream)
{
    uint8_t head[16];
    if (!imvara::peekHeader(stream, head, sizeof head)) {
        return 0;
    }
    return ImvaraWebp_checkRiffHeader(head) != 0;
}

int ImvaraWebp_writeData(const uint8_t *data, size_t size, const WebPPicture *picture)
{
    Jstream *stream = (Jstream *)picture->custom_ptr;
    if (!stream || size == 0) {
        return 1;
    }
    return Jstream_write(stream, data, size) == (int64_t)size;
}

static int32_t decodeInto(WebpContext *ctx, ImvaraBitmap *B, ImvaraDecoderState *state)
{
    uint8_t first[kFirstChunk];
    int64_t got = imvara::readFully(ctx->stream, first, sizeof first);
    if (got < 16) {
        return -1;
    }
    uint64_t total = ImvaraWebp_checkRiffHeader(first);
    if (total == 0) {
        return -1;
    }
    int w = 0, h = 0;
    if (!WebPGetInfo(first, (size_t)got, &w, &h)) {
        JovLog_print(JOVLOG_DEBUG, kTag, "invalid VP8 header");
        return -1;
    }
    if (w <= 0 || h <= 0) {
        return -1;
    }
    ctx->sourceWidth = w;
    ctx->sourceHeight = h;
    ImvaraRectI S, D;
    int32_t result = -1;
    if (!imvara::decodeWanted(state, B, w, h, &S, &D, &result)) {
        return result;
    }
    ctx->destinationWidth = D.width;
    ctx->destinationHeight = D.height;
    IncrementalJob job;
    if (!WebPInitDecoderConfig(&job.config)) {
        return -1;
    }
    if (ImvaraBitmap_lock(B) != 0) {
        JovLog_print(JOVLOG_ERROR, kTag, "failed to lock bitmap");
        return -1;
    }
    job.locked = B;
    uint8_t *buffer = (uint8_t *)ImvaraBitmap_getBuffer(B);
    ctx->pitch = ImvaraBitmap_getPitch(B);
    ctx->colormode = ImvaraBitmap_getColormode(B);
    ctx->bytesPerPixel = ImvaraBitmap_getBytesPerPixel(B);
    if (!buffer) {
        JovLog_print(JOVLOG_DEBUG, kTag, "failed to get reference to pixel buffer");
        return -1;
    }
    WEBP_CSP_MODE space;
    if (!outputSpace(ctx->colormode, &space)) {
        JovLog_print(JOVLOG_DEBUG, kTag, "currently only support RGB, RGBA webp decoding");
        return -1;
    }
    /* libwebp writes D.height rows at the pitch: D must lie in the bitmap. */
    if (D.width <= 0 || D.height <= 0 || !imvara::insideBitmap(B, D)) {
        return -1;
    }
    WebPDecoderConfig &c = job.config;
    c.output.colorspace = space;
    c.output.is_external_memory = 1;
    c.output.u.RGBA.rgba =
        buffer + (size_t)D.top * (size_t)ctx->pitch + (size_t)D.left * (size_t)ctx->bytesPerPixel;
    c.output.u.RGBA.stride = ctx->pitch;
    c.output.u.RGBA.size =
        (size_t)D.height * (size_t)ctx->pitch - (size_t)D.left * (size_t)ctx->bytesPerPixel;
    ImvaraFormatOptions *O = ImvaraDecoderState_getOptions(state);
    int32_t q = ImvaraFormatOptions_getQuality(O);
    if (q < 0) {
        q = 85;
    }
    if (q <= 89) {
        c.options.no_fancy_upsampling = 1;
    }
    if (q <= 59) {
        c.options.bypass_filtering = 1;
    }
    c.options.use_threads = 1;
    if (S.left != 0 || S.top != 0 || S.width != w || S.height != h) {
        c.options.use_cropping = 1;
        c.options.crop_left = S.left;
        c.options.crop_top = S.top;
        c.options.crop_width = S.width;
        c.options.crop_height = S.height;
    }
    /* Scaled whenever the destination differs from what the crop delivers
     * (a crop that is scaled back to the full image size included). */
    int32_t cw = c.options.use_cropping ? S.width : w, ch = c.options.use_cropping ? S.height : h;
    if (D.width != cw || D.height != ch) {
        c.options.use_scaling = 1;
        c.options.scaled_width = D.width;
        c.options.scaled_height = D.height;
    }
    job.decoder = WebPIDecode(nullptr, 0, &c);
    if (!job.decoder) {
        return -1;
    }
    VP8StatusCode status = WebPIAppend(job.decoder, first, (size_t)got);
    uint64_t read = (uint64_t)got;
    uint8_t piece[kPiece];
    while (status == VP8_STATUS_SUSPENDED && read < total) {
        size_t want = total - read < kPiece ? (size_t)(total - read) : kPiece;
        int64_t n = imvara::readFully(ctx->stream, piece, want);
        if (n <= 0) {
            return -1;
        }
        read += (uint64_t)n;
        status = WebPIAppend(job.decoder, piece, (size_t)n);
    }
    return status == VP8_STATUS_OK ? h : -1;
}

int32_t ImvaraWebp_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state)
{
    if (!state || !Jstream_isReadable(stream)) {
        return -1;
    }
    WebpContext ctx{};
    ctx.stream = stream;
    ctx.bitmap = bitmap;
    return decodeInto(&ctx, bitmap, state);
}

int32_t ImvaraWebp_encode(ImvaraBitmap *B, Jstream *stream, ImvaraFormatOptions *O)
{
    if (!B) {
        return -1;
    }
    int m = ImvaraBitmap_getColormode(B);
    if (m != 1 && m != 5 && m != 11) {
        JovLog_print(JOVLOG_DEBUG, kTag, "currently only support RGB, RGBX, RGBA webp encoding");
        return -1;
    }
    int32_t q = O ? ImvaraFormatOptions_getQuality(O) : -1;
    if (q < 0) {
        q = 85;
    }
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_PHOTO, (float)q)) {
        return -1;
    }
    int32_t e = O ? ImvaraFormatOptions_getEffort(O) : -1;
    if (e >= 0) {
        config.method = e <= 104 ? e / 15 : 6;
    }
    /* A second thread for the analysis pass and the alpha plane when the
     * process may run on more than one processor: libwebp merges their
     * results in a fixed order, so the file is the same bytes as a
     * single-threaded encode. */
    config.thread_level = JovSys_getUsableThreads() > 1 ? 1 : 0;
    if (!WebPValidateConfig(&config)) {
        return -1;
    }
    if (ImvaraBitmap_lock(B) != 0) {
        JovLog_print(JOVLOG_ERROR, kTag, "failed to lock bitmap");
        return -1;
    }
    int32_t w = ImvaraBitmap_getWidth(B), h = ImvaraBitmap_getHeight(B);
    int32_t pitch = ImvaraBitmap_getPitch(B);
    const uint8_t *pixels = (const uint8_t *)ImvaraBitmap_getBuffer(B);
    int ok = 0;
    WebPPicture picture;
    if (pixels && w > 0 && h > 0 && WebPPictureInit(&picture)) {
        picture.use_argb = 1;
        picture.width = w;
        picture.height = h;
        picture.writer = ImvaraWebp_writeData;
        picture.custom_ptr = stream;
        int imported = m == 1   ? WebPPictureImportRGBA(&picture, pixels, pitch)
                       : m == 5 ? WebPPictureImportRGBX(&picture, pixels, pitch)
                                : WebPPictureImportRGB(&picture, pixels, pitch);
        if (imported) {
            ok = WebPEncode(&config, &picture);
        }
        WebPPictureFree(&picture);
    }
    ImvaraBitmap_unlock(B);
    return ok ? 0 : -1;
}

ImvaraFormat *ImvaraWebp_registerFormat(ImvaraFormatRegistry *registry)
{
    return imvara::registerCodec(registry, "webp", ImvaraWebp_probe, ImvaraWebp_decode, ImvaraWebp_encode);
}

} // extern "C"
