/*
 * test_runtime_basic.cpp -- the process runtime's object rules: argument
 * copies, path and property slots, platform data release, permissions and
 * run; and the default runtime as the process describes itself.
 */
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Covers the argument list from empty, through a filled one and a refused change, back to empty.
// An empty argument is kept as "", while an index below 0 or at the count gives null.
TEST(Runtime, ArgumentsAreCopiedAndBounded)
{
    JovRuntime *rt = JovRuntime_create();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(JovRuntime_isLocalized(rt), 0);
    EXPECT_EQ(JovRuntime_getArgumentsCount(rt), 0);
    char a[] = "one", b[] = "", c[] = "t w o";
    char *argv[] = {a, b, c};
    ASSERT_EQ(JovRuntime_setArguments(rt, 3, argv), 0);
    a[0] = 'X'; /* the runtime holds copies */
    EXPECT_EQ(JovRuntime_getArgumentsCount(rt), 3);
    EXPECT_STREQ(JovRuntime_getArgument(rt, 0), "one");
    EXPECT_STREQ(JovRuntime_getArgument(rt, 1), "");
    EXPECT_STREQ(JovRuntime_getArgument(rt, 2), "t w o");
    EXPECT_EQ(JovRuntime_getArgument(rt, -1), nullptr);
    EXPECT_EQ(JovRuntime_getArgument(rt, 3), nullptr);
    // The vector ends with a null entry after the last argument, as argv does in main.
    EXPECT_EQ(JovRuntime_getArguments(rt)[3], nullptr);
    /* A null vector with a positive count changes nothing. */
    EXPECT_EQ(JovRuntime_setArguments(rt, 2, nullptr), -1);
    EXPECT_EQ(JovRuntime_getArgumentsCount(rt), 3);
    // With a count of 0 the null vector is valid and clears the list, unlike the refused call
    // above.
    EXPECT_EQ(JovRuntime_setArguments(rt, 0, nullptr), 0);
    EXPECT_EQ(JovRuntime_getArgumentsCount(rt), 0);
    EXPECT_EQ(JovRuntime_getArgument(rt, 0), nullptr);
    EXPECT_EQ(JovRuntime_setArguments(nullptr, 0, nullptr), -1);
    EXPECT_EQ(JovRuntime_getArgumentsCount(nullptr), 0);
    EXPECT_EQ(JovRuntime_release(rt), 0);
}

// The path slots and the property table treat empty strings differently: an empty or null path
// clears its slot, while an empty or null property name is refused.
TEST(Runtime, PathsAndProperties)
{
    JovRuntime *rt = JovRuntime_create();
    EXPECT_EQ(JovRuntime_setExecutable(rt, "/usr/bin/x"), 0);
    EXPECT_STREQ(JovRuntime_getExecutable(rt), "/usr/bin/x");
    EXPECT_EQ(JovRuntime_setExecutable(rt, ""), 0);
    // A cleared path reads back as null, not as "".
    EXPECT_EQ(JovRuntime_getExecutable(rt), nullptr);
    EXPECT_EQ(JovRuntime_setContainer(rt, "/tmp/app.zip"), 0);
    EXPECT_STREQ(JovRuntime_getContainer(rt), "/tmp/app.zip");
    EXPECT_EQ(JovRuntime_setContainer(rt, nullptr), 0);
    EXPECT_EQ(JovRuntime_getContainer(rt), nullptr);
    EXPECT_EQ(JovRuntime_setExecutable(nullptr, "x"), -1);

    EXPECT_EQ(JovRuntime_setProperty(rt, "", "x"), -1);
    EXPECT_EQ(JovRuntime_setProperty(rt, nullptr, "x"), -1);
    EXPECT_EQ(JovRuntime_getProperty(rt, ""), nullptr);
    EXPECT_EQ(JovRuntime_setProperty(rt, "name", "first"), 0);
    EXPECT_EQ(JovRuntime_setProperty(rt, "other", "2"), 0);
    // Setting a name again replaces its value and leaves the other properties as they were.
    EXPECT_EQ(JovRuntime_setProperty(rt, "name", "second"), 0);
    EXPECT_STREQ(JovRuntime_getProperty(rt, "name"), "second");
    EXPECT_STREQ(JovRuntime_getProperty(rt, "other"), "2");
    EXPECT_EQ(JovRuntime_getProperty(rt, "missing"), nullptr);
    EXPECT_EQ(JovRuntime_setProperty(nullptr, "k", "v"), -1);
    JovRuntime_release(rt);
}

struct ReleaseLog {
    int calls = 0;
    void *lastData = nullptr;
};
// Global because the callback's data argument is the very pointer being checked, which leaves no
// room to pass a log.
ReleaseLog releaseLog;

void recordRelease(JovRuntime *, void *data)
{
    releaseLog.calls++;
    releaseLog.lastData = data;
}

