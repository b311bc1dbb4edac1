/*
 * imvaratcl.h -- the bitmap function table the imvara package publishes to
 * other command layers (scene textures, vision), its filling and fetching
 * sides, and image name resolution. Callers need no link to the package.
 */
#ifndef IMVARA_TCL_H
#define IMVARA_TCL_H

#include "imvara.h"
#include <tcl.h>

IMVARA_BEGIN_DECLS

/* Twelve entries in this order; shared by address between packages. */
typedef struct ImvaraTclStub {
    ImvaraBitmap *(*getBitmap)(Tcl_Interp *interp, const char *name);
    ImvaraBitmap *(*retain)(ImvaraBitmap *bitmap);
    int32_t (*release)(ImvaraBitmap *bitmap);
    int (*lock)(ImvaraBitmap *bitmap);
    int (*unlock)(ImvaraBitmap *bitmap);
    int32_t (*getWidth)(ImvaraBitmap *bitmap);
    int32_t (*getHeight)(ImvaraBitmap *bitmap);
    int32_t (*getPitch)(ImvaraBitmap *bitmap);
    void *(*getBuffer)(ImvaraBitmap *bitmap);
    int (*getColormode)(ImvaraBitmap *bitmap);
    int (*transform)(ImvaraBitmap *destination, ImvaraBitmap *source, ImvaraFormatOptions *options);
    JovTensor *(*toTensor)(ImvaraBitmap *bitmap, int32_t width, int32_t height);
} ImvaraTclStub;

/* The filling side (the package's stub initialiser): -1 for null, else 0. */
IMVARA_API int ImvaraTclStub_init(void *table);
/* 0 when the process-wide table is loaded (through interp on first use),
 * else 1 (no message: the caller reports). */
IMVARA_API int ImvaraTclStub_load(Tcl_Interp *interp);
/* The process-wide table when loaded, else null; never loads. */
IMVARA_API const ImvaraTclStub *ImvaraTclStub_get(void);
/* The bitmap named by an image handle of the interpreter, with a reference
 * for the caller; null when the package is not loaded or nothing matches. */
IMVARA_API ImvaraBitmap *ImvaraTcl_getBitmap(Tcl_Interp *interp, const char *name);

IMVARA_END_DECLS

#endif /* IMVARA_TCL_H */
