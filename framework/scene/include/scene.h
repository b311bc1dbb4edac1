/*
 * scene.h -- the umbrella header of the scene module: the GL enumerant
 * table and the colour parser (the Tcl package's entry points are
 * scene/package.h, beside the binding).
 */
#ifndef SCENE_H
#define SCENE_H

#include "scene/base.h"
#include "scene/color.h"
#include "scene/gles.h"

#endif /* SCENE_H */
