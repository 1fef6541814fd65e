#pragma once
// The compression engine: the list of video files to compress with what probing
// learned of each, the user's compression settings, and the converter options
// that one file's conversion is built from. The window owns the read/write lock
// and lends it to the engine; every operation here takes it itself (the lock is
// re-entrant for its writer), and the public fields are read and written only
// under it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converter/FFEncode.h"
#include "engine/CommLib.h"
#include "engine/ComprParams.h"
#include "platform/HiddenFile.h"
#include "platform/Sync.h"

namespace rvn {

// The extension of a result in format ("." and the container's name), or
// the source's own for "Original".
std::string ResultExtension(TFileFormat format, const std::string& source);

// ---- File list

// A file's state, and the engine's status (FStatus) in the same numbers.
enum class TComprState : uint8_t {
    None = 0, // engine: nothing yet
    Done = 1,
    Saved = 2, // the window's "compressed and saved"; never set here
    Error = 3,
    Ready = 4, // file: may be converted; engine: the file was stopped
    Converting = 6,
    AllDone = 8, // engine: every queued file done
    Queued = 9,  // file: queued; engine: converting a batch
    BatchStopped = 10,
};

struct TFileItem {
    std::string SourceFile;  // as added
    bool InfoLoaded = false; // probing found a usable video stream
    int64_t SourceSize = 0;
    int64_t ResultSize = 0;    // predicted while converting, the real size when done, else 0
    std::string ContainerName; // upper case
    std::string DurationText;  // "hh:mm:ss" or "-"
    int DurationSec = 0;
    int DurationMs = 0;
    std::string VideoCodecName; // upper case decoder name, "-" when none
    std::string AudioCodecName;
    int SourceBitRate = 0; // kbit/s of the video: the whole file's less the audio's
    int AudioBitRate = 0;  // kbit/s of the first audio stream
    int VideoWidth = 0, VideoHeight = 0;
    int SourceFps = 0;
    int AudioChannelCount = 0;
    int SampleRate = 0;
    int ProbeFrameNo = 0; // a frame about a tenth into the file, for the window's preview
    int FrameRateNum = 0, FrameRateDen = 0;
    int SarNum = 0, SarDen = 0;
    int DarNum = 0, DarDen = 0;
    TComprState State = TComprState::Ready;
    TComprParams Snapshot;  // the settings of the last queued conversion
    std::string StatusText; // error or status shown in the list
    std::string OutputPath; // of the last queued conversion
};

// ---- Converter options of one conversion

struct TComprOptions {
    std::string InputOptions;  // every option preceded by a blank
    std::string OutputOptions; // every option preceded by a blank; the filter chain is its "-vf"
    std::string ErrorText;     // why the file cannot be queued; empty when it can
    std::string LogText;       // what the log should say of the choices made, lines ending in "\r\n"
};

// The options that convert source with params. codecMap turns the source's codec
// names into encoder names for the "Original" codec settings; watermarkFile is
// the image that params.Watermark overlays. Needs the encoder libraries loaded.
TComprOptions BuildComprOptions(const TComprParams& params, const TFileItem& source,
                                const TStringList& codecMap, const std::string& watermarkFile);

// "%.5f" with a "." whatever the locale.
std::string FloatToDotStr(double value);
// The best AAC encoder the libraries have; "aac" (always present) when no other is.
std::string BestAacEncoder();
// Source codec name=encoder name lines, two of them empty.
TStringList DefaultCodecMap();
// The lines of map whose encoder the libraries have, so that a missing one
// leaves the choice to the container.
TStringList UsableCodecMap(const TStringList& map);

// ---- The engine

// What the engine thread finds to do when it polls.
struct TEngineRequests {
    bool Start = false;
    bool Stop = false;
};

// The engine thread runs from creation, as the window needs it; tests that
// take the thread's steps themselves leave it out.
enum class TEngineThread { Run, None };

// Threads: the window's (the main thread) calls the list operations, sets the
// requests and reads the state; the engine thread polls the requests every
// 30 ms and starts and stops the work; the encoder's events run in the main
// thread. Nobody waits for the engine while holding the lock.
class TComprEngine {
  public:
    using TClock = std::chrono::steady_clock;

