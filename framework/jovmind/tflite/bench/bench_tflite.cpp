/*
 * bench_tflite.cpp -- time per inference of the interpreter against its
 * peer LiteRT.js (TensorFlow Lite with XNNPACK kernels, WebAssembly,
 * single-threaded, run in node) on the MediaPipe face detectors and on
 * MobileNet v1 shaped float32 and uint8 models written by the test writer
 * (224x224, seeded weights). The interpreter runs with 1 and 4 threads; the
 * peer's time per run is measured in node (its start-up and model loading
 * left out) and reported as manual time. Every row runs three repetitions
 * in random order, so the peer's node runs fall between ours and a change
 * of the machine's load reaches both sides; the median stands for a row.
 * The face detectors also run through the GPU delegate in an offscreen GL
 * ES 3.1 context (Mesa's llvmpipe here: the shaders run on the CPU, so the
 * row shows the delegate's overhead rather than a GPU's speed).
 * A one-operator model (RELU over the short-range detector's input size)
 * shows the delegate's cost per run besides its shaders.
 * Models missing from the npm cache are left out with a message. The report
 * closes with the ratio of each face detector row to LiteRT.js; the program
 * fails when the face detectors or their LiteRT.js times are missing, so a
 * comparison that did not happen does not read as a result.
 */
#include "../tests/tflite_test_util.h"

#include <jovgpu/conf.h>
#include <jovgpu/context.h>

#include "bench_ratio.h"

#include <map>
#include <memory>

using namespace tfltest;

