/*
 * input.cpp -- the input manager of a GPU application: focus, hover chains
 * through the common ancestor, grab, the active mouse pointer with buttons
 * 1-16, keys, touches; and input pointers, providers and devices. Raw input
 * from the back-end becomes events queued on the application.
 */
#include "objects.h"

#include <cstring>

using namespace jovgpu;

// Keeps the input state of one application and turns calls from a back-end into events on its
// queue. State changes first, then push finds the application through a weak reference and hands
// it a filled event, so input fails with -1 once the application is gone. The manager owns
// references to the focused, hovered and grabbing views, while pointers only refer weakly to the
// view they are bound to. A touch is registered under an id, begun, updated, and then ended or
// cancelled, which takes it out of the map. Devices own their provider, which refers weakly back
// to the manager.
struct JovGPUInputPointer {
    JovClassWeakReference *manager;
    JovClassWeakReference *view;
    // The touch map's entry for this pointer. Non-null means the map still owns one reference to
    // it; whoever detaches the entry sets this to null and takes over that reference.
    JovHashmapEntry *entry;
    // 1 while a registered touch is live, 2 once ended or terminated, 3 once cancelled.
    int32_t state;
    int32_t id;
    // Relative to the bound view. When JovGPUInputManager_active unbinds the pointer, the view's
    // window position is added first.
    int32_t x, y;
    int32_t pressure;
    // Bit n-1 is set while button n is down, so buttons 1 and 3 together give 5.
    int32_t buttons;
};

// Owns references to its three views, both mouse pointers, the touch map and the provider. The way
// back from each of these to the manager is weak or absent, so no cycle keeps it alive.
struct JovGPUInputManager {
    JovsalMutex mutex;
    JovClassWeakReference *application;
    JovGPUView *focus;
    JovGPUView *hover;
    JovGPUView *grab;
    int32_t grabFlag;
    // 1 once create has finished, 2 after terminate.
    int32_t state;
    std::atomic<int32_t> ids;
    JovGPUInputPointer *mouse;
    // The pointer that mouse calls work on. It starts as the same object as mouse, with a second
    // reference, so the two are released separately.
    JovGPUInputPointer *active;
    // Null until the first touch is registered; each value in it carries one reference to its
    // pointer.
    JovHashmap *touches;
    JovGPUInputProvider *provider;
    // Set once the mutex and the id counter exist; managerDestroy touches nothing unless it is
    // true.
    bool constructed;
};

// A source of devices. The driver attaches its own data and callbacks; the step callback runs when
// the manager is stepped, the release callback when the provider is destroyed.
struct JovGPUInputProvider {
    JovClassWeakReference *manager;
    void *driverData;
    JovGPUInputProviderRelease release;
    JovGPUInputProviderStep step;
};

struct JovGPUInputDevice {
    JovGPUInputProvider *provider;
    void *driverData;
    JovGPUInputDeviceRelease release;
};

