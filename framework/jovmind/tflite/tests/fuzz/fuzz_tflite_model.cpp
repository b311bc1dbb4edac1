/*
 * fuzz_tflite_model.cpp -- libFuzzer target of the interpreter's model
 * reader: TfLiteModelCreate (verifier and checks) on arbitrary bytes, then
 * an interpreter, AllocateTensors and one Invoke for what it accepts. Run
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
            uint64_t n = 1;
            for (int32_t d : t.dims) {
                n = d <= 0 ? 0 : n > (1u << 20) ? n : n * uint64_t(d);
            }
            work += n;
        }
        if (work < (1u << 16)) {
            TfLiteInterpreterInvoke(interp);
        }
    }
    TfLiteInterpreterDelete(interp);
    TfLiteModelDelete(model);
    return 0;
}
