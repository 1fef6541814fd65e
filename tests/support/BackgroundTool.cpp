/*
 * Runs a shell command line in a forked child and reports how it ended, by exit code or by signal.
 * The constructor forks and keeps the pid; Wait reaps the child and sets the pid to -1, which
 * tells the destructor that nothing is left to kill.
 */
#include "BackgroundTool.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace rvn::test {

TBackgroundTool::TBackgroundTool(const std::string& command, const std::function<void()>& setup) {
    // With exec the shell is replaced by a simple command, so signals sent to pid_ and the status
    // reaped from it are the tool's own.
    const std::string line = "exec " + command;
    pid_ = ForkChild([&] {
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (setup) setup();
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; 127 is also what a shell returns for a command it cannot
        // find.
        return 127;
    });
}

TBackgroundTool::~TBackgroundTool() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
}

void TBackgroundTool::Signal(int signal) const {
    ::kill(pid_, signal);
}

TRunEnd TBackgroundTool::Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) return {};
    pid_ = -1;
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {WEXITSTATUS(status), 0};
}

void OutputToAPipeWithoutReader() {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(98);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
}

::testing::AssertionResult FailsForItsUnreadOutput(const std::string& command, const std::string& errors) {
    TBackgroundTool tool(command + " 2>" + ShellQuote(errors), OutputToAPipeWithoutReader);
    const TRunEnd end = tool.Wait();
    const std::string said = ReadWholeFile(errors);
    if (end.Signal)
        return ::testing::AssertionFailure() << "killed by " << strsignal(end.Signal) << ": " << said;
    // Exit code 1 alone could come from another failure, so the message must be there too.
    if (end.Code != 1 || said.find("cannot be written") == std::string::npos)
        return ::testing::AssertionFailure() << "exit code " << end.Code << ": " << said;
    return ::testing::AssertionSuccess();
}

bool WaitForText(const std::string& file, const std::string& text) {
    return WaitUntil([&] { return ReadWholeFile(file).find(text) != std::string::npos; },
                     std::chrono::seconds(120));
}

} // namespace rvn::test
