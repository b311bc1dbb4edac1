/*
 * stub_linux.cpp -- the function tables' loader over dlopen and dlsym.
 * Libraries load with RTLD_NOW (a missing dependency fails at open, not at
 * the first call) and RTLD_LOCAL (their symbols do not leak into the global
 * scope and clash with the engine's own).
 */
#include "stub_platform.h"

#include <dlfcn.h>
#include <mutex>

void *JovsalP_libraryOpen(const char *fileName)
{
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

int JovsalP_libraryClose(void *handle)
{
    return dlclose(handle) == 0 ? 0 : -1;
}

void *JovsalP_librarySelf(void)
{
    static void *self;
    static std::once_flag once;
    std::call_once(once, [] { self = dlopen(nullptr, RTLD_NOW); });
    return self;
}

void *JovsalP_librarySymbol(void *handle, const char *name)
{
    return dlsym(handle, name);
}
