/*
 * egl_context.cpp -- EGL contexts as JovGPUContext (platform 2): the driver
 * record and its make-current and release callbacks, context creation from
 * a JovGPUConf with the version ladder, pbuffers, and the offscreen context
 * on a display found without a window system (device, surfaceless,
 * default). Displays found here are never terminated.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "../dispatch_internal.h"
#include "context_driver.h"
#include "jovgpu/conf.h"
#include "jovgpu/context.h"

#include <jovsal/literal.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <vector>

namespace {

// Keeps an EGL display, context, config and optional surface in a record attached to a
// JovGPUContext, which binds and releases them through two callbacks. JovGPUContext_createEGL
// fills the record from ready handles. The offscreen calls find a display, create and bind a GLES
// context, and then wrap it the same way. JovGPU_createContextEGL returns a bare EGL context with
// its config and leaves the wrapping to its caller. The record's release destroys the context, but
// not the surface or the display.
const char kTag[] = "jovgpu::eglcontext";

struct EGLRecord {
    EGLDisplay display;
    EGLContext context;
    EGLConfig config;
    EGLSurface surface; /* drawn to when set (views); none for offscreen work */
};

// Null for a context of another platform, which is why the getters and setters below can be called
// with one and just report nothing.
EGLRecord *recordOf(JovGPUContext *context)
{
    return jovgpu::driverRecord<EGLRecord>(context, JOVGPU_PLATFORM_EGL);
}

