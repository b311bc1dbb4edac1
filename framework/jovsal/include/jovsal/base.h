/*
 * base.h -- what every jovsal header shares: the standard integer types, the
 * C linkage brackets and the export marker. No declarations of functions.
 */
#ifndef JOVSAL_BASE_H
#define JOVSAL_BASE_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
#define JOVSAL_BEGIN_DECLS extern "C" {
#define JOVSAL_END_DECLS }
#else
#define JOVSAL_BEGIN_DECLS
#define JOVSAL_END_DECLS
#endif

/* Marks functions and data that the library exports. */
#define JOVSAL_API __attribute__((visibility("default")))

#endif /* JOVSAL_BASE_H */
