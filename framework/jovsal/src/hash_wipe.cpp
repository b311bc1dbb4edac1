/*
 * hash_wipe.cpp -- the one place where the hash cores and the digest object
 * overwrite key material and finished states, in a way the compiler may not
 * remove as a dead store.
 */
#include "hash_cores.h"

namespace jovhash {

void wipe(void *p, size_t n)
{
    if (p == nullptr || n == 0) {
        return;
    }
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) {
        *v++ = 0;
    }
}

} // namespace jovhash
