/*
 * rows.cpp -- the row-range dispatch of the CPU layers: an index range cut
 * into chunks of whole steps, at most twice the pool's workers. The caller
 * and the runtime's helper tasks take chunks in turn from a shared counter
 * until none is left, and the caller returns once every chunk is done: a
 * helper that starts late (a busy machine) finds its share taken instead of
 * holding everyone up, and the caller never waits for it to wake.
 *
 * Waking a sleeping pool worker takes some 10 to 15 microseconds (a hundred
 * and more on a loaded machine), paid by every helper on every layer of a
 * run. So a helper that ran out of chunks stays watching for the next
 * dispatch of the same runtime: while the chunks it could not take still
 * run on other threads (up to kBusyMicros), and a short while (kSpinMicros)
 * after the dispatch ended, before it goes back to the pool; the layers of
 * one run follow each other well within that, and an idle runtime costs no
 * processor time. The only place the layer code meets threads.
 */
#include "mind_guard.hpp"
#include "runtime_internal.h"

#include <jovsal/assert.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/* How long a helper polls for the next dispatch once the one it served has
 * ended, before it gives its worker back to the pool. */
constexpr int64_t kSpinMicros = 50;

/* How long a helper without chunks, or the caller waiting for the last
 * chunks, polls while the dispatch still runs before it stops counting on
 * its end: longer than the chunks of the layers that run often. A caller
 * that slept would wait for a wake-up after the last chunk. A helper that
 * left while the others still ran (its 50 microseconds counted from its
 * own last chunk) was missing at the next dispatch, whose caller queued it
 * again before taking its first chunk: some 35 microseconds per queued
 * helper on a virtual machine, and the helpers started one after another.
 * Counting from the dispatch's end instead, a fully connected layer of
 * 4,096 x 1,000 run after run on 4 threads took 10 to 20 % less time on a
 * quiet machine and half the time on a loaded one, where wake-ups cost
 * more. */
constexpr int64_t kBusyMicros = 2000;

/* One chunk's work. */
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

void runChunk(const RowChunk &chunk)
{
    if (chunk.task != nullptr && chunk.start < chunk.end) {
        chunk.task(chunk.runtime, chunk.layer, chunk.input, chunk.output, chunk.total, chunk.start, chunk.end,
                   chunk.userData);
    }
}

inline void cpuRelax()
{
#if defined(__SSE2__)
    _mm_pause();
#endif
}

/* Polls ready() for up to micros; true as soon as it holds. Every 256
 * looks the poller yields the processor, so that on a machine with more
 * runnable threads than processors it does not keep one from the threads
 * still running the chunks it waits for; with nothing else to run the
 * yield returns at once. */
template <class Ready>
bool spinUntil(Ready ready, int64_t micros)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    for (unsigned round = 1;; round++) {
        for (int i = 0; i < 64; i++) {
            if (ready()) {
                return true;
            }
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ready();
        }
        if (round % 4 == 0) {
            std::this_thread::yield();
        }
    }
}

/* The counter word of a dispatch: generation (bits 48-63), chunk count
 * (bits 32-47) and the next chunk to take (bits 0-31), so one fetch-add
 * gives a taker the chunk and the dispatch it belongs to. */
constexpr uint64_t generationOf(uint64_t word)
{
    return word >> 48;
}
constexpr int64_t countOf(uint64_t word)
{
    return static_cast<int64_t>((word >> 32) & 0xFFFFu);
}
constexpr int64_t indexOf(uint64_t word)
{
    return static_cast<int64_t>(word & 0xFFFFFFFFu);
}

} // namespace

/* The runtime's dispatch state, shared with its helper tasks. Chunk records
 * of a dispatch are written before its word is published and are not
 * rewritten until every chunk of it is done, so a taker holding a valid
 * index reads them safely. */
struct JovCNNRowTeam {
    alignas(64) std::atomic<uint64_t> word{0};
    alignas(64) std::atomic<int32_t> done{0};
    alignas(64) std::atomic<int32_t> helpers{0}; /* helper tasks queued or running */
    std::atomic<bool> busy{false}; /* a dispatch is in progress */
    std::mutex lock; /* with finished: the caller's sleep */
    std::condition_variable finished;
    RowChunk *records = nullptr;
    int32_t capacity = 0;
};

