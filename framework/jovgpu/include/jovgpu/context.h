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

/* The class family of context handles (jovsal/object.h): counted
 * references; the last release runs the platform's release callback
 * (which destroys the platform context) and drops the application. */
JOVSAL_CLASS_DECLARE(JovGPUContext);
/* A new handle without platform holding a reference on application (none
 * allowed); one reference for the caller, null when memory runs out or the
 * application cannot be retained. */
JOVGPU_API JovGPUContext *JovGPUContext_create(JovGPUApplication *application);
/* The application, borrowed; null for none. */
JOVGPU_API JovGPUApplication *JovGPUContext_getApplication(JovGPUContext *context);
/* The client's and the platform's pointers and the platform code
 * (JOVGPU_PLATFORM_*), never used or freed here. Setters answer 0 (nothing
 * stored for null), getters null or 0 for null. No lock: set them while
 * the handle is made. */
JOVGPU_API int JovGPUContext_setData(JovGPUContext *context, void *data);
JOVGPU_API void *JovGPUContext_getData(JovGPUContext *context);
JOVGPU_API int JovGPUContext_setDriverData(JovGPUContext *context, void *data);
JOVGPU_API void *JovGPUContext_getDriverData(JovGPUContext *context);
JOVGPU_API void JovGPUContext_setDriverPlatform(JovGPUContext *context, int platform);
JOVGPU_API int JovGPUContext_getDriverPlatform(JovGPUContext *context);
/* The platform's callbacks: release (when the handle is freed) and
 * current (make current or clear). 0 (nothing stored for null). */
JOVGPU_API int JovGPUContext_setDriverRelease(JovGPUContext *context, JovGPUContextRelease callback);
JOVGPU_API int JovGPUContext_setDriverCurrent(JovGPUContext *context, JovGPUContextCurrent callback);
/* Makes the context current on the calling thread, resp. clears it: the
 * current callback's answer; 0 without one, -1 for no context. */
JOVGPU_API int JovGPUContext_makeCurrent(JovGPUContext *context);
JOVGPU_API int JovGPUContext_clearCurrent(JovGPUContext *context);

/* ---- EGL contexts (platform 2); displays, contexts, configs as void * ---- */

/* An EGL handle with an empty record (allocate), resp. one that takes
 * over display, context and config (create: the handle destroys the EGL
 * context when freed). One reference for the caller; null when memory
 * runs out. */
JOVGPU_API JovGPUContext *JovGPUContext_allocateEGL(JovGPUApplication *application);
JOVGPU_API JovGPUContext *JovGPUContext_createEGL(JovGPUApplication *application, void *display,
                                                  void *context, void *config);
/* The record's display, context and config; null for a handle that is
 * not EGL. */
JOVGPU_API void *JovGPUContext_getEGLDisplay(JovGPUContext *context);
JOVGPU_API void *JovGPUContext_getEGLContext(JovGPUContext *context);
JOVGPU_API void *JovGPUContext_getEGLConfig(JovGPUContext *context);
/* The surface the make-current callback binds (views; the caller keeps
 * it); none by default. set: 0, -1 for a handle that is not EGL; get:
 * null then. */
JOVGPU_API int JovGPUContext_setEGLSurface(JovGPUContext *context, void *surface);
JOVGPU_API void *JovGPUContext_getEGLSurface(JovGPUContext *context);
/* A GLES 3.1 context current on the calling thread, on display or on an
 * offscreen display found here (device, surfaceless, default); one
 * reference for the caller, null when none can be made. */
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
/* A pbuffer surface of the config (at least 1 x 1; the caller destroys
 * it), or null. */
JOVGPU_API void *JovGPU_createPbufferEGL(void *display, void *config, int width, int height);
/* 1 when the display's extension string names name, else 0. */
JOVGPU_API int JovGPU_hasExtensionEGL(void *display, const char *name);

/* ---- GLX contexts (platform 3) ---- */

/* A GLXContext from conf on (Display *, screen), through the version
 * ladder of GLX_ARB_create_context, sharing with share; its GLXFBConfig to
 * *config. Null when no config matches or the server refuses every
 * version (the X errors are caught). The caller owns the context. */
JOVGPU_API void *JovGPU_createContextGLX(JovGPUConf *conf, void *display, int screen, void *share,
                                         void **config);
/* A GLX handle that takes over context (destroyed with the handle) for
 * drawable; one reference for the caller, null when memory runs out. */
JOVGPU_API JovGPUContext *JovGPUContext_createGLX(JovGPUApplication *application, void *display,
                                                  void *context, void *config,
                                                  unsigned long drawable);
/* The record's context and drawable (null, 0 for a handle that is not
 * GLX); setGLXDrawable: 0, -1 for a handle that is not GLX. */
JOVGPU_API void *JovGPUContext_getGLXContext(JovGPUContext *context);
JOVGPU_API unsigned long JovGPUContext_getGLXDrawable(JovGPUContext *context);
JOVGPU_API int JovGPUContext_setGLXDrawable(JovGPUContext *context, unsigned long drawable);
/* A pbuffer of the config (at least 1 x 1) the caller destroys with
 * destroyPbuffer (0, -1 for a null display or pbuffer). */
JOVGPU_API unsigned long JovGPU_createPbufferGLX(void *display, void *config, int width, int height);
JOVGPU_API int JovGPU_destroyPbufferGLX(void *display, unsigned long pbuffer);
/* The screen's GLX extension string (the server's; null for a null
 * display), resp. 1 when it names name. */
