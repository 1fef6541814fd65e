#pragma once
// The compression engine: the list of video files to compress with what probing
// learned of each, the user's compression settings, and the converter options
// that one file's conversion is built from. The window owns the read/write lock
// and lends it to the engine; every operation here takes it itself (the lock is
// re-entrant for its writer), and the public fields are read and written only
// under it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CommLib.h"
#include "media/FFDecode.h"
#include "platform/Sync.h"

namespace rvn {

// ---- Settings record. The field names are the keys of a compression profile,
// the enumerators' numbers the values stored there.

enum class TFileFormat : uint8_t { Original, Avi, Mp4, ThreeGp, Flv, Swf };
enum class TVideoCodec : uint8_t { Original, Mpeg4, X264, X265 };
enum class TAudioCodec : uint8_t { Original, Mp3, Aac, Vorbis, AdpcmImaWav };
enum class TAudioChannels : uint8_t { Keep, Mono, Stereo, NoAudio };
// Default and Medium both give the encoder's medium speed; only Medium is named.
enum class TVideoPreset : uint8_t { Default, Ultrafast, Superfast, Veryfast, Faster, Fast, Medium, Slow, Slower, Veryslow };
enum class TPixelFormat : uint8_t { Yuv420p, Keep, Yuv422p, Yuv444p };
enum class TRotation : uint8_t { None, Left90, Right90, Rotate180, FlipVertical, FlipHorizontal };

inline constexpr int NormalVolume = 256;

struct TComprParams {
    TFileFormat FileFormat = TFileFormat::Original; // Original: the source's container
    TVideoCodec VideoCodec = TVideoCodec::Original; // Original: the source's codec through the codec map
    int VideoBitrate = 0;                           // kbit/s
    int VideoFPS = 0;                               // 0: the source's rate
    int VideoFrameW = 0;                            // frame box; 0 keeps the source size
    int VideoFrameH = 0;
    TAudioCodec AudioCodec = TAudioCodec::Original;
    int AudioBitrate = 0; // kbit/s; below 1 copies the audio stream
    TAudioChannels AudioChannels = TAudioChannels::Keep;
    TVideoPreset VideoPreset = TVideoPreset::Default;
    TPixelFormat PixelFormat = TPixelFormat::Yuv420p;
    bool FastStart = false; // index at the front of MP4-family output
    int CropL = 0, CropR = 0, CropT = 0, CropB = 0;
    int PadL = 0, PadR = 0, PadT = 0, PadB = 0;
    int TrimB = 0; // ms; 0 from the beginning
    int TrimE = 0; // ms; 0 to the end
    int Brightness = 0; // -100..100
    int Contrast = 0;   // -100..100; kept and compared, never turned into an option
    int Saturation = 0; // -100..100
    int Sharpness = 0;  // -100..100
    int Volume = NormalVolume; // 1..511 on the converter's scale; anything else leaves the volume alone
    int WatermarkX = 0; // from the left edge
    int WatermarkY = 0; // from the bottom edge
    bool Watermark = false;
    bool Deinterlace = false;
    TRotation Rotation = TRotation::None;
    // Raised to make every stored snapshot differ (see BumpParamsSerial).
    uint32_t ChangeSerial = 0;

    bool operator==(const TComprParams&) const = default;
};

// ---- File list

// A file's state, and the engine's status (FStatus) in the same numbers.
enum class TComprState : uint8_t {
    None = 0,        // engine: nothing yet
    Done = 1,
    Saved = 2,       // the window's "compressed and saved"; never set here
    Error = 3,
    Ready = 4,       // file: may be converted; engine: the file was stopped
    Converting = 6,
    AllDone = 8,     // engine: every queued file done
    Queued = 9,      // file: queued; engine: converting a batch
    BatchStopped = 10,
};

struct TFileItem {
    std::string SourceFile; // as added
    bool InfoLoaded = false; // probing found a usable video stream
    int64_t SourceSize = 0;
    int64_t ResultSize = 0; // predicted while converting, the real size when done, else 0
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
    TComprParams Snapshot; // the settings of the last queued conversion
    std::string StatusText; // error or status shown in the list
    std::string OutputPath; // of the last queued conversion
};

// ---- Converter options of one conversion

struct TComprOptions {
    std::string InputOptions;  // every option preceded by a blank
    std::string OutputOptions; // every option preceded by a blank; the filter chain is its "-vf"
    std::string ErrorText;     // why the file cannot be queued; empty when it can
};

// The options that convert source with params. codecMap turns the source's codec
// names into encoder names for the "Original" codec settings; watermarkFile is
// the image that params.Watermark overlays. Needs the encoder libraries loaded.
TComprOptions BuildComprOptions(const TComprParams& params, const TFileItem& source, const TStringList& codecMap,
                                const std::string& watermarkFile);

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

class TComprEngine {
  public:
    using TClock = std::chrono::steady_clock;

    // Loads the encoder libraries from exeFolder's "RVNLib" (raising when they
    // cannot be loaded) and keeps the codec map's usable lines.
    TComprEngine(TMultiReadExclusiveWriteSynchronizer& lock, const std::string& exeFolder);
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

    // A negative index selects nothing; one past the list is ignored.
    void SelectFile(int index);
    // Adds and probes a file with one of the known video extensions; a path
    // already in the list (spelled the same) or another extension adds nothing.
    void AddFile(const std::string& path);
    // An index outside the list is ignored.
    void RemoveFile(int index);
    void ClearFiles();
    static bool IsVideoFileExt(const std::string& path);
    // Pausing and resuming keep the time spent paused out of the elapsed time.
    void SetPaused(bool paused);
    void MarkChanged() { FChanged = true; }

    // "." + the output container's name, or the source's own extension.
    std::string ResultFileExt(int index);
    std::string ResultFileName(int index);
    // The options that convert file index with FJobParams.
    TComprOptions JobOptions(int index);
    // The engine thread's look at the requests: a start when no run is going,
    // the list is not being reshaped and not empty.
    TEngineRequests PollRequests();

    // ---- State shared with the window, under the lock

    TComprParams FParams;    // live settings
    TComprParams FJobParams; // the settings of the current run
    bool FListBusy = false;  // AddFile, RemoveFile, ClearFiles are reshaping the list
    int FCurIndex = -1; // the selected file, -1 for none
    int FJobIndex = -1; // the file to convert; -1 when it was removed
    bool FPaused = false;
    std::chrono::milliseconds FPausedMs{0}; // spent paused in this run
    TClock::time_point FPauseTick{};
    bool FChanged = false;     // the display needs a refresh; the window clears it
    bool FStartRequest = false;
    bool FRunning = false;
    bool FStopRequest = false;
    TComprState FStatus = TComprState::None;
    std::vector<TFileItem> FFiles;
    TStringList FCodecMap;
    std::string FWatermarkFile;
    int64_t FSelSourceSize = 0, FSelResultSize = 0;
    int FMaxVideoBitrate = 1200; // kbit/s; raised to the largest source bitrate probed
    TBatchProcOptions FNaming;

  private:
    void LoadFileInfo(TFileItem& item);
    void ParseFileInfo(TFileItem& item);
    // The job's file index after the entry at index has gone.
    void ForgetRemovedJob(int index);

    TMultiReadExclusiveWriteSynchronizer& FLock;
    TFFDecoder FProbe;
};

} // namespace rvn
