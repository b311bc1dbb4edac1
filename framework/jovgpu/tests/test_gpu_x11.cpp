/*
 * test_gpu_x11.cpp -- the X11 back-end under Xvfb: GL pixels read with
 * XGetImage (EGL and GLX), move and resize checked with xwininfo, coalesced
 * ConfigureNotify, the monitor layout against xdpyinfo, keys and buttons
 * sent with xdotool (the whole US map, plain and shifted, pairing presses and
 * releases), the close request, and the application ended from a redraw
 * that an X event started.
 */
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <jovgpu.h>
#include <jovsal/log.h>

#include "log_capture.h"
#include "xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
    uint32_t scancode;
};
std::vector<Seen> seen;
int record(void *, JovGPUEvent *e, void *)
{
    seen.push_back({e->type, e->code, e->modifiers, e->x, e->y, e->view, e->scancode});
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
        framesUntil([&] { return JovGPUWindow_getState(window) == JOVGPU_WINDOW_MAPPED; });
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
    /* Runs frames until done() holds, for at most 10 s; false if it never
     * did. Xvfb, the xdotool client and this process share the CPU with
     * the other tests: on a loaded machine the server may handle a request
     * and send its events long after any fixed number of 5 ms frames (a
     * ConfigureNotify once came later than five frames). What arrives is
     * checked as before; only the wait for it has no fixed length. */
    template <class Done> bool framesUntil(Done done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            frames(1);
        }
        return true;
    }
    static int countSeen(int type, uint32_t code)
    {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                              [&](const Seen &s) { return s.type == type && s.code == code; }));
    }
    Window xid() { return static_cast<Window>(reinterpret_cast<uintptr_t>(JovGPUWindow_getDriverData(window))); }
    unsigned long pixelAt(int x, int y)
    {
        XImage *image = XGetImage(probe, xid(), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEAD;
        if (image) XDestroyImage(image);
        return p;
    }
    /* The view cleared in orange; the pixel read back once the frame has
     * reached the server (or 10 s passed). */
    unsigned long clearOrangeAndRead(int x, int y)
    {
        JovGPUView_setClearColor(view, 0xFF8000FFu);
        JovGPUView_invalidate(view);
        unsigned long p = 0;
        framesUntil([&] { return (p = pixelAt(x, y)) == 0xff8000ul; });
        return p;
    }
};
XvfbServer *X11::server = nullptr;

TEST_F(X11, GLViewPixelsWithEGL)
{
    open(nullptr);
    EXPECT_EQ(JovGPUView_getDriverPlatform(view), JOVGPU_PLATFORM_EGL);
    EXPECT_EQ(clearOrangeAndRead(240, 160), 0xff8000ul);
}

TEST_F(X11, GLViewPixelsWithGLX)
{
    open("glx");
    EXPECT_EQ(JovGPUView_getDriverPlatform(view), JOVGPU_PLATFORM_GLX);
    EXPECT_EQ(clearOrangeAndRead(240, 160), 0xff8000ul);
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
    EXPECT_TRUE(framesUntil([&] { return JovGPUWindow_getWidth(window) == 300; }));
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
    EXPECT_TRUE(framesUntil([&] { return JovGPUWindow_getWidth(window) == 320; }));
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
        framesUntil([&] { return countSeen(JOVGPU_EVENT_KEY_RELEASE, row.code) > 0; });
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
    framesUntil([&] { return countSeen(JOVGPU_EVENT_BUTTON_RELEASE, 3) > 0; });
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
    XSync(probe, False);
    framesUntil([&] { return JovGPUWindow_isTerminated(window) == 1; });
    EXPECT_EQ(JovGPUWindow_isTerminated(window), 1);
}

