// The ravelin program as a person uses it: started on a private X server with a
// fresh home, driven by keys (xdotool), its windows found by their titles and
// its results checked with ffprobe. Screenshots of each run are kept in the
// build folder's e2e-artefacts/.

#include "app/GoldenProfiles.h"
#include "platform/DynLib.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"

#include "support/ChildProcess.h"
#include "support/DisplayChild.h"
#include "support/FakeTools.h"
#include "support/ScreenGrab.h"
#include "support/TestSupport.h"
#include "support/UnwritableFolder.h"
#include "support/X11Windows.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace rvn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char MainTitle[] = "Ravelin 2019";
constexpr int ScreenWidth = 1600;
constexpr int ScreenHeight = 900;

std::string ProgramPath() {
    return ExecutableDir() + "ravelin";
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A program started through the shell in a folder of its choice, its output
// kept in a log file. Ended with SIGTERM at the end of the test unless it ended.
class TProgram {
  public:
    TProgram(const std::string& folder, const std::string& command, const std::string& log) : log_(log) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string error;
        pid_ = SpawnProcess({"/bin/sh", "-c", "cd " + ShellQuote(folder) + " && exec " + command},
                            {-1, output, output}, error);
        ::close(output);
    }
    ~TProgram() {
        if (exitCode_) return;
        ::kill(pid_, SIGTERM);
        WaitChild(pid_);
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Its exit code once it has ended within the time-out (-1 for a signal).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitCode_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(20ms);
        }
        return exitCode_;
    }
    std::string Output() const { return ReadAll(log_); }
    bool Signal(int signal) const { return !exitCode_ && ::kill(pid_, signal) == 0; }

  private:
    std::string log_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

double DurationOf(const std::string& path) {
    int code = 0;
    const std::string text = RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                            ShellQuote(path) + " 2>/dev/null",
                                        &code);
    return code == 0 && !text.empty() ? std::atof(text.c_str()) : -1;
}

std::string CopyInto(const std::string& source, const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    return path;
}

