// Conversions that must write, packet for packet, what the ffmpeg tool writes
// with the same options: with bit-exact encoders and muxers, every packet's
// stream, DTS, PTS, duration, size and checksum of our result equals the
// tool's.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "converter/ConversionTestSupport.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// A clip of a lavfi picture and a lavfi tone, made once.
std::string PictureAndTone(const char* name, const std::string& picture, const std::string& tone,
                           const std::string& encoding) {
    return MakeClip(name, "-f lavfi -i " + picture + " -f lavfi -i " + tone + " " + encoding);
}

// 29.97 fps 160x120 MPEG-4 and stereo 44.1 kHz PCM in Matroska (times in ms), 1 s.
std::string NtscClip() {
    return PictureAndTone("conform-ntsc.mkv", "testsrc=size=160x120:rate=30000/1001:duration=1",
                          "sine=frequency=440:sample_rate=44100:duration=1",
                          "-ac 2 -c:v mpeg4 -c:a pcm_s16le");
}
// 25 fps 64x48 MPEG-4 and mono 48 kHz PCM in MP4, 1 s.
std::string PalClip() {
    return PictureAndTone("conform-pal.mp4", "testsrc2=size=64x48:rate=25:duration=1",
                          "sine=frequency=300:sample_rate=48000:duration=1",
                          "-c:v mpeg4 -c:a pcm_s16le -f mov");
}
// 25 fps video with every other frame missing (a variable rate), 64x48
// MPEG-4 and mono 8 kHz PCM in Matroska, 1 s.
std::string GappedClip() {
    return PictureAndTone("conform-gapped.mkv", "testsrc2=size=64x48:rate=25:duration=1",
                          "sine=sample_rate=8000:duration=1",
                          "-vf select='not(mod(n\\,2))' -fps_mode vfr -c:v mpeg4 -c:a pcm_s16le");
}
// 25 fps 64x48 MPEG-4 for 0.6 s and mono 44.1 kHz PCM for 1 s, in Matroska.
std::string LongAudioClip() {
    return PictureAndTone("conform-long-audio.mkv", "testsrc2=size=64x48:rate=25:duration=0.6",
                          "sine=sample_rate=44100:duration=1", "-c:v mpeg4 -c:a pcm_s16le");
}
// 25 fps 64x48 H.264 with B-frames (decoded late, reordered) and AAC in MP4, 0.6 s.
std::string ReorderedClip() {
    return PictureAndTone("conform-reordered.mp4", "testsrc2=size=64x48:rate=25:duration=0.6",
                          "sine=sample_rate=44100:duration=0.6", "-c:v libx264 -bf 2 -c:a aac");
}
// 25 fps 64x48 MPEG-4 in MP4, 0.4 s.
std::string PlainClip() {
    return MakeClip("conform-plain.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg4");
}
// The same picture to be shown turned by 90 degrees (a display matrix).
std::string TurnedClip() {
    return MakeClip("conform-turned.mp4",
                    "-i " + ShellQuote(PlainClip()) + " -c copy -metadata:s:v:0 rotate=90");
}

