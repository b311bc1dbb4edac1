/*
 * tclsee_tcl.cpp -- package Tclsee over the interpreter API (a framework
 * JavaScript runtime and context per interpreter command, evaluating
 * nothing): the five ::see:: commands, interpreter commands with their
 * twelve subcommands, JAVASCRIPT-VALUE specifications, the object table of
 * wrapped Tcl object commands with their Events/Scope calls, and node links
 * checked with the HTML widget. The formatter is src/see_format.cpp.
 */
#include "tclsee/tclsee_tcl.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "jovscript/jovscript.h"
#include "jovsal/assert.h"
#include "jovsal/mem.h"
#include "tclsee/seeformat.h"
#include "vornpkg/hooks.h"

/* The HTML widget offers its node slots through this hook once it is
 * loaded. */
#define JOVHTML_NODE_SLOT_HOOK "Jovhtml_nodeScriptSlot"
/* The hook this binding offers the HTML widget. */
#define TCLSEE_NODE_DELETED_HOOK "Tclsee_nodeDeleted"

namespace {

// Keeps a hash table of wrapped Tcl object commands for each interpreter command and checks value
// specifications, without running any JavaScript. A call enters through interpObjCmd, which keeps
// the interpreter's memory alive, and goes by interpDispatch to the subcommand, often on to
// parseValue or wrapObject. Wrapping a new object calls its Events and possibly Scope methods, and
// what Scope returns is wrapped in turn, so scripts may delete the very things being worked on;
// the deleted flag, the depth count and the retired list deal with that. Classes must be defined
// before the first interpreter is created.
constexpr int kBuckets = 257;
/* How deep JAVASCRIPT-VALUE words (native property lists) and the objects
 * that Scope calls hand back may nest: both recurse on the C stack, and a
 * script can make either as deep as it likes. */
constexpr int kMaxNesting = 1000;

// Numbers the interpreter commands across the whole process. It never goes down, so destroying
// every interpreter does not let ::see::class work again.
std::atomic<int> interpCounter{0};
// Objects that hold a command, over all interpreters. initObject adds one, and clearObject takes
// one off only if the command is still set, so clearing twice counts once.
std::atomic<int> liveObjects{0};

struct SeeInterp;

// One wrapped Tcl command, chained through next in its bucket. A null command marks an object that
// has been removed, which is what objectGone tests.
struct SeeTclObject {
    SeeInterp *owner = nullptr;
    void *native = nullptr;     /* 16 bytes from the interpreter API */
    Tcl_Obj *command = nullptr; /* retained */
    // The elements of command's list, borrowed: the list holds their references, so clearObject
    // drops the two together.
    std::vector<Tcl_Obj *> words;
    void *classTable = nullptr;
    void **nodeSlot = nullptr; /* the HTML node's script-object slot */
    SeeTclObject *next = nullptr;
};

// The state behind one interpreter command, made by seeInterpCmd, passed around as client data and
// freed by destroySee.
struct SeeInterp {
    Tcl_Interp *interp = nullptr;
    JovJSRuntime *runtime = nullptr;
    JovJSContext *context = nullptr;
    // Part of this struct, yet linked into the table like the others. Code that deletes table
    // objects has to leave this one out.
    SeeTclObject global;
    SeeTclObject *table[kBuckets] = {};
    Tcl_Obj *trace = nullptr;
    // A command prefix that callObject extends with the details of each successful call; null
    // while logging is off.
    Tcl_Obj *log = nullptr;
    // Identifies the command for "destroy" even after a script has renamed it.
    Tcl_Command token = nullptr;
    /* The object commands that Events, Scope and the log command call are
     * scripts: they may destroy this interpreter or make the object being
     * wired transient. The interpreter is then freed when its outermost
     * command returns (Tcl_Preserve), and objects removed meanwhile wait
     * here until then. */
    int depth = 0;       /* interpreter commands running */
    int nesting = 0;     /* wrapObject and parseValue calls on the stack */
    bool tooDeep = false; /* a wrap ran into kMaxNesting: the outer ones fail too */
    bool deleted = false;
    std::vector<SeeTclObject *> retired;
};

// Declared ahead because parseValue recognises an interpreter command by comparing its procedure
// with this one.
int interpObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* Counts one level of wrapObject or parseValue for as long as it runs. */
struct Nesting {
    SeeInterp *see;
    explicit Nesting(SeeInterp *s) : see(s) { see->nesting++; }
    ~Nesting() { see->nesting--; }
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;
    // The current level counts itself, so the 1000th passes and the 1001st is refused.
    bool exceeded() const { return see->nesting > kMaxNesting; }
};

// Called again by each outer wrapObject on the way out, since wireEvents resets the interpreter
// result in between.
void setTooDeep(SeeInterp *see)
{
    Tcl_SetObjResult(see->interp, Tcl_ObjPrintf("objects handed back by Scope nest deeper than %d levels",
                                                kMaxNesting));
}

// Multiplies by 8 and adds each byte, wrapping at 32 bits. "ab" gives 97 * 8 + 98 = 874, and 874 %
// 257 is bucket 103.
uint32_t bucketOf(const char *text)
{
    uint32_t h = 0;
    // Reading bytes as signed gives the same bucket whether or not plain char is signed on the
    // platform.
    for (const signed char *p = (const signed char *)text; *p; p++) {
        h = h * 8 + (uint32_t)(int32_t)*p;
    }
    return h % kBuckets;
}

void *newNative()
{
    return JovMem_calloc(1, 16);
}

// Prepares both table entries and the short-lived object of a "transient" value. It links nothing
// and calls no script, which is left to wrapObject.
void initObject(SeeInterp *see, SeeTclObject *object, Tcl_Obj *command)
{
    object->owner = see;
    // The private copy keeps its own list form, so the borrowed words survive if the caller's
    // value is converted to another type.
    object->command = Tcl_DuplicateObj(command);
    Tcl_IncrRefCount(object->command);
    int count = 0;
    Tcl_Obj **words = nullptr;
    // Text that is no valid list is not an error here: the words stay empty and the class lookup
    // is skipped.
    if (Tcl_ListObjGetElements(nullptr, object->command, &count, &words) == TCL_OK) {
        object->words.assign(words, words + count);
    }
    object->native = newNative();
    if (count > 0) {
        Tcl_CmdInfo info;
        // The class is found by name: for the command "foo bar" this looks for "foo.class", the
        // kind of command that classCmd creates, and takes its client data.
        std::string className = std::string(Tcl_GetString(words[0])) + ".class";
        if (Tcl_GetCommandInfo(see->interp, className.c_str(), &info)) {
            object->classTable = info.objClientData;
        }
    }
    liveObjects++;
}

// May run again on a cleared object, as destroySee can do with the global one, because each
// resource is nulled once released.
void clearObject(SeeTclObject *object)
{
    // Another object may have taken over the node's slot since, so it is emptied only if it still
    // points here.
    if (object->nodeSlot != nullptr && *object->nodeSlot == object) {
        *object->nodeSlot = nullptr;
    }
    object->nodeSlot = nullptr;
    if (object->command != nullptr) {
        Tcl_DecrRefCount(object->command);
        object->command = nullptr;
        liveObjects--;
    }
    JovMem_free(object->native);
    object->native = nullptr;
    object->words.clear();
}

/* True once a callback destroyed the interpreter or removed the object
 * (a removed object has no command left). */
bool objectGone(const SeeInterp *see, const SeeTclObject *object)
{
    return see->deleted || object->command == nullptr;
}

/* Calls "<object command> method ?property? ?value?" at global level, then
 * the log command with the call and its result. */
int callObject(SeeInterp *see, SeeTclObject *object, const char *method, Tcl_Obj *property = nullptr,
               Tcl_Obj *value = nullptr)
{
    // A copy, because the call may remove the object and so clear its own words.
    std::vector<Tcl_Obj *> words = object->words;
    words.push_back(Tcl_NewStringObj(method, -1));
    if (property != nullptr) {
        words.push_back(property);
    }
    if (value != nullptr) {
        words.push_back(value);
    }
    // These references keep the words alive through the call even if the script drops the object
    // that held them.
    for (Tcl_Obj *word : words) {
        Tcl_IncrRefCount(word);
    }
    int status = Tcl_EvalObjv(see->interp, (int)words.size(), words.data(), TCL_EVAL_GLOBAL);
    // The log call passes object->command, which is null once the object has been removed.
    if (status == TCL_OK && see->log != nullptr && !objectGone(see, object)) {
        Tcl_Obj *result = Tcl_GetObjResult(see->interp);
        // The log command overwrites the interpreter result, yet wireEvents reads the method's
        // result from there, so it is held and put back afterwards.
        Tcl_IncrRefCount(result);
        Tcl_Obj *script = Tcl_DuplicateObj(see->log);
        Tcl_IncrRefCount(script);
        Tcl_ListObjAppendElement(nullptr, script, Tcl_ObjPrintf("ECMASCRIPT %s", method));
        Tcl_ListObjAppendElement(nullptr, script, object->command);
        Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj(method, -1));
        if (property != nullptr) {
            Tcl_ListObjAppendElement(nullptr, script, property);
        }
        if (value != nullptr) {
            Tcl_ListObjAppendElement(nullptr, script, value);
        }
        Tcl_ListObjAppendElement(nullptr, script, result);
        // The status is dropped: a failing log command does not make the method call fail.
        Tcl_EvalObjEx(see->interp, script, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(script);
        Tcl_SetObjResult(see->interp, result);
        Tcl_DecrRefCount(result);
    }
    for (Tcl_Obj *word : words) {
        Tcl_DecrRefCount(word);
    }
    return status;
}

// Declared ahead because wrapping and wiring call each other: wireEvents wraps each object that
// Scope hands back.
SeeTclObject *wrapObject(SeeInterp *see, Tcl_Obj *command, bool global);

/* Events and Scope: handlers are defined through the interpreter API, which
 * evaluates nothing; errors are background errors. */
void wireEvents(SeeInterp *see, SeeTclObject *object)
{
    Tcl_Interp *interp = see->interp;
    // A failure here goes to the background error handler, and the object still counts as wrapped.
    if (callObject(see, object, "Events") != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        return;
    }
    if (objectGone(see, object)) {
        Tcl_ResetResult(interp);
        return;
    }
    Tcl_Obj *events = Tcl_GetObjResult(interp);
    // The Scope call replaces the interpreter result, so the list needs a reference of its own
    // until the end.
    Tcl_IncrRefCount(events);
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, events, &count, &items) != TCL_OK) {
        Tcl_DecrRefCount(events);
        Tcl_BackgroundException(interp, TCL_ERROR);
        return;
    }
    // Scope is asked only when Events returned at least one item.
    if (count > 0) {
        if (callObject(see, object, "Scope") != TCL_OK) {
            Tcl_DecrRefCount(events);
            Tcl_BackgroundException(interp, TCL_ERROR);
            return;
        }
        Tcl_Obj *scope = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(scope);
        int scopeCount = 0;
        Tcl_Obj **scopeItems = nullptr;
        if (objectGone(see, object)) {
            // Nothing more is wired for an object its own callback removed.
        } else if (Tcl_ListObjGetElements(interp, scope, &scopeCount, &scopeItems) == TCL_OK) {
            // Each wrap can run scripts, so both flags are tested before every item. The returned
            // pointer is not looked at, so one refused entry, such as a numbered object, does not
            // stop the rest.
            for (int i = 0; i < scopeCount && !see->deleted && !see->tooDeep; i++) {
                wrapObject(see, scopeItems[i], false);
            }
        } else {
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        Tcl_DecrRefCount(scope);
    }
    Tcl_DecrRefCount(events);
    // Clears what the callbacks left behind, which is why wrapObject sets its own error message
    // only after this.
    Tcl_ResetResult(interp);
}

