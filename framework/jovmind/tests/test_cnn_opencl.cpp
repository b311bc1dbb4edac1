/*
 * test_cnn_opencl.cpp -- the OpenCL dispatch table: the name table is
 * strictly ascending and searched by bisection, the library list falls
 * through to the first library that opens, a list pointing nowhere gives
 * no table (and a runtime asking for OpenCL still runs, on the CPU), and
 * per-thread tables are the thread's own.
 */
#include "cnn_test_util.h"
#include "opencl_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Checks the OpenCL entry table in both directions: names are turned into indices and back, and an
// index then picks a function pointer out of a loaded stub. The library list and the calling
// thread's stub outlive a single test, so the tests that set them in this process clear them with
// a null before they end. The run with no library goes through the process-wide table, so it
// happens in a child process and reports its outcome as an exit code.
CnnLogCapture g_log;

TEST(CnnOpenCLTable, NamesAreStrictlyAscendingAndFound)
{
    EXPECT_EQ(JovOpenCL_findName("clBuildProgram"), 0);
    EXPECT_EQ(JovOpenCL_findName("clWaitForEvents"), 244);
    EXPECT_EQ(JovOpenCL_findName("clGetPlatformIDs") >= 0, true);
    // Each near miss ends the bisection somewhere else: "clBuildProgra" sorts just before the
    // first name, "clWaitForEventz" just after the last, and "clNoSuchEntry" in between. A search
    // that compared only prefixes would accept some of them.
    const char *absent[] = {"clNoSuchEntry", "", "cl", "clWaitForEventz", "clBuildProgra", "CLBuildProgram"};
    for (const char *name : absent) {
        EXPECT_EQ(JovOpenCL_findName(name), -1) << name;
    }
    EXPECT_EQ(JovOpenCL_findName(nullptr), -1);
    for (int i = 0; i < JOVOPENCL_NAMES; i++) {
        const char *name = JovOpenCL_nameOf(i);
        ASSERT_NE(name, nullptr) << i;
        if (i > 0) {
            EXPECT_LT(std::strcmp(JovOpenCL_nameOf(i - 1), name), 0) << name;
        }
        EXPECT_EQ(JovOpenCL_findName(name), i) << name;
    }
    // The last name sits at 244, so 245 is the first index past the table.
    EXPECT_EQ(JovOpenCL_nameOf(245), nullptr);
    EXPECT_EQ(JovOpenCL_nameOf(246), nullptr);
    EXPECT_EQ(JovOpenCL_nameOf(-1), nullptr);
}

TEST(CnnOpenCLTable, LibraryListFallsThroughToSoname1)
{
    const char *const list[] = {"libOpenCL-absent.so", "/nonexistent/libOpenCL.so.2", "libOpenCL.so.1",
                                nullptr};
    jovmind_openclSetLibraries(list);
    JovStub *stub = JovOpenCL_createStub();
    ASSERT_NE(stub, nullptr);
    EXPECT_STREQ(JovStub_getLibraryName(stub), "opencl");
    EXPECT_EQ(JovStub_getCount(stub), 245);
    EXPECT_EQ(JovStub_load(stub), 0);
    EXPECT_NE(JovStub_getLibrary(stub), nullptr);
    for (const char *name :
         {"clGetPlatformIDs", "clBuildProgram", "clWaitForEvents", "clEnqueueNDRangeKernel"}) {
        // The index from the name table is also the slot in the stub, so both must keep the same
        // order.
        EXPECT_NE(JovStub_getFunction(stub, JovOpenCL_findName(name)), nullptr) << name;
    }
    /* The vendor entries the loader does not export stay empty. */
    EXPECT_EQ(JovStub_getFunction(stub, JovOpenCL_findName("clCreateFromD3D10BufferKHR")), nullptr);
    JovOpenCL_releaseStub(stub);

    const char *const nowhere[] = {"/nonexistent/libOpenCL.so", nullptr};
    jovmind_openclSetLibraries(nowhere);
    stub = JovOpenCL_createStub();
    EXPECT_NE(JovStub_load(stub), 0);
    EXPECT_EQ(JovStub_getLibrary(stub), nullptr);
    JovOpenCL_releaseStub(stub);
    // Clears the list so that stubs loaded later in this process do not look in the nonexistent
    // path.
    jovmind_openclSetLibraries(nullptr);
}

/* In a fresh process: a list pointing nowhere gives no process-wide table,
 * and a runtime asking for OpenCL runs a convolution on the CPU. */
void runWithoutLibrary()
{
    const char *const nowhere[] = {"/nonexistent/libOpenCL.so", nullptr};
    size_t mark = cnnLogMark();
    jovmind_openclSetLibraries(nowhere);
    if (JovOpenCL_getStub() != nullptr || JovOpenCL_getFunction(0) != nullptr) {
        _exit(3);
    }
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 2, 2, 1);
    JovCNNNode *conv = JovCNN_addConvolution(net, "conv", 4, 1, 1, 1, 1, 1, 1, 0, 0, 0);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_connect(net, data, conv);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setOpenCL(rt, 1);
    JovCNNRuntime_prepare(rt);
    JovMatrix *in = cnnMatrix(2, 2, 1, [](int y, int x, int) { return static_cast<float>(y + x); });
    JovMatrixSet *set = cnnSetOf(in);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, set);
    // Assertions made in the child would not reach the parent, so each outcome has its own code: 3
    // for a table that exists, 4 for no output or a runtime that claims OpenCL, 5 for the missing
    // log line. Code 5 overwrites 4.
    int status = out != nullptr && JovCNNRuntime_hasOpenCL(rt) == 0 ? 0 : 4;
    if (cnnLogSince(mark).find("no OpenCL platform found") == std::string::npos) {
        status = 5;
    }
    JovMatrixSet_release(out);
    JovMatrixSet_release(set);
    JovMatrix_release(in);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
    _exit(status);
}

TEST(CnnOpenCLTable, ListPointingNowhereGivesNoTableAndNoAbort)
{
    // The threadsafe style runs the test binary again for the child, so it inherits no table that
    // an earlier test has loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithoutLibrary(), testing::ExitedWithCode(0), "");
}

TEST(CnnOpenCLTable, ThreadTablesAreTheThreadsOwn)
{
    EXPECT_EQ(JovOpenCL_peekThreadStub(), nullptr);
    JovStub *mine = JovOpenCL_getThreadStub();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(JovOpenCL_getThreadStub(), mine);
    EXPECT_EQ(JovOpenCL_peekThreadStub(), mine);
    EXPECT_EQ(JovStub_getCount(mine), 245);
    JovStub *other = nullptr;
    // Starts out as the main thread's stub, so a null afterwards proves that the worker looked and
    // found none of its own.
    JovStub *peeked = mine;
    std::thread worker([&] {
        peeked = JovOpenCL_peekThreadStub();
        other = JovOpenCL_getThreadStub();
        // Detaches the stub before the thread ends, which leaves it to the main thread to release
        // after the join.
        JovOpenCL_setThreadStub(nullptr);
    });
    worker.join();
    EXPECT_EQ(peeked, nullptr);
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    JovOpenCL_releaseStub(other);
    // The thread's slot is emptied before the release, so it does not go on pointing at a released
    // stub.
    EXPECT_EQ(JovOpenCL_setThreadStub(nullptr), 0);
    EXPECT_EQ(JovOpenCL_peekThreadStub(), nullptr);
    JovOpenCL_releaseStub(mine);
}

} // namespace
