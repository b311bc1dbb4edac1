/*
 * test_gpu_application.cpp -- the GPU object model under a scripted USER
 * window system: application lifecycle and frame budget, the window
 * registry, coalesced window geometry, layouts, views, dispatch order,
 * input (buttons, keys, hover, touches) and termination order.
 */
#include "gpu_fixture.h"
#include "log_capture.h"

#include <jovsal/log.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

// Drives the GPU object model through its public calls and checks states, return values, event
// order and log lines. Most tests use the GpuApp fixture: they act, run a frame, and compare the
// recorded events or calls. The first frame records the main thread, so tests that involve other
// threads run one before starting them; work asked for elsewhere is then finished by a later
// frame. This object is constructed before main, so standard error already goes to the capture
// file when the tests start. Several helpers keep counters or traces at namespace scope, which
// each test resets before use.
static RedirectStderr redirect("/tmp/gpu_app_XXXXXX");

namespace {

/* ---- lifecycle ---- */

int startAnswer = 0;
int startCallback(JovGPUApplication *, void *) { return startAnswer; }

TEST(GpuLifecycle, StatesAndFrames)
{
    // The checks below search for log text, so the messages have to pass the priority filter.
    JovLog_setPriority(JOVLOG_ALL);
    JovGPUApplication *app = JovGPUApplication_create();
    // The mark is taken just before the call, so text logged earlier can't satisfy the search.
    size_t mark = captureMark();
    EXPECT_EQ(JovGPUApplication_runonce(app), 0);
    EXPECT_NE(captureSince(mark).find("not alive status=0"), std::string::npos);
    EXPECT_EQ(JovGPUApplication_getState(app), 0);
    EXPECT_EQ(JovGPUApplication_isMainThread(app), 1);  // nothing recorded yet
    EXPECT_EQ(JovGPUApplication_registerSystem(app, 1), 0);
    EXPECT_EQ(JovGPUApplication_getState(app), 1);
    // Registration works once: in state 1 a second attempt is refused and the state stays usable.
    EXPECT_EQ(JovGPUApplication_registerSystem(app, 1), -1);
    startAnswer = 1;
    JovGPUApplication_registerStart(app, startCallback, nullptr);
    // The start callback answers 1, and the first frame is expected to return that 1 while the
    // state still moves to 2. The next frame returns 0.
    EXPECT_EQ(JovGPUApplication_runonce(app), 1);
    EXPECT_EQ(JovGPUApplication_getState(app), 2);
    int other = -1;
    // Joining before the check makes the other thread's write to the variable visible here without
    // a race.
    std::thread([&] { other = JovGPUApplication_isMainThread(app); }).join();
    EXPECT_EQ(other, 0);  // the first frame recorded this thread
    EXPECT_EQ(JovGPUApplication_runonce(app), 0);
    EXPECT_EQ(JovGPUApplication_checkPermission(app, 5, 0, nullptr), 1);
    EXPECT_EQ(JovGPUApplication_requestPermission(app, 5, 0, nullptr), -1);
    EXPECT_EQ(JovGPUApplication_setProperty(app, "", "x"), -1);
    EXPECT_EQ(JovGPUApplication_setProperty(app, "k", nullptr), 0);  // no map yet
    EXPECT_EQ(JovGPUApplication_setProperty(app, "k", "v"), 0);
    EXPECT_STREQ(JovGPUApplication_getProperty(app, "k"), "v");
    EXPECT_EQ(JovGPUApplication_setProperty(app, "k", nullptr), 0);
    // Removing a key that is not there fails once the map exists, unlike the removal above, which
    // came before the first property was set.
    EXPECT_EQ(JovGPUApplication_setProperty(app, "k", nullptr), -1);
    EXPECT_EQ(JovGPUApplication_terminate(app), 0);
    EXPECT_EQ(JovGPUApplication_getState(app), 4);
    // Terminating twice is accepted; the fixture's TearDown relies on this when a test has already
    // ended its application.
    EXPECT_EQ(JovGPUApplication_terminate(app), 0);
    EXPECT_EQ(JovGPUApplication_getInputManager(app), nullptr);
    JovGPUApplication_release(app);

    // Dropping the last reference without terminate() is expected to be reported in the log.
    JovGPUApplication *leaked = JovGPUApplication_create();
    mark = captureMark();
    JovGPUApplication_release(leaked);
    EXPECT_NE(captureSince(mark).find("application finalized without being terminated"), std::string::npos);
    // The answer is shared by the whole program, so it is put back for tests that run later.
    startAnswer = 0;
}

TEST(GpuLifecycle, OpenWithoutBackends)
{
    // Openers belong to the process, not to an application, so each of the five places is
    // overridden here and cleared again at the end. The lambda captures nothing, which lets it
    // convert to a plain function pointer.
    for (int place = 1; place <= 5; ++place) {
        JovGPUApplication_setOpener(place, [](JovGPUApplication *, const char *) { return -1; });
    }
    JovGPUApplication *app = JovGPUApplication_create();
    // With each opener answering -1 the open fails and no system is recorded, so the same
    // application can be opened again below.
    EXPECT_EQ(JovGPUApplication_open(app, "offscreen"), -1);
    EXPECT_EQ(JovGPUApplication_getDriverSystem(app), 0);
    // One opener that succeeds is enough: places 1 and 2 still answer -1, yet the open returns 0.
    JovGPUApplication_setOpener(3, [](JovGPUApplication *a, const char *) {
        return JovGPUApplication_setDriverSystem(a, JOVGPU_SYSTEM_USER);
    });
    EXPECT_EQ(JovGPUApplication_open(app, nullptr), 0);
    EXPECT_EQ(JovGPUApplication_getState(app), 1);
    EXPECT_EQ(JovGPUApplication_open(app, nullptr), 0);  // already prepared
    for (int place = 1; place <= 5; ++place) {
        JovGPUApplication_setOpener(place, nullptr);
    }
    JovGPUApplication_terminate(app);
    JovGPUApplication_release(app);
}

std::vector<int32_t> budgets;
void recordBudget(JovGPUApplication *, int32_t budget) { budgets.push_back(budget); }
// Sleeps for 17000 microseconds, longer than the 16666 a frame may take, so one redraw is sure to
// use up the whole budget.
int slowRedraw(JovGPUView *) { usleep(17000); return 0; }

TEST_F(GpuApp, StepBudget)
{
    JovGPUApplication_setDriverStep(app, recordBudget);
    budgets.clear();
    JovGPUApplication_runonce(app);
    ASSERT_EQ(budgets.size(), 1u);
    // Nothing is drawn in this frame, so the step callback gets what remains of 16666
    // microseconds: more than zero and at most the full amount.
    EXPECT_GT(budgets[0], 0);
    EXPECT_LE(budgets[0], 16666);
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUWindow_map(window);
    JovGPUView *content = JovGPUWindow_getContent(window);
    JovGPUView_onSurfaceResize(content, 10, 10);
    JovGPUView_setOnRedraw(content, slowRedraw);
    // Refresh makes the next frame run the slow redraw, with no event needed to ask for it.
    JovGPUView_setRefresh(content, 1);
    JovGPUApplication_runonce(app);
    ASSERT_EQ(budgets.size(), 2u);
    // An overrun is reported as exactly -1, not as the difference: 16666 - 17000 would be -334.
    EXPECT_EQ(budgets[1], -1);
    // Turned off again so that the frames run by TearDown don't have to pay for the slow redraw.
    JovGPUView_setRefresh(content, 0);
    JovGPUWindow_release(window);
}

/* ---- registry ---- */

TEST_F(GpuApp, RegistryAndIds)
{
    JovLog_setPriority(JOVLOG_ALL);
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    // The window and its content view draw ids from one sequence. The numbers 1 and 2 hold because
    // the application is new and this is its first window.
    EXPECT_EQ(JovGPUWindow_getId(window), 1u);
    EXPECT_EQ(JovGPUView_getId(JovGPUWindow_getContent(window)), 2u);
    EXPECT_EQ(JovClassObject_refcount(window), 2);  // ours and the registry's
    // Registering the same window again succeeds but must not take another reference, or the
    // window would never be freed.
    EXPECT_EQ(JovGPUApplication_registerWindow(app, window, nullptr, 0), 0);
    EXPECT_EQ(JovClassObject_refcount(window), 2);
    uint64_t nativeId = 0x1234;
    EXPECT_EQ(JovGPUApplication_registerWindow(app, window, &nativeId, 8), 0);
    EXPECT_EQ(JovGPUApplication_resolveWindow(app, &nativeId, 8), window);
    // A length of 0 matches nothing, even though the bytes pointed to are those of a registered
    // id.
    EXPECT_EQ(JovGPUApplication_resolveWindow(app, &nativeId, 0), nullptr);
    JovGPUWindow *second = JovGPUApplication_createWindow(app, nullptr, nullptr);
    size_t mark = captureMark();
    // A native id stays with the window that first claimed it: the second window is refused and
    // the lookup still finds the first.
    EXPECT_EQ(JovGPUApplication_registerWindow(app, second, &nativeId, 8), -1);
    EXPECT_NE(captureSince(mark).find("trying to register different windows with same native id"), std::string::npos);
    EXPECT_EQ(JovGPUApplication_resolveWindow(app, &nativeId, 8), window);
    // getWindow() walks the registry: null gives the first window, a window gives the one after
    // it, and the last gives null.
    EXPECT_EQ(JovGPUApplication_getWindow(app, nullptr), window);
    EXPECT_EQ(JovGPUApplication_getWindow(app, window), second);
    EXPECT_EQ(JovGPUApplication_getWindow(app, second), nullptr);
    // Unregistering also drops the native id and leaves the window terminated. The test's own
    // reference keeps the object valid for the check that follows.
    JovGPUApplication_unregisterWindow(app, window);
    EXPECT_EQ(JovGPUApplication_resolveWindow(app, &nativeId, 8), nullptr);
    EXPECT_EQ(JovGPUWindow_isTerminated(window), 1);
    JovGPUWindow_release(window);
    JovGPUWindow_release(second);
}

/* ---- window geometry ---- */

TEST_F(GpuApp, CoalescedGeometry)
{
    JovGPUApplication_runonce(app);  // records this thread as the main thread
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    // Delivers the events of the window's creation now, so that they aren't mixed with the moves
    // counted below.
    frame();
    // Moves reported by another thread wait for the next frame, and a newer one replaces the one
    // waiting: of (1,1), (2,2) and (30,40) a single event with the last position comes out.
    std::thread([&] {
        JovGPUWindow_onMove(window, 1, 1);
        JovGPUWindow_onMove(window, 2, 2);
        JovGPUWindow_onMove(window, 30, 40);
    }).join();
    std::vector<Seen> seen = frame();
    int moves = 0;
    for (const Seen &e : seen) {
        if (e.type == JOVGPU_EVENT_MOVE && e.window == window) {
            ++moves;
            EXPECT_EQ(e.x, 30);
            EXPECT_EQ(e.y, 40);
        }
    }
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(JovGPUWindow_getX(window), 30);

    // A size with one zero side counts as empty as a whole: 800 by 0 becomes 0 by 0, so the width
    // is 0 as well. In a resize event x and y carry the width and height.
    JovGPUWindow_onResize(window, 800, 0);
    seen = frame();
    EXPECT_EQ(JovGPUWindow_getWidth(window), 0);
    bool resized = false;
    for (const Seen &e : seen) {
        resized |= e.type == JOVGPU_EVENT_RESIZE && e.window == window && e.x == 0 && e.y == 0;
    }
    EXPECT_TRUE(resized);
    // A requested size is raised to at least 1 by 1, in contrast to the reported size above, which
    // may be 0.
    JovGPUWindow_resize(window, 0, 0);
    frame();
    EXPECT_EQ(JovGPUWindow_getWidth(window), 1);
    EXPECT_EQ(JovGPUWindow_getHeight(window), 1);

    JovGPUWindow *offscreen = JovGPUApplication_createOffscreen(app, nullptr, nullptr, 64, 32);
    frame();
    EXPECT_EQ(JovGPUWindow_isOffscreen(offscreen), 1);
    EXPECT_EQ(JovGPUWindow_getWidth(offscreen), 64);
    // Offscreen and mapped exclude each other, in both directions: an offscreen window can't be
    // mapped, and a mapped window can't be made offscreen.
    EXPECT_EQ(JovGPUWindow_map(offscreen), -1);
    EXPECT_EQ(JovGPUWindow_map(window), 0);
    EXPECT_EQ(JovGPUWindow_offscreen(window), -1);
    JovGPUWindow_terminate(offscreen);
    JovGPUWindow_release(offscreen);
    JovGPUWindow_release(window);
}

/* ---- layouts ---- */

struct Children {
    JovGPUApplication *app;
    JovGPUView *owner;
    std::vector<JovGPUView *> kids;
    // The owner gets its mode and size before the children are attached, so their places can be
    // read right after construction, without running a frame.
    Children(JovGPUApplication *a, int n, int mode, int w, int h) : app(a)
    {
        owner = JovGPUView_create(a);
        JovGPULayout_setMode(JovGPUView_getLayout(owner), mode);
        JovGPUView_onResize(owner, w, h);
        for (int i = 0; i < n; ++i) {
            JovGPUView *v = JovGPUView_create(a);
            JovGPUView_setParent(v, owner);
            kids.push_back(v);
        }
    }
    ~Children()
    {
        // The owner is terminated first, while the children are still referenced. Each child and
        // the owner then give back the reference their create call returned. A copy of this struct
        // would release them twice, so it must not be copied.
        JovGPUView_terminate(owner);
        for (JovGPUView *v : kids) {
            JovGPUView_release(v);
        }
        JovGPUView_release(owner);
    }
};

TEST_F(GpuApp, LayoutPlacementTable)
{
    // Each row gives a mode and the expected boxes of three children in a 100 by 50 owner. Edges
    // fall at i * size / 3, rounded down: mode 6 cuts the width at 33 and 66, giving 33, 33 and
    // 34, and mode 7 cuts the height at 16 and 33, giving 16, 17 and 17. The line number
    // identifies the row when a check fails.
    struct Row {
        int line, mode;
        std::vector<int> x, y, w, h;
    } rows[] = {
        {__LINE__, 6, {0, 33, 66}, {0, 0, 0}, {33, 33, 34}, {50, 50, 50}},
        {__LINE__, 7, {0, 0, 0}, {0, 16, 33}, {100, 100, 100}, {16, 17, 17}},
    };
    for (const Row &row : rows) {
        Children c(app, 3, row.mode, 100, 50);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(JovGPUView_getX(c.kids[i]), row.x[i]) << "line " << row.line << " child " << i;
            EXPECT_EQ(JovGPUView_getY(c.kids[i]), row.y[i]) << "line " << row.line << " child " << i;
            EXPECT_EQ(JovGPUView_getWidth(c.kids[i]), row.w[i]) << "line " << row.line << " child " << i;
            EXPECT_EQ(JovGPUView_getHeight(c.kids[i]), row.h[i]) << "line " << row.line << " child " << i;
        }
    }
    Children c(app, 3, 6, 100, 50);
    JovGPULayout *layout = JovGPUView_getLayout(c.owner);
    JovGPUView *stranger = JovGPUView_create(app);
    EXPECT_EQ(JovGPULayout_attachAt(layout, stranger, c.owner, 1), -1);  // anchor not a child
    EXPECT_EQ(JovGPULayout_getCount(layout), 3);
    // A non-zero answer stops the walk, and the result counts the children passed before that: 0
    // when the first one stops it, 3 when none does.
    EXPECT_EQ(JovGPULayout_forEach(layout, [](JovGPUView *, void *) { return 2; }, nullptr), 0);
    EXPECT_EQ(JovGPULayout_forEach(layout, [](JovGPUView *, void *) { return 0; }, nullptr), 3);
    // hit test: both ranges count
    EXPECT_EQ(JovGPULayout_getChildViewAt(layout, 40, 10), c.kids[1]);
    // The x of 40 lies within the second child, which spans 33 to 66, but the y of 60 is below the
    // owner's height of 50.
    EXPECT_EQ(JovGPULayout_getChildViewAt(layout, 40, 60), nullptr);
    EXPECT_EQ(JovGPUView_getChildAt(c.owner, -1, 3), nullptr);
    // focus descends into containers
    JovGPUView *inner = JovGPUView_create(app);
    // With all three children unable to take focus, the search can succeed only by going down into
    // the second child.
    JovGPUView_focusable(c.kids[0], 0);
    JovGPUView_focusable(c.kids[1], 0);
    JovGPUView_focusable(c.kids[2], 0);
    JovGPUView_setParent(inner, c.kids[1]);
    EXPECT_EQ(JovGPULayout_getFocusNext(layout), inner);
    JovGPUView_release(inner);
    JovGPUView_release(stranger);
}

