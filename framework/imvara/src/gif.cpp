/*
 * gif.cpp -- the engine's own GIF decoder (the "gif" entry; there is no
 * encoder). It decodes the first image of a GIF87a/GIF89a file into a bitmap
 * of the logical screen size: block structure, graphic-control transparency,
 * local and global colour tables, LZW codes of up to 12 bits, interlacing.
 * Input is untrusted: every code, chain and count is checked before use.
 */
#include "codec_support.h"

#include <new>
#include <string.h>

#include <algorithm>
#include <memory>

namespace {

constexpr const char *kTag = "imvara::gif";
constexpr int32_t kTableSize = 4096;

/* What the next-value step yields besides pixel values. */
constexpr int32_t kFailed = -1;
constexpr int32_t kEnded = -2; /* an end code before the last pixel */

} // namespace

/* One decode's record: header values, colour tables, the LZW state and the
 * bit reader over the current sub-block. */
struct ImvaraGifDecoder {
    int32_t screenWidth, screenHeight;
    Jstream *stream;
    uint8_t *globalTable;
    int32_t globalCount;
    uint8_t *localTable;
    int32_t localCount;
    int32_t transparentIndex;
    int32_t backgroundIndex;
    int32_t imagesSeen;
    uint8_t *rowBuffer;
    int32_t zeroBlock;
    int32_t codeSize, initialCodeSize;
    int32_t nextCode, codeLimit;
    int32_t clearCode, endCode;
    /* The table as strings of the decoded image (decodeIndices). */
    uint32_t entryOffset[kTableSize];
    uint16_t entryLength[kTableSize];
    /* Up to three carried bytes plus one sub-block of 255. */
    uint8_t bitBuffer[280];
    int32_t currentBit, lastBit, done, lastByteCount;
    uint8_t block[256];
};

namespace {

bool readByte(Jstream *s, uint8_t *b)
{
    return imvara::readFully(s, b, 1) == 1;
}

/* Skips sub-blocks up to and including the terminator; false on a short read. */
bool skipSubBlocks(ImvaraGifDecoder *R)
{
    for (;;) {
        int32_t n = ImvaraGif_readSubBlock(R, R->block);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
    }
}

/* Makes at least n unread bits available, carrying the bytes that still
 * hold unread bits to the front and reading the next sub-block; false when
 * the data runs out. */
__attribute__((noinline)) bool refillBits(ImvaraGifDecoder *R, int32_t n)
{
    while (R->currentBit + n > R->lastBit) {
        if (R->done) {
            return false;
        }
        int32_t from = R->currentBit / 8;
        int32_t keep = R->lastByteCount - from;
        if (keep < 0) {
            keep = 0;
        }
        if (keep > 0) {
            memmove(R->bitBuffer, R->bitBuffer + from, (size_t)keep);
        }
        int32_t count = ImvaraGif_readSubBlock(R, R->bitBuffer + keep);
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            R->done = 1;
        }
        R->currentBit -= from * 8;
        R->lastByteCount = keep + count;
        R->lastBit = R->lastByteCount * 8;
    }
    return true;
}

/* The next n-bit code, least significant bit first, refilling from the
 * sub-blocks as needed; -1 when the data runs out. */
inline int32_t readCode(ImvaraGifDecoder *R, int32_t n)
{
    if (R->currentBit + n > R->lastBit && !refillBits(R, n)) {
        return -1;
    }
    /* A code has at most 13 bits, so it lies in the three bytes from its
     * first; bytes past the filled ones are in the buffer all the same
     * (258 filled at most) and only contribute bits the mask drops. */
    int32_t at = R->currentBit / 8;
    uint32_t bits = (uint32_t)R->bitBuffer[at] | (uint32_t)R->bitBuffer[at + 1] << 8 |
                    (uint32_t)R->bitBuffer[at + 2] << 16;
    int32_t code = (int32_t)((bits >> (R->currentBit % 8)) & ((1u << n) - 1));
    R->currentBit += n;
    return code;
}