// On a hit, link receives the address of the pointer that leads to the object, either the bucket
// head or the previous next, so the caller can unlink it without a second walk.
SeeTclObject *findObject(SeeInterp *see, const char *text, SeeTclObject ***link = nullptr)
{
    SeeTclObject **at = &see->table[bucketOf(text)];
    for (; *at != nullptr; at = &(*at)->next) {
        /* Every object in the table belongs to the interpreter whose table it is. */
        JOV_ASSERT((*at)->owner == see);
        // Objects are told apart by exact text, so "a b" and the same list written with two spaces
        // are different objects.
        if (strcmp(Tcl_GetString((*at)->command), text) == 0) {
            if (link != nullptr) {
                *link = at;
            }
            return *at;
        }
    }
    return nullptr;
}

// Returns the table entry for command, creating and wiring it on first sight. Null means failure,
// with the reason in the interpreter result.
SeeTclObject *wrapObject(SeeInterp *see, Tcl_Obj *command, bool global)
{
    Nesting level(see);
    if (level.exceeded()) {
        // The flag outlasts this call, so the Scope loops further out stop and their wraps fail as
        // well.
        see->tooDeep = true;
        setTooDeep(see);
        return nullptr;
    }
    const char *text = Tcl_GetString(command);
    if (text[0] >= '0' && text[0] <= '9') {
        /* Numbered objects come from a JavaScript engine; there are none. */
        Tcl_SetObjResult(see->interp, Tcl_ObjPrintf("No such object: %s", text));
        return nullptr;
    }
    // A known object is returned without wiring it again, so its Events and Scope run only for the
    // wrap that created it.
    if (SeeTclObject *found = findObject(see, text)) {
        return found;
    }
    SeeTclObject *object = global ? &see->global : new SeeTclObject;
    /* The global object is wrapped once: a second link would loop the chain. */
    JOV_ASSERT(!global || see->global.command == nullptr);
    initObject(see, object, command);
    uint32_t bucket = bucketOf(text);
    JOV_ASSERT(bucket < kBuckets);
    // Linked before wiring, so that a Scope list naming this object, directly or through others,
    // finds it here and does not recurse without end.
    object->next = see->table[bucket];
    see->table[bucket] = object;
    wireEvents(see, object);
    // wireEvents has reset the result on its way out, so the message is set anew at each level.
    if (see->tooDeep && !see->deleted) {
        setTooDeep(see);
        return nullptr;
    }
    // Tested ahead of objectGone, which is true for a destroyed interpreter too and would give the
    // wrong message.
    if (see->deleted) {
        Tcl_SetObjResult(see->interp, Tcl_NewStringObj("the interpreter was destroyed by a callback", -1));
        return nullptr;
    }
    if (objectGone(see, object)) {
        Tcl_SetObjResult(see->interp, Tcl_ObjPrintf("object \"%s\" was removed by its own callback",
                                                    Tcl_GetString(command)));
        return nullptr;
    }
    return object;
}

