/*
 * view.cpp -- GPU views: creation, the view back-end table, the tree
 * (setParent, reparent, common ancestor), geometry requests and
 * notifications, coordinates and hit tests, map/unmap, focus and input
 * forwarding, event dispatch through the tree and two-phase termination.
 * Rendering and the current context are in view_render.cpp.
 */
#include "objects.h"

// Has to come before the GL headers: glext.h declares functions such as glDeleteVertexArrays,
// which finishTerminate calls, when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

using namespace jovgpu;

namespace jovgpu {
int setStringProperty(JovHashmap **map, const char *key, const char *value);
const char *getStringProperty(JovHashmap *map, const char *key);
}

/* ---- the view back-end ---- */

namespace {

// A zeroed table means that no slot is filled. The view functions below test a slot before calling
// it and otherwise do without it, so an empty back-end is usable.
void *backendInit(void *object)
{
    std::memset(object, 0, sizeof(JovGPUViewBackend));
    return object;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUViewBackend, "JovGPUViewBackend", sizeof(JovGPUViewBackend), backendInit, nullptr,
                    backendInit)

JovGPUViewBackend *JovGPUViewBackend_create(void)
{
    return JovGPUViewBackend_allocate();
}

int JovGPUViewBackend_reset(JovGPUViewBackend *b)
{
    if (b == nullptr) {
        return -1;
    }
    std::memset(b, 0, sizeof(JovGPUViewBackend));
    return 0;
}

#define BACKEND_SETTER(Name, field, Type)                                                          \
    int JovGPUViewBackend_set##Name(JovGPUViewBackend *b, Type callback)                           \
    {                                                                                              \
        if (b == nullptr) {                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        b->field = callback;                                                                       \
        return 0;                                                                                  \
    }

BACKEND_SETTER(OnTerminate, onTerminate, JovGPUViewCallback)
BACKEND_SETTER(Resize, resize, JovGPUViewPointCallback)
BACKEND_SETTER(Move, move, JovGPUViewPointCallback)
BACKEND_SETTER(Geometry, geometry, JovGPUViewRectCallback)
BACKEND_SETTER(Invalidate, invalidate, JovGPUViewCallback)
BACKEND_SETTER(Blit, blit, JovGPUViewBlitCallback)
BACKEND_SETTER(Fill, fill, JovGPUViewFillCallback)
BACKEND_SETTER(Map, map, JovGPUViewCallback)
BACKEND_SETTER(Unmap, unmap, JovGPUViewCallback)
BACKEND_SETTER(Editable, editable, JovGPUViewIntCallback)
BACKEND_SETTER(Focusable, focusable, JovGPUViewIntCallback)
BACKEND_SETTER(Raise, raise, JovGPUViewCallback)
BACKEND_SETTER(Configure, configure, JovGPUViewCallback)
BACKEND_SETTER(Reparent, reparent, JovGPUViewReparentCallback)
BACKEND_SETTER(MakeCurrent, makeCurrent, JovGPUViewCallback)
BACKEND_SETTER(ClearCurrent, clearCurrent, JovGPUViewCallback)
BACKEND_SETTER(SwapBuffers, swapBuffers, JovGPUViewCallback)
BACKEND_SETTER(SwapInterval, swapInterval, JovGPUViewIntCallback)

/* ---- creation and identity ---- */

namespace {

// Asked from the application on each use and not kept in the view. The answer may be null, so
// callers test it before reading a slot.
JovGPUViewBackend *backendOf(JovGPUView *view)
{
    return JovGPUApplication_getViewDriver(view->application);
}

// A view that belongs to a window directly and sits at the top of its tree. Such a view bypasses
// the back-end: the functions below record its moves, sizes and mapping at once.
bool isContentView(JovGPUView *view)
{
    return view->window != nullptr && view->parent == nullptr;
}

void *viewInit(void *object)
{
    auto *view = static_cast<JovGPUView *>(object);
    view->lock = JovMPRMutex_create();
    if (view->lock == nullptr) {
        return nullptr;
    }
    new (&view->lockHolder) std::atomic<JovsalThreadId>(0);
    new (&view->state) std::atomic<int32_t>(0);
    new (&view->invalid) std::atomic<int32_t>(0);
    view->intervalRequested = 1;
    view->intervalApplied = -1;
    view->clearColor = 0x800000FFu;
    return object;
}

void viewDestroy(void *object)
{
    auto *view = static_cast<JovGPUView *>(object);
    // viewInit makes the lock first, so a view without one got no further and owns nothing to
    // release.
    if (view->lock == nullptr) {
        return;
    }
    if (view->layout != nullptr) {
        JovGPULayout_terminate(view->layout);
        JovGPULayout_release(view->layout);
        view->layout = nullptr;
    }
    JovHashmap_release(view->properties);
    JovGPURenderer_release(view->renderer);
    JovGPUContext_release(view->context);
    JovGPUEventHandlerCollection_release(view->handlers);
    JovGPUEventHandlerCollection_release(view->listeners);
    JovGPUView_release(view->parent);
    JovGPUApplication_release(view->application);
    JovMPRMutex_release(view->lock);
}

// State values as the functions below use them: 0 new, 1 waiting for the back-end to map, 2
// mapped, 3 waiting for it to unmap, 4 unmapped, 5 terminating, 6 terminated. JovGPUView_terminate
// sets 5 and finishTerminate sets 6; the mapping functions set 1 to 4.
int32_t stateOf(JovGPUView *view)
{
    return view->state.load();
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUView, "JovGPUView", sizeof(JovGPUView), viewInit, viewDestroy, nullptr)

JovGPUView *JovGPUView_create(JovGPUApplication *application)
{
    if (application == nullptr) {
        return nullptr;
    }
    JovGPUView *view = JovGPUView_allocate();
    if (view == nullptr) {
        return nullptr;
    }
    // The reference is taken before the pointer is stored, so on failure viewDestroy does not
    // release an application the view never retained.
    if (JovGPUApplication_retain(application) == nullptr) {
        JovGPUView_release(view);
        return nullptr;
    }
    view->application = application;
    view->id = JovGPUApplication_assignViewId(application, view);
    // Comes after application is set, since the lookup of the back-end reads it.
    JovGPUView_focusable(view, 1);
    return view;
}

JovGPUView *JovGPUView_createTop(JovGPUApplication *application, JovGPUWindow *window)
{
    JovGPUView *view = JovGPUView_create(application);
    if (view != nullptr) {
        // The window is stored without a retain. From here on this is a content view, so the
        // change to not focusable below stays in the view and is not passed to the back-end.
        view->window = window;
        JovGPUView_focusable(view, 0);
    }
    return view;
}

JovGPUApplication *JovGPUView_getApplication(JovGPUView *v) { return v ? v->application : nullptr; }
uint32_t JovGPUView_getId(JovGPUView *v) { return v ? v->id : 0; }
JovGPUContext *JovGPUView_getContext(JovGPUView *v) { return v ? v->context : nullptr; }

JovGPUView *JovGPUView_setContext(JovGPUView *view, JovGPUContext *context)
{
    if (view == nullptr || view->context == context) {
        return view;
    }
    // The new context is retained before the old one is released; if that fails, the old one
    // stays. The view is returned in either case, so the result does not tell whether the context
    // changed.
    if (context != nullptr && JovGPUContext_retain(context) == nullptr) {
        return view;
    }
    JovGPUContext *old = view->context;
    view->context = context;
    JovGPUContext_release(old);
    return view;
}

int JovGPUView_getDriverEngine(JovGPUView *v) { return v ? v->engine : 0; }
int JovGPUView_getDriverPlatform(JovGPUView *v) { return v ? v->platform : 0; }
void JovGPUView_setDriverEngine(JovGPUView *v, int engine) { if (v) v->engine = engine; }
void JovGPUView_setDriverPlatform(JovGPUView *v, int platform) { if (v) v->platform = platform; }
int JovGPUView_setDriverData(JovGPUView *v, void *data) { if (v) v->driverData = data; return 0; }
void *JovGPUView_getDriverData(JovGPUView *v) { return v ? v->driverData : nullptr; }
int JovGPUView_setData(JovGPUView *v, void *data) { if (v) v->data = data; return 0; }
void *JovGPUView_getData(JovGPUView *v) { return v ? v->data : nullptr; }
int JovGPUView_setOnTerminate(JovGPUView *v, JovGPUViewCallback cb) { if (!v) return -1; v->onTerminate = cb; return 0; }
int JovGPUView_setOnUpdate(JovGPUView *v, JovGPUViewCallback cb) { if (!v) return -1; v->onUpdate = cb; return 0; }
int JovGPUView_setOnRedraw(JovGPUView *v, JovGPUViewCallback cb) { if (!v) return -1; v->onRedraw = cb; return 0; }

int JovGPUView_setProperty(JovGPUView *v, const char *key, const char *value)
{
    return v ? setStringProperty(&v->properties, key, value) : -1;
}

const char *JovGPUView_getProperty(JovGPUView *v, const char *key)
{
    return v ? getStringProperty(v->properties, key) : nullptr;
}

/* Only the holding thread stores its own id in lockHolder and clears it,
 * so a thread that reads its own id there holds the lock; any other value
 * it reads (stale or not) means it does not. Each level taken and given
 * back is counted for the thread (noteObjectLocked, objects.h): the last
 * one given back runs the terminations its callbacks asked for. */
int JovGPUView_lock(JovGPUView *v)
{
    if (v == nullptr) {
        return -1;
    }
    if (v->lock == nullptr) {
        return 0;
    }
    JovsalThreadId self = Jovsal_threadId();
    // The holder's nested call raises the count and leaves the mutex alone. Three nested locks
    // bring lockDepth to 3; unlocks take it to 2, then 1, and the third one frees the mutex.
    if (v->lockHolder.load(std::memory_order_relaxed) == self) {
        ++v->lockDepth;
        noteObjectLocked();
        return 0;
    }
    if (JovMPRMutex_lock(v->lock) != 0) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "JovGPUView lock failed (%p)", v);
        return -1;
    }
    v->lockDepth = 1;
    v->lockHolder.store(self, std::memory_order_relaxed);
    noteObjectLocked();
    return 0;
}

int JovGPUView_unlock(JovGPUView *v)
{
    if (v == nullptr) {
        return -1;
    }
    if (v->lock == nullptr) {
        return 0;
    }
    if (v->lockHolder.load(std::memory_order_relaxed) == Jovsal_threadId()) {
        if (--v->lockDepth > 0) {
            noteObjectUnlocked();
            return 0;
        }
        // Cleared before the mutex is given up: afterwards another thread could already have
        // stored its id here, and this 0 would erase it.
        v->lockHolder.store(0, std::memory_order_relaxed);
    }
    /* A thread that does not hold the lock gets the mutex's own refusal. */
    if (JovMPRMutex_unlock(v->lock) < 0) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "JovGPUView unlock failed (%p)", v);
        return -1;
    }
    // Comes after the mutex is free, because the last level given back may run terminations, and
    // those should not start with this view still locked.
    noteObjectUnlocked();
    return 0;
}

