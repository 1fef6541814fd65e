/*
 * Starts Xvfb as a child process and learns its display number through a pipe on the server's
 * descriptor 1. The constructor waits for that number, so display_ is set only once the server has
 * reported it; otherwise error_ holds the reason. The destructor stops the child and reaps it.
 */
#include "Xvfb.h"

#include <cstdlib>

#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace rvn::test {

namespace {

// Reads the display number that Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    char c;
    pollfd entry{fd, POLLIN, 0};
    // The 30 seconds count for each byte, not for the whole number.
    while (::poll(&entry, 1, 30000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n')
        number += c;
    return number;
}

} // namespace

TXvfb::TXvfb(int depth, int width, int height) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error_ = SysErrorMessage(errno);
        return;
    }
    TUniqueFd readEnd(pipeEnds[0]);
    pid_ = SpawnProcess({"Xvfb", "-displayfd", "1", "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
                         "-nolisten", "tcp", "-noreset"},
                        {-1, pipeEnds[1], -1}, error_);
    ::close(pipeEnds[1]);
    if (pid_ < 0) return;
    // The parent's write end is closed by now, so a server that exits early gives end of file here
    // instead of the full wait.
    const std::string number = ReadDisplayNumber(readEnd.Get());
    if (number.empty())
        error_ = "Xvfb did not report a display";
    else
        display_ = ":" + number;
}

bool DisplaySkipAllowed() {
    const auto is = [](const char* name, const std::string& value) {
        const char* set = std::getenv(name);
        return set && value == set;
    };
    return is("RAVELIN_ALLOW_SKIP", "1") && !is("CI", "true");
}

std::string TXvfb::UseForQt() const {
    if (!Running()) return "no X server: " + error_;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return {};
}

TXvfb::~TXvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    // Repeated when a signal interrupts it, so that no zombie stays.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace rvn::test
