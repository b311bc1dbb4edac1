/*
 * opencl_stub.cpp -- the OpenCL dispatch table: the process-wide table
 * loaded once from the system's OpenCL library, tables made on request and
 * per thread, the name look-ups, and the fatal end of a forwarding function
 * reached without its entry. The names and the forwarding functions are
 * written at build time (opencl_table.cpp).
 */
#include "opencl_internal.h"

#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/text.h>
#include <jovsal/texttable.hpp>
#include <jovsal/thread.h>

#include <array>
#include <atomic>
#include <string_view>

namespace {

// Finds the system's OpenCL library and serves its entries by index or name. The first
// JovOpenCL_getStub call runs makeProcessStub once, which creates a table, loads it through
// JovOpenCL_loadLibrary and publishes it in an atomic pointer for all threads. Tables kept per
// thread live in a separate slot and are created but not loaded here. A test's library list must
// be set before the first use of the process-wide table, which does not change afterwards.
const char *const kStandardLibraries[] = {"libOpenCL.so", "libOpenCL.so.2", "libOpenCL.so.1", nullptr};

// Only the pointer is stored, so a list set by a test must stay valid while tables may still be
// loaded.
std::atomic<const char *const *> g_libraries{kStandardLibraries};

JovsalOnce g_processOnce = JOVSAL_ONCE_INIT;
std::atomic<JovStub *> g_processStub{nullptr};

JovsalOnce g_tlsOnce = JOVSAL_ONCE_INIT;
std::atomic<JovMPTls *> g_threadSlot{nullptr};

/* The entries the device layer calls: the table must hold them all before
 * a device is looked for. */
constexpr auto kDeviceEntries = jov::makeTextTable([] {
    // A new OpenCL call in the device layer needs its name here, or a library lacking it passes
    // the check and the call ends the process. clCreateCommandQueueWithProperties arrived with
    // OpenCL 2.0, so a library without it is turned down.
    return std::to_array<std::string_view>({
        "clBuildProgram",         "clCreateBuffer",        "clCreateCommandQueueWithProperties",
        "clCreateContext",        "clCreateKernel",        "clCreateProgramWithSource",
        "clEnqueueNDRangeKernel", "clEnqueueReadBuffer",   "clEnqueueWriteBuffer",
        "clGetDeviceIDs",         "clGetDeviceInfo",       "clGetKernelWorkGroupInfo",
        "clGetPlatformIDs",       "clGetProgramBuildInfo", "clReleaseCommandQueue",
        "clReleaseContext",       "clReleaseEvent",        "clReleaseKernel",
        "clReleaseMemObject",     "clReleaseProgram",      "clSetKernelArg",
        "clWaitForEvents",
    });
});

void releaseProcessStub(void *)
{
    // The exchange empties the pointer before the release, so later readers get null instead of a
    // released table.
    JovStub_release(g_processStub.exchange(nullptr, std::memory_order_acq_rel));
}

// Returns 0 even when nothing could be loaded; the pointer then stays null, which is how callers
// learn of it.
int makeProcessStub(void)
{
    JovStub *stub = JovOpenCL_createStub();
    if (stub == nullptr) {
        return 0;
    }
    if (JovStub_load(stub) != 0 || JovStub_getLibrary(stub) == nullptr) {
        JovStub_release(stub);
        return 0;
    }
    // Published only after loading has succeeded; the release store pairs with the acquire load in
    // JovOpenCL_getStub, so readers see a filled table.
    g_processStub.store(stub, std::memory_order_release);
    Jovsal_atexit(releaseProcessStub, nullptr);
    return 0;
}

// A failed creation stores null, which the thread functions test for.
int makeThreadSlot(void)
{
    g_threadSlot.store(JovMPTls_create(), std::memory_order_release);
    return 0;
}

JovMPTls *threadSlot(void)
{
    Jovsal_runOnce(&g_tlsOnce, makeThreadSlot);
    return g_threadSlot.load(std::memory_order_acquire);
}

} // namespace