// Null counts as terminated, so a caller can rule out both with one test. A view that is still
// terminating (5) does not count yet.
int JovGPUView_isTerminated(JovGPUView *v) { return v == nullptr || stateOf(v) == 6; }
int JovGPUView_isMapped(JovGPUView *v) { return v != nullptr && stateOf(v) == 2; }
int JovGPUView_isRunning(JovGPUView *v) { return v != nullptr && stateOf(v) == 2; }
int JovGPUView_isReady(JovGPUView *v) { return v != nullptr && v->ready == 1; }
int JovGPUView_is2D(JovGPUView *v) { return v != nullptr && v->engine == JOVGPU_ENGINE_2D; }
int JovGPUView_isGL(JovGPUView *v) { return v != nullptr && v->engine == JOVGPU_ENGINE_OPENGL; }
int JovGPUView_getState(JovGPUView *v) { return v ? stateOf(v) : -1; }

JovGPURenderer *JovGPUView_getRenderer(JovGPUView *v)
{
    if (v == nullptr) {
        return nullptr;
    }
    if (v->renderer == nullptr) {
        v->renderer = JovGPURenderer_create();
    }
    return v->renderer;
}

/* ---- tree ---- */

JovGPULayout *JovGPUView_getLayout(JovGPUView *v)
{
    if (v == nullptr) {
        return nullptr;
    }
    // From state 5 on no layout is made: JovGPUView_terminate has taken the old one out, and a
    // later call must not bring one back.
    if (v->layout == nullptr && stateOf(v) < 5) {
        v->layout = JovGPULayout_create(v);
    }
    return v->layout;
}