// Wraps the command and, if it belongs to an HTML node, links the two. It returns nothing, so a
// failed wrap is not reported as an error by its callers.
void nodeObject(SeeInterp *see, Tcl_Obj *command)
{
    SeeTclObject *object = wrapObject(see, command, false);
    using NodeSlotProc = void **(Tcl_Interp *, const char *);
    // Looked up on every call, since the widget may be loaded after this package.
    auto *nodeScriptSlot = reinterpret_cast<NodeSlotProc *>(VornPkg_getHook(JOVHTML_NODE_SLOT_HOOK));
    // The third word is what the widget is asked about, so a shorter command cannot be linked. An
    // object that already has a slot keeps it.
    if (object == nullptr || object->nodeSlot != nullptr || object->words.size() < 3 ||
        nodeScriptSlot == nullptr) {
        return;
    }
    /* Only a real node command of the HTML widget gives a slot. */
    void **slot = nodeScriptSlot(see->interp, Tcl_GetString(object->words[2]));
    // Object and slot now point at each other; clearObject undoes this from one side and
    // Tclsee_nodeDeleted from the other.
    if (slot != nullptr) {
        *slot = object;
        object->nodeSlot = slot;
    }
}

// The name has to stay the first member, because Tcl_GetIndexFromObjStruct reads a string pointer
// at the start of each entry.
struct ValueType {
    const char *name;
    int arguments;
};

