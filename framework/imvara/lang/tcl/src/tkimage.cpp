/*
 * tkimage.cpp -- the package's Tk set-up (photo formats, the photo decode
 * options, the "imvara" image type) and that image type: a 150 x 100
 * skeleton whose display tints what is already drawn under it with
 * (192, 0, 128) in linear light. Tk is reached through its stub table.
 */
#include "imvaratcl_int.h"
#include "imvaratcl_platform.h"
#include "imvaratk.h"

#include <jovsal/log.h>

#include <stdio.h>

#include <new>

namespace {

// Keeps one Model per image and, in a list under it, one Instance per display and colormap. Tk
// calls imageCreate once, imageGet and imageFree as widgets start and stop using the image,
// imageDisplay for redraws and imageDelete at the end. An unused instance stays listed until an
// idle call disposes of it, so it can be taken up again. Deletion may start from the Tcl command
// or from Tk, and cleared fields in the Model stop each side from repeating the other.
// ImvaraTcl_initTkExtension ties this type and the photo formats to an interpreter's package.
constexpr int kWidth = 150;
constexpr int kHeight = 100;
constexpr uint8_t kTint[3] = {192, 0, 128};
// The drawn pixel weighs at most 143 in tintArea, and 143 + 112 = 255, so an opaque pixel stays
// opaque.
constexpr int kTintWeight = 112;

struct Instance;

/* One "imvara" image. */
struct Model {
    // Kept here because callbacks such as imageFree receive no interpreter to look the table up
    // with.
    const TkStubs *tk = nullptr;
    // Null once imageDelete has begun, which tells imageCommandDeleted not to delete the image
    // again.
    Tk_ImageMaster tkModel = nullptr;
    Tcl_Interp *interp = nullptr;
    // Null once the command is gone, which tells imageDelete not to delete it again.
    Tcl_Command command = nullptr;
    int32_t flags = 4;
    int width = kWidth, height = kHeight;
    Instance *instances = nullptr;
};

/* The image on one display and colormap. */
struct Instance {
    Model *model = nullptr;
    Display *display = nullptr;
    Colormap colormap = 0;
    Instance *next = nullptr;
    // Uses handed out by imageGet and not yet given back through imageFree; at zero the disposal
    // is pending.
    int refCount = 0;
    Visual *visual = nullptr;
    int depth = 0;
    int visualClass = 0;
    char palette[40] = {0}; /* "r/g/b" with room for any three ints */
    GC gc = nullptr;
};

/* Tk's photo palette choice for a visual: level counts per channel. */
void describePalette(Instance *in, Visual *visual)
{
    int d = in->depth;
    switch (visual->c_class) {
    case TrueColor:
    case DirectColor: {
        auto levels = [](unsigned long mask) {
            // Counts the mask's bits and gives two to that power: a 565 visual yields 32/64/32.
            // From 31 bits on the shift is held at 1 << 30, as it would overflow an int.
            int bits = 0;
            for (; mask; mask >>= 1) {
                bits += mask & 1;
            }
            return bits >= 31 ? 1 << 30 : 1 << bits;
        };
        int r = levels(visual->red_mask), g = levels(visual->green_mask), b = levels(visual->blue_mask);
        if (r > 256) {
            r = 256;
        }
        if (g > 256) {
            g = 256;
        }
        if (b > 256) {
            b = 256;
        }
        snprintf(in->palette, sizeof in->palette, "%d/%d/%d", r, g, b);
        break;
    }
    case PseudoColor:
    case StaticColor: {
        static const char *const byDepth[] = {"2",     "2/2/2", "2/3/2", "4/4/3",   "5/5/4",
                                              "5/6/5", "7/7/5", "8/8/4", "12/12/8", "16/16/16"};
        // The depth is the index, clamped to the table: 8 picks "12/12/8", anything from 9 up the
        // last entry, a negative depth the first.
        snprintf(in->palette, sizeof in->palette, "%s", byDepth[d < 9 ? (d < 0 ? 0 : d) : 9]);
        break;
    }
    default:
        // One number means grey levels: depth 4 gives "16".
        snprintf(in->palette, sizeof in->palette, "%d", d >= 30 ? 1 << 30 : 1 << d);
        break;
    }
}

// Runs as an idle callback or directly from imageDelete. The Model must still exist, since the
// list and the Tk table are reached through it.
void disposeInstance(ClientData data)
{
    Instance *in = static_cast<Instance *>(data);
    Model *m = in->model;
    // Walking the links rather than the nodes lets the head be removed in the same way as any
    // other entry.
    for (Instance **p = &m->instances; *p; p = &(*p)->next) {
        if (*p == in) {
            *p = in->next;
            break;
        }
    }
    if (in->gc) {
        m->tk->tk_FreeGC(in->display, in->gc);
    }
    m->tk->tk_FreeColormap(in->display, in->colormap);
    delete in;
}

int imageCommand(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Hello", -1));
    return TCL_OK;
}

void imageCommandDeleted(ClientData data)
{
    Model *m = static_cast<Model *>(data);
    // Cleared first, because tk_DeleteImage may lead to imageDelete, which would otherwise delete
    // this command a second time and also frees the Model. Nothing may touch m after that call.
    m->command = nullptr;
    if (m->tkModel) {
        m->tk->tk_DeleteImage(m->interp, m->tk->tk_NameOfImage(m->tkModel));
    }
}

int imageCreate(Tcl_Interp *interp, CONST86 char *name, int, Tcl_Obj *const[], CONST86 Tk_ImageType *,
                Tk_ImageMaster tkModel, ClientData *clientData)
{
    const TkStubs *tk = ImvaraTcl_tkStubs(interp);
    if (!tk) {
        return TCL_ERROR;
    }
    Model *m = new (std::nothrow) Model;
    if (!m) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate image", -1));
        return TCL_ERROR;
    }
    m->tk = tk;
    m->tkModel = tkModel;
    m->interp = interp;
    // The command bears the image's name, and the Model is its client data, so deleting the
    // command leads back to the image.
    m->command = Tcl_CreateObjCommand(interp, name, imageCommand, m, imageCommandDeleted);
    *clientData = m;
    // Announces the size, so that widgets using the image can lay themselves out.
    tk->tk_ImageChanged(tkModel, 0, 0, kWidth, kHeight, kWidth, kHeight);
    return TCL_OK;
}

