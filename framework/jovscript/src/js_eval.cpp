/*
 * js_eval.cpp -- evaluation on a JovJSContext: source scripts and modules,
 * compiled code, bytecode in the layer's own container (written by
 * JovJSContext_writeBinary), script files, global look-ups and calls, and the
 * module hooks (the runtime's module registry, import.meta). Exceptions are
 * moved from the engine into the runtime's slot after every operation so
 * that runtimes sharing the thread's engine never see each other's errors.
 */
#include <js/CallAndConstruct.h>
#include <js/Exception.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Transcoding.h>
#include <js/ValueArray.h>
#include <js/experimental/JSStencil.h>
#include <mozilla/FloatingPoint.h>
#include <mozilla/RefPtr.h>

#include <string.h>

#include <new>

#include "js_internal.h"
#include "jovscript_platform.h"
#include "jovsal/mem.h"

namespace {

using namespace jovjs;

constexpr char kMagic[4] = {'V', 'J', 'S', 'B'};
/* magic, kind, 3 reserved, name length, build id length, payload length,
 * checksum (64-bit FNV-1a over everything after the checksum). */
constexpr size_t kHeaderSize = 4 + 4 + 4 + 4 + 4 + 8;

const char *buildId()
{
    static std::string id = std::string("vorn-jovscript-1/") + JS_GetImplementationVersion();
    return id.c_str();
}

uint64_t fnv1a(const unsigned char *bytes, size_t length)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}

void putU32(unsigned char *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

uint32_t getU32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

/* Enters a context's realm with its stack limit applied, watched while
 * its JavaScript runs. */
struct Entered {
    JSContext *cx;
    mozilla::Maybe<JSAutoRealm> realm;
    HostBusy busy;
    Entered(JSContext *c, JovJSContext *context) : cx(c), busy(context->runtime)
    {
        hostEnterRealm(c, context, realm);
        applyStackLimit(context->runtime);
    }
};

std::string moduleNameOf(JSContext *cx, JSObject *module)
{
    JS::RootedValue priv(cx, JS::GetModulePrivate(module));
    std::string name;
    if (priv.isObject()) {
        JS::RootedObject data(cx, &priv.toObject());
        JS::RootedValue v(cx);
        if (JS_GetProperty(cx, data, "name", &v) && v.isString()) {
            valueToCesu8(cx, v, name);
        }
    }
    return name;
}

void registerModule(JSContext *cx, JovJSRuntime *runtime, const std::string &name, JS::HandleObject module)
{
    if (!name.empty()) {
        runtime->modules[name] = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, module);
    }
}

/* The specifier resolved against the importing module's folder when it
 * starts with "./" or "../". */
std::string resolveName(const std::string &base, const std::string &specifier)
{
    if (specifier.rfind("./", 0) != 0 && specifier.rfind("../", 0) != 0) {
        return specifier;
    }
    size_t slash = base.rfind('/');
    std::string path = slash == std::string::npos ? specifier : base.substr(0, slash + 1) + specifier;
    /* Drop "./" steps and fold "dir/../". */
    std::vector<std::string> parts;
    size_t start = 0;
    bool absolute = !path.empty() && path[0] == '/';
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++) {
        out += (i ? "/" : "") + parts[i];
    }
    return out;
}

JSObject *resolveHook(JSContext *cx, JS::HandleValue referencingPrivate, JS::HandleObject request)
{
    JovJSContext *context = currentContext(cx);
    if (context == nullptr) {
        JS_ReportErrorASCII(cx, "module import outside a context");
        return nullptr;
    }
    JovJSRuntime *runtime = context->runtime;
    JS::RootedValue specifierValue(cx);
    JSString *specifierString = JS::GetModuleRequestSpecifier(cx, request);
    if (specifierString == nullptr) {
        return nullptr;
    }
    specifierValue.setString(specifierString);
    std::string specifier;
    if (!valueToCesu8(cx, specifierValue, specifier)) {
        return nullptr;
    }
    std::string base;
    if (referencingPrivate.isObject()) {
        JS::RootedObject data(cx, &referencingPrivate.toObject());
        JS::RootedValue v(cx);
        if (JS_GetProperty(cx, data, "name", &v) && v.isString()) {
            valueToCesu8(cx, v, base);
        }
    }
    std::string name = resolveName(base, specifier);
    for (const std::string *key : {&name, &specifier}) {
        auto found = runtime->modules.find(*key);
        if (found != runtime->modules.end()) {
            return found->second->get();
        }
    }
    std::string source;
    std::string message = "could not load module filename '" + name + "'";
    if (runtime->noFiles || JovscriptP_readFile(name.c_str(), source) != 0) {
        throwError(cx, "ReferenceError", message.c_str());
        return nullptr;
    }
    std::u16string units = decodeHostText(source.data(), source.size());
    JS::RootedObject module(cx, compileModule(cx, units, name.c_str()));
    if (module == nullptr) {
        return nullptr;
    }
    registerModule(cx, runtime, name, module);
    return module;
}

/* import() from scripts and modules: the module is resolved as a static
 * import would be, evaluated, and the caller's promise settled through the
 * engine (its jobs run on the scheduler). */
bool dynamicImportHook(JSContext *cx, JS::HandleValue referencingPrivate, JS::HandleObject request,
                       JS::HandleObject promise)
{
    JS::RootedObject module(cx, resolveHook(cx, referencingPrivate, request));
    JS::RootedValue rval(cx);
    JS::RootedObject evaluation(cx);
    if (module != nullptr && JS::ModuleInstantiate(cx, module) && JS::ModuleEvaluate(cx, module, &rval) &&
        rval.isObject()) {
        evaluation = &rval.toObject();
    } else {
        /* A failed load: a promise rejected with the pending error. */
        JS::RootedValue error(cx);
        if (!JS_GetPendingException(cx, &error)) {
            return false;
        }
        JS_ClearPendingException(cx);
        evaluation = JS::CallOriginalPromiseReject(cx, error);
        if (evaluation == nullptr) {
            return false;
        }
    }
    return JS::FinishDynamicModuleImport(cx, evaluation, referencingPrivate, request, promise);
}

