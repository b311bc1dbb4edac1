/*
 * hash.cpp -- the generic hash calls, the output record setters and the
 * hexadecimal formatting of results. The calls check their arguments and pass
 * straight through to the descriptor's routines; nothing here allocates. The
 * algorithms themselves live in their own files.
 */
#include "jovsal/hash.h"

#include <string.h>

namespace {

// The record's unitCount is filled through a cast to uint16_t, and this is the largest value that
// survives it.
constexpr size_t kMaxUnits = 65535;

// Clamps instead of letting the cast wrap: 65536 units would otherwise be stored as 0 and the
// record would count as unusable.
size_t capUnits(size_t count)
{
    return count < kMaxUnits ? count : kMaxUnits;
}

// Fills in the record only; the buffer behind data is neither read nor cleared. A null record is
// ignored.
void prepareKind(JovHashDigest *out, void *data, size_t count, uint16_t kind)
{
    if (out == nullptr) {
        return;
    }
    out->data = data;
    out->unitKind = kind;
    out->unitCount = static_cast<uint16_t>(capUnits(count));
}

// Bytes per unit, with 0 for JOVHASH_UNIT_NONE and unknown kinds. JovHashDigest_setNull takes that
// 0 as a sign to write nothing.
size_t unitSize(uint16_t kind)
{
    switch (kind) {
    case JOVHASH_UNIT_U8: return 1;
    case JOVHASH_UNIT_U16: return 2;
    case JOVHASH_UNIT_U32: return 4;
    case JOVHASH_UNIT_U64: return 8;
    default: return 0;
    }
}

// Does not look at unitKind, so the setters still have to match the kind before they write.
bool usable(const JovHashDigest *out)
{
    return out != nullptr && out->data != nullptr && out->unitCount > 0;
}

/* Writes the top `count` bytes of a value of `width` bytes, most significant first. */
size_t putBigEndian(uint8_t *dst, uint64_t value, size_t width, size_t count)
{
    // Keeps i below width in the loop; beyond that, width - 1 - i would wrap and give an invalid
    // shift.
    if (count > width) {
        count = width;
    }
    for (size_t i = 0; i < count; i++) {
        // With width 4, value 0x11223344 and count 2, the shifts are 24 and 16, so the bytes 0x11
        // 0x22 are stored.
        dst[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    }
    return count;
}

// Stores two values in a byte record as one big-endian string, or in a record of the matching kind
// as native units. Returns the bytes written, which is less than both values when the record is
// short.
template <typename T>
size_t setPair(JovHashDigest *out, T first, T second, uint16_t kind)
{
    constexpr size_t width = sizeof(T);
    if (!usable(out)) {
        return 0;
    }
    if (out->unitKind == JOVHASH_UNIT_U8) {
        auto *dst = static_cast<uint8_t *>(out->data);
        size_t count = out->unitCount;
        size_t written = putBigEndian(dst, first, width, count);
        // The second value gets only the room left after the first. Two 64-bit values into 12
        // bytes store all 8 bytes of first and the top 4 of second, and 12 is returned.
        if (count > width) {
            written += putBigEndian(dst + width, second, width, count - width);
        }
        return written;
    }
    if (out->unitKind == kind) {
        auto *dst = static_cast<T *>(out->data);
        dst[0] = first;
        // A record with a single unit keeps the first value and drops the second.
        if (out->unitCount >= 2) {
            dst[1] = second;
            return 2 * width;
        }
        return width;
    }
    // Any other kind is refused with the buffer untouched; values are not converted between unit
    // widths.
    return 0;
}

// The single-value counterpart of setPair: truncated big-endian bytes for a byte record, one
// native unit for the matching kind, otherwise 0 and no write.
template <typename T>
size_t setOne(JovHashDigest *out, T value, uint16_t kind)
{
    constexpr size_t width = sizeof(T);
    if (!usable(out)) {
        return 0;
    }
    if (out->unitKind == JOVHASH_UNIT_U8) {
        return putBigEndian(static_cast<uint8_t *>(out->data), value, width, out->unitCount);
    }
    if (out->unitKind == kind) {
        *static_cast<T *>(out->data) = value;
        return width;
    }
    return 0;
}

bool hasFinal(const JovHashAlgorithm *alg)
{
    return alg != nullptr && alg->final != nullptr;
}

/* Runs the final routine into `count` units of `kind` at `units`, which the
 * caller has zeroed. */
void finalInto(const JovHashAlgorithm *alg, void *state, void *units, size_t count, uint16_t kind)
{
    // The record lives only for this call; results reach the caller through the units pointer it
    // carries. The returned length is dropped, so units the routine leaves alone keep their
    // earlier value.
    JovHashDigest out;
    prepareKind(&out, units, count, kind);
    JovHashAlgorithm_final(alg, state, &out);
}

// Goes through JovHashAlgorithm_digest, which chooses between the streaming and the one-shot route
// and zeroes the units when neither exists.
void digestInto(const JovHashAlgorithm *alg, void *state, const void *data, size_t length, void *units,
                size_t count, uint16_t kind)
{
    JovHashDigest out;
    prepareKind(&out, units, count, kind);
    JovHashAlgorithm_digest(alg, state, data, length, &out);
}

const char kHexDigits[] = "0123456789abcdef";

} // namespace

/* ---- Descriptor queries ---- */

size_t JovHashAlgorithm_getDigestLength(const JovHashAlgorithm *alg)
{
    // Rounds up to whole bytes: 33 bits give (33 + 7) / 8 = 5.
    return alg == nullptr ? 0 : (static_cast<size_t>(alg->digestBits) + 7) / 8;
}

size_t JovHashAlgorithm_getBlockLength(const JovHashAlgorithm *alg)
{
    // A block that is not a whole number of bytes has no byte length to report, so it answers 0
    // like a null descriptor.
    if (alg == nullptr || alg->blockBits % 8 != 0) {
        return 0;
    }
    return alg->blockBits / 8;
}

size_t JovHashAlgorithm_getContextSize(const JovHashAlgorithm *alg)
{
    return alg == nullptr ? 0 : alg->stateBytes;
}

unsigned JovHashAlgorithm_getDigestBits(const JovHashAlgorithm *alg)
{
    return alg == nullptr ? 0 : alg->digestBits;
}

unsigned JovHashAlgorithm_getResultBits(const JovHashAlgorithm *alg)
{
    return alg == nullptr ? 0 : alg->resultBits;
}

/* ---- State calls ---- */

void *JovHashAlgorithm_init(const JovHashAlgorithm *alg, void *state, size_t capacity)
{
    // The capacity is checked before any routine touches the state, so a buffer smaller than
    // JovHashAlgorithm_getContextSize reports is left unwritten.
    if (alg == nullptr || state == nullptr || capacity < alg->stateBytes) {
        return nullptr;
    }
    if (alg->init != nullptr) {
        return alg->init(alg, state, capacity);
    }
    // Without an init routine, reset does the setting up. With neither, the state comes back
    // exactly as it was passed in.
    if (alg->reset != nullptr) {
        alg->reset(alg, state);
    }
    return state;
}

void JovHashAlgorithm_reset(const JovHashAlgorithm *alg, void *state)
{
    if (alg != nullptr && state != nullptr && alg->reset != nullptr) {
        alg->reset(alg, state);
    }
}

void JovHashAlgorithm_update(const JovHashAlgorithm *alg, void *state, const void *data, size_t length)
{
    // Only the descriptor and state are checked; data and length go to the routine as given.
    if (alg != nullptr && state != nullptr && alg->update != nullptr) {
        alg->update(alg, state, data, length);
    }
}

size_t JovHashAlgorithm_final(const JovHashAlgorithm *alg, void *state, JovHashDigest *out)
{
    if (hasFinal(alg)) {
        return alg->final(alg, state, out);
    }
    // With no final routine the output is zeroed, so the caller does not read stale bytes as a
    // digest.
    JovHashDigest_setNull(out);
    return 0;
}

/* ---- Fixed-shape finals ---- */

/*
 * A record that cannot take the whole digest receives nothing, and the call
 * says so with 0 rather than a length that was never written.
 */
size_t JovHashAlgorithm_finaln(const JovHashAlgorithm *alg, void *state, void *out, size_t n)
{
    if (!hasFinal(alg)) {
        return 0;
    }
    size_t length = JovHashAlgorithm_getDigestLength(alg);
    // Refusing here happens before the final routine runs, so the state is not consumed: 16 bytes
    // offered for a 20-byte digest return 0 with buffer and state unchanged. A null buffer passes
    // only for a zero-length digest.
    if (n < length || (length > 0 && out == nullptr)) {
        return 0;
    }
    finalInto(alg, state, out, n, JOVHASH_UNIT_U8);
    return length;
}

uint64_t JovHashAlgorithm_final128(const JovHashAlgorithm *alg, void *state, uint64_t *first, uint64_t *second)
{
    // The zeros are the answer when there is no final routine, and stay in the second unit when
    // the routine fills just one.
    uint64_t units[2] = {0, 0};
    if (hasFinal(alg)) {
        finalInto(alg, state, units, 2, JOVHASH_UNIT_U64);
    }
    if (first != nullptr) {
        *first = units[0];
    }
    if (second != nullptr) {
        *second = units[1];
    }
    return units[0];
}

uint64_t JovHashAlgorithm_final64(const JovHashAlgorithm *alg, void *state)
{
    uint64_t unit = 0;
    if (hasFinal(alg)) {
        finalInto(alg, state, &unit, 1, JOVHASH_UNIT_U64);
    }
    return unit;
}

uint32_t JovHashAlgorithm_final32x(const JovHashAlgorithm *alg, void *state, uint32_t *second)
{
    // Offers two 32-bit units, so an algorithm that sets one value leaves *second at 0.
    uint32_t units[2] = {0, 0};
    if (hasFinal(alg)) {
        finalInto(alg, state, units, 2, JOVHASH_UNIT_U32);
    }
    if (second != nullptr) {
        *second = units[1];
    }
    return units[0];
}

uint32_t JovHashAlgorithm_final32(const JovHashAlgorithm *alg, void *state)
{
    uint32_t unit = 0;
    if (hasFinal(alg)) {
        finalInto(alg, state, &unit, 1, JOVHASH_UNIT_U32);
    }
    return unit;
}

uint16_t JovHashAlgorithm_final16(const JovHashAlgorithm *alg, void *state)
{
    uint16_t unit = 0;
    if (hasFinal(alg)) {
        finalInto(alg, state, &unit, 1, JOVHASH_UNIT_U16);
    }
    return unit;
}

/* ---- One-shot calls ---- */

size_t JovHashAlgorithm_digest(const JovHashAlgorithm *alg, void *state, const void *data, size_t length,
                               JovHashDigest *out)
{
    if (alg == nullptr) {
        JovHashDigest_setNull(out);
        return 0;
    }
    // The state is neither initialised nor reset here. The caller must have done so, and data fed
    // to it earlier becomes part of the result.
    if (state != nullptr) {
        JovHashAlgorithm_update(alg, state, data, length);
        return JovHashAlgorithm_final(alg, state, out);
    }
    // Without a state, only a descriptor that has its own one-shot routine can produce a digest.
    if (alg->digest != nullptr) {
        return alg->digest(alg, data, length, out);
    }
    JovHashDigest_setNull(out);
    return 0;
}

size_t JovHashAlgorithm_digestn(const JovHashAlgorithm *alg, void *state, const void *data, size_t length,
                                void *out, size_t n)
{
    if (alg == nullptr) {
        return 0;
    }
    size_t digestLength = JovHashAlgorithm_getDigestLength(alg);
    // Tested before any hashing, so on refusal the state has not absorbed the data either.
    if (n < digestLength || (digestLength > 0 && out == nullptr)) {
        return 0;
    }
    digestInto(alg, state, data, length, out, n, JOVHASH_UNIT_U8);
    return digestLength;
}

uint64_t JovHashAlgorithm_digest128(const JovHashAlgorithm *alg, void *state, const void *data, size_t length,
                                    uint64_t *first, uint64_t *second)
{
    // No check of the descriptor is needed as in the final calls: a null one ends in
    // JovHashDigest_setNull, which writes zeros here.
    uint64_t units[2] = {0, 0};
    digestInto(alg, state, data, length, units, 2, JOVHASH_UNIT_U64);
    if (first != nullptr) {
        *first = units[0];
    }
    if (second != nullptr) {
        *second = units[1];
    }
    return units[0];
}

uint64_t JovHashAlgorithm_digest64(const JovHashAlgorithm *alg, void *state, const void *data, size_t length)
{
    uint64_t unit = 0;
    digestInto(alg, state, data, length, &unit, 1, JOVHASH_UNIT_U64);
    return unit;
}

uint32_t JovHashAlgorithm_digest32x(const JovHashAlgorithm *alg, void *state, const void *data, size_t length,
                                    uint32_t *second)
{
    uint32_t units[2] = {0, 0};
    digestInto(alg, state, data, length, units, 2, JOVHASH_UNIT_U32);
    if (second != nullptr) {
        *second = units[1];
    }
    return units[0];
}

uint32_t JovHashAlgorithm_digest32(const JovHashAlgorithm *alg, void *state, const void *data, size_t length)
{
    uint32_t unit = 0;
    digestInto(alg, state, data, length, &unit, 1, JOVHASH_UNIT_U32);
    return unit;
}

uint16_t JovHashAlgorithm_digest16(const JovHashAlgorithm *alg, void *state, const void *data, size_t length)
{
    uint16_t unit = 0;
    digestInto(alg, state, data, length, &unit, 1, JOVHASH_UNIT_U16);
    return unit;
}

/* ---- Output records ---- */

void JovHashDigest_prepare(JovHashDigest *out)
{
    // Leaves a record with no buffer and no units; the setters return 0 on it and the typed
    // getters return null.
    prepareKind(out, nullptr, 0, JOVHASH_UNIT_NONE);
}

void JovHashDigest_prepareU8(JovHashDigest *out, void *data, size_t count)
{
    prepareKind(out, data, count, JOVHASH_UNIT_U8);
}

// count is in units, not bytes: an 8-byte buffer is passed as 4 here, as 2 to the U32 call and as
// 1 to the U64 call.
void JovHashDigest_prepareU16(JovHashDigest *out, void *data, size_t count)
{
    prepareKind(out, data, count, JOVHASH_UNIT_U16);
}

void JovHashDigest_prepareU32(JovHashDigest *out, void *data, size_t count)
{
    prepareKind(out, data, count, JOVHASH_UNIT_U32);
}

void JovHashDigest_prepareU64(JovHashDigest *out, void *data, size_t count)
{
    prepareKind(out, data, count, JOVHASH_UNIT_U64);
}

// Hands out the buffer only if the kind matches exactly and all n units fit. Asking for 2 units of
// a one-unit record gives null, not a partial buffer, and so does asking for 0.
static void *getKind(const JovHashDigest *out, size_t n, uint16_t kind)
{
    if (out == nullptr || out->unitKind != kind || n == 0 || out->unitCount < n) {
        return nullptr;
    }
    return out->data;
}

uint8_t *JovHashDigest_getU8(const JovHashDigest *out, size_t n)
{
    return static_cast<uint8_t *>(getKind(out, n, JOVHASH_UNIT_U8));
}

uint16_t *JovHashDigest_getU16(const JovHashDigest *out, size_t n)
{
    return static_cast<uint16_t *>(getKind(out, n, JOVHASH_UNIT_U16));
}

uint32_t *JovHashDigest_getU32(const JovHashDigest *out, size_t n)
{
    return static_cast<uint32_t *>(getKind(out, n, JOVHASH_UNIT_U32));
}

uint64_t *JovHashDigest_getU64(const JovHashDigest *out, size_t n)
{
    return static_cast<uint64_t *>(getKind(out, n, JOVHASH_UNIT_U64));
}

// 0x1234 becomes the bytes 0x12 0x34 in a byte record but one native-order unit in a U16 record.
size_t JovHashDigest_setU16(JovHashDigest *out, uint16_t value)
{
    return setOne<uint16_t>(out, value, JOVHASH_UNIT_U16);
}

size_t JovHashDigest_setU32(JovHashDigest *out, uint32_t value)
{
    return setOne<uint32_t>(out, value, JOVHASH_UNIT_U32);
}

size_t JovHashDigest_setU64(JovHashDigest *out, uint64_t value)
{
    return setOne<uint64_t>(out, value, JOVHASH_UNIT_U64);
}

size_t JovHashDigest_setU32x2(JovHashDigest *out, uint32_t first, uint32_t second)
{
    return setPair<uint32_t>(out, first, second, JOVHASH_UNIT_U32);
}

size_t JovHashDigest_setU64x2(JovHashDigest *out, uint64_t first, uint64_t second)
{
    return setPair<uint64_t>(out, first, second, JOVHASH_UNIT_U64);
}

void JovHashDigest_setNull(JovHashDigest *out)
{
    if (!usable(out)) {
        return;
    }
    // Unit size times count gives the bytes to clear: two U64 units are 16 bytes. An unknown kind
    // has size 0 and is skipped.
    size_t unit = unitSize(out->unitKind);
    if (unit > 0) {
        memset(out->data, 0, unit * out->unitCount);
    }
}

/* ---- Hexadecimal formatting ---- */

int JovHash_formatHexa32v(char *buf, size_t size, int bits, const uint32_t *words)
{
    if (bits <= 0) {
        if (buf != nullptr && size > 0) {
            buf[0] = '\0';
        }
        return 0;
    }
    // Rounds up to whole hex digits: 13 bits need (13 + 3) / 4 = 4.
    int digits = (bits + 3) / 4;
    // As with snprintf, the full digit count is returned even with no buffer, so a caller can
    // measure first and then allocate one more byte for the terminator.
    if (buf == nullptr || size == 0) {
        return digits;
    }
    // size is at least 1 here, so size - 1 cannot wrap. A short buffer keeps the leading digits.
    size_t count = static_cast<size_t>(digits) < size - 1 ? static_cast<size_t>(digits) : size - 1;
    for (size_t i = 0; i < count; i++) {
        // words[0] is least significant while text starts with the top digit, so nibbles are
        // visited backwards. For 64 bits, i = 0 gives nibble 15, which is word 1 shifted right by
        // 28.
        size_t nibble = static_cast<size_t>(digits) - 1 - i;
        uint32_t word = words == nullptr ? 0 : words[nibble / 8];
        buf[i] = kHexDigits[(word >> (4 * (nibble % 8))) & 0xF];
    }
    buf[count] = '\0';
    return digits;
}

int JovHash_formatHexa32(char *buf, size_t size, int bits, uint32_t value)
{
    // Only one word stands behind &value; more than 32 bits would index past it.
    return JovHash_formatHexa32v(buf, size, bits > 32 ? 32 : bits, &value);
}

int JovHash_formatHexa64(char *buf, size_t size, int bits, uint64_t value)
{
    uint32_t words[2];
    // Splits the value into low word then high word, the order JovHash_formatHexa32v reads.
    JovHash_from64v(64, words, 2, &value, 1);
    return JovHash_formatHexa32v(buf, size, bits > 64 ? 64 : bits, words);
}

int JovHash_formatHexa128(char *buf, size_t size, int bits, uint64_t low, uint64_t high)
{
    // The low half goes first so that the words run from least to most significant; the text still
    // begins with high.
    uint64_t in[2] = {low, high};
    uint32_t words[4];
    JovHash_from64v(128, words, 4, in, 2);
    return JovHash_formatHexa32v(buf, size, bits > 128 ? 128 : bits, words);
}

// Fills all out_count words whatever bits says; bits only sets the returned word count, for
// instance 3 for 65 bits.
int JovHash_from64v(int bits, uint32_t *out, size_t out_count, const uint64_t *in, size_t in_count)
{
    if (out != nullptr) {
        for (size_t i = 0; i < out_count; i++) {
            // Each input supplies two outputs, low half first: i = 3 takes the high half of in[1].
            // Outputs beyond the input become 0.
            size_t k = i / 2;
            uint64_t source = (in != nullptr && k < in_count) ? in[k] : 0;
            out[i] = static_cast<uint32_t>(i % 2 == 0 ? source : source >> 32);
        }
    }
    return bits <= 0 ? 0 : (bits + 31) / 32;
}

// Prints bytes in memory order with the high nibble first, so 0x1F gives "1f". Unlike the word
// formatters, it does not reverse the order.
size_t JovHash_formatHexaBytes(char *buf, size_t size, const void *bytes, size_t n)
{
    size_t digits = 2 * n;
    if (buf == nullptr || size == 0) {
        return digits;
    }
    // Null input yields an empty string, yet the return value is still 2 * n.
    if (bytes == nullptr) {
        buf[0] = '\0';
        return digits;
    }
    const auto *src = static_cast<const uint8_t *>(bytes);
    size_t count = digits < size - 1 ? digits : size - 1;
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = src[i / 2];
        buf[i] = kHexDigits[i % 2 == 0 ? byte >> 4 : byte & 0xF];
    }
    buf[count] = '\0';
    // The untruncated length; a result of size or more tells the caller that digits were cut off.
    return digits;
}
