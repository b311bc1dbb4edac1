/*
 * jovgpu_package.cpp -- the Tcl package jovgpu: the jovgpu command
 * (create, delete), one handle command per application that opens it and
 * shows a window with a view, and an event source that runs the frames
 * inside the Tcl event loop on a 60 Hz deadline without spinning.
 */
#include "jovgpu/package.h"

#include "vornpkg/module.h"
#include "vornpkg/registry.h"
#include "vornpkg/tclcompat.h"

#include <jovsal/jtime.h>
#include <jovsal/log.h>

namespace {

const char kTag[] = "jovgpu";
// Microseconds per frame at 60 Hz: 1000000 / 60 = 16666, rounded down. Jtime_ticksus counts in the
// same unit, so the two can be added directly.
const int64_t kFramePeriod = 16666;

// The state behind one handle. The handle table, the Tcl command, the event source and the file
// handler each keep a raw pointer to it, so every one of them must be cut loose before the memory,
// which comes from Tcl_Alloc, is freed.
struct JovgpuHandle {
    // Null once handleRelease has started: the handle table is then already letting go of the
    // record and must not be asked to detach it.
    VornUtilsHandleType *type;
    JovGPUApplication *application;
    const char *name;
    Tcl_Command command;
    // 1 once the event source exists, so that a second window opened on the same handle does not
    // add a second source for the same record.
    int eventSource;
    int64_t deadline; /* start of the next frame, microseconds */
    int fd;           /* the window system's connection, watched by Tcl; -1 */
};

/* X input arrived: the check procedure of the event source handles it. */
void connectionReadable(void *, int)
{
}

void eventSetup(void *clientData, int)
{
    auto *record = static_cast<JovgpuHandle *>(clientData);
    if (JovGPUApplication_getWindowCount(record->application) == 0) {
        return;  // nothing shown: no reason to wake the loop
    }
    // Limits how long Tcl may sleep. With 5000 microseconds left the limit is 0 s and 5000 us;
    // when the deadline has passed or input is pending it stays zero, so the loop polls and
    // eventCheck gets its turn at once.
    int64_t wait = record->deadline - Jtime_ticksus();
    Tcl_Time time{0, 0};
    if (wait > 0 && !JovGPUApplication_hasPendingInput(record->application)) {
        time.sec = static_cast<long>(wait / 1000000);
        time.usec = static_cast<long>(wait % 1000000);
    }
    Tcl_SetMaxBlockTime(&time);
}

void eventCheck(void *clientData, int)
{
    auto *record = static_cast<JovgpuHandle *>(clientData);
    // An application that is terminating may have lost its windows already, yet its queued second
    // half still needs a runonce, so that state is let through.
    if (JovGPUApplication_getWindowCount(record->application) == 0 &&
        JovGPUApplication_getState(record->application) != JOVGPU_APP_TERMINATING) {
        return;
    }
    int64_t now = Jtime_ticksus();
    if (now >= record->deadline) {
        // Stepping from the old deadline keeps frames on an even grid. With a deadline of 100000
        // and a now of 105000 the next one is 116666; at a now of 150000 that would already be
        // past, so it becomes 166666 and the missed frames are dropped instead of run in a burst.
        record->deadline += kFramePeriod;
        if (record->deadline < now) {
            record->deadline = now + kFramePeriod;  // late: start the grid again
        }
    } else if (!JovGPUApplication_hasPendingInput(record->application)) {
        // Tcl woke for something else and no frame is due. Pending input does run a frame early,
        // and leaves the deadline where it was.
        return;
    }
    JovGPUApplication_runonce(record->application);
}

// The common end of a record, reached from the handle table, from the command's deletion and from
// the failure path of create. The caller must already have removed the links from the table and
// the command; the record is freed on return.
void destroyRecord(JovgpuHandle *record)
{
    // The event source and the file handler have the record as client data, so they go first,
    // before the application pointer is cleared and the memory freed.
    if (record->eventSource) {
        Tcl_DeleteEventSource(eventSetup, eventCheck, record);
        record->eventSource = 0;
    }
    if (record->fd >= 0) {
        Tcl_DeleteFileHandler(record->fd);
        record->fd = -1;
    }
    /* A handle that goes takes its windows along: terminate, then let the
     * queued second half run before the last reference is dropped. */
    JovGPUApplication *application = record->application;
    record->application = nullptr;
    if (application != nullptr) {
        JovGPUApplication_terminate(application);
        // Off the main thread terminate just queues its second half. No event source is left to
        // run it, so one runonce does it here.
        if (JovGPUApplication_getState(application) == JOVGPU_APP_TERMINATING) {
            JovGPUApplication_runonce(application);
        }
        JovGPUApplication_release(application);
    }
    Tcl_Free(reinterpret_cast<char *>(record));
}

// The way in from the handle table, installed by createCommands; handleDeleteProc is the way in
// from the Tcl command. Each one breaks the link to the other side before destroyRecord, so the
// record is destroyed once.
void handleRelease(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    auto *record = static_cast<JovgpuHandle *>(object);
    record->type = nullptr;
    /* The command must not outlive the record. */
    if (record->command != nullptr) {
        Tcl_CmdInfo info;
        if (Tcl_GetCommandInfoFromToken(record->command, &info)) {
            // The command itself stays. With null client data a later call answers that the handle
            // is gone, and with no delete procedure its later deletion does not reach the freed
            // record.
            info.objClientData = nullptr;
            info.deleteProc = nullptr;
            info.deleteData = nullptr;
            Tcl_SetCommandInfoFromToken(record->command, &info);
        }
        record->command = nullptr;
    }
    destroyRecord(record);
}

void handleDeleteProc(void *clientData)
{
    auto *record = static_cast<JovgpuHandle *>(clientData);
    record->command = nullptr;
    // Takes the name out of the table, so that a lookup by name can no longer return the record
    // about to be freed.
    if (record->type != nullptr && record->name != nullptr) {
        VornUtils_detachHandle(record->type, record->name);
    }
    destroyRecord(record);
}

/* The handle takes no words: each call opens one more window, so words a
 * caller meant for something else are refused rather than ignored. */
int handleCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *record = static_cast<JovgpuHandle *>(clientData);
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    if (record == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("application handle is gone", -1));
        return TCL_ERROR;
    }
    JovGPUApplication *application = record->application;
    // For an application that is already prepared or running, open returns 0 without trying a
    // back-end again, so later calls just add a window.
    if (JovGPUApplication_open(application, "") != 0) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("could not open application.", -1));
        return TCL_ERROR;
    }
    JovGPUWindow *window = JovGPUApplication_createWindow(application, nullptr, record);
    if (window == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("window creation failed.", -1));
        return TCL_ERROR;
    }
    JovGPUView *view = JovGPUWindow_createView(window, nullptr, application);
    if (view == nullptr) {
        // createWindow has already put the window in the application's registry, which holds its
        // own reference; releasing ours alone would leave an empty window there.
        JovGPUWindow_terminate(window);
        JovGPUWindow_release(window);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("window creation failed.", -1));
        return TCL_ERROR;
    }
    JovGPUView_map(view);
    JovGPUWindow_map(window);
    JovGPUView_release(view);  // the window's tree holds it
    JovGPUWindow_release(window);
    if (!record->eventSource) {
        // The deadline starts at the present moment, so the first frame is due as soon as Tcl next
        // checks its event sources.
        record->deadline = Jtime_ticksus();
        Tcl_CreateEventSource(eventSetup, eventCheck, record);
        record->eventSource = 1;
    }
    int fd = JovGPUApplication_getEventFd(application);
    // A back-end without a connection reports -1; frames are then paced by the deadline and
    // hasPendingInput alone. The descriptor is taken once per record, with the first window that
    // has one.
    if (record->fd < 0 && fd >= 0) {
        record->fd = fd;
        Tcl_CreateFileHandler(fd, TCL_READABLE, connectionReadable, record);
    }
    return TCL_OK;
}

int jovgpuCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    static const char *const options[] = {"create", "delete", nullptr};
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index = 0;
    // With flags of 0 Tcl also accepts unique abbreviations, so "cre" selects create. The index
    // follows the order of the options table: 0 is create, 1 is delete.
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (index == 0) {
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        auto *record = reinterpret_cast<JovgpuHandle *>(Tcl_Alloc(sizeof(JovgpuHandle)));
        *record = JovgpuHandle{type, nullptr, nullptr, nullptr, 0, 0, -1};
        record->application = JovGPUApplication_create();
        if (record->application == nullptr) {
            Tcl_Free(reinterpret_cast<char *>(record));
            Tcl_SetObjResult(interp, Tcl_NewStringObj("could not create application.", -1));
            return TCL_ERROR;
        }
        record->name = VornUtils_registerHandleIn(type, interp, nullptr, record);
        if (record->name == nullptr) {
            JovGPUApplication_release(record->application);
            Tcl_Free(reinterpret_cast<char *>(record));
            Tcl_SetObjResult(interp, Tcl_NewStringObj("could not create application.", -1));
            return TCL_ERROR;
        }
        // The name returned by the handle table is also the command's name, so the same word works
        // as a command, as an argument of delete and in the stub's lookup.
        record->command = Tcl_CreateObjCommand(interp, record->name, handleCmd, record, handleDeleteProc);
        if (record->command == nullptr) {
            // Without a command no delete procedure will ever run for this record, so both of its
            // steps are done by hand.
            VornUtils_detachHandle(type, record->name);
            destroyRecord(record);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(record->name, -1));
        return TCL_OK;
    }
    // Names are handled in order and the first unknown one stops the loop: in "delete a bad c", a
    // is already gone and c stays. Without names the call succeeds and does nothing.
    for (int i = 2; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        auto *record = static_cast<JovgpuHandle *>(VornUtils_getHandle(type, name));
        if (record == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can not find application \"%s\"", name));
            return TCL_ERROR;
        }
        /* Deleting the command ends the record through its delete procedure,
         * so the command can never reach a freed record. */
        if (record->command != nullptr) {
            // This runs handleDeleteProc, which frees the record; it must not be touched
            // afterwards.
            Tcl_DeleteCommandFromToken(interp, record->command);
        } else {
            VornUtils_detachHandle(type, name);
            destroyRecord(record);
        }
    }
    return TCL_OK;
}

