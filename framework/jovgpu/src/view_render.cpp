/*
 * view_render.cpp -- how a view draws: entering and leaving its current
 * context (nestable, one thread at a time), the first binding (GL API,
 * version, vertex array), swap interval and debug flags, the description
 * log, invalidation and redraw on the main thread, surface attach, detach
 * and resize, clearing, filling and pixel transfer through the back-end.
 */
#include "objects.h"

// Must come before the GL headers: it makes glext.h declare prototypes for entry points such as
// glGenVertexArrays, which bind() calls directly.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovsal/mem.h>

#include <algorithm>

using namespace jovgpu;

namespace {

JovGPUViewBackend *backendOf(JovGPUView *view)
{
    return JovGPUApplication_getViewDriver(view->application);
}

// A view that has a window and no parent. Context, swap, fill, blit and read calls to the back-end
// are skipped or refused for such a view, so test this before adding another back-end call here.
bool isContentView(JovGPUView *view)
{
    return view->window != nullptr && view->parent == nullptr;
}

// Runs with the view's lock held, from enter(). The back-end's makeCurrent runs on each outermost
// or forced entry, while the part below the prepared check runs once per view. A failing
// makeCurrent leaves prepared unset, so the next entry tries again.
int bind(JovGPUView *view)
{
    JovGPUViewBackend *b = backendOf(view);
    if (view->platform != 0 && !isContentView(view) && b != nullptr && b->makeCurrent != nullptr) {
        int result = b->makeCurrent(view);
        if (result != 0) {
            return result;
        }
    }
    if (view->prepared) {
        return 0;
    }
    // Detection needs a current context, hence its place after makeCurrent. It is skipped when
    // glVersion and glApi were both set beforehand, and then no vertex array is created here
    // either.
    if (view->engine == JOVGPU_ENGINE_OPENGL && (view->glVersion <= 0 || view->glApi == 0)) {
        int version = 0;
        view->glApi = JovGPU_getGLApi(&version);
        view->glVersion = version;
        view->coreProfile = JovGPU_isGLCoreProfile();
        if (JovGPU_hasVAO()) {
            GLuint name = 0;
            glGenVertexArrays(1, &name);
            if (name != 0) {
                view->vertexArray = name;
                // Marks the array as created by this view; restore() and getVertexArray() ignore
                // vertexArray unless this is set.
                view->ownVertexArray = 1;
                glBindVertexArray(name);
            }
        }
    }
    view->prepared = 1;
    return 0;
}

// Expects the view to be current. A negative intervalRequested means nothing was asked for. The
// request is recorded as applied even when there is no back-end call to make, so that isSettled()
// does not wait on it for good.
void applySwapInterval(JovGPUView *view)
{
    if (view->intervalRequested >= 0 && view->intervalRequested != view->intervalApplied) {
        JovGPUViewBackend *b = backendOf(view);
        if (!isContentView(view) && b != nullptr && b->swapInterval != nullptr) {
            b->swapInterval(view, view->intervalRequested);
        }
        view->intervalApplied = view->intervalRequested;
    }
}

// Acts on the bits that changed between requested and applied. With requested 3 and applied 1, the
// dump is not repeated and the trace is switched on; going from 3 to 1 switches the trace off.
// Clearing bit 1 and setting it again later prints the information once more.
void applyDebug(JovGPUView *view)
{
    uint16_t requested = view->debugRequested, applied = view->debugApplied;
    if (requested == applied) {
        return;
    }
    if ((requested & 1) && !(applied & 1)) {
        view->debugApplied |= 1;
        JovGPUView_dumpInfo(view);
    }
    if ((requested & 2) && !(applied & 2) && view->engine == JOVGPU_ENGINE_OPENGL) {
        JovGPU_setDebugTrace(1);
    } else if (!(requested & 2) && (applied & 2) && view->engine == JOVGPU_ENGINE_OPENGL) {
        JovGPU_setDebugTrace(0);
    }
    view->debugApplied = requested;
}

// Returns 0 with the view current in the calling thread. Without force, a repeated entry from the
// owning thread just deepens the nesting. With force, the context is bound again and the nesting
// restarts at 1, so a single leave then ends it. A view held by another thread is refused in both
// cases.
int enter(JovGPUView *view, bool force)
{
    if (view == nullptr || JovGPUView_isTerminated(view) || view->application == nullptr) {
        return -1;
    }
    // Redraw, update, attach and detach hold this same lock when they call enterCurrent(), so the
    // code relies on the lock being recursive within one thread.
    ViewLockGuard lock(view);
    if (!lock.held()) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "failed to lock view to enter current");
        return -1;
    }
    /* The nesting count is changed under the view's lock only, never below zero. */
    JOV_ASSERT(view->nesting >= 0);
    if (!force && view->nesting != 0) {
        if (Jovsal_threadEqual(view->owner, Jovsal_threadId())) {
            view->nesting++;
            return 0;
        }
        JovLog_print(JOVLOG_WARNING, kViewTag, "view already current in another thread");
        return -1;
    }
    if (force && view->nesting != 0 && !Jovsal_threadEqual(view->owner, Jovsal_threadId())) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "view already current in another thread");
        return -1;
    }
    if (bind(view) != 0) {
        return -1;
    }
    // Recorded after the bind has succeeded; a failed bind returns before the application's
    // current view, the nesting or the owner is touched.
    JovGPUApplication_setCurrentView(view->application, view);
    view->nesting = 1;
    view->owner = Jovsal_threadId();
    JOV_ASSERT(view->owner != 0);
    // Pending interval and debug requests are applied here because the context is now current. A
    // nested entry returns earlier, so a debug request made inside one waits for the next
    // outermost or forced entry.
    applySwapInterval(view);
    applyDebug(view);
    return 0;
}

