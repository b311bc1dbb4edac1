/*
 * tensor.cpp -- JovTensor and JovTensorSet: the element-type table, shapes and
 * strides with their overflow checks, zero-filled storage, element access and
 * sets. The conversions to and from float matrices live in tensor_matrix.cpp.
 */
#include "jovsal/tensor.h"
#include "jovsal/array.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"

#include "tensor_internal.h"
#include "objectset.h"

#include <limits.h>
#include <string.h>

namespace {

// Builds tensors in two stages. A prepared tensor has its type, shape and strides but no data, and
// the create calls then add a zero-filled block. The variadic forms copy their arguments into an
// array and go through the same array-based functions. layout fixes the strides once, and element
// addresses, pitches and byte sizes are later read from them without recomputing. A tensor that
// fails partway is released, so its destroy hook frees whatever it already holds. The set
// functions check for null and leave the rest to the shared object-set template.
constexpr const char *kTag = "jovsal::tensor";
constexpr int32_t kLowestType = JOVTENSOR_UINT8CLAMP;

/* Bytes per element indexed by code - kLowestType (code -18 first); the entry
 * for code 0 is 0, which marks it invalid. */
constexpr int32_t kTypeSizes[] = {
    1, 1, 1, 2, 2, 4, 4, 8, 8, 1, 4, 4, 2, 2, 4, 4, 8, 4, 0,
};
// With the lowest code at -18 this requires 1 + 18 = 19 entries, one for each code from -18 to 0.
// Extending the codes without extending the table stops the build instead of reading past its end.
static_assert(sizeof kTypeSizes / sizeof kTypeSizes[0] == 1 - kLowestType);

/* Storage bytes kept below PTRDIFF_MAX so every element address is a valid
 * pointer difference. */
constexpr uint64_t kMaxBytes = static_cast<uint64_t>(PTRDIFF_MAX);

/* Up to this many dimensions or indices of a variadic call stay on the stack. */
constexpr uint32_t kLocalArgs = 8;

/* Dimensions or indices of a variadic call, copied into a local array or, for
 * more than kLocalArgs, a JovMem block freed with the holder. */
class IntArgs {
  public:
    // Reads exactly n ints, so the caller must have passed at least that many. For n = 0 nothing
    // is read and get() still returns the local array, which lets rank 0 pass the callers' null
    // checks.
    IntArgs(uint32_t n, va_list args)
    {
        values_ = local_;
        if (n > kLocalArgs) {
            values_ = static_cast<int32_t *>(JovMem_calloc(n, sizeof(int32_t)));
            heap_ = values_;
            if (values_ == nullptr) {
                return;
            }
        }
        for (uint32_t i = 0; i < n; i++) {
            values_[i] = va_arg(args, int);
        }
    }
    ~IntArgs() { JovMem_free(heap_); }
    IntArgs(const IntArgs &) = delete;
    IntArgs &operator=(const IntArgs &) = delete;

    /* Null only when the heap copy could not be made. */
    const int32_t *get() const { return values_; }

