/*
 * sort.cpp -- Jov_qsort: three-way quicksort with a median-of-three pivot,
 * insertion sort for short segments and heap sort for segments that pass a
 * depth of 1.5 log2(n) (at most 50), so adversarial inputs stay within
 * 4 n log2(n) comparisons. Exchanges move the
 * widest unit that the base alignment and the element size allow; the
 * pending segments live on a fixed stack in the call frame.
 */
#include "jovsal/sort.h"

#include <string.h>

namespace {

constexpr size_t InsertionLimit = 7;
constexpr int DepthLimit = 50;

struct Unit128 {
    uint64_t low;
    uint64_t high;
};

/* Exchange of elements made of `units` units of type U (one when Single). */
template <typename U, bool Single>
struct Exchange {
    size_t units;

    void swap(char *a, char *b) const
    {
        size_t n = Single ? 1 : units;
        for (size_t i = 0; i < n; i++) {
            U x;
            U y;
            memcpy(&x, a, sizeof(U));
            memcpy(&y, b, sizeof(U));
            memcpy(a, &y, sizeof(U));
            memcpy(b, &x, sizeof(U));
            a += sizeof(U);
            b += sizeof(U);
        }
    }

    /* Exchanges two non-overlapping runs of `bytes` bytes. */
    void swapRun(char *a, char *b, size_t bytes) const
    {
        for (size_t i = 0; i < bytes; i += sizeof(U)) {
            U x;
            U y;
            memcpy(&x, a + i, sizeof(U));
            memcpy(&y, b + i, sizeof(U));
            memcpy(a + i, &y, sizeof(U));
            memcpy(b + i, &x, sizeof(U));
        }
    }
};

struct Segment {
    char *base;
    size_t count;
    int depth;
};

template <typename X>
class Sorter {
public:
    Sorter(size_t size, JovSortCompare compare, void *context)
        : size_(size), compare_(compare), context_(context), exchange_{}
    {
    }

    void setUnits(size_t units) { exchange_.units = units; }

    void run(char *base, size_t count)
    {
        Segment stack[DepthLimit + 2];
        int top = 0;
        char *a = base;
        size_t n = count;
        int depth = 0;
        const int limit = depthLimit(count);
        for (;;) {
            while (n >= InsertionLimit) {
                if (++depth > limit) {
                    heapSort(a, n);
                    n = 0;
                    break;
                }
                partition(a, n, stack, top, depth);
            }
            if (n >= 2) {
                insertionSort(a, n);
            }
            if (top == 0) {
                return;
            }
            --top;
            a = stack[top].base;
            n = stack[top].count;
            depth = stack[top].depth;
        }
    }

private:
    /* Partition levels allowed before heap sort takes over: 1.5 log2(n),
     * at most 50. Each level costs up to n comparisons and heap sort up to
     * 2 n log2(n) + 2n, so the total stays below 4 n log2(n) for any input. */
    static int depthLimit(size_t count)
    {
        int log2 = 0;
        while (count >>= 1) {
            log2++;
        }
        int limit = 3 * log2 / 2;
        return limit < DepthLimit ? limit : DepthLimit;
    }

    int cmp(const char *a, const char *b) const { return compare_(a, b, context_); }

    char *at(char *a, size_t i) const { return a + i * size_; }

    char *medianOfThree(char *a, char *b, char *c) const
    {
        if (cmp(a, b) < 0) {
            return cmp(b, c) < 0 ? b : (cmp(a, c) < 0 ? c : a);
        }
        return cmp(b, c) > 0 ? b : (cmp(a, c) < 0 ? a : c);
    }

