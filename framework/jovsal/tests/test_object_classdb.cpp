// The class database in a fresh process: built-in ids, the first ids handed
// out, and the step into the second 32-slot chunk. Runs in its own program
// so that no other class is registered before these.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ClassDatabase, FreshProcessIdsAndChunks)
{
    // The built-in prototype functions register nothing.
    EXPECT_EQ(JovClassBase_prototype(), nullptr);
    EXPECT_EQ(JovClassWeakReference_prototype(), nullptr);

    std::vector<JovClassPrototype *> registered;
    for (int i = 1; i <= 31; i++) {
        std::string name = "Class" + std::to_string(i);
        JovClassPrototype *prototype = JovClass_register(name.c_str(), 8, nullptr, nullptr, nullptr);
        ASSERT_NE(prototype, nullptr);
        registered.push_back(prototype);
    }
    EXPECT_EQ(JovClassPrototype_getClassId(registered[0]), 3u);
    EXPECT_EQ(JovClassPrototype_getClassId(registered[29]), 32u); // opens the second chunk
    for (size_t i = 0; i < registered.size(); i++) {
        EXPECT_EQ(JovClassPrototype_getClassId(registered[i]), 3u + i);
        EXPECT_EQ(JovClass_getPrototypeFromId(static_cast<int32_t>(3 + i)), registered[i]);
    }
    EXPECT_STREQ(JovClassPrototype_getName(registered[0]), "Class1");

    struct Lookup {
        int32_t id;
        JovClassPrototype *expected;
    };
    const Lookup lookups[] = {
        {0, nullptr},  // nil
        {-1, nullptr},
        {-1000, nullptr},
        {1, JovClassBase_prototype()},
        {2, JovClassWeakReference_prototype()},
        {34, nullptr}, // not handed out yet
        {64, nullptr},
    };
    for (const Lookup &l : lookups) {
        EXPECT_EQ(JovClass_getPrototypeFromId(l.id), l.expected) << "id " << l.id;
    }
    ASSERT_NE(JovClassBase_prototype(), nullptr);
    EXPECT_STREQ(JovClassPrototype_getName(JovClassBase_prototype()), "JovClassBase");
    EXPECT_STREQ(JovClassPrototype_getName(JovClassWeakReference_prototype()), "JovClassWeakReference");
    EXPECT_EQ(JovClassPrototype_getClassId(JovClassWeakReference_prototype()), 2u);
}

TEST(ClassDatabase, EmptyNameIsStoredAsNull)
{
    JovClassPrototype *unnamed = JovClass_register("", 0, nullptr, nullptr, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(JovClassPrototype_getName(unnamed), nullptr);
    EXPECT_EQ(JovClassPrototype_getName(JovClass_register(nullptr, 0, nullptr, nullptr, nullptr)), nullptr);
}

TEST(ClassDatabase, PrototypeReferencesAndListeners)
{
    JovClassPrototype *prototype = JovClass_register("Counted", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(JovClassPrototype_retain(prototype), prototype);
    EXPECT_EQ(JovClassPrototype_release(prototype), 1); // the database's reference remains
    EXPECT_EQ(JovClassPrototype_retain(nullptr), nullptr);
    EXPECT_EQ(JovClassPrototype_release(nullptr), 0);
    EXPECT_EQ(JovClassPrototype_listen(nullptr, nullptr), -1);
    EXPECT_EQ(JovClassPrototype_debug(nullptr), -1);
    EXPECT_EQ(JovClassPrototype_debug(prototype), 0);
    // Listeners are recorded only: creating and releasing logs nothing.
    void *object = JovClassObject_createas(prototype, 0);
    EXPECT_EQ(JovClassObject_release(object), 0);

}