// Undoes enter(). After two plain entries the nesting is 2: the first plain leave lowers it to 1,
// the second releases the context. With force, one call releases it from any depth. Unlike
// enter(), a terminated view is accepted, so a view terminated while current can still be left.
int leave(JovGPUView *view, bool force)
{
    if (view == nullptr || view->application == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view);
    if (!lock.held()) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "failed to lock view to leave current");
        return -1;
    }
    if (view->nesting == 0 || !Jovsal_threadEqual(view->owner, Jovsal_threadId())) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "leaveCurrent() called on non current view");
        return -1;
    }
    JOV_ASSERT(view->nesting > 0);
    if (!force && view->nesting > 1) {
        view->nesting--;
        return 0;
    }
    JovGPUViewBackend *b = backendOf(view);
    if (!isContentView(view) && b != nullptr && b->clearCurrent != nullptr) {
        int result = b->clearCurrent(view);
        // Returning here keeps nesting and owner as they were: the view still counts as current in
        // this thread and the leave can be repeated.
        if (result != 0) {
            return result;
        }
    }
    view->nesting = 0;
    view->owner = 0;
    JovGPUApplication_clearCurrentView(view->application);
    return 0;
}

} // namespace

int JovGPUView_enterCurrent(JovGPUView *view) { return enter(view, false); }
int JovGPUView_makeCurrent(JovGPUView *view) { return enter(view, true); }
int JovGPUView_leaveCurrent(JovGPUView *view) { return leave(view, false); }
int JovGPUView_clearCurrent(JovGPUView *view) { return leave(view, true); }

// Gives 1 once the first bind is done and no interval or debug request is waiting to be applied by
// enter().
int JovGPUView_isSettled(JovGPUView *view)
{
    if (view == nullptr || JovGPUView_isTerminated(view) || view->application == nullptr || !view->prepared) {
        return 0;
    }
    bool intervalWaits = view->intervalRequested >= 0 && view->intervalRequested != view->intervalApplied;
    return !intervalWaits && view->debugRequested == view->debugApplied ? 1 : 0;
}

