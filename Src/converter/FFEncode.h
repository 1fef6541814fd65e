#pragma once
// The encoder component: a list of conversion tasks, each with one input and
// one output, run one after another (or several at once) and paused, resumed
// and stopped as a whole. The tasks' callbacks become the component's events;
// progress, preview, stream-information and terminate events run in the main
// thread when TriggerEventInMainThread is set, hooks always in the conversion
// thread. After the last task one more terminate event, with task index -1,
// ends the run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "converter/FFmpeg.h"
#include "media/FFBaseComponent.h"
#include "media/FFDecode.h"
#include "platform/ReadFileGuard.h"
#include "platform/ThreadPriority.h"

namespace rvn {

// The input side of a task.
struct TInputOptions {
    std::string FileName; // empty: the name given to AddTask
    std::string Options;  // converter option string of the input file
    std::string Presets;  // "key=value" lines
};

// The output side of a task: options and which hooks raise events.
struct TOutputOptions {
    std::string FileName; // empty: the name given to SetOutput
    std::string Options;
    std::string Presets;
    bool AudioInputHook = false;
    bool AudioOutputHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int VideoHookBitsPixel = 32;
    bool FrameInputHook = false;
    bool FrameOutputHook = false;
    bool Join = false; // every input of the task, one after another, into this output
};

// What a progress event reports.
struct TProgressInfo {
    int TaskIndex = 0;
    int FileIndex = 0; // the input whose join group is being written; -1 in the last report
    int FrameNumber = 0;
    int FPS = 0;
    float Quality = 0;
    float BitRate = 0;           // kbit/s
    int64_t CurrentSize = 0;     // bytes written
    int64_t CurrentDuration = 0; // microseconds
    int64_t TotalDuration = 0;   // microseconds
    // Bytes of the packets handed to the muxer, and the time (microseconds)
    // they stand for at the streams' own rates; 0 before each stream has a
    // packet. Unlike CurrentSize and CurrentDuration (the file lags behind
    // while the muxer and its buffer hold data, encoders hold frames back),
    // they belong together.
    int64_t PayloadSize = 0;
    int64_t PayloadDuration = 0;
};

// What a terminate event reports; TaskIndex -1 ends the run.
struct TTerminateInfo {
    int TaskIndex = 0;
    bool Finished = false; // ran to its end: not stopped, every trailer written
    bool Exception = false;
    std::string ExceptionMsg;
};

class TCustomEncoder;

// Event types; the sender is the encoder.
using TEncAudioHookEvent =
    std::function<void(TCustomEncoder& sender, int taskIndex, int64_t pts, AVFrame* frame, int size,
                       int sampleRate, int channels, AVSampleFormat sampleFormat)>;
using TEncVideoHookEvent = std::function<void(TCustomEncoder& sender, THookInfo* hookInfo)>;
using TEncFrameHookEvent = std::function<void(TCustomEncoder& sender, TFrameHookInfo* hookInfo)>;
using TEncPreviewBitmapEvent = std::function<void(TCustomEncoder& sender, const TPreviewInfo& previewInfo)>;
using TEncProgressEvent = std::function<void(TCustomEncoder& sender, TProgressInfo* progressInfo)>;
using TTerminateEvent = std::function<void(TCustomEncoder& sender, const TTerminateInfo& terminateInfo)>;

// One task of the encoder: a conversion with the options its files were opened
// with.
class TFFmpeg : public TCustomFFmpeg {
  public:
    // The options of each input and output file, by file index.
    std::vector<TInputOptions> InputOptions;
    std::vector<TOutputOptions> OutputOptions;

    // A decoder component describing the opened input (made on the first
    // request); null when the task holds no such input. The owner's thread
    // uses it while the task is idle: the conversion closes its inputs at its
    // end. The task's threads never touch it, so the task may be freed while
    // its conversion is still ending.
    TFFDecoder* InputDecoder(size_t index);

    // An output whose options are parsed (TCustomEncoder::PrepareOutput) and
    // that is opened next; the parser keeps its state for it until then.
    class TPreparedOutput {
      public:
        TPreparedOutput(TFFmpeg& task, std::string fileName, bool join);
        ~TPreparedOutput();
        TPreparedOutput(const TPreparedOutput&) = delete;
        TPreparedOutput& operator=(const TPreparedOutput&) = delete;

