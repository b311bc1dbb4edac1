/*
 * js_value.cpp -- JovJSValue, the owning handle on one engine value (or a
 * compiled script or module record, or the exception marker), the kind
 * codes, the number and string conversions with the host's text forms
 * (Tcl's internal UTF-8 in, CESU-8 out), and JovJSClass, the per-runtime
 * class record. Nothing here evaluates code.
 */
#include <js/BigInt.h>
#include <js/GCAPI.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/String.h>
#include <js/Symbol.h>

#include <math.h>
#include <string.h>

#include <atomic>
#include <new>

#include "js_internal.h"
#include "jovsal/mem.h"

namespace {

using namespace jovjs;

void *valueInit(void *object)
{
    return new (object) JovJSValue();
}

void dropRoots(JovJSValue *value)
{
    /* Roots belong to the engine of the value's thread; a value released on
     * another thread leaks its root instead of corrupting that engine. */
    bool rooted = value->value != nullptr || value->script != nullptr;
    if (rooted && value->context != nullptr && runtimeContext(value->context->runtime) != nullptr) {
        delete value->value;
        delete value->script;
    }
    value->value = nullptr;
    value->scalar = JS::UndefinedValue();
    value->script = nullptr;
    delete value->text;
    value->text = nullptr;
}

void valueDestroy(void *object)
{
    auto *value = static_cast<JovJSValue *>(object);
    dropRoots(value);
    JovJSContext_release(value->context);
    value->~JovJSValue();
}

void *classInit(void *object)
{
    return new (object) JovJSClass();
}

void classDestroy(void *object)
{
    /* The definition belongs to the thread's host (see JovJSClass_create). */
    static_cast<JovJSClass *>(object)->~JovJSClass();
}

/* Instances of registered classes need no cleanup of their own. */
void classFinalize(JS::GCContext *, JSObject *) {}

std::atomic<uint32_t> nextClassId{1};

/* A record for a new value of the context (on its thread): the context's
 * spare one when it has it, else a new one. */
JovJSValue *takeRecord(JovJSContext *context)
{
    JovJSValue *value = context->spareValue;
    if (value != nullptr) {
        unpoisonSpare(value);
        context->spareValue = nullptr;
    } else {
        value = JovJSValue_allocate();
        if (value == nullptr) {
            return nullptr;
        }
    }
    value->context = JovJSContext_retain(context);
    return value;
}

JovJSValue *makeValue(JovJSContext *context)
{
    if (contextEngine(context) == nullptr) {
        return nullptr;
    }
    return takeRecord(context);
}

/* Keeps a record going at its last release as its context's spare, when
 * nobody else can reach it (count 1, no weak reference), it holds no root
 * and the release is on the context's thread with no spare kept yet. The
 * record is reset to what a new one holds and lets go of its context (the
 * spare must not keep the context alive; the context frees it when it
 * goes). A loop of evaluations then reuses one record instead of
 * allocating and freeing one each time. */
bool keepAsSpare(JovJSValue *value)
{
    JovJSContext *context = value->context;
    if (context == nullptr || context->spareValue != nullptr || value->value != nullptr ||
        value->script != nullptr || !JovClassObject_isunique(value) ||
        runtimeContext(context->runtime) == nullptr) {
        return false;
    }
    delete value->text;
    value->text = nullptr;
    value->kind = JsValueKind::Empty;
    value->scalar = JS::UndefinedValue();
    value->user = nullptr;
    value->context = nullptr;
    context->spareValue = value;
    poisonSpare(value);
    JovJSContext_release(context);
    return true;
}

JSContext *valueEngine(JovJSValue *value)
{
    return value != nullptr ? contextEngine(value->context) : nullptr;
}

bool plainValue(JovJSValue *value, JS::MutableHandleValue out)
{
    if (value == nullptr || value->kind != JsValueKind::Plain) {
        return false;
    }
    out.set(plainOf(value));
    return true;
}

} // namespace

/* JovJSValue's class family, as JOVSAL_CLASS_DEFINE makes it, except that
 * the release may keep the record as its context's spare (keepAsSpare). */
