/*
 * array_internal.h -- CheckedArray, the library's growable array for code
 * that the C API reaches: it lives on the JovMem heap and growth is a status
 * (false, the array unchanged) instead of an abort, as std::vector would do
 * under -fno-exceptions. Only for trivially copyable elements. Private.
 */
#ifndef JOVSAL_ARRAY_INTERNAL_H
#define JOVSAL_ARRAY_INTERNAL_H

#include "jovsal/assert.h"
#include "jovsal/mem.h"

#include <stddef.h>
#include <string.h>
#include <type_traits>

template <class T>
class CheckedArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy");

public:
    CheckedArray() = default;
    ~CheckedArray() { JovMem_free(items_); }
    CheckedArray(const CheckedArray &) = delete;
    CheckedArray &operator=(const CheckedArray &) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    T &operator[](size_t index)
    {
        JOV_ASSERT(index < size_);
        return items_[index];
    }
    T &back()
    {
        JOV_ASSERT(size_ > 0);
        return items_[size_ - 1];
    }
    void popBack()
    {
        JOV_ASSERT(size_ > 0);
        size_--;
    }
    void clear() { size_ = 0; }

    /* Room for count elements in all, growing at least to twice the room
     * so that repeated calls stay cheap; false (nothing changed) without
     * memory. */
    bool reserve(size_t count)
    {
        if (count <= capacity_) {
            return true;
        }
        size_t wanted = capacity_ < 4 ? 8 : capacity_ * 2;
        if (wanted < count || wanted < capacity_) {
            wanted = count;
        }
        size_t bytes;
        if (__builtin_mul_overflow(wanted, sizeof(T), &bytes)) {
            return false;
        }
        auto *grown = static_cast<T *>(JovMem_realloc(items_, bytes));
        if (grown == nullptr) {
            return false;
        }
        items_ = grown;
        capacity_ = wanted;
        return true;
    }
    /* Appends; false (nothing changed) without memory. */
    bool push(const T &value)
    {
        if (!reserve(size_ + 1)) {
            return false;
        }
        items_[size_++] = value;
        return true;
    }
    /* Appends into room made by an earlier reserve; cannot fail. */
    void pushReserved(const T &value)
    {
        JOV_ASSERT(size_ < capacity_);
        items_[size_++] = value;
    }
    /* Removes the element at, keeping the order of the rest. */
    void erase(T *at)
    {
        JOV_ASSERT(at >= begin() && at < end());
        memmove(static_cast<void *>(at), at + 1, (end() - at - 1) * sizeof(T));
        size_--;
    }

private:
    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

#endif /* JOVSAL_ARRAY_INTERNAL_H */
