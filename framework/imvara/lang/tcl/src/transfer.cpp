/*
 * transfer.cpp -- the `copy`, `scale`, `put` and `get` image subcommands:
 * rectangles of other images copied or transformed into this one, and raw
 * pixel buffers written and read in any byte pixel format. The pixel work is
 * the image core's; this file reads options and checks buffer sizes.
 */
#include "imvaratcl_int.h"

#include <string.h>

#include <array>
#include <memory>
#include <new>
#include <string_view>

#include <jovsal/texttable.hpp>

using namespace imvaratcl;

namespace {

/* How many words an option of a subcommand table takes. */
struct OptionSpec {
    const char *name;
    int words;
};

/* An option row as written in the code; optionTable makes the table Tcl
 * looks up from a list of them. */
struct OptionRow {
    std::string_view name;
    int words;
};

/* The option table of the rows Rows answers (a captureless lambda), ended
 * by a null row: names and word counts kept apart at compile time and the
 * table filled once on first use, so the loader has no addresses to
 * rewrite at start-up. */
template <typename Rows>
const OptionSpec *optionTable(Rows)
{
    static constexpr auto names = jov::makeTextTable(Rows{}, [](const OptionRow &r) { return r.name; });
    static constexpr auto words = jov::mapRows(Rows{}, [](const OptionRow &r) { return r.words; });
    return jov::rowList<OptionSpec, names, words>();
}

/* Reads the option at objv[i] (label as given), checking its words are
 * there: the option's index, or -1 with the message in the result. */
int readOption(Tcl_Interp *interp, const OptionSpec *table, const char *label, int objc,
               Tcl_Obj *const objv[], int i)
{
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[i], table, sizeof(OptionSpec), label, 0, &index) != TCL_OK) {
        return -1;
    }
    if (i + table[index].words >= objc) {
        missingValue(interp, table[index].name);
        return -1;
    }
    return index;
}

int readInt(Tcl_Interp *interp, Tcl_Obj *word, int32_t *out)
{
    int v;
    if (Tcl_GetIntFromObj(interp, word, &v) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = v;
    return TCL_OK;
}

int readPoint(Tcl_Interp *interp, Tcl_Obj *const words[], int32_t *x, int32_t *y)
{
    return readInt(interp, words[0], x) == TCL_OK && readInt(interp, words[1], y) == TCL_OK ? TCL_OK
                                                                                            : TCL_ERROR;
}

/* The source image named at objv[first] for copy and scale (a reference the
 * caller releases), or null with the usage or lookup error in the result. */
ImvaraBitmap *sourceImage(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    if (objc <= first) {
        Tcl_WrongNumArgs(interp, first, objv, "from ?-option value ...?");
        return nullptr;
    }
    return resolveImage(interp, objv[first]);
}

/* Reads the options from objv[start] on (label as given), handing each one's
 * index and value words to handle, which returns a Tcl status: TCL_OK when
 * every option was read, TCL_ERROR at the first that failed. */
template <class Handler>
int readOptions(Tcl_Interp *interp, const OptionSpec *table, const char *label, int objc,
                Tcl_Obj *const objv[], int start, Handler handle)
{
    for (int i = start; i < objc;) {
        int index = readOption(interp, table, label, objc, objv, i);
        if (index < 0) {
            return TCL_ERROR;
        }
        if (handle(index, objv + i + 1) != TCL_OK) {
            return TCL_ERROR;
        }
        i += 1 + table[index].words;
    }
    return TCL_OK;
}

} // namespace

extern "C" {

/* copy from ?-from x y? ?-to x y? ?-width w? ?-height h? ?-scalemode m? ?-resize b? */
int ImvaraTcl_copyCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    const OptionSpec *options = optionTable([] {
        return std::to_array<OptionRow>(
            {{"-from", 2}, {"-to", 2}, {"-width", 1}, {"-height", 1}, {"-scalemode", 1}, {"-resize", 1}});
    });
    BitmapRef source(sourceImage(interp, objc, objv, first));
    if (!source) {
        return TCL_ERROR;
    }
    int32_t fromX = 0, fromY = 0, toX = 0, toY = 0;
    int32_t width = ImvaraBitmap_getWidth(source.get()), height = ImvaraBitmap_getHeight(source.get());
    int resize = 0, scaleMode = 0;
    int parsed = readOptions(interp, options, "", objc, objv, first + 1, [&](int index, Tcl_Obj *const *v) {
        switch (index) {
        case 0:
            return readPoint(interp, v, &fromX, &fromY);
        case 1:
            return readPoint(interp, v, &toX, &toY);
        case 2:
            return readInt(interp, v[0], &width);
        case 3:
            return readInt(interp, v[0], &height);
        case 4:
            return ImvaraTcl_getScaleMode(interp, v[0], &scaleMode) ? TCL_ERROR : TCL_OK;
        case 5:
            return Tcl_GetBooleanFromObj(interp, v[0], &resize);
        default:
            return TCL_OK;
        }
    });
    if (parsed != TCL_OK) {
        return TCL_ERROR;
    }
    if (resize) {
        int64_t w = (int64_t)toX + width, h = (int64_t)toY + height;
        if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX ||
            ImvaraBitmap_resize(image, (int32_t)w, (int32_t)h) != 0) {
            Tcl_ResetResult(interp);
            return fail(interp, "resizing destination failed");
        }
    }
    ImvaraBitmap_copy(image, toX, toY, source.get(), fromX, fromY, width, height, 1);
    return TCL_OK;
}

