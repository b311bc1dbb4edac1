/*
 * test_webp_codec.cpp -- the WebP codec against libwebp's own tools: lossy,
 * lossless and alpha files from cwebp decode exactly as `dwebp -nofancy`
 * (also resized and cropped), headers that are not WebP or are cut short
 * fail, and encoding is read back by dwebp; the effort-to-method mapping and
 * the threaded encode are checked byte for byte against libwebp driven
 * directly on one thread.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"

#include <jovsal/log.h>
#include <math.h>
#include <webp/encode.h>

namespace {

LogCapture logCapture("/tmp/imvara-webp-log-XXXXXX");

const char *kMakeFixtures = R"PY(
from PIL import Image, ImageFilter
import numpy as np, subprocess
w, h = 96, 64
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([x * 255 // w, y * 255 // h, (x + y) * 2 % 256], -1).astype('uint8')
a = np.clip((x - 10) * 6, 0, 255).astype('uint8')
smooth = np.array(Image.fromarray(rgb).filter(ImageFilter.GaussianBlur(1)))
Image.fromarray(smooth).save('rgb.png')
Image.fromarray(np.dstack([smooth, a])).save('rgba.png')
Image.new('RGB', (1, 1), (10, 200, 30)).save('one.png')
for args, out in ((['-q', '80', 'rgb.png'], 'lossy.webp'),
                  (['-lossless', 'rgb.png'], 'lossless.webp'),
                  (['-q', '80', 'rgba.png'], 'alpha.webp'),
                  (['-lossless', 'one.png'], 'one.webp')):
    subprocess.check_call(['cwebp', '-quiet'] + args + ['-o', out])
)PY";

/* RGBA pixels of a PAM file written by dwebp. */
bool readPam(const std::string &path, int &w, int &h, std::vector<uint8_t> &rgba)
{
    std::vector<uint8_t> f = readFile(path);
    std::string text(f.begin(), f.end());
    size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) {
        return false;
    }
    if (sscanf(strstr(text.c_str(), "WIDTH"), "WIDTH %d", &w) != 1 ||
        sscanf(strstr(text.c_str(), "HEIGHT"), "HEIGHT %d", &h) != 1) {
        return false;
    }
    rgba.assign(f.begin() + (long)end + 7, f.end());
    return rgba.size() == (size_t)w * h * 4;
}

/* PSNR of two RGBA pictures over premultiplied colours (the encoder may
 * change the colour under alpha 0) and alpha. */
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) {
        size_t al = i | 3;
        double x = (i & 3) == 3 ? a[i] : a[i] * a[al] / 255.0;
        double y = (i & 3) == 3 ? b[i] : b[i] * b[al] / 255.0;
        sum += (x - y) * (x - y);
    }
    double mse = sum / (double)a.size();
    return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

class WebpCodec : public PythonFixtureSuite<WebpCodec> {
public:
    static const char *fixtureScript() { return kMakeFixtures; }

protected:
    /* dwebp -nofancy with extra arguments, as RGBA. */
    std::vector<uint8_t> dwebp(const char *file, const std::string &args, int &w, int &h)
    {
        std::string out = dir->file("ref.pam");
        std::vector<uint8_t> rgba;
        if (run("dwebp -quiet -nofancy " + args + " '" + dir->file(file) + "' -pam -o '" + out + "'") != 0 ||
            !readPam(out, w, h, rgba)) {
            rgba.clear();
        }
        return rgba;
    }
};

