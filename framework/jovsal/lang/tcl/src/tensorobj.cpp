/*
 * tensorobj.cpp -- the Tcl value type "JovTensor" (a value holding one
 * retained tensor that prints as a nested list) and the conversions between
 * nested Tcl lists and typed tensors. The script commands over them live in
 * jovpkg.cpp.
 */
#include "jovtcl/jovtcl.h"
#include "jovtcl_internal.h"

#include "jovsal/mem.h"

#include <inttypes.h>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

/* The deepest nesting a list may have to become a tensor: its rank and the
 * one-element lists around its numbers together. Each level of a list given
 * as text is a copy of the text inside it, so walking D levels of a text of
 * length L costs D * L in time and memory: the bound keeps that a small
 * multiple of the text, and no tensor has a rank near it. */
constexpr int kMaxNesting = 64;

void tooDeep(Tcl_Interp *interp)
{
    if (interp != nullptr) {
        char text[64];
        snprintf(text, sizeof text, "list nested deeper than %d levels", kMaxNesting);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    }
}

void freeTensorRep(Tcl_Obj *value);
void dupTensorRep(Tcl_Obj *source, Tcl_Obj *copy);
void updateTensorString(Tcl_Obj *value);
int setTensorFromAny(Tcl_Interp *interp, Tcl_Obj *value);

Tcl_ObjType tensorObjType = {
    "JovTensor", freeTensorRep, dupTensorRep, updateTensorString, setTensorFromAny,
};

/* The type in use: Tcl's registered "JovTensor" when one exists, else ours
 * (registered once per process). */
const Tcl_ObjType *registeredType()
{
    static const Tcl_ObjType *type = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        const Tcl_ObjType *known = Tcl_GetObjType("JovTensor");
        if (known == nullptr) {
            Tcl_RegisterObjType(&tensorObjType);
            known = &tensorObjType;
        }
        type = known;
    });
    return type;
}

JovTensor *tensorOf(Tcl_Obj *value)
{
    return static_cast<JovTensor *>(value->internalRep.twoPtrValue.ptr1);
}

bool holdsTensor(Tcl_Obj *value)
{
    return value->typePtr != nullptr && value->typePtr == registeredType() &&
           value->typePtr == &tensorObjType;
}

void freeTensorRep(Tcl_Obj *value)
{
    JovTensor_release(tensorOf(value));
    value->internalRep.twoPtrValue.ptr1 = nullptr;
    value->typePtr = nullptr;
}

/* The copy shares the tensor (one more reference): it always has a usable
 * form, whether or not the source had a string yet. */
void dupTensorRep(Tcl_Obj *source, Tcl_Obj *copy)
{
    copy->internalRep.twoPtrValue.ptr1 = JovTensor_retain(tensorOf(source));
    copy->internalRep.twoPtrValue.ptr2 = nullptr;
    copy->typePtr = source->typePtr;
}

/* Raw elements have no number form: they print as lists of their bytes. */
Tcl_Obj *rawList(JovTensor *tensor, int rank, int depth, const uint8_t *address)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (depth < rank) {
        uint32_t n = JovTensor_dimension(tensor, depth);
        uint32_t stride = JovTensor_pitch(tensor, depth);
        for (uint32_t k = 0; k < n; k++) {
            Tcl_ListObjAppendElement(nullptr, list,
                                     rawList(tensor, rank, depth + 1, address + size_t(k) * stride));
        }
        return list;
    }
    int32_t size = JovTensor_typeSize(JovTensor_type(tensor));
    for (int32_t i = 0; i < size; i++) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(address[i]));
    }
    return list;
}

