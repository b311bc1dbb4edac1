/*
 * mpmutex.h -- mutexes as framework objects: JovMPMutex wraps one recursive
 * system mutex; JovMPRMutex is a recursive mutex with an owner and nesting
 * count that can be queried, released one level or all levels at once, and
 * that logs misuse (tag "jovsal::rmutex") instead of failing silently.
 * Destroying a mutex that is held is not allowed.
 */
#ifndef JOVSAL_MPMUTEX_H
#define JOVSAL_MPMUTEX_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovMPMutex JovMPMutex;
typedef struct JovMPRMutex JovMPRMutex;

JOVSAL_CLASS_DECLARE(JovMPMutex);
JOVSAL_CLASS_DECLARE(JovMPRMutex);

/* A plain mutex object, or null. Lock, trylock and unlock are
 * Jovsal_mutexLock, Jovsal_mutexTryLock and Jovsal_mutexUnlock on it (so it
 * is recursive too); -1 for null. */
JOVSAL_API JovMPMutex *JovMPMutex_create(void);
JOVSAL_API int JovMPMutex_lock(JovMPMutex *mutex);
JOVSAL_API int JovMPMutex_trylock(JovMPMutex *mutex);
JOVSAL_API int JovMPMutex_unlock(JovMPMutex *mutex);

/* A free recursive mutex, or null. */
JOVSAL_API JovMPRMutex *JovMPRMutex_create(void);
/* Takes one more level, blocking while another thread owns the mutex; the new
 * count, 0 on failure or for null. */
JOVSAL_API int32_t JovMPRMutex_lockn(JovMPRMutex *mutex);
/* As lockn, but 0 at once when another thread owns the mutex. */
JOVSAL_API int32_t JovMPRMutex_trylockn(JovMPRMutex *mutex);
/* Releases one level: the count before the release (1: now free), 0 on
 * misuse or error. */
JOVSAL_API int32_t JovMPRMutex_unlockn(JovMPRMutex *mutex);
/* 0 when the level was taken, -1 otherwise. */
JOVSAL_API int JovMPRMutex_lock(JovMPRMutex *mutex);
JOVSAL_API int JovMPRMutex_trylock(JovMPRMutex *mutex);
/* 0 when the mutex is now free, 2 when the caller still holds it, -1 on
 * misuse or error. */
JOVSAL_API int JovMPRMutex_unlock(JovMPRMutex *mutex);
/* Releases every level the calling thread holds; 0, or -1. */
JOVSAL_API int JovMPRMutex_unlockAll(JovMPRMutex *mutex);
/* The nesting count, read without locking (a momentary value); 0 for null. */
JOVSAL_API int32_t JovMPRMutex_getCount(JovMPRMutex *mutex);
/* The count when the calling thread owns the mutex, else 0. */
JOVSAL_API int32_t JovMPRMutex_getLocalCount(JovMPRMutex *mutex);
/* 1 when the count is not 0 (momentary). */
JOVSAL_API int JovMPRMutex_isLocked(JovMPRMutex *mutex);
/* 1 when the calling thread owns the mutex. */
JOVSAL_API int JovMPRMutex_isLocalLocked(JovMPRMutex *mutex);

JOVSAL_END_DECLS

#endif /* JOVSAL_MPMUTEX_H */
