/*
 * controlrequest.cpp -- the request line of the single-instance endpoint,
 * "1031 <flags>", read from a peer process. Parsing is kept apart from the
 * socket code (src/linux/control.cpp) so the fuzzer can drive it.
 */
#include <stdint.h>

#include "engine_internal.h"

bool vornParseControlRequest(const char *line, size_t length, unsigned *flags)
{
    static const char prefix[] = "1031 ";
    const size_t prefixLength = sizeof prefix - 1;
    if (line == nullptr || length <= prefixLength || length > prefixLength + 10) {
        return false;
    }
    for (size_t i = 0; i < prefixLength; i++) {
        if (line[i] != prefix[i]) {
            return false;
        }
    }
    uint64_t value = 0;
    for (size_t i = prefixLength; i < length; i++) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        value = value * 10 + uint64_t(line[i] - '0');
    }
    if (value > UINT32_MAX) {
        return false;
    }
    *flags = unsigned(value);
    return true;
}
