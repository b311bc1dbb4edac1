/*
 * jovscript_tcl.cpp -- package jovscript: a default JavaScript context
 * per interpreter that follows Tcl's event loop (blocking while nothing is
 * due, never spinning), handle contexts with commands of their own,
 * evaluation, calls of global functions with Tcl arguments, feature
 * registration, scheduler steps, the default runtime's stack limit and the
 * memory limit of the interpreter's runtimes. A safe interpreter gets
 * computation only: no files, processes or threads, a small memory limit
 * that only a trusted interpreter can change. JavaScript run from an
 * interpreter with resource limits (interp limit) is held to them.
 */
#include "jovscript/jovscript_tcl.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

/* Tcl's interpreter record: JavaScript spends the command count as Tcl
 * commands do (Interp.cmdCount, TclLimitReady). */
#include <tclInt.h>

#include "jovsal/jtime.h"
#include "jovsal/log.h"
#include "jovsal/text.h"

namespace {

constexpr const char *kContextType = "jovscript::context";
constexpr const char *kRuntimeType = "jovscript::runtime";
constexpr size_t kDefaultStack = 16777216;
/* The memory limit of runtimes made for a safe interpreter. */
constexpr size_t kSafeMemoryLimit = (size_t)64 << 20;

struct JovscriptState {
    VornModuleData base;
    JovJSRuntime *runtime;
    JovJSContext *context;
    bool eventSource;
    bool eventQueued;
    /* The memory limit of the runtimes made for this interpreter, once
     * chosen (a second init of the interpreter keeps it). */
    size_t memoryLimit;
    bool memoryLimitChosen;
};

/* The Tcl event that runs one scheduler pass of the default context. */
struct StepEvent {
    Tcl_Event header;
    JovscriptState *state;
};

int createCommands(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data);
void interpFini(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data);

} // namespace

extern "C" {
VornModule jovscriptModule = {
    JOVSCRIPT_PACKAGE_NAME, JOVSCRIPT_PACKAGE_VERSION, "jovscript", "jovscript", "JovScript", sizeof(JovscriptState), JovScriptTclStub_init,
    nullptr, nullptr, createCommands, interpFini, VORN_MODULE_STATE_INIT,
};
VORN_MODULE_DEFINE(Jovscript, jovscriptModule)
}

namespace {

void setError(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), (int)message.size()));
}

void releaseContext(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovJSContext_release(static_cast<JovJSContext *>(object));
}

void releaseRuntime(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovJSRuntime_release(static_cast<JovJSRuntime *>(object));
}

JovscriptState *stateOf(VornUtilsEnv *env)
{
    return static_cast<JovscriptState *>(VornUtils_getClientData(env));
}

/* A runtime for this interpreter: the 16 MiB stack limit, the
 * interpreter's memory limit; no files when safe. */
JovJSRuntime *newRuntime(Tcl_Interp *interp)
{
    JovJSRuntime *runtime = JovJSRuntime_create();
    if (runtime != nullptr) {
        JovJSRuntime_setStackSize(runtime, kDefaultStack);
        JovJSRuntime_setNoFiles(runtime, Tcl_IsSafe(interp));
        VornUtilsEnv *env = Jovscript_getEnv(interp);
        JovscriptState *state = env != nullptr ? stateOf(env) : nullptr;
        JovJSRuntime_setMemoryLimit(runtime, state != nullptr ? state->memoryLimit : kSafeMemoryLimit);
    }
    return runtime;
}

/* ---- interpreter limits ---- */

/*
 * Holds a JavaScript run to the resource limits of the interpreter that
 * started it, while it lasts (nothing is set up for an interpreter without
 * limits). Every tick of the layer's interrupt check counts the
 * milliseconds run since the last one as commands of the interpreter and
 * checks its limits as Tcl does before a command: a limit that stays
 * exceeded after its handlers stops the JavaScript, with Tcl's own message
 * in the result.
 */