int JovGPUView_isContainer(JovGPUView *v)
{
    return v != nullptr && v->layout != nullptr && !JovGPULayout_isEmpty(v->layout);
}

int JovGPUView_setParent(JovGPUView *view, JovGPUView *parent)
{
    if (view == nullptr) {
        return -1;
    }
    if (view->parent == parent) {
        return 0;
    }
    /* The detach may drop the last reference but this one. */
    ViewRef hold(JovGPUView_retain(view));
    if (!hold) {
        return -1;
    }
    if (view->parent != nullptr) {
        // If the old layout refuses, nothing has changed yet and the view keeps its parent.
        if (JovGPULayout_detach(JovGPUView_getLayout(view->parent), view) != 0) {
            JovLog_print(JOVLOG_WARNING, kViewTag, "failed to detach view from its current parent");
            return -1;
        }
        JovGPUView *old = view->parent;
        view->parent = nullptr;
        JovGPUView_release(old);
    }
    // The position was relative to the old parent, so it starts again at the origin.
    view->x = view->y = 0;
    if (parent == nullptr) {
        return 0;
    }
    ViewRef parentRef(JovGPUView_retain(parent));
    if (!parentRef) {
        return -1;
    }
    // During the attach the view already names its new parent. On failure it ends up with no
    // parent, not back under the old one, and parentRef drops the reference.
    view->parent = parent;
    if (JovGPULayout_attach(JovGPUView_getLayout(parent), view) != 0) {
        view->parent = nullptr;
        return -1;
    }
    parentRef.take(); /* now the view's reference on its parent */
    return 0;
}

int JovGPUView_detach(JovGPUView *view)
{
    return JovGPUView_setParent(view, nullptr);
}

int JovGPUView_reparent(JovGPUView *view, JovGPUView *parent)
{
    if (view == nullptr || parent == nullptr) {
        return -1;
    }
    if (view->parent == parent) {
        return 0;
    }
    if (view->application != parent->application) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "trying to reparent view across applications");
        return -1;
    }
    if (view == parent) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "trying to reparent view into itself");
        return -1;
    }
    // Moving a view below its own descendant would close a loop, and walks up the parents would
    // then never end.
    if (JovGPUView_isAncestor(view, parent)) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "trying to reparent view into its descendant");
        return -1;
    }
    JovGPUView *old = view->parent;
    if (old != nullptr && JovGPUView_retain(old) == nullptr) {
        return -1;
    }
    int result = 0;
    JovGPUViewBackend *backend = backendOf(view);
    // Moves the view directly when no back-end has a say. Otherwise the back-end gets the request
    // and its result is returned; this function itself then neither changes the tree nor queues an
    // event.
    if (isContentView(view) || backend == nullptr || backend->reparent == nullptr) {
        JovGPUView_setParent(view, parent);
        JovGPUView_onReparent(view);
    } else {
        result = backend->reparent(view, parent);
    }
    JovGPUView_release(old);
    return result;
}

JovGPUView *JovGPUView_getParent(JovGPUView *v) { return v ? v->parent : nullptr; }
int JovGPUView_isToplevel(JovGPUView *v) { return v != nullptr && v->parent == nullptr; }
int JovGPUView_isContent(JovGPUView *v) { return v != nullptr && isContentView(v); }
JovGPUWindow *JovGPUView_getContentWindow(JovGPUView *v) { return v && v->parent == nullptr ? v->window : nullptr; }

JovGPUView *JovGPUView_getToplevel(JovGPUView *v)
{
    while (v != nullptr && v->parent != nullptr) {
        v = v->parent;
    }
    return v;
}

JovGPUWindow *JovGPUView_getWindow(JovGPUView *v)
{
    JovGPUView *root = JovGPUView_getToplevel(v);
    return root ? root->window : nullptr;
}

