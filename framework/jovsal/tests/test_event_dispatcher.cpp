/*
 * test_event_dispatcher.cpp -- dispatcher order and replacement, steps that
 * change the registrations while the walk runs, weak back-references, and
 * the handler rules. Run under ASan, the walk tests also show that no step
 * touches a freed entry or provider.
 */
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the addresses serve as keys; the values are never set or read. k4 is never registered, so
// it stands for the unknown key in the lookup checks.
int k1, k2, k3, k4;

// Both lists are compared whole, so they check order as well as content. Tests clear steps between
// walks but let released accumulate.
struct Trace {
    std::vector<std::string> steps;
    std::vector<std::string> released;
};

// One Tag is the data of both the step and the release callback of its provider. Providers keep
// only a pointer to it, so a Tag must outlive the last reference to its provider: the release
// callback still reads name and trace. The dispatcher field is read only when unregisterKey is
// set.
struct Tag {
    Trace *trace;
    const char *name;
    JovEventDispatcher *dispatcher = nullptr;
    const void *unregisterKey = nullptr;
};

// Casts the walk's argument to C text, so a walk that reaches this step needs a non-null,
// terminated string. For the tag "p1" and the argument "a" it records "p1:a".
int recordStep(JovEventProvider *, void *data, void *argument)
{
    auto *tag = static_cast<Tag *>(data);
    tag->trace->steps.push_back(std::string(tag->name) + ":" + static_cast<const char *>(argument));
    // The step is recorded before the unregister, so the trace shows it even when the provider
    // removes itself. The expected 0 means the key must still be registered each time this runs.
    if (tag->unregisterKey != nullptr) {
        EXPECT_EQ(JovEventDispatcher_unregister(tag->dispatcher, tag->unregisterKey), 0);
    }
    return 0;
}

void recordRelease(JovEventProvider *, void *data)
{
    auto *tag = static_cast<Tag *>(data);
    tag->trace->released.push_back(tag->name);
}

// The caller owns the returned reference. The null check is an EXPECT because gtest's ASSERT
// macros work only in functions that return void.
JovEventProvider *makeProvider(JovEventDispatcher *dispatcher, Tag *tag)
{
    JovEventProvider *provider = JovEventProvider_create(dispatcher);
    EXPECT_NE(provider, nullptr);
    JovEventProvider_setStep(provider, recordStep, tag);
    JovEventProvider_setRelease(provider, recordRelease, tag);
    return provider;
}

/* Registers a new provider under the key and drops the caller's reference,
 * so the dispatcher holds the only one. */
void registerTagged(JovEventDispatcher *dispatcher, const void *key, Tag *tag)
{
    JovEventProvider *provider = makeProvider(dispatcher, tag);
    ASSERT_EQ(JovEventDispatcher_register(dispatcher, key, provider), 0);
    // From here on, replacing the key, unregistering it or destroying the dispatcher drops the
    // last reference, so trace.released shows when the dispatcher let go.
    JovEventProvider_release(provider);
}

