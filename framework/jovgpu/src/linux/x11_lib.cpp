/* Loads Xlib (jovsal's shared table) and XRandR at run time for the X11
 * back-end and the GLX contexts (see x11_lib.h). Nothing here talks to a
 * display. */
#define JOVGPU_X11_LIB_IMPLEMENTATION
#include "x11_lib.h"

#include <jovsal/log.h>
#include <jovsal/stub.h>

#include <mutex>

namespace {

jovgpu::X11Lib table;
const JovXlib *xlibTable = nullptr;
int loaded = 0;

/* Fills the tables from the two libraries; 0 and one log line when libX11
 * or one of its functions is missing. XRandR only tells the monitors apart:
 * without it (or with a function missing) its table stays empty, one line
 * says so, and the screen counts as the one monitor. The libraries stay
 * open for the process, their symbols global. */
int loadTable()
{
    const char *reason = nullptr;
    xlibTable = JovXlib_get(JovXlibOpen::load, &reason);
    if (xlibTable == nullptr) {
        JovLog_print(JOVLOG_ERROR, "jovgpu", "cannot load libX11: %s", reason);
        return 0;
    }
    void *xrandr = JovStub_openLibraryWith("libXrandr.so.2", JOVSTUB_GLOBAL, &reason);
    if (xrandr == nullptr) {
        JovLog_print(JOVLOG_DEBUG, "jovgpu",
                     "cannot load libXrandr (Debian package libxrandr2): %s; the screen is the one monitor",
                     reason);
        return 1;
    }
    bool complete = true;
#define JOVGPU_X11_FILL(name)                                                                      \
    table.name = reinterpret_cast<decltype(table.name)>(JovStub_findSymbol(xrandr, #name, nullptr)); \
    complete = complete && table.name != nullptr;
    JOVGPU_XRANDR_FUNCTIONS(JOVGPU_X11_FILL)
#undef JOVGPU_X11_FILL
    if (!complete) {
        JovLog_print(JOVLOG_DEBUG, "jovgpu", "libXrandr lacks the monitor functions; the screen is the one monitor");
        table = jovgpu::X11Lib{};
    }
    return 1;
}

} // namespace

int jovgpu::x11Load()
{
    static std::once_flag once;
    std::call_once(once, [] { loaded = loadTable(); });
    return loaded;
}

bool jovgpu::x11HasXrandr()
{
    return x11Load() && table.XRRGetMonitors != nullptr;
}

const jovgpu::X11Lib &jovgpu::x11()
{
    x11Load();
    return table;
}

const JovXlib &jovgpu::xlib()
{
    static const JovXlib none{};
    x11Load();
    return xlibTable != nullptr ? *xlibTable : none;
}
