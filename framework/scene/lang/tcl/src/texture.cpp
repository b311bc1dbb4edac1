/*
 * texture.cpp -- the widget's textures: `texture` (create, configure,
 * delete and the queries) over the GPU layer's texture maker, uploads from
 * Tk photos in every texture format, `texparameter`, `activetexture` and
 * `bindtexture`. Textures live in the widget's "tex" name map; shaders and
 * fixed-function drawing find them through SceneTexture_find.
 */
#include "scenetcl_int.h"

// Must stand before the GL headers: glext.h declares the prototypes of newer entry points only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <imvaratcl.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The order fixes the format numbers: a name's index plus one is what SceneTexture's format field
// holds, so "rgb565" at index 2 is format 3. The switches and comparisons below use these numbers
// directly, and the format query maps them back by subtracting one.
const char *const kFormats[] = {"rgba", "rgb", "rgb565", "alpha", "luminance", "luminancealpha", nullptr};

/* What one create or configure call asks for. */
struct TextureRequest {
    // parseOptions accepts sizes from 1 upward only, so a negative value can stand for an absent
    // option. After parsing, an image's own size may have filled the gap.
    int width = -1, height = -1; /* -1: not given */
    int format = -1;             /* 1..6, -1 not given */
    int yflip = 0;
    // Both object pointers are borrowed from the command's argument array without taking a
    // reference, so a request must not outlive the command call.
    Tcl_Obj *image = nullptr;
    Tcl_Obj *media = nullptr;
};

const ImvaraTclStub *imageTable(Tcl_Interp *interp, Scene *scene);

// Reads option and value pairs from index first, which is 3 for create and 4 for configure, where
// a name precedes them. No GL object is touched here, so the callers can return on an error with
// nothing to undo. When an option is repeated, the later value wins.
int parseOptions(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
                 TextureRequest *request)
{
    static const char *const options[] = {"-width", "-height", "-format", "-yflip", "-image", "-media", nullptr};
    for (int i = first; i < objc; i += 2) {
        int option = 0;
        // With flags of 0 Tcl also accepts unique abbreviations, so a new option can make a short
        // form that scripts use ambiguous.
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing value after %s option", options[option]));
            return TCL_ERROR;
        }
        Tcl_Obj *value = objv[i + 1];
        int number = 0;
        switch (option) {
        case 0:
        case 1:
            if (Tcl_GetIntFromObj(interp, value, &number) != TCL_OK) {
                return TCL_ERROR;
            }
            // This is only a sanity bound on the argument; makeStorage checks the size against the
            // limit of the actual GL context.
            if (number < 1 || number > 16777216) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s out of range", option == 0 ? "width" : "height"));
                return TCL_ERROR;
            }
            (option == 0 ? request->width : request->height) = number;
            break;
        case 2: {
            // The lookup below gets a null interpreter so that an unknown name leaves no error
            // message behind, as the command carries on with format 1.
            int index = 0;
            /* An unknown format name selects rgba. */
            request->format = Tcl_GetIndexFromObj(nullptr, value, kFormats, "format", 0, &index) == TCL_OK
                                  ? index + 1 : 1;
            break;
        }
        case 3:
            if (Tcl_GetBooleanFromObj(interp, value, &request->yflip) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case 4: request->image = value; break;
        default: request->media = value; break;
        }
    }
    // Checked after the loop, so the conflict is found whichever of the two options comes first.
    if (request->image != nullptr && request->media != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("texture can't have multiple image sources", -1));
        return TCL_ERROR;
    }
    // The image package is asked for the name first, and Tk's photos are searched only when it has
    // no such bitmap. The bitmap is held just long enough to read its size; the upload fetches it
    // again by name.
    const ImvaraTclStub *image = request->image != nullptr ? imageTable(interp, scene) : nullptr;
    ImvaraBitmap *bitmap = image != nullptr ? image->getBitmap(interp, Tcl_GetString(request->image)) : nullptr;
    if (bitmap != nullptr) {
        int w = image->getWidth(bitmap), h = image->getHeight(bitmap);
        image->release(bitmap);
        // An explicit size wins over the image's, separately for each side: a 200x100 image with
        // -width 64 gives a request of 64x100.
        request->width = request->width < 0 ? w : request->width;
        request->height = request->height < 0 ? h : request->height;
    } else if (request->image != nullptr) {
        Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(request->image));
        if (photo == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("image \"%s\" doesn't exist", Tcl_GetString(request->image)));
            return TCL_ERROR;
        }
        int w = 0, h = 0;
        Tk_PhotoGetSize(photo, &w, &h);
        request->width = request->width < 0 ? w : request->width;
        request->height = request->height < 0 ? h : request->height;
    }
    return TCL_OK;
}

