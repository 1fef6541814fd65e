/*
 * Runs TFFDecoder on real clips and checks what it reports: stream and file fields against
 * ffprobe's JSON, the text dump piece by piece, then seeking, option handling and load failures. A
 * typical test loads a clip, asks for a record or the text and compares. Some tests edit the open
 * AVFormatContext in between, which works because the getters read the context at the time of the
 * call. The last tests give the decoder silent sockets and FIFOs, to show that a load ends near
 * the read time-out instead of hanging.
 */
#include "media/FFDecode.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/AVCodecStubs.h"
#include "media/FFLoad.h"
#include "media/MyUtils.h"
#include "platform/Exception.h"
#include "support/Json.h"
#include "support/LogCapture.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

using test::JsonValue;

// Registered during static initialisation, so the environment is known before the tests run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(DecoderLibraries));

JsonValue FFprobe(const std::string& file) {
    int code = -1;
    const std::string output = test::RunCommand(
        "ffprobe -v error -of json -show_format -show_streams " + test::ShellQuote(file), &code);
    // A nonzero exit code throws before the output is parsed, and GoogleTest reports the exception
    // as a failure of the running test.
    if (code != 0) throw std::runtime_error("ffprobe failed on " + file);
    return test::ParseJson(output);
}

// Seconds as ffprobe prints them, in microseconds.
int64_t Microseconds(const JsonValue& seconds) {
    // Rounds instead of truncating, because a decimal such as 1.001 has no exact binary form and
    // its product with 1e6 may fall just below the whole number.
    return std::llround(seconds.AsNumber() * 1e6);
}

// The caller picks the separator to match ffprobe's notation: {30000, 1001} with '/' gives
// "30000/1001", and {4, 3} with ':' gives "4:3".
std::string Ratio(AVRational q, char separator) {
    return std::to_string(q.num) + separator + std::to_string(q.den);
}

// The codec id name of the decoder named first in a codec name text such as
// "mp3float(MP3 (MPEG audio layer 3))".
std::string CodecIdName(const std::string& codecName) {
    // Cuts at the first parenthesis, so the example above yields "mp3float". Without a parenthesis
    // find() returns npos and the whole text is kept.
    const std::string decoderName = codecName.substr(0, codecName.find('('));
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName.c_str());
    // Decoder and codec names can differ: mp3float decodes the codec named mp3, which is what
    // ffprobe prints. An unknown decoder gives a text that matches no codec name, so the failure
    // message shows which one was asked for.
    return codec ? avcodec_get_name(codec->id) : "no decoder " + decoderName;
}

// A time the stream does not give stays -1 in microseconds.
void ExpectStreamTimesAgree(const TStreamInfo& info, const JsonValue& probe) {
    if (probe.Has("start_time")) {
        // One microsecond of slack, since ffprobe prints six decimals and both sides round on
        // their own.
        EXPECT_NEAR(info.StartTimeUS, Microseconds(probe["start_time"]), 1);
    } else {
        EXPECT_EQ(info.StartTimeUS, -1);
        // The two fields mark a missing time differently: the raw value in stream ticks stays
        // AV_NOPTS_VALUE, while the one in microseconds is -1.
        EXPECT_EQ(info.StartTime, AV_NOPTS_VALUE);
    }
    if (probe.Has("duration")) {
        EXPECT_NEAR(info.DurationUS, Microseconds(probe["duration"]), 1);
    } else {
        EXPECT_EQ(info.DurationUS, -1);
        EXPECT_EQ(info.Duration, AV_NOPTS_VALUE);
    }
}

void ExpectVideoAgrees(TFFDecoder& decoder, int index, const JsonValue& probe) {
    TVideoStreamInfo info;
    // ASSERT_TRUE returns from this helper only. The calling test goes on with its next stream,
    // but is still marked as failed.
    ASSERT_TRUE(decoder.GetStreamVideoInfo(index, info)) << decoder.LastError();
    EXPECT_EQ(CodecIdName(info.CodecName), probe["codec_name"].Str());
    EXPECT_EQ(info.FrameWidth, probe["width"].Num());
    EXPECT_EQ(info.FrameHeight, probe["height"].Num());
    EXPECT_EQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(info.PixelFormat)), probe["pix_fmt"].Str());
    const std::string average = probe["avg_frame_rate"].Str();
    // ffprobe prints "0/0" when the average rate is unknown. The decoder is then expected to
    // report the real base rate, r_frame_rate, in its place.
    EXPECT_EQ(Ratio(info.FrameRate, '/'), average != "0/0" ? average : probe["r_frame_rate"].Str());
    // A ratio that ffprobe leaves out is not compared at all.
    if (probe.Has("sample_aspect_ratio")) {
        EXPECT_EQ(Ratio(info.SAR, ':'), probe["sample_aspect_ratio"].Str());
    }
    if (probe.Has("display_aspect_ratio")) {
        EXPECT_EQ(Ratio(info.DAR, ':'), probe["display_aspect_ratio"].Str());
    }
    ExpectStreamTimesAgree(info, probe);
}

