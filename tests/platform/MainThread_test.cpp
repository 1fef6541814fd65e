/*
 * Checks how calls pass from worker threads to the main thread, how their exceptions and order are
 * kept, and what happens when the process exits meanwhile. The tests that run queued calls first
 * make their own thread the main one with SetMainThread. Calls from workers then wait in a queue
 * until that thread pumps it, through WaitPumping or CheckSynchronize.
 */
#include "platform/MainThread.h"
#include "platform/PlatformLog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rvn {
namespace {

TEST(MainThread, CallsFromFourThreadsAllRunOnTheMainThread) {
    SetMainThread();
    constexpr int kThreads = 4, kCalls = 1000;
    std::atomic<int> onMain{0}, offMain{0}, finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                RunInMainThread([&] { (IsMainThread() ? onMain : offMain)++; });
            finished++;
        });
    // Pumping must come before the joins: a worker inside RunInMainThread waits for this thread,
    // so joining first would block both for good.
    WaitPumping([&] { return finished == kThreads; }, std::chrono::milliseconds(5));
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(onMain, kThreads * kCalls);
    EXPECT_EQ(offMain, 0);
}

TEST(MainThread, ExceptionRaisedOnTheMainThreadReachesTheCaller) {
    SetMainThread();
    std::string caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            RunInMainThread([] { throw std::runtime_error("raised on main"); });
        } catch (const std::runtime_error& e) {
            // A plain string is enough, as the main thread reads it only after the join.
            caught = e.what();
        }
        done = true;
    });
    WaitPumping([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(caught, "raised on main");
}

TEST(MainThread, OnTheMainThreadTheCallRunsInPlaceWithoutRunningQueuedCalls) {
    SetMainThread();
    std::vector<std::string> order;
    QueueInMainThread([&] { order.push_back("queued"); });
    RunInMainThread([&] { order.push_back("in place"); });
    EXPECT_EQ(order, std::vector<std::string>{"in place"});
    // The result tells whether any call ran: true with one queued, false below once the queue is
    // empty.
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, (std::vector<std::string>{"in place", "queued"}));
    EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThread, WakeUpIsCalledWhenACallIsQueued) {
    SetMainThread();
    std::atomic<int> wakes{0};
    SetMainThreadWakeUp([&] { wakes++; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        RunInMainThread([] {});
        done = true;
    });
    WaitPumping([&] { return done.load(); });
    worker.join();
    // The wake-up refers to the local counter, so it has to be taken out before the test returns.
    SetMainThreadWakeUp({});
    EXPECT_EQ(wakes, 1);
}

TEST(MainThread, QueuedCallsRunOnTheMainThreadInOrderWithoutBlockingTheCaller) {
    SetMainThread();
    std::vector<int> order;
    std::atomic<int> offMain{0};
    // The worker ends before the main thread pumps: queueing never waits for it.
    std::thread worker([&] {
        // The index is captured by value, because the calls run after the loop and its thread have
        // ended.
        for (int i = 0; i < 100; ++i)
            QueueInMainThread([&order, &offMain, i] {
                if (!IsMainThread()) offMain++;
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());
    // A single pump runs all 100 calls; order needs no lock, as they run on the thread that reads
    // it.
    EXPECT_TRUE(CheckSynchronize());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(offMain, 0);
}

TEST(MainThread, AQueuedCallThatRaisesDoesNotStopTheOthers) {
    SetMainThread();
    bool after = false;
    QueueInMainThread([] { throw std::runtime_error("queued failure"); });
    QueueInMainThread([&] { after = true; });
    EXPECT_FALSE(after);
    ::testing::internal::CaptureStderr();
    // The exception ends inside the pump, which reports its text on stderr and goes on to the next
    // call.
    EXPECT_NO_THROW(CheckSynchronize());
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(after);
    EXPECT_NE(report.find("queued failure"), std::string::npos);
}

// A thread nobody joins (the watcher of a started opener) may queue a call or
// log while the process exits: nothing it touches is gone by then. The
// sanitizers see the fault; the exit status tells.
TEST(MainThread, AThreadThatOutlivesTheProgramMayQueueAndLogWhileItExits) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetPlatformLogSink([](const std::string&) {});
        std::atomic<int> rounds{0};
        std::thread([&rounds] {
            for (;;) {
                QueueInMainThread([] {});
                PlatformLog("exiting");
                rounds++;
            }
        }).detach();
        // Waits for 100 rounds, so that the thread is surely busy when the exit begins.
        while (rounds < 100) {
        }
        // exit runs the exit handlers and destroys static objects while the detached thread goes
        // on. It does not unwind this stack, so the counter the thread refers to stays in place.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace rvn
