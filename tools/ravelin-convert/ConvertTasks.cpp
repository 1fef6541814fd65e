#include "ConvertTasks.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "converter/FFmpeg.h"
#include "platform/MainThread.h"

namespace rvn::convert {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A task with its files open, or the reason why they are not.
struct TOpenedTask {
    std::unique_ptr<TCustomFFmpeg> task;
    std::string error;
    std::atomic<bool> ended{false};
};

// Opens one file with a fresh options record, as the encoder component does.
template <class Open> bool OpenFile(TCustomFFmpeg& task, Open open) {
    OptionsContext o;
    task.init_options(o);
    const int ret = open(o);
    task.uninit_options(o);
    return ret >= 0;
}

void OpenTask(const TTaskSpec& spec, int index, const TConvertSettings& settings, TEventPrinter& events,
              TOpenedTask& opened) {
    auto task = std::make_unique<TCustomFFmpeg>();
    task->InitOptionDefs();
    task->ProgressInterval = int64_t{settings.ProgressIntervalMs} * 1000;
    try {
        if (!OpenFile(*task, [&](OptionsContext& o) { return task->open_input_file(o, spec.InputOptions, spec.Input, ""); }) ||
            !OpenFile(*task, [&](OptionsContext& o) {
                return task->open_output_file(o, spec.OutputOptions, false, spec.Output, "");
            })) {
            opened.error = task->LastError;
            return;
        }
    } catch (const std::exception& e) {
        opened.error = e.what();
        return;
    }
    task->OnProgress = [&events, index](TCustomFFmpeg&, int file, int frame, int fps, float quality, float bitRate,
                                        int64_t size, int64_t current, int64_t total) {
        events.Progress({index, file, frame, fps, quality, bitRate, size, current, total});
    };
    task->OnTerminate = [&events, &opened, index](TCustomFFmpeg& sender) {
        events.Terminate({index, sender.Finished(), sender.ExceptionRaised(), sender.ExceptionMessage()});
        opened.ended = true;
    };
    opened.task = std::move(task);
}

// Pauses, resumes and stops the running task at the given times after the start.
class TSchedule {
  public:
    explicit TSchedule(const TConvertSettings& settings) : settings_(settings), start_(Clock::now()) {}
    bool Stopped() const { return stopped_; }
    void Apply(TCustomFFmpeg& task) {
        const auto elapsed = Clock::now() - start_;
        if (settings_.PauseAtMs && !paused_ && elapsed >= milliseconds(*settings_.PauseAtMs)) {
            task.Pause();
            paused_ = true;
            pausedAt_ = Clock::now();
        }
        if (paused_ && !resumed_ && Clock::now() - pausedAt_ >= milliseconds(settings_.PauseForMs)) {
            task.Resume();
            resumed_ = true;
        }
        if (settings_.StopAfterMs && !stopped_ && elapsed >= milliseconds(*settings_.StopAfterMs)) {
            task.Stop(false);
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

} // namespace

bool RunTasks(const TConvertSettings& settings, TEventPrinter& events) {
    std::vector<std::unique_ptr<TOpenedTask>> tasks;
    for (size_t i = 0; i < settings.Tasks.size(); i++) {
        tasks.push_back(std::make_unique<TOpenedTask>());
        OpenTask(settings.Tasks[i], static_cast<int>(i), settings, events, *tasks.back());
    }
    bool allFinished = true;
    TSchedule schedule(settings);
    for (size_t i = 0; i < tasks.size(); i++) {
        TOpenedTask& opened = *tasks[i];
        if (!opened.task) {
            events.Terminate({static_cast<int>(i), false, true, opened.error});
            allFinished = false;
            continue;
        }
        TCustomFFmpeg& task = *opened.task;
        // After a stop no task starts: each still reports its end.
        if (schedule.Stopped())
            task.Stop(true);
        else
            task.Start(true);
        while (!opened.ended) {
            if (!CheckSynchronize(milliseconds(5))) std::this_thread::sleep_for(milliseconds(5));
            schedule.Apply(task);
        }
        allFinished = allFinished && task.Finished();
        opened.task.reset();
    }
    return allFinished;
}

} // namespace rvn::convert
