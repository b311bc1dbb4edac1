/*
 * fuzz_seeformat.cpp -- libFuzzer target of the JavaScript pretty-printer:
 * any bytes are laid out without a crash, and the output never loses the
 * bytes of a literal it copied (the output is at least as long as the input
 * minus the blanks and newlines the printer drops).
 */
#include <stddef.h>
#include <stdint.h>

#include "tclsee/seeformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string out = SeeFormat_format(reinterpret_cast<const char *>(data), size);
    size_t kept = 0;
    for (size_t i = 0; i < size; i++) {
        kept += data[i] != ' ' && data[i] != '\t' && data[i] != '\n';
    }
    size_t written = 0;
    for (char c : out) {
        written += c != ' ' && c != '\t' && c != '\n';
    }
    if (written < kept) {
        __builtin_trap();
    }
    return 0;
}
