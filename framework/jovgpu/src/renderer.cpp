/*
 * renderer.cpp -- the renderer tree: children-first walks for prepare,
 * reset, render and events, the size check against the root's requested
 * size, the frame clock and the per-node properties. Each node's step runs
 * under its own mutex; the tree structure itself is not locked.
 */
#include "jovgpu/renderer.h"

#include <jovsal/guard.hpp>
#include <jovsal/hashmap.h>
#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/mpmutex.h>

// A node of the tree. The children map holds a reference on each child, while parent is a plain
// back pointer that keeps nothing alive. rendererInit sets the mutex and the two scales; the code
// counts on the other fields starting out as zero.
struct JovGPURenderer {
    JovMPMutex *mutex;
    void *data;
    void *classId;
    JovGPUView *view;
    JovHashmap *properties;
    // Readings of Jtime_ticksus. A start of 0 means the clock has not run yet, which is why
    // elapsedOf answers 0 for it.
    uint64_t start, previous, current;
    uint64_t frameid;
    // 0 is not prepared, 1 is prepared. runStep moves a node between the two; prepare and render
    // refuse another value.
    int state;
    JovHashmap *children;
    JovGPURenderer *parent;
    JovGPURendererPrepare prepare;
    JovGPURendererRender render;
    JovGPURendererResize resize;
    JovGPURendererRelease release;
    JovGPURendererPrepare reset;
    JovGPURendererConfigure configure;
    JovGPURendererListener listener;
    int requestedWidth, requestedHeight;
    int width, height;
    float scaleX, scaleY;
    int mouseX, mouseY;
};

