#include <gtest/gtest.h>

#include <signal.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "platform/HiddenFile.h"
#include "support/BackgroundTool.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"
#include "support/ToolLines.h"

namespace rvn {
namespace {

const std::string Convert = ExecutableDir() + "ravelin-convert";

using TEvent = test::TToolEvent;

struct TRun {
    int code = -1;
    std::vector<TEvent> events;
    double seconds = 0; // wall time
    const TEvent& Last() const { return events.back(); }
    // The terminate line of a task (not the final one).
    const TEvent& End(int task = 0) const {
        for (const TEvent& e : events)
            if (e.kind == "terminate" && e["task"] == std::to_string(task)) return e;
        throw std::runtime_error("no terminate line of task " + std::to_string(task));
    }
    std::vector<const TEvent*> Progress() const {
        std::vector<const TEvent*> progress;
        for (const TEvent& e : events)
            if (e.kind == "progress") progress.push_back(&e);
        return progress;
    }
};

// Every run that was not refused ends with exactly one final line, the
// encoder's last event.
void ExpectOneFinalLineLast(const TRun& run) {
    ASSERT_FALSE(run.events.empty());
    const TEvent& last = run.Last();
    EXPECT_EQ(last.kind, "terminate");
    EXPECT_EQ(last.fields.count("task") ? last["task"] : "", "-1");
    EXPECT_EQ(last.fields.count("finished") ? last["finished"] : "", "1");
    EXPECT_EQ(last.fields.count("exception") ? last["exception"] : "", "0");
    EXPECT_EQ(last.fields.count("message") ? last["message"] : "?", "");
    const auto finals = std::count_if(run.events.begin(), run.events.end(), [](const TEvent& e) {
        return e.kind == "terminate" && e.fields.count("task") && e["task"] == "-1";
    });
    EXPECT_EQ(finals, 1);
}

// Runs the tool, noting when each line arrives (it writes each line at once),
// after the launcher (the start of a command line) when one is given.
TRun RunConvert(const std::string& arguments, const std::string& launcher = {}) {
    TRun run;
    const std::string command = launcher + test::ShellQuote(Convert) + " " + arguments + " 2>/dev/null";
    run.code = test::RunToolLines(command, run.events, run.seconds);
    if (run.code != 2) ExpectOneFinalLineLast(run);
    return run;
}

// The arguments of one task.
std::string Task(const std::string& input, const std::string& inputOptions, const std::string& output,
                 const std::string& outputOptions) {
    std::string words = "--input " + test::ShellQuote(input);
    if (!inputOptions.empty()) words += " --input-options " + test::ShellQuote(inputOptions);
    words += " --output " + test::ShellQuote(output);
    if (!outputOptions.empty()) words += " --output-options " + test::ShellQuote(outputOptions);
    return words;
}

test::JsonValue Probe(const std::string& file) {
    return test::ParseJson(
        test::RunCommand("ffprobe -v error -of json -show_streams -show_format " + test::ShellQuote(file)));
}

double Duration(const std::string& file) {
    return Probe(file)["format"]["duration"].AsNumber();
}

// Bits per second of the file's first video stream, from its packets.
double VideoBitRate(const std::string& file) {
    const std::string sizes =
        test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size -of "
                         "csv=p=0 " +
                         test::ShellQuote(file));
    double bytes = 0;
    std::istringstream in(sizes);
    for (double size; in >> size;)
        bytes += size;
    return bytes * 8 / Duration(file);
}

class RavelinConvertTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = test::MakeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

struct TConversionCase {
    const char* name;
    const char* inputOptions;
    const char* outputOptions;
    const char* extension;
    bool bitRateSet;
    double duration; // expected seconds; 0: only as the ffmpeg tool's
};
void PrintTo(const TConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class ConversionTest : public RavelinConvertTest, public ::testing::WithParamInterface<TConversionCase> {};

// The result has what the ffmpeg tool gives on the same options.
TEST_P(ConversionTest, EndsFinishedWithWhatTheFfmpegToolGives) {
    const TConversionCase& c = GetParam();
    const std::string clip = test::ConversionClip();
    const std::string toolArguments =
        std::string(c.inputOptions) + " -i " + test::ShellQuote(clip) + " " + c.outputOptions;
    const std::string reference = test::MakeClip(
        "convert-reference-" + std::string(c.name) + "-" +
            std::to_string(std::hash<std::string>{}(toolArguments) % 1000000) + "." + c.extension,
        toolArguments);
    const std::string output = dir + "/out." + c.extension;
    const TRun run = RunConvert(Task(clip, c.inputOptions, output, c.outputOptions));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.End()["finished"], "1") << run.End()["message"];

    const test::JsonValue ours = Probe(output);
    const test::JsonValue theirs = Probe(reference);
    ASSERT_EQ(ours["streams"].Size(), theirs["streams"].Size());
    for (size_t i = 0; i < ours["streams"].Size(); i++) {
        const test::JsonValue& a = ours["streams"][i];
        const test::JsonValue& b = theirs["streams"][i];
        EXPECT_EQ(a["codec_name"].Str(), b["codec_name"].Str()) << "stream " << i;
        EXPECT_EQ(a["codec_tag_string"].Str(), b["codec_tag_string"].Str()) << "stream " << i;
        if (a["codec_type"].Str() == "video") {
            EXPECT_EQ(a["width"].Num(), b["width"].Num());
            EXPECT_EQ(a["height"].Num(), b["height"].Num());
            EXPECT_EQ(a["r_frame_rate"].Str(), b["r_frame_rate"].Str());
        } else {
            EXPECT_EQ(a["sample_rate"].Str(), b["sample_rate"].Str());
            EXPECT_EQ(a["channels"].Num(), b["channels"].Num());
        }
    }
    const double duration = ours["format"]["duration"].AsNumber();
    EXPECT_NEAR(duration, theirs["format"]["duration"].AsNumber(), 0.1);
    if (c.duration > 0) {
        EXPECT_NEAR(duration, c.duration, 0.1);
    }
    if (c.bitRateSet) {
        const double expected = VideoBitRate(reference);
        EXPECT_NEAR(VideoBitRate(output), expected, expected * 0.2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConversionTest,
    ::testing::Values(
        TConversionCase{"h264_aac_mp4", "", "-c:v libx264 -preset veryfast -b:v 500k -c:a aac -b:a 96k",
                        "mp4", true, 0},
        TConversionCase{"divx_mp3_avi", "", "-c:v mpeg4 -vtag DIVX -b:v 800k -c:a libmp3lame -b:a 128k",
                        "avi", true, 0},
        TConversionCase{"vp9_opus_webm", "", "-c:v libvpx-vp9 -b:v 300k -c:a libopus", "webm", true, 0},
        TConversionCase{"hevc_vorbis_mkv", "", "-c:v libx265 -preset ultrafast -c:a libvorbis", "mkv", false,
                        0},
        TConversionCase{"mpeg2_mp2_ts", "", "-c:v mpeg2video -c:a mp2", "ts", false, 0},
        TConversionCase{"h263_aac_3gp", "", "-c:v h263 -s 352x288 -c:a aac -ac 1 -ar 8000", "3gp", false, 0},
        TConversionCase{"filters_rate_no_audio_mp4", "",
                        "-vf crop=300:200:10:20,pad=320:240:10:20,hue=b=0.5:s=1.5 -r 15 -an", "mp4", false,
                        0},
        TConversionCase{"trimmed_mp4", "-ss 1", "-t 2", "mp4", false, 2.0},
        TConversionCase{"mono_louder_mp3", "", "-vn -ac 1 -ar 22050 -vol 512", "mp3", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RavelinConvertTest, ATrimmedConversionReportsTheTrimmedTotal) {
    const TRun run = RunConvert(Task(test::ConversionClip(), "-ss 1", dir + "/out.mp4", "-t 2"));
    const std::vector<const TEvent*> progress = run.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ((*progress.back())["file"], "-1");
    EXPECT_EQ((*progress.back())["total"], "2000000");
}

// A stopped conversion's output reads without an error, and ends before the clip's 4 s.
void ExpectStoppedOutputReadsToItsEnd(const std::string& output) {
    int code = -1;
    const std::string errors = test::RunCommand("ffprobe -v error -show_packets -show_format " +
                                                    test::ShellQuote(output) + " 2>&1 >/dev/null",
                                                &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors, "");
    EXPECT_LT(Duration(output), 3.5) << "stopped before the end";
}

// Whether a progress line of the log tells of a packet written: its time is
// past 0.
bool TellsOfAWrittenPacket(const std::string& log) {
    std::istringstream lines(test::ReadWholeFile(log));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" time=");
        if (line.starts_with("progress ") && at != std::string::npos && std::atoll(line.c_str() + at + 6) > 0)
            return true;
    }
    return false;
}

// Runs a rate-emulated conversion of the clip into output and sends it the
// signal once a packet is written (whatever the machine's speed); the run's
// end and what it printed.
std::pair<test::TRunEnd, std::string> SignalAfterTheFirstPacket(const std::string& output, int signal) {
    const std::string log = output + ".log";
    test::TBackgroundTool tool(test::ShellQuote(Convert) + " " +
                               Task(test::ConversionClip(), "-re", output, "") + " > " +
                               test::ShellQuote(log) + " 2>/dev/null");
    EXPECT_TRUE(test::WaitUntil([&] { return TellsOfAWrittenPacket(log); }, std::chrono::minutes(2)))
        << test::ReadWholeFile(log);
    tool.Signal(signal);
    const test::TRunEnd end = tool.Wait();
    return {end, test::ReadWholeFile(log)};
}

// A stop after the first packet (SIGINT stops as --stop-after does) leaves
// a file that reads to its end.
TEST_F(RavelinConvertTest, StoppingARateEmulatedConversionLeavesAFileThatReadsToItsEnd) {
    const std::string output = dir + "/out.mkv";
    const auto [end, printed] = SignalAfterTheFirstPacket(output, SIGINT);
    EXPECT_EQ(end.Code, 128 + SIGINT) << printed;
    EXPECT_NE(printed.find("terminate task=0 finished=0 exception=0"), std::string::npos) << printed;
    ExpectStoppedOutputReadsToItsEnd(output);
}

// An existing output is replaced only by a finished conversion: a stop (at
// once, or on the way) and a failed header leave it as it was, byte for
// byte, with nothing beside it; also when "-truncate" is given its default.
TEST_F(RavelinConvertTest, AnExistingOutputOutlivesAStoppedOrFailedTask) {
    const struct {
        const char* stop; // the tool's options before the task
        const char* inputOptions;
        const char* outputOptions;
        bool finished;
    } cases[] = {
        {"--stop-after 0", "", "-c:v mpeg4 -c:a mp2", false},
        {"--stop-after 1000", "-re", "-c:v mpeg4 -c:a mp2", false},
        {"", "", "-c:v wmv2 -c:a wmav2 -f mp4", false},
        {"", "", "-c:v wmv2 -c:a wmav2 -f mp4 -truncate 1", false},
        {"", "", "-c:v mpeg4 -c:a mp2", true},
    };
    const std::string output = dir + "/old.mp4";
    const std::string before(512 << 10, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stop) + " " + c.outputOptions);
        std::ofstream(output, std::ios::binary) << before;
        const TRun run = RunConvert(
            std::string(c.stop) + " " +
            Task(test::ConversionClip(), c.inputOptions, output, std::string("-y ") + c.outputOptions));
        EXPECT_EQ(run.End()["finished"], c.finished ? "1" : "0") << run.End()["message"];
        EXPECT_EQ(run.code, c.finished ? 0 : 1);
        EXPECT_EQ(test::ReadWholeFile(output) == before, !c.finished);
        EXPECT_EQ(test::FileNamesIn(dir), std::set<std::string>{"old.mp4"});
    }
    EXPECT_NEAR(Duration(output), Duration(test::ConversionClip()), 0.1) << "the finished result";
}

// Replacing an existing file removes the hidden files that this program
// left in its folder when it was killed, and leaves those held elsewhere and
// every file that only has their name's shape: a user's own, this task's
// input and a later task's.
TEST_F(RavelinConvertTest, AReplacementRemovesOnlyTheHiddenFilesThisProgramLeftInItsFolder) {
    const std::string output = dir + "/old.mp4";
    std::ofstream(output, std::ios::binary) << "old";
    const std::string left = test::HiddenFileLeftByAKilledProcess(dir + "/other.mp4");
    ASSERT_FALSE(left.empty());
    const THiddenFile held(dir + "/other.mp4");
    std::ofstream(dir + "/.ravelin-Abcdefgh.txt") << "the user's";
    const std::string input = ".ravelin-Abcdefgh.mp4", later = ".ravelin-Bcdefghi.mp4";
    for (const std::string& name : {input, later})
        std::filesystem::copy_file(test::ConversionClip(), dir + "/" + name);
    const TRun run = RunConvert(Task(dir + "/" + input, "", output, "-y -c:v mpeg4 -c:a mp2") + " " +
                                Task(dir + "/" + later, "", dir + "/new.mp4", "-c:v mpeg4 -c:a mp2"));
    EXPECT_EQ(run.End(0)["finished"], "1") << run.End(0)["message"];
    EXPECT_EQ(run.End(1)["finished"], "1") << run.End(1)["message"];
    EXPECT_EQ(test::FileNamesIn(dir),
              (std::set<std::string>{"old.mp4", "new.mp4", std::filesystem::path(held.Path()).filename(),
                                     ".ravelin-Abcdefgh.txt", input, later}));
    EXPECT_EQ(test::ReadWholeFile(dir + "/.ravelin-Abcdefgh.txt"), "the user's");
    for (const std::string& name : {input, later})
        EXPECT_TRUE(test::ReadWholeFile(dir + "/" + name) == test::ReadWholeFile(test::ConversionClip()))
            << name;
    EXPECT_NEAR(Duration(output), Duration(test::ConversionClip()), 0.1);
}

// A task that fails because a write was refused (a filter's file onto the
// input) fails before its result takes the existing output's place: the
// output stays as it was, byte for byte, with nothing beside it.
TEST_F(RavelinConvertTest, ARefusedWriteFailsTheTaskBeforeItsResultReplacesTheExistingOutput) {
    const std::string input = dir + "/in.mp4";
    std::filesystem::copy_file(test::ConversionClip(), input);
    const std::string clip = test::ReadWholeFile(input);
    const std::string output = dir + "/old.mkv";
    const std::string before(256 << 10, 'x');
    for (const std::string& filter : {"-vf signature=format=xml:filename=" + input,
                                      "-af firequalizer=dumpfile=" + input + ":dumpscale=linlin"}) {
        SCOPED_TRACE(filter);
        std::ofstream(output, std::ios::binary) << before;
        const TRun run = RunConvert(Task(input, "", output, "-y -c:v mpeg4 -c:a mp2 " + filter));
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.End()["finished"], "0");
        EXPECT_EQ(run.End()["message"],
                  "Refused to write \"" + input + "\": it would overwrite the input \"" + input + "\".");
        EXPECT_TRUE(test::ReadWholeFile(output) == before);
        EXPECT_TRUE(test::ReadWholeFile(input) == clip);
        EXPECT_EQ(test::FileNamesIn(dir), (std::set<std::string>{"in.mp4", "old.mkv"}));
    }
}

