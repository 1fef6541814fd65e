/*
 * Starts programs from a list of words and follows them to their end. SpawnProcess is the common
 * base: it connects the three standard streams and returns a pid that its caller has to reap.
 * RunProcess does that on the calling thread, reading the output to its end before it waits.
 * ShellOpen passes the pid and the read end of a stderr pipe to a detached thread, where
 * WatchOpener reports the outcome once and then goes on draining and reaping.
 */
#include "platform/Process.h"

#include "platform/Exception.h"
#include "platform/PlatformLog.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

extern char** environ;

namespace rvn {

namespace {

class TSpawnActions {
  public:
    TSpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;

    // The duplicate made in the child is not close-on-exec, so a pipe end opened with O_CLOEXEC
    // reaches the program as its standard stream and under no other number.
    void Bind(int source, int target) {
        if (source >= 0)
            posix_spawn_file_actions_adddup2(&actions_, source, target);
        else
            posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Blocks until the child ends. A signal that interrupts the wait is no reason to give up; any
// other failure gives -1, as does a child ended by a signal.
int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr char Opener[] = "xdg-open";
// An opener still running after this has started the application in its own
// place (xdg-open without a desktop does so).
constexpr std::chrono::seconds OpenerHandOverTime(5);
// Enough for the opener's own messages; a chatty application's are dropped.
constexpr size_t MaxOpenerText = 64 * 1024;

// The exit status of the child once it has ended (-1 for a signal; 0 when it
// was reaped elsewhere, which tells nothing).
std::optional<int> ExitStatusNow(pid_t pid) {
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // With WNOHANG, 0 means that the child is still running.
    if (ended == 0) return std::nullopt;
    if (ended < 0) return 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Nothing means try again later; End means that no more will come, either because the writers have
// closed the pipe or because reading failed.
enum class TReadResult { Read, Nothing, End };

// Reads what the pipe holds, waiting up to waitMs (-1: without limit) for it.
TReadResult ReadSome(int fd, int waitMs, std::string& text) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return TReadResult::Nothing;
    char buffer[4096];
    const ssize_t n = ready > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
    if (n > 0) {
        // The limit is tested before appending, so text may pass it by one buffer: 65535 bytes
        // held plus 4096 read gives 69631. Beyond it the data is still read but dropped, which
        // keeps the pipe from filling up.
        if (text.size() < MaxOpenerText) text.append(buffer, static_cast<size_t>(n));
        return TReadResult::Read;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR) ? TReadResult::Nothing : TReadResult::End;
}

// The last line that is not blank, without trailing white space: for "a\nb\n" end is 2, the line
// break before it is at 1, and the result is "b".
std::string LastLine(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    const size_t lineBreak = text.find_last_of('\n', end);
    const size_t start = lineBreak == std::string::npos ? 0 : lineBreak + 1;
    return text.substr(start, end - start + 1);
}

std::string OpenerFailure(int status, const std::string& errors) {
    // An empty text stands for success, so warnings on stderr do not turn exit status 0 into a
    // failure.
    if (status == 0) return {};
    const std::string line = LastLine(errors);
    if (!line.empty()) return line;
    return status < 0 ? StrFmt("%s ended by a signal", Opener)
                      : StrFmt("%s ended with exit status %d", Opener, status);
}

void ReportOpen(const std::string& target, const std::string& failure, const TOpenOutcome& onOutcome) {
    if (!failure.empty()) PlatformLog("cannot open " + target + ": " + failure);
    if (onOutcome) onOutcome(failure);
}

// Follows the opener until it has ended or handed over and reports that; it
// goes on reading the opener's stderr to its end, so that an application
// writing there never blocks on it nor meets a broken pipe, and reaps it.
void WatchOpener(pid_t pid, const TUniqueFd& errors, const std::string& target,
                 const TOpenOutcome& onOutcome) {
    const auto deadline = std::chrono::steady_clock::now() + OpenerHandOverTime;
    std::string text, ignored;
    TReadResult read = TReadResult::Nothing;
    std::optional<int> status;
    bool reported = false;
    for (;;) {
        // Not asked again once known: the child is reaped by then, and another waitpid would fail
        // and turn the status into 0.
        if (!status) status = ExitStatusNow(pid);
        if (!reported && (status || std::chrono::steady_clock::now() >= deadline)) {
            // What it wrote before it ended.
            while (status && read != TReadResult::End &&
                   (read = ReadSome(errors.Get(), 0, text)) == TReadResult::Read) {
            }
            // At the deadline without a status the failure is empty, which reports the target as
            // handed over.
            ReportOpen(target, status ? OpenerFailure(*status, text) : std::string(), onOutcome);
            reported = true;
        }
        // An ended opener is not enough to stop, since an application it started may still hold
        // the stderr it inherited.
        if (reported && status && read == TReadResult::End) return;
        // Short waits notice the opener's end soon; after the report nobody is waiting for an
        // answer.
        const int waitMs = reported ? 1000 : 50;
        // A pipe at its end makes poll return at once, so the loop sleeps instead of spinning
        // until the child ends.
        if (read == TReadResult::End) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        } else {
            read = ReadSome(errors.Get(), waitMs, reported ? ignored : text);
            ignored.clear();
        }
    }
}

} // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const TChildStreams& streams,
                   std::string& errorText) {
    if (argv.empty()) {
        errorText = "no program to start";
        return -1;
    }
    // The pointers lead into argv's own strings, which must stay unchanged until the spawn call
    // returns; the list ends with a null pointer.
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);

