// Soft non-maximum suppression beside OpenCV's cv2.dnn.softNMSBoxes
// (Debian's python3-opencv 4.6, timed inside python over many calls) on
// the same boxes and scores, Gaussian decay, score threshold 0.35:
//   ssd        the 1917 anchors of the SSD configuration (300 x 300 input,
//              six strides, five ratios) with 91 scores per anchor, mostly
//              low as a detector's class scores are; at most 100 results.
//              OpenCV takes one box per score, so it gets each anchor's box
//              91 times.
//   random10k  10,000 random boxes in a 1000 x 1000 picture with uniform
//              scores; every result kept.
// OpenCV's boxes are integer rectangles, so both sides get integer-valued
// pixel boxes. OpenCV decays with another Gaussian (exp(-iou^2 / sigma))
// and is the speed peer only. Also timed: making the 1917 anchors (goal
// under 1 ms).
#include "jovmind.h"

#include <jovsal/log.h>

#include "bench_ratio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each case builds its boxes and scores once and hands the same data to both sides. The library's
// side times JovMind_softNMS in the benchmark loop; the peer side passes the data through a
// temporary file to a python process and reports the time measured there as manual time. Ratios
// gathers the times by case and side as runs are reported, divides them at the end and turns a
// failed run into the exit status. The two sides are paired by benchmark names of the form
// side/case, so a new case must keep that form.
constexpr float kThreshold = 0.35f;
constexpr float kSigma = 0.5f;

/* A deterministic generator, so that both sides see the same data. */
struct Lcg {
    uint64_t state;
    double next()
    {
        // The product and sum wrap modulo 2^64, which is the modulus of the generator.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1).
        return double(state >> 11) / double(1ull << 53);
    }
};

/* One problem: boxes (x0, y0, x1, y1 in pixels), scores, u per anchor. */
struct Problem {
    std::vector<float> boxes;
    std::vector<float> scores;
    // Score j belongs to anchor j / perAnchor: with 91, scores 0 to 90 are anchor 0's. Only the
    // peer is told this number; JovMind_softNMS gets just the two tensors.
    int32_t perAnchor;
    int32_t maxCount;
};

JovMindSSDConfig ssdConfig()
{
    JovMindSSDConfig c;
    // Must come first: it zeroes the record and sets defaults that stay in force here, among them
    // the interpolated ratio 1.0 that adds one anchor per cell.
    JovMindSSDConfig_init(&c);
    c.num_layers = 6;
    c.min_scale = 0.2f;
    c.max_scale = 0.95f;
    c.input_height = c.input_width = 300;
    c.strides_count = 6;
    const int32_t strides[6] = {16, 32, 64, 128, 256, 512};
    std::memcpy(c.strides, strides, sizeof strides);
    c.aspect_ratios_count = 5;
    const float ratios[5] = {1.0f, 2.0f, 0.5f, 3.0f, 0.3333f};
    std::memcpy(c.aspect_ratios, ratios, sizeof ratios);
    // Layer 0 gets three anchors per cell, the others six (five ratios and the interpolated one).
    // With grids of side 19, 10, 5, 3, 2 and 1 that is 361 * 3 + 139 * 6 = 1917.
    c.reduce_boxes_in_lowest_layer = 1;
    // The default is 1, which would make every anchor 1 x 1.
    c.fixed_anchor_size = 0;
    return c;
}

/* A network of one "ssdanchors" layer and a runtime over it. */
struct AnchorNet {
    JovCNN *net = JovCNN_create();
    JovCNNRuntime *rt = nullptr;
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = nullptr;
    AnchorNet()
    {
        JovMindSSDConfig c = ssdConfig();
        node = JovCNN_addSSDAnchors(net, "anchors", &c);
        JovCNN_connect(net, JovCNN_getRoot(net), node);
        layer = JovCNN_getLayer(net, node);
        rt = JovCNNRuntime_create(net);
    }
    ~AnchorNet()
    {
        // The runtime was made over the network, so it goes first.
        JovCNNRuntime_release(rt);
        JovCNN_release(net);
    }
    // Calls the class's prepare hook directly, so that nothing but the making of the anchors runs;
    // non-zero means failure.
    int prepare() { return JovCNNLayerClass_getPrepare(JovCNNLayer_classOf(layer))(rt, node, layer); }
};

