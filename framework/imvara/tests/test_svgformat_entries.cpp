// The "svg" and "bpg" format entries through the decode driver: probing,
// vector scaling to the requested size, rotation by the rasteriser compared
// with rsvg-convert, failures, and BPG headers that are sized but not decoded.
#include "imvara.h"

#include <gtest/gtest.h>

#include <jovsal/stream.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Feeds small SVG and BPG byte strings from memory to the probing, decoding, registration and
// media calls and checks sizes, pixels and return codes. decode() carries the bytes through
// stream, options and bitmap and copies what comes out into a Decoded, so the library objects are
// gone before a test looks at the result. probeName() does the same for probing. Tests that need a
// registry, a decoder state or a media object build and release these themselves.
struct Decoded {
    int result = -1;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

/* Decodes the bytes through Imvara_decode into an RGBA bitmap. */
Decoded decode(const std::string &bytes, int width = 0, int height = 0, float angle = 0)
{
    Decoded out;
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setResizeTarget(o, 1);
    // With both sizes 0 no size is requested at all. If either is set, both are passed on, so the
    // other may be 0.
    if (width || height) {
        ImvaraFormatOptions_setSize(o, width, height);
    }
    if (angle != 0) {
        ImvaraFormatOptions_setAngle(o, angle);
    }
    ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
    out.result = Imvara_decode(b, s, o);
    out.width = ImvaraBitmap_getWidth(b);
    out.height = ImvaraBitmap_getHeight(b);
    // After a failure, an empty picture or a refused lock, rgba stays empty, and psnrOverWhite()
    // scores that as 0.
    if (out.result >= 0 && out.width > 0 && ImvaraBitmap_lock(b) >= 0) {
        const uint8_t *p = (const uint8_t *)ImvaraBitmap_getReadBuffer(b);
        int32_t pitch = ImvaraBitmap_getPitch(b);
        for (int y = 0; y < out.height; y++) {
            // The pitch may be larger than width * 4, so rows are copied one by one without their
            // padding. Pixel (x, y) is then at (y * width + x) * 4 in rgba.
            out.rgba.insert(out.rgba.end(), p + (size_t)y * pitch, p + (size_t)y * pitch + out.width * 4);
        }
        ImvaraBitmap_unlock(b);
    }
    ImvaraBitmap_release(b);
    ImvaraFormatOptions_release(o);
    Jstream_release(s);
    return out;
}

// No match becomes an empty string, so a table can state "no format" as "" and compare with
// EXPECT_STREQ. The name is read after the stream is released, since it comes from the format
// entry.
const char *probeName(const std::string &bytes)
{
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ImvaraFormat *f = Imvara_probeFormat(s);
    Jstream_release(s);
    return f ? ImvaraFormat_getName(f) : "";
}

const char *kSquare = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                      "<rect x='20' y='30' width='60' height='30' fill='#c33'/>"
                      "<circle cx='30' cy='30' r='12' fill='#33c'/></svg>";

TEST(SvgFormat, Probing)
{
    // The BPG rows give their length explicitly because the bytes contain zeros, at which a plain
    // literal would be cut short. The line number lets a failure point at its row.
    struct {
        int line;
        std::string bytes;
        const char *format;
    } cases[] = {
        {__LINE__, " \n\t<svg xmlns='http://www.w3.org/2000/svg'/>", "svg"},
        {__LINE__, "<?xml version='1.0'?><note/>", "svg"}, // any XML is claimed
        {__LINE__, "\xEF\xBB\xBF<svg/>", ""}, // byte-order mark
        {__LINE__, "<!-- c --><svg/>", ""},
        {__LINE__, std::string("BPG\xFB\x00\x00\x81\x00\x40\x00", 10), "bpg"},
        {__LINE__, std::string("BPG\xFB\x00\x00\x81\x00\x80\x40\x00", 11), ""}, // height 0x80..
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(probeName(c.bytes), c.format) << "line " << c.line;
    }
}

TEST(SvgFormat, DecodeFailures)
{
    // XML whose root is not <svg> is no picture (rsvg-convert refuses it too)
    EXPECT_LT(decode("<?xml version='1.0'?><note/>").result, 0);
    // Malformed XML has to fail as well: here the root is never closed, and in the next case
    // </svg> meets a <rect> that is still open.
    EXPECT_LT(decode("<?xml version='1.0'?><note>").result, 0);
    EXPECT_LT(decode("<svg><rect></svg>").result, 0);
}

TEST(SvgFormat, VectorScaling)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'>"
                       "<rect x='10' width='1' height='50'/></svg>";
    // four times the document's size, rendered from the vectors
    Decoded d = decode(text, 400, 200);
    ASSERT_GE(d.result, 0);
    ASSERT_EQ(d.width, 400);
    ASSERT_EQ(d.height, 200);
    // The rect is as tall as the document, so the first, a middle and the last row must look
    // alike. Its column 10 of width 1 becomes columns 40 to 43 at four times the size.
    for (int y : {0, 100, 199}) {
        for (int x = 40; x <= 43; x++) {
            EXPECT_EQ(d.rgba[((size_t)y * 400 + x) * 4 + 3], 255) << x;
        }
        // The neighbouring columns must stay fully transparent. Enlarging a finished 100 x 50
        // bitmap with smoothing would spread the edge into them.
        EXPECT_EQ(d.rgba[((size_t)y * 400 + 39) * 4 + 3], 0);
        EXPECT_EQ(d.rgba[((size_t)y * 400 + 44) * 4 + 3], 0);
    }
}