namespace {

const char kRendererTag[] = "jovgpu::renderer";

void *rendererInit(void *object)
{
    auto *node = static_cast<JovGPURenderer *>(object);
    node->mutex = JovMPMutex_create();
    if (node->mutex == nullptr) {
        return nullptr;
    }
    node->scaleX = 1.0f;
    node->scaleY = 1.0f;
    return object;
}

// The release callback runs first, while properties, children, view and mutex are still there for
// it to use. The mutex goes last.
void rendererDestroy(void *object)
{
    auto *node = static_cast<JovGPURenderer *>(object);
    if (node->release != nullptr) {
        node->release(node);
    }
    JovHashmap_release(node->properties);
    node->properties = nullptr;
    if (node->children != nullptr) {
        /* Children outlive this node only through other references. */
        for (JovHashmapEntry *e = JovHashmap_getFirst(node->children); e != nullptr;
             e = JovHashmap_getNext(node->children, e)) {
            // Without this, a child that lives on would keep a pointer to freed memory, and rootOf
            // would follow it.
            static_cast<JovGPURenderer *>(JovHashmap_valueV(e))->parent = nullptr;
        }
        JovHashmap_release(node->children);
        node->children = nullptr;
    }
    if (node->view != nullptr) {
        JovClassObject_release(node->view);
        node->view = nullptr;
    }
    JovMPMutex_release(node->mutex);
    node->mutex = nullptr;
}

// Climbs the parent pointers on each call, so the answer follows the tree as nodes are attached or
// detached. A detached node is its own root; null gives null.
JovGPURenderer *rootOf(JovGPURenderer *node)
{
    while (node != nullptr && node->parent != nullptr) {
        node = node->parent;
    }
    return node;
}

// Guards an unsigned subtraction that would wrap to a huge number. With 100 and 350 the result is
// 250; with 350 and 100, or with an earlier time of 0, it is 0.
uint64_t elapsedOf(uint64_t earlier, uint64_t now)
{
    return earlier == 0 || earlier >= now ? 0 : now - earlier;
}

enum class Step { Prepare, Reset, Render, Event };

struct WalkArgs {
    Step step;
    JovGPURenderer *root;
    void *a;
    void *b;
};

// Brings a node to the size requested on the root. The resize callback runs on a change: a node at
// 0 x 0 with 800 x 600 requested gets one call with 800 and 600, and on the next frame the sizes
// match and it is skipped.
int sizeCheck(JovGPURenderer *node, JovGPURenderer *root)
{
    node->requestedWidth = root->requestedWidth;
    node->requestedHeight = root->requestedHeight;
    if (node->requestedWidth == node->width && node->requestedHeight == node->height) {
        return 0;
    }
    if (node->resize != nullptr) {
        int result = node->resize(node, node->requestedWidth, node->requestedHeight);
        // width and height keep their old values on failure, so the next render finds the mismatch
        // again and retries.
        if (result != 0) {
            JovLog_print(JOVLOG_WARNING, kRendererTag, "renderer resize failed");
            return result;
        }
    }
    node->width = node->requestedWidth;
    node->height = node->requestedHeight;
    return 0;
}

int runStep(JovGPURenderer *node, const WalkArgs &args)
{
    switch (args.step) {
    case Step::Prepare:
        // state becomes 1 whatever the callback returns, so prepare runs once and not again until
        // a reset brings state back to 0.
        if (node->state == 0) {
            int result = node->prepare ? node->prepare(node, nullptr, node->data, nullptr) : 0;
            node->state = 1;
            return result;
        }
        return node->state == 1 ? 0 : -1;
    case Step::Reset:
        if (node->state == 1) {
            int result = node->reset ? node->reset(node, nullptr, node->data, nullptr) : 0;
            node->state = 0;
            return result;
        }
        return 0;
    case Step::Event:
        if (node->listener != nullptr) {
            node->listener(node, args.a, args.b, nullptr);
        }
        return 0;
    case Step::Render: {
        // Nodes appended after the prepare walk, or reset since, get prepared here on their first
        // frame.
        if (node->state == 0) {
            int prepared = node->prepare ? node->prepare(node, args.root, node->data, nullptr) : 0;
            node->state = 1;
            if (prepared != 0) {
                return -1;
            }
        } else if (node->state != 1) {
            return -1;
        }
        // A failed resize ends the node's frame here: the clock is not copied, render is not
        // called and frameid stays.
        int sized = sizeCheck(node, args.root);
        if (sized != 0) {
            return sized;
        }
        JovGPURenderer_timeSync(node, args.root);
        int result = node->render ? node->render(node) : 0;
        // Counts attempts: the number rises even when the render callback reports an error.
        node->frameid++;
        return result;
    }
    }
    return -1;
}

// Runs the step depth first. A child that returns 1 ends the loop over its siblings, yet the node
// itself still takes its step and returns its own result; other child results are dropped. With
// children A, B and C, a 1 from B skips C, and then the node runs.
int walk(JovGPURenderer *node, const WalkArgs &args)
{
    if (node->children != nullptr) {
        for (JovHashmapEntry *e = JovHashmap_getFirst(node->children); e != nullptr;
             e = JovHashmap_getNext(node->children, e)) {
            auto *child = static_cast<JovGPURenderer *>(JovHashmap_valueV(e));
            if (walk(child, args) == 1) {
                break;
            }
        }
    }
    // Taken after the children are done, so walk does not hold a node's mutex while its
    // descendants' callbacks run.
    MPMutexGuard lock(node->mutex);
    if (!lock.held()) {
        return -1;
    }
    return runStep(node, args);
}

// Starting below the top is allowed: the walk then covers that subtree, while size and clock still
// come from the tree's real root.
int startWalk(JovGPURenderer *root, Step step, void *a = nullptr, void *b = nullptr)
{
    if (root == nullptr) {
        return -1;
    }
    WalkArgs args{step, rootOf(root), a, b};
    return walk(root, args);
}

/* The entry of the child at position index in insertion order, or null. */
JovHashmapEntry *childEntryAt(JovGPURenderer *parent, int index)
{
    if (parent == nullptr || parent->children == nullptr || index < 0) {
        return nullptr;
    }
    JovHashmapEntry *e = JovHashmap_getFirst(parent->children);
    for (int i = 0; e != nullptr && i < index; ++i) {
        e = JovHashmap_getNext(parent->children, e);
    }
    return e;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPURenderer, "JovGPURenderer", sizeof(JovGPURenderer), rendererInit,
                    rendererDestroy, nullptr)

JovGPURenderer *JovGPURenderer_create(void)
{
    return JovGPURenderer_allocate();
}

JovGPURenderer *JovGPURenderer_createAs(void *classId)
{
    JovGPURenderer *node = JovGPURenderer_allocate();
    if (node != nullptr) {
        node->classId = classId;
    }
    return node;
}

int JovGPURenderer_isinstance(void *object)
{
    return object != nullptr && JovClassObject_isinstanceof(object, JovGPURenderer_prototype());
}

void *JovGPURenderer_getClassId(JovGPURenderer *node) { return node ? node->classId : nullptr; }
void *JovGPURenderer_getData(JovGPURenderer *node) { return node ? node->data : nullptr; }

// The setters store the value without taking the node's mutex. A null callback is valid, as each
// pointer is tested before it is called.
#define RENDERER_SETTER(Name, field, Type)                                                         \
    int JovGPURenderer_set##Name(JovGPURenderer *node, Type value)                                 \
    {                                                                                              \
        if (node == nullptr) {                                                                     \
            return -1;                                                                             \
        }                                                                                          \
        node->field = value;                                                                       \
        return 0;                                                                                  \
    }

RENDERER_SETTER(Prepare, prepare, JovGPURendererPrepare)
RENDERER_SETTER(Render, render, JovGPURendererRender)
RENDERER_SETTER(Resize, resize, JovGPURendererResize)
RENDERER_SETTER(Release, release, JovGPURendererRelease)
RENDERER_SETTER(Reset, reset, JovGPURendererPrepare)
RENDERER_SETTER(Configure, configure, JovGPURendererConfigure)
RENDERER_SETTER(Listener, listener, JovGPURendererListener)
RENDERER_SETTER(Data, data, void *)

int JovGPURenderer_append(JovGPURenderer *parent, JovGPURenderer *child)
{
    if (parent == nullptr || child == nullptr || child->parent != nullptr || child == parent) {
        return -1;
    }
    if (parent->children == nullptr) {
        JovHashmap *map = JovHashmap_create();
        // The map reaches the parent only once both settings have succeeded, so a half-configured
        // map never becomes visible.
        if (map == nullptr || JovHashmap_link(map) != 0 ||
            JovHashmap_setType(map, JovGPURenderer_prototype()) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        parent->children = map;
    }
    int inserted = 0;
    // The child's pointer serves as key as well as value, which lets JovGPURenderer_detach look
    // its entry up directly.
    JovHashmapEntry *entry = JovHashmap_putV(parent->children, child, &inserted);
    if (entry == nullptr) {
        return -1;
    }
    // Walks use the value without a null check, so an entry that could not get its value must not
    // stay in the map.
    if (JovHashmap_setvalue(entry, child, 0) != 0) {
        JovHashmap_remove(parent->children, entry);
        return -1;
    }
    child->parent = parent;
    return 0;
}

int JovGPURenderer_detach(JovGPURenderer *child)
{
    if (child == nullptr || child->parent == nullptr || child->parent->children == nullptr) {
        return -1;
    }
    JovHashmap *children = child->parent->children;
    JovHashmapEntry *entry = JovHashmap_findV(children, child);
    if (entry == nullptr) {
        return -1;
    }
    /* The map's reference on the child passes to the caller. */
    JovHashmap_detach(children, entry);
    child->parent = nullptr;
    return 0;
}

JovGPURenderer *JovGPURenderer_detachChildAt(JovGPURenderer *parent, int index)
{
    JovHashmapEntry *entry = childEntryAt(parent, index);
    if (entry == nullptr) {
        return nullptr;
    }
    // Read before the detach, while the entry still belongs to the map. The caller receives the
    // map's reference and has to release it.
    auto *child = static_cast<JovGPURenderer *>(JovHashmap_valueV(entry));
    JovHashmap_detach(parent->children, entry);
    child->parent = nullptr;
    return child;
}

JovGPURenderer *JovGPURenderer_getChildAt(JovGPURenderer *parent, int index)
{
    JovHashmapEntry *entry = childEntryAt(parent, index);
    return entry ? static_cast<JovGPURenderer *>(JovHashmap_valueV(entry)) : nullptr;
}

int JovGPURenderer_getChildCount(JovGPURenderer *parent)
{
    return parent && parent->children ? static_cast<int>(JovHashmap_getSize(parent->children)) : 0;
}

JovGPURenderer *JovGPURenderer_getParent(JovGPURenderer *node) { return node ? node->parent : nullptr; }
JovGPURenderer *JovGPURenderer_getRoot(JovGPURenderer *node) { return rootOf(node); }

int JovGPURenderer_prepare(JovGPURenderer *root) { return startWalk(root, Step::Prepare); }
int JovGPURenderer_reset(JovGPURenderer *root) { return startWalk(root, Step::Reset); }
int JovGPURenderer_onEvent(JovGPURenderer *root, void *a, void *b) { return startWalk(root, Step::Event, a, b); }

// Settles the top's size before the walk. The walk is children first, so otherwise descendants
// would render before the root's resize callback had run. A failure there cancels the frame.
int JovGPURenderer_render(JovGPURenderer *root)
{
    if (root == nullptr) {
        return -1;
    }
    JovGPURenderer *top = rootOf(root);
    if (sizeCheck(top, top) != 0) {
        return -1;
    }
    return startWalk(root, Step::Render);
}

// Read from the root, so nodes of one tree report the same number. The root steps last, so a
// child's render callback does not see the current frame counted yet.
uint64_t JovGPURenderer_frameid(JovGPURenderer *node)
{
    JovGPURenderer *root = rootOf(node);
    return root ? root->frameid : 0;
}

// These getters answer for the root whichever node is passed, so a value set on a child alone does
// not show through them.
int JovGPURenderer_getWidth(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->width : 0; }
int JovGPURenderer_getHeight(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->height : 0; }
float JovGPURenderer_getScaleX(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->scaleX : 1.0f; }
float JovGPURenderer_getScaleY(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->scaleY : 1.0f; }
JovGPUView *JovGPURenderer_getView(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->view : nullptr; }
int JovGPURenderer_getMouseX(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->mouseX : 0; }
int JovGPURenderer_getMouseY(JovGPURenderer *node) { JovGPURenderer *r = rootOf(node); return r ? r->mouseY : 0; }

uint64_t JovGPURenderer_timeElapsed(JovGPURenderer *node)
{
    JovGPURenderer *r = rootOf(node);
    return r ? elapsedOf(r->start, r->current) : 0;
}

// Time between the two latest updates of the root's clock. After updates at 1000 and 1016 it is
// 16; after the first one previous is still 0, and so is the result.
uint64_t JovGPURenderer_timeDelta(JovGPURenderer *node)
{
    JovGPURenderer *r = rootOf(node);
    return r ? elapsedOf(r->previous, r->current) : 0;
}

int JovGPURenderer_resize(JovGPURenderer *node, int width, int height)
{
    JovGPURenderer *root = rootOf(node);
    if (root == nullptr) {
        return -1;
    }
    root->requestedWidth = width;
    root->requestedHeight = height;
    return 0;
}

// Applies to the node and its descendants. A factor of zero or below leaves that axis as it was,
// so (2, 0) changes scaleX alone.
int JovGPURenderer_scale(JovGPURenderer *node, float sx, float sy)
{
    if (node == nullptr) {
        return -1;
    }
    if (node->children != nullptr) {
        for (JovHashmapEntry *e = JovHashmap_getFirst(node->children); e != nullptr;
             e = JovHashmap_getNext(node->children, e)) {
            if (JovGPURenderer_scale(static_cast<JovGPURenderer *>(JovHashmap_valueV(e)), sx, sy) != 0) {
                return -1;
            }
        }
    }
    if (sx > 0.0f) {
        node->scaleX = sx;
    }
    if (sy > 0.0f) {
        node->scaleY = sy;
    }
    return 0;
}

int JovGPURenderer_mouseMove(JovGPURenderer *node, int x, int y)
{
    if (node == nullptr) {
        return -1;
    }
    node->mouseX = x;
    node->mouseY = y;
    return 0;
}

int JovGPURenderer_boundView(JovGPURenderer *node, JovGPUView *view)
{
    if (node == nullptr) {
        return -1;
    }
    // The new view is retained before the old one is released, so binding the same view again
    // cannot drop its last reference. A failed retain leaves the old binding in place.
    if (view != nullptr && JovClassObject_retain(view) == nullptr) {
        return -1;
    }
    JovGPUView *old = node->view;
    node->view = view;
    if (old != nullptr) {
        JovClassObject_release(old);
    }
    return 0;
}

int JovGPURenderer_unboundView(JovGPURenderer *node)
{
    return JovGPURenderer_boundView(node, nullptr);
}

int JovGPURenderer_setProperty(JovGPURenderer *node, const char *key, JovValue *value)
{
    if (node == nullptr || key == nullptr) {
        return -1;
    }
    if (node->properties == nullptr) {
        JovHashmap *map = JovHashmap_create();
        if (map == nullptr || JovHashmap_setType(map, JovValue_prototype()) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        node->properties = map;
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(node->properties, key, -1, &inserted);
    if (entry == nullptr) {
        return -1;
    }
    if (JovHashmap_setvalue(entry, value, 0) != 0) {
        if (inserted) {
            JovHashmap_remove(node->properties, entry);
        }
        return -1;
    }
    // Told after the store, so a callback that reads the property gets the new value.
    if (node->configure != nullptr) {
        node->configure(node, key, value);
    }
    return 0;
}

JovValue *JovGPURenderer_getProperty(JovGPURenderer *node, const char *key)
{
    if (node == nullptr || node->properties == nullptr || key == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(node->properties, key, -1);
    return entry ? static_cast<JovValue *>(JovHashmap_valueV(entry)) : nullptr;
}

int JovGPURenderer_setPropertyInteger(JovGPURenderer *node, const char *key, int32_t v)
{
    JovValue *value = JovValue_createInteger(v);
    if (value == nullptr) {
        return -1;
    }
    int result = JovGPURenderer_setProperty(node, key, value);
    // The map holds its own reference by now, or the store failed; either way the one from
    // creation has to go.
    JovValue_release(value);
    return result;
}

int JovGPURenderer_setPropertyFloat(JovGPURenderer *node, const char *key, float v)
{
    JovValue *value = JovValue_createFloat(v);
    if (value == nullptr) {
        return -1;
    }
    int result = JovGPURenderer_setProperty(node, key, value);
    JovValue_release(value);
    return result;
}

int32_t JovGPURenderer_getPropertyInteger(JovGPURenderer *node, const char *key)
{
    return JovValue_getInteger(JovGPURenderer_getProperty(node, key));
}

float JovGPURenderer_getPropertyFloat(JovGPURenderer *node, const char *key)
{
    return JovValue_getFloat(JovGPURenderer_getProperty(node, key));
}

uint64_t JovGPURenderer_timeUpdate(JovGPURenderer *node)
{
    if (node == nullptr) {
        return 0;
    }
    uint64_t now = static_cast<uint64_t>(Jtime_ticksus());
    // The last reading is saved before it is overwritten. On a root, a first update at 1000 sets
    // start to 1000 and returns 0; the next, at 1016, leaves previous at 1000 and returns 16.
    node->previous = node->current;
    node->current = now;
    if (node->start == 0 || node->start >= now) {
        node->start = now;
        return 0;
    }
    JovGPURenderer *root = rootOf(node);
    return elapsedOf(root->start, root->current);
}

// Copies the clock of other's root, so that the nodes of a frame work with one reading. Without
// other the node ticks by itself; if node is that root there is nothing to copy.
uint64_t JovGPURenderer_timeSync(JovGPURenderer *node, JovGPURenderer *other)
{
    if (node == nullptr) {
        return 0;
    }
    if (other == nullptr) {
        return JovGPURenderer_timeUpdate(node);
    }
    JovGPURenderer *root = rootOf(other);
    if (root != node) {
        node->start = root->start;
        node->previous = root->previous;
        node->current = root->current;
    }
    if (node->start == 0 || node->start >= node->current) {
        node->start = node->current;
        return 0;
    }
    return elapsedOf(root->start, root->current);
}
