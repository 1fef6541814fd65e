#include "ConvertTasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/FFEncode.h"
#include "platform/MainThread.h"

namespace rvn::convert {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pauses, resumes and stops the run at the given times after its start.
class TSchedule {
  public:
    explicit TSchedule(const TConvertSettings& settings) : settings_(settings), start_(Clock::now()) {}
    // The pause is reported once it holds and the resume before it lets go,
    // so that no progress line of the resumed run comes before it.
    void Apply(TFFEncoder& encoder, TEventPrinter& events) {
        const auto now = Clock::now();
        if (PauseDue() && now >= PauseTime()) {
            encoder.Pause();
            paused_ = true;
            pausedAt_ = now;
            events.Step("pause", SinceStart(now));
        }
        if (ResumeDue() && now >= ResumeTime()) {
            events.Step("resume", SinceStart(now));
            encoder.Resume();
            resumed_ = true;
        }
        ApplyStop(encoder);
    }
    // Only the stop, while the tasks are set up: true once it has come.
    bool ApplyStop(TFFEncoder& encoder) {
        if (StopDue() && Clock::now() >= StopTime()) {
            encoder.Stop(false);
            stopped_ = true;
        }
        return stopped_;
    }
    // How long until the next step is due; a while when none is.
    milliseconds UntilNext() const {
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        if (PauseDue()) next = std::min(next, PauseTime());
        if (ResumeDue()) next = std::min(next, ResumeTime());
        if (StopDue()) next = std::min(next, StopTime());
        const auto wait = std::chrono::ceil<milliseconds>(next - Clock::now());
        return std::max(wait, milliseconds(1));
    }

  private:
    int64_t SinceStart(Clock::time_point now) const {
        return std::chrono::duration_cast<milliseconds>(now - start_).count();
    }
    bool PauseDue() const { return settings_.PauseAtMs && !paused_; }
    bool ResumeDue() const { return paused_ && !resumed_; }
    bool StopDue() const { return settings_.StopAfterMs && !stopped_; }
    Clock::time_point PauseTime() const { return start_ + milliseconds(*settings_.PauseAtMs); }
    Clock::time_point ResumeTime() const { return pausedAt_ + milliseconds(settings_.PauseForMs); }
    Clock::time_point StopTime() const { return start_ + milliseconds(*settings_.StopAfterMs); }

    const TConvertSettings& settings_;
    Clock::time_point start_;
    bool paused_ = false;
    Clock::time_point pausedAt_;
    bool resumed_ = false;
    bool stopped_ = false;
};

// Adds the task of one pair with its input opened and its output prepared
// (the last task of the encoder); false with the reason when it cannot be.
bool PreparePair(TFFEncoder& encoder, const TTaskSpec& spec, std::string& error) {
    TInputOptions input;
    input.Options = spec.InputOptions;
    TOutputOptions output;
    output.Options = spec.OutputOptions;
    try {
        const int index = encoder.AddTask(spec.Input, &input);
        if (index >= 0 && encoder.PrepareOutput(index, spec.Output, &output) >= 0) return true;
        if (index >= 0) encoder.RemoveTask(index);
    } catch (const std::exception& e) {
        encoder.LastError = e.what();
    }
    error = encoder.LastError;
    return false;
}

// Opens the prepared output of the task; false, with the task removed (later
// ones move down) and the reason, when it cannot be.
bool OpenPair(TFFEncoder& encoder, int index, std::string& error) {
    try {
        if (encoder.OpenPreparedOutput(index) >= 0) return true;
        encoder.RemoveTask(index);
    } catch (const std::exception& e) {
        encoder.LastError = e.what();
    }
    error = encoder.LastError;
    return false;
}

// Sets up the tasks in a thread of their own, while the main thread stays
// free to stop them: an input or a file that the options name may keep an
// open waiting until a stop or a time-out. Every input is opened and every
// output prepared before the first output is opened, so that nothing a task
// writes on opening its output destroys what a later task reads. The pairs
// not set up at a stop have terminate lines that say they were stopped.
class TSetUp {
  public:
    TSetUp(TFFEncoder& encoder, const TConvertSettings& settings, TEventPrinter& events)
        : thread_([this, &encoder, &settings, &events] { Run(encoder, settings, events); }) {}
    ~TSetUp() { thread_.join(); }
    TSetUp(const TSetUp&) = delete;
    TSetUp& operator=(const TSetUp&) = delete;

