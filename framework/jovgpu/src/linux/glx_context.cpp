/*
 * glx_context.cpp -- GLX contexts as JovGPUContext (platform 3): the driver
 * record {Display, GLXContext, GLXFBConfig, drawable}, its make-current and
 * release callbacks, context creation from a JovGPUConf with the version
 * ladder through GLX_ARB_create_context, pbuffers, and the GLX extension
 * and swap-interval helpers. Window-system GL for the X11 back-end.
 */
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include "../dispatch_internal.h"
#include "../gpuguard.h"
#include "context_driver.h"
#include "x11_lib.h"
#include "jovgpu/conf.h"
#include "jovgpu/context.h"

#include <jovsal/log.h>
#include <jovsal/mem.h>

namespace {

const char kTag[] = "jovgpu::glx";

// What the callbacks need to make a context current and to destroy it. The display is needed for
// both directions of glxCurrent, while a null context only rules out making it current.
struct GLXRecord {
    Display *display;
    GLXContext context;
    GLXFBConfig config;
    GLXDrawable drawable;
};

// Looks the record up under the GLX platform number. The callbacks and accessors treat a null
// result as a handle that has no GLX record.
GLXRecord *recordOf(JovGPUContext *context)
{
    return jovgpu::driverRecord<GLXRecord>(context, JOVGPU_PLATFORM_GLX);
}

// Serves both directions: a non-zero `on` binds the record's context and drawable, zero clears
// whatever GLX context the calling thread has. Returns 0 on success and -1 on failure.
int glxCurrent(JovGPUContext *context, int on)
{
    GLXRecord *record = recordOf(context);
    if (record == nullptr || record->display == nullptr) {
        return -1;
    }
    if (on) {
        if (record->context == nullptr) {
            return -1;
        }
        // A current EGL context is let go first, so the thread does not hold contexts of both
        // window-system APIs when GLX binds its own.
        jovgpu::releaseCurrentEGL();
        if (!glXMakeContextCurrent(record->display, record->drawable, record->drawable, record->context)) {
            JovLog_print(JOVLOG_WARNING, kTag, "glXMakeContextCurrent failed %p", context);
            return -1;
        }
        return 0;
    }
    if (!glXMakeCurrent(record->display, None, nullptr)) {
        JovLog_print(JOVLOG_WARNING, kTag, "glXClearCurrent failed %p", context);
        return -1;
    }
    return 0;
}

// Destroys the GLX context and frees the record. The display connection and the drawable are not
// touched, so they remain the caller's to close.
void glxRelease(JovGPUContext *context)
{
    GLXRecord *record = recordOf(context);
    if (record == nullptr) {
        return;
    }
    if (record->display != nullptr && record->context != nullptr) {
        // Unbind only if this context is current on the calling thread; another context that is
        // current here must stay bound. GLX puts off the destruction of a context that is still
        // current until it no longer is.
        if (glXGetCurrentContext() == record->context) {
            glXMakeCurrent(record->display, None, nullptr);
        }
        glXDestroyContext(record->display, record->context);
    }
    // The handle lets go of the record before the memory is freed, so it does not keep a dangling
    // pointer.
    JovGPUContext_setDriverData(context, nullptr);
    JovMem_free(record);
}

/* Context attempts that the server refuses raise X errors: catch them. */
JovsalMutex trapMutex = JOVSAL_MUTEX_INITIALIZER;
// A file-level counter, because an Xlib error handler receives no pointer of the caller's. The
// trap that holds trapMutex resets and reads it.
int trappedErrors = 0;

// Counts the error and returns, where Xlib's default handler would end the process. Xlib ignores
// the return value.
int trapError(Display *, XErrorEvent *)
{
    ++trappedErrors;
    return 0;
}

/* Puts back the error handler a trap replaced, once the server has answered
 * every request made meanwhile. */
struct RestoreHandler {
    Display *display;
    XErrorHandler previous;
    void operator()() const
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};

/* Counts the X errors of the requests made while it lives (one trap at a
 * time in the process: it holds trapMutex). */
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display)
        : display_(display), lock_(&trapMutex), restore_(install(display))
    {
        JOV_ASSERT(lock_.held());
    }
    bool failed()
    {
        // X errors arrive asynchronously, so the sync makes the server answer the pending requests
        // before the counter is read. The count covers the trap's whole life and is not reset
        // here.
        XSync(display_, False);
        return trappedErrors != 0;
    }

private:
    static RestoreHandler install(Display *display)
    {
        // Flushes errors of earlier requests to the previous handler, so they are not blamed on
        // the requests made under this trap.
        XSync(display, False);
        trappedErrors = 0;
        return RestoreHandler{display, XSetErrorHandler(trapError)};
    }

    // The order of the members matters. The lock is taken before the handler is installed, and
    // destruction runs in reverse, so the old handler is back before another thread can start a
    // trap.
    Display *display_;
    MutexGuard lock_;
    jovgpu::ScopeExit<RestoreHandler> restore_;
};