void ExpectAudioAgrees(TFFDecoder& decoder, int index, const JsonValue& probe) {
    TAudioStreamInfo info;
    ASSERT_TRUE(decoder.GetStreamAudioInfo(index, info)) << decoder.LastError();
    EXPECT_EQ(CodecIdName(info.CodecName), probe["codec_name"].Str());
    EXPECT_EQ(info.SampleRate, probe["sample_rate"].AsNumber());
    EXPECT_EQ(info.Channels, probe["channels"].Num());
    EXPECT_EQ(av_get_sample_fmt_name(static_cast<AVSampleFormat>(info.SampleFormat)),
              probe["sample_fmt"].Str());
    ExpectStreamTimesAgree(info, probe);
}

// Empty fixture that exists to carry the parameter; the suite below instantiates it with the list
// of standard clips.
class DecoderAgreesWithFFprobe : public ::testing::TestWithParam<test::ClipSpec> {};

TEST_P(DecoderAgreesWithFFprobe, OnEveryField) {
    const std::string file = test::StandardClip(GetParam().name);
    const JsonValue probe = FFprobe(file);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastError();

    const JsonValue& format = probe["format"];
    EXPECT_EQ(decoder.GetInputFormatName(), format["format_name"].Str());
    EXPECT_EQ(decoder.StreamCount(), format["nb_streams"].Num());
    EXPECT_EQ(decoder.FileSize(), std::filesystem::file_size(file));
    TFileStreamInfo info;
    ASSERT_TRUE(decoder.GetFileInfo(info));
    if (format.Has("duration")) {
        EXPECT_NEAR(info.Duration, Microseconds(format["duration"]), 1);
    } else
        EXPECT_EQ(info.Duration, -1);
    // The file record marks an unknown start with AV_NOPTS_VALUE, not with the -1 of an unknown
    // duration. A start can be negative in a sound file, as the WebM test below shows with -0.007
    // s.
    if (format.Has("start_time")) {
        EXPECT_NEAR(info.StartTime, Microseconds(format["start_time"]), 1);
    } else
        EXPECT_EQ(info.StartTime, AV_NOPTS_VALUE);

    const JsonValue& streams = probe["streams"];
    // Counted from ffprobe's list as the loop runs, and compared with the decoder's own totals
    // after it.
    int audio = 0, video = 0, subtitles = 0;
    for (size_t i = 0; i < streams.Size(); ++i) {
        const JsonValue& stream = streams[i];
        const int index = static_cast<int>(stream["index"].Num());
        const std::string& type = stream["codec_type"].Str();
        // Adds the stream to failures raised inside the helpers, which could not otherwise tell
        // which stream they were checking. It lasts for one pass of the loop.
        SCOPED_TRACE("stream " + std::to_string(index) + " " + type);
        EXPECT_EQ(decoder.IsVideoStream(index), type == "video");
        // The comma operator keeps the count and the check under one condition, so a stream of
        // another type does neither.
        if (type == "video") ++video, ExpectVideoAgrees(decoder, index, stream);
        if (type == "audio") ++audio, ExpectAudioAgrees(decoder, index, stream);
        if (type == "subtitle") ++subtitles;
    }
    EXPECT_EQ(decoder.VideoStreamCount(), video);
    EXPECT_EQ(decoder.AudioStreamCount(), audio);
    EXPECT_EQ(decoder.SubtitleStreamCount(), subtitles);
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderAgreesWithFFprobe, ::testing::ValuesIn(test::StandardClips()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "h264-aac.mp4" becomes "h264_aac_mp4". The results must
                             // stay distinct: two clips differing only in punctuation would clash.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Splits at CR LF and keeps what follows the last break: "a\r\nb" gives two lines, and "a\r\n"
// gives "a" and an empty line. Empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Moving on by 2 skips both characters of the break, so neither ends up in a line.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(DecoderText, DumpOfAMatroskaFileWithTwoAudioStreamsAndASubtitle) {
    const std::string file = test::StandardClip("two-audio-sub.mkv");
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastError();
    const std::string text = decoder.GetFormatInfoText();
    const std::vector<std::string> lines = Lines(text);
    // Stops the test here if the dump is too short, since the checks below index into the vector
    // without testing its size.
    ASSERT_GE(lines.size(), 12u) << text;
    EXPECT_EQ(lines[0], "File Name: " + file);
    EXPECT_EQ(lines[1], "Format Name: matroska,webm");
    EXPECT_EQ(lines[2], "Format Long Name: Matroska / WebM");
    EXPECT_EQ(lines[3], "File Size: " + FormatFileSizeText(std::filesystem::file_size(file)));
    EXPECT_EQ(lines[4], "Metadata:");
    EXPECT_EQ(lines[5], "  title           : Two tracks");
    // The encoder tag depends on the library that wrote the clip, so the expected value is read
    // from the open context instead of being fixed here.
    EXPECT_EQ(lines[6],
              "  ENCODER         : " + GetMetaValue(decoder.FormatContext()->metadata, "ENCODER", ""));
    TFileStreamInfo info;
    decoder.GetFileInfo(info);
    EXPECT_EQ(info.Title, "Two tracks");
    // The bit rate is cut to whole kilobits by integer division: 128999 would print as 128 kb/s.
    EXPECT_EQ(lines[7], "Duration: " + FormatAVTime(info.Duration) +
                            ", start: 0.000000, bitrate: " + std::to_string(info.BitRate / 1000) + " kb/s");
    EXPECT_EQ(lines[8], "No Program");
    // Only the two ends of the line are pinned; the codec details between them are left open. The
    // time base 1/1000 appears at the front as a fraction and at the end as "1k tbn".
    EXPECT_TRUE(lines[9].starts_with("  Stream #0, 1/1000: Video: h264")) << lines[9];
    EXPECT_TRUE(lines[9].ends_with(", 25 fps, 25 tbr, 1k tbn, start: 0.050000")) << lines[9];
    EXPECT_TRUE(text.find("\r\n  Stream #1(eng), 1/1000: Audio: aac") != std::string::npos) << text;
    EXPECT_TRUE(text.find(" (default), start: ") != std::string::npos) << text;
    EXPECT_TRUE(text.find("\r\n  Stream #2(fra), 1/1000: Audio: mp3") != std::string::npos) << text;
    EXPECT_TRUE(text.find("\r\n  Stream #3, 1/1000: Subtitle: subrip") != std::string::npos) << text;
    EXPECT_EQ(text.find("language"), std::string::npos) << "language is shown in the stream line only";
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(DecoderText, TransportStreamShowsItsProgramRatesAndStart) {
    const std::string file = test::StandardClip("start-offset.ts");
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastError();
    const std::string text = decoder.GetFormatInfoText();
    const std::vector<std::string> lines = Lines(text);
    TFileStreamInfo info;
    decoder.GetFileInfo(info);
    // The start is held in microseconds, hence the time base {1, AV_TIME_BASE} handed to TimeText.
    EXPECT_NE(text.find("\r\nDuration: " + FormatAVTime(info.Duration) +
                        ", start: " + TimeText({1, AV_TIME_BASE}, info.StartTime) + ", bitrate: "),
              std::string::npos)
        << text;
    // Proves that the clip really begins late, after more than 10 * 1000000 microseconds, so the
    // start in the text cannot match by being zero.
    EXPECT_GT(info.StartTime, 10 * AV_TIME_BASE);
    // The space after the program number belongs to the expected line even though no name follows
    // it there.
    EXPECT_NE(text.find("\r\nProgram 1 \r\n  Metadata:\r\n    service_name    : Service01\r\n"),
              std::string::npos)
        << text;
    // Ids are shown for this format; rates with decimals and in thousands.
    EXPECT_NE(text.find("\r\n  Stream #0[0x100], 1/90000: Video: mpeg2video"), std::string::npos) << text;
    EXPECT_NE(text.find(", 29.97 fps, 29.97 tbr, 90k tbn"), std::string::npos) << text;
    EXPECT_EQ(text.find("No Program"), std::string::npos) << text;
    // Start and duration use different notations: seconds with six decimals against a clock time
    // with milliseconds.
    EXPECT_NE(text.find(", start: 11.400000, duration: 00:00:01.001"), std::string::npos) << text;
}

TEST(DecoderText, NegativeStartTimeKeepsItsSign) {
    const std::string file = test::StandardClip("vp9-opus.webm");
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastError();
    // The start is -7000 microseconds. Its whole seconds are -7000 / 1000000 = 0, which carries no
    // sign, so a formatter that prints seconds and fraction apart has to write the minus itself.
    EXPECT_NE(decoder.GetFormatInfoText().find(", start: -0.007000, bitrate: "), std::string::npos)
        << decoder.GetFormatInfoText();
}

TEST(DecoderText, ImageWithoutDurationDumpsNotAvailable) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("still.png"))) << decoder.LastError();
    // The start is left out as well: "N/A" for the duration is followed directly by the bit rate.
    EXPECT_NE(decoder.GetFormatInfoText().find("\r\nDuration: N/A, bitrate: N/A\r\n"), std::string::npos)
        << decoder.GetFormatInfoText();
}

