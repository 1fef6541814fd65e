// The player component: opening, stopping, pausing and seeking a file, the
// position report, the hooks, and the threads that deliver events.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FFPlay.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "platform/Exception.h"
#include "platform/ThreadPriority.h"

namespace rvn {
namespace {

// Which threads are the player's own: waiting for the player there would wait
// for itself.
thread_local const TCustomPlayer* playerThreadOf = nullptr;
// The player whose event thread this is: the play thread's end never waits
// for it, so it may wait for that end.
thread_local const TCustomPlayer* eventThreadOf = nullptr;

// The handlers of players that run on this thread now, innermost first.
class THandlerRun {
  public:
    THandlerRun(const TCustomPlayer* player, const char* name, bool hook = false)
        : player_(player), name_(name), hook_(hook) {
        innermost_ = this;
    }
    ~THandlerRun() { innermost_ = outer_; }
    THandlerRun(const THandlerRun&) = delete;
    THandlerRun& operator=(const THandlerRun&) = delete;

    // The name of a handler of player that runs on this thread; null when none.
    static const char* Of(const TCustomPlayer* player) {
        for (const THandlerRun* run = innermost_; run; run = run->outer_)
            if (run->player_ == player) return run->name_;
        return nullptr;
    }
    // The name of a hook of player that runs on this thread; null when none.
    static const char* HookOf(const TCustomPlayer* player) {
        for (const THandlerRun* run = innermost_; run; run = run->outer_)
            if (run->player_ == player && run->hook_) return run->name_;
        return nullptr;
    }

  private:
    static thread_local const THandlerRun* innermost_;
    const TCustomPlayer* player_;
    const char* name_;
    const bool hook_;
    const THandlerRun* outer_ = innermost_;
};
thread_local const THandlerRun* THandlerRun::innermost_ = nullptr;

// Names the thread that runs a handler of the host, for the time it runs.
class THandlerMark {
  public:
    explicit THandlerMark(std::atomic<std::thread::id>& mark)
        : mark_(mark), saved_(mark.exchange(std::this_thread::get_id())) {}
    ~THandlerMark() { mark_ = saved_; }
    THandlerMark(const THandlerMark&) = delete;
    THandlerMark& operator=(const THandlerMark&) = delete;

  private:
    std::atomic<std::thread::id>& mark_;
    std::thread::id saved_;
};

// The byte position of a queue's shown frame, read under the queue's lock:
// this runs on other threads than the queue's reader and writer.
int64_t last_pos_locked(FrameQueue* f) {
    std::lock_guard guard(f->mutex);
    return frame_queue_last_pos(f);
}

// Where a host's seek goes: a position before the start is the start, and a
// time position moves by the file's start time without overflowing.
int64_t seek_target(const VideoState* is, bool byBytes, int64_t pts) {
    const int64_t pos = std::max<int64_t>(pts, 0);
    return byBytes ? pos : av_sat_add64(pos, is->start_time);
}

// A frame's time (seconds) as microseconds from the file's start. A frame
// without one (an attached picture) is at its stream's start, else at 0.
int64_t stream_time(const VideoState* is, const AVStream* st, double seconds) {
    if (std::isfinite(seconds)) {
        const double us = std::clamp(seconds * 1000000.0, -0x1p62, 0x1p62);
        return av_sat_sub64(std::llround(us), is->start_time);
    }
    if (!st || st->start_time == AV_NOPTS_VALUE) return 0;
    return std::max<int64_t>(
        av_sat_sub64(av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q), is->start_time), 0);
}

// How far the pictures and sound that came since the last seek reach
// (seconds); infinite when none has come yet.
double pushed_data_end(VideoState* is) {
    double end = -INFINITY;
    if (is->video_st) end = std::fmax(end, frame_queue_pushed_end(&is->pictq));
    if (is->audio_st) end = std::fmax(end, frame_queue_pushed_end(&is->sampq));
    return end == -INFINITY ? INFINITY : end;
}

// Joins a thread that may be waiting for the main thread meanwhile.
void JoinPumping(std::thread& thread, const std::atomic<bool>& done) {
    if (!thread.joinable()) return;
    WaitPumping([&] { return done.load(); }, std::chrono::milliseconds(10));
    thread.join();
}

} // namespace

void TCustomPlayer::AbortInOwnHandler() const {
    // The handler's caller uses the player again once the handler returns, so
    // nothing can make this destruction safe: stop before anything is freed.
    const char* handler = THandlerRun::Of(this);
    if (!handler) return;
    std::fprintf(stderr,
                 "Fatal: the player was destroyed inside its own %s handler; destroy it only after the "
                 "handler has returned.\n",
                 handler);
    std::fflush(stderr);
    std::abort();
}

