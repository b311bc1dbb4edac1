/*
 * controlrequest.cpp -- the portable side of the single-instance endpoint:
 * the request line "1031 <flags>" read from a peer process, and the exit
 * handler that closes the endpoint. Parsing is kept apart from the socket
 * code (src/linux/control.cpp) so the fuzzer can drive it.
 */
#include <stdint.h>

#include "engine_internal.h"
#include "jovsal/thread.h"

namespace {

void destroyHandler(ClientData)
{
    controlWindowDestroy();
}

} // namespace

void vornRegisterControlExitHandler(void)
{
    static JovsalOnce once = JOVSAL_ONCE_INIT;
    Jovsal_runOnce(&once, [] { return Tcl_CreateExitHandler(destroyHandler, nullptr), 0; });
}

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