/* GL pixel layout of a converted row for a texture format (the
 * luminance formats: as their storage was made, see makeStorage). */
GLenum uploadFormat(const SceneTexture *texture)
{
    switch (texture->format) {
    // Format 3 is sent as three whole bytes per texel, just like format 2, which matches the rows
    // that uploadPhoto builds.
    case 2:
    case 3: return GL_RGB;
    case 4: return GL_ALPHA;
    // makeStorage chose this value together with the internal format, so the upload does not have
    // to query the context again.
    case 5:
    case 6: return texture->pixelFormat;
    default: return GL_RGBA;
    }
}

/* True when the current context has GL's luminance formats: every GL ES
 * version and desktop GL before 3.1 or with the compatibility profile. A
 * core profile has only the one- and two-channel red formats. */
bool hasLegacyLuminance()
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    // The version number holds the major version times 100 plus ten times the minor, so 310 is GL
    // 3.1.
    if (api != 1 || version < 310) {
        return true;
    }
    // Profiles arrived with GL 3.2, so on 3.1 the compatibility extension is the only sign that
    // the old formats remain.
    if (version < 320) {
        return JovGPU_hasExtensionGL("GL_ARB_compatibility") != 0;
    }
    // Starting from 0 means that a query which writes nothing counts as a context with the legacy
    // formats.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) == 0;
}

/* Gives the texture (bound to GL_TEXTURE_2D) storage of the size and
 * format. The luminance formats sample as grey everywhere: GL_LUMINANCE
 * and GL_LUMINANCE_ALPHA where the context has them, else one or two red
 * channels whose swizzle repeats red into green and blue (and takes alpha
 * from the second). A size above GL's largest texture, or storage GL
 * cannot allocate, is refused with a message; the texture is then left
 * without storage. */
int makeStorage(Scene *scene, Tcl_Interp *interp, SceneTexture *texture, int width, int height, int format)
{
    // The storage size can differ from the requested one, and it is the storage size that must fit
    // GL's limit and that later clips the uploads.
    int storageWidth = 0, storageHeight = 0;
    JovGPU_computeTextureSize(width, height, &storageWidth, &storageHeight);
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    // A limit still at 0 means the query gave no answer, and the check is skipped. The refusal
    // comes before any GL name is generated, so there is nothing to delete.
    if (limit > 0 && (storageWidth > limit || storageHeight > limit)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("texture size %dx%d is larger than GL's limit of %d texels per side",
                                               width, height, static_cast<int>(limit)));
        return TCL_ERROR;
    }
    /* GL's error state is read only outside begin / end, where it may be;
     * GL keeps at most one flag per error kind, a handful in all. */
    const int kErrorKinds = 8;
    bool checked = !scene->insideBegin;
    // Old flags are drained first so that an out-of-memory flag read after the allocation belongs
    // to this call. The fixed bound keeps a context that goes on reporting errors from hanging the
    // loop.
    for (int i = 0; checked && i < kErrorKinds && glGetError() != GL_NO_ERROR; i++) {
        /* errors of earlier calls; the subcommands' check has logged them */
    }
    // An id of 0 asks for a new GL name; textureConfigure relies on this to build a replacement
    // beside the old texture.
    if (texture->id == 0) {
        glGenTextures(1, &texture->id);
    }
    texture->pixelFormat = 0;
    if (format == 5 || format == 6) {
        bool legacy = hasLegacyLuminance();
        GLint internal = legacy ? (format == 5 ? GL_LUMINANCE : GL_LUMINANCE_ALPHA) : (format == 5 ? GL_R8 : GL_RG8);
        // For the legacy formats the same enum serves as internal format and as pixel format; the
        // red formats need a sized internal format and a separate pixel format.
        texture->pixelFormat = legacy ? static_cast<GLenum>(internal) : format == 5 ? GL_RED : GL_RG;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture->id);
        // The null pixel pointer only reserves storage; the texels are undefined until an upload
        // fills them.
        glTexImage2D(GL_TEXTURE_2D, 0, internal, storageWidth, storageHeight, 0, texture->pixelFormat,
                     GL_UNSIGNED_BYTE, nullptr);
        if (!legacy) {
            // With format 6, stored bytes 80 and 200 sample as red, green and blue 80 with alpha
            // 200. Format 5 has no second channel, so its alpha is fixed at one.
            const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, format == 5 ? GL_ONE : GL_GREEN};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
    } else if (JovGPU_configureTexture(texture->id, width, height, format) != 0) {
        // A failure deletes the name and puts the id back to 0, so the callers can simply return
        // without deleting anything themselves.
        glDeleteTextures(1, &texture->id);
        texture->id = 0;
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to create texture", -1));
        return TCL_ERROR;
    }
    bool outOfMemory = false;
    for (int i = 0; checked && i < kErrorKinds; i++) {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR) {
            break;
        }
        // Only running out of memory counts as a refusal. Inside begin / end the loop does not
        // run, and the flag stays false.
        outOfMemory = outOfMemory || error == GL_OUT_OF_MEMORY;
    }
    if (outOfMemory) {
        glDeleteTextures(1, &texture->id);
        texture->id = 0;
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("GL has no memory for a texture of %dx%d", width, height));
        return TCL_ERROR;
    }
    // Sizes and format are recorded last, so they describe storage that has really been made.
    texture->storageWidth = storageWidth;
    texture->storageHeight = storageHeight;
    texture->format = format;
    return TCL_OK;
}

