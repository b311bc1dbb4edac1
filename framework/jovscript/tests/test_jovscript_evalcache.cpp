/*
 * test_jovscript_evalcache.cpp -- the context's cache of compiled global
 * scripts: a text evaluated again runs the script compiled the first time.
 * Every case is run twice, in a context with the cache and in one that
 * compiles every text anew, and both must give the same results, errors,
 * file names and line numbers. Also the cache's bound and LRU order, that
 * failed compilations, modules, compile-only requests and long texts are
 * never kept, collections between runs, and evaluations nested inside a
 * running cached script.
 */
#include <js/CompilationAndEvaluation.h>
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>

#include <string>
#include <vector>

#include "js_internal.h"
#include "jstest.h"

namespace {

/* What one evaluation gave: its kind, its string form and what the
 * context printed for it (the report of an exception). */
struct Outcome {
    int kind = 0;
    std::string text;
    std::string printed;
    bool operator==(const Outcome &o) const { return kind == o.kind && text == o.text && printed == o.printed; }
};

std::ostream &operator<<(std::ostream &out, const Outcome &o)
{
    return out << "{kind " << o.kind << ", \"" << o.text << "\", printed \"" << o.printed << "\"}";
}

Outcome evalIn(JovJSContext *context, const std::string &source, const char *name = "<test>")
{
    Outcome o;
    JovJSValue *value = nullptr;
    o.printed = captureStdout(
        [&] { value = JovJSContext_eval(context, source.data(), (int64_t)source.size(), name, 0); });
    o.kind = JovJSValue_getTag(value);
    size_t length = 0;
    const char *bytes = JovJSValue_isException(value) ? nullptr : JovJSValue_toString(value, &length);
    o.text = bytes != nullptr ? std::string(bytes, length) : "<none>";
    JovJSValue_release(value);
    return o;
}

/* A context with the cache and one without, on one runtime. */
class EvalCacheTest : public JsTest {
protected:
    JovJSContext *plain = nullptr;

    void SetUp() override
    {
        JsTest::SetUp();
        plain = JovJSContext_create(runtime, nullptr);
        ASSERT_NE(plain, nullptr);
        plain->scriptCacheOff = true;
    }

    void TearDown() override
    {
        JovJSContext_release(plain);
        JsTest::TearDown();
    }

