// The document model through its accessors: colours, transforms, frame
// limits, visibility, defs, href chains, gradient stops and inverses, the
// hole test, path point counts and the loader's edge cases.
#include "svg_internal.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>

namespace {

/* A document loaded from text (released by the caller); null on failure. */
JovSVG *load(const std::string &text)
{
    JovSVG *d = JovSVG_create();
    // A failed load frees the document here, so callers release only what they get back.
    if (JovSVG_loadData(d, text.data(), (int32_t)text.size()) != 0) {
        JovSVG_release(d);
        return nullptr;
    }
    return d;
}

// Wraps the body in a 100 x 100 picture. The body goes in unescaped, and the xlink prefix is
// declared for the tests that chain gradients by href.
std::string doc(const std::string &body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
           "width='100' height='100'>" +
           body + "</svg>";
}

// line holds the source line of the table entry, so that a failure points at the case and not at
// the loop.
struct ColorCase {
    int line;
    const char *text;
    uint32_t color; // R in the low byte
};

// Because red is the low byte, #abc widens to aa, bb, cc and reads 0xccbbaa. Components above the
// range are held at 255, and 20% gives 51, or 0x33. Text that is not understood gives the grey
// 0x808080.
const ColorCase kColors[] = {
    {__LINE__, "#abc", 0xccbbaa},
    {__LINE__, "#12345", 0x053412}, // scans as 12 34 5
    {__LINE__, "rgb(300,0,0)", 0x0000ff},
    {__LINE__, "rgb(100%, 0%, 20%)", 0x3300ff},
    {__LINE__, "rgb(10%, 20, 30)", 0x808080}, // mixed forms give grey
    {__LINE__, "Red", 0x808080},              // names are case-sensitive
    {__LINE__, "red", 0x0000ff},
    {__LINE__, "", 0x808080},
};

TEST(SvgApi, ColoursReadAsTheFillColour)
{
    for (const ColorCase &c : kColors) {
        JovSVG *d = load(doc(std::string("<rect width='10' height='10' fill='") + c.text + "'/>"));
        ASSERT_NE(d, nullptr) << c.line;
        JovSVGShape *s = JovSVG_getShape(d, 0);
        ASSERT_NE(s, nullptr) << c.line;
        // The accessor returns alpha in the top byte, which is opaque here, while the table lists
        // only the colour.
        EXPECT_EQ(JovSVGShape_getFillColor(s), c.color | 0xff000000u) << "line " << c.line;
        JovSVG_release(d);
    }
}

struct TransformCase {
    int line;
    const char *list;
    float in[2], out[2];
};

// The rightmost transform acts first: (1, 1) is scaled to (2, 2) and then moved to (12, 2). The
// rotation takes (20, 10), which is (10, 0) from its centre, to (0, 10) from it, so (10, 20). A
// skipped entry must leave the others in force.
const TransformCase kTransforms[] = {
    {__LINE__, "translate(10) scale(2)", {1, 1}, {12, 2}},
    {__LINE__, "rotate(90 10 10)", {20, 10}, {10, 20}},
    {__LINE__, "matrix(1 2", {3, 4}, {3, 4}},             // malformed: skipped whole
    {__LINE__, "matrix(1 0 0 1 5)", {3, 4}, {3, 4}},      // five numbers: skipped
    {__LINE__, "scale(2) translate()", {1, 1}, {2, 2}},   // empty translate skipped
    {__LINE__, "skewX(45)", {0, 10}, {10, 10}},
};

TEST(SvgApi, TransformListsPlacePoints)
{
    for (const TransformCase &c : kTransforms) {
        float m[6];
        JovSVG_readTransformList(c.list, m);
        float out[2];
        JovSVGTransform_apply(m, c.in, out);
        EXPECT_NEAR(out[0], c.out[0], 1e-3) << "line " << c.line;
        EXPECT_NEAR(out[1], c.out[1], 1e-3) << "line " << c.line;
    }
    // A null matrix stands for the identity.
    float in[2] = {3, 4}, out[2];
    JovSVGTransform_apply(nullptr, in, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
}

// Opens 130 groups, more than the kFrameCount of 128 style frames. The levels past the limit must
// still be counted, or the closing tags would not lead back to the outermost style.
TEST(SvgApi, DeepGroupsShareTheLastFrame)
{
    std::string body;
    for (int i = 0; i < 130; i++)
        body += "<g fill='#0000" + std::string(i == 0 ? "ff" : "ff") + "'>";
    body += "<rect width='5' height='5'/>";
    for (int i = 0; i < 130; i++)
        body += "</g>";
    body += "<rect width='5' height='5'/>"; // back at frame 0: black
    JovSVG *d = load(doc(body));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(JovSVG_getShapeCount(d), 2);
    // Blue sits in the third byte, so #0000ff reads as 0xffff0000.
    EXPECT_EQ(JovSVGShape_getFillColor(JovSVG_getShape(d, 0)), 0xffff0000u);
    EXPECT_EQ(JovSVGShape_getFillColor(JovSVG_getShape(d, 1)), 0xff000000u);
    JovSVG_release(d);
}

// A hidden shape stays in the list, so the count is 2 and only its visibility tells. The inner
// display='inline' must not bring it back.
TEST(SvgApi, DisplayNoneHidesDescendants)
{
    JovSVG *d = load(doc("<g display='none'><rect width='5' height='5' display='inline'/></g>"
                         "<rect width='5' height='5'/>"));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(JovSVG_getShapeCount(d), 2);
    EXPECT_EQ(JovSVGShape_isVisible(JovSVG_getShape(d, 0)), 0);
    EXPECT_EQ(JovSVGShape_isVisible(JovSVG_getShape(d, 1)), 1);
    JovSVG_release(d);
}

TEST(SvgApi, ClipPathInsideDefsIsNotDrawn)
{
    JovSVG *d = load(doc("<defs><clipPath><rect width='5' height='5'/></clipPath></defs>"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(JovSVG_getShapeCount(d), 0);
    JovSVG_release(d);
    // Outside defs the same rectangle does become a shape: it is defs that suppresses it, not
    // clipPath.
    d = load(doc("<clipPath><rect width='5' height='5'/></clipPath>"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(JovSVG_getShapeCount(d), 1);
    JovSVG_release(d);
}

// Builds a document whose last gradient is length links away from the one with the stops.
std::string hrefChain(int length)
{
    // g0 has the stops; gN refers to gN-1; the rect uses the last one
    std::string body = "<defs><linearGradient id='g0'><stop offset='0' stop-color='red'/>"
                       "<stop offset='1' stop-color='blue'/></linearGradient>";
    for (int i = 1; i <= length; i++)
        body += "<linearGradient id='g" + std::to_string(i) + "' xlink:href='#g" +
                std::to_string(i - 1) + "'/>";
    body += "</defs><rect width='10' height='10' fill='url(#g" + std::to_string(length) + ")'/>";
    return doc(body);
}

// Thirty-two links still resolve to a linear gradient (type 2) with both stops inherited. One more
// link and the fill falls back to none (type 0).
TEST(SvgApi, HrefChainsEndAtThirtyTwo)
{
    JovSVG *d = load(hrefChain(32));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(JovSVGShape_getFillType(JovSVG_getShape(d, 0)), 2);
    EXPECT_EQ(JovSVGShape_getFillGradientLength(JovSVG_getShape(d, 0)), 2);
    JovSVG_release(d);
    d = load(hrefChain(33));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(JovSVGShape_getFillType(JovSVG_getShape(d, 0)), 0);
    JovSVG_release(d);
}

// The stops are written in the order 1, 0, 0.5 to show that they come back sorted.
TEST(SvgApi, GradientStopsAndInverse)
{
    JovSVG *d = load(doc("<linearGradient id='g'><stop offset='1' stop-color='blue'/>"
                         "<stop offset='0' stop-color='red' stop-opacity='0.5'/>"
                         "<stop offset='0.5' stop-color='white'/></linearGradient>"
                         "<rect width='10' height='10' fill='url(#g)'/>"));
    ASSERT_NE(d, nullptr);
    JovSVGShape *s = JovSVG_getShape(d, 0);
    ASSERT_EQ(JovSVGShape_getFillGradientLength(s), 3);
    // An index outside the list is moved to the nearest end, so -5 reads the first stop. Its
    // opacity of 0.5 gives 127.5, cut to 0x7f.
    EXPECT_EQ(JovSVGShape_getFillGradientColor(s, -5), 0x7f0000ffu); // stops sorted by offset
    EXPECT_EQ(JovSVGShape_getFillGradientColor(s, 99), 0xffff0000u);
    EXPECT_FLOAT_EQ(JovSVGShape_getFillGradientOffset(s, 1), 0.5f);
    // A null output on a shape with a gradient is accepted and still returns 0, unlike a null
    // shape, which gives -1.
    EXPECT_EQ(JovSVGShape_getFillGradientTransformInverse(s, nullptr), 0);
    float inv[6];
    EXPECT_EQ(JovSVGShape_getFillGradientTransformInverse(s, inv), 0);
    // gradient space y runs 0..1 over the rect's width: the inverse maps y = 1 to x = 10
    float in[2] = {0, 1}, out[2];
    JovSVGTransform_apply(inv, in, out);
    EXPECT_NEAR(out[0], 10, 1e-3);
    JovSVG_release(d);

    // a gradient ten million pixels long maps pixels to gradient space with
    // a determinant far below the singular bound
    d = load(doc("<linearGradient id='g' x1='0' x2='1e7' gradientUnits='userSpaceOnUse'>"
                 "<stop offset='0' stop-color='red'/>"
                 "</linearGradient><rect width='10' height='10' fill='url(#g)'/>"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(JovSVGShape_getFillGradientTransformInverse(JovSVG_getShape(d, 0), inv), -1);
    JovSVG_release(d);
}

// Both squares are drawn in the same direction, so direction alone cannot tell the hole from the
// outline; the inner one lies within the other.
TEST(SvgApi, HoleTest)
{
    JovSVG *d = load(doc("<path d='M0 0H100V100H0Z M25 25H75V75H25Z'/>"));
    ASSERT_NE(d, nullptr);
    JovSVGShape *s = JovSVG_getShape(d, 0);
    // Passing null starts the walk and passing a path gives the one after it. The inner square was
    // drawn last and so comes first.
    JovSVGPath *inner = JovSVG_getShapePath(d, s, nullptr); // newest first
    JovSVGPath *outer = JovSVG_getShapePath(d, s, inner);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(JovSVG_isWindingHole(d, s, inner), 1);
    EXPECT_EQ(JovSVG_isWindingHole(d, s, outer), 0);
    JovSVG_release(d);
}

struct PathCase {
    int line;
    const char *element;
    std::vector<int> counts; // point counts of the paths, newest first
};

// A path has one start point and three points per cubic, with lines stored as cubics too: two
// lines make 1 + 2 * 3 = 7. Closing adds a line, so a closed triangle has 10. A line before the
// first move is ignored, and a path without any segment is not kept.
const PathCase kPaths[] = {
    {__LINE__, "<path d='M10 10 20 20 30 10'/>", {7}},
    {__LINE__, "<path d='M0 0 Z'/>", {}},
    {__LINE__, "<path d='L10 10 M0 0 L5 5'/>", {4}},
    {__LINE__, "<path d='M0 0 L10 0 L10 10 Z M20 20 L30 20'/>", {4, 10}},
    {__LINE__, "<polygon points='0,0 10,0 10,10'/>", {10}},
    {__LINE__, "<path d='M0 0a5 5 0 1110 0'/>", {10}}, // packed flags, half turn: 3 cubics
    {__LINE__, "<path d='M0 0a5 5 0 0 1 7.5 4.33'/>", {7}}, // a third of a turn: 2 cubics
    {__LINE__, "<circle r='-5'/>", {16}}, // 4 quarters and the closing line
    {__LINE__, "<rect width='0' height='10'/>", {}},
};

TEST(SvgApi, PathPointCounts)
{
    for (const PathCase &c : kPaths) {
        JovSVG *d = load(doc(c.element));
        ASSERT_NE(d, nullptr) << c.line;
        std::vector<int> counts;
        JovSVGShape *s = JovSVG_getShape(d, 0);
        // An element without paths gives null on the first call, and counts stays empty to match
        // {}.
        for (JovSVGPath *p = JovSVG_getShapePath(d, s, nullptr); p; p = JovSVG_getShapePath(d, s, p))
            counts.push_back(JovSVG_getPathSize(d, p));
        EXPECT_EQ(counts, c.counts) << "line " << c.line << ": " << c.element;
        JovSVG_release(d);
    }
}

// In "1110 0" the first two digits are the large-arc and sweep flags, leaving the end point 10, 0.
// The arc has 10 points, so its last one is at index 9, floats 18 and 19.
TEST(SvgApi, ArcEndsAtItsPackedEndPoint)
{
    JovSVG *d = load(doc("<path d='M0 0a5 5 0 1110 0'/>"));
    ASSERT_NE(d, nullptr);
    int32_t n = 0;
    const float *p = JovSVG_getPathPoints(d, JovSVG_getShapePath(d, JovSVG_getShape(d, 0), nullptr), &n);
    ASSERT_EQ(n, 10);
    EXPECT_NEAR(p[18], 10, 1e-4);
    EXPECT_NEAR(p[19], 0, 1e-4);
    JovSVG_release(d);
}

// A radius given alone serves for both axes, so ry='7' moves the start to 7. It is limited to half
// the side: rx='100' on a width of 20 gives 10.
TEST(SvgApi, RectRadiiLimits)
{
    struct {
        int line;
        const char *element;
        float firstX; // the outline starts at x + rx
    } cases[] = {
        {__LINE__, "<rect width='40' height='40' rx='5'/>", 5},
        {__LINE__, "<rect width='20' height='40' rx='100'/>", 10},
        {__LINE__, "<rect width='40' height='40' ry='7'/>", 7},
        {__LINE__, "<rect width='40' height='40'/>", 0},
    };
    for (const auto &c : cases) {
        JovSVG *d = load(doc(c.element));
        ASSERT_NE(d, nullptr);
        // The count pointer may be null when only the coordinates are wanted.
        const float *p = JovSVG_getPathPoints(d, JovSVG_getShapePath(d, JovSVG_getShape(d, 0), nullptr), nullptr);
        EXPECT_NEAR(p[0], c.firstX, 1e-4) << "line " << c.line;
        JovSVG_release(d);
    }
}

// Uses one document throughout, so each step also checks what the earlier loads left behind.
TEST(SvgApi, LoaderEdgeCases)
{
    JovSVG *d = JovSVG_create();
    // The length rules, not the text: zero bytes fail even though the pointer is valid, and so
    // does input made only of blanks.
    EXPECT_EQ(JovSVG_loadData(d, "x", 0), -1);
    EXPECT_EQ(JovSVG_loadData(d, "   \n ", 5), -1);
    std::string blanks = "  \n\t<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20'>"
                         "<rect width='5' height='5'/></svg>";
    EXPECT_EQ(JovSVG_loadData(d, blanks.data(), (int32_t)blanks.size()), 0);
    EXPECT_FLOAT_EQ(JovSVG_getWidth(d), 10);
    EXPECT_FLOAT_EQ(JovSVG_getHeight(d), 20);
    EXPECT_EQ(JovSVG_getShapeCount(d), 1);
    // Indexes just below and just above the single valid one both give null.
    EXPECT_EQ(JovSVG_getShape(d, -1), nullptr);
    EXPECT_EQ(JovSVG_getShape(d, 1), nullptr);
    // a syntax error keeps the previous picture
    std::string broken = "<svg>\n<rect>\n<oops</svg>";
    EXPECT_EQ(JovSVG_loadData(d, broken.data(), (int32_t)broken.size()), -1);
    EXPECT_EQ(JovSVG_getShapeCount(d), 1);
    // A picture without shapes is still a successful load, so it replaces the old one and the
    // count drops to 0.
    std::string empty = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    EXPECT_EQ(JovSVG_loadData(d, empty.data(), (int32_t)empty.size()), 0);
    EXPECT_EQ(JovSVG_getShapeCount(d), 0);
    JovSVG_release(d);
}

TEST(SvgApi, NullArguments)
{
    EXPECT_EQ(JovSVG_debug(nullptr), -1);
    EXPECT_EQ(JovSVG_load(nullptr, nullptr), -1);
    EXPECT_EQ(JovSVG_getWidth(nullptr), 0);
    EXPECT_EQ(JovSVG_getShapeCount(nullptr), 0);
    EXPECT_EQ(JovSVGShape_isVisible(nullptr), 0);
    EXPECT_EQ(JovSVGShape_getFillGradientTransformInverse(nullptr, nullptr), -1);
    // Starts at 5 to prove that the call writes a zero count even when it has no path to return.
    int32_t n = 5;
    EXPECT_EQ(JovSVG_getPathPoints(nullptr, nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(JovSVG_rasterize(nullptr, nullptr, nullptr, 0, 0, 1, 1, 0, 1, 1), -1);
}

} // namespace
