/*
 * test_cnn_payload.cpp -- the chunk stream and the layer payloads written
 * and read through it: byte layout checked against Python's struct module
 * (little-endian int32 and float32), round trips of every payload, short
 * and bad payloads refused.
 */
#include "cnn_test_util.h"

#include <jovsal/buffer.h>
#include <jovsal/mem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Pins the chunk format down byte by byte, then sends layer parameters through it in both
// directions. A writer puts values through a stream into a memory buffer, and the bytes are
// compared as hex or given to a memory stream and read back. Payload results are taken from the
// class's own read hook, because the general layer read returns 0 even when the hook fails. A
// reader's error stays set, so the reader test starts again with a new stream after a failure.
CnnLogCapture g_log;

/* The bytes a writer produced. */
struct Written {
    // The three members build on each other and are initialised in the order they are declared:
    // buffer, stream over it, chunk writer over the stream. Reordering them would hand an unset
    // pointer to a create call. The destructor goes the opposite way.
    Jbuffer *buffer = Jbuffer_create();
    Jstream *stream = Jstream_createBuffer(buffer);
    JovRiff *riff = JovRiff_create(stream);

    ~Written()
    {
        JovRiff_release(riff);
        Jstream_release(stream);
        Jbuffer_release(buffer);
    }
    std::string bytes()
    {
        // Flushing first brings bytes still held by the stream into the buffer. The result is a
        // copy, so it stays valid after the buffer is released.
        Jstream_flush(stream);
        size_t length = 0;
        const char *data = Jbuffer_get(buffer, &length);
        return data != nullptr ? std::string(data, length) : std::string();
    }
};

