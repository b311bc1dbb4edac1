/*
 * test_concurrency_zvfsmounts.cpp -- one thread mounts and unmounts memory
 * archives while another, with its own interpreter, asks `::zvfs::mount` for
 * each mount's description: a description is read from a record the
 * unmount cannot free meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "vorn/zvfs.h"

namespace {

const unsigned char kEmptyZip[22] = {0x50, 0x4b, 0x05, 0x06};
std::atomic<bool> stop{false};
std::atomic<int> described{0};

Tcl_ThreadCreateType describer(ClientData)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    zvfsPackageInit(interp);
    while (!stop.load()) {
        if (Tcl_Eval(interp, "foreach id [::zvfs::mount] {"
                             "  if {![catch {::zvfs::mount $id} d] && [dict get $d -type] eq {memory}} {"
                             "    incr ::n } }") == TCL_OK) {
            described.store(1);
        }
    }
    Tcl_DeleteInterp(interp);
    Tcl_ExitThread(0);
    TCL_THREAD_CREATE_RETURN;
}

TEST(ZvfsConcurrency, DescribeWhileUnmounting)
{
    Tcl_FindExecutable(nullptr);
    Tcl_ThreadId thread;
    ASSERT_EQ(Tcl_CreateThread(&thread, describer, nullptr, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE), TCL_OK);
    // Keep going until the describer has run at least once (it may start
    // late on a loaded machine), then 2000 rounds more.
    int extra = 2000;
    for (int i = 0; extra > 0 && i < 10000000; i++) {
        if (described.load() == 1) {
            extra--;
        }
        ZvfsArchive *archive = vfsMountBytes(kEmptyZip, sizeof kEmptyZip, "/zvfs-race", nullptr, 0, 1);
        ASSERT_NE(archive, nullptr);
        std::string id = zvfsArchiveId(archive);
        ASSERT_EQ(vfsUnmount(nullptr, id.c_str()), TCL_OK);
    }
    stop.store(true);
    int result = 0;
    Tcl_JoinThread(thread, &result);
    EXPECT_EQ(described.load(), 1);
}

} // namespace
