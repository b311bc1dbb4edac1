/*
 * test_jovscript_runtime.cpp -- runtimes, contexts and values: kind codes,
 * string forms against Node.js, modules and import.meta, bytecode, file
 * loading and the exception report, the scheduler's job counting, isolation
 * of runtimes on one thread, time origins, classes, threads and limits.
 */
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jstest.h"
#include "jovsal/mem.h"

namespace {

struct KindRow {
    int line;
    const char *source;
    int kind;
};

TEST_F(JsTest, KindCodesOfEvaluatedValues)
{
    const KindRow rows[] = {
        {__LINE__, "undefined", 1}, {__LINE__, "null", 2},   {__LINE__, "({})", 4},
        {__LINE__, "'x'", 6},       {__LINE__, "Symbol()", 7}, {__LINE__, "3", 8},
        {__LINE__, "true", 9},      {__LINE__, "0.5", 10},   {__LINE__, "1n", 12},
        /* a thrown error is the exception marker */
        {__LINE__, "throw new Error('e')", 5},
    };
    for (const KindRow &row : rows) {
        EXPECT_EQ(kindOf(row.source), row.kind) << "line " << row.line << ": " << row.source;
    }
    EXPECT_EQ(JovJSValue_getTag(nullptr), 2);
    JovJSValue *module = JovJSContext_compile(context, "export const a = 1;", -1, "kind.js", 1);
    EXPECT_EQ(JovJSValue_getTag(module), 0);
    EXPECT_EQ(JovJSValue_isModule(module), 1);
    JovJSValue_release(module);
}

TEST_F(JsTest, NumberConstructorsKeepTheirKinds)
{
    struct Row {
        int line;
        JovJSValue *value;
        int kind;
    } rows[] = {
        {__LINE__, JovJSValue_newFloat(context, 3.0), 8},
        {__LINE__, JovJSValue_newFloat(context, 3.5), 10},
        /* -0.0 is not bit-for-bit an integer */
        {__LINE__, JovJSValue_newFloat(context, -0.0), 10},
        {__LINE__, JovJSValue_newInt(context, -7), 8},
        {__LINE__, JovJSValue_newInt64(context, 5000000000LL), 10},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(JovJSValue_getTag(row.value), row.kind) << "line " << row.line;
        JovJSValue_release(row.value);
    }
    JovJSValue *big = JovJSValue_newInt64(context, 5000000000LL);
    EXPECT_EQ(JovJSValue_toInt64(big), 5000000000LL);
    JovJSValue_release(big);
    /* Above 2147483647 an unsigned number reads back unsigned. */
    JovJSValue *unsignedValue = JovJSValue_newUInt(context, 4000000000u);
    EXPECT_EQ(JovJSValue_toInt64(unsignedValue), 4000000000LL);
    EXPECT_EQ(JovJSValue_toUInt(unsignedValue), 4000000000u);
    JovJSValue_release(unsignedValue);
}

/* Numbers convert without the engine; a Number object of the same value
 * goes through the engine's conversions, and both must agree (the float
 * bit for bit). */
TEST_F(JsTest, NumberConversionsAgreeWithTheEngines)
{
    const char *numbers[] = {
        "0",          "-0",          "2",           "-7",        "1.5",        "-1.5",     "2147483647",
        "2147483648", "-2147483649", "4294967297",  "2**53 + 2", "1e30",       "-1e30",    "2**63",
        "-(2**63)",   "2**63 - 1024", "NaN",        "Infinity",  "-Infinity",  "0.1 + 0.2", "5e-324",
    };
    for (const char *n : numbers) {
        JovJSValue *plain = JovJSContext_eval(context, n, -1, "<numbers>", 0);
        std::string boxed = std::string("new Number(") + n + ")";
        JovJSValue *object = JovJSContext_eval(context, boxed.c_str(), -1, "<numbers>", 0);
        ASSERT_EQ(JovJSValue_getTag(object), JOVJS_KIND_OBJECT) << n;
        EXPECT_EQ(JovJSValue_toInt(plain), JovJSValue_toInt(object)) << n;
        EXPECT_EQ(JovJSValue_toUInt(plain), JovJSValue_toUInt(object)) << n;
        EXPECT_EQ(JovJSValue_toInt64(plain), JovJSValue_toInt64(object)) << n;
        double a = JovJSValue_toFloat(plain), b = JovJSValue_toFloat(object);
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << n << ": " << a << " " << b;
        JovJSValue_release(plain);
        JovJSValue_release(object);
    }
}

/* A released record may be reused for the context's next value: every
 * value made after a release reads as itself (kind, number, string form,
 * exception), whatever the released one held, and records shared or
 * released last with their context stay sound. */
TEST_F(JsTest, ValuesMadeAfterAReleaseReadAsThemselves)
{
    struct Row {
        const char *source;
        int kind;
        const char *text; /* null for the exception */
    } rows[] = {
        {"2", JOVJS_KIND_INT, "2"},          {"0.5", JOVJS_KIND_FLOAT, "0.5"},
        {"true", JOVJS_KIND_BOOL, "true"},   {"undefined", JOVJS_KIND_UNDEFINED, "undefined"},
        {"'s'", JOVJS_KIND_STRING, "s"},     {"throw 1", JOVJS_KIND_EXCEPTION, nullptr},
        {"null", JOVJS_KIND_NULL, "null"},   {"[7]", JOVJS_KIND_OBJECT, "7"},
        {"-3", JOVJS_KIND_INT, "-3"},        {"1e300", JOVJS_KIND_FLOAT, "1e+300"},
    };
    for (int round = 0; round < 3; round++) {
        for (const Row &row : rows) {
            JovJSValue *value = nullptr;
            captureStdout([&] { value = JovJSContext_eval(context, row.source, -1, "<spare>", 0); });
            ASSERT_NE(value, nullptr) << row.source;
            EXPECT_EQ(JovJSValue_getTag(value), row.kind) << row.source;
            EXPECT_EQ(JovJSValue_getContext(value), context);
            if (row.text != nullptr) {
                size_t length = 0;
                const char *bytes = JovJSValue_toString(value, &length);
                ASSERT_NE(bytes, nullptr) << row.source;
                EXPECT_EQ(std::string(bytes, length), row.text) << row.source << " round " << round;
            }
            JovJSValue_release(value);
        }
    }
    /* A record with a second reference is not reused while that one lives. */
    JovJSValue *kept = JovJSContext_eval(context, "41", -1, "<spare>", 0);
    JovJSValue_retain(kept);
    JovJSValue_release(kept);
    JovJSValue *other = JovJSContext_eval(context, "42", -1, "<spare>", 0);
    EXPECT_NE(other, kept);
    EXPECT_EQ(JovJSValue_toInt(kept), 41);
    EXPECT_EQ(JovJSValue_toInt(other), 42);
    JovJSValue_release(other);
    JovJSValue_release(kept);
    /* A value holding the last reference to its context: the context goes
     * at the value's release (and with it any spare record). */
    JovJSContext *second = JovJSContext_create(runtime, nullptr);
    ASSERT_NE(second, nullptr);
    JovJSValue_release(JovJSContext_eval(second, "1", -1, "<spare>", 0));
    JovJSValue *last = JovJSContext_eval(second, "2", -1, "<spare>", 0);
    JovJSContext_release(second);
    EXPECT_EQ(JovJSValue_toInt(last), 2);
    JovJSValue_release(last);
    /* Released on another thread: freed there, never kept. */
    JovJSValue *away = JovJSContext_eval(context, "3", -1, "<spare>", 0);
    std::thread([away] { JovJSValue_release(away); }).join();
    JovJSValue *after = JovJSContext_eval(context, "4", -1, "<spare>", 0);
    EXPECT_EQ(JovJSValue_toInt(after), 4);
    JovJSValue_release(after);
}

/* The string forms of a table of values equal Node.js's String(value). */
TEST_F(JsTest, StringFormsMatchNode)
{
    const char *expressions[] = {
        "String([1,[2,3]])", "0.1+0.2", "1e21", "-0", "2**53+2", "({})", "[1,'a',null,undefined]",
        "JSON.stringify({a:[1,2,{b:'x\"y'}],c:null,d:1.5e-7})", "123456789012345680000", "1/3", "-1e-7",
        "NaN", "-Infinity", "new Date(0).toISOString()", "'caf\\u00e9'", "[1.5, -2.25e30]",
    };
    std::string script = "const r=[];";
    for (const char *e : expressions) {
        script += std::string("r.push(String(") + e + "));";
    }
    script += "process.stdout.write(JSON.stringify(r));";
    char path[] = "/tmp/jovscript-node-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, script.data(), script.size()), (ssize_t)script.size());
    close(fd);
    std::string command = std::string("node ") + path + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string nodeOut;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        nodeOut.append(buffer, n);
    }
    int status = pclose(pipe);
    unlink(path);
    if (status != 0) {
        GTEST_SKIP() << "node is not available";
    }
    /* Our side: the same array made the same way, compared as JSON text. */
    std::string ours = "(function(){const r=[];";
    for (const char *e : expressions) {
        ours += std::string("r.push(String(") + e + "));";
    }
    ours += "return JSON.stringify(r);})()";
    EXPECT_EQ(text(ours.c_str()), nodeOut);
    /* And each value's own string form equals Node's element. */
    for (size_t i = 0; i < sizeof expressions / sizeof *expressions; i++) {
        std::string direct = text(expressions[i]);
        std::string fromNode = text(("JSON.parse(" + std::string("String.raw`") + nodeOut + "`)[" +
                                     std::to_string(i) + "]")
                                        .c_str());
        EXPECT_EQ(direct, fromNode) << expressions[i];
    }
}

