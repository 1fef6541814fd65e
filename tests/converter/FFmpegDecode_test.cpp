// Packets that are not decoded: stream copies keep every packet with strictly
// increasing times and begin on a key frame.

#include "converter/ConversionTestSupport.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// H.264 with a key frame every second and AAC, 4 s.
std::string KeyEverySecondClip() {
    return MakeClip(
        "copy-key-every-second.mp4",
        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
        "-f lavfi -i sine=sample_rate=44100:duration=4 "
        "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -c:a aac");
}

int PacketCount(const std::string& file, const std::string& stream) {
    return static_cast<int>(ProbePackets(file, stream).Size());
}

TEST_F(TranscodeTest, ACopyFromMp4ToMatroskaKeepsEveryPacketWithIncreasingDts) {
    const std::string input = ConversionClip();
    const std::string output = dir + "/copy.mkv";
    TMuxedTimes muxed;
    const TConversion run = Convert(input, "", output, "-c copy -debug_ts");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    for (const char* stream : {"v:0", "a:0"})
        EXPECT_EQ(PacketCount(output, stream), PacketCount(input, stream)) << stream;
    for (const char* type : {"video", "audio"}) {
        EXPECT_EQ(static_cast<int>(muxed.Dts(type).size()),
                  PacketCount(input, type[0] == 'v' ? "v:0" : "a:0"));
        EXPECT_EQ(muxed.FirstNotIncreasing(type), -1) << type;
    }
    EXPECT_EQ(Probe(output)["streams"][0]["codec_name"].Str(), "h264");
    EXPECT_EQ(DecodeErrors(output), "");
}

TEST_F(TranscodeTest, ACopyWithAnInputSeekStartsOnTheKeyFrameBeforeIt) {
    const std::string output = dir + "/seek.mkv";
    const TConversion run = Convert(KeyEverySecondClip(), "-ss 1.5", output, "-c copy");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const JsonValue packets = ProbePackets(output, "v:0");
    ASSERT_GT(packets.Size(), 0u);
    EXPECT_EQ(packets[0]["flags"].Str().front(), 'K');
    // From the key frame at 1 s to the end: three seconds of pictures.
    EXPECT_EQ(packets.Size(), 75u);
    EXPECT_EQ(DecodeErrors(output), "");
}

TEST_F(TranscodeTest, CopiedTimesStartAtZeroUnlessTheInputCopiesThem) {
    // The clip starts at 11.4 s.
    for (const auto& [inputOptions, start] : {std::pair{"", 0.0}, std::pair{"-copyts", 11.4}}) {
        const std::string output = dir + "/copy" + inputOptions + ".mkv";
        const TConversion run = Convert(StandardClip("start-offset.ts"), inputOptions, output, "-c copy");
        ASSERT_TRUE(run.finished) << run.openError << run.message;
        const JsonValue packets =
            ParseJson(RunCommand("ffprobe -v error -of json -select_streams v:0 -show_entries "
                                 "packet=pts_time -read_intervals %+#1 " +
                                 ShellQuote(output)))["packets"];
        ASSERT_GT(packets.Size(), 0u);
        EXPECT_NEAR(packets[0]["pts_time"].AsNumber(), start, 0.05) << "\"" << inputOptions << "\"";
    }
}

TEST_F(TranscodeTest, ACopiedSubtitleStreamKeepsItsEvents) {
    const std::string input = StandardClip("two-audio-sub.mkv");
    const std::string output = dir + "/subtitles.mkv";
    const TConversion run = Convert(input, "", output, "-map 0:v -map 0:s -c copy");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    EXPECT_EQ(Probe(output)["streams"][1]["codec_name"].Str(), "subrip");
    EXPECT_EQ(PacketCount(output, "s:0"), PacketCount(input, "s:0"));
}

} // namespace
} // namespace rvn::test
