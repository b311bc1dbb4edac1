/*
 * parse.cpp -- the value parsers every subcommand shares (colour values,
 * pixel format names, scale mode names), the common error helpers and image
 * name resolution for subcommands. Colour text goes to the image core's
 * parser; this file only adds the integer-list forms.
 */
#include "imvaratcl_int.h"

#include <string.h>

#include <array>
#include <string_view>

#include "jovsal/texttable.hpp"

namespace imvaratcl {

int fail(Tcl_Interp *interp, const char *text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_ERROR;
}

int failf(Tcl_Interp *interp, const char *format, const char *word)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(format, word));
    return TCL_ERROR;
}

int missingValue(Tcl_Interp *interp, const char *option)
{
    return failf(interp, "missing value after %s option", option);
}

ImvaraBitmap *resolveImage(Tcl_Interp *interp, Tcl_Obj *name)
{
    ImvaraBitmap *bitmap = ImvaraTcl_getBitmap(interp, Tcl_GetString(name));
    if (!bitmap) {
        Tcl_ResetResult(interp);
        failf(interp, "image \"%s\" doesn't exist", Tcl_GetString(name));
    }
    return bitmap;
}

} // namespace imvaratcl

namespace {

/* The pixel format table: exact names only (the names as a text table,
 * which the loader does not rewrite at start-up). */
struct PixelFormat {
    std::string_view name;
    int mode;
};
constexpr auto pixelFormatRows = [] {
    return std::to_array<PixelFormat>({
        {"rgba", 1},    {"bgra", 2},    {"argb", 3},    {"abgr", 4},    {"rgbx", 5},    {"bgrx", 6},
        {"xrgb", 7},    {"xbgr", 8},    {"rgb", 11},    {"bgr", 12},    {"rgb565", 15}, {"bgr565", 16},
        {"rgb555", 17}, {"bgr555", 18}, {"rgb444", 19}, {"bgr444", 20}, {"yuv422", 21}, {"yuv444", 22},
        {"yuv411", 23}, {"yuv420", 24}, {"yuv12", 25},
    });
};
constexpr auto kPixelFormatNames =
    jov::makeTextTable(pixelFormatRows, [](const PixelFormat &row) { return row.name; });
constexpr auto kPixelFormatModes =
    jov::mapRows(pixelFormatRows, [](const PixelFormat &row) { return row.mode; });

int clampByte(Tcl_WideInt v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : (int)v);
}

/* The integer-list forms: {r g b ?a?} or {grey ?a?}; false when the value is
 * no such list. */
bool integerColor(Tcl_Obj *value, uint8_t *bytes)
{
    Tcl_Size count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(nullptr, value, &count, &items) != TCL_OK || count < 1 || count > 4) {
        return false;
    }
    Tcl_WideInt v[4];
    for (Tcl_Size i = 0; i < count; i++) {
        if (Tcl_GetWideIntFromObj(nullptr, items[i], &v[i]) != TCL_OK) {
            return false;
        }
    }
    if (count >= 3) {
        bytes[0] = (uint8_t)clampByte(v[0]);
        bytes[1] = (uint8_t)clampByte(v[1]);
        bytes[2] = (uint8_t)clampByte(v[2]);
        bytes[3] = count == 4 ? (uint8_t)clampByte(v[3]) : 255;
    } else {
        bytes[0] = bytes[1] = bytes[2] = (uint8_t)clampByte(v[0]);
        bytes[3] = count == 2 ? (uint8_t)clampByte(v[1]) : 255;
    }
    return true;
}

} // namespace

extern "C" {

int ImvaraTcl_getColor(Tcl_Interp *interp, Tcl_Obj *value, uint8_t *bytes)
{
    if (integerColor(value, bytes) || Imvara_parseColor(bytes, Tcl_GetString(value)) == 0) {
        return 0;
    }
    if (interp) {
        Tcl_ResetResult(interp);
        imvaratcl::failf(interp, "invalid color \"%s\"", Tcl_GetString(value));
    }
    return 1;
}

int ImvaraTcl_getPixelFormat(Tcl_Interp *interp, Tcl_Obj *value, int *mode)
{
    const char *name = Tcl_GetString(value);
    for (size_t i = 0; i < kPixelFormatNames.size(); i++) {
        if (strcmp(kPixelFormatNames[i], name) == 0) {
            *mode = kPixelFormatModes[i];
            return 0;
        }
    }
    if (interp) {
        imvaratcl::fail(interp, "invalid pixel format");
    }
    return 1;
}

int ImvaraTcl_getScaleMode(Tcl_Interp *interp, Tcl_Obj *value, int *mode)
{
    static const char *const modes[] = {"none", "letterbox", "crop", "stretch", nullptr};
    return Tcl_GetIndexFromObj(interp, value, modes, "scale mode", 0, mode) == TCL_OK ? 0 : 1;
}

} // extern "C"
