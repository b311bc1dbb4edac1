/*
 * tflite_test_util.h -- what the interpreter's tests share: reading files,
 * running a model through the C API on raw input files, and finding the
 * outside oracles (LiteRT.js in the npm cache, python3 with flatbuffers).
 */
#ifndef JOVTFLITE_TEST_UTIL_H
#define JOVTFLITE_TEST_UTIL_H

#include "jovtflite/c_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tfltest {

inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string sourceDir()
{
    const char *s = std::getenv("SOURCE_DIR");
    return s ? s : ".";
}

inline std::string toolsDir()
{
    return sourceDir() + "/framework/jovmind/tflite/tests/tools";
}

// The npm cache of LiteRT.js and the face models (tools/install-deps).
inline std::string npmCache()
{
    const char *x = std::getenv("XDG_CACHE_HOME");
    const char *h = std::getenv("HOME");
    return (x ? std::string(x) : std::string(h ? h : "/root") + "/.cache") + "/vorn-npm/tflite";
}

inline std::string faceModel(const char *name)
{
    return npmCache() + "/node_modules/@mediapipe/face_detection/" + name;
}

// Empty when the oracle can run, else why not.
inline std::string oracleMissing()
{
    if (!exists(npmCache() + "/node_modules/@litertjs/core/package.json")) {
        return "LiteRT.js is not in " + npmCache() + " (tools/install-deps installs it)";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) {
        return "node is not installed";
    }
    if (std::system("/usr/bin/python3 -c 'import flatbuffers, numpy' > /dev/null 2>&1") != 0) {
        return "python3-flatbuffers or python3-numpy is missing";
    }
    return {};
}

// The folders makeTempDir made; removed with their files when the program
// ends.
struct TempDirs {
    std::vector<std::string> dirs;
    ~TempDirs()
    {
        for (const std::string &d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
};

inline TempDirs &tempDirs()
{
    static TempDirs t;
    return t;
}

inline std::string makeTempDir()
{
    char tmpl[] = "/tmp/tflite_test_XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (!d) {
        return "/tmp";
    }
    tempDirs().dirs.push_back(d);
    return d;
}

// Runs the oracle over a manifest; its stdout lines.
inline std::vector<std::string> runOracle(const std::string &manifest, const std::string &outDir,
                                          int repeats = 0)
{
    std::string cmd = "LITERT_DIR='" + npmCache() + "' node '" + toolsDir() + "/litert_oracle.mjs' '" +
                      manifest + "' '" + outDir + "' " + std::to_string(repeats) + " 2>/dev/null";
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return lines;
    }
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        lines.push_back(s);
    }
    pclose(p);
    return lines;
}

// A model with its interpreter, run on raw input files.
struct ModelRun {
    std::vector<uint8_t> bytes;
    TfLiteModel *model = nullptr;
    TfLiteInterpreter *interp = nullptr;
    ~ModelRun()
    {
        TfLiteInterpreterDelete(interp);
        TfLiteModelDelete(model);
    }
    bool open(const std::string &path, int threads)
    {
        bytes = readFile(path);
        model = TfLiteModelCreate(bytes.data(), bytes.size());
        if (!model) {
            return false;
        }
        TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsSetNumThreads(o, threads);
        interp = TfLiteInterpreterCreate(model, o);
        TfLiteInterpreterOptionsDelete(o);
        return interp && TfLiteInterpreterAllocateTensors(interp) == kTfLiteOk;
    }
    static size_t byteSize(const TfLiteTensor *t)
    {
        size_t n = TfLiteTensorType(t) == kTfLiteUInt8 ? 1 : 4;
        for (int i = 0; i < TfLiteTensorNumDims(t); i++) {
            n *= size_t(TfLiteTensorDim(t, i));
        }
        return n;
    }
    bool setInput(int i, const std::vector<uint8_t> &data)
    {
        TfLiteTensor *t = TfLiteInterpreterGetInputTensor(interp, i);
        if (!t || byteSize(t) != data.size()) {
            return false;
        }
        std::memcpy(TfLiteTensorData(t), data.data(), data.size());
        return true;
    }
    // The output's values as floats (uint8 as their byte values).
    std::vector<float> output(int i) const
    {
        const TfLiteTensor *t = TfLiteInterpreterGetOutputTensor(interp, i);
        std::vector<float> v;
        if (!t) {
            return v;
        }
        const size_t n = byteSize(t) / (TfLiteTensorType(t) == kTfLiteUInt8 ? 1 : 4);
        v.resize(n);
        if (TfLiteTensorType(t) == kTfLiteUInt8) {
            for (size_t k = 0; k < n; k++) {
                v[k] = static_cast<const uint8_t *>(TfLiteTensorData(t))[k];
            }
        } else if (n > 0) { // an empty vector's data() may be null
            {
                std::memcpy(v.data(), TfLiteTensorData(t), n * 4);
            }
        }
        return v;
    }
};

} // namespace tfltest

#endif /* JOVTFLITE_TEST_UTIL_H */