TEST(DecoderText, StreamLineFollowsTheFieldsOfTheStream) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("h264-aac.mp4"))) << decoder.LastError();
    // The fields are changed in the context the decoder holds, after loading, so the text and the
    // record below must be built from the present values and not from a copy made by LoadFile.
    AVStream* video = decoder.FormatContext()->streams[0];
    video->avg_frame_rate = {0, 0};
    video->sample_aspect_ratio = {4, 3}; // the codec's stays 1:1
    video->disposition = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED | AV_DISPOSITION_HEARING_IMPAIRED;
    const std::string text = decoder.GetFormatInfoText();
    // The stream's 4:3 wins over the codec's 1:1. The picture itself is 4:3, so the display ratio
    // is 4/3 * 4/3 = 16/9. The three disposition bits show up as three words in parentheses, and
    // 12800 is printed in full, not in thousands.
    EXPECT_NE(text.find(", SAR 4:3 DAR 16:9, 25 tbr, 12800 tbn (default) (forced) (hearing impaired), "
                        "start: 0.000000, duration: 00:00:01.000\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(" fps"), std::string::npos) << "no average rate, no fps" << text;
    TVideoStreamInfo info;
    ASSERT_TRUE(decoder.GetVideoStreamInfo(info));
    // With the average rate at 0/0 the record falls back in the same way as the "tbr" value in the
    // text.
    EXPECT_EQ(info.FrameRate.num, 25) << "the real base rate stands in";
    EXPECT_EQ(info.FrameRate.den, 1);
    EXPECT_EQ(info.SAR.num, 4);
    EXPECT_EQ(info.DAR.num, 16);
    EXPECT_EQ(info.DAR.den, 9);
    EXPECT_FLOAT_EQ(info.DisplayAspect, 16.0f / 9);
}

TEST(DecoderText, MetadataValuesBreakAtLineFeeds) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("audio-only.mp3"))) << decoder.LastError();
    // A reference to the context's own pointer, not a copy: av_dict_free sets it to null and
    // av_dict_set stores a newly allocated dictionary in it. With a copy the context would keep
    // pointing at freed memory.
    AVDictionary*& metadata = decoder.FormatContext()->metadata;
    av_dict_free(&metadata);
    // Traced through the dump: CR becomes a space, LF starts a new line under the value column,
    // and \b, \v and \f vanish, so the rest reads "twothree".
    av_dict_set(&metadata, "comment", "one\r\ntw\bo\vt\fhree", 0);
    av_dict_set(&metadata, "language", "eng", 0);
    const std::string text = decoder.GetFormatInfoText();
    EXPECT_NE(text.find("\r\nMetadata:\r\n  comment         : one \r\n                  : twothree\r\n"
                        "Duration: "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("language"), std::string::npos) << text;

    // Emptied again so that the language is the only entry left. As that key is never listed, the
    // heading would otherwise stand alone.
    av_dict_free(&metadata);
    av_dict_set(&metadata, "language", "eng", 0);
    EXPECT_EQ(decoder.GetFormatInfoText().find("Metadata:"), std::string::npos)
        << "a block of nothing but the language is left out";
}