        OptionsContext o;
        const std::string fileName;
        const bool join;
        const size_t outputIndex; // the index of its options in OutputOptions

      private:
        TFFmpeg& task_;
    };
    std::unique_ptr<TPreparedOutput> PreparedOutput;

  private:
    std::vector<std::unique_ptr<TFFDecoder>> inputDecoders_;
};

// The tasks of an encoder by index. Not locked itself: the encoder guards it.
// What is removed is handed back, so that the caller frees it (which waits for
// the task's threads) outside the encoder's lock.
class TFFmpegList {
  public:
    // Appends; returns the new index.
    int Add(std::shared_ptr<TFFmpeg> task);
    [[nodiscard]] std::vector<std::shared_ptr<TFFmpeg>> Clear();
    // Later indices move down by one. Null for an index without a task.
    [[nodiscard]] std::shared_ptr<TFFmpeg> Delete(int index);
    std::shared_ptr<TFFmpeg> Items(int index) const;
    // -1 when the task is not in the list.
    int IndexOf(const TCustomFFmpeg* task) const;
    int Count() const { return static_cast<int>(items_.size()); }
    const std::vector<std::shared_ptr<TFFmpeg>>& All() const { return items_; }

  private:
    std::vector<std::shared_ptr<TFFmpeg>> items_;
};

class TEventQueue;

// The owner's thread (the main thread or one worker of its own) adds tasks,
// starts, pauses, resumes, stops and clears them, and destroys the component;
// Stop may also come from another thread. Events are set before a run and not
// changed while it goes on. The component must not be destroyed from inside
// one of its own events.
class TCustomEncoder : public TFFBaseComponent {
  public:
    TCustomEncoder();
    // No event runs once destruction begins: a delivery in progress is waited
    // for, those not begun are dropped; then every task is stopped and freed.
    ~TCustomEncoder() override;

    // Whether the converter's libraries are loaded.
    bool AVLibLoaded() const;
    // Loads them from the folder; false with LastError set when that fails.
    bool LoadAVLib(const std::string& path);

    // A new task with its input opened: its index, or a negative value with
    // LastError set. Raises when the libraries are not loaded or the component
    // is working.
    int AddTask(const std::string& fileName, const TInputOptions* inputOptions = nullptr);
    // Opens the task's output: 0 or more, or negative with LastError set.
    // Raises when the component is working. The same as PrepareOutput, then
    // OpenPreparedOutput.
    int SetOutput(int taskIndex, const std::string& fileName, const TOutputOptions* outputOptions = nullptr);
    // The first half of SetOutput: parses the output's options and reads what
    // it will read when it starts (the files its filters and muxer read then,
    // the frame-hook modules, the playlists' members), writing nothing, so
    // that a run whose every task is prepared before any output is opened
    // has its whole read set before its first write. 0 or more, or negative
    // with LastError set; a prepared output that was not opened goes.
    // Raises "Cannot PrepareOutput while working." when the component is
    // working (OpenPreparedOutput likewise in its own name).
    int PrepareOutput(int taskIndex, const std::string& fileName,
                      const TOutputOptions* outputOptions = nullptr);
    // The second half: opens the prepared output of the task: 0 or more, or
    // negative with LastError set ("The task #%d has no output prepared."
    // when there is none).
    int OpenPreparedOutput(int taskIndex);
    // Frees every task and makes the component idle. Raises during a run until
    // its final terminate event is delivered (in that event it works).
    void ClearTasks();
    // Frees one task; later indices move down. Raises when working.
    void RemoveTask(int taskIndex);
    // Starts the run. threadCount > 0: at most that many tasks at once, each
    // in a conversion thread of its own, and each ending task starts the next;
    // the call returns at once. threadCount <= 0: the tasks run one after
    // another in the calling thread, and the call returns after every
    // terminate event, the final one included (an exception of the final
    // event's handler comes out of this call). Without tasks the final event
    // comes all the same and the component stays idle. Raises when working.
    void StartTask(int threadCount);
    // Pause or resume every task; a task that starts while paused starts paused.
    void Pause();
    void Resume();
    // No further task starts, and every task is stopped; with wait the call
    // returns when they have ended. An open of AddTask, SetOutput,
    // PrepareOutput or OpenPreparedOutput under way in the owner's thread
    // stops waiting for its file and fails. A waiting
    // main thread runs the calls queued for it meanwhile.
    void Stop(bool wait);

