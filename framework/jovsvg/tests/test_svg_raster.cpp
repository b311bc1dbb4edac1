// The rasteriser and strokes without an oracle: band sizes, vector scaling,
// one-to-one mapping and rotation, paint and opacity details, edge colouring,
// dash positions, and hostile documents that must finish without a crash.
#include "svg_test_util.h"
#include "svg_internal.h"

#include <gtest/gtest.h>

namespace {

// Checks rendered pixels against values worked out by hand, or against a second rendering by the
// same engine. This helper wraps a body in a root element whose attributes come from the size
// argument, so a viewBox can be passed there too. Most tests render through renderDocument and
// read single pixels or runs. Those that need band callbacks or the return code create, load,
// rasterize and release a document themselves.
std::string doc(const std::string &size, const std::string &body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' " + size + ">" + body + "</svg>";
}

// Records only the height of each band. The data pointer must be a vector of int, and it is
// dereferenced on every call.
int countBands(JovSVG *, void *data, int32_t, int32_t, int32_t rows, int32_t, uint8_t *)
{
    ((std::vector<int> *)data)->push_back(rows);
    return 0;
}

TEST(SvgRaster, BandsStayWithinOneMebibyte)
{
    JovSVG *d = JovSVG_create();
    std::string text = doc("width='10' height='10'", "");
    ASSERT_EQ(JovSVG_loadData(d, text.data(), (int32_t)text.size()), 0);
    // A row of 1000 pixels takes 4000 bytes, so 262 rows (1,048,000 bytes) fit in 1,048,576 and
    // 263 do not; after three such bands 214 rows remain. An output with no width or no height
    // succeeds without a callback.
    struct {
        int line;
        int width, height;
        std::vector<int> bands;
    } cases[] = {
        {__LINE__, 1000, 1000, {262, 262, 262, 214}},
        {__LINE__, 300000, 3, {1, 1, 1}}, // one row is more than 1 MiB
        {__LINE__, 0, 10, {}},
        {__LINE__, 10, 0, {}},
    };
    for (const auto &c : cases) {
        std::vector<int> bands;
        EXPECT_EQ(JovSVG_rasterize(d, countBands, &bands, 0, 0, 10, 10, 0, c.width, c.height), 0);
        EXPECT_EQ(bands, c.bands) << "line " << c.line;
    }
    // An empty source box is an error, unlike an empty output. The null data also requires that no
    // band be delivered, since the callback would dereference it.
    EXPECT_EQ(JovSVG_rasterize(d, countBands, nullptr, 0, 0, 0, 10, 0, 10, 10), -1);
    JovSVG_release(d);
}

// Pixels are stored row by row, four bytes each with alpha last. There is no bounds check, so x
// and y must lie inside the image.
uint8_t alphaAt(const RenderedImage &img, int x, int y)
{
    return img.rgba[((size_t)y * img.width + x) * 4 + 3];
}

TEST(SvgRaster, VectorScalingKeepsEdgesSharp)
{
    // At scale 4 the one-unit rectangle covers pixels 40 to 43 exactly. Enlarging a finished
    // bitmap with smoothing would bleed into 39 and 44.
    std::string text = doc("width='100' height='50'", "<rect x='10' width='1' height='50'/>");
    RenderedImage img = renderDocument(text, 400, 200);
    for (int y : {0, 100, 199}) {
        for (int x = 40; x <= 43; x++)
            EXPECT_EQ(alphaAt(img, x, y), 255) << x << "," << y;
        EXPECT_EQ(alphaAt(img, 39, y), 0);
        EXPECT_EQ(alphaAt(img, 44, y), 0);
    }
}

TEST(SvgRaster, OneToOneAndRotation)
{
    std::string text = doc("width='100' height='100'",
                           "<rect x='0' y='0' width='100' height='10' fill='blue'/>");
    RenderedImage flat = renderDocument(text, 100, 100);
    EXPECT_EQ(alphaAt(flat, 50, 5), 255);
    EXPECT_EQ(alphaAt(flat, 50, 10), 0);
    // turned 90 degrees clockwise, the top edge lands on the right edge
    RenderedImage turned = renderDocument(text, 100, 100, 90);
    // A clockwise quarter turn moves the strip from y 0-10 to x 90-100. The next two checks would
    // catch a turn the other way and no turn at all.
    EXPECT_EQ(alphaAt(turned, 95, 50), 255);
    EXPECT_EQ(alphaAt(turned, 5, 50), 0);
    EXPECT_EQ(alphaAt(turned, 50, 5), 0);
}

TEST(SvgRaster, OpacityAndEdgeColouring)
{
    std::string text = doc("width='10' height='10'",
                           "<rect width='5' height='10' fill='red' fill-opacity='0.5'/>");
    RenderedImage img = renderDocument(text, 10, 10);
    const uint8_t *p = &img.rgba[(5 * 10 + 2) * 4];
    // Red stays at 255 although alpha is half, so the output is not premultiplied. The alpha 0.5 *
    // 255 = 127.5 comes out as 127.
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 127);
    // the transparent pixel right of the red ones takes their colour
    const uint8_t *q = &img.rgba[(5 * 10 + 5) * 4];
    // Carrying the colour into the neighbouring transparent pixel keeps later interpolation from
    // darkening the edge.
    EXPECT_EQ(q[0], 255);
    EXPECT_EQ(q[3], 0);
    // Column 8 is the fourth transparent pixel from the rectangle and stays black, so the
    // colouring does not spread across the whole row.
    const uint8_t *far = &img.rgba[(5 * 10 + 8) * 4];
    EXPECT_EQ(far[0], 0);
}

