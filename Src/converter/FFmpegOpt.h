#pragma once
// The state of one conversion: every value a command-line converter would keep
// in globals, the converter's option table and the handlers behind it. One object
// per task, so several conversions can be prepared and run side by side.

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/CmdUtils.h"
#include "media/FFBaseComponent.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/LocalFileIO.h"
#include "platform/Exception.h"
#include "platform/HiddenFile.h"

#include "media/AVCodecStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/LibAVUtils.h"

namespace rvn {

// The one exception type of the converter's fatal errors.
class FFmpegException : public Exception {
  public:
    using Exception::Exception;
};

// One "map" of an output file: an input stream, or a complex filtergraph output
// named by its link label.
struct StreamMap {
    int disabled = 0;
    int file_index = 0;
    int stream_index = 0;
    int sync_file_index = 0;
    int sync_stream_index = 0;
    std::string linklabel;
};

// One "map_channel": an input channel (or -1 for a muted one) and the output
// stream it goes to (-1: every audio stream fed from that input stream).
struct AudioChannelMap {
    int file_idx = 0;
    int stream_idx = 0;
    int channel_idx = 0;
    int ofile_idx = 0;
    int ostream_idx = 0;
};

// The per-file options record, filled by the option parser from one file's
// option string. The table addresses its fields by offset.
struct OptionsContext : OptionsContextBase {
    OptionGroup* g = nullptr;

    int64_t start_time = AV_NOPTS_VALUE;
    std::string format;

    SpecifierOptList codec_names;
    SpecifierOptList audio_channels;
    SpecifierOptList audio_sample_rate;
    SpecifierOptList video_frame_rates;
    SpecifierOptList video_frame_sizes;
    SpecifierOptList video_pix_fmts;

    int64_t input_ts_offset = 0;
    int rate_emu = 0;
    int accurate_seek = 1;
    int thread_queue_size = 0;

    SpecifierOptList ts_scale;
    SpecifierOptList dump_attachment;
    SpecifierOptList hwaccels;
    SpecifierOptList hwaccel_devices;

    std::vector<StreamMap> stream_maps;
    std::vector<AudioChannelMap> audio_channel_maps;
    int metadata_global_manual = 0;
    int metadata_streams_manual = 0;
    int metadata_chapters_manual = 0;
    std::vector<std::string> attachments;

    int chapters_input_file = INT_MAX;
    int64_t recording_time = INT64_MAX;
    int64_t stop_time = INT64_MAX;
    int64_t limit_filesize = INT64_MAX;
    float mux_preload = 0;
    float mux_max_delay = 0.7f;
    int shortest = 0;
    int video_disable = 0;
    int audio_disable = 0;
    int subtitle_disable = 0;
    int data_disable = 0;

    std::vector<int> streamid_map;

    SpecifierOptList metadata;
    SpecifierOptList max_frames;
    SpecifierOptList bitstream_filters;
    SpecifierOptList codec_tags;
    SpecifierOptList sample_fmts;
    SpecifierOptList qscale;
    SpecifierOptList forced_key_frames;
    SpecifierOptList force_fps;
    SpecifierOptList video_aspect_ratios;
    SpecifierOptList rc_overrides;
    SpecifierOptList intra_matrices;
    SpecifierOptList inter_matrices;
    SpecifierOptList chroma_intra_matrices;
    SpecifierOptList top_field_first;
    SpecifierOptList metadata_map;
    SpecifierOptList copy_initial_nonkeyframes;
    SpecifierOptList copy_prior_start;
    SpecifierOptList filters;
    SpecifierOptList filter_scripts;
    SpecifierOptList reinit_filters;
    SpecifierOptList fix_sub_duration;
    SpecifierOptList canvas_sizes;
    SpecifierOptList passes;
    SpecifierOptList passlogfiles;
    SpecifierOptList guess_layout_max;
    SpecifierOptList apad;
    SpecifierOptList discard;
    SpecifierOptList disposition;
};

// Owners of the converter's library objects.
struct AVFormatOutputDeleter { // closes the I/O of a format that writes a file, then frees
    void operator()(AVFormatContext* context) const;
};
// The libraries free every matrix of a codec context but the chroma one.
struct AVEncoderContextDeleter {
    void operator()(AVCodecContext* context) const;
};
struct AVBSFContextDeleter {
    void operator()(AVBSFContext* context) const;
};
struct AVExprDeleter {
    void operator()(AVExpr* expr) const;
};
struct StdioFileDeleter {
    void operator()(std::FILE* file) const;
};
struct AVCodecParametersDeleter {
    void operator()(AVCodecParameters* par) const;
};
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, AVFormatOutputDeleter>;
using AVEncoderContextPtr = std::unique_ptr<AVCodecContext, AVEncoderContextDeleter>;
using AVBSFContextPtr = std::unique_ptr<AVBSFContext, AVBSFContextDeleter>;
using AVExprPtr = std::unique_ptr<AVExpr, AVExprDeleter>;
using StdioFilePtr = std::unique_ptr<std::FILE, StdioFileDeleter>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, AVCodecParametersDeleter>;

// A member that owns what a copy of its record must not share: the copy starts
// without it and makes its own when it needs one.
template <class T> struct TUnshared : T {
    using T::T;
    using T::operator=;
    TUnshared() = default;
    TUnshared(const TUnshared&) : T() {}
    TUnshared(TUnshared&&) noexcept = default;
    TUnshared& operator=(TUnshared&&) noexcept = default;
    TUnshared& operator=(const TUnshared&) = delete;
    ~TUnshared() = default;
};

// A dictionary of options that a copy of its record copies whole.
struct TCopiedDict : TAVDict {
    using TAVDict::TAVDict;
    using TAVDict::operator=;
    TCopiedDict() = default;
    TCopiedDict(const TCopiedDict& other);
    TCopiedDict(TCopiedDict&&) noexcept = default;
    TCopiedDict& operator=(TCopiedDict&&) noexcept = default;
    TCopiedDict& operator=(const TCopiedDict&) = delete;
    ~TCopiedDict() = default;
};

// A decoded subtitle, freed with the libraries' own routine.
struct TAVSubtitle {
    TAVSubtitle() = default;
    ~TAVSubtitle() { reset(); }
    TAVSubtitle(const TAVSubtitle&) = delete;
    TAVSubtitle& operator=(const TAVSubtitle&) = delete;
    void reset();
    void swap(TAVSubtitle& other) noexcept;

