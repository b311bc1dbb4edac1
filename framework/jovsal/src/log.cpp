/*
 * log.cpp -- the logger: the process-wide log state (an object of class
 * "JovLog" made once), the threshold filter, the line format with its time
 * stamp, plain lines built whole and written at once, coloured output
 * through the default terminal's styled writes, line splitting for byte
 * ranges, the fatal stop and the assertion.
 *
 * Linux has no debugger output channel, so lines go to standard error of
 * the default terminal, coloured only when that is a terminal.
 */
#include "guard_internal.h"
#include "jovsal/log.h"

#include "jovsal/format.h"
#include "jovsal/jtime.h"
#include "jovsal/object.h"
#include "jovsal/term.h"
#include "jovsal/thread.h"
#include "format_internal.h"
#include "io_platform.h"
#include "log_internal.h"
#include "term_internal.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

const char *const LongLineMarker = " [... %lu more bytes cut]";
constexpr size_t LineLimit = 65535;

enum { ModeNone = 0, ModeTerminal = 1 };

struct JovLog {
    JovsalMutex mutex;
    int32_t mode;
    JovTerm *term;        /* retained; null once the exit handler ran */
    int32_t color;
    int64_t wallBase;     /* wall-clock ms at set-up */
    int64_t monotonicBase; /* monotonic ms at set-up */
};

std::atomic<int> threshold{3};
std::atomic<int> defaultPriority{3};
std::atomic<bool> ready{false};
thread_local bool settingUp = false;
JovsalOnce setupOnce = JOVSAL_ONCE_INIT;
JovLog *state;

void *logInit(void *object)
{
    auto *log = static_cast<JovLog *>(object);
    return Jovsal_mutexSetup(&log->mutex) == 0 ? object : nullptr;
}

/* The state object; its class is registered here, once, as set-up runs. */
JovLog *allocateState()
{
    JovClassPrototype *prototype = JovClass_register("JovLog", sizeof(JovLog), logInit, nullptr, nullptr);
    return prototype != nullptr ? static_cast<JovLog *>(JovClassObject_createas(prototype, 0)) : nullptr;
}

/* Drops the terminal at exit; later lines are skipped. The mutex stays, as
 * threads still running may be about to take it. */
void closeLog()
{
    JovLog *log = state;
    if (log == nullptr) {
        return;
    }
    JovTerm *term;
    {
        MutexGuard lock(&log->mutex);
        term = log->term;
        log->term = nullptr;
    }
    JovTerm_release(term);
}

int setupLog(void)
{
    settingUp = true;
    JovLog *log = allocateState();
    if (log != nullptr) {
        log->mode = ModeNone;
        JovTerm *term = JovTerm_default();
        if (term != nullptr && JovTerm_isValid(term, JOVTERM_STREAM_STDERR)) {
            log->term = JovTerm_retain(term);
            log->mode = ModeTerminal;
            log->color = JovTerm_isTerminal(term, JOVTERM_STREAM_STDERR);
        }
        log->wallBase = Jtime_epochms();
        log->monotonicBase = Jtime_ticksms();
        state = log;
        atexit(closeLog);
    }
    settingUp = false;
    ready.store(true, std::memory_order_release);
    return 0;
}

/* The log state, set up on first use; null when it cannot be made or while
 * set-up itself is logging. */
JovLog *logState()
{
    if (!ready.load(std::memory_order_acquire)) {
        if (settingUp) {
            return nullptr;
        }
        Jovsal_runOnce(&setupOnce, setupLog);
    }
    return state;
}

int effectivePriority(int priority)
{
    return priority == 0 ? defaultPriority.load(std::memory_order_relaxed) : priority;
}

bool passes(int priority)
{
    if (priority < 0) {
        return false;
    }
    int limit = threshold.load(std::memory_order_relaxed);
    if (limit < 0) {
        return limit == JOVLOG_ALL;
    }
    return priority >= limit;
}

char letterOf(int priority)
{
    static const char letters[] = "?VDIWEF";
    return priority >= 1 && priority <= 6 ? letters[priority] : '?';
}