    // A run was started and not yet cleared.
    bool Working() const;
    bool Paused() const { return FPaused; }
    int TaskCount() const;
    // The task at that index, null when there is none. The owner's thread
    // uses it until the task is freed.
    TFFmpeg* Task(int index) const;

    // Preview switches and intervals, copied into every task. Intervals are in
    // milliseconds; values below 11 become 10.
    bool Preview() const;
    void SetPreview(bool value);
    bool PreviewBitmap() const;
    void SetPreviewBitmap(bool value);
    int PreviewInterval() const;
    void SetPreviewInterval(int milliseconds);
    int ProgressInterval() const;
    void SetProgressInterval(int milliseconds);
    // Also copied into every task.
    void SetReadTimeout(int milliseconds) override;
    void SetWriteTimeout(int milliseconds) override;

    // Text of the last failure of LoadAVLib, AddTask or SetOutput.
    std::string LastError;
    // Copied into each task: option and open errors fail the open.
    bool FatalOptionErrors = true;
    std::atomic<TThreadPriority> ThreadPriority{TThreadPriority::tpNormal};
    // Progress, preview, stream-information and terminate events run in the
    // main thread (each waiting for it, with no lock held). Cleared, they run
    // in the thread that raises them, one handler of a kind at a time: such a
    // handler must not wait for another task (Stop with wait).
    std::atomic<bool> TriggerEventInMainThread{true};

    TEncAudioHookEvent OnAudioInputHook;
    TEncAudioHookEvent OnAudioOutputHook;
    // The sender is the task that opens the input.
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    TEncVideoHookEvent OnVideoInputHook;
    TEncVideoHookEvent OnVideoOutputHook;
    TEncPreviewBitmapEvent OnPreviewBitmap;
    TEncProgressEvent OnProgress;
    TTerminateEvent OnTerminate;
    TEncFrameHookEvent OnFrameInputHook;
    TEncFrameHookEvent OnFrameOutputHook;

    // Probes files for the owner.
    TFFDecoder Decoder;

  protected:
    // Dispatch of the tasks' callbacks; the task index is looked up in the list.
    virtual void DoVideoInputHook(TCustomFFmpeg& task, TBitmap& bitmap, int frameNumber, int64_t pts,
                                  bool& update, bool& stopHook);
    virtual void DoVideoOutputHook(TCustomFFmpeg& task, TBitmap& bitmap, int frameNumber, int64_t pts,
                                   bool& update, bool& stopHook);
    virtual void DoFrameInputHook(TCustomFFmpeg& task, TPicture* picture, AVPixelFormat pixFmt,
                                  int frameNumber, int width, int height, int64_t pts);
    virtual void DoFrameOutputHook(TCustomFFmpeg& task, TPicture* picture, AVPixelFormat pixFmt,
                                   int frameNumber, int width, int height, int64_t pts);
    virtual void DoPreviewBitmap(TCustomFFmpeg& task, const TBitmap& bitmap, int frameNumber, int64_t pts);
    virtual void DoProgress(TCustomFFmpeg& task, int fileIndex, int frameNumber, int fps, float quality,
                            float bitRate, int64_t size, int64_t currentDuration, int64_t totalDuration);
    // A task has ended: its terminate event, then the next task or the end of the run.
    virtual void DoTerminate(TCustomFFmpeg& task);

  private:
    struct TNextTask {
        std::shared_ptr<TFFmpeg> task;
        TThreadPriority priority;
    };

