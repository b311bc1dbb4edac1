/*
 * media_test_util.h -- helpers shared by the capture tests: generated
 * devices through JOVMEDIA_FAKE_V4L2, a BT.601 reference conversion
 * independent of the library's tables, and open-descriptor counts.
 */
#ifndef JOVMEDIA_TEST_UTIL_H
#define JOVMEDIA_TEST_UTIL_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "jovmedia.h"

namespace mediatest {

// The process id in the name keeps test programs running at the same time from sharing a file. An
// unset TMPDIR and an empty one both fall back to /tmp.
inline std::string tempPath(const char *name)
{
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/jovmedia_" + std::to_string(getpid()) + "_" + name;
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

/* A media object that has listed the devices of a description. */
inline JovMedia *listDevices(const std::string &description)
{
    // The last argument overwrites an earlier description, so a later call in the same process
    // lists its own device.
    setenv("JOVMEDIA_FAKE_V4L2", description.c_str(), 1);
    JovMedia *media = JovMedia_create();
    JovMedia_requestDevices(media, nullptr, nullptr);
    return media;
}

// Limits are tested before rounding, so the result fits a byte. Rounding to nearest differs from
// the converters' truncation: luma 235 gives 254.9, here 255 and there 254, so compare with a
// tolerance.
inline uint8_t clampByte(double x) { return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : std::lround(x)); }

/* ITU-R BT.601 limited range, in floating point. */
inline void bt601(int y, int u, int v, uint8_t *rgb)
{
    double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
    rgb[0] = clampByte(c + 1.596 * e);
    rgb[1] = clampByte(c - 0.391 * d - 0.813 * e);
    rgb[2] = clampByte(c + 2.018 * d);
}

/* Reference RGB of packed YUYV / NV12 / NV21 pictures. */
inline std::vector<uint8_t> referenceRgb(const char *format, int w, int h, const uint8_t *p)
{
    std::vector<uint8_t> out((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int Y, U, V;
            if (std::string(format) == "YUYV") {
                // Rows are w * 2 bytes with no padding, so w must be even. For x = 3 the pair
                // starts at byte 4 and its luma is byte 2 of the pair.
                const uint8_t *pair = p + (size_t)y * w * 2 + (x / 2) * 4;
                Y = pair[(x & 1) * 2];
                U = pair[1];
                V = pair[3];
            } else {
                // Two rows share one chroma row of w bytes behind the w * h luma bytes, which
                // again needs an even w.
                const uint8_t *c = p + (size_t)w * h + (size_t)(y / 2) * w + (x / 2) * 2;
                Y = p[(size_t)y * w + x];
                bool nv21 = std::string(format) == "NV21";
                U = nv21 ? c[1] : c[0];
                V = nv21 ? c[0] : c[1];
            }
            bt601(Y, U, V, &out[((size_t)y * w + x) * 3]);
        }
    return out;
}

inline int maxDifference(const uint8_t *a, const uint8_t *b, size_t n)
{
    int worst = 0;
    for (size_t i = 0; i < n; i++) {
        int d = std::abs((int)a[i] - (int)b[i]);
        worst = d > worst ? d : worst;
    }
    return worst;
}

// The count includes "." and "..", and for a descriptor directory also the one opendir holds, so
// only the difference between two counts has meaning. A directory that cannot be opened counts 0.
inline int countEntries(const char *dir)
{
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// Each mapping is one line of the file, so newlines are counted.
inline int countMappings()
{
    int n = 0;
    if (FILE *f = fopen("/proc/self/maps", "r")) {
        for (int c; (c = fgetc(f)) != EOF;)
            n += c == '\n';
        fclose(f);
    }
    return n;
}

} // namespace mediatest

#endif
