// Float matrices: row layout, views, flattening and copies, byte
// conversions, the in-place operations, the product A x B transposed against
// numpy and against the plain in-order loop, sets and tensor conversions.
#include "jovsal.h"
#include "log_capture.h"
#include "mem_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Set up during static initialization, before main runs a test, so the capture is in place for the
// tests below that read the log through newLogText().
const bool captureStarted = startLogCapture();

// Adopts one reference to a matrix and releases it at the end of the scope, also when a failed
// ASSERT returns early. The constructor adds no reference of its own, so it must be given one the
// caller owns. Copying is deleted because two holders of one reference would release it twice.
struct MatrixRef {
    JovMatrix *m;
    explicit MatrixRef(JovMatrix *matrix) : m(matrix) {}
    ~MatrixRef() { JovMatrix_release(m); }
    MatrixRef(const MatrixRef &) = delete;
    MatrixRef &operator=(const MatrixRef &) = delete;
    // Lends the pointer to the C calls without giving up the reference. Do not pass the result to
    // JovMatrix_release, since the destructor does that.
    operator JovMatrix *() const { return m; }
};

// Goes through JovMatrix_getRow, so it also finds the right place in views and in matrices with
// padded rows. The pointer is borrowed from the matrix.
float *row(JovMatrix *m, int32_t r)
{
    return static_cast<float *>(JovMatrix_getRow(m, r));
}

void fill(JovMatrix *m, const std::vector<float> &values)
{
    // Nothing checks the size: the vector must hold rows x values per row. Stride 0 here means
    // packed rows, so {1, 2.5, -3, 4} in a 2 x 2 matrix puts -3 at the start of row 1. In
    // JovMatrix_fromUInt8 a stride of 0 reads the same row again instead.
    JovMatrix_put(m, values.data(), 0);
}

std::vector<float> values(JovMatrix *m)
{
    // Values per row counts the channels, so a 2 x 3 matrix with 2 channels gives 12 floats. The
    // copy is packed whatever the step of the source, which lets tests compare views, padded
    // matrices and packed copies directly.
    std::vector<float> v(static_cast<size_t>(JovMatrix_getRows(m) * JovMatrix_getValuesPerRow(m)));
    JovMatrix_get(m, v.data(), 0);
    return v;
}

/* Runs python3 with numpy on a script that reads whitespace-separated numbers
 * from standard input and prints numbers; returns what it printed. */
std::vector<double> numpy(const std::string &script, const std::vector<double> &input)
{
    std::string path = "/tmp/jovsal-numpy-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so path holds the real file name afterwards and can go
    // into the command.
    int fd = mkstemp(path.data());
    FILE *f = fdopen(fd, "w");
    for (double x : input) {
        // 17 significant digits bring a double back unchanged when it is read again.
        fprintf(f, "%.17g\n", x);
    }
    // Closing flushes the numbers to disk; it has to come before popen, because the script reads
    // the file by name.
    fclose(f);
    // Debian's interpreter, where python3-numpy is installed.
    std::string command = "/usr/bin/python3 -c 'import sys, numpy as np\nd = np.array([float(x) for x in "
                          "open(sys.argv[1]).read().split()])\n" +
                          script + "' " + path;
    // The script sits between single quotes in the shell command, so it must not contain a single
    // quote itself. It finds the numbers in the array d.
    FILE *p = popen(command.c_str(), "r");
    std::vector<double> out;
    double x;
    // Reading stops at the end of the output or at the first text that is not a number. If the
    // interpreter cannot run, the result is just short or empty, so callers must check its size
    // before indexing it.
    while (p != nullptr && fscanf(p, "%lf", &x) == 1) {
        out.push_back(x);
    }
    if (p != nullptr) {
        pclose(p);
    }
    // The file may go only now: pclose has waited for the interpreter to finish with it.
    unlink(path.c_str());
    return out;
}

} // namespace

