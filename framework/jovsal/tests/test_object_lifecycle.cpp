// Object lifecycle: creation with failing init, counts through retains and
// releases, recycle, retaining assignment, zeroed instances, weak references
// (gone targets, terminate, inside destroy), raw blocks and the atomics.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

// Drives the object framework through two small classes, Probe and Watched, whose hooks leave
// traces in globals that the tests read afterwards. A test creates an object, moves its count up
// and down, and then learns from the counters and the marker field which hook ran and how often.
// The fixture clears Probe's counters and failure switch before each of its tests; the Watched
// globals are not reset and serve one test. Raw blocks and atomic counters are tested without any
// class.
typedef struct Probe Probe;
struct Probe {
    // Tells which hook ran last: 0 on entry to init, 77 after init, 78 after recycle, -1 after
    // destroy.
    int32_t marker;
    unsigned char payload[200];
};

namespace {

// Hooks run on the thread that creates or releases the object, and ReleaseTakesNoClassLock does
// both on a second thread, so the counts are atomic.
std::atomic<int> initRuns{0};
std::atomic<int> destroyRuns{0};
bool failInit = false;
// Sticky: probeInit sets it and nothing clears it, not even SetUp, so the check in
// NewInstancesReadAsZero also covers Probes created by earlier tests in the same process.
bool sawDirtyInstance = false;

// Returns the object to accept it or null to make the creation fail. The run is counted before the
// failure exit, so failed creations count too.
void *probeInit(void *object)
{
    initRuns++;
    auto *probe = static_cast<Probe *>(object);
    for (unsigned char byte : probe->payload) {
        if (byte != 0) {
            sawDirtyInstance = true;
        }
    }
    // Has to be read before 77 is stored below, or each instance would look dirty.
    if (probe->marker != 0) {
        sawDirtyInstance = true;
    }
    if (failInit) {
        return nullptr;
    }
    probe->marker = 77;
    return object;
}

// The instance memory is still valid while this runs, so the hook may write to it.
void probeDestroy(void *object)
{
    destroyRuns++;
    static_cast<Probe *>(object)->marker = -1;
}

// Whatever this returns is what Probe_recycle gives its caller; the payload is left as it was.
void *probeRecycle(void *object)
{
    static_cast<Probe *>(object)->marker = 78;
    return object;
}

} // namespace

extern "C" {
JOVSAL_CLASS_DECLARE(Probe);
}
// The hooks are passed in the order init, destroy, recycle. Any of them may be null, as Watched
// shows for init and recycle.
JOVSAL_CLASS_DEFINE(Probe, "Probe", sizeof(Probe), probeInit, probeDestroy, probeRecycle)

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        initRuns = 0;
        destroyRuns = 0;
        failInit = false;
    }
};

// Each of the two creation calls runs init once, giving 2 runs, and destroy stays at 0. An init
// hook that fails must therefore undo its own partial work before it returns null.
TEST_F(Lifecycle, InitReturningNullFailsCreationWithoutDestroy)
{
    failInit = true;
    EXPECT_EQ(Probe_allocate(), nullptr);
    EXPECT_EQ(JovClassObject_createas(Probe_prototype(), 16), nullptr);
    EXPECT_EQ(initRuns.load(), 2);
    EXPECT_EQ(destroyRuns.load(), 0);
}

// The Probe_ functions and the JovClassObject_ ones work on the same count: 1 after creation, 2
// after Probe_retain, 3 after JovClassObject_retain.
TEST_F(Lifecycle, RetainsAndReleasesCount)
{
    Probe *probe = Probe_allocate();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->marker, 77);
    EXPECT_EQ(JovClassObject_refcount(probe), 1);
    EXPECT_EQ(Probe_isshared(probe), 0);
    EXPECT_EQ(JovClassObject_isunique(probe), 1);
    EXPECT_EQ(Probe_retain(probe), probe);
    EXPECT_EQ(Probe_isshared(probe), 1);
    EXPECT_EQ(JovClassObject_isunique(probe), 0);
    EXPECT_EQ(JovClassObject_retain(probe), probe);
    EXPECT_EQ(JovClassObject_refcount(probe), 3);
    // Release returns the count that is left. Since destroyRuns is read before each release, the
    // loop shows that destroy runs in the third one and no earlier.
    const int32_t expected[] = {2, 1, 0};
    for (int32_t remaining : expected) {
        EXPECT_EQ(destroyRuns.load(), 0);
        EXPECT_EQ(Probe_release(probe), remaining);
    }
    EXPECT_EQ(destroyRuns.load(), 1);
}

