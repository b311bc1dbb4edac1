/*
 * test_concurrency_zvfslazy.cpp -- eight threads use a freshly opened
 * archive at once, before any of its directories below the root is made:
 * some walk it, some look every directory up (each in its own order), some
 * list one subtree. Each directory is made once while the others wait for
 * it or read the ones already made, and every thread sees the whole tree.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tree_lines.h"
#include "vorn/zvfs.h"
#include "zip_fixture.h"

namespace {

constexpr int kThreads = 8;

/* 30 directories of 20 of 10 files, in zip(1)'s order: 6,630 entries. The
 * first directories used are made one at a time, from their own entries;
 * those used after them are made by the pass that makes all that are left. */
std::vector<std::string> kitNames()
{
    return treelines::nestedNames('p', 30, 20, 10);
}

/* What one thread does with the archive; answers the lines of its walk. */
std::vector<std::string> useArchive(ZvfsArchive *archive, int thread, const std::vector<std::string> &directories)
{
    ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
    switch (thread % 4) {
    case 0:
        break; /* the walk alone */
    case 1:
    case 2: {
        std::vector<std::string> order = directories;
        std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(thread)));
        for (const std::string &path : order) {
            ZvfsNode *node = zvfsTreeInsert(root, path.c_str(), -1, ZVFS_NODE_LOOKUP, 0);
            if (node == nullptr || zvfsNodeType(node) != ZVFS_NODE_DIRECTORY) {
                return {"lost " + path};
            }
        }
        break;
    }
    default: {
        char path[32];
        snprintf(path, sizeof path, "p%02d/s%02d/f%03d.tcl", thread * 3, thread, thread);
        if (zvfsTreeInsert(root, path, -1, ZVFS_NODE_LOOKUP, 0) == nullptr) {
            return {std::string("lost ") + path};
        }
        break;
    }
    }
    return treelines::treeLines(archive);
}

TEST(ZvfsConcurrency, DirectoriesMadeOnceWhileThreadsUseThem)
{
    std::vector<std::string> names = kitNames();
    std::vector<uint32_t> offsets;
    std::string image = zipfixture::namesZip(names, &offsets);
    std::vector<std::string> expected = treelines::insertedLines(names, offsets);
    ASSERT_EQ(expected.size(), names.size());
    std::vector<std::string> directories;
    for (const std::string &line : expected) {
        if (line[0] == 'D') {
            directories.push_back(line.substr(2));
        }
    }
    for (int round = 0; round < 20; round++) {
        const char *message = nullptr;
        ZvfsArchive *archive = zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()),
                                                    image.size(), nullptr, 0, 1, &message);
        ASSERT_NE(archive, nullptr) << message;
        std::atomic<int> waiting{kThreads};
        std::vector<std::vector<std::string>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                /* All start together, so that they meet on the same
                 * directories still to be made. */
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                    std::this_thread::yield();
                }
                seen[size_t(t)] = useArchive(archive, t, directories);
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int t = 0; t < kThreads; t++) {
            ASSERT_EQ(seen[size_t(t)], expected) << "round " << round << ", thread " << t;
        }
        zvfsArchiveRelease(archive);
    }
}

} // namespace
