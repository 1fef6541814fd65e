#pragma once
// One conversion task: the converter state with its opened files, run once in
// a thread of its own or in the caller's, paused, resumed, broken or stopped,
// and ending with exactly one terminate report.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "converter/FFmpegOpt.h"
#include "converter/FrameHook.h"
#include "converter/Previewer.h"
#include "media/FFUtils.h"
#include "platform/Sync.h"
#include "platform/ThreadPriority.h"

namespace rvn {

class TCustomFFmpeg;

// The process-wide lock of every task's lists of opened codecs: closing the
// codecs of two tasks never overlaps.
std::mutex& CodecListLock();

// The owner's callbacks of the task itself; the sender is the task.
using TTaskCallback = std::function<void(TCustomFFmpeg& sender)>;
using TProgressCallback =
    std::function<void(TCustomFFmpeg& sender, int fileIndex, int frameNumber, int fps, float quality,
                       float bitRate, int64_t size, int64_t currentDuration, int64_t totalDuration)>;

// A thread of a task that runs one body and is joined when destroyed.
class TTaskThread {
  public:
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;
    // Joins the thread; on the thread itself it is let go instead.
    virtual ~TTaskThread();
    std::thread::id ThreadID() const { return thread_.get_id(); }

  protected:
    explicit TTaskThread(std::function<void()> body) : thread_(std::move(body)) {}

  private:
    std::thread thread_;
};

// Runs a task's conversion at the given priority.
class TConvertThread : public TTaskThread {
  public:
    TConvertThread(TCustomFFmpeg& task, TThreadPriority priority);
};

// Delivers the terminate report of a task that was stopped before it started.
class TDoTerminateThread : public TTaskThread {
  public:
    explicit TDoTerminateThread(TCustomFFmpeg& task);
};

// Frame-rate conversion of one filtered picture (do_video_out): how many
// frames go to the encoder and how many of them repeat the previous picture.
// Times are in encoder ticks.
struct TVideoSyncInput {
    int method = VSYNC_CFR;   // resolved: never VSYNC_AUTO
    double exactTime = 0;     // of the picture
    int64_t syncPosition = 0; // the next frame's time
    double duration = 1;      // of the picture
    bool anySent = false;     // a frame was sent already
    float dropThreshold = 0;  // "frame_drop_threshold"
};
struct TVideoSyncPlan {
    int64_t frames = 1;                  // frames to send
    int64_t fromPrevious = 0;            // of them, repeats of the previous picture
    std::optional<int64_t> syncPosition; // the sync position jumps to this
};
// Raises "Never occur" for an unknown method; sender is the logging object.
TVideoSyncPlan PlanVideoFrames(const TVideoSyncInput& in, const void* sender);

// The field order a muxer is told for a picture.
AVFieldOrder FieldOrderOf(bool interlaced, bool topFirst, AVCodecID codec);

// The PSNR in dB of a mean squared error given as a share of the largest (255²).
double psnr(double d);
// Where a stream's muxed packets end, in microseconds; INT64_MIN before any.
int64_t MuxedEndTime(const OutputStream& ost);

struct TMuxedPayload {
    int64_t Size = 0;
    int64_t Duration = 0; // microseconds at the streams' own rates; 0 while a stream has no time
};

class TCustomFFmpeg : public TCustomFFmpegOpt {
  public:
    // Raises when the converter's libraries are not loaded.
    TCustomFFmpeg();
    // Calls the destroy callback, breaks the conversion and waits for it and for
    // a terminate delivery in progress, then cleans up. Never on the task's own
    // threads (from one of its callbacks).
    ~TCustomFFmpeg() override;
    // The bytes of the packets handed to the first output's muxer and the time
    // they stand for; read by the progress callback, on the conversion thread.
    TMuxedPayload MuxedPayload() const;

    // Runs the conversion in a new thread (background) or in the calling one,
    // which then returns after the terminate callback. Never raises: a failure
    // ends the task with its terminate report. A task runs at most once.
    void Start(bool background, TThreadPriority priority = TThreadPriority::tpNormal);
    // Breaks the conversion: the loop ends at its next step, also when paused.
    // With wait, returns when the conversion is over (not when called on the
    // conversion thread itself); a waiting main thread runs the calls queued for
    // it meanwhile.
    void Break(bool wait);
    // Breaks a started task; a task never started gets its terminate report from
    // a thread of its own, and with wait the call returns after it.
    void Stop(bool wait);
    // Only while running and not broken.
    void Pause();
    // Only while paused.
    void Resume();

