/*
 * test_shell_context.cpp -- VornContext: one context per interpreter, the
 * thread's current context, and its end through each way out: interpreter
 * deletion, disposal, thread exit, Tcl finalisation and the exit command
 * (the last two in child processes, which end through the exit procedure).
 * The runtime's platform data counts the runtime's end, so a double release
 * or a missing one shows in the counts and under ASan.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "vorn/context.h"
#include "vornpkg/registry.h"

namespace {

int runtimeReleases = 0;

void countRuntimeEnd(JovRuntime *, void *)
{
    runtimeReleases++;
}

/* Reports on stderr, for the child processes. */
void reportRuntimeEnd(JovRuntime *, void *)
{
    fprintf(stderr, "runtime released\n");
}

/* A new runtime whose end is reported by the procedure; the caller owns the
 * one reference. */
JovRuntime *newRuntime(JovRuntimeReleaseFunc end = countRuntimeEnd)
{
    JovRuntime *runtime = JovRuntime_create();
    JovRuntime_setPlatformData(runtime, nullptr, end);
    return runtime;
}

/* Attaches a new runtime and leaves the context the only holder. */
void attachNewRuntime(VornContext *context, JovRuntimeReleaseFunc end = countRuntimeEnd)
{
    JovRuntime *runtime = newRuntime(end);
    ASSERT_EQ(VornContext_attachRuntime(context, runtime), 0);
    JovRuntime_release(runtime);
}

/* True while the context object is alive, through a weak reference. */
bool alive(JovClassWeakReference *weak)
{
    void *object = JovClassWeakReference_get(weak);
    JovClassObject_release(object);
    return object != nullptr;
}

class Context : public ::testing::Test {
protected:
    void SetUp() override { runtimeReleases = 0; }
};

TEST_F(Context, OneContextPerInterpreter)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    EXPECT_EQ(VornContext_findForInterp(interp), nullptr);
    EXPECT_EQ(VornContext_getForInterp(nullptr), nullptr);
    VornContext *first = VornContext_getForInterp(interp);
    ASSERT_NE(first, nullptr);
    VornContext *second = VornContext_getForInterp(interp);
    EXPECT_EQ(first, second);
    VornContext *found = VornContext_findForInterp(interp);
    EXPECT_EQ(found, first);
    EXPECT_TRUE(VornContext_isinstanceof(first));
    void *plain = JovClassBase_allocate();
    EXPECT_FALSE(VornContext_isinstanceof(plain));
    JovClassBase_release(plain);
    EXPECT_FALSE(VornContext_isinstanceof(nullptr));
    /* Three callers, the interpreter data and two handlers. */
    EXPECT_EQ(JovClassObject_refcount(first), 6);
    EXPECT_EQ(first->interp, interp);
    EXPECT_EQ(first->owner, Tcl_GetCurrentThread());
    EXPECT_EQ(first->promptState, 1);
    EXPECT_EQ(first->state, VORNCONTEXT_IDLE);
    ASSERT_NE(first->command, nullptr);
    EXPECT_STREQ(Tcl_GetString(first->command), "");
    VornContext_release(second);
    VornContext_release(found);

    JovClassWeakReference *weak = JovClassWeakReference_create(first);
    attachNewRuntime(first);
    VornContext_release(first);
    EXPECT_TRUE(alive(weak));

    /* Deleting the interpreter releases the runtime once and the context
     * with it: no handler is left behind. */
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(runtimeReleases, 1);
    EXPECT_FALSE(alive(weak));
    JovClassWeakReference_release(weak);
}

TEST_F(Context, AttachRetainsAndGetAnswersANewReference)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    JovRuntime *runtime = newRuntime();
    EXPECT_EQ(VornContext_attachRuntime(nullptr, runtime), 1);
    EXPECT_EQ(JovClassObject_refcount(runtime), 1);
    EXPECT_EQ(VornContext_getRuntime(nullptr), nullptr);
    EXPECT_EQ(VornContext_getRuntime(context), nullptr);

    ASSERT_EQ(VornContext_attachRuntime(context, runtime), 0);
    EXPECT_EQ(JovClassObject_refcount(runtime), 2) << "the caller's and the context's";
    JovRuntime *got = VornContext_getRuntime(context);
    EXPECT_EQ(got, runtime);
    EXPECT_EQ(JovClassObject_refcount(runtime), 3);
    JovRuntime_release(got);

    /* Attaching the same runtime again keeps it alive and holds one
     * reference still. */
    ASSERT_EQ(VornContext_attachRuntime(context, runtime), 0);
    EXPECT_EQ(JovClassObject_refcount(runtime), 2);
    JovRuntime_release(runtime);
    EXPECT_EQ(runtimeReleases, 0);

    /* Replacing releases the old one; null detaches. */
    attachNewRuntime(context);
    EXPECT_EQ(runtimeReleases, 1);
    ASSERT_EQ(VornContext_attachRuntime(context, nullptr), 0);
    EXPECT_EQ(runtimeReleases, 2);
    EXPECT_EQ(VornContext_getRuntime(context), nullptr);

    /* A reference from getRuntime outlives the context's. */
    attachNewRuntime(context);
    got = VornContext_getRuntime(context);
    VornContext_release(context);
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(runtimeReleases, 2);
    EXPECT_EQ(JovClassObject_refcount(got), 1);
    JovRuntime_release(got);
    EXPECT_EQ(runtimeReleases, 3);
}