void updateTensorString(Tcl_Obj *value)
{
    JovTensor *tensor = tensorOf(value);
    const void *base = JovTensor_data(tensor, 0, nullptr);
    int rank = static_cast<int>(JovTensor_rank(tensor));
    Tcl_Obj *list = base != nullptr ? Jovtcl_tensorToList(tensor, rank, 0, base) : nullptr;
    if (list == nullptr) {
        list = base != nullptr ? rawList(tensor, rank, 0, static_cast<const uint8_t *>(base))
                               : Tcl_NewObj();
        Tcl_IncrRefCount(list);
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(list, &length);
    value->bytes = Tcl_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(value->bytes, text, static_cast<size_t>(length) + 1);
    value->length = length;
    Tcl_DecrRefCount(list);
}

int setTensorFromAny(Tcl_Interp *interp, Tcl_Obj *value)
{
    return Jovtcl_tensorSetFromAny(interp, value);
}

/* Reads one number of the element type into address; false on failure. */
bool storeElement(int32_t type, void *address, Tcl_Interp *interp, Tcl_Obj *value)
{
    double d;
    int i;
    long l;
    Tcl_WideInt w;
    switch (type) {
    case JOVTENSOR_FLOAT:
        if (Tcl_GetDoubleFromObj(interp, value, &d) != TCL_OK) {
            return false;
        }
        {
            float f = static_cast<float>(d);
            memcpy(address, &f, 4);
        }
        return true;
    case JOVTENSOR_DOUBLE:
        if (Tcl_GetDoubleFromObj(interp, value, &d) != TCL_OK) {
            return false;
        }
        memcpy(address, &d, 8);
        return true;
    case JOVTENSOR_INT:
    case JOVTENSOR_UINT:
    case JOVTENSOR_INT32:
    case JOVTENSOR_UINT32:
        if (Tcl_GetIntFromObj(interp, value, &i) != TCL_OK) {
            return false;
        }
        memcpy(address, &i, 4);
        return true;
    case JOVTENSOR_SHORT:
    case JOVTENSOR_USHORT:
    case JOVTENSOR_INT16:
    case JOVTENSOR_UINT16: {
        if (Tcl_GetIntFromObj(interp, value, &i) != TCL_OK) {
            return false;
        }
        uint16_t low = static_cast<uint16_t>(i);
        memcpy(address, &low, 2);
        return true;
    }
    case JOVTENSOR_LONG:
    case JOVTENSOR_ULONG: {
        if (Tcl_GetLongFromObj(interp, value, &l) != TCL_OK) {
            return false;
        }
        uint32_t low = static_cast<uint32_t>(l);
        memcpy(address, &low, 4);
        return true;
    }
    case JOVTENSOR_BOOL:
        if (Tcl_GetBooleanFromObj(interp, value, &i) != TCL_OK) {
            return false;
        }
        *static_cast<uint8_t *>(address) = i ? 1 : 0;
        return true;
    case JOVTENSOR_INT64:
    case JOVTENSOR_UINT64:
        if (Tcl_GetWideIntFromObj(interp, value, &w) != TCL_OK) {
            return false;
        }
        memcpy(address, &w, 8);
        return true;
    case JOVTENSOR_INT8:
    case JOVTENSOR_UINT8:
        if (Tcl_GetIntFromObj(interp, value, &i) != TCL_OK) {
            return false;
        }
        *static_cast<uint8_t *>(address) = static_cast<uint8_t>(i);
        return true;
    case JOVTENSOR_UINT8CLAMP:
        if (Tcl_GetDoubleFromObj(interp, value, &d) != TCL_OK) {
            return false;
        }
        // Clamped and rounded to nearest, as a clamped byte array stores.
        *static_cast<uint8_t *>(address) =
            d != d ? 0 : (d <= 0 ? 0 : (d >= 255 ? 255 : static_cast<uint8_t>(d + 0.5)));
        return true;
    default:
        return false; // raw elements have no number form
    }
}

/* One number from the element at address; null for raw elements. */
Tcl_Obj *loadElement(int32_t type, const void *address)
{
    auto get = [address](auto v) {
        memcpy(&v, address, sizeof v);
        return v;
    };
    switch (type) {
    case JOVTENSOR_FLOAT:
        return Tcl_NewDoubleObj(get(0.0f));
    case JOVTENSOR_DOUBLE:
        return Tcl_NewDoubleObj(get(0.0));
    case JOVTENSOR_INT:
    case JOVTENSOR_LONG:
    case JOVTENSOR_INT32:
        return Tcl_NewIntObj(get(int32_t(0)));
    case JOVTENSOR_UINT:
    case JOVTENSOR_ULONG:
    case JOVTENSOR_UINT32:
        return Tcl_NewWideIntObj(get(uint32_t(0)));
    case JOVTENSOR_SHORT:
    case JOVTENSOR_INT16:
        return Tcl_NewIntObj(get(int16_t(0)));
    case JOVTENSOR_USHORT:
    case JOVTENSOR_UINT16:
        return Tcl_NewIntObj(get(uint16_t(0)));
    case JOVTENSOR_BOOL:
        return Tcl_NewIntObj(get(uint8_t(0)) != 0 ? 1 : 0);
    case JOVTENSOR_INT64:
        return Tcl_NewWideIntObj(get(int64_t(0)));
    case JOVTENSOR_UINT64: {
        uint64_t v = get(uint64_t(0));
        if (v <= static_cast<uint64_t>(INT64_MAX)) {
            return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v));
        }
        char text[24];
        snprintf(text, sizeof text, "%" PRIu64, v);
        return Tcl_NewStringObj(text, -1);
    }
    case JOVTENSOR_INT8:
        return Tcl_NewIntObj(get(int8_t(0)));
    case JOVTENSOR_UINT8:
    case JOVTENSOR_UINT8CLAMP:
        return Tcl_NewIntObj(get(uint8_t(0)));
    default:
        return nullptr;
    }
}