// The sizes given to glXChooseFBConfig are minimums, so deeper formats can be returned too. A
// 10/10/10/2 config, for example, is refused here. Without `alpha` any alpha size passes, and an
// attribute that cannot be read stays 0.
bool exactColour(Display *display, GLXFBConfig config, bool alpha)
{
    int r = 0, g = 0, b = 0, a = 0;
    glXGetFBConfigAttrib(display, config, GLX_RED_SIZE, &r);
    glXGetFBConfigAttrib(display, config, GLX_GREEN_SIZE, &g);
    glXGetFBConfigAttrib(display, config, GLX_BLUE_SIZE, &b);
    glXGetFBConfigAttrib(display, config, GLX_ALPHA_SIZE, &a);
    return r == 8 && g == 8 && b == 8 && (!alpha || a == 8);
}

/* Depth plus stencil bits of a config. GLX sorts larger depth buffers
 * first, so a request for none (or for stencil alone) would otherwise get
 * the deepest buffers the driver has, and every clear of the depth buffer
 * would clear them. */
int ancillaryBits(Display *display, GLXFBConfig config)
{
    int depth = 0, stencil = 0;
    glXGetFBConfigAttrib(display, config, GLX_DEPTH_SIZE, &depth);
    glXGetFBConfigAttrib(display, config, GLX_STENCIL_SIZE, &stencil);
    return depth + stencil;
}

} // namespace

// Wraps an existing GLX context. The handle takes over the context, since glxRelease destroys it,
// but only borrows the display and the drawable.
JovGPUContext *JovGPUContext_createGLX(JovGPUApplication *application, void *display, void *context,
                                       void *config, unsigned long drawable)
{
    JovGPUContext *handle =
        jovgpu::createDriverContext<GLXRecord>(application, JOVGPU_PLATFORM_GLX, glxCurrent, glxRelease);
    if (handle == nullptr) {
        return nullptr;
    }
    // The record is filled before the handle is returned, so no caller can make a half-filled one
    // current.
    GLXRecord *record = recordOf(handle);
    record->display = static_cast<Display *>(display);
    record->context = static_cast<GLXContext>(context);
    record->config = static_cast<GLXFBConfig>(config);
    record->drawable = drawable;
    return handle;
}

void *JovGPUContext_getGLXContext(JovGPUContext *context)
{
    GLXRecord *record = recordOf(context);
    return record ? record->context : nullptr;
}

unsigned long JovGPUContext_getGLXDrawable(JovGPUContext *context)
{
    GLXRecord *record = recordOf(context);
    return record ? record->drawable : 0;
}

int JovGPUContext_setGLXDrawable(JovGPUContext *context, unsigned long drawable)
{
    GLXRecord *record = recordOf(context);
    if (record == nullptr) {
        return -1;
    }
    // Only stored: a context that is already current keeps drawing to the old drawable until
    // glxCurrent binds it again.
    record->drawable = drawable;
    return 0;
}

/* The request and the desktop ladder are shared with egl_context.cpp
 * (context_driver.h); the attributes, profile bits and create calls are
 * GLX's own spelling, and only GLX reports a refused attempt as an X error,
 * which each attempt traps. */