void resetTables(ImvaraGifDecoder *R)
{
    R->codeSize = R->initialCodeSize + 1;
    R->codeLimit = 2 * R->clearCode;
    R->nextCode = R->clearCode + 2;
}

/* The rows of an image in output order: plain, or the four interlace passes. */
struct RowOrder {
    int32_t height, pass, y;
    bool interlaced;

    /* The next row, or -1 after the last. */
    int32_t next()
    {
        static const int32_t kStart[4] = {0, 4, 2, 1};
        static const int32_t kStep[4] = {8, 8, 4, 2};
        if (!interlaced) {
            return y < height ? y++ : -1;
        }
        while (pass < 4) {
            if (y < 0) {
                y = kStart[pass];
            } else {
                y += kStep[pass];
            }
            if (y < height) {
                return y;
            }
            pass++;
            y = -1;
        }
        return -1;
    }
};

/* Decodes up to total values into out (total + 8 bytes long: copies may
 * write 7 bytes past a string), the values of each code written where they
 * go. An entry of the table is a string the image already holds: the
 * string before the last code's plus the first value of the last, which
 * start at the same place, so an entry is its offset and length and a code
 * is one copy from earlier output (so no chain of entries can loop).
 * Every code read after a clear must be a root, and no code may lie past
 * the next free entry. *decoded is the count of values written; answers 1
 * (all total values), kEnded or kFailed. */
int32_t decodeIndices(ImvaraGifDecoder *R, uint8_t *out, int64_t total, int64_t *decoded)
{
    uint32_t *offset = R->entryOffset;
    uint16_t *length = R->entryLength;
    int32_t clear = R->clearCode, end = R->endCode;
    int32_t nextCode = R->nextCode, codeSize = R->codeSize, codeLimit = R->codeLimit;
    int64_t pos = 0, prevPos = 0;
    int32_t prevLen = 0;
    bool afterClear = true;
    int32_t result = 1;
    while (pos < total) {
        int32_t k = readCode(R, codeSize);
        if (k < 0) {
            result = kFailed;
            break;
        }
        if (k == clear) {
            codeSize = R->initialCodeSize + 1;
            codeLimit = 2 * clear;
            nextCode = clear + 2;
            afterClear = true;
            continue;
        }
        if (afterClear) {
            /* The first code after a clear is a root: anything else
             * (the end code included) names nothing. */
            if (k > clear) {
                result = kFailed;
                break;
            }
            out[pos] = (uint8_t)k;
            prevPos = pos++;
            prevLen = 1;
            afterClear = false;
            continue;
        }
        if (k == end) {
            result = (!R->zeroBlock && skipSubBlocks(R)) ? kEnded : kFailed;
            break;
        }
        int64_t room = total - pos;
        int32_t len;
        if (k < clear) {
            out[pos] = (uint8_t)k;
            len = 1;
        } else if (k < nextCode) {
            len = length[k];
            const uint8_t *from = out + offset[k];
            uint8_t *to = out + pos;
            int32_t n = (int32_t)std::min<int64_t>(len, room);
            for (int32_t i = 0; i < n; i += 8) {
                memcpy(to + i, from + i, 8);
            }
        } else if (k == nextCode) {
            /* The string before plus its own first value. */
            len = prevLen + 1;
            const uint8_t *from = out + prevPos;
            uint8_t *to = out + pos;
            int32_t n = (int32_t)std::min<int64_t>(prevLen, room);
            for (int32_t i = 0; i < n; i += 8) {
                memcpy(to + i, from + i, 8);
            }
            if (room > prevLen) {
                to[prevLen] = *from;
            }
        } else {
            result = kFailed; /* past the next free entry (crafted input) */
            break;
        }
        if (nextCode < kTableSize) {
            offset[nextCode] = (uint32_t)prevPos;
            length[nextCode] = (uint16_t)(prevLen + 1);
            nextCode++;
            if (nextCode >= codeLimit && codeLimit < kTableSize) {
                codeLimit *= 2;
                codeSize++;
            }
        }
        prevPos = pos;
        prevLen = len;
        pos += std::min<int64_t>(len, room);
    }
    *decoded = pos;
    return result;
}