class TCustomPlayer::THostCall {
  public:
    explicit THostCall(TCustomPlayer& player) : player_(player), entered_(player.EnterHostCall()) {}
    ~THostCall() {
        if (entered_) player_.LeaveHostCall();
    }
    THostCall(const THostCall&) = delete;
    THostCall& operator=(const THostCall&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    TCustomPlayer& player_;
    const bool entered_;
};

bool TCustomPlayer::EnterHostCall() {
    const std::thread::id here = std::this_thread::get_id();
    THostCaller& c = hostCaller_;
    std::unique_lock guard(c.lock);
    while (c.depth > 0 && c.thread != here) {
        // The other thread's call may be waiting for this handler to return.
        if (THandlerRun::Of(this)) return false;
        if (IsMainThread()) {
            // It may be waiting for the main thread too.
            guard.unlock();
            CheckSynchronize(std::chrono::milliseconds(10));
            guard.lock();
        } else {
            c.left.wait(guard);
        }
    }
    c.thread = here;
    c.depth++;
    return true;
}

void TCustomPlayer::LeaveHostCall() {
    THostCaller& c = hostCaller_;
    std::lock_guard guard(c.lock);
    if (--c.depth == 0) c.thread = {};
    c.left.notify_all();
}

bool TCustomPlayer::RefuseHostCall() {
    ReportError("Another thread is opening or stopping a file.", true);
    return false;
}

TCustomPlayer::TCustomPlayer() {
    ResetPlayOptions();
}

TCustomPlayer::~TCustomPlayer() {
    ShutDown();
}

void TCustomPlayer::ShutDown() {
    AbortInOwnHandler();
    const THostCall call(*this);
    // No handler of the host runs any more; those running end before their
    // threads are joined, and only then are the handlers dropped.
    destroying_ = true;
    SetOnAudioHook({});
    SetOnVideoHook({});
    SetOnFrameHook({});
    Stop(true); // ends an open in progress too, and joins what it started
    JoinPlayThread();
    JoinFailThread();
    ClearOwnerEvents();
    StopEventThread();
    OnPosition = {};
    OnState = {};
    // SDL's own threads end before its library can go.
    if (sdlStarted_) QuitSDL();
}

bool TCustomPlayer::LoadAVLib(const std::string& path, bool loadSDL) {
    if (!path.empty()) FFLoader().SetLibraryPath(path);
    if (!FFLoader().LoadLibs(PlayerLibraries)) {
        SetLastError(FFLoader().LastError());
        return false;
    }
    Options.init_opts();
    load_sdl = loadSDL;
    if (!loadSDL) return true;
    const bool loaded = SDL.Loaded() || SDL.Load(FFLoader().LibraryPath(), SDLLibraryFileName);
    if (!loaded) SetLastError(SDL.LastErrMsg());
    FFLoader().LoadLib(TLibIndex::SoundTouch); // optional: speed changes need it
    return loaded;
}

bool TCustomPlayer::Open(const std::string& fileName, TPlayerHost* host, bool paused) {
    return OpenFile(fileName, host, paused, true);
}

bool TCustomPlayer::OpenFile(const std::string& fileName, TPlayerHost* host, bool paused, bool wait) {
    // The hook's thread is one that the stop of the file before waits for.
    if (const char* hook = THandlerRun::HookOf(this)) {
        ReportError(StrFmt("A file cannot be opened inside %s: open it after the hook has returned.", hook));
        return false;
    }
    TEventDelivery* started = nullptr;
    bool opened;
    {
        const THostCall call(*this);
        if (!call) return RefuseHostCall();
        opened = OpenFileHeld(fileName, host, paused, wait, started);
    }
    // Only once this host call is over may a handler of the new file open the
    // next one: a handler's call is refused while another thread's goes on.
    // The delivery is not touched after its release: the next open may end it
    // at once.
    if (started) Release(*started);
    return opened;
}

bool TCustomPlayer::OpenFileHeld(const std::string& fileName, TPlayerHost* host, bool paused, bool wait,
                                 TEventDelivery*& started) {
    if (!MayWaitForPlayback() || opening.exchange(true)) {
        ReportError("Current trying open is not completed.", true);
        return false;
    }
    const uint64_t serial = ++openSerial_;
    const auto refuse = [this](const char* msg) {
        ReportError(msg, true);
        opening = false;
        return false;
    };
    if (!FFLoader().LibsLoaded(PlayerLibraries)) return refuse("FFmpeg libraries not loaded.");
    if (!SDL.Loaded()) return refuse("SDL not loaded.");

    reopening = true;
    Stop(true);
    JoinPlayThread();
    reopening = false;
    // Read only now: the previous file's play thread rebuilds the options as it ends.
    int64_t flags = 0;
    if (Options.sws_opts && av_opt_get_int(Options.sws_opts.get(), "sws_flags", 0, &flags) >= 0)
        sws_flags = flags;
    UpdateDisplayRect({});
    StopEventThread();
    JoinFailThread();
    ClearOwnerEvents();
    last_reported_pos = AV_NOPTS_VALUE;
    {
        std::lock_guard guard(errorLock_);
        lastError_.clear();
        lastOnceMessage_.clear();
    }
    if (IsMainThread()) CheckSynchronize();

    {
        // One player at a time starts SDL.
        static std::mutex sdlStartLock;
        std::lock_guard guard(sdlStartLock);
        if (!InitSDL(this, DisableDisplay ? nullptr : host)) {
            opening = false;
            return false;
        }
        sdlStarted_ = true;
    }
    if (!DisableDisplay) {
        const SDL_VideoInfo* info = SDL.SDL_GetVideoInfo();
        fs_screen_width = info ? info->current_w : 0;
        fs_screen_height = info ? info->current_h : 0;
    }
    host_ = DisableDisplay ? nullptr : host;
    {
        std::lock_guard guard(countsLock_);
        counts_ = {};
        lastShownSerial_ = -1;
    }
    exitRequested_ = false;
    openPausePending_ = paused;
    stopRequested_ = false;
    awaitingPlayState_ = true;
    rangeAction_.Reset();
    // Before the state can be current: a stop from now on waits for this
    // open's play thread.
    playStopped_.ResetEvent();
    // A DisableDisplay open plays no video, for this open only.
    const bool opened =
        stream_open(this, fileName, file_iformat, paused, wait, DisableVideo || DisableDisplay);
    if (!opened) {
        if (wait) JoinFailThread(); // OnOpenFailed comes before Open returns
        host_ = nullptr;
        QuitSDL();
        if (openSerial_ == serial) opening = false;
        return false;
    }
    fileName_ = fileName;
    if (wait) started = StartPlayback();
    return true;
}

TCustomPlayer::TEventDelivery* TCustomPlayer::StartPlayback() {
    VideoState* is = CurrentState();
    if (!is) return nullptr;
    // The option state is not made afresh here: the decoder threads read it.
    decoder_.SetFormatContext(is->ic);
    Deliver([this] { DoFileOpen(); }, openHandlerThread_, "OnFileOpen");
    auto delivery = std::make_unique<TEventDelivery>();
    TEventDelivery* d = delivery.get();
    d->thread = std::thread([this, d] {
        EnterPlayerThread("rvn-event");
        eventThreadOf = this;
        RunEventThread(*d);
        d->done = true;
    });
    eventDelivery_ = std::move(delivery);
    try {
        play_thread_started = false;
        playThread_ = std::thread([this] {
            EnterPlayerThread("rvn-play");
            RunPlayThread();
        });
        WaitPumping([this] { return play_thread_started.load(); }, std::chrono::milliseconds(10));
    } catch (...) {
        Release(*d);
        throw;
    }
    // Only now may a handler open the next file, once the caller releases
    // the delivery.
    opening = false;
    return d;
}

void TCustomPlayer::DoFileOpen() {
    VideoState* is = CurrentState();
    if (!is) return;
    // In a host window the picture fills the window as it is now, unless the
    // handler asks for another size.
    TPlayerHost* host = Host();
    int width = host ? 0 : ScreenWidth.load(), height = host ? 0 : ScreenHeight.load();
    if (OnFileOpen) {
        const bool video = is->video_st && is->video_st.load()->codecpar->width > 0;
        OnFileOpen(this, is->is_image ? 0 : is->duration, video ? is->video_st.load()->codecpar->width : -1,
                   video ? is->video_st.load()->codecpar->height : -1, width, height);
    }
    if (host && (width == 0 || height == 0)) {
        width = host->PixelWidth();
        height = host->PixelHeight();
    }
    ScreenWidth = width;
    ScreenHeight = height;
}

void TCustomPlayer::Stop(bool wait) {
    // A handler of the open runs inside it: the open goes on once it returns,
    // and plays nothing.
    if (!wait || !MayWaitForPlayback() || InOpenHandler()) {
        RequestStop();
        return;
    }
    const THostCall call(*this);
    if (!call) {
        RefuseHostCall();
        return;
    }
    RequestStop();
    // An open in progress ends first: it fails, or it had reached playback
    // before the request and is stopped as an open file.
    if (!reopening) WaitPumping([this] { return !opening.load(); }, std::chrono::milliseconds(10));
    if (CurrentState()) WaitForStop();
    JoinPlayThread();
    JoinFailThread();
}

void TCustomPlayer::RequestStop() {
    TPlayerLocked locked(this);
    VideoState* is = CurrentState();
    if (!is) {
        io_start_time = 0;
        if (VideoState* opening_is = OpeningState()) request_abort(opening_is);
        return;
    }
    stopRequested_ = true; // nothing moves for the host any more
    // What the host sets after the stop is for the next file; an open keeps
    // what was set for it.
    if (!reopening) ResetFileSettings();
    if (is->paused) stream_toggle_pause(this, is);
    is->step = false;
    push_quit_event(this, is);
}

void TCustomPlayer::WaitForStop() {
    // Ask again every 100 ms; after a second with the read thread blocked in
    // a read, or after two seconds anyway, make everything give up: the play
    // thread then leaves at its next pass.
    const auto start = std::chrono::steady_clock::now();
    while (!playStopped_.IsSet() && CurrentState()) {
        if (IsMainThread())
            CheckSynchronize(std::chrono::milliseconds(100));
        else
            playStopped_.WaitFor(100);
        if (playStopped_.IsSet() || !LockPlayer(100)) continue;
        if (VideoState* is = CurrentState()) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if ((waited > std::chrono::seconds(1) && is->reading) || waited > std::chrono::seconds(2)) {
                request_abort(is);
                io_start_time = 0;
                exitRequested_ = true;
            } else {
                push_quit_event(this, is);
            }
        }
        UnlockPlayer();
    }
    JoinPlayThread();
}