/* Converts and uploads a Tk photo's pixels, row by row, clipped to the
 * texture's storage. */
void uploadPhoto(SceneTexture *texture, Tk_PhotoHandle photo, int yflip)
{
    Tk_PhotoImageBlock block{};
    Tk_PhotoGetImage(photo, &block);
    // Clipping to the storage keeps the sub-image calls inside the texture: a photo 300 wide in
    // storage 256 wide gives 256 columns. If the photo is the smaller one, the remaining texels
    // are not written.
    int width = block.width < texture->storageWidth ? block.width : texture->storageWidth;
    int height = block.height < texture->storageHeight ? block.height : texture->storageHeight;
    if (width <= 0 || height <= 0 || block.pixelPtr == nullptr) {
        return;
    }
    // The other offsets are taken relative to red because the row pointer below starts at the red
    // byte. For a block in blue, green, red, alpha order, red is 2, green becomes -1, blue -2 and
    // alpha 1.
    int red = block.offset[0];
    int green = block.offset[1] - red, blue = block.offset[2] - red;
    // One past the later of red and blue; bytes left in the pixel beyond that are taken to hold
    // alpha. A three-byte RGB pixel gives 3, which is not below its size of 3, so it counts as
    // opaque.
    int last = (block.offset[0] > block.offset[2] ? block.offset[0] : block.offset[2]) + 1;
    bool alpha = last < block.pixelSize;
    int alphaOffset = alpha ? block.offset[3] - red : 0;
    glBindTexture(GL_TEXTURE_2D, texture->id);
    /* An RGBA block laid out as the texture wants it goes up in one call. */
    if (texture->format == 1 && block.pixelSize == 4 && red == 0 && green == 1 && blue == 2 && alpha &&
        alphaOffset == 3 && block.pitch % 4 == 0 && !yflip) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The row length is counted in pixels, so a pitch of 1024 bytes becomes 256. It lets GL
        // step over the rest of each source row when the width is clipped, and it must return to 0
        // afterwards because the other uploads expect tight rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, block.pitch / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, block.pixelPtr);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return;
    }
    JOV_ASSERT(texture->format >= 1 && texture->format <= 6);
    // Bytes per texel in the converted row. This has to agree with uploadFormat, or GL would read
    // a different number of bytes than the row holds.
    int channels = texture->format == 1 ? 4 : texture->format <= 3 ? 3 : texture->format == 6 ? 2 : 1;
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    // Converted rows have no padding: five RGB texels take 15 bytes, which is not a multiple of
    // GL's default alignment of 4. The default is restored after the loop.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = uploadFormat(texture);
    for (int y = 0; y < height; ++y) {
        // Flipping counts from the photo's full height, not the clipped one: a photo 100 rows high
        // in storage of 64 rows supplies rows 99 down to 36.
        int source = yflip ? block.height - 1 - y : y;
        const unsigned char *in = block.pixelPtr + static_cast<size_t>(source) * block.pitch + red;
        for (int x = 0; x < width; ++x, in += block.pixelSize) {
            unsigned r = in[0], g = in[green], b = in[blue], a = alpha ? in[alphaOffset] : 255;
            // Integer luminance: the weights add up to 1024, which the shift divides out, so white
            // stays exactly 255 and pure red gives 78030 >> 10 = 76.
            unsigned grey = (306 * r + 601 * g + 117 * b) >> 10;
            unsigned char *out = &row[static_cast<size_t>(x) * channels];
            switch (texture->format) {
            case 1: out[0] = r, out[1] = g, out[2] = b, out[3] = a; break;
            case 2:
            case 3: out[0] = r, out[1] = g, out[2] = b; break;
            case 4: out[0] = a; break;
            case 5: out[0] = grey; break;
            default: out[0] = grey, out[1] = a; break;
            }
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, format, GL_UNSIGNED_BYTE, row.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

/* The image package's bitmap table of the interpreter, or null when the
 * package is not loaded there. */
const ImvaraTclStub *imageTable(Tcl_Interp *interp, Scene *scene)
{
    // The table is fetched once and kept in the state the scene points to. The ready flag is set
    // only after a successful init, so a failed attempt is repeated on the next call and finds a
    // package loaded in the meantime.
    if (scene->state->imvaraReady) {
        return &scene->state->imvara;
    }
    VornUtilsEnv *env = VornUtils_getEnv(interp, "imvara");
    VornUtilsStubInitProc *init = env != nullptr ? VornUtils_getStubInit(env) : nullptr;
    if (init == nullptr || init(&scene->state->imvara) != 0) {
        return nullptr;
    }
    scene->state->imvaraReady = 1;
    return &scene->state->imvara;
}

/* The upload from a locked image-package bitmap: colour mode 11 as RGB,
 * 1 as RGBA, row by row (bottom-up source rows with yflip), clipped to the
 * storage. 1 when the bitmap was taken; a pitch too small for the width is
 * refused with a message. */
int uploadBitmap(Tcl_Interp *interp, const ImvaraTclStub *image, SceneTexture *texture, const char *name,
                 int yflip)
{
    ImvaraBitmap *bitmap = image->getBitmap(interp, name);
    if (bitmap == nullptr) {
        return TCL_OK;
    }
    int status = TCL_OK;
    // The buffer is read only between lock and unlock. Release pairs with getBitmap and runs
    // whether or not the lock succeeded.
    if (image->lock(bitmap) == 0) {
        int mode = image->getColormode(bitmap);
        // A byte count of 0 marks any other colour mode, for which no pixels are uploaded.
        int bytes = mode == IMVARA_COLORMODE_RGB ? 3 : mode == IMVARA_COLORMODE_RGBA ? 4 : 0;
        int width = image->getWidth(bitmap), height = image->getHeight(bitmap), pitch = image->getPitch(bitmap);
        const auto *pixels = static_cast<const unsigned char *>(image->getBuffer(bitmap));
        // This only warns; the upload goes on, and GL converts the rows to the texture's own
        // format.
        if (texture->format != 1 && texture->format != 2) {
            JovLog_print(JOVLOG_WARNING, "scene", "Texture is in unsupported format %d", texture->format);
        }
        // An RGB row 100 pixels wide needs 300 bytes; with a smaller pitch the last row would be
        // read past the end of the buffer.
        if (bytes != 0 && pitch < bytes * width) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("image \"%s\" has an invalid row pitch", name));
            status = TCL_ERROR;
        } else if (bytes != 0 && pixels != nullptr) {
            int w = width < texture->storageWidth ? width : texture->storageWidth;
            int h = height < texture->storageHeight ? height : texture->storageHeight;
            glBindTexture(GL_TEXTURE_2D, texture->id);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // Sending single rows means GL need not know the pitch, so any padding between rows is
            // simply stepped over.
            for (int y = 0; y < h; ++y) {
                int source = yflip ? height - 1 - y : y;
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, bytes == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                                pixels + static_cast<size_t>(source) * pitch);
            }
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
        image->unlock(bitmap);
    }
    image->release(bitmap);
    return status;
}

