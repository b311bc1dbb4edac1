// Shapes: thick lines (coverage, thickness across a section, regions),
// polygons against an even-odd point test, outlines, ovals and refusals.
#include "imvara.h"
#include "imvara_test_util.h"
#include "pixelpath.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

ImvaraBitmap *clearRGBA(int w, int h)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, w, h);
    return b;
}

std::vector<uint8_t> pixels(ImvaraBitmap *b)
{
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    std::vector<uint8_t> out((size_t)w * h * 4);
    ImvaraBitmap_readRGBA(b, out.data(), 0, 0, w, h);
    return out;
}

const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kBlue[4] = {0, 0, 255, 255};

bool insideEvenOdd(const std::vector<int32_t> &p, double x, double y)
{
    bool in = false;
    size_t n = p.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) {
            in = !in;
        }
    }
    return in;
}

/* Row y of a filled polygon's pixels (a width-wide RGBA buffer) against the
 * even-odd point test: the pixels whose coverage disagrees with it, and the
 * number of edges the row crosses. */
struct RowCheck {
    int wrong = 0;
    int crossings = 0;
};

RowCheck checkPolygonRow(const std::vector<int32_t> &pts, const std::vector<uint8_t> &p, int width, int y)
{
    RowCheck r;
    int n = (int)pts.size() / 2;
    for (int i = 0; i < n; i++) {
        int y1 = pts[2 * i + 1], y2 = pts[2 * ((i + 1) % n) + 1];
        if ((y1 <= y) != (y2 <= y)) {
            r.crossings++;
        }
    }
    for (int x = 0; x < width; x++) {
        r.wrong += (p[((size_t)y * width + x) * 4 + 3] != 0) != insideEvenOdd(pts, x, y);
    }
    return r;
}

/* Thick lines whose rows have long full-coverage stretches: horizontal,
 * vertical, steep and shallow, running off every edge, opaque and
 * translucent over, replace and another compose mode, on RGBA and on RGB;
 * the bytes are those the per-pixel drawer produced (recorded before the
 * stretches were filled as runs). */
TEST(Shapes, ThickLineStretchesKeepTheirBytes)
{
    uint32_t seed = 777;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const double widths[] = {0.6, 1.01, 1.5, 2.5, 4.0, 7.3, 12.0, 19.5};
    uint64_t hash = 1469598103934665603ull;
    for (int bitmapMode : {1, 11}) {
        ImvaraBitmap *b = bitmapMode == 1 ? clearRGBA(211, 157) : ImvaraBitmap_createRGB();
        if (bitmapMode == 11) {
            ASSERT_EQ(ImvaraBitmap_resize(b, 211, 157), 0);
        }
        for (int i = 0; i < 400; i++) {
            int32_t x0 = (int32_t)next(271) - 30, y0 = (int32_t)next(217) - 30;
            int32_t x1 = (int32_t)next(271) - 30, y1 = (int32_t)next(217) - 30;
            if (i % 7 == 0) {
                y1 = y0; /* horizontal */
            } else if (i % 7 == 1) {
                x1 = x0; /* vertical */
            } else if (i % 7 == 2) {
                x1 = x0 + (int32_t)next(5) - 2; /* steep */
            }
            uint8_t colour[4] = {(uint8_t)next(256), (uint8_t)next(256), (uint8_t)next(256),
                                 (uint8_t)(i % 2 == 0 ? 255 : next(256))};
            int mode = bitmapMode == 11 ? 1 : i % 5 == 0 ? 1 : i % 5 == 1 ? 3 : 2;
            ASSERT_EQ(ImvaraBitmap_drawThickLine(b, colour, mode, nullptr, x0, y0, x1, y1, widths[i % 8]), 0);
        }
        ASSERT_EQ(ImvaraBitmap_lock(b), 0);
        const uint8_t *p = (const uint8_t *)ImvaraBitmap_getBuffer(b);
        int32_t pitch = ImvaraBitmap_getPitch(b), rowBytes = 211 * ImvaraBitmap_getBytesPerPixel(b);
        for (int32_t y = 0; y < 157; y++) {
            for (int32_t x = 0; x < rowBytes; x++) {
                hash = (hash ^ p[(size_t)y * pitch + x]) * 1099511628211ull;
            }
        }
        ImvaraBitmap_unlock(b);
        ImvaraBitmap_release(b);
    }
    EXPECT_EQ(hash, 0xfeecf3167fda80a2ull) << std::hex << hash;
}

} // namespace

