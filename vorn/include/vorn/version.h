/* version.h -- the engine's version numbers. */
#ifndef VORN_VERSION_H
#define VORN_VERSION_H

#define VORN_MAJOR 2
/* vorn.h takes its package version from this string, so a change here alters both. */
#define VORN_VERSION "2.0"
#define VORN_PATCHLEVEL "2.0.1"

#ifdef __cplusplus
extern "C" {
#endif
const char *Vorn_getVersion(void);
#ifdef __cplusplus
}
#endif

#endif