// One second of 160x120 H.264 with AAC sound.
std::string TinyClip() {
    return MakeClip("e2e-tiny.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                                    "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k");
}

// A clip whose conversion takes some seconds: cheap to make, dear to encode.
std::string LongClip() {
    return MakeClip("e2e-long-40s.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=40 "
                                        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=40 "
                                        "-c:v mpeg4 -q:v 8 -c:a aac -b:a 64k");
}

// The status line as the screen shows it: the pixels of one colour of text
// in the bottom strip of a window, left of the lamps, and how wide a span
// they cover.
struct TStatusText {
    int Pixels = 0;
    int Width = 0;
};

// What the status line's texts are drawn in.
constexpr std::uint32_t RunningColour = 0xFF8000;
constexpr std::uint32_t BatchEndColour = 0x008000; // also "Ready to compress."
constexpr std::uint32_t FileDoneColour = 0x005AB7; // "Compressed; ready to compress again."

// Wider than "Ready to compress." at any font the window may take; the texts
// of a run's end ("Batch compressing:  Done.  Successfully processed: ...")
// are more than twice as wide.
constexpr int ShortStatusWidth = 160;

// A clip whose conversion takes long enough for a stop to come well before
// its end, however fast the machine.
std::string TwoMinuteClip() {
    return MakeClip("e2e-long-120s.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=120 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=120 "
                                         "-c:v mpeg4 -q:v 8 -c:a aac -b:a 64k");
}

// A fresh home on a private X server, the system tools replaced by stand-ins
// that log their calls, and every notice already answered "don't show again".
class RavelinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session_.Running()) << session_.Error();
        tools_.Add("xdg-open");
        tools_.Add("busctl");
        // The keep-awake lock lasts as long as the stand-in's standard input.
        tools_.Add("systemd-inhibit", "cat\necho \"inhibitor released\" >> \"$LOG\"\n");
        TSettingsStore store("Software\\Tolvane\\RVN\\");
        for (const char* notice : {"ShowGetStarted", "PlayWarning", "LowQualityWarning", "OrigOptWarning"})
            store.WriteBool("", notice, true);
        ASSERT_TRUE(store.Flush()) << store.LastError();
        work_ = session_.Home() + "/work";
        fs::create_directories(work_);
        fs::create_directories(RVN_ARTEFACT_DIR);
    }

    std::string Name() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    std::unique_ptr<TProgram> Start(const std::string& folder, const std::string& arguments = "") {
        return std::make_unique<TProgram>(folder, ShellQuote(ProgramPath()) + " " + arguments,
                                          std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    }

    // The main window of program once it is up; fails the test when the
    // program ends or the time-out passes first.
    unsigned long MainWindow(TProgram& program, std::chrono::milliseconds timeout = 20s) {
        unsigned long window = 0;
        WaitUntil(
            [&] {
                window = FindVisibleWindow(session_.Display(), MainTitle);
                return window != 0 || program.WaitExit(0ms);
            },
            timeout);
        EXPECT_NE(window, 0u) << "no window titled " << MainTitle << "\n" << program.Output();
        return window;
    }

    // Keys as xdotool names them ("F9", "ctrl+shift+s"), typed into window.
    void Keys(unsigned long window, const std::string& keys) {
        int code = 0;
        const std::string output = RunCommand("xdotool windowfocus --sync " + std::to_string(window) +
                                                  " key --clearmodifiers " + keys + " 2>&1",
                                              &code);
        ASSERT_EQ(code, 0) << output;
    }
    void Type(const std::string& text) {
        int code = 0;
        RunCommand("xdotool type --delay 5 " + ShellQuote(text), &code);
        ASSERT_EQ(code, 0);
    }

    // The whole screen as a PNG among the artefacts, taken by the ffmpeg tool.
    std::string Screenshot(const std::string& what) {
        const std::string path = std::string(RVN_ARTEFACT_DIR) + "/" + Name() + "-" + what + ".png";
        int code = 0;
        const std::string output =
            RunCommand("ffmpeg -nostdin -loglevel error -y -f x11grab -video_size " +
                           std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + " -i " +
                           session_.Display() + " -frames:v 1 " + ShellQuote(path) + " 2>&1",
                       &code);
        EXPECT_EQ(code, 0) << output;
        return path;
    }

    // Opens the file dialog titled title with keys, types the path into its
    // name field and accepts. The keys are given again while no dialog comes:
    // the window may still be leaving the last one's modal loop.
    void FileDialog(unsigned long window, const std::string& keys, const std::string& title,
                    const std::string& path) {
        unsigned long dialog = 0;
        for (int attempt = 0; attempt < 5 && !dialog; attempt++) {
            Keys(window, keys);
            dialog = WaitForVisibleWindow(session_.Display(), title, 3s);
        }
        ASSERT_NE(dialog, 0u) << "no dialog " << title;
        Keys(dialog, "ctrl+a");
        Type(path);
        Keys(dialog, "Return");
        ASSERT_TRUE(WaitUntil([&] { return FindVisibleWindow(session_.Display(), title) == 0; }, 10s));
    }

    size_t InhibitorCalls() const {
        size_t count = 0;
        for (const std::string& call : tools_.Calls())
            count += call.rfind("systemd-inhibit ", 0) == 0;
        return count;
    }
    bool InhibitorReleased() const {
        const std::vector<std::string> calls = tools_.Calls();
        return std::count(calls.begin(), calls.end(), "inhibitor released") ==
                   std::ptrdiff_t(InhibitorCalls()) &&
               InhibitorCalls() > 0;
    }

    // Presses F9 until a run has started (its result file appears, or the
    // keep-awake lock is taken): the file may still be on its way into the list.
    void Compress(unsigned long window, const std::string& result) {
        const size_t before = InhibitorCalls();
        const auto started = [&] { return fs::exists(result) || InhibitorCalls() > before; };
        for (int attempt = 0; attempt < 10 && !started(); attempt++) {
            Keys(window, "F9");
            WaitUntil(started, 3s);
        }
        if (!started()) Screenshot("no-run");
        ASSERT_TRUE(started()) << "F9 started no run";
    }
    // Waits until the result is whole: ffprobe reads a duration of at least
    // that long only once the muxer has written its index.
    void WaitForResult(const std::string& result, double duration) {
        ASSERT_TRUE(WaitUntil([&] { return DurationOf(result) >= duration - 0.1; }, 60s))
            << "no whole result " << result;
    }

    // The window's place on the screen: x, y, width, height.
    std::array<int, 4> Geometry(unsigned long window) {
        std::istringstream lines(
            RunCommand("xdotool getwindowgeometry --shell " + std::to_string(window) + " 2>/dev/null"));
        std::array<int, 4> place{};
        for (std::string line; std::getline(lines, line);) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string name = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (name == "X") place[0] = value;
            if (name == "Y") place[1] = value;
            if (name == "WIDTH") place[2] = value;
            if (name == "HEIGHT") place[3] = value;
        }
        return place;
    }

    // The status line's text in that colour, read from the screen.
    TStatusText StatusText(unsigned long window, std::uint32_t colour) {
        const auto [x, y, width, height] = Geometry(window);
        const TScreenImage screen = GrabScreen(session_.Display());
        TStatusText text;
        int left = width, right = -1;
        constexpr int LampPanel = 64, Strip = 24;
        for (int row = std::max(0, y + height - Strip); row < std::min(screen.Height, y + height); ++row)
            for (int column = x; column < std::min(screen.Width, x + width - LampPanel); ++column)
                if (screen.Pixel(column, row) == colour) {
                    ++text.Pixels;
                    left = std::min(left, column);
                    right = std::max(right, column);
                }
        text.Width = right >= left ? right - left + 1 : 0;
        return text;
    }
    // Waits until the status line shows the end of a run of every file.
    bool WaitForBatchEnd(unsigned long window) {
        return WaitUntil([&] { return StatusText(window, BatchEndColour).Width > ShortStatusWidth; }, 60s);
    }

    // Opens the files of the work folder in one go through the open dialog:
    // the list takes all of them before the window handles another key.
    void OpenFiles(unsigned long window, const std::vector<std::string>& names) {
        std::string typed;
        for (const std::string& name : names)
            typed += "\"" + name + "\" ";
        FileDialog(window, "ctrl+o", "Open Video Files", typed);
    }

    // A window wide enough for the whole status line, whose open dialog
    // starts in the work folder: the values of an earlier start.
    void StoreWindowPlace() {
        TSettingsStore store("Software\\Tolvane\\RVN\\");
        for (const auto& [name, value] : {std::pair{"MainFormLeft", 0}, std::pair{"MainFormTop", 0},
                                          std::pair{"MainFormWidth", 1200}, std::pair{"MainFormHeight", 800}})
            store.WriteInteger("", name, value);
        store.WriteString("", "OpenDir", work_);
        ASSERT_TRUE(store.Flush());
    }

    // Presses Shift+F9 until a run has started (the keep-awake lock is taken).
    void CompressAll(unsigned long window) {
        const size_t before = InhibitorCalls();
        const auto started = [&] { return InhibitorCalls() > before; };
        for (int attempt = 0; attempt < 10 && !started(); attempt++) {
            Keys(window, "shift+F9");
            WaitUntil(started, 3s);
        }
        if (!started()) Screenshot("no-run");
        ASSERT_TRUE(started()) << "Shift+F9 started no run";
    }

    // The names in the folder, hidden ones too.
    std::vector<std::string> FolderNames(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Closes the main window and expects a clean exit.
    void CloseAndExpectExit(TProgram& program, unsigned long window) {
        ASSERT_TRUE(RequestWindowClose(session_.Display(), window));
        EXPECT_EQ(program.WaitExit(20s), std::optional<int>(0)) << program.Output();
    }

    TDisplaySession session_{24, ScreenWidth, ScreenHeight};
    // In the sanitizer builds: Qt and the X libraries are not instrumented,
    // and what they keep for the life of the process is no leak of ours.
    TEnvScope tsanOptions_{"TSAN_OPTIONS", RVN_TSAN_OPTIONS};
    TEnvScope asanOptions_{"ASAN_OPTIONS", "detect_leaks=0"};
    TFakeTools tools_;
    std::string work_;
};