TEST(Shapes, ThickLines)
{
    ImvaraBitmap *b = clearRGBA(16, 4);
    ASSERT_EQ(ImvaraBitmap_drawThickLine(b, kRed, 1, nullptr, 0, 0, 10, 0, 1.0), 0);
    std::vector<uint8_t> p = pixels(b);
    for (int x = 0; x <= 10; x++) {
        EXPECT_EQ(p[x * 4 + 3], 255) << x;
    }
    EXPECT_EQ(p[11 * 4 + 3], 0);
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(p[(16 + x) * 4 + 3], 0);
    }
    ImvaraBitmap_release(b);

    b = clearRGBA(16, 4);
    ImvaraBitmap_drawThickLine(b, kRed, 1, nullptr, 0, 1, 10, 1, 0.5);
    p = pixels(b);
    EXPECT_EQ(p[(16 + 5) * 4 + 3], 127);
    EXPECT_EQ(ImvaraBitmap_drawThickLine(b, kRed, 1, nullptr, 3, 3, 3, 3, 2.0), 0);
    EXPECT_EQ(ImvaraBitmap_drawThickLine(b, kRed, 1, nullptr, 0, 0, 5, 0, 0.0), 0);
    ImvaraBitmap_release(b);

    // Random lines: alpha summed across a perpendicular column is the thickness.
    std::mt19937 rng(12);
    for (int i = 0; i < 20; i++) {
        ImvaraBitmap *c = clearRGBA(120, 120);
        double T = 1.5 + (rng() % 60) / 10.0;
        int dy = (int)(rng() % 40) - 20;
        ASSERT_EQ(ImvaraBitmap_drawThickLine(c, kRed, 1, nullptr, 10, 60, 110, 60 + dy, T), 0);
        p = pixels(c);
        // Column 60: the section crosses the line at an angle; scale to the normal.
        double sum = 0;
        for (int y = 0; y < 120; y++) {
            sum += p[(y * 120 + 60) * 4 + 3];
        }
        double cosine = 100.0 / sqrt(100.0 * 100 + dy * dy);
        EXPECT_NEAR(sum * cosine, T * 255, T * 255 * 0.05) << T << " " << dy;
        ImvaraBitmap_release(c);
    }

    // With a region nothing lands outside it.
    ImvaraRegion *r = ImvaraRegion_createRect(20, 0, 10, 40);
    ImvaraBitmap *d = clearRGBA(50, 40);
    ImvaraBitmap_drawThickLine(d, kRed, 1, r, 0, 20, 49, 20, 5.0);
    p = pixels(d);
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 50; x++) {
            if (x < 20 || x >= 30) {
                ASSERT_EQ(p[(y * 50 + x) * 4 + 3], 0);
            }
        }
    }
    EXPECT_EQ(p[(20 * 50 + 25) * 4 + 3], 255);
    ImvaraRegion *empty = ImvaraRegion_create();
    ImvaraBitmap *e = clearRGBA(10, 10);
    ImvaraBitmap_drawThickLine(e, kRed, 1, empty, 0, 5, 9, 5, 3.0);
    p = pixels(e);
    for (uint8_t v : p) {
        ASSERT_EQ(v, 0);
    }
    // A grey bitmap takes replace only.
    ImvaraBitmap *g = ImvaraBitmap_createGrayscale();
    ImvaraBitmap_resize(g, 10, 10);
    EXPECT_EQ(ImvaraBitmap_drawThickLine(g, kRed, 2, nullptr, 0, 5, 9, 5, 3.0), -1);
    EXPECT_EQ(ImvaraBitmap_drawThickLine(g, kRed, 1, nullptr, 0, 5, 9, 5, 3.0), 0);
    for (ImvaraBitmap *x : {d, e, g}) {
        ImvaraBitmap_release(x);
    }
    ImvaraRegion_destroy(r);
    ImvaraRegion_destroy(empty);
}

