/*
 * fuzz_jsbinary.cpp -- libFuzzer target of the bytecode container read by
 * JovJSContext_evalBinary: arbitrary bytes, and valid containers with bytes
 * changed, must be refused or run without a crash.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "jovscript/jovscript.h"
#include "jovsal/mem.h"

namespace {

JovJSContext *fuzzContext()
{
    static JovJSRuntime *runtime = JovJSRuntime_create();
    static JovJSContext *context = JovJSContext_create(runtime, nullptr);
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JovJSContext *context = fuzzContext();
    JovJSContext_evalBinary(context, data, (int64_t)size, 1);
    /* A valid container with the input folded over its bytes. */
    static size_t validLength = 0;
    static unsigned char *valid =
        JovJSContext_writeBinary(context, "globalThis.x = [1, 'a', {b: 2}];", -1, "fuzz.js", 0, &validLength);
    if (valid != nullptr && size > 0) {
        std::vector<unsigned char> copy(valid, valid + validLength);
        for (size_t i = 0; i < size && i < copy.size(); i++) {
            copy[(i * 131) % copy.size()] ^= data[i];
        }
        JovJSContext_evalBinary(context, copy.data(), (int64_t)copy.size(), 1);
    }
    JovJSContext_clearException(context);
    return 0;
}
