// The player component: the settings and reports that the player's routines
// use.

#include "player/FFPlay.h"

#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "media/SoundTouchStubs.h"

namespace rvn {

void RDFTContextDeleter::operator()(RDFTContext* context) const {
    av_rdft_end(context);
}

void SoundTouchDeleter::operator()(void* handle) const {
    if (soundtouch_destroyInstance) soundtouch_destroyInstance(handle);
}

VideoState::VideoState() = default;
VideoState::~VideoState() = default;

TCustomPlayer::TCustomPlayer() = default;
TCustomPlayer::~TCustomPlayer() = default;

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

void TCustomPlayer::SetSyncType(int value) {
    syncType_ = value;
    if (VideoState* is = CurrentState()) {
        is->av_sync_type = value;
        is->master_sync_valid = 0;
    }
}

void TCustomPlayer::SetPlaybackSpeed(double value) {
    playbackSpeed_ = value;
    if (VideoState* is = CurrentState()) set_clock_speed(this, &is->extclk, value);
}

double TCustomPlayer::Now() const {
    if (TimeSource) return TimeSource();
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

void TCustomPlayer::SetVideoSize(int width, int height) {
    std::lock_guard lock(rectLock_);
    videoSize_ = {width, height};
}

std::pair<int, int> TCustomPlayer::VideoSize() const {
    std::lock_guard lock(rectLock_);
    return videoSize_;
}

void TCustomPlayer::SetOnAudioHook(TAudioHookEvent handler) {
    std::lock_guard lock(hookLock_);
    onAudioHook_ = std::move(handler);
}

void TCustomPlayer::SetOnVideoHook(TVideoHookEvent handler) {
    std::lock_guard lock(hookLock_);
    onVideoHook_ = std::move(handler);
}

void TCustomPlayer::SetOnFrameHook(TFrameHookEvent handler) {
    std::lock_guard lock(hookLock_);
    onFrameHook_ = std::move(handler);
}

std::string TCustomPlayer::LastError() const {
    std::lock_guard lock(errorLock_);
    return lastError_;
}

void TCustomPlayer::ReportError(const std::string& msg, bool setLastError) {
    FFLogger().LogText(this, TLogLevel::llError, msg);
    if (setLastError) {
        std::lock_guard lock(errorLock_);
        lastError_ = msg;
    }
}

void TCustomPlayer::SetState(TPlayState state) {
    state_ = state;
}

void TCustomPlayer::UpdatePlayPosition() {}

void TCustomPlayer::DoAudioHook(VideoState* is, double pts, uint8_t* sample, int size) {
    if (!AudioHook) return;
    std::lock_guard lock(hookLock_);
    if (onAudioHook_)
        onAudioHook_(this, static_cast<int64_t>(pts * 1000000.0), sample, size, is->audio_tgt.freq,
                     is->audio_tgt.channels());
}

bool TCustomPlayer::DoVideoHook(VideoState*, const TPicture&, AVPixelFormat, int, int, double, const TPicture&) {
    return false;
}

void TCustomPlayer::DoFrameHook(VideoState*, const TPicture&, AVPixelFormat, int, int, double) {}

} // namespace rvn