/* Letter and message colours of a priority. */
void colorsOf(int priority, int *letter, int *message)
{
    static const int letters[7] = {JOVTERM_COLOR_DEFAULT, JOVTERM_COLOR_MAGENTA, JOVTERM_COLOR_BLUE,
                                   JOVTERM_COLOR_GREEN,   JOVTERM_COLOR_YELLOW,  JOVTERM_COLOR_RED,
                                   JOVTERM_COLOR_RED};
    static const int messages[7] = {JOVTERM_COLOR_DEFAULT, JOVTERM_COLOR_MAGENTA, JOVTERM_COLOR_BLUE,
                                    JOVTERM_COLOR_DEFAULT, JOVTERM_COLOR_YELLOW,  JOVTERM_COLOR_RED,
                                    JOVTERM_COLOR_RED};
    if (priority >= 1 && priority <= 6) {
        *letter = letters[priority];
        *message = messages[priority];
    } else {
        *letter = *message = priority < 1 ? JOVTERM_COLOR_DEFAULT : JOVTERM_COLOR_RED;
    }
}

/* Wall-clock milliseconds from the set-up base and the monotonic clock, so
 * the stamps of one run never go backwards. */
int64_t stampMs(JovLog *log)
{
    int64_t elapsed = Jtime_ticksms() - log->monotonicBase;
    return log->wallBase + (elapsed < 0 ? 0 : elapsed);
}

/* Writes the line piece by piece through the terminal's styled write: the
 * coloured form, and the plain form of a line too long for the stack. The
 * count of the message's formatted write, or -1. The caller holds a
 * reference to the terminal. */
int writeStyled(JovLog *log, JovTerm *term, int priority, const char *tag, int64_t ms, const char *format,
                va_list args)
{
    unsigned long seconds = (unsigned long)(ms / 1000);
    int millis = (int)(ms % 1000);
    char letter = letterOf(priority);
    int result = -1;
    if (JovTerm_beginWrite(term, JOVTERM_STREAM_STDERR) == 0) {
        if (log->color) {
            int letterColor;
            int messageColor;
            colorsOf(priority, &letterColor, &messageColor);
            JovTerm_resetStyle(term);
            JovTerm_setColor(term, JOVTERM_COLOR_CYAN, 0);
            JovTerm_printf(term, "[%10lu.%03d]", seconds, millis);
            JovTerm_resetStyle(term);
            JovTerm_write(term, " ", 1);
            JovTerm_setColor(term, letterColor, 0);
            JovTerm_setTextWeight(term, 7);
            JovTerm_setTextAttribute(term, JOVTERM_ATTR_ITALIC, 1);
            JovTerm_setTextAttribute(term, JOVTERM_ATTR_UNDERLINE, 1);
            JovTerm_write(term, &letter, 1);
            JovTerm_resetStyle(term);
            JovTerm_write(term, " ", 1);
            JovTerm_setColor(term, JOVTERM_COLOR_DEFAULT, 0);
            JovTerm_printf(term, "%-23s", tag);
            JovTerm_resetStyle(term);
            JovTerm_write(term, " ", 1);
            JovTerm_setColor(term, messageColor, 0);
            result = JovTerm_vprintf(term, format, args);
            JovTerm_resetStyle(term);
        } else {
            JovTerm_printf(term, "[%10lu.%03d] %c %-23s ", seconds, millis, letter, tag);
            result = JovTerm_vprintf(term, format, args);
        }
        JovTerm_newline(term);
        if (JovTerm_endWrite(term) != 0) {
            result = -1;
        }
    }
    return result;
}

/* A plain line up to this size is built whole on the stack and written with
 * one write; a longer one takes the styled path. */
constexpr size_t StackLine = 2048;
constexpr size_t TagWidth = 23;

/* "[%10lu." of the seconds, kept per thread: it changes once a second. The
 * text is copied whole (a fixed-size copy), its length says what counts. */
struct SecondsText {
    unsigned long seconds = 0;
    size_t length = 0;
    char text[24];
};
thread_local SecondsText secondsCache;

