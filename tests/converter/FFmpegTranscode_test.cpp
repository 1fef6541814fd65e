// Whole conversions of a task: progress reports, the total duration, the
// failures that end a conversion early, repaired timestamps, the encoders'
// threads and the encoder tag, hooks seen in the result, and the frame-rate
// conversion's decisions.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "converter/ConversionTestSupport.h"
#include "converter/FFmpeg.h"
#include "converter/OptTestSupport.h"
#include "converter/TaskTestSupport.h"
#include "platform/UniqueFd.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// Drives conversions through the fixture and judges them by the returned record (finished,
// exception, message, progress) and by probing, decoding or comparing the output file. Tests that
// must interfere do so through callbacks that receive the task, some to set it up and some at a
// progress report. Tests of failures and replaced files also compare the folder's list of names,
// which would show a leftover temporary file. PlanVideoFrames and TWrittenDts are tested without a
// conversion, from tables of single states and bare packets.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

TEST_F(TranscodeTest, RateEmulatedProgressComesEveryIntervalAndEndsWithOneFinalReportOfTheFileSize) {
    const std::string output = dir + "/out.mkv";
    // ProgressInterval is in microseconds. "-re" holds the conversion to the input's pace; without
    // it the whole second could be converted before the first interval had passed.
    const TConversion run = Convert(ConversionClip(), "-re", output, "-t 1 -c:v mpeg4 -c:a mp2",
                                    [](TCustomFFmpeg& task) { task.ProgressInterval = 100000; });
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_TRUE(run.finished) << run.message;
    ASSERT_GE(run.progress.size(), 3u) << "one second in steps of 100 ms";
    // The first report is due one full interval after the start, not at once.
    EXPECT_GE(run.progress.front().clock - run.startClock, 100000);
    // The last report is left out, since it comes when the conversion ends and may follow the one
    // before it sooner than an interval. Writing i + 1 < size() avoids subtracting from an
    // unsigned size.
    for (size_t i = 1; i + 1 < run.progress.size(); i++)
        EXPECT_GE(run.progress[i].clock - run.progress[i - 1].clock, 100000) << "report " << i;
    for (size_t i = 0; i + 1 < run.progress.size(); i++)
        EXPECT_EQ(run.progress[i].fileIndex, 0);
    // The closing report is told apart by file index -1. Its size must equal that of the finished
    // file, so it has to count what the muxer writes at the very end as well. The 25 frames are
    // one second at 25 frames per second.
    const TProgressRecord& last = run.progress.back();
    EXPECT_EQ(last.fileIndex, -1);
    EXPECT_EQ(last.size, static_cast<int64_t>(std::filesystem::file_size(output)));
    EXPECT_EQ(last.frame, 25);
}

struct TDurationCase {
    const char* name;
    const char* inputOptions;
    const char* outputOptions;
    int64_t total; // -1: the input's whole duration
};
void PrintTo(const TDurationCase& c, std::ostream* os) {
    *os << c.name;
}

class TotalDurationTest : public TranscodeTest, public ::testing::WithParamInterface<TDurationCase> {};

// With "-ss 0.1" the clip of about 0.4 s has 0.3 s left, which "-t 0.2" cuts to 200000
// microseconds. "-t 10" is longer than the input and cannot lengthen the total, so that case
// expects the whole duration.
TEST_P(TotalDurationTest, IsTheInputsRemainingLengthCutToTheRecordingTime) {
    const TDurationCase& c = GetParam();
    const std::string input = AudioVideoClip();
    const TConversion run = Convert(input, c.inputOptions, dir + "/out.mkv", c.outputOptions);
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_TRUE(run.finished) << run.message;
    ASSERT_FALSE(run.progress.empty());
    // ffprobe gives seconds as a decimal number. Rounding, not truncating, keeps a binary fraction
    // just below the true value from losing a microsecond.
    const int64_t whole = std::llround(Probe(input)["format"]["duration"].AsNumber() * 1000000);
    EXPECT_EQ(run.progress.back().total, c.total < 0 ? whole : c.total);
}

