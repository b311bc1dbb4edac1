/*
 * codec_test_util.h -- helpers shared by the PNG, WebP, GIF and BMP codec
 * tests: decoding bytes through the registry into RGBA, encoding into
 * memory or a stream that refuses bytes, PIL as the pixel oracle, and the
 * process's peak resident size for the memory bounds.
 */
#ifndef IMVARA_CODEC_TEST_UTIL_H
#define IMVARA_CODEC_TEST_UTIL_H

#include <gtest/gtest.h>

#include "imvara.h"
#include "imvara_test_util.h"

#include <jovsal/buffer.h>
#include <jovsal/stream.h>

#include <stdlib.h>
#include <string.h>

/* A line of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when absent. */
inline int64_t statusKb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) {
        return -1;
    }
    char line[256];
    int64_t kb = -1;
    while (kb < 0 && fgets(line, sizeof line, f)) {
        if (strncmp(line, key, strlen(key)) == 0) {
            kb = atoll(line + strlen(key));
        }
    }
    fclose(f);
    return kb;
}

/* Sets the peak resident size (VmHWM) to the current one; false when the
 * kernel does not offer it. */
inline bool resetPeakResident()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) {
        return false;
    }
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

/* A bitmap of any colour mode over a renderer of the test's own (memory
 * bitmaps take only a few modes): a growable buffer, rows packed. */
struct AnyModePixels {
    int mode;
    std::vector<uint8_t> bytes;
};

inline int anyModeLock(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    auto *p = (AnyModePixels *)ImvaraBitmap_getRendererData(b);
    g->buffer = p->bytes.data();
    g->pitch = g->width * ImvaraColormode_getBytesPerPixel(p->mode);
    return 0;
}

inline int anyModeResize(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    auto *p = (AnyModePixels *)ImvaraBitmap_getRendererData(b);
    p->bytes.assign((size_t)g->width * g->height * ImvaraColormode_getBytesPerPixel(p->mode) + 1, 0);
    return 0;
}

inline int anyModeDestroy(ImvaraBitmap *b)
{
    delete (AnyModePixels *)ImvaraBitmap_getRendererData(b);
    return 0;
}

inline int anyModeSetup(ImvaraBitmap *b, ImvaraRendererOps *ops, ImvaraRendererGeometry *g)
{
    auto *p = (AnyModePixels *)ImvaraBitmap_getRendererData(b);
    ImvaraRendererOps_setLock(ops, anyModeLock);
    ImvaraRendererOps_setResize(ops, anyModeResize);
    ImvaraRendererOps_setDestroy(ops, anyModeDestroy);
    g->colormode = p->mode;
    g->width = g->height = 0;
    return 0;
}

inline ImvaraBitmap *anyModeBitmap(int mode)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(mode);
    if (b) {
        return b;
    }
    return ImvaraBitmap_createRenderer(anyModeSetup, new AnyModePixels{mode, {}});
}

/* A decoded picture: its size and straight RGBA pixels, row after row. */
struct Picture {
    int result = -1;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

/* Decodes bytes through Imvara_decode (options may be null) into a bitmap
 * of the colour mode, read back as RGBA. */
inline Picture decodeWith(const std::vector<uint8_t> &bytes, ImvaraFormatOptions *o, int mode = 1)
{
    Picture p;
    ImvaraBitmap *b = anyModeBitmap(mode);
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    p.result = Imvara_decode(b, s, o);
    Jstream_release(s);
    p.width = ImvaraBitmap_getWidth(b);
    p.height = ImvaraBitmap_getHeight(b);
    if (p.width > 0 && p.height > 0) {
        p.rgba.resize((size_t)p.width * p.height * 4);
        ImvaraBitmap_readRGBA(b, p.rgba.data(), 0, 0, p.width, p.height);
    }
    ImvaraBitmap_release(b);
    return p;
}

inline ImvaraFormatOptions *sizedOptions(int32_t w, int32_t h, int mode)
{
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setScaleMode(o, mode);
    if (w > 0) {
        ImvaraFormatOptions_setMaxSize(o, w, h);
    }
    ImvaraFormatOptions_setResizeTarget(o, 1);
    return o;
}

/* A bitmap of the mode and size filled with a fixed pattern (every byte a
 * function of its position), or null. */
inline ImvaraBitmap *patternBitmap(int mode, int32_t w, int32_t h, uint32_t seed = 1)
{
    ImvaraBitmap *b = anyModeBitmap(mode);
    if (!b || ImvaraBitmap_resize(b, w, h) < 0 || ImvaraBitmap_lock(b) != 0) {
        return b;
    }
    uint8_t *p = (uint8_t *)ImvaraBitmap_getBuffer(b);
    int32_t pitch = ImvaraBitmap_getPitch(b);
    int bpp = ImvaraBitmap_getBytesPerPixel(b);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w * bpp; x++) {
            p[(size_t)y * pitch + x] = (uint8_t)((x * 7 + y * 13 + seed * 31 + (x * y) / 5) & 0xFF);
        }
    }
    ImvaraBitmap_unlock(b);
    return b;
}

