/*
 * jovdio.h -- the `jovdio` Tcl package: PCM output streams for scripts
 * (create, send, space, drain, flush, delete) and RIFF WAVE playback, over
 * ALSA's default output, opened when the first stream opens.
 */
#ifndef JOVDIO_JOVDIO_H
#define JOVDIO_JOVDIO_H

#include <tcl.h>

#include "jovdio/package.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Init of the package: the per-interpreter stream table (closed with the
 * interpreter) and the command `jovdio`. */
int Jovdio_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVDIO_JOVDIO_H */
