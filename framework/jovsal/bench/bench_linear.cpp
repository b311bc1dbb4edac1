/*
 * bench_linear.cpp -- the 4x4 products, inverse and apply of JovLinear and
 * JovMatrix_multiply (A x B transposed) of 256 x 256 floats, against Eigen on
 * the same data (Eigen is used only here). The operands of the apply rows are
 * made opaque to the compiler on every iteration (DoNotOptimize on each):
 * Eigen's inlined apply otherwise folds the constant vector (1, 2, 3, 1)
 * into its code and drops three of the four multiplications and every
 * broadcast, work that a call with run-time data does.
 */
#include "jovsal/linear.h"
#include "jovsal/matrix.h"

#include "bench_ratio.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <random>

namespace {

void fill(float *m, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pick(-1, 1);
    for (int i = 0; i < 16; i++) {
        m[i] = pick(rng);
    }
    for (int i = 0; i < 4; i++) {
        m[5 * i] += 4;
    }
}

void OursMultiply4x4(benchmark::State &st)
{
    alignas(16) float a[16], b[16], d[16];
    fill(a, 1);
    fill(b, 2);
    for (auto _ : st) {
        JovLinear_mat4x4_multiply(d, a, b);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
}

void EigenMultiply4x4(benchmark::State &st)
{
    Eigen::Matrix4f a, b, d;
    fill(a.data(), 1);
    fill(b.data(), 2);
    for (auto _ : st) {
        d.noalias() = a * b;
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
}

void OursInvert4x4(benchmark::State &st)
{
    alignas(16) float a[16], d[16];
    fill(a, 3);
    for (auto _ : st) {
        JovLinear_mat4x4_invert(d, a);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
}

void EigenInvert4x4(benchmark::State &st)
{
    Eigen::Matrix4f a, d;
    fill(a.data(), 3);
    for (auto _ : st) {
        d = a.inverse();
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
}

void OursApply4x4(benchmark::State &st)
{
    alignas(16) float a[16], v[4] = {1, 2, 3, 1}, out[4];
    fill(a, 4);
    for (auto _ : st) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(v);
        JovLinear_mat4x4_apply(out, a, v);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void EigenApply4x4(benchmark::State &st)
{
    Eigen::Matrix4f a;
    Eigen::Vector4f v(1, 2, 3, 1), out;
    fill(a.data(), 4);
    for (auto _ : st) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(v);
        out.noalias() = a * v;
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

constexpr int kN = 256;

void OursMultiply256(benchmark::State &st)
{
    JovMatrix *a = JovMatrix_create(kN, kN, 1);
    JovMatrix *b = JovMatrix_create(kN, kN, 1);
    JovMatrix *r = JovMatrix_create(kN, kN, 1);
    JovMatrix_uniform(a, -1, 1);
    JovMatrix_uniform(b, -1, 1);
    for (auto _ : st) {
        JovMatrix_multiply(r, a, b);
        benchmark::DoNotOptimize(JovMatrix_getData(r));
    }
    JovMatrix_release(a);
    JovMatrix_release(b);
    JovMatrix_release(r);
}

void EigenMultiply256(benchmark::State &st)
{
    using M = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    M a = M::Random(kN, kN), b = M::Random(kN, kN), r(kN, kN);
    for (auto _ : st) {
        r.noalias() = a * b.transpose();
        benchmark::DoNotOptimize(r.data());
    }
}

} // namespace

/* Each pair runs interleaved repetitions; the medians are compared, since a
 * single run of a few-nanosecond routine moves by a fifth when the machine
 * is busy. */
#define PAIRED ->Repetitions(9)->ReportAggregatesOnly(true)
BENCHMARK(OursMultiply4x4) PAIRED;
BENCHMARK(EigenMultiply4x4) PAIRED;
BENCHMARK(OursInvert4x4) PAIRED;
BENCHMARK(EigenInvert4x4) PAIRED;
BENCHMARK(OursApply4x4) PAIRED;
BENCHMARK(EigenApply4x4) PAIRED;
BENCHMARK(OursMultiply256) PAIRED;
BENCHMARK(EigenMultiply256) PAIRED;

JOVBENCH_MAIN_WITH_RATIOS({"OursMultiply4x4", "EigenMultiply4x4", 1.0}, {"OursInvert4x4", "EigenInvert4x4", 1.0},
                          {"OursApply4x4", "EigenApply4x4", 1.0}, {"OursMultiply256", "EigenMultiply256", 1.0})