/* scale from ?options?: the source (or a rectangle of it) transformed into
 * this image at its size, or at -width x -height. */
int ImvaraTcl_scaleCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    const OptionSpec *options = optionTable([] {
        return std::to_array<OptionRow>({{"-from", 2},
                                         {"-to", 2},
                                         {"-width", 1},
                                         {"-height", 1},
                                         {"-resize", 1},
                                         {"-scalemode", 1},
                                         {"-angle", 1},
                                         {"-symmetry", 2},
                                         {"-blur", 1},
                                         {"-alpha", 1}});
    });
    BitmapRef source(sourceImage(interp, objc, objv, first));
    if (!source) {
        return TCL_ERROR;
    }
    int32_t fromX = 0, fromY = 0, unusedX = 0, unusedY = 0, alpha = 0;
    int32_t width = ImvaraBitmap_getWidth(image), height = ImvaraBitmap_getHeight(image);
    int resize = 0, scaleMode = 1;
    double angle = 0, blur = 0;
    int parsed = readOptions(interp, options, "", objc, objv, first + 1, [&](int index, Tcl_Obj *const *v) {
        switch (index) {
        case 0:
            return readPoint(interp, v, &fromX, &fromY);
        case 1:
        case 7:
            return readPoint(interp, v, &unusedX, &unusedY);
        case 2:
            return readInt(interp, v[0], &width);
        case 3:
            return readInt(interp, v[0], &height);
        case 4:
            return Tcl_GetBooleanFromObj(interp, v[0], &resize);
        case 5:
            return ImvaraTcl_getScaleMode(interp, v[0], &scaleMode) ? TCL_ERROR : TCL_OK;
        case 6:
            return Tcl_GetDoubleFromObj(interp, v[0], &angle);
        case 8:
            return Tcl_GetDoubleFromObj(interp, v[0], &blur);
        case 9:
            return readInt(interp, v[0], &alpha);
        default:
            return TCL_OK;
        }
    });
    if (parsed != TCL_OK) {
        return TCL_ERROR;
    }
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (!o) {
        return TCL_OK;
    }
    ImvaraFormatOptions_setScaleMode(o, scaleMode);
    ImvaraFormatOptions_setAnchors(o, (float)fromX, (float)fromY, (float)ImvaraBitmap_getWidth(source.get()),
                                   (float)ImvaraBitmap_getHeight(source.get()));
    ImvaraFormatOptions_setMaxSize(o, width, height);
    ImvaraFormatOptions_setMinSize(o, width, height);
    ImvaraFormatOptions_setResizeTarget(o, resize);
    if (angle != 0) {
        ImvaraFormatOptions_setAngle(o, (float)angle);
    }
    if (blur >= 1) {
        ImvaraFormatOptions_setBlur(o, (float)blur);
    }
    ImvaraBitmap_transform(image, source.get(), o);
    ImvaraFormatOptions_release(o);
    return TCL_OK;
}