    // The conversion loop waits here at the top of every step: it passes when
    // the task is not paused or was broken.
    void WaitPauseGate();

    bool Working() const;
    bool Terminated() const;
    // -1 never started, 0 running, 1 paused.
    int RunState() const;
    // Microseconds spent paused so far.
    int64_t PausedTime() const;
    // The thread that runs (or ran) the conversion.
    std::thread::id ThreadID() const { return FThreadID; }
    // The conversion ran to its end: not broken, every trailer written.
    bool Finished() const { return FFinished; }
    bool ExceptionRaised() const { return FExceptionRaised; }
    std::string ExceptionMessage() const;

    void SetPreviewFlags(TPreviewFlags flags) { Preview.SetFlags(flags); }
    // Bits per pixel of both hook bitmaps; an invalid depth raises.
    void SetHookBitsPixel(int bitsPixel);

    // Opened codecs of this task, closed exactly once: by the loop, or by the
    // drains at the end. Every operation holds CodecListLock.
    void AddOpenedEncoder(AVCodecContext* encoder);
    void RemoveOpenedEncoder(AVCodecContext* encoder);
    void AddOpenedDecoder(AVCodecContext* decoder);
    void RemoveOpenedDecoder(AVCodecContext* decoder);
    // Frees the two-pass statistics input of every opened encoder; empties the list.
    void DrainOpenedEncoders();
    // Closes every opened decoder; empties the list.
    void DrainOpenedDecoders();

    // Handlers of "vhook" and "VideoHookBitsPixel".
    int opt_vhook(OptionsContext* o, const char* opt, const char* arg) override;
    int opt_video_hook_bits_pixel(OptionsContext* o, const char* opt, const char* arg) override;

    // Callbacks, set by the owner before Start. Each is called only when set.
    TAudioHookCallback OnAudioInputHook;
    TAudioHookCallback OnAudioOutputHook;
    TVideoHookCallback OnVideoInputHook;
    TVideoHookCallback OnVideoOutputHook;
    TFrameHookCallback OnFrameInputHook;
    TFrameHookCallback OnFrameOutputHook;
    TPreviewBitmapCallback OnPreviewBitmap;
    TProgressCallback OnProgress;
    TTaskCallback OnTerminate;
    TTaskCallback OnDestroy;

    // Minimum time between two progress callbacks, in microseconds.
    std::atomic<int64_t> ProgressInterval{500000};
    // Asked under the run state when the task starts: true starts it paused,
    // so that a pause of the owner's that came just before the start is not
    // lost. It must neither block nor call back into the task.
    std::function<bool()> StartPaused;

    // Frame-hook modules of the "vhook" options, and whether there are any.
    TFrameHookList FrameHooks;
    bool FrameHooksInUse = false;
    // Bitmaps of the input-side video hook, and of the output-side video hook
    // and the preview.
    TFormatConverter InputHookConverter;
    TFormatConverter OutputHookConverter;
    TPreviewState Preview;

  private:
    friend class TConvertThread;
    friend class TDoTerminateThread;

    // Body of the conversion thread (or of a foreground Start).
    void ExecuteConversion();
    // Body of the terminate thread.
    void ExecuteTerminate();
    // The conversion: each step guarded, so that the terminate report always comes.
    void DoConvert();
    void DoTerminate();
    // Runs a step; an exception is logged and recorded (the last one wins).
    void Guarded(const std::function<void()>& step);
    void RecordException(const std::string& message);
    // Ends a task that cannot start: clean-up, the message, the terminate report.
    void FailStart(const std::string& message);
    // Waits for the event; a waiting main thread runs the calls queued for it.
    static void WaitPumpingFor(TEvent& event);
    // A field of the run state, read under the state lock.
    template <class T> T Locked(const T& field) const {
        std::lock_guard guard(FStateLock);
        return field;
    }