TEST(EventDispatcher, StepsInRegistrationOrderAndReplacesInPlace)
{
    Trace trace;
    Tag t1{&trace, "p1"}, t2{&trace, "p2"}, t3{&trace, "p3"}, t2b{&trace, "p2b"};
    JovEventDispatcher *dispatcher = JovEventDispatcher_create();
    ASSERT_NE(dispatcher, nullptr);
    registerTagged(dispatcher, &k1, &t1);
    registerTagged(dispatcher, &k2, &t2);
    registerTagged(dispatcher, &k3, &t3);
    // An array of char converts to the plain void * that steps receive; a string literal is const
    // and would need a cast.
    char first[] = "a";
    EXPECT_EQ(JovEventDispatcher_step(dispatcher, first), 0);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p1:a", "p2:a", "p3:a"}));

    /* k2 again: the old provider goes at once, the key keeps its place. */
    registerTagged(dispatcher, &k2, &t2b);
    EXPECT_EQ(trace.released, (std::vector<std::string>{"p2"}));
    trace.steps.clear();
    char second[] = "b";
    JovEventDispatcher_step(dispatcher, second);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p1:b", "p2b:b", "p3:b"}));

    // The lookup hands back a counted reference, which the test must release. It is what keeps p2b
    // alive past its dispatcher.
    JovEventProvider *found = JovEventDispatcher_find(dispatcher, &k2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(JovEventProvider_isMemberOf(found, &k2), 1);
    EXPECT_EQ(JovEventProvider_isMemberOf(found, &k1), 0);
    EXPECT_EQ(JovEventDispatcher_find(dispatcher, &k4), nullptr);
    EXPECT_EQ(JovEventDispatcher_unregister(dispatcher, &k4), -1);

    /* After the dispatcher goes, the back-reference gives null. */
    EXPECT_EQ(JovEventDispatcher_release(dispatcher), 0);
    EXPECT_EQ(trace.released.size(), 3u); /* p1, p3 with the map; p2b lives on in found */
    EXPECT_EQ(JovEventProvider_getDispatcher(found), nullptr);
    // Membership needs a live dispatcher: the same question gave 1 above, and k2 was never
    // unregistered in between.
    EXPECT_EQ(JovEventProvider_isMemberOf(found, &k2), 0);
    JovEventProvider_release(found);
    EXPECT_EQ(trace.released.size(), 4u);
}

TEST(EventDispatcher, StepMayUnregisterItself)
{
    Trace trace;
    JovEventDispatcher *dispatcher = JovEventDispatcher_create();
    // The dispatcher has to exist before the tags, because t2 carries the pointer its step uses to
    // unregister k2.
    Tag t1{&trace, "p1"}, t2{&trace, "p2", dispatcher, &k2}, t3{&trace, "p3"};
    registerTagged(dispatcher, &k1, &t1);
    registerTagged(dispatcher, &k2, &t2);
    registerTagged(dispatcher, &k3, &t3);
    char arg[] = "x";
    // p2 removes the entry the walk is standing on; the walk must still find its way to p3.
    JovEventDispatcher_step(dispatcher, arg);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p1:x", "p2:x", "p3:x"}));
    EXPECT_EQ(trace.released, (std::vector<std::string>{"p2"})); /* after its own step */
    trace.steps.clear();
    JovEventDispatcher_step(dispatcher, arg);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p1:x", "p3:x"}));
    JovEventDispatcher_release(dispatcher);
}

TEST(EventDispatcher, StepMayUnregisterTheNextProvider)
{
    Trace trace;
    JovEventDispatcher *dispatcher = JovEventDispatcher_create();
    // Covers removal on both sides of the walk's position: p1 removes the entry ahead of it, p3
    // one already passed.
    Tag t1{&trace, "p1", dispatcher, &k2}, t2{&trace, "p2"}, t3{&trace, "p3", dispatcher, &k1};
    registerTagged(dispatcher, &k1, &t1);
    registerTagged(dispatcher, &k2, &t2);
    registerTagged(dispatcher, &k3, &t3);
    char arg[] = "y";
    JovEventDispatcher_step(dispatcher, arg);
    /* p2 was unregistered before its turn and is skipped; p3 unregisters
     * p1, which already ran. */
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p1:y", "p3:y"}));
    EXPECT_EQ(trace.released, (std::vector<std::string>{"p2", "p1"}));
    trace.steps.clear();
    // k1 is already gone, so a second unregister would return -1 and fail the expectation in
    // recordStep.
    t3.unregisterKey = nullptr;
    JovEventDispatcher_step(dispatcher, arg);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p3:y"}));
    JovEventDispatcher_release(dispatcher);
}

/* A step that releases the last reference to the dispatcher itself. */
int dropDispatcher(JovEventProvider *provider, void *, void *)
{
    // Getting the dispatcher adds a reference, so two releases are needed to give up the owner's
    // as well. A test using this step must not release the dispatcher again after the walk.
    JovEventDispatcher *dispatcher = JovEventProvider_getDispatcher(provider);
    JovEventDispatcher_release(dispatcher); /* the one just taken */
    JovEventDispatcher_release(dispatcher); /* the owner's */
    return 0;
}

TEST(EventDispatcher, StepMayDropTheDispatcher)
{
    Trace trace;
    Tag t2{&trace, "p2"};
    JovEventDispatcher *dispatcher = JovEventDispatcher_create();
    // Built by hand instead of through registerTagged, so the test keeps its own reference and can
    // still question p1 once the dispatcher is gone. It has no release callback and so never shows
    // up in trace.released.
    JovEventProvider *p1 = JovEventProvider_create(dispatcher);
    JovEventProvider_setStep(p1, dropDispatcher, nullptr);
    JovEventDispatcher_register(dispatcher, &k1, p1);
    registerTagged(dispatcher, &k2, &t2);
    // Dropping the owner's reference in p1 must not cut the walk short: p2 still gets its turn.
    // The cast is harmless because recordStep only reads the text.
    JovEventDispatcher_step(dispatcher, const_cast<char *>("z"));
    /* The walk kept the dispatcher alive to its end, then it went. */
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"p2:z"}));
    EXPECT_EQ(trace.released, (std::vector<std::string>{"p2"}));
    EXPECT_EQ(JovEventProvider_getDispatcher(p1), nullptr);
    JovEventProvider_release(p1);
}

