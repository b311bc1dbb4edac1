/*
 * imvaratcl_int.h -- what the files of the imvara package share: the package
 * record, the subcommand procedure type and table, the value parsers and the
 * option-reading helpers. Not for other layers: they use imvaratcl.h.
 */
#ifndef IMVARATCL_INT_H
#define IMVARATCL_INT_H

#include "imvaratcl.h"
#include "imvara/package.h"

#include <vornpkg/module.h>
#include <vornpkg/registry.h>
#include <vornpkg/tclcompat.h>

/* Environment and handle type names of the package. */
#define IMVARA_ENV "imvara"
#define IMVARA_CORE_ENV "imvara::core"
#define IMVARA_HANDLE_TYPE "imvara"
#define IMVARA_LOG_TAG "imvara"

/* The client data of the "imvara" environment: the module record first. */
typedef struct ImvaraPackage {
    VornModuleData base;
    int32_t tkExtension; /* 1 once the Tk formats and image type are set up here */
} ImvaraPackage;

/* One image subcommand: runs on `bitmap` with its first argument at
 * objv[first]; TCL_OK or TCL_ERROR with the message in the result. */
typedef int ImvaraTclSubcommandProc(ImvaraBitmap *bitmap, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                    int first);

/* An entry of the image subcommand table; a null proc is a subcommand whose
 * code has not landed yet. */
typedef struct ImvaraTclSubcommand {
    const char *name;
    ImvaraTclSubcommandProc *proc;
} ImvaraTclSubcommand;

/* Ids of the `imvara` subcommand table. */
enum ImvaraTclId {
    IMVARA_ID_CREATE = 1,
    IMVARA_ID_RGBCONVERT = 7,
    IMVARA_ID_FIRST_IMAGE = 8, /* "load": the image subcommands start here */
    IMVARA_ID_DETECT = 33,
    IMVARA_ID_LAST = 36
};

IMVARA_BEGIN_DECLS

/* The image subcommand table, ids 8..36 in order, ended by a null name;
 * made on first use and kept for the life of the process. */
const ImvaraTclSubcommand *ImvaraTcl_getImageSubcommands(void);

/* Package entry points. */
VORN_MODULE_DECLARE(Imvara)

int ImvaraTcl_imvaraObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ImvaraTcl_imageObjCmd(VornUtilsHandleType *type, Tcl_HashEntry *entry, const char *name, void *object,
                          void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ImvaraTcl_imageSubcommand(ImvaraBitmap *bitmap, Tcl_Interp *interp, int id, int objc,
                              Tcl_Obj *const objv[], int first);
void ImvaraTcl_releaseImageHandle(VornUtilsHandleType *type, const char *name, void *object,
                                  VornUtilsHandle *handle);
/* The interpreter's handle type "imvara", or null without the package. */
VornUtilsHandleType *ImvaraTcl_handleType(Tcl_Interp *interp);

/* Value parsers: 0 on success, 1 with a message (when interp is given). */
int ImvaraTcl_getColor(Tcl_Interp *interp, Tcl_Obj *value, uint8_t *bytes);
int ImvaraTcl_getPixelFormat(Tcl_Interp *interp, Tcl_Obj *value, int *mode);
int ImvaraTcl_getScaleMode(Tcl_Interp *interp, Tcl_Obj *value, int *mode);

/* Encoders shared with the Tk photo formats. */
int ImvaraTcl_encode(ImvaraBitmap *bitmap, Jstream *stream, const char *formatName);
int ImvaraTcl_encodeToChannel(ImvaraBitmap *bitmap, Tcl_Channel channel, const char *formatName);
Tcl_Obj *ImvaraTcl_encodeToBytes(ImvaraBitmap *bitmap, const char *formatName);

/* The image subcommands of this layer. */
int ImvaraTcl_loadCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_saveCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_copyCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_scaleCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_putCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_getCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_detectCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_colorCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_bgcolorCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_widthCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_heightCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_resizeCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_composeCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_lineCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_plotCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_ovalCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_arcCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_rectangleCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_polygonCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_blankCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_fillCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_textCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_convolutionCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_blurCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_medianCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_windCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_gradientCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_noiseCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);
int ImvaraTcl_qrcodeCmd(ImvaraBitmap *, Tcl_Interp *, int, Tcl_Obj *const[], int);

