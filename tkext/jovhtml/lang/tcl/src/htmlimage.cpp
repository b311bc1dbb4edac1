/*
 * htmlimage.cpp -- the widget's image cache: images loaded through the
 * -imagecmd script by URL, scaled copies made on demand, optional pixmaps
 * and background tiles, reaction to changes of the script's Tk image, and
 * the _images and preload subcommands. Drawing the images is the drawing
 * layer's work.
 */
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "html.h"
#include "jovhtml_platform.h"

// Per-widget table of loaded images. An entry whose value is null marks a URL whose -imagecmd is
// still running, so code that walks the table has to expect null values.
struct HtmlImageCache {
    HtmlWidget *widget;
    Tcl_HashTable images; /* URL -> source HtmlImage */
    // While set, a source image whose count falls to zero stays in the table until
    // HtmlImageCache_purge. Scaled copies are not covered and go at once.
    bool keepUnused;
};

// Serves two kinds of image. A source image has a null source, sits in the hash table and heads a
// list of its scaled copies through next. A copy points back at its source, is found only through
// that list and holds one reference on the source, so a source outlives its copies.
struct HtmlImage {
    HtmlImageCache *cache;
    const char *url; /* the hash key of the source image */
    // For a copy, tells whether its photo holds the current scaled pixels. It starts false and
    // turns false again when the source changes; a source is valid from the moment it is loaded.
    bool valid;
    int width, height;
    Tk_Image tkImage;
    // Size of the enlarged tile, shared by the tile pixmap and the tile photo, since both use the
    // same factor from tileFactor.
    int tileWidth, tileHeight;
    Pixmap tilePixmap;
    // Name of the photo made for the tile; it belongs to this struct, and freeTile deletes it.
    Tcl_Obj *tileName;
    Tk_Image tileImage;
    Pixmap pixmap;
    Tcl_Obj *data; /* cached `NAME cget -data` */
    // Above zero while this code itself rewrites the photo, so that imageChanged does not take the
    // write for a change by the script and throw the caches away.
    int ignoreChanges;
    int alpha; /* 0 unknown, 1 transparent pixels, 2 opaque */
    // Users of the image; for a source, this includes one reference for each scaled copy.
    int refCount;
    // For a source, the name returned by the script; for a copy, the photo made by makeCopyPhoto,
    // null until then.
    Tcl_Obj *name;
    Tcl_Obj *deleteCmd;
    HtmlImage *source; /* for a scaled copy */
    HtmlImage *next;   /* next scaled copy */
    // True while makePixmapIdle is queued with this image as its argument; freeImage has to cancel
    // the call then.
    bool idlePending;
};