/* ---- views ---- */

TEST_F(GpuApp, ViewRules)
{
    JovLog_setPriority(JOVLOG_ALL);
    JovGPUApplication_runonce(app);
    JovGPUView *lonely = JovGPUView_create(app);
    size_t mark = captureMark();
    // A view without a parent has nothing to be shown in, so mapping it is refused and logged.
    EXPECT_EQ(JovGPUView_map(lonely), -1);
    EXPECT_NE(captureSince(mark).find("trying to map detached view"), std::string::npos);

    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUView *parent = JovGPUWindow_createView(window, nullptr, nullptr);
    JovGPUView *child = JovGPUView_create(app);
    JovGPUView_setParent(child, parent);
    frame();
    EXPECT_EQ(JovGPUView_unmap(child), 0);  // state 0 -> 4
    EXPECT_EQ(JovGPUView_getState(child), 4);
    std::vector<int> seen = types(frame());
    EXPECT_NE(std::find(seen.begin(), seen.end(), JOVGPU_EVENT_UNMAP), seen.end());
    EXPECT_EQ(JovGPUView_map(child), 0);
    // Mapping a view that is already mapped succeeds and leaves it in state 2.
    EXPECT_EQ(JovGPUView_map(child), 0);
    EXPECT_EQ(JovGPUView_getState(child), 2);

    mark = captureMark();
    // Accepting this would make the parent a descendant of itself and turn the tree into a loop.
    EXPECT_EQ(JovGPUView_reparent(parent, child), -1);
    EXPECT_NE(captureSince(mark).find("trying to reparent view into its descendant"), std::string::npos);
    frame();
    // Moving a view to the parent it already has succeeds but must send no event.
    EXPECT_EQ(JovGPUView_reparent(child, parent), 0);
    EXPECT_TRUE(frame().empty());

    JovGPUView_onMove(child, 5, 6);
    JovGPUView_setParent(child, JovGPUWindow_getContent(window));
    // The position (5, 6) was relative to the old parent, so it is reset when the parent changes.
    EXPECT_EQ(JovGPUView_getX(child), 0);
    frame();
    JovGPUView_onGeometry(child, 1, 2, 3, 4);
    seen = types(frame());
    auto move = std::find(seen.begin(), seen.end(), JOVGPU_EVENT_MOVE);
    auto resize = std::find(seen.begin(), seen.end(), JOVGPU_EVENT_RESIZE);
    // Both events must be found before their places are compared: a missing one would leave its
    // iterator at the end. The move has to come before the resize.
    EXPECT_TRUE(move != seen.end() && resize != seen.end() && move < resize);

    JovGPUViewBackend_setEditable(JovGPUApplication_getViewDriver(app), slotEditable);
    script()->calls.clear();
    EXPECT_EQ(JovGPUView_editable(child, 1), 1);
    EXPECT_EQ(JovGPUView_editable(child, 1), 1);
    // Both calls with 1 return 1, but the second changes nothing and so must not reach the driver
    // slot.
    EXPECT_EQ(script()->calls, std::vector<std::string>{"editable 1"});
    // The value 2 flips the setting instead of naming one: from 1 the result is 0, and a second
    // flip gives 1 again.
    EXPECT_EQ(JovGPUView_editable(child, 2), 0);
    EXPECT_EQ(JovGPUView_editable(child, 2), 1);

    int px = 0, py = 0;
    EXPECT_EQ(JovGPUView_pointFrom(child, 7, 8, child, &px, &py), 0);
    // Packs both coordinates into one check: 7 * 100 + 8 is 708.
    EXPECT_EQ(px * 100 + py, 708);
    JovGPUWindow_onMove(window, 100, 200);
    frame();
    // With a null target the point is carried out past the window: the window's position, the
    // view's own position and the point add up to 108 and 210.
    JovGPUView_pointFrom(child, 7, 8, nullptr, &px, &py);
    EXPECT_EQ(px, 100 + 1 + 7);
    EXPECT_EQ(py, 200 + 2 + 8);

    JovGPUView *sibling = JovGPUView_create(app);
    JovGPUView_setParent(sibling, JovGPUWindow_getContent(window));
    // Siblings meet at the content view that holds them; views in different windows have no
    // ancestor in common.
    EXPECT_EQ(JovGPUView_commonAncestor(child, sibling), JovGPUWindow_getContent(window));
    JovGPUWindow *other = JovGPUApplication_createWindow(app, nullptr, nullptr);
    EXPECT_EQ(JovGPUView_commonAncestor(child, JovGPUWindow_getContent(other)), nullptr);

    JovGPUView_release(sibling);
    JovGPUView_release(child);
    JovGPUView_release(parent);
    JovGPUView_release(lonely);
    JovGPUWindow_release(window);
    JovGPUWindow_release(other);
}

