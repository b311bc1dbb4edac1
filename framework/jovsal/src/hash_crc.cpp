/*
 * hash_crc.cpp -- the parametrised CRC engine (width up to 32, reflected or
 * normal, optional 256-entry table), its five presets with prepared static
 * tables, Adler-32 and the bit-reflection helpers. The table rows that bind
 * these routines are in hash_table.cpp.
 */
#include "hash_cores.h"

#include "jovsal/hashalg.h"

#include <array>

namespace {

// Swaps neighbouring bits, then pairs, then nibbles, and leaves the byte order to the byte swap.
// The value 1 goes 0x2, 0x8, 0x80 and ends as 0x80000000.
constexpr uint32_t reflect32(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(v);
}

/* Eight slices of a reflected 32-bit CRC: slice 0 is the ordinary byte table,
 * slice k advances a byte through k further zero bytes. */
using Slices = std::array<std::array<uint32_t, 256>, 8>;

// Takes the polynomial already reflected, since the register shifts right and the bit leaving it
// is the low one. Being constexpr, it lets the tables below be built at compile time.
constexpr Slices makeReflectedSlices(uint32_t poly)
{
    Slices t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            // A set low bit drops out and brings in the polynomial. For i = 0x80 seven plain
            // shifts give 1 and the eighth gives poly itself, so t[0][0x80] equals poly.
            c = (c >> 1) ^ ((c & 1) ? poly : 0);
        }
        t[0][i] = c;
    }
    for (int s = 1; s < 8; s++) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t prev = t[s - 1][i];
            // This is the ordinary one-byte step with a zero data byte, so it needs the whole of
            // slice 0 and the whole of slice s - 1 first.
            t[s][i] = (prev >> 8) ^ t[0][prev & 0xFF];
        }
    }
    return t;
}

// The polynomial must match the direction: reflected tables want it bit-reversed, normal ones as
// written. Entries have the register's own alignment, so a normal entry can be XORed straight into
// a register shifted left by 8.
constexpr std::array<uint16_t, 256> makeTable16(uint32_t poly, bool reflected)
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c;
        if (reflected) {
            c = i;
            for (int k = 0; k < 8; k++) {
                c = (c >> 1) ^ ((c & 1) ? poly : 0);
            }
        } else {
            c = i << 8;
            for (int k = 0; k < 8; k++) {
                // Only bit 15 decides, so bits pushed above it do no harm and the cast below drops
                // them. With poly 0x1021 and i = 1, c reaches 0x8000 after seven shifts, then
                // 0x11021, stored as 0x1021.
                c = (c & 0x8000) ? (c << 1) ^ poly : c << 1;
            }
        }
        t[i] = uint16_t(c);
    }
    return t;
}

// These constants are the bit reversals of 0x04C11DB7 and 0x1EDC6F41, the values
// jhash_crcPresetInit passes in normal form. Table and context polynomial must stay in step, or
// table and bitwise results would differ. The same holds for 0xA001 and 0x8005 below.
constexpr Slices kCrc32Slices = makeReflectedSlices(0xEDB88320u);
constexpr Slices kCrc32cSlices = makeReflectedSlices(0x82F63B78u);
constexpr std::array<uint16_t, 256> kCrc16Table = makeTable16(0xA001u, true);
constexpr std::array<uint16_t, 256> kCcittTable = makeTable16(0x1021u, false);

