/*
 * driver_keep.cpp -- in AddressSanitizer builds, keeps Mesa's DRI drivers
 * mapped until the process exits. Not for normal builds, where the drivers
 * come and go with their displays as the system's GL libraries decide.
 *
 * Why: libGLX_mesa and libEGL_mesa load the DRI driver when a display is
 * first used and unload it again (dlclose from XCloseDisplay or libglvnd's
 * teardown). The driver keeps a few blocks in its own statics; once it is
 * unmapped, LeakSanitizer's check at exit finds those blocks unreachable
 * and cannot even name the module that made them, so a leak of the driver
 * is reported as a leak of whatever test ran. Opening each driver once
 * more with RTLD_NODELETE before the first context keeps its statics, and
 * so its blocks, reachable: nothing needs a suppression, and a leak of our
 * own code is still reported.
 */
#include "../dispatch_internal.h"

#include <jovsal/stub.h>
#include <jovsal/thread.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define JOVGPU_KEEP_DRIVERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JOVGPU_KEEP_DRIVERS 1
#endif
#endif

namespace {

#ifdef JOVGPU_KEEP_DRIVERS

/* Opens every "*_dri.so" of one folder with RTLD_NODELETE. Debian's drivers
 * are hard links of one file, which the loader maps once. */
void keepFolder(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.size() > 7 && name.substr(name.size() - 7) == "_dri.so") {
            std::string path = folder + "/" + entry->d_name;
            /* The handle is dropped on purpose: the library stays mapped. */
            (void)JovStub_openLibraryWith(path.c_str(), JOVSTUB_NODELETE, nullptr);
        }
    }
    closedir(dir);
}

int keepAll()
{
    /* Mesa's own search order: LIBGL_DRIVERS_PATH, else its built-in
     * folder, which differs between distributions. */
    const char *override = getenv("LIBGL_DRIVERS_PATH");
    if (override != nullptr && *override != '\0') {
        std::string_view list(override);
        while (!list.empty()) {
            size_t colon = list.find(':');
            keepFolder(std::string(list.substr(0, colon)));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        return 0;
    }
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"}) {
        keepFolder(folder);
    }
    return 0;
}

#endif

} // namespace

void jovgpu::keepDriversMapped()
{
#ifdef JOVGPU_KEEP_DRIVERS
    static JovsalOnce once = JOVSAL_ONCE_INIT;
    Jovsal_runOnce(&once, keepAll);
#endif
}
