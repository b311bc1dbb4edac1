/*
 * test_jovscript_extensions.cpp -- the registries the scheduler walks
 * (extensions, providers, removal during a walk), the timer feature driven
 * by steps and by the loop, the DOM feature and __loadScript.
 */
#include <unistd.h>

#include "jstest.h"

namespace {

// Checks how the scheduler treats what is registered on a context, using small native callbacks
// that record their calls in caller-owned structs or a file-level counter. The tests drive these
// callbacks by single walks (stepProviders, stepExtensions), by a whole step, or by the loop, and
// read both the return codes and the recorded calls. The later tests work through script instead:
// they register a feature, evaluate JavaScript and compare its string form or the captured output.
struct Counter {
    int calls = 0;
    int answer = 0;
};

// Returns whatever the test last stored in answer, so one registered provider can play idle, busy
// and finished in turn.
int countingProvider(JovJSContext *, void *data)
{
    auto *counter = static_cast<Counter *>(data);
    counter->calls++;
    return counter->answer;
}

TEST_F(JsTest, ExtensionNamesAreUnique)
{
    JovJSExtension *first = JovJSContext_registerExtension(context, "thing");
    ASSERT_NE(first, nullptr);
    // A duplicate and an empty name are both refused with null, and the lookup below shows that
    // the refused duplicate did not replace the first extension.
    EXPECT_EQ(JovJSContext_registerExtension(context, "thing"), nullptr);
    EXPECT_EQ(JovJSContext_registerExtension(context, ""), nullptr);
    EXPECT_EQ(JovJSContext_getExtension(context, "thing"), first);
    EXPECT_EQ(JovJSExtension_getContext(first), context);
    /* No step callback: the walk counts nothing. */
    EXPECT_EQ(JovJSContext_stepExtensions(context), -1);
    EXPECT_EQ(JovJSContext_unregisterExtension(context, "thing"), 0);
    EXPECT_EQ(JovJSContext_getExtension(context, "thing"), nullptr);
    // Removing a name that is no longer registered reports -1, so a second removal is an error and
    // not a silent success.
    EXPECT_EQ(JovJSContext_unregisterExtension(context, "thing"), -1);
}

TEST_F(JsTest, ProvidersStayWhileAliveAndGoWhenNegative)
{
    Counter idle{0, 0};
    JovJSEventHandler *provider = JovJSContext_addProvider(context, countingProvider, &idle);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(JovJSContext_stepProviders(context), 0);
    EXPECT_EQ(JovJSContext_step(context), 0);
    idle.answer = 3;
    // The provider answers 3 but the walk returns 1: the result does not pass on the provider's
    // own number.
    EXPECT_EQ(JovJSContext_stepProviders(context), 1);
    idle.answer = -1;
    EXPECT_EQ(JovJSContext_stepProviders(context), -1);
    EXPECT_EQ(JovJSContext_stepProviders(context), -1);
    // Three stepProviders walks and one step reached the provider. The walk after its -1 answer
    // did not, as it had been dropped by then; otherwise this would be 5.
    EXPECT_EQ(idle.calls, 4);
}

/* A provider that removes another one while the walk runs (as JavaScript
 * terminating another worker would): the walk goes on safely and the other
 * one is not called again. */
struct Remover {
    JovJSEventHandler *victim = nullptr;
    int calls = 0;
};

int removingProvider(JovJSContext *context, void *data)
{
    auto *remover = static_cast<Remover *>(data);
    remover->calls++;
    // Clearing victim makes the removal happen once; the second walk must not hand over a handler
    // that is already removed.
    if (remover->victim != nullptr) {
        EXPECT_EQ(JovJSContext_removeProvider(context, remover->victim), 0);
        remover->victim = nullptr;
    }
    return 1;
}

TEST_F(JsTest, RemovalDuringAWalkIsDeferred)
{
    Remover remover;
    Counter victim{0, 1};
    // The remover is added before its victim so that it runs first. The victim is then still ahead
    // in the same walk, and its count of 0 shows that it was skipped there.
    JovJSContext_addProvider(context, removingProvider, &remover);
    remover.victim = JovJSContext_addProvider(context, countingProvider, &victim);
    EXPECT_EQ(JovJSContext_stepProviders(context), 1);
    EXPECT_EQ(victim.calls, 0);
    EXPECT_EQ(JovJSContext_stepProviders(context), 1);
    EXPECT_EQ(victim.calls, 0);
    EXPECT_EQ(remover.calls, 2);
}

/* An extension step that terminates its own context. */
int terminatingStep(JovJSExtension *extension, void *)
{
    JovJSContext_terminate(JovJSExtension_getContext(extension));
    return 1;
}

int releaseCount = 0;
int countRelease(JovJSExtension *, void *)
{
    releaseCount++;
    return 0;
}

TEST_F(JsTest, TerminateDuringAWalkHappensAfterIt)
{
    JovJSExtension *first = JovJSContext_registerExtension(context, "first");
    JovJSExtension *second = JovJSContext_registerExtension(context, "second");
    JovJSExtension_setStep(first, terminatingStep, nullptr);
    JovJSExtension_setRelease(first, countRelease, nullptr);
    JovJSExtension_setRelease(second, countRelease, nullptr);
    // The counter is file-level and outlives a test, so it is reset before the walk that is
    // measured.
    releaseCount = 0;
    EXPECT_EQ(JovJSContext_stepExtensions(context), 1);
    // Both release callbacks have run by the time the walk returns, including that of the second
    // extension, which did not ask for the termination.
    EXPECT_EQ(releaseCount, 2);
    EXPECT_EQ(JovJSContext_getExtension(context, "second"), nullptr);
    EXPECT_EQ(JovJSContext_step(context), -1);
}

TEST_F(JsTest, TimersFireInDueOrderAndClear)
{
    ASSERT_EQ(JovJSContext_registerTimer(context), 0);
    std::string out = captureStdout([&] {
        JovJSValue_release(JovJSContext_eval(context,
                                             "globalThis.ids = [setTimeout(() => print('late'), 20),"
                                             " setTimeout(() => print('now'), -5)];"
                                             "const gone = setTimeout(() => print('never'), 0); clearTimeout(gone);",
                                             -1, "<test>", 0));
        // One step fires only the timer with delay -5, which is due at once. The 20 ms timer is
        // left to the loop, and the cleared one never prints.
        EXPECT_EQ(JovJSContext_step(context), 1);
        /* Registering again keeps the id counter. */
        EXPECT_EQ(JovJSContext_register(context, "timer"), 0);
        JovJSContext_loop(context);
    });
    EXPECT_EQ(out, "now\nlate\n");
    // The script's globals are still readable after the loop. The ids follow creation order, not
    // due order: 'late' got 1 and 'now' got 2.
    EXPECT_EQ(text("ids.join()"), "1,2");
    ASSERT_EQ(JovJSContext_registerTimer(context), 0);
    /* The loop terminated the context: its timer state went with it. */
    EXPECT_EQ(text("setTimeout(() => 1, 1)"), "1");
    EXPECT_EQ(text("try { clearTimeout() } catch (e) { e.message }"), "wrong number of arguments");
    EXPECT_EQ(text("typeof performance.now()"), "number");
    EXPECT_EQ(text("performance.timeOrigin < 1000"), "true");
}

TEST_F(JsTest, LoopWaitsInsteadOfSpinning)
{
    ASSERT_EQ(JovJSContext_registerTimer(context), 0);
    JovJSValue_release(JovJSContext_eval(context, "setTimeout(() => 1, 200)", -1, "<test>", 0));
    clock_t before = clock();
    // The loop returns by itself once the only timer has fired, so the test needs no explicit
    // stop.
    EXPECT_EQ(JovJSContext_loop(context), 0);
    /* 200 ms of waiting costs well under 100 ms of processor time. */
    EXPECT_LT((double)(clock() - before) / CLOCKS_PER_SEC, 0.1);
}

TEST_F(JsTest, DomNeedsItsExtension)
{
    EXPECT_EQ(JovJSContext_register(context, "DOM"), -1);
    // The failed registration must leave no trace in the global object.
    EXPECT_EQ(text("typeof window"), "undefined");
    EXPECT_EQ(JovJSContext_register(context, "web"), -1);
    ASSERT_NE(JovJSContext_registerExtension(context, "DOM"), nullptr);
    // The feature is requested in lower case although the extension is named "DOM", and it is
    // still found.
    EXPECT_EQ(JovJSContext_register(context, "dom"), 0);
    EXPECT_EQ(text("window === globalThis && typeof document"), "object");
}

TEST_F(JsTest, LoadScriptReturnsResultsAndErrors)
{
    char path[] = "/tmp/jovscript-ls-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char body[] = "throw new Error('inner')";
    ASSERT_EQ(write(fd, body, sizeof body - 1), (ssize_t)(sizeof body - 1));
    close(fd);
    std::string script = std::string("const r = __loadScript('") + path + "'); r instanceof Error ? r.message : 'no'";
    std::string got;
    std::string out = captureStdout([&] { got = text(script.c_str()); });
    EXPECT_EQ(got, "inner");
    // Finding the text at position 0 is a prefix test: the report must start with this line, and
    // whatever follows it, such as a stack, is not compared. The error is printed as well as
    // returned to the script.
    EXPECT_EQ(out.rfind("Error: inner\n", 0), 0u) << out;
    unlink(path);
    EXPECT_EQ(text("try { __loadScript('/nonexistent/q.js') } catch (e) { e.name + ': ' + e.message }"),
              "ReferenceError: could not load '/nonexistent/q.js'");
    /* A runtime without file access loads nothing. */
    JovJSRuntime_setNoFiles(runtime, 1);
    // With file access off, the script sees the same message form as for a missing file.
    EXPECT_EQ(text("try { __loadScript('/etc/hostname') } catch (e) { e.message }"),
              "could not load '/etc/hostname'");
}

} // namespace
