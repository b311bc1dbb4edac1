/*
 * test_hash_crc.cpp -- the CRC engine, its five presets, Adler-32 and the
 * bit-reflection helpers.
 */
#include "hash_cores.h"
#include "hash_cpu.h"

#include "jovsal/hash.h"
#include "jovsal/hashalg.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// The array holds ten bytes because of the closing NUL, so the tests pass the length 9 explicitly;
// sizeof would hash the NUL as well.
const char kCheck[] = "123456789";

struct Preset {
    const char *name;
    uint32_t check;
};

/* The catalogue check values of "123456789". */
const Preset kPresets[] = {
    {"crc32", 0xCBF43926}, {"crc32c", 0xE3069283}, {"crc16", 0xBB3D}, {"ccitt", 0x29B1}, {"xmodem", 0x31C3},
};

// Picks the finishing routine by the row's result width and widens a 16-bit CRC to 32 bits, so one
// comparison against Preset::check serves all five presets.
uint32_t rowValue(const JovHashAlgorithm *alg, void *state)
{
    return alg->resultBits == 16 ? JovHashAlgorithm_final16(alg, state) : JovHashAlgorithm_final32(alg, state);
}

TEST(HashCrc, PresetCheckValuesWithAndWithoutTable)
{
    for (const Preset &p : kPresets) {
        SCOPED_TRACE(p.name);
        const JovHashAlgorithm *alg = JovHash_algorithmByName(p.name);
        ASSERT_NE(alg, nullptr);
        // 32 bytes is the smallest CRC state that init accepts; EngineEdges checks that 31 is
        // refused.
        alignas(8) uint8_t state[32];
        /* The preset's own prepared table. */
        ASSERT_EQ(JovHashAlgorithm_init(alg, state, sizeof state), state);
        JovHashAlgorithm_update(alg, state, kCheck, 9);
        EXPECT_EQ(rowValue(alg, state), p.check);
        /* Bit by bit: a short buffer detaches the table. */
        uint8_t small[16];
        // The update above has advanced the register, so each variant starts with a fresh init. It
        // must come before prepare, which changes the table of an already initialised state.
        JovHashAlgorithm_init(alg, state, sizeof state);
        // 256 table entries need at least 256 bytes even at one byte each, so 16 bytes is too
        // small for the narrow presets as well as the 32-bit ones.
        EXPECT_EQ(JovHashCRC_prepare(state, small, sizeof small), nullptr);
        JovHashAlgorithm_update(alg, state, kCheck, 9);
        EXPECT_EQ(rowValue(alg, state), p.check);
        /* A table the caller prepares. */
        alignas(4) uint8_t table[1024];
        // 1024 bytes is 256 entries of 4 bytes, enough for the widest preset. Feeding single bytes
        // afterwards also shows that the CRC does not depend on how the input is split.
        JovHashAlgorithm_init(alg, state, sizeof state);
        EXPECT_EQ(JovHashCRC_prepare(state, table, sizeof table), table);
        for (int i = 0; i < 9; i++) {
            JovHashAlgorithm_update(alg, state, kCheck + i, 1);
        }
        EXPECT_EQ(rowValue(alg, state), p.check);
    }
    EXPECT_EQ(JovHashCRC32_digest(kCheck, 9), 0xCBF43926u);
    EXPECT_EQ(JovHashCRC32C_digest(kCheck, 9), 0xE3069283u);
    EXPECT_EQ(JovHashCRC16_digest(kCheck, 9), 0xBB3D);
    EXPECT_EQ(JovHashCCITT_digest(kCheck, 9), 0x29B1);
    EXPECT_EQ(JovHashXModem_digest(kCheck, 9), 0x31C3);
}

