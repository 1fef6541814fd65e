/*
 * Runs a list of conversion tasks, on the caller's thread or on a limited number of background
 * threads, and passes their events to the encoder's handlers. A task is opened with an input,
 * given outputs in two steps (prepare, then open), then started. As a background task ends,
 * DoTerminate queues its report and starts the next one. FLock covers the task list and the run's
 * counters and is released before handlers run or tasks are freed, since both may come back for
 * it. TEventQueue keeps the termination events of background runs in order on its own thread.
 */
#include "converter/FFEncode.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <string_view>
#include <thread>
#include <utility>

#include "media/FFLoad.h"
#include "media/LocalFileIO.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace rvn {

// Runs posted calls one after another, in the order they were posted, on one
// thread of its own, started with the first call.
class TEventQueue {
  public:
    // Copying is ruled out because the thread's function holds this queue's address.
    TEventQueue() = default;
    ~TEventQueue() { Close(); }
    TEventQueue(const TEventQueue&) = delete;
    TEventQueue& operator=(const TEventQueue&) = delete;

    // After Close the call is dropped.
    void Post(std::function<void()> call) {
        // The thread is created under the lock, so two first calls cannot start two threads, and
        // none can start after Close has taken thread_ away. The new thread blocks on the same
        // lock until Post returns.
        std::lock_guard guard(lock_);
        if (closed_) return;
        calls_.push_back(std::move(call));
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        changed_.notify_all();
    }

    // Drops the calls that have not begun and waits for the one in progress;
    // a waiting main thread runs the calls queued for it meanwhile (the call in
    // progress may be waiting for the main thread).
    void Close() {
        // The thread object is moved out under the lock and joined without it, because Run needs
        // the lock to see closed_ and finish. A second Close, such as the destructor's after an
        // explicit one, finds nothing joinable and returns.
        std::thread thread;
        bool pump;
        {
            std::lock_guard guard(lock_);
            closed_ = true;
            calls_.clear();
            thread = std::move(thread_);
            // Set under the lock together with closed_, so that Run, which reads it after seeing
            // closed_, knows whether a main thread is pumping in Close.
            pump = wakeMainOnStop_ = IsMainThread();
        }
        changed_.notify_all();
        if (!thread.joinable()) return;
        if (pump)
            WaitPumping([this] {
                std::lock_guard guard(lock_);
                return stopped_;
            });
        thread.join();
    }

