/*
 * Checks who gets in and who waits for the read-write lock, the mutex and the event. The main
 * thread takes the object, and helper threads then try it and report through a flag or a wait
 * result; a helper is needed because the owner itself may enter again. Where a test sleeps and
 * then expects the flag to be unset, a slow machine cannot fail it, since a helper that starts
 * late has not got in either. The joins afterwards prove that the helper does get in once the lock
 * is free.
 */
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace rvn {
namespace {

using namespace std::chrono_literals;

// The writing thread holds two write levels and a read level; another thread,
// reader or writer, gets in only when the last of them is released.
TEST(ReadWriteLock, WriterMayReEnterAndReadWhileOthersWait) {
    for (const bool otherWrites : {false, true}) {
        SCOPED_TRACE(otherWrites ? "other writer" : "other reader");
        TMultiReadExclusiveWriteSynchronizer lock;
        std::atomic<bool> otherIn{false};
        lock.BeginWrite();
        lock.BeginWrite();
        lock.BeginRead();
        std::thread other([&] {
            if (otherWrites) {
                TWriteLock w(lock);
                otherIn = true;
            } else {
                TReadLock r(lock);
                otherIn = true;
            }
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(otherIn);
        // Of two write levels and one read level, one write level is left after these two calls.
        lock.EndRead();
        lock.EndWrite();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(otherIn) << "one write level is still held";
        lock.EndWrite();
        other.join();
        EXPECT_TRUE(otherIn);
    }
}

TEST(ReadWriteLock, ReadersShareAndExcludeWriters) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<bool> writerIn{false};
    lock.BeginRead();
    // Has to be another thread: a second read level on the main thread would say nothing about
    // sharing.
    std::thread secondReader([&] { TReadLock r(lock); });
    secondReader.join(); // would hang if readers excluded each other
    std::thread writer([&] {
        TWriteLock w(lock);
        writerIn = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    lock.EndRead();
    writer.join();
    EXPECT_TRUE(writerIn);
}

TEST(ReadWriteLock, ReadLevelKeptAfterWriteEndsStillExcludesWriters) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<bool> writerIn{false};
    lock.BeginWrite();
    lock.BeginRead();
    // The write level ends before the read level taken inside it, which turns the exclusive hold
    // into a shared one without a gap for a writer.
    lock.EndWrite();
    std::thread writer([&] {
        TWriteLock w(lock);
        writerIn = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    lock.EndRead();
    writer.join();
    EXPECT_TRUE(writerIn);
}

// Threads that take the lock in every way at once: writers (re-entering, and
// reading inside their write) never meet anybody, readers meet only readers,
// and what a writer changes under the lock is seen whole by every reader.
TEST(ReadWriteLock, WritersAreAloneAndReadersSeeWholeChanges) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<int> writersIn{0}, readersIn{0}, clashes{0}, torn{0}, writes{0};
    // Plain longs that nothing but the lock protects, so a writer let in wrongly can show as a
    // lost count or an unequal pair.
    long first = 0, second = 0; // changed together under the write side
    constexpr int kThreads = 6, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // A third of the rounds write, shifted by thread: thread 0 in rounds 0, 3, 6,
                // thread 1 in rounds 2, 5, 8. With 6 threads of 2000 rounds that makes 4000
                // writes.
                if ((i + t) % 3 == 0) {
                    TWriteLock outer(lock);
                    // The increment gives the count before it, so anything but 0 means another
                    // writer is inside.
                    if (writersIn++ != 0 || readersIn != 0) clashes++;
                    {
                        TWriteLock inner(lock);
                        ++first;
                    }
                    {
                        // Between the two increments the pair is unequal; a reader that got in
                        // here would count it as torn.
                        TReadLock own(lock);
                        ++second;
                    }
                    writersIn--;
                    writes++;
                } else {
                    TReadLock reader(lock);
                    readersIn++;
                    if (writersIn != 0) clashes++;
                    if (first != second) torn++;
                    readersIn--;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clashes, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, writes);
}

TEST(Mutex, WaitResults) {
    TMutex mutex;
    EXPECT_EQ(mutex.WaitFor(0), TWaitResult::wrSignaled);
    TWaitResult other{};
    // Asked from another thread, as a wait by the owner would succeed at once.
    std::thread([&] { other = mutex.WaitFor(20); }).join();
    EXPECT_EQ(other, TWaitResult::wrTimeout);
    mutex.Release();
    // This thread releases before it ends, so the mutex is free and not abandoned when the main
    // thread's Release below has to throw.
    std::thread([&] {
        other = mutex.WaitFor(20);
        mutex.Release();
    }).join();
    EXPECT_EQ(other, TWaitResult::wrSignaled);
    EXPECT_THROW(mutex.Release(), std::exception) << "released by a thread that does not own it";
}

TEST(Mutex, TheOwnerMayWaitAgainAndReleasesOncePerWait) {
    TMutex mutex;
    mutex.Acquire();
    EXPECT_EQ(mutex.WaitFor(10), TWaitResult::wrSignaled);
    // Two waits succeeded, so this release leaves one level and the mutex stays owned.
    mutex.Release();
    TWaitResult other{};
    std::thread([&] { other = mutex.WaitFor(20); }).join();
    EXPECT_EQ(other, TWaitResult::wrTimeout) << "one wait is not released yet";
    mutex.Release();
    std::thread([&] {
        other = mutex.WaitFor(INFINITE_WAIT);
        mutex.Release();
    }).join();
    EXPECT_EQ(other, TWaitResult::wrSignaled);
}

TEST(Mutex, AThreadThatEndsHoldingItAbandonsIt) {
    TMutex mutex;
    std::thread([&] {
        mutex.Acquire();
        // Taken twice, so that the thread's end has to clear both levels and not just one.
        mutex.Acquire();
    }).join();
    EXPECT_EQ(mutex.WaitFor(1000), TWaitResult::wrAbandoned);
    // The abandoned wait took the mutex: another thread must wait for it.
    TWaitResult other{};
    std::thread([&] { other = mutex.WaitFor(20); }).join();
    EXPECT_EQ(other, TWaitResult::wrTimeout);
    mutex.Release();
    EXPECT_EQ(mutex.WaitFor(0), TWaitResult::wrSignaled) << "abandoned only once";
    mutex.Release();
}

TEST(Mutex, MayBeDestroyedWhileAnotherThreadOwnsIt) {
    auto mutex = std::make_unique<TMutex>();
    // The first event tells that the thread owns the mutex, the second keeps the thread alive
    // until the mutex is gone; without them the order of the two ends would be chance.
    TEvent owned, destroyed;
    std::thread owner([&] {
        mutex->Acquire();
        owned.SetEvent();
        destroyed.WaitFor();
    });
    owned.WaitFor();
    mutex.reset();
    destroyed.SetEvent();
    owner.join(); // the ending owner abandons it without touching freed memory
}

TEST(Event, AutoResetReleasesOneWait) {
    // The event starts out set, and the first wait uses that up, so the second one times out.
    TEvent event(false, true);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(10), TWaitResult::wrTimeout);
    // With nobody waiting, the signal is kept for a later wait.
    event.SetEvent();
    EXPECT_TRUE(event.IsSet());
}

} // namespace
} // namespace rvn
