#include "platform/StopSignals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <vector>

#include "platform/Exception.h"
#include "platform/MainThread.h"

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
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(signal), 0);
        PumpUntil(signals, signal);
        EXPECT_EQ(signals.Received(), signal);
    }
    EXPECT_EQ(taken, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(StopSignals, OneCatcherAtATimeAndTheFormerHandlersComeBack) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        const TStopSignals signals;
        EXPECT_THROW(TStopSignals(), Exception);
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, SIG_IGN);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    const TStopSignals again; // the slot is free once the first has gone
}

} // namespace
} // namespace rvn
