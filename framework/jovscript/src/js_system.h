/*
 * js_system.h -- what the "system" feature's portable part (js_system.cpp)
 * needs of its Linux layer (linux/js_system_linux.cpp): the native objects
 * behind the modules "std" and "os", the os module's text, and the system
 * provider that fires due os timers.
 */
#ifndef JOVSCRIPT_JS_SYSTEM_H
#define JOVSCRIPT_JS_SYSTEM_H

#include <string>

#include "js_internal.h"

namespace jovjs {

/* The native objects, made in the current realm; null with an exception. */
JSObject *makeStdObject(JSContext *cx);
JSObject *makeOsObject(JSContext *cx);
/* The module text of "os" (re-exports of its native object). */
std::string osModuleText();
/* Fires at most one due os timer of the context's runtime: 1 when it did,
 * 0 while timers are pending, -1 when none is left (the provider is then
 * removed; os.setTimeout registers it again). */
int systemProvider(JovJSContext *context, void *data);
/* Milliseconds until the runtime's next os timer (-1 none). */
int64_t systemNextDueMs(JovJSRuntime *runtime);

} // namespace jovjs

#endif /* JOVSCRIPT_JS_SYSTEM_H */
