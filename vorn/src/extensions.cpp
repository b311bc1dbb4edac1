/*
 * extensions.cpp -- loads an installed Tcl or Tk extension's shared library the
 * first time its package is loaded into any interpreter, then calls the
 * library's init for that interpreter. The library stays loaded for the life
 * of the process, as Tcl's own `load` keeps it.
 */
#include "extensions.h"

#include <string.h>

#include <mutex>
#include <string>

#include "pkg_platform.h"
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

#ifdef VORN_EXT_TKTABLE_VERSION
VORN_LOADER(tktableInit, VORN_EXT_TKTABLE_LIBRARY, "Tktable_Init")
VORN_LOADER(tktableSafeInit, VORN_EXT_TKTABLE_LIBRARY, "Tktable_SafeInit")
#endif
#ifdef VORN_EXT_TREECTRL_VERSION
VORN_LOADER(treectrlLibraryInit, VORN_EXT_TREECTRL_LIBRARY, "Treectrl_Init")

/* treectrl finds its scripts through ::treectrl_library: the installed
 * ones, beside its shared library. */
int treectrlInit(Tcl_Interp *interp)
{
    if (Tcl_GetVar2(interp, "treectrl_library", nullptr, TCL_GLOBAL_ONLY) == nullptr) {
        std::string library = VORN_EXT_TREECTRL_LIBRARY;
        Tcl_SetVar2(interp, "treectrl_library", nullptr, library.substr(0, library.rfind('/')).c_str(),
                    TCL_GLOBAL_ONLY);
    }
    return treectrlLibraryInit(interp);
}
#endif
#ifdef VORN_EXT_TKDND_VERSION
VORN_LOADER(tkdndInit, VORN_EXT_TKDND_LIBRARY, "Tkdnd_Init")
#endif

/* Every extension here but Tktable opens files, sockets or threads (or
 * drops data into files): none has a safe form, so a safe interpreter is
 * refused. */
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
#ifdef VORN_EXT_TKTABLE_VERSION
    {"Tktable", VORN_EXT_TKTABLE_VERSION, VORN_EXT_TKTABLE_LIBRARY, tktableInit, tktableSafeInit},
#endif
#ifdef VORN_EXT_TREECTRL_VERSION
    {"treectrl", VORN_EXT_TREECTRL_VERSION, VORN_EXT_TREECTRL_LIBRARY, treectrlInit, nullptr},
#endif
#ifdef VORN_EXT_TKDND_VERSION
    {"tkdnd", VORN_EXT_TKDND_VERSION, VORN_EXT_TKDND_LIBRARY, tkdndInit, nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

const VornExtension *vornInstalledExtensions(void)
{
    return extensions;
}

const VornExtension *vornFindExtension(const char *name)
{
    for (const VornExtension *extension = extensions; extension->name != nullptr; extension++) {
        if (strcmp(extension->name, name) == 0) {
            return extension;
        }
    }
    return nullptr;
}
