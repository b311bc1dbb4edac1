/*
 * term.cpp -- the console terminal, class "JovTerm": output to the standard
 * descriptors with escape-sequence styling on streams that are terminals,
 * styled writes gathered into one write, and raw key input decoded from a
 * byte queue through the escape-sequence recogniser into an event ring.
 *
 * Events are decoded lazily: bytes stay in the queue while the ring is full,
 * and the filler reads only into free queue space, so a burst of input (a
 * paste) waits in the kernel instead of being dropped. The system calls
 * (termios, poll, window size) are in the Linux layer (io_platform.h).
 */
#include "guard_internal.h"
#include "jovsal/term.h"

#include "jovsal/buffer.h"
#include "jovsal/format.h"
#include "jovsal/jtime.h"
#include "jovsal/mem.h"
#include "jovsal/posixio.h"
#include "jovsal/thread.h"
#include "jovsal/unicode.h"
#include "io_platform.h"
#include "term_internal.h"

#include <string.h>

namespace {

constexpr int RingSize = 8;
constexpr int QueueSize = 256;
constexpr int ParamLimit = 32;
/* How long the size and cursor queries wait for the terminal's answer. */
constexpr int32_t ReportWaitMs = 250;

/* Numbers of xterm's key sequences: the modifier parameter of ESC [ 1;m A
 * (1 + Shift 1, Alt 2, Ctrl 4) and the key number of ESC [ 3 ~. */
constexpr int XtermModifierAlt = 3;
constexpr int XtermModifierCtrl = 5;
constexpr int XtermKeyDelete = 3;

/* The output and target fields hold a JOVTERM_STREAM_ code, or this. */
constexpr int32_t NoStream = 0;

/* What JovTerm_mode reports (term.h gives the numbers). */
enum class TermMode : int32_t {
    Detached = 0,      /* no standard descriptor at all */
    Standard = 1,      /* the process's standard descriptors */
    ParentConsole = 3, /* borrowed from a parent process: never on Linux */
};

/* Where the escape recogniser stands between two code points. */
enum class Recogniser : int32_t {
    Ground,             /* plain input: each code point is a key */
    Escape,             /* after ESC */
    ControlParameters,  /* after ESC [: parameter bytes */
    ControlIntermediate, /* an intermediate byte came: no more parameters */
    SingleShift2,       /* after ESC N: the next code point is dropped */
    SingleShift3,       /* after ESC O: Home and End of some terminals */
    ControlString,      /* DCS, SOS, OSC, PM or APC: collected until ST */
    ControlStringEscape, /* ESC inside a control string: ST when \ follows */
};

} // namespace

struct JovTerm {
    JovsalMutex mutex;
    TermMode mode;
    int32_t output; /* NoStream, JOVTERM_STREAM_STDOUT or JOVTERM_STREAM_STDERR */
    int32_t target; /* stream of the styled write in progress, or NoStream */
    int32_t fdIn;
    int32_t fdOut;
    int32_t fdErr;
    JovsalPTermState saved;
    int32_t height;
    int32_t width;
    int32_t cursorX;
    int32_t cursorY;
    uint8_t raw;
    uint8_t outCaps;
    uint8_t errCaps;
    uint8_t savedCursor;
    uint8_t inputEnded;
    /* escape recogniser */
    Recogniser state;
    char params[ParamLimit + 1];
    int32_t paramCount;
    int32_t paramOverflow;
    /* bytes waiting to be decoded */
    unsigned char queue[QueueSize];
    int32_t queuePos;
    int32_t queueFill;
    /* decoded events */
    JovTermEvent ring[RingSize];
    int32_t ringHead;
    int32_t ringCount;
    JovTermEvent current;
    /* styled-write gathering: the owner thread's output goes to the buffer */
    Jbuffer *gather;
    int32_t gatherDepth;
    JovsalThreadId gatherOwner;
};

