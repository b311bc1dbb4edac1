/*
 * jovgpuvg_media.cpp -- JovGPUVG's images from files and bytes, decoded by
 * the image package's driver (its PNG, WebP, GIF and BMP codecs) into RGBA
 * and handed to the renderer, and its text operations over the kit's font
 * stash (vg/vgkit_font.cpp).
 */
#include "jovgpuvg_int.h"

#include <imvara/bitmap.h>
#include <imvara/colormode.h>
#include <imvara/format.h>
#include <jovsal/stream.h>

#include <cstdio>
#include <cstring>

#include "vgkit_int.h"

// Loads images and fonts into the kit context of a JovGPUVG and passes text calls on to it. An
// image goes from memory or a file through a stream into decodeRGBA, which yields tightly packed
// rows for the kit to turn into a handle. Most calls answer -1 when the object or its context is
// missing. Nothing is kept per object here, so this release hook, run by vgDestroy before the
// context is deleted, has no work.
void JovGPUVG_mediaRelease(JovGPUVG *) {}

namespace {

/* Decodes the stream into straight RGBA rows; false when it cannot be. */
bool decodeRGBA(Jstream *stream, vgk::Array<unsigned char> *pixels, int *w, int *h)
{
    ImvaraBitmap *bitmap = ImvaraBitmap_createMemory(IMVARA_COLORMODE_RGBA);
    if (bitmap == nullptr) {
        return false;
    }
    bool ok = Imvara_decode(bitmap, stream, nullptr) >= 0;
    *w = ImvaraBitmap_getWidth(bitmap);
    *h = ImvaraBitmap_getHeight(bitmap);
    // The lock is tried last, after the size and colour mode checks, so ok is true only when the
    // bitmap is locked and the unlock below always has its match.
    ok = ok && *w > 0 && *h > 0 && ImvaraBitmap_getColormode(bitmap) == IMVARA_COLORMODE_RGBA &&
         ImvaraBitmap_lock(bitmap) == 0;
    if (ok) {
        const unsigned char *p = static_cast<const unsigned char *>(ImvaraBitmap_getBuffer(bitmap));
        int32_t pitch = ImvaraBitmap_getPitch(bitmap);
        // The product is computed in long long: 40000 x 40000 x 4 is 6.4 billion bytes, too much
        // for a 32-bit int. If reserving fails, the loop is skipped but the unlock and release
        // still run.
        ok = pixels->reserve(static_cast<long long>(*w) * *h * 4);
        // Copied row by row because the bitmap's pitch can differ from the packed width. At width
        // 3, row 2 goes to byte 24 but is read from 2 * pitch.
        for (int y = 0; ok && y < *h; y++) {
            std::memcpy(pixels->data + static_cast<size_t>(y) * *w * 4, p + static_cast<ptrdiff_t>(y) * pitch,
                        static_cast<size_t>(*w) * 4);
        }
        ImvaraBitmap_unlock(bitmap);
    }
    ImvaraBitmap_release(bitmap);
    return ok;
}

} // namespace

int JovGPUVG_createImage(JovGPUVG *vg, const char *filename, const unsigned char *data, int size, int imageFlags)
{
    if (vg == nullptr || vg->ctx == nullptr) {
        return -1;
    }
    Jstream *stream = nullptr;
    FILE *file = nullptr;
    // Bytes win over the file name; null data or a size of 0 or less falls through to the file.
    if (data != nullptr && size > 0) {
        stream = Jstream_createMemory(data, static_cast<size_t>(size));
    } else if (filename != nullptr && (file = fopen(filename, "rb")) != nullptr) {
        stream = Jstream_createFile(file, 0);
    }
    // Also reached when the file opened but no stream could be made on it, so the file is closed
    // here.
    if (stream == nullptr) {
        if (file != nullptr) {
            fclose(file);
        }
        return -1;
    }
    vgk::Array<unsigned char> pixels;
    int w = 0, h = 0;
    bool ok = decodeRGBA(stream, &pixels, &w, &h);
    // The stream goes before the file it reads from.
    Jstream_release(stream);
    if (file != nullptr) {
        fclose(file);
    }
    if (!ok) {
        return -1;
    }
    int image = vgkCreateImageRGBA(vg->ctx, w, h, imageFlags, pixels.data);
    // Only positive handles count as images, so a 0 from the kit becomes -1.
    return image > 0 ? image : -1;
}

int JovGPUVG_createFont(JovGPUVG *vg, const char *name, const char *filename, const unsigned char *data, int size)
{
    if (vg == nullptr || vg->ctx == nullptr) {
        return -1;
    }
    // Data alone decides the source; size plays no part in the choice.
    return data != nullptr ? vgkCreateFontMem(vg->ctx, name, data, size) : vgkCreateFont(vg->ctx, name, filename);
}

int JovGPUVG_fontFace(JovGPUVG *vg, int font)
{
    // With two fonts loaded, 0 and 1 are accepted and 2 is refused.
    if (vg == nullptr || vg->ctx == nullptr || font < 0 || font >= vgkFontCount(vg->ctx)) {
        return -1;
    }
    vgkFontFaceId(vg->ctx, font);
    return 0;
}

int JovGPUVG_fontSize(JovGPUVG *vg, float size)
{
    if (vg == nullptr || vg->ctx == nullptr) {
        return -1;
    }
    vgkFontSize(vg->ctx, size);
    return 0;
}

int JovGPUVG_textAlign(JovGPUVG *vg, int align)
{
    // Accepts values that fit in seven bits; 128 and negatives are refused.
    if (vg == nullptr || vg->ctx == nullptr || align < 0 || align > 127) {
        return -1;
    }
    vgkTextAlign(vg->ctx, align);
    return 0;
}

int JovGPUVG_text(JovGPUVG *vg, float x, float y, const char *text)
{
    if (vg == nullptr || vg->ctx == nullptr || text == nullptr) {
        return -1;
    }
    vgkText(vg->ctx, x, y, text, nullptr);
    return 0;
}

int JovGPUVG_textBounds(JovGPUVG *vg, float x, float y, const char *text, float *advance, float bounds[4])
{
    if (vg == nullptr || vg->ctx == nullptr || text == nullptr) {
        return -1;
    }
    // The width comes back through advance, which may be null, because the return value is the
    // status.
    float a = vgkTextBounds(vg->ctx, x, y, text, nullptr, bounds);
    if (advance != nullptr) {
        *advance = a;
    }
    return 0;
}