TEST_F(WebpCodec, DecodesLikeDwebp)
{
    struct {
        const char *file;
        int32_t maxW, maxH;
        int scale;
        float cropX, cropY, cropW, cropH; /* cropW 0: no crop */
        const char *dwebpArgs;
    } cases[] = {
        {"lossy.webp", 0, 0, IMVARA_SCALE_NONE, 0, 0, 0, 0, ""},
        {"lossless.webp", 0, 0, IMVARA_SCALE_NONE, 0, 0, 0, 0, ""},
        {"alpha.webp", 0, 0, IMVARA_SCALE_NONE, 0, 0, 0, 0, ""},
        /* scaled inside libwebp */
        {"lossy.webp", 48, 32, IMVARA_SCALE_STRETCH, 0, 0, 0, 0, "-resize 48 32"},
        {"alpha.webp", 48, 32, IMVARA_SCALE_STRETCH, 0, 0, 0, 0, "-resize 48 32"},
        /* cropped inside libwebp: the left half, then an odd corner */
        {"lossy.webp", 0, 0, IMVARA_SCALE_NONE, 0, 0, 48, 64, "-crop 0 0 48 64"},
        {"lossless.webp", 0, 0, IMVARA_SCALE_NONE, 13, 7, 41, 29, "-crop 13 7 41 29"},
        {"one.webp", 0, 0, IMVARA_SCALE_NONE, 0, 0, 0, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.dwebpArgs);
        ImvaraFormatOptions *o = sizedOptions(c.maxW, c.maxH, c.scale);
        if (c.cropW > 0) {
            ImvaraFormatOptions_setAnchors(o, c.cropX, c.cropY, c.cropW, c.cropH);
        }
        Picture got = decodeWith(bytes(c.file), o);
        ImvaraFormatOptions_release(o);
        ASSERT_EQ(got.result, 0);
        int w, h;
        std::vector<uint8_t> want = dwebp(c.file, c.dwebpArgs, w, h);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        EXPECT_TRUE(got.rgba == want) << "max diff " << maxDiff(got.rgba, want);
    }
    EXPECT_LT(bytes("one.webp").size(), 48u);
}

TEST_F(WebpCodec, HeadersRgbTargetsAndRefusals)
{
    std::vector<uint8_t> lossy = bytes("lossy.webp");
    auto probe = [](std::vector<uint8_t> b) {
        Jstream *s = Jstream_createMemory(b.data(), b.size());
        int r = ImvaraWebp_probe(s);
        Jstream_release(s);
        return r;
    };
    struct {
        size_t at;
        std::string with;
        int claimed;
    } headers[] = {
        {0, "", 1},   {8, "WAVE", 0}, {15, "L", 1},
        {15, "X", 1}, {15, "Y", 0},   {4, std::string("\x04\0\0\0", 4), 0}, /* RIFF size below 8 */
    };
    for (auto &c : headers) {
        std::vector<uint8_t> b = lossy;
        std::copy(c.with.begin(), c.with.end(), b.begin() + (long)c.at);
        EXPECT_EQ(probe(b), c.claimed) << c.at << " " << c.with;
    }
    /* Shorter than the RIFF size: fails. */
    std::vector<uint8_t> cut(lossy.begin(), lossy.end() - 20);
    EXPECT_EQ(decodeWith(cut, nullptr).result, -1);
    /* RGB targets decode the same colours; bgra is refused with its line. */
    Picture rgba = decodeWith(lossy, nullptr), rgb = decodeWith(lossy, nullptr, 11);
    ASSERT_EQ(rgb.result, 0);
    EXPECT_TRUE(rgb.rgba == rgba.rgba);
    JovLog_setPriority(JOVLOG_DEBUG);
    logCapture.newLog();
    EXPECT_EQ(decodeWith(lossy, nullptr, 2).result, -1);
    EXPECT_NE(logCapture.newLog().find("currently only support RGB, RGBA webp decoding"), std::string::npos);
}

