// The hash interface: FNV vectors, output records and their setters, the
// fixed-shape finals, the refusal of records too small for a digest, and the
// hexadecimal formatting.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

// Exercises one hash state through two routes: entry points named after an algorithm, and generic
// calls that dispatch through a JovHashAlgorithm descriptor. Data goes through init, then update,
// then a final that writes into a caller-owned buffer described by a JovHashDigest record, which
// has to be prepared with a unit width and a count first. The FNV rows give integers that a short
// byte record may cut, while a fake 16-byte descriptor gives a result that must fit whole or be
// refused. Refusal checks fill their targets with non-zero values beforehand, so that a stray
// write or a missing clear shows. The tests share constants alone, so their order does not matter.
struct FnvCase {
    const char *text;
    uint32_t fnv1, fnv1a;
    uint64_t fnv1_64, fnv1a_64;
};

// The empty text leaves the offset basis unchanged, so both variants agree there. They part from
// the first byte on, because FNV-1 multiplies before the xor and FNV-1a after it.
const FnvCase kFnvCases[] = {
    {"", 0x811c9dc5u, 0x811c9dc5u, 0xcbf29ce484222325ull, 0xcbf29ce484222325ull},
    {"a", 0x050c5d7eu, 0xe40c292cu, 0xaf63bd4c8601b7beull, 0xaf63dc4c8601ec8cull},
    {"foobar", 0x31f0b262u, 0xbf9cf968u, 0x340d8765a4dda9c2ull, 0x85944171f73967e8ull},
};

TEST(HashFnv, PublishedVectors)
{
    for (const auto &c : kFnvCases) {
        size_t n = strlen(c.text);
        EXPECT_EQ(JovHashFNV1_digest(c.text, n), c.fnv1) << c.text;
        EXPECT_EQ(JovHashFNV1a_digest(c.text, n), c.fnv1a) << c.text;
        EXPECT_EQ(JovHashFNV1_64_digest(c.text, n), c.fnv1_64) << c.text;
        EXPECT_EQ(JovHashFNV1a_64_digest(c.text, n), c.fnv1a_64) << c.text;
    }
}

TEST(HashFnv, StreamingAndFinalKeepsState)
{
    // One 32-bit word is the whole context, so the running hash and the final value are the same
    // number.
    uint32_t state;
    ASSERT_EQ(JovHashFNV1a_init(&state, sizeof state), &state);
    JovHashFNV1a_append(&state, "foo", 3);
    EXPECT_EQ(JovHashFNV1a_final(&state), JovHashFNV1a_digest("foo", 3));
    JovHashFNV1a_append(&state, "bar", 3);  // final left the running hash alone
    EXPECT_EQ(JovHashFNV1a_final(&state), 0xbf9cf968u);
    // The generic call reads the state that the named entry points built, so the two routes must
    // agree on its layout.
    EXPECT_EQ(JovHashAlgorithm_final32(JovHashFNV1a_algorithm(), &state), 0xbf9cf968u);
    EXPECT_EQ(JovHashFNV1a_reset(&state), &state);
    EXPECT_EQ(JovHashFNV1a_final(&state), 0x811c9dc5u);
}

TEST(HashFnv, Descriptors)
{
    const JovHashAlgorithm *a32 = JovHashFNV1_algorithm();
    const JovHashAlgorithm *a64 = JovHashFNV1a_64_algorithm();
    EXPECT_EQ(JovHashAlgorithm_getDigestLength(a32), 4u);
    EXPECT_EQ(JovHashAlgorithm_getDigestLength(a64), 8u);
    EXPECT_EQ(JovHashAlgorithm_getContextSize(a64), 8u);
    EXPECT_EQ(JovHashAlgorithm_getResultBits(a32), 32u);
    EXPECT_EQ(JovHashAlgorithm_getDigestBits(a64), 64u);
    EXPECT_EQ(JovHashAlgorithm_getBlockLength(a32), 0u);
    // These slots may be empty: the generic init still has to work on an FNV row, as the capacity
    // test below shows by getting its state pointer back.
    EXPECT_EQ(a32->init, nullptr);
    EXPECT_EQ(a32->digest, nullptr);
    EXPECT_EQ(a32->spare, nullptr);
    EXPECT_EQ(JovHashAlgorithm_getDigestLength(nullptr), 0u);
    EXPECT_EQ(JovHashAlgorithm_getContextSize(nullptr), 0u);
}

