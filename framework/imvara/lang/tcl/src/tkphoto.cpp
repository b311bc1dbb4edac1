/*
 * tkphoto.cpp -- the routines Tk photo formats and photo-backed images share
 * with the format registry: the bitmap over a photo block, bitmap-to-photo
 * copies, the format named by a -format option, and decoding photo input.
 * The format records and the Tk image type that use them live elsewhere.
 */
#include "imvaratk.h"
#include <vornpkg/tclcompat.h>

#include <string.h>

#include <imvara/guard.hpp>

/* jovtcl's channel stream (linked with the engine's shell). */
extern "C" Jstream *Jovtcl_createChannelStream(Tcl_Channel channel, int writable);

namespace {

constexpr size_t kScratchBytes = 262144;

/* Decodes the whole stream; the decode's status. */
int decodeStream(ImvaraBitmap *b, ImvaraFormatOptions *o, Jstream *s)
{
    return s ? Imvara_decode(b, s, o) : -1;
}

} // namespace

extern "C" {

const TkStubs *ImvaraTcl_tkStubs(Tcl_Interp *interp)
{
    /* One Tk library per process: the table of the first interpreter that
     * had Tk also serves callers without an interpreter. */
    static const TkStubs *known = nullptr;
    if (!interp) {
        return __atomic_load_n(&known, __ATOMIC_ACQUIRE);
    }
    void *table = nullptr;
    if (!Tcl_PkgPresentEx(interp, "Tk", "8.6", 0, &table) || !table) {
        return nullptr;
    }
    __atomic_store_n(&known, (const TkStubs *)table, __ATOMIC_RELEASE);
    return (const TkStubs *)table;
}

ImvaraBitmap *ImvaraTcl_bitmapFromPhotoBlock(const Tk_PhotoImageBlock *b)
{
    if (!b || !b->pixelPtr) {
        return nullptr;
    }
    int mode = 0;
    const int *o = b->offset;
    if (b->pixelSize == 4 && o[0] == 0 && o[1] == 1 && o[2] == 2) {
        /* Tk gives an alpha offset outside the pixel for a photo without
         * translucent pixels: its fourth bytes are padding. */
        mode = o[3] == 3 ? IMVARA_COLORMODE_RGBA : IMVARA_COLORMODE_RGBX;
    } else if (b->pixelSize == 3 && o[0] == 0 && o[1] == 1 && o[2] == 2) {
        mode = 11;
    } else if (b->pixelSize == 1 && o[0] == o[1] && o[1] == o[2]) {
        mode = 13;
    }
    if (!mode) {
        return nullptr;
    }
    return ImvaraBitmap_createStatic(mode, b->width, b->height, b->pitch, b->pixelPtr);
}

int ImvaraTcl_putToPhoto(Tcl_Interp *interp, ImvaraBitmap *bitmap, Tk_PhotoHandle photo, int destX, int destY,
                         int width, int height, int srcX, int srcY)
{
    const TkStubs *tk = ImvaraTcl_tkStubs(interp);
    if (!tk || !photo) {
        return 1;
    }
    imvara::BitmapLockGuard lock(bitmap);
    if (!lock.held()) {
        return 1;
    }
    int32_t bw = ImvaraBitmap_getWidth(bitmap), bh = ImvaraBitmap_getHeight(bitmap);
    if (srcX < 0 || srcY < 0) {
        return 0;
    }
    if ((int64_t)srcX + width > bw) {
        width = bw - srcX;
    }
    if ((int64_t)srcY + height > bh) {
        height = bh - srcY;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    /* Grown once to the final size: Tk growing the photo piece by piece
     * between chunks loses pixels already put. */
    if (tk->tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK) {
        return 1;
    }
    Tk_PhotoImageBlock block;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    const uint8_t *pixels = (const uint8_t *)ImvaraBitmap_getReadBuffer(bitmap);
    if (ImvaraBitmap_getColormode(bitmap) == 1 && pixels) {
        int32_t pitch = ImvaraBitmap_getPitch(bitmap);
        block.pixelPtr = (unsigned char *)pixels + (size_t)srcY * pitch + (size_t)srcX * 4;
        block.width = width;
        block.height = height;
        block.pitch = pitch;
        tk->tk_PhotoPutBlock(interp, photo, &block, destX, destY, width, height, TK_PHOTO_COMPOSITE_SET);
        return 0;
    }
    /* Other modes are converted to RGBA through one scratch buffer, in bands
     * of whole rows (or 65,536-pixel pieces of a row when a row is wider). */
    uint8_t *scratch = (uint8_t *)Tcl_AttemptAlloc(kScratchBytes);
    if (!scratch) {
        return 1;
    }
    int rows = (int)(kScratchBytes / ((size_t)width * 4));
    int chunkWidth = rows > 0 ? width : 65536;
    if (rows > height) {
        rows = height;
    }
    if (rows < 1) {
        rows = 1;
    }
    for (int y = 0; y < height; y += rows) {
        int h = height - y < rows ? height - y : rows;
        for (int x = 0; x < width; x += chunkWidth) {
            int w = width - x < chunkWidth ? width - x : chunkWidth;
            ImvaraBitmap_readRGBA(bitmap, scratch, srcX + x, srcY + y, w, h);
            block.pixelPtr = scratch;
            block.width = w;
            block.height = h;
            block.pitch = w * 4;
            tk->tk_PhotoPutBlock(interp, photo, &block, destX + x, destY + y, w, h, TK_PHOTO_COMPOSITE_SET);
        }
    }
    Tcl_Free((char *)scratch);
    return 0;
}

ImvaraFormat *ImvaraTcl_formatFromOption(Tcl_Interp *interp, Tcl_Obj *format)
{
    if (!format) {
        return nullptr;
    }
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(interp, format, &count, &words) != TCL_OK || count == 0) {
        return nullptr;
    }
    const char *name = Tcl_GetString(words[0]);
    if (strlen(name) > 7 && Imvara_strncasecmp(name, "imvara:", 7) == 0) {
        name += 7;
    }
    if (!*name) {
        return nullptr;
    }
    return ImvaraFormatRegistry_findByName(name);
}

ImvaraBitmap *ImvaraTcl_decodeInput(ImvaraBitmap *bitmap, ImvaraFormatOptions *options, Tcl_Channel channel,
                                    const uint8_t *bytes, size_t length)
{
    int status = -1;
    if (bytes && length > 0) {
        Jstream *s = Jstream_createMemory(bytes, length);
        status = decodeStream(bitmap, options, s);
        if (status != 0 && s && Jstream_rewind(s) == 0) {
            /* String data may also be the base64 text of the file. */
            Jstream *text = Jstream_createBase64(s);
            status = decodeStream(bitmap, options, text);
            if (text) {
                Jstream_release(text);
            }
        }
        if (s) {
            Jstream_release(s);
        }
    } else if (channel) {
        Jstream *s = Jovtcl_createChannelStream(channel, 0);
        if (s) {
            Jstream_setAutoRelease(s, 0);
            status = decodeStream(bitmap, options, s);
            Jstream_release(s);
        }
    }
    return status == 0 ? bitmap : nullptr;
}

int ImvaraTcl_probeSize(ImvaraFormat *format, Tcl_Channel channel, Tcl_Obj *data, int *width, int *height)
{
    const uint8_t *bytes = nullptr;
    Tcl_Size length = 0;
    if (data) {
        bytes = Tcl_GetBytesFromObj(nullptr, data, &length);
        if (!bytes || length < 1) {
            return 0;
        }
    } else if (!channel) {
        return 0;
    }
    ImvaraBitmap *b = ImvaraBitmap_createNone();
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    int found = 0;
    if (b && o) {
        if (format) {
            ImvaraFormatOptions_setFormat(o, format);
        }
        if (ImvaraTcl_decodeInput(b, o, channel, bytes, (size_t)length)) {
            if (width) {
                *width = ImvaraBitmap_getWidth(b);
            }
            if (height) {
                *height = ImvaraBitmap_getHeight(b);
            }
            found = 1;
        }
    }
    if (o) {
        ImvaraFormatOptions_release(o);
    }
    if (b) {
        ImvaraBitmap_release(b);
    }
    return found;
}

} // extern "C"
