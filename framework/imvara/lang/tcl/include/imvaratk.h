/*
 * imvaratk.h -- the image library's side of Tk photos: the bitmap over a
 * photo's pixel block, copying a bitmap into a photo, the format named by a
 * photo's -format option, and decoding photo input (file channel or string
 * data, raw or base64) through the format registry. Tk is reached through
 * its stub table (never linked): the interpreter must have Tk loaded.
 */
#ifndef IMVARA_TK_H
#define IMVARA_TK_H

#include "imvara.h"
#include <tcl.h>
#include <tk.h>
#include <vornpkg/tclcompat.h>

IMVARA_BEGIN_DECLS

/* Tk's stub table of the interpreter (Tk 8.6 or later present), else null;
 * with a null interpreter, the table once any interpreter had Tk. */
IMVARA_API const TkStubs *ImvaraTcl_tkStubs(Tcl_Interp *interp);
/* A static bitmap over the block's memory (for pixel size 4 with red,
 * green, blue at 0, 1, 2: rgba with alpha at 3, rgbx when the alpha offset
 * is outside the pixel, as Tk gives it for a photo with no translucent
 * pixel; rgb for size 3; grey for size 1 with equal offsets), or null for
 * any other layout. The caller releases it. */
IMVARA_API ImvaraBitmap *ImvaraTcl_bitmapFromPhotoBlock(const Tk_PhotoImageBlock *block);
/* Copies the rectangle (srcX, srcY, width, height) of the bitmap, clipped to
 * it, into the photo at (destX, destY) with the composite rule "set": one
 * block for an rgba bitmap, 256 KiB chunks converted to RGBA otherwise. 0, or
 * 1 when the bitmap cannot be locked or Tk is missing. */
IMVARA_API int ImvaraTcl_putToPhoto(Tcl_Interp *interp, ImvaraBitmap *bitmap, Tk_PhotoHandle photo, int destX,
                                    int destY, int width, int height, int srcX, int srcY);
/* The format named by the first word of a -format option ("imvara:" prefix
 * dropped, any case), or null. */
IMVARA_API ImvaraFormat *ImvaraTcl_formatFromOption(Tcl_Interp *interp, Tcl_Obj *format);
/* Decodes bytes (raw, or their base64 text when the raw bytes fail) or, with
 * no bytes, the channel (left open) into the bitmap; the bitmap, or null. */
IMVARA_API ImvaraBitmap *ImvaraTcl_decodeInput(ImvaraBitmap *bitmap, ImvaraFormatOptions *options,
                                               Tcl_Channel channel, const uint8_t *bytes, size_t length);
/* 1 with the image size when the input (data, else the channel) decodes
 * size-only, with the format when one is given; else 0. */
IMVARA_API int ImvaraTcl_probeSize(ImvaraFormat *format, Tcl_Channel channel, Tcl_Obj *data, int *width,
                                   int *height);

/* The colour mode of a photo block's layout (1, 11 or 13), else 0. */
IMVARA_API int ImvaraTcl_photoColormode(const Tk_PhotoImageBlock *block);
/* A new bitmap whose renderer reads and writes the photo (locking takes the
 * photo's current block, unlocking makes Tk redisplay it, resizing resizes
 * the photo); null for a null handle, without Tk, or with no memory. */
IMVARA_API ImvaraBitmap *ImvaraTcl_createPhotoHandleBitmap(Tk_PhotoHandle photo);
/* As above over the photo image `name`, found again by name on every lock,
 * so that the bitmap follows the photo: once it is deleted the bitmap is
 * 0 x 0. Null with "photo \"<name>\" doesn't exist" when there is none. */
IMVARA_API ImvaraBitmap *ImvaraTcl_createPhotoBitmap(Tcl_Interp *interp, const char *name);

/* ---- photo formats ---- */

/* Applies the "-option value" words of a -format option (after its format
 * word) to decode options; TCL_OK, or TCL_ERROR with the message set. The
 * package installs its decode option table here. */
typedef int (*ImvaraTclDecodeOptionsFunc)(Tcl_Interp *interp, ImvaraFormatOptions *options, Tcl_Size count,
                                          Tcl_Obj *const words[]);
IMVARA_API void ImvaraTcl_setPhotoDecodeOptions(ImvaraTclDecodeOptionsFunc parse);
/* Registers "imvara", "<format>" (not "gif": Tk's own stays) and
 * "imvara:<format>" for every registered format, once per thread (Tk keeps
 * photo formats per thread); 0, or 1 without Tk in the interpreter. */
IMVARA_API int ImvaraTcl_registerPhotoFormats(Tcl_Interp *interp);

IMVARA_END_DECLS

#endif /* IMVARA_TK_H */
