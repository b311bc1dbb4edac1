/*
 * lineconsole.cpp -- the interactive console on a terminal: each line is
 * edited with the framework's line editor, carried by the main
 * interpreter's context and stepped from Tcl's event loop, so timers, file
 * events and Tk keep running while the user types. Up and Down walk the
 * session's command history; Ctrl-C drops the line (or interrupts on an
 * empty one), Ctrl-D on an empty line ends input, Ctrl-Z stops the process
 * with the terminal put back. Commands run with the terminal in its normal
 * mode; output that arrives while the prompt waits is written above it.
 * Reading standard input that is not a terminal stays in mainloop.cpp.
 */
#include "lineconsole.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "vornpkg/guard.h"
#include "engine_internal.h"
#include "engine_platform.h"
#include "jovsal/repl.h"
#include "jovsal/term.h"

namespace {

constexpr size_t HISTORY_LIMIT = 500;  /* entries kept; the oldest goes first */
constexpr int32_t KEY_CTRL_Z = 26;
/* Shown in place of each line break of a recalled multi-line command (the
 * editor holds one row); turned back into line breaks when it is entered. */
constexpr char NEWLINE_MARK[] = "\xe2\x86\xb5"; /* U+21B5 */
constexpr int STDIN_FD = 0;

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

/* The session's commands, oldest first, each once (entering a command again
 * moves it to the end), in memory only. The walk position runs from 0 to
 * the count, which stands for the line being typed (kept as the draft).
 * Entries are copied into the editor, so editing a recalled line leaves
 * the history as it was. */
class History {
public:
    void add(const std::string &command)
    {
        if (command.find_first_not_of(" \t\r\n") == std::string::npos) {
            return;
        }
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (*it == command) {
                entries.erase(it);
                break;
            }
        }
        entries.push_back(command);
        if (entries.size() > HISTORY_LIMIT) {
            entries.erase(entries.begin());
        }
    }

    /* Back to the line being typed, for a new line. */
    void restart()
    {
        position = entries.size();
        draft.clear();
        walked = false;
    }

    /* The entry before (Up) or after (Down) the position, into text; false
     * at either end. current is the editor's line, kept as the draft when
     * the walk leaves it. */
    bool step(bool back, const std::string &current, std::string *text)
    {
        if (back) {
            if (position == 0) {
                return false;
            }
            if (position == entries.size()) {
                draft = current;
            }
            position--;
        } else {
            if (position >= entries.size()) {
                return false;
            }
            position++;
        }
        *text = position == entries.size() ? draft : entries[position];
        walked = true;
        return true;
    }

    bool walkedThisLine() const { return walked; }

private:
    std::vector<std::string> entries;
    size_t position = 0;
    std::string draft;
    bool walked = false;
};

/* ---- capturing what a prompt script prints ---- */

/* A channel stacked on standard output while a prompt script runs: what it
 * writes becomes the editor's prompt instead of reaching the terminal. */
int captureClose(ClientData, Tcl_Interp *)
{
    return 0;
}

int captureInput(ClientData, char *, int, int *errorCode)
{
    *errorCode = EINVAL;
    return -1;
}

int captureOutput(ClientData data, const char *bytes, int count, int *)
{
    static_cast<std::string *>(data)->append(bytes, size_t(count));
    return count;
}

void captureWatch(ClientData, int)
{
}

int captureHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

int captureBlockMode(ClientData, int)
{
    return 0;
}

const Tcl_ChannelType captureType = {
    "vornprompt",         TCL_CHANNEL_VERSION_5, captureClose, captureInput, captureOutput,
    nullptr,              nullptr,               nullptr,      captureWatch, captureHandle,
    nullptr,              captureBlockMode,      nullptr,      nullptr,      nullptr,
    nullptr,              nullptr,
};

void flushStandardOutput()
{
    for (int which : {TCL_STDOUT, TCL_STDERR}) {
        Tcl_Channel channel = Tcl_GetStdChannel(which);
        if (channel != nullptr) {
            Tcl_Flush(channel);
        }
    }
}

/* ---- the console ---- */

