/*
 * riff.cpp -- JovRiff, the chunk stream of network files and layer
 * payloads: little-endian int32 and float32 fields, counted strings, chunk
 * headers whose payload bounds the reads, and chunks written through a
 * payload buffer so their length is known before they go out. Reading and
 * writing whole network files is not here.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/log.h>

#include <cstring>

// One object serves both directions. A non-null payload means a chunk is open for writing, and
// length and start describe the chunk being read, so writing a chunk leaves them untouched.
struct JovRiff {
    Jstream *stream; /* not owned */
    char id[4]; /* current chunk identifier */
    int32_t length; /* current payload length, -1 when none */
    uint64_t start; /* stream offset of the current payload */
    int32_t error; /* negative once anything failed (sticky) */
    Jbuffer *payload; /* the chunk being written, or null */
};

namespace {

// Returns -1 so that callers can write return fail(riff). It dereferences riff, so each caller
// rules out null first.
int fail(JovRiff *riff)
{
    riff->error = -1;
    return -1;
}

bool usable(JovRiff *riff)
{
    return riff != nullptr && riff->error >= 0;
}

// Shifts give the same byte order on any host: 0x01020304 goes out as 04 03 02 01.
void putLittle32(uint8_t (&bytes)[4], uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by 24 as
// a plain int would run into the sign bit.
uint32_t getLittle32(const uint8_t (&bytes)[4])
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

/* Writes to the open payload, or to the stream without one. */
int emit(JovRiff *riff, const void *bytes, size_t count)
{
    // Ends here for an empty chunk or string, whose byte pointer may be null.
    if (count == 0) {
        return 0;
    }
    if (riff->payload != nullptr) {
        return Jbuffer_append(riff->payload, bytes, count) == 0 ? 0 : fail(riff);
    }
    // A short write counts as failure, but the bytes that did go out stay in the stream.
    int64_t written = Jstream_write(riff->stream, bytes, count);
    return written == static_cast<int64_t>(count) ? 0 : fail(riff);
}

// Leaves *value untouched on failure, so callers give it a starting value or look at the result
// first.
int readWord(JovRiff *riff, uint32_t *value)
{
    uint8_t bytes[4];
    if (JovRiff_readBytes(riff, bytes, sizeof(bytes)) != 0) {
        return -1;
    }
    *value = getLittle32(bytes);
    return 0;
}

} // namespace

JovRiff *JovRiff_create(Jstream *stream)
{
    if (stream == nullptr) {
        return nullptr;
    }
    // The zeroed block starts with error 0 and no payload, which is the usable state. Only the
    // fields whose resting value is not zero are set below.
    auto *riff = static_cast<JovRiff *>(JovMem_calloc(1, sizeof(JovRiff)));
    if (riff != nullptr) {
        riff->stream = stream;
        std::memcpy(riff->id, "    ", 4);
        riff->length = -1;
    }
    return riff;
}

void JovRiff_release(JovRiff *riff)
{
    if (riff != nullptr) {
        // A chunk begun but never ended is dropped here without reaching the stream. The stream
        // itself stays with its owner.
        Jbuffer_release(riff->payload);
        JovMem_free(riff);
    }
}

int JovRiff_failed(JovRiff *riff)
{
    // A null riff counts as failed.
    return usable(riff) ? 0 : 1;
}

/* ---- writing ---- */

int JovRiff_beginChunk(JovRiff *riff, const char *id)
{
    if (!usable(riff) || id == nullptr) {
        return riff != nullptr ? fail(riff) : -1;
    }
    // Chunks do not nest: beginning a second one before JovRiff_endChunk fails the whole riff.
    if (riff->payload != nullptr) {
        return fail(riff);
    }
    riff->payload = Jbuffer_create();
    if (riff->payload == nullptr) {
        return fail(riff);
    }
    std::memset(riff->id, 0, sizeof(riff->id));
    // Identifiers shorter than four characters keep the zero padding, so "AB" becomes 41 42 00 00.
    // Longer ones are cut to four.
    for (size_t i = 0; i < sizeof(riff->id) && id[i] != '\0'; i++) {
        riff->id[i] = id[i];
    }
    return 0;
}

int JovRiff_writeBytes(JovRiff *riff, const void *bytes, size_t count)
{
    if (!usable(riff) || (bytes == nullptr && count > 0)) {
        return riff != nullptr ? fail(riff) : -1;
    }
    return emit(riff, bytes, count);
}

int JovRiff_writeInt(JovRiff *riff, int32_t value)
{
    uint8_t bytes[4];
    putLittle32(bytes, static_cast<uint32_t>(value));
    return JovRiff_writeBytes(riff, bytes, sizeof(bytes));
}

int JovRiff_writeFloat(JovRiff *riff, float value)
{
    uint32_t bits;
    // Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is written
    // as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof(bits));
    return JovRiff_writeInt(riff, static_cast<int32_t>(bits));
}

int JovRiff_writeString(JovRiff *riff, const char *text)
{
    // Null text is written like an empty string, as a count of 0 and no bytes.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > static_cast<size_t>(INT32_MAX)) {
        return riff != nullptr ? fail(riff) : -1;
    }
    if (JovRiff_writeInt(riff, static_cast<int32_t>(length)) != 0) {
        return -1;
    }
    // No terminator is written: "abc" takes seven bytes, 03 00 00 00 61 62 63.
    return JovRiff_writeBytes(riff, text, length);
}

