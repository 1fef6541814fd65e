// The run of the engine: starting and stopping the conversion of the job's
// file or of every file, and recording their progress and results from the
// encoder's events.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/Engine.h"
#include "engine/StrRes.h"
#include "media/LocalFileIO.h"
#include "platform/Exception.h"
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

// Creates the result's folder when it is missing. The system's reason when
// that fails, else empty. A result named without a folder goes into the
// current one.
std::string MakeResultFolder(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) return {};
    return StrFmt(LoadResString(TMsg::CannotCreateFolder).c_str(), folder.c_str(), error.message().c_str());
}

// The hidden file beside the result that its conversion writes, in the
// engine's own words when none can be made.
THiddenFile MakeResultHiddenFile(const std::string& result) {
    try {
        return THiddenFile(result);
    } catch (const Exception& e) {
        RaiseFmt(LoadResString(TMsg::CannotSaveResult).c_str(), result.c_str(), e.what());
    }
}

// The share of a file from which its written bytes alone predict its size.
constexpr double TrustedShare = 0.5;

const std::string CannotConvert = "***Cannot do convert, error: ";
const std::string SameFileText = "Source and resulting file names are identical.";

} // namespace

void TComprEngine::StartCompression() {
    TWriteLock write(FLock);
    if (FListBusy) return;
    FStartRequest = false;
    const int job = FJobIndex;
    const bool allFiles = job == AllFiles;
    const int count = static_cast<int>(FFiles.size());
    if (!allFiles && (job < 0 || job >= count)) return; // its file was removed
    ResetRun(allFiles ? TComprState::Queued : TComprState::Converting);
    for (int index = allFiles ? 0 : job; index <= (allFiles ? count - 1 : job); ++index)
        if (FFiles[index].InfoLoaded && NeedsConversion(index)) QueueFileOrFail(index);
    // One file converts as in a run of that file alone, unless others of the
    // run have failed: the run's summary counts them.
    if (FQueuedCount == 1 && FFailedCount == 0) FStatus = TComprState::Converting;
    FListChanged = true;
    ConvertNextFile();
}

void TComprEngine::ResetRun(TComprState status) {
    FStopRequest = false;
    FRunStopped = false;
    FRunning = true;
    FTotalSec = FElapsedSec = FRemainSec = FLastEtaSec = 0;
    FPausedMs = {};
    FStartTick = TClock::now();
    FFileNumber = FQueuedCount = FSuccessCount = FFailedCount = 0;
    FDoneDurSec = FQueuedDurSec = 0;
    FTotalPercent = FFilePercent = 0;
    FCopiedKbps = 0;
    FJobParams = FParams;
    FStatus = status;
    ForgetTurns();
}

void TComprEngine::ForgetTurns() {
    FTaskMap.clear();
    FTurns = {};
}

void TComprEngine::QueueFileOrFail(int index) {
    try {
        QueueFile(index);
    } catch (const std::exception& e) {
        FailToQueue(FFiles[index], CannotConvert + e.what(), e.what());
    }
}

void TComprEngine::FailToQueue(TFileItem& item, const std::string& logLine, const std::string& text) {
    FLog += logLine + "\r\n";
    FailItem(item, text);
    ++FFailedCount;
}

void TComprEngine::QueueFile(int index) {
    TFileItem& item = FFiles[index];
    item.OutputPath = ResultFileName(index);
    item.Snapshot = FJobParams;
    item.ResultSize = 0;
    item.StatusText.clear();
    auto fail = [&](const std::string& logLine, const std::string& text) {
        FailToQueue(item, logLine, text);
    };
    // Never a result that would overwrite its source.
    if (SameLocalFile(LibraryName(item.OutputPath), LibraryName(GetShortPathNoSpaces(item.SourceFile))))
        return fail(CannotConvert + SameFileText, SameFileText);
    TComprOptions options = JobOptions(index);
    if (!options.ErrorText.empty()) return fail(options.ErrorText, options.ErrorText);
    // Known now: a file that takes the name later (another engine's result) keeps it.
    FTurns.Waiting.push_back({index, std::move(options), FileIdentityOf(item.OutputPath)});
    FJobIndex = index;
    item.State = FStatus;
    FQueuedDurSec += item.DurationSec;
    ++FQueuedCount;
    FFileNumber = 1;
}

void TComprEngine::ConvertNextFile() {
    FTurns.NextHeld = false;
    FListChanged = true;
    try {
        if (OpenNextFile()) {
            FEncoder.StartTask(1);
            return;
        }
    } catch (const std::exception& e) {
        EndStart(e.what());
        return;
    }
    if (FTaskMap.empty())
        EndStart({});
    else
        EndRun();
}

