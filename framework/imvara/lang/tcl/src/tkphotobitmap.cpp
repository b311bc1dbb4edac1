/*
 * tkphotobitmap.cpp -- the bitmap renderer over a Tk photo image: a bitmap
 * that reads and writes the photo's own pixel block, resizes the photo, and
 * makes Tk redisplay it on unlock. A bitmap made from a photo name finds the
 * photo again on every use, so a deleted or resized photo never leaves it
 * pointing at freed pixels.
 */
#include "imvaratk.h"

#include <new>
#include <string.h>
#include <string>

namespace {

/* What a photo bitmap's renderer holds: the photo (or how to find it). */
struct PhotoHolder {
    const TkStubs *tk;
    Tk_PhotoHandle photo; /* fixed handle, or the last one found by name */
    Tcl_Interp *interp; /* with the name: found again on every use */
    std::string name;
    Tk_PhotoImageBlock block;
};

/* A stand-in pixel for a photo that is gone: a 0 x 0 bitmap still has a
 * buffer, so nothing reads through a null pointer. */
uint8_t gonePixel[4];

PhotoHolder *holderOf(ImvaraBitmap *b)
{
    return (PhotoHolder *)ImvaraBitmap_getRendererData(b);
}

/* The photo of that name, or null. Tk_FindPhoto reads the application's
 * image table without looking for the application: an interpreter whose
 * main window is destroyed (or that never had one) has none, so no photo.
 * Tk_MainWindow's "this isn't a Tk application" stays out of the result. */
Tk_PhotoHandle findPhoto(const TkStubs *tk, Tcl_Interp *interp, const char *name)
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tk_Window mainWindow = tk->tk_MainWindow(interp);
    Tcl_RestoreInterpState(interp, state);
    return mainWindow != nullptr ? tk->tk_FindPhoto(interp, name) : nullptr;
}

/* The photo now: by name when the bitmap follows one, else the handle. */
Tk_PhotoHandle currentPhoto(PhotoHolder *h)
{
    if (!h) {
        return nullptr;
    }
    if (h->interp) {
        h->photo = findPhoto(h->tk, h->interp, h->name.c_str());
    }
    return h->photo;
}

/* The geometry of the photo's current block; -1 for an unknown layout. */
int fillGeometry(PhotoHolder *h, ImvaraRendererGeometry *g)
{
    Tk_PhotoHandle p = currentPhoto(h);
    if (!p) {
        g->width = g->height = 0;
        g->pitch = 4;
        g->colormode = 1;
        g->buffer = gonePixel;
        return 0;
    }
    h->tk->tk_PhotoGetImage(p, &h->block);
    int mode = ImvaraTcl_photoColormode(&h->block);
    if (!mode) {
        return -1;
    }
    g->width = h->block.width;
    g->height = h->block.height;
    g->pitch = h->block.pitch;
    g->colormode = mode;
    g->buffer = h->block.pixelPtr ? (void *)h->block.pixelPtr : (void *)gonePixel;
    return 0;
}

int photoLock(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    PhotoHolder *h = holderOf(b);
    return h ? fillGeometry(h, g) : -1;
}

int photoUnlock(ImvaraBitmap *b)
{
    PhotoHolder *h = holderOf(b);
    Tk_PhotoHandle p = currentPhoto(h);
    if (!p) {
        return h && h->interp ? 0 : -1;
    }
    int w = 0, ht = 0;
    h->tk->tk_PhotoGetSize(p, &w, &ht);
    if (w >= 1 && ht >= 1) {
        /* Putting the photo's own block back makes Tk redisplay it. */
        h->tk->tk_PhotoGetImage(p, &h->block);
        h->tk->tk_PhotoPutBlock(nullptr, p, &h->block, 0, 0, w, ht, TK_PHOTO_COMPOSITE_SET);
    }
    return 0;
}

int photoResize(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    PhotoHolder *h = holderOf(b);
    if (!h) {
        return -1;
    }
    Tk_PhotoHandle p = currentPhoto(h);
    if (!p) {
        /* A photo that is gone stays 0 x 0. */
        bool none = g->width <= 0 && g->height <= 0;
        fillGeometry(h, g);
        return none ? 0 : -1;
    }
    int cw = 0, ch = 0;
    h->tk->tk_PhotoGetSize(p, &cw, &ch);
    int w = g->width, ht = g->height;
    bool same = (w <= 0 || w == cw) && (ht <= 0 || ht == ch);
    if (!same) {
        if (w <= 0) {
            w = cw;
        }
        if (ht <= 0) {
            ht = ch;
        }
        if (h->tk->tk_PhotoSetSize(nullptr, p, w, ht) != TCL_OK) {
            return -1;
        }
    }
    return fillGeometry(h, g);
}

int photoDestroy(ImvaraBitmap *b)
{
    delete holderOf(b);
    ImvaraBitmap_setRendererData(b, nullptr);
    return 0;
}

int photoSetup(ImvaraBitmap *b, ImvaraRendererOps *ops, ImvaraRendererGeometry *g)
{
    PhotoHolder *h = holderOf(b);
    if (!h) {
        return -1;
    }
    ImvaraRendererOps_setLock(ops, photoLock);
    ImvaraRendererOps_setUnlock(ops, photoUnlock);
    ImvaraRendererOps_setResize(ops, photoResize);
    ImvaraRendererOps_setDestroy(ops, photoDestroy);
    int w = 0, ht = 0;
    h->tk->tk_PhotoGetSize(h->photo, &w, &ht);
    g->width = w;
    g->height = ht;
    g->colormode = 1;
    return 0;
}

ImvaraBitmap *makeBitmap(PhotoHolder *h)
{
    int w = -1, ht = -1;
    h->tk->tk_PhotoGetSize(h->photo, &w, &ht);
    if (w < 0 || ht < 0) {
        delete h;
        return nullptr;
    }
    ImvaraBitmap *b = ImvaraBitmap_createRenderer(photoSetup, h);
    if (!b) {
        delete h;
    }
    return b;
}

} // namespace

extern "C" {

int ImvaraTcl_photoColormode(const Tk_PhotoImageBlock *b)
{
    if (!b) {
        return 0;
    }
    const int *o = b->offset;
    if (o[1] == o[0] + 1 && o[2] == o[0] + 2) {
        if (b->pixelSize == 4 && o[0] == 0) {
            return 1;
        }
        if (b->pixelSize == 3) {
            return 11;
        }
        return 0;
    }
    return (o[0] == o[1] && o[1] == o[2] && b->pixelSize == 1) ? 13 : 0;
}

ImvaraBitmap *ImvaraTcl_createPhotoHandleBitmap(Tk_PhotoHandle photo)
{
    const TkStubs *tk = ImvaraTcl_tkStubs(nullptr);
    if (!photo || !tk) {
        return nullptr;
    }
    auto *h = new (std::nothrow) PhotoHolder{tk, photo, nullptr, {}, {}};
    return h ? makeBitmap(h) : nullptr;
}

ImvaraBitmap *ImvaraTcl_createPhotoBitmap(Tcl_Interp *interp, const char *name)
{
    const TkStubs *tk = ImvaraTcl_tkStubs(interp);
    if (!interp || !name || !tk) {
        return nullptr;
    }
    Tk_PhotoHandle photo = findPhoto(tk, interp, name);
    if (!photo) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("photo \"%s\" doesn't exist", name));
        return nullptr;
    }
    auto *h = new (std::nothrow) PhotoHolder{tk, photo, interp, name, {}};
    return h ? makeBitmap(h) : nullptr;
}

} // extern "C"
