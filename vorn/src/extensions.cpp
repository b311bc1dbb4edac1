/*
 * extensions.cpp -- loads an installed Tcl extension's shared library the
 * first time its package is loaded into any interpreter, then calls the
 * library's init for that interpreter. The library stays loaded for the life
 * of the process, as Tcl's own `load` keeps it.
 */
#include "extensions.h"

#include <mutex>
#include <string>

#include "pkgplatform.h"
#include "tclextensions.h"

namespace {

/* Where one extension's init lives; resolved once, under the slot's flag. */
struct LoaderSlot {
    const char *library;
    const char *symbol;
    std::once_flag once;
    Tcl_PackageInitProc *proc = nullptr;
    std::string reason;
};

int callInit(LoaderSlot &slot, Tcl_Interp *interp)
{
    std::call_once(slot.once, [&slot] {
        const char *reason = "";
        slot.proc = (Tcl_PackageInitProc *)VornP_loadSymbol(slot.library, slot.symbol, &reason);
        if (!slot.proc) {
            /* dlerror's text lives in thread storage: keep a copy. */
            slot.reason = reason ? reason : "";
        }
    });
    if (!slot.proc) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't load library \"%s\": %s", slot.library,
                                               slot.reason.c_str()));
        Tcl_SetErrorCode(interp, "VORN", "LOAD", slot.library, (char *)NULL);
        return TCL_ERROR;
    }
    return slot.proc(interp);
}


#define VORN_LOADER(fn, lib, sym)                                              \
    int fn(Tcl_Interp *interp)                                                 \
    {                                                                          \
        static LoaderSlot slot{lib, sym, {}, nullptr, {}};                \
        return callInit(slot, interp);                                         \
    }

#ifdef VORN_EXT_SQLITE3_VERSION
VORN_LOADER(sqlite3Init, VORN_EXT_SQLITE3_LIBRARY, "Tclsqlite3_Init")
#endif
#ifdef VORN_EXT_THREAD_VERSION
VORN_LOADER(threadInit, VORN_EXT_THREAD_LIBRARY, "Thread_Init")
#endif
#ifdef VORN_EXT_MEMCHAN_VERSION
VORN_LOADER(memchanInit, VORN_EXT_MEMCHAN_LIBRARY, "Memchan_Init")
#endif
#ifdef VORN_EXT_UDP_VERSION
VORN_LOADER(udpInit, VORN_EXT_UDP_LIBRARY, "Udp_Init")
#endif

/* Every extension here opens files, sockets or threads: none has a safe
 * form, so a safe interpreter is refused. */
const VornExtension extensions[] = {
#ifdef VORN_EXT_MEMCHAN_VERSION
    {"Memchan", VORN_EXT_MEMCHAN_VERSION, VORN_EXT_MEMCHAN_LIBRARY, memchanInit, nullptr},
#endif
#ifdef VORN_EXT_THREAD_VERSION
    {"Thread", VORN_EXT_THREAD_VERSION, VORN_EXT_THREAD_LIBRARY, threadInit, nullptr},
#endif
#ifdef VORN_EXT_UDP_VERSION
    {"udp", VORN_EXT_UDP_VERSION, VORN_EXT_UDP_LIBRARY, udpInit, nullptr},
#endif
#ifdef VORN_EXT_SQLITE3_VERSION
    {"sqlite3", VORN_EXT_SQLITE3_VERSION, VORN_EXT_SQLITE3_LIBRARY, sqlite3Init, nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

const VornExtension *vornInstalledExtensions(void)
{
    return extensions;
}
