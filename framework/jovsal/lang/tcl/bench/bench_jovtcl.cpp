/*
 * bench_jovtcl.cpp -- the jov digests at script level on 100 MB: ::jov::digest
 * crc32 against Tcl's own `zlib crc32`, and ::jov::digest hash sha256 against
 * OpenSSL's one-shot EVP digest on the same bytes.
 */
#include "jovtcl/jovtcl.h"

#include "bench_ratio.h"
#include <openssl/evp.h>

#include <vector>

namespace {

// Times script commands and one direct OpenSSL call over buffers of 100 MiB. The first script
// benchmark to run builds the interpreter through shell(), and the later ones reuse it, so set-up
// happens once and all three read the same global variable data. The table at the end pairs each
// jov benchmark by name with its reference, so a renamed function must be renamed there too.
constexpr int kBytes = 100 << 20;

struct Shell {
    Tcl_Interp *interp;
    Shell()
    {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        Jovtcl_InitStandAlone(interp);
        std::vector<unsigned char> data(kBytes);
        for (int i = 0; i < kBytes; i++) {
            data[i] = static_cast<unsigned char>(i * 131 + 7);
        }
        // With no procedure active this sets a global, which the scripts read as $data; the byte
        // array holds its own copy, so the vector may go.
        Tcl_SetVar2Ex(interp, "data", nullptr, Tcl_NewByteArrayObj(data.data(), kBytes), 0);
    }
};

Shell &shell()
{
    static Shell s;
    return s;
}

void run(benchmark::State &st, const char *script)
{
    Tcl_Interp *interp = shell().interp;
    // One script value serves every iteration, so Tcl can keep its compiled form with it; the
    // reference stops evaluation from freeing it.
    Tcl_Obj *code = Tcl_NewStringObj(script, -1);
    Tcl_IncrRefCount(code);
    for (auto _ : st) {
        if (Tcl_EvalObjEx(interp, code, 0) != TCL_OK) {
            st.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kBytes);
    Tcl_DecrRefCount(code);
}

void JovCrc32(benchmark::State &st) { run(st, "::jov::digest crc32 $data"); }
void TclZlibCrc32(benchmark::State &st) { run(st, "zlib crc32 $data"); }
void JovSha256(benchmark::State &st) { run(st, "::jov::digest hash sha256 $data"); }

void OpensslSha256(benchmark::State &st)
{
    std::vector<unsigned char> data(kBytes, 7);
    unsigned char md[32];
    unsigned int length = 0;
    for (auto _ : st) {
        EVP_Digest(data.data(), data.size(), md, &length, EVP_sha256(), nullptr);
        // Keeps the digest an observable result.
        benchmark::DoNotOptimize(md);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kBytes);
}

} // namespace

BENCHMARK(JovCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(TclZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(JovSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslSha256)->Unit(benchmark::kMillisecond);

JOVBENCH_MAIN_WITH_RATIOS({"JovCrc32", "TclZlibCrc32", 1.0}, {"JovSha256", "OpensslSha256", 1.0})
