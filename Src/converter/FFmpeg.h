#pragma once
// One conversion task: the converter state with its opened files, run once in
// a thread of its own or in the caller's, paused, resumed, broken or stopped,
// and ending with exactly one terminate report.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/FFmpegOpt.h"
#include "converter/FrameHook.h"
#include "converter/Previewer.h"
#include "media/FFUtils.h"
#include "platform/Sync.h"
#include "platform/ThreadPriority.h"

namespace rvn {

class TCustomFFmpeg;

// The process-wide lock of every task's lists of opened codecs: closing the
// codecs of two tasks never overlaps.
std::mutex& CodecListLock();

// The owner's callbacks of the task itself; the sender is the task.
using TTaskCallback = std::function<void(TCustomFFmpeg& sender)>;
using TProgressCallback =
    std::function<void(TCustomFFmpeg& sender, int fileIndex, int frameNumber, int fps, float quality,
                       float bitRate, int64_t size, int64_t currentDuration, int64_t totalDuration)>;

// A thread of a task that runs one body and is joined when destroyed.
class TTaskThread {
  public:
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;
    // Joins the thread; on the thread itself it is let go instead.
    virtual ~TTaskThread();
    std::thread::id ThreadID() const { return thread_.get_id(); }

  protected:
    explicit TTaskThread(std::function<void()> body) : thread_(std::move(body)) {}

  private:
    std::thread thread_;
};

// Runs a task's conversion at the given priority.
class TConvertThread : public TTaskThread {
  public:
    TConvertThread(TCustomFFmpeg& task, TThreadPriority priority);
};

// Delivers the terminate report of a task that was stopped before it started.
class TDoTerminateThread : public TTaskThread {
  public:
    explicit TDoTerminateThread(TCustomFFmpeg& task);
};

class TCustomFFmpeg : public TCustomFFmpegOpt {
  public:
    // Raises when the converter's libraries are not loaded.
    TCustomFFmpeg();
    // Calls the destroy callback, breaks the conversion and waits for it and for
    // a terminate delivery in progress, then cleans up. Never on the task's own
    // threads (from one of its callbacks).
    ~TCustomFFmpeg() override;

    // Runs the conversion in a new thread (background) or in the calling one,
    // which then returns after the terminate callback. Never raises: a failure
    // ends the task with its terminate report. A task runs at most once.
    void Start(bool background, TThreadPriority priority = TThreadPriority::tpNormal);
    // Breaks the conversion: the loop ends at its next step, also when paused.
    // With wait, returns when the conversion is over (not when called on the
    // conversion thread itself); a waiting main thread runs the calls queued for
    // it meanwhile.
    void Break(bool wait);
    // Breaks a started task; a task never started gets its terminate report from
    // a thread of its own, and with wait the call returns after it.
    void Stop(bool wait);
    // Only while running and not broken.
    void Pause();
    // Only while paused.
    void Resume();

    // The conversion loop waits here at the top of every step: it passes when
    // the task is not paused or was broken.
    void WaitPauseGate();

    bool Working() const;
    bool Terminated() const;
    // -1 never started, 0 running, 1 paused.
    int RunState() const;
    // Microseconds spent paused so far.
    int64_t PausedTime() const;
    // The thread that runs (or ran) the conversion.
    std::thread::id ThreadID() const { return FThreadID; }
    // The conversion ran to its end: not broken, every trailer written.
    bool Finished() const { return FFinished; }
    bool ExceptionRaised() const { return FExceptionRaised; }
    std::string ExceptionMessage() const;

    void SetPreviewFlags(TPreviewFlags flags) { Preview.SetFlags(flags); }
    // Bits per pixel of both hook bitmaps; an invalid depth raises.
    void SetHookBitsPixel(int bitsPixel);

    // Opened codecs of this task, closed exactly once: by the loop, or by the
    // drains at the end. Every operation holds CodecListLock.
    void AddOpenedEncoder(AVCodecContext* encoder);
    void RemoveOpenedEncoder(AVCodecContext* encoder);
    void AddOpenedDecoder(AVCodecContext* decoder);
    void RemoveOpenedDecoder(AVCodecContext* decoder);
    // Frees the two-pass statistics input of every opened encoder; empties the list.
    void DrainOpenedEncoders();
    // Closes every opened decoder; empties the list.
    void DrainOpenedDecoders();

