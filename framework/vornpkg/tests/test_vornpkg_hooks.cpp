// The package kit's named hooks: set, replace, clear, look up, and the
// limits of the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornpkg/hooks.h"

namespace {

int calls = 0;
void first() { calls += 1; }
void second() { calls += 10; }

TEST(Hooks, SetReplaceClear)
{
    EXPECT_EQ(VornPkg_getHook("hooks.a"), nullptr);
    ASSERT_EQ(VornPkg_setHook("hooks.a", first), 0);
    ASSERT_NE(VornPkg_getHook("hooks.a"), nullptr);
    VornPkg_getHook("hooks.a")();
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(VornPkg_setHook("hooks.a", second), 0); /* replaced, same slot */
    VornPkg_getHook("hooks.a")();
    EXPECT_EQ(calls, 11);
    ASSERT_EQ(VornPkg_setHook("hooks.a", nullptr), 0);
    EXPECT_EQ(VornPkg_getHook("hooks.a"), nullptr);
}

TEST(Hooks, RefusesBadNamesAndAFullTable)
{
    EXPECT_EQ(VornPkg_setHook(nullptr, first), 1);
    EXPECT_EQ(VornPkg_setHook("", first), 1);
    EXPECT_EQ(VornPkg_getHook(nullptr), nullptr);
    /* Names live as long as the process: kept in a static vector. */
    static std::vector<std::string> names;
    names.reserve(VORNPKG_MAX_HOOKS + 1);
    int set = 0;
    for (int i = 0; i <= VORNPKG_MAX_HOOKS; i++) {
        names.push_back("hooks.fill." + std::to_string(i));
        set += VornPkg_setHook(names.back().c_str(), first) == 0;
    }
    /* "hooks.a" from the test above holds a slot too, when it ran first. */
    EXPECT_LE(set, VORNPKG_MAX_HOOKS);
    EXPECT_EQ(VornPkg_getHook(names.back().c_str()), nullptr);
    EXPECT_NE(VornPkg_getHook(names.front().c_str()), nullptr);
}

} // namespace