TEST_F(RavelinTest, RunScriptBuildsAndStartsTheProgram) {
    TEnvScope buildDir("BUILD_DIR", RVN_BUILD_DIR);
    TProgram program(RVN_SOURCE_DIR, "./scripts/run.sh",
                     std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    const unsigned long window = MainWindow(program, 120s);
    ASSERT_NE(window, 0u);
    Screenshot("first-look");
    // A first start opens the getting-started page installed beside the program.
    const std::string page = std::string(RVN_BUILD_DIR) + "/bin/help/RVNGettingStarted/index.html";
    EXPECT_TRUE(fs::exists(page));
    const std::vector<std::string> calls = tools_.WaitForCalls(1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "xdg-open " + page), calls.end())
        << (calls.empty() ? "no call" : calls.front());
    CloseAndExpectExit(program, window);
    EXPECT_EQ(FindVisibleWindow(session_.Display(), MainTitle), 0u);
}

TEST_F(RavelinTest, StartedWithAClipF9ConvertsIt) {
    // A window wide enough to show every column of the list: the geometry of
    // an earlier start.
    TSettingsStore store("Software\\Tolvane\\RVN\\");
    store.WriteBool("", "ParamsSaved", true);
    for (const auto& [name, value] :
         {std::pair{"MainFormLeft", 0}, std::pair{"MainFormTop", 0}, std::pair{"MainFormWidth", ScreenWidth},
          std::pair{"MainFormHeight", 860}})
        store.WriteInteger("", name, value);
    ASSERT_TRUE(store.Flush());
    const std::string clip = CopyInto(TinyClip(), work_, "tiny clip.mp4");
    auto program = Start(work_, ShellQuote("tiny clip.mp4"));
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    const std::string result = work_ + "/rvn_tiny clip.mp4";
    ASSERT_NO_FATAL_FAILURE(Compress(window, result));
    ASSERT_NO_FATAL_FAILURE(WaitForResult(result, DurationOf(clip)));
    EXPECT_NEAR(DurationOf(result), DurationOf(clip), 0.1);
    Screenshot("after-conversion");
    // The machine is left as it was: no power action ran.
    for (const std::string& call : tools_.Calls())
        EXPECT_TRUE(call.rfind("busctl", 0) != 0) << call;
    CloseAndExpectExit(*program, window);
}

