/*
 * Exercises the recursive lock and its guard. One thread may enter repeatedly, with Depth counting
 * entries and Locked cleared by any Leave. Other threads wait until every entry is left. The guard
 * leaves on scope exit, exceptions included.
 */
#include "support/KelvoCriticalSection.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(KelvoCriticalSection, NestsOnOneThreadAndKeepsBookkeeping) {
    TKelvoCriticalSection lock;
    lock.Enter();
    lock.Enter();
    EXPECT_EQ(lock.Depth, 2);
    EXPECT_TRUE(lock.Locked);
    lock.Leave();
    // Still held, although the flag says otherwise: the flag is bookkeeping only.
    EXPECT_EQ(lock.Depth, 1);
    EXPECT_FALSE(lock.Locked);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        lock.Enter();
        acquired = true;
        lock.Leave();
    });
    // Gives the second thread time to try Enter; while the lock is still held once, it must still
    // be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load()) << "a second thread entered while the lock was held once more";
    lock.Leave();
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(lock.Depth, 0);
}

TEST(KelvoCriticalSectionStress, ExcludesOtherThreads) {
    TKelvoCriticalSection lock;
    int64_t counter = 0; // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                TKelvoLockGuard outer(lock);
                // A second guard on the same thread must not block; the plain counter reaches 4 ×
                // 20000 only if increments never overlap.
                TKelvoLockGuard inner(lock);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(KelvoCriticalSection, GuardLeavesWhenAnExceptionPasses) {
    TKelvoCriticalSection lock;
    try {
        TKelvoLockGuard guard(lock);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(lock.Depth, 0);
    std::thread other([&] {
        lock.Enter();
        lock.Leave();
    });
    // If the guard had not left during the exception, this join would never return.
    other.join();
}