/* A band callback that renders another document before taking its band. */
int renderInsideBand(JovSVG *d, void *data, int32_t first, int32_t width, int32_t rows,
                     int32_t stride, uint8_t *pixels)
{
    // This render, with its own size and angle, runs while the outer band is still waiting in
    // pixels. It must leave that band untouched, because the band is collected only afterwards.
    RenderedImage inner = renderDocument(
        doc("width='8' height='8'", "<rect width='8' height='8' fill='#123456'/>"), 37, 23, 20);
    EXPECT_EQ(inner.rgba[(11 * 37 + 18) * 4 + 3], 255);
    return collectBand(d, data, first, width, rows, stride, pixels);
}

TEST(SvgRaster, RendersAreIndependent)
{
    // Each render starts from transparent black whatever the renders before
    // it or inside its band callback drew, at any size.
    std::string small = doc("width='10' height='10'",
                            "<rect x='2' y='3' width='5' height='4' fill='red' fill-opacity='0.5'/>");
    // The reference for the later comparisons, which match every byte, including the colour of
    // transparent pixels.
    RenderedImage before = renderDocument(small, 10, 10);
    std::string full = doc("width='4' height='4'",
                           "<rect width='4' height='4' fill='#0f0'/>"
                           "<circle cx='2' cy='2' r='1.5' fill='blue' fill-opacity='0.3'/>");
    // Sizes below and above the small document's 10 pixels would expose leftovers in any reused
    // buffer. The opaque square still covers the centre when turned by 15 degrees, so alpha there
    // must be 255.
    for (int size : {7, 10, 64, 300, 700})
        ASSERT_EQ(renderDocument(full, size, size, 15).rgba[(size / 2 * size + size / 2) * 4 + 3],
                  255);
    EXPECT_EQ(renderDocument(small, 10, 10).rgba, before.rgba);

    RenderedImage nested;
    nested.width = nested.height = 10;
    nested.rgba.assign(400, 0);
    JovSVG *d = JovSVG_create();
    ASSERT_EQ(JovSVG_loadData(d, small.data(), (int32_t)small.size()), 0);
    ASSERT_EQ(JovSVG_rasterize(d, renderInsideBand, &nested, 0, 0, 10, 10, 0, 10, 10), 0);
    JovSVG_release(d);
    EXPECT_EQ(nested.rgba, before.rgba);
    EXPECT_EQ(renderDocument(small, 10, 10).rgba, before.rgba);
}