  private:
    void Run() {
        // The queue serves every task, whichever thread started it.
        const ReadFileGuard::TThreadMark none(nullptr);
        std::unique_lock guard(lock_);
        while (true) {
            // closed_ is tested before the queue is looked at, so closing wins over calls still
            // waiting.
            changed_.wait(guard, [this] { return closed_ || !calls_.empty(); });
            if (closed_) break;
            std::function<void()> call = std::move(calls_.front());
            calls_.pop_front();
            // The call runs unlocked: it may post further calls, or take the encoder's FLock,
            // which DoTerminate holds while posting here. Holding lock_ during the call would let
            // those two threads block each other.
            guard.unlock();
            try {
                call();
            } catch (...) {
                // An exception leaving the thread's function would end the program, so it is
                // reported and the loop goes on with the next call.
                ReportException("An event of the encoder failed", std::current_exception());
            }
            guard.lock();
        }
        stopped_ = true;
        // The pump of a main thread waiting in Close sleeps until a call
        // comes: this one ends its wait now rather than a slice later.
        if (wakeMainOnStop_) QueueInMainThread([] {});
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
    // Goes from false to true once and stays there; later posts are dropped.
    bool closed_ = false;
    // Set as Run leaves its loop. It gives the pumping wait in Close a condition to test, since a
    // join alone would block the main thread without running its queued calls.
    bool stopped_ = false;
    bool wakeMainOnStop_ = false;
    std::thread thread_;
};

namespace {

// The task as the read guard knows it: the owner of its threads' refusals.
const void* GuardOwner(const TCustomFFmpeg& task) {
    return &task;
}

// A set-up that failed because it would have written an input says so.
void TakeGuardRefusal(TFFmpeg& task) {
    // Taken on the failure path before the encoder copies LastError, so the refusal replaces the
    // library's less specific message. With no refusal, LastError stays as the failed step left
    // it.
    std::string refusal = ReadFileGuard::TakeRefusal(GuardOwner(task));
    if (!refusal.empty()) task.LastError = std::move(refusal);
}

// Runs the action when the scope ends, however it ends.
template <class F> struct TOnExit {
    F action;
    ~TOnExit() { action(); }
};
// Lets the lambda's type be deduced from the braces: before C++20 an aggregate like this one needs
// the guide.
template <class F> TOnExit(F) -> TOnExit<F>;

} // namespace

// ---- TFFmpeg ----

TFFDecoder* TFFmpeg::InputDecoder(size_t index) {
    if (index >= input_files.size()) {
        // The inputs went with the end of the conversion.
        if (input_files.empty()) inputDecoders_.clear();
        return nullptr;
    }
    // Decoders are made on demand, one per input. Asking for index 2 first grows the list to three
    // slots and fills only the last; 0 and 1 stay null until asked for. The objects are held by
    // pointer, so growing the list leaves decoders handed out earlier where they are.
    if (inputDecoders_.size() <= index) inputDecoders_.resize(index + 1);
    auto& decoder = inputDecoders_[index];
    if (!decoder) decoder = std::make_unique<TFFDecoder>();
    // Set at each call, so a decoder kept from before follows the context that the input has now.
    decoder->SetFormatContext(input_files[index]->ctx.get());
    return decoder.get();
}

// The output's options must already be the last entry of OutputOptions: outputIndex is taken from
// the list's size, and an empty list would make it wrap around. The option context set up here is
// released by the destructor, so it lives exactly as long as the prepared output.
TFFmpeg::TPreparedOutput::TPreparedOutput(TFFmpeg& task, std::string fileName, bool join)
    : fileName(std::move(fileName)), join(join), outputIndex(task.OutputOptions.size() - 1), task_(task) {
    task_.init_options(o);
}

TFFmpeg::TPreparedOutput::~TPreparedOutput() {
    task_.uninit_options(o);
}

// ---- TFFmpegList ----

int TFFmpegList::Add(std::shared_ptr<TFFmpeg> task) {
    items_.push_back(std::move(task));
    return Count() - 1;
}

// Hands the tasks to the caller instead of freeing them, so that the caller can let go of its lock
// before the last references drop.
std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::Clear() {
    return std::exchange(items_, {});
}

// Tasks behind the deleted one move down: after deleting 0 of three, the former 1 and 2 answer to
// 0 and 1. An index out of range gives null and changes nothing.
std::shared_ptr<TFFmpeg> TFFmpegList::Delete(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    std::shared_ptr<TFFmpeg> task = std::move(items_[index]);
    items_.erase(items_.begin() + index);
    return task;
}

std::shared_ptr<TFFmpeg> TFFmpegList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[index];
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* task) const {
    const auto found =
        std::find_if(items_.begin(), items_.end(), [task](const auto& item) { return item.get() == task; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

// ---- TCustomEncoder ----

TCustomEncoder::TCustomEncoder() : FQueue(std::make_unique<TEventQueue>()) {}

// The order matters. FClosing comes first so that events still on their way return without calling
// a handler; then the queue stops, which drops undelivered reports. Zeroing FToStartCount keeps a
// task that ends now from starting another. The tasks are moved out under FLock but freed outside
// it, because an ending task passes through DoTerminate, which takes that lock.
TCustomEncoder::~TCustomEncoder() {
    FClosing = true;
    FQueue->Close();
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    {
        std::lock_guard guard(FLock);
        FToStartCount = 0;
        tasks = FTasks.Clear();
    }
    // Each task breaks its conversion and waits for it as it is freed.
    tasks.clear();
}

bool TCustomEncoder::AVLibLoaded() const {
    return FFLoader().LibsLoaded(EncoderLibraries);
}

bool TCustomEncoder::LoadAVLib(const std::string& path) {
    FFLoader().SetLibraryPath(path);
    if (FFLoader().LoadLibs(EncoderLibraries)) return true;
    LastError = FFLoader().LastError();
    return false;
}

// The caller holds FLock, so that the answer still stands for what it does next under the same
// lock. Throws rather than returning an error code.
void TCustomEncoder::CheckIdle(const char* operation) const {
    if (FWorking) RaiseFmt("Cannot %s while working.", operation);
}

// The task is not in the list yet, so it takes the current preview and progress settings here; the
// setters reach only listed tasks. Its callbacks hold this encoder's address.
std::shared_ptr<TFFmpeg> TCustomEncoder::NewTask() {
    auto task = std::make_shared<TFFmpeg>();
    task->InitOptionDefs();
    {
        std::lock_guard guard(FLock);
        // Settings are in milliseconds and the task's intervals a thousand times finer: 10 becomes
        // 10000. Widening to 64 bits before multiplying keeps large settings from overflowing an
        // int.
        task->Preview.Interval = int64_t{FPreviewInterval} * 1000;
        task->ProgressInterval = int64_t{FProgressInterval} * 1000;
        task->SetPreviewFlags({FPreview, FPreviewBitmap});
    }
    task->OnBeforeFindStreamInfo = [this](void* sender, AVFormatContext* context) {
        DoBeforeFindStreamInfo(sender, context);
    };
    task->OnPreviewBitmap = [this](TCustomFFmpeg& sender, const TBitmap& bitmap, int frameNumber,
                                   int64_t pts) { DoPreviewBitmap(sender, bitmap, frameNumber, pts); };
    task->OnProgress = [this](TCustomFFmpeg& sender, int fileIndex, int frameNumber, int fps, float quality,
                              float bitRate, int64_t size, int64_t currentDuration, int64_t totalDuration) {
        DoProgress(sender, fileIndex, frameNumber, fps, quality, bitRate, size, currentDuration,
                   totalDuration);
    };
    task->OnTerminate = [this](TCustomFFmpeg& sender) { DoTerminate(sender); };
    // Reads FPaused without FLock: Pause calls into tasks while holding FLock, so a starting task
    // that asked for that lock under its own could deadlock with it.
    task->StartPaused = [this] { return FPaused.load(); };
    CopyOpenSettings(*task);
    task->LastError.clear();
    return task;
}

void TCustomEncoder::CopyOpenSettings(TFFmpeg& task) const {
    task.ErrorsFatal = FatalOptionErrors;
    task.ReadTimeout = ReadTimeout();
    task.WriteTimeout = WriteTimeout();
}

// Returns the new task's index, or a negative code with LastError set. Throws when the libraries
// are not loaded or a run is on. The task joins the list only after its input has opened, so a
// failed open leaves the list as it was.
int TCustomEncoder::AddTask(const std::string& fileName, const TInputOptions* inputOptions) {
    if (!AVLibLoaded()) throw Exception("FFmpeg libraries not loaded.");
    {
        std::lock_guard guard(FLock);
        CheckIdle("AddTask");
    }
    std::shared_ptr<TFFmpeg> task = NewTask();
    TInputOptions options;
    if (inputOptions) {
        options = *inputOptions;
        if (options.FileName.empty()) options.FileName = fileName;
    }
    task->InputOptions.push_back(options);
    // The guard run begins before the input is registered and opened. If the open fails it is
    // given up again, unless other tasks still need it.
    HoldGuardRun();
    const ReadFileGuard::TThreadMark mark(GuardOwner(*task));
    AddLocalInputs(fileName);
    OptionsContext o;
    task->init_options(o);
    // FLock is not held while opening, which can take long on a slow source; Stop needs the lock
    // to find this task and break it.
    const int ret = RunForTask(
        task, [&] { return task->open_input_file(o, options.Options, fileName, options.Presets); });
    // Reached after a std::exception in the step too, since RunForTask turns it into -1.
    task->uninit_options(o);
    if (ret < 0) {
        TakeGuardRefusal(*task);
        LastError = task->LastError;
        ReleaseGuardRunWithoutTasks();
        return ret;
    }
    // What a filter graph input's sources read, with their playlists' members.
    for (const std::string& read : TCustomFFmpegOpt::FilesReadBy(*task->input_files.back()))
        AddLocalInputs(read);
    std::lock_guard guard(FLock);
    return FTasks.Add(std::move(task));
}

// Both steps in one call. A failed preparation is returned at once, and opening is not tried.
int TCustomEncoder::SetOutput(int taskIndex, const std::string& fileName,
                              const TOutputOptions* outputOptions) {
    const int ret = PrepareOutputAs("SetOutput", taskIndex, fileName, outputOptions);
    return ret < 0 ? ret : OpenPreparedOutputAs("SetOutput", taskIndex);
}

int TCustomEncoder::PrepareOutput(int taskIndex, const std::string& fileName,
                                  const TOutputOptions* outputOptions) {
    return PrepareOutputAs("PrepareOutput", taskIndex, fileName, outputOptions);
}

int TCustomEncoder::OpenPreparedOutput(int taskIndex) {
    return OpenPreparedOutputAs("OpenPreparedOutput", taskIndex);
}

// Throws while working; an index without a task gives null and sets LastError. The shared pointer
// keeps the task alive after the lock is released.
std::shared_ptr<TFFmpeg> TCustomEncoder::OutputTask(int taskIndex, const char* operation) {
    std::shared_ptr<TFFmpeg> task;
    {
        std::lock_guard guard(FLock);
        CheckIdle(operation);
        task = FTasks.Items(taskIndex);
    }
    if (!task) LastError = StrFmt("The task #%d had been released.", taskIndex);
    return task;
}

int TCustomEncoder::PrepareOutputAs(const char* operation, int taskIndex, const std::string& fileName,
                                    const TOutputOptions* outputOptions) {
    const std::shared_ptr<TFFmpeg> task = OutputTask(taskIndex, operation);
    if (!task) return -1;
    // An output prepared earlier but not opened is discarded: its option context is released
    // before a new one is set up.
    task->PreparedOutput.reset();
    CopyOpenSettings(*task);
    TOutputOptions options;
    if (outputOptions) {
        options = *outputOptions;
        if (options.FileName.empty()) options.FileName = fileName;
        BindOutputHooks(*task, options);
    }
    // Keeps OutputOptions in step with output_files. With two outputs open and a third prepared
    // but abandoned, the list is cut from three entries to two and the new options land at index
    // 2, which TPreparedOutput then records as outputIndex.
    task->OutputOptions.resize(task->output_files.size());
    task->OutputOptions.push_back(options);
    auto prepared = std::make_unique<TFFmpeg::TPreparedOutput>(*task, fileName, options.Join);
    const ReadFileGuard::TThreadMark mark(GuardOwner(*task));
    const int ret = RunForTask(task, [&] {
        if (outputOptions) task->SetHookBitsPixel(options.VideoHookBitsPixel);
        return task->prepare_output_file(prepared->o, NormalizeHookWords(options.Options), fileName,
                                         options.Presets);
    });
    if (ret < 0) {
        TakeGuardRefusal(*task);
        LastError = task->LastError;
        // Cuts the list back to the outputs opened before; the option context goes as prepared
        // leaves the scope.
        task->OutputOptions.resize(prepared->outputIndex);
        return ret;
    }
    task->PreparedOutput = std::move(prepared);
    return ret;
}

int TCustomEncoder::OpenPreparedOutputAs(const char* operation, int taskIndex) {
    const std::shared_ptr<TFFmpeg> task = OutputTask(taskIndex, operation);
    if (!task) return -1;
    // Moved out of the task, so a prepared output is used up by one attempt, whether it succeeds
    // or fails. A second call reports that nothing is prepared.
    const std::unique_ptr<TFFmpeg::TPreparedOutput> prepared = std::move(task->PreparedOutput);
    if (!prepared) {
        LastError = StrFmt("The task #%d has no output prepared.", taskIndex);
        return -1;
    }
    CopyOpenSettings(*task);
    const ReadFileGuard::TThreadMark mark(GuardOwner(*task));
    const int ret = RunForTask(task, [&] {
        return task->open_prepared_output_file(prepared->o, prepared->join, prepared->fileName);
    });
    if (ret < 0) {
        TakeGuardRefusal(*task);
        LastError = task->LastError;
        task->OutputOptions.resize(prepared->outputIndex);
    }
    // A stream may read and rewrite its own log, a muxer its own playlist.
    for (const std::string& name : task->FilesRewrittenByOutputs())
        for (const std::string& file : LocalFilesOf(name))
            ReadFileGuard::AddOwn(file);
    return ret;
}

// Publishes the task in FOpening for the length of the step, so that Stop can break an open in
// progress even when no run is on. An exception derived from std::exception becomes -1 with its
// text in the task's LastError; FOpening is cleared on every way out.
int TCustomEncoder::RunForTask(const std::shared_ptr<TFFmpeg>& task, const std::function<int()>& step) {
    {
        std::lock_guard guard(FLock);
        FOpening = task;
    }
    const TOnExit done{[this] {
        std::lock_guard guard(FLock);
        FOpening.reset();
    }};
    try {
        return step();
    } catch (const std::exception& e) {
        task->LastError = e.what();
        return -1;
    }
}

// Installs only the hooks that the options ask for and leaves the task's other hooks as they are,
// so those bound for an earlier output stay. The lambdas read the encoder's event members when
// they run, not here.
void TCustomEncoder::BindOutputHooks(TFFmpeg& task, const TOutputOptions& options) {
    if (options.AudioInputHook)
        task.OnAudioInputHook = [this](TCustomFFmpeg& sender, int64_t pts, AVFrame* frame, int size,
                                       int sampleRate, int channels, AVSampleFormat sampleFormat) {
            DoAudioHook(OnAudioInputHook, sender, pts, frame, size, sampleRate, channels, sampleFormat);
        };
    if (options.AudioOutputHook)
        task.OnAudioOutputHook = [this](TCustomFFmpeg& sender, int64_t pts, AVFrame* frame, int size,
                                        int sampleRate, int channels, AVSampleFormat sampleFormat) {
            DoAudioHook(OnAudioOutputHook, sender, pts, frame, size, sampleRate, channels, sampleFormat);
        };
    if (options.VideoInputHook)
        task.OnVideoInputHook = [this](TCustomFFmpeg& sender, TBitmap& bitmap, int frameNumber, int64_t pts,
                                       bool& update, bool& stopHook) {
            DoVideoInputHook(sender, bitmap, frameNumber, pts, update, stopHook);
        };
    if (options.VideoOutputHook)
        task.OnVideoOutputHook = [this](TCustomFFmpeg& sender, TBitmap& bitmap, int frameNumber, int64_t pts,
                                        bool& update, bool& stopHook) {
            DoVideoOutputHook(sender, bitmap, frameNumber, pts, update, stopHook);
        };
    if (options.FrameInputHook)
        task.OnFrameInputHook = [this](TCustomFFmpeg& sender, TPicture* picture, AVPixelFormat pixFmt,
                                       int frameNumber, int width, int height, int64_t pts) {
            DoFrameInputHook(sender, picture, pixFmt, frameNumber, width, height, pts);
        };
    if (options.FrameOutputHook)
        task.OnFrameOutputHook = [this](TCustomFFmpeg& sender, TPicture* picture, AVPixelFormat pixFmt,
                                        int frameNumber, int width, int height, int64_t pts) {
            DoFrameOutputHook(sender, picture, pixFmt, frameNumber, width, height, pts);
        };
}

void TCustomEncoder::ClearTasks() {
    // Freed when the call ends, outside the lock: each task waits for its threads.
    std::vector<std::shared_ptr<TFFmpeg>> freed;
    {
        std::lock_guard guard(FLock);
        // FWorking is still set when the final OnTerminate arrives, but FAllDone is too, which
        // lets that handler clear the tasks.
        if (FWorking && !FAllDone) throw Exception("Cannot ClearTasks while working.");
        freed = FTasks.Clear();
        FFinishedCount = 0;
        FNextIndex = -1;
        FToStartCount = 0;
        FAllDone = false;
        FBackground = false;
        FWorking = false;
        FPaused = false;
    }
    ReleaseGuardRun();
}

// Later tasks move down by one index. An index out of range removes nothing.
void TCustomEncoder::RemoveTask(int taskIndex) {
    std::shared_ptr<TFFmpeg> freed; // outside the lock, as in ClearTasks
    {
        std::lock_guard guard(FLock);
        CheckIdle("RemoveTask");
        freed = FTasks.Delete(taskIndex);
    }
    ReleaseGuardRunWithoutTasks();
}

// With threadCount of zero or less the tasks run one after another on the caller's thread, and the
// call returns when the run is over. Otherwise up to threadCount tasks are started and the call
// returns. With five tasks and two threads, tasks 0 and 1 start here and three stay to be claimed;
// DoTerminate claims one each time a task ends, so no more than two run at once.
void TCustomEncoder::StartTask(int threadCount) {
    const bool background = threadCount > 0;
    bool empty;
    {
        std::lock_guard guard(FLock);
        CheckIdle("StartTask");
        FFinishedCount = 0;
        FNextIndex = 0;
        FToStartCount = FTasks.Count();
        FBackground = background;
        FPaused = false;
        empty = FToStartCount == 0;
        // A run without tasks ends at once and leaves the component idle.
        FAllDone = false;
        FWorking = !empty;
        // The final event is still delivered for an empty run, so a caller waiting for it is not
        // left hanging. Posting under FLock is fine because the queue runs its calls on another
        // thread.
        if (empty && background) QueueFinalTerminate();
    }
    if (empty) {
        if (!background) DeliverFinalTerminate();
        return;
    }
    if (background) {
        for (int started = 0; started < threadCount; ++started) {
            const TNextTask next = ClaimNext();
            if (!next.task) break;
            next.task->Start(true, next.priority);
        }
        return;
    }
    while (true) {
        const TNextTask next = ClaimNext();
        if (!next.task) break;
        next.task->Start(false, next.priority);
    }
    // Tasks stopped before they started report from threads of their own.
    WaitPumping([this] {
        std::lock_guard guard(FLock);
        // Both are needed: a task counts as finished before its handler has run, and FDeliveries
        // covers that gap. DoTerminate raises the two under one lock, so this test cannot see the
        // last task finished with its delivery uncounted.
        return FFinishedCount >= FTasks.Count() && FDeliveries == 0;
    });
    DeliverFinalTerminate();
}

TCustomEncoder::TNextTask TCustomEncoder::ClaimNext() {
    std::lock_guard guard(FLock);
    return ClaimNextLocked();
}

// The caller holds FLock. Counter and index move together, and a position without a task is
// skipped. A null task means nothing is left to start, as after Stop has zeroed the counter.
TCustomEncoder::TNextTask TCustomEncoder::ClaimNextLocked() {
    while (FToStartCount > 0) {
        --FToStartCount;
        if (std::shared_ptr<TFFmpeg> task = FTasks.Items(FNextIndex++))
            return {std::move(task), ThreadPriority};
    }
    return {nullptr, ThreadPriority};
}

// One guard run serves all tasks of the list: it begins with the first AddTask and later calls
// keep it.
void TCustomEncoder::HoldGuardRun() {
    std::lock_guard guard(FLock);
    if (!FGuardRun) FGuardRun = std::make_unique<ReadFileGuard::TRun>();
}

void TCustomEncoder::ReleaseGuardRun() {
    std::lock_guard guard(FLock);
    FGuardRun.reset();
}

void TCustomEncoder::ReleaseGuardRunWithoutTasks() {
    std::lock_guard guard(FLock);
    if (FTasks.Count() == 0) FGuardRun.reset();
}

void TCustomEncoder::Pause() {
    std::lock_guard guard(FLock);
    if (!FWorking || FPaused) return;
    // Set first: a task starting meanwhile asks for it under its own lock.
    FPaused = true;
    for (const auto& task : FTasks.All())
        task->Pause();
}

void TCustomEncoder::Resume() {
    std::lock_guard guard(FLock);
    if (!FWorking || !FPaused) return;
    FPaused = false;
    for (const auto& task : FTasks.All())
        task->Resume();
}

// Works on copies taken under FLock and stops the tasks outside it: with wait set, holding the
// lock would block the very threads being waited for, which need it in DoTerminate. Zeroing
// FToStartCount first keeps the ending tasks from starting the ones behind them.
void TCustomEncoder::Stop(bool wait) {
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    std::shared_ptr<TFFmpeg> opening;
    {
        std::lock_guard guard(FLock);
        FToStartCount = 0;
        if (FWorking) tasks = FTasks.All();
        opening = FOpening;
    }
    if (opening) opening->Break(false);
    for (const auto& task : tasks)
        task->Stop(wait);
}

bool TCustomEncoder::Working() const {
    std::lock_guard guard(FLock);
    return FWorking;
}

int TCustomEncoder::TaskCount() const {
    std::lock_guard guard(FLock);
    return FTasks.Count();
}

// The pointer does not share ownership: it must not be used once the task may have been removed or
// cleared.
TFFmpeg* TCustomEncoder::Task(int index) const {
    std::lock_guard guard(FLock);
    return FTasks.Items(index).get();
}

int TCustomEncoder::IndexOf(const TCustomFFmpeg& task) const {
    std::lock_guard guard(FLock);
    return FTasks.IndexOf(&task);
}

bool TCustomEncoder::Preview() const {
    std::lock_guard guard(FLock);
    return FPreview;
}

// Both flags are passed together because the task takes them as one set; SetPreviewBitmap does the
// same.
void TCustomEncoder::SetPreview(bool value) {
    std::lock_guard guard(FLock);
    FPreview = value;
    for (const auto& task : FTasks.All())
        task->SetPreviewFlags({FPreview, FPreviewBitmap});
}

bool TCustomEncoder::PreviewBitmap() const {
    std::lock_guard guard(FLock);
    return FPreviewBitmap;
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
    std::lock_guard guard(FLock);
    FPreviewBitmap = value;
    for (const auto& task : FTasks.All())
        task->SetPreviewFlags({FPreview, FPreviewBitmap});
}

int TCustomEncoder::PreviewInterval() const {
    std::lock_guard guard(FLock);
    return FPreviewInterval;
}

void TCustomEncoder::SetPreviewInterval(int milliseconds) {
    std::lock_guard guard(FLock);
    // Values below 10 are raised to it, so zero or a negative number gives 10 milliseconds, 10000
    // in the task's unit.
    FPreviewInterval = std::max(milliseconds, 10);
    for (const auto& task : FTasks.All())
        task->Preview.Interval = int64_t{FPreviewInterval} * 1000;
}

int TCustomEncoder::ProgressInterval() const {
    std::lock_guard guard(FLock);
    return FProgressInterval;
}

void TCustomEncoder::SetProgressInterval(int milliseconds) {
    std::lock_guard guard(FLock);
    FProgressInterval = std::max(milliseconds, 10);
    for (const auto& task : FTasks.All())
        task->ProgressInterval = int64_t{FProgressInterval} * 1000;
}

// The base class keeps the value for tasks still to come, which get it through CopyOpenSettings;
// the loop brings the listed ones up to date.
void TCustomEncoder::SetReadTimeout(int milliseconds) {
    TFFBaseComponent::SetReadTimeout(milliseconds);
    std::lock_guard guard(FLock);
    for (const auto& task : FTasks.All())
        task->ReadTimeout = milliseconds;
}

void TCustomEncoder::SetWriteTimeout(int milliseconds) {
    TFFBaseComponent::SetWriteTimeout(milliseconds);
    std::lock_guard guard(FLock);
    for (const auto& task : FTasks.All())
        task->WriteTimeout = milliseconds;
}

// ---- events ----

void TCustomEncoder::RaiseEvent(std::mutex& section, const std::function<void()>& handler) {
    if (FClosing) return;
    if (TriggerEventInMainThread) {
        // The main thread runs the calls of every worker one at a time, so
        // no lock is held while waiting for it.
        RunInMainThread([&] {
            // Tested again because the encoder may have begun to close while the call waited for
            // the main thread.
            if (!FClosing) handler();
        });
        return;
    }
    std::lock_guard guard(section);
    handler();
}

// Hooks run on the calling thread even when TriggerEventInMainThread is set.
void TCustomEncoder::RaiseHook(std::mutex& section, const std::function<void()>& handler) {
    if (FClosing) return;
    std::lock_guard guard(section);
    handler();
}

void TCustomEncoder::DoAudioHook(const TEncAudioHookEvent& event, TCustomFFmpeg& task, int64_t pts,
                                 AVFrame* frame, int size, int sampleRate, int channels,
                                 AVSampleFormat sampleFormat) {
    if (!event) return;
    // The index is looked up before the hook's mutex is taken, and FLock is free again by the time
    // the handler runs, so the handler may ask the encoder for such things as TaskCount.
    const int taskIndex = IndexOf(task);
    RaiseHook(FAudioHookLock,
              [&] { event(*this, taskIndex, pts, frame, size, sampleRate, channels, sampleFormat); });
}

void TCustomEncoder::DoVideoHook(const TEncVideoHookEvent& event, TCustomFFmpeg& task, TBitmap& bitmap,
                                 int frameNumber, int64_t pts, bool& update, bool& stopHook) {
    if (!event) return;
    // The handler works on this record; its Update and StopHook are copied back afterwards. If the
    // encoder is closing, no handler runs and both come back unchanged.
    THookInfo info{IndexOf(task), &bitmap, frameNumber, pts, update, stopHook};
    RaiseHook(FVideoHookLock, [&] { event(*this, &info); });
    update = info.Update;
    stopHook = info.StopHook;
}

void TCustomEncoder::DoVideoInputHook(TCustomFFmpeg& task, TBitmap& bitmap, int frameNumber, int64_t pts,
                                      bool& update, bool& stopHook) {
    DoVideoHook(OnVideoInputHook, task, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomEncoder::DoVideoOutputHook(TCustomFFmpeg& task, TBitmap& bitmap, int frameNumber, int64_t pts,
                                       bool& update, bool& stopHook) {
    DoVideoHook(OnVideoOutputHook, task, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomEncoder::DoFrameHook(const TEncFrameHookEvent& event, TCustomFFmpeg& task, TPicture* picture,
                                 AVPixelFormat pixFmt, int frameNumber, int width, int height, int64_t pts) {
    if (!event) return;
    TFrameHookInfo info{IndexOf(task), frameNumber, picture, pixFmt, width, height, pts};
    RaiseHook(FFrameHookLock, [&] { event(*this, &info); });
}

void TCustomEncoder::DoFrameInputHook(TCustomFFmpeg& task, TPicture* picture, AVPixelFormat pixFmt,
                                      int frameNumber, int width, int height, int64_t pts) {
    DoFrameHook(OnFrameInputHook, task, picture, pixFmt, frameNumber, width, height, pts);
}

void TCustomEncoder::DoFrameOutputHook(TCustomFFmpeg& task, TPicture* picture, AVPixelFormat pixFmt,
                                       int frameNumber, int width, int height, int64_t pts) {
    DoFrameHook(OnFrameOutputHook, task, picture, pixFmt, frameNumber, width, height, pts);
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg& task, const TBitmap& bitmap, int frameNumber,
                                     int64_t pts) {
    if (!OnPreviewBitmap) return;
    // The record and the bitmap are lent for the length of the call; a handler that wants the
    // picture later must copy it.
    const TPreviewInfo info{IndexOf(task), &bitmap, frameNumber, pts};
    RaiseEvent(FPreviewEventLock, [&] { OnPreviewBitmap(*this, info); });
}

void TCustomEncoder::DoProgress(TCustomFFmpeg& task, int fileIndex, int frameNumber, int fps, float quality,
                                float bitRate, int64_t size, int64_t currentDuration, int64_t totalDuration) {
    if (!OnProgress) return;
    // Read before the event is raised, so the figures belong to this report even if the main
    // thread gets to it later.
    const TMuxedPayload payload = task.MuxedPayload();
    TProgressInfo info{IndexOf(task), fileIndex,       frameNumber,   fps,          quality,         bitRate,
                       size,          currentDuration, totalDuration, payload.Size, payload.Duration};
    RaiseEvent(FProgressLock, [&] { OnProgress(*this, &info); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(void* task, AVFormatContext* formatContext) {
    if (!OnBeforeFindStreamInfo) return;
    RaiseEvent(FStreamInfoLock, [&] { OnBeforeFindStreamInfo(task, formatContext); });
}

void TCustomEncoder::DeliverTerminate(const TTerminateInfo& info) {
    if (!OnTerminate) return;
    RaiseEvent(FTerminateLock, [&] { OnTerminate(*this, info); });
}

void TCustomEncoder::DeliverFinalTerminate() {
    {
        std::lock_guard guard(FLock);
        // Set before the event, since the handler may call ClearTasks, which refuses a working
        // encoder without it. The guard run is given up before the event as well.
        FAllDone = true;
    }
    ReleaseGuardRun();
    // Index -1 marks the end of the whole run, as opposed to the end of one task.
    DeliverTerminate({-1, true, false, {}});
}

// The record is copied into the call, because the queue may deliver it after the ending task has
// moved on.
void TCustomEncoder::QueueTerminate(const TTerminateInfo& info) {
    FQueue->Post([this, info] { DeliverTerminate(info); });
}

void TCustomEncoder::QueueFinalTerminate() {
    FQueue->Post([this] { DeliverFinalTerminate(); });
}

// Called as each task ends. A foreground run delivers the report right here; a background run
// queues it and picks the next task in the same locked step, so reports are posted in the order in
// which tasks are counted.
void TCustomEncoder::DoTerminate(TCustomFFmpeg& task) {
    TTerminateInfo info{IndexOf(task), task.Finished(), task.ExceptionRaised(), task.ExceptionMessage()};
    // A refused write fails the task, whatever the library made of it.
    if (std::string refusal = ReadFileGuard::TakeRefusal(GuardOwner(task)); !refusal.empty())
        info = {info.TaskIndex, false, true, std::move(refusal)};
    bool foreground;
    TNextTask next;
    {
        std::lock_guard guard(FLock);
        ++FFinishedCount;
        foreground = !FBackground;
        if (foreground) {
            // The caller's thread ends a foreground run in StartTask.
            ++FDeliveries;
        } else {
            // Queued before the next task starts: a next task that fails at
            // once never reports before this one.
            QueueTerminate(info);
            next = ClaimNextLocked();
            // The final report needs both conditions. With three tasks on two threads, the first
            // end claims the third task, the second finds none left but only two of three
            // finished, and the third end makes it 3 of 3 and queues the final event behind the
            // other reports.
            if (!next.task && FTasks.Count() <= FFinishedCount) QueueFinalTerminate();
        }
    }
    if (foreground) {
        // Counts down even if the handler throws; otherwise the wait in StartTask would never end.
        TOnExit delivered{[this] {
            std::lock_guard guard(FLock);
            --FDeliveries;
        }};
        DeliverTerminate(info);
        return;
    }
    // Started after FLock is released: a task that fails at once may come back into DoTerminate,
    // which takes the lock.
    if (next.task) next.task->Start(true, next.priority);
}

// ---- option words ----

std::string NormalizeHookWords(const std::string& options) {
    static constexpr std::array<std::string_view, 7> words{"-AudioInputHook",
                                                           "-AudioOutputHook",
                                                           "-VideoInputHook",
                                                           "-VideoOutputHook",
                                                           "-FrameInputHook",
                                                           "-FrameOutputHook",
                                                           "-Join"};
    // The added blanks let the first and last words meet the same test as those in the middle.
    std::string text = " " + options + " ";
    for (const std::string_view word : words) {
        // For "-join" the padded text has 7 characters and the word 5, so at 0 the closing blank
        // is at 6, the last valid index. The bound keeps that position inside the text.
        for (size_t at = 0; at + word.size() + 1 < text.size(); ++at) {
            if (text[at] != ' ' || text[at + word.size() + 1] != ' ') continue;
            if (!SameText(std::string_view(text).substr(at + 1, word.size()), word)) continue;
            text.replace(at + 1, word.size(), word);
            // The closing blank may open the next word.
            at += word.size();
        }
    }
    return Trim(text);
}

} // namespace rvn