std::string hexOf(const std::string &bytes)
{
    std::string hex;
    char two[3];
    // The unsigned type matters: a signed 0xff would be widened to ffffffff, and its digits would
    // not fit in two characters plus the terminator.
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

TEST(CnnPayload, ChunkLayoutMatchesStruct)
{
    Written w;
    // The id has five letters on purpose: only the first four, LAYR, reach the stream.
    ASSERT_EQ(JovRiff_beginChunk(w.riff, "LAYRX"), 0);
    JovRiff_writeInt(w.riff, -2);
    JovRiff_writeFloat(w.riff, 0.75f);
    JovRiff_writeString(w.riff, "ab");
    // A null string is written as length 0 with no bytes after it. The payload is therefore 4 + 4
    // + (4 + 2) + 4 = 18 bytes, the size the header has to carry.
    JovRiff_writeString(w.riff, nullptr);
    ASSERT_EQ(JovRiff_endChunk(w.riff), 0);
    EXPECT_EQ(JovRiff_endChunk(w.riff), -1); // no chunk open: the error sticks
    EXPECT_EQ(JovRiff_failed(w.riff), 1);
    // python3 -c "import struct; print((b'LAYR' + struct.pack('<iifi2si', 18, -2, 0.75, 2, b'ab', 0)).hex())"
    EXPECT_EQ(hexOf(w.bytes()), "4c41595212000000feffffff0000403f02000000616200000000");
}

TEST(CnnPayload, ReaderStaysInsideItsChunk)
{
    // Two chunks back to back: TEST with 6 bytes, the int 5 and then "xy", and NEXT with none. The
    // explicit lengths are needed because the zero bytes would otherwise end the strings early.
    const std::string bytes = std::string("TEST\x06\x00\x00\x00", 8) + std::string("\x05\x00\x00\x00xy", 6) +
                              std::string("NEXT\x00\x00\x00\x00", 8);
    Jstream *stream = Jstream_createMemory(bytes.data(), bytes.size());
    JovRiff *riff = JovRiff_create(stream);
    char id[4];
    ASSERT_EQ(JovRiff_readChunkHeader(riff, id), 0);
    EXPECT_EQ(std::string(id, 4), "TEST");
    EXPECT_EQ(JovRiff_chunkSize(riff), 6);
    // The string claims 5 bytes where the chunk has 2 left: refused, no allocation of 5.
    EXPECT_EQ(JovRiff_readString(riff), nullptr);
    EXPECT_EQ(JovRiff_failed(riff), 1);
    EXPECT_EQ(JovRiff_readFloat(riff), -1.0f);
    JovRiff_release(riff);
    Jstream_release(stream);

    // The same bytes are read again from the start with a new reader. Taken as an int, the 5 is
    // harmless and leaves 6 - 4 = 2 bytes.
    stream = Jstream_createMemory(bytes.data(), bytes.size());
    riff = JovRiff_create(stream);
    ASSERT_EQ(JovRiff_readChunkHeader(riff, id), 0);
    EXPECT_EQ(JovRiff_readInt(riff), 5);
    EXPECT_EQ(JovRiff_bytesLeft(riff), 2);
    // Skipping consumes the 2 bytes left over, so the next header is read exactly at NEXT.
    EXPECT_EQ(JovRiff_skipChunk(riff), 0);
    ASSERT_EQ(JovRiff_readChunkHeader(riff, id), 0);
    EXPECT_EQ(std::string(id, 4), "NEXT");
    // The 0 returned here looks like a stored zero; only the failed flag tells them apart.
    EXPECT_EQ(JovRiff_readInt(riff), 0); // past the payload
    EXPECT_EQ(JovRiff_failed(riff), 1);
    JovRiff_release(riff);
    Jstream_release(stream);
}

/* Writes the layer's payload, reads it into a new layer of the same class. */
JovCNNLayer *roundTrip(JovCNNLayer *layer)
{
    Written w;
    EXPECT_EQ(JovCNNLayer_write(w.riff, layer), 0);
    // The memory stream reads from this string, which is why it is a named local that outlives the
    // stream.
    std::string bytes = w.bytes();
    Jstream *stream = Jstream_createMemory(bytes.data(), bytes.size());
    JovRiff *riff = JovRiff_create(stream);
    // The copy starts as an empty layer of the same class, so what it holds afterwards came from
    // the payload. The caller has to release it.
    JovCNNLayer *copy = JovCNNLayer_createByClass(JovCNNLayer_className(layer));
    JovCNNLayerReadFunc read = JovCNNLayerClass_getRead(JovCNNLayer_classOf(copy));
    EXPECT_NE(read, nullptr);
    EXPECT_EQ(read != nullptr ? read(riff, copy) : -1, 0);
    EXPECT_EQ(JovRiff_bytesLeft(riff), 0);
    JovRiff_release(riff);
    Jstream_release(stream);
    return copy;
}

TEST(CnnPayload, EveryPayloadRoundTrips)
{
    JovCNN *net = JovCNN_create();
    // The original layer belongs to the network; only the copy is released by the test. Height and
    // width differ, so swapped fields would show.
    JovCNNLayer *data = JovCNN_getLayer(net, JovCNN_addDataLayer(net, "d", 224, 200, 3));
    JovCNNLayer *copy = roundTrip(data);
    EXPECT_EQ(JovCNNLayer_getInt(copy, "height"), 224);
    EXPECT_EQ(JovCNNLayer_getInt(copy, "width"), 200);
    EXPECT_EQ(JovCNNLayer_getInt(copy, "channels"), 3);
    JovCNNLayer_release(copy);

    copy = roundTrip(JovCNN_getLayer(net, JovCNN_addScale(net, "s", -1.5f)));
    EXPECT_EQ(JovCNNLayer_getFloat(copy, "scale"), -1.5f);
    JovCNNLayer_release(copy);

    copy = roundTrip(JovCNN_getLayer(net, JovCNN_addDropout(net, "o", 0.25f)));
    EXPECT_EQ(JovCNNLayer_getFloat(copy, "ratio"), 0.25f);
    JovCNNLayer_release(copy);

    copy = roundTrip(JovCNN_getLayer(net, JovCNN_addSlide(net, "c", 224, 220)));
    auto *slide = static_cast<JovCNNSlideParams *>(JovCNNLayer_getParams(copy));
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->rows, 224);
    EXPECT_EQ(slide->cols, 220);
    JovCNNLayer_release(copy);

    // Height and width differ in each pair (3 and 5, 2 and 1, 1 and 0), so a payload that mixed
    // them up would fail.
    copy = roundTrip(JovCNN_getLayer(net, JovCNN_addMaxPool(net, "p", 3, 5, 2, 1, 1, 0)));
    auto *pool = static_cast<JovCNNPoolParams *>(JovCNNLayer_getParams(copy));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->kernel_h, 3);
    EXPECT_EQ(pool->kernel_w, 5);
    EXPECT_EQ(pool->stride_h, 2);
    EXPECT_EQ(pool->stride_w, 1);
    EXPECT_EQ(pool->pad_h, 1);
    EXPECT_EQ(pool->pad_w, 0);
    JovCNNLayer_release(copy);

    // The floats are compared exactly, since their four bytes must come back unchanged.
    copy = roundTrip(JovCNN_getLayer(net, JovCNN_addResponseNorm(net, "n", 2, 5, 2.0f, 1e-4f, 0.75f)));
    auto *norm = static_cast<JovCNNResponseNormParams *>(JovCNNLayer_getParams(copy));
    ASSERT_NE(norm, nullptr);
    EXPECT_EQ(norm->groups, 2);
    EXPECT_EQ(norm->local_size, 5);
    EXPECT_EQ(norm->k, 2.0f);
    EXPECT_EQ(norm->alpha, 1e-4f);
    EXPECT_EQ(norm->beta, 0.75f);
    JovCNNLayer_release(copy);
    JovCNN_release(net);
}

