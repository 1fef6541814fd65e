// ravelin-engine: files compressed through the engine from settings given by
// name, checked with the ffprobe and ffmpeg tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;

const std::string Tool = ExecutableDir() + "ravelin-engine";

struct TFileLine {
    int index = 0;
    int state = 0;
    std::string result;
    int64_t size = 0;
    std::string error;
};

struct TProgressLine {
    int filePercent = 0;
    int64_t size = 0; // predicted
};

struct TToolRun {
    int code = -1;
    std::string output;
    std::vector<TFileLine> files;
    std::vector<int> filePercents; // of every progress line, in order
    std::vector<TProgressLine> progress;
};

TToolRun RunTool(const std::string& arguments) {
    TToolRun run;
    run.output = test::RunCommand(test::ShellQuote(Tool) + " " + arguments + " 2>&1", &run.code);
    static const std::regex fileLine(
        R"re(file index=(-?\d+) state=(\d+) result="(.*)" size=(\d+) error="(.*)")re");
    static const std::regex progressLine(
        R"(progress index=\d+ file=(\d+) total=\d+ elapsed=\d+ remain=\d+ size=(\d+))");
    std::istringstream lines(run.output);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, fileLine))
            run.files.push_back(
                {std::stoi(match[1]), std::stoi(match[2]), match[3], std::stoll(match[4]), match[5]});
        else if (std::regex_match(line, match, progressLine)) {
            run.filePercents.push_back(std::stoi(match[1]));
            run.progress.push_back({std::stoi(match[1]), std::stoll(match[2])});
        }
    }
    return run;
}

test::JsonValue Probe(const std::string& file) {
    return test::ParseJson(
        test::RunCommand("ffprobe -v error -of json -show_format -show_streams " + test::ShellQuote(file)));
}

// Seconds from the first packet's time to the end of the last one, whatever
// the container says of its duration or start (FLV counts from 0 although
// its packets start later). Encoder priming before 0 is never played.
double ContentSpan(const std::string& file) {
    std::istringstream lines(test::RunCommand("ffprobe -v error -show_entries packet=pts_time,duration_time "
                                              "-of csv=p=0 " +
                                              test::ShellQuote(file)));
    double first = HUGE_VAL, end = -HUGE_VAL;
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.starts_with("N/A")) continue;
        const double pts = std::stod(line.substr(0, comma));
        const std::string duration = line.substr(comma + 1);
        first = std::min(first, std::max(pts, 0.0));
        end = std::max(end, pts + (duration.starts_with("N/A") ? 0 : std::stod(duration)));
    }
    return end - first;
}

// The codec name of the file's first stream of that type; empty without one.
std::string CodecOf(const test::JsonValue& probe, const std::string& type) {
    const test::JsonValue& streams = probe["streams"];
    for (size_t i = 0; i < streams.Size(); ++i)
        if (streams[i]["codec_type"].Str() == type) return streams[i]["codec_name"].Str();
    return {};
}

// Decodes every stream to its end; the ffmpeg tool's complaints, empty when none.
std::string DecodeErrors(const std::string& file) {
    int code = -1;
    const std::string errors =
        test::RunCommand("ffmpeg -nostdin -v error -i " + test::ShellQuote(file) + " -f null - 2>&1", &code);
    return code == 0 ? errors : "exit status " + std::to_string(code) + ": " + errors;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RavelinEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = test::MakeTempDir(); }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

struct TTarget {
    const char* name;
    const char* clip; // a standard clip
    const char* settings;
    const char* extension;
    const char* videoCodec;
    const char* audioCodec;
};
void PrintTo(const TTarget& target, std::ostream* os) {
    *os << target.name;
}

class RavelinEngineTargetTest : public RavelinEngineTest, public ::testing::WithParamInterface<TTarget> {};

