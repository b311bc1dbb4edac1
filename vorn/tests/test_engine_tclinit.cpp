/*
 * test_engine_tclinit.cpp -- the main interpreter's tclInit command, which
 * Tcl_Init calls instead of Tcl's own procedure: for each init.tcl below,
 * an interpreter initialised through the command ends as one initialised
 * through Tcl's procedure (the oracle): the same result or message, the
 * same variables, the same `info script` and `info frame` inside the file
 * (where the file's top level is run command by command, its frames also
 * name their level, 0).
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "libinit.h"
#include "vornpkg/tclcompat.h"

namespace {

struct Outcome {
    int code;
    std::string result;
    std::string seen; /* the file's report, when it set ::report */
    bool tclInitLeft;
    bool defaultLibraryLeft;
};

/* An interpreter with tcl_library at dir, initialised by Tcl_Init, either
 * through the engine's command or through Tcl's own procedure. */
Outcome initialise(const std::string &dir, bool engineCommand)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_SetVar2(interp, "tcl_library", nullptr, dir.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "tclDefaultLibrary", nullptr, "/nowhere", TCL_GLOBAL_ONLY);
    if (engineCommand) {
        vornCreateTclInit(interp);
        EXPECT_NE(Tcl_FindCommand(interp, "tclInit", nullptr, TCL_GLOBAL_ONLY), nullptr);
    }
    Outcome out;
    out.code = Tcl_Init(interp);
    out.result = Tcl_GetStringResult(interp);
    const char *report = Tcl_GetVar2(interp, "report", nullptr, TCL_GLOBAL_ONLY);
    out.seen = report != nullptr ? report : "<unset>";
    out.tclInitLeft = Tcl_FindCommand(interp, "tclInit", nullptr, TCL_GLOBAL_ONLY) != nullptr;
    out.defaultLibraryLeft = Tcl_GetVar2(interp, "tclDefaultLibrary", nullptr, TCL_GLOBAL_ONLY) != nullptr;
    Tcl_DeleteInterp(interp);
    return out;
}

class TclInit : public ::testing::Test {
protected:
    std::string dir;

    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        char pattern[] = "/tmp/vorn-tclinit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        unlink((dir + "/init.tcl").c_str());
        rmdir(dir.c_str());
    }

    void write(const std::string &text)
    {
        FILE *file = fopen((dir + "/init.tcl").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
};

TEST_F(TclInit, EndsAsTclsOwnProcedureDoes)
{
    struct Case {
        const char *name;
        const char *script;
        int code;
        const char *seen;
    };
    const Case cases[] = {
        {"plain", "set ::report [list [info script] [info level]]\n", TCL_OK, nullptr},
        {"procedure location",
         "\n\nproc where {} {\n    return [dict remove [info frame 0] level]\n}\nset ::report [where]\n", TCL_OK,
         nullptr},
        {"return ends the file", "set ::report 1\nreturn\nset ::report 2\n", TCL_OK, "1"},
        {"return with a code", "set ::report 1\nreturn -code error stop\n", TCL_ERROR, "1"},
        {"byte order mark and ^Z", "\xEF\xBB\xBFset ::report ok\n\x1Aset ::report past-the-end\n", TCL_OK, "ok"},
        /* At the file's top level a frame also names its level (0). */
        {"continuation lines", "set ::report [list a \\\n b [dict remove [info frame 0] level]]\n", TCL_OK, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.script);
        Outcome ours = initialise(dir, true);
        Outcome tcls = initialise(dir, false);
        EXPECT_EQ(ours.code, c.code) << ours.result;
        EXPECT_EQ(ours.code, tcls.code);
        if (c.code == TCL_OK) {
            EXPECT_EQ(ours.result, tcls.result);
        }
        EXPECT_EQ(ours.seen, tcls.seen);
        if (c.seen != nullptr) {
            EXPECT_EQ(ours.seen, c.seen);
        }
        EXPECT_FALSE(ours.tclInitLeft);
        EXPECT_EQ(ours.defaultLibraryLeft, tcls.defaultLibraryLeft);
    }
}

/* Without a usable init.tcl the message is Tcl's: word for word when the
 * file is missing; when it fails, the file's own error and where it
 * happened, then Tcl's closing words (Tcl's trace goes on through its
 * procedure's `uplevel`, which the command does not have). */
TEST_F(TclInit, UnusableLibraryGivesTclsMessage)
{
    Outcome ours = initialise(dir, true);
    Outcome tcls = initialise(dir, false);
    EXPECT_EQ(ours.code, TCL_ERROR);
    EXPECT_EQ(tcls.code, TCL_ERROR);
    EXPECT_EQ(ours.result, tcls.result);
    EXPECT_EQ(ours.result.rfind("Can't find a usable init.tcl in the following directories: \n    " + dir + "\n\n", 0),
              0u)
        << ours.result;
    EXPECT_FALSE(ours.defaultLibraryLeft);

    write("set x 1\nerror boom\n");
    ours = initialise(dir, true);
    tcls = initialise(dir, false);
    EXPECT_EQ(ours.code, TCL_ERROR);
    std::string where = "(file \"" + dir + "/init.tcl\" line 2)";
    size_t ourEnd = ours.result.find(where);
    size_t tclEnd = tcls.result.find(where);
    ASSERT_NE(ourEnd, std::string::npos) << ours.result;
    ASSERT_NE(tclEnd, std::string::npos) << tcls.result;
    EXPECT_EQ(ours.result.substr(0, ourEnd), tcls.result.substr(0, tclEnd));
    const std::string close = "\n\n\nThis probably means that Tcl wasn't installed properly.\n";
    ASSERT_GE(ours.result.size(), close.size());
    EXPECT_EQ(ours.result.substr(ours.result.size() - close.size()), close);
    EXPECT_EQ(tcls.result.substr(tcls.result.size() - close.size()), close);
    EXPECT_FALSE(ours.tclInitLeft);
    EXPECT_FALSE(ours.defaultLibraryLeft);
}

} // namespace
