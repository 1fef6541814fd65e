// The player component driven as a host drives it: opens that overlap, stops
// during a silent open, the settings' limits, headless on SDL's dummy drivers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "player/FFPlay.h"
#include "support/MediaClips.h"
#include "support/StallingServer.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

using namespace std::chrono_literals;

// A headless player with its libraries, counting what it reports.
struct THeadlessPlayer {
    TRARiraro player;
    std::atomic<int> openFailed{0};
    std::atomic<int> fileOpens{0};
    int frameWidth = 0;
    std::atomic<bool> stopped{false};

    THeadlessPlayer() {
        EXPECT_TRUE(player.LoadAVLib("", true)) << player.LastError();
        player.VideoDriver = TVideoDriver::vdDummy;
        player.AudioDriver = TAudioDriver::adDummy;
        player.OnOpenFailed = [this](void*) { openFailed++; };
        player.OnFileOpen = [this](void*, int64_t, int width, int, int&, int&) {
            frameWidth = width;
            fileOpens++;
        };
        player.OnState = [this](void*, TPlayState state) {
            if (state == TPlayState::psStop) stopped = true;
        };
    }
};

std::string Clip() {
    return test::StandardClip("h264-aac.mp4");
}

TEST(PlayerComponent, AnOpenDuringAnOpenIsRefusedAndLeavesTheFirstAlone) {
    test::TStallingServer silent;
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.OpenFile(silent.Url(), nullptr, false, false));
    EXPECT_FALSE(p.player.Open(Clip(), nullptr, false));
    EXPECT_EQ(p.player.LastError(), "Current trying open is not completed.");
    EXPECT_EQ(p.openFailed, 0);
    EXPECT_TRUE(p.player.opening);
    // The first open is still waiting for its server; a stop ends it.
    p.player.Stop(false);
    EXPECT_TRUE(test::WaitUntil([&] { return p.openFailed == 1; }, 5s));
    EXPECT_TRUE(test::WaitUntil([&] { return !p.player.opening; }, 5s));
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

TEST(PlayerComponent, AStopDuringASilentOpenFailsTheOpenWithinASecond) {
    test::TStallingServer silent;
    THeadlessPlayer p;
    std::atomic<bool> failedBeforeReturn{false};
    std::chrono::steady_clock::time_point stoppedAt{};
    std::thread stopper([&] {
        // Wait until the read thread is inside its blocking open, then stop.
        while (!p.player.OpeningState() || p.player.io_start_time == INT64_MAX)
            std::this_thread::sleep_for(1ms);
        stoppedAt = std::chrono::steady_clock::now();
        p.player.Stop(false);
    });
    const bool opened = p.player.Open(silent.Url(), nullptr, false);
    const auto returnedAt = std::chrono::steady_clock::now();
    failedBeforeReturn = p.openFailed == 1;
    stopper.join();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(failedBeforeReturn); // OnOpenFailed comes before Open returns
    EXPECT_LT(returnedAt - stoppedAt, 1s);
    const std::string error = p.player.LastError();
    EXPECT_TRUE(error == "connecting/reading canceled" || error == "connecting/reading broken") << error;
    EXPECT_FALSE(p.player.opening);
}

TEST(PlayerComponent, WithNothingOpenTheCallsDoNothing) {
    THeadlessPlayer p;
    EXPECT_TRUE(p.player.Paused());
    EXPECT_FALSE(p.player.FileOpen());
    p.player.Seek({}, true, AV_NOPTS_VALUE);
    p.player.Pause();
    p.player.Resume();
    p.player.Stop(true);
    EXPECT_TRUE(p.player.CurrentFrame().Empty());
    EXPECT_EQ(p.player.CurrentPTS(), -1);
    EXPECT_EQ(p.openFailed, 0);
}

TEST(PlayerComponent, SpeedAndVolumeStayWithinTheirRanges) {
    THeadlessPlayer p;
    const struct {
        double set, speed;
    } speeds[] = {{0, 0.1}, {-3, 0.1}, {100, 8}, {2, 2}, {NAN, 1}};
    for (const auto& c : speeds) {
        p.player.SetPlaybackSpeed(c.set);
        EXPECT_DOUBLE_EQ(p.player.PlaybackSpeed(), c.speed) << c.set;
    }
    const struct {
        int set, volume;
    } volumes[] = {{-5, 0}, {500, 128}, {64, 64}};
    for (const auto& c : volumes) {
        p.player.SetAudioVolume(c.set);
        EXPECT_EQ(p.player.AudioVolume, c.volume) << c.set;
    }
}

TEST(PlayerComponent, WithoutSDLAnOpenIsRefused) {
    TRARiraro player;
    ASSERT_TRUE(player.LoadAVLib("", false));
    EXPECT_FALSE(player.Open(Clip(), nullptr, false));
    EXPECT_EQ(player.LastError(), "SDL not loaded.");
    EXPECT_FALSE(player.opening);
}

TEST(PlayerComponent, NoDisplayMeansNoVideoForThatOpenOnly) {
    THeadlessPlayer p;
    p.player.DisableDisplay = true;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_EQ(p.frameWidth, -1);
    EXPECT_FALSE(p.player.DisableVideo);
    p.player.Stop(true);
    p.player.DisableDisplay = false;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_EQ(p.frameWidth, 64);
    p.player.Stop(true);
    EXPECT_TRUE(test::WaitUntil([&] { return p.stopped.load(); }, 5s));
}

TEST(PlayerComponent, AHostlessOpenIgnoresAStaleWindowId) {
    test::TEnvScope stale("SDL_WINDOWID", "1");
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_EQ(std::getenv("SDL_WINDOWID"), nullptr);
    p.player.Stop(true);
}

TEST(PlayerComponent, ABadFileFailsWithTheLibrarysTextAndOnOpenFailed) {
    THeadlessPlayer p;
    EXPECT_FALSE(p.player.Open(test::FixtureDir() + "/no-such-file.mp4", nullptr, false));
    EXPECT_NE(p.player.LastError().find("No such file or directory"), std::string::npos) << p.player.LastError();
    EXPECT_EQ(p.openFailed, 1);
    EXPECT_FALSE(p.player.opening);
    // The player is ready for the next file.
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

} // namespace
} // namespace rvn