static JovsalOnce JovJSValue_classOnce = JOVSAL_ONCE_INIT;
static JovClassPrototype *JovJSValue_classPrototype = nullptr;
static int JovJSValue_classRegister(void)
{
    __atomic_store_n(&JovJSValue_classPrototype,
                     JovClass_register("JovJSValue", sizeof(JovJSValue), valueInit, valueDestroy, nullptr),
                     __ATOMIC_RELEASE);
    return 0;
}
static JovClassPrototype *JovJSValue_classPeek(void)
{
    return __atomic_load_n(&JovJSValue_classPrototype, __ATOMIC_ACQUIRE);
}
JovClassPrototype *JovJSValue_prototype(void)
{
    Jovsal_runOnce(&JovJSValue_classOnce, JovJSValue_classRegister);
    return JovJSValue_classPeek();
}
JovJSValue *JovJSValue_allocate(void)
{
    JovClassPrototype *prototype = JovJSValue_prototype();
    return prototype != nullptr ? static_cast<JovJSValue *>(JovClassObject_createas(prototype, 0)) : nullptr;
}
JovJSValue *JovJSValue_retain(JovJSValue *object)
{
    return static_cast<JovJSValue *>(JovClassObject_retainas(object, JovJSValue_classPeek()));
}
int32_t JovJSValue_release(JovJSValue *object)
{
    if (object != nullptr && keepAsSpare(object)) {
        return 0;
    }
    return JovClassObject_releaseas(object, JovJSValue_classPeek());
}
JovJSValue *JovJSValue_recycle(JovJSValue *object)
{
    return static_cast<JovJSValue *>(JovClassObject_recycleas(object, JovJSValue_classPeek()));
}
int JovJSValue_isshared(JovJSValue *object)
{
    return JovClassObject_issharedas(object, JovJSValue_classPeek());
}

JOVSAL_CLASS_DEFINE(JovJSClass, "JovJSClass", sizeof(JovJSClass), classInit, classDestroy, nullptr)

namespace jovjs {

size_t decodeHostTextTo(const char *bytes, size_t length, char16_t *out)
{
    char16_t *start = out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned c = p[i];
        auto cont = [&](size_t k) { return i + k < length && (p[i + k] & 0xC0) == 0x80; };
        if (c < 0x80) {
            *out++ = (char16_t)c;
            i++;
        } else if (c >= 0xC0 && c < 0xE0 && cont(1)) {
            /* Includes C0 80, Tcl's U+0000. */
            *out++ = (char16_t)(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            /* Surrogate halves encoded alone pass through as units. */
            *out++ = (char16_t)(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
            uint32_t cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                          (p[i + 3] & 0x3F);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                *out++ = (char16_t)(0xD800 + (cp >> 10));
                *out++ = (char16_t)(0xDC00 + (cp & 0x3FF));
            } else {
                *out++ = u'\uFFFD';
            }
            i += 4;
        } else {
            /* A byte that starts no sequence stands for itself, as in Tcl. */
            *out++ = (char16_t)c;
            i++;
        }
    }
    return (size_t)(out - start);
}

std::u16string decodeHostText(const char *bytes, size_t length)
{
    /* No sequence gives more units than it has bytes. */
    std::u16string out(length, u'\0');
    out.resize(decodeHostTextTo(bytes, length, out.data()));
    return out;
}

namespace {

/* The CESU-8 bytes of UTF-16 code units, or of one-byte (Latin-1)
 * characters, which are the units below 0x100. */
template <class Unit>
size_t cesu8Of(const Unit *units, size_t count, char *out)
{
    char *start = out;
    for (size_t i = 0; i < count; i++) {
        unsigned u = units[i];
        if (u < 0x80) {
            *out++ = (char)u;
        } else if (u < 0x800) {
            *out++ = (char)(0xC0 | (u >> 6));
            *out++ = (char)(0x80 | (u & 0x3F));
        } else {
            *out++ = (char)(0xE0 | (u >> 12));
            *out++ = (char)(0x80 | ((u >> 6) & 0x3F));
            *out++ = (char)(0x80 | (u & 0x3F));
        }
    }
    return (size_t)(out - start);
}

} // namespace

size_t encodeCesu8To(const char16_t *units, size_t count, char *out)
{
    return cesu8Of(units, count, out);
}

void encodeCesu8(const char16_t *units, size_t count, std::string &out)
{
    out.resize(3 * count);
    out.resize(encodeCesu8To(units, count, out.data()));
}

bool valueToCesu8(JSContext *cx, JS::HandleValue value, std::string &out)
{
    JS::RootedString text(cx);
    if (value.isSymbol()) {
        /* ToString refuses symbols; String(symbol) gives "Symbol(desc)". */
        JS::RootedSymbol symbol(cx, value.toSymbol());
        JS::RootedString description(cx, JS::GetSymbolDescription(symbol));
        std::u16string s = u"Symbol(";
        if (description != nullptr) {
            size_t n = JS_GetStringLength(description);
            std::u16string d(n, u'\0');
            if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(d.data(), n), description)) {
                return false;
            }
            s += d;
        }
        s += u")";
        encodeCesu8(s.data(), s.size(), out);
        return true;
    }
    text = JS::ToString(cx, value);
    if (text == nullptr) {
        return false;
    }
    size_t n = JS_GetStringLength(text);
    if (JS::StringHasLatin1Chars(text) && JS_StringIsLinear(text)) {
        /* One-byte characters are read in place, with no UTF-16 copy
         * between. */
        JS::AutoCheckCannotGC nogc;
        const JS::Latin1Char *chars = JS::GetLatin1LinearStringChars(nogc, JS_ASSERT_STRING_IS_LINEAR(text));
        out.resize(2 * n);
        out.resize(cesu8Of(chars, n, out.data()));
        return true;
    }
    std::u16string units(n, u'\0');
    if (n > 0 && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), n), text)) {
        return false;
    }
    encodeCesu8(units.data(), n, out);
    return true;
}