/* ---- dispatch ---- */

std::vector<std::string> path;
// Adds its label to the trace and returns 0, so the event travels on and the trace shows the whole
// route.
int tracePath(void *owner, JovGPUEvent *, void *data)
{
    path.push_back(static_cast<const char *>(data));
    (void)owner;
    return 0;
}
// Same trace, but returning 1 consumes the event, so nothing after this handler should appear.
int consumeAt(void *, JovGPUEvent *, void *data)
{
    path.push_back(static_cast<const char *>(data));
    return 1;
}
int rendererHeard = 0;
int rendererListener(JovGPURenderer *, void *, void *, void *) { ++rendererHeard; return 0; }
int listened = 0;
int countListen(void *, JovGPUEvent *, void *) { ++listened; return 0; }

TEST_F(GpuApp, DispatchOrder)
{
    JovGPUApplication_runonce(app);
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUView *content = JovGPUWindow_getContent(window);
    JovGPUView *parent = JovGPUWindow_createView(window, nullptr, nullptr);
    JovGPUView *child = JovGPUView_create(app);
    JovGPUView_setParent(child, parent);
    JovGPUView_registerHandler(child, tracePath, (void *)"child");
    JovGPUView_registerHandler(parent, tracePath, (void *)"parent");
    JovGPUView_registerHandler(content, tracePath, (void *)"content");
    JovGPUWindow_registerHandler(window, tracePath, (void *)"window");
    JovGPUApplication_registerHandler(app, tracePath, (void *)"app");
    frame();

    // Sends one event through the queue and returns the labels it left. The trace is cleared after
    // the push and just before processing, so it holds this dispatch alone. The event isn't
    // touched after the push, since the queue has it by then.
    auto send = [&](int type, JovGPUView *view, JovGPUWindow *w) {
        JovGPUEvent *e = JovGPUApplication_prepareEvent(app);
        e->type = static_cast<uint16_t>(type);
        JovGPUEvent_setView(e, view);
        JovGPUEvent_setWindow(e, w);
        JovGPUApplication_pushEvent(app, e);
        path.clear();
        JovGPUApplication_processEvents(app);
        return path;
    };
    // A key press climbs from the view through its ancestors and ends at the application. The
    // window's handler is not on this route.
    EXPECT_EQ(send(JOVGPU_EVENT_KEY_PRESS, child, nullptr),
              (std::vector<std::string>{"child", "parent", "content", "app"}));
    // Geometry events don't climb: a resize is heard by the view itself and the application, not
    // by the parent.
    EXPECT_EQ(send(JOVGPU_EVENT_RESIZE, child, nullptr), (std::vector<std::string>{"child", "app"}));
    EXPECT_EQ(send(JOVGPU_EVENT_MAP, nullptr, window), (std::vector<std::string>{"window", "app"}));

    JovGPURenderer_setListener(JovGPUView_getRenderer(child), rendererListener);
    // The handler is removed by the same function and data pair it was registered with, so the
    // consuming one can take its place.
    JovGPUView_unregisterHandler(child, tracePath, (void *)"child");
    JovGPUView_registerHandler(child, consumeAt, (void *)"child");
    rendererHeard = 0;
    EXPECT_EQ(send(JOVGPU_EVENT_KEY_PRESS, child, nullptr), (std::vector<std::string>{"child"}));
    // The renderer's listener hears the event once although the view's handler consumed it.
    EXPECT_EQ(rendererHeard, 1);

    JovGPUView_registerListener(child, countListen, nullptr);
    listened = 0;
    send(JOVGPU_EVENT_RAISE, child, nullptr);
    EXPECT_EQ(listened, 1);
    std::thread([&] {
        JovGPUEvent *e = JovGPUApplication_prepareEvent(app);
        e->type = JOVGPU_EVENT_RAISE;
        JovGPUEvent_setView(e, child);
        JovGPUApplication_pushEvent(app, e);
    }).join();
    // Pushing from another thread must not run the listener there, so the count is still 1 before
    // this thread processes the queue.
    EXPECT_EQ(listened, 1);
    JovGPUApplication_processEvents(app);

    JovGPUView_release(child);
    JovGPUView_release(parent);
    JovGPUWindow_release(window);
}

