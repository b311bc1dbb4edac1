/*
 * layout.cpp -- the ordered children of a view: attach and detach, the
 * placement modes (side by side, stacked, first-fills, raise), the focus
 * flag carried up the tree, the hit test, invalidation and refresh of the
 * children, and termination of the subtree. Walks that call out (placement,
 * redraws, visitors) go over a held copy of the children, because what they
 * call may detach or terminate any view of the tree, the layout's own
 * owner included.
 */
#include "objects.h"

using namespace jovgpu;

// Shares a view's area out among its children and keeps the state that depends on them. Attach and
// detach work in one order: edit the list, correct the focus flag here and up through the parents,
// then run place(). Changes of mode or size go straight to place(). The focus flag caches whether
// something below can take the focus, so getFocusNext descends just where it is set. The
// generation number tells a running placement that a nested one has replaced it. The list is made
// at the first attach and given up at termination.
const char jovgpu::kViewTag[] = "jovgpu::view";

namespace {

// Both pointers are cleared once released, so a layout that was terminated by hand and is
// destroyed later does not release them twice.
void layoutRelease(JovGPULayout *layout)
{
    JovList_release(layout->children);
    layout->children = nullptr;
    JovGPUView_release(layout->owner);
    layout->owner = nullptr;
}

void *layoutInit(void *object)
{
    // A new layout starts in mode 6, children side by side across the width.
    static_cast<JovGPULayout *>(object)->mode = 6;
    return object;
}

void layoutDestroy(void *object)
{
    JovGPULayout_terminate(static_cast<JovGPULayout *>(object));
}

// A view counts for the focus if it can take it itself, or if it is a container whose layout has
// the flag set. The flag stands for the whole subtree, so one level is enough to look at.
bool isCandidate(JovGPUView *view)
{
    if (view == nullptr) {
        return false;
    }
    if (JovGPUView_isFocusable(view)) {
        return true;
    }
    return JovGPUView_isContainer(view) && JovGPULayout_hasFocus(view->layout);
}

JovGPULayout *parentLayout(JovGPULayout *layout)
{
    JovGPUView *parent = layout->owner ? JovGPUView_getParent(layout->owner) : nullptr;
    if (parent == nullptr || !JovGPUView_isContainer(parent)) {
        return nullptr;
    }
    return parent->layout;
}

// Sets the flag from this layout upward and stops at the first one that has it already: a set flag
// implies that the layouts above are set too, which clearFocusUp preserves.
void setFocusUp(JovGPULayout *layout)
{
    while (layout != nullptr && !layout->focus) {
        layout->focus = 1;
        layout = parentLayout(layout);
    }
}

bool anyCandidate(JovGPULayout *layout)
{
    for (JovListNode *n = JovList_getFirst(layout->children); n; n = JovList_getNext(layout->children, n)) {
        if (isCandidate(static_cast<JovGPUView *>(JovList_getValue(n)))) {
            return true;
        }
    }
    return false;
}

// Call it after the view has left the list, or anyCandidate still finds it. Each flag is cleared
// before the step up, because the parent's own check reads it through isCandidate; the climb ends
// at the first layout that has another candidate.
void clearFocusUp(JovGPULayout *layout)
{
    while (layout != nullptr && layout->focus && !anyCandidate(layout)) {
        layout->focus = 0;
        layout = parentLayout(layout);
    }
}

JovListNode *nodeOf(JovGPULayout *layout, JovGPUView *view)
{
    for (JovListNode *n = JovList_getFirst(layout->children); n; n = JovList_getNext(layout->children, n)) {
        if (JovList_getValue(n) == view) {
            return n;
        }
    }
    return nullptr;
}

/* The children as they stand at construction, each held, and the layout
 * held too (all through guards): a walk over them never follows a list node that a call freed.
 * ok() is false when the copy could not be made whole. */
class ChildSnapshot {
public:
    // A null layout gives an empty copy with ok() still true, so walks over it do nothing.
    explicit ChildSnapshot(JovGPULayout *layout) : layout_(JovGPULayout_retain(layout))
    {
        if (!layout_) {
            return;
        }
        JovList *children = layout_.get()->children;
        for (JovListNode *n = JovList_getFirst(children); n != nullptr;
             n = JovList_getNext(children, n)) {
            auto *child = static_cast<JovGPUView *>(JovList_getValue(n));
            // A failed add marks the copy as incomplete but the loop goes on, so the remaining
            // children are still tried.
            if (child != nullptr && !views_.add(child)) {
                ok_ = false;
            }
        }
    }