    std::shared_ptr<TFFmpeg> NewTask();
    // The task of the index under the working guard of the operation; null,
    // with LastError set, for an emptied slot.
    std::shared_ptr<TFFmpeg> OutputTask(int taskIndex, const char* operation);
    // PrepareOutput and OpenPreparedOutput, refused while working in the
    // operation's name.
    int PrepareOutputAs(const char* operation, int taskIndex, const std::string& fileName,
                        const TOutputOptions* outputOptions);
    int OpenPreparedOutputAs(const char* operation, int taskIndex);
    // Runs one step of a task's set-up as the task's, which a stop breaks; a
    // raised failure becomes the task's LastError and the result -1.
    int RunForTask(const std::shared_ptr<TFFmpeg>& task, const std::function<int()>& step);
    // FatalOptionErrors and the time-outs, which every open of the task uses.
    void CopyOpenSettings(TFFmpeg& task) const;
    void BindOutputHooks(TFFmpeg& task, const TOutputOptions& options);
    void DoAudioHook(const TEncAudioHookEvent& event, TCustomFFmpeg& task, int64_t pts, AVFrame* frame,
                     int size, int sampleRate, int channels, AVSampleFormat sampleFormat);
    void DoVideoHook(const TEncVideoHookEvent& event, TCustomFFmpeg& task, TBitmap& bitmap, int frameNumber,
                     int64_t pts, bool& update, bool& stopHook);
    void DoFrameHook(const TEncFrameHookEvent& event, TCustomFFmpeg& task, TPicture* picture,
                     AVPixelFormat pixFmt, int frameNumber, int width, int height, int64_t pts);
    void DoBeforeFindStreamInfo(void* task, AVFormatContext* formatContext);
    // Runs a handler in the main thread when TriggerEventInMainThread is set,
    // else in the calling thread holding the event kind's lock. Nothing runs
    // once destruction has begun.
    void RaiseEvent(std::mutex& section, const std::function<void()>& handler);
    // Hooks run in the calling thread, one at a time per kind.
    void RaiseHook(std::mutex& section, const std::function<void()>& handler);
    void DeliverTerminate(const TTerminateInfo& info);
    int IndexOf(const TCustomFFmpeg& task) const;

    // The run is over once its final event is being delivered: from then on
    // ClearTasks works, also inside that event.
    void DeliverFinalTerminate();
    // Background runs deliver through the queue, in order. Under FLock, so
    // that the order of the events is the order of the tasks' ends.
    void QueueTerminate(const TTerminateInfo& info);
    void QueueFinalTerminate();
    // Under FLock.
    void CheckIdle(const char* operation) const;
    TNextTask ClaimNextLocked();
    TNextTask ClaimNext(); // takes FLock
    // The guard's run lasts from the first task's set-up to the last task's
    // end, or until no task is left to start; each takes FLock.
    void HoldGuardRun();
    void ReleaseGuardRun();
    void ReleaseGuardRunWithoutTasks();

    // The run state and the task list. Never held while a task is started,
    // stopped, waited for or freed, nor while an event runs.
    mutable std::mutex FLock;
    TFFmpegList FTasks;
    int FFinishedCount = 0;
    int FNextIndex = -1;
    int FToStartCount = 0;
    // The task whose files AddTask or an output's set-up is opening: a stop breaks its waits.
    std::shared_ptr<TFFmpeg> FOpening;
    bool FAllDone = false;    // the final terminate event is being delivered
    bool FBackground = false; // the run uses conversion threads
    bool FWorking = false;
    int FDeliveries = 0;                            // terminate events of a foreground run being delivered
    std::unique_ptr<ReadFileGuard::TRun> FGuardRun; // the inputs are kept from being written
    std::atomic<bool> FPaused{false};               // also read by starting tasks
    std::atomic<bool> FClosing{false};              // destruction has begun

    bool FPreview = false;
    bool FPreviewBitmap = false;
    int FPreviewInterval = 100;
    int FProgressInterval = 500;

    // One per event kind: handlers of one kind run one at a time.
    std::mutex FVideoHookLock;
    std::mutex FFrameHookLock;
    std::mutex FPreviewEventLock;
    std::mutex FProgressLock;
    std::mutex FTerminateLock;
    std::mutex FAudioHookLock;
    std::mutex FStreamInfoLock;

    // Delivers the terminate events of background runs, in order.
    std::unique_ptr<TEventQueue> FQueue;
};

// The component as the application uses it.
class TFFEncoder : public TCustomEncoder {};

// The output option string with the hook and join words spelt as the option
// table has them, whatever their case (" -join " becomes " -Join "), trimmed.
// Only whole words between blanks change.
std::string NormalizeHookWords(const std::string& options);

} // namespace rvn
