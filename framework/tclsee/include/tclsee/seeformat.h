/*
 * seeformat.h -- the JavaScript pretty-printer behind ::see::format: lays
 * code out one statement per line with four-space indentation, spaced
 * operators and unchanged literals and comments. Works on bytes, needs no
 * engine, and runs in time linear in the input.
 */
#ifndef TCLSEE_SEEFORMAT_H
#define TCLSEE_SEEFORMAT_H

#include <stddef.h>

#include <string>

/* The code re-laid-out: the output lines joined with newlines. */
std::string SeeFormat_format(const char *code, size_t length);

#endif /* TCLSEE_SEEFORMAT_H */
