/*
 * drawstate.cpp -- the image subcommands that set or report an image's
 * drawing state and size: color, bgcolor, width, height, resize, compose.
 */
#include "imvaratcl_int.h"

#include <string.h>

#include <array>
#include <string_view>

#include <jovsal/texttable.hpp>

using namespace imvaratcl;

namespace {

/* Parses the one colour word into the stored colour; TCL_ERROR with the
 * wrong-argument or "invalid color" message. */
int setColour(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
              int (*set)(ImvaraBitmap *, uint32_t))
{
    if (objc != first + 1) {
        Tcl_WrongNumArgs(interp, first, objv, "color");
        return TCL_ERROR;
    }
    uint8_t bytes[4];
    if (ImvaraTcl_getColor(interp, objv[first], bytes) != 0) {
        return TCL_ERROR;
    }
    /* The stored colour is the four colour bytes as they lie in memory. */
    uint32_t stored;
    memcpy(&stored, bytes, 4);
    set(image, stored);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sizeOf(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
           int32_t (*get)(ImvaraBitmap *))
{
    if (objc != first) {
        Tcl_WrongNumArgs(interp, first, objv, "");
        return TCL_ERROR;
    }
    /* A bitmap over something that changes size by itself (a Tk photo)
     * learns its current size when it is locked. */
    if (ImvaraBitmap_lock(image) == 0) {
        ImvaraBitmap_unlock(image);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(get(image)));
    return TCL_OK;
}

} // namespace

extern "C" {

int ImvaraTcl_colorCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return setColour(image, interp, objc, objv, first, ImvaraBitmap_setForeground);
}

int ImvaraTcl_bgcolorCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return setColour(image, interp, objc, objv, first, ImvaraBitmap_setBackground);
}

int ImvaraTcl_widthCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return sizeOf(image, interp, objc, objv, first, ImvaraBitmap_getWidth);
}

int ImvaraTcl_heightCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return sizeOf(image, interp, objc, objv, first, ImvaraBitmap_getHeight);
}

int ImvaraTcl_resizeCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    int width, height;
    if (objc != first + 2) {
        Tcl_WrongNumArgs(interp, first, objv, "width height");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[first], &width) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[first + 1], &height) != TCL_OK) {
        return TCL_ERROR;
    }
    if (ImvaraBitmap_resize(image, width, height) != 0 && width > 0 && height > 0) {
        /* Pixels past the byte limit (or rows past 2^31 bytes) cannot be
         * allocated: an error, not an image left at its old size. A bitmap
         * of a fixed size (a camera frame) keeps it without one. */
        int bpp = ImvaraBitmap_getBytesPerPixel(image);
        uint64_t pitch = (uint64_t)width * (uint64_t)(bpp > 0 ? bpp : 1);
        if (pitch > INT32_MAX || pitch * (uint64_t)height > Imvara_getBitmapByteLimit()) {
            return fail(interp, "failed to create image.");
        }
    }
    return TCL_OK;
}

int ImvaraTcl_composeCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    struct Mode {
        const char *name;
        int id;
    };
    /* Names and ids apart (no addresses for the loader to rewrite at start-up),
     * the rows Tcl looks up made once on first use. */
    struct ModeRow {
        std::string_view name;
        int id;
    };
    static constexpr auto rows = [] {
        return std::to_array<ModeRow>({{"replace", 1},
                                       {"over", 2},
                                       {"under", 4},
                                       {"plus", 6},
                                       {"minus", 7},
                                       {"add", 8},
                                       {"subtract", 9},
                                       {"difference", 10},
                                       {"bump", 11},
                                       {"map", 12},
                                       {"mix", 13}});
    };
    static constexpr auto names = jov::makeTextTable(rows, [](const ModeRow &r) { return r.name; });
    static constexpr auto ids = jov::mapRows(rows, [](const ModeRow &r) { return r.id; });
    const Mode *modes = jov::rowList<Mode, names, ids>();
    if (objc != first + 1) {
        Tcl_WrongNumArgs(interp, first, objv, "mode");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[first], modes, sizeof(Mode), "compose", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_setComposeMode(image, modes[index].id);
    return TCL_OK;
}

} // extern "C"
