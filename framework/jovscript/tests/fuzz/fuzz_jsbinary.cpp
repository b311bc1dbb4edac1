/*
 * fuzz_jsbinary.cpp -- libFuzzer target of the bytecode container read by
 * JovJSContext_evalBinary: arbitrary bytes, and a valid container with the
 * input folded over its bytes, must be refused or run without a crash.
 */
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "jovscript/jovscript.h"

namespace {

struct Fixture {
    JovJSRuntime *runtime = nullptr;
    JovJSContext *context = nullptr;
    unsigned char *valid = nullptr;
    size_t validLength = 0;
    Fixture()
    {
        runtime = JovJSRuntime_create();
        context = JovJSContext_create(runtime, nullptr);
        valid = JovJSContext_writeBinary(context, "globalThis.x = [1, 'a', {b: 2}];", -1, "fuzz.js", 0,
                                         &validLength);
    }
};

} // namespace

/* The engine keeps the malloc blocks of its live objects (slots, shapes,
 * scripts) reachable only from its own mmap'd GC heap, which the leak
 * checker does not scan: while the fixture's context lives they all look
 * leaked. Only blocks the engine allocated itself are exempt; a block our
 * own code allocates (the container reader, the layer's records) is still
 * reported. */
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:libmozjs-102.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    JovJSContext_evalBinary(fixture.context, data, (int64_t)size, 1);
    if (fixture.valid != nullptr && size > 0) {
        std::vector<unsigned char> copy(fixture.valid, fixture.valid + fixture.validLength);
        for (size_t i = 0; i < size; i++) {
            copy[(i * 131) % copy.size()] ^= data[i];
        }
        JovJSContext_evalBinary(fixture.context, copy.data(), (int64_t)copy.size(), 1);
    }
    JovJSContext_clearException(fixture.context);
    return 0;
}
