/*
 * test_cnn_registry.cpp -- the layer-class registry and layers: the
 * seventeen built-in names, refusing a second class of a name, the message
 * of an unknown class, typed attributes and the run of one node without
 * forward hooks.
 */
#include "cnn_test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Exercises layer classes as a registry keyed by name, and layers as instances of those classes.
// In the walk a null registry means the shared one with the built-in classes, while a registry
// created by a test stands apart from it. Layers are created by class name, given named attributes
// of one kind each, and put on nodes that a runtime or a direct forward call runs. Failed lookups
// are checked by the null result and by the log text written since a mark.
CnnLogCapture g_log;

TEST(CnnRegistry, HoldsExactlyTheSeventeenBuiltins)
{
    const std::set<std::string> expected = {
        "data",          "convolution", "full_connect",      "relu",    "scale",   "split", "concat",
        "response_norm", "max_pool",    "average_pool",      "softmax", "flatten", "slide", "dropout",
        "nms",           "ssdanchors",  "network-in-network"};
    std::set<std::string> seen;
    // Counted beside the set because a set swallows duplicates: 17 distinct names in 17 steps
    // means each was met once.
    size_t walked = 0;
    for (JovCNNLayerClass *cls = JovCNNLayerClassDB_getFirst(nullptr); cls != nullptr;
         cls = JovCNNLayerClassDB_getNext(nullptr, cls)) {
        seen.insert(JovCNNLayerClass_name(cls));
        walked++;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(walked, 17u); // no name twice
}

TEST(CnnRegistry, SecondClassOfANameIsRefusedAndTheFirstStays)
{
    JovCNNLayerClass *relu = JovCNNLayerClass_find("relu");
    ASSERT_NE(relu, nullptr);
    // The hook is remembered so that the refused registration can be shown to have left the
    // existing class as it was, not only to have returned null.
    JovCNNLayerForwardEachFunc each = JovCNNLayerClass_getForwardEach(relu);
    ASSERT_NE(each, nullptr);
    EXPECT_EQ(JovCNNLayerClass_register("relu"), nullptr);
    EXPECT_EQ(JovCNNLayerClass_find("relu"), relu);
    EXPECT_EQ(JovCNNLayerClass_getForwardEach(relu), each);
}

TEST(CnnRegistry, UnknownClassIsLogged)
{
    size_t mark = cnnLogMark();
    EXPECT_EQ(JovCNNLayerClass_find("nosuch"), nullptr);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("invalid layer class 'nosuch'"), std::string::npos) << log;
    EXPECT_NE(log.find("jovmind::convnet"), std::string::npos) << log;
    // An unknown name gives no layer at all, whereas a null name, used further down, gives a layer
    // without a class.
    EXPECT_EQ(JovCNNLayer_createByClass("nosuch"), nullptr);
}

