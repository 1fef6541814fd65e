#include "platform/SingleInstance.h"

#include "platform/Exception.h"
#include "platform/PlatformLog.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace rvn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char Acknowledgement = '\x06';
// Far above any real command line; stops a stray client from filling memory.
constexpr size_t MaxMessageBytes = 16 * 1024 * 1024;
// A client that stalls is dropped after this, so that it cannot block others.
constexpr int ClientTimeoutMs = 2000;

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Only a process of the same user may hand us files, or take ours.
bool PeerIsSameUser(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int socket, short events, Clock::time_point deadline) {
    pollfd entry{socket, events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::string Encode(const std::vector<std::string>& words) {
    std::string message;
    for (const std::string& word : words)
        message.append(word).push_back('\0');
    return message;
}

// Words end in NUL, which no file name holds; a message cut short is refused.
bool Decode(const std::string& message, std::vector<std::string>& words) {
    if (!message.empty() && message.back() != '\0') return false;
    for (size_t start = 0; start < message.size();) {
        const size_t end = message.find('\0', start);
        words.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool SendAll(int socket, const std::string& data, Clock::time_point deadline) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && (errno != EAGAIN || !WaitFor(socket, POLLOUT, deadline)))
            return false;
    }
    return true;
}

// The name of a listener that found the well-known name taken: the
// well-known name, the process id and a number counting the listeners of the
// process, "ravelin.sock.<pid>.<n>".
std::string OwnSocketPath(const std::string& socketPath) {
    static std::atomic<unsigned> listeners{0};
    return StrFmt("%s.%d.%u", socketPath.c_str(), static_cast<int>(::getpid()), listeners++);
}

// The process id in an own socket's name; 0 for any other name.
pid_t OwnSocketProcess(const std::string& path, const std::string& socketPath) {
    if (!path.starts_with(socketPath + ".")) return 0;
    const std::string rest = path.substr(socketPath.size() + 1);
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size()) return 0;
    if (rest.find_first_not_of("0123456789.") != std::string::npos ||
        rest.find('.', dot + 1) != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::strtol(rest.c_str(), nullptr, 10));
}

// The sockets a hand-off may go to: the well-known one first, then the own
// sockets of the other instances beside it.
std::vector<std::string> InstanceSockets(const std::string& socketPath) {
    std::vector<std::string> own;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(std::filesystem::path(socketPath).parent_path(), error),
         end;
         !error && entry != end; entry.increment(error)) {
        const std::string path = entry->path().string();
        if (OwnSocketProcess(path, socketPath) > 0) own.push_back(path);
    }
    std::sort(own.begin(), own.end());
    own.insert(own.begin(), socketPath);
    return own;
}

bool ProcessLives(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// An own socket that nobody listens on any more, left by a process that has
// died without removing it, is removed; only ours, and only a socket.
void RemoveIfStale(const std::string& path, const std::string& socketPath) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return;
    if (!ProcessLives(OwnSocketProcess(path, socketPath))) ::unlink(path.c_str());
}

enum class TSendResult { Sent, NoListener, Failed };

TSendResult SendTo(const std::vector<std::string>& words, const std::string& socketPath,
                   std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    sockaddr_un address;
    if (!MakeAddress(socketPath, address)) return TSendResult::Failed;
    TUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0) return TSendResult::Failed;
    // A Unix-domain connect either succeeds at once or fails (EAGAIN: the
    // receiver's queue is full, which counts as no receiver).
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == ECONNREFUSED || errno == ENOENT ? TSendResult::NoListener : TSendResult::Failed;
    if (!PeerIsSameUser(socket.Get())) return TSendResult::Failed;
    if (!SendAll(socket.Get(), Encode(words), deadline)) return TSendResult::Failed;
    ::shutdown(socket.Get(), SHUT_WR);
    char answer = 0;
    ssize_t n = -1;
    while (WaitFor(socket.Get(), POLLIN, deadline)) {
        n = ::recv(socket.Get(), &answer, 1, 0);
        if (n >= 0 || errno != EINTR) break;
    }
    return n == 1 && answer == Acknowledgement ? TSendResult::Sent : TSendResult::Failed;
}

} // namespace