JovJSValue *newValue(JovJSContext *context, JS::HandleValue v)
{
    JSContext *cx = contextEngine(context);
    return cx != nullptr ? newValue(cx, context, v) : nullptr;
}

JovJSValue *newValue(JSContext *cx, JovJSContext *context, JS::HandleValue v)
{
    JovJSValue *value = takeRecord(context);
    if (value != nullptr) {
        value->kind = JsValueKind::Plain;
        if (v.isGCThing()) {
            value->value = new JS::PersistentRooted<JS::Value>(cx, v);
        } else {
            value->scalar = v;
        }
    }
    return value;
}

JovJSValue *newModuleValue(JovJSContext *context, JS::HandleObject module)
{
    JovJSValue *value = makeValue(context);
    if (value != nullptr) {
        value->kind = JsValueKind::Module;
        value->value = new JS::PersistentRooted<JS::Value>(contextEngine(context), JS::ObjectValue(*module));
    }
    return value;
}

JovJSValue *newScriptValue(JovJSContext *context, JS::HandleScript script)
{
    JovJSValue *value = makeValue(context);
    if (value != nullptr) {
        value->kind = JsValueKind::Script;
        value->script = new JS::PersistentRooted<JSScript *>(contextEngine(context), script);
    }
    return value;
}

JovJSValue *newExceptionValue(JovJSContext *context)
{
    JovJSValue *value = makeValue(context);
    if (value != nullptr) {
        value->kind = JsValueKind::Exception;
    }
    return value;
}

JS::Value detachValue(JovJSValue *value)
{
    JS::Value out = JS::UndefinedValue();
    if (value == nullptr || valueEngine(value) == nullptr) {
        return JS::NullValue();
    }
    if (value->kind == JsValueKind::Plain) {
        out = plainOf(value);
    }
    dropRoots(value);
    value->kind = JsValueKind::Empty;
    return out;
}

const JSClass *findClass(JovJSRuntime *runtime, uint32_t id)
{
    if (runtime == nullptr || id == 0) {
        return nullptr;
    }
    auto *klass = static_cast<JovJSClass *>(JovHashmap_getIV(runtime->classes, (int32_t)id));
    return klass != nullptr && klass->def != nullptr ? &klass->def->clasp : nullptr;
}

} // namespace jovjs

JS::Value JovJSValue_detach(JovJSValue *value)
{
    return detachValue(value);
}

JovJSContext *JovJSValue_getContext(JovJSValue *value)
{
    return value != nullptr ? value->context : nullptr;
}

/* ---- constructors ------------------------------------------------------ */

JovJSValue *JovJSValue_newInt(JovJSContext *context, int32_t v)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return nullptr;
    }
    JS::RootedValue value(cx, JS::Int32Value(v));
    return newValue(context, value);
}

JovJSValue *JovJSValue_newUInt(JovJSContext *context, uint32_t v)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return nullptr;
    }
    JS::RootedValue value(cx, JS::NumberValue(v));
    return newValue(context, value);
}

