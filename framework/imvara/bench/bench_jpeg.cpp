// JPEG beside PIL (Debian's python3-pil, timed inside python and reported as
// manual time) and djpeg: a 24 MP quality-90 JPEG to a thumbnail within
// 500 x 500 (PIL's draft + thumbnail; ours scales inside the decoder), its
// full decode, and a quality-85 encode of 12 MP held as RGB and as opaque RGBA
// (the path of a script image's save; PIL converts to RGB first, as a script
// must). The pictures are made once
// per run in a scratch folder.
// Both sides of a pair use the same inverse DCT and upsampling: the full
// decode beside PIL asks ours for quality 90 (libjpeg's accurate integer
// DCT and fancy upsampling, what PIL's load uses), while the decode into a
// kept image keeps our default fast path (fast integer DCT, no fancy
// upsampling, no block smoothing) and djpeg is told the same DCT and
// upsampling (-dct fast -nosmooth; its -nosmooth is the plain upsampling).
#include "imvara.h"
#include "peer_ratio.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Fixture {
    std::string dir;
    std::string jpeg; /* 6000 x 4000, quality 90 */
    std::string ppm; /* 4000 x 3000 RGB for the encode */
    std::vector<uint8_t> jpegBytes;
    std::vector<uint8_t> rgb;
    int32_t encodeWidth = 4000, encodeHeight = 3000;
    bool ok = false;

    Fixture()
    {
        dir = "/tmp/bench-jpeg-" + std::to_string(getpid());
        jpeg = dir + "/big.jpg";
        ppm = dir + "/encode.ppm";
        std::string cmd = "mkdir -p " + dir +
                          " && /usr/bin/python3 -c \""
                          "from PIL import Image\n"
                          "def picture(w, h):\n"
                          "    r = Image.linear_gradient('L').resize((w, h))\n"
                          "    g = Image.effect_noise((w, h), 24)\n"
                          "    b = Image.radial_gradient('L').resize((w, h))\n"
                          "    return Image.merge('RGB', (r, g, b))\n"
                          "picture(6000, 4000).save('" +
                          jpeg +
                          "', quality=90)\n"
                          "picture(4000, 3000).save('" +
                          ppm + "')\n\"";
        if (system(cmd.c_str()) != 0) {
            return;
        }
        jpegBytes = readFile(jpeg);
        std::vector<uint8_t> p = readFile(ppm);
        size_t header = std::string("P6\n4000 3000\n255\n").size();
        if (jpegBytes.empty() || p.size() != header + (size_t)encodeWidth * encodeHeight * 3) {
            return;
        }
        rgb.assign(p.begin() + (long)header, p.end());
        ok = true;
    }
    ~Fixture()
    {
        std::string cmd = "rm -rf " + dir;
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
    static std::vector<uint8_t> readFile(const std::string &path)
    {
        std::vector<uint8_t> bytes;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            return bytes;
        }
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        fclose(f);
        return bytes;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

/* Decodes the big JPEG into an RGBA image, within 500 x 500 when asked; a
 * new image every time, or again into the same one (as `load` into an
 * existing image of that size, which keeps its pixel memory). */
void oursDecode(benchmark::State &state, bool thumbnail, bool reuse, bool accurate = false)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (accurate) {
        ImvaraFormatOptions_setQuality(o, 90);
    }
    if (thumbnail) {
        ImvaraFormatOptions_setScaleMode(o, 1);
        ImvaraFormatOptions_setMaxSize(o, 500, 500);
    }
    ImvaraBitmap *kept = reuse ? ImvaraBitmap_createMemory(1) : nullptr;
    if (kept) {
        /* One decode outside the clock gives the image its memory. */
        Jstream *in = Jstream_createMemory(f.jpegBytes.data(), f.jpegBytes.size());
        Imvara_decode(kept, in, o);
        Jstream_release(in);
    }
    for (auto _ : state) {
        ImvaraBitmap *b = reuse ? kept : ImvaraBitmap_createMemory(1);
        Jstream *in = Jstream_createMemory(f.jpegBytes.data(), f.jpegBytes.size());
        if (Imvara_decode(b, in, o) != 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(ImvaraBitmap_getWidth(b));
        Jstream_release(in);
        if (!reuse) {
            ImvaraBitmap_release(b);
        }
    }
    if (kept) {
        ImvaraBitmap_release(kept);
    }
    ImvaraFormatOptions_release(o);
}

/* The encode of the 12 MP picture held in a bitmap of the given mode: 11
 * (RGB), or 1 (RGBA, opaque: what every script image holds, so the path a
 * script's save takes). */
void oursEncode(benchmark::State &state, int mode)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    ImvaraBitmap *b = ImvaraBitmap_createMemory(mode);
    ImvaraBitmap_resize(b, f.encodeWidth, f.encodeHeight);
    ImvaraBitmap_write(b, f.rgb.data(), f.encodeWidth, f.encodeHeight, f.encodeWidth * 3, 11);
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setQuality(o, 85);
    for (auto _ : state) {
        Jbuffer *buffer = Jbuffer_create();
        Jstream *out = Jstream_createBuffer(buffer);
        if (Imvara_encode(b, out, o) != 0) {
            state.SkipWithError("encode failed");
        }
        Jstream_release(out);
        benchmark::DoNotOptimize(Jbuffer_length(buffer));
        Jbuffer_release(buffer);
    }
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(b);
}

