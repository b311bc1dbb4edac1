/*
 * js_system.h -- what the "system" feature's portable part (js_system.cpp)
 * needs of its Linux layer (linux/js_std_linux.cpp, linux/js_system_linux.cpp):
 * the native objects behind the modules "std" and "os", the os module's
 * text, the system provider and poll, and the feature's C-level calls whose
 * signatures carry engine types (so they are not in the public C header).
 */
#ifndef JOVSCRIPT_JS_SYSTEM_H
#define JOVSCRIPT_JS_SYSTEM_H

#include <stdio.h>

#include <string>

#include "js_internal.h"

namespace jovjs {

/* The native objects, made in the current realm; null with an exception. */
JSObject *makeStdObject(JSContext *cx);
JSObject *makeOsObject(JSContext *cx);
/* The module text of "os" (re-exports of its native object). */
std::string osModuleText();
/* Milliseconds until the runtime's next os timer or pending signal (-1
 * none); ready descriptors wake the scheduler by themselves. */
int64_t systemNextDueMs(JovJSRuntime *runtime);

} // namespace jovjs

/* The formatted output of std.printf, FILE printf and std.sprintf: the
 * format is argv[0], the arguments follow. With a stream the text is written
 * to it and *rval is the byte count (negative on failure); without one
 * *rval is the string, and a bad argument throws RangeError "invalid
 * arguments". False with an exception pending. */
bool JovJSSystem_printf(JSContext *cx, unsigned argc, const JS::Value *argv, FILE *stream,
                        JS::MutableHandleValue rval);
/* A new Error whose message is the C library's text of error and whose
 * errno property is error; null with an exception pending. */
JSObject *JovJSSystem_newErrnoError(JSContext *cx, int error);
/* One pass of the system poll of the calling context: fires at most one
 * pending signal handler, due os timer or ready descriptor handler of its
 * runtime; 1 when a function ran, 0 when some are pending, -1 when the
 * runtime has none. Never blocks. */
int JovJSSystem_poll(JSContext *cx);
/* Drops every os timer, descriptor handler and signal handler of the
 * calling context's runtime (their signals get the default disposition). */
void JovJSSystem_freeHandlers(JSContext *cx);
/* Loads a script file as a module named name (import.meta.url "file://"
 * and its full path, or the name itself when it holds ':'; main false);
 * null with the ReferenceError or TypeError pending. Nothing installs it:
 * the feature imports only "std", "os" and the runtime's own modules. */
JSObject *JovJSSystem_moduleLoader(JSContext *cx, const char *name);
/* Defines console.log, print, scriptArgs (empty) and __loadScript on the
 * current global and drops the runtime's os timers and handlers; false with
 * an exception pending. Nothing calls it: contexts get their console and
 * __loadScript from the layer's own features. */
bool JovJSSystem_addGlobals(JSContext *cx);

#endif /* JOVSCRIPT_JS_SYSTEM_H */
