/*
 * drawshapes.cpp -- the image subcommands that draw shapes in the drawing
 * colours: line, plot, oval, arc, rectangle, polygon, blank and fill, and
 * the coordinate reader they share. Only argument errors fail: a drawing the
 * image library refuses (a locked or indexed image) still answers OK.
 */
#include "imvaratcl_int.h"

#include <string.h>

using namespace imvaratcl;

namespace {

// Copies the stored colour out byte by byte as it lies in memory, with no shifting, because
// setColour packs it the same way. bytes must have room for four.
void foreground(ImvaraBitmap *image, uint8_t *bytes)
{
    uint32_t stored = ImvaraBitmap_getForeground(image);
    memcpy(bytes, &stored, 4);
}

void background(ImvaraBitmap *image, uint8_t *bytes)
{
    uint32_t stored = ImvaraBitmap_getBackground(image);
    memcpy(bytes, &stored, 4);
}

/* Whether the box from centre - radius to centre + radius on both axes has
 * its edges in the int32 range the drawing calls take: a wider box is
 * refused with an error rather than drawn with wrapped edges. */
bool boxFits(int64_t cx, int64_t cy, int64_t rx, int64_t ry)
{
    // The sums are made in int64, where values from the int range cannot overflow, and only then
    // compared with the int32 limits.
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    return fits(cx - rx) && fits(cx + rx) && fits(cy - ry) && fits(cy + ry);
}

int boxTooLarge(Tcl_Interp *interp, const char *what)
{
    return failf(interp, "%s does not fit the integer coordinate range", what);
}

/* An option word: "-" and a lower-case letter ("-5" is a number). */
bool isOptionWord(Tcl_Obj *word)
{
    // An empty word is no option: s[0] is then the terminator and s[1] is not looked at. "-Width"
    // is none either, so it counts as a coordinate and fails later as a bad integer.
    const char *s = Tcl_GetString(word);
    return s[0] == '-' && s[1] >= 'a' && s[1] <= 'z';
}

/* line and plot: coordinate words, then options; draws each point or joins
 * them. */
int pointsCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first, bool line)
{
    // Tcl may cache the table's address in the word it looked up, so these tables must be static.
    // Of the line options only -width has an effect; the others need a value, but it is not
    // examined.
    static const char *const lineOptions[] = {"-arrow",  "-arrowshape",  "-capstyle", "-joinstyle",
                                              "-smooth", "-splinesteps", "-width",    nullptr};
    static const char *const plotOptions[] = {"-width", nullptr};
    int end = first;
    // Coordinates end at the first option word. In "1 2 -5 6 -width 3" the -5 still counts as a
    // coordinate, so end lies four words after first.
    while (end < objc && !isOptionWord(objv[end])) {
        end++;
    }
    if ((end - first) % 2 != 0) {
        Tcl_WrongNumArgs(interp, first, objv,
                         "image x1 y1 ?x2 y2 ... xn yn? ?option value option value ...?");
        return TCL_ERROR;
    }
    const char *const *options = line ? lineOptions : plotOptions;
    double width = 1;
    // The options are read before any drawing, since the width stands after the coordinates it
    // applies to. A repeated -width takes the last value.
    for (int i = end; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, line ? "line option" : "plot option", 0, &index) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        // Compared by name because the index differs between the tables: -width is 6 for line and
        // 0 for plot.
        if (strcmp(options[index], "-width") == 0) {
            if (Tcl_GetDoubleFromObj(interp, objv[i + 1], &width) != TCL_OK) {
                return TCL_ERROR;
            }
            // Written as a negated test so that a value that is not a number also becomes 0, along
            // with negative widths.
            if (!(width > 0)) {
                width = 0;
            }
        }
    }
    uint8_t fg[4];
    foreground(image, fg);
    int px = 0, py = 0;
    // Coordinates are converted while drawing, so a bad word further on returns an error after the
    // earlier points or segments have been drawn.
    for (int i = first; i < end; i += 2) {
        int x, y;
        if (Tcl_GetIntFromObj(interp, objv[i], &x) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[i + 1], &y) != TCL_OK) {
            return TCL_ERROR;
        }
        if (line) {
            // The first point only sets the start of the first segment; a line with a single point
            // therefore draws nothing and answers OK.
            if (i > first) {
                ImvaraBitmap_drawThickLine(image, nullptr, 0, nullptr, px, py, x, y, width);
            }
            px = x;
            py = y;
        } else if (width >= 2) {
            /* The disc's radius, bounded before it becomes an integer (an
             * infinite or huge width would not fit one). */
            double half = width * 0.5;
            // The cast to int64 happens only once half is known to be at most INT32_MAX. With x at
            // 2147483000 and width 2000 the radius is 1000, the right edge passes 2147483647 and
            // the plot is refused.
            if (!(half <= (double)INT32_MAX) || !boxFits(x, y, (int64_t)half, (int64_t)half)) {
                return boxTooLarge(interp, "plot");
            }
            // The fraction of the radius is dropped: width 3 gives 1.5 and so a radius of 1.
            // Widths below 2 take the single pixel branch instead.
            ImvaraBitmap_drawCircle(image, fg, fg, x, y, (int32_t)half, 0);
        } else {
            ImvaraBitmap_plot(image, nullptr, x, y);
        }
    }
    return TCL_OK;
}

