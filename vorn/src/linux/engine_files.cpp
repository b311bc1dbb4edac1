/*
 * engine_files.cpp -- the Linux answers of engine_platform.h that name
 * system files: libcrypto's file name, and the file-mode test that the
 * start-up's directory checks make on Tcl's stat results.
 */
#include "../engine_platform.h"

#include <sys/stat.h>

#include "jovsal/stub.h"

void *VornP_openCrypto(const char **reason)
{
    return JovStub_openLibraryWith("libcrypto.so.3", 0, reason);
}

bool VornP_isDirectoryMode(unsigned mode)
{
    return S_ISDIR(mode);
}
