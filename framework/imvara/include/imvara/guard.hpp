/*
 * guard.hpp -- the image library's scope guards, for what jovsal/guard.hpp
 * does not cover: one owner template for the library's counted objects and
 * JovMem blocks (released when the scope ends unless taken), the bitmap lock
 * and a pushed clip region. C++ only; code that would otherwise release by
 * hand on each early return holds one of these instead.
 */
#ifndef IMVARA_GUARD_HPP
#define IMVARA_GUARD_HPP

#include "imvara.h"

#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

namespace imvara {

/* The framework's owner guard (jovsal/guard.hpp). */
using ::MemBlock;
using ::Owned;

/* One bitmap reference, released with ImvaraBitmap_release. */
using BitmapRef = Owned<ImvaraBitmap, ImvaraBitmap_release>;
/* One options reference, released with ImvaraFormatOptions_release. */
using FormatOptionsRef = Owned<ImvaraFormatOptions, ImvaraFormatOptions_release>;
/* One decoder-state reference, released with ImvaraDecoderState_release. */
using DecoderStateRef = Owned<ImvaraDecoderState, ImvaraDecoderState_release>;
/* One transformer reference, released (and so finished) with Transformer_release. */
using TransformerRef = Owned<Transformer, Transformer_release>;

/* The bitmap lock (ImvaraBitmap_lock), one level per guard. held() is false
 * for a null bitmap or a lock that failed. */
using BitmapLockGuard = LockGuard<ImvaraBitmap, ImvaraBitmap_lock, ImvaraBitmap_unlock>;

/* A clip region pushed for the scope (ImvaraBitmap_pushRegion) and popped
 * when it ends. held() is false when the push failed; nothing is popped
 * then. */
class RegionGuard {
public:
    RegionGuard(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height)
        : bitmap_(bitmap), held_(ImvaraBitmap_pushRegion(bitmap, x, y, width, height) >= 0)
    {}
    ~RegionGuard()
    {
        if (held_) {
            ImvaraBitmap_popRegion(bitmap_);
        }
    }
    RegionGuard(const RegionGuard &) = delete;
    RegionGuard &operator=(const RegionGuard &) = delete;

    /* True when the region was pushed and will be popped. */
    bool held() const { return held_; }

private:
    ImvaraBitmap *bitmap_;
    bool held_;
};

} // namespace imvara

#endif /* IMVARA_GUARD_HPP */
