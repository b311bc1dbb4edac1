/*
 * scanline.cpp -- the descriptor line scanner: reads a descriptor to its end
 * and hands each line (or each buffer-sized piece of a longer line) to a
 * callback. Portable: it reads only through JovPosixIO_read.
 */
#include "jovsal/posixio.h"

#include <errno.h>
#include <string.h>

namespace {

/* The other half of a two-byte break, or 0 when c is not a break byte. */
char complementOf(char c)
{
    return c == '\r' ? '\n' : c == '\n' ? '\r' : 0;
}

struct Scanner {
    int fd;
    char *buffer;
    size_t size;
    JovPosixIOScanLine callback;
    void *data;

    size_t fill = 0;       /* bytes in the buffer */
    size_t pos = 0;        /* start of the bytes not yet delivered */
    bool ended = false;
    int64_t total = 0;     /* bytes consumed */
    int64_t lineNumber = 1;
    int64_t inLine = 0;    /* bytes of the current line already delivered */
    char swallow = 0;      /* break byte to skip when it starts the next read */

    void deliver(const char *line, size_t length, const char *brk, int32_t breakLength,
                 int32_t complete)
    {
        if (callback != nullptr) {
            callback(line, (int32_t)length, brk, breakLength, inLine, complete, total, lineNumber,
                     data);
        }
        total += (int64_t)length + breakLength;
        if (complete) {
            lineNumber++;
            inLine = 0;
        } else {
            inLine += (int64_t)length;
        }
    }

    void readMore()
    {
        if (ended || fill >= size) {
            return;
        }
        int n;
        do {
            n = JovPosixIO_read(fd, buffer + fill, (uint32_t)(size - fill));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ended = true;
        } else {
            fill += (size_t)n;
        }
    }

    /* Delivers the complete lines in the buffer. Stops early when the last
     * break byte must wait for the next read to know whether it is a pair. */
    void takeLines()
    {
        while (pos < fill) {
            char *start = buffer + pos;
            size_t rest = fill - pos;
            size_t i = 0;
            while (i < rest && start[i] != '\r' && start[i] != '\n') {
                i++;
            }
            if (i == rest) {
                return;
            }
            int32_t breakLength = 1;
            if (i + 1 < rest) {
                if (start[i + 1] == complementOf(start[i])) {
                    breakLength = 2;
                }
            } else if (!ended) {
                /* The break is the last byte read: its partner may be in the
                 * next read. Wait for it when the buffer can make room. */
                if (pos > 0 || fill < size) {
                    return;
                }
                swallow = complementOf(start[i]);
            }
            deliver(start, i, start + i, breakLength, 1);
            pos += i + (size_t)breakLength;
        }
    }

    int64_t run()
    {
        for (;;) {
            readMore();
            if (swallow != 0 && pos < fill) {
                if (buffer[pos] == swallow) {
                    pos++;
                    total++;
                }
                swallow = 0;
            }
            if (fill == pos) {
                if (ended) {
                    return total;
                }
                fill = pos = 0;
                continue;
            }
            takeLines();
            if (pos == fill) {
                if (ended) {
                    return total;
                }
                fill = pos = 0;
                continue;
            }
            if (ended) {
                deliver(buffer + pos, fill - pos, nullptr, 0, 1);
                return total;
            }
            if (pos > 0 || fill < size) {
                memmove(buffer, buffer + pos, fill - pos);
                fill -= pos;
                pos = 0;
                continue;
            }
            /* One line fills the whole buffer: hand it on as a partial piece. */
            deliver(buffer, fill, nullptr, 0, 0);
            fill = pos = 0;
        }
    }
};

} // namespace

int64_t JovPosixIO_scanLineBuffer(int fd, char *buffer, size_t size, JovPosixIOScanLine callback,
                                  void *data)
{
    char small[2];
    if (buffer == nullptr || size < 2) {
        buffer = small;
        size = sizeof small;
    }
    Scanner scanner{fd, buffer, size, callback, data};
    return scanner.run();
}

int64_t JovPosixIO_scanLine(int fd, JovPosixIOScanLine callback, void *data)
{
    char buffer[2048];
    return JovPosixIO_scanLineBuffer(fd, buffer, sizeof buffer, callback, data);
}