/* put data ?-to x y? ?-width w? ?-height h? ?-pitch p? ?-format f? */
int ImvaraTcl_putCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    const OptionSpec *options = optionTable([] {
        return std::to_array<OptionRow>(
            {{"-to", 2}, {"-width", 1}, {"-height", 1}, {"-pitch", 1}, {"-format", 1}});
    });
    if (objc <= first) {
        Tcl_WrongNumArgs(interp, first, objv, "data ?options?");
        return TCL_ERROR;
    }
    int32_t width = ImvaraBitmap_getWidth(image), height = ImvaraBitmap_getHeight(image);
    if (width < 1 || height < 1) {
        return TCL_OK;
    }
    int32_t toX = 0, toY = 0, pitch = -1;
    int format = 1;
    bool pitchGiven = false;
    int parsed =
        readOptions(interp, options, "option", objc, objv, first + 1, [&](int index, Tcl_Obj *const *v) {
            switch (index) {
            case 0:
                return readPoint(interp, v, &toX, &toY);
            case 1:
                return readInt(interp, v[0], &width);
            case 2:
                return readInt(interp, v[0], &height);
            case 3:
                pitchGiven = true;
                return readInt(interp, v[0], &pitch);
            case 4:
                return ImvaraTcl_getPixelFormat(interp, v[0], &format) ? TCL_ERROR : TCL_OK;
            default:
                return TCL_OK;
            }
        });
    if (parsed != TCL_OK) {
        return TCL_ERROR;
    }
    if (pitchGiven && pitch < 0) {
        return fail(interp, "pitch must be positive");
    }
    int bpp = Imvara_pixelFormatBytes(format);
    if (!pitchGiven) {
        int64_t p = (int64_t)width * bpp;
        pitch = p > INT32_MAX ? INT32_MAX : (int32_t)(p < 0 ? 0 : p);
    }
    Tcl_Size length = 0;
    const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[first], &length);
    if (!bytes) {
        length = 0;
    }
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    int64_t needed = (int64_t)width * bpp + (int64_t)pitch * (height - 1);
    if ((int64_t)length < needed) {
        return fail(interp, "pixels buffer not large enough");
    }
    /* Written at the position with the image's clipping: rows and columns
     * left of or above the image skip their source pixels. */
    if (ImvaraBitmap_writeTo(image, bytes, toX, toY, width, height, pitch, format, 1) != 0) {
        return fail(interp, "error copying pixels");
    }
    return TCL_OK;
}

/* get ?-from x y? ?-width w? ?-height h? ?-format f?: the rectangle's pixels;
 * parts of it outside the image read as zero bytes. */
int ImvaraTcl_getCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    const OptionSpec *options = optionTable([] {
        return std::to_array<OptionRow>({{"-from", 2}, {"-width", 1}, {"-height", 1}, {"-format", 1}});
    });
    int32_t imageWidth = ImvaraBitmap_getWidth(image), imageHeight = ImvaraBitmap_getHeight(image);
    if (imageWidth < 1 || imageHeight < 1) {
        return TCL_OK;
    }
    int32_t fromX = 0, fromY = 0, width = imageWidth, height = imageHeight;
    int format = 1;
    int parsed = readOptions(interp, options, "option", objc, objv, first, [&](int index, Tcl_Obj *const *v) {
        switch (index) {
        case 0:
            return readPoint(interp, v, &fromX, &fromY);
        case 1:
            return readInt(interp, v[0], &width);
        case 2:
            return readInt(interp, v[0], &height);
        case 3:
            return ImvaraTcl_getPixelFormat(interp, v[0], &format) ? TCL_ERROR : TCL_OK;
        default:
            return TCL_OK;
        }
    });
    if (parsed != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    int bpp = Imvara_pixelFormatBytes(format);
    int64_t rowBytes = (int64_t)width * bpp;
    int64_t total = rowBytes * height;
    if (bpp <= 0 || total > (int64_t)TCL_SIZE_MAX) {
        return fail(interp, "error reading pixel buffer");
    }
    /* The part of the rectangle inside the image. */
    int64_t x0 = fromX > 0 ? fromX : 0, y0 = fromY > 0 ? fromY : 0;
    int64_t x1 = (int64_t)fromX + width, y1 = (int64_t)fromY + height;
    if (x1 > imageWidth) {
        x1 = imageWidth;
    }
    if (y1 > imageHeight) {
        y1 = imageHeight;
    }

    Tcl_Obj *result = Tcl_NewByteArrayObj(nullptr, 0);
    unsigned char *out = Tcl_SetByteArrayLength(result, (Tcl_Size)total);
    int status = 0;
    if (x0 == fromX && y0 == fromY && x1 - x0 == width && y1 - y0 == height) {
        status = ImvaraBitmap_readRows(image, out, format, fromX, fromY, width, height);
    } else {
        memset(out, 0, (size_t)total);
        if (x1 > x0 && y1 > y0) {
            int32_t iw = (int32_t)(x1 - x0), ih = (int32_t)(y1 - y0);
            std::unique_ptr<unsigned char[]> part(new (std::nothrow) unsigned char[(size_t)iw * bpp * ih]);
            status = part ? ImvaraBitmap_readRows(image, part.get(), format, (int32_t)x0, (int32_t)y0, iw, ih)
                          : -1;
            for (int32_t row = 0; status == 0 && row < ih; row++) {
                memcpy(out + (y0 - fromY + row) * rowBytes + (x0 - fromX) * bpp,
                       part.get() + (size_t)row * iw * bpp, (size_t)iw * bpp);
            }
        }
    }
    if (status != 0) {
        Tcl_DecrRefCount(result);
        return fail(interp, "error reading pixel buffer");
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // extern "C"
