/*
 * test_media_core.cpp -- the platform-neutral core with back-ends of the
 * test's own: the back-end list and device requests, default-device scoring,
 * the stream state machine and frame preparation, and processor states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jovmedia.h"

namespace {

/* ---- a back-end that enumerates synchronously ---- */

struct FakeDevice {
    // Passed to JovMediaDevice_setContentType as it stands. The scoring table below uses 1 to 5
    // for known types and 9 for one the core does not know.
    int contentType;
    const char *label;
};
// The request hook receives nothing but the media object, so the device list reaches it through
// these globals. A test sets both before it calls JovMedia_requestDevices, and the array must
// outlive that call.
const FakeDevice *gDevices = nullptr;
int gDeviceCount = 0;
// What the start hook answers. It is shared by every back-end made with fakeAttach, so a test that
// changes it has to put 0 back.
int gStartAnswer = 0;

// Adds the devices and reports completion inside the call, so the completion callback has already
// run when JovMedia_requestDevices returns.
int fakeRequest(JovMedia *media)
{
    for (int i = 0; i < gDeviceCount; i++) {
        JovMediaDevice *d = JovMediaDevice_create(media, JOVMEDIA_DEVICE_VIDEOINPUT);
        JovMediaDevice_setContentType(d, gDevices[i].contentType);
        JovMediaDevice_setLabel(d, gDevices[i].label, -1);
        JovMedia_addDevice(media, d);
        // Drops the creator's reference. The media's device map keeps the device alive from here
        // on, which is why tests can still look it up by id.
        JovMediaDevice_release(d);
    }
    // Must follow the loop: completion tells the client that the list can be read.
    JovMedia_requestDevicesCompleted(media);
    return 0;
}
int fakeStart(JovMedia *) { return gStartAnswer; }
int fakeAttach(JovMediaBackend *, JovMedia *, JovMediaHooks *hooks)
{
    hooks->requestDevices = fakeRequest;
    hooks->start = fakeStart;
    return 0;
}
// data is the int counter the test passed along with the request, so each completed request adds
// one to it.
void onCompleted(JovMedia *, void *data) { ++*static_cast<int *>(data); }

TEST(MediaRegistry, RequestsIdsAndPending)
{
    static const FakeDevice one[] = {{1, "Cam"}};
    gDevices = one;
    gDeviceCount = 1;
    JovMediaBackend *backend = JovMediaBackend_create(fakeAttach);
    // Registration matters for the plain JovMedia_create below, which names no back-end. The later
    // tests use JovMedia_createAs and so do not depend on what is registered.
    ASSERT_EQ(0, JovMedia_registerBackend(backend)); /* tried before V4L2 */
    JovMedia *media = JovMedia_create();
    int calls = 0;
    ASSERT_EQ(0, JovMedia_requestDevices(media, onCompleted, &calls));
    EXPECT_EQ(1, calls) << "synchronous enumeration completed before return";
    EXPECT_EQ(backend, JovMedia_getBackend(media));
    EXPECT_EQ(1, JovMedia_getDeviceIdAt(media, 0));
    ASSERT_EQ(0, JovMedia_requestDevices(media, onCompleted, &calls));
    EXPECT_EQ(2, calls);
    // A new enumeration replaces the previous list instead of adding to it: there is still one
    // device, but it now has id 2.
    EXPECT_EQ(1, JovMedia_devices(media));
    EXPECT_EQ(2, JovMedia_getDeviceIdAt(media, 0)) << "ids keep counting";
    EXPECT_EQ(-1, JovMedia_getDeviceIdAt(media, -1));
    EXPECT_EQ(-1, JovMedia_getDeviceIdAt(media, 1));
    // Looks up by id, not by index, and gives the caller a reference to release. Index 0 and id 2
    // mean the same device here.
    JovMediaDevice *d = JovMedia_getDevice(media, 2);
    EXPECT_STREQ("Cam", JovMediaDevice_getLabel(d));
    EXPECT_STREQ("", JovMediaDevice_getGroupId(d));
    EXPECT_EQ(nullptr, JovMediaDevice_getId(d));
    JovMediaDevice_release(d);
    EXPECT_EQ(nullptr, JovMedia_getDevice(media, 1));
    // This entry point answers 0 although no request is waiting, while the direct completion call
    // on the next line answers -1.
    EXPECT_EQ(0, JovMedia_javascript_onRequestDevicesCompleted(media, 1));
    EXPECT_EQ(-1, JovMedia_requestDevicesCompleted(media)) << "nothing pending";
    JovMedia_release(media);

    /* A media object made on a back-end whose start fails is failed for good. */
    gStartAnswer = -1;
    // Creation succeeds even though start will answer -1; the failure first shows in the answer to
    // the first request, which leaves the object in state 3.
    JovMedia *other = JovMedia_createAs(backend);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(-1, JovMedia_requestDevices(other, nullptr, nullptr));
    EXPECT_EQ(3, JovMedia_getState(other));
    EXPECT_EQ(-1, JovMedia_requestDevices(other, nullptr, nullptr)) << "failed for good";
    JovMedia_release(other);
    // The next test attaches through the same hooks, and its request would fail if -1 stayed here.
    gStartAnswer = 0;
    JovMediaBackend_release(backend);
}

