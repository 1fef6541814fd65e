#pragma once
// The player: the state of one open file (VideoState), the queues that hand
// packets and frames between its threads, the clocks, and the routines that the
// read thread, the decoder threads, the play thread and the audio callback run.
// The routines keep the lower-case names of the media libraries' own player and
// take the component first, since the SDL entry points are the component's.
//
// Threads of one open file: rvn-read (demuxing), rvn-vdec, rvn-adec, rvn-sdec
// (one decoder per stream kind), rvn-play (events and refresh), rvn-event
// (position and state reports), rvn-audio (SDL's audio callback).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "media/CmdUtils.h"
#include "media/FFBaseComponent.h"
#include "media/FFDecode.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/LibAVUtils.h"
#include "media/LocalFileIO.h"
#include "media/SDLLoader.h"
#include "platform/Sync.h"
#include "player/FFPlayHost.h"

extern "C" {
#include <libavcodec/avfft.h>
#include <libavfilter/avfilter.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace rvn {

class TCustomPlayer;
struct VideoState;

// Queues.
inline constexpr int FRAME_QUEUE_SIZE = 16;
inline constexpr int VIDEO_PICTURE_QUEUE_SIZE = 3;
inline constexpr int SUBPICTURE_QUEUE_SIZE = 16;
inline constexpr int SAMPLE_QUEUE_SIZE = 9;

// Clocks and refresh (seconds).
inline constexpr double AV_SYNC_THRESHOLD_MIN = 0.04;
inline constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
inline constexpr double AV_SYNC_FRAMEDUP_THRESHOLD = 0.1;
inline constexpr double AV_NOSYNC_THRESHOLD = 10.0;
inline constexpr int EXTERNAL_CLOCK_MIN_FRAMES = 2;
inline constexpr int EXTERNAL_CLOCK_MAX_FRAMES = 10;
inline constexpr double EXTERNAL_CLOCK_SPEED_MIN = 0.900;
inline constexpr double EXTERNAL_CLOCK_SPEED_MAX = 1.010;
inline constexpr double EXTERNAL_CLOCK_SPEED_STEP = 0.001;
inline constexpr double REFRESH_RATE = 0.01;

// Master clock kinds, and their names on command lines.
enum class TSyncType { AudioMaster, VideoMaster, ExternalClock };
struct TSyncTypeName {
    const char* Name;
    TSyncType Type;
};
inline constexpr TSyncTypeName SyncTypeNames[] = {{"audio", TSyncType::AudioMaster},
                                                  {"video", TSyncType::VideoMaster},
                                                  {"external", TSyncType::ExternalClock}};

// A setting that is off, on, or left to the player to decide (Auto); the
// numbers are the ones hosts have always stored.
enum class TAutoChoice : int8_t { Auto = -1, Off = 0, On = 1 };
// Whether choice holds: as set when Off or On, decided when Auto.
constexpr bool choice_holds(TAutoChoice choice, bool decided) {
    return choice == TAutoChoice::Auto ? decided : choice == TAutoChoice::On;
}

// Audio output.
inline constexpr int SDL_AUDIO_MIN_BUFFER_SIZE = 512;
inline constexpr int SDL_AUDIO_MAX_CALLBACKS_PER_SEC = 30;
inline constexpr int AUDIO_DIFF_AVG_NB = 20;
inline constexpr int SAMPLE_CORRECTION_PERCENT_MAX = 10;
inline constexpr int SAMPLE_ARRAY_SIZE = 524288;

// Display.
enum class TShowMode { None, Video, Waves, Rdft, Nb };
// Each side of the window at most this: SDL's rectangles are 16-bit, and it
// sizes a surface's pixels in int.
inline constexpr int MAX_WINDOW_WIDTH = 16383;
inline constexpr int MAX_WINDOW_HEIGHT = 16383;
inline constexpr const char* DEFAULT_WINDOW_CAPTION = "RARiraro";

// SDL user events of the player (user.data1 = the VideoState).
inline constexpr int FF_ALLOC_EVENT = SDL_USEREVENT; // 24
inline constexpr int FF_QUIT_EVENT = SDL_USEREVENT + 2;
inline constexpr int FF_RELAYOUT_EVENT = SDL_USEREVENT + 3;

// Owners of SDL objects: the deleter carries the loader's free function.
struct SDLOverlayDeleter {
    decltype(&::SDL_FreeYUVOverlay) free = nullptr;
    void operator()(SDL_Overlay* overlay) const {
        if (free) free(overlay);
    }
};
using SDLOverlayPtr = std::unique_ptr<SDL_Overlay, SDLOverlayDeleter>;

struct RDFTContextDeleter {
    void operator()(RDFTContext* context) const;
};
using RDFTContextPtr = std::unique_ptr<RDFTContext, RDFTContextDeleter>;

// A SoundTouch instance, destroyed through the bound entry point.
struct SoundTouchDeleter {
    void operator()(void* handle) const;
};
using SoundTouchPtr = std::unique_ptr<void, SoundTouchDeleter>;

// ---------------------------------------------------------------------------
// Packet queue

// One queued packet. A flush node carries no packet: it marks a seek.
struct PacketListNode {
    AVPacketPtr pkt;
    bool flush = false;
    std::unique_ptr<PacketListNode> next;
    int serial = 0;
};

struct PacketQueue {
    std::unique_ptr<PacketListNode> first_pkt;
    PacketListNode* last_pkt = nullptr;
    std::atomic<int> nb_packets{0};
    std::atomic<int> size{0}; // packet bytes plus the node records
    std::atomic<bool> abort_request{true};
    std::atomic<int> serial{0};
    std::mutex mutex;
    std::condition_variable cond;
    std::atomic<bool> eof_drained{false};
};

// ---------------------------------------------------------------------------
// Frame queue

struct QueuedFrame {
    AVFramePtr frame;
    AVSubtitle sub{};
    int serial = 0;
    double pts = 0;      // NaN when unknown
    double duration = 0; // seconds
    int64_t pos = -1;
    SDLOverlayPtr bmp; // the picture as shown (picture queue only)
    int allocated = 0;
    int reallocate = 0;
    int width = 0;
    int height = 0;
    AVRational sar{0, 1};
    int alloc_failed = 0;
    // The queued subtitle was blended into bmp already: a redisplay of the same
    // picture does not blend it again.
    bool sub_blended = false;
    // The screen's pixel format when the player converts bmp to the screen
    // itself (a software overlay on a surface it can write), else none.
    AVPixelFormat screen_pix_fmt = AV_PIX_FMT_NONE;
    // The matrix and range of bmp's samples: the picture's own when the player
    // converts bmp itself; else BT.601, the matrix SDL converts with, in full
    // range for SDL's software conversion, which takes samples so.
    TColourDetails colours;
};

// Rewrites YUV 4:2:0 samples of one colour matrix and range as those of
// another. Both matrices share the grey axis, so chroma comes from chroma
// alone and luma moves by the chroma of its 2x2 block. The tables hold 16.16
// fixed point, the rounding included.
struct TYUVRemap {
    bool identity = true;
    bool same_matrix = true; // only the range changes: the byte tables do it
    std::array<int32_t, 256> luma{}, luma_cb{}, luma_cr{}, cb_cb{}, cb_cr{}, cr_cb{}, cr_cr{};
    std::array<uint8_t, 256> luma8{}, cb8{}, cr8{};
};

// SDL's overlays, software or not, convert YUV to RGB with BT.601's matrix.
inline constexpr AVColorSpace OVERLAY_COLOR_SPACE = AVCOL_SPC_SMPTE170M;

// The scaler that converts overlays to the screen and its RGB picture (only
// the play thread uses them).
struct ScreenConversion {
    SwsContextPtr context;
    TScalerPicture rgb;
};

// The remap last made for the pictures put into overlays, kept while the
// frames' colours stay the same (only the video decoder thread uses it).
struct OverlayColours {
    TColourDetails source;
    TColourDetails target;
    TYUVRemap remap;
    bool made = false;
};

struct FrameQueue {
    std::array<QueuedFrame, FRAME_QUEUE_SIZE> queue;
    std::atomic<int> rindex{0};
    std::atomic<int> windex{0};
    std::atomic<int> size{0};
    int max_size = 0;
    int keep_last = 0;
    std::atomic<int> rindex_shown{0};
    std::mutex mutex;
    std::condition_variable cond;
    PacketQueue* pktq = nullptr;
    // How far the decoded data reaches: the end (pts + duration, seconds) of
    // the newest frame pushed with a time, and its serial; under mutex.
    double pushed_end = NAN;
    int pushed_end_serial = -1;
};

// ---------------------------------------------------------------------------
// Decoder

struct StreamDecoder {
    AVPacketPtr pkt; // the packet being sent, kept while the decoder refuses it
    PacketQueue* queue = nullptr;
    AVCodecContextPtr avctx;
    int pkt_serial = 0;
    std::atomic<int> finished{0}; // serial at which the decoder was drained; 0 not finished
    int packet_pending = 0;
    std::condition_variable* empty_queue_cond = nullptr;
    int64_t start_pts = AV_NOPTS_VALUE;
    AVRational start_pts_tb{0, 1};
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_pts_tb{0, 1};
    std::thread decoder_tid;
};

// ---------------------------------------------------------------------------
// Clock

// What a clock holds, set and read whole under the clock's lock: other threads
// read it while the owner sets it.
struct ClockData {
    double pts = 0;          // clock value at last_updated
    double pts_drift = 0;    // pts - last_updated
    double last_updated = 0; // seconds
    double speed = 1.0;
    int serial = -1; // serial of the data that set the clock
    bool paused = false;
};

struct Clock {
    mutable std::mutex lock;
    ClockData data;
    const std::atomic<int>* queue_serial = nullptr; // serial of the packet queue the clock follows

    ClockData Get() const {
        std::lock_guard guard(lock);
        return data;
    }
};

// ---------------------------------------------------------------------------
// Audio parameters

struct AudioParams {
    int freq = 0;
    TChannelLayout channel_layout; // its channel count is the channel count
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    int frame_size = 0; // bytes of one sample in all channels
    int bytes_per_sec = 0;

    int channels() const { return channel_layout.Channels(); }
};

// ---------------------------------------------------------------------------
// A pending seek, taken by the read thread as a whole.

struct SeekRequest {
    int flags = 0;    // AVSEEK flags
    int64_t pos = 0;  // microseconds, or bytes with AVSEEK_FLAG_BYTE
    int64_t rel = 0;  // relative distance, same unit
    uint64_t seq = 0; // number of the request, to tell a newer one apart
};

// ---------------------------------------------------------------------------
// The pace of SDL's disk audio device, which takes buffers as fast as they
// come: the bytes handed out since the first buffer, and when that was.

struct DiskAudioPace {
    std::chrono::steady_clock::time_point start{};
    int64_t bytes = 0;
};

// ---------------------------------------------------------------------------
// State machines. A state is read anywhere and moved only through its
// machine, whose transition function says what may follow what (the table of
// the player's machines is in docs/ARCHITECTURE.md).

template <typename State, bool (*MayMove)(State from, State to)> class TStateMachine {
  public:
    explicit TStateMachine(State initial) : initial_(initial), state_(initial) {}
    TStateMachine(const TStateMachine&) = delete;
    TStateMachine& operator=(const TStateMachine&) = delete;

    State Get() const { return state_.load(); }
    bool Is(State state) const { return state_.load() == state; }
    // Moves to `to` when the machine allows it from the present state.
    bool Move(State to) {
        State from = state_.load();
        do {
            if (!MayMove(from, to)) return false;
        } while (!state_.compare_exchange_weak(from, to));
        return true;
    }
    // Moves to `to` only from `from`.
    bool Move(State from, State to) { return MayMove(from, to) && state_.compare_exchange_strong(from, to); }
    // Back to the initial state from any (a new start of what it follows).
    void Reset() { state_ = initial_; }

  private:
    const State initial_;
    std::atomic<State> state_;
};

// How far an open has come: the read thread's open makes it Open or Failed,
// and the fail thread's start marks a failure reported, after which the
// waiting caller may free the state.
enum class TStartState { Opening, Open, Failed, FailureReported };
constexpr bool start_state_may_move(TStartState from, TStartState to) {
    using enum TStartState;
    return (from == Opening && (to == Open || to == Failed)) || (from == Failed && to == FailureReported);
}

// A seek made while paused: Requested until the decoder has the first
// picture of its position, PictureDecoded until that picture is shown. A new
// seek, a shown picture or the end of reading moves it back to None.
enum class TPausedSeek { None, Requested, PictureDecoded };
constexpr bool paused_seek_may_move(TPausedSeek from, TPausedSeek to) {
    using enum TPausedSeek;
    return to == None || to == Requested || (from == Requested && to == PictureDecoded);
}

// A file opened paused: AwaitingPicture until the video thread has decoded a
// picture, PictureDecoded until the refresh shows one (None again).
enum class TOpenPaused { None, AwaitingPicture, PictureDecoded };
constexpr bool open_paused_may_move(TOpenPaused from, TOpenPaused to) {
    using enum TOpenPaused;
    return to == None || (from == None && to == AwaitingPicture) ||
           (from == AwaitingPicture && to == PictureDecoded);
}

// A seek's pictures: Pending from the read thread's seek until the video
// thread, after a decoder took the seek's flush, has decoded a picture; the
// refresh meanwhile skips to the newest picture.
enum class TSeekDone { Done, Pending };
constexpr bool seek_done_may_move(TSeekDone from, TSeekDone to) {
    return to == TSeekDone::Pending || (from == TSeekDone::Pending && to == TSeekDone::Done);
}

// The flush of the last seek: Awaiting from the read thread's seek (with a
// video stream) until a decoder takes a flush node.
enum class TVideoFlush { Awaiting, Flushed };
constexpr bool video_flush_may_move(TVideoFlush from, TVideoFlush to) {
    return from != to;
}

// ---------------------------------------------------------------------------
// The state of one open file

struct VideoState {
    VideoState();
    ~VideoState();
    VideoState(const VideoState&) = delete;
    VideoState& operator=(const VideoState&) = delete;

    std::thread read_tid;
    const AVInputFormat* iformat = nullptr;
    std::atomic<bool> abort_request{false};
    std::atomic<bool> force_refresh{false};
    std::atomic<bool> paused{false};
    bool last_paused = false;
    std::atomic<bool> queue_attachments_req{false};

    // Seek request: seek_req is read anywhere; the request itself (flags,
    // position, distance) only through peek_seek_request under seek_lock.
    std::atomic<bool> seek_req{false};
    std::mutex seek_lock;
    SeekRequest seek_request;
    int read_pause_return = 0;
    // A FIFO's or a device's I/O, which ic reads through until it is closed.
    std::unique_ptr<TLocalFileIO> local_io;
    AVFormatContext* ic = nullptr; // owned by the read thread's open
    bool realtime = false;
    // Decided for this open only: packets are read without the queues' limit
    // (the player's setting, or a live input when it leaves it to the open).
    bool infinite_buffer = false;
    // This open plays no video (set before the read thread starts).
    bool video_disable = false;

    Clock audclk;
    Clock vidclk;
    Clock extclk;

    FrameQueue pictq;
    FrameQueue subpq;
    FrameQueue sampq;

    StreamDecoder auddec;
    StreamDecoder viddec;
    StreamDecoder subdec;

    int audio_stream = -1;
    std::atomic<TSyncType> av_sync_type{TSyncType::AudioMaster};

    // Audio output (the callback's thread).
    double audio_clock = 0;
    int audio_clock_serial = -1;
    double audio_diff_cum = 0;
    double audio_diff_avg_coef = 0;
    double audio_diff_threshold = 0;
    int audio_diff_avg_count = 0;
    // Cleared by the read thread's close while the video decoder still runs.
    std::atomic<AVStream*> audio_st{nullptr};
    PacketQueue audioq;
    int audio_hw_buf_size = 0;
    // SDL's audio device is open for this state; whoever clears it closes it.
    std::atomic<bool> audio_device_open{false};
    uint8_t silence_buf[SDL_AUDIO_MIN_BUFFER_SIZE] = {};
    uint8_t* audio_buf = nullptr; // silence_buf, a frame's data or audio_buf1
    AVMemPtr audio_buf1;
    unsigned audio_buf_size = 0;
    unsigned audio_buf1_size = 0;
    int audio_buf_index = 0;
    std::atomic<int> audio_write_buf_size{0};
    // Buffers of nothing but silence handed to the device since the sound of
    // the file ended (0 while there is sound): after two, the device has
    // played the last samples.
    std::atomic<int> silent_buffers_after_end{0};
    DiskAudioPace disk_pace;
    AudioParams audio_src;
    AudioParams audio_filter_src;
    AudioParams audio_tgt;
    SwrContextPtr swr_ctx;
    std::atomic<int> frame_drops_early{0};
    std::atomic<int> frame_drops_late{0};

    // Display of audio: the ring of recent output samples, written by the
    // callback and read by the play thread under sample_lock.
    std::atomic<TShowMode> show_mode{TShowMode::None};
    std::mutex sample_lock;
    int16_t sample_array[SAMPLE_ARRAY_SIZE] = {};
    int sample_array_index = 0;
    int last_i_start = 0;
    RDFTContextPtr rdft;
    int rdft_bits = 0;
    AVMemPtr rdft_data; // FFTSample
    int xpos = 0;
    double last_vis_time = 0;

    int subtitle_stream = -1;
    AVStream* subtitle_st = nullptr;
    PacketQueue subtitleq;

    double frame_timer = 0;
    std::atomic<double> frame_last_returned_time{0};
    std::atomic<double> frame_last_filter_delay{0};
    int video_stream = -1;
    // Set by the read thread while the audio callback may already run.
    std::atomic<AVStream*> video_st{nullptr};
    PacketQueue videoq;
    double max_frame_duration = 3600.0;
    SwsContextPtr img_convert_ctx;
    OverlayColours overlay_colours;
    ScreenConversion screen_conversion;
    SDL_Rect last_display_rect{};
    std::atomic<bool> eof{false};
    std::string filename; // UTF-8

    int width = 0;
    int height = 0;
    int xleft = 0;
    int ytop = 0;
    std::atomic<bool> step{false};

    // Filter graphs: each built and used by its decoder thread only.
    AVFilterContext* in_video_filter = nullptr;
    AVFilterContext* out_video_filter = nullptr;
    AVFilterContext* in_audio_filter = nullptr;
    AVFilterContext* out_audio_filter = nullptr;
    AVFilterGraphPtr agraph;
    AVFilterGraph* vgraph = nullptr; // the video thread's own graph

    int last_video_stream = -1;
    int last_audio_stream = -1;
    int last_subtitle_stream = -1;

    std::mutex continue_read_mutex;
    std::condition_variable continue_read_thread;

    TCustomPlayer* owner = nullptr;

    TStateMachine<TStartState, start_state_may_move> start_state{TStartState::Opening};
    int64_t start_time = 0; // the file's start; the read thread sets it (0 when the file gives none)
    int64_t duration = -1;
    int64_t audio_duration = -1;
    bool is_image = false;
    bool is_capture = false;
    bool eof_logged = false;
    bool eof_once = false;
    std::atomic<bool> end_reported{false};
    std::atomic<bool> reading{false};
    // A read of the open file was cut short by the read time-out: its input
    // is over (the interrupt ends every call on it from then on).
    std::atomic<bool> input_timed_out{false};
    // The read thread has left its loop (or never entered it): nobody will
    // perform a seek any more.
    std::atomic<bool> read_loop_ended{false};
    TStateMachine<TOpenPaused, open_paused_may_move> open_paused_state{TOpenPaused::None};
    TStateMachine<TPausedSeek, paused_seek_may_move> paused_seek_state{TPausedSeek::None};
    // The videoq serial at the request of a paused seek: pictures up to it are
    // dropped, newer ones are the new position's.
    std::atomic<int> paused_seek_serial{0};
    // An exact seek shows the picture at its target (seconds): the pictures
    // of its serial before it are decoded from the key frame before and
    // dropped, and so is the sound that ends before it. The serials (of the
    // video and the audio queue) are written last.
    std::atomic<double> exact_seek_target{0};
    std::atomic<int> exact_seek_video_serial{-1};
    std::atomic<int> exact_seek_audio_serial{-1};
    TStateMachine<TSeekDone, seek_done_may_move> seek_done_pending{TSeekDone::Done};
    TStateMachine<TVideoFlush, video_flush_may_move> video_flushed{TVideoFlush::Awaiting};
    std::atomic<int> audio_since_seek{0};
    double frame_rate = 0;
    std::atomic<int> pictures_queued{0};
    std::atomic<TSyncType> master_sync_type{TSyncType::AudioMaster};
    std::atomic<bool> master_sync_valid{false};

    // Tempo change (the audio callback's thread only).
    SoundTouchPtr soundtouch;
    int st_channels = 0;
    int st_sample_rate = 0;
    double st_tempo = 0;
    int st_serial = -1;      // serial of the samples SoundTouch holds
    bool st_flushed = false; // its tail was taken at the end of the file

    int open_start_threads = 0;
    bool open_done = false;
};

// ---------------------------------------------------------------------------
// Packet queue (FFPlayQueues.cpp)

int packet_queue_init(PacketQueue* q);
void packet_queue_start(TCustomPlayer* player, PacketQueue* q);
// The player's flush packet puts a flush node; any other packet is referenced
// (made reference-counted) and taken over: pkt is left blank. -1 when refused.
int packet_queue_put(TCustomPlayer* player, PacketQueue* q, AVPacket* pkt);
int packet_queue_put_nullpacket(TCustomPlayer* player, PacketQueue* q, int stream_index);
// 1 with a packet (or a flush node: *flush set, pkt blank), 0 when empty and
// not blocking, -1 when aborted.
int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block, int* serial, bool* flush);
void packet_queue_flush(PacketQueue* q);
void packet_queue_abort(PacketQueue* q);
void packet_queue_destroy(PacketQueue* q);

