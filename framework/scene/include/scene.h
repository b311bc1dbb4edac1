/*
 * scene.h -- the umbrella header of the scene module: the GL enumerant
 * table, the colour parser and the Tcl package's entry points.
 */
#ifndef SCENE_H
#define SCENE_H

#include "scene/base.h"
#include "scene/color.h"
#include "scene/gles.h"
#include "scene/package.h"

#endif /* SCENE_H */
