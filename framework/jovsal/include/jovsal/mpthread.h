/*
 * mpthread.h -- thread objects: a framework object that carries an entry
 * function and its data, starts one detached system thread, and is reachable
 * from that thread through JovMPThread_self. Not a joinable thread handle:
 * threads end on their own and keep their object alive while they run.
 *
 * Status results are 0 for success and -1 for failure.
 */
#ifndef JOVSAL_MPTHREAD_H
#define JOVSAL_MPTHREAD_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovMPThread JovMPThread;

/* The entry of a thread object, called on the new thread as
 * entry(thread object, entry data). */
typedef void (*JovMPThreadEntry)(JovMPThread *thread, void *data);

/* The smallest stack a thread object starts with when a size is given. */
#define JOVMPTHREAD_MIN_STACK 131072

JOVSAL_CLASS_DECLARE(JovMPThread);

/* A thread object, not started; null when memory runs out. */
JOVSAL_API JovMPThread *JovMPThread_create(void);

/* Configuration: each setter returns 0, or -1 for a null object, once a
 * start has been attempted, or while another setter or the start runs. */
JOVSAL_API int JovMPThread_setEntry(JovMPThread *thread, JovMPThreadEntry entry, void *data);
JOVSAL_API int JovMPThread_setData(JovMPThread *thread, void *data);
/* The user data (for the owner's use; the thread object never reads it). */
JOVSAL_API void *JovMPThread_getData(JovMPThread *thread);
/* Stack size in bytes, 0 for the system default. A non-zero size is raised
 * to at least JOVMPTHREAD_MIN_STACK; sizes above 4 GiB - 1 are refused (-1). */
JOVSAL_API int JovMPThread_setStackSize(JovMPThread *thread, uint64_t size);

/* Starts the thread; only the first attempt can succeed, and after it the
 * object cannot be reconfigured. 0, or -1 for null, a second start, or when
 * the system cannot make the thread. The thread holds its own reference
 * until its entry returns. */
JOVSAL_API int JovMPThread_start(JovMPThread *thread);

/* Creates a thread object with this entry and data and starts it; returns it
 * with the creator's reference, or null (nothing started). */
JOVSAL_API JovMPThread *JovMPThread_run(JovMPThreadEntry entry, void *data);

/* The calling thread's thread object (borrowed); null on threads that were
 * not started by a thread object or have detached from it. */
JOVSAL_API JovMPThread *JovMPThread_self(void);

/* Unbinds the calling thread from its thread object and drops the thread's
 * reference to it; 0, or -1 when the thread had none. Either way frees the
 * calling thread's error cell. */
JOVSAL_API int JovMPThread_detach(void);

/* Names the calling thread for debuggers; only on a thread bound to a thread
 * object. 0, or -1 otherwise, for a null name, or when naming fails. */
JOVSAL_API int JovMPThread_setName(const char *name);

JOVSAL_END_DECLS

#endif /* JOVSAL_MPTHREAD_H */
