/*
 * log.cpp -- interim log writer: one line per call on standard error, with the
 * final signatures, until the full logger with threshold, colours and the
 * framework formatter takes its place.
 */
#include "jovsal/log.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <time.h>

namespace {
std::mutex logMutex;
std::atomic<int> threshold{3};

/* The filter: 0 stands for the default priority 3; a negative priority is
 * never written; threshold -2 writes everything, other negatives nothing. */
bool passes(int priority)
{
    if (priority == 0) {
        priority = 3;
    }
    int limit = threshold.load(std::memory_order_relaxed);
    if (priority < 0) {
        return false;
    }
    if (limit < 0) {
        return limit == -2;
    }
    return priority >= limit;
}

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
    if (!passes(priority)) {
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

int JovLog_write(int priority, const char *tag, const char *bytes, size_t length)
{
    if (bytes == nullptr || length == 0) {
        return JovLog_print(priority, tag, "%s", "") >= 0 ? 1 : 0;
    }
    int lines = 0;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') {
            end++;
        }
        size_t lineLength = end - start;
        if (end == length && lineLength > 65535) {
            break; /* an unterminated fragment too long for one line */
        }
        if (lineLength <= 65535 &&
            JovLog_print(priority, tag, "%.*s", (int)lineLength, bytes + start) > 0) {
            lines++;
        }
        if (end < length && bytes[end] == '\r' && end + 1 < length && bytes[end + 1] == '\n') {
            end++;
        }
        start = end + 1;
    }
    return lines;
}

int JovLog_getPriority(void)
{
    return threshold.load(std::memory_order_relaxed);
}

int JovLog_setPriority(int priority)
{
    if (priority == 0) {
        priority = 3;
    }
    if (priority > 0 || priority == -2 || priority == -3) {
        threshold.store(priority, std::memory_order_relaxed);
    }
    return threshold.load(std::memory_order_relaxed);
}
