/*
 * opencl_device.cpp -- the OpenCL device record of a runtime: device
 * enumeration and choice, the context and queue, program builds with their
 * build log, buffers sized like matrix storage, uploads and downloads, the
 * pending-event list, and the error texts. Every OpenCL call goes through
 * the dispatch table; a machine without an OpenCL library, platform or
 * device ends here with no device, never with the process.
 */
#include "mind_guard.hpp"
#include "opencl_internal.h"

#include <jovsal/array.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/texttable.hpp>

#include <cstring>
#include <vector>

// Finds the machine's OpenCL devices, picks one, and offers what is needed to run kernels on it: a
// context, a queue, built programs, buffers, and copies to and from matrices. The record is
// created, then prepared, and readiness is checked separately, because preparing can return 0
// without a usable context or queue. Uploads and downloads put their events into the record's
// list, and JovCL_waitEvents later waits for them, releases them and empties the list. The record
// owns the device list, the events, the context and the queue, while programs and buffers belong
// to whoever asked for them.
struct JovCLContext {
    int32_t state; /* 0 not prepared, 1 ready */
    JovArray *devices; /* cl_device_id of every platform, in order */
    int32_t deviceIndex; /* chosen device, -1 none */
    JovArray *events; /* pending cl_event, made on first use */
    // Null until JovCNNRuntime_prepareOpenCL succeeds in creating it; the record holds one
    // reference, given back in JovCLContext_release.
    cl_context context;
    cl_command_queue queue;
    // Starts as 1 in each dimension; logLimits overwrites the first two entries with the chosen
    // device's maximum sizes and leaves the third at 1.
    size_t workItemSize[3];
};

