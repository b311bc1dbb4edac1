/*
 * test_gpu_headless.cpp -- view rendering and the headless back-end with no
 * X server: opening, the first binding, GL and software pixels compared
 * with glReadPixels and pixman, clearing, fill bands, the current-context
 * rules, redraw rules, a paced idle run, and the fallback from a named X
 * display that does not answer.
 */
#include "gpu_fixture.h"
#include "log_capture.h"

// Has to stand before the GL headers: glext.h declares functions such as glIsVertexArray only when
// this is defined, and gl.h may already include it.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <pixman.h>

#include <jovsal/log.h>

#include <sys/resource.h>
#include <cerrno>
#include <ctime>
#include <thread>
#include <vector>

// Static, so it is constructed before main starts the first test.
static RedirectStderr redirect("/tmp/gpu_headless_XXXXXX");

namespace {

// Gives each test an application opened as "offscreen" and one unmapped window. Tests make their
// views through view() and release them themselves; TearDown then releases the window before it
// terminates and releases the application.
class Headless : public ::testing::Test {
protected:
    JovGPUApplication *app = nullptr;
    JovGPUWindow *window = nullptr;

    void SetUp() override
    {
        // Without DISPLAY no test here can reach an X server that happens to run on the machine.
        // The log is opened to every priority because tests compare logged lines.
        unsetenv("DISPLAY");
        JovLog_setPriority(JOVLOG_ALL);
        app = JovGPUApplication_create();
        ASSERT_EQ(JovGPUApplication_open(app, "offscreen"), 0);
        window = JovGPUApplication_createWindow(app, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        JovGPUWindow_release(window);
        JovGPUApplication_terminate(app);
        JovGPUApplication_release(app);
    }
    // Mode 0 gives a view drawn with GL, mode 1 one that reports itself as 2D. The conf is needed
    // only for the creation, so its reference is dropped at once; the caller owns the returned
    // view.
    JovGPUView *view(int mode)
    {
        JovGPUConf *conf = JovGPUConf_create();
        JovGPUConf_setMode(conf, mode);
        JovGPUView *v = JovGPUWindow_createView(window, conf, nullptr);
        JovGPUConf_release(conf);
        return v;
    }
    // Reads the whole surface as four bytes a pixel in the order R, G, B, A with no padding, so
    // pixel (x, y) starts at (y * width + x) * 4. A failed read is recorded as a test failure, but
    // the buffer is still returned.
    std::vector<uint8_t> pixels(JovGPUView *v)
    {
        std::vector<uint8_t> out(static_cast<size_t>(JovGPUView_getSurfaceWidth(v)) * JovGPUView_getSurfaceHeight(v) * 4);
        EXPECT_EQ(JovGPUView_readPixels(v, 0, 0, JovGPUView_getSurfaceWidth(v), JovGPUView_getSurfaceHeight(v),
                                        out.data()),
                  0);
        return out;
    }
};

// Counts exact matches only. Each comparison chain yields 0 or 1, which is added to n, and the
// size must be a multiple of 4.
int countPixels(const std::vector<uint8_t> &p, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    int n = 0;
    for (size_t i = 0; i < p.size(); i += 4) {
        n += p[i] == r && p[i + 1] == g && p[i + 2] == b && p[i + 3] == a;
    }
    return n;
}

TEST_F(Headless, OpensAndDescribesAGLView)
{
    EXPECT_EQ(JovGPUApplication_getDriverSystem(app), JOVGPU_SYSTEM_HEADLESS);
    JovGPUView *v = view(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(JovGPUView_isReady(v), 1);
    size_t mark = captureMark();
    // Debug is switched on twice and the view is entered twice, so that a description logged per
    // call instead of per view would show up as a second "- System:" line.
    JovGPUView_setDebug(v, 1);
    JovGPUView_setDebug(v, 1);
    JovGPUView_enterCurrent(v);
    JovGPUView_leaveCurrent(v);
    JovGPUView_enterCurrent(v);
    JovGPUView_leaveCurrent(v);
    std::string logged = captureSince(mark);
    for (const char *line : {"- System: HEADLESS", "- Platform: EGL", "- Engine: OPENGL", "-> API=GL Version=4.5 GLSL=450"}) {
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    }
    size_t first = logged.find("- System:");
    EXPECT_EQ(logged.find("- System:", first + 1), std::string::npos);  // described once

    int version = 0;
    EXPECT_EQ(JovGPUView_getGLApi(v, &version), 1);
    // The version is packed as major * 100 + minor * 10, so 4.5 reads 450.
    EXPECT_EQ(version, 450);
    JovGPUView_enterCurrent(v);
    EXPECT_EQ(JovGPUView_isCoreProfile(v), JovGPU_isGLCoreProfile());
    GLuint vao = JovGPUView_getVertexArray(v);
    EXPECT_NE(vao, 0u);
    // A name from glGenVertexArrays counts as a vertex array only once it has been bound, so this
    // tells more than a nonzero name does. The query needs the view current, hence the enter and
    // leave around it.
    EXPECT_TRUE(glIsVertexArray(vao));
    JovGPUView_leaveCurrent(v);
    JovGPUView_terminate(v);
    EXPECT_EQ(JovGPUView_getVertexArray(v), 0u);
    JovGPUView_release(v);
}

TEST(HeadlessFallback, NamedDisplayThatDoesNotAnswer)
{
    // A display named but not usable falls back with one warning naming it
    // and why; no display named falls back without a word.
    struct Row {
        int line;
        const char *display;  // null: DISPLAY unset
        const char *reason;   // null: nothing logged
    } rows[] = {
        {__LINE__, ":54321", "no X server listens at /tmp/.X11-unix/X54321 (No such file or directory)"},
        {__LINE__, "unix:54321.0", "no X server listens at /tmp/.X11-unix/X54321"},
        {__LINE__, "no-display", "not a display name"},
        {__LINE__, nullptr, nullptr},
        {__LINE__, "", nullptr},
    };
    JovLog_setPriority(JOVLOG_ALL);
    // The fixture is not used because it opens by name. Here open gets a null name, so DISPLAY
    // decides, and a display that does not answer must still end in a successful open on the
    // headless system.
    for (const Row &row : rows) {
        if (row.display != nullptr) {
            setenv("DISPLAY", row.display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        size_t mark = captureMark();
        JovGPUApplication *app = JovGPUApplication_create();
        EXPECT_EQ(JovGPUApplication_open(app, nullptr), 0) << "line " << row.line;
        EXPECT_EQ(JovGPUApplication_getDriverSystem(app), JOVGPU_SYSTEM_HEADLESS) << "line " << row.line;
        JovGPUApplication_terminate(app);
        JovGPUApplication_release(app);
        // Read only after the application is released, so a warning logged at any time from
        // creation to shutdown is seen.
        std::string logged = captureSince(mark);
        size_t at = logged.find("cannot open X display");
        if (row.reason == nullptr) {
            EXPECT_EQ(at, std::string::npos) << "line " << row.line << "\n" << logged;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << "line " << row.line << "\n" << logged;
        EXPECT_EQ(logged.find("cannot open X display", at + 1), std::string::npos) << "line " << row.line;
        // Cuts out the whole line around the match: back to the newline before it, or to the start
        // of the capture, and on to the next newline. The checks below then cannot be met by text
        // from another line.
        size_t begin = logged.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        std::string line = logged.substr(begin, logged.find('\n', at) - begin);
        EXPECT_NE(line.find("] W jovgpu::x11 "), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("\"") + row.display + "\""), std::string::npos) << line;
        // The socket path follows from the display number: ":54321" and "unix:54321.0" both lead
        // to X54321, as the ".0" names only the screen.
        EXPECT_NE(line.find(row.reason), std::string::npos) << line;
    }
    unsetenv("DISPLAY");
}

TEST_F(Headless, GLPixelsAndClearRect)
{
    JovGPUView *v = view(0);
    ASSERT_NE(v, nullptr);
    JovGPUWindow_map(window);
    JovGPUApplication_runonce(app);
    std::vector<uint8_t> p = pixels(v);
    // An empty buffer would pass the count below as 0 == 0, so it is ruled out first.
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(countPixels(p, 128, 0, 0, 255), static_cast<int>(p.size() / 4));

    // Repaints the surface in a colour that differs from the clear colour, so what clearRect
    // touched can be told from what it left. The GL calls need the view to be current.
    auto green = [&] {
        JovGPUView_enterCurrent(v);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        JovGPUView_leaveCurrent(v);
    };
    green();
    // The rectangle is x, y, width, height: 5 by 5 makes the 25 pixels counted below. The count
    // does not say where they are, so the loop also checks columns and rows 10 to 14, where a red
    // value of 128 cannot come from the green.
    const int32_t small[4] = {10, 10, 5, 5};
    JovGPUView_clearRect(v, small);
    p = pixels(v);
    int w = JovGPUView_getSurfaceWidth(v);
    EXPECT_EQ(countPixels(p, 128, 0, 0, 255), 25);
    for (int y = 10; y < 15; ++y) {
        for (int x = 10; x < 15; ++x) {
            EXPECT_EQ(p[(y * w + x) * 4], 128) << x << "," << y;
        }
    }
    green();
    // Reaches past all four edges and has to be cut to the surface, which is then cleared
    // completely.
    const int32_t huge[4] = {-5, -5, 100000, 100000};
    JovGPUView_clearRect(v, huge);
    p = pixels(v);
    EXPECT_EQ(countPixels(p, 128, 0, 0, 255), static_cast<int>(p.size() / 4));
    green();
    // Begins one pixel beyond the right edge, so nothing is left after clipping and the surface
    // must stay green.
    const int32_t right[4] = {w + 1, 0, 10, 10};
    JovGPUView_clearRect(v, right);
    p = pixels(v);
    EXPECT_EQ(countPixels(p, 0, 255, 0, 255), static_cast<int>(p.size() / 4));
    JovGPUView_release(v);
}

/* pixman's OVER of one straight-alpha pixel on a premultiplied one. */
std::vector<int> pixmanOver(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t dstPremultiplied)
{
    // OVER in pixman expects premultiplied colour, so each channel is scaled by alpha and rounded:
    // for 255 at alpha 128, (32640 + 127) / 255 gives 128, and the source pixel becomes
    // 0x80800000.
    uint32_t src = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>((r * a + 127) / 255) << 16) |
                   (static_cast<uint32_t>((g * a + 127) / 255) << 8) | static_cast<uint32_t>((b * a + 127) / 255);
    uint32_t dst = dstPremultiplied;
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &src, 4);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &dst, 4);
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, 1, 1);
    pixman_image_unref(s);
    pixman_image_unref(d);
    // pixman wrote into dst itself, and dropping the images does not free memory the caller
    // supplied. The channels are put in R, G, B, A order to match the bytes of readPixels.
    return {static_cast<int>((dst >> 16) & 255), static_cast<int>((dst >> 8) & 255), static_cast<int>(dst & 255),
            static_cast<int>(dst >> 24)};
}

// One step of difference is allowed in each channel, since two blenders may round the same product
// differently.
void expectNear(const uint8_t *got, const std::vector<int> &want, const char *what)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], 1) << what << " channel " << i;
    }
}