int JovGPUView_isAncestor(JovGPUView *view, JovGPUView *other)
{
    // The climb starts at other itself, so a view counts as its own ancestor. JovGPUView_isHover
    // therefore holds for the hovered view as well as for those above it.
    for (JovGPUView *v = other; v != nullptr; v = v->parent) {
        if (v == view) {
            return 1;
        }
    }
    return 0;
}

JovGPUView *JovGPUView_commonAncestor(JovGPUView *a, JovGPUView *b)
{
    if (a == nullptr || b == nullptr) {
        return nullptr;
    }
    // Near relatives are answered without a lock: the same view, parent and child, then siblings.
    // Two views without a parent are caught by the sibling test and give null.
    if (a == b || b == a->parent) {
        return b == a->parent ? b : a;
    }
    if (a == b->parent) {
        return a;
    }
    if (a->parent == b->parent) {
        return a->parent;
    }
    JovGPUView *root = JovGPUView_getToplevel(a);
    if (root != JovGPUView_getToplevel(b)) {
        return nullptr;
    }
    // The mark fields are shared by searches in this tree, and the root's lock keeps two threads
    // from overwriting each other's marks.
    if (JovGPUView_lock(root) != 0) {
        return nullptr;
    }
    // Marks a's chain up to the root; the next loop climbs from b to the first marked view. With p
    // and q under the root, a in p and b in q, the marks sit on a, p and the root, so the climb
    // passes b and q and stops at the root.
    for (JovGPUView *v = a; v != nullptr; v = v->parent) {
        v->mark = a;
    }
    JovGPUView *found = nullptr;
    for (JovGPUView *v = b; v != nullptr; v = v->parent) {
        if (v->mark == a) {
            found = v;
            break;
        }
    }
    // A mark left behind could match in a later search from the same a, after the tree has
    // changed.
    for (JovGPUView *v = a; v != nullptr; v = v->parent) {
        v->mark = nullptr;
    }
    JovGPUView_unlock(root);
    return found;
}

/* ---- geometry ---- */

int JovGPUView_move(JovGPUView *view, int x, int y)
{
    if (view == nullptr) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    // With a back-end the request is passed on and x and y are not written here; JovGPUView_onMove
    // and JovGPUView_onGeometry are what store a position. A back-end with a geometry slot but no
    // move slot gets the current size along with the new position.
    if (!isContentView(view) && b != nullptr) {
        if (b->move != nullptr) {
            return b->move(view, x, y);
        }
        if (b->geometry != nullptr) {
            return b->geometry(view, x, y, view->width, view->height);
        }
    }
    JovGPUView_onMove(view, x, y);
    return 0;
}

int JovGPUView_resize(JovGPUView *view, int width, int height)
{
    if (view == nullptr) {
        return -1;
    }
    // Sizes below 1 are raised, so 0 by -5 becomes 1 by 1. JovGPUView_onResize stores what it is
    // given without this step.
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    JovGPUViewBackend *b = backendOf(view);
    if (!isContentView(view) && b != nullptr) {
        if (b->resize != nullptr) {
            return b->resize(view, width, height);
        }
        if (b->geometry != nullptr) {
            return b->geometry(view, view->x, view->y, width, height);
        }
    }
    JovGPUView_onResize(view, width, height);
    return 0;
}

int JovGPUView_geometry(JovGPUView *view, int x, int y, int width, int height)
{
    if (view == nullptr) {
        return -1;
    }
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    JovGPUViewBackend *b = backendOf(view);
    if (!isContentView(view) && b != nullptr && b->geometry != nullptr) {
        return b->geometry(view, x, y, width, height);
    }
    // Without a geometry slot the request splits in two, and each half finds its own slot or is
    // recorded directly. A failed move skips the resize.
    if (JovGPUView_move(view, x, y) == 0) {
        JovGPUView_resize(view, width, height);
    }
    return 0;
}

int JovGPUView_onMove(JovGPUView *view, int x, int y)
{
    if (view == nullptr) {
        return -1;
    }
    // An unchanged position queues no event. JovGPUView_onResize has no such test and reports the
    // same size again.
    if (view->x == x && view->y == y) {
        return 0;
    }
    view->x = x;
    view->y = y;
    queueEvent(view->application, JOVGPU_EVENT_MOVE, nullptr, view, x, y);
    return 0;
}

int JovGPUView_onResize(JovGPUView *view, int width, int height)
{
    if (view == nullptr) {
        return -1;
    }
    view->width = width;
    view->height = height;
    if (view->layout != nullptr) {
        JovGPULayout_resize(view->layout, width, height);
    }
    queueEvent(view->application, JOVGPU_EVENT_RESIZE, nullptr, view, width, height);
    JovGPUView_invalidate(view);
    return 0;
}

int JovGPUView_onGeometry(JovGPUView *view, int x, int y, int width, int height)
{
    if (view == nullptr) {
        return -1;
    }
    view->x = x;
    view->y = y;
    view->width = width;
    view->height = height;
    queueEvent(view->application, JOVGPU_EVENT_MOVE, nullptr, view, x, y);
    queueEvent(view->application, JOVGPU_EVENT_RESIZE, nullptr, view, width, height);
    JovGPUView_invalidate(view);
    return 0;
}

int JovGPUView_getX(JovGPUView *v) { return v ? v->x : 0; }
int JovGPUView_getY(JovGPUView *v) { return v ? v->y : 0; }
int JovGPUView_getWidth(JovGPUView *v) { return v ? v->width : 0; }
int JovGPUView_getHeight(JovGPUView *v) { return v ? v->height : 0; }
int JovGPUView_getSurfaceWidth(JovGPUView *v) { return v ? v->surfaceWidth : 0; }
int JovGPUView_getSurfaceHeight(JovGPUView *v) { return v ? v->surfaceHeight : 0; }