namespace {

// One row of the compile-time table; the two constants after the table split it into separate
// texts and codes.
struct ErrorText {
    int code;
    std::string_view text;
};

/* The OpenCL error texts by code, used only while compiling: the program
 * keeps the codes and one text table (no pointers to relocate). */
constexpr auto kErrorRows = [] {
    // to_array counts the rows itself, so a new row needs no size change. Order carries no
    // meaning, as the lookup is a linear scan, but the first match wins: a second row with the
    // same code would not be reached.
    return std::to_array<ErrorText>({
        {-1, "Device not found."},
        {-2, "Device not available"},
        {-3, "Compiler not available"},
        {-4, "Memory object allocation failure"},
        {-5, "Out of resources"},
        {-6, "Out of host memory"},
        {-7, "Profiling information not available"},
        {-8, "Memory copy overlap"},
        {-9, "Image format mismatch"},
        {-10, "Image format not supported"},
        {-11, "Program build failure"},
        {-12, "Map failure"},
        {-30, "Invalid value"},
        {-31, "Invalid device type"},
        {-32, "Invalid platform"},
        {-33, "Invalid device"},
        {-34, "Invalid context"},
        {-35, "Invalid queue properties"},
        {-36, "Invalid command queue"},
        {-37, "Invalid host pointer"},
        {-38, "Invalid memory object"},
        {-39, "Invalid image format descriptor"},
        {-40, "Invalid image size"},
        {-41, "Invalid sampler"},
        {-42, "Invalid binary"},
        {-43, "Invalid build options"},
        {-44, "Invalid program"},
        {-45, "Invalid program executable"},
        {-46, "Invalid kernel name"},
        {-47, "Invalid kernel definition"},
        {-48, "Invalid kernel"},
        {-49, "Invalid argument index"},
        {-50, "Invalid argument value"},
        {-51, "Invalid argument size"},
        {-52, "Invalid kernel arguments"},
        {-53, "Invalid work dimension"},
        {-54, "Invalid work group size"},
        {-55, "Invalid work item size"},
        {-56, "Invalid global offset"},
        {-57, "Invalid event wait list"},
        {-58, "Invalid event"},
        {-59, "Invalid operation"},
        {-60, "Invalid OpenGL object"},
        {-61, "Invalid buffer size"},
        {-62, "Invalid mip-map level"},
        {-1001, "Code -1001: no GPU available?"},
        {-1024, "*clBLAS* Functionality is not implemented"},
        {-1023, "*clBLAS* Library is not initialized yet"},
        {-1022, "*clBLAS* Matrix A is not a valid memory object"},
        {-1021, "*clBLAS* Matrix B is not a valid memory object"},
        {-1020, "*clBLAS* Matrix C is not a valid memory object"},
        {-1019, "*clBLAS* Vector X is not a valid memory object"},
        {-1018, "*clBLAS* Vector Y is not a valid memory object"},
        {-1017, "*clBLAS* An input dimension (M,N,K) is invalid"},
        {-1016, "*clBLAS* Leading dimension A must not be less than the size of the first dimension"},
        {-1015, "*clBLAS* Leading dimension B must not be less than the size of the second dimension"},
        {-1014, "*clBLAS* Leading dimension C must not be less than the size of the third dimension"},
        {-1013, "*clBLAS* The increment for a vector X must not be 0"},
        {-1012, "*clBLAS* The increment for a vector Y must not be 0"},
        {-1011, "*clBLAS* The memory object for Matrix A is too small"},
        {-1010, "*clBLAS* The memory object for Matrix B is too small"},
        {-1009, "*clBLAS* The memory object for Matrix C is too small"},
        {-1008, "*clBLAS* The memory object for Vector X is too small"},
        {-1007, "*clBLAS* The memory object for Vector Y is too small"},
    });
};
// Texts and codes are built from the same rows in the same order, so one index serves both: code
// -5 sits at index 4 of kErrorCodes, and index 4 here is "Out of resources". Sorting or filtering
// just one of them would pair codes with the wrong texts.
constexpr auto kErrorTexts = jov::makeTextTable(kErrorRows, [](const ErrorText &row) { return row.text; });
constexpr auto kErrorCodes = jov::mapRows(kErrorRows, [](const ErrorText &row) { return row.code; });

/* Size of the buffer the text properties of a device are read into. */
constexpr size_t kInfoBytes = 10240;
/* Most bytes of a build log that are read and logged. */
constexpr size_t kBuildLogBytes = 16384;

// A null record, a record whose devices are not listed yet and the "none" index -1 all give a null
// device, so callers have a single case to test.
cl_device_id deviceAt(JovCLContext *context, int32_t index)
{
    if (context == nullptr || context->devices == nullptr || index < 0) {
        return nullptr;
    }
    return static_cast<cl_device_id>(JovArray_getAt(context->devices, static_cast<size_t>(index)));
}

// The format must hold exactly one %s, which receives the property text. The buffer is shared
// between calls and must not be empty, since its first and last bytes are written unconditionally.
void logTextInfo(cl_device_id device, cl_device_info what, const char *format, std::vector<char> &buffer)
{
    buffer[0] = '\0';
    // One byte is held back for the terminator: of 10240 bytes the driver may fill 10239. A failed
    // query blanks the text, so the log shows an empty value and not the previous property or a
    // partial one.
    if (clGetDeviceInfo(device, what, buffer.size() - 1, buffer.data(), nullptr) != CL_SUCCESS) {
        buffer[0] = '\0';
    }
    buffer[buffer.size() - 1] = '\0';
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, format, buffer.data());
}

// T must be the exact type OpenCL defines for the property, because its size is passed to the
// driver. A failed query gives zero, which callers log as a plain value: "false" for a cl_bool,
// "unknown" for a device type.
template <typename T>
T deviceValue(cl_device_id device, cl_device_info what)
{
    T value{};
    if (clGetDeviceInfo(device, what, sizeof(value), &value, nullptr) != CL_SUCCESS) {
        return T{};
    }
    return value;
}

const char *typeName(cl_device_type type)
{
    // The type is a bit field but is compared as a whole, so a value with two bits set, such as
    // GPU together with DEFAULT, is named "unknown".
    switch (type) {
    case CL_DEVICE_TYPE_GPU:
        return "gpu";
    case CL_DEVICE_TYPE_ACCELERATOR:
        return "accelerator";
    case CL_DEVICE_TYPE_DEFAULT:
        return "default";
    case CL_DEVICE_TYPE_CPU:
        return "cpu";
    default:
        return "unknown";
    }
}