INSTANTIATE_TEST_SUITE_P(Cases, TotalDurationTest,
                         ::testing::Values(TDurationCase{"whole", "", "", -1},
                                           TDurationCase{"output_t", "", "-t 0.2", 200000},
                                           TDurationCase{"output_t_longer_than_input", "", "-t 10", -1},
                                           TDurationCase{"input_ss_output_t", "-ss 0.1", "-t 0.2", 200000},
                                           TDurationCase{"input_t", "-t 0.3", "", 300000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscodeTest, FramesOfAnotherFormatThanTheStreamSaidRebuildTheFilters) {
    // The probe describes MP2 audio as planar float; its decoder gives planar 16-bit.
    TLogRecorder log;
    // The log recorder above has to exist before the conversion runs, as both checks below count
    // lines logged during it.
    const std::string output = dir + "/out.mkv";
    const TConversion run = Convert(StandardClip("start-offset.ts"), "", output, "-c:v mpeg4 -c:a mp2");
    ASSERT_TRUE(run.finished) << run.message;
    EXPECT_EQ(log.Count(TLogLevel::llError, "Error while decoding"), 0);
    // This line shows that the change of format was noticed during the run; the check before it
    // shows that it was not treated as a decoding error.
    EXPECT_GT(log.Count(TLogLevel::llInfo, "frame changed from rate:44100 fmt:fltp"), 0);
    // A second of MP2 frames of 1152 samples at 44.1 kHz.
    const std::string packets =
        RunCommand("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                   "stream=nb_read_packets -of csv=p=0 " +
                   ShellQuote(output));
    // 44100 / 1152 is about 38 packets for the second; 35 leaves room for a few at the edges but
    // not for losing the frames around the rebuild.
    EXPECT_GE(std::atoi(packets.c_str()), 35) << packets;
}

// "file:" is the file protocol, as for the ffmpeg tool: the name after it is
// the file, absolute or relative, for inputs and outputs.
TEST_F(TranscodeTest, NamesGivenWithTheFileProtocolAreTheFilesAfterThem) {
    const std::string input = dir + "/in.mkv";
    std::filesystem::copy_file(AudioVideoClip(), input);
    const std::string absolute = dir + "/absolute.mkv";
    const std::string relative = dir + "/relative.mkv";
    // The relative name is worked out from the current directory, the same place from which a
    // relative path is opened.
    const std::string outputs[] = {"file:" + absolute,
                                   "file:" + std::filesystem::relative(relative).string()};
    for (const std::string& output : outputs) {
        const TConversion run = Convert("file:" + input, "", output, "-c copy");
        ASSERT_TRUE(run.opened) << output << ": " << run.openError;
        EXPECT_TRUE(run.finished) << output << ": " << run.message;
    }
    EXPECT_NEAR(DurationOf(absolute), 0.4, 0.05);
    EXPECT_NEAR(DurationOf(relative), 0.4, 0.05);
    // Had the prefix been taken as part of the name, the result would lie in a file whose name
    // really starts with "file:".
    EXPECT_FALSE(std::filesystem::exists("file:" + std::filesystem::relative(relative).string()));
}

TEST_F(TranscodeTest, AnEncoderThatCannotOpenFailsWithTheCauseAndLeavesNoEmptyFile) {
    // H.263 takes only its own picture sizes.
    const std::string output = dir + "/out.mkv";
    // The clip is 64x48, smaller than the smallest H.263 picture of 128x96. The encoder is opened
    // only after both files were, so the run counts as opened and the failure comes with its end
    // message.
    const TConversion run = Convert(VideoClip(), "", output, "-c:v h263");
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.exception);
    // Only the start of the message is compared, because the encoder's own reason follows it.
    EXPECT_EQ(run.message.rfind("Error while opening encoder for output stream #0:0 (Video)", 0), 0u)
        << run.message;
    EXPECT_FALSE(std::filesystem::exists(output));
}

// An existing file is replaced by the result: nothing of its longer content
// is left, it keeps its mode (as a file written in place does, not the one a
// new file gets), and nothing is left beside it.
TEST_F(TranscodeTest, AConversionOntoALongerFileLeavesOnlyTheResult) {
    // The bitexact flags keep version strings and random identifiers out of the file, so that two
    // runs with the same input give the same bytes and can be compared whole.
    const std::string options = "-c:v mpeg4 -an -flags +bitexact -fflags +bitexact";
    const std::string fresh = dir + "/fresh.mkv";
    const TConversion first = Convert(VideoClip(), "", fresh, options);
    ASSERT_TRUE(first.finished) << first.openError << first.message;
    // A precondition of the mode check further down: if new files got mode 0600 anyway, finding
    // 0600 at the end would prove nothing.
    ASSERT_NE(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0600));
    const std::string existing = dir + "/existing.mkv";
    // Four times the length of the result, so that a file overwritten in place without being cut
    // would keep a tail of "x".
    std::ofstream(existing, std::ios::binary) << std::string(4 * std::filesystem::file_size(fresh), 'x');
    std::filesystem::permissions(existing,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const TConversion second = Convert(VideoClip(), "", existing, options);
    ASSERT_TRUE(second.finished) << second.openError << second.message;
    EXPECT_EQ(ReadWholeFile(existing), ReadWholeFile(fresh));
    EXPECT_EQ(std::filesystem::status(existing).permissions(), std::filesystem::perms(0600));
    // The exact set of names also catches a temporary file left beside the result.
    EXPECT_EQ(FileNamesIn(dir), (std::set<std::string>{"existing.mkv", "fresh.mkv"}));
}

// Through a link, the file it names is replaced and the link stays.
TEST_F(TranscodeTest, AConversionThroughALinkReplacesTheLinkedFile) {
    const std::string options = "-c:v mpeg4 -an -flags +bitexact -fflags +bitexact";
    const std::string fresh = dir + "/fresh.mkv";
    // Written without a link, this file is the reference for the bytes that must arrive through
    // the link.
    ASSERT_TRUE(Convert(VideoClip(), "", fresh, options).finished);
    const std::string existing = dir + "/existing.mkv";
    std::ofstream(existing, std::ios::binary) << std::string(1 << 20, 'x');
    // The target is given relative to the link's folder, and read_symlink() below returns that
    // text unchanged.
    std::filesystem::create_symlink("existing.mkv", dir + "/link.mkv");
    const TConversion run = Convert(VideoClip(), "", dir + "/link.mkv", options);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/link.mkv"), "existing.mkv");
    EXPECT_EQ(ReadWholeFile(existing), ReadWholeFile(fresh));
    EXPECT_EQ(FileNamesIn(dir), (std::set<std::string>{"existing.mkv", "fresh.mkv", "link.mkv"}));
}

// A conversion that fails or is stopped, before its header is written or
// after, leaves an existing file as it was, byte for byte, and nothing beside
// it; its message tells of no incomplete file.
TEST_F(TranscodeTest, AFailedOrStoppedConversionLeavesAnExistingFileAsItWas) {
    // Stop ends the run by the task's own means, Raise throws out of the progress handler; the
    // cases with None fail by themselves.
    enum class TAct { None, Stop, Raise }; // at each progress report
    // The cases fail at different stages. In "header" the encoders open but the mp4 muxer does not
    // take WMV2 and WMA. In "filtering" the scaler is asked for an impossible size after some good
    // pictures. The other two run at the input's pace and are ended from a progress report.
    const struct {
        const char* name;
        std::string input;
        const char* inputOptions;
        const char* output;
        const char* outputOptions;
        TAct act;
        const char* failure; // how the message starts; empty: no failure
    } cases[] = {
        {"header", AudioVideoClip(), "", "existing.mp4", "-c:v wmv2 -c:a wmav2 -f mp4", TAct::None,
         "Could not write header for output file #0"},
        {"filtering", VideoClip(), "", "existing.mkv",
         "-map [v] -c:v mpeg4 -filter_complex "
         "testsrc=d=1,scale=eval=frame:w='if(gt(n,5),100000,32)':h='if(gt(n,5),100000,24)'[v]",
         TAct::None, "Error while filtering: "},
        {"exception", ConversionClip(), "-re", "existing.mkv", "-c:v mpeg4 -c:a mp2", TAct::Raise,
         "The progress handler failed"},
        {"stop", ConversionClip(), "-re", "existing.mkv", "-c:v mpeg4 -c:a mp2", TAct::Stop, ""},
    };
    // Each case writes its own old content and removes the file at its end, because the check of
    // the folder expects exactly one name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string existing = dir + "/" + c.output;
        const std::string before(256 << 10, 'x');
        // 256 << 10 is 262144 bytes of "x", content that no muxer would write, so a single changed
        // byte shows in the comparison below.
        std::ofstream(existing, std::ios::binary) << before;
        const TConversion run = Convert(
            c.input, c.inputOptions, existing, c.outputOptions,
            [](TCustomFFmpeg& task) { task.ProgressInterval = 100000; },
            [&c](TCustomFFmpeg& task) {
                // Runs at every report until the task has ended, so both acts must bear being
                // reached more than once.
                if (c.act == TAct::Stop) task.Break(false);
                if (c.act == TAct::Raise) throw std::runtime_error("The progress handler failed");
            });
        ASSERT_TRUE(run.opened) << run.openError;
        EXPECT_FALSE(run.finished);
        // A stop is not a failure: its text is empty, so *c.failure is the closing zero and no
        // exception is expected. rfind() with an empty text gives 0 for whatever message there is,
        // so the next check then asks nothing.
        EXPECT_EQ(run.exception, *c.failure != 0) << run.message;
        EXPECT_EQ(run.message.rfind(c.failure, 0), 0u) << run.message;
        EXPECT_EQ(run.message.find("incomplete"), std::string::npos) << run.message;
        EXPECT_EQ(ReadWholeFile(existing), before);
        EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{c.output});
        std::filesystem::remove(existing);
    }
}