    AVSubtitle subtitle{};
    int got_output = 0;
    int ret = 0;
};

// Hardware decoding asked for by "-hwaccel". No method is built in, so a named
// one is accepted and decoding stays in software.
enum class THWAccelID { None, Auto, Named };

// Bits of InputStream::decoding_needed.
inline constexpr int DECODING_FOR_OST = 1;
inline constexpr int DECODING_FOR_FILTER = 2;

// The values of a forced key-frame expression ("-force_key_frames expr:...").
enum TForcedKeyFrameValue { FKF_N, FKF_N_FORCED, FKF_PREV_FORCED_N, FKF_PREV_FORCED_T, FKF_T, FKF_NB };

// Bits of OutputStream::finished.
inline constexpr int ENCODER_FINISHED = 1;
inline constexpr int MUXER_FINISHED = 2;

// Video synchronisation methods ("vsync"): how filtered pictures become
// encoded frames. VSYNC_VSCFR is constant rate without duplicating the first
// frames; the automatic choice picks it for single-stream inputs.
inline constexpr int VSYNC_AUTO = -1;
inline constexpr int VSYNC_PASSTHROUGH = 0;
inline constexpr int VSYNC_CFR = 1;
inline constexpr int VSYNC_VFR = 2;
inline constexpr int VSYNC_VSCFR = 0xfe;
inline constexpr int VSYNC_DROP = 0xff;

struct FilterGraph;
struct InputStream;
struct OutputStream;

// The source of a filtergraph: a buffer or abuffer filter fed by an input stream.
struct InputFilter {
    AVFilterContext* filter = nullptr; // owned by the graph
    InputStream* ist = nullptr;
    FilterGraph* graph = nullptr;
    std::string name;
};

// The sink of a filtergraph and the output stream it feeds (nullptr for an
// output of a complex graph until its stream is made).
struct OutputFilter {
    AVFilterContext* filter = nullptr; // owned by the graph
    OutputStream* ost = nullptr;
    FilterGraph* graph = nullptr;
    std::string name;
    // The output pad of a complex graph, kept from its first parse until the
    // output stream that it feeds exists.
    AVFilterInOutPtr out_tmp;
};

// One filtergraph: a simple one between one input and one output stream, or a
// complex one from the user's description.
struct FilterGraph {
    int index = 0;
    std::string graph_desc; // empty for a simple graph
    std::string script;     // the file graph_desc was read from, if any
    AVFilterGraphPtr graph;
    int reconfiguration = 0;
    std::vector<std::unique_ptr<InputFilter>> inputs;
    std::vector<std::unique_ptr<OutputFilter>> outputs;
};

// One opened input file.
struct InputFile {
    std::unique_ptr<TLocalFileIO> local_io; // of a FIFO or device; outlives ctx, which reads through it
    AVFormatInputPtr ctx;
    std::string filename; // the name given to the libraries
    int eof_reached = 0;
    // Reading has ended (its end or an error): what the decoders still hold is
    // taken without reading again, and without the wait of rate emulation.
    int read_ended = 0;
    int eagain = 0;
    int ist_index = 0;
    int64_t input_ts_offset = 0;
    int64_t ts_offset = 0;
    int64_t last_ts = 0;
    int64_t start_time = AV_NOPTS_VALUE;
    int64_t recording_time = INT64_MAX;
    int nb_streams = 0;
    int nb_streams_warn = 0;
    int rate_emu = 0;
    int accurate_seek = 0;
    AVPacketPtr pkt; // the reading side's packet
    // What -dump_attachment writes, left for DumpAttachments.
    struct TAttachmentDump {
        int stream; // the stream's index in the file
        std::string name;
    };
    std::vector<TAttachmentDump> attachment_dumps;
};

// One stream of an opened input. It owns its decoder context, filled from the
// stream's parameters.
struct InputStream {
    int file_index = 0;
    AVStream* st = nullptr;
    int discard = 1;
    int user_set_discard = AVDISCARD_NONE;
    int decoding_needed = 0; // DECODING_FOR_OST | DECODING_FOR_FILTER
    AVCodecContextPtr dec_ctx;
    const AVCodec* dec = nullptr;
    AVFramePtr decoded_frame;
    AVFramePtr filter_frame;
    TAVDict decoder_opts;