class LimitGuard {
public:
    LimitGuard(Tcl_Interp *interp, JovJSContext *context) : interp_(interp)
    {
        /* Tcl_LimitTypeEnabled of both types, read in one look at the
         * record: every call passes here. */
        if ((reinterpret_cast<Interp *>(interp)->limit.active & (TCL_LIMIT_COMMANDS | TCL_LIMIT_TIME)) == 0) {
            return;
        }
        runtime_ = JovJSContext_getRuntime(context);
        record_.check = check;
        record_.data = this;
        record_.outer = nullptr;
        lastMs_ = Jtime_ticksms();
        active_ = JovJSRuntime_beginInterruptCheck(runtime_, &record_) == 0;
        /* The limit handlers are Tcl code run in the middle of the
         * JavaScript: the context stays alive whatever they do. */
        if (active_) {
            context_ = JovJSContext_retain(context);
        }
    }
    ~LimitGuard()
    {
        if (active_) {
            JovJSRuntime_endInterruptCheck(runtime_, &record_);
            JovJSContext_release(context_);
        }
    }
    LimitGuard(const LimitGuard &) = delete;
    LimitGuard &operator=(const LimitGuard &) = delete;

    /* True when a limit stopped the run (the result holds Tcl's message). */
    bool stopped() const { return stopped_; }

private:
    static int check(void *data)
    {
        auto *guard = static_cast<LimitGuard *>(data);
        auto *iPtr = reinterpret_cast<Interp *>(guard->interp_);
        int64_t now = Jtime_ticksms();
        int64_t spent = now - guard->lastMs_;
        guard->lastMs_ = now;
        iPtr->cmdCount += spent > 0 ? (int)std::min<int64_t>(spent, 1000000) : 1;
        if (TclLimitReady(iPtr->limit) && Tcl_LimitCheck(guard->interp_) != TCL_OK) {
            guard->stopped_ = true;
            return 1;
        }
        return 0;
    }

    Tcl_Interp *interp_;
    JovJSRuntime *runtime_ = nullptr;
    JovJSContext *context_ = nullptr;
    JovJSInterruptCheck record_{};
    int64_t lastMs_ = 0;
    bool active_ = false;
    bool stopped_ = false;
};

/* ---- the default context's event source ---- */

int stepEventProc(Tcl_Event *event, int flags)
{
    if (!(flags & TCL_TIMER_EVENTS)) {
        return 0;
    }
    JovscriptState *state = reinterpret_cast<StepEvent *>(event)->state;
    state->eventQueued = false;
    if (state->context != nullptr) {
        JovJSContext *context = JovJSContext_retain(state->context);
        Tcl_Interp *interp = state->base.interp;
        Tcl_Preserve(interp);
        {
            /* Timers and jobs run for the interpreter: its limits hold,
             * and a limit that stops them is a background error, as for
             * Tcl's own event handlers. */
            LimitGuard limits(interp, context);
            JovJSContext_step(context);
            if (limits.stopped()) {
                Tcl_BackgroundException(interp, TCL_ERROR);
            }
        }
        Tcl_Release(interp);
        JovJSContext_release(context);
    }
    return 1;
}

/* Blocks no longer than until the next due work; not at all while jobs or
 * a due timer wait. Nothing pending: no limit (an idle interpreter sleeps). */
void setupProc(ClientData clientData, int flags)
{
    auto *state = static_cast<JovscriptState *>(clientData);
    if (!(flags & TCL_TIMER_EVENTS) || state->context == nullptr) {
        return;
    }
    int64_t due = JovJSContext_nextDueMs(state->context);
    if (due < 0) {
        return;
    }
    Tcl_Time block = {(long)(due / 1000), (long)(due % 1000) * 1000};
    Tcl_SetMaxBlockTime(&block);
}

void checkProc(ClientData clientData, int flags)
{
    auto *state = static_cast<JovscriptState *>(clientData);
    if (!(flags & TCL_TIMER_EVENTS) || state->context == nullptr || state->eventQueued) {
        return;
    }
    if (JovJSContext_nextDueMs(state->context) == 0) {
        auto *event = reinterpret_cast<StepEvent *>(ckalloc(sizeof(StepEvent)));
        event->header.proc = stepEventProc;
        event->state = state;
        state->eventQueued = true;
        Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
    }
}

