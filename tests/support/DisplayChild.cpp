/*
 * Sets up an X server with an environment of its own, and starts child processes whose standard
 * output comes back through a pipe. WaitForLine gathers that output in output_ and moves readUpTo_
 * past each line it has looked at, so successive calls go forward through the output and skipped
 * lines are not offered again.
 */
#include "DisplayChild.h"

#include "ChildProcess.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace rvn::test {

TDisplaySession::TDisplaySession(int depth, int width, int height)
    : server_(depth, width, height), home_(MakeTempDir()) {
    const auto set = [this](const char* name, const std::string& value) {
        environment_.push_back(std::make_unique<TEnvScope>(name, value));
    };
    set("DISPLAY", server_.Display());
    set("QT_QPA_PLATFORM", "xcb");
    set("HOME", home_);
    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string path = home_ + "/" + folder;
        std::filesystem::create_directory(path);
        // The XDG rules want the runtime folder open to its owner alone; the other folders simply
        // get the same mode.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        set(folder, path);
    }
}

TDisplaySession::~TDisplaySession() {
    // The variables go first, while the folder they name still exists; server_ is destroyed after
    // this body.
    environment_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

TDisplayChild::TDisplayChild(const std::vector<std::string>& argv) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    std::string error;
    // The parent's write end is closed right after the start; while it stayed open, read could not
    // report the end of the output.
    pid_ = SpawnProcess(argv, {-1, ends[1], 2}, error);
    ::close(ends[1]);
    outputFd_ = ends[0];
}

TDisplayChild::~TDisplayChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        WaitChild(pid_);
    }
    if (outputFd_ >= 0) ::close(outputFd_);
}

std::optional<std::string> TDisplayChild::WaitForLine(const std::string& prefix,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Only complete lines are taken: with "a\nre" in output_, "a" is looked at, readUpTo_
        // becomes 2 and "re" waits for its newline.
        for (size_t end; (end = output_.find('\n', readUpTo_)) != std::string::npos;) {
            std::string line = output_.substr(readUpTo_, end - readUpTo_);
            readUpTo_ = end + 1;
            if (line.rfind(prefix, 0) == 0) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (outputFd_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd entry{outputFd_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, and the deadline check above
        // decides.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        output_.append(buffer, static_cast<size_t>(got));
    }
}

int TDisplayChild::Wait() {
    if (pid_ <= 0) return -1;
    const int code = WaitChild(pid_);
    pid_ = -1;
    return code;
}

} // namespace rvn::test
