/*
 * Checks that entering the critical state sends one inhibit request to the power backend and
 * leaving it sends one release, whether it is left by SetIsCritical(false), by the destructor or
 * by the program's exit. The exit case runs in a forked child that reports over a pipe; the other
 * tests count calls on a fake backend that is installed for their scope.
 */
#include "engine/SystemCriticalApp.h"

#include "support/ChildProcess.h"
#include "support/FakePowerBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace rvn {
namespace {

TEST(SystemCritical, OneRequestPerTransition) {
    // Declared before the critical object, so it is destroyed after it and still receives the
    // release of the destructor.
    test::TFakePowerScope power;
    TSystemCritical critical;
    EXPECT_FALSE(critical.IsCritical());
    critical.SetIsCritical(true);
    critical.SetIsCritical(true);
    EXPECT_EQ(power->Inhibits, 1) << "true twice takes one inhibitor";
    critical.SetIsCritical(false);
    critical.SetIsCritical(false);
    EXPECT_EQ(power->Releases, 1);
    critical.SetIsCritical(true);
    EXPECT_EQ(power->Inhibits, 2) << "true, false, true takes two";
    EXPECT_TRUE(power->Actions.empty());
}

TEST(SystemCritical, EndingWithdrawsTheRequest) {
    test::TFakePowerScope power;
    {
        TSystemCritical critical;
        critical.SetIsCritical(true);
        EXPECT_TRUE(power->Held);
    }
    EXPECT_FALSE(power->Held);
    { TSystemCritical idle; }
    EXPECT_EQ(power->Releases, 1) << "an object that never asked withdraws nothing";
}

// Reports each request and its withdrawal as one byte on a pipe, so that a
// parent process sees what a child did up to its very end.
class TPipeBackend : public test::TFakePowerBackend {
  public:
    explicit TPipeBackend(int fd) : fd_(fd) {}
    // The byte goes out first, and a failed write makes the request itself fail.
    bool Inhibit() override { return Report('+') && TFakePowerBackend::Inhibit(); }
    void ReleaseInhibit() override {
        Report('-');
        TFakePowerBackend::ReleaseInhibit();
    }

  private:
    bool Report(char c) { return ::write(fd_, &c, 1) == 1; }
    int fd_;
};

TEST(SystemCritical, ProgramThatEndsWhileCriticalWithdrawsTheRequest) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = test::ForkChild([&] {
        SetPowerBackend(std::make_unique<TPipeBackend>(pipeEnds[1]));
        SystemCritical().SetIsCritical(true);
        std::exit(0); // an ordinary end, with the program's clean-up
        return 1;
    });
    ::close(pipeEnds[1]);
    EXPECT_EQ(test::WaitChild(child), 0);
    std::string reports;
    char c;
    // The read ends only when no write end is open: the parent closed its copy above, and the
    // child's went with its exit.
    while (::read(pipeEnds[0], &c, 1) == 1)
        reports += c;
    ::close(pipeEnds[0]);
    // The "-" shows that the backend is still usable when the exit clean-up withdraws the request.
    EXPECT_EQ(reports, "+-");
}

TEST(SystemCritical, TheProgramHasOneInstance) {
    test::TFakePowerScope power;
    EXPECT_EQ(&SystemCritical(), &SystemCritical());
    SystemCritical().SetIsCritical(true);
    // The shared instance outlives this test's fake, so it must not be left critical.
    SystemCritical().SetIsCritical(false);
    EXPECT_EQ(power->Inhibits, 1);
    EXPECT_FALSE(power->Held);
}

} // namespace
} // namespace rvn