// A stop that comes before any packet is written leaves no file that holds
// only a header, which nothing reads: a new file goes, an existing empty one
// is empty again and one with content stays as it was. The task starts
// paused, so that it reads nothing before the stop, however fast it is.
TEST_F(TranscodeTest, AStopBeforeTheFirstPacketLeavesNoNewFileAndAnExistingOneAsItWas) {
    const struct {
        const char* name;
        const char* before; // nullptr: no file
    } cases[] = {{"new", nullptr}, {"empty", ""}, {"with content", "old"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir + "/out.mkv";
        // nullptr and "" are different cases: the empty text still creates a file, of zero bytes,
        // while nullptr leaves the name unused.
        if (c.before) std::ofstream(output, std::ios::binary) << c.before;
        {
            // The inner block ends the task's life before the folder is examined, so what is
            // checked is the state after all its cleaning up.
            TCustomFFmpeg task;
            task.InitOptionDefs();
            ASSERT_GE(OpenInput(task, ConversionClip()), 0) << task.LastError;
            ASSERT_GE(OpenOutput(task, output, "-c:v mpeg4 -c:a mp2"), 0) << task.LastError;
            // Attached before Start(), so that the report of the end cannot be missed.
            TTerminateRecord reports;
            reports.Attach(task);
            // Returning true makes the task begin paused, which takes the race between reading and
            // the stop out of the test.
            task.StartPaused = [] { return true; };
            task.Start(true);
            task.Stop(true);
            // Counted directly after Stop(true), so the stop must not return before the end was
            // reported, and exactly once.
            ASSERT_EQ(reports.Count(), 1);
            EXPECT_FALSE(reports.Finished());
            EXPECT_FALSE(reports.Exception()) << reports.Message();
        }
        if (c.before) {
            EXPECT_EQ(ReadWholeFile(output), c.before);
            EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{"out.mkv"});
        } else {
            // The folder must be empty altogether: neither the output nor a temporary file may be
            // left.
            EXPECT_TRUE(FileNamesIn(dir).empty());
        }
        // For the "new" case there is nothing to remove; std::filesystem::remove() then returns
        // false and does not throw.
        std::filesystem::remove(output);
    }
}

// The folder of an existing file may move while the file is converted: the
// result replaces the file there when the conversion finishes, and goes from
// there when it stops.
TEST_F(TranscodeTest, AReplacementFollowsItsFolderWhenTheFolderMoves) {
    // Both ways of ending are tried, because the stopped run has to discard its result in the
    // moved folder and the finished one has to rename it there.
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "finished");
        const std::string folder = dir + "/out", moved = dir + "/moved";
        std::filesystem::create_directory(folder);
        const std::string before(256 << 10, 'x');
        std::ofstream(folder + "/existing.mkv", std::ios::binary) << before;
        const TConversion run = Convert(
            ConversionClip(), "-re", folder + "/existing.mkv", "-t 1 -c:v mpeg4 -c:a mp2",
            [](TCustomFFmpeg& task) { task.ProgressInterval = 100000; },
            [&](TCustomFFmpeg& task) {
                // The handler runs at several reports but the folder can be moved only once; after
                // the first time the old path is gone and later calls return here.
                if (!std::filesystem::exists(folder)) return;
                std::filesystem::rename(folder, moved);
                // The stop follows the move, so the cleaning up has to work when the path given at
                // the start no longer leads anywhere.
                if (stop) task.Break(false);
            });
        ASSERT_TRUE(run.opened) << run.openError;
        EXPECT_EQ(run.finished, !stop) << run.message;
        EXPECT_FALSE(run.exception) << run.message;
        // Finding only "moved" also shows that the old folder was not created again under its
        // former name.
        EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{"moved"});
        EXPECT_EQ(FileNamesIn(moved), std::set<std::string>{"existing.mkv"});
        if (stop) {
            EXPECT_EQ(ReadWholeFile(moved + "/existing.mkv"), before);
        } else {
            // "-t 1" limits the result to one second, so a whole file of that length must have
            // taken the old content's place.
            EXPECT_NEAR(DurationOf(moved + "/existing.mkv"), 1.0, 0.1);
        }
        std::filesystem::remove_all(moved);
    }
}