bool TCustomPlayer::AudioFormat(int& rate, int& channels) {
    LockPlayer();
    VideoState* is = CurrentState();
    const bool sound = is && is->audio_st;
    if (sound) {
        rate = is->audio_tgt.freq;
        channels = is->audio_tgt.channels();
    }
    UnlockPlayer();
    return sound;
}

bool TCustomPlayer::Paused() const {
    PlayerLock.Acquire();
    const VideoState* is = CurrentState();
    const bool paused = !is || is->paused;
    PlayerLock.Release();
    return paused;
}

void TCustomPlayer::Pause() {
    LockPlayer();
    VideoState* is = CurrentState();
    const bool act = is && !is->paused;
    if (act) {
        stream_toggle_pause(this, is);
        is->step = false;
        // Paused, the position is the picture held: the clock had run on past
        // it since it was shown.
        UpdatePlayPosition();
    }
    UnlockPlayer();
    if (act) SetState(TPlayState::psPause);
}

void TCustomPlayer::Resume() {
    LockPlayer();
    VideoState* is = CurrentState();
    const bool act = is && is->paused;
    if (act) {
        stream_toggle_pause(this, is);
        is->step = false;
    }
    UnlockPlayer();
    if (act) SetState(TPlayState::psResume);
}

void TCustomPlayer::Seek(TSeekFlags flags, bool wait, int64_t pts) {
    if (pts == AV_NOPTS_VALUE) return;
    LockPlayer();
    VideoState* is = CurrentState();
    // Positions count from the file's start, as OnPosition gives them.
    if (is)
        stream_seek(this, is, SeekFlagsToAVSeekFlags(flags), false,
                    seek_target(is, flags.Has(TSeekFlag::sfByte), pts), 0);
    UnlockPlayer();
    // Inside a hook the seek does not wait: the picture would come from the
    // hook's own thread, or from one that waits for it.
    if (is && wait && MayWaitForPlayback()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeout());
        WaitPumping([&] { return SeekShown(is) || std::chrono::steady_clock::now() > deadline; },
                    std::chrono::milliseconds(10));
    }
}