int JovRiff_endChunk(JovRiff *riff)
{
    if (!usable(riff) || riff->payload == nullptr) {
        return riff != nullptr ? fail(riff) : -1;
    }
    jovmind::BufferRef payload(riff->payload);
    // Must be cleared before the writes below. With it still set, emit would append the header and
    // the payload to the buffer itself instead of sending them to the stream.
    riff->payload = nullptr;
    size_t length = 0;
    const char *bytes = Jbuffer_get(payload.get(), &length);
    if (length > static_cast<size_t>(INT32_MAX)) {
        return fail(riff);
    }
    // The order is identifier, length, payload, which is what JovRiff_readChunkHeader expects. A
    // failure midway leaves a partial chunk in the stream.
    if (emit(riff, riff->id, sizeof(riff->id)) != 0 ||
        JovRiff_writeInt(riff, static_cast<int32_t>(length)) != 0 || emit(riff, bytes, length) != 0) {
        return -1;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RIFFIO, "saved chunk %.4s %d", riff->id,
                 static_cast<int32_t>(length));
    return 0;
}

/* ---- reading ---- */

int JovRiff_readChunkHeader(JovRiff *riff, char *id)
{
    if (!usable(riff)) {
        return -1;
    }
    char header[4];
    uint32_t length = 0;
    if (JovRiff_readBytes(riff, header, sizeof(header)) != 0 || readWord(riff, &length) != 0) {
        return -1;
    }
    // The length is kept as an int32 with -1 for "none", so a value with the top bit set cannot be
    // represented and is refused.
    if (length > static_cast<uint32_t>(INT32_MAX)) {
        return fail(riff);
    }
    // State changes only after identifier and length were both read and accepted, so a failed
    // header leaves the previous chunk's fields as they were.
    std::memcpy(riff->id, header, sizeof(header));
    if (id != nullptr) {
        std::memcpy(id, header, sizeof(header));
    }
    riff->length = static_cast<int32_t>(length);
    riff->start = Jstream_getOffset(riff->stream);
    // Bounds the stream at the payload's end: a payload of 20 bytes starting at offset 8 ends at
    // 28. JovRiff_skipChunk lifts the bound, so call it before reading the next header.
    Jstream_setLength(riff->stream, riff->start + length);
    return 0;
}

int32_t JovRiff_chunkSize(JovRiff *riff)
{
    return riff != nullptr ? riff->length : -1;
}