ClientData imageGet(Tk_Window window, ClientData data)
{
    Model *m = static_cast<Model *>(data);
    Display *display = Tk_Display(window);
    Colormap colormap = Tk_Colormap(window);
    for (Instance *in = m->instances; in; in = in->next) {
        if (in->display == display && in->colormap == colormap) {
            // A count of zero means imageFree has queued the disposal; it must be cancelled before
            // the instance is handed out again.
            if (in->refCount++ == 0) {
                Tcl_CancelIdleCall(disposeInstance, in);
            }
            return in;
        }
    }
    Instance *in = new Instance;
    in->model = m;
    in->display = display;
    in->colormap = colormap;
    in->refCount = 1;
    // Holds the colormap for as long as the instance lives; disposeInstance gives it back.
    m->tk->tk_PreserveColormap(display, colormap);
    Visual *visual = Tk_Visual(window);
    if (!visual) {
        Tcl_Panic("TkImgPhotoGet couldn't find visual for window");
    }
    in->visual = visual;
    in->depth = Tk_Depth(window);
    in->visualClass = visual->c_class;
    // Needs in->depth, so it comes after the depth is stored.
    describePalette(in, visual);
    XGCValues values;
    values.foreground = WhitePixelOfScreen(Tk_Screen(window));
    values.background = BlackPixelOfScreen(Tk_Screen(window));
    // Copies made with this context should not send exposure events back to the window.
    values.graphics_exposures = False;
    in->gc = m->tk->tk_GetGC(window, GCForeground | GCBackground | GCGraphicsExposures, &values);
    in->next = m->instances;
    m->instances = in;
    // True only for the first instance in the list. It repeats the image's size to Tk with an
    // empty changed area.
    if (!in->next) {
        m->tk->tk_ImageChanged(m->tkModel, 0, 0, 0, 0, kWidth, kHeight);
    }
    return in;
}

