#pragma once
// A tool run in the background as a shell starts it, for what signals, pipes
// and limits do to it. Start one only while the test process has no other
// threads (it forks).

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>

namespace rvn::test {

// How a run ended: its exit code, or the signal that killed it.
struct TRunEnd {
    int Code = -1;  // -1 when a signal killed it
    int Signal = 0; // 0 when it exited
};

class TBackgroundTool {
  public:
    // Runs the shell command line in a child whose SIGPIPE and SIGXFSZ have
    // their default action (the test process ignores SIGPIPE) and which dumps
    // no core. setup (may be empty) runs in the child just before, for what
    // else it is to inherit: only calls that are safe after a fork.
    explicit TBackgroundTool(const std::string& command, const std::function<void()>& setup = {});
    // Kills and reaps a child that has not been waited for.
    ~TBackgroundTool();
    TBackgroundTool(const TBackgroundTool&) = delete;
    TBackgroundTool& operator=(const TBackgroundTool&) = delete;

    void Signal(int signal) const;
    TRunEnd Wait();

  private:
    pid_t pid_ = -1;
};

// For a setup: the standard output becomes a pipe whose reader has gone, as
// after "| head -c 1" once head has ended, so that every write fails.
void OutputToAPipeWithoutReader();

// Runs the shell command line with its standard output as above and its
// error stream into the file errors; success when it failed (exit code 1,
// not killed by a signal) saying that its lines cannot be written.
::testing::AssertionResult FailsForItsUnreadOutput(const std::string& command, const std::string& errors);

// Waits until the file holds the text; false after a generous time-out.
bool WaitForText(const std::string& file, const std::string& text);

} // namespace rvn::test
