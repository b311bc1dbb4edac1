/*
 * context.h -- JovGPUContext, the platform-neutral handle of one GL context
 * (EGL or GLX here), its creation from a JovGPUConf, the offscreen EGL
 * context, GL helpers (extensions, errors, info logs, the shader prelude,
 * textures) and the version, feature and debug-output queries on the
 * context current on the calling thread.
 */
#ifndef JOVGPU_CONTEXT_H
#define JOVGPU_CONTEXT_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef void (*JovGPUContextRelease)(JovGPUContext *context);
/* on: 1 make current, 0 clear; 0 on success. */
typedef int (*JovGPUContextCurrent)(JovGPUContext *context, int on);

/* ---- the handle ---- */

JOVSAL_CLASS_DECLARE(JovGPUContext);
/* A new context holding a reference on application (none allowed). */
JOVGPU_API JovGPUContext *JovGPUContext_create(JovGPUApplication *application);
JOVGPU_API JovGPUApplication *JovGPUContext_getApplication(JovGPUContext *context);
JOVGPU_API int JovGPUContext_setData(JovGPUContext *context, void *data);
JOVGPU_API void *JovGPUContext_getData(JovGPUContext *context);
JOVGPU_API int JovGPUContext_setDriverData(JovGPUContext *context, void *data);
JOVGPU_API void *JovGPUContext_getDriverData(JovGPUContext *context);
JOVGPU_API void JovGPUContext_setDriverPlatform(JovGPUContext *context, int platform);
JOVGPU_API int JovGPUContext_getDriverPlatform(JovGPUContext *context);
JOVGPU_API int JovGPUContext_setDriverRelease(JovGPUContext *context, JovGPUContextRelease callback);
JOVGPU_API int JovGPUContext_setDriverCurrent(JovGPUContext *context, JovGPUContextCurrent callback);
/* The current callback's answer; 0 without one, -1 for no context. */
JOVGPU_API int JovGPUContext_makeCurrent(JovGPUContext *context);
JOVGPU_API int JovGPUContext_clearCurrent(JovGPUContext *context);

/* ---- EGL contexts (platform 2); displays, contexts, configs as void * ---- */

JOVGPU_API JovGPUContext *JovGPUContext_allocateEGL(JovGPUApplication *application);
JOVGPU_API JovGPUContext *JovGPUContext_createEGL(JovGPUApplication *application, void *display,
                                                  void *context, void *config);
JOVGPU_API void *JovGPUContext_getEGLDisplay(JovGPUContext *context);
JOVGPU_API void *JovGPUContext_getEGLContext(JovGPUContext *context);
JOVGPU_API void *JovGPUContext_getEGLConfig(JovGPUContext *context);
/* The surface the make-current callback binds (views); none by default. */
JOVGPU_API int JovGPUContext_setEGLSurface(JovGPUContext *context, void *surface);
JOVGPU_API void *JovGPUContext_getEGLSurface(JovGPUContext *context);
/* A GLES 3.1 context current on the calling thread, on display or on an
 * offscreen display found here (device, surfaceless, default); null. */
JOVGPU_API JovGPUContext *JovGPUContext_createEGLOffscreen(void *display);
/* The same with the conf's GLES version (3.1 without one), sharing with
 * shared when it is an EGL context on the same display. */
JOVGPU_API JovGPUContext *JovGPUContext_createEGLOffscreenConf(JovGPUContext *shared, JovGPUConf *conf);
/* The display the offscreen search finds (initialised, never terminated). */
JOVGPU_API void *JovGPU_findOffscreenDisplayEGL(void);
/* A context from conf on display for the surface type bits (EGL_*_BIT);
 * the chosen config goes to *config (may be null). EGL_NO_CONTEXT (null)
 * when no config or no context could be made. */
JOVGPU_API void *JovGPU_createContextEGL(JovGPUConf *conf, void *display, int surfaceType,
                                         void *share, void **config);
/* A pbuffer surface of the config, or null. */
JOVGPU_API void *JovGPU_createPbufferEGL(void *display, void *config, int width, int height);
JOVGPU_API int JovGPU_hasExtensionEGL(void *display, const char *name);

