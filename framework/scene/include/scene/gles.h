/*
 * gles.h -- the GL enumerant table of the scene package: 352 names of the
 * OpenGL ES 2.0 and OpenGL headers (without their "GL_" prefix) with their
 * values, looked up by name. Portable; the Tcl command is the package's.
 */
#ifndef SCENE_GLES_H
#define SCENE_GLES_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Number of rows of the table (two names appear twice as neighbours). */
#define SCENE_GLES_COUNT 352

/* The value of a GL enumerant by name: a leading "GL_" (exactly those
 * three characters) is dropped, the rest is looked up case-sensitively.
 * Returns 0 and stores the value, or -1 when the name is unknown or null. */
SCENE_API int Scene_lookupGLES(const char *name, int64_t *value);
/* Row index of the table (0 .. SCENE_GLES_COUNT - 1): its name without
 * "GL_", or null outside the table. Lets tests walk every row. */
SCENE_API const char *Scene_nameOfGLES(int index);

JOVSAL_END_DECLS

#endif /* SCENE_GLES_H */