TEST_P(RavelinEngineTargetTest, ConvertsToAPlayableFileOfTheSourcesDuration) {
    const TTarget& target = GetParam();
    const std::string source = test::StandardClip(target.clip);
    const TToolRun run = RunTool(std::string(target.settings) + " --set VideoBitrate=300 --dest " +
                                 test::ShellQuote(dir) + " " + test::ShellQuote(source));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    const TFileLine& file = run.files[0];
    EXPECT_EQ(run.code, 0) << run.output;
    ASSERT_EQ(file.state, 1) << file.error;
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.result, dir + "/rvn_" + fs::path(source).stem().string() + target.extension);
    EXPECT_EQ(file.size, static_cast<int64_t>(fs::file_size(file.result)));

    const test::JsonValue probe = Probe(file.result);
    EXPECT_EQ(CodecOf(probe, "video"), target.videoCodec);
    EXPECT_EQ(CodecOf(probe, "audio"), target.audioCodec);
    EXPECT_EQ(CodecOf(probe, "subtitle"), "") << "subtitles are left out";
    EXPECT_NEAR(ContentSpan(file.result), ContentSpan(source), 0.1);
    EXPECT_EQ(DecodeErrors(file.result), "");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RavelinEngineTargetTest,
    ::testing::Values(
        TTarget{"Mp4H264Aac", "h264-aac.mp4",
                "--set FileFormat=2 --set VideoCodec=2 --set AudioCodec=2 --set AudioBitrate=64", ".mp4",
                "h264", "aac"},
        TTarget{"AviMpeg4Mp3", "h264-aac.mp4",
                "--set FileFormat=1 --set VideoCodec=1 --set AudioCodec=1 --set AudioBitrate=64", ".avi",
                "mpeg4", "mp3"},
        TTarget{"Mp4H265Vorbis", "mpeg4-mp3.avi",
                "--set FileFormat=2 --set VideoCodec=3 --set AudioCodec=3 --set AudioBitrate=64", ".mp4",
                "hevc", "vorbis"},
        // The container decides the codecs.
        TTarget{"Flv", "mpeg4-mp3.avi", "--set FileFormat=4 --set AudioBitrate=64", ".flv", "h264", "aac"},
        TTarget{"ThreeGp", "h264-aac.mp4", "--set FileFormat=3 --set AudioBitrate=64", ".3gp", "mpeg4",
                "aac"},
        // The source's container and codecs, through the codec map or the container's defaults.
        TTarget{"OriginalWebm", "vp9-opus.webm",
                "--set FileFormat=0 --set VideoCodec=0 --set AudioBitrate=64", ".webm", "vp9", "opus"},
        TTarget{"OriginalMatroska", "two-audio-sub.mkv",
                "--set FileFormat=0 --set VideoCodec=0 --set AudioBitrate=64", ".mkv", "h264", "aac"}),
    [](const ::testing::TestParamInfo<TTarget>& info) { return std::string(info.param.name); });