struct LineConsole {
    Tcl_Interp *interp = nullptr;
    VornContext *context = nullptr; /* one reference */
    JovREPL *editor = nullptr;      /* borrowed: the context holds it */
    JovTerm *term = nullptr;        /* the process's default terminal */
    Tcl_AsyncHandler continued = nullptr;
    History history;
    bool evaluating = false;
    bool done = false;
    bool selfStopped = false; /* the stop came from Ctrl-Z at the prompt */
    bool waiting = false;     /* the prompt and line are drawn, waiting for keys */
    bool cleared = false;     /* output took the line's row; redraw when idle */
    bool lineOpen = false;    /* that output did not end with a line break */
    Tcl_Channel guards[2] = {nullptr, nullptr}; /* on standard output and error */
};

LineConsole *active = nullptr;

/* ---- output while the line waits ----
 *
 * A channel stacked on standard output and error while the console runs.
 * Bytes pass straight through to the terminal's channel; when they arrive
 * while the prompt waits (a timer, a file event, Tk), the row of the line
 * being edited is cleared first and drawn again below the output once the
 * event loop is idle. Options, events and the handle are the terminal
 * channel's own. */

void redrawAfterOutput(ClientData data);

Tcl_Channel below(ClientData data)
{
    return Tcl_GetStackedChannel(*static_cast<Tcl_Channel *>(data));
}

int guardClose(ClientData, Tcl_Interp *)
{
    return 0;
}

int guardInput(ClientData data, char *buffer, int count, int *errorCode)
{
    int n = Tcl_ReadRaw(below(data), buffer, count);
    if (n < 0) {
        *errorCode = Tcl_GetErrno();
    }
    return n;
}

int guardOutput(ClientData data, const char *bytes, int count, int *errorCode)
{
    LineConsole *console = active;
    if (console != nullptr && console->waiting && count > 0) {
        if (!console->cleared) {
            JovTerm_write(console->term, "\r\033[2K", 5);
            console->cleared = true;
            Tcl_DoWhenIdle(redrawAfterOutput, console);
        }
        console->lineOpen = bytes[count - 1] != '\n';
    }
    int n = Tcl_WriteRaw(below(data), bytes, count);
    if (n < 0) {
        *errorCode = Tcl_GetErrno();
    }
    return n;
}

int guardSetOption(ClientData data, Tcl_Interp *interp, const char *name, const char *value)
{
    Tcl_Channel parent = below(data);
    Tcl_DriverSetOptionProc *set = Tcl_ChannelSetOptionProc(Tcl_GetChannelType(parent));
    if (set == nullptr) {
        return Tcl_BadChannelOption(interp, name, "");
    }
    return set(Tcl_GetChannelInstanceData(parent), interp, name, value);
}

int guardGetOption(ClientData data, Tcl_Interp *interp, const char *name, Tcl_DString *value)
{
    Tcl_Channel parent = below(data);
    Tcl_DriverGetOptionProc *get = Tcl_ChannelGetOptionProc(Tcl_GetChannelType(parent));
    if (get == nullptr) {
        return name == nullptr ? TCL_OK : Tcl_BadChannelOption(interp, name, "");
    }
    return get(Tcl_GetChannelInstanceData(parent), interp, name, value);
}

void guardWatch(ClientData data, int mask)
{
    Tcl_Channel parent = below(data);
    Tcl_DriverWatchProc *watch = Tcl_ChannelWatchProc(Tcl_GetChannelType(parent));
    if (watch != nullptr) {
        watch(Tcl_GetChannelInstanceData(parent), mask);
    }
}

int guardHandle(ClientData data, int direction, ClientData *handle)
{
    return Tcl_GetChannelHandle(below(data), direction, handle);
}

int guardBlockMode(ClientData data, int mode)
{
    Tcl_Channel parent = below(data);
    Tcl_DriverBlockModeProc *block = Tcl_ChannelBlockModeProc(Tcl_GetChannelType(parent));
    return block != nullptr ? block(Tcl_GetChannelInstanceData(parent), mode) : 0;
}

const Tcl_ChannelType guardType = {
    "vornconsole", TCL_CHANNEL_VERSION_5, guardClose, guardInput, guardOutput,
    nullptr,       guardSetOption,        guardGetOption, guardWatch, guardHandle,
    nullptr,       guardBlockMode,        nullptr,        nullptr,    nullptr,
    nullptr,       nullptr,
};

