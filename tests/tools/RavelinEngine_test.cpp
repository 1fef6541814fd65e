// ravelin-engine: files compressed through the engine from settings given by
// name, checked with the ffprobe and ffmpeg tools.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/DynLib.h"
#include "support/BackgroundTool.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"
#include "support/UnwritableFolder.h"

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
    std::vector<std::string> runEnds; // "run status=S queued=N done=N"
};

// Runs the tool in the folder given, else in the test's own, after the
// launcher (the start of a command line) when one is given.
TToolRun RunTool(const std::string& arguments, const std::string& folder = {},
                 const std::string& launcher = {}) {
    TToolRun run;
    const std::string inFolder = folder.empty() ? "" : "cd " + test::ShellQuote(folder) + " && ";
    run.output =
        test::RunCommand(inFolder + launcher + test::ShellQuote(Tool) + " " + arguments + " 2>&1", &run.code);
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
        } else if (line.starts_with("run ")) {
            run.runEnds.push_back(line);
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
                "--set FileFormat=0 --set VideoCodec=0 --set AudioCodec=0 --set AudioBitrate=64", ".webm",
                "vp9", "opus"},
        TTarget{"OriginalMatroska", "two-audio-sub.mkv",
                "--set FileFormat=0 --set VideoCodec=0 --set AudioCodec=0 --set AudioBitrate=64", ".mkv",
                "h264", "aac"}),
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
    EXPECT_EQ(run.runEnds, std::vector<std::string>{"run status=1 queued=1 done=1 failed=0"})
        << "one file queued; those that probing refused are not in the run";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/out"), fs::directory_iterator()), 1)
        << "only the good file's result";
}