std::string InstanceSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        return std::string(runtime) + "/ravelin.sock";
    return StrFmt("/tmp/ravelin-%u.sock", static_cast<unsigned>(::getuid()));
}

bool SendToRunningInstance(const std::vector<std::string>& words, const std::string& socketPath,
                           std::chrono::milliseconds timeout) {
    for (const std::string& path : InstanceSockets(socketPath)) {
        const TSendResult result = SendTo(words, path, timeout);
        if (result == TSendResult::Sent) return true;
        if (result == TSendResult::NoListener && path != socketPath) RemoveIfStale(path, socketPath);
    }
    return false;
}

TInstanceListener::TInstanceListener(TReceiveFunc onReceive, std::string socketPath)
    : onReceive_(std::move(onReceive)), socketPath_(std::move(socketPath)) {
    if (Open())
        thread_ = std::thread(&TInstanceListener::Run, this);
    else
        PlatformLog("no single-instance listener: " + lastError_);
}

bool TInstanceListener::Open() {
    sockaddr_un address;
    if (!MakeAddress(socketPath_, address)) {
        lastError_ = "socket path too long: " + socketPath_;
        return false;
    }
    // The lock makes the stale-socket clean-up below safe: only its holder may
    // remove and bind the well-known socket, and the kernel frees it when we die.
    const std::string lockName = socketPath_ + ".lock";
    lockFile_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFile_ < 0) {
        lastError_ = lockName + ": " + SysErrorMessage(errno);
        return false;
    }
    if (::flock(lockFile_, LOCK_EX | LOCK_NB) == 0) {
        boundPath_ = socketPath_;
    } else if (errno == EWOULDBLOCK) {
        // Another instance has the well-known name: this one listens under a
        // name of its own beside it, where senders look too.
        ::close(lockFile_);
        lockFile_ = -1;
        boundPath_ = OwnSocketPath(socketPath_);
        if (!MakeAddress(boundPath_, address)) {
            lastError_ = "socket path too long: " + boundPath_;
            return false;
        }
    } else {
        lastError_ = lockName + ": " + SysErrorMessage(errno);
        return false;
    }
    // Our own name, or the well-known one under its lock: what is there is stale.
    ::unlink(boundPath_.c_str());
    const int listenSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0 ||
        ::bind(listenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(boundPath_.c_str(), 0600) != 0 || ::listen(listenSocket, 16) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        lastError_ = boundPath_ + ": " + SysErrorMessage(errno);
        if (listenSocket >= 0) ::close(listenSocket);
        return false;
    }
    listenSocket_ = listenSocket;
    return true;
}

TInstanceListener::~TInstanceListener() {
    if (thread_.joinable()) {
        const char stop = 0;
        while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (listenSocket_ >= 0) {
        ::close(listenSocket_);
        ::unlink(boundPath_.c_str());
    }
    for (int fd : {stopPipe_[0], stopPipe_[1], lockFile_})
        if (fd >= 0) ::close(fd);
}

void TInstanceListener::Run() {
    pollfd entries[2] = {{listenSocket_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            PlatformLog("single-instance listener stopped: " + SysErrorMessage(errno));
            return;
        }
        if (entries[1].revents != 0) return;
        if (entries[0].revents & POLLIN) {
            TUniqueFd client(::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.Get() >= 0) Serve(client.Get());
        }
    }
}

void TInstanceListener::Serve(int client) const {
    if (!PeerIsSameUser(client)) return;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ClientTimeoutMs);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n > 0) {
            message.append(buffer, static_cast<size_t>(n));
            if (message.size() > MaxMessageBytes) return;
        } else if (errno != EINTR && (errno != EAGAIN || !WaitFor(client, POLLIN, deadline))) {
            return;
        }
    }
    std::vector<std::string> words;
    if (!Decode(message, words)) return;
    try {
        onReceive_(std::move(words));
    } catch (const std::exception& error) {
        PlatformLog(std::string("a hand-off from another instance failed: ") + error.what());
        return; // unacknowledged: the sender starts on its own
    }
    SendAll(client, std::string(1, Acknowledgement), deadline);
}

} // namespace rvn
