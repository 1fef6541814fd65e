// Files cut short, as a partly downloaded file is: an MP4 whose index (at its
// start) names samples that are not there, a Matroska file without its end.
// The player shows what there is and reports the end soon after it, by its own
// position reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "HeadlessPlayer.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

const std::string kPictures = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 ";
const std::string kSound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 ";
const std::string kH264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 ";

struct TCutCase {
    const char* name;
    const char* source;    // file name of the whole clip in the fixture folder
    std::string (*make)(); // the ffmpeg tool's arguments for it
    int percent;           // of its bytes kept
};
inline void PrintTo(const TCutCase& c, std::ostream* os) {
    *os << c.name;
}

// The first `percent` of a clip's bytes, as a fixture of its own.
std::string CutClip(const TCutCase& c) {
    const std::string whole = MakeClip(c.source, c.make());
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string path = FixtureDir() + "/" + c.name + "-cut" + std::string(std::strrchr(c.source, '.'));
    WriteFixture(path, bytes.substr(0, bytes.size() * c.percent / 100));
    return path;
}

// Where the last frame that the ffmpeg tool decodes from the file ends, in
// microseconds from the file's start.
int64_t PlayableLength(const std::string& file) {
    const JsonValue probe = ParseJson(RunCommand("ffprobe -v quiet -of json -show_entries format=start_time:"
                                                 "frame=best_effort_timestamp_time,duration_time " +
                                                 ShellQuote(file)));
    const double start = probe["format"]["start_time"].AsNumber();
    double end = start;
    const JsonValue& frames = probe["frames"];
    for (size_t i = 0; i < frames.Size(); i++)
        if (frames[i].Has("best_effort_timestamp_time"))
            end = std::max(end,
                           frames[i]["best_effort_timestamp_time"].AsNumber() +
                               (frames[i].Has("duration_time") ? frames[i]["duration_time"].AsNumber() : 0));
    return std::llround((end - start) * 1000000.0);
}

class PlayerCutFile : public ::testing::TestWithParam<TCutCase> {};

TEST_P(PlayerCutFile, EndsSoonAfterWhatItHas) {
    const std::string file = CutClip(GetParam());
    const int64_t playable = PlayableLength(file);
    ASSERT_GT(playable, 0);
    const int64_t limit = playable + 1000000;
    THeadlessPlayer p;
    std::atomic<bool> ended{false};
    std::atomic<int64_t> lastPosition{-1};
    p.player.OnState = [&](void*, TPlayState state) { ended = ended || state == TPlayState::psEnd; };
    p.player.OnPosition = [&](void*, int64_t pts) { lastPosition = pts; };
    ASSERT_TRUE(p.player.Open(file, nullptr, false)) << p.player.LastError();
    // The position goes past the limit only when the end is missed: the wait
    // ends at whichever comes first.
    EXPECT_TRUE(WaitUntil([&] { return ended || lastPosition > limit; }, 60s)) << "too slow";
    EXPECT_TRUE(ended) << "position " << lastPosition << " us, playable " << playable << " us";
    EXPECT_LE(lastPosition, limit);
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerCutFile,
    ::testing::Values(TCutCase{"Mp4IndexFirst30", "cut-video.mp4",
                               [] { return kPictures + kH264 + "-movflags +faststart"; }, 30},
                      TCutCase{"Mp4IndexFirst60", "cut-video.mp4",
                               [] { return kPictures + kH264 + "-movflags +faststart"; }, 60},
                      TCutCase{"Mp4IndexFirstWithSound30", "cut-sound.mp4",
                               [] { return kPictures + kSound + kH264 + "-c:a aac -movflags +faststart"; },
                               30},
                      TCutCase{"Mp4IndexFirstWithSound60", "cut-sound.mp4",
                               [] { return kPictures + kSound + kH264 + "-c:a aac -movflags +faststart"; },
                               60},
                      TCutCase{"MatroskaHalf", "cut-sound.mkv",
                               [] { return kPictures + kSound + kH264 + "-c:a aac"; }, 50}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
