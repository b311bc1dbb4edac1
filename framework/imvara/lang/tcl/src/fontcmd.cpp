/*
 * fontcmd.cpp -- the `imvfont` command of the imvara package: font faces
 * from files, channels, bytes or the built-in faces as handles "imvfontN"
 * (no command of their own), text measures and face metrics in three units.
 * Faces and the font library are the image library's; the `text` image
 * subcommand draws with the faces found here.
 */
#include "imvaratcl_int.h"

#include <jovtcl/jovtcl.h>

using namespace imvaratcl;

namespace {

constexpr const char *kFontEnv = "imvara::font";
constexpr const char *kFontType = "imvfont";

enum class Unit { Float, Integer, Dots };

// Null when this interpreter has no font environment, which is the case before registration.
VornUtilsHandleType *fontType(Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornUtils_getEnv(interp, kFontEnv);
    return env ? VornUtils_getHandleType(env, kFontType) : nullptr;
}

// Converts a 26.6 fixed point value, 64 to the unit, into the chosen form. Dots hands over the raw
// number.
Tcl_Obj *inUnit(int32_t v, Unit unit)
{
    switch (unit) {
    case Unit::Dots:
        return Tcl_NewIntObj(v);
    case Unit::Float:
        return Tcl_NewDoubleObj(v / 64.0);
    case Unit::Integer:
        break;
    }
    // Rounds to the nearest whole by adding the half bit to the floor: 95 gives 1 + 0 = 1 and 96
    // gives 1 + 1 = 2. Exact halves go up, also below zero, so -32 gives -1 + 1 = 0.
    return Tcl_NewIntObj((v >> 6) + ((v >> 5) & 1));
}

/* The unit words between the subcommand and the last `tail` words; the
 * last one wins. */
int readUnits(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int tail, Unit *unit)
{
    static const char *const units[] = {"-float", "-integer", "-dots", nullptr};
    *unit = Unit::Integer;
    // Words 0 and 1 are the command and subcommand. For "imvfont measure -float f 12 abc" there
    // are 6 words and tail is 3, so only word 2 is read as a unit.
    for (int i = 2; i < objc - tail; i++) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], units, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        *unit = index == 0 ? Unit::Float : index == 1 ? Unit::Integer : Unit::Dots;
    }
    return TCL_OK;
}

/* The face of a font handle; null with "font \"<name>\" doesn't exist". */
ImvFont *namedFont(Tcl_Interp *interp, Tcl_Obj *name)
{
    ImvFont *font = ImvaraTcl_findFont(interp, Tcl_GetString(name));
    if (!font) {
        failf(interp, "font \"%s\" doesn't exist", Tcl_GetString(name));
    }
    return font;
}

/* A readable stream over the channel that owns one registration of it (the
 * stream's auto-release drops it when the face goes); null on failure. */
Jstream *channelStream(Tcl_Interp *interp, Tcl_Channel channel)
{
    Jstream *stream = Jovtcl_createChannelStream(channel, 0);
    if (!stream) {
        return nullptr;
    }
    (void)interp;
    Jstream_setAutoRelease(stream, 1);
    return stream;
}

