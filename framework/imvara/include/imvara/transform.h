/*
 * transform.h -- the parameters and geometry of every decode and transform:
 * format options, the decoder state and the fitting arithmetic, the
 * Transformer row pipeline between decoders and bitmaps, the colour shader,
 * and bitmap-to-bitmap decode, transform and tensor export.
 */
#ifndef IMVARA_TRANSFORM_H
#define IMVARA_TRANSFORM_H

#include "base.h"
#include "bitmap.h"
#include "rect.h"
#include "records.h"
#include <jovsal/object.h>
#include <jovsal/stream.h>

IMVARA_BEGIN_DECLS

typedef struct ImvaraFormat ImvaraFormat;
typedef struct ImvaraFormatOptions ImvaraFormatOptions;
typedef struct ImvaraShader ImvaraShader;
typedef struct ImvaraShaderEffect ImvaraShaderEffect;
typedef struct Transformer Transformer;

/* Scale modes. */
#define IMVARA_SCALE_NONE 0
#define IMVARA_SCALE_LETTERBOX 1
#define IMVARA_SCALE_CROP 2
#define IMVARA_SCALE_STRETCH 3
#define IMVARA_SCALE_HALFQUICK 129
#define IMVARA_SCALE_HALFAVERAGE 130

typedef int (*ImvaraPrepareFunc)(ImvaraFormatOptions *options, ImvaraDecoderState *state);

/* ---- format options ---- */

JOVSAL_CLASS_DECLARE(ImvaraFormatOptions);
/* A record with every default, or null. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_create(void);
IMVARA_API int ImvaraFormatOptions_isinstance(void *object);
/* Every field copied; the copy holds its own shader reference. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_copy(ImvaraFormatOptions *options);

#define IMVARA_OPTION_INT(Name)                                                                    \
    IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_set##Name(ImvaraFormatOptions *o,          \
                                                                  int32_t value);                  \
    IMVARA_API int32_t ImvaraFormatOptions_get##Name(ImvaraFormatOptions *o);
#define IMVARA_OPTION_FLOAT(Name)                                                                  \
    IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_set##Name(ImvaraFormatOptions *o,          \
                                                                  float value);                    \
    IMVARA_API float ImvaraFormatOptions_get##Name(ImvaraFormatOptions *o);
IMVARA_OPTION_INT(Width)
IMVARA_OPTION_INT(Height)
IMVARA_OPTION_INT(MaxWidth)
IMVARA_OPTION_INT(MaxHeight)
IMVARA_OPTION_INT(MinWidth)
IMVARA_OPTION_INT(MinHeight)
IMVARA_OPTION_INT(ScaleMode)
IMVARA_OPTION_INT(AdjustMode)
IMVARA_OPTION_INT(ResizeTarget)
IMVARA_OPTION_INT(Reserved)
IMVARA_OPTION_INT(Quality)
IMVARA_OPTION_INT(Effort)
IMVARA_OPTION_INT(Subsampling)
IMVARA_OPTION_INT(Progressive)
IMVARA_OPTION_INT(Smoothing)
IMVARA_OPTION_INT(Index)
IMVARA_OPTION_INT(EncoderMode)
IMVARA_OPTION_FLOAT(Sharpen)
IMVARA_OPTION_FLOAT(Angle)
IMVARA_OPTION_FLOAT(Blur)
IMVARA_OPTION_FLOAT(Dpi)
IMVARA_OPTION_FLOAT(Alpha)
IMVARA_OPTION_FLOAT(ScaleX)
IMVARA_OPTION_FLOAT(ScaleY)
#undef IMVARA_OPTION_INT
#undef IMVARA_OPTION_FLOAT
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setSize(ImvaraFormatOptions *o, int32_t w,
                                                            int32_t h);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setMaxSize(ImvaraFormatOptions *o, int32_t w,
                                                               int32_t h);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setMinSize(ImvaraFormatOptions *o, int32_t w,
                                                               int32_t h);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setScale(ImvaraFormatOptions *o, float s);
/* Colour bytes R, G, B, A read as one little-endian word. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setBackground(ImvaraFormatOptions *o,
                                                                  uint32_t color);
IMVARA_API uint32_t ImvaraFormatOptions_getBackground(ImvaraFormatOptions *o);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setOriginAnchor(ImvaraFormatOptions *o,
                                                                    float x, float y);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setRelativeOriginAnchor(ImvaraFormatOptions *o,
                                                                            float fx, float fy);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setExtentAnchor(ImvaraFormatOptions *o,
                                                                    float w, float h);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setRelativeExtentAnchor(ImvaraFormatOptions *o,
                                                                            float fw, float fh);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setAnchors(ImvaraFormatOptions *o, float x,
                                                               float y, float w, float h);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setRelativeAnchors(ImvaraFormatOptions *o,
                                                                       float fx, float fy,
                                                                       float fw, float fh);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_clearAnchors(ImvaraFormatOptions *o);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setFormat(ImvaraFormatOptions *o,
                                                              ImvaraFormat *format);
IMVARA_API ImvaraFormat *ImvaraFormatOptions_getFormat(ImvaraFormatOptions *o);
/* The options hold a reference to their shader. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setShader(ImvaraFormatOptions *o,
                                                              ImvaraShader *shader);
IMVARA_API ImvaraShader *ImvaraFormatOptions_getShader(ImvaraFormatOptions *o);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setUserPointer(ImvaraFormatOptions *o,
                                                                   void *pointer);
IMVARA_API void *ImvaraFormatOptions_getUserPointer(ImvaraFormatOptions *o);
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setPrepareHook(ImvaraFormatOptions *o,
                                                                   ImvaraPrepareFunc hook);
IMVARA_API ImvaraPrepareFunc ImvaraFormatOptions_getPrepareHook(ImvaraFormatOptions *o);

/* ---- decoder state and geometry ---- */

