/*
 * files.cpp -- the file-mode test that `save` makes on Tcl's stat result
 * before it removes a partial file. The window-system side lives in
 * tkimage_x11.cpp.
 */
#include "../imvaratcl_platform.h"

#include <sys/stat.h>

bool ImvaraTclP_isRegularMode(unsigned mode)
{
    return S_ISREG(mode);
}
