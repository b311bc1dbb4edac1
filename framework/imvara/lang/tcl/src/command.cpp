/*
 * command.cpp -- the `imvara` command (create, delete, attach, detach,
 * dispose, rgb, rgbconvert), the commands of image handles, and the
 * dispatch of the image subcommands through one table. Each image
 * subcommand is one procedure in its own file; a subcommand whose code has
 * not landed answers "subcommand \"<name>\" is not available yet".
 */
#include "imvaratcl_int.h"

#include <stdio.h>

#include <array>
#include <string_view>

#include "jovsal/assert.h"
#include "jovsal/texttable.hpp"

using namespace imvaratcl;

namespace {

/* The `imvara` subcommand names, ids 1..36 in order: its own seven, then the
 * image subcommands (a text table: no addresses for the loader to rewrite
 * at start-up). */
constexpr auto kImvaraNames = jov::makeTextTable([] {
    return std::to_array<std::string_view>({
        "create", "delete", "attach", "detach",    "dispose", "rgb",    "rgbconvert", "load",   "save",
        "copy",   "scale",  "qrcode", "color",     "bgcolor", "width",  "height",     "resize", "line",
        "plot",   "oval",   "arc",    "rectangle", "polygon", "blank",  "fill",       "text",   "convolution",
        "blur",   "median", "wind",   "gradient",  "noise",   "detect", "compose",    "put",    "get",
    });
});
static_assert(kImvaraNames.size() == IMVARA_ID_LAST);
constexpr int kImageSubcommands = IMVARA_ID_LAST - IMVARA_ID_FIRST_IMAGE + 1;

/* Writes the image subcommand rows, ids 8..36 in order, then the null row
 * the storage already holds. Adding a subcommand: define its procedure in a
 * file of its own, declare it in imvaratcl_int.h, name it in kImvaraNames
 * and here. */
bool fillImageSubcommands(ImvaraTclSubcommand *rows)
{
    int n = 0;
    auto add = [rows, &n](ImvaraTclSubcommandProc *proc) {
        rows[n] = {kImvaraNames[IMVARA_ID_FIRST_IMAGE - 1 + n], proc};
        n++;
    };
    add(ImvaraTcl_loadCmd);
    add(ImvaraTcl_saveCmd);
    add(ImvaraTcl_copyCmd);
    add(ImvaraTcl_scaleCmd);
    add(ImvaraTcl_qrcodeCmd);
    add(ImvaraTcl_colorCmd);
    add(ImvaraTcl_bgcolorCmd);
    add(ImvaraTcl_widthCmd);
    add(ImvaraTcl_heightCmd);
    add(ImvaraTcl_resizeCmd);
    add(ImvaraTcl_lineCmd);
    add(ImvaraTcl_plotCmd);
    add(ImvaraTcl_ovalCmd);
    add(ImvaraTcl_arcCmd);
    add(ImvaraTcl_rectangleCmd);
    add(ImvaraTcl_polygonCmd);
    add(ImvaraTcl_blankCmd);
    add(ImvaraTcl_fillCmd);
    add(ImvaraTcl_textCmd);
    add(ImvaraTcl_convolutionCmd);
    add(ImvaraTcl_blurCmd);
    add(ImvaraTcl_medianCmd);
    add(ImvaraTcl_windCmd);
    add(ImvaraTcl_gradientCmd);
    add(ImvaraTcl_noiseCmd);
    add(ImvaraTcl_detectCmd);
    add(ImvaraTcl_composeCmd);
    add(ImvaraTcl_putCmd);
    add(ImvaraTcl_getCmd);
    JOV_ASSERT(n == kImageSubcommands);
    return true;
}

} // namespace

extern "C" {

const ImvaraTclSubcommand *ImvaraTcl_getImageSubcommands(void)
{
    static ImvaraTclSubcommand rows[kImageSubcommands + 1];
    static const bool filled = fillImageSubcommands(rows);
    (void)filled;
    return rows;
}

} // extern "C"

