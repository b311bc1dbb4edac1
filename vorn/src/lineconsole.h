/*
 * lineconsole.h -- the interactive loop's shared steps (mainloop.cpp) and
 * the line console over them (lineconsole.cpp): line editing with a history
 * when standard input and output are terminals. Private to the engine.
 */
#ifndef VORN_LINECONSOLE_H
#define VORN_LINECONSOLE_H

#include "vorn/context.h"

/* The command typed so far, unshared, ready to be appended to. */
Tcl_Obj *vornOwnCommand(VornContext *context);
/* Replaces the command typed so far by a new empty one. */
void vornNewCommand(VornContext *context);
/* Drops the newline that ends a complete command. */
void vornDropNewline(Tcl_Obj *command);
/* Records and evaluates a complete command at global level, then starts the
 * next one; the evaluation's code. */
int vornEvalCommand(Tcl_Interp *interp, VornContext *context, Tcl_Obj *command);
/* Writes an evaluation's result: an error to standard error, a non-empty
 * result to standard output when interactive. */
void vornReportResult(Tcl_Interp *interp, VornContext *context, int code);

/* Runs the interactive loop through the line editor carried by the
 * context, stepped from Tcl's event loop. Returns 0 at once when it cannot
 * (input or output not a terminal, no editor), else 1 once input ended
 * (Ctrl-D on an empty line, the terminal hung up) or the interpreter went.
 * The terminal is back in its normal mode on return. */
int vornLineConsoleRun(Tcl_Interp *interp, VornContext *context);

/* Puts the terminal back in its normal mode when the line console has it;
 * for paths that end the process without exit handlers. */
void vornLineConsoleRestore(void);

#endif /* VORN_LINECONSOLE_H */