int JovGPUView_swapInterval(JovGPUView *view, int interval)
{
    if (view == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view);
    // Forgetting the applied value makes applySwapInterval() call the back-end even when the same
    // interval is requested again.
    view->intervalApplied = -1;
    // A negative interval becomes 1, since a negative intervalRequested is reserved for "no
    // request". If the view is not current in this thread, the value waits for the next outermost
    // or forced entry.
    view->intervalRequested = interval < 0 ? 1 : interval;
    if (view->nesting > 0 && Jovsal_threadEqual(view->owner, Jovsal_threadId())) {
        applySwapInterval(view);
    }
    return 0;
}

// Takes a single flag, 1 or 2; a combined 3 is refused. It adds to the requested bits and cannot
// clear them, which debug() can.
int JovGPUView_setDebug(JovGPUView *view, int flag)
{
    if (view == nullptr || (flag != 1 && flag != 2)) {
        return -1;
    }
    view->debugRequested |= static_cast<uint16_t>(flag);
    return 0;
}

// Operation 1 sets the flag, 0 clears it, 2 toggles it and other values just query it. The result
// is the requested state after the call, which may differ from what has been applied so far; an
// invalid flag gives 0.
int JovGPUView_debug(JovGPUView *view, int flag, int operation)
{
    if (view == nullptr || (flag != 1 && flag != 2)) {
        return 0;
    }
    uint16_t bit = static_cast<uint16_t>(flag);
    switch (operation) {
    case 1: view->debugRequested |= bit; return 1;
    case 0: view->debugRequested &= static_cast<uint16_t>(~bit); return 0;
    case 2: view->debugRequested ^= bit; return (view->debugRequested & bit) ? 1 : 0;
    default: return (view->debugRequested & bit) ? 1 : 0;
    }
}

// For an OpenGL engine this queries GL, so the view's context should be current, as it is when
// applyDebug() calls it. Enum values outside the name tables print as "Unknown"; extend both the
// table and its upper bound when a value is added.
int JovGPUView_dumpInfo(JovGPUView *view)
{
    if (view == nullptr || view->application == nullptr) {
        return -1;
    }
    static const char *const systems[] = {"NONE", "USER", "X11", "XCB", "WAYLAND", "MSWIN",
                                          "GBM", "ANDROID", "COCOA", "JAVASCRIPT", "HEADLESS"};
    static const char *const platforms[] = {"NONE", "USER", "EGL", "GLX", "WGL", "NSGL", "WEBGL"};
    static const char *const engines[] = {"NONE", "USER", "2D", "OPENGL", "VULKAN", "METAL"};
    int system = JovGPUApplication_getDriverSystem(view->application);
    JovLog_print(JOVLOG_INFO, kViewTag, "View #%u (%p)", view->id, view);
    JovLog_print(JOVLOG_INFO, kViewTag, "- System: %s", system >= 0 && system <= 10 ? systems[system] : "Unknown");
    JovLog_print(JOVLOG_INFO, kViewTag, "- Platform: %s",
                 view->platform >= 0 && view->platform <= 6 ? platforms[view->platform] : "Unknown");
    JovLog_print(JOVLOG_INFO, kViewTag, "- Engine: %s",
                 view->engine >= 0 && view->engine <= 5 ? engines[view->engine] : "Unknown");
    if (view->engine == JOVGPU_ENGINE_OPENGL) {
        int version = 0;
        int api = JovGPU_getGLApi(&version);
        // The version is held as major * 100 + minor * 10: 330 gives major 3 and minor 33 - 30 =
        // 3, printed as 3.3.
        int major = version / 100;
        JovLog_print(JOVLOG_INFO, kViewTag, "  -> API=%s Version=%d.%d GLSL=%d",
                     api == 1 ? "GL" : api == 2 ? "GLES" : "Unknown", major, version / 10 - major * 10,
                     JovGPU_getGlslVersion());
        auto text = [](GLenum name) {
            const GLubyte *s = glGetString(name);
            // glGetString returns null on error, for example without a context, and null must not
            // reach a %s.
            return s ? reinterpret_cast<const char *>(s) : "";
        };
        JovLog_print(JOVLOG_INFO, kViewTag, "  -> Version: %s", text(GL_VERSION));
        JovLog_print(JOVLOG_INFO, kViewTag, "  -> Vendor: %s", text(GL_VENDOR));
        JovLog_print(JOVLOG_INFO, kViewTag, "  -> Renderer: %s", text(GL_RENDERER));
    }
    return 0;
}

