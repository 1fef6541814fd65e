/*
 * Hands calls from other threads to the main thread through one locked queue. RunInMainThread and
 * QueueInMainThread put a PendingCall in it; CheckSynchronize takes the calls out in order, runs
 * them with the lock released and marks them done. Two condition variables share that lock: one
 * tells the main thread of new work, the other tells blocked workers that a call has finished. A
 * worker blocked in RunInMainThread gets on only when the main thread pumps, through
 * CheckSynchronize or WaitPumping.
 */
#include "platform/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Exception.h"

namespace rvn {
namespace {

struct PendingCall {
    // Points at the blocked caller's own function, which outlives the call because the caller
    // waits for done, or at queued below.
    const std::function<void()>* fn;
    std::function<void()> queued; // owned copy of a call nobody waits for
    std::exception_ptr error;
    bool done = false;
};

struct Synchronizer {
    std::mutex lock;
    std::condition_variable queued;   // main thread waits for work
    std::condition_variable finished; // workers wait for their call
    std::deque<std::shared_ptr<PendingCall>> calls;
    std::function<void()> wake;
    std::thread::id mainId = std::this_thread::get_id();
};

// Never destroyed: a thread nobody joins (an opener's watcher) may queue a
// call while the process exits; the call then never runs.
Synchronizer& Sync() {
    static Synchronizer* const instance = new Synchronizer;
    return *instance;
}

// Touch the synchronizer during static initialisation so that the main id is
// the thread that started the process.
[[maybe_unused]] const bool gInitialised = (Sync(), true);

void Enqueue(std::shared_ptr<PendingCall> call) {
    Synchronizer& s = Sync();
    // Copied under the lock but called after it is released: a hook that calls IsMainThread would
    // otherwise deadlock on the mutex.
    std::function<void()> wake;
    {
        std::lock_guard guard(s.lock);
        s.calls.push_back(std::move(call));
        wake = s.wake;
    }
    s.queued.notify_all();
    if (wake) wake();
}

} // namespace

void SetMainThread() {
    std::lock_guard guard(Sync().lock);
    Sync().mainId = std::this_thread::get_id();
}

bool IsMainThread() {
    std::lock_guard guard(Sync().lock);
    return Sync().mainId == std::this_thread::get_id();
}

void RunInMainThread(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    auto call = std::make_shared<PendingCall>();
    call->fn = &fn;
    Enqueue(call);
    Synchronizer& s = Sync();
    std::unique_lock guard(s.lock);
    // The predicate also covers a call that finished before this wait began.
    s.finished.wait(guard, [&] { return call->done; });
    if (call->error) std::rethrow_exception(call->error);
}

void QueueInMainThread(std::function<void()> fn) {
    auto call = std::make_shared<PendingCall>();
    call->queued = std::move(fn);
    call->fn = &call->queued;
    Enqueue(std::move(call));
}

bool CheckSynchronize(std::chrono::milliseconds timeout) {
    Synchronizer& s = Sync();
    std::unique_lock guard(s.lock);
    if (s.mainId != std::this_thread::get_id()) return false;
    if (timeout.count() > 0) s.queued.wait_for(guard, timeout, [&] { return !s.calls.empty(); });
    bool ran = false;
    // The queue is checked again after each call, so a call queued by a running one still runs in
    // this pump.
    while (!s.calls.empty()) {
        auto call = s.calls.front();
        s.calls.pop_front();
        guard.unlock();
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        // A filled queued marks a call without a waiter; for the others RunInMainThread throws the
        // error again.
        if (call->error && call->queued)
            ReportException("A call queued for the main thread failed", call->error);
        guard.lock();
        call->done = true;
        s.finished.notify_all();
        ran = true;
    }
    return ran;
}

void SetMainThreadWakeUp(std::function<void()> wake) {
    std::lock_guard guard(Sync().lock);
    Sync().wake = std::move(wake);
}

void WaitPumping(const std::function<bool()>& done, std::chrono::milliseconds slice) {
    const bool onMain = IsMainThread();
    while (!done()) {
        if (onMain)
            CheckSynchronize(slice);
        else
            std::this_thread::sleep_for(slice);
    }
}

} // namespace rvn
