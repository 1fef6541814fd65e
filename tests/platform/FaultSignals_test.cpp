#include "platform/FaultSignals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;

class FaultSignalsTest : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(dir); }

    // The three files, partly written.
    void MakeFiles() {
        for (const std::string& file : {guarded, released, other})
            std::ofstream(file) << "partial";
    }

    // Runs body in a child that dumps no core, which guards the first file
    // and, for a while, the second, both in the test's folder; whether it
    // ended by the signal. A build whose sanitizer takes the signal ends with
    // its report and a failure instead.
    ::testing::AssertionResult EndsBy(int signal, const std::function<void()>& body) {
        const pid_t pid = test::ForkChild([&] {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) return 98;
            const TRemovedOnFault guard(folder, fs::path(guarded).filename());
            { const TRemovedOnFault gone(folder, fs::path(released).filename()); }
            body();
            return 0;
        });
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return ::testing::AssertionFailure() << "lost the child";
        if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return ::testing::AssertionSuccess();
        if (WIFEXITED(status) && WEXITSTATUS(status) > 0 && WEXITSTATUS(status) < 98)
            return ::testing::AssertionSuccess() << "a sanitizer's report";
        return ::testing::AssertionFailure()
               << (WIFSIGNALED(status) ? std::string("ended by ") + strsignal(WTERMSIG(status))
                                       : "exit status " + std::to_string(WEXITSTATUS(status)));
    }

    const std::string dir = test::MakeTempDir();
    const std::string guarded = dir + "/guarded.mp4";
    const std::string released = dir + "/released.mp4";
    const std::string other = dir + "/other.mp4";
};

// Sent from outside, or raised by abort() and the like.
TEST_F(FaultSignalsTest, EachFaultSignalRemovesTheGuardedFileAndEndsTheProcess) {
    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        MakeFiles();
        EXPECT_TRUE(EndsBy(signal, [signal] { ::raise(signal); })) << strsignal(signal);
        EXPECT_FALSE(fs::exists(guarded)) << strsignal(signal);
        EXPECT_TRUE(fs::exists(released)) << strsignal(signal) << ": no longer guarded";
        EXPECT_TRUE(fs::exists(other)) << strsignal(signal);
    }
}

// Faults of the instruction itself, which the undefined-behaviour
// sanitizer would otherwise report and stop first.
__attribute__((no_sanitize("undefined"))) void WriteToNowhere() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}
__attribute__((no_sanitize("undefined"))) void DivideByZero() {
    volatile int seven = 7, zero = 0;
    volatile int quotient = seven / zero;
    static_cast<void>(quotient);
}

// A real fault repeats once the handler has returned, and ends the process
// with its own details; the file goes from its folder, which has moved
// since it was guarded.
TEST_F(FaultSignalsTest, RealFaultsRemoveTheGuardedFileFromItsMovedFolder) {
    const struct {
        int signal;
        void (*fault)();
    } cases[] = {{SIGSEGV, WriteToNowhere}, {SIGFPE, DivideByZero}};
    const std::string moved = dir + "-moved";
    for (const auto& c : cases) {
        MakeFiles();
        EXPECT_TRUE(EndsBy(c.signal, [&] {
            if (::rename(dir.c_str(), moved.c_str()) == 0 && ::mkdir(dir.c_str(), 0700) == 0) c.fault();
        })) << strsignal(c.signal);
        EXPECT_TRUE(fs::is_empty(dir)) << strsignal(c.signal) << ": nothing made where the folder was";
        fs::remove(dir);
        fs::rename(moved, dir);
        EXPECT_FALSE(fs::exists(guarded)) << strsignal(c.signal);
        EXPECT_TRUE(fs::exists(released)) << strsignal(c.signal);
        EXPECT_TRUE(fs::exists(other)) << strsignal(c.signal);
    }
}

} // namespace
} // namespace rvn