TEST(SvgRaster, UprightEdgesCoverAsSlantedOnes)
{
    // Rows crossed only by upright edges give the same pixels as when a
    // slanted edge elsewhere in the shape makes every sub-scanline be swept.
    const char *shapes[] = {"M0.3 0.2 H2.75 V7.9 H0.3 Z", "M0.3 0.2 H2.75 V7.9 H0.3 Z M1 1 H2 V5 H1 Z",
                            "M0.3 0.2 H2.75 V7.9 H0.3 Z M1 1 V5 H2 V1 Z"};
    // The second shape's inner rectangle runs the same way as the outer one, so it is a hole only
    // under evenodd. The third's runs the opposite way and is a hole under both rules.
    for (const char *rule : {"nonzero", "evenodd"})
        for (const char *d : shapes) {
            std::string common = std::string("fill-rule='") + rule +
                                 "' fill='#336699' fill-opacity='0.7'";
            std::string upright = "<path d='" + std::string(d) + "' " + common + "/>";
            // The added triangle spans the full height, so every row meets a slanted edge, but it
            // starts at x 8, well clear of the shapes, which end at 2.75.
            std::string slanted = "<path d='" + std::string(d) + " M8 0 L9.5 10 L9 10 Z' " +
                                  common + "/>";
            for (int size : {10, 37, 101}) {
                RenderedImage a = renderDocument(doc("viewBox='0 0 10 10'", upright), size, size);
                RenderedImage b = renderDocument(doc("viewBox='0 0 10 10'", slanted), size, size);
                // Compares only the columns holding the shape, with a small margin. At size 37
                // that is 13 columns, while the shape ends near 10.2 and the triangle starts near
                // 29.6.
                int columns = size * 3 / 10 + 2;
                for (int y = 0; y < size; y++)
                    ASSERT_EQ(memcmp(&a.rgba[(size_t)y * size * 4], &b.rgba[(size_t)y * size * 4],
                                     (size_t)columns * 4),
                              0)
                        << rule << " " << d << " size " << size << " row " << y;
            }
        }
}

TEST(SvgRaster, GradientStopCounts)
{
    std::string one = doc("width='10' height='10'",
                          "<linearGradient id='g'><stop offset='0.3' stop-color='#00ff00'/>"
                          "</linearGradient><rect width='10' height='10' fill='url(#g)'/>");
    // A single stop gives one flat colour on both sides of its offset; the sampled pixel lies at
    // about 0.55, past the stop at 0.3.
    RenderedImage img = renderDocument(one, 10, 10);
    EXPECT_EQ(img.rgba[(5 * 10 + 5) * 4 + 1], 255);
    EXPECT_EQ(alphaAt(img, 5, 5), 255);
    std::string none = doc("width='10' height='10'",
                           "<linearGradient id='h'/><rect width='10' height='10' fill='url(#h)'/>");
    // a gradient without stops resolves to no paint: nothing visible
    RenderedImage empty = renderDocument(none, 10, 10);
    EXPECT_EQ(alphaAt(empty, 5, 5), 0);
}

/* The x where each run of covered pixels (alpha > 127) starts on row y. */
std::vector<int> runStarts(const RenderedImage &img, int y)
{
    std::vector<int> starts;
    bool in = false;
    for (int x = 0; x < img.width; x++) {
        bool on = alphaAt(img, x, y) > 127;
        // Since the flag starts out false, a run touching the left border is reported as starting
        // at 0.
        if (on && !in)
            starts.push_back(x);
        in = on;
    }
    return starts;
}

