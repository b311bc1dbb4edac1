/*
 * wabt_peer.h -- bench_wasm's peer for host calls: a module run on wabt's
 * interpreter directly, without the WebAssembly layer, as a program that
 * embeds the interpreter itself would. Its imports all resolve to one host
 * function, a WASI clock_time_get. Built as C++17 apart from the bench
 * program (wabt's headers are C++17), so this header is plain C.
 */
#ifndef JOVWASM_BENCH_WABT_PEER_H
#define JOVWASM_BENCH_WABT_PEER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WabtPeer WabtPeer;

/* An instance of the module whose export ENTRY (a function without
 * parameters) runs, and whose exported memory the clock writes to; NULL
 * when the module does not load, instantiate or have both. */
WabtPeer *WabtPeer_create(const unsigned char *bytes, size_t length, const char *entry);
/* The seconds one call of the entry takes, or -1 when it traps. */
double WabtPeer_run(WabtPeer *peer);
void WabtPeer_release(WabtPeer *peer);

#ifdef __cplusplus
}
#endif

#endif