namespace {

void pointerDestroy(void *object)
{
    auto *p = static_cast<JovGPUInputPointer *>(object);
    JovClassWeakReference_release(p->manager);
    JovClassWeakReference_release(p->view);
}

// Sets constructed last, so that destroying an object whose mutex could not be set up does not
// lock or clean up that mutex.
void *managerInit(void *object)
{
    auto *m = static_cast<JovGPUInputManager *>(object);
    if (Jovsal_mutexSetup(&m->mutex) != 0) {
        return nullptr;
    }
    // The class allocator hands over plain memory, so the atomic has to be constructed in place
    // before newPointer uses it.
    new (&m->ids) std::atomic<int32_t>(0);
    m->constructed = true;
    return object;
}

// Terminates first, since that drops the pointers and touches, and cleans up the mutex last
// because terminate locks it.
void managerDestroy(void *object)
{
    auto *m = static_cast<JovGPUInputManager *>(object);
    if (!m->constructed) {
        return;
    }
    JovGPUInputManager_terminate(m);
    JovGPUInputProvider_release(m->provider);
    // Terminate returns early on a manager that is already terminated, so views set since then are
    // given back here.
    JovGPUView_release(m->grab);
    JovGPUView_release(m->focus);
    JovGPUView_release(m->hover);
    JovClassWeakReference_release(m->application);
    Jovsal_mutexCleanup(&m->mutex);
}

// The driver's callback runs before anything is released, so it still sees a whole provider,
// including its driver data.
void providerDestroy(void *object)
{
    auto *p = static_cast<JovGPUInputProvider *>(object);
    if (p->release != nullptr) {
        p->release(p);
    }
    JovClassWeakReference_release(p->manager);
}

// The callback comes first so that the driver can still reach the provider through the device; the
// device's reference to it goes afterwards.
void deviceDestroy(void *object)
{
    auto *d = static_cast<JovGPUInputDevice *>(object);
    if (d->release != nullptr) {
        d->release(d);
    }
    JovGPUInputProvider_release(d->provider);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUInputPointer, "JovGPUInputPointer", sizeof(JovGPUInputPointer), nullptr,
                    pointerDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUInputManager, "JovGPUInputManager", sizeof(JovGPUInputManager), managerInit,
                    managerDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUInputProvider, "JovGPUInputProvider", sizeof(JovGPUInputProvider), nullptr,
                    providerDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUInputDevice, "JovGPUInputDevice", sizeof(JovGPUInputDevice), nullptr, deviceDestroy,
                    nullptr)

namespace {

// The caller owns the one reference returned. The back reference to the manager is weak because
// the manager owns its pointers, and a strong one would form a cycle.
JovGPUInputPointer *newPointer(JovGPUInputManager *m)
{
    JovGPUInputPointer *p = JovGPUInputPointer_allocate();
    if (p == nullptr) {
        return nullptr;
    }
    p->manager = JovClassWeakReference_create(m);
    // Ids start at 1, as fetch_add returns the old value. The mouse pointer is made first and gets
    // 1, so the first touch gets 2; 0 is left for JovGPUInputPointer_getId on null.
    p->id = m->ids.fetch_add(1) + 1;
    return p;
}

/* The view a pointer is bound to, with a new reference, or null when gone. */
JovGPUView *boundView(JovGPUInputPointer *p)
{
    return p && p->view ? static_cast<JovGPUView *>(JovClassWeakReference_get(p->view)) : nullptr;
}

// Binds weakly, so a pointer does not keep its view alive and boundView answers null once the view
// is gone. A null view unbinds.
void bindPointer(JovGPUInputPointer *p, JovGPUView *view)
{
    JovClassWeakReference *old = p->view;
    p->view = view ? JovClassWeakReference_create(view) : nullptr;
    JovClassWeakReference_release(old);
}

// Returns a new reference that the caller must release, or null for a null manager or an
// application that is gone.
JovGPUApplication *applicationOf(JovGPUInputManager *m)
{
    return m && m->application ? static_cast<JovGPUApplication *>(JovClassWeakReference_get(m->application))
                               : nullptr;
}

/* Queues an input event; the application is looked up through the weak
 * reference for each event. */
int push(JovGPUInputManager *m, int type, JovGPUView *view, JovGPUWindow *window, int code = 0, int x = 0, int y = 0,
         int pressure = 0, int scancode = 0, uint32_t modifiers = 0, JovGPUInputDevice *device = nullptr)
{
    JovGPUApplication *a = applicationOf(m);
    if (a == nullptr) {
        return -1;
    }
    JovGPUEvent *event = JovGPUApplication_prepareEvent(a);
    int result = -1;
    if (event != nullptr) {
        event->type = static_cast<uint16_t>(type);
        // The meaning depends on the type: a button number, a touch pointer's id, a key code or a
        // device value. Negative values wrap, so the -1 of a joystick event is stored as
        // 4294967295.
        event->code = static_cast<uint32_t>(code);
        event->x = x;
        event->y = y;
        event->pressure = pressure;
        // Holds the key's scan code, or for device events the axis or button number; only the low
        // 16 bits are kept.
        event->scancode = static_cast<uint16_t>(scancode);
        event->modifiers = modifiers;
        JovGPUEvent_setView(event, view);
        JovGPUEvent_setWindow(event, window);
        JovGPUEvent_setDevice(event, device);
        result = JovGPUApplication_pushEvent(a, event);
    }
    JovGPUApplication_release(a);
    return result;
}

/* Enter and leave for one view; a content view's event is paired with one
 * naming its window (before an enter, after a leave). */
int crossing(JovGPUInputManager *m, int type, JovGPUView *view)
{
    JovGPUWindow *window = JovGPUView_getContentWindow(view);
    if (type == JOVGPU_EVENT_POINTER_ENTER && window != nullptr) {
        push(m, type, nullptr, window);
    }
    int result = push(m, type, view, nullptr);
    if (type == JOVGPU_EVENT_POINTER_LEAVE && window != nullptr) {
        push(m, type, nullptr, window);
    }
    return result;
}

/* Leave events from view up to (not including) stop. */
void leaveUpTo(JovGPUInputManager *m, JovGPUView *view, JovGPUView *stop)
{
    // A null stop walks to the root. The walk ends early when an event cannot be queued, for
    // instance because the application is gone.
    for (JovGPUView *v = view; v != nullptr && v != stop; v = JovGPUView_getParent(v)) {
        if (crossing(m, JOVGPU_EVENT_POINTER_LEAVE, v) != 0) {
            break;
        }
    }
}

// Changes the hovered view without sending events; callers send the leaves beforehand. The new
// view is retained before the old one is released, so setting the same view again cannot drop its
// last reference.
void setHover(JovGPUInputManager *m, JovGPUView *view)
{
    if (view != nullptr) {
        JovGPUView_retain(view);
    }
    JovGPUView *old = m->hover;
    m->hover = view;
    JovGPUView_release(old);
}

// Empties the map without queuing any event. Each pass detaches the first entry, which is what
// makes the loop end.
void clearTouches(JovGPUInputManager *m)
{
    if (m->touches == nullptr) {
        return;
    }
    while (JovHashmapEntry *entry = JovHashmap_getFirst(m->touches)) {
        auto *p = static_cast<JovGPUInputPointer *>(JovHashmap_valueV(entry));
        JovHashmap_detach(m->touches, entry);
        if (p != nullptr) {
            // Someone else may still hold the pointer. With entry null, a later touchEnd or
            // touchCancel on it leaves the map alone instead of detaching a dead entry.
            p->entry = nullptr;
            p->state = 2;
            JovGPUInputPointer_release(p);
        }
    }
}

} // namespace

/* ---- manager ---- */

JovGPUInputManager *JovGPUInputManager_create(JovGPUApplication *application)
{
    if (application == nullptr) {
        return nullptr;
    }
    JovGPUInputManager *m = JovGPUInputManager_allocate();
    if (m == nullptr) {
        return nullptr;
    }
    m->application = JovClassWeakReference_create(application);
    // If this or the weak reference fails, releasing the manager is enough: managerDestroy cleans
    // up whatever part was made.
    m->mouse = newPointer(m);
    if (m->application == nullptr || m->mouse == nullptr) {
        JovGPUInputManager_release(m);
        return nullptr;
    }
    m->active = JovGPUInputPointer_retain(m->mouse);
    m->state = 1;
    return m;
}

// Drops the pointers, touches and views but keeps the object usable for queries. A second call
// finds state 2 and answers 0 without doing anything.
int JovGPUInputManager_terminate(JovGPUInputManager *m)
{
    if (m == nullptr) {
        return -1;
    }
    MutexGuard lock(&m->mutex);
    if (!lock.held()) {
        return -1;
    }
    if (m->state == 2) {
        return 0;
    }
    m->state = 2;
    // The two fields each own a reference, even when they name the same pointer, so both are
    // released.
    JovGPUInputPointer_release(m->active);
    JovGPUInputPointer_release(m->mouse);
    m->active = m->mouse = nullptr;
    clearTouches(m);
    JovHashmap_release(m->touches);
    m->touches = nullptr;
    /* Views held here would keep their trees alive past termination. */
    JovGPUView *focus = m->focus, *hover = m->hover, *grab = m->grab;
    m->focus = m->hover = m->grab = nullptr;
    // Releasing a view may destroy it. The fields are already null and the mutex is free by then,
    // so that clean-up neither sees stale views nor runs under the lock.
    lock.unlock();
    JovGPUView_release(focus);
    JovGPUView_release(hover);
    JovGPUView_release(grab);
    return 0;
}

int JovGPUInputManager_isTerminated(JovGPUInputManager *m) { return m == nullptr || m->state == 2; }

// Ends all registered touches without events; focus, hover, grab and mouse buttons stay as they
// are.
int JovGPUInputManager_clearState(JovGPUInputManager *m)
{
    if (m == nullptr) {
        return -1;
    }
    MutexGuard lock(&m->mutex);
    if (!lock.held()) {
        return -1;
    }
    clearTouches(m);
    return 0;
}

JovGPUApplication *JovGPUInputManager_getApplication(JovGPUInputManager *m)
{
    return applicationOf(m);
}

// The caller gets a reference of its own and must release it; the same goes for getMousePointer
// and getFocus.
JovGPUInputPointer *JovGPUInputManager_getActivePointer(JovGPUInputManager *m)
{
    if (m == nullptr) {
        return nullptr;
    }
    MutexGuard lock(&m->mutex);
    return JovGPUInputPointer_retain(m->active);
}

JovGPUInputPointer *JovGPUInputManager_getMousePointer(JovGPUInputManager *m)
{
    if (m == nullptr) {
        return nullptr;
    }
    MutexGuard lock(&m->mutex);
    return JovGPUInputPointer_retain(m->mouse);
}

JovGPUView *JovGPUInputManager_getFocus(JovGPUInputManager *m)
{
    if (m == nullptr) {
        return nullptr;
    }
    MutexGuard lock(&m->mutex);
    return JovGPUView_retain(m->focus);
}

// Unlike getFocus, this and getGrab return the manager's own reference: the caller must not
// release it, and must retain the view to keep it past the next change of hover or grab.
JovGPUView *JovGPUInputManager_getHover(JovGPUInputManager *m) { return m ? m->hover : nullptr; }
JovGPUView *JovGPUInputManager_getGrab(JovGPUInputManager *m) { return m ? m->grab : nullptr; }

JovGPUEvent *JovGPUInputManager_prepareEvent(JovGPUInputManager *m)
{
    JovGPUApplication *a = applicationOf(m);
    JovGPUEvent *event = JovGPUApplication_prepareEvent(a);
    JovGPUApplication_release(a);
    return event;
}

// The caller gives the event up. With no application to queue it on, it is disposed of here, so
// the caller must not dispose of it again after a -1.
int JovGPUInputManager_pushEvent(JovGPUInputManager *m, JovGPUEvent *event)
{
    JovGPUApplication *a = applicationOf(m);
    if (a == nullptr) {
        JovGPUEventQueue_disposeEvent(nullptr, event);
        return -1;
    }
    int result = JovGPUApplication_pushEvent(a, event);
    JovGPUApplication_release(a);
    return result;
}

// The application argument is ignored; the integer goes unchanged to the provider's step callback.
// Without a provider the answer is 0.
int JovGPUInputManager_step(JovGPUInputManager *m, JovGPUApplication *, int argument)
{
    return m && m->provider ? JovGPUInputProvider_step(m->provider, nullptr, argument) : 0;
}

/* ---- focus, grab, active ---- */

int JovGPUInputManager_focus(JovGPUInputManager *m, JovGPUView *view, int mode)
{
    if (m == nullptr) {
        return 0;
    }
    if (mode == 1) {
        if (m->focus != view) {
            if (view != nullptr) {
                JovGPUView_retain(view);
            }
            JovGPUView *old = m->focus;
            // Set before the callbacks run, so a view that asks for the focus from onFocusOut or
            // onFocusIn already sees the new one. The old view's reference is kept until its
            // callback has returned.
            m->focus = view;
            if (old != nullptr) {
                JovGPUView_onFocusOut(old);
                JovGPUView_release(old);
            }
            if (view != nullptr) {
                JovGPUView_onFocusIn(view);
            }
        }
    } else if (mode == 0 && view != nullptr && m->focus == view) {
        m->focus = nullptr;
        JovGPUView_onFocusOut(view);
        JovGPUView_release(view);
    }
    // Read again rather than assumed, because a callback may have moved the focus on.
    return view != nullptr && m->focus == view;
}

int JovGPUInputManager_setFocus(JovGPUInputManager *m, JovGPUView *view)
{
    return JovGPUInputManager_focus(m, view, 1);
}

namespace {

/* Makes view (null for none) the grabbing view, with a reference of the
 * manager's own; the previous one's is dropped. */
void setGrab(JovGPUInputManager *m, JovGPUView *view)
{
    if (view != nullptr) {
        JovGPUView_retain(view);
    }
    JovGPUView *old = m->grab;
    m->grab = view;
    m->grabFlag = view != nullptr;
    JovGPUView_release(old);
}

} // namespace

// Mode 1 replaces any current grab and answers 1, even for a null view, which clears it. Mode 0
// ends the grab only for the view that holds it; other calls answer whether view holds it.
int JovGPUInputManager_grab(JovGPUInputManager *m, JovGPUView *view, int mode)
{
    if (m == nullptr) {
        return 0;
    }
    if (mode == 1) {
        setGrab(m, view);
        return 1;
    }
    if (mode == 0 && view != nullptr && view == m->grab) {
        setGrab(m, nullptr);
        return 0;
    }
    return view != nullptr && view == m->grab;
}

// Binds the active pointer to a view, which then receives its motion wherever it goes. Mode 1
// binds, modes 0 and 2 unbind if view is the bound one, and mode 3 asks. Only modes 1 and 3 can
// answer 1.
int JovGPUInputManager_active(JovGPUInputManager *m, JovGPUView *view, int mode)
{
    if (m == nullptr || m->active == nullptr) {
        return 0;
    }
    JovGPUInputPointer *p = m->active;
    // A reference of its own, so the old view stays alive through the onActive calls even if they
    // drop it elsewhere.
    JovGPUView *bound = boundView(p);
    int result = 0;
    if (mode == 1) {
        if (bound != view) {
            // The stored position is relative to the old view and must be converted before the
            // binding changes, or it would be read in the wrong view's coordinates.
            JovGPUView_pointFrom(bound, p->x, p->y, view, &p->x, &p->y);
            if (bound != nullptr) {
                JovGPUView_onActive(bound, 0);
            }
            bindPointer(p, view);
            JovGPUView_onActive(view, 1);
        }
        result = 1;
    } else if (mode == 0 || mode == 2) {
        if (bound != nullptr && bound == view) {
            int wx = 0, wy = 0;
            JovGPUView_getWindowPosition(view, &wx, &wy);
            // Turns the position from view to window coordinates while the view is still known:
            // (5, 7) in a view at (40, 60) becomes (45, 67). A later mode 1 passes it on with a
            // null source view.
            p->x += wx;
            p->y += wy;
            JovGPUView_onActive(view, 0);
            bindPointer(p, nullptr);
        }
    } else if (mode == 3) {
        result = bound != nullptr && bound == view;
    }
    JovGPUView_release(bound);
    return result;
}

// Removes view from the manager's state: pointer binding, focus, hover and grab. Each step acts
// only if view holds that role, so calling it for an unrelated view changes nothing.
int JovGPUInputManager_unregister(JovGPUInputManager *m, JovGPUView *view)
{
    if (m == nullptr || view == nullptr) {
        return 0;
    }
    JovGPUInputManager_active(m, view, 0);
    if (m->focus == view) {
        JovGPUInputManager_focus(m, view, 0);
    }
    if (m->hover != nullptr && JovGPUView_isAncestor(view, m->hover)) {
        JovGPUView *parent = JovGPUView_getParent(view);
        // Leaves are sent from the hovered view through view itself. The parent was entered
        // earlier and stays entered, so it becomes the hovered view without a new enter event.
        leaveUpTo(m, m->hover, parent);
        setHover(m, parent);
    }
    if (m->grab == view) {
        JovGPUInputManager_grab(m, view, 0);
    }
    return 0;
}

/* ---- hover ---- */

int JovGPUInputManager_hover(JovGPUInputManager *m, JovGPUView *view, int mode)
{
    if (m == nullptr) {
        return -1;
    }
    if (view == nullptr) {
        if (m->hover != nullptr) {
            leaveUpTo(m, m->hover, nullptr);
            setHover(m, nullptr);
        }
        return -1;
    }
    if (mode == 1) {
        if (m->hover == view) {
            return 0;
        }
        // This reference becomes the manager's when hover is set below. A view that cannot be
        // retained leaves the old hover in place and sends no events.
        if (JovGPUView_retain(view) == nullptr) {
            return -1;
        }
        JovGPUView *old = m->hover;
        // Views above both old and new stay entered. Moving from A/B/C to A/D/E gives A as the
        // common ancestor: C and B are left, then D and E are entered. Without an old view the
        // chain is entered from the root.
        JovGPUView *common = old ? JovGPUView_commonAncestor(old, view) : nullptr;
        if (old != nullptr) {
            leaveUpTo(m, old, common);
        }
        m->hover = view;
        /* Enter events outermost first: from just below the common ancestor. */
        JovGPUView *chain[64];
        int n = 0;
        // Filled from the innermost view outwards and read backwards below. The array bounds it:
        // with more than 64 views to enter, the 64 innermost get the event.
        for (JovGPUView *v = view; v != nullptr && v != common && n < 64; v = JovGPUView_getParent(v)) {
            chain[n++] = v;
        }
        for (int i = n - 1; i >= 0; --i) {
            crossing(m, JOVGPU_EVENT_POINTER_ENTER, chain[i]);
        }
        // Held until now because the leave walk started from it.
        JovGPUView_release(old);
        return 0;
    }
    if (mode == 0 && m->hover != nullptr && JovGPUView_isAncestor(view, m->hover)) {
        JovGPUView *parent = JovGPUView_getParent(view);
        leaveUpTo(m, m->hover, parent);
        setHover(m, parent);
    }
    return 0;
}

/* ---- mouse ---- */

namespace {

// Motion goes to the bound view if there is one, wherever the mouse is; otherwise the view found
// at the position is bound and gets it. With neither, nothing is queued and the answer is still 0.
int moveMouse(JovGPUInputManager *m, JovGPUView *view, int x, int y, bool tree)
{
    if (m == nullptr || m->active == nullptr) {
        return -1;
    }
    JovGPUInputPointer *p = m->active;
    JovGPUView *found = nullptr;
    int fx = x, fy = y;
    if (view != nullptr) {
        int dx = 0, dy = 0;
        found = JovGPUView_getViewAtPosition(view, x, y, &dx, &dy);
        // The lookup yields the found view's offset within view: (100, 50) with an offset of (30,
        // 20) is (70, 30) in the found view.
        fx = x - dx;
        fy = y - dy;
    }
    JovGPUView *bound = boundView(p);
    JovGPUView *target = nullptr;
    // A terminated view no longer receives motion; the pointer is bound anew to the view under the
    // mouse.
    if (bound != nullptr && !JovGPUView_isTerminated(bound)) {
        JovGPUView_pointFrom(view, x, y, bound, &p->x, &p->y);
        target = bound;
    } else if (found != nullptr) {
        bindPointer(p, found);
        p->x = fx;
        p->y = fy;
        target = found;
    }
    // Done before the motion is queued, so a view gets its enter event ahead of the first motion
    // in it. Hover follows the view under the mouse even while another one is bound.
    if (tree && found != nullptr) {
        JovGPUInputManager_hover(m, found, 1);
    }
    if (target != nullptr) {
        push(m, JOVGPU_EVENT_POINTER_MOTION, target, nullptr, 0, p->x, p->y);
    }
    JovGPUView_release(bound);
    return 0;
}

} // namespace

int JovGPUInputManager_setMouse(JovGPUInputManager *m, JovGPUView *view, int x, int y)
{
    return moveMouse(m, view, x, y, false);
}

int JovGPUInputManager_setMouseTree(JovGPUInputManager *m, JovGPUView *view, int x, int y)
{
    return moveMouse(m, view, x, y, true);
}

// Gives the active pointer's position in view's coordinates. Both outputs are zeroed first, so
// they are defined even when an unbound pointer makes the answer -1.
int JovGPUInputManager_getMouse(JovGPUInputManager *m, JovGPUView *view, int *x, int *y)
{
    if (x) *x = 0;
    if (y) *y = 0;
    JovGPUInputPointer *p = m ? m->active : nullptr;
    JovGPUView *bound = boundView(p);
    if (bound == nullptr) {
        return -1;
    }
    int result = JovGPUView_pointFrom(bound, p->x, p->y, view, x, y);
    JovGPUView_release(bound);
    return result;
}

// Queues an event only when the button really changes, so a repeated press or release is dropped,
// as is a negative pressed. The answer is 0 in every case.
int JovGPUInputManager_setMouseButton(JovGPUInputManager *m, JovGPUView *view, int button, int pressed)
{
    if (m == nullptr || button < 1 || button > 16 || m->active == nullptr) {
        return 0;
    }
    JovGPUInputPointer *p = m->active;
    // Button 1 is bit 0 and button 16 is bit 15; button 3 gives 4. The range check above keeps the
    // shift in bounds.
    int bit = 1 << (button - 1);
    int type = 0;
    if (pressed > 0 && !(p->buttons & bit)) {
        p->buttons |= bit;
        type = JOVGPU_EVENT_BUTTON_PRESS;
    } else if (pressed == 0 && (p->buttons & bit)) {
        p->buttons &= ~bit;
        type = JOVGPU_EVENT_BUTTON_RELEASE;
    }
    if (type == 0) {
        return 0;
    }
    // Either branch yields a reference of its own, released once after the push. Without a view
    // the event goes to the bound one.
    JovGPUView *target = view ? JovGPUView_retain(view) : boundView(p);
    int x = 0, y = 0;
    JovGPUInputManager_getMouse(m, target, &x, &y);
    push(m, type, target, nullptr, button, x, y);
    JovGPUView_release(target);
    return 0;
}

int JovGPUInputManager_getMouseButton(JovGPUInputManager *m, int button)
{
    if (m == nullptr || m->active == nullptr || button < 1 || button > 16) {
        return 0;
    }
    return (m->active->buttons & (1 << (button - 1))) != 0;
}

/* ---- keys ---- */

int JovGPUInputManager_key(JovGPUInputManager *m, JovGPUView *view, int type, int scanCode, uint32_t code,
                           uint32_t modifiers)
{
    // Tested as a range, which relies on the key event types being numbered together with press
    // lowest and release highest.
    if (m == nullptr || type < JOVGPU_EVENT_KEY_PRESS || type > JOVGPU_EVENT_KEY_RELEASE) {
        return -1;
    }
    // Held across the push, so terminate cannot drop the focused view while the event is being
    // filled in.
    MutexGuard lock(&m->mutex);
    // The focused view takes the key; the view passed in is only used when nothing has the focus.
    JovGPUView *target = m->focus ? m->focus : view;
    return push(m, type, target, nullptr, static_cast<int>(code), 0, 0, 0, scanCode, modifiers);
}

// The release is sent only if the press was queued, so a view does not see a release without its
// press.
int JovGPUInputManager_keySend(JovGPUInputManager *m, JovGPUView *view, int scanCode, uint32_t code,
                               uint32_t modifiers)
{
    if (JovGPUInputManager_key(m, view, JOVGPU_EVENT_KEY_PRESS, scanCode, code, modifiers) != 0) {
        return -1;
    }
    return JovGPUInputManager_key(m, view, JOVGPU_EVENT_KEY_RELEASE, scanCode, code, modifiers);
}

/* ---- touches ---- */

namespace {

// A negative length means id is a NUL-terminated string: "ab" with -1 gives 2, without the
// terminator.
int32_t idLength(const void *id, int length)
{
    return length < 0 ? static_cast<int32_t>(std::strlen(static_cast<const char *>(id))) : length;
}

/* Makes the map of touch points on first use; false (no map) on failure. */
bool makeTouchMap(JovGPUInputManager *m)
{
    if (m->touches != nullptr) {
        return true;
    }
    m->touches = JovHashmap_create();
    if (m->touches == nullptr || JovHashmap_link(m->touches) != 0) {
        JovHashmap_release(m->touches);
        m->touches = nullptr;
        return false;
    }
    return true;
}

} // namespace

// Finds or makes the pointer for a touch id. Registering an id that is still in the map returns
// the same pointer, with another reference for the caller. An empty id is refused.
JovGPUInputPointer *JovGPUInputManager_touchRegister(JovGPUInputManager *m, const void *id, int length)
{
    if (m == nullptr || id == nullptr) {
        return nullptr;
    }
    int32_t n = idLength(id, length);
    if (n <= 0) {
        return nullptr;
    }
    if (!makeTouchMap(m)) {
        return nullptr;
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(m->touches, id, n, &inserted);
    if (entry == nullptr) {
        return nullptr;
    }
    if (!inserted) {
        return JovGPUInputPointer_retain(static_cast<JovGPUInputPointer *>(JovHashmap_valueV(entry)));
    }
    JovGPUInputPointer *p = newPointer(m);
    if (p == nullptr || JovHashmap_setValue(m->touches, entry, p, 0) != 0) {
        // The new entry has no value yet. Left in the map, it would make the next registration of
        // this id find an entry without a pointer.
        JovHashmap_remove(m->touches, entry);
        JovGPUInputPointer_release(p);
        return nullptr;
    }
    /* The map's reference is the pointer's own; the caller gets another. */
    p->entry = entry;
    p->state = 1;
    return JovGPUInputPointer_retain(p);
}

JovGPUInputPointer *JovGPUInputManager_touchUnregister(JovGPUInputManager *m, const void *id, int length)
{
    if (m == nullptr || m->touches == nullptr || id == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(m->touches, id, idLength(id, length));
    if (entry == nullptr) {
        return nullptr;
    }
    auto *p = static_cast<JovGPUInputPointer *>(JovHashmap_valueV(entry));
    JovHashmap_detach(m->touches, entry);
    if (p != nullptr) {
        p->entry = nullptr;
    }
    // Returned without a retain: the reference the map held passes to the caller, who must release
    // it.
    return p;
}

JovGPUInputPointer *JovGPUInputManager_touchFind(JovGPUInputManager *m, const void *id, int length)
{
    if (m == nullptr || m->touches == nullptr || id == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(m->touches, id, idLength(id, length));
    return entry ? JovGPUInputPointer_retain(static_cast<JovGPUInputPointer *>(JovHashmap_valueV(entry))) : nullptr;
}

int JovGPUInputManager_getTouchCount(JovGPUInputManager *m)
{
    return m && m->touches ? static_cast<int>(JovHashmap_getSize(m->touches)) : 0;
}

// Steps through the map from its first entry, so the cost grows with index. Past the end the
// answer is null; otherwise the caller owns the reference.
JovGPUInputPointer *JovGPUInputManager_getTouch(JovGPUInputManager *m, int index)
{
    if (m == nullptr || m->touches == nullptr || index < 0) {
        return nullptr;
    }
    JovHashmapEntry *e = JovHashmap_getFirst(m->touches);
    for (int i = 0; e != nullptr && i < index; ++i) {
        e = JovHashmap_getNext(m->touches, e);
    }
    return e ? JovGPUInputPointer_retain(static_cast<JovGPUInputPointer *>(JovHashmap_valueV(e))) : nullptr;
}

// Counts live touches only. With out null, max is ignored and all are counted: three live touches
// give 3, while an array with max 2 gives 2. Each pointer stored in out carries a reference the
// caller must release.
int JovGPUInputManager_getTouches(JovGPUInputManager *m, int max, JovGPUInputPointer **out)
{
    if (m == nullptr) {
        return 0;
    }
    MutexGuard lock(&m->mutex);
    int count = 0;
    for (JovHashmapEntry *e = m->touches ? JovHashmap_getFirst(m->touches) : nullptr; e;
         e = JovHashmap_getNext(m->touches, e)) {
        auto *p = static_cast<JovGPUInputPointer *>(JovHashmap_valueV(e));
        // Pointers stopped by JovGPUInputPointer_terminate stay in the map and are passed over
        // here.
        if (p == nullptr || p->state != 1) {
            continue;
        }
        if (out != nullptr) {
            if (count >= max) {
                break;
            }
            out[count] = JovGPUInputPointer_retain(p);
        }
        ++count;
    }
    return count;
}

namespace {

// Takes the pointer out of the map if it is still there. Clearing entry makes a second call do
// nothing, so the map's reference is dropped once.
void dropTouch(JovGPUInputManager *m, JovGPUInputPointer *p)
{
    if (p->entry != nullptr && m->touches != nullptr) {
        JovHashmap_detach(m->touches, p->entry);
        p->entry = nullptr;
        JovGPUInputPointer_release(p);  // the map's reference
    }
}

// With a view, x and y are already in its coordinates. Without one, they are converted into the
// bound view's; a touch bound to nothing keeps its old position and sends no event. The binding is
// not changed here.
int touchEvent(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y, int type)
{
    JovGPUView *target = nullptr;
    if (view != nullptr) {
        target = JovGPUView_retain(view);
        p->x = x;
        p->y = y;
    } else {
        target = boundView(p);
        if (target != nullptr) {
            JovGPUView_pointFrom(nullptr, x, y, target, &p->x, &p->y);
        }
    }
    if (target != nullptr) {
        push(m, type, target, nullptr, p->id, p->x, p->y, p->pressure);
    }
    JovGPUView_release(target);
    return 0;
}

} // namespace

// Binds the touch to the view under it, so later updates without a view go to that one. If a view
// is given but nothing is found in it, the touch ends up unbound and no event is queued.
int JovGPUInputManager_touchBegin(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y)
{
    if (m == nullptr || p == nullptr) {
        return -1;
    }
    JovGPUView *target = nullptr;
    int tx = x, ty = y;
    if (view != nullptr) {
        int dx = 0, dy = 0;
        target = JovGPUView_getViewAtPosition(view, x, y, &dx, &dy);
        tx = x - dx;
        ty = y - dy;
        if (target != nullptr) {
            // The lookup result is not released elsewhere, but boundView returns a reference;
            // retaining here lets both branches share the release at the end.
            JovGPUView_retain(target);
        }
    } else {
        target = boundView(p);
        if (target != nullptr) {
            JovGPUView_pointFrom(nullptr, x, y, target, &tx, &ty);
        }
    }
    // A touch reports 255 from its beginning until touchEnd sets it to 0.
    p->pressure = 255;
    p->x = tx;
    p->y = ty;
    bindPointer(p, target);
    if (target != nullptr) {
        push(m, JOVGPU_EVENT_TOUCH_BEGIN, target, nullptr, p->id, tx, ty, 255);
    }
    JovGPUView_release(target);
    return 0;
}

int JovGPUInputManager_touchUpdate(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y)
{
    if (m == nullptr || p == nullptr) {
        return -1;
    }
    return touchEvent(m, p, view, x, y, JOVGPU_EVENT_TOUCH_UPDATE);
}

int JovGPUInputManager_touchEnd(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y)
{
    if (m == nullptr || p == nullptr) {
        return -1;
    }
    p->state = 2;
    // Cleared before the event is built, so the end event carries pressure 0.
    p->pressure = 0;
    touchEvent(m, p, view, x, y, JOVGPU_EVENT_TOUCH_END);
    // Last, because it may drop the final reference to the pointer, whose id and position the
    // event needed.
    dropTouch(m, p);
    return 0;
}

int JovGPUInputManager_touchCancel(JovGPUInputManager *m, JovGPUInputPointer *p)
{
    if (m == nullptr || p == nullptr) {
        return -1;
    }
    p->state = 3;
    JovGPUView *target = boundView(p);
    // A terminated view gets no cancel event, but the touch is still taken out of the map below.
    if (target != nullptr && !JovGPUView_isTerminated(target)) {
        push(m, JOVGPU_EVENT_TOUCH_CANCEL, target, nullptr, p->id, p->x, p->y, p->pressure);
    }
    JovGPUView_release(target);
    dropTouch(m, p);
    return 0;
}

/* ---- pointers ---- */

JovGPUInputManager *JovGPUInputPointer_getManager(JovGPUInputPointer *p)
{
    return p && p->manager ? static_cast<JovGPUInputManager *>(JovClassWeakReference_get(p->manager)) : nullptr;
}

JovGPUView *JovGPUInputPointer_getView(JovGPUInputPointer *p) { return boundView(p); }
int JovGPUInputPointer_getId(JovGPUInputPointer *p) { return p ? p->id : 0; }

// Answers the pressure, not a status; the position comes through x and y, either of which may be
// null. A null pointer gives zeros.
int JovGPUInputPointer_getPosition(JovGPUInputPointer *p, int *x, int *y)
{
    if (x) *x = p ? p->x : 0;
    if (y) *y = p ? p->y : 0;
    return p ? p->pressure : 0;
}

// Only marks the pointer: its map entry and binding stay until the touch is ended, cancelled,
// unregistered or cleared.
int JovGPUInputPointer_terminate(JovGPUInputPointer *p)
{
    if (p == nullptr) {
        return -1;
    }
    p->state = 2;
    return 0;
}

// A null pointer counts as not terminated, the opposite of what the manager's isTerminated answers
// for null.
int JovGPUInputPointer_isTerminated(JovGPUInputPointer *p) { return p != nullptr && p->state == 2; }
int JovGPUInputPointer_isActive(JovGPUInputPointer *p) { return p != nullptr && p->state == 1; }

/* ---- providers and devices ---- */

JovGPUInputProvider *JovGPUInputProvider_create(JovGPUInputManager *m)
{
    if (m == nullptr) {
        return nullptr;
    }
    // The caller owns the result. Its link to the manager is weak, so a provider may outlive the
    // manager, and getManager then answers null.
    JovGPUInputProvider *p = JovGPUInputProvider_allocate();
    if (p != nullptr) {
        p->manager = JovClassWeakReference_create(m);
    }
    return p;
}

// Returns a new reference that the caller must release, as pushDevice does.
JovGPUInputManager *JovGPUInputProvider_getManager(JovGPUInputProvider *p)
{
    return p && p->manager ? static_cast<JovGPUInputManager *>(JovClassWeakReference_get(p->manager)) : nullptr;
}

// Replaces the callback without running the old one; it is called once, from providerDestroy.
int JovGPUInputProvider_setDriverRelease(JovGPUInputProvider *p, JovGPUInputProviderRelease cb) { if (!p) return -1; p->release = cb; return 0; }
int JovGPUInputProvider_setDriverStep(JovGPUInputProvider *p, JovGPUInputProviderStep cb) { if (!p) return -1; p->step = cb; return 0; }
int JovGPUInputProvider_setDriverData(JovGPUInputProvider *p, void *data) { if (!p) return -1; p->driverData = data; return 0; }
void *JovGPUInputProvider_getDriverData(JovGPUInputProvider *p) { return p ? p->driverData : nullptr; }

// The view is ignored, and the answer is 0 whether or not a callback is set.
int JovGPUInputProvider_step(JovGPUInputProvider *p, JovGPUView *, int argument)
{
    if (p != nullptr && p->step != nullptr) {
        p->step(p, argument);
    }
    return 0;
}

JovGPUInputDevice *JovGPUInputDevice_create(JovGPUInputProvider *provider)
{
    if (provider == nullptr) {
        return nullptr;
    }
    JovGPUInputDevice *d = JovGPUInputDevice_allocate();
    if (d != nullptr) {
        // A reference of the device's own, so the provider lives at least as long as its devices.
        d->provider = JovGPUInputProvider_retain(provider);
    }
    return d;
}

// Borrowed from the device, not retained: it stays valid only while the device or another owner
// holds the provider.
JovGPUInputProvider *JovGPUInputDevice_getProvider(JovGPUInputDevice *d) { return d ? d->provider : nullptr; }
int JovGPUInputDevice_setDriverRelease(JovGPUInputDevice *d, JovGPUInputDeviceRelease cb) { if (!d) return -1; d->release = cb; return 0; }
int JovGPUInputDevice_setDriverData(JovGPUInputDevice *d, void *data) { if (!d) return -1; d->driverData = data; return 0; }
void *JovGPUInputDevice_getDriverData(JovGPUInputDevice *d) { return d ? d->driverData : nullptr; }

namespace {

// Sends a device event that names no view or window. The reference from getManager keeps the
// manager alive through the push and is released after it; with the manager gone the answer is -1.
int pushDevice(JovGPUInputDevice *d, int type, int scancode, int value)
{
    JovGPUInputManager *m = d ? JovGPUInputProvider_getManager(d->provider) : nullptr;
    if (m == nullptr) {
        return -1;
    }
    int result = push(m, type, nullptr, nullptr, value, 0, 0, 0, scancode, 0, d);
    JovGPUInputManager_release(m);
    return result;
}

} // namespace

int JovGPUInputDevice_pushJoystick(JovGPUInputDevice *d) { return pushDevice(d, JOVGPU_EVENT_JOYSTICK, 0, -1); }
// The axis travels in the event's scancode and the value in its code, so axis 2 at -5 arrives as
// scancode 2 and code 4294967291. Button events use the same layout.
int JovGPUInputDevice_pushJoystickAxis(JovGPUInputDevice *d, int axis, int value) { return pushDevice(d, JOVGPU_EVENT_JOYSTICK_AXIS, axis, value); }
int JovGPUInputDevice_pushJoystickButton(JovGPUInputDevice *d, int button, int value) { return pushDevice(d, JOVGPU_EVENT_JOYSTICK_BUTTON, button, value); }