TEST_F(Context, DisposeCleansUpOnceAndDeletesTheInterpreter)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Preserve(interp);
    VornContext *context = VornContext_getForInterp(interp);
    attachNewRuntime(context);
    JovClassWeakReference *weak = JovClassWeakReference_create(context);
    VornContext_dispose(context);
    EXPECT_EQ(runtimeReleases, 1);
    EXPECT_TRUE(Tcl_InterpDeleted(interp));
    EXPECT_EQ(context->interp, nullptr);
    EXPECT_EQ(JovClassObject_refcount(context), 1) << "only the caller's reference is left";
    VornContext_dispose(context);
    EXPECT_EQ(runtimeReleases, 1);
    VornContext_release(context);
    EXPECT_FALSE(alive(weak));
    JovClassWeakReference_release(weak);
    Tcl_Release(interp);
}

TEST_F(Context, DetachLeavesTheInterpreterAlive)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    attachNewRuntime(context);
    VornContext_detach(interp);
    EXPECT_EQ(VornContext_findForInterp(interp), nullptr);
    EXPECT_FALSE(Tcl_InterpDeleted(interp));
    EXPECT_EQ(JovClassObject_refcount(context), 1);
    EXPECT_EQ(runtimeReleases, 0);
    VornContext_release(context); /* the destroy hook cleans up */
    EXPECT_EQ(runtimeReleases, 1);
    Tcl_DeleteInterp(interp);
}

TEST_F(Context, CurrentContextHoldsAReference)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    EXPECT_EQ(VornContext_getCurrent(), nullptr);
    ASSERT_EQ(VornContext_setCurrent(context), 0);
    int32_t count = JovClassObject_refcount(context);
    VornContext *current = VornContext_getCurrent();
    EXPECT_EQ(current, context);
    EXPECT_EQ(JovClassObject_refcount(context), count + 1);
    VornContext_release(current);
    ASSERT_EQ(VornContext_setCurrent(nullptr), 0);
    EXPECT_EQ(JovClassObject_refcount(context), count - 1);
    EXPECT_EQ(VornContext_getCurrent(), nullptr);
    VornContext_release(context);
    Tcl_DeleteInterp(interp);
}

TEST_F(Context, Counters)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    EXPECT_EQ(VornContext_incrUse(context), 1);
    EXPECT_EQ(VornContext_incrUse(context), 2);
    EXPECT_EQ(VornContext_decrUse(context), 1);
    EXPECT_EQ(VornContext_decrUse(context), 0);
    EXPECT_EQ(VornContext_decrUse(context), 0);
    EXPECT_EQ(VornContext_getUse(context), 0);
    EXPECT_EQ(VornContext_isHeld(context), 0);
    EXPECT_EQ(VornContext_incrUse(nullptr), 0);
    EXPECT_EQ(VornContext_isHeld(nullptr), 0);
    VornContext_release(context);
    Tcl_DeleteInterp(interp);
}

/* A thread that makes an interpreter with a context and a registry and ends
 * without deleting it. */
struct ThreadCase {
    JovClassWeakReference *weak = nullptr;
    int finalized = 0;
};

void countFinalizer(Tcl_Interp *, VornUtilsEnv *env)
{
    static_cast<ThreadCase *>(VornUtils_getClientData(env))->finalized++;
}

Tcl_ThreadCreateType contextThread(ClientData clientData)
{
    auto *work = static_cast<ThreadCase *>(clientData);
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    attachNewRuntime(context);
    work->weak = JovClassWeakReference_create(context);
    VornContext_release(context);
    VornUtilsEnv *env = VornUtils_createEnv(interp, "layer");
    VornUtils_setClientData(env, work);
    VornUtils_setFinalizer(env, countFinalizer);
    Tcl_FinalizeThread(); /* Tcl_ExitThread without pthread_exit */
    TCL_THREAD_CREATE_RETURN;
}

TEST_F(Context, ThreadExitCleansUpOnce)
{
    ThreadCase work;
    Tcl_ThreadId thread;
    ASSERT_EQ(Tcl_CreateThread(&thread, contextThread, &work, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE),
              TCL_OK);
    int status = -1;
    ASSERT_EQ(Tcl_JoinThread(thread, &status), TCL_OK);
    EXPECT_EQ(runtimeReleases, 1);
    EXPECT_EQ(work.finalized, 1);
    EXPECT_FALSE(alive(work.weak));
    JovClassWeakReference_release(work.weak);
}

/* The ways out of a process: each child ends through the exit procedure,
 * reports the runtime's release on stderr and must be leak-free (an ASan
 * build turns a leak into a different exit status). */
void childWithContext(int state, const char *script)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    attachNewRuntime(context, reportRuntimeEnd);
    context->state = state;
    VornUtilsEnv *env = VornUtils_createEnv(interp, "layer");
    VornUtils_setFinalizer(env, [](Tcl_Interp *, VornUtilsEnv *) { fprintf(stderr, "env finalized\n"); });
    VornContext_release(context);
    Tcl_Eval(interp, script);
    fprintf(stderr, "script returned\n");
    Tcl_Exit(9);
}

TEST(ContextExit, ExitCommand)
{
    EXPECT_EXIT(childWithContext(VORNCONTEXT_IDLE, "exit 3"), ::testing::ExitedWithCode(3),
                "runtime released");
}

TEST(ContextExit, ExitCommandDuringTheStartupScript)
{
    /* The exit handler deletes the interpreter before cleaning up. */
    EXPECT_EXIT(childWithContext(VORNCONTEXT_STARTUP, "proc nested {} { exit 4 }; nested"),
                ::testing::ExitedWithCode(4), "runtime released");
}

TEST(ContextExit, EndOfScript)
{
    EXPECT_EXIT(childWithContext(VORNCONTEXT_IDLE, "set x 1"), ::testing::ExitedWithCode(9),
                "script returned\n.*runtime released\n.*env finalized");
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    int status = RUN_ALL_TESTS();
    Tcl_Finalize();
    return status;
}
