/*
 * base.h -- what every jovgpu header shares: the jovsal base types, the
 * export marker and the opaque object types the GPU layer's records name
 * before their own headers declare them. No functions.
 */
#ifndef JOVGPU_BASE_H
#define JOVGPU_BASE_H

#include <jovsal/base.h>
#include <jovsal/object.h>

/* Marks the functions the GPU layer exports. */
#define JOVGPU_API __attribute__((visibility("default")))

JOVSAL_BEGIN_DECLS

typedef struct JovGPUApplication JovGPUApplication;
typedef struct JovGPUWindow JovGPUWindow;
typedef struct JovGPUView JovGPUView;
typedef struct JovGPUInputDevice JovGPUInputDevice;
typedef struct JovGPUContext JovGPUContext;
typedef struct JovGPUConf JovGPUConf;

/* Drawing engines of views (JovGPUEngine). */
enum {
    JOVGPU_ENGINE_NONE = 0,
    JOVGPU_ENGINE_USER = 1,
    JOVGPU_ENGINE_2D = 2, /* pixels through blit and fill */
    JOVGPU_ENGINE_OPENGL = 3,
    JOVGPU_ENGINE_VULKAN = 4,
    JOVGPU_ENGINE_METAL = 5
};

/* GL platforms of contexts and views (JovGPUPlatform). */
enum {
    JOVGPU_PLATFORM_NONE = 0,
    JOVGPU_PLATFORM_USER = 1,
    JOVGPU_PLATFORM_EGL = 2,
    JOVGPU_PLATFORM_GLX = 3,
    JOVGPU_PLATFORM_WGL = 4,
    JOVGPU_PLATFORM_NSGL = 5,
    JOVGPU_PLATFORM_WEBGL = 6
};

JOVSAL_END_DECLS

#endif /* JOVGPU_BASE_H */