    /* Evaluates the texts in order in both contexts, expecting the same
     * outcome at every step; returns the cached context's outcomes. */
    std::vector<Outcome> both(const std::vector<std::pair<std::string, const char *>> &steps)
    {
        std::vector<Outcome> out;
        for (const auto &[source, name] : steps) {
            Outcome cached = evalIn(context, source, name);
            Outcome fresh = evalIn(plain, source, name);
            EXPECT_EQ(cached, fresh) << "text: " << source << " as " << name;
            out.push_back(cached);
        }
        EXPECT_EQ(jovjs::cachedScriptCount(plain), 0u);
        return out;
    }
};

TEST_F(EvalCacheTest, RepeatedTextsGiveTheResultsOfFreshCompilation)
{
    /* Each text is run three times; the expected string forms are those of
     * the three runs. */
    struct Case {
        const char *source;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {"1+1", {"2", "2", "2"}},
        {"this === globalThis && typeof this", {"object", "object", "object"}},
        {"var counter = (typeof counter === 'number' ? counter : 0) + 1; counter", {"1", "2", "3"}},
        {"globalThis.total = (globalThis.total || 0) + 10; total", {"10", "20", "30"}},
        /* Function declarations are bound anew at every run: a new object. */
        {"globalThis.fns = globalThis.fns || []; function f() { return fns.length; } fns.push(f);"
         " fns.length > 1 ? String(fns[fns.length - 1] !== fns[fns.length - 2]) + f() : 'first' + f()",
         {"first1", "true2", "true3"}},
        /* Object and array literals are new objects at every run. */
        {"globalThis.objs = globalThis.objs || []; objs.push({a: [1, 2]});"
         " objs.length > 1 ? String(objs[objs.length - 1] !== objs[objs.length - 2]) : 'first'",
         {"first", "true", "true"}},
        /* A tagged template's strings object belongs to its site in the
         * parsed text: a new one for every compilation of the text. */
        {"globalThis.tpl = globalThis.tpl || []; tpl.push((s => s)`a${1}b`); String(tpl[0] === tpl[tpl.length - 1])",
         {"true", "false", "false"}},
        {"var arr = [1, 2, 3]; arr.push(arr.length); arr.join()", {"1,2,3,3", "1,2,3,3", "1,2,3,3"}},
        {"var o = {n: 1, inner: {m: [5]}}; o.n++; o.inner.m.push(6); o.n + ':' + o.inner.m", {"2:5,6", "2:5,6", "2:5,6"}},
        {"globalThis.res = globalThis.res || []; var re = /a/g; re.lastIndex += 1; res.push(re);"
         " re.lastIndex + ':' + String(res[0] === res[res.length - 1])",
         {"1:true", "1:false", "1:false"}},
        {"var seen = typeof seen === 'undefined' ? 'fresh' : 'again'; seen", {"fresh", "again", "again"}},
        {"(function () { 'use strict'; return this; })() === undefined", {"true", "true", "true"}},
        {"[1, 2, 3].map(x => x * 2).join()", {"2,4,6", "2,4,6", "2,4,6"}},
        {"new Error('at').stack", {"@<test>:1:1\n", "@<test>:1:1\n", "@<test>:1:1\n"}},
        {"\n\nnew Error().lineNumber", {"3", "3", "3"}},
    };
    for (const Case &c : cases) {
        std::vector<Outcome> got = both({{c.source, "<test>"}, {c.source, "<test>"}, {c.source, "<test>"}});
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].text, c.results[i]) << c.source << " run " << i;
        }
        bool template_ = strchr(c.source, '`') != nullptr;
        EXPECT_EQ(jovjs::isScriptCached(context, c.source, strlen(c.source), "<test>"), !template_) << c.source;
    }
}

TEST_F(EvalCacheTest, TopLevelLexicalRedeclarationFailsAsWithoutTheCache)
{
    for (const char *source : {"let x = 1; x", "const k = 2; k", "class C {}; typeof C"}) {
        std::vector<Outcome> got = both({{source, "decl.js"}, {source, "decl.js"}, {source, "decl.js"}});
        EXPECT_NE(got[0].kind, 5) << source;
        EXPECT_EQ(got[0].printed, "") << source;
        for (size_t i = 1; i < got.size(); i++) {
            EXPECT_EQ(got[i].kind, 5) << source;
            EXPECT_NE(got[i].printed.find("redeclaration of"), std::string::npos) << got[i].printed;
        }
        EXPECT_EQ(got[1], got[2]);
    }
    /* A var of the same name as an existing let fails as well. */
    both({{"let y = 1", "a.js"}, {"var y = 2", "b.js"}, {"var y = 2", "b.js"}});
}

TEST_F(EvalCacheTest, SyntaxErrorsComeAtEveryEvaluationAndAreNotKept)
{
    for (const char *source : {"1 +", "let let = 1", "function (", "return 1", "\n\n  ) bad"}) {
        std::vector<Outcome> got = both({{source, "bad.js"}, {source, "bad.js"}, {source, "bad.js"}});
        for (const Outcome &o : got) {
            EXPECT_EQ(o.kind, 5) << source;
            EXPECT_NE(o.printed.find("SyntaxError"), std::string::npos) << o.printed;
        }
        EXPECT_EQ(got[0], got[2]);
        EXPECT_FALSE(jovjs::isScriptCached(context, source, strlen(source), "bad.js"));
    }
    EXPECT_EQ(jovjs::cachedScriptCount(context), 0u);
}