// Binds the context to the calling thread when on is nonzero and unbinds otherwise; 0 on success,
// -1 on failure.
int eglCurrent(JovGPUContext *context, int on)
{
    EGLRecord *record = recordOf(context);
    // A record fresh from JovGPUContext_allocateEGL is zeroed, which reads as no display, so it is
    // refused until its handles are filled in.
    if (record == nullptr || record->display == EGL_NO_DISPLAY) {
        return -1;
    }
    if (on) {
        if (record->context == EGL_NO_CONTEXT) {
            return -1;
        }
        // EGL does not unbind a context that was made current through GLX, so that one is let go
        // before EGL binds its own.
        jovgpu::releaseCurrentGLX();
        // One surface serves for drawing and reading. When none is set this is EGL_NO_SURFACE,
        // which EGL accepts with a context where surfaceless contexts are supported.
        EGLSurface surface = record->surface;
        if (!eglMakeCurrent(record->display, surface, surface, record->context)) {
            JovLog_print(JOVLOG_WARNING, kTag, "eglMakeCurrent failed %p (0x%x)", context, eglGetError());
            return -1;
        }
        return 0;
    }
    if (!eglMakeCurrent(record->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        JovLog_print(JOVLOG_WARNING, kTag, "eglClearCurrent failed %p (0x%x)", context, eglGetError());
        return -1;
    }
    return 0;
}

void eglRelease(JovGPUContext *context)
{
    EGLRecord *record = recordOf(context);
    if (record == nullptr) {
        return;
    }
    // Skips a record that never received its handles.
    if (record->display != EGL_NO_DISPLAY && record->context != EGL_NO_CONTEXT) {
        /* Unbind only our own context: another current context stays. */
        if (eglGetCurrentContext() == record->context) {
            eglMakeCurrent(record->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        // If the context is still current on another thread, EGL just marks it here and destroys
        // it once it is unbound there.
        eglDestroyContext(record->display, record->context);
    }
    // The pointer is cleared before the record is freed, so the context is not left with a
    // dangling one.
    JovGPUContext_setDriverData(context, nullptr);
    JovMem_free(record);
}

} // namespace

// Gives a context whose handles are all still empty; make-current answers -1 until a display and a
// context are stored.
JovGPUContext *JovGPUContext_allocateEGL(JovGPUApplication *application)
{
    return jovgpu::createDriverContext<EGLRecord>(application, JOVGPU_PLATFORM_EGL, eglCurrent, eglRelease);
}

// On success the handle takes over the EGL context and destroys it on release. On null the caller
// still owns it and must clean up, as offscreenContext does.
JovGPUContext *JovGPUContext_createEGL(JovGPUApplication *application, void *display, void *context,
                                       void *config)
{
    JovGPUContext *handle = JovGPUContext_allocateEGL(application);
    if (handle != nullptr) {
        EGLRecord *record = recordOf(handle);
        record->display = display;
        record->context = context;
        record->config = config;
    }
    return handle;
}

void *JovGPUContext_getEGLDisplay(JovGPUContext *context)
{
    EGLRecord *record = recordOf(context);
    return record ? record->display : nullptr;
}

void *JovGPUContext_getEGLContext(JovGPUContext *context)
{
    EGLRecord *record = recordOf(context);
    return record ? record->context : nullptr;
}

void *JovGPUContext_getEGLConfig(JovGPUContext *context)
{
    EGLRecord *record = recordOf(context);
    return record ? record->config : nullptr;
}

// Stores the surface for the next make-current and does not bind it now. The caller keeps
// ownership, since eglRelease leaves the surface alone.
int JovGPUContext_setEGLSurface(JovGPUContext *context, void *surface)
{
    EGLRecord *record = recordOf(context);
    if (record == nullptr) {
        return -1;
    }
    record->surface = surface;
    return 0;
}

void *JovGPUContext_getEGLSurface(JovGPUContext *context)
{
    EGLRecord *record = recordOf(context);
    return record ? record->surface : nullptr;
}

// With EGL_NO_DISPLAY the query is for the client extensions, otherwise for those of the given
// display.
int JovGPU_hasExtensionEGL(void *display, const char *name)
{
    return JovGPU_hasExtension(eglQueryString(display, EGL_EXTENSIONS), name);
}

/* ---- the offscreen display ---- */

namespace {

void describeDisplay(EGLDisplay display)
{
    JovLog_print(JOVLOG_DEBUG, kTag, "EGL vendor=%s version=%s apis=%s",
                 eglQueryString(display, EGL_VENDOR), eglQueryString(display, EGL_VERSION),
                 eglQueryString(display, EGL_CLIENT_APIS));
}

// Walks the EGL devices and returns the first display that initializes, already initialized;
// EGL_NO_DISPLAY when the extension calls are absent or no device works.
EGLDisplay deviceDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplayEXT)
{
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (queryDevices == nullptr || getPlatformDisplayEXT == nullptr) {
        return EGL_NO_DISPLAY;
    }
    const EGLint maximum = 1024;
    EGLint count = 0;
    // First of two calls: with no array to fill, EGL reports just the number of devices.
    if (!queryDevices(0, nullptr, &count) || count <= 0) {
        return EGL_NO_DISPLAY;
    }
    // Bounds the array: a reported 5000 devices would be cut to 1024.
    if (count > maximum) {
        count = maximum;
    }
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
    // The second call overwrites count with the number it actually wrote, and the loop below goes
    // by that number.
    if (!queryDevices(count, devices.data(), &count)) {
        return EGL_NO_DISPLAY;
    }
    const EGLint none[] = {EGL_NONE};
    for (EGLint i = 0; i < count && i < maximum; ++i) {
        EGLDisplay display = getPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], none);
        // A device that gives no display, or one that fails to initialize, is logged and passed
        // over, so one bad device does not end the search.
        if (display == EGL_NO_DISPLAY) {
            JovLog_print(JOVLOG_WARNING, kTag, "EGL device #%d: failed to get display (0x%x)", i,
                         eglGetError());
            continue;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            JovLog_print(JOVLOG_WARNING, kTag, "EGL device #%d: failed to initialize display (0x%x)", i,
                         eglGetError());
            continue;
        }
        describeDisplay(display);
        return display;
    }
    return EGL_NO_DISPLAY;
}

} // namespace