/* ---- input ---- */

TEST_F(GpuApp, InputTable)
{
    JovGPUApplication_runonce(app);
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    // The window's 200 by 100 size is shared by the two views created next; the touch check at the
    // end relies on the second starting at x 100.
    JovGPUWindow_onResize(window, 200, 100);
    JovGPUView *a = JovGPUWindow_createView(window, nullptr, nullptr);
    JovGPUView *b = JovGPUWindow_createView(window, nullptr, nullptr);
    JovGPUWindow_map(window);
    frame();
    JovGPUInputManager *input = JovGPUApplication_getInputManager(app);
    ASSERT_NE(input, nullptr);

    struct Row {
        int line, button, pressed;
        std::vector<int> expected;
    } rows[] = {
        {__LINE__, 3, 1, {JOVGPU_EVENT_BUTTON_PRESS}},
        {__LINE__, 3, 1, {}},   // already pressed
        {__LINE__, 3, -1, {}},  // neither press nor release
        {__LINE__, 3, 0, {JOVGPU_EVENT_BUTTON_RELEASE}},
        {__LINE__, 3, 0, {}},   // already released
        {__LINE__, 17, 1, {}},  // beyond 16
    };
    // The whole list of events is compared, so an empty row demands that nothing at all is sent.
    for (const Row &row : rows) {
        JovGPUInputManager_setMouseButton(input, a, row.button, row.pressed);
        EXPECT_EQ(types(frame()), row.expected) << "line " << row.line;
    }

    // Focus goes to the second view, and its events are drained, before keys are aimed at the
    // first.
    JovGPUApplication_focus(app, b, 1);
    frame();
    JovGPUInputManager_key(input, a, JOVGPU_EVENT_KEY_PRESS, 30, 'a', 1);
    std::vector<Seen> seen = frame();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].view, b);  // the focus view wins
    // One call produces a press and a release that must agree in code and view. No view is named,
    // so the input manager picks the target.
    JovGPUInputManager_keySend(input, nullptr, 30, 'q', 2);
    seen = frame();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, JOVGPU_EVENT_KEY_PRESS);
    EXPECT_EQ(seen[1].type, JOVGPU_EVENT_KEY_RELEASE);
    EXPECT_EQ(seen[0].code, seen[1].code);
    EXPECT_EQ(seen[0].view, seen[1].view);

    // hover: a content view's enter comes after its window's
    JovGPUInputManager_hover(input, a, 1);
    seen = frame();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, JOVGPU_EVENT_POINTER_ENTER);
    EXPECT_EQ(seen[0].window, window);
    EXPECT_EQ(seen[1].view, JovGPUWindow_getContent(window));
    EXPECT_EQ(seen[2].view, a);
    // Going from one view to its sibling sends just a leave and an enter: the window and content
    // view are still under the pointer, so they hear nothing.
    JovGPUInputManager_hover(input, b, 1);
    seen = frame();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, JOVGPU_EVENT_POINTER_LEAVE);
    EXPECT_EQ(seen[0].view, a);
    EXPECT_EQ(seen[1].type, JOVGPU_EVENT_POINTER_ENTER);
    EXPECT_EQ(seen[1].view, b);

    // touches
    JovGPUInputPointer *t1 = JovGPUInputManager_touchRegister(input, "t1", -1);
    // Registering the same id again returns the same pointer and still counts as one touch. Both
    // results are released below, since each registration gives the caller a reference.
    JovGPUInputPointer *again = JovGPUInputManager_touchRegister(input, "t1", -1);
    EXPECT_EQ(t1, again);
    EXPECT_EQ(JovGPUInputManager_getTouchCount(input), 1);
    JovGPUInputManager_touchBegin(input, t1, JovGPUWindow_getContent(window), 5000, 5000);
    EXPECT_TRUE(frame().empty());  // outside every view
    // The touch began outside the views and sent nothing, yet it must still be ended, or it would
    // stay in the count.
    JovGPUInputManager_touchEnd(input, t1, nullptr, 0, 0);
    EXPECT_EQ(JovGPUInputManager_getTouchCount(input), 0);
    JovGPUInputPointer_release(t1);
    JovGPUInputPointer_release(again);
    JovGPUInputPointer *t2 = JovGPUInputManager_touchRegister(input, "t2", -1);
    JovGPUInputManager_touchBegin(input, t2, JovGPUWindow_getContent(window), 150, 10);
    seen = frame();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, JOVGPU_EVENT_TOUCH_BEGIN);
    EXPECT_EQ(seen[0].view, b);
    // Touch coordinates are relative to the view hit: 150 in the window, less the view's left edge
    // at 100, is 50.
    EXPECT_EQ(seen[0].x, 50);
    JovGPUInputManager_touchCancel(input, t2);
    JovGPUInputPointer_release(t2);
    frame();

    JovGPUView_release(a);
    JovGPUView_release(b);
    JovGPUWindow_release(window);
}