/* True when every list down to depth rank - 1 has the length dims gives
 * for its depth (the lengths the fill requires). Walked with a stack of its
 * own: the rank of a ragged list is bounded only by its nesting. */
bool shapeHolds(Tcl_Obj *value, const int32_t *dims, int rank)
{
    struct Pending {
        Tcl_Obj *list;
        int depth;
    };
    std::vector<Pending> pending;
    if (rank > 0) {
        pending.push_back({value, 0});
    }
    while (!pending.empty()) {
        Pending p = pending.back();
        pending.pop_back();
        int n = 0;
        Tcl_Obj **elements = nullptr;
        if (Tcl_ListObjGetElements(nullptr, p.list, &n, &elements) != TCL_OK || n != dims[p.depth]) {
            return false;
        }
        if (p.depth + 1 < rank) {
            for (int k = n - 1; k >= 0; k--) {
                pending.push_back({elements[k], p.depth + 1});
            }
        }
    }
    return true;
}

} // namespace

void jovtclRegisterTensorType(void)
{
    (void)registeredType();
}

Tcl_Obj *Jovtcl_newTensorObj(JovTensor *tensor)
{
    Tcl_Obj *value = Tcl_NewObj();
    Jovtcl_setTensorObj(value, tensor);
    return value;
}

void Jovtcl_setTensorObj(Tcl_Obj *value, JovTensor *tensor)
{
    if (Tcl_IsShared(value)) {
        Tcl_Panic("%s called with shared object", "Tcl_SetTensorObj");
    }
    const Tcl_ObjType *type = registeredType();
    if (type != &tensorObjType) {
        Tcl_Panic("Undefined Tcl object type '%s'", "JovTensor");
    }
    JovTensor_retain(tensor);
    if (value->typePtr != nullptr && value->typePtr->freeIntRepProc != nullptr) {
        value->typePtr->freeIntRepProc(value);
    }
    Tcl_InvalidateStringRep(value);
    value->internalRep.twoPtrValue.ptr1 = tensor;
    value->internalRep.twoPtrValue.ptr2 = nullptr;
    value->typePtr = type;
}

JovTensor *Jovtcl_getTensorFromObj(Tcl_Interp *interp, Tcl_Obj *value, int32_t type)
{
    if (value == nullptr) {
        return nullptr;
    }
    if (holdsTensor(value)) {
        return JovTensor_retain(tensorOf(value));
    }
    return Jovtcl_tensorFromList(interp, value, type);
}

int Jovtcl_tensorSetFromAny(Tcl_Interp *interp, Tcl_Obj *value)
{
    if (holdsTensor(value)) {
        return 0;
    }
    JovTensor *tensor = Jovtcl_tensorFromList(interp, value, JOVTENSOR_FLOAT);
    if (tensor == nullptr) {
        return 1;
    }
    // The value keeps its string: only its internal form changes.
    if (value->bytes == nullptr) {
        Tcl_GetString(value);
    }
    if (value->typePtr != nullptr && value->typePtr->freeIntRepProc != nullptr) {
        value->typePtr->freeIntRepProc(value);
    }
    value->internalRep.twoPtrValue.ptr1 = tensor;
    value->internalRep.twoPtrValue.ptr2 = nullptr;
    value->typePtr = registeredType();
    return 0;
}

int Jovtcl_listShape(Tcl_Interp *interp, Tcl_Obj *value, int32_t *dims, int capacity)
{
    if (value == nullptr) {
        return -1;
    }
    if (holdsTensor(value)) {
        JovTensor *tensor = tensorOf(value);
        int rank = static_cast<int>(JovTensor_rank(tensor));
        for (int i = 0; dims != nullptr && i < rank && i < capacity; i++) {
            dims[i] = static_cast<int32_t>(JovTensor_dimension(tensor, i));
        }
        return rank;
    }
    int previous = -1;
    Tcl_Obj *current = value;
    for (int level = 0;; level++) {
        int n = 0;
        if (Tcl_ListObjLength(interp, current, &n) != TCL_OK || n == 0) {
            return -1;
        }
        if (previous == 1 && n == 1) {
            return level - 1;
        }
        if (level > kMaxNesting) {
            tooDeep(interp);
            return -1;
        }
        if (dims != nullptr && level < capacity) {
            dims[level] = n;
        }
        if (Tcl_ListObjIndex(interp, current, 0, &current) != TCL_OK || current == nullptr) {
            return -1;
        }
        previous = n;
    }
}