// The result's path is a link to the source: the conversion is refused before
// anything is opened.
TEST_F(RavelinEngineTest, ResultThatIsTheSourceIsRefused) {
    const std::string source = dir + "/clip.mp4";
    fs::copy_file(test::StandardClip("h264-aac.mp4"), source);
    const std::string bytes = test::ReadWholeFile(source);
    fs::create_directory(dir + "/out");
    fs::create_symlink(source, dir + "/out/rvn_clip.mp4");
    const TToolRun run = RunTool("--set VideoBitrate=300 --dest " + test::ShellQuote(dir + "/out") + " " +
                                 test::ShellQuote(source));
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    EXPECT_EQ(run.files[0].state, 3);
    EXPECT_EQ(run.files[0].error, "Source and resulting file names are identical.");
    EXPECT_EQ(run.files[0].result, "");
    EXPECT_EQ(test::ReadWholeFile(source), bytes);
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

// A setting outside the range that a profile and the settings' edits take is
// refused before anything is made, naming the setting and its range; the
// bounds themselves, a frame side of 0 and any number for a switch are taken.
TEST_F(RavelinEngineTest, SettingOutsideItsRangeIsRefusedBeforeAnythingIsMade) {
    const std::string source = test::StandardClip("h264-aac.mp4");
    const struct {
        const char* setting;
        const char* range; // empty: taken
    } cases[] = {
        {"PadB=2147483647", "PadB must be from 0 to 999"},
        {"PadL=1000", "PadL must be from 0 to 999"},
        {"CropT=-1", "CropT must be from 0 to 999"},
        {"VideoFPS=1000000000", "VideoFPS must be from 0 to 999"},
        {"videofps=-2147483648", "VideoFPS must be from 0 to 999"},
        {"VideoFrameW=15", "VideoFrameW must be from 16 to 2048, or 0 for the source's"},
        {"VideoFrameH=2049", "VideoFrameH must be from 8 to 2048, or 0 for the source's"},
        {"Volume=0", "Volume must be from 1 to 511"},
        {"Brightness=101", "Brightness must be from -100 to 100"},
        {"TrimE=100000000", "TrimE must be from 0 to 99999999"},
        {"VideoBitrate=10000", "VideoBitrate must be from 0 to 9999"},
        {"PadB=999", ""},
        {"VideoFPS=0", ""},
        {"Brightness=-100", ""},
        {"VideoFrameW=0", ""},
        {"FastStart=-1", ""},
        {"Deinterlace=7", ""},
    };
    for (const auto& c : cases) {
        const std::string out = dir + "/out";
        const TToolRun run = RunTool("--set VideoPreset=1 --set " + std::string(c.setting) + " --dest " +
                                     test::ShellQuote(out) + " " + test::ShellQuote(source));
        if (*c.range == '\0') {
            EXPECT_EQ(run.code, 0) << c.setting << ": " << run.output;
            fs::remove_all(out);
            continue;
        }
        EXPECT_EQ(run.code, 2) << c.setting << ": " << run.output;
        EXPECT_NE(run.output.find(c.range), std::string::npos) << c.setting << ": " << run.output;
        EXPECT_NE(run.output.find("usage: ravelin-engine"), std::string::npos) << c.setting;
        EXPECT_TRUE(run.files.empty()) << c.setting;
        EXPECT_FALSE(fs::exists(out)) << c.setting << ": nothing made";
    }
}

// A source named without a folder, in the current one, converts beside itself;
// so does one whose name begins with "-".
TEST_F(RavelinEngineTest, SourceNamedWithoutAFolderConvertsBesideItself) {
    for (const std::string name : {"a.mp4", "-a.mp4"}) {
        fs::copy_file(test::StandardClip("h264-aac.mp4"), dir + "/" + name);
        const TToolRun run = RunTool("--set VideoPreset=1 " + test::ShellQuote(name), dir);
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(run.files[0].state, 1) << run.output;
        EXPECT_EQ(run.files[0].result, "rvn_" + name);
        EXPECT_EQ(DecodeErrors(dir + "/rvn_" + name), "");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4)
        << "the sources and their results, nothing else";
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

// Two sources of one name in two folders, converted into one folder: the
// second result gets a name of its own, and each line shows its real file.
TEST_F(RavelinEngineTest, ResultNamesOfOneRunAreDistinct) {
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    fs::create_directories(dir + "/c");
    fs::copy_file(test::StandardClip("h264-aac.mp4"), dir + "/a/clip.mp4");
    fs::copy_file(test::MakeClip("engine-two-seconds.mp4",
                                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                                 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"),
                  dir + "/b/clip.mp4");
    fs::copy_file(test::StandardClip("h264-aac.mp4"), dir + "/c/clip.mp4");
    const TToolRun run =
        RunTool("--set VideoBitrate=300 --dest " + test::ShellQuote(dir + "/out") + " " +
                test::ShellQuote(dir + "/a/clip.mp4") + " " + test::ShellQuote(dir + "/b/clip.mp4") + " " +
                test::ShellQuote(dir + "/c/clip.mp4"));
    ASSERT_EQ(run.files.size(), 3u) << run.output;
    const std::string expected[] = {dir + "/out/rvn_clip.mp4", dir + "/out/rvn_clip (2).mp4",
                                    dir + "/out/rvn_clip (3).mp4"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(run.files[i].state, 1) << run.output;
        EXPECT_EQ(run.files[i].result, expected[i]);
        EXPECT_EQ(run.files[i].size, static_cast<int64_t>(fs::file_size(expected[i]))) << expected[i];
    }
    EXPECT_EQ(run.runEnds, std::vector<std::string>{"run status=8 queued=3 done=3 failed=0"})
        << "one run of every file";
    EXPECT_NEAR(ContentSpan(expected[0]), 1.0, 0.1);
    EXPECT_NEAR(ContentSpan(expected[1]), 2.0, 0.1) << "the second source's own result";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/out"), fs::directory_iterator()), 3)
        << "no temporary file left";
}

// A stopped run removes only what it wrote: a link that held the result's
// name before the run stays, and no temporary file is left.
TEST_F(RavelinEngineTest, StoppedRunKeepsWhatWasThereBefore) {
    fs::create_directories(dir + "/out");
    // Its conversion takes a while: the stop comes before its end.
    fs::copy_file(EightSecondClip(".mp4"), dir + "/long.mp4");
    std::ofstream(dir + "/elsewhere.mp4") << "older result";
    fs::create_symlink(dir + "/elsewhere.mp4", dir + "/out/rvn_long.mp4");
    const TToolRun run = RunTool("--set VideoBitrate=300 --stop-after 200 --dest " +
                                 test::ShellQuote(dir + "/out") + " " + test::ShellQuote(dir + "/long.mp4"));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.files[0].state, 4) << "stopped: " << run.output;
    EXPECT_EQ(run.files[0].result, "");
    EXPECT_TRUE(fs::is_symlink(dir + "/out/rvn_long.mp4"));
    EXPECT_EQ(test::ReadWholeFile(dir + "/elsewhere.mp4"), "older result");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/out"), fs::directory_iterator()), 1)
        << "no temporary file left";
}

// A program killed in the middle of a conversion leaves nothing under the
// result's name that could pass for a finished file.
TEST_F(RavelinEngineTest, KilledRunLeavesNoFileUnderTheResultName) {
    fs::copy_file(EightSecondClip(".mp4"), dir + "/long.mp4");
    const std::string log = dir + "/log.txt";
    const std::string script = test::ShellQuote(Tool) + " --set VideoBitrate=300 --dest " +
                               test::ShellQuote(dir + "/out") + " " + test::ShellQuote(dir + "/long.mp4") +
                               " > " + test::ShellQuote(log) +
                               " 2>&1 & pid=$!; for i in $(seq 200); do grep -q '^progress' " +
                               test::ShellQuote(log) + " && break; sleep 0.05; done; kill -9 $pid; wait $pid";
    test::RunCommand("bash -c " + test::ShellQuote(script));
    ASSERT_NE(test::ReadWholeFile(log).find("progress"), std::string::npos)
        << "killed while converting: " << test::ReadWholeFile(log);
    EXPECT_FALSE(fs::exists(dir + "/out/rvn_long.mp4"));
}

// The folder's own failure, not the missing folder that the file inside it
// would then meet.
TEST_F(RavelinEngineTest, DestinationFolderThatCannotBeMadeSaysWhy) {
    std::ofstream(dir + "/plain-file") << "x";
    // Each destination, and the folder of it that the system refuses to make.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/plain-file/out", dir + "/plain-file/out"},
        {"/sys/rvn-engine-test/out", "/sys/rvn-engine-test"},
    };
    for (const auto& [dest, refused] : cases) {
        if (::mkdir(refused.c_str(), 0755) == 0) {
            ::rmdir(refused.c_str());
            continue; // this system lets it be made
        }
        const std::string cause = std::strerror(errno);
        const TToolRun run = RunTool("--set VideoBitrate=300 --dest " + test::ShellQuote(dest) + " " +
                                     test::ShellQuote(test::StandardClip("h264-aac.mp4")));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        EXPECT_EQ(run.files[0].state, 3);
        EXPECT_NE(run.files[0].error.find(cause), std::string::npos) << dest << ": " << run.files[0].error;
        EXPECT_NE(run.files[0].error.find(dest), std::string::npos) << run.files[0].error;
    }
}

// Nothing that is not a regular file enters the list: probing it could wait
// for ever, and it holds nothing to compress.
TEST_F(RavelinEngineTest, OnlyRegularFilesAreTaken) {
    const test::TFifo fifo(dir + "/pipe.mp4", test::TFifoWriter::None);
    fs::create_directory(dir + "/folder.mp4");
    fs::create_symlink("/dev/null", dir + "/null.mp4");
    const auto start = std::chrono::steady_clock::now();
    const TToolRun run = RunTool(test::ShellQuote(fifo.Path()) + " " + test::ShellQuote(dir + "/folder.mp4") +
                                 " " + test::ShellQuote(dir + "/null.mp4"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "nothing waited";
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.files.size(), 3u) << run.output;
    for (const TFileLine& file : run.files) {
        EXPECT_EQ(file.index, -1);
        EXPECT_TRUE(file.error.starts_with("This is not a video file but a folder, device, pipe or socket"))
            << file.error;
    }
}

struct TAnamorphicCase {
    const char* name;
    const char* settings;
    int width, height;
};
void PrintTo(const TAnamorphicCase& c, std::ostream* os) {
    *os << c.name;
}

class RavelinEngineAnamorphicTest : public RavelinEngineTest,
                                    public ::testing::WithParamInterface<TAnamorphicCase> {};

// A source of 120x80 with pixels of 4:3 shows as 160x80: the result has square
// pixels and the size of the picture that the filters end with.
TEST_P(RavelinEngineAnamorphicTest, ResultHasSquarePixelsAndTheFinalSize) {
    const std::string source = test::MakeClip(
        "engine-anamorphic.mp4", "-f lavfi -i testsrc2=size=120x80:rate=25:duration=1 "
                                 "-vf setsar=4/3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    const TToolRun run = RunTool(std::string(GetParam().settings) + " --set VideoBitrate=300 --dest " +
                                 test::ShellQuote(dir) + " " + test::ShellQuote(source));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    ASSERT_EQ(run.files[0].state, 1) << run.output;
    const test::JsonValue probe = Probe(run.files[0].result);
    const test::JsonValue& video = probe["streams"][0];
    EXPECT_EQ(video["width"].AsNumber(), GetParam().width);
    EXPECT_EQ(video["height"].AsNumber(), GetParam().height);
    EXPECT_EQ(video["sample_aspect_ratio"].Str(), "1:1");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, RavelinEngineAnamorphicTest,
    ::testing::Values(TAnamorphicCase{"Unchanged", "", 160, 80},
                      TAnamorphicCase{"RotatedLeft", "--set Rotation=1", 80, 160},
                      TAnamorphicCase{"RotatedRight", "--set Rotation=2", 80, 160},
                      TAnamorphicCase{"Cropped", "--set CropL=20 --set CropR=20", 120, 80},
                      TAnamorphicCase{"Padded", "--set PadT=10 --set PadB=10", 160, 100},
                      TAnamorphicCase{"RotatedAndCropped", "--set Rotation=2 --set CropT=20", 80, 140}),
    [](const ::testing::TestParamInfo<TAnamorphicCase>& info) { return std::string(info.param.name); });

// "No audio" removes the audio also when the audio would be copied.
TEST_F(RavelinEngineTest, NoAudioRemovesCopiedAudio) {
    const TToolRun run =
        RunTool("--set AudioBitrate=0 --set AudioChannels=3 --dest " + test::ShellQuote(dir) + " " +
                test::ShellQuote(test::StandardClip("h264-aac.mp4")));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    ASSERT_EQ(run.files[0].state, 1) << run.output;
    const test::JsonValue probe = Probe(run.files[0].result);
    EXPECT_EQ(CodecOf(probe, "audio"), "");
    EXPECT_EQ(CodecOf(probe, "video"), "h264");
}

// Nothing set: the program's start settings, MP4 with H.264 and AAC, also
// for a source whose sound MP4 cannot hold as it is.
TEST_F(RavelinEngineTest, StartsFromTheProgramsStartSettings) {
    const std::string pcm =
        test::MakeClip("engine-pcm.avi", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                                         "-c:v mpeg4 -c:a pcm_s16le");
    const TToolRun run =
        RunTool("--dest " + test::ShellQuote(dir) + " " +
                test::ShellQuote(test::StandardClip("mpeg4-mp3.avi")) + " " + test::ShellQuote(pcm));
    ASSERT_EQ(run.files.size(), 2u) << run.output;
    for (const char* name : {"rvn_mpeg4-mp3.mp4", "rvn_engine-pcm.mp4"}) {
        const auto file = std::find_if(run.files.begin(), run.files.end(),
                                       [&](const auto& f) { return f.result == dir + "/" + name; });
        ASSERT_NE(file, run.files.end()) << name << "\n" << run.output;
        ASSERT_EQ(file->state, 1) << run.output;
        const test::JsonValue probe = Probe(file->result);
        EXPECT_EQ(CodecOf(probe, "video"), "h264") << name;
        EXPECT_EQ(CodecOf(probe, "audio"), "aac") << name;
    }
}

TEST_F(RavelinEngineTest, HelpShowsTheUsage) {
    int code = -1;
    const std::string output = test::RunCommand(test::ShellQuote(Tool) + " --help 2>/dev/null", &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(output.starts_with("usage: ravelin-engine")) << output;
    for (const char* word : {"--stop-after", "WatermarkImage", "Watermark,", "--dest"})
        EXPECT_NE(output.find(word), std::string::npos) << word;
}

// The picture lies where the settings put it: WatermarkX from the left edge,
// WatermarkY from the bottom.
TEST_F(RavelinEngineTest, WatermarkShowsWhereTheSettingsPutIt) {
    const std::string source =
        test::MakeClip("engine-black.mp4", "-f lavfi -i color=black:size=160x120:rate=25:duration=1 "
                                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    const std::string logo =
        test::MakeClip("engine-red-logo.png", "-f lavfi -i color=red:size=16x12 -frames:v 1");
    const TToolRun run =
        RunTool("--set Watermark=1 --set WatermarkX=20 --set WatermarkY=10 --set WatermarkImage=" +
                test::ShellQuote(logo) + " --dest " + test::ShellQuote(dir) + " " + test::ShellQuote(source));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    ASSERT_EQ(run.files[0].state, 1) << run.output;
    const std::string rgb =
        test::RunCommand("ffmpeg -nostdin -v error -i " + test::ShellQuote(run.files[0].result) +
                         " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), 160u * 120u * 3u);
    const auto red = [&rgb](int x, int y) {
        const auto* pixel = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * 160 + x) * 3;
        return pixel[0] > 180 && pixel[1] < 80 && pixel[2] < 80;
    };
    // The picture covers x 20..35 and y 98..109 (120 - 12 - 10 = 98).
    EXPECT_TRUE(red(28, 104));
    EXPECT_TRUE(red(22, 100));
    EXPECT_TRUE(red(33, 107));
    EXPECT_FALSE(red(10, 104)) << "left of it";
    EXPECT_FALSE(red(28, 90)) << "above it";
    EXPECT_FALSE(red(28, 115)) << "below it";
    EXPECT_FALSE(red(28, 16)) << "not measured from the top";
}

// Watermark pictures whose names hold the characters that the filter graph,
// a filter's options and the option text give a meaning to.
TEST_F(RavelinEngineTest, WatermarkNamesWithSpecialCharactersAreRead) {
    const std::string source =
        test::MakeClip("engine-black.mp4", "-f lavfi -i color=black:size=160x120:rate=25:duration=1 "
                                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    const std::string logo =
        test::MakeClip("engine-red-logo.png", "-f lavfi -i color=red:size=16x12 -frames:v 1");
    for (const std::string name : {"a\"b.png", "a=b.png", "it's.png", "a:b.png", "back\\slash\\.png",
                                   "[br],ck;ts.png", " blank .png", "all \"=':\\[],;.png"}) {
        const std::string picture = dir + "/" + name;
        fs::copy_file(logo, picture, fs::copy_options::overwrite_existing);
        const TToolRun run =
            RunTool("--set Watermark=1 --set WatermarkImage=" + test::ShellQuote(picture) + " --dest " +
                    test::ShellQuote(dir + "/out") + " " + test::ShellQuote(source));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        EXPECT_EQ(run.files[0].state, 1) << name << ": " << run.output;
    }
}

// The picture's spread of brightness, as the ffmpeg tool's signalstats
// measures the first frame: the 90th less the 10th percentile of luma.
double LumaSpread(const std::string& file) {
    const std::string text = test::RunCommand(
        "ffprobe -v error -f lavfi -i " + test::ShellQuote("movie=" + file + ",signalstats") +
        " -read_intervals %+#1 -show_entries frame_tags=lavfi.signalstats.YHIGH,lavfi.signalstats.YLOW -of "
        "csv=p=0");
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return -1;
    return std::abs(std::stod(text.substr(comma + 1)) - std::stod(text.substr(0, comma)));
}

// Contrast reaches the picture: none at 0, more spread the higher it is.
TEST_F(RavelinEngineTest, ContrastSpreadsThePictureMoreTheHigherItIs) {
    const std::string source =
        test::MakeClip("engine-gradient.mp4",
                       "-f lavfi -i gradients=size=160x120:rate=25:duration=1:c0=0x404040:c1=0xc0c0c0:seed=1 "
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    std::vector<double> spreads;
    for (const int contrast : {-100, -50, 0, 50, 100}) {
        const std::string out = dir + "/c" + std::to_string(contrast + 100);
        const TToolRun run =
            RunTool("--set Contrast=" + std::to_string(contrast) + " --set VideoBitrate=2000 --dest " +
                    test::ShellQuote(out) + " " + test::ShellQuote(source));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        ASSERT_EQ(run.files[0].state, 1) << run.output;
        spreads.push_back(LumaSpread(run.files[0].result));
    }
    const double unchanged = LumaSpread(source);
    EXPECT_NEAR(spreads[2], unchanged, 4) << "0 leaves the picture alone";
    EXPECT_LT(spreads[0], 4) << "-100 is a flat picture";
    for (size_t i = 1; i < spreads.size(); ++i)
        EXPECT_GT(spreads[i], spreads[i - 1]) << "step " << i;
    EXPECT_GT(spreads[4], unchanged * 1.5) << "+100 is visible";
}

TEST_F(RavelinEngineTest, TrimOutsideTheFileIsRefusedBeforeTheRun) {
    const std::string source = test::StandardClip("h264-aac.mp4");
    const struct {
        const char* settings;
        const char* error;
    } cases[] = {
        {"--set TrimB=5000",
         "The part to keep starts at 00:00:05.000, after the end of the video (00:00:01.000)."},
        {"--set TrimB=600 --set TrimE=300",
         "The part to keep ends at 00:00:00.300, which is not after its start (00:00:00.600)."},
    };
    for (const auto& c : cases) {
        const TToolRun run = RunTool(std::string(c.settings) + " --dest " + test::ShellQuote(dir) + " " +
                                     test::ShellQuote(source));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        EXPECT_EQ(run.files[0].state, 3) << run.output;
        EXPECT_EQ(run.files[0].error, c.error);
        EXPECT_EQ(run.files[0].result, "") << "not queued: no result";
        EXPECT_TRUE(fs::is_empty(dir)) << "nothing written";
    }
}

// The program's defaults copy the audio into MP4: audio that MP4 cannot hold
// is encoded as AAC instead of failing at the header.
TEST_F(RavelinEngineTest, DefaultSettingsConvertSourcesWhoseAudioMp4CannotHold) {
    const struct {
        const char* name;
        const char* options;
    } sources[] = {
        {"engine-wmv.wmv", "-c:v wmv2 -c:a wmav2 -b:a 96k"},
        {"engine-pcm.mov", "-c:v mpeg4 -c:a pcm_s16le"},
        {"engine-pcm.mkv", "-c:v mpeg4 -c:a pcm_s24le"},
        {"engine-adpcm.avi", "-c:v mjpeg -c:a adpcm_ima_wav"},
    };
    for (const auto& source : sources) {
        const std::string clip = test::MakeClip(
            source.name, std::string("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                     "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 ") +
                             source.options);
        const TToolRun run = RunTool("--dest " + test::ShellQuote(dir) + " " + test::ShellQuote(clip));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        ASSERT_EQ(run.files[0].state, 1) << source.name << ": " << run.output;
        const test::JsonValue probe = Probe(run.files[0].result);
        EXPECT_EQ(CodecOf(probe, "audio"), "aac") << source.name;
        EXPECT_EQ(DecodeErrors(run.files[0].result), "") << source.name;
    }
}

// From a quarter of the file on, the predicted size is within a tenth of the
// final one: also where the container gives no bitrate for the copied audio
// (Matroska), and for MPEG-4 and MP3 in AVI.
TEST_F(RavelinEngineTest, PredictedSizeIsWithinATenthFromAQuarterOn) {
    const std::string mkv = test::MakeClip(
        "engine-copy-audio.mkv", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=12 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=12 "
                                 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k");
    const std::string cases[][2] = {
        {"", mkv},
        {"--set FileFormat=1 --set VideoCodec=1 --set VideoBitrate=200 --set AudioCodec=1 --set "
         "AudioBitrate=64",
         EightSecondClip(".mp4")},
    };
    for (const auto& [settings, clip] : cases) {
        const TToolRun run =
            RunTool(settings + " --dest " + test::ShellQuote(dir) + " " + test::ShellQuote(clip));
        ASSERT_EQ(run.files.size(), 1u) << run.output;
        ASSERT_EQ(run.files[0].state, 1) << run.output;
        const double final = static_cast<double>(fs::file_size(run.files[0].result));
        int judged = 0;
        for (const TProgressLine& line : run.progress) {
            if (line.filePercent < 25) continue;
            ++judged;
            EXPECT_NEAR(static_cast<double>(line.size) / final, 1.0, 0.1)
                << clip << " at " << line.filePercent << " %";
        }
        EXPECT_GT(judged, 0) << clip << ": no progress from 25 %\n" << run.output;
    }
}

// The tool on the long clip in the background, slow enough to be signalled
// in the middle (a slow preset), its lines in the log; setup makes what the
// child inherits.
struct TSlowRun {
    TSlowRun(const std::string& folder, const std::function<void()>& setup = {})
        : log(folder + ".log"),
          tool(test::ShellQuote(Tool) + " --set VideoPreset=9 --dest " + test::ShellQuote(folder) + " " +
                   test::ShellQuote(folder + "/long.mp4") + " > " + test::ShellQuote(log) + " 2>&1",
               setup) {}
    // Waits until it is converting.
    ::testing::AssertionResult Converting() const {
        if (test::WaitForText(log, "progress")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no progress: " << test::ReadWholeFile(log);
    }
    std::string log;
    test::TBackgroundTool tool;
};

// A folder holding only a copy of the long clip.
std::string FolderWithLongClip(const std::string& folder) {
    fs::create_directories(folder);
    fs::copy_file(EightSecondClip(".mp4"), folder + "/long.mp4");
    return folder;
}

// A signal that would end the process stops the run as a Stop does: no hidden
// partial file stays, the source is untouched and the file is reported
// stopped. The tool then tells the signal: SIGINT, SIGTERM and SIGHUP by its
// exit status, as its usage says; the others end it as they would have.
TEST_F(RavelinEngineTest, SignalStopsTheRunAndLeavesNoPartialFile) {
    const struct {
        int signal;
        test::TRunEnd end;
    } cases[] = {
        {SIGINT, {128 + SIGINT, 0}}, {SIGTERM, {128 + SIGTERM, 0}}, {SIGHUP, {128 + SIGHUP, 0}},
        {SIGQUIT, {-1, SIGQUIT}},    {SIGUSR1, {-1, SIGUSR1}},      {SIGUSR2, {-1, SIGUSR2}},
        {SIGALRM, {-1, SIGALRM}},    {SIGRTMIN, {-1, SIGRTMIN}},
    };
    for (const auto& c : cases) {
        const std::string folder = FolderWithLongClip(dir + "/" + std::to_string(c.signal));
        const std::string before = test::ReadWholeFile(folder + "/long.mp4");
        TSlowRun run(folder);
        ASSERT_TRUE(run.Converting());
        run.tool.Signal(c.signal);
        const test::TRunEnd end = run.tool.Wait();
        const std::string printed = test::ReadWholeFile(run.log);
        EXPECT_EQ(end.Code, c.end.Code) << strsignal(c.signal) << ": " << printed;
        EXPECT_EQ(end.Signal, c.end.Signal) << strsignal(c.signal) << ": " << printed;
        EXPECT_NE(printed.find("file index=0 state=4 result=\"\""), std::string::npos)
            << "stopped: " << printed;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << strsignal(c.signal) << ": only the source is left";
        EXPECT_EQ(test::ReadWholeFile(folder + "/long.mp4"), before);
    }
}

// A signal ignored when the tool starts (nohup ignores SIGHUP, a shell's
// background job SIGINT) stays ignored: the run goes on to its end.
TEST_F(RavelinEngineTest, SignalIgnoredAtTheStartStaysIgnored) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        const std::string folder = FolderWithLongClip(dir + "/" + std::to_string(signal));
        TSlowRun run(folder, [signal] { ::signal(signal, SIG_IGN); });
        ASSERT_TRUE(run.Converting());
        run.tool.Signal(signal);
        const test::TRunEnd end = run.tool.Wait();
        const std::string printed = test::ReadWholeFile(run.log);
        EXPECT_EQ(end.Code, 0) << strsignal(signal) << ": " << printed;
        EXPECT_NE(printed.find("file index=0 state=1 result=\"" + folder + "/rvn_long.mp4\""),
                  std::string::npos)
            << strsignal(signal) << ": " << printed;
    }
}

// Output that cannot be written (the reader of the pipe has gone, as after
// "| head -c 1") stops the run: the tool fails instead of dying of SIGPIPE,
// and leaves no hidden partial file.
TEST_F(RavelinEngineTest, OutputNobodyReadsStopsTheRunWithoutLeftovers) {
    const std::string folder = FolderWithLongClip(dir + "/out");
    EXPECT_TRUE(test::FailsForItsUnreadOutput(test::ShellQuote(Tool) + " --set VideoPreset=9 " +
                                                  test::ShellQuote(folder + "/long.mp4"),
                                              dir + "/errors.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "only the source is left";
}

// A result that passes the file-size limit fails with the system's reason,
// and its hidden partial file goes.
TEST_F(RavelinEngineTest, FileSizeLimitFailsTheFileWithoutLeftovers) {
    const std::string folder = FolderWithLongClip(dir + "/out");
    const std::string log = dir + "/log.txt";
    // Far below the result's 400 kbit/s for 8 s, far above the log's size.
    test::TBackgroundTool tool(test::ShellQuote(Tool) + " " + test::ShellQuote(folder + "/long.mp4") + " > " +
                                   test::ShellQuote(log) + " 2>&1",
                               [] {
                                   const rlimit limit{100000, 100000};
                                   ::setrlimit(RLIMIT_FSIZE, &limit);
                               });
    const test::TRunEnd end = tool.Wait();
    const std::string printed = test::ReadWholeFile(log);
    EXPECT_EQ(end.Signal, 0) << strsignal(end.Signal) << ": " << printed;
    EXPECT_EQ(end.Code, 1) << printed;
    EXPECT_NE(printed.find("file index=0 state=3 result=\"\""), std::string::npos) << printed;
    EXPECT_NE(printed.find(std::strerror(EFBIG)), std::string::npos) << printed;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "only the source is left";
}

// A file whose result cannot be written (its folder refuses new files, also
// to root) fails alone with the system's reason, whether it is the first
// file or one whose turn comes later: the other files convert, and the run
// counts the failure.
TEST_F(RavelinEngineTest, FileWhoseResultCannotBeWrittenFailsAlone) {
    for (const size_t lockedAt : {0u, 1u}) {
        const std::string root = dir + "/" + std::to_string(lockedAt);
        std::vector<std::string> folders = {"/second", "/third"};
        folders.insert(folders.begin() + static_cast<std::ptrdiff_t>(lockedAt), "/locked");
        std::string sources;
        for (const std::string& folder : folders) {
            fs::create_directories(root + folder);
            fs::copy_file(test::StandardClip("h264-aac.mp4"), root + folder + "/clip.mp4");
            sources += " " + test::ShellQuote(root + folder + "/clip.mp4");
        }
        const test::TUnwritableFolder unwritable(root + "/locked");
        ASSERT_TRUE(unwritable.Refuses());
        const TToolRun run = RunTool("--set VideoPreset=1" + sources, {}, test::WithoutWriteOverride());
        EXPECT_EQ(run.code, 1) << lockedAt;
        ASSERT_EQ(run.files.size(), 3u) << run.output;
        const TFileLine& locked = run.files[lockedAt];
        EXPECT_EQ(locked.state, 3) << run.output;
        EXPECT_EQ(locked.error, "Cannot save the resulting file " + root +
                                    "/locked/rvn_clip.mp4: " + std::strerror(EACCES));
        EXPECT_EQ(locked.result, "");
        for (const std::string folder : {"/second", "/third"}) {
            const auto file = std::find_if(run.files.begin(), run.files.end(), [&](const auto& f) {
                return f.result == root + folder + "/rvn_clip.mp4";
            });
            ASSERT_NE(file, run.files.end()) << folder << "\n" << run.output;
            EXPECT_EQ(file->state, 1) << run.output;
            EXPECT_EQ(DecodeErrors(file->result), "");
        }
        EXPECT_EQ(run.runEnds, std::vector<std::string>{"run status=8 queued=2 done=2 failed=1"}) << lockedAt;
        EXPECT_EQ(std::distance(fs::directory_iterator(root + "/locked"), fs::directory_iterator()), 1)
            << "only the source";
    }
}

// A list far longer than the descriptors the tool may open converts whole:
// each file's input, output and hidden file are opened only when its turn
// comes. The limit is a hard one, which the tool cannot raise.
TEST_F(RavelinEngineTest, ManyFilesConvertWithinFewDescriptors) {
    constexpr int Files = 200, Limit = 128;
    // Five pictures of MPEG-4, the quickest to open and convert.
    const std::string clip =
        test::MakeClip("engine-tiny.avi", "-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.2 -c:v mpeg4");
    fs::create_directory(dir + "/in");
    std::string sources;
    for (int i = 0; i < Files; ++i) {
        const std::string source = dir + "/in/" + std::to_string(i) + ".avi";
        fs::copy_file(clip, source);
        sources += " " + test::ShellQuote(source);
    }
    const TToolRun run =
        RunTool("--set FileFormat=1 --set VideoCodec=1 --dest " + test::ShellQuote(dir + "/out") + sources,
                {}, "ulimit -n " + std::to_string(Limit) + " && ");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.runEnds, std::vector<std::string>{"run status=8 queued=200 done=200 failed=0"});
    ASSERT_EQ(run.files.size(), static_cast<size_t>(Files));
    std::string firstNotDone;
    for (const TFileLine& file : run.files)
        if (file.state != 1 && firstNotDone.empty())
            firstNotDone = std::to_string(file.index) + ": " + file.error;
    EXPECT_EQ(firstNotDone, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/out"), fs::directory_iterator()), Files)
        << "every result, and no hidden file";
}

// A fault signal in the middle of a conversion ends the tool as it would
// (ended by the signal; a sanitizer's report in its builds) and takes the
// hidden file with it.
TEST_F(RavelinEngineTest, FaultSignalLeavesNoHiddenFile) {
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        const std::string folder = FolderWithLongClip(dir + "/" + std::to_string(signal));
        TSlowRun run(folder);
        ASSERT_TRUE(run.Converting());
        ASSERT_EQ(test::HiddenFilesIn(folder).size(), 1u) << strsignal(signal) << ": converting into it";
        run.tool.Signal(signal);
        const test::TRunEnd end = run.tool.Wait();
        const std::string printed = test::ReadWholeFile(run.log);
        EXPECT_TRUE(end.Signal == signal || end.Code > 0) << strsignal(signal) << ": " << printed;
        EXPECT_EQ(printed.find("file index="), std::string::npos) << strsignal(signal) << ": " << printed;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << strsignal(signal) << ": only the source is left";
    }
}

// Killed outright (kill -9), the tool leaves its hidden file; the next run
// that makes one in that folder removes it.
TEST_F(RavelinEngineTest, HiddenFileOfAKilledRunGoesWithTheNextRunInItsFolder) {
    const std::string folder = FolderWithLongClip(dir + "/out");
    {
        TSlowRun run(folder);
        ASSERT_TRUE(run.Converting());
        run.tool.Signal(SIGKILL);
        EXPECT_EQ(run.tool.Wait().Signal, SIGKILL);
    }
    ASSERT_EQ(test::HiddenFilesIn(folder).size(), 1u) << "left by the killed run";
    const TToolRun rerun = RunTool("--set VideoPreset=1 --dest " + test::ShellQuote(folder) + " " +
                                   test::ShellQuote(test::StandardClip("h264-aac.mp4")));
    ASSERT_EQ(rerun.files.size(), 1u) << rerun.output;
    EXPECT_EQ(rerun.files[0].state, 1) << rerun.output;
    EXPECT_TRUE(test::HiddenFilesIn(folder).empty());
}

// The hidden file of a run that still goes is never taken for a killed
// run's: another run in the same folder leaves it, and both results come.
TEST_F(RavelinEngineTest, HiddenFileOfARunStillGoingStays) {
    const std::string folder = FolderWithLongClip(dir + "/out");
    TSlowRun slow(folder);
    ASSERT_TRUE(slow.Converting());
    const std::vector<std::string> held = test::HiddenFilesIn(folder);
    ASSERT_EQ(held.size(), 1u);
    // Held still while the other runs, so that it cannot end meanwhile.
    slow.tool.Signal(SIGSTOP);
    const TToolRun other = RunTool("--set VideoPreset=1 --dest " + test::ShellQuote(folder) + " " +
                                   test::ShellQuote(test::StandardClip("h264-aac.mp4")));
    EXPECT_EQ(test::HiddenFilesIn(folder), held);
    slow.tool.Signal(SIGCONT);
    ASSERT_EQ(other.files.size(), 1u) << other.output;
    EXPECT_EQ(other.files[0].state, 1) << other.output;
    const test::TRunEnd end = slow.tool.Wait();
    const std::string printed = test::ReadWholeFile(slow.log);
    EXPECT_EQ(end.Code, 0) << printed;
    EXPECT_NE(printed.find("file index=0 state=1 result=\"" + folder + "/rvn_long.mp4\""), std::string::npos)
        << printed;
    EXPECT_EQ(DecodeErrors(folder + "/rvn_long.mp4"), "");
    EXPECT_TRUE(test::HiddenFilesIn(folder).empty());
}

// A folder moved while a file converts into it takes the hidden file with
// it: the stopped run removes the file there, where it was made.
TEST_F(RavelinEngineTest, AStoppedRunRemovesItsHiddenFileFromItsMovedFolder) {
    const std::string folder = FolderWithLongClip(dir + "/out");
    TSlowRun run(folder);
    ASSERT_TRUE(run.Converting());
    ASSERT_EQ(test::HiddenFilesIn(folder).size(), 1u) << "converting into it";
    fs::rename(folder, dir + "/moved");
    run.tool.Signal(SIGTERM);
    const test::TRunEnd end = run.tool.Wait();
    EXPECT_EQ(end.Code, 128 + SIGTERM) << test::ReadWholeFile(run.log);
    EXPECT_EQ(test::FileNamesIn(dir + "/moved"), std::set<std::string>{"long.mp4"});
    EXPECT_FALSE(fs::exists(folder));
}

// A replacement that ravelin-convert is writing over an existing file is held
// as a run's hidden file is: a run in that folder leaves it, and the
// conversion then replaces the file.
TEST_F(RavelinEngineTest, AConvertersReplacementInProgressStays) {
    const std::string folder = dir + "/out";
    fs::create_directory(folder);
    const std::string output = folder + "/old.mkv";
    std::ofstream(output, std::ios::binary) << "old";
    const std::string log = dir + "/convert.log";
    test::TBackgroundTool convert(test::ShellQuote(ExecutableDir() + "ravelin-convert") + " --input " +
                                  test::ShellQuote(test::ConversionClip()) +
                                  " --input-options -re --output " + test::ShellQuote(output) +
                                  " --output-options -y > " + test::ShellQuote(log) + " 2>/dev/null");
    ASSERT_TRUE(test::WaitForText(log, "progress")) << test::ReadWholeFile(log);
    const std::vector<std::string> held = test::HiddenFilesIn(folder);
    ASSERT_EQ(held.size(), 1u);
    // Held still while the run goes, so that it cannot end meanwhile.
    convert.Signal(SIGSTOP);
    const TToolRun run = RunTool("--set VideoPreset=1 --dest " + test::ShellQuote(folder) + " " +
                                 test::ShellQuote(test::StandardClip("h264-aac.mp4")));
    EXPECT_EQ(test::HiddenFilesIn(folder), held);
    convert.Signal(SIGCONT);
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    EXPECT_EQ(run.files[0].state, 1) << run.output;
    const test::TRunEnd end = convert.Wait();
    const std::string printed = test::ReadWholeFile(log);
    EXPECT_EQ(end.Code, 0) << printed;
    EXPECT_NE(printed.find("terminate task=0 finished=1 exception=0"), std::string::npos) << printed;
    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_TRUE(test::HiddenFilesIn(folder).empty());
}

// A name that is not UTF-8 is written with its bytes escaped, so the line's
// texts stay valid JSON and give the bytes back.
TEST_F(RavelinEngineTest, NamesThatAreNotUtf8AreEscaped) {
    const std::string name = "clip\xe9\xff.mp4";
    fs::copy_file(test::StandardClip("h264-aac.mp4"), dir + "/" + name);
    const TToolRun run =
        RunTool("--dest " + test::ShellQuote(dir + "/out") + " " + test::ShellQuote(dir + "/" + name));
    ASSERT_EQ(run.files.size(), 1u) << run.output;
    ASSERT_EQ(run.files[0].state, 1) << run.output;
    EXPECT_EQ(run.files[0].result, dir + "/out/rvn_clip\\udce9\\udcff.mp4");
    EXPECT_EQ(test::ParseJson("\"" + run.files[0].result + "\"").Str(), dir + "/out/rvn_" + name);
}

} // namespace
} // namespace rvn
