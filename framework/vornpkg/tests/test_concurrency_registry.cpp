/*
 * test_concurrency_registry.cpp -- several Tcl threads, each with its own
 * interpreter, move handles through one process-wide environment at the same
 * time: every name stays unique there, nothing is released during a move, and
 * every object is released exactly once at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "vornpkg/registry.h"

namespace {

constexpr int threadCount = 4;
constexpr int handleCount = 200;

std::atomic<int> releases{0};

// Deletes the int that mover allocated for the handle. The counter is atomic because movers on
// several threads can release at the same time.
void countRelease(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    releases++;
    delete static_cast<int *>(object);
}

// Each mover writes only its own element, and the test reads it after joining that thread, so
// plain ints are enough.
struct Work {
    int moved = 0;
    int failures = 0;
};

Tcl_ThreadCreateType mover(ClientData clientData)
{
    auto *work = static_cast<Work *>(clientData);
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornUtilsHandleType *type = VornUtils_getHandleType(VornUtils_createEnv(interp, "jov"), "digest");
    VornUtils_setReleaseProc(type, countRelease);
    for (int i = 0; i < handleCount; i++) {
        std::string name = VornUtils_registerHandle(type, nullptr, new int(i));
        const char *global = VornUtils_detachGlobalHandle(type, "jov", "digest", name.c_str());
        if (global == nullptr) {
            work->failures++;
            continue;
        }
        // Copied so that the name passed to attach does not depend on storage behind the pointer
        // detach returned.
        std::string globalName = global;
        if (VornUtils_attachGlobalHandle(type, "jov", "digest", globalName.c_str()) == nullptr) {
            work->failures++;
            continue;
        }
        work->moved++;
    }
    // The handles moved back belong to this interpreter's environment, so their objects are
    // released here, before the thread ends and the test reads the count.
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

TEST(RegistryThreads, ProcessWideMovesFromManyThreads)
{
    /* The process-wide registry exists once some interpreter made one. */
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_NE(VornUtils_createEnv(interp, "jov"), nullptr);
    VornUtilsEnv *global = VornUtils_lockGlobalEnv("jov");
    ASSERT_NE(global, nullptr);
    VornUtils_setReleaseProc(VornUtils_getHandleType(global, "digest"), countRelease);
    VornUtils_unlockGlobalEnv(global);

    // Sized up front and never resized, so the element addresses given to the threads stay valid
    // while they run.
    std::vector<Work> work(threadCount);
    std::vector<Tcl_ThreadId> threads(threadCount);
    for (int i = 0; i < threadCount; i++) {
        ASSERT_EQ(Tcl_CreateThread(&threads[i], mover, &work[i], TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE),
                  TCL_OK);
    }
    for (int i = 0; i < threadCount; i++) {
        int status = 0;
        Tcl_JoinThread(threads[i], &status);
        EXPECT_EQ(work[i].failures, 0);
        EXPECT_EQ(work[i].moved, handleCount);
    }
    // With 4 threads of 200 handles the count must be 800: a lost object would leave it lower, a
    // double release would push it higher. It is read after every join.
    EXPECT_EQ(releases.load(), threadCount * handleCount);
    Tcl_DeleteInterp(interp);
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that Tcl is finalised after the last test but before the process
    // returns it.
    int status = RUN_ALL_TESTS();
    Tcl_Finalize();
    return status;
}