TEST(MediaRegistry, DevicesDoNotKeepTheirMediaAlive)
{
    /* A device links to its media object weakly: the media's own device map
     * holds the device, and a strong link back would leak both. */
    static const FakeDevice one[] = {{1, "Cam"}};
    gDevices = one;
    gDeviceCount = 1;
    JovMediaBackend *backend = JovMediaBackend_create(fakeAttach);
    JovMedia *media = JovMedia_createAs(backend);
    ASSERT_EQ(0, JovMedia_requestDevices(media, nullptr, nullptr));
    // This reference is the test's own, so the device survives its media object and can be
    // examined after the media is gone.
    JovMediaDevice *device = JovMedia_getDevice(media, 1);
    EXPECT_EQ(media, JovMediaDevice_getContext(device));
    // The answer 0 means no reference was left. It would not be 0 if the device, or the getContext
    // call above, had kept one on the media.
    EXPECT_EQ(0, JovMedia_release(media)) << "destroyed by its client's release";
    EXPECT_EQ(nullptr, JovMediaDevice_getContext(device));
    EXPECT_STREQ("Cam", JovMediaDevice_getLabel(device));
    JovMediaDevice_release(device);
    JovMediaBackend_release(backend);
}

int pendingRequest(JovMedia *) { return 0; } /* completes later */
// Sets no start hook, and the request below still succeeds, so that hook is optional.
int pendingAttach(JovMediaBackend *, JovMedia *, JovMediaHooks *hooks)
{
    hooks->requestDevices = pendingRequest;
    return 0;
}

TEST(MediaRegistry, SecondRequestWhilePending)
{
    JovMediaBackend *backend = JovMediaBackend_create(pendingAttach);
    JovMedia *media = JovMedia_createAs(backend);
    int calls = 0;
    ASSERT_EQ(0, JovMedia_requestDevices(media, onCompleted, &calls));
    EXPECT_EQ(0, calls);
    // The refused request leaves no callback behind: after the single completion below, calls is
    // 1, not 2.
    EXPECT_EQ(-1, JovMedia_requestDevices(media, onCompleted, &calls));
    EXPECT_EQ(0, JovMedia_javascript_onRequestDevicesCompleted(media, 0));
    EXPECT_EQ(1, calls);
    JovMedia_release(media);
    JovMediaBackend_release(backend);
}

struct ScoreCase {
    // The table row's own source line, given to SCOPED_TRACE so that a failure names the row and
    // not just the shared loop.
    int line;
    FakeDevice devices[3];
    // How many entries of devices are listed; the rest of the array is zero-filled and must not be
    // reported.
    int count;
    // The device type asked for. 3 matches the video inputs that fakeRequest creates, 1 finds none
    // of them, and 0 does not filter.
    int type;
    const char *expected; /* label, or null for none */
    const char *why;
};

