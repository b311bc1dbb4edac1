/*
 * mainloop.cpp -- the engine's shell loop over the main interpreter's
 * context: the script-visible command line, application init, then the
 * startup script or the interactive loop over standard input (the line
 * console on a terminal, lineconsole.cpp; otherwise plain reads, or a
 * readable handler while Tk's event loop runs), Tk's event loop, and the end
 * of the process through the `exit` command.
 */
#include <stdlib.h>
#include <string.h>

#include "engine_internal.h"
#include "engineplatform.h"
#include "jovsal/log.h"
#include "lineconsole.h"
#include "vorn/context.h"

extern "C" void TclpFindExecutable(const char *argv0);

void vornPrompt(Tcl_Interp *interp, VornContext *context);
void vornStdinHandler(ClientData clientData, int mask);

namespace {

void writeLine(int which, Tcl_Obj *text)
{
    Tcl_Channel channel = Tcl_GetStdChannel(which);
    if (channel == nullptr) {
        return;
    }
    Tcl_WriteObj(channel, text);
    Tcl_WriteChars(channel, "\n", 1);
    if (which == TCL_STDOUT) {
        Tcl_Flush(channel);
    }
}

void writeText(int which, const char *text)
{
    Tcl_Channel channel = Tcl_GetStdChannel(which);
    if (channel != nullptr) {
        Tcl_WriteChars(channel, text, -1);
    }
}

bool tkLoopReady()
{
    return vornTkHasMainLoop != nullptr && vornTkMainLoop != nullptr && vornTkHasMainLoop();
}

} // namespace

/* The command typed so far, unshared, ready to be appended to. */
Tcl_Obj *vornOwnCommand(VornContext *context)
{
    if (context->command == nullptr) {
        context->command = Tcl_NewObj();
        Tcl_IncrRefCount(context->command);
    } else if (Tcl_IsShared(context->command)) {
        Tcl_Obj *copy = Tcl_DuplicateObj(context->command);
        Tcl_IncrRefCount(copy);
        Tcl_DecrRefCount(context->command);
        context->command = copy;
    }
    return context->command;
}

void vornNewCommand(VornContext *context)
{
    if (context->command != nullptr) {
        Tcl_DecrRefCount(context->command);
    }
    context->command = Tcl_NewObj();
    Tcl_IncrRefCount(context->command);
}

/* Drops the newline that ends a complete command. */
void vornDropNewline(Tcl_Obj *command)
{
    Tcl_Size length;
    Tcl_GetStringFromObj(command, &length);
    if (length > 0) {
        Tcl_SetObjLength(command, length - 1);
    }
}

/* Records and evaluates a complete command, then starts the next one. The
 * command is held through the evaluation, since a nested event loop may make
 * the context drop it meanwhile. Returns the evaluation's code. */
int vornEvalCommand(Tcl_Interp *interp, VornContext *context, Tcl_Obj *command)
{
    Tcl_IncrRefCount(command);
    int code = Tcl_RecordAndEvalObj(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    context->stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
    vornNewCommand(context);
    return code;
}

/* Writes an evaluation's result: errors to standard error, other non-empty
 * results to standard output when interactive. */
void vornReportResult(Tcl_Interp *interp, VornContext *context, int code)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    if (code != TCL_OK) {
        writeLine(TCL_STDERR, result);
    } else if (context->interactive && Tcl_GetCharLength(result) > 0) {
        writeLine(TCL_STDOUT, result);
    }
    Tcl_DecrRefCount(result);
}

namespace {

/* Reads and evaluates standard input until it ends or the interpreter goes.
 * While Tk has windows, Tk's event loop runs with a readable handler on
 * standard input instead. */
void interactiveLoop(Tcl_Interp *interp, VornContext *context)
{
    VornContext_retain(context);
    Tcl_LinkVar(interp, "tcl_interactive", (char *)&context->interactive, TCL_LINK_BOOLEAN);
    context->stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
    context->promptState = 1;
    /* On a terminal the line console reads instead; when its input ends
     * with Tk windows open the process ends, as at the end of input in Tk's
     * event loop below. */
    bool edited = vornLineConsoleRun(interp, context) != 0;
    if (edited && !Tcl_InterpDeleted(interp) && tkLoopReady()) {
        Tcl_Exit(0);
    }
    while (!edited && context->stdinChannel != nullptr && !Tcl_InterpDeleted(interp)) {
        if (tkLoopReady()) {
            Tcl_Channel channel = context->stdinChannel;
            if (context->interactive) {
                vornPrompt(interp, context);
            }
            Tcl_CreateChannelHandler(channel, TCL_READABLE, vornStdinHandler, context);
            vornTkMainLoop();
            Tcl_DeleteChannelHandler(channel, vornStdinHandler, context);
            if (context->stdinChannel != nullptr && context->stdinChannel != channel) {
                Tcl_DeleteChannelHandler(context->stdinChannel, vornStdinHandler, context);
            }
            context->stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
            if (!tkLoopReady() && context->stdinChannel == channel && Tcl_Eof(channel)) {
                break;
            }
            continue;
        }
        if (context->interactive) {
            vornPrompt(interp, context);
        }
        if (Tcl_InterpDeleted(interp) || Tcl_LimitExceeded(interp)) {
            break;
        }
        context->stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
        if (context->stdinChannel == nullptr) {
            break;
        }
        Tcl_Obj *command = vornOwnCommand(context);
        if (Tcl_GetsObj(context->stdinChannel, command) < 0) {
            if (Tcl_InputBlocked(context->stdinChannel)) {
                continue;
            }
            break;
        }
        Tcl_AppendToObj(command, "\n", 1);
        if (!TclObjCommandComplete(command)) {
            context->promptState = 2;
            continue;
        }
        context->promptState = 1;
        vornDropNewline(command);
        int code = vornEvalCommand(interp, context, command);
        vornReportResult(interp, context, code);
    }
    if (!Tcl_InterpDeleted(interp)) {
        Tcl_UnlinkVar(interp, "tcl_interactive");
    }
    VornContext_release(context);
}

} // namespace

