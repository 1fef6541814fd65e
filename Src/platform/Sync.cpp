/*
 * Puts threads to sleep and wakes them through one standard mutex and condition variable per
 * object; each wait tests plain fields under that mutex again after a wake-up. The read/write lock
 * counts levels and remembers only the writer's thread, so every begin needs its own end. The
 * mutex object keeps its fields in a shared state that the owning thread also lists in
 * thread-local storage, from its first wait to its last release. Destroying that list at thread
 * end is what marks a held mutex abandoned.
 */
#include "platform/Sync.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace rvn {

void TEvent::SetEvent() {
    {
        std::lock_guard guard(lock_);
        signaled_ = true;
    }
    changed_.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard guard(lock_);
    signaled_ = false;
}

bool TEvent::IsSet() const {
    std::lock_guard guard(lock_);
    return signaled_;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock guard(lock_);
    auto ready = [&] { return signaled_; };
    if (timeoutMs == INFINITE_WAIT)
        changed_.wait(guard, ready);
    else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready))
        return TWaitResult::wrTimeout;
    // With auto-reset, SetEvent wakes all waiters, but the first to get the lock clears the flag
    // here and the others sleep on. A timed-out wait leaves the flag alone.
    if (!manualReset_) signaled_ = false;
    return TWaitResult::wrSignaled;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock guard(lock_);
    // The writer must not reach the wait below: it would wait for its own write level to end.
    if (writeDepth_ > 0 && writer_ == std::this_thread::get_id()) {
        ++readersOfWriter_;
        return;
    }
    changed_.wait(guard, [&] { return writeDepth_ == 0; });
    ++readers_;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    std::unique_lock guard(lock_);
    if (writeDepth_ > 0 && writer_ == std::this_thread::get_id()) {
        --readersOfWriter_;
        return;
    }
    // Only writers wait for readers to leave, so just the last one out has anyone to wake.
    if (--readers_ == 0) changed_.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    std::unique_lock guard(lock_);
    const auto self = std::this_thread::get_id();
    if (writeDepth_ > 0 && writer_ == self) {
        ++writeDepth_;
        return;
    }
    changed_.wait(guard, [&] { return writeDepth_ == 0 && readers_ == 0; });
    writer_ = self;
    writeDepth_ = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::unique_lock guard(lock_);
    if (--writeDepth_ == 0) {
        writer_ = {};
        // Read levels the writer still holds become ordinary read levels.
        readers_ += readersOfWriter_;
        // With two read levels still held, readers_ goes from 0 to 2: other readers may enter, but
        // a writer waits for two more EndRead calls.
        readersOfWriter_ = 0;
        changed_.notify_all();
    }
}

struct TMutex::State {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner; // empty while the mutex is free
    int depth = 0;         // waits of the owner not yet released
    bool abandoned = false;

    // Frees the mutex of a thread that ended holding it.
    void Abandon() {
        {
            std::lock_guard guard(lock);
            owner = {};
            depth = 0;
            abandoned = true;
        }
        released.notify_one();
    }
};

namespace {

// The mutexes the thread owns: when the thread ends, they are abandoned.
struct OwnedMutexes {
    std::vector<std::shared_ptr<TMutex::State>> states;
    ~OwnedMutexes() {
        for (const auto& state : states)
            state->Abandon();
    }
};

thread_local OwnedMutexes tOwnedMutexes;

} // namespace

TMutex::TMutex() : state_(std::make_shared<State>()) {}

void TMutex::Acquire() {
    if (WaitFor(INFINITE_WAIT) == TWaitResult::wrError) throw Exception(SysErrorMessage(LastError));
}

void TMutex::Release() {
    State& s = *state_;
    {
        std::lock_guard guard(s.lock);
        if (s.owner != std::this_thread::get_id()) {
            LastError = EPERM;
            throw Exception(SysErrorMessage(EPERM));
        }
        if (--s.depth > 0) return;
        s.owner = {};
        // The caller is the owner, so this is the list that holds the state. Left there, it would
        // free the mutex at this thread's end even if another thread owned it by then.
        std::erase(tOwnedMutexes.states, state_);
    }
    s.released.notify_one();
}

TWaitResult TMutex::WaitFor(uint32_t timeoutMs) {
    State& s = *state_;
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(s.lock);
    if (s.owner == self) {
        ++s.depth;
        return TWaitResult::wrSignaled;
    }
    auto isFree = [&] { return s.owner == std::thread::id(); };
    if (timeoutMs == INFINITE_WAIT)
        s.released.wait(guard, isFree);
    else if (!s.released.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
        return TWaitResult::wrTimeout;
    s.owner = self;
    s.depth = 1;
    // Listed once per ownership, not per nested wait, which matches the single erase at depth 0.
    tOwnedMutexes.states.push_back(state_);
    // The caller owns the mutex either way; abandonment is reported to one wait only.
    return std::exchange(s.abandoned, false) ? TWaitResult::wrAbandoned : TWaitResult::wrSignaled;
}

} // namespace rvn
