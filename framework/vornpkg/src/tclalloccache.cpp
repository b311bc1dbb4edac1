/*
 * tclalloccache.cpp -- Tcl's per-thread allocator cache found with one
 * thread-local load. Tcl's threaded allocator asks TclpGetAllocCache for
 * the calling thread's cache on every allocation and release of memory and
 * of values, and Tcl answers through pthread_getspecific behind a check
 * that its key exists: more work than a small allocation's own. The link
 * sends Tcl's three cache calls here (--wrap, see CMakeLists.txt): each
 * thread keeps its cache in a thread-local variable beside Tcl's key, set
 * and cleared by the same calls, so the two always agree:
 *   - TclpSetAllocCache stores the thread's new cache in both;
 *   - TclpFreeAllocCache(cache), the thread's finalisation, clears both;
 *   - TclpFreeAllocCache(NULL), Tcl's finalisation, deletes Tcl's key: every
 *     thread's copy is then stale, and the next call asks Tcl again.
 * Tcl's key has no destructor (a thread's cache is released only by its
 * finalisation), so no path clears the key without passing here.
 */
#include <atomic>

#include "tclalloccache.h"

namespace {

/* The calling thread's cache as last set or answered, valid while its
 * generation is the current one. Initial-exec: one load from the thread
 * pointer, as the engine and its tests link this statically. */
__attribute__((tls_model("initial-exec"))) thread_local void *threadCache;
__attribute__((tls_model("initial-exec"))) thread_local unsigned threadGeneration;

/* Advanced by Tcl's finalisation; starts above every thread's 0. */
std::atomic<unsigned> generation{1};

} // namespace

extern "C" void *__wrap_TclpGetAllocCache(void)
{
    unsigned current = generation.load(std::memory_order_relaxed);
    if (threadGeneration == current) {
        return threadCache;
    }
    void *cache = __real_TclpGetAllocCache();
    threadCache = cache;
    threadGeneration = current;
    return cache;
}

extern "C" void __wrap_TclpSetAllocCache(void *cache)
{
    __real_TclpSetAllocCache(cache);
    threadCache = cache;
    threadGeneration = generation.load(std::memory_order_relaxed);
}

extern "C" void __wrap_TclpFreeAllocCache(void *cache)
{
    if (cache != nullptr) {
        threadCache = nullptr;
    } else {
        generation.fetch_add(1, std::memory_order_relaxed);
    }
    __real_TclpFreeAllocCache(cache);
}