void guardOutputs(LineConsole *console, bool on)
{
    static const int kinds[] = {TCL_STDOUT, TCL_STDERR};
    for (int i = 0; i < 2; i++) {
        if (on) {
            Tcl_Channel channel = Tcl_GetStdChannel(kinds[i]);
            if (channel != nullptr) {
                Tcl_Flush(channel);
                console->guards[i] = Tcl_StackChannel(nullptr, &guardType, &console->guards[i], TCL_WRITABLE, channel);
            }
        } else if (console->guards[i] != nullptr) {
            Tcl_Channel guard = console->guards[i];
            console->guards[i] = nullptr;
            Tcl_UnstackChannel(nullptr, guard);
        }
    }
}

/* The prompt for the context's prompt state: what tcl_prompt1 or
 * tcl_prompt2 prints, or the defaults ("% ", nothing). A failing prompt
 * script is reported on standard error and the default is used. */
std::string promptText(LineConsole *console)
{
    Tcl_Interp *interp = console->interp;
    bool continuation = console->context->promptState == 2;
    Tcl_Obj *script = Tcl_GetVar2Ex(interp, continuation ? "tcl_prompt2" : "tcl_prompt1", nullptr, TCL_GLOBAL_ONLY);
    if (script != nullptr) {
        std::string captured;
        Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
        Tcl_Channel capture = nullptr;
        if (out != nullptr) {
            Tcl_Flush(out);
            capture = Tcl_StackChannel(interp, &captureType, &captured, TCL_WRITABLE, out);
        }
        int code;
        {
            vorn::ObjRef held(script);
            code = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
        }
        if (capture != nullptr) {
            Tcl_Flush(capture);
            Tcl_UnstackChannel(nullptr, capture);
        }
        if (code == TCL_OK) {
            return captured;
        }
        Tcl_AddErrorInfo(interp, "\n    (script that generates prompt)");
        Tcl_Channel error = Tcl_GetStdChannel(TCL_STDERR);
        if (error != nullptr) {
            Tcl_WriteObj(error, Tcl_GetObjResult(interp));
            Tcl_WriteChars(error, "\n", 1);
            Tcl_Flush(error);
        }
        Tcl_ResetResult(interp);
    }
    return continuation ? "" : "% ";
}

/* Starts the next line: the prompt's earlier lines are written as they
 * are, its last line becomes the editor's prompt. */
void beginLine(LineConsole *console)
{
    flushStandardOutput();
    std::string prompt = promptText(console);
    flushStandardOutput();
    size_t lastBreak = prompt.rfind('\n');
    if (lastBreak != std::string::npos) {
        JovTerm_write(console->term, prompt.data(), lastBreak + 1);
        prompt.erase(0, lastBreak + 1);
    }
    console->history.restart();
    JovREPL_getLine(console->editor, prompt.c_str());
    console->waiting = true;
}

/* Draws the prompt and the line again below output that took their row. */
void redrawAfterOutput(ClientData data)
{
    auto *console = static_cast<LineConsole *>(data);
    if (active != console || !console->cleared) {
        return;
    }
    console->cleared = false;
    if (!console->waiting) {
        return;
    }
    flushStandardOutput();
    if (console->lineOpen) {
        JovTerm_newline(console->term);
        console->lineOpen = false;
    }
    std::string line = JovREPL_getEditBuffer(console->editor);
    JovREPL_setEditBuffer(console->editor, line.data(), int64_t(line.size()));
}

/* Reading stops while a command runs: a nested event loop (vwait, update)
 * must not take keys meant for the command. */
void onReadable(ClientData data, int mask);

void listen(LineConsole *console, bool on)
{
    if (on) {
        Tcl_CreateFileHandler(STDIN_FD, TCL_READABLE, onReadable, console);
    } else {
        Tcl_DeleteFileHandler(STDIN_FD);
    }
}

/* Evaluates a complete command with the terminal in its normal mode, so
 * that the command's own input, output and Ctrl-C behave as usual. */
