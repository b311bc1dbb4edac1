/*
 * compose_internal.h -- the composition rules shared inside the library:
 * the row composer's per-mode loops, reused by fills and block writers.
 */
#ifndef IMVARA_COMPOSE_INTERNAL_H
#define IMVARA_COMPOSE_INTERNAL_H

#include "imvara_internal.h"

namespace imvara {

inline constexpr const char *kTagCompose = "imvara::compose";

/* Composes m straight-RGBA source pixels onto n destination pixels (equal
 * counts pair up; otherwise resampled by index); false for a mode outside
 * 1..17 (nothing changed, nothing logged). */
bool composePixels(int mode, uint8_t *destination, int n, const uint8_t *source, int m);

/* The quotient x / A the OVER rule computes for a result alpha A in 1..255
 * and x < 65536 (by a reciprocal multiply; equal to the plain division). */
uint32_t overQuotient(uint32_t x, uint32_t A);

} // namespace imvara

#endif