TEST(DecoderText, ChaptersWithTheirTimesAndMetadata) {
    // Two chapters of half a second, from a metadata file beside the clip.
    const std::string metadataFile = test::FixtureDir() + "/two-chapters.txt";
    // Written under a name holding the process id and then renamed, so that another test process
    // sharing the directory sees either no file or a complete one.
    if (!std::filesystem::exists(metadataFile)) {
        const std::string temp = metadataFile + "." + std::to_string(::getpid());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the rename.
        std::ofstream(temp) << ";FFMETADATA1\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=First\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Second\n";
        std::filesystem::rename(temp, metadataFile);
    }
    // Input 0 supplies the picture, and -map_chapters 1 takes the chapters from input 1, the
    // metadata file.
    const std::string file = test::MakeClip(
        "two-chapters.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -i " +
                                test::ShellQuote(metadataFile) + " -map 0:v -map_chapters 1 -c:v mpeg4");
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastError();
    const std::string text = decoder.GetFormatInfoText();
    // Places the chapters between the duration line and the program section. END=500 in a time
    // base of 1/1000 prints as 0.500000.
    EXPECT_NE(text.find(" kb/s\r\nChapter #0: start 0.000000, end 0.500000\r\n  Metadata:\r\n"
                        "    title           : First\r\nChapter #1: start 0.500000, end 1.000000\r\n"
                        "  Metadata:\r\n    title           : Second\r\nNo Program\r\n"),
              std::string::npos)
        << text;
}

