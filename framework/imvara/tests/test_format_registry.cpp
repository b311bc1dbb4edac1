// The format registry and the driver: the built-in order, registration and
// look-ups, probing fake formats, rotation decisions, encode flushing and
// transcoding through a bitmap.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <jovsal/buffer.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/stream.h>

#include <algorithm>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// One capture at file scope serves the whole program; a test that wants to look at the log calls
// newLog() once to drop earlier text and once more to read its own.
LogCapture logCapture("/tmp/imvara-registry-log-XXXXXX");

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

/* A fake format "fakepng": claims the PNG signature and decodes a 4 x 2
 * RGBA picture whose pixel (x, y) is (x, y, 0, 255) through the pipeline. */
int32_t fakeProbe(Jstream *s)
{
    uint8_t head[8];
    // A short stream gives n below 8 and a failing read gives a value that is not positive.
    // Exactly the n bytes obtained are pushed back, so whoever reads next starts at the same byte.
    int64_t n = Jstream_read(s, head, 8);
    if (n > 0) {
        Jstream_push(s, head, (size_t)n);
    }
    // The length is tested first, so memcmp never sees a part of head that the read did not fill.
    return n == 8 && memcmp(head, kPngSignature, 8) == 0;
}

// Claims nothing but still reads and pushes back four bytes, so a stream that passes through this
// probe has been disturbed and restored before another format looks at it.
int32_t nobodyProbe(Jstream *s)
{
    uint8_t head[4];
    int64_t n = Jstream_read(s, head, 4);
    if (n > 0) {
        Jstream_push(s, head, (size_t)n);
    }
    return 0;
}

// Set on every fakeDecode call and read by the ROT case below. It is a global because the decode
// callback has no argument through which a test could receive the value.
float seenAngle = 0;

int32_t fakeDecode(Jstream *, ImvaraBitmap *b, ImvaraDecoderState *state)
{
    // These are constant expressions, which lets them size the row array below.
    const int w = 4, h = 2;
    ImvaraFormatOptions *o = ImvaraDecoderState_getOptions(state);
    seenAngle = ImvaraFormatOptions_getAngle(o);
    ImvaraDecoderState_setSourceSize(state, w, h);
    // S is the part of the 4 x 2 source to use and D the size it has in the bitmap. Both failure
    // returns come before the Transformer exists, so nothing has to be released there.
    ImvaraRectI S, D;
    if (ImvaraBitmap_computeDecodeGeometry(b, o, w, h, &S, &D) < 0) {
        return -1;
    }
    if (ImvaraFormatOptions_getResizeTarget(o) && ImvaraBitmap_resize(b, D.width, D.height) < 0) {
        return -1;
    }
    Transformer *t = Transformer_create();
    Transformer_setSizes(t, w, h, D.width, D.height);
    Transformer_setCrop(t, S.left, S.top, S.width, S.height);
    Transformer_setColormodes(t, 1, ImvaraBitmap_getColormode(b));
    Transformer_setOutput(t, b, 0, 0);
    // Both source rows are pushed whole, since the crop given above is applied by the Transformer.
    // Pixel (3, 1) is sent as 3, 1, 0, 255, so a pixel read back later tells which source position
    // it came from.
    for (int y = 0; y < h; y++) {
        uint8_t row[w * 4];
        for (int x = 0; x < w; x++) {
            row[x * 4] = (uint8_t)x;
            row[x * 4 + 1] = (uint8_t)y;
            row[x * 4 + 2] = 0;
            row[x * 4 + 3] = 255;
        }
        Transformer_pushRow(t, row);
    }
    Transformer_release(t);
    return 0;
}

int32_t fakeEncode(ImvaraBitmap *, Jstream *s, ImvaraFormatOptions *)
{
    // The bitmap and the options are ignored: the four fixed bytes only show that this encoder
    // ran. A short write counts as failure.
    return Jstream_write(s, "FAKE", 4) == 4 ? 0 : -1;
}