    /* Splits a[0..n) around a pivot into less, equal, greater; continues with
     * the smaller outer part (in a, n) and pushes the larger one. */
    void partition(char *&a, size_t &n, Segment *stack, int &top, int depth)
    {
        const size_t es = size_;
        size_t q = n / 4;
        exchange_.swap(a, medianOfThree(at(a, q), at(a, 2 * q), at(a, 3 * q)));

        char *pa = a + es;
        char *pb = pa;
        char *pc = at(a, n - 1);
        char *pd = pc;
        for (;;) {
            int r;
            while (pb <= pc && (r = cmp(pb, a)) <= 0) {
                if (r == 0) {
                    exchange_.swap(pa, pb);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = cmp(pc, a)) >= 0) {
                if (r == 0) {
                    exchange_.swap(pc, pd);
                    pd -= es;
                }
                pc -= es;
            }
            if (pb > pc) {
                break;
            }
            exchange_.swap(pb, pc);
            pb += es;
            pc -= es;
        }

        // Move both blocks of equals to the middle, each with the shorter move.
        char *pn = at(a, n);
        size_t r = static_cast<size_t>(pa - a) < static_cast<size_t>(pb - pa) ? static_cast<size_t>(pa - a)
                                                                                : static_cast<size_t>(pb - pa);
        if (r > 0) {
            exchange_.swapRun(a, pb - r, r);
        }
        size_t right = static_cast<size_t>(pd - pc);
        size_t tail = static_cast<size_t>(pn - pd) - es;
        r = right < tail ? right : tail;
        if (r > 0) {
            exchange_.swapRun(pb, pn - r, r);
        }

        size_t less = static_cast<size_t>(pb - pa) / es;
        size_t greater = right / es;
        char *greaterBase = pn - greater * es;
        if (less < greater) {
            if (greater >= 2) {
                stack[top++] = Segment{greaterBase, greater, depth};
            }
            n = less;
        } else {
            if (less >= 2) {
                stack[top++] = Segment{a, less, depth};
            }
            a = greaterBase;
            n = greater;
        }
    }

    void insertionSort(char *a, size_t n) const
    {
        const size_t es = size_;
        char *end = at(a, n);
        for (char *pm = a + es; pm < end; pm += es) {
            for (char *pl = pm; pl > a && cmp(pl - es, pl) > 0; pl -= es) {
                exchange_.swap(pl, pl - es);
            }
        }
    }

    void siftDown(char *a, size_t parent, size_t n) const
    {
        for (;;) {
            size_t child = 2 * parent + 1;
            if (child >= n) {
                return;
            }
            if (child + 1 < n && cmp(at(a, child), at(a, child + 1)) <= 0) {
                child++;
            }
            if (cmp(at(a, parent), at(a, child)) > 0) {
                return;
            }
            exchange_.swap(at(a, parent), at(a, child));
            parent = child;
        }
    }

    void heapSort(char *a, size_t n) const
    {
        for (size_t i = n / 2; i-- > 0;) {
            siftDown(a, i, n);
        }
        for (size_t last = n - 1; last > 0; last--) {
            exchange_.swap(a, at(a, last));
            siftDown(a, 0, last);
        }
    }

    size_t size_;
    JovSortCompare compare_;
    void *context_;
    X exchange_;
};

template <typename U>
void sortWith(char *base, size_t count, size_t size, JovSortCompare compare, void *context)
{
    if (size == sizeof(U)) {
        Sorter<Exchange<U, true>> sorter(size, compare, context);
        sorter.setUnits(1);
        sorter.run(base, count);
    } else {
        Sorter<Exchange<U, false>> sorter(size, compare, context);
        sorter.setUnits(size / sizeof(U));
        sorter.run(base, count);
    }
}

} // namespace

void Jov_qsort(void *base, size_t count, size_t size, JovSortCompare compare, void *context)
{
    if (base == nullptr || count < 2 || size == 0 || compare == nullptr) {
        return;
    }
    char *bytes = static_cast<char *>(base);
    // The widest unit that divides both the address and the element size.
    switch ((reinterpret_cast<uintptr_t>(base) | size) % 16) {
    case 0:
        sortWith<Unit128>(bytes, count, size, compare, context);
        break;
    case 8:
        sortWith<uint64_t>(bytes, count, size, compare, context);
        break;
    case 4:
    case 12:
        sortWith<uint32_t>(bytes, count, size, compare, context);
        break;
    case 2:
    case 6:
    case 10:
    case 14:
        sortWith<uint16_t>(bytes, count, size, compare, context);
        break;
    default:
        sortWith<uint8_t>(bytes, count, size, compare, context);
        break;
    }
}