// Mono 44.1 kHz IMA ADPCM in WAV, several frames to a packet, 2.03 s.
std::string ImaAdpcmWav() {
    return MakeClip("conform-ima.wav",
                    "-f lavfi -i sine=f=440:sample_rate=44100:duration=2.03 -ac 1 -c:a adpcm_ima_wav");
}
// The same in MS ADPCM.
std::string MsAdpcmWav() {
    return MakeClip("conform-msadpcm.wav",
                    "-f lavfi -i sine=f=440:sample_rate=44100:duration=2.03 -ac 1 -c:a adpcm_ms");
}
// Mono 22.05 kHz WMA v1 in ASF, 1.03 s: the decoder's last frame comes from its flush.
std::string Wmav1Clip() {
    return MakeClip("conform-wmav1.asf", "-f lavfi -i sine=sample_rate=22050:duration=1.03 -c:a wmav1");
}
// 25 fps 160x120 H.264 and mono 44.1 kHz AAC in MP4, 3 s.
std::string H264AacClip() {
    return PictureAndTone("conform-h264-aac.mp4", "testsrc2=size=160x120:rate=25:duration=3",
                          "sine=sample_rate=44100:duration=3", "-c:v libx264 -c:a aac");
}
// Mono 44.1 kHz AAC in Matroska (times in ms), 1.1 s.
std::string MatroskaAacClip() {
    return MakeClip("conform-matroska-aac.mkv", "-f lavfi -i sine=sample_rate=44100:duration=1.1 -c:a aac");
}
// Two copies of a 4 s 64x48 H.264 and 48 kHz AAC MP4 joined by the concat
// demuxer: at the join the audio has a packet of one sample.
std::string JoinedH264AacClip() {
    const std::string part = PictureAndTone("conform-join-part.mp4", "testsrc2=size=64x48:rate=25:duration=4",
                                            "sine=sample_rate=48000:duration=4", "-c:v libx264 -c:a aac");
    const std::string list = FixtureDir() + "/conform-join.ffconcat";
    if (!std::filesystem::exists(list)) {
        // Made whole beside it, then renamed: test processes may ask at once.
        const std::string draft = list + "." + std::to_string(::getpid());
        std::ofstream(draft) << "ffconcat version 1.0\nfile '" << part << "'\nfile '" << part << "'\n";
        std::filesystem::rename(draft, list);
    }
    return MakeClip("conform-joined.mp4", "-f concat -safe 0 -i " + ShellQuote(list) + " -c copy");
}
// Interlaced (top field first) 25 fps 160x120 MPEG-2 in MPEG-PS, 0.6 s.
std::string InterlacedMpeg2() {
    return MakeClip("conform-interlaced.mpg",
                    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=0.6 -vf "
                    "tinterlace=interleave_top,setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1");
}
// Full-range (JPEG) pictures: 25 fps 64x48 MJPEG in AVI, 0.4 s.
std::string FullRangeMjpeg() {
    return MakeClip("conform-fullrange.avi",
                    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -pix_fmt yuvj420p -c:v mjpeg");
}
// Music to mix under a clip: mono 44.1 kHz PCM in WAV, 4 s.
std::string MusicWav() {
    return MakeClip("conform-music.wav",
                    "-f lavfi -i sine=f=500:sample_rate=44100:duration=4 -c:a pcm_s16le");
}

// A tone of its own mixed into the clip's audio, the picture encoded.
std::string MixedWithSine() {
    return "-filter_complex \"sine=f=300:d=3[b];[0:a][b]amix=inputs=2:duration=first[a]\" -map 0:v -map "
           "\"[a]\"";
}
// A second file's audio mixed into the clip's, the picture encoded.
std::string MixedWithMusic() {
    return "-filter_complex \"amovie=" + MusicWav() +
           "[b];[0:a][b]amix=inputs=2:duration=first[a]\" -map 0:v -map \"[a]\"";
}

struct TConformanceCase {
    const char* name;
    std::string (*source)();
    const char* inputOptions;
    const char* output; // file name: its extension picks the muxer unless the options name one
    const char* outputOptions;
    std::string (*moreOutputOptions)() = nullptr; // options that name made files, before the others
};
void PrintTo(const TConformanceCase& c, std::ostream* os) {
    *os << c.name;
}

// What the ffmpeg tool reads of a file: one line per packet.
std::string FrameCrc(const std::string& file) {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                      " -map 0 -c copy -f framecrc - 2>&1");
}

// What a file's header tells of its streams' pictures and sounds.
std::string StreamHeaders(const std::string& file) {
    return RunCommand("ffprobe -v error -of compact -show_entries "
                      "stream=codec_name,field_order,color_range,color_space,color_transfer,color_primaries,"
                      "chroma_location,sample_rate,channel_layout " +
                      ShellQuote(file) + " 2>&1");
}

// The packets handed to the muxer, as the "-debug_ts" lines tell them: type,
// times, duration and size.
std::vector<std::string> MuxerLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find("muxer <- "); at != std::string::npos)
            lines.push_back(line.substr(at));
    return lines;
}

class ConformanceTest : public TranscodeTest, public ::testing::WithParamInterface<TConformanceCase> {};

