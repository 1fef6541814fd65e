// The output side of whole conversions: bitstream filters, subtitles (text to
// text, bitmaps painted onto video), two-pass encoding and forced key frames.

#include <cstdio>
#include <fstream>

#include "converter/ConversionTestSupport.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// Each test runs a whole conversion through Convert, writing to the fixture's dir or to a null
// output, and then judges what was written with outside tools: ffprobe for streams and packets,
// ffmpeg for pixels and subtitle text. Convert's result is asserted first, because a failed run
// would leave nothing meaningful to inspect. The parameterized suites share one test body and vary
// the codec and container. This line registers the environment while statics are initialized, so
// it exists before the tests run; googletest takes ownership of the pointer.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// The luma plane of picture n of a 64x48 file.
std::string LumaOf(const std::string& file, int n) {
    // The C++ literal yields one backslash before the comma, which keeps the filter parser from
    // ending the select filter there. Output is one gray byte per pixel without padding, so a full
    // picture is 64 * 48 = 3072 bytes.
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -vf " +
                      ShellQuote("select=eq(n\\," + std::to_string(n) + ")") +
                      " -frames:v 1 -f rawvideo -pix_fmt gray -");
}

// How many pixels of the subtitle's box are white.
int WhiteInBox(const std::string& luma) {
    // Rows are 64 bytes, so x=10, y=2 is byte 138. The cast matters where char is signed, since
    // 255 would otherwise compare as -1. A short or empty picture makes at() throw instead of
    // counting wrongly.
    int white = 0;
    for (int y = kBoxTop; y <= kBoxBottom; y++)
        for (int x = kBoxLeft; x <= kBoxRight; x++)
            white += static_cast<unsigned char>(luma.at(static_cast<size_t>(y) * 64 + x)) >= 250;
    return white;
}

TEST_F(TranscodeTest, ABitmapSubtitleIsPaintedOntoTheVideoWhileItIsShown) {
    const std::string output = dir + "/burnt.mkv";
    // The encoder is lossless, so the painted pixels reach the check unchanged by compression.
    const TConversion run =
        Convert(BitmapSubtitleClip(), "", output, "-filter_complex [0:v][0:s]overlay[v] -map [v] -c:v ffv1");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    // Both edges belong to the box, hence the + 1 on each side.
    const int box = (kBoxRight - kBoxLeft + 1) * (kBoxBottom - kBoxTop + 1);
    EXPECT_EQ(WhiteInBox(LumaOf(output, 15)), box) << "0.6 s: shown";
    // At 25 pictures a second, picture n is shown at n * 0.04 s. Outside the subtitle's time the
    // bound is a quarter of the box, not zero, so the video itself may have some bright pixels
    // there.
    EXPECT_LT(WhiteInBox(LumaOf(output, 5)), box / 4) << "0.2 s: not yet";
    EXPECT_LT(WhiteInBox(LumaOf(output, 24)), box / 4) << "0.96 s: over";
    EXPECT_EQ(Probe(output, "-count_frames")["streams"][0]["nb_read_frames"].AsNumber(), 25);
}

// The codec serves three times: as encoder name, as the codec_name expected from the probe and as
// the test's name, so it may hold only letters, digits and underscores.
struct TSubtitleCase {
    const char* container;
    const char* codec;
};
// Found by googletest through argument-dependent lookup; without it a failing case would be shown
// as raw bytes.
void PrintTo(const TSubtitleCase& c, std::ostream* os) {
    *os << c.codec;
}

class TextSubtitleTest : public TranscodeTest, public ::testing::WithParamInterface<TSubtitleCase> {};

// The subtitles of a file as SRT, as the ffmpeg tool converts them.
std::string AsSrt(const std::string& file) {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -map 0:s -f srt -");
}