namespace {

/* A scaled copy is made whole (a photo, and a pixmap on request) only up to
 * this many pixels and this many a side; the document may ask for any size,
 * and a larger copy is drawn in pieces of at most HTML_IMAGE_PIECE pixels a
 * side, scaled from the source's pixels for the part being drawn. */
constexpr long long HTML_IMAGE_MAX_SCALED_PIXELS = 1024LL * 1024;
constexpr int HTML_IMAGE_MAX_SCALED_SIDE = 4096;
constexpr int HTML_IMAGE_PIECE = 512;
/* No pixmap is made larger than the X server takes (its sizes are 16-bit)
 * or than this many pixels. */
constexpr int HTML_PIXMAP_MAX_SIDE = 32767;
constexpr long long HTML_PIXMAP_MAX_PIXELS = 16LL * 1024 * 1024;

// Only copies are drawn in pieces; a source already exists whole as the script's image. A copy of
// 4096 by 256 is exactly 1048576 pixels and is still made whole, while 4096 by 257 is not. The
// product is taken in 64 bits, as the document chooses both sides.
bool drawnInPieces(const HtmlImage *image)
{
    return image->source != nullptr &&
           (image->width > HTML_IMAGE_MAX_SCALED_SIDE || image->height > HTML_IMAGE_MAX_SCALED_SIDE ||
            (long long)image->width * image->height > HTML_IMAGE_MAX_SCALED_PIXELS);
}

bool pixmapFits(const HtmlImage *image)
{
    return image->width <= HTML_PIXMAP_MAX_SIDE && image->height <= HTML_PIXMAP_MAX_SIDE &&
           (long long)image->width * image->height <= HTML_PIXMAP_MAX_PIXELS;
}

void imageChanged(ClientData clientData, int x, int y, int width, int height, int imageWidth, int imageHeight);

// Runs a command built from whole words at global level and discards its result and errors. New
// words from word() belong to the list and die with it; words the caller already holds a reference
// on survive.
void evalIgnoring(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    for (Tcl_Obj *word : words) {
        Tcl_ListObjAppendElement(nullptr, command, word);
    }
    // Callers may be in the middle of another command, so the interpreter's result and error state
    // are put back after the evaluation.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(command);
}

Tcl_Obj *word(const char *text)
{
    return Tcl_NewStringObj(text, -1);
}

// Drops both forms of the tile. The Tk image is released before its photo is deleted, so no
// instance is left on a deleted photo. The pointers are cleared, and the next request for a tile
// builds it again.
void freeTile(HtmlImage *image)
{
    HtmlWidget *w = image->cache->widget;
    if (image->tileImage != nullptr) {
        Tk_FreeImage(image->tileImage);
        image->tileImage = nullptr;
    }
    if (image->tileName != nullptr) {
        evalIgnoring(w->interp, {word("image"), word("delete"), image->tileName});
        Tcl_DecrRefCount(image->tileName);
        image->tileName = nullptr;
    }
    if (image->tilePixmap != 0) {
        Tk_FreePixmap(Tk_Display(w->tkwin), image->tilePixmap);
        image->tilePixmap = 0;
    }
}

void freePixmap(HtmlImage *image)
{
    if (image->pixmap != 0) {
        Tk_FreePixmap(Tk_Display(image->cache->widget->tkwin), image->pixmap);
        image->pixmap = 0;
    }
}

void dropData(HtmlImage *image)
{
    if (image->data != nullptr) {
        Tcl_DecrRefCount(image->data);
        image->data = nullptr;
    }
}

// Idle callback queued by imageChanged. The flag is cleared first so that a later change can queue
// another call, and the trap stays in place until the pixmap work has returned.
void makePixmapIdle(ClientData clientData)
{
    HtmlImage *image = static_cast<HtmlImage *>(clientData);
    image->idlePending = false;
    Tk_Window tkwin = image->cache->widget->tkwin;
    HtmlXErrorTrap trap(tkwin != nullptr ? Tk_Display(tkwin) : nullptr);
    HtmlImage_pixmap(image);
}

// Frees an image whatever its count says; callers other than HtmlImage_release must know that
// nobody uses it any more. Freeing a copy also gives back its reference on the source, which may
// free the source in turn.
void freeImage(HtmlImage *image)
{
    HtmlImageCache *cache = image->cache;
    HtmlWidget *w = cache->widget;
    // A call left in the queue would run with a pointer to freed memory.
    if (image->idlePending) {
        Tcl_CancelIdleCall(makePixmapIdle, image);
    }
    dropData(image);
    freeTile(image);
    freePixmap(image);
    // Once the instance is released Tk no longer calls imageChanged for it, so deleting the photo
    // below cannot call back into this half-freed image.
    if (image->tkImage != nullptr) {
        Tk_FreeImage(image->tkImage);
        image->tkImage = nullptr;
    }
    /* The script's delete command runs once the widget is no longer held:
     * it may destroy or reset the widget, and with it this cache. */
    Tcl_Obj *deleteScript = nullptr;
    if (image->name != nullptr) {
        if (image->deleteCmd != nullptr) {
            // The append needs an unshared list, hence the duplicate. With a delete command of
            // "cleanup now" and an image named image3, the script becomes "cleanup now image3". If
            // the command is not a valid list, the append fails and no script is run.
            deleteScript = Tcl_DuplicateObj(image->deleteCmd);
            Tcl_IncrRefCount(deleteScript);
            if (Tcl_ListObjAppendElement(nullptr, deleteScript, image->name) != TCL_OK) {
                Tcl_DecrRefCount(deleteScript);
                deleteScript = nullptr;
            }
        } else {
            evalIgnoring(w->interp, {word("image"), word("delete"), image->name});
        }
        Tcl_DecrRefCount(image->name);
    }
    if (image->deleteCmd != nullptr) {
        Tcl_DecrRefCount(image->deleteCmd);
    }
    if (image->source != nullptr) {
        HtmlImage *source = image->source;
        // The copy is unlinked while its source surely still exists. The source is released last,
        // because that release may free it together with the head of this list.
        for (HtmlImage **p = &source->next; *p != nullptr; p = &(*p)->next) {
            if (*p == image) {
                *p = image->next;
                break;
            }
        }
        delete image;
        HtmlImage_release(source);
    } else {
        // The url points into the key of this very entry, so the lookup comes before the deletion.
        // The entry is removed only when it still holds this image.
        Tcl_HashEntry *entry = Tcl_FindHashEntry(&cache->images, image->url);
        if (entry != nullptr && Tcl_GetHashValue(entry) == image) {
            Tcl_DeleteHashEntry(entry);
        }
        delete image;
    }
    if (deleteScript != nullptr) {
        HtmlWidget_runWhenFree(w, deleteScript);
    }
}

/* The photo's pixel block; false when it has none. */
bool photoBlock(HtmlImage *image, Tk_PhotoImageBlock *block)
{
    if (image->name == nullptr) {
        return false;
    }
    // The photo is looked up by name each time, since the script can delete it or replace it with
    // another type of image; the lookup then gives null.
    Tk_PhotoHandle photo = Tk_FindPhoto(image->cache->widget->interp, Tcl_GetString(image->name));
    if (photo == nullptr) {
        return false;
    }
    // The block points into the photo's own storage and is not a copy, so it must be used before
    // the photo is changed or emptied.
    Tk_PhotoGetImage(photo, block);
    return block->pixelPtr != nullptr && block->width > 0 && block->height > 0;
}

/* Restores the pixels of a source whose photo was emptied for a pixmap. */
void restorePixels(HtmlImage *source)
{
    // Without a pixmap the photo was never emptied, and without the saved data there is nothing to
    // restore from. Code that reads a source's pixels calls this first and emptyPhoto afterwards.
    if (source->pixmap == 0 || source->data == nullptr) {
        return;
    }
    // Were the change not ignored, imageChanged would free the pixmap and drop the data that is
    // being restored.
    source->ignoreChanges++;
    evalIgnoring(source->cache->widget->interp,
                 {source->name, word("configure"), word("-data"), source->data});
    source->ignoreChanges--;
}

// Creating a photo under an existing name replaces it with an empty one, and Tk keeps existing
// instances attached, so tkImage remains usable. Call it only once the pixmap and the data are
// held, because restorePixels needs both.
void emptyPhoto(HtmlImage *source)
{
    source->ignoreChanges++;
    evalIgnoring(source->cache->widget->interp, {word("image"), word("create"), word("photo"), source->name});
    source->ignoreChanges--;
}

// Fetches the photo's -data value, by which an emptied photo can be filled again. A photo loaded
// with -file, for example, reports an empty value; the result is then false and the image gets no
// pixmap.
bool readData(HtmlImage *image)
{
    if (image->data != nullptr) {
        return true;
    }
    Tcl_Interp *interp = image->cache->widget->interp;
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(nullptr, command, image->name);
    Tcl_ListObjAppendElement(nullptr, command, word("cget"));
    Tcl_ListObjAppendElement(nullptr, command, word("-data"));
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    if (Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL) == TCL_OK) {
        image->data = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(image->data);
    }
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(command);
    int length = 0;
    if (image->data != nullptr) {
        Tcl_GetStringFromObj(image->data, &length);
    }
    // An empty value is not cached, so a later call asks the photo again.
    if (length == 0) {
        dropData(image);
        return false;
    }
    return true;
}