TEST(EventDispatcher, ArgumentsAndRecycle)
{
    JovEventDispatcher *dispatcher = JovEventDispatcher_create();
    JovEventProvider *provider = JovEventProvider_create(dispatcher);
    EXPECT_EQ(JovEventDispatcher_register(nullptr, &k1, provider), -1);
    EXPECT_EQ(JovEventDispatcher_register(dispatcher, nullptr, provider), -1);
    EXPECT_EQ(JovEventDispatcher_register(dispatcher, &k1, nullptr), -1);
    EXPECT_EQ(JovEventDispatcher_step(dispatcher, nullptr), 0); /* no providers yet */
    EXPECT_EQ(JovEventDispatcher_recycle(dispatcher), nullptr);
    EXPECT_EQ(JovEventProvider_create(nullptr), nullptr);
    // A provider without a step function counts as success, unlike a handler without an invoke
    // function, which gives -1.
    EXPECT_EQ(JovEventProvider_step(provider, nullptr), 0); /* no step function */
    EXPECT_EQ(JovEventProvider_step(nullptr, nullptr), -1);

    int data;
    EXPECT_EQ(JovEventProvider_setData(provider, &data), 0);
    EXPECT_EQ(JovEventProvider_getData(provider), &data);
    // A second dispatcher serves here merely as a handy counted object. Its count goes 1 on
    // creation, 2 with setObject, 3 with getObject, then back to 2 and 1 with the test's two
    // releases; the provider's release drops the last one.
    JovEventDispatcher *other = JovEventDispatcher_create();
    EXPECT_EQ(JovEventProvider_setObject(provider, other), 0);
    EXPECT_EQ(JovClassObject_refcount(other), 2);
    void *object = JovEventProvider_getObject(provider);
    EXPECT_EQ(object, other);
    EXPECT_EQ(JovClassObject_refcount(other), 3);
    JovClassObject_release(object);
    JovEventDispatcher_release(other);
    JovEventProvider_release(provider); /* releases its object too */
    JovEventDispatcher_release(dispatcher);
}

// Each call appends two entries, so both the values and their order can be checked. The 7 only has
// to come back unchanged from the invoke call.
int invokeRecord(JovEventHandler *, void *data, void *a, void *b)
{
    auto *out = static_cast<std::vector<void *> *>(data);
    out->push_back(a);
    out->push_back(b);
    return 7;
}