/* Logs one device's properties; its type. */
cl_device_type logDevice(cl_device_id device, int32_t index)
{
    // One heap buffer serves the four text queries in turn; logTextInfo clears it before each.
    std::vector<char> text(kInfoBytes);
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  -- device #%d --", index);
    logTextInfo(device, CL_DEVICE_NAME, "  DEVICE_NAME = %s", text);
    logTextInfo(device, CL_DEVICE_VENDOR, "  DEVICE_VENDOR = %s", text);
    logTextInfo(device, CL_DEVICE_VERSION, "  DEVICE_VERSION = %s", text);
    logTextInfo(device, CL_DRIVER_VERSION, "  DRIVER_VERSION = %s", text);
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  AVAILABLE = %s",
                 deviceValue<cl_bool>(device, CL_DEVICE_AVAILABLE) ? "true" : "false");
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  COMPILER_AVAILABLE = %s",
                 deviceValue<cl_bool>(device, CL_DEVICE_COMPILER_AVAILABLE) ? "true" : "false");
    cl_device_type type = deviceValue<cl_device_type>(device, CL_DEVICE_TYPE);
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  TYPE = %s", typeName(type));
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  DEVICE_MAX_COMPUTE_UNITS = %u",
                 deviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS));
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  DEVICE_MAX_CLOCK_FREQUENCY = %u",
                 deviceValue<cl_uint>(device, CL_DEVICE_MAX_CLOCK_FREQUENCY));
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "  DEVICE_GLOBAL_MEM_SIZE = %llu",
                 static_cast<unsigned long long>(deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE)));
    return type;
}

/* Appends every device of every platform; -1 when there is no platform. */
int listDevices(JovCLContext *context)
{
    cl_uint platforms = 0;
    // The first call asks only for the number of platforms, the second fills a vector of that
    // size. Failure of either ends here before the record is touched, so an earlier device list
    // survives.
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) {
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "no OpenCL platform found");
        return -1;
    }
    std::vector<cl_platform_id> ids(platforms);
    if (clGetPlatformIDs(platforms, ids.data(), nullptr) != CL_SUCCESS) {
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "no OpenCL platform found");
        return -1;
    }
    // Preparing may be tried again after a failure, so a list from an earlier attempt is dropped
    // first. The chosen index goes back to -1 with it, as it would otherwise point into the old
    // list.
    JovArray_release(context->devices);
    context->devices = JovArray_create();
    context->deviceIndex = -1;
    for (cl_uint i = 0; i < platforms; i++) {
        cl_uint count = 0;
        // OpenCL reports a platform without devices as an error, so both conditions mean "nothing
        // here". The loop goes on to the next platform, since one empty or failing driver must not
        // hide the devices of another.
        if (clGetDeviceIDs(ids[i], CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
            JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "no OpenCL device found for platform #%d",
                         static_cast<int>(i));
            continue;
        }
        std::vector<cl_device_id> devices(count);
        if (clGetDeviceIDs(ids[i], CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) != CL_SUCCESS) {
            JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "no OpenCL device found for platform #%d",
                         static_cast<int>(i));
            continue;
        }
        JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "found %d device(s) for platform #%d",
                     static_cast<int>(count), static_cast<int>(i));
        for (cl_device_id device : devices) {
            // A failed append ends only this platform's loop. Devices already added stay usable,
            // and the function still returns 0; the caller checks the length of the list.
            if (context->devices == nullptr || JovArray_append(context->devices, device) != 0) {
                JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL,
                             "can't allocate memory for list of OpenCL devices");
                break;
            }
        }
    }
    return 0;
}