TEST(HashCrc, GenericEngineOtherWidths)
{
    /* Catalogue entries beyond the presets: narrow, reflected and odd widths. */
    struct Case {
        const char *name;
        int width;
        // The polynomial is given in its unreflected form even where reflected is 1: KERMIT has
        // 0x1021 here, not the mirrored 0x8408. The engine does the mirroring itself.
        uint32_t poly, init, xorout;
        int reflected;
        uint32_t check;
    } cases[] = {
        {"CRC-8/SMBUS", 8, 0x07, 0, 0, 0, 0xF4},
        {"CRC-8/MAXIM-DOW", 8, 0x31, 0, 0, 1, 0xA1},
        {"CRC-5/USB", 5, 0x05, 0x1F, 0x1F, 1, 0x19},
        {"CRC-7/MMC", 7, 0x09, 0, 0, 0, 0x75},
        {"CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, 0, 0, 0x21CF02},
        {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFC891918},
        {"CRC-16/KERMIT", 16, 0x1021, 0, 0, 1, 0x2189},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alignas(8) uint8_t ctx[32];
        ASSERT_EQ(JovHashCRC_init(ctx, sizeof ctx, c.width, c.poly, c.init, c.xorout, c.reflected), ctx);
        JovHashCRC_append(ctx, kCheck, 9);
        EXPECT_EQ(JovHashCRC_final(ctx), c.check) << "bitwise";
        alignas(4) uint8_t table[1024];
        // Reset returns the register to the initial value but keeps width, polynomial and the
        // other parameters, so prepare can build the table for the same CRC without another init.
        JovHashCRC_reset(ctx);
        JovHashCRC_prepare(ctx, table, sizeof table);
        JovHashCRC_append(ctx, kCheck, 4);
        JovHashCRC_append(ctx, kCheck + 4, 5);
        EXPECT_EQ(JovHashCRC_final(ctx), c.check) << "table";
        /* final leaves the register: appending continues the same CRC. */
        EXPECT_EQ(JovHashCRC_final(ctx), c.check);
    }
}

/* The folding (carry-less multiply) path, the sliced tables and the bitwise
 * engine agree on CRC-32 and CRC-32C at every length around the fold sizes. */
TEST(HashCrc, FoldSlicedAndBitwiseAgree)
{
    // 700 bytes cover the longest read: len rises by 1 up to 200, then by 37 up to 681, and the
    // input starts at offset 1, so the last byte used is at index 681.
    std::vector<uint8_t> data(700);
    uint32_t x = 12345;
    // A fixed linear congruential sequence keeps the data the same in each run. The shift takes
    // bits 16 to 23, because the low bits of such a generator repeat after short periods.
    for (auto &b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    for (int castagnoli = 0; castagnoli < 2; castagnoli++) {
        alignas(8) uint8_t ctx[32];
        for (size_t len = 0; len <= data.size(); len += (len < 200 ? 1 : 37)) {
            JovHashCRC_init(ctx, sizeof ctx, 32, castagnoli ? 0x1EDC6F41 : 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 1);
            JovHashCRC_append(ctx, data.data() + 1, len); /* bitwise, unaligned start */
            uint32_t bitwise = JovHashCRC_final(ctx);
            // The core takes and returns the raw register. The starting value 0xFFFFFFFF is passed
            // in and the complement stands for the final xor with 0xFFFFFFFF that the generic
            // engine applies itself.
            uint32_t sliced = ~jhash_crc32Reflected(castagnoli, 0xFFFFFFFF, data.data() + 1, len, false);
            EXPECT_EQ(sliced, bitwise) << castagnoli << " " << len;
            if (jhash_clmulUsable()) {
                uint32_t folded = ~jhash_crc32Reflected(castagnoli, 0xFFFFFFFF, data.data() + 1, len, true);
                EXPECT_EQ(folded, bitwise) << castagnoli << " " << len;
            }
            uint32_t row = castagnoli ? JovHashCRC32C_digest(data.data() + 1, len) : JovHashCRC32_digest(data.data() + 1, len);
            EXPECT_EQ(row, bitwise);
        }
    }
}

TEST(HashCrc, EngineEdges)
{
    alignas(8) uint8_t ctx[32];
    // Widths from 1 to 32 are valid, so 0 and 33 probe just outside the range, as 31 does for the
    // state size.
    EXPECT_EQ(JovHashCRC_init(nullptr, 32, 32, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(JovHashCRC_init(ctx, 31, 32, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(JovHashCRC_init(ctx, 32, 0, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(JovHashCRC_init(ctx, 32, 33, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(JovHashCRC_final(nullptr), 0u);
    EXPECT_EQ(JovHashCRC_reset(nullptr), nullptr);
    JovHashCRC_append(nullptr, kCheck, 9);

    /* A 1023-byte buffer is too small for 32-bit entries: bitwise, same CRC. */
    JovHashCRC32_init(ctx, sizeof ctx);
    std::vector<uint8_t> table(1023);
    EXPECT_EQ(JovHashCRC32_prepare(ctx, table.data(), table.size()), nullptr);
    // A refused table leaves the state initialised, so appending can go on without a new init.
    JovHashCRC32_append(ctx, kCheck, 9);
    EXPECT_EQ(JovHashCRC32_final(ctx), 0xCBF43926u);

    /* ccitt of no bytes is its initial value; a null state writes 0. */
    JovHashCCITT_init(ctx, sizeof ctx);
    EXPECT_EQ(JovHashCCITT_final(ctx), 0xFFFF);
    EXPECT_EQ(JovHashCCITT_final(nullptr), 0);
    EXPECT_EQ(JovHashCRC32_init(ctx, 31), nullptr);
}

TEST(HashCrc, Adler32)
{
    // The low half is 1 plus the byte sum: 1 + 477 = 478 = 0x01DE. The high half sums the running
    // low halves: 2334 = 0x091E.
    EXPECT_EQ(JovHashAdler32_digest(kCheck, 9), 0x091E01DEu);
    EXPECT_EQ(JovHashAdler32_digest("", 0), 1u);
    EXPECT_EQ(JovHashAdler32_final(nullptr), 1u);
    /* Runs around the 5552-byte reduction interval; values from zlib.adler32. */
    std::vector<uint8_t> ff(5553, 0xFF);
    // Bytes of 0xFF make the sums grow fastest, so a reduction that came too late would overflow
    // here. Low half: 1 + 5552 * 255 = 1415761, which is 39820 = 0x9B8C modulo 65521.
    EXPECT_EQ(JovHashAdler32_digest(ff.data(), 5552), 0xF18F9B8Cu);
    EXPECT_EQ(JovHashAdler32_digest(ff.data(), 5553), 0x8E299C8Bu);
    /* Bytewise, short and long updates agree. */
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 8));
    uint32_t whole = JovHashAdler32_digest(data.data(), data.size());
    uint8_t state[4];
    JovHashAdler32_init(state, sizeof state);
    // The sizes sit around 16 and 5552. One round adds up to 16706 bytes, so the list starts
    // again, and the final piece is cut to the 3245 bytes left.
    size_t pieces[] = {1, 15, 16, 17, 5551, 5552, 5553, 1};
    size_t off = 0;
    for (size_t i = 0; off < data.size(); i++) {
        size_t n = std::min(pieces[i % 8], data.size() - off);
        JovHashAdler32_append(state, data.data() + off, n);
        off += n;
    }
    EXPECT_EQ(JovHashAdler32_final(state), whole);
}

TEST(HashCrc, BitReflect)
{
    EXPECT_EQ(Jov_bitreflect32(0x04C11DB7), 0xEDB88320u);
    EXPECT_EQ(Jov_bitreflect16(0x8005), 0xA001);
    EXPECT_EQ(Jov_bitreflect8(0x01), 0x80);
    EXPECT_EQ(Jov_bitreflect8(0xF0), 0x0F);

    /* Overlapping move, destination one byte after the source. */
    uint8_t buf[5] = {0x01, 0x02, 0x03, 0x04, 0x00};
    // Copying forwards would overwrite a source byte before it is read: buf[1] would become 0x80
    // and then be reflected back into buf[2] as 0x01 instead of 0x40.
    Jov_bitreflect8move(buf + 1, buf, 4);
    const uint8_t want[5] = {0x01, 0x80, 0x40, 0xC0, 0x20};
    EXPECT_EQ(memcmp(buf, want, 5), 0);

    uint16_t w16[3] = {0x8005, 0x0001, 0xFFFF};
    Jov_bitreflect16v(w16, 3);
    EXPECT_EQ(w16[0], 0xA001);
    EXPECT_EQ(w16[1], 0x8000);
    EXPECT_EQ(w16[2], 0xFFFF);

    uint32_t w32[3] = {0x04C11DB7, 1, 0}, out32[3];
    Jov_bitreflect32move(out32, w32, 3);
    EXPECT_EQ(out32[0], 0xEDB88320u);
    EXPECT_EQ(out32[1], 0x80000000u);
    /* Overlap backwards for 32-bit elements as well. */
    Jov_bitreflect32move(w32 + 1, w32, 2);
    EXPECT_EQ(w32[1], 0xEDB88320u);
    EXPECT_EQ(w32[2], 0x80000000u);
    Jov_bitreflect32v(w32, 0); /* count 0 does nothing */
    EXPECT_EQ(w32[0], 0x04C11DB7u);
}

} // namespace