/* Transparency test, cached in the alpha state. */
bool hasTransparency(HtmlImage *image)
{
    if (image->alpha == 0) {
        // The image counts as opaque until a pixel proves otherwise; it also stays so when no
        // pixel block can be read.
        image->alpha = 2;
        bool jfif = false;
        if (image->data != nullptr) {
            int length = 0;
            unsigned char *bytes = Tcl_GetByteArrayFromObj(image->data, &length);
            // JPEG has no alpha channel, so finding this marker saves the pixel scan. In a usual
            // JFIF file it stands at offset 6, within the 16 offsets tried. Data in another form,
            // such as base64 text, falls through to the scan.
            for (int i = 0; i < 16 && i + 4 <= length; i++) {
                if (memcmp(bytes + i, "JFIF", 4) == 0) {
                    jfif = true;
                    break;
                }
            }
        }
        Tk_PhotoImageBlock block;
        // When the alpha offset equals the red offset, the block has no alpha channel of its own
        // and there is nothing to scan.
        if (!jfif && photoBlock(image, &block) && block.offset[3] != block.offset[0]) {
            for (int y = 0; y < block.height && image->alpha == 2; y++) {
                unsigned char *row = block.pixelPtr + y * block.pitch;
                for (int x = 0; x < block.width; x++) {
                    // Partly transparent pixels count too: any alpha below 255 settles the answer,
                    // and the outer loop stops through its test of the state.
                    if (row[x * block.pixelSize + block.offset[3]] != 255) {
                        image->alpha = 1;
                        break;
                    }
                }
            }
        }
    }
    return image->alpha == 1;
}

struct DocWalkData {
    HtmlImage *image;
};

// Called by Tk when an image changes or is redrawn by its owner. For a source it discards
// everything derived from the old pixels, asks for a new layout only if the size differs, and
// repaints in either case.
void imageChanged(ClientData clientData, int, int, int, int, int imageWidth, int imageHeight)
{
    HtmlImage *image = static_cast<HtmlImage *>(clientData);
    // A copy's photo is written by this code alone, and a change of its source already reaches it
    // through the valid flag.
    if (image == nullptr || image->source != nullptr || image->ignoreChanges > 0) {
        return;
    }
    HtmlWidget *w = image->cache->widget;
    if (w->deleted) {
        return;
    }
    // The copies keep their photos and sizes; HtmlImage_tkImage samples the new pixels when a copy
    // is next used.
    for (HtmlImage *copy = image->next; copy != nullptr; copy = copy->next) {
        copy->valid = false;
    }
    freeTile(image);
    freePixmap(image);
    dropData(image);
    image->alpha = 0;
    if (imageWidth != image->width || imageHeight != image->height) {
        image->width = imageWidth;
        image->height = imageHeight;
        HtmlWidget_requestLayout(w, w->root);
    }
    // The new pixmap waits until Tcl is idle. The flag allows one queued call at a time, so a run
    // of changes by a script costs one rebuild.
    if (w->options.imagepixmapify && !image->idlePending) {
        image->idlePending = true;
        Tcl_DoWhenIdle(makePixmapIdle, image);
    }
    // X window sizes are 16-bit, so this rectangle reaches past the edges of any window and
    // repaints all of it.
    HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
}

} // namespace

// If memory runs out the widget's cache pointer is left untouched; the entry points that take a
// widget or a cache test it for null.
void HtmlImageCache_create(HtmlWidget *w)
{
    HtmlImageCache *cache = new (std::nothrow) HtmlImageCache;
    if (cache == nullptr) {
        return;
    }
    cache->widget = w;
    cache->keepUnused = false;
    Tcl_InitHashTable(&cache->images, TCL_STRING_KEYS);
    w->imageCache = cache;
}