TEST_F(JsTest, StringsAreCesu8AndCached)
{
    JovJSValue *value = JovJSContext_eval(context, "\"\\u{1F600}\"", -1, "<test>", 0);
    size_t length = 0;
    const char *first = JovJSValue_toString(value, &length);
    /* Python: '\U0001F600'.encode('utf-16-le') units, each as 3 bytes. */
    const unsigned char expected[] = {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(memcmp(first, expected, sizeof expected), 0);
    size_t again = 0;
    EXPECT_EQ(JovJSValue_toString(value, &again), first);
    EXPECT_EQ(again, length);
    JovJSValue_release(value);

    /* Host text in Tcl's form: C0 80 is U+0000, a lone surrogate passes. */
    JovJSValue *nul = JovJSValue_newString(context, "a\xC0\x80" "b", 4);
    JovJSValue *f = JovJSContext_eval(context, "(s) => s.length + ':' + s.charCodeAt(1)", -1, "<test>", 0);
    JovJSValue *args[] = {nul};
    JovJSValue *r = JovJSContext_callFunction(context, f, 1, args);
    EXPECT_STREQ(JovJSValue_toString(r, nullptr), "3:0");
    JovJSValue_release(r);
    JovJSValue_release(f);
    JovJSValue_release(nul);
}

TEST_F(JsTest, ModulesSeeTheirMetaData)
{
    JovJSValue *module = JovJSContext_compile(
        context, "globalThis.meta = import.meta.url + '|' + import.meta.main;", -1, "m.js", 1);
    ASSERT_EQ(JovJSValue_isModule(module), 1);
    JovJSValue *result = JovJSContext_call(context, module);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(JovJSValue_getTag(result), 5);
    EXPECT_EQ(text("meta"), "file://m.js|true");
    JovJSValue_release(result);
    JovJSValue_release(module);

    /* A name with ':' is kept as it is. */
    module = JovJSContext_compile(context, "globalThis.meta2 = import.meta.url;", -1, "app:main", 1);
    JovJSValue_release(JovJSContext_call(context, module));
    EXPECT_EQ(text("meta2"), "app:main");
    JovJSValue_release(module);

    /* call runs compiled code, never functions. */
    JovJSValue *function = JovJSContext_eval(context, "(function(){ return 1; })", -1, "<test>", 0);
    EXPECT_EQ(JovJSContext_call(context, function), nullptr);
    JovJSValue_release(function);

    /* A compiled script runs through call as well. */
    JovJSValue *script = JovJSContext_compile(context, "6*7", -1, "s.js", 0);
    EXPECT_EQ(JovJSValue_getTag(script), 0);
    JovJSValue *answer = JovJSContext_call(context, script);
    EXPECT_EQ(JovJSValue_toInt(answer), 42);
    JovJSValue_release(answer);
    JovJSValue_release(script);
}

TEST_F(JsTest, BytecodeRunsWithoutSourceAndRefusesDamage)
{
    size_t length = 0;
    unsigned char *bytes =
        JovJSContext_writeBinary(context, "globalThis.fromBinary = 6*7;", -1, "bin.js", 0, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(JovJSContext_evalBinary(context, bytes, (int64_t)length, 0), 0);
    EXPECT_EQ(text("fromBinary"), "42");

    /* A flipped byte anywhere, a cut buffer and length 0 are refused. */
    for (size_t at : {size_t(0), size_t(5), size_t(9), length / 2, length - 1}) {
        bytes[at] ^= 0x40;
        EXPECT_EQ(JovJSContext_evalBinary(context, bytes, (int64_t)length, 0), -1) << "byte " << at;
        bytes[at] ^= 0x40;
    }
    for (size_t cut : {size_t(1), size_t(20), length - 1}) {
        EXPECT_EQ(JovJSContext_evalBinary(context, bytes, (int64_t)cut, 0), -1) << "cut " << cut;
    }
    EXPECT_EQ(JovJSContext_evalBinary(context, bytes, 0, 0), -1);
    EXPECT_EQ(JovJSContext_evalBinary(context, nullptr, 10, 0), -1);
    JovMem_free(bytes);

    /* A load-only module runs nothing and is found by a later import. */
    bytes = JovJSContext_writeBinary(context,
                                     "globalThis.ran = true; export const v = import.meta.url + '|' + import.meta.main;",
                                     -1, "lib", 1, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(JovJSContext_evalBinary(context, bytes, (int64_t)length, 1), 0);
    EXPECT_EQ(text("typeof ran"), "undefined");
    JovMem_free(bytes);
    JovJSValue *importer =
        JovJSContext_eval(context, "import { v } from 'lib'; globalThis.got = v;", -1, "importer.js", 1);
    EXPECT_NE(JovJSValue_getTag(importer), 5);
    JovJSValue_release(importer);
    EXPECT_EQ(text("got"), "builtin:lib|false");
}

TEST_F(JsTest, LoadFileAndExceptionReport)
{
    const char *missing = "/nonexistent/jovscript-missing.js";
    JovJSValue *value = nullptr;
    std::string printed = captureStdout([&] { value = JovJSContext_loadFile(context, missing, 0); });
    EXPECT_EQ(JovJSValue_getTag(value), 5);
    EXPECT_EQ(printed, "");
    JovJSValue_release(value);
    printed = captureStdout([&] { EXPECT_EQ(JovJSContext_reportException(context), 0); });
    EXPECT_EQ(printed, std::string("ReferenceError: could not load '") + missing + "'\n");
    EXPECT_EQ(JovJSContext_reportException(context), -1);

    printed = captureStdout([&] { JovJSValue_release(JovJSContext_eval(context, "throw 'x'", -1, "t.js", 0)); });
    EXPECT_EQ(printed, "Throw: x\n");

    printed = captureStdout([&] {
        JovJSValue_release(JovJSContext_eval(context, "function g(){ throw new Error('m'); }\ng()", -1, "e.js", 0));
    });
    ASSERT_EQ(printed.rfind("Error: m\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("e.js:1"), std::string::npos) << printed;

    /* A file that exists is evaluated with its path as the name. */
    char path[] = "/tmp/jovscript-load-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char body[] = "40 + 2";
    ASSERT_EQ(write(fd, body, sizeof body - 1), (ssize_t)(sizeof body - 1));
    close(fd);
    value = JovJSContext_loadFile(context, path, 0);
    EXPECT_EQ(JovJSValue_toInt(value), 42);
    JovJSValue_release(value);
    unlink(path);
}

TEST_F(JsTest, StepCountsJobsAndRuntimesStayApart)
{
    EXPECT_EQ(JovJSContext_step(context), -1);
    JovJSValue_release(JovJSContext_eval(
        context, "globalThis.n = 0; Promise.resolve().then(() => n++); Promise.resolve().then(() => n++);", -1,
        "<test>", 0));
    EXPECT_EQ(JovJSContext_step(context), 2);
    EXPECT_EQ(JovJSContext_step(context), -1);
    EXPECT_EQ(text("n"), "2");

    JovJSRuntime *other = JovJSRuntime_create();
    JovJSContext *otherContext = JovJSContext_create(other, nullptr);
    ASSERT_NE(otherContext, nullptr);
    JovJSValue_release(JovJSContext_eval(context, "globalThis.shared = 1", -1, "<test>", 0));
    EXPECT_EQ(text("typeof shared", otherContext), "undefined");
    JovJSValue_release(
        JovJSContext_eval(otherContext, "globalThis.m = 0; Promise.resolve().then(() => m++);", -1, "<test>", 0));
    EXPECT_EQ(JovJSContext_step(context), -1);
    EXPECT_EQ(text("m", otherContext), "0");
    EXPECT_EQ(JovJSContext_step(otherContext), 1);
    EXPECT_EQ(text("m", otherContext), "1");

    /* An exception left in one runtime is not the other's. */
    JovJSValue_release(JovJSContext_loadFile(otherContext, "/nonexistent/x.js", 0));
    EXPECT_EQ(JovJSContext_hasException(context), 0);
    EXPECT_EQ(JovJSContext_hasException(otherContext), 1);
    EXPECT_EQ(JovJSContext_clearException(otherContext), 0);
    JovJSContext_release(otherContext);
    JovJSRuntime_release(other);
}

TEST_F(JsTest, TimeOriginsAndClasses)
{
    JovJSRuntime *a = JovJSRuntime_createAs(runtime);
    JovJSRuntime *b = JovJSRuntime_createAs(runtime);
    int64_t ta = JovJSRuntime_timeus(a);
    int64_t tb = JovJSRuntime_timeus(b);
    EXPECT_LT(llabs(ta - tb), 1000);
    EXPECT_EQ(JovJSContext_timeus(nullptr), 0);
    JovJSRuntime_release(a);
    JovJSRuntime_release(b);

    JovJSClass *first = JovJSClass_create(runtime, "Thing");
    JovJSClass *second = JovJSClass_create(runtime, "Thing");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(JovJSClass_getId(first), JovJSClass_getId(second));
    EXPECT_EQ(JovJSClass_create(runtime, ""), nullptr);

    uint32_t id = JovJSClass_getId(first);
    JovJSValue *object = JovJSContext_newGlobalObject(context, "thing", &id);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(text("typeof thing"), "object");
    JovJSValue_release(object);
}

TEST_F(JsTest, FeatureDispatcher)
{
    struct Row {
        int line;
        const char *name;
        int status;
    } rows[] = {
        {__LINE__, "timer", 0},  {__LINE__, "TiMeR", 0}, {__LINE__, "", -1},
        {__LINE__, "nosuch", -1}, /* no extension named DOM exists */ {__LINE__, "DOM", -1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(JovJSContext_register(context, row.name), row.status) << "line " << row.line;
    }
    EXPECT_EQ(JovJSContext_register(context, nullptr), -1);
    EXPECT_EQ(text("typeof setTimeout"), "function");
}

/* One call of a global through its cached name key; the result's kind and
 * its host value ("v" for results that come as a value record: their string
 * form, "t" for a string in the result itself, "-" when the call failed). */
struct CallOutcome {
    int failure;
    int kind;
    std::string value;
};

CallOutcome callGlobal(JovJSContext *context, const char *name, std::vector<JovJSArgument> args = {})
{
    JovJSResult result{};
    CallOutcome out{};
    captureStdout([&] {
        out.failure = JovJSContext_callGlobalResult(context, name, (int)args.size(), args.data(), &result);
    });
    out.kind = result.kind;
    if (out.failure != 0) {
        out.value = "-";
    } else if (result.value != nullptr) {
        size_t length = 0;
        const char *bytes = JovJSValue_toString(result.value, &length);
        out.value = "v" + (bytes != nullptr ? std::string(bytes, length) : std::string("?"));
    } else if (result.kind == JOVJS_KIND_STRING) {
        out.value = "t" + std::string(result.text, (size_t)result.integer);
    } else if (result.kind == JOVJS_KIND_FLOAT) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%.17g", result.number);
        out.value = buffer;
    } else {
        out.value = std::to_string(result.integer);
    }
    JovJSValue_release(result.value);
    return out;
}

JovJSArgument intArg(int64_t v)
{
    JovJSArgument a{};
    a.kind = JOVJS_KIND_INT;
    a.integer = v;
    return a;
}

JovJSArgument textArg(const char *bytes)
{
    JovJSArgument a{};
    a.kind = JOVJS_KIND_STRING;
    a.bytes = bytes;
    a.length = -1;
    return a;
}

TEST_F(JsTest, CallsThroughCachedNamesSeeEveryRedefinition)
{
    /* Each row runs its script, then calls f (the script may change f
     * between calls: the cached key must never keep the old function). */
    struct Row {
        int line;
        const char *script;
        int failure;
        int kind;
        const char *value;
    } rows[] = {
        {__LINE__, "globalThis.f = function (a) { return a + 1 }", 0, JOVJS_KIND_INT, "42"},
        {__LINE__, "globalThis.f = function (a) { return a + 2 }", 0, JOVJS_KIND_INT, "43"},
        {__LINE__, "f = function (a) { return a * 2 }", 0, JOVJS_KIND_INT, "82"},
        {__LINE__, "f = a => a / 2", 0, JOVJS_KIND_FLOAT, "20.5"},
        {__LINE__, "f = a => a > 0", 0, JOVJS_KIND_BOOL, "1"},
        {__LINE__, "f = () => null", 0, JOVJS_KIND_NULL, "0"},
        {__LINE__, "f = () => {}", 0, JOVJS_KIND_UNDEFINED, "0"},
        {__LINE__, "f = a => 'n' + a", 0, JOVJS_KIND_STRING, "tn41"},
        {__LINE__, "f = a => [a, a]", 0, JOVJS_KIND_OBJECT, "v41,41"},
        {__LINE__, "f = () => 2 ** 40", 0, JOVJS_KIND_FLOAT, "1099511627776"},
        {__LINE__, "f = () => { throw new Error('x') }", 0, JOVJS_KIND_EXCEPTION, "vError: x"},
        {__LINE__, "f = 7", 2, 0, "-"},
        {__LINE__, "delete globalThis.f", 1, 0, "-"},
        {__LINE__, "globalThis.f = a => a - 1", 0, JOVJS_KIND_INT, "40"},
        {__LINE__, "Object.defineProperty(globalThis, 'f', {get() { return () => 'got' }, configurable: true})", 0,
         JOVJS_KIND_STRING, "tgot"},
        {__LINE__, "Object.defineProperty(globalThis, 'f', {get() { throw 1 }, configurable: true})", 1, 0, "-"},
    };
    for (const Row &row : rows) {
        captureStdout([&] { JovJSValue_release(JovJSContext_eval(context, row.script, -1, "<test>", 0)); });
        JovJSContext_clearException(context);
        CallOutcome got = callGlobal(context, "f", {intArg(41)});
        EXPECT_EQ(got.failure, row.failure) << "line " << row.line;
        EXPECT_EQ(got.kind, row.kind) << "line " << row.line;
        if (row.kind != JOVJS_KIND_EXCEPTION) {
            EXPECT_EQ(got.value, row.value) << "line " << row.line;
        }
        JovJSContext_clearException(context);
    }
}

TEST_F(JsTest, CallsReachTheFunctionAsADirectCallWould)
{
    /* Calls of up to eight arguments go through a caller the context makes
     * once per name and count, more are read and called here: for every
     * count on both sides of that bound, the function sees exactly the
     * arguments given and the global as this (strict or not), a callable
     * proxy gets its apply trap and nothing else, a getter is read for the
     * call, and the called function cannot reach the caller. */
    const char *script =
        "globalThis.seen = (...a) => a.length + ':' + a.join(',');"
        "globalThis.strictThis = function () { 'use strict'; return this === globalThis };"
        "globalThis.sloppyThis = function () { return this === globalThis };"
        "globalThis.count = function () { return arguments.length };"
        "globalThis.traps = [];"
        "globalThis.proxied = new Proxy(function () {}, {"
        " apply(t, self, args) { traps.push('apply'); return self === globalThis && args.length },"
        " get(t, key) { traps.push('get ' + String(key)); return t[key] } });"
        "globalThis.whoCalls = function () { return whoCalls.caller === null };";
    captureStdout([&] { JovJSValue_release(JovJSContext_eval(context, script, -1, "<test>", 0)); });
    for (int argc = 0; argc <= 11; argc++) {
        std::vector<JovJSArgument> args;
        std::string expected = std::to_string(argc) + ":";
        for (int i = 0; i < argc; i++) {
            args.push_back(intArg(i * 10));
            expected += (i > 0 ? "," : "") + std::to_string(i * 10);
        }
        std::string where = "argc " + std::to_string(argc);
        EXPECT_EQ(callGlobal(context, "seen", args).value, "t" + expected) << where;
        EXPECT_EQ(callGlobal(context, "count", args).value, std::to_string(argc)) << where;
        EXPECT_EQ(callGlobal(context, "strictThis", args).value, "1") << where;
        EXPECT_EQ(callGlobal(context, "sloppyThis", args).value, "1") << where;
        CallOutcome got = callGlobal(context, "proxied", args);
        EXPECT_EQ(got.value, argc == 0 ? "0" : std::to_string(argc)) << where;
        EXPECT_EQ(text("traps.splice(0).join(';')"), "apply") << where;
        EXPECT_EQ(callGlobal(context, "whoCalls", args).value, "1") << where;
    }
    /* The same name with different counts, alternately. */
    for (int round = 0; round < 4; round++) {
        EXPECT_EQ(callGlobal(context, "count", {intArg(1)}).value, "1");
        EXPECT_EQ(callGlobal(context, "count", {intArg(1), intArg(2), intArg(3)}).value, "3");
        EXPECT_EQ(callGlobal(context, "count", {}).value, "0");
    }
}

TEST(JsRealms, CallsIntoManyContextsInAnyOrderReachTheirOwnGlobals)
{
    /* The engine stays in the realm of the first context entered from no
     * realm until that context goes: contexts of two runtimes, made,
     * called and released
     * in turn, each answer from their own global, also once the context
     * kept first is gone, and a runtime made after all of them works. */
    JovJSRuntime *one = JovJSRuntime_create();
    JovJSRuntime *two = JovJSRuntime_create();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    std::vector<JovJSContext *> contexts;
    auto make = [&](JovJSRuntime *runtime, int n) {
        JovJSContext *c = JovJSContext_create(runtime, nullptr);
        EXPECT_NE(c, nullptr);
        std::string script =
            "var calls = 0; function who(a) { calls++; return 'c" + std::to_string(n) + ":' + a }";
        captureStdout([&] { JovJSValue_release(JovJSContext_eval(c, script.c_str(), -1, "<test>", 0)); });
        contexts.push_back(c);
    };
    auto check = [&](size_t i, int n) {
        std::string expected = "tc" + std::to_string(n) + ":" + std::to_string(n * 10);
        EXPECT_EQ(callGlobal(contexts[i], "who", {intArg(n * 10)}).value, expected) << "context " << n;
    };
    for (int n = 0; n < 4; n++) {
        make(n % 2 == 0 ? one : two, n);
    }
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < contexts.size(); i++) {
            size_t k = round == 1 ? contexts.size() - 1 - i : i;
            if (contexts[k] != nullptr) {
                check(k, (int)k);
            }
        }
        /* The first context (kept), then one of the other runtime, go. */
        size_t gone = round == 0 ? 0 : round == 1 ? 3 : 1;
        JovJSContext_release(contexts[gone]);
        contexts[gone] = nullptr;
    }
    make(two, 4);
    check(contexts.size() - 1, 4);
    check(2, 2);
    for (JovJSContext *c : contexts) {
        JovJSContext_release(c);
    }
    JovJSRuntime_release(one);
    JovJSRuntime_release(two);
    JovJSRuntime *after = JovJSRuntime_create();
    ASSERT_NE(after, nullptr);
    JovJSContext *last = JovJSContext_create(after, nullptr);
    ASSERT_NE(last, nullptr);
    captureStdout([&] {
        JovJSValue_release(
            JovJSContext_eval(last, "function who(a) { return 'last:' + a }", -1, "<test>", 0));
    });
    EXPECT_EQ(callGlobal(last, "who", {intArg(5)}).value, "tlast:5");
    JovJSContext_release(last);
    JovJSRuntime_release(after);
}

TEST_F(JsTest, ExceptionsOfCallsKeepTheirOwnStack)
{
    /* A function called from the host that throws, directly or deeper, or
     * that recurses without end: the exception is the function's, and its
     * reported stack holds the script's frames only. */
    const char *script = "function inner() { throw new Error('deep') }\n"
                         "function outer(a) { return inner(a) }\n"
                         "function forever(n) { return forever(n + 1) + 1 }\n"
                         "function typo() { return notDefinedAnywhere() }\n";
    captureStdout([&] { JovJSValue_release(JovJSContext_eval(context, script, -1, "<test>", 0)); });
    struct Row {
        int line;
        const char *name;
        int argc;
        const char *message;
        const char *stack;
    } rows[] = {
        {__LINE__, "outer", 1, "Error: deep", "inner@<test>:1:26\nouter@<test>:2:28\n"},
        {__LINE__, "outer", 9, "Error: deep", "inner@<test>:1:26\nouter@<test>:2:28\n"},
        {__LINE__, "forever", 1, "InternalError: too much recursion", nullptr},
        {__LINE__, "typo", 0, "ReferenceError: notDefinedAnywhere is not defined", "typo@<test>:4:19\n"},
    };
    for (const Row &row : rows) {
        std::vector<JovJSArgument> args((size_t)row.argc, intArg(1));
        CallOutcome got = callGlobal(context, row.name, args);
        EXPECT_EQ(got.failure, 0) << "line " << row.line;
        EXPECT_EQ(got.kind, JOVJS_KIND_EXCEPTION) << "line " << row.line;
        std::string report = captureStdout([&] { JovJSContext_reportException(context); });
        EXPECT_EQ(report.compare(0, strlen(row.message), row.message), 0)
            << "line " << row.line << ": " << report;
        if (row.stack != nullptr) {
            EXPECT_EQ(report, std::string(row.message) + "\n" + row.stack) << "line " << row.line;
        }
        EXPECT_EQ(report.find("host call"), std::string::npos) << "line " << row.line << ": " << report;
        JovJSContext_clearException(context);
    }
}

TEST_F(JsTest, ShortStringResultsMatchTheirValueRecords)
{
    /* Strings of up to JOVJS_RESULT_TEXT_UNITS units come in the result
     * itself, longer ones as records: both give the bytes the record's
     * string form gives, at and around the boundary, for ASCII, two- and
     * three-byte characters, surrogate pairs, lone surrogates and U+0000,
     * from flat strings and from ropes. JovJSContext_callGlobal keeps a
     * record for every string. */
    captureStdout([&] {
        const char *makers = "globalThis.make = (unit, n) => unit.repeat(n);"
                             "globalThis.rope = (unit, n) => {"
                             " let s = ''; for (let i = 0; i < n; i++) s = s + unit; return s; }";
        JovJSValue_release(JovJSContext_eval(context, makers, -1, "<test>", 0));
    });
    const char *units[] = {"a", "\\u00e9", "\\u20ac", "\\u{1F600}", "\\ud800", "\\u0000", "x\\u00e9"};
    int limit = JOVJS_RESULT_TEXT_UNITS;
    for (const char *unit : units) {
        for (const char *maker : {"make", "rope"}) {
            for (int n : {0, 1, limit / 2 - 1, limit / 2, limit / 2 + 1, limit - 1, limit, limit + 1,
                          3 * limit}) {
                std::string script = std::string(maker) + "('" + unit + "', " + std::to_string(n) + ")";
                std::string expected = text(script.c_str());
                std::string name = "callShort";
                captureStdout([&] {
                    JovJSValue_release(JovJSContext_eval(
                        context, ("globalThis.callShort = () => " + script).c_str(), -1, "<test>", 0));
                });
                CallOutcome got = callGlobal(context, name.c_str());
                size_t length = std::stoul(text((script + ".length").c_str()));
                std::string where = script + " (" + std::to_string(length) + " units)";
                ASSERT_EQ(got.failure, 0) << where;
                EXPECT_EQ(got.kind, JOVJS_KIND_STRING) << where;
                EXPECT_EQ(got.value, (length <= (size_t)limit ? "t" : "v") + expected) << where;
                int failure = -1;
                JovJSValue *record = JovJSContext_callGlobal(context, name.c_str(), 0, nullptr, &failure);
                size_t recordLength = 0;
                const char *bytes = JovJSValue_toString(record, &recordLength);
                EXPECT_EQ(failure, 0) << where;
                EXPECT_EQ(bytes != nullptr ? std::string(bytes, recordLength) : "?", expected) << where;
                JovJSValue_release(record);
            }
        }
    }
}

TEST_F(JsTest, CachedNamesStayApartAcrossSlotsAndContexts)
{
    /* More names than the cache has slots, some sharing a slot: each call
     * reaches its own function, in any order, many times. */
    std::string script;
    std::vector<std::string> names;
    for (int i = 0; i < 64; i++) {
        names.push_back("g" + std::to_string(i));
        script += "function g" + std::to_string(i) + "() { return " + std::to_string(i) + " }\n";
    }
    names.push_back("\xC3\xA9t\xC3\xA9"); /* a name outside ASCII */
    script += "globalThis['\\u00e9t\\u00e9'] = () => 'summer';\n";
    names.push_back("0"); /* an index key */
    script += "globalThis[0] = () => 'zero';\n";
    JovJSValue_release(JovJSContext_eval(context, script.c_str(), -1, "<test>", 0));
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < names.size(); i++) {
            size_t k = round == 1 ? names.size() - 1 - i : i;
            CallOutcome got = callGlobal(context, names[k].c_str());
            std::string expected = k < 64 ? std::to_string(k) : k == 64 ? "tsummer" : "tzero";
            EXPECT_EQ(got.value, expected) << names[k] << " round " << round;
        }
    }
    /* A second context of the same runtime has its own globals under the
     * same names. */
    JovJSContext *other = JovJSContext_create(runtime, nullptr);
    ASSERT_NE(other, nullptr);
    JovJSValue_release(JovJSContext_eval(other, "function g1() { return 'other' }", -1, "<test>", 0));
    EXPECT_EQ(callGlobal(other, "g1").value, "tother");
    EXPECT_EQ(callGlobal(context, "g1").value, "1");
    EXPECT_EQ(callGlobal(other, "g2").failure, 1);
    JovJSContext_release(other);
    EXPECT_EQ(callGlobal(context, "g2").value, "2");
}

TEST_F(JsTest, CallArgumentsKeepTheirText)
{
    JovJSValue_release(JovJSContext_eval(
        context, "function codes(s) { return [...s].map(c => c.codePointAt(0)).join(' ') }", -1, "<test>", 0));
    struct Row {
        int line;
        const char *bytes;
        const char *codes;
    } rows[] = {
        {__LINE__, "", "t"},
        {__LINE__, "abc", "t97 98 99"},
        {__LINE__, "a\xC3\xA9", "t97 233"},
        {__LINE__, "\xC0\x80x", "t0 120"},
        {__LINE__, "\xF0\x9F\x98\x80", "t128512"},
        {__LINE__, "\xE2\x82\xAC!", "t8364 33"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(callGlobal(context, "codes", {textArg(row.bytes)}).value, row.codes) << "line " << row.line;
    }
    EXPECT_EQ(callGlobal(context, "", {}).failure, 3);
    EXPECT_EQ(callGlobal(nullptr, "codes", {}).failure, 3);
}

TEST(JsThreads, EightThreadsEachWithARuntime)
{
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&good] {
            JovJSRuntime *runtime = JovJSRuntime_create();
            JovJSContext *context = JovJSContext_create(runtime, nullptr);
            JovJSValue *value = JovJSContext_eval(context, "6*7", -1, "<thread>", 0);
            if (JovJSValue_toInt(value) == 42) {
                good++;
            }
            JovJSValue_release(value);
            JovJSContext_release(context);
            JovJSRuntime_release(runtime);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), 8);
}