    // ---- set-up (FFmpegTranscodeInit.cpp) ----
    bool DoTranscodeInit();
    int transcode_init();
    // 0, or a negative error with the reason in text.
    int init_input_stream(InputStream& ist, std::string& error);
    InputStream* get_input_stream(const OutputStream& ost);
    void set_encoder_id(OutputFile& of, OutputStream& ost);
    void report_new_stream(int file_index, const AVPacket& pkt);
    void DumpStreamMapping();
    // The sources of complex graph outputs, the graphs configured.
    int PrepareFiltergraphs();
    // Encoder settings of one stream from its filter sink; 0 or an error with text.
    int SetUpEncoder(OutputStream& ost, std::string& error);
    void InheritDisposition(OutputStream& ost);
    // The stream of the first join group that ost continues (ost itself without join).
    OutputStream& JoinBase(OutputStream& ost) { return JoinMode ? *output_streams[ost.index] : ost; }
    // The simple graph of a video or audio stream without one.
    void ConfigureSimpleGraph(OutputStream& ost);
    int SetUpVideoEncoder(OutputStream& ost, InputStream* ist, std::string& error);
    void SetUpAudioEncoder(OutputStream& ost);
    void SetUpSubtitleEncoder(OutputStream& ost, const InputStream* ist);
    // A stream of a later join group: only its filters, which give the first
    // group's encoder what it was opened for.
    int SetUpJoinedStream(OutputStream& ost, std::string& error);
    int SetUpForcedKeyFrames(OutputStream& ost, std::string& error);
    void parse_forced_key_frames(const std::string& text, OutputStream& ost);
    // The log file of two-pass encoding; index is the stream's in output_streams.
    int SetUpTwoPass(OutputStream& ost, int index, std::string& error);
    int ApplyDisposition(OutputStream& ost, std::string& error);
    // The parameters of a copied stream from its input.
    int SetUpStreamCopy(OutputStream& ost, std::string& error);
    // What frames that are not decoded cannot pass; empty when nothing.
    std::string CopyConflict(const OutputStream& ost) const;
    AVRational CopyTimeBase(const OutputStream& ost, const InputStream& ist) const;
    // Opens the encoder and gives the muxer stream its parameters.
    int OpenEncoder(OutputStream& ost, std::string& error);
    // The muxer stream of a stream that is not encoded takes its parameters.
    int SetStreamParameters(OutputStream& ost, std::string& error);
    // The bitstream filters of the stream at index and of its joined copies,
    // from the muxer stream's parameters, which then become their output's.
    int InitBitstreamFilters(size_t index, std::string& error);
    int SetBitstreamFilterOptions(const OutputStream& ost, AVBSFContext& bsf, std::string& error);
    // An encoded video stream is set up with its first picture (none when
    // it ends without one); a stream that waits for it keeps its file's header back.
    static bool WaitsForFirstFrame(const OutputStream& ost);
    void init_output_stream_wrapper(OutputStream& ost, const AVFrame* frame);
    // What the header tells of the pictures, from the first one.
    void SetEncoderFromFirstFrame(OutputStream& ost, const AVFrame& frame);
    int WriteHeaders(std::string& error);
    // Writes the file's header once all its streams are set up, then the
    // packets that waited for it.
    int check_init_output_file(int file_index, std::string& error);
    // Opens an output that open_output_file left to the conversion (a FIFO),
    // once a reader has come.
    int OpenWaitingOutput(OutputFile& of, std::string& error);
    void print_sdp();

    // ---- decoding (FFmpegDecode.cpp) ----
    // A negative error, or (flushing) whether the decoder may still give output.
    int process_input_packet(InputStream& ist, const AVPacket* pkt);
    // Decodes a packet; a negative error or 0. Null flushes one frame: then
    // whether the decoder still gave one or failed one (logged), else it has
    // sent the end to its filters.
    int DecodePacket(InputStream& ist, const AVPacket* pkt);
    // The running times of a stream that is not decoded, after its packet.
    void AdvanceUndecoded(InputStream& ist, const AVPacket& pkt);
    int transcode_subtitles(InputStream& ist, const AVPacket* pkt, bool& got_output);
    bool check_output_constraints(const InputStream& ist, const OutputStream& ost) const;
    void do_streamcopy(InputStream& ist, OutputStream& ost, const AVPacket& pkt);
    // Whether a copied packet falls in the output's time window; past its end
    // the stream is closed.
    bool CopyWindowTakes(const InputStream& ist, OutputStream& ost, const AVPacket& pkt);
    // pkt: the packet being decoded, null when the decoder is flushed;
    // repeating: frames of it after the first are received.
    int decode_audio(InputStream& ist, const AVPacket* pkt, bool repeating, bool& got_output);
    int decode_video(InputStream& ist, const AVPacket* pkt, bool repeating, bool& got_output);
    // One send (a packet, or the end when pkt is null and sending) and one receive.
    int decode(InputStream& ist, const AVPacket* pkt, bool send, AVFrame& frame, bool& got_frame);
    // Counts a decode in the statistics of the error rate; with "-xerror" a
    // failed decode, or a frame the decoder marks as corrupt (warned of
    // without), ends the conversion. frame: null for subtitles.
    void check_decode_result(const InputStream& ist, const AVFrame* frame, bool got_output, int ret);
    std::string DecodeErrorText(const InputStream& ist, int ret) const;
    // The decoded frame into every filter of the stream (the frame is emptied).
    int SendToFilters(InputStream& ist, AVFrame& frame);
    void SendEndToFilters(InputStream& ist);
    // Rebuilds every graph that reads the stream; raises on failure.
    void ReconfigureFilters(InputStream& ist);
    int64_t VideoPacketDuration(const InputStream& ist, const AVPacket* pkt) const;

