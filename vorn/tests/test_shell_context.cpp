/*
 * test_shell_context.cpp -- VornContext: one context per interpreter, the
 * thread's current context, and its end through each way out: interpreter
 * deletion, disposal, thread exit, Tcl finalisation and the exit command
 * (the last two in child processes, which end through the exit procedure).
 * The runtime is a heap block whose release frees it, so a double release or
 * a missing one shows in the counts and under ASan.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "vorn/context.h"
#include "vorn/registry.h"

namespace {

int runtimeReleases = 0;

void *newRuntime()
{
    return malloc(16);
}

void releaseRuntime(void *runtime)
{
    runtimeReleases++;
    free(runtime);
}

/* Reports on stderr, for the child processes. */
void releaseRuntimeLoudly(void *runtime)
{
    free(runtime);
    fprintf(stderr, "runtime released\n");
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
    ASSERT_EQ(VornContext_attachRuntime(first, newRuntime(), releaseRuntime), 0);
    VornContext_release(first);
    EXPECT_TRUE(alive(weak));

    /* Deleting the interpreter releases the runtime once and the context
     * with it: no handler is left behind. */
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(runtimeReleases, 1);
    EXPECT_FALSE(alive(weak));
    JovClassWeakReference_release(weak);
}

TEST_F(Context, ReplacingTheRuntimeReleasesTheOldOne)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    VornContext *context = VornContext_getForInterp(interp);
    EXPECT_EQ(VornContext_attachRuntime(nullptr, nullptr, nullptr), 1);
    void *runtime = newRuntime();
    VornContext_attachRuntime(context, runtime, releaseRuntime);
    EXPECT_EQ(VornContext_getRuntime(context), runtime);
    VornContext_attachRuntime(context, newRuntime(), releaseRuntime);
    EXPECT_EQ(runtimeReleases, 1);
    VornContext_attachRuntime(context, nullptr, nullptr);
    EXPECT_EQ(runtimeReleases, 2);
    EXPECT_EQ(VornContext_getRuntime(context), nullptr);
    VornContext_attachRuntime(context, newRuntime(), releaseRuntime);
    VornContext_release(context);
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(runtimeReleases, 3);
}

TEST_F(Context, DisposeCleansUpOnceAndDeletesTheInterpreter)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Preserve(interp);
    VornContext *context = VornContext_getForInterp(interp);
    VornContext_attachRuntime(context, newRuntime(), releaseRuntime);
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
    VornContext_attachRuntime(context, newRuntime(), releaseRuntime);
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
    VornContext_attachRuntime(context, newRuntime(), releaseRuntime);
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
    VornContext_attachRuntime(context, newRuntime(), releaseRuntimeLoudly);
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
