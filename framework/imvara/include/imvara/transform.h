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

/* The reference-counted options class (_retain / _release); the last release drops the shader
 * reference. One thread changes a record at a time; a record is safe to share once no one sets it
 * any more. */
JOVSAL_CLASS_DECLARE(ImvaraFormatOptions);
/* A record with every default, or null. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_create(void);
/* 1 when object is a non-null ImvaraFormatOptions, else 0. */
IMVARA_API int ImvaraFormatOptions_isinstance(void *object);
/* Every field copied; the copy holds its own shader reference. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_copy(ImvaraFormatOptions *options);

#define IMVARA_OPTION_INT(Name)                                                                              \
    IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_set##Name(ImvaraFormatOptions *o, int32_t value);    \
    IMVARA_API int32_t ImvaraFormatOptions_get##Name(ImvaraFormatOptions *o);
#define IMVARA_OPTION_FLOAT(Name)                                                                            \
    IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_set##Name(ImvaraFormatOptions *o, float value);      \
    IMVARA_API float ImvaraFormatOptions_get##Name(ImvaraFormatOptions *o);
/* Target width and height in pixels; -1 (the default and the null getter answer) means the source
 * size times the scale. */
IMVARA_OPTION_INT(Width)
/* See Width; the setters return o (null stays null), so calls chain. */
IMVARA_OPTION_INT(Height)
/* Upper bounds of the target size; -1 (default, null) for none. */
IMVARA_OPTION_INT(MaxWidth)
/* See MaxWidth. */
IMVARA_OPTION_INT(MaxHeight)
/* Lower bounds of the target size, applied after the upper bounds; -1 (default, null) for none. */
IMVARA_OPTION_INT(MinWidth)
/* See MinWidth. */
IMVARA_OPTION_INT(MinHeight)
/* How the source fits a target of another shape: IMVARA_SCALE_* (default and null answer 2,
 * crop). */
IMVARA_OPTION_INT(ScaleMode)
/* 0, 1 or 2 (2: a rotated target grows to the turned bounding box); other values are logged and
 * ignored. Getter: 0 for null. */
IMVARA_OPTION_INT(AdjustMode)
/* Non-zero (default): the destination bitmap is resized to the fitted size; 0: the picture is
 * fitted into the destination as it is. The getter answers 0 or 1 (1 for null). */
IMVARA_OPTION_INT(ResizeTarget)
/* A word kept for format plug-ins (none built in reads it); the getter answers -1 for a negative
 * value or null. */
IMVARA_OPTION_INT(Reserved)
/* Encoder quality; the getter answers 85 when unset (negative) or null and at most 100. */
IMVARA_OPTION_INT(Quality)
/* Encoder effort; the getter answers -1 when unset or null and at most 100. */
IMVARA_OPTION_INT(Effort)
/* Encoder chroma subsampling choice; -1 (default, null) lets the encoder choose. */
IMVARA_OPTION_INT(Subsampling)
/* Encoder progressive flag; -1 (default, null) lets the encoder choose. */
IMVARA_OPTION_INT(Progressive)
/* Resampling smoothing flag passed to the transformer; -1 (default, null) keeps its default. */
IMVARA_OPTION_INT(Smoothing)
/* Frame or page index stored for multi-image plug-ins (no built-in format reads it); default and
 * null answer 0. */
IMVARA_OPTION_INT(Index)
/* JPEG transcode marker mode 0, 1 or 2 (unset: 2); any other value is stored as -1 (unset, also
 * the null answer). */
IMVARA_OPTION_INT(EncoderMode)
/* Sharpening strength (>0 builds a 3x3 kernel in the transformer); default and null 0. */
IMVARA_OPTION_FLOAT(Sharpen)
/* Rotation angle in degrees; default and null 0 (a non-finite angle is no rotation). */
IMVARA_OPTION_FLOAT(Angle)
/* Box-blur radius applied after a decode or JPEG transcode when >= 1 (truncated); default and
 * null 0. */
