/*
 * format_svg.cpp -- the "svg" and "bpg" entries of the built-in formats. SVG
 * documents are loaded by the SVG engine (jovsvg) into vector media and
 * rendered at the size and angle the options ask, straight from the vectors;
 * BPG files are recognised and sized from their header only (no pixel decoder).
 */
#include "imvara_internal.h"

#include <jovsal/buffer.h>
#include <jovsal/mem.h>
#include <jovsvg/svg.h>

#include <string.h>

/* ---- SVG ---- */

extern "C" {

int ImvaraSvg_pushBand(JovSVG *, void *data, int32_t, int32_t, int32_t rows, int32_t stride, uint8_t *pixels)
{
    auto *t = (Transformer *)data;
    if (!t) {
        return 0;
    }
    for (int32_t y = 0; y < rows; y++) {
        Transformer_pushRow(t, pixels + (size_t)y * (size_t)stride);
    }
    return 0;
}

int ImvaraSvg_releaseDocument(ImvaraMedia *media)
{
    if (!media) {
        return -1;
    }
    auto *d = (JovSVG *)ImvaraMedia_getDocument(media);
    if (d) {
        JovSVG_release(d);
        ImvaraMedia_setDocument(media, nullptr);
    }
    return 0;
}

/* Renders the media's document into the bitmap through the options' geometry:
 * the rasteriser scales and turns it, the transformer only places the rows. */
int ImvaraSvg_render(ImvaraMedia *media, ImvaraBitmap *B, ImvaraDecoderState *T)
{
    auto *d = (JovSVG *)ImvaraMedia_getDocument(media);
    if (!d) {
        return -1;
    }
    float w = JovSVG_getWidth(d), h = JovSVG_getHeight(d);
    ImvaraFormatOptions *O = nullptr;
    if (T) {
        ImvaraDecoderState_setSourceSize(T, w, h);
        if (ImvaraDecoderState_prepare(T) != 0) {
            return -1;
        }
        O = ImvaraDecoderState_getOptions(T);
    }
    ImvaraRect S;
    ImvaraRectI D;
    if (ImvaraFormatOptions_fitGeometry(B, O, w, h, &S, &D) < 0) {
        return -1;
    }
    if (B) {
        if (!O || ImvaraFormatOptions_getResizeTarget(O)) {
            D.left = D.top = 0;
            if (ImvaraBitmap_resize(B, D.width, D.height) < 0) {
                return -1;
            }
        }
        if (ImvaraBitmap_isReadOnly(B)) {
            return 0;
        }
    }
    if (D.width <= 0 || D.height <= 0) {
        return 0;
    }
    Transformer *t = Transformer_create();
    if (!t) {
        return -1;
    }
    Transformer_setColormodes(t, 1, 1);
    Transformer_setSizes(t, D.width, D.height, D.width, D.height);
    Transformer_setCrop(t, 0, 0, D.width, D.height);
    Transformer_setOutput(t, B, D.left, D.top);
    if (O) {
        if (ImvaraFormatOptions_getShader(O)) {
            Transformer_setShader(t, ImvaraFormatOptions_getShader(O));
        }
        if (ImvaraFormatOptions_getSharpen(O) != 0) {
            Transformer_setSharpen(t, ImvaraFormatOptions_getSharpen(O));
        }
        if (ImvaraFormatOptions_getSmoothing(O) >= 0) {
            Transformer_setSmoothing(t, ImvaraFormatOptions_getSmoothing(O));
        }
    }
    float angle = O ? ImvaraFormatOptions_getAngle(O) : 0.0f;
    int result =
        JovSVG_rasterize(d, ImvaraSvg_pushBand, t, S.x, S.y, S.width, S.height, angle, D.width, D.height);
    Transformer_release(t);
    return result == 0 ? 0 : -1;
}

int32_t ImvaraSvg_probe(Jstream *stream)
{
    if (!Jstream_isReadable(stream)) {
        return 0;
    }
    uint8_t head[512];
    int64_t n = Jstream_read(stream, head, sizeof head);
    if (n <= 0) {
        return 0;
    }
    Jstream_push(stream, head, (size_t)n);
    int64_t i = 0;
    while (i < n && (head[i] == 9 || head[i] == 10 || head[i] == 13 || head[i] == 32)) {
        i++;
    }
    if (i == n) {
        return 0;
    }
    if (n - i >= 5 && memcmp(head + i, "<?xml", 5) == 0) {
        return 1;
    }
    return n - i >= 4 && memcmp(head + i, "<svg", 4) == 0;
}

ImvaraMedia *ImvaraSvg_createMedia(Jstream *stream)
{
    ImvaraMedia *media = ImvaraMedia_create();
    JovSVG *d = JovSVG_create();
    if (media && d && JovSVG_load(d, stream) == 0) {
        ImvaraMedia_setDocument(media, d);
        ImvaraMedia_setRelease(media, ImvaraSvg_releaseDocument);
        ImvaraMedia_setRender(media, ImvaraSvg_render);
        return media;
    }
    /* The loader's reason (the root element of XML that is not SVG, the
     * place of a syntax error) goes to the decode's caller. */
    if (d && *JovSVG_getError(d)) {
        Imvara_setDecodeError(JovSVG_getError(d));
    }
    if (d) {
        JovSVG_release(d);
    }
    if (media) {
        ImvaraMedia_release(media);
    }
    return nullptr;
}

int32_t ImvaraSvg_decode(Jstream *stream, ImvaraBitmap *B, ImvaraDecoderState *T)
{
    ImvaraMedia *media = ImvaraSvg_createMedia(stream);
    if (!media) {
        return -1;
    }
    int result = ImvaraMedia_render(media, B, T);
    ImvaraMedia_release(media);
    return result == 0 ? 1 : -1;
}

/* ---- BPG ---- */

} // extern "C"