// ---------------------------------------------------------------------------
// Frame queue (FFPlayQueues.cpp)

int frame_queue_init(FrameQueue* f, PacketQueue* pktq, int max_size, int keep_last);
void frame_queue_destroy(FrameQueue* f);
void frame_queue_signal(FrameQueue* f);
QueuedFrame* frame_queue_peek(FrameQueue* f);
QueuedFrame* frame_queue_peek_next(FrameQueue* f);
QueuedFrame* frame_queue_peek_last(FrameQueue* f);
// The last slot for a thread other than the queue's two: null while the queue
// is empty, when that slot is the writer's (the next one it fills). The
// caller holds what the reader holds while it takes frames (the picture
// queue's: the player lock), so the slot stays pushed while it is read.
QueuedFrame* frame_queue_peek_last_pushed(FrameQueue* f);
QueuedFrame* frame_queue_peek_writable(FrameQueue* f);
QueuedFrame* frame_queue_peek_readable(FrameQueue* f);
void frame_queue_push(FrameQueue* f);
// The end of the newest frame pushed with a time, when it is of the packet
// queue's current serial (data after the last seek); NaN otherwise.
double frame_queue_pushed_end(FrameQueue* f);
void frame_queue_next(FrameQueue* f);
int frame_queue_prev(FrameQueue* f);
int frame_queue_nb_remaining(FrameQueue* f);
int64_t frame_queue_last_pos(FrameQueue* f);
// Frees a slot's frame and subtitle (not its overlay).
void frame_queue_unref_item(QueuedFrame* vp);

