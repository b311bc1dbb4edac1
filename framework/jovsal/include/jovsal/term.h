/*
 * term.h -- the console terminal: the process's standard input, output and
 * error descriptors with UTF-8 output, colours and text styles, cursor
 * control, clearing, and raw keyboard input decoded into key events. Styling
 * uses escape sequences, and only on streams that are terminals.
 *
 * Results are 0 for success and -1 for failure unless said otherwise. Plain
 * writes, styling and the event reader take no lock: one thread at a time
 * reads events from a terminal.
 */
#ifndef JOVSAL_TERM_H
#define JOVSAL_TERM_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovTerm JovTerm;
typedef struct Jbuffer Jbuffer;

/* Stream selectors. */
enum {
    JOVTERM_STREAM_CURRENT = 1, /* the current output */
    JOVTERM_STREAM_INPUT = 2,
    JOVTERM_STREAM_STDOUT = 3,
    JOVTERM_STREAM_STDERR = 4
};

/* Event types. */
enum {
    JOVTERM_EVENT_KEY = 1,
    JOVTERM_EVENT_SIZE = 2,   /* a size report: width and height in character */
    JOVTERM_EVENT_WIDTH = 3   /* the window changed size: width and height in character */
};

/* Key codes of keys without a character: 0x110000 + n. */
#define JOVTERM_KEY_CURSOR_REPORT 0x110009
#define JOVTERM_KEY_HOME 0x110020
#define JOVTERM_KEY_END 0x110021
#define JOVTERM_KEY_DELETE 0x110022
#define JOVTERM_KEY_UP 0x110023
#define JOVTERM_KEY_DOWN 0x110024
#define JOVTERM_KEY_RIGHT 0x110025
#define JOVTERM_KEY_LEFT 0x110026
#define JOVTERM_KEY_PAGE_UP 0x110027
#define JOVTERM_KEY_PAGE_DOWN 0x110028
#define JOVTERM_KEY_CTRL 0x40         /* added to Delete and the arrows */
#define JOVTERM_KEY_ALT 0x80          /* added to Delete and the arrows */
#define JOVTERM_KEY_ALT_LETTER 0x110080 /* + 1 to 26 for Alt-a to Alt-z */
#define JOVTERM_KEY_ALT_BACKSPACE 0x1100A7

/* Colour indexes (0 leaves a colour unchanged). */
enum {
    JOVTERM_COLOR_DEFAULT = 1,
    JOVTERM_COLOR_BLACK = 4,
    JOVTERM_COLOR_GREY = 5,
    JOVTERM_COLOR_WHITE = 6,
    JOVTERM_COLOR_BRIGHT_WHITE = 7,
    JOVTERM_COLOR_RED = 8,
    JOVTERM_COLOR_GREEN = 9,
    JOVTERM_COLOR_YELLOW = 10,
    JOVTERM_COLOR_BLUE = 11,
    JOVTERM_COLOR_MAGENTA = 12,
    JOVTERM_COLOR_CYAN = 13,
    JOVTERM_COLOR_BRIGHT_RED = 16,
    JOVTERM_COLOR_BRIGHT_GREEN = 17,
    JOVTERM_COLOR_BRIGHT_YELLOW = 18,
    JOVTERM_COLOR_BRIGHT_BLUE = 19,
    JOVTERM_COLOR_BRIGHT_MAGENTA = 20,
    JOVTERM_COLOR_BRIGHT_CYAN = 21
};

/* Text attribute kinds of JovTerm_setTextAttribute. */
enum {
    JOVTERM_ATTR_ITALIC = 1,
    JOVTERM_ATTR_UNDERLINE = 2,
    JOVTERM_ATTR_BLINK = 3,
    JOVTERM_ATTR_REVERSE = 4,
    JOVTERM_ATTR_HIDDEN = 5,
    JOVTERM_ATTR_STRIKE = 6
};

/* A terminal event. For keys, character is the code when it is 1 to 127,
 * else -253, and code the key code; for size and width events, character
 * holds the width (low 16 bits) and the height (high 16 bits). */
typedef struct JovTermEvent {
    int32_t type;
    int32_t character;
    int32_t code;
    uint16_t extra;
} JovTermEvent;

/* Class "JovTerm": JovTerm_prototype, _allocate, _retain, _release,
 * _recycle, _isshared. */
JOVSAL_CLASS_DECLARE(JovTerm);

/* A new terminal attached to the standard descriptors; null when memory runs out. */
JOVSAL_API JovTerm *JovTerm_create(void);
/* The process's default terminal, made once and released at exit (no new
 * reference); null when it cannot be made. */
JOVSAL_API JovTerm *JovTerm_default(void);
/* 0 detached, 1 standard descriptors, 3 attached to a parent console. */
JOVSAL_API int JovTerm_mode(JovTerm *term);
JOVSAL_API int JovTerm_isDefault(JovTerm *term);
JOVSAL_API int JovTerm_isParent(JovTerm *term);
/* Attaching to a parent process's console: Linux has none to borrow, so
 * this answers 0 only for a terminal already in mode 3 (never made here),
 * else -1, and changes nothing. */
