/*
 * options.cpp -- ImvaraFormatOptions, the parameter record of every decode,
 * transform and encode: defaults, clamping getters, region anchors, copies.
 * The record holds a reference to its shader; the fitting arithmetic that
 * reads it lives in geometry.cpp.
 */
#include "imvara_internal.h"

#include <math.h>
#include <string.h>

// Keeps the settings of one image operation in a flat record that callers fill through setters and
// read back through getters. The setters return the record they were given, null included, so
// calls can be chained without checks. Most setters store the value as it comes and leave its
// meaning to the getter, which turns out-of-range input into a usable value. A null record reads
// like a freshly created one, so the getters' fallbacks must stay in step with setDefaults. The
// shader is the one pointer the record owns a reference to; optionsAnchors hands the region to the
// geometry code.
struct ImvaraFormatOptions {
    int32_t width, height, maxWidth, maxHeight, minWidth, minHeight;
    int32_t scaleMode, adjustMode, resize, reserved;
    int32_t quality, effort, subsampling, progressive, smoothing;
    float sharpen, angle, blur, dpi, alpha;
    int32_t index, encoderMode;
    uint32_t background;
    float scaleX, scaleY;
    int32_t originKind;
    float originPixels[2], originFraction[2];
    int32_t extentKind;
    float extentPixels[2], extentFraction[2];
    ImvaraFormat *format;
    ImvaraShader *shader;
    void *userPointer;
    ImvaraPrepareFunc prepare;
};

