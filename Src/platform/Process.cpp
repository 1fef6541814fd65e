#include "platform/Process.h"

#include "platform/Exception.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const TChildStreams& streams,
                   std::string& errorText) {
    if (argv.empty()) {
        errorText = "no program to start";
        return -1;
    }
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);

    TSpawnActions actions;
    actions.Bind(streams.Input, 0);
    actions.Bind(streams.Output, 1);
    actions.Bind(streams.Error, 2);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, words[0], actions.Get(), nullptr, words.data(), environ);
    if (error != 0) {
        errorText = StrFmt("cannot start %s: %s", argv[0].c_str(), SysErrorMessage(error).c_str());
        return -1;
    }
    return pid;
}

int RunProcess(const std::vector<std::string>& argv, std::string* output) {
    int pipeEnds[2] = {-1, -1};
    if (output && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *output = SysErrorMessage(errno);
        return -1;
    }
    std::string errorText;
    const pid_t pid = SpawnProcess(argv, {-1, pipeEnds[1], pipeEnds[1]}, errorText);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (output) {
        output->clear();
        char buffer[4096];
        ssize_t n;
        while (pid > 0 && ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) output->append(buffer, static_cast<size_t>(n));
        ::close(pipeEnds[0]);
        if (pid < 0) *output = errorText;
    }
    return pid < 0 ? -1 : WaitForExit(pid);
}

bool StartDetachedProcess(const std::vector<std::string>& argv, std::string& errorText) {
    const pid_t pid = SpawnProcess(argv, {}, errorText);
    if (pid < 0) return false;
    std::thread([pid] { WaitForExit(pid); }).detach();
    return true;
}

bool ShellOpen(const std::string& target) {
    std::string errorText;
    if (StartDetachedProcess({"xdg-open", target}, errorText)) return true;
    PlatformLog("cannot open " + target + ": " + errorText);
    return false;
}

} // namespace rvn
