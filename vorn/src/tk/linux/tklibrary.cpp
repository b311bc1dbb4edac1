/*
 * tklibrary.cpp -- the system's Tk library by its file names on Linux,
 * opened through jovsal's loader for the Tk layer (tklayer.cpp), which
 * looks up the entry points itself.
 */
#include <tk.h>

#include "../tkx_platform.h"
#include "jovsal/stub.h"

void *VornP_openTk(std::string *reason)
{
    static const char *const names[] = {"libtk" TK_VERSION ".so.0", "libtk" TK_VERSION ".so"};
    std::string first;
    for (const char *name : names) {
        const char *why = nullptr;
        void *library = JovStub_openLibraryWith(name, JOVSTUB_GLOBAL, &why);
        if (library != nullptr) {
            reason->clear();
            return library;
        }
        if (first.empty() && why != nullptr) {
            first = why;
        }
    }
    *reason = first;
    return nullptr;
}
