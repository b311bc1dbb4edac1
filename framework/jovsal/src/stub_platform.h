/*
 * stub_platform.h -- the dynamic loader as the function tables see it
 * (src/linux/stub_linux.cpp). Private to the library.
 */
#ifndef JOVSAL_STUB_PLATFORM_H
#define JOVSAL_STUB_PLATFORM_H

/* A library loaded with immediate binding and local symbols, or null. */
void *JovsalP_libraryOpen(const char *fileName);
/* 0, or -1. */
int JovsalP_libraryClose(void *handle);
/* The program's own module handle, obtained once; null when unavailable. */
void *JovsalP_librarySelf(void);
void *JovsalP_librarySymbol(void *handle, const char *name);

#endif