TEST_P(TextSubtitleTest, KeepsEveryEventWithItsTimesAndText) {
    const TSubtitleCase& c = GetParam();
    const std::string output = dir + "/out." + c.container;
    const TConversion run = Convert(TextSubtitleClip(), "", output, std::string("-c:v copy -c:s ") + c.codec);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    EXPECT_EQ(Probe(output)["streams"][1]["codec_name"].Str(), c.codec);
    const std::string srt = AsSrt(output);
    // The comparison is exact to the millisecond. ASS stores hundredths of a second, so event
    // times in the clip must be multiples of 10 ms to survive it.
    EXPECT_EQ(srt, "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n2\n00:00:01,500 --> 00:00:02,000\nWorld\n\n"
                   "3\n00:00:02,500 --> 00:00:03,000\nAgain\n\n");
    // The ffmpeg tool gives the same events.
    const std::string reference = dir + "/reference." + c.container;
    RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(TextSubtitleClip()) + " -c:v copy -c:s " +
               c.codec + " " + ShellQuote(reference));
    EXPECT_EQ(srt, AsSrt(reference));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextSubtitleTest,
                         ::testing::Values(TSubtitleCase{"mp4", "mov_text"}, TSubtitleCase{"mkv", "ass"}),
                         [](const auto& info) { return std::string(info.param.codec); });