namespace {

// Overwrites the whole record, shader pointer included, without releasing anything, so a record
// already in use has to go through optionsDestroy first.
void setDefaults(ImvaraFormatOptions *o)
{
    // Clearing comes first because the lines below set only the non-zero defaults. Zero already
    // means no anchors, no shader, no format, no hook, adjust mode 0 and index 0.
    memset(o, 0, sizeof *o);
    // -1 marks a size as not set, which keeps it distinct from a stored 0.
    o->width = o->height = o->maxWidth = o->maxHeight = o->minWidth = o->minHeight = -1;
    o->scaleMode = 2;
    o->resize = 1;
    o->reserved = o->quality = o->effort = o->subsampling = o->progressive = o->smoothing = -1;
    o->alpha = 1.0f;
    o->encoderMode = -1;
    o->scaleX = o->scaleY = 1.0f;
}

void *optionsInit(void *object)
{
    setDefaults((ImvaraFormatOptions *)object);
    return object;
}

// Gives back the shader reference and nothing else: format, userPointer and prepare are plain
// borrowed values. Clearing the pointer keeps a second run from releasing the same reference
// twice.
void optionsDestroy(void *object)
{
    ImvaraFormatOptions *o = (ImvaraFormatOptions *)object;
    if (o->shader) {
        ImvaraShader_release(o->shader);
    }
    o->shader = nullptr;
}

// Returns a used record to the state of a new one. The release has to come before optionsInit,
// whose memset would otherwise wipe the shader pointer and leak its reference.
void *optionsRecycle(void *object)
{
    optionsDestroy(object);
    return optionsInit(object);
}

/* Non-finite floats read as unset. */
inline float finiteOr(float v, float fallback)
{
    return isfinite(v) ? v : fallback;
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(ImvaraFormatOptions, "ImvaraFormatOptions", sizeof(ImvaraFormatOptions), optionsInit,
                    optionsDestroy, optionsRecycle)

ImvaraFormatOptions *ImvaraFormatOptions_create(void)
{
    return ImvaraFormatOptions_allocate();
}

int ImvaraFormatOptions_isinstance(void *object)
{
    return object && JovClassObject_isinstanceof(object, ImvaraFormatOptions_prototype());
}

// Makes an independent record with the same settings. The shader gains a reference for the copy,
// while format, user pointer and hook are shared as bare pointers that must outlive both records.
// Returns null for a null source or a failed allocation.
ImvaraFormatOptions *ImvaraFormatOptions_copy(ImvaraFormatOptions *o)
{
    if (!o) {
        return nullptr;
    }
    ImvaraFormatOptions *c = ImvaraFormatOptions_create();
    if (!c) {
        return nullptr;
    }
    // A new record has no shader yet, so overwriting it drops no reference. Until the retain
    // below, both records point at the shader but only the source holds a reference.
    memcpy(c, o, sizeof *c);
    if (c->shader) {
        ImvaraShader_retain(c->shader);
    }
    return c;
}

// Generates a setter and getter pair for a field that needs no checking: the integer goes in and
// comes out unchanged, negative values included, and the fallback is used only for a null record.
#define PLAIN_INT(Name, field, fallback)                                                                     \
    ImvaraFormatOptions *ImvaraFormatOptions_set##Name(ImvaraFormatOptions *o, int32_t value)                \
    {                                                                                                        \
        if (o)                                                                                               \
            o->field = value;                                                                                \
        return o;                                                                                            \
    }                                                                                                        \
    int32_t ImvaraFormatOptions_get##Name(ImvaraFormatOptions *o)                                            \
    {                                                                                                        \
        return o ? o->field : fallback;                                                                      \
    }
#define PLAIN_FLOAT(Name, field, fallback)                                                                   \
    ImvaraFormatOptions *ImvaraFormatOptions_set##Name(ImvaraFormatOptions *o, float value)                  \
    {                                                                                                        \
        if (o)                                                                                               \
            o->field = value;                                                                                \
        return o;                                                                                            \
    }                                                                                                        \
    float ImvaraFormatOptions_get##Name(ImvaraFormatOptions *o)                                              \
    {                                                                                                        \
        return o ? o->field : fallback;                                                                      \
    }

// Each fallback repeats the value setDefaults gives the field, such as 2 for scaleMode; change
// both together or a null record and a new one will read differently.
PLAIN_INT(Width, width, -1)
PLAIN_INT(Height, height, -1)
PLAIN_INT(MaxWidth, maxWidth, -1)
PLAIN_INT(MaxHeight, maxHeight, -1)
PLAIN_INT(MinWidth, minWidth, -1)
PLAIN_INT(MinHeight, minHeight, -1)
PLAIN_INT(ScaleMode, scaleMode, 2)
PLAIN_INT(Subsampling, subsampling, -1)
PLAIN_INT(Progressive, progressive, -1)
PLAIN_INT(Smoothing, smoothing, -1)
PLAIN_INT(Index, index, 0)
PLAIN_FLOAT(Sharpen, sharpen, 0.0f)
PLAIN_FLOAT(Angle, angle, 0.0f)
PLAIN_FLOAT(Blur, blur, 0.0f)
PLAIN_FLOAT(Dpi, dpi, 0.0f)
PLAIN_FLOAT(Alpha, alpha, 1.0f)

ImvaraFormatOptions *ImvaraFormatOptions_setScaleX(ImvaraFormatOptions *o, float value)
{
    if (o) {
        o->scaleX = value;
    }
    return o;
}

// A stored NaN or infinity reads as 1, the neutral scale. Zero and negative factors are finite and
// come back as they are.
float ImvaraFormatOptions_getScaleX(ImvaraFormatOptions *o)
{
    return o ? finiteOr(o->scaleX, 1.0f) : 1.0f;
}

ImvaraFormatOptions *ImvaraFormatOptions_setScaleY(ImvaraFormatOptions *o, float value)
{
    if (o) {
        o->scaleY = value;
    }
    return o;
}

float ImvaraFormatOptions_getScaleY(ImvaraFormatOptions *o)
{
    return o ? finiteOr(o->scaleY, 1.0f) : 1.0f;
}

ImvaraFormatOptions *ImvaraFormatOptions_setAdjustMode(ImvaraFormatOptions *o, int32_t value)
{
    if (!o) {
        return o;
    }
    // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and fails just
    // as 3 does. A rejected value is logged and the previous mode stays in force.
    if ((uint32_t)value > 2) {
        JovLog_print(JOVLOG_DEBUG, "imvara::options", "invalid adjust mode %d", value);
    } else {
        o->adjustMode = value;
    }
    return o;
}

int32_t ImvaraFormatOptions_getAdjustMode(ImvaraFormatOptions *o)
{
    return o ? o->adjustMode : 0;
}

ImvaraFormatOptions *ImvaraFormatOptions_setResizeTarget(ImvaraFormatOptions *o, int32_t value)
{
    if (o) {
        o->resize = value;
    }
    return o;
}

// The field keeps whatever integer was set, but readers see only 0 or 1: a stored 7 or -1 reads as
// 1.
int32_t ImvaraFormatOptions_getResizeTarget(ImvaraFormatOptions *o)
{
    return o ? (o->resize != 0) : 1;
}

ImvaraFormatOptions *ImvaraFormatOptions_setReserved(ImvaraFormatOptions *o, int32_t value)
{
    if (o) {
        o->reserved = value;
    }
    return o;
}

// Folds every negative value into -1, so callers can test for a single unset value.
int32_t ImvaraFormatOptions_getReserved(ImvaraFormatOptions *o)
{
    return o && o->reserved >= 0 ? o->reserved : -1;
}

ImvaraFormatOptions *ImvaraFormatOptions_setQuality(ImvaraFormatOptions *o, int32_t value)
{
    if (o) {
        o->quality = value;
    }
    return o;
}

// Unset or negative quality becomes 85 and anything above 100 becomes 100. Zero is a real setting:
// 0 reads as 0, -5 as 85, 250 as 100.
int32_t ImvaraFormatOptions_getQuality(ImvaraFormatOptions *o)
{
    if (!o || o->quality < 0) {
        return 85;
    }
    return o->quality > 100 ? 100 : o->quality;
}

ImvaraFormatOptions *ImvaraFormatOptions_setEffort(ImvaraFormatOptions *o, int32_t value)
{
    if (o) {
        o->effort = value;
    }
    return o;
}

// Unlike quality, an unset effort stays visible as -1, leaving the choice of a default to the
// caller; only the upper end is capped, so 250 reads as 100.
int32_t ImvaraFormatOptions_getEffort(ImvaraFormatOptions *o)
{
    if (!o || o->effort < 0) {
        return -1;
    }
    return o->effort > 100 ? 100 : o->effort;
}

ImvaraFormatOptions *ImvaraFormatOptions_setEncoderMode(ImvaraFormatOptions *o, int32_t value)
{
    if (o) {
        // A value outside 0 to 2 resets the mode to unset, so setting 1 and then 7 leaves -1.
        // setAdjustMode differs here: it keeps the earlier value.
        o->encoderMode = (uint32_t)value <= 2 ? value : -1;
    }
    return o;
}

int32_t ImvaraFormatOptions_getEncoderMode(ImvaraFormatOptions *o)
{
    return o ? o->encoderMode : -1;
}

ImvaraFormatOptions *ImvaraFormatOptions_setSize(ImvaraFormatOptions *o, int32_t w, int32_t h)
{
    if (o) {
        o->width = w;
        o->height = h;
    }
    return o;
}

ImvaraFormatOptions *ImvaraFormatOptions_setMaxSize(ImvaraFormatOptions *o, int32_t w, int32_t h)
{
    if (o) {
        o->maxWidth = w;
        o->maxHeight = h;
    }
    return o;
}

ImvaraFormatOptions *ImvaraFormatOptions_setMinSize(ImvaraFormatOptions *o, int32_t w, int32_t h)
{
    if (o) {
        o->minWidth = w;
        o->minHeight = h;
    }
    return o;
}

// Sets both axes at once; a later setScaleX or setScaleY still changes one of them alone.
ImvaraFormatOptions *ImvaraFormatOptions_setScale(ImvaraFormatOptions *o, float s)
{
    if (o) {
        o->scaleX = o->scaleY = s;
    }
    return o;
}

ImvaraFormatOptions *ImvaraFormatOptions_setBackground(ImvaraFormatOptions *o, uint32_t color)
{
    if (o) {
        o->background = color;
    }
    return o;
}

uint32_t ImvaraFormatOptions_getBackground(ImvaraFormatOptions *o)
{
    return o ? o->background : 0;
}

// Origin and extent each carry a kind: 0 for unset, 1 for pixels, 2 for fractions. The last setter
// called decides the kind, and the pair stored for the other kind stays in the record unread.
ImvaraFormatOptions *ImvaraFormatOptions_setOriginAnchor(ImvaraFormatOptions *o, float x, float y)
{
    if (o) {
        o->originKind = 1;
        o->originPixels[0] = x;
        o->originPixels[1] = y;
    }
    return o;
}

ImvaraFormatOptions *ImvaraFormatOptions_setRelativeOriginAnchor(ImvaraFormatOptions *o, float fx, float fy)
{
    if (o) {
        o->originKind = 2;
        o->originFraction[0] = fx;
        o->originFraction[1] = fy;
    }
    return o;
}

// The extent's kind is independent of the origin's, so a relative origin may be combined with an
// extent in pixels.
ImvaraFormatOptions *ImvaraFormatOptions_setExtentAnchor(ImvaraFormatOptions *o, float w, float h)
{
    if (o) {
        o->extentKind = 1;
        o->extentPixels[0] = w;
        o->extentPixels[1] = h;
    }
    return o;
}

ImvaraFormatOptions *ImvaraFormatOptions_setRelativeExtentAnchor(ImvaraFormatOptions *o, float fw, float fh)
{
    if (o) {
        o->extentKind = 2;
        o->extentFraction[0] = fw;
        o->extentFraction[1] = fh;
    }
    return o;
}

// The first call's result can be ignored because both helpers check for null themselves.
ImvaraFormatOptions *ImvaraFormatOptions_setAnchors(ImvaraFormatOptions *o, float x, float y, float w,
                                                    float h)
{
    ImvaraFormatOptions_setOriginAnchor(o, x, y);
    return ImvaraFormatOptions_setExtentAnchor(o, w, h);
}

ImvaraFormatOptions *ImvaraFormatOptions_setRelativeAnchors(ImvaraFormatOptions *o, float fx, float fy,
                                                            float fw, float fh)
{
    ImvaraFormatOptions_setRelativeOriginAnchor(o, fx, fy);
    return ImvaraFormatOptions_setRelativeExtentAnchor(o, fw, fh);
}

// Resets only the kinds. The old numbers stay in the arrays, so a reader has to look at the kind
// before using them.
ImvaraFormatOptions *ImvaraFormatOptions_clearAnchors(ImvaraFormatOptions *o)
{
    if (o) {
        o->originKind = o->extentKind = 0;
    }
    return o;
}

// Stores the pointer without taking a reference, so the format has to stay alive for as long as
// this record or a copy of it may be read.
ImvaraFormatOptions *ImvaraFormatOptions_setFormat(ImvaraFormatOptions *o, ImvaraFormat *format)
{
    if (o) {
        o->format = format;
    }
    return o;
}

ImvaraFormat *ImvaraFormatOptions_getFormat(ImvaraFormatOptions *o)
{
    return o ? o->format : nullptr;
}

ImvaraFormatOptions *ImvaraFormatOptions_setShader(ImvaraFormatOptions *o, ImvaraShader *shader)
{
    if (!o) {
        return o;
    }
    // The new shader is retained before the old one is released. When both are the same object
    // holding its last reference, the opposite order would destroy it before it is stored again.
    // Passing null just drops the current shader.
    if (shader) {
        ImvaraShader_retain(shader);
    }
    if (o->shader) {
        ImvaraShader_release(o->shader);
    }
    o->shader = shader;
    return o;
}

// Returns the record's own pointer without adding a reference; a caller that keeps it beyond the
// record's life or the next setShader must retain it.
ImvaraShader *ImvaraFormatOptions_getShader(ImvaraFormatOptions *o)
{
    return o ? o->shader : nullptr;
}

ImvaraFormatOptions *ImvaraFormatOptions_setUserPointer(ImvaraFormatOptions *o, void *pointer)
{
    if (o) {
        o->userPointer = pointer;
    }
    return o;
}

void *ImvaraFormatOptions_getUserPointer(ImvaraFormatOptions *o)
{
    return o ? o->userPointer : nullptr;
}

ImvaraFormatOptions *ImvaraFormatOptions_setPrepareHook(ImvaraFormatOptions *o, ImvaraPrepareFunc hook)
{
    if (o) {
        o->prepare = hook;
    }
    return o;
}

ImvaraPrepareFunc ImvaraFormatOptions_getPrepareHook(ImvaraFormatOptions *o)
{
    return o ? o->prepare : nullptr;
}

} // extern "C"

namespace imvara {

/* Anchor access for the geometry. */
void optionsAnchors(ImvaraFormatOptions *o, int *originKind, float origin[2], int *extentKind,
                    float extent[2])
{
    *originKind = o->originKind;
    *extentKind = o->extentKind;
    // Only kind 2 selects the fractions. Kind 0 falls through to the pixel pair, so with an unset
    // anchor the outputs hold zeros or leftovers and the caller must test the kind. The record
    // itself must not be null here.
    const float *op = o->originKind == 2 ? o->originFraction : o->originPixels;
    const float *ep = o->extentKind == 2 ? o->extentFraction : o->extentPixels;
    for (int i = 0; i < 2; i++) {
        // A bad origin coordinate is replaced on its own axis and the kind is kept: (NaN, 30)
        // becomes (0, 30).
        origin[i] = finiteOr(op[i], 0.0f);
        extent[i] = ep[i];
    }
    // An extent is usable only as a pair, so one bad number discards both: (NaN, 50) reports kind
    // 0, though the array still carries the NaN.
    if (!isfinite(extent[0]) || !isfinite(extent[1])) {
        *extentKind = 0; /* an unusable extent reads as unset */
    }
}

} // namespace imvara
