/*
 * stub.h -- run-time loaded function tables. A JovStub holds a library name,
 * a fixed list of entry names and one pointer per entry, filled by
 * JovStub_load from a shared library that load callbacks open, so the engine
 * reaches optional system libraries (GL, EGL, OpenCL) without linking them
 * and starts on machines that lack them. Also the library functions those
 * callbacks use. Not a general plug-in loader.
 */
#ifndef JOVSAL_STUB_H
#define JOVSAL_STUB_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovStub JovStub;

/* Called by JovStub_load with the table; a negative result fails the load. */
typedef int (*JovStubLoadCallback)(JovStub *table);
/* A look-up function by name (a platform getProcAddress). */
typedef void *(*JovStubGetProcAddress)(const char *name);
/* A look-up function that also sees the table (its library, saved look-up). */
typedef void *(*JovStubResolver)(JovStub *table, const char *name);

/* The library handle that stands for the program's own module. */
#define JOVSTUB_SELF ((void *)~(uintptr_t)0)

/* An empty table (no library name, no entries), or null. */
JOVSAL_API JovStub *JovStub_create(void);
/* A table over count names (nothing loaded yet), or null. The library name
 * is copied (null or empty means none); the name table is borrowed and must
 * outlive the table. */
JOVSAL_API JovStub *JovStub_createWithNames(const char *library, int count, const char *const *names);

/* The class "JovStub" and its family: JovStub_prototype, JovStub_allocate
 * (an empty table), JovStub_retain, JovStub_release (the remaining count, 0
 * when freed), JovStub_recycle (tables have no recycle hook: null) and
 * JovStub_isshared. The last release frees the pointer table and the name
 * copy, but neither closes the library nor frees the name table. */
JOVSAL_CLASS_DECLARE(JovStub);

/* Setters accept a null table and do nothing; they return the table. */
JOVSAL_API JovStub *JovStub_setLoadCallback(JovStub *table, JovStubLoadCallback callback);
JOVSAL_API JovStub *JovStub_setSecondLoadCallback(JovStub *table, JovStubLoadCallback callback);
JOVSAL_API JovStub *JovStub_setSavedGetProcAddress(JovStub *table, JovStubGetProcAddress function);
JOVSAL_API JovStub *JovStub_setGetProcAddress(JovStub *table, JovStubGetProcAddress function);
JOVSAL_API JovStub *JovStub_setResolver(JovStub *table, JovStubResolver resolver);
JOVSAL_API JovStub *JovStub_setLibrary(JovStub *table, void *handle);
/* Getters give null (or 0) for a null table. */
JOVSAL_API JovStubGetProcAddress JovStub_getSavedGetProcAddress(JovStub *table);
JOVSAL_API JovStubGetProcAddress JovStub_getGetProcAddress(JovStub *table);
JOVSAL_API JovStubResolver JovStub_getResolver(JovStub *table);
JOVSAL_API void *JovStub_getLibrary(JovStub *table);
JOVSAL_API const char *JovStub_getLibraryName(JovStub *table);
JOVSAL_API int JovStub_getCount(JovStub *table);
/* Null for an index outside 0..count-1 or without a name table. */
JOVSAL_API const char *JovStub_getName(JovStub *table, int index);

/* The resolved pointer of an entry: null for an index outside 0..count-1,
 * an unloaded table or an unresolved entry. No lock, no look-up by name. */
JOVSAL_API void *JovStub_getFunction(JovStub *table, int index);
/* The entry array of a loaded table (count entries, read-only; it never
 * moves once made), or null for a null or unloaded table. */
JOVSAL_API void *const *JovStub_getFunctions(JovStub *table);
/* Stores a pointer (set-up only); 0, or -1 for a bad index or an unloaded table. */
JOVSAL_API int JovStub_setFunction(JovStub *table, int index, void *function);
/* Sets every entry of a loaded table to null; 0. */
JOVSAL_API int JovStub_clearFunctions(JovStub *table);

/* Makes the pointer table when needed, runs the first and the second load
 * callback (a negative result from either gives -1; entries resolved by an
 * earlier load stay), then resolves every entry that is still null. Missing
 * entries are not an error. 0, or -1 for a null table or no memory; 0 with
 * nothing done for a table without entries. */
JOVSAL_API int JovStub_load(JovStub *table);
/* One name through the first look-up the table has: its resolver, else its
 * getProcAddress, else its library handle; null when none or not found. */
JOVSAL_API void *JovStub_resolve(JovStub *table, const char *name);

/* Loads a shared library with every symbol bound now and none added to the
 * global scope; the handle, or null (also for a null or empty name). */
JOVSAL_API void *JovStub_openLibrary(const char *fileName);
/* Opens the null-terminated list of names in order and returns the first
 * library that loads and (when symbol is not null) exports symbol; libraries
 * that load but lack it are closed again. Null when none qualifies. */
JOVSAL_API void *JovStub_openFirstLibrary(const char *const *fileNames, const char *symbol);
/* 0, or -1 (also for null and for JOVSTUB_SELF). */
JOVSAL_API int JovStub_closeLibrary(void *handle);
/* The address of a symbol, or null. JOVSTUB_SELF searches the program's own
 * module (its exported symbols need -rdynamic) and the libraries loaded
 * with it. A null handle or a null or empty name gives null. */
JOVSAL_API void *JovStub_lookupSymbol(void *handle, const char *name);

/* ---- the loader with its failure reasons ----
 * Every library the framework and the engine open at run time goes through
 * these functions (or through JovStub_openLibrary above). A failure gives
 * null and, when reason is not null, the system's reason in *reason: a text
 * owned by the calling thread, valid until its next call of this family. */

/* Flags of JovStub_openLibraryWith; 0 is JovStub_openLibrary's binding
 * (every symbol bound now, none added to the global scope). */
#define JOVSTUB_GLOBAL 0x1 /* its symbols join the global scope (libraries resolved against it) */
#define JOVSTUB_NOLOAD 0x2 /* only a library the process already holds; null when absent */
#define JOVSTUB_LAZY 0x4   /* functions bound at their first call rather than at open */
#define JOVSTUB_NODELETE 0x8 /* stays mapped until the process exits, whoever closes it */

/* Opens a shared library by file name or path with the flags above. The
 * handle (libraries stay loaded until JovStub_closeLibrary), or null with
 * the reason (also for a null or empty name). */
JOVSAL_API void *JovStub_openLibraryWith(const char *fileName, int flags, const char **reason);
/* Opens a shared library from its bytes held in memory (through an
 * anonymous memory file, or a private temporary file removed at once where
 * memory files are missing); name labels it for the system. Binding as
 * JovStub_openLibrary. The handle, or null with the reason. */
JOVSAL_API void *JovStub_openLibraryImage(const char *name, const void *bytes, size_t length,
                                          const char **reason);
/* The same with the JOVSTUB_ flags of JovStub_openLibraryWith (JOVSTUB_GLOBAL
 * for a library whose symbols later libraries resolve against). */
JOVSAL_API void *JovStub_openLibraryImageWith(const char *name, const void *bytes, size_t length, int flags,
                                              const char **reason);
/* The address of a symbol in an opened library (or JOVSTUB_SELF), or null
 * with the reason (also for a null handle or a null or empty name). */
JOVSAL_API void *JovStub_findSymbol(void *handle, const char *name, const char **reason);

JOVSAL_END_DECLS

#endif /* JOVSAL_STUB_H */