/* Fills import.meta from the module's private record (url, main). */
bool metadataHook(JSContext *cx, JS::HandleValue priv, JS::HandleObject meta)
{
    if (!priv.isObject()) {
        return true;
    }
    JS::RootedObject data(cx, &priv.toObject());
    for (const char *key : {"url", "main"}) {
        JS::RootedValue v(cx);
        bool has = false;
        if (!JS_HasProperty(cx, data, key, &has)) {
            return false;
        }
        if (has && (!JS_GetProperty(cx, data, key, &v) || !JS_DefineProperty(cx, meta, key, v, JSPROP_ENUMERATE))) {
            return false;
        }
    }
    return true;
}

/* The hash of a cached text's file name and source: a filter before the
 * exact comparison of the bytes, eight at a time. */
uint64_t scriptHash(const char *file, size_t fileLength, const char *source, size_t length)
{
    uint64_t hash = 0x243f6a8885a308d3ull ^ (fileLength * 0x9e3779b97f4a7c15ull) ^ length;
    auto mix = [&hash](const char *bytes, size_t n) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            memcpy(&word, bytes + i, 8);
            hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
            hash ^= hash >> 29;
        }
        uint64_t tail = 0;
        memcpy(&tail, bytes + i, n - i);
        hash = (hash ^ tail ^ n) * 0xbf58476d1ce4e5b9ull;
        hash ^= hash >> 32;
    };
    mix(file, fileLength);
    mix(source, length);
    return hash;
}

bool sameKey(const JovJSContext::CachedScript &entry, const char *file, size_t fileLength, const char *source,
             size_t length)
{
    const std::string &key = entry.key;
    return entry.lastUse != 0 && key.size() == fileLength + 1 + length &&
           memcmp(key.data(), file, fileLength) == 0 && key[fileLength] == '\0' &&
           memcmp(key.data() + fileLength + 1, source, length) == 0;
}

/* The script of the entry used last when it holds this text under this
 * name, else null (a loop evaluating one text finds it here): compared
 * against the kept key without the name's strlen. */
JSScript *lastScriptFor(JovJSContext *context, const char *source, size_t length, const char *file)
{
    JovJSContext::CachedScript &entry = context->cachedScripts[context->lastScript];
    const std::string &key = entry.key;
    size_t fileLength = entry.fileLength;
    /* strncmp stops at the end of a shorter name; the kept name has no
     * NUL, so after a match file[fileLength] is still inside the name's
     * string (its NUL, or a byte of a longer name). */
    if (entry.lastUse == 0 || key.size() != fileLength + 1 + length ||
        memcmp(key.data() + fileLength + 1, source, length) != 0 || strncmp(key.data(), file, fileLength) != 0 ||
        file[fileLength] != '\0') {
        return nullptr;
    }
    entry.lastUse = ++context->scriptUses;
    return entry.script->get();
}

/* The index of a text's entry, or -1, by every entry's hash (evaluate
 * looks at the entry used last first, with lastScriptFor). */
ptrdiff_t findScript(const JovJSContext *context, const char *file, size_t fileLength, const char *source,
                     size_t length)
{
    const JovJSContext::CachedScript *entries = context->cachedScripts;
    uint64_t hash = scriptHash(file, fileLength, source, length);
    for (size_t i = 0; i < JovJSContext::kCachedScripts; i++) {
        if (entries[i].hash == hash && sameKey(entries[i], file, fileLength, source, length)) {
            return (ptrdiff_t)i;
        }
    }
    return -1;
}

/* The compiled global script of a short text: the one kept from an earlier
 * evaluation of the same source under the same file name, or the text
 * compiled now (and kept, in place of the least recently used entry when
 * all are taken). Null with the engine's exception pending when the text
 * does not compile; a failed compilation is never kept, so its error comes
 * again at every evaluation. The script is compiled as JS::Compile does,
 * not as a run-once script, so that executing it again is the same as
 * compiling the text anew and executing that. */
JSScript *cachedScript(JSContext *cx, JovJSContext *context, const char *source, size_t length, const char *file)
{
    size_t fileLength = strlen(file);
    ptrdiff_t found = findScript(context, file, fileLength, source, length);
    if (found >= 0) {
        JovJSContext::CachedScript &entry = context->cachedScripts[found];
        entry.lastUse = ++context->scriptUses;
        context->lastScript = (uint32_t)found;
        return entry.script->get();
    }
    std::u16string units = decodeHostText(source, length);
    JS::CompileOptions options(cx);
    options.setFileAndLine(file, 1);
    JS::SourceText<char16_t> text;
    if (!text.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed)) {
        return nullptr;
    }
    JS::RootedScript script(cx, JS::Compile(cx, options, text));
    if (script == nullptr) {
        return nullptr;
    }
    /* A free slot, else the least recently used one (free slots have use 0). */
    JovJSContext::CachedScript *slot = &context->cachedScripts[0];
    for (JovJSContext::CachedScript &entry : context->cachedScripts) {
        if (entry.lastUse < slot->lastUse) {
            slot = &entry;
        }
    }
    if (slot->script == nullptr) {
        slot->script = new JS::PersistentRooted<JSScript *>(cx, script);
    } else {
        slot->script->set(script);
    }
    slot->fileLength = fileLength;
    slot->key.assign(file, fileLength + 1);
    slot->key.append(source, length);
    slot->hash = scriptHash(file, fileLength, source, length);
    slot->lastUse = ++context->scriptUses;
    context->lastScript = (uint32_t)(slot - context->cachedScripts);
    return script;
}

/* Whether a text's compiled script may be kept and run again: a classic
 * script without a template literal whose source and file name together
 * are at most kCachedScriptBytes (so the cache's memory is bounded). A
 * tagged template's strings object belongs to the compiled template site,
 * so running a kept script again would hand the tag the object of the
 * earlier run where a fresh compilation makes a new one; texts with a
 * backquote are compiled every time. */
