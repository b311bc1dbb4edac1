/*
 * xlib_linux.cpp -- fills the shared Xlib table (jovsal/linux/xlib.hpp) from
 * libX11 through the loader. jovsal does not link libX11; only its headers
 * are used here, for the entry points' types.
 */
#include "jovsal/stub.h"
#include "jovsal/linux/xlib.hpp"

#include <stdio.h>

#include <atomic>
#include <mutex>

namespace {

constexpr const char X11_LIBRARY[] = "libX11.so.6";

JovXlib table;
std::atomic<const JovXlib *> ready{nullptr};
std::mutex fillLock;
bool loadFailed = false;   /* a load was tried and failed (under fillLock) */
char loadFailure[512];     /* its reason (set once, under fillLock) */

/* Fills the table from an opened libX11; null and the reason in failure
 * when an entry point is missing. */
const char *fill(void *library)
{
    static char missing[128];
    JovXlib filled;
#define JOVXLIB_FILL(name)                                                                         \
    filled.name = reinterpret_cast<decltype(filled.name)>(JovStub_findSymbol(library, #name, nullptr)); \
    if (filled.name == nullptr) {                                                                  \
        snprintf(missing, sizeof missing, "%s has no %s", X11_LIBRARY, #name);                     \
        return missing;                                                                            \
    }
    JOVXLIB_FUNCTIONS(JOVXLIB_FILL)
#undef JOVXLIB_FILL
    table = filled;
    return nullptr;
}

} // namespace

const JovXlib *JovXlib_get(JovXlibOpen how, const char **reason)
{
    const JovXlib *lib = ready.load(std::memory_order_acquire);
    if (lib != nullptr) {
        return lib;
    }
    std::lock_guard<std::mutex> hold(fillLock);
    lib = ready.load(std::memory_order_relaxed);
    if (lib != nullptr) {
        return lib;
    }
    const char *why = nullptr;
    void *library = JovStub_openLibraryWith(X11_LIBRARY, JOVSTUB_NOLOAD, &why);
    if (library == nullptr && how == JovXlibOpen::load) {
        if (!loadFailed) {
            library = JovStub_openLibraryWith(X11_LIBRARY, JOVSTUB_GLOBAL, &why);
            if (library == nullptr) {
                loadFailed = true;
                snprintf(loadFailure, sizeof loadFailure, "%s", why);
            }
        }
        if (library == nullptr) {
            why = loadFailure;
        }
    } else if (library != nullptr && how == JovXlibOpen::load) {
        /* Already mapped (by Tk, local or global): make its symbols global
         * as a load would, for the libraries bound to it later. */
        JovStub_openLibraryWith(X11_LIBRARY, JOVSTUB_NOLOAD | JOVSTUB_GLOBAL, nullptr);
    }
    if (library != nullptr) {
        why = fill(library);
        if (why == nullptr) {
            ready.store(&table, std::memory_order_release);
            return &table;
        }
    }
    if (reason != nullptr) {
        *reason = why != nullptr ? why : "libX11 is not loaded";
    }
    return nullptr;
}
