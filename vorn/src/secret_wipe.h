/*
 * secret_wipe.h -- the one place that wipes pass phrases and keys before
 * their memory is freed. It stands in for the framework's Jov_bzero_explicit
 * until that lands; then this body becomes a call to it.
 */
#ifndef VORN_SECRET_WIPE_H
#define VORN_SECRET_WIPE_H

#include <stddef.h>

/* Sets n bytes at p to zero through a volatile pointer, so the compiler
 * cannot drop the stores as dead before a free. */
static inline void vornWipeSecret(void *p, size_t n)
{
    volatile unsigned char *q = static_cast<volatile unsigned char *>(p);
    while (n-- > 0) {
        *q++ = 0;
    }
}

#endif