TEST(Shapes, Polygons)
{
    const std::vector<int32_t> square = {0, 0, 4, 0, 4, 4, 0, 4};
    ImvaraBitmap *b = clearRGBA(6, 6);
    ImvaraBitmap_fillPolygon(b, nullptr, kRed, 1, square.data(), 4);
    std::vector<uint8_t> p = pixels(b);
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 6; x++) {
            EXPECT_EQ(p[(y * 6 + x) * 4 + 3], (x < 4 && y < 4) ? 255 : 0) << x << "," << y;
        }
    }
    ImvaraBitmap_release(b);
    b = clearRGBA(6, 6);
    ImvaraBitmap_fillPolygon(b, kBlue, kRed, 1, square.data(), 4);
    p = pixels(b);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(p[(y * 6 + 0) * 4 + 2], 255);
        EXPECT_EQ(p[(y * 6 + 3) * 4 + 2], 255);
        EXPECT_EQ(p[(y * 6 + 1) * 4 + 0], 255);
        EXPECT_EQ(p[(y * 6 + 2) * 4 + 0], 255);
    }
    ImvaraBitmap_release(b);
    ImvaraBitmap *two = clearRGBA(4, 4);
    ImvaraBitmap_fillPolygon(two, nullptr, kRed, 1, square.data(), 2);
    EXPECT_EQ(pixels(two)[3], 0);
    ImvaraBitmap_release(two);

    // Random polygons against an even-odd test at integer points, allowing
    // two pixels per edge crossing of each row.
    std::mt19937 rng(77);
    for (int round = 0; round < 40; round++) {
        int n = 3 + rng() % 10;
        std::vector<int32_t> pts;
        for (int i = 0; i < n; i++) {
            pts.push_back((int32_t)(rng() % 200));
            pts.push_back((int32_t)(rng() % 200));
        }
        ImvaraBitmap *c = clearRGBA(200, 200);
        ImvaraBitmap_fillPolygon(c, nullptr, kRed, 1, pts.data(), n);
        p = pixels(c);
        for (int y = 0; y < 200; y++) {
            RowCheck r = checkPolygonRow(pts, p, 200, y);
            ASSERT_LE(r.wrong, 2 * r.crossings + 2) << round << " row " << y;
        }
        ImvaraBitmap_release(c);
    }
}

/* Polygons of every kind on RGBA canvases, with and without a clip region,
 * and on an RGB one: tiny and degenerate (one point, flat, one pixel),
 * self-intersecting stars, many points, far off the canvas and crossing
 * it, fill only, outline only, both alike and both different, opaque,
 * translucent and clear colours, in replace, over, the bitmap's own mode
 * and other compose modes (RGB: replace). Drawn once by the span writer and once by the
 * plain box path, the bytes must be equal and those the box path has
 * always produced (the checksum was taken before the span writer). */
