/*
 * zvfs_passphrase.cpp -- the engine's default pass phrase for the appended
 * application archive: a build setting (VORN_DEFAULT_PASSPHRASE), empty
 * unless the build sets it. The engine has no pass phrase of its own.
 */
#include <string.h>

#include "vorn/zvfs.h"

#ifndef VORN_DEFAULT_PASSPHRASE
#define VORN_DEFAULT_PASSPHRASE ""
#endif

extern "C" const char *vfsDefaultPassphrase(int *lengthPtr)
{
    static const char passphrase[] = VORN_DEFAULT_PASSPHRASE;
    if (lengthPtr != nullptr) {
        *lengthPtr = int(strlen(passphrase));
    }
    return passphrase;
}
