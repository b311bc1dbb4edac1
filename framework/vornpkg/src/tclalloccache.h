/*
 * tclalloccache.h -- Tcl's allocator cache calls. The link sends Tcl's own
 * calls of the three to the __wrap_ functions (tclalloccache.cpp); the
 * __real_ names reach Tcl's functions themselves.
 */
#ifndef VORNPKG_TCLALLOCCACHE_H
#define VORNPKG_TCLALLOCCACHE_H

extern "C" {
void *TclpGetAllocCache(void);
void *__real_TclpGetAllocCache(void);
void __real_TclpSetAllocCache(void *cache);
void __real_TclpFreeAllocCache(void *cache);
void *__wrap_TclpGetAllocCache(void);
void __wrap_TclpSetAllocCache(void *cache);
void __wrap_TclpFreeAllocCache(void *cache);
}

#endif /* VORNPKG_TCLALLOCCACHE_H */
