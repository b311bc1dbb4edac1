/*
 * drawfilters.cpp -- the image subcommands that filter or generate pixels:
 * convolution (with the matrix reader), blur, median, wind, gradient and
 * noise. The filters are the image library's; failures underneath answer OK.
 */
#include "imvaratcl_int.h"

using namespace imvaratcl;

namespace {

/* Reads up to `most` integer words after the subcommand into values (which
 * keep their defaults when absent); TCL_ERROR with the wrong-argument text
 * for more words or Tcl's message for a bad number. */
int optionalInts(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first, int most, const char *usage,
                 int *values)
{
    // Fewer words than most is accepted and leaves the remaining entries of values untouched, so a
    // caller with no defaults must check the count itself.
    if (objc - first > most) {
        Tcl_WrongNumArgs(interp, first, objv, usage);
        return TCL_ERROR;
    }
    // Values are written as they are read: a bad second word returns the error with values[0]
    // already replaced.
    for (int i = first; i < objc; i++) {
        if (Tcl_GetIntFromObj(interp, objv[i], &values[i - first]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

} // namespace

extern "C" {

// Reads a list of equally long rows into one row-major block. The caller owns the block and frees
// it with Tcl_Free; rows and columns are written only on success. A matrix of the wrong shape
// gives null with an empty result, while a malformed list or number gives null with Tcl's own
// message.
int32_t *ImvaraTcl_getMatrix(Tcl_Interp *interp, Tcl_Obj *value, int *rows, int *columns)
{
    Tcl_Size rowCount, columnCount = 0;
    Tcl_Obj **rowWords;
    if (Tcl_ListObjGetElements(interp, value, &rowCount, &rowWords) != TCL_OK) {
        return nullptr;
    }
    if (rowCount < 1) {
        Tcl_ResetResult(interp);
        return nullptr;
    }
    imvaratcl::TclBlock<int32_t> kernel;
    for (Tcl_Size r = 0; r < rowCount; r++) {
        Tcl_Size n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, rowWords[r], &n, &items) != TCL_OK) {
            return nullptr;
        }
        if (r == 0) {
            columnCount = n;
            // The first row fixes the width, so the block can only be allocated here. The limit of
            // 2^24 cells is tested before the byte count is narrowed to unsigned: 4096 rows of
            // 4096 pass, 4097 rows of 4096 leave kernel empty.
            if (n >= 1 && (size_t)rowCount * (size_t)n <= (size_t)1 << 24) {
                kernel.reset((int32_t *)Tcl_Alloc((unsigned)(rowCount * n * sizeof(int32_t))));
            }
        }
        // An empty row, a row of another length or a matrix over the limit ends here; {{1 2 3} {4
        // 5}} fails at its second row. Returning lets TclBlock free what was allocated.
        if (n < 1 || n != columnCount || !kernel) {
            Tcl_ResetResult(interp);
            return nullptr;
        }
        for (Tcl_Size c = 0; c < n; c++) {
            int v;
            if (Tcl_GetIntFromObj(interp, items[c], &v) != TCL_OK) {
                return nullptr;
            }
            // In a matrix of 2 rows and 3 columns, row 1 column 2 lands at 1 * 3 + 2 = 5, the last
            // cell.
            kernel.get()[r * columnCount + c] = v;
        }
    }
    *rows = (int)rowCount;
    *columns = (int)columnCount;
    // Ownership leaves the TclBlock here, otherwise its destructor would free the block being
    // returned.
    return kernel.release();
}

int ImvaraTcl_convolutionCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                             int first)
{
    if (objc < first + 1) {
        Tcl_WrongNumArgs(interp, first, objv, "matrix ?options ...?");
        return TCL_ERROR;
    }
    int rows, columns;
    int32_t *kernel = ImvaraTcl_getMatrix(interp, objv[first], &rows, &columns);
    if (!kernel) {
        return TCL_ERROR;
    }
    /* Any further word, whatever it says, asks for absolute, opaque results
     * of the plain sums. */
    bool absolute = objc > first + 1;
    // The library takes columns before rows, the reverse of the order in ImvaraTcl_getMatrix.
    // Halving each gives the origin: 5 columns by 3 rows put it at 2, 1.
    ImvaraBitmap_convolve(image, kernel, absolute ? 1 : 0, columns, rows, columns / 2, rows / 2,
                          absolute ? IMVARA_CONVOLVE_ABSOLUTE : 0);
    if (kernel) {
        Tcl_Free((char *)kernel);
    }
    return TCL_OK;
}

int ImvaraTcl_blurCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    int radius = 1;
    if (optionalInts(interp, objc, objv, first, 1, "image ?radius?", &radius) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_blur(image, radius);
    return TCL_OK;
}

int ImvaraTcl_medianCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    int radius = 1;
    if (optionalInts(interp, objc, objv, first, 1, "image ?radius?", &radius) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_boxFilter(image, radius);
    return TCL_OK;
}

int ImvaraTcl_windCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    int d[2];
    // Exactly two words are required because d has no defaults and optionalInts would accept
    // fewer, leaving entries unset.
    if (objc != first + 2) {
        Tcl_WrongNumArgs(interp, first, objv, "dx dy");
        return TCL_ERROR;
    }
    if (optionalInts(interp, objc, objv, first, 2, "dx dy", d) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_motionBlur(image, d[0], d[1]);
    return TCL_OK;
}

int ImvaraTcl_gradientCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    // Without words the gradient runs along the top edge, from 0,0 to the image's width. Two words
    // replace only the start: "10 20" goes from 10,20 to width,0.
    int p[4] = {0, 0, ImvaraBitmap_getWidth(image), 0};
    int count = objc - first;
    // One or three words would pass optionalInts but give half a point, so the pairs are checked
    // first.
    if (count != 0 && count != 2 && count != 4) {
        Tcl_WrongNumArgs(interp, first, objv, "?x1 y1? ?x2 y2?");
        return TCL_ERROR;
    }
    if (optionalInts(interp, objc, objv, first, 4, "?x1 y1? ?x2 y2?", p) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_drawGradient(image, p[0], p[1], nullptr, p[2], p[3], nullptr);
    return TCL_OK;
}

int ImvaraTcl_noiseCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    int depth = 0;
    if (optionalInts(interp, objc, objv, first, 1, "?depth?", &depth) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvaraBitmap_noise(image, depth);
    return TCL_OK;
}

} // extern "C"
