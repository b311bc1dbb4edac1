/*
 * console.cpp -- the engine's wrapper over Tk's `console` command in the
 * main interpreter: eval goes to the console interpreter as before, while
 * show, hide and title are handed to ::vorn::console::console, the script
 * library's console window (lib/vconsole.tcl, loaded into the console
 * interpreter by the engine's console.tcl). Creating the console lives in
 * tklayer.cpp.
 */
#include <tcl.h>

#include <new>

#include "tklayer.h"

namespace {

/* What ::console was before the wrapper: called to reach the console
 * interpreter, deleted with the wrapper. */
struct WrappedConsole {
    Tcl_CmdInfo tk;
};

/* Hands {console eval script} to Tk's console command. */
int forward(WrappedConsole *wrapped, Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *script)
{
    Tcl_Obj *words[] = {name, Tcl_NewStringObj("eval", -1), script};
    for (Tcl_Obj *word : words) {
        Tcl_IncrRefCount(word);
    }
    int code = wrapped->tk.objProc(wrapped->tk.objClientData, interp, 3, words);
    for (Tcl_Obj *word : words) {
        Tcl_DecrRefCount(word);
    }
    return code;
}

int consoleCmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"eval", "hide", "show", "title", nullptr};
    enum class Option { Eval, Hide, Show, Title };
    auto *wrapped = static_cast<WrappedConsole *>(data);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *script = nullptr;
    switch (Option(index)) {
    case Option::Eval:
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "script");
            return TCL_ERROR;
        }
        script = objv[2];
        break;
    case Option::Hide:
    case Option::Show:
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        script = Tcl_NewStringObj(Option(index) == Option::Hide ? "::vorn::console::console hide"
                                                                : "::vorn::console::console show",
                                  -1);
        break;
    case Option::Title:
        if (objc > 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "?title?");
            return TCL_ERROR;
        }
        script = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj("::vorn::console::console", -1));
        Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj("title", -1));
        if (objc == 3) {
            Tcl_ListObjAppendElement(nullptr, script, objv[2]);
        }
        break;
    }
    return forward(wrapped, interp, objv[0], script);
}

void deleteConsoleCmd(ClientData data)
{
    auto *wrapped = static_cast<WrappedConsole *>(data);
    if (wrapped->tk.deleteProc != nullptr) {
        wrapped->tk.deleteProc(wrapped->tk.deleteData);
    }
    delete wrapped;
}

} // namespace

void vornWrapConsoleCommand(Tcl_Interp *interp)
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, "::console", &info) || info.objProc == nullptr) {
        return;
    }
    auto *wrapped = new (std::nothrow) WrappedConsole{info};
    if (wrapped == nullptr) {
        return; /* Tk's console command stays as it is */
    }
    Tcl_CmdInfo replaced = info;
    replaced.isNativeObjectProc = 1;
    replaced.objProc = consoleCmd;
    replaced.objClientData = wrapped;
    replaced.deleteProc = deleteConsoleCmd;
    replaced.deleteData = wrapped;
    Tcl_SetCommandInfo(interp, "::console", &replaced);
}
