// Files at the edges of what the player meets: pictures one pixel wide or
// high, an MP3 with a cover picture, a file shorter than the host's handler of
// its open. Headless, on SDL's dummy drivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessPlayer.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Pictures with a side of one pixel

struct TSizeCase {
    const char* name;
    const char* size; // as the scale filter takes it
    int width, height;
};
inline void PrintTo(const TSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerTinyPicture : public ::testing::TestWithParam<TSizeCase> {};

// One second of red, lossless, so that the picture keeps its colour.
std::string RedClip(const TSizeCase& c) {
    return MakeClip(std::string("odd-red-") + c.name + ".mkv",
                    std::string("-f lavfi -i color=c=red:size=64x64:rate=25:duration=1 -vf scale=") + c.size +
                        " -c:v ffv1");
}

TEST_P(PlayerTinyPicture, PlaysToItsEndShowingItsColour) {
    const TSizeCase& c = GetParam();
    const std::string clip = RedClip(c);
    THeadlessPlayer p;
    std::atomic<bool> ended{false};
    p.player.OnState = [&](void*, TPlayState state) {
        if (state == TPlayState::psEnd) ended = true;
        if (state == TPlayState::psStop) p.stopped = true;
    };
    ASSERT_TRUE(p.player.Open(clip, nullptr, false)) << p.player.LastError();
    EXPECT_EQ(p.frameWidth, c.width);
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
    EXPECT_FALSE(p.stopped) << "ended by a failure, not by its end";
    EXPECT_GT(p.player.FrameCounts().Shown, 0);
    // The last picture stays shown: red, whatever size it is drawn at.
    const TBitmap frame = p.player.CurrentFrame();
    ASSERT_FALSE(frame.Empty());
    const uint8_t* pixel = frame.Row(frame.Height / 2) + frame.Width / 2 * 4; // B, G, R, A
    EXPECT_GT(pixel[2], 200);
    EXPECT_LT(pixel[1], 60);
    EXPECT_LT(pixel[0], 60);
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayerTinyPicture,
                         ::testing::Values(TSizeCase{"OneByOne", "1:1", 1, 1},
                                           TSizeCase{"OneWide", "1:32", 1, 32},
                                           TSizeCase{"OneHigh", "33:1", 33, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An MP3 with a cover picture

// 2 s of sound that starts 25 ms late (the encoder's delay), with a PNG cover
// whose stream starts there too.
std::string CoverClip() {
    return MakeClip("odd-cover.mp3",
                    "-f lavfi -i sine=duration=2 -f lavfi -i testsrc=size=64x64:rate=1:duration=1 "
                    "-map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic "
                    "-id3v2_version 3");
}

// The cover has no time of its own: it is at its stream's start, which is the
// file's start here.
TEST(PlayerCoverPicture, IsAtTheStartOfTheFileForTheSnapshotAndTheHooks) {
    const std::string clip = CoverClip();
    THeadlessPlayer p;
    std::mutex lock;
    std::vector<int64_t> hookTimes;
    p.player.VideoHook = true;
    p.player.SetOnVideoHook([&](void*, TBitmap&, int64_t pts, bool&) {
        std::lock_guard guard(lock);
        hookTimes.push_back(pts);
    });
    p.player.FrameHook = true;
    p.player.SetOnFrameHook([&](void*, uint8_t* const*, const int*, AVPixelFormat, int, int, int64_t pts) {
        std::lock_guard guard(lock);
        hookTimes.push_back(pts);
    });
    ASSERT_TRUE(p.player.Open(clip, nullptr, false)) << p.player.LastError();
    int64_t pts = AV_NOPTS_VALUE;
    ASSERT_TRUE(WaitUntil([&] { return !p.player.CurrentFrame(&pts).Empty(); }));
    EXPECT_EQ(pts, 0);
    p.player.Stop(true);
    std::lock_guard guard(lock);
    ASSERT_FALSE(hookTimes.empty());
    for (const int64_t time : hookTimes)
        EXPECT_EQ(time, 0);
}

// ---------------------------------------------------------------------------
// The order of the reports

// A file shorter than the handler of its open takes: its sound plays out and
// its decoder drains while the handler runs (the decoder waits for the sound
// to be taken, so the handler outlasts the file). The host still hears of the
// play first, then of positions, then of the end.
class PlayerReportOrder : public ::testing::TestWithParam<bool> {};

TEST_P(PlayerReportOrder, NoPositionNorEndComesBeforePlay) {
    const std::string clip =
        MakeClip("odd-half-second.wav", "-f lavfi -i sine=frequency=440:duration=0.5 -c:a pcm_s16le");
    THeadlessPlayer p;
    p.player.TriggerEventInMainThread = GetParam();
    std::mutex lock;
    std::vector<std::string> reports;
    const auto report = [&](const std::string& what) {
        std::lock_guard guard(lock);
        reports.push_back(what);
    };
    p.player.OnFileOpen = [&](void*, int64_t, int, int, int&, int&) {
        report("open");
        std::this_thread::sleep_for(700ms);
    };
    p.player.OnState = [&](void*, TPlayState state) {
        report(state == TPlayState::psPlay   ? "play"
               : state == TPlayState::psEnd  ? "end"
               : state == TPlayState::psStop ? "stop"
                                             : "other");
        if (state == TPlayState::psStop) p.stopped = true;
    };
    p.player.OnPosition = [&](void*, int64_t) { report("position"); };
    ASSERT_TRUE(p.player.Open(clip, nullptr, false)) << p.player.LastError();
    const auto has = [&](const char* what) {
        std::lock_guard guard(lock);
        return std::find(reports.begin(), reports.end(), what) != reports.end();
    };
    EXPECT_TRUE(WaitUntil([&] { return has("end"); }));
    p.player.Stop(true);
    EXPECT_TRUE(WaitUntil([&] { return p.stopped.load(); }));
    std::lock_guard guard(lock);
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0], "open");
    EXPECT_EQ(reports[1], "play");
    const auto end = std::find(reports.begin(), reports.end(), "end");
    EXPECT_NE(std::find(reports.begin() + 2, end, "position"), end) << "a position before the end";
    EXPECT_EQ(reports.back(), "stop");
}

INSTANTIATE_TEST_SUITE_P(Delivery, PlayerReportOrder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InMainThread" : "InEventThread"; });

} // namespace
} // namespace rvn::test
