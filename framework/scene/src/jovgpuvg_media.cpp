/*
 * jovgpuvg_media.cpp -- JovGPUVG's images from files and bytes (decoded by
 * the image package's codecs) and its text operations over the kit's font
 * stash.
 */
#include "jovgpuvg_int.h"

void JovGPUVG_mediaRelease(JovGPUVG *) {}

int JovGPUVG_createImage(JovGPUVG *, const char *, const unsigned char *, int, int) { return -1; }

int JovGPUVG_createFont(JovGPUVG *, const char *, const char *, const unsigned char *, int) { return -1; }

int JovGPUVG_fontFace(JovGPUVG *, int) { return -1; }

int JovGPUVG_fontSize(JovGPUVG *, float) { return -1; }

int JovGPUVG_textAlign(JovGPUVG *, int) { return -1; }

int JovGPUVG_text(JovGPUVG *, float, float, const char *) { return -1; }

int JovGPUVG_textBounds(JovGPUVG *, float, float, const char *, float *, float *) { return -1; }