TEST_P(ConformanceTest, PacketsEqualTheToolsForTheSameOptions) {
    const TConformanceCase& c = GetParam();
    const std::string source = c.source();
    const std::string options = (c.moreOutputOptions ? c.moreOutputOptions() + " " : std::string()) +
                                c.outputOptions + " -flags +bitexact -fflags +bitexact";
    const std::string reference = dir + "/tool-" + c.output;
    const std::string ours = dir + "/ours-" + c.output;
    int code = 0;
    const std::string log =
        RunCommand("ffmpeg -nostdin -y -debug_ts " + std::string(c.inputOptions) + " -i " +
                       ShellQuote(source) + " " + options + " " + ShellQuote(reference) + " 2>&1",
                   &code);
    ASSERT_EQ(code, 0) << log;

    TLogRecorder ourLog;
    const TConversion run = Convert(source, c.inputOptions, ours, options + " -debug_ts");
    ASSERT_TRUE(run.opened) << run.openError;
    ASSERT_TRUE(run.finished) << run.message;
    const std::string expected = FrameCrc(reference);
    ASSERT_NE(expected.find("0x"), std::string::npos) << expected;
    EXPECT_EQ(FrameCrc(ours), expected);
    // What the muxer was given, durations included (not every muxer keeps them).
    EXPECT_EQ(ourLog.From("muxer <- "), MuxerLines(log));
    EXPECT_EQ(StreamHeaders(ours), StreamHeaders(reference));
}