// Without an image this is a successful no-op, which lets create and configure call it
// unconditionally.
int upload(Tcl_Interp *interp, Scene *scene, SceneTexture *texture, const TextureRequest &request)
{
    if (request.image == nullptr || texture->id == 0) {
        return TCL_OK;
    }
    if (const ImvaraTclStub *image = imageTable(interp, scene)) {
        return uploadBitmap(interp, image, texture, Tcl_GetString(request.image), request.yflip);
    }
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(request.image));
    if (photo != nullptr) {
        uploadPhoto(texture, photo, request.yflip);
    }
    return TCL_OK;
}

// Makes the map on first use. The non-throwing new turns an allocation failure into a null that
// textureCreate reports; SceneTexture_freeResources deletes the map.
std::map<std::string, SceneTexture> *textureMap(Scene *scene)
{
    if (scene->textures == nullptr) {
        scene->textures = new (std::nothrow) std::map<std::string, SceneTexture>();
    }
    return scene->textures;
}

// The texture is built in a local variable and enters the map only after storage and upload have
// succeeded, so a failed create leaves no name behind.
int textureCreate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TextureRequest request;
    if (parseOptions(scene, interp, objc, objv, 3, &request) != TCL_OK) {
        return TCL_ERROR;
    }
    SceneTexture texture;
    // Without a size or an image the texture is 1x1, and without a format it is rgba.
    texture.reqWidth = request.width < 0 ? 1 : request.width;
    texture.reqHeight = request.height < 0 ? 1 : request.height;
    texture.format = request.format < 0 ? 1 : request.format;
    if (makeStorage(scene, interp, &texture, texture.reqWidth, texture.reqHeight, texture.format) != TCL_OK) {
        return TCL_ERROR;
    }
    if (upload(interp, scene, &texture, request) != TCL_OK) {
        // From makeStorage's success until the map takes the texture, the GL name belongs to this
        // function and has to be deleted by hand on each failure.
        glDeleteTextures(1, &texture.id);
        return TCL_ERROR;
    }
    auto *map = textureMap(scene);
    if (map == nullptr) {
        glDeleteTextures(1, &texture.id);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to create texture instance", -1));
        return TCL_ERROR;
    }
    std::string name = Scene_nextName(*map, "tex", &scene->textureCounter);
    (*map)[name] = texture;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

