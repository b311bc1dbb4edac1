/*
 * base.h -- what every imvara header shares: the framework's base types, the
 * C linkage brackets and the export marker. No declarations of functions.
 */
#ifndef IMVARA_BASE_H
#define IMVARA_BASE_H

#include <jovsal/base.h>

#define IMVARA_BEGIN_DECLS JOVSAL_BEGIN_DECLS
#define IMVARA_END_DECLS JOVSAL_END_DECLS
/* Marks functions and data that the image library exports. */
#define IMVARA_API __attribute__((visibility("default")))

#endif /* IMVARA_BASE_H */
