/*
 * vornmain.cpp -- the process layer of the engine: Vorn_Main (runtime,
 * control endpoint, -applet and the -vornid hand-off, the main interpreter
 * and its context), the panic procedure and the warning box. Everything
 * after the interpreter exists lives in the application init and the main
 * loop.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "engine_internal.h"
#include "engine_platform.h"
#include "jovsal/log.h"
#include "lineconsole.h"
#include "vorn/context.h"

namespace {

/* Process-wide inputs of application init. */
int consoleMode = -1;
int appletFlag = 0;
const char *pendingAppId = nullptr;
Tcl_Interp *mainInterp = nullptr;

constexpr size_t FATAL_BUFFER = 256;
constexpr size_t WARNING_LIMIT = 2048; /* characters shown of a warning */

} // namespace

void vornFatalError(const char *format, ...)
{
    char text[FATAL_BUFFER];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) {
        text[0] = '\0';
    }
    /* One line on standard error, written directly: the panic may come from
     * inside Tcl's channel layer. */
    std::string line(text);
    line += '\n';
    /* No exit handler runs after this: the terminal is put back here. */
    vornLineConsoleRestore();
    VornP_writeError(line.data(), line.size());
    VornP_terminate(1);
}

int vornScanArguments(int argc, char *const argv[], int *appletPtr)
{
    int start = argc;
    int applet = 0;
    if (argc >= 2) {
        if (strcmp(argv[1], "-applet") == 0) {
            applet = 1;
            start = 2;
        } else if (argv[1][0] == '-') {
            start = 1;
        } else {
            start = 2;
        }
    }
    int id = -1;
    for (int i = start; i + 1 < argc && strcmp(argv[i], "-vornid") == 0; i += 2) {
        id = i + 1;
    }
    if (appletPtr != nullptr) {
        *appletPtr = applet;
    }
    return id;
}

int vornGetAppletFlag(void)
{
    return appletFlag;
}

int vornGetConsoleMode(void)
{
    return consoleMode;
}

const char *vornTakePendingAppId(void)
{
    const char *id = pendingAppId;
    pendingAppId = nullptr;
    return id;
}

Tcl_Interp *vornMainInterp(void)
{
    return mainInterp;
}

int Vorn_Main(void *runtimeArg, Tcl_AppInitProc *appInit, int mode)
{
    JovRuntime *runtime = static_cast<JovRuntime *>(runtimeArg);
    runtime = runtime != nullptr ? JovRuntime_retain(runtime) : JovRuntime_create();
    if (runtime == nullptr) {
        return 1;
    }
    if (JovRuntime_getArgumentsCount(runtime) == 0 || JovRuntime_getArguments(runtime) == nullptr) {
        static char program[] = "/bin/vorn", dashes[] = "--";
        char *fallback[] = {program, dashes};
        JovRuntime_setArguments(runtime, 2, fallback);
    }
    const char *executable = JovRuntime_getExecutable(runtime);
    bool fromCommandLine = executable == nullptr || *executable == '\0';
    if (fromCommandLine) {
        /* The system did not say where the executable is (no /proc in a
         * chroot or a small container): as tclsh, from the first word of
         * the command line and PATH. */
        const char *first = JovRuntime_getArgument(runtime, 0);
        executable = first != nullptr && *first != '\0' ? first : "/bin/vorn";
    }
    consoleMode = mode;
    /* Every thread's notifier comes from the procedures installed here. */
    VornP_installNotifier();
    Tcl_FindExecutable(executable);
    if (fromCommandLine) {
        const char *found = Tcl_GetNameOfExecutable();
        JovRuntime_setExecutable(runtime, found != nullptr && *found != '\0' ? found : "/bin/vorn");
        executable = JovRuntime_getExecutable(runtime);
    }
    vornInstallPlainEncodings();

    /* Without the socket layer the engine still runs, without single
     * instance. */
    if (controlWindowCreate() != 0) {
        JovLog_print(JOVLOG_WARNING, nullptr, "control endpoint unavailable: running without single instance");
    }

    int argc = JovRuntime_getArgumentsCount(runtime);
    char **argv = JovRuntime_getArguments(runtime);
    int idIndex = vornScanArguments(argc, argv, &appletFlag);
    if (idIndex >= 0) {
        if (controlWindowActivate(argv[idIndex], 2) == 1) {
            JovRuntime_release(runtime);
            return 0;
        }
        /* Borrowed: the runtime's arguments live as long as the process's
         * runtime, which the context keeps. */
        pendingAppId = argv[idIndex];
    }

    Tcl_Obj *startup = Tcl_NewStringObj(executable, -1);
    Tcl_SetStartupScript(startup, nullptr);

    Tcl_Interp *interp = Tcl_CreateInterp();
    if (interp != nullptr) {
        mainInterp = interp;
        VornContext *context = VornContext_getForInterp(interp);
        if (context != nullptr) {
            VornContext_attachRuntime(context, runtime);
            VornContext_release(context);
        }
    }
    JovRuntime_release(runtime);
    vornMainLoop(appInit, interp);
    JovLog_print(JOVLOG_ERROR, nullptr, "main loop returned");
    return 1;
}

/* Writes the message (after "caption: " when there is one) as a line on
 * standard error. */
static void writeWarningLine(const char *message, const char *caption)
{
    std::string line;
    if (caption != nullptr && *caption != '\0') {
        line = caption;
        line += ": ";
    }
    line += message;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    VornP_writeError(line.data(), line.size());
}

/* A warning reaches the person through standard error whenever that goes
 * somewhere (a terminal, a pipe, a file): a box would stop an unattended run
 * until someone clicks it. Only a process without a usable standard error
 * (a desktop launcher) shows a box, through Tk when it can be had. */
void vornWarningBox(const char *message, const char *caption)
{
    if (message == nullptr) {
        message = "";
    }
    if (VornP_stderrIsUsable()) {
        writeWarningLine(message, caption);
        return;
    }
    /* Long texts are cut, as a box could not show them whole. */
    std::string text;
    Tcl_Size characters = Tcl_NumUtfChars(message, -1);
    if (characters > Tcl_Size(WARNING_LIMIT)) {
        text.assign(message, size_t(Tcl_UtfAtIndex(message, WARNING_LIMIT) - message));
        text += " ...";
    } else {
        text = message;
    }
    Tcl_Interp *interp = mainInterp;
    if (interp != nullptr && !Tcl_InterpDeleted(interp) && vornProgramHooks.tkWarningBox != nullptr &&
        vornProgramHooks.tkWarningBox(interp, text.c_str(), caption) == 0) {
        return;
    }
    writeWarningLine(text.c_str(), caption);
}
