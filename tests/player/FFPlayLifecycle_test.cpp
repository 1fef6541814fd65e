// The player's life as a host lives it: the next file opened from an event
// handler, a stop or a destroy at any moment of an open, waiting seeks, and
// settings made for the next file after a stop.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "HeadlessPlayer.h"
#include "PlayerTestSupport.h"
#include "platform/MainThread.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

std::string Clip() {
    return StandardClip("h264-aac.mp4");
}

// 10 s of pictures only, a key frame every 0.2 s.
std::string LongClip() {
    return MakeClip("lifecycle-long.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=10 "
                                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5");
}

// 60 s with sound, a key frame every 2 s.
std::string MinuteClip() {
    return MakeClip("lifecycle-minute.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=60 "
                                            "-f lavfi -i sine=frequency=440:duration=60 "
                                            "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "
                                            "-c:a aac -shortest");
}

int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// ---------------------------------------------------------------------------
// The next file, opened from a handler

enum class TChainFrom { End, Position };
struct TChainCase {
    const char* name;
    TChainFrom from;
    bool inMainThread;
};
inline void PrintTo(const TChainCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerChaining : public ::testing::TestWithParam<TChainCase> {};

TEST_P(PlayerChaining, AHandlerOpensTheNextFileThreeTimesOver) {
    constexpr int kChained = 3;
    THeadlessPlayer p;
    p.player.TriggerEventInMainThread = GetParam().inMainThread;
    std::mutex lock;
    std::vector<TPlayState> states;
    std::atomic<int> opens{0};
    std::atomic<int> opened{0};
    std::atomic<bool> inOpen{false};
    const auto openNext = [&] {
        if (opens >= kChained || inOpen.exchange(true)) return;
        opens++;
        THangGuard guard("Open in an event handler", 20s);
        if (p.player.Open(Clip(), nullptr, false))
            opened++;
        else
            ADD_FAILURE() << p.player.LastError();
        inOpen = false;
    };
    p.player.OnState = [&](void*, TPlayState state) {
        {
            std::lock_guard guard(lock);
            states.push_back(state);
        }
        if (state == TPlayState::psEnd && GetParam().from == TChainFrom::End) openNext();
    };
    if (GetParam().from == TChainFrom::Position) p.player.OnPosition = [&](void*, int64_t) { openNext(); };
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(WaitUntil([&] { return opens == kChained && !inOpen; }, 60s)) << opens;
    EXPECT_EQ(opened, kChained);
    EXPECT_TRUE(p.player.FileOpen());
    p.player.Stop(true);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return !states.empty() && states.back() == TPlayState::psStop;
    }));
    // Each file's stop is told before the next one plays.
    std::lock_guard guard(lock);
    int plays = 0;
    bool stoppedSincePlay = true;
    for (const TPlayState state : states) {
        if (state == TPlayState::psPlay) {
            EXPECT_TRUE(stoppedSincePlay) << "psPlay " << plays << " before the last file's psStop";
            stoppedSincePlay = false;
            plays++;
        }
        if (state == TPlayState::psStop) stoppedSincePlay = true;
    }
    EXPECT_EQ(plays, kChained + 1);
}