// ---------------------------------------------------------------------------
// Decoder (FFPlayQueues.cpp)

void decoder_init(StreamDecoder* d, AVCodecContextPtr avctx, PacketQueue* queue,
                  std::condition_variable* empty_queue_cond);
// 1 with a frame or subtitle, 0 when the decoder finished without one, -1 when
// the queue was aborted.
int decoder_decode_frame(TCustomPlayer* player, VideoState* is, StreamDecoder* d, AVFrame* frame,
                         AVSubtitle* sub);
void decoder_abort(StreamDecoder* d, FrameQueue* fq);
void decoder_destroy(StreamDecoder* d);
// Starts the packet queue, then the decoder's thread (rvn-vdec, rvn-adec or
// rvn-sdec) running fn(is).
void decoder_start(TCustomPlayer* player, StreamDecoder* d, int (*fn)(VideoState*), VideoState* is);

// ---------------------------------------------------------------------------
// Clocks and refresh (FFPlayClock.cpp)

double get_clock(TCustomPlayer* player, const Clock* c);
// The clock's value even when its serial is stale (NaN only when never set).
double get_clock_any_serial(TCustomPlayer* player, const Clock* c);
void set_clock_at(Clock* c, double pts, int serial, double time);
void set_clock(TCustomPlayer* player, Clock* c, double pts, int serial);
void set_clock_speed(TCustomPlayer* player, Clock* c, double speed);
void init_clock(TCustomPlayer* player, Clock* c, const std::atomic<int>* queue_serial);
void sync_clock_to_slave(TCustomPlayer* player, Clock* c, Clock* slave);
TSyncType get_master_sync_type(VideoState* is);
double get_master_clock(TCustomPlayer* player, VideoState* is);
void check_external_clock_speed(TCustomPlayer* player, VideoState* is);
double vp_duration(VideoState* is, QueuedFrame* vp, QueuedFrame* nextvp);
// delay: how long the last picture stays, in wall time.
double compute_target_delay(TCustomPlayer* player, double delay, VideoState* is);
// A picture's duration in the file as wall time: the external clock's speed
// (the playback speed) shortens or lengthens it.
double frame_wall_duration(VideoState* is, double duration);
void update_video_pts(TCustomPlayer* player, VideoState* is, double pts, int64_t pos, int serial);
void video_refresh(TCustomPlayer* player, VideoState* is, double* remaining_time);
// flags: SeekFlagsToAVSeekFlags of the component's seek flags.
void stream_seek(TCustomPlayer* player, VideoState* is, int flags, bool wait, int64_t pos, int64_t rel);
void stream_toggle_pause(TCustomPlayer* player, VideoState* is);
int get_video_frame(TCustomPlayer* player, VideoState* is, AVFrame* frame);
// An exact seek goes to the key frame before target_us (absolute
// microseconds) and shows the first picture at target_us: a seek made while
// paused, and one that asks for any frame (AVSEEK_FLAG_ANY), which the
// decoder cannot start at unless it is a key frame. True when this request is
// one; the flags and the upper limit of the demuxer's seek are set for it,
// and the target is kept for the serials the seek's flush starts.
bool prepare_exact_seek(VideoState* is, int64_t target_us, int* flags, int64_t* seek_max);
// The seek failed: no serial is an exact seek's.
void cancel_exact_seek(VideoState* is);
// The decoded picture at dpts (seconds) comes before the target of an exact seek.
bool before_exact_seek_target(VideoState* is, double dpts);
// The audio frame from pts for duration (seconds) ends before the target of
// an exact seek.
bool audio_before_exact_seek_target(VideoState* is, double pts, double duration);
// The pending seek as a whole (seek_req tells whether there is one).
SeekRequest peek_seek_request(VideoState* is);
// Ends the pending seek `done`, unless a newer request came meanwhile: that
// one stays pending.
void finish_seek_request(VideoState* is, const SeekRequest& done);

