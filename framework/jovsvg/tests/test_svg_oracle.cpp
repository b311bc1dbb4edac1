// Renderings compared with rsvg-convert over white: hand-made documents of
// every supported feature, a rotated document, stroke caps and joins, and the
// Adwaita scalable icons that use only what the engine draws.
#include "svg_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>

namespace {

// Renders small SVG strings and installed icons with both the engine and rsvg-convert at equal
// pixel sizes, then compares the two pictures by PSNR or by thresholded alpha. Most tests open
// with this root tag, append a body and the closing tag, and pass the one string to both
// renderers. The icon test instead collects file names, converts the references in one shell
// batch, and pairs results by list index. The tests share constant tables and helpers but no
// mutable state, so their order does not matter.
const char *kHead = "<svg xmlns='http://www.w3.org/2000/svg' "
                    "xmlns:xlink='http://www.w3.org/1999/xlink' width='100' height='100' "
                    "viewBox='0 0 100 100'>";

struct OracleCase {
    // The row's own __LINE__, printed on failure because the assertion inside the loop would
    // report the same source line for every row.
    int line;
    const char *name;
    const char *body; // inside the root element
};

// Each body becomes a document of its own, so ids such as 'g' may repeat between rows. In the arc
// row, "1150 0" reads as flag 1, flag 1, x 50, y 0.
const OracleCase kHandMade[] = {
    {__LINE__, "rect with rx", "<rect x='10' y='20' width='70' height='50' rx='12' fill='#3a7'/>"},
    {__LINE__, "circle", "<circle cx='50' cy='50' r='35' fill='blue' stroke='red' stroke-width='4'/>"},
    {__LINE__, "ellipse", "<ellipse cx='50' cy='50' rx='40' ry='20' fill='#c50'/>"},
    {__LINE__, "line", "<line x1='10' y1='10' x2='90' y2='70' stroke='black' stroke-width='6'/>"},
    {__LINE__, "polyline",
     "<polyline points='10,90 30,20 50,80 70,15 90,60' fill='none' stroke='#036' "
     "stroke-width='5' stroke-linejoin='round'/>"},
    {__LINE__, "polygon", "<polygon points='50,5 95,95 5,95' fill='#a0a'/>"},
    // relative and smooth cubic and quadratic curves
    {__LINE__, "curves",
     "<path d='m10 50 c10-40 30-40 40 0 s30 40 40 0 M10 80 q20-30 40 0 t40 0' fill='none' "
     "stroke='#000' stroke-width='3'/>"},
    // arc flags written without separators ("a30 20 0 1150 0")
    {__LINE__, "arcs", "<path d='M20 50a30 20 0 1150 0a15 15 0 0 1-30 0z' fill='#08f'/>"},
    {__LINE__, "nested transforms",
     "<g transform='translate(50 50)'><g transform='rotate(30) scale(1.5 0.8)'><rect x='-20' "
     "y='-20' width='40' height='40' fill='#f80'/></g></g>"},
    {__LINE__, "evenodd",
     "<path fill-rule='evenodd' fill='#222' d='M10 10h80v80h-80z M30 30h40v40h-40z'/>"},
    {__LINE__, "group opacity",
     "<g opacity='0.5'><rect x='10' y='10' width='60' height='60' fill='red'/></g><rect x='40' "
     "y='40' width='50' height='50' fill='blue' fill-opacity='0.5'/>"},
    {__LINE__, "use of a rect",
     "<defs><rect id='r' x='10' y='10' width='30' height='20'/></defs><use xlink:href='#r' "
     "x='20' y='40' fill='#0a0'/>"},
    {__LINE__, "linear gradient",
     "<defs><linearGradient id='g' x1='10' y1='0' x2='90' y2='0' gradientUnits='userSpaceOnUse' "
     "gradientTransform='rotate(20 50 50)'><stop offset='0' stop-color='red'/><stop "
     "offset='0.5' stop-color='#ff0'/><stop offset='1' stop-color='blue'/></linearGradient>"
     "</defs><rect x='5' y='5' width='90' height='90' fill='url(#g)'/>"},
    // bounding-box units with plain fractions
    {__LINE__, "linear gradient in box units",
     "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='0' gradientTransform='rotate(20)'>"
     "<stop offset='0' stop-color='red'/><stop offset='0.5' stop-color='#ff0'/><stop offset='1' "
     "stop-color='blue'/></linearGradient></defs><rect x='5' y='5' width='90' height='90' "
     "fill='url(#g)'/>"},
    {__LINE__, "radial gradient",
     "<defs><radialGradient id='g' cx='50' cy='50' r='45' gradientUnits='userSpaceOnUse' "
     "gradientTransform='translate(5 0)'><stop offset='0' stop-color='white'/><stop "
     "offset='0.6' stop-color='#0c0'/><stop offset='1' stop-color='black'/></radialGradient>"
     "</defs><circle cx='50' cy='50' r='45' fill='url(#g)'/>"},
};

TEST(SvgOracle, HandMadeDocumentsMatchRsvg)
{
    for (const OracleCase &c : kHandMade) {
        std::string text = std::string(kHead) + c.body + "</svg>";
        RenderedImage ours = renderDocument(text, 256, 256);
        RenderedImage theirs = renderTextWithRsvg(text, 256, 256);
        // Without a reference picture the comparison means nothing, so the first missing one ends
        // the test instead of moving on to the next row.
        ASSERT_FALSE(theirs.rgba.empty()) << c.name;
        // By the usual definition with a peak of 255, 30 dB is a root mean square error of about 8
        // levels.
        EXPECT_GE(psnrOverWhite(ours, theirs), 30.0) << "line " << c.line << ": " << c.name;
    }
}

struct ArcCase {
    int line;
    // Goes inside a single-quoted attribute, so it must not contain a single quote.
    const char *data; // path data, filled black in a 100 x 100 document
};

/* Elliptical arcs, each flag pair with radii below the reach of the end
 * point (scaled up until the arc is half an ellipse) and above it, turned
 * and not. */
const ArcCase kArcs[] = {
    {__LINE__, "M10 10 a15 10 0 1 1 10 30 z"}, // too small: a half ellipse
    {__LINE__, "M10 10 a15 10 0 0 0 10 30 z"},
    {__LINE__, "M30 30 a5 5 0 0 1 40 20 z"},
    {__LINE__, "M30 30 a5 5 0 1 0 40 20 z"},
    {__LINE__, "M20 60 a8 20 30 1 1 50 -10 z"},
    {__LINE__, "M20 60 a8 20 -60 0 1 50 -10 z"},
    {__LINE__, "M20 50 a1 1 0 0 0 60 0 z"},   // far too small: radii scaled 30 times
    {__LINE__, "M20 20 a30 20 0 0 1 30 30 z"}, // large enough: the small arc
    {__LINE__, "M20 20 a30 20 0 1 1 30 30 z"}, // large enough: the large arc
    {__LINE__, "M20 20 a30 20 0 1 0 30 30 z"},
    {__LINE__, "M20 20 a30 20 0 0 0 30 30 z"},
    {__LINE__, "M30 50 a25 15 45 1 0 40 0 z"},
    {__LINE__, "M30 50 a25 15 90 0 1 40 0 z"},
    {__LINE__, "M50 20 a-20 -30 0 0 1 0 60 z"}, // negative radii count by their size
};

TEST(SvgOracle, ArcsMatchRsvg)
{
    // Radii that cannot reach the end point grow by one common factor. For "a5 5 0 0 1 40 20" the
    // chord is about 44.7 long, so the radius must be at least 22.4 and both radii grow about 4.5
    // times.
    for (const ArcCase &c : kArcs) {
        std::string text = std::string(kHead) + "<path d='" + c.data + "'/></svg>";
        RenderedImage ours = renderDocument(text, 256, 256);
        RenderedImage theirs = renderTextWithRsvg(text, 256, 256);
        ASSERT_FALSE(theirs.rgba.empty()) << c.data;
        // 40 dB allows a tenth of the mean squared error that 30 dB does.
        EXPECT_GE(psnrOverWhite(ours, theirs), 40.0) << "line " << c.line << ": " << c.data;
    }
}

TEST(SvgOracle, ViewBoxMeetCentresThePicture)
{
    // The scale is the smaller of 100/200 and 100/100, so the picture takes half the height. At
    // 256 pixels it is 128 rows tall with 64 empty rows above and below. The grey rectangle fills
    // the whole viewBox, so a wrong offset shows along its edges.
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' "
                       "viewBox='0 0 200 100' preserveAspectRatio='xMidYMid meet'><rect "
                       "width='200' height='100' fill='#ddd'/><circle cx='100' cy='50' r='40' "
                       "fill='green'/></svg>";
    EXPECT_GE(psnrOverWhite(renderDocument(text, 256, 256), renderTextWithRsvg(text, 256, 256)),
              30.0);
}

TEST(SvgOracle, RotationMatchesRotatedDocument)
{
    const char *body = "<rect x='20' y='30' width='60' height='30' fill='#c33'/><circle cx='30' "
                       "cy='30' r='12' fill='#33c'/><path d='M50 70 L90 90 L60 95z' fill='#393'/>";
    std::string text = std::string(kHead) + body + "</svg>";
    // The engine gets the angle as a render argument, while rsvg-convert gets it as a transform
    // about 50 50, the centre of the document. The two agree only if the engine also turns
    // clockwise about the centre.
    std::string turned = std::string(kHead) + "<g transform='rotate(30 50 50)'>" + body +
                         "</g></svg>";
    RenderedImage ours = renderDocument(text, 128, 128, 30);
    RenderedImage theirs = renderTextWithRsvg(turned, 128, 128);
    EXPECT_GE(psnrOverWhite(ours, theirs), 25.0);
}

/* Rows or columns with any coverage (alpha above half). */
int coveredRows(const RenderedImage &img, int column)
{
    int n = 0;
    // Walks down a single column and adds 1 for each pixel whose alpha, the fourth byte, is above
    // 127.
    for (int y = 0; y < img.height; y++)
        n += img.rgba[((size_t)y * img.width + column) * 4 + 3] > 127;
    return n;
}

TEST(SvgOracle, StrokeWidthIsNotWidened)
{
    // The stroke covers y 45 to 55, whole pixel rows at both sizes, so the counts can be exact: 10
    // rows at scale 1 and 20 at scale 2. The sampled column lies mid-line, away from the ends.
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><line "
                       "x1='10' y1='50' x2='90' y2='50' stroke='black' stroke-width='10'/></svg>";
    EXPECT_EQ(coveredRows(renderDocument(text, 100, 100), 50), 10);
    EXPECT_EQ(coveredRows(renderDocument(text, 200, 200), 100), 20);
}

struct StrokeCase {
    int line;
    const char *attributes;
};

/* Caps and joins: compared by coverage with rsvg; a 2 px difference at an end
 * or corner of these sizes stays far above the bound. */
const StrokeCase kStrokes[] = {
    {__LINE__, "stroke-linecap='butt'"},
    {__LINE__, "stroke-linecap='round'"},
    {__LINE__, "stroke-linecap='square'"},
    {__LINE__, "stroke-linejoin='miter' stroke-miterlimit='4'"},
    {__LINE__, "stroke-linejoin='bevel' stroke-miterlimit='1'"},
    {__LINE__, "stroke-linejoin='miter' stroke-miterlimit='1'"}, // right angles bevelled
    {__LINE__, "stroke-linejoin='round'"},
};

TEST(SvgOracle, CapsAndJoinsMatchRsvg)
{
    // The path has a right angle at 20 20 and a corner of about 53 degrees at 80 20, with miter
    // ratios of about 1.41 and 2.24. A limit of 4 therefore keeps both points, and a limit of 1
    // bevels both. Rows that set only a cap use the default miter join with limit 4.
    for (const StrokeCase &c : kStrokes) {
        std::string text = std::string(kHead) + "<path d='M20 80 L20 20 L80 20 L50 60' fill='none' "
                                                "stroke='black' stroke-width='12' " +
                           c.attributes + "/></svg>";
        RenderedImage ours = renderDocument(text, 100, 100);
        RenderedImage theirs = renderTextWithRsvg(text, 100, 100);
        int differ = 0;
        for (size_t i = 0; i < (size_t)100 * 100; i++)
            differ += (ours.rgba[i * 4 + 3] > 127) != (theirs.rgba[i * 4 + 3] > 127);
        // 40 of the 10,000 pixels may fall on different sides of half coverage, which leaves room
        // for small differences in edge antialiasing.
        EXPECT_LE(differ, 40) << "line " << c.line << ": " << c.attributes;
        EXPECT_GE(psnrOverWhite(ours, theirs), 22.0) << "line " << c.line;
    }
}

bool drawableOnly(const std::string &text)
{
    // A plain substring search, not a parse: "mask" or "filter" anywhere in the text, even in an
    // id, excludes the icon. The opening bracket on "<image" and "<text" keeps other uses of those
    // words from excluding it.
    for (const char *word : {"clipPath", "mask", "filter", "<image", "<text"})
        if (text.find(word) != std::string::npos)
            return false;
    return true;
}

TEST(SvgOracle, AdwaitaIconsMatchRsvg)
{
    const std::string root = "/usr/share/icons/Adwaita/scalable";
    std::vector<std::string> files;
    DIR *top = opendir(root.c_str());
    ASSERT_NE(top, nullptr) << "adwaita-icon-theme is not installed";
    while (dirent *category = readdir(top)) {
        if (category->d_name[0] == '.')
            continue;
        std::string dir = root + "/" + category->d_name;
        DIR *sub = opendir(dir.c_str());
        // Entries that cannot be opened as directories, such as plain files beside the categories,
        // are passed over.
        if (!sub)
            continue;
        while (dirent *e = readdir(sub)) {
            std::string name = e->d_name;
            // The length test must come first: for a shorter name, size() - 4 would wrap round and
            // compare would throw.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0 &&
                drawableOnly(readFile(dir + "/" + name)))
                files.push_back(dir + "/" + name);
        }
        closedir(sub);
    }
    closedir(top);
    // Guards the percentage below, which an empty list would pass as 0 >= 0.
    ASSERT_GT(files.size(), 100u);

