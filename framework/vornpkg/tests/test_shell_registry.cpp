/*
 * test_shell_registry.cpp -- the command-layer registry: handle naming and its
 * clash rule, unique commands, handle commands, environments released with
 * their interpreter or their thread, and handles moved between interpreters
 * through the process-wide environment. Every release is counted so that a
 * double release or a missing one fails here (and under ASan).
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vornpkg/registry.h"

namespace {

/* Counts release procedure calls per handle name. */
std::map<std::string, int> released;
std::vector<std::string> finalized; /* env names, in order */
std::vector<Tcl_Interp *> finalizedInterps;

void countRelease(VornUtilsHandleType *, const char *name, void *object, VornUtilsHandle *)
{
    released[name]++;
    delete static_cast<int *>(object);
}

void recordFinalizer(Tcl_Interp *interp, VornUtilsEnv *env)
{
    finalized.push_back(static_cast<const char *>(VornUtils_getClientData(env)));
    finalizedInterps.push_back(interp);
}

int nopCommand(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        released.clear();
        finalized.clear();
        finalizedInterps.clear();
        interp = Tcl_CreateInterp();
    }
    void TearDown() override
    {
        if (interp != nullptr) {
            Tcl_DeleteInterp(interp);
        }
    }

    int eval(const char *script)
    {
        int code = Tcl_Eval(interp, script);
        result = Tcl_GetStringResult(interp);
        return code;
    }

    VornUtilsHandleType *digestType()
    {
        VornUtilsEnv *env = VornUtils_createEnv(interp, "jov");
        VornUtilsHandleType *type = VornUtils_getHandleType(env, "digest");
        VornUtils_setReleaseProc(type, countRelease);
        return type;
    }

    Tcl_Interp *interp = nullptr;
    std::string result;
};

TEST_F(Registry, EnvironmentsAreFoundNotCreatedByGet)
{
    EXPECT_EQ(VornUtils_getEnv(interp, "jov"), nullptr);
    EXPECT_EQ(VornUtils_getEnv(nullptr, "jov"), nullptr);
    EXPECT_EQ(VornUtils_createEnv(interp, ""), nullptr);
    EXPECT_EQ(VornUtils_createEnv(nullptr, "jov"), nullptr);
    VornUtilsEnv *env = VornUtils_createEnv(interp, "jov");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(VornUtils_createEnv(interp, "jov"), env);
    EXPECT_EQ(VornUtils_getEnv(interp, "jov"), env);
    EXPECT_EQ(VornUtils_getEnv(interp, ""), nullptr);
    EXPECT_NE(VornUtils_createEnv(interp, "jov::hash"), env);
    EXPECT_EQ(VornUtils_getEnvInterp(env), interp);

    int state = 7;
    VornUtils_setClientData(env, &state);
    EXPECT_EQ(VornUtils_getClientData(env), &state);
    VornUtils_setClientData(nullptr, &state);
    EXPECT_EQ(VornUtils_getClientData(nullptr), nullptr);
    VornUtilsStubInitProc *fill = [](void *) { return 0; };
    VornUtils_setStubInit(env, fill);
    EXPECT_EQ(VornUtils_getStubInit(env), fill);
    EXPECT_EQ(VornUtils_getStubInit(nullptr), nullptr);
    EXPECT_EQ(VornUtils_getHandleType(env, ""), nullptr);
    EXPECT_EQ(VornUtils_getHandleType(nullptr, "digest"), nullptr);
    EXPECT_EQ(VornUtils_getHandleType(env, "digest"), VornUtils_getHandleType(env, "digest"));
    EXPECT_EQ(VornUtils_setReleaseProc(nullptr, countRelease), 1);
}

TEST_F(Registry, GeneratedNamesSkipByTwoAfterAClash)
{
    VornUtilsHandleType *type = digestType();
    EXPECT_STREQ(VornUtils_registerHandle(type, nullptr, new int(1)), "digest1");
    EXPECT_STREQ(VornUtils_registerHandle(type, nullptr, new int(2)), "digest2");
    ASSERT_EQ(eval("proc digest3 {} {}"), TCL_OK);
    /* digest3 is a command: the number advances by 2 to digest5, then
     * counts on from there. */
    EXPECT_STREQ(VornUtils_registerHandle(type, nullptr, new int(3)), "digest5");
    EXPECT_STREQ(VornUtils_registerHandle(type, nullptr, new int(4)), "digest6");
    /* A handle registered by name also blocks a generated one. */
    EXPECT_STREQ(VornUtils_registerHandle(type, "digest7", new int(5)), "digest7");
    EXPECT_STREQ(VornUtils_registerHandle(type, nullptr, new int(6)), "digest9");
    EXPECT_EQ(*static_cast<int *>(VornUtils_getHandle(type, "digest5")), 3);
    EXPECT_EQ(VornUtils_getHandle(type, "digest3"), nullptr);
    EXPECT_TRUE(released.empty());
}