/* Seconds PIL takes for one round of the work (-1 when python fails); the
 * input is read before the clock starts. */
double pilSeconds(const std::string &what)
{
    Fixture &f = fixture();
    std::string code = "import io, time\nfrom PIL import Image\n";
    if (what == "encode") {
        code += "im = Image.open('" + f.ppm +
                "'); im.load()\n"
                "t = time.perf_counter()\n"
                "im.save(io.BytesIO(), 'JPEG', quality=85)\n";
    } else if (what == "encode_rgba") {
        /* PIL writes no alpha to JPEG: a script converts to RGB first. */
        code += "im = Image.open('" + f.ppm +
                "').convert('RGBA'); im.load()\n"
                "t = time.perf_counter()\n"
                "im.convert('RGB').save(io.BytesIO(), 'JPEG', quality=85)\n";
    } else {
        code += "data = open('" + f.jpeg +
                "', 'rb').read()\n"
                "t = time.perf_counter()\n"
                "im = Image.open(io.BytesIO(data))\n";
        if (what == "thumbnail") {
            code += "im.draft('RGB', (500, 500)); im.thumbnail((500, 500))\n";
        } else {
            code += "im.load()\n";
        }
    }
    return peer_ratio::pythonSeconds(code);
}

void pil(benchmark::State &state, const char *what)
{
    if (!fixture().ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    peer_ratio::manualSeconds(
        state, [&] { return pilSeconds(what); }, "python3-pil did not answer");
}

/* djpeg's full decode of the same file (process start included, output
 * discarded: it never holds the whole picture, so it is compared with a
 * decode into an image whose memory is already there). */
void djpeg(benchmark::State &state)
{
    if (!fixture().ok) {
        state.SkipWithError("fixtures could not be made");
        return;
    }
    std::string cmd = "djpeg -dct fast -nosmooth -outfile /dev/null '" + fixture().jpeg + "'";
    for (auto _ : state) {
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
        clock_gettime(CLOCK_MONOTONIC, &b);
        state.SetIterationTime((double)(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9);
    }
}

} // namespace

/* The thumbnail and the full decode take five iterations, as their peers
 * do: a full decode lasts longer than the minimum time, so it would
 * otherwise be one sample against the peer's mean of five. */
BENCHMARK_CAPTURE(oursDecode, thumbnail, true, false)
    ->Name("ours/thumbnail")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pil, thumbnail, "thumbnail")
    ->Name("pil/thumbnail")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursDecode, decode, false, false, true)
    ->Name("ours/decode")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursDecode, decodeinto, false, true)
    ->Name("ours/decodeinto")
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pil, decode, "decode")
    ->Name("pil/decode")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(djpeg)->Name("djpeg/decodeinto")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursEncode, encode, 11)->Name("ours/encode")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pil, encode, "encode")
    ->Name("pil/encode")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursEncode, encode_rgba, 1)->Name("ours/encode_rgba")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pil, encode_rgba, "encode_rgba")
    ->Name("pil/encode_rgba")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

PEER_RATIO_MAIN()
