/*
 * seeformat.h -- the JavaScript pretty-printer behind ::see::format: lays
 * code out one statement per line with four-space indentation (64 levels
 * deep at most) and spaced operators. Only the space between tokens changes,
 * and a space stays wherever two tokens would join, so the output scans to
 * the same tokens and comments as the input. Works on bytes, needs no engine,
 * and runs in time and output linear in the input.
 */
#ifndef TCLSEE_SEEFORMAT_H
#define TCLSEE_SEEFORMAT_H

#include <stddef.h>

#include <string>

/* The code re-laid-out: the output lines joined with newlines. Never fails;
 * any bytes are accepted (tokens it cannot read are copied as they are). */
std::string SeeFormat_format(const char *code, size_t length);

#endif /* TCLSEE_SEEFORMAT_H */