JOVSAL_API int JovTerm_attach(JovTerm *term);
/* 1 when the stream exists. */
JOVSAL_API int JovTerm_isValid(JovTerm *term, int stream);
/* 1 when the stream is a terminal. */
JOVSAL_API int JovTerm_isTerminal(JovTerm *term, int stream);
/* Selects 0 (none), 3 (standard output) or 4 (standard error) when that
 * stream exists; returns the selection in force. */
JOVSAL_API int JovTerm_setOutput(JovTerm *term, int stream);
JOVSAL_API int JovTerm_getOutput(JovTerm *term);
/* 1 when the descriptor is the terminal's output or error descriptor. */
JOVSAL_API int JovTerm_isOutput(JovTerm *term, int fd);

/* Writers (a null terminal means the default one); the bytes written, or -1. */
JOVSAL_API int JovTerm_write(JovTerm *term, const char *bytes, size_t length);
JOVSAL_API int JovTerm_writeutf8(JovTerm *term, const char *text, size_t length);
JOVSAL_API int JovTerm_writeb(JovTerm *term, Jbuffer *buffer);
/* Bytes and a newline. */
JOVSAL_API int JovTerm_writeln(JovTerm *term, const char *bytes, size_t length);
/* NUL-terminated text, without and with a newline. */
JOVSAL_API int JovTerm_put(JovTerm *term, const char *text);
JOVSAL_API int JovTerm_putln(JovTerm *term, const char *text);
/* One character (code point) on the default terminal. */
JOVSAL_API int JovTerm_putc(uint32_t codepoint);
/* CR LF on a terminal, LF on any other descriptor. */
JOVSAL_API int JovTerm_newline(JovTerm *term);
/* Formatted through the framework formatter; the line forms add the
 * newline when formatting succeeded. The formatter's count, or -1. */
JOVSAL_API int JovTerm_printf(JovTerm *term, const char *format, ...);
JOVSAL_API int JovTerm_vprintf(JovTerm *term, const char *format, va_list args);
JOVSAL_API int JovTerm_printlnf(JovTerm *term, const char *format, ...);
JOVSAL_API int JovTerm_vprintlnf(JovTerm *term, const char *format, va_list args);

/* Styling; each writes only on a stream that is a terminal. */
JOVSAL_API int JovTerm_setColor(JovTerm *term, int foreground, int background);
JOVSAL_API int JovTerm_resetColor(JovTerm *term);
/* Weight in hundreds, 1 to 9 (4 normal, 7 bold). */
JOVSAL_API int JovTerm_setTextWeight(JovTerm *term, int weight);
JOVSAL_API int JovTerm_setTextAttribute(JovTerm *term, int kind, int on);
JOVSAL_API int JovTerm_resetStyle(JovTerm *term);

/* Cursor and clearing. */
JOVSAL_API int JovTerm_saveCursor(JovTerm *term);
/* -1 when nothing is saved. */
JOVSAL_API int JovTerm_restoreCursor(JovTerm *term);
JOVSAL_API int JovTerm_getCursorX(JovTerm *term);
JOVSAL_API int JovTerm_getCursorY(JovTerm *term);
/* Width and height; -1 for a null terminal. */
JOVSAL_API int JovTerm_getWidth(JovTerm *term);
JOVSAL_API int JovTerm_getHeight(JovTerm *term);
/* Moves the cursor to the column (from 0) of the current row. */
JOVSAL_API int JovTerm_setCursorX(JovTerm *term, int column);
/* Refresh the stored cursor position (raw mode only: asks the terminal) and
 * size; return the column, respectively the width. */
JOVSAL_API int JovTerm_updateCursor(JovTerm *term);
JOVSAL_API int JovTerm_updateSize(JovTerm *term);
JOVSAL_API int JovTerm_setCursorVisibility(JovTerm *term, int visible);
/* Clears from the column to the end of the row: negative from the cursor,
 * 0 the whole row. */
JOVSAL_API int JovTerm_clearLine(JovTerm *term, int column);
JOVSAL_API int JovTerm_clearScreen(JovTerm *term);
JOVSAL_API int JovTerm_bell(JovTerm *term);

/* Raw keyboard input: no echo, no line editing, Ctrl-C as a key. The
 * settings found are restored by JovTerm_reset, at exit and when a fatal
 * signal ends the process. -1 when the input is not a terminal. */
JOVSAL_API int JovTerm_setRaw(JovTerm *term);
JOVSAL_API int JovTerm_isRaw(JovTerm *term);
/* Shows the cursor, resets colours and restores the input settings. */
JOVSAL_API int JovTerm_reset(JovTerm *term);
/* 0: size changes arrive as width events from JovTerm_readEvent. */
JOVSAL_API int JovTerm_resized(JovTerm *term);

/* Bracket a styled write: locks the terminal and directs writes to the
 * stream (1 current output, 3, 4) until JovTerm_endWrite, which sends the
 * whole bracketed output in one write and unlocks. */
JOVSAL_API int JovTerm_beginWrite(JovTerm *term, int stream);
JOVSAL_API int JovTerm_endWrite(JovTerm *term);

/* The next event, waiting at most the time-out in ms (-1: no limit); null
 * when none arrived. The event is borrowed until the next call. */
JOVSAL_API JovTermEvent *JovTerm_readEvent(JovTerm *term, int32_t milliseconds);

JOVSAL_END_DECLS

#endif /* JOVSAL_TERM_H */
