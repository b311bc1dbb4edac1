/*
 * test_concurrency_moduleinit.cpp -- layers initialised from several Tcl
 * threads at once: a layer's global init hook runs once however many threads
 * ask together, and every one of them sees it done; a hook that calls back
 * into its own init, another layer's or the engine's root returns instead of
 * deadlocking; the vorn package gives each thread its own value of the root
 * while the threads mount archives alongside. Run by `make tsan`.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "vornpkg/module.h"
#include "vorn/vorn.h"
#include "vorn/zvfs.h"

namespace {

constexpr int threadCount = 4;
constexpr int roundCount = 50;

/* Tcl creates the mutexes of its interpreter set-up on first use: one
 * interpreter made here, before any thread starts, creates them in order
 * (as the engine's main interpreter does), so the threads race only on what
 * the tests are about. */
void startTcl()
{
    Tcl_FindExecutable(nullptr);
    Tcl_DeleteInterp(Tcl_CreateInterp());
}

/* ---- One layer per round, initialised by every thread at once ---- */

std::atomic<int> currentRound{0};
std::atomic<int> hookCalls[roundCount];
std::atomic<int> hooksInside{0};
std::atomic<int> overlaps{0};

/* Counts its calls, notes any other call running at the same time, and
 * yields a while so that the other threads arrive during the hook. */
int countingHook(Tcl_Interp *)
{
    if (hooksInside.fetch_add(1) != 0) {
        overlaps++;
    }
    hookCalls[currentRound.load()]++;
    for (int i = 0; i < 200; i++) {
        std::this_thread::yield();
    }
    hooksInside--;
    return 0;
}

struct RaceRound {
    VornModule *module = nullptr;
    std::latch *start = nullptr;
    int status = -1;
    std::string result;
};

