/*
 * package.cpp -- the Tcl package scene 0.4 on the package kit's module
 * pattern: the per-interpreter state, `::scene::scene` (imported as
 * `scene`), the diagnostic `::scene::context` option matcher and
 * `scene::GLES`. The widget itself is widget.cpp's.
 */
#include "scenetcl_int.h"

#include "vornpkg/registry.h"
#include "vornpkg/tclcompat.h"

#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/options.h>
#include <jovsal/texttable.hpp>

#include <array>
#include <string_view>

#include <mutex>

namespace {

const char kTag[] = "scene";

/* The option names `::scene::context` matches against, in table order
 * ("-alphasize" is listed twice; the table keeps one). */
constexpr auto kContextOptions = jov::makeTextTable([] {
    // The array's length is deduced from the list, and contextOptions loops over the finished
    // table's size, so adding a name needs no count to be changed.
    return std::to_array<std::string_view>({
        "-version", "-rgba", "-redsize", "-greensize", "-bluesize", "-alphasize", "-doublebuffer",
        "-depth", "-depthsize", "-accum", "-accumredsize", "-accumgreensize", "-accumbluesize",
        "-accumalphasize", "-alpha", "-alphasize", "-stencil", "-stencilsize", "-auxbuffers",
    });
});

/* Built once per process; never freed (read until exit). */
JovOptions *contextOptions()
{
    static JovOptions *table = nullptr;
    static std::once_flag once;
    // call_once makes the table complete before any thread gets past it, which matters as
    // interpreters in several threads share it.
    std::call_once(once, [] {
        table = JovOptions_create();
        for (size_t i = 0; i < kContextOptions.size(); i++) {
            JovOptions_add(table, kContextOptions[i], -1);
        }
    });
    return table;
}

// A diagnostic: findings go to the process's standard output and the Tcl result stays empty. An
// unknown or ambiguous option is printed and is not a Tcl error, so the remaining words are still
// tried.
int contextCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    JovOptions *table = contextOptions();
    for (int i = 1; i < objc; ++i) {
        const char *arg = Tcl_GetString(objv[i]);
        int count = 0;
        JovRBTreeNode *node = JovOptions_match(table, arg, -1, &count);
        if (node == nullptr || count == 0) {
            printf("invalid option \"%s\"\n", arg);
        } else if (count == 1) {
            int32_t length = 0;
            const char *name = JovOptions_getOption(node, &length);
            // The name comes with its length and is printed by that length, not up to a
            // terminating NUL.
            printf("matched \"%s\" -> \"%.*s\"\n", arg, static_cast<int>(length), name);
        } else {
            printf("ambiguous option \"%s\"\n", arg);
            // The match gives the first node and a count, and the others are reached by stepping
            // through the table; the null test ends the walk if the table runs out first.
            for (int k = 0; k < count && node != nullptr; ++k) {
                int32_t length = 0;
                const char *name = JovOptions_getOption(node, &length);
                printf("  -> %.*s\n", static_cast<int>(length), name);
                node = JovOptions_getNext(table, node);
            }
        }
    }
    // C's stdout and Tcl's stdout channel buffer separately; flushing here keeps this text ahead
    // of what the script writes next.
    fflush(stdout);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Turns a GL constant's name into its number. A non-negative integer is returned as it is, with no
// check that GL knows it: "0x0DE1" gives 3553.
int glesCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "GLenum");
        return TCL_ERROR;
    }
    Tcl_WideInt number = 0;
    int64_t value = 0;
    // The null interpreter keeps a name from leaving Tcl's "expected integer" message. A negative
    // number such as -1 parses, so it skips the name lookup and ends at the error below.
    if (Tcl_GetWideIntFromObj(nullptr, objv[1], &number) == TCL_OK) {
        if (number >= 0) {
            Tcl_SetObjResult(interp, Tcl_NewWideIntObj(number));
            return TCL_OK;
        }
    } else if (Scene_lookupGLES(Tcl_GetString(objv[1]), &value) == 0) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid GL enum", -1));
    return TCL_ERROR;
}

/* The release hook of the "scenectx" handle type: the handle's window. */
void releaseContextWindow(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovGPUWindow_release(static_cast<JovGPUWindow *>(object));
}

/* The "scene::context" environment's finaliser: an application stored
 * as its client data is terminated and released. */