// Three files and Shift+F9: one run converts them all, taking the keep-awake
// lock once, and ends with one status line of the whole run.
TEST_F(RavelinTest, ThreeFilesAndShiftF9GiveThreeResultsInOneRun) {
    ASSERT_NO_FATAL_FAILURE(StoreWindowPlace());
    std::vector<std::string> clips;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"})
        clips.push_back(CopyInto(TinyClip(), work_, name));
    auto program = Start(work_);
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    ASSERT_NO_FATAL_FAILURE(OpenFiles(window, {"one.mp4", "two.mp4", "three.mp4"}));
    ASSERT_NO_FATAL_FAILURE(CompressAll(window));
    for (const char* name : {"one", "two", "three"})
        ASSERT_NO_FATAL_FAILURE(WaitForResult(work_ + "/rvn_" + name + ".mp4", DurationOf(clips[0])));
    ASSERT_TRUE(WaitForBatchEnd(window)) << "no status of the whole run";
    Screenshot("after-batch");
    EXPECT_EQ(StatusText(window, FileDoneColour).Pixels, 0) << "no status of one file";
    EXPECT_EQ(StatusText(window, RunningColour).Pixels, 0);
    ASSERT_TRUE(WaitUntil([&] { return InhibitorReleased(); }));
    EXPECT_EQ(InhibitorCalls(), 1u) << "one run";
    EXPECT_EQ(FolderNames(work_), (std::vector<std::string>{"one.mp4", "rvn_one.mp4", "rvn_three.mp4",
                                                            "rvn_two.mp4", "three.mp4", "two.mp4"}));
    for (const char* name : {"one", "two", "three"})
        EXPECT_NEAR(DurationOf(work_ + "/rvn_" + name + ".mp4"), DurationOf(clips[0]), 0.1) << name;
    CloseAndExpectExit(*program, window);
}

// Stop (Ctrl+F9) while the second of three files converts ends the run: the
// first file's result stays, and nothing of the second or third is left.
TEST_F(RavelinTest, StopDuringTheSecondFileLeavesTheFirstResultAndNoPartialFile) {
    ASSERT_NO_FATAL_FAILURE(StoreWindowPlace());
    const std::vector<std::string> clips = {CopyInto(TinyClip(), work_, "one.mp4"),
                                            CopyInto(TwoMinuteClip(), work_, "two.mp4"),
                                            CopyInto(TinyClip(), work_, "three.mp4")};
    auto program = Start(work_);
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    ASSERT_NO_FATAL_FAILURE(OpenFiles(window, {"one.mp4", "two.mp4", "three.mp4"}));
    ASSERT_NO_FATAL_FAILURE(CompressAll(window));
    ASSERT_NO_FATAL_FAILURE(WaitForResult(work_ + "/rvn_one.mp4", DurationOf(clips[0])));
    // The second file's conversion has written its first bytes, into a
    // hidden file beside its result (the first file's is renamed by now).
    const auto secondWriting = [&] {
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            std::error_code error;
            if (name.starts_with(".") && fs::file_size(entry.path(), error) > 0 && !error) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(secondWriting, 60s)) << "the second file does not convert";
    ASSERT_TRUE(WaitUntil([&] { return StatusText(window, RunningColour).Width > ShortStatusWidth; }));
    Screenshot("during-batch");
    Keys(window, "ctrl+F9");
    ASSERT_TRUE(WaitForBatchEnd(window)) << "the run did not end";
    const auto nothingHidden = [&] {
        const std::vector<std::string> names = FolderNames(work_);
        return std::none_of(names.begin(), names.end(),
                            [](const std::string& n) { return n.starts_with("."); });
    };
    ASSERT_TRUE(WaitUntil(nothingHidden));
    Screenshot("after-stop");
    EXPECT_EQ(FolderNames(work_),
              (std::vector<std::string>{"one.mp4", "rvn_one.mp4", "three.mp4", "two.mp4"}));
    EXPECT_NEAR(DurationOf(work_ + "/rvn_one.mp4"), DurationOf(clips[0]), 0.1);
    ASSERT_TRUE(WaitUntil([&] { return InhibitorReleased(); }));
    // A stopped run switches nothing off.
    for (const std::string& call : tools_.Calls())
        EXPECT_TRUE(call.rfind("busctl", 0) != 0) << call;
    CloseAndExpectExit(*program, window);
}

