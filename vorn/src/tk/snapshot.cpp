/*
 * snapshot.cpp -- two Tk commands of the engine: ::vorn::snapshot and the
 * photo image format "window" copy what a Tk window shows into a photo (one
 * read of the window, handed to the photo as one block), and `blend`
 * (package blend 0.1) makes a toplevel translucent through the window
 * manager's opacity property. The window-system calls are in
 * linux/x11window.cpp.
 */
#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "vornpkg/guard.h"
#include "tklayer.h"
#include "tkx_platform.h"

namespace {

// Two ways lead to the same pixel copy: the snapshot command sizes and blanks a photo and then
// reads the window into it, while Tk reaches the copy through the format's match and read
// procedures when a photo's data is a window path. Both take the window's size from
// windowStringMatch and end in readWindowInto, which traps X errors around the read. The blend
// command is separate: it climbs to the toplevel, finds its wrapper and sets one property there.
// The photo format is registered once per process, the commands once for each interpreter.
constexpr const char SNAPSHOT_VERSION[] = "0.1";

/* The interpreter's window for a path, or null (and no error left). */
Tk_Window findWindow(const VornTkTable *tk, Tcl_Interp *interp, const char *path)
{
    Tk_Window main = tk->mainWindow(interp);
    // Tk offers photo data of other kinds to the format too, so anything that does not start with
    // a dot is turned away before a window lookup.
    if (main == nullptr || path[0] != '.') {
        Tcl_ResetResult(interp);
        return nullptr;
    }
    Tk_Window window = tk->nameToWindow(interp, path, main);
    Tcl_ResetResult(interp);
    return window;
}

/* Notes that an X request failed instead of letting Tk end the process. */
int noteXError(ClientData data, XErrorEvent *)
{
    *static_cast<bool *>(data) = true;
    // Zero tells Tk the error is dealt with; the caller learns of it only through the flag.
    return 0;
}

/* Copies width x height pixels of the window from (srcX, srcY) into the
 * photo at (destX, destY); sizes beyond the window are cut. */
int readWindowInto(Tcl_Interp *interp, const char *path, Tk_PhotoHandle photo, int destX, int destY, int width,
                   int height, int srcX, int srcY)
{
    const VornTkTable *tk = vornTkTable(interp);
    if (tk == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window window = findWindow(tk, interp, path);
    if (window == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("window \"%s\" doesn't exist", path));
        return TCL_ERROR;
    }
    // The X server refuses to read the image of an unmapped window, so this case gets its own
    // message before any request is made.
    if (!Tk_IsMapped(window) || Tk_WindowId(window) == None) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("window \"%s\" is not mapped", path));
        return TCL_ERROR;
    }
    // The size is cut to what lies right of and below the source point: 100 columns from srcX 150
    // in a window 200 wide become 50. A source point at or past the edge gives zero or less, which
    // succeeds without touching the photo.
    width = std::min(width, Tk_Width(window) - srcX);
    height = std::min(height, Tk_Height(window) - srcY);
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    std::vector<uint8_t> rgba;
    std::string reason;
    bool failed = false;
    // The three -1 values match any error, request and minor code. XGetImage waits for the
    // server's reply, so an error has reached the flag by the time it returns and the handler can
    // go at once.
    Tk_ErrorHandler handler = tk->createErrorHandler(Tk_Display(window), -1, -1, -1, noteXError, &failed);
    int read = VornP_readWindow(Tk_Display(window), Tk_WindowId(window), srcX, srcY, width, height, &rgba, &reason);
    tk->deleteErrorHandler(handler);
    if (read != 0 || failed) {
        // The fallback text serves a read that returned pixels although an X error was noted, as
        // no reason is filled in then.
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot read window \"%s\": %s", path,
                                               reason.empty() ? "the window system refused" : reason.c_str()));
        return TCL_ERROR;
    }
    /* -to puts the block anywhere up to Tk's largest coordinate: a photo
     * reaching past it cannot exist, as Tk says of a size too large. */
    if (destX > INT_MAX - width || destY > INT_MAX - height) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough free memory for image buffer", -1));
        return TCL_ERROR;
    }
    // The check above keeps these sums from overflowing. With destX 10 and a width of 50 the photo
    // is asked to be 60 wide.
    if (tk->photoSetSize(interp, photo, destX + width, destY + height) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_PhotoImageBlock block;
    block.pixelPtr = rgba.data();
    block.width = width;
    block.height = height;
    // VornP_readWindow writes rows without padding, as red, green, blue, alpha, so 50 columns take
    // 200 bytes and the offsets run 0 to 3.
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    return tk->photoPutBlock(interp, photo, &block, destX, destY, width, height, TK_PHOTO_COMPOSITE_SET);
}