JovJSValue *JovJSValue_newInt64(JovJSContext *context, int64_t v)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return nullptr;
    }
    JS::RootedValue value(cx, v >= INT32_MIN && v <= INT32_MAX ? JS::Int32Value((int32_t)v)
                                                                 : JS::DoubleValue((double)v));
    return newValue(context, value);
}

JovJSValue *JovJSValue_newFloat(JovJSContext *context, double v)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return nullptr;
    }
    /* An integer only when the double is exactly a 32-bit integer: -0.0
     * stays a double. */
    int32_t i = 0;
    JS::RootedValue value(cx, mozilla::NumberIsInt32(v, &i) ? JS::Int32Value(i) : JS::DoubleValue(v));
    return newValue(context, value);
}

JovJSValue *JovJSValue_newString(JovJSContext *context, const char *bytes, int64_t length)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || bytes == nullptr) {
        return nullptr;
    }
    size_t n = length < 0 ? strlen(bytes) : (size_t)length;
    std::u16string units = decodeHostText(bytes, n);
    JSAutoRealm realm(cx, *context->global);
    JS::RootedString text(cx, JS_NewUCStringCopyN(cx, units.data(), units.size()));
    if (text == nullptr) {
        stashException(cx, context->runtime);
        return nullptr;
    }
    JS::RootedValue value(cx, JS::StringValue(text));
    return newValue(context, value);
}

/* ---- inspection -------------------------------------------------------- */

int JovJSValue_getTag(JovJSValue *value)
{
    if (value == nullptr) {
        return JOVJS_KIND_NULL;
    }
    switch (value->kind) {
    case JsValueKind::Exception:
        return JOVJS_KIND_EXCEPTION;
    case JsValueKind::Plain:
        break;
    default:
        return JOVJS_KIND_UNINITIALIZED;
    }
    const JS::Value &v = plainOf(value);
    if (v.isUndefined()) {
        return JOVJS_KIND_UNDEFINED;
    }
    if (v.isNull()) {
        return JOVJS_KIND_NULL;
    }
    if (v.isObject()) {
        return JOVJS_KIND_OBJECT;
    }
    if (v.isString()) {
        return JOVJS_KIND_STRING;
    }
    if (v.isSymbol()) {
        return JOVJS_KIND_SYMBOL;
    }
    if (v.isInt32()) {
        return JOVJS_KIND_INT;
    }
    if (v.isBoolean()) {
        return JOVJS_KIND_BOOL;
    }
    if (v.isDouble()) {
        return JOVJS_KIND_FLOAT;
    }
    if (v.isBigInt()) {
        return JOVJS_KIND_BIGINT;
    }
    return JOVJS_KIND_UNINITIALIZED;
}

int JovJSValue_isException(JovJSValue *value)
{
    return value != nullptr && value->context != nullptr && value->kind == JsValueKind::Exception ? 1 : 0;
}

int JovJSValue_isModule(JovJSValue *value)
{
    return value != nullptr && value->context != nullptr && value->kind == JsValueKind::Module ? 1 : 0;
}

int JovJSValue_isFunction(JovJSValue *value)
{
    JSContext *cx = valueEngine(value);
    if (cx == nullptr || value->kind != JsValueKind::Plain) {
        return 0;
    }
    const JS::Value &v = plainOf(value);
    return v.isObject() && JS::IsCallable(&v.toObject()) ? 1 : 0;
}

int32_t JovJSValue_toInt(JovJSValue *value)
{
    JSContext *cx = valueEngine(value);
    if (cx == nullptr) {
        return 0;
    }
    if (value->kind != JsValueKind::Plain) {
        return 0;
    }
    /* A number converts without the engine (no root, no realm to enter). */
    if (const JS::Value &raw = plainOf(value); raw.isNumber()) {
        return raw.isInt32() ? raw.toInt32() : JS::ToInt32(raw.toDouble());
    }
    JS::RootedValue v(cx, plainOf(value));
    int32_t out = 0;
    JSAutoRealm realm(cx, *value->context->global);
    if (!JS::ToInt32(cx, v, &out)) {
        JS_ClearPendingException(cx);
        return 0;
    }
    return out;
}

uint32_t JovJSValue_toUInt(JovJSValue *value)
{
    return (uint32_t)JovJSValue_toInt(value);
}

