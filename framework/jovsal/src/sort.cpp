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
 *
 * Long segments are split around their pivot by a block scan (scanInBlocks)
 * that leaves exactly what the plain scan leaves, with the same comparisons
 * (made in another order, and once fewer where the plain scans meet) but no
 * branch on their outcomes, which cost the plain scan a misprediction about
 * every other comparison on fresh data.
 */
#include "sort_internal.h"

#include <string.h>

#include <algorithm>
#include <functional>

namespace {

constexpr size_t InsertionLimit = 16;
constexpr int DepthLimit = 50;
/* Segments from BlockScanMin elements on are scanned a block of BlockSize
 * comparisons at a time from each end; up to RightEqualMax equal elements of
 * the right blocks may wait to be moved. */
constexpr size_t BlockSize = 64;
constexpr size_t BlockScanMin = 2 * BlockSize;
constexpr size_t RightEqualMax = 4 * BlockSize;
/* The stretch left to the plain scan is read from a table up to this length. */
constexpr size_t TailMax = 4 * BlockSize;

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

    /* An element of several units and a size known at compile time is
     * exchanged whole, which lets the compiler use its widest moves (16 + 8
     * bytes for 24). */
    static void element(char *a, char *b, size_t size)
    {
        if constexpr (Fixed > sizeof(U)) {
            (void)size;
            unsigned char x[Fixed];
            unsigned char y[Fixed];
            memcpy(x, a, Fixed);
            memcpy(y, b, Fixed);
            memcpy(a, y, Fixed);
            memcpy(b, x, Fixed);
        } else {
            run(a, b, size);
        }
    }
};

/* Where a scan leaves its four pointers (see Sorter::scan). */
struct ScanEnds {
    char *pa;
    char *pb;
    char *pc;
    char *pd;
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
    Sorter(size_t size, JovSortCompare compare, void *context, JovSortScan scanChoice)
        : size_(size), compare_(compare), context_(context), blocks_(scanChoice == JovSortScan::Blocks)
    {
    }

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
    [[gnu::always_inline]] inline void partition(char *&a, size_t &n, Segment *stack, int &top,
                                                 int depth) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        size_t q = n / 4;
        X::element(a, medianOfThree(compare, context, a + q * es, a + 2 * q * es, a + 3 * q * es), es);

        char *pa;
        char *pb;
        char *pc;
        char *pd;
        if (n >= BlockScanMin && blocks_) {
            /* The block scan's ends come back by value: the addresses of
             * pa..pd never leave this frame, so the plain scan keeps them
             * in registers across its calls of the comparator. */
            const ScanEnds ends = scanInBlocks(a, n);
            pa = ends.pa;
            pb = ends.pb;
            pc = ends.pc;
            pd = ends.pd;
        } else {
            pa = a + es;
            pb = pa;
            pc = a + (n - 1) * es;
            pd = pc;
            scan(a, pa, pb, pc, pd);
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

    /*
     * The three-way scan against the pivot at a: from the left, elements not
     * greater than the pivot are passed (equal ones exchanged into the block
     * of equals at pa), from the right, elements not smaller (equal ones into
     * the block at pd); when both stop, the two elements are exchanged. Ends
     * with pb just past pc.
     */
    [[gnu::always_inline]] inline void scan(char *a, char *&pa, char *&pb, char *&pc, char *&pd) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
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
    }

    /*
     * The same scan, with the same result, for long segments: the comparisons
     * with the pivot are made a block at a time from each end and only noted
     * (where the greater elements of the left block, the smaller ones of the
     * right block and the equal ones of both lie), without a branch on their
     * outcome, which a processor cannot predict; the exchanges then follow
     * from the notes.
     *
     * It leaves what the scan above leaves because each element is compared
     * once, where it stands, before any exchange moves it, and:
     * - the k-th greater element from the left is exchanged with the k-th
     *   smaller one from the right while the first lies left of the second;
     * - an equal element goes into the left block of equals (in left-to-right
     *   order) when it lies left of where the scans meet, else into the right
     *   one (in right-to-left order), and moving it there commutes with the
     *   pair exchanges that do not touch the two places involved.
     * So an equal element of the left blocks is moved once every greater
     * element before it is paired (it then lies left of the meeting point),
     * and one of the right blocks once a smaller element past it (to its
     * left) is paired. Whatever the notes leave open (no position left to
     * compare, or too many right equals waiting) is finished by the plain
     * scan, reading the noted outcomes instead of comparing again.
     */
    [[gnu::noinline]] ScanEnds scanInBlocks(char *a, size_t n) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        auto at = [a, es](size_t i) { return a + i * es; };

