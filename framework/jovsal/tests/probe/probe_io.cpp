/*
 * probe_io.cpp -- probe subcommands for descriptor I/O, clocks, the logger,
 * the terminal's key decoder and the line editor, for shell checks that
 * compare with outside tools (ls, python3) or drive a pty (script, tmux).
 */
#include "probe.h"

#include "jovsal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

/* fd-create PATH [TEXT]: creates (or truncates) the file and writes TEXT. */
int fdCreate(int argc, char **argv)
{
    if (argc < 1 || argc > 2) {
        return probe::usage("fd-create");
    }
    int fd = JovPosixIO_open(argv[0], JOVPOSIXIO_WRITE | JOVPOSIXIO_CREATE | JOVPOSIXIO_TRUNCATE,
                             JOVPOSIXIO_PERM_WRITE);
    if (fd < 0) {
        fprintf(stderr, "fd-create: cannot open %s\n", argv[0]);
        return 1;
    }
    int status = 0;
    if (argc == 2) {
        int32_t length = (int32_t)strlen(argv[1]);
        status = JovPosixIO_writeBlocking(fd, argv[1], length) == length ? 0 : 1;
    }
    if (JovPosixIO_sync(fd) != 0 || JovPosixIO_close(fd) != 0) {
        status = 1;
    }
    return status;
}
JOVSAL_PROBE_COMMAND("fd-create", "PATH ?TEXT?", fdCreate);

void printPiece(const char *line, int32_t length, const char *, int32_t breakLength, int64_t delivered,
                int32_t complete, int64_t consumed, int64_t lineNumber, void *)
{
    printf("LINE %lld complete=%d length=%d break=%d delivered=%lld consumed=%lld text=",
           (long long)lineNumber, complete, length, breakLength, (long long)delivered,
           (long long)consumed);
    fwrite(line, 1, (size_t)length, stdout);
    printf("\n");
}

/* scanline [BUFFER-SIZE]: scans standard input, one LINE per callback, then TOTAL. */
int scanline(int argc, char **argv)
{
    if (argc > 1) {
        return probe::usage("scanline");
    }
    int64_t total;
    if (argc == 1) {
        size_t size = strtoul(argv[0], nullptr, 10);
        std::string buffer(size, '\0');
        total = JovPosixIO_scanLineBuffer(0, size ? &buffer[0] : nullptr, size, printPiece, nullptr);
    } else {
        total = JovPosixIO_scanLine(0, printPiece, nullptr);
    }
    printf("TOTAL %lld\n", (long long)total);
    return 0;
}
JOVSAL_PROBE_COMMAND("scanline", "?BUFFER-SIZE?", scanline);

/* time epochms | monotonic COUNT: the wall clock in ms, or COUNT monotonic
 * reads checked for order. */
int timeCommand(int argc, char **argv)
{
    if (argc == 1 && strcmp(argv[0], "epochms") == 0) {
        printf("%lld\n", (long long)Jtime_epochms());
        return 0;
    }
    if (argc == 2 && strcmp(argv[0], "monotonic") == 0) {
        long count = strtol(argv[1], nullptr, 10);
        int64_t last = Jtime_ticks();
        for (long i = 0; i < count; i++) {
            int64_t now = Jtime_ticks();
            if (now < last) {
                printf("backwards at read %ld: %lld < %lld\n", i, (long long)now, (long long)last);
                return 1;
            }
            last = now;
        }
        printf("ok\n");
        return 0;
    }
    return probe::usage("time");
}
JOVSAL_PROBE_COMMAND("time", "epochms | monotonic COUNT", timeCommand);

/* log [-t THRESHOLD] PRIORITY TAG TEXT: one log line. */
int logCommand(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[0], "-t") == 0) {
        JovLog_setPriority(atoi(argv[1]));
        argc -= 2;
        argv += 2;
    }
    if (argc != 3) {
        return probe::usage("log");
    }
    int result = JovLog_print(atoi(argv[0]), argv[1], "%s", argv[2]);
    return result < 0 ? 1 : 0;
}
JOVSAL_PROBE_COMMAND("log", "?-t THRESHOLD? PRIORITY TAG TEXT", logCommand);

/* log-write PRIORITY TAG: standard input as log lines; prints the count. */
int logWrite(int argc, char **argv)
{
    if (argc != 2) {
        return probe::usage("log-write");
    }
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        bytes.append(chunk, n);
    }
    printf("%d\n", JovLog_write(atoi(argv[0]), argv[1], bytes.data(), bytes.size()));
    return 0;
}
JOVSAL_PROBE_COMMAND("log-write", "PRIORITY TAG < BYTES", logWrite);

/* assert: a failing assertion (ends with SIGABRT). */
int assertCommand(int, char **)
{
    JovLog_assert("1 == 2", "jovsal::test", "arithmetic is broken: %d", 42);
}
JOVSAL_PROBE_COMMAND("assert", "", assertCommand);

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

/* keys: raw input on the terminal; one line per event until the key q or
 * ten quiet seconds. */
int keys(int argc, char **)
{
    if (argc != 0) {
        return probe::usage("keys");
    }
    JovTerm *term = JovTerm_default();
    if (JovTerm_setRaw(term) != 0) {
        fprintf(stderr, "keys: standard input is not a terminal\n");
        return 1;
    }
    say("READY\n");
    for (;;) {
        JovTermEvent *event = JovTerm_readEvent(term, 10000);
        if (event == nullptr) {
            break;
        }
        if (event->type != JOVTERM_EVENT_KEY) {
            say("EVENT %d %d\n", event->type, event->character);
        } else if (event->code == JOVTERM_KEY_CURSOR_REPORT) {
            say("CURSOR row=%d column=%d\n", JovTerm_getCursorY(term), JovTerm_getCursorX(term));
        } else {
            say("KEY 0x%x %d\n", (unsigned)event->code, event->character);
            if (event->code == 'q') {
                break;
            }
        }
    }
    JovTerm_reset(term);
    return 0;
}
JOVSAL_PROBE_COMMAND("keys", "", keys);

/* repl [PROMPT]: edits lines on the terminal (drawn on standard error when
 * standard output is redirected); prints LINE text, INTERRUPT or END. */
int repl(int argc, char **argv)
{
    if (argc > 1) {
        return probe::usage("repl");
    }
    JovTerm *term = JovTerm_default();
    if (!JovTerm_isTerminal(term, JOVTERM_STREAM_STDOUT) && JovTerm_isTerminal(term, JOVTERM_STREAM_STDERR)) {
        JovTerm_setOutput(term, JOVTERM_STREAM_STDERR);
    }
    JovREPL *editor = JovREPL_create(term);
    if (editor == nullptr) {
        fprintf(stderr, "repl: standard input is not a terminal\n");
        return 1;
    }
    say("READY\n");
    int exitStatus = 0;
    for (bool running = true; running;) {
        JovREPL_getLine(editor, argc == 1 ? argv[0] : nullptr);
        int status;
        while ((status = JovREPL_step(editor, 100)) == JOVREPL_NONE) {
        }
        switch (status) {
        case JOVREPL_LINE:
            say("LINE %s\n", JovREPL_getEditBuffer(editor));
            break;
        case JOVREPL_INTERRUPT:
            say("INTERRUPT\n");
            running = false;
            break;
        case JOVREPL_END:
            say("END\n");
            running = false;
            break;
        default:
            say("STATUS %d\n", status);
            exitStatus = 1;
            running = false;
            break;
        }
    }
    JovREPL_release(editor);
    return exitStatus;
}
JOVSAL_PROBE_COMMAND("repl", "?PROMPT?", repl);

} // namespace
