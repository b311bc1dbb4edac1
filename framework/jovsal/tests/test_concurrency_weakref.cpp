// Weak references under contention: 8 threads, 200,000 objects. Each batch
// of objects first has its weak reference created by several threads at
// once (all must receive the same one), then each thread races gets on its
// neighbour's objects against the neighbour's final releases. A get must never
// hand out an object whose destroy has begun; run under ASan and TSan.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

typedef struct Target Target;
struct Target {
    uint32_t magic;
    std::atomic<int> alive;
};

namespace {

const uint32_t Magic = 0x5EEDF00D;
const int Threads = 8;
const int BatchSize = 2000;
const int Batches = 100; // 200,000 objects in all
const int Creators = 3;  // threads racing for each object's first weak reference

std::atomic<long> destroyed{0};

void *targetInit(void *object)
{
    auto *target = static_cast<Target *>(object);
    target->magic = Magic;
    target->alive.store(1);
    return object;
}

void targetDestroy(void *object)
{
    auto *target = static_cast<Target *>(object);
    target->alive.store(0);
    target->magic = 0xDEADDEAD;
    destroyed++;
}

} // namespace

extern "C" {
JOVSAL_CLASS_DECLARE(Target);
}
JOVSAL_CLASS_DEFINE(Target, "Target", sizeof(Target), targetInit, targetDestroy, nullptr)

TEST(WeakReferenceStress, GetRacesFinalReleaseAndFirstCreate)
{
    std::vector<Target *> objects(BatchSize);
    std::vector<JovClassWeakReference *> weaks(static_cast<size_t>(BatchSize) * Threads);
    std::vector<JovClassWeakReference *> shared(BatchSize);
    std::atomic<long> handedOut{0};
    std::atomic<long> failures{0};
    std::barrier sync(Threads);

    auto worker = [&](int self) {
        for (int batch = 0; batch < Batches; batch++) {
            for (int i = self; i < BatchSize; i += Threads) {
                objects[i] = Target_allocate();
            }
            sync.arrive_and_wait();

            // Several threads ask for each object's first weak reference.
            for (int k = 0; k < BatchSize; k++) {
                int i = (k + self * 131) % BatchSize;
                bool creator = ((i + self) % Threads) < Creators;
                weaks[static_cast<size_t>(i) * Threads + self] =
                    creator ? JovClassWeakReference_create(objects[i]) : nullptr;
            }
            sync.arrive_and_wait();

            for (int i = self; i < BatchSize; i += Threads) {
                JovClassWeakReference *first = nullptr;
                for (int t = 0; t < Threads; t++) {
                    JovClassWeakReference *w = weaks[static_cast<size_t>(i) * Threads + t];
                    if (w == nullptr) {
                        continue;
                    }
                    if (first == nullptr) {
                        first = w;
                    } else if (w != first) {
                        failures++;
                    }
                }
                if (first == nullptr) {
                    failures++;
                }
                shared[i] = first;
            }
            sync.arrive_and_wait();

            // Each thread gives its own objects their final release while its
            // neighbour, at the same pace, gets them through the weak reference.
            int neighbour = (self + Threads - 1) % Threads;
            for (int n = 0; n < BatchSize / Threads; n++) {
                Target *own = objects[n * Threads + self];
                JovClassWeakReference *weak = shared[n * Threads + neighbour];
                if (n % 2 == 0) {
                    Target_release(own);
                }
                auto *got = static_cast<Target *>(JovClassWeakReference_get(weak));
                if (got != nullptr) {
                    handedOut++;
                    if (got->magic != Magic || got->alive.load() != 1) {
                        failures++;
                    }
                    Target_release(got);
                }
                if (n % 2 == 1) {
                    Target_release(own);
                }
            }
            sync.arrive_and_wait();

            // Every target is gone now; the weak references say so.
            for (int i = self; i < BatchSize; i += Threads) {
                if (JovClassWeakReference_get(shared[i]) != nullptr) {
                    failures++;
                }
            }
            sync.arrive_and_wait();
            for (int k = 0; k < BatchSize; k++) {
                JovClassWeakReference_release(weaks[static_cast<size_t>(k) * Threads + self]);
            }
            sync.arrive_and_wait();
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; t++) {
        threads.emplace_back(worker, t);
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(destroyed.load(), static_cast<long>(BatchSize) * Batches);
    // Both outcomes of the race must actually occur.
    EXPECT_GT(handedOut.load(), 0);
    EXPECT_LT(handedOut.load(), static_cast<long>(BatchSize) * Batches);
}