TEST_F(EvalCacheTest, RuntimeErrorsNameTheFileOfEachEvaluation)
{
    const char *thrower = "\nfunction boom() { throw new Error('boom') }\nboom()";
    std::vector<Outcome> got = both({{thrower, "a.js"}, {thrower, "b.js"}, {thrower, "a.js"}, {thrower, "b.js"}});
    EXPECT_NE(got[0].printed.find("a.js:2"), std::string::npos) << got[0].printed;
    EXPECT_NE(got[1].printed.find("b.js:2"), std::string::npos) << got[1].printed;
    EXPECT_EQ(got[1].printed.find("a.js"), std::string::npos) << got[1].printed;
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[1], got[3]);
    const char *where = "[new Error().fileName, new Error().lineNumber].join(':')";
    got = both({{where, "one.js"}, {where, "two.js"}, {where, "one.js"}});
    EXPECT_EQ(got[0].text, "one.js:1");
    EXPECT_EQ(got[1].text, "two.js:1");
    EXPECT_EQ(got[2].text, "one.js:1");
    EXPECT_TRUE(jovjs::isScriptCached(context, where, strlen(where), "one.js"));
    EXPECT_TRUE(jovjs::isScriptCached(context, where, strlen(where), "two.js"));
    EXPECT_FALSE(jovjs::isScriptCached(context, where, strlen(where), "three.js"));
    /* No name is "<input>", kept apart from the same text named otherwise. */
    EXPECT_EQ(evalIn(context, where, nullptr).text, "<input>:1");
    EXPECT_TRUE(jovjs::isScriptCached(context, where, strlen(where), nullptr));
}

TEST_F(EvalCacheTest, CollectionsBetweenRunsKeepTheScripts)
{
    JSContext *cx = static_cast<JSContext *>(JovJSContext_toNative(context));
    const char *source = "globalThis.runs = (globalThis.runs || 0) + 1;"
                         " function inner(n) { return (function deep(k) { return k ? deep(k - 1) + 1 : 0; })(n); }"
                         " [runs, inner(20), Array.from({length: 50}, (_, i) => ({i})).length].join()";
    for (int run = 1; run <= 6; run++) {
        Outcome cached = evalIn(context, source);
        Outcome fresh = evalIn(plain, source);
        EXPECT_EQ(cached, fresh);
        EXPECT_EQ(cached.text, std::to_string(run) + ",20,50");
        /* Plain, shrinking (compacting) and runtime-level collections. */
        if (run % 3 == 0) {
            JS::PrepareForFullGC(cx);
            JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
        } else if (run % 3 == 1) {
            JS_GC(cx);
        } else {
            EXPECT_EQ(JovJSRuntime_gc(runtime), 0);
        }
    }
    EXPECT_EQ(jovjs::cachedScriptCount(context), 1u);
}

TEST_F(EvalCacheTest, TheCacheIsBoundedAndDropsTheLeastRecentlyUsed)
{
    const size_t bound = JovJSContext::kCachedScripts;
    auto textOf = [](size_t i) { return "globalThis.last = " + std::to_string(i) + "; last"; };
    for (size_t i = 0; i < bound; i++) {
        EXPECT_EQ(evalIn(context, textOf(i)).text, std::to_string(i));
        EXPECT_EQ(jovjs::cachedScriptCount(context), i + 1);
    }
    /* Text 0 used again: text 1 is now the least recently used. */
    EXPECT_EQ(evalIn(context, textOf(0)).text, "0");
    EXPECT_EQ(evalIn(context, textOf(bound)).text, std::to_string(bound));
    EXPECT_EQ(jovjs::cachedScriptCount(context), bound);
    auto cached = [&](size_t i) {
        std::string t = textOf(i);
        return jovjs::isScriptCached(context, t.data(), t.size(), "<test>");
    };
    EXPECT_TRUE(cached(0));
    EXPECT_FALSE(cached(1));
    EXPECT_TRUE(cached(2));
    EXPECT_TRUE(cached(bound));
    /* Many more distinct texts: the count stays at the bound. */
    for (size_t i = bound + 1; i < 5 * bound; i++) {
        evalIn(context, textOf(i));
        ASSERT_LE(jovjs::cachedScriptCount(context), bound);
    }
    EXPECT_EQ(jovjs::cachedScriptCount(context), bound);
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(5 * bound - 1));
}