// The third row lists its devices from worst to best, depth 30, ir 40, grey 50, so taking the
// first entry would fail. The second row has equal scores, so a later device must score strictly
// higher to win.
const ScoreCase kScoreCases[] = {
    {__LINE__, {{1, "plain"}, {2, "colour"}}, 2, 3, "colour", "colour 100 beats unspecified 80"},
    {__LINE__, {{1, "first"}, {1, "second"}}, 2, 3, "first", "ties keep the first listed"},
    {__LINE__, {{5, "depth"}, {4, "ir"}, {3, "grey"}}, 3, 3, "grey", "50 > 40 > 30"},
    {__LINE__, {{9, "odd"}}, 1, 3, nullptr, "unknown content types are skipped"},
    {__LINE__, {{1, "cam"}}, 1, 1, nullptr, "no audio input"},
    {__LINE__, {{9, "odd"}, {1, "cam"}}, 2, 0, "cam", "type 0 takes every type"},
};

TEST(MediaRegistry, DefaultDeviceScoring)
{
    for (const ScoreCase &c : kScoreCases) {
        SCOPED_TRACE(c.line);
        gDevices = c.devices;
        gDeviceCount = c.count;
        // Each row gets a fresh back-end and media object, so no devices or ids carry over from
        // the row before.
        JovMediaBackend *backend = JovMediaBackend_create(fakeAttach);
        JovMedia *media = JovMedia_createAs(backend);
        ASSERT_EQ(0, JovMedia_requestDevices(media, nullptr, nullptr));
        JovMediaDevice *d = JovMedia_getDefaultDevice(media, c.type);
        if (c.expected)
            EXPECT_STREQ(c.expected, JovMediaDevice_getLabel(d));
        else
            EXPECT_EQ(nullptr, d);
        // In the two rows that expect no device, d is null here, so the release has to accept
        // null.
        JovMediaDevice_release(d);
        JovMedia_release(media);
        JovMediaBackend_release(backend);
    }
}

/* ---- streams over a scripted back-end ---- */

struct Script {
    int openAnswer = -2; /* -2: no open hook */
    // The status sOpen sets on the stream before it answers 0; unused with any other answer.
    int openState = JOVMEDIA_STREAM_OPEN;
    int requestCalls = 0, fetchCalls = 0, closeCalls = 0;
    // The frame the next fetch hands over. Its reference passes to the stream, so a test that
    // stores a frame here no longer releases it.
    JovMediaFrame *next = nullptr;
};
// Fill this in before calling scriptedStream, which reads openAnswer to decide whether the stream
// gets an open hook at all.
Script gScript;

// On a failing answer the status is left alone, so the FAILED state expected in the table is set
// by the stream itself.
int sOpen(JovMediaStream *s)
{
    if (gScript.openAnswer == 0)
        JovMediaStream_setStatus(s, gScript.openState);
    return gScript.openAnswer;
}
int sRequest(JovMediaStream *) { gScript.requestCalls++; return 0; }
int sClose(JovMediaStream *) { gScript.closeCalls++; return 0; }
// Empties the slot as it answers, so each stored frame is delivered once and later fetches answer
// null, meaning no frame yet.
JovMediaFrame *sFetch(JovMediaStream *)
{
    gScript.fetchCalls++;
    JovMediaFrame *f = gScript.next;
    gScript.next = nullptr;
    return f;
}

JovMediaStream *scriptedStream(JovMediaDevice *device)
{
    JovMediaStream *s = JovMediaStream_create(device);
    JovMediaStreamHooks *h = JovMediaStream_getHooks(s);
    if (gScript.openAnswer != -2)
        h->open = sOpen;
    h->request = sRequest;
    h->close = sClose;
    h->fetch = sFetch;
    return s;
}

