/*
 * test_concurrency_media.cpp -- capture under load for ThreadSanitizer: a
 * generated device at 200 fps, three processors (one slow) fed by refresh,
 * and a reader thread that holds frames while capture goes on. Every held
 * frame must keep its checksum, and close must never deadlock against the
 * capture thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "media_test_util.h"

namespace {

using namespace mediatest;

// Hashes pitch times height bytes. Each byte is mixed in by xor and then multiplied, so the order
// of the bytes matters as well as their values. The caller must hold a reference to the frame for
// the whole loop.
uint64_t checksum(JovMediaFrame *frame)
{
    const uint8_t *p = JovMediaFrame_getData(frame);
    size_t n = (size_t)JovMediaFrame_getPitch(frame) * (size_t)JovMediaFrame_getHeight(frame);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The counters are atomic because callbacks may add to them while the test runs. sleepMs is a
// plain int, so it must be set before the processor is registered.
struct ProcessorLoad {
    std::atomic<int> frames{0};
    std::atomic<int> bad{0};
    int sleepMs = 0;
};

// Hashes the frame on both sides of the sleep, so a capture buffer written again in the meantime
// shows up as a bad frame. The processor must also report this very frame as its current one.
// getFrame hands out a reference, which is released here; the frame passed as the argument is not
// released.
int onFrame(JovMediaProcessor *processor, void *data, JovMediaFrame *frame)
{
    auto *load = static_cast<ProcessorLoad *>(data);
    uint64_t before = checksum(frame);
    if (load->sleepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(load->sleepMs));
    if (checksum(frame) != before)
        load->bad++;
    JovMediaFrame *same = JovMediaProcessor_getFrame(processor);
    if (same != frame)
        load->bad++;
    JovMediaFrame_release(same);
    load->frames++;
    return 0;
}

TEST(ConcurrencyMedia, ProcessorsAndReaderKeepFramesIntact)
{
    JovMedia *media = listDevices("card=Load,formats=NV12,size=160x120,fps=200");
    JovMediaDevice *device = JovMedia_getDefaultDevice(media, JOVMEDIA_DEVICE_VIDEOINPUT);
    JovMediaStream *stream = JovMediaDevice_openVideo(device, nullptr, 0, 0);
    ASSERT_NE(nullptr, stream);

    // The processors keep raw pointers into this array, so it has to outlive the last callback.
    ProcessorLoad loads[3];
    loads[2].sleepMs = 15; /* the slow one skips frames */
    std::vector<JovMediaProcessor *> processors;
    for (ProcessorLoad &load : loads) {
        JovMediaProcessor *p = JovMediaProcessor_create(stream);
        JovMediaProcessor_setOnFrame(p, onFrame, &load);
        ASSERT_EQ(0, JovMediaStream_registerProcessor(stream, p));
        processors.push_back(p);
    }

    // Only the main thread sets this flag; the reader checks it once per round and so finishes
    // with the frame it holds before it leaves.
    std::atomic<bool> done{false};
    std::atomic<int> readerBad{0}, readerFrames{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Null means there is no frame to hold yet. Otherwise the reference is kept over a 3
            // ms sleep, during which the main loop goes on refreshing.
            JovMediaFrame *frame = JovMediaStream_getFrame(stream);
            if (!frame) {
                std::this_thread::yield();
                continue;
            }
            uint64_t before = checksum(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (checksum(frame) != before)
                readerBad++;
            readerFrames++;
            JovMediaFrame_release(frame);
        }
    });

    int published = 0;
    // Counts refreshes that answered 1, not loop rounds. At 200 fps a frame comes about every 5
    // ms, so 60 of them take roughly 0.3 s, in which a processor sleeping 15 ms per frame can
    // finish only about 20.
    while (published < 60) {
        JovMediaStream_request(stream);
        if (JovMediaStream_refresh(stream) == 1)
            published++;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The reader is joined before the stream is terminated, so no getFrame call overlaps the
    // shutdown.
    done = true;
    reader.join();

    EXPECT_EQ(0, JovMediaStream_terminate(stream));
    EXPECT_EQ(0, JovMediaStream_close(stream));
    // Processors are released after close and before the stream they were created from.
    for (JovMediaProcessor *p : processors)
        JovMediaProcessor_release(p);
    JovMediaStream_release(stream);

    for (ProcessorLoad &load : loads) {
        EXPECT_GT(load.frames.load(), 0);
        EXPECT_EQ(0, load.bad.load());
    }
    EXPECT_LT(loads[2].frames.load(), published) << "the slow processor skipped frames";
    EXPECT_GT(readerFrames.load(), 0);
    EXPECT_EQ(0, readerBad.load());
    JovMediaDevice_release(device);
    JovMedia_release(media);
}

// Opens and closes one device 40 times with 0 to 4 refreshes between, so close meets the capture
// at different moments. With i % 5 equal to 0 the close follows straight after the request.
TEST(ConcurrencyMedia, CloseWhileCapturing)
{
    JovMedia *media = listDevices("size=64x32,fps=1000");
    JovMediaDevice *device = JovMedia_getDefaultDevice(media, JOVMEDIA_DEVICE_VIDEOINPUT);
    for (int i = 0; i < 40; i++) {
        JovMediaStream *stream = JovMediaDevice_openVideo(device, nullptr, 0, 0);
        ASSERT_NE(nullptr, stream);
        JovMediaStream_request(stream);
        for (int k = 0; k < i % 5; k++) {
            JovMediaStream_refresh(stream);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        JovMediaStream_close(stream);
        JovMediaStream_release(stream);
    }
    JovMediaDevice_release(device);
    JovMedia_release(media);
}

} // namespace
