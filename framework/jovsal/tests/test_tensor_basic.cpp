// Tensors: the element-type table, shapes and strides with alignment,
// packed and padded storage, element access, put, zero-filled storage,
// overflowing shapes and sets.
#include "jovsal.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// Initialised before main runs the tests, so the capture is already on when the first of them
// logs.
const bool captureStarted = startLogCapture();

// Owns one reference and gives it back at the end of the scope, also when an ASSERT leaves the
// test early. Copying is disabled because two owners would release the same reference twice.
struct TensorRef {
    JovTensor *t;
    explicit TensorRef(JovTensor *tensor) : t(tensor) {}
    ~TensorRef() { JovTensor_release(t); }
    TensorRef(const TensorRef &) = delete;
    TensorRef &operator=(const TensorRef &) = delete;
    operator JovTensor *() const { return t; }
};

// The number of values in the braces becomes the index count, so a call can pass fewer or more
// indices than the tensor's rank.
uint8_t *addr(JovTensor *t, std::initializer_list<int32_t> idx)
{
    std::vector<int32_t> v(idx);
    return static_cast<uint8_t *>(JovTensor_data(t, static_cast<int32_t>(v.size()), v.data()));
}

} // namespace

TEST(Tensor, TypeTable)
{
    // Each row carries its own source line, so a failure message points at the row and not at the
    // shared loop.
    struct {
        int line;
        int32_t type;
        int32_t size;
    } rows[] = {
        {__LINE__, JOVTENSOR_FLOAT, 4},   {__LINE__, JOVTENSOR_DOUBLE, 8},
        {__LINE__, JOVTENSOR_INT, 4},     {__LINE__, JOVTENSOR_UINT, 4},
        {__LINE__, JOVTENSOR_SHORT, 2},   {__LINE__, JOVTENSOR_USHORT, 2},
        {__LINE__, JOVTENSOR_LONG, 4},    {__LINE__, JOVTENSOR_ULONG, 4},
        {__LINE__, JOVTENSOR_BOOL, 1},    {__LINE__, JOVTENSOR_INT64, 8},
        {__LINE__, JOVTENSOR_UINT64, 8},  {__LINE__, JOVTENSOR_INT32, 4},
        {__LINE__, JOVTENSOR_UINT32, 4},  {__LINE__, JOVTENSOR_INT16, 2},
        {__LINE__, JOVTENSOR_UINT16, 2},  {__LINE__, JOVTENSOR_INT8, 1},
        {__LINE__, JOVTENSOR_UINT8, 1},   {__LINE__, JOVTENSOR_UINT8CLAMP, 1},
        {__LINE__, 0, 0},                 // invalid
        {__LINE__, -19, 0},               // below the table
        {__LINE__, 3, 3},                 // raw element of 3 bytes
    };
    for (const auto &r : rows) {
        EXPECT_EQ(JovTensor_typeSize(r.type), r.size) << "line " << r.line;
    }
    int32_t seven = 7;
    // Both codes have element size 0 in the table above, and no tensor can be prepared from them.
    EXPECT_EQ(JovTensor_prepare(0, 0, 1, &seven), nullptr);
    EXPECT_EQ(JovTensor_prepare(-19, 0, 1, &seven), nullptr);
    // A positive type code is itself the element size in bytes: type 3 gives a stride of 3.
    TensorRef raw(JovTensor_prepare(3, 0, 1, &seven));
    ASSERT_NE(raw.t, nullptr);
    EXPECT_EQ(JovTensor_pitch(raw, 0), 3u);
    EXPECT_EQ(JovTensor_dimension(raw, 0), 7u);
    EXPECT_EQ(JovTensor_type(raw), 3);
}