/* Logs the chosen device's limits and keeps its work-item sizes. */
void logLimits(JovCLContext *context, cl_device_id device)
{
    cl_uint units = deviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS);
    size_t groupSize = deviceValue<size_t>(device, CL_DEVICE_MAX_WORK_GROUP_SIZE);
    cl_uint dimensions = deviceValue<cl_uint>(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS);
    // The driver writes one size_t per dimension, so the vector must have as many entries as were
    // reported, although only the first two are logged and kept. With fewer than three dimensions,
    // or a failed query, workItemSize keeps its values.
    if (dimensions > 2) {
        std::vector<size_t> sizes(dimensions);
        if (clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(size_t) * dimensions, sizes.data(),
                            nullptr) == CL_SUCCESS) {
            for (int d = 0; d < 2; d++) {
                JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "max_work_item_size[%d] = %d", d,
                             static_cast<int>(sizes[static_cast<size_t>(d)]));
                context->workItemSize[d] = sizes[static_cast<size_t>(d)];
            }
        }
    }
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "max_compute_units=%d", static_cast<int>(units));
    JovLog_print(
        JOVLOG_INFO, JOVMIND_TAG_CL, "memory local=%llu global=%llu cache=%llu",
        static_cast<unsigned long long>(deviceValue<cl_ulong>(device, CL_DEVICE_LOCAL_MEM_SIZE)),
        static_cast<unsigned long long>(deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE)),
        static_cast<unsigned long long>(deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_CACHE_SIZE)));
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "max_work_group_size = %llu",
                 static_cast<unsigned long long>(groupSize));
    JovLog_print(
        JOVLOG_INFO, JOVMIND_TAG_CL, "max constants %u arguments, %llu byte",
        deviceValue<cl_uint>(device, CL_DEVICE_MAX_CONSTANT_ARGS),
        static_cast<unsigned long long>(deviceValue<cl_ulong>(device, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE)));
}

/* Keeps an event in the pending list, or waits for it at once when it
 * cannot be kept; 0, or -1 when that wait fails. */
int keepEvent(JovCLContext *context, cl_event event)
{
    // A null event counts as success because there is nothing to wait for. Once the event is
    // added, its reference belongs to the list and JovCL_waitEvents releases it.
    if (event == nullptr || JovCLContext_addEvent(context, event) == 0) {
        return 0;
    }
    JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "failed to add push to events queue");
    // Without a place in the list nobody could wait for this event later, so the transfer is
    // finished here and the reference released whether or not the wait succeeds.
    cl_int status = clWaitForEvents(1, &event);
    clReleaseEvent(event);
    if (status != CL_SUCCESS) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "clWaitForEvents failed with code %d",
                     static_cast<int>(status));
        return -1;
    }
    return 0;
}

/* The bytes of a matrix's storage from its first row: every row step but
 * the last, whose padding a view may not own. */
size_t storageBytes(JovMatrix *matrix)
{
    int32_t rows = JovMatrix_getRows(matrix);
    if (rows < 1 || JovMatrix_getData(matrix) == nullptr || !JovMatrix_isFloat(matrix)) {
        return 0;
    }
    // With 3 rows, a step of 64 and 40 bytes per row this gives 2 * 64 + 40 = 168 bytes, not 192.
    // The result 0 stands for a matrix that has no rows, no data or no float elements. Widening to
    // size_t before multiplying keeps large matrices from overflowing 32 bits.
    return static_cast<size_t>(rows - 1) * static_cast<size_t>(JovMatrix_getStep(matrix)) +
           static_cast<size_t>(JovMatrix_getBytesPerRow(matrix));
}

} // namespace

JovCLContext *JovCLContext_create(void)
{
    // Zeroed memory already means state 0 and null handles. The index needs its own value, because
    // 0 would name the first device.
    auto *context = static_cast<JovCLContext *>(JovMem_calloc(1, sizeof(JovCLContext)));
    if (context != nullptr) {
        context->deviceIndex = -1;
        context->workItemSize[0] = context->workItemSize[1] = context->workItemSize[2] = 1;
    }
    return context;
}