// Reports 0 until the surface is attached, even if glApi is already known. The version output is
// written in the failure case too, so a caller may read it without checking the result.
int JovGPUView_getGLApi(JovGPUView *view, int *version)
{
    bool ok = view != nullptr && view->engine == JOVGPU_ENGINE_OPENGL && view->ready;
    if (version) {
        *version = ok ? view->glVersion : 0;
    }
    return ok ? view->glApi : 0;
}

int JovGPUView_isCoreProfile(JovGPUView *view)
{
    return view != nullptr && view->engine == JOVGPU_ENGINE_OPENGL && view->ready ? view->coreProfile : 0;
}

// Binds the view's own vertex array again, for use after other code has bound a different one. The
// binding is context state, so it outlasts the leaveCurrent() that follows.
int JovGPUView_restore(JovGPUView *view)
{
    if (JovGPUView_enterCurrent(view) != 0) {
        return -1;
    }
    if (view->engine == JOVGPU_ENGINE_OPENGL && (view->glApi == 1 || view->glApi == 2) && view->ownVertexArray) {
        glBindVertexArray(view->vertexArray);
    }
    JovGPUView_leaveCurrent(view);
    return 0;
}

uint32_t JovGPUView_getVertexArray(JovGPUView *view)
{
    return view && view->ownVertexArray ? view->vertexArray : 0;
}

/* ---- redraw ---- */

namespace {

int redrawTask(JovGPUApplication *, void *data);
int refreshTask(JovGPUApplication *, void *data);

// Takes a reference that the task must release at its end. On the main thread the task runs at
// once, still under the lock taken here; from another thread it is scheduled, and if that fails
// the reference is dropped here because the task will not run.
int runOnMain(JovGPUView *view, JovGPUCommandCallback task)
{
    ViewLockGuard lock(view);
    if (!lock.held()) {
        return -1;
    }
    if (JovGPUView_retain(view) == nullptr) {
        return -1;
    }
    if (JovGPUApplication_isMainThread(view->application)) {
        task(view->application, view);
        return 0;
    }
    if (JovGPUApplication_schedule(view->application, task, view) != 0) {
        JovGPUView_release(view);
        return -1;
    }
    return 0;
}

int redrawTask(JovGPUApplication *, void *data)
{
    auto *view = static_cast<JovGPUView *>(data);
    {
        ViewLockGuard lock(view);
        if (lock.held() && !JovGPUView_isTerminated(view)) {
            // Counted before the back-end is told, so that needRedraw() is true when the redraw
            // arrives, or at once in the direct call below.
            view->invalid.fetch_add(1);
            JovGPUViewBackend *b = backendOf(view);
            if (!isContentView(view) && b != nullptr && b->invalidate != nullptr) {
                b->invalidate(view);
            } else {
                JovGPUView_onDriverRedrawIfNeeded(view);
            }
            JovGPULayout_invalidate(view->layout);
        }
    }
    // Stays outside the inner block: the guard has to unlock the view before this task's
    // reference, possibly the last one, goes away.
    JovGPUView_release(view);
    return 0;
}

int refreshTask(JovGPUApplication *, void *data)
{
    auto *view = static_cast<JovGPUView *>(data);
    {
        ViewLockGuard lock(view);
        if (lock.held() && !JovGPUView_isTerminated(view)) {
            if (JovGPUView_needRedraw(view)) {
                JovGPUView_update(view);
                // redrawTask() releases a reference when it finishes, so it gets one of its own;
                // without it the release at the end of this task would be one too many.
                if (JovGPUView_retain(view) != nullptr) {
                    redrawTask(view->application, view);
                }
            }
            JovGPULayout_refresh(view->layout);
        }
    }
    JovGPUView_release(view);
    return 0;
}

} // namespace

int JovGPUView_invalidate(JovGPUView *view)
{
    return view ? runOnMain(view, redrawTask) : -1;
}

