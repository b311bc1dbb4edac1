/*
 * test_cnn_graph.cpp -- networks, flows and labels: automatic node names,
 * rewiring before and after a node, leaves, the data entry, a second root
 * refused by the flow and by a run, and label files with every line end.
 */
#include "cnn_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests that match log text take cnnLogMark() just before the call and search only what
// cnnLogSince(mark) returns. A message left by an earlier step then cannot satisfy a later find.
CnnLogCapture g_log;

// Turns a list of nodes into their names in list order, so one vector comparison checks
// membership, number and order of parents or children together. The nodes must belong to net, and
// the list is only read here.
std::vector<std::string> namesOf(JovCNN *net, JovList *list)
{
    std::vector<std::string> names;
    for (JovListNode *n = JovList_getFirst(list); n != nullptr; n = JovList_getNext(list, n)) {
        names.emplace_back(JovCNN_getName(net, static_cast<JovCNNNode *>(JovList_getValue(n))));
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(CnnGraph, AutomaticNames)
{
    JovCNN *net = JovCNN_create();
    ASSERT_NE(net, nullptr);
    // An empty name and a null name both ask for an automatic one. The numbers follow the order of
    // adding, so #L1 and #L2 hold only while these two calls come first.
    JovCNNNode *first = JovCNN_addLayer(net, "", JovCNNLayer_createByClass("relu"));
    JovCNNNode *second = JovCNN_addLayer(net, nullptr, JovCNNLayer_createByClass("relu"));
    EXPECT_STREQ(JovCNN_getName(net, first), "#L1");
    EXPECT_STREQ(JovCNN_getName(net, second), "#L2");
    // addNode appends a number to the name it is given, so two requests for "x" give x1 and x2.
    // Later lookups must use the numbered name.
    EXPECT_STREQ(JovCNN_getName(net, JovCNN_addNode(net, "x")), "x1");
    EXPECT_STREQ(JovCNN_getName(net, JovCNN_addNode(net, "x")), "x2");
    EXPECT_STREQ(JovCNN_getName(net, JovCNN_getRoot(net)), "[root]");
    // Two layers and the two bare nodes x1 and x2 make 4; the root is left out of the count.
    EXPECT_EQ(JovCNN_getNumberOfLayers(net), 4);
    // A named layer goes to the node of that name.
    JovCNNNode *named = JovCNN_addLayer(net, "x1", JovCNNLayer_createByClass("softmax"));
    EXPECT_EQ(named, JovCNN_getNode(net, "x1"));
    EXPECT_TRUE(JovCNNLayer_isClass(JovCNN_getLayer(net, named), "softmax"));
    JovCNN_release(net);
}

TEST(CnnGraph, ConnectPreAndPostRewire)
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *a = JovCNN_addNode(net, "a"), *b = JovCNN_addNode(net, "b");
    JovCNNNode *n = JovCNN_addNode(net, "n");
    JovCNNNode *c = JovCNN_addNode(net, "c"), *d = JovCNN_addNode(net, "d");
    JovCNN_connect(net, a, n);
    JovCNN_connect(net, b, n);
    JovCNN_connect(net, n, c);
    JovCNN_connect(net, n, d);

    JovCNNNode *pre = JovCNN_addNode(net, "pre");
    // connectPre puts pre between n and its parents: a->n and b->n become a->pre and b->pre,
    // followed by pre->n. The parents must keep their order, and the old edges must be gone from
    // both ends, hence the look at a's children as well.
    EXPECT_EQ(JovCNN_connectPre(net, n, pre), 0);
    EXPECT_EQ(namesOf(net, JovCNN_getParents(net, pre)), (Names{"a1", "b1"}));
    EXPECT_EQ(namesOf(net, JovCNN_getParents(net, n)), (Names{"pre1"}));
    EXPECT_EQ(namesOf(net, JovCNN_getChildren(net, a)), (Names{"pre1"}));

    JovCNNNode *post = JovCNN_addNode(net, "post");
    // The mirror image on the other side: n->c and n->d become post->c and post->d behind a single
    // n->post.
    EXPECT_EQ(JovCNN_connectPost(net, n, post), 0);
    EXPECT_EQ(namesOf(net, JovCNN_getChildren(net, post)), (Names{"c1", "d1"}));
    EXPECT_EQ(namesOf(net, JovCNN_getChildren(net, n)), (Names{"post1"}));
    EXPECT_EQ(namesOf(net, JovCNN_getParents(net, d)), (Names{"post1"}));

    // Child indexes start at 0, so d, connected second, is at 1. With two children, -1 and 2 are
    // the nearest indexes outside the range, and both give null.
    EXPECT_EQ(JovCNN_getChild(net, post, 1), d);
    EXPECT_EQ(JovCNN_getChild(net, post, -1), nullptr);
    EXPECT_EQ(JovCNN_getChild(net, post, 2), nullptr);
    EXPECT_EQ(JovCNN_getNumberOfParents(net, pre), 2);
    JovCNN_release(net);
}

TEST(CnnGraph, LeavesAndDataEntry)
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *root = JovCNN_getRoot(net);
    // The height comes before the width in this call. The unequal 224 and 200 make a swap of the
    // two show up in the getters below.
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 224, 200, 3);
    JovCNN_connect(net, root, data);
    EXPECT_EQ(JovCNN_getDataEntry(net), data);
    EXPECT_EQ(JovCNN_getWidth(net), 200);
    EXPECT_EQ(JovCNN_getHeight(net), 224);
    EXPECT_EQ(JovCNN_getChannels(net), 3);
    // getLeaf answers only while there is a single leaf. Once data has two children it returns
    // null, and the leaves must be walked with getFirstLeaf and getNextLeaf.
    EXPECT_EQ(JovCNN_getLeaf(net), data);

    JovCNNNode *left = JovCNN_addRelu(net, "left");
    JovCNNNode *right = JovCNN_addRelu(net, "right");
    JovCNN_connect(net, data, left);
    JovCNN_connect(net, data, right);
    EXPECT_EQ(JovCNN_getFirstLeaf(net), left);
    EXPECT_EQ(JovCNN_getNextLeaf(net, left), right);
    EXPECT_EQ(JovCNN_getLeaf(net), nullptr); // two leaves

    // A second child of the root: no data entry, no input size.
    JovCNNNode *other = JovCNN_addDataLayer(net, "other", 1, 1, 1);
    JovCNN_connect(net, root, other);
    EXPECT_EQ(JovCNN_getDataEntry(net), nullptr);
    EXPECT_EQ(JovCNN_getWidth(net), 0);
    // The scale must reach both data layers, although at this point getDataEntry returns null
    // because the root has two children.
    JovCNN_setDataScale(net, 255.0f);
    EXPECT_EQ(JovCNNLayer_getFloat(JovCNN_getLayer(net, data), "scale"), 255.0f);
    EXPECT_EQ(JovCNNLayer_getFloat(JovCNN_getLayer(net, other), "scale"), 255.0f);

    // Removing the second child leaves the root with one again, so data is the entry once more.
    // The root itself cannot be removed, and the attempt returns -1.
    EXPECT_EQ(JovCNN_removeLayer(net, other), 0);
    EXPECT_EQ(JovCNN_getDataEntry(net), data);
    EXPECT_EQ(JovCNN_removeLayer(net, root), -1);
    JovCNN_release(net);
}

