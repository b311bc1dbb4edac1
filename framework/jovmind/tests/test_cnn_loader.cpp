/*
 * test_cnn_loader.cpp -- the loader registry: registration order and
 * replacement in place, the "riff" loader reading a network file through
 * JovCNN_read and JovCNN_readFile, a failing loader's stream rewound for the
 * next, and the "json" loader printing its tree to standard output (read
 * back from a file descriptor 1 is sent to) and failing.
 */
#include "cnn_netfile_fixtures.h"
#include "cnn_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

CnnLogCapture g_log;

int g_calls = 0;

int countingRead(JovCNN *, Jstream *stream, JovValue *)
{
    g_calls++;
    char c;
    Jstream_read(stream, &c, 1); /* consumes a byte: the registry must rewind */
    return -1;
}

TEST(CnnLoader, RegistryOrderAndReplacement)
{
    JovCNNLoaderDB *db = JovCNNLoaderDB_create();
    EXPECT_EQ(JovCNNLoaderDB_add(db, ""), nullptr);
    EXPECT_EQ(JovCNNLoaderDB_add(db, nullptr), nullptr);
    JovCNNLoader *a = JovCNNLoaderDB_add(db, "a");
    JovCNNLoaderDB_add(db, "b");
    JovCNNLoader *again = JovCNNLoaderDB_add(db, "a");
    EXPECT_EQ(again, a);
    ASSERT_EQ(JovCNNLoaderDB_count(db), 2);
    EXPECT_STREQ(JovCNNLoaderDB_name(db, 0), "a");
    EXPECT_STREQ(JovCNNLoaderDB_name(db, 1), "b");
    EXPECT_EQ(JovCNNLoader_setRead(nullptr, countingRead), -1);
    EXPECT_EQ(JovCNNLoaderDB_read(db, nullptr, nullptr, nullptr, nullptr), -1);
    JovCNNLoaderDB_release(db);
    EXPECT_STREQ(JovCNNLoaderDB_name(JovCNNLoaderDB_getDefault(), 0), "riff");
}

TEST(CnnLoader, RiffThroughTheRegistryAfterAFailingLoaderRewinds)
{
    JovCNNLoaderDB *db = JovCNNLoaderDB_create();
    JovCNNLoader_setRead(JovCNNLoaderDB_add(db, "first"), countingRead);
    JovCNNLoader *riff = JovCNNLoaderDB_add(db, "riff");
    JovCNNLoader_setRead(riff, [](JovCNN *n, Jstream *s, JovValue *) { return JovCNN_readRiff(n, s); });
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(kNetV2, sizeof(kNetV2));
    g_calls = 0;
    EXPECT_EQ(JovCNNLoaderDB_read(db, net, stream, nullptr, nullptr), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(JovCNN_getNumberOfLayers(net), 5);
    Jstream_release(stream);
    JovCNN_release(net);
    JovCNNLoaderDB_release(db);

    char path[] = "/tmp/jovmind-net-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kNetV1, sizeof(kNetV1)), static_cast<ssize_t>(sizeof(kNetV1)));
    close(fd);
    net = JovCNN_create();
    EXPECT_EQ(JovCNN_readFile(net, path, nullptr), 0);
    EXPECT_EQ(JovCNN_getNumberOfLayers(net), 4);
    JovCNN_release(net);
    unlink(path);
    EXPECT_EQ(JovCNN_read(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(JovCNN_readMean(nullptr, nullptr), -1);
}

/* What the json loader prints for the text (standard output caught in a
 * file), and the read's result. */
std::string jsonOutput(const std::string &text, int *rc)
{
    JovCNN_registerJsonLoader();
    fflush(stdout);
    int saved = dup(1);
    char path[] = "/tmp/jovmind-out-XXXXXX";
    int fd = mkstemp(path);
    dup2(fd, 1);
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(text.data(), text.size());
    *rc = JovCNN_read(net, stream, nullptr);
    Jstream_release(stream);
    JovCNN_release(net);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buffer[512];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    unlink(path);
    return out;
}

TEST(CnnLoader, JsonPrintsItsTreeAndFails)
{
    int rc = 0;
    EXPECT_EQ(jsonOutput(" \n [1, 2]", &rc),
              "JSON Array of 2 elements:\n  JSON Integer: 1\n  JSON Integer: 2\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(jsonOutput("{}", &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(jsonOutput("[{\"a\": [true, null, 1.5, \"x\"]}, false]", &rc),
              "JSON Array of 2 elements:\n  JSON Object of 1 pair:\n    JSON Key: \"a\"\n"
              "    JSON Array of 4 elements:\n      JSON True\n      JSON Null\n      JSON Real: 1.500000\n"
              "      JSON String: \"x\"\n  JSON False\n");
    /* A network file still loads with "json" registered after "riff". */
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(kNetV2, sizeof(kNetV2));
    EXPECT_EQ(JovCNN_read(net, stream, nullptr), 0);
    Jstream_release(stream);
    JovCNN_release(net);
}

} // namespace
