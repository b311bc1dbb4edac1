/*
 * stub_platform.h -- the dynamic loader as the function tables see it
 * (src/linux/stub_linux.cpp). Private to the library.
 */
#ifndef JOVSAL_STUB_PLATFORM_H
#define JOVSAL_STUB_PLATFORM_H

#include <stddef.h>

/* A library loaded with immediate binding and local symbols, or null. */
void *JovsalP_libraryOpen(const char *fileName);
/* 0, or -1. */
int JovsalP_libraryClose(void *handle);
/* The program's own module handle, obtained once; null when unavailable. */
void *JovsalP_librarySelf(void);
void *JovsalP_librarySymbol(void *handle, const char *name);

/* The same with the JOVSTUB_ flags and the system's reason (a text of the
 * calling thread) on failure. */
void *JovsalP_libraryOpenWith(const char *fileName, int flags, const char **reason);
/* A library loaded from bytes in memory, or null with the reason. */
void *JovsalP_libraryOpenImage(const char *name, const void *bytes, size_t length, int flags,
                               const char **reason);
/* A symbol's address, or null with the reason. */
void *JovsalP_libraryFind(void *handle, const char *name, const char **reason);

#endif