TEST_F(Registry, RegisteringByNameReplacesAndReleases)
{
    VornUtilsHandleType *type = digestType();
    EXPECT_STREQ(VornUtils_registerHandle(type, "mine", new int(1)), "mine");
    EXPECT_STREQ(VornUtils_registerHandle(type, "mine", new int(2)), "mine");
    EXPECT_EQ(released["mine"], 1);
    EXPECT_EQ(*static_cast<int *>(VornUtils_getHandle(type, "mine")), 2);
    Tcl_HashEntry *entry = VornUtils_findEntry(type, "mine");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*static_cast<int *>(VornUtils_getEntryObject(type, entry)), 2);
    int stack = 3;
    EXPECT_EQ(VornUtils_registerHandle(type, "", &stack), nullptr) << "an empty name is refused";
    EXPECT_EQ(VornUtils_registerHandle(nullptr, nullptr, nullptr), nullptr);
    released.clear();
}

TEST_F(Registry, DeleteReleasesOnceDetachNever)
{
    VornUtilsHandleType *type = digestType();
    VornUtils_registerHandle(type, nullptr, new int(1)); /* digest1 */
    VornUtils_registerHandle(type, nullptr, new int(2)); /* digest2 */
    EXPECT_EQ(VornUtils_deleteHandle(type, "digest1"), 0);
    EXPECT_EQ(VornUtils_deleteHandle(type, "digest1"), 1);
    EXPECT_EQ(VornUtils_deleteHandle(type, "nothing"), 1);
    EXPECT_EQ(VornUtils_deleteHandle(nullptr, "digest1"), 1);
    EXPECT_EQ(released["digest1"], 1);
    int *object = static_cast<int *>(VornUtils_detachHandle(type, "digest2"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object, 2);
    EXPECT_EQ(released.count("digest2"), 0u);
    EXPECT_EQ(VornUtils_getHandle(type, "digest2"), nullptr);
    EXPECT_EQ(VornUtils_detachHandle(type, "digest2"), nullptr);
    delete object;
}

TEST_F(Registry, UniqueCommandsTakeTheFirstFreeNumber)
{
    ASSERT_EQ(eval("proc obj1 {} {}"), TCL_OK);
    Tcl_Command token = VornUtils_createUniqueCommand(interp, "obj", nopCommand, nullptr, nullptr);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(Tcl_GetCommandName(interp, token), "obj2");
    /* The lookup is in the global namespace, whatever the current one. */
    ASSERT_EQ(eval("namespace eval ::inner { proc obj3 {} {} }"), TCL_OK);
    token = VornUtils_createUniqueCommand(interp, "obj", nopCommand, nullptr, nullptr);
    EXPECT_STREQ(Tcl_GetCommandName(interp, token), "obj3");
    EXPECT_EQ(eval("info commands ::obj*"), TCL_OK);
    EXPECT_EQ(result, "::obj1 ::obj2 ::obj3");
}

/* The handle commands of the tests answer "<name> <object> <args...>". */
int describeHandle(VornUtilsHandleType *, Tcl_HashEntry *, const char *name, void *object, void *, Tcl_Interp *interp,
                   int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(interp, list, Tcl_NewIntObj(*static_cast<int *>(object)));
    for (int i = 1; i < objc; i++) {
        Tcl_ListObjAppendElement(interp, list, objv[i]);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int commandDeletes = 0;
void countCommandDelete(VornUtilsHandleType *, const char *, void *, void *)
{
    commandDeletes++;
}

TEST_F(Registry, HandleCommandsGoWithTheirHandle)
{
    commandDeletes = 0;
    VornUtilsHandleType *type = digestType();
    VornUtils_registerHandle(type, nullptr, new int(10)); /* digest1 */
    VornUtils_registerHandle(type, nullptr, new int(20)); /* digest2 */
    ASSERT_NE(VornUtils_createHandleCommand(type, "digest1", describeHandle, nullptr, countCommandDelete), nullptr);
    EXPECT_EQ(VornUtils_createHandleCommand(type, "digest1", describeHandle, nullptr, nullptr), nullptr)
        << "a handle has one command";
    EXPECT_EQ(VornUtils_createHandleCommand(type, "digest9", describeHandle, nullptr, nullptr), nullptr);
    ASSERT_EQ(eval("digest1 a b"), TCL_OK) << result;
    EXPECT_EQ(result, "digest1 10 a b");

    /* Renaming the command away releases the object once and the handle goes. */
    ASSERT_EQ(eval("rename digest1 {}"), TCL_OK);
    EXPECT_EQ(released["digest1"], 1);
    EXPECT_EQ(commandDeletes, 1);
    EXPECT_EQ(VornUtils_findEntry(type, "digest1"), nullptr);

    /* Deleting the handle deletes its command; the command's delete callback
     * is only for a command deleted on its own. */
    ASSERT_NE(VornUtils_createHandleCommand(type, "digest2", describeHandle, nullptr, countCommandDelete), nullptr);
    ASSERT_EQ(VornUtils_deleteHandle(type, "digest2"), 0);
    EXPECT_EQ(released["digest2"], 1);
    EXPECT_EQ(commandDeletes, 1);
    EXPECT_EQ(eval("info commands digest*"), TCL_OK);
    EXPECT_EQ(result, "");

    /* A renamed command still reaches its handle, and detaching the handle
     * deletes the command without a release. */
    const char *name = VornUtils_registerHandle(type, nullptr, new int(30));
    ASSERT_STREQ(name, "digest3");
    ASSERT_NE(VornUtils_createHandleCommand(type, name, describeHandle, nullptr, countCommandDelete), nullptr);
    ASSERT_EQ(eval("rename digest3 other; other"), TCL_OK);
    EXPECT_EQ(result, "digest3 30");
    int *object = static_cast<int *>(VornUtils_detachHandle(type, "digest3"));
    ASSERT_NE(object, nullptr);
    delete object;
    EXPECT_EQ(released.count("digest3"), 0u);
    EXPECT_EQ(eval("info commands other"), TCL_OK);
    EXPECT_EQ(result, "");
}

TEST_F(Registry, HandleCommandsAndHandlesGoWithTheInterpreter)
{
    VornUtilsHandleType *type = digestType();
    VornUtils_registerHandle(type, nullptr, new int(1));
    VornUtils_registerHandle(type, nullptr, new int(2));
    ASSERT_NE(VornUtils_createHandleCommand(type, "digest1", describeHandle, nullptr, nullptr), nullptr);
    Tcl_DeleteInterp(interp);
    interp = nullptr;
    EXPECT_EQ(released["digest1"], 1);
    EXPECT_EQ(released["digest2"], 1);
}

TEST_F(Registry, TypeReferencesKeepItAlive)
{
    VornUtilsEnv *env = VornUtils_createEnv(interp, "layer");
    VornUtilsHandleType *type = VornUtils_getHandleType(env, "thing");
    VornUtils_setReleaseProc(type, countRelease);
    VornUtils_registerHandle(type, nullptr, new int(1));
    VornUtils_retainHandleType(type); /* as a command's client data would */
    VornUtils_releaseHandleType(type);
    EXPECT_EQ(released.count("thing1"), 0u);
    EXPECT_EQ(VornUtils_getHandleTypeInterp(type), interp);
    Tcl_DeleteInterp(interp);
    interp = nullptr;
    EXPECT_EQ(released["thing1"], 1);
}

TEST_F(Registry, DeletingTheInterpreterFinalizesEachEnvironmentOnce)
{
    const char *names[] = {"alpha", "beta", "gamma"};
    for (const char *name : names) {
        VornUtilsEnv *env = VornUtils_createEnv(interp, name);
        ASSERT_NE(env, nullptr);
        VornUtils_setClientData(env, const_cast<char *>(name));
        VornUtils_setFinalizer(env, recordFinalizer);
    }
    Tcl_Interp *deleted = interp;
    Tcl_DeleteInterp(interp);
    interp = nullptr;
    ASSERT_EQ(finalized.size(), 3u);
    std::sort(finalized.begin(), finalized.end());
    EXPECT_EQ(finalized, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    for (Tcl_Interp *seen : finalizedInterps) {
        EXPECT_EQ(seen, deleted);
    }
}

/* A thread that makes an interpreter with a registry and ends without
 * deleting it: its thread-exit handler releases the registry. Tcl lets only
 * the creating thread delete an interpreter, so a thread-exit handler
 * registered before the registry's (and so run after it) deletes it then and
 * records what had been released before and after. */
struct ThreadCase {
    Tcl_Interp *interp = nullptr;
    size_t finalizedBeforeDelete = 0;
    int releasedBeforeDelete = 0;
    bool envGoneBeforeDelete = false;
    size_t finalizedAfterDelete = 0;
    int releasedAfterDelete = 0;
};

void deleteLater(ClientData clientData)
{
    auto *work = static_cast<ThreadCase *>(clientData);
    work->finalizedBeforeDelete = finalized.size();
    work->releasedBeforeDelete = released["digest1"];
    work->envGoneBeforeDelete = VornUtils_getEnv(work->interp, "one") == nullptr;
    Tcl_DeleteInterp(work->interp);
    work->finalizedAfterDelete = finalized.size();
    work->releasedAfterDelete = released["digest1"];
}

Tcl_ThreadCreateType registryThread(ClientData clientData)
{
    auto *work = static_cast<ThreadCase *>(clientData);
    Tcl_CreateThreadExitHandler(deleteLater, work);
    work->interp = Tcl_CreateInterp();
    const char *names[] = {"one", "two", "three"};
    for (const char *name : names) {
        VornUtilsEnv *env = VornUtils_createEnv(work->interp, name);
        VornUtils_setClientData(env, const_cast<char *>(name));
        VornUtils_setFinalizer(env, recordFinalizer);
        VornUtilsHandleType *type = VornUtils_getHandleType(env, "digest");
        VornUtils_setReleaseProc(type, countRelease);
        VornUtils_registerHandle(type, nullptr, new int(1));
    }
    /* What Tcl_ExitThread does, returning instead of pthread_exit so that
     * ASan sees a plain thread end. */
    Tcl_FinalizeThread();
    TCL_THREAD_CREATE_RETURN;
}

TEST_F(Registry, ThreadExitReleasesTheRegistryOnce)
{
    ThreadCase work;
    Tcl_ThreadId thread;
    ASSERT_EQ(Tcl_CreateThread(&thread, registryThread, &work, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE),
              TCL_OK);
    int status = -1;
    ASSERT_EQ(Tcl_JoinThread(thread, &status), TCL_OK);
    EXPECT_EQ(work.finalizedBeforeDelete, 3u);
    EXPECT_EQ(work.releasedBeforeDelete, 3);
    EXPECT_TRUE(work.envGoneBeforeDelete);
    for (Tcl_Interp *seen : finalizedInterps) {
        EXPECT_EQ(seen, work.interp);
    }
    /* Deleting the interpreter afterwards released nothing twice. */
    EXPECT_EQ(work.finalizedAfterDelete, 3u);
    EXPECT_EQ(work.releasedAfterDelete, 3);
}

TEST_F(Registry, HandlesMoveBetweenInterpretersThroughTheProcessWideEnvironment)
{
    Tcl_Interp *other = Tcl_CreateInterp();
    VornUtilsHandleType *source = digestType();
    VornUtilsEnv *otherEnv = VornUtils_createEnv(other, "jov");
    VornUtilsHandleType *target = VornUtils_getHandleType(otherEnv, "digest");
    VornUtils_setReleaseProc(target, countRelease);

    {
        VornUtilsEnv *global = VornUtils_lockGlobalEnv("jov");
        ASSERT_NE(global, nullptr);
        VornUtils_setReleaseProc(VornUtils_getHandleType(global, "digest"), countRelease);
        EXPECT_EQ(VornUtils_getEnvInterp(global), nullptr);
        VornUtils_unlockGlobalEnv(global);
        EXPECT_EQ(VornUtils_lockGlobalEnv(""), nullptr);
    }

    VornUtils_registerHandle(source, nullptr, new int(1)); /* digest1 */
    VornUtils_registerHandle(source, nullptr, new int(2)); /* digest2 */
    ASSERT_NE(VornUtils_createHandleCommand(source, "digest2", describeHandle, nullptr, nullptr), nullptr);

    /* A to the process-wide environment: a new name there, no release, the
     * handle and its command gone from A. */
    const char *globalName = VornUtils_detachGlobalHandle(source, "jov", "digest", "digest2");
    ASSERT_NE(globalName, nullptr);
    std::string moved = globalName;
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(VornUtils_getHandle(source, "digest2"), nullptr);
    EXPECT_EQ(eval("info commands digest2"), TCL_OK);
    EXPECT_EQ(result, "");
    EXPECT_EQ(VornUtils_detachGlobalHandle(source, "jov", "digest", "digest2"), nullptr);

    /* Into B: a name generated for B, whose commands are checked. */
    ASSERT_EQ(Tcl_Eval(other, "proc digest1 {} {}"), TCL_OK);
    const char *attached = VornUtils_attachGlobalHandle(target, "jov", "digest", moved.c_str());
    ASSERT_STREQ(attached, "digest3");
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(*static_cast<int *>(VornUtils_getHandle(target, "digest3")), 2);
    EXPECT_EQ(VornUtils_attachGlobalHandle(target, "jov", "digest", moved.c_str()), nullptr);

    /* Back out of B and disposed of: one release. */
    globalName = VornUtils_detachGlobalHandle(target, "jov", "digest", "digest3");
    ASSERT_NE(globalName, nullptr);
    moved = globalName;
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(VornUtils_disposeGlobalHandle(nullptr, "jov", "digest", moved.c_str()), 0);
    EXPECT_EQ(released[moved], 1);
    EXPECT_EQ(VornUtils_disposeGlobalHandle(nullptr, "jov", "digest", moved.c_str()), 1);
    EXPECT_EQ(VornUtils_disposeGlobalHandle(nullptr, "", "digest", moved.c_str()), 1);

    Tcl_DeleteInterp(other);
    EXPECT_EQ(released.size(), 1u); /* B held no other handle; A's digest1 goes in TearDown */
}

/* A release procedure of a process-wide type runs under the module mutex
 * and may take it again. */
int nestedLocks = 0;
void releaseUnderLock(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    VornUtilsEnv *env = VornUtils_lockGlobalEnv("nested");
    nestedLocks += env != nullptr;
    VornUtils_unlockGlobalEnv(env);
    delete static_cast<int *>(object);
}

TEST_F(Registry, ReleaseProcedureMayLockTheProcessWideEnvironment)
{
    VornUtilsHandleType *type = digestType();
    VornUtilsEnv *global = VornUtils_lockGlobalEnv("nested");
    ASSERT_NE(global, nullptr);
    VornUtilsHandleType *globalType = VornUtils_getHandleType(global, "digest");
    VornUtils_setReleaseProc(globalType, releaseUnderLock);
    VornUtils_unlockGlobalEnv(global);
    VornUtils_registerHandle(type, "mine", new int(1));
    const char *name = VornUtils_detachGlobalHandle(type, "nested", "digest", "mine");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(VornUtils_disposeGlobalHandle(nullptr, "nested", "digest", std::string(name).c_str()), 0);
    EXPECT_EQ(nestedLocks, 1);
}

/* The process-wide registry goes at process exit, through the framework's
 * exit handlers: in a child that ends through Tcl_Exit, a process-wide
 * environment is finalised and its handle released (and, under ASan,
 * nothing leaks). */
void announceRelease(VornUtilsHandleType *, const char *name, void *object, VornUtilsHandle *)
{
    fprintf(stderr, "released %s\n", name);
    delete static_cast<int *>(object);
}

void processWideChild(Tcl_Interp *interp)
{
    VornUtils_createEnv(interp, "jov"); /* makes the process-wide registry */
    VornUtilsEnv *global = VornUtils_lockGlobalEnv("atexit");
    if (global == nullptr) {
        Tcl_Exit(2);
    }
    VornUtils_setFinalizer(global, [](Tcl_Interp *owner, VornUtilsEnv *) {
        fprintf(stderr, "finalized %s\n", owner == nullptr ? "without interpreter" : "with interpreter");
    });
    VornUtilsHandleType *type = VornUtils_getHandleType(global, "digest");
    VornUtils_setReleaseProc(type, announceRelease);
    VornUtils_registerHandle(type, nullptr, new int(1));
    VornUtils_unlockGlobalEnv(global);
    Tcl_DeleteInterp(interp);
    fprintf(stderr, "exiting\n");
    Tcl_Exit(0);
}

TEST_F(Registry, ProcessWideRegistryGoesAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(processWideChild(interp), ::testing::ExitedWithCode(0),
                "exiting\nfinalized without interpreter\nreleased digest1\n");
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    Tcl_Finalize();
    return status;
}