int JovGPUView_refresh(JovGPUView *view)
{
    return view ? runOnMain(view, refreshTask) : -1;
}

// Draws one frame if one is due. Returns 0 after the drawing pass, 1 when called from inside a
// running redraw, 2 when nothing needs drawing and -1 when the lock or the context cannot be had.
int JovGPUView_onDriverRedrawIfNeeded(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view);
    if (!lock.held()) {
        return -1;
    }
    if (!JovGPUView_needRedraw(view)) {
        return 2;
    }
    // Stops recursion: an invalidate() from onRedraw on the main thread can lead straight back
    // here. The count is dropped, so such a request causes no further frame; setRefresh() is the
    // way to keep frames coming.
    if (view->redrawing) {
        view->invalid = 0;
        return 1;
    }
    view->redrawing = 1;
    if (JovGPUView_enterCurrent(view) != 0) {
        view->redrawing = 0;
        view->invalid = 0;
        return -1;
    }
    view->invalid = 0;
    if (view->surfaceWidth > 0 && view->surfaceHeight > 0) {
        if (view->renderer != nullptr) {
            JovGPURenderer *renderer = view->renderer;
            // This reference keeps the renderer alive until it has been unbound, even if a
            // callback during the render replaces view->renderer.
            JovGPURenderer_retain(renderer);
            JovGPURenderer_boundView(renderer, view);
            float sx = JovGPUView_getScaleX(view), sy = JovGPUView_getScaleY(view);
            if (view->width > 0 && view->height > 0) {
                // Turns view units into surface pixels on top of the view's own scale. A view 800
                // wide on a surface 1600 wide, with scale 1, gives sx = 1 * 1600 / 800 = 2. A view
                // without a size keeps its plain scale.
                sx *= static_cast<float>(view->surfaceWidth) / static_cast<float>(view->width);
                sy *= static_cast<float>(view->surfaceHeight) / static_cast<float>(view->height);
            }
            int mx = 0, my = 0;
            JovGPUView_getSurfaceMouse(view, &mx, &my);
            JovGPURenderer_resize(renderer, view->surfaceWidth, view->surfaceHeight);
            JovGPURenderer_scale(renderer, sx, sy);
            JovGPURenderer_mouseMove(renderer, mx, my);
            JovGPURenderer_timeUpdate(renderer);
            JovGPURenderer_render(renderer);
            JovGPURenderer_unboundView(renderer);
            JovGPURenderer_release(renderer);
            // Called after the renderer, with the context still current, so whatever it draws
            // lands over the renderer's output and before the swap.
            if (view->onRedraw != nullptr) {
                view->onRedraw(view);
            }
        } else if (view->onRedraw != nullptr) {
            view->onRedraw(view);
        } else if (view->ready) {
            JovGPUView_clear(view);
        }
        JovGPUView_swapBuffers(view);
    }
    JovGPUView_leaveCurrent(view);
    view->redrawing = 0;
    // Clears requests that were raised during the drawing as well; refreshFlag is unaffected and
    // still makes needRedraw() true.
    view->invalid = 0;
    return 0;
}

// Runs onUpdate with the context current and passes its result on. A call made from within
// onUpdate returns 1 without running it again.
int JovGPUView_update(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view);
    if (!lock.held()) {
        return -1;
    }
    if (view->updating) {
        return 1;
    }
    int result = 0;
    view->updating = 1;
    if (view->onUpdate != nullptr) {
        if (JovGPUView_enterCurrent(view) != 0) {
            result = -1;
        } else {
            result = view->onUpdate(view);
            JovGPUView_leaveCurrent(view);
        }
    }
    view->updating = 0;
    return result;
}

// A frame is due in state 2 only, and then either because refreshFlag asks for continuous drawing
// or because an invalidation is pending.
int JovGPUView_needRedraw(JovGPUView *view)
{
    return view != nullptr && view->state.load() == 2 && (view->refreshFlag == 1 || view->invalid.load() > 0);
}

