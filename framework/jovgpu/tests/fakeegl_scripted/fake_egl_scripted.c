/*
 * fake_egl_scripted.c -- a stand-in "libEGL.so" whose answers a test
 * scripts through the environment, to drive the offscreen-context branches
 * that Mesa never takes: FAKE_EGL_EXTS is the display's extension string,
 * FAKE_EGL_DEVICES a device count (the client extensions then offer device
 * queries). Every call is appended to the file named by FAKE_EGL_LOG.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Answers a caller's EGL sequence with fixed handles and success codes, while note() logs the
   calls that search for a display or config and those that create, bind or destroy something. The
   environment is read anew on each query, so a test can change the script between calls. The
   device route ends in a NULL display, which leaves eglGetDisplay as the source of a usable one.
   The state kept between calls is currentContext, set by eglMakeCurrent and read by the two
   current getters. eglGetProcAddress hands out these same functions by name. */
typedef int32_t EGLint;
typedef unsigned int EGLBoolean;
typedef void *EGLDisplay;

/* The handles are distinct and non-null so that callers can tell them apart from failure; they
   point at no object and must not be dereferenced. */
#define FAKE_DISPLAY ((void *)0x1000)
#define FAKE_CONTEXT ((void *)0x2000)
#define FAKE_CONFIG ((void *)0x3000)
#define FAKE_SURFACE ((void *)0x4000)

/* One value for the whole process, whereas real EGL keeps a current context per thread. */
static void *currentContext;

/* Opens and closes the log on each call, so a line is in the file by the time the EGL function
   returns. With no path, or a file that won't open, the call goes unlogged and still succeeds. */