// ---------------------------------------------------------------------------
// Decoder threads and filters (FFPlayDecode.cpp, FFPlayFilters.cpp)

int audio_thread(VideoState* is);
int video_thread(VideoState* is);
int subtitle_thread(VideoState* is);
int configure_player_filtergraph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                                 AVFilterContext* sink_ctx);
bool insert_filter(AVFilterGraph* graph, AVFilterContext** last, const char* name, const char* args);
int configure_video_filters(TCustomPlayer* player, AVFilterGraph* graph, VideoState* is, const char* vfilters,
                            const AVFrame* frame);
int configure_audio_filters(TCustomPlayer* player, VideoState* is, const char* afilters,
                            bool force_output_format);
bool cmp_audio_fmts(AVSampleFormat fmt1, int64_t channel_count1, AVSampleFormat fmt2, int64_t channel_count2);
// The layout when it is known and has `channels` channels, else an unknown
// layout of that count.
TChannelLayout get_valid_channel_layout(const AVChannelLayout& layout, int channels);
int round_to_even(int value);
// The angle by which the stream's pictures are to be turned, in degrees:
// from the display matrix, else the "rotate" tag; 0 when neither says.
double get_rotation(const AVStream* st);
// A palette entry A,R,G,B (high byte first) as A,Y,U,V.
uint32_t rgba_to_ayuv(uint32_t argb);