    int64_t start = 0; // rate emulation: when reading began
    int64_t next_dts = AV_NOPTS_VALUE;
    int64_t dts = 0;
    int64_t next_pts = AV_NOPTS_VALUE;
    int64_t pts = 0;
    int wrap_correction_done = 0;
    int saw_first_ts = 0;
    int64_t filter_in_rescale_delta_last = AV_NOPTS_VALUE;
    int64_t prev_pkt_pts = AV_NOPTS_VALUE; // of the last audio packet decoded
    int64_t data_size = 0;
    int64_t nb_packets = 0;
    int64_t frames_decoded = 0;
    int64_t samples_decoded = 0;
    int showed_multi_packet_warning = 0;

    double ts_scale = 1.0;
    int reinit_filters = -1;
    std::vector<InputFilter*> filters; // the graphs that read this stream own them

    // video
    int hook_frame_number = 0; // decoded pictures handed to the input hooks
    AVRational framerate{0, 0};
    int top_field_first = -1;
    THWAccelID hwaccel_id = THWAccelID::None;
    std::string hwaccel_device;
    AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;
    AVPixelFormat hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;

    // audio
    int guess_layout_max = INT_MAX;

    // subtitle
    int fix_sub_duration = 0;
    TAVSubtitle prev_sub;
    struct {
        int64_t last_pts = INT64_MIN;
        int64_t end_pts = INT64_MAX;
        AVFramePtr frame; // the canvas, BGRA
        int w = 0, h = 0;
    } sub2video;

    // What the filters were last built from; a change rebuilds them.
    int resample_width = 0;
    int resample_height = 0;
    int resample_pix_fmt = AV_PIX_FMT_NONE;
    int resample_sample_fmt = AV_SAMPLE_FMT_NONE;
    int resample_sample_rate = 0;
    TChannelLayout resample_ch_layout;

    // One-way marks of the end of a join group.
    int flushed = 0;
    int decoder_closed = 0;
    int released = 0;
};

// One output file. Joined inputs write through the first record's context, so
// the records of later join groups use that context without owning it.
struct OutputFile {
    AVFormatContext* ctx = nullptr;
    AVFormatOutputPtr own_ctx; // set on the record that owns ctx
    TAVDict opts;
    int ost_index = 0;
    int64_t recording_time = INT64_MAX;
    int64_t start_time = AV_NOPTS_VALUE;
    uint64_t limit_filesize = UINT64_MAX;
    int shortest = 0;
    int header_written = 0;
    bool created_file = false;  // this conversion created the file
    bool empty_before = false;  // the file was there, empty, when it was opened
    bool holds_nothing = false; // a stop came before any packet reached it: it goes back to what it was
    std::string url;            // as named; the context's URL may be a hidden file's that stands in for it
    // An existing file with content is replaced only by a finished result:
    // until then the context writes this hidden file beside it (beside a
    // link's target, so that the link stays; with the file's owner, group and
    // mode), which goes on a failure, a refused write or a stop.
    std::optional<TReplacementFile> replacement;
};

// The DTS a stream has written, which every later packet follows.
struct TWrittenDts {
    int64_t last = AV_NOPTS_VALUE;
    int64_t shift = 0; // joining: of the current group, in the stream's time base

    // Joined inputs start their times over: a packet whose DTS is not after
    // the last one moves forward, and the rest of its group with it, so every
    // packet keeps its distance between PTS and DTS (the B-frame order).
    void Shift(AVPacket& pkt);
    // A copy whose demuxer repeats a time: the DTS becomes the next one, and
    // a PTS before it is raised to it.
    void Bump(AVPacket& pkt);
    // The times kept, from one time base into another (a header may change the stream's).
    void Rescale(AVRational from, AVRational to);
    // The next join group continues after the last DTS, with no shift of its own.
    TWrittenDts NextGroup() const { return {last, 0}; }
};

// One stream of an output file. A stream of a later join group writes into its
// join base's muxer stream through the base's encoder context, which the base
// owns; everything else a stream holds is its own.
struct OutputStream {
    int file_index = 0;
    int index = 0;
    int source_index = -1;
    AVStream* st = nullptr; // owned by the muxer context
    int encoding_needed = 0;
    int frame_number = 0;
    InputStream* sync_ist = nullptr;
    int64_t sync_opts = 0;
    int64_t first_pts = 0;
    int64_t last_mux_dts = AV_NOPTS_VALUE;

    // The bitstream filters: made here, set up when the stream's parameters
    // are known; the argument of each, keyed by its name.
    TUnshared<std::vector<AVBSFContextPtr>> bsf_ctx;
    TCopiedDict bsf_args;

    AVCodecContext* enc_ctx = nullptr;
    TUnshared<AVEncoderContextPtr> own_enc_ctx; // set on the stream that owns enc_ctx
    const AVCodec* enc = nullptr;
    int64_t max_frames = INT64_MAX;
    TUnshared<AVFramePtr> filtered_frame;
    TUnshared<AVFramePtr> last_frame;
    int last_dropped = 0;
    int64_t last_nb0_frames[3] = {}; // repeats of the previous picture at the last three pictures
    TUnshared<AVPacketPtr> pkt;

    AVRational frame_rate{0, 0};
    int force_fps = 0;
    int top_field_first = -1;
    AVRational frame_aspect_ratio{0, 0};

    std::string forced_keyframes;
    std::vector<int64_t> forced_kf_pts;
    int forced_kf_index = 0;
    TUnshared<AVExprPtr> forced_keyframes_pexpr;
    double forced_keyframes_expr_const_values[FKF_NB] = {};