int textureConfigure(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    SceneTexture *texture = SceneTexture_find(scene, Tcl_GetString(objv[3]));
    if (texture == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("texture \"%s\" doesn't exist", Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    TextureRequest request;
    if (parseOptions(scene, interp, objc, objv, 4, &request) != TCL_OK) {
        return TCL_ERROR;
    }
    // Absent options keep the earlier request. When an image was given, parseOptions has already
    // filled in its size, so a new image resizes the texture unless both sides are given.
    int width = request.width < 0 ? texture->reqWidth : request.width;
    int height = request.height < 0 ? texture->reqHeight : request.height;
    int format = request.format < 0 ? texture->format : request.format;
    int storageWidth = 0, storageHeight = 0;
    JovGPU_computeTextureSize(width, height, &storageWidth, &storageHeight);
    // Storage sizes are compared, not requested ones: a new request that comes to the same storage
    // and format keeps the GL texture and its contents.
    if (storageWidth != texture->storageWidth || storageHeight != texture->storageHeight ||
        format != texture->format) {
        /* A size GL cannot store leaves the texture as it was. */
        SceneTexture renewed = *texture;
        // Clearing the id in the copy makes makeStorage generate a second GL name, so the old
        // texture survives if that fails.
        renewed.id = 0;
        if (makeStorage(scene, interp, &renewed, width, height, format) != TCL_OK) {
            return TCL_ERROR;
        }
        if (texture->id != 0) {
            // The old name goes only once its replacement exists. The texture's id therefore
            // changes, and pixels and parameters set on the old name are not carried over.
            glDeleteTextures(1, &texture->id);
        }
        *texture = renewed;
    }
    texture->reqWidth = width;
    texture->reqHeight = height;
    return upload(interp, scene, texture, request);
}

} // namespace

// The pointer leads into the map itself. Adding other textures does not move it, but it is dead
// once its entry is erased or the map is freed.
SceneTexture *SceneTexture_find(Scene *scene, const char *name)
{
    if (scene->textures == nullptr) {
        return nullptr;
    }
    auto found = scene->textures->find(name);
    return found != scene->textures->end() ? &found->second : nullptr;
}

int Scene_textureCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The code below branches on positions in this table: 0 to 2 are handled on their own, 3 to 7
    // index the values array, and 8 is the format query.
    static const char *const commands[] = {"create", "configure", "delete", "width", "height",
                                           "reqwidth", "reqheight", "id", "format", nullptr};
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "mode ?arg arg ...?");
        return TCL_ERROR;
    }
    int command = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], commands, "mode", 0, &command) != TCL_OK) {
        return TCL_ERROR;
    }
    if (command == 0) {
        return textureCreate(scene, interp, objc, objv);
    }
    if (command == 2) {
        // Delete takes any number of names, including none, and passes over unknown ones.
        for (int i = 3; i < objc; ++i) {
            SceneTexture *texture = SceneTexture_find(scene, Tcl_GetString(objv[i]));
            if (texture != nullptr) {
                // The GL name must be deleted before the erase, which ends the life of the entry
                // that holds it.
                glDeleteTextures(1, &texture->id);
                scene->textures->erase(Tcl_GetString(objv[i]));
            }
        }
        return TCL_OK;
    }
    if (objc < 4 || (command != 1 && objc != 4)) {
        Tcl_WrongNumArgs(interp, 3, objv, command == 1 ? "name ?-option value ...?" : "name");
        return TCL_ERROR;
    }
    if (command == 1) {
        return textureConfigure(scene, interp, objc, objv);
    }
    SceneTexture *texture = SceneTexture_find(scene, Tcl_GetString(objv[3]));
    if (texture == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no texture \"%s\"", Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    if (command == 8) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(kFormats[texture->format - 1], -1));
        return TCL_OK;
    }
    // The order must follow the command table from "width" on: "reqwidth" is command 5, so it
    // reads values[2].
    const int values[] = {texture->storageWidth, texture->storageHeight, texture->reqWidth, texture->reqHeight,
                          static_cast<int>(texture->id)};
    Tcl_SetObjResult(interp, Tcl_NewIntObj(values[command - 3]));
    return TCL_OK;
}