// The first bytes of a file.
std::string Head(const std::string& file, size_t count) {
    std::ifstream in(file, std::ios::binary);
    // The buffer is cut to what was really read, so a short file gives fewer bytes and a missing
    // one an empty string, neither of which equals a full start code.
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

TEST_F(TranscodeTest, TheAnnexBFilterTurnsCopiedH264IntoStartCodes) {
    // A raw muxer writes the packets as they come: the filter's work shows.
    const std::string startCode("\x00\x00\x00\x01", 4);
    // Numbers the outputs raw0 to raw2, so that no case can pass on a file left by the one before.
    int n = 0;
    for (const auto& [bsf, startsWithCode] :
         {std::pair{"", false}, std::pair{"-bsf:v h264_mp4toannexb", true},
          std::pair{"-vbsf h264_mp4toannexb", true}}) {
        const std::string output = dir + "/raw" + std::to_string(n++) + ".h264data";
        const TConversion run =
            Convert(ConversionClip(), "", output, std::string("-map 0:v -c:v copy -f data ") + bsf);
        ASSERT_TRUE(run.finished) << run.openError << run.message;
        // MP4 stores H.264 with a length before each unit, so without the filter the first four
        // bytes are a length.
        EXPECT_EQ(Head(output, 4) == startCode, startsWithCode) << bsf;
    }
}

TEST_F(TranscodeTest, ACopyThroughTheAnnexBFilterIntoMpegTsDecodes) {
    const std::string output = dir + "/out.ts";
    const TConversion run =
        Convert(ConversionClip(), "", output, "-c:v copy -bsf:v h264_mp4toannexb -c:a copy");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    EXPECT_EQ(DecodeErrors(output), "");
    // Equal counts show that the filter and the muxer neither lost nor split video packets.
    EXPECT_EQ(ProbePackets(output, "v:0").Size(), ProbePackets(ConversionClip(), "v:0").Size());
}

struct TTwoPassCase {
    const char* name;
    const char* options; // the encoder and the container's options
    const char* extension;
};
void PrintTo(const TTwoPassCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoPassTest : public TranscodeTest, public ::testing::WithParamInterface<TTwoPassCase> {};

TEST_P(TwoPassTest, LandsNearTheTargetBitRateWithTheLogBesideTheOutput) {
    const TTwoPassCase& c = GetParam();
    const std::string output = dir + "/two-pass." + c.extension;
    const std::string options = std::string("-an -b:v 300k ") + c.options;
    // Both passes need the same options and output path: the log's name is derived from the path,
    // and the second pass reads what the first one wrote.
    const TConversion first = Convert(ConversionClip(), "", output, options + " -pass 1");
    ASSERT_TRUE(first.finished) << first.openError << first.message;
    EXPECT_TRUE(std::filesystem::exists(output + "-ffencoder2pass-0.log"));
    EXPECT_FALSE(std::filesystem::exists("ffencoder2pass-0.log")) << "nothing in the working folder";
    const TConversion second = Convert(ConversionClip(), "", output, options + " -pass 2");
    ASSERT_TRUE(second.finished) << second.openError << second.message;
    const double rate = Probe(output)["streams"][0]["bit_rate"].AsNumber();
    // Within 10 percent: 270 to 330 kbit/s.
    EXPECT_NEAR(rate, 300000, 30000);
}

TEST_P(TwoPassTest, ASecondPassWithoutItsLogFailsAndLeavesNoFile) {
    const TTwoPassCase& c = GetParam();
    const std::string output = dir + "/two-pass." + c.extension;
    const TConversion run =
        Convert(ConversionClip(), "", output, std::string("-an -b:v 300k -pass 2 ") + c.options);
    // Opening succeeds; the absent log only shows once the conversion runs, so the error is in
    // message and not in openError.
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.message,
              "Error reading log file \"" + output + "-ffencoder2pass-0.log\" for pass-2 encoding");
    EXPECT_FALSE(std::filesystem::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoPassTest,
                         ::testing::Values(TTwoPassCase{"libx264", "-c:v libx264 -preset veryfast", "mp4"},
                                           TTwoPassCase{"mpeg4", "-c:v mpeg4", "avi"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscodeTest, APassLogPrefixNamesTheLogFile) {
    const std::string prefix = dir + "/stats";
    // With no output file to name the log after, the prefix alone decides where it goes; "-0.log"
    // is appended.
    const TConversion run =
        Convert(ConversionClip(), "", "-", "-an -f null -c:v mpeg4 -b:v 300k -pass 1 -passlogfile " + prefix);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    std::ifstream log(prefix + "-0.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    EXPECT_EQ(line.rfind("in:0 out:0 type:1 ", 0), 0u) << line;
}

// The key times are in seconds and ascending, since they are compared by position with those found
// in the file.
struct TKeyFrameCase {
    const char* name;
    const char* options;
    std::vector<double> keyTimes;
};
void PrintTo(const TKeyFrameCase& c, std::ostream* os) {
    *os << c.name;
}

class ForcedKeyFrameTest : public TranscodeTest, public ::testing::WithParamInterface<TKeyFrameCase> {};

TEST_P(ForcedKeyFrameTest, GivesKeyFramesOnlyAtTheForcedTimes) {
    const TKeyFrameCase& c = GetParam();
    const std::string output = dir + "/keys.mkv";
    // Without forcing, neither encoder makes another key frame in 4 s.
    const TConversion run = Convert(ConversionClip(), "", output, std::string("-an -g 1000 ") + c.options);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const std::vector<double> keys = KeyFrameTimes(output);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(keys.size(), c.keyTimes.size());
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_NEAR(keys[i], c.keyTimes[i], 0.001) << i;
}

// The first picture is a key frame even when 0 is not listed, as in the unsorted case. For the
// expression, t=0 passes with n_forced 0; the next needs t >= 1.5, and pictures lie at 1.48 and
// 1.52, so 1.52 is taken; then 3.0 matches exactly, and 4.5 is past the clip's end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForcedKeyFrameTest,
    ::testing::Values(
        TKeyFrameCase{
            "times", "-c:v libx264 -preset veryfast -sc_threshold 0 -force_key_frames 0,1,2", {0, 1, 2}},
        TKeyFrameCase{"unsorted_times", "-c:v mpeg4 -force_key_frames 2.4,0.6", {0, 0.6, 2.4}},
        TKeyFrameCase{"expression", "-c:v mpeg4 -force_key_frames expr:gte(t,n_forced*1.5)", {0, 1.52, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscodeTest, AnInvalidKeyFrameExpressionIsNamed) {
    const TConversion run = Convert(VideoClip(), "", "-", "-f null -c:v mpeg4 -force_key_frames expr:gte(t,");
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    // The message quotes the expression without its "expr:" prefix.
    EXPECT_EQ(run.message, "Invalid force_key_frames expression \"gte(t,\"");
}

} // namespace
} // namespace rvn::test
