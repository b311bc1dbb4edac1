/*
 * js_system.cpp -- the "system" feature: the modules "std" and "os". Their
 * functions are native (linux/js_system_linux.cpp); each module is made from
 * a short module text that re-exports a native object reached through a
 * symbol the text removes again, so the object is invisible to scripts.
 * FILE objects and std.Error are written in that module text over native
 * handle functions. The os timers are served by the system provider (added
 * by os.setTimeout), one due timer per call.
 */
#include <js/Modules.h>
#include <js/PropertyAndElement.h>
#include <js/Symbol.h>

#include <string.h>

#include "js_internal.h"
#include "js_system.h"

namespace {

using namespace jovjs;

/* std: the native object's functions are wrapped where JavaScript makes a
 * nicer surface (FILE, Error); everything else is re-exported as it is. */
const char kStdModule[] = R"JS(
const o = globalThis[Symbol.for('jovscript.system.std')];
delete globalThis[Symbol.for('jovscript.system.std')];
class StdError extends globalThis.Error {
  constructor(errno) { super(o.strerror(errno)); this.errno = errno; }
}
Object.defineProperty(StdError, 'name', { value: 'Error' });
for (const [k, v] of Object.entries(o.errnos)) StdError[k] = v;
function check(r) { if (typeof r === 'number' && r < 0) throw new StdError(-r); return r; }
class FILE {
  constructor(h) { this.h = h; }
  close() { check(o.fclose(this.h)); this.h = -1; return 0; }
  puts(s) { check(o.fputs(this.h, String(s))); }
  printf(...a) { return check(o.fputs(this.h, o.sprintf(...a))); }
  getline() { return check(o.fgetline(this.h)); }
  readAsString(max) { return check(o.freadstr(this.h, max === undefined ? -1 : max)); }
  read(buf, pos, len) { return check(o.fread(this.h, buf, pos, len)); }
  write(buf, pos, len) { return check(o.fwrite(this.h, buf, pos, len)); }
  seek(off, whence) { return check(o.fseek(this.h, off, whence)); }
  tell() { return check(o.ftell(this.h)); }
  eof() { return check(o.feof(this.h)) != 0; }
  flush() { return check(o.fflush(this.h)); }
  getByte() { return check(o.fgetc(this.h)); }
  putByte(c) { return check(o.fputc(this.h, c)); }
  fileno() { return check(o.ffileno(this.h)); }
}
export const open = (name, mode) => new FILE(check(o.fopen(String(name), String(mode))));
export const popen = (cmd, mode) => new FILE(check(o.popen(String(cmd), String(mode))));
export const tmpfile = () => new FILE(check(o.tmpfile()));
export const fdopen = (fd, mode) => new FILE(check(o.fdopen(fd, String(mode))));
export const Error = StdError;
export const sprintf = o.sprintf;
export const printf = o.printf;
export const puts = o.puts;
export const getenv = o.getenv;
export const exit = o.exit;
export const gc = o.gc;
export const evalScript = o.evalScript;
export const loadScript = (path) => globalThis.__loadScript(path);
export const loadFile = o.loadFile;
export const strerror = o.strerror;
export const SEEK_SET = 0, SEEK_CUR = 1, SEEK_END = 2;
export const urlGet = undefined;
)JS";

} // namespace

extern "C" int JovJSSystem_register(JovJSContext *context)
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