// parseValue switches on the position in this table, for example 2 for "number" and 9 for
// "bridge", so a new entry in the middle would shift its cases. The null name ends the search.
const ValueType kValueTypes[] = {{"undefined", 0}, {"null", 0},      {"number", 1}, {"string", 1},
                                 {"boolean", 1},   {"object", 1},    {"transient", 1}, {"native", 1},
                                 {"node", 1},      {"bridge", 1},    {nullptr, 0}};

int parseValue(SeeInterp *see, Tcl_Obj *spec, bool allowCache);

/* A native object from a property list whose values are specifications. */
int nativeObject(SeeInterp *see, Tcl_Obj *list)
{
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(see->interp, list, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    void *native = newNative();
    // Only the values are checked, not the names before them. A last name without a value is
    // ignored: with three words just i = 0 runs, as 2 + 1 < 3 is false.
    for (int i = 0; i + 1 < count; i += 2) {
        if (parseValue(see, items[i + 1], false) != TCL_OK) {
            JovMem_free(native);
            return TCL_ERROR;
        }
    }
    JovMem_free(native);
    return TCL_OK;
}

/* Checks and converts a JAVASCRIPT-VALUE; the value itself is not kept
 * (the interpreter API stores nothing). */
int parseValue(SeeInterp *see, Tcl_Obj *spec, bool allowCache)
{
    Tcl_Interp *interp = see->interp;
    // Shares one counter with wrapObject, so the limit also holds for specifications and wrapped
    // objects nested in each other.
    Nesting level(see);
    if (level.exceeded()) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("javascript value nested deeper than %d levels", kMaxNesting));
        return TCL_ERROR;
    }
    int count = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(interp, spec, &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    if (allowCache && count > 0 && strcmp(Tcl_GetString(words[0]), "cache") == 0) {
        words++;
        count--;
    }
    if (count == 0) {
        return TCL_OK; /* undefined */
    }
    int index = 0;
    // With flags 0 Tcl also takes unique abbreviations: "num" means number, while "nu" is
    // ambiguous with null and fails.
    if (Tcl_GetIndexFromObjStruct(interp, words[0], kValueTypes, sizeof(ValueType), "type", 0, &index) != TCL_OK) {
        Tcl_AppendResult(interp, " value was \"", Tcl_GetString(spec), "\"", (char *)nullptr);
        return TCL_ERROR;
    }
    // "number 5" has 2 words, which is 1 + 1, and passes; "undefined 5" also has 2 but may have
    // only 1.
    if (count != 1 + kValueTypes[index].arguments) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("Bad javascript value spec: \"%s\"", Tcl_GetString(spec)));
        return TCL_ERROR;
    }
    switch (index) {
    case 2: {
        double d;
        const char *text = Tcl_GetString(words[1]);
        // Accepted by spelling, because Tcl_GetDoubleFromObj reports an error for NaN.
        if (strcmp(text, "NaN") == 0 || strcmp(text, "-NaN") == 0) {
            return TCL_OK;
        }
        // The converted number is discarded; the call serves to check it and to leave Tcl's error
        // message.
        return Tcl_GetDoubleFromObj(interp, words[1], &d);
    }
    case 4: {
        int b;
        return Tcl_GetBooleanFromObj(interp, words[1], &b);
    }
    case 5:
        return wrapObject(see, words[1], false) != nullptr ? TCL_OK : TCL_ERROR;
    case 6: {
        // Never enters the table, so its Events and Scope are not called and no later lookup finds
        // it.
        SeeTclObject transient;
        initObject(see, &transient, words[1]);
        clearObject(&transient);
        return TCL_OK;
    }
    case 7:
        return nativeObject(see, words[1]);
    case 8:
        nodeObject(see, words[1]);
        return TCL_OK;
    case 9: {
        Tcl_CmdInfo info;
        // Checking the procedure and not the name lets a renamed interpreter command pass and
        // refuses any other command.
        if (!Tcl_GetCommandInfo(interp, Tcl_GetString(words[1]), &info) || info.objProc != interpObjCmd) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("No such object: \"%s\"", Tcl_GetString(words[1])));
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    // undefined, null and string end here, as the word count was all there was to check.
    default:
        return TCL_OK;
    }
}

