// The loader's acceptance of documents and its cost: which roots make an SVG
// document (rsvg-convert decides the same), the log line that names a
// rejected root and the reason a failed load keeps, and a path token of many
// megabytes loaded in linear time and rendered.
#include "svg_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sstream>

namespace {

/* Standard error goes to a file for the whole program, set before the log's
 * first line (the log keeps the descriptor it finds then). */
struct StderrToFile {
    std::string path = "/tmp/jovsvg-load-log-XXXXXX";
    StderrToFile()
    {
        int fd = mkstemp(path.data());
        dup2(fd, 2);
        close(fd);
    }
    ~StderrToFile() { unlink(path.c_str()); }
    /* What was written since the previous call. */
    std::string fresh()
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        std::string out = text.size() > seen ? text.substr(seen) : std::string();
        seen = text.size();
        return out;
    }
    size_t seen = 0;
};

StderrToFile &capturedLog()
{
    static StderrToFile log;
    return log;
}
const bool kCaptureStarted = (capturedLog(), true);

bool loads(const std::string &text)
{
    JovSVG *d = JovSVG_create();
    bool ok = JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0;
    JovSVG_release(d);
    return ok;
}

struct RootCase {
    int line;
    const char *text;
    const char *rootInLog; // null: the document loads
};

const RootCase kRoots[] = {
    {__LINE__, "<?xml version='1.0'?>\n<html><body/></html>", "<html>"},
    {__LINE__, "<?xml version='1.0'?><note/>", "<note>"},
    // an svg element that is not the root does not make the document SVG
    {__LINE__, "<g xmlns='http://www.w3.org/2000/svg'><svg width='10' height='10'/></g>", "<g>"},
    // "svg" in another namespace is not an SVG root
    {__LINE__, "<svg xmlns='http://example.com/not-svg' width='10' height='10'/>", "<svg>"},
    {__LINE__, "<s:svg xmlns:s='http://example.com/' width='10' height='10'/>", "<s:svg>"},
    {__LINE__, "<svg width='10' height='10'><rect width='5' height='5'/></svg>", nullptr},
    {__LINE__, "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>", nullptr},
    {__LINE__, "<s:svg xmlns:s='http://www.w3.org/2000/svg' width='10' height='10'/>", nullptr},
};

TEST(SvgLoad, OnlyAnSvgRootMakesADocument)
{
    for (const RootCase &c : kRoots) {
        capturedLog().fresh();
        bool ours = loads(c.text);
        std::string log = capturedLog().fresh();
        std::string path = tempPath(".svg");
        {
            std::ofstream out(path);
            out << c.text;
        }
        std::string cmd = "rsvg-convert '" + path + "' >/dev/null 2>&1";
        bool theirs = system(cmd.c_str()) == 0;
        unlink(path.c_str());
        EXPECT_EQ(ours, theirs) << "line " << c.line << ": rsvg-convert disagrees";
        EXPECT_EQ(ours, c.rootInLog == nullptr) << "line " << c.line;
        if (c.rootInLog) {
            EXPECT_NE(log.find("XML does not have <svg> root"), std::string::npos)
                << "line " << c.line << ": " << log;
            EXPECT_NE(log.find(c.rootInLog), std::string::npos) << "line " << c.line << ": " << log;
        }
    }
}

