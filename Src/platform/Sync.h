#pragma once
// Events, the re-entrant read/write lock and the mutex object with typed wait
// results that the components share.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace rvn {

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

// A manual- or auto-reset event, as the kernel's.
class TEvent {
  public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : manualReset_(manualReset), signaled_(initialState) {}
    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);
    bool IsSet() const;

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool manualReset_;
    bool signaled_;
};

// Many readers or one writer. The thread that holds the write side may take the
// write side again and may take the read side; other threads are excluded until
// it has released every level. A reader must not ask for the write side.
class TMultiReadExclusiveWriteSynchronizer {
  public:
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread::id writer_;
    int writeDepth_ = 0;
    int readersOfWriter_ = 0; // read levels taken by the writing thread
    int readers_ = 0;         // read levels taken by other threads
};

// RAII holders for the two sides.
class TReadLock {
  public:
    explicit TReadLock(TMultiReadExclusiveWriteSynchronizer& s) : s_(s) { s_.BeginRead(); }
    ~TReadLock() { s_.EndRead(); }
    TReadLock(const TReadLock&) = delete;
    TReadLock& operator=(const TReadLock&) = delete;

  private:
    TMultiReadExclusiveWriteSynchronizer& s_;
};

class TWriteLock {
  public:
    explicit TWriteLock(TMultiReadExclusiveWriteSynchronizer& s) : s_(s) { s_.BeginWrite(); }
    ~TWriteLock() { s_.EndWrite(); }
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

  private:
    TMultiReadExclusiveWriteSynchronizer& s_;
};

// Base of the waitable objects: WaitFor gives a typed result and keeps the
// system error of a failed wait.
class THandleObjectX {
  public:
    virtual ~THandleObjectX() = default;
    virtual void Acquire() = 0;
    virtual void Release() = 0;
    virtual TWaitResult WaitFor(uint32_t timeoutMs) = 0;
    int LastError = 0;
};

// A mutex as the kernel's: not owned when made; any thread may wait for it with
// a time limit; the owner may wait again and must release once per wait. When
// the owning thread ends without releasing it, the next wait takes it with
// wrAbandoned. Releasing a mutex that the caller does not own raises.
class TMutex : public THandleObjectX {
  public:
    TMutex();
    void Acquire() override;
    void Release() override;
    TWaitResult WaitFor(uint32_t timeoutMs) override;

    // Shared with the list of mutexes that the owning thread holds, so that
    // either may go first.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace rvn
