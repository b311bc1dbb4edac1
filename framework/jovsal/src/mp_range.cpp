/*
 * mp_range.cpp -- range batches of the worker pool (JovMP_addRange): one
 * callback over many indices, queued as one task per worker instead of one
 * task per index. Each task owns a share of the range and takes chunks of
 * it with one atomic step; a task whose share is empty takes half of the
 * largest share left and makes it its own. The pool's queue, workers and
 * counting live in mp.cpp; a batch only uses its public operations.
 */
#include "jovsal/assert.h"
#include "jovsal/mp.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

/* The most indices of one batch: shares keep offsets in 32 bits. */
const int64_t MaxBatchIndices = 0xFFFFFFFFll;

/* How many chunks an owner splits its initial share into: few enough that
 * taking a chunk costs nothing next to running it, enough that a share
 * held up by a slow index still has chunks left for others to take. */
const int64_t ChunksPerShare = 32;

/* One share of the batch: [begin, end) offsets packed in one word (begin in
 * the low half), so that the owner taking a chunk from the front and a
 * thief taking half from the back agree through one compare-and-swap. An
 * index is taken once, so a share never holds the same word twice while a
 * task may still compare against it (no ABA). */
struct alignas(64) Share {
    std::atomic<uint64_t> range{0};
};

uint64_t packRange(uint32_t begin, uint32_t end)
{
    return static_cast<uint64_t>(end) << 32 | begin;
}

uint32_t rangeBegin(uint64_t range)
{
    return static_cast<uint32_t>(range);
}

uint32_t rangeEnd(uint64_t range)
{
    return static_cast<uint32_t>(range >> 32);
}

uint32_t rangeSize(uint64_t range)
{
    return rangeEnd(range) > rangeBegin(range) ? rangeEnd(range) - rangeBegin(range) : 0;
}

struct RangeBatch;

/* What one queued task of the batch knows: its batch and its share. */
struct Participant {
    RangeBatch *batch;
    uint32_t share;
};

struct RangeBatch {
    JovMPIndexCallback function;
    void *data;
    int64_t base; /* index of offset 0 */
    uint32_t grain; /* the chunk an owner takes from its share */
    uint32_t shares;
    std::atomic<uint32_t> refs; /* one per task made */
    Share *slots = nullptr;
    Participant *participants = nullptr;

    ~RangeBatch()
    {
        delete[] slots;
        delete[] participants;
    }
};

void batchRelease(RangeBatch *batch)
{
    if (batch->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete batch;
    }
}

/* Takes the next chunk of share k: true with [*begin, *end), false when
 * the share is empty. */
bool takeChunk(RangeBatch *batch, uint32_t k, uint32_t *begin, uint32_t *end)
{
    std::atomic<uint64_t> &slot = batch->slots[k].range;
    uint64_t range = slot.load(std::memory_order_acquire);
    for (;;) {
        uint32_t size = rangeSize(range);
        if (size == 0) {
            return false;
        }
        uint32_t take = std::min(size, batch->grain);
        uint32_t first = rangeBegin(range);
        if (slot.compare_exchange_weak(range, packRange(first + take, rangeEnd(range)),
                                       std::memory_order_acq_rel, std::memory_order_acquire)) {
            *begin = first;
            *end = first + take;
            return true;
        }
    }
}

/* Moves the back half of the largest other share into share k (empty):
 * true when something was taken, false when every share is empty. */
bool stealHalf(RangeBatch *batch, uint32_t k)
{
    for (;;) {
        uint32_t victim = k;
        uint64_t seen = 0;
        uint32_t largest = 0;
        for (uint32_t step = 1; step < batch->shares; step++) {
            uint32_t j = (k + step) % batch->shares;
            uint64_t range = batch->slots[j].range.load(std::memory_order_acquire);
            if (rangeSize(range) > largest) {
                largest = rangeSize(range);
                seen = range;
                victim = j;
            }
        }
        if (largest == 0) {
            return false;
        }
        uint32_t take = largest - largest / 2; /* the single last index too */
        uint32_t end = rangeEnd(seen);
        if (batch->slots[victim].range.compare_exchange_strong(
                seen, packRange(rangeBegin(seen), end - take), std::memory_order_acq_rel,
                std::memory_order_acquire)) {
            /* Share k is empty, and no thief changes an empty share. */
            batch->slots[k].range.store(packRange(end - take, end), std::memory_order_release);
            return true;
        }
    }
}