JOVGPU_API const char *JovGPU_getExtensionsGLX(void *display, int screen);
JOVGPU_API int JovGPU_hasExtensionGLX(void *display, int screen, const char *name);
/* Swap interval of the current GLX drawable: 0, -1 when unsupported. */
JOVGPU_API int JovGPU_setSwapIntervalGLX(int interval);

/* ---- GL helpers (on the calling thread's current context) ---- */

/* Where name occurs as a whole word in a space-separated list (a pointer
 * into list), else null; null for an empty or null argument or a name
 * with a separator. hasExtension: 1 when found. Pure; any thread. */
JOVGPU_API const char *JovGPU_findExtension(const char *list, const char *name);
JOVGPU_API int JovGPU_hasExtension(const char *list, const char *name);
/* 1 when the current context has the extension (the indexed list on GL
 * 3+, the string before), else 0. */
JOVGPU_API int JovGPU_hasExtensionGL(const char *name);
/* Drops the pending GL errors; their number. */
JOVGPU_API int JovGPU_clearGLError(void);
/* Logs each pending GL error (with the formatted message first when
 * format is not empty); the number seen. */
JOVGPU_API int JovGPU_checkGLError(const char *format, ...);
/* Logs the shader's, resp. program's, info log. 0, or -1 when there is
 * none, it cannot be read or memory runs out. */
JOVGPU_API int JovGPU_getShaderInfoLog(unsigned int shader);
JOVGPU_API int JovGPU_getProgramInfoLog(unsigned int program);
/* Logs count source strings (lengths null or negative entries: C
 * strings; null strings skipped) as they are; the bytes logged. */
JOVGPU_API int JovGPU_dumpSource(int count, const char *const *strings, const int *lengths);
/* Sets the shader's source to the context's version line and defines,
 * the headers, a precision line and the sources (lengths as for
 * dumpSource), then compiles it. 0, or -1 for no shader or sources, no
 * memory or a failed compile (the source and log are logged). The caller
 * keeps every string. */
JOVGPU_API int JovGPU_loadShader(unsigned int shader, unsigned int stage, int headerCount,
                                 const char *const *headers, const int *headerLengths,
                                 int sourceCount, const char *const *sources,
                                 const int *sourceLengths);
/* The compiled shader's name, or 0 (the info log is logged). */
JOVGPU_API unsigned int JovGPU_compileShader(unsigned int stage, int count,
                                             const char *const *sources, const int *lengths);
/* The size rounded up to multiples of 4 into the outputs (may be null; 0
 * when either side is 0 or less); 1 when it was rounded (or only one side
 * is positive), else 0. */
JOVGPU_API int JovGPU_computeTextureSize(int width, int height, int *paddedWidth,
                                         int *paddedHeight);
/* Binds texture and gives it padded storage of a type: 1 RGBA, 2 RGB, 3
 * RGB 565 on GLES, 4 alpha, 5 one channel, 6 luminance-alpha. 0, or -1
 * for an empty size, no GL context or another type. makeTexture makes a
 * new texture that way into *texture (may be null); -1 deletes it. */
JOVGPU_API int JovGPU_configureTexture(unsigned int texture, int width, int height, int type);
JOVGPU_API int JovGPU_makeTexture(int width, int height, int type, unsigned int *texture);

/* ---- versions, features, debug output ---- */

/* major x 100 + minor x 10 + patch (parts above 9 ignored) of the first
 * version in text; 0 when none or when its major part is above 21474835
 * (the result would not fit an int). */
JOVGPU_API int JovGPU_parseVersion(const char *text);
/* The current context's API and version, read from GL_VERSION (version
 * may be null); queryGLVersion is the same and getGlVersion the version
 * alone. API 0 none, 1 desktop GL, 2 GLES; version major x 100 + minor x 10 + patch. */
JOVGPU_API int JovGPU_getGLApi(int *version);
JOVGPU_API int JovGPU_queryGLVersion(int *version);
JOVGPU_API int JovGPU_getGlVersion(void);
/* Bits: 1 context, 2 GL3-class, 4 vertex arrays, 8 core profile. */
JOVGPU_API int JovGPU_getGLFeatures(void);
/* The feature bits one by one, 1 or 0. */
JOVGPU_API int JovGPU_hasContextGL(void);
JOVGPU_API int JovGPU_isGL3(void);
JOVGPU_API int JovGPU_hasVAO(void);
JOVGPU_API int JovGPU_isGLCoreProfile(void);
/* The GLSL version of the current context (110 for GL 2.0 ... its own
 * version from GL 3.3 and GLES 3; 100 for GLES 2); 0 when unknown. */
JOVGPU_API int JovGPU_getGlslVersion(void);
/* Turns synchronous GL debug output on (trace > 0, through
 * JovGPU_debugOutputCallback) or off. On GL 4.3+ / GLES 3.2+: 0; else -1
 * and nothing changes. */
JOVGPU_API int JovGPU_setDebugTrace(int trace);
/* The GL debug callback: logs the message by its severity. */
JOVGPU_API void JovGPU_debugOutputCallback(unsigned int source, unsigned int type, unsigned int id,
                                           unsigned int severity, int length, const char *message,
                                           const void *user);

JOVSAL_END_DECLS

#endif /* JOVGPU_CONTEXT_H */
