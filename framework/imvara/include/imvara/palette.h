/*
 * palette.h -- the colour table of indexed bitmaps: up to 256 entries, an
 * optional transparent index, an exact nearest-colour search and a fast
 * approximate one over a lazily built tree of splitting planes.
 */
#ifndef IMVARA_PALETTE_H
#define IMVARA_PALETTE_H

#include "base.h"

IMVARA_BEGIN_DECLS

typedef struct ImvaraPalette ImvaraPalette;

/* Count 0, capacity 256, no transparent index; every entry opaque black.
 * Null when memory runs out. */
IMVARA_API ImvaraPalette *ImvaraPalette_create(void);
/* A copy of the count, transparent index and entries (no tree), or null. */
IMVARA_API ImvaraPalette *ImvaraPalette_duplicate(const ImvaraPalette *palette);
/* Frees the palette and its search tree; null is ignored. Never free a palette a bitmap owns. */
IMVARA_API void ImvaraPalette_destroy(ImvaraPalette *palette);
/* The number of entries in use; 0 for null. */
IMVARA_API int ImvaraPalette_getCount(const ImvaraPalette *palette);
/* n in 1..256: entries dropped by shrinking become opaque black; 0 or -1. */
IMVARA_API int ImvaraPalette_setSize(ImvaraPalette *palette, int n);
/* The index, or -1 outside 0..count-1. */
IMVARA_API int ImvaraPalette_setEntry(ImvaraPalette *palette, int index, int red, int green, int blue);
/* Writes entry index's red, green and blue into the non-null outputs; the index, or -1 outside
 * 0..count-1 or for null. */
IMVARA_API int ImvaraPalette_getEntry(const ImvaraPalette *palette, int index, uint8_t *red, uint8_t *green,
                                      uint8_t *blue);
/* The new entry's index, or -1 when full. */
IMVARA_API int ImvaraPalette_append(ImvaraPalette *palette, int red, int green, int blue);
/* A negative index means none; -1 when index >= count. */
IMVARA_API int ImvaraPalette_setTransparent(ImvaraPalette *palette, int index);
/* The transparent index, -1 for none or a null palette. */
IMVARA_API int ImvaraPalette_getTransparent(const ImvaraPalette *palette);
/* The entry nearest in squared RGB distance, lowest index on ties; -1 for a
 * null or empty palette. */
IMVARA_API int ImvaraPalette_findNearest(const ImvaraPalette *palette, int red, int green, int blue);
/* An approximate nearest entry through the search tree, which is rebuilt
 * after any change of entries, count or transparent index; -1 when none. */
IMVARA_API int ImvaraPalette_findNearestFast(ImvaraPalette *palette, int red, int green, int blue);
/* The four colour bytes of the entries (capacity entries), or null. */
IMVARA_API const uint8_t *ImvaraPalette_getEntries(const ImvaraPalette *palette);

IMVARA_END_DECLS

#endif /* IMVARA_PALETTE_H */