    // Handlers of "vhook" and "VideoHookBitsPixel".
    int opt_vhook(OptionsContext* o, const char* opt, const char* arg) override;
    int opt_video_hook_bits_pixel(OptionsContext* o, const char* opt, const char* arg) override;

    // Callbacks, set by the owner before Start. Each is called only when set.
    TAudioHookCallback OnAudioInputHook;
    TAudioHookCallback OnAudioOutputHook;
    TVideoHookCallback OnVideoInputHook;
    TVideoHookCallback OnVideoOutputHook;
    TFrameHookCallback OnFrameInputHook;
    TFrameHookCallback OnFrameOutputHook;
    TPreviewBitmapCallback OnPreviewBitmap;
    TProgressCallback OnProgress;
    TTaskCallback OnTerminate;
    TTaskCallback OnDestroy;

    // Minimum time between two progress callbacks, in microseconds.
    std::atomic<int64_t> ProgressInterval{500000};
    // Asked under the run state when the task starts: true starts it paused,
    // so that a pause of the owner's that came just before the start is not
    // lost. It must neither block nor call back into the task.
    std::function<bool()> StartPaused;

    // Frame-hook modules of the "vhook" options, and whether there are any.
    TFrameHookList FrameHooks;
    bool FrameHooksInUse = false;
    // Bitmaps of the input-side video hook, and of the output-side video hook
    // and the preview.
    TFormatConverter InputHookConverter;
    TFormatConverter OutputHookConverter;
    TPreviewState Preview;

  private:
    friend class TConvertThread;
    friend class TDoTerminateThread;

    // Body of the conversion thread (or of a foreground Start).
    void ExecuteConversion();
    // Body of the terminate thread.
    void ExecuteTerminate();
    // The conversion: each step guarded, so that the terminate report always comes.
    void DoConvert();
    void DoTerminate();
    // Runs a step; an exception is logged and recorded (the last one wins).
    void Guarded(const std::function<void()>& step);
    void RecordException(const std::string& message);
    // Ends a task that cannot start: clean-up, the message, the terminate report.
    void FailStart(const std::string& message);
    // Waits for the event; a waiting main thread runs the calls queued for it.
    static void WaitPumpingFor(TEvent& event);
    // A field of the run state, read under the state lock.
    template <class T> T Locked(const T& field) const {
        std::lock_guard guard(FStateLock);
        return field;
    }

    // The transcoding steps.
    bool DoTranscodeInit();
    void transcode();
    void ffmpeg_cleanup();
    // Closes the opened codecs and frees what the streams hold for transcoding.
    void ReleaseTranscodeState();
    // Frees files, streams, filtergraphs, hooks and the preview; may run again.
    void FinalCleanup();

    // Run state, guarded by FStateLock. FWorking: from a successful Start until
    // the terminate report; FEnding: a terminate report of a task that did not
    // start is on its way; FBroken: Break was called (Pause is ignored then).
    mutable std::mutex FStateLock;
    std::condition_variable FPauseGate;
    bool FWorking = false;
    bool FTerminated = false;
    bool FEnding = false;
    bool FBroken = false;
    int FRunState = -1;
    int64_t FPauseStart = 0;
    int64_t FPausedTime = 0;

    TEvent FConvertDone{true, true};   // non-signalled while the conversion runs
    TEvent FTerminateDone{true, true}; // non-signalled while a terminate report is delivered apart
    std::atomic<std::thread::id> FThreadID;
    std::unique_ptr<TConvertThread> convertThread_;
    std::unique_ptr<TDoTerminateThread> terminateThread_;

    // Written by the thread that runs the conversion (or the terminate report).
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FExceptionRaised{false};
    std::string FExceptionMessage; // FStateLock
    bool FInitialised = false;
    bool FStreamsReleased = false;

    // Under CodecListLock.
    std::vector<AVCodecContext*> FOpenedEncoders;
    std::vector<AVCodecContext*> FOpenedDecoders;
};

} // namespace rvn
