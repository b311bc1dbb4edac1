/*
 * conf.h -- JovGPUConf, the surface and GL context configuration a view asks
 * for: surface mode, client API and versions, colour/alpha/accumulation,
 * depth, stencil, double buffering, composition, offscreen. Plain storage
 * with clamps and "not set" answers; choosing configs is context creation's.
 */
#ifndef JOVGPU_CONF_H
#define JOVGPU_CONF_H

#include "base.h"

JOVSAL_BEGIN_DECLS

JOVSAL_CLASS_DECLARE(JovGPUConf);
/* A configuration with the defaults. */
JOVGPU_API JovGPUConf *JovGPUConf_create(void);
JOVGPU_API int JovGPUConf_isinstance(void *object);
/* A copy of every field; null for null or no memory. */
JOVGPU_API JovGPUConf *JovGPUConf_duplicate(JovGPUConf *conf);

/* Setters answer 0, or -1 for a null configuration. */
JOVGPU_API int JovGPUConf_setMode(JovGPUConf *conf, int mode);
JOVGPU_API int JovGPUConf_getMode(JovGPUConf *conf);
JOVGPU_API int JovGPUConf_setGLAPI(JovGPUConf *conf, int api);
/* The API; writes the GL (API 1) or GLES (API 2) version, else 0, 0. */
JOVGPU_API int JovGPUConf_getGLAPI(JovGPUConf *conf, int *major, int *minor);
/* Major clamped to 1..99, minor to 0..9. */
JOVGPU_API int JovGPUConf_setGLVersion(JovGPUConf *conf, int major, int minor);
JOVGPU_API int JovGPUConf_setGLESVersion(JovGPUConf *conf, int major, int minor);
/* major x 100 + minor x 10. */
JOVGPU_API int JovGPUConf_getGLVersion(JovGPUConf *conf, int *major, int *minor);
JOVGPU_API int JovGPUConf_getGLESVersion(JovGPUConf *conf, int *major, int *minor);
JOVGPU_API int JovGPUConf_setPerformance(JovGPUConf *conf, int value);
JOVGPU_API int JovGPUConf_getPerformance(JovGPUConf *conf);
JOVGPU_API int JovGPUConf_setColorFormat(JovGPUConf *conf, int red, int green, int blue, int alpha);
JOVGPU_API int JovGPUConf_setAccumFormat(JovGPUConf *conf, int red, int green, int blue, int alpha);
/* Writes r, g, b, a (-1 for not set); 1 when any is 0 or more. out may be null. */
JOVGPU_API int JovGPUConf_getColorFormat(JovGPUConf *conf, int out[4]);
JOVGPU_API int JovGPUConf_getAccumFormat(JovGPUConf *conf, int out[4]);
JOVGPU_API int JovGPUConf_setDepth(JovGPUConf *conf, int bits);
JOVGPU_API int JovGPUConf_setStencil(JovGPUConf *conf, int bits);
/* -1 for null, not set or negative; else the bits. */
JOVGPU_API int JovGPUConf_getDepth(JovGPUConf *conf);
JOVGPU_API int JovGPUConf_getStencil(JovGPUConf *conf);
JOVGPU_API int JovGPUConf_getAlpha(JovGPUConf *conf);
/* A negative value changes nothing. */
JOVGPU_API int JovGPUConf_setDoubleBuffer(JovGPUConf *conf, int value);
JOVGPU_API int JovGPUConf_getDoubleBuffer(JovGPUConf *conf);
JOVGPU_API int JovGPUConf_setComposite(JovGPUConf *conf, int value);
JOVGPU_API int JovGPUConf_getComposite(JovGPUConf *conf);
JOVGPU_API int JovGPUConf_setOffscreen(JovGPUConf *conf, int value);
JOVGPU_API int JovGPUConf_getOffscreen(JovGPUConf *conf);

/* Desktop GL profiles a context may be asked for. */
enum {
    JOVGPU_PROFILE_ANY = 0,          /* the newest the driver gives (core from 3.2 on) */
    JOVGPU_PROFILE_CORE = 1,         /* core only */
    JOVGPU_PROFILE_COMPATIBILITY = 2 /* compatibility first, core when the driver refuses it */
};
/* The profile context creation asks for; 0, or -1 for a null configuration
 * or an unknown profile (nothing changes). */
JOVSAL_API int JovGPUConf_setGLProfile(JovGPUConf *conf, int profile);
/* JOVGPU_PROFILE_ANY for a null configuration or when never set. */
JOVSAL_API int JovGPUConf_getGLProfile(JovGPUConf *conf);

JOVSAL_END_DECLS

#endif /* JOVGPU_CONF_H */
