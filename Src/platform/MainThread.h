#pragma once
// The main-thread synchronizer. Workers hand calls to the main thread and block
// until they have run there; the main thread runs them when it pumps the queue
// (the GUI from its event loop, a waiting main thread in its wait slices).

#include <chrono>
#include <functional>

namespace rvn {

// The process's main thread is the one that ran static initialisation; tests
// and the application may name another.
void SetMainThread();
bool IsMainThread();

// On the main thread fn runs at once. Elsewhere it is queued, the main thread is
// woken, and the caller blocks until fn has run; an exception thrown by fn is
// thrown again in the caller. No lock is held while fn runs.
void RunInMainThread(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once, from any thread (on the
// main thread too: fn then runs at its next pump). Calls run in the order they
// were queued. Nobody waits for fn: an exception it raises is reported on the
// standard error stream and goes no further.
void QueueInMainThread(std::function<void()> fn);

// Runs the queued calls on the main thread. With a positive timeout it first
// waits up to that long for a call to arrive. Returns true when any call ran.
// Called from elsewhere it does nothing and returns false.
bool CheckSynchronize(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// Registers how to wake the main thread when a call is queued (the GUI posts an
// event to its loop). Pass an empty function to remove it.
void SetMainThreadWakeUp(std::function<void()> wake);

// Waits on the main thread until done() is true, running queued calls in slices
// of the given length meanwhile; on another thread it just sleeps in slices.
void WaitPumping(const std::function<bool()>& done,
                 std::chrono::milliseconds slice = std::chrono::milliseconds(20));

} // namespace rvn