// The audio times of FLV, ASF and MPEG-PS once differed by one unit: the frame
// times restart from a packet's own after a gap longer than a packet.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ConformanceTest,
    ::testing::Values(
        TConformanceCase{"Mp4Mpeg4Ac3", NtscClip, "", "a.mp4", "-c:v mpeg4 -c:a ac3"},
        TConformanceCase{"Mp4CutMp2", NtscClip, "", "a.mp4", "-c:v mpeg4 -c:a mp2 -ss 0.3 -t 0.5"},
        TConformanceCase{"Mp4SeekedInputCopyVideo", NtscClip, "-ss 0.2", "a.mp4", "-c:v copy -c:a ac3"},
        TConformanceCase{"MovMjpegScaledPcm", NtscClip, "", "a.mov", "-c:v mjpeg -s 96x64 -c:a pcm_s16le"},
        TConformanceCase{"MovH263", PalClip, "", "a.mov", "-c:v h263 -s 128x96 -c:a pcm_s16be"},
        TConformanceCase{"Mp4ConstantRateFromVariable", GappedClip, "", "a.mp4", "-c:v mpeg4 -r 30 -c:a ac3"},
        TConformanceCase{"MkvMonoAc3At48k", NtscClip, "", "a.mkv", "-c:v mpeg4 -c:a ac3 -ar 48000 -ac 1"},
        TConformanceCase{"MkvCopy", NtscClip, "", "a.mkv", "-c copy"},
        // The packet after one of a single sample comes a millisecond after it, not two.
        TConformanceCase{"MkvCopyOfJoinedClips", JoinedH264AacClip, "", "a.mkv", "-c copy"},
        TConformanceCase{"MkvFromReorderedVideo", ReorderedClip, "", "a.mkv", "-c:v mpeg4 -c:a ac3"},
        TConformanceCase{"MkvReorderedVideoCopied", ReorderedClip, "-ss 0.2", "a.mkv", "-c:v copy -c:a mp2"},
        TConformanceCase{"MkvShortestMp2", LongAudioClip, "", "a.mkv", "-shortest -c:v mpeg4 -c:a mp2"},
        TConformanceCase{"Mp4ShortestAc3", LongAudioClip, "", "a.mp4", "-shortest -c:v mpeg4 -c:a ac3"},
        // Copied audio times are made exact in samples in the muxer's time base, not in milliseconds.
        TConformanceCase{"MovCopyOfMatroskaAac", MatroskaAacClip, "", "a.mov", "-c copy"},
        TConformanceCase{"MpegTsCopyOfMatroskaAac", MatroskaAacClip, "", "a.ts", "-c copy"},
        TConformanceCase{"MkvRate10AudioCopy", NtscClip, "", "a.mkv", "-c:v mpeg4 -r 10 -c:a copy"},
        TConformanceCase{"AviRate15Mp2", NtscClip, "", "a.avi", "-c:v mpeg4 -r 15 -c:a mp2"},
        TConformanceCase{"AviMjpegAudioFilter", PalClip, "", "a.avi",
                         "-c:v mjpeg -c:a pcm_s16le -af volume=0.5"},
        TConformanceCase{"FlvPcm", NtscClip, "", "a.flv", "-c:v flv -c:a pcm_s16le"},
        TConformanceCase{"FlvPcmAt22k", NtscClip, "", "a.flv", "-c:v flv -c:a pcm_s16le -ar 22050"},
        TConformanceCase{"AsfWmav2", NtscClip, "", "a.asf", "-c:v wmv2 -c:a wmav2"},
        TConformanceCase{"WmvMonoAt22k", NtscClip, "", "a.wmv", "-c:v wmv2 -c:a wmav2 -ar 22050 -ac 1"},
        TConformanceCase{"MpegPsMp2", NtscClip, "", "a.mpg", "-c:v mpeg2video -c:a mp2 -f mpeg"},
        TConformanceCase{"MpegPsRate25Ac3", NtscClip, "", "a.mpg", "-r 25 -c:v mpeg2video -c:a ac3 -f mpeg"},
        TConformanceCase{"MpegPsFrom48k", PalClip, "", "a.mpg", "-c:v mpeg2video -c:a mp2 -t 0.6"},
        TConformanceCase{"MpegTsMp2", NtscClip, "", "a.ts", "-c:v mpeg2video -c:a mp2"},
        TConformanceCase{"MpegTsFilteredCut", NtscClip, "", "a.ts", "-c:v mpeg4 -c:a ac3 -vf hflip -t 0.6"},
        // Audio frames without a time of their own follow the frame before them.
        TConformanceCase{"MkvFromImaAdpcm", ImaAdpcmWav, "", "a.mkv", "-c:a pcm_s16le"},
        TConformanceCase{"M4aAacFromImaAdpcm", ImaAdpcmWav, "", "a.m4a", "-c:a aac"},
        TConformanceCase{"MkvFromMsAdpcm", MsAdpcmWav, "", "a.mkv", "-c:a pcm_s16le"},
        TConformanceCase{"MkvFromWmav1", Wmav1Clip, "", "a.mkv", "-c:a pcm_s16le"},
        // A graph that mixes the clip's audio with a source of its own.
        TConformanceCase{"MkvAudioMixedWithATone", H264AacClip, "", "a.mkv", "-c:v mpeg4 -c:a pcm_s16le",
                         MixedWithSine},
        TConformanceCase{"MkvAudioMixedWithMusic", H264AacClip, "", "a.mkv", "-c:v mpeg4 -c:a pcm_s16le",
                         MixedWithMusic},
        // The header tells the field order and colours of the first picture.
        TConformanceCase{"MkvFromInterlacedMpeg2", InterlacedMpeg2, "", "a.mkv", "-c:v mpeg4"},
        TConformanceCase{"WebmFromInterlacedMpeg2", InterlacedMpeg2, "", "a.webm", "-c:v libvpx -b:v 200k"},
        TConformanceCase{"MkvFromFullRangePictures", FullRangeMjpeg, "", "a.mkv", "-c:v mpeg4"},
        TConformanceCase{"MkvH264FromFullRangePictures", FullRangeMjpeg, "", "a.mkv", "-c:v libx264"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool's result for the same source and options (input options first).
std::string ToolResult(const std::string& dir, const std::string& source, const std::string& inputOptions,
                       const std::string& output, const std::string& options) {
    int code = 0;
    const std::string path = dir + "/tool-" + output;
    const std::string log =
        RunCommand("ffmpeg -nostdin -v error -y " + inputOptions + " -i " + ShellQuote(source) + " " +
                       options + " " + ShellQuote(path) + " 2>&1",
                   &code);
    EXPECT_EQ(code, 0) << log;
    return path;
}

struct TTwoPassCase {
    const char* name;
    const char* codec;
    const char* output;
};
void PrintTo(const TTwoPassCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoPassConformanceTest : public TranscodeTest, public ::testing::WithParamInterface<TTwoPassCase> {};

// libvpx hands out its first pass's statistics only when it is flushed.
TEST_P(TwoPassConformanceTest, FirstPassLogAndSecondPassEqualTheTools) {
    const TTwoPassCase& c = GetParam();
    const std::string options =
        std::string("-c:v ") + c.codec + " -b:v 200k -flags +bitexact -fflags +bitexact -passlogfile ";
    for (const char* pass : {"1", "2"})
        ToolResult(dir, PlainClip(), "", std::string("pass") + pass + c.output,
                   options + ShellQuote(dir + "/tool") + " -pass " + pass);
    for (const char* pass : {"1", "2"}) {
        const TConversion run = Convert(PlainClip(), "", dir + "/ours-pass" + pass + c.output,
                                        options + dir + "/ours -pass " + pass);
        ASSERT_TRUE(run.finished) << "pass " << pass << ": " << run.openError << run.message;
    }
    const auto expectedSize = std::filesystem::file_size(dir + "/tool-0.log");
    ASSERT_GT(expectedSize, 0u);
    EXPECT_EQ(std::filesystem::file_size(dir + "/ours-0.log"), expectedSize);
    const std::string expected = FrameCrc(dir + "/tool-pass2" + c.output);
    ASSERT_NE(expected.find("0x"), std::string::npos) << expected;
    EXPECT_EQ(FrameCrc(dir + "/ours-pass2" + c.output), expected);
}

INSTANTIATE_TEST_SUITE_P(Encoders, TwoPassConformanceTest,
                         ::testing::Values(TTwoPassCase{"Vp8", "libvpx", ".webm"},
                                           TTwoPassCase{"Vp9", "libvpx-vp9", ".webm"},
                                           TTwoPassCase{"H264", "libx264", ".mp4"},
                                           TTwoPassCase{"Mpeg4", "mpeg4", ".mp4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What an MP4 tells of its video's buffer and rates (the "btrt" box): buffer
// size, largest and average bit rate, as hexadecimal text.
std::string BitRateBox(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("btrt");
    if (at == std::string::npos || at + 16 > bytes.size()) return "none";
    std::string text;
    for (size_t i = at + 4; i < at + 16; i++)
        text += StrFmt("%02x", static_cast<unsigned char>(bytes[i]));
    return text;
}

TEST_F(TranscodeTest, EncodersBufferAndRateFiguresReachTheMuxerAsTheToolsDo) {
    const std::string options = "-c:v mpeg4 -maxrate 1M -bufsize 400k -flags +bitexact -fflags +bitexact";
    const std::string reference = ToolResult(dir, PlainClip(), "", "a.mp4", options);
    const TConversion run = Convert(PlainClip(), "", dir + "/ours.mp4", options);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const std::string expected = BitRateBox(reference);
    ASSERT_EQ(expected.substr(0, 8), "0000c350") << "a buffer of 400 kbit: 50000 bytes";
    EXPECT_EQ(BitRateBox(dir + "/ours.mp4"), expected);
}

// The picture is not turned here, so the matrix that turns it for display stays,
// as with the tool's "-noautorotate".
TEST_F(TranscodeTest, ReencodedPictureKeepsTheSourcesDisplayMatrix) {
    const std::string reference = ToolResult(dir, TurnedClip(), "-noautorotate", "a.mp4", "-c:v mpeg4");
    const TConversion run = Convert(TurnedClip(), "", dir + "/ours.mp4", "-c:v mpeg4");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const auto sideData = [](const std::string& file) {
        const JsonValue stream = Probe(file)["streams"][0];
        if (!stream.Has("side_data_list") || stream["side_data_list"].Size() != 1) return std::string("none");
        const JsonValue& data = stream["side_data_list"][0];
        return data["side_data_type"].Str() + " " + std::to_string(std::lround(data["rotation"].AsNumber()));
    };
    ASSERT_EQ(sideData(reference), "Display Matrix 90");
    EXPECT_EQ(sideData(dir + "/ours.mp4"), sideData(reference));
}

} // namespace
} // namespace rvn::test
