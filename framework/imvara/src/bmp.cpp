/*
 * bmp.cpp -- the engine's own BMP reader and writer (the "bmp" entry). The
 * reader takes 1/4/8/16/24/32-bit files, 16-bit bit fields and RLE4/RLE8,
 * with 40-byte and larger headers and the 12-byte core form; every kind of
 * file goes through the Transformer one row at a time (run-length records
 * included), so a decode holds no more than a row beside its bitmap. The
 * writer makes 8-bit grey (ramp palette) or 24-bit files.
 */
#include "codec_support.h"

#include <imvara/guard.hpp>
#include <jovsal/mem.h>

#include <new>
#include <string.h>

namespace {

constexpr const char *kTag = "imvara::bmp";

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool fileHeaderOk(const uint8_t *h)
{
    return h[0] == 'B' && h[1] == 'M' && h[6] == 0 && h[7] == 0 && h[8] == 0 && h[9] == 0 && h[12] == 0 &&
           h[13] == 0;
}

/* A byte buffer owned by the scope (null when out of memory), zero-filled
 * only when asked: row buffers are always written before they are read. */
using Bytes = imvara::MemBlock<uint8_t>;
uint8_t *newBytes(size_t n, bool zero = false)
{
    return (uint8_t *)(zero ? JovMem_calloc(n ? n : 1, 1) : JovMem_malloc(n ? n : 1));
}

/* One mask of a 16-bit bit-field pixel: its lowest set bit and width. */
struct Channel {
    uint32_t mask;
    int shift, bits;

    explicit Channel(uint32_t m) : mask(m), shift(0), bits(0)
    {
        if (!m) {
            return;
        }
        while (!((m >> shift) & 1)) {
            shift++;
        }
        for (uint32_t v = m >> shift; v; v >>= 1) {
            bits += v & 1;
        }
    }
    /* The channel as 8 bits: narrower masks shift up, wider ones down. */
    uint8_t of(uint32_t p) const
    {
        if (!mask) {
            return 0;
        }
        uint32_t v = (p & mask) >> shift;
        return (uint8_t)(bits <= 8 ? v << (8 - bits) : v >> (bits - 8));
    }
};

struct Header {
    int32_t headerSize, width, height, bits;
    uint32_t compression, colorsUsed, dataOffset;
    uint32_t masks[3];
};

/* The palette entry of index v as R, G, B; black beyond the palette. */
inline void paletteColor(const uint8_t *palette, int32_t count, uint32_t v, uint8_t *out)
{
    if ((int32_t)v < count) {
        out[0] = palette[3 * v + 2];
        out[1] = palette[3 * v + 1];
        out[2] = palette[3 * v];
    } else {
        out[0] = out[1] = out[2] = 0;
    }
}

/* Run-length rows on their way to the transformer. The records only ever
 * move up the picture (end of line, delta), so one RGBA row is held: it is
 * pushed when the cursor leaves it, rows the records skip go as transparent
 * rows, and the stored bottom row goes first, as in an uncompressed file. */
struct RleRows {
    Transformer *t;
    uint8_t *row;
    int32_t width, height;
    int64_t y; /* the row being written, counted from the top */
    int32_t pushed = 0; /* rows handed over so far */

    /* Writes an RGB colour at x of the current row, inside the picture only. */
    void put(int64_t x, const uint8_t *bgr)
    {
        if (x < 0 || x >= width || y < 0 || y >= height) {
            return;
        }
        uint8_t *p = row + (size_t)x * 4;
        p[0] = bgr[2];
        p[1] = bgr[1];
        p[2] = bgr[0];
        p[3] = 255;
    }

