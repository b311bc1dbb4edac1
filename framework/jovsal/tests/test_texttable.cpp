/*
 * test_texttable.cpp -- text tables made at compile time: every text comes
 * back whole and NUL-terminated at its index, and as a view of its length
 * (empty texts and texts sharing prefixes included); values picked from
 * rows stay beside their texts, and the pointer lists and rows made from
 * them on first use are null-ended, point into the table and are made once.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "jovsal/texttable.hpp"

namespace {

struct Row {
    std::string_view name;
    int value;
};

constexpr auto kRows = [] { return std::to_array<Row>({{"alpha", 1}, {"", 2}, {"alphabet", 3}, {"z", -4}}); };
constexpr auto kNames = jov::makeTextTable(kRows, [](const Row &row) { return row.name; });
constexpr auto kValues = jov::mapRows(kRows, [](const Row &row) { return row.value; });
constexpr auto kWords = jov::makeTextTable([] { return std::to_array<std::string_view>({"ADD", "MUL", "SUB"}); });

static_assert(kNames.size() == 4 && kWords.size() == 3);
static_assert(sizeof kNames.text == 5 + 1 + 0 + 1 + 8 + 1 + 1 + 1, "texts and their terminators, nothing more");

TEST(TextTable, EveryTextAtItsIndex)
{
    const char *expected[] = {"alpha", "", "alphabet", "z"};
    for (size_t i = 0; i < kNames.size(); i++) {
        EXPECT_STREQ(kNames[i], expected[i]) << i;
        EXPECT_EQ(kNames[i][std::strlen(expected[i])], '\0');
        EXPECT_EQ(kNames.view(i), std::string_view(expected[i])) << i;
        EXPECT_EQ(kNames.view(i).data(), kNames[i]) << i;
    }
    EXPECT_STREQ(kWords[0], "ADD");
    EXPECT_STREQ(kWords[2], "SUB");
}

TEST(TextTable, ValuesStayBesideTheirTexts)
{
    const int expected[] = {1, 2, 3, -4};
    ASSERT_EQ(kValues.size(), 4u);
    for (size_t i = 0; i < kValues.size(); i++) {
        EXPECT_EQ(kValues[i], expected[i]) << kNames[i];
    }
}

struct PointerRow {
    const char *name;
    int value;
};

TEST(TextTable, NameListIsNullEndedAndMadeOnce)
{
    const char *const *names = jov::nameList<kNames>();
    for (size_t i = 0; i < kNames.size(); i++) {
        EXPECT_EQ(names[i], kNames[i]) << i;
    }
    EXPECT_EQ(names[kNames.size()], nullptr);
    EXPECT_EQ(jov::nameList<kNames>(), names);
    EXPECT_EQ(jov::nameList<kWords>()[3], nullptr);
}

TEST(TextTable, RowListPairsTextsAndValuesThenAZeroRow)
{
    const PointerRow *rows = jov::rowList<PointerRow, kNames, kValues>();
    for (size_t i = 0; i < kNames.size(); i++) {
        EXPECT_EQ(rows[i].name, kNames[i]) << i;
        EXPECT_EQ(rows[i].value, kValues[i]) << i;
    }
    EXPECT_EQ(rows[kNames.size()].name, nullptr);
    EXPECT_EQ(rows[kNames.size()].value, 0);
    EXPECT_EQ((jov::rowList<PointerRow, kNames, kValues>()), rows);
}

} // namespace