bool cacheable(const JovJSContext *context, const char *source, size_t length, const char *file)
{
    return length <= JovJSContext::kCachedScriptBytes && !context->scriptCacheOff &&
           strnlen(file, JovJSContext::kCachedScriptBytes + 1) <= JovJSContext::kCachedScriptBytes - length &&
           memchr(source, '`', length) == nullptr;
}

/* Evaluation core: a value (or exception value) for the source. Short
 * classic scripts run through the context's cache of compiled scripts;
 * other texts, modules and compile-only requests are compiled every time. */
JovJSValue *evaluate(JovJSContext *context, const char *source, int64_t length, const char *name, int module,
                     bool compileOnly)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || source == nullptr) {
        return nullptr;
    }
    Entered entered(cx, context);
    size_t n = length < 0 ? strlen(source) : (size_t)length;
    const char *file = name != nullptr ? name : "<input>";
    if (!module && !compileOnly && !context->scriptCacheOff) {
        /* The text evaluated last again: its entry was cacheable when it
         * was made, so the same text and name need no further check. */
        JS::RootedScript script(cx, lastScriptFor(context, source, n, file));
        if (script == nullptr && cacheable(context, source, n, file)) {
            script = cachedScript(cx, context, source, n, file);
            if (script == nullptr) {
                stashException(cx, context->runtime);
                return newExceptionValue(context);
            }
        }
        if (script != nullptr) {
            JS::RootedValue rval(cx);
            if (!JS_ExecuteScript(cx, script, &rval)) {
                stashException(cx, context->runtime);
                return newExceptionValue(context);
            }
            return newValue(cx, context, rval);
        }
    }
    std::u16string units = decodeHostText(source, n);
    JovJSValue *result = nullptr;
    if (module) {
        JS::RootedObject record(cx, compileModule(cx, units, file));
        if (record == nullptr) {
            stashException(cx, context->runtime);
            return newExceptionValue(context);
        }
        registerModule(cx, context->runtime, file, record);
        if (compileOnly) {
            return newModuleValue(context, record);
        }
        JS::RootedValue rval(cx);
        if (!runModule(cx, record, &rval)) {
            stashException(cx, context->runtime);
            return newExceptionValue(context);
        }
        return newValue(context, rval);
    }
    JS::CompileOptions options(cx);
    options.setFileAndLine(file, 1);
    JS::SourceText<char16_t> text;
    if (!text.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed)) {
        stashException(cx, context->runtime);
        return newExceptionValue(context);
    }
    if (compileOnly) {
        JS::RootedScript script(cx, JS::Compile(cx, options, text));
        if (script == nullptr) {
            stashException(cx, context->runtime);
            return newExceptionValue(context);
        }
        return newScriptValue(context, script);
    }
    JS::RootedValue rval(cx);
    if (!JS::Evaluate(cx, options, text, &rval)) {
        stashException(cx, context->runtime);
        return newExceptionValue(context);
    }
    result = newValue(context, rval);
    return result;
}

JovJSValue *reported(JovJSContext *context, JovJSValue *value)
{
    if (JovJSValue_isException(value)) {
        JovJSContext_reportException(context);
    }
    return value;
}

} // namespace

namespace jovjs {

void installModuleHooks(JSContext *cx)
{
    JSRuntime *rt = JS_GetRuntime(cx);
    JS::SetModuleResolveHook(rt, resolveHook);
    JS::SetModuleMetadataHook(rt, metadataHook);
    JS::SetModuleDynamicImportHook(rt, dynamicImportHook);
}

JSObject *compileModule(JSContext *cx, const std::u16string &source, const char *name)
{
    JS::CompileOptions options(cx);
    options.setFileAndLine(name, 1);
    JS::SourceText<char16_t> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
        return nullptr;
    }
    JS::RootedObject module(cx, JS::CompileModule(cx, options, text));
    if (module == nullptr) {
        return nullptr;
    }
    JS::RootedObject data(cx, JS_NewPlainObject(cx));
    JS::RootedString nameString(cx, JS_NewStringCopyZ(cx, name));
    if (data == nullptr || nameString == nullptr || !JS_DefineProperty(cx, data, "name", nameString, 0)) {
        return nullptr;
    }
    JS::SetModulePrivate(module, JS::ObjectValue(*data));
    return module;
}

bool setModuleMeta(JSContext *cx, JS::HandleObject module, const std::string &url, bool isMain)
{
    JS::RootedValue priv(cx, JS::GetModulePrivate(module));
    if (!priv.isObject()) {
        return false;
    }
    JS::RootedObject data(cx, &priv.toObject());
    JS::RootedValue main(cx, JS::BooleanValue(isMain));
    if (!JS_DefineProperty(cx, data, "main", main, JSPROP_ENUMERATE)) {
        return false;
    }
    if (!url.empty()) {
        std::u16string units = decodeHostText(url.data(), url.size());
        JS::RootedString text(cx, JS_NewUCStringCopyN(cx, units.data(), units.size()));
        if (text == nullptr || !JS_DefineProperty(cx, data, "url", text, JSPROP_ENUMERATE)) {
            return false;
        }
    }
    return true;
}

bool runModule(JSContext *cx, JS::HandleObject module, JS::MutableHandleValue result)
{
    if (!JS::ModuleInstantiate(cx, module) || !JS::ModuleEvaluate(cx, module, result)) {
        return false;
    }
    /* A rejected evaluation promise is the module's exception. */
    if (result.isObject() && JS::IsPromiseObject(JS::RootedObject(cx, &result.toObject()))) {
        JS::RootedObject promise(cx, &result.toObject());
        if (JS::GetPromiseState(promise) == JS::PromiseState::Rejected) {
            return JS::ThrowOnModuleEvaluationFailure(cx, promise, JS::ThrowModuleErrorsSync);
        }
    }
    return true;
}

} // namespace jovjs

JovJSValue *JovJSContext_compile(JovJSContext *context, const char *source, int64_t length, const char *name,
                                 int module)
{
    return evaluate(context, source, length, name, module, true);
}