TEST(DecoderInfo, YearAndTrackAreNumbersOrZero) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("audio-only.mp3"))) << decoder.LastError();
    AVDictionary*& metadata = decoder.FormatContext()->metadata;
    av_dict_set(&metadata, "year", "2015", 0);
    // "3/12" is not a plain number, so Track is expected to be 0 and not 3.
    av_dict_set(&metadata, "track", "3/12", 0);
    av_dict_set(&metadata, "genre", "Test tones", 0);
    TFileStreamInfo info;
    ASSERT_TRUE(decoder.GetFileInfo(info));
    EXPECT_EQ(info.Year, 2015);
    EXPECT_EQ(info.Track, 0);
    EXPECT_EQ(info.Genre, "Test tones");
    EXPECT_EQ(info.Album, "");
}

TEST(DecoderInfo, RequestsThatCannotBeAnsweredLeaveTheRecordEmpty) {
    test::LogCapture log;
    TFFDecoder decoder;
    TVideoStreamInfo video;
    TAudioStreamInfo audio;
    TFileStreamInfo file;
    EXPECT_FALSE(decoder.GetVideoStreamInfo(video));
    EXPECT_EQ(decoder.LastError(), "file not loaded.");
    EXPECT_TRUE(log.Has(TLogLevel::llWarning, "file not loaded."));
    EXPECT_FALSE(decoder.GetFileInfo(file));
    // A refused request still leaves the markers for unknown values in the record: AV_NOPTS_VALUE
    // for the start and -1 for the duration.
    EXPECT_EQ(file.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(file.Duration, -1);

    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("h264-aac.mp4"))) << decoder.LastError();
    EXPECT_FALSE(decoder.GetStreamVideoInfo(5, video));
    EXPECT_EQ(decoder.LastError(), "stream index #5 is invalid.");
    EXPECT_TRUE(log.Has(TLogLevel::llError, "stream index #5 is invalid."));
    EXPECT_EQ(video.FrameWidth, -1);
    EXPECT_EQ(video.BitRate, -1);
    EXPECT_EQ(video.CodecName, "");
    // Stream 0 exists but holds video. An index of the wrong type gets its own message, distinct
    // from the one for an index out of range.
    EXPECT_FALSE(decoder.GetStreamAudioInfo(0, audio));
    EXPECT_EQ(decoder.LastError(), "stream #0 is not audio stream.");
    EXPECT_FALSE(decoder.GetStreamVideoInfo(1, video));
    EXPECT_EQ(decoder.LastError(), "stream #1 is not video stream.");

    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("audio-only.mp3"))) << decoder.LastError();
    // This form takes no index and looks for a video stream itself, so in a sound file it fails
    // for want of a stream and not because of a bad index.
    EXPECT_FALSE(decoder.GetVideoStreamInfo(video));
    EXPECT_EQ(decoder.LastError(), "no video stream.");
}