void jovmind_openclSetLibraries(const char *const *names)
{
    g_libraries.store(names != nullptr ? names : kStandardLibraries, std::memory_order_release);
}

// Runs as the load callback of each table made here and reads the list at that moment. The opened
// handle is passed to the table.
int JovOpenCL_loadLibrary(JovStub *stub)
{
    if (stub == nullptr) {
        return -1;
    }
    void *library = JovStub_openFirstLibrary(g_libraries.load(std::memory_order_acquire), nullptr);
    if (library == nullptr) {
        return -1;
    }
    JovStub_setLibrary(stub, library);
    return 0;
}

JovStub *JovOpenCL_createStub(void)
{
    JovStub *stub = JovStub_createWithNames("opencl", JOVOPENCL_NAMES, jovmind_openclNames());
    return JovStub_setLoadCallback(stub, JovOpenCL_loadLibrary);
}

void JovOpenCL_releaseStub(JovStub *stub)
{
    JovStub_release(stub);
}

JovStub *JovOpenCL_getStub(void)
{
    Jovsal_runOnce(&g_processOnce, makeProcessStub);
    return g_processStub.load(std::memory_order_acquire);
}

void *JovOpenCL_getFunction(int32_t index)
{
    return JovStub_getFunction(JovOpenCL_getStub(), index);
}

// Creates the calling thread's table on its first call. If it cannot be stored it is released and
// null returned, as nothing would own it.
JovStub *JovOpenCL_getThreadStub(void)
{
    JovMPTls *slot = threadSlot();
    if (slot == nullptr) {
        return nullptr;
    }
    auto *stub = static_cast<JovStub *>(JovMPTls_get(slot));
    if (stub == nullptr) {
        stub = JovOpenCL_createStub();
        if (stub != nullptr && JovMPTls_set(slot, stub) != 0) {
            JovStub_release(stub);
            stub = nullptr;
        }
    }
    return stub;
}

int JovOpenCL_setThreadStub(JovStub *stub)
{
    JovMPTls *slot = threadSlot();
    return slot != nullptr && JovMPTls_set(slot, stub) == 0 ? 0 : -1;
}

// Unlike JovOpenCL_getThreadStub, creates no table: null means this thread has none.
JovStub *JovOpenCL_peekThreadStub(void)
{
    JovMPTls *slot = threadSlot();
    return slot != nullptr ? static_cast<JovStub *>(JovMPTls_get(slot)) : nullptr;
}

const char *JovOpenCL_nameOf(int32_t index)
{
    return index >= 0 && index < JOVOPENCL_NAMES ? jovmind_openclName(index) : nullptr;
}

int32_t JovOpenCL_findName(const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    // Binary search, which relies on the names being in the order Jov_strcmp uses. While the loop
    // runs, a match can only lie from low to high; the position found is also the entry's table
    // index.
    int32_t low = 0, high = JOVOPENCL_NAMES - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        int order = Jov_strcmp(name, jovmind_openclName(middle));
        if (order == 0) {
            return middle;
        }
        if (order > 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}

int jovmind_openclUsable(void)
{
    if (JovOpenCL_getStub() == nullptr) {
        return 0;
    }
    for (size_t i = 0; i < kDeviceEntries.size(); i++) {
        const char *name = kDeviceEntries[i];
        // Stops at the first missing entry, so the log names just that one.
        if (JovOpenCL_getFunction(JovOpenCL_findName(name)) == nullptr) {
            JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_CL, "the OpenCL library has no %s", name);
            return 0;
        }
    }
    return 1;
}

void JovOpenCL_missing(int32_t index)
{
    const char *name = JovOpenCL_nameOf(index);
    // An index outside the table has no name, and a null must not reach %s.
    JovLog_print(JOVLOG_FATAL, JOVMIND_TAG_CL, "OpenCL entry %s is not loaded", name != nullptr ? name : "?");
    JovLog_fatal();
}