TEST(Shapes, PolygonsKeepTheirBytes)
{
    uint32_t seed = 9001;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    struct Case {
        int canvas;   /* 0: RGBA 173 x 131, 1: the same clipped, 2: RGB */
        int polygons; /* polygons drawn in this case */
    };
    const Case cases[] = {{0, 400}, {1, 300}, {2, 120}};
    const int modes[] = {1, 2, 2, 2, 0, 3, 6, 13};
    auto draw = [&](const Case &c) {
        seed = 9001u + (uint32_t)c.canvas * 7919u;
        ImvaraBitmap *b = c.canvas == 2 ? ImvaraBitmap_createRGB() : clearRGBA(173, 131);
        if (c.canvas == 2) {
            ImvaraBitmap_resize(b, 173, 131);
        }
        ImvaraBitmap_setComposeMode(b, 2);
        if (c.canvas == 1) {
            ImvaraBitmap_pushRegion(b, 17, 9, 120, 100);
        }
        std::vector<int32_t> pts;
        for (int i = 0; i < c.polygons; i++) {
            int kind = (int)next(9), n = 3 + (int)next(9);
            pts.clear();
            int32_t bx = (int32_t)next(220) - 30, by = (int32_t)next(180) - 30;
            int32_t size = kind == 0 ? 3 : kind == 1 ? 1 : 10 + (int32_t)next(120);
            if (kind == 2) {
                n = 40 + (int)next(60); /* many points */
            } else if (kind == 6) {
                n = 1 + (int)next(3); /* fewer than three points, or a triangle */
            }
            for (int k = 0; k < n; k++) {
                int32_t x = bx + (int32_t)next((uint32_t)size + 1), y = by + (int32_t)next((uint32_t)size + 1);
                if (kind == 3) {
                    y = by; /* flat: every edge horizontal */
                } else if (kind == 4 && k % 3 == 0) {
                    /* far off the canvas, edges crossing it */
                    x = (int32_t)next(2) ? -20000 + (int32_t)next(1000) : 30000 - (int32_t)next(1000);
                    y = (int32_t)next(2) ? -15000 + (int32_t)next(1000) : 17000 - (int32_t)next(1000);
                } else if (kind == 5) {
                    x -= 400; /* wholly off to the left */
                }
                pts.push_back(x);
                pts.push_back(y);
            }
            uint8_t fill[4] = {(uint8_t)next(256), (uint8_t)next(256), (uint8_t)next(256),
                               (uint8_t)(next(3) != 0 ? 255 : next(3) == 0 ? 0 : next(256))};
            uint8_t outline[4] = {(uint8_t)next(256), (uint8_t)next(256), (uint8_t)next(256),
                                  (uint8_t)(next(2) ? 255 : next(256))};
            int style = (int)next(4);
            const uint8_t *o = style == 0 ? nullptr : style == 1 ? fill : outline;
            const uint8_t *f = style == 3 && next(2) ? nullptr : fill;
            int mode = c.canvas == 2 ? 1 : modes[next(8)]; /* RGB takes replace only */
            EXPECT_EQ(ImvaraBitmap_fillPolygon(b, o, f, mode, pts.data(), (int32_t)pts.size() / 2), 0);
        }
        if (c.canvas == 1) {
            ImvaraBitmap_popRegion(b);
        }
        int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
        std::vector<uint8_t> out((size_t)w * h * 4);
        ImvaraBitmap_readRGBA(b, out.data(), 0, 0, w, h);
        ImvaraBitmap_release(b);
        return out;
    };
    uint64_t hash = 1469598103934665603ull;
    for (const Case &c : cases) {
        std::vector<uint8_t> fast = draw(c);
        imvara::setPixelPathLimits(-1, false, 0);
        std::vector<uint8_t> plain = draw(c);
        imvara::setPixelPathLimits(-1, true, 0);
        ASSERT_EQ(fast.size(), plain.size());
        for (size_t i = 0; i < fast.size(); i++) {
            ASSERT_EQ(fast[i], plain[i]) << "canvas " << c.canvas << " byte " << i;
        }
        for (uint8_t v : fast) {
            hash = (hash ^ v) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 0xa4f67bc696a8ab61ull) << std::hex << hash;
}

/* Polygons whose corners lie near the ends of the coordinate range, edges
 * crossing a small canvas: drawn without walking the rows off the canvas,
 * and right against the even-odd test (a pixel per edge crossing of a row
 * allowed, as above). */
TEST(Shapes, PolygonsFromFarAway)
{
    const int32_t far = 2147483000;
    const std::vector<std::vector<int32_t>> shapes = {
        {-far, -far, far, -far + 7, 30, far},
        {-far, 20, far, 21, 0, far - 3, 40, -far},
        {-far, -far, far, far, far, -far, -far, far},
        {-far, -far, 63, 0, 0, 63, 17, far, far, 5, -3, -far},
        {far - 5, 10, far, 50, far - 100, 60},
    };
    for (size_t s = 0; s < shapes.size(); s++) {
        const std::vector<int32_t> &pts = shapes[s];
        int n = (int)pts.size() / 2;
        ImvaraBitmap *c = clearRGBA(64, 64);
        ASSERT_EQ(ImvaraBitmap_fillPolygon(c, nullptr, kRed, 2, pts.data(), n), 0);
        std::vector<uint8_t> p = pixels(c);
        for (int y = 0; y < 64; y++) {
            RowCheck r = checkPolygonRow(pts, p, 64, y);
            ASSERT_LE(r.wrong, r.crossings) << "shape " << s << " row " << y;
        }
        int filled = 0;
        for (int i = 0; i < 64 * 64; i++) {
            filled += p[i * 4 + 3] != 0;
        }
        EXPECT_EQ(filled > 0, s != 4) << "shape " << s; /* the last lies off to the right */
        ImvaraBitmap_release(c);
    }
}

TEST(Shapes, Ovals)
{
    ImvaraBitmap *b = clearRGBA(20, 20);
    ASSERT_EQ(ImvaraBitmap_drawOval(b, kRed, nullptr, 0, 0, 9, 9, 0, 360, 0, 0), 0);
    std::vector<uint8_t> p = pixels(b);
    EXPECT_EQ(p[(5 * 20 + 5) * 4 + 3], 255);
    EXPECT_EQ(p[(15 * 20 + 15) * 4 + 3], 0);
    EXPECT_EQ(p[(0 * 20 + 0) * 4 + 3], 0);
    ImvaraBitmap_release(b);
    // A ring with a transparent middle, and a half-disc sector.
    b = clearRGBA(40, 40);
    ImvaraBitmap_drawCircle(b, kRed, nullptr, 20, 20, 15, 3);
    p = pixels(b);
    EXPECT_EQ(p[(20 * 40 + 20) * 4 + 3], 0);
    EXPECT_EQ(p[(20 * 40 + 6) * 4 + 3], 255);
    ImvaraBitmap_release(b);
    b = clearRGBA(40, 40);
    ImvaraBitmap_drawOval(b, kRed, nullptr, 5, 5, 35, 35, 0, 90, 0, 1);
    p = pixels(b);
    EXPECT_EQ(p[(12 * 40 + 28) * 4 + 3], 255); // upper right quarter
    EXPECT_EQ(p[(28 * 40 + 12) * 4 + 3], 0); // lower left
    ImvaraBitmap_release(b);
    // A circle whose box passes the int32 range is refused, not wrapped
    // round to a box on the other side; one just inside it covers all.
    b = clearRGBA(8, 8);
    EXPECT_EQ(ImvaraBitmap_drawCircle(b, kRed, nullptr, 2, 255, INT32_MIN, 0), -1);
    EXPECT_EQ(ImvaraBitmap_drawCircle(b, kRed, nullptr, INT32_MAX, 0, 1, 0), -1);
    p = pixels(b);
    EXPECT_EQ(std::count(p.begin(), p.end(), 0), (long)p.size());
    EXPECT_EQ(ImvaraBitmap_drawCircle(b, kRed, nullptr, 0, 0, INT32_MAX, 0), 0);
    p = pixels(b);
    EXPECT_EQ(p[(7 * 8 + 7) * 4 + 3], 255);
    ImvaraBitmap_release(b);
    ImvaraBitmap *g = ImvaraBitmap_createGrayscale();
    ImvaraBitmap_resize(g, 4, 4);
    EXPECT_EQ(ImvaraBitmap_drawOval(g, kRed, nullptr, 0, 0, 3, 3, 0, 360, 0, 0), -1);
    EXPECT_EQ(ImvaraBitmap_drawOval(g, nullptr, nullptr, 0, 0, 3, 3, 0, 360, 0, 0), 0);
    ImvaraBitmap_release(g);
}

/* Lines over a cleared (transparent) canvas as a drawing starts: most 3
 * pixels wide, others just above 1 pixel, wide, or with far-off ends (long
 * lines whose distances are large numbers), opaque and translucent, blended
 * and replaced; the bytes are those the per-pixel drawer produced before
 * its range, run and distance tests skipped divisions and blending over
 * nothing took a short cut. */
TEST(Shapes, ThickLinesOverACleanCanvasKeepTheirBytes)
{
    ImvaraBitmap *b = clearRGBA(301, 233);
    uint32_t seed = 4242;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const double widths[] = {3.0, 3.0, 3.0, 1.0000001, 1.00002, 2.0, 5.5, 40.0};
    for (int i = 0; i < 700; i++) {
        int32_t x0 = (int32_t)next(341) - 20, y0 = (int32_t)next(273) - 20;
        int32_t x1 = (int32_t)next(341) - 20, y1 = (int32_t)next(273) - 20;
        if (i % 23 == 0) {
            x0 = -1000000000 + (int32_t)next(1000); /* far off to the left */
        } else if (i % 23 == 1) {
            y1 = 2000000000 - (int32_t)next(1000); /* far below */
        }
        uint8_t colour[4] = {(uint8_t)next(256), (uint8_t)next(256), (uint8_t)next(256),
                             (uint8_t)(i % 3 != 0 ? 255 : next(256))};
        int mode = i % 11 == 0 ? 1 : 2;
        ASSERT_EQ(ImvaraBitmap_drawThickLine(b, colour, mode, nullptr, x0, y0, x1, y1, widths[i % 8]), 0);
    }
    std::vector<uint8_t> out = pixels(b);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t v : out) {
        hash = (hash ^ v) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 0x42669b8f83ed7955ull) << std::hex << hash;
    ImvaraBitmap_release(b);
}