TEST(Matrix, StepAndPitch)
{
    // The expected step is width x channels x 4 bytes rounded up to the row alignment, and the
    // pitch is the same distance counted in values. For width 5 with one channel, 20 bytes rounded
    // up to a multiple of 8 give step 24 and pitch 24 / 4 = 6. The line field names the table row
    // in a failure message.
    struct {
        int line;
        int32_t rows, width, channels, align;
        int32_t step, pitch, outChannels;
    } rows[] = {
        {__LINE__, 2, 10, 3, 0, 128, 32, 3},  // 120 bytes, default 16-byte rows
        {__LINE__, 2, 10, 3, 4, 120, 30, 3},  // JovMatrix_create's packing
        {__LINE__, 1, 5, 1, 6, 24, 6, 1},     // 6 rounded up to 8
        {__LINE__, 1, 5, 1, 2, 20, 5, 1},     // 1 to 3: no rounding
        {__LINE__, 1, 5, 0, 4, 20, 5, 1},     // channels 0 count as 1
        {__LINE__, 1, 1, 4095, 4, 16380, 4095, 4095},
    };
    for (const auto &r : rows) {
        MatrixRef m(JovMatrix_create_align(r.rows, r.width, r.channels, r.align));
        ASSERT_NE(m.m, nullptr) << "line " << r.line;
        EXPECT_EQ(JovMatrix_getStep(m), r.step) << "line " << r.line;
        EXPECT_EQ(JovMatrix_getPitch(m), r.pitch) << "line " << r.line;
        EXPECT_EQ(JovMatrix_getChannels(m), r.outChannels) << "line " << r.line;
        EXPECT_EQ(JovMatrix_getRows(m), r.rows);
        EXPECT_EQ(JovMatrix_getHeight(m), r.rows);
        EXPECT_EQ(JovMatrix_getWidth(m), r.width);
        EXPECT_EQ(JovMatrix_getCount(m), 1);
        EXPECT_EQ(JovMatrix_getBytesPerValue(m), 4);
        EXPECT_EQ(JovMatrix_isFloat(m), 1);
    }
    // 4096 channels is one more than the largest count accepted above. For the last row, 536870911
    // x 2 x 4 is 4294967288 bytes, more than an int32_t can hold.
    struct {
        int line;
        int32_t rows, width, channels;
    } refused[] = {
        {__LINE__, 1, 1, 4096}, {__LINE__, 0, 1, 1}, {__LINE__, 1, 0, 1},
        {__LINE__, -1, 5, 1},   {__LINE__, 1, INT32_MAX, 2},  // row bytes overflow 32 bits
        {__LINE__, 1, INT32_MAX / 4, 2},                      // step past 32 bits
    };
    for (const auto &r : refused) {
        EXPECT_EQ(JovMatrix_create(r.rows, r.width, r.channels), nullptr) << "line " << r.line;
    }
    EXPECT_EQ(JovMatrix_getRows(nullptr), 0);
    EXPECT_EQ(JovMatrix_getData(nullptr), nullptr);
}

/* Storage of 8 MiB or more starts on a 64-byte line, so every row of a
 * matrix whose step is a multiple of 64 does, and on a 2 MiB boundary (a
 * huge page's); the step rule is unchanged.
 * Copies and tensor imports go through the same allocation, and the
 * allocation failure hook still reaches it. */
