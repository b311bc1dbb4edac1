/*
 * test_options_match.cpp -- abbreviated option names: exact names win,
 * prefixes count their candidates, and the candidates can be listed.
 */
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a possibly shortened text is resolved to an option name. Each test fills a
// JovOptions, asks JovOptions_match for a node and a candidate count, and compares both with a
// table through expectMatches. The nodes are red-black tree nodes, so values are set and read with
// the JovRBTree functions, and this helper turns a node into its name for comparison.
std::string nameOf(JovRBTreeNode *node)
{
    int32_t length = 0;
    const char *name = JovOptions_getOption(node, &length);
    return name != nullptr ? std::string(name, static_cast<size_t>(length)) : std::string("<null>");
}

struct MatchRow {
    const char *text;
    const char *option; /* null: no match */
    int count;
};

void expectMatches(JovOptions *options, const MatchRow *rows, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].text);
        // No row expects -1, so a match that left the count unwritten would fail, also when it
        // finds nothing.
        int count = -1;
        JovRBTreeNode *node = JovOptions_match(options, rows[i].text, -1, &count);
        EXPECT_EQ(count, rows[i].count);
        if (rows[i].option == nullptr) {
            EXPECT_EQ(node, nullptr);
        } else {
            EXPECT_EQ(nameOf(node), rows[i].option);
        }
    }
}

TEST(Options, Abbreviations)
{
    JovOptions *options = JovOptions_create();
    ASSERT_NE(options, nullptr);
    for (const char *name : {"-height", "-width", "-wrap"}) {
        ASSERT_NE(JovOptions_add(options, name, -1), nullptr);
    }
    const MatchRow rows[] = {
        {"-w", "-width", 2},   /* ambiguous: the first candidate and the count */
        {"-wi", "-width", 1},
        {"-wr", "-wrap", 1},
        {"-height", "-height", 1},
        {"-h", "-height", 1},
        {"-x", nullptr, 0},
        {"-widthx", nullptr, 0},
        {"-", "-height", 3},
        {"", nullptr, 0},
    };
    expectMatches(options, rows, sizeof rows / sizeof rows[0]);
    /* The caller lists ambiguous candidates by walking on. */
    int count;
    // Candidates are neighbours in name order. The walk takes no text and does not stop at the
    // last candidate, so the count has to bound it: after -height, the only match for "-h", it
    // would go on to -width.
    JovRBTreeNode *first = JovOptions_match(options, "-w", -1, &count);
    EXPECT_EQ(nameOf(JovOptions_getNext(options, first)), "-wrap");
    EXPECT_EQ(JovOptions_getNext(options, JovOptions_getNext(options, first)), nullptr);
    JovOptions_release(options);
}

// "-font" is also a prefix of "-fontsize", yet the exact name counts as 1 candidate, while "-fo"
// counts 2.
TEST(Options, ExactNameWinsOverLongerOnes)
{
    JovOptions *options = JovOptions_create();
    JovOptions_add(options, "-font", -1);
    JovOptions_add(options, "-fontsize", -1);
    const MatchRow rows[] = {
        {"-font", "-font", 1},
        {"-fo", "-font", 2},
        {"-fonts", "-fontsize", 1},
    };
    expectMatches(options, rows, sizeof rows / sizeof rows[0]);
    JovOptions_release(options);
}

TEST(Options, AddRulesAndValues)
{
    JovOptions *options = JovOptions_create();
    EXPECT_EQ(JovOptions_add(options, "", -1), nullptr);
    EXPECT_EQ(JovOptions_add(options, "-x", 0), nullptr);
    EXPECT_EQ(JovOptions_add(options, nullptr, -1), nullptr);
    EXPECT_EQ(JovOptions_add(nullptr, "-x", -1), nullptr);
    JovRBTreeNode *node = JovOptions_add(options, "-color", -1);
    EXPECT_EQ(JovOptions_add(options, "-colorful", 6), node); /* the first six bytes */
    // The value is stored on the node itself, so a null tree is accepted here.
    EXPECT_EQ(JovRBTree_setValue(nullptr, node, "red", -1), 0);
    int count;
    JovRBTreeNode *found = JovOptions_match(options, "-col", -1, &count);
    EXPECT_EQ(found, node);
    EXPECT_STREQ(static_cast<const char *>(JovRBTree_value(found, nullptr)), "red");
    // Length 0 makes the text empty whatever its bytes are, and an empty text matches nothing.
    EXPECT_EQ(JovOptions_match(options, "-col", 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(JovOptions_match(nullptr, "-col", -1, &count), nullptr);
    EXPECT_EQ(JovOptions_getNext(options, nullptr), nullptr);
    JovOptions_release(options);
}

} // namespace
