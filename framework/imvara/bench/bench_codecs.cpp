// The PNG, WebP and GIF codecs beside the readers scripts use today: PIL
// (timed inside Debian's python3), Tk 8.6's own photo readers (timed inside
// tclsh under a private Xvfb display) and dwebp's one-shot decode (its own
// -v timing, RGBA output as ours). Cases: a 12 MP PNG and a 12 MP lossy WebP decode (ours feeds
// 8 KiB pieces), a 2000 x 2000 full-palette GIF decode, PNG and WebP encode
// at default settings. Peer times are manual times of the same work.
// The WebP encode differs in one setting neither side lets its caller change
// here: both hand libwebp the same RGB pixels (imported as ARGB, quality 85,
// method 4, lossy, no alpha), but ours starts from libwebp's photo preset
// (spatial noise shaping 80, filter strength 30, sharpness 3, a dithered
// RGB-to-YUV conversion) and PIL from its default one (50, 60, 0, no
// dithering). PIL has no option for a preset, so the peer keeps its own;
// driven directly on this picture, libwebp takes about 6 percent longer with
// the photo preset, which our row carries. PIL encodes on one thread, ours
// on two (the same file either way).
#include "imvara.h"
#include <benchmark/benchmark.h>

#include "peer_ratio.h"

#include <jovsal/buffer.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Fixtures {
    std::string dir;
    std::vector<uint8_t> png, webp, gif;
    bool ok = false;

    Fixtures()
    {
        char tmpl[] = "/tmp/imvara-bench-codecs-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string code = "import numpy as np\nfrom PIL import Image\n"
                           "y, x = np.mgrid[0:3000, 0:4000]\n"
                           "rng = np.random.default_rng(7)\n"
                           "rgb = np.stack([(x // 7) % 256, (y // 5) % 256, (x + y) // 30 % 256], -1)\n"
                           "rgb = (rgb + rng.integers(0, 12, rgb.shape)).clip(0, 255).astype('uint8')\n"
                           "Image.fromarray(rgb).save('photo.png')\n"
                           "Image.fromarray(rgb[:2000, :2000]).quantize(256).save('palette.gif')\n";
        std::ofstream(dir + "/gen.py") << code;
        std::string cmd =
            "cd '" + dir + "' && /usr/bin/python3 gen.py && cwebp -quiet -q 85 " + "photo.png -o photo.webp";
        ok = system(cmd.c_str()) == 0;
        png = read("photo.png");
        webp = read("photo.webp");
        gif = read("palette.gif");
        ok = ok && !png.empty() && !webp.empty() && !gif.empty();
    }
    ~Fixtures()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::vector<uint8_t> read(const char *name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

Fixtures &fixtures()
{
    static Fixtures f;
    return f;
}

/* One number printed by a command (seconds), or -1. */
double secondsFrom(const std::string &cmd, const char *scan = "%lf")
{
    FILE *p = popen(cmd.c_str(), "r");
    double s = -1;
    if (!p) {
        return -1;
    }
    char line[512];
    while (fgets(line, sizeof line, p)) {
        if (sscanf(line, scan, &s) == 1) {
            break;
        }
    }
    pclose(p);
    return s;
}

void decode(benchmark::State &state, std::vector<uint8_t> Fixtures::*which)
{
    Fixtures &f = fixtures();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    const std::vector<uint8_t> &bytes = f.*which;
    for (auto _ : state) {
        ImvaraBitmap *b = ImvaraBitmap_createRGBA();
        Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
        if (Imvara_decode(b, s, nullptr) != 0) {
            state.SkipWithError("decode failed");
        }
        Jstream_release(s);
        ImvaraBitmap_release(b);
    }
}

void encode(benchmark::State &state, const char *format)
{
    Fixtures &f = fixtures();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    ImvaraBitmap *b = ImvaraBitmap_createRGB();
    Jstream *in = Jstream_createMemory(f.png.data(), f.png.size());
    Imvara_decode(b, in, nullptr);
    Jstream_release(in);
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setFormat(o, ImvaraFormatRegistry_findByName(format));
    for (auto _ : state) {
        Jbuffer *buf = Jbuffer_create();
        Jstream *s = Jstream_createBuffer(buf);
        if (Imvara_encode(b, s, o) != 0) {
            state.SkipWithError("encode failed");
        }
        Jstream_release(s);
        Jbuffer_release(buf);
    }
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(b);
}

void peer(benchmark::State &state, const std::string &cmd)
{
    if (!fixtures().ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    for (auto _ : state) {
        double s = secondsFrom(cmd);
        if (s <= 0) {
            state.SkipWithError("peer did not answer");
            break;
        }
        state.SetIterationTime(s);
    }
}

std::string pil(const std::string &work)
{
    return "cd '" + fixtures().dir + "' && /usr/bin/python3 -c \"import time\nfrom PIL import Image\n" +
           "t = time.perf_counter()\n" + work + "\nprint(time.perf_counter() - t)\"";
}

std::string tk(const char *file)
{
    return "cd '" + fixtures().dir +
           "' && xvfb-run -a tclsh <<'EOF'\npackage require Tk\n"
           "set t [clock microseconds]\nimage create photo p -file " +
           file + "\nputs [expr {([clock microseconds] - $t) / 1e6}]\nexit\nEOF";
}

void pilPngDecode(benchmark::State &s)
{
    peer(s, pil("Image.open('photo.png').load()"));
}
void tkPngDecode(benchmark::State &s)
{
    peer(s, tk("photo.png"));
}
void pilGifDecode(benchmark::State &s)
{
    peer(s, pil("Image.open('palette.gif').load()"));
}
void tkGifDecode(benchmark::State &s)
{
    peer(s, tk("palette.gif"));
}
void dwebpDecode(benchmark::State &s)
{
    for (auto _ : s) {
        if (!fixtures().ok) {
            s.SkipWithError("fixtures could not be made");
            break;
        }
        double t =
            secondsFrom("dwebp -v -nofancy '" + fixtures().path("photo.webp") + "' -pam -o /dev/null 2>&1",
                        "Time to decode picture: %lfs");
        if (t <= 0) {
            s.SkipWithError("dwebp did not answer");
            break;
        }
        s.SetIterationTime(t);
    }
}
void pilPngEncode(benchmark::State &s)
{
    peer(s, pil("import io\nim = Image.open('photo.png'); im.load()\nt = time.perf_counter()\n"
                "im.save(io.BytesIO(), 'PNG')"));
}
void pilWebpEncode(benchmark::State &s)
{
    peer(s, pil("import io\nim = Image.open('photo.png'); im.load()\nt = time.perf_counter()\n"
                "im.save(io.BytesIO(), 'WEBP', quality=85)"));
}

} // namespace

BENCHMARK_CAPTURE(decode, png, &Fixtures::png)->Name("ours/png_decode_12mp")->Unit(benchmark::kMillisecond);
BENCHMARK(pilPngDecode)
    ->Name("pil/png_decode_12mp")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tkPngDecode)
    ->Name("tk/png_decode_12mp")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
/* Five repetitions a side, interleaved: a decode takes about a tenth of a
 * second, and the two sides were a few percent apart. */
BENCHMARK_CAPTURE(decode, webp, &Fixtures::webp)
    ->Name("ours/webp_decode_12mp")
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(dwebpDecode)
    ->Name("dwebp/webp_decode_12mp")
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, gif, &Fixtures::gif)->Name("ours/gif_decode_4mp")->Unit(benchmark::kMillisecond);
BENCHMARK(pilGifDecode)
    ->Name("pil/gif_decode_4mp")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tkGifDecode)
    ->Name("tk/gif_decode_4mp")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
/* Three repetitions a side, interleaved, for the encodes: one takes one to
 * three seconds, so a single sample of ours against two of PIL's left the
 * ratio to one moment of the machine's load (0.76x to 1.23x in three runs
 * of the same build). */
BENCHMARK_CAPTURE(encode, png, "png")
    ->Name("ours/png_encode_12mp")
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pilPngEncode)
    ->Name("pil/png_encode_12mp")
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, webp, "webp")
    ->Name("ours/webp_encode_12mp")
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pilWebpEncode)
    ->Name("pil/webp_encode_12mp")
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

PEER_RATIO_MAIN()
