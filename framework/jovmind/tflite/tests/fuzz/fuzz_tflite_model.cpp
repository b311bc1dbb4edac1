/*
 * fuzz_tflite_model.cpp -- libFuzzer target of the interpreter's model
 * reader: TfLiteModelCreate (verifier and checks) on arbitrary bytes, then
 * an interpreter, AllocateTensors and one Invoke for what it accepts. Run
 * by `make fuzz` with the small models of corpus/fuzz_tflite_model/ as seeds. Reports
 * go to a silent reporter.
 */
#include "jovtflite/c_api.h"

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
    if (!model)
        return 0;
    TfLiteInterpreterOptions *options = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options, 1);
    TfLiteInterpreterOptionsSetErrorReporter(options, silent, nullptr);
    TfLiteInterpreter *interp = TfLiteInterpreterCreate(model, options);
    TfLiteInterpreterOptionsDelete(options);
    if (interp && TfLiteInterpreterAllocateTensors(interp) == kTfLiteOk) {
        // Small graphs only: the fuzzer should explore the reader, not
        // spend its time in large convolutions.
        size_t work = 0;
        for (int32_t i = 0; i < TfLiteInterpreterGetOutputTensorCount(interp); i++) {
            const TfLiteTensor *t = TfLiteInterpreterGetOutputTensor(interp, i);
            size_t n = 1;
            for (int32_t d = 0; d < TfLiteTensorNumDims(t); d++)
                n *= size_t(TfLiteTensorDim(t, d));
            work += n;
        }
        if (work < (1u << 16))
            TfLiteInterpreterInvoke(interp);
    }
    TfLiteInterpreterDelete(interp);
    TfLiteModelDelete(model);
    return 0;
}
