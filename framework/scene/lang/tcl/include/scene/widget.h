/*
 * widget.h -- the scene widget from C: finding a widget by its Tk path or
 * by its command, the interpreter's "scene::context" environment, and the
 * widget operations that its Tcl subcommands, its 2-D handle command and
 * the scene application are built from. Everything runs in the thread of
 * the widget's interpreter. "Context current" marks the functions that need
 * the widget's GL context current on the calling thread, as the widget
 * command makes it for its subcommands.
 */
#ifndef SCENE_WIDGET_H
#define SCENE_WIDGET_H

#include <stdint.h>

#include <tcl.h>

#include <jovgpu.h>

#include "scene/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One scene widget (opaque). */
typedef struct Scene Scene;
typedef struct JovTensor JovTensor;

/* The per-interpreter environment the package creates beside "scene", and
 * its handle type, whose release hook is JovGPUWindow_release. No handle
 * is registered there by the package (the 2-D context handles are plain
 * commands); the environment's finaliser terminates and releases a
 * JovGPUApplication stored as its client data. */
#define SCENE_CONTEXT_ENV "scene::context"
#define SCENE_CONTEXT_HANDLE_TYPE "scenectx"

/* ---- lookups ---- */

/* The live widget of the interpreter whose Tk path name is path (only
 * names beginning with "."), with a new reference (Scene_release); null
 * when there is none. */
SCENE_API Scene *Scene_findByPath(Tcl_Interp *interp, const char *path);
/* The widget behind a command: a widget command or a widget's 2-D handle
 * command (no new reference). Null with the interpreter result "expected
 * command argument" when no command has that name, "expected handle
 * command argument" when the command is neither. */
SCENE_API Scene *Scene_fromCommandObj(Tcl_Interp *interp, Tcl_Obj *obj);
SCENE_API Scene *Scene_fromCommandName(Tcl_Interp *interp, const char *name);
/* References: the widget's memory stays while one is held (a destroyed
 * widget answers no path). Null is ignored. */
SCENE_API void Scene_retain(Scene *scene);
SCENE_API void Scene_release(Scene *scene);
/* The Tk path name, or null once the widget's window is gone. */
SCENE_API const char *Scene_getPathName(Scene *scene);

/* ---- name maps ---- */

/* Enters a GL object the widget then owns (and deletes with itself) into
 * its name map of the prefix: "tex" for a texture of width x height texels
 * in rgba, "prog" for a linked program (width and height unused). The name
 * is the prefix and the first number from the map's counter on that is no
 * key yet; the counter moves past it. The name (valid while the entry
 * lives), or null for another prefix, a zero GL name or no memory. */
SCENE_API const char *Scene_addNamed(Scene *scene, const char *prefix, unsigned int glName, int width,
                                     int height);

/* ---- subcommands (context current) ----
 * Each takes the words of the widget command, objv[0] the widget, objv[1]
 * the subcommand, and answers its status and result. */

SCENE_API int Scene_textureCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
SCENE_API int Scene_texParameterCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
SCENE_API int Scene_elementCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
SCENE_API int Scene_bindAttributeCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
SCENE_API int Scene_bindUniformCmd(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* ---- shaders, uniforms, photos (context current) ---- */

/* Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) from the
 * header (null or empty: none) and the source behind the GPU layer's
 * prelude. An absent or empty source: TCL_OK with *shaderOut 0. Failure:
 * TCL_ERROR with "vertex shader compilation failed" (or fragment) and the
 * info log appended to errorInfo. */
SCENE_API int Scene_compileShader(Tcl_Interp *interp, unsigned int stage, const char *header, const char *source,
                                  unsigned int *shaderOut);
/* The current program's active uniforms (uniforms 1) or attributes (0) as
 * the result: a list of {name type size location}; "invalid program"
 * without a current program. */
SCENE_API int Scene_listActiveVariables(Tcl_Interp *interp, int uniforms);
/* The value as a tensor for a uniform of the GL type with count array
 * elements: scalar types take rank 0 or [1], vectors of k [k] or [1, k],
 * matrices r x c [r, c] or [1, r, c]; for count > 1 [count], [count, k] or
 * [count, r, c]. TCL_OK with a new reference in *tensorOut (JovTensor_release),
 * or TCL_ERROR with the conversion's message or "invalid rank, expected %d
 * but got %d" / "invalid dimension %d, expected %d but got %d" appended. */
SCENE_API int Scene_uniformTensor(Tcl_Interp *interp, Scene *scene, Tcl_Obj *value, unsigned int glType, int count,
                                  JovTensor **tensorOut);
/* Reads the widget's -width x -height pixels (the shown frame or the back
 * buffer, whichever the last frame left to show) into the photo image of
 * that name; TCL_ERROR when it is no photo. */
SCENE_API int Scene_takePhoto(Scene *scene, Tcl_Interp *interp, const char *photo);

/* ---- the 2-D handle command ---- */

/* The procedure of a "::scene::context::ctx<N>" command (client data: the
 * widget) and its delete procedure (releases the widget's vector context
 * with its GL context current). */
SCENE_API int SceneContext2D_handleCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
SCENE_API void SceneContext2D_deleteProc(void *clientData);

/* ---- the scene application ---- */

/* The interpreter's scene application: a JovGPUApplication of the user
 * window system whose driver is the four functions below, its platform
 * hooks the GLX set; null on failure. */
SCENE_API JovGPUApplication *SceneApp_create(Tcl_Interp *interp);
/* The driver: terminate frees the hook table; create-window makes a plain
 * JovGPUWindow carrying data (the widget); create-view makes the widget's
 * native window and GL context through the hooks and its view (data must
 * be the widget; null on failure); a step does nothing (Tk pumps the
 * window system's events). */
SCENE_API void SceneApp_driverTerminate(JovGPUApplication *application);
SCENE_API JovGPUWindow *SceneApp_driverCreateWindow(JovGPUApplication *application, JovGPUConf *conf, void *data);
SCENE_API JovGPUView *SceneApp_driverCreateView(JovGPUApplication *application, JovGPUWindow *window,
                                                JovGPUConf *conf, void *data);
SCENE_API void SceneApp_driverStep(JovGPUApplication *application, int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* SCENE_WIDGET_H */
