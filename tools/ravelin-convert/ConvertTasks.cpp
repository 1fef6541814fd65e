#include "ConvertTasks.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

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
    void Apply(TFFEncoder& encoder) {
        const auto now = Clock::now();
        if (settings_.PauseAtMs && !paused_ && now - start_ >= milliseconds(*settings_.PauseAtMs)) {
            encoder.Pause();
            paused_ = true;
            pausedAt_ = now;
        }
        if (paused_ && !resumed_ && now - pausedAt_ >= milliseconds(settings_.PauseForMs)) {
            encoder.Resume();
            resumed_ = true;
        }
        if (settings_.StopAfterMs && !stopped_ && now - start_ >= milliseconds(*settings_.StopAfterMs)) {
            encoder.Stop(false);
            stopped_ = true;
        }
    }

  private:
    const TConvertSettings& settings_;
    Clock::time_point start_;
    bool paused_ = false;
    Clock::time_point pausedAt_;
    bool resumed_ = false;
    bool stopped_ = false;
};

// Adds the task of one pair; its index in the encoder, or -1 with the reason.
int AddPair(TFFEncoder& encoder, const TTaskSpec& spec, std::string& error) {
    TInputOptions input;
    input.Options = spec.InputOptions;
    TOutputOptions output;
    output.Options = spec.OutputOptions;
    try {
        const int index = encoder.AddTask(spec.Input, &input);
        if (index >= 0 && encoder.SetOutput(index, spec.Output, &output) >= 0) return index;
        if (index >= 0) encoder.RemoveTask(index);
    } catch (const std::exception& e) {
        encoder.LastError = e.what();
    }
    error = encoder.LastError;
    return -1;
}

} // namespace

bool RunTasks(const TConvertSettings& settings, TEventPrinter& events) {
    TFFEncoder encoder;
    // The events are printed in the conversion threads, as they come.
    encoder.TriggerEventInMainThread = false;
    encoder.SetProgressInterval(settings.ProgressIntervalMs);

    // The pair of each of the encoder's tasks.
    std::vector<int> pairOf;
    bool allFinished = true;
    for (size_t i = 0; i < settings.Tasks.size(); i++) {
        std::string error;
        if (AddPair(encoder, settings.Tasks[i], error) >= 0) {
            pairOf.push_back(static_cast<int>(i));
        } else {
            events.Terminate({static_cast<int>(i), false, true, error});
            allFinished = false;
        }
    }

    std::mutex lock;
    std::atomic<bool> over{false};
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
            over = true;
            return;
        }
        std::lock_guard guard(lock);
        allFinished = allFinished && info.Finished;
    };
    TSchedule schedule(settings);
    encoder.StartTask(1);
    while (!over) {
        if (!CheckSynchronize(milliseconds(5))) std::this_thread::sleep_for(milliseconds(5));
        schedule.Apply(encoder);
    }
    std::lock_guard guard(lock);
    return allFinished;
}

} // namespace rvn::convert
