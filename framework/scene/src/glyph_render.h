/*
 * glyph_render.h -- the text program holder shared by the program and
 * renderer files of GPU text. Private to src/.
 */
#ifndef SCENE_GLYPH_RENDER_H
#define SCENE_GLYPH_RENDER_H

#include "glyph_internal.h"

#include <string>

/* The text program with its atlas and the stored uniform values. */
struct JovGPUGlyphProgram {
    JovRef *cell = nullptr;
    unsigned int program = 0;
    JovGPUGlyphAtlas *atlas = nullptr;
    double debug = 0, contrast = 1, gammaAdjust = 1, outline = 0, outlineThickness = 1, boldness = 0;
    float color[4] = {1, 1, 1, 0.8f};
    float translate[3] = {0, 0, 0};
};

namespace sceneglyph {

/* Compiles and links the text program; 0 on failure with *linkFailed 1 and
 * *infoLog (when infoLog is not null) a JovMem copy of the info log or null. */
unsigned int buildTextProgram(int *linkFailed, char **infoLog);
/* A program holder with a linked program and a 2048 x 1024 atlas (64-texel
 * columns, quantum 8) on the active texture unit; null on failure. */
JovGPUGlyphProgram *createProgram(int *linkFailed, char **infoLog);
/* Drops a reference to the holder; null is ignored. */
void releaseProgram(JovGPUGlyphProgram *program);

} // namespace sceneglyph

#endif /* SCENE_GLYPH_RENDER_H */
