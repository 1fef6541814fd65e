/*
 * Keeps the list of files to compress, fills each new entry by probing its file, and polls for
 * start and stop requests on a thread. AddFile probes through LoadFileInfo and ParseFileInfo,
 * which leave the entry ready or in the error state; result names come from the job settings and
 * are checked against the other entries. FLock guards the list and the selection, and methods
 * holding it call others that take it again, so it must allow nesting. Entries are known by index,
 * so a removal renumbers the job's, the tasks' and the waiting files' references.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/StrRes.h"
#include "media/LocalFileIO.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"
#include "platform/DynLib.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace rvn {

namespace {

constexpr std::array<std::string_view, 35> VideoExtensions = {
    ".3GP", ".3GPP", ".3G2", ".3GP2", ".ASF",  ".AVI", ".AVM",  ".AVS",  ".DAT", ".FLV", ".F4V", ".MKV",
    ".MOV", ".MP4",  ".M4V", ".MP4V", ".MPEG", ".MPG", ".DIVX", ".XVID", ".DVX", ".MJP", ".NSV", ".OGM",
    ".RM",  ".RMVB", ".TP",  ".TS",   ".VOB",  ".WMV", ".WEBM", ".VP6",  ".VP7", ".DV",  ".MTS",
};

const std::string NoVideoData = "No video data";

// The extension of the path's file name, dot included; empty without one.
std::string FileExt(const std::string& path) {
    return path.substr(StripFileExt(path).size());
}

int Rounded(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Sets FListBusy for as long as the list is being reshaped.
class TListBusy {
  public:
    explicit TListBusy(bool& flag) : flag_(flag) { flag_ = true; }
    // Clears the flag instead of restoring an earlier value, so two of these on one flag must not
    // nest.
    ~TListBusy() { flag_ = false; }
    TListBusy(const TListBusy&) = delete;
    TListBusy& operator=(const TListBusy&) = delete;

  private:
    bool& flag_;
};

// The text after token and the one character that follows it.
std::optional<std::string> TextAfter(const std::string& text, std::string_view token) {
    const size_t found = text.find(token);
    if (found == std::string::npos) return std::nullopt;
    return text.substr(std::min(text.size(), found + token.size() + 1));
}

// A container list such as "MOV,MP4,M4A,3GP,3G2,MJ2" narrowed to the name the
// file's extension gives, when the list holds it.
std::string NarrowContainerName(const std::string& names, const std::string& path) {
    if (names.find(',') == std::string::npos) return names;
    const std::string ext = UpperAscii(FileExt(path));
    // Without an extension, substr(1) below would throw on the empty string.
    if (ext.size() < 2) return names;
    std::string rest = names;
    while (!rest.empty())
        if (FetchToken(rest, ",", true) == ext.substr(1)) return ext.substr(1);
    return names;
}

// The frame rate the dump gives before "fps" (or else "tbr"), rounded; 0 when
// it gives none.
int DumpedFrameRate(const std::string& text) {
    size_t token = text.find(" fps,");
    if (token == std::string::npos) token = text.find(" tbr,");
    if (token == std::string::npos || token == 0) return 0;
    // In "1205 kb/s, 23.98 fps," token is the blank before "fps", so the search from token - 1
    // finds the one before "23.98". Without any blank, blank + 1 wraps round to 0 and the number
    // runs from the start of the text.
    const size_t blank = text.rfind(' ', token - 1);
    std::string number = text.substr(blank == std::string::npos ? 0 : blank + 1, token - (blank + 1));
    std::replace(number.begin(), number.end(), ',', '.');
    double rate = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), rate);
    // The number must fill the whole piece: "1k" stops at the "k" and gives 0, while "23.98" gives
    // 24.
    return error == std::errc() && end == number.data() + number.size() ? Rounded(rate) : 0;
}

// "H264" of "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"; "-" for a name
// without its long form (no decoder) or no stream.
std::string ShortCodecName(const std::string& codecName) {
    const size_t bracket = codecName.find('(');
    std::string name =
        bracket == std::string::npos ? std::string() : UpperAscii(codecName.substr(0, bracket));
    if (name == "LIBFAAD") name = "AAC";
    return name.empty() ? "-" : name;
}

// A done file whose result has gone: deleted, or moved to the trash.
bool ResultGone(const TFileItem& item) {
    return item.State == TComprState::Done && !std::filesystem::exists(item.OutputPath);
}

} // namespace

void TComprEngine::FailItem(TFileItem& item, const std::string& text) {
    item.StatusText = text;
    item.State = TComprState::Error;
    item.OutputPath.clear();
}

TComprEngine::TComprEngine(TMultiReadExclusiveWriteSynchronizer& lock, const std::string& exeFolder,
                           TEngineThread thread)
    : FLock(lock) {
    if (!FEncoder.LoadAVLib(IncludeTrailingPathDelimiter(exeFolder) + "RVNLib"))
        throw Exception(FEncoder.LastError);
    FCodecMap = UsableCodecMap(DefaultCodecMap());
    FEncoder.OnProgress = [this](TCustomEncoder& sender, TProgressInfo* info) {
        EncoderProgress(sender, info);
    };
    FEncoder.OnTerminate = [this](TCustomEncoder& sender, const TTerminateInfo& info) {
        EncoderTerminate(sender, info);
    };
    FEncoder.SetProgressInterval(100);
    // Started last, as the thread may use the codec map and the callbacks at once.
    if (thread == TEngineThread::Run) FThread = std::thread([this] { Execute(); });
}

TComprEngine::~TComprEngine() {
    if (FThread.joinable()) {
        FTerminated.SetEvent();
        // The thread may be waiting for a task that waits for the main thread.
        WaitPumping([this] { return FThreadEnded.load(); });
        FThread.join();
    }
    {
        // The run's end, delivered while the encoder is stopped, opens no further file.
        TWriteLock write(FLock);
        FTurns.Waiting.clear();
    }
    FEncoder.Stop(true);
    SettleUnrecordedOutputs();
}

void TComprEngine::Execute() {
    while (FTerminated.WaitFor(30) == TWaitResult::wrTimeout) {
        // An exception that left the thread function would end the program; caught here, it is
        // reported and the polling goes on.
        try {
            const TEngineRequests requests = PollRequests();
            if (requests.Start) StartCompression();
            if (requests.Stop) StopCompression();
        } catch (...) {
            ReportException("The compression engine failed", std::current_exception());
        }
    }
    FThreadEnded = true;
}

void TComprEngine::SetParams(const TComprParams& params) {
    TWriteLock write(FLock);
    // The engine's own serial survives: taking the caller's number could undo a BumpParamsSerial
    // and make old snapshots look current again.
    const uint32_t serial = FParams.ChangeSerial;
    FParams = params;
    FParams.ChangeSerial = serial;
}

void TComprEngine::BumpParamsSerial(bool flag) {
    TWriteLock write(FLock);
    if (flag) ++FParams.ChangeSerial;
}

bool TComprEngine::NeedsConversion(int index) {
    TReadLock read(FLock);
    if (FCurIndex < 0 || index < 0 || index >= static_cast<int>(FFiles.size())) return false;
    const TFileItem& item = FFiles[index];
    // An entry failed by FailItem has no OutputPath, so the name comparison counts it as needing
    // conversion; a changed name or a vanished result does the same for a done one.
    return ParamsDiffer(FParams, item.Snapshot) || item.State == TComprState::Ready ||
           ResultFileName(index) != item.OutputPath || ResultGone(item);
}

bool TComprEngine::ForgetGoneResult(int index) {
    TWriteLock write(FLock);
    if (index < 0 || index >= static_cast<int>(FFiles.size()) || !ResultGone(FFiles[index])) return false;
    TFileItem& item = FFiles[index];
    item.State = TComprState::Ready;
    item.ResultSize = 0;
    item.OutputPath.clear();
    if (index == FCurIndex) {
        FSelResultSize = 0;
        if (!FRunning) FStatus = item.State;
    }
    FListChanged = true;
    MarkChanged();
    return true;
}

bool TComprEngine::AnyNeedsConversion() {
    TReadLock read(FLock);
    for (int index = 0; index < static_cast<int>(FFiles.size()); ++index)
        if (FFiles[index].InfoLoaded && NeedsConversion(index)) return true;
    return false;
}

void TComprEngine::SelectFile(int index) {
    TWriteLock write(FLock);
    if (index >= static_cast<int>(FFiles.size())) return;
    FCurIndex = std::max(index, -1);
    if (FCurIndex < 0) {
        FSelSourceSize = FSelResultSize = 0;
    } else {
        const TFileItem& item = FFiles[FCurIndex];
        if (!FRunning) FStatus = item.State;
        FSelSourceSize = item.SourceSize;
        FSelResultSize = item.ResultSize;
    }
    MarkChanged();
}

// An empty return does not mean that the file was added: a duplicate and an unsupported extension
// also give it, and only a special file gives a text. A file that cannot be probed stays in the
// list in the error state.
std::string TComprEngine::AddFile(const std::string& path) {
    TWriteLock write(FLock);
    TListBusy busy(FListBusy);
    if (std::any_of(FFiles.begin(), FFiles.end(), [&](const TFileItem& f) { return f.SourceFile == path; }))
        return {};
    if (!IsVideoFileExt(path)) return {};
    // Probing such a file could wait for ever (a FIFO without writer), and it holds no video to compress.
    if (const std::string special = SpecialFileOf(LibraryName(path)); !special.empty()) {
        const std::string refusal = LoadResString(TMsg::NotRegularFile) + path;
        FLog += refusal + "\r\n";
        return refusal;
    }
    TFileItem& item = FFiles.emplace_back();
    item.SourceFile = path;
    LoadFileInfo(item);
    if (FStatus == TComprState::None) SelectFile(static_cast<int>(FFiles.size()) - 1);
    return {};
}

void TComprEngine::RemoveFile(int index) {
    TWriteLock write(FLock);
    if (index < 0 || index >= static_cast<int>(FFiles.size())) return;
    TListBusy busy(FListBusy);
    // Needs the old numbering, so it comes before the erase; ForgetRemovedFile then shifts the
    // numbers.
    AbandonTasksOf(index);
    FFiles.erase(FFiles.begin() + index);
    ForgetRemovedFile(index);
    // The selection keeps its place unless that place has gone: of three files with 2 selected,
    // two remain and 1 is selected; removing the only file gives -1.
    SelectFile(static_cast<int>(FFiles.size()) == FCurIndex ? FCurIndex - 1 : FCurIndex);
}

void TComprEngine::ClearFiles() {
    TWriteLock write(FLock);
    TListBusy busy(FListBusy);
    for (int index = 0; index < static_cast<int>(FFiles.size()); ++index)
        AbandonTasksOf(index);
    FFiles.clear();
    FStartRequest = false;
    FJobIndex = -1;
    std::fill(FTaskMap.begin(), FTaskMap.end(), -1);
    // Each file waiting for its turn ends as a stopped one would.
    FFileNumber += static_cast<int>(FTurns.Waiting.size());
    FTurns.Waiting.clear();
    SelectFile(-1);
}

// Runs after the erase with the index the file had: removing 2 turns the references 1, 2 and 3
// into 1, -1 and 2.
void TComprEngine::ForgetRemovedFile(int index) {
    auto forget = [index](int& file) {
        if (file == index)
            file = -1;
        else if (file > index)
            --file;
    };
    // Tested before forget, which would turn a matching FJobIndex into -1.
    if (FJobIndex == index) FStartRequest = false;
    forget(FJobIndex);
    for (int& file : FTaskMap)
        forget(file);
    // A file waiting for its turn ends as a stopped one would.
    FFileNumber += static_cast<int>(std::erase_if(
        FTurns.Waiting, [index](const TWaitingFile& waiting) { return waiting.File == index; }));
    // Renumbering comes after the erasure: done first, file 3 would become 2 and be dropped as if
    // it were the removed file 2.
    for (TWaitingFile& waiting : FTurns.Waiting)
        forget(waiting.File);
}

bool TComprEngine::IsVideoFileExt(const std::string& path) {
    const std::string ext = UpperAscii(FileExt(path));
    return std::find(VideoExtensions.begin(), VideoExtensions.end(), ext) != VideoExtensions.end();
}

void TComprEngine::SetPaused(bool paused) {
    TWriteLock write(FLock);
    // A repeated pause would restart FPauseTick and lose the time already paused.
    if (paused == FPaused) return;
    if (paused) {
        FPauseTick = TClock::now();
        FPaused = true;
        FEncoder.Pause();
    } else {
        EndPauseClock();
        FEncoder.Resume();
        if (FTurns.NextHeld) ConvertNextFile();
    }
    MarkChanged();
}

// Takes no lock and returns a pointer into FFiles: the caller has to hold FLock while using it, as
// adding or removing a file can leave it dangling.
const TFileItem* TComprEngine::SelectedFile() const {
    return FCurIndex >= 0 && FCurIndex < static_cast<int>(FFiles.size()) ? &FFiles[FCurIndex] : nullptr;
}

std::string ResultExtension(TFileFormat format, const std::string& source) {
    const std::string_view extension = ContainerOf(format).Extension;
    return extension.empty() ? FileExt(source) : std::string(extension);
}

std::string TComprEngine::ResultFileExt(int index) {
    TReadLock read(FLock);
    // The container comes from FJobParams, not from the FParams that SetParams changes; an index
    // outside the list throws.
    return ResultExtension(FJobParams.FileFormat, FFiles.at(index).SourceFile);
}

std::string TComprEngine::ResultFileName(int index) {
    TReadLock read(FLock);
    const std::string name =
        MakeBatchFileName(FFiles.at(index).SourceFile, ResultFileExt(index), FNaming, index);
    const std::string ext = FileExt(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::string free = name;
    // Only the list is asked, not the disk. If another entry has "rvn_a.mp4", "rvn_a (2).mp4" is
    // tried next; the list is finite, so a free name turns up.
    for (int number = 2; NameTaken(free, index); ++number)
        free = stem + " (" + std::to_string(number) + ")" + ext;
    return free;
}

bool TComprEngine::NameTaken(const std::string& path, int index) const {
    for (int other = 0; other < static_cast<int>(FFiles.size()); ++other) {
        if (other == index) continue;
        const TFileItem& item = FFiles[other];
        if (!item.OutputPath.empty() && SameLocalFile(LibraryName(item.OutputPath), LibraryName(path)))
            return true;
        // Another entry's source is off limits too, or a result could replace a file still to be
        // converted.
        if (SameLocalFile(LibraryName(item.SourceFile), LibraryName(path))) return true;
    }
    return false;
}

std::string TComprEngine::LibraryName(const std::string& path) {
    return UnicodeToFFmpegFileName(GetShortPathNoSpaces(path));
}

TComprOptions TComprEngine::JobOptions(int index) {
    TReadLock read(FLock);
    return BuildComprOptions(FJobParams, FFiles.at(index), FCodecMap, FWatermarkFile);
}

TEngineRequests TComprEngine::PollRequests() {
    TReadLock read(FLock);
    // A start request that meets an empty or busy list is not cleared here, so a later poll can
    // still pass it on; a stop request passes in any case.
    return {.Start = !FRunning && FStartRequest && !FListBusy && !FFiles.empty(), .Stop = FStopRequest};
}

// Probes the file and fills the entry from the decoder's records and its text
// dump. Only missing libraries raise; every other failure leaves the entry in
// the error state with its text.
void TComprEngine::LoadFileInfo(TFileItem& item) {
    TWriteLock write(FLock);
    // The size on disk, also of a file that cannot be read as video.
    item.SourceSize = GetFileSizeSafe(item.SourceFile);
    if (!FEncoder.Decoder.LoadFile(GetShortPathNoSpaces(item.SourceFile))) {
        FailItem(item, "File load error: " + FEncoder.Decoder.LastError());
        return;
    }
    // ParseFileInfo is a call of its own, so that Close below runs after its early return and its
    // exceptions alike.
    try {
        ParseFileInfo(item);
    } catch (const std::exception&) {
        FailItem(item, "File parsing error");
    }
    FEncoder.Decoder.Close();
}

void TComprEngine::ParseFileInfo(TFileItem& item) {
    TFFDecoder& probe = FEncoder.Decoder;
    item.ContainerName = NarrowContainerName(UpperAscii(probe.GetInputFormatName()), item.SourceFile);

    std::string text = probe.GetFormatInfoText();
    // The text is cut down step by step, so the searches must keep the dump's order. "Duration:
    // 00:01:02.50, start: 0.000, bitrate: 1205 kb/s" gives "00:01:02" here and 1205 below.
    if (auto rest = TextAfter(text, "Duration:")) {
        text = std::move(*rest);
        item.DurationText = text.substr(0, text.find('.'));
    } else {
        item.DurationText = "-";
    }
    if (item.DurationText.starts_with("N/A")) {
        item.DurationText = "-";
        FailItem(item, NoVideoData);
        return;
    }

    TFileStreamInfo file;
    probe.GetFileInfo(file);
    // Duration is in microseconds: 61200000 gives 61200 ms and 61 s.
    item.DurationMs = Rounded(file.Duration * 0.001);
    item.DurationSec = Rounded(item.DurationMs * 0.001);
    if (auto rest = TextAfter(text, "bitrate:")) {
        text = std::move(*rest);
        item.SourceBitRate = StrToIntSafe(text.substr(0, text.find(' ')));
    }
    // The dump gave no rate, so size over time gives it in kbit/s: 10000000 bytes in 40000000
    // microseconds are 2000. The test on Duration avoids a division by zero.
    if (item.SourceBitRate == 0 && file.Duration > 0)
        item.SourceBitRate = Rounded(static_cast<double>(item.SourceSize) * 8 * 1000 / file.Duration);

    TVideoStreamInfo video;
    if (probe.FirstVideoStreamIndex() >= 0) probe.GetVideoStreamInfo(video);
    TAudioStreamInfo audio;
    if (probe.FirstAudioStreamIndex() >= 0) probe.GetAudioStreamInfo(audio);
    item.SarNum = video.SAR.num;
    item.SarDen = video.SAR.den;
    item.DarNum = video.DAR.num;
    item.DarDen = video.DAR.den;
    item.VideoWidth = video.FrameWidth;
    item.VideoHeight = video.FrameHeight;
    item.AudioBitRate = static_cast<int>(audio.BitRate / 1000);
    // The rate so far covers the whole file: 1205 less 128 for audio leaves 1077. An audio rate as
    // high as the total is not taken off, which keeps the rest above zero.
    if (item.AudioBitRate < item.SourceBitRate) item.SourceBitRate -= item.AudioBitRate;
    FMaxVideoBitrate = std::max(FMaxVideoBitrate, item.SourceBitRate);

    item.SourceFps = DumpedFrameRate(text);
    // A frame a tenth of the way in, but no less than 5 and no more than 299 seconds: 600 s at 25
    // fps gives 60 * 25 = 1500, and 30 s gives 5 * 25 = 125.
    item.ProbeFrameNo = item.SourceFps * std::max(5, std::min(299, Rounded(item.DurationSec * 0.1)));
    item.FrameRateNum = video.FrameRate.num;
    item.FrameRateDen = video.FrameRate.den;
    item.AudioChannelCount = std::max(audio.Channels, 0);
    item.SampleRate = std::max(audio.SampleRate, 0);

    item.VideoCodecName = ShortCodecName(video.CodecName);
    item.AudioCodecName = ShortCodecName(audio.CodecName);
    // A missing audio stream is no failure; a video stream without a size or a decoder is.
    if (item.VideoWidth > 0 && item.VideoHeight > 0 && item.VideoCodecName != "-") {
        item.State = TComprState::Ready;
        item.InfoLoaded = true;
    } else {
        FailItem(item, NoVideoData);
    }
}

} // namespace rvn