// A running total for the whole process, never reset. The exact 0 and 1 expected below rely on a
// single test using this callback.
int releasedHandlers = 0;
void countHandlerRelease(JovEventHandler *, void *)
{
    releasedHandlers++;
}

TEST(EventHandler, AttachInvokeAndWeakLinks)
{
    JovEventDispatcher *dispatcher = JovEventDispatcher_create();
    JovEventProvider *provider = JovEventProvider_create(dispatcher);
    // Creating a handler for a provider does not attach it: the test holds the only reference
    // until attach adds the provider's.
    JovEventHandler *handler = JovEventHandler_create(provider);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(JovEventHandler_create(nullptr), nullptr);
    JovEventHandler_setRelease(handler, countHandlerRelease, nullptr);

    EXPECT_EQ(JovEventProvider_attach(provider, handler), 0);
    EXPECT_EQ(JovClassObject_refcount(handler), 2);
    EXPECT_EQ(JovEventProvider_attach(provider, handler), -1);
    EXPECT_EQ(JovClassObject_refcount(handler), 2); /* not raised again */
    EXPECT_EQ(JovEventProvider_attach(provider, nullptr), -1);

    EXPECT_EQ(JovEventHandler_invoke(handler, nullptr, nullptr), -1); /* no invoke function */
    std::vector<void *> seen;
    int a, b, x;
    JovEventHandler_setInvoke(handler, invokeRecord, &seen);
    EXPECT_EQ(JovEventHandler_invoke(handler, &a, &b), 7);
    EXPECT_EQ(seen, (std::vector<void *>{&a, &b}));
    std::vector<void *> other;
    // The data given here replaces the handler's own for this call, so the pair lands in other
    // instead of seen.
    EXPECT_EQ(JovEventHandler_invokeWith(handler, &other, &x, nullptr), 7);
    EXPECT_EQ(other, (std::vector<void *>{&x, nullptr}));
    EXPECT_EQ(JovEventHandler_invoke(nullptr, &a, &b), -1);

    JovEventProvider *back = JovEventHandler_getProvider(handler);
    EXPECT_EQ(back, provider);
    JovEventProvider_release(back);
    JovEventDispatcher *via = JovEventHandler_getDispatcher(handler);
    EXPECT_EQ(via, dispatcher);
    JovEventDispatcher_release(via);

    // The handler and object slots each take their own reference even to the same object: 1 from
    // creation plus 2 makes 3. The data pointer set below is not counted and can point at a local
    // int.
    JovEventDispatcher *object = JovEventDispatcher_create();
    EXPECT_EQ(JovEventHandler_setHandler(handler, object), 0);
    EXPECT_EQ(JovEventHandler_setObject(handler, object), 0);
    EXPECT_EQ(JovClassObject_refcount(object), 3);
    EXPECT_EQ(JovEventHandler_setData(handler, &x), 0);
    EXPECT_EQ(JovEventHandler_getData(handler), &x);
    void *h = JovEventHandler_getHandler(handler);
    EXPECT_EQ(h, object);
    JovClassObject_release(h);

    /* The provider goes: the handler lives on (we hold it) without it. */
    JovEventDispatcher_release(dispatcher);
    EXPECT_EQ(JovEventHandler_getDispatcher(handler), nullptr);
    // This provider was never registered, so the test holds its last reference. Its end also drops
    // the reference taken by attach, which brings the handler from 2 to 1.
    JovEventProvider_release(provider);
    EXPECT_EQ(JovEventHandler_getProvider(handler), nullptr);
    EXPECT_EQ(JovClassObject_refcount(handler), 1);
    EXPECT_EQ(releasedHandlers, 0);
    JovEventHandler_release(handler);
    EXPECT_EQ(releasedHandlers, 1);
    EXPECT_EQ(JovClassObject_refcount(object), 1); /* both of the handler's references went */
    JovEventDispatcher_release(object);
}

} // namespace