/* The run function of each task of the batch. */
void runShare(JovTask *, void *data)
{
    auto *participant = static_cast<Participant *>(data);
    RangeBatch *batch = participant->batch;
    const JovMPIndexCallback function = batch->function;
    void *const functionData = batch->data;
    const int64_t base = batch->base;
    do {
        uint32_t begin, end;
        while (takeChunk(batch, participant->share, &begin, &end)) {
            for (uint32_t offset = begin; offset < end; offset++) {
                function(functionData, base + offset);
            }
        }
    } while (stealHalf(batch, participant->share));
}

/* The release function of each task: the batch goes with its last task. */
void releaseShare(JovTask *, void *data)
{
    batchRelease(static_cast<Participant *>(data)->batch);
}

/* A batch of count indices (1 to MaxBatchIndices) from base in `shares`
 * equal shares, or null when memory ran out. */
RangeBatch *makeBatch(JovMPIndexCallback function, void *data, int64_t base, int64_t count,
                      uint32_t shares)
{
    JOV_ASSERT(count > 0 && count <= MaxBatchIndices && shares > 0 && shares <= count);
    auto *batch = new (std::nothrow) RangeBatch;
    if (batch == nullptr) {
        return nullptr;
    }
    batch->function = function;
    batch->data = data;
    batch->base = base;
    batch->shares = shares;
    batch->grain = static_cast<uint32_t>(std::max<int64_t>(1, count / (shares * ChunksPerShare)));
    batch->refs.store(0, std::memory_order_relaxed);
    batch->slots = new (std::nothrow) Share[shares];
    batch->participants = new (std::nothrow) Participant[shares];
    if (batch->slots == nullptr || batch->participants == nullptr) {
        delete batch;
        return nullptr;
    }
    for (uint32_t k = 0; k < shares; k++) {
        auto begin = static_cast<uint32_t>(count * k / shares);
        auto end = static_cast<uint32_t>(count * (k + 1) / shares);
        batch->slots[k].range.store(packRange(begin, end), std::memory_order_relaxed);
        batch->participants[k] = {batch, k};
    }
    return batch;
}

/* Queues one batch as one task per share: 0 when at least its first task
 * was queued (any task alone runs every index), -1 when none was. The tasks
 * are all made before the first is queued, so running out of memory queues
 * nothing. */
int queueBatch(JovMP *pool, JovMPIndexCallback function, void *data, int64_t base, int64_t count,
               uint32_t shares)
{
    RangeBatch *batch = makeBatch(function, data, base, count, shares);
    if (batch == nullptr) {
        return -1;
    }
    auto *tasks = new (std::nothrow) JovTask *[shares]();
    if (tasks == nullptr) {
        delete batch;
        return -1;
    }
    uint32_t made = 0;
    for (; made < shares; made++) {
        tasks[made] = JovTask_create();
        if (tasks[made] == nullptr) {
            break;
        }
        batch->refs.fetch_add(1, std::memory_order_relaxed);
        JovTask_setRun(tasks[made], runShare, &batch->participants[made]);
        JovTask_setRelease(tasks[made], releaseShare, &batch->participants[made]);
    }
    if (made == 0) {
        delete batch;
    }
    int status = made == shares ? 0 : -1;
    for (uint32_t k = 0; k < made; k++) {
        /* After a failed first queuing the rest are not tried: the pool is
         * terminated, and a later task alone would still run everything. */
        if (status == 0 && JovMP_addTask(pool, tasks[k]) != 0 && k == 0) {
            status = -1;
        }
        JovTask_release(tasks[k]);
    }
    delete[] tasks;
    return status;
}

} // namespace

int JovMP_addRange(JovMP *pool, JovMPIndexCallback function, void *data, int64_t count)
{
    if (function == nullptr || count <= 0) {
        return 0;
    }
    int32_t workers = JovMP_getConcurrency(pool);
    if (workers <= 0) {
        for (int64_t index = 0; index < count; index++) {
            function(data, index);
        }
        return 0;
    }
    for (int64_t base = 0; base < count; base += MaxBatchIndices) {
        int64_t part = std::min(count - base, MaxBatchIndices);
        auto shares = static_cast<uint32_t>(std::min<int64_t>(workers, part));
        if (queueBatch(pool, function, data, base, part, shares) != 0) {
            return -1;
        }
    }
    return 0;
}