// What a user may do with an existing output is what the ffmpeg tool may do
// for that user, no more and no less: the conversion succeeds or fails as the
// tool's does, and the file keeps the owner, group and mode that writing it
// in place gives it, where the folder lets a hidden file take its name (the
// user's own folder) and where it does not (a folder the user may not
// write, a sticky one, another's). Nothing else is left in the folder.
TEST_F(RavelinConvertTest, OntoAnExistingOutputAUserHasTheRightsOfTheFfmpegToolNoMore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs other users";
    constexpr uid_t self = 61235, other = 61234;
    const std::string asUser = "setpriv --reuid=61235 --regid=61235 --clear-groups -- ";
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        mode_t fileMode;
        bool written;
    } cases[] = {
        {"own private file", 0755, self, self, 0600, true},
        {"own read-only file", 0755, self, self, 0444, false},
        {"another's read-only file in a shared folder", 0777, other, other, 0444, false},
        {"another's writable file in a shared folder", 0777, other, other, 0666, true},
        {"own writable file in a read-only folder", 0555, self, self, 0640, true},
        {"another's writable file in a sticky folder", 01777, 0, other, 0666, true},
    };
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string options = "-y -t 1 -c:v mpeg4 -c:a mp2";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same folder and file for the tool and for us.
        auto prepare = [&](const std::string& folder) {
            std::filesystem::create_directory(folder);
            const std::string file = folder + "/out.mkv";
            std::ofstream(file, std::ios::binary) << "old";
            EXPECT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
            EXPECT_EQ(::chmod(file.c_str(), c.fileMode), 0);
            EXPECT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
            EXPECT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            return file;
        };
        const std::string theirs = prepare(dir + "/tool"), ours = prepare(dir + "/ours");
        int toolCode = -1;
        test::RunCommand(asUser + "ffmpeg -nostdin -v quiet -i " + test::ShellQuote(test::ConversionClip()) +
                             " " + options + " " + test::ShellQuote(theirs),
                         &toolCode);
        ASSERT_EQ(toolCode == 0, c.written) << "the tool";
        const TRun run = RunConvert(Task(test::ConversionClip(), "", ours, options), asUser);
        EXPECT_EQ(run.End()["finished"], c.written ? "1" : "0") << run.End()["message"];
        EXPECT_EQ(run.code, c.written ? 0 : 1);
        struct stat toolInfo {
        }, ourInfo{};
        ASSERT_EQ(::stat(theirs.c_str(), &toolInfo), 0);
        ASSERT_EQ(::stat(ours.c_str(), &ourInfo), 0);
        EXPECT_EQ(ourInfo.st_uid, toolInfo.st_uid);
        EXPECT_EQ(ourInfo.st_gid, toolInfo.st_gid);
        EXPECT_EQ(ourInfo.st_mode, toolInfo.st_mode);
        if (c.written) {
            if (run.End()["finished"] == "1") {
                EXPECT_NEAR(Duration(ours), 1.0, 0.1);
            }
        } else {
            EXPECT_TRUE(test::ReadWholeFile(ours) == "old");
        }
        EXPECT_EQ(test::FileNamesIn(dir + "/ours"), std::set<std::string>{"out.mkv"});
        for (const std::string& folder : {dir + "/tool", dir + "/ours"}) {
            ::chmod(folder.c_str(), 0755);
            std::filesystem::remove_all(folder);
        }
    }
}