    std::string logfile_prefix;
    TUnshared<StdioFilePtr> logfile;

    OutputFilter* filter = nullptr; // owned by its graph
    std::string avfilter;           // the filter text of a simple graph
    std::string avfilter_script;    // the file it was read from, if any

    TCopiedDict encoder_opts;
    TCopiedDict sws_dict;
    TCopiedDict swr_opts;
    TCopiedDict resample_opts;
    int sws_flags = 0;
    std::string apad;
    std::string disposition;
    std::vector<int> audio_channels_map;
    int keep_pix_fmt = 0;

    int copy_initial_nonkeyframes = 0;
    int copy_prior_start = -1;

    int finished = 0; // ENCODER_FINISHED | MUXER_FINISHED
    int unavailable = 0;
    // Set up for the muxer: an encoded video stream only with its first
    // picture, whose field order and colours its header tells. Until every
    // stream of the file is, its packets wait in the muxing queue.
    int initialized = 0;
    struct TQueuedPacket {
        AVPacketPtr pkt;
        AVRational time_base; // the stream's before the header, which may change it
    };
    TUnshared<std::deque<TQueuedPacket>> muxing_queue;
    int stream_copy = 0;
    std::string attachment_filename;

    int64_t data_size = 0;
    int64_t packets_written = 0;
    int64_t frames_encoded = 0;
    int64_t samples_encoded = 0;
    int quality = -1; // of the last encoded packet (its quality side data); -1 before any
    int flushed = 0;
    int bsf_flushed = 0;
    // A send or receive of the encoder that this stream owns (the join base's,
    // for its group copies) failed: nothing more goes to that encoder, which
    // may be in no state to take it (libx264 waits for ever then).
    int encoder_failed = 0;

    // Of the last encoded video packet (its quality side data): the picture
    // type and the squared error of each plane (error_count of them; an
    // encoder that computes no PSNR gives none); the errors summed over all.
    int pict_type = AV_PICTURE_TYPE_NONE;
    int error_count = 0;
    int64_t error[4] = {};
    int64_t error_sum[4] = {};
    int64_t video_packets = 0; // video packets that came out of the encoder

    // Copied streams: where the last packet written ends, in the muxer
    // stream's time base, and the last DTS copied, in the input stream's.
    int64_t copy_end_pts = AV_NOPTS_VALUE;
    TWrittenDts copied_dts;
    // The time base a copy works its times out in, as the tool's: the muxer
    // stream's once its header was written before any packet of the stream
    // waited for it; until then, and for a stream that had to wait, unset:
    // the input stream's.
    AVRational mux_timebase{0, 1};

    // Joining: the end of this stream's input, the times written so far, and
    // where the audio of this group's input ends (in the encoder's time base).
    int group_finished = 0;
    TWrittenDts written_dts;
    int64_t join_content_end = AV_NOPTS_VALUE;
};

// Undoes what a failed open appended to the converter's arrays, unless the open
// committed: runs undo when it goes out of scope.
class TOpenRollback {
  public:
    explicit TOpenRollback(std::function<void()> undo) : undo_(std::move(undo)) {}
    ~TOpenRollback() {
        if (undo_) undo_();
    }
    TOpenRollback(const TOpenRollback&) = delete;
    TOpenRollback& operator=(const TOpenRollback&) = delete;
    void Commit() { undo_ = nullptr; }

  private:
    std::function<void()> undo_;
};

// How a routed library option meets the options the file already has.
enum class TOptionPrecedence { Replace, YieldToFile };

class TCustomFFmpegOpt {
  public:
    TCustomFFmpegOpt();
    virtual ~TCustomFFmpegOpt();
    TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
    TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;

    // Handlers of "vhook" and "VideoHookBitsPixel"; the frame-hook side implements them.
    virtual int opt_vhook(OptionsContext* o, const char* opt, const char* arg) = 0;
    virtual int opt_video_hook_bits_pixel(OptionsContext* o, const char* opt, const char* arg) = 0;

    std::string vstats_filename;
    std::string sdp_filename;
    float audio_drift_threshold = 0.1f;
    float dts_delta_threshold = 10;
    float dts_error_threshold = 3600 * 30;
    int audio_volume = 256;
    int audio_sync_method = 0;
    int video_sync_method = -1;
    float drop_threshold = 0;
    int do_deinterlace = 0;
    int do_hex_dump = 0;
    int do_pkt_dump = 0;
    int copy_ts = 0;
    int start_at_zero = 0;
    int copy_tb = -1;
    int debug_ts = 0;
    int exit_on_error = 0;
    int print_stats = -1;
    int qp_hist = 0;
    int bits_per_raw_sample = 0;
    float max_error_rate = 2.0f / 3;
    int intra_only = 0;
    int file_overwrite = 0;
    int no_file_overwrite = 0;
    int do_psnr = 0;
    int input_sync = 0;
    std::string progress_url; // "-progress": opened with the first output
    AVIOContextPtr progress_avio;

    std::vector<std::unique_ptr<InputStream>> input_streams;
    std::vector<std::unique_ptr<InputFile>> input_files;
    std::vector<std::unique_ptr<OutputStream>> output_streams;
    std::vector<std::unique_ptr<OutputFile>> output_files;
    std::vector<std::unique_ptr<FilterGraph>> filtergraphs;

    std::unique_ptr<TFFOptions> FFOptions;

    // The option table handed to the parser; empty until InitOptionDefs builds it.
    OptionDefs Options() const { return optionDefs_; }
    // Builds the table once; later calls leave it as it is.
    void InitOptionDefs();