// Finds one source for the face, opens it and registers it as a handle whose name becomes the
// result. With no option words it opens the library's default font.
int createCmd(Tcl_Interp *interp, ImvFontLib *library, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-file", "-channel", "-data", "-builtin", "-index", nullptr};
    enum { O_FILE, O_CHANNEL, O_DATA, O_BUILTIN, O_INDEX };
    // Three words mean a lone option without its value, which gets the usage text; longer calls
    // with a missing value are caught in the loop.
    if (objc == 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-file filename | -data data | -builtin name? ?-index faceindex?");
        return TCL_ERROR;
    }
    if (!library) {
        return fail(interp, "font engine not available");
    }
    int input = -1;
    Tcl_Obj *value = nullptr;
    int faceIndex = 0;
    for (int i = 2; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        // The index is not a source, so it goes with each of the other options or with the default
        // font, and it may stand before or after them.
        if (index == O_INDEX) {
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &faceIndex) != TCL_OK) {
                return TCL_ERROR;
            }
            if (faceIndex < 0) {
                return fail(interp, "invalid face index");
            }
            continue;
        }
        // Only one source is allowed, and repeating the same option counts as a second one.
        if (input >= 0) {
            return fail(interp, "font input already defined");
        }
        input = index;
        value = objv[i + 1];
    }

    ImvFont *face = nullptr;
    if (input < 0 || input == O_BUILTIN) {
        int32_t length = 0;
        const uint8_t *data = input < 0 ? ImvFontLib_getDefaultFont(&length)
                                        : ImvFontLib_findBuiltin(Tcl_GetString(value), &length);
        // Built-in data is used in place, without the copy flag that the -data branch sets.
        face = data ? ImvFont_create(library, data, length, 0, faceIndex) : nullptr;
        if (!face) {
            return fail(interp, "invalid builtin font name");
        }
    } else if (input == O_DATA) {
        Tcl_Size length = 0;
        // A value that is not bytes gives null silently; the face then stays null and the shared
        // "invalid font format" error below answers.
        const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, value, &length);
        if (bytes && length > 0 && length <= INT32_MAX) {
            // The bytes belong to the Tcl value, which can change or go away after this command
            // while the face lives on, so the face needs its own copy.
            face = ImvFont_create(library, bytes, (int32_t)length, IMVFONT_COPY_DATA, faceIndex);
        }
    } else {
        Tcl_Channel channel;
        if (input == O_FILE) {
            // The test covers -file alone, because it opens a path; -channel can only name a
            // channel the interpreter already has.
            if (Tcl_IsSafe(interp)) {
                return fail(interp, "file I/O not permitted in safe mode");
            }
            channel = Tcl_OpenFileChannel(interp, Tcl_GetString(value), "r", 0644);
            if (!channel) {
                return TCL_ERROR;
            }
        } else {
            int mode = 0;
            channel = Tcl_GetChannel(interp, Tcl_GetString(value), &mode);
            if (!channel) {
                return TCL_ERROR;
            }
            if (!(mode & TCL_READABLE)) {
                return fail(interp, "channel is not readable");
            }
            // Taking over stdin, stdout or stderr would tie a stream of the process to the life of
            // a face.
            if (Tcl_IsStandardChannel(channel)) {
                return fail(interp, "can't use standard channel");
            }
        }
        // Font data must arrive byte for byte, so newline translation and character decoding are
        // turned off. Blocking mode keeps a read from coming back short just because data is not
        // there yet. For -channel these settings change the script's own channel.
        Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
        Tcl_SetChannelOption(nullptr, channel, "-encoding", "iso8859-1");
        Tcl_SetChannelOption(nullptr, channel, "-blocking", "true");
        Jstream *stream = channelStream(interp, channel);
        if (!stream) {
            // A file channel was opened here and nobody else would close it; a channel from
            // -channel belongs to the script and stays open.
            if (input == O_FILE) {
                Tcl_Close(interp, channel);
            }
            return fail(interp, "invalid font format");
        }
        face = ImvFont_openFace(library, stream, faceIndex);
        Jstream_release(stream); /* the face keeps its own reference */
    }
    if (!face) {
        // Clears what the failed source may have left, so that the script sees just this message.
        Tcl_ResetResult(interp);
        return fail(interp, "invalid font format");
    }
    /* The handle table takes the face over once registered. */
    imvara::Owned<ImvFont, ImvFont_release> held(face);
    const char *name = VornUtils_registerHandle(fontType(interp), nullptr, face);
    // On this path held still owns the face and releases it on return; after take() the handle
    // table is the sole owner.
    if (!name) {
        return fail(interp, "failed to create a new entry for font");
    }
    held.take();
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

int measureCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "?options? fontname fontsize text");
        return TCL_ERROR;
    }
    Unit unit;
    if (readUnits(interp, objc, objv, 3, &unit) != TCL_OK) {
        return TCL_ERROR;
    }
    // The font is looked up before the size, and the short circuit below keeps its message from
    // being overwritten by a size error.
    ImvFont *font = namedFont(interp, objv[objc - 3]);
    int32_t size;
    if (!font || ImvaraTcl_getFontSize(interp, objv[objc - 2], &size) != 0) {
        return TCL_ERROR;
    }
    /* A size that cannot be set measures nothing: zeros. */
    int32_t advance = 0, above = 0, below = 0;
    ImvFont_measure(font, size, Tcl_GetString(objv[objc - 1]), 1, -1, &advance, &above, &below);
    // Clears any leftover text before the list of advance, height above and depth below the
    // baseline is built.
    Tcl_ResetResult(interp);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, inUnit(advance, unit));
    Tcl_ListObjAppendElement(nullptr, list, inUnit(above, unit));
    Tcl_ListObjAppendElement(nullptr, list, inUnit(below, unit));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int metricsCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "?options? fontname fontsize");
        return TCL_ERROR;
    }
    Unit unit;
    if (readUnits(interp, objc, objv, 2, &unit) != TCL_OK) {
        return TCL_ERROR;
    }
    ImvFont *font = namedFont(interp, objv[objc - 2]);
    int32_t size;
    if (!font || ImvaraTcl_getFontSize(interp, objv[objc - 1], &size) != 0) {
        return TCL_ERROR;
    }
    int32_t ascender = 0, descender = 0;
    // Selector 0 asks for the ascender and 1 for the descender; a negative return means failure,
    // not a negative metric.
    if (ImvFont_getMetrics(font, size, 0, &ascender) < 0 ||
        ImvFont_getMetrics(font, size, 1, &descender) < 0) {
        return fail(interp, "invalid font metrics");
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, inUnit(ascender, unit));
    // The sign is turned before the conversion, so a descender of -192 is reported as 3 in whole
    // units.
    Tcl_ListObjAppendElement(nullptr, list, inUnit(-descender, unit));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// Dispatches on the subcommand. The case numbers follow the order of the options table, so the two