struct StateCase {
    int line;
    int openAnswer;
    int openState;
    int expectRequest;
    int expectState;
    const char *why;
};

// In the asynchronous row the request itself starts the open, finds the stream still OPENING and
// answers -1. A request made when the stream is already OPENING answers 0 and is remembered
// instead, as PendingRequestRunsOnOpenCompletion shows.
const StateCase kStateCases[] = {
    {__LINE__, -2, 0, 0, JOVMEDIA_STREAM_REQUESTED, "no open hook: open, then request"},
    {__LINE__, 0, JOVMEDIA_STREAM_OPEN, 0, JOVMEDIA_STREAM_REQUESTED, "synchronous open"},
    {__LINE__, 0, JOVMEDIA_STREAM_OPENING, -1, JOVMEDIA_STREAM_OPENING, "asynchronous open"},
    {__LINE__, -1, 0, -1, JOVMEDIA_STREAM_FAILED, "open fails"},
    {__LINE__, 0, JOVMEDIA_STREAM_CLOSED, -1, JOVMEDIA_STREAM_CLOSED, "open leaves an odd state"},
};

TEST(MediaStream, RequestStateTable)
{
    JovMediaDevice *device = JovMediaDevice_create(nullptr, JOVMEDIA_DEVICE_VIDEOINPUT);
    for (const StateCase &c : kStateCases) {
        SCOPED_TRACE(c.line);
        // Clears the counters and the stored frame along with the answers, so rows stay
        // independent.
        gScript = Script();
        gScript.openAnswer = c.openAnswer;
        gScript.openState = c.openState;
        JovMediaStream *s = scriptedStream(device);
        EXPECT_EQ(c.expectRequest, JovMediaStream_request(s));
        EXPECT_EQ(c.expectState, JovMediaStream_getStatus(s));
        JovMediaStream_release(s);
    }
    JovMediaDevice_release(device);
}

TEST(MediaStream, RequestRefreshCloseSequence)
{
    JovMediaDevice *device = JovMediaDevice_create(nullptr, JOVMEDIA_DEVICE_VIDEOINPUT);
    gScript = Script();
    JovMediaStream *s = scriptedStream(device);
    // setStatus answers the state the stream ends up in, which need not be the one asked for; the
    // second OPEN further down answers FAILED.
    EXPECT_EQ(JOVMEDIA_STREAM_OPEN, JovMediaStream_setStatus(s, JOVMEDIA_STREAM_OPEN));
    EXPECT_EQ(0, JovMediaStream_refresh(s)) << "state 2: no fetch";
    EXPECT_EQ(0, gScript.fetchCalls);
    EXPECT_EQ(0, JovMediaStream_request(s));
    EXPECT_EQ(0, JovMediaStream_request(s));
    EXPECT_EQ(1, gScript.requestCalls) << "second request in state 3 is a no-op";
    EXPECT_EQ(0, JovMediaStream_refresh(s)) << "no frame yet";
    EXPECT_EQ(JOVMEDIA_STREAM_REQUESTED, JovMediaStream_getStatus(s));
    gScript.next = JovMediaFrame_create();
    // Taking a frame ends the request: the stream goes from REQUESTED back to OPEN, and the next
    // frame needs a new request.
    EXPECT_EQ(1, JovMediaStream_refresh(s));
    EXPECT_EQ(JOVMEDIA_STREAM_OPEN, JovMediaStream_getStatus(s));
    JovMediaFrame *current = JovMediaStream_getFrame(s);
    EXPECT_NE(nullptr, current);

    /* With the current frame held elsewhere, two preparations give two new
     * frames with consecutive ids. */
    JovMediaFrame *a = JovMediaStream_prepareFrame(s);
    JovMediaFrame *b = JovMediaStream_prepareFrame(s);
    EXPECT_NE(a, current);
    EXPECT_NE(b, current);
    EXPECT_EQ(JovMediaFrame_getId(a) + 1, JovMediaFrame_getId(b));
    JovMediaFrame_release(b);

    /* The current frame is never handed out for refilling, even when only
     * the stream holds it; the previous one is, once nobody holds it. */
    ASSERT_EQ(0, JovMediaStream_request(s));
    // Hands the test's reference on a to the stream. From here a is used for pointer comparison
    // and is not released again.
    gScript.next = a;
    EXPECT_EQ(1, JovMediaStream_refresh(s));
    JovMediaFrame *again = JovMediaStream_prepareFrame(s);
    EXPECT_NE(again, a) << "a is current";
    EXPECT_NE(again, current) << "the reader still holds the old frame";
    // Ends the reader's hold on the old frame. The stream still keeps it as the previous frame, so
    // the next preparation can return the same object.
    JovMediaFrame_release(current);
    JovMediaFrame *reused = JovMediaStream_prepareFrame(s);
    EXPECT_EQ(reused, current) << "a frame nobody holds any more is reused";
    JovMediaFrame_release(again);
    JovMediaFrame_release(reused);

    EXPECT_EQ(JOVMEDIA_STREAM_FAILED, JovMediaStream_setStatus(s, JOVMEDIA_STREAM_OPEN))
        << "a second open completion fails the stream";
    // Closing works from FAILED too and still calls the back-end's close hook; the second close
    // answers 0 without calling it again.
    EXPECT_EQ(0, JovMediaStream_close(s));
    EXPECT_EQ(0, JovMediaStream_close(s));
    EXPECT_EQ(1, gScript.closeCalls);
    EXPECT_EQ(nullptr, JovMediaStream_getFrame(s));
    EXPECT_EQ(-1, JovMediaStream_request(s));
    JovMediaStream_release(s);
    JovMediaDevice_release(device);
}