void vornPrompt(Tcl_Interp *interp, VornContext *context)
{
    if (context->promptState == 0 || Tcl_InterpDeleted(interp)) {
        return;
    }
    Tcl_Obj *script = Tcl_GetVar2Ex(interp, context->promptState == 2 ? "tcl_prompt2" : "tcl_prompt1", nullptr,
                                    TCL_GLOBAL_ONLY);
    if (script != nullptr) {
        Tcl_IncrRefCount(script);
        int code = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(script);
        if (code == TCL_OK) {
            Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
            if (out != nullptr) {
                Tcl_Flush(out);
            }
            context->promptState = 0;
            return;
        }
        Tcl_AddErrorInfo(interp, "\n    (script that generates prompt)");
        writeLine(TCL_STDERR, Tcl_GetObjResult(interp));
    }
    if (context->promptState == 1) {
        writeText(TCL_STDOUT, "% ");
    }
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (out != nullptr) {
        Tcl_Flush(out);
    }
    context->promptState = 0;
}

void vornStdinHandler(ClientData clientData, int)
{
    auto *context = static_cast<VornContext *>(clientData);
    Tcl_Interp *interp = context->interp;
    Tcl_Channel channel = context->stdinChannel;
    if (channel == nullptr || interp == nullptr) {
        return;
    }
    Tcl_Obj *command = vornOwnCommand(context);
    if (Tcl_GetsObj(channel, command) < 0) {
        if (Tcl_InputBlocked(channel)) {
            return;
        }
        if (context->interactive) {
            Tcl_Exit(0);
        }
        Tcl_DeleteChannelHandler(channel, vornStdinHandler, context);
        return;
    }
    Tcl_AppendToObj(command, "\n", 1);
    if (!TclObjCommandComplete(command)) {
        context->promptState = 2;
    } else {
        context->promptState = 1;
        vornDropNewline(command);
        /* No reading of standard input from a nested event loop while the
         * command runs. */
        Tcl_CreateChannelHandler(channel, 0, vornStdinHandler, context);
        int code = vornEvalCommand(interp, context, command);
        if (context->stdinChannel != nullptr) {
            Tcl_CreateChannelHandler(context->stdinChannel, TCL_READABLE, vornStdinHandler, context);
        }
        vornReportResult(interp, context, code);
        if (code == TCL_OK && !context->interactive) {
            return;
        }
    }
    if (context->interactive && context->stdinChannel != nullptr) {
        vornPrompt(interp, context);
        context->stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
    }
}