TEST(HashFnv, InitRefusesShortCapacityAndNulls)
{
    uint32_t state;
    // Three bytes cannot hold the 4-byte context. Refusal is reported as null, and success as the
    // state pointer itself.
    EXPECT_EQ(JovHashAlgorithm_init(JovHashFNV1_algorithm(), &state, 3), nullptr);
    EXPECT_EQ(JovHashAlgorithm_init(JovHashFNV1_algorithm(), nullptr, 4), nullptr);
    EXPECT_EQ(JovHashAlgorithm_init(nullptr, &state, 4), nullptr);
    EXPECT_EQ(JovHashAlgorithm_init(JovHashFNV1_algorithm(), &state, 4), &state);
}

TEST(HashFnv, FinalIntoByteRecordsIsBigEndianAndCut)
{
    const JovHashAlgorithm *alg = JovHashFNV1a_algorithm();
    uint32_t state;
    JovHashAlgorithm_init(alg, &state, sizeof state);
    JovHashAlgorithm_update(alg, &state, "a", 1);  // 0xe40c292c

    uint8_t four[4] = {};
    JovHashDigest out;
    JovHashDigest_prepareU8(&out, four, 4);
    // The value 0xe40c292c is laid out high byte first as e4 0c 29 2c, whatever the byte order of
    // the machine.
    EXPECT_EQ(JovHashAlgorithm_final(alg, &state, &out), 4u);
    EXPECT_EQ(four[0], 0xe4);
    EXPECT_EQ(four[3], 0x2c);

    // A 2-byte record takes the two high bytes and nothing beyond them.
    uint8_t two[3] = {0x55, 0x55, 0x55};
    JovHashDigest_prepareU8(&out, two, 2);
    // Calling through the descriptor's own slot takes the cut form and returns the 2 bytes
    // written, not the 4 of the full digest.
    EXPECT_EQ(alg->final(alg, &state, &out), 2u);
    EXPECT_EQ(two[0], 0xe4);
    EXPECT_EQ(two[1], 0x0c);
    EXPECT_EQ(two[2], 0x55);

    // A unit record of another width receives nothing.
    uint16_t half[2] = {7, 7};
    JovHashDigest_prepareU16(&out, half, 2);
    JovHashAlgorithm_final(alg, &state, &out);
    EXPECT_EQ(half[0], 7);
    // A 32-bit row is neither widened nor narrowed for another integer shape; the caller gets 0.
    EXPECT_EQ(JovHashAlgorithm_final64(alg, &state), 0u);
    EXPECT_EQ(JovHashAlgorithm_final16(alg, &state), 0u);
}

TEST(HashFnv, NullStateFinalGivesBasisAndDigestClearsRecord)
{
    EXPECT_EQ(JovHashAlgorithm_final32(JovHashFNV1_algorithm(), nullptr), 0x811c9dc5u);
    EXPECT_EQ(JovHashAlgorithm_final64(JovHashFNV1_64_algorithm(), nullptr), 0xcbf29ce484222325ull);
    // Starts non-zero so that the clearing can be told from a record left alone.
    uint32_t unit = 99;
    JovHashDigest out;
    JovHashDigest_prepareU32(&out, &unit, 1);
    // With no state passed there is nothing to run update on, so a row without a one-shot routine
    // can only clear the record.
    JovHashAlgorithm_digest(JovHashFNV1_algorithm(), nullptr, "abc", 3, &out);
    EXPECT_EQ(unit, 0u);  // FNV has no one-shot routine
}

TEST(HashFnv, FinalnRefusesRecordsTooSmall)
{
    const JovHashAlgorithm *alg = JovHashFNV1_64_algorithm();
    uint64_t state;
    JovHashAlgorithm_init(alg, &state, sizeof state);
    JovHashAlgorithm_update(alg, &state, "a", 1);
    uint8_t buf[16];
    memset(buf, 0x55, sizeof buf);
    // Unlike a final into a prepared byte record, finaln does not cut: 7 bytes for an 8-byte
    // digest give 0 and leave the buffer as it was.
    EXPECT_EQ(JovHashAlgorithm_finaln(alg, &state, buf, 7), 0u);
    EXPECT_EQ(buf[0], 0x55);
    // A larger buffer is fine. The digest af63bd4c8601b7be fills bytes 0 to 7, and byte 8 keeps
    // its fill.
    EXPECT_EQ(JovHashAlgorithm_finaln(alg, &state, buf, 16), 8u);
    EXPECT_EQ(buf[0], 0xaf);
    EXPECT_EQ(buf[7], 0xbe);
    EXPECT_EQ(buf[8], 0x55);
    EXPECT_EQ(JovHashAlgorithm_finaln(nullptr, &state, buf, 16), 0u);
}

