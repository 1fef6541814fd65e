// The ravelin program as a person uses it: started on a private X server with a
// fresh home, driven by keys (xdotool), its windows found by their titles and
// its results checked with ffprobe. Screenshots of each run are kept in the
// build folder's e2e-artefacts/.

#include "platform/DynLib.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"

#include "support/ChildProcess.h"
#include "support/DisplayChild.h"
#include "support/FakeTools.h"
#include "support/TestSupport.h"
#include "support/X11Windows.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;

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

  private:
    std::string log_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// A fresh home on a private X server, the system tools replaced by stand-ins
// that log their calls, and every notice already answered "don't show again".
class RavelinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session_.Running()) << session_.Error();
        tools_.Add("xdg-open");
        tools_.Add("busctl");
        tools_.Add("systemd-inhibit", "exec cat\n");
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

    // The main window once it is up; fails the test when it does not come.
    unsigned long MainWindow(std::chrono::milliseconds timeout = 20s) {
        const unsigned long window = WaitForVisibleWindow(session_.Display(), MainTitle, timeout);
        EXPECT_NE(window, 0u) << "no window titled " << MainTitle;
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

    // A file dialog titled title: types the path into its name field, accepts.
    void AnswerFileDialog(const std::string& title, const std::string& path) {
        const unsigned long dialog = WaitForVisibleWindow(session_.Display(), title);
        ASSERT_NE(dialog, 0u) << "no dialog " << title;
        Keys(dialog, "ctrl+a");
        Type(path);
        Keys(dialog, "Return");
        ASSERT_TRUE(WaitUntil([&] { return FindVisibleWindow(session_.Display(), title) == 0; }, 10s));
    }

    // Closes the main window and expects a clean exit.
    void CloseAndExpectExit(TProgram& program, unsigned long window) {
        ASSERT_TRUE(RequestWindowClose(session_.Display(), window));
        EXPECT_EQ(program.WaitExit(20s), std::optional<int>(0)) << program.Output();
    }

    TDisplaySession session_{24, ScreenWidth, ScreenHeight};
    TFakeTools tools_;
    std::string work_;
};

TEST_F(RavelinTest, RunScriptBuildsAndStartsTheProgram) {
    TEnvScope buildDir("BUILD_DIR", RVN_BUILD_DIR);
    TProgram program(RVN_SOURCE_DIR, "./scripts/run.sh",
                     std::string(RVN_ARTEFACT_DIR) + "/" + Name() + ".log");
    const unsigned long window = MainWindow(120s);
    ASSERT_NE(window, 0u) << program.Output();
    Screenshot("first-look");
    CloseAndExpectExit(program, window);
    EXPECT_EQ(FindVisibleWindow(session_.Display(), MainTitle), 0u);
}

} // namespace
} // namespace rvn::test
