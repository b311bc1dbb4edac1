/*
 * glruntime.h -- JovMindGLRuntime, the offscreen GL ES 3.1 context a
 * runtime with the "gpu" setting keeps for the interpreter's GPU delegate.
 * It holds no window and needs no display server (EGL surfaceless or
 * device displays). The context is current only between makeCurrent and
 * clearCurrent on the thread that runs the layer.
 */
#ifndef JOVMIND_GLRUNTIME_H
#define JOVMIND_GLRUNTIME_H

#include "jovmind/base.h"

JOVMIND_BEGIN_DECLS

typedef struct JovMindGLRuntime JovMindGLRuntime;

/* A new record (state 0: not prepared), or null without memory. */
JOVMIND_API JovMindGLRuntime *JovMindGLRuntime_create(void);
/* Makes the offscreen GL ES 3.1 context once: 0 when ready (also when it
 * was), -1 when it cannot be made (and every later call answers -1). The
 * calling thread is left with no current context. */
JOVMIND_API int JovMindGLRuntime_prepare(JovMindGLRuntime *runtime);
/* 1 when the context is ready, else 0. */
JOVMIND_API int JovMindGLRuntime_isEnabled(JovMindGLRuntime *runtime);
/* Makes the context current on the calling thread, resp. clears it; 0, or
 * -1 when not ready or the context call fails. */
JOVMIND_API int JovMindGLRuntime_makeCurrent(JovMindGLRuntime *runtime);
JOVMIND_API int JovMindGLRuntime_clearCurrent(JovMindGLRuntime *runtime);
/* Releases the context and the record; 0 (null is ignored). */
JOVMIND_API int JovMindGLRuntime_release(JovMindGLRuntime *runtime);

JOVMIND_END_DECLS

#endif /* JOVMIND_GLRUNTIME_H */
