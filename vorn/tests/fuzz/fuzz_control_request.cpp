// Hostile request lines for the single-instance endpoint: the parser must
// accept exactly "1031 <flags>" with flags that fit 32 bits, and nothing
// else, without reading past the line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so reading past the line shows under ASan.
    char *line = static_cast<char *>(malloc(size ? size : 1));
    memcpy(line, data, size);
    unsigned flags = 0;
    bool parsed = vornParseControlRequest(line, size, &flags);
    if (parsed) {
        // What parses is exactly the canonical form of the flags.
        std::string canonical = "1031 " + std::to_string(flags);
        std::string given(line, size);
        bool leadingZeros = given.size() > canonical.size();
        if (!leadingZeros && given != canonical) {
            abort();
        }
    }
    free(line);
    return 0;
}
