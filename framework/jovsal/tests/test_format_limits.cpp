// The output callback contract under limits (pieces in order, none empty, cut
// at the limit, the full length returned) and the formatter's freedom from
// heap use, counted with a malloc interposed in this program.
#include "jovsal/format.h"
#include "format_internal.h"

#include <atomic>
#include <gtest/gtest.h>
#include <math.h>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <stdio.h>
#include <unistd.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Defined only when neither sanitizer macro is set, because those runtimes bring their own malloc.
// The functions below and the heap test near the end are compiled together or not at all.
#define COUNTING_HEAP 1
/* Every allocation of the process passes through here and is counted while
 * counting is on; the C library's own allocator does the work. */
namespace {
// Both atomics are constant-initialised, so an allocation made before main already finds counting
// false.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace
extern "C" {
// These are glibc's own entry points. The replacements below must forward to them, since calling
// malloc from inside malloc would recurse.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);

// Relaxed order is enough here: the heap test switches the flag, makes its calls and reads the
// count on one thread.
void *malloc(size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_realloc(block, size);
}
// Adds nothing to the count, but hands blocks back to the same allocator that the three functions
// above take them from.
void free(void *block)
{
    __libc_free(block);
}
}
#endif

namespace {

// One call of the output callback: a copy of its bytes, and the offset in the whole output that
// the formatter gave for them.
struct Piece {
    std::string bytes;
    size_t position;
};

void collect(void *data, const char *bytes, size_t count, size_t position)
{
    static_cast<std::vector<Piece> *>(data)->push_back(Piece{std::string(bytes, count), position});
}

/* Deterministic arguments of every kind, chosen by (seed, index). */
struct Source {
    // The same seed and index give the same argument, so one format can be run twice over
    // identical values.
    uint64_t seed;
};

// Each step can be undone modulo 2^64, so different inputs never collide. Zero maps to zero: seed
// 0, index 0 yields the integer -40 and an empty string with byte limit 0.
uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

// Keeps no state between calls; the answer depends only on seed, index and kind. Returning 0 tells
// the formatter that the record is filled in.
int32_t provide(void *data, JovFormatArg *arg, int32_t index, int32_t kind)
{
    uint64_t r = mix(static_cast<Source *>(data)->seed * 1000003u + uint64_t(index));
    static const char *texts[] = {"", "abc", "h\xC3\xA9llo w\xC3\xB6rld", nullptr, "\xE2\x82\xAC\xE2\x82\xAC!",
                                  "a longer text with some words in it", "\xFF\xFE bad"};
    static const double doubles[] = {0.0, -0.0, 1.5, -2.25, 1e300, 5e-324, NAN, INFINITY, -INFINITY,
                                     123456.789, 1e9, 1e10, 0.1};
    switch (kind) {
    case JOVFORMAT_KIND_INT32:
        // The range is -40 to 40, so '*' also meets negative values: a width then left-justifies
        // and a precision counts as 0.
        JovFormatArg_setInt(arg, int32_t(r % 81) - 40); /* also widths: keep them short */
        break;
    case JOVFORMAT_KIND_UINT32:
        JovFormatArg_setUInt(arg, uint32_t(r >> 7));
        break;
    case JOVFORMAT_KIND_INT64:
        JovFormatArg_setInt64(arg, int64_t(r));
        break;
    case JOVFORMAT_KIND_UINT64:
        // The shift of 0 to 63 bits varies the magnitude, so short numbers turn up as well as
        // 20-digit ones.
        JovFormatArg_setUInt64(arg, r >> (r % 64));
        break;
    case JOVFORMAT_KIND_DOUBLE: {
        double d = doubles[r % (sizeof doubles / sizeof doubles[0])];
        // About half the values are scaled by a factor from 0 to about 14285.6. Even 1e300 stays
        // finite at about 1.4e304, while infinity times 0 becomes NaN.
        if ((r >> 8) % 2 == 0) {
            d *= double((r >> 16) % 100000) / 7.0;
        }
        JovFormatArg_setDouble(arg, d);
        break;
    }
    case JOVFORMAT_KIND_POINTER:
        JovFormatArg_setPointer(arg, reinterpret_cast<void *>(uintptr_t(r >> 16)));
        break;
    case JOVFORMAT_KIND_CHAR:
        // The range runs 256 values past the last code point 0x10FFFF and includes the surrogates,
        // so invalid characters are tried too.
        JovFormatArg_setChar(arg, uint32_t(r % 0x110100));
        break;
    default:
        // About one string in three gets a byte limit of 0 to 7, which may split a character:
        // limit 2 on the third text ends after \xC3. The rest pass UINT64_MAX, meaning no limit.
        JovFormatArg_setString(arg, texts[r % (sizeof texts / sizeof texts[0])],
                               (r >> 8) % 3 == 0 ? (r >> 16) % 8 : UINT64_MAX);
        break;
    }
    return 0;
}

// Joins 0 to 7 parts, each either up to 11 plain letters or a directive built in the order flags,
// width, precision, length, conversion. Lengths and conversions are paired freely, so odd ones
// such as "%hhs" occur.
std::string randomFormat(std::mt19937_64 &rnd)
{
    static const char *lengths[] = {"", "", "", "hh", "h", "l", "ll", "z", "j", "t"};
    static const char conversions[] = "diuxXobeEfFgGcsp%yq";
    std::string f;
    int parts = int(rnd() % 8);
    for (int i = 0; i < parts; i++) {
        if (rnd() % 2 == 0) {
            int n = int(rnd() % 12);
            for (int k = 0; k < n; k++) {
                f += char('a' + rnd() % 26);
            }
            continue;
        }
        f += '%';
        for (const char *c = "-+ #0"; *c; c++) {
            if (rnd() % 5 == 0) {
                f += *c;
            }
        }
        switch (rnd() % 4) {
        case 0:
            // Starts at 1 because a lone 0 here would be read as the zero-pad flag, not as a
            // width.
            f += std::to_string(1 + rnd() % 40);
            break;
        case 1:
            f += '*';
            break;
        default:
            break;
        }
        switch (rnd() % 5) {
        case 0:
            f.append(".").append(std::to_string(rnd() % 13));
            break;
        case 1:
            f += ".*";
            break;
        case 2:
            f += ".";
            break;
        default:
            break;
        }
        f += lengths[rnd() % 10];
        // The - 1 leaves out the array's closing NUL, which would otherwise end the format early
        // once it is passed as c_str().
        f += conversions[rnd() % (sizeof conversions - 1)];
    }
    if (rnd() % 20 == 0) {
        f += '%'; /* cut off at the end */
    }
    return f;
}

/* Checks the pieces: from 0, contiguous, none empty, none past the limit. */
::testing::AssertionResult piecesValid(const std::vector<Piece> &pieces, size_t limit, std::string &joined)
{
    joined.clear();
    for (const Piece &p : pieces) {
        if (p.bytes.empty()) {
            return ::testing::AssertionFailure() << "a piece of 0 bytes";
        }
        // One comparison catches gaps, overlaps and wrong order: after "ab" at 0 the next piece
        // must be at 2.
        if (p.position != joined.size()) {
            return ::testing::AssertionFailure() << "piece at " << p.position << ", expected " << joined.size();
        }
        // With limit 0 any piece fails, since a non-empty one ends at 1 or later.
        if (p.position + p.bytes.size() > limit) {
            return ::testing::AssertionFailure() << "piece passes the limit " << limit;
        }
        joined += p.bytes;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(FormatLimits, SnprintfCutsAndCounts)
{
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    // Room for 4 bytes means three digits and the NUL; the result still counts all five digits.
    EXPECT_EQ(Jov_snprintf(buffer, 4, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(buffer[4], 'x');
    memset(buffer, 'x', sizeof buffer);
    // Size 0 writes nothing at all, not even the NUL, whereas size 1 below writes the NUL alone.
    EXPECT_EQ(Jov_snprintf(buffer, 0, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(Jov_snprintf(buffer, 1, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(Jov_snprintf(buffer, 6, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "12345");
}

// Absurd widths and precisions cost work bounded by the buffer: each row
// finishes at once (the child has 20 s for all of them, they took minutes
// when every padding byte was produced) and gives the buffer's first bytes.
TEST(FormatLimits, AbsurdPrecisionsAreBoundedByTheBuffer)
{
    struct Row {
        int line;
        const char *format;
        double value;
        const char *start;  // what the 16-byte buffer holds afterwards
    };
    // The long runs of nines lie far beyond an int, so they also test how the number itself is
    // read. Each expected text is 15 bytes, which leaves the last byte of the buffer for the NUL.
    const Row rows[] = {
        {__LINE__, "%.99999999999999999999f", 1.5, "1.5000000000000"},
        {__LINE__, "%.99999999999999999999e", 1.5, "1.5000000000000"},
        {__LINE__, "%.99999999999999999999f", 1e-300, "0.0000000000000"},
        {__LINE__, "%099999999999999999999f", 2.5, "000000000000000"},
        {__LINE__, "%-99999999999999999999f|", 2.5, "2.500000       "},
        {__LINE__, "%.2000000000f", 0.25, "0.2500000000000"},  // fits an int: counted
    };
    // The block runs in a child process. If the alarm fires, its signal ends that child alone, and
    // the missing exit status 0 fails the test.
    EXPECT_EXIT(
        {
            alarm(20);
            for (const Row &row : rows) {
                char buffer[16];
                int r = Jov_snprintf(buffer, sizeof buffer, row.format, row.value);
                // A result from 0 to 15 would claim that the output fitted, so only a negative
                // value or a length of at least 16 is accepted.
                if (strcmp(buffer, row.start) != 0 || (r >= 0 && r < 16)) {
                    fprintf(stderr, "row %d: %d [%s]\n", row.line, r, buffer);
                    exit(1);
                }
            }
            char buffer[16];
            if (Jov_snprintf(buffer, sizeof buffer, "%.2000000000f", 0.25) != 2000000002 ||
                Jov_snprintf(buffer, sizeof buffer, "%099999999999999999999d", 7) != -1 ||
                Jov_snprintf(buffer, sizeof buffer, "%.99999999999999999999x", 7u) != -1 ||
                Jov_snprintf(nullptr, 0, "%.99999999999999999999f", 1.5) != -1) {
                // Status 2 marks a wrong return value: "0." plus 2000000000 digits gives
                // 2000000002, which still fits an int, while the lengths that do not fit must give
                // -1, even when nothing is written.
                exit(2);
            }
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FormatLimits, RandomFormatsAndLimitsKeepTheContract)
{
    // The fixed seed repeats the same formats and limits on each run, so a failure can be
    // reproduced.
    std::mt19937_64 rnd(20240611);
    for (int i = 0; i < 10000; i++) {
        std::string format = randomFormat(rnd);
        Source source{uint64_t(i)};
        SCOPED_TRACE(format);

        std::vector<Piece> all;
        // The unlimited pass supplies the reference text and length for the limited pass below. No
        // variable arguments follow the format because provide answers for them.
        int full = jovsal_znprintf(collect, &all, provide, &source, SIZE_MAX, format.c_str());
        ASSERT_GE(full, 0);
        std::string text;
        ASSERT_TRUE(piecesValid(all, SIZE_MAX, text));
        ASSERT_EQ(size_t(full), text.size());

        // Limits run from 0 to five past the end, so a 10-byte text gets 0 to 15. The added 6 also
        // keeps the modulus above zero for empty text.
        size_t limit = size_t(rnd() % (text.size() + 6));
        std::vector<Piece> cut;
        int r = jovsal_znprintf(collect, &cut, provide, &source, limit, format.c_str());
        ASSERT_EQ(r, full);
        std::string joined;
        ASSERT_TRUE(piecesValid(cut, limit, joined));
        // substr stops at the end of the text, so this holds for limits beyond it too.
        ASSERT_EQ(joined, text.substr(0, limit));
    }
}

#ifdef COUNTING_HEAP
namespace {

char sinkBuffer[4096];

// Drops pieces that would run past the static buffer, and takes no heap itself, so anything
// counted comes from the formatter.
void intoStatic(void *, const char *bytes, size_t count, size_t position)
{
    if (position + count <= sizeof sinkBuffer) {
        memcpy(sinkBuffer + position, bytes, count);
    }
}

} // namespace

TEST(FormatLimits, NoHeapUseInOneHundredThousandCalls)
{
    // The counter works: a string of 1000 bytes takes a heap block.
    allocations = 0;
    counting = true;
    std::string *probe = new std::string(1000, 'x');
    counting = false;
    delete probe;
    // Without this check, a program whose malloc was not replaced would pass with a count of zero.
    ASSERT_GT(allocations.load(), 0);

    char buffer[1024];
    Source source{7};
    long total = 0;
    allocations = 0;
    counting = true;
    for (int i = 0; i < 100000; i++) {
        int r;
        // The eight cases take turns, 12500 calls each.
        switch (i % 8) {
        case 0:
            r = Jov_snprintf(buffer, sizeof buffer, "%d %5u %-#8x %llo %#b %hhd %zd|", i, i * 7, i, 1ull << (i % 64),
                             i, i, ssize_t(-i));
            break;
        case 1:
            r = Jov_snprintf(buffer, sizeof buffer, "%.6f %g %e %10.3G %#.0f", i * 0.37, i * 1.1e-7, -i * 3.3e40,
                             i / 3.0, 2.5);
            break;
        case 2:
            r = Jov_snprintf(buffer, sizeof buffer, "%s|%-12s|%.3s|%#.2s|%c%c|%p", "text", "left", "abcdef",
                             "\xC3\xA9t\xC3\xA9", 0x20AC, 'z', (void *)buffer);
            break;
        case 3:
            // The values come from provide with a fixed seed, so each of these calls formats the
            // same arguments.
            r = jovsal_znprintf(intoStatic, nullptr, provide, &source, SIZE_MAX,
                                "%*d %s %.*f %c %p %llx %u %G", i);
            break;
        case 4:
            r = Jov_xprintf(intoStatic, nullptr, "%0300d|%-200s|", i, "wide");
            break;
        case 5:
            r = Jov_xnprintf(intoStatic, nullptr, 10, "%.25f %.30e %.40g", 0.1, 1e-300, 5e-324);
            break;
        // One call in eight of this case prints 700 decimals, 707 bytes in all, which still fits
        // the buffer.
        case 6:
            /* the big-number path, now and then */
            r = i % 64 == 6 ? Jov_snprintf(buffer, sizeof buffer, "%.700e", 4.9e-324)
                            : Jov_snprintf(buffer, 4, "%.20e %f", 1e200, 1e-200);
            break;
        default:
            // "%y" must not take an argument, or "abc" would no longer reach the "%5.2s" after it.
            r = Jov_snprintf(nullptr, 0, "%d%%%y %5.2s", i, "abc");
            break;
        }
        total += r;
    }
    // Counting stops before the checks, as the test framework may allocate.
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(total, 0);
}
#endif

namespace {
int formatInto(char *buffer, size_t room, size_t *made, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int r = jovsal_vformatInto(buffer, room, format, args, made);
    va_end(args);
    return r;
}
} // namespace

// Formatting into a buffer keeps at most the room's bytes, writes nothing
// past them, reports the bytes kept and returns the full length.
TEST(FormatLimits, IntoBufferKeepsTheRoom)
{
    // The full text is 7 + 300 + 3 = 310 bytes. The rooms below fall on and around the joins at 7
    // and 307 and the end at 310.
    const std::string full = "id 42: " + std::string(300, 'x') + " -7";
    const size_t rooms[] = {0, 1, 5, 7, 8, 100, 306, 307, 308, 309, 310, 400};
    for (size_t room : rooms) {
        // The 16 extra '#' bytes show any write past the room.
        std::vector<char> buffer(room + 16, '#');
        size_t made = 99999;
        int r = formatInto(buffer.data(), room, &made, "id %d: %s %d", 42, std::string(300, 'x').c_str(), -7);
        EXPECT_EQ(r, (int)full.size()) << room;
        size_t kept = room < full.size() ? room : full.size();
        EXPECT_EQ(made, kept) << room;
        EXPECT_EQ(std::string(buffer.data(), kept), full.substr(0, kept)) << room;
        // The remaining bytes must all be '#', so no NUL is added either: with room 400, 310 bytes
        // are kept and 106 stay untouched.
        EXPECT_EQ(std::string(buffer.data() + kept, buffer.size() - kept), std::string(buffer.size() - kept, '#'))
            << room;
    }
}
