/*
 * tkformats.cpp -- the format registry as Tk photo formats: a record
 * "imvara" that reads anything the registry decodes, and "<format>" and
 * "imvara:<format>" records per registered format, with Tk 8.6's classic
 * procedures. Tk keeps photo formats per thread, so each thread registers
 * its own. The decode option words of -format are parsed by the package
 * (through the hook below); the routines shared with photo images live in
 * tkphoto.cpp.
 */
#include "imvaratk.h"
#include <vornpkg/tclcompat.h>

#include <imvara/guard.hpp>

#include <jovsal/buffer.h>

#include <string.h>
#include <string>

// Answers Tk's requests to recognise, load and save photo images by passing them to the registry's
// decoders and encoders. For a load, Tk first calls a match procedure, which gets a size through
// probe, then a read procedure, which decodes the input again in photoRead and copies the wanted
// rectangle into the photo. Saves pass through encodeBlock into a file channel or a memory buffer.
// The callbacks are not told which record they serve, so the format is worked out from the -format
// value. Shared state is the option hook, one per process, and a registration flag, one per
// thread.
extern "C" Jstream *Jovtcl_createChannelStream(Tcl_Channel channel, int writable);

namespace {

// Null until ImvaraTcl_setPhotoDecodeOptions sets it. While it is null, photoRead rejects option
// words and probe ignores them.
ImvaraTclDecodeOptionsFunc decodeOptionsHook = nullptr;

// True for a first word that leaves the format open, so that {imvara -maxwidth 64} or {--
// -maxwidth 64} can carry options while the decoder picks the format.
bool noFormatWord(const char *w)
{
    return !*w || !strcmp(w, "*") || !strcmp(w, "-") || !strcmp(w, "--") || !Imvara_strcasecmp(w, "imvara");
}

/* The body of both read procedures; TCL_OK or TCL_ERROR. */
int photoRead(Tcl_Interp *interp, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *format, Tk_PhotoHandle photo,
              int destX, int destY, int width, int height, int srcX, int srcY)
{
    const TkStubs *tk = ImvaraTcl_tkStubs(interp);
    const uint8_t *bytes = nullptr;
    Tcl_Size length = 0;
    if (data) {
        bytes = Tcl_GetBytesFromObj(nullptr, data, &length);
        // Empty data counts as a successful read that leaves the photo untouched.
        if (!bytes || length < 1) {
            return TCL_OK;
        }
    } else if (!channel) {
        return TCL_OK;
    }
    if (!tk) {
        return TCL_ERROR;
    }
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    if (format && Tcl_ListObjGetElements(interp, format, &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    imvara::FormatOptionsRef o(ImvaraFormatOptions_create());
    if (!o) {
        return TCL_ERROR;
    }
    ImvaraFormat *f = ImvaraTcl_formatFromOption(interp, format);
    if (f) {
        ImvaraFormatOptions_setFormat(o.get(), f);
    }
    // The first lookup gives null both for an open format and for an unknown name. Only the
    // unknown name may fail: "*" passes on with no format set, while "imvara:nosuch" ends in the
    // error below.
    if (count > 0 && !f && !noFormatWord(Tcl_GetString(words[0]))) {
        f = ImvaraFormatRegistry_findByName(Tcl_GetString(words[0]));
        if (!f) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("unsupported imvara format", -1));
            return TCL_ERROR;
        }
        ImvaraFormatOptions_setFormat(o.get(), f);
    }
    // The first word is the format, so the options start at words + 1. The parser writes them into
    // the same options object that already holds the format.
    if (count > 1) {
        int status = TCL_ERROR;
        if (decodeOptionsHook) {
            status = decodeOptionsHook(interp, o.get(), count - 1, words + 1);
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad decode option \"%s\"", Tcl_GetString(words[1])));
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
    }
    imvara::BitmapRef bitmap(ImvaraBitmap_createRGBA());
    if (!bitmap) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't allocate image", -1));
        return TCL_ERROR;
    }
    ImvaraBitmap *b = bitmap.get();
    // On success this returns b itself, not a new bitmap, so there is nothing extra to release;
    // bitmap stays the sole owner here.
    ImvaraBitmap *got = ImvaraTcl_decodeInput(b, o.get(), channel, bytes, (size_t)length);
    o.reset();
    if (!got) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid image content", -1));
        return TCL_ERROR;
    }
    // Sizes are taken after the decode, as options such as -maxwidth may make the bitmap smaller
    // than the file's image.
    int32_t bw = ImvaraBitmap_getWidth(b), bh = ImvaraBitmap_getHeight(b);
    // Clips the request to the bitmap: with bw 100, srcX 30 and width 100, width becomes 70. The
    // sum is done in 64 bits because two large ints could overflow.
    if ((int64_t)srcX + width > bw) {
        width = bw - srcX;
    }
    if ((int64_t)srcY + height > bh) {
        height = bh - srcY;
    }
    int status = TCL_OK;
    // A rectangle clipped to nothing is not an error; the photo is left as it was.
    if (width > 0 && height > 0 && srcX < bw && srcY < bh) {
        if (tk->tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK ||
            ImvaraTcl_putToPhoto(interp, b, photo, destX, destY, width, height, srcX, srcY) != 0) {
            status = TCL_ERROR;
        }
    }
    return status;
}