// Shift+F9 on three files whose first result folder refuses new files, also
// to root: that file fails alone, the other two convert, and the run's
// status counts the failure. Its line is measured against that of a later
// run of two files without one.
TEST_F(RavelinTest, AFileWhoseResultCannotBeWrittenFailsAloneAndIsCounted) {
    ASSERT_NO_FATAL_FAILURE(StoreWindowPlace());
    const std::string clip = TinyClip();
    for (const char* name : {"locked/one.mp4", "two/two.mp4", "three/three.mp4"})
        CopyInto(clip, work_ + "/" + fs::path(name).parent_path().string(), fs::path(name).filename());
    std::optional<TUnwritableFolder> locked(std::in_place, work_ + "/locked");
    ASSERT_TRUE(locked->Refuses());
    TProgram program(work_,
                     WithoutWriteOverride() + ShellQuote(ProgramPath()) +
                         " locked/one.mp4 two/two.mp4 three/three.mp4",
                     std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    const unsigned long window = MainWindow(program);
    ASSERT_NE(window, 0u);
    // A first start opens the getting-started page once the files it was
    // started with are in the list; they enter it one by one.
    const std::vector<std::string> calls = tools_.WaitForCalls(1);
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(calls.front().starts_with("xdg-open ")) << calls.front();
    ASSERT_NO_FATAL_FAILURE(CompressAll(window));
    for (const char* name : {"two/rvn_two.mp4", "three/rvn_three.mp4"})
        ASSERT_NO_FATAL_FAILURE(WaitForResult(work_ + "/" + name, DurationOf(clip)));
    ASSERT_TRUE(WaitForBatchEnd(window)) << "no status of the whole run";
    ASSERT_TRUE(WaitUntil([&] { return InhibitorReleased(); }));
    Screenshot("after-batch-with-a-failure");
    const int withFailure = StatusText(window, BatchEndColour).Width;
    EXPECT_EQ(FolderNames(work_ + "/locked"), std::vector<std::string>{"one.mp4"});

    // The folder takes files again, and the second result has gone: the next
    // run converts two files, and none fails.
    locked.reset();
    fs::remove(work_ + "/two/rvn_two.mp4");
    ASSERT_NO_FATAL_FAILURE(CompressAll(window));
    for (const char* name : {"locked/rvn_one.mp4", "two/rvn_two.mp4"})
        ASSERT_NO_FATAL_FAILURE(WaitForResult(work_ + "/" + name, DurationOf(clip)));
    ASSERT_TRUE(WaitUntil([&] { return InhibitorReleased(); }));
    ASSERT_TRUE(WaitForBatchEnd(window)) << "no status of the whole run";
    Screenshot("after-batch-without-a-failure");
    // " Failed: 1 files." more.
    EXPECT_GT(withFailure, StatusText(window, BatchEndColour).Width + 40);
    CloseAndExpectExit(program, window);
}

TEST_F(RavelinTest, ASecondStartHandsItsFileToTheFirst) {
    auto first = Start(work_);
    const unsigned long window = MainWindow(*first);
    ASSERT_NE(window, 0u);
    const std::string other = work_ + "/other";
    const std::string clip = CopyInto(TinyClip(), other + "/sub", "handed.mp4");
    TProgram second(other, ShellQuote(ProgramPath()) + " sub/handed.mp4",
                    std::string(RVN_ARTEFACT_DIR) + "/" + Name() + "-second.log");
    // A second start that hands its file over ends without a window of its own;
    // the time-out only says that the machine was too slow to tell.
    EXPECT_EQ(second.WaitExit(30s), std::optional<int>(0)) << second.Output();
    const std::vector<std::string> titles = VisibleWindowTitles(session_.Display());
    EXPECT_EQ(std::count(titles.begin(), titles.end(), MainTitle), 1);

    const std::string result = other + "/sub/rvn_handed.mp4";
    ASSERT_NO_FATAL_FAILURE(Compress(window, result));
    ASSERT_NO_FATAL_FAILURE(WaitForResult(result, DurationOf(clip)));
    EXPECT_NEAR(DurationOf(result), DurationOf(clip), 0.1);
    Screenshot("after-hand-off");
    CloseAndExpectExit(*first, window);
}

// Two windows, the first closed (logout of that program, a kill): a later
// start with a file hands it to the window that is left, and ends.
TEST_F(RavelinTest, WhenTheFirstWindowHasClosedAStartWithAFileHandsItToTheSecond) {
    auto first = Start(work_);
    ASSERT_NE(MainWindow(*first), 0u);
    TProgram second(work_, ShellQuote(ProgramPath()),
                    std::string(RVN_ARTEFACT_DIR) + "/" + Name() + "-second.log");
    const auto windows = [&](std::ptrdiff_t count) {
        return [this, count] {
            const std::vector<std::string> titles = VisibleWindowTitles(session_.Display());
            return std::count(titles.begin(), titles.end(), MainTitle) == count;
        };
    };
    // A second start under a sanitizer on a busy machine takes its time.
    ASSERT_TRUE(WaitUntil(windows(2), 90s)) << second.Output();
    ASSERT_TRUE(first->Signal(SIGTERM));
    ASSERT_EQ(first->WaitExit(30s), std::optional<int>(0)) << first->Output();
    ASSERT_TRUE(WaitUntil(windows(1), 60s));
    const unsigned long window = FindVisibleWindow(session_.Display(), MainTitle);

    const std::string clip = CopyInto(TinyClip(), work_, "late.mp4");
    TProgram third(work_, ShellQuote(ProgramPath()) + " late.mp4",
                   std::string(RVN_ARTEFACT_DIR) + "/" + Name() + "-third.log");
    // The time-out only says that the machine was too slow to tell.
    EXPECT_EQ(third.WaitExit(30s), std::optional<int>(0)) << third.Output();
    EXPECT_TRUE(windows(1)());
    const std::string result = work_ + "/rvn_late.mp4";
    ASSERT_NO_FATAL_FAILURE(Compress(window, result));
    ASSERT_NO_FATAL_FAILURE(WaitForResult(result, DurationOf(clip)));
    Screenshot("handed-to-the-second");
    CloseAndExpectExit(second, window);
}

TEST_F(RavelinTest, ASecondStartWithoutFilesOpensASecondWindow) {
    auto first = Start(work_);
    ASSERT_NE(MainWindow(*first), 0u);
    TProgram second(work_, ShellQuote(ProgramPath()),
                    std::string(RVN_ARTEFACT_DIR) + "/" + Name() + "-second.log");
    const auto twoWindows = [&] {
        const std::vector<std::string> titles = VisibleWindowTitles(session_.Display());
        return std::count(titles.begin(), titles.end(), MainTitle) == 2;
    };
    EXPECT_TRUE(WaitUntil(twoWindows)) << second.Output();
}

// Saved at the start: the start values. Loaded and saved again: the same
// bytes, also for the start values of earlier versions (the audio copied).
TEST_F(RavelinTest, ProfilesSavedAndLoadedByKeysMatchTheGoldenFiles) {
    const std::string golden = RVN_GOLDEN_DIR;
    auto program = Start(work_);
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);

    ASSERT_NO_FATAL_FAILURE(
        FileDialog(window, "ctrl+shift+s", "Save Compression Profile", work_ + "/start.vcp"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(work_ + "/start.vcp"); }, 10s));
    EXPECT_EQ(ReadAll(work_ + "/start.vcp"),
              rvn::test::WithNewerKeys(ReadAll(golden + "/start-values.vcp"), rvn::DefaultComprParams()));

    for (const char* name : {"watermark-off.vcp", "start.vcp"}) {
        const std::string loaded = CopyInto(golden + "/" + name, work_ + "/loaded", name);
        const std::string again = work_ + "/again-" + name;
        ASSERT_NO_FATAL_FAILURE(FileDialog(window, "ctrl+l", "Load Compression Profile", loaded));
        ASSERT_NO_FATAL_FAILURE(FileDialog(window, "ctrl+shift+s", "Save Compression Profile", again));
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(again); }, 10s));
        EXPECT_EQ(ReadAll(again), rvn::test::WithNewerKeysAtDefault(ReadAll(golden + "/" + name)));
    }
    CloseAndExpectExit(*program, window);
}

