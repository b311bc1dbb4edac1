/*
 * context_driver.h -- what the EGL and GLX context layers share: the
 * driver record of a JovGPUContext (found by the context's platform, made
 * with the context), the GL request read from a JovGPUConf, and the desktop
 * GL version ladder. What stays apart in egl_context.cpp and
 * glx_context.cpp is what the two APIs spell differently: configuration
 * attributes, profile bits and the create calls (GLX traps X errors).
 */
#ifndef JOVGPU_LINUX_CONTEXT_DRIVER_H
#define JOVGPU_LINUX_CONTEXT_DRIVER_H

#include <vector>

#include "jovgpu/conf.h"
#include "jovgpu/context.h"

#include <jovsal/mem.h>

namespace jovgpu {

/* The record of a context of the platform, or null for a context of
 * another platform (or none). */
template <typename Record>
Record *driverRecord(JovGPUContext *context, int platform)
{
    if (JovGPUContext_getDriverPlatform(context) != platform) {
        return nullptr;
    }
    return static_cast<Record *>(JovGPUContext_getDriverData(context));
}

/* A new context with a zeroed record of the platform and its callbacks;
 * null (nothing kept) when memory runs out. */
template <typename Record>
JovGPUContext *createDriverContext(JovGPUApplication *application, int platform, JovGPUContextCurrent current,
                                   JovGPUContextRelease release)
{
    auto *record = static_cast<Record *>(JovMem_calloc(1, sizeof(Record)));
    if (record == nullptr) {
        return nullptr;
    }
    JovGPUContext *context = JovGPUContext_create(application);
    if (context == nullptr) {
        JovMem_free(record);
        return nullptr;
    }
    JovGPUContext_setDriverData(context, record);
    JovGPUContext_setDriverPlatform(context, platform);
    JovGPUContext_setDriverCurrent(context, current);
    JovGPUContext_setDriverRelease(context, release);
    return context;
}

/* What a configuration asks of a window-system context. */
struct GLRequest {
    int major = 0, minor = 0; /* 0.0: the newest the driver gives */
    bool gles = false;        /* OpenGL ES (3.0 unless a version is given) */
    bool alpha = true;        /* an alpha channel (also with no configuration) */
    bool compatibility = false; /* desktop GL's compatibility profile asked for */
};

inline GLRequest readGLRequest(JovGPUConf *conf)
{
    GLRequest request;
    request.gles = JovGPUConf_getGLAPI(conf, &request.major, &request.minor) == 2;
    if (!request.gles) {
        JovGPUConf_getGLVersion(conf, &request.major, &request.minor);
    } else if (request.major <= 0) {
        request.major = 3;
        request.minor = 0;
    }
    request.alpha = JovGPUConf_getAlpha(conf) > 0 || conf == nullptr;
    request.compatibility = !request.gles && JovGPUConf_getGLProfile(conf) == JOVGPU_PROFILE_COMPATIBILITY;
    return request;
}

struct GLRung {
    int major, minor;
    bool core; /* the core profile, else the compatibility one */
};

/* The desktop GL versions to try, best first, never above an explicit
 * request. compatibilityFirst: the compatibility profile from the newest
 * allowed version down, then the core ladder for drivers without one. */
inline std::vector<GLRung> desktopLadder(int major, int minor, bool compatibilityFirst)
{
    std::vector<GLRung> ladder;
    auto add = [&](int ma, int mi, bool core) {
        if (major > 0 && ma * 10 + mi > major * 10 + minor) {
            return;
        }
        for (const GLRung &r : ladder) {
            if (r.major == ma && r.minor == mi && r.core == core) {
                return;
            }
        }
        ladder.push_back({ma, mi, core});
    };
    if (compatibilityFirst) {
        if (major > 0) {
            add(major, minor, false);
        } else {
            for (int mi = 6; mi >= 0; --mi) {
                add(4, mi, false);
            }
            for (int mi = 3; mi >= 0; --mi) {
                add(3, mi, false);
            }
        }
        add(major > 0 ? major : 4, major > 0 ? minor : 6, true);
        add(3, 2, true);
        add(2, 0, false);
        return ladder;
    }
    if (major > 0) {
        add(major, minor, major * 10 + minor >= 32);
    } else {
        for (int mi = 6; mi >= 0; --mi) {
            add(4, mi, true);
        }
    }
    add(3, 2, true);
    add(3, 0, false);
    add(2, 0, false);
    return ladder;
}

} // namespace jovgpu

#endif /* JOVGPU_LINUX_CONTEXT_DRIVER_H */
