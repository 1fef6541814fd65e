#pragma once
// The single-instance hand-off: an instance started with file names hands them
// to a running one over a per-user Unix-domain socket. Every running instance
// listens: the first on the well-known socket, each other one on a socket of
// its own beside it ("<well-known>.<pid>.<n>"), so that the files reach a
// window that is still open whichever closed. Each hand-off is one connection
// carrying the words, answered by an acknowledgement once the receiver has
// taken them; without that answer the sender starts on its own.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rvn {

// $XDG_RUNTIME_DIR/ravelin.sock, or /tmp/ravelin-<uid>.sock without a runtime folder.
std::string InstanceSocketPath();

// Hands the words to the instance listening at socketPath, or else to the
// first other instance listening beside it that takes them; own sockets of
// processes that have died are removed on the way. True only when one
// acknowledged them within the timeout (each instance tried has that long).
bool SendToRunningInstance(const std::vector<std::string>& words, const std::string& socketPath,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

// The receiving side: a thread that accepts hand-offs and passes the words of
// each to onReceive (on that thread) before acknowledging them.
class TInstanceListener {
  public:
    using TReceiveFunc = std::function<void(std::vector<std::string>)>;

    explicit TInstanceListener(TReceiveFunc onReceive, std::string socketPath = InstanceSocketPath());
    ~TInstanceListener();
    TInstanceListener(const TInstanceListener&) = delete;
    TInstanceListener& operator=(const TInstanceListener&) = delete;

    // False when the socket could not be made.
    bool Listening() const { return listenSocket_ >= 0; }
    // The socket listened on: socketPath, or this instance's own beside it.
    const std::string& SocketPath() const { return boundPath_; }
    const std::string& LastError() const { return lastError_; }

  private:
    bool Open();
    void Run();
    void Serve(int client) const;

    TReceiveFunc onReceive_;
    std::string socketPath_;
    std::string boundPath_;
    std::string lastError_;
    int lockFile_ = -1;
    int listenSocket_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace rvn