INSTANTIATE_TEST_SUITE_P(Handlers, PlayerChaining,
                         ::testing::Values(TChainCase{"EndInMainThread", TChainFrom::End, true},
                                           TChainCase{"EndInEventThread", TChainFrom::End, false},
                                           TChainCase{"PositionInMainThread", TChainFrom::Position, true},
                                           TChainCase{"PositionInEventThread", TChainFrom::Position, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first event of a file comes while the open that started it may still be
// returning: a handler that opens the next file then must not be refused.
struct TFirstEventCase {
    const char* name;
    bool inMainThread;
    bool waitingOpen; // else the first file's open returns before it plays
};

class PlayerFirstEvent : public ::testing::TestWithParam<TFirstEventCase> {};

TEST_P(PlayerFirstEvent, AHandlerOfTheFirstPlayStateOpensTheNextFile) {
    for (int run = 0; run < 5; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        THeadlessPlayer p;
        p.player.TriggerEventInMainThread = GetParam().inMainThread;
        std::atomic<int> plays{0};
        std::atomic<bool> handled{false};
        bool nextOpened = false;
        std::string error;
        p.player.OnState = [&](void*, TPlayState state) {
            if (state != TPlayState::psPlay || plays++ != 0) return;
            nextOpened = p.player.Open(Clip(), nullptr, false);
            if (!nextOpened) error = p.player.LastError();
            handled = true;
        };
        ASSERT_TRUE(p.player.OpenFile(Clip(), nullptr, false, GetParam().waitingOpen))
            << p.player.LastError();
        ASSERT_TRUE(WaitUntil([&] { return handled.load(); }, 30s));
        ASSERT_TRUE(nextOpened) << error;
        EXPECT_TRUE(WaitUntil([&] { return plays >= 2; }, 30s)) << plays;
        p.player.Stop(true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, PlayerFirstEvent,
    ::testing::Values(TFirstEventCase{"InMainThread", true, true},
                      TFirstEventCase{"InEventThread", false, true},
                      TFirstEventCase{"InMainThreadAfterAnOpenThatDoesNotWait", true, false},
                      TFirstEventCase{"InEventThreadAfterAnOpenThatDoesNotWait", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A stop or a destroy during an open that does not wait

// Twelve moments spread over the first 400 ms of the open.
std::chrono::milliseconds Moment(int run, int runs, int spanMs) {
    return std::chrono::milliseconds(run * spanMs / (runs - 1));
}

TEST(PlayerLifecycle, ADestroyDuringAnOpenEndsItAndEveryThread) {
    // A sanitizer's own thread starts with the process's first thread.
    std::thread([] {}).join();
    const int before = ThreadCount();
    for (const bool stopFirst : {false, true}) {
        for (int run = 0; run < 12; run++) {
            SCOPED_TRACE(std::string(stopFirst ? "stopped, " : "") + "run " + std::to_string(run));
            {
                THeadlessPlayer p;
                ASSERT_TRUE(p.player.OpenFile(Clip(), nullptr, false, false)) << p.player.LastError();
                std::this_thread::sleep_for(Moment(run, 12, 400));
                if (stopFirst) p.player.Stop(true);
            }
            EXPECT_EQ(ThreadCount(), before);
        }
    }
}

struct TStopMoment {
    const char* name;
    bool afterFileOpen; // else 0-60 ms into the open
};
inline void PrintTo(const TStopMoment& c, std::ostream* os) {
    *os << c.name;
}

class PlayerStopDuringOpen : public ::testing::TestWithParam<TStopMoment> {};

TEST_P(PlayerStopDuringOpen, AStopThatWaitsLeavesNothingOpenAndTheNextOpenSucceeds) {
    THeadlessPlayer p;
    for (int run = 0; run < 8; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int opensBefore = p.fileOpens;
        ASSERT_TRUE(p.player.OpenFile(Clip(), nullptr, false, false)) << p.player.LastError();
        if (GetParam().afterFileOpen)
            ASSERT_TRUE(WaitUntil([&] { return p.fileOpens > opensBefore; }));
        else
            std::this_thread::sleep_for(Moment(run, 8, 60));
        p.player.Stop(true);
        EXPECT_FALSE(p.player.FileOpen());
        EXPECT_FALSE(p.player.opening);
        EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
        p.player.Stop(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, PlayerStopDuringOpen,
                         ::testing::Values(TStopMoment{"EarlyInTheOpen", false},
                                           TStopMoment{"RightAfterOnFileOpen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class PlayerStopInFileOpen : public ::testing::TestWithParam<bool> {};

// The open waits for its OnFileOpen handler: a stop there cannot wait for the
// open, and the file then plays nothing.
TEST_P(PlayerStopInFileOpen, AStopThatWaitsReturnsAtOnceAndTheFileEnds) {
    THeadlessPlayer p;
    p.player.TriggerEventInMainThread = GetParam();
    std::atomic<bool> returned{false};
    p.player.OnFileOpen = [&](void*, int64_t, int, int, int&, int&) {
        THangGuard guard("Stop(true) in OnFileOpen", 20s);
        p.player.Stop(true);
        returned = true;
    };
    ASSERT_TRUE(p.player.OpenFile(Clip(), nullptr, false, false)) << p.player.LastError();
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return !p.player.opening && !p.player.FileOpen(); }));
    p.player.OnFileOpen = nullptr;
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Delivery, PlayerStopInFileOpen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InMainThread" : "InReadThread"; });

// A host asks whether the player is paused just as a file closes on its own
// (its play range stops it). Nothing of the close waits for the host's thread,
// which only asks.
TEST(PlayerLifecycle, PausedIsSafeWhileTheFileClosesOnItsOwn) {
    THeadlessPlayer p;
    p.player.TriggerEventInMainThread = false;
    for (int run = 0; run < 10; run++) {
        p.stopped = false;
        p.player.play_duration = 200000;
        p.player.end_action = TEndAction::Stop;
        ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (p.player.FileOpen() && std::chrono::steady_clock::now() < deadline)
            p.player.Paused();
        EXPECT_TRUE(p.player.Paused()); // nothing open
        p.player.Stop(true);
    }
}

// The play thread takes the state away under the player lock before it frees
// it: Paused reads it under that lock too.
TEST(PlayerLifecycle, PausedWaitsWhileThePlayerIsLocked) {
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, true)) << p.player.LastError();
    std::promise<void> release;
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        p.player.LockPlayer();
        locked = true;
        release.get_future().wait();
        p.player.UnlockPlayer();
    });
    ASSERT_TRUE(WaitUntil([&] { return locked.load(); }));
    auto paused = StartBlocked([&] { return p.player.Paused(); });
    release.set_value();
    EXPECT_TRUE(paused.get());
    holder.join();
    p.player.Stop(true);
}

// ---------------------------------------------------------------------------
// Waiting seeks and the next file's settings

TEST(PlayerLifecycle, AWaitingSeekReturnsWithThePictureOfItsPositionShown) {
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(MinuteClip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(WaitUntil([&] { return p.player.CurrentPTS() > 0; }));
    // Each 0.5 s or more after a key frame and far from the one before.
    for (const int64_t target :
         {41800000, 25460000, 10500000, 50700000, 5300000, 33500000, 55900000, 17700000, 47100000, 2500000}) {
        SCOPED_TRACE(target);
        p.player.Seek({}, true, target);
        int64_t shown = AV_NOPTS_VALUE;
        EXPECT_FALSE(p.player.CurrentFrame(&shown).Empty());
        // The key frame of the target, or a picture shortly after it.
        EXPECT_GE(shown, target - 2000000);
        EXPECT_LE(shown, target);
    }
    p.player.Stop(true);
}

// 2 s of pictures in a transport stream, which is sought by bytes.
std::string TransportClip() {
    return MakeClip("lifecycle-short.ts", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "
                                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5");
}

class PlayerSeekPastTheEnd : public ::testing::TestWithParam<bool> {};

// No picture comes once reading sits at the end: the wait ends there, long
// before the read time-out.
TEST_P(PlayerSeekPastTheEnd, AWaitingSeekReturnsAtTheEnd) {
    THeadlessPlayer p;
    p.player.SetReadTimeout(30000);
    const bool paused = GetParam();
    for (const std::string& clip : {TransportClip(), LongClip()}) {
        SCOPED_TRACE(clip);
        ASSERT_TRUE(p.player.Open(clip, nullptr, paused)) << p.player.LastError();
        for (const int64_t target : {20000000, 60000000}) {
            const auto start = std::chrono::steady_clock::now();
            p.player.Seek({}, true, target);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << target;
        }
        p.player.Stop(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Playing, PlayerSeekPastTheEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Paused" : "Playing"; });

class PlayerNextFileSettings : public ::testing::TestWithParam<int> {};

// The host stops the file at its natural end and sets a play range for the
// next file a while later: the range stops that file.
TEST_P(PlayerNextFileSettings, APlayRangeSetAfterTheStopLastsForTheNextFile) {
    THeadlessPlayer p;
    std::atomic<bool> ended{false};
    std::atomic<int64_t> lastPosition{-1};
    p.player.OnState = [&](void*, TPlayState state) {
        ended = ended || state == TPlayState::psEnd;
        if (state == TPlayState::psStop) p.stopped = true;
    };
    p.player.OnPosition = [&](void*, int64_t pts) { lastPosition = pts; };
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
    p.player.Stop(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    p.player.play_start = 1000000;
    p.player.play_duration = 300000;
    p.player.end_action = TEndAction::Stop;
    ASSERT_TRUE(WaitUntil([&] { return p.stopped.load(); }));
    p.stopped = false;
    ASSERT_TRUE(p.player.Open(LongClip(), nullptr, false)) << p.player.LastError();
    EXPECT_TRUE(WaitUntil([&] { return p.stopped.load(); })) << "played on to " << lastPosition;
    EXPECT_GE(lastPosition, 1200000);
    EXPECT_LT(lastPosition, 2000000);
}

INSTANTIATE_TEST_SUITE_P(MsAfterTheStop, PlayerNextFileSettings, ::testing::Values(0, 50, 200, 500),
                         [](const auto& info) { return std::to_string(info.param); });

// ---------------------------------------------------------------------------
// A host whose main thread is busy while the reports queue up

// Waits without running the main thread's queued calls, as a busy host does.
bool WaitBusy(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct TBusyHostCase {
    const char* name;
    bool pauseAfterTheEnd; // else right after the open
    std::vector<TPlayState> states;
};
inline void PrintTo(const TBusyHostCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerBusyHost : public ::testing::TestWithParam<TBusyHostCase> {};

TEST_P(PlayerBusyHost, GetsEveryStateInOrder) {
    THeadlessPlayer p;
    std::vector<TPlayState> states; // the main thread's
    p.player.OnState = [&](void*, TPlayState state) {
        states.push_back(state);
        if (state == TPlayState::psStop) p.stopped = true;
    };
    p.player.OnPosition = [](void*, int64_t) {}; // positions queue up between the states
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    if (GetParam().pauseAfterTheEnd) {
        ASSERT_TRUE(WaitBusy([&] { return p.player.State() == TPlayState::psEnd; }));
    }
    p.player.Pause();
    p.player.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return p.stopped.load(); }));
    EXPECT_EQ(states, GetParam().states);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PlayerBusyHost,
    ::testing::Values(
        TBusyHostCase{"PausedAtOnce", false, {TPlayState::psPlay, TPlayState::psPause, TPlayState::psStop}},
        TBusyHostCase{"PausedAfterTheEnd",
                      true,
                      {TPlayState::psPlay, TPlayState::psEnd, TPlayState::psPause, TPlayState::psStop}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