/* Slicing by eight over a reflected 32-bit register. */
uint32_t crcSliced(const Slices &t, uint32_t r, const uint8_t *p, size_t n)
{
    while (n >= 8) {
        // The register covers only the first four bytes of the block, so it is XORed into the low
        // word alone.
        uint32_t lo = jhash_load32le(p) ^ r;
        uint32_t hi = jhash_load32le(p + 4);
        // A byte's slice number is the count of bytes after it in the block: p[0] still has seven
        // to go and uses t[7], while p[7] uses t[0].
        r = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    // The last 0 to 7 bytes go through slice 0 one at a time. A length below 8 takes only this
    // loop.
    while (n--) {
        r = (r >> 8) ^ t[0][(r ^ *p++) & 0xFF];
    }
    return r;
}

/* Folding constants (see jhash_crcFold) of the two reflected presets. */
constexpr uint64_t kCrc32Fold[4] = {0x154442bd4, 0x1c6e41596, 0x1751997d0, 0x0ccaa009e};
constexpr uint64_t kCrc32cFold[4] = {0x740eef02, 0x9e4addf8, 0xf20c0dfe, 0x14cd00bd6};

/* One byte, bit by bit. Normal CRCs narrower than 8 bits run on a register
 * shifted up to 8 bits so that the byte lines up with its top. */
inline uint32_t crcBitwiseByte(const JhashCrcContext *ctx, uint32_t r, uint8_t b)
{
    uint32_t poly = ctx->poly;
    if (ctx->reflected) {
        // Only the low register byte meets the data. The higher bits just move down by 8, which is
        // why they are joined in after the loop.
        uint32_t t = (r ^ b) & 0xFF;
        for (int k = 0; k < 8; k++) {
            t = (t >> 1) ^ ((t & 1) ? poly : 0);
        }
        return (r >> 8) ^ t;
    }
    int width = ctx->width;
    if (width < 8) {
        // For width 5, up is 3: register and polynomial both move up three bits, bit 7 is tested
        // as the top, and the result moves back down, leaving a value below 32.
        int up = 8 - width;
        uint32_t t = ((r << up) ^ b) & 0xFF;
        uint32_t p8 = poly << up;
        for (int k = 0; k < 8; k++) {
            t = (t & 0x80) ? (t << 1) ^ p8 : t << 1;
        }
        return (t & 0xFF) >> up;
    }
    int s = width - 8;
    uint32_t top = 1u << (width - 1);
    // Masking before the shift back keeps out stray register bits above the width. At width 8 the
    // shift s is 0.
    uint32_t t = (((r >> s) ^ b) & 0xFF) << s;
    for (int k = 0; k < 8; k++) {
        t = (t & top) ? (t << 1) ^ poly : t << 1;
    }
    // The left shift can leave bits above the width in the register. They are tolerated here,
    // because the next step masks them and jhash_crcFinal cuts them off.
    return (r << 8) ^ t;
}

} // namespace

// Works on the raw register: the initial value and the final XOR are the caller's business. That
// lets a message be fed in pieces, each call taking the value the last one returned.
uint32_t jhash_crc32Reflected(bool castagnoli, uint32_t r, const uint8_t *p, size_t n, bool useFold)
{
    const Slices &t = castagnoli ? kCrc32cSlices : kCrc32Slices;
    if (useFold && n >= 64) {
        uint8_t rest[16];
        // Rounds down to a multiple of 16, so n = 100 folds 96 bytes and leaves 4 for the sliced
        // loop at the end.
        size_t whole = n & ~size_t(15);
        jhash_crcFold(r, p, whole, castagnoli ? kCrc32cFold : kCrc32Fold, rest);
        // The register restarts at 0 because the old r already went into the fold. The 16
        // remainder bytes stand in for everything folded so far.
        r = crcSliced(t, 0, rest, 16);
        p += whole;
        n -= whole;
    }
    return crcSliced(t, r, p, n);
}