IMVARA_OPTION_FLOAT(Blur)
/* A resolution word stored for callers; no built-in format reads it. Default and null 0. */
IMVARA_OPTION_FLOAT(Dpi)
/* An opacity factor stored for callers; no built-in format reads it. Default and null 1. */
IMVARA_OPTION_FLOAT(Alpha)
/* Horizontal scale of the source size; the getter answers 1 for null or a non-finite value. */
IMVARA_OPTION_FLOAT(ScaleX)
/* Vertical scale of the source size; the getter answers 1 for null or a non-finite value. */
IMVARA_OPTION_FLOAT(ScaleY)
#undef IMVARA_OPTION_INT
#undef IMVARA_OPTION_FLOAT
/* Sets Width and Height together; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setSize(ImvaraFormatOptions *o, int32_t w, int32_t h);
/* Sets MaxWidth and MaxHeight together; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setMaxSize(ImvaraFormatOptions *o, int32_t w, int32_t h);
/* Sets MinWidth and MinHeight together; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setMinSize(ImvaraFormatOptions *o, int32_t w, int32_t h);
/* Sets ScaleX and ScaleY to s; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setScale(ImvaraFormatOptions *o, float s);
/* Colour bytes R, G, B, A read as one little-endian word. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setBackground(ImvaraFormatOptions *o, uint32_t color);
/* The stored background colour; 0 (default, also for null). */
IMVARA_API uint32_t ImvaraFormatOptions_getBackground(ImvaraFormatOptions *o);
/* The source region starts at (x, y) source pixels (replaces a relative origin); returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setOriginAnchor(ImvaraFormatOptions *o, float x, float y);
/* The source region starts at fractions (fx, fy) of the source size, truncated to whole pixels
 * (replaces a pixel origin); returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setRelativeOriginAnchor(ImvaraFormatOptions *o, float fx,
                                                                            float fy);
/* The source region is w x h source pixels (replaces a relative extent); returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setExtentAnchor(ImvaraFormatOptions *o, float w, float h);
/* The source region is fractions (fw, fh) of the source size (replaces a pixel extent);
 * returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setRelativeExtentAnchor(ImvaraFormatOptions *o, float fw,
                                                                            float fh);
/* setOriginAnchor and setExtentAnchor in one call; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setAnchors(ImvaraFormatOptions *o, float x, float y,
                                                               float w, float h);
/* setRelativeOriginAnchor and setRelativeExtentAnchor in one call; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setRelativeAnchors(ImvaraFormatOptions *o, float fx,
                                                                       float fy, float fw, float fh);
/* Drops both anchors, so the region is the whole source again; returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_clearAnchors(ImvaraFormatOptions *o);
/* Stores the format to encode with (borrowed: format records belong to their registry);
 * returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setFormat(ImvaraFormatOptions *o, ImvaraFormat *format);
/* The stored format, or null. */
IMVARA_API ImvaraFormat *ImvaraFormatOptions_getFormat(ImvaraFormatOptions *o);
/* The options hold a reference to their shader. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setShader(ImvaraFormatOptions *o, ImvaraShader *shader);
/* The shader (borrowed; retain it to keep it), or null. */
IMVARA_API ImvaraShader *ImvaraFormatOptions_getShader(ImvaraFormatOptions *o);
/* Stores a caller's word for prepare hooks and plug-ins (never freed); returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setUserPointer(ImvaraFormatOptions *o, void *pointer);
/* The stored word, or null. */
IMVARA_API void *ImvaraFormatOptions_getUserPointer(ImvaraFormatOptions *o);
/* Stores the hook ImvaraDecoderState_prepare calls once the source size is known (null clears it);
 * returns o. */
IMVARA_API ImvaraFormatOptions *ImvaraFormatOptions_setPrepareHook(ImvaraFormatOptions *o,
                                                                   ImvaraPrepareFunc hook);
/* The stored hook, or null. */
IMVARA_API ImvaraPrepareFunc ImvaraFormatOptions_getPrepareHook(ImvaraFormatOptions *o);

/* ---- decoder state and geometry ---- */

/* The reference-counted decode state (_retain / _release): the options in use and the source size;
 * the last release drops the options reference. */
