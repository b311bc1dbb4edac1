/*
 * conf.cpp -- storage of the surface configuration: defaults, clamps of the
 * requested versions and the "not set" answers of the bit counts. Config
 * choice from these values is done by context creation.
 */
#include "jovgpu/conf.h"

#include <cstring>

// Holds the requested surface settings as plain integers behind null-tolerant setters and getters.
// Bit counts are stored beside a "set" flag, and the helpers setFormat, getFormat, readBits and
// writeBits keep the two in step, with -1 standing for "not set" on the way in and out. Setters
// return -1 for a null configuration and 0 once accepted, while getters answer a null one with a
// fixed fallback. There is no locking, so callers sharing a configuration between threads must
// order their own access.
struct JovGPUConf {
    int32_t mode;
    // Chooses the version pair JovGPUConf_getGLAPI reports: 1 for glMajor and glMinor, 2 for
    // glesMajor and glesMinor.
    int32_t api;
    uint8_t glMajor, glMinor;
    uint8_t glesMajor, glesMinor;
    int32_t performance;
    int32_t colorSet;
    int32_t red, green, blue;
    int32_t alphaSet;
    int32_t alpha;
    int32_t accumSet;
    int32_t accumRed, accumGreen, accumBlue;
    int32_t accumAlphaSet;
    int32_t accumAlpha;
    int32_t doubleBuffer;
    int32_t depthSet;
    int32_t depth;
    int32_t stencilSet;
    int32_t stencil;
    /* Five integers no operation reads; kept so duplicates copy them too. */
    int32_t reserved0, reserved1;
    int32_t reserved2;
    int32_t composite;
    int32_t reserved3;
    int32_t reserved4;
    int32_t offscreen;
    int32_t profile; /* JOVGPU_PROFILE_*: which desktop GL profile to ask for */
};