TEST(MediaStream, PendingRequestRunsOnOpenCompletion)
{
    JovMediaDevice *device = JovMediaDevice_create(nullptr, JOVMEDIA_DEVICE_VIDEOINPUT);
    gScript = Script();
    JovMediaStream *s = scriptedStream(device);
    // Plays the part of a back-end whose open is still under way; no open hook is installed here.
    JovMediaStream_setStatus(s, JOVMEDIA_STREAM_OPENING);
    EXPECT_EQ(0, JovMediaStream_request(s));
    EXPECT_EQ(0, gScript.requestCalls);
    // The remembered request runs inside this call, so the request hook has been called by the
    // time it returns.
    JovMedia_javascript_onOpenCompleted(s, 1);
    EXPECT_EQ(1, gScript.requestCalls);
    EXPECT_EQ(JOVMEDIA_STREAM_REQUESTED, JovMediaStream_getStatus(s));

    JovValue *value = JovValue_createInteger(7);
    EXPECT_EQ(0, JovMediaStream_setProperty(s, "k", value));
    EXPECT_EQ(value, JovMediaStream_getProperty(s, "k"));
    JovValue_release(value);
    JovMediaStream_release(s);
    JovMediaDevice_release(device);
}

/* ---- processors ---- */

std::atomic<int> gFrames{0};
// Runs on the processor's worker thread, hence the atomic counter. getFrame gives out a reference
// of its own, which must be released here; the frame argument is not released. Answering 0 keeps
// the processor usable.
int countFrame(JovMediaProcessor *p, void *, JovMediaFrame *frame)
{
    JovMediaFrame *seen = JovMediaProcessor_getFrame(p);
    EXPECT_EQ(frame, seen) << "getFrame answers the frame being processed";
    JovMediaFrame_release(seen);
    gFrames++;
    return 0;
}
// An answer other than 0 puts the processor in the FAILED state.
int failFrame(JovMediaProcessor *, void *, JovMediaFrame *) { return 1; }

/* Waits for a processor's worker to leave a state (no timing assertions). */
void waitWhile(JovMediaProcessor *p, int state)
{
    while (JovMediaProcessor_getState(p) == state)
        std::this_thread::yield();
}

