/*
 * opencl_layers.cpp -- the device paths of "convolution" and
 * "full_connect": their OpenCL C sources, the per-runtime set-up (program,
 * kernel, weights and bias uploaded once, kept in layer slot 2) and the
 * forwards. The kernels read whole vectors (4 output channels, 8 inputs),
 * so the device copies of weights, bias and input vector are padded with
 * zeros to those multiples; a layer whose shape the kernels cannot serve is
 * left to the CPU. Both paths apply the rectifier the same way.
 */
#include "kernels_internal.h"
#include "mind_guard.hpp"
#include "opencl_internal.h"

#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <cstring>

using jovmind::MatrixRef;

namespace {

// Runs convolution and fully connected layers on an OpenCL device in two phases. The prepare
// functions build a kernel, upload weights and bias once and have keepRecord store the record in
// the layer's slot; the matching forward finds it there and returns 0 without it. A forward
// uploads its input, sets the arguments by position, lets runKernel enqueue and download, and
// returns the output width. The argument lists must therefore stay in step with the two kernel
// signatures. Transfers may be pending after they are queued, so the host matrices they read must
// outlive the wait on the context.
const char kConvolutionSource[] = R"CL(
#ifndef VECSIZE
#define VECSIZE 4
#endif
#if VECSIZE != 4
#error "the convolution computes blocks of four output channels"
#endif

__kernel void convolution(int num_output, int kernel_h, int kernel_w, int weights_pitch, int vector_width,
                          int input_channels, int groups, int stride_h, int stride_w, int pad_h, int pad_w,
                          int in_rows, int in_cols, int in_chans, int in_pitch,
                          int out_rows, int out_cols, int out_chans, int out_pitch, int relu,
                          __global const float *weights, __global const float *bias,
                          __global const float *input, __global float *output)
{
    const int g = get_global_id(0);
    const int plane = out_rows * out_cols;
    const int block = (g / plane) * 4;
    const int pos = g % plane;
    const int oy = pos / out_cols;
    const int ox = pos % out_cols;
    if (oy >= out_rows || ox >= out_cols || block >= num_output) {
        return;
    }
    const int cpg = input_channels / groups;
    const int c0 = (block / (num_output / groups)) * cpg;
    const int y0 = oy * stride_h - pad_h;
    const int x0 = ox * stride_w - pad_w;
    const int ky0 = max(0, -y0), ky1 = min(kernel_h, in_rows - y0);
    const int kx0 = max(0, -x0), kx1 = min(kernel_w, in_cols - x0);
    __global const float *wrow = weights + (block / vector_width) * weights_pitch;
    float4 a0 = vload4(0, bias + block);
    float4 a1 = (float4)(0.0f), a2 = (float4)(0.0f), a3 = (float4)(0.0f);
    for (int ky = ky0; ky < ky1; ky++) {
        for (int kx = kx0; kx < kx1; kx++) {
            __global const float *in = input + (y0 + ky) * in_pitch + (x0 + kx) * in_chans + c0;
            __global const float *w = wrow + (ky * kernel_w + kx) * cpg * 4;
            int c = 0;
            for (; c + 4 <= cpg; c += 4) {
                a0 += in[c] * vload4(c, w);
                a1 += in[c + 1] * vload4(c + 1, w);
                a2 += in[c + 2] * vload4(c + 2, w);
                a3 += in[c + 3] * vload4(c + 3, w);
            }
            for (; c < cpg; c++) {
                a0 += in[c] * vload4(c, w);
            }
        }
    }
    float4 sum = (a0 + a1) + (a2 + a3);
    if (relu != 0) {
        sum = fmax(sum, (float4)(0.0f));
    }
    vstore4(sum, (oy * out_pitch + ox * out_chans + block) / 4, output);
}
)CL";