// The context must not be null: the result of the init call is not checked before the table is
// attached. A preset value outside the listed cases leaves the context as it was.
void jhash_crcPresetInit(JhashCrcContext *ctx, JhashCrcPreset preset)
{
    switch (preset) {
    case JhashCrcPreset::Crc32:
        JovHashCRC_init(ctx, 32, 32, 0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
        // Attached after the init call, which clears the table fields. The tables have static
        // storage, so the context can keep the pointer without owning anything.
        ctx->table = kCrc32Slices[0].data();
        ctx->entryBits = 32;
        break;
    case JhashCrcPreset::Crc32c:
        JovHashCRC_init(ctx, 32, 32, 0x1EDC6F41u, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
        ctx->table = kCrc32cSlices[0].data();
        ctx->entryBits = 32;
        break;
    case JhashCrcPreset::Crc16:
        JovHashCRC_init(ctx, 32, 16, 0x8005u, 0, 0, 1);
        ctx->table = kCrc16Table.data();
        ctx->entryBits = 16;
        break;
    case JhashCrcPreset::Ccitt:
        // This preset and Xmodem share the polynomial and the table. They differ only in the
        // starting register, 0xFFFF against 0.
        JovHashCRC_init(ctx, 32, 16, 0x1021u, 0xFFFFu, 0, 0);
        ctx->table = kCcittTable.data();
        ctx->entryBits = 16;
        break;
    case JhashCrcPreset::Xmodem:
        JovHashCRC_init(ctx, 32, 16, 0x1021u, 0, 0, 0);
        ctx->table = kCcittTable.data();
        ctx->entryBits = 16;
        break;
    }
}

void jhash_crcUpdate(JhashCrcContext *ctx, const uint8_t *p, size_t n)
{
    uint32_t r = ctx->reg;
    const void *table = ctx->table;
    int width = ctx->width;
    // Recognised by address, not by parameters. Slicing reads all eight slices, which only the
    // static tables have; a caller's table holds 256 entries, so it takes one of the plain loops
    // below even for the same polynomial.
    if (table == kCrc32Slices[0].data() || table == kCrc32cSlices[0].data()) {
        // The processor is asked once, at the first call that gets here, and the answer is kept
        // for the life of the process.
        static const bool fold = jhash_clmulUsable();
        r = jhash_crc32Reflected(table == kCrc32cSlices[0].data(), r, p, n, fold);
    } else if (table != nullptr && ctx->entryBits == 32 && width >= 8) {
        const uint32_t *t = static_cast<const uint32_t *>(table);
        if (ctx->reflected) {
            while (n--) r = (r >> 8) ^ t[(r ^ *p++) & 0xFF];
        } else {
            // Brings the register's top byte down to index the table: for width 24, s is 16.
            int s = width - 8;
            while (n--) r = (r << 8) ^ t[((r >> s) ^ *p++) & 0xFF];
        }
    } else if (table != nullptr && ctx->entryBits == 16 && width == 16) {
        const uint16_t *t = static_cast<const uint16_t *>(table);
        if (ctx->reflected) {
            while (n--) r = (r >> 8) ^ t[(r ^ *p++) & 0xFF];
        } else {
            while (n--) r = (r << 8) ^ t[((r >> 8) ^ *p++) & 0xFF];
        }
    } else if (table != nullptr && ctx->entryBits == 8 && width == 8) {
        // Only width 8 itself is served here. Narrower widths may have an 8-bit table attached as
        // well, but the width test sends them to the bitwise loop, just as widths 9 to 15 miss the
        // 16-bit branch.
        const uint8_t *t = static_cast<const uint8_t *>(table);
        if (ctx->reflected) {
            while (n--) r = (r >> 8) ^ t[(r ^ *p++) & 0xFF];
        } else {
            while (n--) r = (r << 8) ^ t[(r ^ *p++) & 0xFF];
        }
    } else {
        while (n--) r = crcBitwiseByte(ctx, r, *p++);
    }
    ctx->reg = r;
}

// Leaves the context unchanged, so more data can be appended after reading a result.
uint32_t jhash_crcFinal(const JhashCrcContext *ctx)
{
    uint32_t v = ctx->reg ^ ctx->xorout;
    // The mask removes what normal CRCs leave above their width. Width 32 is left out because
    // shifting a 32-bit one by 32 is undefined, and there is nothing to mask.
    if (ctx->width < 32) {
        v &= (1u << ctx->width) - 1;
    }
    return v;
}

/* Adler-32 (RFC 1950). Sums stay unreduced over runs of at most 5552 bytes,
 * the longest run for which B cannot overflow 32 bits. */
uint32_t jhash_adler32Update(uint32_t adler, const uint8_t *p, size_t n)
{
    constexpr uint32_t BASE = 65521;
    constexpr size_t NMAX = 5552;
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    // With both sums reduced on entry, a grows by at most 255 and b by less than BASE, so one
    // subtraction each is enough. From adler 1, the byte 0x61 gives 0x00620062.
    if (n == 1) {
        a += p[0];
        if (a >= BASE) a -= BASE;
        b += a;
        if (b >= BASE) b -= BASE;
        return (b << 16) | a;
    }
    if (n < 16) {
        while (n--) {
            a += *p++;
            b += a;
        }
        // Fifteen bytes add at most 3825 to a, which stays below twice BASE. b gathers up to
        // fifteen values of a, so it needs the full remainder.
        if (a >= BASE) a -= BASE;
        b %= BASE;
        return (b << 16) | a;
    }
    while (n > 0) {
        size_t run = n < NMAX ? n : NMAX;
        n -= run;
        while (run >= 16) {
            run -= 16;
            /* Sixteen additions; b takes every intermediate a. */
            for (int k = 0; k < 16; k++) {
                a += p[k];
                b += a;
            }
            p += 16;
        }
        while (run--) {
            a += *p++;
            b += a;
        }
        // Both sums must be reduced before the next run starts, as the run limit counts on small
        // starting values.
        a %= BASE;
        b %= BASE;
    }
    return (b << 16) | a;
}

// The reversed byte lands in the top eight bits of the 32-bit result and has to come down: 0x01
// becomes 0x80000000, then 0x80.
static uint8_t reflect8(uint8_t v) { return uint8_t(reflect32(v) >> 24); }
static uint16_t reflect16(uint16_t v) { return uint16_t(reflect32(v) >> 16); }
static uint32_t reflect32v(uint32_t v) { return reflect32(v); }

/* The move entries allow overlap: when the destination starts inside the
 * source they run backwards, so each source element is read before its slot
 * is overwritten. */
template <typename T, T (*Reflect)(T)>
static void reflectMove(void *dst, const void *src, size_t count)
{
    if (count == 0 || dst == nullptr || src == nullptr) {
        return;
    }
    uint8_t *d = static_cast<uint8_t *>(dst);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    // Equal pointers fail the first test and run forwards. That works in place, since each element
    // is copied out before its own slot is written.
    if (d > s && d < s + count * sizeof(T)) {
        for (size_t i = count; i-- > 0;) {
            T v;
            // Going through a local with memcpy lets both buffers have any alignment.
            memcpy(&v, s + i * sizeof(T), sizeof(T));
            v = Reflect(v);
            memcpy(d + i * sizeof(T), &v, sizeof(T));
        }
    } else {
        for (size_t i = 0; i < count; i++) {
            T v;
            memcpy(&v, s + i * sizeof(T), sizeof(T));
            v = Reflect(v);
            memcpy(d + i * sizeof(T), &v, sizeof(T));
        }
    }
}


extern "C" {

JOVSAL_API uint8_t Jov_bitreflect8(uint8_t v)
{
    return uint8_t(reflect32(v) >> 24);
}

JOVSAL_API uint16_t Jov_bitreflect16(uint16_t v)
{
    return uint16_t(reflect32(v) >> 16);
}

JOVSAL_API uint32_t Jov_bitreflect32(uint32_t v)
{
    return reflect32(v);
}

// Here and in the other move and in-place entries, count is in elements, not bytes. A null pointer
// or zero count does nothing.
JOVSAL_API void Jov_bitreflect8move(void *dst, const void *src, size_t count)
{
    reflectMove<uint8_t, reflect8>(dst, src, count);
}

JOVSAL_API void Jov_bitreflect16move(void *dst, const void *src, size_t count)
{
    reflectMove<uint16_t, reflect16>(dst, src, count);
}

JOVSAL_API void Jov_bitreflect32move(void *dst, const void *src, size_t count)
{
    reflectMove<uint32_t, reflect32v>(dst, src, count);
}

// Passes the same pointer as source and destination, which takes the forward path of reflectMove.
JOVSAL_API void Jov_bitreflect8v(void *buffer, size_t count)
{
    reflectMove<uint8_t, reflect8>(buffer, buffer, count);
}

JOVSAL_API void Jov_bitreflect16v(void *buffer, size_t count)
{
    reflectMove<uint16_t, reflect16>(buffer, buffer, count);
}

JOVSAL_API void Jov_bitreflect32v(void *buffer, size_t count)
{
    reflectMove<uint32_t, reflect32v>(buffer, buffer, count);
}

/* Null for a null context, a capacity under 32 bytes, or a width outside
 * 1..32 (a shift by the width would otherwise be undefined). */
JOVSAL_API void *JovHashCRC_init(void *context, size_t capacity, int width, uint32_t polynomial,
                                 uint32_t initial, uint32_t finalXor, int reflected)
{
    if (context == nullptr || capacity < 32 || width < 1 || width > 32) {
        return nullptr;
    }
    JhashCrcContext *ctx = static_cast<JhashCrcContext *>(context);
    memset(ctx, 0, sizeof(*ctx));
    if (reflected) {
        // Reversing 32 bits leaves a narrower value at the top, so it is shifted back down. For
        // width 16, 0x8005 becomes 0xA0010000 and then 0xA001.
        int shift = 32 - width;
        polynomial = reflect32(polynomial) >> shift;
        initial = reflect32(initial) >> shift;
        finalXor = reflect32(finalXor) >> shift;
    }
    ctx->poly = polynomial;
    ctx->init = initial;
    ctx->xorout = finalXor;
    ctx->width = uint8_t(width);
    ctx->reflected = reflected ? 1 : 0;
    ctx->table = nullptr;
    ctx->entryBits = 0;
    ctx->reg = initial;
    return ctx;
}

// Only the register goes back to its start. Parameters and any attached table stay, so there is no
// need to prepare again.
JOVSAL_API void *JovHashCRC_reset(void *context)
{
    if (context != nullptr) {
        JhashCrcContext *ctx = static_cast<JhashCrcContext *>(context);
        ctx->reg = ctx->init;
    }
    return context;
}

JOVSAL_API void JovHashCRC_append(void *context, const void *data, size_t length)
{
    if (context == nullptr || data == nullptr || length == 0) {
        return;
    }
    jhash_crcUpdate(static_cast<JhashCrcContext *>(context), static_cast<const uint8_t *>(data), length);
}

// A null context gives 0, which is also a possible checksum, so the result cannot serve as an
// error sign.
JOVSAL_API uint32_t JovHashCRC_final(const void *context)
{
    return context == nullptr ? 0 : jhash_crcFinal(static_cast<const JhashCrcContext *>(context));
}

/* Builds the 256-entry table for the context's parameters into table and
 * attaches it; null (and no table attached) when the buffer is absent or too
 * small for the entry width the CRC width needs. */
JOVSAL_API void *JovHashCRC_prepare(void *context, void *table, size_t tableBytes)
{
    if (context == nullptr) {
        return nullptr;
    }
    JhashCrcContext *ctx = static_cast<JhashCrcContext *>(context);
    int width = ctx->width;
    // Width 24 needs 1024 bytes, width 12 needs 512, and width 8 or less needs 256.
    int entryBits = width > 16 ? 32 : width > 8 ? 16 : 8;
    size_t need = size_t(entryBits / 8) * 256;
    if (table == nullptr || tableBytes < need || width > 32 || width < 1) {
        // A failed call also detaches an earlier table. The context remains usable, as updates
        // then go bit by bit.
        ctx->table = nullptr;
        ctx->entryBits = 0;
        return nullptr;
    }
    uint32_t poly = ctx->poly;
    uint32_t top = 1u << (width - 1);
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c;
        if (ctx->reflected) {
            c = i;
            for (int k = 0; k < 8; k++) {
                c = (c >> 1) ^ ((c & 1) ? poly : 0);
            }
        } else if (width < 8) {
            /* Narrow normal CRCs: no table path; entries follow the 8-bit
             * aligned form so the table is at least well defined. */
            int up = 8 - width;
            c = i;
            for (int k = 0; k < 8; k++) {
                c = (c & 0x80) ? (c << 1) ^ (poly << up) : c << 1;
            }
        } else {
            c = i << (width - 8);
            for (int k = 0; k < 8; k++) {
                c = (c & top) ? (c << 1) ^ poly : c << 1;
            }
        }
        // Entries are written through typed pointers, so the buffer must be aligned for the entry
        // type.
        switch (entryBits) {
        case 32: static_cast<uint32_t *>(table)[i] = c; break;
        case 16: static_cast<uint16_t *>(table)[i] = uint16_t(c); break;
        default: static_cast<uint8_t *>(table)[i] = uint8_t(c); break;
        }
    }
    // The context keeps the pointer, not a copy. The buffer must outlive its use and stay
    // unchanged, or later updates will compute from wrong entries.
    ctx->table = table;
    ctx->entryBits = uint8_t(entryBits);
    return table;
}

// This and the four entries below do the same thing: polynomial, width and direction come from the
// context, not from the function called.
JOVSAL_API void *JovHashCRC32_prepare(void *context, void *table, size_t tableBytes)
{
    return JovHashCRC_prepare(context, table, tableBytes);
}

JOVSAL_API void *JovHashCRC32C_prepare(void *context, void *table, size_t tableBytes)
{
    return JovHashCRC_prepare(context, table, tableBytes);
}

JOVSAL_API void *JovHashCRC16_prepare(void *context, void *table, size_t tableBytes)
{
    return JovHashCRC_prepare(context, table, tableBytes);
}

JOVSAL_API void *JovHashCcITT_prepare(void *context, void *table, size_t tableBytes)
{
    return JovHashCRC_prepare(context, table, tableBytes);
}

JOVSAL_API void *JovHashXModem_prepare(void *context, void *table, size_t tableBytes)
{
    return JovHashCRC_prepare(context, table, tableBytes);
}

} // extern "C"