/* The linear-light mean of a drawn channel (weight h) and the tint's. */
inline uint32_t blend(uint32_t drawn, uint8_t tint, uint32_t h)
{
    // The tables work in sixteenths of an 8-bit level: 255 is looked up at 4080, and the shift by
    // 4 below brings the result back to 0..255. The divisor is at least 112, so it cannot be zero.
    uint32_t a = Imvara_toLinearTable[drawn * 16];
    uint32_t b = Imvara_toLinearTable[tint * 16];
    return Imvara_fromLinearTable[(a * h + b * kTintWeight) / (h + kTintWeight)] >> 4;
}

void tintArea(const Visual *visual, ImvaraTclDrawnArea *area, int width, int height)
{
    /* The usual 32-bit layout: the alpha byte above red, green and blue (the
     * read-back of a pixmap carries no masks: the visual's hold). */
    if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        return;
    }
    for (int y = 0; y < height; y++) {
        // The pitch counts bytes, so the row is found before the cast to 32-bit pixels.
        uint32_t *row = reinterpret_cast<uint32_t *>(area->pixels + (size_t)y * area->pitch);
        for (int x = 0; x < width; x++) {
            uint32_t p = row[x];
            // Scales alpha to a weight of 0..143: 255 gives 143, 128 gives 71, and 0 gives 0,
            // which leaves the tint alone.
            uint32_t h = (p >> 24) * 143 / 255;
            uint32_t r = blend((p >> 16) & 255, kTint[0], h);
            uint32_t g = blend((p >> 8) & 255, kTint[1], h);
            uint32_t b = blend(p & 255, kTint[2], h);
            // The new alpha is the sum of both weights, between 112 and 255, so it fits its byte.
            row[x] = ((h + kTintWeight) << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

int readFailed(ClientData data, XErrorEvent *)
{
    *static_cast<bool *>(data) = true;
    // Zero tells Tk that the error has been dealt with and needs no further handler.
    return 0;
}

// The image offsets are unnamed because the tint is the same at every point; only the place on the
// drawable matters.
void imageDisplay(ClientData data, Display *display, Drawable drawable, int, int, int width, int height,
                  int drawableX, int drawableY)
{
    Instance *in = static_cast<Instance *>(data);
    const TkStubs *tk = in->model->tk;
    bool drawn = false;
    if ((in->visualClass == TrueColor || in->visualClass == DirectColor) && in->depth >= 15) {
        bool failed = false;
        // The three -1 values match any error, request and minor code. An X error while reading
        // the drawable then sets failed instead of reaching Xlib's default handler, which ends the
        // program.
        Tk_ErrorHandler handler = tk->tk_CreateErrorHandler(display, -1, -1, -1, readFailed, &failed);
        ImvaraTclDrawnArea area;
        int status = ImvaraTclP_readArea(display, drawable, drawableX, drawableY, width, height, &area);
        tk->tk_DeleteErrorHandler(handler);
        // The read can return 0 and still have raised an X error, so both are tested. An area that
        // was read goes either to ImvaraTclP_putArea or to ImvaraTclP_dropArea.
        if (status == 0 && !failed) {
            JovLog_print(JOVLOG_INFO, nullptr, "display %dx%d", width, height);
            // Other pixel sizes are put back as they were read, without a tint.
            if (area.bitsPerPixel == 32) {
                tintArea(in->visual, &area, width, height);
            }
            ImvaraTclP_putArea(display, drawable, in->gc, drawableX, drawableY, &area);
            drawn = true;
        } else if (status == 0) {
            ImvaraTclP_dropArea(&area);
        }
    }
    if (!drawn) {
        ImvaraTclP_resetClip(display, in->gc);
        ImvaraTclP_flush(display);
    }
}

void imageFree(ClientData data, Display *)
{
    Instance *in = static_cast<Instance *>(data);
    if (--in->refCount == 0) {
        // Waiting for idle time lets a widget that frees the image and gets it again at once keep
        // the same instance.
        Tcl_DoWhenIdle(disposeInstance, in);
    }
}

void imageDelete(ClientData data)
{
    Model *m = static_cast<Model *>(data);
    // Cleared before the command is deleted below, as that runs imageCommandDeleted on this Model.
    m->tkModel = nullptr;
    while (Instance *in = m->instances) {
        if (in->refCount > 0) {
            Tcl_Panic("tried to delete photo image when instances still exist");
        }
        // A disposal still queued would later run on freed memory. disposeInstance also unlinks
        // the entry, which is what moves the loop on.
        Tcl_CancelIdleCall(disposeInstance, in);
        disposeInstance(in);
    }
    if (m->command) {
        Tcl_DeleteCommandFromToken(m->interp, m->command);
    }
    // Last, because deleting the command still uses the Model.
    delete m;
}

int imagePostscript(ClientData, Tcl_Interp *, Tk_Window, Tk_PostscriptInfo, int, int, int, int, int)
{
    return TCL_ERROR;
}

Tk_ImageType imageType = {
    "imvara", imageCreate, imageGet, imageDisplay, imageFree, imageDelete, imagePostscript, nullptr, nullptr,
};

} // namespace

extern "C" {

int ImvaraTcl_registerImageType(Tcl_Interp *interp)
{
    /* Tk keeps its image types per thread, as its photo formats. */
    static thread_local bool done = false;
    const TkStubs *tk = ImvaraTcl_tkStubs(interp);
    if (!tk) {
        return 1;
    }
    // A further interpreter on the same thread finds the type already there and just gets success.
    if (!done) {
        tk->tk_CreateImageType(&imageType);
        done = true;
    }
    return 0;
}

// Returns 0 when Tk is usable and set up, 1 otherwise. ImvaraTcl_getBitmap also calls it to learn
// whether photo images can be looked up, so repeated calls must stay cheap.
int ImvaraTcl_initTkExtension(Tcl_Interp *interp)
{
    VornUtilsEnv *env = interp ? VornUtils_getEnv(interp, IMVARA_ENV) : nullptr;
    ImvaraPackage *package = env ? static_cast<ImvaraPackage *>(VornUtils_getClientData(env)) : nullptr;
    if (!package) {
        JovLog_print(JOVLOG_WARNING, nullptr,
                     "trying to register imvara Tk extension before registering imvara");
        if (interp) {
            Tcl_SetObjResult(
                interp, Tcl_NewStringObj("package 'imvara' needed before loading Imvara Tk extensions", -1));
        }
        return 1;
    }
    if (!package->tkExtension) {
        // Tests for Tk without loading it. The flag stays unset on failure, so a later call
        // succeeds once Tk is there.
        if (!Tcl_PkgPresentEx(interp, "Tk", "8.4-", 0, nullptr) || !ImvaraTcl_tkStubs(interp)) {
            return 1;
        }
        ImvaraTcl_setPhotoDecodeOptions(ImvaraTcl_parsePhotoDecodeOptions);
        ImvaraTcl_registerPhotoFormats(interp);
        ImvaraTcl_registerImageType(interp);
        package->tkExtension = 1;
    }
    // Empties the interpreter's result even when the set-up was done before, so callers must not
    // keep a result there across this call.
    Tcl_ResetResult(interp);
    return 0;
}

} // extern "C"