JovTensor *Jovtcl_tensorFromList(Tcl_Interp *interp, Tcl_Obj *value, int32_t type)
{
    if (type == 0) {
        type = JOVTENSOR_FLOAT;
    }
    // A raw type (a positive code, the element's byte count) has no number
    // form, so no list fills it: refuse before storage is allocated, which
    // for a code near 2^31 asked for gigabytes per element.
    if (type > 0 || JovTensor_typeSize(type) == 0) {
        return nullptr;
    }
    int32_t local[4];
    std::vector<int32_t> many;
    int32_t *dims = local;
    int rank = Jovtcl_listShape(interp, value, local, 4);
    if (rank < 0) {
        return nullptr;
    }
    if (rank > 4) {
        many.resize(static_cast<size_t>(rank));
        if (Jovtcl_listShape(interp, value, many.data(), rank) != rank) {
            return nullptr;
        }
        dims = many.data();
    }
    // The shape comes from the first elements alone: a short ragged list
    // can announce billions of elements. Every list is checked against it
    // before any storage is allocated.
    if (!shapeHolds(value, dims, rank)) {
        return nullptr;
    }
    JovTensor *tensor = JovTensor_create(type, 1, static_cast<uint32_t>(rank), dims);
    if (tensor == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error : out of memory.", -1));
        }
        return nullptr;
    }
    if (Jovtcl_fillTensor(tensor, rank, 0, JovTensor_data(tensor, 0, nullptr), interp, value) != 0) {
        JovTensor_release(tensor);
        return nullptr;
    }
    return tensor;
}

int Jovtcl_fillTensor(JovTensor *tensor, int rank, int depth, void *address, Tcl_Interp *interp,
                      Tcl_Obj *value)
{
    if (tensor == nullptr || address == nullptr || value == nullptr) {
        return 1;
    }
    if (depth >= rank) {
        // The shape walk counts {{5}} as the scalar 5: unwrap one-element
        // lists the same way before reading the number.
        int32_t type = JovTensor_type(tensor);
        Tcl_Obj *element = value;
        for (int level = depth; !storeElement(type, address, nullptr, element); level++) {
            int n = 0;
            Tcl_Obj *inner = nullptr;
            if (Tcl_ListObjLength(nullptr, element, &n) != TCL_OK || n != 1 ||
                Tcl_ListObjIndex(nullptr, element, 0, &inner) != TCL_OK || inner == nullptr ||
                strcmp(Tcl_GetString(inner), Tcl_GetString(element)) == 0) {
                // Read once more with the interpreter for Tcl's own message.
                return storeElement(type, address, interp, element) ? 0 : 1;
            }
            if (level >= kMaxNesting) {
                tooDeep(interp);
                return 1;
            }
            element = inner;
        }
        return 0;
    }
    int n = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(interp, value, &n, &elements) != TCL_OK ||
        static_cast<uint32_t>(n) != JovTensor_dimension(tensor, depth)) {
        return 1;
    }
    uint32_t stride = JovTensor_pitch(tensor, depth);
    // Keep the element array alive while the elements are converted.
    Tcl_IncrRefCount(value);
    int status = 0;
    for (int k = 0; k < n && status == 0; k++) {
        status = Jovtcl_fillTensor(tensor, rank, depth + 1,
                                   static_cast<uint8_t *>(address) + size_t(k) * stride, interp,
                                   elements[k]);
    }
    Tcl_DecrRefCount(value);
    return status;
}

Tcl_Obj *Jovtcl_tensorToList(JovTensor *tensor, int rank, int depth, const void *address)
{
    if (tensor == nullptr || address == nullptr) {
        return nullptr;
    }
    if (depth >= rank) {
        Tcl_Obj *number = loadElement(JovTensor_type(tensor), address);
        if (number != nullptr) {
            Tcl_IncrRefCount(number);
        }
        return number;
    }
    uint32_t n = JovTensor_dimension(tensor, depth);
    uint32_t stride = JovTensor_pitch(tensor, depth);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    for (uint32_t k = 0; k < n; k++) {
        Tcl_Obj *element = Jovtcl_tensorToList(tensor, rank, depth + 1,
                                               static_cast<const uint8_t *>(address) + size_t(k) * stride);
        if (element == nullptr) {
            Tcl_DecrRefCount(list);
            return nullptr;
        }
        Tcl_ListObjAppendElement(nullptr, list, element);
        Tcl_DecrRefCount(element);
    }
    return list;
}
