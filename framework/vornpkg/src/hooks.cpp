/*
 * hooks.cpp -- the process-wide table of named hooks (hooks.h): a fixed
 * array of slots filled under a mutex and read without one. A slot's name is
 * published after its procedure, so a reader that sees the name sees a
 * procedure set no earlier than the name's.
 */
#include "vornpkg/hooks.h"

#include <string.h>

#include <atomic>
#include <mutex>

namespace {

struct Slot {
    std::atomic<const char *> name{nullptr};
    std::atomic<VornPkgHookProc> proc{nullptr};
};

Slot slots[VORNPKG_MAX_HOOKS];
std::mutex writers; /* serialises the claiming of slots */

} // namespace

extern "C" int VornPkg_setHook(const char *name, VornPkgHookProc proc)
{
    if (name == nullptr || *name == '\0') {
        return 1;
    }
    std::lock_guard<std::mutex> guard(writers);
    Slot *free = nullptr;
    for (Slot &slot : slots) {
        const char *held = slot.name.load(std::memory_order_acquire);
        if (held == nullptr) {
            if (free == nullptr) {
                free = &slot;
            }
        } else if (strcmp(held, name) == 0) {
            slot.proc.store(proc, std::memory_order_release);
            return 0;
        }
    }
    if (free == nullptr) {
        return 1;
    }
    free->proc.store(proc, std::memory_order_release);
    free->name.store(name, std::memory_order_release);
    return 0;
}

extern "C" VornPkgHookProc VornPkg_getHook(const char *name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const Slot &slot : slots) {
        const char *held = slot.name.load(std::memory_order_acquire);
        if (held != nullptr && strcmp(held, name) == 0) {
            return slot.proc.load(std::memory_order_acquire);
        }
    }
    return nullptr;
}