JovJSValue *JovJSContext_call(JovJSContext *context, JovJSValue *compiled)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || compiled == nullptr || compiled->context != context) {
        return nullptr;
    }
    Entered entered(cx, context);
    JS::RootedValue rval(cx);
    if (compiled->kind == JsValueKind::Script) {
        JS::RootedScript script(cx, compiled->script->get());
        if (!JS_ExecuteScript(cx, script, &rval)) {
            stashException(cx, context->runtime);
            return newExceptionValue(context);
        }
        return newValue(context, rval);
    }
    if (compiled->kind != JsValueKind::Module) {
        return nullptr;
    }
    JS::RootedObject module(cx, &compiled->value->get().toObject());
    std::string name = moduleNameOf(cx, module);
    std::string url;
    if (!name.empty()) {
        url = name.find(':') != std::string::npos ? name : "file://" + name;
    }
    if (!setModuleMeta(cx, module, url, true)) {
        JS_ClearPendingException(cx);
    }
    if (!runModule(cx, module, &rval)) {
        stashException(cx, context->runtime);
        return newExceptionValue(context);
    }
    return newValue(context, rval);
}

int JovJSContext_exec(JovJSContext *context, const char *source, int64_t length, const char *name, int module)
{
    JovJSValue *value = evaluate(context, source, length, name, module, false);
    if (value == nullptr) {
        return -1;
    }
    int status = JovJSValue_isException(value) ? -1 : 0;
    JovJSValue_release(value);
    return status;
}

JovJSValue *JovJSContext_eval(JovJSContext *context, const char *source, int64_t length, const char *name,
                              int module)
{
    return reported(context, evaluate(context, source, length, name, module, false));
}

unsigned char *JovJSContext_writeBinary(JovJSContext *context, const char *source, int64_t length,
                                        const char *name, int module, size_t *outLength)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || source == nullptr) {
        return nullptr;
    }
    Entered entered(cx, context);
    size_t n = length < 0 ? strlen(source) : (size_t)length;
    const char *file = name != nullptr ? name : "<input>";
    std::u16string units = decodeHostText(source, n);
    JS::CompileOptions options(cx);
    options.setFileAndLine(file, 1);
    options.setForceFullParse();
    JS::SourceText<char16_t> text;
    if (!text.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed)) {
        stashException(cx, context->runtime);
        return nullptr;
    }
    RefPtr<JS::Stencil> stencil = module ? JS::CompileModuleScriptToStencil(cx, options, text)
                                         : JS::CompileGlobalScriptToStencil(cx, options, text);
    if (!stencil) {
        stashException(cx, context->runtime);
        return nullptr;
    }
    JS::TranscodeBuffer payload;
    if (JS::EncodeStencil(cx, stencil, payload) != JS::TranscodeResult::Ok) {
        stashException(cx, context->runtime);
        return nullptr;
    }
    const char *id = buildId();
    size_t nameLength = strlen(file), idLength = strlen(id);
    size_t total = kHeaderSize + nameLength + idLength + payload.length();
    auto *bytes = static_cast<unsigned char *>(JovMem_malloc(total));
    if (bytes == nullptr) {
        return nullptr;
    }
    memcpy(bytes, kMagic, 4);
    bytes[4] = module ? 1 : 0;
    bytes[5] = bytes[6] = bytes[7] = 0;
    putU32(bytes + 8, (uint32_t)nameLength);
    putU32(bytes + 12, (uint32_t)idLength);
    putU32(bytes + 16, (uint32_t)payload.length());
    unsigned char *body = bytes + kHeaderSize;
    memcpy(body, file, nameLength);
    memcpy(body + nameLength, id, idLength);
    memcpy(body + nameLength + idLength, payload.begin(), payload.length());
    /* The checksum covers the kind and lengths too. */
    uint64_t sum = fnv1a(bytes + 4, 16) ^ fnv1a(body, total - kHeaderSize);
    memcpy(bytes + 20, &sum, 8);
    if (outLength != nullptr) {
        *outLength = total;
    }
    return bytes;
}

int JovJSContext_evalBinary(JovJSContext *context, const unsigned char *bytes, int64_t length, int loadOnly)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || bytes == nullptr || length <= 0) {
        return -1;
    }
    /* The container: refused whole unless every field checks out. */
    size_t total = (size_t)length;
    if (total < kHeaderSize || memcmp(bytes, kMagic, 4) != 0 || bytes[4] > 1) {
        return -1;
    }
    uint64_t nameLength = getU32(bytes + 8), idLength = getU32(bytes + 12), payloadLength = getU32(bytes + 16);
    if (kHeaderSize + nameLength + idLength + payloadLength != total || payloadLength == 0) {
        return -1;
    }
    uint64_t sum;
    memcpy(&sum, bytes + 20, 8);
    const unsigned char *body = bytes + kHeaderSize;
    if ((fnv1a(bytes + 4, 16) ^ fnv1a(body, total - kHeaderSize)) != sum) {
        return -1;
    }
    const char *id = buildId();
    if (idLength != strlen(id) || memcmp(body + nameLength, id, idLength) != 0) {
        return -1;
    }
    bool module = bytes[4] == 1;
    std::string name(reinterpret_cast<const char *>(body), nameLength);
    /* The decoder wants aligned bytes: copy into a fresh buffer. */
    JS::TranscodeBuffer payload;
    if (!payload.append(body + nameLength + idLength, payloadLength)) {
        return -1;
    }

    Entered entered(cx, context);
    JS::CompileOptions options(cx);
    options.setFileAndLine(name.c_str(), 1);
    JS::DecodeOptions decodeOptions(options);
    RefPtr<JS::Stencil> stencil;
    JS::TranscodeRange range(payload.begin(), payload.length());
    JS::Stencil *raw = nullptr;
    if (JS::DecodeStencil(cx, decodeOptions, range, &raw) != JS::TranscodeResult::Ok || raw == nullptr) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return -1;
    }
    stencil = already_AddRefed<JS::Stencil>(raw);
    JS::InstantiateOptions instantiate(options);
    JS::RootedValue rval(cx);
    if (!module) {
        JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, stencil));
        if (script == nullptr || (!loadOnly && !JS_ExecuteScript(cx, script, &rval))) {
            stashException(cx, context->runtime);
            JovJSContext_reportException(context);
            return -1;
        }
        return 0;
    }
    JS::RootedObject record(cx, JS::InstantiateModuleStencil(cx, instantiate, stencil));
    if (record == nullptr) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return -1;
    }
    JS::RootedObject data(cx, JS_NewPlainObject(cx));
    JS::RootedString nameString(cx, JS_NewStringCopyN(cx, name.data(), name.size()));
    if (data == nullptr || nameString == nullptr || !JS_DefineProperty(cx, data, "name", nameString, 0)) {
        stashException(cx, context->runtime);
        return -1;
    }
    JS::SetModulePrivate(record, JS::ObjectValue(*data));
    if (name.empty() || !setModuleMeta(cx, record, "builtin:" + name, !loadOnly)) {
        JS_ClearPendingException(cx);
        return -1;
    }
    if (loadOnly) {
        registerModule(cx, context->runtime, name, record);
        return 0;
    }
    if (!runModule(cx, record, &rval)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return -1;
    }
    return 0;
}