// Both pictures are laid over white first, so the colour stored under fully transparent pixels
// does not count. Different sizes or empty input give 0, which fails any useful threshold.
double psnrOverWhite(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        for (int c = 0; c < 3; c++) {
            // Takes colour that is not premultiplied: a channel of 0 with alpha 128 becomes 255 *
            // 127 / 255 = 127.
            double va = (a[i + c] * a[i + 3] + 255.0 * (255 - a[i + 3])) / 255.0;
            double vb = (b[i + c] * b[i + 3] + 255.0 * (255 - b[i + 3])) / 255.0;
            sum += (va - vb) * (va - vb);
        }
    }
    double mse = sum / (double)(a.size() / 4 * 3);
    // Equal pictures would divide by zero, so a vanishing error is reported as 99.
    return mse < 1e-10 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

TEST(SvgFormat, AngleIsAppliedByTheRasteriser)
{
    Decoded ours = decode(kSquare, 128, 128, 30);
    ASSERT_GE(ours.result, 0);
    ASSERT_EQ(ours.width, 128);
    ASSERT_EQ(ours.height, 128);
    std::string turned = kSquare;
    // A replacement of length 0 inserts. The group opens before the rect and closes before </svg>,
    // so the circle turns too, and (50, 50) is the centre of the 100 x 100 document.
    turned.replace(turned.find("<rect"), 0, "<g transform='rotate(30 50 50)'>");
    turned.replace(turned.find("</svg>"), 0, "</g>");
    char svg[] = "/tmp/imvara-svg-XXXXXX";
    // mkstemp writes the final name into the array, which is why svg is not a pointer to a
    // literal.
    int fd = mkstemp(svg);
    ASSERT_EQ(write(fd, turned.data(), turned.size()), (ssize_t)turned.size());
    close(fd);
    std::string raw = std::string(svg) + ".rgba";
    std::string cmd =
        std::string("rsvg-convert -w 128 -h 128 ") + svg + " | convert png:- -depth 8 rgba:" + raw;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> theirs(128 * 128 * 4);
    FILE *f = fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Raw RGBA has no header, so the file must hold at least 128 * 128 * 4 = 65536 bytes.
    ASSERT_EQ(fread(theirs.data(), 1, theirs.size(), f), theirs.size());
    fclose(f);
    unlink(svg);
    unlink(raw.c_str());
    // The two rasterisers need not agree on every edge pixel. 25 dB allows a mean squared error of
    // about 205, or roughly 14 levels per channel.
    EXPECT_GE(psnrOverWhite(ours.rgba, theirs), 25.0);
}