TEST(CnnGraph, SecondRootStopsTheFlowAndTheRun)
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 1, 3, 1);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_addRelu(net, "stray"); // no parent: a second root

    JovCNNFlow *flow = JovCNNFlow_create(net);
    size_t mark = cnnLogMark();
    // Null as the previous node asks for the first one. Here [root] and stray both lack a parent,
    // so the flow hands out nothing and logs the count.
    EXPECT_EQ(JovCNNFlow_getNext(flow, nullptr), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("graph has 2 roots, expected 1"), std::string::npos);
    JovCNNFlow_release(flow);

    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    // The input has the 1 x 3 x 1 shape of the data layer, so the topology is the reason left for
    // the run to fail.
    JovMatrix *m = cnnMatrix(1, 3, 1, [](int, int x, int) { return float(x); });
    JovMatrixSet *in = cnnSetOf(m);
    // A fresh mark is needed: the flow above has already logged the same "2 roots" text, which
    // would otherwise satisfy the first find below.
    mark = cnnLogMark();
    EXPECT_EQ(JovCNNRuntime_executeMatrix(rt, in), nullptr);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("graph has 2 roots, expected 1"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid topology"), std::string::npos) << log;
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnGraph, FlowHandsOutParentsFirst)
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *root = JovCNN_getRoot(net);
    JovCNNNode *a = JovCNN_addNode(net, "a"), *b = JovCNN_addNode(net, "b"), *c = JovCNN_addNode(net, "c");
    // A diamond: c is reachable through a as soon as a is done, but must wait until b has been
    // handed out too. The order of a and b between themselves is left open.
    JovCNN_connect(net, root, a);
    JovCNN_connect(net, a, c);
    JovCNN_connect(net, root, b);
    JovCNN_connect(net, b, c);
    JovCNNFlow *flow = JovCNNFlow_create(net);
    std::vector<JovCNNNode *> order;
    for (JovCNNNode *n = JovCNNFlow_getNext(flow, nullptr); n != nullptr; n = JovCNNFlow_getNext(flow, n)) {
        order.push_back(n);
    }
    // An assertion rather than an expectation, because front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), root);
    EXPECT_EQ(order.back(), c);
    EXPECT_EQ(JovCNNFlow_restart(flow), flow);
    EXPECT_EQ(JovCNNFlow_getNext(flow, nullptr), root);
    JovCNNFlow_release(flow);
    JovCNN_release(net);
}

/* ---- labels ---- */