namespace {

struct BenchModel {
    std::string name, path, input;
};

/* The console report, keeping each run's real (or manual) time per
 * benchmark name for the closing ratios. */
class TimesReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    bool failed = false;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            std::string name = run.benchmark_name();
            if (run.error_occurred) {
                failed = true;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name.substr(0, name.size() - 7)] = run.GetAdjustedRealTime(); /* "_median" */
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !times.count(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

/* The row whose name begins with prefix (its suffixes, such as
 * "repeats:3/real_time", come from the library). */
std::map<std::string, double>::const_iterator findRow(const TimesReporter &r, const std::string &prefix)
{
    auto it = r.times.lower_bound(prefix);
    return it != r.times.end() && it->first.compare(0, prefix.size(), prefix) == 0 ? it : r.times.end();
}

/* One closing ratio line: ours / peer and the goal; false when either is missing. */
bool ratioLine(const TimesReporter &r, const std::string &ours, const std::string &peer, double goal)
{
    auto a = findRow(r, ours), b = findRow(r, peer);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0) {
        std::printf("FAILED %s: %s did not run\n", ours.c_str(),
                    a == r.times.end() ? ours.c_str() : peer.c_str());
        return false;
    }
    jovbench::printRatioLine(a->first, a->second / b->second, b->first, goal);
    return true;
}

/* The peer's milliseconds per run of one model: a node process loads it and
 * times runs of it; -1 when it gave no time. */
double peerMilliseconds(const std::string &manifest, const std::string &outDir, const std::string &name)
{
    for (const std::string &line : runOracle(manifest, outDir, 20)) {
        char found[256];
        double ms;
        if (std::sscanf(line.c_str(), "%255s ms %lf", found, &ms) == 2 && name == found) {
            return ms;
        }
    }
    return -1;
}

void runOurs(benchmark::State &state, const BenchModel &m, int threads)
{
    ModelRun run;
    if (!run.open(m.path, threads) || !run.setInput(0, readFile(m.input))) {
        state.SkipWithError("the interpreter could not open the model");
        return;
    }
    for (auto _ : state) {
        if (TfLiteInterpreterInvoke(run.interp) != kTfLiteOk) {
            state.SkipWithError("invoke failed");
            return;
        }
    }
}

// The model through the GPU delegate in the offscreen context.
void runGpu(benchmark::State &state, const BenchModel &m, JovGPUContext *context)
{
    if (JovGPUContext_makeCurrent(context) != 0) {
        state.SkipWithError("the GL context cannot be made current");
        return;
    }
    ModelRun run;
    TfLiteDelegate *delegate = TfLiteGpuDelegateV2Create(nullptr);
    TfLiteInterpreter *interp = nullptr;
    if (run.open(m.path, 1)) {
        TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsAddDelegate(o, delegate);
        TfLiteInterpreterOptionsSetEnableDelegateFallback(o, false);
        interp = TfLiteInterpreterCreate(run.model, o);
        TfLiteInterpreterOptionsDelete(o);
    }
    const std::vector<uint8_t> input = readFile(m.input);
    TfLiteTensor *t = interp ? TfLiteInterpreterGetInputTensor(interp, 0) : nullptr;
    if (!t || TfLiteInterpreterAllocateTensors(interp) != kTfLiteOk ||
        ModelRun::byteSize(t) != input.size()) {
        state.SkipWithError("the GPU delegate could not take the model");
    } else {
        std::memcpy(TfLiteTensorData(t), input.data(), input.size());
        for (auto _ : state) {
            if (TfLiteInterpreterInvoke(interp) != kTfLiteOk) {
                state.SkipWithError("invoke failed");
                break;
            }
        }
    }
    TfLiteInterpreterDelete(interp);
    TfLiteGpuDelegateV2Delete(delegate);
    JovGPUContext_clearCurrent(context);
}

JovGPUContext *offscreenContext()
{
    JovGPUConf *conf = JovGPUConf_create();
    JovGPUConf_setOffscreen(conf, 1);
    JovGPUConf_setGLAPI(conf, 2);
    JovGPUConf_setGLESVersion(conf, 3, 1);
    JovGPUContext *context = JovGPUContext_createEGLOffscreenConf(nullptr, conf);
    JovGPUConf_release(conf);
    if (context) {
        JovGPUContext_clearCurrent(context);
    } else {
        std::fprintf(stderr, "no GL ES 3.1 context: the GPU delegate rows are left out\n");
    }
    return context;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    const std::string dir = makeTempDir();
    std::vector<BenchModel> models;
    if (exists(faceModel("face_detection_short_range.tflite"))) {
        // Inputs: seeded values in [0, 1], as an image divided by 255.
        for (auto [name, size] : {std::pair<const char *, int>{"face_detection_short_range", 128},
                                  std::pair<const char *, int>{"face_detection_full_range", 192}}) {
            std::vector<float> v(size_t(size) * size * 3);
            for (size_t i = 0; i < v.size(); i++) {
                v[i] = float((i * 2654435761u) >> 24 & 0xff) / 255.0f;
            }
            const std::string in = dir + "/" + name + ".in0.bin";
            std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), v.size() * 4);
            models.push_back({name, faceModel((std::string(name) + ".tflite").c_str()), in});
        }
    } else {
        std::fprintf(stderr, "face models not in %s: left out\n", npmCache().c_str());
    }
    const std::string gen =
        "/usr/bin/python3 '" + toolsDir() + "/gen_tflite_models.py' --bench '" + dir + "'";
    if (std::system(gen.c_str()) == 0) {
        for (const char *name : {"mobilenet_v1_float", "mobilenet_v1_uint8"}) {
            models.push_back({name, dir + "/" + name + ".tflite", dir + "/" + name + ".in0.bin"});
        }
    } else {
        std::fprintf(stderr, "python3-flatbuffers missing: MobileNet models left out\n");
    }

    // The peer runs as benchmark rows of its own: each repetition starts a
    // node process on the model alone, which reports its time per run.
    const bool peer = oracleMissing().empty();
    if (peer) {
        for (const BenchModel &m : models) {
            std::ofstream manifest(dir + "/bench-" + m.name + ".txt");
            manifest << m.path << " float " << m.input << "\n";
        }
    } else {
        std::fprintf(stderr, "LiteRT.js left out: %s\n", oracleMissing().c_str());
    }

    JovGPUContext *gl = offscreenContext();
    // The delegate's fixed cost per run: one RELU over a 128x128x3 input.
    if (gl && exists(dir + "/relu_128.tflite")) {
        const BenchModel one{"relu_128", dir + "/relu_128.tflite", dir + "/relu_128.in0.bin"};
        benchmark::RegisterBenchmark("vorn-gpu/relu_128",
                                     [one, gl](benchmark::State &s) { runGpu(s, one, gl); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
    }
    for (const BenchModel &m : models) {
        if (gl && m.name.rfind("face_", 0) == 0) {
            benchmark::RegisterBenchmark(("vorn-gpu/" + m.name).c_str(),
                                         [m, gl](benchmark::State &s) { runGpu(s, m, gl); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(3);
        }
        for (int threads : {1, 4}) {
            benchmark::RegisterBenchmark(("vorn/" + m.name + "/threads:" + std::to_string(threads)).c_str(),
                                         [m, threads](benchmark::State &s) { runOurs(s, m, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(3);
        }
        if (peer) {
            const std::string manifest = dir + "/bench-" + m.name + ".txt", out = dir + "/peer";
            benchmark::RegisterBenchmark(("litertjs/" + m.name + "/threads:1").c_str(),
                                         [m, manifest, out](benchmark::State &s) {
                                             for (auto _ : s) {
                                                 double ms = peerMilliseconds(manifest, out, m.name);
                                                 if (ms <= 0) {
                                                     s.SkipWithError("LiteRT.js gave no time");
                                                     break;
                                                 }
                                                 s.SetIterationTime(ms / 1000.0);
                                             }
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(3);
        }
    }
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (gl) {
        JovGPUContext_release(gl);
    }
    /* A filter that leaves out a face detector's rows leaves out its ratios
     * too. */
    bool ok = !reporter.failed;
    std::printf("\n");
    if (!exists(faceModel("face_detection_short_range.tflite"))) {
        std::printf("ratio: the face detectors are not in %s: no comparison\n", npmCache().c_str());
        ok = false;
    }
    for (const char *name : {"face_detection_short_range", "face_detection_full_range"}) {
        const std::string peerRow = std::string("litertjs/") + name + "/threads:1/";
        const std::string cpuRow = std::string("vorn/") + name + "/threads:1/";
        const std::string gpuRow = std::string("vorn-gpu/") + name + "/";
        bool ran = false;
        for (const auto &[row, time] : reporter.times) {
            ran = ran || row.find(name) != std::string::npos;
        }
        if (!ran) {
            continue;
        }
        ok = ratioLine(reporter, cpuRow, peerRow, 1.0) && ok;
        ok = ratioLine(reporter, gpuRow, peerRow, 2.0) && ok;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
