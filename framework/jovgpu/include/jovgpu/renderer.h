/*
 * renderer.h -- JovGPURenderer, a tree of drawing nodes attached to a view:
 * prepare, render, resize, reset, event and release callbacks; walks run
 * children before their parent; the root keeps the frame clock, frame count,
 * requested size, scale and mouse position. Drawing itself is the callbacks'.
 */
#ifndef JOVGPU_RENDERER_H
#define JOVGPU_RENDERER_H

#include "base.h"

#include <jovsal/value.h>

JOVSAL_BEGIN_DECLS

typedef struct JovGPURenderer JovGPURenderer;

/* Non-zero answers of the callbacks are failures. */
typedef int (*JovGPURendererPrepare)(JovGPURenderer *node, JovGPURenderer *root, void *data,
                                     void *extra);
typedef int (*JovGPURendererRender)(JovGPURenderer *node);
typedef int (*JovGPURendererResize)(JovGPURenderer *node, int width, int height);
typedef void (*JovGPURendererRelease)(JovGPURenderer *node);
typedef int (*JovGPURendererConfigure)(JovGPURenderer *node, const char *key, JovValue *value);
typedef int (*JovGPURendererListener)(JovGPURenderer *node, void *a, void *b, void *extra);

JOVSAL_CLASS_DECLARE(JovGPURenderer);
JOVGPU_API JovGPURenderer *JovGPURenderer_create(void);
JOVGPU_API JovGPURenderer *JovGPURenderer_createAs(void *classId);
JOVGPU_API int JovGPURenderer_isinstance(void *object);
JOVGPU_API void *JovGPURenderer_getClassId(JovGPURenderer *node);
JOVGPU_API void *JovGPURenderer_getData(JovGPURenderer *node);

/* Setters: 0, or -1 for a null renderer. */
JOVGPU_API int JovGPURenderer_setPrepare(JovGPURenderer *node, JovGPURendererPrepare callback);
JOVGPU_API int JovGPURenderer_setRender(JovGPURenderer *node, JovGPURendererRender callback);
JOVGPU_API int JovGPURenderer_setResize(JovGPURenderer *node, JovGPURendererResize callback);
JOVGPU_API int JovGPURenderer_setRelease(JovGPURenderer *node, JovGPURendererRelease callback);
JOVGPU_API int JovGPURenderer_setReset(JovGPURenderer *node, JovGPURendererPrepare callback);
JOVGPU_API int JovGPURenderer_setConfigure(JovGPURenderer *node, JovGPURendererConfigure callback);
JOVGPU_API int JovGPURenderer_setListener(JovGPURenderer *node, JovGPURendererListener callback);
JOVGPU_API int JovGPURenderer_setData(JovGPURenderer *node, void *data);

/* Tree. append: -1 when either is null or the child has a parent. detach
 * hands the tree's reference on the child to the caller. */
JOVGPU_API int JovGPURenderer_append(JovGPURenderer *parent, JovGPURenderer *child);
JOVGPU_API int JovGPURenderer_detach(JovGPURenderer *child);
JOVGPU_API JovGPURenderer *JovGPURenderer_detachChildAt(JovGPURenderer *parent, int index);
JOVGPU_API JovGPURenderer *JovGPURenderer_getChildAt(JovGPURenderer *parent, int index);
JOVGPU_API int JovGPURenderer_getChildCount(JovGPURenderer *parent);
JOVGPU_API JovGPURenderer *JovGPURenderer_getParent(JovGPURenderer *node);
JOVGPU_API JovGPURenderer *JovGPURenderer_getRoot(JovGPURenderer *node);

/* Walks, children first; -1 for a null renderer. */
JOVGPU_API int JovGPURenderer_prepare(JovGPURenderer *root);
JOVGPU_API int JovGPURenderer_reset(JovGPURenderer *root);
JOVGPU_API int JovGPURenderer_render(JovGPURenderer *root);
JOVGPU_API int JovGPURenderer_onEvent(JovGPURenderer *root, void *a, void *b);

/* Root state, read at the root of the node. */
JOVGPU_API uint64_t JovGPURenderer_frameid(JovGPURenderer *node);
JOVGPU_API int JovGPURenderer_getWidth(JovGPURenderer *node);
JOVGPU_API int JovGPURenderer_getHeight(JovGPURenderer *node);
JOVGPU_API float JovGPURenderer_getScaleX(JovGPURenderer *node);
JOVGPU_API float JovGPURenderer_getScaleY(JovGPURenderer *node);
JOVGPU_API JovGPUView *JovGPURenderer_getView(JovGPURenderer *node);
JOVGPU_API int JovGPURenderer_getMouseX(JovGPURenderer *node);
JOVGPU_API int JovGPURenderer_getMouseY(JovGPURenderer *node);
JOVGPU_API uint64_t JovGPURenderer_timeElapsed(JovGPURenderer *node);
JOVGPU_API uint64_t JovGPURenderer_timeDelta(JovGPURenderer *node);
/* Sets the root's requested size. */
JOVGPU_API int JovGPURenderer_resize(JovGPURenderer *node, int width, int height);
/* Scales the subtree; values of 0 or less leave that axis. */
JOVGPU_API int JovGPURenderer_scale(JovGPURenderer *node, float sx, float sy);
JOVGPU_API int JovGPURenderer_mouseMove(JovGPURenderer *node, int x, int y);

/* View binding: a reference on the view (null allowed); the old one goes. */
JOVGPU_API int JovGPURenderer_boundView(JovGPURenderer *node, JovGPUView *view);
JOVGPU_API int JovGPURenderer_unboundView(JovGPURenderer *node);

/* Properties: string keys, JovValue values (the map holds its own reference). */
JOVGPU_API int JovGPURenderer_setProperty(JovGPURenderer *node, const char *key, JovValue *value);
JOVGPU_API JovValue *JovGPURenderer_getProperty(JovGPURenderer *node, const char *key);
JOVGPU_API int JovGPURenderer_setPropertyInteger(JovGPURenderer *node, const char *key, int32_t v);
JOVGPU_API int JovGPURenderer_setPropertyFloat(JovGPURenderer *node, const char *key, float v);
JOVGPU_API int32_t JovGPURenderer_getPropertyInteger(JovGPURenderer *node, const char *key);
JOVGPU_API float JovGPURenderer_getPropertyFloat(JovGPURenderer *node, const char *key);

/* Clock: microseconds since the root's start (0 on the first update). */
JOVGPU_API uint64_t JovGPURenderer_timeUpdate(JovGPURenderer *node);
JOVGPU_API uint64_t JovGPURenderer_timeSync(JovGPURenderer *node, JovGPURenderer *other);

JOVSAL_END_DECLS

#endif /* JOVGPU_RENDERER_H */