TEST_F(RavelinEngineTest, TrimKeepsTheChosenSecond) {
    const std::string source = test::MakeClip("engine-two-seconds.mp4",
                                              "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "
                                              "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
    const TToolRun run =
        RunTool("--set FileFormat=2 --set VideoCodec=2 --set VideoBitrate=300 --set AudioBitrate=64 "
                "--set TrimB=500 --set TrimE=1500 --dest " +
                test::ShellQuote(dir) + " " + test::ShellQuote(source));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    ASSERT_EQ(run.files[0].state, 1) << run.output;
    EXPECT_NEAR(ContentSpan(run.files[0].result), 1.0, 0.1);
    ASSERT_FALSE(run.filePercents.empty()) << run.output;
    EXPECT_GE(run.filePercents.back(), 95) << run.output;
    EXPECT_EQ(DecodeErrors(run.files[0].result), "");
}

// Each file that cannot be converted gets its reason, and the files after it
// still convert.
TEST_F(RavelinEngineTest, FailedFilesDoNotStopTheList) {
    const std::string noise = dir + "/noise.mp4";
    {
        std::mt19937 random(11);
        std::ofstream out(noise, std::ios::binary);
        for (int i = 0; i < 20000; ++i)
            out.put(static_cast<char>(random()));
    }
    const std::string good = test::StandardClip("mpeg4-mp3.avi");
    const TToolRun run = RunTool("--set FileFormat=2 --set VideoCodec=2 --set AudioBitrate=64 --dest " +
                                 test::ShellQuote(dir + "/out") + " " + test::ShellQuote(noise) + " " +
                                 test::ShellQuote(test::StandardClip("audio-only.mp4")) + " " +
                                 test::ShellQuote(good) + " " + test::ShellQuote(dir + "/notes.txt"));
    EXPECT_EQ(run.code, 1) << run.output;
    ASSERT_EQ(run.files.size(), 4u) << run.output;
    EXPECT_EQ(run.files[0].index, 0);
    EXPECT_EQ(run.files[0].state, 3);
    EXPECT_TRUE(run.files[0].error.starts_with("File load error: ")) << run.files[0].error;
    EXPECT_EQ(run.files[1].state, 3);
    EXPECT_EQ(run.files[1].error, "No video data");
    EXPECT_EQ(run.files[2].index, 2);
    EXPECT_EQ(run.files[2].state, 1) << run.files[2].error;
    EXPECT_EQ(DecodeErrors(run.files[2].result), "");
    EXPECT_EQ(run.files[3].index, -1) << "not a video file";
    EXPECT_EQ(run.files[3].state, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/out"), fs::directory_iterator()), 1)
        << "only the good file's result";
}

// The result's path is a link to the source: the conversion is refused before
// anything is opened.
TEST_F(RavelinEngineTest, ResultThatIsTheSourceIsRefused) {
    const std::string source = dir + "/clip.mp4";
    fs::copy_file(test::StandardClip("h264-aac.mp4"), source);
    const std::string bytes = ReadFile(source);
    fs::create_directory(dir + "/out");
    fs::create_symlink(source, dir + "/out/rvn_clip.mp4");
    const TToolRun run = RunTool("--set VideoBitrate=300 --dest " + test::ShellQuote(dir + "/out") + " " +
                                 test::ShellQuote(source));
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    EXPECT_EQ(run.files[0].state, 3);
    EXPECT_EQ(run.files[0].error, "Source and resulting file names are identical.");
    EXPECT_EQ(run.files[0].result, "");
    EXPECT_EQ(ReadFile(source), bytes);
}

TEST_F(RavelinEngineTest, BadArgumentsShowTheUsage) {
    const char* const cases[] = {"",
                                 "--bogus x.mp4",
                                 "--set Bogus=1 x.mp4",
                                 "--set VideoBitrate=fast x.mp4",
                                 "--set VideoBitrate x.mp4",
                                 "--dest"};
    for (const char* arguments : cases) {
        const TToolRun run = RunTool(arguments);
        EXPECT_EQ(run.code, 2) << arguments;
        EXPECT_NE(run.output.find("usage: ravelin-engine"), std::string::npos) << arguments;
        EXPECT_TRUE(run.files.empty()) << arguments;
    }
}

// Eight seconds of 640x360 at 600 kbit/s: the encoder's look-ahead and the
// muxer's buffering hold back a good part of such a file until its end.
std::string EightSecondClip(const std::string& extension) {
    return test::MakeClip("engine-eight-seconds" + extension,
                          "-f lavfi -i testsrc2=size=640x360:rate=25:duration=8 "
                          "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 "
                          "-c:v libx264 -b:v 600k -pix_fmt yuv420p -c:a aac -b:a 96k");
}

// From a quarter of the file on, the predicted size stays near the final one;
// the last figure is the real size.
TEST_F(RavelinEngineTest, PredictedSizeStaysNearTheFinalSize) {
    const char* const cases[][2] = {
        {".mp4", "--set FileFormat=2"},
        {".mkv", "--set FileFormat=0"},
    };
    for (const auto& [extension, format] : cases) {
        const TToolRun run =
            RunTool(std::string(format) +
                    " --set VideoCodec=2 --set VideoBitrate=600 --set AudioCodec=2 "
                    "--set AudioBitrate=96 --dest " +
                    test::ShellQuote(dir) + " " + test::ShellQuote(EightSecondClip(extension)));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        ASSERT_EQ(run.files[0].state, 1) << run.output;
        const double final = static_cast<double>(fs::file_size(run.files[0].result));
        EXPECT_EQ(run.files[0].size, static_cast<int64_t>(final)) << extension;
        int judged = 0;
        for (const TProgressLine& line : run.progress) {
            if (line.filePercent < 25 || line.filePercent == 100) continue;
            ++judged;
            EXPECT_NEAR(static_cast<double>(line.size) / final, 1.0, 0.25)
                << extension << " at " << line.filePercent << " %";
        }
        EXPECT_GT(judged, 0) << extension << ": no progress between 25 and 100 %\n" << run.output;
    }
}

} // namespace
} // namespace rvn
