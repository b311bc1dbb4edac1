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
 * its entry array, cached so a call is one thread-local read and one load. */
extern __thread JovStub *currentGL;
extern __thread void *const *currentEntries;

/* Binary search of a byte-sorted name table; -1 when absent. */
int32_t indexOf(const char *const *names, int32_t count, const char *name);

/* Slots are constants below JOVGPU_GL_NAMES, the size of every GL table. */
inline void *glLookup(int32_t slot)
{
    void *const *entries = currentEntries;
    if (__builtin_expect(entries != nullptr, 1)) {
        return entries[slot];
    }
    /* A table made current before it was loaded. */
    return JovStub_getFunction(currentGL, slot);
}

template <typename F>
inline F glEntry(int32_t slot)
{
    void *entry = glLookup(slot);
    if (__builtin_expect(entry == nullptr, 0)) {
        JovGPU_fatalMissingGL(currentGL, slot);
    }
    return reinterpret_cast<F>(entry);
}

template <typename F>
inline F glEntryOrNull(int32_t slot)
{
    return reinterpret_cast<F>(glLookup(slot));
}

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
