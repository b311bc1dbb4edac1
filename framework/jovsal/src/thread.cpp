/*
 * thread.cpp -- the portable part of the thread layer: mutex objects on the
 * heap, thread-id comparison, access to the per-thread error value, the
 * module-wide last error and the cut of thread names. The primitives
 * themselves (mutexes, conditions, slots, once-flags, the error cells) are
 * thin shims over POSIX threads in linux/thread_linux.cpp.
 */
#include "jovsal/mem.h"
#include "jovsal/thread.h"
#include "thread_platform.h"

#include <string.h>

int Jovsal_threadEqual(JovsalThreadId a, JovsalThreadId b)
{
    return a == b ? 1 : 0;
}

int Jovsal_threadMatch(JovsalThreadId id)
{
    return (id == 0 || id == Jovsal_threadId()) ? 1 : 0;
}

JovsalMutex *Jovsal_mutexCreate(void)
{
    auto *mutex = static_cast<JovsalMutex *>(JovMem_malloc(sizeof(JovsalMutex)));
    if (mutex != nullptr && Jovsal_mutexSetup(mutex) != 0) {
        JovMem_free(mutex);
        mutex = nullptr;
    }
    return mutex;
}

int Jovsal_mutexRelease(JovsalMutex *mutex)
{
    if (mutex != nullptr) {
        Jovsal_mutexCleanup(mutex);
        JovMem_free(mutex);
    }
    return 0;
}

/* ---- per-thread error value ---- */

int32_t Jovsal_getError(void)
{
    return *Jovsal_getErrorReference();
}

int32_t *Jovsal_setError(int32_t value)
{
    int32_t *cell = Jovsal_getErrorReference();
    *cell = value;
    return cell;
}

/* ---- last error code ---- */

namespace {
uint32_t lastError = 0;
}

void Jovsal_setLastError(uint32_t code)
{
    __atomic_store_n(&lastError, code, __ATOMIC_RELAXED);
}

uint32_t Jovsal_getLastError(void)
{
    return __atomic_load_n(&lastError, __ATOMIC_RELAXED);
}

/* ---- thread names ---- */

int Jovsal_setThreadName(JovsalThreadHandle thread, const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    /* The kernel keeps 15 bytes plus the NUL; cut before a character that
     * would be split, so /proc never shows half a UTF-8 sequence. */
    char cut[16];
    size_t length = strnlen(name, sizeof cut);
    if (length > 15) {
        length = 15;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            length--;
        }
    }
    memcpy(cut, name, length);
    cut[length] = '\0';
    return JovsalP_setThreadName(thread, cut);
}