void HtmlImageCache_destroy(HtmlWidget *w)
{
    HtmlImageCache *cache = w->imageCache;
    if (cache == nullptr) {
        return;
    }
    /* Images still referenced (by nothing that survives the widget) go too. */
    std::vector<HtmlImage *> all;
    // The images are gathered before any is freed, because freeing a source deletes its hash entry
    // and would upset a running search.
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&cache->images, &search); e != nullptr; e = Tcl_NextHashEntry(&search)) {
        /* An entry whose -imagecmd is still running has no image yet. */
        if (Tcl_GetHashValue(e) != nullptr) all.push_back(static_cast<HtmlImage *>(Tcl_GetHashValue(e)));
    }
    for (HtmlImage *image : all) {
        // Copies go first, whatever their counts, as each still refers to its source.
        while (image->next != nullptr) {
            HtmlImage *copy = image->next;
            // Suppose one copy holds the source's only reference: the count goes from 1 to 2 here
            // and back to 1 when the copy is freed. Without this step it would reach zero and the
            // source would be freed inside the loop.
            image->refCount++; /* freeing the copy releases its source */
            freeImage(copy);
        }
        freeImage(image);
    }
    Tcl_DeleteHashTable(&cache->images);
    delete cache;
    // HtmlImage_get compares this pointer after its script returns, and so notices that the cache
    // it started with is gone.
    w->imageCache = nullptr;
}

// From this call until HtmlImageCache_purge, an image that loses its last user can be taken up
// again by URL without running -imagecmd a second time.
void HtmlImageCache_keepUnused(HtmlWidget *w)
{
    if (w->imageCache != nullptr) {
        w->imageCache->keepUnused = true;
    }
}

// Ends the period begun by HtmlImageCache_keepUnused and frees the sources nobody took up again;
// without that earlier call it does nothing. A source with living copies has a count above zero
// and is passed over.
void HtmlImageCache_purge(HtmlWidget *w)
{
    HtmlImageCache *cache = w->imageCache;
    if (cache == nullptr || !cache->keepUnused) {
        return;
    }
    cache->keepUnused = false;
    for (;;) {
        // Images are collected first and freed after the search, since freeing deletes entries. A
        // full batch means there may be more, so the search starts over: 70 unused images take
        // passes of 32, 32 and 6, and the short pass ends the loop.
        HtmlImage *batch[32];
        int n = 0;
        Tcl_HashSearch search;
        for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&cache->images, &search); e != nullptr && n < 32;
             e = Tcl_NextHashEntry(&search)) {
            HtmlImage *image = static_cast<HtmlImage *>(Tcl_GetHashValue(e));
            if (image != nullptr && image->refCount == 0) {
                batch[n++] = image;
            }
        }
        for (int i = 0; i < n; i++) {
            freeImage(batch[i]);
        }
        if (n < 32) {
            break;
        }
    }
}

// Returns the source image for a URL with one reference for the caller, running -imagecmd only
// when the URL is not in the table. Null means there is no image; script errors are reported in
// the background and not to the caller.
HtmlImage *HtmlImage_get(HtmlImageCache *cache, const char *urlArg)
{
    if (cache == nullptr) {
        return nullptr;
    }
    HtmlWidget *w = cache->widget;
    if (w->options.imagecmd == nullptr || w->deleted) {
        return nullptr;
    }
    /* The caller's string may belong to a node the script edits. */
    const std::string urlCopy(urlArg);
    const char *url = urlCopy.c_str();
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&cache->images, url, &isNew);
    if (!isNew) {
        HtmlImage *image = static_cast<HtmlImage *>(Tcl_GetHashValue(entry));
        // If -imagecmd asks for the same URL while it is being loaded, the value is still null,
        // and the inner request gets null instead of running the script again.
        HtmlImage_retain(image);
        return image;
    }
    // Marks the URL as being loaded. Every path below either replaces this null with an image or
    // removes the entry, unless the cache itself has gone.
    Tcl_SetHashValue(entry, nullptr);
    Tcl_Interp *interp = w->interp;
    /* The URL is one more word of the script: document text never becomes
     * script text. */
    HtmlBusy hold(w);
    Tcl_Obj *imagecmd = w->options.imagecmd;
    // The script may set -imagecmd to something else while it runs, so the command is held for the
    // length of the call.
    Tcl_IncrRefCount(imagecmd);
    int status = HtmlEvalWords(interp, imagecmd, {Tcl_NewStringObj(url, -1)}, false);
    Tcl_DecrRefCount(imagecmd);
    HtmlImage *image = nullptr;
    // Removes the placeholder so that a later request tries again. The entry is looked up anew,
    // because the script may have altered the table since it was made, and an entry that already
    // has an image is left alone.
    auto forget = [&]() {
        Tcl_HashEntry *again = Tcl_FindHashEntry(&cache->images, url);
        if (again != nullptr && Tcl_GetHashValue(again) == nullptr) {
            Tcl_DeleteHashEntry(again);
        }
    };
    // The script may have destroyed the widget or its cache. The table is touched only if it is
    // still the widget's own.
    if (w->deleted || w->imageCache != cache) {
        if (w->imageCache == cache) forget();
        Tcl_ResetResult(interp);
        return nullptr;
    }
    if (status != TCL_OK) {
        Tcl_BackgroundException(interp, status);
        forget();
        return nullptr;
    }
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    // The list elements belong to this object, and later calls replace the interpreter's result,
    // so it is held until the image has taken its own references.
    Tcl_IncrRefCount(result);
    int n = 0;
    Tcl_Obj **elems = nullptr;
    bool listOk = Tcl_ListObjGetElements(nullptr, result, &n, &elems) == TCL_OK;
    // An empty result is the script's way to say there is no image, and it is not reported as an
    // error.
    if (listOk && n == 0) {
        forget();
    } else {
        Tk_Image tkImage = nullptr;
        // The struct has to exist before Tk_GetImage, which records it as the argument for
        // imageChanged. All fields start at zero.
        image = new (std::nothrow) HtmlImage{};
        if (listOk && (n == 1 || n == 2) && image != nullptr) {
            tkImage = Tk_GetImage(interp, w->tkwin, Tcl_GetString(elems[0]), imageChanged, image);
        }
        // A malformed list, a wrong number of elements, an unknown image name and a failed
        // allocation all end here with the same message.
        if (tkImage == nullptr) {
            delete image;
            image = nullptr;
            Tcl_SetObjResult(interp, Tcl_NewStringObj("-imagecmd returned bad value", -1));
            Tcl_BackgroundException(interp, TCL_ERROR);
            forget();
        } else {
            entry = Tcl_FindHashEntry(&cache->images, url);
            if (entry == nullptr) {
                entry = Tcl_CreateHashEntry(&cache->images, url, &isNew);
            }
            image->cache = cache;
            // The table's own copy of the key is used, which lives as long as the entry; the local
            // string ends with this function.
            image->url = (const char *)Tcl_GetHashKey(&cache->images, entry);
            image->valid = true;
            image->tkImage = tkImage;
            Tk_SizeOfImage(tkImage, &image->width, &image->height);
            image->name = elems[0];
            Tcl_IncrRefCount(image->name);
            if (n == 2) {
                image->deleteCmd = elems[1];
                Tcl_IncrRefCount(image->deleteCmd);
            }
            image->refCount = 1;
            Tcl_SetHashValue(entry, image);
            // Makes the pixmap early when -imagepixmapify is on, and with it empties the photo.
            // The result is ignored, since an image without a pixmap is still usable.
            HtmlImage_pixmap(image);
        }
    }
    Tcl_DecrRefCount(result);
    Tcl_ResetResult(interp);
    return image;
}