// must change together. clientData is the environment that ImvaraTcl_registerFontCommand passed
// in.
int imvfontObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"create", "delete", "measure", "metrics", nullptr};
    auto *env = static_cast<VornUtilsEnv *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    switch (index) {
    case 0:
        return createCmd(interp, static_cast<ImvFontLib *>(VornUtils_getClientData(env)), objc, objv);
    case 1:
        // Handles are deleted one by one and the first unknown name stops the loop; those before
        // it stay deleted. No names at all is accepted.
        for (int i = 2; i < objc; i++) {
            if (VornUtils_deleteHandle(VornUtils_getHandleType(env, kFontType), Tcl_GetString(objv[i])) !=
                0) {
                Tcl_ResetResult(interp);
                return failf(interp, "invalid font \"%s\"", Tcl_GetString(objv[i]));
            }
        }
        return TCL_OK;
    case 2:
        return measureCmd(interp, objc, objv);
    default:
        return metricsCmd(interp, objc, objv);
    }
}

} // namespace

extern "C" {

// Runs as the handle type's release procedure and drops the reference the table took over in
// createCmd.
void ImvaraTcl_releaseFontHandle(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    if (object) {
        ImvFont_release(static_cast<ImvFont *>(object));
    }
}

// The environment's finalizer: releases the library it has held since registration, then clears
// the pointer so that later lookups through the environment find null.
void ImvaraTcl_fontFini(Tcl_Interp *, VornUtilsEnv *env)
{
    if (auto *library = static_cast<ImvFontLib *>(VornUtils_getClientData(env))) {
        ImvFontLib_release(library);
    }
    VornUtils_setClientData(env, nullptr);
}

int ImvaraTcl_registerFontCommand(Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornUtils_getEnv(interp, kFontEnv);
    // Registering again in the same interpreter reuses the environment, so the library is created
    // once and existing handles remain valid.
    if (!env) {
        env = VornUtils_createEnv(interp, kFontEnv);
        if (!env) {
            return 1;
        }
        // A library that could not be created is stored as null; the command still exists, and its
        // create subcommand answers "font engine not available".
        VornUtils_setClientData(env, ImvFontLib_create());
        VornUtils_setFinalizer(env, ImvaraTcl_fontFini);
    }
    VornUtilsHandleType *type = VornUtils_getHandleType(env, kFontType);
    if (type) {
        VornUtils_setReleaseProc(type, ImvaraTcl_releaseFontHandle);
    }
    Tcl_CreateObjCommand(interp, "imvfont", imvfontObjCmd, env, nullptr);
    return 0;
}

// Leaves no message when the name is unknown; callers add their own. The face stays owned by the
// handle table, so callers must not release it.
ImvFont *ImvaraTcl_findFont(Tcl_Interp *interp, const char *name)
{
    VornUtilsHandleType *type = fontType(interp);
    return type && name ? static_cast<ImvFont *>(VornUtils_getHandle(type, name)) : nullptr;
}

ImvFontLib *ImvaraTcl_getFontLib(Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornUtils_getEnv(interp, kFontEnv);
    return env ? static_cast<ImvFontLib *>(VornUtils_getClientData(env)) : nullptr;
}

// Converts a size word to 26.6 fixed point: 12 becomes 768 and 10.5 becomes 672. Returns 0 on
// success and 1 with a message otherwise, leaving size unwritten. Zero and negative sizes pass.
int ImvaraTcl_getFontSize(Tcl_Interp *interp, Tcl_Obj *word, int32_t *size)
{
    int i;
    double d;
    // The range is checked before multiplying: 33554431 * 64 still fits in int32. A larger integer
    // falls through to the double test, which refuses it as well.
    if (Tcl_GetIntFromObj(nullptr, word, &i) == TCL_OK && i >= INT32_MIN / 64 && i <= INT32_MAX / 64) {
        *size = i * 64;
        return 0;
    }
    // The product is compared as a double before the cast, since casting a value outside the int32
    // range is undefined. What lies beyond 1/64 is cut off toward zero.
    if (Tcl_GetDoubleFromObj(nullptr, word, &d) == TCL_OK && d * 64.0 > INT32_MIN && d * 64.0 < INT32_MAX) {
        *size = (int32_t)(d * 64.0);
        return 0;
    }
    Tcl_ResetResult(interp);
    fail(interp, "invalid font size");
    return 1;
}

} // extern "C"
