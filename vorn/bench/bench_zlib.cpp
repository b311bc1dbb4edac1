// The zlib package's one-shot decompression: growing output buffer against
// inputs of different expansion ratios, beside zlib's own inflate of the
// same stream. The peer does what the command must: it does not know the
// plain size, so it inflates into a buffer that starts at twice the input
// (at least 64 KiB) and doubles when full, and it keeps the result (one
// copy into a Tcl byte array, as the command's result is one).
#include "bench_ratio.h"

#include <algorithm>
#include <string>
#include <tcl.h>
#include <zlib.h>

#include "vorn/packages.h"

namespace {

Tcl_Interp *interp()
{
    static Tcl_Interp *shared = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *created = Tcl_CreateInterp();
        zlibInit(created);
        return created;
    }();
    return shared;
}

// Compresses `size` bytes whose text repeats every `period` bytes.
Tcl_Obj *packed(long size, long period)
{
    std::string data;
    data.reserve(size);
    unsigned x = 12345;
    std::string block;
    for (long i = 0; i < period; i++) {
        x = x * 1103515245u + 12345u;
        block.push_back((char)(x >> 24));
    }
    while ((long)data.size() < size) {
        data += block;
    }
    data.resize(size);
    Tcl_Obj *words[] = {Tcl_NewStringObj("zlib", -1), Tcl_NewStringObj("compress", -1),
                        Tcl_NewByteArrayObj((const unsigned char *)data.data(), (int)size)};
    for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(interp(), 3, words, 0);
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    Tcl_Obj *result = Tcl_GetObjResult(interp());
    Tcl_IncrRefCount(result);
    return result;
}

/* zlib's inflate of the whole stream into a growing buffer; false on an error. */
bool inflateAll(const unsigned char *in, size_t size, std::string &out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    out.resize(std::max<size_t>(2 * size, 65536));
    z.next_in = const_cast<unsigned char *>(in);
    z.avail_in = (uInt)size;
    size_t done = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (done == out.size()) {
            out.resize(2 * out.size());
        }
        z.next_out = reinterpret_cast<unsigned char *>(out.data()) + done;
        z.avail_out = (uInt)(out.size() - done);
        rc = inflate(&z, Z_NO_FLUSH);
        done = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    out.resize(done);
    return rc == Z_STREAM_END;
}

void BM_ZlibInflate(benchmark::State &state)
{
    Tcl_Obj *input = packed(state.range(0), state.range(1));
    int size = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(input, &size);
    std::string out;
    for (auto _ : state) {
        if (!inflateAll(bytes, (size_t)size, out) || (long)out.size() != state.range(0)) {
            state.SkipWithError("zlib's inflate did not give the plain text back");
            break;
        }
        Tcl_Obj *result = Tcl_NewByteArrayObj((const unsigned char *)out.data(), (int)out.size());
        Tcl_IncrRefCount(result);
        Tcl_DecrRefCount(result);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    Tcl_DecrRefCount(input);
}

void BM_Decompress(benchmark::State &state)
{
    Tcl_Obj *input = packed(state.range(0), state.range(1));
    Tcl_Obj *words[] = {Tcl_NewStringObj("zlib", -1), Tcl_NewStringObj("decompress", -1), input};
    Tcl_IncrRefCount(words[0]);
    Tcl_IncrRefCount(words[1]);
    for (auto _ : state) {
        if (Tcl_EvalObjv(interp(), 3, words, 0) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp()));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    Tcl_DecrRefCount(words[0]);
    Tcl_DecrRefCount(words[1]);
    Tcl_DecrRefCount(input);
}
// {plain size, repeat period}: random-like (little expansion) and highly
// repetitive (large expansion, many buffer doublings).
BENCHMARK(BM_Decompress)->Args({1 << 20, 1 << 20})->Args({1 << 20, 64})->Args({16 << 20, 16});
BENCHMARK(BM_ZlibInflate)->Args({1 << 20, 1 << 20})->Args({1 << 20, 64})->Args({16 << 20, 16});

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_Decompress", "BM_ZlibInflate", 1.0})
