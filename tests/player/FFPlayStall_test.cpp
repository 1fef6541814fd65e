// Inputs that stall after part of a file: a FIFO whose writer sends 2 s of a
// clip and then holds it open without a word more, read directly or through
// a concat list. What came plays; the position never runs past it; the read
// time-out ends the file as its end does, a stop or the destruction ends it
// at once (a stall during the open is PlayerSilentFifo's). Headless, on SDL's
// dummy drivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessPlayer.h"
#include "PlayerTestSupport.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// 2 s of pictures and sound in MPEG-TS, which streams.
std::string TwoSecondClip() {
    return MakeClip("stall-2s.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                                   "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg2video -c:a mp2");
}

// The end of the data (2 s) and a little more: the last sound frame may end
// a few milliseconds later.
constexpr int64_t kDataEnd = 2100000;

enum class TStallEnd { ReadTimeout, Stop, Destroy };
struct TStallCase {
    const char* name;
    TStallEnd end;
    bool throughList;
    // The open probes a tenth of a second, so that the stall comes while
    // playing; else it probes all that came and stalls in its probing (a list
    // probes its files so always).
    bool shortProbe;
};
inline void PrintTo(const TStallCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerStalledInput : public ::testing::TestWithParam<TStallCase> {};

TEST_P(PlayerStalledInput, PlaysWhatCameAndEndsWithoutRunningPastIt) {
    const TStallCase& c = GetParam();
    const std::string clip = TwoSecondClip();
    const std::string dir = MakeTempDir();
    std::optional<TFifo> fifo(std::in_place, dir + "/stall.ts", TFifoWriter::FileThenSilent, clip);
    std::string file = fifo->Path();
    if (c.throughList) {
        file = dir + "/list.ffconcat";
        WriteFixture(file, "ffconcat version 1.0\nfile 'stall.ts'\n");
    }
    std::optional<THeadlessPlayer> p(std::in_place);
    std::mutex lock;
    std::vector<TPlayState> states;
    std::vector<int64_t> positions;
    p->player.OnState = [&](void*, TPlayState state) {
        std::lock_guard guard(lock);
        states.push_back(state);
        if (state == TPlayState::psStop) p->stopped = true;
    };
    p->player.OnPosition = [&](void*, int64_t pts) {
        std::lock_guard guard(lock);
        positions.push_back(pts);
    };
    const auto hasState = [&](TPlayState state) {
        std::lock_guard guard(lock);
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    const auto lastPosition = [&] {
        std::lock_guard guard(lock);
        return positions.empty() ? int64_t{-1} : positions.back();
    };
    // Without a time-out the stall lasts until the stop.
    p->player.SetReadTimeout(c.end == TStallEnd::ReadTimeout ? 2000 : 0);
    if (c.shortProbe) p->player.Options.opt_default("analyzeduration", "100000");
    {
        // A read blocked for good in the stalled input would keep the open waiting.
        const THangGuard guard("the open of a stalled input", 20s);
        ASSERT_TRUE(p->player.Open(file, nullptr, false)) << p->player.LastError();
    }
    if (c.end == TStallEnd::ReadTimeout) {
        // The time-out ends the file as its end does, in its own words.
        EXPECT_TRUE(WaitUntil([&] { return hasState(TPlayState::psEnd); }, 30s));
        EXPECT_EQ(p->player.LastError(), "connecting/reading timeout");
    } else {
        // Most of what came has played; the input stalls for as long again
        // (the clocks would run on meanwhile).
        ASSERT_TRUE(WaitUntil([&] { return lastPosition() >= 1500000; }, 30s)) << lastPosition();
        WaitUntil([] { return false; }, 2s); // taking the positions meanwhile
    }
    {
        // A reader blocked for good in the stalled input would keep the stop waiting.
        const THangGuard guard("the end of a stalled input", 20s);
        if (c.end == TStallEnd::Destroy)
            p.reset();
        else
            p->player.Stop(true);
    }
    if (p) {
        EXPECT_TRUE(WaitUntil([&] { return p->stopped.load(); }));
        EXPECT_FALSE(p->player.FileOpen());
    }
    std::lock_guard guard(lock);
    ASSERT_FALSE(positions.empty());
    EXPECT_GE(positions.back(), 1000000);
    EXPECT_LE(*std::max_element(positions.begin(), positions.end()), kDataEnd);
    p.reset();
    fifo.reset();
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlayerStalledInput,
    ::testing::Values(TStallCase{"ReadTimeout", TStallEnd::ReadTimeout, false, true},
                      TStallCase{"Stop", TStallEnd::Stop, false, true},
                      TStallCase{"Destroy", TStallEnd::Destroy, false, true},
                      TStallCase{"ReadTimeoutInProbing", TStallEnd::ReadTimeout, false, false},
                      TStallCase{"ListReadTimeout", TStallEnd::ReadTimeout, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO named by a list that its writer fills and closes plays to its end:
// nothing of the above costs a list its FIFOs.
TEST(PlayerStalledInput, AListOfAFifoThatIsWrittenPlaysToItsEnd) {
    const std::string clip = TwoSecondClip();
    const std::string dir = MakeTempDir();
    {
        const TFifo fifo(dir + "/whole.ts", TFifoWriter::File, clip);
        WriteFixture(dir + "/list.ffconcat", "ffconcat version 1.0\nfile 'whole.ts'\n");
        THeadlessPlayer p;
        std::atomic<bool> ended{false};
        p.player.OnState = [&](void*, TPlayState state) {
            if (state == TPlayState::psEnd) ended = true;
        };
        ASSERT_TRUE(p.player.Open(dir + "/list.ffconcat", nullptr, false)) << p.player.LastError();
        EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 30s));
        EXPECT_EQ(p.player.LastError(), "");
        p.player.Stop(true);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace rvn::test