TEST(Runtime, PlatformDataIsReleasedOnReplaceAndDestroy)
{
    // The log outlives a single test run, so it is reset before counting.
    releaseLog = {};
    // Only the addresses matter; the values are never read.
    int first, second;
    JovRuntime *rt = JovRuntime_create();
    EXPECT_EQ(JovRuntime_setPlatformData(rt, &first, recordRelease), 0);
    EXPECT_EQ(JovRuntime_getPlatformData(rt), &first);
    EXPECT_EQ(releaseLog.calls, 0);
    // Replacing the data hands the old pointer to the callback that was registered with it: one
    // call, with &first.
    EXPECT_EQ(JovRuntime_setPlatformData(rt, &second, recordRelease), 0);
    EXPECT_EQ(releaseLog.calls, 1);
    EXPECT_EQ(releaseLog.lastData, &first);
    // This was the only reference, so the runtime is destroyed here and releases &second as the
    // second call.
    JovRuntime_release(rt);
    EXPECT_EQ(releaseLog.calls, 2);
    EXPECT_EQ(releaseLog.lastData, &second);
    EXPECT_EQ(JovRuntime_setPlatformData(nullptr, nullptr, nullptr), -1);
}

// Mixes the mode into its answer to prove that both arguments arrive: "net" with mode 1 gives 3 +
// 1 = 4. Other names give -2.
int permit(JovRuntime *, const char *name, int mode)
{
    return std::string(name) == "net" ? 3 + mode : -2;
}

// Main function for the run tests: it records whether the runtime is shared while it runs, and
// returns 42 so that the caller can see its result passed through.
int mainCountingRefs(JovRuntime *rt, void *data)
{
    *static_cast<int *>(data) = JovRuntime_isshared(rt);
    return 42;
}

TEST(Runtime, PermissionAndRun)
{
    JovRuntime *rt = JovRuntime_create();
    // With no permission callback set, and for a null runtime as well, the answer is 1.
    EXPECT_EQ(JovRuntime_getPermission(rt, "net", 0), 1);
    EXPECT_EQ(JovRuntime_getPermission(nullptr, "net", 0), 1);
    EXPECT_EQ(JovRuntime_setPlatformPermission(rt, permit), 0);
    EXPECT_EQ(JovRuntime_getPermission(rt, "net", 1), 4);
    // The callback's negative result comes back unchanged.
    EXPECT_EQ(JovRuntime_getPermission(rt, "disk", 1), -2);
    EXPECT_EQ(JovRuntime_setPlatformPermission(nullptr, permit), -1);

    int shared = 0;
    EXPECT_EQ(JovRuntime_run(rt, mainCountingRefs, &shared), 42);
    EXPECT_EQ(shared, 1); /* the run held its own reference */
    // The extra reference is dropped once run returns, leaving only the one from
    // JovRuntime_create.
    EXPECT_EQ(JovRuntime_isshared(rt), 0);
    EXPECT_EQ(JovRuntime_run(rt, nullptr, nullptr), -1);
    EXPECT_EQ(JovRuntime_run(nullptr, mainCountingRefs, &shared), -1);
    JovRuntime_release(rt);
}

// Works on the one default runtime of the process, so the order counts: the arguments read from
// the process are checked first, because the calls further down replace them. Unlike the runtimes
// made with JovRuntime_create, this one is not released here.
TEST(Runtime, DefaultDescribesThisProcess)
{
    JovRuntime *rt = JovRuntime_getDefault();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(JovRuntime_getDefault(), rt);
    // On this platform both Windows entry points return the same default runtime, and the checks
    // below still find the real program and its arguments.
    EXPECT_EQ(JovRuntime_setDefaultWindowsA(), rt);
    EXPECT_EQ(JovRuntime_setDefaultWindows(nullptr, "ignored"), rt);
    ASSERT_NE(JovRuntime_getExecutable(rt), nullptr);
    // Depends on the name of the test program: building it under another name makes this check and
    // the one on argument 0 fail.
    EXPECT_NE(std::string(JovRuntime_getExecutable(rt)).find("test_runtime_basic"), std::string::npos);
    /* The command line read from the process starts with the program. */
    ASSERT_GE(JovRuntime_getArgumentsCount(rt), 1);
    EXPECT_NE(std::string(JovRuntime_getArgument(rt, 0)).find("test_runtime_basic"), std::string::npos);

    char p[] = "prog", x[] = "x";
    char *argv[] = {p, x};
    EXPECT_EQ(JovRuntime_setDefaultPosix(2, argv), rt);
    EXPECT_EQ(JovRuntime_getArgumentsCount(rt), 2);
    EXPECT_STREQ(JovRuntime_getArgument(rt, 1), "x");
    int shared = 0;
    // The count of 1 wins over the two entries in argv, so only "prog" is kept. The count read
    // from rt afterwards drops from 2 to 1, which shows that runDefault stores its arguments in
    // the default runtime.
    EXPECT_EQ(JovRuntime_runDefault(mainCountingRefs, &shared, 1, argv), 42);
    EXPECT_EQ(JovRuntime_getArgumentsCount(rt), 1);
}

} // namespace