bool TComprEngine::OpenNextFile() {
    while (!FTurns.Waiting.empty()) {
        const TWaitingFile waiting = std::move(FTurns.Waiting.front());
        FTurns.Waiting.pop_front();
        if (OpenFileOrFail(waiting)) return true;
    }
    return false;
}

bool TComprEngine::OpenFileOrFail(const TWaitingFile& waiting) {
    try {
        return OpenFile(waiting);
    } catch (const std::exception& e) {
        FailToOpen(FFiles[waiting.File], CannotConvert + e.what(), e.what());
        return false;
    }
}

void TComprEngine::FailToOpen(TFileItem& item, const std::string& logLine, const std::string& text) {
    FailToQueue(item, logLine, text);
    --FQueuedCount;
    FQueuedDurSec -= item.DurationSec;
}

bool TComprEngine::OpenFile(const TWaitingFile& waiting) {
    TFileItem& item = FFiles[waiting.File];
    auto fail = [&](const std::string& logLine, const std::string& text) {
        FailToOpen(item, logLine, text);
        return false;
    };
    FLog += waiting.Options.LogText;
    const std::string folder = std::filesystem::path(item.OutputPath).parent_path();
    const std::string folderError = MakeResultFolder(folder);
    if (!folderError.empty()) return fail(CannotConvert + folderError, folderError);
    if (FTurns.SweptFolders.insert(folder).second) RemoveStaleHiddenFiles(folder);
    TTaskOutput output{MakeResultHiddenFile(item.OutputPath), item.OutputPath, waiting.Replaces};

    TInputOptions inputOptions;
    inputOptions.Options = waiting.Options.InputOptions;
    const int task = FEncoder.AddTask(GetShortPathNoSpaces(item.SourceFile), &inputOptions);
    if (task < 0) return fail("***File open error: " + FEncoder.LastError, FEncoder.LastError);
    // The task goes unless it is queued whole.
    TOpenRollback removeTask([this, task] { FEncoder.RemoveTask(task); });
    TOutputOptions outputOptions;
    outputOptions.Options = waiting.Options.OutputOptions;
    if (FEncoder.SetOutput(task, output.Temp.Path(), &outputOptions) < 0)
        return fail(CannotConvert + FEncoder.LastError, FEncoder.LastError);
    const int runTask = static_cast<int>(FTaskMap.size());
    FTaskOutputs.emplace(runTask, std::move(output));
    removeTask.Commit();
    FTaskMap.push_back(waiting.File);
    FTurns.TaskBase = runTask - task;
    FLog += "***File has been added to convert list.\r\n";
    FLog += "***Resulting file: " + item.OutputPath + "\r\n";
    return true;
}

int TComprEngine::RunElapsedSec() const {
    const TClock::time_point now = TClock::now();
    const auto paused = FPausedMs + (FPaused ? now - FPauseTick : TClock::duration{});
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - FStartTick - paused);
    return static_cast<int>(std::abs(elapsed.count()) / 1000);
}

void TComprEngine::EndPauseClock() {
    if (FPaused)
        FPausedMs += std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FPauseTick);
    FPaused = false;
}

void TComprEngine::SettleRunTimes() {
    FElapsedSec = RunElapsedSec();
    FTotalSec = FElapsedSec;
    FRemainSec = 0;
}

// With an error (an exception), whatever was queued goes. A run of the
// encoder that is not this one's is left alone.
void TComprEngine::EndStart(const std::string& error) {
    if (!error.empty()) {
        FLog += CannotConvert + error + "\r\n";
        if (!FEncoder.Working()) {
            FEncoder.ClearTasks();
            FTaskOutputs.clear();
        }
        for (TFileItem& item : FFiles)
            if (InRun(item)) Unqueue(item);
    }
    ForgetTurns();
    FRunning = false;
    SettleRunTimes();
    FStatus = TComprState::Error;
    FListChanged = true;
    MarkChanged();
}

void TComprEngine::EndRun() {
    ForgetTurns();
    FRunning = false;
    SettleRunTimes();
    if (FStatus == TComprState::Queued) EndBatch();
    FListChanged = true;
}

void TComprEngine::StopCompression() {
    bool working;
    {
        TWriteLock write(FLock);
        FStopRequest = false;
        EndPauseClock();
        working = FEncoder.Working();
        FRunStopped = FRunStopped || working || FTurns.NextHeld;
        // Held between two files by a pause, the run has no task to stop.
        if (FTurns.NextHeld) EndRun();
        MarkChanged();
    }
    // Outside the lock: the task's end is recorded in the main thread under it.
    if (working) FEncoder.Stop(true);
}

