// The static package table: registration, the version record, declarations
// and their failures, in a plain Tcl interpreter.
#include <gtest/gtest.h>
#include <string>

#include "imvara/package.h"
#include "jovmind/package.h"
#include "jovdio/package.h"
#include "jovgpu/package.h"
#include "jovhtml/package.h"
#include "jovscript/package.h"
#include "jovtcl/package.h"
#include "jovwasm/package.h"
#include "mtls/package.h"
#include "tclsee/package.h"
#include "vorn/crypto.h"
#include "vorn/packages.h"
#include "vorn/statictable.h"
#include "vorn/zvfs.h"

namespace {

// Puts made-up packages and the engine's real batches into the static package table, declares them
// in a fresh interpreter, and asks Tcl's own package and load commands what arrived. Control runs
// from registration, which can do without an interpreter, through declaration, which gives a
// versioned package its load script, to the init function once that script runs. The fixture
// replaces the interpreter for each test but takes nothing out of the table, so the made-up
// packages carry different names from test to test.
int fakeInitCalls = 0;

int fakeInit(Tcl_Interp *interp)
{
    fakeInitCalls++;
    // The provided name is fixed, whichever entry was loaded: loading tablebare makes tablefake
    // 1.5 present, and the test of unversioned packages relies on that.
    return Tcl_PkgProvide(interp, "tablefake", "1.5");
}

class StaticTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        // A failed assertion here makes GoogleTest skip the test body, while TearDown still
        // deletes the interpreter.
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    std::string eval(const char *script)
    {
        status = Tcl_Eval(interp, script);
        // The return value is a copy, because the next Tcl_Eval replaces the interpreter's result.
        // On an error it holds the message, and status tells the two apart.
        return Tcl_GetStringResult(interp);
    }

    Tcl_Interp *interp = nullptr;
    int status = TCL_OK;
};

TEST_F(StaticTable, RejectsMissingNames)
{
    EXPECT_EQ(registerStaticPackage(interp, nullptr, "1.0", fakeInit, nullptr), 1);
    EXPECT_EQ(registerStaticPackage(interp, "", "1.0", fakeInit, nullptr), 1);
    EXPECT_EQ(reRegisterStaticPackage(interp, ""), 1);
    EXPECT_EQ(reRegisterStaticPackage(interp, "never-registered"), 1);
    EXPECT_EQ(declareStaticPackages(nullptr), 1);
}

TEST_F(StaticTable, VersionedPackageIsDeclaredAndLoads)
{
    ASSERT_EQ(registerStaticPackage(nullptr, "tablefake", "1.5", fakeInit, nullptr), 0);
    // Registration alone leaves the interpreter untouched: with no script set, `package ifneeded`
    // returns an empty string until the declaration below.
    EXPECT_EQ(eval("package ifneeded tablefake 1.5"), "");
    ASSERT_EQ(declareStaticPackages(interp), 0);
    EXPECT_EQ(eval("package ifneeded tablefake 1.5"), "load {} tablefake");
    // The counter is never reset, so the test compares it with a snapshot instead of a fixed
    // number.
    int before = fakeInitCalls;
    EXPECT_EQ(eval("package require tablefake"), "1.5");
    EXPECT_EQ(fakeInitCalls, before + 1);
}

TEST_F(StaticTable, UnversionedPackageLoadsButIsNotDeclared)
{
    ASSERT_EQ(registerStaticPackage(nullptr, "tablebare", nullptr, fakeInit, nullptr), 0);
    ASSERT_EQ(declareStaticPackages(interp), 0);
    // The entry exists, but without a version there is nothing to declare, so the answer is the
    // same 1 as for an unknown name.
    EXPECT_EQ(reRegisterStaticPackage(interp, "tablebare"), 1);
    eval("package require tablebare");
    EXPECT_EQ(status, TCL_ERROR);
    EXPECT_EQ(eval("load {} tablebare; package present tablefake"), "1.5");
}

TEST_F(StaticTable, ReRegisterDeclaresOnePackage)
{
    ASSERT_EQ(registerStaticPackage(nullptr, "tableone", "2.1", fakeInit, nullptr), 0);
    EXPECT_EQ(reRegisterStaticPackage(interp, "tableone"), TCL_OK);
    EXPECT_EQ(eval("package ifneeded tableone 2.1"), "load {} tableone");
}