TEST(Matrix, LargeStorageStartsOnACacheLine)
{
    // Checks each row and not just the first, because an aligned start helps later rows only if
    // the step is a multiple of 64 too.
    auto lineAligned = [](JovMatrix *m) {
        for (int32_t r = 0; r < JovMatrix_getRows(m); r++) {
            if (reinterpret_cast<uintptr_t>(JovMatrix_getRow(m, r)) % 64 != 0) {
                return false;
            }
        }
        return true;
    };
    // The three storages take 16384000, 9437184 and 8392704 bytes, all above the threshold of
    // 8388608. The packed copy of the last one has rows of 4080 bytes, 8359920 in all, and falls
    // below it.
    struct {
        int line;
        int32_t rows, width, align, step;
    } cases[] = {
        {__LINE__, 1000, 4096, 4, 16384}, // fully connected weights 4096 -> 1000
        {__LINE__, 256, 9216, 16, 36864}, // rows of 9216 -> 4096
        {__LINE__, 2049, 1020, 64, 4096}, // just over the threshold, packed copy just below
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 2; i++) { // several blocks, not one lucky address
            MatrixRef m(JovMatrix_create_align(c.rows, c.width, 1, c.align));
            ASSERT_NE(m.m, nullptr) << "line " << c.line;
            EXPECT_EQ(JovMatrix_getStep(m), c.step) << "line " << c.line;
            EXPECT_TRUE(lineAligned(m)) << "line " << c.line;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(JovMatrix_getData(m)) % (size_t(2) << 20), 0u) << "line " << c.line;
            JovMatrix_sequence(m, 1.0f, 0.5f, 0.0f);
            MatrixRef copy(JovMatrix_dup(m)); // packed rows
            ASSERT_NE(copy.m, nullptr);
            // The copy has its own size and step, so the expectation is worked out again from the
            // packed width. 16 floats fill 64 bytes, hence the test on width % 16. For width 1020
            // the step of 4080 is no multiple of 64, so two neighbouring rows cannot both be
            // aligned, wherever the block lies.
            bool big = static_cast<size_t>(c.rows) * c.width * 4 >= (size_t(8) << 20);
            EXPECT_EQ(lineAligned(copy), big && c.width % 16 == 0) << "line " << c.line;
            EXPECT_EQ(values(copy), values(m));
        }
    }
    /* A block below the threshold has plain malloc's (16-byte) alignment. */
    MatrixRef small(JovMatrix_create_align(4, 16, 1, 64));
    ASSERT_NE(small.m, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(JovMatrix_getData(small)) % 16, 0u);

    // 2048 x 1024 floats are exactly 8 MiB, so this also pins the threshold as inclusive.
    JovTensor *t = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, 2048, 1024);
    ASSERT_NE(t, nullptr);
    MatrixRef imported(JovTensor_toMatrix(t));
    JovTensor_release(t);
    ASSERT_NE(imported.m, nullptr);
    EXPECT_EQ(JovMatrix_getStep(imported), 4096);
    EXPECT_TRUE(lineAligned(imported));

    /* The aligned allocation behind it keeps the failure hook and frees
     * with JovMem_free. */
    jovmem_failAllocations(1);
    // With the hook set to 1 the first allocation fails and the next one succeeds. The hook is
    // cleared before the ASSERT, so an early return cannot leave it armed for later tests.
    EXPECT_EQ(jovmem_mallocAligned(64, 8192), nullptr);
    void *block = jovmem_mallocAligned(64, 8192);
    jovmem_failAllocations(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    JovMem_free(block);
    // Refused arguments: a size of zero, an alignment that is not a power of two, and 4, which is
    // a power of two but too small.
    EXPECT_EQ(jovmem_mallocAligned(64, 0), nullptr);
    EXPECT_EQ(jovmem_mallocAligned(48, 64), nullptr);
    EXPECT_EQ(jovmem_mallocAligned(4, 64), nullptr);
}