/* ---- the "window" photo format ---- */

int windowFileMatch(Tcl_Channel, const char *, Tcl_Obj *, int *, int *, Tcl_Interp *)
{
    // Zero declines every file: the format only reads from a photo's data, where the window path
    // stands.
    return 0;
}

int windowStringMatch(Tcl_Obj *data, Tcl_Obj *, int *width, int *height, Tcl_Interp *interp)
{
    // Without an interpreter vornTkTable leaves no message, so a failed match stays silent and
    // each caller decides what to report.
    const VornTkTable *tk = vornTkTable(nullptr);
    if (tk == nullptr || interp == nullptr) {
        return 0;
    }
    Tk_Window window = findWindow(tk, interp, Tcl_GetString(data));
    if (window == nullptr) {
        return 0;
    }
    *width = Tk_Width(window);
    *height = Tk_Height(window);
    return 1;
}

int windowFileRead(Tcl_Interp *interp, Tcl_Channel, const char *, Tcl_Obj *, Tk_PhotoHandle, int, int, int, int, int,
                   int)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid input for shapshot image format", -1));
    return TCL_ERROR;
}

// The match accepts a window that is not mapped; such a window is refused only here, with
// readWindowInto's message.
int windowStringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *, Tk_PhotoHandle photo, int destX, int destY,
                     int width, int height, int srcX, int srcY)
{
    return readWindowInto(interp, Tcl_GetString(data), photo, destX, destY, width, height, srcX, srcY);
}

// The null entries are the two write procedures, so a photo cannot be written in this format, and
// Tk's own list link.
Tk_PhotoImageFormat windowFormat = {
    const_cast<char *>("window"), windowFileMatch, windowStringMatch, windowFileRead, windowStringRead,
    nullptr,                      nullptr,         nullptr,
};

std::once_flag formatOnce;

/* ---- ::vorn::snapshot window ?photoname? ---- */

void deletePhoto(Tcl_Interp *interp, Tcl_Obj *name)
{
    // Built as a list, the command keeps the name one word whatever characters it holds.
    vorn::ObjRef command(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, command.get(), Tcl_NewStringObj("image", -1));
    Tcl_ListObjAppendElement(nullptr, command.get(), Tcl_NewStringObj("delete", -1));
    Tcl_ListObjAppendElement(nullptr, command.get(), name);
    // The failed snapshot's message is put back afterwards, so the caller sees that and not the
    // outcome of the deletion.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL);
    Tcl_RestoreInterpState(interp, state);
}

int snapshotCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "window ?photoname?");
        return TCL_ERROR;
    }
    const VornTkTable *tk = vornTkTable(interp);
    if (tk == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *name = nullptr;
    bool made = false;
    if (objc == 2) {
        if (Tcl_EvalEx(interp, "image create photo", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
            return TCL_ERROR;
        }
        name = Tcl_GetObjResult(interp);
        made = true;
    } else {
        name = objv[2];
    }
    // A new photo's name is the interpreter's result object, which later calls reset or replace;
    // the reference keeps it usable until the end.
    vorn::ObjRef held(name);
    Tk_PhotoHandle photo = tk->findPhoto(interp, Tcl_GetString(name));
    int code = TCL_ERROR;
    int width = 0, height = 0;
    if (photo == nullptr) {
        Tcl_SetObjResult(interp, made ? Tcl_NewStringObj("failed to create new photo", -1)
                                      : Tcl_ObjPrintf("photo \"%s\" doesn't exist", Tcl_GetString(name)));
    } else if (!windowStringMatch(objv[1], nullptr, &width, &height, interp)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid window name \"%s\"", Tcl_GetString(objv[1])));
    } else if (tk->photoSetSize(interp, photo, width, height) == TCL_OK) {
        // Pixels left from an earlier use of the photo are cleared before the read. This happens
        // even if the read then fails, and a photo the caller named is kept.
        tk->photoBlank(photo);
        code = width > 0 && height > 0
                   ? readWindowInto(interp, Tcl_GetString(objv[1]), photo, 0, 0, width, height, 0, 0)
                   : TCL_OK;
    }
    if (code == TCL_OK) {
        Tcl_SetObjResult(interp, name);
    } else if (made) {
        deletePhoto(interp, name);
    }
    return code;
}

