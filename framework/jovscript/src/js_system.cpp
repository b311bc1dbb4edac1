/*
 * js_system.cpp -- the "system" feature: the modules "std" and "os". Their
 * functions are native (linux/js_system_linux.cpp); each module is made from
 * a short module text that re-exports a native object reached through a
 * symbol the text removes again, so the object is invisible to scripts.
 * The os timers, descriptor handlers and signal handlers are served by the
 * system provider, one function per call.
 */
#include <js/Modules.h>
#include <js/PropertyAndElement.h>
#include <js/Symbol.h>

#include <string.h>

#include "js_internal.h"
#include "js_system.h"

namespace {

using namespace jovjs;

/* std: the native object's functions and FILE objects are re-exported as
 * they are; Error is a class (so a call without new is refused) whose
 * construction answers the native errno Error. */
const char kStdModule[] = R"JS(
const o = globalThis[Symbol.for('jovscript.system.std')];
delete globalThis[Symbol.for('jovscript.system.std')];
class StdError {
  constructor(errno) { return o.newErrnoError(errno); }
}
Object.defineProperty(StdError, 'name', { value: 'Error' });
StdError.strerror = o.strerror;
for (const [k, v] of Object.entries(o.errnos)) StdError[k] = v;
const stdin = o.in, stdout = o.out, stderr = o.err;
export { stdin as in, stdout as out, stderr as err };
export const Error = StdError;
export const open = o.open;
export const popen = o.popen;
export const fdopen = o.fdopen;
export const tmpfile = o.tmpfile;
export const sprintf = o.sprintf;
export const printf = o.printf;
export const puts = o.puts;
export const getenv = o.getenv;
export const exit = o.exit;
export const gc = o.gc;
export const evalScript = o.evalScript;
export const loadScript = o.loadScript;
export const loadFile = o.loadFile;
export const strerror = o.strerror;
export const SEEK_SET = 0, SEEK_CUR = 1, SEEK_END = 2;
export const urlGet = undefined;
)JS";

} // namespace

int JovJSSystem_register(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || context->runtime->noFiles) {
        return -1;
    }
    JovJSRuntime *runtime = context->runtime;
    if (runtime->modules.count("std") != 0 && runtime->modules.count("os") != 0) {
        return 0;
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    struct Module {
        const char *name;
        const char *key;
        JSObject *(*make)(JSContext *);
        std::string text;
    } modules[] = {
        {"std", "jovscript.system.std", makeStdObject, kStdModule},
        {"os", "jovscript.system.os", makeOsObject, osModuleText()},
    };
    for (Module &module : modules) {
        JS::RootedObject native(cx, module.make(cx));
        JS::RootedString key(cx, JS_NewStringCopyZ(cx, module.key));
        JS::RootedSymbol symbol(cx, key ? JS::GetSymbolFor(cx, key) : nullptr);
        if (native == nullptr || symbol == nullptr) {
            stashException(cx, runtime);
            return -1;
        }
        JS::RootedId id(cx, JS::PropertyKey::Symbol(symbol));
        if (!JS_DefinePropertyById(cx, global, id, native, JSPROP_ENUMERATE)) {
            stashException(cx, runtime);
            return -1;
        }
        std::u16string units = decodeHostText(module.text.data(), module.text.size());
        JS::RootedObject record(cx, compileModule(cx, units, module.name));
        JS::RootedValue rval(cx);
        if (record == nullptr || !runModule(cx, record, &rval)) {
            stashException(cx, runtime);
            JovJSContext_reportException(context);
            return -1;
        }
        runtime->modules[module.name] = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, record);
    }
    return 0;
}
