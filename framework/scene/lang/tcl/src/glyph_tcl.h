/*
 * glyph_tcl.h -- the Tcl side of the widget's text renderer that needs no
 * widget: making the renderer with its failure as a Tcl error. Private to
 * lang/tcl/src and its tests.
 */
#ifndef SCENE_GLYPH_TCL_H
#define SCENE_GLYPH_TCL_H

#include <tcl.h>

#include "scene/glyph.h"

/* Makes *renderer when it is null (the GL context current), then empties
 * its text. TCL_ERROR with "glyph program failed to link" (the program's
 * info log appended to errorInfo) or "can't create the glyph renderer",
 * *renderer staying null; else TCL_OK. */
int SceneGlyph_prepare(Tcl_Interp *interp, JovGPUGlyph **renderer);

#endif /* SCENE_GLYPH_TCL_H */
