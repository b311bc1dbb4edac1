// Hostile ciphertext under the crypto channel transform: an encrypted
// archive's region read through the transform stacked on a read-only memory
// channel, with a plain length, read sizes and seeks taken from the input.
// Reads must stay within the plain length and fail or finish cleanly.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <tcl.h>

#include "vorn/crypto.h"
#include "zvfs_internal.h"

namespace {
void setUp()
{
    static bool done = [] {
        Tcl_FindExecutable(nullptr);
        return true;
    }();
    (void)done;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    if (size < 8) {
        return 0;
    }
    // Header: plain length (4 bytes, -1 when all ones), read size (2),
    // seek selector (2); the rest is the ciphertext below the transform.
    uint32_t plain = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    size_t chunk = (size_t(data[4]) | size_t(data[5]) << 8) % 4097 + 1;
    uint16_t seeks = uint16_t(data[6] | data[7] << 8);
    ZvfsArchive *archive = zvfsNewMemoryArchive(data + 8, size - 8, false);
    Tcl_Channel below = zvfsMemChannelOpenHeld(archive);
    archive->release();
    if (below == nullptr) {
        return 0;
    }
    Tcl_SetChannelOption(nullptr, below, "-translation", "binary");
    static const char key[] = "fuzzing pass phrase";
    Tcl_WideInt plainLength = plain == 0xffffffffu ? -1 : Tcl_WideInt(plain % (size * 2 + 64));
    Tcl_Channel top = cryptoChannelPush(nullptr, below, TCL_READABLE, plainLength, key, sizeof key - 1);
    if (top == nullptr) {
        Tcl_Close(nullptr, below);
        return 0;
    }
    Tcl_SetChannelOption(nullptr, top, "-translation", "binary");
    char buffer[4097];
    Tcl_WideInt total = 0;
    for (int round = 0; round < 64; round++) {
        if (seeks & (1u << (round % 16))) {
            // Seeks from every origin, inside and past the data.
            static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
            Tcl_Seek(top, Tcl_WideInt((seeks >> 4) * 7 % (size + 32)) - 16, origins[round % 3]);
        }
        int got = Tcl_Read(top, buffer, int(chunk));
        if (got < 0) {
            break;
        }
        total += got;
        if (plainLength >= 0 && total > plainLength + Tcl_WideInt(chunk) * 64) {
            __builtin_trap();
        }
        if (got == 0 && Tcl_Eof(top)) {
            break;
        }
    }
    Tcl_Close(nullptr, top);
    return 0;
}