TEST_F(Headless, SoftwarePixelsAgainstPixman)
{
    JovGPUView *v = view(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(JovGPUView_is2D(v), 1);
    std::vector<uint8_t> p = pixels(v);
    EXPECT_EQ(countPixels(p, 128, 0, 0, 255), static_cast<int>(p.size() / 4));  // cleared when mapped

    const uint8_t green[4] = {0, 255, 0, 255};
    const uint8_t red[4] = {255, 0, 0, 128};
    uint8_t got[4];
    JovGPUView_blit(v, 1, 0, 0, 1, 1, 4, green);
    // Blit mode 1 replaces and mode 2 blends. Half-transparent red over opaque green leaves 255 *
    // 127 / 255 = 127 of the green and adds 128 of red, with alpha 128 + 127 = 255.
    JovGPUView_blit(v, 2, 0, 0, 1, 1, 4, red);
    JovGPUView_readPixels(v, 0, 0, 1, 1, got);
    expectNear(got, pixmanOver(255, 0, 0, 128, 0xFF00FF00u), "blend");
    expectNear(got, {128, 127, 0, 255}, "blend");
    // The source has straight alpha but the surface holds premultiplied colour, so even a plain
    // copy changes red from 255 to 128.
    JovGPUView_blit(v, 1, 0, 0, 1, 1, 4, red);
    JovGPUView_readPixels(v, 0, 0, 1, 1, got);
    expectNear(got, {128, 0, 0, 128}, "copy");
    JovGPUView_blit(v, 1, 0, 0, 1, 1, 4, green);
    // Alpha is the lowest byte of the colour, so 0xFF000080 is the same red at 128 as in the blit.
    // Mode 0 has to blend it, which is why the green is laid down again first.
    JovGPUView_fill(v, 0, 0, 0, 1, 1, 0xFF000080u);
    JovGPUView_readPixels(v, 0, 0, 1, 1, got);
    expectNear(got, pixmanOver(255, 0, 0, 128, 0xFF00FF00u), "fill");

    // A 2 x 1 blit at x = -1 draws only its second pixel, at 0.
    JovGPUView_blit(v, 1, 0, 0, 2, 1, 8, (const uint8_t[]){0, 0, 0, 255, 0, 0, 0, 255});
    const uint8_t two[8] = {9, 9, 9, 255, 200, 100, 50, 255};
    JovGPUView_blit(v, 1, -1, 0, 2, 1, 8, two);
    uint8_t row[8];
    JovGPUView_readPixels(v, 0, 0, 2, 1, row);
    EXPECT_EQ(row[0], 200);
    EXPECT_EQ(row[4], 0);  // untouched
    // The five columns end at -5, so nothing is visible. The call must succeed without reading the
    // source, which is shorter than the stride of 20 claims.
    EXPECT_EQ(JovGPUView_blit(v, 1, -10, 0, 5, 1, 20, two), 0);
    JovGPUView_release(v);
}

/* ---- recording slots for the rendering rules ---- */

std::vector<std::vector<int>> blits;
// Keeps the geometry and not the pixels. The tests read the entries by position: 0 is the mode and
// 4 the height.
int recordBlit(JovGPUView *, int mode, int x, int y, int w, int h, int stride, const uint8_t *)
{
    blits.push_back({mode, x, y, w, h, stride});
    return 0;
}
int failBlit(JovGPUView *, int, int, int, int, int, int, const uint8_t *) { return -7; }
std::vector<std::string> slots;
int slotMake(JovGPUView *) { slots.push_back("make"); return 0; }
int slotClear(JovGPUView *) { slots.push_back("clear"); return 0; }
int slotInterval(JovGPUView *, int i) { slots.push_back("interval " + std::to_string(i)); return 0; }

TEST_F(GpuApp, FillBands)
{
    JovGPUViewBackend *backend = JovGPUApplication_getViewDriver(app);
    JovGPUViewBackend_setBlit(backend, recordBlit);
    JovGPUView *v = JovGPUView_create(app);
    struct Row {
        int line, width, height, mode;
        uint32_t colour;
        int bandRows, passedMode;
    } rows[] = {
        {__LINE__, 100, 200, 0, 0x00FF00FFu, 81, 1},  // 32768 / 400 = 81 rows a band
        {__LINE__, 10000, 3, 0, 0x00FF0080u, 1, 2},   // wider than 32 KiB a row: one row
        {__LINE__, 10, 2, 2, 0x000000FFu, 2, 1},      // opaque colour: mode 1
    };
    for (const Row &row : rows) {
        blits.clear();
        EXPECT_EQ(JovGPUView_fill(v, row.mode, 0, 0, row.width, row.height, row.colour), 0);
        ASSERT_FALSE(blits.empty());
        EXPECT_EQ(blits[0][4], row.bandRows) << "line " << row.line;
        EXPECT_EQ(blits[0][0], row.passedMode) << "line " << row.line;
        int total = 0;
        // The bands must add up to the full height with no row lost or drawn twice: 200 rows come
        // as 81 + 81 + 38.
        for (auto &b : blits) {
            total += b[4];
        }
        EXPECT_EQ(total, row.height) << "line " << row.line;
    }
    // The slot is replaced after the view was made and must still take effect. At 4 bytes a pixel
    // a width of 1 << 29 makes a row of 2^31 bytes, one more than a signed 32-bit value holds, and
    // the fill must still reach the slot and pass on its -7.
    JovGPUViewBackend_setBlit(backend, failBlit);
    EXPECT_EQ(JovGPUView_fill(v, 1, 0, 0, 1 << 29, 1, 0xFFFFFFFFu), -7);
    blits.clear();
    JovGPUViewBackend_setBlit(backend, recordBlit);
    EXPECT_EQ(JovGPUView_blit(v, 1, -10, 0, 5, 1, 20, reinterpret_cast<const uint8_t *>("12345678901234567890")), 0);
    EXPECT_TRUE(blits.empty());
    JovGPUView_release(v);
}

TEST_F(GpuApp, CurrentContextRules)
{
    JovLog_setPriority(JOVLOG_ALL);
    JovGPUViewBackend *backend = JovGPUApplication_getViewDriver(app);
    JovGPUViewBackend_setMakeCurrent(backend, slotMake);
    JovGPUViewBackend_setClearCurrent(backend, slotClear);
    JovGPUViewBackend_setSwapInterval(backend, slotInterval);
    JovGPUView *v = JovGPUView_create(app);
    JovGPUView_setDriverPlatform(v, JOVGPU_PLATFORM_USER);
    // Drops whatever creating the view recorded, so the exact comparison below sees only the calls
    // of this test.
    slots.clear();
    // Entering nests on one thread: the second enter only adds a level, so the slot runs once, and
    // a single leave keeps the view current.
    EXPECT_EQ(JovGPUView_enterCurrent(v), 0);
    EXPECT_EQ(JovGPUView_enterCurrent(v), 0);
    EXPECT_EQ(JovGPUView_leaveCurrent(v), 0);
    EXPECT_EQ(slots, (std::vector<std::string>{"make", "interval 1"}));  // still current
    size_t mark = captureMark();
    int other = 0;
    // Joined at once, so the answer can be read without a lock while this thread still holds its
    // one remaining level.
    std::thread([&] { other = JovGPUView_enterCurrent(v); }).join();
    EXPECT_EQ(other, -1);
    EXPECT_NE(captureSince(mark).find("view already current in another thread"), std::string::npos);
    JovGPUView_swapInterval(v, -5);  // current: applied now, as 1
    EXPECT_EQ(slots.back(), "interval 1");
    EXPECT_EQ(JovGPUView_leaveCurrent(v), 0);
    EXPECT_EQ(slots.back(), "clear");
    EXPECT_EQ(JovGPUView_leaveCurrent(v), -1);
    // Outside a current context the interval is only remembered; the last recorded call stays
    // "clear" until the next enter applies the 3.
    JovGPUView_swapInterval(v, 3);  // not current: at the next enter
    EXPECT_EQ(slots.back(), "clear");
    JovGPUView_enterCurrent(v);
    EXPECT_EQ(slots.back(), "interval 3");
    JovGPUView_clearCurrent(v);
    JovGPUView_release(v);
}

int redraws = 0;
int countRedraw(JovGPUView *) { ++redraws; return 0; }

TEST_F(GpuApp, RedrawRules)
{
    JovGPUApplication_runonce(app);
    JovGPUWindow *w = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUView *v = JovGPUWindow_createView(w, nullptr, nullptr);
    JovGPUView_onSurfaceResize(v, 10, 10);
    JovGPUView_setOnRedraw(v, countRedraw);
    JovGPUView_resetRedraw(v);
    JovGPUView_invalidate(v);
    EXPECT_EQ(JovGPUView_getInvalidCount(v), 1);
    // A redraw refused because the view is not mapped must keep the invalid count at 1, or the
    // request would be lost by the time the view is shown.
    EXPECT_EQ(JovGPUView_onDriverRedrawIfNeeded(v), 2);  // not mapped
    EXPECT_EQ(JovGPUView_getInvalidCount(v), 1);
    JovGPUWindow_map(w);
    JovGPUView_map(v);
    JovGPUApplication_runonce(app);
    JovGPUView_setRefresh(v, 1);
    // Reset after the frame that follows the mapping, so that frame's redraw is not counted. With
    // refresh on, each of the five turns must then redraw exactly once without an invalidate.
    redraws = 0;
    for (int i = 0; i < 5; ++i) {
        JovGPUApplication_runonce(app);
    }
    EXPECT_EQ(redraws, 5);
    JovGPUView_setRefresh(v, 0);
    // Takes away the events gathered so far, so the resize found below is the one caused by the
    // next call.
    frame();
    // A surface with one side at 0 has no area, so 0 by 50 is stored as 0 by 0, and the event
    // carries the same pair in x and y.
    JovGPUView_onSurfaceResize(v, 0, 50);
    EXPECT_EQ(JovGPUView_getSurfaceWidth(v), 0);
    EXPECT_EQ(JovGPUView_getSurfaceHeight(v), 0);
    bool seen = false;
    for (const Seen &e : frame()) {
        seen |= e.type == JOVGPU_EVENT_SURFACE_RESIZE && e.view == v && e.x == 0 && e.y == 0;
    }
    EXPECT_TRUE(seen);
    JovGPUView_release(v);
    JovGPUWindow_release(w);
}

/* ---- a whole headless session ---- */

int glRedraws = 0;
// Makes no context current itself: the redraw is expected to run with the view already entered,
// which the green pixels read later confirm.
int drawGreen(JovGPUView *)
{
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ++glRedraws;
    return 0;
}

TEST_F(Headless, HundredFramesThenIdleRun)
{
    JovGPUView *v = view(0);
    ASSERT_NE(v, nullptr);
    JovGPUView_setOnRedraw(v, drawGreen);
    JovGPUView_setRefresh(v, 1);
    JovGPUWindow_map(window);
    for (int i = 0; i < 100; ++i) {
        JovGPUApplication_runonce(app);
    }
    EXPECT_GE(glRedraws, 100);  // one more for the map
    std::vector<uint8_t> p = pixels(v);
    EXPECT_EQ(countPixels(p, 0, 255, 0, 255), static_cast<int>(p.size() / 4));
    JovGPUView_setRefresh(v, 0);

    int frames = 0;
    JovGPUApplication_registerHandler(app, [](void *, JovGPUEvent *, void *) { return 0; }, nullptr);
    // Counts the turns of the loop through the application's data pointer, as a lambda that
    // captures could not be passed as a plain function. The pointer has to be set before the run
    // starts.
    JovGPUApplication_setDriverStep(app, [](JovGPUApplication *a, int32_t) {
        ++*static_cast<int *>(JovGPUApplication_getData(a));
    });
    JovGPUApplication_setData(app, &frames);
    /* The control: a thread that keeps the same 60 Hz grid for the same two
     * seconds, on the same terms (a late wake-up starts the grid again), sees
     * the same scheduling delays as the loop, so on a loaded machine the
     * frame count is judged against what it achieved. */
    int controlTicks = 0;
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    std::thread control([&] {
        const int64_t period = 16666667;  // nanoseconds
        auto now = [] {
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        };
        // Two seconds hold 119 whole periods before the end, since 120 * 16666667 is 2000000040,
        // so the control reaches at most 119 or so ticks.
        const int64_t end = now() + 2000000000;
        int64_t deadline = now() + period;
        while (deadline < end) {
            timespec t{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
            // The wake-up time is absolute, so a sleep broken by a signal is simply repeated
            // without working out what is left, and the grid does not drift.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
            }
            ++controlTicks;
            int64_t woke = now();
            deadline += period;
            // Waking more than a period late, say 20 ms, finds the next deadline already past. The
            // grid then restarts from the wake-up instead of catching up with a burst of ticks.
            if (deadline < woke) {
                deadline = woke + period;
            }
        }
        // This is what ends the run on the main thread, so the loop idles for as long as the
        // control ticks.
        JovGPUApplication_terminate(app);
    });
    JovGPUApplication_run(app);
    getrusage(RUSAGE_THREAD, &after);  // the loop's own thread only
    control.join();
    // User and system time in seconds. The microsecond part may be negative and still comes out
    // right: from 1.9 s to 2.1 s it is 1 - 0.8 = 0.2.
    double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                 ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    EXPECT_LT(cpu, 0.1);  // a spinning loop takes a large share of two seconds
    // A loop that sleeps past its frames falls well behind the control; one
    // that runs frames without waiting for the grid goes far past 120.
    EXPECT_GE(frames * 4, controlTicks * 3) << frames << " frames, control " << controlTicks;
    EXPECT_LE(frames, 130);
    EXPECT_EQ(JovGPUApplication_getState(app), JOVGPU_APP_TERMINATED);
    JovGPUView_release(v);
}

} // namespace
