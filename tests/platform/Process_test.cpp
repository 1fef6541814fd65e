#include "platform/Process.h"

#include "platform/PlatformLog.h"
#include "platform/Power.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"
#include "support/FakeTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rvn {
namespace {

TEST(RunProcess, ExitCodeAndOutputWithoutAShell) {
    test::TFakeTools tools;
    tools.Add("tool", "echo \"out $1\"; echo err >&2; exit 3\n");
    std::string output;
    // The argument reaches the program as one word: no shell splits or expands it.
    EXPECT_EQ(RunProcess({"tool", "a b;$HOME"}, &output), 3);
    EXPECT_EQ(output, "out a b;$HOME\nerr\n");
    EXPECT_EQ(tools.Calls(), std::vector<std::string>{"tool a b;$HOME"});
    EXPECT_EQ(RunProcess({"tool"}), 3) << "without a buffer the output is dropped";
}

TEST(RunProcess, ProgramThatCannotStart) {
    std::string output;
    EXPECT_EQ(RunProcess({"/nonexistent/program"}, &output), -1);
    EXPECT_NE(output.find("/nonexistent/program"), std::string::npos) << output;
    EXPECT_EQ(RunProcess({}, &output), -1);
    EXPECT_EQ(RunProcess({"sh", "-c", "kill -9 $$"}, &output), -1) << "ended by a signal";
}

// What each open descriptor of this process leads to, by number.
std::map<int, std::string> OwnDescriptors() {
    std::map<int, std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) targets[std::stoi(entry.path().filename().string())] = target.string();
    }
    return targets;
}

TEST(SpawnProcess, ChildTakesNoLockSocketOrPipeOfOurs) {
    test::TFakeTools tools;
    tools.Add("systemd-inhibit", "exec cat\n");
    // Logs what each descriptor of the child leads to.
    tools.Add("fds", "for fd in /proc/$$/fd/*; do readlink \"$fd\" >> \"$LOG\"; done; exit 0\n");
    const std::map<int, std::string> before = OwnDescriptors();

    TInstanceListener listener([](std::vector<std::string>) {}, tools.Dir() + "/ravelin.sock");
    ASSERT_TRUE(listener.Listening());
    TLogindBackend power(tools.Dir());
    ASSERT_TRUE(power.Inhibit());
    TSettingsStore store("Software\\Tolvane\\RVN", tools.Dir() + "/settings.ini");
    store.WriteInteger("", "A", 1);
    ASSERT_TRUE(store.Flush());
    std::set<std::string> platformTargets; // the socket, the lock files, the inhibitor's pipe, ...
    for (const auto& [fd, target] : OwnDescriptors())
        if (!before.contains(fd)) platformTargets.insert(target);
    ASSERT_GE(platformTargets.size(), 3u);

    EXPECT_EQ(RunProcess({"fds"}), 0);
    power.ReleaseInhibit();
    const std::vector<std::string> calls = tools.Calls();
    ASSERT_GT(calls.size(), 3u) << "the child's standard streams are listed";
    for (const std::string& target : calls)
        EXPECT_FALSE(platformTargets.contains(target)) << "the child inherited " << target;
}

// What ShellOpen reports, kept until the test asks.
class TOutcomes {
  public:
    TOpenOutcome Receiver() {
        return [this](const std::string& failure) {
            std::lock_guard guard(lock_);
            outcomes_.push_back(failure);
            changed_.notify_all();
        };
    }
    // The outcomes once there are count of them, or what there is after a generous wait.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return outcomes_.size() >= count; });
        return outcomes_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> outcomes_;
};

TEST(ShellOpen, OpensThroughXdgOpen) {
    test::TFakeTools tools;
    tools.Add("xdg-open", "echo \"some noise\" >&2\n");
    TOutcomes outcomes;
    ShellOpen("/v/my clip.mp4", outcomes.Receiver());
    ShellOpen("mailto:someone@example.invalid", outcomes.Receiver());
    // The opener runs in the background; the calls may arrive in either order.
    std::vector<std::string> calls = tools.WaitForCalls(2);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"xdg-open /v/my clip.mp4",
                                               "xdg-open mailto:someone@example.invalid"}));
    EXPECT_EQ(outcomes.WaitFor(2), (std::vector<std::string>{"", ""})) << "handed over";
}

// The system's reason: why the opener could not start, or the last line it
// wrote before it failed, or else its status.
TEST(ShellOpen, AFailureGivesTheSystemsReason) {
    const struct {
        const char* opener; // the stand-in's body; nullptr: no xdg-open at all
        const char* failure;
    } cases[] = {
        {nullptr, "cannot start xdg-open: No such file or directory"},
        {"exit 4\n", "xdg-open ended with exit status 4"},
        {"echo \"first try failed\" >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit "
         "3\n",
         "xdg-open: no method available for opening '/v/a.mp4'"},
        {"kill -9 $$\n", "xdg-open ended by a signal"},
    };
    for (const auto& c : cases) {
        test::TFakeTools tools;
        std::optional<test::TEnvScope> path; // a PATH without xdg-open
        if (c.opener)
            tools.Add("xdg-open", c.opener);
        else
            path.emplace("PATH", tools.Dir());
        std::vector<std::string> notes;
        auto previous = SetPlatformLogSink([&](const std::string& text) { notes.push_back(text); });
        TOutcomes outcomes;
        ShellOpen("/v/a.mp4", outcomes.Receiver());
        EXPECT_EQ(outcomes.WaitFor(1), std::vector<std::string>{c.failure});
        SetPlatformLogSink(previous);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], std::string("cannot open /v/a.mp4: ") + c.failure);
    }
}

// Without a desktop, xdg-open runs the application in its own place: still
// running after the hand-over time, it has handed the file over, and the
// application's status later is not the opener's.
TEST(ShellOpen, AnOpenerThatStaysHasHandedOver) {
    test::TFakeTools tools;
    tools.Add("xdg-open", "sleep 30\nexit 4\n");
    TOutcomes outcomes;
    ShellOpen("/v/a.mp4", outcomes.Receiver());
    EXPECT_EQ(outcomes.WaitFor(1), std::vector<std::string>{""});
}

} // namespace
} // namespace rvn