// A dot product is shared by items_per_dot work items: each takes every items_per_dot-th vector,
// then the shares are added pairwise in local memory. With 4 items, step 1 adds share 1 to 0 and 3
// to 2, and step 2 adds 2 to 0, which item 0 writes out. Each item of a group has to reach the
// barriers, so the surplus items with k >= out_cols do not return early; they contribute 0 and
// write nothing.
const char kFullConnectSource[] = R"CL(
#ifndef VECSIZE
#define VECSIZE 8
#endif
#define CAT(a, b) a##b
#define XCAT(a, b) CAT(a, b)
#define floatV XCAT(float, VECSIZE)
#define vloadV XCAT(vload, VECSIZE)

float lanes(floatV v)
{
#if VECSIZE == 2
    return v.s0 + v.s1;
#elif VECSIZE == 4
    return (v.s0 + v.s1) + (v.s2 + v.s3);
#elif VECSIZE == 8
    return ((v.s0 + v.s1) + (v.s2 + v.s3)) + ((v.s4 + v.s5) + (v.s6 + v.s7));
#else
    float8 h = v.lo + v.hi;
    return ((h.s0 + h.s1) + (h.s2 + h.s3)) + ((h.s4 + h.s5) + (h.s6 + h.s7));
#endif
}

__kernel void fullconnect(int items_per_dot, int vec_rows, int vec_cols, int out_cols, int vec_pitch,
                          int weights_pitch, int out_pitch, int relu,
                          __global const float *weights, __global const float *bias,
                          __global const float *input, __global float *output, __local float *partial)
{
    const int lid = get_local_id(0);
    const int dots = get_local_size(0) / items_per_dot;
    const int dot = lid / items_per_dot;
    const int item = lid % items_per_dot;
    const int k = get_group_id(0) * dots + dot;
    const int vectors = (vec_cols + VECSIZE - 1) / VECSIZE;
    float sum = 0.0f;
    if (k < out_cols) {
        __global const float *w = weights + k * weights_pitch;
        for (int v = item; v < vectors; v += items_per_dot) {
            sum += lanes(vloadV(v, input) * vloadV(v, w));
        }
    }
    partial[lid] = sum;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int step = 1; step < items_per_dot; step *= 2) {
        if (item % (2 * step) == 0 && item + step < items_per_dot) {
            partial[lid] += partial[lid + step];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (item == 0 && k < out_cols) {
        float value = bias[k] + partial[lid];
        if (relu > 0 && !(value > 0.0f)) {
            value = 0.0f;
        }
        output[k] = value;
    }
}
)CL";

/* A layer's device objects for one runtime (slot 2). */
struct JovCLProgram {
    // Fields stay null until their step of the set-up succeeds, so a half-built record can be
    // released at any point.
    cl_program program;
    cl_kernel kernel;
    cl_mem bias;
    cl_mem weights;
    int32_t pitch; /* weights row pitch in values */
    int32_t vectorWidth; /* convolution: 4 */
    // Used by runKernel both to round the global size up and as the divisor of that rounding, so
    // it must not be 0.
    size_t local; /* the work-group size */
};

// Has the signature of a layer-data release callback, so slot 2 can call it when it drops the
// record; only the object is used. Each handle is tested because a failed prepare leaves the later
// ones null. The record itself is freed last, after its handles have been read.
void releaseProgram(JovCNNRuntime *, void *, int32_t, void *object)
{
    auto *record = static_cast<JovCLProgram *>(object);
    if (record == nullptr) {
        return;
    }
    if (record->kernel != nullptr) {
        clReleaseKernel(record->kernel);
    }
    if (record->program != nullptr) {
        clReleaseProgram(record->program);
    }
    if (record->bias != nullptr) {
        clReleaseMemObject(record->bias);
    }
    if (record->weights != nullptr) {
        clReleaseMemObject(record->weights);
    }
    JovMem_free(record);
}

// Adapts releaseProgram to the one-argument form that Owned needs, so an abandoned record and a
// stored one are torn down by the same code.
void dropRecord(JovCLProgram *record)
{
    releaseProgram(nullptr, nullptr, JOVCNN_SLOT_OPENCL, record);
}

