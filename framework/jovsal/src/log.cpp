/*
 * log.cpp -- interim log writer: one line per call on standard error, with the
 * final signatures, until the full logger with threshold, colours and the
 * framework formatter takes its place.
 */
#include "jovsal/log.h"

#include <mutex>
#include <stdio.h>
#include <time.h>

namespace {
std::mutex logMutex;

char priorityLetter(int priority)
{
    static const char letters[] = "?VDIWEF";
    if (priority == 0) {
        priority = 3;
    }
    return (priority >= 1 && priority <= 6) ? letters[priority] : '?';
}
} // namespace

int JovLog_vprint(int priority, const char *tag, const char *format, va_list args)
{
    if (priority != 0 && priority < 3) {
        return 0;
    }
    char message[4096];
    vsnprintf(message, sizeof message, format ? format : "", args);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> guard(logMutex);
    return fprintf(stderr, "[%10lu.%03d] %c %-23s %s\n", (unsigned long)now.tv_sec,
                   (int)(now.tv_nsec / 1000000), priorityLetter(priority),
                   (tag && *tag) ? tag : "-", message);
}

int JovLog_print(int priority, const char *tag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovLog_vprint(priority, tag, format, args);
    va_end(args);
    return result;
}
