/*
 * gpu_fixture.h -- a scripted USER window system for the object-model
 * tests: registerSystem(1), recording driver callbacks and view slots, an
 * application handler that records every dispatched event, and helpers to
 * run frames. No window system is involved.
 */
#ifndef JOVGPU_TESTS_GPU_FIXTURE_H
#define JOVGPU_TESTS_GPU_FIXTURE_H

#include <gtest/gtest.h>

#include <jovgpu.h>

#include <string>
#include <vector>

// Supplies the test fixture with an application whose windows and views come from plain callbacks,
// and records what happens to them. Callbacks and slots append to the one Script returned by
// script(), and recordEvent adds a Seen for each event that reaches it. SetUp resets that script,
// then creates the application and registers the system before the callbacks. A test then acts,
// calls frame() and compares the events of that frame.
struct Seen {
    int type;
    void *view;
    void *window;
    int x, y;
    uint32_t code;
};

struct Script {
    std::vector<std::string> calls;  // driver and slot calls in order
    std::vector<Seen> events;        // events reaching the application handlers
    bool windowCallbacks = false;    // install the window's close/onTerminate callbacks
};

inline Script *script()
{
    // A static inside an inline function is one object for the whole program, so callbacks and
    // tests share it.
    static Script s;
    return &s;
}

inline int recordEvent(void *, JovGPUEvent *event, void *)
{
    // The pointers are stored without taking a reference, so use them for comparison. Returning 0
    // lets the event go on to later handlers.
    script()->events.push_back({event->type, event->view, event->window, event->x, event->y, event->code});
    return 0;
}

inline int windowClose(JovGPUWindow *) { script()->calls.push_back("close"); return 0; }
inline int windowDriverTerminate(JovGPUWindow *) { script()->calls.push_back("driver onTerminate"); return 0; }
inline int windowUserTerminate(JovGPUWindow *) { script()->calls.push_back("user onTerminate"); return 0; }

inline JovGPUWindow *scriptCreateWindow(JovGPUApplication *application, JovGPUConf *, void *)
{
    JovGPUWindow *window = JovGPUWindow_create(application);
    // Read when the window is created, so a test must set the flag before creating the window.
    if (script()->windowCallbacks) {
        JovGPUWindow_setDriverClose(window, windowClose);
        JovGPUWindow_setDriverOnTerminate(window, windowDriverTerminate);
        JovGPUWindow_setOnTerminate(window, windowUserTerminate);
    }
    return window;
}

inline JovGPUView *scriptCreateView(JovGPUApplication *application, JovGPUWindow *, JovGPUConf *, void *)
{
    JovGPUView *view = JovGPUView_create(application);
    JovGPUView_setDriverEngine(view, JOVGPU_ENGINE_USER);
    return view;
}

inline int slotEditable(JovGPUView *, int value)
{
    script()->calls.push_back("editable " + std::to_string(value));
    return 0;
}

class GpuApp : public ::testing::Test {
protected:
    JovGPUApplication *app = nullptr;

    void SetUp() override
    {
        *script() = Script();
        app = JovGPUApplication_create();
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(JovGPUApplication_registerSystem(app, JOVGPU_SYSTEM_USER), 0);
        JovGPUApplication_setDriverCreateWindow(app, scriptCreateWindow);
        JovGPUApplication_setDriverCreateView(app, scriptCreateView);
        JovGPUApplication_registerHandler(app, recordEvent, nullptr);
    }

    void TearDown() override
    {
        JovGPUApplication_terminate(app);
        // Termination can leave work to a later frame, so a few frames run before the reference is
        // dropped.
        for (int i = 0; i < 3; ++i) {
            JovGPUApplication_runonce(app);
        }
        JovGPUApplication_release(app);
    }

    std::vector<Seen> frame()
    {
        // Clearing first limits the result to this frame; the copy returned is unaffected by later
        // frames.
        script()->events.clear();
        JovGPUApplication_runonce(app);
        return script()->events;
    }

    static std::vector<int> types(const std::vector<Seen> &events)
    {
        std::vector<int> out;
        for (const Seen &e : events) {
            out.push_back(e.type);
        }
        return out;
    }
};

#endif
