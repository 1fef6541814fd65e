// The owner-event ring and the event thread that hands its reports to the host.

#include "FFPlayHost.h"

namespace rvn {

void TOwnerEventRing::Push(const TOwnerEvent& e) {
    std::lock_guard guard(lock_);
    const int newest = (tail_ + Size - 1) % Size;
    if (head_ == tail_ || ring_[newest].Kind != e.Kind) {
        tail_ = (tail_ + 1) % Size;
        if (tail_ == head_) head_ = (head_ + 1) % Size;
    }
    ring_[(tail_ + Size - 1) % Size] = e;
    pending_.SetEvent();
}

TOwnerEvent TOwnerEventRing::Pop() {
    std::lock_guard guard(lock_);
    TOwnerEvent e;
    if (head_ != tail_) {
        e = ring_[head_];
        ring_[head_] = {};
        head_ = (head_ + 1) % Size;
    }
    if (head_ == tail_) pending_.ResetEvent();
    return e;
}

void TOwnerEventRing::Clear() {
    std::lock_guard guard(lock_);
    head_ = tail_ = 0;
    ring_.fill({});
    pending_.SetEvent();
}

} // namespace rvn
