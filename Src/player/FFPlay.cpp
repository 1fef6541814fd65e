// The player component: the settings and reports that the player's routines
// use.

#include "player/FFPlay.h"

#include <cmath>

#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "media/SoundTouchStubs.h"

namespace rvn {

void RDFTContextDeleter::operator()(RDFTContext* context) const {
    av_rdft_end(context);
}

void SoundTouchDeleter::operator()(void* handle) const {
    // The entry point is a function pointer that can be null while the library is not bound, so it
    // is tested before the call.
    if (soundtouch_destroyInstance) soundtouch_destroyInstance(handle);
}

VideoState::VideoState() = default;
VideoState::~VideoState() = default;

// Returns a copy made under the lock, so a decoder thread can go on using its text while the host
// sets another.
std::string TCustomPlayer::GetVFilters() const {
    std::lock_guard lock(filtersLock_);
    return vfilters_;
}

void TCustomPlayer::SetVFilters(const std::string& value) {
    std::lock_guard lock(filtersLock_);
    vfilters_ = value;
}

std::string TCustomPlayer::GetAFilters() const {
    std::lock_guard lock(filtersLock_);
    return afilters_;
}

void TCustomPlayer::SetAFilters(const std::string& value) {
    std::lock_guard lock(filtersLock_);
    afilters_ = value;
}

void TCustomPlayer::SetSyncType(TSyncType value) {
    // The setting is stored even with no file open; the block below carries it into a file that is
    // already playing.
    syncType_ = value;
    // CurrentState is read under the player lock because the close clears it under the same lock;
    // the state cannot go away between the test and the writes.
    LockPlayer();
    if (VideoState* is = CurrentState()) {
        is->av_sync_type = value;
        // Cleared after the new type is stored, so a thread that sees the mark cleared here also
        // sees the new type.
        is->master_sync_valid = false;
    }
    UnlockPlayer();
}

// The finite test must come before the clamp, since clamping NaN gives NaN. Thus NaN and infinity
// become 1.0, 0 becomes 0.1 and 20 becomes 8.0. An open file's external clock takes the clamped
// speed at once.
void TCustomPlayer::SetPlaybackSpeed(double value) {
    // Zero or less would divide by zero and ask for endless buffers.
    playbackSpeed_ = std::clamp(std::isfinite(value) ? value : 1.0, 0.1, 8.0);
    LockPlayer();
    if (VideoState* is = CurrentState()) set_clock_speed(this, &is->extclk, playbackSpeed_);
    UnlockPlayer();
}

double TCustomPlayer::Now() const {
    if (TimeSource) return TimeSource();
    // The system clock counts microseconds: 2500000 becomes 2.5 seconds.
    return static_cast<double>(av_gettime_relative()) / 1000000.0;
}

void TCustomPlayer::UpdateDisplayRect(const SDL_Rect& rect) {
    std::lock_guard lock(rectLock_);
    displayRect_ = rect;
}

SDL_Rect TCustomPlayer::DisplayRect() const {
    std::lock_guard lock(rectLock_);
    return displayRect_;
}

// Width and height change together under the lock that also guards the display rectangle, so
// VideoSize never pairs the width of one call with the height of another.
void TCustomPlayer::SetVideoSize(int width, int height) {
    std::lock_guard lock(rectLock_);
    videoSize_ = {width, height};
}

std::pair<int, int> TCustomPlayer::VideoSize() const {
    std::lock_guard lock(rectLock_);
    return videoSize_;
}

namespace {

// A hook's handler as the player keeps it: none for an empty one.
template <class Handler> std::shared_ptr<Handler> KeptHandler(Handler handler) {
    // An empty handler becomes a null pointer, so one pointer test tells whether there is anything
    // to call. Shared ownership lets a holder of a copy finish with the old handler after it is
    // replaced.
    return handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

} // namespace

void TCustomPlayer::SetOnAudioHook(TAudioHookEvent handler) {
    std::lock_guard lock(hookLock_);
    onAudioHook_ = KeptHandler(std::move(handler));
}

void TCustomPlayer::SetOnVideoHook(TVideoHookEvent handler) {
    std::lock_guard lock(hookLock_);
    onVideoHook_ = KeptHandler(std::move(handler));
}

void TCustomPlayer::SetOnFrameHook(TFrameHookEvent handler) {
    std::lock_guard lock(hookLock_);
    onFrameHook_ = KeptHandler(std::move(handler));
}

std::string TCustomPlayer::LastError() const {
    std::lock_guard lock(errorLock_);
    return lastError_;
}

void TCustomPlayer::SetLastError(const std::string& text) {
    std::lock_guard lock(errorLock_);
    lastError_ = text;
}

// Logs first and takes the error lock only inside SetLastError, so the lock is not held while
// logging. With setLastError false, the earlier LastError text stays.
void TCustomPlayer::ReportError(const std::string& msg, bool setLastError) {
    FFLogger().LogText(this, TLogLevel::llError, msg);
    if (setLastError) SetLastError(msg);
}

} // namespace rvn
