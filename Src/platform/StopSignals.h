#pragma once
// The signals that would end the process, taken on the main thread as a
// request to stop. The handler only writes the signal's number into a pipe; a
// watcher thread reads it and queues the request for the main thread, which
// runs it when it pumps its queue (the GUI from its event loop, a tool in its
// waits). So a run can end as a Stop ends it, its partial output removed,
// instead of the process dying in the middle.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/UniqueFd.h"

namespace rvn {

class TStopSignals {
  public:
    // Catches, until destroyed, SIGTERM, SIGINT, SIGHUP and every other
    // signal whose default action ends the process and that comes from
    // outside it (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the real-time ones...);
    // not those of a fault (SIGSEGV, SIGABRT...), nor SIGPIPE and SIGXFSZ
    // (IgnoreWriteSignals). A signal ignored when the object is made, as
    // nohup ignores SIGHUP, stays ignored. onSignal (may be empty) runs on
    // the main thread with the signal's number for each one that arrives.
    // One object at a time in a process; raises Exception when the pipe or
    // the thread cannot be made.
    explicit TStopSignals(std::function<void(int)> onSignal = {});
    // Puts back the handlers that were there before and ends the watcher.
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // The last signal that has reached the main thread, 0 for none. Main
    // thread only.
    int Received() const { return taken_->Received; }

  private:
    // What the calls queued for the main thread reach; they may run after
    // this object has gone.
    struct TTaken {
        std::function<void(int)> OnSignal;
        int Received = 0;
        std::atomic<bool> Gone = false;
    };

    void Watch();

    struct TPipe {
        TUniqueFd Read, Write;
    };
    static TPipe MakePipe();

    // A signal caught and the handling it replaced.
    struct TCaught {
        int Signal;
        struct sigaction Previous;
    };

    std::shared_ptr<TTaken> taken_;
    TPipe pipe_;
    std::vector<TCaught> caught_;
    std::thread watcher_;
};

// SIGPIPE and SIGXFSZ ignored: a write to a pipe that nobody reads any more,
// or past the file-size limit, fails (EPIPE, EFBIG) and the writer reports it
// and cleans up, instead of the process dying in the middle of a write.
void IgnoreWriteSignals();

// The exit status of a tool that a signal caught by TStopSignals has stopped,
// once the tool has cleaned up: 128 + the number for SIGTERM, SIGINT and
// SIGHUP. Any other signal ends the process here by its default action, so
// that its parent sees it killed by that signal.
int ExitStatusAfterSignal(int signal);

} // namespace rvn