using RecordRef = Owned<JovCLProgram, dropRecord>;
using DeviceBuffer = Owned<_cl_mem, clReleaseMemObject>;
/* Waits for the record's pending transfers when the scope ends, so that no
 * host memory a queued copy reads goes away under it (declare it after the
 * matrices the copies read). */
using PendingWait = Owned<JovCLContext, JovCL_waitEvents>;

// Expects a value of 0 or more and a positive multiple, with room for their sum in 32 bits. For 10
// and 8 it gives 17 / 8 * 8 = 16; for 16 and 8, 23 / 8 * 8 = 16, so an exact multiple stays as it
// is.
int32_t roundUp(int32_t value, int32_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

/* A one-row matrix of count zeros (count rounded up to multiple) holding
 * the first values of the attribute (fewer when it has fewer); null on
 * failure. */
JovMatrix *paddedVector(JovMatrix *source, int32_t count, int32_t multiple)
{
    // The guard frees the matrix on an early return; take() at the end passes ownership to the
    // caller.
    MatrixRef padded(JovMatrix_create(1, roundUp(count, multiple), 1));
    if (!padded) {
        return nullptr;
    }
    auto *dst = static_cast<float *>(JovMatrix_getRow(padded.get(), 0));
    // The whole row is cleared first, so whatever the copy below does not reach reads as zero on
    // the device.
    std::memset(dst, 0, static_cast<size_t>(JovMatrix_getBytesPerRow(padded.get())));
    // A source without data is not a failure: the result stays all zeros, which as a bias adds
    // nothing.
    if (source != nullptr && JovMatrix_getData(source) != nullptr) {
        // The product is formed in 64 bits and then capped at count, so the narrowing below cannot
        // lose bits. For count 10, multiple 8 and a source of 10 values, 10 are copied and 6 zeros
        // follow; a source of 6 values leaves 10 zeros.
        int64_t have = static_cast<int64_t>(JovMatrix_getWidth(source)) * JovMatrix_getChannels(source);
        int32_t n = have < count ? static_cast<int32_t>(have) : count;
        std::memcpy(dst, JovMatrix_getRow(source, 0), static_cast<size_t>(n) * sizeof(float));
    }
    return padded.take();
}

/* Makes the program and kernel of a source; false (logged) on failure. */
bool buildKernel(JovCLContext *context, JovCLProgram *record, const char *source, const char *name,
                 const char *tag)
{
    // The program goes into the record at once, so when the kernel cannot be created the caller's
    // RecordRef still releases it.
    record->program = static_cast<cl_program>(JovCL_buildProgram(context, source));
    if (record->program == nullptr) {
        return false;
    }
    cl_int status = CL_SUCCESS;
    record->kernel = clCreateKernel(record->program, name, &status);
    if (record->kernel == nullptr) {
        JovLog_print(JOVLOG_ERROR, tag, "failed to create kernel %s", name);
        JovCL_errorText(context, status, 10);
        return false;
    }
    // Asked for after the kernel exists, because the preferred size depends on the kernel as well
    // as on the device.
    record->local = jovmind_clLocalSize(context, record->kernel);
    return true;
}

/* Uploads a matrix into a new read-only buffer; null on failure. */
cl_mem uploaded(JovCLContext *context, JovMatrix *matrix)
{
    // The copy may only be queued when this returns: the caller must keep the matrix alive and
    // unchanged until the context's events have been waited for. The buffer belongs to the caller.
    auto buffer = static_cast<cl_mem>(JovCLContext_createInputBuffer(context, matrix));
    if (buffer != nullptr && JovCLContext_upload(context, buffer, matrix) != 0) {
        clReleaseMemObject(buffer);
        return nullptr;
    }
    return buffer;
}

/* Stores a finished record in slot 2 once the uploads are done; 0, or -1
 * (the record is released). */
int keepRecord(JovCNNRuntime *runtime, JovCNNLayer *layer, JovCLContext *context, RecordRef &record)
{
    // The wait comes first so that a failed transfer is noticed before the record becomes visible
    // to the forwards, which take a filled slot as ready for use.
    if (JovCL_waitEvents(context) != 0 ||
        JovCNNRuntime_setLayerData(runtime, layer, JOVCNN_SLOT_OPENCL, record.get(), releaseProgram) ==
            nullptr) {
        return -1;
    }
    // The slot owns the record from here on, so the guard has to let go or it would be released
    // twice. On the failure path above, the guard still holds it and releases it when the caller
    // returns.
    record.take();
    return 0;
}

// Zeroed memory gives the null handles that releaseProgram relies on; a failed allocation returns
// null, which the callers test.
JovCLProgram *newRecord(void)
{
    return static_cast<JovCLProgram *>(JovMem_calloc(1, sizeof(JovCLProgram)));
}

/* Sets the kernel's arguments in order: ints, then buffers; false on the
 * first failure (logged). */
bool setArguments(JovCLContext *context, cl_kernel kernel, const cl_int *ints, int intCount,
                  const cl_mem *buffers, int bufferCount, int site)
{
    // The index runs on through both loops, so the buffers follow the integers directly: with 20
    // integers they take positions 20 to 23, with 8 they take 8 to 11. The kernel object keeps its
    // arguments until they are set again and is shared by the layer's forwards in a runtime, so
    // only one thread at a time may set and enqueue it.
    cl_uint index = 0;
    for (int i = 0; i < intCount; i++, index++) {
        if (JovCL_errorText(context, clSetKernelArg(kernel, index, sizeof(cl_int), &ints[i]), site) != 0) {
            return false;
        }
    }
    for (int i = 0; i < bufferCount; i++, index++) {
        if (JovCL_errorText(context, clSetKernelArg(kernel, index, sizeof(cl_mem), &buffers[i]), site) != 0) {
            return false;
        }
    }
    return true;
}

/* Runs the kernel over global items (rounded up to the local size), then
 * downloads the output buffer into output; the milliseconds from the
 * enqueue to the end of the download, or a negative value on failure. */
double runKernel(JovCLContext *context, const JovCLProgram *record, size_t items, cl_mem outBuffer,
                 JovMatrix *output, int site)
{
    size_t local = record->local;
    // An explicit local size needs a global size that is a multiple of it. For 140 items and a
    // local size of 32 this gives 171 / 32 * 32 = 160; the kernels have to ignore the 20 surplus
    // items.
    size_t global = (items + local - 1) / local * local;
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CL, "global=(%d) local=(%d)", static_cast<int>(global),
                 static_cast<int>(local));
    // Pending uploads are finished before the clock starts, so the time returned leaves them out,
    // and a failed upload stops the run before the kernel reads its buffer.
    if (JovCL_waitEvents(context) != 0) {
        return -1.0;
    }
    int64_t start = Jtime_ticks();
    cl_event event = nullptr;
    cl_int status = clEnqueueNDRangeKernel(static_cast<cl_command_queue>(JovCLContext_getQueue(context)),
                                           record->kernel, 1, nullptr, &global, &local, 0, nullptr, &event);
    if (JovCL_errorText(context, status, site) != 0) {
        return -1.0;
    }
    // The event normally joins the context's pending ones. If it cannot be added, the kernel is
    // waited for right here and the event released, since the later waits would not know of it.
    if (event != nullptr && JovCLContext_addEvent(context, event) != 0) {
        clWaitForEvents(1, &event);
        clReleaseEvent(event);
    }
    // The first wait makes sure the kernel has finished writing before its buffer is read; the
    // second makes sure the values have arrived in the host matrix before the caller uses them.
    if (JovCL_waitEvents(context) != 0 || JovCLContext_download(context, outBuffer, output) != 0 ||
        JovCL_waitEvents(context) != 0) {
        return -1.0;
    }
    // Ticks are rounded to the nearest microsecond: 1234567 becomes 1235067 / 1000 = 1235,
    // returned as 1.235 ms.
    int64_t micros = (Jtime_ticks() - start + 500) / 1000;
    return static_cast<double>(micros) / 1000.0;
}

