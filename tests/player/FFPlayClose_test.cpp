// A file that closes on its own (a stop that does not wait, the end of a play
// range): the host's calls return although the host's thread runs none of its
// queued calls meanwhile. And a failure on one of the player's threads ends
// the open or the file cleanly, reported to the host.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "HeadlessPlayer.h"
#include "platform/MainThread.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// Each scenario is run this many times in a row.
constexpr int kRuns = 20;

std::string Clip() {
    return StandardClip("h264-aac.mp4");
}

// Runs call on this thread, the main one, and tells whether it returned within
// the limit ("hung" otherwise). A call that hangs because it waits for the main
// thread is let go: a watchdog takes over as the main thread and runs its
// queue, so that the test fails instead of hanging.
bool ReturnsWithin(const std::function<void()>& call, std::chrono::milliseconds limit = 2s) {
    std::mutex lock;
    std::condition_variable returnedCond;
    bool returned = false;
    bool hung = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (returnedCond.wait_for(guard, limit, [&] { return returned; })) return;
        hung = true;
        SetMainThread();
        while (!returned) {
            guard.unlock();
            CheckSynchronize(10ms);
            guard.lock();
        }
    });
    call();
    {
        std::lock_guard guard(lock);
        returned = true;
    }
    returnedCond.notify_all();
    watchdog.join();
    if (hung) SetMainThread();
    return !hung;
}

struct THostCall {
    const char* name;
    void (*call)(TCustomPlayer& player);
    int delayMs; // after the stop, pumping nothing
};
inline void PrintTo(const THostCall& c, std::ostream* os) {
    *os << c.name << "At" << c.delayMs << "ms";
}

class PlayerClosingOnItsOwn : public ::testing::TestWithParam<THostCall> {};

TEST_P(PlayerClosingOnItsOwn, AHostCallAfterAStopThatDoesNotWaitReturns) {
    THeadlessPlayer p;
    for (int run = 0; run < kRuns; run++) {
        p.stopped = false;
        ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
        p.player.Stop(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().delayMs));
        ASSERT_TRUE(ReturnsWithin([&] { GetParam().call(p.player); })) << "hung in run " << run;
        p.player.Stop(true);
        ASSERT_TRUE(WaitUntil([&] { return p.stopped.load(); })) << "run " << run;
    }
}

const THostCall kHostCalls[] = {
    {"CurrentFrame", [](TCustomPlayer& player) { player.CurrentFrame(); }, 0},
    {"CurrentFrame", [](TCustomPlayer& player) { player.CurrentFrame(); }, 20},
    {"CurrentFrame", [](TCustomPlayer& player) { player.CurrentFrame(); }, 50},
    {"Pause", [](TCustomPlayer& player) { player.Pause(); }, 0},
    {"Pause", [](TCustomPlayer& player) { player.Pause(); }, 20},
    {"Pause", [](TCustomPlayer& player) { player.Pause(); }, 50},
    {"Seek", [](TCustomPlayer& player) { player.Seek({}, false, 0); }, 0},
    {"Seek", [](TCustomPlayer& player) { player.Seek({}, false, 0); }, 20},
    {"Seek", [](TCustomPlayer& player) { player.Seek({}, false, 0); }, 50},
    {"Open", [](TCustomPlayer& player) { EXPECT_TRUE(player.Open(Clip(), nullptr, false)); }, 0},
    {"Open", [](TCustomPlayer& player) { EXPECT_TRUE(player.Open(Clip(), nullptr, false)); }, 20},
    {"Open", [](TCustomPlayer& player) { EXPECT_TRUE(player.Open(Clip(), nullptr, false)); }, 50},
};
INSTANTIATE_TEST_SUITE_P(Calls, PlayerClosingOnItsOwn, ::testing::ValuesIn(kHostCalls), [](const auto& info) {
    return std::string(info.param.name) + "At" + std::to_string(info.param.delayMs) + "ms";
});

TEST(PlayerClosingOnItsOwn, APlayRangeThatStopsLetsAPollingHostGoOn) {
    THeadlessPlayer p;
    for (int run = 0; run < kRuns; run++) {
        p.stopped = false;
        // The settings of a range last one file.
        p.player.play_duration = 300000;
        p.player.end_action = TEndAction::Stop;
        ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
        // The host shows the current picture every 40 ms and runs its queue
        // in between, until the range's end has stopped the file.
        while (!p.stopped) {
            ASSERT_TRUE(ReturnsWithin([&] { p.player.CurrentFrame(); })) << "hung in run " << run;
            WaitUntil([&] { return p.stopped.load(); }, 40ms);
        }
        EXPECT_FALSE(p.player.FileOpen());
    }
}

// ---------------------------------------------------------------------------
// Failures on the player's threads

struct THandlerFailure : std::runtime_error {
    THandlerFailure() : std::runtime_error("the host's handler failed") {}
};

bool MentionsFailure(const std::string& error, const char* thread) {
    return error.find(thread) != std::string::npos &&
           error.find("the host's handler failed") != std::string::npos;
}

TEST(PlayerThreadFailure, AFailureOnTheReadThreadFailsTheOpen) {
    THeadlessPlayer p;
    p.player.OnBeforeFindStreamInfo = [](void*, AVFormatContext*) { throw THandlerFailure(); };
    EXPECT_FALSE(p.player.Open(Clip(), nullptr, false));
    EXPECT_EQ(p.openFailed, 1);
    EXPECT_TRUE(MentionsFailure(p.player.LastError(), "ReadThread")) << p.player.LastError();
    EXPECT_FALSE(p.player.opening);
    EXPECT_FALSE(p.player.FileOpen());
    // The player is ready for the next file.
    p.player.OnBeforeFindStreamInfo = nullptr;
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

TEST(PlayerThreadFailure, AFailureOfAnOpenThatDoesNotWaitFailsTheOpen) {
    THeadlessPlayer p;
    // Without a waiting caller the read thread starts playback and reports the open.
    p.player.OnFileOpen = [](void*, int64_t, int, int, int&, int&) { throw THandlerFailure(); };
    ASSERT_TRUE(p.player.OpenFile(Clip(), nullptr, false, false));
    ASSERT_TRUE(WaitUntil([&] { return p.openFailed == 1 && !p.player.opening; }));
    EXPECT_TRUE(MentionsFailure(p.player.LastError(), "ReadThread")) << p.player.LastError();
    EXPECT_FALSE(p.player.FileOpen());
    p.player.OnFileOpen = nullptr;
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

TEST(PlayerThreadFailure, AFailureOnTheEventThreadEndsTheFile) {
    THeadlessPlayer p;
    p.player.OnPosition = [](void*, int64_t) { throw THandlerFailure(); };
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(WaitUntil([&] { return p.stopped && !p.player.FileOpen(); }));
    EXPECT_TRUE(MentionsFailure(p.player.LastError(), "EventThread")) << p.player.LastError();
    p.player.OnPosition = nullptr;
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

TEST(PlayerThreadFailure, AFailureOnTheFailThreadStillEndsTheOpen) {
    THeadlessPlayer p;
    p.player.OnOpenFailed = [](void*) { throw THandlerFailure(); };
    EXPECT_FALSE(p.player.Open(FixtureDir() + "/no-such-file.mp4", nullptr, false));
    EXPECT_NE(p.player.LastError().find("No such file or directory"), std::string::npos)
        << p.player.LastError();
    EXPECT_FALSE(p.player.opening);
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

} // namespace
} // namespace rvn::test
