/*
 * testhooks.cpp -- commands that let the engine's own checks reach paths a
 * script cannot otherwise reach: a panic, a registered main window for the
 * single-instance hand-off, and the deletion of the main interpreter; and a
 * built-in pass phrase taken from the environment. This
 * file is linked only into the engine's test build (vorn-testhooks), never
 * into the shipped engine; there the commands exist only when the
 * environment variable VORN_TEST_HOOKS is set.
 */
#include <stdlib.h>

#include <string>

#include "engine_internal.h"

namespace {

/* ::vorn::testhook::panic text: Tcl_Panic with the text. */
int panicCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "text");
        return TCL_ERROR;
    }
    Tcl_Panic("%s", Tcl_GetString(objv[1]));
    return TCL_ERROR;
}

/* The script run in the main interpreter when a peer asks to raise the
 * registered window. */
std::string raiseScript;

void raiseWindow(void *, VornWindow window)
{
    Tcl_Interp *interp = vornMainInterp();
    if (interp == nullptr || Tcl_InterpDeleted(interp) || raiseScript.empty()) {
        return;
    }
    std::string script = raiseScript + " " + std::to_string((unsigned long long)window);
    if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundError(interp);
    }
}

/* ::vorn::testhook::setMainWindow window ?script?: registers window as the
 * main window; script (with the window appended) runs when it is raised. */
int setMainWindowCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "window ?script?");
        return TCL_ERROR;
    }
    Tcl_WideInt window;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &window) != TCL_OK) {
        return TCL_ERROR;
    }
    raiseScript = objc == 3 ? Tcl_GetString(objv[2]) : "";
    controlWindowSetMain(VornWindow(window), raiseWindow, nullptr);
    return TCL_OK;
}

/* ::vorn::testhook::deleteInterp: deletes the interpreter running the
 * script, which goes on to its end. */
int deleteInterpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "");
        return TCL_ERROR;
    }
    Tcl_DeleteInterp(interp);
    return TCL_OK;
}

} // namespace

static void createTestHooks(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorn::testhook::panic", panicCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::vorn::testhook::setMainWindow", setMainWindowCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::vorn::testhook::deleteInterp", deleteInterpCmd, nullptr, nullptr);
}

/* Linking this file is what turns the hooks on: start-up finds the
 * creator set. */
[[maybe_unused]] static const bool hooksLinked = (vornCreateTestHooks = createTestHooks, true);

/* VORN_TEST_PASSPHRASE (with VORN_TEST_HOOKS): the engine's built-in pass
 * phrase, as a build that sets VORN_DEFAULT_PASSPHRASE has it. */
static const char *testPassphrase()
{
    const char *phrase = getenv("VORN_TEST_PASSPHRASE");
    return getenv("VORN_TEST_HOOKS") != nullptr && phrase != nullptr && *phrase != '\0' ? phrase : nullptr;
}
[[maybe_unused]] static const bool passphraseSet = (vornTestPassphrase = testPassphrase(), true);