int64_t JovJSValue_toInt64(JovJSValue *value)
{
    JSContext *cx = valueEngine(value);
    if (cx == nullptr) {
        return 0;
    }
    if (value->kind != JsValueKind::Plain) {
        return 0;
    }
    const JS::Value &raw = plainOf(value);
    if (raw.isInt32()) {
        return raw.toInt32();
    }
    double d = 0;
    /* A number converts without the engine (no root, no realm to enter). */
    if (raw.isDouble()) {
        d = raw.toDouble();
    } else {
        JS::RootedValue v(cx, raw);
        JSAutoRealm realm(cx, *value->context->global);
        if (!JS::ToNumber(cx, v, &d)) {
            JS_ClearPendingException(cx);
            return 0;
        }
    }
    /* Saturating, as the engine this layer replaced did; NaN gives 0. */
    if (isnan(d)) {
        return 0;
    }
    if (d >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (d <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return (int64_t)d;
}

double JovJSValue_toFloat(JovJSValue *value)
{
    JSContext *cx = valueEngine(value);
    if (cx == nullptr) {
        return 0;
    }
    if (value->kind != JsValueKind::Plain) {
        return 0;
    }
    /* A number converts without the engine (no root, no realm to enter). */
    if (const JS::Value &raw = plainOf(value); raw.isNumber()) {
        return raw.toNumber();
    }
    JS::RootedValue v(cx, plainOf(value));
    JSAutoRealm realm(cx, *value->context->global);
    double d = 0;
    if (!JS::ToNumber(cx, v, &d)) {
        JS_ClearPendingException(cx);
        return 0;
    }
    return d;
}

int JovJSValue_toBool(JovJSValue *value)
{
    JSContext *cx = valueEngine(value);
    if (cx == nullptr) {
        return 0;
    }
    JS::RootedValue v(cx);
    if (!plainValue(value, &v)) {
        return 0;
    }
    return JS::ToBoolean(v) ? 1 : 0;
}

const char *JovJSValue_toString(JovJSValue *value, size_t *length)
{
    JSContext *cx = valueEngine(value);
    if (cx == nullptr) {
        return nullptr;
    }
    if (value->text == nullptr) {
        JS::RootedValue v(cx);
        if (!plainValue(value, &v)) {
            return nullptr;
        }
        JSAutoRealm realm(cx, *value->context->global);
        auto *text = new (std::nothrow) std::string;
        if (text == nullptr) {
            return nullptr;
        }
        if (!valueToCesu8(cx, v, *text)) {
            stashException(cx, value->context->runtime);
            delete text;
            return nullptr;
        }
        value->text = text;
    }
    if (length != nullptr) {
        *length = value->text->size();
    }
    return value->text->c_str();
}

/* ---- classes ----------------------------------------------------------- */

JovJSClass *JovJSClass_create(JovJSRuntime *runtime, const char *name)
{
    if (runtime == nullptr || name == nullptr || *name == '\0' || runtime->classes == nullptr) {
        return nullptr;
    }
    JovJSClass *klass = JovJSClass_allocate();
    if (klass == nullptr) {
        return nullptr;
    }
    auto *def = new (std::nothrow) ClassDef;
    if (def == nullptr) {
        JovJSClass_release(klass);
        return nullptr;
    }
    def->name = strdup(name);
    if (def->name == nullptr) {
        delete def;
        JovJSClass_release(klass);
        return nullptr;
    }
    def->ops.finalize = classFinalize;
    def->clasp.name = def->name;
    def->clasp.flags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;
    def->clasp.cOps = &def->ops;
    klass->id = nextClassId.fetch_add(1);
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_putI(runtime->classes, (int32_t)klass->id, &inserted);
    if (entry == nullptr || !inserted) {
        klass->def = nullptr;
        retireClass(runtime->host, def);
        JovJSClass_release(klass);
        return nullptr;
    }
    /* The definition outlives the record: objects of the class may be
     * finalised after the runtime is gone. */
    retireClass(runtime->host, def);
    klass->def = def;
    JovHashmap_setvalue(entry, klass, 0);
    return klass;
}

uint32_t JovJSClass_getId(JovJSClass *klass)
{
    return klass != nullptr ? klass->id : 0;
}

const char *JovJSClass_getName(JovJSClass *klass)
{
    return klass != nullptr && klass->def != nullptr ? klass->def->name : nullptr;
}