/* ---- convolution ---- */

/* The convolution shapes the kernel serves: whole blocks of four output
 * channels within each group (the CPU refuses the others too). */
bool convolutionFits(const JovCNNConvolutionParams &p)
{
    // The groups test comes first because it guards the division. 16 outputs in 2 groups give 8
    // each and pass; 12 in 2 give 6 each and fail, since the block of channels 4 to 7 would need
    // inputs of both groups. The last test is still needed because the division truncates: 9
    // outputs in 2 groups look like 4 each.
    return p.groups >= 1 && (p.num_output / p.groups) % 4 == 0 && p.num_output % 4 == 0;
}

} // namespace

// Needs the packed filter to be in its own slot already, because the kernel reads that layout and
// not the raw weights. Returns 0 when the record is in place, including from an earlier call, and
// -1 when there is no device, the shape does not fit or a step fails.
int JovCNNConvolution_prepareOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer)
{
    JovCLContext *context = jovmind_runtimeOpenCL(runtime);
    if (context == nullptr) {
        return -1;
    }
    if (JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_OPENCL) != nullptr) {
        return 0;
    }
    auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
    auto *packed = static_cast<JovCNNPackedFilter *>(
        JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER));
    JovMatrix *biasAttr = JovCNNLayer_getMatrix(layer, "bias");
    if (p == nullptr || packed == nullptr || packed->matrix == nullptr || biasAttr == nullptr ||
        !convolutionFits(*p) || JovMatrix_getPitch(packed->matrix) % 4 != 0) {
        return -1;
    }
    RecordRef record(newRecord());
    MatrixRef bias(paddedVector(biasAttr, p->num_output, 4));
    PendingWait settle(context);
    // The steps run left to right and stop at the first failure. Each handle is assigned straight
    // into the record, so the guard releases whatever had been made by then.
    if (!record || !bias ||
        !buildKernel(context, record.get(), kConvolutionSource, "convolution", JOVMIND_TAG_CONV_CL) ||
        (record.get()->bias = uploaded(context, bias.get())) == nullptr ||
        (record.get()->weights = uploaded(context, packed->matrix)) == nullptr) {
        return -1;
    }
    // The kernel steps by this pitch from one block of four outputs to the next, so it must be
    // that of the uploaded matrix.
    record.get()->pitch = JovMatrix_getPitch(packed->matrix);
    record.get()->vectorWidth = 4;
    return keepRecord(runtime, layer, context, record);
}