// Moves the head on before the object is deleted, since next is part of it. The global object is
// cleared but not deleted.
void emptyTable(SeeInterp *see)
{
    for (SeeTclObject *&head : see->table) {
        while (head != nullptr) {
            SeeTclObject *object = head;
            head = object->next;
            clearObject(object);
            if (object != &see->global) {
                delete object;
            }
        }
    }
}

// Safe to call only when no wiring is on the stack, because a frame there may still test a retired
// object with objectGone.
void freeRetired(SeeInterp *see)
{
    for (SeeTclObject *object : see->retired) {
        delete object;
    }
    see->retired.clear();
}

// Tcl calls this once the last Tcl_Preserve on the interpreter is released, so none of its
// commands still uses the memory.
void destroySee(char *clientData)
{
    auto *see = reinterpret_cast<SeeInterp *>(clientData);
    freeRetired(see);
    if (see->trace != nullptr) {
        Tcl_DecrRefCount(see->trace);
    }
    if (see->log != nullptr) {
        Tcl_DecrRefCount(see->log);
    }
    emptyTable(see);
    // make_transient may have taken the global object out of the table, so it is cleared
    // separately. If emptyTable has just done it, nothing is left to release.
    clearObject(&see->global);
    /* The one collection the API asks for, then nothing is kept. */
    JovJSRuntime_gc(see->runtime);
    JovJSContext_release(see->context);
    JovJSRuntime_release(see->runtime);
    delete see;
}

