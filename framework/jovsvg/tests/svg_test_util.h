/*
 * svg_test_util.h -- helpers shared by the SVG engine's tests: rendering a
 * document into one RGBA image, rendering it with rsvg-convert (the oracle)
 * and comparing two images over white by PSNR.
 */
#ifndef SVG_TEST_UTIL_H
#define SVG_TEST_UTIL_H

#include "jovsvg/svg.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

struct RenderedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    int bands = 0;
    std::vector<int> bandRows;
};

inline int collectBand(JovSVG *, void *data, int32_t first, int32_t width, int32_t rows,
                       int32_t stride, uint8_t *pixels)
{
    auto *img = (RenderedImage *)data;
    img->bands++;
    img->bandRows.push_back(rows);
    for (int32_t y = 0; y < rows; y++)
        memcpy(&img->rgba[(size_t)(first + y) * (size_t)width * 4], pixels + (size_t)y * stride,
               (size_t)width * 4);
    return 0;
}

/* The whole picture rendered at w x h (turned by angle degrees); empty
 * image when loading fails. */
inline RenderedImage renderDocument(const std::string &text, int w, int h, float angle = 0)
{
    RenderedImage img;
    JovSVG *d = JovSVG_create();
    if (JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0) {
        img.width = w, img.height = h;
        img.rgba.assign((size_t)w * h * 4, 0);
        JovSVG_rasterize(d, collectBand, &img, 0, 0, JovSVG_getWidth(d), JovSVG_getHeight(d),
                         angle, w, h);
    }
    JovSVG_release(d);
    return img;
}

inline std::string readFile(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

inline std::string tempPath(const char *suffix)
{
    char pattern[] = "/tmp/jovsvg-test-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    unlink(pattern);
    return std::string(pattern) + suffix;
}

/* rsvg-convert's rendering of the file at w x h as straight RGBA bytes
 * (decoded by ImageMagick); empty on failure. */
inline RenderedImage renderWithRsvg(const std::string &path, int w, int h)
{
    RenderedImage img;
    std::string png = tempPath(".png"), raw = tempPath(".rgba");
    std::string cmd = "rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) +
                      " -o " + png + " '" + path + "' 2>/dev/null && convert " + png +
                      " -background none -extent " + std::to_string(w) + "x" + std::to_string(h) +
                      " -depth 8 rgba:" + raw + " 2>/dev/null";
    if (system(cmd.c_str()) == 0) {
        std::string bytes = readFile(raw);
        if (bytes.size() == (size_t)w * h * 4) {
            img.width = w, img.height = h;
            img.rgba.assign(bytes.begin(), bytes.end());
        }
    }
    unlink(png.c_str());
    unlink(raw.c_str());
    return img;
}

inline RenderedImage renderTextWithRsvg(const std::string &text, int w, int h)
{
    std::string path = tempPath(".svg");
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    RenderedImage img = renderWithRsvg(path, w, h);
    unlink(path.c_str());
    return img;
}

/* PSNR in dB of the two images composited over white; 99 when identical. */
inline double psnrOverWhite(const RenderedImage &a, const RenderedImage &b)
{
    if (a.width != b.width || a.height != b.height || a.rgba.empty())
        return 0;
    double sum = 0;
    size_t n = (size_t)a.width * a.height;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = &a.rgba[i * 4], *q = &b.rgba[i * 4];
        for (int c = 0; c < 3; c++) {
            double va = (p[c] * p[3] + 255.0 * (255 - p[3])) / 255.0;
            double vb = (q[c] * q[3] + 255.0 * (255 - q[3])) / 255.0;
            sum += (va - vb) * (va - vb);
        }
    }
    double mse = sum / (double)(n * 3);
    if (mse <= 1e-10)
        return 99;
    return 10 * log10(255.0 * 255.0 / mse);
}

#endif /* SVG_TEST_UTIL_H */