// ---------------------------------------------------------------------------
// Display (FFPlayDisplay.cpp)

void fill_rectangle(TCustomPlayer* player, SDL_Surface* screen, int x, int y, int w, int h, uint32_t color,
                    bool update);
void fill_border(TCustomPlayer* player, int xleft, int ytop, int width, int height, int x, int y, int w,
                 int h, uint32_t color, bool update);
void calculate_display_rect(SDL_Rect* rect, int scr_xleft, int scr_ytop, float aspect, AVRational sar,
                            int pic_width, int pic_height, int scr_height, int scr_width);
void set_default_window_size(TCustomPlayer* player, int width, int height, AVRational sar);
int video_open(TCustomPlayer* player, VideoState* is, bool force_set_video_mode, QueuedFrame* vp);
void video_display(TCustomPlayer* player, VideoState* is);
void video_image_display(TCustomPlayer* player, VideoState* is);
void video_audio_display(TCustomPlayer* player, VideoState* is);
void alloc_picture(TCustomPlayer* player, VideoState* is);
int queue_picture(TCustomPlayer* player, VideoState* is, AVFrame* src_frame, double pts, double duration,
                  int64_t pos, int serial);
void duplicate_right_border_pixels(SDL_Overlay* bmp);
TYUVRemap make_yuv_remap(const TColourDetails& from, const TColourDetails& to);
// Rewrites a YUV 4:2:0 picture in place.
void remap_yuv(const TPicture& pict, int width, int height, const TYUVRemap& remap);
void blend_subrect(const TPicture& dst, const AVSubtitleRect* rect, int imgw, int imgh);
// Sets the state's abort_request, which its threads check to give up, and
// signals the picture queue, whose overlay wait checks it: every setter of
// that flag goes through here, so that no such wait misses it.
void request_abort(VideoState* is);
// Ends the state's threads and frees its queues (not the state itself).
void stream_close(TCustomPlayer* player, VideoState* is);
// Takes the state from the component, closes and deletes it, and quits SDL.
void do_exit(TCustomPlayer* player);
// Asks the event loop to close the file and end.
void push_quit_event(TCustomPlayer* player, VideoState* is);

// ---------------------------------------------------------------------------
// Audio output (FFPlayAudio.cpp)

int audio_open(TCustomPlayer* player, VideoState* opaque, const AVChannelLayout& wanted_channel_layout,
               int wanted_sample_rate, AudioParams* audio_hw_params);
void sdl_audio_callback(void* opaque, Uint8* stream, int len);
int audio_decode_frame(TCustomPlayer* player, VideoState* is, double* pts);
int synchronize_audio(TCustomPlayer* player, VideoState* is, int nb_samples);
void update_sample_display(VideoState* is, const int16_t* samples, int samples_size);
// The sound has ended and the device has played its last samples (the tail
// of a tempo change included).
bool audio_played_out(const VideoState* is);
// With SDL's disk device: waits until the wall time at which the buffer of
// len bytes is due, by the length of the buffers before it.
void pace_disk_audio(TCustomPlayer* player, VideoState* is, int len);

// ---------------------------------------------------------------------------
// The component: what the routines above read and call, and what the host
// drives. Settings set before a file is opened are plain fields; what the host
// may change during playback is atomic or behind a lock.

// The SDL audio driver chosen at each open: SDL_AUDIODRIVER unset, "pulse",
// "alsa", "dummy" (real-time pace, no output) or "disk" (into SDL_DISKAUDIOFILE).
// adDirectSound and adWaveOut are the old names of adPulse and adAlsa: callers
// and saved numbers keep working.
enum class TAudioDriver {
    adDefault,
    adDirectSound,
    adWaveOut,
    adDummy,
    adDisk,
    adPulse = adDirectSound,
    adAlsa = adWaveOut,
};
// The SDL video driver: SDL_VIDEODRIVER unset, "x11", "dummy" (no window).
// vdDirectDraw and vdGDI are old names that both mean X11; vdX11 takes
// vdDirectDraw's number.
enum class TVideoDriver { vdDefault, vdDirectDraw, vdGDI, vdDummy, vdX11 = vdDirectDraw };
using TAudioVolume = int; // 0..128

// What the last file showed: pictures displayed, dropped before the display
// (decoder side) and dropped late (refresh side).
struct TFrameCounts {
    int64_t Shown = 0;
    int64_t Early = 0;
    int64_t Late = 0;
};

// What the player does when the play range ends (the numbers are the ones
// hosts have always stored).
enum class TEndAction { None = 0, Stop = 1, Rewind = 2, Pause = 3, PauseAndRewind = 4 };

// The play range's end: Armed until a position at or past the end comes,
// then the end action's due state (Stop, Rewind, Pause, PauseAndRewind) is due
// until the play thread runs it (Ran); after a rewind it is Rewound until a
// position inside the range arms it again.
enum class TRangeAction { Armed, Stop, Rewind, Pause, PauseAndRewind, Ran, Rewound };
constexpr bool range_action_may_move(TRangeAction from, TRangeAction to) {
    using enum TRangeAction;
    const auto due = [](TRangeAction a) {
        return a == Stop || a == Rewind || a == Pause || a == PauseAndRewind;
    };
    return (from == Armed && due(to)) || (due(from) && to == Ran) || (from == Ran && to == Rewound) ||
           (from == Rewound && to == Armed);
}
// The due action of an end_action setting; Armed (nothing due) for None.
constexpr TRangeAction range_action_of(TEndAction end_action) {
    switch (end_action) {
    case TEndAction::Stop:
        return TRangeAction::Stop;
    case TEndAction::Rewind:
        return TRangeAction::Rewind;
    case TEndAction::Pause:
        return TRangeAction::Pause;
    case TEndAction::PauseAndRewind:
        return TRangeAction::PauseAndRewind;
    case TEndAction::None:
        break;
    }
    return TRangeAction::Armed;
}

class TCustomPlayer : public TFFBaseComponent {
  public:
    TCustomPlayer();
    ~TCustomPlayer() override;