void TComprEngine::AbandonTasksOf(int index) {
    if (!InRun(FFiles[index])) return;
    for (int task = 0; task < static_cast<int>(FTaskMap.size()); ++task) {
        if (FTaskMap[task] != index) continue;
        // Without waiting: the conversion may be waiting for the main thread,
        // and its end is recorded under the lock held here.
        if (TFFmpeg* running = FEncoder.Task(EncoderTask(task))) running->Stop(false);
    }
}

void TComprEngine::EndAbandonedTask(int task, const TTerminateInfo& info) {
    if (!FTaskOutputs.contains(task)) return;
    const bool ran = info.Finished && !info.Exception;
    const bool finished = SettleOutput(task, ran).Error.empty() && ran;
    // The run ends as stopped, unless the file was done before the stop came.
    if (FStatus == TComprState::Converting) FStatus = finished ? TComprState::Done : TComprState::Ready;
}

TComprEngine::TSettled TComprEngine::SettleOutput(int taskIndex, bool finished) {
    const auto found = FTaskOutputs.find(taskIndex);
    if (found == FTaskOutputs.end()) return {};
    // Its hidden file goes with it unless it has taken the result's name.
    TTaskOutput output = std::move(found->second);
    FTaskOutputs.erase(found);
    if (!finished) return {};
    try {
        const std::string savedAs = RenameToFreeName(output.Temp.Path(), output.FinalPath, output.Replaces);
        output.Temp.Keep();
        return {savedAs, {}};
    } catch (const std::exception& e) {
        return {{},
                StrFmt(LoadResString(TMsg::CannotSaveResult).c_str(), output.FinalPath.c_str(), e.what())};
    }
}

void TComprEngine::SettleUnrecordedOutputs() {
    TWriteLock write(FLock);
    std::vector<int> tasks;
    for (const auto& [task, output] : FTaskOutputs)
        tasks.push_back(task);
    // Every task has ended by now.
    for (const int task : tasks) {
        const TFFmpeg* ended = FEncoder.Task(EncoderTask(task));
        SettleOutput(task, ended && ended->Finished() && !ended->ExceptionRaised());
    }
}

int TComprEngine::TaskFile(int task) const {
    if (task < 0 || task >= static_cast<int>(FTaskMap.size())) return -1;
    const int file = FTaskMap[task];
    return file < static_cast<int>(FFiles.size()) ? file : -1;
}

int64_t TComprEngine::EstimateResultSize(int index) {
    TReadLock read(FLock);
    if (index < 0 || index >= static_cast<int>(FFiles.size())) return 0;
    const TFileItem& item = FFiles[index];
    const TComprParams& p = InRun(item) ? item.Snapshot : FParams;
    // Copied audio at the rate written for it so far; before that, at the
    // source's, which some containers do not know (0 in Matroska).
    const double copiedKbps = InRun(item) && FCopiedKbps > 0 ? FCopiedKbps : item.AudioBitRate;
    double audioKbps = AudioChannelsOf(p.AudioChannels).Drops ? 0
                       : p.AudioBitrate < 1                   ? copiedKbps
                                                              : p.AudioBitrate;
    if (const int fixed = ContainerOf(p.FileFormat).FixedAudioKbps; fixed > 0) audioKbps = fixed;
    const int overheadKbps = VideoCodecOf(p.VideoCodec).OverheadKbps;
    const int trimmed = TrimmedMs(p, item);
    const int64_t durationMs = trimmed > 0 ? trimmed : item.DurationMs;
    return static_cast<int64_t>(std::floor((audioKbps + p.VideoBitrate + overheadKbps) * 125 *
                                           static_cast<double>(durationMs) / 1000));
}

double TComprEngine::CopiedStreamsKbps(int taskIndex) const {
    const TFFmpeg* task = FEncoder.Task(taskIndex);
    if (!task) return 0;
    // The task waits in its progress report while this runs: its streams hold still.
    int64_t bytes = 0, reached = 0;
    for (const auto& stream : task->output_streams) {
        if (stream->file_index != 0 || !stream->stream_copy) continue;
        bytes += stream->data_size;
        reached = std::max(reached, MuxedEndTime(*stream));
    }
    return reached > 0 ? static_cast<double>(bytes) * 8000 / static_cast<double>(reached) : 0;
}

