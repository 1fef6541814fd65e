#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace rvn {
namespace {

using namespace std::chrono_literals;

TEST(ReadWriteLock, WriterMayReEnterAndReadWhileOthersWait) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<bool> otherIn{false};
    lock.BeginWrite();
    lock.BeginWrite();
    lock.BeginRead();
    std::thread reader([&] {
        TReadLock r(lock);
        otherIn = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(otherIn);
    lock.EndRead();
    lock.EndWrite();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(otherIn) << "one write level is still held";
    lock.EndWrite();
    reader.join();
    EXPECT_TRUE(otherIn);
}

TEST(ReadWriteLock, ReadersShareAndExcludeWriters) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<bool> writerIn{false};
    lock.BeginRead();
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

TEST(Mutex, WaitResults) {
    TMutex mutex;
    EXPECT_EQ(mutex.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(mutex.WaitFor(10), TWaitResult::wrError) << "the owner waiting again would deadlock";
    TWaitResult other{};
    std::thread([&] { other = mutex.WaitFor(20); }).join();
    EXPECT_EQ(other, TWaitResult::wrTimeout);
    mutex.Release();
    std::thread([&] {
        other = mutex.WaitFor(20);
        mutex.Release();
    }).join();
    EXPECT_EQ(other, TWaitResult::wrSignaled);
    EXPECT_THROW(mutex.Release(), std::exception);
}

TEST(Event, AutoResetReleasesOneWait) {
    TEvent event(false, true);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(10), TWaitResult::wrTimeout);
    event.SetEvent();
    EXPECT_TRUE(event.IsSet());
}

} // namespace
} // namespace rvn