const Problem &ssdProblem()
{
    // The lambda runs on the first call only; later calls, from either side, get the same object.
    static Problem p = [] {
        Problem q;
        AnchorNet a;
        a.prepare();
        auto *m =
            static_cast<JovMatrix *>(JovCNNRuntime_getLayerData(a.rt, a.layer, JOVCNN_SLOT_SSD_ANCHORS));
        const float *v = static_cast<const float *>(JovMatrix_getRow(m, 0));
        int32_t n = JovMatrix_getWidth(m);
        for (int32_t i = 0; i < n * 4; i++) {
            // Clamps to the picture, then scales to whole pixels: 0.333 becomes 99.9 and rounds to
            // 100. The values are copied because the matrix belongs to the runtime, which goes
            // when the lambda returns.
            q.boxes.push_back(std::round(std::min(std::max(v[i], 0.0f), 1.0f) * 300.0f));
        }
        Lcg g{17};
        q.perAnchor = 91;
        for (int32_t i = 0; i < n * 91; i++) {
            // The 12th power pushes uniform values towards 0: a score reaches 0.35 only when the
            // drawn number is above about 0.916, so roughly 8 percent of the 174,447 scores pass
            // the threshold.
            q.scores.push_back(float(std::pow(g.next(), 12.0)));
        }
        q.maxCount = 100;
        return q;
    }();
    return p;
}

const Problem &randomProblem()
{
    static Problem p = [] {
        Problem q;
        Lcg g{29};
        for (int i = 0; i < 10000; i++) {
            // The order of the draws (x, y, w, h, then the score) is part of the data; changing it
            // changes the problem.
            float x = std::floor(float(g.next() * 900)), y = std::floor(float(g.next() * 900));
            // Sizes run from 10 to 99, so a box starting at 899 ends at 998 at most, inside the
            // picture.
            float w = 10 + std::floor(float(g.next() * 90)), h = 10 + std::floor(float(g.next() * 90));
            q.boxes.insert(q.boxes.end(), {x, y, x + w, y + h});
            q.scores.push_back(float(g.next()));
        }
        q.perAnchor = 1;
        // Equal to the number of boxes, so the count limit never cuts the result.
        q.maxCount = 10000;
        return q;
    }();
    return p;
}

const Problem &problemOf(const std::string &name)
{
    return name == "ssd" ? ssdProblem() : randomProblem();
}

void ours(benchmark::State &state, std::string name)
{
    const Problem &p = problemOf(name);
    int32_t anchors = int32_t(p.boxes.size() / 4), scores = int32_t(p.scores.size());
    JovTensor *boxes = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, anchors, 4);
    JovTensor *values = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, scores);
    JovTensor_put(boxes, p.boxes.data());
    JovTensor_put(values, p.scores.data());
    // Each output array needs room for maxCount entries, the most the call writes. Like the
    // tensors, they are made before the loop and stay out of the timing.
    std::vector<int32_t> scoreIndex(size_t(p.maxCount)), anchorIndex(size_t(p.maxCount));
    std::vector<float> finalScore(size_t(p.maxCount));
    int32_t n = 0;
    for (auto _ : state) {
        // Limits 0.0 and 1.0 select the greedy suppression, since sort mode needs max(lower, 0) >=
        // min(upper, 1); the positive sigma selects Gaussian decay.
        n = JovMind_softNMS(boxes, nullptr, values, p.maxCount, 0.0f, 1.0f, kThreshold, kSigma,
                            scoreIndex.data(), anchorIndex.data(), finalScore.data());
        benchmark::DoNotOptimize(n);
    }
    state.counters["detections"] = n;
    JovTensor_release(boxes);
    JovTensor_release(values);
}

void anchors(benchmark::State &state)
{
    AnchorNet a;
    for (auto _ : state) {
        // Drops the anchors of the previous pass; this clearing is counted in the measured time.
        JovCNNRuntime_clearLayerData(a.rt);
        benchmark::DoNotOptimize(a.prepare());
    }
    auto *m = static_cast<JovMatrix *>(JovCNNRuntime_getLayerData(a.rt, a.layer, JOVCNN_SLOT_SSD_ANCHORS));
    state.counters["anchors"] = JovMatrix_getWidth(m);
}

/* ---- OpenCV through python ---- */

