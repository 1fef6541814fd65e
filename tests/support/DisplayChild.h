#pragma once
// Display tests: a private X server with a temporary home and XDG folders, and
// helper processes shown on it whose standard output the test reads line by
// line, waiting on what they report instead of sleeping.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/Xvfb.h"

namespace rvn::test {

// Xvfb of the given depth and size; while the object lives, DISPLAY names it,
// QT_QPA_PLATFORM is "xcb" and HOME and the XDG folders lie in a fresh
// temporary folder (removed at the end).
class TDisplaySession {
  public:
    TDisplaySession(int depth, int width, int height);
    ~TDisplaySession();
    TDisplaySession(const TDisplaySession&) = delete;
    TDisplaySession& operator=(const TDisplaySession&) = delete;

    bool Running() const { return server_.Running(); }
    const std::string& Error() const { return server_.Error(); }
    const std::string& Display() const { return server_.Display(); }
    const std::string& Home() const { return home_; }

  private:
    TXvfb server_;
    std::string home_;
    std::vector<std::unique_ptr<TEnvScope>> environment_;
};

// A child process whose standard output is a pipe to the test. Killed (SIGTERM)
// and reaped with the object unless it has ended.
class TDisplayChild {
  public:
    explicit TDisplayChild(const std::vector<std::string>& argv);
    ~TDisplayChild();
    TDisplayChild(const TDisplayChild&) = delete;
    TDisplayChild& operator=(const TDisplayChild&) = delete;

    bool Started() const { return pid_ > 0; }
    // The first line from now on that starts with prefix (without the newline),
    // or nothing when the child ends or the time-out passes first.
    std::optional<std::string> WaitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything the child has written so far, lines already read included.
    const std::string& Output() const { return output_; }
    // Waits for its end; its exit code, or -1.
    int Wait();

  private:
    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string output_;
    size_t readUpTo_ = 0;
};

} // namespace rvn::test
