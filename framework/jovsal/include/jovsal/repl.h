/*
 * repl.h -- the line editor: one line of UTF-8 text edited on a console
 * terminal with Emacs-style control keys, word motions and arrows, scrolled
 * horizontally when wider than the terminal. No history of its own: an owner
 * keeps one through the key callback and JovREPL_setEditBuffer. Driven by
 * polling: the owner calls JovREPL_step and acts on its status. One thread drives an
 * editor; nothing is locked.
 */
#ifndef JOVSAL_REPL_H
#define JOVSAL_REPL_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovREPL JovREPL;
typedef struct JovTerm JovTerm;

/* Statuses of JovREPL_step. */
enum {
    JOVREPL_NONE = 0,      /* no further key within the time-out */
    JOVREPL_LINE = 1,      /* Enter completed the line (it stays in the edit buffer) */
    JOVREPL_INTERRUPT = 2, /* Ctrl-C */
    JOVREPL_END = 3,       /* Ctrl-D on an empty line */
    JOVREPL_NOMEM = -2,    /* the line could not grow */
    JOVREPL_INVALID = -1   /* null editor */
};

/* Called on Enter with (editor, data, key code); nonzero keeps the line open. */
typedef int (*JovREPLLineCallback)(JovREPL *editor, void *data, int32_t key);

/* Called with every key before the editor acts on it, with (editor, data,
 * key code); nonzero means the owner handled the key: the editor does
 * nothing more with it and redraws the line. */
typedef int (*JovREPLKeyCallback)(JovREPL *editor, void *data, int32_t key);

/* Class "JovREPL": the standard family; destruction resets the terminal. */
JOVSAL_CLASS_DECLARE(JovREPL);

/* A new editor on the terminal (null: the default one), which it switches to
 * raw input; null when that fails or memory runs out. */
JOVSAL_API JovREPL *JovREPL_create(JovTerm *term);
/* Starts a new line with the prompt (null: "> "): refreshes the width,
 * empties the line and draws it. Returns -2. */
JOVSAL_API int JovREPL_getLine(JovREPL *editor, const char *prompt);
/* Processes key events, waiting at most the time-out (ms, negative: no
 * limit) for each; returns a status above. */
JOVSAL_API int JovREPL_step(JovREPL *editor, int32_t milliseconds);
/* Empties the line and redraws; 0, or -1. */
JOVSAL_API int JovREPL_reset(JovREPL *editor);
/* The line (borrowed, NUL-terminated), its length in characters, in bytes. */
JOVSAL_API const char *JovREPL_getEditBuffer(JovREPL *editor);
JOVSAL_API int64_t JovREPL_getEditLength(JovREPL *editor);
JOVSAL_API int64_t JovREPL_getEditByteLength(JovREPL *editor);
JOVSAL_API int JovREPL_setData(JovREPL *editor, void *data);
JOVSAL_API void *JovREPL_getData(JovREPL *editor);
JOVSAL_API int JovREPL_setLineCallback(JovREPL *editor, JovREPLLineCallback callback, void *data);
/* Installs the key callback (null removes it); 0, or -1 for a null editor. */
JOVSAL_API int JovREPL_setKeyCallback(JovREPL *editor, JovREPLKeyCallback callback, void *data);
/* Replaces the line by the UTF-8 bytes (length -1: up to the NUL) with the
 * cursor after them and redraws; 0, -1 for a null editor, -2 when the line
 * could not grow (it is left empty). */
JOVSAL_API int JovREPL_setEditBuffer(JovREPL *editor, const char *text, int64_t length);
/* The terminal's newline, screen clear and bell. */
JOVSAL_API int JovREPL_newline(JovREPL *editor);
JOVSAL_API int JovREPL_clear(JovREPL *editor);
JOVSAL_API int JovREPL_bell(JovREPL *editor);
/* Formatted output on the editor's terminal. */
JOVSAL_API int JovREPL_printf(JovREPL *editor, const char *format, ...);
JOVSAL_API int JovREPL_vprintf(JovREPL *editor, const char *format, va_list args);
JOVSAL_API int JovREPL_printlnf(JovREPL *editor, const char *format, ...);
JOVSAL_API int JovREPL_vprintlnf(JovREPL *editor, const char *format, va_list args);

JOVSAL_END_DECLS

#endif /* JOVSAL_REPL_H */