JOVSAL_CLASS_DECLARE(ImvaraDecoderState);
IMVARA_API int ImvaraDecoderState_isinstance(void *object);
/* Holds a reference to the options (new defaults for null), or null. */
IMVARA_API ImvaraDecoderState *ImvaraDecoderState_create(ImvaraFormatOptions *options);
IMVARA_API ImvaraDecoderState *ImvaraDecoderState_createDefault(void);
IMVARA_API int ImvaraDecoderState_setOptions(ImvaraDecoderState *state,
                                             ImvaraFormatOptions *options);
IMVARA_API ImvaraFormatOptions *ImvaraDecoderState_getOptions(ImvaraDecoderState *state);
IMVARA_API int ImvaraDecoderState_setSourceSize(ImvaraDecoderState *state, float width,
                                                float height);
IMVARA_API float ImvaraDecoderState_getSourceWidth(ImvaraDecoderState *state);
IMVARA_API float ImvaraDecoderState_getSourceHeight(ImvaraDecoderState *state);
IMVARA_API int ImvaraDecoderState_prepare(ImvaraDecoderState *state);
/* "none", "letterbox", "crop", "stretch", "halfquick", "halfaverage" or "?". */
IMVARA_API const char *Imvara_scaleModeName(int mode);

IMVARA_API ImvaraRect *ImvaraFormatOptions_computeRegion(ImvaraFormatOptions *o, ImvaraRect *out,
                                                         float width, float height);
IMVARA_API ImvaraRectI *ImvaraFormatOptions_computeSourceRect(ImvaraFormatOptions *o,
                                                              ImvaraRectI *out, int32_t width,
                                                              int32_t height);
IMVARA_API void ImvaraFormatOptions_computeTargetSize(ImvaraFormatOptions *o, ImvaraRectI *out,
                                                      int32_t width, int32_t height);
IMVARA_API int ImvaraFormatOptions_fit(ImvaraFormatOptions *o, const ImvaraRect *region,
                                       int32_t targetWidth, int32_t targetHeight,
                                       ImvaraRect *source, ImvaraRectI *destination);
IMVARA_API int ImvaraFormatOptions_fitGeometry(ImvaraBitmap *bitmap, ImvaraFormatOptions *o,
                                               float width, float height, ImvaraRect *source,
                                               ImvaraRectI *destination);
IMVARA_API int ImvaraBitmap_computeDecodeGeometry(ImvaraBitmap *bitmap, ImvaraFormatOptions *o,
                                                  int32_t width, int32_t height,
                                                  ImvaraRectI *source, ImvaraRectI *destination);

/* ---- the row pipeline ---- */

typedef void (*TransformerRowFunc)(Transformer *transformer, void *data, const void *row);

