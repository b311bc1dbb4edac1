// The framework used from a static constructor, before main and before the
// framework's own files have had their turn at static initialisation: what
// was registered then is still there afterwards. Its own program, so that
// this constructor runs in a process where nothing else came first.
#include "jovsal.h"

#include <gtest/gtest.h>

namespace {

struct EarlyUser {
    JovHashmap *map = nullptr;
    EarlyUser()
    {
        JovLog_setPriority(3);
        map = JovHashmap_create();
    }
};

// Ahead of every ordinary static initialiser, whatever the link order.
__attribute__((init_priority(101))) EarlyUser early;

} // namespace

TEST(StaticInit, ClassesRegisteredBeforeMainSurvive)
{
    ASSERT_NE(early.map, nullptr);
    EXPECT_NE(JovHashmap_prototype(), nullptr);
    JovHashmap *again = JovHashmap_create();
    ASSERT_NE(again, nullptr);
    JovHashmap_release(again);
    JovHashmap_release(early.map);

    // A class first registered now still gets an id that finds it.
    JovClassPrototype *later = JovClass_register("StaticInitLater", 8, nullptr, nullptr, nullptr);
    ASSERT_NE(later, nullptr);
    int32_t id = static_cast<int32_t>(JovClassPrototype_getClassId(later));
    EXPECT_EQ(JovClass_getPrototypeFromId(id), later);
}