// Tries a device display, then Mesa's surfaceless platform, then the default display. The first
// two come back initialized and the default one does not, so the caller has to run eglInitialize
// itself; repeating it on an initialized display is allowed.
void *JovGPU_findOffscreenDisplayEGL(void)
{
    const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const char *version = eglQueryString(EGL_NO_DISPLAY, EGL_VERSION);
    eglQueryString(EGL_NO_DISPLAY, EGL_VENDOR);
    eglQueryString(EGL_NO_DISPLAY, EGL_CLIENT_APIS);
    // The version is for the log alone: neither a missing nor a malformed one stops the search.
    if (version == nullptr || version[0] == '\0') {
        JovLog_print(JOVLOG_DEBUG, kTag, "EGL client version: undefined");
    } else {
        int values[2];
        if (Jov_parseVersion(version, nullptr, values, 2) < 2) {
            JovLog_print(JOVLOG_WARNING, kTag, "EGL client version: invalid (%s)", version);
        }
    }
    eglGetError();  // the client queries may fail on EGL 1.4; that is not ours to report
    // Both entry points are extension or EGL 1.5 functions, so they are looked up at run time and
    // may be null.
    auto getPlatformDisplayEXT =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));

    // A non-null address from eglGetProcAddress does not prove support, so the extension string is
    // asked too. When there is no client string, this step and the next are skipped and the
    // default display is used.
    if (clientExtensions != nullptr && JovGPU_hasExtension(clientExtensions, "EGL_EXT_device_query")) {
        EGLDisplay display = deviceDisplay(getPlatformDisplayEXT);
        if (display != EGL_NO_DISPLAY) {
            return display;
        }
    }
    if (clientExtensions != nullptr &&
        JovGPU_hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") &&
        getPlatformDisplayEXT != nullptr && getPlatformDisplay != nullptr) {
        // The surfaceless platform has no native display to name, hence the null.
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
        if (display == EGL_NO_DISPLAY) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to create surfaceless display");
        } else {
            EGLint major = 0, minor = 0;
            if (eglInitialize(display, &major, &minor) == EGL_TRUE) {
                JovLog_print(JOVLOG_INFO, kTag, "EGL surfaceless display created %d.%d", major, minor);
                return display;
            }
            JovLog_print(JOVLOG_WARNING, kTag, "failed to initialize surfaceless display (0x%x)",
                         eglGetError());
        }
    }
    // Last resort, returned without being initialized; EGL_NO_DISPLAY here means the whole search
    // failed.
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) {
        JovLog_print(JOVLOG_WARNING, kTag, "no offscreen EGL display found");
    }
    return display;
}

namespace {

/* The offscreen context of the given GLES version, current on the calling
 * thread, sharing with share (may be none). */
JovGPUContext *offscreenContext(EGLDisplay display, int major, int minor, EGLContext share)
{
    /* Without a loaded EGL table every EGL call below would end the
     * process: a machine without a usable libEGL simply gets no context. */
    if (JovGPU_getTableEGL() == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "EGL is not available");
        return nullptr;
    }
    // A display passed in is used as it is; the search runs just when there is none.
    if (display == EGL_NO_DISPLAY) {
        display = JovGPU_findOffscreenDisplayEGL();
        if (display == EGL_NO_DISPLAY) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to retrieve EGL offscreen display");
            return nullptr;
        }
    }
    // Reading the error also resets it, so a code left by earlier calls is not logged as the
    // result of one below.
    eglGetError();
    EGLint eglMajor = 0, eglMinor = 0;
    // Needed for a default display and harmless for one the search already initialized: EGL then
    // just reports the version again.
    if (eglInitialize(display, &eglMajor, &eglMinor) != EGL_TRUE) {
        JovLog_print(JOVLOG_WARNING, kTag, "eglInitialize failed (error 0x%x)", eglGetError());
        return nullptr;
    }
    // Plausibility check on what the driver reported: 1.5 passes, while 0.9 or 1.100 is refused.
    if (eglMajor <= 0 || eglMinor > 99) {
        JovLog_print(JOVLOG_WARNING, kTag, "eglInitialize returned invalid version %d.%d", eglMajor, eglMinor);
        return nullptr;
    }
    const char *extensions = eglQueryString(display, EGL_EXTENSIONS);
    bool noConfig = JovGPU_hasExtension(extensions, "EGL_KHR_no_config_context");
    bool surfaceless = JovGPU_hasExtension(extensions, "EGL_KHR_surfaceless_context");
    // Stays EGL_NO_CONFIG_KHR when the display can make contexts without a config; the choice
    // below is then left out.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // A small pbuffer stands in where a context cannot be current without a surface.
    bool pbuffer = !surfaceless;
    if (!noConfig) {
        const EGLint surfacelessAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_NONE};
        const EGLint pbufferAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_BIND_TO_TEXTURE_RGB, 1,
                                            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_NONE};
        EGLint found = 0;
        if (!eglChooseConfig(display, surfaceless ? surfacelessAttributes : pbufferAttributes, &config, 1,
                             &found)) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to choose EGL config (0x%x)", eglGetError());
            return nullptr;
        }
        // eglChooseConfig also succeeds when nothing matches, so the count has to be checked
        // separately.
        if (found < 1) {
            JovLog_print(JOVLOG_WARNING, kTag, "no suitable EGL config found");
            return nullptr;
        }
    }
    // eglCreateContext makes a context of whichever API is bound to this thread, so GLES must be
    // bound first.
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
        return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, share, attributes);
    // There is a single attempt at the requested version, with no step down to an older one.
    if (context == EGL_NO_CONTEXT) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create EGL context. EGL error: 0x%x", eglGetError());
        return nullptr;
    }
    // As in eglCurrent, a GLX context on this thread has to go before EGL binds.
    jovgpu::releaseCurrentGLX();
    EGLSurface surface = EGL_NO_SURFACE;
    if (!pbuffer) {
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to make surfaceless context current (0x%x)", eglGetError());
            eglDestroyContext(display, context);
            return nullptr;
        }
    } else {
        // The size hardly matters: this surface is there so that the context can be bound.
        const EGLint size[] = {EGL_WIDTH, 32, EGL_HEIGHT, 32, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        if (surface == EGL_NO_SURFACE) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to create PBuffer surface.");
            eglDestroyContext(display, context);
            return nullptr;
        }
        if (!eglMakeCurrent(display, surface, surface, context)) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to make Pbuffer context current (0x%x)", eglGetError());
            eglDestroyContext(display, context);
            eglDestroySurface(display, surface);
            return nullptr;
        }
    }
    // The record takes over the context but not the pbuffer, and on success the context stays
    // current for the caller.
    JovGPUContext *handle = JovGPUContext_createEGL(nullptr, display, context, config);
    if (handle == nullptr) {
        // Unbound first, because EGL puts off destroying a context that is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    if (surface != EGL_NO_SURFACE) {
        // The pbuffer may still be bound at this point; EGL then marks it and frees it when it is
        // no longer current, so no one has to keep its handle.
        eglDestroySurface(display, surface);
    }
    return handle;
}

} // namespace