    // rsvg-convert runs three at a time; Debian's Pillow then turns every PNG
    // into raw RGBA in one process.
    char dirPattern[] = "/tmp/jovsvg-corpus-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    ASSERT_NE(mkdtemp(dirPattern), nullptr);
    std::string out = dirPattern;
    std::string list = out + "/list.txt";
    {
        // The inner scope closes the stream, which flushes the list to disk before the shell reads
        // it.
        std::ofstream f(list);
        for (size_t i = 0; i < files.size(); i++)
            f << i << " " << files[i] << "\n";
    }
    std::string cmd = "cd " + out +
                      " && xargs -P 3 -L 1 sh -c 'rsvg-convert -w 64 -h 64 -o \"$0.png\" \"$1\" "
                      "2>/dev/null' < list.txt && /usr/bin/python3 -c \"import sys,glob\n"
                      "from PIL import Image\n"
                      "for p in glob.glob('*.png'):\n"
                      "  im=Image.open(p).convert('RGBA')\n"
                      "  open(p[:-4]+'.rgba','wb').write(im.tobytes())\"";
    ASSERT_EQ(system(cmd.c_str()), 0);
    int good = 0;
    std::string failures;
    for (size_t i = 0; i < files.size(); i++) {
        RenderedImage theirs;
        std::string bytes = readFile(out + "/" + std::to_string(i) + ".rgba");
        // Raw RGBA at 64 x 64 is exactly 16384 bytes; output of another length is not taken as a
        // picture.
        if (bytes.size() == 64 * 64 * 4) {
            theirs.width = theirs.height = 64;
            theirs.rgba.assign(bytes.begin(), bytes.end());
        }
        // The index ties the icon to its reference, so the file list must keep its order after
        // list.txt is written.
        double psnr = psnrOverWhite(renderDocument(readFile(files[i]), 64, 64), theirs);
        if (psnr >= 28.0)
            good++;
        else
            failures += files[i] + " (" + std::to_string(psnr) + " dB)\n";
    }
    (void)!system(("rm -rf " + out).c_str());
    // Integer form of "at least 95 percent": with 101 icons, 96 good ones pass (9600 >= 9595) and
    // 95 do not.
    EXPECT_GE(good * 100, (int)files.size() * 95) << "below 28 dB:\n" << failures;
    // Icons below the bound are printed even when the test passes, so a slow decline stays
    // visible.
    if (!failures.empty())
        printf("below 28 dB:\n%s", failures.c_str());
}

} // namespace
