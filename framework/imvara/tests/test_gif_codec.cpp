/*
 * test_gif_codec.cpp -- the GIF decoder against PIL: Tk's sample GIFs and
 * files made here (global and local tables, transparency, interlacing, code
 * sizes 1 to 12) decode to PIL's first frame; structural faults fail; crafted
 * LZW streams (codes past the next entry, prefix cycles), random mutations
 * and a huge announced screen fail cleanly.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"

#include <dirent.h>

namespace {

/* ---- a small GIF writer for fixtures ---- */

/* LSB-first codes packed into sub-blocks. */
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Bits not yet written wait at the low end of acc, and bits says how many there are. Between
    // calls there are fewer than 8, so a code of up to 13 bits always fits.
    uint32_t acc = 0;
    int bits = 0;
    void put(uint32_t code, int width)
    {
        // The code is not masked, so it must fit its width or it would spoil the bits that follow.
        // With 5-bit codes, 16 and then 3 give 16 | 3 << 5 = 0x70: one byte goes out and two zero
        // bits stay behind.
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back((uint8_t)acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    std::vector<uint8_t> blocks()
    {
        // The last partial byte is padded with zero bits. The counter is not cleared, so blocks()
        // is meant to be called once, after the last put().
        if (bits > 0) {
            bytes.push_back((uint8_t)acc);
        }
        std::vector<uint8_t> out;
        // Each sub-block is a length byte and up to 255 data bytes, and a zero length ends the
        // list. 300 bytes become blocks of 255 and 45, 303 bytes in all.
        for (size_t i = 0; i < bytes.size(); i += 255) {
            size_t n = std::min<size_t>(255, bytes.size() - i);
            out.push_back((uint8_t)n);
            out.insert(out.end(), bytes.begin() + (long)i, bytes.begin() + (long)(i + n));
        }
        out.push_back(0);
        return out;
    }
};

/* Pixels as literal codes only, with a clear code before the table would
 * grow, so the code width stays m + 1 (valid LZW every decoder reads). */
std::vector<uint8_t> literalLzw(const std::vector<uint8_t> &values, int m, bool endCode = true)
{
    BitWriter w;
    uint32_t clear = 1u << m;
    int width = m + 1;
    // A decoder adds one table entry per code after the first one following a clear. For m = 4 the
    // 14 literals make entries 18 to 30, so 5 bits still suffice. For m = 1 the subtraction would
    // give 0, which must not reach the modulo, so every pixel gets its own clear.
    size_t run = clear > 2 ? clear - 2 : 1;
    for (size_t i = 0; i < values.size(); i++) {
        if (i % run == 0) {
            w.put(clear, width);
        }
        w.put(values[i], width);
    }
    if (endCode) {
        w.put(clear + 1, width);
    }
    return w.blocks();
}

/* Explicit codes with their widths. */
std::vector<uint8_t> rawCodes(const std::vector<std::pair<uint32_t, int>> &codes)
{
    BitWriter w;
    for (auto &c : codes) {
        w.put(c.first, c.second);
    }
    return w.blocks();
}

// The defaults make a valid 8 x 6 picture with 16 global colours, so a test case sets only the
// fields it is about. The colour count should not exceed 1 << minCode, or pixel values would
// collide with the clear and end codes.
struct GifSpec {
    const char *version = "GIF89a";
    int screenW = 8, screenH = 6;
    int globalCount = 16; /* 0: no global table */
    int background = 0;
    // Below zero no graphic control extension is written at all.
    int transparent = -1;
    int left = 0, top = 0, w = 8, h = 6;
    int localCount = 0;
    bool interlaced = false;
    int minCode = 4;
    std::vector<uint8_t> pixels; /* natural row order; empty: a pattern */
    std::vector<uint8_t> data; /* image data sub-blocks; empty: literal LZW */
};

// Seed 5 is used for global tables and 77 for local ones, so a decoder that picks the wrong table
// shows wrong colours. Entry 2 with seed 5 is 79, 197, 229. The factor 37 is odd, so no two
// entries of a table share a red value.
std::vector<uint8_t> table(int count, int seed)
{
    std::vector<uint8_t> t;
    for (int i = 0; i < count; i++) {
        t.push_back((uint8_t)(i * 37 + seed));
        t.push_back((uint8_t)(i * 91 + seed * 3));
        t.push_back((uint8_t)(255 - i * 13));
    }
    return t;
}

// GIF stores a table size as b, meaning 2 << b entries: 2 gives 0, 16 gives 3 and 256 gives 7.
// Other counts would round up while table() writes exactly count entries, so counts must be powers
// of two.
int sizeBits(int count)
{
    int b = 0;
    while ((2 << b) < count) {
        b++;
    }
    return b;
}

// Takes its specification by value because s.data is filled in here when the caller left it empty.
std::vector<uint8_t> makeGif(GifSpec s)
{
    std::vector<uint8_t> f(s.version, s.version + 6);
    // GIF stores its 16-bit numbers low byte first.
    auto u16 = [&](int v) {
        f.push_back((uint8_t)v);
        f.push_back((uint8_t)(v >> 8));
    };
    u16(s.screenW);
    u16(s.screenH);
    // The top bit announces a global table and the low three bits hold its size: 16 colours give
    // 0x83.
    f.push_back(s.globalCount ? (uint8_t)(0x80 | sizeBits(s.globalCount)) : 0);
    f.push_back((uint8_t)s.background);
    f.push_back(0);
    if (s.globalCount) {
        auto t = table(s.globalCount, 5);
        f.insert(f.end(), t.begin(), t.end());
    }
    // Every file made here carries a comment extension ahead of the image, so the decoder has to
    // step over an extension each time. The - 1 leaves out the terminating NUL.
    const char comment[] = "made for a test";
    f.insert(f.end(), {0x21, 0xFE, (uint8_t)(sizeof comment - 1)});
    f.insert(f.end(), comment, comment + sizeof comment - 1);
    f.push_back(0);
    if (s.transparent >= 0) {
        // The 1 after the block size is the flag saying that the transparent index further on
        // counts.
        f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, (uint8_t)s.transparent, 0});
    }
    f.push_back(',');
    u16(s.left);
    u16(s.top);
    u16(s.w);
    u16(s.h);
    f.push_back((uint8_t)((s.localCount ? 0x80 | sizeBits(s.localCount) : 0) | (s.interlaced ? 0x40 : 0)));
    if (s.localCount) {
        auto t = table(s.localCount, 77);
        f.insert(f.end(), t.begin(), t.end());
    }
    f.push_back((uint8_t)s.minCode);
    if (s.data.empty()) {
        std::vector<uint8_t> px = s.pixels;
        // The local table replaces the global one for this image, so the pattern has to stay
        // within its count.
        int count = s.localCount ? s.localCount : s.globalCount;
        if (px.empty()) {
            for (int i = 0; i < s.w * s.h; i++) {
                // The modulo keeps every value a valid index, and max() avoids a division by zero
                // when there is no table.
                px.push_back((uint8_t)((i * 7 + i / s.w) % std::max(count, 1)));
            }
        }
        std::vector<uint8_t> order;
        if (!s.interlaced) {
            order = px;
        } else {
            // The four GIF passes, as first row and step. Six rows are stored in the order 0, 4,
            // 2, 1, 3, 5, and a pass that starts below the picture adds nothing.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; p++) {
                for (int y = start[p]; y < s.h; y += step[p]) {
                    order.insert(order.end(), px.begin() + y * s.w, px.begin() + (y + 1) * s.w);
                }
            }
        }
        s.data = literalLzw(order, s.minCode);
    }
    f.insert(f.end(), s.data.begin(), s.data.end());
    f.push_back(';');
    return f;
}

