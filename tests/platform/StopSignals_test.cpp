#include "platform/StopSignals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "support/ChildProcess.h"

namespace rvn {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's queue until the call for the signal has come.
void PumpUntil(const TStopSignals& signals, int expected) {
    for (int slice = 0; slice < 500 && signals.Received() != expected; ++slice)
        CheckSynchronize(20ms);
}

TEST(StopSignals, EachSignalReachesTheMainThreadAsARequest) {
    std::vector<int> taken;
    const TStopSignals signals([&taken](int signal) {
        EXPECT_TRUE(IsMainThread());
        taken.push_back(signal);
    });
    EXPECT_EQ(signals.Received(), 0);
    // The stop requests, and signals that would end the process otherwise.
    const std::vector<int> sent = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX};
    for (const int signal : sent) {
        ASSERT_EQ(::raise(signal), 0);
        PumpUntil(signals, signal);
        EXPECT_EQ(signals.Received(), signal);
    }
    EXPECT_EQ(taken, sent);
}

void NoteSignal(int) {}

TEST(StopSignals, OneCatcherAtATimeAndTheFormerHandlersComeBack) {
    struct sigaction note {};
    note.sa_handler = NoteSignal;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &note, &before), 0);
    {
        const TStopSignals signals;
        EXPECT_THROW(TStopSignals(), Exception);
        struct sigaction during {};
        ::sigaction(SIGUSR1, nullptr, &during);
        EXPECT_NE(during.sa_handler, NoteSignal);
    }
    struct sigaction after {};
    ::sigaction(SIGUSR1, &before, &after);
    EXPECT_EQ(after.sa_handler, NoteSignal);
    const TStopSignals again; // the slot is free once the first has gone
}

// Ignored when the catcher is made (nohup, a shell's background job): the
// sender wants the signal without effect, and so it stays.
TEST(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before {};
        ASSERT_EQ(::sigaction(signal, &ignore, &before), 0);
        {
            const TStopSignals signals;
            struct sigaction during {};
            ::sigaction(signal, nullptr, &during);
            EXPECT_EQ(during.sa_handler, SIG_IGN) << strsignal(signal);
            ASSERT_EQ(::raise(signal), 0);
            CheckSynchronize(100ms);
            EXPECT_EQ(signals.Received(), 0) << strsignal(signal);
        }
        ::sigaction(signal, &before, nullptr);
    }
}

// After its cleanup a tool tells a stop request by its exit status; any
// other signal ends it as the signal's default action would have.
TEST(StopSignals, ExitStatusAfterASignal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_EQ(ExitStatusAfterSignal(signal), 128 + signal);
    for (const int signal : {SIGQUIT, SIGUSR1, SIGALRM}) {
        const pid_t child = test::ForkChild([signal] {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::signal(signal, SIG_IGN); // as TStopSignals' handler stands in for the default
            return ExitStatusAfterSignal(signal);
        });
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

} // namespace
} // namespace rvn
