/*
 * test_media_v4l2.cpp -- the V4L2 back-end over generated devices: listing
 * (output-only nodes left out), format choice, frames equal to the source
 * converted by BT.601 with row padding removed, a failing dequeue ending
 * capture, and open/close cycles returning every descriptor and mapping.
 */
#include <gtest/gtest.h>

#include <thread>

#include "media_test_util.h"

namespace {

using namespace mediatest;

const int W = 64, H = 48;

/* Three distinct packed frames of a format. */
std::vector<uint8_t> sourceFrames(const char *format)
{
    const size_t frame = std::string(format) == "YUYV" ? (size_t)W * H * 2 : (size_t)W * H * 3 / 2;
    std::vector<uint8_t> bytes(frame * 3);
    for (size_t k = 0; k < 3; k++)
        for (size_t i = 0; i < frame; i++)
            bytes[k * frame + i] = (uint8_t)(16 + (i * 7 + k * 61 + (i / 64) * 3) % 220);
    return bytes;
}

TEST(MediaV4l2, ListingSkipsOutputNodes)
{
    JovMedia *media = listDevices("card=Desk cam,formats=MJPG+YUYV;card=Printer,output=1;formats=NV12");
    ASSERT_EQ(2, JovMedia_devices(media));
    JovMediaDevice *first = JovMedia_getDevice(media, JovMedia_getDeviceIdAt(media, 0));
    JovMediaDevice *second = JovMedia_getDevice(media, JovMedia_getDeviceIdAt(media, 1));
    EXPECT_STREQ("Desk cam", JovMediaDevice_getLabel(first));
    EXPECT_STREQ("Fake camera", JovMediaDevice_getLabel(second));
    EXPECT_EQ(JOVMEDIA_DEVICE_VIDEOINPUT, JovMediaDevice_getType(first));
    EXPECT_EQ(JOVMEDIA_CONTENT_UNSPECIFIED, JovMediaDevice_getContentType(first));
    EXPECT_EQ(nullptr, JovMediaDevice_getId(first));
    JovMediaDevice_release(first);
    JovMediaDevice_release(second);
    JovMedia_release(media);
}

struct FormatCase {
    int line;
    const char *formats;
    const char *source; /* format of the source file, null: must not open */
    int pad;
    const char *why;
};

const FormatCase kFormatCases[] = {
    {__LINE__, "MJPG+YUYV", "YUYV", 16, "YUYV after MJPG; padding removed"},
    {__LINE__, "NV12", "NV12", 0, "NV12"},
    {__LINE__, "RGB3+NV21+YUYV", "NV21", 8, "first usable in driver order"},
    {__LINE__, "MJPG+RGB3", nullptr, 0, "nothing usable"},
};

TEST(MediaV4l2, FormatChoiceAndFrames)
{
    for (const FormatCase &c : kFormatCases) {
        SCOPED_TRACE(c.line);
        std::string path = tempPath("frames.raw");
        std::vector<uint8_t> source;
        if (c.source) {
            source = sourceFrames(c.source);
            writeFile(path, source);
        }
        std::string description = std::string("card=Desk cam,formats=") + c.formats + ",size=64x48,pad=" +
                                  std::to_string(c.pad) + ",fps=200,source=" + path;
        JovMedia *media = listDevices(description);
        JovMediaDevice *device = JovMedia_getDefaultDevice(media, JOVMEDIA_DEVICE_VIDEOINPUT);
        ASSERT_NE(nullptr, device);
        JovMediaStream *stream = JovMediaDevice_openVideo(device, nullptr, 640, 480);
        if (!c.source) {
            EXPECT_EQ(nullptr, stream);
        } else {
            ASSERT_NE(nullptr, stream);
            EXPECT_EQ(0, JovMediaStream_refresh(stream)) << "nothing requested";
            ASSERT_EQ(0, JovMediaStream_request(stream));
            while (JovMediaStream_refresh(stream) != 1)
                std::this_thread::yield();
            JovMediaFrame *frame = JovMediaStream_getFrame(stream);
            ASSERT_EQ(W, JovMediaFrame_getWidth(frame)) << "the requested size is ignored";
            ASSERT_EQ(H, JovMediaFrame_getHeight(frame));
            ASSERT_EQ(JOVMEDIA_FORMAT_RGB24, JovMediaFrame_getFormat(frame));
            const size_t frameBytes = source.size() / 3;
            int best = 256;
            for (int k = 0; k < 3; k++) {
                std::vector<uint8_t> expected = referenceRgb(c.source, W, H, source.data() + k * frameBytes);
                int d = maxDifference(expected.data(), JovMediaFrame_getData(frame), expected.size());
                best = d < best ? d : best;
            }
            EXPECT_LE(best, 3);
            JovMediaFrame_release(frame);
            EXPECT_EQ(0, JovMediaStream_close(stream));
            JovMediaStream_release(stream);
        }
        JovMediaDevice_release(device);
        JovMedia_release(media);
        remove(path.c_str());
    }
}

TEST(MediaV4l2, FailingDequeueStopsCapture)
{
    JovMedia *media = listDevices("size=32x16,fps=500,fail=3");
    JovMediaDevice *device = JovMedia_getDefaultDevice(media, JOVMEDIA_DEVICE_VIDEOINPUT);
    JovMediaStream *stream = JovMediaDevice_openVideo(device, nullptr, 0, 0);
    ASSERT_NE(nullptr, stream);
    /* Two dequeues succeed, the third answers EIO: at most two frames. */
    int published = 0;
    for (int i = 0; i < 400; i++) {
        JovMediaStream_request(stream);
        published += JovMediaStream_refresh(stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(published, 1);
    EXPECT_LE(published, 2);
    JovMediaStream_release(stream);
    JovMediaDevice_release(device);
    JovMedia_release(media);
}

TEST(MediaV4l2, OpenCloseCyclesReturnResources)
{
    JovMedia *media = listDevices("size=32x16,fps=500");
    JovMediaDevice *device = JovMedia_getDefaultDevice(media, JOVMEDIA_DEVICE_VIDEOINPUT);
    auto cycles = [&] {
        for (int i = 0; i < 300; i++) {
            JovMediaStream *stream = JovMediaDevice_openVideo(device, nullptr, 0, 0);
            ASSERT_NE(nullptr, stream);
            ASSERT_EQ(0, JovMediaStream_request(stream));
            if (i % 30 == 0)
                while (JovMediaStream_refresh(stream) != 1)
                    std::this_thread::yield();
            else
                JovMediaStream_refresh(stream);
            ASSERT_EQ(0, JovMediaStream_close(stream));
            JovMediaStream_release(stream);
        }
    };
    /* One warm-up round so lazily made process state is not counted: that
     * includes what ThreadSanitizer keeps of the capture threads that ended,
     * some seventy mappings over the first rounds and no more after. */
    cycles();
    const int fds = countEntries("/proc/self/fd"), maps = countMappings();
    cycles();
    EXPECT_EQ(fds, countEntries("/proc/self/fd"));
    /* A leak per cycle would show as hundreds of mappings; a few more come
     * from the allocator growing its heap (sanitizer builds do). */
    EXPECT_LE(countMappings(), maps + 4);
    JovMediaDevice_release(device);
    JovMedia_release(media);
}

} // namespace