/* ---- termination ---- */

TEST_F(GpuApp, TerminateOrder)
{
    // Must come before the windows are created, because the create callback reads the flag at that
    // time.
    script()->windowCallbacks = true;
    JovGPUApplication_runonce(app);
    JovGPUWindow *closed = JovGPUApplication_createWindow(app, nullptr, nullptr);
    script()->calls.clear();
    // Here the close is reported to the window, so the driver isn't asked to close it; the user's
    // callback runs before the driver's.
    JovGPUWindow_onClose(closed);
    EXPECT_EQ(script()->calls, (std::vector<std::string>{"user onTerminate", "driver onTerminate"}));
    JovGPUWindow *ended = JovGPUApplication_createWindow(app, nullptr, nullptr);
    script()->calls.clear();
    // Here the program ends the window, so the driver's close runs too, between the two
    // termination callbacks.
    JovGPUWindow_terminate(ended);
    EXPECT_EQ(script()->calls, (std::vector<std::string>{"user onTerminate", "close", "driver onTerminate"}));

    JovGPUWindow *remote = JovGPUApplication_createWindow(app, nullptr, nullptr);
    // Called from another thread, terminate only marks the window; the next frame on the main
    // thread completes it. The application below follows the same two steps.
    std::thread([&] { JovGPUWindow_terminate(remote); }).join();
    EXPECT_EQ(JovGPUWindow_getState(remote), JOVGPU_WINDOW_TERMINATING);
    JovGPUApplication_runonce(app);
    EXPECT_EQ(JovGPUWindow_isTerminated(remote), 1);

    JovGPUWindow_release(closed);
    JovGPUWindow_release(ended);
    JovGPUWindow_release(remote);
    std::thread([&] { JovGPUApplication_terminate(app); }).join();
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATING);
    JovGPUApplication_runonce(app);
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATED);
}