TEST(DecoderInfo, SummaryFollowsTheContext) {
    TFFDecoder decoder;
    // -1 means that no file is open, which keeps that state apart from an open file with a count
    // of 0, as ProgramCount shows below.
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.FileSize(), -1);
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("two-audio-sub.mkv"))) << decoder.LastError();
    EXPECT_EQ(decoder.StreamCount(), 4);
    EXPECT_EQ(decoder.ProgramCount(), 0);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), 1);
    // The subtitle stream is 3, since the two audio streams take 1 and 2.
    EXPECT_EQ(decoder.FirstSubtitleStreamIndex(), 3);
    EXPECT_TRUE(decoder.OwnsContext());
    decoder.Close();
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), -1);
    EXPECT_EQ(decoder.FormatContext(), nullptr);
}

TEST(DecoderInfo, AdoptedContextIsOnlyReadAndNeverClosed) {
    TFFDecoder owner;
    ASSERT_TRUE(owner.LoadFile(test::StandardClip("two-audio-sub.mkv"))) << owner.LastError();
    AVFormatContext* context = owner.FormatContext();
    // A time base that cannot divide: the getters must cope without repairing it.
    context->streams[1]->time_base = {1, 0};
    context->streams[1]->duration = 1000;
    {
        // The inner scope destroys the reader while the owner is still open, so the checks after
        // it show that neither the reader nor its destructor closed the borrowed context.
        TFFDecoder reader;
        reader.SetFormatContext(context);
        EXPECT_FALSE(reader.OwnsContext());
        EXPECT_EQ(reader.StreamCount(), 4);
        TAudioStreamInfo audio;
        ASSERT_TRUE(reader.GetStreamAudioInfo(1, audio));
        EXPECT_EQ(audio.Language, "eng");
        // With a denominator of 0 the ticks count as whole seconds: 1000 ticks give 1000 * 1000000
        // microseconds.
        EXPECT_EQ(audio.DurationUS, 1000 * int64_t{AV_TIME_BASE});
        EXPECT_EQ(context->streams[1]->time_base.den, 0) << "the stream was written to";
        // Seeking in a borrowed context throws, whereas seeking without a file returns false.
        // LastError is set before the exception leaves, so the reason can be read either way.
        EXPECT_THROW(reader.Seek({}, 0), Exception);
        EXPECT_EQ(reader.LastError(), "file cannot be seeked, handle is readonly.");
    }
    EXPECT_EQ(owner.FormatContext(), context);
    EXPECT_EQ(owner.StreamCount(), 4);
}

TEST(DecoderSeek, SeeksInAVideoFile) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("h264-aac.mp4"))) << decoder.LastError();
    // Positions are in microseconds, so 500000 is the middle of this clip of one second.
    EXPECT_TRUE(decoder.Seek({}, 500000)) << decoder.LastError();
    EXPECT_TRUE(decoder.Seek({TSeekFlag::sfBackward}, 0)) << decoder.LastError();
}

TEST(DecoderSeek, FailedSeekSaysWhereTo) {
    test::LogCapture log;
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("h264-aac.mp4"))) << decoder.LastError();
    // This format cannot seek by bytes, in either direction.
    EXPECT_FALSE(decoder.Seek({TSeekFlag::sfByte}, 1000));
    // With sfByte the position is a byte offset, and the message names its unit accordingly.
    EXPECT_EQ(decoder.LastError(), "TFFDecoder.Seek(): could not seek to position 1000 bytes");
    EXPECT_TRUE(log.Has(TLogLevel::llError, decoder.LastError()));
    EXPECT_TRUE(decoder.Seek({}, 500000)) << "a failed seek leaves the file usable";
}

TEST(DecoderSeek, ImageSequenceCannotBeSeeked) {
    // Two numbered pictures make a sequence that only the image2 format reads.
    test::MakeClip("sequence-001.png", "-f lavfi -i testsrc2=size=64x48 -frames:v 1");
    test::MakeClip("sequence-002.png", "-f lavfi -i testsrc2=size=64x48 -frames:v 1");
    test::LogCapture log;
    TFFDecoder decoder;
    // The pattern is passed as if it were a file name; %03d stands for the three digits of the
    // numbered pictures.
    ASSERT_TRUE(decoder.LoadFile(test::FixtureDir() + "/sequence-%03d.png")) << decoder.LastError();
    EXPECT_EQ(decoder.GetInputFormatName(), "image2");
    EXPECT_FALSE(decoder.Seek({}, 0));
    EXPECT_EQ(decoder.LastError(), "\"image2\" format cannot to be seeked.");
    // Logged as information and not as an error, unlike the failed byte seek above: the format is
    // turned down as a kind.
    EXPECT_TRUE(log.Has(TLogLevel::llInfo, "\"image2\" format cannot to be seeked."));
}