/* Decodes width x height values into B at (left, top) with the table of
 * count entries; 1, or -1 (rows already written stay). The values go to
 * one plane first, then row by row through the colour table. */
int32_t decodePixels(ImvaraGifDecoder *R, ImvaraBitmap *B, int32_t left, int32_t top, int32_t width,
                     int32_t height, bool interlaced, const uint8_t *table, int32_t count)
{
    int64_t total = (int64_t)width * height;
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[(size_t)total + 8]);
    if (!plane) {
        JovLog_print(JOVLOG_DEBUG, kTag, "no memory for the image's values");
        return -1;
    }
    int64_t decoded = 0;
    int32_t status = decodeIndices(R, plane.get(), total, &decoded);
    if (ImvaraBitmap_lock(B) != 0) {
        return -1;
    }
    uint8_t *pixels = (uint8_t *)ImvaraBitmap_getBuffer(B);
    int32_t pitch = ImvaraBitmap_getPitch(B);
    int mode = ImvaraBitmap_getColormode(B);
    int32_t bpp = ImvaraBitmap_getBytesPerPixel(B);
    if (!pixels) {
        JovLog_print(JOVLOG_DEBUG, kTag, "failed to get reference to pixel buffer");
        ImvaraBitmap_unlock(B);
        return -1;
    }
    /* The colours as four-byte words, the transparent index's all zero. */
    uint32_t colours[256];
    count = std::min(count, 256); /* tables hold 256 entries at most */
    for (int32_t i = 0; i < count; i++) {
        memcpy(&colours[i], table + 4 * i, 4);
    }
    if (R->transparentIndex >= 0 && R->transparentIndex < count) {
        colours[R->transparentIndex] = 0;
    }
    /* Values are below the clear code: with no more codes than colours,
     * every value names one. */
    bool checked = R->clearCode > count;
    RowOrder order{height, 0, interlaced ? -1 : 0, interlaced};
    int32_t result = status == kFailed ? -1 : 1;
    const uint8_t *values = plane.get();
    for (int32_t y = order.next(); y >= 0 && decoded > 0; y = order.next(), values += width) {
        /* A row cut by an end code keeps the values it got; one cut by a
         * failure is left out. */
        int32_t x = (int32_t)std::min<int64_t>(width, decoded);
        decoded -= x;
        if (x < width && status == kFailed) {
            break;
        }
        int32_t good = x;
        if (checked) {
            for (int32_t i = 0; i < x; i++) {
                if (values[i] >= count) {
                    good = i;
                    break;
                }
            }
        }
        if (good < x) {
            result = -1; /* a value past the colour table */
            break;
        }
        uint8_t *dst = pixels + (size_t)(top + y) * (size_t)pitch + (size_t)left * bpp;
        uint8_t *row = mode == IMVARA_COLORMODE_RGBA ? dst : R->rowBuffer;
        for (int32_t i = 0; i < x; i++) {
            memcpy(row + 4 * (size_t)i, &colours[values[i]], 4);
        }
        if (row != dst) {
            Imvara_convertRow(dst, x, mode, R->rowBuffer, x, 1);
        }
    }
    ImvaraBitmap_unlock(B);
    return result;
}

/* Decodes and drops width x height values (an image no larger than the
 * screen, whose bitmap is already allocated); 1 or -1. */
int32_t skipPixels(ImvaraGifDecoder *R, int64_t total)
{
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[(size_t)total + 8]);
    int64_t decoded = 0;
    return plane && decodeIndices(R, plane.get(), total, &decoded) != kFailed ? 1 : -1;
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

} // namespace

