/*
 * tclcompat.cpp -- the helpers behind tclcompat.h that Tcl 8.6 lacks. Only
 * Tcl 9 behaviour the engine relies on lives here.
 */
#include "vornpkg/tclcompat.h"

#include <stdio.h>

unsigned char *VornTcl_getBytesFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Size *lengthPtr)
{
    if (objPtr == nullptr) {
        return nullptr;
    }
    /* A value with a string form may hold characters that the byte-array
     * conversion would cut down to their low byte, even when its internal
     * form is already a byte array (it was made from that string). A pure
     * byte array (no string form) holds bytes only. */
    if (objPtr->bytes != nullptr) {
        const char *p = objPtr->bytes;
        const char *end = p + objPtr->length;
        Tcl_Size index = 0;
        while (p < end) {
            Tcl_UniChar ch = 0;
            int step = Tcl_UtfToUniChar(p, &ch);
            if (ch > 0xFF) {
                if (interp != nullptr) {
                    /* Characters outside the 16-bit range arrive as a high
                     * surrogate, then the low one (Tcl's reader carries the
                     * high half into the next call through ch); report the
                     * whole sequence and its code. */
                    int length = step;
                    int code = ch;
                    if (ch >= 0xD800 && ch <= 0xDBFF && p + step < end) {
                        Tcl_UniChar low = ch;
                        int more = Tcl_UtfToUniChar(p + step, &low);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            length += more;
                            code = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
                        }
                    }
                    char head[64];
                    snprintf(head, sizeof head, "expected byte sequence but character %d was '",
                             (int)index);
                    char tail[32];
                    snprintf(tail, sizeof tail, "' (U+%06X)", (unsigned)code);
                    Tcl_Obj *message = Tcl_NewStringObj(head, -1);
                    Tcl_AppendToObj(message, p, length);
                    Tcl_AppendToObj(message, tail, -1);
                    Tcl_SetObjResult(interp, message);
                    Tcl_SetErrorCode(interp, "TCL", "VALUE", "BYTES", (char *)nullptr);
                }
                return nullptr;
            }
            p += step;
            index++;
        }
    }
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(objPtr, &length);
    if (lengthPtr != nullptr) {
        *lengthPtr = length;
    }
    return bytes;
}

const char *VornTcl_initStubs(Tcl_Interp *interp)
{
    if (interp == nullptr) {
        return nullptr;
    }
    return Tcl_InitStubs(interp, VORN_TCL_STUBS_VERSION, 0);
}