/* oval and arc: a filled ellipse in one colour (none for a plain arc). */
int ellipseCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first, bool oval)
{
    static const char *const options[] = {"-xmin", "-xmax", "-ymin", "-ymax", "-brush", nullptr};
    static const char *const brushes[] = {"uniform", "outline", "linear", "quadratic", nullptr};
    if (objc < first + 3) {
        Tcl_WrongNumArgs(interp, first, objv, "cx cy rx ?ry? ?options?");
        return TCL_ERROR;
    }
    int cx, cy, rx, ry;
    if (Tcl_GetIntFromObj(interp, objv[first], &cx) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[first + 1], &cy) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[first + 2], &rx) != TCL_OK) {
        return TCL_ERROR;
    }
    int next = first + 3;
    ry = rx;
    // The vertical radius is optional, so the word is tried without an interpreter to keep a
    // failure silent. In "50 50 20 -brush outline" the word -brush is no integer: ry becomes 20
    // and the option loop starts at that word.
    if (next < objc && Tcl_GetIntFromObj(nullptr, objv[next], &ry) == TCL_OK) {
        next++;
    } else {
        ry = rx;
    }
    uint8_t colour[4];
    // An oval starts with the foreground colour and an arc with none; the brush option below can
    // change either. colour holds nothing valid while hasColour is false for an arc.
    bool hasColour = oval;
    if (oval) {
        foreground(image, colour);
    }
    /* The box options are read and checked; no drawing operation takes them. */
    for (int i = next; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        // Indexes 0 to 3 are the box options, which depends on their standing ahead of -brush in
        // the table.
        if (index < 4) {
            int unused;
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &unused) != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        int brush;
        if (Tcl_GetIndexFromObj(interp, objv[i + 1], brushes, "brush style", 0, &brush) != TCL_OK) {
            return TCL_ERROR;
        }
        // "uniform" changes nothing, so an oval keeps its colour and an arc stays undrawn.
        // "outline" selects the background colour and makes an arc draw too, while "linear" and
        // "quadratic" switch drawing off for both.
        if (brush == 1) {
            background(image, colour);
            hasColour = true;
        } else if (brush >= 2) {
            hasColour = false;
        }
    }
    // Checked only when something will be drawn. Passing it also means the int sums in the call
    // below cannot wrap.
    if (hasColour && !boxFits(cx, cy, rx, ry)) {
        return boxTooLarge(interp, oval ? "oval" : "arc");
    }
    if (hasColour) {
        ImvaraBitmap_drawOval(image, colour, colour, cx - rx, cy - ry, cx + rx, cy + ry, 0, 360, 1, 0);
    }
    return TCL_OK;
}

