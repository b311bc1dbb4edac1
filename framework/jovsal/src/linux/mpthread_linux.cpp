/*
 * mpthread_linux.cpp -- starting the detached POSIX threads of thread objects
 * (mpthread.cpp), with an optional stack size.
 */
#include "thread_platform.h"

#include <new>
#include <pthread.h>

namespace {

// Carries the body and its argument through pthread_create's single pointer, on the heap because
// JovsalP_threadStart may return before the new thread reads it.
struct StartRecord {
    void (*body)(void *);
    void *argument;
};

void *threadStart(void *raw)
{
    // Copied and freed before the body runs, so a body that ends in pthread_exit leaves no record
    // behind.
    StartRecord record = *static_cast<StartRecord *>(raw);
    delete static_cast<StartRecord *>(raw);
    record.body(record.argument);
    return nullptr;
}

} // namespace

int JovsalP_threadStart(void (*body)(void *argument), void *argument, uint64_t stackSize,
                       uintptr_t *handle)
{
    if (body == nullptr) {
        return -1;
    }
    auto *record = new (std::nothrow) StartRecord{body, argument};
    if (record == nullptr) {
        return -1;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete record;
        return -1;
    }
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the default stack size; a size pthreads rejects sets rc, and no thread is
    // started.
    if (rc == 0 && stackSize != 0) {
        rc = pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize));
    }
    pthread_t thread;
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, threadStart, record);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took the record, so it is still owned here; after success threadStart frees
        // it.
        delete record;
        return -1;
    }
    if (handle != nullptr) {
        *handle = static_cast<uintptr_t>(thread);
    }
    return 0;
}