/* The command is gone: the interpreter goes with it once no command of
 * its own is running any more. */
void interpDelete(ClientData clientData)
{
    auto *see = static_cast<SeeInterp *>(clientData);
    // Running wrap and wire calls read this flag to stop early. The memory itself goes at once if
    // nothing preserves it, otherwise with the last Tcl_Release.
    see->deleted = true;
    Tcl_EventuallyFree(see, destroySee);
}

// An empty value switches the setting off. Releasing the old value first is fine even if both are
// the same object, since the caller's argument list holds a reference too.
void setCommand(Tcl_Obj *&slot, Tcl_Obj *value)
{
    if (slot != nullptr) {
        Tcl_DecrRefCount(slot);
        slot = nullptr;
    }
    int length = 0;
    Tcl_GetStringFromObj(value, &length);
    if (length > 0) {
        slot = value;
        Tcl_IncrRefCount(slot);
    }
}

// Only the object count is measured, and it covers the whole process; the GC figures are constant
// zeros.
Tcl_Obj *allocList(const char *first)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(first, -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(liveObjects.load()));
    for (const char *name : {"GC_get_heap_size", "GC_get_free_bytes", "GC_get_bytes_since_gc", "GC_get_total_bytes"}) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(0));
    }
    return list;
}

// min and max count the words after the subcommand name, and a max of -1 sets no upper limit.
struct Subcommand {
    const char *name;
    int min;
    int max;
    const char *usage;
};

// interpDispatch switches on the position in this table, so the order here and the case numbers
// there must change together.
const Subcommand kSubcommands[] = {
    {"destroy", 0, 0, nullptr},
    {"eval", 0, -1, nullptr},
    {"tostring", 1, 1, "JAVASCRIPT-VALUE"},
    {"node", 1, 1, "TCL-COMMAND"},
    {"global", 2, 2, "PROPERTY JAVASCRIPT-VALUE"},
    {"dispatch", 2, 2, "TARGET-COMMAND EVENT-COMMAND"},
    {"make_transient", 1, 1, "TCL-COMMAND"},
    {"make_persistent", 1, 1, "TCL-COMMAND"},
    {"debug", 1, 1, "SUB-COMMAND"},
    {"trace", 1, 1, "TCL-COMMAND"},
    {"log", 1, 1, "TCL-COMMAND"},
    {"events", 1, 1, "TCL-COMMAND"},
    {nullptr, 0, 0, nullptr},
};

int evalSubcommand(SeeInterp *see, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-file", "-noresult", nullptr};
    // The table allows "eval" without any words, so the missing script is caught here.
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "SUBCOMMAND ...");
        return TCL_ERROR;
    }
    bool noResult = false;
    // The last word is the script, so option parsing stops before it.
    for (int i = 2; i < objc - 1; i++) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (index == 0) {
            // The argument of -file must not be the script itself: "eval -file x" fails, while
            // "eval -file x code" passes.
            if (i + 1 >= objc - 1) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("option %s requires an argument", Tcl_GetString(objv[i])));
                return TCL_ERROR;
            }
            i++; /* names the source only: no file is opened */
        } else {
            noResult = true;
        }
    }
    (void)see;
    Tcl_ResetResult(interp);
    if (!noResult) {
        Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("undefined", -1));
        Tcl_SetObjResult(interp, result);
    }
    return TCL_OK;
}