TEST(Matrix, Slices)
{
    MatrixRef m(JovMatrix_create(4, 10, 1));
    JovMatrix_sequence(m, 10.0f, 1.0f, 0.0f); // value = row x 10 + column
    // Drops what was logged so far, so that the first check in the loop below sees only the text
    // of its own call.
    newLogText();

    // A slice covering the whole matrix is the same object with one more reference, not a new
    // view. The caller still has to release it.
    JovMatrix *same = JovMatrix_slice(m, 0, 0, 4, 10);
    EXPECT_EQ(same, m.m);
    EXPECT_EQ(JovClassObject_refcount(m), 2);
    JovMatrix_release(same);

    // The rows follow the three kinds of complaint: a negative offset, a size larger than the
    // matrix itself, and a size that fits but runs over the edge from its offset, as 3 + 2 > 4
    // rows or 5 + 6 > 10 columns. The size message names the width first, then the height. Empty
    // or negative sizes give null and log nothing.
    struct {
        int line;
        int32_t y, x, h, w;
        const char *message; // null: refused without a message
    } bad[] = {
        {__LINE__, -1, 0, 1, 1, "slice offset out of range"},
        {__LINE__, 0, -1, 1, 1, "slice offset out of range"},
        {__LINE__, 1, 0, 2, 11, "slice bounds out of range (11>10 or 2>4)"},
        {__LINE__, 0, 0, 2, 11, "slice bounds out of range (11>10 or 2>4)"},
        {__LINE__, 3, 0, 2, 10, "slice range out of bounds"},
        {__LINE__, 0, 5, 1, 6, "slice range out of bounds"},
        {__LINE__, 0, 0, 0, 5, nullptr},
        {__LINE__, 0, 0, 2, -1, nullptr},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(JovMatrix_slice(m, b.y, b.x, b.h, b.w), nullptr) << "line " << b.line;
        std::string text = newLogText();
        if (b.message != nullptr) {
            EXPECT_NE(text.find(b.message), std::string::npos) << "line " << b.line << ": " << text;
            EXPECT_NE(text.find("jovsal::matrix"), std::string::npos);
        } else {
            EXPECT_EQ(text, "") << "line " << b.line;
        }
    }

    // A view shares storage and outlives the caller's handle on the parent.
    JovMatrix *parent = JovMatrix_create(4, 10, 1);
    JovMatrix_sequence(parent, 10.0f, 1.0f, 0.0f);
    // The view starts at row 1, column 2, so its first value is 1 x 10 + 2 = 12 and its last, at
    // row 2 and column 4 of the parent, is 24. It keeps the parent's step of 10 x 4 = 40 bytes.
    MatrixRef view(JovMatrix_slice(parent, 1, 2, 2, 3));
    ASSERT_NE(view.m, nullptr);
    JovMatrix_release(parent);
    EXPECT_EQ(JovMatrix_getRows(view), 2);
    EXPECT_EQ(JovMatrix_getWidth(view), 3);
    EXPECT_EQ(JovMatrix_getStep(view), 40);
    EXPECT_EQ(row(view, 0)[0], 12.0f);
    EXPECT_EQ(row(view, 1)[2], 24.0f);
    // Writing a view stays inside its rectangle.
    std::vector<float> ones(6, -1.0f);
    JovMatrix_put(view, ones.data(), 0);
    // Index 3 is one past the view's width but still inside the parent's row: it is column 5 of
    // row 1, which must keep its 15.
    EXPECT_EQ(row(view, 0)[3], 15.0f);
    EXPECT_EQ(values(view), ones);

    // The view's rows are 12 bytes of values 40 bytes apart, so flattening has to bring them
    // together in one row of 6. Flattening a matrix that is already a single row returns the same
    // object with another reference.
    MatrixRef flat(JovMatrix_flat(view));
    ASSERT_NE(flat.m, nullptr);
    EXPECT_EQ(JovMatrix_getRows(flat), 1);
    EXPECT_EQ(JovMatrix_getWidth(flat), 6);
    EXPECT_EQ(values(flat), ones);
    JovMatrix *flat2 = JovMatrix_flat(flat);
    EXPECT_EQ(flat2, flat.m);
    JovMatrix_release(flat2);

    MatrixRef dup(JovMatrix_dup(view));
    EXPECT_EQ(JovMatrix_getStep(dup), 12);
    EXPECT_EQ(values(dup), ones);
}