    // Loads the encoder libraries from exeFolder's "RVNLib" (raising when they
    // cannot be loaded), keeps the codec map's usable lines, binds the
    // encoder's events and starts the engine thread.
    TComprEngine(TMultiReadExclusiveWriteSynchronizer& lock, const std::string& exeFolder,
                 TEngineThread thread = TEngineThread::Run);
    // Ends the engine thread (a main thread runs its queued calls while it
    // waits for it), then stops the encoder's tasks and waits for them, and
    // deletes the output of each task that did not finish and whose end was
    // not recorded yet. The caller must not hold the lock.
    ~TComprEngine();
    TComprEngine(const TComprEngine&) = delete;
    TComprEngine& operator=(const TComprEngine&) = delete;

    // The settings, all but ChangeSerial.
    void SetParams(const TComprParams& params);
    // With flag, every file needs converting again.
    void BumpParamsSerial(bool flag);
    static bool ParamsDiffer(const TComprParams& a, const TComprParams& b) { return a != b; }
    // Whether the file's last conversion does not match the settings and naming.
    bool NeedsConversion(int index);
    bool CurrentNeedsConversion() { return NeedsConversion(FCurIndex); }
    // Whether a start of every file (AllFiles) would find a file to convert.
    bool AnyNeedsConversion();
    // A done file whose result has gone (deleted, moved to the trash) becomes
    // not converted: no result, state Ready. Whether it did.
    bool ForgetGoneResult(int index);

    // A negative index selects nothing; one past the list is ignored.
    void SelectFile(int index);
    // Adds and probes a file with one of the known video extensions; a path
    // already in the list (spelled the same) or another extension adds nothing.
    // A name that is no regular file (a folder, device, pipe or socket, also
    // behind protocols) is refused: the returned text says why (and goes to
    // the log); it is empty otherwise.
    std::string AddFile(const std::string& path);
    // An index outside the list is ignored. A file that is converting has its
    // task stopped (without waiting), and the task's end deletes what it wrote
    // unless it had finished.
    void RemoveFile(int index);
    void ClearFiles();
    static bool IsVideoFileExt(const std::string& path);
    // Pauses or resumes the conversion; the time spent paused is kept out of
    // the elapsed time. A file that ends while paused holds the next one's
    // turn until the resume.
    void SetPaused(bool paused);
    void MarkChanged() { FChanged = true; }

    // "." + the output container's name, or the source's own extension.
    std::string ResultFileExt(int index);
    // The naming options' name for the file, or, when another entry of the
    // list has that name as its result or its source, the first free one of
    // "name (2).ext", "name (3).ext", ...
    std::string ResultFileName(int index);
    // The options that convert file index with FJobParams.
    TComprOptions JobOptions(int index);
    // The engine thread's look at the requests: a start when no run is going,
    // the list is not being reshaped and not empty.
    TEngineRequests PollRequests();
    // The engine thread's answer to a start request: the file FJobIndex, or
    // with AllFiles every file of the list that needs it, is queued with
    // FParams, and the files convert one after another, each opened (its
    // input, output and hidden file) only when its turn comes. A file that
    // cannot be queued or opened ends in the error state with its text; when
    // none was queued, or none of them opens at the start, the run ends at
    // once. A request whose file was removed is dropped.
    void StartCompression();
    // The answer to a stop request: the running task is stopped and no
    // waiting file opens; the call waits for the task's end without holding
    // the lock.
    void StopCompression();

    // The encoder's handlers, run in the main thread: the progress of the
    // running file, and the end of a task (index -1: the end of the run).
    void EncoderProgress(TCustomEncoder& sender, TProgressInfo* info);
    void EncoderTerminate(TCustomEncoder& sender, const TTerminateInfo& info);
    // The size in bytes that the file's conversion should reach by the
    // bitrates: of its last conversion's settings while it is converting, else
    // of FParams. 0 for an index outside the list.
    int64_t EstimateResultSize(int index);
    // The selected file (FCurIndex); null when none is. The caller holds the lock.
    const TFileItem* SelectedFile() const;

