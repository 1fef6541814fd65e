/*
 * Checks how the logind backend turns power actions and inhibiting into command lines, and how it
 * reads the replies. The backend gets the folder of the fake tools, whose recorded calls the tests
 * compare word for word. The last test swaps the whole backend and puts the former one back.
 */
#include "platform/Power.h"

#include "platform/PlatformLog.h"
#include "support/FakeTools.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <sstream>

namespace rvn {
namespace {

// Stand-ins for busctl and systemd-inhibit that only record how they were called,
// so that nothing is switched off or inhibited for real.
class LogindBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each pattern matches the end of the command line. Other calls, such as those ending in
        // "PowerOff b true", print nothing and end with status 0.
        tools_.Add("busctl", "case \"$*\" in\n"
                             "  *CanHibernate) echo 's \"no\"' ;;\n"
                             "  *CanSuspend) echo 's \"challenge\"' ;;\n"
                             "  *CanPowerOff) echo 's \"yes\"' ;;\n"
                             "esac\n");
        // exec keeps the process number, so the one logged here is that of the cat that goes on
        // running until its input closes.
        tools_.Add("systemd-inhibit", "echo \"pid $$\" >> \"$LOG\"\nexec cat\n");
    }
    std::vector<std::string> Calls() const { return tools_.Calls(); }

    test::TFakeTools tools_;
};

// Ends in a space, so that a method and its arguments can be appended.
const std::string Manager =
    "busctl --system call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager ";

TEST_F(LogindBackendTest, AsksLogindWhatIsAllowed) {
    TLogindBackend backend(tools_.Dir());
    EXPECT_FALSE(backend.CanDo(TPowerAction::Hibernate));
    EXPECT_TRUE(backend.CanDo(TPowerAction::Suspend)) << "a challenge still allows it";
    EXPECT_TRUE(backend.CanDo(TPowerAction::PowerOff));
    EXPECT_EQ(Calls(), (std::vector<std::string>{Manager + "CanHibernate", Manager + "CanSuspend",
                                                 Manager + "CanPowerOff"}));
}

TEST_F(LogindBackendTest, ActionsCallTheirLogindMethod) {
    TLogindBackend backend(tools_.Dir());
    // In the recorded call, "b true" is busctl's form for one boolean argument: its type, then its
    // value.
    EXPECT_TRUE(backend.Do(TPowerAction::PowerOff));
    EXPECT_TRUE(backend.Do(TPowerAction::Hibernate));
    EXPECT_TRUE(backend.Do(TPowerAction::Suspend));
    EXPECT_EQ(Calls(), (std::vector<std::string>{Manager + "PowerOff b true", Manager + "Hibernate b true",
                                                 Manager + "Suspend b true"}));
}

TEST_F(LogindBackendTest, InhibitorIsHeldOnceAndEndsOnRelease) {
    TLogindBackend backend(tools_.Dir());
    ASSERT_TRUE(backend.Inhibit());
    // A second request succeeds without starting another process. Each start logs two lines, the
    // call and the pid, so a second one would make four instead of two.
    ASSERT_TRUE(backend.Inhibit());
    // The stand-in writes its line once it runs; releasing waits for it to end.
    backend.ReleaseInhibit();
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              "systemd-inhibit --what=sleep:idle --who=Ravelin --why=Compressing video --mode=block cat");
    std::istringstream words(calls[1]);
    std::string tag;
    pid_t pid = 0;
    words >> tag >> pid;
    ASSERT_EQ(tag, "pid");
    // Signal 0 sends nothing and only looks the process up. One that had ended but was not yet
    // waited for would still be found, so ESRCH shows that it was reaped too.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the inhibitor process has ended";
}

TEST_F(LogindBackendTest, WithoutTheToolsEveryCallIsALoggedNoOp) {
    std::vector<std::string> notes;
    auto previous = SetPlatformLogSink([&](const std::string& text) { notes.push_back(text); });
    TLogindBackend backend(tools_.Dir() + "/nowhere");
    EXPECT_FALSE(backend.CanDo(TPowerAction::Suspend));
    EXPECT_FALSE(backend.Do(TPowerAction::PowerOff));
    EXPECT_FALSE(backend.Inhibit());
    backend.ReleaseInhibit();
    // The sink refers to the local notes, so the former one returns before they go.
    SetPlatformLogSink(previous);
    EXPECT_EQ(notes.size(), 3u);
}

TEST(PowerBackend, CanBeReplaced) {
    class TNullBackend : public TPowerBackend {
        bool CanDo(TPowerAction) override { return false; }
        bool Do(TPowerAction) override { return false; }
        bool Inhibit() override { return false; }
        void ReleaseInhibit() override {}
    };
    auto fake = std::make_unique<TNullBackend>();
    // Taken before the move, which leaves fake empty.
    TPowerBackend* expected = fake.get();
    auto original = SetPowerBackend(std::move(fake));
    EXPECT_EQ(&PowerBackend(), expected);
    EXPECT_NE(dynamic_cast<TLogindBackend*>(original.get()), nullptr) << "logind is the default";
    SetPowerBackend(std::move(original));
}

} // namespace
} // namespace rvn
