#include "platform/Sync.h"

#include <cerrno>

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
    if (!manualReset_) signaled_ = false;
    return TWaitResult::wrSignaled;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock guard(lock_);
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
        readersOfWriter_ = 0;
        changed_.notify_all();
    }
}

void TMutex::Acquire() {
    if (WaitFor(INFINITE_WAIT) == TWaitResult::wrError) throw Exception(SysErrorMessage(LastError));
}

void TMutex::Release() {
    {
        std::lock_guard guard(lock_);
        if (owner_ != std::this_thread::get_id()) {
            LastError = EPERM;
            throw Exception(SysErrorMessage(EPERM));
        }
        owner_ = {};
    }
    released_.notify_one();
}

TWaitResult TMutex::WaitFor(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(lock_);
    if (owner_ == self) {
        LastError = EDEADLK;
        return TWaitResult::wrError;
    }
    auto isFree = [&] { return owner_ == std::thread::id(); };
    if (timeoutMs == INFINITE_WAIT)
        released_.wait(guard, isFree);
    else if (!released_.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
        return TWaitResult::wrTimeout;
    owner_ = self;
    return TWaitResult::wrSignaled;
}

} // namespace rvn