TEST_F(EvalCacheTest, ModulesCompileOnlyAndLongTextsAreNotKept)
{
    JovJSValue *compiled = JovJSContext_compile(context, "6 * 7", -1, "c.js", 0);
    ASSERT_NE(compiled, nullptr);
    JovJSValue *called = JovJSContext_call(context, compiled);
    EXPECT_EQ(JovJSValue_toInt(called), 42);
    JovJSValue_release(called);
    JovJSValue_release(compiled);
    EXPECT_FALSE(jovjs::isScriptCached(context, "6 * 7", 5, "c.js"));

    JovJSValue_release(JovJSContext_eval(context, "globalThis.fromModule = 1;", -1, "m.mjs", 1));
    EXPECT_EQ(jovjs::cachedScriptCount(context), 0u);

    /* Source and file name together at the bound are kept; one byte more,
     * in the source or in the name, and the text is compiled anew each
     * time, with the same results. */
    const size_t room = JovJSContext::kCachedScriptBytes - strlen("<test>");
    std::string atBound = "var big = 0;";
    while (atBound.size() + 10 <= room) {
        atBound += " big += 1;";
    }
    atBound.resize(room, ' ');
    std::string longText = atBound + " ";
    std::vector<Outcome> got = both({{longText, "<test>"}, {longText, "<test>"}, {atBound, "<test>"}});
    EXPECT_EQ(got[0].kind, JOVJS_KIND_INT);
    EXPECT_EQ(got[0].text, got[1].text);
    EXPECT_EQ(got[0].text, got[2].text);
    EXPECT_FALSE(jovjs::isScriptCached(context, longText.data(), longText.size(), "<test>"));
    EXPECT_TRUE(jovjs::isScriptCached(context, atBound.data(), atBound.size(), "<test>"));
    EXPECT_EQ(jovjs::cachedScriptCount(context), 1u);
    std::string longName(JovJSContext::kCachedScriptBytes, 'n');
    const char *where = "new Error().fileName.length";
    got = both({{where, longName.c_str()}, {where, longName.c_str()}});
    EXPECT_EQ(got[1].text, std::to_string(longName.size()));
    EXPECT_FALSE(jovjs::isScriptCached(context, where, strlen(where), longName.c_str()));
    EXPECT_EQ(jovjs::cachedScriptCount(context), 1u);
}

TEST_F(EvalCacheTest, TextsDifferingInAnyByteAreKeptApart)
{
    /* Same length, same hash neighbourhood: one byte apart, a NUL inside,
     * and text that differs only past the first eight bytes. */
    const std::string texts[] = {
        std::string("'abcdefgh1'"), std::string("'abcdefgh2'"), std::string("'a\0c'", 5), std::string("'a\0d'", 5),
        std::string("'\xc3\xa9'"),  std::string("'\xc3\xa8'"),
    };
    for (int round = 0; round < 2; round++) {
        for (const std::string &t : texts) {
            Outcome cached = evalIn(context, t);
            Outcome fresh = evalIn(plain, t);
            EXPECT_EQ(cached, fresh);
        }
    }
    EXPECT_EQ(jovjs::cachedScriptCount(context), std::size(texts));
}