// A GLES 3.1 context that shares with no other; a null display starts the search.
JovGPUContext *JovGPUContext_createEGLOffscreen(void *display)
{
    return offscreenContext(display, 3, 1, EGL_NO_CONTEXT);
}

JovGPUContext *JovGPUContext_createEGLOffscreenConf(JovGPUContext *shared, JovGPUConf *conf)
{
    int major = 0, minor = 0;
    JovGPUConf_getGLESVersion(conf, &major, &minor);
    // A configuration that names no GLES version gets 3.1.
    if (major <= 0) {
        major = 3;
        minor = 1;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext share = EGL_NO_CONTEXT;
    // EGL shares objects just between contexts of one display, so the display is taken along with
    // the context. If shared is null or belongs to another platform, a display is searched for and
    // nothing is shared.
    if (EGLRecord *record = recordOf(shared)) {
        display = record->display;
        share = record->context;
    }
    return offscreenContext(display, major, minor, share);
}

/* ---- contexts from a configuration ---- */

namespace {

// EGL treats the requested sizes as minimums, so the result is compared exactly here: a 10/10/10/2
// config fails. Without alpha requested, any alpha size passes. The sizes start at 0, so a failed
// query counts as no match.
bool exactColour(EGLDisplay display, EGLConfig config, bool alpha)
{
    EGLint r = 0, g = 0, b = 0, a = 0;
    eglGetConfigAttrib(display, config, EGL_RED_SIZE, &r);
    eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &a);
    return r == 8 && g == 8 && b == 8 && (!alpha || a == 8);
}

} // namespace

/* The request and the desktop ladder are shared with glx_context.cpp
 * (context_driver.h); the attributes, profile bits and create calls are
 * EGL's own spelling, and EGL needs no X error trap. */