const SecondsText &secondsText(unsigned long seconds)
{
    SecondsText &cache = secondsCache;
    if (cache.length == 0 || cache.seconds != seconds) {
        char digits[24];
        size_t count = 0;
        unsigned long rest = seconds;
        do {
            digits[count++] = (char)('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        size_t length = 0;
        cache.text[length++] = '[';
        while (length + count < 11) {
            cache.text[length++] = ' ';
        }
        while (count > 0) {
            cache.text[length++] = digits[--count];
        }
        cache.text[length++] = '.';
        cache.seconds = seconds;
        cache.length = length;
    }
    return cache;
}

const char TagPadding[TagWidth + 1] = "                       ";

/* Builds "[%10lu.%03d] %c %-23s " into the line; the bytes it took. The
 * line has room for the tag and 64 bytes more (the caller checked): the
 * seconds and the padding go in as fixed-size copies, which may write past
 * the header's end. */
__attribute__((always_inline)) inline size_t putHeader(char *line, int64_t ms, int priority, const char *tag,
                                                       size_t tagLength)
{
    const SecondsText &seconds = secondsText((unsigned long)(ms / 1000));
    int millis = (int)(ms % 1000);
    char *p = line;
    memcpy(p, seconds.text, sizeof seconds.text);
    p += seconds.length;
    *p++ = (char)('0' + millis / 100);
    *p++ = (char)('0' + millis / 10 % 10);
    *p++ = (char)('0' + millis % 10);
    *p++ = ']';
    *p++ = ' ';
    *p++ = letterOf(priority);
    *p++ = ' ';
    memcpy(p, tag, tagLength);
    p += tagLength;
    if (tagLength < TagWidth) {
        memcpy(p, TagPadding, TagWidth);
        p += TagWidth - tagLength;
    }
    *p++ = ' ';
    return (size_t)(p - line);
}

/*
 * Writes one line; the count of the message's formatted write, or -1.
 *
 * A plain line (standard error not a terminal) is formatted outside any
 * lock into a stack buffer and goes out in one write under the terminal's
 * lock; the bytes are those of the styled path, which takes the lines that
 * do not fit and the coloured ones.
 *
 * The log mutex is held only to take a reference to the terminal, never
 * while its lock is taken: a thread inside its own styled write of the
 * terminal (JovTerm_beginWrite holds the terminal's lock) may log a line, so
 * holding the log mutex around the write would order the two locks both
 * ways and deadlock against a thread logging at the same time.
 */
/* The log's terminal with a reference of the caller's (JovTerm_release
 * drops it), or null once the exit handler dropped the terminal. */
JovTerm *retainTerm(JovLog *log)
{
    MutexGuard lock(&log->mutex);
    return log->term != nullptr ? JovTerm_retain(log->term) : nullptr;
}

int writeLine(JovLog *log, int priority, const char *tag, const char *format, va_list args)
{
    if (log->mode != ModeTerminal) {
        return -1;
    }
    if (tag == nullptr || tag[0] == '\0') {
        tag = "-";
    }
    int64_t ms = stampMs(log);
    if (!log->color && ms >= 0) {
        /* The header takes at most 29 bytes before the tag ("[", 20
         * digits, ".", 3 digits, "] ", the letter, " ") and 1 after it, so a
         * tag below half the buffer always leaves room for the line end. */
        size_t tagLength = strlen(tag);
        char line[StackLine];
        if (tagLength < StackLine / 2) {
            size_t used = putHeader(line, ms, priority, tag, tagLength);
            size_t room = StackLine - 1 - used;
            va_list copy;
            va_copy(copy, args);
            size_t made = 0;
            int result = jovsal_vformatInto(line + used, room, format, copy, &made);
            va_end(copy);
            /* A failed format writes what it made, as the styled path does. */
            if ((result >= 0 && (size_t)result <= room) || (result < 0 && made < room)) {
                used += made;
                line[used++] = '\n';
                JovTerm *term = retainTerm(log);
                int written = term != nullptr ? jovterm_writeWhole(term, JOVTERM_STREAM_STDERR, line, used) : -1;
                JovTerm_release(term);
                if (written != -2) {
                    return written == (int)used ? result : -1;
                }
            }
        }
    }
    JovTerm *term = retainTerm(log);
    int result = term != nullptr ? writeStyled(log, term, priority, tag, ms, format, args) : -1;
    JovTerm_release(term);
    return result;
}

int printLine(int priority, const char *tag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovLog_vprint(priority, tag, format, args);
    va_end(args);
    return result;
}

} // namespace

size_t jovlog_header(char *line, int64_t ms, int priority, const char *tag, size_t tagLength)
{
    return putHeader(line, ms, priority, tag, tagLength);
}

int JovLog_setup(void)
{
    JovLog *log = logState();
    return log != nullptr && log->mode == ModeTerminal ? 0 : -1;
}

int JovLog_vprint(int priority, const char *tag, const char *format, va_list args)
{
    JovLog *log = logState();
    priority = effectivePriority(priority);
    if (!passes(priority)) {
        return 0;
    }
    if (log == nullptr) {
        return -1;
    }
    return writeLine(log, priority, tag, format != nullptr ? format : "", args);
}

int JovLog_print(int priority, const char *tag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovLog_vprint(priority, tag, format, args);
    va_end(args);
    return result;
}

/*
 * A line longer than the 65,535-byte limit is written cut with a marker
 * giving the bytes left out, so nothing disappears silently.
 */
int JovLog_write(int priority, const char *tag, const char *bytes, size_t length)
{
    logState();
    if (!passes(effectivePriority(priority))) {
        return 0; /* nothing written, so no line counts */
    }
    if (bytes == nullptr || length == 0) {
        return printLine(priority, tag, "%s", "") >= 0 ? 1 : 0;
    }
    int lines = 0;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') {
            end++;
        }
        size_t lineLength = end - start;
        int written;
        if (lineLength <= LineLimit) {
            written = printLine(priority, tag, "%.*s", (int)lineLength, bytes + start);
        } else {
            char marker[64];
            Jov_snprintf(marker, sizeof marker, LongLineMarker, (unsigned long)(lineLength - LineLimit));
            written = printLine(priority, tag, "%.*s%s", (int)LineLimit, bytes + start, marker);
        }
        if (written >= 0) {
            lines++;
        }
        if (end + 1 < length && bytes[end] == '\r' && bytes[end + 1] == '\n') {
            end++;
        }
        start = end + 1;
    }
    return lines;
}