JovJSValue *JovJSContext_loadFile(JovJSContext *context, const char *path, int flags)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return nullptr;
    }
    std::string source;
    if (path == nullptr || *path == '\0') {
        Entered entered(cx, context);
        throwError(cx, "ReferenceError", "invalid empty file name");
        stashException(cx, context->runtime);
        return newExceptionValue(context);
    }
    if (context->runtime->noFiles || JovscriptP_readFile(path, source) != 0) {
        Entered entered(cx, context);
        std::string message = std::string("could not load '") + path + "'";
        throwError(cx, "ReferenceError", message.c_str());
        stashException(cx, context->runtime);
        return newExceptionValue(context);
    }
    return reported(context, evaluate(context, source.data(), (int64_t)source.size(), path, flags & 1, false));
}

JovJSValue *JovJSContext_getGlobal(JovJSContext *context, const char *name)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || name == nullptr || *name == '\0') {
        return nullptr;
    }
    Entered entered(cx, context);
    JS::RootedObject global(cx, *context->global);
    JS::RootedValue v(cx);
    std::u16string units = decodeHostText(name, strlen(name));
    if (!JS_GetUCProperty(cx, global, units.data(), units.size(), &v)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return newExceptionValue(context);
    }
    return newValue(context, v);
}

JovJSValue *JovJSContext_callFunction(JovJSContext *context, JovJSValue *function, int argc, JovJSValue **argv)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || !JovJSValue_isFunction(function) || argc < 0 || (argc > 0 && argv == nullptr)) {
        return nullptr;
    }
    Entered entered(cx, context);
    JS::RootedValueVector args(cx);
    for (int i = 0; i < argc; i++) {
        JS::Value v = argv[i] != nullptr && argv[i]->kind == JsValueKind::Plain ? plainOf(argv[i])
                                                                                : JS::UndefinedValue();
        if (!args.append(v)) {
            stashException(cx, context->runtime);
            return newExceptionValue(context);
        }
    }
    JS::RootedValue callee(cx, plainOf(function));
    JS::RootedValue thisValue(cx, JS::ObjectValue(**context->global));
    JS::RootedValue rval(cx);
    if (!JS_WrapValue(cx, &callee) || !JS::Call(cx, thisValue, callee, args, &rval)) {
        stashException(cx, context->runtime);
        return newExceptionValue(context);
    }
    return newValue(context, rval);
}

namespace {

/* Bytes of a string argument decoded without a heap buffer. */
constexpr size_t kShortArgument = 256;

/* The engine value of one host argument; undefined for an unknown kind or
 * a string the engine could not make (its exception is stashed). */
JS::Value argumentOf(JSContext *cx, JovJSContext *context, const JovJSArgument &a)
{
    switch (a.kind) {
    case JOVJS_KIND_INT:
        return a.integer >= INT32_MIN && a.integer <= INT32_MAX ? JS::Int32Value((int32_t)a.integer)
                                                                : JS::DoubleValue((double)a.integer);
    case JOVJS_KIND_FLOAT: {
        int32_t i = 0;
        return mozilla::NumberIsInt32(a.number, &i) ? JS::Int32Value(i) : JS::DoubleValue(a.number);
    }
    case JOVJS_KIND_STRING: {
        if (a.bytes == nullptr) {
            return JS::UndefinedValue();
        }
        size_t n = a.length < 0 ? strlen(a.bytes) : (size_t)a.length;
        /* ASCII is the same in the host's form and in the engine's
         * one-byte strings: copied as it is, without a UTF-16 copy. */
        size_t ascii = 0;
        while (ascii < n && (unsigned char)a.bytes[ascii] < 0x80) {
            ascii++;
        }
        JSString *text = nullptr;
        if (ascii == n) {
            text = JS_NewStringCopyN(cx, a.bytes, n);
        } else if (n <= kShortArgument) {
            /* Short text is decoded on the stack: no heap copy of its own. */
            char16_t units[kShortArgument];
            text = JS_NewUCStringCopyN(cx, units, decodeHostTextTo(a.bytes, n, units));
        } else {
            std::u16string units = decodeHostText(a.bytes, n);
            text = JS_NewUCStringCopyN(cx, units.data(), units.size());
        }
        if (text == nullptr) {
            stashException(cx, context->runtime);
            return JS::UndefinedValue();
        }
        return JS::StringValue(text);
    }
    default:
        return JS::UndefinedValue();
    }
}

} // namespace