/* Many lines of every slope, thin and thick, blended and replaced, on one
 * canvas: the bytes are those the line drawer has always produced (the
 * checksum was taken before its distance test was reordered). */
TEST(Shapes, ThickLinesKeepTheirBytes)
{
    ImvaraBitmap *b = clearRGBA(257, 193);
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const double widths[] = {0.3, 0.5, 0.75, 1.0, 1.5, 2.0, 3.25, 6.0, 11.0};
    for (int i = 0; i < 600; i++) {
        int32_t x0 = (int32_t)next(297) - 20, y0 = (int32_t)next(233) - 20;
        int32_t x1 = (int32_t)next(297) - 20, y1 = (int32_t)next(233) - 20;
        uint8_t colour[4] = {(uint8_t)next(256), (uint8_t)next(256), (uint8_t)next(256),
                             (uint8_t)(i % 3 == 0 ? 255 : next(256))};
        int mode = i % 4 == 0 ? 1 : 2;
        ASSERT_EQ(ImvaraBitmap_drawThickLine(b, colour, mode, nullptr, x0, y0, x1, y1, widths[i % 9]), 0);
    }
    std::vector<uint8_t> out = pixels(b);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t v : out) {
        hash = (hash ^ v) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 0xe11d6de523137066ull) << std::hex << hash;
    ImvaraBitmap_release(b);
}
