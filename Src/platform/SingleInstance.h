#pragma once
// The single-instance hand-off: a second instance started with file names hands
// them to the running one over a per-user Unix-domain socket. Each hand-off is
// one connection carrying the words, answered by an acknowledgement once the
// receiver has taken them; without that answer the sender starts on its own.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rvn {

// $XDG_RUNTIME_DIR/ravelin.sock, or /tmp/ravelin-<uid>.sock without a runtime folder.
std::string InstanceSocketPath();

// Hands the words to the instance listening at socketPath. True only when it
// acknowledged them within the timeout.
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

    // False when another instance listens already or the socket could not be made.
    bool Listening() const { return listenSocket_ >= 0; }
    const std::string& LastError() const { return lastError_; }

  private:
    bool Open();
    void Run();
    void Serve(int client) const;

    TReceiveFunc onReceive_;
    std::string socketPath_;
    std::string lastError_;
    int lockFile_ = -1;
    int listenSocket_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace rvn