    // Loads the player libraries from path (empty: the loader's folder) and,
    // with loadSDL, SDL; SoundTouch when it is there.
    bool LoadAVLib(const std::string& path, bool loadSDL = true);
    // Open, OpenFile and a waiting Stop run one at a time: a call from a
    // second host thread waits for the first one's to end, and one from a
    // handler while another thread's call runs is refused with LastError.
    //
    // Opens a file into host (nullptr: no window) and starts playing it unless
    // paused; waits for the open. False with LastError when it fails.
    bool Open(const std::string& fileName, TPlayerHost* host, bool paused);
    // Without wait, the open goes on in the read thread, which starts playback
    // itself; a failure then comes as OnOpenFailed only. Refused inside a hook.
    bool OpenFile(const std::string& fileName, TPlayerHost* host, bool paused, bool wait);
    // With wait, returns once nothing is open or opening; inside a hook or a
    // handler of the open it does not wait (the file stops once that returns).
    void Stop(bool wait);
    void Pause();
    void Resume();
    // pts: microseconds from the file's start, as OnPosition gives them (or
    // bytes with sfByte); a negative one is the start. With wait, returns once
    // the picture of the new position is there, or once the video has reached
    // the file's end without one (a seek past the end); at the latest after
    // the read time-out. Inside a hook it never waits.
    void Seek(TSeekFlags flags, bool wait, int64_t pts);
    // The shown picture as a 32-bit bitmap (empty when there is none) and its
    // position in microseconds from the file's start.
    TBitmap CurrentFrame(int64_t* pts = nullptr);
    void ResetPlayOptions();
    bool FileOpen() const { return CurrentState() != nullptr; }
    // Read under the player lock: the play thread may be freeing the file.
    bool Paused() const;
    int64_t CurrentPTS() const { return currentPTS_.load(); }
    const std::string& FileName() const { return fileName_; }
    // Describes the open file from its context (streams, durations). It gets
    // the context before OnFileOpen and lets go of it before the context is
    // closed, in the main thread; with TriggerEventInMainThread off, in the
    // read thread: then read it only from the handlers, or from a host
    // thread until that thread stops the file.
    const TFFDecoder& Decoder() const { return decoder_; }
    // The device format of the sound (rate, channels) while a file with
    // sound is open.
    bool AudioFormat(int& rate, int& channels);

    // SDL, reached through this loader's entry points.
    TSDLLoader SDL;
    // The option state (scaler flags, resampler options).
    TFFOptions Options;

    // Filters. The texts are read by the decoder threads while the host sets them.
    std::string GetVFilters() const;
    void SetVFilters(const std::string& value);
    std::string GetAFilters() const;
    void SetAFilters(const std::string& value);
    int64_t sws_flags = SWS_BICUBIC;
    bool autorotate = true;
    // Auto: the best-effort timestamp; Off: the packet dts; On: the decoder's pts.
    TAutoChoice decoder_reorder_pts = TAutoChoice::Auto;
    std::atomic<bool> deinterlace{false}; // switched off by the video thread after a failure
    bool reconfigure_on_serial = false;
    bool no_audio_filter = false;
    bool no_video_filter = false;

    // Clocks and refresh.
    // Late pictures dropped: always (On), never (Off), or unless video is the
    // master clock (Auto).
    std::atomic<TAutoChoice> framedrop{TAutoChoice::Auto};
    double rdftspeed = 0.02;
    TSyncType SyncType() const { return syncType_; }
    void SetSyncType(TSyncType value);
    double PlaybackSpeed() const { return playbackSpeed_; }
    // Clamped to 0.1..8.
    void SetPlaybackSpeed(double value);
    bool DisableDisplay = false;
    // "Now" in seconds for clocks and refresh; tests may replace it before a
    // file is opened.
    std::function<double()> TimeSource;
    double Now() const;

    // Streams and drivers.
    bool DisableAudio = false;
    bool DisableVideo = false;
    TAudioDriver AudioDriver = TAudioDriver::adDefault;
    TVideoDriver VideoDriver = TVideoDriver::vdDefault;
    bool TriggerEventInMainThread = true;

    // Events of the seek and the queued picture (manual reset, made signalled)
    // and the seeking mark.
    TEvent SeekDoneEvent{true, true};
    TEvent PictureQueuedEvent{true, true};
    std::atomic<bool> Seeking{false};

    // The open file's state: set by the open, cleared under the player lock at
    // the close. The play thread holds the lock around each refresh and event.
    mutable TMutex PlayerLock;
    bool LockPlayer(uint32_t timeoutMs = INFINITE_WAIT);
    void UnlockPlayer() { PlayerLock.Release(); }
    VideoState* CurrentState() const { return cur_stream_.load(); }
    void SetCurrentState(VideoState* is) { cur_stream_.store(is); }
    // The state being opened: what the I/O interrupt looks at.
    VideoState* OpeningState() const { return opening_stream_.load(); }
    void SetOpeningState(VideoState* is) { opening_stream_.store(is); }
    // Clears the opening state when it is still is.
    void ClearOpeningState(VideoState* is);

    // The flush packet: putting it into a packet queue marks a seek.
    AVPacket* FlushPacket() { return &flushPkt_; }

    // Display.
    SDL_Surface* screen = nullptr;
    std::string window_title; // empty: "RARiraro"
    uint8_t background_color[3] = {0, 0, 0};
    // 0 the picture's own, > 0 forced, < 0 stretch to the window; set it
    // through SetAspectRatio while a file plays.
    std::atomic<float> AspectRatio{0};
    void SetAspectRatio(float value);
    // Written by the play thread at a resize, read by the owner's.
    std::atomic<int> ScreenWidth{0};
    std::atomic<int> ScreenHeight{0};
    int default_width = 640;
    int default_height = 480;
    int fs_screen_width = 0;
    int fs_screen_height = 0;
    bool is_full_screen = false;
    bool flip_vertical = false;
    TShowMode show_mode = TShowMode::None;
    std::mutex DisplayLock; // around every SDL_UpdateRect
    void UpdateDisplayRect(const SDL_Rect& rect);
    SDL_Rect DisplayRect() const;
    void SetVideoSize(int width, int height);
    std::pair<int, int> VideoSize() const;

    // Audio output.
    std::atomic<int> AudioVolume{128}; // 0..128
    void SetAudioVolume(TAudioVolume value) { AudioVolume = std::clamp(value, 0, 128); }
    std::atomic<bool> Mute{false};
    bool use_soundtouch = true;
    std::atomic<int64_t> last_audio_callback_time{0}; // av_gettime_relative of the last callback; 0 none

    // Hooks (run on worker threads: the video decoder's for the video and
    // frame hooks, SDL's audio thread for the audio hook; the close of a file
    // waits for both). Destroying the player inside one ends the process at
    // once with a message that names it, as inside an event below. Inside a
    // hook:
    // - SetOnAudioHook, SetOnVideoHook and SetOnFrameHook work: the handler
    //   set is called from the next time on (the running one ends its call);
    // - Stop, waiting or not, asks for the stop and returns at once: the file
    //   stops once the hook has returned;
    // - Seek, waiting or not, asks for the seek and returns at once;
    // - Open and OpenFile are refused at once (false, LastError): open the
    //   next file from the host's thread or from OnState.
    std::atomic<bool> AudioHook{false};
    std::atomic<bool> VideoHook{false};
    std::atomic<bool> FrameHook{false};
    void SetOnAudioHook(TAudioHookEvent handler);
    void SetOnVideoHook(TVideoHookEvent handler);
    void SetOnFrameHook(TFrameHookEvent handler);

    // Events raised in the main thread (unless TriggerEventInMainThread is
    // off): set them while no file is open. Destroying the player inside one
    // of them ends the process at once with a message that names the handler
    // (its caller uses the player when it returns): destroy it afterwards.
    TFileOpenEvent OnFileOpen;
    std::function<void(void* sender)> OnOpenFailed;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
    // A host that is slow to take them misses positions (the newest pending
    // one is replaced), never a state: OnState gets every state change, in
    // order, and no position of a file's end comes after its psEnd.
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;