// Returns the output width after a finished run and 0 in every other case, without computing
// anything on the CPU itself.
int32_t JovCNNConvolution_forwardOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *input,
                                        JovMatrix *output, int32_t relu)
{
    JovCLContext *context = jovmind_runtimeOpenCL(runtime);
    auto *record =
        static_cast<JovCLProgram *>(JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_OPENCL));
    auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
    if (context == nullptr || record == nullptr || p == nullptr || input == nullptr || output == nullptr) {
        return 0;
    }
    if (p->num_output != JovMatrix_getChannels(output)) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONV_CL, "invalid input parameters in convolution layer");
        return 0;
    }
    /* The store writes four channels at once at (row pitch, channels) / 4. */
    if (JovMatrix_getPitch(output) % 4 != 0 || JovMatrix_getChannels(output) % 4 != 0 ||
        JovMatrix_getChannels(input) != p->input_channels) {
        // vstore4 takes its offset in units of four floats, so the float position has to divide
        // evenly. Row 2, column 3, block 8 with a pitch of 112 and 16 channels gives (224 + 48 +
        // 8) / 4 = 70, which is float 280. The input channels must match because the kernel
        // derives its channel offsets from them.
        return 0;
    }
    // Both buffers live for this call only. The wait guard is declared after them, so on any
    // return the pending transfers end before the buffers are released.
    DeviceBuffer in(uploaded(context, input));
    DeviceBuffer out(static_cast<cl_mem>(JovCLContext_createBuffer(context, output, 0, 1)));
    PendingWait settle(context);
    if (!in || !out) {
        return 0;
    }
    /* The kernel's 20 integer arguments, in its order. */
    const cl_int ints[] = {p->num_output,
                           p->kernel_h,
                           p->kernel_w,
                           record->pitch,
                           record->vectorWidth,
                           p->input_channels,
                           p->groups,
                           p->stride_h,
                           p->stride_w,
                           p->pad_h,
                           p->pad_w,
                           JovMatrix_getHeight(input),
                           JovMatrix_getWidth(input),
                           JovMatrix_getChannels(input),
                           JovMatrix_getPitch(input),
                           JovMatrix_getHeight(output),
                           JovMatrix_getWidth(output),
                           JovMatrix_getChannels(output),
                           JovMatrix_getPitch(output),
                           relu != 0 ? 1 : 0};
    const cl_mem buffers[] = {record->weights, record->bias, in.get(), out.get()};
    // One work item computes one block of four channels at one output position. A 5 by 7 output
    // with 16 channels needs 5 * 7 * 4 = 140 items. If runKernel raises that to 160, items 140 to
    // 159 get block 140 / 35 * 4 = 16, which is not below num_output, and return at once.
    size_t items = static_cast<size_t>(JovMatrix_getHeight(output)) *
                   static_cast<size_t>(JovMatrix_getWidth(output)) * static_cast<size_t>(p->num_output / 4);
    if (!setArguments(context, record->kernel, ints, 20, buffers, 4, 20)) {
        return 0;
    }
    double ms = runKernel(context, record, items, out.get(), output, 21);
    if (ms < 0.0) {
        return 0;
    }
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_CONV_CL, "Convolution::OpenCL in %.2f ms", ms);
    return JovMatrix_getWidth(output);
}

