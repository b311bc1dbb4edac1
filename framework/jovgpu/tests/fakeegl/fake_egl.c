/*
 * fake_egl.c -- a stand-in "libEGL.so" for the dispatch tests: it exports
 * eglInitialize but no eglGetProcAddress, so loading the EGL table must fail.
 * Each load appends a line to the file named by FAKE_EGL_LOG, so a test can
 * count how often the library was opened.
 */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void fakeEglLoaded(void)
{
    const char *log = getenv("FAKE_EGL_LOG");
    if (log != NULL) {
        FILE *f = fopen(log, "a");
        if (f != NULL) {
            fputs("loaded\n", f);
            fclose(f);
        }
    }
}

unsigned int eglInitialize(void *display, int *major, int *minor)
{
    (void)display;
    (void)major;
    (void)minor;
    return 0;
}