bool TCustomPlayer::SeekShown(const VideoState* seeking) {
    TPlayerLocked locked(this);
    VideoState* is = CurrentState();
    if (is != seeking || is->read_loop_ended) return true; // nobody performs it any more
    if (is->seek_req || !SeekDoneEvent.IsSet()) return false;
    if (!is->video_st) return true;
    // The video decoder took the end of the new position's packets: every
    // picture of it has been queued, and there may be none (past the end).
    if (is->viddec.finished == is->videoq.serial) return true;
    // The slot that CurrentFrame reads holds a picture of the new position
    // (the read thread's seek began a new serial), and a paused seek's
    // picture at its target has been shown.
    const QueuedFrame* vp = frame_queue_peek_last_pushed(&is->pictq);
    return vp && vp->serial == is->videoq.serial && is->paused_seek_state.Is(TPausedSeek::None);
}

void TCustomPlayer::ResetPlayOptions() {
    screen = nullptr;
    state_ = TPlayState::psStop;
    last_reported_pos = AV_NOPTS_VALUE;
    currentPTS_ = -1;
    current_byte_pos = -1;
    for (std::string& spec : wanted_stream_spec)
        spec.clear();
    seek_by_bytes = TAutoChoice::Auto;
    if (!reopening) {
        // A file that ended without a stop: its settings end with it.
        if (!stopRequested_) ResetFileSettings();
        if (FFLoader().LibsLoaded(PlayerLibraries)) Options.init_opts();
    }
    SeekDoneEvent.SetEvent();
    Seeking = false;
}

void TCustomPlayer::ResetFileSettings() {
    file_iformat = nullptr;
    play_start = AV_NOPTS_VALUE;
    play_duration = AV_NOPTS_VALUE;
    end_action = TEndAction::PauseAndRewind;
    audio_codec_name.clear();
    video_codec_name.clear();
    subtitle_codec_name.clear();
}

void TCustomPlayer::ReportOnce(TLogLevel level, const char* msg) {
    // The libraries ask the interrupt again and again while they unwind.
    {
        std::lock_guard guard(errorLock_);
        if (lastOnceMessage_ == msg) return;
        lastOnceMessage_ = msg;
        lastError_ = msg;
    }
    FFLogger().LogText(this, level, msg);
}

void TCustomPlayer::SetAspectRatio(float value) {
    if (value == AspectRatio.exchange(value)) return;
    LockPlayer();
    if (VideoState* is = CurrentState()) push_relayout_event(this, is);
    UnlockPlayer();
}