    bool ErrorsFatal = true;
    bool JoinMode = false;
    int JoinStreamCount = 0;
    std::atomic<bool> IOBroken{false};
    // Milliseconds; the owner may change them while the conversion runs.
    std::atomic<int> ReadTimeout{30000};
    std::atomic<int> WriteTimeout{30000};
    // The interrupt callbacks read the start times also from the threads of
    // protocols that run their own (async, cache).
    AVIOInterruptCB ReadInterrupt;
    std::atomic<int64_t> ReadStartTime{INT64_MAX};
    AVIOInterruptCB WriteInterrupt;
    std::atomic<int64_t> WriteStartTime{INT64_MAX};
    // Waiting for an output's reader: a stop ends it, as does the write time-out.
    AVIOInterruptCB ConnectInterrupt;
    int64_t InputDuration = -1;
    int64_t JoinDuration = -1;
    std::string LastError;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

    // The monotonic clock (microseconds) that the I/O time-outs are measured with;
    // start times of blocking operations are taken from Now().
    std::function<int64_t()> Clock;
    int64_t Now() const { return Clock(); }
    // Whether the blocking read that started at ReadStartTime has run past the read time-out.
    bool ReadTimedOut() const;

    // LastError := message, logged as fatal, raised as FFmpegException.
    [[noreturn]] void RaiseError(const std::string& message);
    [[noreturn]] void RaiseErrorFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    void init_options(OptionsContext& o);
    void uninit_options(OptionsContext& o);

    static int ReadInterruptCallback(void* opaque);
    static int WriteInterruptCallback(void* opaque);
    static int ConnectInterruptCallback(void* opaque);

    void assert_avoptions(AVDictionary* dict);
    static void remove_avoptions(AVDictionary** a, AVDictionary* b);
    [[noreturn]] void abort_codec_experimental();
    static TAVDict strip_specifiers(const AVDictionary* dict);
    // The value of the last "c" option with exactly this specifier ("v", "a", "s", "d").
    static void FindOptionValue(const OptionsContext& o, const char* typeLetter, std::string& value);

    // Routes one library option ("b:v", "g", "muxrate"...) into the option sets
    // of the file now being parsed. With YieldToFile, options of the file's own
    // string keep their values and take precedence over the routed one.
    int opt_default_to_group(const char* opt, const char* arg,
                             TOptionPrecedence precedence = TOptionPrecedence::Replace);

    // The whole content of a file (any protocol). Raises, naming the file and
    // the cause, when it cannot be read, is stopped or is larger than
    // kMaxReadFileBytes.
    std::string read_file(const char* filename);
    // A file that the options name, opened for reading: a FIFO or a device
    // through TLocalFileIO, whose every wait asks ReadInterrupt (a stop, the
    // time-out), anything else through the libraries' protocols. Raises,
    // naming the file and the cause, when it cannot be opened.
    struct TReadFile {
        std::unique_ptr<TLocalFileIO> special;
        AVIOContextPtr owner;
        AVIOContext* pb = nullptr;
    };
    TReadFile OpenReadFile(const char* filename);
    // The most that read_file reads: filter scripts and pass logs are far smaller.
    static constexpr size_t kMaxReadFileBytes = size_t{64} << 20;

    // Handlers of the table.
    int opt_not_supported_ignore(OptionsContext* o, const char* opt, const char* arg);
    int opt_ignore(OptionsContext* o, const char* opt, const char* arg);
    int opt_not_supported(OptionsContext* o, const char* opt, const char* arg);
    int opt_max_alloc(OptionsContext* o, const char* opt, const char* arg);
    int opt_cpuflags(OptionsContext* o, const char* opt, const char* arg);
    int opt_map(OptionsContext* o, const char* opt, const char* arg);
    int opt_map_channel(OptionsContext* o, const char* opt, const char* arg);
    int opt_recording_timestamp(OptionsContext* o, const char* opt, const char* arg);
    int opt_data_frames(OptionsContext* o, const char* opt, const char* arg);
    int opt_video_frames(OptionsContext* o, const char* opt, const char* arg);
    int opt_audio_frames(OptionsContext* o, const char* opt, const char* arg);
    int opt_progress(OptionsContext* o, const char* opt, const char* arg);
    int opt_target(OptionsContext* o, const char* opt, const char* arg);
    int opt_vsync(OptionsContext* o, const char* opt, const char* arg);
    int opt_qscale(OptionsContext* o, const char* opt, const char* arg);
    int opt_profile(OptionsContext* o, const char* opt, const char* arg);
    int opt_filter_complex(OptionsContext* o, const char* opt, const char* arg);
    int opt_filter_complex_script(OptionsContext* o, const char* opt, const char* arg);
    int opt_attach(OptionsContext* o, const char* opt, const char* arg);
    int opt_video_codec(OptionsContext* o, const char* opt, const char* arg);
    int opt_audio_codec(OptionsContext* o, const char* opt, const char* arg);
    int opt_subtitle_codec(OptionsContext* o, const char* opt, const char* arg);
    int opt_data_codec(OptionsContext* o, const char* opt, const char* arg);
    int opt_sameq(OptionsContext* o, const char* opt, const char* arg);
    int opt_timecode(OptionsContext* o, const char* opt, const char* arg);
    int opt_vstats(OptionsContext* o, const char* opt, const char* arg);
    int opt_vstats_file(OptionsContext* o, const char* opt, const char* arg);
    int opt_video_filters(OptionsContext* o, const char* opt, const char* arg);
    int opt_audio_filters(OptionsContext* o, const char* opt, const char* arg);
    int opt_old2new(OptionsContext* o, const char* opt, const char* arg);
    int opt_streamid(OptionsContext* o, const char* opt, const char* arg);
    int opt_bitrate(OptionsContext* o, const char* opt, const char* arg);
    int opt_audio_qscale(OptionsContext* o, const char* opt, const char* arg);
    int opt_channel_layout(OptionsContext* o, const char* opt, const char* arg);
    int opt_video_channel(OptionsContext* o, const char* opt, const char* arg);
    int opt_video_standard(OptionsContext* o, const char* opt, const char* arg);
    int opt_sdp_file(OptionsContext* o, const char* opt, const char* arg);
    int opt_preset(OptionsContext* o, const char* opt, const char* arg);
    int opt_time_start(OptionsContext* o, const char* opt, const char* arg);
    int opt_time_length(OptionsContext* o, const char* opt, const char* arg);

