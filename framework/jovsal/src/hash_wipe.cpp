/*
 * hash_wipe.cpp -- the one place where the hash cores and the digest object
 * wipe key material and scratch buffers: through the framework's explicit
 * zeroing, which the compiler may not remove as a dead store.
 */
#include "hash_cores.h"

#include "jovsal/text.h"

void jhash_wipe(void *p, size_t n)
{
    if (p != nullptr && n > 0) {
        Jov_bzero_explicit(p, n);
    }
}
