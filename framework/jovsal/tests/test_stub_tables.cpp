// Run-time function tables: loading through resolvers and callbacks, index
// checks, picking the first library that exports a symbol, and a real
// system library (libEGL.so.1).
#include "jovsal.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

// Only the address of this variable matters: it stands in for a function pointer that is compared
// and never called.
int marker;
// The position in this array is the table index, so "second" is entry 1 in the checks below.
const char *const threeNames[] = {"first", "second", "third"};

// Answers one name and gives null for the others, so a test can tell a resolved entry from a
// missing one.
void *onlySecond(JovStub *, const char *name)
{
    return strcmp(name, "second") == 0 ? &marker : nullptr;
}

int failingCallback(JovStub *)
{
    return -1;
}

int callbackCount;
int countingCallback(JovStub *)
{
    callbackCount++;
    return 0;
}

// Looks for the path as a substring of the lines in the process's memory map. If the map cannot be
// opened the answer is false, the same as for a library that is not mapped.
bool isMapped(const char *path)
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return false;
    }
    char line[4096];
    bool found = false;
    while (!found && fgets(line, sizeof line, maps) != nullptr) {
        found = strstr(line, path) != nullptr;
    }
    fclose(maps);
    return found;
}

} // namespace

TEST(Stub, ResolverAnsweringOnlyTheSecondName)
{
    JovStub *table = JovStub_createWithNames("none", 3, threeNames);
    ASSERT_NE(table, nullptr);
    // Never loaded: every index gives null.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(JovStub_getFunction(table, i), nullptr);
    }
    // Entries cannot be set by hand before a load; the same kind of call succeeds at index 2 once
    // the table is loaded.
    EXPECT_EQ(JovStub_setFunction(table, 0, &marker), -1);
    JovStub_setResolver(table, onlySecond);
    // Names the resolver does not know are no failure: the load returns 0 with two of three
    // entries null.
    EXPECT_EQ(JovStub_load(table), 0);
    EXPECT_EQ(JovStub_getFunction(table, 0), nullptr);
    EXPECT_EQ(JovStub_getFunction(table, 1), &marker);
    EXPECT_EQ(JovStub_getFunction(table, 2), nullptr);
    // Valid indices are 0 to 2, so -1 and 3 are the nearest ones outside on each side; both give
    // null rather than reading past the entries.
    EXPECT_EQ(JovStub_getFunction(table, -1), nullptr);
    EXPECT_EQ(JovStub_getFunction(table, 3), nullptr);
    EXPECT_EQ(JovStub_getCount(table), 3);
    EXPECT_STREQ(JovStub_getName(table, 2), "third");
    EXPECT_EQ(JovStub_getName(table, 3), nullptr);
    EXPECT_EQ(JovStub_getName(table, -1), nullptr);
    EXPECT_STREQ(JovStub_getLibraryName(table), "none");
    // After a load, an entry that the resolver left null can still be filled by hand.
    EXPECT_EQ(JovStub_setFunction(table, 2, &marker), 0);
    EXPECT_EQ(JovStub_getFunction(table, 2), &marker);
    EXPECT_EQ(JovStub_setFunction(table, 3, &marker), -1);
    EXPECT_EQ(JovStub_clearFunctions(table), 0);
    EXPECT_EQ(JovStub_getFunction(table, 1), nullptr);
    EXPECT_EQ(JovStub_release(table), 0);
}

TEST(Stub, LoadCallbacks)
{
    JovStub *table = JovStub_createWithNames(nullptr, 3, threeNames);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(JovStub_getLibraryName(table), nullptr);
    JovStub_setResolver(table, onlySecond);
    // A failing first callback fails the load and leaves every entry null.
    JovStub_setLoadCallback(table, failingCallback);
    // The resolver would have answered entry 1, so the null below shows that no name is resolved
    // once the first callback has failed.
    EXPECT_EQ(JovStub_load(table), -1);
    EXPECT_EQ(JovStub_getFunction(table, 1), nullptr);
    // Both callbacks run once per load; a failing second one fails it too.
    callbackCount = 0;
    JovStub_setLoadCallback(table, countingCallback);
    JovStub_setSecondLoadCallback(table, countingCallback);
    EXPECT_EQ(JovStub_load(table), 0);
    // Two, because the same function sits in both callback slots and each slot runs once in this
    // load.
    EXPECT_EQ(callbackCount, 2);
    JovStub_setSecondLoadCallback(table, failingCallback);
    EXPECT_EQ(JovStub_load(table), -1);
    EXPECT_EQ(JovStub_getFunction(table, 1), &marker); // resolved earlier, kept
    JovStub_release(table);

    // Null tables and tables without entries.
    EXPECT_EQ(JovStub_load(nullptr), -1);
    EXPECT_EQ(JovStub_setResolver(nullptr, onlySecond), nullptr);
    EXPECT_EQ(JovStub_getCount(nullptr), 0);
    JovStub *empty = JovStub_create();
    // With no names there is nothing to look up, so the load succeeds without a library or
    // resolver, and index 0 is already out of range.
    EXPECT_EQ(JovStub_load(empty), 0);
    EXPECT_EQ(JovStub_getFunction(empty, 0), nullptr);
    EXPECT_EQ(JovClassObject_getPrototype(empty), JovStub_prototype());
    EXPECT_STREQ(JovClassPrototype_getName(JovStub_prototype()), "JovStub");
    EXPECT_EQ(JovStub_recycle(empty), nullptr);
    // The table now has two references: the first release below returns the 1 that is left, the
    // second returns 0 and ends its life.
    EXPECT_EQ(JovStub_retain(empty), empty);
    EXPECT_TRUE(JovStub_isshared(empty));
    EXPECT_EQ(JovStub_release(empty), 1);
    EXPECT_FALSE(JovStub_isshared(empty));
    EXPECT_EQ(JovStub_release(empty), 0);
}