/* The photo that holds a scaled copy's pixels (or the piece being drawn),
 * made on first use; it stays empty when Tk cannot make it. */
static void makeCopyPhoto(HtmlImage *image)
{
    // Without a name a failed attempt is simply repeated at the next use.
    if (image->name != nullptr) return;
    HtmlWidget *w = image->cache->widget;
    Tcl_Interp *interp = w->interp;
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    if (Tcl_EvalEx(interp, "image create photo", -1, TCL_EVAL_GLOBAL) == TCL_OK) {
        image->name = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(image->name);
        image->tkImage = Tk_GetImage(interp, w->tkwin, Tcl_GetString(image->name), imageChanged, image);
    }
    Tcl_RestoreInterpState(interp, state);
}

// Resolves a requested size and finds or makes the image for it; the result carries a reference
// for the caller. With create false only the size is worked out. For a 200 by 100 source, an
// automatic width at height 50 gives 100, and both automatic at zoom 1.5 give 300 by 150; zoom
// applies only in that last case.
HtmlImage *HtmlImage_scale(HtmlImage *image, int *width, int *height, bool create)
{
    if (image == nullptr) {
        return nullptr;
    }
    // A copy is never scaled from another copy: sizes and pixels come from the source, so rounding
    // does not build up.
    HtmlImage *source = image->source != nullptr ? image->source : image;
    double zoom = source->cache->widget->options.zoom;
    int w = *width;
    int h = *height;
    if (w == HTML_AUTO && h == HTML_AUTO) {
        w = (int)(source->width * zoom);
        h = (int)(source->height * zoom);
    } else if (w == HTML_AUTO) {
        // Returning here avoids a division by zero and leaves the caller's sizes as they were.
        if (source->height == 0) return nullptr;
        w = (int)((long long)h * source->width / source->height);
    } else if (h == HTML_AUTO) {
        if (source->width == 0) return nullptr;
        h = (int)((long long)w * source->height / source->width);
    }
    *width = w;
    *height = h;
    if (w <= 0 || h <= 0 || !create) {
        return nullptr;
    }
    // The search starts at the source, so a request for its natural size shares it and makes no
    // copy.
    for (HtmlImage *p = source; p != nullptr; p = p->next) {
        if ((p->width == w || p->width == 0) && p->height == h) {
            HtmlImage_retain(p);
            return p;
        }
    }
    // The new copy has no photo and is not valid yet; its pixels are made when it is first drawn.
    HtmlImage *copy = new (std::nothrow) HtmlImage{};
    if (copy == nullptr) {
        return nullptr;
    }
    copy->cache = source->cache;
    copy->url = source->url;
    copy->width = w;
    copy->height = h;
    copy->source = source;
    copy->refCount = 1;
    // The copy's reference on its source, given back when freeImage frees the copy.
    source->refCount++;
    copy->next = source->next;
    source->next = copy;
    return copy;
}

