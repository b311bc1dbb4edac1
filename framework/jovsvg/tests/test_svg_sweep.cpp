// The sweep's active edges: documents whose edges tie in x (shared vertices,
// subpaths starting on one row, fans through one point, grid-aligned
// polygons under both fill rules, strokes) render to the very pixels the
// sweep gave when it inserted each arriving edge by itself and sorted by
// insertion alone (the hashes below are that sweep's output; the order of
// edges with equal x decides the spans of a non-zero sum, so a change of
// order shows here), and many edges arriving on one row or crossing one
// another on one row cost O(e log e) per sub-scanline.
#include "svg_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>

namespace {

/* A small deterministic generator (the documents must not depend on the C
 * library's rand). */
struct Lcg {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    int below(int n) { return (int)(next() % (uint32_t)n); }
};

std::string colour(Lcg &g)
{
    char text[8];
    snprintf(text, sizeof text, "#%06x", g.next() & 0xffffff);
    return text;
}

std::string doc(const std::string &body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>" + body + "</svg>";
}

/* Polygons with vertices on a grid of the step (many equal x and y), filled
 * under either rule, some translucent, some stroked. */
std::string gridPolygons(uint64_t seed, int step)
{
    Lcg g{seed};
    std::string body;
    for (int shape = 0; shape < 6; shape++) {
        std::string d = "M";
        int n = 3 + g.below(120);
        for (int i = 0; i < n; i++)
            d += std::to_string(-10 + g.below(120 / step + 1) * step) + " " +
                 std::to_string(-10 + g.below(120 / step + 1) * step) + (i + 1 < n ? " L" : " Z");
        body += "<path d='" + d + "' fill='" + colour(g) + "' fill-rule='" +
                (g.below(2) ? "evenodd" : "nonzero") + "' opacity='" + (g.below(2) ? "1" : "0.5") + "'" +
                (g.below(3) == 0 ? " stroke='" + colour(g) + "' stroke-width='1.5'" : "") + "/>";
    }
    return doc(body);
}

/* Triangles from the centre: every edge ties with the others there. */
std::string fan(uint64_t seed, int spokes, const char *rule)
{
    Lcg g{seed};
    std::string d = "M";
    for (int i = 0; i < spokes; i++)
        d += "50 50 L" + std::to_string(g.below(101)) + " " + std::to_string(g.below(101)) + " L" +
             std::to_string(g.below(101)) + " " + std::to_string(g.below(101)) + " L";
    d += "50 50 Z";
    return doc("<path fill-rule='" + std::string(rule) + "' d='" + d + "'/>");
}

/* Triangles whose tops share one of a few points on one row: edges arrive
 * together at equal x, with active edges of that x already there. */
std::string sharedTops(uint64_t seed, int count, const char *rule)
{
    Lcg g{seed};
    const int xs[] = {20, 40, 60}, tops[] = {10, 30}, bottoms[] = {50, 90};
    std::string d;
    for (int i = 0; i < count; i++) {
        int x = xs[g.below(3)];
        d += "M" + std::to_string(x) + " " + std::to_string(tops[g.below(2)]) + " L" +
             std::to_string(xs[g.below(3)]) + " " + std::to_string(bottoms[g.below(2)]) + " L" +
             std::to_string(xs[g.below(3)]) + " " + std::to_string(bottoms[g.below(2)]) + " Z";
    }
    return doc("<path fill-rule='" + std::string(rule) + "' d='" + d + "'/>");
}

/* A zigzag of the segments drawn from x0 by step (negative: right to left):
 * all its edges arrive on the first rows. */
std::string zigzag(int segments, double x0, double step, double height)
{
    std::string d = "M" + std::to_string(x0) + " 0";
    d.reserve((size_t)segments * 20);
    char piece[64];
    for (int i = 0; i < segments; i++) {
        snprintf(piece, sizeof piece, " l%g %g", (i & 1) ? step / 2 : step, (i & 1) ? -height : height);
        d += piece;
    }
    return doc("<path d='" + d + "z'/>");
}

/* A zigzag whose tops run right and bottoms left: every edge crosses every
 * other one not sharing its vertex, all within the height. */
std::string crossing(int teeth, double height, const char *rule = "evenodd")
{
    std::string d = "M0 0";
    d.reserve((size_t)teeth * 40);
    char piece[96];
    double unit = 100.0 / teeth;
    for (int i = 0; i < teeth; i++) {
        snprintf(piece, sizeof piece, " L%.6f %g L%.6f 0", 100 - i * unit, height, (i + 1) * unit);
        d += piece;
    }
    return doc("<path fill-rule='" + std::string(rule) + "' d='" + d + "Z'/>");
}

std::string strokedWalk(uint64_t seed, int steps)
{
    Lcg g{seed};
    std::string d = "M50 50";
    int x = 500, y = 500;
    for (int i = 0; i < steps; i++) {
        x = std::min(1000, std::max(0, x + g.below(81) - 40));
        y = std::min(1000, std::max(0, y + g.below(81) - 40));
        d += " L" + std::to_string(x / 10.0) + " " + std::to_string(y / 10.0);
    }
    return doc("<path d='" + d + "' fill='#c03' fill-rule='evenodd' stroke='#03c' stroke-width='0.7'/>");
}

std::string circles(uint64_t seed, int count)
{
    Lcg g{seed};
    std::string body;
    for (int i = 0; i < count; i++)
        body += "<circle cx='" + std::to_string(g.below(101)) + "' cy='" + std::to_string(g.below(101)) +
                "' r='" + std::to_string(1 + g.below(40)) + "' fill='" + colour(g) +
                "' stroke='#000' opacity='0.7'/>";
    return doc(body);
}

uint64_t fnv(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

struct Geometry {
    int width, height;
    float angle;
};
const Geometry kGeometries[] = {{100, 100, 0}, {37, 53, 0}, {256, 256, 33}, {64, 64, 90}};

struct GoldenCase {
    int line;
    std::string text;
    uint64_t hashes[4]; // per geometry above
};

TEST(SvgSweep, TiedEdgesRenderAsBefore)
{
    const GoldenCase cases[] = {
        {__LINE__, gridPolygons(1, 10),
         {0xe6d5ddbd146d0a45ull, 0x1a2af8d9034fc2d4ull, 0xd7fb92dec3eb0755ull, 0x87780f4b4c2c4c07ull}},
        {__LINE__, gridPolygons(2, 5),
         {0x117b939685c73c90ull, 0x40cee008022e00ebull, 0xc5c2ab2d30884e62ull, 0x516351689cc091e9ull}},
        {__LINE__, gridPolygons(3, 1),
         {0x0017f420c2d5ce52ull, 0x44b29d508dd1be31ull, 0xacc3b09d1819862eull, 0xde4275e7f5baa955ull}},
        {__LINE__, gridPolygons(4, 20),
         {0x4ad9574c5be027f2ull, 0x2da60cedb8cc0c90ull, 0x90662ed53ed6dfd7ull, 0xc4372ad4b8dadf1eull}},
        {__LINE__, fan(5, 400, "nonzero"),
         {0x951a90c1614d430cull, 0x9983334873ffcd5dull, 0x0f4bdc3cfcfdd2bcull, 0xe8ac64e251dbdbe5ull}},
        {__LINE__, fan(6, 400, "evenodd"),
         {0x79af3906ab34c1efull, 0x0d02b9e47125cc12ull, 0x908f32b1d6afc7a4ull, 0x1a40cd5bbe6d0938ull}},
        {__LINE__, sharedTops(7, 1500, "nonzero"),
         {0xa9ccd0bb7c366a3aull, 0x9786c80f2ee1fc51ull, 0x1c742e2b72827092ull, 0xf0b17a601e657755ull}},
        {__LINE__, sharedTops(8, 1500, "evenodd"),
         {0x44fa91ba176f4b4bull, 0xecdc6c96efd4ec6dull, 0x3131bf3685076b50ull, 0x101cc0ceddf98fb6ull}},
        {__LINE__, zigzag(3000, 1500, -1, 7),
         {0xf2de9e276b04818dull, 0xe3805e4c131e42bfull, 0x6758af4f0ee6549cull, 0x9c28c43537e30d3eull}},
        {__LINE__, zigzag(3000, 0, 0.05, 60),
         {0xd8e74f23c5743983ull, 0x3469d698e966d0d5ull, 0x3e30bdf87e1963feull, 0x9deb0ee72657506aull}},
        {__LINE__, crossing(500, 3),
         {0xbef64a65c0e81c37ull, 0x58e122b7e9f42222ull, 0x61ee737a41a1ba93ull, 0xc5f07eef315d0419ull}},
        {__LINE__, crossing(200, 80),
         {0x67684667308ddef6ull, 0x75bed7e94f8d0c2eull, 0x7ce74eab5f22ee9bull, 0x7b40cd8a5d4acd93ull}},
        {__LINE__, strokedWalk(9, 3000),
         {0x6e4c000d7a1580bbull, 0x8707689614e61458ull, 0xdb94e395c2345cdbull, 0xf62a8a1827eaa3ecull}},
        {__LINE__, circles(10, 150),
         {0xa95f7f2ddeb38b1eull, 0x2cac13be37e63fdaull, 0x2e841c4cdb2ab20aull, 0x73d28415a9ea83fcull}},
    };
    for (const GoldenCase &c : cases) {
        for (int k = 0; k < 4; k++) {
            const Geometry &g = kGeometries[k];
            RenderedImage img = renderDocument(c.text, g.width, g.height, g.angle);
            ASSERT_FALSE(img.rgba.empty()) << "line " << c.line;
            EXPECT_EQ(fnv(img.rgba), c.hashes[k]) << "line " << c.line << ", geometry " << k;
        }
    }
}

/* The documents whose many edges all arrive together in every band, by the
 * name the child is given; rendered 262,144 pixels wide, every band is one
 * row, and each band sweeps all the edges again. A zigzag of 100,000
 * segments drawn right to left, top to bottom: each edge arrived in front
 * of all the others and was inserted with a move of all of them (1.5 s a
 * band); 50,000 teeth whose 100,000 edges all cross one another. */
std::string manyEdges(const std::string &name)
{
    if (name == "zigzag")
        return zigzag(100000, 90, -0.001, 100);
    return crossing(50000, 100, "nonzero");
}

int sumAlpha(JovSVG *, void *data, int32_t, int32_t width, int32_t rows, int32_t stride,
             uint8_t *pixels)
{
    for (int32_t y = 0; y < rows; y++)
        for (int32_t x = 0; x < width; x++)
            *(uint64_t *)data += pixels[(size_t)y * (size_t)stride + (size_t)x * 4 + 3];
    return 0;
}

/* Run only as a child of ManyEdgesOnFewRowsCostLittle (the variable naming
 * the document): loads and renders it in bands of one row and checks that
 * something was drawn. */
TEST(SvgSweepChild, RendersManyEdgesOnFewRows)
{
    const char *name = getenv("JOVSVG_SWEEP_CHILD");
    if (!name)
        GTEST_SKIP() << "run by SvgSweep.ManyEdgesOnFewRowsCostLittle";
    std::string text = manyEdges(name);
    JovSVG *d = JovSVG_create();
    ASSERT_EQ(JovSVG_loadData(d, text.data(), (int32_t)text.size()), 0);
    uint64_t alpha = 0;
    EXPECT_EQ(JovSVG_rasterize(d, sumAlpha, &alpha, 0, 0, 100, 100, 0, 262144, 100), 0);
    JovSVG_release(d);
    EXPECT_GT(alpha, 0u);
}

/* Each document in a child under /usr/bin/time and a generous limit: it
 * must finish within 60 s (a few seconds now, a sanitizer's build
 * included; the sweep that inserted and sorted edge by edge took minutes)
 * with a peak resident size below 200 MB. */
TEST(SvgSweep, ManyEdgesOnFewRowsCostLittle)
{
    for (const char *name : {"zigzag", "crossing"}) {
        std::string peak = tempPath(".peak");
        std::string command = std::string("JOVSVG_SWEEP_CHILD=") + name + " /usr/bin/time -f %M -o '" + peak +
                              "' timeout 60 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=SvgSweepChild.RendersManyEdgesOnFewRows >/dev/null";
        int status = system(command.c_str());
        std::ifstream in(peak);
        std::string line, last;
        while (std::getline(in, line))
            last = line; // the peak in KB follows any note of the status
        unlink(peak.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": the child failed or ran past 60 s (status " << status << ")";
        long kilobytes = atol(last.c_str());
        EXPECT_GT(kilobytes, 0) << name;
        EXPECT_LT(kilobytes, 200L * 1024) << name << ": peak resident size " << kilobytes << " KB";
    }
}

} // namespace