int32_t JovRiff_bytesLeft(JovRiff *riff)
{
    // No current chunk and a fully read one both give 0; JovRiff_chunkSize tells them apart.
    if (riff == nullptr || riff->length < 0) {
        return 0;
    }
    uint64_t end = riff->start + static_cast<uint64_t>(riff->length);
    uint64_t offset = Jstream_getOffset(riff->stream);
    return offset < end ? static_cast<int32_t>(end - offset) : 0;
}

int JovRiff_skipChunk(JovRiff *riff)
{
    if (!usable(riff)) {
        return -1;
    }
    uint64_t left = static_cast<uint64_t>(JovRiff_bytesLeft(riff));
    uint64_t skipped = left > 0 ? Jstream_skip(riff->stream, left) : 0;
    // The bound and the length are reset even when the skip fell short, so no stale chunk remains
    // beside the error.
    Jstream_resetLength(riff->stream);
    riff->length = -1;
    return skipped == left ? 0 : fail(riff);
}

int JovRiff_readBytes(JovRiff *riff, void *buffer, size_t count)
{
    if (!usable(riff) || (buffer == nullptr && count > 0)) {
        return riff != nullptr ? fail(riff) : -1;
    }
    if (count == 0) {
        return 0;
    }
    return Jstream_readBlock(riff->stream, buffer, count) == static_cast<int64_t>(count) ? 0 : fail(riff);
}

int32_t JovRiff_readInt(JovRiff *riff)
{
    uint32_t value = 0;
    // A failed read also gives 0, so a caller that must tell it from a stored 0 asks
    // JovRiff_failed.
    return readWord(riff, &value) == 0 ? static_cast<int32_t>(value) : 0;
}

float JovRiff_readFloat(JovRiff *riff)
{
    // An earlier failure gives -1, while a read that fails now gives 0.
    if (!usable(riff)) {
        return -1.0f;
    }
    uint32_t bits = 0;
    if (readWord(riff, &bits) != 0) {
        return 0.0f;
    }
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The returned block belongs to the caller. It has a terminator added, and a count of 0 gives an
// empty string, not null.
char *JovRiff_readString(JovRiff *riff)
{
    uint32_t word = 0;
    if (readWord(riff, &word) != 0) {
        return nullptr;
    }
    auto count = static_cast<int32_t>(word);
    if (count < 0) {
        fail(riff);
        return nullptr;
    }
    /* Never ask for more than the chunk holds: a bad count cannot make the
     * reader allocate what the file does not have. */
    if (riff->length >= 0 && count > JovRiff_bytesLeft(riff)) {
        fail(riff);
        return nullptr;
    }
    /* Nor more than the stream gives: a chunk's length may claim more than
     * the file holds, so the text is read in pieces and the block grows
     * with what arrives. */
    constexpr size_t kPiece = size_t(1) << 16;
    // For a count of 200,000 the capacity goes 65,536, then 131,072, then 200,000. Each block has
    // one byte more for the terminator.
    size_t size = 0, capacity = static_cast<size_t>(count) < kPiece ? static_cast<size_t>(count) : kPiece;
    jovmind::MemBlock<char> text(static_cast<char *>(JovMem_malloc(capacity + 1)));
    while (text && size < static_cast<size_t>(count)) {
        size_t n = static_cast<size_t>(count) - size < kPiece ? static_cast<size_t>(count) - size : kPiece;
        if (size + n > capacity) {
            size_t grown =
                capacity * 2 < static_cast<size_t>(count) ? capacity * 2 : static_cast<size_t>(count);
            jovmind::MemBlock<char> bigger(static_cast<char *>(JovMem_malloc(grown + 1)));
            // If the larger block cannot be had, text becomes null below, the loop ends and the
            // check after it records the failure.
            if (bigger) {
                std::memcpy(bigger.get(), text.get(), size);
            }
            text.reset(bigger.take());
            capacity = grown;
            continue;
        }
        if (JovRiff_readBytes(riff, text.get() + size, n) != 0) {
            return nullptr;
        }
        size += n;
    }
    if (!text) {
        fail(riff);
        return nullptr;
    }
    text.get()[count] = '\0';
    return text.take();
}
