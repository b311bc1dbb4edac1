/*
 * stub_platform.h -- the dynamic loader as the function tables see it
 * (src/linux/stub_linux.cpp). Private to the library.
 */
#ifndef JOVSAL_STUB_PLATFORM_H
#define JOVSAL_STUB_PLATFORM_H

/* A library loaded with immediate binding and local symbols, or null. */
void *JovStubp_open(const char *fileName);
/* 0, or -1. */
int JovStubp_close(void *handle);
/* The program's own module handle, obtained once; null when unavailable. */
void *JovStubp_self(void);
void *JovStubp_symbol(void *handle, const char *name);

#endif