TEST(SvgRaster, DashPositions)
{
    // The line is drawn at scale 1, so starts are in user units. "10 5" repeats every 15. An
    // offset of -5 begins inside the gap, which delays the first dash to 5. A lone "10" is doubled
    // to 10 on, 10 off. Dashes that sum to zero draw a solid line, hence one run.
    struct {
        int line;
        const char *dash;
        std::vector<int> starts;
    } cases[] = {
        {__LINE__, "stroke-dasharray='10 5'", {0, 15, 30, 45, 60, 75, 90}},
        {__LINE__, "stroke-dasharray='10 5' stroke-dashoffset='-5'", {5, 20, 35, 50, 65, 80, 95}},
        {__LINE__, "stroke-dasharray='10'", {0, 20, 40, 60, 80}},
        {__LINE__, "stroke-dasharray='0 0'", {0}},
    };
    for (const auto &c : cases) {
        std::string text = doc("width='100' height='20'",
                               std::string("<line x1='0' y1='10' x2='100' y2='10' stroke='black' "
                                           "stroke-width='4' ") +
                                   c.dash + "/>");
        EXPECT_EQ(runStarts(renderDocument(text, 100, 20), 10), c.starts) << "line " << c.line;
    }
}

TEST(SvgRaster, HostileDocumentsFinish)
{
    // The dashed line would need 500 million dashes if each were built. The truncated viewBox and
    // matrix test number parsing, and the coordinates near 1e38 approach the largest float, about
    // 3.4e38.
    std::vector<std::string> documents = {
        doc("width='100' height='100'",
            "<line x1='0' y1='50' x2='100' y2='50' stroke='black' stroke-width='1e9'/>"),
        doc("width='1000' height='10'",
            "<line x1='0' y1='5' x2='1000' y2='5' stroke='black' "
            "stroke-dasharray='0.000001 0.000001'/>"),
        doc("width='100' height='100' viewBox='0 0 50'", "<rect width='10' height='10'/>"),
        doc("width='100' height='100'",
            "<rect width='10' height='10' transform='matrix(1 2'/>"),
        doc("width='100' height='100'",
            "<path d='M0 0 C1e38 1e38 -1e38 1e38 50 50 Z' stroke='red' stroke-width='3' "
            "stroke-linejoin='round' stroke-linecap='round'/>"),
        doc("width='100' height='100'", "<circle cx='50' cy='50' r='1e30' stroke='red'/>"),
    };
    // Ten thousand nested groups put any recursion over the element tree under strain.
    std::string deep = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>";
    for (int i = 0; i < 10000; i++)
        deep += "<g>";
    deep += "<rect width='5' height='5'/>";
    for (int i = 0; i < 10000; i++)
        deep += "</g>";
    documents.push_back(deep + "</svg>");
    for (const std::string &text : documents) {
        JovSVG *d = JovSVG_create();
        // Either outcome of loading is acceptable here, but a document that loads must also
        // rasterize successfully.
        if (JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0) {
            RenderedImage img;
            img.width = img.height = 64;
            img.rgba.assign(64 * 64 * 4, 0);
            // A missing or non-positive size is replaced by 1, because an empty source box makes
            // the call return -1.
            EXPECT_EQ(JovSVG_rasterize(d, collectBand, &img, 0, 0, JovSVG_getWidth(d) > 0 ? JovSVG_getWidth(d) : 1,
                                       JovSVG_getHeight(d) > 0 ? JovSVG_getHeight(d) : 1, 0, 64, 64),
                      0);
        }
        JovSVG_release(d);
    }
    // entity amplification is refused by expat
    std::string laughs;
    laughs = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY l0 'lollollollollollollol'>";
    // Every entity refers to the previous one ten times, so l9 stands for 10^9 copies of l0. Using
    // it in an attribute value forces the parser to expand it.
    for (int i = 1; i <= 9; i++) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; k++)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><g id='&l9;'/></svg>";
    JovSVG *d = JovSVG_create();
    EXPECT_EQ(JovSVG_loadData(d, laughs.data(), (int32_t)laughs.size()), -1);
    JovSVG_release(d);
}

} // namespace