TEST(CnnRegistry, PrivateRegistryWalksOnlyItsOwnClasses)
{
    JovCNNLayerClassDB *db = JovCNNLayerClassDB_create();
    ASSERT_NE(db, nullptr);
    JovCNNLayerClass *a = JovCNNLayerClass_create(db, "a");
    JovCNNLayerClass *b = JovCNNLayerClass_create(db, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(JovCNNLayerClass_create(db, "a"), nullptr);
    EXPECT_EQ(JovCNNLayerClass_create(db, nullptr), nullptr);
    // Creating a class needs a real registry: null is refused here, although the walk accepts null
    // for the shared one.
    EXPECT_EQ(JovCNNLayerClass_create(nullptr, "c"), nullptr);
    // A class from the shared registry is not a member of this one, so the walk ends instead of
    // carrying on through the other registry.
    EXPECT_EQ(JovCNNLayerClassDB_getNext(db, JovCNNLayerClass_find("relu")), nullptr);
    int count = 0;
    for (JovCNNLayerClass *c = JovCNNLayerClassDB_getFirst(db); c != nullptr;
         c = JovCNNLayerClassDB_getNext(db, c)) {
        count++;
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(JovCNNLayerClass_setInit(nullptr, nullptr), nullptr);
    JovCNNLayerClassDB_release(db);
}

TEST(CnnLayer, AttributesAreTyped)
{
    JovCNNLayer *layer = JovCNNLayer_createByClass("scale");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(JovCNNLayer_isClass(layer, "scale"));
    EXPECT_STREQ(JovCNNLayer_className(layer), "scale");
    ASSERT_NE(JovCNNLayer_setFloat(layer, "f", 2.5f), nullptr);
    ASSERT_NE(JovCNNLayer_setInt(layer, "i", 7), nullptr);
    // Asking for the wrong kind gives 0, the same as for a missing name. Code that must tell the
    // two apart has to find the attribute and look at its kind.
    EXPECT_EQ(JovCNNLayer_getInt(layer, "f"), 0); // a float is not an int
    EXPECT_EQ(JovCNNLayer_getFloat(layer, "i"), 0.0f);
    EXPECT_EQ(JovCNNLayer_getFloat(layer, "f"), 2.5f);
    EXPECT_EQ(JovCNNLayer_getInt(layer, "i"), 7);
    EXPECT_EQ(JovCNNLayer_getInt(layer, "missing"), 0);

    // Replacing a matrix attribute releases the earlier matrix.
    JovMatrix *first = JovMatrix_create(1, 2, 1);
    JovMatrix *second = JovMatrix_create(1, 2, 1);
    ASSERT_NE(JovCNNLayer_setMatrix(layer, "m", first), nullptr);
    EXPECT_EQ(JovClassObject_refcount(first), 2);
    ASSERT_NE(JovCNNLayer_setMatrix(layer, "m", second), nullptr);
    EXPECT_EQ(JovClassObject_refcount(first), 1);
    EXPECT_EQ(JovCNNLayer_getMatrix(layer, "m"), second);

    // The walk follows insertion order.
    const char *names[] = {"f", "i", "m"};
    int index = 0;
    for (JovCNNLayerAttr *a = JovCNNLayer_getFirstAttr(layer); a != nullptr;
         a = JovCNNLayer_getNextAttr(layer, a)) {
        // Stops before the names array is read past its end if the walk yields more than three
        // attributes.
        ASSERT_LT(index, 3);
        EXPECT_STREQ(JovCNNLayer_getAttrName(a), names[index++]);
    }
    EXPECT_EQ(index, 3);
    EXPECT_EQ(JovCNNLayer_getAttrKind(JovCNNLayer_findAttr(layer, "m")), JOVCNN_ATTR_MATRIX);
    EXPECT_EQ(JovCNNLayer_getAttrMatrix(JovCNNLayer_findAttr(layer, "m")), second);
    JovCNNLayer_release(layer);
    // Releasing the layer drops its reference to the matrix it still held, leaving only the test's
    // own.
    EXPECT_EQ(JovClassObject_refcount(second), 1);
    JovMatrix_release(first);
    JovMatrix_release(second);
}

TEST(CnnLayer, NodeWithoutHooksPassesItsInputsThrough)
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "in", 2, 2, 1);
    // A null class name gives a layer with no forward hooks, the case in which the node hands its
    // inputs on.
    JovCNNNode *plain = JovCNN_addLayer(net, "plain", JovCNNLayer_createByClass(nullptr));
    ASSERT_NE(plain, nullptr);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_connect(net, data, plain);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovMatrix *m = cnnMatrix(2, 2, 1, [](int y, int x, int) { return float(y * 2 + x); });
    JovMatrixSet *in = cnnSetOf(m);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, in);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(JovMatrixSet_getSize(out), 1u);
    EXPECT_EQ(JovMatrixSet_get(out, 0), m); // shared, not copied
    JovMatrixSet_release(out);
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnLayer, ForwardNodeOfANodeWithoutLayerIsLogged)
{
    JovCNN *net = JovCNN_create();
    // Unlike a node made by adding a layer, this one has nothing to run, so the forward call must
    // return null and not go through a missing layer.
    JovCNNNode *bare = JovCNN_addNode(net, "bare");
    size_t mark = cnnLogMark();
    EXPECT_EQ(JovCNN_forwardNode(net, nullptr, bare), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("forward of null layer"), std::string::npos);
    JovCNN_release(net);
}

} // namespace
