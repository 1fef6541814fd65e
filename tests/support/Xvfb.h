#pragma once
// A private virtual X server for tests that need a real display (a given colour
// depth, native windows), started on a free display number and stopped with the object.

#include <sys/types.h>

#include <string>

namespace rvn::test {

class TXvfb {
  public:
    // depth: bits per pixel of its one screen (8, 16, 24); its size in pixels.
    explicit TXvfb(int depth, int width = 320, int height = 240);
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    // False when Xvfb is missing or did not come up; Error() tells why.
    bool Running() const { return !display_.empty(); }
    // ":<number>", the value for DISPLAY.
    const std::string& Display() const { return display_; }
    const std::string& Error() const { return error_; }
    // Points DISPLAY and Qt's platform (xcb) at this server. Empty when it is
    // running, else the reason for a test to skip.
    std::string UseForQt() const;

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// Whether a display test may skip when its X server does not start: only when
// a developer sets RAVELIN_ALLOW_SKIP=1, never in CI (CI=true). Anywhere else a
// skipped display test would count as passed without having run.
bool DisplaySkipAllowed();

} // namespace rvn::test

// In a Qt Test function whose X server did not start: skips with the reason
// where that is allowed (DisplaySkipAllowed), fails with it everywhere else.
#define RVN_NO_DISPLAY(reason)                                                                               \
    do {                                                                                                     \
        const std::string rvnNoDisplayReason = (reason);                                                     \
        if (rvn::test::DisplaySkipAllowed()) QSKIP(rvnNoDisplayReason.c_str());                              \
        QFAIL(rvnNoDisplayReason.c_str());                                                                   \
    } while (false)
