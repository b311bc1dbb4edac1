/*
 * test_shell_module.cpp -- the module pattern: a layer's package init makes
 * its environment, client data and commands and provides the package; the
 * finaliser frees the state when the interpreter goes; and once Tcl's exit
 * handlers have run, the layer's global init fails for good.
 */
#include <gtest/gtest.h>

#include <string>

#include "vornpkg/module.h"

namespace {

int commandsMade = 0;
int interpFinis = 0;
int globalFinis = 0;

struct XData {
    VornModuleData base;
    int counter;
};

int xCount(ClientData clientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    auto *data = static_cast<XData *>(clientData);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(++data->counter));
    return TCL_OK;
}

int xCreateCommands(Tcl_Interp *interp, VornUtilsEnv *, VornModuleData *data)
{
    commandsMade++;
    Tcl_CreateObjCommand(interp, "::demo::count", xCount, data, nullptr);
    return TCL_OK;
}

void xInterpFini(Tcl_Interp *, VornUtilsEnv *, VornModuleData *data)
{
    EXPECT_EQ(data->module->packageName, std::string("demo"));
    interpFinis++;
}

int xTable(void *table)
{
    *static_cast<int *>(table) = 42;
    return 0;
}

VornModule demoModule = {
    "demo", "1.5", "demo", "demotcl::init", "Demotcl", sizeof(XData), xTable, nullptr, nullptr,
    xCreateCommands, xInterpFini, VORN_MODULE_STATE_INIT,
};

/* A layer whose command creation fails. */
VornModule brokenModule = {
    "broken", "0.1", "broken", "broken", nullptr, 0, nullptr, nullptr, nullptr,
    [](Tcl_Interp *interp, VornUtilsEnv *, VornModuleData *) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no commands today", -1));
        return TCL_ERROR;
    },
    nullptr, VORN_MODULE_STATE_INIT,
};

} // namespace

/* The layer of the exit test: nothing but its global init. */
VornModule xModule = {
    "x", "0.1", "x", "x", "X", 0, nullptr, nullptr, [] { globalFinis++; }, nullptr, nullptr,
    VORN_MODULE_STATE_INIT,
};

VORN_MODULE_DECLARE(Demo)
VORN_MODULE_DEFINE(Demo, demoModule)
VORN_MODULE_DECLARE(X)
VORN_MODULE_DEFINE(X, xModule)

TEST(Module, InitProvidesThePackageAndFinaliserFreesItsState)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(Demo_getEnv(interp), nullptr);
    ASSERT_EQ(Demo_InitStandAlone(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(commandsMade, 1);
    VornUtilsEnv *env = Demo_getEnv(interp);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Demo_PreInit(interp), env);
    auto *data = static_cast<XData *>(VornUtils_getClientData(env));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->base.interp, interp);
    int table = 0;
    ASSERT_NE(VornUtils_getStubInit(env), nullptr);
    EXPECT_EQ(VornUtils_getStubInit(env)(&table), 0);
    EXPECT_EQ(table, 42);
    ASSERT_EQ(Tcl_Eval(interp, "list [package present demo] [::demo::count] [::demo::count]"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "1.5 1 2");

    /* Reached through load like the static package table does. */
    Tcl_Interp *second = Tcl_CreateInterp();
    Tcl_StaticLibrary(nullptr, "Demo", Demo_InitStandAlone, Demo_InitStandAlone);
    ASSERT_EQ(Tcl_Eval(second, "load {} Demo; ::demo::count"), TCL_OK) << Tcl_GetStringResult(second);
    EXPECT_STREQ(Tcl_GetStringResult(second), "1");
    Tcl_DeleteInterp(second);
    EXPECT_EQ(interpFinis, 1);

    Tcl_DeleteInterp(interp);
    EXPECT_EQ(interpFinis, 2);
}

TEST(Module, FailedCommandCreationLeavesNoState)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(VornModule_initStandAlone(&brokenModule, interp), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "no commands today");
    EXPECT_EQ(VornUtils_getClientData(VornModule_getEnv(&brokenModule, interp)), nullptr);
    EXPECT_EQ(Tcl_Eval(interp, "package present broken"), TCL_ERROR);
    Tcl_DeleteInterp(interp);
}

/* What the exit test sees from a Tcl exit handler registered before the
 * layer's global init, so run after the layer's global fini. */
struct AfterExit {
    Tcl_Interp *interp = nullptr;
    int finisBefore = -1;
    int status = -1;
    std::string result;
    int preInitNull = 0;
    int initStatus = -1;
    std::string initResult;
};
AfterExit afterExit;

void probeAfterExit(ClientData)
{
    Tcl_Interp *interp = afterExit.interp;
    afterExit.finisBefore = globalFinis;
    afterExit.status = X_GlobalInit(interp);
    afterExit.result = Tcl_GetStringResult(interp);
    afterExit.preInitNull = X_PreInit(interp) == nullptr;
    afterExit.initStatus = X_InitStandAlone(interp);
    afterExit.initResult = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
}

/* Runs last: it finalises Tcl. */
TEST(Module, GlobalInitFailsAfterTclExitHandlers)
{
    afterExit.interp = Tcl_CreateInterp();
    Tcl_CreateExitHandler(probeAfterExit, nullptr);
    ASSERT_EQ(X_GlobalInit(afterExit.interp), 0);
    ASSERT_EQ(X_GlobalInit(nullptr), 0);
    EXPECT_EQ(globalFinis, 0);

    Tcl_Finalize();
    EXPECT_EQ(globalFinis, 1);
    EXPECT_EQ(afterExit.finisBefore, 1);
    EXPECT_EQ(afterExit.status, 1);
    EXPECT_EQ(afterExit.result, "package 'x' global initialization failed");
    EXPECT_EQ(afterExit.preInitNull, 1);
    EXPECT_EQ(afterExit.initStatus, TCL_ERROR);
    EXPECT_EQ(afterExit.initResult, "package 'x' global initialization failed");
    EXPECT_EQ(X_GlobalInit(nullptr), 1);
}

int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(shuffle) = false;
    return RUN_ALL_TESTS(); /* the last test finalises Tcl */
}