/* ---- blend pathName ?alpha? ---- */

int blendCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "pathName ?alpha?");
        return TCL_ERROR;
    }
    const VornTkTable *tk = vornTkTable(interp);
    if (tk == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window main = tk->mainWindow(interp);
    if (main == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window window = tk->nameToWindow(interp, Tcl_GetString(objv[1]), main);
    if (window == nullptr) {
        return TCL_ERROR;
    }
    double opacity = 1.0;
    if (objc >= 3) {
        // The comparison with itself catches NaN, which the clamp would let through to the integer
        // conversion.
        if (Tcl_GetDoubleFromObj(nullptr, objv[2], &opacity) != TCL_OK || opacity != opacity) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("alpha must be a number from 0 (transparent) to 1 (opaque)", -1));
            return TCL_ERROR;
        }
        opacity = std::clamp(opacity, 0.0, 1.0);
    }
    // The fraction is cut off, not rounded: 0.5 gives 127, sent below as 0x7f7f7f7f, and 1 gives
    // 255, sent as 0xffffffff. A call without alpha makes the window opaque.
    uint32_t alpha = opacity <= 0.0 ? 0 : std::min<uint32_t>(255, uint32_t(255.0 * opacity));
    // Any widget's path will do, since opacity belongs to the whole toplevel around it.
    Tk_Window top = window;
    while (top != nullptr && !Tk_IsTopLevel(top)) {
        top = Tk_Parent(top);
    }
    if (top == nullptr || Tk_WindowId(top) == None) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("parental window search for window \"%s\" failed",
                                               Tcl_GetString(objv[1])));
        return TCL_ERROR;
    }
    // The window manager handles the wrapper Tk puts around a toplevel, so the property goes
    // there; if none is found, the toplevel's own window is used.
    unsigned long wrapper = VornP_wrapperOf(Tk_Display(top), Tk_WindowId(top));
    std::string reason;
    /* The byte repeated over the 32 bits, as window managers scale it. */
    if (VornP_setOpacity(Tk_Display(top), wrapper, alpha * 0x01010101u, &reason) != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot set the opacity: %s", reason.c_str()));
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

int vornSnapshotInit(Tcl_Interp *interp)
{
    const VornTkTable *tk = vornTkTable(interp);
    if (tk == nullptr) {
        return TCL_ERROR;
    }
    std::call_once(formatOnce, [tk] { tk->createPhotoImageFormat(&windowFormat); });
    Tcl_CreateObjCommand(interp, "::vorn::snapshot", snapshotCmd, nullptr, nullptr);
    if (Tcl_PkgProvide(interp, "vorn::snapshot", SNAPSHOT_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int vornSnapshotPackageInit(Tcl_Interp *interp)
{
    /* The commands come with Tk: a missing display or X library is Tk's
     * error (which names the library and its Debian package). */
    if (Tcl_PkgRequire(interp, "Tk", "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    // Loading Tk into an ordinary interpreter already runs vornSnapshotInit, so the package is
    // usually present by now. Otherwise the lookup's message is cleared and the command is made
    // here.
    if (Tcl_PkgPresent(interp, "vorn::snapshot", SNAPSHOT_VERSION, 0) != nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_ResetResult(interp);
    return vornSnapshotInit(interp);
}

// The static package table registers this same string, so the registered and the provided version
// agree.
const char *vornSnapshotVersion(void)
{
    return SNAPSHOT_VERSION;
}

int vornBlendInit(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "Tk", "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "blend", blendCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "blend", VORN_BLEND_VERSION);
}