  private:
    int32_t local_[kLocalArgs] = {};
    int32_t *values_ = nullptr;
    int32_t *heap_ = nullptr;
};

// Starts as packed because layout only ever clears that flag. A rank 0 tensor never reaches layout
// and so stays packed.
void *tensorInit(void *object)
{
    auto *tensor = static_cast<JovTensor *>(object);
    memset(tensor, 0, sizeof *tensor);
    tensor->packed = 1;
    return tensor;
}

/* Drops the storage the tensor holds: freed when owned, only the borrowed
 * flag cleared otherwise; the parent goes with it. */
void dropStorage(JovTensor *tensor)
{
    if (tensor->flags & kTensorBorrowed) {
        tensor->flags &= ~kTensorBorrowed;
    } else {
        JovMem_free(tensor->data);
    }
    tensor->data = nullptr;
    tensor->offset = 0;
    JovTensor_release(tensor->parent);
    tensor->parent = nullptr;
}

// Also runs for tensors given up halfway through JovTensor_prepare, when shape or data may still
// be null.
void tensorDestroy(void *object)
{
    auto *tensor = static_cast<JovTensor *>(object);
    dropStorage(tensor);
    JovMem_free(tensor->shape);
    tensor->shape = nullptr;
}

/* The set's members: retained JovTensor objects (objectset.h, shared with the
 * other set type). */
using Members = jovsal::ObjectSet<JovTensor, JovTensor_retain, JovTensor_release>;

void *setInit(void *object)
{
    auto *set = static_cast<JovTensorSet *>(object);
    return Members::init(&set->array) ? set : nullptr;
}

void setDestroy(void *object)
{
    Members::destroy(&static_cast<JovTensorSet *>(object)->array);
}

/* Fills dims, alignments and strides; false (logged) when the byte size does
 * not fit. */
bool layout(JovTensor *tensor, int32_t align, const int32_t *dims)
{
    uint32_t rank = tensor->rank;
    uint32_t *dim = tensor->shape;
    uint32_t *alignment = dim + rank;
    uint32_t *stride = alignment + rank;
    uint64_t s = static_cast<uint64_t>(tensor->elementSize);
    uint64_t a = s;
    // An alignment below the element size is ignored; a larger one is rounded up to a whole number
    // of elements. With 4-byte elements, 6 becomes 8 and 16 stays 16.
    if (align > 0 && static_cast<uint64_t>(align) >= s) {
        a = (static_cast<uint64_t>(align) + s - 1) / s * s;
    }
    for (uint32_t i = 0; i < rank; i++) {
        // Zero and negative sizes count as 1, so no stored dimension is 0: {0, 5} becomes 1 x 5.
        dim[i] = dims[i] <= 0 ? 1u : static_cast<uint32_t>(dims[i]);
        alignment[i] = static_cast<uint32_t>(a);
    }
    // d is the byte step of the dimension being visited, worked out from the last dimension to the
    // first. Floats of 2 x 3 with alignment 16: d = 4 is raised to 16, so stride[1] = 16; 16 * 3 =
    // 48 is already a multiple, so stride[0] = 48; the total is 96. With alignment 0 the strides
    // are 4 and 12, the total is 24 and the tensor stays packed.
    uint64_t d = s;
    for (uint32_t k = rank; k-- > 0;) {
        if (d != 0 && a != 0 && d % a != 0) {
            d = (d + a - 1) / a * a;
            tensor->packed = 0;
        }
        // Strides are 32-bit words; checking before the product keeps d
        // below 2^32 x 2^31, inside 64 bits.
        if (d > UINT32_MAX) {
            JovLog_print(JOVLOG_ERROR, kTag, "tensor byte size overflows (dimension %u)", k);
            return false;
        }
        stride[k] = static_cast<uint32_t>(d);
        d *= dim[k];
    }
    if (d > kMaxBytes) {
        JovLog_print(JOVLOG_ERROR, kTag, "tensor byte size overflows");
        return false;
    }
    return true;
}

/* Replaces the storage with a zero-filled block of the total size. */
bool allocateStorage(JovTensor *tensor)
{
    // Must be computed before dropStorage, which sets the offset to 0.
    size_t size = jtensor_byteSize(tensor) + tensor->offset;
    dropStorage(tensor);
    if (size == 0) {
        return true;
    }
    tensor->data = static_cast<uint8_t *>(JovMem_calloc(1, size));
    return tensor->data != nullptr;
}

// Takes over the caller's reference: the tensor comes back with storage, or is released and null
// is returned. Null passes straight through, so the create functions need no check of their own
// after a failed prepare.
JovTensor *createFrom(JovTensor *tensor)
{
    if (tensor != nullptr && !allocateStorage(tensor)) {
        JovTensor_release(tensor);
        return nullptr;
    }
    return tensor;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovTensor, "JovTensor", sizeof(JovTensor), tensorInit, tensorDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovTensorSet, "JovTensorSet", sizeof(JovTensorSet), setInit, setDestroy,
                    nullptr)

size_t jtensor_byteSize(const JovTensor *tensor)
{
    // Rank 0 is a single element and has no shape block to read.
    if (tensor->rank == 0) {
        return static_cast<size_t>(tensor->elementSize);
    }
    const uint32_t *dim = tensor->shape;
    const uint32_t *stride = dim + 2 * tensor->rank;
    // The outermost stride times its dimension is the total that layout checked against kMaxBytes,
    // padding included. Widening before the product keeps it from wrapping at 32 bits.
    return static_cast<size_t>(stride[0]) * dim[0];
}

int32_t JovTensor_typeSize(int32_t type)
{
    // A positive type is its own element size in bytes: type 12 means 12-byte elements. Only codes
    // from 0 down go through the table.
    if (type > 0) {
        return type;
    }
    if (type < kLowestType) {
        return 0;
    }
    return kTypeSizes[type - kLowestType];
}

// The result has no storage yet, so JovTensor_data returns null for it and JovTensor_put fails.
// Dimensions are required only when rank is above 0.
JovTensor *JovTensor_prepare(int32_t type, int32_t align, uint32_t rank, const int32_t *dims)
{
    int32_t size = JovTensor_typeSize(type);
    if (size == 0 || (rank > 0 && dims == nullptr)) {
        return nullptr;
    }
    JovTensor *tensor = JovTensor_allocate();
    if (tensor == nullptr) {
        return nullptr;
    }
    // layout reads elementSize, rank and shape from the tensor, so they have to be set before it
    // is called.
    tensor->elementSize = size;
    tensor->type = type;
    tensor->rank = rank;
    if (rank > 0) {
        tensor->shape = static_cast<uint32_t *>(JovMem_calloc(3 * static_cast<size_t>(rank),
                                                              sizeof(uint32_t)));
        if (tensor->shape == nullptr || !layout(tensor, align, dims)) {
            JovTensor_release(tensor);
            return nullptr;
        }
    }
    return tensor;
}

JovTensor *JovTensor_vprepare(int32_t type, int32_t align, uint32_t rank, va_list args)
{
    IntArgs dims(rank, args);
    if (dims.get() == nullptr) {
        return nullptr;
    }
    return JovTensor_prepare(type, align, rank, dims.get());
}

JovTensor *JovTensor_xprepare(int32_t type, int32_t align, uint32_t rank, ...)
{
    va_list args;
    va_start(args, rank);
    JovTensor *tensor = JovTensor_vprepare(type, align, rank, args);
    va_end(args);
    return tensor;
}

JovTensor *JovTensor_create(int32_t type, int32_t align, uint32_t rank, const int32_t *dims)
{
    return createFrom(JovTensor_prepare(type, align, rank, dims));
}

JovTensor *JovTensor_vcreate(int32_t type, int32_t align, uint32_t rank, va_list args)
{
    return createFrom(JovTensor_vprepare(type, align, rank, args));
}

JovTensor *JovTensor_xcreate(int32_t type, int32_t align, uint32_t rank, ...)
{
    va_list args;
    va_start(args, rank);
    JovTensor *tensor = JovTensor_vcreate(type, align, rank, args);
    va_end(args);
    return tensor;
}

// Makes a new zero-filled tensor with the same type and dimensions; the contents are not copied.
// The strides are worked out afresh from align, so they can differ from the source's.
JovTensor *JovTensor_createas(JovTensor *tensor, int32_t align)
{
    if (tensor == nullptr) {
        return nullptr;
    }
    // The dimensions are stored as unsigned words no larger than INT32_MAX
    // (they came from signed sizes), so the signed copy is exact.
    int32_t local[kLocalArgs] = {};
    int32_t *dims = local;
    if (tensor->rank > kLocalArgs) {
        dims = static_cast<int32_t *>(JovMem_calloc(tensor->rank, sizeof(int32_t)));
        if (dims == nullptr) {
            return nullptr;
        }
    }
    for (uint32_t i = 0; i < tensor->rank; i++) {
        dims[i] = static_cast<int32_t>(tensor->shape[i]);
    }
    JovTensor *copy = JovTensor_create(tensor->type, align, tensor->rank, dims);
    if (dims != local) {
        JovMem_free(dims);
    }
    return copy;
}

JovTensor *JovTensor_dup(JovTensor *tensor)
{
    if (tensor != nullptr) {
        JovLog_print(JOVLOG_ERROR, kTag, "JovTensor dup not yet implemted");
    }
    return nullptr;
}

// Fewer indices than the rank give the start of a sub-block, and n = 0 gives the start of the
// data. In the 2 x 3 float tensor with strides 48 and 16, {1, 2} lies 1 * 48 + 2 * 16 = 80 bytes
// in, and {1} lies 48 bytes in. An index outside its dimension gives null.
void *JovTensor_data(JovTensor *tensor, int32_t n, const int32_t *indices)
{
    if (tensor == nullptr || tensor->data == nullptr || n < 0 ||
        static_cast<uint32_t>(n) > tensor->rank || (n > 0 && indices == nullptr)) {
        return nullptr;
    }
    const uint32_t *dim = tensor->shape;
    const uint32_t *stride = dim + 2 * tensor->rank;
    size_t at = tensor->offset;
    for (int32_t k = 0; k < n; k++) {
        if (indices[k] < 0 || static_cast<uint32_t>(indices[k]) >= dim[k]) {
            return nullptr;
        }
        at += static_cast<size_t>(indices[k]) * stride[k];
    }
    return tensor->data + at;
}

void *JovTensor_vdata(JovTensor *tensor, int32_t n, va_list args)
{
    // Tested before the cast to unsigned, which would turn -1 into a count of 4294967295.
    if (n < 0) {
        return nullptr;
    }
    // The arguments are read before JovTensor_data compares n with the rank, so n must match what
    // was really passed even when the call is going to fail.
    IntArgs indices(static_cast<uint32_t>(n), args);
    if (indices.get() == nullptr) {
        return nullptr;
    }
    return JovTensor_data(tensor, n, indices.get());
}

void *JovTensor_xdata(JovTensor *tensor, int32_t n, ...)
{
    va_list args;
    va_start(args, n);
    void *p = JovTensor_vdata(tensor, n, args);
    va_end(args);
    return p;
}

// This and the next three need a rank of at least their index count; with a higher rank they point
// at the first element of the remaining dimensions.
void *JovTensor_data1(JovTensor *tensor, int32_t i0)
{
    const int32_t indices[] = {i0};
    return JovTensor_data(tensor, 1, indices);
}

void *JovTensor_data2(JovTensor *tensor, int32_t i0, int32_t i1)
{
    const int32_t indices[] = {i0, i1};
    return JovTensor_data(tensor, 2, indices);
}

void *JovTensor_data3(JovTensor *tensor, int32_t i0, int32_t i1, int32_t i2)
{
    const int32_t indices[] = {i0, i1, i2};
    return JovTensor_data(tensor, 3, indices);
}

void *JovTensor_data4(JovTensor *tensor, int32_t i0, int32_t i1, int32_t i2, int32_t i3)
{
    const int32_t indices[] = {i0, i1, i2, i3};
    return JovTensor_data(tensor, 4, indices);
}

int32_t JovTensor_type(JovTensor *tensor)
{
    return tensor != nullptr ? tensor->type : 0;
}

uint32_t JovTensor_rank(JovTensor *tensor)
{
    return tensor != nullptr ? tensor->rank : 0;
}

// 0 means there is no such dimension, since stored dimensions are at least 1.
uint32_t JovTensor_dimension(JovTensor *tensor, int32_t i)
{
    if (tensor == nullptr || i < 0 || static_cast<uint32_t>(i) >= tensor->rank) {
        return 0;
    }
    return tensor->shape[i];
}

uint32_t JovTensor_pitch(JovTensor *tensor, int32_t i)
{
    if (tensor == nullptr || i < 0 || static_cast<uint32_t>(i) >= tensor->rank) {
        return 0;
    }
    // Strides are the last third of the shape block: for rank 3, the stride of dimension 1 is word
    // 2 * 3 + 1 = 7.
    return tensor->shape[2 * tensor->rank + static_cast<uint32_t>(i)];
}

int JovTensor_isPacked(JovTensor *tensor)
{
    return tensor != nullptr ? tensor->packed : 0;
}

size_t JovTensor_byteSize(JovTensor *tensor)
{
    return tensor != nullptr ? jtensor_byteSize(tensor) : 0;
}

// Copies the whole tensor in one piece, so source must hold JovTensor_byteSize bytes without gaps
// and must not overlap the storage. Tensors with alignment padding are refused, because their
// elements do not lie back to back.
int JovTensor_put(JovTensor *tensor, const void *source)
{
    if (tensor == nullptr || source == nullptr || !tensor->packed || tensor->data == nullptr) {
        return -1;
    }
    memcpy(tensor->data + tensor->offset, source, jtensor_byteSize(tensor));
    return 0;
}

JovTensorSet *JovTensorSet_create(void)
{
    return JovTensorSet_allocate();
}

int JovTensorSet_append(JovTensorSet *set, JovTensor *tensor)
{
    // JovTensorSet_fromMatrix relies on null being refused here: a matrix that could not be
    // converted arrives as null, and the -1 makes it give up the whole set.
    if (set == nullptr || tensor == nullptr) {
        return -1;
    }
    return Members::append(set->array, tensor);
}

int JovTensorSet_concat(JovTensorSet *destination, JovTensorSet *source)
{
    if (destination == nullptr || source == nullptr) {
        return -1;
    }
    return Members::concat(destination->array, source->array);
}

size_t JovTensorSet_getSize(JovTensorSet *set)
{
    return set != nullptr ? JovArray_getLength(set->array) : 0;
}

// JovTensorSet_toMatrix uses the result without releasing it, so returning an extra reference here
// would leak one for each member.
JovTensor *JovTensorSet_get(JovTensorSet *set, size_t index)
{
    return set != nullptr ? Members::get(set->array, index) : nullptr;
}