JOVSAL_CLASS_DECLARE(ImvaraDecoderState);
/* 1 when object is a non-null ImvaraDecoderState, else 0. */
IMVARA_API int ImvaraDecoderState_isinstance(void *object);
/* Holds a reference to the options (new defaults for null), or null. */
IMVARA_API ImvaraDecoderState *ImvaraDecoderState_create(ImvaraFormatOptions *options);
/* ImvaraDecoderState_create(null): a state over new default options, or null. */
IMVARA_API ImvaraDecoderState *ImvaraDecoderState_createDefault(void);
/* Holds a reference to the options (new defaults for null) and drops the previous ones; 0, or -1
 * for a null state or no memory (the old options stay). */
IMVARA_API int ImvaraDecoderState_setOptions(ImvaraDecoderState *state, ImvaraFormatOptions *options);
/* The options in use (borrowed), or null for a null state. */
IMVARA_API ImvaraFormatOptions *ImvaraDecoderState_getOptions(ImvaraDecoderState *state);
/* Records the source size (negative sides read as 0; origin 0, 0); 0, or -1 for null. */
IMVARA_API int ImvaraDecoderState_setSourceSize(ImvaraDecoderState *state, float width, float height);
/* The recorded source width; 0 for null. */
IMVARA_API float ImvaraDecoderState_getSourceWidth(ImvaraDecoderState *state);
/* The recorded source height; 0 for null. */
IMVARA_API float ImvaraDecoderState_getSourceHeight(ImvaraDecoderState *state);
/* Runs the options' prepare hook, if any, and answers its result; 0 without hook or for a null
 * state. Decoders call it once the source size is set; non-zero aborts the decode. */
IMVARA_API int ImvaraDecoderState_prepare(ImvaraDecoderState *state);
/* "none", "letterbox", "crop", "stretch", "halfquick", "halfaverage" or "?". */
IMVARA_API const char *Imvara_scaleModeName(int mode);

/* Writes into out the part of a width x height source the anchors select, clipped to the source (0
 * x 0 when empty; the whole source for null options or an empty or non-finite size). Returns out,
 * or null for a null out. */
IMVARA_API ImvaraRect *ImvaraFormatOptions_computeRegion(ImvaraFormatOptions *o, ImvaraRect *out, float width,
                                                         float height);
/* computeRegion for integer sizes, rounded to whole pixels inside the source; returns out, or null
 * for a null out. */
IMVARA_API ImvaraRectI *ImvaraFormatOptions_computeSourceRect(ImvaraFormatOptions *o, ImvaraRectI *out,
                                                              int32_t width, int32_t height);
/* Writes into out (origin 0, 0) the size a width x height picture takes after rotation: the turned
 * bounding box when Angle is non-zero and finite, ResizeTarget is set and AdjustMode is 2, else
 * the size unchanged. A null out is ignored. */
IMVARA_API void ImvaraFormatOptions_computeTargetSize(ImvaraFormatOptions *o, ImvaraRectI *out, int32_t width,
                                                      int32_t height);
/* Fits the region (from computeRegion) into a target of targetWidth x targetHeight (-1: Width /
 * Height of the options, else the scaled region), bounded by the Max and Min sizes, following
 * ScaleMode. Writes the source part used into source and the destination rectangle into
 * destination (both 0 when nothing is drawn). 0, or -1 when region, source or destination is null.
 * Null options read as defaults. */
IMVARA_API int ImvaraFormatOptions_fit(ImvaraFormatOptions *o, const ImvaraRect *region, int32_t targetWidth,
                                       int32_t targetHeight, ImvaraRect *source, ImvaraRectI *destination);
/* computeRegion of a width x height source then fit: into the bitmap's current size when
 * ResizeTarget is 0 and a bitmap is given, else into the options' target size. 0, or -1 for a null
 * source or destination. */
IMVARA_API int ImvaraFormatOptions_fitGeometry(ImvaraBitmap *bitmap, ImvaraFormatOptions *o, float width,
                                               float height, ImvaraRect *source, ImvaraRectI *destination);
/* fitGeometry with the source part rounded to whole pixels of the width x height source (written
 * into source when non-null); answers fitGeometry's result. */
IMVARA_API int ImvaraBitmap_computeDecodeGeometry(ImvaraBitmap *bitmap, ImvaraFormatOptions *o, int32_t width,
                                                  int32_t height, ImvaraRectI *source,
                                                  ImvaraRectI *destination);

/* ---- the row pipeline ---- */