TEST(Matrix, ByteConversions)
{
    MatrixRef m(JovMatrix_create(1, 7, 1));
    fill(m, {0.5f, 1.0f, -3.0f, 0.0f, 2.0f, 0.25f, std::numeric_limits<float>::quiet_NaN()});
    uint8_t bytes[7];
    EXPECT_EQ(JovMatrix_toUInt8(m, bytes, 0, 0.0f, 1.0f), 7u);
    // The range 0 to 1 maps to 0 to 255 with clamping: -3 gives 0 and 2 gives 255, while NaN gives
    // 0. The rounding is particular: 0.25 is 63.75 and goes up to 64, but 0.5 is 127.5 and goes
    // down to 127. Plain truncation or rounding halves up would fail here.
    const uint8_t expected[7] = {127, 255, 0, 0, 255, 64, 0};
    EXPECT_EQ(memcmp(bytes, expected, 7), 0);
    EXPECT_EQ(JovMatrix_toUInt8(m, bytes, 0, 1.0f, 1.0f), 7u);  // low >= high: zeros
    EXPECT_EQ(memcmp(bytes, "\0\0\0\0\0\0\0", 7), 0);

    const uint8_t in[3] = {255, 0, 51};
    MatrixRef b(JovMatrix_create(2, 3, 1));
    EXPECT_EQ(JovMatrix_fromUInt8(b, in, 0, 0.0f, 1.0f), 6u);   // stride 0: row 0 for both
    EXPECT_EQ(values(b), (std::vector<float>{1.0f, 0.0f, 0.2f, 1.0f, 0.0f, 0.2f}));
    // With low above high each value becomes the middle of the two, (3 + 1) / 2 = 2, whatever the
    // byte.
    JovMatrix_fromUInt8(b, in, 0, 3.0f, 1.0f);
    EXPECT_EQ(values(b), std::vector<float>(6, 2.0f));
    EXPECT_EQ(JovMatrix_toUInt8(nullptr, bytes, 0, 0.0f, 1.0f), 0u);
}

