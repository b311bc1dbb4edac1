/*
 * test_engine_arguments.cpp -- the single-instance scan of the command line:
 * which -vornid value is taken and when -applet is noticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/engine.h"

namespace {

struct ScanCase {
    std::vector<std::string> arguments; /* after the program name */
    const char *id;                     /* expected id, null for none */
    int applet;
};

const ScanCase scanCases[] = {
    {{"-vornid", "A", "-vornid", "B", "x"}, "B", 0},  /* the last pair wins */
    {{"x.tcl", "-vornid", "A"}, "A", 0},              /* a script first: the scan starts after it */
    {{"-applet", "-vornid", "A"}, "A", 1},
    {{"-vornid"}, nullptr, 0},                        /* a lone -vornid takes nothing */
    {{"x.tcl", "-vornid"}, nullptr, 0},
    {{"-gui", "-vornid", "A"}, nullptr, 0},           /* -gui starts the scan and stops it */
    {{"x.tcl", "y", "-vornid", "A"}, nullptr, 0},     /* only the leading run counts */
    {{"-applet"}, nullptr, 1},
    {{}, nullptr, 0},
    {{"-vornid", "A", "x", "-vornid", "B"}, "A", 0},
};

TEST(EngineArguments, VornidScanTable)
{
    for (const ScanCase &scan : scanCases) {
        std::vector<std::string> words = {"vorn"};
        words.insert(words.end(), scan.arguments.begin(), scan.arguments.end());
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        int applet = -1;
        int index = vornScanArguments(int(words.size()), argv.data(), &applet);
        std::string label = ::testing::PrintToString(scan.arguments);
        EXPECT_EQ(applet, scan.applet) << label;
        if (scan.id == nullptr) {
            EXPECT_EQ(index, -1) << label;
        } else {
            ASSERT_GE(index, 1) << label;
            EXPECT_STREQ(argv[index], scan.id) << label;
        }
    }
}

TEST(EngineArguments, NoArgumentsAtAll)
{
    char program[] = "vorn";
    char *argv[] = {program, nullptr};
    int applet = -1;
    EXPECT_EQ(vornScanArguments(0, argv, &applet), -1);
    EXPECT_EQ(applet, 0);
    EXPECT_EQ(vornScanArguments(1, argv, nullptr), -1);
}

} // namespace