    TSpawnActions actions;
    actions.Bind(streams.Input, 0);
    actions.Bind(streams.Output, 1);
    actions.Bind(streams.Error, 2);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so errno is not consulted.
    const int error = ::posix_spawnp(&pid, words[0], actions.Get(), nullptr, words.data(), environ);
    if (error != 0) {
        errorText = StrFmt("cannot start %s: %s", argv[0].c_str(), SysErrorMessage(error).c_str());
        return -1;
    }
    return pid;
}

int RunProcess(const std::vector<std::string>& argv, std::string* output) {
    int pipeEnds[2] = {-1, -1};
    // Without output no pipe is made, and the -1 ends send both streams to /dev/null.
    if (output && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *output = SysErrorMessage(errno);
        return -1;
    }
    std::string errorText;
    const pid_t pid = SpawnProcess(argv, {-1, pipeEnds[1], pipeEnds[1]}, errorText);
    // Our copy of the write end has to go before the reading starts, or the loop below would never
    // see the end of the pipe.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (output) {
        output->clear();
        char buffer[4096];
        ssize_t n;
        // Reading comes before waiting: a child that fills the pipe would block and never exit if
        // nobody emptied it.
        while (pid > 0 && ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) output->append(buffer, static_cast<size_t>(n));
        ::close(pipeEnds[0]);
        if (pid < 0) *output = errorText;
    }
    return pid < 0 ? -1 : WaitForExit(pid);
}

void ShellOpen(const std::string& target, const TOpenOutcome& onOutcome) {
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return ReportOpen(target, SysErrorMessage(errno), onOutcome);
    TUniqueFd errors(pipeEnds[0]);
    TUniqueFd errorsOfChild(pipeEnds[1]);
    // Only our end waits without blocking.
    ::fcntl(errors.Get(), F_SETFL, ::fcntl(errors.Get(), F_GETFL) | O_NONBLOCK);
    std::string errorText;
    // The target travels as a single word, so spaces or shell characters in it have no special
    // meaning here.
    const pid_t pid = SpawnProcess({Opener, target}, {-1, -1, errorsOfChild.Get()}, errorText);
    // While we held this end, the watcher could not see the end of the opener's stderr.
    errorsOfChild.Close();
    if (pid < 0) return ReportOpen(target, errorText, onOutcome);
    // The thread outlives this call, so it owns the read end and has copies of target and
    // onOutcome. Whatever onOutcome refers to must live until it has been called on that thread.
    std::thread([pid, errors = std::move(errors), target, onOutcome] {
        WatchOpener(pid, errors, target, onOutcome);
    }).detach();
}

} // namespace rvn
