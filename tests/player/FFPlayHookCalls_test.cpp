// The host's calls from inside the player's hooks, which run on the threads
// that the close of a file waits for: each one works or is refused at once,
// and never hangs. Headless, on SDL's dummy drivers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "HeadlessPlayer.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kSeekTarget = 2000000;

// 3 s with sound, a key frame every 0.2 s.
std::string Clip() {
    return MakeClip("hook-calls.mp4",
                    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                    "-f lavfi -i sine=frequency=440:duration=3 "
                    "-c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a aac -shortest");
}

enum class THook { Video, Frame, Audio };
enum class TCall { StopWaiting, Open, OpenFile, ReplaceHook, SeekWaiting };

const char* HookName(THook hook) {
    return hook == THook::Video ? "OnVideoHook" : hook == THook::Frame ? "OnFrameHook" : "OnAudioHook";
}

const char* CallName(TCall call) {
    constexpr const char* names[] = {"StopWaiting", "Open", "OpenFile", "ReplaceHook", "SeekWaiting"};
    return names[static_cast<int>(call)];
}

// Sets the hook's handler; body gets each call's position.
void SetHook(TRARiraro& player, THook hook, std::function<void(int64_t)> body) {
    switch (hook) {
    case THook::Video:
        player.VideoHook = true;
        player.SetOnVideoHook([body](void*, TBitmap&, int64_t pts, bool&) { body(pts); });
        break;
    case THook::Frame:
        player.FrameHook = true;
        player.SetOnFrameHook(
            [body](void*, uint8_t* const*, const int*, AVPixelFormat, int, int, int64_t pts) { body(pts); });
        break;
    case THook::Audio:
        player.AudioHook = true;
        player.SetOnAudioHook([body](void*, int64_t pts, uint8_t*, int, int, int) { body(pts); });
        break;
    }
}

// What the call made from the hook did.
struct TCallRecord {
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    bool result = false;
    std::string error;
    int laterCalls = 0;    // hook calls after the one that made the call
    int callsToTarget = 0; // of them, those until the first at or past the seek's target
    int replacedCalls = 0; // calls of the handler the hook set in its place

    // Waits until done holds; a call that never returns cannot be let go, so
    // the process ends then.
    void WaitFor(const char* what, const std::function<bool()>& done) {
        std::unique_lock guard(lock);
        if (changed.wait_for(guard, 20s, done)) return;
        std::fprintf(stderr, "hung: %s\n", what);
        std::fflush(stderr);
        _exit(1);
    }
};

class PlayerHookCalls : public ::testing::TestWithParam<std::tuple<THook, TCall>> {};

TEST_P(PlayerHookCalls, ReturnAtOnceAndDoWhatTheHeaderSays) {
    const struct {
        THook hook;
        TCall call;
    } c{std::get<0>(GetParam()), std::get<1>(GetParam())};
    const std::string clip = Clip(); // made before any hook runs
    THeadlessPlayer p;
    std::atomic<bool> ended{false};
    p.player.OnState = [&](void*, TPlayState state) {
        if (state == TPlayState::psStop) p.stopped = true;
        if (state == TPlayState::psEnd || state == TPlayState::psStop) ended = true;
    };
    TCallRecord record;
    std::atomic<bool> called{false};
    const auto call = [&] {
        bool result = true;
        switch (c.call) {
        case TCall::StopWaiting:
            p.player.Stop(true);
            break;
        case TCall::Open:
            result = p.player.Open(clip, nullptr, false);
            break;
        case TCall::OpenFile:
            result = p.player.OpenFile(clip, nullptr, false, false);
            break;
        case TCall::ReplaceHook:
            SetHook(p.player, c.hook, [&](int64_t) {
                std::lock_guard guard(record.lock);
                record.replacedCalls++;
                record.changed.notify_all();
            });
            break;
        case TCall::SeekWaiting:
            p.player.Seek({}, true, kSeekTarget);
            break;
        }
        std::lock_guard guard(record.lock);
        record.returned = true;
        record.result = result;
        record.error = p.player.LastError();
        record.changed.notify_all();
    };
    SetHook(p.player, c.hook, [&](int64_t pts) {
        // Once the file plays: a call during the open would end the open instead.
        if (p.player.State() != TPlayState::psPlay) return;
        if (!called.exchange(true)) {
            call();
            return;
        }
        std::lock_guard guard(record.lock);
        record.laterCalls++;
        if (pts >= kSeekTarget - 100000 && record.callsToTarget == 0)
            record.callsToTarget = record.laterCalls;
        record.changed.notify_all();
    });
    ASSERT_TRUE(p.player.Open(clip, nullptr, false)) << p.player.LastError();
    record.WaitFor("the call inside the hook", [&] { return record.returned; });

    switch (c.call) {
    case TCall::StopWaiting:
        // The stop comes once the hook has returned.
        EXPECT_TRUE(WaitUntil([&] { return p.stopped.load(); }));
        EXPECT_FALSE(p.player.FileOpen());
        break;
    case TCall::Open:
    case TCall::OpenFile: {
        EXPECT_FALSE(record.result);
        EXPECT_EQ(record.error, std::string("A file cannot be opened inside ") + HookName(c.hook) +
                                    ": open it after the hook has returned.");
        // The file plays on: the hook goes on being called.
        record.WaitFor("the hook after the refused open", [&] { return record.laterCalls >= 3 || ended; });
        std::lock_guard guard(record.lock);
        EXPECT_GE(record.laterCalls, 3);
        break;
    }
    case TCall::ReplaceHook: {
        // The handler set inside takes the next calls; the first one none.
        record.WaitFor("the replaced hook", [&] { return record.replacedCalls >= 3 || ended; });
        std::lock_guard guard(record.lock);
        EXPECT_GE(record.replacedCalls, 3);
        EXPECT_EQ(record.laterCalls, 0);
        break;
    }
    case TCall::SeekWaiting: {
        // The seek is made: the hook soon gets the new position, long before
        // the file could have played there (some 50 pictures, 90 blocks of sound).
        record.WaitFor("the hook at the new position", [&] { return record.callsToTarget > 0 || ended; });
        std::lock_guard guard(record.lock);
        EXPECT_GT(record.callsToTarget, 0);
        EXPECT_LE(record.callsToTarget, 20);
        break;
    }
    }
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Calls, PlayerHookCalls,
                         ::testing::Combine(::testing::Values(THook::Video, THook::Frame, THook::Audio),
                                            ::testing::Values(TCall::StopWaiting, TCall::Open,
                                                              TCall::OpenFile, TCall::ReplaceHook,
                                                              TCall::SeekWaiting)),
                         [](const auto& info) {
                             return std::string(HookName(std::get<0>(info.param))) + "_" +
                                    CallName(std::get<1>(info.param));
                         });

} // namespace
} // namespace rvn::test