// The reason a load failed is kept for the caller, as the log gives it: the
// rejected root, the place of a syntax error, a document without a root;
// a load that succeeds clears it.
TEST(SvgLoad, AFailedLoadKeepsItsReason)
{
    struct {
        int line;
        const char *text;
        const char *reason; // "" for a document that loads
    } cases[] = {
        {__LINE__, "<?xml version='1.0'?>\n<html><body/></html>",
         "XML does not have <svg> root: the root element is <html>"},
        {__LINE__, "<s:svg xmlns:s='http://example.com/' width='10' height='10'/>",
         "XML does not have <svg> root: the root element is <s:svg>"},
        {__LINE__, "<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>",
         "SVG parsing at 1:48 (offset 48) error mismatched tag"},
        {__LINE__, "<?xml version='1.0'?>", "SVG parsing at 1:21 (offset 21) error no element found"},
        {__LINE__, "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>", ""},
    };
    JovSVG *d = JovSVG_create();
    EXPECT_STREQ(JovSVG_getError(d), "");
    for (const auto &c : cases) {
        for (bool fromStream : {false, true}) {
            int result;
            if (fromStream) {
                Jstream *s = Jstream_createMemory(c.text, strlen(c.text));
                result = JovSVG_load(d, s);
                Jstream_release(s);
            } else {
                result = JovSVG_loadData(d, c.text, (int32_t)strlen(c.text));
            }
            EXPECT_EQ(result, *c.reason ? -1 : 0) << "line " << c.line;
            EXPECT_STREQ(JovSVG_getError(d), c.reason) << "line " << c.line << (fromStream ? " (stream)" : "");
        }
    }
    EXPECT_STREQ(JovSVG_getError(nullptr), "");
    JovSVG_release(d);
}

TEST(SvgLoad, ARejectedRootKeepsThePreviousPicture)
{
    JovSVG *d = JovSVG_create();
    std::string good = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20'>"
                       "<rect width='5' height='5'/></svg>";
    ASSERT_EQ(JovSVG_loadData(d, good.data(), (int32_t)good.size()), 0);
    std::string note = "<?xml version='1.0'?><note/>";
    EXPECT_EQ(JovSVG_loadData(d, note.data(), (int32_t)note.size()), -1);
    EXPECT_FLOAT_EQ(JovSVG_getHeight(d), 20);
    EXPECT_EQ(JovSVG_getShapeCount(d), 1);
    JovSVG_release(d);
}

// One path of 2,000,000 segments (about 20 MB in one attribute), given 45 s:
// feeding expat small pieces rescanned the open token on every piece, which
// took a minute and a half; loading must stay linear (about a second, some
// seconds under a sanitizer). The path is rendered too, drawn left to right
// and right to left: inserting its edges one by one, each in front of all
// the others, took hours.
TEST(SvgLoadDeathTest, OneLongTokenLoadsInLinearTime)
{
    const int kSegments = 2000000;
    for (bool leftward : {false, true}) {
        std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                           "<path d='M";
        text += leftward ? std::to_string(kSegments / 2 * 3 / 4) + " 0" : "0 0";
        text.reserve((size_t)kSegments * 10 + 200);
        for (int i = 0; i < kSegments; i++)
            text += leftward ? ((i & 1) ? " l-0.25 -7" : " l-0.5 7") : ((i & 1) ? " l0.25 -7" : " l0.5 7");
        text += "z'/></svg>";
        EXPECT_EXIT(
            {
                alarm(45);
                JovSVG *d = JovSVG_create();
                int result = JovSVG_loadData(d, text.data(), (int32_t)text.size());
                JovSVGPath *p = JovSVG_getShapePath(d, JovSVG_getShape(d, 0), nullptr);
                // the move, three points per line, and the closing line
                bool whole = JovSVG_getPathSize(d, p) == 1 + 3 * (kSegments + 1);
                bool drawn = JovSVG_rasterize(d, nullptr, nullptr, 0, 0, 100, 100, 0, 100, 100) == 0;
                JovSVG_release(d);
                _exit(result == 0 && whole && drawn ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (leftward ? "right to left" : "left to right");
    }
}

TEST(SvgLoad, DocumentsOverTheLimitFail)
{
    // leading blanks count toward the limit too (they are cheap to skip)
    std::string root = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
    std::string text = std::string((size_t)JOVSVG_MAX_DOCUMENT_BYTES - root.size(), ' ') + root;
    EXPECT_TRUE(loads(text)) << "a document of exactly the limit loads";
    text.insert(0, " ");
    capturedLog().fresh();
    EXPECT_FALSE(loads(text));
    EXPECT_NE(capturedLog().fresh().find("SVG document larger than 134217728 bytes"),
              std::string::npos);
}

} // namespace