// An installed program: its folder, with its presets, cannot be written. A
// profile saved by name lands in the user's folder and loads again by Ctrl+L.
TEST_F(RavelinTest, AProfileSavedWithTheProgramFolderReadOnlyGoesToTheUsersFolder) {
    const std::string golden = RVN_GOLDEN_DIR;
    const std::string folder = work_ + "/installed";
    CopyInto(ProgramPath(), folder, "ravelin");
    fs::create_directory_symlink(ExecutableDir() + "RVNLib", folder + "/RVNLib");
    const std::string preset = CopyInto(golden + "/watermark-off.vcp", folder + "/Profiles", "preset.vcp");
    for (const std::string& path : {folder + "/Profiles", folder})
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes anywhere: the program runs without that power, as a user would.
    const std::string asUser =
        ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search -- " : "";
    auto program = std::make_unique<TProgram>(work_, asUser + ShellQuote(folder + "/ravelin"),
                                              std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);

    const std::string mine = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Tolvane/RVN/Profiles/mine.vcp";
    ASSERT_NO_FATAL_FAILURE(FileDialog(window, "ctrl+shift+s", "Save Compression Profile", "mine"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(mine); }, 10s)) << program->Output();
    EXPECT_EQ(ReadAll(mine),
              rvn::test::WithNewerKeys(ReadAll(golden + "/start-values.vcp"), rvn::DefaultComprParams()));
    EXPECT_FALSE(fs::exists(folder + "/Profiles/mine.vcp"));

    // The preset, then the user's profile by its bare name: the dialog opens in the user's folder.
    ASSERT_NO_FATAL_FAILURE(FileDialog(window, "ctrl+l", "Load Compression Profile", preset));
    ASSERT_NO_FATAL_FAILURE(FileDialog(window, "ctrl+l", "Load Compression Profile", "mine.vcp"));
    ASSERT_NO_FATAL_FAILURE(
        FileDialog(window, "ctrl+shift+s", "Save Compression Profile", work_ + "/again.vcp"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(work_ + "/again.vcp"); }, 10s));
    EXPECT_EQ(ReadAll(work_ + "/again.vcp"), ReadAll(mine));
    Screenshot("saved-and-loaded");
    CloseAndExpectExit(*program, window);
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(folder + "/Profiles", fs::perms::owner_all);
}