void *JovGPU_createContextGLX(JovGPUConf *conf, void *displayPointer, int screen, void *share,
                              void **configOut)
{
    auto *display = static_cast<Display *>(displayPointer);
    // Cleared ahead of the first early return, so on every failure the caller finds a null config.
    if (configOut != nullptr) {
        *configOut = nullptr;
    }
    if (display == nullptr) {
        return nullptr;
    }
    const jovgpu::GLRequest request = jovgpu::readGLRequest(conf);
    const int major = request.major, minor = request.minor;
    const bool gles = request.gles, alpha = request.alpha;
    // At most ten pairs are written, alpha included, which with the closing None makes 21 of the
    // 32 entries. Further attributes must keep within that room.
    int attributes[32];
    int n = 0;
    auto set = [&](int key, int value) {
        attributes[n++] = key;
        attributes[n++] = value;
    };
    set(GLX_X_RENDERABLE, True);
    set(GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT);
    set(GLX_RENDER_TYPE, GLX_RGBA_BIT);
    set(GLX_RED_SIZE, 8);
    set(GLX_GREEN_SIZE, 8);
    set(GLX_BLUE_SIZE, 8);
    if (alpha) {
        set(GLX_ALPHA_SIZE, 8);
    }
    set(GLX_DEPTH_SIZE, JovGPUConf_getDepth(conf) != 0 ? 24 : 0);
    set(GLX_STENCIL_SIZE, JovGPUConf_getStencil(conf) != 0 ? 8 : 0);
    set(GLX_DOUBLEBUFFER, JovGPUConf_getDoubleBuffer(conf) ? True : False);
    attributes[n] = None;
    int found = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, screen, attributes, &found);
    /* The first exact 8-bit colour config with the fewest depth and stencil
     * bits that meet the request (GLX's order among equals). */
    GLXFBConfig config = nullptr;
    int fewest = 0;
    for (int i = 0; configs != nullptr && i < found; ++i) {
        if (exactColour(display, configs[i], alpha)) {
            int bits = ancillaryBits(display, configs[i]);
            // The strict comparison keeps the earlier config on a tie. With totals of 32 (24
            // depth, 8 stencil), 24 and 24, the second is chosen.
            if (config == nullptr || bits < fewest) {
                config = configs[i];
                fewest = bits;
            }
        }
    }
    if (configs != nullptr) {
        // Frees the array alone; the chosen GLXFBConfig handle stays valid afterwards.
        XFree(configs);
    }
    if (config == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "no 8-bit GLX config matches the configuration");
        return nullptr;
    }
    auto createAttribs = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXCreateContextAttribsARB")));
    GLXContext context = nullptr;
    if (createAttribs != nullptr) {
        struct Rung {
            int major, minor, profile;
        };
        std::vector<Rung> rungs;
        if (gles) {
            // An ES request gets a single attempt at exactly the version asked for, with no ladder
            // below it.
            rungs.push_back({major, minor, GLX_CONTEXT_ES2_PROFILE_BIT_EXT});
        } else {
            for (const jovgpu::GLRung &rung : jovgpu::desktopLadder(major, minor, request.compatibility)) {
                rungs.push_back({rung.major, rung.minor,
                                 rung.core ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB
                                           : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB});
            }
        }
        const int count = static_cast<int>(rungs.size());
        // Rungs are tried in ladder order and the first one accepted ends the loop.
        for (int i = 0; i < count && context == nullptr; ++i) {
            const int versioned[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, rungs[i].major, GLX_CONTEXT_MINOR_VERSION_ARB,
                                     rungs[i].minor, GLX_CONTEXT_PROFILE_MASK_ARB, rungs[i].profile, None};
            // The trap lives for one pass, so each attempt starts with a count of zero and the old
            // handler returns between attempts.
            ErrorTrap trap(display);
            context = createAttribs(display, config, static_cast<GLXContext>(share), True, versioned);
            // A handle can come back even though the server refused the request, so the context
            // counts only if no error was trapped. It is destroyed while the trap still lives, so
            // an error from that call is caught too.
            if (trap.failed() && context != nullptr) {
                glXDestroyContext(display, context);
                context = nullptr;
            }
        }
    }
    // Last resort for desktop GL, when the ARB entry point is absent or each rung was refused: a
    // context with no version or profile asked for. An ES request has no such fallback and fails
    // below.
    if (context == nullptr && !gles) {
        ErrorTrap trap(display);
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, static_cast<GLXContext>(share), True);
        if (trap.failed()) {
            context = nullptr;
        }
    }
    if (context == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create GLX context");
        return nullptr;
    }
    if (configOut != nullptr) {
        *configOut = config;
    }
    return context;
}

// A width or height of zero or less becomes 1, so 0 by -5 gives a 1 by 1 pbuffer. The config must
// allow pbuffers, as those chosen by JovGPU_createContextGLX do.
unsigned long JovGPU_createPbufferGLX(void *display, void *config, int width, int height)
{
    const int size[] = {GLX_PBUFFER_WIDTH, width > 0 ? width : 1, GLX_PBUFFER_HEIGHT, height > 0 ? height : 1,
                        None};
    return glXCreatePbuffer(static_cast<Display *>(display), static_cast<GLXFBConfig>(config), size);
}

int JovGPU_destroyPbufferGLX(void *display, unsigned long pbuffer)
{
    if (display == nullptr || pbuffer == 0) {
        return -1;
    }
    glXDestroyPbuffer(static_cast<Display *>(display), pbuffer);
    return 0;
}

const char *JovGPU_getExtensionsGLX(void *display, int screen)
{
    return display ? glXQueryExtensionsString(static_cast<Display *>(display), screen) : nullptr;
}

int JovGPU_hasExtensionGLX(void *display, int screen, const char *name)
{
    return JovGPU_hasExtension(JovGPU_getExtensionsGLX(display, screen), name);
}

// Applies to the calling thread's current context or drawable, so one must be current. The MESA
// entry point is preferred, and once it is found its result is final: the EXT one is not tried
// after a failure.
int JovGPU_setSwapIntervalGLX(int interval)
{
    auto mesa = reinterpret_cast<int (*)(unsigned int)>(
        glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXSwapIntervalMESA")));
    if (mesa != nullptr) {
        // The MESA function takes an unsigned interval, so a negative one is raised to 0: -1 would
        // otherwise turn into a huge count.
        return mesa(interval < 0 ? 0 : static_cast<unsigned int>(interval)) == 0 ? 0 : -1;
    }
    auto ext = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
        glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXSwapIntervalEXT")));
    Display *display = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (ext == nullptr || display == nullptr || drawable == None) {
        return -1;
    }
    // The EXT call gets the interval unchanged, negative values included, and returns nothing, so
    // 0 here means only that the request was made.
    ext(display, drawable, interval);
    return 0;
}
