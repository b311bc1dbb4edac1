/*
 * loadsave.cpp -- the `load` and `save` image subcommands and the three
 * encode helpers (stream, channel, byte array) that the Tk photo formats
 * share. Decoding and encoding are the format registry's work; this file maps
 * options onto the format options and handles files, channels and bytes.
 */
#include "imvaratcl_int.h"
#include "imvaratcl_platform.h"

#include <jovsal/mem.h>
#include <jovsal/texttable.hpp>
#include <jovtcl/jovtcl.h>
#include <vornpkg/guard.h>

#include <limits.h>

#include <array>
#include <string_view>

using namespace imvaratcl;

namespace {

/* A stream reference dropped at scope end. */
using StreamRef = imvara::Owned<Jstream, Jstream_release>;

/* Options record released at scope end. */
using OptionsRef = imvara::FormatOptionsRef;

/* The load options in LoadOption order (a text table: no addresses for the
 * loader to rewrite at start-up). */
constexpr auto kLoadOptions = jov::makeTextTable([] {
    // The position of a name here is the number parseLoadOptions switches on, so a new option goes
    // in at the same place in this list and in LoadOption. For example "-scalemode" is the fifth
    // name, index 4, which is L_SCALEMODE.
    return std::to_array<std::string_view>({
        "-file",   "-channel",  "-data",       "-format",       "-scalemode",     "-width",
        "-height", "-maxwidth", "-maxheight",  "-minwidth",     "-minheight",     "-scale",
        "-scalex", "-scaley",   "-scalewidth", "-scaleheight",  "-angle",         "-blur",
        "-dpi",    "-alpha",    "-index",      "-scaletowidth", "-scaletoheight",
    });
});
// The four input and format entries must stay in front of L_SCALEMODE: its value, 4, is also the
// number of leading names that ImvaraTcl_parsePhotoDecodeOptions skips.
enum LoadOption {
    L_FILE,
    L_CHANNEL,
    L_DATA,
    L_FORMAT,
    L_SCALEMODE,
    L_WIDTH,
    L_HEIGHT,
    L_MAXWIDTH,
    L_MAXHEIGHT,
    L_MINWIDTH,
    L_MINHEIGHT,
    L_SCALE,
    L_SCALEX,
    L_SCALEY,
    L_SCALEWIDTH,
    L_SCALEHEIGHT,
    L_ANGLE,
    L_BLUR,
    L_DPI,
    L_ALPHA,
    L_INDEX,
    L_SCALETOWIDTH,
    L_SCALETOHEIGHT,
};

/* Everything `load` reads from its words. */
struct LoadRequest {
    // The three inputs are borrowed words of the command, with no reference taken, so a request
    // must not outlive the call that filled it.
    Tcl_Obj *file = nullptr;
    Tcl_Obj *channel = nullptr;
    Tcl_Obj *data = nullptr;
    // Points into the string of the option's word; an empty text means that no format is set on
    // the options.
    const char *format = "";
    int scaleMode = 2;
    // -1 stands for "not given". applyLoadOptions passes on values from 0 up, so an explicit 0
    // reaches the options while a negative size counts as absent.
    int32_t width = -1, height = -1, maxWidth = -1, maxHeight = -1, minWidth = -1, minHeight = -1;
    // These defaults double as "not given" marks: applyLoadOptions compares against them and
    // leaves the matching option untouched, so a default changed here has to change there too.
    float scaleX = 1, scaleY = 1, angle = 0, blur = 0, dpi = 0, alpha = 1;
    int32_t index = 0;
};

// Tcl parses a double, which is then narrowed to the float that the options take. On a bad number
// Tcl's message stays in the result and `out` keeps its value.
int readDouble(Tcl_Interp *interp, Tcl_Obj *word, float *out)
{
    double v;
    if (Tcl_GetDoubleFromObj(interp, word, &v) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = (float)v;
    return TCL_OK;
}

// Same contract as readDouble: on failure Tcl's message is in the result and `out` is unchanged.
// No range is checked here; negative values are sorted out in applyLoadOptions.
int readInt(Tcl_Interp *interp, Tcl_Obj *word, int32_t *out)
{
    int v;
    if (Tcl_GetIntFromObj(interp, word, &v) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = v;
    return TCL_OK;
}

/* Reads option pairs with the table from `skip` entries on (a photo's
 * decode options leave out the input and format ones) under `label`. */
int parseLoadOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first, LoadRequest &r,
                     int skip = 0, const char *label = "load option")
{
    // Words are taken as name and value pairs, and a later pair overwrites an earlier one that
    // sets the same field. On an error the pairs already read stay in `r`, so callers drop the
    // request.
    for (int i = first; i < objc; i += 2) {
        int index;
        // Flags of 0 let Tcl accept unique abbreviations, such as "-an" for "-angle", while an
        // exact "-scale" wins over the longer names that begin with it. Moving the table start by
        // `skip` makes the skipped names unknown and keeps them out of the error message.
        if (Tcl_GetIndexFromObj(interp, objv[i], jov::nameList<kLoadOptions>() + skip, label, 0, &index) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        // Tcl counted from the shifted start, so the skipped entries are added back. With a skip
        // of 4, "-width" is found at 1 and becomes 5, L_WIDTH.
        index += skip;
        // Tested after the shift above, so that the message names the right option when the last
        // word has no value.
        if (i + 1 >= objc) {
            return missingValue(interp, kLoadOptions[index]);
        }
        Tcl_Obj *v = objv[i + 1];
        int status = TCL_OK;
        switch (index) {
        case L_FILE:
            r.file = v;
            break;
        case L_CHANNEL:
            r.channel = v;
            break;
        case L_DATA:
            r.data = v;
            break;
        case L_FORMAT:
            r.format = Tcl_GetString(v);
            break;
        case L_SCALEMODE:
            status = ImvaraTcl_getScaleMode(interp, v, &r.scaleMode) ? TCL_ERROR : TCL_OK;
            break;
        // "-scaletowidth" is a second name for "-width" and takes whole units, unlike
        // "-scalewidth" below, which is a factor. Given both "-width 300" and "-scaletowidth 200",
        // the later one decides.
        case L_WIDTH:
        case L_SCALETOWIDTH:
            status = readInt(interp, v, &r.width);
            break;
        case L_HEIGHT:
        case L_SCALETOHEIGHT:
            status = readInt(interp, v, &r.height);
            break;
        case L_MAXWIDTH:
            status = readInt(interp, v, &r.maxWidth);
            break;
        case L_MAXHEIGHT:
            status = readInt(interp, v, &r.maxHeight);
            break;
        case L_MINWIDTH:
            status = readInt(interp, v, &r.minWidth);
            break;
        case L_MINHEIGHT:
            status = readInt(interp, v, &r.minHeight);
            break;
        // Sets both factors, so order matters: "-scale 2 -scaley 0.5" gives 2 and 0.5, while
        // "-scaley 0.5 -scale 2" gives 2 and 2.
        case L_SCALE:
            status = readDouble(interp, v, &r.scaleX);
            r.scaleY = r.scaleX;
            break;
        case L_SCALEX:
        case L_SCALEWIDTH:
            status = readDouble(interp, v, &r.scaleX);
            break;
        case L_SCALEY:
        case L_SCALEHEIGHT:
            status = readDouble(interp, v, &r.scaleY);
            break;
        case L_ANGLE:
            status = readDouble(interp, v, &r.angle);
            break;
        case L_BLUR:
            status = readDouble(interp, v, &r.blur);
            break;
        case L_DPI:
            status = readDouble(interp, v, &r.dpi);
            break;
        case L_ALPHA:
            status = readDouble(interp, v, &r.alpha);
            break;
        case L_INDEX:
            status = readInt(interp, v, &r.index);
            break;
        default:
            break;
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* Copies the request into the options in the documented order; TCL_ERROR
 * with "invalid format" for a name that is no format. */
int applyLoadOptions(Tcl_Interp *interp, const LoadRequest &r, ImvaraFormatOptions *o)
{
    // The one setting that is passed on unconditionally; without "-scalemode" it is the request's
    // default of 2.
    ImvaraFormatOptions_setScaleMode(o, r.scaleMode);
    if (r.maxWidth >= 0) {
        ImvaraFormatOptions_setMaxWidth(o, r.maxWidth);
    }
    if (r.maxHeight >= 0) {
        ImvaraFormatOptions_setMaxHeight(o, r.maxHeight);
    }
    if (r.minWidth >= 0) {
        ImvaraFormatOptions_setMinWidth(o, r.minWidth);
    }
    if (r.minHeight >= 0) {
        ImvaraFormatOptions_setMinHeight(o, r.minHeight);
    }
    if (r.width >= 0) {
        ImvaraFormatOptions_setWidth(o, r.width);
    }
    if (r.height >= 0) {
        ImvaraFormatOptions_setHeight(o, r.height);
    }
    if (r.scaleX != 1) {
        ImvaraFormatOptions_setScaleX(o, r.scaleX);
    }
    if (r.scaleY != 1) {
        ImvaraFormatOptions_setScaleY(o, r.scaleY);
    }
    if (r.angle != 0) {
        ImvaraFormatOptions_setAngle(o, r.angle);
    }
    // A blur below 1 is dropped without an error, so "-blur 0.5" acts as if the option were
    // absent.
    if (r.blur >= 1) {
        ImvaraFormatOptions_setBlur(o, r.blur);
    }
    if (r.dpi > 0) {
        ImvaraFormatOptions_setDpi(o, r.dpi);
    }
    if (r.alpha != 1) {
        ImvaraFormatOptions_setAlpha(o, r.alpha);
    }
    if (r.index != 0) {
        ImvaraFormatOptions_setIndex(o, r.index);
    }
    // The name is looked up last, so on an unknown format the other settings are already in `o`;
    // the load command releases its options record in that case.
    if (*r.format) {
        ImvaraFormat *format = ImvaraFormatRegistry_findByName(r.format);
        if (!format) {
            return failf(interp, "invalid format \"%s\"", r.format);
        }
        ImvaraFormatOptions_setFormat(o, format);
    }
    return TCL_OK;
}

/* A channel by name, checked for the direction: TCL_ERROR with Tcl's message
 * for no such channel. */
Tcl_Channel namedChannel(Tcl_Interp *interp, Tcl_Obj *name, int *mode)
{
    return Tcl_GetChannel(interp, Tcl_GetString(name), mode);
}

/* After a failed save the file holds a truncated or empty encoding: a plain
 * file is removed so that no corrupt image is left behind. Anything else
 * (a device such as /dev/full, a fifo, a symbolic link) is left alone. */
void removePartialFile(Tcl_Obj *name)
{
    Tcl_StatBuf *stat = Tcl_AllocStatBuf();
    if (!stat) {
        return;
    }
    // The link itself is examined, not its target, so a save through a symbolic link never deletes
    // the link. A name that cannot be examined is skipped, and the result of the delete is not
    // reported, since the caller already reports the failed save.
    if (Tcl_FSLstat(name, stat) == 0 && ImvaraTclP_isRegularMode(Tcl_GetModeFromStat(stat))) {
        Tcl_FSDeleteFile(name);
    }
    Tcl_Free(reinterpret_cast<char *>(stat));
}

} // namespace

extern "C" {

// Reads all words first, then picks one input, turns it into a stream and hands that to the
// decoder with the options. When several inputs are given, "-file" wins over "-channel", and
// "-channel" over "-data"; the losers are ignored without an error.
int ImvaraTcl_loadCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    if (objc <= first) {
        return fail(interp, "no input specified");
    }
    LoadRequest r;
    if (parseLoadOptions(interp, objc, objv, first, r) != TCL_OK) {
        return TCL_ERROR;
    }

    // Declared before the stream on purpose: locals are destroyed in reverse order, so the stream
    // reference goes before the file channel it reads from.
    vorn::FileChannel file;
    StreamRef stream;
    if (r.file) {
        // A safe interpreter may not name files, so this must come before the open. "-channel" and
        // "-data" stay usable there, as they work on what the interpreter already holds.
        if (Tcl_IsSafe(interp)) {
            return fail(interp, "file I/O not permitted in safe mode");
        }
        if (!file.open(interp, Tcl_GetString(r.file), "r")) {
            return TCL_ERROR;
        }
        stream.reset(Jovtcl_createChannelStream(file.get(), 0));
    } else if (r.channel) {
        int mode = 0;
        Tcl_Channel channel = namedChannel(interp, r.channel, &mode);
        if (!channel) {
            return TCL_ERROR;
        }
        if (!(mode & TCL_READABLE)) {
            return fail(interp, "channel is not readable");
        }
        stream.reset(Jovtcl_createChannelStream(channel, 0));
    } else if (r.data) {
        Tcl_Size length = 0;
        /* Decoded in place: the word outlives the call. */
        const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, r.data, &length);
        // Null means that the value has characters that do not fit in a byte. No interpreter was
        // passed, so no message exists yet and the case ends in the "no input specified" error
        // below.
        if (bytes) {
            stream.reset(Jstream_createMemory(bytes, (size_t)length));
        }
    }
    // Reached with no stream when only other options were given, such as "-width 10", and also
    // when the chosen input could not be made into a stream.
    if (!stream.get()) {
        Tcl_ResetResult(interp);
        return fail(interp, "no input specified");
    }

    OptionsRef options(ImvaraFormatOptions_create());
    if (!options.get()) {
        return TCL_ERROR;
    }
    if (applyLoadOptions(interp, r, options.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Imvara_decode(image, stream.get(), options.get()) != 0) {
        /* The format's reason, when it gave one, follows. */
        const char *reason = Imvara_getDecodeError();
        return *reason ? failf(interp, "decode failed: %s", reason) : fail(interp, "decode failed");
    }
    return TCL_OK;
}

int ImvaraTcl_parsePhotoDecodeOptions(Tcl_Interp *interp, ImvaraFormatOptions *options, Tcl_Size count,
                                      Tcl_Obj *const words[])
{
    LoadRequest r;
    // The count is tested before the cast, as Tcl_Size can be wider than int and the cast would
    // cut it. The skip of L_SCALEMODE leaves out the input and format names, so `r.format` stays
    // empty and the lookup in applyLoadOptions is not run.
    if (count > INT_MAX ||
        parseLoadOptions(interp, (int)count, words, 0, r, L_SCALEMODE, "decode option") != TCL_OK) {
        return TCL_ERROR;
    }
    return applyLoadOptions(interp, r, options);
}

// Has three outcomes: "-file" wins over "-channel", and with neither the encoded image becomes the
// command's result as a byte array.
int ImvaraTcl_saveCmd(ImvaraBitmap *image, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first)
{
    static const char *const options[] = {"-file", "-channel", "-format", nullptr};
    // Indexed like `options`: 0 is the file, 1 the channel, 2 the format. The two must keep the
    // same order.
    Tcl_Obj *words[3] = {nullptr, nullptr, nullptr};
    for (int i = first; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "save option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        words[index] = objv[i + 1];
    }
    Tcl_ResetResult(interp);
    const char *format = words[2] ? Tcl_GetString(words[2]) : "";

    if (words[0]) {
        const char *name = Tcl_GetString(words[0]);
        if (Tcl_IsSafe(interp)) {
            return fail(interp, "file I/O not permitted in safe mode");
        }
        vorn::FileChannel file;
        if (!file.open(interp, name, "w")) {
            return TCL_ERROR;
        }
        int status = ImvaraTcl_encodeToChannel(image, file.get(), format);
        // Closed by hand rather than at scope end, so that the file is no longer open when
        // removePartialFile runs.
        file.close();
        // Drops text left by the encoding or the close, so a successful save answers with an empty
        // result.
        Tcl_ResetResult(interp);
        if (status != 0) {
            removePartialFile(words[0]);
            return failf(interp, "Couldn't save into file \"%s\"", name);
        }
        return TCL_OK;
    }
    if (words[1]) {
        const char *name = Tcl_GetString(words[1]);
        int mode = 0;
        Tcl_Channel channel = namedChannel(interp, words[1], &mode);
        if (!channel) {
            return TCL_ERROR;
        }
        if (!(mode & TCL_WRITABLE)) {
            return failf(interp, "channel \"%s\" wasn't opened for writing", name);
        }
        int status = ImvaraTcl_encodeToChannel(image, channel, format);
        Tcl_ResetResult(interp);
        if (status != 0) {
            return failf(interp, "Couldn't save into channel \"%s\"", name);
        }
        return TCL_OK;
    }
    Tcl_Obj *bytes = ImvaraTcl_encodeToBytes(image, format);
    if (!bytes) {
        return fail(interp, "Couldn't save image");
    }
    Tcl_SetObjResult(interp, bytes);
    return TCL_OK;
}

// Takes no interpreter and leaves no message: an unknown format name, a failed allocation and a
// failed encoding all give -1, and the callers word the error. A null or empty name leaves the
// format unset in the options.
int ImvaraTcl_encode(ImvaraBitmap *bitmap, Jstream *stream, const char *formatName)
{
    OptionsRef options(ImvaraFormatOptions_create());
    if (!options.get()) {
        return -1;
    }
    if (formatName && *formatName) {
        ImvaraFormat *format = ImvaraFormatRegistry_findByName(formatName);
        if (!format) {
            return -1;
        }
        ImvaraFormatOptions_setFormat(options.get(), format);
    }
    return Imvara_encode(bitmap, stream, options.get()) == 0 ? 0 : -1;
}

int ImvaraTcl_encodeToChannel(ImvaraBitmap *bitmap, Tcl_Channel channel, const char *formatName)
{
    StreamRef stream(Jovtcl_createChannelStream(channel, 1));
    if (!stream.get()) {
        return 1;
    }
    // Failure is folded into 1 at the end, so callers of this function test for nonzero and not
    // for the -1 of ImvaraTcl_encode.
    int status = ImvaraTcl_encode(bitmap, stream.get(), formatName);
    /* What the encoder left in the stream's cache must reach the channel too. */
    if (status == 0 && Jstream_flush(stream.get()) != 0) {
        status = -1;
    }
    return status == 0 ? 0 : 1;
}

Tcl_Obj *ImvaraTcl_encodeToBytes(ImvaraBitmap *bitmap, const char *formatName)
{
    // An empty bitmap is refused before anything is allocated; the save command turns the null
    // into "Couldn't save image".
    if (ImvaraBitmap_getWidth(bitmap) <= 0 || ImvaraBitmap_getHeight(bitmap) <= 0) {
        return nullptr;
    }
    Jbuffer *buffer = Jbuffer_create();
    if (!buffer) {
        return nullptr;
    }
    int status;
    {
        // The inner scope drops this stream reference before the buffer's bytes are detached
        // below.
        StreamRef stream(Jstream_createBuffer(buffer));
        status = stream.get() ? ImvaraTcl_encode(bitmap, stream.get(), formatName) : -1;
        // The status test comes first, so a stream that could not be created is never flushed.
        if (status == 0 && Jstream_flush(stream.get()) != 0) {
            status = -1;
        }
    }
    size_t length = 0;
    char *bytes = status == 0 ? Jbuffer_detach(buffer, &length) : nullptr;
    Jbuffer_release(buffer);
    Tcl_Obj *result = nullptr;
    // An encoding of zero bytes counts as a failure, and the upper bound keeps the cast to
    // Tcl_Size from overflowing. Tcl copies the bytes into the new object, which is why the
    // detached block is freed on the way out even after success.
    if (bytes && length > 0 && length <= (size_t)TCL_SIZE_MAX) {
        result = Tcl_NewByteArrayObj(reinterpret_cast<unsigned char *>(bytes), (Tcl_Size)length);
    }
    JovMem_free(bytes);
    return result;
}

} // extern "C"