// Acts on whatever texture is bound to GL_TEXTURE_2D on the active unit, not on a named one. All
// options are parsed before the first GL call, so a bad argument changes nothing.
int Scene_texParameterCmd(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-minfilter", "-magfilter", "-mipmap", "-wrap", "-wrap_s", "-wrap_t",
                                          nullptr};
    // Nearest and linear names alternate so that the index modulo 2 gives the filter: "linear" is
    // index 3 and yields 1.
    static const char *const filters[] = {"GL_NEAREST", "GL_LINEAR", "nearest", "linear", nullptr};
    // The short names repeat the order of the GL names, so the index modulo 3 picks from
    // wrapValues: "mirrored" is index 4 and yields 1, GL_MIRRORED_REPEAT.
    static const char *const wraps[] = {"GL_CLAMP_TO_EDGE", "GL_MIRRORED_REPEAT", "GL_REPEAT", "clamp",
                                        "mirrored", "repeat", nullptr};
    static const GLenum wrapValues[] = {GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT, GL_REPEAT};
    GLenum minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    int mipmap = -1; /* -1 unset, 0 nearest, 1 linear */
    for (int i = 2; i < objc; i += 2) {
        int option = 0, value = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing argument after %s option", options[option]));
            return TCL_ERROR;
        }
        bool filter = option <= 2;
        if (Tcl_GetIndexFromObj(interp, objv[i + 1], filter ? filters : wraps, filter ? "filter" : "wrap", 0,
                                &value) != TCL_OK) {
            return TCL_ERROR;
        }
        GLenum filterValue = value % 2 == 0 ? GL_NEAREST : GL_LINEAR;
        switch (option) {
        case 0: minFilter = filterValue; break;
        case 1: magFilter = filterValue; break;
        case 2: mipmap = value % 2; break;
        // Pairs apply in order, so a -wrap_s after -wrap changes one axis, while a -wrap after it
        // overrides both.
        case 3: wrapS = wrapT = wrapValues[value % 3]; break;
        case 4: wrapS = wrapValues[value % 3]; break;
        default: wrapT = wrapValues[value % 3]; break;
        }
    }
    // A call without options applies a full default set, mipmaps included.
    bool mipmapping = objc == 2 || mipmap >= 0;
    if (objc == 2) {
        minFilter = GL_LINEAR_MIPMAP_LINEAR, magFilter = GL_LINEAR, wrapS = wrapT = GL_CLAMP_TO_EDGE;
    } else if (mipmap == 0) {
        // GL has one minification setting for both choices, so they are merged here: -minfilter
        // linear with -mipmap nearest gives GL_LINEAR_MIPMAP_NEAREST. With no -minfilter,
        // filtering within a level follows the -mipmap value.
        minFilter = minFilter == GL_LINEAR ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else if (mipmap == 1) {
        minFilter = minFilter == GL_NEAREST ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    }
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    bool modern = api == 1 ? version >= 300 : version >= 300;
    if (mipmapping && modern) {
        // Builds the levels from level 0 as it is now; after a later upload they stay as they were
        // until the command is run again.
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    const struct {
        GLenum name, value;
    } settings[] = {{GL_TEXTURE_MIN_FILTER, minFilter}, {GL_TEXTURE_MAG_FILTER, magFilter},
                    {GL_TEXTURE_WRAP_S, wrapS}, {GL_TEXTURE_WRAP_T, wrapT}};
    for (const auto &setting : settings) {
        // Zero marks a parameter that was not asked for, which keeps its present value; none of
        // the enums used here is 0.
        if (setting.value != 0) {
            glTexParameteri(GL_TEXTURE_2D, setting.name, static_cast<GLint>(setting.value));
        }
    }
    if (mipmapping && !modern) {
        // The older way is a texture parameter, which makes GL rebuild the levels when level 0 is
        // written afterwards.
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    }
    return TCL_OK;
}

int SceneCmd_activetexture(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?unit?");
        return TCL_ERROR;
    }
    if (objc == 2) {
        GLint unit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        // GL reports an enum, so GL_TEXTURE0 + 2 is returned as 2; a value below GL_TEXTURE0 gives
        // -1.
        Tcl_SetObjResult(interp, Tcl_NewIntObj(unit >= GL_TEXTURE0 ? unit - GL_TEXTURE0 : -1));
        return TCL_OK;
    }
    int unit = 0;
    if (Tcl_GetIntFromObj(interp, objv[2], &unit) != TCL_OK) {
        return TCL_ERROR;
    }
    // Negative units are treated as unit 0.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit < 0 ? 0 : unit));
    return TCL_OK;
}

int SceneCmd_bindtexture(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name");
        return TCL_ERROR;
    }
    // Names in the widget's map come first; otherwise an integer is taken as a raw GL texture
    // name, and 0 unbinds the current texture.
    SceneTexture *texture = SceneTexture_find(scene, Tcl_GetString(objv[2]));
    int number = 0;
    if (texture != nullptr) {
        glBindTexture(GL_TEXTURE_2D, texture->id);
    } else if (Tcl_GetIntFromObj(nullptr, objv[2], &number) == TCL_OK) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(number));
    } else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("texture not found", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The widget's GL context has to be current for the deletes to reach its textures. Resetting the
// pointer makes a second call harmless and lets SceneTexture_find report that nothing exists.
void SceneTexture_freeResources(Scene *scene)
{
    if (scene->textures != nullptr) {
        for (auto &entry : *scene->textures) {
            glDeleteTextures(1, &entry.second.id);
        }
        delete scene->textures;
        scene->textures = nullptr;
    }
}
