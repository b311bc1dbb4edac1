/*
 * tkextensions.cpp -- the Tk layer's share of the static package table's Tk
 * batch: `blend`, and Debian's tkdnd, whose scripts are sourced from where
 * it is installed and whose library is opened through the engine's loader,
 * with an X error handler that keeps a drag over a vanished window from
 * ending the process. Tktable and treectrl need nothing of Tk's layer and
 * are registered by the static table itself.
 */
#include <string>

#include "vornpkg/guard.h"
#include "engine_internal.h"
#include "extensions.h"
#include "jovsal/log.h"
#include "tklayer.h"
#include "vorn/statictable.h"

namespace {

/* X protocol requests whose BadWindow errors drag and drop causes routinely
 * (ChangeProperty, DeleteProperty, SendEvent on a window that just went). */
constexpr unsigned char QUIET_REQUESTS[] = {15, 18, 25};

int badWindowHandler(ClientData, XErrorEvent *event)
{
    for (unsigned char request : QUIET_REQUESTS) {
        if (event->request_code == request) {
            return 0;
        }
    }
    JovLog_print(JOVLOG_WARNING, nullptr, "BadWindow 0x%08lx request: %3d", (unsigned long)event->resourceid,
                 int(event->request_code));
    return 0;
}

/* tkdnd's own index sources tkdnd.tcl and lets tkdnd::initialise load the
 * library by path; here the library comes from the loader instead (a
 * no-op `load` in the tkdnd namespace while initialise runs). */
const char TKDND_LAMBDA[] = R"TCL({dir} {
    uplevel #0 [list source [file join $dir tkdnd.tcl]]
    proc ::tkdnd::load {args} {}
    set code [catch {::tkdnd::initialise $dir {} tkdnd} message options]
    rename ::tkdnd::load {}
    return -options $options $message
})TCL";

int tkdndInit(Tcl_Interp *interp)
{
    const VornExtension *extension = vornFindExtension("tkdnd");
    const VornTkTable *tk = vornTkTable(interp);
    if (extension == nullptr || tk == nullptr) {
        if (extension == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("tkdnd is not installed", -1));
        }
        return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "Tk", "8.4", 0) == nullptr || extension->init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *words[] = {Tcl_NewStringObj("apply", -1), Tcl_NewStringObj(TKDND_LAMBDA, -1),
                        Tcl_NewStringObj(vornExtensionDirectory(extension).c_str(), -1)};
    int code;
    {
        vorn::ObjRef call(Tcl_NewListObj(3, words));
        code = Tcl_EvalObjEx(interp, call.get(), TCL_EVAL_GLOBAL);
    }
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_Window main = tk->mainWindow(interp);
    if (main != nullptr) {
        tk->createErrorHandler(Tk_Display(main), BadWindow, -1, -1, badWindowHandler, nullptr);
    }
    return TCL_OK;
}

} // namespace

extern "C" int vornTkRegisterBatch(Tcl_Interp *interp)
{
    registerStaticPackage(interp, "blend", VORN_BLEND_VERSION, vornBlendInit, nullptr);
    registerStaticPackage(interp, "vorn::snapshot", vornSnapshotVersion(), vornSnapshotPackageInit, nullptr);
    const VornExtension *tkdnd = vornFindExtension("tkdnd");
    if (tkdnd != nullptr) {
        registerStaticPackage(interp, "tkdnd", tkdnd->version, tkdndInit, nullptr);
    }
    return 0;
}