TEST_F(WebpCodec, EncodeReadBackByDwebp)
{
    struct {
        const char *source;
        int mode;
    } cases[] = {{"rgb.png", 11}, {"rgba.png", 1}, {"rgb.png", 5}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const char *source = c.source;
        Picture src = decodeWith(bytes(source), nullptr);
        ASSERT_EQ(src.result, 0);
        ImvaraBitmap *b = ImvaraBitmap_createMemory(c.mode);
        ImvaraBitmap_resize(b, src.width, src.height);
        ImvaraBitmap_writeRGBABlock(b, src.rgba.data(), 0, 0, src.width, src.height, 0);
        int status;
        std::vector<uint8_t> webp = encodeAs("webp", b, nullptr, status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(writeFile(dir->file("enc.webp"), webp.data(), webp.size()));
        int w, h;
        std::vector<uint8_t> back = dwebp("enc.webp", "", w, h);
        std::vector<uint8_t> want(src.rgba.size());
        ImvaraBitmap_readRGBA(b, want.data(), 0, 0, src.width, src.height);
        EXPECT_GE(psnr(back, want), 35.0);
        ImvaraBitmap_release(b);
    }
    JovLog_setPriority(JOVLOG_DEBUG);
    logCapture.newLog();
    ImvaraBitmap *grey = patternBitmap(13, 8, 8);
    int status;
    encodeAs("webp", grey, nullptr, status);
    EXPECT_EQ(status, -1);
    EXPECT_NE(logCapture.newLog().find("currently only support RGB, RGBX, RGBA webp encoding"),
              std::string::npos);
    ImvaraBitmap_release(grey);
    ImvaraBitmap *rgb = patternBitmap(11, 16, 16);
    Jstream *refuse = refusingStream();
    EXPECT_EQ(ImvaraWebp_encode(rgb, refuse, nullptr), -1);
    Jstream_release(refuse);
    ImvaraBitmap_release(rgb);
}

int collect(const uint8_t *data, size_t size, const WebPPicture *picture)
{
    auto *out = (std::vector<uint8_t> *)picture->custom_ptr;
    out->insert(out->end(), data, data + size);
    return 1;
}

/* What a single-threaded libwebp writes for the bitmap (RGB, RGBX or RGBA)
 * with the photo preset at quality 85 and the given method (-1: the
 * preset's). */
std::vector<uint8_t> libwebpReference(ImvaraBitmap *b, int method)
{
    std::vector<uint8_t> out;
    WebPConfig config;
    WebPConfigPreset(&config, WEBP_PRESET_PHOTO, 85.0f);
    if (method >= 0) {
        config.method = method;
    }
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = ImvaraBitmap_getWidth(b);
    picture.height = ImvaraBitmap_getHeight(b);
    picture.writer = collect;
    picture.custom_ptr = &out;
    ImvaraBitmap_lock(b);
    const uint8_t *pixels = (const uint8_t *)ImvaraBitmap_getBuffer(b);
    int pitch = ImvaraBitmap_getPitch(b), mode = ImvaraBitmap_getColormode(b);
    if (mode == 1) {
        WebPPictureImportRGBA(&picture, pixels, pitch);
    } else if (mode == 5) {
        WebPPictureImportRGBX(&picture, pixels, pitch);
    } else {
        WebPPictureImportRGB(&picture, pixels, pitch);
    }
    ImvaraBitmap_unlock(b);
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    return out;
}

TEST_F(WebpCodec, EffortChoosesTheMethod)
{
    Picture src = decodeWith(bytes("rgb.png"), nullptr);
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    ImvaraBitmap_resize(b, src.width, src.height);
    ImvaraBitmap_writeRGBABlock(b, src.rgba.data(), 0, 0, src.width, src.height, 0);
    struct {
        int effort, method;
    } cases[] = {{45, 3}, {100, 6}, {0, 0}, {-1, -1} /* unset: the preset's */};
    std::vector<std::vector<uint8_t>> seen;
    for (auto &c : cases) {
        SCOPED_TRACE(c.effort);
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setEffort(o, c.effort);
        int status;
        std::vector<uint8_t> ours = encodeAs("webp", b, o, status);
        ImvaraFormatOptions_release(o);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(ours == libwebpReference(b, c.method));
        seen.push_back(ours);
    }
    /* The methods really produce different files for this picture. */
    EXPECT_FALSE(seen[0] == seen[1] && seen[1] == seen[2]);
    ImvaraBitmap_release(b);
}

/* The encoder runs libwebp on two threads (analysis, alpha plane): its file
 * is the same bytes as libwebp's single-threaded one, for every input mode,
 * at sizes from one pixel to more macroblock rows than the analysis splits,
 * odd sizes included. */
TEST_F(WebpCodec, TwoThreadsWriteTheSingleThreadedFile)
{
    struct {
        int mode;
        int32_t w, h;
    } cases[] = {{11, 1, 1},    {1, 1, 1},     {5, 1, 1},    {11, 17, 3},   {1, 3, 17},
                 {11, 333, 97}, {1, 333, 97},  {5, 333, 97}, {11, 64, 513}, {1, 640, 33},
                 {1, 1000, 1}, {11, 1, 1000}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.w << "x" << c.h);
        ImvaraBitmap *b = patternBitmap(c.mode, c.w, c.h, (uint32_t)(c.w + c.h));
        ASSERT_NE(b, nullptr);
        int status;
        std::vector<uint8_t> ours = encodeAs("webp", b, nullptr, status);
        ASSERT_EQ(status, 0);
        std::vector<uint8_t> want = libwebpReference(b, -1);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(ours == want) << ours.size() << " vs " << want.size() << " bytes";
        ImvaraBitmap_release(b);
    }
}

} // namespace