int deleteStepEvent(Tcl_Event *event, ClientData clientData)
{
    return event->proc == stepEventProc && reinterpret_cast<StepEvent *>(event)->state == clientData;
}

/* Wakes the interpreter's thread when a worker posts to the default
 * context (called on the posting thread). */
void alertThread(void *data)
{
    Tcl_ThreadAlert(static_cast<Tcl_ThreadId>(data));
}

JovJSContext *defaultContext(Tcl_Interp *interp, JovscriptState *state)
{
    if (state->context != nullptr) {
        return state->context;
    }
    if (state->runtime == nullptr) {
        state->runtime = newRuntime(interp);
        if (state->runtime == nullptr) {
            return nullptr;
        }
    }
    state->context = JovJSContext_create(state->runtime, nullptr);
    if (state->context == nullptr) {
        return nullptr;
    }
    JovJSContext_loadSystem(state->context, nullptr, 0, nullptr);
    JovJSContext_setWakeHook(state->context, alertThread, Tcl_GetCurrentThread());
    Tcl_CreateEventSource(setupProc, checkProc, state);
    state->eventSource = true;
    return state->context;
}

/* ---- conversions ---- */

/* CESU-8 from the engine is Tcl 8.6's internal form once U+0000 becomes
 * C0 80. */
Tcl_Obj *cesuToTcl(const char *bytes, size_t length)
{
    if (memchr(bytes, 0, length) == nullptr) {
        return Tcl_NewStringObj(bytes, (int)length);
    }
    std::string fixed;
    fixed.reserve(length + 8);
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] == 0) {
            fixed += "\xC0\x80";
        } else {
            fixed.push_back(bytes[i]);
        }
    }
    return Tcl_NewStringObj(fixed.data(), (int)fixed.size());
}

Tcl_Obj *stringForm(JovJSValue *value, const char *fallback)
{
    size_t length = 0;
    const char *bytes = JovJSValue_toString(value, &length);
    if (bytes == nullptr) {
        JovJSContext_clearException(JovJSValue_getContext(value));
        return fallback != nullptr ? Tcl_NewStringObj(fallback, -1) : nullptr;
    }
    return cesuToTcl(bytes, length);
}

Tcl_Obj *toTclValue(JovJSValue *value)
{
    switch (JovJSValue_getTag(value)) {
    case JOVJS_KIND_UNINITIALIZED:
        return Tcl_NewStringObj("<uninitialized>", -1);
    case JOVJS_KIND_UNDEFINED:
    case JOVJS_KIND_CATCH_OFFSET:
        return Tcl_NewStringObj("<undefined>", -1);
    case JOVJS_KIND_NULL:
        return Tcl_NewStringObj("<null>", -1);
    case JOVJS_KIND_OBJECT:
        return stringForm(value, "<object>");
    case JOVJS_KIND_EXCEPTION:
        return stringForm(value, "<exception>");
    case JOVJS_KIND_STRING:
        return stringForm(value, "");
    case JOVJS_KIND_SYMBOL:
        return stringForm(value, "<symbol>");
    case JOVJS_KIND_INT:
        return Tcl_NewWideIntObj((Tcl_WideInt)JovJSValue_toInt64(value));
    case JOVJS_KIND_BOOL:
        return Tcl_NewIntObj(JovJSValue_toBool(value));
    case JOVJS_KIND_FLOAT:
        return Tcl_NewDoubleObj(JovJSValue_toFloat(value));
    case JOVJS_KIND_BIGINT:
        return Tcl_NewStringObj("<bigint>", -1);
    default:
        return Tcl_NewStringObj("<ERROR>", -1);
    }
}

