/*
 * bench_hash.cpp -- throughput of the hash rows against the libraries people
 * would otherwise call: OpenSSL's EVP_Digest for MD5, SHA-1, SHA-256,
 * SHA-512 and SHA3-256, zlib for CRC-32 and Adler-32, XXH64 directly for the
 * xxhash64 row's one-shot call, and PKCS5_PBKDF2_HMAC for PBKDF2-HMAC-SHA256.
 * The ratios of the digest pairs and the xxHash pairs (streaming rows
 * against the library's streaming interface, one-shot against one-shot)
 * close the report.
 */
#include "jovsal/digest.h"
#include "jovsal/hashalg.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#define XXH_STATIC_LINKING_ONLY /* the state records, for the streaming peer rows */
#include <xxhash.h>
#include <zlib.h>

#include <vector>

namespace {

std::vector<uint8_t> &buffer(size_t n)
{
    static std::vector<uint8_t> data;
    if (data.size() < n) {
        data.resize(n);
        for (size_t i = 0; i < n; i++) data[i] = uint8_t(i * 131 + 7);
    }
    return data;
}

void ours(benchmark::State &st, const char *name)
{
    const JovHashAlgorithm *alg = JovHash_algorithmByName(name);
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    alignas(16) uint8_t state[304];
    uint8_t out[64];
    for (auto _ : st) {
        JovHashAlgorithm_init(alg, state, sizeof state);
        JovHashAlgorithm_update(alg, state, data, n);
        JovHashAlgorithm_finaln(alg, state, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void openssl(benchmark::State &st, const char *name)
{
    const EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    uint8_t out[64];
    unsigned len;
    for (auto _ : st) {
        EVP_Digest(data, n, out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

/* The xxhash64 one-shot entry, called as XXH64() is. */
void oneshotXxh64(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    for (auto _ : st) {
        benchmark::DoNotOptimize(JovHashXXHash64_digest(data, n));
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void oneshotXxh32(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    for (auto _ : st) {
        benchmark::DoNotOptimize(JovHashXXHash32_digest(data, n));
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void xxh32Direct(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    for (auto _ : st) benchmark::DoNotOptimize(XXH32(data, n, 0));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

/* The library's streaming interface (reset, update, digest), the peer of
 * our streaming rows. */
template <typename State, typename Hash, XXH_errorcode (*Reset)(State *, Hash), XXH_errorcode (*Update)(State *, const void *, size_t),
          Hash (*Digest)(const State *)>
void xxhStream(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    State state;
    for (auto _ : st) {
        Reset(&state, 0);
        Update(&state, data, n);
        benchmark::DoNotOptimize(Digest(&state));
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void zlibCrc32(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    for (auto _ : st) benchmark::DoNotOptimize(crc32(0, data, uInt(n)));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void zlibAdler32(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    for (auto _ : st) benchmark::DoNotOptimize(adler32(1, data, uInt(n)));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void xxh64Direct(benchmark::State &st)
{
    size_t n = size_t(st.range(0));
    const uint8_t *data = buffer(n).data();
    for (auto _ : st) benchmark::DoNotOptimize(XXH64(data, n, 0));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

void pbkdf2Ours(benchmark::State &st)
{
    uint8_t out[32];
    for (auto _ : st) {
        JovCrypt_PBKDF2(JovHashSHA256_algorithm(), out, 32, "password", 8, "salt", 4, 100000);
        benchmark::DoNotOptimize(out);
    }
}

void pbkdf2OpenSSL(benchmark::State &st)
{
    uint8_t out[32];
    for (auto _ : st) {
        PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char *>("salt"), 4, 100000, EVP_sha256(), 32,
                          out);
        benchmark::DoNotOptimize(out);
    }
}

/* Every row runs as nine short repetitions (together about as long as one
 * run at make bench's 0.2 s), randomly interleaved with the other rows by
 * the main (bench_ratio.h), and the ratios use the medians: a change of the
 * shared machine's load during the run then falls on both sides of a pair
 * instead of deciding it. */
#define REPEATED ->Repetitions(9)->MinTime(0.03)->ReportAggregatesOnly(true)
#define SIZES ->Arg(64)->Arg(1024)->Arg(1 << 20) REPEATED

BENCHMARK_CAPTURE(ours, md5, "md5") SIZES;
BENCHMARK_CAPTURE(openssl, md5, "MD5") SIZES;
BENCHMARK_CAPTURE(ours, sha1, "sha1") SIZES;
BENCHMARK_CAPTURE(openssl, sha1, "SHA1") SIZES;
BENCHMARK_CAPTURE(ours, sha256, "sha256") SIZES;
BENCHMARK_CAPTURE(openssl, sha256, "SHA256") SIZES;
BENCHMARK_CAPTURE(ours, sha512, "sha512") SIZES;
BENCHMARK_CAPTURE(openssl, sha512, "SHA512") SIZES;
BENCHMARK_CAPTURE(ours, sha3_256, "sha3-256") SIZES;
BENCHMARK_CAPTURE(openssl, sha3_256, "SHA3-256") SIZES;
BENCHMARK_CAPTURE(ours, crc32, "crc32") SIZES;
BENCHMARK(zlibCrc32) SIZES;
BENCHMARK_CAPTURE(ours, adler32, "adler32") SIZES;
BENCHMARK(zlibAdler32) SIZES;
BENCHMARK_CAPTURE(ours, xxhash64, "xxhash64") SIZES;
BENCHMARK(oneshotXxh64) SIZES;
BENCHMARK(xxh64Direct) SIZES;
BENCHMARK(xxhStream<XXH64_state_t, XXH64_hash_t, XXH64_reset, XXH64_update, XXH64_digest>)->Name("xxh64Stream") SIZES;
BENCHMARK_CAPTURE(ours, xxhash32, "xxhash32") SIZES;
BENCHMARK(oneshotXxh32) SIZES;
BENCHMARK(xxh32Direct) SIZES;
BENCHMARK(xxhStream<XXH32_state_t, XXH32_hash_t, XXH32_reset, XXH32_update, XXH32_digest>)->Name("xxh32Stream") SIZES;
BENCHMARK(pbkdf2Ours)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK(pbkdf2OpenSSL)->Unit(benchmark::kMillisecond) REPEATED;

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"ours/sha512", "openssl/sha512", 1.1}, {"ours/sha3_256", "openssl/sha3_256", 1.1},
                          {"oneshotXxh64", "xxh64Direct", 1.05}, {"ours/sha256", "openssl/sha256", 1.1},
                          {"ours/md5", "openssl/md5", 1.0}, {"ours/xxhash64", "xxh64Stream", 1.0},
                          {"ours/xxhash32", "xxh32Stream", 1.0}, {"oneshotXxh32", "xxh32Direct", 1.05})
