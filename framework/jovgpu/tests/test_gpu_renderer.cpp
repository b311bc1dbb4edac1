/*
 * test_gpu_renderer.cpp -- the renderer tree: children-first order, the
 * root's frame count, the resize check and its retry, append/detach rules,
 * scaling, properties, view binding and the frame clock.
 */
#include <gtest/gtest.h>

#include <jovgpu.h>
#include <jovsal/log.h>

#include "gpu_counting.h"
#include "log_capture.h"

#include <string>
#include <vector>

// Builds small renderer trees and watches them through callbacks that record names or bump
// counters. The counters and the name list are globals shared by the callbacks and the tests, so
// each test resets the ones it uses before the calls it measures. Render drives most of the work:
// it brings pending resize and prepare steps up to date before the render callbacks run. Several
// values, such as scale, mouse position, view and clock, are set on the root and read through a
// child. Nodes are reference counted, and a tree holds its own reference to each child.
static RedirectStderr redirect("/tmp/gpu_renderer_XXXXXX");

namespace {

std::vector<std::string> order;

int renderNamed(JovGPURenderer *node)
{
    order.push_back(static_cast<const char *>(JovGPURenderer_getData(node)));
    return 0;
}

JovGPURenderer *named(const char *name)
{
    // The caller owns the reference from create, also after an append. The name is stored as a
    // bare pointer and read back by renderNamed, so it must outlive the node; the string literals
    // passed here do.
    JovGPURenderer *node = JovGPURenderer_create();
    JovGPURenderer_setData(node, const_cast<char *>(name));
    JovGPURenderer_setRender(node, renderNamed);
    return node;
}

TEST(GpuRenderer, ChildrenRenderFirstAndShareTheRootCount)
{
    JovGPURenderer *root = named("root");
    JovGPURenderer *a = named("a");
    JovGPURenderer *b = named("b");
    JovGPURenderer *a1 = named("a1");
    ASSERT_EQ(JovGPURenderer_append(root, a), 0);
    ASSERT_EQ(JovGPURenderer_append(root, b), 0);
    ASSERT_EQ(JovGPURenderer_append(a, a1), 0);
    EXPECT_EQ(JovGPURenderer_getChildCount(root), 2);
    EXPECT_EQ(JovGPURenderer_getChildAt(root, 1), b);
    EXPECT_EQ(JovGPURenderer_getChildAt(root, 2), nullptr);
    EXPECT_EQ(JovGPURenderer_getChildAt(root, -1), nullptr);
    order.clear();
    EXPECT_EQ(JovGPURenderer_render(root), 0);
    EXPECT_EQ(JovGPURenderer_render(root), 0);
    // Each child's subtree is finished before its next sibling starts, so a1 comes before a and a
    // before b. The second pass must repeat the order exactly.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a", "b", "root", "a1", "a", "b", "root"}));
    // a1 sits two levels down and still answers the root's count, 2 after two renders.
    EXPECT_EQ(JovGPURenderer_frameid(a1), 2u);
    EXPECT_EQ(JovGPURenderer_frameid(b), 2u);
    EXPECT_EQ(JovGPURenderer_render(nullptr), -1);
    JovGPURenderer_release(a1);
    JovGPURenderer_release(a);
    JovGPURenderer_release(b);
    JovGPURenderer_release(root);
}

int failResize(JovGPURenderer *node, int, int)
{
    // The data pointer works as a switch, which lets the test turn the failure off without
    // replacing the callback.
    return JovGPURenderer_getData(node) != nullptr ? 1 : 0;
}

TEST(GpuRenderer, FailingResizeIsRetried)
{
    JovLog_setPriority(JOVLOG_ALL);
    JovGPURenderer *root = JovGPURenderer_create();
    JovGPURenderer_setResize(root, failResize);
    JovGPURenderer_setData(root, root);  // non-null data: resize fails
    // The new size is only a request at this point; getWidth does not show it until the callback
    // has accepted it during a render.
    JovGPURenderer_resize(root, 640, 480);
    size_t mark = captureMark();
    // A failed resize makes the whole render fail, and the width stays 0, so the request remains
    // pending.
    EXPECT_EQ(JovGPURenderer_render(root), -1);
    EXPECT_NE(captureSince(mark).find("renderer resize failed"), std::string::npos);
    EXPECT_EQ(JovGPURenderer_getWidth(root), 0);
    JovGPURenderer_setData(root, nullptr);
    // No second resize call is made: the render itself tries the pending 640x480 again and takes
    // it over.
    EXPECT_EQ(JovGPURenderer_render(root), 0);
    EXPECT_EQ(JovGPURenderer_getWidth(root), 640);
    EXPECT_EQ(JovGPURenderer_getHeight(root), 480);
    JovGPURenderer_release(root);
}

int released = 0;
void countRelease(JovGPURenderer *) { ++released; }

TEST(GpuRenderer, AppendDetachAndRelease)
{
    JovGPURenderer *p1 = JovGPURenderer_create();
    JovGPURenderer *p2 = JovGPURenderer_create();
    JovGPURenderer *c = JovGPURenderer_create();
    JovGPURenderer_setRelease(c, countRelease);
    EXPECT_EQ(JovGPURenderer_append(p1, c), 0);
    // A node can have one parent at a time. The refused append leaves c under p1, as getRoot
    // shows.
    EXPECT_EQ(JovGPURenderer_append(p2, c), -1);
    EXPECT_EQ(JovGPURenderer_append(nullptr, c), -1);
    EXPECT_EQ(JovGPURenderer_getRoot(c), p1);
    EXPECT_EQ(JovGPURenderer_detach(c), 0);  // the tree's reference is now ours
    EXPECT_EQ(JovGPURenderer_detach(c), -1);
    // Gives back the reference that detach handed over; the one from create keeps c alive for the
    // next append.
    JovGPURenderer_release(c);
    EXPECT_EQ(JovGPURenderer_append(p2, c), 0);
    EXPECT_EQ(JovGPURenderer_getChildCount(p1), 0);
    EXPECT_EQ(JovGPURenderer_detachChildAt(p2, 3), nullptr);
    // Like detach, this passes the tree's reference to the caller, so back needs its own release
    // although it is the same pointer as c.
    JovGPURenderer *back = JovGPURenderer_detachChildAt(p2, 0);
    EXPECT_EQ(back, c);
    JovGPURenderer_release(back);
    EXPECT_EQ(JovGPURenderer_append(p2, c), 0);
    JovGPURenderer_release(c);  // p2 holds the only reference now
    // Cleared just before the last release, so the 1 below can only come from p2 letting go of its
    // child.
    released = 0;
    JovGPURenderer_release(p2);
    EXPECT_EQ(released, 1);
    JovGPURenderer_release(p1);
}

int prepared = 0;
int countPrepare(JovGPURenderer *, JovGPURenderer *, void *, void *) { ++prepared; return 0; }
int resets = 0;
int countReset(JovGPURenderer *, JovGPURenderer *, void *, void *) { ++resets; return 0; }
int heard = 0;
// Counts a call only if the first event argument arrives unchanged; the address of the counter
// serves as a recognisable value.
int countListen(JovGPURenderer *, void *a, void *, void *) { heard += a == &heard; return 0; }

TEST(GpuRenderer, PrepareResetEventWalks)
{
    JovGPURenderer *root = JovGPURenderer_create();
    JovGPURenderer *child = JovGPURenderer_create();
    JovGPURenderer_append(root, child);
    for (JovGPURenderer *n : {root, child}) {
        JovGPURenderer_setPrepare(n, countPrepare);
        JovGPURenderer_setReset(n, countReset);
        JovGPURenderer_setListener(n, countListen);
    }
    prepared = resets = heard = 0;
    // The first call prepares both nodes and the second finds nothing to do, so the count stays at
    // 2.
    EXPECT_EQ(JovGPURenderer_prepare(root), 0);
    EXPECT_EQ(JovGPURenderer_prepare(root), 0);
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(JovGPURenderer_render(root), 0);  // already prepared
    EXPECT_EQ(prepared, 2);
    // Reset reaches both nodes and also clears their prepared state, which is why the next render
    // raises the count from 2 to 4.
    EXPECT_EQ(JovGPURenderer_reset(root), 0);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(JovGPURenderer_render(root), 0);  // prepares again
    EXPECT_EQ(prepared, 4);
    EXPECT_EQ(JovGPURenderer_onEvent(root, &heard, nullptr), 0);
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(JovGPURenderer_prepare(nullptr), -1);
    JovGPURenderer_release(child);
    JovGPURenderer_release(root);
}

TEST(GpuRenderer, ScaleMouseProperties)
{
    JovGPURenderer *root = JovGPURenderer_create();
    JovGPURenderer *child = JovGPURenderer_create();
    JovGPURenderer_append(root, child);
    // A zero factor is replaced by 1 on its own axis; the other axis keeps its 2.
    EXPECT_EQ(JovGPURenderer_scale(root, 0.0f, 2.0f), 0);
    EXPECT_EQ(JovGPURenderer_getScaleX(child), 1.0f);
    EXPECT_EQ(JovGPURenderer_getScaleY(child), 2.0f);
    EXPECT_EQ(JovGPURenderer_getScaleX(nullptr), 1.0f);
    JovGPURenderer_mouseMove(root, 10, 20);
    // The child's own position must not show up below, since the getters go to the root.
    JovGPURenderer_mouseMove(child, 1, 2);
    EXPECT_EQ(JovGPURenderer_getMouseX(child), 10);  // read at the root
    EXPECT_EQ(JovGPURenderer_getMouseY(child), 20);

    EXPECT_EQ(JovGPURenderer_getProperty(root, "speed"), nullptr);
    EXPECT_EQ(JovGPURenderer_setPropertyInteger(root, "speed", 42), 0);
    EXPECT_EQ(JovGPURenderer_getPropertyInteger(root, "speed"), 42);
    // Setting the same name again replaces the value and its type, from integer 42 to float 2.5.
    EXPECT_EQ(JovGPURenderer_setPropertyFloat(root, "speed", 2.5f), 0);
    EXPECT_EQ(JovGPURenderer_getPropertyFloat(root, "speed"), 2.5f);
    // A missing property reads as 0, just like a stored 0; getProperty tells them apart by
    // answering null.
    EXPECT_EQ(JovGPURenderer_getPropertyInteger(root, "missing"), 0);
    JovValue *value = JovValue_createInteger(7);
    EXPECT_EQ(JovGPURenderer_setProperty(root, "v", value), 0);
    // The renderer takes a reference of its own, so the test still has to release value at the
    // end.
    EXPECT_EQ(JovClassObject_refcount(value), 2);
    EXPECT_EQ(JovGPURenderer_getProperty(root, "v"), value);

    // A plain counted object stands in for a view, because the test looks at nothing but its
    // pointer and its reference count.
    void *view = newCounted();
    EXPECT_EQ(JovGPURenderer_boundView(root, (JovGPUView *)view), 0);
    EXPECT_EQ(JovClassObject_refcount(view), 2);
    EXPECT_EQ(JovGPURenderer_getView(child), view);
    JovGPURenderer_unboundView(root);
    EXPECT_EQ(JovClassObject_refcount(view), 1);
    // Bound again on purpose, so that releasing the root has to drop the view's reference as well
    // as the property's; both counts must be back at 1.
    JovGPURenderer_boundView(root, (JovGPUView *)view);

    JovGPURenderer_release(child);
    JovGPURenderer_release(root);
    EXPECT_EQ(JovClassObject_refcount(value), 1);
    EXPECT_EQ(JovClassObject_refcount(view), 1);
    JovValue_release(value);
    JovClassObject_release(view);
}

TEST(GpuRenderer, Clock)
{
    JovGPURenderer *root = JovGPURenderer_create();
    JovGPURenderer *child = JovGPURenderer_create();
    JovGPURenderer_append(root, child);
    // The first update starts the clock and therefore answers 0.
    EXPECT_EQ(JovGPURenderer_timeUpdate(root), 0u);
    EXPECT_EQ(JovGPURenderer_timeElapsed(child), 0u);
    usleep(2000);
    uint64_t elapsed = JovGPURenderer_timeUpdate(root);
    // usleep takes microseconds and sleeps at least that long, so the clock counts in
    // microseconds, and only a lower bound can be checked.
    EXPECT_GE(elapsed, 2000u);
    EXPECT_EQ(JovGPURenderer_timeElapsed(child), elapsed);
    // The previous update stood at 0, so the delta of this one equals the whole elapsed time.
    EXPECT_EQ(JovGPURenderer_timeDelta(child), elapsed);
    EXPECT_EQ(JovGPURenderer_timeSync(child, root), elapsed);
    EXPECT_EQ(JovGPURenderer_timeUpdate(nullptr), 0u);
    JovGPURenderer_release(child);
    JovGPURenderer_release(root);
}

} // namespace
