/*
 * compose.h -- composition modes 1 to 17 on straight-alpha RGBA pixels, the
 * row composer, horizontal row resampling and conversion, vertical row
 * merging, and the small pixel-format helpers of the image package.
 */
#ifndef IMVARA_COMPOSE_H
#define IMVARA_COMPOSE_H

#include "base.h"

IMVARA_BEGIN_DECLS

/* Composition modes; scripts name 1, 2, 4 and 6 to 13. */
typedef enum ImvaraComposeMode {
    IMVARA_COMPOSE_REPLACE = 1,
    IMVARA_COMPOSE_OVER = 2,
    IMVARA_COMPOSE_OVER_LINEAR = 3,
    IMVARA_COMPOSE_UNDER = 4,
    IMVARA_COMPOSE_UNDER_LINEAR = 5,
    IMVARA_COMPOSE_PLUS = 6,
    IMVARA_COMPOSE_MINUS = 7,
    IMVARA_COMPOSE_ADD = 8,
    IMVARA_COMPOSE_SUBTRACT = 9,
    IMVARA_COMPOSE_DIFFERENCE = 10,
    IMVARA_COMPOSE_BUMP = 11,
    IMVARA_COMPOSE_MAP = 12,
    IMVARA_COMPOSE_MIX = 13,
    IMVARA_COMPOSE_MULTIPLY = 14,
    IMVARA_COMPOSE_LUMINANCE_KEY = 15,
    IMVARA_COMPOSE_INVERSE_LUMINANCE_KEY = 16,
    IMVARA_COMPOSE_LUMINANCE_MULTIPLY = 17
} ImvaraComposeMode;

/* Composes a source row (mode 1) onto a destination row (mode 1 or 9) in
 * place; unequal counts resample the source so that the first and last
 * pixels meet. 0, or -1 (row unchanged) for refused modes. */
IMVARA_API int Imvara_composeRow(void *destination, int destinationMode, int destinationCount,
                                 const void *source, int sourceMode, int sourceCount, int mode);
/* The mode of a script name ("over", ...), or 0. */
IMVARA_API int Imvara_getComposeModeByName(const char *name);
/* The script name of a mode, or null for modes without one. */
IMVARA_API const char *Imvara_getComposeModeName(int mode);
/* The 11 script names, ended by null. */
IMVARA_API const char *const *Imvara_getComposeModeNames(void);

/* ---- horizontal resampling and vertical merging ---- */

/* Positions of destination pixel ends in 1/1024 source pixels. */
typedef struct ImvaraResampler {
    int32_t sourceWidth;
    int32_t destinationWidth;
    uint32_t *table;
} ImvaraResampler;

/* Converts a row between modes and, for different counts, averages source
 * areas in 1/1024 pixel (in linear light with the flag); colours are
 * weighted by alpha. table may be null. 0 or -1. */
IMVARA_API int Imvara_resampleRow(void *destination, int n, int destinationMode, const void *source, int m,
                                  int sourceMode, const uint32_t *table, int linear);
/* Imvara_resampleRow without table, in linear light. */
IMVARA_API int Imvara_convertRow(void *destination, int n, int destinationMode, const void *source, int m,
                                 int sourceMode);
/* Null only when the record cannot be allocated. */
IMVARA_API ImvaraResampler *ImvaraResampler_create(int32_t destinationWidth, int32_t sourceWidth);
/* Frees the resampler and its table; null is ignored. Always 0. */
IMVARA_API int ImvaraResampler_destroy(ImvaraResampler *resampler);
/* Imvara_resampleRow using the resampler's precomputed table when n and m are the widths it was
 * made for (else without table); 0 or -1 as Imvara_resampleRow. */
IMVARA_API int ImvaraResampler_convertRow(ImvaraResampler *resampler, void *destination, int n,
                                          int destinationMode, const void *source, int m, int sourceMode,
                                          int linear);
/* D = (a D + b S) / (a + b) per pixel, alpha-aware; 0 or -1. */
IMVARA_API int Imvara_mergeRow(void *destination, int destinationMode, int a, const void *source,
                               int sourceMode, int b, int count, int linear);

/* 1 for the packed RGB colour modes (1 to 8, 11, 12, 15 to 20), else 0. */
IMVARA_API int Imvara_isPackedRGBMode(int mode);
/* 1 for the YUV colour modes (21 to 25), else 0. */
IMVARA_API int Imvara_isYUVMode(int mode);
/* Four 256-entry int16 tables (Cr to R, Cb to G, Cr to G, Cb to B), or null;
 * free with Imvara_freeTable. */
IMVARA_API int16_t *Imvara_createYCbCrTable(void);
/* Frees a table from Imvara_createYCbCrTable; null is ignored. Always 0. */
IMVARA_API int Imvara_freeTable(void *table);

IMVARA_END_DECLS

#endif /* IMVARA_COMPOSE_H */
