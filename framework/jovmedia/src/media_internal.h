/*
 * media_internal.h -- what the jovmedia sources share privately: the
 * allocation functions the frame uses (replaceable by tests to make memory
 * run out), the log tags and the RAII helpers (locks use jovsal/guard.hpp).
 * Nothing here is part of the public API.
 */
#ifndef JOVMEDIA_MEDIA_INTERNAL_H
#define JOVMEDIA_MEDIA_INTERNAL_H

#include "jovmedia.h"
#include "jovsal/guard.hpp"

/* The allocator of frame pixel buffers. Tests point these at failing
 * versions to check that a resize without memory leaves the frame intact. */
struct JovMediaAllocator {
    void *(*malloc)(size_t size);
    void *(*realloc)(void *block, size_t size);
};
extern JovMediaAllocator jovmediaAllocator;

namespace jovmedia {

inline constexpr const char *kTagYuv = "jovmedia::yuv";
inline constexpr const char *kTagMjpeg = "jovmedia::mjpeg";
inline constexpr const char *kTagVideo = "jovmedia::video";
inline constexpr const char *kTagV4l2 = "jovmedia::v4l2";

/* Owns one reference to a framework object of type T released by Release. */
template <typename T, int32_t (*Release)(T *)>
class Ref {
public:
    Ref() = default;
    explicit Ref(T *object) : object_(object) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    T *get() const { return object_; }
    T *take()
    {
        T *object = object_;
        object_ = nullptr;
        return object;
    }
    void reset(T *object = nullptr)
    {
        if (object_)
            Release(object_);
        object_ = object;
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T *object_ = nullptr;
};

using FrameRef = Ref<JovMediaFrame, JovMediaFrame_release>;

} // namespace jovmedia

#endif
