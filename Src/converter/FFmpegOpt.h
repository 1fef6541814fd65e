#pragma once
// The state of one conversion: every value a command-line converter would keep
// in globals, the converter's option table and the handlers behind it. One object
// per task, so several conversions can be prepared and run side by side.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/CmdUtils.h"
#include "media/FFBaseComponent.h"
#include "media/FFUtils.h"
#include "platform/Exception.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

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

// One opened input file. The opening side fills and extends it.
struct InputFile {
    AVFormatInputPtr ctx;
    int eof_reached = 0;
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
};

// One stream of an opened input.
struct InputStream {
    int file_index = 0;
    AVStream* st = nullptr;
    int discard = 1;
    int user_set_discard = AVDISCARD_NONE;
    AVCodecContextPtr dec_ctx;
    const AVCodec* dec = nullptr;
    int hook_frame_number = 0; // decoded pictures handed to the input hooks
};

// One opened output file.
struct OutputFile {
    AVFormatContext* ctx = nullptr;
    TAVDict opts;
    int ost_index = 0;
    int64_t recording_time = INT64_MAX;
    int64_t start_time = AV_NOPTS_VALUE;
    uint64_t limit_filesize = UINT64_MAX;
    int shortest = 0;
};

// One stream of an output file.
struct OutputStream {
    int file_index = 0;
    int index = 0;
    int source_index = -1;
    AVStream* st = nullptr;
};

// One filtergraph; a complex one carries the user's description.
struct FilterGraph {
    int index = 0;
    std::string graph_desc;
};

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
    int ReadTimeout = 30000;
    int WriteTimeout = 30000;
    AVIOInterruptCB ReadInterrupt;
    int64_t ReadStartTime = INT64_MAX;
    AVIOInterruptCB WriteInterrupt;
    int64_t WriteStartTime = INT64_MAX;
    int64_t InputDuration = -1;
    int64_t JoinDuration = -1;
    std::string LastError;
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

    // The monotonic clock (microseconds) that the I/O time-outs are measured with;
    // start times of blocking operations are taken from Now().
    std::function<int64_t()> Clock;
    int64_t Now() const { return Clock(); }

    // LastError := message, logged as fatal, raised as FFmpegException.
    [[noreturn]] void RaiseError(const std::string& message);
    [[noreturn]] void RaiseErrorFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    void init_options(OptionsContext& o);
    void uninit_options(OptionsContext& o);

    static int ReadInterruptCallback(void* opaque);
    static int WriteInterruptCallback(void* opaque);

    void assert_avoptions(AVDictionary* dict);
    static void remove_avoptions(AVDictionary** a, AVDictionary* b);
    [[noreturn]] void abort_codec_experimental();
    static TAVDict strip_specifiers(const AVDictionary* dict);
    // The value of the last "c" option with exactly this specifier ("v", "a", "s", "d").
    static void FindOptionValue(const OptionsContext& o, const char* typeLetter, std::string& value);

    // Routes one library option ("b:v", "g", "muxrate"...) into the option sets
    // of the file now being parsed; copyFlags are av_dict_copy's (with
    // AV_DICT_DONT_OVERWRITE the file's own settings win).
    int opt_default_to_group(const char* opt, const char* arg, int copyFlags = 0);

    // The whole content of a file (any protocol); nullopt, logged, when it cannot be read.
    std::optional<std::string> read_file(const char* filename);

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
    void AddStreamMaps(OptionsContext* o, const std::string& map, int syncFile, int syncStream,
                       bool negative);

    std::vector<OptionDef> optionDefs_;
    std::atomic<bool> brokenReported_{false};
};

} // namespace rvn
