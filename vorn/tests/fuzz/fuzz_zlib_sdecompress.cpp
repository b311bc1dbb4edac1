// Hostile zlib-format input for the streaming decompressor of the zlib
// package (`zlib sdecompress`): the input is fed in pieces whose sizes come
// from the first byte, drained in small amounts; every call must fail or
// succeed cleanly.
#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#include "vorn/packages.h"

namespace {
Tcl_Interp *interp()
{
    static Tcl_Interp *shared = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *created = Tcl_CreateInterp();
        zlibInit(created);
        zlibSetOutputLimit(1 << 20);
        return created;
    }();
    return shared;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *ip = interp();
    size_t piece = size_t(data[0]) % 64 + 1;
    data++;
    size--;
    if (Tcl_Eval(ip, "zlib sdecompress ::fuzzstream") != TCL_OK) {
        __builtin_trap();
    }
    bool failed = false;
    for (size_t at = 0; at < size && !failed; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        Tcl_SetVar2Ex(ip, "fuzzinput", nullptr, Tcl_NewByteArrayObj(data + at, int(n)), 0);
        failed = Tcl_Eval(ip, "::fuzzstream fill $fuzzinput") != TCL_OK;
        for (int i = 0; i < 16 && !failed; i++) {
            if (Tcl_Eval(ip, "::fuzzstream drain 1024") != TCL_OK) {
                failed = true;
                break;
            }
            int length = 0;
            Tcl_GetByteArrayFromObj(Tcl_GetObjResult(ip), &length);
            if (length == 0) {
                break;
            }
        }
    }
    Tcl_Eval(ip, "rename ::fuzzstream {}");
    Tcl_ResetResult(ip);
    return 0;
}
