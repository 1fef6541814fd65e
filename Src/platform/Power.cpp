/*
 * Asks systemd-logind for power changes by running its command-line tools as child processes.
 * CanDo and Do run busctl to its end and judge its exit code, CanDo its printed answer too. The
 * keep-awake lock is a long-lived child instead: Inhibit starts it and keeps its pid and the write
 * end of its input pipe, and ReleaseInhibit closes that end and reaps it. The backend in use sits
 * in one replaceable slot without a lock.
 */
#include "platform/Power.h"

#include "platform/Exception.h"
#include "platform/PlatformLog.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace rvn {

namespace {

const char* LogindMethod(TPowerAction action) {
    switch (action) {
    case TPowerAction::PowerOff:
        return "PowerOff";
    case TPowerAction::Hibernate:
        return "Hibernate";
    case TPowerAction::Suspend:
        return "Suspend";
    }
    return "";
}

std::vector<std::string> LogindCall(const std::string& busctl, const std::string& method) {
    return {busctl,
            "--system",
            "call",
            "org.freedesktop.login1",
            "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager",
            method};
}

} // namespace

TLogindBackend::TLogindBackend(std::string toolDir) : toolDir_(std::move(toolDir)) {}

TLogindBackend::~TLogindBackend() {
    ReleaseInhibit();
}

std::string TLogindBackend::Tool(const char* name) const {
    // A bare name is looked up in PATH by SpawnProcess; one with a folder in front holds a "/" and
    // is used as it stands.
    return toolDir_.empty() ? std::string(name) : toolDir_ + "/" + name;
}

bool TLogindBackend::CanDo(TPowerAction action) {
    std::string output;
    const int code =
        RunProcess(LogindCall(Tool("busctl"), std::string("Can") + LogindMethod(action)), &output);
    if (code != 0) {
        PlatformLog(StrFmt("cannot ask logind about %s: %s", LogindMethod(action), Trim(output).c_str()));
        return false;
    }
    // "challenge" means the user will be asked to authenticate, which still allows it.
    const std::string answer = Trim(output);
    // busctl prints the type before the value, so a yes reads s "yes". Any other answer counts as
    // not allowed.
    return answer == "s \"yes\"" || answer == "s \"challenge\"";
}

bool TLogindBackend::Do(TPowerAction action) {
    std::vector<std::string> call = LogindCall(Tool("busctl"), LogindMethod(action));
    // busctl takes the argument's type first, here b for boolean, then its value.
    call.insert(call.end(), {"b", "true"}); // interactive: polkit may ask for a password
    std::string output;
    if (RunProcess(call, &output) == 0) return true;
    PlatformLog(StrFmt("logind refused %s: %s", LogindMethod(action), Trim(output).c_str()));
    return false;
}

bool TLogindBackend::Inhibit() {
    // A pid above zero means the child was started and not yet released, so there is at most one
    // per backend.
    if (inhibitorPid_ > 0) return true;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        PlatformLog("cannot keep the system awake: " + SysErrorMessage(errno));
        return false;
    }
    // The lock lives as long as "cat" waits on our pipe: closing our end, or our
    // death, ends it, so a crash never leaves the machine unable to sleep.
    std::string errorText;
    const pid_t pid = SpawnProcess({Tool("systemd-inhibit"), "--what=sleep:idle", "--who=Ravelin",
                                    "--why=Compressing video", "--mode=block", "cat"},
                                   {pipeEnds[0], -1, -1}, errorText);
    ::close(pipeEnds[0]);
    if (pid < 0) {
        ::close(pipeEnds[1]);
        PlatformLog("cannot keep the system awake: " + errorText);
        return false;
    }
    inhibitorPipe_ = pipeEnds[1];
    inhibitorPid_ = pid;
    // True says that the child started; whether it got the lock shows in the exit status that
    // ReleaseInhibit reads.
    return true;
}

void TLogindBackend::ReleaseInhibit() {
    if (inhibitorPid_ <= 0) return;
    ::close(inhibitorPipe_);
    // The wait has to follow the close, since cat ends at the end of its input; the other way
    // round it would block.
    int status = 0;
    while (::waitpid(inhibitorPid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        PlatformLog("the keep-awake lock of logind was not held (systemd-inhibit failed)");
    inhibitorPipe_ = -1;
    inhibitorPid_ = -1;
}

namespace {
// Never destroyed, so that objects freed at exit may still release through it.
std::unique_ptr<TPowerBackend>& BackendSlot() {
    static auto* slot = new std::unique_ptr<TPowerBackend>(std::make_unique<TLogindBackend>());
    return *slot;
}
} // namespace

TPowerBackend& PowerBackend() {
    return *BackendSlot();
}

std::unique_ptr<TPowerBackend> SetPowerBackend(std::unique_ptr<TPowerBackend> backend) {
    // A reference obtained earlier from PowerBackend still means the replaced backend, which the
    // caller now owns.
    std::swap(BackendSlot(), backend);
    return backend;
}

} // namespace rvn