// A result that cannot take the existing file's place (a folder has taken
// its name meanwhile) fails the conversion with the system's reason; the
// folder stays and the result goes.
TEST_F(TranscodeTest, AResultThatCannotReplaceTheExistingFileFailsWithTheCause) {
    const std::string existing = dir + "/existing.mkv";
    std::ofstream(existing, std::ios::binary) << std::string(1 << 20, 'x');
    const TConversion run =
        Convert(VideoClip(), "", existing, "-c:v mpeg4 -an", nullptr, [&](TCustomFFmpeg&) {
            // A later report finds the folder already in place and leaves it alone; removing it
            // again would fail because it is not empty.
            if (std::filesystem::is_directory(existing)) return;
            // The file has to go first, since a folder cannot be created under a name that is in
            // use.
            std::filesystem::remove(existing);
            std::filesystem::create_directories(existing + "/inside");
        });
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.exception);
    // Renaming a file onto a folder fails with EISDIR, and the message must carry the system's
    // text for that very error.
    EXPECT_EQ(run.message, "Could not replace " + existing + " with the result: " + std::strerror(EISDIR));
    // The inner folder serves as a mark: it would be missing if the folder had been cleared to
    // make room for the result.
    EXPECT_EQ(FileNamesIn(existing), std::set<std::string>{"inside"});
    EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{"existing.mkv"});
}

// mp4's "faststart" reads its output back to move the index to the front:
// it reads the file it writes, and the result is the ffmpeg tool's.
TEST_F(TranscodeTest, FaststartOntoAnExistingFileGivesTheToolsResult) {
    const std::string options = "-c:v mpeg4 -an -movflags +faststart -flags +bitexact -fflags +bitexact";
    // The reference comes from the ffmpeg tool with the same input and options, and the bitexact
    // flags in them make a comparison of whole files possible.
    const std::string reference =
        MakeClip("faststart-reference.mp4", "-i " + ShellQuote(VideoClip()) + " " + options);
    const std::string existing = dir + "/existing.mp4";
    std::ofstream(existing, std::ios::binary) << std::string(1 << 20, 'x');
    const TConversion run = Convert(VideoClip(), "", existing, options);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    // Equal bytes cover the moved index too: had the second pass read the old "x" content instead
    // of the new file, the results would differ.
    EXPECT_EQ(ReadWholeFile(existing), ReadWholeFile(reference));
    EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{"existing.mp4"});
}

// Reports made before the header of an existing file is written (its video
// starts a second late, at the input's own pace) count none of its old bytes.
TEST_F(TranscodeTest, ProgressOntoAnExistingFileCountsOnlyTheResult) {
    // "-itsoffset 1" applies to the input after it, so the sound starts at 0 and the pictures at 1
    // s. With "-re" about a second passes before the first picture arrives, long enough for
    // reports at 100 ms.
    const std::string input =
        MakeClip("late-video.mkv", "-f lavfi -i sine=duration=2 -itsoffset 1 -f lavfi "
                                   "-i testsrc2=size=64x48:rate=25:duration=1 -c:a pcm_s16le -c:v mpeg4");
    const std::string output = dir + "/existing.mkv";
    std::ofstream(output, std::ios::binary) << std::string(4 << 20, 'x');
    const TConversion run = Convert(input, "-re", output, "-c:v mpeg4 -c:a mp2",
                                    [](TCustomFFmpeg& task) { task.ProgressInterval = 100000; });
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const int64_t result = static_cast<int64_t>(std::filesystem::file_size(output));
    // Needed for the loop below to mean anything: only if the old 4194304 bytes exceed the result
    // does a report that counted them stand out.
    ASSERT_LT(result, 4 << 20);
    for (const TProgressRecord& report : run.progress)
        EXPECT_LE(report.size, result) << "at frame " << report.frame;
}

// The graph has its own picture source, so the input file only gives the task something to open.
// The output goes to the null muxer, and the message alone tells of the failure.
TEST_F(TranscodeTest, AFilteringErrorEndsTheConversionAsAFailure) {
    // The scaler is asked for an impossible size from the sixth picture on.
    const TConversion run =
        Convert(VideoClip(), "", "-",
                "-f null -map [v] -filter_complex "
                "testsrc=d=1,scale=eval=frame:w='if(gt(n,5),100000,32)':h='if(gt(n,5),100000,24)'[v]");
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.exception);
    EXPECT_EQ(run.message.rfind("Error while filtering: ", 0), 0u) << run.message;
}

// Serves the first half of a file over TCP, then falls silent without closing.
class TStallingServer {
  public:
    // Everything the thread uses without the lock, the data and the listening socket, is set
    // before the thread starts at the end of the constructor.
    explicit TStallingServer(const std::string& file)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        std::ifstream in(file, std::ios::binary);
        data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the system choose, and getsockname() tells the choice. Because listen()
        // succeeds before the constructor returns, a client may connect to Url() at once, even if
        // the thread has not reached accept() yet.
        if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 1) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            TUniqueFd client(::accept(listener_.Get(), nullptr, nullptr));
            // accept() fails when the destructor shuts the listener down before a client came; the
            // thread then simply ends.
            if (client.Get() < 0) return;
            // MSG_NOSIGNAL turns a connection closed by the reader into an error return; without
            // it SIGPIPE could end the whole test program.
            if (::send(client.Get(), data_.data(), data_.size() / 2, MSG_NOSIGNAL) < 0) return;
            std::unique_lock guard(lock_);
            // The client socket stays open during this wait. Closing it would look like the normal
            // end of the input, and no time-out would occur. The predicate also covers a stop that
            // was set before the wait began.
            done_.wait(guard, [this] { return stop_; });
        });
    }
    ~TStallingServer() {
        {
            // Setting the flag under the lock keeps it from changing between the thread's check
            // and its going to sleep, when the notification would be lost.
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        // The thread can be held in two places, the wait or accept(). The notification ends the
        // first and the shutdown below the second, so join() needs both.
        done_.notify_all();
        ::shutdown(listener_.Get(), SHUT_RDWR);
        // A std::thread that is destroyed while still joinable ends the program, and the thread
        // uses the members above until it returns.
        thread_.join();
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    TUniqueFd listener_;
    std::string data_;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable done_;
    bool stop_ = false;
    std::thread thread_;
};

TEST_F(TranscodeTest, AReadTimeOutEndsTheConversionAsAFailureWithTheFileFinished) {
    // A transport stream can be read without an index at its end, so the half that the server
    // sends, about two of the four seconds, is usable on its own.
    const std::string clip =
        MakeClip("transcode-stall.ts", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4 "
                                       "-c:v mpeg2video -q:v 2");
    TStallingServer server(clip);
    const std::string output = dir + "/out.mkv";
    const TConversion run =
        Convert(server.Url(), "", output, "-c:v mpeg4", [](TCustomFFmpeg& task) { task.ReadTimeout = 500; });
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.exception);
    EXPECT_EQ(run.message, server.Url() + ": connecting/reading timeout");
    // ffmpeg decodes the whole file here. At level "error" it prints nothing for an intact one,
    // and "2>&1" brings its messages into the returned text.
    int code = -1;
    const std::string errors =
        RunCommand("ffmpeg -v error -i " + ShellQuote(output) + " -f null - 2>&1", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors, "") << "what was read is a complete file";
}

