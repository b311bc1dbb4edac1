// The default-address look-up's argument rules and buffer handling; the
// address itself is checked inside network namespaces by check_net_defaultip.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(Net, InstanceAndArguments)
{
    JovsalNet *net = JovsalNet_getInstance();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(JovsalNet_getInstance(), net);
    EXPECT_EQ(JovsalNet_getInterfaces(), 0);
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(JovsalNet_getDefaultIP(nullptr, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");

    JovsalNet *own = JovsalNet_create();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(JovClassObject_getPrototype(own), JovsalNet_prototype());
    EXPECT_STREQ(JovClassPrototype_getName(JovsalNet_prototype()), "JovsalNet");
    EXPECT_EQ(JovsalNet_recycle(own), nullptr);
    EXPECT_FALSE(JovsalNet_isshared(own));
    EXPECT_EQ(JovsalNet_retain(own), own);
    EXPECT_TRUE(JovsalNet_isshared(own));
    EXPECT_EQ(JovsalNet_release(own), 1);
    EXPECT_EQ(JovsalNet_release(own), 0);
}

TEST(Net, ProbeAddressSetting)
{
    char text[16];
    JovsalNet_getProbeAddress(text, sizeof text);
    EXPECT_STREQ(text, "10.255.255.254");
    EXPECT_EQ(JovsalNet_setProbeAddress("300.1.1.1"), -1);
    EXPECT_EQ(JovsalNet_setProbeAddress(nullptr), -1);
    EXPECT_EQ(JovsalNet_setProbeAddress("127.0.0.9"), 0);
    JovsalNet_getProbeAddress(text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.9");
}

TEST(Net, BufferIsCutAndTerminated)
{
    // Towards a loopback address the source is the loopback interface's
    // (when it is up), so the result is known without any outside network.
    ASSERT_EQ(JovsalNet_setProbeAddress("127.0.0.9"), 0);
    char full[64];
    if (JovsalNet_getDefaultIP(JovsalNet_getInstance(), full, sizeof full) != 0) {
        GTEST_SKIP() << "no loopback route here";
    }
    EXPECT_STREQ(full, "127.0.0.1");
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(JovsalNet_getDefaultIP(JovsalNet_getInstance(), small, sizeof small), 0);
    EXPECT_EQ(memcmp(small, "127", 4), 0);
    // A null buffer or size 0 leaves memory alone and still answers.
    EXPECT_EQ(JovsalNet_getDefaultIP(JovsalNet_getInstance(), nullptr, 10), 0);
    EXPECT_EQ(JovsalNet_getDefaultIP(JovsalNet_getInstance(), small, 0), 0);
    EXPECT_EQ(small[0], '1');
}
