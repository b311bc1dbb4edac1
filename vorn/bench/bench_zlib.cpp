// The zlib package's one-shot decompression: growing output buffer against
// inputs of different expansion ratios.
#include <benchmark/benchmark.h>
#include <string>
#include <tcl.h>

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

} // namespace