    // ---- option strings per file ----
    // Fills o from one file's option string and preset text; global options
    // change this object. 0 or more on success; with ErrorsFatal cleared always 0.
    int ParseOptions(OptionsContext& o, const std::string& options, int flags, const std::string& fileName,
                     const std::string& kind, const std::string& presets);
    // Applies "key=value" lines (also joined by "<CRLF>"); they never override
    // what the file's option string sets.
    int ParsePresets(OptionsContext& o, const std::string& presets, const std::string& kind);

    // ---- inputs ----
    // Opens one input: 0 or more, or a negative code with LastError set; fatal
    // conditions raise FFmpegException. A failed open leaves no trace.
    int open_input_file(OptionsContext& o, const std::string& options, const std::string& fileName,
                        const std::string& presets);
    void add_input_streams(OptionsContext& o, AVFormatContext* ic);
    const AVCodec* choose_decoder(OptionsContext& o, AVFormatContext* s, AVStream* st);
    const AVCodec* find_codec_or_die(const std::string& name, AVMediaType type, bool encoder);
    bool guess_input_channel_layout(InputStream& ist);
    bool assert_file_overwrite(const std::string& filename);
    // Writes the stream of input file fileIndex's attachment to name (the
    // dump's name, else its "filename" tag); a FIFO's reader is waited for as
    // a stop or the write time-out allow.
    void dump_attachment(int fileIndex, AVStream* st, const std::string& name);
    // Writes what every input asked to dump and has not dumped yet. The
    // inputs only note their dumps, which are writes: an output's set-up
    // makes them before it opens anything (open_prepared_output_file), once
    // every input and output of the run has read what it reads when it
    // starts.
    void DumpAttachments();
    // The value of the last element of list whose specifier matches st; value
    // keeps the caller's default when none does.
    template <class T>
    void match_per_stream_opt(const SpecifierOptList& list, AVFormatContext* s, AVStream* st, T& value) {
        for (const SpecifierOpt& element : list) {
            int ret = check_stream_specifier(s, st, element.specifier.c_str());
            if (ret > 0)
                value = std::get<T>(element.u);
            else if (ret < 0)
                RaiseError(print_error("check_stream_specifier", ret));
        }
    }

    // ---- outputs ----
    // Opens one output: the index of the new output file, or -1 with LastError
    // set; fatal conditions raise FFmpegException. A failed open leaves no
    // output file record, stream or empty file behind.
    int open_output_file(OptionsContext& o, const std::string& options, bool join,
                         const std::string& fileName, const std::string& presets);
    // The two halves of open_output_file. The first parses the options into o
    // and reads, or puts into the read set, what the output reads when its
    // filters and muxer start, writing nothing (ReadStartFiles): 0 or more, or
    // a negative code with LastError set. The second opens the output with
    // that o, as open_output_file does after its parse.
    int prepare_output_file(OptionsContext& o, const std::string& options, const std::string& fileName,
                            const std::string& presets);
    int open_prepared_output_file(OptionsContext& o, bool join, const std::string& fileName);
    // The name the libraries get for an output file of that format: a tee
    // muxer's list keeps its syntax, each of its outputs marked as a file as
    // any other name is (UnicodeToFFmpegFileName).
    static std::string OutputFileURL(const std::string& fileName, const std::string& format);
    OutputStream* new_output_stream(OptionsContext& o, AVFormatContext* oc, AVMediaType type,
                                    int source_index);
    OutputStream* new_video_stream(OptionsContext& o, AVFormatContext* oc, int source_index);
    OutputStream* new_audio_stream(OptionsContext& o, AVFormatContext* oc, int source_index);
    OutputStream* new_data_stream(OptionsContext& o, AVFormatContext* oc, int source_index);
    OutputStream* new_attachment_stream(OptionsContext& o, AVFormatContext* oc, int source_index);
    OutputStream* new_subtitle_stream(OptionsContext& o, AVFormatContext* oc, int source_index);
    // The stream maker of the type; nullptr for a type that has none.
    OutputStream* NewStreamOfType(OptionsContext& o, AVFormatContext* oc, AVMediaType type, int source_index);
    void choose_encoder(OptionsContext& o, AVFormatContext* s, OutputStream& ost);
    // The stream's filter text ("null" or "anull" when none was given).
    std::string get_ost_filters(OptionsContext& o, AVFormatContext* oc, OutputStream& ost);
    void init_output_stream_from_filter(OptionsContext& o, AVFormatContext* oc, OutputFilter& ofilter);
    int copy_chapters(const InputFile& ifile, OutputFile& ofile, bool copy_metadata);
    void copy_metadata(const std::string& outspec, const std::string& inspec, AVFormatContext* oc,
                       AVFormatContext* ic, OptionsContext& o);
    // Splits a metadata specifier ("g", "s:v:0", "c:1", "p:0") into its type,
    // index and stream specifier.
    void parse_meta_type(const char* arg, char& type, int& index, const char*& stream_spec);
    // Joining: every input after the first gets a group of output streams that
    // writes into the first output file.
    int JoinInputs(OptionsContext& o);
    int JoinInput(OptionsContext& o, int inputIndex);
    OutputStream* FindJoinStream(int outputFileIndex, AVMediaType type);
    void FreeOutputStreams();
    // Removes the output files from index firstFile on and the output streams
    // from firstStream on, deleting files that were created and stayed empty.
    void DiscardOutputsFrom(size_t firstFile, size_t firstStream);
    // The local path of an output that writes a file; nullopt for any other.
    static std::optional<std::string> OutputFilePath(const OutputFile& of);
    // The same for an output of that muxer (nullptr: none known) at url.
    static std::optional<std::string> OutputFilePath(const AVOutputFormat* format, const std::string& url);
    // A codec tag given as a number, or as up to four characters.
    static uint32_t ParseCodecTag(const std::string& text);