void *JovGPU_createContextEGL(JovGPUConf *conf, void *display, int surfaceType, void *share,
                              void **configOut)
{
    // Cleared before anything can fail, so each error return leaves the caller with a null config.
    if (configOut != nullptr) {
        *configOut = nullptr;
    }
    const jovgpu::GLRequest request = jovgpu::readGLRequest(conf);
    const int major = request.major, minor = request.minor;
    const bool gles = request.gles, alpha = request.alpha;
    // A GLES request without a version arrives here as 3.0 and takes the ES3 bit; version 2 takes
    // the ES2 bit.
    EGLint renderable = gles ? (major >= 3 ? EGL_OPENGL_ES3_BIT_KHR : EGL_OPENGL_ES2_BIT) : EGL_OPENGL_BIT;
    // Room to spare: at most eight pairs and the terminator, 17 entries. set() does not check the
    // bound, so count again when adding keys.
    EGLint attributes[32];
    int n = 0;
    auto set = [&](EGLint key, EGLint value) {
        attributes[n++] = key;
        attributes[n++] = value;
    };
    set(EGL_SURFACE_TYPE, surfaceType);
    set(EGL_RENDERABLE_TYPE, renderable);
    set(EGL_RED_SIZE, 8);
    set(EGL_GREEN_SIZE, 8);
    set(EGL_BLUE_SIZE, 8);
    // Left out, the key falls back to EGL's default minimum of 0, so configs with alpha still
    // match.
    if (alpha) {
        set(EGL_ALPHA_SIZE, 8);
    }
    set(EGL_DEPTH_SIZE, JovGPUConf_getDepth(conf) != 0 ? 24 : 0);
    set(EGL_STENCIL_SIZE, JovGPUConf_getStencil(conf) != 0 ? 8 : 0);
    // n is 16 here with alpha and 14 without; EGL reads the list up to this mark.
    attributes[n] = EGL_NONE;

    /* Mesa lists deeper colour formats first: take the first exact 8-bit one. */
    EGLConfig configs[64];
    EGLint found = 0;
    // At most 64 configs come back, so an exact one further down EGL's order is not seen.
    if (!eglChooseConfig(display, attributes, configs, 64, &found) || found < 1) {
        JovLog_print(JOVLOG_WARNING, kTag, "no EGL config matches the configuration (0x%x)", eglGetError());
        return nullptr;
    }
    EGLConfig config = nullptr;
    // Stops at the first match, which keeps EGL's own order of preference among the exact ones.
    for (EGLint i = 0; i < found && config == nullptr; ++i) {
        if (exactColour(display, configs[i], alpha)) {
            config = configs[i];
        }
    }
    if (config == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "no 8-bit EGL config matches the configuration");
        return nullptr;
    }
    // The bound API decides which kind of context is created, so it must agree with the renderable
    // bit chosen above.
    if (eglBindAPI(gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API) != EGL_TRUE) {
        return nullptr;
    }
    EGLContext context = EGL_NO_CONTEXT;
    if (gles) {
        const EGLint versioned[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor, EGL_NONE};
        context = eglCreateContext(display, config, share, versioned);
    } else {
        /* The compatibility profile is not asked of EGL: the core ladder
         * ends in compatibility rungs and a default context. */
        for (const jovgpu::GLRung &rung : jovgpu::desktopLadder(major, minor, false)) {
            const EGLint versioned[] = {EGL_CONTEXT_MAJOR_VERSION, rung.major, EGL_CONTEXT_MINOR_VERSION, rung.minor,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        rung.core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                                  : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                        EGL_NONE};
            // The first rung the driver accepts wins. A request for 4.5 tries 4.5 core, 3.2 core,
            // 3.0 and 2.0; a request for 3.0 tries 3.0 and then 2.0, since 3.2 lies above it.
            context = eglCreateContext(display, config, share, versioned);
            if (context != EGL_NO_CONTEXT) {
                break;
            }
            // Reading the error for the log also resets it before the next attempt.
            JovLog_print(JOVLOG_DEBUG, kTag, "GL %d.%d%s context refused (0x%x)", rung.major, rung.minor,
                         rung.core ? " core" : "", eglGetError());
        }
    }
    // Last attempt for GLES and desktop GL alike: with no attributes the driver picks its default
    // version, which may differ from the one requested, so callers should query what they got.
    if (context == EGL_NO_CONTEXT) {
        const EGLint none[] = {EGL_NONE};
        context = eglCreateContext(display, config, share, none);
    }
    if (context == EGL_NO_CONTEXT) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create EGL context. EGL error: 0x%x", eglGetError());
        return nullptr;
    }
    // Passed out because surfaces for this context need a compatible config, for example in
    // JovGPU_createPbufferEGL.
    if (configOut != nullptr) {
        *configOut = config;
    }
    // The context is not made current here, and the caller owns it.
    return context;
}

// Sizes below 1 are raised to 1, so 0 by -5 becomes 1 by 1. The config must have been chosen with
// EGL_PBUFFER_BIT among its surface types. Failure returns EGL_NO_SURFACE without a log line, and
// the caller destroys the surface.
void *JovGPU_createPbufferEGL(void *display, void *config, int width, int height)
{
    const EGLint size[] = {EGL_WIDTH, width > 0 ? width : 1, EGL_HEIGHT, height > 0 ? height : 1, EGL_NONE};
    return eglCreatePbufferSurface(display, config, size);
}
