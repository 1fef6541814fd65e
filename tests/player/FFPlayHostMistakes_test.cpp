// Host mistakes that must not corrupt memory: the player destroyed inside its
// own handler or hook, opens and stops from two host threads at once, seeks and window
// sizes at the ends of their ranges. Headless, on SDL's dummy drivers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "HeadlessPlayer.h"
#include "platform/MainThread.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

std::string Clip() {
    return StandardClip("h264-aac.mp4");
}

// GoogleTest shows each case of the tables below by its name.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// ---------------------------------------------------------------------------
// The player destroyed inside its own handler

enum class THandler {
    BeforeFindStreamInfo,
    FileOpen,
    OpenFailed,
    State,
    Position,
    AudioHook,
    VideoHook,
    FrameHook
};
struct TDestroyCase {
    const char* name;
    THandler handler;
    bool inMainThread; // else on the player's threads: TriggerEventInMainThread off (hooks always are)
};

// Opens a file whose handler destroys the player, and pumps the main thread
// until something ends the process; exits with "survived" after 60 s.
void DestroyInHandler(const TDestroyCase& c) {
    auto* p = new THeadlessPlayer;
    p->player.TriggerEventInMainThread = c.inMainThread;
    const auto destroy = [p] { delete p; };
    switch (c.handler) {
    case THandler::BeforeFindStreamInfo:
        p->player.OnBeforeFindStreamInfo = [destroy](void*, AVFormatContext*) { destroy(); };
        break;
    case THandler::FileOpen:
        p->player.OnFileOpen = [destroy](void*, int64_t, int, int, int&, int&) { destroy(); };
        break;
    case THandler::OpenFailed:
        p->player.OnOpenFailed = [destroy](void*) { destroy(); };
        break;
    case THandler::State:
        p->player.OnState = [destroy](void*, TPlayState) { destroy(); };
        break;
    case THandler::Position:
        p->player.OnPosition = [destroy](void*, int64_t) { destroy(); };
        break;
    case THandler::AudioHook:
        p->player.AudioHook = true;
        p->player.SetOnAudioHook([destroy](void*, int64_t, uint8_t*, int, int, int) { destroy(); });
        break;
    case THandler::VideoHook:
        p->player.VideoHook = true;
        p->player.SetOnVideoHook([destroy](void*, TBitmap&, int64_t, bool&) { destroy(); });
        break;
    case THandler::FrameHook:
        p->player.FrameHook = true;
        p->player.SetOnFrameHook(
            [destroy](void*, uint8_t* const*, const int*, AVPixelFormat, int, int, int64_t) { destroy(); });
        break;
    }
    const std::string file = c.handler == THandler::OpenFailed ? "/nonexistent/clip.mp4" : Clip();
    // From the main thread a waiting open runs the handlers of the open inside
    // it; an open that does not wait leaves them to the read thread.
    if (c.inMainThread)
        p->player.Open(file, nullptr, false);
    else
        p->player.OpenFile(file, nullptr, false, false);
    WaitUntil([] { return false; }, 60s);
    std::fprintf(stderr, "survived\n");
    _exit(0);
}

class PlayerDestroyedInHandler : public ::testing::TestWithParam<TDestroyCase> {};

