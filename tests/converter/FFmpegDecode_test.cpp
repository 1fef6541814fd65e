// Packets that are not decoded: stream copies keep every packet with strictly
// increasing times and begin on a key frame. Decoding that goes wrong: corrupt
// pictures and the share of failed decodes end a conversion as they end the
// ffmpeg tool's.

#include <fstream>
#include <set>

#include "converter/ConversionTestSupport.h"
#include "support/LogCapture.h"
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

// What the ffmpeg tool prints and its exit status when it decodes the whole
// file ("repeat+" in options: each line, also one that repeats the last).
std::string ToolDecodes(const std::string& file, const std::string& options, int& code) {
    return RunCommand("ffmpeg -nostdin -nostats -hide_banner " + options + " -i " + ShellQuote(file) +
                          " -f null - 2>&1",
                      &code);
}

// An existing file that a conversion may replace; it keeps these bytes unless
// the conversion finishes.
std::string ExistingFile(const std::string& path) {
    const std::string before(64 << 10, 'x');
    std::ofstream(path, std::ios::binary) << before;
    return before;
}

// A picture that the decoder marks as corrupt is warned of, as the ffmpeg tool
// warns of it; with "-xerror" the first one fails the conversion, as it ends
// the tool's run, and an existing file stays as it was.
TEST_F(TranscodeTest, ACorruptPictureIsWarnedOfOrWithXerrorFailsTheConversion) {
    const std::string input = CorruptPicturesClip();
    const std::string warning = input + ": corrupt decoded frame in stream 0";
    int code = -1;
    const std::string tool = ToolDecodes(input, "-v repeat+warning", code);
    ASSERT_EQ(code, 0) << tool;
    ASSERT_EQ(tool.find("Error while decoding"), std::string::npos) << "no decode of the fixture fails";
    size_t corrupt = 0;
    for (size_t at = tool.find(warning); at != std::string::npos; at = tool.find(warning, at + 1))
        corrupt++;
    ASSERT_GT(corrupt, 0u) << "the fixture has corrupt pictures: " << tool;
    ToolDecodes(input, "-v warning -xerror", code);
    EXPECT_EQ(code, 1) << "the tool's run ends at the first corrupt picture";

    const std::string output = dir + "/existing.mkv";
    for (const bool xerror : {false, true}) {
        SCOPED_TRACE(xerror ? "-xerror" : "warned of");
        const std::string before = ExistingFile(output);
        const LogCapture log;
        const TConversion run =
            Convert(input, "", output, std::string(xerror ? "-xerror " : "") + "-c:v mpeg4");
        ASSERT_TRUE(run.opened) << run.openError;
        EXPECT_EQ(run.finished, !xerror) << run.message;
        EXPECT_EQ(run.exception, xerror) << run.message;
        if (xerror) {
            EXPECT_EQ(run.message, warning);
            EXPECT_TRUE(ReadWholeFile(output) == before);
        } else {
            EXPECT_EQ(log.CountContaining(TLogLevel::llWarning, warning), static_cast<int>(corrupt));
            EXPECT_FALSE(ReadWholeFile(output) == before);
        }
        EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{"existing.mkv"});
    }
}

// When more of the decodes fail than "-max_error_rate" allows (two thirds by
// default), the conversion fails once its file is written, as the tool's run
// ends with exit status 69, and the file replaces no existing one. Decodes
// are counted as the tool counts them: those that gave a picture against
// those that failed.
TEST_F(TranscodeTest, TooManyFailedDecodesFailTheConversionAsTheyFailTheToolsRun) {
    const std::string input = UndecodableClip();
    const struct {
        const char* options;
        int toolCode;
    } cases[] = {{"", 69}, {"-max_error_rate 0.99", 0}};
    const std::string output = dir + "/existing.mkv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        int code = -1;
        const std::string tool = ToolDecodes(input, std::string("-v debug ") + c.options, code);
        ASSERT_EQ(code, c.toolCode);
        const size_t at = tool.find(" frames successfully decoded, ");
        ASSERT_NE(at, std::string::npos) << tool;
        const std::string counts =
            tool.substr(tool.rfind('\n', at) + 1, tool.find('\n', at) - tool.rfind('\n', at) - 1);

        const std::string before = ExistingFile(output);
        const LogCapture log;
        const TConversion run = Convert(input, "", output, std::string("-c:v mpeg4 ") + c.options);
        ASSERT_TRUE(run.opened) << run.openError;
        EXPECT_TRUE(log.Has(TLogLevel::llInfo, counts)) << "counted as the tool counts: " << counts;
        EXPECT_EQ(run.finished, c.toolCode == 0) << run.message;
        EXPECT_EQ(run.exception, c.toolCode != 0) << run.message;
        if (c.toolCode != 0) {
            EXPECT_EQ(run.message.rfind("Too many decoding errors: ", 0), 0u) << run.message;
            EXPECT_TRUE(ReadWholeFile(output) == before);
        } else {
            EXPECT_FALSE(ReadWholeFile(output) == before);
        }
        EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{"existing.mkv"});
    }
}

} // namespace
} // namespace rvn::test
