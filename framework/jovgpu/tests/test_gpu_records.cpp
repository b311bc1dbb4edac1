/*
 * test_gpu_records.cpp -- monitors and the monitor layout (DPI, overlap,
 * primary, dump lines), the surface configuration (defaults, clamps, "not
 * set" answers, duplicate) and the pixel image with the default icon, which
 * is compared with an independent rendering and checked by ImageMagick.
 */
#include <gtest/gtest.h>

#include <jovgpu.h>
#include <jovsal/log.h>

#include "log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Drives three kinds of records through their C functions: create, set, read back, release, plus
// null arguments that must give fixed neutral answers. The tables carry __LINE__ so that a failure
// names its row. The redirect object is static, so it exists before the tests run; the layout test
// takes a mark and reads back the log text written after it. The icon tests compare the library's
// pixels with those of referenceIcon, byte for byte, and then pass a raw copy to external
// programs.
static RedirectStderr redirect("/tmp/gpu_records_XXXXXX");

namespace {

TEST(GpuMonitor, DpiTable)
{
    // Expected values follow pixels * 25.4 / millimetres: 1920 * 25.4 / 527 = 92.54 and 1080 *
    // 25.4 / 296 = 92.68. An axis without millimetres counts as 96, and getDPI answers the larger
    // of the two axes.
    struct Row {
        int line;
        int w, h, mw, mh;
        float xdpi, ydpi, dpi;
    } rows[] = {
        {__LINE__, 1920, 1080, 527, 296, 92.54f, 92.68f, 92.68f},
        {__LINE__, 3840, 2160, 600, 0, 162.56f, 96.0f, 162.56f},  // no height: larger of x and 96
        {__LINE__, 1920, 1080, 0, 0, 96.0f, 96.0f, 96.0f},         // no millimetres
        {__LINE__, 800, 600, 1000, 1000, 20.32f, 15.24f, 20.32f},  // low DPI stays low
    };
    for (const Row &r : rows) {
        JovGPUMonitor *m = JovGPUMonitor_create();
        JovGPUMonitor_setResolution(m, r.w, r.h);
        JovGPUMonitor_setSize(m, r.mw, r.mh);
        EXPECT_NEAR(JovGPUMonitor_getXDPI(m), r.xdpi, 0.01) << "line " << r.line;
        EXPECT_NEAR(JovGPUMonitor_getYDPI(m), r.ydpi, 0.01) << "line " << r.line;
        EXPECT_NEAR(JovGPUMonitor_getDPI(m), r.dpi, 0.01) << "line " << r.line;
        JovGPUMonitor_release(m);
    }
    // Without a monitor the getters still give usable numbers, 96 DPI and scale 1, while a setter
    // reports the missing object with -1.
    EXPECT_EQ(JovGPUMonitor_getDPI(nullptr), 96.0f);
    EXPECT_EQ(JovGPUMonitor_getScale(nullptr), 1.0f);
    EXPECT_EQ(JovGPUMonitor_getWidth(nullptr), 0);
    EXPECT_EQ(JovGPUMonitor_setName(nullptr, "x"), -1);
}

TEST(GpuMonitor, ScaleNameOverlap)
{
    JovGPUMonitor *m = JovGPUMonitor_create();
    EXPECT_EQ(JovGPUMonitor_getScale(m), 1.0f);
    // The setters return the value that was stored, not the one passed in: zero and negative
    // factors turn into 1, so a caller can divide by the scale.
    EXPECT_EQ(JovGPUMonitor_setScale(m, 0.0f), 1.0f);
    EXPECT_EQ(JovGPUMonitor_setScale(m, 1.5f), 1.5f);
    EXPECT_EQ(JovGPUMonitor_setDensity(m, -2.0f), 1.0f);
    EXPECT_EQ(JovGPUMonitor_setName(m, "DP-1"), 0);
    EXPECT_STREQ(JovGPUMonitor_getName(m), "DP-1");
    // An empty name clears the earlier one, and the getter then answers null rather than an empty
    // string.
    EXPECT_EQ(JovGPUMonitor_setName(m, ""), 0);
    EXPECT_EQ(JovGPUMonitor_getName(m), nullptr);

    JovGPUMonitor_setResolution(m, 1920, 1080);
    // The arguments are two corners, not a corner and a size. The score is the share of the
    // rectangle that lies on the monitor, so a small rectangle fully inside gives 1.
    EXPECT_DOUBLE_EQ(JovGPUMonitor_getOverlapScore(m, 100, 100, 500, 400), 1.0);
    EXPECT_DOUBLE_EQ(JovGPUMonitor_getOverlapScore(m, 500, 400, 100, 100), 1.0);  // any corner order
    // The rectangle is 960 wide from 1440 to 2400, and the monitor ends at 1920, so 480 / 960 =
    // 0.5 of it is covered. The tolerance leaves room for how the edge pixels are counted.
    EXPECT_NEAR(JovGPUMonitor_getOverlapScore(m, 1440, 0, 2400, 100), 0.5, 0.01);
    EXPECT_EQ(JovGPUMonitor_getOverlapScore(m, 2000, 0, 2500, 100), 0.0);
    EXPECT_EQ(JovGPUMonitor_getOverlapScore(nullptr, 10, 10, 20, 20), 0.0);
    JovGPUMonitor_release(m);
}

TEST(GpuMonitor, LayoutPrimaryAndDump)
{
    JovGPUMonitorLayout *layout = JovGPUMonitorLayout_create();
    ASSERT_NE(JovGPUMonitorLayout_getMaster(layout), nullptr);
    JovGPUMonitor *a = JovGPUMonitor_create();
    JovGPUMonitor *b = JovGPUMonitor_create();
    JovGPUMonitor_setName(a, "left");
    JovGPUMonitor_setName(b, "right");
    JovGPUMonitor_setResolution(a, 1920, 1080);
    JovGPUMonitor_setResolution(b, 1280, 1024);
    JovGPUMonitor_setPosition(b, 1920, 0);
    // add answers the index of the new monitor, which is the number getMonitor and setPrimary
    // take.
    EXPECT_EQ(JovGPUMonitorLayout_add(layout, a), 0);
    EXPECT_EQ(JovGPUMonitorLayout_add(layout, b), 1);
    EXPECT_EQ(JovGPUMonitorLayout_add(nullptr, b), -1);
    // No primary has been chosen yet, so the first monitor added answers as primary.
    EXPECT_EQ(JovGPUMonitorLayout_getPrimary(layout), a);
    EXPECT_EQ(JovGPUMonitorLayout_getMonitorCount(layout), 2);
    EXPECT_EQ(JovGPUMonitorLayout_getMonitor(layout, -1), nullptr);
    EXPECT_EQ(JovGPUMonitorLayout_getMonitor(layout, 2), nullptr);
    // An index outside the list gives null; a valid one gives the monitor that has become primary.
    EXPECT_EQ(JovGPUMonitorLayout_setPrimary(layout, 5), nullptr);
    EXPECT_EQ(JovGPUMonitorLayout_setPrimary(layout, 1), b);
    EXPECT_EQ(JovGPUMonitorLayout_getPrimary(layout), b);
    // The layout has its own resolution and size, here the two widths side by side, 1920 + 1280 =
    // 3200. With no millimetres its DPI falls back to 96, as for a single monitor.
    JovGPUMonitorLayout_setResolution(layout, 3200, 1080);
    JovGPUMonitorLayout_setSize(layout, 0, 0);
    EXPECT_EQ(JovGPUMonitorLayout_getWidth(layout), 3200);
    EXPECT_EQ(JovGPUMonitorLayout_getDPI(layout), 96.0f);

    // Opened up before the dump so that the priority filter does not hold back its lines; the mark
    // is taken next so that earlier output cannot satisfy the searches.
    JovLog_setPriority(JOVLOG_ALL);
    size_t mark = captureMark();
    EXPECT_EQ(JovGPUMonitorLayout_dump(layout), 0);
    std::string text = captureSince(mark);
    // The search text fixes the column widths and decimals too, so a change to the dump format
    // must be made here as well.
    EXPECT_NE(text.find("Monitor layout 3200 x 1080 px |    0 x    0 mm |  96.00 DPI scale=1.00 density=1.00"),
              std::string::npos) << text;
    EXPECT_NE(text.find("  monitor #1/2   @(   0 ,    0) | 1920 x 1080 px |    0 x    0 mm |  96.00 DPI -> scale= 1.00 density= 1.00 'left'"),
              std::string::npos) << text;
    // Monitors are numbered from 1 in the dump although their indices start at 0, and the star
    // marks the primary, here index 1.
    EXPECT_NE(text.find("  monitor #2/2 * @(1920 ,    0) | 1280 x 1024 px"), std::string::npos) << text;
    EXPECT_NE(text.find("jovgpu::monitor"), std::string::npos);

    JovGPUMonitor_release(a);
    JovGPUMonitor_release(b);
    JovGPUMonitorLayout_release(layout);
    EXPECT_EQ(JovGPUMonitorLayout_dump(nullptr), 0);
}

TEST(GpuConf, DefaultsAndSetters)
{
    JovGPUConf *c = JovGPUConf_create();
    // Starting at -7, a value no getter should answer, shows that the outputs are really written
    // when the version is not set.
    int major = -7, minor = -7, f[4];
    EXPECT_EQ(JovGPUConf_getMode(c), 0);
    EXPECT_EQ(JovGPUConf_getGLAPI(c, &major, &minor), 0);
    EXPECT_EQ(JovGPUConf_getGLVersion(c, &major, &minor), 0);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(JovGPUConf_getDoubleBuffer(c), 1);
    EXPECT_EQ(JovGPUConf_getDepth(c), 16);
    // -1 stands for "not set" in the numeric fields, which keeps it apart from 0, a value that can
    // be asked for.
    EXPECT_EQ(JovGPUConf_getStencil(c), -1);
    EXPECT_EQ(JovGPUConf_getAlpha(c), 8);
    EXPECT_EQ(JovGPUConf_getComposite(c), 1);
    EXPECT_EQ(JovGPUConf_getPerformance(c), -1);
    // The result tells whether the format holds any set channel; the four channels go to the array
    // in either case.
    EXPECT_EQ(JovGPUConf_getColorFormat(c, f), 1);
    EXPECT_EQ(f[0], 8); EXPECT_EQ(f[1], 8); EXPECT_EQ(f[2], 8); EXPECT_EQ(f[3], 8);
    EXPECT_EQ(JovGPUConf_getAccumFormat(c, f), 0);
    EXPECT_EQ(f[0], -1); EXPECT_EQ(f[1], -1); EXPECT_EQ(f[2], -1); EXPECT_EQ(f[3], -1);

    // The answer is major * 100 + minor * 10 after clamping: 4.6 gives 460, and 150 with -3
    // becomes 99 and 0, hence 9900. The same rows serve GL and GLES, which share the rule.
    struct Version {
        int line, major, minor, answer;
    } versions[] = {
        {__LINE__, 4, 6, 460},
        {__LINE__, 0, 12, 190},   // major up to 1, minor down to 9
        {__LINE__, 150, -3, 9900},
        {__LINE__, 3, 2, 320},
    };
    for (const Version &v : versions) {
        JovGPUConf_setGLVersion(c, v.major, v.minor);
        EXPECT_EQ(JovGPUConf_getGLVersion(c, nullptr, nullptr), v.answer) << "line " << v.line;
        JovGPUConf_setGLESVersion(c, v.major, v.minor);
        EXPECT_EQ(JovGPUConf_getGLESVersion(c, nullptr, nullptr), v.answer) << "line " << v.line;
    }
    // Two different versions are stored so that the next checks show which one getGLAPI reports:
    // API 1 gives the GL pair 4.5, API 2 the GLES major 3.
    JovGPUConf_setGLVersion(c, 4, 5);
    JovGPUConf_setGLESVersion(c, 3, 1);
    JovGPUConf_setGLAPI(c, 1);
    EXPECT_EQ(JovGPUConf_getGLAPI(c, &major, &minor), 1);
    EXPECT_EQ(major * 10 + minor, 45);
    JovGPUConf_setGLAPI(c, 2);
    EXPECT_EQ(JovGPUConf_getGLAPI(c, &major, nullptr), 2);
    EXPECT_EQ(major, 3);

    // One set channel is enough for the getter to answer 1; only when all four are -1 does it
    // answer 0.
    EXPECT_EQ(JovGPUConf_setColorFormat(c, -1, 8, -1, -1), 0);
    EXPECT_EQ(JovGPUConf_getColorFormat(c, f), 1);
    EXPECT_EQ(f[0], -1); EXPECT_EQ(f[1], 8); EXPECT_EQ(f[2], -1); EXPECT_EQ(f[3], -1);
    // Alpha has no separate store: it follows the fourth channel of the colour format.
    EXPECT_EQ(JovGPUConf_getAlpha(c), -1);
    JovGPUConf_setColorFormat(c, -1, -1, -1, -1);
    EXPECT_EQ(JovGPUConf_getColorFormat(c, nullptr), 0);
    JovGPUConf_setAccumFormat(c, 16, 16, 16, 16);
    EXPECT_EQ(JovGPUConf_getAccumFormat(c, f), 1);
    EXPECT_EQ(f[3], 16);

    // Zero is kept as a real depth, while a negative one is folded to -1.
    JovGPUConf_setDepth(c, 0);
    EXPECT_EQ(JovGPUConf_getDepth(c), 0);
    JovGPUConf_setDepth(c, -5);
    EXPECT_EQ(JovGPUConf_getDepth(c), -1);
    JovGPUConf_setStencil(c, 8);
    EXPECT_EQ(JovGPUConf_getStencil(c), 8);
    JovGPUConf_setDoubleBuffer(c, 0);
    // A negative argument after 0 must not switch double buffering back on; any positive one, such
    // as 5, reads back as 1.
    JovGPUConf_setDoubleBuffer(c, -1);
    EXPECT_EQ(JovGPUConf_getDoubleBuffer(c), 0);
    JovGPUConf_setDoubleBuffer(c, 5);
    EXPECT_EQ(JovGPUConf_getDoubleBuffer(c), 1);
    JovGPUConf_setComposite(c, 0);
    EXPECT_EQ(JovGPUConf_getComposite(c), 0);
    JovGPUConf_setMode(c, 1);
    JovGPUConf_setPerformance(c, 3);
    JovGPUConf_setOffscreen(c, 7);

    // The copy is made once most fields differ from their defaults, so a field that duplicate
    // forgets shows up as its default, for example depth 16 instead of -1.
    JovGPUConf *d = JovGPUConf_duplicate(c);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(JovGPUConf_getMode(d), 1);
    EXPECT_EQ(JovGPUConf_getPerformance(d), 3);
    EXPECT_EQ(JovGPUConf_getOffscreen(d), 1);
    EXPECT_EQ(JovGPUConf_getStencil(d), 8);
    EXPECT_EQ(JovGPUConf_getDepth(d), -1);
    EXPECT_EQ(JovGPUConf_getComposite(d), 0);
    EXPECT_EQ(JovGPUConf_getDoubleBuffer(d), 1);
    EXPECT_EQ(JovGPUConf_getGLVersion(d, nullptr, nullptr), 450);
    EXPECT_EQ(JovGPUConf_getGLESVersion(d, nullptr, nullptr), 310);
    EXPECT_EQ(JovGPUConf_getGLAPI(d, nullptr, nullptr), 2);
    EXPECT_EQ(JovGPUConf_getAccumFormat(d, f), 1);
    EXPECT_EQ(JovGPUConf_getColorFormat(d, f), 0);
    JovGPUConf_release(d);
    JovGPUConf_release(c);
}

TEST(GpuConf, NullAnswers)
{
    // Outputs start at values that differ from the expected ones, so the sums below prove the
    // writes: 5 + 5 must become 0, and four zeros must become four times -1.
    int f[4] = {0, 0, 0, 0}, major = 5, minor = 5;
    EXPECT_EQ(JovGPUConf_getMode(nullptr), 0);
    EXPECT_EQ(JovGPUConf_getGLAPI(nullptr, &major, &minor), 0);
    EXPECT_EQ(major + minor, 0);
    EXPECT_EQ(JovGPUConf_getGLVersion(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(JovGPUConf_getGLESVersion(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(JovGPUConf_getPerformance(nullptr), -1);
    EXPECT_EQ(JovGPUConf_getColorFormat(nullptr, f), 0);
    EXPECT_EQ(f[0] + f[1] + f[2] + f[3], -4);
    EXPECT_EQ(JovGPUConf_getAccumFormat(nullptr, nullptr), 0);
    // A null configuration is not the same as a fresh one: depth and alpha answer -1 here but 16
    // and 8 after create, while double buffer and composite answer 1 in both cases.
    EXPECT_EQ(JovGPUConf_getDepth(nullptr), -1);
    EXPECT_EQ(JovGPUConf_getStencil(nullptr), -1);
    EXPECT_EQ(JovGPUConf_getAlpha(nullptr), -1);
    EXPECT_EQ(JovGPUConf_getDoubleBuffer(nullptr), 1);
    EXPECT_EQ(JovGPUConf_getComposite(nullptr), 1);
    EXPECT_EQ(JovGPUConf_duplicate(nullptr), nullptr);
    EXPECT_EQ(JovGPUConf_setMode(nullptr, 1), -1);
    EXPECT_EQ(JovGPUConf_setDepth(nullptr, 1), -1);
    EXPECT_EQ(JovGPUConf_setDoubleBuffer(nullptr, 1), -1);
}

/* The icon formula written independently: per pixel from the centre offset. */
void referenceIcon(int w, int h, std::vector<uint8_t> &out)
{
    // For 128x128, m is 64 and d is 5760, giving R = 57, G = 28, E = 361 and F = 1444. When d
    // stays below 100, as for 1x1 and 2x3, the starting values hold: only the centre pixel is
    // inside and the ring is empty.
    int hw = w / 2, hh = h / 2, m = std::min(w, h) / 2, d = m * 90;
    long R = 1, G = 0, E = 0, F = 0;
    if (d >= 100) {
        R = d / 100;
        G = R / 2;
        E = R * R / 9;
        F = 4 * R * R / 9;
    }
    out.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // i is the vertical and k the horizontal offset from the centre; o is the squared
            // distance, compared with the squared bounds E and F so that no root is needed. At
            // 128x128 the ring runs from radius 19 up to, but not including, 38.
            long i = y - hh, k = x - hw, a = labs(i), b = labs(k), o = i * i + k * k;
            // A hexagon with points at top and bottom: full width while a < G, then two pixels
            // narrower per side for each further row. With R = 57 and G = 28, row offset 40 allows
            // b < 33.
            bool in = (a < G) ? (b < R) : (2 * (a - G) + b < R);
            // The division b / 2 is an integer one and decides border pixels, so rewriting it as b
            // < 2 * a would change the picture for odd b.
            bool lit = k < -2 * i, steep = b / 2 < a, ring = E <= o && o < F;
            // Pixels outside the shape are white with alpha 0, not zero bytes, and the byte
            // comparison notices the difference.
            uint8_t px[4] = {255, 255, 255, 0};
            if (in) {
                static const uint8_t ringc[3][3] = {{168, 168, 231}, {128, 128, 191}, {128, 128, 207}};
                static const uint8_t bodyc[3][3] = {{128, 128, 208}, {48, 48, 128}, {48, 48, 160}};
                // lit wins over steep, so the order of the two tests matters where both hold.
                int which = lit ? 0 : steep ? 1 : 2;
                const uint8_t *c = ring ? ringc[which] : bodyc[which];
                px[0] = c[0]; px[1] = c[1]; px[2] = c[2]; px[3] = 255;
            }
            std::copy(px, px + 4, out.begin() + (static_cast<size_t>(y) * w + x) * 4);
        }
    }
}

TEST(GpuPixelImage, DefaultIconMatchesFormula)
{
    // Covers a large square, an oblong with an odd width, and two sizes so small that the radius
    // falls back to 1.
    for (auto [w, h] : {std::pair{128, 128}, std::pair{1, 1}, std::pair{37, 20}, std::pair{2, 3}}) {
        JovGPUPixelImage *image = JovGPUPixelImage_create(w, h);
        ASSERT_NE(image, nullptr);
        // Rows without padding are what allows the single memcmp over the whole image below.
        EXPECT_EQ(JovGPUPixelImage_getStride(image), w * 4);
        EXPECT_EQ(JovGPUPixelImage_drawDefaultIcon(image), 0);
        std::vector<uint8_t> expected;
        referenceIcon(w, h, expected);
        EXPECT_EQ(0, memcmp(expected.data(), JovGPUPixelImage_getPixels(image), expected.size()))
            << w << "x" << h;
        JovGPUPixelImage_free(image);
    }
    JovGPUPixelImage *icon = JovGPUPixelImage_create(128, 128);
    JovGPUPixelImage_drawDefaultIcon(icon);
    const uint8_t *p = JovGPUPixelImage_getPixels(icon);
    auto at = [&](int x, int y) { return std::vector<int>(p + (y * 128 + x) * 4, p + (y * 128 + x) * 4 + 4); };
    // At the centre both offsets are 0, so neither lit nor steep holds, and distance 0 is inside
    // the ring's inner edge: the third body colour.
    EXPECT_EQ(at(64, 64), (std::vector<int>{48, 48, 160, 255}));
    EXPECT_EQ(at(0, 0), (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(at(127, 127), (std::vector<int>{255, 255, 255, 0}));

    // ImageMagick reads it back as a 128x128 image with an alpha channel.
    std::string raw = "/tmp/gpu_icon_" + std::to_string(getpid()) + ".rgba";
    // The process id in the name keeps test runs going on at the same time from sharing files.
    std::string png = raw + ".png";
    {
        // The stream lives in its own block so that it is flushed and closed before convert opens
        // the file.
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char *>(p), 128 * 128 * 4);
    }
    // Raw RGBA carries no header, so size and depth have to be given on the command line.
    std::string convert = "convert -size 128x128 -depth 8 rgba:" + raw + " " + png;
    ASSERT_EQ(std::system(convert.c_str()), 0);
    std::string identify = "identify -format '%wx%h %A' " + png;
    FILE *pipe = popen(identify.c_str(), "r");
    char line[128] = {0};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    std::string answer(line);
    EXPECT_EQ(answer.substr(0, 7), "128x128");
    EXPECT_NE(answer.find("True"), std::string::npos) << answer;  // %A: alpha channel present
    remove(raw.c_str());
    remove(png.c_str());
    JovGPUPixelImage_free(icon);
}

TEST(GpuPixelImage, EmptyAndNull)
{
    // One zero side empties the whole image: the height reads 0 although 5 was asked for. The
    // object itself still exists and must be freed.
    JovGPUPixelImage *empty = JovGPUPixelImage_create(0, 5);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(JovGPUPixelImage_getWidth(empty), 0);
    EXPECT_EQ(JovGPUPixelImage_getHeight(empty), 0);
    EXPECT_EQ(JovGPUPixelImage_getStride(empty), 0);
    EXPECT_EQ(JovGPUPixelImage_getPixels(empty), nullptr);
    // Drawing into an empty image succeeds with nothing to do; only a missing image is an error.
    EXPECT_EQ(JovGPUPixelImage_drawDefaultIcon(empty), 0);
    JovGPUPixelImage_free(empty);
    JovGPUPixelImage *negative = JovGPUPixelImage_create(-3, 4);
    EXPECT_EQ(JovGPUPixelImage_getWidth(negative), 0);
    JovGPUPixelImage_free(negative);
    EXPECT_EQ(JovGPUPixelImage_drawDefaultIcon(nullptr), -1);
    EXPECT_EQ(JovGPUPixelImage_free(nullptr), 0);
    EXPECT_EQ(JovGPUPixelImage_getPixels(nullptr), nullptr);
}

} // namespace
