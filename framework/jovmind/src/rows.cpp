/*
 * rows.cpp -- the row-range dispatch of the CPU layers: an index range cut
 * into chunks of whole steps, at most twice the pool's workers. The caller
 * and one pool task per other worker take chunks in turn from a shared
 * counter until none is left, then the caller waits for the tasks: a worker
 * that starts late (a busy machine) finds its share taken instead of
 * holding everyone up. The only place the layer code meets threads.
 */
#include "mind_guard.hpp"
#include "runtime_internal.h"

#include <jovsal/assert.h>

#include <atomic>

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

/* The chunks of one call and the counter the takers share. */
struct ChunkSet {
    RowChunk *records;
    int32_t count;
    std::atomic<int32_t> next;
};

/* Runs chunks taken from the set until none is left. */
void takeChunks(void *data)
{
    auto *set = static_cast<ChunkSet *>(data);
    for (int32_t j = set->next.fetch_add(1); j < set->count; j = set->next.fetch_add(1)) {
        runChunk(&set->records[j]);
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
    int64_t start = 0;
    for (int32_t j = 0; j < chunks; j++) {
        int64_t count = per + (j < extra ? 1 : 0);
        int64_t end = start + count * step;
        RowChunk &record = records ? chunk[j] : single;
        record = RowChunk{runtime, layer, input, output, userData, total, j,
                          static_cast<int32_t>(start), static_cast<int32_t>(end < total ? end : total), task};
        JOV_ASSERT(record.start % step == 0);
        /* Without the record block each chunk runs here at once. */
        if (!records) {
            runChunk(&record);
        }
        start = end;
    }
    if (!records) {
        return total;
    }
    ChunkSet set{chunk, chunks, {0}};
    /* Helpers beyond the caller; one that cannot be queued is simply not
     * there: the caller takes whatever is left. */
    int32_t helpers = pool != nullptr ? (workers < chunks ? workers : chunks) - 1 : 0;
    int32_t queued = 0;
    for (int32_t i = 0; i < helpers; i++) {
        queued += JovMP_add(pool, takeChunks, &set) == 0 ? 1 : 0;
    }
    takeChunks(&set);
    if (queued > 0) {
        JovMP_wait(pool);
    }
    return total;
}
