// The accelerated image operations (row bands on the worker pool, vector
// kernels) against their one-thread reference loops: the same bytes on
// random images of odd sizes in every colour mode each operation accepts,
// at every vector level this processor offers. The ctest variants of this
// program rerun it with AVX2 and AVX-512 (and SSE2) hidden.
#include "imvara.h"
#include "imvara_test_util.h"
#include "pixelpath.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Size {
    int w, h;
};
// 1 x 1 and 7 x 3 are smaller than any band or vector; 1023 x 769 splits
// into many bands with ragged ends.
const Size kSizes[] = {{1, 1}, {7, 3}, {1023, 769}};

// A random picture of the mode with a pitch wider than the row; the lower
// half has opaque alpha (alphaAt >= 0) so that opaque and translucent
// windows both occur.
std::vector<uint8_t> picture(Size s, int bpp, int alphaAt, int pitch, uint32_t seed)
{
    std::vector<uint8_t> px = randomBytes((size_t)pitch * s.h, seed);
    if (alphaAt >= 0)
        for (int y = s.h / 2; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
                px[(size_t)y * pitch + (size_t)x * bpp + alphaAt] = 255;
    return px;
}

// An operation on pixels of the mode: (pixels, width, height, pitch, mode).
using Op = std::function<int(uint8_t *, int, int, int, int)>;

// Runs op on a copy of px under the given path limits; the resulting bytes.
std::vector<uint8_t> runWith(const Op &op, int mode, Size s, int pitch, std::vector<uint8_t> px,
                             int level, bool fast, int threads)
{
    imvara::setPixelPathLimits(level, fast, threads);
    EXPECT_EQ(op(px.data(), s.w, s.h, pitch, mode), 0);
    imvara::setPixelPathLimits(-1, true, 0);
    return px;
}

struct Case {
    const char *name;
    int mode, bpp, alphaAt;
    Op op;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    // The box blur: every blurrable mode, and radii giving 1 to 4 passes
    // (40 is wider than the small images, so the edge copies count).
    struct Mode {
        int mode, bpp, alphaAt;
    } modes[] = {{1, 4, 3}, {3, 4, 0}, {9, 4, 3}, {10, 4, 0}, {11, 3, -1}, {13, 1, -1}};
    for (const Mode &m : modes)
        for (int r : {1, 7, 12, 40})
            all.push_back({"blur", m.mode, m.bpp, m.alphaAt,
                           [r](uint8_t *p, int w, int h, int pitch, int mode) {
                               return Imvara_boxBlurRadius(p, w, h, pitch, mode, r);
                           }});
    return all;
}

} // namespace

TEST(PixelPath, FastPathsEqualTheReference)
{
    uint32_t seed = 1;
    for (const Case &c : cases())
        for (Size s : kSizes) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode) + " " +
                         std::to_string(s.w) + "x" + std::to_string(s.h));
            int pitch = s.w * c.bpp + 5;
            std::vector<uint8_t> px = picture(s, c.bpp, c.alphaAt, pitch, seed++);
            std::vector<uint8_t> want = runWith(c.op, c.mode, s, pitch, px, -1, false, 1);
            // Threads and the best vector level; one thread; each lower level.
            EXPECT_EQ(runWith(c.op, c.mode, s, pitch, px, -1, true, 0), want);
            EXPECT_EQ(runWith(c.op, c.mode, s, pitch, px, -1, true, 1), want);
            for (int level = 0; level < (int)imvara::vectorLevel(); level++)
                EXPECT_EQ(runWith(c.op, c.mode, s, pitch, px, level, true, 0), want) << level;
        }
}