/* ---- fully connected ---- */

int JovCNNFullConnect_prepareOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer)
{
    if (runtime == nullptr) {
        return -1;
    }
    JovCLContext *context = jovmind_runtimeOpenCL(runtime);
    // Having no device is not an error here: 0 is returned with the slot left empty, and the
    // forward then returns 0 as well.
    if (context == nullptr || JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_OPENCL) != nullptr) {
        return 0;
    }
    auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
    JovMatrix *weightsAttr = JovCNNLayer_getMatrix(layer, "weights");
    JovMatrix *biasAttr = JovCNNLayer_getMatrix(layer, "bias");
    // The copy loop below reads inputs values from each of the first outputs rows, so the
    // attribute must be at least that large; the width test is done in 64 bits.
    if (p == nullptr || weightsAttr == nullptr || biasAttr == nullptr ||
        JovMatrix_getData(weightsAttr) == nullptr || JovMatrix_getHeight(weightsAttr) < p->outputs ||
        static_cast<int64_t>(JovMatrix_getWidth(weightsAttr)) * JovMatrix_getChannels(weightsAttr) <
            p->inputs) {
        return -1;
    }
    /* The kernel reads rows of whole 8-value vectors: the device copy of the
     * weights has a pitch of a multiple of 8 with zeros past the inputs. */
    MatrixRef weights(JovMatrix_create(p->outputs, roundUp(p->inputs, 8), 1));
    // Rounded to a multiple of 1, so not padded: this kernel reads its bias one value at a time.
    MatrixRef bias(paddedVector(biasAttr, p->outputs, 1));
    RecordRef record(newRecord());
    PendingWait settle(context);
    if (!weights || !bias || !record || JovMatrix_getPitch(weights.get()) % 8 != 0) {
        return -1;
    }
    // Copied row by row because the attribute's rows may be spaced differently. With 10 inputs a
    // row holds 10 weights and then zeros, so the second vector of 8 adds nothing for its last 6
    // places.
    for (int32_t j = 0; j < p->outputs; j++) {
        auto *dst = static_cast<float *>(JovMatrix_getRow(weights.get(), j));
        std::memset(dst, 0, static_cast<size_t>(JovMatrix_getBytesPerRow(weights.get())));
        std::memcpy(dst, JovMatrix_getRow(weightsAttr, j), static_cast<size_t>(p->inputs) * sizeof(float));
    }
    if (!buildKernel(context, record.get(), kFullConnectSource, "fullconnect", JOVMIND_TAG_FC_CL) ||
        (record.get()->bias = uploaded(context, bias.get())) == nullptr ||
        (record.get()->weights = uploaded(context, weights.get())) == nullptr) {
        return -1;
    }
    record.get()->pitch = JovMatrix_getPitch(weights.get());
    record.get()->vectorWidth = 8;
    return keepRecord(runtime, layer, context, record);
}