namespace {

/* Runs chunks of the current dispatch until none is left; returns the
 * counter word that found it exhausted. */
uint64_t takeChunks(JovCNNRowTeam *team)
{
    for (;;) {
        uint64_t word = team->word.fetch_add(1, std::memory_order_acq_rel);
        int64_t count = countOf(word), index = indexOf(word);
        if (index >= count) {
            return word;
        }
        runChunk(team->records[index]);
        if (team->done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> hold(team->lock);
            team->finished.notify_all();
        }
    }
}

/* A helper task: takes chunks, then waits briefly for the next dispatch
 * before it gives its worker back to the pool. */
void helperLoop(void *data)
{
    auto *team = static_cast<JovCNNRowTeam *>(data);
    for (;;) {
        uint64_t last = takeChunks(team);
        uint64_t seen = generationOf(last);
        int64_t count = countOf(last);
        auto moved = [team, seen] {
            return generationOf(team->word.load(std::memory_order_acquire)) != seen;
        };
        /* The dispatch has ended once all its chunks are done (the next
         * one resets the count only after its caller saw them done). */
        auto ended = [team, count, &moved] {
            return moved() || team->done.load(std::memory_order_acquire) >= count;
        };
        if (spinUntil(ended, kBusyMicros) && spinUntil(moved, kSpinMicros)) {
            continue;
        }
        team->helpers.fetch_sub(1, std::memory_order_seq_cst);
        /* A dispatch that counted this helper before it left is published
         * before the count is read: it shows here, and the helper stays. */
        if (!moved()) {
            return;
        }
        team->helpers.fetch_add(1, std::memory_order_seq_cst);
    }
}

/* Blocks until the count of chunks is done. */
void waitDone(JovCNNRowTeam *team, int32_t count)
{
    auto finished = [team, count] { return team->done.load(std::memory_order_acquire) >= count; };
    if (spinUntil(finished, kBusyMicros)) {
        return;
    }
    std::unique_lock<std::mutex> hold(team->lock);
    team->finished.wait(hold, finished);
}

/* The cut of a range: chunks of whole steps, the extra blocks going to the
 * first chunks. */
struct Cut {
    int32_t chunks, per, extra, step;
};

Cut cutRange(int32_t total, int32_t step, int32_t workers)
{
    Cut cut{};
    cut.step = step < 1 ? 1 : step;
    int32_t blocks =
        total > 0 ? static_cast<int32_t>((static_cast<int64_t>(total) + cut.step - 1) / cut.step) : 0;
    int32_t chunks = workers >= 2 ? workers * 2 : workers;
    chunks = chunks < blocks ? chunks : blocks;
    cut.chunks = chunks < 1 ? 1 : chunks;
    cut.per = blocks / cut.chunks;
    cut.extra = blocks % cut.chunks;
    return cut;
}

/* Chunk j of the cut as a record. */
RowChunk chunkOf(const Cut &cut, int32_t j, const RowChunk &proto)
{
    int64_t first = static_cast<int64_t>(j) * cut.per + (j < cut.extra ? j : cut.extra);
    int64_t count = cut.per + (j < cut.extra ? 1 : 0);
    int64_t start = first * cut.step, end = start + count * cut.step;
    RowChunk record = proto;
    record.number = j;
    record.start = static_cast<int32_t>(start < proto.total ? start : proto.total);
    record.end = static_cast<int32_t>(end < proto.total ? end : proto.total);
    JOV_ASSERT(record.start % cut.step == 0 || record.start == proto.total);
    return record;
}

/* Runs every chunk through the team; false when the team is taken (a
 * dispatch from within a chunk) and the caller must run the range itself. */
bool dispatchTeam(JovCNNRowTeam *team, JovMP *pool, const Cut &cut, const RowChunk &proto, int32_t workers)
{
    if (cut.chunks > team->capacity || team->busy.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    for (int32_t j = 0; j < cut.chunks; j++) {
        team->records[j] = chunkOf(cut, j, proto);
    }
    team->done.store(0, std::memory_order_relaxed);
    uint64_t generation = (generationOf(team->word.load(std::memory_order_relaxed)) + 1) & 0xFFFFu;
    team->word.store(generation << 48 | static_cast<uint64_t>(cut.chunks) << 32, std::memory_order_seq_cst);
    /* Helpers still waiting from the last dispatch join at once; the pool
     * wakes workers only for the ones missing. One that cannot be queued is
     * simply not there: the caller takes whatever is left. */
    int32_t wanted = (workers < cut.chunks ? workers : cut.chunks) - 1;
    for (int32_t have = team->helpers.load(std::memory_order_seq_cst); have < wanted; have++) {
        team->helpers.fetch_add(1, std::memory_order_seq_cst);
        if (JovMP_add(pool, helperLoop, team) != 0) {
            team->helpers.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
    takeChunks(team);
    waitDone(team, cut.chunks);
    team->busy.store(false, std::memory_order_release);
    return true;
}

} // namespace

void jovmind_makeRowTeam(JovCNNRuntime *runtime, int32_t workers)
{
    if (runtime->rowTeam != nullptr || workers < 2) {
        return;
    }
    auto *team = new (std::nothrow) JovCNNRowTeam;
    if (team == nullptr) {
        return;
    }
    team->capacity = workers * 2;
    team->records = new (std::nothrow) RowChunk[static_cast<size_t>(team->capacity)];
    if (team->records == nullptr) {
        delete team;
        return;
    }
    runtime->rowTeam = team;
}

void jovmind_releaseRowTeam(JovCNNRuntime *runtime)
{
    JovCNNRowTeam *team = runtime->rowTeam;
    if (team == nullptr) {
        return;
    }
    /* Helpers still waiting for a dispatch leave within kSpinMicros. */
    JovMP_wait(runtime->pool);
    runtime->rowTeam = nullptr;
    delete[] team->records;
    delete team;
}

int32_t JovCNNRuntime_parallelRows(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *input,
                                   JovMatrix *output, JovCNNRowTask task, void *userData, int32_t total,
                                   int32_t step)
{
    JovMP *pool = JovCNNRuntime_getPool(runtime);
    int32_t workers = pool != nullptr ? JovMP_getConcurrency(pool) : 0;
    Cut cut = cutRange(total, step, workers);
    RowChunk proto{runtime, layer, input, output, userData, total, 0, 0, 0, task};
    JovCNNRowTeam *team = pool != nullptr && cut.chunks >= 2 ? runtime->rowTeam : nullptr;
    if (team != nullptr && dispatchTeam(team, pool, cut, proto, workers)) {
        return total;
    }
    /* No helpers: the chunks in order on the calling thread. */
    for (int32_t j = 0; j < cut.chunks; j++) {
        runChunk(chunkOf(cut, j, proto));
    }
    return total;
}