void TComprEngine::EncoderProgress(TCustomEncoder&, TProgressInfo* info) {
    TWriteLock write(FLock);
    const int index = TaskFile(RunTask(info->TaskIndex));
    if (index < 0) return; // its file was removed meanwhile
    // The converter's total may count what the trim end leaves out.
    const int trimmed = TrimmedMs(FFiles[index].Snapshot, FFiles[index]);
    const int64_t total = trimmed > 0 ? int64_t{trimmed} * 1000 : info->TotalDuration;
    // The last report (file index -1) comes when the conversion is over; its
    // time passes the total by the length of the last frames written.
    const int64_t current =
        info->FileIndex < 0 ? std::min(info->CurrentDuration, total) : info->CurrentDuration;
    FFilePercent = Percent(static_cast<double>(current), static_cast<double>(total));
    FTotalPercent = FStatus == TComprState::Queued ? BatchPercent(FFiles[index]) : FFilePercent;
    if (FFiles[index].State != TComprState::Converting) {
        SelectFile(index);
        FFiles[index].State = TComprState::Converting;
        FListChanged = true;
    }
    // From the estimate by the bitrates at the start to the bytes written,
    // extrapolated, near the end. The file's size lags behind the time
    // reported (encoders hold frames back, the muxer and the file's buffer
    // hold data): extrapolate from the bytes handed to the muxer and the time
    // they stand for, weighted by the share of the file that time is, so that
    // a rate measured on a few frames counts little.
    TFileItem& item = FFiles[index];
    item.ResultSize = 0;
    FCopiedKbps = CopiedStreamsKbps(info->TaskIndex);
    if (current > 0 && FFilePercent > 0) {
        const double estimate = static_cast<double>(EstimateResultSize(index));
        const double measured = static_cast<double>(info->PayloadDuration);
        // The bytes written tell more than the bitrates asked for (an encoder
        // may miss its bitrate by a third), but an encoder's rate control
        // drifts towards its bitrate: their weight grows with the share of the
        // file they stand for, and from half the file on they alone count.
        const double weight = std::min(1.0, measured / static_cast<double>(total) / TrustedShare);
        const double extrapolated =
            measured > 0 ? static_cast<double>(total) / measured * static_cast<double>(info->PayloadSize) : 0;
        item.ResultSize = std::llround(estimate * (1 - weight)) + std::llround(extrapolated * weight);
    }
    FElapsedSec = RunElapsedSec();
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
    const int task = info.TaskIndex < 0 ? -1 : RunTask(info.TaskIndex);
    if (info.Exception) FLog += "#" + std::to_string(task) + " Error: " + info.ExceptionMsg + "\r\n";
    if (task < 0) return EndEncoderRun();
    ++FFileNumber;
    const int index = TaskFile(task);
    if (index < 0) return EndAbandonedTask(task, info);
    TFileItem& item = FFiles[index];
    FDoneDurSec += item.DurationSec;
    const bool finished = info.Finished && !info.Exception;
    const TSettled settled = SettleOutput(task, finished);
    const std::string& saveError = settled.Error;
    if (finished && saveError.empty()) {
        if (!settled.SavedAs.empty() && settled.SavedAs != item.OutputPath) {
            FLog += "***Resulting file: " + settled.SavedAs + " (the name was taken meanwhile)\r\n";
            item.OutputPath = settled.SavedAs;
        }
        item.ResultSize = GetFileSizeSafe(item.OutputPath);
        item.State = TComprState::Done;
        ++FSuccessCount;
    } else {
        item.ResultSize = 0;
        item.State = TComprState::Ready;
        item.OutputPath.clear();
        if (info.Exception) FailItem(item, FailureText(info.ExceptionMsg));
        if (!saveError.empty()) {
            FLog += "#" + std::to_string(task) + " Error: " + saveError + "\r\n";
            FailItem(item, saveError);
        }
        if (item.State == TComprState::Error) ++FFailedCount;
    }
    FSelResultSize = item.ResultSize;
    if (FStatus == TComprState::Converting) FStatus = item.State;
}

void TComprEngine::EndEncoderRun() {
    FEncoder.ClearTasks();
    // Each task's own end has settled its output; nothing half-written stays.
    FTaskOutputs.clear();
    if (FRunStopped || FTurns.Waiting.empty()) return EndRun();
    // Paused as the file ended: nothing converts until the resume.
    if (FPaused) {
        FTurns.NextHeld = true;
        return;
    }
    ConvertNextFile();
}

void TComprEngine::EndBatch() {
    FStatus = FRunStopped ? TComprState::BatchStopped : TComprState::AllDone;
    for (TFileItem& item : FFiles)
        if (item.State == TComprState::Queued) Unqueue(item);
}

void TComprEngine::Unqueue(TFileItem& item) {
    item.State = TComprState::Ready;
    item.OutputPath.clear();
    item.ResultSize = 0;
}

int TComprEngine::BatchPercent(const TFileItem& converting) const {
    return Percent(FDoneDurSec + converting.DurationSec * FFilePercent / 100.0, FQueuedDurSec);
}

} // namespace rvn