/* The header reader's context: one per probe or decode. */
struct ImvaraBpgHeader {
    Jstream *stream;
    Jbuffer *bytes; /* every byte read, to be pushed back */
    int64_t count;
    int32_t bitDepth;
    uint32_t width, height, pictureLength, extensionLength;
    uint64_t fileLength;
};

namespace {

bool bpgByte(ImvaraBpgHeader *h, uint8_t *out)
{
    int c = Jstream_getc(h->stream);
    if (c < 0) {
        return false;
    }
    *out = (uint8_t)c;
    Jbuffer_append(h->bytes, out, 1);
    h->count++;
    return true;
}

} // namespace

extern "C" {

/* A ue7 number; *used gets the bytes it took, or -1 when it is invalid. */
uint32_t ImvaraBpg_readNumber(ImvaraBpgHeader *h, int *used)
{
    uint32_t value = 0;
    for (int i = 0; i < 5; i++) {
        uint8_t b;
        if (!bpgByte(h, &b) || b == 0x80) {
            *used = -1;
            return 0;
        }
        value = (value << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *used = i + 1;
            return value;
        }
    }
    *used = -1;
    return 0;
}

/* The header bytes read, or 0 when the header is not valid. */
int64_t ImvaraBpg_readHeader(ImvaraBpgHeader *h)
{
    uint8_t head[6];
    for (uint8_t &b : head) {
        if (!bpgByte(h, &b)) {
            return 0;
        }
    }
    if (memcmp(head, "BPG\xfb", 4) != 0) {
        return 0;
    }
    int used;
    uint32_t width = ImvaraBpg_readNumber(h, &used);
    if (used < 0) {
        return 0;
    }
    uint32_t height = ImvaraBpg_readNumber(h, &used);
    if (used < 0) {
        return 0;
    }
    uint32_t picture = ImvaraBpg_readNumber(h, &used);
    if (used < 0) {
        return 0;
    }
    uint32_t extension = 0;
    if (head[5] & 8) {
        extension = ImvaraBpg_readNumber(h, &used);
        if (used < 0) {
            return 0;
        }
    }
    h->bitDepth = (head[4] & 15) + 8;
    h->width = width;
    h->height = height;
    h->pictureLength = picture;
    h->extensionLength = extension;
    h->fileLength = picture ? (uint64_t)picture + (uint64_t)h->count + extension : 0;
    return h->count;
}

void ImvaraBpg_pushBack(ImvaraBpgHeader *h)
{
    size_t length = 0;
    char *bytes = Jbuffer_detach(h->bytes, &length);
    Jbuffer_release(h->bytes);
    h->bytes = nullptr;
    if (bytes && length) {
        Jstream_push(h->stream, bytes, length);
    }
    JovMem_free(bytes);
    h->count = h->count > (int64_t)length ? h->count - (int64_t)length : 0;
}

/* Reads the header and leaves the stream as it was; 0 when not valid. */
static int64_t bpgHeaderOf(Jstream *stream, ImvaraBpgHeader *h)
{
    memset(h, 0, sizeof *h);
    h->stream = stream;
    h->bytes = Jbuffer_create();
    if (!h->bytes) {
        return 0;
    }
    int64_t n = ImvaraBpg_readHeader(h);
    ImvaraBpg_pushBack(h);
    return n;
}

int32_t ImvaraBpg_probe(Jstream *stream)
{
    if (!Jstream_isReadable(stream)) {
        return 0;
    }
    ImvaraBpgHeader h;
    return bpgHeaderOf(stream, &h) > 0;
}

int32_t ImvaraBpg_decode(Jstream *stream, ImvaraBitmap *B, ImvaraDecoderState *T)
{
    ImvaraFormatOptions *o = ImvaraDecoderState_getOptions(T);
    if (!o || !Jstream_isReadable(stream)) {
        return -1;
    }
    ImvaraBpgHeader h;
    if (bpgHeaderOf(stream, &h) <= 0) {
        return -1;
    }
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffff || h.height > 0x7fffffff) {
        return -1;
    }
    ImvaraDecoderState_setSourceSize(T, (float)h.width, (float)h.height);
    if (ImvaraDecoderState_prepare(T) != 0) {
        return -1;
    }
    ImvaraRectI Sr, Dr;
    if (ImvaraBitmap_computeDecodeGeometry(B, o, (int32_t)h.width, (int32_t)h.height, &Sr, &Dr) < 0) {
        return -1;
    }
    if (ImvaraFormatOptions_getResizeTarget(o)) {
        if (!B || ImvaraBitmap_resize(B, Dr.width, Dr.height) < 0) {
            return -1;
        }
    }
    if (B && ImvaraBitmap_isReadOnly(B)) {
        return ImvaraBitmap_getHeight(B);
    }
    return -1; /* no pixel decoder */
}

/* Fills in the "svg" entry registered by the built-in list. */
ImvaraFormat *ImvaraSvg_registerFormat(ImvaraFormatRegistry *registry)
{
    ImvaraFormat *svg = ImvaraFormatRegistry_register(registry, "svg");
    if (!svg) {
        return nullptr;
    }
    ImvaraFormat_setProbe(svg, ImvaraSvg_probe);
    ImvaraFormat_setDecode(svg, ImvaraSvg_decode);
    ImvaraFormat_setCreateMedia(svg, ImvaraSvg_createMedia);
    ImvaraFormat_setFlag(svg, 1);
    ImvaraFormat_setFlag(svg, 2);
    return svg;
}

/* Fills in the "bpg" entry registered by the built-in list. */
ImvaraFormat *ImvaraBpg_registerFormat(ImvaraFormatRegistry *registry)
{
    ImvaraFormat *bpg = ImvaraFormatRegistry_register(registry, "bpg");
    if (!bpg) {
        return nullptr;
    }
    ImvaraFormat_setProbe(bpg, ImvaraBpg_probe);
    ImvaraFormat_setDecode(bpg, ImvaraBpg_decode);
    return bpg;
}

} // extern "C"