int setValueResult(Tcl_Interp *interp, JovJSValue *value)
{
    Tcl_Obj *result = toTclValue(value);
    if (result == nullptr) {
        setError(interp, "invalid value");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/* A Tcl argument as the JavaScript value a caller expects: an integer or
 * a number when it reads as one, else its string. The argument borrows the
 * object's string, which lives as long as objv does. Filled in place: a
 * record built aside and copied over would be read back whole right after
 * its fields were stored, which stalls the processor's store forwarding. */
[[gnu::always_inline]] inline void argumentOf(Tcl_Obj *arg, JovJSArgument &a)
{
    /* An integer object (Tcl's "int" type keeps a long, 64 bits here) is
     * read in place: Tcl_GetWideIntFromObj would give the same value. */
    static const Tcl_ObjType *const intType = Tcl_GetObjType("int");
    if (sizeof(long) == sizeof(int64_t) && intType != nullptr && arg->typePtr == intType) {
        a.kind = JOVJS_KIND_INT;
        a.integer = (int64_t)arg->internalRep.longValue;
        return;
    }
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(nullptr, arg, &wide) == TCL_OK) {
        a.kind = JOVJS_KIND_INT;
        a.integer = (int64_t)wide;
        return;
    }
    if (Tcl_GetDoubleFromObj(nullptr, arg, &a.number) == TCL_OK) {
        a.kind = JOVJS_KIND_FLOAT;
        return;
    }
    int length = 0;
    a.kind = JOVJS_KIND_STRING;
    a.bytes = Tcl_GetStringFromObj(arg, &length);
    a.length = length;
}

/* ---- memory ---- */

/* The error of a run that failed for memory in the result (kept out of
 * memoryError, which every call passes). */
[[gnu::noinline, gnu::cold]] void setMemoryError(Tcl_Interp *interp, JovJSRuntime *runtime)
{
    setError(interp, "out of memory (JavaScript memory limit " +
                         std::to_string(JovJSRuntime_getMemoryLimit(runtime)) + " bytes)");
    Tcl_SetErrorCode(interp, "JOVSCRIPT", "MEMORY", nullptr);
}

/* The error of a run that failed for memory; false when it did not. */
bool memoryError(Tcl_Interp *interp, JovJSContext *context)
{
    JovJSRuntime *runtime = JovJSContext_getRuntime(context);
    if (!JovJSRuntime_takeOutOfMemory(runtime)) {
        return false;
    }
    setMemoryError(interp, runtime);
    return true;
}

/* ---- the operations shared by handles and the default context ---- */

int doEval(Tcl_Interp *interp, JovJSContext *context, Tcl_Obj *script)
{
    int length = 0;
    const char *bytes = Tcl_GetStringFromObj(script, &length);
    LimitGuard limits(interp, context);
    JovJSValue *value = JovJSContext_eval(context, bytes, length, "<tcl>", 0);
    if (limits.stopped()) {
        JovJSValue_release(value);
        return TCL_ERROR;
    }
    if (memoryError(interp, context)) {
        JovJSValue_release(value);
        return TCL_ERROR;
    }
    if (value == nullptr) {
        setError(interp, "error in script");
        return TCL_ERROR;
    }
    int status;
    if (JovJSValue_isException(value)) {
        setError(interp, "exception");
        status = TCL_ERROR;
    } else {
        status = setValueResult(interp, value);
    }
    JovJSValue_release(value);
    return status;
}

/* A number or boolean result in the interpreter's result: written into the
 * result object when the interpreter alone holds it (a command starts with
 * a fresh empty one), so a call allocates no object for it. */
void setWideResult(Tcl_Interp *interp, Tcl_WideInt value)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
    } else {
        Tcl_SetWideIntObj(result, value);
    }
}

void setDoubleResult(Tcl_Interp *interp, double value)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        Tcl_SetObjResult(interp, Tcl_NewDoubleObj(value));
    } else {
        Tcl_SetDoubleObj(result, value);
    }
}

void setBooleanResult(Tcl_Interp *interp, int value)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(value));
    } else {
        Tcl_SetIntObj(result, value);
    }
}

/* A short string result (CESU-8) in the interpreter's result, as
 * cesuToTcl makes it; written into the result object when the interpreter
 * alone holds it. */