// With the start values nothing is "Original": the first F9 asks nothing and
// the result has AAC sound.
TEST_F(RavelinTest, TheFirstF9OnStartValuesShowsNoNotice) {
    TSettingsStore store("Software\\Tolvane\\RVN\\");
    store.WriteBool("", "OrigOptWarning", false);
    ASSERT_TRUE(store.Flush());
    const std::string clip = CopyInto(TinyClip(), work_, "first.mp4");
    auto program = Start(work_, "first.mp4");
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    // The splash, also titled "Ravelin", goes with the first idle pass.
    ASSERT_TRUE(WaitUntil([&] { return FindVisibleWindow(session_.Display(), "Ravelin") == 0; }, 20s));
    const std::string result = work_ + "/rvn_first.mp4";
    const auto noticeOrRun = [&] {
        return FindVisibleWindow(session_.Display(), "Ravelin") != 0 || fs::exists(result);
    };
    // F9 again until the file is in the list and something happens.
    for (int attempt = 0; attempt < 10 && !noticeOrRun(); attempt++) {
        Keys(window, "F9");
        WaitUntil(noticeOrRun, 3s);
    }
    if (FindVisibleWindow(session_.Display(), "Ravelin") != 0) Screenshot("notice");
    ASSERT_EQ(FindVisibleWindow(session_.Display(), "Ravelin"), 0u) << "a notice came before the run";
    ASSERT_NO_FATAL_FAILURE(WaitForResult(result, DurationOf(clip)));
    const std::string codec =
        RunCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " +
                   ShellQuote(result) + " 2>/dev/null");
    EXPECT_EQ(codec, "aac\n");
    EXPECT_EQ(FindVisibleWindow(session_.Display(), "Ravelin"), 0u);
    CloseAndExpectExit(*program, window);
}

TEST_F(RavelinTest, CtrlQDuringAConversionAnsweredYesStopsItAndLeavesNoResult) {
    const std::string clip = CopyInto(LongClip(), work_, "long.mp4");
    const std::string before = ReadAll(clip);
    auto program = Start(work_, "long.mp4");
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    const std::string result = work_ + "/rvn_long.mp4";
    ASSERT_NO_FATAL_FAILURE(Compress(window, result));
    // Under way: the keep-awake lock is held.
    ASSERT_TRUE(WaitUntil([&] { return InhibitorCalls() == 1; }, 10s));
    Keys(window, "ctrl+q");
    const unsigned long question = WaitForVisibleWindow(session_.Display(), "Ravelin", 10s);
    ASSERT_NE(question, 0u) << "no close question";
    Screenshot("close-question");
    Keys(question, "Return");
    EXPECT_EQ(program->WaitExit(30s), std::optional<int>(0)) << program->Output();
    EXPECT_FALSE(fs::exists(result));
    // The lock went with the run, and no power action was asked for.
    EXPECT_TRUE(InhibitorReleased());
    for (const std::string& call : tools_.Calls())
        EXPECT_TRUE(call.rfind("busctl", 0) != 0) << call;
    EXPECT_EQ(ReadAll(clip), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work_))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"long.mp4"});
}

// Logout, shutdown or Ctrl+C in a terminal during a run: the program stops
// the run as Stop does (no hidden partial file), saves its settings and
// quits, without asking.
TEST_F(RavelinTest, SigtermDuringAConversionStopsItSavesAndQuits) {
    const std::string clip = CopyInto(LongClip(), work_, "long.mp4");
    const std::string before = ReadAll(clip);
    auto program = Start(work_, "long.mp4");
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    ASSERT_NO_FATAL_FAILURE(Compress(window, work_ + "/rvn_long.mp4"));
    // Under way: the keep-awake lock is held and the hidden file is written.
    ASSERT_TRUE(WaitUntil([&] { return InhibitorCalls() == 1; }, 10s));
    const auto hiddenFile = [&] {
        for (const auto& entry : fs::directory_iterator(work_))
            if (entry.path().filename().string().starts_with(".")) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(hiddenFile, 10s)) << "no partial file is written";
    ASSERT_TRUE(program->Signal(SIGTERM));
    EXPECT_EQ(program->WaitExit(30s), std::optional<int>(0)) << program->Output();
    EXPECT_TRUE(InhibitorReleased());
    EXPECT_EQ(ReadAll(clip), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work_))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"long.mp4"}) << "no partial file, no result";
    // What the window saves when it closes.
    TSettingsStore store("Software\\Tolvane\\RVN\\");
    EXPECT_GT(store.ReadInteger("", "MainFormWidth", 0), 0);
}