// Serves a single input vector; as in the convolution, 0 means that no result was produced.
int32_t JovCNNFullConnect_forwardOpenCL(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *vector,
                                        JovMatrix *output, int32_t relu)
{
    JovCLContext *context = jovmind_runtimeOpenCL(runtime);
    auto *record =
        static_cast<JovCLProgram *>(JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_OPENCL));
    auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
    if (context == nullptr || record == nullptr || p == nullptr || vector == nullptr || output == nullptr) {
        return 0;
    }
    if (JovMatrix_getHeight(vector) != JovMatrix_getHeight(output)) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_FC_CL, "invalid input parameters in fullconnect layer");
        return 0;
    }
    int32_t columns = JovMatrix_getWidth(vector) * JovMatrix_getChannels(vector);
    // The length must equal inputs exactly, since the weight rows were cut and padded for that
    // count, while the output may be wider than the outputs written.
    if (JovMatrix_getHeight(vector) != 1 || columns != p->inputs || JovMatrix_getWidth(output) < p->outputs) {
        return 0;
    }
    /* The kernel reads whole 8-value vectors: a length that is not a multiple
     * of 8 runs on a zero-padded copy. */
    MatrixRef padded(columns % 8 == 0 ? JovMatrix_retain(vector) : paddedVector(vector, columns, 8));
    // A failed padding yields a null buffer, so the one test below covers both failures. The
    // padded copy is declared before the wait guard and so outlives the queued upload that reads
    // it.
    DeviceBuffer in(padded ? uploaded(context, padded.get()) : nullptr);
    DeviceBuffer out(static_cast<cl_mem>(JovCLContext_createBuffer(context, output, 0, 1)));
    PendingWait settle(context);
    if (!in || !out) {
        return 0;
    }
    /* Items per dot product, vector rows and columns, outputs, the three
     * pitches and relu. */
    const cl_int ints[] = {1,
                           1,
                           columns,
                           p->outputs,
                           JovMatrix_getPitch(padded.get()),
                           record->pitch,
                           JovMatrix_getPitch(output),
                           relu > 0 ? 1 : 0};
    const cl_mem buffers[] = {record->weights, record->bias, in.get(), out.get()};
    // Position 12 follows 8 integers and 4 buffers. A null value with a size reserves local
    // memory: one float per work item of a group, as each item writes partial at its local id.
    bool ok =
        setArguments(context, record->kernel, ints, 8, buffers, 4, 30) &&
        JovCL_errorText(context, clSetKernelArg(record->kernel, 12, record->local * sizeof(float), nullptr),
                        31) == 0;
    // With one item per dot product, each work item computes one output. For 10 outputs and a
    // local size of 8 the global size is 16; item 2 of group 1 gets k = 1 * 8 + 2 = 10 and writes
    // nothing.
    double ms =
        ok ? runKernel(context, record, static_cast<size_t>(p->outputs), out.get(), output, 32) : -1.0;
    if (ms < 0.0) {
        return 0;
    }
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_FC_CL, "FullConnect::OpenCL in %.2f ms", ms);
    return JovMatrix_getWidth(output);
}
