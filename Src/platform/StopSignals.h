#pragma once
// SIGTERM, SIGINT and SIGHUP as a request to stop, taken on the main thread.
// The handler only writes the signal's number into a pipe; a watcher thread
// reads it and queues the request for the main thread, which runs it when it
// pumps its queue (the GUI from its event loop, a tool in its waits). So a
// run can end as a Stop ends it, its partial output removed, instead of the
// process dying in the middle.

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include <signal.h>

#include "platform/UniqueFd.h"

namespace rvn {

class TStopSignals {
  public:
    // Catches the three signals until destroyed; onSignal (may be empty) runs
    // on the main thread with the signal's number for each one that arrives.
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

    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

    struct TPipe {
        TUniqueFd Read, Write;
    };
    static TPipe MakePipe();

    std::shared_ptr<TTaken> taken_;
    TPipe pipe_;
    struct sigaction previous_[std::size(Signals)]{};
    std::thread watcher_;
};

} // namespace rvn