int JovLog_puts(int priority, const char *tag, const char *text)
{
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != '\0') {
            length++;
        }
    }
    return JovLog_write(priority, tag, text, length);
}

int JovLog_getPriority(void)
{
    logState();
    return threshold.load(std::memory_order_relaxed);
}

int JovLog_setPriority(int priority)
{
    logState();
    if (priority == 0) {
        priority = 3;
    }
    if (priority > 0 || priority == JOVLOG_ALL || priority == JOVLOG_NONE) {
        threshold.store(priority, std::memory_order_relaxed);
    }
    return threshold.load(std::memory_order_relaxed);
}

int JovLog_incrPriority(int step)
{
    logState();
    int current = threshold.load(std::memory_order_relaxed);
    if (current > 0 && step != 0) {
        long next = (long)current + step;
        if (step > 0 || next >= 1) {
            threshold.store(next > 0x7FFFFFFF ? 0x7FFFFFFF : (int)next, std::memory_order_relaxed);
        }
    }
    return threshold.load(std::memory_order_relaxed);
}

void JovLog_fatal(void)
{
    if (JovsalP_debuggerAttached()) {
        JovsalP_debugBreak();
    }
    abort();
}

void JovLog_assert(const char *condition, const char *tag, const char *format, ...)
{
    logState();
    int limit = threshold.load(std::memory_order_relaxed);
    if (limit == JOVLOG_ALL || (limit >= 0 && limit <= 6)) {
        if (format != nullptr && format[0] != '\0') {
            va_list args;
            va_start(args, format);
            JovLog_vprint(JOVLOG_FATAL, tag, format, args);
            va_end(args);
        }
        if (condition != nullptr && condition[0] != '\0') {
            JovLog_print(JOVLOG_FATAL, tag, "fatal condition: %s", condition);
        }
    }
    JovLog_fatal();
}
