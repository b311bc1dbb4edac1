/*
 * test_shell_tclcompat.cpp -- the Tcl 8.6 bridge: the strict byte reader
 * accepts byte strings in every form and refuses characters above U+00FF,
 * where 8.6's own byte-array reader would keep the low byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "vornpkg/tclcompat.h"

namespace {

class TclCompat : public ::testing::Test {
protected:
    void SetUp() override { interp = Tcl_CreateInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    Tcl_Obj *eval(const char *script)
    {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
        return Tcl_GetObjResult(interp);
    }

    /* The -errorcode of the error now in the interpreter. */
    std::string errorCode()
    {
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj *code = nullptr;
        Tcl_DictObjGet(nullptr, options, key, &code);
        std::string text = code ? Tcl_GetString(code) : "";
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
        return text;
    }

    Tcl_Interp *interp = nullptr;
};

TEST_F(TclCompat, StubsVersionIsTheBuiltTcl)
{
    EXPECT_STREQ(VORN_TCL_STUBS_VERSION, "8.6");
    const char *version = VornTcl_initStubs(interp);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).substr(0, 3), "8.6");
    EXPECT_EQ(VornTcl_initStubs(nullptr), nullptr);
    static_assert(sizeof(Tcl_Size) == sizeof(int), "Tcl 8.6 counts lengths in int");
}

TEST_F(TclCompat, StaticLibraryRegistersAStaticPackage)
{
    Tcl_StaticLibrary(nullptr, "Compatprobe", [](Tcl_Interp *ip) {
        return Tcl_PkgProvide(ip, "compatprobe", "1.0");
    }, nullptr);
    Tcl_Obj *result = eval("load {} Compatprobe; package present compatprobe");
    EXPECT_STREQ(Tcl_GetString(result), "1.0");
}

struct ByteCase {
    const char *script; /* builds the value */
    int expectOk;
    std::string bytes;   /* when accepted */
    const char *message; /* when refused */
};

TEST_F(TclCompat, StrictByteReader)
{
    const ByteCase cases[] = {
        {"binary format a* abc", 1, "abc", nullptr},
        /* A pure byte array holding every byte value, high ones included. */
        {"binary format H* 00ff80c0", 1, std::string("\x00\xff\x80\xc0", 4), nullptr},
        /* Latin-1 text is a byte string too. */
        {"string cat abc \\u00e9", 1, "abc\xe9", nullptr},
        {"string cat {}", 1, "", nullptr},
        /* U+0100 would become byte 0x00 under the 8.6 byte-array reader. */
        {"string cat ab \\u0100", 0, "", "expected byte sequence but character 2 was '\xc4\x80' (U+000100)"},
        /* A byte array made from such a string still has the string form. */
        {"set s x\\u4e2d; binary scan $s a* _; set s", 0, "",
         "expected byte sequence but character 1 was '\xe4\xb8\xad' (U+004E2D)"},
    };
    for (const ByteCase &c : cases) {
        SCOPED_TRACE(c.script);
        Tcl_Obj *value = eval(c.script);
        Tcl_IncrRefCount(value);
        Tcl_ResetResult(interp);
        Tcl_Size length = -1;
        unsigned char *bytes = Tcl_GetBytesFromObj(interp, value, &length);
        if (c.expectOk) {
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(std::string((const char *)bytes, (size_t)length), c.bytes);
        } else {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_STREQ(Tcl_GetStringResult(interp), c.message);
            EXPECT_EQ(errorCode(), "TCL VALUE BYTES");
            /* Without an interpreter it only fails. */
            EXPECT_EQ(VornTcl_getBytesFromObj(nullptr, value, nullptr), nullptr);
        }
        Tcl_DecrRefCount(value);
    }
}

TEST_F(TclCompat, CharacterBeyondTheBasicPlane)
{
    Tcl_Obj *value = Tcl_NewStringObj("a\xf0\x9f\x98\x80", -1);
    Tcl_IncrRefCount(value);
    EXPECT_EQ(VornTcl_getBytesFromObj(interp, value, nullptr), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "expected byte sequence but character 1 was '\xf0\x9f\x98\x80' (U+01F600)");
    Tcl_DecrRefCount(value);
}

} // namespace