// A chain of folders in folder deeper than PATH_MAX, made the current one
// for the life of the object (no name from the root reaches it), then
// removed.
class TDeepCurrentFolder {
  public:
    explicit TDeepCurrentFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
        for (int i = 0; i < Depth; i++) {
            std::filesystem::create_directory(Step);
            std::filesystem::current_path(Step);
        }
    }
    ~TDeepCurrentFolder() {
        std::error_code error;
        for (int i = 0; i < Depth; i++) {
            std::filesystem::current_path("..", error);
            std::filesystem::remove_all(Step, error);
        }
        std::filesystem::current_path(saved_, error);
    }
    TDeepCurrentFolder(const TDeepCurrentFolder&) = delete;
    TDeepCurrentFolder& operator=(const TDeepCurrentFolder&) = delete;

  private:
    static constexpr int Depth = 25;
    inline static const std::string Step = std::string(200, 'd');
    std::filesystem::path saved_;
};

// Where no hidden file can stand in for an existing output (its name with
// the hidden prefix would be too long, a folder that no name from the root
// reaches), the output is written in place, as the ffmpeg tool writes it.
TEST_F(RavelinConvertTest, AnExistingOutputThatNoHiddenFileCanStandInForIsWrittenInPlace) {
    const struct {
        const char* name;
        bool deep; // in a folder deeper than PATH_MAX, by a name from there
        std::string output;
        const char* options;
    } cases[] = {
        {"a name of 247 bytes", false, dir + "/o." + std::string(245, 'b'),
         "-y -c:v mpeg4 -c:a mp2 -f matroska"},
        {"a folder deeper than PATH_MAX", true, "out.mkv", "-y -c:v mpeg4 -c:a mp2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TDeepCurrentFolder> deep;
        if (c.deep) deep.emplace(dir);
        std::ofstream(c.output, std::ios::binary) << "old";
        const TRun run = RunConvert(Task(test::ConversionClip(), "", c.output, c.options));
        EXPECT_EQ(run.End()["finished"], "1") << run.End()["message"];
        EXPECT_EQ(run.code, 0);
        if (run.End()["finished"] == "1") {
            EXPECT_NEAR(Duration(c.output), Duration(test::ConversionClip()), 0.1);
        }
        EXPECT_EQ(test::FileNamesIn(c.deep ? "." : dir),
                  std::set<std::string>{std::filesystem::path(c.output).filename()});
        std::filesystem::remove(c.output);
    }
}

// A fault signal that ends the tool while it replaces an existing file (by
// the signal; with a sanitizer's report in its builds) takes the hidden
// replacement with it: the file stays as it was, byte for byte.
TEST_F(RavelinConvertTest, AFaultSignalLeavesTheReplacedFileAsItWasAndNoHiddenFile) {
    const std::string folder = dir + "/out";
    std::filesystem::create_directory(folder);
    const std::string output = folder + "/old.mkv";
    const std::string before(512 << 10, 'x');
    for (const int signal : {SIGABRT, SIGSEGV}) {
        std::ofstream(output, std::ios::binary) << before;
        const std::string log = dir + "/" + std::to_string(signal) + ".log";
        test::TBackgroundTool tool(test::ShellQuote(Convert) + " " +
                                   Task(test::ConversionClip(), "-re", output, "-y") + " > " +
                                   test::ShellQuote(log) + " 2>/dev/null");
        ASSERT_TRUE(test::WaitForText(log, "progress")) << test::ReadWholeFile(log);
        ASSERT_EQ(test::HiddenFilesIn(folder).size(), 1u) << strsignal(signal) << ": converting into it";
        tool.Signal(signal);
        const test::TRunEnd end = tool.Wait();
        const std::string printed = test::ReadWholeFile(log);
        EXPECT_TRUE(end.Signal == signal || end.Code > 0) << strsignal(signal) << ": " << printed;
        EXPECT_EQ(printed.find("terminate task=0"), std::string::npos)
            << strsignal(signal) << ": " << printed;
        EXPECT_EQ(test::FileNamesIn(folder), std::set<std::string>{"old.mkv"}) << strsignal(signal);
        EXPECT_TRUE(test::ReadWholeFile(output) == before) << strsignal(signal);
    }
}

// A signal stops the conversion as --stop-after does: the tasks end
// unfinished, the final line comes, the output reads to its end and the tool
// exits with 128 + the signal's number.
TEST_F(RavelinConvertTest, ASignalStopsTheTasksAsAStopDoes) {
    const std::string output = dir + "/out.mkv";
    const auto [end, printed] = SignalAfterTheFirstPacket(output, SIGTERM);
    ASSERT_NE(printed.find("progress"), std::string::npos) << printed;
    EXPECT_EQ(end.Code, 128 + SIGTERM) << printed;
    EXPECT_NE(printed.find("terminate task=0 finished=0 exception=0"), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("terminate task=-1 finished=1 exception=0 message=\"\"\n")) << printed;
    ExpectStoppedOutputReadsToItsEnd(output);
}

// An output FIFO that nobody reads holds the conversion until a stop, which
// ends the wait: a signal, and --stop-after. The FIFO stays where it was.
TEST_F(RavelinConvertTest, AStopEndsTheWaitForTheReaderOfAnOutputFifo) {
    const std::string fifo = dir + "/out.mkv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = dir + "/log.txt";
    const std::string errors = dir + "/errors.txt";
    // Killed after two minutes, so that a wait for good fails the test.
    const std::string run = "timeout -s KILL 120 " + test::ShellQuote(Convert) + " ";
    const std::string task = Task(test::ConversionClip(), "", fifo, "-c copy");
    const std::string signalled =
        run + task + " > " + test::ShellQuote(log) + " 2> " + test::ShellQuote(errors) +
        " & pid=$!; for i in $(seq 1200); do grep -q 'is a FIFO: waiting for its reader' " +
        test::ShellQuote(errors) + " && break; sleep 0.05; done; kill -TERM $pid; wait $pid; echo $?";
    const std::string status = test::RunCommand("bash -c " + test::ShellQuote(signalled));
    std::ifstream in(log);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, std::to_string(128 + SIGTERM) + "\n") << printed;
    EXPECT_NE(printed.find("terminate task=0 finished=0"), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("terminate task=-1 finished=1 exception=0 message=\"\"\n")) << printed;

    int code = 0;
    const std::string stopped = test::RunCommand(run + "--stop-after 300 " + task + " 2>/dev/null", &code);
    EXPECT_EQ(code, 1) << stopped;
    EXPECT_NE(stopped.find("terminate task=0 finished=0"), std::string::npos) << stopped;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A file that the set-up reads and nobody writes, or writes and nobody reads
// (a FIFO), keeps the set-up waiting until a stop, which ends the wait within
// moments, not at the 30 s read time-out or never. The bound is generous for
// a busy machine; the tool is killed after a minute.
TEST_F(RavelinConvertTest, AStopEndsTheSetUpWaitingForAFileNobodyWrites) {
    const std::string fifo = dir + "/silent.mkv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir + "/silent-0.log").c_str(), 0600), 0);
    const std::string output = dir + "/out.mkv";
    const std::string clip = test::ConversionClip();
    const std::string key(32, '0');
    const std::pair<const char*, std::string> cases[] = {
        {"input", Task(fifo, "", output, "")},
        {"-attach", Task(clip, "", output, "-attach " + fifo)},
        {"-filter_script", Task(clip, "", output, "-filter_script:v " + fifo)},
        {"-fpre", Task(clip, "", output, "-fpre " + fifo)},
        // A FIFO that nobody reads, opened for writing.
        {"-progress", Task(clip, "", output, "-progress " + fifo)},
        // Nobody reads this one: its writer is refused at once.
        {"first pass log", Task(clip, "", output, "-c:v mpeg4 -pass 1 -passlogfile " + dir + "/silent")},
        // FIFOs that nobody reads behind a protocol, and an attachment dumped into one.
        {"tee: part", Task(clip, "", "tee:" + output + "|" + fifo, "-f matroska")},
        {"crypto:",
         Task(clip, "", "crypto:" + fifo, "-f matroska -encryption_key " + key + " -encryption_iv " + key)},
        {"-progress tee: part", Task(clip, "", output, "-progress tee:" + dir + "/p.txt|" + fifo)},
        {"-dump_attachment", Task(test::AttachmentClip(), "-y -dump_attachment:t " + fifo, output, "")},
    };
    for (const auto& [name, task] : cases) {
        TRun run;
        run.code = test::RunToolLines("timeout -s KILL 60 " + test::ShellQuote(Convert) +
                                          " --stop-after 1500 " + task + " 2>/dev/null",
                                      run.events, run.seconds);
        EXPECT_EQ(run.code, 1) << name;
        EXPECT_LT(run.seconds, 20) << name;
        ExpectOneFinalLineLast(run);
        EXPECT_EQ(run.End()["finished"], "0") << name;
    }

    // SIGTERM once the tool catches it (its bit in SigCgt), timed from then:
    // an input nobody writes, a -progress FIFO nobody reads, and FIFOs
    // nobody reads behind a "tee:" output part and as an attachment's dump.
    for (const std::string& task :
         {Task(fifo, "", output, ""), Task(clip, "", output, "-progress " + fifo),
          Task(clip, "", "tee:" + output + "|" + fifo, "-f matroska"),
          Task(test::AttachmentClip(), "-y -dump_attachment:t " + fifo, output, "")}) {
        const std::string script =
            "timeout -s KILL 60 " + test::ShellQuote(Convert) + " " + task +
            " >/dev/null 2>&1 & outer=$!; for i in $(seq 1200); do pid=$(pgrep -P $outer); "
            "[ -n \"$pid\" ] && [ $(( 0x$(awk '/^SigCgt/ {print $2}' /proc/$pid/status) >> 14 & 1 )) = 1 ] "
            "&& "
            "break; sleep 0.05; done; start=$(date +%s%N); kill -TERM $pid; wait $outer; "
            "echo $? $(( ($(date +%s%N) - start) / 1000000 ))";
        std::istringstream result(test::RunCommand("bash -c " + test::ShellQuote(script)));
        int code = 0, milliseconds = -1;
        result >> code >> milliseconds;
        EXPECT_EQ(code, 128 + SIGTERM) << task;
        EXPECT_GE(milliseconds, 0) << task;
        EXPECT_LT(milliseconds, 20000) << task;
    }
}

// Under nohup (SIGHUP ignored at the start) a SIGHUP leaves the conversion
// going to its end.
TEST_F(RavelinConvertTest, ASignalIgnoredAtTheStartLeavesTheTasksGoing) {
    const std::string output = dir + "/out.mkv";
    const std::string log = dir + "/log.txt";
    test::TBackgroundTool tool("nohup " + test::ShellQuote(Convert) + " " +
                               Task(test::ConversionClip(), "-re", output, "") + " > " +
                               test::ShellQuote(log) + " 2>/dev/null");
    ASSERT_TRUE(test::WaitForText(log, "progress")) << test::ReadWholeFile(log);
    tool.Signal(SIGHUP);
    const test::TRunEnd end = tool.Wait();
    const std::string printed = test::ReadWholeFile(log);
    EXPECT_EQ(end.Signal, 0) << strsignal(end.Signal) << ": " << printed;
    EXPECT_EQ(end.Code, 0) << printed;
    EXPECT_NE(printed.find("terminate task=0 finished=1 exception=0"), std::string::npos) << printed;
    EXPECT_NEAR(Duration(output), Duration(test::ConversionClip()), 0.1);
}

// Lines that nobody reads any more (the reader of the pipe has gone) stop
// the tasks and fail the run: the tool does not die of SIGPIPE, and the
// output is ended as a stop ends it.
TEST_F(RavelinConvertTest, LinesNobodyReadsStopTheTasksAndFailTheRun) {
    const std::string output = dir + "/out.mkv";
    EXPECT_TRUE(test::FailsForItsUnreadOutput(test::ShellQuote(Convert) + " " +
                                                  Task(test::ConversionClip(), "-re", output, ""),
                                              dir + "/errors.txt"));
    ExpectStoppedOutputReadsToItsEnd(output);
}

// The longest silence between two progress lines: the index of the line after it.
// The index of the first line of a kind; the number of lines when there is none.
size_t IndexOf(const std::vector<TEvent>& events, const std::string& kind) {
    size_t i = 0;
    while (i < events.size() && events[i].kind != kind)
        i++;
    return i;
}

// A pause holds a rate-emulated conversion for its length: nothing is reported
// while it lasts, the time spent paused is not made up by reading faster
// afterwards, and the result is whole. Time is judged by the tool's own pause
// and resume lines and by the media time of its progress lines; when a line
// arrives can only be later than when it was written, so a busy machine only
// loosens the bounds.
TEST_F(RavelinConvertTest, APauseHoldsARateEmulatedConversionForItsLength) {
    const std::string clip = test::ConversionClip();
    // Encoders without delay: the reported time follows what was read.
    const std::string options = "-c:v mpeg4 -c:a mp2";
    const TRun plain =
        RunConvert("--progress-interval 100 " + Task(clip, "-re", dir + "/plain.mkv", options));
    const TRun paused = RunConvert("--progress-interval 100 --pause-at 500 --pause-for 2000 " +
                                   Task(clip, "-re", dir + "/paused.mkv", options));
    ASSERT_EQ(plain.code, 0) << plain.End()["message"];
    ASSERT_EQ(paused.code, 0) << paused.End()["message"];
    EXPECT_EQ(IndexOf(plain.events, "pause"), plain.events.size()) << "no pause asked for";

    const size_t pause = IndexOf(paused.events, "pause");
    const size_t resume = IndexOf(paused.events, "resume");
    ASSERT_LT(pause, resume);
    ASSERT_LT(resume, paused.events.size());
    EXPECT_GE(paused.events[pause].Number("ms"), 500);
    EXPECT_GE(paused.events[resume].Number("ms") - paused.events[pause].Number("ms"), 2000);
    // A step already under way when the pause came may still report; no more.
    const auto progressWhilePaused =
        std::count_if(paused.events.begin() + pause, paused.events.begin() + resume,
                      [](const TEvent& e) { return e.kind == "progress"; });
    EXPECT_LE(progressWhilePaused, 1) << "the conversion went on while paused";

    // Read at the input's rate, the media time never runs ahead of the time
    // spent converting less the pause (an emulated rate's first packets and an
    // encoder's step may be a little ahead).
    constexpr double pauseSeconds = 2.0, ahead = 0.5;
    bool progressAfterResume = false;
    for (size_t i = resume + 1; i < paused.events.size(); i++) {
        const TEvent& e = paused.events[i];
        if (e.kind != "progress") continue;
        progressAfterResume = true;
        EXPECT_LE(e.Number("time") / 1e6, e.at - pauseSeconds + ahead) << "the pause was made up, line " << i;
    }
    EXPECT_TRUE(progressAfterResume);
    EXPECT_GE(paused.seconds, Duration(clip) + pauseSeconds - ahead);

    EXPECT_NEAR(Duration(dir + "/paused.mkv"), Duration(clip), 0.1);
    EXPECT_NEAR(Duration(dir + "/paused.mkv"), Duration(dir + "/plain.mkv"), 0.05);
}

TEST_F(RavelinConvertTest, AFullDiskEndsTheConversionUnfinishedNamingTheWriteError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A small result fails only when the trailer flushes it; a big one while packets are written.
    for (const char* options : {"-f matroska", "-f matroska -c:v mpeg4 -q:v 1"}) {
        const TRun run = RunConvert(Task(test::ConversionClip(), "", "/dev/full", options));
        EXPECT_EQ(run.code, 1) << options;
        const TEvent& end = run.End();
        EXPECT_EQ(end["finished"], "0") << options;
        EXPECT_EQ(end["exception"], "1") << options;
        EXPECT_NE(end["message"].find("No space left on device"), std::string::npos)
            << options << ": " << end["message"];
    }
}

// Decoding that fails its checks, a corrupt picture with "-xerror" or more
// failed decodes than "-max_error_rate" allows, fails the run with exit
// status 1 (where the ffmpeg tool exits with 1 and 69), as any other failed
// task does, and leaves an existing output as it was, byte for byte.
TEST_F(RavelinConvertTest, DecodingThatFailsItsChecksFailsTheRunAndLeavesAnExistingOutput) {
    const struct {
        std::string input;
        const char* options;
        const char* message; // what the task's message holds
    } cases[] = {
        {test::CorruptPicturesClip(), "-xerror", ": corrupt decoded frame in stream 0"},
        {test::UndecodableClip(), "", "Too many decoding errors: "},
    };
    const std::string output = dir + "/old.mkv";
    const std::string before(512 << 10, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(output, std::ios::binary) << before;
        const TRun run = RunConvert(Task(c.input, "", output, std::string("-y -c:v mpeg4 ") + c.options));
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.End()["finished"], "0");
        EXPECT_EQ(run.End()["exception"], "1");
        EXPECT_NE(run.End()["message"].find(c.message), std::string::npos) << run.End()["message"];
        EXPECT_TRUE(test::ReadWholeFile(output) == before);
        EXPECT_EQ(test::FileNamesIn(dir), std::set<std::string>{"old.mkv"});
    }
}