// A stand-in message digest of 16 bytes: writes only into a byte record that
// takes it whole, as the message-digest rows do.
size_t fakeFinal(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    // Asks for all 16 bytes before writing, so a short record or one of another unit width yields
    // null and stays untouched.
    uint8_t *dst = JovHashDigest_getU8(out, 16);
    if (dst == nullptr) {
        return 0;
    }
    // A missing state counts as seed 0. Otherwise the seed is the state byte, which makes the
    // output depend on how much was fed.
    uint8_t seed = state == nullptr ? 0 : *static_cast<uint8_t *>(state);
    for (int i = 0; i < 16; i++) {
        dst[i] = static_cast<uint8_t>(seed + i);
    }
    return 16;
}
void fakeReset(const JovHashAlgorithm *, void *state)
{
    *static_cast<uint8_t *>(state) = 0;
}
void fakeUpdate(const JovHashAlgorithm *, void *state, const void *, size_t length)
{
    *static_cast<uint8_t *>(state) = static_cast<uint8_t>(*static_cast<uint8_t *>(state) + length);
}
// Has no init and no one-shot routine, so the generic calls must get by with reset, update and
// final. The 128 bits match the 16 bytes fakeFinal writes, and the 512 bits come back as a block
// length of 64 bytes.
const JovHashAlgorithm kFakeDigest = {nullptr, fakeReset, fakeUpdate, fakeFinal, nullptr, nullptr, 0, 128, 512, 1};

TEST(HashInterface, MessageDigestIntoTooSmallRecordWritesNothingAndReturnsZero)
{
    uint8_t state;
    // The state byte is uninitialised until here; the later check for 0 relies on init having run
    // fakeReset.
    JovHashAlgorithm_init(&kFakeDigest, &state, 1);
    uint8_t buf[32];
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(JovHashAlgorithm_finaln(&kFakeDigest, &state, buf, 8), 0u);
    // One byte short is still refused, and the size is checked before the input is fed; otherwise
    // the state would have become 3.
    EXPECT_EQ(JovHashAlgorithm_digestn(&kFakeDigest, &state, "xyz", 3, buf, 15), 0u);
    EXPECT_EQ(state, 0);  // nothing was fed either
    for (uint8_t b : buf) {
        ASSERT_EQ(b, 0xAA);
    }
    // Given a state, digestn works without a one-shot routine. The reset gives 0 and the 3 input
    // bytes make the seed 3, so the output runs from 3 to 3 + 15 = 18.
    EXPECT_EQ(JovHashAlgorithm_digestn(&kFakeDigest, &state, "xyz", 3, buf, 32), 16u);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[15], 18);
    EXPECT_EQ(buf[16], 0xAA);
    EXPECT_EQ(JovHashAlgorithm_getBlockLength(&kFakeDigest), 64u);
    // Integer shapes get nothing from a message digest.
    EXPECT_EQ(JovHashAlgorithm_final64(&kFakeDigest, &state), 0u);
}