void registerFakes()
{
    // The registry outlives a single test, and each test that needs the fakes calls this function.
    // The flag keeps the set-up to one pass, whichever test runs first.
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    ImvaraFormat_setProbe(Imvara_registerFormat("nobody"), nobodyProbe);
    ImvaraFormat *f = Imvara_registerFormat("fakepng");
    ImvaraFormat_setProbe(f, fakeProbe);
    ImvaraFormat_setDecode(f, fakeDecode);
    ImvaraFormat_setEncode(f, fakeEncode);
    ImvaraFormat *r = Imvara_registerFormat("fakerot");
    // A lambda without captures converts to the plain function pointer that a probe is.
    ImvaraFormat_setProbe(r, [](Jstream *s) -> int32_t {
        uint8_t head[3];
        int64_t n = Jstream_read(s, head, 3);
        if (n > 0) {
            Jstream_push(s, head, (size_t)n);
        }
        return n == 3 && memcmp(head, "ROT", 3) == 0;
    });
    // The same decoder as fakepng, so in decoding the two records differ only by their probe and
    // by flag 2. The ROT case relies on that to show what the flag changes.
    ImvaraFormat_setDecode(r, fakeDecode);
    ImvaraFormat_setFlag(r, 2);
}

std::vector<uint8_t> pngStream()
{
    // Eight signature bytes and 24 zeros: enough for the fake probe, whose decoder never reads the
    // stream.
    std::vector<uint8_t> v(32, 0);
    std::copy(kPngSignature, kPngSignature + 8, v.begin());
    return v;
}

} // namespace

TEST(Registry, BuiltinOrderAndLookups)
{
    ImvaraFormatRegistry *r = ImvaraFormatRegistry_get();
    ASSERT_TRUE(r);
    const char *want[] = {"jpeg", "sjpeg", "webp", "png", "spng", "bmp", "svg", "gif", "bpg"};
    ImvaraFormat *f = ImvaraFormatRegistry_first(r);
    for (const char *name : want) {
        // An ASSERT, because a list that ends early would otherwise hand a null record to getName.
        ASSERT_TRUE(f);
        EXPECT_STREQ(ImvaraFormat_getName(f), name);
        f = ImvaraFormatRegistry_next(r, f);
    }
    // Look-up by name knows the alias "jpg" but is case-sensitive, unlike the look-up by path
    // further down, where "A.PNG" finds png.
    EXPECT_EQ(ImvaraFormatRegistry_findByName("jpg"), ImvaraFormatRegistry_findByName("jpeg"));
    EXPECT_EQ(ImvaraFormatRegistry_findByName("JPEG"), nullptr);
    EXPECT_EQ(ImvaraFormatRegistry_findByName(""), nullptr);

    // The priority is lowered to debug for the registration messages and put back once the text
    // has been taken.
    JovLog_setPriority(JOVLOG_DEBUG);
    logCapture.newLog();
    ImvaraFormat *png = ImvaraFormatRegistry_findByName("png");
    // Registering a name that exists returns the existing record, and the log checks below expect
    // no message for it.
    EXPECT_EQ(Imvara_registerFormat("png"), png);
    ImvaraFormat *once = Imvara_registerFormat("zzonce");
    EXPECT_EQ(Imvara_registerFormat("zzonce"), once);
    std::string log = logCapture.newLog();
    JovLog_setPriority(JOVLOG_INFO);
    size_t first = log.find("Registering format 'zzonce'");
    EXPECT_NE(first, std::string::npos) << log;
    // The search starts one character after the first hit, so it finds only a second message. If
    // there was no first hit, npos + 1 wraps to 0 and the search covers the whole text.
    EXPECT_EQ(log.find("Registering format 'zzonce'", first + 1), std::string::npos);
    EXPECT_EQ(log.find("Registering format 'png'"), std::string::npos);

    // The extension counts in either case and may stand without a stem, as in ".svg". A path with
    // no extension or an unknown one falls back to jpeg.
    struct Row {
        const char *path, *format;
    } paths[] = {{"a.jpeg", "jpeg"}, {"a.webp", "webp"}, {"A.PNG", "png"}, {"x.Gif", "gif"},
                 {"b.bmp", "bmp"},   {".svg", "svg"},    {"abc", "jpeg"},  {"a.tiff", "jpeg"}};
    for (const Row &p : paths) {
        EXPECT_STREQ(ImvaraFormat_getName(Imvara_findFormatForPath(p.path)), p.format) << p.path;
    }

    EXPECT_EQ(ImvaraFormat_hasFlag(png, 3), 0);
    ImvaraFormat_setFlag(once, 1);
    EXPECT_EQ(ImvaraFormat_hasFlag(once, 1), 1);
    EXPECT_EQ(ImvaraFormat_hasFlag(once, 2), 0);

    // An explicit registry of its own.
    ImvaraFormatRegistry *mine = ImvaraFormatRegistry_create();
    ASSERT_TRUE(mine);
    // The count of 2 shows that a registry created this way starts without the built-in names.
    ImvaraFormatRegistry_register(mine, "a");
    ImvaraFormatRegistry_register(mine, "b");
    EXPECT_EQ(ImvaraFormatRegistry_count(mine), 2);
    EXPECT_EQ(ImvaraFormatRegistry_lock(mine), 0);
    EXPECT_EQ(ImvaraFormatRegistry_unlock(mine), 0);
    EXPECT_EQ(ImvaraFormatRegistry_destroy(mine), 0);
}