    // Settings of the read thread and the stream layer.
    const AVInputFormat* file_iformat = nullptr;
    bool subtitle_disable = false;
    std::string wanted_stream_spec[AVMEDIA_TYPE_NB];
    // Auto: decided per format by the open, which stores its decision here.
    TAutoChoice seek_by_bytes = TAutoChoice::Auto;
    // The play range: read by the position report while the host's stop
    // resets them for the next file.
    std::atomic<int64_t> play_start{AV_NOPTS_VALUE};    // microseconds from the file's start
    std::atomic<int64_t> play_duration{AV_NOPTS_VALUE}; // length of the play range
    std::atomic<TEndAction> end_action{TEndAction::PauseAndRewind};
    bool genpts = false;
    // Packet queues unlimited; Auto: for realtime inputs.
    TAutoChoice infinite_buffer = TAutoChoice::Auto;
    bool open_in_caller = false;
    bool eof_on_feof = true;
    bool stop_on_io_error = true;
    bool eof_on_error = true;
    int64_t pos_event_threshold = 30000; // microseconds
    bool load_sdl = true;
    // Accepted and ignored on Linux: the host widget forwards what SDL needs.
    bool subclass_host = true;
    bool sdl_cursor = true;
    int lowres = 0;
    bool fast = false;
    std::string audio_codec_name, video_codec_name, subtitle_codec_name; // forced decoders

    // Run-time state.
    std::atomic<int64_t> io_start_time{INT64_MAX}; // INT64_MAX no time-out, 0 cancelled
    std::atomic<bool> opening{false};
    std::atomic<bool> reopening{false};
    std::atomic<bool> play_thread_started{false};
    std::atomic<int64_t> last_reported_pos{AV_NOPTS_VALUE};
    std::atomic<int64_t> current_byte_pos{-1};

    // The host window tells the player about its size and its exposes.
    void HostResized(int width, int height);
    void HostExposed();
    TPlayerHost* Host() const { return host_.load(); }

    // For tools and tests: the last file's frame counts, and a copy of the
    // shown surface, taken on the play thread after its next refresh.
    TFrameCounts FrameCounts() const;
    bool Screenshot(TBitmap& out, uint32_t timeoutMs = 2000);

    // Reports for the routines.
    std::string LastError() const;
    void SetLastError(const std::string& text);
    void ReportError(const std::string& msg, bool setLastError = true);
    // Logs a message and keeps it as LastError, once until a different one.
    void ReportOnce(TLogLevel level, const char* msg);
    void SetState(TPlayState state);
    TPlayState State() const { return state_.load(); }
    // Reports the position unless the state's end was reported (and no seek
    // came since), or psPlay was not yet.
    void UpdatePlayPosition();
    // The end of the state's playback: psEnd, after every position of it.
    // False when psPlay has not come yet: the end is to be reported later.
    bool ReportEnd(VideoState* is);
    void DoAudioHook(VideoState* is, double pts, uint8_t* sample, int size);
    // True when the handler's picture was written into `output`. YUV pictures
    // are read and written with `colours`.
    bool DoVideoHook(VideoState* is, const TPicture& picture, AVPixelFormat pixFmt,
                     const TColourDetails& colours, int width, int height, double pts,
                     const TPicture& output);
    void DoFrameHook(VideoState* is, const TPicture& picture, AVPixelFormat pixFmt, int width, int height,
                     double pts);

    // Draws the state's current picture or audio display; video_refresh
    // reaches the screen only through here.
    virtual void VideoDisplay(VideoState* is);

    // The read thread and the play thread.
    void SetProbedContext(AVFormatContext* ic) { probedContext_ = ic; }
    // The read thread's input is about to close: the decoder lets go of it.
    void DetachDecoder(AVFormatContext* ic);
    void DoBeforeFindStreamInfo();
    // The open succeeded in the read thread: the state becomes current, and
    // without a waiting caller playback starts from there. False when a stop
    // came first: the open fails.
    bool OpenDone(VideoState* is);
    void StartFailThread(VideoState* is, bool callerFrees);
    // Ends SDL (each open starts it afresh).
    void QuitSDL();
    // Pushes an SDL event for the state, unless it is no longer the player's.
    void PushSDLEvent(int type, VideoState* is, int width = 0, int height = 0);
    bool ExitRequested() const { return exitRequested_.load(); }
    // After each refresh, under the player lock.
    void AfterRefresh(VideoState* is);
    // The play range's action, outside the player lock.
    void RunRangeAction();
    // Names the calling thread and marks it as one of this player's, on
    // which the player never waits for its own threads.
    void EnterPlayerThread(const char* name);
    // In a catch block at the edge of a player thread: logs the exception
    // that ended the thread's work ("<thread> Exception: <text>").
    void ReportThreadException(const char* thread, bool setLastError);

  protected:
    // Stops the file and joins every thread of the player, after which no
    // handler of the host runs. The destructor of the most derived class
    // calls it first: the threads call the component's virtual methods, so
    // they must be gone before any derived part is. Calling it again does
    // nothing more.
    void ShutDown();

  private:
    // Who makes the host's calls that start and end a file's threads (opens,
    // waiting stops, the shut-down): one thread at a time, which may call
    // again from inside its call (a handler run while it waits).
    struct THostCaller {
        std::mutex lock;
        std::condition_variable left;
        std::thread::id thread;
        int depth = 0;
    };
    // Held for one host call; false when it was refused.
    class THostCall;
    // Waits while another thread makes a host call (running the main thread's
    // queued calls when on it); false in a handler of this player, for which
    // that call may be waiting.
    bool EnterHostCall();
    void LeaveHostCall();
    // Sets LastError for a refused host call; false.
    bool RefuseHostCall();
    // Ends the process with a message when this thread runs a handler of
    // this player, which is being destroyed.
    void AbortInOwnHandler() const;

    // One event thread and what it has delivered. An Open in one of its
    // handlers retires it: it delivers nothing more and is joined once the
    // handler has returned.
    struct TEventDelivery {
        std::thread thread;
        std::atomic<bool> terminated{false};
        std::atomic<bool> retired{false};
        std::atomic<bool> done{false};
        std::atomic<bool> stopDelivered{false}; // psStop went to the host
        // Set once the open that started it is over: a handler may then open
        // the next file.
        std::atomic<bool> released{false};
        std::atomic<std::thread::id> handlerThread{}; // where its handler runs now
    };

