/*
 * pixelimage.h -- JovGPUPixelImage, the small RGBA image (top row first)
 * that carries window icons, and the procedural default icon. No scaling or
 * conversion: back-ends turn it into native icons.
 */
#ifndef JOVGPU_PIXELIMAGE_H
#define JOVGPU_PIXELIMAGE_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef struct JovGPUPixelImage JovGPUPixelImage;

/* A new image; an empty one (no buffer) when a size is 0 or less; null when
 * memory runs out (nothing left allocated). Free with JovGPUPixelImage_free. */
JOVGPU_API JovGPUPixelImage *JovGPUPixelImage_create(int width, int height);
JOVGPU_API int JovGPUPixelImage_free(JovGPUPixelImage *image);
JOVGPU_API int JovGPUPixelImage_getWidth(JovGPUPixelImage *image);
JOVGPU_API int JovGPUPixelImage_getHeight(JovGPUPixelImage *image);
JOVGPU_API int JovGPUPixelImage_getStride(JovGPUPixelImage *image);
/* Borrowed; null for null or an empty image. */
JOVGPU_API uint8_t *JovGPUPixelImage_getPixels(JovGPUPixelImage *image);
/* Draws the hexagon icon over the whole image; 0, -1 for null or no buffer. */
JOVGPU_API int JovGPUPixelImage_drawDefaultIcon(JovGPUPixelImage *image);

JOVSAL_END_DECLS

#endif /* JOVGPU_PIXELIMAGE_H */