struct LabelCase {
    // Passed to SCOPED_TRACE, so a failure inside the shared loop names the table row it came
    // from.
    int line;
    const char *bytes;
    int32_t firstIndex;
    int32_t stored;
    // Index and text pairs to look up afterwards; an empty text means that the index must have no
    // category.
    std::vector<std::pair<int32_t, std::string>> labels;
};

// Reads the bytes through a memory stream and returns the number of labels stored. The stream is
// released before bytes can go out of scope.
int32_t readLabels(JovCNN *net, const std::string &bytes, int32_t firstIndex)
{
    Jstream *stream = Jstream_createMemory(bytes.data(), bytes.size());
    int32_t stored = JovCNN_readLabels(net, stream, firstIndex);
    Jstream_release(stream);
    return stored;
}

TEST(CnnLabels, LineEndsAndSkips)
{
    const LabelCase cases[] = {
        {__LINE__, "cat\ndog\nbird\n", 0, 3, {{0, "cat"}, {1, "dog"}, {2, "bird"}}},
        {__LINE__, "cat\r\ndog\r\nbird\r\n", 0, 3, {{0, "cat"}, {1, "dog"}, {2, "bird"}}},
        {__LINE__, "cat\n\rdog\n\rbird\n\r", 0, 3, {{0, "cat"}, {1, "dog"}, {2, "bird"}}},
        {__LINE__, "cat\rdog\rbird\r", 0, 3, {{0, "cat"}, {1, "dog"}, {2, "bird"}}},
        // A last line without a line end is kept.
        {__LINE__, "cat\ndog\nbird", 0, 3, {{0, "cat"}, {1, "dog"}, {2, "bird"}}},
        // firstIndex -2 skips the first two lines.
        {__LINE__, "background\nnone\ncat\ndog\n", -2, 2, {{0, "cat"}, {1, "dog"}, {-1, ""}}},
        {__LINE__, "background\ncat\n", 5, 2, {{5, "background"}, {6, "cat"}}},
        {__LINE__, "", 0, 0, {}},
    };
    for (const LabelCase &c : cases) {
        SCOPED_TRACE(c.line);
        // A new network per case, so labels stored by one case cannot answer the lookups of the
        // next.
        JovCNN *net = JovCNN_create();
        // Counting what was stored catches a two-character line end taken as two: "cat\n\rdog"
        // would then gain an empty line and shift dog to 2. With firstIndex -2 the four lines get
        // -2, -1, 0 and 1, of which two are stored.
        EXPECT_EQ(readLabels(net, c.bytes, c.firstIndex), c.stored);
        for (const auto &[index, text] : c.labels) {
            const char *got = JovCNN_getCategory(net, index);
            if (text.empty()) {
                EXPECT_EQ(got, nullptr) << index;
            } else {
                ASSERT_NE(got, nullptr) << index;
                EXPECT_EQ(std::string(got), text);
            }
        }
        JovCNN_release(net);
    }
}

TEST(CnnLabels, LongLineIsOneLabel)
{
    // Marked at both ends, so a reader that cut or split the line would change the count of 2 or
    // lose the closing z.
    std::string longLine(300, 'x');
    longLine[0] = 'a';
    longLine[299] = 'z';
    JovCNN *net = JovCNN_create();
    EXPECT_EQ(readLabels(net, longLine + "\nshort\n", 0), 2);
    ASSERT_NE(JovCNN_getCategory(net, 0), nullptr);
    EXPECT_EQ(std::string(JovCNN_getCategory(net, 0)), longLine);
    EXPECT_STREQ(JovCNN_getCategory(net, 1), "short");
    EXPECT_EQ(readLabels(nullptr, "a\nb\n", 0), 0); // nothing stored without a network
    // Setting a null text removes the label, and the lookup then gives null.
    EXPECT_EQ(JovCNN_setCategory(net, 1, nullptr), 0);
    EXPECT_EQ(JovCNN_getCategory(net, 1), nullptr);
    JovCNN_release(net);
}

TEST(CnnClassify, EntriesAndBounds)
{
    EXPECT_EQ(JovCNNClassify_create(0), nullptr);
    JovCNNClassify *result = JovCNNClassify_create(2);
    ASSERT_NE(result, nullptr);
    // An entry that has not been set reads as label -1.
    EXPECT_EQ(JovCNNClassify_getLabel(result, 0), -1);
    EXPECT_EQ(JovCNNClassify_set(result, 1, 7, 0.5f), 0);
    // A result of length 2 takes indexes 0 and 1. Setting outside that range returns -1 and the
    // getters answer with -1 and 0.0, so the bounds are checked on reading as well as on writing.
    EXPECT_EQ(JovCNNClassify_set(result, 2, 7, 0.5f), -1);
    EXPECT_EQ(JovCNNClassify_getLabel(result, 1), 7);
    EXPECT_EQ(JovCNNClassify_getScore(result, 1), 0.5f);
    EXPECT_EQ(JovCNNClassify_getLabel(result, 2), -1); // index equal to the length
    EXPECT_EQ(JovCNNClassify_getScore(result, -1), 0.0f);
    JovCNNClassify_release(result);
}

} // namespace