void setTextResult(Tcl_Interp *interp, const char *bytes, size_t length)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result) || memchr(bytes, 0, length) != nullptr) {
        Tcl_SetObjResult(interp, cesuToTcl(bytes, length));
    } else {
        Tcl_SetStringObj(result, bytes, (int)length);
    }
}

/* A call's result as the interpreter's result: numbers, booleans, null,
 * undefined and short strings straight from the host values (as toTclValue
 * gives them), anything else through its value record, released here. */
int setCallResult(Tcl_Interp *interp, JovJSContext *context, int failure, JovJSResult &result)
{
    if (result.value == nullptr) {
        switch (failure == 0 ? result.kind : -1) {
        case JOVJS_KIND_INT:
            setWideResult(interp, (Tcl_WideInt)result.integer);
            return TCL_OK;
        case JOVJS_KIND_FLOAT:
            setDoubleResult(interp, result.number);
            return TCL_OK;
        case JOVJS_KIND_BOOL:
            setBooleanResult(interp, (int)result.integer);
            return TCL_OK;
        case JOVJS_KIND_UNDEFINED:
            Tcl_SetObjResult(interp, Tcl_NewStringObj("<undefined>", -1));
            return TCL_OK;
        case JOVJS_KIND_NULL:
            Tcl_SetObjResult(interp, Tcl_NewStringObj("<null>", -1));
            return TCL_OK;
        case JOVJS_KIND_STRING:
            setTextResult(interp, result.text, (size_t)result.integer);
            return TCL_OK;
        default:
            setError(interp, "function call failed");
            return TCL_ERROR;
        }
    }
    int status;
    if (JovJSValue_isException(result.value)) {
        /* A throwing function is an error, reported like eval's. */
        JovJSContext_reportException(context);
        setError(interp, "exception");
        status = TCL_ERROR;
    } else {
        status = setValueResult(interp, result.value);
    }
    JovJSValue_release(result.value);
    return status;
}

/* Calls the global function `name` with the arguments in args, filled
 * from the call's objects. Tcl code runs during the call only through the
 * interpreter's limit handlers, and the limit guard keeps the context
 * alive for them. */
[[gnu::always_inline]] inline int callWith(Tcl_Interp *interp, JovJSContext *context, const char *name, int argc,
                                          const JovJSArgument *args)
{
    LimitGuard limits(interp, context);
    JovJSResult result; /* filled by the call */
    int failure = JovJSContext_callGlobalResult(context, name, argc, args, &result);
    if (failure == 1) {
        setError(interp, "invalid function name");
        return TCL_ERROR;
    }
    if (failure == 2) {
        setError(interp, "not a function");
        return TCL_ERROR;
    }
    if (limits.stopped() || memoryError(interp, context)) {
        JovJSValue_release(result.value);
        return TCL_ERROR;
    }
    return setCallResult(interp, context, failure, result);
}

/* A call with more arguments than fit on the stack: their records go in
 * a vector (kept apart, so that short calls make none). */
[[gnu::noinline]] int callWithMany(Tcl_Interp *interp, JovJSContext *context, const char *name, int objc,
                                   Tcl_Obj *const objv[])
{
    std::vector<JovJSArgument> args((size_t)(objc - 1));
    for (int i = 1; i < objc; i++) {
        argumentOf(objv[i], args[(size_t)(i - 1)]);
    }
    return callWith(interp, context, name, objc - 1, args.data());
}

/* Calls the global function named by objv[0] with the other objects as
 * arguments. */
int doCall(Tcl_Interp *interp, JovJSContext *context, int objc, Tcl_Obj *const objv[])
{
    const char *name = TclGetString(objv[0]);
    if (*name == '\0') {
        setError(interp, "invalid empty function name");
        return TCL_ERROR;
    }
    /* Short argument lists stay on the stack: a call allocates nothing of
     * its own but the result. */
    constexpr int kInline = 8;
    if (objc - 1 > kInline) {
        return callWithMany(interp, context, name, objc, objv);
    }
    JovJSArgument args[kInline];
    for (int i = 1; i < objc; i++) {
        argumentOf(objv[i], args[i - 1]);
    }
    return callWith(interp, context, name, objc - 1, args);
}