// Gives the Tk image to draw, filling a copy's photo first if it is out of date. When that cannot
// be done the source's unscaled image is returned, while width and height still report the copy's
// size. The result stays owned by the image.
Tk_Image HtmlImage_tkImage(HtmlImage *image, int *width, int *height)
{
    if (image == nullptr) {
        return nullptr;
    }
    if (width != nullptr) *width = image->width;
    if (height != nullptr) *height = image->height;
    if (image->valid) {
        return image->tkImage;
    }
    // Only copies get this far, as a source is always valid, so the pointer is not null.
    HtmlImage *source = image->source;
    if (drawnInPieces(image)) {
        /* Never made whole: HtmlImage_drawPart draws it. */
        return source->tkImage;
    }
    HtmlWidget *w = image->cache->widget;
    Tcl_Interp *interp = w->interp;
    // The source's photo may have been emptied for its pixmap, and it must hold pixels before
    // photoBlock reads it.
    restorePixels(source);
    makeCopyPhoto(image);
    Tk_PhotoImageBlock block;
    if (image->name == nullptr || !photoBlock(source, &block)) {
        return source->tkImage;
    }
    Tk_PhotoHandle target = Tk_FindPhoto(interp, Tcl_GetString(image->name));
    if (target == nullptr) {
        return source->tkImage;
    }
    std::vector<unsigned char> pixels((size_t)image->width * image->height * 4);
    for (int y = 0; y < image->height; y++) {
        // Nearest-pixel sampling, rounded down. Scaling 100 rows to 200 maps row 199 to 99, so the
        // index stays inside the block without a clamp.
        int sy = (int)((long long)y * block.height / image->height);
        for (int x = 0; x < image->width; x++) {
            int sx = (int)((long long)x * block.width / image->width);
            const unsigned char *s = block.pixelPtr + sy * block.pitch + sx * block.pixelSize;
            unsigned char *d = &pixels[((size_t)y * image->width + x) * 4];
            for (int c = 0; c < 4; c++) {
                d[c] = s[block.offset[c]];
            }
        }
    }
    Tk_PhotoImageBlock out;
    out.pixelPtr = pixels.data();
    out.width = image->width;
    out.height = image->height;
    out.pitch = image->width * 4;
    out.pixelSize = 4;
    out.offset[0] = 0;
    out.offset[1] = 1;
    out.offset[2] = 2;
    out.offset[3] = 3;
    image->ignoreChanges++;
    // The set rule overwrites old pixels, transparent ones included; blending would let the
    // previous content of a reused photo show through.
    Tk_PhotoPutBlock(interp, target, &out, 0, 0, image->width, image->height, TK_PHOTO_COMPOSITE_SET);
    image->ignoreChanges--;
    image->valid = true;
    // Undoes restorePixels, now that the copy has pixels of its own.
    if (source->pixmap != 0) {
        emptyPhoto(source);
    }
    return image->tkImage;
}

// Returns the image's pixmap, made on first use, or 0 when it must be drawn through Tk: the option
// is off, the size is unsuitable, the photo has no -data or some pixel is transparent, which a
// pixmap cannot express. The image owns the pixmap, so callers must not free it.
Pixmap HtmlImage_pixmap(HtmlImage *image)
{
    if (image == nullptr) {
        return 0;
    }
    HtmlWidget *w = image->cache->widget;
    if (!w->options.imagepixmapify || image->name == nullptr || image->width <= 0 || image->height <= 0 ||
        drawnInPieces(image) || !pixmapFits(image)) {
        return 0;
    }
    if (image->pixmap != 0) {
        return image->pixmap;
    }
    HtmlImage_tkImage(image, nullptr, nullptr);
    // The data is read first: the transparency test looks into it, and a source cannot be restored
    // without it once emptied.
    if (!readData(image) || hasTransparency(image)) {
        return 0;
    }
    // The pixmap is created from the window's id, which Tk assigns only when the window really
    // exists.
    Tk_MakeWindowExist(w->tkwin);
    Pixmap pixmap = Tk_GetPixmap(Tk_Display(w->tkwin), Tk_WindowId(w->tkwin), image->width, image->height,
                                 Tk_Depth(w->tkwin));
    Tk_RedrawImage(image->tkImage, 0, 0, image->width, image->height, pixmap, 0, 0);
    // Recorded before the photo is emptied, because a set pixmap is what tells restorePixels that
    // there is something to restore.
    image->pixmap = pixmap;
    if (image->source == nullptr) {
        emptyPhoto(image);
    }
    return pixmap;
}

/* The enlargement of a small image into a tile: 1 at 4000 pixels and more,
 * else the smallest power of two >= 2 that makes w*h*g*g reach 3999. A
 * zero-size image has no tile. */
static int tileFactor(int width, int height)
{
    long long pixels = (long long)width * height;
    if (pixels >= 4000) {
        return 1;
    }
    // A 10 by 10 image has 100 pixels: factors 2 and 4 give 400 and 1600, and 8 gives 6400, so the
    // result is 8. The loop would not end for zero pixels; both callers return before this for an
    // empty image.
    int g = 2;
    while (pixels * g * g < 3999) {
        g *= 2;
    }
    return g;
}

bool HtmlImage_inPieces(const HtmlImage *image)
{
    return image != nullptr && drawnInPieces(image);
}