    bool ok() const { return ok_; }
    size_t size() const { return views_.size(); }
    JovGPUView *operator[](size_t i) const { return views_[i]; }
    /* True while child is still one of the layout's children (a call may
     * have detached it, or terminated the layout). */
    bool attached(JovGPUView *child) const { return nodeOf(layout_.get(), child) != nullptr; }

private:
    // Declared before views_ and therefore destroyed after it: the layout outlives the release of
    // the held children.
    Owned<JovGPULayout, JovGPULayout_release> layout_;
    HeldObjects<JovGPUView, JovGPUView_retain, JovGPUView_release> views_;
    bool ok_ = true;
};

/* Places the children by the layout's mode. A placement calls out (the
 * back-end, geometry notifications, listeners); when a call changes the
 * children, the attach or detach it made placed them all again, so this
 * one stops. */
void place(JovGPULayout *layout)
{
    // Raised even when there are no children, so a nested change that empties the list still stops
    // the outer run. Example: this run takes 5, a geometry call attaches a view and the nested run
    // takes 6; back here 6 differs from 5 and the loop returns.
    const uint32_t generation = ++layout->generation;
    uint64_t n = JovList_getSize(layout->children);
    if (n == 0) {
        return;
    }
    ChildSnapshot children(layout);
    // Shares are computed from a child's index in the copy, so an incomplete copy would put
    // children in the wrong slots; nothing is placed then.
    if (!children.ok()) {
        return;
    }
    const int32_t mode = layout->mode;
    // 64-bit, because index times size can pass the int range: 40000 * 60000 is 2400000000.
    int64_t W = layout->width, H = layout->height;
    bool first = true;
    for (size_t i = 0; i < children.size(); ++i) {
        if (layout->generation != generation) {
            return;
        }
        JovGPUView *child = children[i];
        if (!children.attached(child)) {
            continue;
        }
        const int64_t k = static_cast<int64_t>(i);
        switch (mode) {
        case 6: {
            // Both edges are computed from the index, and the width is their difference, so
            // rounding leaves no gap or overlap. With W = 100 and three children the edges are 0,
            // 33, 66, 100 and the widths 33, 33, 34.
            int64_t x = k * W / static_cast<int64_t>(n);
            int64_t x1 = (k + 1) * W / static_cast<int64_t>(n);
            JovGPUView_geometry(child, static_cast<int>(x), 0, static_cast<int>(x1 - x), static_cast<int>(H));
            break;
        }
        case 7: {
            // The same division along the height: H = 50 with four children gives edges 0, 12, 25,
            // 37, 50 and heights 12, 13, 12, 13.
            int64_t y = k * H / static_cast<int64_t>(n);
            int64_t y1 = (k + 1) * H / static_cast<int64_t>(n);
            JovGPUView_geometry(child, 0, static_cast<int>(y), static_cast<int>(W), static_cast<int>(y1 - y));
            break;
        }
        case 2:
            // One child gets the full area; the others keep their geometry and are just raised, in
            // list order.
            if (first) {
                JovGPUView_geometry(child, 0, 0, static_cast<int>(W), static_cast<int>(H));
            }
            JovGPUView_raise(child);
            break;
        // Sizes and positions stay as they are in this mode.
        case 1:
            JovGPUView_raise(child);
            break;
        // A mode with no case here places nothing, so the walk ends at the first child.
        default:
            return;
        }
        first = false;
    }
}

// Makes the list when the first view arrives; until then children is null. The list is stored in
// the layout after its type is set, so a half-made one is released and never seen by others.
bool ensureList(JovGPULayout *layout)
{
    if (layout->children != nullptr) {
        return true;
    }
    JovList *list = JovList_create();
    if (list == nullptr || JovList_setType(list, JovGPUView_prototype()) != 0) {
        JovList_release(list);
        return false;
    }
    layout->children = list;
    return true;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPULayout, "JovGPULayout", sizeof(JovGPULayout), layoutInit, layoutDestroy, nullptr)

JovGPULayout *JovGPULayout_create(JovGPUView *owner)
{
    JovGPULayout *layout = JovGPULayout_allocate();
    if (layout == nullptr) {
        return nullptr;
    }
    if (owner != nullptr) {
        // The layout owns a reference to its owner, given back in layoutRelease. The field is set
        // after the retain succeeds; otherwise releasing the layout here would drop a reference it
        // never took.
        if (JovGPUView_retain(owner) == nullptr) {
            JovGPULayout_release(layout);
            return nullptr;
        }
        layout->owner = owner;
        // The size is copied once; later changes of the owner reach the layout through
        // JovGPULayout_resize.
        layout->width = JovGPUView_getWidth(owner);
        layout->height = JovGPUView_getHeight(owner);
    }
    return layout;
}

JovGPULayout *JovGPULayout_getParent(JovGPULayout *layout)
{
    JovGPUView *parent = layout && layout->owner ? JovGPUView_getParent(layout->owner) : nullptr;
    return parent ? JovGPUView_getLayout(parent) : nullptr;
}

JovGPUView *JovGPULayout_getOwner(JovGPULayout *layout) { return layout ? layout->owner : nullptr; }

int JovGPULayout_isEmpty(JovGPULayout *layout)
{
    return layout == nullptr || JovList_isEmpty(layout->children);
}

int JovGPULayout_getCount(JovGPULayout *layout)
{
    return layout ? static_cast<int>(JovList_getSize(layout->children)) : 0;
}

JovGPUView *JovGPULayout_getChildView(JovGPULayout *layout, int index)
{
    // A negative index must be refused before the cast: -1 would become the largest unsigned
    // 64-bit value.
    if (layout == nullptr || index < 0) {
        return nullptr;
    }
    JovListNode *node = JovList_get(layout->children, static_cast<uint64_t>(index));
    return node ? static_cast<JovGPUView *>(JovList_getValue(node)) : nullptr;
}

// Shows each child to the visitor and returns how many calls answered 0. An answer of 1 ends the
// walk uncounted, and other values go on uncounted: 0, 5, 0, 1 gives 2. Children attached during
// the walk are not visited, and those detached before their turn are skipped.
int JovGPULayout_forEach(JovGPULayout *layout, JovGPULayoutVisitor visitor, void *data)
{
    if (layout == nullptr || visitor == nullptr) {
        return 0;
    }
    ChildSnapshot children(layout);
    int count = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        if (!children.attached(children[i])) {
            continue;
        }
        int result = visitor(children[i], data);
        if (result == 0) {
            ++count;
        } else if (result == 1) {
            break;
        }
    }
    return count;
}

