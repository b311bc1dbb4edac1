/*
 * pixelpath.h -- how the per-pixel loops of the image library run: the
 * vector level picked once from the processor's features, and the split of
 * an image's rows (or columns) into bands run on the library's worker pool.
 * Every fast path computes the same bytes as the plain one; the test hook
 * below forces the plain path or a lower vector level to check that.
 */
#ifndef IMVARA_PIXELPATH_H
#define IMVARA_PIXELPATH_H

#include <stdint.h>

#include <functional>

#include <jovsal/assert.h>

namespace imvara {

/* The vector levels the kernels are built for, lowest first. AVX512 is
 * AVX-512 F and BW with the byte permutations of VBMI. */
enum class VectorLevel { Scalar = 0, SSE2 = 1, AVX2 = 2, AVX512 = 3 };

/* The highest level this processor runs (honouring JOVSAL_CPU_MASK), capped
 * by the test hook. Cheap: the probe runs once. */
VectorLevel vectorLevel();

/* Whether the accelerated routines may be used at all; false forces every
 * operation onto its reference path (the test hook's "scalar"). */
bool fastPathsEnabled();

/* Runs body(first, end) over consecutive ranges that cover [0, count) exactly
 * once, in bands of at least minPerBand items. The bands run on the worker
 * pool while the calling thread takes its share; small jobs (one band) run
 * on the calling thread alone. Returns when every band has finished. The
 * body must not throw and must only touch what its range owns. */
void forBands(int32_t count, int32_t minPerBand, const std::function<void(int32_t, int32_t)> &body);

/* A band size for rows of rowCost units (about bytes of work per row) so
 * that each band is worth a task: at least 1. */
int32_t bandRows(uint64_t rowCost);

/* Floor division of n < 2^56 by a fixed d (1 <= d < 2^33) by one wide
 * multiply: with s = 56 + ceil(log2 d) and m = ceil(2^s / d), the error of
 * m is below d, so n m / 2^s truncates to n / d for every such n. */
class Divider {
public:
    explicit Divider(uint64_t d)
    {
        int bits = 0;
        while (bits < 64 && (1ull << bits) < d) {
            bits++;
        }
        s_ = 56 + bits;
        unsigned __int128 p = (unsigned __int128)1 << s_;
        m_ = (uint64_t)((p + d - 1) / d);
    }
    uint64_t operator()(uint64_t n) const
    {
        JOV_ASSERT(n < (1ull << 56));
        return (uint64_t)(((unsigned __int128)n * m_) >> s_);
    }

private:
    uint64_t m_;
    int s_;
};

/* Test hook: caps the vector level (-1 restores the processor's own), sets
 * whether the fast paths run at all, and the most threads a job uses (0 or
 * less: the pool's size). */
void setPixelPathLimits(int maxLevel, bool fast, int maxThreads);

} // namespace imvara

#endif