int noArgument(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    if (objc != first) {
        Tcl_WrongNumArgs(interp, first, objv, "");
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

extern "C" {

// Accepts coordinates either as one list word or as a run of separate integer words. "{0 0 9 0 9
// 9}" gives usedCount 1 and valueCount 6; the same numbers as separate words give 6 and 6. The
// caller owns the returned block and frees it with Tcl_Free. On null the two counts are not
// written, and with no words at all there is no message either.
int32_t *ImvaraTcl_getCoords(Tcl_Interp *interp, int count, Tcl_Obj *const words[], int *usedCount,
                             int *valueCount)
{
    if (count < 1) {
        return nullptr;
    }
    Tcl_Size n;
    Tcl_Obj **items;
    // A plain number is also a list of one element, so only two or more elements select the list
    // form; anything else falls through to the separate words.
    if (Tcl_ListObjGetElements(nullptr, words[0], &n, &items) == TCL_OK && n >= 2) {
        imvaratcl::TclBlock<int32_t> values((int32_t *)Tcl_Alloc((unsigned)(n * sizeof(int32_t))));
        for (Tcl_Size i = 0; i < n; i++) {
            int v;
            // One bad element fails the whole list, unlike the word form below, where a bad word
            // merely ends the run.
            if (Tcl_GetIntFromObj(interp, items[i], &v) != TCL_OK) {
                return nullptr;
            }
            values.get()[i] = v;
        }
        *usedCount = 1;
        *valueCount = (int)n;
        return values.release();
    }
    // The block is sized for every remaining word, the most the run can use.
    imvaratcl::TclBlock<int32_t> values((int32_t *)Tcl_Alloc((unsigned)(count * sizeof(int32_t))));
    int used = 0;
    for (; used < count; used++) {
        int v;
        // Only the first word reports an error, because without it there are no coordinates. A
        // later word that is no integer belongs to the caller, so it is tried silently and ends
        // the run.
        if (Tcl_GetIntFromObj(used == 0 ? interp : nullptr, words[used], &v) != TCL_OK) {
            if (used == 0) {
                return nullptr;
            }
            break;
        }
        values.get()[used] = v;
    }
    *usedCount = used;
    *valueCount = used;
    return values.release();
}

int ImvaraTcl_lineCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return pointsCmd(image, interp, objc, objv, first, true);
}

int ImvaraTcl_plotCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return pointsCmd(image, interp, objc, objv, first, false);
}

int ImvaraTcl_ovalCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return ellipseCmd(image, interp, objc, objv, first, true);
}

int ImvaraTcl_arcCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    return ellipseCmd(image, interp, objc, objv, first, false);
}

int ImvaraTcl_rectangleCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                           int first)
{
    if (objc != first + 4) {
        Tcl_WrongNumArgs(interp, first, objv, "x y width height");
        return TCL_ERROR;
    }
    // All four numbers are read before the box is drawn, so a bad one leaves the image unchanged.
    int v[4];
    for (int i = 0; i < 4; i++) {
        if (Tcl_GetIntFromObj(interp, objv[first + i], &v[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    ImvaraBitmap_drawBox(image, nullptr, 0, v[0], v[1], v[2], v[3]);
    return TCL_OK;
}

int ImvaraTcl_polygonCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    if (objc < first + 1) {
        Tcl_WrongNumArgs(interp, first, objv, "coords ?arg arg ...?");
        return TCL_ERROR;
    }
    int used = 0, count = 0;
    int32_t *points = ImvaraTcl_getCoords(interp, objc - first, objv + first, &used, &count);
    if (!points) {
        return TCL_ERROR;
    }
    // The branches set a status instead of returning, so that the block from ImvaraTcl_getCoords
    // is freed on each path.
    int status = TCL_OK;
    if (count % 2 != 0) {
        status = fail(interp, "wrong # coordinates: expected an even number");
    } else if (count < 6) {
        status = fail(interp, "wrong # coordinates: expected at least 3 edges");
    } else {
        uint8_t fg[4];
        foreground(image, fg);
        // The library counts points, not values: 8 values are passed as 4.
        ImvaraBitmap_fillPolygon(image, nullptr, fg, 0, points, count / 2);
    }
    Tcl_Free((char *)points);
    return status;
}

int ImvaraTcl_blankCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    if (noArgument(interp, objc, objv, first) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_blank(image);
    return TCL_OK;
}

int ImvaraTcl_fillCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    if (noArgument(interp, objc, objv, first) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_fillAll(image, nullptr);
    return TCL_OK;
}

} // extern "C"