/* Encodes with encode (an encoder's signature; null fails) into memory;
 * status gets the result. */
inline std::vector<uint8_t> encodeWith(ImvaraFormatEncodeFunc encode, ImvaraBitmap *b, ImvaraFormatOptions *o,
                                       int &status)
{
    Jbuffer *buf = Jbuffer_create();
    Jstream *s = Jstream_createBuffer(buf);
    status = encode ? encode(b, s, o) : -1;
    Jstream_release(s);
    size_t n = 0;
    char *p = Jbuffer_get(buf, &n);
    std::vector<uint8_t> out(p, p + n);
    Jbuffer_release(buf);
    return out;
}

/* Encodes through the named format into memory; status gets the result. */
inline std::vector<uint8_t> encodeAs(const char *format, ImvaraBitmap *b, ImvaraFormatOptions *o, int &status)
{
    return encodeWith(ImvaraFormat_getEncode(ImvaraFormatRegistry_findByName(format)), b, o, status);
}

inline int32_t refuseWrite(Jstream *, const void *, int32_t)
{
    return -1;
}

/* A writable stream without a write cache whose every write fails. */
inline Jstream *refusingStream()
{
    Jstream *s = Jstream_createWritable("refuse", nullptr, refuseWrite, nullptr, nullptr);
    Jstream_setWriteSize(s, 0);
    return s;
}

/* The RGBA pixels PIL gives for the first frame of a file (16-bit grey as
 * its high byte); the size through w and h. */
inline std::vector<uint8_t> pilRGBA(const std::string &path, int &w, int &h)
{
    std::string out = capture(std::string(python()) +
                              " -c \"import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                              "im.seek(0)\nif im.mode.startswith('I'):\n  import numpy as np\n  "
                              "a=(np.array(im).astype('uint32')>>8)."
                              "astype('uint8')\n  im=Image.fromarray(a,'L')\nim=im.convert('RGBA')\n"
                              "sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())\" '" +
                              path + "'");
    size_t nl = out.find('\n');
    w = h = 0;
    if (nl == std::string::npos || sscanf(out.c_str(), "%d %d", &w, &h) != 2) {
        return {};
    }
    return std::vector<uint8_t>(out.begin() + (long)nl + 1, out.end());
}

/* PIL's RGBA pixels for many files in one python run (python starts slowly):
 * each file gets a twin "<path>.pil" that pilRGBAOf reads. */
inline bool pilRGBAMany(const std::vector<std::string> &paths)
{
    std::string list;
    for (auto &p : paths) {
        list += " '" + p + "'";
    }
    return run(std::string(python()) +
               " -c \"import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
               "  im=Image.open(p)\n  im.seek(0)\n  if im.mode.startswith('I'):\n"
               "    import numpy as np\n    a=(np.array(im).astype('uint32')>>8).astype('uint8')\n"
               "    im=Image.fromarray(a,'L')\n  im=im.convert('RGBA')\n"
               "  open(p+'.pil','wb').write(b'%d %d\\n'%im.size+im.tobytes())\"" +
               list) == 0;
}

inline std::vector<uint8_t> pilRGBAOf(const std::string &path, int &w, int &h)
{
    std::vector<uint8_t> f = readFile(path + ".pil");
    std::string head(f.begin(), f.begin() + (long)std::min<size_t>(f.size(), 32));
    size_t nl = head.find('\n');
    w = h = 0;
    if (nl == std::string::npos || sscanf(head.c_str(), "%d %d", &w, &h) != 2) {
        return {};
    }
    return std::vector<uint8_t>(f.begin() + (long)nl + 1, f.end());
}

/* The largest difference between two equally long byte vectors (256 when
 * the lengths differ). */
inline int maxDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size()) {
        return 256;
    }
    int d = 0;
    for (size_t i = 0; i < a.size(); i++) {
        d = std::max(d, abs((int)a[i] - (int)b[i]));
    }
    return d;
}

/* Runs a Python snippet (Debian's python3 with PIL and numpy) in a folder;
 * its exit status. */
inline int runPython(const std::string &dir, const std::string &code)
{
    std::string path = dir + "/gen.py";
    if (!writeFile(path, code.data(), code.size())) {
        return -1;
    }
    return run("cd '" + dir + "' && " + python() + " gen.py");
}

/* A codec test suite whose fixture files a Python script (Suite::fixtureScript())
 * makes once, in a temporary folder its tests share. */
template <class Suite>
class PythonFixtureSuite : public ::testing::Test {
protected:
    static inline TempDir *dir = nullptr;
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        ASSERT_EQ(runPython(dir->path, Suite::fixtureScript()), 0);
    }
    static void TearDownTestSuite() { delete dir; }
    std::vector<uint8_t> bytes(const char *name) { return readFile(dir->file(name)); }
};

#endif