    // Starts the file's event and play threads; the event thread delivers
    // once its delivery is released (Release).
    TEventDelivery* StartPlayback();
    // The open's body, under the host call of OpenFile; a waiting open gives
    // the delivery it started.
    bool OpenFileHeld(const std::string& fileName, TPlayerHost* host, bool paused, bool wait,
                      TEventDelivery*& started);
    void PushOwnerEvent(const TOwnerEvent& e) { ownerEvents_.Push(e); }
    TOwnerEvent PopOwnerEvent() { return ownerEvents_.Pop(); }
    void ClearOwnerEvents() { ownerEvents_.Clear(); }
    // Not on a thread that the play thread's end waits for (the event thread
    // is not one).
    bool MayWaitForPlayback() const;
    // In a handler of OnBeforeFindStreamInfo, OnFileOpen or OnOpenFailed,
    // which the open in progress waits for.
    bool InOpenHandler() const;
    // Under the player lock: asks the open file to stop, or the open in
    // progress to give up.
    void RequestStop();
    // The settings of one file (input format, decoders, play range), made
    // afresh when it stops.
    void ResetFileSettings();
    // A waiting seek of that file is done (or cannot be any more).
    bool SeekShown(const VideoState* seeking);
    void WaitForStop();
    void DoFileOpen();
    // Runs fn for the host (in the main thread unless TriggerEventInMainThread
    // is off); `handler` names the thread that runs it meanwhile, and `name`
    // the host's handler (for a destruction inside it).
    void Deliver(const std::function<void()>& fn, std::atomic<std::thread::id>& handler, const char* name);
    void DeliverState(TEventDelivery& d, TPlayState state);
    // Lets the event thread deliver; it waits for this before the first event.
    static void Release(TEventDelivery& d);
    void RunEventThread(TEventDelivery& d);
    // True when psStop was delivered.
    bool DeliverOwnerEvents(TEventDelivery& d);
    void RunPlayThread();
    // Ends the event thread, or retires it when this thread runs its handler;
    // joins the retired ones whose handler has returned.
    void StopEventThread();
    void JoinFailThread();
    void JoinPlayThread();
    void TakeScreenshotIfAsked();
    // UpdatePlayPosition's report, under positionLock_.
    void ReportPosition(VideoState* is);
    void CountShownPicture(VideoState* is);

    mutable std::mutex filtersLock_;
    std::string vfilters_;
    std::string afilters_;
    std::atomic<TSyncType> syncType_{TSyncType::AudioMaster};
    std::atomic<double> playbackSpeed_{1.0};
    std::atomic<VideoState*> cur_stream_{nullptr};
    std::atomic<VideoState*> opening_stream_{nullptr};
    AVPacket flushPkt_{}; // never holds data: only its address counts
    std::atomic<TPlayState> state_{TPlayState::psStop};
    mutable std::mutex errorLock_;
    std::string lastError_;
    std::string lastOnceMessage_;
    mutable std::mutex rectLock_;
    SDL_Rect displayRect_{};
    std::pair<int, int> videoSize_{0, 0};
    // Held while a hook runs, so that a handler replaced from another thread
    // runs no more once the setter returns; a hook may replace handlers
    // itself (the lock is taken again): the running one lives on to its end.
    std::recursive_mutex hookLock_;
    std::shared_ptr<TAudioHookEvent> onAudioHook_;
    std::shared_ptr<TVideoHookEvent> onVideoHook_;
    std::shared_ptr<TFrameHookEvent> onFrameHook_;

    TFFDecoder decoder_;
    std::mutex frameConverterLock_;
    TFormatConverter frameConverter_; // CurrentFrame
    TFormatConverter hookConverter_;  // OnVideoHook
    TOwnerEventRing ownerEvents_;
    TEvent playStopped_{true, true};
    std::atomic<TPlayerHost*> host_{nullptr};
    std::atomic<AVFormatContext*> probedContext_{nullptr};
    std::string fileName_;
    std::atomic<int64_t> currentPTS_{-1};
    std::atomic<uint64_t> openSerial_{0};
    std::atomic<bool> exitRequested_{false};
    std::atomic<bool> openPausePending_{false}; // psPause of a paused open still to come
    std::atomic<bool> stopRequested_{false};    // no position reports after a stop
    std::atomic<bool> sdlStarted_{false};       // SDL_Quit is due from this player
    std::atomic<bool> destroying_{false};       // no events for the host any more
    std::mutex positionLock_;                   // UpdatePlayPosition runs on several threads
    int reportedSerial_ = -1;                   // clock serial of the last report, under positionLock_
    // An open's positions and end wait for its psPlay (cleared under positionLock_).
    std::atomic<bool> awaitingPlayState_{false};
    TStateMachine<TRangeAction, range_action_may_move> rangeAction_{TRangeAction::Armed};
    mutable std::mutex countsLock_;
    TFrameCounts counts_;
    int lastShownSerial_ = -1;
    double lastShownPts_ = 0;
    std::mutex screenshotLock_;
    bool screenshotAsked_ = false;
    TBitmap screenshot_;
    TEvent screenshotTaken_{true, false};

    THostCaller hostCaller_;
    std::thread playThread_;
    std::unique_ptr<TEventDelivery> eventDelivery_;
    std::vector<std::unique_ptr<TEventDelivery>> retiredDeliveries_;
    std::atomic<std::thread::id> openHandlerThread_{}; // where a handler of the open runs now
    // Held while the fail thread's handle is stored: the thread waits for it
    // before it works, so that a join after its end finds the handle.
    std::mutex failThreadLock_;
    std::thread failThread_;
    std::atomic<bool> failThreadDone_{true};
};

// Holds the player lock for a scope, also when an exception leaves it.
class TPlayerLocked {
  public:
    explicit TPlayerLocked(TCustomPlayer* player) : player_(player) { player_->LockPlayer(); }
    ~TPlayerLocked() { player_->UnlockPlayer(); }
    TPlayerLocked(const TPlayerLocked&) = delete;
    TPlayerLocked& operator=(const TPlayerLocked&) = delete;

  private:
    TCustomPlayer* player_;
};

// TRARiraro is what a host uses; it publishes what TCustomPlayer declares.
class TRARiraro final : public TCustomPlayer {
  public:
    ~TRARiraro() override { ShutDown(); }
};

// ---------------------------------------------------------------------------
// The read thread and the stream layer (FFPlayRead.cpp)

bool stream_open(TCustomPlayer* player, const std::string& filename, const AVInputFormat* iformat,
                 bool paused, bool wait, bool video_disable);
int read_thread_open(TCustomPlayer* player, VideoState* is);
int read_thread(TCustomPlayer* player, VideoState* is);
int stream_component_open(TCustomPlayer* player, VideoState* is, int stream_index);
void stream_component_close(TCustomPlayer* player, VideoState* is, int stream_index);
// Closes SDL's audio device once, whichever thread (read or play) comes first.
void close_audio_device(TCustomPlayer* player, VideoState* is);
int decode_interrupt_cb(void* ctx);
int is_realtime(AVFormatContext* s);
void free_stream_state(TCustomPlayer* player, VideoState* is);
// Once per end: a null packet into each open stream's queue. The audio queue
// is marked drained (and the sample queue signalled, whose reader waits for
// that mark) once its decoder has taken everything, which may be later than
// the end's first moment: every pass of the read thread at the end looks again.
void mark_end_of_file(TCustomPlayer* player, VideoState* is);
void push_quit_event(TCustomPlayer* player, VideoState* is);
void push_relayout_event(TCustomPlayer* player, VideoState* is);

// ---------------------------------------------------------------------------
// SDL for one open and the play thread's loop (FFPlayLoop.cpp)

bool InitSDL(TCustomPlayer* player, TPlayerHost* host);
void refresh_loop_wait_event(TCustomPlayer* player, VideoState* is, SDL_Event* event);
void event_loop(TCustomPlayer* player);

} // namespace rvn