TEST(Matrix, InPlaceOperations)
{
    MatrixRef q(JovMatrix_create(1, 4, 1));
    fill(q, {0.0f, 0.4f, 0.6f, 1.0f});
    // With 1 only the levels 0 and 1 remain, so 0.4 drops to 0 and 0.6 rises to 1. The arguments 0
    // and 17 further down are out of range and leave the values as they were.
    EXPECT_EQ(JovMatrix_quantize(q, 1), 0);
    EXPECT_EQ(values(q), (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
    fill(q, {0.0f, 0.4f, 0.6f, 1.0f});
    JovMatrix_quantize(q, 0);
    JovMatrix_quantize(q, 17);
    EXPECT_EQ(values(q), (std::vector<float>{0.0f, 0.4f, 0.6f, 1.0f}));

    fill(q, {0.1f, 0.2f, 0.3f, 1e-30f});
    std::vector<float> before = values(q);
    JovMatrix_scale(q, 1.0f);
    // Compares bytes, not values: scaling by 1 must leave all four floats bit for bit the same,
    // including the tiny one.
    EXPECT_EQ(memcmp(values(q).data(), before.data(), 16), 0);
    JovMatrix_scale(q, 2.0f);
    EXPECT_EQ(values(q), (std::vector<float>{0.2f, 0.4f, 0.6f, 2e-30f}));

    MatrixRef f(JovMatrix_create(2, 5, 1));
    JovMatrix_sequence(f, 10.0f, 1.0f, 0.0f);
    JovMatrix_flipX(f);
    EXPECT_EQ(values(f), (std::vector<float>{4, 3, 2, 1, 0, 14, 13, 12, 11, 10}));
    JovMatrix_flipY(f);
    EXPECT_EQ(values(f), (std::vector<float>{14, 13, 12, 11, 10, 4, 3, 2, 1, 0}));

    MatrixRef id(JovMatrix_create(2, 3, 2));
    JovMatrix_ident(id);
    // On the diagonal all channels of the cell are set, which is why the ones come in pairs. A
    // matrix that is not square simply has a column of zeros left over.
    EXPECT_EQ(values(id), (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}));

    MatrixRef d(JovMatrix_create(2, 2, 1));
    MatrixRef s(JovMatrix_create(3, 1, 1));
    JovMatrix_set(d, 1.0f);
    fill(s, {1, 2, 3});
    // Only the area common to both matrices changes. The 3 x 1 source covers the first column of
    // the 2 x 2 target: 1 + 0.5 x 1 = 1.5 and 1 + 0.5 x 2 = 2. Its third row has no counterpart
    // and is ignored.
    JovMatrix_add(d, s, 0.5f);
    EXPECT_EQ(values(d), (std::vector<float>{1.5f, 1, 2, 1}));

    MatrixRef u(JovMatrix_create(30, 30, 1));
    JovMatrix_uniform(u, -2.0f, 3.0f);
    // The range is half open: low may occur, high may not. Equal bounds are still allowed and fill
    // the matrix with that value.
    for (float v : values(u)) {
        EXPECT_GE(v, -2.0f);
        EXPECT_LT(v, 3.0f);
    }
    JovMatrix_uniform(u, 1.0f, 1.0f);
    EXPECT_EQ(values(u), std::vector<float>(900, 1.0f));
    EXPECT_EQ(JovMatrix_uniform(nullptr, 0.0f, 1.0f), nullptr);
}

TEST(Matrix, MultiplyAgainstNumpy)
{
    // Values that are multiples of 1/16 keep every product and sum exact in
    // single precision, so numpy's double result must match to 1e-12.
    std::mt19937 rng(7);
    // Values lie between -4 and 4, so a sum of three products is at most 48 and a multiple of
    // 1/256. That is at most 12288 steps, well within the 24 bits of a float's significand.
    std::uniform_int_distribution<int> pick(-64, 64);
    MatrixRef a(JovMatrix_create(2, 3, 1));
    MatrixRef b(JovMatrix_create(4, 3, 1));
    MatrixRef r(JovMatrix_create(2, 4, 1));
    std::vector<float> av(6), bv(12);
    std::vector<double> input;
    // The six values of a go into the input before the twelve of b; the script cuts d at index 6
    // and relies on this order.
    for (float &x : av) {
        x = static_cast<float>(pick(rng)) / 16.0f;
        input.push_back(x);
    }
    for (float &x : bv) {
        x = static_cast<float>(pick(rng)) / 16.0f;
        input.push_back(x);
    }
    fill(a, av);
    fill(b, bv);
    // Cell (i, j) is the dot product of row i of a and row j of b. Both operands therefore need
    // the same width, and the result is rows of a by rows of b, here 2 x 4.
    ASSERT_EQ(JovMatrix_multiply(r, a, b), 0);
    std::vector<double> expected =
        numpy("A = d[:6].reshape(2, 3)\nB = d[6:].reshape(4, 3)\nprint(*(A @ B.T).ravel())", input);
    ASSERT_EQ(expected.size(), 8u);
    std::vector<float> got = values(r);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
    }

    MatrixRef wrong(JovMatrix_create(2, 3, 1));
    EXPECT_EQ(JovMatrix_multiply(wrong, a, b), 1);
    EXPECT_EQ(JovMatrix_multiply(nullptr, a, b), 1);
    MatrixRef a2(JovMatrix_create(2, 3, 2));
    MatrixRef b2(JovMatrix_create(4, 3, 2));
    MatrixRef r2(JovMatrix_create(2, 4, 2));
    EXPECT_EQ(JovMatrix_multiply(r2, a2, b2), 1);  // several channels: refused
}

