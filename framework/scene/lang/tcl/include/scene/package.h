/*
 * package.h -- the Tcl package scene: its name and version (the one
 * definition that `package provide`, the engine's static package table and
 * the tests use) and the module entry points.
 */
#ifndef SCENE_PACKAGE_H
#define SCENE_PACKAGE_H

#include <tcl.h>

#include "vornpkg/module.h"

#define SCENE_PACKAGE_NAME "scene"
#define SCENE_PACKAGE_VERSION "0.4"

#ifdef __cplusplus
extern "C" {
#endif

/* Scene_GlobalInit: 0 once the process is initialised, 1 with "package
 * 'scene' global initialization failed" after Tcl's exit handlers ran.
 * Scene_getEnv: the interpreter's "scene" environment or null.
 * Scene_PreInit: that environment, made (after the global init) when new.
 * Scene_InitStandAlone: init and safe init of the package; TCL_ERROR in a
 * safe interpreter (the widget opens native windows). */
VORN_MODULE_DECLARE(Scene)

#ifdef __cplusplus
}
#endif

#endif /* SCENE_PACKAGE_H */