void JovCLContext_release(JovCLContext *context)
{
    if (context == nullptr) {
        return;
    }
    // Pending transfers may still use the queue and the host memory of matrices, so they are
    // waited for before the queue and context go. JovCL_waitEvents reads the list, hence the list
    // is released after it.
    if (context->events != nullptr) {
        JovCL_waitEvents(context);
        JovArray_release(context->events);
    }
    if (context->queue != nullptr) {
        clReleaseCommandQueue(context->queue);
    }
    if (context->context != nullptr) {
        clReleaseContext(context->context);
    }
    JovArray_release(context->devices);
    JovMem_free(context);
}

// Returns -1 when there is no library, platform or device. Returns 0 when the record is ready, but
// also when a device was chosen and its context or queue could not be created, so success has to
// be confirmed with JovCLContext_isReady. State stays 0 after a failure, and a later call starts
// over; once ready, further calls return at once.
int JovCNNRuntime_prepareOpenCL(JovCLContext *context)
{
    if (context == nullptr) {
        return -1;
    }
    if (context->state != 0) {
        return context->state == 1 ? 0 : -1;
    }
    /* The table is checked before any entry is called: without the library
     * (or with one lacking an entry this layer calls) there is no device. */
    if (!jovmind_openclUsable()) {
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "no OpenCL platform found");
        return -1;
    }
    if (listDevices(context) != 0) {
        return -1;
    }
    size_t count = JovArray_getLength(context->devices);
    if (count == 0) {
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "no OpenCL device found");
        return -1;
    }
    for (size_t i = 0; i < count; i++) {
        cl_device_type type = logDevice(deviceAt(context, static_cast<int32_t>(i)), static_cast<int32_t>(i));
        // The first device is taken as a fallback, then each GPU replaces the choice, so the last
        // GPU wins. For cpu, gpu, gpu the index goes 0, 1, 2; for cpu, accelerator it stays 0.
        if (context->deviceIndex < 0 || type == CL_DEVICE_TYPE_GPU) {
            context->deviceIndex = static_cast<int32_t>(i);
        }
    }
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "using OpenCL device #%d", context->deviceIndex);
    cl_device_id device = deviceAt(context, context->deviceIndex);
    logLimits(context, device);
    cl_int status = CL_SUCCESS;
    // The context covers the chosen device alone, so programs and queues made from it must use
    // that same device.
    context->context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (context->context == nullptr) {
        JovCL_errorText(context, status, 1);
        return 0;
    }
    // Null properties give an in-order queue: commands run in the order they were enqueued.
    // Kernels and downloads that follow a non-blocking upload rely on this, as no wait list is
    // passed between them.
    context->queue = clCreateCommandQueueWithProperties(context->context, device, nullptr, &status);
    if (context->queue == nullptr) {
        /* A context without a queue is no use: the record stays not ready. */
        JovCL_errorText(context, status, 2);
        clReleaseContext(context->context);
        // Cleared because JovCLContext_release and JovCL_buildProgram test this pointer and would
        // otherwise use a released context.
        context->context = nullptr;
        return 0;
    }
    // Set last, once both the context and the queue exist.
    context->state = 1;
    return 0;
}

// The gate that buffer creation, upload and download pass before touching the queue or context; a
// null record is simply not ready.
int JovCLContext_isReady(JovCLContext *context)
{
    return context != nullptr && context->state == 1 && context->context != nullptr &&
           context->queue != nullptr;
}

// The handle is borrowed: the record keeps its reference, so the caller must not release it or use
// it after JovCLContext_release. It is null before a successful prepare.
void *JovCLContext_getQueue(JovCLContext *context)
{
    return context != nullptr ? context->queue : nullptr;
}

void *JovCLContext_getDevice(JovCLContext *context)
{
    return deviceAt(context, context != nullptr ? context->deviceIndex : -1);
}

