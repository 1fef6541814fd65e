#pragma once
// The decoder component: opens a media file and describes it (summary, file
// and stream information, a text dump in the manner of the FFmpeg tools) and
// seeks in it. Used from one thread at a time.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "media/CmdUtils.h"
#include "media/FFBaseComponent.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/LocalFileIO.h"

namespace rvn {

struct TFileStreamInfo {
    int64_t StartTime = AV_NOPTS_VALUE; // microseconds
    int64_t Duration = -1;              // microseconds; -1 when the file gives none
    int64_t BitRate = -1;               // bits per second
    int Year = -1;
    int Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

// What the audio and video records share, in their order.
struct TStreamInfo {
    std::string Language, CodecName;
    int64_t StartTime = -1, StartTimeUS = -1; // stream time base, microseconds
    int64_t Duration = -1, DurationUS = -1;
    int64_t BitRate = -1;
};

struct TAudioStreamInfo : TStreamInfo {
    int Channels = -1;
    int SampleRate = -1;
    int SampleFormat = -1; // AVSampleFormat
};

struct TVideoStreamInfo : TStreamInfo {
    int FrameHeight = -1;
    int FrameWidth = -1;
    float SampleAspect = -1;
    float DisplayAspect = -1;
    AVRational SAR{-1, -1};
    AVRational DAR{-1, -1};
    int PixelFormat = -1; // AVPixelFormat
    AVRational FrameRate{-1, -1};
};

class TCustomDecoder : public TFFBaseComponent {
  public:
    TCustomDecoder();
    ~TCustomDecoder() override;

    // Opens a file (formatName forces the input format; empty to probe). A
    // file that cannot be opened gives false with the reason in LastError;
    // only missing libraries raise.
    bool LoadFile(const std::string& fileName, const std::string& formatName = {});
    // Describes a context opened elsewhere (the player's); it is never closed here.
    virtual void SetFormatContext(AVFormatContext* context);
    virtual void Close();
    // Recomputes the summary from the current context.
    virtual void RefreshInfo();

    AVFormatContext* FormatContext() const { return formatContext_; }
    bool OwnsContext() const { return ownedContext_ != nullptr; }
    TFFOptions& FFOptions() { return ffOptions_; }
    const std::string& LastError() const { return lastError_; }
    // The forced input format of the last successful load.
    const std::string& FormatName() const { return formatName_; }

    bool TriggerEventInMainThread = true;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

    // The summary; every field is -1 without a file.
    int64_t FileSize() const { return fileSize_; }
    int StreamCount() const { return streamCount_; }
    int ProgramCount() const { return programCount_; }
    int AudioStreamCount() const { return audioStreamCount_; }
    int VideoStreamCount() const { return videoStreamCount_; }
    int SubtitleStreamCount() const { return subtitleStreamCount_; }
    int FirstAudioStreamIndex() const { return firstAudioStreamIndex_; }
    int FirstVideoStreamIndex() const { return firstVideoStreamIndex_; }
    int FirstSubtitleStreamIndex() const { return firstSubtitleStreamIndex_; }

    bool GetFileInfo(TFileStreamInfo& info);
    // streamIndex -1: the first stream of the kind. False, with the reason
    // logged and in LastError, when there is no such stream.
    bool GetStreamAudioInfo(int streamIndex, TAudioStreamInfo& info);
    bool GetStreamVideoInfo(int streamIndex, TVideoStreamInfo& info);
    bool GetAudioStreamInfo(TAudioStreamInfo& info) { return GetStreamAudioInfo(-1, info); }
    bool GetVideoStreamInfo(TVideoStreamInfo& info) { return GetStreamVideoInfo(-1, info); }
    // The text dump of the whole file, its lines joined by "\r\n".
    std::string GetFormatInfoText();
    std::string GetInputFormatName() const;
    bool IsVideoStream(int streamIndex) const;

  protected:
    // Logs msg with this decoder as sender and keeps it in LastError.
    void Fail(TLogLevel level, const std::string& msg);
    // Starts the read time-out afresh: before opening, probing and seeking.
    void StartTimeout();
    // The codec context of a stream, filled from its parameters (made on first use).
    AVCodecContext* StreamCodecContext(int streamIndex);
    // Runs after a successful load, before the option sets are reset.
    virtual void Loaded() {}

  private:
    static int InterruptCallback(void* opaque);
    bool TimedOut();
    bool OpenInput(const std::string& fileName, const AVInputFormat* format);
    bool FindStreamInfo(const std::string& fileName);
    bool CheckAudioStreams(const std::string& fileName);
    void FinishLoad(const std::string& formatName);
    // Resets the options and closes; LastError holds the reason.
    bool FailLoad();
    void RunBeforeFindStreamInfo();
    // The stream of an information request, or nullptr with the reason logged.
    AVStream* InfoStream(int streamIndex, AVMediaType type, int firstIndex);
    // The fields of both records; returns the stream's codec context.
    const AVCodecContext* FillStreamInfo(const AVStream& stream, TStreamInfo& info);
    int64_t ComputeFileSize() const;
    std::string StreamLine(int streamIndex);

    AVFormatContext* formatContext_ = nullptr;
    // The I/O of an opened FIFO or device; declared before the context it serves.
    std::unique_ptr<TLocalFileIO> localIO_;
    AVFormatInputPtr ownedContext_;
    std::vector<AVCodecContextPtr> codecContexts_;
    TFFOptions ffOptions_;
    std::string lastError_;
    std::string formatName_;
    std::atomic<int64_t> timeoutStart_{0};
    std::atomic<bool> timeoutLogged_{false};

    int64_t fileSize_ = -1;
    int streamCount_ = -1, programCount_ = -1;
    int audioStreamCount_ = -1, videoStreamCount_ = -1, subtitleStreamCount_ = -1;
    int firstAudioStreamIndex_ = -1, firstVideoStreamIndex_ = -1, firstSubtitleStreamIndex_ = -1;
};

class TFFDecoder : public TCustomDecoder {
  public:
    TFFDecoder() = default;
    ~TFFDecoder() override;

    void Close() override;
    // Seeks the current video stream (or the file) to position, in
    // microseconds or, with sfByte, bytes. False with LastError set when it
    // fails; raises for a context adopted read-only.
    bool Seek(TSeekFlags flags, int64_t position);

    TFormatConverter& Converter() { return converter_; }
    // The video stream that seeks address; the first video stream after a load.
    int CurrentVideoStreamIndex() const { return videoStreamIndex_; }

    void RefreshInfo() override;

  protected:
    void Loaded() override;

  private:
    bool Seekable();
    int64_t SeekTarget(TSeekFlags flags, int64_t position);
    bool SeekOnce(int64_t target, TSeekFlags flags);
    void LogPosition(const char* what);

    TFormatConverter converter_;
    int videoStreamIndex_ = -1;
};

} // namespace rvn
