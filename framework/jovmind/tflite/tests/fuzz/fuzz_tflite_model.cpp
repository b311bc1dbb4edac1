/*
 * fuzz_tflite_model.cpp -- libFuzzer target of the interpreter's model
 * reader: TfLiteModelCreate (verifier and checks) on arbitrary bytes, then
 * an interpreter, AllocateTensors and one Invoke for what it accepts (and
 * is small enough to run quickly under the sanitizers). Run
 * by `make fuzz` with the small models of corpus/fuzz_tflite_model/ as seeds. Reports
 * go to a silent reporter.
 */
#include "jovtflite/c_api.h"
#include "tfl_internal.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void silent(void *, const char *, va_list) {}

// The elements of a tensor, 0 with an empty dimension, capped once past
// 2^20 (the bounds below are far smaller).
uint64_t elementsOf(const jovtflite::TensorDesc &t)
{
    uint64_t n = 1;
    for (int32_t d : t.dims) {
        n = d <= 0 ? 0 : n > (1u << 20) ? n : n * uint64_t(d);
    }
    return n;
}

// The elements written by the operators the interpreter runs while it is
// made: those whose inputs are all constant (constants of the model, or
// outputs of such operators). A few constant bytes broadcast to a tensor
// of a gigabyte are a large computation at creation, before the bound on
// invocations applies.
uint64_t foldedWork(const TfLiteModel &m)
{
    std::vector<bool> constant(m.tensors.size());
    for (size_t i = 0; i < m.tensors.size(); i++) {
        constant[i] = m.tensors[i].constData != nullptr;
    }
    uint64_t work = 0;
    for (const jovtflite::NodeDesc &n : m.nodes) {
        bool all = !n.inputs.empty();
        for (int32_t t : n.inputs) {
            all = all && (t < 0 || constant[size_t(t)]);
        }
        for (int32_t t : n.outputs) {
            if (all && !constant[size_t(t)]) {
                constant[size_t(t)] = true;
                work += elementsOf(m.tensors[size_t(t)]);
            }
        }
    }
    return work;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        JovTFLite_setDefaultErrorReporter(silent, nullptr);
        return true;
    }();
    (void)once;
    // The model keeps pointing into the bytes: copy them into storage that
    // lives as long as the model, aligned as files read into memory are.
    std::vector<uint64_t> copy((size + 7) / 8 + 1);
    std::memcpy(copy.data(), data, size);
    TfLiteModel *model = TfLiteModelCreate(copy.data(), size);
    if (!model) {
        return 0;
    }
    // Node and tensor indices are checked by the reader.
    if (foldedWork(*model) >= (1u << 20)) {
        TfLiteModelDelete(model);
        return 0;
    }
    TfLiteInterpreterOptions *options = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options, 1);
    TfLiteInterpreterOptionsSetErrorReporter(options, silent, nullptr);
    TfLiteInterpreter *interp = TfLiteInterpreterCreate(model, options);
    TfLiteInterpreterOptionsDelete(options);
    if (interp && TfLiteInterpreterAllocateTensors(interp) == kTfLiteOk) {
        // Small graphs only: the fuzzer should explore the reader and the
        // kernels' checks, not spend its time in large computations. The
        // bound is on every tensor of the model, inputs and intermediates
        // too (a mean over a large input has a small output), so that the
        // work of any one operator stays small.
        uint64_t work = 0;
        for (const jovtflite::TensorDesc &t : model->tensors) {
            work += elementsOf(t);
        }
        if (work < (1u << 16)) {
            TfLiteInterpreterInvoke(interp);
        }
    }
    TfLiteInterpreterDelete(interp);
    TfLiteModelDelete(model);
    return 0;
}