// A second pass of libx264 whose MB-tree statistics end early fails, as the
// ffmpeg tool's does, and ends every time: the failed encoder is sent no
// further frame and no flush, in which libx264 would wait for ever (most
// tries hung before).
TEST_F(RavelinConvertTest, AFailedSecondPassOfLibx264EndsEveryTime) {
    const std::string clip = test::ConversionClip();
    const std::string stats = dir + "/stats";
    const std::string options = "-an -c:v libx264 -b:v 300k -passlogfile " + stats;
    const TRun first = RunConvert(Task(clip, "", dir + "/pass1.mp4", options + " -pass 1"));
    ASSERT_EQ(first.code, 0) << first.End()["message"];
    const std::string mbtree = stats + "-0.log.mbtree";
    std::filesystem::resize_file(mbtree, std::filesystem::file_size(mbtree) / 3);
    int code = -1;
    const std::string tool = test::RunCommand("ffmpeg -nostdin -v error -i " + test::ShellQuote(clip) + " " +
                                                  options + " -pass 2 -f null - 2>&1",
                                              &code);
    ASSERT_EQ(code, 1) << tool;
    ASSERT_NE(tool.find("Incomplete MB-tree stats file"), std::string::npos) << tool;
    for (int i = 0; i < 8; i++) {
        const TRun run =
            RunConvert(Task(clip, "", dir + "/pass2.mp4", options + " -pass 2"), "timeout -s KILL 300 ");
        ASSERT_EQ(run.code, 1) << "try " << i << (run.code == 137 ? ": it hung" : "");
        EXPECT_EQ(run.End()["finished"], "0");
        EXPECT_EQ(run.End()["message"].rfind("Video encoding failed", 0), 0u) << run.End()["message"];
    }
}