TEST(Registry, ProbeAndDecode)
{
    registerFakes();
    std::vector<uint8_t> bytes = pngStream();
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(s);
    EXPECT_STREQ(ImvaraFormat_getName(Imvara_probeFormat(s)), "fakepng");
    uint8_t head[8];
    ASSERT_EQ(Jstream_read(s, head, 8), 8); // still at byte 0
    EXPECT_EQ(memcmp(head, kPngSignature, 8), 0);
    Jstream_release(s);

    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    EXPECT_EQ(Imvara_decode(b, nullptr, nullptr), -1);
    const uint8_t junk[16] = {1, 2, 3};
    Jstream *j = Jstream_createMemory(junk, sizeof junk);
    EXPECT_EQ(Imvara_decode(b, j, nullptr), -1);
    Jstream_release(j);

    // Whole turns, and angles within 0.005 of one, count as no rotation. -450 is one full turn
    // back and another -90, so it does rotate.
    struct Row {
        float angle;
        bool rotated;
    } rows[] = {{360, false},    {720, false}, {-360, false}, {359.995f, false},
                {0.005f, false}, {90, true},   {-450, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.angle);
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setAngle(o, r.angle);
        Jstream *in = Jstream_createMemory(bytes.data(), bytes.size());
        ASSERT_EQ(Imvara_decode(b, in, o), 0);
        Jstream_release(in);
        ImvaraFormatOptions_release(o);
        // The fake picture is 4 x 2; a rotation by 90 keeps the size (the
        // bounding box is asked for only with adjust mode 2) but moves pixels.
        EXPECT_EQ(ImvaraBitmap_getWidth(b), 4);
        uint8_t px[4];
        ImvaraBitmap_readRGBA(b, px, 3, 0, 1, 1);
        if (!r.rotated) {
            EXPECT_EQ(px[0], 3);
            EXPECT_EQ(px[1], 0);
        } else {
            // Only the untouched source pixel is ruled out. Which pixel lands here, or whether the
            // corner stays empty, is left open.
            EXPECT_FALSE(px[0] == 3 && px[1] == 0 && px[3] == 255);
        }
    }
    // -450 turns by -90: the same as 270.
    ImvaraBitmap *m = ImvaraBitmap_createRGBA(), *p = ImvaraBitmap_createRGBA();
    for (auto [bm, angle] : {std::pair{m, -450.0f}, std::pair{p, 270.0f}}) {
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setAngle(o, angle);
        Jstream *in = Jstream_createMemory(bytes.data(), bytes.size());
        ASSERT_EQ(Imvara_decode(bm, in, o), 0);
        Jstream_release(in);
        ImvaraFormatOptions_release(o);
    }
    // -450 + 720 = 270, so both bitmaps should hold the same picture, for which 100.0 is the
    // expected result.
    EXPECT_EQ(ImvaraBitmap_computePSNR(m, p), 100.0);

    // A format that rotates by itself receives the angle and is not rotated again.
    const uint8_t rot[8] = {'R', 'O', 'T', 0};
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setAngle(o, 90);
    Jstream *in = Jstream_createMemory(rot, sizeof rot);
    ASSERT_EQ(Imvara_decode(b, in, o), 0);
    Jstream_release(in);
    // The decoder saw the full 90, and pixel (3, 1) is still the source's own, so the driver did
    // not turn the picture a second time.
    EXPECT_EQ(seenAngle, 90.0f);
    uint8_t px[4];
    ImvaraBitmap_readRGBA(b, px, 3, 1, 1, 1);
    EXPECT_EQ(px[0], 3);
    EXPECT_EQ(px[1], 1);
    ImvaraFormatOptions_release(o);

    // Blur after decoding: 0.9 is none.
    ImvaraFormatOptions *bo = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setBlur(bo, 0.9f);
    in = Jstream_createMemory(bytes.data(), bytes.size());
    ASSERT_EQ(Imvara_decode(b, in, bo), 0);
    Jstream_release(in);
    ImvaraBitmap_readRGBA(b, px, 0, 0, 1, 1);
    EXPECT_EQ(px[0], 0);
    ImvaraFormatOptions_release(bo);
    ImvaraBitmap_release(m);
    ImvaraBitmap_release(p);
    ImvaraBitmap_release(b);
}

