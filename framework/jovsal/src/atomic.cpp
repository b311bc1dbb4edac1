/*
 * atomic.cpp -- the JovAtomic_ family: 32-bit counters changed with locked
 * processor operations, and the _lock variants that do the same work as a
 * plain read and store under one process-wide mutex.
 */
#include "guard_internal.h"
#include "jovsal/object.h"

namespace {

/* The mutex of the _lock variants: -1 not set up yet, 0 failed, 1 ready. It
 * is never taken down, so counters stay usable while the process exits. */
JovsalMutex counterMutex;
JovsalOnce counterOnce = JOVSAL_ONCE_INIT;
int counterMutexState = -1;

int setUpCounterMutex(void)
{
    counterMutexState = Jovsal_mutexSetup(&counterMutex) == 0 ? 1 : 0;
    return 0;
}

/* Runs the change under the mutex; 0 when the mutex is unusable. */
template <typename Change> int32_t underCounterMutex(int32_t *counter, Change change)
{
    Jovsal_runOnce(&counterOnce, setUpCounterMutex);
    if (counterMutexState != 1) {
        return 0;
    }
    MutexGuard lock(&counterMutex);
    if (!lock.held()) {
        return 0;
    }
    int32_t value = 0;
    if (counter != nullptr) {
        value = change(__atomic_load_n(counter, __ATOMIC_RELAXED));
        __atomic_store_n(counter, value, __ATOMIC_RELAXED);
    }
    return value;
}

/* Wrapping arithmetic, as the processor's locked add gives. */
int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

} // namespace

int32_t JovAtomic_incr(int32_t *counter)
{
    return counter != nullptr ? __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST) : 0;
}

int32_t JovAtomic_decr(int32_t *counter)
{
    return counter != nullptr ? __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST) : 0;
}

int32_t JovAtomic_add(int32_t *counter, int32_t n)
{
    return counter != nullptr ? __atomic_add_fetch(counter, n, __ATOMIC_SEQ_CST) : 0;
}

int32_t JovAtomic_sub(int32_t *counter, int32_t n)
{
    return counter != nullptr ? __atomic_sub_fetch(counter, n, __ATOMIC_SEQ_CST) : 0;
}

int32_t JovAtomic_set(int32_t *counter, int32_t value)
{
    if (counter != nullptr) {
        __atomic_store_n(counter, value, __ATOMIC_RELAXED);
    }
    return value;
}

int32_t JovAtomic_load(int32_t *counter)
{
    return counter != nullptr ? __atomic_load_n(counter, __ATOMIC_RELAXED) : 0;
}

int32_t JovAtomic_set_lock(int32_t *counter, int32_t value)
{
    return underCounterMutex(counter, [value](int32_t) { return value; });
}

int32_t JovAtomic_add_lock(int32_t *counter, int32_t n)
{
    return underCounterMutex(counter, [n](int32_t old) { return wrapAdd(old, n); });
}

int32_t JovAtomic_sub_lock(int32_t *counter, int32_t n)
{
    return underCounterMutex(counter, [n](int32_t old) { return wrapSub(old, n); });
}

int32_t JovAtomic_incr_lock(int32_t *counter)
{
    return underCounterMutex(counter, [](int32_t old) { return wrapAdd(old, 1); });
}

int32_t JovAtomic_decr_lock(int32_t *counter)
{
    return underCounterMutex(counter, [](int32_t old) { return wrapSub(old, 1); });
}