namespace {

/* create ?name? ?-tkphoto photo? ?-palette bool? */
int createCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-tkphoto", "-palette", nullptr};
    const char *name = nullptr;
    int i = 2;
    if (objc > 2 && Tcl_GetString(objv[2])[0] != '-') {
        name = Tcl_GetString(objv[2]);
        i = 3;
    }
    const char *photo = nullptr;
    int indexed = 0;
    for (; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "create option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        if (index == 0) {
            photo = Tcl_GetString(objv[i + 1]);
        } else if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &indexed) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    BitmapRef bitmap; /* the creation reference */
    if (photo) {
        /* A bitmap over the photo that follows it (never over memory the
         * photo may free later); there is none without the Tk layer. */
        if (ImvaraTcl_initTkExtension(interp) == 0) {
            bitmap.reset(ImvaraTcl_createPhotoBitmap(interp, photo));
        }
        if (!bitmap) {
            Tcl_ResetResult(interp);
            return failf(interp, "photo \"%s\" doesn't exist", photo);
        }
    } else {
        bitmap.reset(ImvaraBitmap_createMemory(indexed ? 28 : 1));
        if (!bitmap) {
            return fail(interp, "failed to create image.");
        }
        if (indexed) {
            ImvaraPalette *palette = ImvaraBitmap_getPalette(bitmap.get());
            if (!palette || ImvaraPalette_setSize(palette, 2) != 0 ||
                ImvaraPalette_setEntry(palette, 0, 0, 0, 0) < 0 ||
                ImvaraPalette_setEntry(palette, 1, 255, 255, 255) < 0) {
                return fail(interp, "failed to create image.");
            }
        }
    }
    /* The handle's reference, kept only once the handle is registered. */
    BitmapRef handleRef(ImvaraBitmap_retain(bitmap.get()));
    const char *handle = VornUtils_registerHandleIn(type, interp, name, handleRef.get());
    if (!handle) {
        return fail(interp, "failed to register image");
    }
    handleRef.take();
    Tcl_Obj *result = Tcl_NewStringObj(handle, -1);
    Tcl_IncrRefCount(result);
    if (!VornUtils_createHandleCommand(type, Tcl_GetString(result), ImvaraTcl_imageObjCmd, nullptr,
                                       nullptr)) {
        VornUtils_deleteHandle(type, Tcl_GetString(result));
        Tcl_DecrRefCount(result);
        return fail(interp, "failed to register image");
    }
    bitmap.reset(); /* the handle holds the only reference now */
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    return TCL_OK;
}

/* delete ?image ...? and dispose ?name ...?: stop at the first unknown name. */
int deleteCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool global)
{
    /* Detached names are process-wide: a safe interpreter could destroy
     * another interpreter's image by guessing one. */
    if (global && Tcl_IsSafe(interp)) {
        return fail(interp, "dispose not permitted in safe mode");
    }
    for (int i = 2; i < objc; i++) {
        const char *name = Tcl_GetString(objv[i]);
        int status = global ? VornUtils_disposeGlobalHandle(type, IMVARA_CORE_ENV, IMVARA_HANDLE_TYPE, name)
                            : VornUtils_deleteHandle(type, name);
        if (status != 0) {
            return failf(interp, global ? "invalid detached image \"%s\"" : "invalid image \"%s\"", name);
        }
    }
    return TCL_OK;
}

/* attach name / detach name: the new name is the result. */
int moveCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool attach)
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name");
        return TCL_ERROR;
    }
    /* Detached names are process-wide: a safe interpreter could take
     * another interpreter's image by guessing one. */
    if (attach && Tcl_IsSafe(interp)) {
        return fail(interp, "attach not permitted in safe mode");
    }
    const char *name = Tcl_GetString(objv[2]);
    const char *moved = attach
                            ? VornUtils_attachGlobalHandle(type, IMVARA_CORE_ENV, IMVARA_HANDLE_TYPE, name)
                            : VornUtils_detachGlobalHandle(type, IMVARA_CORE_ENV, IMVARA_HANDLE_TYPE, name);
    if (!moved) {
        return failf(interp, attach ? "invalid detached image \"%s\"" : "invalid image \"%s\"", name);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(moved, -1));
    return TCL_OK;
}

int rgbCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "color");
        return TCL_ERROR;
    }
    uint8_t c[4];
    if (ImvaraTcl_getColor(interp, objv[2], c) != 0) {
        return TCL_ERROR;
    }
    char text[16];
    if (c[3] == 255) {
        snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    } else {
        snprintf(text, sizeof text, "#%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
}

/* rgbconvert frommode tomode buffer: whole pixels converted as one row. A
 * pair the converter refuses is an error, so no unwritten byte is shown. */
int rgbconvertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "frommode tomode buffer");
        return TCL_ERROR;
    }
    int from, to;
    if (ImvaraTcl_getPixelFormat(interp, objv[2], &from) != 0 ||
        ImvaraTcl_getPixelFormat(interp, objv[3], &to) != 0) {
        return TCL_ERROR;
    }
    int sb = Imvara_pixelFormatBytes(from), db = Imvara_pixelFormatBytes(to);
    Tcl_Size length = 0;
    const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[4], &length);
    if (sb <= 0 || db <= 0 || !bytes || length == 0) {
        return TCL_OK;
    }
    int n = (int)(length / sb);
    if (n == 0) {
        return TCL_OK;
    }
    if ((int64_t)n * db > INT32_MAX) {
        return fail(interp, "buffer too large");
    }
    Tcl_Obj *result = Tcl_NewByteArrayObj(nullptr, 0);
    unsigned char *out = Tcl_SetByteArrayLength(result, n * db);
    if (Imvara_convertPixels(bytes, from, n * sb, out, to, n * db, n, 1, nullptr) != 0) {
        Tcl_DecrRefCount(result);
        Tcl_Obj *message =
            Tcl_ObjPrintf("cannot convert %s to %s", Tcl_GetString(objv[2]), Tcl_GetString(objv[3]));
        Tcl_SetObjResult(interp, message);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

extern "C" {

int ImvaraTcl_imvaraObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], jov::nameList<kImvaraNames>(), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    int id = index + 1;
    switch (id) {
    case 1:
        return createCmd(type, interp, objc, objv);
    case 2:
        return deleteCmd(type, interp, objc, objv, false);
    case 3:
        return moveCmd(type, interp, objc, objv, true);
    case 4:
        return moveCmd(type, interp, objc, objv, false);
    case 5:
        return deleteCmd(type, interp, objc, objv, true);
    case 6:
        return rgbCmd(interp, objc, objv);
    case 7:
        return rgbconvertCmd(interp, objc, objv);
    default:
        break;
    }
    if (objc == 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "image ?args?");
        return TCL_ERROR;
    }
    BitmapRef bitmap(resolveImage(interp, objv[2]));
    if (!bitmap) {
        return TCL_ERROR;
    }
    return ImvaraTcl_imageSubcommand(bitmap.get(), interp, id, objc, objv, 3);
}

int ImvaraTcl_imageObjCmd(VornUtilsHandleType *, Tcl_HashEntry *, const char *, void *object, void *,
                          Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], ImvaraTcl_getImageSubcommands(),
                                  sizeof(ImvaraTclSubcommand), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    /* The command may delete its own handle: keep the bitmap for the call. */
    BitmapRef bitmap(ImvaraBitmap_retain(static_cast<ImvaraBitmap *>(object)));
    return ImvaraTcl_imageSubcommand(bitmap.get(), interp, index + IMVARA_ID_FIRST_IMAGE, objc, objv, 2);
}

int ImvaraTcl_imageSubcommand(ImvaraBitmap *bitmap, Tcl_Interp *interp, int id, int objc,
                              Tcl_Obj *const objv[], int first)
{
    Tcl_ResetResult(interp);
    if (!bitmap || id < IMVARA_ID_FIRST_IMAGE || id > IMVARA_ID_LAST) {
        return fail(interp, "internal error (unsupported option)");
    }
    const ImvaraTclSubcommand &sub = ImvaraTcl_getImageSubcommands()[id - IMVARA_ID_FIRST_IMAGE];
    if (!sub.proc) {
        return failf(interp, "subcommand \"%s\" is not available yet", sub.name);
    }
    return sub.proc(bitmap, interp, objc, objv, first);
}

/* detect: reserved, always refused. */
int ImvaraTcl_detectCmd(ImvaraBitmap *, Tcl_Interp *interp, int, Tcl_Obj *const[], int)
{
    return fail(interp, "internal error (unsupported option)");
}

} // extern "C"
