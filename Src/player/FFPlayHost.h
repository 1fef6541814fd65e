#pragma once
// The player's edges toward its host: the window it draws into and the ring of
// position and state reports that the event thread delivers.

#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/Sync.h"

namespace rvn {

// The native window a player draws into. The host (a widget of the user
// interface) owns it and tells the player about resizes and exposes.
class TPlayerHost {
  public:
    virtual ~TPlayerHost() = default;
    // The X11 window id; 0 while the window does not exist.
    virtual unsigned long WindowId() const = 0;
    // The client size in device pixels.
    virtual int PixelWidth() const = 0;
    virtual int PixelHeight() const = 0;
};

// One pending report of the player to its owner.
enum class TOwnerEventKind { NoEvent, PositionEvent, StateEvent, QuitEvent };
struct TOwnerEvent {
    using enum TOwnerEventKind;
    TOwnerEventKind Kind = NoEvent;
    int State = 0;   // a TPlayState, for a StateEvent
    int64_t PTS = 0; // microseconds, for a PositionEvent
};

// The reports still to deliver, in order. A position replaces a pending
// position when that is the newest, and beyond ten entries the oldest pending
// position goes; a state or a quit is never replaced or dropped, so that the
// host sees every state change, however late. The event is set while entries
// are pending.
class TOwnerEventRing {
  public:
    static constexpr size_t Size = 10;
    void Push(const TOwnerEvent& e);
    // The oldest pending event, or one of kind NoEvent.
    TOwnerEvent Pop();
    void Clear();
    TEvent& Pending() { return pending_; }

  private:
    void DropOldestPosition();

    std::mutex lock_;
    std::deque<TOwnerEvent> events_; // oldest first
    TEvent pending_{true, false};
};

} // namespace rvn
