/*
 * opencl_internal.h -- what the OpenCL sources of the library share: the
 * OpenCL headers with every entry point declared (the build defines the
 * target version and keeps the deprecated ones), the name table written at
 * build time, the entry fetch of the forwarding functions, the library-list
 * seam of the tests, and the device record's accessors for the layers.
 */
#ifndef JOVMIND_OPENCL_INTERNAL_H
#define JOVMIND_OPENCL_INTERNAL_H

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS 1
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS 1
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS 1
#define CL_USE_DEPRECATED_OPENCL_2_0_APIS 1
#define CL_USE_DEPRECATED_OPENCL_2_1_APIS 1
#define CL_USE_DEPRECATED_OPENCL_2_2_APIS 1
#include <CL/cl.h>
#include <CL/cl_egl.h>
#include <CL/cl_gl.h>

#include "jovmind.h"
#include "jovmind/opencl.h"

/* Log domains of the device layer and its two layers. */
#define JOVMIND_TAG_CL "jovmind::cl"
#define JOVMIND_TAG_CONV_CL "jovmind::conv_cl"
#define JOVMIND_TAG_FC_CL "jovmind::fc_cl"

/* Runtime layer-data slot of a layer's OpenCL program and buffers. */
#define JOVCNN_SLOT_OPENCL 2

/* The name of entry index (0 <= index < JOVOPENCL_NAMES); the names are in
 * ascending byte order (written at build time from tools/opencl_names.txt). */
const char *jovmind_openclName(int32_t index);
/* The entry names in that order, then two null entries: an array built on
 * the first call, kept for the life of the process. */
const char *const *jovmind_openclNames(void);

/* Ends the process through the log's fatal path naming the entry: a
 * forwarding function was reached without a loaded entry, which the device
 * layer never lets happen (it checks the table first). */
[[noreturn]] void JovOpenCL_missing(int32_t index);

/* The library file names the load callback tries, in order (a
 * null-terminated list); null restores the standard list. For tests. */
void jovmind_openclSetLibraries(const char *const *names);

/* 1 when the process-wide table has every entry the device layer calls. */
int jovmind_openclUsable(void);

/* The runtime's device record (borrowed) when it is ready and the OpenCL
 * flag is set, else null. */
JovCLContext *jovmind_runtimeOpenCL(JovCNNRuntime *runtime);
/* The preferred work-group size of a kernel on the record's device (the
 * local size both layers use, logged with the global size by the caller). */
size_t jovmind_clLocalSize(JovCLContext *context, cl_kernel kernel);

namespace jovmind {

/* The process-wide entry at index as a function of type F. */
template <typename F>
inline F openclEntry(int32_t index)
{
    void *entry = JovOpenCL_getFunction(index);
    if (__builtin_expect(entry == nullptr, 0)) {
        JovOpenCL_missing(index);
    }
    return reinterpret_cast<F>(entry);
}

} // namespace jovmind

#endif /* JOVMIND_OPENCL_INTERNAL_H */