int doRegister(Tcl_Interp *interp, JovJSContext *context, int objc, Tcl_Obj *const objv[])
{
    for (int i = 0; i < objc; i++) {
        const char *feature = Tcl_GetString(objv[i]);
        /* A safe interpreter gets no files, processes or threads. */
        bool refused = Tcl_IsSafe(interp) &&
                       (Jov_strcasecmp(feature, "system") == 0 || Jov_strcasecmp(feature, "worker") == 0 ||
                        Jov_strcasecmp(feature, "web") == 0);
        if (refused || JovJSContext_register(context, feature) != 0) {
            setError(interp, std::string("invalid feature \"") + feature + "\"");
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

enum class Sub { Delete, Register, Eval, Call, Step };

/* One subcommand on a handle's context; objv starts after the subcommand. */
int subcommand(Tcl_Interp *interp, VornUtilsHandleType *type, const char *name, JovJSContext *context, Sub sub,
               int objc, Tcl_Obj *const objv[], int usageSkip, Tcl_Obj *const usageObjv[])
{
    switch (sub) {
    case Sub::Delete: {
        std::string copy = name;
        void *object = VornUtils_detachHandle(type, copy.c_str());
        JovJSContext_release(static_cast<JovJSContext *>(object));
        return TCL_OK;
    }
    case Sub::Register:
        return doRegister(interp, context, objc, objv);
    case Sub::Eval:
        if (objc != 1) {
            Tcl_WrongNumArgs(interp, usageSkip, usageObjv, "script");
            return TCL_ERROR;
        }
        return doEval(interp, context, objv[0]);
    case Sub::Call:
        if (objc < 1) {
            Tcl_WrongNumArgs(interp, usageSkip, usageObjv, "f ?arg ...?");
            return TCL_ERROR;
        }
        return doCall(interp, context, objc, objv);
    case Sub::Step: {
        LimitGuard limits(interp, context);
        int done = JovJSContext_step(context);
        if (limits.stopped()) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(done));
        return TCL_OK;
    }
    }
    setError(interp, "internal error (unsupported option)");
    return TCL_ERROR;
}

const char *const handleOptions[] = {"delete", "register", "eval", "call", "step", nullptr};

int handleCommand(VornUtilsHandleType *type, Tcl_HashEntry *, const char *name, void *object, void *,
                  Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], handleOptions, sizeof(char *), "option", 0, &index) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    auto *context = JovJSContext_retain(static_cast<JovJSContext *>(object));
    int status = subcommand(interp, type, name, context, static_cast<Sub>(index), objc - 2, objv + 2, 2, objv);
    JovJSContext_release(context);
    return status;
}

const char *const mainOptions[] = {"create", "delete", "register", "eval", "call", "step", nullptr};

int jovscriptCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], mainOptions, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == 0) { /* create */
        JovJSRuntime *runtime = newRuntime(interp);
        JovJSContext *context = runtime != nullptr ? JovJSContext_create(runtime, nullptr) : nullptr;
        JovJSRuntime_release(runtime);
        const char *name = context != nullptr ? VornUtils_registerHandleIn(type, interp, nullptr, context) : nullptr;
        if (name == nullptr) {
            JovJSContext_release(context);
            setError(interp, "could not create context.");
            return TCL_ERROR;
        }
        std::string handle = name;
        if (VornUtils_createHandleCommand(type, handle.c_str(), handleCommand, nullptr, nullptr) == nullptr) {
            VornUtils_deleteHandle(type, handle.c_str());
            setError(interp, "could not create context.");
            return TCL_ERROR;
        }
        JovJSContext_loadSystem(context, nullptr, 0, nullptr);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.c_str(), -1));
        return TCL_OK;
    }
    if (index == 1) { /* delete */
        for (int i = 2; i < objc; i++) {
            const char *name = Tcl_GetString(objv[i]);
            void *object = VornUtils_detachHandle(type, name);
            if (object == nullptr) {
                setError(interp, std::string("can not find context \"") + name + "\"");
                return TCL_ERROR;
            }
            JovJSContext_release(static_cast<JovJSContext *>(object));
        }
        return TCL_OK;
    }
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name ?args?");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    auto *context = static_cast<JovJSContext *>(VornUtils_getHandle(type, name));
    if (context == nullptr) {
        setError(interp, std::string("context \"") + name + "\" doesn't exist");
        return TCL_ERROR;
    }
    static const Sub subs[] = {Sub::Delete, Sub::Delete, Sub::Register, Sub::Eval, Sub::Call, Sub::Step};
    JovJSContext_retain(context);
    int status = subcommand(interp, type, name, context, subs[index], objc - 3, objv + 3, 3, objv);
    JovJSContext_release(context);
    return status;
}

int evalCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "script");
        return TCL_ERROR;
    }
    JovscriptState *state = stateOf(static_cast<VornUtilsEnv *>(clientData));
    JovJSContext *context = state != nullptr ? defaultContext(interp, state) : nullptr;
    if (context == nullptr) {
        setError(interp, "no context available");
        return TCL_ERROR;
    }
    JovJSContext_retain(context);
    int status = doEval(interp, context, objv[1]);
    JovJSContext_release(context);
    return status;
}

int callCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "f ?arg...?");
        return TCL_ERROR;
    }
    JovscriptState *state = stateOf(static_cast<VornUtilsEnv *>(clientData));
    JovJSContext *context = state != nullptr ? defaultContext(interp, state) : nullptr;
    if (context == nullptr) {
        setError(interp, "no context available");
        return TCL_ERROR;
    }
    /* The default context lives as long as the interpreter's state; only
     * limit handlers could run Tcl code during the call, and doCall's
     * limit guard keeps the context for them. */
    return doCall(interp, context, objc - 1, objv + 1);
}

int stacksizeCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?stacksize?");
        return TCL_ERROR;
    }
    JovscriptState *state = stateOf(static_cast<VornUtilsEnv *>(clientData));
    if (state != nullptr && state->runtime == nullptr) {
        state->runtime = newRuntime(interp);
    }
    if (state == nullptr || state->runtime == nullptr) {
        setError(interp, "no runtime available");
        return TCL_ERROR;
    }
    if (objc == 1) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)JovJSRuntime_getStackSize(state->runtime)));
        return TCL_OK;
    }
    Tcl_WideInt size = 0;
    if (Tcl_GetWideIntFromObj(nullptr, objv[1], &size) != TCL_OK || size < 0 ||
        JovJSRuntime_setStackSize(state->runtime, (size_t)size) != 0) {
        setError(interp, "invalid stack size");
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * jovscript::memorylimit ?-interp path? ?bytes?: the memory limit of the
 * JavaScript runtimes of an interpreter (the caller's, or a descendant
 * named by path): its default runtime at once, and every runtime made for
 * it afterwards; the result is the limit. Only a trusted interpreter may
 * set it (0: no limit); a safe one may read its own.
 */
int memorylimitCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *target = interp;
    int first = 1;
    if (objc >= 2 && strcmp(Tcl_GetString(objv[1]), "-interp") == 0) {
        if (objc < 3) {
            Tcl_WrongNumArgs(interp, 1, objv, "?-interp path? ?bytes?");
            return TCL_ERROR;
        }
        target = Tcl_GetChild(interp, Tcl_GetString(objv[2]));
        if (target == nullptr) {
            return TCL_ERROR;
        }
        first = 3;
    }
    if (objc - first > 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-interp path? ?bytes?");
        return TCL_ERROR;
    }
    VornUtilsEnv *env = target == interp ? static_cast<VornUtilsEnv *>(clientData) : Jovscript_getEnv(target);
    JovscriptState *state = env != nullptr ? stateOf(env) : nullptr;
    if (state == nullptr) {
        setError(interp, std::string("no jovscript in interpreter \"") + Tcl_GetString(objv[2]) + "\"");
        return TCL_ERROR;
    }
    if (objc == first) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)state->memoryLimit));
        return TCL_OK;
    }
    if (Tcl_IsSafe(interp)) {
        setError(interp, "permission denied: safe interpreters cannot change the JavaScript memory limit");
        return TCL_ERROR;
    }
    Tcl_WideInt bytes = 0;
    if (Tcl_GetWideIntFromObj(nullptr, objv[first], &bytes) != TCL_OK || bytes < 0) {
        setError(interp, "invalid memory limit \"" + std::string(Tcl_GetString(objv[first])) +
                             "\": must be a byte count, 0 for none");
        return TCL_ERROR;
    }
    state->memoryLimit = (size_t)bytes;
    if (state->runtime != nullptr) {
        JovJSRuntime_setMemoryLimit(state->runtime, state->memoryLimit);
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)state->memoryLimit));
    return TCL_OK;
}

