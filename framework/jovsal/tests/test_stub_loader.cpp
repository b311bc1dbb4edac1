// The loader family with reasons: opening by name with flags, a library
// held in memory, symbol look-up, and the shared Xlib table over libX11
// (which this program does not link).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "jovsal/stub.h"
// Last: the X headers' macros (None, Bool, Status) clash with GoogleTest's.
#include "jovsal/linux/xlib.hpp"

#include <string>
#include <vector>

namespace {

typedef const char *(*NameFunction)(void);

std::vector<char> readFile(const char *path)
{
    std::vector<char> bytes;
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        return bytes;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    fclose(file);
    return bytes;
}

} // namespace

TEST(StubLoader, FailuresGiveNullAndAReason)
{
    struct Case {
        const char *name;
        int flags;
        const char *inReason; // a part of the reason
    } cases[] = {
        {nullptr, 0, "no library name"},
        {"", 0, "no library name"},
        // The system's reason names the file.
        {"libjovsal-no-such-library.so", 0, "libjovsal-no-such-library.so"},
        {"libjovsal-no-such-library.so", JOVSTUB_GLOBAL | JOVSTUB_LAZY, "libjovsal-no-such-library.so"},
        // A library that exists but is not in the process is not loaded.
        {STUBTEST_LIBRARY_B, JOVSTUB_NOLOAD, ""},
    };
    for (const Case &c : cases) {
        const char *reason = nullptr;
        EXPECT_EQ(JovStub_openLibraryWith(c.name, c.flags, &reason), nullptr) << (c.name ? c.name : "null");
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(reason[0], '\0');
        EXPECT_NE(strstr(reason, c.inReason), nullptr) << reason;
        // A null reason pointer is allowed.
        EXPECT_EQ(JovStub_openLibraryWith(c.name, c.flags, nullptr), nullptr);
    }
}

TEST(StubLoader, OpenFindAndNoLoad)
{
    const char *reason = nullptr;
    void *library = JovStub_openLibraryWith(STUBTEST_LIBRARY_A, 0, &reason);
    ASSERT_NE(library, nullptr) << reason;
    auto name = reinterpret_cast<NameFunction>(JovStub_findSymbol(library, "jovstub_test_name", &reason));
    ASSERT_NE(name, nullptr) << reason;
    EXPECT_STREQ(name(), "A");
    // Now in the process: the no-load open finds the same library.
    void *again = JovStub_openLibraryWith(STUBTEST_LIBRARY_A, JOVSTUB_NOLOAD, &reason);
    EXPECT_EQ(again, library);
    JovStub_closeLibrary(again);

    struct Miss {
        void *handle;
        const char *symbol;
        const char *inReason;
    } misses[] = {
        {library, "jovstub_no_such_symbol", "jovstub_no_such_symbol"},
        {library, "", "no symbol name"},
        {library, nullptr, "no symbol name"},
        {nullptr, "jovstub_test_name", "no library"},
    };
    for (const Miss &m : misses) {
        reason = nullptr;
        EXPECT_EQ(JovStub_findSymbol(m.handle, m.symbol, &reason), nullptr);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(strstr(reason, m.inReason), nullptr) << reason;
    }
    EXPECT_EQ(JovStub_closeLibrary(library), 0);
}

TEST(StubLoader, LibraryFromMemory)
{
    std::vector<char> bytes = readFile(STUBTEST_LIBRARY_B);
    ASSERT_FALSE(bytes.empty());
    const char *reason = nullptr;
    void *library = JovStub_openLibraryImage("stubtest-b", bytes.data(), bytes.size(), &reason);
    ASSERT_NE(library, nullptr) << reason;
    auto name = reinterpret_cast<NameFunction>(JovStub_findSymbol(library, "jovstub_test_name", &reason));
    ASSERT_NE(name, nullptr) << reason;
    EXPECT_STREQ(name(), "B");
    JovStub_closeLibrary(library);

    // Bytes that are no shared library fail with the loader's reason.
    const char junk[] = "not a shared library at all";
    reason = nullptr;
    EXPECT_EQ(JovStub_openLibraryImage("junk", junk, sizeof junk, &reason), nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(reason[0], '\0');
    reason = nullptr;
    EXPECT_EQ(JovStub_openLibraryImage("empty", junk, 0, &reason), nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "no library bytes");
}

TEST(StubLoader, SharedXlibTable)
{
    // This program does not link libX11: asking only for the one in the
    // process finds none, and the miss is not remembered.
    const char *reason = nullptr;
    if (JovStub_openLibraryWith("libX11.so.6", JOVSTUB_NOLOAD, nullptr) == nullptr) {
        EXPECT_EQ(JovXlib_get(JovXlibOpen::inProcess, &reason), nullptr);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(reason[0], '\0');
    }
    const JovXlib *x = JovXlib_get(JovXlibOpen::load, &reason);
    ASSERT_NE(x, nullptr) << reason;
    // Every entry is set, and the table is the same for every later caller.
    const void *const *entries = reinterpret_cast<const void *const *>(x);
    for (size_t i = 0; i < sizeof(JovXlib) / sizeof(void *); i++) {
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
    }
    EXPECT_EQ(JovXlib_get(JovXlibOpen::inProcess, nullptr), x);
    EXPECT_EQ(JovXlib_get(JovXlibOpen::load, nullptr), x);
    EXPECT_NE(JovStub_openLibraryWith("libX11.so.6", JOVSTUB_NOLOAD, nullptr), nullptr);
}
