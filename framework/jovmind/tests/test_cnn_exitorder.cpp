/*
 * test_cnn_exitorder.cpp -- layers that outlive the process-wide class
 * registry: the exit hook releases the registry while a Thread worker may
 * still be tearing down its interpreter's networks, so a layer released
 * after the hook must still find its class, its name and its destroy hook.
 * A program of its own: the registry cannot come back once released.
 */
#include "cnn_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int g_destroyed = 0;
std::string g_nameInDestroy; /* a copy: the name goes with the last layer */

void probeDestroy(JovCNNLayer *layer)
{
    g_destroyed++;
    const char *name = JovCNNLayer_className(layer);
    g_nameInDestroy = name != nullptr ? name : "(none)";
}

TEST(CnnExitOrder, LayersOutliveTheReleasedRegistry)
{
    JovCNNLayerClass *cls = JovCNNLayerClass_register("exitorder-probe");
    ASSERT_NE(cls, nullptr);
    JovCNNLayerClass_setDestroy(cls, probeDestroy);
    JovCNNLayer *probe = JovCNNLayer_createByClass("exitorder-probe");
    JovCNNLayer *relu = JovCNNLayer_createByClass("relu");
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(relu, nullptr);

    JovCNNLayerClassDB_free(nullptr); /* what the exit hook does */

    EXPECT_STREQ(JovCNNLayer_className(probe), "exitorder-probe");
    EXPECT_STREQ(JovCNNLayer_className(relu), "relu");
    JovCNNLayer_release(relu);
    JovCNNLayer_release(probe);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_nameInDestroy, "exitorder-probe");
}

} // namespace
