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

// Runs the tool, noting when each line arrives (it writes each line at once).
// A run that may hang is given a bound no working run comes near
// (killHung): past it the tool is killed, with exit status 137.
TRun RunConvert(const std::string& arguments, bool killHung = false) {
    TRun run;
    const std::string command = (killHung ? "timeout -s KILL 300 " : "") + test::ShellQuote(Convert) + " " +
                                arguments + " 2>/dev/null";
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

TEST_F(RavelinConvertTest, StoppingARateEmulatedConversionLeavesAFileThatReadsToItsEnd) {
    const std::string output = dir + "/out.mkv";
    const TRun run = RunConvert("--stop-after 1000 " + Task(test::ConversionClip(), "-re", output, ""));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.End()["finished"], "0");
    EXPECT_EQ(run.End()["exception"], "0") << run.End()["message"];
    ExpectStoppedOutputReadsToItsEnd(output);
}

// An existing output is replaced only by a finished conversion: a stop (at
// once, or on the way) and a failed header leave it as it was, byte for
// byte, with nothing beside it.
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
        EXPECT_EQ(test::ReadWholeFile(output) == before, !c.finished);
        EXPECT_EQ(test::FileNamesIn(dir), std::set<std::string>{"old.mp4"});
    }
    EXPECT_NEAR(Duration(output), Duration(test::ConversionClip()), 0.1) << "the finished result";
}

// Replacing an existing file removes the hidden files of its folder that
// nobody holds (left by a killed process), and leaves those held elsewhere.
TEST_F(RavelinConvertTest, AReplacementRemovesTheStaleHiddenFilesOfItsFolder) {
    const std::string output = dir + "/old.mp4";
    std::ofstream(output, std::ios::binary) << "old";
    std::ofstream(dir + "/.ravelin-abcdefgh.mp4") << "stale";
    const THiddenFile held(dir + "/other.mp4");
    const TRun run = RunConvert(Task(test::ConversionClip(), "", output, "-y -c:v mpeg4 -c:a mp2"));
    EXPECT_EQ(run.End()["finished"], "1") << run.End()["message"];
    EXPECT_EQ(test::FileNamesIn(dir),
              (std::set<std::string>{"old.mp4", std::filesystem::path(held.Path()).filename()}));
    EXPECT_NEAR(Duration(output), Duration(test::ConversionClip()), 0.1);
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
    const std::string log = dir + "/log.txt";
    const std::string script =
        test::ShellQuote(Convert) + " " + Task(test::ConversionClip(), "-re", output, "") + " > " +
        test::ShellQuote(log) + " 2>/dev/null & pid=$!; for i in $(seq 400); do grep -q '^progress' " +
        test::ShellQuote(log) + " && break; sleep 0.05; done; kill -TERM $pid; wait $pid; echo $?";
    const std::string status = test::RunCommand("bash -c " + test::ShellQuote(script));
    std::ifstream in(log);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(printed.find("progress"), std::string::npos) << printed;
    EXPECT_EQ(status, std::to_string(128 + SIGTERM) + "\n") << printed;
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

// A file that the set-up reads and nobody writes (a FIFO) keeps the set-up
// waiting until a stop, which ends the wait within moments, not at the 30 s
// read time-out or never. The bound is generous for a busy machine; the
// tool is killed after a minute.
TEST_F(RavelinConvertTest, AStopEndsTheSetUpWaitingForAFileNobodyWrites) {
    const std::string fifo = dir + "/silent.mkv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir + "/silent-0.log").c_str(), 0600), 0);
    const std::string output = dir + "/out.mkv";
    const std::string clip = test::ConversionClip();
    const std::pair<const char*, std::string> cases[] = {
        {"input", Task(fifo, "", output, "")},
        {"-attach", Task(clip, "", output, "-attach " + fifo)},
        {"-filter_script", Task(clip, "", output, "-filter_script:v " + fifo)},
        {"-fpre", Task(clip, "", output, "-fpre " + fifo)},
        // Nobody reads this one: its writer is refused at once.
        {"first pass log", Task(clip, "", output, "-c:v mpeg4 -pass 1 -passlogfile " + dir + "/silent")},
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

    // SIGTERM once the tool catches it (its bit in SigCgt), timed from then.
    const std::string script =
        "timeout -s KILL 60 " + test::ShellQuote(Convert) + " " + Task(fifo, "", output, "") +
        " >/dev/null 2>&1 & outer=$!; for i in $(seq 1200); do pid=$(pgrep -P $outer); "
        "[ -n \"$pid\" ] && [ $(( 0x$(awk '/^SigCgt/ {print $2}' /proc/$pid/status) >> 14 & 1 )) = 1 ] && "
        "break; sleep 0.05; done; start=$(date +%s%N); kill -TERM $pid; wait $outer; "
        "echo $? $(( ($(date +%s%N) - start) / 1000000 ))";
    std::istringstream result(test::RunCommand("bash -c " + test::ShellQuote(script)));
    int code = 0, milliseconds = -1;
    result >> code >> milliseconds;
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_GE(milliseconds, 0);
    EXPECT_LT(milliseconds, 20000);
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
        const TRun run = RunConvert(Task(clip, "", dir + "/pass2.mp4", options + " -pass 2"), true);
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