// Returns a cl_program whose only reference passes to the caller, or null after logging the reason
// where OpenCL gave one. The source must be null-terminated, since no length is passed.
void *JovCL_buildProgram(JovCLContext *context, const char *source)
{
    cl_device_id device = static_cast<cl_device_id>(JovCLContext_getDevice(context));
    // A non-null device implies a non-null record, which is why the context can be read in the
    // second test; the order of the tests matters.
    if (device == nullptr || context->context == nullptr || source == nullptr) {
        return nullptr;
    }
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context->context, 1, &source, nullptr, &status);
    if (program == nullptr) {
        JovCL_errorText(context, status, 3);
        return nullptr;
    }
    // With no callback the build finishes before the call returns, so its log can be read right
    // after. The option lets the compiler reorder arithmetic and assume there are no NaNs or
    // infinities, so kernels must not depend on either or on exact rounding.
    if (clBuildProgram(program, 1, &device, "-cl-fast-relaxed-math", nullptr, nullptr) != CL_SUCCESS) {
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CL, "failed to build program executable");
        std::vector<char> log(kBuildLogBytes, '\0');
        size_t length = 0;
        if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, log.size(), log.data(), &length) !=
            CL_SUCCESS) {
            length = 0;
        }
        /* A longer log is cut: its last kept byte becomes the terminator. */
        log[log.size() - 1] = '\0';
        length = length < log.size() ? length : log.size() - 1;
        // The log is passed as an argument and not as the format, so percent signs in it are
        // printed as they are. The reported length includes the terminator, and strnlen leaves
        // that out.
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "%.*s", static_cast<int>(strnlen(log.data(), length)),
                     log.data());
        // A program that failed to build is still a live object and has to be released.
        clReleaseProgram(program);
        return nullptr;
    }
    return program;
}

// Allocates device memory of the matrix's storage size without copying its contents;
// JovCLContext_upload does that. Readable and writable describe what kernels may do with the
// buffer, not the host. With neither set, or a matrix without float storage, the result is null.
// The caller owns the returned cl_mem.
void *JovCLContext_createBuffer(JovCLContext *context, JovMatrix *matrix, int readable, int writable)
{
    if (!JovCLContext_isReady(context) || matrix == nullptr || storageBytes(matrix) == 0) {
        return nullptr;
    }
    cl_mem_flags flags = 0;
    if (readable && writable) {
        flags = CL_MEM_READ_WRITE;
    } else if (writable) {
        flags = CL_MEM_WRITE_ONLY;
    } else if (readable) {
        flags = CL_MEM_READ_ONLY;
    } else {
        return nullptr;
    }
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context->context, flags, storageBytes(matrix), nullptr, &status);
    if (buffer == nullptr) {
        JovCL_errorText(context, status, 4);
    }
    return buffer;
}

void *JovCLContext_createInputBuffer(JovCLContext *context, JovMatrix *matrix)
{
    return JovCLContext_createBuffer(context, matrix, 1, 0);
}

// Returning 0 normally means the copy is enqueued, not done: the matrix's storage must stay alive
// and unchanged until JovCL_waitEvents. The byte count comes from the matrix, so the buffer must
// be at least that large. Padding between rows is copied too, which keeps the host's row step on
// the device.
int JovCLContext_upload(JovCLContext *context, void *buffer, JovMatrix *matrix)
{
    if (!JovCLContext_isReady(context) || buffer == nullptr || matrix == nullptr) {
        return -1;
    }
    cl_event event = nullptr;
    cl_int status =
        clEnqueueWriteBuffer(context->queue, static_cast<cl_mem>(buffer), CL_FALSE, 0, storageBytes(matrix),
                             JovMatrix_getRow(matrix, 0), 0, nullptr, &event);
    if (status != CL_SUCCESS) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "clEnqueueWriteBuffer() failed with code %d",
                     static_cast<int>(status));
        return -1;
    }
    return keepEvent(context, event);
}