// A positive value turns continuous redraw on and 0 turns it off; a negative value leaves the
// setting alone.
int JovGPUView_setRefresh(JovGPUView *view, int on)
{
    if (view == nullptr) {
        return -1;
    }
    if (on > 0) {
        view->refreshFlag = 1;
    } else if (on == 0) {
        view->refreshFlag = 0;
    }
    return 0;
}

int JovGPUView_resetRedraw(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    view->invalid = 0;
    return 0;
}

int JovGPUView_isInvalid(JovGPUView *view) { return view != nullptr && view->invalid.load() > 0; }
int32_t JovGPUView_getInvalidCount(JovGPUView *view) { return view ? view->invalid.load() : 0; }

/* ---- surface ---- */

int JovGPUView_onSurfaceAttach(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view);
    if (!lock.held()) {
        return -1;
    }
    // Repeated attaches are ignored through this flag, so the event is queued once per attach and
    // detach pair.
    if (!view->ready) {
        view->ready = 1;
        queueEvent(view->application, JOVGPU_EVENT_SURFACE_ATTACH, nullptr, view, view->surfaceWidth,
                   view->surfaceHeight);
        // Entering and leaving once performs the first bind, which fills in the GL API and version
        // and applies waiting interval and debug requests before the first frame.
        if (JovGPUView_enterCurrent(view) == 0) {
            JovGPUView_leaveCurrent(view);
        }
        JovGPUView_invalidate(view);
    }
    return 0;
}

int JovGPUView_surfaceAttach(JovGPUView *view)
{
    JovGPUView_onSurfaceAttach(view);
    return 0;
}

int JovGPUView_onSurfaceDetach(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view);
    if (!lock.held()) {
        return -1;
    }
    if (view->ready) {
        // The renderer is reset while the context is current and the surface still counts as
        // ready; moving this after the flag change or the leave would make it run without either.
        if (JovGPUView_enterCurrent(view) == 0) {
            if (view->renderer != nullptr) {
                JovGPURenderer_boundView(view->renderer, view);
                JovGPURenderer_reset(view->renderer);
                JovGPURenderer_unboundView(view->renderer);
            }
            JovGPUView_leaveCurrent(view);
        }
        view->ready = 0;
        queueEvent(view->application, JOVGPU_EVENT_SURFACE_DETACH, nullptr, view, view->surfaceWidth,
                   view->surfaceHeight);
    }
    return 0;
}

int JovGPUView_surfaceDetach(JovGPUView *view)
{
    JovGPUView_onSurfaceDetach(view);
    return 0;
}

int JovGPUView_onSurfaceResize(JovGPUView *view, int width, int height)
{
    if (view == nullptr) {
        return -1;
    }
    // If either side is not positive, both become 0: 800 x 0 is stored as 0 x 0. Redraw and clear
    // then skip their drawing, and readPixels() refuses.
    if (width <= 0 || height <= 0) {
        width = height = 0;
    }
    view->surfaceWidth = width;
    view->surfaceHeight = height;
    if (view->renderer != nullptr) {
        JovGPURenderer_boundView(view->renderer, view);
        JovGPURenderer_resize(view->renderer, width, height);
        JovGPURenderer_unboundView(view->renderer);
    }
    queueEvent(view->application, JOVGPU_EVENT_SURFACE_RESIZE, nullptr, view, width, height);
    JovGPUView_invalidate(view);
    return 0;
}

/* ---- pixels ---- */