bool TCustomPlayer::LockPlayer(uint32_t timeoutMs) {
    const TWaitResult result = PlayerLock.WaitFor(timeoutMs);
    return result == TWaitResult::wrSignaled || result == TWaitResult::wrAbandoned;
}

void TCustomPlayer::ClearOpeningState(VideoState* is) {
    VideoState* expected = is;
    opening_stream_.compare_exchange_strong(expected, nullptr);
}

bool TCustomPlayer::OpenDone(VideoState* is) {
    opening_stream_ = is;
    {
        // A stop either finds the file open or has ended its open, also while
        // a waiting caller has yet to start playback: an open that a stop
        // ended never reaches the host's decoder.
        TPlayerLocked locked(this);
        if (is->abort_request) return false;
        SetCurrentState(is);
    }
    if (is->open_start_threads) return true;
    try {
        // The read thread holds no host call.
        if (TEventDelivery* started = StartPlayback()) Release(*started);
    } catch (...) {
        // Not open after all: the read thread fails the open.
        TPlayerLocked locked(this);
        SetCurrentState(nullptr);
        throw;
    }
    return true;
}

void TCustomPlayer::DetachDecoder(AVFormatContext* ic) {
    // The host reads the decoder in its own thread: detach it there, before
    // the context is closed.
    const auto detach = [this, ic] {
        if (decoder_.FormatContext() == ic) decoder_.SetFormatContext(nullptr);
    };
    if (TriggerEventInMainThread && !destroying_)
        RunInMainThread(detach);
    else
        detach();
}

void TCustomPlayer::DoBeforeFindStreamInfo() {
    AVFormatContext* ic = probedContext_.load();
    if (OnBeforeFindStreamInfo && ic)
        Deliver([this, ic] { OnBeforeFindStreamInfo(this, ic); }, openHandlerThread_,
                "OnBeforeFindStreamInfo");
}

void TCustomPlayer::StartFailThread(VideoState* is, bool callerFrees) {
    const uint64_t serial = openSerial_;
    failThreadDone_ = false;
    std::lock_guard guard(failThreadLock_);
    failThread_ = std::thread([this, is, callerFrees, serial] {
        { std::lock_guard stored(failThreadLock_); }
        EnterPlayerThread("rvn-fail");
        try {
            if (!callerFrees) free_stream_state(this, is); // joins the read thread, which is ending
            Deliver(
                [this] {
                    if (OnOpenFailed) OnOpenFailed(this);
                },
                openHandlerThread_, "OnOpenFailed");
        } catch (...) {
            ReportThreadException("FailThread", false); // LastError keeps why the open failed
        }
        if (openSerial_ == serial) opening = false;
        failThreadDone_ = true;
    });
}

void TCustomPlayer::JoinFailThread() {
    JoinPumping(failThread_, failThreadDone_);
}

void TCustomPlayer::QuitSDL() {
    sdlStarted_ = false;
    if (SDL.SDL_Quit) SDL.SDL_Quit();
}

void TCustomPlayer::JoinPlayThread() {
    if (!playThread_.joinable() || !MayWaitForPlayback()) return;
    WaitPumping([this] { return playStopped_.IsSet(); }, std::chrono::milliseconds(10));
    playThread_.join();
}

bool TCustomPlayer::MayWaitForPlayback() const {
    return playerThreadOf != this || eventThreadOf == this;
}

bool TCustomPlayer::InOpenHandler() const {
    return openHandlerThread_ == std::this_thread::get_id();
}

void TCustomPlayer::EnterPlayerThread(const char* name) {
    SetCurrentThreadName(name);
    playerThreadOf = this;
}

void TCustomPlayer::Deliver(const std::function<void()>& fn, std::atomic<std::thread::id>& handler,
                            const char* name) {
    if (destroying_) return;
    const auto run = [this, &fn, &handler, name] {
        THandlerMark mark(handler);
        const THandlerRun running(this, name);
        fn();
    };
    if (TriggerEventInMainThread)
        RunInMainThread(run);
    else
        run();
}

void TCustomPlayer::SetState(TPlayState state) {
    state_ = state;
    if (OnState)
        PushOwnerEvent({TOwnerEvent::StateEvent, static_cast<int>(state), 0});
    else if (state == TPlayState::psStop)
        PushOwnerEvent({TOwnerEvent::QuitEvent, 0, 0});
}

void TCustomPlayer::Release(TEventDelivery& d) {
    d.released = true;
    d.released.notify_all();
}

void TCustomPlayer::RunEventThread(TEventDelivery& d) {
    d.released.wait(false);
    bool stopDelivered = false;
    try {
        stopDelivered = DeliverOwnerEvents(d);
    } catch (...) {
        // A handler failed: the file ends.
        ReportThreadException("EventThread", true);
        Stop(false);
    }
    if (stopDelivered || d.retired) return;
    try {
        DeliverState(d, TPlayState::psStop);
    } catch (...) {
        ReportThreadException("EventThread", false);
    }
}