float JovGPUView_getScaleX(JovGPUView *v)
{
    JovGPUWindow *w = JovGPUView_getWindow(v);
    return w ? JovGPUWindow_getScaleX(w) : 1.0f;
}

float JovGPUView_getScaleY(JovGPUView *v)
{
    JovGPUWindow *w = JovGPUView_getWindow(v);
    return w ? JovGPUWindow_getScaleY(w) : 1.0f;
}

int JovGPUView_refreshLayout(JovGPUView *view)
{
    if (view == nullptr || JovGPUView_isTerminated(view)) {
        return -1;
    }
    // JovGPUView_terminate takes the layout out under the same lock, so it cannot vanish during
    // the update.
    ViewLockGuard lock(view);
    if (!lock.held()) {
        return -1;
    }
    JovGPULayout_update(view->layout);
    return 0;
}

/* ---- coordinates ---- */

JovGPUView *JovGPUView_getToplevelPosition(JovGPUView *view, int *x, int *y)
{
    int sx = 0, sy = 0;
    JovGPUView *v = view;
    // Stops at the view without a parent and leaves that one's own x and y out, whereas offsetOf
    // adds them. A view at (5, 5) in a panel at (20, 10) directly under the top gives (25, 15).
    while (v != nullptr && v->parent != nullptr) {
        sx += v->x;
        sy += v->y;
        v = v->parent;
    }
    if (x) *x = sx;
    if (y) *y = sy;
    return v;
}

namespace {

/* The view's offset in its tree: its position and all its ancestors'. */
void offsetOf(JovGPUView *view, int *x, int *y)
{
    int sx = 0, sy = 0;
    for (JovGPUView *v = view; v != nullptr; v = v->parent) {
        sx += v->x;
        sy += v->y;
    }
    *x = sx;
    *y = sy;
}

} // namespace

JovGPUWindow *JovGPUView_getWindowPosition(JovGPUView *view, int *x, int *y)
{
    JovGPUWindow *w = JovGPUView_getWindow(view);
    int ox = 0, oy = 0;
    if (w != nullptr) {
        offsetOf(view, &ox, &oy);
    }
    if (x) *x = ox;
    if (y) *y = oy;
    return w;
}

int JovGPUView_pointFrom(JovGPUView *from, int x, int y, JovGPUView *to, int *outX, int *outY)
{
    int rx = x, ry = y;
    if (from != to) {
        JovGPUWindow *fw = JovGPUView_getWindow(from);
        JovGPUWindow *tw = JovGPUView_getWindow(to);
        int fx = 0, fy = 0, tx = 0, ty = 0;
        if (from != nullptr) {
            offsetOf(from, &fx, &fy);
        }
        if (to != nullptr) {
            offsetOf(to, &tx, &ty);
        }
        // Within one window the difference of the two offsets is enough. From offset (30, 20) to
        // offset (100, 0), the point (10, 10) becomes (-60, 30); a negative result means left of
        // or above the target.
        if (from != nullptr && to != nullptr && fw == tw) {
            rx = x + fx - tx;
            ry = y + fy - ty;
        } else {
            /* Through the screen: from's window adds its position. */
            rx = x + fx + (fw ? JovGPUWindow_getX(fw) : 0);
            ry = y + fy + (fw ? JovGPUWindow_getY(fw) : 0);
            // Without a target, or when it has no window, the screen position is the answer. In
            // the same way, a null from means that x and y are screen coordinates already.
            if (to != nullptr && tw != nullptr) {
                rx -= tx + JovGPUWindow_getX(tw);
                ry -= ty + JovGPUWindow_getY(tw);
            }
        }
    }
    if (outX) *outX = rx;
    if (outY) *outY = ry;
    return 0;
}

JovGPUView *JovGPUView_getChildAt(JovGPUView *view, int x, int y)
{
    // Right and bottom edges are outside: a width of 100 accepts x from 0 to 99. This asks the
    // layout once, while JovGPUView_getViewAtPosition repeats the question level by level.
    if (view == nullptr || x < 0 || y < 0 || x >= view->width || y >= view->height) {
        return nullptr;
    }
    JovGPUView *child = JovGPULayout_getChildViewAt(view->layout, x, y);
    return child ? child : view;
}

JovGPUView *JovGPUView_getViewAtPosition(JovGPUView *view, int x, int y, int *dx, int *dy)
{
    int ox = 0, oy = 0;
    JovGPUView *current = view;
    JovGPUView *answer = nullptr;
    // ox and oy are the offset of current from the starting view. For the point (60, 30) and a
    // child at (50, 20), the first round finds the child and the second tests (10, 10) inside it.
    // If nothing lies deeper, the child is the answer, with dx 50 and dy 20.
    while (current != nullptr) {
        int px = x - ox, py = y - oy;
        if (px < 0 || py < 0 || px >= current->width || py >= current->height) {
            break;
        }
        JovGPUView *child = JovGPULayout_getChildViewAt(current->layout, px, py);
        if (child == nullptr) {
            answer = current;
            break;
        }
        ox += child->x;
        oy += child->y;
        current = child;
    }
    if (dx) *dx = ox;
    if (dy) *dy = oy;
    return answer;
}

JovGPUView *JovGPUView_getViewAt(JovGPUView *view, int x, int y)
{
    return JovGPUView_getViewAtPosition(view, x, y, nullptr, nullptr);
}