/* Another thread's termination of the application locks the application,
 * then each open window; the window's own termination then runs on the
 * main thread and must not hold the window's lock while it takes the
 * application's (ThreadSanitizer reports the two orders). */
TEST_F(GpuApp, ApplicationTerminatedFromAnotherThreadWithAWindowOpen)
{
    // Until a frame has run, any thread passes for the main one, so without this call the other
    // thread's request would not be put off.
    JovGPUApplication_runonce(app);
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    std::thread([&] { JovGPUApplication_terminate(app); }).join();
    // Ending the application has already marked its open window, before a frame has run.
    EXPECT_EQ(JovGPUWindow_getState(window), JOVGPU_WINDOW_TERMINATING);
    JovGPUApplication_runonce(app);
    EXPECT_EQ(JovGPUWindow_isTerminated(window), 1);
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATED);
    JovGPUWindow_release(window);
}

/* Another thread terminates the application while a view's redraw
 * callback terminates the view's window. That thread holds the
 * application's and the window's locks and waits for the view's, which
 * the redraw holds; the callback's termination must not wait for the
 * window's lock there (the two threads would wait for each other for
 * ever): it is carried out once the redraw gave the view's lock back. A
 * watchdog ends the program when the two threads do not finish. */
struct Crossing {
    JovGPUApplication *app;
    JovGPUWindow *window;
    std::thread other;
    int fired;
    bool sawTerminating;
} crossing;