void contextEnvFini(Tcl_Interp *, VornUtilsEnv *env)
{
    // The pointer is taken out of the environment before termination starts, so anything run by
    // the termination finds no application there instead of one being torn down.
    auto *application = static_cast<JovGPUApplication *>(VornUtils_getClientData(env));
    VornUtils_setClientData(env, nullptr);
    if (application != nullptr) {
        JovGPUApplication_terminate(application);
        JovGPUApplication_release(application);
    }
}

/* The "scene::context" environment with its handle type "scenectx". */
int createContextEnv(Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornUtils_createEnv(interp, SCENE_CONTEXT_ENV);
    VornUtilsHandleType *type = env != nullptr ? VornUtils_getHandleType(env, SCENE_CONTEXT_HANDLE_TYPE) : nullptr;
    // The type is also null when the environment could not be made, so one test covers both.
    if (type == nullptr) {
        return TCL_ERROR;
    }
    VornUtils_setReleaseProc(type, releaseContextWindow);
    VornUtils_setFinalizer(env, contextEnvFini);
    return TCL_OK;
}

// The order matters: the stub tables must be filled before any other Tcl call, the
// safe-interpreter test must precede any command, and the state must be set before commands
// receive it as client data. A failed step returns at once, without removing commands already
// made.
int createCommands(Tcl_Interp *interp, VornUtilsEnv *, VornModuleData *data)
{
    /* This library calls Tcl and Tk through their stub tables. */
    if (Tcl_InitStubs(interp, VORN_TCL_STUBS_VERSION, 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_IsSafe(interp)) {
        /* The widget opens native windows: not for safe interpreters. */
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"scene\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    // The module data is this package's state block, sized by clientDataSize in sceneModule;
    // interpFini makes the same cast.
    auto *state = reinterpret_cast<ScenePackageState *>(data);
    JOV_ASSERT(state != nullptr);
    state->serial = 0;
    state->initState = -1;
    state->optionTable = nullptr;
    state->widgets = nullptr;
    state->application = nullptr;
    state->eventSource = 0;
    // Both function tables start empty with their ready flags at 0; jovTable fills the first when
    // a tensor is first needed, so loading this package does not load jov.
    state->jov = JovTclStub{};
    state->jovReady = 0;
    state->imvara = ImvaraTclStub{};
    state->imvaraReady = 0;
    if (Tcl_CreateObjCommand(interp, "::scene::scene", SceneTk_createCmd, state, nullptr) == nullptr) {
        return TCL_ERROR;
    }
    // Creating "::scene::scene" above also created the namespace, so it can be found here.
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, "::scene", nullptr, TCL_LEAVE_ERR_MSG);
    // Import takes only exported commands, hence the export first. The final 0 forbids
    // overwriting: if a global command named scene already exists, the import fails and so does
    // loading the package.
    if (ns == nullptr || Tcl_Export(interp, ns, "scene", 0) != TCL_OK ||
        Tcl_Import(interp, Tcl_GetGlobalNamespace(interp), "::scene::scene", 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (createContextEnv(interp) != TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("could not create the scene::context environment", -1));
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::scene::context", contextCmd, nullptr, nullptr);
    if (SceneTcl_createMatrixCmd(interp, state) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::scene::GLES", glesCmd, nullptr, nullptr);
    return TCL_OK;
}

// Declared ahead because sceneModule needs its address.
void interpFini(Tcl_Interp *, VornUtilsEnv *, VornModuleData *data);

// The fields are filled by position, so their order must follow VornModule's declaration.
VornModule sceneModule = {
    SCENE_PACKAGE_NAME,         /* packageName */
    SCENE_PACKAGE_VERSION,      /* version */
    "scene",                    /* envName */
    kTag,                       /* logTag */
    "Scene",                    /* logWord: "Scene global init" ... */
    sizeof(ScenePackageState),  /* clientDataSize */
    nullptr,                    /* stubInit */
    nullptr,                    /* globalInitHook */
    nullptr,                    /* globalFiniHook */
    createCommands,
    interpFini,
    VORN_MODULE_STATE_INIT,
};

} // namespace

namespace {

// The counterpart of createCommands: it hands the state block on for its contents to be freed.
void interpFini(Tcl_Interp *, VornUtilsEnv *, VornModuleData *data)
{
    SceneTk_freePackageState(reinterpret_cast<ScenePackageState *>(data));
}

} // namespace

VORN_MODULE_DEFINE(Scene, sceneModule)
