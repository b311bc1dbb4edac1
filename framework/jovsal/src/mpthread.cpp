/*
 * mpthread.cpp -- thread objects: configuration guarded by a start flag, one
 * detached start, and the process-wide slot through which a thread finds its
 * own object. Starting the system thread is the platform layer's work
 * (thread_platform.h).
 */
#include "jovsal/mpthread.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "thread_platform.h"

#include <atomic>
#include <new>

struct JovMPThread {
    JovMPThreadEntry entry;
    void *entryData;
    void *userData;
    JovMPTls *slot;
    uint64_t stackSize;
    /* 0 while the object may be configured; raised for the length of every
     * setter and for good by the first start. */
    std::atomic<int32_t> startGuard;
    /* All bits set while the start is under way, then the thread's handle. */
    std::atomic<uintptr_t> handle;
};

namespace {

const char *const ThreadTag = "jovsal::thread";

/* The one slot that binds a thread to its thread object: made on first use,
 * released at process exit (thread objects keep their own references). */
JovsalOnce slotOnce = JOVSAL_ONCE_INIT;
std::atomic<JovMPTls *> threadSlot{nullptr};

void releaseThreadSlot(void *)
{
    JovMPTls_release(threadSlot.exchange(nullptr, std::memory_order_acq_rel));
}

int makeThreadSlot(void)
{
    JovMPTls *slot = JovMPTls_create();
    if (slot != nullptr) {
        threadSlot.store(slot, std::memory_order_release);
        Jovsal_atexit(releaseThreadSlot, nullptr);
    }
    return 0;
}

JovMPTls *currentSlot()
{
    Jovsal_runOnce(&slotOnce, makeThreadSlot);
    return threadSlot.load(std::memory_order_acquire);
}

void *threadInit(void *object)
{
    auto *thread = new (object) JovMPThread{};
    thread->slot = JovMPTls_retain(currentSlot());
    if (thread->slot == nullptr) {
        return nullptr;
    }
    return object;
}

void threadDestroy(void *object)
{
    auto *thread = static_cast<JovMPThread *>(object);
    JovMPTls_release(thread->slot);
    thread->~JovMPThread();
}

/* Takes the start guard for the length of a setter: true when the caller is
 * its only holder, false (guard untouched) otherwise. */
bool enterSetter(JovMPThread *thread)
{
    if (thread->startGuard.fetch_add(1, std::memory_order_acq_rel) != 0) {
        thread->startGuard.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void leaveSetter(JovMPThread *thread)
{
    thread->startGuard.fetch_sub(1, std::memory_order_release);
}

/* Unbinds the calling thread from its thread object in this slot and drops
 * the thread's reference; 0, or -1 when it had none. */
int detachFrom(JovMPTls *slot)
{
    auto *thread = static_cast<JovMPThread *>(JovMPTls_get(slot));
    int result = -1;
    if (thread != nullptr) {
        JovMPTls_set(slot, nullptr);
        JovMPThread_release(thread);
        result = 0;
    }
    Jovsal_releaseError();
    return result;
}

/* The body of every started thread: bind, run the entry, unbind. The thread
 * arrives holding one reference to its object, which the unbinding drops,
 * and keeps its own reference to the slot until the very end, so that a
 * process exit meanwhile cannot free the slot under it. */
void threadBody(void *argument)
{
    auto *thread = static_cast<JovMPThread *>(argument);
    JovMPTls *slot = JovMPTls_retain(thread->slot);
    if (JovMPTls_set(slot, thread) != 0) {
        JovLog_print(JOVLOG_ERROR, ThreadTag, "tls set failed for %p", argument);
        JovMPThread_release(thread);
        Jovsal_releaseError();
        JovMPTls_release(slot);
        return;
    }
    if (thread->entry != nullptr) {
        thread->entry(thread, thread->entryData);
    }
    detachFrom(slot);
    JovMPTls_release(slot);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovMPThread, "JovMPThread", sizeof(JovMPThread), threadInit, threadDestroy,
                    nullptr)

JovMPThread *JovMPThread_create(void)
{
    return JovMPThread_allocate();
}

int JovMPThread_setEntry(JovMPThread *thread, JovMPThreadEntry entry, void *data)
{
    if (thread == nullptr || !enterSetter(thread)) {
        return -1;
    }
    thread->entry = entry;
    thread->entryData = data;
    leaveSetter(thread);
    return 0;
}

int JovMPThread_setData(JovMPThread *thread, void *data)
{
    if (thread == nullptr || !enterSetter(thread)) {
        return -1;
    }
    thread->userData = data;
    leaveSetter(thread);
    return 0;
}

void *JovMPThread_getData(JovMPThread *thread)
{
    return thread != nullptr ? thread->userData : nullptr;
}

int JovMPThread_setStackSize(JovMPThread *thread, uint64_t size)
{
    /* The size is handed to the system whole; a size beyond 32 bits is
     * refused rather than cut to a small stack. */
    if (thread == nullptr || size > 0xFFFFFFFFull || !enterSetter(thread)) {
        return -1;
    }
    thread->stackSize = size;
    leaveSetter(thread);
    return 0;
}

int JovMPThread_start(JovMPThread *thread)
{
    if (thread == nullptr) {
        return -1;
    }
    if (thread->startGuard.fetch_add(1, std::memory_order_acq_rel) != 0) {
        thread->startGuard.fetch_sub(1, std::memory_order_acq_rel);
        return -1;
    }
    /* The guard stays raised from here on, whatever the outcome. */
    JovMPThread_retain(thread);
    thread->handle.store(~static_cast<uintptr_t>(0), std::memory_order_relaxed);
    uint64_t stack = thread->stackSize;
    if (stack != 0 && stack < JOVMPTHREAD_MIN_STACK) {
        stack = JOVMPTHREAD_MIN_STACK;
    }
    uintptr_t handle = 0;
    if (JovsalP_threadStart(threadBody, thread, stack, &handle) != 0) {
        thread->handle.store(0, std::memory_order_relaxed);
        JovMPThread_release(thread);
        return -1;
    }
    thread->handle.store(handle, std::memory_order_relaxed);
    return 0;
}

JovMPThread *JovMPThread_run(JovMPThreadEntry entry, void *data)
{
    JovMPThread *thread = JovMPThread_create();
    if (thread == nullptr) {
        return nullptr;
    }
    if (JovMPThread_setEntry(thread, entry, data) != 0 || JovMPThread_start(thread) != 0) {
        JovMPThread_release(thread);
        return nullptr;
    }
    return thread;
}

JovMPThread *JovMPThread_self(void)
{
    return static_cast<JovMPThread *>(JovMPTls_get(currentSlot()));
}

int JovMPThread_detach(void)
{
    return detachFrom(currentSlot());
}

int JovMPThread_setName(const char *name)
{
    if (name == nullptr || JovMPThread_self() == nullptr) {
        return -1;
    }
    return Jovsal_setThreadName(0, name);
}
