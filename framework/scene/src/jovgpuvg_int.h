/*
 * jovgpuvg_int.h -- the instance records of JovGPUVG and JovGPUVGPaint and
 * the hook the media file (images from files, fonts) shares with the class
 * file. Private to the scene module's src/.
 */
#ifndef SCENE_JOVGPUVG_INT_H
#define SCENE_JOVGPUVG_INT_H

#include "scene/vg.h"
#include "vgkit.h"

/* One vector context: the kit context and the GL state of the outermost
 * begun frame, restored when the frame ends. */
struct JovGPUVG {
    VgkContext *ctx;
    int frameOpen;       /* 1 between a begin and its end or cancel */
    int stateDepth;      /* begun frames whose GL state waits to be restored */
    unsigned int savedProgram;
    unsigned char savedBlend, savedCullFace;
    unsigned int savedArrayBuffer, savedElementBuffer, savedUniformBuffer, savedVertexArray;
};

/* One paint record. */
struct JovGPUVGPaint {
    VgkPaint paint;
};

/* Frees what the media file keeps for the object (nothing yet beyond the
 * kit's own fonts and images); the kit context is still alive. */
void JovGPUVG_mediaRelease(JovGPUVG *vg);

#endif /* SCENE_JOVGPUVG_INT_H */