namespace {

// Clears the whole surface when rect is null, otherwise the part of {x, y, width, height} that
// lies on it. An empty surface or an empty overlap counts as success. Engines other than 2D and
// OpenGL give -1.
int clearSurface(JovGPUView *view, const int32_t *rect)
{
    int sw = view->surfaceWidth, sh = view->surfaceHeight;
    if (sw <= 0 || sh <= 0) {
        return 0;
    }
    int64_t left = 0, top = 0, right = sw, bottom = sh;
    if (rect != nullptr) {
        if (rect[2] == 0 || rect[3] == 0) {
            return 0;
        }
        left = std::max<int64_t>(rect[0], 0);
        top = std::max<int64_t>(rect[1], 0);
        // The sum is made in 64 bits so that a large x plus width cannot overflow. On a 100 x 100
        // surface, {-10, -10, 30, 30} becomes left 0, top 0, right 20, bottom 20.
        right = std::min<int64_t>(static_cast<int64_t>(rect[0]) + rect[2], sw);
        bottom = std::min<int64_t>(static_cast<int64_t>(rect[1]) + rect[3], sh);
        if (right <= left || bottom <= top) {
            return 0;
        }
    }
    bool whole = left == 0 && top == 0 && right == sw && bottom == sh;
    if (view->engine == JOVGPU_ENGINE_2D) {
        // Mode 1 passes through fill() unchanged, so a translucent clear colour is not switched to
        // mode 2. The colour goes in as stored, without the multiplication by alpha done for GL
        // below.
        JovGPUView_fill(view, 1, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                        static_cast<int>(bottom - top), view->clearColor);
        return 0;
    }
    if (view->engine != JOVGPU_ENGINE_OPENGL) {
        return -1;
    }
    if (JovGPUView_enterCurrent(view) != 0) {
        return 0;
    }
    uint32_t c = view->clearColor;
    float a = static_cast<float>(c & 0xFF) / 255.0f;
    // The colour is 0xRRGGBBAA and is premultiplied for GL: 0xFF000080 has alpha 128 / 255, about
    // 0.5, and is cleared with red about 0.5 as well.
    glClearColor(static_cast<float>((c >> 24) & 0xFF) / 255.0f * a, static_cast<float>((c >> 16) & 0xFF) / 255.0f * a,
                 static_cast<float>((c >> 8) & 0xFF) / 255.0f * a, a);
    if (whole) {
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom, the rectangle from the top. With sh = 100, top 10 and
        // bottom 30, the scissor box starts at 100 - 30 = 70 and is 20 high.
        glScissor(static_cast<GLint>(left), static_cast<GLint>(sh - bottom), static_cast<GLsizei>(right - left),
                  static_cast<GLsizei>(bottom - top));
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // Leaves the scissor box covering the full surface, so code that later enables the test
        // without setting a box is not cut to this rectangle.
        glScissor(0, 0, sw, sh);
    }
    JovGPUView_leaveCurrent(view);
    return 0;
}

} // namespace

int JovGPUView_clear(JovGPUView *view)
{
    if (view == nullptr || !view->ready) {
        return -1;
    }
    return clearSurface(view, nullptr);
}

int JovGPUView_clearRect(JovGPUView *view, const int32_t rectangle[4])
{
    if (view == nullptr || !view->ready) {
        return -1;
    }
    return clearSurface(view, rectangle);
}

int JovGPUView_setClearColor(JovGPUView *view, uint32_t rgba)
{
    if (view == nullptr) {
        return -1;
    }
    view->clearColor = rgba;
    return 0;
}