TEST(Tensor, StridesAndAlignment)
{
    // Strides are in bytes and build up from the last dimension. For {3, 5} with 4-byte elements
    // the inner stride is 4 and the outer 5 * 4 = 20; with alignment 16 the inner becomes 16 and
    // the outer 5 * 16 = 80. A tensor counts as packed when no padding was added.
    struct {
        int line;
        int32_t type;
        int32_t align;
        std::vector<int32_t> dims;
        std::vector<uint32_t> strides;
        int packed;
    } rows[] = {
        {__LINE__, -1, 0, {3, 5}, {20, 4}, 1},
        {__LINE__, -1, 16, {3, 5}, {80, 16}, 0},   // every float padded to 16 bytes
        {__LINE__, -2, 4, {3}, {8}, 1},            // align below the element size ignored
        {__LINE__, -1, 1, {2, 3}, {12, 4}, 1},
        {__LINE__, -17, 4, {2, 3}, {12, 4}, 0},    // the innermost stride is padded too
        {__LINE__, -17, 1, {2, 3}, {3, 1}, 1},     // align equal to the element size
        {__LINE__, -5, 3, {2, 2}, {8, 4}, 0},      // align 3 rounded to 4 (multiple of 2)
        {__LINE__, -1, 0, {0, -4}, {4, 4}, 1},     // sizes <= 0 stored as 1
        {__LINE__, -1, 0, {1, 480, 640, 3}, {3686400, 7680, 12, 4}, 1},
    };
    for (const auto &r : rows) {
        TensorRef t(JovTensor_create(r.type, r.align, static_cast<uint32_t>(r.dims.size()),
                                     r.dims.data()));
        ASSERT_NE(t.t, nullptr) << "line " << r.line;
        EXPECT_EQ(JovTensor_isPacked(t), r.packed) << "line " << r.line;
        for (size_t i = 0; i < r.dims.size(); i++) {
            EXPECT_EQ(JovTensor_pitch(t, static_cast<int32_t>(i)), r.strides[i])
                << "line " << r.line << " dim " << i;
            EXPECT_EQ(JovTensor_dimension(t, static_cast<int32_t>(i)),
                      r.dims[i] <= 0 ? 1u : static_cast<uint32_t>(r.dims[i]));
        }
        int32_t rank = static_cast<int32_t>(r.dims.size());
        // A dimension outside 0 to rank - 1 reads as 0, which cannot be mistaken for a real size
        // because stored sizes are at least 1.
        EXPECT_EQ(JovTensor_pitch(t, -1), 0u);
        EXPECT_EQ(JovTensor_pitch(t, rank), 0u);
        EXPECT_EQ(JovTensor_dimension(t, -1), 0u);
        EXPECT_EQ(JovTensor_dimension(t, rank), 0u);
    }
}