TEST_F(Lifecycle, RecycleOnlyWhenUnshared)
{
    Probe *probe = Probe_allocate();
    Probe_retain(probe);
    EXPECT_EQ(Probe_recycle(probe), nullptr); // count 2: nothing changes
    EXPECT_EQ(probe->marker, 77);
    Probe_release(probe);
    EXPECT_EQ(Probe_recycle(probe), probe);
    EXPECT_EQ(probe->marker, 78);
    // The generic call reaches the same hook. The marker is 78 already, so only the returned
    // pointer is checked.
    EXPECT_EQ(JovClassObject_recycle(probe), probe);
    // A class without a recycle hook gives null.
    void *plain = JovClassBase_allocate();
    EXPECT_EQ(JovClassBase_recycle(plain), nullptr);
    EXPECT_EQ(JovClassObject_recycle(plain), nullptr);
    JovClassBase_release(plain);
    Probe_release(probe);
    // The two successful recycles ran no destroy; the single run belongs to the last release.
    EXPECT_EQ(destroyRuns.load(), 1);
}

// The slot owns a reference of its own. The count goes 1, 2 when stored, 1 when the creator lets
// go, still 1 after storing the same object again, and 0 when the slot is set to null.
TEST_F(Lifecycle, SetKeepsTheSameObjectAlive)
{
    Probe *slot = nullptr;
    Probe *probe = Probe_allocate();
    EXPECT_EQ(JovClassObject_set(&slot, probe), 0);
    EXPECT_EQ(JovClassObject_refcount(probe), 2);
    Probe_release(probe); // the slot holds the only reference now
    // With the release first, the count would drop from 1 to 0 and the object would be destroyed
    // before it could be retained.
    EXPECT_EQ(JovClassObject_set(&slot, probe), 0); // retain before release
    EXPECT_EQ(destroyRuns.load(), 0);
    EXPECT_EQ(slot, probe);
    EXPECT_EQ(JovClassObject_refcount(probe), 1);
    EXPECT_EQ(JovClassObject_set(&slot, nullptr), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(destroyRuns.load(), 1);
    EXPECT_EQ(JovClassObject_set(nullptr, probe), -1);
}

TEST_F(Lifecycle, NewInstancesReadAsZero)
{
    // Leave dirty blocks of the same size in the heap for the next objects.
    for (int round = 0; round < 50; round++) {
        // All eight blocks are held before the first is freed. Freeing each at once could give the
        // same block back eight times and leave just one dirty block in the heap.
        std::vector<void *> dirty;
        for (int i = 0; i < 8; i++) {
            // sizeof(Probe) is 204, so each block has 236 bytes of 0xA5. Whether the allocator
            // reuses one is up to it, which is why many rounds are run.
            void *block = malloc(sizeof(Probe) + 32);
            memset(block, 0xA5, sizeof(Probe) + 32);
            dirty.push_back(block);
        }
        for (void *block : dirty) {
            free(block);
        }
        // The zero check itself happens in probeInit, the one place that sees the instance before
        // anything is written to it.
        Probe *probe = static_cast<Probe *>(JovClassObject_createas(Probe_prototype(), 0));
        ASSERT_NE(probe, nullptr);
        Probe_release(probe);
    }
    EXPECT_FALSE(sawDirtyInstance);
    // Plain objects of every small size (small blocks are zeroed inline, the
    // rest by memset), each taking the place of a dirty block of its size.
    for (size_t size : {size_t{1}, size_t{7}, size_t{15}, size_t{16}, size_t{17}, size_t{24}, size_t{31},
                        size_t{32}, size_t{33}, size_t{47}, size_t{48}, size_t{4096}}) {
        void *dirty = malloc(size + 32);
        memset(dirty, 0xA5, size + 32);
        free(dirty);
        // A null prototype has no probeInit to inspect the memory, so the bytes are read here
        // instead.
        unsigned char *extra = static_cast<unsigned char *>(JovClassObject_createas(nullptr, size));
        ASSERT_NE(extra, nullptr);
        for (size_t i = 0; i < size; i++) {
            ASSERT_EQ(extra[i], 0) << size << " " << i;
        }
        JovClassObject_release(extra);
    }
}

TEST_F(Lifecycle, QueriesAndNullArguments)
{
    Probe *probe = Probe_allocate();
    void *plain = JovClassObject_createas(nullptr, 0);
    EXPECT_EQ(JovClassObject_getPrototype(probe), Probe_prototype());
    EXPECT_EQ(JovClassObject_getClassId(probe), JovClassPrototype_getClassId(Probe_prototype()));
    // An object created with a null prototype belongs to JovClassBase, whose id is 1.
    EXPECT_EQ(JovClassObject_getPrototype(plain), JovClassBase_prototype());
    EXPECT_EQ(JovClassObject_getClassId(plain), 1u);
    EXPECT_EQ(JovClassObject_isinstanceof(probe, Probe_prototype()), 1);
    // A Probe is not an instance of JovClassBase, so code cannot use the base prototype to ask
    // whether something is an object at all.
    EXPECT_EQ(JovClassObject_isinstanceof(probe, JovClassBase_prototype()), 0);
    EXPECT_EQ(JovClassObject_isinstanceof(probe, nullptr), 0);
    EXPECT_EQ(JovClassObject_super(probe), nullptr);
    EXPECT_EQ(JovClassObject_superas(probe), nullptr);
    EXPECT_EQ(JovClassObject_lock(probe), 0);
    EXPECT_EQ(JovClassObject_lock(probe), 0); // the class mutex is recursive
    // Two locks need two unlocks; after only one the mutex would still be held by this thread.
    EXPECT_EQ(JovClassObject_unlock(probe), 0);
    EXPECT_EQ(JovClassObject_unlock(probe), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(probe) % 16, 0u);

    EXPECT_EQ(JovClassObject_retain(nullptr), nullptr);
    EXPECT_EQ(JovClassObject_release(nullptr), 0);
    EXPECT_EQ(JovClassObject_recycle(nullptr), nullptr);
    EXPECT_EQ(JovClassObject_isshared(nullptr), 0);
    EXPECT_EQ(JovClassObject_isunique(nullptr), 0);
    EXPECT_EQ(JovClassObject_refcount(nullptr), 0);
    EXPECT_EQ(JovClassObject_getPrototype(nullptr), nullptr);
    EXPECT_EQ(JovClassObject_getClassId(nullptr), 0u);
    EXPECT_EQ(JovClassObject_lock(nullptr), -1);
    EXPECT_EQ(JovClassObject_unlock(nullptr), -1);
    // Only 8 more bytes fit above this size, so adding the header would wrap round to a tiny
    // number. Creation has to give null instead of a block far too small.
    EXPECT_EQ(JovClassObject_createas(nullptr, SIZE_MAX - 8), nullptr); // size overflow

    Probe_release(probe);
    JovClassObject_release(plain);
}

TEST_F(Lifecycle, WeakReferenceOfAGoneTargetGivesNull)
{
    Probe *probe = Probe_allocate();
    // Fetch only looks up and creates nothing, so it gives null until the first create.
    EXPECT_EQ(JovClassWeakReference_fetch(probe), nullptr);
    JovClassWeakReference *weak = JovClassWeakReference_create(probe);
    ASSERT_NE(weak, nullptr);
    /* One reference, but the weak one can hand out another. */
    EXPECT_EQ(JovClassObject_refcount(probe), 1);
    EXPECT_EQ(JovClassObject_isunique(probe), 0);
    EXPECT_EQ(JovClassWeakReference_create(probe), weak); // the same one
    // The second create handed out a further reference to the same weak object, which has to be
    // given back; the same holds for the fetch below.
    JovClassWeakReference_release(weak);
    JovClassWeakReference *fetched = JovClassWeakReference_fetch(probe);
    EXPECT_EQ(fetched, weak);
    JovClassWeakReference_release(fetched);

    // Get returns a counted reference, not a bare pointer: the count goes from 1 to 2, and it
    // takes two releases to destroy the probe.
    void *got = JovClassWeakReference_get(weak);
    EXPECT_EQ(got, probe);
    EXPECT_EQ(JovClassObject_refcount(probe), 2);
    Probe_release(probe);
    EXPECT_EQ(Probe_release(probe), 0);
    EXPECT_EQ(destroyRuns.load(), 1);
    EXPECT_EQ(JovClassWeakReference_get(weak), nullptr);
    // The probe gave up its own hold on the weak reference when it went, so the caller's is the
    // last one and the result is 0.
    EXPECT_EQ(JovClassWeakReference_release(weak), 0);

    EXPECT_EQ(JovClassWeakReference_create(nullptr), nullptr);
    EXPECT_EQ(JovClassWeakReference_get(nullptr), nullptr);
    EXPECT_EQ(JovClassWeakReference_clear(nullptr), -1);
    EXPECT_EQ(JovClassWeakReference_terminate(nullptr), 0);
}

TEST_F(Lifecycle, TerminateDetachesButKeepsTheWeakReference)
{
    Probe *probe = Probe_allocate();
    EXPECT_EQ(JovClassWeakReference_terminate(probe), 0); // none yet
    JovClassWeakReference *weak = JovClassWeakReference_create(probe);
    EXPECT_EQ(JovClassWeakReference_terminate(probe), 2); // the caller's and the header's
    EXPECT_EQ(JovClassWeakReference_get(weak), nullptr);
    EXPECT_EQ(destroyRuns.load(), 0);
    // Creating again after terminate does not attach the target anew: the same weak object comes
    // back and still gives null, although the probe is alive.
    JovClassWeakReference *again = JovClassWeakReference_create(probe);
    EXPECT_EQ(again, weak);
    EXPECT_EQ(JovClassWeakReference_get(again), nullptr);
    JovClassWeakReference_release(again);
    JovClassWeakReference_release(weak);
    Probe_release(probe);
    EXPECT_EQ(destroyRuns.load(), 1);

    // Allocated directly, a weak reference has no target and no header holding it, so get gives
    // null, clear still succeeds and one release frees it.
    JovClassWeakReference *loose = JovClassWeakReference_allocate();
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(JovClassWeakReference_get(loose), nullptr);
    EXPECT_EQ(JovClassObject_getClassId(loose), 2u);
    EXPECT_EQ(JovClassWeakReference_clear(loose), 0);
    EXPECT_EQ(JovClassWeakReference_release(loose), 0);
}

typedef struct Watched Watched;
struct Watched {
    int32_t unused;
};

namespace {
// Set by the test before the last release, because the destroy hook has no other way to reach the
// weak reference.
JovClassWeakReference *watchedWeak = nullptr;
// The value 1 is neither null nor a real object, so a hook that never ran cannot be mistaken for a
// get that returned null. The -1 values below do the same for the counts.
void *seenHere = reinterpret_cast<void *>(1);
void *seenElsewhere = reinterpret_cast<void *>(1);
int32_t countSeenHere = -1;
int32_t releaseSeenHere = -1;
int watchedDestroyRuns = 0;

void watchedDestroy(void *)
{
    watchedDestroyRuns++;
    seenHere = JovClassWeakReference_get(watchedWeak);
    countSeenHere = JovClassObject_refcount(seenHere);
    // The join keeps this object in the middle of its destruction while the other thread asks, and
    // makes the plain global safe to read afterwards.
    std::thread([] { seenElsewhere = JovClassWeakReference_get(watchedWeak); }).join();
    // Whatever was handed out goes back before the block does; giving back
    // the dying object finds it dying and destroys nothing a second time.
    releaseSeenHere = JovClassObject_release(seenHere);
    JovClassObject_release(seenElsewhere);
}
} // namespace

extern "C" {
JOVSAL_CLASS_DECLARE(Watched);
}
JOVSAL_CLASS_DEFINE(Watched, "Watched", sizeof(Watched), nullptr, watchedDestroy, nullptr)

TEST_F(Lifecycle, InsideDestroyTheDyingObjectGoesToTheDestroyingThreadOnly)
{
    Watched *watched = Watched_allocate();
    watchedWeak = JovClassWeakReference_create(watched);
    ASSERT_NE(watchedWeak, nullptr);
    // The hook runs inside this call, on this thread, so the globals are filled in when it
    // returns.
    EXPECT_EQ(Watched_release(watched), 0);
    EXPECT_EQ(watchedDestroyRuns, 1);
    EXPECT_EQ(seenElsewhere, nullptr); // another thread never gets a dying object
    // The object is gone by now; its pointer is compared as an address and not followed.
    EXPECT_EQ(seenHere, watched);      // the destroying thread does, with a count of 1
    EXPECT_EQ(countSeenHere, 1);
    EXPECT_EQ(releaseSeenHere, 0);
    EXPECT_EQ(JovClassWeakReference_get(watchedWeak), nullptr);
    JovClassWeakReference_release(watchedWeak);
}

TEST(RawBlock, ZeroFilledSharedAndFreedAtLastRelease)
{
    // Size 0 still gives a block with at least one usable byte, not null.
    auto *one = static_cast<unsigned char *>(JovPtr_create(0));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 0);
    one[0] = 0xFF; // usable
    EXPECT_EQ(JovPtr_release(one), 0);

    auto *block = static_cast<unsigned char *>(JovPtr_create(1000));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(block[i], 0);
    }
    EXPECT_EQ(JovPtr_retain(block), block);
    EXPECT_EQ(JovPtr_release(block), 1);
    EXPECT_EQ(JovPtr_release(block), 0); // freed here (ASan would see a leak otherwise)
    EXPECT_EQ(JovPtr_retain(nullptr), nullptr);
    EXPECT_EQ(JovPtr_release(nullptr), 0);
}