TEST_F(RavelinConvertTest, ATruncatedInputGivesAShorterOutputOrAClearMessage) {
    const std::string clip = test::ConversionClip();
    const std::string ts =
        test::MakeClip("convert-whole.ts", "-i " + test::ShellQuote(clip) + " -c:v mpeg2video -c:a mp2");
    const std::string mkv = test::MakeClip("convert-whole.mkv", "-i " + test::ShellQuote(clip) + " -c copy");
    for (const std::string& whole : {clip, ts, mkv}) {
        std::ifstream in(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string cut = dir + "/cut" + std::filesystem::path(whole).extension().string();
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        const std::string output = dir + "/out.mkv";
        const TRun run = RunConvert(Task(cut, "", output, "-c:v mpeg4 -c:a mp2"));
        EXPECT_TRUE(run.code == 0 || run.code == 1) << whole << ": exit status " << run.code;
        const TEvent& end = run.End();
        if (end["finished"] == "1") {
            EXPECT_LT(Duration(output), 3.5) << whole;
        } else {
            EXPECT_NE(end["message"], "") << whole;
        }
        std::filesystem::remove(output);
    }
}

// The tee muxer's list keeps its syntax: options in brackets stay the
// options of their output, colons and all, and each name is a file, a name
// with a colon too ("a:b.nut"), as any output name is.
TEST_F(RavelinConvertTest, ATeeListKeepsItsOutputsOptionsAndNamesFiles) {
    const std::string list = "[f=mpegts:onfail=ignore]x.ts|o.ts|[f=nut]a:b.nut";
    int code = 0;
    const std::string printed = test::RunCommand(
        "cd " + test::ShellQuote(dir) + " && " + test::ShellQuote(Convert) + " " +
            Task(test::ConversionClip(), "", list, "-f tee -map 0:v -c:v mpeg2video") + " 2>&1",
        &code);
    EXPECT_EQ(code, 0) << printed;
    EXPECT_EQ(test::FileNamesIn(dir), (std::set<std::string>{"x.ts", "o.ts", "a:b.nut"})) << printed;
    const std::string probe = "ffprobe -v error -show_entries format=format_name -of csv=p=0 ";
    EXPECT_EQ(test::RunCommand(probe + test::ShellQuote(dir + "/x.ts")), "mpegts\n");
    EXPECT_EQ(test::RunCommand(probe + test::ShellQuote("file:" + dir + "/a:b.nut")), "nut\n");
}

TEST_F(RavelinConvertTest, EachPairIsATaskOfItsOwnAndAFailedOpenFailsOnlyItsTask) {
    const std::string missing = dir + "/missing.mp4";
    const TRun run = RunConvert(Task(missing, "", dir + "/a.mkv", "") + " " +
                                Task(test::ConversionClip(), "", dir + "/b.mkv", "-c:v mpeg4 -c:a mp2"));
    EXPECT_EQ(run.code, 1);
    std::vector<const TEvent*> ends;
    for (const TEvent& e : run.events)
        if (e.kind == "terminate") ends.push_back(&e);
    ASSERT_EQ(ends.size(), 3u) << "one per task, then the final one";
    EXPECT_EQ((*ends[0])["task"], "0");
    EXPECT_EQ((*ends[0])["finished"], "0");
    EXPECT_EQ((*ends[0])["exception"], "1");
    EXPECT_NE((*ends[0])["message"].find("No such file or directory"), std::string::npos)
        << (*ends[0])["message"];
    EXPECT_EQ((*ends[1])["task"], "1");
    EXPECT_EQ((*ends[1])["finished"], "1") << (*ends[1])["message"];
    EXPECT_TRUE(std::filesystem::exists(dir + "/b.mkv"));
    for (const TEvent& e : run.events) {
        if (e.kind != "progress") continue;
        EXPECT_EQ(e["task"], "1");
    }
}

// Every task's files are open before the first task converts: the tool
// raises its soft descriptor limit to the hard one, so that tasks that need
// more than the soft limit all finish.
TEST_F(RavelinConvertTest, TasksBeyondTheSoftDescriptorLimitAllFinish) {
    constexpr int Tasks = 20;
    const std::string clip = test::StandardClip("h264-aac.mp4");
    std::string arguments;
    for (int task = 0; task < Tasks; ++task)
        arguments += Task(clip, "", dir + "/" + std::to_string(task) + ".mkv", "-c:v mpeg4 -an") + " ";
    const TRun run = RunConvert(arguments, "ulimit -S -n 32 && ");
    EXPECT_EQ(run.code, 0);
    for (int task = 0; task < Tasks; ++task) {
        const TEvent& end = run.End(task);
        EXPECT_EQ(end["finished"], "1") << task << ": " << end["message"];
    }
}

TEST_F(RavelinConvertTest, WhenNoTaskOpensTheRunStillEndsWithItsFinalLine) {
    const TRun run = RunConvert(Task(dir + "/missing.mp4", "", dir + "/a.mkv", ""));
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(run.events[0].kind, "terminate");
    EXPECT_EQ(run.events[0]["task"], "0");
    EXPECT_EQ(run.events[0]["finished"], "0");
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.mkv"));
}

TEST_F(RavelinConvertTest, ArgumentsThatMakeNoTasksAreAUsageError) {
    const char* cases[] = {"",
                           "--input a.mp4",
                           "--output b.mkv",
                           "--input a.mp4 --output-options -an --output b.mkv",
                           "--input a.mp4 --output b.mkv --input-options -re",
                           "--progress-interval soon --input a.mp4 --output b.mkv",
                           "--pause-at 100 --input a.mp4 --output b.mkv",
                           "--bogus 1 --input a.mp4 --output b.mkv",
                           "--input a.mp4 --output"};
    for (const char* arguments : cases) {
        int code = -1;
        const std::string errors =
            test::RunCommand(test::ShellQuote(Convert) + " " + arguments + " 2>&1 >/dev/null", &code);
        EXPECT_EQ(code, 2) << arguments;
        EXPECT_NE(errors.find("usage: ravelin-convert"), std::string::npos) << arguments;
    }
}

TEST_F(RavelinConvertTest, HelpShowsTheUsageOnStandardOutput) {
    int code = -1;
    const std::string output = test::RunCommand(test::ShellQuote(Convert) + " --help 2>/dev/null", &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(output.starts_with("usage: ravelin-convert")) << output;
    for (const char* word : {"--input-options", "--stop-after", "--pause-for", "Exit status"})
        EXPECT_NE(output.find(word), std::string::npos) << word;
}

} // namespace
} // namespace rvn
