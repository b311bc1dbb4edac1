/*
 * test_concurrency_zvfsmove.cpp -- a channel on a member of an archive
 * mounted from a file moves to another thread the way `thread::detach` and
 * `thread::attach` move it (cut, then splice): it is read there after the
 * opening thread has ended, and closed there cleanly. Run under ASan and
 * TSan as well.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "vorn/zvfs.h"

namespace {

std::string archivePath;
std::string expected;

struct Hand {
    Tcl_Channel channel = nullptr;
    std::string head;   /* what the opening thread read */
    int rc = 0;
};

/* Opens the member, reads its first bytes, cuts the channel loose from this
 * thread and ends, deleting its interpreter. */
Tcl_ThreadCreateType opener(ClientData clientData)
{
    auto *hand = static_cast<Hand *>(clientData);
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Obj *path = Tcl_NewStringObj("/zvfs-move/dir/data.bin", -1);
    Tcl_IncrRefCount(path);
    Tcl_Channel channel = Tcl_FSOpenFileChannel(interp, path, "rb", 0);
    Tcl_DecrRefCount(path);
    if (channel == nullptr) {
        hand->rc = 1;
    } else {
        Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
        char buffer[1000];
        int got = Tcl_Read(channel, buffer, sizeof buffer);
        hand->head.assign(buffer, got > 0 ? size_t(got) : 0);
        Tcl_CutChannel(channel);
        hand->channel = channel;
    }
    Tcl_DeleteInterp(interp);
    /* Tcl's thread data go; returning (not pthread_exit) keeps the
     * sanitizers' view of this thread's stack straight. */
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

/* Takes the channel over, reads the rest and closes it. */
Tcl_ThreadCreateType taker(ClientData clientData)
{
    auto *hand = static_cast<Hand *>(clientData);
    Tcl_SpliceChannel(hand->channel);
    std::string rest;
    char buffer[4096];
    int got;
    while ((got = Tcl_Read(hand->channel, buffer, sizeof buffer)) > 0) {
        rest.append(buffer, size_t(got));
    }
    if (got < 0 || hand->head + rest != expected) {
        hand->rc = 2;
    }
    if (Tcl_Close(nullptr, hand->channel) != TCL_OK) {
        hand->rc = 3;
    }
    hand->channel = nullptr;
    /* Tcl's thread data go; returning (not pthread_exit) keeps the
     * sanitizers' view of this thread's stack straight. */
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

class ZvfsMove : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        char dir[] = "/tmp/zvfsmoveXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        archivePath = std::string(dir) + "/kit.zip";
        /* Python's zipfile writes the fixture: one deflated member of
         * 200 kB of varied bytes. */
        std::string command = "python3 -c \"import zipfile,random; r=random.Random(7); "
                              "d=bytes(r.randrange(64) for _ in range(200000)); "
                              "open('" + std::string(dir) + "/data.bin','wb').write(d); "
                              "z=zipfile.ZipFile('" + archivePath + "','w',zipfile.ZIP_DEFLATED); "
                              "z.writestr('dir/data.bin', d); z.close()\"";
        ASSERT_EQ(system(command.c_str()), 0);
        FILE *file = fopen((std::string(dir) + "/data.bin").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
            expected.append(buffer, n);
        }
        fclose(file);
    }
};

TEST_P(ZvfsMove, MemberChannelMovesToAnotherThread)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(zvfsPackageInit(interp), TCL_OK);
    Tcl_Obj *file = Tcl_NewStringObj(archivePath.c_str(), -1);
    Tcl_Obj *point = Tcl_NewStringObj("/zvfs-move", -1);
    Tcl_IncrRefCount(file);
    Tcl_IncrRefCount(point);
    ZvfsArchive *archive = vfsMountFile(interp, file, point, nullptr, 0, 1);
    Tcl_DecrRefCount(file);
    Tcl_DecrRefCount(point);
    ASSERT_NE(archive, nullptr) << Tcl_GetStringResult(interp);
    std::string id = zvfsArchiveId(archive);

    Hand hand;
    Tcl_ThreadId thread;
    int result = 0;
    ASSERT_EQ(Tcl_CreateThread(&thread, opener, &hand, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE), TCL_OK);
    Tcl_JoinThread(thread, &result);
    ASSERT_EQ(hand.rc, 0);
    ASSERT_NE(hand.channel, nullptr);
    EXPECT_EQ(hand.head.size(), 1000u);
    // The archive is locked while the moved channel is open.
    EXPECT_EQ(vfsUnmount(nullptr, id.c_str()), TCL_ERROR);

    ASSERT_EQ(Tcl_CreateThread(&thread, taker, &hand, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE), TCL_OK);
    Tcl_JoinThread(thread, &result);
    EXPECT_EQ(hand.rc, 0);
    EXPECT_EQ(vfsUnmount(nullptr, id.c_str()), TCL_OK);
    Tcl_DeleteInterp(interp);
}

// A few rounds: each opens and moves a fresh channel.
INSTANTIATE_TEST_SUITE_P(Rounds, ZvfsMove, ::testing::Range(0, 3));

} // namespace