/* ---- GLX contexts (platform 3) ---- */

/* A GLXContext from conf on (Display *, screen); its GLXFBConfig to *config. */
JOVGPU_API void *JovGPU_createContextGLX(JovGPUConf *conf, void *display, int screen, void *share,
                                         void **config);
JOVGPU_API JovGPUContext *JovGPUContext_createGLX(JovGPUApplication *application, void *display,
                                                  void *context, void *config,
                                                  unsigned long drawable);
JOVGPU_API void *JovGPUContext_getGLXContext(JovGPUContext *context);
JOVGPU_API unsigned long JovGPUContext_getGLXDrawable(JovGPUContext *context);
JOVGPU_API int JovGPUContext_setGLXDrawable(JovGPUContext *context, unsigned long drawable);
JOVGPU_API unsigned long JovGPU_createPbufferGLX(void *display, void *config, int width, int height);
JOVGPU_API int JovGPU_destroyPbufferGLX(void *display, unsigned long pbuffer);
JOVGPU_API const char *JovGPU_getExtensionsGLX(void *display, int screen);
JOVGPU_API int JovGPU_hasExtensionGLX(void *display, int screen, const char *name);
/* Swap interval of the current GLX drawable: 0, -1 when unsupported. */
JOVGPU_API int JovGPU_setSwapIntervalGLX(int interval);

/* ---- GL helpers (on the calling thread's current context) ---- */

JOVGPU_API const char *JovGPU_findExtension(const char *list, const char *name);
JOVGPU_API int JovGPU_hasExtension(const char *list, const char *name);
JOVGPU_API int JovGPU_hasExtensionGL(const char *name);
JOVGPU_API int JovGPU_clearGLError(void);
JOVGPU_API int JovGPU_checkGLError(const char *format, ...);
JOVGPU_API int JovGPU_getShaderInfoLog(unsigned int shader);
JOVGPU_API int JovGPU_getProgramInfoLog(unsigned int program);
JOVGPU_API int JovGPU_dumpSource(int count, const char *const *strings, const int *lengths);
JOVGPU_API int JovGPU_loadShader(unsigned int shader, unsigned int stage, int headerCount,
                                 const char *const *headers, const int *headerLengths,
                                 int sourceCount, const char *const *sources,
                                 const int *sourceLengths);
/* The compiled shader's name, or 0 (the info log is logged). */
JOVGPU_API unsigned int JovGPU_compileShader(unsigned int stage, int count,
                                             const char *const *sources, const int *lengths);
JOVGPU_API int JovGPU_computeTextureSize(int width, int height, int *paddedWidth,
                                         int *paddedHeight);
JOVGPU_API int JovGPU_configureTexture(unsigned int texture, int width, int height, int type);
JOVGPU_API int JovGPU_makeTexture(int width, int height, int type, unsigned int *texture);

/* ---- versions, features, debug output ---- */

JOVGPU_API int JovGPU_parseVersion(const char *text);
/* API 0 none, 1 desktop GL, 2 GLES; version major x 100 + minor x 10 + patch. */
JOVGPU_API int JovGPU_getGLApi(int *version);
JOVGPU_API int JovGPU_queryGLVersion(int *version);
JOVGPU_API int JovGPU_getGlVersion(void);
/* Bits: 1 context, 2 GL3-class, 4 vertex arrays, 8 core profile. */
JOVGPU_API int JovGPU_getGLFeatures(void);
JOVGPU_API int JovGPU_hasContextGL(void);
JOVGPU_API int JovGPU_isGL3(void);
JOVGPU_API int JovGPU_hasVAO(void);
JOVGPU_API int JovGPU_isGLCoreProfile(void);
JOVGPU_API int JovGPU_getGlslVersion(void);
/* On GL 4.3+ / GLES 3.2+: 0; else -1 and nothing changes. */
JOVGPU_API int JovGPU_setDebugTrace(int trace);
JOVGPU_API void JovGPU_debugOutputCallback(unsigned int source, unsigned int type, unsigned int id,
                                           unsigned int severity, int length, const char *message,
                                           const void *user);

JOVSAL_END_DECLS

#endif /* JOVGPU_CONTEXT_H */