/* Coordinates (a list of two or more, or the leading integer words) and
 * integer matrices; new arrays (free with Tcl_Free) or null. */
int32_t *ImvaraTcl_getCoords(Tcl_Interp *interp, int count, Tcl_Obj *const words[], int *usedCount,
                             int *valueCount);
int32_t *ImvaraTcl_getMatrix(Tcl_Interp *interp, Tcl_Obj *value, int *rows, int *columns);

/* The font command (environment "imvara::font", handle type "imvfont"). */
int ImvaraTcl_registerFontCommand(Tcl_Interp *interp);
void ImvaraTcl_fontFini(Tcl_Interp *interp, VornUtilsEnv *env);
void ImvaraTcl_releaseFontHandle(VornUtilsHandleType *type, const char *name, void *object,
                                 VornUtilsHandle *handle);
/* The face of a font handle (borrowed) or null; the interpreter's library. */
ImvFont *ImvaraTcl_findFont(Tcl_Interp *interp, const char *name);
ImvFontLib *ImvaraTcl_getFontLib(Tcl_Interp *interp);
/* Points (integer or real) to 26.6 units: 0, or 1 with "invalid font size". */
int ImvaraTcl_getFontSize(Tcl_Interp *interp, Tcl_Obj *word, int32_t *size);

/* The Tk layer: the "imvara" image type (once per thread; 0, or 1 without
 * Tk) and the "-option value" words of a photo's -format option read with
 * the load options (all but the input and format ones) into decode options. */
int ImvaraTcl_registerImageType(Tcl_Interp *interp);
int ImvaraTcl_parsePhotoDecodeOptions(Tcl_Interp *interp, ImvaraFormatOptions *options, Tcl_Size count,
                                      Tcl_Obj *const words[]);

/* Set-up steps of the package's layers (camera command, Tk photo formats
 * and image type, Tk photo bitmaps). */
int ImvaraTcl_initMedia(Tcl_Interp *interp);
int ImvaraTcl_initTkExtension(Tcl_Interp *interp);
ImvaraBitmap *ImvaraTcl_createPhotoBitmap(Tcl_Interp *interp, const char *name);
/* The camera step of name resolution, provided by the media layer and the
 * media library: a retained stream of a media handle, its current frame (a
 * new reference, null before the first frame) and a bitmap over a frame
 * holding its own frame reference. */
typedef struct JovMediaStream JovMediaStream;
typedef struct JovMediaFrame JovMediaFrame;
JovMediaStream *ImvaraTcl_getMediaStream(Tcl_Interp *interp, const char *name);
JovMediaFrame *JovMediaStream_getFrame(JovMediaStream *stream);
int32_t JovMediaStream_release(JovMediaStream *stream);
int32_t JovMediaFrame_release(JovMediaFrame *frame);
ImvaraBitmap *ImvaraTcl_createFrameBitmap(JovMediaFrame *frame);

IMVARA_END_DECLS

/* ---- option reading (C++ helpers of the subcommands) ---- */
#ifdef __cplusplus
#include <imvara/guard.hpp>

#include <memory>

namespace imvaratcl {

/* Sets "missing value after <option> option" and answers TCL_ERROR. */
int missingValue(Tcl_Interp *interp, const char *option);
/* Sets the result to the text and answers TCL_ERROR. */
int fail(Tcl_Interp *interp, const char *text);
/* Sets the result to the formatted text and answers TCL_ERROR. */
int failf(Tcl_Interp *interp, const char *format, const char *word);

/* A reference to a bitmap dropped at scope end. */
using BitmapRef = imvara::BitmapRef;

/* A Tcl_Alloc'd block given back with Tcl_Free at scope end, unless
 * released to the caller (who then frees it with Tcl_Free). */
struct TclFree {
    void operator()(void *block) const { Tcl_Free(static_cast<char *>(block)); }
};
template <class T>
using TclBlock = std::unique_ptr<T, TclFree>;

/* Resolves an image name (handle, camera frame, Tk photo) for a subcommand;
 * null with "image \"<name>\" doesn't exist" in the result. */
ImvaraBitmap *resolveImage(Tcl_Interp *interp, Tcl_Obj *name);

} // namespace imvaratcl
#endif

#endif /* IMVARATCL_INT_H */
