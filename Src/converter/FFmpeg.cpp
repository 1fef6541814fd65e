/*
 * Carries one conversion task through its life: start, pause, resume, stop, terminate callback,
 * cleanup. Start runs ExecuteConversion in a new thread or in the caller's, DoConvert does the
 * work and DoTerminate reports the end; a task stopped before it started goes through
 * ExecuteTerminate instead. The run flags are shared between threads under FStateLock, while two
 * events, FConvertDone and FTerminateDone, tell waiters that an ending is complete, callback
 * included. Failures become the task's exception message instead of leaving the thread. A task
 * runs once: nothing here clears FTerminated, and Start returns when it is set.
 */
#include "converter/FFmpeg.h"

#include <algorithm>
#include <system_error>

#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "platform/MainThread.h"
#include "platform/ReadFileGuard.h"
#include "platform/Text.h"

namespace rvn {
namespace {

void AddCodec(std::vector<AVCodecContext*>& list, AVCodecContext* context) {
    std::lock_guard guard(CodecListLock());
    list.push_back(context);
}

// A context missing from the list is no error: a drain may have emptied the list before the
// removal comes.
void RemoveCodec(std::vector<AVCodecContext*>& list, AVCodecContext* context) {
    std::lock_guard guard(CodecListLock());
    const auto found = std::find(list.begin(), list.end(), context);
    if (found != list.end()) list.erase(found);
}

// Sets the event when the scope ends, however it ends.
struct TSignalOnExit {
    TEvent& event;
    ~TSignalOnExit() { event.SetEvent(); }
};

} // namespace

// One lock serves the codec lists of every task. As a function-local static it is created on first
// use, safely even when two threads come at once.
std::mutex& CodecListLock() {
    static std::mutex lock;
    return lock;
}

// Destroying a joinable std::thread would end the program, and a thread cannot join itself. So
// when the owner is freed on the very thread held here, the thread is detached and runs out alone.
TTaskThread::~TTaskThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

TConvertThread::TConvertThread(TCustomFFmpeg& task, TThreadPriority priority)
    : TTaskThread([&task, priority] {
          if (priority != TThreadPriority::tpNormal) SetCurrentThreadPriority(priority);
          task.ExecuteConversion();
      }) {}

TDoTerminateThread::TDoTerminateThread(TCustomFFmpeg& task)
    : TTaskThread([&task] { task.ExecuteTerminate(); }) {}

TCustomFFmpeg::TCustomFFmpeg() {
    FFLoader().CheckLibsLoaded(EncoderLibraries);
}

// Both events are waited for before the threads are joined, because these waits keep running the
// main thread's queued calls and a plain join does not: a callback waiting for the main thread
// would block the join forever.
TCustomFFmpeg::~TCustomFFmpeg() {
    try {
        if (OnDestroy) OnDestroy(*this);
    } catch (...) {
        ReportException("The destroy callback of a conversion task failed", std::current_exception());
    }
    Break(true);
    WaitPumpingFor(FTerminateDone);
    convertThread_.reset();
    terminateThread_.reset();
    try {
        FinalCleanup();
    } catch (...) {
        ReportException("Cleaning up a conversion task failed", std::current_exception());
    }
}

// Does nothing for a task that is running, ending or already ended. A missing file still ends the
// task with a message and a terminate callback; with neither outputs nor inputs the output message
// is the one given.
void TCustomFFmpeg::Start(bool background, TThreadPriority priority) {
    std::string threadError;
    {
        std::unique_lock guard(FStateLock);
        if (FWorking || FTerminated || FEnding) return;
        const char* problem = output_files.empty()  ? "At least one output file must be specified"
                              : input_files.empty() ? "At least one input file must be specified"
                                                    : nullptr;
        if (problem) {
            FEnding = true;
            FTerminateDone.ResetEvent();
            // FailStart ends in DoTerminate, which takes FStateLock itself, and the mutex is not
            // recursive.
            guard.unlock();
            FailStart(problem);
            return;
        }
        // Asked with FStateLock held, so this callback must not call methods of the task that take
        // the lock, such as Pause or Working.
        const bool paused = StartPaused && StartPaused();
        FWorking = true;
        FBroken = false;
        FRunState = paused ? 1 : 0;
        FPauseStart = paused ? Now() : 0;
        FPausedTime = 0;
        IOBroken = false;
        FFinished = false;
        // Before the thread exists, so that a waiting Break never sees the
        // signal of a conversion that has not begun.
        FConvertDone.ResetEvent();
        if (background) {
            try {
                convertThread_ = std::make_unique<TConvertThread>(*this, priority);
                FThreadID = convertThread_->ThreadID();
                return;
            } catch (const std::system_error& e) {
                threadError = StrFmt("Cannot start the conversion thread: %s", e.what());
            }
        }
    }
    if (threadError.empty()) {
        ExecuteConversion();
        return;
    }
    // No thread came into being, so this path does what the conversion's end would have done:
    // cleanup, terminate callback, and the signal that waiters of FConvertDone need.
    TSignalOnExit done{FConvertDone};
    RecordException(threadError);
    Guarded([this] { FinalCleanup(); });
    Guarded([this] { DoTerminate(); });
}

void TCustomFFmpeg::FailStart(const std::string& message) {
    TSignalOnExit done{FTerminateDone};
    // Cleanup goes first because a later record replaces the earlier message: the reason the start
    // failed is the one that stays.
    Guarded([this] { FinalCleanup(); });
    RecordException(message);
    Guarded([this] { DoTerminate(); });
}

void TCustomFFmpeg::Break(bool wait) {
    bool started;
    {
        std::lock_guard guard(FStateLock);
        FBroken = true;
        IOBroken = true;
        started = FRunState >= 0;
    }
    // The flags were changed under the lock, so a thread entering WaitPauseGate either sees
    // FBroken or is already waiting and gets this wake-up.
    FPauseGate.notify_all();
    // On the conversion thread (a callback of this task) the conversion cannot
    // end while we wait: it ends after the callback returns.
    if (wait && started && FThreadID.load() != std::this_thread::get_id()) WaitPumpingFor(FConvertDone);
}

// A running conversion is broken off, an ended one is left alone. A task that has not started
// still gets its terminate callback, from a thread of its own; FEnding keeps a second Stop from
// starting another, so that call at most waits.
void TCustomFFmpeg::Stop(bool wait) {
    std::unique_lock guard(FStateLock);
    if (FWorking) {
        guard.unlock();
        Break(wait);
        return;
    }
    if (FTerminated) return;
    if (!FEnding) {
        FEnding = true;
        FTerminateDone.ResetEvent();
        try {
            terminateThread_ = std::make_unique<TDoTerminateThread>(*this);
        } catch (const std::system_error&) {
            guard.unlock();
            // Without a thread the callback runs in the caller, after the lock is released because
            // DoTerminate takes it.
            ExecuteTerminate();
            return;
        }
    }
    guard.unlock();
    if (wait) WaitPumpingFor(FTerminateDone);
}

void TCustomFFmpeg::Pause() {
    std::lock_guard guard(FStateLock);
    if (FRunState != 0 || FBroken) return;
    FRunState = 1;
    FPauseStart = Now();
}

void TCustomFFmpeg::Resume() {
    {
        std::lock_guard guard(FStateLock);
        if (FRunState != 1) return;
        FRunState = 0;
        // Adds up finished pauses: with Now() at 1000 on pausing and 1400 on resuming, 400 is
        // added. A pause still going on is not yet in PausedTime.
        FPausedTime += Now() - FPauseStart;
    }
    FPauseGate.notify_all();
}

void TCustomFFmpeg::WaitPauseGate() {
    std::unique_lock guard(FStateLock);
    // A break opens the gate too, otherwise stopping a paused task would wait for a conversion
    // that never moves on.
    FPauseGate.wait(guard, [this] { return FRunState != 1 || FBroken; });
}

bool TCustomFFmpeg::Working() const {
    return Locked(FWorking);
}
bool TCustomFFmpeg::Terminated() const {
    return Locked(FTerminated);
}
int TCustomFFmpeg::RunState() const {
    return Locked(FRunState);
}
int64_t TCustomFFmpeg::PausedTime() const {
    return Locked(FPausedTime);
}
std::string TCustomFFmpeg::ExceptionMessage() const {
    return Locked(FExceptionMessage);
}

void TCustomFFmpeg::SetHookBitsPixel(int bitsPixel) {
    InputHookConverter.SetBitsPixel(bitsPixel);
    OutputHookConverter.SetBitsPixel(bitsPixel);
}

void TCustomFFmpeg::AddOpenedEncoder(AVCodecContext* encoder) {
    AddCodec(FOpenedEncoders, encoder);
}
void TCustomFFmpeg::RemoveOpenedEncoder(AVCodecContext* encoder) {
    RemoveCodec(FOpenedEncoders, encoder);
}
void TCustomFFmpeg::AddOpenedDecoder(AVCodecContext* decoder) {
    AddCodec(FOpenedDecoders, decoder);
}
void TCustomFFmpeg::RemoveOpenedDecoder(AVCodecContext* decoder) {
    RemoveCodec(FOpenedDecoders, decoder);
}

// Frees the encoders' stats_in buffers, not the contexts. Clearing the list makes the second
// drain, from ReleaseTranscodeState, find nothing to do.
void TCustomFFmpeg::DrainOpenedEncoders() {
    std::lock_guard guard(CodecListLock());
    for (AVCodecContext* encoder : FOpenedEncoders)
        av_freep(&encoder->stats_in);
    FOpenedEncoders.clear();
}

void TCustomFFmpeg::DrainOpenedDecoders() {
    std::lock_guard guard(CodecListLock());
    for (AVCodecContext* decoder : FOpenedDecoders)
        avcodec_close(decoder);
    FOpenedDecoders.clear();
}

int TCustomFFmpeg::opt_vhook(OptionsContext*, const char*, const char* arg) {
    if (frame_hook_add(FrameHooks, SplitHookArguments(arg)) != 0)
        RaiseError(std::string("Failed to add video hook function: ") + arg);
    FrameHooksInUse = true;
    return 0;
}

// Unlike opt_vhook, which raises, a failure here is logged and returned as an error code: "32"
// sets both hook converters to 32, "abc" gives EINVAL.
int TCustomFFmpeg::opt_video_hook_bits_pixel(OptionsContext*, const char*, const char* arg) {
    try {
        const std::optional<int> bitsPixel = ParseInt(arg);
        if (!bitsPixel) RaiseFmt("\"%s\" is not a valid integer value", arg);
        SetHookBitsPixel(*bitsPixel);
        return 0;
    } catch (const std::exception& e) {
        FFLogger().LogText(this, TLogLevel::llError, e.what());
        return AVERROR(EINVAL);
    }
}

void TCustomFFmpeg::ExecuteConversion() {
    TSignalOnExit done{FConvertDone};
    // Also covers a foreground run, which has no thread object: Break called from a callback
    // recognises its own thread and does not wait for itself.
    FThreadID = std::this_thread::get_id();
    // What the conversion reads is kept from being written until the run ends.
    const ReadFileGuard::TThreadMark mark(this);
    DoConvert();
}

void TCustomFFmpeg::ExecuteTerminate() {
    TSignalOnExit done{FTerminateDone};
    Guarded([this] { DoTerminate(); });
}

// Each step is guarded separately, so a failed conversion is still drained, cleaned up and
// reported. DoTerminate follows the other steps because its callback announces the end.
void TCustomFFmpeg::DoConvert() {
    FFinished = false;
    Guarded([this] {
        if (!DoTranscodeInit()) throw Exception(LastError);
        transcode();
    });
    Guarded([this] { DrainOpenedEncoders(); });
    Guarded([this] { DrainOpenedDecoders(); });
    Guarded([this] { FinalCleanup(); });
    Guarded([this] { ReplaceFinishedOutputs(); });
    Guarded([this] { DoTerminate(); });
    // An empty message at the quiet level ends what this thread left in the
    // library log (a held repeated line goes out).
    av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

// The state changes before the callback, which runs without the lock: a handler may query the
// task, and a Stop from it returns at once.
void TCustomFFmpeg::DoTerminate() {
    {
        std::lock_guard guard(FStateLock);
        FWorking = false;
        FTerminated = true;
        FEnding = false;
    }
    if (OnTerminate) OnTerminate(*this);
}

// An exception leaving a thread's function would end the program, so it is turned into the task's
// recorded message.
void TCustomFFmpeg::Guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        RecordException(e.what());
    } catch (...) {
        RecordException("Unknown exception");
    }
}

