/*
 * color.h -- colour texts of the scene widget's options and subcommands:
 * nine names and "#" with 3, 4, 6, 8, 9, 12 or 16 hex digits. Portable; the
 * Tcl forms (number lists) are the widget's.
 */
#ifndef SCENE_COLOR_H
#define SCENE_COLOR_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Parses a colour text into bytes R, G, B, A. Returns 0, or -1 (rgba
 * untouched) when the text is no colour (null, unknown name, another digit
 * count or a non-hex digit). */
SCENE_API int Scene_parseColor(const char *text, uint8_t rgba[4]);

JOVSAL_END_DECLS

#endif /* SCENE_COLOR_H */
