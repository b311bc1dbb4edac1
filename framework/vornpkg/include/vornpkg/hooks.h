/*
 * hooks.h -- named entry points that one package offers to another that
 * may or may not be in the process (the HTML widget's node slots for the
 * script binding, the binding's notice that a node went). The offering
 * package sets its entry when it initialises; the other looks it up when it
 * needs it and does without while there is none. Process-wide; nothing here
 * loads anything.
 */
#ifndef VORNPKG_HOOKS_H
#define VORNPKG_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* A hook's procedure, cast to its real type by both sides. */
typedef void (*VornPkgHookProc)(void);

/* The most hooks the process can hold. */
#define VORNPKG_MAX_HOOKS 16

/* Sets (or, with a null proc, clears) the hook named name; name must be a
 * string that lives as long as the process. Setting a name again replaces
 * its procedure. 0 on success; 1 for a null or empty name, or when
 * VORNPKG_MAX_HOOKS other names are set already. Any thread. */
int VornPkg_setHook(const char *name, VornPkgHookProc proc);

/* The procedure of the hook named name, or null when none is set. Any
 * thread; takes no lock. */
VornPkgHookProc VornPkg_getHook(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* VORNPKG_HOOKS_H */