TEST(DecoderSeek, WithoutAFileSeekFails) {
    TFFDecoder decoder;
    EXPECT_FALSE(decoder.Seek({}, 0));
    EXPECT_EQ(decoder.LastError(), "file not loaded.");
}

TEST(DecoderLoad, FailuresLeaveTheDecoderClosedWithTheReason) {
    const std::string dir = test::MakeTempDir();
    { std::ofstream(dir + "/empty.mp4"); }
    {
        // The braces close the streams, so the shortened copy is complete on disk before a case
        // opens it.
        std::ifstream in(test::StandardClip("h264-aac.mp4"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // With half of its bytes gone the MP4 is expected to fail on opening, not to load with
        // fewer frames.
        std::ofstream(dir + "/truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct {
        std::string file;
        std::string format;
        std::string error;
    } cases[] = {
        {dir + "/missing.mp4", "", dir + "/missing.mp4: No such file or directory"},
        {dir + "/empty.mp4", "", dir + "/empty.mp4: Invalid data found when processing input"},
        {dir + "/truncated.mp4", "", dir + "/truncated.mp4: Invalid data found when processing input"},
        {test::StandardClip("h264-aac.mp4"), "no-such-format", "Unknown input format: no-such-format"},
    };
    TFFDecoder decoder;
    for (const auto& c : cases) {
        // Each case starts from a successful load, so the closed state checked below is the work
        // of the failed load and not left over from the case before.
        ASSERT_TRUE(decoder.LoadFile(test::StandardClip("still.png")));
        // An empty format leaves the choice to detection. The last case forces an unknown one on a
        // good file, and its message names the format instead of the path.
        EXPECT_FALSE(decoder.LoadFile(c.file, c.format));
        EXPECT_EQ(decoder.LastError(), c.error);
        EXPECT_EQ(decoder.FormatContext(), nullptr);
        EXPECT_EQ(decoder.StreamCount(), -1);
    }
    std::filesystem::remove_all(dir);
}

TEST(DecoderLoad, ForcedFormatIsKept) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("still.png"), "png_pipe")) << decoder.LastError();
    EXPECT_EQ(decoder.FormatName(), "png_pipe");
    decoder.Close();
    // Close() also forgets the forced format, so it does not carry over to a later load.
    EXPECT_EQ(decoder.FormatName(), "");
}

TEST(DecoderLoad, LibraryOptionsServeOneLoad) {
    test::LogCapture log;
    TFFDecoder decoder;
    TFFOptions& options = decoder.FFOptions();
    options.init_opts();
    // opt_default returns 0 when it accepts an option. Both are taken here, although the second
    // finds no use in the load.
    ASSERT_EQ(options.opt_default("sws_flags", "bilinear"), 0);
    ASSERT_EQ(options.opt_default("movflags", "faststart"), 0) << "a muxer's option, no demuxer's";
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("h264-aac.mp4"))) << decoder.LastError();
    // An option left unused is logged and skipped; the load itself still succeeds.
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Option movflags not found, ignored."));
    // The scaler option outlives the reset below in one place: the converter keeps bilinear, while
    // the option set returns to bicubic.
    EXPECT_EQ(decoder.Converter().ScalerFlags, SWS_BILINEAR);
    EXPECT_FALSE(options.format_opts) << "the next load starts afresh";
    int64_t flags = 0;
    ASSERT_GE(av_opt_get_int(options.sws_opts.get(), "sws_flags", 0, &flags), 0);
    EXPECT_EQ(flags, SWS_BICUBIC);
}

TEST(DecoderLoad, BeforeFindStreamInfoSeesTheOpenContext) {
    TFFDecoder decoder;
    decoder.TriggerEventInMainThread = false;
    AVFormatContext* seen = nullptr;
    // The lambda captures locals by reference, and seen is read straight after LoadFile, so the
    // handler has to run before LoadFile returns.
    decoder.OnBeforeFindStreamInfo = [&](void* sender, AVFormatContext* context) {
        EXPECT_EQ(sender, &decoder);
        seen = context;
    };
    ASSERT_TRUE(decoder.LoadFile(test::StandardClip("h264-aac.mp4"))) << decoder.LastError();
    // The handler was given the very context that the decoder keeps, not a temporary one.
    EXPECT_EQ(seen, decoder.FormatContext());
}