// Without the desktop's opener, F1 says why no help opens; an opener that
// fails says so for Play Result, with no notice about a player.
TEST_F(RavelinTest, AnOpenerThatCannotStartOrFailsIsReportedInABox) {
    {
        TSettingsStore store("Software\\Tolvane\\RVN\\");
        store.WriteInteger("", "StartCtr", 3); // no getting-started page
        store.WriteBool("", "PlayWarning", false);
        ASSERT_TRUE(store.Flush());
    }
    // The program's PATH: the stand-ins' folder alone, without xdg-open
    // (whether the system has one or not), with what the others need.
    fs::remove(tools_.Dir() + "/xdg-open");
    fs::create_symlink("/bin/cat", tools_.Dir() + "/cat");
    const std::string clip = CopyInto(TinyClip(), work_, "clip.mp4");
    auto program = std::make_unique<TProgram>(
        work_, "env PATH=" + ShellQuote(tools_.Dir()) + " " + ShellQuote(ProgramPath()) + " clip.mp4",
        std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    const unsigned long window = MainWindow(*program);
    ASSERT_NE(window, 0u);
    // The splash, also titled "Ravelin", goes with the first idle pass.
    ASSERT_TRUE(WaitUntil([&] { return FindVisibleWindow(session_.Display(), "Ravelin") == 0; }, 20s));
    // The keys again while no box comes: the command may not be enabled yet,
    // or a menu's key may come before its menu. The box comes once the opener
    // has ended, which under a sanitizer on a busy machine takes its time; a
    // menu, titled as the box is, is not taken for it.
    const auto box = [&](const std::string& keys) {
        unsigned long shown = 0;
        for (int attempt = 0; attempt < 3 && !shown; attempt++) {
            Keys(window, attempt > 0 ? "Escape Escape " + keys : keys);
            WaitUntil([&] { return (shown = FindVisibleDialog(session_.Display(), "Ravelin")) != 0; }, 30s);
        }
        return shown;
    };
    const auto dismiss = [&](unsigned long shown) {
        Keys(shown, "Return");
        return WaitUntil([&] { return FindVisibleWindow(session_.Display(), "Ravelin") == 0; }, 10s);
    };

    const unsigned long noOpener = box("F1");
    ASSERT_NE(noOpener, 0u) << program->Output();
    Screenshot("no-opener");
    EXPECT_NE(program->Output().find("cannot start xdg-open: No such file or directory"), std::string::npos)
        << program->Output();
    ASSERT_TRUE(dismiss(noOpener));

    const std::string result = work_ + "/rvn_clip.mp4";
    ASSERT_NO_FATAL_FAILURE(Compress(window, result));
    ASSERT_NO_FATAL_FAILURE(WaitForResult(result, DurationOf(clip)));
    // An opener that hands the result over: the notice about players.
    tools_.Add("xdg-open");
    const unsigned long notice = box("alt+v p");
    ASSERT_NE(notice, 0u) << program->Output();
    const auto noticePlace = Geometry(notice);
    Screenshot("play-notice");
    ASSERT_TRUE(dismiss(notice));
    // One that fails: its reason, in a box that is not the notice.
    tools_.Add("xdg-open", "exit 4\n");
    const unsigned long failed = box("alt+v p");
    ASSERT_NE(failed, 0u) << program->Output();
    Screenshot("opener-failed");
    EXPECT_NE(Geometry(failed), noticePlace) << "the notice came instead";
    EXPECT_NE(program->Output().find("cannot open " + result + ": xdg-open ended with exit status 4"),
              std::string::npos)
        << program->Output();
    ASSERT_TRUE(dismiss(failed));
    CloseAndExpectExit(*program, window);
}

TEST_F(RavelinTest, WithABrokenLibraryOneStopBoxAndExitCodeOne) {
    // A copy of the program whose RVNLib holds a broken libavutil (a library
    // missing there would be looked for on the system).
    const std::string folder = work_ + "/broken";
    CopyInto(ProgramPath(), folder, "ravelin");
    fs::permissions(folder + "/ravelin", fs::perms::owner_all);
    fs::create_directories(folder + "/RVNLib");
    std::ofstream(folder + "/RVNLib/libavutil.so.57") << "not a library";
    TProgram program(work_, ShellQuote(folder + "/ravelin"),
                     std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    const unsigned long box = WaitForVisibleWindow(session_.Display(), "Ravelin");
    ASSERT_NE(box, 0u) << program.Output();
    Screenshot("stop-box");
    EXPECT_EQ(VisibleWindowTitles(session_.Display()), std::vector<std::string>{"Ravelin"});
    Keys(box, "Return");
    EXPECT_EQ(program.WaitExit(10s), std::optional<int>(1)) << program.Output();
    EXPECT_EQ(FindVisibleWindow(session_.Display(), MainTitle), 0u);
}

// On a screen of 8 bits Qt paints nothing: after the colour box, the program
// ends with a message instead of crashing in its main window.
TEST(RavelinEightBitTest, AfterTheColourBoxTheProgramEndsWithAMessage) {
    TDisplaySession session(8, 800, 600);
    ASSERT_TRUE(session.Running()) << session.Error();
    const std::string log = std::string(RVN_ARTEFACT_DIR) + "/EightBitScreen.log";
    fs::create_directories(RVN_ARTEFACT_DIR);
    TProgram program(session.Home(), ShellQuote(ProgramPath()), log);
    const unsigned long box = WaitForVisibleWindow(session.Display(), "Ravelin");
    ASSERT_NE(box, 0u) << program.Output();
    int code = 0;
    const std::string output = RunCommand(
        "xdotool windowfocus --sync " + std::to_string(box) + " key --clearmodifiers Return 2>&1", &code);
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(program.WaitExit(20s), std::optional<int>(1)) << program.Output();
    EXPECT_NE(program.Output().find("too few colours"), std::string::npos) << program.Output();
    EXPECT_EQ(FindVisibleWindow(session.Display(), MainTitle), 0u);
}

} // namespace
} // namespace rvn::test
