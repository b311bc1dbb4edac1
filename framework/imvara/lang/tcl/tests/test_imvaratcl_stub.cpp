/*
 * test_imvaratcl_stub.cpp -- the published bitmap table: absent before any
 * load, not loaded through an interpreter without the package, loaded once
 * through one whose environment carries the stub initialiser; and name
 * resolution of image handles.
 */
#include <gtest/gtest.h>

#include "imvaratcl.h"

#include <vornpkg/registry.h>

namespace {

struct Interp {
    Tcl_Interp *interp;
    Interp() : interp(Tcl_CreateInterp()) {}
    ~Interp() { Tcl_DeleteInterp(interp); }
};

TEST(ImvaraTclStub, LoadsOnceThroughThePackageEnvironment)
{
    Tcl_FindExecutable(nullptr);
    EXPECT_EQ(ImvaraTclStub_get(), nullptr);
    EXPECT_EQ(ImvaraTclStub_init(nullptr), -1);
    Interp without;
    EXPECT_EQ(ImvaraTclStub_load(without.interp), 1);
    EXPECT_EQ(ImvaraTclStub_get(), nullptr);

    Interp with;
    VornUtilsEnv *env = VornUtils_createEnv(with.interp, "imvara");
    ASSERT_NE(env, nullptr);
    VornUtils_setStubInit(env, ImvaraTclStub_init);
    EXPECT_EQ(ImvaraTclStub_load(with.interp), 0);
    const ImvaraTclStub *t = ImvaraTclStub_get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ImvaraTclStub_get(), t);
    EXPECT_EQ(ImvaraTclStub_load(without.interp), 0); /* loaded for the process */

    ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
    ASSERT_EQ(ImvaraBitmap_resize(b, 5, 3), 0);
    EXPECT_EQ(t->getWidth(b), 5);
    EXPECT_EQ(t->getHeight(b), 3);
    EXPECT_EQ(t->getColormode(b), 1);
    ASSERT_EQ(t->lock(b), 0);
    EXPECT_GE(t->getPitch(b), 20);
    EXPECT_NE(t->getBuffer(b), nullptr);
    EXPECT_EQ(t->unlock(b), 0);

    /* Name resolution: nothing without the core environment; a handle of
     * the "imvara" type answers its bitmap with a reference for the caller. */
    EXPECT_EQ(t->getBitmap(with.interp, "img1"), nullptr);
    VornUtilsEnv *core = VornUtils_createEnv(with.interp, "imvara::core");
    ASSERT_NE(core, nullptr);
    VornUtilsHandleType *type = VornUtils_getHandleType(core, "imvara");
    ASSERT_NE(type, nullptr);
    ASSERT_NE(VornUtils_registerHandle(type, "img1", t->retain(b)), nullptr);
    EXPECT_EQ(t->getBitmap(with.interp, "nosuch"), nullptr);
    ImvaraBitmap *got = t->getBitmap(with.interp, "img1");
    EXPECT_EQ(got, b);
    if (got) {
        t->release(got);
    }
    VornUtils_detachHandle(type, "img1");
    t->release(b);
    t->release(b);
}

} // namespace