Tcl_ThreadCreateType initLayer(ClientData clientData)
{
    auto *work = static_cast<RaceRound *>(clientData);
    Tcl_Interp *interp = Tcl_CreateInterp();
    work->start->arrive_and_wait();
    work->status = VornModule_initStandAlone(work->module, interp);
    if (work->status == TCL_OK) {
        work->status = Tcl_Eval(interp, "package present race");
    }
    work->result = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

TEST(ModuleInitThreads, HookRunsOnceWhileTheOthersWait)
{
    startTcl();
    static VornModule modules[roundCount];
    for (int round = 0; round < roundCount; round++) {
        modules[round] = VornModule{"race", "1.0", "race", "race", nullptr, 0, nullptr, countingHook, nullptr,
                                    nullptr, nullptr, VORN_MODULE_STATE_INIT};
        currentRound.store(round);
        std::latch start(threadCount);
        std::vector<RaceRound> work(threadCount);
        for (RaceRound &one : work) {
            one.module = &modules[round];
            one.start = &start;
        }
        std::vector<Tcl_ThreadId> threads(threadCount);
        for (int i = 0; i < threadCount; i++) {
            ASSERT_EQ(Tcl_CreateThread(&threads[i], initLayer, &work[i], TCL_THREAD_STACK_DEFAULT,
                                       TCL_THREAD_JOINABLE),
                      TCL_OK);
        }
        for (int i = 0; i < threadCount; i++) {
            int result = 0;
            Tcl_JoinThread(threads[i], &result);
            EXPECT_EQ(work[i].status, TCL_OK) << "round " << round << ": " << work[i].result;
            EXPECT_EQ(work[i].result, "1.0") << "round " << round;
        }
        EXPECT_EQ(hookCalls[round].load(), 1) << "round " << round;
    }
    EXPECT_EQ(overlaps.load(), 0);
}

/* ---- A hook that calls back into the engine ---- */

VornModule plainModule = {"plain", "1.0", "plain", "plain", nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr, VORN_MODULE_STATE_INIT};
extern VornModule reentrantModule;
int nestedOwn = -1;
int nestedOther = -1;

int reentrantHook(Tcl_Interp *)
{
    nestedOwn = VornModule_globalInit(&reentrantModule, nullptr);
    nestedOther = VornModule_globalInit(&plainModule, nullptr);
    (void)vornVfsRoot();
    return 0;
}

VornModule reentrantModule = {"reentrant", "1.0", "reentrant", "reentrant", nullptr, 0, nullptr, reentrantHook,
                              nullptr, nullptr, nullptr, VORN_MODULE_STATE_INIT};

TEST(ModuleInitThreads, HookCallingBackIntoInitReturns)
{
    startTcl();
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(VornModule_globalInit(&reentrantModule, interp), 0) << Tcl_GetStringResult(interp);
    EXPECT_EQ(nestedOwn, 1) << "its own init, from inside its hook, is not ready yet";
    EXPECT_EQ(nestedOther, 0);
    EXPECT_EQ(VornModule_globalInit(&reentrantModule, interp), 0);
    Tcl_DeleteInterp(interp);
}

/* ---- The vorn package and archive mounts from every thread ---- */

const unsigned char kEmptyZip[22] = {0x50, 0x4b, 0x05, 0x06};

struct RootWork {
    int index = 0;
    std::latch *start = nullptr;
    std::latch *done = nullptr;
    int failures = 0;
    std::string firstFailure;
    std::string root;
    Tcl_Obj *rootValue = nullptr;
};

void failWith(RootWork *work, const std::string &why)
{
    if (work->failures++ == 0) {
        work->firstFailure = why;
    }
}

Tcl_ThreadCreateType useRoot(ClientData clientData)
{
    auto *work = static_cast<RootWork *>(clientData);
    work->start->arrive_and_wait();
    for (int round = 0; round < roundCount; round++) {
        Tcl_Interp *interp = Tcl_CreateInterp();
        if (Vorn_InitStandAlone(interp) != TCL_OK) {
            failWith(work, std::string("init: ") + Tcl_GetStringResult(interp));
        } else if (Tcl_Eval(interp, "file join [::vorn::vorn vfspath] modules") != TCL_OK) {
            failWith(work, std::string("vfspath: ") + Tcl_GetStringResult(interp));
        }
        Tcl_Obj *root = vornVfsRoot();
        if (root == nullptr) {
            failWith(work, "no root");
        } else {
            work->root = Tcl_GetString(root);
            work->rootValue = root;
            Tcl_Obj *tail = Tcl_NewStringObj("main", -1);
            Tcl_IncrRefCount(tail);
            Tcl_Obj *joined = Tcl_FSJoinToPath(root, 1, &tail);
            Tcl_IncrRefCount(joined);
            Tcl_DecrRefCount(joined);
            Tcl_DecrRefCount(tail);
        }
        std::string point = "/zvfs-init-race/" + std::to_string(work->index) + "/" + std::to_string(round);
        ZvfsArchive *archive = vfsMountBytes(kEmptyZip, sizeof kEmptyZip, point.c_str(), nullptr, 0, 1);
        if (archive == nullptr) {
            failWith(work, "mount " + point);
        } else if (std::string id = zvfsArchiveId(archive); vfsUnmount(nullptr, id.c_str()) != TCL_OK) {
            failWith(work, "unmount " + point);
        }
        Tcl_DeleteInterp(interp);
    }
    /* Every thread still holds its value of the root here. */
    work->done->arrive_and_wait();
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

TEST(ModuleInitThreads, VornPackageAndMountsFromEveryThread)
{
    setenv("VORNDIR", "/vorn-init-race", 1);
    startTcl();
    std::latch start(threadCount);
    std::latch done(threadCount);
    std::vector<RootWork> work(threadCount);
    for (int i = 0; i < threadCount; i++) {
        work[i].index = i;
        work[i].start = &start;
        work[i].done = &done;
    }
    std::vector<Tcl_ThreadId> threads(threadCount);
    for (int i = 0; i < threadCount; i++) {
        ASSERT_EQ(Tcl_CreateThread(&threads[i], useRoot, &work[i], TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE),
                  TCL_OK);
    }
    for (int i = 0; i < threadCount; i++) {
        int result = 0;
        Tcl_JoinThread(threads[i], &result);
        EXPECT_EQ(work[i].failures, 0) << "thread " << i << ": " << work[i].firstFailure;
        EXPECT_EQ(work[i].root, "/vorn-init-race") << "thread " << i;
        for (int j = 0; j < i; j++) {
            EXPECT_NE(work[i].rootValue, work[j].rootValue) << "threads " << j << " and " << i << " share a value";
        }
    }
}

} // namespace
