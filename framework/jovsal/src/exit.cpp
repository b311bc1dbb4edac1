/*
 * exit.cpp -- the process-exit handler list: modules register clean-up
 * handlers that run newest first, each at most once, when the process exits.
 * The list's mutex is never destroyed, so threads still running during exit
 * can register or cancel safely.
 */
#include "jovsal/mem.h"
#include "jovsal/thread.h"

#include <mutex>
#include <stdlib.h>

struct JovsalExitEntry {
    JovsalExitHandler handler;
    void *data;
    JovsalExitEntry *next; /* older entry */
    int32_t active;        /* 1 while registered, 0 once cancelled or run */
};

namespace {

std::mutex exitMutex;
JovsalOnce exitOnce = JOVSAL_ONCE_INIT;
JovsalExitEntry *exitHead; /* newest first; guarded by exitMutex */
int32_t exitCount;

/*
 * Takes entries from the head one at a time, so a handler that registers a
 * new one gets it run too (newest first still), and a handler that cancels
 * a later one finds it in the list. Handlers run outside the mutex.
 */
void runExitHandlers()
{
    for (;;) {
        JovsalExitEntry *entry;
        int32_t active;
        {
            std::lock_guard<std::mutex> guard(exitMutex);
            entry = exitHead;
            if (entry == nullptr) {
                return;
            }
            exitHead = entry->next;
            exitCount--;
            active = entry->active;
            entry->active = 0;
        }
        if (active) {
            entry->handler(entry->data);
        }
        free(entry);
    }
}

} // namespace

JovsalExitEntry *Jovsal_atexit(JovsalExitHandler handler, void *data)
{
    if (handler == nullptr) {
        return nullptr;
    }
    Jovsal_runOnce(&exitOnce, [] { return atexit(runExitHandlers); });
    auto *entry = static_cast<JovsalExitEntry *>(malloc(sizeof(JovsalExitEntry)));
    if (entry == nullptr) {
        return nullptr;
    }
    entry->handler = handler;
    entry->data = data;
    std::lock_guard<std::mutex> guard(exitMutex);
    entry->active = 1;
    entry->next = exitHead;
    exitHead = entry;
    exitCount++;
    return entry;
}

int Jovsal_cancelexit(JovsalExitEntry *handle)
{
    if (handle == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(exitMutex);
    for (JovsalExitEntry *entry = exitHead; entry != nullptr; entry = entry->next) {
        if (entry == handle) {
            entry->active = 0;
            return 0;
        }
    }
    return -1;
}