TEST(HashInterface, NullDescriptorClearsRecords)
{
    uint32_t units[2] = {5, 6};
    JovHashDigest out;
    JovHashDigest_prepareU32(&out, units, 2);
    JovHashAlgorithm_final(nullptr, nullptr, &out);
    EXPECT_EQ(units[0], 0u);
    EXPECT_EQ(units[1], 0u);
    // Made non-zero again, since the final above has already cleared it.
    units[0] = 5;
    JovHashAlgorithm_digest(nullptr, nullptr, "a", 1, &out);
    EXPECT_EQ(units[0], 0u);
    uint32_t second = 9;
    EXPECT_EQ(JovHashAlgorithm_final32x(nullptr, nullptr, &second), 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(JovHashAlgorithm_digestn(nullptr, nullptr, "a", 1, units, 8), 0u);
    // These two have no result to compare; the check is that a null descriptor is tolerated.
    JovHashAlgorithm_reset(nullptr, units);
    JovHashAlgorithm_update(nullptr, units, "a", 1);
}

TEST(HashDigestRecord, PrepareAndGet)
{
    uint8_t bytes[4];
    JovHashDigest out;
    // The count is held at 65535 rather than wrapping. The array has just 4 bytes, so nothing may
    // be written through this record before it is prepared again.
    JovHashDigest_prepareU8(&out, bytes, 100000);
    EXPECT_EQ(out.unitCount, 65535);
    EXPECT_EQ(out.unitKind, JOVHASH_UNIT_U8);
    JovHashDigest_prepareU8(&out, bytes, 4);
    EXPECT_EQ(JovHashDigest_getU8(&out, 4), bytes);
    // A getter hands out the pointer only if the whole request fits: 5 of 4 units, zero units,
    // another width or a null record all give null.
    EXPECT_EQ(JovHashDigest_getU8(&out, 5), nullptr);
    EXPECT_EQ(JovHashDigest_getU8(&out, 0), nullptr);
    EXPECT_EQ(JovHashDigest_getU32(&out, 1), nullptr);
    EXPECT_EQ(JovHashDigest_getU8(nullptr, 1), nullptr);
    JovHashDigest_prepare(&out);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.unitKind, 0);
    EXPECT_EQ(out.unitCount, 0);
}

TEST(HashDigestRecord, SettersTable)
{
    struct Case {
        const char *what;
        int count;               // bytes available in a byte record
        size_t (*set)(JovHashDigest *);
        size_t result;
        const char *hex;         // the bytes written, as hex
    };
    // Integers go in high byte first and are cut at the record's end. For "u32x2 into 6" the first
    // word gives 01020304 and the second only its high half, 0a0b.
    const Case cases[] = {
        {"u16 into 1", 1, [](JovHashDigest *o) { return JovHashDigest_setU16(o, 0xABCD); }, 1, "ab"},
        {"u16 into 4", 4, [](JovHashDigest *o) { return JovHashDigest_setU16(o, 0xABCD); }, 2, "abcd"},
        {"u32 into 3", 3, [](JovHashDigest *o) { return JovHashDigest_setU32(o, 0x01020304); }, 3, "010203"},
        {"u64 into 8", 8, [](JovHashDigest *o) { return JovHashDigest_setU64(o, 0x0102030405060708ull); }, 8,
         "0102030405060708"},
        {"u32x2 into 6", 6, [](JovHashDigest *o) { return JovHashDigest_setU32x2(o, 0x01020304, 0x0a0b0c0d); }, 6,
         "010203040a0b"},
        {"u32x2 into 4", 4, [](JovHashDigest *o) { return JovHashDigest_setU32x2(o, 0x01020304, 0x0a0b0c0d); }, 4,
         "01020304"},
        {"u64x2 into 16", 16,
         [](JovHashDigest *o) { return JovHashDigest_setU64x2(o, 0x1112131415161718ull, 0x2122232425262728ull); },
         16, "11121314151617182122232425262728"},
    };
    for (const auto &c : cases) {
        // Larger than the longest result of 16, so that the byte just past the result can be read
        // as a zero guard below.
        uint8_t buf[20];
        memset(buf, 0, sizeof buf);
        JovHashDigest out;
        JovHashDigest_prepareU8(&out, buf, c.count);
        EXPECT_EQ(c.set(&out), c.result) << c.what;
        char hex[64];
        JovHash_formatHexaBytes(hex, sizeof hex, buf, c.result);
        EXPECT_STREQ(hex, c.hex) << c.what;
        EXPECT_EQ(buf[c.result], 0) << c.what;
    }

    uint64_t units[2] = {0, 0};
    JovHashDigest out;
    JovHashDigest_prepareU64(&out, units, 1);
    // The result counts bytes, not units: one 64-bit unit gives 8, and the second value is dropped
    // whole.
    EXPECT_EQ(JovHashDigest_setU64x2(&out, 1, 2), 8u);
    EXPECT_EQ(units[1], 0u);
    JovHashDigest_prepareU64(&out, units, 2);
    EXPECT_EQ(JovHashDigest_setU64x2(&out, 1, 2), 16u);
    EXPECT_EQ(units[1], 2u);
    uint32_t words[2] = {0, 0};
    JovHashDigest_prepareU32(&out, words, 2);
    EXPECT_EQ(JovHashDigest_setU32x2(&out, 3, 4), 8u);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[1], 4u);
    JovHashDigest_setU64(&out, 77);  // wrong width: untouched
    EXPECT_EQ(words[0], 3u);
    // Clears the full record, not just its first unit: the second word goes from 4 to 0.
    JovHashDigest_setNull(&out);
    EXPECT_EQ(words[1], 0u);
}