// With an anchor, where == 1 inserts before it and other values after it; without one, the same
// values mean the front and the end. An anchor that is not a child of this layout fails with -1
// and changes nothing.
int JovGPULayout_attachAt(JovGPULayout *layout, JovGPUView *view, JovGPUView *anchor, int where)
{
    if (layout == nullptr || view == nullptr) {
        return -1;
    }
    if (!ensureList(layout)) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "failed to attach view %p into layout %p", view, layout);
        return -1;
    }
    JovListNode *inserted;
    if (anchor != nullptr) {
        JovListNode *at = nodeOf(layout, anchor);
        if (at == nullptr) {
            return -1;
        }
        inserted = where == 1 ? JovList_insertBefore(layout->children, view, at)
                              : JovList_insertAfter(layout->children, view, at);
    } else {
        inserted = where == 1 ? JovList_prepend(layout->children, view) : JovList_append(layout->children, view);
    }
    if (inserted == nullptr) {
        JovLog_print(JOVLOG_WARNING, kViewTag, "failed to attach view %p into layout %p", view, layout);
        return -1;
    }
    // List and focus flags are both settled before place(), because placing calls out and what it
    // calls may read them.
    if (isCandidate(view)) {
        setFocusUp(layout);
    }
    place(layout);
    return 0;
}

int JovGPULayout_attach(JovGPULayout *layout, JovGPUView *view)
{
    return JovGPULayout_attachAt(layout, view, nullptr, 0);
}

int JovGPULayout_detach(JovGPULayout *layout, JovGPUView *view)
{
    if (layout == nullptr || JovList_isEmpty(layout->children)) {
        return -1;
    }
    JovListNode *node = nodeOf(layout, view);
    if (node == nullptr) {
        return -1;
    }
    // Asked while the list still has the view; after the removal the view is not touched again
    // here, since the list may have held its last reference.
    bool candidate = isCandidate(view);
    JovList_remove(layout->children, node);
    if (candidate) {
        clearFocusUp(layout);
    }
    place(layout);
    return 0;
}

int JovGPULayout_setMode(JovGPULayout *layout, int mode)
{
    if (layout == nullptr) {
        return -1;
    }
    // Setting the same mode again does not place the children; JovGPULayout_update does so
    // regardless.
    if (layout->mode != mode) {
        layout->mode = mode;
        place(layout);
    }
    return 0;
}

int JovGPULayout_getMode(JovGPULayout *layout) { return layout ? layout->mode : 0; }

