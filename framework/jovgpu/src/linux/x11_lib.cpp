/* Loads Xlib and XRandR at run time for the X11 back-end and the GLX
 * contexts (see x11_lib.h). Nothing here talks to a display. */
#define JOVGPU_X11_LIB_IMPLEMENTATION
#include "x11_lib.h"

#include <jovsal/log.h>

#include <dlfcn.h>
#include <mutex>

namespace {

jovgpu::X11Lib table;
int loaded = 0;

/* Fills the table from the two libraries; 0 and one log line when a library
 * or a function is missing. The libraries stay open for the process. */
int loadTable()
{
    void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (xlib == nullptr) {
        JovLog_print(JOVLOG_ERROR, "jovgpu", "cannot load libX11: %s", dlerror());
        return 0;
    }
    void *xrandr = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (xrandr == nullptr) {
        JovLog_print(JOVLOG_ERROR, "jovgpu", "cannot load libXrandr: %s", dlerror());
        return 0;
    }
    int ok = 1;
#define JOVGPU_X11_FILL(lib, name)                                                   \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(lib, #name));          \
    if (table.name == nullptr) {                                                     \
        JovLog_print(JOVLOG_ERROR, "jovgpu", "X library has no %s", #name);                        \
        ok = 0;                                                                      \
    }
#define JOVGPU_X11_FILL_XLIB(name) JOVGPU_X11_FILL(xlib, name)
#define JOVGPU_X11_FILL_XRANDR(name) JOVGPU_X11_FILL(xrandr, name)
    JOVGPU_X11_FUNCTIONS(JOVGPU_X11_FILL_XLIB)
    JOVGPU_XRANDR_FUNCTIONS(JOVGPU_X11_FILL_XRANDR)
    return ok;
}

} // namespace

int jovgpu::x11Load()
{
    static std::once_flag once;
    std::call_once(once, [] { loaded = loadTable(); });
    return loaded;
}

const jovgpu::X11Lib &jovgpu::x11()
{
    x11Load();
    return table;
}