    /* Moves the cursor up to row target, pushing the current row and the
     * skipped ones (rows above the top are dropped); false with the log
     * line when the transformer refuses a row. */
    bool moveTo(int64_t target)
    {
        const int64_t stop = target < -1 ? -1 : target;
        for (; y > stop; y--) {
            if (y >= height) {
                continue;
            }
            if (Transformer_pushRow(t, row) < 0) {
                JovLog_print(JOVLOG_ERROR, kTag, "failed to push scanline %d", pushed);
                return false;
            }
            pushed++;
            memset(row, 0, (size_t)width * 4);
        }
        y = target;
        return true;
    }
};

/* Run-length data (4 or 8 bits) through the rows into the transformer;
 * 0 at the end-of-bitmap record (every row pushed), else -1 with the
 * record's log line. */
int32_t decodeRle(Jstream *S, const Header &H, const uint8_t *palette, int32_t count, RleRows &rows)
{
    const bool four = H.bits == 4;
    int64_t x = 0;
    uint8_t rec[2], raw[256], bgr[3];
    for (;;) {
        if (imvara::readFully(S, rec, 2) != 2) {
            JovLog_print(JOVLOG_ERROR, kTag, "Unexpected EOF looking for RLE chunk");
            return -1;
        }
        uint32_t n = rec[0], v = rec[1];
        if (n > 0) {
            uint32_t hi = four ? v >> 4 : v, lo = four ? v & 15 : v;
            if (!four && (int32_t)v >= count) {
                JovLog_print(JOVLOG_ERROR, kTag, "Color index overflow (in 8bpp)");
                return -1;
            }
            if (four && ((int32_t)hi >= count || (n > 1 && (int32_t)lo >= count))) {
                JovLog_print(JOVLOG_ERROR, kTag, "Color index overflow (in 4bpp)");
                return -1;
            }
            for (uint32_t i = 0; i < n; i++) {
                const uint8_t *p = palette + 3 * ((i & 1) ? lo : hi);
                bgr[0] = p[0];
                bgr[1] = p[1];
                bgr[2] = p[2];
                rows.put(x + i, bgr);
            }
            x += n;
            continue;
        }
        if (v == 0) {
            if (!rows.moveTo(rows.y - 1)) {
                return -1;
            }
            x = 0;
        } else if (v == 1) {
            return rows.moveTo(-1) ? 0 : -1;
        } else if (v == 2) {
            uint8_t delta[2];
            if (imvara::readFully(S, delta, 2) != 2) {
                JovLog_print(JOVLOG_ERROR, kTag, "Unexpected EOF in delta record");
                return -1;
            }
            x += delta[0];
            if (!rows.moveTo(rows.y - delta[1])) {
                return -1;
            }
        } else {
            size_t bytes = four ? (v + 1) / 2 : v;
            if (bytes & 1) {
                bytes++;
            }
            if (imvara::readFully(S, raw, bytes) != (int64_t)bytes) {
                JovLog_print(JOVLOG_ERROR, kTag, "Unexpected EOF in raw record");
                return -1;
            }
            for (uint32_t i = 0; i < v; i++) {
                uint32_t index = four ? ((i & 1) ? raw[i / 2] & 15 : raw[i / 2] >> 4) : raw[i];
                if ((int32_t)index >= count) {
                    JovLog_print(JOVLOG_ERROR, kTag, "Color index overflow (in raw mode)");
                    return -1;
                }
                rows.put(x + i, palette + 3 * index);
            }
            x += v;
        }
    }
}

/* One stored row of b bits into RGB (source mode 11) or RGBA (32 bits). */
void convertRow(const Header &H, const uint8_t *in, uint8_t *out, const uint8_t *palette, int32_t count,
                const Channel *channels)
{
    const int32_t w = H.width;
    switch (H.bits) {
    case 1:
        for (int32_t x = 0; x < w; x++) {
            paletteColor(palette, count, (in[x / 8] >> (7 - x % 8)) & 1, out + 3 * x);
        }
        break;
    case 4:
        for (int32_t x = 0; x < w; x++) {
            paletteColor(palette, count, (x & 1) ? in[x / 2] & 15 : in[x / 2] >> 4, out + 3 * x);
        }
        break;
    case 8:
        for (int32_t x = 0; x < w; x++) {
            paletteColor(palette, count, in[x], out + 3 * x);
        }
        break;
    case 16:
        for (int32_t x = 0; x < w; x++) {
            uint32_t p = le16(in + 2 * x);
            uint8_t *o = out + 3 * x;
            if (H.compression == 3) {
                o[0] = channels[0].of(p);
                o[1] = channels[1].of(p);
                o[2] = channels[2].of(p);
            } else {
                o[0] = (uint8_t)(((p & 0x7C00) >> 10) << 3);
                o[1] = (uint8_t)(((p & 0x03E0) >> 5) << 3);
                o[2] = (uint8_t)((p & 0x001F) << 3);
            }
        }
        break;
    case 24:
        for (int32_t x = 0; x < w; x++) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
        break;
    case 32:
        for (int32_t x = 0; x < w; x++) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
        break;
    }
}

/* Reads and checks both headers; false for anything refused. */
bool readHeaders(Jstream *S, Header &H, uint64_t &position)
{
    uint8_t f[14], info[124];
    if (imvara::readFully(S, f, 14) != 14 || !fileHeaderOk(f)) {
        return false;
    }
    H.dataOffset = le32(f + 10);
    if (imvara::readFully(S, info, 4) != 4) {
        return false;
    }
    uint32_t e = le32(info);
    /* The 12-byte core form, or a header of at least the 40 bytes read below. */
    if (e != 12 && (e < 40 || e > 124)) {
        return false;
    }
    if (imvara::readFully(S, info + 4, e - 4) != (int64_t)(e - 4)) {
        return false;
    }
    H.headerSize = (int32_t)e;
    memset(H.masks, 0, sizeof H.masks);
    if (e == 12) {
        H.width = (int16_t)le16(info + 4);
        H.height = (int16_t)le16(info + 6);
        H.bits = le16(info + 10);
        H.compression = 0;
        H.colorsUsed = 0;
    } else {
        H.width = (int32_t)le32(info + 4);
        H.height = (int32_t)le32(info + 8);
        H.bits = le16(info + 14);
        H.compression = le32(info + 16);
        H.colorsUsed = le32(info + 32) & 0xFFFF;
        if (e >= 52) {
            for (int i = 0; i < 3; i++) {
                H.masks[i] = le32(info + 40 + 4 * i);
            }
        }
    }
    position = 14 + e;
    if (H.width <= 0 || H.height == 0 || H.height == INT32_MIN) {
        return false;
    }
    if (H.compression == 3 && e < 52) {
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int32_t ImvaraBmp_probe(Jstream *stream)
{
    uint8_t head[14];
    if (!imvara::peekHeader(stream, head, sizeof head)) {
        return 0;
    }
    return fileHeaderOk(head);
}

int32_t ImvaraBmp_decode(Jstream *S, ImvaraBitmap *B, ImvaraDecoderState *state)
{
    if (!ImvaraDecoderState_getOptions(state) || !Jstream_isReadable(S)) {
        return -1;
    }
    Header H;
    uint64_t position = 0;
    if (!readHeaders(S, H, position)) {
        return -1;
    }
    const int32_t absHeight = H.height < 0 ? -H.height : H.height;
    /* The source is held to the same pixel limit as a bitmap. */
    if (imvara::tooManyPixels(H.width, absHeight)) {
        return -1;
    }
    int32_t count = 0;
    Bytes palette(newBytes(H.bits <= 15 ? 3 * 65536 : 3, true));
    if (!palette.get()) {
        return -1;
    }
    if (H.bits <= 15) {
        count = H.colorsUsed ? (int32_t)H.colorsUsed : 1 << H.bits;
        int entry = H.headerSize == 12 ? 3 : 4;
        uint8_t quad[4];
        for (int32_t i = 0; i < count; i++) {
            if (imvara::readFully(S, quad, (size_t)entry) != entry) {
                return -1;
            }
            memcpy(palette.get() + 3 * i, quad, 3);
        }
        position += (uint64_t)count * (uint64_t)entry;
    }
    if (H.dataOffset < position) {
        return -1;
    }
    if (H.dataOffset > position &&
        imvara::readFully(S, nullptr, H.dataOffset - position) != (int64_t)(H.dataOffset - position)) {
        return -1;
    }
    ImvaraRectI Sr, D;
    int32_t result = -1;
    if (!imvara::decodeWanted(state, B, H.width, absHeight, &Sr, &D, &result)) {
        return result;
    }
    ImvaraFormatOptions *O = ImvaraDecoderState_getOptions(state);
    imvara::TransformerRef tr(Transformer_create());
    Transformer *t = tr.get();
    if (!t) {
        return -1;
    }
    const bool rle = H.compression != 0 && H.compression != 3;
    const bool rgba = H.bits == 32 || rle;
    Transformer_setSizes(t, H.width, absHeight, D.width, D.height);
    Transformer_setCrop(t, Sr.left, Sr.top, Sr.width, Sr.height);
    Transformer_setColormodes(t, rgba ? 1 : 11, 1);
    Transformer_setOutput(t, B, D.left, D.top);
    /* Stored rows run bottom to top unless the height is negative. */
    Transformer_setBottomUp(t, H.height > 0);
    Transformer_setShader(t, ImvaraFormatOptions_getShader(O));
    Transformer_setSharpen(t, ImvaraFormatOptions_getSharpen(O));
    /* -1 (not set) leaves the transformer's default: no linear light. */
    if (ImvaraFormatOptions_getSmoothing(O) >= 0) {
        Transformer_setSmoothing(t, ImvaraFormatOptions_getSmoothing(O));
    }

    if (rle) {
        if (H.bits != 4 && H.bits != 8) {
            JovLog_print(JOVLOG_ERROR, kTag, "Unsupported depth %d in RLE mode (should be 4 or 8)", H.bits);
            return -1;
        }
        /* One RGBA row, zero-filled: pixels the records skip stay
         * transparent. Rows whose pixels are all set resample exactly as
         * the RGB rows of an uncompressed twin (every alpha is 255). */
        if (!imvara::workAreaAllowed(H.width, 1, 4)) {
            return -1;
        }
        Bytes row(newBytes((size_t)H.width * 4, true));
        if (!row.get()) {
            return -1;
        }
        /* The records start at the bottom row whatever the height's sign. */
        Transformer_setBottomUp(t, 1);
        RleRows rows{t, row.get(), H.width, absHeight, (int64_t)absHeight - 1};
        if (decodeRle(S, H, palette.get(), count, rows) < 0) {
            return -1;
        }
        Transformer_finish(t);
        return ImvaraBitmap_getHeight(B);
    }
    if (H.bits != 1 && H.bits != 4 && H.bits != 8 && H.bits != 16 && H.bits != 24 && H.bits != 32) {
        JovLog_print(JOVLOG_ERROR, kTag, "Unsupported depth %d", H.bits);
        return -1;
    }
    const size_t rowBytes = (size_t)((((uint64_t)H.bits * (uint64_t)H.width + 31) / 32) * 4);
    /* A stream that knows its length and cannot hold one row fails before
     * row buffers as wide as the header claims are allocated. */
    const uint64_t length = Jstream_getLength(S);
    const bool shortData = length != JSTREAM_NO_LENGTH && length >= Jstream_getOffset(S) &&
                           length - Jstream_getOffset(S) < rowBytes;
    Bytes in(newBytes(shortData ? 1 : rowBytes));
    Bytes out(newBytes(shortData ? 1 : (size_t)H.width * 4));
    if (!in.get() || !out.get()) {
        return -1;
    }
    Channel channels[3] = {Channel(H.masks[0]), Channel(H.masks[1]), Channel(H.masks[2])};
    for (int32_t y = 0; y < absHeight; y++) {
        if (shortData || imvara::readFully(S, in.get(), rowBytes) != (int64_t)rowBytes) {
            if (H.bits == 8) {
                JovLog_print(JOVLOG_ERROR, kTag, "Unexpected EOF in 8bpp scanline (y=%d)", y);
            } else {
                JovLog_print(JOVLOG_ERROR, kTag, "Unexpected EOF in %dbpp scanline", H.bits);
            }
            return -1;
        }
        convertRow(H, in.get(), out.get(), palette.get(), count, channels);
        if (Transformer_pushRow(t, out.get()) < 0) {
            JovLog_print(JOVLOG_ERROR, kTag, "failed to push scanline %d", y);
            return -1;
        }
    }
    Transformer_finish(t);
    return ImvaraBitmap_getHeight(B);
}

int32_t ImvaraBmp_encode(ImvaraBitmap *B, Jstream *S)
{
    if (!B || !Jstream_isWritable(S)) {
        return -1;
    }
    const bool grey = ImvaraBitmap_isGrayscale(B) != 0;
    const int32_t w = ImvaraBitmap_getWidth(B), h = ImvaraBitmap_getHeight(B);
    if (w < 0 || h < 0) {
        return -1;
    }
    const uint32_t bpp = grey ? 1 : 3;
    const uint64_t r = ((bpp * (uint64_t)w + 3) / 4) * 4;
    const uint32_t padding = (uint32_t)(r - bpp * (uint64_t)w);
    const uint32_t offset = grey ? 1078 : 54;
    const uint64_t imageBytes = r * (uint64_t)h;
    if (offset + imageBytes > 0xFFFFFFFFu) {
        return -1;
    }
    uint8_t head[54] = {'B', 'M'};
    put32(head + 2, (uint32_t)(offset + imageBytes));
    put32(head + 10, offset);
    put32(head + 14, 40);
    put32(head + 18, (uint32_t)w);
    put32(head + 22, (uint32_t)h);
    put16(head + 26, 1);
    put16(head + 28, grey ? 8 : 24);
    put32(head + 34, (uint32_t)imageBytes);
    put32(head + 38, 2925);
    put32(head + 42, 2925);
    put32(head + 46, grey ? 256 : 0);
    put32(head + 50, grey ? 256 : 0);
    bool ok = Jstream_write(S, head, sizeof head) == (int64_t)sizeof head;
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    if (grey) {
        uint8_t ramp[1024];
        for (int i = 0; i < 256; i++) {
            ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = (uint8_t)i;
            ramp[4 * i + 3] = 0;
        }
        ok = ok && Jstream_write(S, ramp, sizeof ramp) == (int64_t)sizeof ramp;
        if (ImvaraBitmap_lock(B) != 0) {
            Jstream_flush(S);
            return -1;
        }
        const uint8_t *pixels = (const uint8_t *)ImvaraBitmap_getBuffer(B);
        int32_t pitch = ImvaraBitmap_getPitch(B);
        for (int32_t y = h - 1; ok && y >= 0 && pixels; y--) {
            ok = Jstream_write(S, pixels + (size_t)y * (size_t)pitch, (size_t)w) == w &&
                 (padding == 0 || Jstream_write(S, kZero, padding) == padding);
        }
        ImvaraBitmap_unlock(B);
    } else {
        Bytes row(newBytes((size_t)w * 3));
        if (!row.get()) {
            return -1;
        }
        for (int32_t y = h - 1; ok && y >= 0; y--) {
            ok = ImvaraBitmap_readBGR(B, row.get(), 0, y, w, 1) >= 0 &&
                 Jstream_write(S, row.get(), (size_t)w * 3) == (int64_t)w * 3 &&
                 (padding == 0 || Jstream_write(S, kZero, padding) == padding);
        }
    }
    if (Jstream_flush(S) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

static int32_t encodeBmp(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *)
{
    return ImvaraBmp_encode(bitmap, stream);
}

ImvaraFormat *ImvaraBmp_registerFormat(ImvaraFormatRegistry *registry)
{
    return imvara::registerCodec(registry, "bmp", ImvaraBmp_probe, ImvaraBmp_decode, encodeBmp);
}

} // extern "C"