TEST(Matrix, MultiplySameBitsAsPlainLoop)
{
    // Sizes around the 32-column block, the 4-row by 16-column block of the
    // AVX kernel (rows and columns left over, a block of 32 columns only
    // partly covered by it) and with padded rows.
    struct {
        int line;
        int32_t n, m, depth;
    } rows[] = {{__LINE__, 1, 1, 1}, {__LINE__, 5, 31, 7}, {__LINE__, 3, 32, 64},
                {__LINE__, 17, 70, 33}, {__LINE__, 64, 64, 256}, {__LINE__, 6, 56, 9},
                {__LINE__, 9, 48, 5}, {__LINE__, 4, 16, 1}, {__LINE__, 3, 16, 40}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pick(-1.0f, 1.0f);
    for (const auto &c : rows) {
        MatrixRef a(JovMatrix_create_align(c.n, c.depth, 1, 0));
        MatrixRef b(JovMatrix_create_align(c.m, c.depth, 1, 0));
        MatrixRef r(JovMatrix_create_align(c.n, c.m, 1, 0));
        for (int32_t i = 0; i < c.n; i++) {
            for (int32_t k = 0; k < c.depth; k++) {
                row(a, i)[k] = pick(rng);
            }
        }
        for (int32_t j = 0; j < c.m; j++) {
            for (int32_t k = 0; k < c.depth; k++) {
                row(b, j)[k] = pick(rng);
            }
        }
        ASSERT_EQ(JovMatrix_multiply(r, a, b), 0);
        for (int32_t i = 0; i < c.n; i++) {
            for (int32_t j = 0; j < c.m; j++) {
                // The reference adds the products strictly in order of k. Float addition is not
                // associative, so a kernel that splits or reorders the sum of one cell may differ
                // in the last bits and fail the memcmp; it may work on several cells side by side.
                float sum = 0.0f;
                for (int32_t k = 0; k < c.depth; k++) {
                    sum += row(a, i)[k] * row(b, j)[k];
                }
                ASSERT_EQ(memcmp(&sum, &row(r, i)[j], 4), 0) << "line " << c.line << " at " << i
                                                            << "," << j;
            }
        }
    }
    // A result that is also an operand: computed as if from copies.
    MatrixRef sq(JovMatrix_create(2, 2, 1));
    fill(sq, {1, 2, 3, 4});
    // Row 0 with row 1 gives 1 x 3 + 2 x 4 = 11. Writing 5 over the first value before the other
    // cells are done would spoil their sums.
    ASSERT_EQ(JovMatrix_multiply(sq, sq, sq), 0);
    EXPECT_EQ(values(sq), (std::vector<float>{5, 11, 11, 25}));
}

TEST(Matrix, Print)
{
    MatrixRef m(JovMatrix_create(2, 2, 1));
    fill(m, {1, 2.5f, -3, 4});
    testing::internal::CaptureStdout();
    EXPECT_EQ(JovMatrix_print(m), 0);
    // Pushes out what stdio still buffers before the captured text is collected.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "M[   0] = [      1    2.5]\nM[   1] = [     -3      4]\n");
}

TEST(Matrix, TensorConversions)
{
    MatrixRef image(JovMatrix_create(480, 640, 3));
    JovMatrix_sequence(image, 1.0f, 0.5f, 0.0f);
    JovMatrixSet *set = JovMatrixSet_create();
    // Appending does not take over the caller's reference: image still releases its own, and the
    // set is released separately at the end.
    ASSERT_EQ(JovMatrixSet_append(set, image), 0);
    MatrixRef column(JovMatrix_create(1, 10, 1));
    JovMatrix_sequence(column, 0.0f, 1.0f, 0.0f);
    ASSERT_EQ(JovMatrixSet_append(set, column), 0);
    MatrixRef tall(JovMatrix_create(5, 1, 2));
    JovMatrix_set(tall, 3.0f);
    ASSERT_EQ(JovMatrixSet_append(set, tall), 0);
    MatrixRef one(JovMatrix_create(1, 1, 1));
    JovMatrix_set(one, 9.0f);
    ASSERT_EQ(JovMatrixSet_append(set, one), 0);
    EXPECT_EQ(JovMatrixSet_append(set, nullptr), -1);

    JovTensorSet *tensors = JovTensorSet_fromMatrix(set);
    ASSERT_NE(tensors, nullptr);
    ASSERT_EQ(JovTensorSet_getSize(tensors), 4u);
    // Sizes of 1 are dropped only in some shapes: 1 x 10 with one channel becomes rank 1 and a
    // single value becomes rank 0, but 5 x 1 with two channels keeps all three dimensions.
    struct {
        int line;
        std::vector<uint32_t> dims;
    } shapes[] = {{__LINE__, {480, 640, 3}}, {__LINE__, {10}}, {__LINE__, {5, 1, 2}}, {__LINE__, {}}};
    for (size_t i = 0; i < 4; i++) {
        // The pointer is borrowed from the set and must not be released here.
        JovTensor *t = JovTensorSet_get(tensors, i);
        ASSERT_EQ(JovTensor_rank(t), shapes[i].dims.size()) << "line " << shapes[i].line;
        for (size_t k = 0; k < shapes[i].dims.size(); k++) {
            EXPECT_EQ(JovTensor_dimension(t, static_cast<int32_t>(k)), shapes[i].dims[k]);
        }
    }
    // The sequence gives 2 x 1.0 + 5 x 0.5 = 4.5 at row 2, column 5; the channel index adds
    // nothing.
    EXPECT_EQ(*static_cast<float *>(JovTensor_xdata(JovTensorSet_get(tensors, 0), 3, 2, 5, 1)),
              4.5f);
    EXPECT_EQ(*static_cast<float *>(JovTensor_xdata(JovTensorSet_get(tensors, 3), 0)), 9.0f);

    JovMatrixSet *back = JovTensorSet_toMatrix(tensors);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(JovMatrixSet_getSize(back), 4u);
    JovMatrix *image2 = JovMatrixSet_get(back, 0);
    EXPECT_EQ(JovMatrix_getRows(image2), 480);
    EXPECT_EQ(JovMatrix_getWidth(image2), 640);
    EXPECT_EQ(JovMatrix_getChannels(image2), 3);
    EXPECT_EQ(values(image2), values(image));
    EXPECT_EQ(JovMatrix_getWidth(JovMatrixSet_get(back, 1)), 10);

    // Rank 4 is refused with a warning; an unpacked tensor silently.
    newLogText();
    JovTensor *four = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 4, 1, 2, 2, 2);
    EXPECT_EQ(JovTensor_toMatrix(four), nullptr);
    EXPECT_NE(newLogText().find("unsupported conversion of tensor of rank 4 to matrix"),
              std::string::npos);
    JovTensorSet_append(tensors, four);
    // One member that cannot be converted makes the conversion of the whole set fail, although the
    // four before it are fine.
    EXPECT_EQ(JovTensorSet_toMatrix(tensors), nullptr);
    JovTensor_release(four);
    newLogText();
    // A row of two floats is 8 bytes, and the alignment of 16 pads it, which makes the tensor
    // unpacked.
    JovTensor *padded = JovTensor_xcreate(JOVTENSOR_FLOAT, 16, 2, 2, 2);
    EXPECT_EQ(JovTensor_toMatrix(padded), nullptr);
    EXPECT_EQ(newLogText().find("unsupported conversion"), std::string::npos);
    JovTensor_release(padded);

    JovMatrixSet *empty = JovMatrixSet_create();
    // Adding an empty set is an error, while an empty set may well receive the members of another.
    // Converting an empty set works too and gives an empty set, not null.
    EXPECT_EQ(JovMatrixSet_concat(back, empty), -1);
    EXPECT_EQ(JovMatrixSet_concat(empty, back), 0);
    EXPECT_EQ(JovMatrixSet_getSize(empty), 4u);
    JovMatrixSet *noMatrices = JovMatrixSet_create();
    JovTensorSet *none = JovTensorSet_fromMatrix(noMatrices);
    EXPECT_EQ(JovTensorSet_getSize(none), 0u);
    JovMatrixSet_release(noMatrices);

    JovTensorSet_release(none);
    JovMatrixSet_release(empty);
    JovMatrixSet_release(back);
    JovTensorSet_release(tensors);
    JovMatrixSet_release(set);
}