void TCustomFFmpeg::RecordException(const std::string& message) {
    {
        std::lock_guard guard(FStateLock);
        FExceptionMessage = message;
    }
    FExceptionRaised = true;
    try {
        FFLogger().LogText(this, TLogLevel::llQuiet, message);
    } catch (...) {
        ReportException("Logging the failure of a conversion task failed", std::current_exception());
    }
}

void TCustomFFmpeg::WaitPumpingFor(TEvent& event) {
    // Waits in short slices so that the main thread can run queued calls in between; the awaited
    // thread may itself be waiting for one of them.
    while (event.WaitFor(20) == TWaitResult::wrTimeout)
        if (IsMainThread()) CheckSynchronize();
}

void TCustomFFmpeg::ReleaseTranscodeState() {
    DrainOpenedDecoders();
    DrainOpenedEncoders();
    // Joined groups share the first group's streams: those hold it all.
    const size_t count = JoinMode ? static_cast<size_t>(JoinStreamCount) : output_streams.size();
    for (size_t i = 0; i < count && i < output_streams.size(); i++) {
        OutputStream& ost = *output_streams[i];
        ost.logfile.reset();
        ost.forced_kf_pts.clear();
        ost.apad.clear();
        ost.disposition.clear();
        ost.encoder_opts.reset();
        ost.sws_dict.reset();
        ost.swr_opts.reset();
        ost.resample_opts.reset();
    }
    FStreamsReleased = true;
}

// Runs at the end of a conversion and again in the destructor; FStreamsReleased keeps the second
// pass from releasing the streams' state twice.
void TCustomFFmpeg::FinalCleanup() {
    FFLoader().CheckLibsLoaded(EncoderLibraries);
    if (FInitialised && !FStreamsReleased) ReleaseTranscodeState();
    ffmpeg_cleanup();
    frame_hook_release(FrameHooks);
    Preview.Reset();
}

} // namespace rvn