TEST(Stub, ResolveUsesOnlyTheFirstLookup)
{
    JovStub *table = JovStub_create();
    // A getProcAddress that finds nothing hides the library behind it.
    JovStub_setLibrary(table, JOVSTUB_SELF);
    EXPECT_NE(JovStub_resolve(table, "malloc"), nullptr);
    // The look-up function takes precedence over the library, and its null is final: malloc, found
    // through the library just above, is no longer found.
    JovStub_setGetProcAddress(table, [](const char *) -> void * { return nullptr; });
    EXPECT_EQ(JovStub_resolve(table, "malloc"), nullptr);
    JovStub_setSavedGetProcAddress(table, [](const char *) -> void * { return &marker; });
    // The resolver in turn goes before the look-up function, which still answers null. The saved
    // pointer is not consulted by itself; it is reached here only because the resolver calls it.
    JovStub_setResolver(table, [](JovStub *t, const char *name) {
        return JovStub_getSavedGetProcAddress(t)(name);
    });
    EXPECT_EQ(JovStub_resolve(table, "anything"), &marker);
    // This resolver answers whatever name it is given, so null here means that empty and null
    // names are turned away before it is called.
    EXPECT_EQ(JovStub_resolve(table, ""), nullptr);
    EXPECT_EQ(JovStub_resolve(table, nullptr), nullptr);
    EXPECT_EQ(JovStub_getLibrary(table), JOVSTUB_SELF);
    JovStub_release(table);
}

TEST(Stub, OpenFirstLibraryPicksTheExporter)
{
    // The later check that A has been unmapped means something only if A was not in the process
    // beforehand.
    ASSERT_FALSE(isMapped(STUBTEST_LIBRARY_A));
    // The list ends at the null entry and is tried in order: a path that cannot be opened, a
    // library without the wanted symbol, then the one that has it.
    const char *const names[] = {"/nonexistent/libjovsal-missing.so", STUBTEST_LIBRARY_A,
                                 STUBTEST_LIBRARY_B, nullptr};
    void *handle = JovStub_openFirstLibrary(names, "jovstub_test_only_b");
    ASSERT_NE(handle, nullptr);
    auto name = reinterpret_cast<const char *(*)(void)>(JovStub_lookupSymbol(handle, "jovstub_test_name"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name(), "B");
    EXPECT_TRUE(isMapped(STUBTEST_LIBRARY_B));
    EXPECT_FALSE(isMapped(STUBTEST_LIBRARY_A)); // opened, lacked the symbol, closed
    // One close is enough to unmap B, so the search must not keep a second open reference to it.
    EXPECT_EQ(JovStub_closeLibrary(handle), 0);
    EXPECT_FALSE(isMapped(STUBTEST_LIBRARY_B));

    // Without a symbol the first library that loads wins.
    handle = JovStub_openFirstLibrary(names, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(JovStub_lookupSymbol(handle, "jovstub_test_name"), nullptr);
    // Both libraries export the name function, so the symbol that only B has is what shows that A
    // was picked.
    EXPECT_EQ(JovStub_lookupSymbol(handle, "jovstub_test_only_b"), nullptr);
    JovStub_closeLibrary(handle);

    const char *const none[] = {"/nonexistent/x.so", STUBTEST_LIBRARY_A, nullptr};
    EXPECT_EQ(JovStub_openFirstLibrary(none, "jovstub_test_only_b"), nullptr);
    EXPECT_EQ(JovStub_openFirstLibrary(nullptr, nullptr), nullptr);
    EXPECT_EQ(JovStub_openLibrary(""), nullptr);
    EXPECT_EQ(JovStub_openLibrary(nullptr), nullptr);
    EXPECT_EQ(JovStub_closeLibrary(nullptr), -1);
    EXPECT_EQ(JovStub_lookupSymbol(nullptr, "malloc"), nullptr);
    EXPECT_EQ(JovStub_lookupSymbol(JOVSTUB_SELF, ""), nullptr);
}

namespace {
const char *const eglNames[] = {"eglGetDisplay", "eglInitialize", "eglNoSuchFunction"};

// Runs as the first load callback, before names are resolved, so the library it hands to the table
// is the one searched for them. Returning -1 makes the whole load fail.
int openEgl(JovStub *table)
{
    void *handle = JovStub_openLibrary(JovStub_getLibraryName(table));
    if (handle == nullptr) {
        return -1;
    }
    JovStub_setLibrary(table, handle);
    return 0;
}
} // namespace

TEST(Stub, SystemLibrary)
{
    JovStub *table = JovStub_createWithNames("libEGL.so.1", 3, eglNames);
    JovStub_setLoadCallback(table, openEgl);
    ASSERT_EQ(JovStub_load(table), 0) << "libEGL.so.1 is missing (tools/install-deps installs it)";
    EXPECT_NE(JovStub_getFunction(table, 0), nullptr);
    EXPECT_NE(JovStub_getFunction(table, 1), nullptr);
    // The library has no such function; the load still succeeds and leaves just this entry null.
    EXPECT_EQ(JovStub_getFunction(table, 2), nullptr);
    EXPECT_NE(JovStub_getLibrary(table), nullptr);
    JovStub_release(table); // the library stays loaded, as for the GPU layer
}