extern "C" {

int32_t ImvaraGif_probe(Jstream *stream)
{
    uint8_t head[10];
    if (!imvara::peekHeader(stream, head, sizeof head)) {
        return 0;
    }
    return memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') && head[5] == 'a';
}

int32_t ImvaraGif_readSignature(Jstream *stream, int32_t *width, int32_t *height)
{
    uint8_t head[10];
    if (imvara::readFully(stream, head, sizeof head) != (int64_t)sizeof head) {
        return 0;
    }
    if (memcmp(head, "GIF8", 4) != 0 || (head[4] != '7' && head[4] != '9') || head[5] != 'a') {
        return 0;
    }
    if (width) {
        *width = le16(head + 6);
    }
    if (height) {
        *height = le16(head + 8);
    }
    return 1;
}

ImvaraGifDecoder *ImvaraGif_createDecoder(Jstream *stream)
{
    auto *R = new (std::nothrow) ImvaraGifDecoder;
    if (!R) {
        return nullptr;
    }
    memset(R, 0, sizeof *R);
    R->stream = stream;
    R->transparentIndex = -1;
    R->globalTable = new (std::nothrow) uint8_t[1024]();
    R->localTable = new (std::nothrow) uint8_t[1024]();
    if (!R->globalTable || !R->localTable) {
        ImvaraGif_destroyDecoder(R);
        return nullptr;
    }
    return R;
}

void ImvaraGif_destroyDecoder(ImvaraGifDecoder *R)
{
    if (!R) {
        return;
    }
    delete[] R->globalTable;
    delete[] R->localTable;
    delete[] R->rowBuffer;
    delete R;
}

int32_t ImvaraGif_readColorTable(Jstream *stream, int32_t count, uint8_t *table)
{
    uint8_t rgb[3 * 256];
    if (count < 0 || count > 256) {
        return 0;
    }
    int64_t got = imvara::readFully(stream, rgb, (size_t)count * 3);
    int32_t entries = (int32_t)(got / 3);
    for (int32_t i = 0; i < entries; i++) {
        table[4 * i] = rgb[3 * i];
        table[4 * i + 1] = rgb[3 * i + 1];
        table[4 * i + 2] = rgb[3 * i + 2];
        table[4 * i + 3] = 255;
    }
    return entries;
}

int32_t ImvaraGif_readScreenDescriptor(ImvaraGifDecoder *R, Jstream *stream, int32_t width, int32_t height)
{
    uint8_t rest[3];
    R->screenWidth = width;
    R->screenHeight = height;
    if (imvara::readFully(stream, rest, 3) != 3) {
        return -1;
    }
    if (rest[0] & 0x80) {
        int32_t n = 2 << (rest[0] & 7);
        if (ImvaraGif_readColorTable(stream, n, R->globalTable) != n) {
            return -1;
        }
        R->globalCount = n;
        R->backgroundIndex = rest[1];
    }
    R->rowBuffer = new (std::nothrow) uint8_t[(size_t)(width > 0 ? width : 1) * 4];
    return R->rowBuffer ? 0 : -1;
}

int32_t ImvaraGif_readSubBlock(ImvaraGifDecoder *R, uint8_t *buffer)
{
    uint8_t count;
    if (!readByte(R->stream, &count)) {
        return -1;
    }
    R->zeroBlock = count == 0;
    if (count == 0) {
        return 0;
    }
    return imvara::readFully(R->stream, buffer, count) == count ? count : -1;
}

int32_t ImvaraGif_decodeImage(ImvaraGifDecoder *R, ImvaraBitmap *B, int32_t index, int32_t)
{
    if (ImvaraBitmap_getWidth(B) != R->screenWidth || ImvaraBitmap_getHeight(B) != R->screenHeight) {
        if (ImvaraBitmap_resize(B, R->screenWidth, R->screenHeight) < 0) {
            return -1;
        }
    }
    Jstream *S = R->stream;
    for (;;) {
        uint8_t b;
        if (!readByte(S, &b)) {
            return -1;
        }
        if (b == ';') {
            return 0;
        }
        if (b == ',') {
            break;
        }
        if (b != '!') {
            continue;
        }
        uint8_t label;
        if (!readByte(S, &label)) {
            return -1;
        }
        if (label == 0xF9) {
            int32_t n = ImvaraGif_readSubBlock(R, R->block);
            if (n < 0) {
                continue;
            }
            if (n >= 4 && (R->block[0] & 1)) {
                R->transparentIndex = R->block[3];
            }
            if (n == 0) {
                continue;
            }
        }
        if (!skipSubBlocks(R)) {
            return -1;
        }
    }
    uint8_t d[9];
    if (imvara::readFully(S, d, 9) != 9) {
        return -1;
    }
    int32_t left = le16(d), top = le16(d + 2), width = le16(d + 4), height = le16(d + 6);
    uint8_t flags = d[8];
    if (width == 0 || height == 0 || left >= R->screenWidth || top >= R->screenHeight ||
        left + width > R->screenWidth || top + height > R->screenHeight) {
        return -1;
    }
    const uint8_t *table;
    int32_t count;
    if (flags & 0x80) {
        int32_t n = 2 << (flags & 7);
        if (ImvaraGif_readColorTable(S, n, R->localTable) != n) {
            return -1;
        }
        R->localCount = n;
        table = R->localTable;
        count = n;
    } else {
        R->localCount = 0;
        if (R->globalCount == 0) {
            return -1;
        }
        table = R->globalTable;
        count = R->globalCount;
    }
    uint8_t m;
    if (!readByte(S, &m) || m < 1 || m > 12) {
        return -1;
    }
    R->initialCodeSize = m;
    R->clearCode = 1 << m;
    R->endCode = R->clearCode + 1;
    resetTables(R);
    R->zeroBlock = 0;
    R->currentBit = R->lastBit = R->done = R->lastByteCount = 0;
    int32_t r;
    if (index < 0 || index == R->imagesSeen) {
        r = decodePixels(R, B, left, top, width, height, (flags & 0x40) != 0, table, count);
    } else {
        r = skipPixels(R, (int64_t)width * height);
    }
    if (r < 0) {
        return -1;
    }
    R->imagesSeen++;
    return 1;
}

int32_t ImvaraGif_decode(Jstream *S, ImvaraBitmap *B, ImvaraDecoderState *state)
{
    if (!ImvaraDecoderState_getOptions(state) || !Jstream_isReadable(S)) {
        return -1;
    }
    int32_t w = 0, h = 0;
    if (!ImvaraGif_readSignature(S, &w, &h)) {
        return -1;
    }
    if (ImvaraDecoderState_setSourceSize(state, (float)w, (float)h) != 0 ||
        ImvaraDecoderState_prepare(state) != 0) {
        return -1;
    }
    if (!B) {
        return h;
    }
    /* The screen size comes straight from four header bytes. */
    if (imvara::tooManyPixels(w, h)) {
        return -1;
    }
    if (ImvaraBitmap_resize(B, w, h) < 0) {
        return -1;
    }
    if (ImvaraBitmap_isReadOnly(B)) {
        return h;
    }
    ImvaraGifDecoder *R = ImvaraGif_createDecoder(S);
    if (!R) {
        return -1;
    }
    int32_t result = -1;
    if (ImvaraGif_readScreenDescriptor(R, S, w, h) == 0) {
        for (int first = 1;; first = 0) {
            int32_t r = ImvaraGif_decodeImage(R, B, 0, first);
            if (r == 0) {
                continue;
            }
            result = r < 0 ? -1 : h;
            break;
        }
    }
    ImvaraGif_destroyDecoder(R);
    return result;
}

ImvaraFormat *ImvaraGif_registerFormat(ImvaraFormatRegistry *registry)
{
    return imvara::registerCodec(registry, "gif", ImvaraGif_probe, ImvaraGif_decode, nullptr);
}

} // extern "C"