namespace {

void *confInit(void *object)
{
    auto *c = static_cast<JovGPUConf *>(object);
    c->performance = -1;
    c->colorSet = 1;
    c->red = c->green = c->blue = 8;
    c->alphaSet = 1;
    c->alpha = 8;
    c->accumRed = c->accumGreen = c->accumBlue = 1;
    c->accumAlpha = 1;
    c->doubleBuffer = 1;
    c->depthSet = 1;
    c->depth = 16;
    c->stencil = 1;
    c->reserved3 = 1;
    // Negative marks a value no setter has written, since JovGPUConf_setComposite stores only 0 or
    // 1. JovGPUConf_getComposite tests for nonzero, so this default reads as 1.
    c->composite = -1;
    return object;
}

uint8_t clampMajor(int major)
{
    // Zero and negative majors become 1 and 120 becomes 99, so the result fits the uint8_t field.
    return static_cast<uint8_t>(major <= 0 ? 1 : major > 99 ? 99 : major);
}

uint8_t clampMinor(int minor)
{
    // Keeping the minor to one digit matters to answerVersion: 9 adds 90 there, which can't spill
    // into the hundreds that hold the major.
    return static_cast<uint8_t>(minor < 0 ? 0 : minor > 9 ? 9 : minor);
}

void setFormat(int32_t *set, int32_t *r, int32_t *g, int32_t *b, int32_t *alphaSet, int32_t *a,
               int red, int green, int blue, int alpha)
{
    // The colour channels share one flag, cleared only when the three are all negative. Red 8 with
    // green and blue at -1 still counts as set, and the negative channels are stored as they came
    // for getFormat to turn into -1.
    if (red < 0 && green < 0 && blue < 0) {
        *set = 0;
        *r = *g = *b = -1;
    } else {
        *set = 1;
        *r = red;
        *g = green;
        *b = blue;
    }
    // Alpha has its own flag, so colour can be requested without alpha, or alpha without colour.
    if (alpha < 0) {
        *alphaSet = 0;
        *a = -1;
    } else {
        *alphaSet = 1;
        *a = alpha;
    }
}

// Writes red, green, blue and alpha in that order, with -1 for a channel that is unset or
// negative, and returns 1 if at least one has a value. A null out is allowed when only that answer
// is wanted. Zero bits is a value: 0, 0, 0, -1 returns 1.
int getFormat(int32_t set, int32_t r, int32_t g, int32_t b, int32_t alphaSet, int32_t a, int out[4])
{
    int values[4] = {set && r >= 0 ? r : -1, set && g >= 0 ? g : -1, set && b >= 0 ? b : -1,
                     alphaSet && a >= 0 ? a : -1};
    int any = 0;
    for (int i = 0; i < 4; ++i) {
        if (out != nullptr) {
            out[i] = values[i];
        }
        any |= values[i] >= 0;
    }
    return any;
}

int readBits(int32_t set, int32_t bits)
{
    return set && bits >= 0 ? bits : -1;
}

// Zero is stored as a set value, distinct from "not set": writing 0 reads back as 0, while writing
// -5 clears the flag and reads back as -1.
void writeBits(int32_t *set, int32_t *bits, int value)
{
    *set = value >= 0;
    *bits = value >= 0 ? value : -1;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUConf, "JovGPUConf", sizeof(JovGPUConf), confInit, nullptr, nullptr)

JovGPUConf *JovGPUConf_create(void)
{
    return JovGPUConf_allocate();
}

int JovGPUConf_isinstance(void *object)
{
    return object != nullptr && JovClassObject_isinstanceof(object, JovGPUConf_prototype());
}

JovGPUConf *JovGPUConf_duplicate(JovGPUConf *conf)
{
    if (conf == nullptr) {
        return nullptr;
    }
    JovGPUConf *copy = JovGPUConf_create();
    if (copy != nullptr) {
        // A flat copy is enough because the struct holds only integers and owns nothing. A pointer
        // or counted reference added to it would need its own handling here.
        std::memcpy(copy, conf, sizeof(JovGPUConf));
    }
    return copy;
}

int JovGPUConf_setMode(JovGPUConf *conf, int mode)
{
    if (conf == nullptr) {
        return -1;
    }
    conf->mode = mode;
    return 0;
}

int JovGPUConf_getMode(JovGPUConf *conf)
{
    return conf ? conf->mode : 0;
}

int JovGPUConf_setGLAPI(JovGPUConf *conf, int api)
{
    if (conf == nullptr) {
        return -1;
    }
    conf->api = api;
    return 0;
}

// An api other than 1 or 2 reports version 0.0 but is still returned as stored. A null
// configuration is treated as api 0, so neither branch below dereferences it.
int JovGPUConf_getGLAPI(JovGPUConf *conf, int *major, int *minor)
{
    int api = conf ? conf->api : 0;
    int ma = 0, mi = 0;
    if (api == 1) {
        ma = conf->glMajor;
        mi = conf->glMinor;
    } else if (api == 2) {
        ma = conf->glesMajor;
        mi = conf->glesMinor;
    }
    if (major) {
        *major = ma;
    }
    if (minor) {
        *minor = mi;
    }
    return api;
}

// Stores the version without selecting the API. JovGPUConf_getGLAPI shows it only while api is 1,
// whereas JovGPUConf_getGLVersion reports it regardless.
int JovGPUConf_setGLVersion(JovGPUConf *conf, int major, int minor)
{
    if (conf == nullptr) {
        return -1;
    }
    conf->glMajor = clampMajor(major);
    conf->glMinor = clampMinor(minor);
    return 0;
}

int JovGPUConf_setGLESVersion(JovGPUConf *conf, int major, int minor)
{
    if (conf == nullptr) {
        return -1;
    }
    conf->glesMajor = clampMajor(major);
    conf->glesMinor = clampMinor(minor);
    return 0;
}

namespace {

int answerVersion(int ma, int mi, int *major, int *minor)
{
    if (major) {
        *major = ma;
    }
    if (minor) {
        *minor = mi;
    }
    // Packs the version into one number that compares in version order: 3.3 gives 330 and 4.6
    // gives 460. A null configuration gives 0.
    return ma * 100 + mi * 10;
}

} // namespace

int JovGPUConf_getGLVersion(JovGPUConf *conf, int *major, int *minor)
{
    return conf ? answerVersion(conf->glMajor, conf->glMinor, major, minor)
                : answerVersion(0, 0, major, minor);
}

int JovGPUConf_getGLESVersion(JovGPUConf *conf, int *major, int *minor)
{
    return conf ? answerVersion(conf->glesMajor, conf->glesMinor, major, minor)
                : answerVersion(0, 0, major, minor);
}

int JovGPUConf_setPerformance(JovGPUConf *conf, int value)
{
    if (conf == nullptr) {
        return -1;
    }
    conf->performance = value;
    return 0;
}

int JovGPUConf_getPerformance(JovGPUConf *conf)
{
    return conf ? conf->performance : -1;
}

int JovGPUConf_setColorFormat(JovGPUConf *conf, int red, int green, int blue, int alpha)
{
    if (conf == nullptr) {
        return -1;
    }
    setFormat(&conf->colorSet, &conf->red, &conf->green, &conf->blue, &conf->alphaSet,
              &conf->alpha, red, green, blue, alpha);
    return 0;
}

int JovGPUConf_setAccumFormat(JovGPUConf *conf, int red, int green, int blue, int alpha)
{
    if (conf == nullptr) {
        return -1;
    }
    setFormat(&conf->accumSet, &conf->accumRed, &conf->accumGreen, &conf->accumBlue,
              &conf->accumAlphaSet, &conf->accumAlpha, red, green, blue, alpha);
    return 0;
}

int JovGPUConf_getColorFormat(JovGPUConf *conf, int out[4])
{
    if (conf == nullptr) {
        // Cleared flags make getFormat fill out with four -1 values and return 0, so the caller's
        // array is written even without a configuration.
        return getFormat(0, -1, -1, -1, 0, -1, out);
    }
    return getFormat(conf->colorSet, conf->red, conf->green, conf->blue, conf->alphaSet,
                     conf->alpha, out);
}

int JovGPUConf_getAccumFormat(JovGPUConf *conf, int out[4])
{
    if (conf == nullptr) {
        return getFormat(0, -1, -1, -1, 0, -1, out);
    }
    return getFormat(conf->accumSet, conf->accumRed, conf->accumGreen, conf->accumBlue,
                     conf->accumAlphaSet, conf->accumAlpha, out);
}

int JovGPUConf_setDepth(JovGPUConf *conf, int bits)
{
    if (conf == nullptr) {
        return -1;
    }
    writeBits(&conf->depthSet, &conf->depth, bits);
    return 0;
}

int JovGPUConf_setStencil(JovGPUConf *conf, int bits)
{
    if (conf == nullptr) {
        return -1;
    }
    writeBits(&conf->stencilSet, &conf->stencil, bits);
    return 0;
}

// A null configuration answers -1, "not set", rather than the default of 16 that a new one holds.
int JovGPUConf_getDepth(JovGPUConf *conf)
{
    return conf ? readBits(conf->depthSet, conf->depth) : -1;
}

int JovGPUConf_getStencil(JovGPUConf *conf)
{
    return conf ? readBits(conf->stencilSet, conf->stencil) : -1;
}

int JovGPUConf_getAlpha(JovGPUConf *conf)
{
    return conf ? readBits(conf->alphaSet, conf->alpha) : -1;
}

int JovGPUConf_setDoubleBuffer(JovGPUConf *conf, int value)
{
    if (conf == nullptr) {
        return -1;
    }
    // A negative value means "leave as is" and still succeeds, while other values are reduced to 0
    // or 1.
    if (value >= 0) {
        conf->doubleBuffer = value != 0;
    }
    return 0;
}

int JovGPUConf_getDoubleBuffer(JovGPUConf *conf)
{
    return conf ? conf->doubleBuffer : 1;
}

int JovGPUConf_setComposite(JovGPUConf *conf, int value)
{
    if (conf == nullptr) {
        return -1;
    }
    // Unlike JovGPUConf_setDoubleBuffer, a negative value isn't skipped here: -1 is stored as 1.
    conf->composite = value != 0;
    return 0;
}

int JovGPUConf_getComposite(JovGPUConf *conf)
{
    return conf ? conf->composite != 0 : 1;
}

int JovGPUConf_setOffscreen(JovGPUConf *conf, int value)
{
    if (conf == nullptr) {
        return -1;
    }
    conf->offscreen = value != 0;
    return 0;
}

int JovGPUConf_getOffscreen(JovGPUConf *conf)
{
    return conf ? conf->offscreen : 0;
}

int JovGPUConf_setGLProfile(JovGPUConf *conf, int profile)
{
    // The range test relies on the profile constants being consecutive, with ANY lowest and
    // COMPATIBILITY highest. A rejected value leaves the earlier profile in place.
    if (conf == nullptr || profile < JOVGPU_PROFILE_ANY || profile > JOVGPU_PROFILE_COMPATIBILITY) {
        return -1;
    }
    conf->profile = profile;
    return 0;
}

int JovGPUConf_getGLProfile(JovGPUConf *conf)
{
    return conf != nullptr ? conf->profile : JOVGPU_PROFILE_ANY;
}