void evaluate(LineConsole *console, Tcl_Obj *command)
{
    Tcl_Interp *interp = console->interp;
    VornContext *context = console->context;
    listen(console, false);
    JovTerm_reset(console->term);
    console->evaluating = true;
    int code;
    {
        vorn::ObjRef held(command);
        code = vornEvalCommand(interp, context, command);
    }
    if (!Tcl_InterpDeleted(interp)) {
        vornReportResult(interp, context, code);
    }
    flushStandardOutput();
    console->evaluating = false;
    if (Tcl_InterpDeleted(interp) || active != console) {
        console->done = true;
        return;
    }
    JovTerm_setRaw(console->term);
    listen(console, true);
}

/* Enter: the line joins the command typed so far; a complete command is
 * recorded in the history and evaluated. */
void submitLine(LineConsole *console)
{
    VornContext *context = console->context;
    console->waiting = false;
    std::string line = JovREPL_getEditBuffer(console->editor);
    if (console->history.walkedThisLine()) {
        line = replaceAll(line, NEWLINE_MARK, "\n");
    }
    Tcl_Obj *command = vornOwnCommand(context);
    Tcl_AppendToObj(command, line.data(), Tcl_Size(line.size()));
    Tcl_AppendToObj(command, "\n", 1);
    if (!TclObjCommandComplete(command)) {
        context->promptState = 2;
        beginLine(console);
        return;
    }
    context->promptState = 1;
    vornDropNewline(command);
    console->history.add(Tcl_GetString(command));
    evaluate(console, command);
    if (!console->done) {
        beginLine(console);
    }
}

/* Ctrl-C: drops the line and any unfinished command; on an empty line with
 * nothing pending it interrupts the process as on tclsh. */
void interruptLine(LineConsole *console)
{
    VornContext *context = console->context;
    console->waiting = false;
    Tcl_Size pending = 0;
    if (context->command != nullptr) {
        Tcl_GetStringFromObj(context->command, &pending);
    }
    if (JovREPL_getEditByteLength(console->editor) == 0 && pending == 0) {
        JovREPL_newline(console->editor);
        JovTerm_reset(console->term);
        VornP_interruptSelf();
        /* A handler took the signal: go on at a fresh prompt. */
        JovTerm_setRaw(console->term);
    } else {
        JovTerm_write(console->term, "^C", 2);
        JovREPL_newline(console->editor);
    }
    vornNewCommand(context);
    context->promptState = 1;
    beginLine(console);
}

/* Up and Down walk the history; Ctrl-Z stops the process. */
int onKey(JovREPL *editor, void *data, int32_t key)
{
    auto *console = static_cast<LineConsole *>(data);
    if (key == JOVTERM_KEY_UP || key == JOVTERM_KEY_DOWN) {
        std::string text;
        std::string current = replaceAll(JovREPL_getEditBuffer(editor), NEWLINE_MARK, "\n");
        if (console->history.step(key == JOVTERM_KEY_UP, current, &text)) {
            text = replaceAll(text, "\n", NEWLINE_MARK);
            JovREPL_setEditBuffer(editor, text.data(), int64_t(text.size()));
        } else {
            JovREPL_bell(editor);
        }
        return 1;
    }
    if (key == KEY_CTRL_Z) {
        console->selfStopped = true;
        JovREPL_newline(editor);
        VornP_stopSelf();
        /* Continued: the stop handler has set the terminal back to raw. */
        return 1;
    }
    return 0;
}

/* After a stop and continue from outside, the terminal is set to raw input
 * again (a shell may have changed it meanwhile) and the line drawn again. */
int onContinued(ClientData data, Tcl_Interp *, int code)
{
    auto *console = static_cast<LineConsole *>(data);
    if (active == console && !console->evaluating && !console->done) {
        if (console->selfStopped) {
            console->selfStopped = false;
        } else {
            JovTerm_reset(console->term);
            JovTerm_setRaw(console->term);
            std::string line = JovREPL_getEditBuffer(console->editor);
            JovREPL_setEditBuffer(console->editor, line.data(), int64_t(line.size()));
        }
    }
    return code;
}

void markContinued(void)
{
    if (active != nullptr && active->continued != nullptr) {
        Tcl_AsyncMark(active->continued);
    }
}