        size_t greater[BlockSize]; // left block: greater than the pivot, ascending
        size_t leftEqual[BlockSize]; // left block: equal, ascending
        size_t smaller[BlockSize]; // right block: smaller, descending
        size_t rightEqual[RightEqualMax]; // right blocks: equal, descending
        size_t greaterHead = 0, greaterCount = 0, leftEqualHead = 0, leftEqualCount = 0;
        size_t smallerHead = 0, smallerCount = 0, rightEqualHead = 0, rightEqualCount = 0;

        size_t pa = 1;
        size_t pd = n - 1;
        size_t low = 1; // the positions low..high are not compared yet
        size_t high = n - 1;
        size_t lastPaired = n; // the last smaller element paired (n: none yet)

        /* Equal elements of the left blocks that lie before every unpaired
         * greater one, and of the right blocks that lie past the last paired
         * smaller one, go to their blocks of equals. */
        auto moveEquals = [&] {
            size_t leftLimit = greaterHead < greaterCount ? greater[greaterHead] : low;
            for (; leftEqualHead < leftEqualCount && leftEqual[leftEqualHead] < leftLimit; leftEqualHead++) {
                X::element(at(pa++), at(leftEqual[leftEqualHead]), es);
            }
            for (; rightEqualHead < rightEqualCount && rightEqual[rightEqualHead] > lastPaired;
                 rightEqualHead++) {
                X::element(at(rightEqual[rightEqualHead]), at(pd--), es);
            }
        };

        for (;;) {
            if (greaterHead == greaterCount) {
                for (; leftEqualHead < leftEqualCount; leftEqualHead++) {
                    X::element(at(pa++), at(leftEqual[leftEqualHead]), es);
                }
                size_t count = high + 1 - low < BlockSize ? high + 1 - low : BlockSize;
                if (count == 0) {
                    break;
                }
                greaterHead = leftEqualHead = 0;
                noteBlock(a, low, low + count, 1, greater, greaterCount, leftEqual, leftEqualCount, 0);
                low += count;
            }
            if (smallerHead == smallerCount) {
                size_t count = high + 1 - low < BlockSize ? high + 1 - low : BlockSize;
                if (count == 0 || rightEqualCount - rightEqualHead > RightEqualMax - BlockSize) {
                    break;
                }
                memmove(rightEqual, rightEqual + rightEqualHead,
                        (rightEqualCount - rightEqualHead) * sizeof(size_t));
                rightEqualCount -= rightEqualHead;
                rightEqualHead = 0;
                smallerHead = 0;
                noteBlock(a, high, high - count, -1, smaller, smallerCount, rightEqual, rightEqualCount,
                          rightEqualCount);
                high -= count;
            }
            size_t pairs = greaterCount - greaterHead < smallerCount - smallerHead
                               ? greaterCount - greaterHead
                               : smallerCount - smallerHead;
            for (size_t k = 0; k < pairs; k++) {
                X::element(at(greater[greaterHead + k]), at(smaller[smallerHead + k]), es);
            }
            if (pairs > 0) {
                greaterHead += pairs;
                smallerHead += pairs;
                lastPaired = smaller[smallerHead - 1];
            }
            moveEquals();
        }
        moveEquals(); /* a left block noted just before the loop ended */