/* The format a write encodes in: a plain format name, or "imvara:<format>";
 * "imvara" alone and option words name none. */
ImvaraFormat *writeFormat(Tcl_Obj *format)
{
    if (!format) {
        return nullptr;
    }
    const char *name = Tcl_GetString(format);
    // The length test demands something after the prefix: "imvara:png" gives "png", but a bare
    // "imvara:" is looked up as it stands.
    if (strlen(name) > 7 && Imvara_strncasecmp(name, "imvara:", 7) == 0) {
        name += 7;
    }
    return *name ? ImvaraFormatRegistry_findByName(name) : nullptr;
}

/* Encodes the block's pixels into the stream; 0 or -1. */
int encodeBlock(Tk_PhotoImageBlock *block, ImvaraFormat *f, Jstream *s, bool *layout)
{
    // Null when the block's pixel layout has no matching colour mode. layout reports this apart
    // from other failures, so fileWrite can choose its message. A null format or stream is
    // accepted here and gives -1, which lets callers pass on their results unchecked.
    ImvaraBitmap *b = ImvaraTcl_bitmapFromPhotoBlock(block);
    *layout = b != nullptr;
    if (!b || !f || !s) {
        if (b) {
            ImvaraBitmap_release(b);
        }
        return -1;
    }
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    int r = -1;
    if (o) {
        ImvaraFormatOptions_setFormat(o, f);
        r = Imvara_encode(b, s, o);
        ImvaraFormatOptions_release(o);
    }
    ImvaraBitmap_release(b);
    return r;
}

/* ---- Tk 8.6 classic procedures ---- */

/* The size Tk gives the photo before reading: with decode options after the
 * format word (say {imvara -maxwidth 64}) the fitted size, so that the photo
 * is not left at the file's full size; without them, or when they do not
 * parse (the read then reports why), the file's own size. */