int createCommands(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *)
{
    if (Tcl_IsSafe(interp)) {
        /* The package opens native windows: not for safe interpreters. */
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"jovgpu\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    VornUtilsHandleType *type = VornUtils_getHandleType(env, "jovgpu");
    if (type == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("could not create handle type.", -1));
        return TCL_ERROR;
    }
    VornUtils_setReleaseProc(type, handleRelease);
    VornUtilsEnv *global = VornUtils_lockGlobalEnv("jovgpu");
    if (global != nullptr) {
        VornUtils_unlockGlobalEnv(global);
    }
    Tcl_CreateObjCommand(interp, "jovgpu", jovgpuCmd, type, nullptr);
    return TCL_OK;
}

JovGPUApplication *stubGetApplication(Tcl_Interp *interp, const char *handle);

int stubInit(void *table)
{
    return JovGPUTclStub_init(table);
}

VornModule jovgpuModule = {
    JOVGPU_PACKAGE_NAME,    /* packageName */
    JOVGPU_PACKAGE_VERSION, /* version */
    "jovgpu",       /* envName */
    kTag,           /* logTag */
    "JovGPU",       /* logWord: "JovGPU global init" ... */
    0,              /* clientDataSize */
    stubInit,       /* stubInit */
    nullptr,        /* globalInitHook */
    nullptr,        /* globalFiniHook */
    createCommands,
    nullptr,        /* interpFiniHook */
    VORN_MODULE_STATE_INIT,
};

// Looks the handle up in the environment of the given interpreter. The result carries a new
// reference that the caller must release; a missing environment, type or handle gives null.
JovGPUApplication *stubGetApplication(Tcl_Interp *interp, const char *handle)
{
    VornUtilsEnv *env = VornModule_getEnv(&jovgpuModule, interp);
    VornUtilsHandleType *type = env ? VornUtils_getHandleType(env, "jovgpu") : nullptr;
    auto *record = type ? static_cast<JovgpuHandle *>(VornUtils_getHandle(type, handle)) : nullptr;
    return record ? JovGPUApplication_retain(record->application) : nullptr;
}

} // namespace

int Jovgpu_GlobalInit(Tcl_Interp *interp)
{
    return VornModule_globalInit(&jovgpuModule, interp);
}

int Jovgpu_InitStandAlone(Tcl_Interp *interp)
{
    return VornModule_initStandAlone(&jovgpuModule, interp);
}

int JovGPUTclStub_init(void *table)
{
    if (table == nullptr) {
        return -1;
    }
    JovLog_print(JOVLOG_DEBUG, nullptr, "Initializing JovGPU Tcl stub...");
    auto *stub = static_cast<JovGPUTclStub *>(table);
    stub->count = 1;
    stub->getApplication = stubGetApplication;
    return 0;
}