static void note(const char *format, ...)
{
    const char *path = getenv("FAKE_EGL_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

EGLBoolean eglInitialize(EGLDisplay d, EGLint *major, EGLint *minor)
{
    (void)d;
    if (major) *major = 1;
    if (minor) *minor = 5;
    return 1;
}

const char *eglQueryString(EGLDisplay d, EGLint name)
{
    if (name == 0x3055 /* EGL_EXTENSIONS */) {
        /* A null display asks for client extensions. The variable's presence decides, not its
           value: a count of 0 still offers device queries. */
        if (d == NULL) {
            return getenv("FAKE_EGL_DEVICES") ? "EGL_EXT_device_query EGL_EXT_platform_device" : "";
        }
        return getenv("FAKE_EGL_EXTS") ? getenv("FAKE_EGL_EXTS") : "";
    }
    if (name == 0x3054 /* EGL_VERSION */) {
        return "1.5 fake";
    }
    return "fake";
}

EGLint eglGetError(void) { return 0x3000; }

EGLBoolean eglQueryDevicesEXT(EGLint max, void **devices, EGLint *count)
{
    EGLint n = atoi(getenv("FAKE_EGL_DEVICES") ? getenv("FAKE_EGL_DEVICES") : "0");
    /* A null array asks for the count alone, so a caller can size its array and call again. */
    if (devices == NULL) {
        *count = n;
        return 1;
    }
    EGLint i;
    /* Fills the smaller of max and n: with 3 devices and max 2, the handles are 1 and 2 and the
       count is 2. Numbering starts at 1 because handle 0 would be null. */
    for (i = 0; i < max && i < n; ++i) {
        devices[i] = (void *)(intptr_t)(i + 1);
    }
    *count = i;
    note("queryDevices max=%d", max);
    return 1;
}

EGLDisplay eglGetPlatformDisplayEXT(EGLint platform, void *native, const EGLint *attributes)
{
    (void)attributes;
    note("getPlatformDisplayEXT 0x%x %ld", platform, (long)(intptr_t)native);
    return NULL; /* every device fails: the search moves on */
}

EGLDisplay eglGetPlatformDisplay(EGLint platform, void *native, const intptr_t *attributes)
{
    (void)platform, (void)native, (void)attributes;
    return NULL;
}

EGLDisplay eglGetDisplay(void *native)
{
    (void)native;
    note("getDisplay");
    return FAKE_DISPLAY;
}

EGLBoolean eglChooseConfig(EGLDisplay d, const EGLint *attributes, void **configs, EGLint size, EGLint *count)
{
    (void)d;
    char text[256] = "chooseConfig";
    /* Attributes are name and value pairs, hence the step of two, up to the 0x3038 terminator. A
       null list logs the bare call name. */
    for (const EGLint *a = attributes; a && *a != 0x3038; a += 2) {
        size_t used = strlen(text);
        /* The size passed is the room left, so a long list is cut short instead of running past
           the buffer. */
        snprintf(text + used, sizeof text - used, " 0x%x=0x%x", a[0], a[1]);
    }
    note("%s", text);
    if (size > 0 && configs) configs[0] = FAKE_CONFIG;
    *count = 1;
    return 1;
}

EGLBoolean eglBindAPI(unsigned int api) { (void)api; return 1; }
unsigned int eglQueryAPI(void) { return 0x30A0; }

void *eglCreateContext(EGLDisplay d, void *config, void *share, const EGLint *attributes)
{
    (void)d, (void)share, (void)attributes;
    note("createContext config=%s", config ? "yes" : "none");
    return FAKE_CONTEXT;
}

EGLBoolean eglDestroyContext(EGLDisplay d, void *context)
{
    (void)d, (void)context;
    note("destroyContext");
    return 1;
}

void *eglCreatePbufferSurface(EGLDisplay d, void *config, const EGLint *attributes)
{
    (void)d, (void)config;
    /* Values are read by position, so the list must be non-null with width as its first pair and
       height as its second. */
    note("createPbuffer %dx%d", attributes[1], attributes[3]);
    return FAKE_SURFACE;
}

EGLBoolean eglDestroySurface(EGLDisplay d, void *surface)
{
    (void)d, (void)surface;
    note("destroySurface");
    return 1;
}

EGLBoolean eglMakeCurrent(EGLDisplay d, void *draw, void *read, void *context)
{
    (void)d, (void)read;
    note("makeCurrent surface=%s context=%s", draw ? "yes" : "none", context ? "yes" : "none");
    /* A null context clears the state, after which both getters return NULL. */
    currentContext = context;
    return 1;
}

void *eglGetCurrentContext(void) { return currentContext; }
EGLDisplay eglGetCurrentDisplay(void) { return currentContext ? FAKE_DISPLAY : NULL; }

/* Declared early because the table lists this function while its body searches the table. */
void *eglGetProcAddress(const char *name);

/* A function missing here can't be found through eglGetProcAddress, even though the library
   exports it. */
static const struct {
    const char *name;
    void *function;
} entries[] = {
    {"eglInitialize", (void *)eglInitialize},
    {"eglQueryString", (void *)eglQueryString},
    {"eglGetError", (void *)eglGetError},
    {"eglQueryDevicesEXT", (void *)eglQueryDevicesEXT},
    {"eglGetPlatformDisplayEXT", (void *)eglGetPlatformDisplayEXT},
    {"eglGetPlatformDisplay", (void *)eglGetPlatformDisplay},
    {"eglGetDisplay", (void *)eglGetDisplay},
    {"eglChooseConfig", (void *)eglChooseConfig},
    {"eglBindAPI", (void *)eglBindAPI},
    {"eglQueryAPI", (void *)eglQueryAPI},
    {"eglCreateContext", (void *)eglCreateContext},
    {"eglDestroyContext", (void *)eglDestroyContext},
    {"eglCreatePbufferSurface", (void *)eglCreatePbufferSurface},
    {"eglDestroySurface", (void *)eglDestroySurface},
    {"eglMakeCurrent", (void *)eglMakeCurrent},
    {"eglGetCurrentContext", (void *)eglGetCurrentContext},
    {"eglGetCurrentDisplay", (void *)eglGetCurrentDisplay},
    {"eglGetProcAddress", (void *)eglGetProcAddress},
};

void *eglGetProcAddress(const char *name)
{
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        if (strcmp(entries[i].name, name) == 0) {
            return entries[i].function;
        }
    }
    return NULL;
}