class GifCodec : public ::testing::Test {
protected:
    // Shared by the whole suite: made before its first test and deleted after its last, so files
    // written by one test stay until then.
    static TempDir *dir;
    static void SetUpTestSuite() { dir = new TempDir(); }
    static void TearDownTestSuite() { delete dir; }

    /* Our decodes against PIL's first frames: RGB where PIL's alpha is not
     * 0, alpha 0 exactly where PIL's is. One python run for all files. */
    void expectLikePil(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &gifs)
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < gifs.size(); i++) {
            paths.push_back(dir->file("cmp" + std::to_string(i) + ".gif"));
            // An ASSERT here leaves this helper only, not the test that called it; the callers
            // therefore call it as their last step.
            ASSERT_TRUE(writeFile(paths.back(), gifs[i].second.data(), gifs[i].second.size()));
        }
        ASSERT_TRUE(pilRGBAMany(paths));
        for (size_t i = 0; i < gifs.size(); i++) {
            SCOPED_TRACE(gifs[i].first);
            Picture got = decodeWith(gifs[i].second, nullptr);
            ASSERT_GE(got.result, 0);
            int w, h;
            std::vector<uint8_t> want = pilRGBAOf(paths[i], w, h);
            ASSERT_EQ(got.width, w);
            ASSERT_EQ(got.height, h);
            ASSERT_EQ(got.rgba.size(), want.size());
            // Bad pixels are counted and reported once per file, instead of one failure for each
            // pixel.
            int bad = 0;
            for (size_t k = 0; k < want.size(); k += 4) {
                bool clear = want[k + 3] == 0;
                if (clear != (got.rgba[k + 3] == 0)) {
                    bad++;
                } else if (!clear && memcmp(&got.rgba[k], &want[k], 3) != 0) {
                    bad++;
                }
            }
            EXPECT_EQ(bad, 0);
        }
    }
};
TempDir *GifCodec::dir;