void TCustomPlayer::DeliverState(TEventDelivery& d, TPlayState state) {
    if (state == TPlayState::psStop) d.stopDelivered = true;
    Deliver(
        [this, state] {
            if (OnState) OnState(this, state);
        },
        d.handlerThread, "OnState");
}

bool TCustomPlayer::DeliverOwnerEvents(TEventDelivery& d) {
    while (!d.terminated) {
        const TOwnerEvent e = PopOwnerEvent();
        if (e.Kind == TOwnerEvent::PositionEvent)
            Deliver(
                [this, pts = e.PTS] {
                    if (OnPosition) OnPosition(this, pts);
                },
                d.handlerThread, "OnPosition");
        if (e.Kind == TOwnerEvent::StateEvent) {
            const auto state = static_cast<TPlayState>(e.State);
            DeliverState(d, state);
            if (state == TPlayState::psStop) return true;
        }
        if (e.Kind == TOwnerEvent::QuitEvent) break;
        while (!d.terminated && ownerEvents_.Pending().WaitFor(100) != TWaitResult::wrSignaled) {
        }
    }
    return false;
}

void TCustomPlayer::StopEventThread() {
    if (eventDelivery_) {
        eventDelivery_->terminated = true;
        // The start that made it may still be handing it over.
        eventDelivery_->released.wait(false);
        ownerEvents_.Pending().SetEvent();
        retiredDeliveries_.push_back(std::move(eventDelivery_));
    }
    const std::thread::id here = std::this_thread::get_id();
    std::erase_if(retiredDeliveries_, [&](const std::unique_ptr<TEventDelivery>& d) {
        if (d->handlerThread != here) {
            JoinPumping(d->thread, d->done);
            return true;
        }
        // Its handler runs here and opens the next file: the thread ends
        // once the handler returns, and the end of its file is told now,
        // before anything of the next one.
        if (!d->retired.exchange(true) && !d->stopDelivered) DeliverState(*d, TPlayState::psStop);
        return false;
    });
}

void TCustomPlayer::RunPlayThread() {
    {
        // Positions and the end held back until now follow psPlay.
        std::lock_guard guard(positionLock_);
        SetState(TPlayState::psPlay);
        awaitingPlayState_ = false;
    }
    try {
        event_loop(this);
    } catch (...) {
        ReportThreadException("PlayThread", true);
        do_exit(this); // not under the player lock, as the loop's own close
    }
    SetState(TPlayState::psStop);
    playStopped_.SetEvent();
}

void TCustomPlayer::ReportThreadException(const char* thread, bool setLastError) {
    std::string text = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    ReportError(StrFmt("%s Exception: %s", thread, text.c_str()), setLastError);
}

void TCustomPlayer::UpdatePlayPosition() {
    VideoState* is = CurrentState();
    if (!is) return;
    std::lock_guard guard(positionLock_);
    ReportPosition(is);
}

void TCustomPlayer::ReportPosition(VideoState* is) {
    // Nothing moves before psPlay, after a stop, or after the end (short of
    // a seek).
    if (is->is_image || stopRequested_ || awaitingPlayState_ || is->end_reported) return;
    Clock* clock = nullptr;
    FrameQueue* own = nullptr;
    FrameQueue* other = nullptr;
    // While paused the picture shown is the position: after a paused open or
    // a paused seek only that one picture is shown, and no sound plays.
    if (is->video_st && (!is->audio_st || is->pictures_queued > 1 || is->paused)) {
        clock = &is->vidclk;
        own = &is->pictq;
        other = &is->sampq;
    } else if (is->audio_st && is->audio_since_seek == 1) {
        clock = &is->audclk;
        own = &is->sampq;
        other = &is->pictq;
    } else {
        return;
    }
    // A clock of an older serial still tells where playback is; one never
    // set tells nothing yet.
    double value = get_clock_any_serial(this, clock);
    if (std::isnan(value)) return;
    // A clock runs on while an input stalls: the position stays within the
    // pictures and sound that came.
    if (clock->Get().serial == *clock->queue_serial) value = std::min(value, pushed_data_end(is));
    // A clock a little before the file's start (sound that starts with
    // priming samples) still reads as its start.
    int64_t position = std::max<int64_t>(std::llround(value * 1000000.0) - is->start_time, 0);
    int64_t byte_pos = last_pos_locked(own);
    if (byte_pos < 0) byte_pos = last_pos_locked(other);
    if (byte_pos < 0 && is->ic && is->ic->pb) byte_pos = avu::avio_tell(is->ic->pb);
    current_byte_pos = byte_pos;
    if (clock == &is->audclk && is->audio_duration > 0 && position >= is->audio_duration &&
        position < is->duration)
        position = is->duration;
    currentPTS_ = position;
    if (is->duration > 0 && position >= is->duration) {
        position = is->duration;
        if (position != last_reported_pos) last_reported_pos = 0;
    }
    const int64_t last = last_reported_pos;
    // The audio clock leads the first reports, and may be ahead of the video
    // clock that takes over once pictures come: short of a seek (a new serial)
    // the position never steps back.
    const int serial = clock->Get().serial;
    if (last != AV_NOPTS_VALUE && serial == reportedSerial_ && position < last) position = last;
    if (last == AV_NOPTS_VALUE || std::llabs(position - last) > pos_event_threshold) {
        last_reported_pos = position;
        reportedSerial_ = serial;
        if (OnPosition) PushOwnerEvent({TOwnerEvent::PositionEvent, 0, position});
    }
    const int64_t start = play_start, duration = play_duration;
    if (duration == AV_NOPTS_VALUE) return;
    const int64_t end = start == AV_NOPTS_VALUE ? duration : av_sat_add64(start, duration);
    // The range action runs once, on the play thread.
    if (position < end) rangeAction_.Move(TRangeAction::Rewound, TRangeAction::Armed);
    if (position >= end) rangeAction_.Move(TRangeAction::Armed, range_action_of(end_action));
}

