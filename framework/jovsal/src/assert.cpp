/*
 * assert.cpp -- the failure report of JOV_ASSERT (jovsal/assert.h), built
 * only where the assertions are checked. It writes straight to stderr: the
 * log may be what failed.
 */
#include "jovsal/assert.h"

#ifdef JOV_DEBUG_ASSERTS

#include <stdio.h>
#include <stdlib.h>

void jovsal_assertFailed(const char *condition, const char *file, int line, const char *function)
{
    fprintf(stderr, "%s:%d: %s: assertion failed: %s\n", file, line, function, condition);
    fflush(stderr);
    abort();
}

#endif