// Draws the part at sx, sy of size sw by sh, measured in the scaled copy, to dx, dy in the
// drawable. False means the image is not one drawn in pieces and the caller has to draw it whole.
// True means it was handled here, even if no photo could be had and nothing was painted.
bool HtmlImage_drawPart(HtmlImage *image, int sx, int sy, int sw, int sh, Drawable drawable, int dx, int dy)
{
    if (image == nullptr || !drawnInPieces(image)) {
        return false;
    }
    if (sw <= 0 || sh <= 0) {
        return true;
    }
    HtmlImage *source = image->source;
    Tcl_Interp *interp = image->cache->widget->interp;
    restorePixels(source);
    makeCopyPhoto(image);
    Tk_PhotoImageBlock block;
    Tk_PhotoHandle target = image->name != nullptr ? Tk_FindPhoto(interp, Tcl_GetString(image->name)) : nullptr;
    if (target != nullptr && image->tkImage != nullptr && photoBlock(source, &block)) {
        std::vector<unsigned char> pixels;
        // The copy's one photo is refilled for each piece, so memory stays bounded however large
        // the copy is. A part 1200 pixels wide is drawn in widths of 512, 512 and 176.
        for (int py = 0; py < sh; py += HTML_IMAGE_PIECE) {
            for (int px = 0; px < sw; px += HTML_IMAGE_PIECE) {
                const int pw = std::min(HTML_IMAGE_PIECE, sw - px);
                const int ph = std::min(HTML_IMAGE_PIECE, sh - py);
                pixels.resize((size_t)pw * ph * 4);
                for (int y = 0; y < ph; y++) {
                    // Maps a row of the whole copy back to the source: with 100 rows scaled to
                    // 10000, row 5050 reads source row 50. Taking the offset from the copy's
                    // origin, not the piece's, makes neighbouring pieces join. Only the upper end
                    // is clamped, so sx and sy are expected to be zero or more.
                    const int srcY = (int)((long long)(sy + py + y) * block.height / image->height);
                    const unsigned char *row = block.pixelPtr + (size_t)std::min(srcY, block.height - 1) * block.pitch;
                    unsigned char *d = &pixels[(size_t)y * pw * 4];
                    for (int x = 0; x < pw; x++, d += 4) {
                        const int srcX = (int)((long long)(sx + px + x) * block.width / image->width);
                        const unsigned char *s = row + (size_t)std::min(srcX, block.width - 1) * block.pixelSize;
                        for (int c = 0; c < 4; c++) d[c] = s[block.offset[c]];
                    }
                }
                Tk_PhotoImageBlock out{pixels.data(), pw, ph, pw * 4, 4, {0, 1, 2, 3}};
                image->ignoreChanges++;
                Tk_PhotoPutBlock(interp, target, &out, 0, 0, pw, ph, TK_PHOTO_COMPOSITE_SET);
                image->ignoreChanges--;
                // Each piece is painted at once, before the next overwrites the photo. Just pw by
                // ph is drawn, since the photo may still hold a larger earlier piece beyond that.
                Tk_RedrawImage(image->tkImage, 0, 0, pw, ph, drawable, dx + px, dy + py);
            }
        }
    }
    if (source->pixmap != 0) {
        emptyPhoto(source);
    }
    return true;
}

// Gives a pixmap for filling a background, enlarged when the image is small so that fewer copies
// cover the area. On 0 the outputs are not set; the image has no pixmap then, and
// HtmlImage_tileImage is the photo-based counterpart.
Pixmap HtmlImage_tilePixmap(HtmlImage *image, int *width, int *height)
{
    if (image == nullptr || image->width <= 0 || image->height <= 0) {
        return 0;
    }
    Pixmap pixmap = HtmlImage_pixmap(image);
    if (pixmap == 0) {
        return 0;
    }
    int g = tileFactor(image->width, image->height);
    if ((long long)image->width * image->height > 4000 || g == 1) {
        *width = image->width;
        *height = image->height;
        return pixmap;
    }
    HtmlWidget *w = image->cache->widget;
    if (image->tilePixmap == 0) {
        /* Copies of the image's pixmap: its photo may have been emptied
         * once the pixmap was made. */
        const HtmlXlib *X = JovhtmlP_xlib();
        if (X == nullptr) {
            *width = image->width;
            *height = image->height;
            return pixmap;
        }
        // The tile is a whole multiple of the image, so its edges meet without a seam: 10 by 10
        // with factor 8 becomes 80 by 80, filled by 64 copies.
        int tw = image->width * g;
        int th = image->height * g;
        Display *display = Tk_Display(w->tkwin);
        Pixmap tile = Tk_GetPixmap(display, Tk_WindowId(w->tkwin), tw, th, Tk_Depth(w->tkwin));
        GC gc = X->createGC(display, tile, 0, nullptr);
        for (int y = 0; y < th; y += image->height) {
            for (int x = 0; x < tw; x += image->width) {
                X->copyArea(display, pixmap, tile, gc, 0, 0, (unsigned)image->width, (unsigned)image->height, x, y);
            }
        }
        X->freeGC(display, gc);
        image->tilePixmap = tile;
        image->tileWidth = tw;
        image->tileHeight = th;
    }
    *width = image->tileWidth;
    *height = image->tileHeight;
    return image->tilePixmap;
}