namespace jovjs {

void releaseScriptCache(JovJSContext *context, bool onThread)
{
    for (JovJSContext::CachedScript &entry : context->cachedScripts) {
        if (onThread) {
            delete entry.script;
        }
        entry.script = nullptr;
        entry.lastUse = 0;
        entry.hash = 0;
        entry.fileLength = 0;
        std::string().swap(entry.key);
    }
    context->lastScript = 0;
}

size_t cachedScriptCount(const JovJSContext *context)
{
    size_t count = 0;
    for (const JovJSContext::CachedScript &entry : context->cachedScripts) {
        count += entry.lastUse != 0;
    }
    return count;
}

bool isScriptCached(const JovJSContext *context, const char *source, size_t length, const char *name)
{
    const char *file = name != nullptr ? name : "<input>";
    return findScript(context, file, strlen(file), source, length) >= 0;
}

void releaseNameKeys(JovJSContext *context, bool onThread)
{
    for (JovJSContext::NameKey &slot : context->nameKeys) {
        if (onThread) {
            delete slot.key;
        }
        slot.key = nullptr;
        slot.name.clear();
    }
    for (JovJSContext::Caller &slot : context->callers) {
        if (onThread) {
            delete slot.function;
        }
        slot.function = nullptr;
        slot.argc = -1;
        slot.name.clear();
    }
    for (auto *&maker : context->callerMakers) {
        if (onThread) {
            delete maker;
        }
        maker = nullptr;
    }
    if (onThread) {
        delete context->callerBox;
    }
    context->callerBox = nullptr;
}

} // namespace jovjs

namespace {

/* The property key of a global name, interned once per context: the slot
 * of the name's hash keeps the last name that used it. Null with the
 * engine's exception pending when the name cannot be interned. */
JS::PropertyKey *nameKey(JSContext *cx, JovJSContext *context, const char *name, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ (unsigned char)name[i]) * 16777619u;
    }
    JovJSContext::NameKey &slot = context->nameKeys[(hash ^ (hash >> 16)) % JovJSContext::kNameKeys];
    if (slot.key != nullptr && slot.name.size() == length && memcmp(slot.name.data(), name, length) == 0) {
        return slot.key->address();
    }
    std::u16string units = decodeHostText(name, length);
    JS::RootedString atom(cx, JS_AtomizeUCStringN(cx, units.data(), units.size()));
    JS::RootedId id(cx);
    if (atom == nullptr || !JS_StringToId(cx, atom, &id)) {
        return nullptr;
    }
    if (slot.key == nullptr) {
        slot.key = new JS::PersistentRooted<JS::PropertyKey>(cx, id);
    } else {
        slot.key->set(id);
    }
    slot.name.assign(name, length);
    return slot.key->address();
}

/* The maker of callers with argc arguments, compiled on first use:
 * called with the global object, a name's string and the context's
 * failure box, it gives a function that reads that property of the global
 * and calls it with its own arguments, this being the global. A read that
 * throws, an undefined value and a value that is not callable come back
 * as the box with the failure code (and the thrown value) in it, as
 * readGlobal tells them apart. The caller is strict, so that no function
 * it calls can reach it through `caller`. Null with the engine's
 * exception pending when it cannot be made. */
JSObject *callerMaker(JSContext *cx, JovJSContext *context, int argc)
{
    if (context->callerMakers[argc] != nullptr) {
        return *context->callerMakers[argc];
    }
    std::string params;
    for (int i = 0; i < argc; i++) {
        params += (i > 0 ? ", a" : "a") + std::to_string(i);
    }
    std::string source = "(function (g, k, box) { 'use strict'; return function (" + params +
                         ") { let f; try { f = g[k]; } catch (e) { box.e = e; box.why = 1; return box; }"
                         " if (typeof f !== 'function') { box.why = f === undefined ? 1 : 2; return box; }"
                         " return g[k](" +
                         params + "); }; })";
    JS::CompileOptions options(cx);
    options.setFileAndLine(kCallerFile, 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    JS::RootedValue maker(cx);
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, options, text, &maker)) {
        return nullptr;
    }
    if (!maker.isObject()) {
        JS_ReportErrorASCII(cx, "no caller");
        return nullptr;
    }
    context->callerMakers[argc] = new JS::PersistentRooted<JSObject *>(cx, &maker.toObject());
    return &maker.toObject();
}

/* The object callers answer with when they could not call (made once per
 * context). */
JSObject *callerBox(JSContext *cx, JovJSContext *context)
{
    if (context->callerBox == nullptr) {
        JSObject *box = JS_NewPlainObject(cx);
        if (box == nullptr) {
            return nullptr;
        }
        context->callerBox = new JS::PersistentRooted<JSObject *>(cx, box);
    }
    return *context->callerBox;
}

/* Whether a NUL-terminated name is the kept one: compared in place, in
 * one pass that also finds its end (names are short). */
bool sameName(const std::string &kept, const char *name)
{
    const char *mine = kept.data();
    size_t length = kept.size();
    for (size_t i = 0; i < length; i++) {
        if (mine[i] != name[i]) {
            return false;
        }
    }
    return name[length] == '\0';
}

/* The caller of the global `name` with argc arguments, made once per
 * context: the slot used last is looked at first, then the slot of the
 * name's hash, which keeps the last name and count that used it. The
 * caller's root, which stays until the slot is taken by another name; null
 * with the engine's exception pending when it cannot be made. */
JS::PersistentRooted<JS::Value> *callerFor(JSContext *cx, JovJSContext *context, const char *name, int argc)
{
    JovJSContext::Caller *last = &context->callers[context->lastCaller];
    if (last->argc == argc && sameName(last->name, name)) {
        return last->function;
    }
    size_t length = strlen(name);
    uint32_t hash = 2166136261u ^ (uint32_t)argc;
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ (unsigned char)name[i]) * 16777619u;
    }
    uint32_t index = (hash ^ (hash >> 16)) % JovJSContext::kCallers;
    JovJSContext::Caller &slot = context->callers[index];
    if (slot.argc == argc && sameName(slot.name, name)) {
        context->lastCaller = index;
        return slot.function;
    }
    JS::RootedObject maker(cx, callerMaker(cx, context, argc));
    JS::RootedObject box(cx, callerBox(cx, context));
    if (maker == nullptr || box == nullptr) {
        return nullptr;
    }
    std::u16string units = decodeHostText(name, length);
    JS::RootedValueArray<3> makerArgs(cx);
    JSString *key = JS_AtomizeUCStringN(cx, units.data(), units.size());
    if (key == nullptr) {
        return nullptr;
    }
    makerArgs[0].setObject(**context->global);
    makerArgs[1].setString(key);
    makerArgs[2].setObject(*box);
    JS::RootedValue made(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, maker, makerArgs, &made)) {
        return nullptr;
    }
    if (!made.isObject()) {
        JS_ReportErrorASCII(cx, "no caller");
        return nullptr;
    }
    if (slot.function == nullptr) {
        slot.function = new JS::PersistentRooted<JS::Value>(cx, made);
    } else {
        slot.function->set(made);
    }
    slot.name.assign(name, length);
    slot.argc = argc;
    context->lastCaller = index;
    return slot.function;
}