void onReadable(ClientData data, int)
{
    auto *console = static_cast<LineConsole *>(data);
    bool first = true;
    while (active == console && !console->done && !console->evaluating) {
        int status = JovREPL_step(console->editor, 0);
        switch (status) {
        case JOVREPL_NONE:
            /* Woken with nothing to read: the terminal is gone. */
            if (first && VornP_stdinHungUp()) {
                console->done = true;
            }
            return;
        case JOVREPL_LINE:
            submitLine(console);
            break;
        case JOVREPL_INTERRUPT:
            interruptLine(console);
            break;
        case JOVREPL_END:
            console->waiting = false;
            JovREPL_newline(console->editor);
            console->done = true;
            return;
        case JOVREPL_NOMEM:
            JovREPL_bell(console->editor);
            JovREPL_reset(console->editor);
            break;
        default:
            console->done = true;
            return;
        }
        first = false;
    }
}

/* Makes the editor on the default terminal and gives it to the context;
 * false when standard input or output is not a terminal or raw mode fails. */
bool attachEditor(LineConsole *console)
{
    JovTerm *term = JovTerm_default();
    if (term == nullptr || JovTerm_isTerminal(term, JOVTERM_STREAM_INPUT) != 1 ||
        JovTerm_isTerminal(term, JOVTERM_STREAM_STDOUT) != 1) {
        return false;
    }
    JovREPL *editor = JovREPL_create(term);
    if (editor == nullptr) {
        return false;
    }
    VornContext *context = console->context;
    if (context->editor != nullptr) {
        JovClassObject_release(context->editor);
    }
    context->editor = editor; /* the creation's reference */
    console->editor = editor;
    console->term = term;
    JovREPL_setKeyCallback(editor, onKey, console);
    return true;
}

/* Takes the editor back from the context; releasing it restores the
 * terminal. */
void detachEditor(LineConsole *console)
{
    VornContext *context = console->context;
    if (context->editor == console->editor && console->editor != nullptr) {
        context->editor = nullptr;
        JovREPL_release(console->editor);
    } else if (console->term != nullptr) {
        JovTerm_reset(console->term);
    }
    console->editor = nullptr;
}

/* Whether Tcl's standard input still reads descriptor 0: the Tk console
 * (-gui) puts its own channels in place of the standard ones, and then the
 * terminal is not where commands come from. */
bool stdinIsDescriptor()
{
    Tcl_Channel channel = Tcl_GetStdChannel(TCL_STDIN);
    ClientData handle = nullptr;
    return channel != nullptr && Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) == TCL_OK &&
           int(intptr_t(handle)) == STDIN_FD;
}

/* A terminal that cannot move the cursor (TERM unset or "dumb", as in an
 * editor's shell buffer) gets the plain loop, as readline does. */
bool terminalCanEdit()
{
    const char *type = getenv("TERM");
    return type != nullptr && *type != '\0' && strcmp(type, "dumb") != 0;
}

} // namespace

int vornLineConsoleRun(Tcl_Interp *interp, VornContext *context)
{
    if (active != nullptr || !context->interactive || !VornP_stdinIsTerminal() || !stdinIsDescriptor() ||
        !terminalCanEdit()) {
        return 0;
    }
    auto *console = new (std::nothrow) LineConsole;
    if (console == nullptr) {
        return 0;
    }
    console->interp = interp;
    console->context = VornContext_retain(context);
    /* The stop watch records the terminal's normal settings, so it starts
     * before the editor switches to raw input. */
    VornP_watchStop(markContinued);
    if (!attachEditor(console)) {
        VornP_unwatchStop();
        VornContext_release(console->context);
        delete console;
        return 0;
    }
    console->continued = Tcl_AsyncCreate(onContinued, console);
    active = console;
    guardOutputs(console, true);
    context->promptState = 1;
    beginLine(console);
    listen(console, true);
    while (!console->done && !Tcl_InterpDeleted(interp)) {
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    listen(console, false);
    console->waiting = false;
    guardOutputs(console, false);
    Tcl_CancelIdleCall(redrawAfterOutput, console);
    active = nullptr;
    detachEditor(console);
    VornP_unwatchStop();
    if (console->continued != nullptr) {
        Tcl_AsyncDelete(console->continued);
    }
    VornContext_release(console->context);
    delete console;
    return 1;
}

void vornLineConsoleRestore(void)
{
    if (active != nullptr && active->term != nullptr) {
        JovTerm_reset(active->term);
    }
}
