// The descriptor line scanner on arbitrary bytes read through a memory file,
// with a buffer size taken from the input: the pieces and breaks it hands out
// must put the input back together byte for byte, with counts that add up
// (the second byte of a pair split between reads is consumed, not handed out).
#include "jovsal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

struct Seen {
    std::string bytes;
    int64_t lineNumber = 1;
    int64_t delivered = 0;
    char lastBreak = 0;  /* a one-byte break just delivered, else 0 */
};

/* A pair split between two reads is delivered as its first byte; the
 * second is consumed silently: put it back when the count says so. */
void catchUp(Seen *seen, int64_t consumed)
{
    if (consumed == static_cast<int64_t>(seen->bytes.size()) + 1 && seen->lastBreak != 0) {
        seen->bytes += seen->lastBreak == '\r' ? '\n' : '\r';
    }
    seen->lastBreak = 0;
}

void onLine(const char *line, int32_t length, const char *lineBreak, int32_t breakLength, int64_t delivered,
            int32_t complete, int64_t consumed, int64_t lineNumber, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    catchUp(seen, consumed);
    if (length < 0 || breakLength < 0 || breakLength > 2 || (breakLength > 0) != (lineBreak != nullptr) ||
        consumed != static_cast<int64_t>(seen->bytes.size()) || lineNumber != seen->lineNumber ||
        delivered != seen->delivered) {
        abort();
    }
    if (breakLength == 2 && !((lineBreak[0] == '\r' && lineBreak[1] == '\n') ||
                              (lineBreak[0] == '\n' && lineBreak[1] == '\r'))) {
        abort();
    }
    seen->bytes.append(line, static_cast<size_t>(length));
    if (breakLength > 0) {
        seen->bytes.append(lineBreak, static_cast<size_t>(breakLength));
    }
    seen->lastBreak = breakLength == 1 ? lineBreak[0] : 0;
    if (complete) {
        seen->lineNumber++;
        seen->delivered = 0;
    } else {
        seen->delivered += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static int fd = memfd_create("fuzz_scanline", MFD_CLOEXEC);
    if (fd < 0) {
        abort();
    }
    size_t bufferSize = data[0] % 20;  /* 0 and 1 stand for the 2-byte minimum */
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        abort();
    }
    if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        abort();
    }
    lseek(fd, 0, SEEK_SET);
    char *buffer = bufferSize != 0 ? static_cast<char *>(malloc(bufferSize)) : nullptr;
    Seen seen;
    int64_t total = JovPosixIO_scanLineBuffer(fd, buffer, bufferSize, onLine, &seen);
    catchUp(&seen, total);
    std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (total != static_cast<int64_t>(input.size()) || seen.bytes != input) {
        abort();
    }
    free(buffer);
    return 0;
}
