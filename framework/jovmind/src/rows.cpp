/*
 * rows.cpp -- the row-range dispatch of the CPU layers: an index range cut
 * into chunks of whole steps, at most twice the pool's workers, each run as
 * one pool task, the caller waiting until all are done. The only place the
 * layer code meets threads.
 */
#include "mind_guard.hpp"
#include "runtime_internal.h"

#include <jovsal/assert.h>

namespace {

/* One chunk's work; all records of a call live in one block. */
struct RowChunk {
    JovCNNRuntime *runtime;
    JovCNNLayer *layer;
    JovMatrix *input;
    JovMatrix *output;
    void *userData;
    int32_t total;
    int32_t number;
    int32_t start;
    int32_t end;
    JovCNNRowTask task;
};

void runChunk(void *data)
{
    auto *chunk = static_cast<RowChunk *>(data);
    if (chunk->task != nullptr && chunk->start < chunk->end) {
        chunk->task(chunk->runtime, chunk->layer, chunk->input, chunk->output, chunk->total, chunk->start,
                    chunk->end, chunk->userData);
    }
}

} // namespace

int32_t JovCNNRuntime_parallelRows(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *input,
                                   JovMatrix *output, JovCNNRowTask task, void *userData, int32_t total,
                                   int32_t step)
{
    JovMP *pool = JovCNNRuntime_getPool(runtime);
    int32_t workers = pool != nullptr ? JovMP_getConcurrency(pool) : 0;
    if (step < 1) {
        step = 1;
    }
    int32_t blocks = total > 0 ? static_cast<int32_t>((static_cast<int64_t>(total) + step - 1) / step) : 0;
    int32_t chunks = workers >= 2 ? workers * 2 : workers;
    chunks = chunks < blocks ? chunks : blocks;
    if (chunks < 1) {
        chunks = 1;
    }
    int32_t per = blocks / chunks;
    int32_t extra = blocks % chunks;

    jovmind::MemBlock<RowChunk> records(
        static_cast<RowChunk *>(JovMem_calloc(static_cast<size_t>(chunks), sizeof(RowChunk))));
    RowChunk single{};
    RowChunk *chunk = records ? records.get() : &single;
    int32_t queued = 0;
    int64_t start = 0;
    for (int32_t j = 0; j < chunks; j++) {
        int64_t count = per + (j < extra ? 1 : 0);
        int64_t end = start + count * step;
        RowChunk &record = records ? chunk[j] : single;
        record = RowChunk{runtime, layer, input, output, userData, total, j,
                          static_cast<int32_t>(start), static_cast<int32_t>(end < total ? end : total), task};
        JOV_ASSERT(record.start % step == 0);
        /* Without the record block, or when a chunk cannot be queued, it
         * runs here: no chunk is ever left uncomputed. */
        if (pool == nullptr || !records || JovMP_add(pool, runChunk, &record) != 0) {
            runChunk(&record);
        } else {
            queued++;
        }
        start = end;
    }
    if (queued > 0) {
        JovMP_wait(pool);
    }
    return total;
}
