// Fuzz target: the bounded RIFF WAVE reader on arbitrary bytes.
#include "riff.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RiffWave wave;
    const char *why = nullptr;
    if (riffParse(data, size, &wave, &why)) {
        // The data range must lie inside the input.
        if (wave.data < data || wave.data + wave.size > data + size) {
            __builtin_trap();
        }
    }
    return 0;
}
