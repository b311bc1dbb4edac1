/*
 * wasm_import.cpp -- JovWasmImport, the tables of host functions a module may
 * import: module and field tables, the optional resolver consulted first,
 * the signature strings and their check against a function type, and the
 * trampoline that calls a WASI host function with its execution wrapper.
 * How resolved functions are bound into the engine is in wasm_engine.cpp.
 */
#include <string.h>

#include <map>
#include <new>
#include <string>

#include "wasm_internal.h"
#include "jovsal/log.h"

namespace {

// Resolve hands out a pointer into signature, which stays good as long as the table lives:
// registration refuses duplicates, so an entry is not replaced once it is in the map.
struct Entry {
    JovWasmNativeFunc function = nullptr;
    // A borrowed pointer that the table does not free; for a WASI row it is the address of the
    // host function that the trampoline calls.
    void *attachment = nullptr;
    std::string signature; /* empty: none */
    int raw = 0;
};

} // namespace

struct JovWasmImport {
    std::map<std::string, std::map<std::string, Entry>> modules;
    JovWasmResolver resolver = nullptr;
    bool noFiles = false;
};

namespace {

void *importInit(void *object)
{
    return new (object) JovWasmImport();
}

// Frees the maps and signature texts through the destructor, but not the storage of the object
// itself, which importInit was handed from outside.
void importDestroy(void *object)
{
    static_cast<JovWasmImport *>(object)->~JovWasmImport();
}

char letterOf(uint8_t type)
{
    switch (type) {
    case JOVWASM_I32:
        return 'i';
    case JOVWASM_I64:
        return 'I';
    case JOVWASM_F32:
        return 'f';
    case JOVWASM_F64:
        return 'F';
    // A type outside the four numeric ones matches no ordinary signature letter, so a function
    // using it fails the check.
    default:
        return '?';
    }
}

} // namespace

JOVSAL_CLASS_DEFINE(JovWasmImport, "JovWasmImport", sizeof(JovWasmImport), importInit, importDestroy, nullptr)

namespace jovwasm {

bool importNoFiles(JovWasmImport *table)
{
    return table != nullptr && table->noFiles;
}

} // namespace jovwasm

JovWasmImport *JovWasmImport_create(void)
{
    return JovWasmImport_allocate();
}

int JovWasmImport_setResolver(JovWasmImport *table, JovWasmResolver resolver)
{
    if (table == nullptr) {
        return -1;
    }
    table->resolver = resolver;
    return 0;
}

// The first registration of a module and field pair wins: a second one gets -1 and changes
// nothing. JovWasmWasiRuntime_register ignores that result, so a WASI name registered beforehand
// keeps its earlier function. A null signature is stored as empty, which switches off the type
// check in resolve.
int JovWasmImport_register(JovWasmImport *table, const char *moduleName, const char *fieldName,
                           JovWasmNativeFunc function, int raw, const char *signature, void *attachment)
{
    if (table == nullptr || moduleName == nullptr || *moduleName == '\0' || fieldName == nullptr) {
        return -1;
    }
    auto &fields = table->modules[moduleName];
    if (fields.count(fieldName) != 0) {
        return -1;
    }
    Entry entry;
    entry.function = function;
    entry.attachment = attachment;
    entry.signature = signature != nullptr ? signature : "";
    entry.raw = raw;
    fields.emplace(fieldName, entry);
    return 0;
}