int JovGPUView_getMouse(JovGPUView *view, int *x, int *y)
{
    // Cleared first, so that a failure leaves zeros and not old values in the caller's variables.
    if (x) *x = 0;
    if (y) *y = 0;
    JovGPUWindow *w = JovGPUView_getWindow(view);
    int wx = 0, wy = 0;
    if (w == nullptr || JovGPUWindow_getMouse(w, &wx, &wy) != 0) {
        return -1;
    }
    int ox = 0, oy = 0;
    JovGPUView_getWindowPosition(view, &ox, &oy);
    if (x) *x = wx - ox;
    if (y) *y = wy - oy;
    return 0;
}

int JovGPUView_getSurfaceMouse(JovGPUView *view, int *x, int *y)
{
    int mx = 0, my = 0;
    int result = JovGPUView_getMouse(view, &mx, &my);
    if (view != nullptr) {
        // Scales from view size to surface size and multiplies first, so the integer division
        // loses less: at width 400 and surface width 800, 100 becomes 800 * 100 / 400 = 200. A
        // zero size is skipped to avoid dividing by it.
        if (view->width != 0 && view->width != view->surfaceWidth) {
            mx = view->surfaceWidth * mx / view->width;
        }
        if (view->height != 0 && view->height != view->surfaceHeight) {
            my = view->surfaceHeight * my / view->height;
        }
    }
    if (x) *x = mx;
    if (y) *y = my;
    return result;
}

/* ---- mapping, stacking, focus ---- */

int JovGPUView_map(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    if (view->parent == nullptr && view->window == nullptr) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "trying to map detached view");
        return -1;
    }
    int32_t state = stateOf(view);
    if (state == 1 || state == 2) {
        return 0;
    }
    // A pending unmap (3) has to finish first, and a terminating view cannot come back.
    if (state == 3 || state >= 5) {
        return -1;
    }
    /* Only a new (0) or unmapped (4) view gets mapped. */
    JOV_ASSERT(state == 0 || state == 4);
    JovGPUViewBackend *b = backendOf(view);
    if (!isContentView(view) && b != nullptr && b->map != nullptr) {
        // Set before the call: a back-end that reports through JovGPUView_onMap from inside it
        // sets 2, which must not be overwritten with 1.
        view->state = 1;
        return b->map(view);
    }
    view->state = 2;
    queueEvent(view->application, JOVGPU_EVENT_MAP, nullptr, view);
    JovGPUView_invalidate(view->parent);
    return 0;
}

int JovGPUView_unmap(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    int32_t state = stateOf(view);
    // A new view (0) skips this branch, so it becomes unmapped at once without a call to the
    // back-end. State 3 is set before the call for the same reason as state 1 in JovGPUView_map.
    if (state == 1 || state == 2) {
        JovGPUViewBackend *b = backendOf(view);
        if (!isContentView(view) && b != nullptr && b->unmap != nullptr) {
            view->state = 3;
            return b->unmap(view);
        }
    } else if (state == 4) {
        return 0;
    } else if (state != 0) {
        return -1;
    }
    /* Only a new, mapping or mapped view gets unmapped. */
    JOV_ASSERT(state >= 0 && state <= 2);
    view->state = 4;
    queueEvent(view->application, JOVGPU_EVENT_UNMAP, nullptr, view);
    JovGPUView_invalidate(view->parent);
    return 0;
}

int JovGPUView_onMap(JovGPUView *view)
{
    if (view == nullptr || JovGPUView_isTerminated(view)) {
        return view ? 0 : -1;
    }
    view->state = 2;
    queueEvent(view->application, JOVGPU_EVENT_MAP, nullptr, view);
    JovGPUView_invalidate(view->parent);
    return 0;
}

int JovGPUView_onUnmap(JovGPUView *view)
{
    if (view == nullptr || JovGPUView_isTerminated(view)) {
        return view ? 0 : -1;
    }
    view->state = 4;
    queueEvent(view->application, JOVGPU_EVENT_UNMAP, nullptr, view);
    JovGPUView_invalidate(view->parent);
    return 0;
}

int JovGPUView_raise(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    if (!isContentView(view) && b != nullptr && b->raise != nullptr) {
        return b->raise(view);
    }
    return JovGPUView_onRaise(view);
}

int JovGPUView_onRaise(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    if (!JovGPUView_isTerminated(view)) {
        queueEvent(view->application, JOVGPU_EVENT_RAISE, nullptr, view);
    }
    return 0;
}

int JovGPUView_onReparent(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    if (!JovGPUView_isTerminated(view)) {
        queueEvent(view->application, JOVGPU_EVENT_REPARENT, nullptr, view);
    }
    return 0;
}

int JovGPUView_configure(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    if (isContentView(view) || b == nullptr || b->configure == nullptr) {
        return 0;
    }
    return b->configure(view);
}

namespace {

// Operation 0 clears the flag, 1 sets it, 2 toggles it, and another value just reads it. The slot
// is called on a real change, after the store. With the flag at 1, operation 2 stores 0, calls the
// slot with 0 and returns 0; operation 1 returns 1 and calls nothing.
int flagOperation(JovGPUView *view, uint8_t *flag, int operation, JovGPUViewIntCallback slot)
{
    int value = *flag;
    int next = operation == 1 ? 1 : operation == 0 ? 0 : operation == 2 ? !value : value;
    if (next != value) {
        *flag = static_cast<uint8_t>(next);
        if (!isContentView(view) && slot != nullptr) {
            slot(view, next);
        }
    }
    return next;
}

} // namespace

int JovGPUView_editable(JovGPUView *view, int operation)
{
    if (view == nullptr) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    return flagOperation(view, &view->editable, operation, b ? b->editable : nullptr);
}