int JovGPULayout_resize(JovGPULayout *layout, int width, int height)
{
    if (layout == nullptr) {
        return -1;
    }
    // An unchanged size returns without placing, which also ends the round trip when a geometry
    // call reports the same size back.
    if (layout->width != width || layout->height != height) {
        layout->width = width;
        layout->height = height;
        place(layout);
    }
    return 0;
}

int JovGPULayout_update(JovGPULayout *layout)
{
    if (layout == nullptr) {
        return -1;
    }
    place(layout);
    return 0;
}

// Returns the first child in list order that covers the point, without descending into its own
// layout. The right and bottom edges are outside: a child at x = 10 with width 20 covers 10 to 29,
// so neighbours sharing an edge do not both match.
JovGPUView *JovGPULayout_getChildViewAt(JovGPULayout *layout, int x, int y)
{
    if (layout == nullptr) {
        return nullptr;
    }
    for (JovListNode *n = JovList_getFirst(layout->children); n; n = JovList_getNext(layout->children, n)) {
        auto *child = static_cast<JovGPUView *>(JovList_getValue(n));
        if (child == nullptr) {
            continue;
        }
        int cx = JovGPUView_getX(child), cy = JovGPUView_getY(child);
        if (x >= cx && x < cx + JovGPUView_getWidth(child) && y >= cy && y < cy + JovGPUView_getHeight(child)) {
            return child;
        }
    }
    return nullptr;
}

int JovGPULayout_invalidate(JovGPULayout *layout)
{
    if (layout == nullptr) {
        return 0;
    }
    /* A redraw may terminate or move any view, this layout's owner too. */
    ChildSnapshot children(layout);
    int count = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        if (children.attached(children[i])) {
            JovGPUView_invalidate(children[i]);
            ++count;
        }
    }
    return count;
}

// Returns the number of children still attached at their turn, counting those that needed no
// redraw.
int JovGPULayout_refresh(JovGPULayout *layout)
{
    if (layout == nullptr) {
        return 0;
    }
    ChildSnapshot children(layout);
    int count = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        JovGPUView *child = children[i];
        if (!children.attached(child)) {
            continue;
        }
        if (JovGPUView_needRedraw(child)) {
            JovGPUView_update(child);
            // The update may itself have detached the child, so it is checked again before the
            // redraw is asked for.
            if (children.attached(child)) {
                JovGPUView_invalidate(child);
            }
        }
        ++count;
    }
    return count;
}

int JovGPULayout_hasFocus(JovGPULayout *layout) { return layout != nullptr && layout->focus; }

// Goes down through the first candidate of each level and remembers the last focusable view met,
// so the deepest one wins. If a focusable container holds a focusable button, found is first the
// container, then the button. Returns null when this layout's flag is clear.
JovGPUView *JovGPULayout_getFocusNext(JovGPULayout *layout)
{
    JovGPUView *found = nullptr;
    while (layout != nullptr && layout->focus) {
        JovGPUView *candidate = nullptr;
        for (JovListNode *n = JovList_getFirst(layout->children); n; n = JovList_getNext(layout->children, n)) {
            auto *child = static_cast<JovGPUView *>(JovList_getValue(n));
            if (isCandidate(child)) {
                candidate = child;
                break;
            }
        }
        if (candidate == nullptr) {
            break;
        }
        if (JovGPUView_isFocusable(candidate)) {
            found = candidate;
        }
        // The view's layout is read after the container test, in the same order as in isCandidate.
        if (JovGPUView_isContainer(candidate) && JovGPULayout_hasFocus(candidate->layout)) {
            layout = candidate->layout;
        } else {
            break;
        }
    }
    return found;
}

int JovGPULayout_terminate(JovGPULayout *layout)
{
    if (layout == nullptr) {
        return -1;
    }
    // Starts again from the first node each time instead of stepping on, because terminating a
    // child may change the list or even release it.
    while (layout->children != nullptr && !JovList_isEmpty(layout->children)) {
        JovListNode *node = JovList_getFirst(layout->children);
        auto *child = static_cast<JovGPUView *>(JovList_getValue(node));
        if (child != nullptr) {
            /* Keep the child alive while it leaves the list and terminates. */
            JovGPUView_retain(child);
            // The reference behind the parent link moves into a local: the child terminates with
            // no parent set, and the parent is released after that call has returned.
            JovGPUView *parent = child->parent;
            child->parent = nullptr;
            JovList_remove(layout->children, node);
            JovGPUView_terminate(child);
            JovGPUView_release(parent);
            JovGPUView_release(child);
        } else {
            // A node without a view has to go as well, or the loop would meet it first forever.
            JovList_remove(layout->children, node);
        }
    }
    layoutRelease(layout);
    return 0;
}