struct TMonotonyCase {
    const char* name;
    const char* options;
    // Goes to the task's ErrorsFatal. The first two cases differ only in this value and both are
    // repaired; it is "-xerror" that makes the error fatal.
    bool errorsFatal;
    bool finished;
};
void PrintTo(const TMonotonyCase& c, std::ostream* os) {
    *os << c.name;
}

class NonMonotonousDtsTest : public TranscodeTest, public ::testing::WithParamInterface<TMonotonyCase> {};

TEST_P(NonMonotonousDtsTest, IsRepairedUnlessExitOnErrorIsSet) {
    const TMonotonyCase& c = GetParam();
    TLogRecorder log;
    // The audio's times jump back by 0.2 s at 0.2 s: a frame starts before the one
    // written last.
    const TConversion run =
        Convert(AudioVideoClip(), "", dir + "/out.mkv",
                std::string(c.options) + " -vn -c:a pcm_s16le -af asetpts=PTS-floor(T*5)*0.2/TB",
                [&](TCustomFFmpeg& task) { task.ErrorsFatal = c.errorsFatal; });
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_EQ(run.finished, c.finished) << run.message;
    EXPECT_EQ(run.exception, !c.finished);
    // The repaired run must still tell the user through a warning, while the fatal one names the
    // stream and the previous time in its message.
    if (c.finished)
        EXPECT_GT(log.Count(TLogLevel::llWarning, "This may result in incorrect timestamps"), 0);
    else
        EXPECT_EQ(run.message.rfind("Non-monotonous DTS in output stream 0:0; previous: ", 0), 0u)
            << run.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, NonMonotonousDtsTest,
                         ::testing::Values(TMonotonyCase{"repaired_by_default", "", true, true},
                                           TMonotonyCase{"repaired_when_option_errors_are_not_fatal", "",
                                                         false, true},
                                           TMonotonyCase{"fatal_with_xerror", "-xerror", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscodeTest, EncodersUseAutomaticThreadingUnlessTheOptionsSayOtherwise) {
    // With a single processor both settings end in one thread and could not be told apart.
    if (av_cpu_count() < 2) GTEST_SKIP() << "one processor: automatic threading gives one thread";
    for (const auto& [options, expectOne] : {std::pair{"", false}, std::pair{"-threads 1", true}}) {
        // Filled in at a progress report, while the task and its output streams exist; Convert()
        // hands back only a record of the run.
        int threads = -1;
        const TConversion run =
            Convert(VideoClip(), "", "-", std::string("-f null -c:v mpeg4 ") + options, nullptr,
                    [&](TCustomFFmpeg& task) { threads = task.output_streams[0]->enc_ctx->thread_count; });
        ASSERT_TRUE(run.finished) << run.message;
        // Only one thread or not one is compared, since the automatic number depends on the
        // machine.
        EXPECT_EQ(threads == 1, expectOne) << "\"" << options << "\": " << threads << " threads";
    }
}

TEST_F(TranscodeTest, TheEncoderTagNamesTheLoadedCodecLibraryAndTheEncoder) {
    const std::string output = dir + "/out.mkv";
    const TConversion run = Convert(VideoClip(), "", output, "-c:v mpeg4");
    ASSERT_TRUE(run.finished) << run.message;
    // The version comes from the library loaded at run time, not from a header. It packs major,
    // minor and micro as major << 16 | minor << 8 | micro: 0x3A3664 gives 58, 54 and 100, written
    // "58.54.100".
    const unsigned version = avcodec_version();
    const std::string expected = "Lavc" + std::to_string(version >> 16) + "." +
                                 std::to_string((version >> 8) & 0xFF) + "." +
                                 std::to_string(version & 0xFF) + " mpeg4";
    EXPECT_EQ(Probe(output)["streams"][0]["tags"]["ENCODER"].Str(), expected);
}

TEST_F(TranscodeTest, TheDispositionTextSetsTheStreamsFlags) {
    const std::string output = dir + "/out.mkv";
    const TConversion run =
        Convert(VideoClip(), "", output, "-c:v mpeg4 -disposition:v forced+hearing_impaired");
    ASSERT_TRUE(run.finished) << run.message;
    // ffprobe lists the flags by name with 1 for set and 0 for clear, so flags that were not asked
    // for can be checked as well.
    const JsonValue disposition = Probe(output)["streams"][0]["disposition"];
    EXPECT_EQ(disposition["forced"].Num(), 1);
    EXPECT_EQ(disposition["hearing_impaired"].Num(), 1);
    EXPECT_EQ(disposition["default"].Num(), 0) << "the text replaces the input's flags";

    // An unknown name has to stop the conversion; ignoring it would give a file without the flag
    // the user wanted.
    const TConversion wrong =
        Convert(VideoClip(), "", dir + "/wrong.mkv", "-c:v mpeg4 -disposition:v nonsense");
    EXPECT_FALSE(wrong.finished);
    EXPECT_EQ(wrong.message, "Error parsing disposition nonsense.");
}

// The luma plane of the first picture of a 4:2:0 file, as the ffmpeg tool decodes it.
std::string FirstPictureLuma(const std::string& file, size_t width, size_t height) {
    // Raw yuv420p holds the whole luma plane first, one byte per pixel, and then the two smaller
    // chroma planes. For 64x48 the luma is the first 3072 of 4608 bytes.
    const std::string picture =
        RunCommand("ffmpeg -v error -i " + ShellQuote(file) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    return picture.substr(0, width * height);
}

TEST_F(TranscodeTest, TheBoxOfAFrameHookModuleIsInTheConvertedFile) {
    const std::string output = dir + "/out.mkv";
    const TConversion run =
        Convert(VideoClip(), "", output,
                std::string("-c:v ffv1 -vhook ") + RVN_TEST_HOOK_FULL + "|x=8|y=8|w=16|h=16|luma=200");
    ASSERT_TRUE(run.finished) << run.message;
    const std::string luma = FirstPictureLuma(output, 64, 48);
    // Checked before at() indexes the string: a failed decoding gives a shorter text.
    ASSERT_EQ(luma.size(), 64u * 48u);
    // Rows follow each other without padding, so (23,23) is byte 23 * 64 + 23 = 1495. The inner
    // cast keeps 200 from turning negative where char is signed.
    auto at = [&](int x, int y) { return static_cast<int>(static_cast<unsigned char>(luma[y * 64 + x])); };
    // FFV1 is lossless, so the box's luma arrives as exactly 200. The box starts at 8 and is 16
    // wide, so 23 is its last column and row.
    for (const auto& [x, y] : {std::pair{8, 8}, std::pair{23, 23}, std::pair{15, 12}})
        EXPECT_EQ(at(x, y), 200) << x << "," << y;
    // The picture itself may happen to have luma 200 at some of these four points, so only all
    // four together count as a misplaced box.
    int outside = 0;
    for (const auto& [x, y] : {std::pair{7, 8}, std::pair{24, 24}, std::pair{40, 30}, std::pair{2, 2}})
        outside += at(x, y) == 200;
    EXPECT_LT(outside, 4) << "the box stays where it was put";
}

struct TSyncCase {
    const char* name;
    TVideoSyncInput in;
    int64_t frames;
    // How many of the frames repeat the previous picture instead of showing the new one.
    int64_t fromPrevious;
    // The new sync position, or nullopt when the plan leaves the position as it is.
    std::optional<int64_t> syncPosition;
};
void PrintTo(const TSyncCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoSyncTest : public ::testing::TestWithParam<TSyncCase> {};

// The delta in the case names is the exact time minus the sync position plus the duration: 1.6 - 0
// + 1 = 2.6 gives three frames, one of them a repeat. With the drop threshold, -0.5 + 1 = 0.5 lies
// below 0.75 and the picture is dropped, unless no frame was sent yet.
TEST_P(VideoSyncTest, SendsTheFramesTheMethodAsksFor) {
    const TSyncCase& c = GetParam();
    const TVideoSyncPlan plan = PlanVideoFrames(c.in, nullptr);
    EXPECT_EQ(plan.frames, c.frames);
    EXPECT_EQ(plan.fromPrevious, c.fromPrevious);
    // Where the time itself becomes the position it is rounded to the nearest whole number, not
    // cut: 7.4 gives 7 and -3.6 gives -4.
    EXPECT_EQ(plan.syncPosition, c.syncPosition);
}

// {method, exact time, sync position, duration, a frame sent, drop threshold}
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoSyncTest,
    ::testing::Values(
        TSyncCase{"vfr_delta_minus_0_6_sends_none", {VSYNC_VFR, -0.6, 0, 0, true, 0}, 0, 0, std::nullopt},
        TSyncCase{"vfr_delta_0_6_keeps_the_position", {VSYNC_VFR, 0, 0, 0.6, true, 0}, 1, 0, std::nullopt},
        TSyncCase{"vfr_later_picture_moves_the_position", {VSYNC_VFR, 3.0, 0, 1, true, 0}, 1, 0, 3},
        TSyncCase{"cfr_delta_1_1_sends_one", {VSYNC_CFR, 0.1, 0, 1, true, 0}, 1, 0, std::nullopt},
        TSyncCase{"cfr_delta_1_2_sends_one", {VSYNC_CFR, 0.2, 0, 1, true, 0}, 1, 0, std::nullopt},
        TSyncCase{
            "cfr_delta_2_6_sends_three_one_repeated", {VSYNC_CFR, 1.6, 0, 1, true, 0}, 3, 1, std::nullopt},
        TSyncCase{"cfr_far_behind_sends_none", {VSYNC_CFR, -2.5, 0, 1, true, 0}, 0, 0, std::nullopt},
        TSyncCase{"cfr_below_the_drop_threshold_sends_none",
                  {VSYNC_CFR, -0.5, 0, 1, true, 0.75f},
                  0,
                  0,
                  std::nullopt},
        TSyncCase{"cfr_drop_threshold_spares_the_first_frame",
                  {VSYNC_CFR, -0.5, 0, 1, false, 0.75f},
                  1,
                  0,
                  std::nullopt},
        TSyncCase{"vscfr_first_frame_late_is_not_duplicated", {VSYNC_VSCFR, 5, 0, 1, false, 0}, 1, 0, 5},
        TSyncCase{"vscfr_later_frames_as_cfr", {VSYNC_VSCFR, 2, 0, 1, true, 0}, 3, 1, std::nullopt},
        TSyncCase{"passthrough_takes_the_time", {VSYNC_PASSTHROUGH, 7.4, 0, 1, true, 0}, 1, 0, 7},
        TSyncCase{"drop_takes_the_time", {VSYNC_DROP, -3.6, 0, 1, true, 0}, 1, 0, -4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoSync, AnUnknownMethodNeverOccurs) {
    // 42 is none of the methods; the planner must throw instead of returning a plan that silently
    // drops the picture.
    EXPECT_THROW(PlanVideoFrames({42, 0, 0, 1, true, 0}, nullptr), FFmpegException);
}

// Two-second clips to join: H.264 with B-frames and AAC.
std::string JoinClip(const char* name, const char* picture, const char* size, int rate, int sampleRate,
                     const char* layout) {
    // Size, rate, sample rate and layout are arguments, so that two clips can agree in all of
    // them, as the joined copy needs, or differ in each. "-bf 2" is needed because the ultrafast
    // preset turns B-frames off.
    return MakeClip(name, std::string("-f lavfi -i ") + picture + "=size=" + size +
                              ":rate=" + std::to_string(rate) +
                              ":duration=2 -f lavfi -i anoisesrc=d=2:a=0.1:r=" + std::to_string(sampleRate) +
                              " -af aformat=channel_layouts=" + layout +
                              " -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p -c:a aac");
}
std::string FirstJoinClip() {
    return JoinClip("join-first.mp4", "testsrc2", "160x120", 25, 44100, "stereo");
}
// Agrees with the first clip in all parameters except the test picture.
std::string SecondJoinClip() {
    return JoinClip("join-second.mp4", "testsrc", "160x120", 25, 44100, "stereo");
}
// Another picture size, frame rate, sample rate and channel count.
std::string UnlikeJoinClip() {
    return JoinClip("join-unlike.mp4", "testsrc", "96x72", 30, 22050, "mono");
}

// How many times the bytes occur in a file.
int Occurrences(const std::string& file, const std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    // The search goes on one byte after each hit, so overlapping occurrences count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = content.find(bytes); at != std::string::npos; at = content.find(bytes, at + 1))
        count++;
    return count;
}

TEST_F(TranscodeTest, TwoJoinedClipsBecomeOneFileOfBothLengths) {
    const std::string output = dir + "/joined.mkv";
    // Declared before the conversion so that it can collect the times, which the "-debug_ts"
    // option makes the run log.
    TMuxedTimes muxed;
    const TConversion run = ConvertInputs({{FirstJoinClip(), ""}, {SecondJoinClip(), ""}}, output,
                                          "-c:v libx264 -preset ultrafast -c:a aac -debug_ts", true);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    EXPECT_NEAR(DurationOf(output), 4.0, 0.1);
    // These four bytes open a Matroska file. A second occurrence would mean that another file was
    // started for the second input.
    EXPECT_EQ(Occurrences(output, "\x1A\x45\xDF\xA3"), 1) << "one Matroska header";
    const JsonValue streams = Probe(output)["streams"];
    EXPECT_EQ(streams.Size(), 2u);
    // Two clips of 2 s at 25 frames per second give 100 pictures, so none may be lost or doubled
    // at the seam.
    EXPECT_EQ(Probe(output, "-count_frames")["streams"][0]["nb_read_frames"].AsNumber(), 100);
    for (const char* type : {"video", "audio"}) {
        EXPECT_GT(muxed.Dts(type).size(), 50u) << type;
        // -1 means that no time fails to exceed the one before it, across the seam as well.
        EXPECT_EQ(muxed.FirstNotIncreasing(type), -1) << type;
    }
    EXPECT_EQ(DecodeErrors(output), "");
    ASSERT_FALSE(run.progress.empty());
    // Both figures are in microseconds and cover the two inputs together: 2 s + 2 s.
    EXPECT_NEAR(static_cast<double>(run.progress.back().total), 4000000, 100000);
    EXPECT_NEAR(static_cast<double>(run.progress.back().current), 4000000, 100000);
}

TEST_F(TranscodeTest, AJoinedInputOfAnotherSizeAndRateIsScaledAndResampledToTheFirst) {
    const std::string output = dir + "/joined.mkv";
    const TConversion run = ConvertInputs({{FirstJoinClip(), ""}, {UnlikeJoinClip(), ""}}, output,
                                          "-c:v libx264 -preset ultrafast -c:a aac", true);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    // The decoded AAC of each input is a little longer than 2 s, and the
    // second input starts on the next picture after it.
    EXPECT_NEAR(DurationOf(output), 4.0, 0.15);
    const JsonValue frames =
        ParseJson(RunCommand("ffprobe -v error -of json -select_streams v:0 -show_entries "
                             "frame=width,height " +
                             ShellQuote(output)))["frames"];
    // The 60 pictures of the second clip at 30 per second become about 50 at the first clip's 25,
    // so about 100 are expected; 90 leaves room at the ends.
    ASSERT_GT(frames.Size(), 90u);
    for (size_t i = 0; i < frames.Size(); i++) {
        EXPECT_EQ(frames[i]["width"].Num(), 160) << "frame " << i;
        EXPECT_EQ(frames[i]["height"].Num(), 120) << "frame " << i;
    }
    // Samples of 22.05 kHz written as 44.1 kHz would last half as long.
    const JsonValue audio =
        ParseJson(RunCommand("ffprobe -v error -of json -select_streams a:0 -show_entries "
                             "stream=sample_rate,channels:frame=nb_samples,channels " +
                             ShellQuote(output)));
    EXPECT_EQ(audio["streams"][0]["sample_rate"].AsNumber(), 44100);
    // Without resampling, the second clip would add only 2 * 22050 = 44100 samples, one second at
    // 44.1 kHz, and the sum would come to about 3 s instead of 4 s.
    double samples = 0;
    for (size_t i = 0; i < audio["frames"].Size(); i++) {
        samples += audio["frames"][i]["nb_samples"].Num();
        EXPECT_EQ(audio["frames"][i]["channels"].Num(), 2) << "frame " << i;
    }
    EXPECT_NEAR(samples / 44100, 4.0, 0.15);
    EXPECT_EQ(DecodeErrors(output), "");
}

TEST_F(TranscodeTest, ForcedKeyFramesOfAJoinedOutputCountOnItsWholeLength) {
    const std::string output = dir + "/joined.mkv";
    // "-g 1000" and "-sc_threshold 0" keep the encoder from placing key frames of its own. What
    // remains is the first picture and the forced times, of which 3 lies one second into the
    // second clip.
    const TConversion run = ConvertInputs(
        {{FirstJoinClip(), ""}, {SecondJoinClip(), ""}}, output,
        "-an -c:v libx264 -preset ultrafast -g 1000 -sc_threshold 0 -force_key_frames 1,3", true);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    EXPECT_EQ(KeyFrameTimes(output), (std::vector<double>{0, 1, 3}));
}

TEST_F(TranscodeTest, JoinedCopiesKeepEveryPacketAndItsDistanceBetweenPtsAndDts) {
    const std::string output = dir + "/joined.mp4";
    const TConversion run =
        ConvertInputs({{FirstJoinClip(), ""}, {SecondJoinClip(), ""}}, output, "-c copy", true);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    // The B-frame order of each input survives: every packet keeps its PTS - DTS.
    std::vector<int64_t> offsets;
    // The offsets are gathered in the order of the inputs, which is also the order of their
    // packets in the joined file, so one index serves both lists.
    for (const std::string& input : {FirstJoinClip(), SecondJoinClip()}) {
        const JsonValue packets = ProbePackets(input, "v:0");
        for (size_t i = 0; i < packets.Size(); i++)
            offsets.push_back(static_cast<int64_t>(packets[i]["pts"].Num() - packets[i]["dts"].Num()));
    }
    const JsonValue packets = ProbePackets(output, "v:0");
    ASSERT_EQ(packets.Size(), offsets.size());
    // The offsets are counted in ticks; comparing them makes sense only if the output's tick is as
    // long as the inputs'.
    ASSERT_EQ(Probe(output)["streams"][0]["time_base"].Str(),
              Probe(FirstJoinClip())["streams"][0]["time_base"].Str())
        << "the copy keeps the time base";
    for (size_t i = 0; i < packets.Size(); i++) {
        EXPECT_EQ(static_cast<int64_t>(packets[i]["pts"].Num() - packets[i]["dts"].Num()), offsets[i]) << i;
        // The first packet has none before it to compare with.
        if (i) {
            EXPECT_GT(packets[i]["dts"].Num(), packets[i - 1]["dts"].Num()) << i;
        }
    }
    EXPECT_NEAR(DurationOf(output), 4.0, 0.1);
    EXPECT_EQ(DecodeErrors(output), "");
}

// Shift moves a packet and those after it by the same amount, so their distances stay; Bump moves
// only the packet that comes too early.
enum class TDtsRule { Shift, Bump };

struct TWrittenDtsCase {
    const char* name;
    TDtsRule rule;
    std::vector<std::pair<int64_t, int64_t>> packets; // pts, dts as they come
    std::vector<std::pair<int64_t, int64_t>> written;
};
void PrintTo(const TWrittenDtsCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenDtsTest : public ::testing::TestWithParam<TWrittenDtsCase> {};

// In "shift_moves_b_frames_together" DTS 98 must rise to 101, the first value after 100, and that
// shift of 3 is added to both times of all five packets. The unchanged case shows that NextGroup()
// drops the earlier shift of 7 but keeps the last DTS. In the Bump case DTS 101 becomes 102 while
// PTS 104 stays, but the last packet's PTS rises to 103 with its DTS, as it may not lie before it.
TEST_P(WrittenDtsTest, KeepsDtsIncreasing) {
    const TWrittenDtsCase& c = GetParam();
    // DTS 100 was written last; the group before had moved its packets by 7.
    TWrittenDts times = TWrittenDts{100, 7}.NextGroup();
    AVPacketPtr pkt(av_packet_alloc());
    std::vector<std::pair<int64_t, int64_t>> written;
    // One packet serves for the whole list, since only its two times matter here and both are set
    // anew on each round.
    for (const auto& [pts, dts] : c.packets) {
        pkt->pts = pts;
        pkt->dts = dts;
        if (c.rule == TDtsRule::Shift)
            times.Shift(*pkt);
        else
            times.Bump(*pkt);
        written.emplace_back(pkt->pts, pkt->dts);
    }
    EXPECT_EQ(written, c.written);
}

// Marks a missing time. It must come out unchanged, as adding a shift would turn it into an
// ordinary, meaningless number.
constexpr int64_t kNone = AV_NOPTS_VALUE;

INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenDtsTest,
    ::testing::Values(
        TWrittenDtsCase{"shift_after_the_last_unchanged",
                        TDtsRule::Shift,
                        {{103, 101}, {105, 102}},
                        {{103, 101}, {105, 102}}},
        // B-frames of a joined input that start before the last DTS move as a whole.
        TWrittenDtsCase{"shift_moves_b_frames_together",
                        TDtsRule::Shift,
                        {{100, 98}, {104, 99}, {101, 100}, {102, 101}, {103, 102}},
                        {{103, 101}, {107, 102}, {104, 103}, {105, 104}, {106, 105}}},
        TWrittenDtsCase{"shift_without_dts_keeps_the_shift",
                        TDtsRule::Shift,
                        {{99, 99}, {100, kNone}},
                        {{101, 101}, {102, kNone}}},
        TWrittenDtsCase{
            "shift_without_pts_leaves_it_missing", TDtsRule::Shift, {{kNone, 90}}, {{kNone, 101}}},
        // A repeated DTS of a copy moves only that packet.
        TWrittenDtsCase{"bump_moves_a_repeated_dts_alone",
                        TDtsRule::Bump,
                        {{100, 100}, {104, 101}, {102, 102}},
                        {{101, 101}, {104, 102}, {103, 103}}},
        TWrittenDtsCase{"bump_after_the_last_unchanged", TDtsRule::Bump, {{110, 105}}, {{110, 105}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscodeTest, AFailureInTheLoopStillFinishesTheFileAndSaysItIsIncomplete) {
    const std::string output = dir + "/cut.mp4";
    // Counts across calls of the handler; it is declared outside because the handler refers to it
    // for as long as the conversion runs.
    int reports = 0;
    const TConversion run =
        Convert(ConversionClip(), "-re", output, "-c:v mpeg4 -c:a aac", [&](TCustomFFmpeg& task) {
            task.ProgressInterval = 100000;
            // The first two reports pass and the third throws, which at the input's pace and 100
            // ms steps is after about 0.3 s, when part of the file is already written.
            task.OnProgress = [&](auto&&...) {
                if (++reports == 3) throw std::runtime_error("The progress handler failed");
            };
        });
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.exception);
    // The text stops before the last digit of the seconds, because how far the file got depends on
    // the timing. Unlike a run onto an existing file, which restores the old content, this new
    // file is kept and the message says so.
    EXPECT_EQ(run.message.rfind(
                  "The progress handler failed (the output file is incomplete: it ends at 00:00:0", 0),
              0u)
        << run.message;
    // The trailer was written: the MP4 index makes the file readable.
    EXPECT_EQ(DecodeErrors(output), "");
    const double duration = DurationOf(output);
    // Wide limits for the same reason: something was written, but less than a full run would give.
    EXPECT_GT(duration, 0.1);
    EXPECT_LT(duration, 3.0);
}

} // namespace
} // namespace rvn::test