        /* The plain scan from where the notes leave it: the left scan stands
         * at the first unpaired greater element (or the first position not
         * compared), the right one just left of the last paired smaller one.
         * A position already compared gets its noted outcome. On a short
         * stretch the positions not compared yet are compared first, each
         * once, into a table; on a long one (many equal or greater elements
         * noted) they are compared as the plain scan reaches them. */
        size_t pb = greaterHead < greaterCount ? greater[greaterHead] : low;
        size_t pc = lastPaired - 1;
        auto finish = [&](auto outcome) {
            for (;;) {
                int r;
                while (pb <= pc && (r = outcome(pb)) <= 0) {
                    if (r == 0) {
                        X::element(at(pa++), at(pb), es);
                    }
                    pb++;
                }
                while (pb <= pc && (r = outcome(pc)) >= 0) {
                    if (r == 0) {
                        X::element(at(pc), at(pd--), es);
                    }
                    pc--;
                }
                if (pb > pc) {
                    break;
                }
                X::element(at(pb), at(pc), es);
                pb++;
                pc--;
            }
        };
        if (pb > pc || pc - pb < TailMax) {
            /* Usually a short stretch: every outcome in one table. */
            signed char outcomes[TailMax];
            const size_t first = pb;
            noteOutcomes(a, pb, pc, low, high, outcomes);
            for (size_t k = greaterHead; k < greaterCount; k++) {
                outcomes[greater[k] - first] = 1;
            }
            for (size_t k = leftEqualHead; k < leftEqualCount; k++) {
                outcomes[leftEqual[k] - first] = 0;
            }
            for (size_t k = smallerHead; k < smallerCount; k++) {
                outcomes[smaller[k] - first] = -1;
            }
            for (size_t k = rightEqualHead; k < rightEqualCount; k++) {
                outcomes[rightEqual[k] - first] = 0;
            }
            finish([&](size_t i) { return static_cast<int>(outcomes[i - first]); });
        } else {
            finish([&](size_t i) -> int {
                if (i >= low && i <= high) {
                    int r = compare(at(i), a, context);
                    return (r > 0) - (r < 0);
                }
                if (i < low) {
                    if (std::binary_search(greater + greaterHead, greater + greaterCount, i)) {
                        return 1;
                    }
                    return std::binary_search(leftEqual + leftEqualHead, leftEqual + leftEqualCount, i) ? 0
                                                                                                        : -1;
                }
                if (std::binary_search(smaller + smallerHead, smaller + smallerCount, i,
                                       std::greater<size_t>())) {
                    return -1;
                }
                return std::binary_search(rightEqual + rightEqualHead, rightEqual + rightEqualCount, i,
                                          std::greater<size_t>())
                           ? 0
                           : 1;
            });
        }
        return ScanEnds{at(pa), at(pb), at(pc), at(pd)};
    }

    /* One block of the scan above: compares the elements from position
     * `from` to just before `to` (stepping by `step`, 1 or -1) with the pivot
     * at a, in that order, and notes their positions, those on the `outer`
     * side of the pivot (greater for a step of 1, smaller for -1) in outer
     * from index 0 and the equal ones in equal from index `equalFrom`; the
     * counts come back in outerCount and equalCount. The loop keeps its
     * state in locals: the scan's own variables are shared with lambdas, so
     * the compiler keeps them in memory and would load and store them around
     * every call of the opaque comparator. */
    [[gnu::always_inline]] inline void noteBlock(char *a, size_t from, size_t to, int step, size_t *outer,
                                                 size_t &outerCount, size_t *equal, size_t &equalCount,
                                                 size_t equalFrom) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        size_t outerAt = 0;
        size_t equalAt = equalFrom;
        for (size_t i = from; i != to; i += static_cast<size_t>(step)) {
            int r = compare(a + i * es, a, context);
            outer[outerAt] = i;
            outerAt += step > 0 ? r > 0 : r < 0;
            equal[equalAt] = i;
            equalAt += r == 0;
        }
        outerCount = outerAt;
        equalCount = equalAt;
    }

    /* The outcomes (-1, 0, 1) of the positions first to last into
     * outcomes[0..]: those from low to high compared with the pivot at a, in
     * order, those before low smaller (-1) and those past high greater (1)
     * until the notes correct them. In locals, as noteBlock. */
    [[gnu::always_inline]] inline void noteOutcomes(char *a, size_t first, size_t last, size_t low, size_t high,
                                                    signed char *outcomes) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        for (size_t i = first; i <= last; i++) {
            int r = i < low ? -1 : 1;
            if (i >= low && i <= high) {
                r = compare(a + i * es, a, context);
            }
            outcomes[i - first] = static_cast<signed char>((r > 0) - (r < 0));
        }
    }

    [[gnu::always_inline]] inline void insertionSort(char *a, size_t n) const
    {
        const size_t es = elementSize();
        const JovSortCompare compare = compare_;
        void *const context = context_;
        char *end = a + n * es;
        if constexpr (Fixed != 0) {
            /* The place of each element is found with the element where it
             * stands (the very comparisons of the exchanges below, with the
             * same values), then the run before it moves up one place and
             * the element goes in: one copy per element passed instead of
             * an exchange. */
            for (char *pm = a + es; pm < end; pm += es) {
                char *pl = pm;
                while (pl > a && compare(pl - es, pm, context) > 0) {
                    pl -= es;
                }
                if (pl != pm) {
                    unsigned char held[Fixed];
                    memcpy(held, pm, Fixed);
                    for (char *q = pm; q != pl; q -= Fixed) {
                        memcpy(q, q - Fixed, Fixed);
                    }
                    memcpy(pl, held, Fixed);
                }
            }
        } else {
            for (char *pm = a + es; pm < end; pm += es) {
                for (char *pl = pm; pl > a && compare(pl - es, pl, context) > 0; pl -= es) {
                    X::element(pl, pl - es, es);
                }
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
    bool blocks_; /* long segments take the block scan */
};

template <typename U, size_t Fixed>
void sortAs(char *base, size_t count, size_t size, JovSortCompare compare, void *context,
            JovSortScan scanChoice)
{
    Sorter<U, Fixed>(size, compare, context, scanChoice).run(base, count);
}

/* Sorts in units of U: a sorter of fixed size for the sizes in Sizes that
 * are whole units, else the one that reads the size at run time. */
template <typename U, size_t... Sizes>
void sortWith(char *base, size_t count, size_t size, JovSortCompare compare, void *context,
              JovSortScan scanChoice)
{
    bool done =
        ((size == Sizes && (sortAs<U, Sizes>(base, count, size, compare, context, scanChoice), true)) || ...);
    if (!done) {
        sortAs<U, 0>(base, count, size, compare, context, scanChoice);
    }
}

} // namespace

void jov_qsortWith(void *base, size_t count, size_t size, JovSortCompare compare, void *context,
                   JovSortScan scanChoice)
{
    if (base == nullptr || count < 2 || size == 0 || compare == nullptr) {
        return;
    }
    char *bytes = static_cast<char *>(base);
    // The widest unit that divides both the address and the element size.
    switch ((reinterpret_cast<uintptr_t>(base) | size) % 16) {
    case 0:
        sortWith<Unit128, 16, 32>(bytes, count, size, compare, context, scanChoice);
        break;
    case 8:
        sortWith<uint64_t, 8, 24, 16>(bytes, count, size, compare, context, scanChoice);
        break;
    case 4:
    case 12:
        sortWith<uint32_t, 4, 12>(bytes, count, size, compare, context, scanChoice);
        break;
    case 2:
    case 6:
    case 10:
    case 14:
        sortWith<uint16_t, 2>(bytes, count, size, compare, context, scanChoice);
        break;
    default:
        sortWith<uint8_t, 1>(bytes, count, size, compare, context, scanChoice);
        break;
    }
}

void Jov_qsort(void *base, size_t count, size_t size, JovSortCompare compare, void *context)
{
    jov_qsortWith(base, count, size, compare, context, JovSortScan::Blocks);
}
