/*
 * guard_internal.h -- the library's lock guards (the public jovsal/guard.hpp)
 * and the "held by this thread" queries that JOV_ASSERT checks. Private.
 */
#ifndef JOVSAL_GUARD_INTERNAL_H
#define JOVSAL_GUARD_INTERNAL_H

#include "jovsal/assert.h"
#include "jovsal/guard.hpp"
#include "jovsal/object.h"
#include "jovsal/thread.h"

/* True when the calling thread holds the framework mutex (any kind the
 * library sets up); false for null. For assertions only. */
bool jovsal_mutexHeld(JovsalMutex *mutex);
/* True when the calling thread holds the monitor's mutex; false for null. */
bool jovsal_monitorHeld(JovMPMonitor *monitor);

#endif /* JOVSAL_GUARD_INTERNAL_H */
