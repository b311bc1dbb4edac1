/*
 * secret_wipe.h -- the one place that wipes pass phrases and keys before
 * their memory is freed, with the framework's wipe that the compiler may
 * not drop as a dead store.
 */
#ifndef VORN_SECRET_WIPE_H
#define VORN_SECRET_WIPE_H

#include <stddef.h>

#include "jovsal/text.h"

static inline void vornWipeSecret(void *p, size_t n)
{
    Jov_bzero_explicit(p, n);
}

#endif