TEST_F(StaticTable, FailingDeclarationIsLoggedAndSkipped)
{
    // Registration accepts the malformed version; it is the declaration that fails on it. That
    // failure must reach the log without changing the overall result 0 or stopping tablefine.
    ASSERT_EQ(registerStaticPackage(nullptr, "tablebroken", "not-a-version", fakeInit, nullptr), 0);
    ASSERT_EQ(registerStaticPackage(nullptr, "tablefine", "3.0", fakeInit, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(declareStaticPackages(interp), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to declare package tablebroken not-a-version"), std::string::npos) << log;
    EXPECT_EQ(eval("package ifneeded tablefine 3.0"), "load {} tablefine");
}

TEST_F(StaticTable, DeletedInterpreterIsRefused)
{
    Tcl_Interp *other = Tcl_CreateInterp();
    // Keeps the interpreter's memory valid after Tcl_DeleteInterp, so that the call below can look
    // at a deleted interpreter. Tcl_Release then lets it go.
    Tcl_Preserve(other);
    Tcl_DeleteInterp(other);
    EXPECT_EQ(declareStaticPackages(other), 1);
    Tcl_Release(other);
}

TEST_F(StaticTable, Batch1RegistersTheEnginePackages)
{
    ASSERT_EQ(registerStaticBatch1(interp), 0);
    ASSERT_EQ(declareStaticPackages(interp), 0);
    EXPECT_EQ(eval("package ifneeded w32kit " VORN_W32KIT_VERSION), "load {} w32kit");
    EXPECT_EQ(eval("load {} system; ::syscall::system hash {}"), "-1119235827");
    // The checksum comes back as a signed 32-bit number: CRC-32 of these nine digits is
    // 0xCBF43926, or 3421780262, and 3421780262 - 4294967296 = -873187034.
    EXPECT_EQ(eval("load {} zlib; zlib crc32 123456789"), "-873187034");
}

/* Every package of the table is declared with the version of its
 * package.h (the engine's own: of its header), and `package require` gives
 * that version, the same one the package provides. */
TEST_F(StaticTable, EveryPackageGivesTheVersionOfItsPackageHeader)
{
    struct Case {
        const char *name;
        const char *version;
        bool require; /* false: Tk is not here, or it lives in the loadable module */
    };
    const Case cases[] = {
        {JOVTCL_PACKAGE_NAME, JOVTCL_PACKAGE_VERSION, true},
        {MTLS_PACKAGE_NAME, MTLS_PACKAGE_VERSION, true},
        {JOVDIO_PACKAGE_NAME, JOVDIO_PACKAGE_VERSION, true},
        {JOVGPU_PACKAGE_NAME, JOVGPU_PACKAGE_VERSION, true},
        {JOVWASM_PACKAGE_NAME, JOVWASM_PACKAGE_VERSION, true},
        {IMVARA_PACKAGE_NAME, IMVARA_PACKAGE_VERSION, true},
        {IMVARAVISION_PACKAGE_NAME, IMVARAVISION_PACKAGE_VERSION, true},
        {"w32kit", VORN_W32KIT_VERSION, true},
        {"zvfs", VORN_ZVFS_VERSION, true},
        {"vorn::crypto", VORN_CRYPTO_VERSION, true},
        {JOVHTML_PACKAGE_NAME, JOVHTML_PACKAGE_VERSION, false}, /* needs Tk */
        {JOVSCRIPT_PACKAGE_NAME, JOVSCRIPT_PACKAGE_VERSION, false},
        {TCLSEE_PACKAGE_NAME, TCLSEE_PACKAGE_VERSION, false},
    };
    // All three batches have to be in the table before the one declaration, since the cases draw
    // on packages from the whole set.
    ASSERT_EQ(registerStaticBatch1(interp), 0);
    ASSERT_EQ(registerStaticBatch2(interp), 0);
    ASSERT_EQ(registerStaticBatch3(interp), 0);
    ASSERT_EQ(declareStaticPackages(interp), 0);
    for (const Case &c : cases) {
        std::string name = c.name;
        // `package versions` lists each version that has a load script, so equality also shows
        // that no second version was declared. It loads nothing, which lets the rows marked false
        // be checked too.
        EXPECT_EQ(eval(("package versions " + name).c_str()), c.version) << name;
        if (c.require) {
            EXPECT_EQ(eval(("package require " + name).c_str()), c.version) << name;
            EXPECT_EQ(status, TCL_OK) << name;
            EXPECT_EQ(eval(("package present " + name).c_str()), c.version) << name;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Has to run before SetUp creates the first interpreter, as it prepares the Tcl library for
    // use.
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