    // ---- filtergraphs ----
    FilterGraph* init_simple_filtergraph(InputStream& ist, OutputStream& ost);
    void init_input_filter(FilterGraph& fg, AVFilterInOut* in);
    int configure_filtergraph(FilterGraph& fg);
    // Starts the filters of the description in a graph thrown away at once,
    // while the thread writes nothing and its library lines are dropped: the
    // whole graph, its free pads ended by sources and sinks of a common
    // format, configured when it parses, else each filter on its own. What
    // the filters read when they start or their links are configured is
    // read, nothing else happens. Failures are left to the real start.
    static void StartFiltersOnTrial(const std::string& description);
    int configure_input_filter(FilterGraph& fg, InputFilter& ifilter, AVFilterInOut* in);
    int configure_input_video_filter(FilterGraph& fg, InputFilter& ifilter, AVFilterInOut* in);
    int configure_input_audio_filter(FilterGraph& fg, InputFilter& ifilter, AVFilterInOut* in);
    int configure_output_filter(FilterGraph& fg, OutputFilter& ofilter, AVFilterInOut* out);
    int configure_output_video_filter(FilterGraph& fg, OutputFilter& ofilter, AVFilterInOut* out);
    int configure_output_audio_filter(FilterGraph& fg, OutputFilter& ofilter, AVFilterInOut* out);
    // Appends a trim (video) or atrim (audio) behind last_filter, unless there
    // is neither a start nor a duration.
    int insert_trim(int64_t start_time, int64_t duration, AVFilterContext** last_filter, int* pad_idx,
                    const std::string& filter_name);
    static std::string describe_filter_link(const AVFilterInOut* inout, bool in);
    int sub2video_prepare(InputStream& ist);
    static bool ist_in_filtergraph(const FilterGraph& fg, const InputStream& ist);
    AVPixelFormat choose_pixel_fmt(AVCodecContext* enc_ctx, const AVCodec* codec, AVPixelFormat target);
    void choose_sample_fmt(AVCodecContext* enc_ctx, const AVCodec* codec);
    // The argument texts of the format/aformat filter; nullopt when nothing is forced.
    std::optional<std::string> choose_pix_fmts(OutputStream& ost, AVFilterGraph* graph);
    std::optional<std::string> choose_sample_fmts(const OutputStream& ost);
    std::optional<std::string> choose_sample_rates(const OutputStream& ost);
    std::optional<std::string> choose_channel_layouts(const OutputStream& ost);

    // The logs that the output streams read and rewrite (-pass 3): the
    // two-pass log, and libx264's macroblock-tree statistics beside it.
    std::vector<std::string> RewrittenPassLogs() const;
    // What the outputs read back of themselves and rewrite, theirs to
    // overwrite: the logs above, and the playlist that an HLS output appends
    // to (its append_list flag).
    std::vector<std::string> FilesRewrittenByOutputs() const;
    // The names of the files an input reads: its own, or what the sources of a
    // filter graph input read.
    static std::vector<std::string> FilesReadBy(const InputFile& file);

  protected:
    // Sets LastError, logs it at level, and returns code.
    int Fail(const std::string& text, int code, TLogLevel level = TLogLevel::llError);
    // The two-pass log of the output stream of that index.
    static std::string PassLogName(const std::string& prefix, int index);
    // The stream's -passlogfile, else the default prefix beside its output
    // file, the same before the file is created as after.
    std::string PassLogPrefix(const OutputStream& ost) const;
    // The default prefix for an output whose file is path (nullopt: none).
    static std::string DefaultPassLogPrefix(const std::optional<std::string>& path);
    // The indexes that the video streams of the output of o may take, known
    // before its streams are made: its maps of video streams and graph
    // outputs, else its complex graphs' unlabelled video outputs and the
    // video stream chosen from the inputs.
    std::vector<size_t> VideoStreamsAhead(const OptionsContext& o) const;
    // The logs, with libx264's macroblock-tree statistics beside them, that
    // the pass-2 streams of the output of o at url may read, known before
    // its streams are made: each prefix that its -passlogfile values and the
    // default give, for each index that one of its video streams may take. None
    // when a stream reads and rewrites its log (-pass 3).
    std::vector<std::string> PassTwoLogsOf(const OptionsContext& o, const std::string& url) const;
    int OpenOutputIO(OutputFile& of, const std::string& filename);
    // Starts writing a hidden file in place of an existing regular output
    // file with content (OutputFile::replacement), unless the protocol
    // options ask for writing in place or no hidden file can stand in for it.
    int StartReplacement(OutputFile& of);