TEST(Tensor, AccessAndPut)
{
    TensorRef t(JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, 3, 5));
    ASSERT_NE(t.t, nullptr);
    uint8_t *base = static_cast<uint8_t *>(JovTensor_xdata(t, 0));
    ASSERT_NE(base, nullptr);
    // Strides are 20 and 4, so {2, 4} lies at 2 * 20 + 4 * 4 = 56, the last of the 60 bytes'
    // fifteen floats.
    EXPECT_EQ(addr(t, {2, 4}), base + 56);
    EXPECT_EQ(JovTensor_data2(t, 2, 4), base + 56);
    // With fewer indices than the rank the missing ones count as zero, so this is the start of row
    // 1.
    EXPECT_EQ(JovTensor_data1(t, 1), base + 20);
    EXPECT_EQ(JovTensor_xdata(t, 2, 1, 2), base + 28);
    EXPECT_EQ(addr(t, {3, 0}), nullptr);
    EXPECT_EQ(addr(t, {0, -1}), nullptr);
    EXPECT_EQ(addr(t, {0, 0, 0}), nullptr);  // more indices than the rank
    // A negative count, or a null index array with a count above zero, gives null; a null array is
    // accepted only when the count is 0, as for the scalar below.
    EXPECT_EQ(JovTensor_data(t, -1, nullptr), nullptr);
    EXPECT_EQ(JovTensor_data(t, 1, nullptr), nullptr);
    EXPECT_EQ(JovTensor_data(nullptr, 0, nullptr), nullptr);

    // Storage starts zero-filled.
    std::vector<float> zeros(15, 0.0f);
    EXPECT_EQ(memcmp(base, zeros.data(), 60), 0);

    std::vector<float> values(15);
    for (size_t i = 0; i < values.size(); i++) {
        values[i] = static_cast<float>(i) * 0.5f;
    }
    // The call passes no length, so the source must hold all 15 elements, laid out row by row
    // without gaps.
    EXPECT_EQ(JovTensor_put(t, values.data()), 0);
    // Element {2, 4} is number 2 * 5 + 4 = 14 in row order, and 14 * 0.5 = 7. Halves are exact in
    // a float, so the plain comparison is sound.
    EXPECT_EQ(*reinterpret_cast<float *>(JovTensor_data2(t, 2, 4)), 7.0f);
    EXPECT_EQ(JovTensor_put(t, nullptr), -1);
    EXPECT_EQ(JovTensor_put(nullptr, values.data()), -1);

    TensorRef padded(JovTensor_xcreate(JOVTENSOR_FLOAT, 16, 2, 3, 5));
    // The source has no gaps while this tensor's elements lie 16 bytes apart, so put refuses it
    // instead of copying across the padding.
    EXPECT_EQ(JovTensor_put(padded, values.data()), -1);

    // Preparing sets type, shape and strides but allocates no storage, so both access and put
    // fail.
    TensorRef prepared(JovTensor_xprepare(JOVTENSOR_FLOAT, 0, 1, 4));
    EXPECT_EQ(JovTensor_xdata(prepared, 0), nullptr);  // no storage yet
    EXPECT_EQ(JovTensor_put(prepared, values.data()), -1);
}

TEST(Tensor, ScalarAndManyDimensions)
{
    // Rank 0 needs no sizes, so the null array is accepted and the tensor holds one 4-byte
    // element. With rank 2 the same null array is refused.
    TensorRef scalar(JovTensor_create(JOVTENSOR_FLOAT, 0, 0, nullptr));
    ASSERT_NE(scalar.t, nullptr);
    EXPECT_EQ(JovTensor_rank(scalar), 0u);
    EXPECT_EQ(JovTensor_byteSize(scalar), 4u);
    EXPECT_NE(JovTensor_data(scalar, 0, nullptr), nullptr);
    EXPECT_EQ(JovTensor_prepare(JOVTENSOR_FLOAT, 0, 2, nullptr), nullptr);

    // Ten dimensions go through the heap copy of the variadic sizes.
    TensorRef ten(JovTensor_xcreate(JOVTENSOR_UINT8, 0, 10, 2, 1, 1, 1, 1, 1, 1, 1, 1, 3));
    ASSERT_NE(ten.t, nullptr);
    EXPECT_EQ(JovTensor_rank(ten), 10u);
    EXPECT_EQ(JovTensor_dimension(ten, 9), 3u);
    EXPECT_EQ(JovTensor_pitch(ten, 0), 3u);
    uint8_t *base = static_cast<uint8_t *>(JovTensor_xdata(ten, 0));
    // The outer stride is 3, as the eight middle sizes are 1, so the offset is 1 * 3 + 2 = 5.
    EXPECT_EQ(JovTensor_xdata(ten, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2), base + 5);
}