/* The failure code of a caller's answer: 1 or 2 when it is the context's
 * box (a read that threw has its exception reported, as readGlobal does),
 * else 0. The box keeps nothing between calls. */
int callerFailure(JSContext *cx, JovJSContext *context, JS::HandleValue rval)
{
    if (!rval.isObject() || context->callerBox == nullptr || &rval.toObject() != context->callerBox->get()) {
        return 0;
    }
    JS::RootedObject box(cx, &rval.toObject());
    JS::RootedValue why(cx);
    JS::RootedValue thrown(cx);
    if (!JS_GetProperty(cx, box, "why", &why) || !JS_GetProperty(cx, box, "e", &thrown) ||
        !JS_DeleteProperty(cx, box, "why") || !JS_DeleteProperty(cx, box, "e")) {
        JS_ClearPendingException(cx);
        return 0;
    }
    if (!why.isInt32() || (why.toInt32() != 1 && why.toInt32() != 2)) {
        return 0;
    }
    if (why.toInt32() == 1 && !thrown.isUndefined()) {
        JS_SetPendingException(cx, thrown);
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
    }
    return why.toInt32();
}

/* A short string result's CESU-8 form in the result; false (nothing
 * pending) when the engine could not give its characters. */
bool fillShortString(JSContext *cx, JSString *text, JovJSResult &out)
{
    size_t n = JS_GetStringLength(text);
    char16_t units[JOVJS_RESULT_TEXT_UNITS];
    if (n > 0 && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(units, n), text)) {
        JS_ClearPendingException(cx);
        return false;
    }
    out.kind = JOVJS_KIND_STRING;
    out.integer = (int64_t)encodeCesu8To(units, n, out.text);
    return true;
}

/* Fills a call's result: numbers, booleans, null, undefined and (when
 * shortStrings) strings of up to JOVJS_RESULT_TEXT_UNITS units as host
 * values, everything else as a value record. */
void fillResult(JSContext *cx, JovJSContext *context, JS::HandleValue rval, JovJSResult &out,
                bool shortStrings)
{
    if (shortStrings && rval.isString() && JS_GetStringLength(rval.toString()) <= JOVJS_RESULT_TEXT_UNITS &&
        fillShortString(cx, rval.toString(), out)) {
        return;
    }
    if (rval.isInt32()) {
        out.kind = JOVJS_KIND_INT;
        out.integer = rval.toInt32();
    } else if (rval.isDouble()) {
        out.kind = JOVJS_KIND_FLOAT;
        out.number = rval.toDouble();
    } else if (rval.isBoolean()) {
        out.kind = JOVJS_KIND_BOOL;
        out.integer = rval.toBoolean() ? 1 : 0;
    } else if (rval.isUndefined()) {
        out.kind = JOVJS_KIND_UNDEFINED;
    } else if (rval.isNull()) {
        out.kind = JOVJS_KIND_NULL;
    } else {
        out.value = newValue(context, rval);
        out.kind = out.value != nullptr ? JovJSValue_getTag(out.value) : JOVJS_KIND_UNINITIALIZED;
    }
}

/* A thrown exception as a call's result (kind 0 without a record when
 * even the marker could not be made). */
void fillException(JovJSContext *context, JovJSResult &out)
{
    out.value = newExceptionValue(context);
    out.kind = out.value != nullptr ? JOVJS_KIND_EXCEPTION : JOVJS_KIND_UNINITIALIZED;
}

} // namespace