  private:
    // Applies another option of the table to the same file.
    int ApplyOption(OptionsContext* o, const std::string& opt, const std::string& arg);
    // Reports a handler's failure by text: last option error, logged, -22.
    int FailOption(const std::string& text);
    // The option group of the file now being parsed.
    OptionGroup& GroupOf(OptionsContext* o);
    int SetCodecOption(OptionsContext* o, const char* key, const char* value);
    int SetDeviceOption(OptionsContext* o, const char* opt, const char* key, const char* arg);
    int ApplySeconds(OptionsContext* o, const char* opt, const char* target, const char* arg);
    int ApplyPresetLine(OptionsContext* o, const std::string& key, const std::string& value);
    // Applies "key=value" lines; source (a file name and ": ", or empty) starts each message.
    int ApplyPresetLines(OptionsContext* o, const std::string& text, const std::string& source);
    void AddStreamMaps(OptionsContext* o, const std::string& map, int syncFile, int syncStream,
                       bool negative);

    int ParseOptionWords(OptionsContext& o, const std::string& options, int flags,
                         const std::string& fileName, const std::string& kind, const std::string& presets);
    void SetDemuxerOptions(OptionsContext& o, const AVInputFormat* iformat);
    void SetForcedDecoders(OptionsContext& o, AVFormatContext* ic);
    int CheckUnusedCodecOptions(OptionsContext& o, int firstStream, int endStream, bool input);
    void SetHWAccel(OptionsContext& o, AVFormatContext* ic, InputStream& ist);
    void SelectStreamsAutomatically(OptionsContext& o, AVFormatContext* oc, int firstFile, int lastFile,
                                    const std::function<void(AVMediaType, int)>& use);
    int ApplyStreamMaps(OptionsContext& o, AVFormatContext* oc, bool joining);
    int AddAttachments(OptionsContext& o, AVFormatContext* oc);
    // Every file that opening and writing the output of (the file of) name
    // creates or truncates: the output, the tee muxer's outputs, a segment
    // list, the pass-1 logs of its streams (given or default, with libx264's
    // own files beside them), the progress, video statistics and SDP files.
    std::vector<std::string> FilesWrittenFor(const OutputFile& of, const std::string& filename) const;
    // What every output opened so far writes: a later output's options may
    // read a file that an earlier output names, still whole until it converts.
    std::vector<std::string> FilesWrittenByOutputs() const;
    // A file read because of an option, and what read it, as the refusal names it.
    struct TOptionRead {
        std::string file;
        std::string reader;
    };
    // The files read because of the options given so far: the movie sources
    // of the complex graphs and of the output streams' filters, the filter
    // scripts, the attachments and the pass-2 logs.
    std::vector<TOptionRead> FilesReadByOptions() const;
    // The files that a muxer with these options reads when it starts: the hls
    // muxer's key info file and the key file it names.
    static std::vector<TOptionRead> FilesReadByMuxer(const AVDictionary* formatOptions);
    // True, with the error given, when writing one of the files would overwrite an input.
    bool OutputReachesAnInput(const std::vector<std::string>& written);
    // Puts what the output of o will read once it runs into the read set,
    // before anything is written: the files its filters read when they start
    // (each filter of its graphs started once on trial, StartFiltersOnTrial),
    // the members of the playlists its movie sources read, its filter
    // scripts, attachments and the muxer's files (FilesReadByMuxer).
    void ReadStartFiles(const OptionsContext& o);
    // Opens the "-progress" destination once, after the check above.
    int OpenProgress();
    int ApplyMetadata(OptionsContext& o, OutputFile& of);
    void ParseBitstreamFilters(OutputStream& ost, const std::string& list);
    std::optional<std::string> FilterOptionOf(OptionsContext& o, AVFormatContext* oc, OutputStream& ost,
                                              bool& fromScript);
    void MapAudioChannels(OptionsContext& o, OutputStream& ost);
    std::unique_ptr<OutputStream> CopyJoinStream(const OutputStream& base, int fileIndex);
    // Removes the output streams from index first on, unbinding their filters.
    void RemoveOutputStreamsFrom(size_t first);
    // Closes an output file's I/O and deletes the file when this conversion
    // created it and nothing was written.
    void CloseOutputFile(OutputFile& of);
    int InsertInputAutoFilter(FilterGraph& fg, InputStream& ist, AVFilterContext*& last, const char* optName,
                              const char* filterName, const std::string& args);
    // The input's trim, then the link into the graph's pad.
    int FinishInputFilter(const InputStream& ist, AVFilterContext* last, AVFilterInOut* in);
    int LinkFilter(FilterGraph& fg, AVFilterContext*& last, int& padIdx, const char* filterName,
                   const std::string& instanceName, const std::string& args);

    std::vector<OptionDef> optionDefs_;
    std::atomic<bool> brokenReported_{false};
};

} // namespace rvn