// A listener on the loopback that accepts connections and never says a word.
class SilentListener {
  public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. Test
    // runs in parallel therefore do not compete for a fixed port.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: bind, then listen, then getsockname, and the first failure skips the
        // rest. accept() is never called; the system completes up to the backlog's worth of
        // connections by itself, so a client connects and then waits for data.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(DecoderLoad, SilentServerFailsAfterTheReadTimeout) {
    // Has to stay alive during the load: closing the socket would end the wait early with a
    // different error.
    SilentListener listener;
    test::LogCapture log;
    TFFDecoder decoder;
    decoder.SetReadTimeout(1000);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(listener.Port());
    // A steady clock, so a change of the system time during the wait cannot distort the result.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decoder.LoadFile(address));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(decoder.LastError(), address + ": connecting/reading timeout");
    EXPECT_TRUE(log.Has(TLogLevel::llInfo, "connecting/reading timeout"));
    // A guard against hanging on the default time-out, not a measurement.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    // Ten seconds lie well under the default read time-out of 30000 ms, so a decoder that ignored
    // the 1000 set above would fail here.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

} // namespace
} // namespace rvn

namespace rvn {
namespace {

class DecoderFifo : public ::testing::TestWithParam<test::TFifoWriter> {
  protected:
    // Runs after the test body, when the FIFO object local to it has already been destroyed, so
    // the directory is removed last.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir = test::MakeTempDir();
};

// A FIFO that gives nothing, with a writer or without one, fails in about the
// read time-out instead of blocking in open() or read().
TEST_P(DecoderFifo, ThatStaysSilentFailsAfterTheReadTimeout) {
    // Both kinds of writer share this body and must give the same message within the same limits.
    const test::TFifo fifo(dir + "/pipe.ts", GetParam());
    TFFDecoder decoder;
    decoder.SetReadTimeout(1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decoder.LoadFile(fifo.Path()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(decoder.LastError(), fifo.Path() + ": connecting/reading timeout");
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// The two values cover different waits. Without a writer, a blocking open() for reading does not
// return; with a silent one, the open succeeds and the wait moves to read().
INSTANTIATE_TEST_SUITE_P(Writers, DecoderFifo,
                         ::testing::Values(test::TFifoWriter::None, test::TFifoWriter::Silent));

// FFmpeg's protocols would read it through its file protocol, which blocks.
TEST(DecoderLoad, FifoBehindAProtocolIsRefusedAtOnce) {
    const std::string dir = test::MakeTempDir();
    {
        const test::TFifo fifo(dir + "/pipe.ts", test::TFifoWriter::Silent);
        TFFDecoder decoder;
        // Set far above the limit of two seconds checked below, so a quick return shows a refusal
        // and not an expired time-out.
        decoder.SetReadTimeout(5000);
        const auto start = std::chrono::steady_clock::now();
        // The path stands behind two nested protocol prefixes, so the check has to look through
        // both to find the FIFO.
        EXPECT_FALSE(decoder.LoadFile("async:cache:" + fifo.Path()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(decoder.LastError().find("is a pipe, device or socket"), std::string::npos)
            << decoder.LastError();
    }
    std::filesystem::remove_all(dir);
}

TEST(DecoderLoad, FifoThatIsWrittenIsRead) {
    const std::string dir = test::MakeTempDir();
    {
        // This writer sends the bytes of a transport stream clip, and the inner scope ends it
        // before the directory is removed.
        const test::TFifo fifo(dir + "/pipe.ts", test::TFifoWriter::File,
                               test::StandardClip("start-offset.ts"));
        TFFDecoder decoder;
        decoder.SetReadTimeout(5000);
        ASSERT_TRUE(decoder.LoadFile(fifo.Path())) << decoder.LastError();
        // The format is recognised from the data alone, although a pipe cannot be rewound after
        // the first bytes have been examined.
        EXPECT_EQ(decoder.GetInputFormatName(), "mpegts");
        EXPECT_GE(decoder.FirstVideoStreamIndex(), 0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace rvn
