/*
 * vgkit_int.h -- the vector kit's context record and the pieces its files
 * share: the growable arrays with checked sizes, the state stack, the
 * recorded path commands and the flattened point cache. Private to vg/.
 */
#ifndef SCENE_VGKIT_INT_H
#define SCENE_VGKIT_INT_H

#include "vgkit.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vgk {

/* The most elements one array of the kit holds: a path past this fails its
 * fill or stroke instead of growing without bound (sizes stay far from
 * overflowing int and size_t arithmetic). */
constexpr int kMaxElements = 1 << 23;

/* A growable array of plain values; growth is checked and failure is a
 * status, never an abort or an overflow. */
template <typename T>
struct Array {
    T *data = nullptr;
    int count = 0;
    int capacity = 0;

    Array() = default;
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
    ~Array() { std::free(data); }

    /* Room for at least n elements: true, or false (nothing changes) past
     * the limit or when memory runs out. */
    bool reserve(long long n)
    {
        if (n <= capacity) {
            return true;
        }
        if (n > kMaxElements) {
            return false;
        }
        long long grown = static_cast<long long>(capacity) + capacity / 2;
        long long want = n > grown ? n : grown;
        if (want > kMaxElements) {
            want = kMaxElements;
        }
        void *p = std::realloc(data, static_cast<size_t>(want) * sizeof(T));
        if (p == nullptr) {
            return false;
        }
        data = static_cast<T *>(p);
        capacity = static_cast<int>(want);
        return true;
    }
    /* Appends one value: false when the array cannot grow. */
    bool push(const T &value)
    {
        if (!reserve(static_cast<long long>(count) + 1)) {
            return false;
        }
        data[count++] = value;
        return true;
    }
    void clear() { count = 0; }
};

/* Path commands as recorded (coordinates already transformed). */
enum Command { kMoveTo = 0, kLineTo = 1, kBezierTo = 2, kClose = 3, kWinding = 4 };

/* Point flags. */
enum PointFlag { kCorner = 1, kLeft = 2, kBevel = 4, kInnerBevel = 8 };

struct State {
    VgkCompositeOpState composite;
    int shapeAntiAlias;
    VgkPaint fill;
    VgkPaint stroke;
    float strokeWidth;
    float miterLimit;
    int lineJoin;
    int lineCap;
    float alpha;
    float xform[6];
    VgkScissor scissor;
    float fontSize;
    int textAlign;
    int fontId;
};

/* One flattened point: position, direction and length to the next point,
 * the miter vector and flags. */
struct Point {
    float x, y;
    float dx, dy;
    float len;
    float dmx, dmy;
    unsigned char flags;
};

constexpr int kMaxStates = 32;

} // namespace vgk

struct VgkContext {
    VgkParams params;
    vgk::Array<float> commands;
    float commandX = 0, commandY = 0;
    bool commandsFailed = false; /* a command could not be recorded: fill/stroke fail */
    vgk::State states[vgk::kMaxStates];
    int nstates = 0;
    /* Flattened cache of the current path (valid while cacheValid). */
    vgk::Array<vgk::Point> points;
    vgk::Array<VgkPath> paths;
    vgk::Array<VgkVertex> verts;
    float bounds[4] = {0, 0, 0, 0};
    bool cacheValid = false;
    float tessTol = 0.25f;
    float distTol = 0.01f;
    float fringeWidth = 1.0f;
    float devicePxRatio = 1.0f;
    VgkStats stats = {0, 0, 0};
    VgkFontStash *fontStash = nullptr;
};

namespace vgk {

/* The current (top) state. */
inline State *state(VgkContext *ctx) { return &ctx->states[ctx->nstates - 1]; }

/* Flattens the recorded commands into ctx->points / ctx->paths (once per
 * path change): false when an array could not grow. vgkit_tess.cpp. */
bool flattenPaths(VgkContext *ctx);
/* Fill and stroke geometry into ctx->verts: false when an array could not grow. */
bool expandFill(VgkContext *ctx, float w, int lineJoin, float miterLimit);
bool expandStroke(VgkContext *ctx, float w, float fringe, int lineCap, int lineJoin, float miterLimit);

} // namespace vgk

#endif /* SCENE_VGKIT_INT_H */
