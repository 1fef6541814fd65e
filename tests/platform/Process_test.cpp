#include "platform/Process.h"

#include "platform/PlatformLog.h"
#include "platform/Power.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"
#include "support/FakeTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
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

TEST(ShellOpen, OpensThroughXdgOpen) {
    test::TFakeTools tools;
    tools.Add("xdg-open");
    EXPECT_TRUE(ShellOpen("/v/my clip.mp4"));
    EXPECT_TRUE(ShellOpen("mailto:someone@example.invalid"));
    // The opener runs in the background; the calls may arrive in either order.
    std::vector<std::string> calls = tools.WaitForCalls(2);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"xdg-open /v/my clip.mp4",
                                               "xdg-open mailto:someone@example.invalid"}));
}

TEST(ShellOpen, WithoutXdgOpenIsALoggedFailure) {
    test::TFakeTools tools;
    const test::TEnvScope path("PATH", tools.Dir()); // a PATH without xdg-open
    std::vector<std::string> notes;
    auto previous = SetPlatformLogSink([&](const std::string& text) { notes.push_back(text); });
    EXPECT_FALSE(ShellOpen("/v/a.mp4"));
    SetPlatformLogSink(previous);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("/v/a.mp4"), std::string::npos) << notes[0];
}

} // namespace
} // namespace rvn