TEST_F(JsTest, LargeHeapsAndDeepRecursion)
{
    /* More than the engine's default 32 MiB heap cap. */
    EXPECT_EQ(text("let a = []; for (let i = 0; i < 3000000; i++) a.push({i}); a.length"), "3000000");
    JovJSRuntime_setStackSize(runtime, 16u << 20);
    EXPECT_EQ(kindOf("function f(){return f()} f()"), 5);
    /* Also with no stored limit: the thread's real stack bounds it. */
    JovJSRuntime_setStackSize(runtime, 0);
    EXPECT_EQ(JovJSRuntime_getStackSize(runtime), 0u);
    EXPECT_EQ(kindOf("function g(){return g()} g()"), 5);
    EXPECT_EQ(text("1+1"), "2");
}

TEST_F(JsTest, MemoryLimitFailsAllocationAndKeepsTheRuntime)
{
    EXPECT_EQ(JovJSRuntime_getMemoryLimit(runtime), JovJSRuntime_defaultMemoryLimit());
    ASSERT_EQ(JovJSRuntime_setMemoryLimit(runtime, 32u << 20), 0);
    EXPECT_EQ(JovJSRuntime_getMemoryLimit(runtime), 32u << 20);
    EXPECT_EQ(JovJSRuntime_takeOutOfMemory(runtime), 0);
    /* Objects, then the elements of one array (memory no collection has
     * seen yet). */
    for (const char *loop : {"{ const a = []; for (let i = 0;; i++) a.push({i}); }",
                             "{ const a = []; for (let i = 0;; i++) a.push(i); }"}) {
        EXPECT_EQ(kindOf(loop), 5) << loop;
        EXPECT_EQ(JovJSRuntime_takeOutOfMemory(runtime), 1) << loop;
        EXPECT_EQ(JovJSRuntime_takeOutOfMemory(runtime), 0) << loop;
        EXPECT_EQ(text("6*7"), "42") << loop;
    }
    EXPECT_EQ(JovJSRuntime_setMemoryLimit(nullptr, 1), -1);
}

TEST_F(JsTest, InterruptCheckStopsEndlessLoops)
{
    struct Counter {
        int calls = 0;
    } counter;
    JovJSInterruptCheck check{};
    check.check = [](void *data) { return ++static_cast<Counter *>(data)->calls >= 3 ? 1 : 0; };
    check.data = &counter;
    ASSERT_EQ(JovJSRuntime_beginInterruptCheck(runtime, &check), 0);
    JovJSValue *value = JovJSContext_eval(context, "for(;;);", -1, "<test>", 0);
    EXPECT_EQ(JovJSValue_getTag(value), 5);
    JovJSValue_release(value);
    EXPECT_EQ(counter.calls, 3);
    JovJSInterruptCheck other{};
    other.check = check.check;
    EXPECT_EQ(JovJSRuntime_endInterruptCheck(runtime, &other), -1);
    EXPECT_EQ(JovJSRuntime_endInterruptCheck(runtime, &check), 0);
    EXPECT_EQ(text("6*7"), "42");
}

} // namespace
