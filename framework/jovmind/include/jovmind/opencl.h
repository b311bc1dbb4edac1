/*
 * opencl.h -- the OpenCL side of the library: the dispatch table that
 * reaches the system's OpenCL library at run time (the library is never
 * linked; a machine without it keeps the CPU paths), the device record a
 * runtime asking for "opencl" prepares, and the helpers the convolution and
 * fully connected layers use to run on the device.
 *
 * OpenCL handles appear here as void pointers so that users of this header
 * need no OpenCL headers. A device record is used from the thread that runs
 * the network; nothing in it is locked.
 */
#ifndef JOVMIND_OPENCL_H
#define JOVMIND_OPENCL_H

#include "jovmind/base.h"

#include <jovsal/matrix.h>
#include <jovsal/stub.h>

JOVMIND_BEGIN_DECLS

/* ---- the dispatch table ---- */

/* Entries of the table (the names in ascending byte order). */
#define JOVOPENCL_NAMES 245

/* The process-wide table, loaded from the first of "libOpenCL.so",
 * "libOpenCL.so.2", "libOpenCL.so.1" that opens, on the first call; null when
 * none opens (then every later call gives null too). */
JOVMIND_API JovStub *JovOpenCL_getStub(void);
/* The resolved entry of the process-wide table at index, or null (no
 * library, an index outside the table, or an entry the library lacks). */
JOVMIND_API void *JovOpenCL_getFunction(int32_t index);
/* A new unloaded table like the process-wide one (JovStub_load fills it),
 * or null. Released with JovOpenCL_releaseStub. */
JOVMIND_API JovStub *JovOpenCL_createStub(void);
/* Releases a table made by JovOpenCL_createStub (null is ignored). */
JOVMIND_API void JovOpenCL_releaseStub(JovStub *stub);
/* The calling thread's own table, made unloaded and kept on first call;
 * null when it cannot be kept. The forwarding functions never use it. */
JOVMIND_API JovStub *JovOpenCL_getThreadStub(void);
/* Keeps a table for the calling thread (the caller keeps ownership); 0, or
 * -1. */
JOVMIND_API int JovOpenCL_setThreadStub(JovStub *stub);
/* The calling thread's table without making one, or null. */
JOVMIND_API JovStub *JovOpenCL_peekThreadStub(void);
/* The name at index 0..244; null for 245 and above or below 0. */
JOVMIND_API const char *JovOpenCL_nameOf(int32_t index);
/* The index of an entry name, or -1 (also for null or empty). */
JOVMIND_API int32_t JovOpenCL_findName(const char *name);
/* The library load callback of the tables: opens the first library of the
 * list and keeps its handle in the table; 0, or -1 when none opens. */
JOVMIND_API int JovOpenCL_loadLibrary(JovStub *stub);

/* ---- the device record ---- */

typedef struct JovCLContext JovCLContext;

/* A new record: not prepared, no device chosen. Null without memory. */
JOVMIND_API JovCLContext *JovCLContext_create(void);
/* Releases the queue, the context, the lists and the record (null is
 * ignored). */
JOVMIND_API void JovCLContext_release(JovCLContext *context);
/* Lists every device of every platform (logging each one), chooses the last
 * GPU or else the first device, and makes its context and queue. 0 when the
 * record is ready or the device was chosen (the record may still not be
 * ready when its context or queue could not be made); -1 when there is no
 * OpenCL library, platform or device, or the record failed before. */
JOVMIND_API int JovCNNRuntime_prepareOpenCL(JovCLContext *context);
/* 1 when the record has a context and a queue, else 0. */
JOVMIND_API int JovCLContext_isReady(JovCLContext *context);
/* The command queue and the chosen device (cl_command_queue,
 * cl_device_id), or null. */
JOVMIND_API void *JovCLContext_getQueue(JovCLContext *context);
JOVMIND_API void *JovCLContext_getDevice(JovCLContext *context);
/* Builds an OpenCL C source for the chosen device with
 * "-cl-fast-relaxed-math"; the program (cl_program, released by the caller
 * with clReleaseProgram), or null with the build log logged. */
JOVMIND_API void *JovCL_buildProgram(JovCLContext *context, const char *source);
/* A device buffer (cl_mem) as large as the matrix's storage (rows x row
 * pitch floats): read-write, write-only or read-only as the flags say; null
 * when neither flag is set or creation fails. */
JOVMIND_API void *JovCLContext_createBuffer(JovCLContext *context, JovMatrix *matrix, int readable,
                                            int writable);
/* The read-only case of JovCLContext_createBuffer. */
JOVMIND_API void *JovCLContext_createInputBuffer(JovCLContext *context, JovMatrix *matrix);
/* Queues a copy of the matrix's storage into the buffer (its event joins the
 * pending list); 0, or -1 (logged). */
JOVMIND_API int JovCLContext_upload(JovCLContext *context, void *buffer, JovMatrix *matrix);
/* Copies the buffer back into the matrix's storage, waiting for it; 0, or
 * -1 (logged). */
JOVMIND_API int JovCLContext_download(JovCLContext *context, void *buffer, JovMatrix *matrix);
/* Adds an event (cl_event) to the pending list; 0, or -1 when it cannot be
 * kept (the caller then waits for it itself). */
JOVMIND_API int JovCLContext_addEvent(JovCLContext *context, void *event);
/* Waits for every pending event and releases them; 0 (also when none is
 * pending), or -1 (logged; the list is kept). */
JOVMIND_API int JovCL_waitEvents(JovCLContext *context);
/* 0 for code 0; any other code logs "-- Error at <site>:  <text>" and is
 * returned. Never ends the process. */
JOVMIND_API int JovCL_errorText(JovCLContext *context, int code, int site);

/* ---- the device paths of the layers ---- */

/* Set-up of a "convolution" or "full_connect" layer for a runtime with a
 * ready device: builds its program and uploads its weights once (kept in
 * the runtime's layer slot 2). 0 when set up or nothing is to be done, -1
 * when the layer cannot use the device (it then computes on the CPU). */
JOVMIND_API int JovCNNConvolution_prepareOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer);
JOVMIND_API int JovCNNFullConnect_prepareOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer);
/* One forward on the device into output (made by the caller): the output's
 * column count when the device computed it, 0 when the CPU must. */
JOVMIND_API int32_t JovCNNConvolution_forwardOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer,
                                                    JovMatrix *input, JovMatrix *output, int32_t relu);
JOVMIND_API int32_t JovCNNFullConnect_forwardOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer,
                                                    JovMatrix *vector, JovMatrix *output, int32_t relu);

JOVMIND_END_DECLS

#endif /* JOVMIND_OPENCL_H */