const char *kPeerScript = R"PY(
import sys, time
import numpy as np, cv2
data = open(sys.argv[1], 'rb').read()
n, s, per, top = np.frombuffer(data[:16], '<i4')
boxes = np.frombuffer(data[16:16 + 16 * n], '<f4').reshape(n, 4)
scores = np.frombuffer(data[16 + 16 * n:], '<f4')
rects = [(int(b[0]), int(b[1]), int(b[2] - b[0]), int(b[3] - b[1])) for b in boxes]
rects = [rects[j // per] for j in range(s)]
scores = scores.tolist()
cv2.setNumThreads(1)
def run():
    return cv2.dnn.softNMSBoxes(rects, scores, float(sys.argv[2]), 0.3, int(top), float(sys.argv[3]))
found = len(run()[1])
reps = 0
t = time.perf_counter()
while reps < 3 or time.perf_counter() - t < 1.0:
    run()
    reps += 1
print((time.perf_counter() - t) / reps, found)
)PY";

std::string writeTemp(const char *pattern, const void *bytes, size_t size)
{
    std::string path = pattern;
    // mkstemp replaces the X characters in place, hence the writable copy of the pattern.
    int fd = mkstemp(path.data());
    if (fd < 0) {
        return "";
    }
    bool ok = write(fd, bytes, size) == ssize_t(size);
    close(fd);
    return ok ? path : "";
}

/* Seconds per call of OpenCV on the problem, or -1 when python fails. */
double opencvSeconds(const std::string &name, int &found)
{
    const Problem &p = problemOf(name);
    std::string data;
    // The script relies on this layout: four little-endian int32 values, 16 bytes per box, then
    // the scores. For ssd the scores start at byte 16 + 16 * 1917 = 30688.
    int32_t head[4] = {int32_t(p.boxes.size() / 4), int32_t(p.scores.size()), p.perAnchor, p.maxCount};
    data.append(reinterpret_cast<const char *>(head), sizeof head);
    data.append(reinterpret_cast<const char *>(p.boxes.data()), p.boxes.size() * sizeof(float));
    data.append(reinterpret_cast<const char *>(p.scores.data()), p.scores.size() * sizeof(float));
    std::string script = writeTemp("/tmp/bench-nms-peer-XXXXXX", kPeerScript, std::strlen(kPeerScript));
    std::string input = writeTemp("/tmp/bench-nms-data-XXXXXX", data.data(), data.size());
    double seconds = -1;
    if (!script.empty() && !input.empty()) {
        // The script reads these arguments by position. std::to_string writes six decimals, enough
        // for 0.35 and 0.5; a finer constant would reach python rounded.
        std::string cmd = "/usr/bin/python3 " + script + " " + input + " " + std::to_string(kThreshold) +
                          " " + std::to_string(kSigma);
        if (FILE *pipe = popen(cmd.c_str(), "r")) {
            // Both numbers are required; a time without a count is discarded.
            if (std::fscanf(pipe, "%lf %d", &seconds, &found) != 2) {
                seconds = -1;
            }
            pclose(pipe);
        }
    }
    unlink(script.c_str());
    unlink(input.c_str());
    return seconds;
}

void opencv(benchmark::State &state, std::string name)
{
    int found = 0;
    for (auto _ : state) {
        double s = opencvSeconds(name, found);
        if (s < 0) {
            state.SkipWithError("python3-opencv did not answer");
            break;
        }
        // The script's own average per call, so starting python, importing and reading the data
        // are not counted.
        state.SetIterationTime(s);
    }
    state.counters["detections"] = found;
}

/* ---- report: ours / OpenCV per case, with the goal ---- */

class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // Tested before the filter below and never reset, so one failed run decides the exit
            // status.
            failed_ = failed_ || r.error_occurred;
            if (r.error_occurred || r.run_type != Run::RT_Iteration) {
                continue;
            }
            std::string name = r.benchmark_name(); // "<side>/<case>..."
            size_t slash = name.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            // The library appends suffixes to the name: "opencv/ssd/iterations:2/manual_time" must
            // give "ssd", as "ours/ssd/real_time" does. "anchors_1917" has no slash and was
            // skipped above.
            std::string what = name.substr(slash + 1);
            times_[what.substr(0, what.find('/'))][name.substr(0, slash)] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nours / OpenCV time (below 1: ours faster)\n");
        for (auto &[what, sides] : times_) {
            // A side may be missing when a filter left it out or its run failed. Counting first
            // keeps operator[] from inserting an empty entry.
            if (sides.count("ours") == 0 || sides.count("opencv") == 0 || sides["opencv"] <= 0) {
                continue;
            }
            double ratio = sides["ours"] / sides["opencv"];
            jovbench::printRatioLine("ours/" + what, ratio, "opencv/" + what, 1.0);
        }
    }

    /* 1 when a run reported an error (its peer missing, a wrong result). */
    int status() const { return failed_ ? 1 : 0; }

private:
    // Case name, then side, to time per call. Both sides are registered in microseconds, so their
    // quotient needs no conversion.
    std::map<std::string, std::map<std::string, double>> times_;
    bool failed_ = false;
};

void registerCases()
{
    for (const char *name : {"ssd", "random10k"}) {
        benchmark::RegisterBenchmark((std::string("ours/") + name).c_str(), ours, std::string(name))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        // The iteration count is fixed because every iteration starts a python process that
        // measures for at least a second; chosen from the short manual times, the count could run
        // to hundreds.
        benchmark::RegisterBenchmark((std::string("opencv/") + name).c_str(), opencv, std::string(name))
            ->UseManualTime()
            ->Iterations(2)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("anchors_1917", anchors)->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
    JovLog_setPriority(JOVLOG_WARNING);
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.status();
}