    // ---- encoding and writing (FFmpegEncode.cpp) ----
    // flush: a video sink at its end repeats its last picture as often as the
    // pictures before it were repeated.
    int reap_filters(bool flush = false);
    void ReapStream(OutputStream& ost, bool flush);
    void do_video_out(AVFormatContext* s, OutputStream& ost, AVFrame* next_picture, double sync_ipts);
    int ResolveVideoSync(const AVFormatContext* s, const OutputStream& ost) const;
    double VideoFrameDuration(const OutputStream& ost, const AVFrame* picture) const;
    // The output hooks, the preview and the encoder for one picture.
    void EncodeVideoPicture(AVFormatContext* s, OutputStream& ost, AVFrame& picture);
    // Whether the picture is one of the forced key frames.
    bool ForceKeyFrame(OutputStream& ost, const AVFrame& picture);
    void do_audio_out(AVFormatContext* s, OutputStream& ost, AVFrame& input);
    // A short frame at the end of a joined input that another follows.
    bool NeedsSilencePadding(const OutputStream& ost, const AVFrame& frame) const;
    void do_subtitle_out(AVFormatContext* s, OutputStream& ost, const AVSubtitle& subtitle);
    // Sends a frame (or the end, when null) and writes every packet that comes
    // out; failure is the message raised when the encoder fails.
    void EncodeAndWrite(AVFormatContext* s, OutputStream& ost, const AVFrame* frame, const char* failure);
    void write_frame(AVFormatContext* s, AVPacket& pkt, OutputStream& ost);
    // Through the stream's bitstream filters from the one at index on (pkt
    // null: their end), then to the muxer.
    void FilterPacket(AVFormatContext* s, OutputStream& ost, size_t index, AVPacket* pkt);
    // The timestamp checks, then the muxer.
    void MuxPacket(AVFormatContext* s, AVPacket& pkt, OutputStream& ost);
    // Ends the bitstream filters of the current group's streams.
    void FlushBitstreamFilters();
    // The quality, picture type and errors of an encoded video packet.
    void ReadQualityStats(OutputStream& ost, const AVPacket& pkt);
    // time: where the packet ends, in seconds.
    void do_video_stats(OutputStream& ost, int frame_size, double time);
    // The subtitle canvas of a bitmap subtitle stream that feeds a video graph.
    int sub2video_get_blank_frame(InputStream& ist);
    void sub2video_copy_rect(uint8_t* dst, int dst_linesize, int w, int h, const AVSubtitleRect& r);
    void sub2video_push_ref(InputStream& ist, int64_t pts);
    // Without a subtitle the canvas is cleared at the end of the one shown, or
    // at fallback_pts when none is.
    void sub2video_update(InputStream& ist, const AVSubtitle* sub, int64_t fallback_pts = AV_NOPTS_VALUE);
    void sub2video_heartbeat(InputStream& ist, int64_t pts);
    void sub2video_flush(InputStream& ist);
    bool check_recording_time(OutputStream& ost);
    void close_output_stream(OutputStream& ost);
    void finish_output_stream(OutputStream& ost);
    void close_all_output_streams(OutputStream& ost, int this_stream, int others);
    void flush_encoders();