    // ---- State shared with the window, under the lock

    TComprParams FParams;    // live settings
    TComprParams FJobParams; // the settings of the current run
    bool FListBusy = false;  // AddFile, RemoveFile, ClearFiles are reshaping the list
    int FCurIndex = -1;      // the selected file, -1 for none
    // FJobIndex for a run of every file of the list.
    static constexpr int AllFiles = -2;
    int FJobIndex = -1; // the file to convert, or AllFiles; -1 when its file was removed
    bool FPaused = false;
    std::chrono::milliseconds FPausedMs{0}; // spent paused in this run
    TClock::time_point FPauseTick{};
    TClock::time_point FStartTick{}; // the start of the run
    bool FChanged = false;           // the display needs a refresh; the window clears it
    bool FListChanged = false;       // file rows changed; the window clears it
    bool FStartRequest = false;
    bool FRunning = false;
    bool FStopRequest = false;
    TComprState FStatus = TComprState::None;
    std::vector<TFileItem> FFiles;
    // The file of each task of the run, by its number in the run (the
    // encoder's task index plus the turns' TaskBase); -1 once that file was
    // removed.
    std::vector<int> FTaskMap;
    // What each task of the run writes, by its number, until its end is recorded:
    // a hidden temporary file beside its result, which takes the result's name
    // only when the task has finished (also when its file has left the list).
    // It replaces only the file that had that name when its file was queued;
    // a file that has come since (another engine's result) keeps its name,
    // and the result takes the next free one, "name (2).ext", ...
    struct TTaskOutput {
        THiddenFile Temp;
        std::string FinalPath;
        std::optional<TFileIdentity> Replaces; // the result there when queued
    };
    std::map<int, TTaskOutput> FTaskOutputs;
    TStringList FCodecMap;
    std::string FWatermarkFile;
    int64_t FSelSourceSize = 0, FSelResultSize = 0;
    // kbit/s, the video bitrate's top: raised to the largest source bitrate
    // probed and to a shown profile's; the window keeps it at most MaxBitrateKbps.
    int FMaxVideoBitrate = 1200;
    TBatchProcOptions FNaming;
    // Progress of the run.
    int FFilePercent = 0, FTotalPercent = 0;
    int FElapsedSec = 0;                    // without the time spent paused
    int FTotalSec = 0, FRemainSec = 0;      // expected, updated at most once per elapsed second
    int FLastEtaSec = 0;                    // FElapsedSec at the last update of those two
    int FDoneDurSec = 0, FQueuedDurSec = 0; // durations of the files ended and queued in the run
    int FFileNumber = 0, FQueuedCount = 0, FSuccessCount = 0; // FFileNumber: 1 + the files ended
    int FFailedCount = 0;     // files of the run that ended in error: when queued or at their task's end
    bool FRunStopped = false; // a stop request reached this run
    double FCopiedKbps = 0;   // the rate written for the running file's copied streams so far
    std::string FLog;         // one line per event of the runs, each ending in "\r\n"

  private:
    // A file of the run waiting for its turn, with what its conversion was
    // prepared with. Its input, output and hidden file are opened only when
    // its turn comes, so that a run of any length holds the descriptors of
    // one file at a time.
    struct TWaitingFile {
        int File = -1;
        TComprOptions Options;
        std::optional<TFileIdentity> Replaces; // the result there when the run started
    };