int JovGPUView_focusable(JovGPUView *view, int operation)
{
    if (view == nullptr) {
        return -1;
    }
    JovGPUViewBackend *b = backendOf(view);
    return flagOperation(view, &view->focusable, operation, b ? b->focusable : nullptr);
}

int JovGPUView_isEditable(JovGPUView *v) { return v != nullptr && v->editable; }
int JovGPUView_isFocusable(JovGPUView *v) { return v != nullptr && v->focusable; }

JovGPUView *JovGPUView_getFocus(JovGPUView *view)
{
    if (view == nullptr) {
        return nullptr;
    }
    // A candidate from the layout wins over the view itself, so a top view that is not focusable
    // can still yield a focus target.
    JovGPUView *candidate = JovGPULayout_getFocusNext(view->layout);
    if (candidate != nullptr) {
        return candidate;
    }
    return view->focusable ? view : nullptr;
}

int JovGPUView_onFocusIn(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    queueEvent(view->application, JOVGPU_EVENT_FOCUS_IN, nullptr, view);
    // Editing follows focus. The change goes through flagOperation, so the back-end hears of it
    // when the flag was off before; JovGPUView_onFocusOut does the reverse.
    JovGPUView_editable(view, 1);
    return 0;
}

int JovGPUView_onFocusOut(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    queueEvent(view->application, JOVGPU_EVENT_FOCUS_OUT, nullptr, view);
    JovGPUView_editable(view, 0);
    return 0;
}

int JovGPUView_hover(JovGPUView *view, int on)
{
    return view ? JovGPUApplication_hover(view->application, view, on) : -1;
}

int JovGPUView_isHover(JovGPUView *view)
{
    if (view == nullptr || JovGPUView_isTerminated(view)) {
        return 0;
    }
    return JovGPUView_isAncestor(view, JovGPUApplication_getHover(view->application));
}

int JovGPUView_mouse(JovGPUView *view, int x, int y)
{
    JovGPUInputManager *input = view ? JovGPUApplication_getInputManager(view->application) : nullptr;
    return input ? JovGPUInputManager_setMouse(input, view, x, y) : -1;
}

int JovGPUView_mouseButton(JovGPUView *view, int button, int state)
{
    JovGPUInputManager *input = view ? JovGPUApplication_getInputManager(view->application) : nullptr;
    if (input == nullptr) {
        return -1;
    }
    // The active call comes before the button is delivered, and on each button change, as state is
    // not looked at here.
    JovGPUInputManager_active(input, view, 1);
    return JovGPUInputManager_setMouseButton(input, view, button, state);
}

int JovGPUView_onActive(JovGPUView *, int) { return 0; }

/* ---- events ---- */

namespace {

int registerIn(JovGPUEventHandlerCollection **collection, void *owner, JovGPUEventHandlerCallback callback,
               void *data)
{
    // Made on the first registration, so a view without handlers carries no collection.
    // finishTerminate or viewDestroy releases it.
    if (*collection == nullptr) {
        *collection = JovGPUEventHandlerCollection_new(owner);
    }
    return JovGPUEventHandlerCollection_register(*collection, callback, data) ? 0 : -1;
}

// Events of these types climb from the view to its parents in JovGPUView_onEvent, while the others
// stop at the first view: 17 climbs, 20 does not.
bool bubbles(int type)
{
    return (type >= 16 && type <= 18) || (type >= 23 && type <= 25);
}

} // namespace

int JovGPUView_registerHandler(JovGPUView *v, JovGPUEventHandlerCallback callback, void *data)
{
    return v ? registerIn(&v->handlers, v, callback, data) : -1;
}

int JovGPUView_unregisterHandler(JovGPUView *v, JovGPUEventHandlerCallback callback, void *data)
{
    return v ? JovGPUEventHandlerCollection_unregister(v->handlers, callback, data) : -1;
}

// Listeners are a separate list. JovGPUView_onListen runs them for this view alone, without the
// climb and the renderer call of JovGPUView_onEvent.
int JovGPUView_registerListener(JovGPUView *v, JovGPUEventHandlerCallback callback, void *data)
{
    return v ? registerIn(&v->listeners, v, callback, data) : -1;
}

int JovGPUView_unregisterListener(JovGPUView *v, JovGPUEventHandlerCallback callback, void *data)
{
    return v ? JovGPUEventHandlerCollection_unregister(v->listeners, callback, data) : -1;
}

int JovGPUView_onEvent(JovGPUView *view, JovGPUEvent *event)
{
    if (view == nullptr || event == nullptr) {
        return -1;
    }
    bool bubbling = bubbles(event->type);
    int result = 0;
    /* Each view is held while its handlers run: they may terminate it, or
     * the whole tree, which unlinks the parents. */
    JovGPUView *v = JovGPUView_retain(view);
    while (v != nullptr) {
        if (JovGPUView_isTerminated(v)) {
            break;
        }
        // A result of 1 ends the climb, but this view's renderer still gets the event first.
        result = JovGPUEventHandlerCollection_process(v->handlers, event);
        // Tested again because a handler may just have terminated the view, which drops its
        // renderer.
        if (!JovGPUView_isTerminated(v) && v->renderer != nullptr) {
            // An own reference, since a renderer listener could terminate the view and so release
            // the view's one. The view is bound for the length of the call so that
            // JovGPURenderer_getView can answer inside it.
            JovGPURenderer *renderer = JovGPURenderer_retain(v->renderer);
            JovGPURenderer_boundView(renderer, v);
            JovGPURenderer_onEvent(renderer, v, event);
            JovGPURenderer_unboundView(renderer);
            JovGPURenderer_release(renderer);
        }
        if (result == 1 || !bubbling) {
            break;
        }
        // The parent is retained before the view is released, as the view's reference may be what
        // keeps the parent alive.
        JovGPUView *parent = v->parent != nullptr ? JovGPUView_retain(v->parent) : nullptr;
        JovGPUView_release(v);
        v = parent;
    }
    // v is null once the climb has passed the top. The result is that of the last view whose
    // handlers ran, or 0 if none did.
    JovGPUView_release(v);
    return result;
}