int terminateWindowAcrossAnotherThread(JovGPUView *)
{
    // Only the first redraw starts the thread. Assigning over a std::thread that is still joinable
    // would end the program, and the count lets the test check that the callback ran exactly once.
    if (crossing.fired++ != 0) {
        return 0;
    }
    crossing.other = std::thread([] { JovGPUApplication_terminate(crossing.app); });
    /* The other thread marks the window terminating under the window's
     * lock, then goes for this view's lock. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait ends after 30 seconds, well before the watchdog's 60, so a state that never comes
    // shows up as a failed check and not as a killed program.
    while (JovGPUWindow_getState(crossing.window) != JOVGPU_WINDOW_TERMINATING &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    crossing.sawTerminating = JovGPUWindow_getState(crossing.window) == JOVGPU_WINDOW_TERMINATING;
    JovGPUWindow_terminate(crossing.window);
    return 0;
}

TEST_F(GpuApp, RedrawTerminatesItsWindowWhileAnotherThreadEndsTheApplication)
{
    JovGPUApplication_runonce(app);
    // Clears the count and flag before use; the thread member must not be joinable at this point.
    crossing = Crossing{};
    crossing.app = app;
    crossing.window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUView *view = JovGPUWindow_createView(crossing.window, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    JovGPUView_map(view);
    JovGPUView_onSurfaceResize(view, 10, 10);
    JovGPUView_setOnRedraw(view, terminateWindowAcrossAnotherThread);

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers both a spurious wakeup and a test that finished before this thread
        // began to wait.
        if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            // Written to standard output because standard error is redirected to the capture file,
            // where nobody would see it.
            std::fprintf(stdout, "the redraw and the other thread's termination wait for each other\n");
            std::fflush(stdout);
            // Leaves at once, without running destructors or waiting for the blocked threads. That
            // skips the usual flushing, hence the flush just before.
            std::_Exit(1);
        }
    });
    // Runs the redraw on this thread before returning, which is why the other thread can be joined
    // next. If the callback did not run, there is nothing to join and the count check below fails
    // instead.
    JovGPUView_invalidate(view);
    if (crossing.other.joinable()) {
        crossing.other.join();
    }
    {
        // Setting the flag under the mutex keeps the watchdog from missing the notification
        // between its test of the flag and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();

    EXPECT_EQ(crossing.fired, 1);
    EXPECT_TRUE(crossing.sawTerminating);
    // The frame on the main thread completes what both threads asked for: the view, the window and
    // the application must all be terminated after it.
    JovGPUApplication_runonce(app);
    EXPECT_EQ(JovGPUWindow_isTerminated(crossing.window), 1);
    EXPECT_EQ(JovGPUView_isTerminated(view), 1);
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATED);
    JovGPUView_release(view);
    JovGPUWindow_release(crossing.window);
}

/* ---- a whole session ---- */

TEST_F(GpuApp, ScriptedSession)
{
    JovGPUApplication_runonce(app);
    std::vector<JovGPUWindow *> windows;
    std::vector<JovGPUView *> views;
    for (int w = 0; w < 2; ++w) {
        JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
        JovGPUWindow_onResize(window, 300, 100);
        for (int v = 0; v < 3; ++v) {
            // The caller owns a reference to each view and window, so the pointers stay valid
            // through the loop and are released after it.
            views.push_back(JovGPUWindow_createView(window, nullptr, nullptr));
        }
        JovGPUWindow_map(window);
        windows.push_back(window);
    }
    frame();
    JovGPUInputManager *input = JovGPUApplication_getInputManager(app);
    for (int i = 0; i < 100; ++i) {
        JovGPUWindow *window = windows[i % 2];
        // The multipliers scatter the pointer over the 300 by 100 window: step 10 lands on (70,
        // 10). Windows alternate on each step, so the pointer keeps crossing between them.
        JovGPUInputManager_setMouseTree(input, JovGPUWindow_getContent(window), (i * 37) % 300, (i * 11) % 100);
        if (i % 7 == 0) {
            // Focus is chosen apart from the pointer: at step 7 it goes to a view of the first
            // window while the pointer is in the second.
            JovGPUApplication_focus(app, views[i % 6], 1);
        }
        if (i % 5 == 0) {
            JovGPUInputManager_keySend(input, nullptr, 30, 'a' + i % 26, 0);
        }
        if (i % 3 == 0) {
            // Multiples of 3 alternate between even and odd, so steps 0, 3, 6 and 9 give release,
            // press, release, press. The very first release has no press before it.
            JovGPUInputManager_setMouseButton(input, nullptr, 1, i % 2);
        }
        JovGPUApplication_runonce(app);
    }
    for (JovGPUView *v : views) {
        JovGPUView_release(v);
    }
    for (JovGPUWindow *w : windows) {
        // Drops the test's references while the windows are still registered, so the termination
        // that follows works on windows held by the application alone.
        JovGPUWindow_release(w);
    }
    std::thread([&] { JovGPUApplication_terminate(app); }).join();
    // One frame must be enough to finish a termination requested by another thread, even with two
    // open windows and input behind it.
    JovGPUApplication_runonce(app);
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATED);
}

} // namespace
