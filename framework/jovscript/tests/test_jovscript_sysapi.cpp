/*
 * test_jovscript_sysapi.cpp -- the "system" feature's C-level calls whose
 * signatures carry engine types: JovJSSystem_printf to a stream and to a
 * string, JovJSSystem_newErrnoError, the file module loader and
 * JovJSSystem_addGlobals, driven on a context's engine directly.
 */
#include <js/CallAndConstruct.h>
#include <js/PropertyAndElement.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "js_system.h"
#include "jstest.h"

namespace {

using namespace jovjs;

// Each test drives the engine directly through cx, so it has to enter the global's realm with a
// JSAutoRealm before it creates strings or calls the system functions.
class SysApiTest : public JsTest {
protected:
    JSContext *cx = nullptr;
    void SetUp() override
    {
        JsTest::SetUp();
        ASSERT_EQ(JovJSContext_register(context, "system"), 0);
        cx = contextEngine(context);
        ASSERT_NE(cx, nullptr);
    }
    /* The message of the pending exception (cleared). */
    std::string pendingMessage()
    {
        JS::RootedValue thrown(cx);
        if (!JS_GetPendingException(cx, &thrown) || !thrown.isObject()) {
            return "<none>";
        }
        JS_ClearPendingException(cx);
        JS::RootedObject object(cx, &thrown.toObject());
        JS::RootedValue message(cx);
        std::string out;
        if (!JS_GetProperty(cx, object, "message", &message) || !valueToCesu8(cx, message, out)) {
            return "<bad>";
        }
        return out;
    }
};

TEST_F(SysApiTest, PrintfToStreamAndString)
{
    JSAutoRealm realm(cx, *context->global);
    JS::RootedValueArray<3> argv(cx);
    // The first element is the format and the rest are its arguments: 42 under %04d becomes 0042,
    // so the whole text is "n=0042", the 6 characters counted below.
    argv[0].setString(JS_NewStringCopyZ(cx, "%s=%04d"));
    argv[1].setString(JS_NewStringCopyZ(cx, "n"));
    argv[2].setInt32(42);
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    JS::RootedValue rval(cx);
    ASSERT_TRUE(JovJSSystem_printf(cx, 3, argv.begin(), stream, &rval));
    EXPECT_EQ(rval.toInt32(), 6);
    char buffer[16] = {};
    // C requires a repositioning call between writing and reading one stream; the rewind also
    // returns to the first byte.
    rewind(stream);
    // Reading at most 15 bytes into the zeroed array keeps a terminator in place for the string
    // comparison.
    EXPECT_EQ(fread(buffer, 1, sizeof buffer - 1, stream), 6u);
    EXPECT_STREQ(buffer, "n=0042");
    fclose(stream);
    ASSERT_TRUE(JovJSSystem_printf(cx, 3, argv.begin(), nullptr, &rval));
    std::string text;
    ASSERT_TRUE(valueToCesu8(cx, rval, text));
    EXPECT_EQ(text, "n=0042");
    /* A missing argument: a negative count to a stream, RangeError for a string. */
    ASSERT_TRUE(JovJSSystem_printf(cx, 2, argv.begin(), stdout, &rval));
    EXPECT_LT(rval.toInt32(), 0);
    // A false return leaves the RangeError pending, and pendingMessage takes it off the context.
    EXPECT_FALSE(JovJSSystem_printf(cx, 2, argv.begin(), nullptr, &rval));
    EXPECT_EQ(pendingMessage(), "invalid arguments");
}

TEST_F(SysApiTest, ErrnoError)
{
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject error(cx, JovJSSystem_newErrnoError(cx, EACCES));
    ASSERT_NE(error, nullptr);
    JS::RootedValue value(cx);
    ASSERT_TRUE(JS_GetProperty(cx, error, "errno", &value));
    EXPECT_EQ(value.toInt32(), EACCES);
    ASSERT_TRUE(JS_GetProperty(cx, error, "message", &value));
    std::string text;
    ASSERT_TRUE(valueToCesu8(cx, value, text));
    EXPECT_EQ(text, strerror(EACCES));
}

TEST_F(SysApiTest, ModuleLoaderAndGlobals)
{
    JSAutoRealm realm(cx, *context->global);
    char path[] = "/tmp/jovscript-module-XXXXXX.js";
    // The 3 is the length of the ".js" suffix; mkstemps replaces the six X's before it in place,
    // so path then holds the real name.
    int fd = mkstemps(path, 3);
    ASSERT_GE(fd, 0);
    const char source[] = "export const x = 1;";
    ASSERT_EQ(write(fd, source, strlen(source)), (ssize_t)strlen(source));
    close(fd);
    JS::RootedObject module(cx, JovJSSystem_moduleLoader(cx, path));
    EXPECT_NE(module, nullptr);
    unlink(path);
    // Each refused load returns null with an exception pending, which has to be read and cleared
    // before the next load.
    EXPECT_EQ(JovJSSystem_moduleLoader(cx, "lib.so"), nullptr);
    EXPECT_EQ(pendingMessage(), "shared library modules are not supported yet");
    EXPECT_EQ(JovJSSystem_moduleLoader(cx, "/nonexistent/m.js"), nullptr);
    EXPECT_EQ(pendingMessage(), "could not load module filename '/nonexistent/m.js'");

    text("import('os').then(os => os.setTimeout(() => {}, 100000)); 0");
    // import() hands over the module through a promise, so a step follows to let the callback set
    // its 100-second timer. That timer would otherwise keep the poll below occupied.
    JovJSContext_step(context);
    ASSERT_TRUE(JovJSSystem_addGlobals(cx));
    /* The os timer is dropped, so the poll has nothing left. */
    EXPECT_EQ(JovJSSystem_poll(cx), -1);
    EXPECT_EQ(captureStdout([&] { text("print('a', 1); console.log('b'); scriptArgs.length"); }), "a 1\nb\n");
}

} // namespace