int JovGPUView_onListen(JovGPUView *view, JovGPUEvent *event)
{
    if (view == nullptr || JovGPUView_isTerminated(view)) {
        return -1;
    }
    return JovGPUEventHandlerCollection_process(view->listeners, event);
}

/* ---- termination ---- */

namespace {

// Second phase of termination. JovGPUView_terminate calls it directly on the main thread and
// schedules it from other threads. It tears down what may need the GL context, runs the terminate
// callbacks and then unlinks the view.
int finishTerminate(JovGPUApplication *application, void *data)
{
    auto *view = static_cast<JovGPUView *>(data);
    /* The reference JovGPUView_terminate took; dropped last, after the
     * lock: it may be the view's final one. */
    ViewRef held(view);
    JovGPUInputManager_unregister(application ? application->input : nullptr, view);
    ViewLockGuard lock(view); /* a failure is logged by JovGPUView_lock */
    if (!lock.held()) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "failed to lock view %p to terminate it", view);
        return 0;
    }
    // JovGPUView_terminate has put the view in state 5; with another state the teardown is
    // skipped, so it does not run twice.
    if (stateOf(view) != 5) {
        return 0;
    }
    JovGPUView_onSurfaceDetach(view);
    JovGPUView_unmap(view);
    if (view->renderer != nullptr) {
        // Reset callbacks may free GL objects, which needs a current context, and the view is
        // bound so that they can find it. If the context cannot be made current, the reset is
        // skipped and the renderer is released all the same.
        if (JovGPUView_makeCurrent(view) == 0) {
            JovGPURenderer_boundView(view->renderer, view);
            JovGPURenderer_reset(view->renderer);
            JovGPURenderer_unboundView(view->renderer);
            JovGPUView_clearCurrent(view);
        }
        JovGPURenderer_release(view->renderer);
        view->renderer = nullptr;
    }
    // An array that is not flagged as the view's own is left alone. Deleting needs the context
    // current again; the name is forgotten even when that fails.
    if (view->ownVertexArray && view->vertexArray != 0) {
        if (JovGPUView_makeCurrent(view) == 0) {
            GLuint name = view->vertexArray;
            glDeleteVertexArrays(1, &name);
            JovGPUView_clearCurrent(view);
        }
        view->ownVertexArray = 0;
        view->vertexArray = 0;
    }
    // Both callbacks run with the lock held and before the context pointer is cleared, the view's
    // own ahead of the back-end's.
    if (view->onTerminate != nullptr) {
        view->onTerminate(view);
    }
    JovGPUViewBackend *b = backendOf(view);
    if (!isContentView(view) && b != nullptr && b->onTerminate != nullptr) {
        b->onTerminate(view);
    }
    view->state = 6;
    JovGPUView_setParent(view, nullptr);
    // Moved to locals under the lock and released after it, so that whatever their teardown runs
    // does not happen with the view locked.
    JovGPUContext *context = view->context;
    JovGPUEventHandlerCollection *handlers = view->handlers;
    JovGPUEventHandlerCollection *listeners = view->listeners;
    view->context = nullptr;
    view->handlers = view->listeners = nullptr;
    lock.unlock();
    JovGPUContext_release(context);
    JovGPUEventHandlerCollection_release(handlers);
    JovGPUEventHandlerCollection_release(listeners);
    return 0;
}

} // namespace

// First phase of termination. Under the lock it sets state 5, which makes a second call return 0
// without doing anything, and tears down the layout. The rest is left to finishTerminate, run at
// once on the main thread or scheduled from another.
int JovGPUView_terminate(JovGPUView *view)
{
    if (view == nullptr) {
        return -1;
    }
    ViewLockGuard lock(view); /* a failure is logged by JovGPUView_lock */
    if (!lock.held()) {
        return -1;
    }
    int32_t state = stateOf(view);
    if (state == 5 || state == 6) {
        return 0;
    }
    // This reference belongs to finishTerminate and keeps the view alive until that has run.
    if (JovGPUView_retain(view) == nullptr) {
        return -1;
    }
    view->state = 5;
    if (view->layout != nullptr) {
        JovGPULayout *layout = view->layout;
        // Taken out of the view before its teardown, so code called from there finds no layout to
        // work on; state 5 keeps JovGPUView_getLayout from making another.
        view->layout = nullptr;
        JovGPULayout_terminate(layout);
        JovGPULayout_release(layout);
    }
    queueEvent(view->application, JOVGPU_EVENT_TERMINATE, nullptr, view);
    if (JovGPUApplication_isMainThread(view->application)) {
        // finishTerminate may drop the last reference, so the guard must let go first and not
        // touch the view on return.
        lock.unlock();
        finishTerminate(view->application, view);
        return 0;
    }
    if (JovGPUApplication_schedule(view->application, finishTerminate, view) != 0) {
        // Without a scheduled second phase the reference has to be given back here, again after
        // the unlock, since it may be the last one.
        lock.unlock();
        JovGPUView_release(view);
        return -1;
    }
    return 0;
}
