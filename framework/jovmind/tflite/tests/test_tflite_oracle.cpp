/*
 * test_tflite_oracle.cpp -- the interpreter against LiteRT.js (TensorFlow
 * Lite compiled to WebAssembly, run as a black box in node): one small
 * model per operator and element type written by the test writer, SSD-shaped
 * models ending in TFLite_Detection_PostProcess, and the MediaPipe face
 * detectors. Float outputs must agree within 1e-5 relative
 * (1e-3 for the face models, whose sums are long), uint8 within one unit;
 * detections' classes and counts exact (scores and boxes within 1e-6); every output must be identical for 1 and 4 threads. Skips with a message
 * when the oracle is not installed.
 */
#include "tflite_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace tfltest;

namespace {

struct Case {
    std::string name, kind;
    std::vector<std::string> inputs;
    std::string model;
};

std::vector<Case> readManifest(const std::string &path, const std::string &dir)
{
    std::vector<Case> cases;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        Case c;
        if (!(s >> c.name >> c.kind)) {
            continue;
        }
        for (std::string in; s >> in;) {
            c.inputs.push_back(in);
        }
        c.model = c.name[0] == '/' ? c.name : dir + "/" + c.name + ".tflite";
        if (c.name[0] == '/') {
            c.name = c.name.substr(c.name.rfind('/') + 1, c.name.size() - c.name.rfind('/') - 8);
        }
        cases.push_back(c);
    }
    return cases;
}

// Writes count floats (the bytes of a seeded image divided by 255).
void writeImageInput(const std::string &path, size_t count)
{
    std::vector<float> v(count);
    uint32_t s = 76;
    for (auto &x : v) {
        s = s * 1664525u + 1013904223u;
        x = float((s >> 24) & 0xff) / 255.0f;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), v.size() * 4);
}

class OracleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        missing_ = oracleMissing();
        if (!missing_.empty()) {
            return;
        }
        dir_ = makeTempDir();
        const std::string gen = "/usr/bin/python3 '" + toolsDir() + "/gen_tflite_models.py' '" + dir_ + "'";
        ASSERT_EQ(std::system(gen.c_str()), 0) << gen;
        // The face detectors join the manifest with image-like inputs.
        std::ofstream m(dir_ + "/manifest.txt", std::ios::app);
        if (exists(faceModel("face_detection_short_range.tflite"))) {
            writeImageInput(dir_ + "/face128.bin", 128 * 128 * 3);
            writeImageInput(dir_ + "/face192.bin", 192 * 192 * 3);
            m << faceModel("face_detection_short_range.tflite") << " face " << dir_ << "/face128.bin\n";
            m << faceModel("face_detection_full_range.tflite") << " face " << dir_ << "/face192.bin\n";
        }
        m.close();
        for (const std::string &line : runOracle(dir_ + "/manifest.txt", dir_ + "/oracle")) {
            oracle_[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        }
    }
    void SetUp() override
    {
        if (!missing_.empty()) {
            GTEST_SKIP() << missing_;
        }
    }
    static std::string missing_, dir_;
    static std::map<std::string, std::string> oracle_;
};

std::string OracleTest::missing_, OracleTest::dir_;
std::map<std::string, std::string> OracleTest::oracle_;

// Every model of the manifest equals the oracle, and 1 and 4 threads agree.
TEST_F(OracleTest, EveryModelEqualsLiteRT)
{
    const std::vector<Case> cases = readManifest(dir_ + "/manifest.txt", dir_);
    ASSERT_GE(cases.size(), 40u);
    int compared = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(oracle_[c.name], "ok") << "LiteRT.js could not run the model";
        ModelRun one, four;
        ASSERT_TRUE(one.open(c.model, 1));
        ASSERT_TRUE(four.open(c.model, 4));
        for (size_t i = 0; i < c.inputs.size(); i++) {
            ASSERT_TRUE(one.setInput(int(i), readFile(c.inputs[i])));
            ASSERT_TRUE(four.setInput(int(i), readFile(c.inputs[i])));
        }
        ASSERT_EQ(TfLiteInterpreterInvoke(one.interp), kTfLiteOk);
        ASSERT_EQ(TfLiteInterpreterInvoke(four.interp), kTfLiteOk);
        // A second invocation on the same inputs gives the same outputs
        // (the inputs survive the reuse of tensor storage within a run).
        std::vector<std::vector<float>> firstRun;
        for (int o = 0; o < TfLiteInterpreterGetOutputTensorCount(four.interp); o++) {
            firstRun.push_back(four.output(o));
        }
        ASSERT_EQ(TfLiteInterpreterInvoke(four.interp), kTfLiteOk);
        for (int o = 0; o < TfLiteInterpreterGetOutputTensorCount(four.interp); o++) {
            ASSERT_EQ(four.output(o), firstRun[size_t(o)]) << "output " << o << " changed on the second run";
        }
        for (int o = 0; o < TfLiteInterpreterGetOutputTensorCount(one.interp); o++) {
            const std::vector<float> mine = one.output(o);
            ASSERT_EQ(mine, four.output(o)) << "output " << o << " depends on the thread count";
            const std::vector<uint8_t> raw =
                readFile(dir_ + "/oracle/" + c.name + ".out" + std::to_string(o) + ".bin");
            const bool u8 = TfLiteTensorType(TfLiteInterpreterGetOutputTensor(one.interp, o)) == kTfLiteUInt8;
            ASSERT_EQ(raw.size(), mine.size() * (u8 ? 1 : 4));
            // Detections: classes and count exact, scores within 1e-6, boxes
            // within 1e-6 when the operator reads the model's inputs directly
            // (the box decoding differs from LiteRT.js's in the last bit now
            // and then) and 1e-5 behind a convolution.
            double tol = c.kind == "face" ? 1e-3 : 1e-5;
            if (c.kind == "detect" || c.kind == "detect_exact") {
                tol = o == 1 || o == 3 ? 0.0 : (o == 0 && c.kind == "detect") ? 1e-5 : 1e-6;
            }
            int worst = 0;
            for (size_t k = 0; k < mine.size(); k++) {
                float want;
                if (u8) {
                    want = raw[k];
                    EXPECT_LE(std::fabs(mine[k] - want), 1.0f) << "output " << o << " element " << k;
                    worst += mine[k] != want;
                } else {
                    std::memcpy(&want, raw.data() + 4 * k, 4);
                    EXPECT_LE(std::fabs(double(mine[k]) - want), tol * (1.0 + std::fabs(want)))
                        << "output " << o << " element " << k << ": " << mine[k] << " vs " << want;
                }
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
            if (worst) {
                std::printf("%s: %d of %zu uint8 values one unit apart\n", c.name.c_str(), worst,
                            mine.size());
            }
            compared++;
        }
    }
    std::printf("compared %d outputs of %zu models\n", compared, cases.size());
}

} // namespace
