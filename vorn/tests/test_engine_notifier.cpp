/*
 * test_engine_notifier.cpp -- the engine's notifier below the script level:
 * a child of fork() that changes its file handlers leaves the parent's
 * watching untouched, a descriptor past select()'s limit is watched, and a
 * regular file is ready as select() reports it.
 * The script-level behaviour (sockets, timers, threads) is checked by
 * check_engine_notifier.sh.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tcl.h>
#include <time.h>
#include <unistd.h>

#include "engine_platform.h"

namespace {

int fired = 0;
bool timedOut = false;

void onReadable(ClientData clientData, int mask)
{
    if (mask & TCL_READABLE) {
        char byte;
        EXPECT_EQ(read(*static_cast<int *>(clientData), &byte, 1), 1);
        fired++;
    }
}

void onTimeout(ClientData)
{
    timedOut = true;
}

/* Runs the event loop until a handler has run or the time passes; true
 * when a handler ran. */
bool handlerRuns(int milliseconds = 2000)
{
    int before = fired;
    timedOut = false;
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(milliseconds, onTimeout, nullptr);
    while (fired == before && !timedOut) {
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    Tcl_DeleteTimerHandler(timer);
    return fired > before;
}

class Notifier : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VornP_installNotifier();
        Tcl_FindExecutable(nullptr);
    }
};

TEST_F(Notifier, ForkedChildLeavesTheParentsHandlers)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Tcl_CreateFileHandler(fds[0], TCL_READABLE, onReadable, &fds[0]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        /* Shared with the parent, this would take the pipe out of the
         * parent's set too. */
        Tcl_DeleteFileHandler(fds[0]);
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(handlerRuns());
    Tcl_DeleteFileHandler(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Notifier, WatchesDescriptorsPastSelectsLimit)
{
    constexpr int HIGH = 1500;
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur <= HIGH) {
        if (limit.rlim_max <= HIGH) {
            GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
        }
        limit.rlim_cur = HIGH + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int high = dup2(fds[0], HIGH);
    ASSERT_EQ(high, HIGH);
    close(fds[0]);
    Tcl_CreateFileHandler(high, TCL_READABLE, onReadable, &high);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(handlerRuns());
    /* Level-triggered and drained: nothing more runs until new data. */
    EXPECT_FALSE(handlerRuns(200));
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    EXPECT_TRUE(handlerRuns());
    Tcl_DeleteFileHandler(high);
    close(high);
    close(fds[1]);
}

void ignoreMask(ClientData, int)
{
    fired++;
}

TEST_F(Notifier, RegularFileIsReadableButNeverExceptional)
{
    /* epoll refuses regular files; select() reports them always readable
     * and writable, never exceptional. */
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    int fd = fileno(file);
    ASSERT_EQ(write(fd, "ab", 2), 2);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    Tcl_CreateFileHandler(fd, TCL_READABLE, onReadable, &fd);
    EXPECT_TRUE(handlerRuns());
    Tcl_CreateFileHandler(fd, TCL_EXCEPTION, ignoreMask, nullptr);
    int before = fired;
    timedOut = false;
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(200, onTimeout, nullptr);
    clock_t start = clock();
    while (!timedOut) {
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    double cpuSeconds = double(clock() - start) / CLOCKS_PER_SEC;
    Tcl_DeleteTimerHandler(timer);
    EXPECT_EQ(fired, before);
    /* Blocked until the timer, not spinning through it. */
    EXPECT_LT(cpuSeconds, 0.05);
    Tcl_DeleteFileHandler(fd);
    fclose(file);
}

} // namespace