TEST(Tensor, OverflowingShapes)
{
    // Reading the log also empties it; this discards older text so that a match below can only
    // come from these rows.
    newLogText();
    // In the second row the outer stride would be 2147483647 * 4 = 8589934588, above the 32-bit
    // limit of 4294967295. In the third the total is 2^64 bytes, which would wrap to 0 in 64 bits,
    // and the outer strides are already too wide.
    struct {
        int line;
        int32_t type;
        std::vector<int32_t> dims;
    } rows[] = {
        {__LINE__, JOVTENSOR_DOUBLE, {INT32_MAX, INT32_MAX, INT32_MAX}},  // past 64 bits
        {__LINE__, JOVTENSOR_FLOAT, {2, INT32_MAX}},                      // stride past 32 bits
        {__LINE__, JOVTENSOR_UINT8, {65536, 65536, 65536, 65536}},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(JovTensor_create(r.type, 0, static_cast<uint32_t>(r.dims.size()), r.dims.data()),
                  nullptr)
            << "line " << r.line;
        EXPECT_NE(newLogText().find("tensor byte size overflows"), std::string::npos)
            << "line " << r.line;
    }
}

TEST(Tensor, CreateAsAndDup)
{
    TensorRef t(JovTensor_xcreate(JOVTENSOR_INT16, 0, 2, 3, 3));
    // Type and shape come from the source but the alignment from the argument: 2-byte elements are
    // spaced 8 apart, and a row of three takes 24 bytes.
    TensorRef as(JovTensor_createas(t, 8));
    ASSERT_NE(as.t, nullptr);
    EXPECT_EQ(JovTensor_type(as), JOVTENSOR_INT16);
    EXPECT_EQ(JovTensor_pitch(as, 0), 24u);
    EXPECT_EQ(JovTensor_pitch(as, 1), 8u);
    EXPECT_EQ(JovTensor_isPacked(as), 0);
    EXPECT_EQ(JovTensor_createas(nullptr, 0), nullptr);

    newLogText();
    EXPECT_EQ(JovTensor_dup(t), nullptr);
    EXPECT_NE(newLogText().find("JovTensor dup not yet implemted"), std::string::npos);
    EXPECT_EQ(JovTensor_dup(nullptr), nullptr);
    EXPECT_EQ(newLogText(), "");
}

TEST(TensorSet, AppendConcatGet)
{
    JovTensorSet *a = JovTensorSet_create();
    JovTensorSet *b = JovTensorSet_create();
    ASSERT_NE(a, nullptr);
    JovTensor *t1 = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, 4);
    JovTensor *t2 = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, 5);
    EXPECT_EQ(JovTensorSet_append(a, t1), 0);
    EXPECT_EQ(JovTensorSet_append(a, t2), 0);
    EXPECT_EQ(JovTensorSet_append(a, nullptr), -1);
    EXPECT_EQ(JovTensorSet_append(nullptr, t1), -1);
    // One reference is the caller's and one the set's; the refused append to a null set took none.
    EXPECT_EQ(JovClassObject_refcount(t1), 2);

    // An empty source is reported as a failure and leaves the destination's two entries as they
    // were.
    EXPECT_EQ(JovTensorSet_concat(a, b), -1);  // empty source
    EXPECT_EQ(JovTensorSet_getSize(a), 2u);
    EXPECT_EQ(JovTensorSet_concat(b, a), 0);
    EXPECT_EQ(JovTensorSet_concat(nullptr, a), -1);
    EXPECT_EQ(JovTensorSet_getSize(b), 2u);
    EXPECT_EQ(JovTensorSet_get(b, 1), t2);
    EXPECT_EQ(JovTensorSet_get(b, 2), nullptr);
    EXPECT_EQ(JovTensorSet_get(nullptr, 0), nullptr);
    EXPECT_EQ(JovTensorSet_getSize(nullptr), 0u);
    // Concat shares the tensors instead of copying them: the caller, a and b now hold one
    // reference each, and a keeps its entries.
    EXPECT_EQ(JovClassObject_refcount(t1), 3);

    // Releasing a set drops only the references it took, so the caller's own remain and must be
    // released separately.
    JovTensorSet_release(a);
    JovTensorSet_release(b);
    EXPECT_EQ(JovClassObject_refcount(t1), 1);
    JovTensor_release(t1);
    JovTensor_release(t2);
}
