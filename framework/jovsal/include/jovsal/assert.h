/*
 * assert.h -- JOV_ASSERT, the framework's debug assertion: checked in the
 * sanitizer builds (which define JOV_DEBUG_ASSERTS for every target),
 * compiled out in every other build. It states what a comment would only
 * promise ("the caller holds the queue mutex"); it is not error handling.
 * Any module's C++ code may use it; the failure report lives in jovsal.
 */
#ifndef JOVSAL_ASSERT_H
#define JOVSAL_ASSERT_H

#include "jovsal/base.h"

#ifdef JOV_DEBUG_ASSERTS
/* Writes the failed condition and its place to stderr and aborts. */
[[noreturn]] JOVSAL_API void jovsal_assertFailed(const char *condition, const char *file,
                                                 int line, const char *function);
#define JOV_ASSERT(condition)                                                                     \
    ((condition) ? static_cast<void>(0)                                                           \
                 : jovsal_assertFailed(#condition, __FILE__, __LINE__, __func__))
#else
/* Not evaluated, but still compiled, so the condition cannot rot. */
#define JOV_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif

#endif /* JOVSAL_ASSERT_H */
