/*
 * test_engine_exitpaths.cpp -- the vorn executable ends cleanly on every exit
 * path: the end of a script, `exit`, an error, the deletion of the main
 * interpreter, the end of standard input and a panic. Each case runs the
 * executable of this build; in a sanitizer build a leak or a runtime error
 * report fails the case.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ExitCase {
    const char *name;
    const char *script; /* null: no script, standard input is `input` */
    const char *input;
    int status;
    const char *stderrHas; /* expected in standard error, or null */
};

const ExitCase exitCases[] = {
    {"end", "puts done", "", 0, nullptr},
    {"exit", "exit 3", "", 3, nullptr},
    {"error", "proc f {} {error boom}\nf", "", 1, "(procedure \"f\" line 1)"},
    {"deleteInterp", "set before 1\n::vorn::testhook::deleteInterp", "", 0, nullptr},
    /* Commands after the deletion fail: status 1. */
    {"deleteInterpThenMore", "::vorn::testhook::deleteInterp\nset after 1", "", 1, nullptr},
    {"stdinEnd", nullptr, "set x 1\n", 0, nullptr},
    {"stdinExit", nullptr, "exit 5\n", 5, nullptr},
    {"stdinError", nullptr, "error oops\n", 0, "oops"},
    {"panic", "::vorn::testhook::panic {bad state}", "", 1, "bad state"},
    {"redefinedExit", nullptr, "rename exit {}\nproc exit args {}\n", 0, nullptr},
};

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EngineExitPaths, EveryPathEndsCleanly)
{
    const char *build = getenv("BUILD_DIR");
    ASSERT_NE(build, nullptr) << "BUILD_DIR is not set";
    std::string vorn = std::string(build) + "/vorn/vorn-testhooks";
    char pattern[] = "/tmp/vorn-exitpaths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    for (const ExitCase &exitCase : exitCases) {
        std::string script = dir + "/" + exitCase.name + ".tcl";
        std::string input = dir + "/" + exitCase.name + ".in";
        std::string errors = dir + "/" + exitCase.name + ".err";
        std::ofstream(input) << exitCase.input;
        std::string command = "VORN_TEST_HOOKS=1 '" + vorn + "'";
        if (exitCase.script != nullptr) {
            std::ofstream(script) << exitCase.script << "\n";
            command += " '" + script + "'";
        }
        command += " < '" + input + "' > /dev/null 2> '" + errors + "'";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << exitCase.name;
        std::string stderrText = readFile(errors);
        EXPECT_EQ(WEXITSTATUS(status), exitCase.status) << exitCase.name << ": " << stderrText;
        if (exitCase.stderrHas != nullptr) {
            EXPECT_NE(stderrText.find(exitCase.stderrHas), std::string::npos) << exitCase.name << ": " << stderrText;
        }
        EXPECT_EQ(stderrText.find("Sanitizer"), std::string::npos) << exitCase.name << ": " << stderrText;
        EXPECT_EQ(stderrText.find("runtime error"), std::string::npos) << exitCase.name << ": " << stderrText;
    }
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

} // namespace