TEST(HashHex, Formatting)
{
    char buf[64];
    // The low half is passed first but printed last, so a low half of 1 ends the 32 digits.
    EXPECT_EQ(JovHash_formatHexa128(buf, sizeof buf, 128, 1, 0), 32);
    EXPECT_EQ(std::string(buf), std::string(31, '0') + "1");
    EXPECT_EQ(JovHash_formatHexa128(buf, sizeof buf, 128, 0x0123456789abcdefull, 0xfedcba9876543210ull), 32);
    EXPECT_STREQ(buf, "fedcba98765432100123456789abcdef");

    uint32_t word = 0x3abcdef1;
    // Digits are the bit count divided by 4, rounded up: 30 bits need 8. Bits above the count are
    // dropped, so 1 bit of ...f1 prints as "1".
    EXPECT_EQ(JovHash_formatHexa32v(buf, sizeof buf, 30, &word), 8);
    EXPECT_STREQ(buf, "3abcdef1");
    EXPECT_EQ(JovHash_formatHexa32v(buf, sizeof buf, 1, &word), 1);
    EXPECT_STREQ(buf, "1");
    buf[0] = 'x';
    // The return value is the full length of 8 even when the text is cut. Capacity includes the
    // terminator, so 1 leaves an empty string and 4 leaves three digits.
    EXPECT_EQ(JovHash_formatHexa32v(buf, 1, 32, &word), 8);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(JovHash_formatHexa32v(buf, 4, 32, &word), 8);
    EXPECT_STREQ(buf, "3ab");
    EXPECT_EQ(JovHash_formatHexa32v(nullptr, 0, 32, &word), 8);
    EXPECT_EQ(JovHash_formatHexa32v(buf, sizeof buf, 0, &word), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(JovHash_formatHexa32(buf, sizeof buf, 40, 0xff), 8);  // capped at 32 bits
    EXPECT_STREQ(buf, "000000ff");
    EXPECT_EQ(JovHash_formatHexa64(buf, sizeof buf, 64, 0xcbf29ce484222325ull), 16);
    EXPECT_STREQ(buf, "cbf29ce484222325");
    EXPECT_EQ(JovHash_formatHexa64(buf, sizeof buf, 12, 0xabc), 3);
    EXPECT_STREQ(buf, "abc");

    const uint8_t bytes[] = {0x00, 0x9f, 0xa0};
    EXPECT_EQ(JovHash_formatHexaBytes(buf, sizeof buf, bytes, 3), 6u);
    EXPECT_STREQ(buf, "009fa0");
    // The cut falls on digits, not on byte pairs, so half of 9f remains.
    EXPECT_EQ(JovHash_formatHexaBytes(buf, 4, bytes, 3), 6u);
    EXPECT_STREQ(buf, "009");
    // Null input still reports the length for 3 bytes but writes an empty string.
    EXPECT_EQ(JovHash_formatHexaBytes(buf, sizeof buf, nullptr, 3), 6u);
    EXPECT_STREQ(buf, "");

    uint32_t words[5];
    const uint64_t in[2] = {0x1111111122222222ull, 0x3333333344444444ull};
    // 100 bits round up to 4 words, low half of each input first. The fifth word is not counted,
    // yet it is set to zero.
    EXPECT_EQ(JovHash_from64v(100, words, 5, in, 2), 4);
    EXPECT_EQ(words[0], 0x22222222u);
    EXPECT_EQ(words[1], 0x11111111u);
    EXPECT_EQ(words[3], 0x33333333u);
    EXPECT_EQ(words[4], 0u);
    EXPECT_EQ(JovHash_from64v(0, words, 0, in, 2), 0);
}

} // namespace
