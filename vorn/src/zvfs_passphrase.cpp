/*
 * zvfs_passphrase.cpp -- the engine's default pass phrase for the appended
 * application archive: a build setting (VORN_DEFAULT_PASSPHRASE), empty
 * unless the build sets it. The engine has no pass phrase of its own.
 * The engine's test build may put another in its place (testhooks.cpp).
 */
#include <string.h>

#include "engine_internal.h"
#include "vorn/zvfs.h"

const char *vornTestPassphrase = nullptr;

#ifndef VORN_DEFAULT_PASSPHRASE
#define VORN_DEFAULT_PASSPHRASE ""
#endif

extern "C" const char *vfsDefaultPassphrase(int *lengthPtr)
{
    static const char built[] = VORN_DEFAULT_PASSPHRASE;
    const char *passphrase = vornTestPassphrase != nullptr ? vornTestPassphrase : built;
    if (lengthPtr != nullptr) {
        *lengthPtr = int(strlen(passphrase));
    }
    return passphrase;
}