int probe(Tcl_Interp *interp, ImvaraFormat *f, Tcl_Channel channel, Tcl_Obj *data, Tcl_Obj *format, int *w,
          int *h)
{
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    // With fewer than two words there are no options to change the size, so the plain probe is
    // enough.
    if (!decodeOptionsHook || !format || !interp ||
        Tcl_ListObjGetElements(nullptr, format, &count, &words) != TCL_OK || count < 2) {
        return ImvaraTcl_probeSize(f, channel, data, w, h);
    }
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (!o) {
        return 0;
    }
    // The option parser may leave an error message in the interpreter, but a match must not
    // disturb the result. The extra reference keeps the old result object alive while the parser
    // replaces it.
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    bool parsed = decodeOptionsHook(interp, o, count - 1, words + 1) == TCL_OK;
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    int found = 0;
    if (!parsed) {
        found = ImvaraTcl_probeSize(f, channel, data, w, h);
    } else {
        if (f) {
            ImvaraFormatOptions_setFormat(o, f);
        }
        const uint8_t *bytes = nullptr;
        Tcl_Size length = 0;
        if (data) {
            bytes = Tcl_GetBytesFromObj(nullptr, data, &length);
        }
        // This bitmap serves only to learn the size, and the options are applied so that the size
        // agrees with what photoRead will produce. Empty data gives no bitmap and so no match.
        ImvaraBitmap *b = (data && (!bytes || length < 1)) ? nullptr : ImvaraBitmap_createNone();
        if (b && ImvaraTcl_decodeInput(b, o, channel, bytes, (size_t)length)) {
            *w = ImvaraBitmap_getWidth(b);
            *h = ImvaraBitmap_getHeight(b);
            found = 1;
        }
        if (b) {
            ImvaraBitmap_release(b);
        }
    }
    ImvaraFormatOptions_release(o);
    return found;
}

// A null format lets any registered decoder claim the file. Returns 1 with the size filled in, or
// 0 for no match.
int fileMatchAny(Tcl_Channel channel, const char *, Tcl_Obj *format, int *w, int *h, Tcl_Interp *interp)
{
    return probe(interp, nullptr, channel, nullptr, format, w, h);
}

int stringMatchAny(Tcl_Obj *data, Tcl_Obj *format, int *w, int *h, Tcl_Interp *interp)
{
    return probe(interp, nullptr, nullptr, data, format, w, h);
}

// Without a -format that names a registered format this never matches, so the named records leave
// unlabelled files to others.
int fileMatchNamed(Tcl_Channel channel, const char *, Tcl_Obj *format, int *w, int *h, Tcl_Interp *interp)
{
    ImvaraFormat *f = ImvaraTcl_formatFromOption(interp, format);
    return f ? probe(interp, f, channel, nullptr, format, w, h) : 0;
}

// Same rule as fileMatchNamed, for image data held in a Tcl value.
int stringMatchNamed(Tcl_Obj *data, Tcl_Obj *format, int *w, int *h, Tcl_Interp *interp)
{
    ImvaraFormat *f = ImvaraTcl_formatFromOption(interp, format);
    return f ? probe(interp, f, nullptr, data, format, w, h) : 0;
}

int fileRead(Tcl_Interp *interp, Tcl_Channel channel, const char *, Tcl_Obj *format, Tk_PhotoHandle photo,
             int destX, int destY, int width, int height, int srcX, int srcY)
{
    return photoRead(interp, channel, nullptr, format, photo, destX, destY, width, height, srcX, srcY);
}

int stringRead(Tcl_Interp *interp, Tcl_Obj *data, Tcl_Obj *format, Tk_PhotoHandle photo, int destX, int destY,
               int width, int height, int srcX, int srcY)
{
    return photoRead(interp, nullptr, data, format, photo, destX, destY, width, height, srcX, srcY);
}

int fileWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format, Tk_PhotoImageBlock *block)
{
    Tcl_Channel ch = Tcl_OpenFileChannel(interp, fileName, "w", 0644);
    if (!ch) {
        return TCL_ERROR;
    }
    // Encoded images are raw bytes; newline or character conversion on the channel would corrupt
    // them.
    if (Tcl_SetChannelOption(interp, ch, "-translation", "binary") != TCL_OK ||
        Tcl_SetChannelOption(interp, ch, "-encoding", "iso8859-1") != TCL_OK) {
        // Closed without the interpreter, so the message from the failed option call stays in the
        // result.
        Tcl_Close(nullptr, ch);
        return TCL_ERROR;
    }
    Jstream *s = Jovtcl_createChannelStream(ch, 1);
    if (s) {
        Jstream_setAutoRelease(s, 0);
    }
    bool layout = false;
    int r = encodeBlock(block, writeFormat(format), s, &layout);
    // The stream writes through the channel, so it must go before the channel is closed. A failed
    // release counts as a failed write.
    if (s && Jstream_release(s) < 0) {
        r = -1;
    }
    // The channel is closed on failure too, and a close that fails, for instance while flushing to
    // a full disk, makes the whole write fail.
    int closed = Tcl_Close(interp, ch);
    if (r != 0 || closed != TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(layout ? "error writing \"%s\": encode failed"
                                                      : "error writing \"%s\": internal error",
                                               fileName));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int stringWrite(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *block)
{
    Jbuffer *buf = Jbuffer_create();
    Jstream *s = buf ? Jstream_createBuffer(buf) : nullptr;
    bool layout = false;
    int r = encodeBlock(block, writeFormat(format), s, &layout);
    // Released before the buffer is read, since a failure at this point still has to turn the
    // result into an error.
    if (s && Jstream_release(s) < 0) {
        r = -1;
    }
    // Success implies that buf exists: without it there is no stream, and encodeBlock returns -1.
    if (r == 0) {
        size_t n = 0;
        char *p = Jbuffer_get(buf, &n);
        // Tcl copies the bytes into its own object, so the buffer can be released afterwards.
        Tcl_SetObjResult(interp, Tcl_NewByteArrayObj((const unsigned char *)p, (int)n));
    } else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("error encoding image", -1));
    }
    if (buf) {
        Jbuffer_release(buf);
    }
    return r == 0 ? TCL_OK : TCL_ERROR;
}

// Only the match procedures differ between the generic and the named records; reading and writing
// find the format in the option by themselves.
void registerOne(const TkStubs *tk, const char *name, bool generic)
{
    Tk_PhotoImageFormat f;
    // Fields not set below must be zero, as Tk takes over the whole structure.
    memset(&f, 0, sizeof f);
    f.name = (char *)name; /* Tk copies the name */
    f.fileMatchProc = generic ? fileMatchAny : fileMatchNamed;
    f.stringMatchProc = generic ? stringMatchAny : stringMatchNamed;
    f.fileReadProc = fileRead;
    f.stringReadProc = stringRead;
    f.fileWriteProc = fileWrite;
    f.stringWriteProc = stringWrite;
    tk->tk_CreatePhotoImageFormat(&f);
}

} // namespace

extern "C" {

// Must run before photos are read with option words; ImvaraTcl_initTkExtension calls it ahead of
// the registration.
void ImvaraTcl_setPhotoDecodeOptions(ImvaraTclDecodeOptionsFunc parse)
{
    decodeOptionsHook = parse;
}

int ImvaraTcl_registerPhotoFormats(Tcl_Interp *interp)
{
    /* Tk's list of photo formats belongs to the thread. */
    static thread_local int state = -1;
    const TkStubs *tk = ImvaraTcl_tkStubs(interp);
    if (!tk) {
        return 1;
    }
    // A second interpreter on the same thread shares Tk's list, so registering again would only
    // add duplicates.
    if (state != -1) {
        return 0;
    }
    state = 0;
    // Tk puts each new record at the front of its list, so the generic record, added first, is
    // tried after the named ones.
    registerOne(tk, "imvara", true);
    ImvaraFormatRegistry *r = ImvaraFormatRegistry_get();
    for (ImvaraFormat *f = ImvaraFormatRegistry_first(r); f; f = ImvaraFormatRegistry_next(r, f)) {
        const char *name = ImvaraFormat_getName(f);
        if (!name || !*name) {
            continue;
        }
        /* Tk's own GIF record stays reachable by its name (it writes GIF
         * and reads every frame); "imvara:gif" reaches ours. */
        if (strcmp(name, "gif") != 0) {
            registerOne(tk, name, false);
        }
        // The temporary string lives until the call returns, which is long enough because Tk
        // copies the name.
        registerOne(tk, (std::string("imvara:") + name).c_str(), false);
    }
    state = 1;
    return 0;
}

} // extern "C"
