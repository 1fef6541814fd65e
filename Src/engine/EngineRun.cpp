// The run of the engine: starting and stopping the conversion of the job's
// file, and recording its progress and result from the encoder's events.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/Engine.h"
#include "engine/StrRes.h"
#include "platform/Text.h"

namespace rvn {

namespace {

// The length in milliseconds that the trim keeps; 0 or less when no trim end
// falls inside the file.
int TrimmedMs(const TComprParams& params, const TFileItem& item) {
    return std::min(params.TrimE, item.DurationMs) - params.TrimB;
}

// part of whole in percent, rounded; 0 when that is not a percentage.
int Percent(double part, double whole) {
    if (whole <= 0) return 0;
    const double percent = std::nearbyint(part * 100 / whole);
    return percent < 0 || percent > 100 ? 0 : static_cast<int>(percent);
}

// Whether the two paths name one file: the same path, or one file reached
// through links.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// What the list shows for a conversion that failed: the converter's message,
// or one message for the failures that mean a combination the libraries refuse.
std::string FailureText(const std::string& message) {
    const std::string upper = UpperAscii(message);
    if (upper.find("VIOLATION") != std::string::npos || upper.find("FILTER") != std::string::npos)
        return LoadResString(TMsg::InvalidCombination);
    return message;
}

// Whether the file is queued or converting in the current run: its task's end
// is still to come.
bool InRun(const TFileItem& item) {
    return item.State == TComprState::Converting || item.State == TComprState::Queued;
}

// What an unfinished conversion wrote goes; a failure to delete is ignored.
void RemovePartialOutput(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

const std::string CannotConvert = "***Cannot do convert, error: ";
const std::string SameFileText = "Source and resulting file names are identical.";

} // namespace

void TComprEngine::StartCompression() {
    TWriteLock write(FLock);
    if (FListBusy) return;
    FStartRequest = false;
    const int index = FJobIndex;
    if (index < 0 || index >= static_cast<int>(FFiles.size())) return; // its file was removed
    ResetRun();
    try {
        if (FFiles[index].InfoLoaded && NeedsConversion(index)) QueueFile(index);
        FListChanged = true;
        if (FQueuedCount > 0)
            FEncoder.StartTask(1);
        else
            EndStart(index, {});
    } catch (const std::exception& e) {
        EndStart(index, e.what());
    }
}

void TComprEngine::ResetRun() {
    FStopRequest = false;
    FRunning = true;
    FTotalSec = FElapsedSec = FRemainSec = FLastEtaSec = 0;
    FPausedMs = {};
    FStartTick = TClock::now();
    FFileNumber = FQueuedCount = FSuccessCount = 0;
    FDoneDurSec = FQueuedDurSec = 0;
    FTotalPercent = FFilePercent = 0;
    FJobParams = FParams;
    FStatus = TComprState::Converting;
    FTaskMap.clear();
    FAbandonedOutputs.clear();
}

void TComprEngine::QueueFile(int index) {
    TFileItem& item = FFiles[index];
    item.OutputPath = ResultFileName(index);
    item.Snapshot = FJobParams;
    item.ResultSize = 0;
    item.StatusText.clear();
    auto fail = [&](const std::string& logLine, const std::string& text) {
        FLog += logLine + "\r\n";
        FailItem(item, text);
    };
    if (SameFile(item.OutputPath, item.SourceFile)) {
        // Never a result that would overwrite its source, nor a path that a failure would delete.
        item.OutputPath.clear();
        return fail(CannotConvert + SameFileText, SameFileText);
    }
    const TComprOptions options = JobOptions(index);
    if (!options.ErrorText.empty()) return fail(options.ErrorText, options.ErrorText);

    TInputOptions input;
    input.Options = options.InputOptions;
    const int task = FEncoder.AddTask(GetShortPathNoSpaces(item.SourceFile), &input);
    if (task < 0) return fail("***File open error: " + FEncoder.LastError, FEncoder.LastError);
    TOutputOptions output;
    output.Options = options.OutputOptions;
    if (FEncoder.SetOutput(task, item.OutputPath, &output) < 0) {
        FEncoder.RemoveTask(task);
        return fail(CannotConvert + FEncoder.LastError, FEncoder.LastError);
    }
    if (static_cast<int>(FTaskMap.size()) <= task) FTaskMap.resize(task + 1, -1);
    FTaskMap[task] = index;
    FJobIndex = index;
    item.State = FStatus;
    FQueuedDurSec += item.DurationSec;
    ++FQueuedCount;
    FFileNumber = 1;
    FLog += "***File has been added to convert list.\r\n";
}

// With an error (an exception), the file takes it as its state and text, and
// whatever was queued for it goes. A run of the encoder that is not this
// one's is left alone.
void TComprEngine::EndStart(int index, const std::string& error) {
    if (!error.empty()) {
        FLog += CannotConvert + error + "\r\n";
        FailItem(FFiles[index], error);
        if (!FEncoder.Working()) FEncoder.ClearTasks();
    }
    FTaskMap.clear();
    FRunning = false;
    FStatus = TComprState::Error;
    FListChanged = true;
    MarkChanged();
}

void TComprEngine::StopCompression() {
    bool working;
    {
        TWriteLock write(FLock);
        FStopRequest = false;
        FPaused = false;
        working = FEncoder.Working();
        MarkChanged();
    }
    // Outside the lock: the task's end is recorded in the main thread under it.
    if (working) FEncoder.Stop(true);
}

void TComprEngine::AbandonTasksOf(int index) {
    const TFileItem& item = FFiles[index];
    if (!InRun(item)) return;
    for (int task = 0; task < static_cast<int>(FTaskMap.size()); ++task) {
        if (FTaskMap[task] != index) continue;
        FAbandonedOutputs[task] = item.OutputPath;
        // Without waiting: the conversion may be waiting for the main thread,
        // and its end is recorded under the lock held here.
        if (TFFmpeg* running = FEncoder.Task(task)) running->Stop(false);
    }
}

void TComprEngine::EndAbandonedTask(const TTerminateInfo& info) {
    const auto abandoned = FAbandonedOutputs.find(info.TaskIndex);
    if (abandoned == FAbandonedOutputs.end()) return;
    const bool finished = info.Finished && !info.Exception;
    if (!finished) RemovePartialOutput(abandoned->second);
    FAbandonedOutputs.erase(abandoned);
    // The run ends as stopped, unless the file was done before the stop came.
    if (FStatus == TComprState::Converting) FStatus = finished ? TComprState::Done : TComprState::Ready;
}

void TComprEngine::DiscardUnrecordedOutputs() {
    TWriteLock write(FLock);
    // Every task has ended by now: the stops asked for here change nothing.
    for (int index = 0; index < static_cast<int>(FFiles.size()); ++index)
        AbandonTasksOf(index);
    for (const auto& [task, output] : FAbandonedOutputs) {
        const TFFmpeg* ended = FEncoder.Task(task);
        if (!ended || !ended->Finished() || ended->ExceptionRaised()) RemovePartialOutput(output);
    }
    FAbandonedOutputs.clear();
}

int TComprEngine::TaskFile(int taskIndex) const {
    if (taskIndex < 0 || taskIndex >= static_cast<int>(FTaskMap.size())) return -1;
    const int file = FTaskMap[taskIndex];
    return file < static_cast<int>(FFiles.size()) ? file : -1;
}

int64_t TComprEngine::EstimateResultSize(int index) {
    TReadLock read(FLock);
    if (index < 0 || index >= static_cast<int>(FFiles.size())) return 0;
    const TFileItem& item = FFiles[index];
    const TComprParams& p = InRun(item) ? item.Snapshot : FParams;
    int64_t audioKbps = p.AudioBitrate < 1                           ? item.AudioBitRate
                        : p.AudioChannels == TAudioChannels::NoAudio ? 0
                                                                     : p.AudioBitrate;
    if (p.FileFormat == TFileFormat::ThreeGp) audioKbps = 12;
    const int overheadKbps = p.VideoCodec == TVideoCodec::X264 || p.VideoCodec == TVideoCodec::X265 ? 8 : 32;
    const int trimmed = TrimmedMs(p, item);
    const int64_t durationMs = trimmed > 0 ? trimmed : item.DurationMs;
    return (audioKbps + p.VideoBitrate + overheadKbps) * 125 * durationMs / 1000;
}

void TComprEngine::EncoderProgress(TCustomEncoder&, TProgressInfo* info) {
    TWriteLock write(FLock);
    const int index = TaskFile(info->TaskIndex);
    if (index < 0) return; // its file was removed meanwhile
    // The converter's total may count what the trim end leaves out.
    const int trimmed = TrimmedMs(FFiles[index].Snapshot, FFiles[index]);
    const int64_t total = trimmed > 0 ? int64_t{trimmed} * 1000 : info->TotalDuration;
    // The last report (file index -1) comes when the conversion is over; its
    // time passes the total by the length of the last frames written.
    const int64_t current =
        info->FileIndex < 0 ? std::min(info->CurrentDuration, total) : info->CurrentDuration;
    FFilePercent = Percent(static_cast<double>(current), static_cast<double>(total));
    // A run converts one file.
    FTotalPercent = FFilePercent;
    if (FFiles[index].State != TComprState::Converting) {
        SelectFile(index);
        FFiles[index].State = TComprState::Converting;
        FListChanged = true;
    }
    // From the estimate by the bitrates at the start to the bytes written,
    // extrapolated, near the end.
    TFileItem& item = FFiles[index];
    item.ResultSize = 0;
    if (current > 0 && FFilePercent > 0) {
        const double p2 = double(FFilePercent) * FFilePercent * 0.0001;
        item.ResultSize = std::llround(static_cast<double>(EstimateResultSize(index)) * (1 - p2)) +
                          std::llround(static_cast<double>(total) / static_cast<double>(current) *
                                       static_cast<double>(info->CurrentSize) * p2);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FStartTick) - FPausedMs;
    FElapsedSec = static_cast<int>(std::abs(elapsed.count()) / 1000);
    if (FTotalPercent > 0 && FElapsedSec > FLastEtaSec) {
        FLastEtaSec = FElapsedSec;
        FTotalSec = static_cast<int>(std::lround(FElapsedSec * 100.0 / FTotalPercent));
        FRemainSec = std::max(0, FTotalSec - FElapsedSec);
    }
    MarkChanged();
}

void TComprEngine::EncoderTerminate(TCustomEncoder&, const TTerminateInfo& info) {
    TWriteLock write(FLock);
    struct TShowChanges {
        TComprEngine& engine;
        ~TShowChanges() {
            engine.FListChanged = true;
            engine.MarkChanged();
        }
    } showChanges{*this};
    if (info.Exception)
        FLog += "#" + std::to_string(info.TaskIndex) + " Error: " + info.ExceptionMsg + "\r\n";
    if (info.TaskIndex < 0) {
        FEncoder.ClearTasks();
        FTaskMap.clear();
        FAbandonedOutputs.clear();
        FRunning = false;
        return;
    }
    const int index = TaskFile(info.TaskIndex);
    if (index < 0) return EndAbandonedTask(info);
    TFileItem& item = FFiles[index];
    FDoneDurSec += item.DurationSec;
    if (info.Finished && !info.Exception) {
        ++FFileNumber;
        item.ResultSize = GetFileSizeSafe(item.OutputPath);
        item.State = TComprState::Done;
        ++FSuccessCount;
    } else {
        item.ResultSize = 0;
        item.State = TComprState::Ready;
        RemovePartialOutput(item.OutputPath);
        item.OutputPath.clear();
        if (info.Exception) FailItem(item, FailureText(info.ExceptionMsg));
    }
    FSelResultSize = item.ResultSize;
    if (FStatus == TComprState::Converting) FStatus = item.State;
}

} // namespace rvn
