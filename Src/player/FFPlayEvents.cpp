// The owner-event ring and the event thread that hands its reports to the host.

#include "FFPlayHost.h"

#include <algorithm>

namespace rvn {

void TOwnerEventRing::Push(const TOwnerEvent& e) {
    std::lock_guard guard(lock_);
    const bool newerPosition = e.Kind == TOwnerEvent::PositionEvent && !events_.empty() &&
                               events_.back().Kind == TOwnerEvent::PositionEvent;
    if (newerPosition)
        events_.back() = e;
    else
        events_.push_back(e);
    // When ten states or quits are already queued, a position pushed as the eleventh is itself the
    // oldest position and goes at once. Without any position the ring grows past Size.
    if (events_.size() > Size) DropOldestPosition();
    pending_.SetEvent();
}

// Push calls this with lock_ held; the mutex is not recursive, so it must not be taken again here.
void TOwnerEventRing::DropOldestPosition() {
    const auto position = std::find_if(events_.begin(), events_.end(), [](const TOwnerEvent& e) {
        return e.Kind == TOwnerEvent::PositionEvent;
    });
    if (position != events_.end()) events_.erase(position);
}

TOwnerEvent TOwnerEventRing::Pop() {
    std::lock_guard guard(lock_);
    TOwnerEvent e;
    if (!events_.empty()) {
        e = events_.front();
        events_.pop_front();
    }
    // Tested after the removal, so taking the last entry resets the event, as does a call that
    // finds nothing.
    if (events_.empty()) pending_.ResetEvent();
    return e;
}

void TOwnerEventRing::Clear() {
    std::lock_guard guard(lock_);
    events_.clear();
    pending_.SetEvent();
}

} // namespace rvn