int interpDispatch(SeeInterp *see, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

int interpObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *see = static_cast<SeeInterp *>(clientData);
    // The dispatch may delete this very command; the hold keeps the interpreter valid for the
    // lines after it.
    Tcl_Preserve(see);
    // Only the outermost command starts with a fresh flag. One run from a callback must not clear
    // what the wraps below it on the stack still have to see.
    if (see->depth++ == 0) {
        see->tooDeep = false;
    }
    int status = interpDispatch(see, interp, objc, objv);
    // An inner command may have been called while a retired object was being wired, so the list
    // waits for the outermost one.
    if (--see->depth == 0) {
        freeRetired(see);
    }
    // Has to come last, as it may free the interpreter.
    Tcl_Release(see);
    return status;
}

int interpDispatch(SeeInterp *see, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "SUBCOMMAND ...");
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubcommands, sizeof(Subcommand), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const Subcommand &sub = kSubcommands[index];
    int args = objc - 2;
    // "global" with one word fails because 1 is below its min of 2.
    if (args < sub.min || (sub.max >= 0 && args > sub.max)) {
        Tcl_WrongNumArgs(interp, 2, objv, sub.usage);
        return TCL_ERROR;
    }
    Tcl_Obj *const *argv = objv + 2;
    switch (index) {
    case 0:
        // interpDelete runs within this call, but interpObjCmd still holds the memory until it
        // returns.
        Tcl_DeleteCommandFromToken(interp, see->token);
        return TCL_OK;
    case 1:
        return evalSubcommand(see, interp, objc, objv);
    case 2:
        if (parseValue(see, argv[0], false) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    case 3:
        nodeObject(see, argv[0]);
        Tcl_ResetResult(interp);
        return TCL_OK;
    case 4:
        if (parseValue(see, argv[1], false) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    case 5:
        // The event is checked as a plain property list, without a type word in front, and only
        // after the target has been wrapped.
        if (wrapObject(see, argv[0], false) == nullptr || nativeObject(see, argv[1]) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj("0 0", -1));
        return TCL_OK;
    case 6: {
        SeeTclObject **link = nullptr;
        SeeTclObject *object = findObject(see, Tcl_GetString(argv[0]), &link);
        if (object == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("No such object: \"%s\"", Tcl_GetString(argv[0])));
            return TCL_ERROR;
        }
        *link = object->next;
        // From here lookups miss the object and objectGone reports it removed, while the struct
        // itself lives on for frames that still point to it.
        clearObject(object);
        if (object != &see->global) {
            see->retired.push_back(object); // a callback may still be wiring it
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    case 7:
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("Cannot call [make_persistent] on %s", Tcl_GetString(argv[0])));
        return TCL_ERROR;
    case 8: {
        // Any other word lists the wrapped commands bucket by bucket, newest first within a
        // bucket.
        if (strcmp(Tcl_GetString(argv[0]), "alloc") == 0) {
            Tcl_SetObjResult(interp, allocList("SeeTclObject structures allocated"));
            return TCL_OK;
        }
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (SeeTclObject *head : see->table) {
            for (SeeTclObject *object = head; object != nullptr; object = object->next) {
                Tcl_ListObjAppendElement(nullptr, list, object->command);
            }
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    case 9:
        setCommand(see->trace, argv[0]);
        Tcl_ResetResult(interp);
        return TCL_OK;
    case 10:
        setCommand(see->log, argv[0]);
        Tcl_ResetResult(interp);
        return TCL_OK;
    case 11:
        if (wrapObject(see, argv[0], false) == nullptr) {
            return TCL_ERROR;
        }
        /* No JavaScript runs, so no listener is ever registered. */
        Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error (unsupported option)", -1));
    return TCL_ERROR;
}

int seeInterpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "GLOBAL-OBJCOMMAND");
        return TCL_ERROR;
    }
    auto *see = new SeeInterp;
    see->interp = interp;
    /* The interpreter API: a runtime and context with these features;
     * their results do not matter ("DOM" fails without its extension). */
    see->runtime = JovJSRuntime_create();
    see->context = see->runtime != nullptr ? JovJSContext_create(see->runtime, nullptr) : nullptr;
    // A missing runtime or context does not fail the command, since nothing is ever evaluated on
    // it.
    if (see->context == nullptr) {
        JovJSRuntime_release(see->runtime);
        see->runtime = nullptr;
    } else {
        for (const char *feature : {"worker", "timer", "DOM"}) {
            JovJSContext_register(see->context, feature);
        }
    }
    // The command does not exist yet, so no callback can destroy this interpreter during the wrap.
    // A failed wrap is ignored and its message cleared.
    wrapObject(see, objv[1], true);
    Tcl_ResetResult(interp);
    // fetch_add returns the old value, so the first command is ::see::interp_0.
    int number = interpCounter.fetch_add(1);
    std::string name = "::see::interp_" + std::to_string(number);
    // From here the command owns the interpreter, and deleting it leads through interpDelete to
    // destroySee.
    see->token = Tcl_CreateObjCommand(interp, name.c_str(), interpObjCmd, see, interpDelete);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

int allocCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, allocList("SeeTclObject"));
    return TCL_OK;
}

int gcCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int formatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "JAVASCRIPT-CODE");
        return TCL_ERROR;
    }
    int length = 0;
    const char *code = Tcl_GetStringFromObj(objv[1], &length);
    /* The output is a bounded multiple of the input, yet a large input can
     * still lay out past what a Tcl value holds. */
    std::string out = SeeFormat_format(code, (size_t)length);
    // Has to precede the cast to int below, where a larger size would turn into a wrong length.
    if (out.size() > (size_t)INT_MAX) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("max size for a Tcl value (2147483647 bytes) exceeded", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), (int)out.size()));
    return TCL_OK;
}

// Calling a class command does nothing; it exists to carry the property table as client data,
// where initObject picks it up.
int classInstanceCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tcl calls this when the class command is deleted, which includes its replacement by a second
// definition of the same name.
void classDelete(ClientData clientData)
{
    delete static_cast<std::vector<std::string> *>(clientData);
}

int classCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "CLASS-NAME PROPERTY-LIST");
        return TCL_ERROR;
    }
    // Objects look up their class when they are wrapped, so classes have to exist before any
    // interpreter does.
    if (interpCounter.load() > 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("::see::class cannot be called after ::see::interp", -1));
        return TCL_ERROR;
    }
    int count = 0;
    Tcl_Obj **names = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[2], &count, &names) != TCL_OK) {
        return TCL_ERROR;
    }
    auto *table = new std::vector<std::string>;
    for (int i = 0; i < count; i++) {
        table->push_back(Tcl_GetString(names[i]));
    }
    std::string name = std::string(Tcl_GetString(objv[1])) + ".class";
    Tcl_CreateObjCommand(interp, name.c_str(), classInstanceCmd, table, classDelete);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" int Tclsee_Init(Tcl_Interp *interp)
{
    // Has to come first, because in a stubs build the other Tcl calls go through the table that
    // this sets up. "8.5-" accepts 8.5 and later.
    if (Tcl_InitStubs(interp, "8.5-", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, TCLSEE_PACKAGE_NAME, TCLSEE_PACKAGE_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::see::interp", seeInterpCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::see::alloc", allocCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::see::format", formatCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::see::gc", gcCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::see::class", classCmd, nullptr, nullptr);
    /* The HTML widget tells the binding through this hook that a node
     * holding one of its objects went. */
    VornPkg_setHook(TCLSEE_NODE_DELETED_HOOK, reinterpret_cast<VornPkgHookProc>(Tclsee_nodeDeleted));
    return TCL_OK;
}

// Drops only the object's side of the link, so that clearObject will not write into a node that is
// gone. The object stays in its table.
extern "C" void Tclsee_nodeDeleted(void *object)
{
    if (object != nullptr) {
        static_cast<SeeTclObject *>(object)->nodeSlot = nullptr;
    }
}