bool TCustomPlayer::ReportEnd(VideoState* is) {
    // Under the position report's lock: a report in progress comes before
    // the end, and none of this end comes after it.
    std::lock_guard guard(positionLock_);
    if (awaitingPlayState_) return false;
    if (is == CurrentState()) ReportPosition(is); // where it ended, before psEnd
    is->end_reported = true;
    SetState(TPlayState::psEnd);
    return true;
}

void TCustomPlayer::RunRangeAction() {
    const TRangeAction action = rangeAction_.Get();
    if (!rangeAction_.Move(action, TRangeAction::Ran)) return; // not due, or taken already
    const auto rewind = [this] {
        if (const int64_t start = play_start; start != AV_NOPTS_VALUE)
            Seek({}, false, start);
        else
            Seek({TSeekFlag::sfAny}, false, 0);
    };
    if (action == TRangeAction::Stop) Stop(false);
    if (action == TRangeAction::Pause || action == TRangeAction::PauseAndRewind) Pause();
    if (action == TRangeAction::Rewind || action == TRangeAction::PauseAndRewind) {
        rewind();
        // A rewind starts a new range once a position inside it comes.
        rangeAction_.Move(TRangeAction::Ran, TRangeAction::Rewound);
    }
}

void TCustomPlayer::DoAudioHook(VideoState* is, double pts, uint8_t* sample, int size) {
    if (!AudioHook || !is) return;
    std::lock_guard lock(hookLock_);
    // The handler may replace itself: this call keeps it to its end.
    const std::shared_ptr<TAudioHookEvent> handler = onAudioHook_;
    const THandlerRun running(this, "OnAudioHook", true);
    if (handler)
        (*handler)(this, stream_time(is, is->audio_st, pts), sample, size, is->audio_tgt.freq,
                   is->audio_tgt.channels());
}

void TCustomPlayer::DoFrameHook(VideoState* is, const TPicture& picture, AVPixelFormat pixFmt, int width,
                                int height, double pts) {
    if (!FrameHook || !is) return;
    std::lock_guard guard(hookLock_);
    const std::shared_ptr<TFrameHookEvent> handler = onFrameHook_;
    if (!handler) return;
    const THandlerRun running(this, "OnFrameHook", true);
    try {
        (*handler)(this, picture.data, picture.linesize, pixFmt, width, height,
                   stream_time(is, is->video_st, pts));
    } catch (const std::exception& e) {
        FFLogger().LogText(this, TLogLevel::llError, std::string("Error occurs OnFrameHook: ") + e.what());
    }
}

bool TCustomPlayer::DoVideoHook(VideoState* is, const TPicture& picture, AVPixelFormat pixFmt,
                                const TColourDetails& colours, int width, int height, double pts,
                                const TPicture& output) {
    if (!VideoHook || !is) return false;
    std::lock_guard guard(hookLock_);
    const std::shared_ptr<TVideoHookEvent> handler = onVideoHook_;
    if (!handler) return false;
    if (!hookConverter_.ToRGB(picture, pixFmt, width, height, true, colours)) {
        FFLogger().LogText(this, TLogLevel::llError, hookConverter_.LastError);
        return false;
    }
    bool update = true;
    const THandlerRun running(this, "OnVideoHook", true);
    try {
        (*handler)(this, hookConverter_.Bitmap(), stream_time(is, is->video_st, pts), update);
    } catch (const std::exception& e) {
        FFLogger().LogText(this, TLogLevel::llError, std::string("Error occurs OnVideoHook: ") + e.what());
        return false;
    }
    if (!update) return false;
    hookConverter_.BitmapToPicture();
    if (!hookConverter_.FromRGB(output, pixFmt, width, height, colours)) {
        FFLogger().LogText(this, TLogLevel::llError, hookConverter_.LastError);
        return false;
    }
    return true;
}