int vornMainLoop(Tcl_AppInitProc *appInit, Tcl_Interp *interp)
{
    VornContext *context = interp != nullptr ? VornContext_getForInterp(interp) : nullptr;
    if (context == nullptr) {
        JovLog_print(JOVLOG_ERROR, nullptr, "failed to register Vorn context in main interpreter");
        return 1;
    }
    VornContext_setCurrent(context);

    /* The arguments stay valid after this reference goes: the context keeps
     * its own reference to the runtime. */
    JovRuntime *runtime = VornContext_getRuntime(context);
    int argc = 0;
    char **argv = nullptr;
    const char *executable = nullptr;
    int localized = 0;
    if (runtime != nullptr) {
        argc = JovRuntime_getArgumentsCount(runtime);
        argv = JovRuntime_getArguments(runtime);
        executable = JovRuntime_getExecutable(runtime);
        localized = JovRuntime_isLocalized(runtime);
    }
    TclpSetInitialEncodings();
    TclpFindExecutable(executable);

    Tcl_Obj *startup = Tcl_GetStartupScript(nullptr);
    Tcl_Obj *argv0;
    if (startup != nullptr) {
        argv0 = startup;
    } else if (argc > 0) {
        argv0 = Tcl_NewStringObj(argv[0], -1);
    } else {
        argv0 = Tcl_NewStringObj(executable != nullptr ? executable : "vorn", -1);
    }
    Tcl_SetVar2Ex(interp, "argv0", nullptr, argv0, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc > 0 ? argc - 1 : 0), TCL_GLOBAL_ONLY);
    Tcl_Obj *arguments = Tcl_NewListObj(0, nullptr);
    for (int i = 1; i < argc; i++) {
        if (localized) {
            Tcl_DString utf;
            Tcl_ExternalToUtfDString(nullptr, argv[i], -1, &utf);
            Tcl_ListObjAppendElement(nullptr, arguments,
                                     Tcl_NewStringObj(Tcl_DStringValue(&utf), Tcl_DStringLength(&utf)));
            Tcl_DStringFree(&utf);
        } else {
            Tcl_ListObjAppendElement(nullptr, arguments, Tcl_NewStringObj(argv[i], -1));
        }
    }
    Tcl_SetVar2Ex(interp, "argv", nullptr, arguments, TCL_GLOBAL_ONLY);
    JovRuntime_release(runtime);

    /* Prompts and echoed results only when a person types: a console that
     * is a terminal. */
    context->interactive = (vornHasConsole() && VornP_stdinIsTerminal()) ? 1 : 0;
    Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr,
                  Tcl_NewIntObj(context->interactive && startup == nullptr ? 1 : 0), TCL_GLOBAL_ONLY);
    /* Tcl 8.6 does not export whether full finalisation was asked for. */
    const char *finalize = getenv("TCL_FINALIZE_ON_EXIT");
    context->fullFinalize = (finalize != nullptr && *finalize != '\0' && strcmp(finalize, "0") != 0) ? 1 : 0;

    if (appInit(interp) != TCL_OK) {
        Tcl_Channel error = Tcl_GetStdChannel(TCL_STDERR);
        if (error != nullptr) {
            Tcl_WriteChars(error, "application-specific initialization failed: ", -1);
            Tcl_WriteObj(error, Tcl_GetObjResult(interp));
            Tcl_WriteChars(error, "\n", 1);
        }
    }

    int code = TCL_OK;
    if (!Tcl_InterpDeleted(interp) && !Tcl_LimitExceeded(interp)) {
        const char *encoding = nullptr;
        Tcl_Obj *script = Tcl_GetStartupScript(&encoding);
        if (script != nullptr) {
            Tcl_IncrRefCount(script);
            Tcl_ResetResult(interp);
            code = Tcl_FSEvalFileEx(interp, script, encoding);
            Tcl_DecrRefCount(script);
        } else {
            Tcl_SourceRCFile(interp);
            if (!Tcl_LimitExceeded(interp)) {
                interactiveLoop(interp, context);
            }
        }
    }

    int exitCode = 0;
    if (code == TCL_ERROR) {
        if (!Tcl_InterpDeleted(interp)) {
            Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
            Tcl_IncrRefCount(options);
            Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
            Tcl_IncrRefCount(key);
            Tcl_Obj *info = nullptr;
            Tcl_DictObjGet(nullptr, options, key, &info);
            if (info != nullptr) {
                writeLine(TCL_STDERR, info);
            }
            Tcl_DecrRefCount(key);
            Tcl_DecrRefCount(options);
        }
        exitCode = 1;
    } else if (!Tcl_InterpDeleted(interp) && !Tcl_LimitExceeded(interp) && tkLoopReady()) {
        vornTkMainLoop();
    }

    if (!Tcl_InterpDeleted(interp) && !Tcl_LimitExceeded(interp)) {
        Tcl_Obj *words[] = {Tcl_NewStringObj("exit", -1), Tcl_NewIntObj(exitCode)};
        Tcl_Obj *exitCommand = Tcl_NewListObj(2, words);
        Tcl_IncrRefCount(exitCommand);
        context->state = VORNCONTEXT_EXITING;
        context->pendingExit = exitCommand;
        VornContext *current = VornContext_getCurrent();
        if (current == context) {
            VornContext_setCurrent(nullptr);
        }
        if (current != nullptr) {
            VornContext_release(current);
        }
        Tcl_EvalObjEx(interp, exitCommand, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
        /* A redefined exit came back. */
        if (context->pendingExit != nullptr) {
            Tcl_DecrRefCount(context->pendingExit);
            context->pendingExit = nullptr;
        }
        context->state = VORNCONTEXT_EXIT_RETURNED;
    }
    if (!Tcl_InterpDeleted(interp)) {
        Tcl_DeleteInterp(interp);
    }
    VornContext_release(context);
    Tcl_Exit(exitCode);
    return 1;
}