// The blocking read returns after the data has arrived, and on the in-order queue that also means
// after everything enqueued earlier. The matrix can be read at once, while its event still goes to
// the list and is released at the next JovCL_waitEvents.
int JovCLContext_download(JovCLContext *context, void *buffer, JovMatrix *matrix)
{
    if (!JovCLContext_isReady(context) || buffer == nullptr || matrix == nullptr) {
        return -1;
    }
    cl_event event = nullptr;
    cl_int status =
        clEnqueueReadBuffer(context->queue, static_cast<cl_mem>(buffer), CL_TRUE, 0, storageBytes(matrix),
                            JovMatrix_getRow(matrix, 0), 0, nullptr, &event);
    if (status != CL_SUCCESS) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "clEnqueueReadBuffer() failed with code %d",
                     static_cast<int>(status));
        return -1;
    }
    return keepEvent(context, event);
}

// On success the list takes over the caller's reference without retaining another. On -1 the event
// still belongs to the caller, as keepEvent shows by waiting for it and releasing it itself.
int JovCLContext_addEvent(JovCLContext *context, void *event)
{
    if (context == nullptr || event == nullptr) {
        return -1;
    }
    if (context->events == nullptr) {
        context->events = JovArray_create();
    }
    return context->events != nullptr && JovArray_append(context->events, event) == 0 ? 0 : -1;
}

// Returns 0 also when nothing is pending, so it may be called at any point. On a failed wait it
// returns -1 and leaves the list as it is.
int JovCL_waitEvents(JovCLContext *context)
{
    if (context == nullptr || context->events == nullptr) {
        return 0;
    }
    size_t count = JovArray_getLength(context->events);
    if (count == 0) {
        return 0;
    }
    auto *events = static_cast<cl_event *>(JovArray_getArray(context->events));
    cl_int status = clWaitForEvents(static_cast<cl_uint>(count), events);
    if (status != CL_SUCCESS) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "clWaitForEvents(%d) failed with code %d",
                     static_cast<int>(count), static_cast<int>(status));
        return -1;
    }
    /* Waited-for events are released: the list never holds dead events. */
    for (size_t i = 0; i < count; i++) {
        clReleaseEvent(events[i]);
    }
    // Emptied only after the loop, which still reads the handles from the array; without the reset
    // the next wait would use released events.
    JovArray_reset(context->events);
    return 0;
}

// Logs the text for a code and hands the code back unchanged; 0 is success and logs nothing. The
// site number tells the log reader which call failed: here 1 is the context, 2 the queue, 3 the
// program and 4 the buffer. Codes not in the table are logged as numbers.
int JovCL_errorText(JovCLContext *, int code, int site)
{
    if (code == 0) {
        return 0;
    }
    for (size_t i = 0; i < kErrorCodes.size(); i++) {
        if (kErrorCodes[i] == code) {
            JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "-- Error at %d:  %s", site, kErrorTexts[i]);
            return code;
        }
    }
    JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CL, "-- Error at %d:  Unknown with code %d", site, code);
    return code;
}

// Chooses a local work size for a kernel on the chosen device: the preferred multiple, doubled as
// long as the result stays within half of the maximum. Without a device, or when a query fails, it
// falls back to 1.
size_t jovmind_clLocalSize(JovCLContext *context, cl_kernel kernel)
{
    cl_device_id device = static_cast<cl_device_id>(JovCLContext_getDevice(context));
    size_t maximum = 0, multiple = 0;
    // The zero test on the multiple is needed for the loop: doubling 0 gives 0 and the loop would
    // not end.
    if (device == nullptr ||
        clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof maximum, &maximum,
                                 nullptr) != CL_SUCCESS ||
        clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                 sizeof multiple, &multiple, nullptr) != CL_SUCCESS ||
        multiple == 0) {
        return 1;
    }
    size_t local = multiple;
    // For a maximum of 256 and a multiple of 32, local goes 32, 64, 128 and stops, as 256 exceeds
    // 128.
    while (2 * local <= maximum / 2) {
        local *= 2;
    }
    // The multiple itself may be above the maximum, since the loop only checks doubled values:
    // multiple 64 with maximum 48 gives 48. A maximum of 0 is treated as no limit, and the
    // multiple is returned.
    return local <= maximum || maximum == 0 ? local : maximum;
}
