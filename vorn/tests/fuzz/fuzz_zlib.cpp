// Hostile compressed input for the zlib package: decompress, inflate and the
// streaming inflater must fail cleanly or stay within the output limit.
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
    Tcl_Interp *ip = interp();
    Tcl_Obj *input = Tcl_NewByteArrayObj(data, (int)size);
    Tcl_IncrRefCount(input);
    static const char *const forms[] = {"decompress", "inflate"};
    for (const char *form : forms) {
        Tcl_Obj *words[] = {Tcl_NewStringObj("zlib", -1), Tcl_NewStringObj(form, -1), input};
        for (Tcl_Obj *word : words) {
            Tcl_IncrRefCount(word);
        }
        if (Tcl_EvalObjv(ip, 3, words, TCL_EVAL_GLOBAL) == TCL_OK) {
            int length;
            Tcl_GetByteArrayFromObj(Tcl_GetObjResult(ip), &length);
            if (length > (1 << 20)) {
                __builtin_trap();
            }
        }
        for (Tcl_Obj *word : words) {
            Tcl_DecrRefCount(word);
        }
    }
    // The streaming form, drained in small pieces until it stops or fails.
    Tcl_Eval(ip, "zlib sinflate ::fuzzstream");
    Tcl_SetVar2Ex(ip, "fuzzinput", nullptr, input, 0);
    Tcl_Eval(ip, "::fuzzstream fill $fuzzinput; "
                 "for {set i 0} {$i < 64} {incr i} { "
                 "  if {[catch {::fuzzstream drain 4096} piece] || $piece eq {}} break }; "
                 "rename ::fuzzstream {}");
    Tcl_DecrRefCount(input);
    Tcl_ResetResult(ip);
    return 0;
}