    // ---- the loop (FFmpegTranscode.cpp) ----
    void transcode();
    void RunLoop(int64_t timer_start);
    // Runs a step of the end of a conversion; the first exception is kept in failure.
    void Finishing(std::string& failure, const std::function<void()>& step);
    int transcode_step();
    bool need_output();
    OutputStream* choose_output();
    int get_input_packet(InputFile& f, AVPacket& pkt);
    bool got_eagain() const;
    void reset_eagain();
    int process_input(int file_index);
    // The input stream to read for the graph in ist (null when none).
    int transcode_from_filter(FilterGraph& graph, InputStream*& best_ist);
    void SetGroupRange();
    // Wrap, offset and discontinuity corrections of a packet just read.
    void FixInputTimestamps(InputFile& ifile, InputStream& ist, AVPacket& pkt);
    // The end of an input (or a read error): its decoders are flushed, or the
    // next join group begins. What process_input returns.
    int ReadEnded(int file_index, int ret);
    // Input file_index is over: the next one continues the output.
    void EndJoinGroup(int file_index);
    // The decoders and frames of an input whose group has ended.
    void ReleaseJoinedInput(InputFile& ifile);
    // The current group's streams go on from where those of the group that
    // began at previous_first ended.
    void ContinueGroup(int previous_first);
    // What the current group's graphs still hold, into the encoders.
    void DrainGroupFilters();
    // Where the current group's output ends, in microseconds.
    int64_t GroupEndTime() const;
    void FlushDecoders();
    // Every frame a decoder still holds, then the end, into its filters.
    void FlushDecoder(InputStream& ist);
    // The text of the first trailer that failed; empty when all were written.
    std::string WriteTrailers();
    // After a stop: notes each file that no packet reached.
    void MarkFilesWithoutPackets();
    // Closes each output that writes a hidden file in place of an existing
    // one, and keeps that file for ReplaceFinishedOutputs; raises the first
    // failure.
    void CloseFinishedReplacements();
    // Once the task is over but for its report: when it finished, with no
    // failure and no refused write (taken from the read guard here, and then
    // the task's failure), the kept hidden files are renamed over the files
    // they stand in for; raises the first failure. Otherwise they go.
    void ReplaceFinishedOutputs();
    void CloseCodecs();
    // Why the conversion fails when too many of its decodes failed
    // ("-max_error_rate"); empty when they did not.
    std::string DecodeErrorRateFailure() const;
    // Remembers the first failure that ended the loop early; it becomes the
    // task's failure once the files are finished.
    void RecordLoopFailure(const std::string& text);
    void ffmpeg_cleanup();

    // ---- progress (FFmpegReport.cpp) ----
    // fileIndex: the join group being written, -1 in the last report.
    void print_report(int file_index, bool is_last_report, int64_t timer_start, int64_t cur_time);
    void print_final_stats(int64_t total_size);
    // The PSNR of a video stream into the status line and the progress block.
    void ReportPsnr(const OutputStream& ost, bool is_last_report, std::string& text, std::string& block);
    // Closes the opened codecs and frees what the streams hold for transcoding.
    void ReleaseTranscodeState();
    // Frees files, streams, filtergraphs, hooks and the preview; may run again.
    void FinalCleanup();

    // Run state, guarded by FStateLock. FWorking: from a successful Start until
    // the terminate report; FEnding: a terminate report of a task that did not
    // start is on its way; FBroken: Break was called (Pause is ignored then).
    mutable std::mutex FStateLock;
    std::condition_variable FPauseGate;
    bool FWorking = false;
    bool FTerminated = false;
    bool FEnding = false;
    bool FBroken = false;
    int FRunState = -1;
    int64_t FPauseStart = 0;
    int64_t FPausedTime = 0;

    TEvent FConvertDone{true, true};   // non-signalled while the conversion runs
    TEvent FTerminateDone{true, true}; // non-signalled while a terminate report is delivered apart
    std::atomic<std::thread::id> FThreadID;
    std::unique_ptr<TConvertThread> convertThread_;
    std::unique_ptr<TDoTerminateThread> terminateThread_;

    // Written by the thread that runs the conversion (or the terminate report).
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FExceptionRaised{false};
    std::string FExceptionMessage; // FStateLock
    bool FInitialised = false;
    bool FStreamsReleased = false;

    // Under CodecListLock.
    std::vector<AVCodecContext*> FOpenedEncoders;
    std::vector<AVCodecContext*> FOpenedDecoders;

    // Conversion thread only.
    struct TFinishedReplacement {
        std::string Url; // as named
        TReplacementFile File;
    };
    std::vector<TFinishedReplacement> FFinishedReplacements;
    int64_t FTotalDuration = -1;
    int FJoinGroup = 0;
    int FGroupFirst = 0; // output streams of the current join group
    int FGroupLast = -1;
    int nb_frames_dup = 0;
    int nb_frames_drop = 0;
    bool FFrameCountsChanged = false;   // a dup or drop the report has not shown
    uint64_t decode_error_stat[2] = {}; // decodes that worked, that failed
    int64_t FLastReportTime = -1;
    int qp_histogram[52] = {};
    std::string FLoopFailure;
    AVMemPtr subtitle_out; // the encoded subtitle, allocated on first use
    StdioFilePtr vstats_file;
};

} // namespace rvn
