// libFuzzer target: Tcl values turned into tensors (the nested-list shape
// walk, the fill, element reading for every element type) and the tensors
// printed back as nested lists, plus the value type's set-from-any; one
// interpreter, made at the first input, serves every run. The first input
// byte picks the element type, the rest is the value's text (UTF-8, as a
// script would hand it over).
#include "jovtcl/jovtcl.h"

#include <stddef.h>
#include <stdint.h>

namespace {

Tcl_Interp *interpreter()
{
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        return Tcl_CreateInterp();
    }();
    return interp;
}

/* 0: the default (float); 1-18: the numeric types -1..-18; beyond: raw
 * elements of 1 to 8 bytes, which have no number form. */
int32_t typeOf(uint8_t byte)
{
    int k = byte % 27;
    return k <= 18 ? -k : k - 18;
}

struct ObjRef {
    Tcl_Obj *obj;
    explicit ObjRef(Tcl_Obj *o) : obj(o) { Tcl_IncrRefCount(obj); }
    ~ObjRef() { Tcl_DecrRefCount(obj); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    Tcl_Interp *interp = interpreter();
    const int32_t type = typeOf(data[0]);
    Tcl_DString text;
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_ExternalToUtfDString(utf8, reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1),
                             &text);
    ObjRef value(Tcl_NewStringObj(Tcl_DStringValue(&text), Tcl_DStringLength(&text)));
    Tcl_DStringFree(&text);

    int32_t dims[6];
    Jovtcl_listShape(interp, value.obj, dims, 6);
    JovTensor *tensor = Jovtcl_getTensorFromObj(interp, value.obj, type);
    if (tensor != nullptr) {
        ObjRef printed(Jovtcl_newTensorObj(tensor));
        Tcl_GetString(printed.obj);
        /* The printed form goes through the list reader once more. */
        ObjRef plain(Tcl_NewStringObj(Tcl_GetString(printed.obj), -1));
        JovTensor *again = Jovtcl_tensorFromList(interp, plain.obj, type);
        if (again != nullptr) {
            JovTensor_release(again);
        }
        JovTensor_release(tensor);
    }
    ObjRef copy(Tcl_DuplicateObj(value.obj));
    if (Jovtcl_tensorSetFromAny(interp, copy.obj) == 0) {
        Tcl_InvalidateStringRep(copy.obj);
        Tcl_GetString(copy.obj);
    }
    Tcl_ResetResult(interp);
    return 0;
}