JOVSAL_CLASS_DECLARE(Transformer);
IMVARA_API Transformer *Transformer_create(void);
IMVARA_API int Transformer_setRowCallback(Transformer *t, TransformerRowFunc callback, void *data);
/* The bitmap is borrowed and stays locked from the first row until release. */
IMVARA_API int Transformer_setOutput(Transformer *t, ImvaraBitmap *bitmap, int32_t x, int32_t y);
IMVARA_API int Transformer_setSizes(Transformer *t, int32_t sourceWidth, int32_t sourceHeight,
                                    int32_t destinationWidth, int32_t destinationHeight);
IMVARA_API int Transformer_setCrop(Transformer *t, int32_t x, int32_t y, int32_t width,
                                   int32_t height);
IMVARA_API int Transformer_setColormodes(Transformer *t, int sourceMode, int destinationMode);
IMVARA_API int Transformer_setSmoothing(Transformer *t, int flag);
IMVARA_API int Transformer_setMirror(Transformer *t, int flag);
IMVARA_API int Transformer_setBottomUp(Transformer *t, int flag);
IMVARA_API int Transformer_setSharpen(Transformer *t, float strength);
IMVARA_API int Transformer_loadKernel(Transformer *t, const int32_t *weights, int32_t divisor);
IMVARA_API int Transformer_setShader(Transformer *t, ImvaraShader *shader);
IMVARA_API int Transformer_setHistogram(Transformer *t, int32_t count);
/* One source row of sourceWidth pixels, top row first. */
IMVARA_API int Transformer_pushRow(Transformer *t, const void *row);
/* Flushes and unlocks what the transformer holds (release does it too). */
IMVARA_API int Transformer_finish(Transformer *t);

/* ---- colour shader ---- */

JOVSAL_CLASS_DECLARE(ImvaraShader);
JOVSAL_CLASS_DECLARE(ImvaraShaderEffect);
IMVARA_API ImvaraShader *ImvaraShader_create(void);
IMVARA_API int ImvaraShader_isinstance(void *object);
IMVARA_API ImvaraShaderEffect *ImvaraShaderEffect_create(void);
IMVARA_API int ImvaraShaderEffect_isinstance(void *object);
IMVARA_API int ImvaraShader_addEffect(ImvaraShader *shader, ImvaraShaderEffect *effect);
/* The last effect when it is a colour effect, else a new one (borrowed). */
IMVARA_API ImvaraShaderEffect *ImvaraShader_colorEffect(ImvaraShader *shader);
IMVARA_API int ImvaraShader_saturation(ImvaraShader *shader, float factor);
IMVARA_API int ImvaraShader_exposure(ImvaraShader *shader, float x);
IMVARA_API int ImvaraShader_contrast(ImvaraShader *shader, float x);
IMVARA_API int ImvaraShader_brightness(ImvaraShader *shader, float x);
IMVARA_API int ImvaraShader_temperature(ImvaraShader *shader, float kelvin);
IMVARA_API int ImvaraShader_warmth(ImvaraShader *shader, float x);
/* Exactly 768 bytes of tone curves (red, green, blue). */
IMVARA_API int ImvaraShader_loadCurves(ImvaraShader *shader, Jstream *stream);
IMVARA_API int ImvaraShader_addOverlay(ImvaraShader *shader, ImvaraBitmap *bitmap, int mode);
IMVARA_API int ImvaraShader_getEffectCount(ImvaraShader *shader);
IMVARA_API int ImvaraShader_getOverlayCount(ImvaraShader *shader);
IMVARA_API int ImvaraShader_applyRow(ImvaraShader *shader, void *row, int32_t count, int mode,
                                     int32_t width, int32_t rows, int32_t offset, int32_t index);
IMVARA_API int ImvaraShader_applyToBitmap(ImvaraBitmap *bitmap, ImvaraShader *shader);

/* ---- bitmap to bitmap ---- */

/* Rows transferred, or -1; see the decode sequence. */
IMVARA_API int ImvaraBitmap_decode(ImvaraBitmap *destination, ImvaraBitmap *source,
                                   ImvaraDecoderState *state, ImvaraRectI *outDestination,
                                   ImvaraRectI *outSource);
IMVARA_API int ImvaraBitmap_transform(ImvaraBitmap *destination, ImvaraBitmap *source,
                                      ImvaraFormatOptions *options);
/* A height x width x 3 tensor in 0..1, letterboxed onto grey when the size
 * differs (-1: the bitmap's own); owned by the caller, or null. */
IMVARA_API JovTensor *ImvaraBitmap_toTensor(ImvaraBitmap *bitmap, int32_t width, int32_t height);

IMVARA_END_DECLS

#endif /* IMVARA_TRANSFORM_H */