// Photo-based form of the tile, which keeps transparency because it copies all four channels. The
// tile is built once and kept until freeTile.
Tk_Image HtmlImage_tileImage(HtmlImage *image, int *width, int *height)
{
    if (image == nullptr || image->width <= 0 || image->height <= 0) {
        return nullptr;
    }
    Tk_Image tkImage = HtmlImage_tkImage(image, nullptr, nullptr);
    if ((long long)image->width * image->height > 4000) {
        *width = image->width;
        *height = image->height;
        return tkImage;
    }
    int g = tileFactor(image->width, image->height);
    HtmlWidget *w = image->cache->widget;
    Tcl_Interp *interp = w->interp;
    if (image->tileImage == nullptr) {
        Tk_PhotoImageBlock block;
        HtmlImage *pixelsOf = image->source != nullptr ? image : image;
        if (!photoBlock(pixelsOf, &block)) {
            *width = image->width;
            *height = image->height;
            return tkImage;
        }
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        if (Tcl_EvalEx(interp, "image create photo", -1, TCL_EVAL_GLOBAL) == TCL_OK) {
            image->tileName = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(image->tileName);
        }
        Tcl_RestoreInterpState(interp, state);
        if (image->tileName == nullptr) {
            return tkImage;
        }
        int tw = image->width * g;
        int th = image->height * g;
        std::vector<unsigned char> pixels((size_t)tw * th * 4);
        for (int y = 0; y < th; y++) {
            for (int x = 0; x < tw; x++) {
                // The remainders wrap around the photo's real size, repeating it across and down
                // the tile.
                const unsigned char *s =
                    block.pixelPtr + (y % block.height) * block.pitch + (x % block.width) * block.pixelSize;
                unsigned char *d = &pixels[((size_t)y * tw + x) * 4];
                for (int c = 0; c < 4; c++) {
                    d[c] = s[block.offset[c]];
                }
            }
        }
        Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(image->tileName));
        Tk_PhotoImageBlock out{pixels.data(), tw, th, tw * 4, 4, {0, 1, 2, 3}};
        Tk_PhotoPutBlock(interp, photo, &out, 0, 0, tw, th, TK_PHOTO_COMPOSITE_SET);
        image->tileImage = Tk_GetImage(interp, w->tkwin, Tcl_GetString(image->tileName), nullptr, nullptr);
        image->tileWidth = tw;
        image->tileHeight = th;
    }
    *width = image->tileWidth;
    *height = image->tileHeight;
    return image->tileImage;
}

// Null is accepted, so the result of a failed lookup can be passed on without a test.
void HtmlImage_retain(HtmlImage *image)
{
    if (image != nullptr) {
        image->refCount++;
    }
}

// Gives back one reference; the pointer must not be used afterwards. At zero a copy is freed at
// once, while a source is spared as long as the cache keeps unused images.
void HtmlImage_release(HtmlImage *image)
{
    if (image == nullptr) {
        return;
    }
    image->refCount--;
    if (image->refCount <= 0 && (image->source != nullptr || !image->cache->keepUnused)) {
        freeImage(image);
    }
}

void HtmlImage_size(HtmlImage *image, int *width, int *height)
{
    *width = image != nullptr ? image->width : 0;
    *height = image != nullptr ? image->height : 0;
}

// A copy answers with its source's URL. The string is the hash key and lives no longer than the
// image.
const char *HtmlImage_url(HtmlImage *image)
{
    return image != nullptr ? image->url : nullptr;
}

// For a copy this is the name the script gave its source, not that of the internal photo. No
// reference is added for the caller.
Tcl_Obj *HtmlImage_name(HtmlImage *image)
{
    if (image == nullptr) {
        return nullptr;
    }
    return image->source != nullptr ? image->source->name : image->name;
}

// Lists a row for each source followed by its scaled copies, which show an empty URL. URLs still
// being loaded have a null value and yield no row.
int HtmlWidget_cmdImages(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(w->interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    HtmlImageCache *cache = w->imageCache;
    if (cache != nullptr) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&cache->images, &search); e != nullptr;
             e = Tcl_NextHashEntry(&search)) {
            for (HtmlImage *image = static_cast<HtmlImage *>(Tcl_GetHashValue(e)); image != nullptr;
                 image = image->next) {
                // Indexed by the alpha state: "true" means that transparent pixels were found,
                // "unknown" that nobody has asked yet.
                static const char *const alphaNames[] = {"unknown", "true", "false"};
                Tcl_Obj *row[7] = {
                    Tcl_NewStringObj(image->source == nullptr ? image->url : "", -1),
                    image->name != nullptr ? image->name : Tcl_NewObj(),
                    Tcl_NewStringObj(image->pixmap != 0 ? "PIX" : "", -1),
                    Tcl_NewIntObj(image->width),
                    Tcl_NewIntObj(image->height),
                    Tcl_NewStringObj(image->alpha >= 0 && image->alpha <= 2 ? alphaNames[image->alpha]
                                                                              : "internal error!",
                                     -1),
                    Tcl_NewIntObj(image->refCount),
                };
                Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(7, row));
            }
        }
    }
    Tcl_SetObjResult(w->interp, result);
    return TCL_OK;
}

// Loads an image and gives the reference straight back. It stays cached only if the cache is
// keeping unused images or someone else holds it; otherwise the release frees it. Load failures go
// to the background handler, so the command itself succeeds with an empty result.
int HtmlWidget_cmdPreload(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "URI");
        return TCL_ERROR;
    }
    HtmlImage *image = HtmlImage_get(w->imageCache, Tcl_GetString(objv[2]));
    HtmlImage_release(image);
    Tcl_ResetResult(w->interp);
    return TCL_OK;
}
