/*
 * drawtext.cpp -- the `text` image subcommand: a line of text in an
 * `imvfont` face, filled with the foreground colour and optionally outlined
 * with the background colour, aligned, rotated and stretched by the image
 * library's text drawer.
 */
#include "imvaratcl_int.h"

#include <string.h>

using namespace imvaratcl;

extern "C" {

int ImvaraTcl_textCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    static const char *const options[] = {"-text",    "-font",  "-size",   "-outline", "-angle",
                                          "-stretch", "-align", "-valign", nullptr};
    static const char *const horizontal[] = {"left", "center", "right", nullptr};
    // The entries run parallel to the words above and turn a word's index into the drawer's code:
    // "center" is index 1 and code 2. Reordering one table means reordering the other. The
    // defaults h = 0 and v = 0 correspond to "left" and "baseline".
    static const int horizontalCode[] = {0, 2, 1};
    static const char *const vertical[] = {"top", "middle", "baseline", "bottom", nullptr};
    static const int verticalCode[] = {2, 3, 0, 1};
    if (objc < first + 2) {
        Tcl_WrongNumArgs(interp, first, objv, "x y ?-option value ...?");
        return TCL_ERROR;
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[first], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[first + 1], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *text = nullptr;
    ImvFont *font = nullptr;
    /* Without -size the text is 10 points (the raw 26.6 value 10 would be
     * invisible while reporting success). */
    int32_t size = 10 * 64;
    int outline = -1, h = 0, v = 0;
    double angle = 0, stretch = 1;
    // The options come in pairs and are all read before anything is drawn, so an error here leaves
    // the image untouched. When an option is repeated the last value wins.
    for (int i = first + 2; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        Tcl_Obj *value = objv[i + 1];
        int status = TCL_OK, which;
        switch (index) {
        case 0:
            text = Tcl_GetString(value);
            break;
        case 1:
            font = ImvaraTcl_findFont(interp, Tcl_GetString(value));
            // ImvaraTcl_findFont only returns null, so the message is made here.
            if (!font) {
                return failf(interp, "font \"%s\" doesn't exist", Tcl_GetString(value));
            }
            break;
        case 2:
            // ImvaraTcl_getFontSize answers nonzero on failure, not a Tcl status, and has then
            // already left its message.
            status = ImvaraTcl_getFontSize(interp, value, &size) ? TCL_ERROR : TCL_OK;
            break;
        case 3:
            status = Tcl_GetIntFromObj(interp, value, &outline);
            // A negative width given by the script becomes 0, which keeps -1 as the mark that
            // -outline was not given.
            if (outline < 0) {
                outline = 0;
            }
            break;
        case 4:
            status = Tcl_GetDoubleFromObj(interp, value, &angle);
            break;
        case 5:
            status = Tcl_GetDoubleFromObj(interp, value, &stretch);
            break;
        case 6:
            status = Tcl_GetIndexFromObj(interp, value, horizontal, "horizontal alignment", 0, &which);
            // which is only set when the lookup succeeded, so the code table must not be indexed
            // before this test.
            if (status == TCL_OK) {
                h = horizontalCode[which];
            }
            break;
        default:
            status = Tcl_GetIndexFromObj(interp, value, vertical, "vertical alignment", 0, &which);
            if (status == TCL_OK) {
                v = verticalCode[which];
            }
            break;
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // The font is required even when there is no text; a missing -text after that is no error and
    // draws nothing.
    if (!font) {
        return fail(interp, "no font specified");
    }
    if (!text) {
        return TCL_OK;
    }
    uint8_t fg[4], bg[4];
    uint32_t stored = ImvaraBitmap_getForeground(image);
    // The drawer takes colours as four bytes, and the stored value holds them in memory order, so
    // copying is enough.
    memcpy(fg, &stored, 4);
    stored = ImvaraBitmap_getBackground(image);
    memcpy(bg, &stored, 4);
    ImvFont_drawText(image, ImvaraTcl_getFontLib(interp), font, size, outline, fg, bg, x, y, h, v, angle,
                     stretch, text, 1, -1);
    return TCL_OK;
}

} // extern "C"