TEST_F(EvalCacheTest, TheTextEvaluatedLastMatchesOnlyItsOwnNameAndText)
{
    /* Each step right after the one before, so the entry used last is
     * looked at first: names that are prefixes or extensions of the last
     * one, an empty name, and texts that end like the last key (a text
     * with a NUL whose tail, under a shorter name, spells the same bytes). */
    const std::string withNul("1;'\0';2", 7);
    const std::string tail("';2");
    const std::vector<std::pair<std::string, const char *>> steps = {
        {"new Error().fileName", "ab"},  {"new Error().fileName", "ab"}, {"new Error().fileName", "a"},
        {"new Error().fileName", "abc"}, {"new Error().fileName", ""},   {"new Error().fileName", "ab"},
        {withNul, "f"},                  {withNul, "f"},                 {tail, "f"},
        {withNul, "f"},                  {std::string("';2", 3), "f\x01"},
        {"2", "x"},                      {"2", "x"},                     {"12", "x"},
        {"2", "x"},                      {"2", "x2"},                    {"x2", ""},
    };
    std::vector<Outcome> got = both(steps);
    EXPECT_EQ(got[0].text, "ab");
    EXPECT_EQ(got[2].text, "a");
    EXPECT_EQ(got[3].text, "abc");
    EXPECT_EQ(got[4].text, "");
    EXPECT_EQ(got[7].text, "2");
    EXPECT_EQ(got[8].kind, JOVJS_KIND_EXCEPTION);
    EXPECT_NE(got[8].printed.find("SyntaxError"), std::string::npos) << got[8].printed;
    EXPECT_EQ(got[10].kind, JOVJS_KIND_EXCEPTION);
    EXPECT_EQ(got[13].text, "12");
    EXPECT_EQ(got[16].kind, JOVJS_KIND_EXCEPTION);
    EXPECT_FALSE(jovjs::isScriptCached(context, tail.data(), tail.size(), "f"));
    EXPECT_TRUE(jovjs::isScriptCached(context, withNul.data(), withNul.size(), "f"));
}

/* A native function that evaluates, from inside a running script, enough
 * distinct texts to push every other entry out of the cache, and then the
 * calling text itself once more (depth-limited). */
JovJSContext *nestedContext = nullptr;
int nestedDepth = 0;
std::string nestedOuter;

bool evictAll(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    for (size_t i = 0; i < 2 * JovJSContext::kCachedScripts; i++) {
        std::string text = "'nested " + std::to_string(i) + "'";
        JovJSValue_release(JovJSContext_eval(nestedContext, text.data(), (int64_t)text.size(), "<nested>", 0));
    }
    JS_GC(cx);
    int result = 0;
    if (nestedDepth < 2) {
        nestedDepth++;
        JovJSValue *again = JovJSContext_eval(nestedContext, nestedOuter.data(), (int64_t)nestedOuter.size(),
                                              "<outer>", 0);
        result = JovJSValue_toInt(again);
        JovJSValue_release(again);
    }
    args.rval().setInt32(result);
    return true;
}

TEST_F(EvalCacheTest, NestedEvaluationsMayEvictTheRunningScript)
{
    JSContext *cx = static_cast<JSContext *>(JovJSContext_toNative(context));
    {
        JSAutoRealm realm(cx, *context->global);
        JS::RootedObject global(cx, *context->global);
        ASSERT_NE(JS_DefineFunction(cx, global, "evictAll", evictAll, 0, 0), nullptr);
    }
    nestedContext = context;
    nestedDepth = 0;
    nestedOuter = "function tail(n) { return n + 1; } var got = evictAll(); tail(got) * 1";
    Outcome o = evalIn(context, nestedOuter, "<outer>");
    EXPECT_EQ(o.text, "3");
    EXPECT_EQ(o.printed, "");
    EXPECT_EQ(jovjs::cachedScriptCount(context), JovJSContext::kCachedScripts);
    nestedContext = nullptr;
}

TEST(EvalCacheRelease, ContextsReleasedWithCachedScriptsGiveThemBack)
{
    JovJSRuntime *runtime = JovJSRuntime_create();
    ASSERT_NE(runtime, nullptr);
    for (int round = 0; round < 3; round++) {
        JovJSContext *context = JovJSContext_create(runtime, nullptr);
        ASSERT_NE(context, nullptr);
        for (int i = 0; i < 10; i++) {
            std::string text = "function k" + std::to_string(i) + "() {} " + std::to_string(i);
            JovJSValue_release(JovJSContext_eval(context, text.c_str(), -1, "<r>", 0));
        }
        EXPECT_EQ(jovjs::cachedScriptCount(context), 10u);
        JovJSContext_release(context);
        EXPECT_EQ(JovJSRuntime_gc(runtime), 0);
    }
    JovJSRuntime_release(runtime);
}

} // namespace
