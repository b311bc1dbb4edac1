/*
 * test_xmp_packet.cpp -- the XMP packet reader: the panorama attributes of
 * a table of packets, the log lines of success and syntax errors, and a
 * JPEG whose APP1 packet reaches the decoded bitmap.
 */
#include <gtest/gtest.h>

#include "imvara.h"
#include "imvara_test_util.h"

#include <jovsal/log.h>
#include <string.h>

// Checks the XMP reader twice: by calling ImvaraXmp_parse on built text, and by decoding a JPEG
// that carries the same text. packet wraps an attribute list in the XML shell, gpPrefix varies the
// prefix, and withXmp splices the result into an encoded image. The capture object is shared, so a
// log check first calls newLog to drop older text, then parses, then searches what the next newLog
// returns.
LogCapture logCapture("/tmp/imvara-xmp-log-XXXXXX");

namespace {

std::string packet(const std::string &attrs)
{
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n<rdf:Description " +
           attrs + "/>\n</rdf:RDF>\n</x:xmpmeta>";
}

// The full width carries a px suffix on purpose: the test expects 8000 from it, so trailing text
// after the digits must be tolerated.
const char *kAll = "GPano:ProjectionType='EquiRectangular' "
                   "GPano:CroppedAreaImageWidthPixels='4000' "
                   "GPano:CroppedAreaImageHeightPixels='2000' "
                   "GPano:FullPanoWidthPixels='8000px' GPano:FullPanoHeightPixels='4000' "
                   "GPano:CroppedAreaLeftPixels='10' GPano:CroppedAreaTopPixels='20'";

/* The same attributes with the prefix gp instead of GPano. */
std::string gpPrefix()
{
    std::string s = kAll;
    // Ends because the replacement, gp before the kept colon, no longer matches the search text.
    // GPano:CroppedAreaTopPixels becomes gp:CroppedAreaTopPixels.
    for (size_t at; (at = s.find("GPano:")) != std::string::npos;) {
        s.replace(at, 5, "gp");
    }
    return s;
}

TEST(XmpPacket, PanoramaAttributes)
{
    JovLog_setPriority(JOVLOG_DEBUG);
    ImvaraBitmapXmp *r = ImvaraBitmapXmp_create();
    std::string all = packet(kAll);
    logCapture.newLog();
    ASSERT_EQ(ImvaraXmp_parse(r, all.data(), (int32_t)all.size()), 0);
    EXPECT_EQ(r->usePanoramaViewer, 1);
    EXPECT_EQ(r->equirectangular, 1);
    EXPECT_EQ(r->fullWidth, 8000);
    EXPECT_EQ(r->croppedTop, 20);
    EXPECT_NE(logCapture.newLog().find("XMP: pano=1 cropped=4000x2000 full=8000x4000 offset=10,20"),
              std::string::npos);

    struct {
        const char *name;
        std::string text;
        int result;
    } cases[] = {
        {"left missing",
         packet("GPano:CroppedAreaImageWidthPixels='1' GPano:CroppedAreaImageHeightPixels='1' "
                "GPano:FullPanoWidthPixels='1' GPano:FullPanoHeightPixels='1' "
                "GPano:CroppedAreaTopPixels='1'"),
         -1},
        {"prefix gp", packet(gpPrefix()), -1},
        {"unknown attribute", packet(std::string(kAll) + " GPano:FullPanoWidthPixels2='x'"), 0},
    };
    // The record already filled above is reused for each case, so a result must not depend on what
    // an earlier parse left in it.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImvaraXmp_parse(r, c.text.data(), (int32_t)c.text.size()), c.result);
    }
    // A value with no digits is not an error: the parse still returns 0 and the width reads as 0.
    std::string abc = packet(std::string(kAll).replace(std::string(kAll).find("8000px"), 6, "abc"));
    ASSERT_EQ(ImvaraXmp_parse(r, abc.data(), (int32_t)abc.size()), 0);
    EXPECT_EQ(r->fullWidth, 0);

    // The repeated attribute x breaks XML well-formedness on the third line, which is the line
    // number the log message must name.
    std::string bad = "<a>\n<b>\n<c x='1' x='2'/>\n</b></a>";
    logCapture.newLog();
    EXPECT_EQ(ImvaraXmp_parse(r, bad.data(), (int32_t)bad.size()), -1);
    EXPECT_NE(logCapture.newLog().find("XMP parsing error at 3:"), std::string::npos);
    EXPECT_EQ(ImvaraXmp_parse(nullptr, bad.data(), 1), -1);
    ImvaraBitmapXmp_release(r);
}

/* A JPEG with the packet in an APP1 segment after SOI. */
std::vector<uint8_t> withXmp(const std::vector<uint8_t> &jpeg, const std::string &xmp)
{
    std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + xmp;
    // The segment length counts its own two bytes but not the marker. A payload of 500 bytes gives
    // 502, stored high byte first as 01 F6, so the payload may not exceed 65533 bytes.
    size_t len = payload.size() + 2;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back((uint8_t)(len >> 8));
    out.push_back((uint8_t)len);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(XmpPacket, JpegSegmentAttachesTheRecord)
{
    TempDir dir;
    ASSERT_EQ(run("convert -size 32x16 xc:gray -quality 80 '" + dir.file("p.jpg") + "'"), 0);
    std::vector<uint8_t> base = readFile(dir.file("p.jpg"));
    struct {
        const char *name;
        std::string xmp;
        bool attached;
    } cases[] = {{"all six", packet(kAll), true},
                 {"prefix gp", packet(gpPrefix()), false},
                 {"control bytes", packet(kAll) + std::string("\x01\0\0", 3), true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> j = withXmp(base, c.xmp);
        ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
        Jstream *s = Jstream_createMemory(j.data(), j.size());
        // Decoding must succeed in the gp case too: a packet the parser refuses costs only the
        // record, not the picture.
        EXPECT_EQ(Imvara_decodeResize(b, s, 64, 64, IMVARA_SCALE_NONE), 0);
        EXPECT_EQ(ImvaraBitmap_getXMP(b) != nullptr, c.attached);
        Jstream_release(s);
        ImvaraBitmap_release(b);
    }
}

} // namespace