    // Main thread: whether the set-up is over; once it is, what it left.
    bool Over() const { return over_; }
    const std::vector<int>& PairOf() const { return pairOf_; }
    bool AllOpened() const { return allOpened_; }
    // Any thread: no further pair is set up.
    void Stop() { stopped_ = true; }

  private:
    void Run(TFFEncoder& encoder, const TConvertSettings& settings, TEventPrinter& events) {
        std::vector<int> prepared;
        for (size_t i = 0; i < settings.Tasks.size(); i++) {
            std::string error;
            if (stopped_)
                NotSetUp(events, static_cast<int>(i), false, "");
            else if (PreparePair(encoder, settings.Tasks[i], error))
                prepared.push_back(static_cast<int>(i));
            else
                NotSetUp(events, static_cast<int>(i), true, error);
        }
        // The encoder's index of the next task; a task that fails goes, and the later ones move down.
        int index = 0;
        for (const int pair : prepared) {
            std::string error;
            if (stopped_) {
                encoder.RemoveTask(index);
                NotSetUp(events, pair, false, "");
            } else if (OpenPair(encoder, index, error)) {
                pairOf_.push_back(pair);
                index++;
            } else {
                NotSetUp(events, pair, true, error);
            }
        }
        QueueInMainThread([this] { over_ = true; });
    }

    // The terminate line of a pair that was stopped or failed before its task was set up.
    void NotSetUp(TEventPrinter& events, int pair, bool failed, const std::string& error) {
        events.Terminate({pair, false, failed, error});
        allOpened_ = false;
    }

    std::atomic<bool> stopped_ = false;
    bool over_ = false; // main thread
    // The pair of each of the encoder's tasks.
    std::vector<int> pairOf_;
    bool allOpened_ = true;
    std::thread thread_; // last: it starts once the rest is made
};

// How often a stop is repeated while the set-up goes on, so that an open that
// began just after it ends too.
constexpr milliseconds StopRepeat(50);

} // namespace

bool RunTasks(const TConvertSettings& settings, TEventPrinter& events, const TStopSignals& signals) {
    TFFEncoder encoder;
    // The events are printed in the conversion threads, as they come.
    encoder.TriggerEventInMainThread = false;
    encoder.SetProgressInterval(settings.ProgressIntervalMs);

    // The stop time and the signals count from the start of the set-up.
    TSchedule schedule(settings);
    bool stopped = false;
    std::vector<int> pairOf;
    bool allFinished;
    {
        TSetUp setUp(encoder, settings, events);
        while (!setUp.Over()) {
            CheckSynchronize(stopped ? StopRepeat : schedule.UntilNext());
            stopped = schedule.ApplyStop(encoder) || signals.Received() || events.Failed() || stopped;
            if (stopped) {
                setUp.Stop();
                encoder.Stop(false);
            }
        }
        pairOf = setUp.PairOf();
        allFinished = setUp.AllOpened();
    }

    std::mutex lock;
    bool over = false; // set on the main thread
    encoder.OnProgress = [&](TCustomEncoder&, TProgressInfo* info) {
        TProgressInfo event = *info;
        event.TaskIndex = pairOf[info->TaskIndex];
        events.Progress(event);
    };
    encoder.OnTerminate = [&](TCustomEncoder&, const TTerminateInfo& info) {
        TTerminateInfo event = info;
        // The final event (task -1) keeps its index and ends the run.
        if (info.TaskIndex >= 0) event.TaskIndex = pairOf[info.TaskIndex];
        events.Terminate(event);
        if (info.TaskIndex < 0) {
            // Wakes the main thread, which sleeps until then or its next step.
            QueueInMainThread([&over] { over = true; });
            return;
        }
        std::lock_guard guard(lock);
        allFinished = allFinished && info.Finished;
    };
    encoder.StartTask(1);
    // Tasks set up despite a stop (their opens did not wait) end at once.
    if (stopped) encoder.Stop(false);
    while (!over) {
        CheckSynchronize(schedule.UntilNext());
        schedule.Apply(encoder, events);
        if ((signals.Received() || events.Failed()) && !stopped) {
            encoder.Stop(false);
            stopped = true;
        }
    }
    std::lock_guard guard(lock);
    return allFinished && !events.Failed();
}

} // namespace rvn::convert