TEST(MediaProcessor, StateEdges)
{
    JovMediaDevice *device = JovMediaDevice_create(nullptr, JOVMEDIA_DEVICE_VIDEOINPUT);
    JovMediaStream *s = JovMediaStream_create(device);
    JovMediaStream *other = JovMediaStream_create(device);
    JovMediaProcessor *p = JovMediaProcessor_create(s);
    JovMediaFrame *frame = JovMediaFrame_create();

    EXPECT_EQ(-1, JovMediaProcessor_run(p, frame)) << "state 0";
    // A processor belongs to the stream it was created with, so any other stream refuses it.
    EXPECT_EQ(-1, JovMediaStream_registerProcessor(other, p));
    EXPECT_EQ(0, JovMediaStream_registerProcessor(s, p));
    EXPECT_EQ(0, JovMediaProcessor_setOnFrame(p, countFrame, nullptr));
    EXPECT_EQ(0, JovMediaProcessor_prepare(p));
    // prepare returns while the worker may still be preparing, so readiness can be checked only
    // after this wait. The same holds for run and the RUNNING state.
    waitWhile(p, JOVMEDIA_PROCESSOR_PREPARING);
    EXPECT_EQ(1, JovMediaProcessor_isReady(p)) << "no onPrepare: ready";
    EXPECT_EQ(0, JovMediaProcessor_prepare(p)) << "ready: nothing changes";
    EXPECT_EQ(0, JovMediaProcessor_run(p, frame));
    waitWhile(p, JOVMEDIA_PROCESSOR_RUNNING);
    EXPECT_EQ(1, gFrames.load());
    // Once the callback has returned, the processor no longer answers the frame.
    JovMediaFrame *after = JovMediaProcessor_getFrame(p);
    EXPECT_EQ(nullptr, after);

    /* Properties: a non-JovValue object is not a property value. */
    JovValue *value = JovValue_createInteger(3);
    JovMediaFrame *notValue = JovMediaFrame_create();
    EXPECT_EQ(0, JovMediaProcessor_setPropertyValue(p, "v", value));
    // setProperty takes any object, so storing the frame succeeds; it is the typed getter below
    // that answers null for it.
    EXPECT_EQ(0, JovMediaProcessor_setProperty(p, "f", notValue));
    JovValue *got = JovMediaProcessor_getPropertyValue(p, "v");
    EXPECT_EQ(value, got);
    JovValue_release(got);
    EXPECT_EQ(nullptr, JovMediaProcessor_getPropertyValue(p, "f"));
    JovValue_release(value);
    JovMediaFrame_release(notValue);

    // The callback is swapped while the worker is idle, after the wait above.
    JovMediaProcessor_setOnFrame(p, failFrame, nullptr);
    EXPECT_EQ(0, JovMediaProcessor_run(p, frame));
    waitWhile(p, JOVMEDIA_PROCESSOR_RUNNING);
    EXPECT_EQ(JOVMEDIA_PROCESSOR_FAILED, JovMediaProcessor_getState(p));
    EXPECT_EQ(0, JovMediaProcessor_isReady(p));
    // Failure is lasting: neither prepare nor run brings the processor back, and terminate is the
    // one step that still succeeds.
    EXPECT_EQ(-1, JovMediaProcessor_prepare(p));
    EXPECT_EQ(-1, JovMediaProcessor_run(p, frame));

    EXPECT_EQ(0, JovMediaProcessor_terminate(p));
    EXPECT_EQ(0, JovMediaProcessor_terminate(p));
    EXPECT_EQ(JOVMEDIA_PROCESSOR_TERMINATED, JovMediaProcessor_getState(p));
    // Termination cuts the link to the stream, although the test still holds the stream itself.
    EXPECT_EQ(nullptr, JovMediaProcessor_getStream(p));
    EXPECT_EQ(-1, JovMediaProcessor_prepare(p));

    JovMediaProcessor_release(p);
    JovMediaFrame_release(frame);
    JovMediaStream_release(other);
    JovMediaStream_release(s);
    JovMediaDevice_release(device);
}

} // namespace