namespace {

/* Reads the global `name` for a call: 0 with a callable in *callee, 1
 * when it is undefined or its read threw (that exception is reported), 2
 * when it is not callable. */
int readGlobal(JSContext *cx, JovJSContext *context, const char *name, size_t length,
               JS::MutableHandleValue callee)
{
    JS::RootedObject global(cx, *context->global);
    const JS::PropertyKey *key = nameKey(cx, context, name, length);
    if (key == nullptr ||
        !JS_GetPropertyById(cx, global, JS::Handle<JS::PropertyKey>::fromMarkedLocation(key), callee)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return 1;
    }
    if (callee.isUndefined()) {
        return 1;
    }
    if (!callee.isObject() || !JS::IsCallable(&callee.toObject())) {
        return 2;
    }
    return 0;
}

/* An argument's engine value: an integer in the 32-bit range in place
 * (the common case of a host's numbers), anything else as argumentOf
 * makes it. */
inline JS::Value argumentValue(JSContext *cx, JovJSContext *context, const JovJSArgument &a)
{
    if (a.kind == JOVJS_KIND_INT && a.integer >= INT32_MIN && a.integer <= INT32_MAX) {
        return JS::Int32Value((int32_t)a.integer);
    }
    return argumentOf(cx, context, a);
}

/* The call of callee with the arguments in args, its answer in out: a
 * function read here is called with this = the global; a caller (when
 * viaCaller), which calls the global with this = the global itself and
 * never reads its own this, is called with this undefined, and its box is
 * checked. */
[[gnu::always_inline]] inline int callAndFill(JSContext *cx, JovJSContext *context, JS::HandleValue callee,
                                             const JS::HandleValueArray &args, bool viaCaller, JovJSResult &out,
                                             bool shortStrings)
{
    JS::RootedValue rval(cx);
    bool called;
    if (viaCaller) {
        called = JS::Call(cx, JS::UndefinedHandleValue, callee, args, &rval);
    } else {
        JS::RootedValue thisValue(cx, JS::ObjectValue(**context->global));
        called = JS::Call(cx, thisValue, callee, args, &rval);
    }
    if (!called) {
        stashException(cx, context->runtime);
        fillException(context, out);
        return 0;
    }
    /* The common answer of a host's call, an integer, without fillResult's
     * call. */
    if (rval.isInt32()) {
        out.kind = JOVJS_KIND_INT;
        out.integer = rval.toInt32();
        return 0;
    }
    if (viaCaller && rval.isObject()) {
        if (int why = callerFailure(cx, context, rval); why != 0) {
            return why;
        }
    }
    fillResult(cx, context, rval, out, shortStrings);
    return 0;
}

/* More arguments than a caller takes: the global is read here and the
 * arguments go in a vector. Kept apart, so that the calls through a
 * caller make no vector root. */
[[gnu::noinline]] int callWithVector(JSContext *cx, JovJSContext *context, const char *name, int argc,
                                     const JovJSArgument *argv, JovJSResult &out, bool shortStrings)
{
    JS::RootedValue callee(cx);
    if (int why = readGlobal(cx, context, name, strlen(name), &callee); why != 0) {
        return why;
    }
    JS::RootedValueVector args(cx);
    if (!args.reserve((size_t)argc)) {
        stashException(cx, context->runtime);
        fillException(context, out);
        return 0;
    }
    for (int i = 0; i < argc; i++) {
        args.infallibleAppend(argumentValue(cx, context, argv[i]));
    }
    return callAndFill(cx, context, callee, args, false, out, shortStrings);
}

int callGlobalInto(JovJSContext *context, const char *name, int argc, const JovJSArgument *argv,
                   JovJSResult *result, bool shortStrings)
{
    /* The scalar fields only: the text is written when it is the result. */
    JovJSResult none;
    JovJSResult &out = result != nullptr ? *result : none;
    out.kind = JOVJS_KIND_UNINITIALIZED;
    out.integer = 0;
    out.number = 0;
    out.value = nullptr;
    if (name == nullptr || *name == '\0' || argc < 0 || (argc > 0 && argv == nullptr)) {
        return 3;
    }
    HostEntry entry(context);
    JSContext *cx = entry.engine();
    if (cx == nullptr) {
        return 3;
    }
    if (argc > JovJSContext::kCallerArgs) {
        return callWithVector(cx, context, name, argc, argv, out, shortStrings);
    }
    /* Up to kCallerArgs arguments the call goes through the name's caller,
     * which reads the global itself, and the arguments stay in a fixed
     * array. The caller is rooted before any argument is made, and each
     * argument as soon as it is made, so a collection during a later
     * string copy keeps the earlier ones. */
    JS::PersistentRooted<JS::Value> *caller = callerFor(cx, context, name, argc);
    if (caller == nullptr) {
        stashException(cx, context->runtime);
        fillException(context, out);
        return 0;
    }
    /* The caller's root is passed as it is: no argument made here runs
     * JavaScript, and the engine copies the callee before the call can
     * make another caller in its slot. */
    JS::RootedValueArray<JovJSContext::kCallerArgs> args(cx);
    for (int i = 0; i < argc; i++) {
        args[i].set(argumentValue(cx, context, argv[i]));
    }
    return callAndFill(cx, context, *caller, JS::HandleValueArray::subarray(args, 0, (size_t)argc), true, out,
                       shortStrings);
}

} // namespace

int JovJSContext_callGlobalResult(JovJSContext *context, const char *name, int argc, const JovJSArgument *argv,
                                  JovJSResult *result)
{
    return callGlobalInto(context, name, argc, argv, result, true);
}

JovJSValue *JovJSContext_callGlobal(JovJSContext *context, const char *name, int argc, const JovJSArgument *argv,
                                    int *failure)
{
    JovJSResult result;
    /* Strings keep their engine value here: the caller wants a record. */
    int why = callGlobalInto(context, name, argc, argv, &result, false);
    if (failure != nullptr) {
        *failure = why;
    }
    if (why != 0 || result.value != nullptr) {
        return result.value;
    }
    JSContext *cx = contextEngine(context);
    JS::RootedValue v(cx);
    switch (result.kind) {
    case JOVJS_KIND_INT:
        v.setInt32((int32_t)result.integer);
        break;
    case JOVJS_KIND_FLOAT:
        v.setDouble(result.number);
        break;
    case JOVJS_KIND_BOOL:
        v.setBoolean(result.integer != 0);
        break;
    case JOVJS_KIND_NULL:
        v.setNull();
        break;
    default:
        v.setUndefined();
        break;
    }
    return newValue(context, v);
}

JovJSValue *JovJSContext_newGlobalObject(JovJSContext *context, const char *name, uint32_t *classId)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || name == nullptr || *name == '\0') {
        return nullptr;
    }
    Entered entered(cx, context);
    JS::RootedObject global(cx, *context->global);
    bool has = false;
    if (!JS_HasProperty(cx, global, name, &has)) {
        stashException(cx, context->runtime);
        return nullptr;
    }
    const JSClass *clasp = classId != nullptr ? findClass(context->runtime, *classId) : nullptr;
    if (!has) {
        JS::RootedObject object(cx, clasp != nullptr ? JS_NewObject(cx, clasp) : JS_NewPlainObject(cx));
        if (object == nullptr || !JS_DefineProperty(cx, global, name, object, JSPROP_ENUMERATE)) {
            stashException(cx, context->runtime);
            return nullptr;
        }
    }
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, global, name, &v)) {
        stashException(cx, context->runtime);
        return nullptr;
    }
    if (!v.isObject()) {
        return nullptr;
    }
    JovJSValue *value = newValue(context, v);
    if (value == nullptr) {
        return nullptr;
    }
    /* Objects of registered classes keep the wrapper as their private slot. */
    JSObject *object = &v.toObject();
    const JSClass *actual = JS::GetClass(object);
    if (actual != nullptr && actual->cOps != nullptr && actual->cOps->finalize != nullptr &&
        JSCLASS_RESERVED_SLOTS(actual) >= 1 && findClass(context->runtime, classId ? *classId : 0) == actual) {
        JS::SetReservedSlot(object, 0, JS::PrivateValue(value));
    }
    value->user = nullptr;
    return value;
}
