/*
 * dispatch_internal.h -- what the generated dispatch functions need: the
 * name tables, the calling thread's current GL table and the typed entry
 * look-ups that stop the process when an entry is missing. Private to the
 * module.
 */
#ifndef JOVGPU_DISPATCH_INTERNAL_H
#define JOVGPU_DISPATCH_INTERNAL_H

#include "jovgpu/dispatch.h"

/* The name tables in slot order (JOVGPU_GL_NAMES, JOVGPU_EGL_NAMES and
 * JOVGPU_GLX_NAMES names): pointer arrays made on first use from one string
 * each, and kept for the life of the process. A pointer table in static data
 * would be relocated, its pages copied, at every start of the executable. */
const char *const *jovgpuGLNames();
const char *const *jovgpuEGLNames();
const char *const *jovgpuGLXNames();

namespace jovgpu {

/* In AddressSanitizer builds, opens the system's DRI drivers once so that
 * they stay mapped until exit (linux/driver_keep.cpp says why); elsewhere
 * nothing. Called by the EGL and GLX load hooks, before any context. */
void keepDriversMapped();

/* The pointer array of count NUL-ended names laid end to end in text. */
const char *const *splitNames(const char *text, int32_t count);

/* The calling thread's current GL table (the thread holds a reference) and
 * the entry array the dispatch functions read: the table's own array when
 * it is a loaded table of JOVGPU_GL_NAMES entries, else noEntries, so that
 * a call is one thread-local read, one load and one jump. Initial-exec:
 * the module is linked into executables only. */
extern __thread JovStub *currentGL __attribute__((tls_model("initial-exec")));
extern __thread void *const *currentEntries __attribute__((tls_model("initial-exec")));

/* JOVGPU_GL_NAMES null entries: what a thread without a loaded current
 * table reads, every call then taking the slow path. */
extern void *noEntries[];

/* Binary search of a byte-sorted name table; -1 when absent. */
int32_t indexOf(const char *const *names, int32_t count, const char *name);

/* The current table's entry of a slot whose array entry was null (a table
 * made current before it was loaded gets its array from now on), or null.
 * Slots are constants below JOVGPU_GL_NAMES, the size of every GL table. */
void *glResolve(int32_t slot);
/* The same, stopping the process (JovGPU_fatalMissingGL) when null. */
void *glResolveOrStop(int32_t slot);

inline void *glLookup(int32_t slot)
{
    void *entry = currentEntries[slot];
    return __builtin_expect(entry != nullptr, 1) ? entry : glResolve(slot);
}

/* The slow calls, out of line and one per signature: the dispatch function
 * jumps here with its arguments behind the slot, so its fast path keeps
 * the arguments where they arrived and needs no stack frame. */
template <typename R, typename... A>
[[gnu::noinline, gnu::cold]] R glSlowCall(int32_t slot, A... args)
{
    return reinterpret_cast<R (*)(A...)>(glResolveOrStop(slot))(args...);
}

template <typename R>
[[gnu::noinline, gnu::cold]] R glSlowCallOrZero(int32_t slot)
{
    void *entry = glResolve(slot);
    return entry != nullptr ? reinterpret_cast<R (*)()>(entry)() : R(0);
}

/* GLCall<decltype(&glName)>::run(slot, args...): the entry of the slot in
 * the current array, called in tail position; a null entry goes through
 * the slow call (the table's entry, else the process stops). orZero is
 * the same for a command without arguments whose missing entry answers 0
 * (glGetError without a context). */
template <typename F>
struct GLCall;

template <typename R, typename... A>
struct GLCall<R (*)(A...)> {
    static inline R run(int32_t slot, A... args)
    {
        void *entry = currentEntries[slot];
        if (__builtin_expect(entry != nullptr, 1)) {
            return reinterpret_cast<R (*)(A...)>(entry)(args...);
        }
        return glSlowCall<R, A...>(slot, args...);
    }

    static inline R orZero(int32_t slot)
    {
        static_assert(sizeof...(A) == 0, "orZero is for commands without arguments");
        void *entry = currentEntries[slot];
        if (__builtin_expect(entry != nullptr, 1)) {
            return reinterpret_cast<R (*)()>(entry)();
        }
        return glSlowCallOrZero<R>(slot);
    }
};

template <typename F>
inline F eglEntry(int32_t slot)
{
    JovStub *table = JovGPU_getTableEGL();
    void *entry = JovStub_getFunction(table, slot);
    if (__builtin_expect(entry == nullptr, 0)) {
        JovGPU_fatalMissingEGL(table, slot);
    }
    return reinterpret_cast<F>(entry);
}

template <typename F>
inline F glxEntry(int32_t slot)
{
    JovStub *table = JovGPU_getTableGLX();
    void *entry = JovStub_getFunction(table, slot);
    if (__builtin_expect(entry == nullptr, 0)) {
        JovGPU_fatalMissingGLX(table, slot);
    }
    return reinterpret_cast<F>(entry);
}

/* One API per thread: glvnd refuses a GLX make-current on a thread with a
 * current EGL context (and the reverse). These release the other API's
 * current context on the calling thread, when that API was ever loaded. */
void releaseCurrentEGL();
void releaseCurrentGLX();

/* Creates a table with factory and loads it; null (the table released) when
 * either fails. On success an exit handler releases it at process exit. */
JovStub *makeProcessTable(JovStub *(*factory)(void));

} // namespace jovgpu

#endif