typedef void (*TransformerRowFunc)(Transformer *transformer, void *data, const void *row);

/* The reference-counted row pipeline (_retain / _release; the last release finishes it). Set it up
 * with the setters, then push rows; one thread drives a transformer. */
JOVSAL_CLASS_DECLARE(Transformer);
/* A transformer with nothing set, or null when out of memory. */
IMVARA_API Transformer *Transformer_create(void);
/* Called with every finished destination row (destination colour mode, width pixels), after
 * it is handed to the output bitmap (if any); data is passed through. The setters answer 0, or
 * -1 for a null transformer or once the first row was pushed. */
IMVARA_API int Transformer_setRowCallback(Transformer *t, TransformerRowFunc callback, void *data);
/* The bitmap is borrowed and stays locked from the first row until release. */
IMVARA_API int Transformer_setOutput(Transformer *t, ImvaraBitmap *bitmap, int32_t x, int32_t y);
/* Source row size and count, and the destination size the rows are resampled to. */
IMVARA_API int Transformer_setSizes(Transformer *t, int32_t sourceWidth, int32_t sourceHeight,
                                    int32_t destinationWidth, int32_t destinationHeight);
/* The source part that is used; clipped to the source on the first row (empty or zero size: the
 * whole source). */
IMVARA_API int Transformer_setCrop(Transformer *t, int32_t x, int32_t y, int32_t width, int32_t height);
/* The colour modes of pushed rows and of the resampled destination rows. */
IMVARA_API int Transformer_setColormodes(Transformer *t, int sourceMode, int destinationMode);
/* Non-zero: smooth (averaging) resampling. */
IMVARA_API int Transformer_setSmoothing(Transformer *t, int flag);
/* Non-zero: each destination row is mirrored left to right. */
IMVARA_API int Transformer_setMirror(Transformer *t, int flag);
/* Non-zero: destination rows are written into the output from the bottom up. */
IMVARA_API int Transformer_setBottomUp(Transformer *t, int flag);
/* A strength > 0 (finite) builds a 3x3 sharpening kernel scaled by 1024; anything else turns
 * filtering off. */
IMVARA_API int Transformer_setSharpen(Transformer *t, float strength);
/* Copies 9 weights and turns filtering on (weights null or divisor 0: off). The filter uses
 * weights[4] for the centre and weights[3] for each of the four edge neighbours, scaled by 1/1024;
 * the corners and the divisor are not used. */
IMVARA_API int Transformer_loadKernel(Transformer *t, const int32_t *weights, int32_t divisor);
/* Holds a reference to the shader applied to each destination row (null drops it); -1 also when
 * the shader cannot be retained. */
IMVARA_API int Transformer_setShader(Transformer *t, ImvaraShader *shader);
/* A count > 0 asks for luma and per-channel histograms of the pushed (cropped) rows. */
IMVARA_API int Transformer_setHistogram(Transformer *t, int32_t count);
/* One source row of sourceWidth pixels, top row first. */
IMVARA_API int Transformer_pushRow(Transformer *t, const void *row);
/* Flushes and unlocks what the transformer holds (release does it too). */
IMVARA_API int Transformer_finish(Transformer *t);

/* ---- colour shader ---- */

/* The reference-counted colour shader (_retain / _release): an ordered list of effects applied to
 * each row. One thread changes a shader at a time. */
JOVSAL_CLASS_DECLARE(ImvaraShader);
/* The reference-counted effect class (_retain / _release): a colour effect (kind 1) or an overlay
 * (kind 2). */
JOVSAL_CLASS_DECLARE(ImvaraShaderEffect);
/* An empty shader, or null when out of memory. */
IMVARA_API ImvaraShader *ImvaraShader_create(void);
/* 1 when object is a non-null ImvaraShader, else 0. */
IMVARA_API int ImvaraShader_isinstance(void *object);
/* An effect of kind 0 (no effect) with neutral values, or null. */
IMVARA_API ImvaraShaderEffect *ImvaraShaderEffect_create(void);
/* 1 when object is a non-null ImvaraShaderEffect, else 0. */
IMVARA_API int ImvaraShaderEffect_isinstance(void *object);
/* Appends the effect; the shader's list holds its own reference. 0, or -1 for a null shader or
 * effect or no memory. */