    void Execute();
    void LoadFileInfo(TFileItem& item);
    void ParseFileInfo(TFileItem& item);
    // The job's file index, the task map and the waiting files after the
    // entry at index has gone.
    void ForgetRemovedFile(int index);
    // Before the entry at index goes: the tasks still converting it are
    // stopped, without waiting, and their outputs kept for their ends.
    void AbandonTasksOf(int index);
    // The end of the run's task whose file left the list: its result is kept
    // only when it finished.
    void EndAbandonedTask(int task, const TTerminateInfo& info);
    // At destruction, once the tasks have ended: the results of the tasks
    // whose end was not recorded are kept when they finished, else deleted.
    void SettleUnrecordedOutputs();
    // A finished task's temporary file takes its final name (or the next
    // free one); an unfinished one's is deleted.
    struct TSettled {
        std::string SavedAs; // the result's name; empty when none was saved
        std::string Error;   // why a finished result could not be saved
    };
    TSettled SettleOutput(int taskIndex, bool finished);
    // Whether another entry than index has path as its result or its source.
    bool NameTaken(const std::string& path, int index) const;
    // The name under which the libraries open a source or a result.
    static std::string LibraryName(const std::string& path);
    void ResetRun(TComprState status);
    // Neither the run's tasks nor its turns are known any more.
    void ForgetTurns();
    // The run's time so far, without the time spent paused (also a pause not
    // yet ended).
    int RunElapsedSec() const;
    // The pause in progress ends: its time counts as paused.
    void EndPauseClock();
    // At the end of a run the times are final: what it took, and none left.
    void SettleRunTimes();
    // Queues the file; one that cannot be queued fails alone, with its text.
    void QueueFileOrFail(int index);
    // Takes the file into the run: its result name, its options and the file
    // that its result is to replace. Nothing is opened before its turn.
    // Raises for a failure that the file takes as its text.
    void QueueFile(int index);
    // The file fails to queue: the log line, its state and text, the count.
    void FailToQueue(TFileItem& item, const std::string& logLine, const std::string& text);
    // The next waiting file that can be opened converts; when none can, the
    // run ends (at its start: in error, as when nothing was queued).
    void ConvertNextFile();
    // Opens the waiting files in turn until one is on the encoder; false when
    // none is left.
    bool OpenNextFile();
    // Makes the file's result folder and hidden file, opens its input and its
    // output, and puts its task on the encoder; a file that cannot be opened
    // fails alone, with its text, and leaves the run's queue. Whether it is on
    // the encoder.
    bool OpenFileOrFail(const TWaitingFile& waiting);
    bool OpenFile(const TWaitingFile& waiting);
    // The file could not be opened at its turn: as if it had failed to queue.
    void FailToOpen(TFileItem& item, const std::string& logLine, const std::string& text);
    // The run ends before anything was started; with an error, what was
    // queued goes and its files are ready again.
    void EndStart(const std::string& error);
    // The run is over: its times are final, and a run of every file ends
    // (EndBatch).
    void EndRun();
    // The encoder's run (the task of one file) is over: the next waiting
    // file converts, unless the run was stopped or a pause holds it.
    void EndEncoderRun();
    // The end of a run of every file: its status, and the queued files that
    // never started are ready again.
    void EndBatch();
    // A queued file that never converted: ready, without the result it was
    // to have.
    static void Unqueue(TFileItem& item);
    // The share of the queued files' length that is converted, in percent.
    int BatchPercent(const TFileItem& converting) const;
    // The kbit/s written so far for the streams that a task copies; 0 before
    // they have a time, or when it copies none. Only while the task waits in
    // its progress report.
    double CopiedStreamsKbps(int taskIndex) const;
    // The run's number of an encoder task, and back.
    int RunTask(int encoderTask) const { return FTurns.TaskBase + encoderTask; }
    int EncoderTask(int runTask) const { return runTask - FTurns.TaskBase; }
    // The file of a task of the run; -1 when there is none.
    int TaskFile(int task) const;
    // The file ends in error with the text, and without a result.
    static void FailItem(TFileItem& item, const std::string& text);

    TMultiReadExclusiveWriteSynchronizer& FLock;
    TEvent FTerminated; // set when the engine thread is to end
    std::atomic<bool> FThreadEnded{false};
    std::thread FThread;
    // The turns of the run's files: the encoder holds the task of one file
    // at a time.
    struct TTurns {
        std::deque<TWaitingFile> Waiting;   // the files still to open, in turn order
        int TaskBase = 0;                   // the run's number of the encoder's task 0
        bool NextHeld = false;              // a pause came as a file ended: the next opens at the resume
        std::set<std::string> SweptFolders; // whose stale hidden files the run has removed
    };
    TTurns FTurns;

  public:
    // Declared last, so destroyed first: its events reach the fields above
    // until it has stopped them. Its Decoder probes the added files.
    TFFEncoder FEncoder;
};

} // namespace rvn