TEST_P(PlayerDestroyedInHandler, EndsTheProcessWithAMessageThatNamesTheMistake) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string handler = GetParam().name;
    const std::string message =
        "Fatal: the player was destroyed inside its own " + handler.substr(0, handler.find('_')) + " handler";
    EXPECT_DEATH(DestroyInHandler(GetParam()), message);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, PlayerDestroyedInHandler,
    ::testing::Values(
        TDestroyCase{"OnBeforeFindStreamInfo_InMainThread", THandler::BeforeFindStreamInfo, true},
        TDestroyCase{"OnBeforeFindStreamInfo_InPlayerThread", THandler::BeforeFindStreamInfo, false},
        TDestroyCase{"OnFileOpen_InMainThread", THandler::FileOpen, true},
        TDestroyCase{"OnFileOpen_InPlayerThread", THandler::FileOpen, false},
        TDestroyCase{"OnOpenFailed_InMainThread", THandler::OpenFailed, true},
        TDestroyCase{"OnOpenFailed_InPlayerThread", THandler::OpenFailed, false},
        TDestroyCase{"OnState_InMainThread", THandler::State, true},
        TDestroyCase{"OnState_InPlayerThread", THandler::State, false},
        TDestroyCase{"OnPosition_InMainThread", THandler::Position, true},
        TDestroyCase{"OnPosition_InPlayerThread", THandler::Position, false},
        TDestroyCase{"OnAudioHook_InPlayerThread", THandler::AudioHook, false},
        TDestroyCase{"OnVideoHook_InPlayerThread", THandler::VideoHook, false},
        TDestroyCase{"OnFrameHook_InPlayerThread", THandler::FrameHook, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Opens and stops from two host threads at once

struct TTwoThreadsCase {
    const char* name;
    bool mainIsOne;    // the main thread is one of the two, else it only pumps
    bool inMainThread; // TriggerEventInMainThread
};

class PlayerTwoHostThreads : public ::testing::TestWithParam<TTwoThreadsCase> {};

TEST_P(PlayerTwoHostThreads, ThirtyCyclesOfOpenAndStopEachEndWithNothingOpen) {
    constexpr int kCycles = 30;
    THeadlessPlayer p;
    p.player.TriggerEventInMainThread = GetParam().inMainThread;
    const std::string clip = Clip(); // made once, before the threads
    std::atomic<int> opened{0};
    std::atomic<int> done{0};
    const auto cycles = [&] {
        for (int i = 0; i < kCycles; i++) {
            opened += p.player.Open(clip, nullptr, false);
            p.player.Stop(true);
        }
        done++;
    };
    std::thread first(cycles);
    std::thread second;
    if (GetParam().mainIsOne)
        cycles();
    else
        second = std::thread(cycles);
    // The threads' calls wait for the main thread when the events are raised there.
    const bool ended = WaitUntil([&] { return done == 2; }, 240s);
    if (!ended) {
        std::fprintf(stderr, "hung: %d of 2 threads done\n", done.load());
        _exit(1);
    }
    first.join();
    if (second.joinable()) second.join();
    // One call at a time: every open went through, and each stop ended what was open.
    EXPECT_EQ(opened, 2 * kCycles) << p.player.LastError();
    EXPECT_EQ(p.openFailed, 0);
    EXPECT_FALSE(p.player.FileOpen());
    EXPECT_FALSE(p.player.opening);
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Threads, PlayerTwoHostThreads,
                         ::testing::Values(TTwoThreadsCase{"MainAndWorker_EventsInMainThread", true, true},
                                           TTwoThreadsCase{"MainAndWorker_EventsInEventThread", true, false},
                                           TTwoThreadsCase{"TwoWorkers_EventsInMainThread", false, true},
                                           TTwoThreadsCase{"TwoWorkers_EventsInEventThread", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler's open while another thread opens is refused: that thread's call
// may be waiting for the handler to return.
TEST(PlayerTwoHostThreads, AHandlersCallDuringAnotherThreadsCallIsRefused) {
    THeadlessPlayer p;
    const std::string clip = Clip();
    std::atomic<bool> inOpen{false};
    std::atomic<bool> refused{false};
    std::string error;
    p.player.OnFileOpen = [&](void*, int64_t, int, int, int&, int&) {
        // This handler runs on the main thread while the worker's open waits for it.
        inOpen = true;
        refused = !p.player.Open(clip, nullptr, false);
        error = p.player.LastError();
    };
    std::atomic<bool> workerOpened{false};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        workerOpened = p.player.Open(clip, nullptr, false);
        workerDone = true;
    });
    const bool ended = WaitUntil([&] { return workerDone.load(); }, 60s);
    if (!ended) _exit(1); // the worker cannot be joined
    worker.join();
    EXPECT_TRUE(inOpen);
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, "Another thread is opening or stopping a file.");
    EXPECT_TRUE(workerOpened);
    p.player.Stop(true);
}

// With the events off the main thread, a stop from a second host thread at
// the end of a waiting open, as its read thread has opened the file and
// before the caller has taken it: the open fails, or it opens and is
// stopped, and the host's decoder is never left with the input that the read
// thread closes. Without video only the open's end signals the picture-queued
// event; each round stops a little later after it.
TEST(PlayerTwoHostThreads, AStopAtTheEndOfAWaitingOpenLeavesTheDecoderNoClosedInput) {
    constexpr int kRounds = 30;
    THeadlessPlayer p;
    p.player.TriggerEventInMainThread = false;
    p.player.DisableVideo = true;
    const std::string clip = Clip();
    for (int round = 0; round < kRounds; round++) {
        p.player.PictureQueuedEvent.ResetEvent();
        std::thread stopper([&, round] {
            p.player.PictureQueuedEvent.WaitFor(60000);
            std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
            p.player.Stop(false);
        });
        p.player.Open(clip, nullptr, false);
        stopper.join();
        p.player.Stop(true);
        EXPECT_FALSE(p.player.FileOpen()) << round;
        EXPECT_EQ(p.player.Decoder().FormatContext(), nullptr) << round;
    }
}

// ---------------------------------------------------------------------------
// Seeks and window sizes at the ends of their ranges

struct TSeekCase {
    const char* name;
    int64_t pts;
};

class PlayerExtremeSeek : public ::testing::TestWithParam<TSeekCase> {};

// A file that starts at 10 s: its start time moves every time position.
TEST_P(PlayerExtremeSeek, IsTakenAndTheFilePlaysOn) {
    for (const bool paused : {false, true}) {
        for (const bool byBytes : {false, true}) {
            SCOPED_TRACE(std::string(paused ? "paused" : "playing") + (byBytes ? ", bytes" : ", time"));
            THeadlessPlayer p;
            ASSERT_TRUE(p.player.Open(StandardClip("start-offset.ts"), nullptr, paused))
                << p.player.LastError();
            TSeekFlags flags;
            if (byBytes) flags = {TSeekFlag::sfByte};
            p.player.Seek(flags, false, GetParam().pts);
            EXPECT_TRUE(WaitUntil([&] { return p.player.SeekDoneEvent.IsSet(); }, 20s));
            EXPECT_TRUE(p.player.FileOpen());
            p.player.Seek({}, true, 0);
            EXPECT_TRUE(p.player.FileOpen());
            p.player.Stop(true);
        }
    }
}

// The same positions as the start and the length of the play range.
TEST_P(PlayerExtremeSeek, AsThePlayRangeIsTakenAndTheFilePlaysOn) {
    for (const int64_t duration : {GetParam().pts, INT64_MAX}) {
        THeadlessPlayer p;
        p.player.play_start = GetParam().pts;
        p.player.play_duration = duration;
        ASSERT_TRUE(p.player.Open(StandardClip("start-offset.ts"), nullptr, false)) << p.player.LastError();
        p.player.Seek({}, true, 0);
        EXPECT_TRUE(p.player.FileOpen());
        p.player.Stop(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, PlayerExtremeSeek,
                         ::testing::Values(TSeekCase{"Int64Max", INT64_MAX},
                                           TSeekCase{"NearInt64Max", INT64_MAX - 1},
                                           TSeekCase{"Int64Min", INT64_MIN},
                                           TSeekCase{"NearInt64Min", INT64_MIN + 1},
                                           TSeekCase{"MinusOne", -1}, TSeekCase{"MinusOneHour", -3600000000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TSizeCase {
    const char* name;
    int width, height;
    int shownWidth, shownHeight; // the surface after HostResized; 0: as before
};

class PlayerExtremeSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(PlayerExtremeSize, TheHostsSizeIsClampedAndTheFilePlaysOn) {
    const TSizeCase& c = GetParam();
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, true)) << p.player.LastError();
    TBitmap before;
    ASSERT_TRUE(p.player.Screenshot(before, 20000));
    // A size the host ignores is not passed on; one it takes comes back as
    // the player's screen size.
    p.player.HostResized(c.width, c.height);
    const int width = c.shownWidth ? c.shownWidth : before.Width;
    const int height = c.shownHeight ? c.shownHeight : before.Height;
    const auto resized = [&] { return p.player.ScreenWidth == width && p.player.ScreenHeight == height; };
    if (c.shownWidth) {
        EXPECT_TRUE(WaitUntil(resized)) << p.player.ScreenWidth << "x" << p.player.ScreenHeight;
    }
    TBitmap after;
    ASSERT_TRUE(p.player.Screenshot(after, 20000));
    EXPECT_EQ(after.Width, width);
    EXPECT_EQ(after.Height, height);
    p.player.Stop(true);
}

// The same sizes asked by the handler of the open: with a side of 0 or less
// the player takes the picture's size.
TEST_P(PlayerExtremeSize, TheSizeAskedAtTheOpenIsClampedAndTheFilePlays) {
    const TSizeCase& c = GetParam();
    THeadlessPlayer p;
    p.player.OnFileOpen = [&](void*, int64_t, int, int, int& width, int& height) {
        width = c.width;
        height = c.height;
    };
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, true)) << p.player.LastError();
    TBitmap shown;
    ASSERT_TRUE(p.player.Screenshot(shown, 20000));
    EXPECT_GT(shown.Width, 0);
    EXPECT_LE(shown.Width, MAX_WINDOW_WIDTH);
    EXPECT_GT(shown.Height, 0);
    EXPECT_LE(shown.Height, MAX_WINDOW_HEIGHT);
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayerExtremeSize,
                         ::testing::Values(TSizeCase{"Zero", 0, 0, 0, 0},
                                           TSizeCase{"NegativeWidth", -1, 100, 0, 0},
                                           TSizeCase{"NegativeHeight", 100, -1, 0, 0},
                                           TSizeCase{"IntMin", INT_MIN, INT_MIN, 0, 0},
                                           TSizeCase{"HugeWidth", 70000, 2, MAX_WINDOW_WIDTH, 2},
                                           TSizeCase{"HugeHeight", 2, 536870913, 2, MAX_WINDOW_HEIGHT},
                                           TSizeCase{"IntMaxWidth", INT_MAX, 2, MAX_WINDOW_WIDTH, 2},
                                           TSizeCase{"IntMaxHeight", 2, INT_MAX, 2, MAX_WINDOW_HEIGHT}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