int createCommands(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data)
{
    auto *state = reinterpret_cast<JovscriptState *>(data);
    if (!state->memoryLimitChosen) {
        state->memoryLimit = Tcl_IsSafe(interp) ? kSafeMemoryLimit : JovJSRuntime_defaultMemoryLimit();
        state->memoryLimitChosen = true;
    }
    VornUtilsHandleType *contexts = VornUtils_getHandleType(env, kContextType);
    VornUtilsHandleType *runtimes = VornUtils_getHandleType(env, kRuntimeType);
    if (contexts == nullptr || runtimes == nullptr) {
        setError(interp, "out of memory");
        return TCL_ERROR;
    }
    VornUtils_setReleaseProc(contexts, releaseContext);
    VornUtils_setReleaseProc(runtimes, releaseRuntime);
    if (VornUtilsEnv *global = VornUtils_lockGlobalEnv("jovscript")) {
        VornUtils_setReleaseProc(VornUtils_getHandleType(global, kContextType), releaseContext);
        VornUtils_unlockGlobalEnv(global);
    }
    Tcl_CreateObjCommand(interp, "jovscript", jovscriptCmd, contexts, nullptr);
    Tcl_CreateObjCommand(interp, "jovscript::eval", evalCmd, env, nullptr);
    Tcl_CreateObjCommand(interp, "jovscript::call", callCmd, env, nullptr);
    Tcl_CreateObjCommand(interp, "jovscript::stacksize", stacksizeCmd, env, nullptr);
    Tcl_CreateObjCommand(interp, "jovscript::memorylimit", memorylimitCmd, env, nullptr);
    return TCL_OK;
}

void interpFini(Tcl_Interp *, VornUtilsEnv *, VornModuleData *data)
{
    auto *state = reinterpret_cast<JovscriptState *>(data);
    if (state->context != nullptr) {
        JovJSContext_setWakeHook(state->context, nullptr, nullptr);
        if (state->eventSource) {
            Tcl_DeleteEventSource(setupProc, checkProc, state);
            Tcl_DeleteEvents(deleteStepEvent, state);
        }
        JovJSContext_release(state->context);
        state->context = nullptr;
    }
    JovJSRuntime_release(state->runtime);
    state->runtime = nullptr;
}

} // namespace

extern "C" int JovScriptTclStub_init(void *table)
{
    auto *stub = static_cast<JovScriptTclStub *>(table);
    if (stub == nullptr) {
        return -1;
    }
    stub->count = 1;
    stub->contextFromHandle = Jovscript_contextFromHandle;
    return 0;
}

extern "C" JovJSContext *Jovscript_contextFromHandle(Tcl_Interp *interp, const char *handle)
{
    VornUtilsEnv *env = Jovscript_getEnv(interp);
    VornUtilsHandleType *type = env != nullptr ? VornUtils_getHandleType(env, kContextType) : nullptr;
    auto *context = type != nullptr ? static_cast<JovJSContext *>(VornUtils_getHandle(type, handle)) : nullptr;
    return JovJSContext_retain(context);
}
