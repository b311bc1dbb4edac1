/*
 * packages.h -- the init procedures of the small packages the engine carries
 * itself (zlib, system, w32kit) and the few C entry points they export. The
 * static package table registers these; nothing here creates commands by
 * itself.
 */
#ifndef VORN_PACKAGES_H
#define VORN_PACKAGES_H

#include <stdint.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- zlib ---------------------------------------------------------------- */

/* Default ceiling on the bytes one decompression may produce (1 GiB). */
#define VORN_ZLIB_DEFAULT_OUTPUT_LIMIT ((int64_t)1 << 30)

/* Init and safe init of the package "zlib" 1.2: creates the command `zlib`,
 * replacing any command of that name (Tcl's own included). */
int zlibInit(Tcl_Interp *interp);

/* The process-wide output limit of `zlib decompress`/`inflate`: a
 * decompression that would produce more bytes fails. A limit of 0 or less
 * restores the default. The setter returns the limit now in effect. */
int64_t zlibSetOutputLimit(int64_t limit);
int64_t zlibGetOutputLimit(void);

/* --- system -------------------------------------------------------------- */

/* Init of the package "system": creates `::syscall::system`. Refused in a
 * safe interpreter (it reports the process's user and group ids). */
int syscallSystemInit(Tcl_Interp *interp);

/* A 32-bit hash of a byte range: kind 0 Jenkins' lookup2 (initial value 0),
 * kind 1 one-at-a-time, kind 2 h*9+byte. Kinds 1 and 2 answer 0 for a length
 * of 0 or less; an unknown kind answers 0. */
uint32_t syscallStringHash(int kind, const unsigned char *bytes, int64_t length);

/* --- w32kit -------------------------------------------------------------- */

/* The package's version: the one definition that `package provide`, the
 * static package table and the engine's start-up declaration use. */
#define VORN_W32KIT_VERSION "0.2"

/* Init of the package "w32kit": creates the command `w32`. Refused in a
 * safe interpreter. */
int w32kitInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* VORN_PACKAGES_H */