namespace {

/* ---- streams ---- */

/* Takes the window size from the first standard stream the system can size;
 * false when none can (not a terminal, or no size reported). */
bool readSystemSize(JovTerm *term)
{
    int32_t width;
    int32_t height;
    if (JovsalP_termSize(term->fdOut, &width, &height) == 0 ||
        JovsalP_termSize(term->fdErr, &width, &height) == 0 ||
        JovsalP_termSize(term->fdIn, &width, &height) == 0) {
        term->width = width;
        term->height = height;
        return true;
    }
    return false;
}

void attachStandard(JovTerm *term, int in, int out, int err)
{
    term->fdIn = JovPosixIO_isValid(in) ? in : -1;
    term->fdOut = JovPosixIO_isValid(out) ? out : -1;
    term->fdErr = JovPosixIO_isValid(err) ? err : -1;
    term->outCaps = JovPosixIO_isTerminal(term->fdOut) ? JOVTERM_CAP_ALL : 0;
    term->errCaps = JovPosixIO_isTerminal(term->fdErr) ? JOVTERM_CAP_ALL : 0;
    term->output = term->fdOut >= 0   ? JOVTERM_STREAM_STDOUT
                   : term->fdErr >= 0 ? JOVTERM_STREAM_STDERR
                                      : NoStream;
    term->mode = (term->fdIn >= 0 || term->output != NoStream) ? TermMode::Standard : TermMode::Detached;
    term->state = Recogniser::Ground;
    term->queuePos = term->queueFill = 0;
    term->ringHead = term->ringCount = 0;
    readSystemSize(term);
}

int streamFd(JovTerm *term, int stream)
{
    if (stream == JOVTERM_STREAM_CURRENT) {
        stream = term->output;
    }
    switch (stream) {
    case JOVTERM_STREAM_INPUT:
        return term->fdIn;
    case JOVTERM_STREAM_STDOUT:
        return term->fdOut;
    case JOVTERM_STREAM_STDERR:
        return term->fdErr;
    default:
        return -1;
    }
}

/* The stream that writes go to now: the styled write's target, else the
 * output. The caller holds the terminal's lock. */
int activeStream(JovTerm *term)
{
    return term->target != NoStream ? term->target : term->output;
}

/* The capabilities of the active stream (takes the terminal's lock). */
uint8_t activeCaps(JovTerm *term)
{
    MutexGuard lock(&term->mutex);
    int stream = activeStream(term);
    return stream == JOVTERM_STREAM_STDOUT   ? term->outCaps
           : stream == JOVTERM_STREAM_STDERR ? term->errCaps
                                             : 0;
}

/* The caller holds the terminal's lock. */
bool gathering(JovTerm *term)
{
    return term->gatherDepth > 0 && term->gatherOwner == Jovsal_threadId();
}

/* Sends bytes to the active stream, or into the gather buffer of the
 * calling thread's styled write. The bytes written, or -1. Holds the
 * terminal's lock, so a thread that is not gathering waits until another
 * thread's styled write has ended (its text never lands inside that write,
 * nor on the stream that write chose). */
int emit(JovTerm *term, const char *bytes, size_t length)
{
    MutexGuard lock(&term->mutex);
    if (!lock.held()) {
        return -1;
    }
    if (length > 0x7FFFFFFF) {
        length = 0x7FFFFFFF;
    }
    if (gathering(term) && Jbuffer_append(term->gather, bytes, length) == 0) {
        return (int)length;
    }
    int fd = streamFd(term, activeStream(term));
    if (fd < 0) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    return JovPosixIO_writeBlocking(fd, bytes, (int32_t)length);
}

int emitText(JovTerm *term, const char *text)
{
    return emit(term, text, strlen(text));
}

/* ESC "[" code "m". */
int emitSgr(JovTerm *term, int code)
{
    char sequence[16];
    int n = Jov_snprintf(sequence, sizeof sequence, "\033[%dm", code);
    return emit(term, sequence, (size_t)n) < 0 ? -1 : 0;
}

/* The escape code of a foreground colour index, or 0 for none. */
int colorCode(int index)
{
    static const int codes[22] = {0, 39, 0, 0, 30, 90, 37, 97, 31, 32, 33,
                                  34, 35, 36, 0, 0, 91, 92, 93, 94, 95, 96};
    return index >= 0 && index < 22 ? codes[index] : 0;
}

/* ---- event ring and decoding ---- */

void pushEvent(JovTerm *term, int32_t type, int32_t character, int32_t code)
{
    /* Decoding stops while the ring is full, so there is always room here. */
    JovTermEvent *event = &term->ring[(term->ringHead + term->ringCount) % RingSize];
    event->type = type;
    event->character = character;
    event->code = code;
    event->extra = 0;
    term->ringCount++;
}

void pushKey(JovTerm *term, uint32_t code)
{
    int32_t character = code >= 1 && code <= 127 ? (int32_t)code : (int32_t)JOVUNI_STATUS_NOT_SCALAR;
    pushEvent(term, JOVTERM_EVENT_KEY, character, (int32_t)code);
}

void removeEvent(JovTerm *term, int index)
{
    for (int i = index; i + 1 < term->ringCount; i++) {
        term->ring[(term->ringHead + i) % RingSize] = term->ring[(term->ringHead + i + 1) % RingSize];
    }
    term->ringCount--;
}

/* Reads up to two decimal numbers separated by ';' (each defaulting to 1). */
void parseNumbers(const char *params, int count, int *first, int *second)
{
    *first = 1;
    *second = 1;
    int value = 0;
    bool digits = false;
    int index = 0;
    for (int i = 0; i < count && index < 2; i++) {
        char c = params[i];
        if (c >= '0' && c <= '9') {
            if (value < 100000) {
                value = value * 10 + (c - '0');
            }
            digits = true;
        } else if (c == ';') {
            if (digits) {
                (index == 0 ? *first : *second) = value;
            }
            index++;
            value = 0;
            digits = false;
        } else {
            break;
        }
    }
    if (digits && index < 2) {
        (index == 0 ? *first : *second) = value;
    }
}

/* Acts on a finished control sequence ending in final. */
void interpret(JovTerm *term, char final)
{
    if (term->paramOverflow || !((final >= 'A' && final <= 'Z') || final == '~')) {
        return;
    }
    int first;
    int second;
    /* The collected characters end with the final byte itself. */
    parseNumbers(term->params, term->paramCount - 1, &first, &second);
    uint32_t modifier = second == XtermModifierCtrl  ? JOVTERM_KEY_CTRL
                        : second == XtermModifierAlt ? JOVTERM_KEY_ALT
                                                     : 0;
    switch (final) {
    case 'A':
        pushKey(term, JOVTERM_KEY_UP + modifier);
        break;
    case 'B':
        pushKey(term, JOVTERM_KEY_DOWN + modifier);
        break;
    case 'C':
        pushKey(term, JOVTERM_KEY_RIGHT + modifier);
        break;
    case 'D':
        pushKey(term, JOVTERM_KEY_LEFT + modifier);
        break;
    case 'H':
        pushKey(term, JOVTERM_KEY_HOME);
        break;
    case 'F':
        pushKey(term, JOVTERM_KEY_END);
        break;
    case '~':
        if (first == XtermKeyDelete) {
            pushKey(term, JOVTERM_KEY_DELETE + modifier);
        }
        break;
    case 'R':
        term->cursorY = first;
        term->cursorX = second;
        pushKey(term, JOVTERM_KEY_CURSOR_REPORT);
        break;
    default:
        break;
    }
}

void collect(JovTerm *term, uint32_t cp)
{
    if (term->paramCount < ParamLimit) {
        term->params[term->paramCount++] = (char)cp;
        term->params[term->paramCount] = '\0';
    } else {
        term->paramOverflow = 1;
    }
}

void startSequence(JovTerm *term, Recogniser state)
{
    term->state = state;
    term->paramCount = 0;
    term->paramOverflow = 0;
    term->params[0] = '\0';
}

/* The escape recogniser: one code point in, at most one event out. */
void recognise(JovTerm *term, uint32_t cp)
{
    switch (term->state) {
    case Recogniser::Ground:
        if (cp == 27) {
            startSequence(term, Recogniser::Escape);
        } else {
            pushKey(term, cp);
        }
        return;
    case Recogniser::Escape:
        term->state = Recogniser::Ground;
        if (cp == 27) {
            pushKey(term, 27);
        } else if (cp == '[') {
            startSequence(term, Recogniser::ControlParameters);
        } else if (cp == 'N') {
            term->state = Recogniser::SingleShift2;
        } else if (cp == 'O') {
            term->state = Recogniser::SingleShift3;
        } else if (cp == 'P' || cp == 'X' || cp == ']' || cp == '^' || cp == '_') {
            startSequence(term, Recogniser::ControlString);
        } else if (cp == 127) {
            pushKey(term, JOVTERM_KEY_ALT_BACKSPACE);
        } else if (cp >= 'a' && cp <= 'z') {
            pushKey(term, JOVTERM_KEY_ALT_LETTER + (cp - 'a' + 1));
        } else if (cp >= 'A' && cp <= 'Z') {
            pushKey(term, JOVTERM_KEY_ALT_LETTER + (cp - 'A' + 1));
        }
        return;
    case Recogniser::ControlParameters:
    case Recogniser::ControlIntermediate:
        if (cp >= 0x30 && cp <= 0x3F && term->state == Recogniser::ControlParameters) {
            collect(term, cp);
        } else if (cp >= 0x20 && cp <= 0x2F) {
            collect(term, cp);
            term->state = Recogniser::ControlIntermediate;
        } else if (cp >= 0x40 && cp <= 0x7E) {
            collect(term, cp);
            term->state = Recogniser::Ground;
            interpret(term, (char)cp);
        } else {
            term->state = Recogniser::Ground; /* not a control sequence after all: abandoned */
        }
        return;
    case Recogniser::SingleShift2:
        term->state = Recogniser::Ground;
        return;
    case Recogniser::SingleShift3:
        term->state = Recogniser::Ground;
        if (cp == 'H') {
            pushKey(term, JOVTERM_KEY_HOME);
        } else if (cp == 'F') {
            pushKey(term, JOVTERM_KEY_END);
        }
        return;
    case Recogniser::ControlString:
        if (cp == 27) {
            term->state = Recogniser::ControlStringEscape;
        } else {
            collect(term, cp);
        }
        return;
    case Recogniser::ControlStringEscape:
        if (cp == '\\') {
            term->state = Recogniser::Ground;
        } else {
            collect(term, cp);
            term->state = Recogniser::ControlString;
        }
        return;
    }
}

/* Decodes queued bytes until one event is produced; false when the queue ran
 * out first (a sequence cut off at its end stays queued for more bytes). */
bool decodeOne(JovTerm *term)
{
    while (term->ringCount < RingSize && term->queuePos < term->queueFill) {
        const char *p = reinterpret_cast<const char *>(term->queue + term->queuePos);
        ptrdiff_t avail = term->queueFill - term->queuePos;
        uint32_t cp;
        ptrdiff_t used = 1;
        if (static_cast<unsigned char>(*p) < 0x80) {
            cp = static_cast<unsigned char>(*p);
        } else {
            const char *end = p;
            cp = JovUni_fromUTF8(p, avail, 0, &end);
            if (cp == JOVUNI_STATUS_TRUNCATED && !term->inputEnded) {
                return false;
            }
            if (cp == JOVUNI_STATUS_NOT_SCALAR) {
                cp = 0xFFFD;
                used = end > p ? end - p : 1;
            } else if (JovUni_isStatus(cp)) {
                cp = static_cast<unsigned char>(*p);
            } else {
                used = end - p;
            }
        }
        term->queuePos += (int32_t)used;
        int before = term->ringCount;
        recognise(term, cp);
        if (term->ringCount > before) {
            return true;
        }
    }
    return false;
}

/* Waits at most the time-out for input and reads what fits into the queue. */
void fillQueue(JovTerm *term, int32_t milliseconds)
{
    if (term->fdIn < 0 || term->inputEnded) {
        return;
    }
    if (term->queuePos > 0) {
        memmove(term->queue, term->queue + term->queuePos, (size_t)(term->queueFill - term->queuePos));
        term->queueFill -= term->queuePos;
        term->queuePos = 0;
    }
    if (term->queueFill >= QueueSize) {
        return;
    }
    if (JovsalP_termPoll(term->fdIn, milliseconds) != 1) {
        return;
    }
    int n = JovPosixIO_read(term->fdIn, term->queue + term->queueFill,
                            (uint32_t)(QueueSize - term->queueFill));
    if (n > 0) {
        term->queueFill += n;
    } else if (n == 0) {
        term->inputEnded = 1;
    }
}

/* Milliseconds left until the deadline (-1 stays -1: no limit). */
int32_t remaining(int64_t deadline, int32_t milliseconds)
{
    if (milliseconds < 0) {
        return -1;
    }
    int64_t left = deadline - Jtime_ticksms();
    return left <= 0 ? 0 : (int32_t)(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

/* Waits for a cursor report, keeping every key that arrives before it in
 * the ring. True when one arrived (row and column are then stored). */
bool awaitReport(JovTerm *term, int32_t milliseconds)
{
    int64_t deadline = Jtime_ticksms() + milliseconds;
    for (;;) {
        for (int i = 0; i < term->ringCount; i++) {
            JovTermEvent *event = &term->ring[(term->ringHead + i) % RingSize];
            if (event->type == JOVTERM_EVENT_KEY && event->code == JOVTERM_KEY_CURSOR_REPORT) {
                removeEvent(term, i);
                return true;
            }
        }
        if (decodeOne(term)) {
            continue;
        }
        int32_t left = remaining(deadline, milliseconds);
        if (left == 0 || term->ringCount >= RingSize || term->inputEnded) {
            return false;
        }
        fillQueue(term, left);
    }
}

/* ---- class hooks ---- */

void *termInit(void *object)
{
    auto *term = static_cast<JovTerm *>(object);
    if (Jovsal_mutexSetup(&term->mutex) != 0) {
        return nullptr;
    }
    term->gather = Jbuffer_create();
    if (term->gather == nullptr) {
        Jovsal_mutexCleanup(&term->mutex);
        return nullptr;
    }
    term->fdIn = term->fdOut = term->fdErr = -1;
    return object;
}

void termDestroy(void *object)
{
    auto *term = static_cast<JovTerm *>(object);
    if (term->raw) {
        JovTerm_reset(term);
    }
    term->fdIn = term->fdOut = term->fdErr = -1;
    term->output = NoStream;
    term->mode = TermMode::Detached;
    Jbuffer_release(term->gather);
    term->gather = nullptr;
    Jovsal_mutexCleanup(&term->mutex);
}

/* ---- the default terminal ---- */

JovsalOnce defaultOnce = JOVSAL_ONCE_INIT;
JovTerm *defaultTerm;

void releaseDefault(void *)
{
    JovTerm *term = __atomic_exchange_n(&defaultTerm, nullptr, __ATOMIC_ACQ_REL);
    JovTerm_release(term);
}

int makeDefault(void)
{
    JovTerm *term = JovTerm_create();
    if (term != nullptr) {
        __atomic_store_n(&defaultTerm, term, __ATOMIC_RELEASE);
        Jovsal_atexit(releaseDefault, nullptr);
    }
    return 0;
}

JovTerm *resolve(JovTerm *term)
{
    return term != nullptr ? term : JovTerm_default();
}

/* printf pieces go through a small stack buffer into emit. */
struct PrintState {
    JovTerm *term;
    char buffer[512];
    size_t used;
    bool failed;

    void flush()
    {
        if (used > 0 && emit(term, buffer, used) < 0) {
            failed = true;
        }
        used = 0;
    }
};

void printPiece(void *data, const char *bytes, size_t count, size_t)
{
    auto *state = static_cast<PrintState *>(data);
    if (count > sizeof state->buffer - state->used) {
        state->flush();
    }
    if (count > sizeof state->buffer) {
        if (emit(state->term, bytes, count) < 0) {
            state->failed = true;
        }
        return;
    }
    memcpy(state->buffer + state->used, bytes, count);
    state->used += count;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovTerm, "JovTerm", sizeof(JovTerm), termInit, termDestroy, nullptr)

JovTerm *jovterm_createWith(int inputFd, int outputFd, int errorFd)
{
    JovTerm *term = JovTerm_allocate();
    if (term != nullptr) {
        attachStandard(term, inputFd, outputFd, errorFd);
    }
    return term;
}

void jovterm_setCapabilities(JovTerm *term, int output, int error)
{
    if (term != nullptr) {
        term->outCaps = (uint8_t)output;
        term->errCaps = (uint8_t)error;
    }
}

size_t jovterm_feed(JovTerm *term, const void *bytes, size_t length)
{
    if (term == nullptr || bytes == nullptr) {
        return 0;
    }
    if (term->queuePos > 0) {
        memmove(term->queue, term->queue + term->queuePos, (size_t)(term->queueFill - term->queuePos));
        term->queueFill -= term->queuePos;
        term->queuePos = 0;
    }
    size_t room = (size_t)(QueueSize - term->queueFill);
    size_t n = length < room ? length : room;
    memcpy(term->queue + term->queueFill, bytes, n);
    term->queueFill += (int32_t)n;
    return n;
}

JovTerm *JovTerm_create(void)
{
    return jovterm_createWith(0, 1, 2);
}

JovTerm *JovTerm_default(void)
{
    Jovsal_runOnce(&defaultOnce, makeDefault);
    return __atomic_load_n(&defaultTerm, __ATOMIC_ACQUIRE);
}

int JovTerm_mode(JovTerm *term)
{
    return term == nullptr ? -1 : static_cast<int>(term->mode);
}

int JovTerm_isDefault(JovTerm *term)
{
    return term != nullptr && term->mode == TermMode::Standard ? 1 : 0;
}

int JovTerm_isParent(JovTerm *term)
{
    return term != nullptr && term->mode == TermMode::ParentConsole ? 1 : 0;
}

int JovTerm_attach(JovTerm *term)
{
    /* Linux has no parent console to borrow: a process without terminal
     * descriptors has none to attach to. */
    return term != nullptr && term->mode == TermMode::ParentConsole ? 0 : -1;
}

int JovTerm_isValid(JovTerm *term, int stream)
{
    return term != nullptr && streamFd(term, stream) >= 0 ? 1 : 0;
}

int JovTerm_isTerminal(JovTerm *term, int stream)
{
    return term != nullptr && JovPosixIO_isTerminal(streamFd(term, stream)) ? 1 : 0;
}

int JovTerm_setOutput(JovTerm *term, int stream)
{
    if (term == nullptr) {
        return -1;
    }
    MutexGuard lock(&term->mutex);
    if (stream == NoStream ||
        ((stream == JOVTERM_STREAM_STDOUT || stream == JOVTERM_STREAM_STDERR) && streamFd(term, stream) >= 0)) {
        term->output = stream;
    }
    return term->output;
}

int JovTerm_getOutput(JovTerm *term)
{
    if (term == nullptr) {
        return -1;
    }
    MutexGuard lock(&term->mutex);
    return term->output;
}

int JovTerm_isOutput(JovTerm *term, int fd)
{
    return term != nullptr && fd >= 0 && (fd == term->fdOut || fd == term->fdErr) ? 1 : 0;
}

int JovTerm_write(JovTerm *term, const char *bytes, size_t length)
{
    term = resolve(term);
    if (term == nullptr || (bytes == nullptr && length != 0)) {
        return -1;
    }
    return emit(term, bytes, length);
}

int JovTerm_writeutf8(JovTerm *term, const char *text, size_t length)
{
    return JovTerm_write(term, text, length);
}

int JovTerm_writeb(JovTerm *term, Jbuffer *buffer)
{
    size_t length = 0;
    const char *bytes = Jbuffer_get(buffer, &length);
    return JovTerm_write(term, bytes != nullptr ? bytes : "", length);
}

int JovTerm_newline(JovTerm *term)
{
    term = resolve(term);
    if (term == nullptr) {
        return -1;
    }
    /* CR LF for a terminal; files and pipes get plain LF line ends. */
    return activeCaps(term) != 0 ? emit(term, "\r\n", 2) : emit(term, "\n", 1);
}

int JovTerm_writeln(JovTerm *term, const char *bytes, size_t length)
{
    JovTerm *held = resolve(term);
    MutexGuard lock(held != nullptr ? &held->mutex : nullptr);
    int n = JovTerm_write(term, bytes, length);
    if (n < 0 || JovTerm_newline(term) < 0) {
        return -1;
    }
    return n;
}

int JovTerm_put(JovTerm *term, const char *text)
{
    return JovTerm_write(term, text != nullptr ? text : "", text != nullptr ? strlen(text) : 0);
}

int JovTerm_putln(JovTerm *term, const char *text)
{
    return JovTerm_writeln(term, text != nullptr ? text : "", text != nullptr ? strlen(text) : 0);
}

int JovTerm_putc(uint32_t codepoint)
{
    char bytes[4];
    int n = JovUni_toUTF8(bytes, sizeof bytes, codepoint);
    return n <= 0 ? -1 : JovTerm_write(nullptr, bytes, (size_t)n);
}

int JovTerm_vprintf(JovTerm *term, const char *format, va_list args)
{
    term = resolve(term);
    if (term == nullptr || format == nullptr) {
        return -1;
    }
    /* One printf is one piece of output, whatever its size. */
    MutexGuard lock(&term->mutex);
    PrintState state;
    state.term = term;
    state.used = 0;
    state.failed = false;
    int result = Jov_vxprintf(printPiece, &state, format, args);
    state.flush();
    return state.failed ? -1 : result;
}

int JovTerm_printf(JovTerm *term, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovTerm_vprintf(term, format, args);
    va_end(args);
    return result;
}

int JovTerm_vprintlnf(JovTerm *term, const char *format, va_list args)
{
    /* The text and its line end go out together. */
    JovTerm *held = resolve(term);
    MutexGuard lock(held != nullptr ? &held->mutex : nullptr);
    int result = JovTerm_vprintf(term, format, args);
    if (result >= 0 && JovTerm_newline(term) < 0) {
        return -1;
    }
    return result;
}

int JovTerm_printlnf(JovTerm *term, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovTerm_vprintlnf(term, format, args);
    va_end(args);
    return result;
}

int JovTerm_setColor(JovTerm *term, int foreground, int background)
{
    if (term == nullptr) {
        return -1;
    }
    if ((foreground == 0 && background == 0) || !(activeCaps(term) & JOVTERM_CAP_COLOR)) {
        return 0;
    }
    int code = colorCode(foreground);
    if (code != 0 && emitSgr(term, code) != 0) {
        return -1;
    }
    code = colorCode(background);
    if (code != 0 && emitSgr(term, code + 10) != 0) {
        return -1;
    }
    return 0;
}

int JovTerm_resetColor(JovTerm *term)
{
    return JovTerm_setColor(term, JOVTERM_COLOR_DEFAULT, JOVTERM_COLOR_DEFAULT);
}

int JovTerm_setTextWeight(JovTerm *term, int weight)
{
    if (term == nullptr) {
        return -1;
    }
    if (weight < 1 || weight > 9 || !(activeCaps(term) & JOVTERM_CAP_WEIGHT)) {
        return 0;
    }
    return emitSgr(term, weight >= 6 ? 1 : weight >= 4 ? 22 : 2);
}

int JovTerm_setTextAttribute(JovTerm *term, int kind, int on)
{
    static const int codes[7] = {0, 3, 4, 5, 7, 8, 9};
    if (term == nullptr) {
        return -1;
    }
    if (kind < 1 || kind > 6 || !(activeCaps(term) & JOVTERM_CAP_ATTRIBUTES)) {
        return 0;
    }
    return emitSgr(term, codes[kind] + (on ? 0 : 20));
}

int JovTerm_resetStyle(JovTerm *term)
{
    if (term == nullptr) {
        return -1;
    }
    return activeCaps(term) & JOVTERM_CAP_COLOR ? emitSgr(term, 0) : 0;
}

int JovTerm_saveCursor(JovTerm *term)
{
    if (term == nullptr || emitText(term, "\0337") < 0) {
        return -1;
    }
    term->savedCursor = 1;
    return 0;
}

int JovTerm_restoreCursor(JovTerm *term)
{
    if (term == nullptr || !term->savedCursor) {
        return -1;
    }
    term->savedCursor = 0;
    return emitText(term, "\0338") < 0 ? -1 : 0;
}

int JovTerm_getCursorX(JovTerm *term)
{
    return term == nullptr ? -1 : term->cursorX;
}

int JovTerm_getCursorY(JovTerm *term)
{
    return term == nullptr ? -1 : term->cursorY;
}

int JovTerm_getWidth(JovTerm *term)
{
    return term == nullptr ? -1 : term->width;
}

int JovTerm_getHeight(JovTerm *term)
{
    return term == nullptr ? -1 : term->height;
}

int JovTerm_setCursorX(JovTerm *term, int column)
{
    if (term == nullptr) {
        return -1;
    }
    if (column <= 0) {
        return emitText(term, "\r") < 0 ? -1 : 0;
    }
    char sequence[24];
    int n = Jov_snprintf(sequence, sizeof sequence, "\r\033[%dC", column > 9999 ? 9999 : column);
    return emit(term, sequence, (size_t)n) < 0 ? -1 : 0;
}

int JovTerm_updateCursor(JovTerm *term)
{
    if (term == nullptr) {
        return -1;
    }
    if (term->raw && emitText(term, "\033[6n") >= 0) {
        awaitReport(term, ReportWaitMs);
    }
    return term->cursorX;
}

int JovTerm_updateSize(JovTerm *term)
{
    if (term == nullptr) {
        return -1;
    }
    if (!readSystemSize(term) && term->raw) {
        /* No window size from the system: move to the far corner and ask
         * where the cursor ended up. */
        int32_t row = term->cursorY;
        int32_t column = term->cursorX;
        if (emitText(term, "\0337\033[999;999f\033[6n\0338") >= 0 && awaitReport(term, ReportWaitMs)) {
            term->width = term->cursorX;
            term->height = term->cursorY;
        }
        term->cursorY = row;
        term->cursorX = column;
    }
    return term->width;
}

int JovTerm_setCursorVisibility(JovTerm *term, int visible)
{
    if (term == nullptr) {
        return -1;
    }
    if (!(activeCaps(term) & JOVTERM_CAP_CURSOR)) {
        return 0;
    }
    return emitText(term, visible ? "\033[?25h" : "\033[?25l") < 0 ? -1 : 0;
}

int JovTerm_clearLine(JovTerm *term, int column)
{
    if (term == nullptr) {
        return -1;
    }
    if (column < 0) {
        return emitText(term, "\033[0K") < 0 ? -1 : 0;
    }
    if (column == 0) {
        return emitText(term, "\033[2K") < 0 ? -1 : 0;
    }
    char sequence[40];
    int n = Jov_snprintf(sequence, sizeof sequence, "\0337\r\033[%dC\033[0K\0338",
                         column > 9999 ? 9999 : column);
    return emit(term, sequence, (size_t)n) < 0 ? -1 : 0;
}

int JovTerm_clearScreen(JovTerm *term)
{
    return term == nullptr || emitText(term, "\033[H\033[2J") < 0 ? -1 : 0;
}

int JovTerm_bell(JovTerm *term)
{
    return term == nullptr || emitText(term, "\a") < 0 ? -1 : 0;
}

int JovTerm_setRaw(JovTerm *term)
{
    if (term == nullptr) {
        return -1;
    }
    if (term->raw) {
        return 0;
    }
    if (JovsalP_termSetRaw(term->fdIn, &term->saved) != 0) {
        return -1;
    }
    JovsalP_termWatchResize();
    term->raw = 1;
    return 0;
}

int JovTerm_isRaw(JovTerm *term)
{
    return term != nullptr && term->raw ? 1 : 0;
}

/*
 * Restores what attaching found. The capability bits are detected again
 * rather than cleared: on Linux escape sequences are the only way to style
 * output, so clearing them would end colours for the life of the terminal.
 */
int JovTerm_reset(JovTerm *term)
{
    if (term == nullptr) {
        return -1;
    }
    JovTerm_setCursorVisibility(term, 1);
    JovTerm_resetColor(term);
    int result = JovsalP_termRestore(term->fdIn, &term->saved);
    term->raw = 0;
    term->outCaps = JovPosixIO_isTerminal(term->fdOut) ? JOVTERM_CAP_ALL : 0;
    term->errCaps = JovPosixIO_isTerminal(term->fdErr) ? JOVTERM_CAP_ALL : 0;
    term->state = Recogniser::Ground;
    return result;
}

int JovTerm_resized(JovTerm *)
{
    return 0;
}

int JovTerm_beginWrite(JovTerm *term, int stream)
{
    term = resolve(term);
    if (term == nullptr) {
        return -1;
    }
    /* The lock is held from here until the matching JovTerm_endWrite. */
    if (Jovsal_mutexLock(&term->mutex) != 0) {
        return -1;
    }
    if (stream == JOVTERM_STREAM_CURRENT) {
        stream = term->output;
    }
    if ((stream != JOVTERM_STREAM_STDOUT && stream != JOVTERM_STREAM_STDERR) || streamFd(term, stream) < 0) {
        Jovsal_mutexUnlock(&term->mutex);
        return -1;
    }
    if (term->gatherDepth++ == 0) {
        term->target = stream;
        term->gatherOwner = Jovsal_threadId();
        Jbuffer_rewind(term->gather);
    }
    return 0;
}

int JovTerm_endWrite(JovTerm *term)
{
    term = resolve(term);
    if (term == nullptr) {
        return -1;
    }
    /* Recursive: the gathering thread already holds the lock from
     * JovTerm_beginWrite; any other thread waits here until that write
     * ends, then finds no write of its own. */
    MutexGuard lock(&term->mutex);
    if (!lock.held() || term->gatherDepth == 0 || term->gatherOwner != Jovsal_threadId()) {
        return -1;
    }
    JOV_ASSERT(jovsal_mutexHeld(&term->mutex));
    int result = 0;
    if (--term->gatherDepth == 0) {
        size_t length = 0;
        const char *bytes = Jbuffer_get(term->gather, &length);
        int fd = streamFd(term, term->target);
        if (length > 0 && JovPosixIO_writeBlocking(fd, bytes, (int32_t)length) != (int32_t)length) {
            result = -1;
        }
        /* Keep a one-off huge line from pinning its storage. */
        if (Jbuffer_length(term->gather) > 65536) {
            Jbuffer_reset(term->gather);
        }
        Jbuffer_rewind(term->gather);
        term->target = NoStream;
        term->gatherOwner = 0;
    }
    Jovsal_mutexUnlock(&term->mutex);
    return result;
}

int jovterm_writeWhole(JovTerm *term, int stream, const char *bytes, size_t length)
{
    if (term == nullptr || bytes == nullptr || length > 0x7FFFFFFF ||
        (stream != JOVTERM_STREAM_STDOUT && stream != JOVTERM_STREAM_STDERR)) {
        return -1;
    }
    MutexGuard lock(&term->mutex);
    if (!lock.held()) {
        return -1;
    }
    /* Inside the calling thread's own styled write the bytes must take the
     * styled path, which translates them for the write's stream. */
    if (gathering(term)) {
        return -2;
    }
    int fd = streamFd(term, stream);
    if (fd < 0) {
        return -1;
    }
    return length == 0 ? 0 : JovPosixIO_writeBlocking(fd, bytes, (int32_t)length);
}

JovTermEvent *JovTerm_readEvent(JovTerm *term, int32_t milliseconds)
{
    if (term == nullptr) {
        return nullptr;
    }
    int64_t deadline = milliseconds > 0 ? Jtime_ticksms() + milliseconds : 0;
    bool waited = false;
    for (;;) {
        if (term->ringCount > 0) {
            term->current = term->ring[term->ringHead];
            term->ringHead = (term->ringHead + 1) % RingSize;
            term->ringCount--;
            return &term->current;
        }
        if (term->raw && JovsalP_termResized()) {
            int32_t oldWidth = term->width;
            int32_t oldHeight = term->height;
            JovTerm_updateSize(term);
            if (term->width != oldWidth || term->height != oldHeight) {
                pushEvent(term, JOVTERM_EVENT_WIDTH,
                          (int32_t)(((uint32_t)term->height << 16) | ((uint32_t)term->width & 0xFFFF)),
                          0);
            }
            continue;
        }
        if (decodeOne(term)) {
            continue;
        }
        if (term->inputEnded || term->fdIn < 0) {
            return nullptr;
        }
        int32_t left = remaining(deadline, milliseconds);
        if (waited && left == 0) {
            return nullptr;
        }
        fillQueue(term, left);
        waited = true;
    }
}
