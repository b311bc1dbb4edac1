/*
 * corearchive.cpp -- mounting the core script archive that the build links
 * into the executable's read-only data (Tcl's and Tk's script libraries and
 * the engine's own). The archive is mounted in place, never copied. A
 * program without the archive (the test shell) has nothing to mount.
 */
#include <stddef.h>

#include "engine_internal.h"
#include "vorn/zvfs.h"

int mountCoreArchive(Tcl_Interp *interp, Tcl_Obj *kind, const char *mountPoint)
{
    static const char *const kinds[] = {"core", "extensions", nullptr};
    int index = 0;
    if (kind != nullptr &&
        Tcl_GetIndexFromObj(interp, kind, kinds, "vfstype", 0, &index) != TCL_OK) {
        return 1;
    }
    if (index == 1) {
        /* This build carries no extension archive. */
        return 1;
    }
    const unsigned char *data = vornProgramHooks.coreArchiveData;
    const unsigned char *end = vornProgramHooks.coreArchiveEnd;
    if (data == nullptr || end == nullptr || mountPoint == nullptr) {
        return 1;
    }
    size_t length = size_t(end - data);
    return vfsMountStatic(data, length, mountPoint, nullptr, 0, 0) != nullptr ? 0 : 1;
}