// Walks the text and the parameter types in step, one character per parameter. For "(i*~)i" with
// three i32 parameters and an i32 result, 'i' takes the first, "*~" takes the second and third
// together, ')' must then stand at index 4 and the result letter at index 5, the last of the six
// characters.
int JovWasmImport_checkSignature(const char *signature, const JovWasmFuncType *type)
{
    if (signature == nullptr || type == nullptr) {
        return 0;
    }
    size_t length = strlen(signature);
    if (length < 2 || signature[0] != '(' || length < (size_t)type->paramCount + 1 || type->resultCount > 1) {
        return 0;
    }
    size_t at = 1;
    for (uint32_t i = 0; i < type->paramCount; i++, at++) {
        if (at >= length) {
            return 0;
        }
        char c = signature[at];
        uint8_t t = type->types[i];
        if (c == letterOf(t)) {
            continue;
        }
        if (t != JOVWASM_I32) {
            return 0;
        }
        // Past the test above the parameter is an i32, so '$' and '*' can only stand for 32-bit
        // guest pointers; an i64 must be written 'I'.
        if (c == '$') {
            continue;
        }
        if (c != '*') {
            return 0;
        }
        /* "*~" takes this pointer and the next i32 parameter as its length. */
        if (at + 1 < length && signature[at + 1] == '~' && i + 1 < type->paramCount &&
            type->types[i + 1] == JOVWASM_I32) {
            at++;
            i++;
        }
    }
    if (at >= length || signature[at] != ')') {
        return 0;
    }
    at++;
    if (type->resultCount == 0) {
        return at == length ? 1 : 0;
    }
    // The result type follows the parameters in types, hence the index paramCount; its letter must
    // also be the last character.
    return at + 1 == length && signature[at] == letterOf(type->types[type->paramCount]) ? 1 : 0;
}

JovWasmNativeFunc JovWasmImport_resolve(JovWasmImport *table, JovWasm *wasm, const char *moduleName,
                                        const char *fieldName, const JovWasmFuncType *type,
                                        const char **signatureOut, void **attachmentOut, int *rawOut)
{
    if (table == nullptr || moduleName == nullptr || fieldName == nullptr) {
        return nullptr;
    }
    // What the resolver finds is returned as it is: its signature is not checked here, and filling
    // the output pointers is its own job. A null answer falls through to the registered tables.
    if (table->resolver != nullptr) {
        JovWasmNativeFunc found =
            table->resolver(table, wasm, moduleName, fieldName, type, signatureOut, attachmentOut, rawOut);
        if (found != nullptr) {
            return found;
        }
    }
    auto module = table->modules.find(moduleName);
    if (module == table->modules.end()) {
        return nullptr;
    }
    auto field = module->second.find(fieldName);
    // The exact name is tried first, then the name without one leading underscore, so "_puts" can
    // find "puts" but "__puts" only "_puts".
    if (field == module->second.end() && fieldName[0] == '_') {
        field = module->second.find(fieldName + 1);
    }
    if (field == module->second.end()) {
        return nullptr;
    }
    const Entry &entry = field->second;
    if (!entry.signature.empty() && !JovWasmImport_checkSignature(entry.signature.c_str(), type)) {
        JovLog_print(JOVLOG_DEBUG, nullptr, "invalid signature '%s' for %s::%s\n", entry.signature.c_str(),
                     moduleName, fieldName);
        return nullptr;
    }
    if (signatureOut != nullptr) {
        *signatureOut = entry.signature.empty() ? nullptr : entry.signature.c_str();
    }
    if (attachmentOut != nullptr) {
        *attachmentOut = entry.attachment;
    }
    if (rawOut != nullptr) {
        *rawOut = 1;
    }
    return entry.function;
}

// The attachment is called as code, so this function may only be registered with a JovWasmHostFunc
// as its attachment. The host function reads its arguments from cells and puts its answer in
// cells[0].
void JovWasmImport_trampoline(void *environment, uint64_t *cells)
{
    auto *env = static_cast<jovwasm::CallEnv *>(environment);
    if (env == nullptr || env->attachment == nullptr) {
        return;
    }
    reinterpret_cast<JovWasmHostFunc>(env->attachment)(env->exec, cells);
}

JovWasmExec *JovWasmImport_envExec(void *environment)
{
    return environment != nullptr ? static_cast<jovwasm::CallEnv *>(environment)->exec : nullptr;
}

void *JovWasmImport_envAttachment(void *environment)
{
    return environment != nullptr ? static_cast<jovwasm::CallEnv *>(environment)->attachment : nullptr;
}

// Lives here because the layout of JovWasmImport is private to this source. The path_open host
// function tests the flag of the exec, not this one.
void JovWasmWasiRuntime_setConfined(JovWasmImport *table, int noFiles)
{
    if (table != nullptr) {
        table->noFiles = noFiles != 0;
    }
}
