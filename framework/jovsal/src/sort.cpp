/*
 * sort.cpp -- Jov_qsort: three-way quicksort with a median-of-three pivot,
 * insertion sort for short segments and heap sort for segments that pass a
 * depth of 1.5 log2(n) (at most 50), so adversarial inputs stay within
 * 4 n log2(n) comparisons. Exchanges move the widest unit that the base
 * alignment and the element size allow; the pending segments live on a
 * fixed stack in the call frame.
 *
 * The common element sizes (1, 2, 4, 8, 12, 16, 24 and 32 bytes) get their
 * own copy of the sorter with the size fixed at compile time, so element
 * addresses and exchanges are constant-size code instead of loops over a
 * run-time count. Every copy runs the same steps and calls the comparator
 * with the same pairs in the same order, so it leaves the very same order
 * (equal elements included) as the run-time-size sorter.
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

/* Exchanges of elements moved in units of type U; Fixed is the element size
 * when it is known at compile time, 0 when it is read at run time. */
template <typename U, size_t Fixed>
struct Exchange {
    static_assert(Fixed % sizeof(U) == 0, "an element is a whole number of units");

    /* Exchanges two non-overlapping runs of `bytes` bytes (whole units). */
    static void run(char *a, char *b, size_t bytes)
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

    static void element(char *a, char *b, size_t size) { run(a, b, Fixed != 0 ? Fixed : size); }
};

struct Segment {
    char *base;
    size_t count;
    int depth;
};

/* The sort of one array. Each step copies the size, the comparator and its
 * context into locals first: the comparator is opaque code that could write
 * anywhere, so values read through `this` would be loaded again after
 * every call. */
template <typename U, size_t Fixed>
class Sorter {
    using X = Exchange<U, Fixed>;

public:
    Sorter(size_t size, JovSortCompare compare, void *context) : size_(size), compare_(compare), context_(context) {}

    void run(char *base, size_t count) const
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

    size_t elementSize() const { return Fixed != 0 ? Fixed : size_; }

    static char *medianOfThree(JovSortCompare compare, void *context, char *a, char *b, char *c)
    {
        if (compare(a, b, context) < 0) {
            return compare(b, c, context) < 0 ? b : (compare(a, c, context) < 0 ? c : a);
        }
        return compare(b, c, context) > 0 ? b : (compare(a, c, context) < 0 ? a : c);
    }

    /* Splits a[0..n) around a pivot into less, equal, greater; continues with
     * the smaller outer part (in a, n) and pushes the larger one. */
    [[gnu::always_inline]] inline void partition(char *&a, size_t &n, Segment *stack, int &top, int depth) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        size_t q = n / 4;
        X::element(a, medianOfThree(compare, context, a + q * es, a + 2 * q * es, a + 3 * q * es), es);

        char *pa = a + es;
        char *pb = pa;
        char *pc = a + (n - 1) * es;
        char *pd = pc;
        for (;;) {
            int r;
            while (pb <= pc && (r = compare(pb, a, context)) <= 0) {
                if (r == 0) {
                    X::element(pa, pb, es);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = compare(pc, a, context)) >= 0) {
                if (r == 0) {
                    X::element(pc, pd, es);
                    pd -= es;
                }
                pc -= es;
            }
            if (pb > pc) {
                break;
            }
            X::element(pb, pc, es);
            pb += es;
            pc -= es;
        }

        // Move both blocks of equals to the middle, each with the shorter move.
        char *pn = a + n * es;
        size_t left = static_cast<size_t>(pa - a);
        size_t lessBytes = static_cast<size_t>(pb - pa);
        size_t r = left < lessBytes ? left : lessBytes;
        if (r > 0) {
            X::run(a, pb - r, r);
        }
        size_t right = static_cast<size_t>(pd - pc);
        size_t tail = static_cast<size_t>(pn - pd) - es;
        r = right < tail ? right : tail;
        if (r > 0) {
            X::run(pb, pn - r, r);
        }

        size_t less = lessBytes / es;
        size_t greater = right / es;
        char *greaterBase = pn - right;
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

    [[gnu::always_inline]] inline void insertionSort(char *a, size_t n) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        char *end = a + n * es;
        for (char *pm = a + es; pm < end; pm += es) {
            for (char *pl = pm; pl > a && compare(pl - es, pl, context) > 0; pl -= es) {
                X::element(pl, pl - es, es);
            }
        }
    }

    static void siftDown(JovSortCompare compare, void *context, size_t es, char *a, size_t parent, size_t n)
    {
        for (;;) {
            size_t child = 2 * parent + 1;
            if (child >= n) {
                return;
            }
            if (child + 1 < n && compare(a + child * es, a + (child + 1) * es, context) <= 0) {
                child++;
            }
            if (compare(a + parent * es, a + child * es, context) > 0) {
                return;
            }
            X::element(a + parent * es, a + child * es, es);
            parent = child;
        }
    }

    void heapSort(char *a, size_t n) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        for (size_t i = n / 2; i-- > 0;) {
            siftDown(compare, context, es, a, i, n);
        }
        for (size_t last = n - 1; last > 0; last--) {
            X::element(a, a + last * es, es);
            siftDown(compare, context, es, a, 0, last);
        }
    }

    size_t size_;
    JovSortCompare compare_;
    void *context_;
};

template <typename U, size_t Fixed>
void sortAs(char *base, size_t count, size_t size, JovSortCompare compare, void *context)
{
    Sorter<U, Fixed>(size, compare, context).run(base, count);
}

/* Sorts in units of U: a sorter of fixed size for the sizes in Sizes that
 * are whole units, else the one that reads the size at run time. */
template <typename U, size_t... Sizes>
void sortWith(char *base, size_t count, size_t size, JovSortCompare compare, void *context)
{
    bool done = ((size == Sizes && (sortAs<U, Sizes>(base, count, size, compare, context), true)) || ...);
    if (!done) {
        sortAs<U, 0>(base, count, size, compare, context);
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
        sortWith<Unit128, 16, 32>(bytes, count, size, compare, context);
        break;
    case 8:
        sortWith<uint64_t, 8, 24, 16>(bytes, count, size, compare, context);
        break;
    case 4:
    case 12:
        sortWith<uint32_t, 4, 12>(bytes, count, size, compare, context);
        break;
    case 2:
    case 6:
    case 10:
    case 14:
        sortWith<uint16_t, 2>(bytes, count, size, compare, context);
        break;
    default:
        sortWith<uint8_t, 1>(bytes, count, size, compare, context);
        break;
    }
}