IMVARA_API int ImvaraShader_addEffect(ImvaraShader *shader, ImvaraShaderEffect *effect);
/* The last effect when it is a colour effect, else a new one (borrowed). */
IMVARA_API ImvaraShaderEffect *ImvaraShader_colorEffect(ImvaraShader *shader);
/* Multiplies the colour effect's saturation by factor (0: grey, 1: unchanged); 0, or -1 for a null
 * shader, a non-finite factor or no memory. */
IMVARA_API int ImvaraShader_saturation(ImvaraShader *shader, float factor);
/* Adds x to the colour effect's exposure (1.0 = 1024 internal units); 0, or -1 for a null shader,
 * a non-finite x or no memory. */
IMVARA_API int ImvaraShader_exposure(ImvaraShader *shader, float x);
/* Adds x to the colour effect's contrast (1.0 = 1024 internal units); 0, or -1 as for exposure. */
IMVARA_API int ImvaraShader_contrast(ImvaraShader *shader, float x);
/* Adds x times 255 to the colour effect's brightness; 0, or -1 as for exposure. */
IMVARA_API int ImvaraShader_brightness(ImvaraShader *shader, float x);
/* Sets the colour temperature in kelvin, clamped to 1000..20000 (0 or less: 6500, neutral); 0, or
 * -1 for a null shader or no memory. */
IMVARA_API int ImvaraShader_temperature(ImvaraShader *shader, float kelvin);
/* Temperature from a warmth in -1..1 (-1: 1000 K, 0: 6500 K, 1: 20000 K; beyond clamps); answers
 * as ImvaraShader_temperature. */
IMVARA_API int ImvaraShader_warmth(ImvaraShader *shader, float x);
/* Exactly 768 bytes of tone curves (red, green, blue). */
IMVARA_API int ImvaraShader_loadCurves(ImvaraShader *shader, Jstream *stream);
/* Appends an overlay effect that composes the bitmap (retained) over each row with the compose
 * mode, its rows stretched over the target height; 0, or -1 for null arguments or no memory. */
IMVARA_API int ImvaraShader_addOverlay(ImvaraShader *shader, ImvaraBitmap *bitmap, int mode);
/* The number of effects; 0 for null. */
IMVARA_API int ImvaraShader_getEffectCount(ImvaraShader *shader);
/* The number of overlay effects; 0 for null. */
IMVARA_API int ImvaraShader_getOverlayCount(ImvaraShader *shader);
/* Applies every effect in order to count pixels of row (colour mode mode, 3 or 4 bytes for colour
 * effects); overlays compose row index of rows total, width - offset pixels wide. 0 (also for a
 * null shader), or -1 when an effect cannot apply (unsupported mode, overlay not lockable); the
 * row may then be partly changed. */
IMVARA_API int ImvaraShader_applyRow(ImvaraShader *shader, void *row, int32_t count, int mode, int32_t width,
                                     int32_t rows, int32_t offset, int32_t index);
/* Applies the shader to every row of the bitmap's clip area in place; 0 when there are no effects,
 * -1 for a null or unlockable bitmap or a failing row. */
IMVARA_API int ImvaraShader_applyToBitmap(ImvaraBitmap *bitmap, ImvaraShader *shader);

/* ---- bitmap to bitmap ---- */

/* Rows transferred, or -1; see the decode sequence. */
IMVARA_API int ImvaraBitmap_decode(ImvaraBitmap *destination, ImvaraBitmap *source, ImvaraDecoderState *state,
                                   ImvaraRectI *outDestination, ImvaraRectI *outSource);
/* ImvaraBitmap_decode with a state over the options (null: defaults), without the rectangles; rows
 * transferred or -1. */
IMVARA_API int ImvaraBitmap_transform(ImvaraBitmap *destination, ImvaraBitmap *source,
                                      ImvaraFormatOptions *options);
/* A height x width x 3 tensor in 0..1, letterboxed onto grey when the size
 * differs (-1: the bitmap's own); owned by the caller, or null. */
IMVARA_API JovTensor *ImvaraBitmap_toTensor(ImvaraBitmap *bitmap, int32_t width, int32_t height);

IMVARA_END_DECLS

#endif /* IMVARA_TRANSFORM_H */