TEST(CnnPayload, PoolPayloadIsLittleEndianAndCheckedOnRead)
{
    JovCNN *net = JovCNN_create();
    Written w;
    // The call takes height before width, but the payload stores width first: kernel 3 by 2 goes
    // out as 2, 3, stride 2 by 1 as 1, 2 and padding 0 by 1 as 1, 0.
    JovCNNLayer_write(w.riff, JovCNN_getLayer(net, JovCNN_addAveragePool(net, "p", 3, 2, 2, 1, 0, 1)));
    // python3 -c "import struct; print(struct.pack('<6i', 2, 3, 1, 2, 1, 0).hex())"
    EXPECT_EQ(hexOf(w.bytes()), "020000000300000001000000020000000100000000000000");

    // A stride of 0 in a file is refused: the layer keeps no parameters and
    // its forward fails instead of dividing by zero.
    const std::string bad = std::string("\x03\0\0\0\x03\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0", 24);
    // With width stored first, these bytes say kernel 3 by 3, stride width 0, stride height 2 and
    // no padding. One zero stride is enough for a refusal.
    Jstream *stream = Jstream_createMemory(bad.data(), bad.size());
    JovRiff *riff = JovRiff_create(stream);
    JovCNNLayer *layer = JovCNNLayer_createByClass("max_pool");
    size_t mark = cnnLogMark();
    EXPECT_EQ(JovCNNLayerClass_getRead(JovCNNLayer_classOf(layer))(riff, layer), -1);
    EXPECT_EQ(JovCNNLayer_read(riff, layer), 0); // the entry point ignores the hook's result
    EXPECT_NE(cnnLogSince(mark).find("invalid pooling parameters"), std::string::npos);
    EXPECT_EQ(JovCNNLayer_getParams(layer), nullptr);
    JovMatrix *in = cnnMatrix(3, 3, 1, [](int, int, int) { return 1.0f; });
    JovMatrixSet *set = cnnSetOf(in);
    EXPECT_EQ(JovCNNLayerClass_getForward(JovCNNLayer_classOf(layer))(nullptr, layer, set), nullptr);
    JovMatrixSet_release(set);
    JovMatrix_release(in);
    JovCNNLayer_release(layer);
    JovRiff_release(riff);
    Jstream_release(stream);

    // A short payload fails the read.
    stream = Jstream_createMemory(bad.data(), 10);
    riff = JovRiff_create(stream);
    layer = JovCNNLayer_createByClass("response_norm");
    EXPECT_EQ(JovCNNLayerClass_getRead(JovCNNLayer_classOf(layer))(riff, layer), -1);
    EXPECT_EQ(JovCNNLayer_getParams(layer), nullptr);
    JovCNNLayer_release(layer);
    JovRiff_release(riff);
    Jstream_release(stream);
    // Writing without parameters fails.
    layer = JovCNNLayer_createByClass("slide");
    Written none;
    EXPECT_EQ(JovCNNLayer_write(none.riff, layer), -1);
    JovCNNLayer_release(layer);
    JovCNN_release(net);
}

} // namespace
