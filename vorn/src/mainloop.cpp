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

#include "vornpkg/guard.h"
#include "engine_internal.h"
#include "engine_platform.h"
#include "jovsal/log.h"
#include "lineconsole.h"
#include "vorn/context.h"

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
    return vornProgramHooks.tkHasMainLoop != nullptr && vornProgramHooks.tkMainLoop != nullptr &&
           vornProgramHooks.tkHasMainLoop();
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
    int code;
    {
        vorn::ObjRef held(command);
        code = Tcl_RecordAndEvalObj(interp, command, TCL_EVAL_GLOBAL);
    }
    context->stdinChannel = Tcl_GetStdChannel(TCL_STDIN);
    vornNewCommand(context);
    return code;
}

/* Writes an evaluation's result: errors to standard error, other non-empty
 * results to standard output when interactive. */
void vornReportResult(Tcl_Interp *interp, VornContext *context, int code)
{
    vorn::ObjRef result(Tcl_GetObjResult(interp));
    if (code != TCL_OK) {
        writeLine(TCL_STDERR, result.get());
    } else if (context->interactive && Tcl_GetCharLength(result.get()) > 0) {
        writeLine(TCL_STDOUT, result.get());
    }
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
            vornProgramHooks.tkMainLoop();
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
    vorn::ObjRef script(Tcl_GetVar2Ex(interp, context->promptState == 2 ? "tcl_prompt2" : "tcl_prompt1", nullptr,
                                      TCL_GLOBAL_ONLY));
    if (script) {
        int code = Tcl_EvalObjEx(interp, script.get(), TCL_EVAL_GLOBAL);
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

namespace {

/* The main interpreter's context, made current for this thread; null (and
 * logged) when it cannot be registered. */
VornContext *enterMainContext(Tcl_Interp *interp)
{
    VornContext *context = interp != nullptr ? VornContext_getForInterp(interp) : nullptr;
    if (context == nullptr) {
        JovLog_print(JOVLOG_ERROR, nullptr, "failed to register Vorn context in main interpreter");
        return nullptr;
    }
    VornContext_setCurrent(context);
    return context;
}

/* The process's command line as the runtime recorded it. The words stay
 * valid after the runtime reference taken here goes: the context keeps its
 * own reference to the runtime. */
struct CommandLine {
    int argc = 0;
    char **argv = nullptr;
    const char *executable = nullptr;
    int localized = 0; /* the words are in the system encoding */
};

CommandLine readCommandLine(VornContext *context)
{
    CommandLine line;
    JovRuntime *runtime = VornContext_getRuntime(context);
    if (runtime != nullptr) {
        line.argc = JovRuntime_getArgumentsCount(runtime);
        line.argv = JovRuntime_getArguments(runtime);
        line.executable = JovRuntime_getExecutable(runtime);
        line.localized = JovRuntime_isLocalized(runtime);
        JovRuntime_release(runtime);
    }
    return line;
}

/* argv0, argc and argv as tclsh sets them: argv0 is the startup script
 * when one was given, else the first word or the executable. */
void setScriptArguments(Tcl_Interp *interp, const CommandLine &line, Tcl_Obj *startup)
{
    Tcl_Obj *argv0;
    if (startup != nullptr) {
        argv0 = startup;
    } else if (line.argc > 0) {
        argv0 = Tcl_NewStringObj(line.argv[0], -1);
    } else {
        argv0 = Tcl_NewStringObj(line.executable != nullptr ? line.executable : "vorn", -1);
    }
    Tcl_SetVar2Ex(interp, "argv0", nullptr, argv0, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(line.argc > 0 ? line.argc - 1 : 0), TCL_GLOBAL_ONLY);
    Tcl_Obj *arguments = Tcl_NewListObj(0, nullptr);
    for (int i = 1; i < line.argc; i++) {
        if (line.localized) {
            Tcl_DString utf;
            Tcl_ExternalToUtfDString(nullptr, line.argv[i], -1, &utf);
            Tcl_ListObjAppendElement(nullptr, arguments,
                                     Tcl_NewStringObj(Tcl_DStringValue(&utf), Tcl_DStringLength(&utf)));
            Tcl_DStringFree(&utf);
        } else {
            Tcl_ListObjAppendElement(nullptr, arguments, Tcl_NewStringObj(line.argv[i], -1));
        }
    }
    Tcl_SetVar2Ex(interp, "argv", nullptr, arguments, TCL_GLOBAL_ONLY);
}

/* Prompts and echoed results only when a person types: a console that is a
 * terminal. Also records whether full finalisation was asked for, which
 * Tcl 8.6 does not export. */
void setInteractiveMode(Tcl_Interp *interp, VornContext *context, Tcl_Obj *startup)
{
    context->interactive = (vornHasConsole() && VornP_stdinIsTerminal()) ? 1 : 0;
    Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr,
                  Tcl_NewIntObj(context->interactive && startup == nullptr ? 1 : 0), TCL_GLOBAL_ONLY);
    const char *finalize = getenv("TCL_FINALIZE_ON_EXIT");
    context->fullFinalize = (finalize != nullptr && *finalize != '\0' && strcmp(finalize, "0") != 0) ? 1 : 0;
}

/* Application init; a failure is reported and the shell goes on, as
 * tclsh's does. */
void runAppInit(Tcl_AppInitProc *appInit, Tcl_Interp *interp)
{
    if (appInit(interp) == TCL_OK) {
        return;
    }
    Tcl_Channel error = Tcl_GetStdChannel(TCL_STDERR);
    if (error != nullptr) {
        Tcl_WriteChars(error, "application-specific initialization failed: ", -1);
        Tcl_WriteObj(error, Tcl_GetObjResult(interp));
        Tcl_WriteChars(error, "\n", 1);
    }
}

/* The startup script left by application init, or else the rc file and the
 * interactive loop. The script's code (TCL_OK for the loop). */
int runScriptOrLoop(Tcl_Interp *interp, VornContext *context)
{
    if (Tcl_InterpDeleted(interp) || Tcl_LimitExceeded(interp)) {
        return TCL_OK;
    }
    const char *encoding = nullptr;
    vorn::ObjRef script(Tcl_GetStartupScript(&encoding));
    if (script) {
        Tcl_ResetResult(interp);
        return Tcl_FSEvalFileEx(interp, script.get(), encoding);
    }
    Tcl_SourceRCFile(interp);
    if (!Tcl_LimitExceeded(interp)) {
        interactiveLoop(interp, context);
    }
    return TCL_OK;
}

/* Writes the error information of a failed script to standard error. */
void reportScriptError(Tcl_Interp *interp, int code)
{
    if (Tcl_InterpDeleted(interp)) {
        return;
    }
    vorn::ObjRef options(Tcl_GetReturnOptions(interp, code));
    vorn::ObjRef key(Tcl_NewStringObj("-errorinfo", -1));
    Tcl_Obj *info = nullptr;
    Tcl_DictObjGet(nullptr, options.get(), key.get(), &info);
    if (info != nullptr) {
        writeLine(TCL_STDERR, info);
    }
}

/* Ends through the script-level `exit`, so that a redefined exit runs; the
 * context is no longer current while it does. Comes back only when a
 * redefined exit returns. */
void exitThroughCommand(Tcl_Interp *interp, VornContext *context, int exitCode)
{
    Tcl_Obj *words[] = {Tcl_NewStringObj("exit", -1), Tcl_NewIntObj(exitCode)};
    Tcl_Obj *exitCommand = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(exitCommand); /* the context's reference, dropped by whoever ends it */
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

} // namespace

/* The shell's phases in the order tclsh runs them. */
int vornMainLoop(Tcl_AppInitProc *appInit, Tcl_Interp *interp)
{
    VornContext *context = enterMainContext(interp);
    if (context == nullptr) {
        return 1;
    }
    CommandLine line = readCommandLine(context);
    /* Encodings before anything converts a native string; the executable's
     * name before anything asks for it (the archive root lies below it). */
    TclpSetInitialEncodings();
    TclpFindExecutable(line.executable);
    Tcl_Obj *startup = Tcl_GetStartupScript(nullptr);
    setScriptArguments(interp, line, startup);
    setInteractiveMode(interp, context, startup);
    runAppInit(appInit, interp);

    int code = runScriptOrLoop(interp, context);
    int exitCode = 0;
    if (code == TCL_ERROR) {
        reportScriptError(interp, code);
        exitCode = 1;
    } else if (!Tcl_InterpDeleted(interp) && !Tcl_LimitExceeded(interp) && tkLoopReady()) {
        /* The script has made windows: they are served until the last goes. */
        vornProgramHooks.tkMainLoop();
    }

    if (!Tcl_InterpDeleted(interp) && !Tcl_LimitExceeded(interp)) {
        exitThroughCommand(interp, context, exitCode);
    }
    if (!Tcl_InterpDeleted(interp)) {
        Tcl_DeleteInterp(interp);
    }
    VornContext_release(context);
    Tcl_Exit(exitCode);
    return 1;
}