TEST(Atomics, CountersAndLockedVariants)
{
    int32_t counter = 0;
    // One signature for all rows; the lambdas adapt functions that take no second argument and
    // ignore it.
    struct Step {
        int32_t (*op)(int32_t *, int32_t);
        int32_t argument;
        int32_t expected;
    };
    // The rows share one counter and depend on their order: 5, 6, 5, 15, 15, -5, -5, 100, 107, 99,
    // 100, 99. The last sum, 2147483746, does not fit and wraps to -2147483550.
    const Step steps[] = {
        {[](int32_t *c, int32_t v) { return JovAtomic_set(c, v); }, 5, 5},
        {[](int32_t *c, int32_t) { return JovAtomic_incr(c); }, 0, 6},
        {[](int32_t *c, int32_t) { return JovAtomic_decr(c); }, 0, 5},
        {JovAtomic_add, 10, 15},
        {JovAtomic_add, 0, 15}, // the atomic read
        {JovAtomic_sub, 20, -5},
        {[](int32_t *c, int32_t) { return JovAtomic_load(c); }, 0, -5},
        {JovAtomic_set_lock, 100, 100},
        {JovAtomic_add_lock, 7, 107},
        {JovAtomic_sub_lock, 8, 99},
        {[](int32_t *c, int32_t) { return JovAtomic_incr_lock(c); }, 0, 100},
        {[](int32_t *c, int32_t) { return JovAtomic_decr_lock(c); }, 0, 99},
        {JovAtomic_add, INT32_MAX, static_cast<int32_t>(99u + 2147483647u)}, // wraps
    };
    for (const Step &step : steps) {
        EXPECT_EQ(step.op(&counter, step.argument), step.expected);
        // Checking result and memory together shows that the operations return the new value, not
        // the one before.
        EXPECT_EQ(counter, step.expected);
    }
    EXPECT_EQ(JovAtomic_incr(nullptr), 0);
    EXPECT_EQ(JovAtomic_load(nullptr), 0);
    // Set gives back its argument even without a counter, while the others give 0.
    EXPECT_EQ(JovAtomic_set(nullptr, 3), 3);
    EXPECT_EQ(JovAtomic_add_lock(nullptr, 3), 0);

    // Four threads, 10,000 increments each, both kinds.
    int32_t fast = 0;
    int32_t locked = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The counters are captured by reference, so the threads must be joined before this
        // function ends.
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                JovAtomic_incr(&fast);
                JovAtomic_incr_lock(&locked);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(JovAtomic_load(&fast), 40000);
    EXPECT_EQ(JovAtomic_load(&locked), 40000);
}

// The last release takes no lock shared by the class: while one thread holds
// the class mutex, another thread still creates and destroys objects of the
// class. (With a class lock on the release path the second thread would wait
// until the first unlocks; the wait below gives it 20 s before calling that
// a failure.)
TEST_F(Lifecycle, ReleaseTakesNoClassLock)
{
    Probe *held = Probe_allocate();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(JovClassObject_lock(held), 0);
    std::atomic<bool> done{false};
    std::thread other([&done] {
        // Each pass takes the count through 1, 2, 1, 0, so the class's creation and destruction
        // paths both run 1000 times while the mutex is held.
        for (int i = 0; i < 1000; i++) {
            Probe *probe = Probe_allocate();
            JovClassObject_retain(probe);
            JovClassObject_release(probe);
            Probe_release(probe);
        }
        done = true;
    });
    for (int i = 0; i < 2000 && !done; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Saved before the unlock: once the mutex is free the thread finishes in any case, and the
    // flag would prove nothing.
    bool finished = done;
    // Must come before the join, or a thread waiting for the mutex would never end and the test
    // would hang.
    JovClassObject_unlock(held);
    other.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Probe_release(held), 0);
}