TEST_F(X11, EveryKeyPairsPressAndReleaseWithAndWithoutShift)
{
    // The whole US map: every key that has a symbol, typed plain and with
    // Shift. Each release carries its press's code, and every keysym but
    // the vendor ones (XF86 media keys, Sun keys: no keyboard usage) has a
    // code; Shift+Tab's ISO_Left_Tab is Tab's.
    run("setxkbmap -display " + server->display() + " -layout us");
    open(nullptr);
    struct Stroke {
        std::string keys;
        KeySym sym;  // what the key gives with these modifiers
    };
    std::vector<Stroke> strokes;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(probe, &minCode, &maxCode);
    for (int kc = minCode; kc <= maxCode; ++kc) {
        KeySym plain = XkbKeycodeToKeysym(probe, static_cast<KeyCode>(kc), 0, 0);
        if (plain == NoSymbol) {
            continue;  // no key, or a modifier placeholder of the map
        }
        // By number: some names are xdotool commands too ("Help").
        char name[32];
        std::snprintf(name, sizeof name, "0x%lx", plain);
        strokes.push_back({name, plain});
        if (!IsModifierKey(plain)) {
            KeySym shifted = XkbKeycodeToKeysym(probe, static_cast<KeyCode>(kc), 0, 1);
            strokes.push_back({std::string("shift+") + name, shifted != NoSymbol ? shifted : plain});
        }
    }
    ASSERT_GT(strokes.size(), 150u);
    // Presses and releases are paired by key; the Shift_L that xdotool
    // holds around a shifted stroke pairs too but names no stroke.
    KeyCode shiftCode = XKeysymToKeycode(probe, XK_Shift_L);
    std::string id = std::to_string(xid());
    const size_t batch = 40;
    int shiftPairs = 0;
    for (size_t first = 0; first < strokes.size(); first += batch) {
        size_t last = std::min(first + batch, strokes.size());
        std::string command = "xdotool key --window " + id + " --delay 0";
        for (size_t i = first; i < last; ++i) {
            command += " " + strokes[i].keys;
        }
        // Every stroke is a press and a release, a shifted one with Shift_L's
        // pair around it: wait for all the releases, then a few frames more.
        int releases = static_cast<int>(last - first);
        for (size_t i = first; i < last; ++i) {
            releases += strokes[i].keys.compare(0, 6, "shift+") == 0;
        }
        seen.clear();
        run(command);
        framesUntil([&] {
            return std::count_if(seen.begin(), seen.end(),
                                 [](const Seen &e) { return e.type == JOVGPU_EVENT_KEY_RELEASE; }) >= releases;
        });
        frames(4);
        std::vector<std::pair<Seen, Seen>> pairs;  // in the order of the releases
        std::map<uint32_t, Seen> pressed;
        for (const Seen &e : seen) {
            if (e.type == JOVGPU_EVENT_KEY_PRESS) {
                pressed[e.scancode] = e;
            } else if (e.type == JOVGPU_EVENT_KEY_RELEASE) {
                ASSERT_EQ(pressed.count(e.scancode), 1u) << "a release without its press, key " << e.scancode;
                pairs.emplace_back(pressed[e.scancode], e);
                pressed.erase(e.scancode);
            }
        }
        size_t next = first;
        for (const auto &[press, release] : pairs) {
            bool shiftOnly = press.scancode == shiftCode && next < last && strokes[next].sym != XK_Shift_L;
            std::string what = shiftOnly ? std::string("Shift_L")
                               : next < last ? strokes[next].keys + " (" + XKeysymToString(strokes[next].sym) + ")"
                                             : "?";
            EXPECT_EQ(press.code, release.code) << what << ": " << std::hex << press.code << " pressed, "
                                                << release.code << " released";
            if (shiftOnly) {
                EXPECT_EQ(press.code, 0xF00E1u);
                ++shiftPairs;
                continue;
            }
            ASSERT_LT(next, last) << "more keys than strokes";
            if (strokes[next].sym < 0x10000000) {
                EXPECT_NE(press.code, 0u) << what << " gives " << XKeysymToString(strokes[next].sym);
            }
            ++next;
        }
        EXPECT_EQ(next, last) << "strokes without their keys";
    }
    EXPECT_GT(shiftPairs, 0);
    seen.clear();
    run("xdotool key --window " + id + " shift+Tab");
    framesUntil([&] { return countSeen(JOVGPU_EVENT_KEY_RELEASE, 0xF002B) > 0; });
    frames(3);
    std::vector<uint32_t> tabs;
    for (const Seen &e : seen) {
        if (e.scancode == XKeysymToKeycode(probe, XK_Tab)) {
            tabs.push_back(e.code);
        }
    }
    EXPECT_EQ(tabs, (std::vector<uint32_t>{0xF002B, 0xF002B}));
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
    framesUntil([&] { return JovGPUApplication_getState(app) == JOVGPU_APP_TERMINATED; });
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
    framesUntil([&] { return countSeen(JOVGPU_EVENT_KEY_RELEASE, 'b') > 0; });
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
    framesUntil([&] { return JovGPUView_getX(second) == 240; });
    ASSERT_EQ(JovGPUView_getX(second), 240);
    run("xdotool mousemove --window " + id + " 100 100");
    framesUntil([&] { return JovGPUApplication_getHover(app) == view; });
    frames(3);
    seen.clear();
    run("xdotool mousemove --window " + id + " 300 100");
    framesUntil([&] { return JovGPUApplication_getHover(app) == second; });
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
