/*
 * test_gpu_x11.cpp -- the X11 back-end under Xvfb: GL pixels read with
 * XGetImage (EGL and GLX), move and resize checked with xwininfo, coalesced
 * ConfigureNotify, the monitor layout against xdpyinfo, keys and buttons
 * sent with xdotool, the close request, and the application ended from a
 * redraw that an X event started.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <jovgpu.h>
#include <jovsal/log.h>

#include "log_capture.h"
#include "xvfb.h"

#include <cstdio>
#include <string>
#include <vector>

static RedirectStderr redirect("/tmp/gpu_x11_XXXXXX");

namespace {

std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

struct Seen {
    int type;
    uint32_t code, modifiers;
    int x, y;
    void *view;
};
std::vector<Seen> seen;
int record(void *, JovGPUEvent *e, void *)
{
    seen.push_back({e->type, e->code, e->modifiers, e->x, e->y, e->view});
    return 0;
}

class X11 : public ::testing::Test {
protected:
    static XvfbServer *server;
    JovGPUApplication *app = nullptr;
    JovGPUWindow *window = nullptr;
    JovGPUView *view = nullptr;
    Display *probe = nullptr;

    static void SetUpTestSuite() { server = new XvfbServer(); }
    static void TearDownTestSuite() { delete server; }

    void open(const char *option)
    {
        ASSERT_TRUE(server->ok());
        JovLog_setPriority(JOVLOG_ALL);
        app = JovGPUApplication_create();
        ASSERT_EQ(JovGPUApplication_open(app, option), 0);
        ASSERT_EQ(JovGPUApplication_getDriverSystem(app), JOVGPU_SYSTEM_X11);
        JovGPUApplication_registerHandler(app, record, nullptr);
        window = JovGPUApplication_createWindow(app, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        view = JovGPUWindow_createView(window, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        JovGPUWindow_map(window);
        frames(10);
        probe = XOpenDisplay(server->display().c_str());
    }
    void TearDown() override
    {
        if (probe) XCloseDisplay(probe);
        JovGPUView_release(view);
        JovGPUWindow_release(window);
        if (app) {
            JovGPUApplication_terminate(app);
            JovGPUApplication_release(app);
        }
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            JovGPUApplication_runonce(app);
            usleep(5000);
        }
    }
    Window xid() { return static_cast<Window>(reinterpret_cast<uintptr_t>(JovGPUWindow_getDriverData(window))); }
    unsigned long pixelAt(int x, int y)
    {
        XImage *image = XGetImage(probe, xid(), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEAD;
        if (image) XDestroyImage(image);
        return p;
    }
    void clearOrange()
    {
        JovGPUView_setClearColor(view, 0xFF8000FFu);
        JovGPUView_invalidate(view);
        frames(3);
    }
};
XvfbServer *X11::server = nullptr;

TEST_F(X11, GLViewPixelsWithEGL)
{
    open(nullptr);
    EXPECT_EQ(JovGPUView_getDriverPlatform(view), JOVGPU_PLATFORM_EGL);
    clearOrange();
    EXPECT_EQ(pixelAt(240, 160), 0xff8000ul);
}

TEST_F(X11, GLViewPixelsWithGLX)
{
    open("glx");
    EXPECT_EQ(JovGPUView_getDriverPlatform(view), JOVGPU_PLATFORM_GLX);
    clearOrange();
    EXPECT_EQ(pixelAt(240, 160), 0xff8000ul);
}

TEST_F(X11, MoveResizeAndMonitors)
{
    open(nullptr);
    JovGPUWindow_move(window, 100, 50);
    frames(5);
    std::string info = run("xwininfo -id " + std::to_string(xid()));
    EXPECT_NE(info.find("Absolute upper-left X:  100"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  50"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 480"), std::string::npos) << info;
    JovGPUWindow_resize(window, 300, 200);
    frames(5);
    info = run("xwininfo -id " + std::to_string(xid()));
    EXPECT_NE(info.find("Width: 300"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  100"), std::string::npos) << info;
    EXPECT_EQ(JovGPUWindow_getWidth(window), 300);

    // Several configure notifications within one frame: one move, one resize.
    XMoveWindow(probe, xid(), 10, 10);
    XMoveWindow(probe, xid(), 20, 20);
    XResizeWindow(probe, xid(), 320, 240);
    XSync(probe, False);
    usleep(50000);
    seen.clear();
    frames(2);
    int moves = 0, resizes = 0;
    for (const Seen &s : seen) {
        moves += s.type == JOVGPU_EVENT_MOVE && s.view == nullptr;
        resizes += s.type == JOVGPU_EVENT_RESIZE && s.view == nullptr;
    }
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(resizes, 1);

    std::string dims = run("xdpyinfo -display " + server->display() + " | grep dimensions");
    JovGPUMonitorLayout *layout = JovGPUApplication_getMonitors(app);
    std::string expected = std::to_string(JovGPUMonitorLayout_getWidth(layout)) + "x" +
                           std::to_string(JovGPUMonitorLayout_getHeight(layout)) + " pixels";
    EXPECT_NE(dims.find(expected), std::string::npos) << dims;
    EXPECT_NEAR(JovGPUMonitorLayout_getDPI(layout), 96.0, 0.5);
}

TEST_F(X11, KeysButtonsAndClose)
{
    open(nullptr);
    std::string id = std::to_string(xid());
    struct Row {
        int line;
        const char *keys;
        uint32_t code, modifiers;
    } rows[] = {
        {__LINE__, "a", 0x61, 0},       {__LINE__, "shift+a", 0x41, 1}, {__LINE__, "F5", 0xF003E, 0},
        {__LINE__, "Return", 0xF0028, 0}, {__LINE__, "Delete", 0x7F, 0},  {__LINE__, "Prior", 0xF004B, 0},
        {__LINE__, "KP_7", 0x37, 0},
    };
    for (const Row &row : rows) {
        seen.clear();
        run(std::string("xdotool key --window ") + id + " " + row.keys);
        frames(3);
        std::vector<Seen> keys;
        for (const Seen &s : seen) {
            bool modifierKey = s.code >= 0xF00E0 && s.code <= 0xF00E7;
            if (s.type >= JOVGPU_EVENT_KEY_PRESS && s.type <= JOVGPU_EVENT_KEY_RELEASE && !modifierKey) {
                keys.push_back(s);
            }
        }
        std::string dump;
        for (const Seen &s : seen) dump += std::to_string(s.type) + ":" + std::to_string(s.code) + " ";
        ASSERT_EQ(keys.size(), 2u) << "line " << row.line << " " << dump;
        EXPECT_EQ(keys[0].type, JOVGPU_EVENT_KEY_PRESS) << "line " << row.line;
        EXPECT_EQ(keys[0].code, row.code) << "line " << row.line;
        EXPECT_EQ(keys[1].type, JOVGPU_EVENT_KEY_RELEASE) << "line " << row.line;
        EXPECT_EQ(keys[0].modifiers & 1, row.modifiers) << "line " << row.line;
    }

    seen.clear();
    run("xdotool mousemove --window " + id + " 40 30 click 3");
    frames(3);
    int presses = 0, releases = 0;
    for (const Seen &s : seen) {
        if (s.type == JOVGPU_EVENT_BUTTON_PRESS && s.code == 3) {
            ++presses;
            EXPECT_EQ(s.view, view);
        }
        releases += s.type == JOVGPU_EVENT_BUTTON_RELEASE && s.code == 3;
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = xid();
    close.xclient.message_type = XInternAtom(probe, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(probe, "WM_DELETE_WINDOW", False));
    XSendEvent(probe, xid(), False, NoEventMask, &close);
    XFlush(probe);
    usleep(50000);
    frames(3);
    EXPECT_EQ(JovGPUWindow_isTerminated(window), 1);
}

JovGPUApplication *ending = nullptr;
int endApplication(JovGPUView *)
{
    JovGPUApplication_terminate(ending);
    return 0;
}

TEST_F(X11, RedrawFromMapNotifyEndsTheApplication)
{
    // The MapNotify handled in a frame's step maps the window, whose redraw
    // reaches the view's callback; ending the application there closes the
    // connection the step was reading.
    ASSERT_TRUE(server->ok());
    app = JovGPUApplication_create();
    ASSERT_EQ(JovGPUApplication_open(app, nullptr), 0);
    window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    view = JovGPUWindow_createView(window, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    ending = app;
    JovGPUView_setOnRedraw(view, endApplication);
    JovGPUView_resetRedraw(view);
    JovGPUWindow_map(window);
    for (int i = 0; i < 200 && JovGPUApplication_getState(app) != JOVGPU_APP_TERMINATED; ++i) {
        JovGPUApplication_runonce(app);
        usleep(5000);
    }
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATED);
    EXPECT_EQ(JovGPUWindow_isTerminated(window), 1);
    EXPECT_EQ(JovGPUView_isTerminated(view), 1);
}

TEST_F(X11, RepeatAndHoverAcrossViews)
{
    open(nullptr);
    std::string id = std::to_string(xid());
    seen.clear();
    run("xdotool keydown --window " + id + " b; sleep 0.7; xdotool keyup --window " + id + " b");
    frames(3);
    std::vector<int> types;
    for (const Seen &s : seen) {
        if (s.code == 'b') {
            types.push_back(s.type);
        }
    }
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types.front(), JOVGPU_EVENT_KEY_PRESS);
    EXPECT_EQ(types.back(), JOVGPU_EVENT_KEY_RELEASE);
    int repeats = 0;
    for (size_t i = 1; i + 1 < types.size(); ++i) {
        repeats += types[i] == JOVGPU_EVENT_KEY_REPEAT;
    }
    EXPECT_EQ(repeats, static_cast<int>(types.size()) - 2);  // only repeats in between
    if (repeats == 0) {
        GTEST_LOG_(INFO) << "the X server generated no auto-repeat";
    }

    // A second view beside the first: moving across gives leave(A), enter(B).
    JovGPUView *second = JovGPUWindow_createView(window, nullptr, nullptr);
    frames(5);
    ASSERT_EQ(JovGPUView_getX(second), 240);
    run("xdotool mousemove --window " + id + " 100 100");
    frames(3);
    seen.clear();
    run("xdotool mousemove --window " + id + " 300 100");
    frames(3);
    int leaveA = -1, enterB = -1;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].type == JOVGPU_EVENT_POINTER_LEAVE && seen[i].view == view && leaveA < 0) leaveA = static_cast<int>(i);
        if (seen[i].type == JOVGPU_EVENT_POINTER_ENTER && seen[i].view == second && enterB < 0) enterB = static_cast<int>(i);
    }
    EXPECT_GE(leaveA, 0);
    EXPECT_GT(enterB, leaveA);
    JovGPUView_release(second);
}

} // namespace
