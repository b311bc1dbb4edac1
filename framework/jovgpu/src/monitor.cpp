/*
 * monitor.cpp -- monitors and the monitor layout: stored geometry, DPI from
 * pixels and millimetres, overlap scores for window placement and the
 * layout's log dump. The back-end fills them; nothing here asks the window
 * system.
 */
#include "jovgpu/monitor.h"

#include <jovsal/list.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <algorithm>
#include <cstring>

// Stores what is known of each monitor and groups the monitors in a layout, working out DPI and
// window overlap from the stored numbers on request. Beside its list, a layout keeps a separate
// master record that stands for the whole and is not in the list. The layout's own size, scale,
// density and DPI functions go to that master; nothing here derives it from the listed monitors,
// so it has to be set on its own. Public functions that take an object accept null and answer with
// a default or an error. No lock is taken here.
struct JovGPUMonitor {
    char *name;
    int x, y;
    int width, height;
    int mwidth, mheight;
    float scale;
    float density;
};

// primary is a counted reference taken by add or setPrimary, null until a monitor has been added.
// master is created with the layout and released with it.
struct JovGPUMonitorLayout {
    JovList *monitors;
    JovGPUMonitor *primary;
    JovGPUMonitor *master;
};

namespace {

const char kMonitorTag[] = "jovgpu::monitor";

// Sets just the two factors whose neutral value is 1; name, geometry and millimetres are left as
// the allocation gives them.
void *monitorInit(void *object)
{
    auto *monitor = static_cast<JovGPUMonitor *>(object);
    monitor->scale = 1.0f;
    monitor->density = 1.0f;
    return object;
}

// The name is the one block a monitor owns, a private copy made by JovGPUMonitor_setName.
void monitorDestroy(void *object)
{
    auto *monitor = static_cast<JovGPUMonitor *>(object);
    JovMem_free(monitor->name);
    monitor->name = nullptr;
}

// There are 25.4 mm to the inch, so 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96 DPI. An
// unknown or negative length on either side gives 96 too, which also keeps the division away from
// zero.
double computeDPI(int pixels, int millimetres)
{
    if (pixels <= 0 || millimetres <= 0) {
        return 96.0;
    }
    return pixels * 25.4 / millimetres;
}

/* (overlap + 1) / (length + 1) of [a0, a1] on [m0, m1], both inclusive;
 * negative when they do not meet. */
double axisShare(int a0, int a1, int m0, int m1)
{
    // Callers may pass the two ends in either order; without the swap a reversed range would seem
    // to miss the monitor.
    if (a0 > a1) {
        std::swap(a0, a1);
    }
    long lo = std::max(a0, m0);
    long hi = std::min(a1, m1);
    if (hi < lo) {
        return -1.0;
    }
    // The +1 counts both ends, so a single point has length 1 and the divisor cannot be zero. It
    // is computed in double because a1 - a0 could overflow an int. For 1821..2020 on 0..1920 the
    // overlap is 1821..1920, and the share is 100 / 200 = 0.5.
    return static_cast<double>(hi - lo + 1) / (static_cast<double>(a1) - a0 + 1);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUMonitor, "JovGPUMonitor", sizeof(JovGPUMonitor), monitorInit,
                    monitorDestroy, nullptr)

JovGPUMonitor *JovGPUMonitor_create(void)
{
    return JovGPUMonitor_allocate();
}

int JovGPUMonitor_isinstance(void *object)
{
    return object != nullptr && JovClassObject_isinstanceof(object, JovGPUMonitor_prototype());
}

// Stores a private copy, so the caller keeps its own string. A null or empty name clears the
// stored one, and JovGPUMonitor_getName then answers null rather than an empty string.
int JovGPUMonitor_setName(JovGPUMonitor *monitor, const char *name)
{
    if (monitor == nullptr) {
        return -1;
    }
    char *copy = nullptr;
    if (name != nullptr && name[0] != '\0') {
        size_t length = std::strlen(name);
        copy = static_cast<char *>(JovMem_malloc(length + 1));
        if (copy == nullptr) {
            return -1;
        }
        std::memcpy(copy, name, length + 1);
    }
    // The old name goes only after the copy is made: a failed allocation leaves it in place, and a
    // caller may pass the monitor's current name without it being freed before it is read.
    JovMem_free(monitor->name);
    monitor->name = copy;
    return 0;
}

// The pointer still belongs to the monitor and is valid until the next setName or the monitor's
// destruction.
const char *JovGPUMonitor_getName(JovGPUMonitor *monitor)
{
    return monitor != nullptr ? monitor->name : nullptr;
}

int JovGPUMonitor_setResolution(JovGPUMonitor *monitor, int width, int height)
{
    if (monitor == nullptr) {
        return -1;
    }
    monitor->width = width;
    monitor->height = height;
    return 0;
}

int JovGPUMonitor_setPosition(JovGPUMonitor *monitor, int x, int y)
{
    if (monitor == nullptr) {
        return -1;
    }
    monitor->x = x;
    monitor->y = y;
    return 0;
}

// Physical size in millimetres, used here only for the DPI; zero or less means unknown and leads
// to the 96 DPI fallback.
int JovGPUMonitor_setSize(JovGPUMonitor *monitor, int widthMm, int heightMm)
{
    if (monitor == nullptr) {
        return -1;
    }
    monitor->mwidth = widthMm;
    monitor->mheight = heightMm;
    return 0;
}

int JovGPUMonitor_getWidth(JovGPUMonitor *monitor) { return monitor ? monitor->width : 0; }
int JovGPUMonitor_getHeight(JovGPUMonitor *monitor) { return monitor ? monitor->height : 0; }
int JovGPUMonitor_getX(JovGPUMonitor *monitor) { return monitor ? monitor->x : 0; }
int JovGPUMonitor_getY(JovGPUMonitor *monitor) { return monitor ? monitor->y : 0; }
int JovGPUMonitor_getMWidth(JovGPUMonitor *monitor) { return monitor ? monitor->mwidth : 0; }
int JovGPUMonitor_getMHeight(JovGPUMonitor *monitor) { return monitor ? monitor->mheight : 0; }

// Zero, negative and NaN scales all fail the comparison and become 1. The value actually used is
// returned, even when there is no monitor to store it in.
float JovGPUMonitor_setScale(JovGPUMonitor *monitor, float scale)
{
    float value = scale > 0.0f ? scale : 1.0f;
    if (monitor != nullptr) {
        monitor->scale = value;
    }
    return value;
}

float JovGPUMonitor_setDensity(JovGPUMonitor *monitor, float density)
{
    float value = density > 0.0f ? density : 1.0f;
    if (monitor != nullptr) {
        monitor->density = value;
    }
    return value;
}

float JovGPUMonitor_getScale(JovGPUMonitor *monitor) { return monitor ? monitor->scale : 1.0f; }
float JovGPUMonitor_getDensity(JovGPUMonitor *monitor) { return monitor ? monitor->density : 1.0f; }

float JovGPUMonitor_getXDPI(JovGPUMonitor *monitor)
{
    return monitor ? static_cast<float>(computeDPI(monitor->width, monitor->mwidth)) : 96.0f;
}

float JovGPUMonitor_getYDPI(JovGPUMonitor *monitor)
{
    return monitor ? static_cast<float>(computeDPI(monitor->height, monitor->mheight)) : 96.0f;
}

// Takes the larger axis, so the fallback of one axis can win over a real value of the other: 1600
// pixels over 508 mm give 80, but with an unknown height in millimetres the answer is 96.
float JovGPUMonitor_getDPI(JovGPUMonitor *monitor)
{
    if (monitor == nullptr) {
        return 96.0f;
    }
    /* Each axis falls back to 96 when it cannot be computed. */
    return std::max(JovGPUMonitor_getXDPI(monitor), JovGPUMonitor_getYDPI(monitor));
}

// Scores how much of the window rectangle lies on the monitor, as the product of the two axis
// shares: half the width and the full height give 0.5 * 1 = 0.5. The score is relative to the
// window's area, not the monitor's. A null monitor counts as a zero-sized one at the origin.
double JovGPUMonitor_getOverlapScore(JovGPUMonitor *monitor, int x0, int y0, int x1, int y1)
{
    int mx = monitor ? monitor->x : 0;
    int my = monitor ? monitor->y : 0;
    int mw = monitor ? monitor->width : 0;
    int mh = monitor ? monitor->height : 0;
    double sx = axisShare(x0, x1, mx, mx + mw);
    double sy = axisShare(y0, y1, my, my + mh);
    // Has to come before the product: two axes that both miss give -1 * -1 = 1, which would look
    // like a perfect match.
    if (sx < 0.0 || sy < 0.0) {
        return 0.0;
    }
    return sx * sy;
}

/* ---- layout ---- */

namespace {

void *layoutInit(void *object)
{
    auto *layout = static_cast<JovGPUMonitorLayout *>(object);
    layout->monitors = JovList_create();
    layout->master = JovGPUMonitor_create();
    // The tests run in order, so the list's type is set only once both objects exist. On failure
    // either pointer may be null when it is released, and the null result reports that no layout
    // could be set up.
    if (layout->monitors == nullptr || layout->master == nullptr ||
        JovList_setType(layout->monitors, JovGPUMonitor_prototype()) != 0) {
        JovList_release(layout->monitors);
        JovGPUMonitor_release(layout->master);
        return nullptr;
    }
    return object;
}

void layoutDestroy(void *object)
{
    auto *layout = static_cast<JovGPUMonitorLayout *>(object);
    JovGPUMonitor_release(layout->master);
    JovGPUMonitor_release(layout->primary);
    JovList_release(layout->monitors);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUMonitorLayout, "JovGPUMonitorLayout", sizeof(JovGPUMonitorLayout),
                    layoutInit, layoutDestroy, nullptr)

JovGPUMonitorLayout *JovGPUMonitorLayout_create(void)
{
    return JovGPUMonitorLayout_allocate();
}

int JovGPUMonitorLayout_isinstance(void *object)
{
    return object != nullptr &&
           JovClassObject_isinstanceof(object, JovGPUMonitorLayout_prototype());
}

// Returns the zero-based index of the new monitor, which is the list's size before the append, or
// -1 on failure.
int JovGPUMonitorLayout_add(JovGPUMonitorLayout *layout, JovGPUMonitor *monitor)
{
    if (layout == nullptr || monitor == nullptr) {
        return -1;
    }
    int index = static_cast<int>(JovList_getSize(layout->monitors));
    if (JovList_append(layout->monitors, monitor) == nullptr) {
        return -1;
    }
    // The first monitor added becomes primary until setPrimary picks another; the layout takes a
    // reference of its own for this role.
    if (layout->primary == nullptr) {
        layout->primary = JovGPUMonitor_retain(monitor);
    }
    return index;
}

// An index with no monitor leaves the current primary unchanged and gives null. A null layout is
// caught the same way, since getMonitor answers null for it before layout is dereferenced below.
// The returned pointer carries no extra reference for the caller.
JovGPUMonitor *JovGPUMonitorLayout_setPrimary(JovGPUMonitorLayout *layout, int index)
{
    JovGPUMonitor *monitor = JovGPUMonitorLayout_getMonitor(layout, index);
    if (monitor == nullptr || JovGPUMonitor_retain(monitor) == nullptr) {
        return nullptr;
    }
    // The new monitor was retained above before the old one is released, so choosing the current
    // primary again cannot drop its last reference.
    JovGPUMonitor *old = layout->primary;
    layout->primary = monitor;
    JovGPUMonitor_release(old);
    return monitor;
}

JovGPUMonitor *JovGPUMonitorLayout_getPrimary(JovGPUMonitorLayout *layout)
{
    return layout ? layout->primary : nullptr;
}

JovGPUMonitor *JovGPUMonitorLayout_getMaster(JovGPUMonitorLayout *layout)
{
    return layout ? layout->master : nullptr;
}

int JovGPUMonitorLayout_getMonitorCount(JovGPUMonitorLayout *layout)
{
    return layout ? static_cast<int>(JovList_getSize(layout->monitors)) : 0;
}

JovGPUMonitor *JovGPUMonitorLayout_getMonitor(JovGPUMonitorLayout *layout, int index)
{
    // A negative index must be stopped here, because the cast to uint64_t below would turn -1 into
    // a huge position.
    if (layout == nullptr || index < 0) {
        return nullptr;
    }
    JovListNode *node = JovList_get(layout->monitors, static_cast<uint64_t>(index));
    return node ? static_cast<JovGPUMonitor *>(JovList_getValue(node)) : nullptr;
}

// With a null layout the master is null as well, and the monitor's setter turns that into -1.
int JovGPUMonitorLayout_setResolution(JovGPUMonitorLayout *layout, int width, int height)
{
    return JovGPUMonitor_setResolution(JovGPUMonitorLayout_getMaster(layout), width, height);
}

int JovGPUMonitorLayout_setSize(JovGPUMonitorLayout *layout, int widthMm, int heightMm)
{
    return JovGPUMonitor_setSize(JovGPUMonitorLayout_getMaster(layout), widthMm, heightMm);
}

float JovGPUMonitorLayout_setScale(JovGPUMonitorLayout *layout, float scale)
{
    return JovGPUMonitor_setScale(JovGPUMonitorLayout_getMaster(layout), scale);
}

float JovGPUMonitorLayout_setDensity(JovGPUMonitorLayout *layout, float density)
{
    return JovGPUMonitor_setDensity(JovGPUMonitorLayout_getMaster(layout), density);
}

// These getters inherit the monitor's defaults for a null layout: 0 for sizes, 1 for scale and
// density, 96 for DPI.
int JovGPUMonitorLayout_getWidth(JovGPUMonitorLayout *l) { return JovGPUMonitor_getWidth(JovGPUMonitorLayout_getMaster(l)); }
int JovGPUMonitorLayout_getHeight(JovGPUMonitorLayout *l) { return JovGPUMonitor_getHeight(JovGPUMonitorLayout_getMaster(l)); }
int JovGPUMonitorLayout_getMWidth(JovGPUMonitorLayout *l) { return JovGPUMonitor_getMWidth(JovGPUMonitorLayout_getMaster(l)); }
int JovGPUMonitorLayout_getMHeight(JovGPUMonitorLayout *l) { return JovGPUMonitor_getMHeight(JovGPUMonitorLayout_getMaster(l)); }
float JovGPUMonitorLayout_getScale(JovGPUMonitorLayout *l) { return JovGPUMonitor_getScale(JovGPUMonitorLayout_getMaster(l)); }
float JovGPUMonitorLayout_getDensity(JovGPUMonitorLayout *l) { return JovGPUMonitor_getDensity(JovGPUMonitorLayout_getMaster(l)); }
float JovGPUMonitorLayout_getDPI(JovGPUMonitorLayout *l) { return JovGPUMonitor_getDPI(JovGPUMonitorLayout_getMaster(l)); }

// Logs the master first, then one line per listed monitor, with an asterisk marking the primary.
// Numbers in the log start at 1, while the index functions start at 0.
int JovGPUMonitorLayout_dump(JovGPUMonitorLayout *layout)
{
    JovGPUMonitor *master = JovGPUMonitorLayout_getMaster(layout);
    JovLog_print(JOVLOG_INFO, kMonitorTag,
                 "Monitor layout %4d x %4d px | %4d x %4d mm | %6.2f DPI scale=%.2f density=%.2f",
                 JovGPUMonitor_getWidth(master), JovGPUMonitor_getHeight(master),
                 JovGPUMonitor_getMWidth(master), JovGPUMonitor_getMHeight(master),
                 static_cast<double>(JovGPUMonitor_getDPI(master)),
                 static_cast<double>(JovGPUMonitor_getScale(master)),
                 static_cast<double>(JovGPUMonitor_getDensity(master)));
    // A null layout counts as 0 monitors, so the loop body, which reads layout->primary directly,
    // does not run for it.
    int count = JovGPUMonitorLayout_getMonitorCount(layout);
    for (int i = 0; i < count; ++i) {
        JovGPUMonitor *monitor = JovGPUMonitorLayout_getMonitor(layout, i);
        if (monitor == nullptr) {
            JovLog_print(JOVLOG_WARNING, kMonitorTag, "Monitor #%d/%d: undefined", i + 1, count);
            continue;
        }
        JovLog_print(JOVLOG_INFO, kMonitorTag,
                     "  monitor #%d/%d %s @(%4d , %4d) | %4d x %4d px | %4d x %4d mm | %6.2f DPI "
                     "-> scale=%5.2f density=%5.2f '%s'",
                     i + 1, count, monitor == layout->primary ? "*" : " ", monitor->x, monitor->y,
                     monitor->width, monitor->height, monitor->mwidth, monitor->mheight,
                     static_cast<double>(JovGPUMonitor_getDPI(monitor)),
                     static_cast<double>(monitor->scale), static_cast<double>(monitor->density),
                     monitor->name != nullptr ? monitor->name : "");
    }
    return 0;
}