// Fills a rectangle through the back-end's fill, or through repeated blits of a solid buffer if it
// has none. Left and top are clipped here: x -10 with width 30 becomes x 0, width 20. The right
// and bottom edges are passed on unclipped.
int JovGPUView_fill(JovGPUView *view, int mode, int x, int y, int width, int height, uint32_t colour)
{
    if (view == nullptr) {
        return -1;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    if (x < 0) {
        width += x;
        x = 0;
        if (width <= 0) {
            return 0;
        }
    }
    if (y < 0) {
        height += y;
        y = 0;
        if (height <= 0) {
            return 0;
        }
    }
    JovGPUViewBackend *b = backendOf(view);
    if (isContentView(view) || b == nullptr) {
        return -1;
    }
    if (mode == 0 || mode == 2) {
        // Modes 0 and 2 are settled by the colour's alpha: 0xFF selects mode 1, anything less mode
        // 2.
        mode = (colour & 0xFF) == 0xFF ? 1 : 2;
    }
    if (b->fill != nullptr) {
        return b->fill(view, mode, x, y, width, height, colour);
    }
    if (b->blit == nullptr) {
        return -1;
    }
    /* Bands of at most 32 KiB of pixels, computed in 64 bits, at least a
     * row; a row wider than 16 MiB goes in pieces so the buffer stays small. */
    const int64_t maxPiece = 4 * 1024 * 1024;
    int64_t piece = std::min<int64_t>(width, maxPiece);
    int64_t rowBytes = piece * 4;
    // A width of 100 gives 400 bytes a row and 32768 / 400 = 81 rows, so a height of 200 goes out
    // as bands of 81, 81 and 38. For very wide rows the division gives 0, and the lower bound of 1
    // keeps the outer loop advancing.
    int64_t rows = std::max<int64_t>(32768 / rowBytes, 1);
    rows = std::min<int64_t>(rows, height);
    size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(rowBytes);
    auto *buffer = static_cast<uint8_t *>(JovMem_malloc(bytes));
    if (buffer == nullptr) {
        return -1;
    }
    uint8_t px[4] = {static_cast<uint8_t>(colour >> 24), static_cast<uint8_t>(colour >> 16),
                     static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)};
    // The buffer size is a multiple of 4, so whole pixels fit exactly. Bytes are written one by
    // one as R, G, B, A, independent of the host's byte order.
    for (size_t i = 0; i < bytes; i += 4) {
        buffer[i] = px[0];
        buffer[i + 1] = px[1];
        buffer[i + 2] = px[2];
        buffer[i + 3] = px[3];
    }
    int result = 0;
    for (int64_t k = 0; k < height && result == 0; k += rows) {
        int band = static_cast<int>(std::min<int64_t>(rows, height - k));
        for (int64_t px0 = 0; px0 < width && result == 0; px0 += piece) {
            int w = static_cast<int>(std::min<int64_t>(piece, width - px0));
            // A width of 5000000 is sent as pieces of 4194304 and 805696 pixels. The stride
            // remains that of the full piece, since the same buffer serves them all. The first
            // failing blit ends both loops, and what was already drawn stays.
            result = b->blit(view, mode, static_cast<int>(x + px0), static_cast<int>(y + k), w, band,
                             static_cast<int>(rowBytes), buffer);
        }
    }
    JovMem_free(buffer);
    return result;
}

int JovGPUView_blit(JovGPUView *view, int mode, int x, int y, int width, int height, int stride,
                    const uint8_t *pixels)
{
    if (view == nullptr || pixels == nullptr) {
        return -1;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    if (x < 0) {
        width += x;
        if (width <= 0) {
            return 0;
        }
        // Skips the columns cut off on the left, 4 bytes each: x = -3 moves the pointer by 12
        // bytes. This must happen before x is set to 0. The early return above ensures that -x is
        // less than the original width.
        pixels += static_cast<int64_t>(-x) * 4;
        x = 0;
    }
    if (y < 0) {
        height += y;
        if (height <= 0) {
            return 0;
        }
        // The stride is in bytes, and the product is taken in 64 bits because the rows skipped
        // times the stride can exceed an int.
        pixels += static_cast<int64_t>(-y) * stride;
        y = 0;
    }
    JovGPUViewBackend *b = backendOf(view);
    if (isContentView(view) || b == nullptr || b->blit == nullptr) {
        return -1;
    }
    // Unlike fill(), there is no single colour whose alpha could decide the mode, so 0 becomes 2
    // whatever the pixels hold.
    if (mode == 0) {
        mode = 2;
    }
    return b->blit(view, mode, x, y, width, height, stride, pixels);
}

int JovGPUView_swapBuffers(JovGPUView *view)
{
    if (view == nullptr || isContentView(view)) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    return b != nullptr && b->swapBuffers != nullptr ? b->swapBuffers(view) : -1;
}

// Refused while the surface is empty. The rectangle goes to the back-end as given, without the
// clipping that fill() and blit() do.
int JovGPUView_readPixels(JovGPUView *view, int x, int y, int width, int height, uint8_t *out)
{
    if (view == nullptr || out == nullptr || isContentView(view) || view->surfaceWidth <= 0 ||
        view->surfaceHeight <= 0) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    return b != nullptr && b->readPixels != nullptr ? b->readPixels(view, x, y, width, height, out) : -1;
}
