/*
 * tclbytes.h -- strict byte-string reading for Tcl 8.6, whose byte-array
 * reader silently drops the high bits of characters above U+00FF. Private to
 * the engine's packages.
 */
#ifndef VORN_TCLBYTES_H
#define VORN_TCLBYTES_H

#include <tcl.h>

#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

/* The bytes of a value that is a byte string (every character U+0000 to
 * U+00FF), borrowed from the value; null with an error in the interpreter
 * (when one is given) otherwise. */
static inline const unsigned char *VornTcl_getStrictBytes(Tcl_Interp *interp, Tcl_Obj *obj,
                                                          Tcl_Size *length)
{
    static const Tcl_ObjType *byteArrayType = Tcl_GetObjType("bytearray");
    if (obj->typePtr != byteArrayType || obj->bytes != nullptr) {
        /* Not a pure byte array: every character must fit in a byte. */
        int stringLength;
        const char *text = Tcl_GetStringFromObj(obj, &stringLength);
        const char *end = text + stringLength;
        int index = 0;
        while (text < end) {
            Tcl_UniChar ch = 0;
            int used = Tcl_UtfToUniChar(text, &ch);
            /* Characters beyond the BMP read as surrogates: above 0xFF too. */
            int code = ch;
            if (code > 0xFF) {
                if (interp) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "expected byte sequence but character %d was '%.*s' (U+%06X)", index,
                        (int)(Tcl_UtfNext(text) - text), text, (unsigned)code));
                    Tcl_SetErrorCode(interp, "TCL", "VALUE", "BYTES", (char *)NULL);
                }
                return nullptr;
            }
            text += used;
            index++;
        }
    }
    int byteLength;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(obj, &byteLength);
    *length = byteLength;
    return bytes;
}

#endif /* VORN_TCLBYTES_H */