TEST(SvgFormat, BpgIsSizedButNotDecoded)
{
    // The sizes are stored in groups of seven bits, the high bit meaning that another byte
    // follows: 81 00 is 1 * 128 + 0 = 128 wide, and 40 is 64 high.
    std::string header("BPG\xFB\x00\x00\x81\x00\x40\x00", 10);
    EXPECT_LT(decode(header).result, 0);

    Jstream *s = Jstream_createMemory(header.data(), header.size());
    ImvaraFormat *f = Imvara_probeFormat(s);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(ImvaraFormat_getName(f), "bpg");
    // Probing must leave the stream at its start. The three bytes read to check this are pushed
    // back, or the decode below would miss the signature.
    uint8_t head[3];
    ASSERT_EQ(Jstream_read(s, head, 3), 3);
    EXPECT_EQ(memcmp(head, "BPG", 3), 0);
    Jstream_push(s, head, 3);
    ImvaraBitmap *none = ImvaraBitmap_createNone();
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setResizeTarget(o, 1);
    ImvaraDecoderState *state = ImvaraDecoderState_create(o);
    // Called directly with a bitmap made by createNone, the decode function succeeds and returns
    // the height, while the same header fails above when decoded into a memory bitmap.
    EXPECT_EQ(ImvaraFormat_getDecode(f)(s, none, state), 64);
    EXPECT_EQ(ImvaraBitmap_getWidth(none), 128);
    EXPECT_EQ(ImvaraBitmap_getHeight(none), 64);
    ImvaraDecoderState_release(state);
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(none);
    Jstream_release(s);
}

TEST(SvgFormat, EachEntryHasItsOwnRegistration)
{
    // A registry of its own makes the counts exact, whatever is registered elsewhere.
    ImvaraFormatRegistry *r = ImvaraFormatRegistry_create();
    ASSERT_NE(r, nullptr);
    ImvaraFormat *svg = ImvaraSvg_registerFormat(r);
    ASSERT_NE(svg, nullptr);
    EXPECT_STREQ(ImvaraFormat_getName(svg), "svg");
    EXPECT_EQ(ImvaraFormat_getCreateMedia(svg), ImvaraSvg_createMedia);
    EXPECT_EQ(ImvaraFormatRegistry_count(r), 1) << "the SVG entry registers nothing else";
    ImvaraFormat *bpg = ImvaraBpg_registerFormat(r);
    ASSERT_NE(bpg, nullptr);
    EXPECT_STREQ(ImvaraFormat_getName(bpg), "bpg");
    EXPECT_EQ(ImvaraFormat_getProbe(bpg), ImvaraBpg_probe);
    EXPECT_EQ(ImvaraFormatRegistry_count(r), 2);
    // A null registry must give a null entry, not a crash.
    EXPECT_EQ(ImvaraSvg_registerFormat(nullptr), nullptr);
    EXPECT_EQ(ImvaraBpg_registerFormat(nullptr), nullptr);
    ImvaraFormatRegistry_destroy(r);
}

TEST(SvgFormat, MediaRendersAtAnySize)
{
    Jstream *s = Jstream_createMemory(kSquare, strlen(kSquare));
    ImvaraFormat *f = ImvaraFormatRegistry_findByName("svg");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(ImvaraFormat_hasFlag(f, 1));
    EXPECT_TRUE(ImvaraFormat_hasFlag(f, 2));
    ImvaraMedia *m = ImvaraFormat_getCreateMedia(f)(s);
    ASSERT_NE(m, nullptr);
    // One size below and one above the document's 100. The same media object is rendered twice, so
    // the first render must not use it up, and each pass has its own bitmap, options and state.
    for (int size : {16, 300}) {
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setResizeTarget(o, 1);
        ImvaraFormatOptions_setSize(o, size, size);
        ImvaraDecoderState *state = ImvaraDecoderState_create(o);
        ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
        EXPECT_EQ(ImvaraMedia_render(m, b, state), 0);
        EXPECT_EQ(ImvaraBitmap_getWidth(b), size);
        ImvaraBitmap_release(b);
        ImvaraDecoderState_release(state);
        ImvaraFormatOptions_release(o);
    }
    // The stream is held until the media made from it is released.
    ImvaraMedia_release(m);
    Jstream_release(s);
}

} // namespace
