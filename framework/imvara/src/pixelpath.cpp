/*
 * pixelpath.cpp -- the vector level and the band dispatcher of the image
 * library. Bands are handed out through one counter that the pool's tasks
 * and the calling thread all draw from, so a caller never waits for a band
 * that is merely queued: it runs what is left itself, and waits only for
 * bands already running elsewhere (no deadlock when called from a worker).
 */
#include "pixelpath.h"

#include <jovsal/assert.h>
#include <jovsal/mp.h>
#include <jovsal/pixelstore.hpp>
#include <jovsal/sys.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

namespace imvara {

namespace {

std::atomic<int> gLevelCap{-1};
std::atomic<bool> gFast{true};
std::atomic<int> gThreadCap{0};

/* The library's pool, made on first use and kept for the process. */
JovMP *pool()
{
    static JovMP *p = JovMP_create();
    return p;
}

int poolThreads()
{
    static const int n = [] {
        int hw = JovSys_getUsableThreads();
        int c = pool() ? JovMP_getConcurrency(pool()) : 0;
        return c < hw ? c : hw;
    }();
    return n;
}

struct Job {
    const std::function<void(int32_t, int32_t)> *body;
    int32_t count, bands;
    std::atomic<int32_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    int32_t done = 0; /* under lock */

    /* Runs bands until none is left; true when this call ran the last one. */
    void drain()
    {
        int32_t ran = 0;
        for (int32_t i; (i = next.fetch_add(1)) < bands; ran++) {
            int32_t first = (int32_t)((int64_t)count * i / bands);
            int32_t end = (int32_t)((int64_t)count * (i + 1) / bands);
            (*body)(first, end);
        }
        if (ran > 0) {
            std::lock_guard<std::mutex> g(lock);
            done += ran;
            if (done == bands) {
                finished.notify_all();
            }
        }
    }
};

void runTask(void *data)
{
    auto *job = static_cast<std::shared_ptr<Job> *>(data);
    (*job)->drain();
    delete job;
}

} // namespace

VectorLevel vectorLevel()
{
    const int own = jovpixels::vectorLevel();
    int cap = gLevelCap.load(std::memory_order_relaxed);
    return (VectorLevel)(cap >= 0 && cap < own ? cap : own);
}

bool fastPathsEnabled()
{
    return gFast.load(std::memory_order_relaxed);
}

int32_t bandRows(uint64_t rowCost)
{
    /* About 256 KiB of work per band keeps the hand-off cost small. */
    const uint64_t target = 256 * 1024;
    uint64_t rows = rowCost ? target / rowCost : target;
    return rows < 1 ? 1 : rows > INT32_MAX ? INT32_MAX : (int32_t)rows;
}

void forBands(int32_t count, int32_t minPerBand, const std::function<void(int32_t, int32_t)> &body)
{
    if (count <= 0) {
        return;
    }
    if (minPerBand < 1) {
        minPerBand = 1;
    }
    int threads = gFast.load() ? poolThreads() : 1;
    int cap = gThreadCap.load();
    if (cap > 0 && cap < threads) {
        threads = cap;
    }
    int64_t bands = count / minPerBand;
    if (bands > (int64_t)threads * 4) {
        bands = (int64_t)threads * 4;
    }
    if (threads <= 1 || bands <= 1) {
        body(0, count);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->bands = (int32_t)bands;
    /* One task per helper thread; each drains the shared counter. */
    for (int i = 1; i < threads && i < bands; i++) {
        auto *ref = new (std::nothrow) std::shared_ptr<Job>(job);
        if (!ref) {
            break;
        }
        if (JovMP_add(pool(), runTask, ref) != 0) {
            delete ref;
            break;
        }
    }
    job->drain();
    std::unique_lock<std::mutex> g(job->lock);
    job->finished.wait(g, [&] { return job->done == job->bands; });
}

void setPixelPathLimits(int maxLevel, bool fast, int maxThreads)
{
    gLevelCap.store(maxLevel);
    gFast.store(fast);
    gThreadCap.store(maxThreads);
}

} // namespace imvara