TEST_F(GifCodec, TkSampleGifsLikePil)
{
    const char *folder = "/usr/share/tcltk/tk8.6/images";
    DIR *d = opendir(folder);
    ASSERT_NE(d, nullptr) << "tk8.6's images are installed with libtk8.6";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> gifs;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The length is tested first, because for a name such as ".." the subtraction would wrap
        // and substr would throw.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".gif") {
            continue;
        }
        gifs.push_back({name, readFile(std::string(folder) + "/" + name)});
    }
    closedir(d);
    // Without a lower bound, a folder with no GIFs would let the test pass without comparing
    // anything.
    EXPECT_GE(gifs.size(), 5u);
    expectLikePil(gifs);
}

TEST_F(GifCodec, MadeFilesLikePil)
{
    // The files from makeGif hold literal codes only. The PIL-made files added below bring in
    // codes for longer strings and growing code widths.
    struct {
        const char *label;
        GifSpec spec;
    } cases[] = {
        {"global table", {}},
        {"GIF87a",
         [] {
             GifSpec s;
             s.version = "GIF87a";
             return s;
         }()},
        {"local table",
         [] {
             GifSpec s;
             s.localCount = 8;
             s.minCode = 3;
             return s;
         }()},
        {"local without global",
         [] {
             GifSpec s;
             s.globalCount = 0;
             s.localCount = 4;
             s.minCode = 2;
             return s;
         }()},
        {"transparent, background 0",
         [] {
             GifSpec s;
             s.transparent = 3;
             return s;
         }()},
        /* transparency wins over the background index (PIL agrees) */
        {"transparent, background 5",
         [] {
             GifSpec s;
             s.transparent = 3;
             s.background = 5;
             return s;
         }()},
        {"interlaced",
         [] {
             GifSpec s;
             s.interlaced = true;
             // 19 rows reach every pass with uneven ends: rows 0, 8, 16, then 4, 12, then 2 to 18
             // in steps of 4, then the nine odd ones.
             s.screenH = s.h = 19;
             return s;
         }()},
        {"interlaced 1 row",
         [] {
             GifSpec s;
             s.interlaced = true;
             // With a single row only the first pass has anything to store.
             s.screenH = s.h = 1;
             return s;
         }()},
        {"code size 1",
         [] {
             GifSpec s;
             s.globalCount = 2;
             s.minCode = 1;
             return s;
         }()},
        {"code size 12",
         [] {
             GifSpec s;
             // The codes are 13 bits wide here, although the pixel values stay below 16.
             s.minCode = 12;
             return s;
         }()},
        {"256 colours",
         [] {
             GifSpec s;
             s.globalCount = 256;
             s.minCode = 8;
             // 240 pixels with a clear and an end code are 242 codes of 9 bits, or 273 bytes, so
             // the image data needs two sub-blocks.
             s.screenW = s.w = 40;
             return s;
         }()},
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> gifs;
    for (auto &c : cases) {
        gifs.push_back({c.label, makeGif(c.spec)});
    }
    /* PIL-made files (compressing LZW, PIL's own tables). */
    ASSERT_EQ(runPython(dir->path, R"PY(
from PIL import Image
import numpy as np
y, x = np.mgrid[0:50, 0:70]
rgb = np.stack([x * 3, y * 5, (x * y) % 256], -1).astype('uint8')
im = Image.fromarray(rgb).quantize(64)
im.save('pil.gif')
im.save('pil_trns.gif', transparency=7)
im.save('pil_interlaced.gif', interlace=True)
)PY"),
              0);
    for (const char *f : {"pil.gif", "pil_trns.gif", "pil_interlaced.gif"}) {
        gifs.push_back({f, readFile(dir->file(f))});
    }
    expectLikePil(gifs);
}

TEST_F(GifCodec, ScreenLargerThanImage)
{
    GifSpec s;
    s.screenW = 100;
    s.screenH = 80;
    s.left = 20;
    s.top = 30;
    s.w = s.h = 10;
    Picture got = decodeWith(makeGif(s), nullptr);
    ASSERT_EQ(got.result, 0);
    ASSERT_EQ(got.width, 100);
    ASSERT_EQ(got.height, 80);
    std::vector<uint8_t> pal = table(16, 5);
    int wrong = 0;
    for (int y = 0; y < 80; y++) {
        for (int x = 0; x < 100; x++) {
            const uint8_t *p = &got.rgba[((size_t)y * 100 + x) * 4];
            bool inside = x >= 20 && x < 30 && y >= 30 && y < 40;
            if (inside) {
                // The same pattern as in makeGif, counted from the image's own corner: screen
                // pixel (20, 31) is i = 10 and has the value (70 + 1) % 16 = 7.
                int i = (y - 30) * 10 + (x - 20);
                int v = (i * 7 + i / 10) % 16;
                wrong += memcmp(p, &pal[3 * v], 3) != 0 || p[3] != 255;
            } else {
                wrong += p[0] || p[1] || p[2] || p[3]; /* never written */
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(GifCodec, ClaimsAndFailures)
{
    // Probes a fresh stream each time, so no case depends on where an earlier one stopped reading.
    auto probe = [](const std::vector<uint8_t> &b) {
        Jstream *s = Jstream_createMemory(b.data(), b.size());
        int r = ImvaraGif_probe(s);
        Jstream_release(s);
        return r;
    };
    EXPECT_EQ(probe(makeGif({})), 1);
    for (const char *v : {"GIF88a", "GIF87b", "GIF89b"}) {
        GifSpec s;
        s.version = v;
        EXPECT_EQ(probe(makeGif(s)), 0) << v;
    }
    std::vector<uint8_t> good = makeGif({});
    struct {
        // The probe claims every one of these, since their signature is good; the fault must come
        // out when decoding.
        const char *label;
        std::vector<uint8_t> gif;
    } failing[] = {
        {"image past the screen",
         [] {
             GifSpec s;
             s.left = 1;
             return makeGif(s);
         }()},
        {"image below the screen",
         [] {
             GifSpec s;
             s.top = 6;
             s.h = 1;
             return makeGif(s);
         }()},
        {"minimum code size 0",
         [] {
             GifSpec s;
             s.minCode = 0;
             // One sub-block with a single zero byte, given directly so that the literal writer is
             // not run with this code size.
             s.data = {1, 0, 0};
             return makeGif(s);
         }()},
        {"minimum code size 13",
         [] {
             GifSpec s;
             s.minCode = 13;
             s.data = {1, 0, 0};
             return makeGif(s);
         }()},
        {"no colour table",
         [] {
             GifSpec s;
             s.globalCount = 0;
             s.data = {1, 0, 0};
             return makeGif(s);
         }()},
        /* a table of 4 entries and the value 5 (code size 3 allows it) */
        {"value beyond the table",
         [] {
             GifSpec s;
             s.globalCount = 4;
             s.minCode = 3;
             s.pixels.assign(48, 1);
             s.pixels[17] = 5;
             return makeGif(s);
         }()},
        {"cut mid-image", std::vector<uint8_t>(good.begin(), good.end() - 12)},
        {"trailer only",
         [] {
             auto g = makeGif({});
             // Keeps the 13 bytes of header and screen descriptor and the 48 bytes of the global
             // table, then ends the file without an image.
             g.resize(13 + 48);
             g.push_back(';');
             return g;
         }()},
    };
    for (auto &c : failing) {
        EXPECT_EQ(probe(c.gif), 1) << c.label;
        EXPECT_EQ(decodeWith(c.gif, nullptr).result, -1) << c.label;
    }
    /* An end code before the last pixel keeps what came (and succeeds). */
    GifSpec early;
    // 20 of the 48 pixels, then the end code. Pixel 19 must have the colour of entry 2, which
    // starts at byte 6 of the table, and pixel 20 must stay untouched.
    early.data = literalLzw(std::vector<uint8_t>(20, 2), 4);
    Picture part = decodeWith(makeGif(early), nullptr);
    EXPECT_EQ(part.result, 0);
    std::vector<uint8_t> pal = table(16, 5);
    EXPECT_EQ(memcmp(&part.rgba[19 * 4], &pal[6], 3), 0);
    EXPECT_EQ(part.rgba[20 * 4 + 3], 0); /* not reached: never written */
}

TEST_F(GifCodec, AnImageChosenByIndexSkipsTheOnesBefore)
{
    /* Two images in one file: the first (interlaced, its own table) is
     * skipped, the second decodes as it does alone. */
    GifSpec first;
    first.interlaced = true;
    first.localCount = 16;
    first.pixels.assign(48, 3);
    std::vector<uint8_t> two = makeGif(first);
    two.pop_back(); /* its trailer */
    GifSpec second;
    second.pixels.resize(48);
    for (size_t i = 0; i < second.pixels.size(); i++) {
        second.pixels[i] = (uint8_t)(i * 7 % 16);
    }
    std::vector<uint8_t> alone = makeGif(second);
    size_t image = 13 + 3 * 16; /* after the header and the global table */
    // The copied part starts at the second file's comment extension, so the decoder meets that
    // between the two images.
    two.insert(two.end(), alone.begin() + (long)image, alone.end());
    for (bool truncated : {false, true}) {
        SCOPED_TRACE(truncated);
        std::vector<uint8_t> file = two;
        if (truncated) {
            // First everything taken from the second file goes, then 5 bytes more: the terminator
            // of the first image's sub-blocks and the last 4 bytes of its data.
            file.resize(two.size() - (alone.size() - image) - 5); /* the first image's data cut */
        }
        Jstream *s = Jstream_createMemory(file.data(), file.size());
        ImvaraGifDecoder *R = ImvaraGif_createDecoder(s);
        int32_t w = 0, h = 0;
        // The signature comes first because it yields the screen size that the screen descriptor
        // call is given.
        ASSERT_EQ(ImvaraGif_readSignature(s, &w, &h), 1);
        ASSERT_EQ(ImvaraGif_readScreenDescriptor(R, s, w, h), 0);
        ImvaraBitmap *b = ImvaraBitmap_createRGBA();
        // A last argument of 1 passes over the first image, and the call with 0 below then decodes
        // the second. A cut in the skipped image must already fail here.
        int32_t r = ImvaraGif_decodeImage(R, b, 1, 1);
        if (truncated) {
            EXPECT_EQ(r, -1);
        } else {
            ASSERT_EQ(r, 1);
            EXPECT_EQ(ImvaraGif_decodeImage(R, b, 1, 0), 1); /* the second, after the skipped first */
            Picture want = decodeWith(alone, nullptr);
            std::vector<uint8_t> got(want.rgba.size());
            ImvaraBitmap_readRGBA(b, got.data(), 0, 0, w, h);
            EXPECT_TRUE(got == want.rgba);
        }
        ImvaraBitmap_release(b);
        ImvaraGif_destroyDecoder(R);
        Jstream_release(s);
    }
}

TEST_F(GifCodec, CraftedLzwAndMutations)
{
    /* m = 2 (clear 4, end 5, first free entry 6) with an 8-entry table. */
    struct {
        const char *label;
        std::vector<std::pair<uint32_t, int>> codes;
    } crafted[] = {
        /* 7 (fresh, unchecked) then 6 = next and 0 make entries 6 -> 7 and
         * 7 -> 6: a two-entry prefix cycle; 6 then walks it. */
        {"prefix cycle", {{4, 3}, {7, 3}, {6, 3}, {0, 3}, {6, 4}, {6, 4}, {6, 4}}},
        /* a code beyond the next free entry */
        {"code past next", {{4, 3}, {0, 3}, {7, 3}, {1, 3}, {1, 3}}},
    };
    for (auto &c : crafted) {
        GifSpec s;
        // Eight colours make 6 and 7 valid indices, so these values are not refused for lying
        // outside the table.
        s.globalCount = 8;
        s.minCode = 2;
        // 4096 pixels are far more than the few codes ahead of the faulty one produce, so the
        // image cannot be complete before that code is read.
        s.w = s.screenW = 64;
        s.h = s.screenH = 64;
        s.data = rawCodes(c.codes);
        EXPECT_EQ(decodeWith(makeGif(s), nullptr).result, -1) << c.label;
    }
    /* Random mutations of a valid file never crash (ASan watches). */
    GifSpec base;
    base.interlaced = true;
    base.transparent = 2;
    base.localCount = 16;
    std::vector<uint8_t> good = makeGif(base);
    // A constant seed gives the same 200 damaged files on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> g = good;
        int flips = 1 + (int)(rng() % 6);
        // A position can come up twice and a new byte can equal the old one, so up to six bytes
        // change and sometimes none.
        for (int k = 0; k < flips; k++) {
            g[rng() % g.size()] = (uint8_t)rng();
        }
        Picture p = decodeWith(g, nullptr);
        EXPECT_GE(p.result, -1);
    }
    /* 65535 x 65535 announced by 20 bytes: refused before any allocation. */
    std::vector<uint8_t> huge = {'G',  'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF,
                                 0x80, 0,   0,   0,   0,   0,   0xFF, 0xFF, 0xFF, ','};
    // The pixels alone would need 65535 * 65535 * 4 bytes, about 17 GB.
    Picture p = decodeWith(huge, nullptr);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.width, 0); /* the bitmap was never resized */
}

} // namespace