TEST(Registry, EncodeAndTranscode)
{
    registerFakes();
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, 2, 2);
    // No options: the "jpeg" record's encoder.
    Jbuffer *jb = Jbuffer_create();
    Jstream *js = Jstream_createBuffer(jb);
    EXPECT_EQ(Imvara_encode(b, js, nullptr), 0);
    Jstream_release(js);
    size_t jn = 0;
    const char *jbytes = Jbuffer_get(jb, &jn);
    ASSERT_GE(jn, 3u);
    EXPECT_EQ(std::string(jbytes, 3), "\xFF\xD8\xFF");
    Jbuffer_release(jb);
    Jbuffer *buf = Jbuffer_create();
    Jstream *out = Jstream_createBuffer(buf);
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setFormat(o, ImvaraFormatRegistry_findByName("fakepng"));
    EXPECT_EQ(Imvara_encode(b, out, o), 0);
    ImvaraFormatOptions_setFormat(o, ImvaraFormatRegistry_findByName("gif"));
    // The gif record cannot encode. The buffer is compared as a whole further down and must still
    // be exactly "FAKE", so this failed call may not leave any bytes behind.
    EXPECT_EQ(Imvara_encode(b, out, o), -1);
    Jstream_release(out);
    size_t n = 0;
    // Detaching hands the bytes to the caller, who frees them with JovMem_free; the emptied buffer
    // still needs its own release.
    char *bytes = (char *)Jbuffer_detach(buf, &n);
    EXPECT_EQ(std::string(bytes, n), "FAKE");
    JovMem_free(bytes);
    Jbuffer_release(buf);

    // A stream whose flush fails: /dev/full through a descriptor stream.
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    Jstream *f = Jstream_createFd(fd, 1);
    ASSERT_TRUE(f);
    ImvaraFormatOptions_setFormat(o, ImvaraFormatRegistry_findByName("fakepng"));
    EXPECT_EQ(Imvara_encode(b, f, o), -1);
    Jstream_release(f);
    close(fd);

    // Transcode without a transcoder goes through a bitmap and keeps the format.
    std::vector<uint8_t> in = pngStream();
    Jstream *is = Jstream_createMemory(in.data(), in.size());
    Jbuffer *tb = Jbuffer_create();
    Jstream *ts = Jstream_createBuffer(tb);
    // No options are given, so "FAKE" in the output shows that the format found by probing was
    // also used for encoding.
    EXPECT_EQ(Imvara_transcode(is, ts, nullptr), 0);
    Jstream_release(ts);
    Jstream_release(is);
    bytes = (char *)Jbuffer_detach(tb, &n);
    EXPECT_EQ(std::string(bytes, n), "FAKE");
    JovMem_free(bytes);
    Jbuffer_release(tb);
    EXPECT_EQ(Imvara_transcode(nullptr, nullptr, nullptr), -1);
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(b);
}
