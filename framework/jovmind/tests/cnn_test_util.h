/*
 * cnn_test_util.h -- what the layer-engine tests share: standard error sent
 * to a file so that tests can read the log lines a call wrote, and small
 * builders for matrices filled from a formula and for one-layer networks.
 */
#ifndef JOVMIND_TESTS_CNN_TEST_UTIL_H
#define JOVMIND_TESTS_CNN_TEST_UTIL_H

#include "jovmind.h"

#include <jovsal/log.h>

#include <fstream>
#include <cstdint>
#include <functional>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

/* Standard error goes to a temporary file for the whole program; define one
 * instance at namespace scope so it is in place before the first log line. */
struct CnnLogCapture {
    std::string path;

    CnnLogCapture() : path("/tmp/jovmind-log-XXXXXX")
    {
        int fd = mkstemp(path.data());
        dup2(fd, 2);
        close(fd);
        current() = this;
    }
    ~CnnLogCapture() { unlink(path.c_str()); }
    static CnnLogCapture *&current()
    {
        static CnnLogCapture *instance = nullptr;
        return instance;
    }
};

inline std::string cnnLogAll()
{
    std::ifstream f(CnnLogCapture::current()->path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* A mark before the calls whose log lines a test reads; it also opens the
 * log to every priority (not done before main: the framework must not be
 * entered while static objects are still being made). */
inline size_t cnnLogMark()
{
    JovLog_setPriority(JOVLOG_ALL);
    return cnnLogAll().size();
}

inline std::string cnnLogSince(size_t mark)
{
    std::string all = cnnLogAll();
    return mark < all.size() ? all.substr(mark) : std::string();
}

/* A rows x width x channels matrix (rows aligned to 16 bytes) whose value
 * at (y, x, c) is f(y, x, c). */
inline JovMatrix *cnnMatrix(int rows, int width, int channels, const std::function<float(int, int, int)> &f)
{
    JovMatrix *m = JovMatrix_create_align(rows, width, channels, 16);
    for (int y = 0; m != nullptr && y < rows; y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(m, y));
        for (int x = 0; x < width; x++) {
            for (int c = 0; c < channels; c++) {
                row[x * channels + c] = f(y, x, c);
            }
        }
    }
    return m;
}

/* Whether every row of the matrix starts on a 64-byte line (the fully
 * connected layer's AVX-512 variant runs only then). */
inline bool cnnRowsOnLines(JovMatrix *m)
{
    for (int32_t r = 0; m != nullptr && r < JovMatrix_getRows(m); r++) {
        if (reinterpret_cast<uintptr_t>(JovMatrix_getRow(m, r)) % 64 != 0) {
            return false;
        }
    }
    return m != nullptr;
}

inline float cnnAt(JovMatrix *m, int y, int x, int c)
{
    return static_cast<float *>(JovMatrix_getRow(m, y))[x * JovMatrix_getChannels(m) + c];
}

/* A set holding one reference of the matrix (the caller keeps its own). */
inline JovMatrixSet *cnnSetOf(JovMatrix *m)
{
    JovMatrixSet *set = JovMatrixSet_create();
    JovMatrixSet_append(set, m);
    return set;
}

#endif