TBitmap TCustomPlayer::CurrentFrame(int64_t* pts) {
    TBitmap bitmap;
    if (pts) *pts = AV_NOPTS_VALUE;
    LockPlayer();
    VideoState* is = CurrentState();
    // The slot's overlay may be freed meanwhile (a new size, the end): read it
    // only under the player lock and only when it is still there. Before the
    // first picture is pushed the slot is the video decoder's.
    if (is && is->video_st) {
        std::lock_guard guard(frameConverterLock_);
        const QueuedFrame* vp = frame_queue_peek_last_pushed(&is->pictq);
        SDL_Overlay* bmp = vp ? vp->bmp.get() : nullptr;
        if (bmp && SDL.SDL_LockYUVOverlay(bmp) == 0) {
            TPicture yuv{};
            // The overlay's planes are Y, V, U.
            const int order[3] = {0, 2, 1};
            for (int i = 0; i < 3; i++) {
                yuv.data[i] = bmp->pixels[order[i]];
                yuv.linesize[i] = bmp->pitches[order[i]];
            }
            if (frameConverter_.ToRGB(yuv, AV_PIX_FMT_YUV420P, vp->width, vp->height, true, vp->colours)) {
                bitmap = frameConverter_.Bitmap();
                if (pts) *pts = stream_time(is, is->video_st, vp->pts);
            }
            SDL.SDL_UnlockYUVOverlay(bmp);
        }
    }
    UnlockPlayer();
    return bitmap;
}

void TCustomPlayer::PushSDLEvent(int type, VideoState* is, int width, int height) {
    if (!is) return;
    // SDL_Quit may run meanwhile on the play thread: push only while the state
    // is still the player's, under the player lock. A state being closed
    // (whose closer may hold the lock and wait for us) needs no event.
    while (!LockPlayer(10))
        if (is->abort_request) return;
    if ((is == CurrentState() || is == OpeningState()) && SDL.Loaded()) {
        SDL_Event event{};
        event.type = static_cast<Uint8>(type);
        if (type == SDL_VIDEORESIZE) {
            event.resize.w = width;
            event.resize.h = height;
        } else {
            event.user.data1 = is;
        }
        SDL.SDL_PushEvent(&event);
    }
    UnlockPlayer();
}

void TCustomPlayer::HostResized(int width, int height) {
    // A window squeezed to nothing keeps its last picture size.
    if (width <= 0 || height <= 0) return;
    PushSDLEvent(SDL_VIDEORESIZE, CurrentState(), width, height);
}

void TCustomPlayer::HostExposed() {
    PushSDLEvent(SDL_VIDEOEXPOSE, CurrentState());
}

TFrameCounts TCustomPlayer::FrameCounts() const {
    std::lock_guard guard(countsLock_);
    return counts_;
}

bool TCustomPlayer::Screenshot(TBitmap& out, uint32_t timeoutMs) {
    {
        std::lock_guard guard(screenshotLock_);
        screenshotAsked_ = true;
        screenshotTaken_.ResetEvent();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    WaitPumping([&] { return screenshotTaken_.IsSet() || std::chrono::steady_clock::now() > deadline; },
                std::chrono::milliseconds(10));
    std::lock_guard guard(screenshotLock_);
    screenshotAsked_ = false;
    if (!screenshotTaken_.IsSet()) return false;
    out = screenshot_;
    return true;
}

void TCustomPlayer::VideoDisplay(VideoState* is) {
    CountShownPicture(is);
    video_display(this, is);
}

void TCustomPlayer::CountShownPicture(VideoState* is) {
    if (!is->video_st || (frame_queue_nb_remaining(&is->pictq) == 0 && !is->pictq.rindex_shown)) return;
    const QueuedFrame* vp = frame_queue_peek_last(&is->pictq);
    if (!vp->bmp) return;
    std::lock_guard guard(countsLock_);
    // A redisplay of the same picture (expose, pause) is not a new one.
    if (vp->serial == lastShownSerial_ && vp->pts == lastShownPts_) return;
    lastShownSerial_ = vp->serial;
    lastShownPts_ = vp->pts;
    counts_.Shown++;
}

void TCustomPlayer::AfterRefresh(VideoState* is) {
    // A file opened paused says so once its first picture is shown (after
    // that picture's position).
    if (is && openPausePending_ && is->paused &&
        (is->open_paused_state.Is(TOpenPaused::None) || !is->video_st)) {
        openPausePending_ = false;
        SetState(TPlayState::psPause);
    }
    if (is) {
        std::lock_guard guard(countsLock_);
        counts_.Early = is->frame_drops_early;
        counts_.Late = is->frame_drops_late;
    }
    TakeScreenshotIfAsked();
}

void TCustomPlayer::TakeScreenshotIfAsked() {
    std::lock_guard guard(screenshotLock_);
    if (!screenshotAsked_ || !screen || screen->format->BitsPerPixel != 32) return;
    std::lock_guard display(DisplayLock);
    screenshot_.SetSize(screen->w, screen->h, 32);
    for (int y = 0; y < screen->h; y++)
        memcpy(screenshot_.Row(y), static_cast<uint8_t*>(screen->pixels) + y * screen->pitch,
               static_cast<size_t>(screen->w) * 4);
    screenshotAsked_ = false;
    screenshotTaken_.SetEvent();
}

} // namespace rvn
