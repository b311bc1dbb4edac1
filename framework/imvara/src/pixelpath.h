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

namespace imvara {

/* The vector levels the kernels are built for, lowest first. */
enum class VectorLevel { Scalar = 0, SSE2 = 1, AVX2 = 2 };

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

/* Test hook: caps the vector level (-1 restores the processor's own), sets
 * whether the fast paths run at all, and the most threads a job uses (0 or
 * less: the pool's size). */
void setPixelPathLimits(int maxLevel, bool fast, int maxThreads);

} // namespace imvara

#endif
