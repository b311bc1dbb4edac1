/*
 * base.h -- what every jovgpu header shares: the jovsal base types and the
 * opaque object types the GPU layer's records name before their own headers
 * declare them. No functions.
 */
#ifndef JOVGPU_BASE_H
#define JOVGPU_BASE_H

#include <jovsal/base.h>
#include <jovsal/object.h>

JOVSAL_BEGIN_DECLS

typedef struct JovGPUApplication JovGPUApplication;
typedef struct JovGPUWindow JovGPUWindow;
typedef struct JovGPUView JovGPUView;
typedef struct JovGPUInputDevice JovGPUInputDevice;

JOVSAL_END_DECLS

#endif /* JOVGPU_BASE_H */
