/*
 * test_gpu_selfterminate.cpp -- a view, its window or the application
 * terminated from inside one of the object model's own callbacks. The test
 * drops its references to the window and the view before anything runs, so
 * a termination frees whatever its caller was still walking (layout lists,
 * handler lists, the window registry); the sanitizer builds see any use
 * after free. Every case ends with every object gone.
 */
#include "gpu_fixture.h"

#include <jovsal/object.h>

#include <string>

namespace {

enum class Target { View, Window, Application };

/* The case being run: raw pointers, valid until their own termination. */
struct Current {
    JovGPUApplication *app;
    JovGPUWindow *window;
    JovGPUView *view;
    Target target;
    int fired;
} current;

/* Terminates the target the first time an armed callback runs; later calls
 * touch nothing (the objects may be gone). */
void fire()
{
    if (current.fired++ != 0) {
        return;
    }
    switch (current.target) {
    case Target::View:
        JovGPUView_terminate(current.view);
        break;
    case Target::Window:
        JovGPUWindow_terminate(current.window);
        break;
    case Target::Application:
        JovGPUApplication_terminate(current.app);
        break;
    }
}

int onView(JovGPUView *) { fire(); return 0; }
int onWindow(JovGPUWindow *) { fire(); return 0; }
int onApp(JovGPUApplication *, void *) { fire(); return 0; }
int onEvent(void *, JovGPUEvent *, void *) { fire(); return 0; }
int onRender(JovGPURenderer *) { fire(); return 0; }

/* What ends the case besides the common steps: the owner of an onTerminate
 * callback is terminated by the test itself. */
enum class Ends { Nothing, View, Window, Application };

struct Row {
    int line;
    const char *callback;
    void (*arm)();
    Ends ends;
} rows[] = {
    /* Reached from JovGPUWindow_onMap: the window invalidates its content,
     * whose layout invalidates the view, whose redraw runs this. */
    {__LINE__, "view onRedraw", [] { JovGPUView_setOnRedraw(current.view, onView); }, Ends::Nothing},
    {__LINE__, "view onUpdate",
     [] {
         JovGPUView_setOnUpdate(current.view, onView);
         JovGPUView_setRefresh(current.view, 1);
     },
     Ends::Nothing},
    {__LINE__, "view renderer",
     [] { JovGPURenderer_setRender(JovGPUView_getRenderer(current.view), onRender); }, Ends::Nothing},
    {__LINE__, "view handler", [] { JovGPUView_registerHandler(current.view, onEvent, nullptr); }, Ends::Nothing},
    /* Listeners run when an event is queued: here inside the layout's
     * placement of its children after the window's resize. */
    {__LINE__, "view listener", [] { JovGPUView_registerListener(current.view, onEvent, nullptr); }, Ends::Nothing},
    {__LINE__, "view onTerminate", [] { JovGPUView_setOnTerminate(current.view, onView); }, Ends::View},
    {__LINE__, "window handler", [] { JovGPUWindow_registerHandler(current.window, onEvent, nullptr); },
     Ends::Nothing},
    /* Runs inside JovGPUWindow_onMap, when the window's map event is queued. */
    {__LINE__, "window listener", [] { JovGPUWindow_registerListener(current.window, onEvent, nullptr); },
     Ends::Nothing},
    {__LINE__, "window onTerminate", [] { JovGPUWindow_setOnTerminate(current.window, onWindow); }, Ends::Window},
    {__LINE__, "application handler", [] { JovGPUApplication_registerHandler(current.app, onEvent, nullptr); },
     Ends::Nothing},
    {__LINE__, "application start", [] { JovGPUApplication_registerStart(current.app, onApp, nullptr); },
     Ends::Nothing},
    {__LINE__, "application terminate",
     [] { JovGPUApplication_registerTerminate(current.app, onApp, nullptr); }, Ends::Application},
};

void frames(int n)
{
    for (int i = 0; i < n; ++i) {
        JovGPUApplication_runonce(current.app);
    }
}

TEST(GpuSelfTerminate, EveryCallbackEveryTarget)
{
    const char *names[] = {"view", "window", "application"};
    for (const Row &row : rows) {
        for (Target target : {Target::View, Target::Window, Target::Application}) {
            std::string label = std::string("line ") + std::to_string(row.line) + ": " + row.callback +
                                " terminates the " + names[static_cast<int>(target)];
            current = Current{};
            current.target = target;
            current.app = JovGPUApplication_create();
            ASSERT_EQ(JovGPUApplication_registerSystem(current.app, JOVGPU_SYSTEM_USER), 0);
            JovGPUApplication_setDriverCreateWindow(current.app, scriptCreateWindow);
            JovGPUApplication_setDriverCreateView(current.app, scriptCreateView);
            current.window = JovGPUApplication_createWindow(current.app, nullptr, nullptr);
            current.view = JovGPUWindow_createView(current.window, nullptr, nullptr);
            ASSERT_NE(current.view, nullptr) << label;
            JovGPUView_map(current.view);
            JovGPUView_onSurfaceResize(current.view, 10, 10);
            JovClassWeakReference *weakWindow = JovClassWeakReference_create(current.window);
            JovClassWeakReference *weakView = JovClassWeakReference_create(current.view);
            /* From here the registry and the layout hold the only references. */
            JovGPUWindow_release(current.window);
            JovGPUView_release(current.view);

            row.arm();
            JovGPUWindow_map(current.window);
            /* A termination inside the map may have freed the window. */
            void *alive = JovClassWeakReference_get(weakWindow);
            JovClassObject_release(alive);
            if (alive != nullptr) {
                JovGPUWindow_onResize(current.window, 300, 200);
            }
            frames(3);
            if (current.fired == 0) {
                switch (row.ends) {
                case Ends::View:
                    JovGPUView_terminate(current.view);
                    break;
                case Ends::Window:
                    JovGPUWindow_terminate(current.window);
                    break;
                case Ends::Application:
                    JovGPUApplication_terminate(current.app);
                    break;
                case Ends::Nothing:
                    break;
                }
            }
            EXPECT_GE(current.fired, 1) << label;

            JovGPUApplication_terminate(current.app);
            frames(2);
            EXPECT_EQ(JovGPUApplication_getState(current.app), JOVGPU_APP_TERMINATED) << label;
            JovGPUApplication_release(current.app);
            EXPECT_EQ(JovClassWeakReference_get(weakWindow), nullptr) << label << ": the window lives on";
            EXPECT_EQ(JovClassWeakReference_get(weakView), nullptr) << label << ": the view lives on";
            JovClassWeakReference_release(weakWindow);
            JovClassWeakReference_release(weakView);
        }
    }
}

} // namespace
