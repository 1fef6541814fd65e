// Setting up a conversion before its loop: every encoder from its filter sink,
// the decoders, the headers of the output files and the stream mapping.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "converter/FFmpeg.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace rvn {
namespace {

// Appended to messages whose real cause FFmpeg's libraries have written to the log, since an error
// code alone seldom tells which parameter was refused.
constexpr const char* kSeeTheLog =
    "Please check error log message(reported by FFLogger) to find out more detail information.";

// The first pass's log, created or emptied. A FIFO without a reader is
// refused at once (ENXIO), where fopen would wait for one for good.
std::FILE* OpenPassLog(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking mode served the open alone. It is cleared by now, so that a write to a FIFO
    // with a slow reader waits for room instead of failing with EAGAIN.
    std::FILE* file = ::fdopen(fd, "wb");
    // fdopen takes the descriptor over when it succeeds. On failure it is still ours, and would
    // leak if it were not closed here.
    if (!file) ::close(fd);
    return file;
}

// One named flag, or (unnamed) the option that takes them.
AVOption DispositionOption(const char* name, int64_t flag) {
    AVOption option{};
    option.name = name ? name : "disposition";
    option.type = name ? AV_OPT_TYPE_CONST : AV_OPT_TYPE_FLAGS;
    option.default_val.i64 = name ? flag : 0;
    option.min = name ? 0 : static_cast<double>(INT64_MIN);
    option.max = name ? 0 : static_cast<double>(INT64_MAX);
    // The shared unit ties the names to the option: libavutil resolves a word in a flag text by
    // looking for a constant of the same unit as the option being evaluated.
    option.unit = "flags";
    return option;
}

// The flags a stream's "disposition" text may name, evaluated as an option of
// a class of their own; the list ends with an empty entry.
const AVOption kDispositionOptions[] = {
    DispositionOption(nullptr, 0),
    DispositionOption("default", AV_DISPOSITION_DEFAULT),
    DispositionOption("dub", AV_DISPOSITION_DUB),
    DispositionOption("original", AV_DISPOSITION_ORIGINAL),
    DispositionOption("comment", AV_DISPOSITION_COMMENT),
    DispositionOption("lyrics", AV_DISPOSITION_LYRICS),
    DispositionOption("karaoke", AV_DISPOSITION_KARAOKE),
    DispositionOption("forced", AV_DISPOSITION_FORCED),
    DispositionOption("hearing_impaired", AV_DISPOSITION_HEARING_IMPAIRED),
    DispositionOption("visual_impaired", AV_DISPOSITION_VISUAL_IMPAIRED),
    DispositionOption("clean_effects", AV_DISPOSITION_CLEAN_EFFECTS),
    DispositionOption("captions", AV_DISPOSITION_CAPTIONS),
    DispositionOption("descriptions", AV_DISPOSITION_DESCRIPTIONS),
    DispositionOption("metadata", AV_DISPOSITION_METADATA),
    AVOption{},
};

// The class exists so that libavutil's option parser can be used on a text that belongs to no
// codec or muxer. It is built once, on first use, and its option list is the table above, which
// the parser walks up to the empty entry.
const AVClass& DispositionClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "";
        c.item_name = [](void*) -> const char* { return "disposition"; };
        c.option = kDispositionOptions;
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    return cls;
}

// The loaded codec library's identity, as its own muxed files name it.
std::string CodecLibraryIdent() {
    const unsigned version = avcodec_version();
    // The version is packed as major, minor and micro, the last two in one byte each: 0x010203
    // gives "Lavc1.2.3". It is asked of the library at run time, so it names the one loaded and
    // not the headers compiled against.
    return StrFmt("Lavc%u.%u.%u", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
}

// The decoder's choice of picture format: the first software one, as no
// hardware decoding method exists.
AVPixelFormat ChooseSoftwareFormat(AVCodecContext*, const AVPixelFormat* formats) {
    for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; p++) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
        // A format without a descriptor is passed over like a hardware one. If nothing is left,
        // AV_PIX_FMT_NONE tells the decoder that no offered format is acceptable, and decoding
        // fails instead of yielding frames that cannot be read from memory.
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
    }
    return AV_PIX_FMT_NONE;
}

// The callbacks we give a decoder are safe on any thread. Unless the decoder is
// told so, a frame-threaded one waits at every packet until the thread that
// takes it has set its picture up, and decodes little ahead of the caller.
void DeclareCallbacksThreadSafe([[maybe_unused]] AVCodecContext* ctx) {
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The field is deprecated, hence the silenced warning, and gone from major version 60 on,
    // where callbacks have to be thread-safe anyway. The version test keeps the code compiling
    // with both.
    ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

// Evaluates a flag text of an option of obj; 0 when the option does not exist.
int EvalFlags(void* obj, const char* option, const char* text) {
    // obj must begin with a pointer to its AVClass, as AVFormatContext and AVCodecContext do,
    // because the option lookup reads the class from there.
    const AVOption* o = av_opt_find(obj, option, nullptr, 0, 0);
    int flags = 0;
    if (o) av_opt_eval_flags(obj, o, text, &flags);
    return flags;
}

// Tells FFmpeg's own codec from a wrapper around another library by comparing the codec's name
// with that of its format. An encoder "libx264" for the format "h264" is shown by its name, while
// a decoder "h264" for the same format is "native".
const char* ImplementationName(const AVCodec* codec) {
    if (!codec) return "?";
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    return desc && std::strcmp(desc->name, codec->name) == 0 ? "native" : codec->name;
}

// Gives the name of the format and not of the implementation, so "libx264" yields "h264". The
// stream mapping prints it together with ImplementationName.
const char* CodecNameOf(const AVCodec* codec) {
    if (!codec) return "?";
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    return desc ? desc->name : "?";
}

// The muxers of the QuickTime family, which keep the input's time base of a copy.
bool IsMovFamily(const char* name) {
    // The whole name has to match. That suits the muxer names CopyTimeBase passes in; a demuxer's
    // comma-separated list of names would match none of these.
    for (const char* family : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "f4v"})
        if (std::strcmp(name, family) == 0) return true;
    return false;
}

// What a stream is, as a join refusal names it.
std::string StreamSummary(const AVCodecParameters& par) {
    // Gives texts such as "h264 1920x1080" or "aac 48000 Hz, 2 channels", built from fields that
    // SetUpJoinedStream compares, so the two summaries in its message usually show the difference.
    // Other stream types get the bare codec name.
    const char* codec = avcodec_get_name(par.codec_id);
    if (par.codec_type == AVMEDIA_TYPE_VIDEO) return StrFmt("%s %dx%d", codec, par.width, par.height);
    if (par.codec_type == AVMEDIA_TYPE_AUDIO)
        return StrFmt("%s %d Hz, %d channels", codec, par.sample_rate, par.ch_layout.nb_channels);
    return codec;
}

// Side data (display matrix, mastering display, buffer and rate figures...)
// onto a stream, all but those of the type left out.
bool CopySideData(const AVPacketSideData* data, int count, AVStream& to,
                  AVPacketSideDataType leftOut = AV_PKT_DATA_NB) {
    for (int i = 0; i < count; i++) {
        const AVPacketSideData& sd = data[i];
        // The default for leftOut is the count of types, which no real entry carries, so by
        // default nothing is skipped.
        if (sd.type == leftOut) continue;
        // The stream owns its side data, so each entry gets a buffer of its own. An entry of the
        // same type already on the stream is replaced, which makes the order of two calls on one
        // stream matter.
        uint8_t* dst = av_stream_new_side_data(&to, sd.type, sd.size);
        if (!dst) return false;
        std::memcpy(dst, sd.data, sd.size);
    }
    return true;
}

// The names of the forced key-frame expression's values, in their order.
const char* const kForcedKeyFrameNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};

} // namespace

// Runs the set-up once: after a success further calls return true at once. After a failure the
// partly built state is released and FInitialised stays false, so a later call would go through
// the set-up again.
bool TCustomFFmpeg::DoTranscodeInit() {
    if (FInitialised) return true;
    if (JoinDuration < 0) JoinDuration = InputDuration;
    // What is left of the inputs, cut to the output's recording time.
    FTotalDuration = JoinDuration;
    // INT64_MAX stands for no limit. Of a 60 s input with a 10 s recording time, 10 s remain; an
    // unknown (negative) input duration also takes the limit, as that is then the best figure
    // there is. The first output file decides for all.
    const int64_t recording = output_files.empty() ? INT64_MAX : output_files[0]->recording_time;
    if (recording != INT64_MAX && (FTotalDuration < 0 || recording < FTotalDuration))
        FTotalDuration = recording;
    LastError.clear();
    const int ret = transcode_init();
    if (ret >= 0) {
        FInitialised = true;
        return true;
    }
    // transcode_init normally leaves a description of the cause in LastError. The bare code is
    // spelled out here for the paths that return without one, such as a failed graph
    // configuration.
    if (LastError.empty()) LastError = print_error("transcode_init() error", ret) + ". " + kSeeTheLog;
    ReleaseTranscodeState();
    return false;
}

// Returns a borrowed pointer, or null for a stream without a source, such as the output of a
// complex graph with several inputs. Callers have to allow for null.
InputStream* TCustomFFmpeg::get_input_stream(const OutputStream& ost) {
    return ost.source_index >= 0 ? input_streams[ost.source_index].get() : nullptr;
}

// The order of the steps carries the function: graphs are configured, encoders are set up from
// their sinks, decoders are opened, then encoders, and headers come last because they need the
// opened encoders' parameters. Each step runs only while ret is not negative, so the first failure
// skips the rest and leaves its text in error.
int TCustomFFmpeg::transcode_init() {
    for (auto& ost : output_streams) {
        // An attachment has neither encoder nor copied packets, so it counts as not encoded. This
        // loop runs before PrepareFiltergraphs fills in further sources, so the output of a
        // complex graph does not mark its input as decoded for an output stream here. The bit is
        // or-ed in to keep what was set for filters.
        ost->encoding_needed = !ost->stream_copy && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT;
        if (ost->encoding_needed && ost->source_index >= 0)
            input_streams[ost->source_index]->decoding_needed |= DECODING_FOR_OST;
    }
    if (int ret = PrepareFiltergraphs(); ret < 0) return ret;

    // Joined groups after the first write through the first group's encoders
    // and muxer streams: those are set up and opened once.
    const size_t base = JoinMode ? static_cast<size_t>(JoinStreamCount) : output_streams.size();
    // With joining and a JoinStreamCount of 2, six output streams make three groups: streams 0 and
    // 1 are set up and opened, 2 to 5 only adapt to them. Without joining base is the number of
    // streams, and no index reaches it.
    std::string error;
    int ret = 0;
    for (size_t i = 0; ret >= 0 && i < output_streams.size(); i++) {
        OutputStream& ost = *output_streams[i];
        // An attachment's content comes from its file, so there is no encoder to look up for it.
        // It still passes through SetStreamParameters below and is marked as initialised there.
        if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && !ost.stream_copy) continue;
        if (i >= base)
            ret = SetUpJoinedStream(ost, error);
        else if (ost.stream_copy)
            ret = SetUpStreamCopy(ost, error);
        else if ((ret = SetUpEncoder(ost, error)) >= 0)
            ret = SetUpTwoPass(ost, static_cast<int>(i), error);
    }
    // The decoders first: a subtitle encoder takes the styles its decoder sets up.
    for (size_t i = 0; ret >= 0 && i < input_streams.size(); i++)
        ret = init_input_stream(*input_streams[i], error);
    for (size_t i = 0; ret >= 0 && i < output_streams.size(); i++) {
        OutputStream& ost = *output_streams[i];
        // Joined streams write through their base's encoder and muxer stream.
        if (i >= base) {
            // Marked as done, or the first frame of a later group would make
            // init_output_stream_wrapper open an encoder for it.
            ost.initialized = 1;
            continue;
        }
        // An encoder of filtered video is opened by init_output_stream_wrapper when its first
        // frame arrives. Until then its file has a stream that is not initialised, which also
        // holds back the header.
        if (WaitsForFirstFrame(ost)) continue;
        ret = ost.encoding_needed ? OpenEncoder(ost, error) : SetStreamParameters(ost, error);
        if (ret >= 0) ret = InitBitstreamFilters(i, error);
        ost.initialized = 1;
    }
    // The sinks of the later groups give the audio encoders frames of their size.
    for (size_t i = base; ret >= 0 && i < output_streams.size(); i++) {
        // This has to follow the loop above: an encoder's frame_size is known only once it has
        // been opened. Encoders that accept frames of varying size need no such cut.
        const OutputStream& ost = *output_streams[i];
        if (ost.encoding_needed && ost.filter && ost.enc->type == AVMEDIA_TYPE_AUDIO &&
            !(ost.enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            av_buffersink_set_frame_size(ost.filter->filter, static_cast<unsigned>(ost.enc_ctx->frame_size));
    }
    if (ret >= 0) {
        // A program is read only when one of its streams is used.
        for (auto& file : input_files)
            for (unsigned i = 0; i < file->ctx->nb_programs; i++) {
                // A program lists stream numbers of its own file, so the file's ist_index is added
                // to reach the common list. A program whose streams are all discarded stays at
                // AVDISCARD_ALL.
                AVProgram* p = file->ctx->programs[i];
                p->discard = AVDISCARD_ALL;
                for (unsigned j = 0; j < p->nb_stream_indexes; j++)
                    if (!input_streams[file->ist_index + p->stream_index[j]]->discard) {
                        p->discard = AVDISCARD_DEFAULT;
                        break;
                    }
            }
        // Writes a header just for those files whose streams are all initialised. The others get
        // theirs from init_output_stream_wrapper once their last encoder is open.
        ret = WriteHeaders(error);
    }
    // Done after a failure too, so that the log shows which streams were meant to go where next to
    // the error.
    DumpStreamMapping();
    if (ret < 0 && !error.empty()) {
        // The cause, not only the code, is what the task reports.
        LastError = error;
        FFLogger().LogText(this, TLogLevel::llError, error);
    }
    return ret;
}

// Gives single-input graph outputs their source stream, refuses an output file without streams,
// and configures the graphs. Both results are needed by the set-up that follows: sources for the
// values taken from decoders, configured sinks for size, format and rate.
int TCustomFFmpeg::PrepareFiltergraphs() {
    // An output of a complex graph with one input is fed by that input.
    for (auto& fg : filtergraphs) {
        // With several inputs no single stream could stand as the source, so the outputs of such a
        // graph keep a negative source_index and get_input_stream gives null for them.
        if (fg->inputs.size() != 1) continue;
        for (auto& ofilter : fg->outputs)
            if (ofilter->ost && ofilter->ost->source_index < 0)
                for (size_t k = input_streams.size(); k-- > 0;)
                    if (input_streams[k].get() == fg->inputs[0]->ist) {
                        ofilter->ost->source_index = static_cast<int>(k);
                        break;
                    }
    }
    for (size_t i = 0; i < output_files.size(); i++) {
        AVFormatContext* oc = output_files[i]->ctx;
        // Some formats are allowed to have no streams and say so by AVFMT_NOSTREAMS. For the
        // others an empty file is an error, reported before any encoder is opened.
        if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
            av_dump_format(oc, static_cast<int>(i), output_files[i]->url.c_str(), 1);
            return Fail(StrFmt("Output file #%d does not contain any stream", static_cast<int>(i)),
                        AVERROR(EINVAL));
        }
    }
    // Configuring a graph negotiates the formats along its links. A sink can tell its size, pixel
    // or sample format and time base only after that.
    for (auto& fg : filtergraphs)
        if (int ret = avfilter_graph_config(fg->graph.get(), nullptr); ret < 0) return ret;
    return 0;
}

// The disposition of a stream comes from its input; a stream without one is
// the default when it is the only one of its kind in its file.
void TCustomFFmpeg::InheritDisposition(OutputStream& ost) {
    const AVMediaType type = ost.st->codecpar->codec_type;
    if (const InputStream* ist = get_input_stream(ost)) {
        // A first value, which ApplyDisposition later replaces if the user gave a disposition for
        // the stream.
        ost.st->disposition = ist->st->disposition;
        return;
    }
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return;
    // One other stream of the same type in the same file is enough to leave the disposition alone.
    // With two audio streams without sources neither becomes the default; with one audio and one
    // video stream both do.
    for (auto& other : output_streams)
        if (other.get() != &ost && other->file_index == ost.file_index &&
            other->st->codecpar->codec_type == type)
            return;
    ost.st->disposition = AV_DISPOSITION_DEFAULT;
}

// Prepares the encoder's context without opening it; OpenEncoder does that later. Values taken
// from the decoder come first, as the part for the stream's type may replace them with what the
// filter sink delivers.
int TCustomFFmpeg::SetUpEncoder(OutputStream& ost, std::string& error) {
    InputStream* ist = get_input_stream(ost);
    AVCodecContext* enc_ctx = ost.enc_ctx;
    const AVMediaType type = ost.st->codecpar->codec_type;
    InheritDisposition(ost);
    if (ist) {
        enc_ctx->bits_per_raw_sample = ist->dec_ctx->bits_per_raw_sample;
        enc_ctx->chroma_sample_location = ist->dec_ctx->chroma_sample_location;
    }

    // An encoder chosen earlier is kept. Otherwise the library's default encoder for the stream's
    // codec is taken.
    if (!ost.enc) ost.enc = avcodec_find_encoder(ost.st->codecpar->codec_id);
    if (!ost.enc) {
        error = StrFmt("Encoder (codec %s) not found for output stream #%d:%d",
                       avcodec_get_name(ost.st->codecpar->codec_id), ost.file_index, ost.index);
        return AVERROR(EINVAL);
    }
    // Has to come after the lookup, since the tag it writes contains the encoder's name.
    set_encoder_id(*output_files[ost.file_index], ost);
    int ret = 0;
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
        // The graph must be configured before either encoder is set up, because both read their
        // picture or sample properties from its sink.
        ConfigureSimpleGraph(ost);
        if (type == AVMEDIA_TYPE_AUDIO)
            SetUpAudioEncoder(ost);
        else
            ret = SetUpVideoEncoder(ost, ist, error);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        SetUpSubtitleEncoder(ost, ist);
        break;
    default:
        break;
    }
    // Last, so that a disposition the user asked for wins over the one InheritDisposition set at
    // the start.
    return ret < 0 ? ret : ApplyDisposition(ost, error);
}

// Does nothing for a stream already fed by a graph. Otherwise it builds the graph that leads from
// the one source stream to this output, after which the callers rely on ost.filter being set.
void TCustomFFmpeg::ConfigureSimpleGraph(OutputStream& ost) {
    if (ost.filter) return;
    InputStream* ist = get_input_stream(ost);
    if (!ist) RaiseErrorFmt("Output stream #%d:%d has no source.", ost.file_index, ost.index);
    if (configure_filtergraph(*init_simple_filtergraph(*ist, ost)) < 0) RaiseError("Error opening filters!");
}

int TCustomFFmpeg::SetUpJoinedStream(OutputStream& ost, std::string& error) {
    // The index within the file doubles as the position in output_streams, because the first
    // group's streams stand at its beginning. Stream 1 of a later group therefore has stream 1 of
    // the list as its base.
    const OutputStream& base = *output_streams[ost.index];
    if (ost.stream_copy) {
        const AVCodecParameters* first = input_streams[base.source_index]->st->codecpar;
        const InputStream& ist = *input_streams[ost.source_index];
        const AVCodecParameters* par = ist.st->codecpar;
        // Copied packets reach the muxer undecoded, under the one header written from the first
        // input. Nothing could convert a different codec, size, sample rate or channel layout on
        // the way, so a difference is refused before writing starts.
        const bool same = par->codec_id == first->codec_id && par->width == first->width &&
                          par->height == first->height && par->sample_rate == first->sample_rate &&
                          av_channel_layout_compare(&par->ch_layout, &first->ch_layout) == 0;
        if (!same) {
            error =
                StrFmt("Cannot join input file #%d by stream copy: its %s stream (%s) differs from that of "
                       "the first input file (%s). Encode the stream to join them.",
                       ist.file_index, av_get_media_type_string(par->codec_type), StreamSummary(*par).c_str(),
                       StreamSummary(*first).c_str());
            return AVERROR(EINVAL);
        }
        error = CopyConflict(ost);
        return error.empty() ? 0 : AVERROR(EINVAL);
    }
    // The sinks of this group's graphs scale and resample to what the shared
    // encoder was set up for.
    const AVMediaType type = ost.st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) ConfigureSimpleGraph(ost);
    // Each group keeps a list or expression of its own for forced key frames. Their times are
    // converted to the shared encoder's time base, which is already set because the base streams
    // come earlier in the loop of transcode_init.
    return type == AVMEDIA_TYPE_VIDEO ? SetUpForcedKeyFrames(ost, error) : 0;
}

int TCustomFFmpeg::SetUpVideoEncoder(OutputStream& ost, InputStream* ist, std::string& error) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    AVFilterContext* sink = ost.filter->filter;
    // The frame rate is the first one known of: the rate asked for, the sink's, the one set for
    // the input, the input stream's r_frame_rate, and 25. Without a source stream the last three
    // do not apply and the rate can stay unknown.
    if (!ost.frame_rate.num) ost.frame_rate = av_buffersink_get_frame_rate(sink);
    if (ist && !ost.frame_rate.num) ost.frame_rate = ist->framerate;
    if (ist && !ost.frame_rate.num) ost.frame_rate = ist->st->r_frame_rate;
    if (ist && !ost.frame_rate.num) {
        ost.frame_rate = AVRational{25, 1};
        FFLogger().LogFmt(
            this, TLogLevel::llWarning,
            "No information about the input framerate is available. Falling back to a default value "
            "of 25fps for output stream #%d:%d. Use the -r option if you want a different framerate.",
            ost.file_index, ost.index);
    }
    // An encoder with a fixed list of rates gets the nearest entry, so 26 becomes 25 when the list
    // holds 24, 25 and 30. force_fps keeps the rate as it is.
    if (ost.enc->supported_framerates && !ost.force_fps)
        ost.frame_rate =
            ost.enc
                ->supported_framerates[av_find_nearest_q_idx(ost.frame_rate, ost.enc->supported_framerates)];
    // MPEG-4 video stores its time resolution in 16 bits, so neither part of the rate may exceed
    // 65535. 30000/1001 passes unchanged; a fraction with larger terms becomes the closest one
    // that fits.
    if (enc_ctx->codec_id == AV_CODEC_ID_MPEG4)
        av_reduce(&ost.frame_rate.num, &ost.frame_rate.den, ost.frame_rate.num, ost.frame_rate.den, 65535);

    enc_ctx->time_base = av_inv_q(ost.frame_rate);
    // An unknown rate of 0/1 inverts to 1/0, which is no usable time base. The sink's own time
    // base is taken in that case.
    if (!(enc_ctx->time_base.num && enc_ctx->time_base.den))
        enc_ctx->time_base = av_buffersink_get_time_base(sink);
    const AVOutputFormat* format = output_files[ost.file_index]->ctx->oformat;
    // A time base below 0.001 s means more than 1000 frames a second. That matters when frames are
    // written at a constant rate, where every tick without a picture would have to be filled;
    // hence the test of the sync method and the muxer.
    if (av_q2d(enc_ctx->time_base) < 0.001 &&
        (video_sync_method == VSYNC_CFR || video_sync_method == VSYNC_VSCFR ||
         (video_sync_method == VSYNC_AUTO && !(format->flags & AVFMT_VARIABLE_FPS))))
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "Frame rate very high for a muxer not efficiently supporting it.\nPlease consider "
                           "specifying a lower framerate, a different muxer or -vsync 2");

    enc_ctx->width = av_buffersink_get_w(sink);
    enc_ctx->height = av_buffersink_get_h(sink);
    // The ratio asked for is that of the displayed picture, while encoder and stream want that of
    // one pixel. 16:9 on a 720x576 picture gives 16/9 * 576/720 = 64/45.
    enc_ctx->sample_aspect_ratio = ost.st->sample_aspect_ratio =
        ost.frame_aspect_ratio.num
            ? av_mul_q(ost.frame_aspect_ratio, AVRational{enc_ctx->height, enc_ctx->width})
            : av_buffersink_get_sample_aspect_ratio(sink);
    const auto sinkFormat = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
    // Must be tested before pix_fmt is overwritten below: AV_PIX_FMT_NONE here means that nobody
    // asked for a format and the graph made the choice.
    if (enc_ctx->pix_fmt == AV_PIX_FMT_NONE && sinkFormat != AV_PIX_FMT_YUV420P) {
        const char* codec = std::strncmp(ost.enc->name, "libx264", 7) == 0       ? "H.264"
                            : std::strncmp(ost.enc->name, "mpeg2video", 10) == 0 ? "MPEG-2"
                                                                                 : nullptr;
        if (codec)
            FFLogger().LogFmt(
                this, TLogLevel::llWarning,
                "No pixel format specified, %s for %s encoding chosen.\r\nUse -pix_fmt yuv420p for "
                "compatibility with outdated media players.",
                av_get_pix_fmt_name(sinkFormat), codec);
    }
    enc_ctx->pix_fmt = sinkFormat;
    enc_ctx->framerate = ost.frame_rate;
    ost.st->avg_frame_rate = ost.frame_rate;
    // The bit depth copied from the decoder in SetUpEncoder holds only for an unchanged picture.
    // Once the size or format differs, or there is no source to compare with, the general setting
    // replaces it.
    if (!ist || enc_ctx->width != ist->dec_ctx->width || enc_ctx->height != ist->dec_ctx->height ||
        enc_ctx->pix_fmt != ist->dec_ctx->pix_fmt)
        enc_ctx->bits_per_raw_sample = bits_per_raw_sample;
    return SetUpForcedKeyFrames(ost, error);
}

// Accepts two forms: a list of times, turned into timestamps at once, or "expr:" followed by an
// expression that is parsed here and kept. For both the encoder's time base and context must
// already be set up.
int TCustomFFmpeg::SetUpForcedKeyFrames(OutputStream& ost, std::string& error) {
    const std::string& text = ost.forced_keyframes;
    if (text.empty()) return 0;
    if (!text.starts_with("expr:")) {
        parse_forced_key_frames(text, ost);
        return 0;
    }
    AVExpr* expr = nullptr;
    // The 5 skips "expr:". The parsed expression refers to its variables by position, so the order
    // of kForcedKeyFrameNames and the FKF_ indexes into the value array have to agree.
    const int ret = av_expr_parse(&expr, text.c_str() + 5, kForcedKeyFrameNames, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr);
    if (ret < 0) {
        error = StrFmt("Invalid force_key_frames expression \"%s\"", text.c_str() + 5);
        return ret;
    }
    ost.forced_keyframes_pexpr.reset(expr);
    double* values = ost.forced_keyframes_expr_const_values;
    values[FKF_N] = values[FKF_N_FORCED] = 0;
    // NAN marks that no key frame has been forced so far, which 0 could not, being a valid frame
    // number and time. An expression can test for it with isnan().
    values[FKF_PREV_FORCED_N] = values[FKF_PREV_FORCED_T] = NAN;
    return 0;
}

// Splits a comma-separated list of times, in which "chapters" with an optional offset stands for
// the start of every chapter of the output file, and stores the times in the encoder's time base.
void TCustomFFmpeg::parse_forced_key_frames(const std::string& text, OutputStream& ost) {
    const AVRational tb = ost.enc_ctx->time_base;
    const AVFormatContext* oc = output_files[ost.file_index]->ctx;
    std::vector<int64_t> times;
    size_t start = 0;
    while (start <= text.size()) {
        // For the last item find returns npos, which min turns into the length of the text. With
        // "0:05,0:10" the items span 0 to 4 and 5 to 9; start then becomes 10, past the length of
        // 9, and the loop ends.
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.starts_with("chapters")) {
            // Every chapter's start, moved by the time after the word.
            const int64_t offset =
                item.size() > 8 ? parse_time_or_die("force_key_frames", item.c_str() + 8, true) : 0;
            for (unsigned i = 0; i < oc->nb_chapters; i++) {
                const AVChapter* chapter = oc->chapters[i];
                // Both parts are brought to the encoder's time base before they are added. For
                // "chapters-0.2", a chapter at 60 s and a time base of 1/25, that is 1500 - 5 =
                // 1495.
                times.push_back(av_rescale_q(chapter->start, chapter->time_base, tb) +
                                av_rescale_q(offset, AV_TIME_BASE_Q, tb));
            }
        } else {
            times.push_back(
                av_rescale_q(parse_time_or_die("force_key_frames", item.c_str(), true), AV_TIME_BASE_Q, tb));
        }
    }
    // Times and chapters may be given in any order, while forced_kf_index is a single position in
    // the list that starts at its earliest entry. Equal times are kept.
    std::sort(times.begin(), times.end());
    ost.forced_kf_pts = std::move(times);
    ost.forced_kf_index = 0;
}

// Takes sample format, rate and channel layout from the sink, so that the encoder is opened for
// exactly what the graph delivers.
void TCustomFFmpeg::SetUpAudioEncoder(OutputStream& ost) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    AVFilterContext* sink = ost.filter->filter;
    enc_ctx->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
    enc_ctx->sample_rate = av_buffersink_get_sample_rate(sink);
    // A layout can own allocated memory, so the old one is released before the sink's is written
    // over it.
    av_channel_layout_uninit(&enc_ctx->ch_layout);
    if (av_buffersink_get_ch_layout(sink, &enc_ctx->ch_layout) < 0)
        RaiseError("av_buffersink_get_ch_layout() failed");
    // One tick per sample: at 48000 Hz a frame of 1024 samples advances the timestamp by 1024,
    // without rounding.
    enc_ctx->time_base = AVRational{1, enc_ctx->sample_rate};
}

void TCustomFFmpeg::SetUpSubtitleEncoder(OutputStream& ost, const InputStream* ist) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    // Subtitle times are counted in milliseconds. The picture size is taken from the decoder only
    // when none was set, as bitmap subtitles are placed on a canvas of that size.
    enc_ctx->time_base = AVRational{1, 1000};
    if (ist && !enc_ctx->width) {
        enc_ctx->width = ist->dec_ctx->width;
        enc_ctx->height = ist->dec_ctx->height;
    }
}

// Connects the encoder with its statistics log, for reading, writing or both. It has to run before
// the encoder is opened, as the statistics of the first pass are read at that moment. Without a
// pass flag it does nothing.
int TCustomFFmpeg::SetUpTwoPass(OutputStream& ost, int index, std::string& error) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    const bool pass1 = enc_ctx->flags & AV_CODEC_FLAG_PASS1;
    const bool pass2 = enc_ctx->flags & AV_CODEC_FLAG_PASS2;
    if (!pass1 && !pass2) return 0;
    // The position in output_streams is part of the name, so two streams encoded in the same run
    // do not write to one log.
    const std::string logname = PassLogName(PassLogPrefix(ost), index);
    auto fail = [&](const std::string& text, int code) {
        error = text;
        FFLogger().LogText(this, TLogLevel::llFatal, text);
        return code;
    };
    const std::string readError =
        StrFmt("Error reading log file \"%s\" for pass-2 encoding", logname.c_str());
    if (std::strcmp(ost.enc->name, "libx264") == 0) {
        // The encoder reads and writes the file itself.
        std::error_code ec;
        // A missing log is reported here with its name rather than as a general failure to open
        // the encoder. The error_code overload keeps the check itself from throwing.
        if (pass2 && !std::filesystem::is_regular_file(logname, ec)) return fail(readError, -1);
        // A "stats" option the user gave is kept.
        av_dict_set(ost.encoder_opts.Ref(), "stats", logname.c_str(), AV_DICT_DONT_OVERWRITE);
        return 0;
    }
    if (pass2) {
        std::string log;
        try {
            log = read_file(logname.c_str());
        } catch (const FFmpegException&) {
            return fail(readError, -1); // after the cause, logged as it was raised
        }
        enc_ctx->stats_in = av_strdup(log.c_str());
        if (!enc_ctx->stats_in) return fail("Could not allocate file buffer: " + readError, AVERROR(ENOMEM));
    }
    // Must follow the reading above: with both pass flags set the file is the same, and
    // OpenPassLog empties it.
    if (pass1) {
        ost.logfile.reset(OpenPassLog(logname));
        if (!ost.logfile)
            return fail(StrFmt("Cannot write log file %s for pass-1 encoding", logname.c_str()), -1);
    }
    return 0;
}

// A copied stream is never decoded, so whatever works on decoded frames or samples could not take
// effect. The result is the text of the first such conflict for the stream's type, or empty when
// there is none; callers treat any text as an error.
std::string TCustomFFmpeg::CopyConflict(const OutputStream& ost) const {
    struct TConflict {
        AVMediaType type;
        bool present;
        const char* text;
    };
    const TConflict conflicts[] = {
        {AVMEDIA_TYPE_AUDIO, audio_volume != 256,
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {AVMEDIA_TYPE_AUDIO, OnAudioInputHook || OnAudioOutputHook,
         "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
        {AVMEDIA_TYPE_VIDEO, OnVideoInputHook || OnVideoOutputHook,
         "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
        {AVMEDIA_TYPE_VIDEO, OnFrameInputHook || OnFrameOutputHook,
         "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
        {AVMEDIA_TYPE_VIDEO, FrameHooksInUse,
         "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {AVMEDIA_TYPE_VIDEO, Preview.Flags().Any(),
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    for (const TConflict& c : conflicts)
        if (c.type == ost.st->codecpar->codec_type && c.present) return c.text;
    return {};
}

// Prepares a stream whose packets go from input to output unchanged. No encoder is opened: the
// encoder context merely carries the parameters, tag and time base until SetStreamParameters
// passes them to the muxer's stream.
int TCustomFFmpeg::SetUpStreamCopy(OutputStream& ost, std::string& error) {
    InputStream* ist = get_input_stream(ost);
    if (!ist || ost.filter) RaiseError("Never occur");
    const AVCodecParameters* in = ist->st->codecpar;
    // The extradata is copied with padding behind it. Adding in 64 bits lets the sum exceed
    // INT_MAX without overflowing, so that the comparison can catch it.
    if (int64_t{in->extradata_size} + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) {
        error = "icodec.extradata_size is invalid (too large)";
        return AVERROR(EINVAL);
    }
    InheritDisposition(ost);
    AVCodecContext* enc_ctx = ost.enc_ctx;
    // Saved now because avcodec_parameters_to_context overwrites the context's tag with the
    // input's.
    const uint32_t forced_tag = enc_ctx->codec_tag; // "-tag"
    if (avcodec_parameters_to_context(enc_ctx, in) < 0) {
        error = "av_mallocz() failed";
        return AVERROR(ENOMEM);
    }
    // The input's tag only where the output's table does not contradict it.
    const AVOutputFormat* format = output_files[ost.file_index]->ctx->oformat;
    unsigned tag = 0;
    // The input's tag is kept in three cases: the output format has no tag table, its table maps
    // the tag to this same codec, or it knows no tag for the codec at all. Otherwise the tag
    // becomes 0 and the muxer picks its own. A tag the user gave beats all of these.
    const bool keep_tag = !format->codec_tag ||
                          av_codec_get_id(format->codec_tag, in->codec_tag) == in->codec_id ||
                          !av_codec_get_tag2(format->codec_tag, in->codec_id, &tag);
    enc_ctx->codec_tag = forced_tag ? forced_tag : keep_tag ? in->codec_tag : 0;
    enc_ctx->time_base = CopyTimeBase(ost, *ist);

    error = CopyConflict(ost);
    if (!error.empty()) return AVERROR(EINVAL);
    switch (in->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // A block size of 0 means unknown. It keeps these figures of the input's container from
        // being written into the output as if they described its blocks.
        if ((enc_ctx->block_align == 1 || enc_ctx->block_align == 1152 || enc_ctx->block_align == 576) &&
            enc_ctx->codec_id == AV_CODEC_ID_MP3)
            enc_ctx->block_align = 0;
        if (enc_ctx->codec_id == AV_CODEC_ID_AC3) enc_ctx->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO:
        // The container's pixel ratio goes before the codec's, a numerator of 0 meaning that the
        // container has none. Stream and context get the same value so that they cannot disagree.
        enc_ctx->sample_aspect_ratio = ost.st->sample_aspect_ratio =
            ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : in->sample_aspect_ratio;
        ost.st->avg_frame_rate = ist->st->avg_frame_rate;
        ost.st->r_frame_rate = ist->st->r_frame_rate;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
        break;
    default:
        error = "invalid codec_type of output stream";
        return -1;
    }
    // Details such as a rotation travel as side data beside the parameters copied above, and a
    // player would show the picture unturned without them.
    if (!CopySideData(ist->st->side_data, ist->st->nb_side_data, *ost.st)) {
        error = "av_mallocz() failed";
        return AVERROR(ENOMEM);
    }
    return ApplyDisposition(ost, error);
}

// Starts from the input stream's time base and changes it for video alone. copy_tb selects the
// rule: negative is automatic, 0 prefers the decoder's, 2 the input's frame rate for AVI, and 1
// keeps the stream's. A frame rate given for the output, or else for the input, overrides the
// outcome.
AVRational TCustomFFmpeg::CopyTimeBase(const OutputStream& ost, const InputStream& ist) const {
    AVRational tb = ist.st->time_base;
    if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return tb;
    // The decoder counts in frames of the stream's average rate.
    const AVRational dec_tb =
        ist.dec_ctx->framerate.num ? av_inv_q(ist.dec_ctx->framerate) : AVRational{0, 1};
    const int ticks = std::max(ist.dec_ctx->ticks_per_frame, 1);
    const double stream = av_q2d(tb);
    const double decoder = av_q2d(dec_tb);
    const AVOutputFormat* format = output_files[ost.file_index]->ctx->oformat;
    const AVRational rate = ist.st->r_frame_rate;
    const bool automatic = copy_tb < 0;
    if (std::strcmp(format->name, "avi") == 0) {
        // A muxer that counts frames: a time base near the frame rate.
        if ((automatic && rate.num && av_q2d(rate) >= av_q2d(ist.st->avg_frame_rate) &&
             0.5 / av_q2d(rate) > stream && 0.5 / av_q2d(rate) > decoder && stream < 0.002 &&
             decoder < 0.002) ||
            (copy_tb == 2 && rate.num))
            tb = AVRational{rate.den, 2 * rate.num};
        else if (dec_tb.num &&
                 ((automatic && decoder * ticks > 2 * stream && stream < 0.002) || copy_tb == 0))
            tb = AVRational{dec_tb.num * ticks, dec_tb.den * 2};
    } else if (!(format->flags & AVFMT_VARIABLE_FPS) && !IsMovFamily(format->name)) {
        if (dec_tb.num && ((automatic && decoder * ticks > stream && stream < 0.002) || copy_tb == 0))
            tb = AVRational{dec_tb.num * ticks, dec_tb.den};
    }
    if (ist.st->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd') && dec_tb.num < dec_tb.den &&
        dec_tb.num > 0 && 121LL * dec_tb.num > dec_tb.den)
        tb = dec_tb;
    if (ost.frame_rate.num)
        tb = av_inv_q(ost.frame_rate);
    else if (ist.framerate.num)
        tb = av_inv_q(ist.framerate);
    av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
    return tb;
}

int TCustomFFmpeg::ApplyDisposition(OutputStream& ost, std::string& error) {
    if (ost.disposition.empty()) return 0;
    const struct { const AVClass* cls; } object = {&DispositionClass()};
    int flags = 0;
    const int ret = av_opt_eval_flags(const_cast<void*>(static_cast<const void*>(&object)),
                                      &kDispositionOptions[0], ost.disposition.c_str(), &flags);
    if (ret < 0) {
        error = StrFmt("Error parsing disposition %s.", ost.disposition.c_str());
        return ret;
    }
    ost.st->disposition = flags;
    return 0;
}

int TCustomFFmpeg::OpenEncoder(OutputStream& ost, std::string& error) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    // Text subtitles keep the styles their decoder set up.
    const InputStream* ist = get_input_stream(ost);
    if (ist && ist->dec_ctx->subtitle_header) {
        const int size = ist->dec_ctx->subtitle_header_size;
        enc_ctx->subtitle_header = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + 1));
        if (!enc_ctx->subtitle_header) {
            error = "av_malloc failed";
            return AVERROR(ENOMEM);
        }
        std::memcpy(enc_ctx->subtitle_header, ist->dec_ctx->subtitle_header, size);
        enc_ctx->subtitle_header_size = size;
    }
    // The encoder works with as many threads as the machine has, unless told otherwise.
    if (std::strcmp(ost.enc->name, "mjpeg") == 0) av_dict_set(ost.encoder_opts.Ref(), "threads", "1", 0);
    av_dict_set(ost.encoder_opts.Ref(), "threads", "auto", AV_DICT_DONT_OVERWRITE);
    int ret = avcodec_open2(enc_ctx, ost.enc, ost.encoder_opts.Ref());
    if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental();
    if (ret < 0) {
        error = StrFmt(
            "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such "
            "as bit_rate, rate, width or height. %s",
            ost.file_index, ost.index, GetMediaTypeName(enc_ctx->codec_type).c_str(), kSeeTheLog);
        return ret;
    }
    if (ost.enc->type == AVMEDIA_TYPE_AUDIO && !(ost.enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(ost.filter->filter, static_cast<unsigned>(enc_ctx->frame_size));
    AddOpenedEncoder(enc_ctx);
    assert_avoptions(ost.encoder_opts.get());
    if (enc_ctx->bit_rate && enc_ctx->bit_rate < 1000)
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
    if (avcodec_parameters_from_context(ost.st->codecpar, enc_ctx) < 0)
        RaiseError("Error initializing the output stream codec context.");
    // The encoder's buffer and rate figures, and what the source stream says of
    // its picture (a display matrix: the picture is not turned here).
    if (!CopySideData(enc_ctx->coded_side_data, enc_ctx->nb_coded_side_data, *ost.st) ||
        (ist &&
         !CopySideData(ist->st->side_data, ist->st->nb_side_data, *ost.st, AV_PKT_DATA_CPB_PROPERTIES))) {
        error = "av_mallocz() failed";
        return AVERROR(ENOMEM);
    }
    ost.st->time_base = av_add_q(enc_ctx->time_base, AVRational{0, 1});
    return 0;
}

int TCustomFFmpeg::SetStreamParameters(OutputStream& ost, std::string& error) {
    if (!ost.attachment_filename.empty()) return 0; // its file is the stream's whole content
    if (const int ret = av_opt_set_dict(ost.enc_ctx, ost.encoder_opts.Ref()); ret < 0) {
        error = "Error setting up codec context options.";
        FFLogger().LogText(this, TLogLevel::llFatal, error);
        return ret;
    }
    if (avcodec_parameters_from_context(ost.st->codecpar, ost.enc_ctx) < 0)
        RaiseError("Error initializing the output stream codec context.");
    ost.st->time_base = av_add_q(ost.enc_ctx->time_base, AVRational{0, 1});
    return 0;
}

int TCustomFFmpeg::InitBitstreamFilters(size_t index, std::string& error) {
    AVStream* st = output_streams[index]->st;
    if (output_streams[index]->bsf_ctx.empty()) return 0;
    // Every joined copy of the stream filters what the first group's does.
    AVCodecParametersPtr source(avcodec_parameters_alloc());
    if (!source || avcodec_parameters_copy(source.get(), st->codecpar) < 0) {
        error = "av_mallocz() failed";
        return AVERROR(ENOMEM);
    }
    const size_t step = JoinMode ? static_cast<size_t>(JoinStreamCount) : output_streams.size();
    for (size_t k = index; k < output_streams.size(); k += step) {
        OutputStream& ost = *output_streams[k];
        const AVCodecParameters* par = source.get();
        AVRational tb = st->time_base;
        for (AVBSFContextPtr& owner : ost.bsf_ctx) {
            AVBSFContext* bsf = owner.get();
            int ret = avcodec_parameters_copy(bsf->par_in, par);
            bsf->time_base_in = tb;
            if (ret >= 0) ret = SetBitstreamFilterOptions(ost, *bsf, error);
            if (ret >= 0) ret = av_bsf_init(bsf);
            if (ret < 0) {
                if (error.empty())
                    error =
                        print_error(StrFmt("Error initializing bitstream filter %s", bsf->filter->name), ret);
                return ret;
            }
            par = bsf->par_out;
            tb = bsf->time_base_out;
        }
        if (k == index) {
            if (avcodec_parameters_copy(st->codecpar, par) < 0) {
                error = "av_mallocz() failed";
                return AVERROR(ENOMEM);
            }
            st->time_base = tb;
        }
    }
    return 0;
}

// The argument given with a filter's name: its options as "key=value:key=value".
int TCustomFFmpeg::SetBitstreamFilterOptions(const OutputStream& ost, AVBSFContext& bsf, std::string& error) {
    const AVDictionaryEntry* arg =
        av_dict_get(ost.bsf_args.get(), bsf.filter->name, nullptr, AV_DICT_MATCH_CASE);
    if (!arg) return 0;
    TAVDict options;
    int ret = av_dict_parse_string(options.Ref(), arg->value, "=", ":", 0);
    if (ret >= 0) ret = av_opt_set_dict2(&bsf, options.Ref(), AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 && av_dict_count(options.get()) > 0) ret = AVERROR_OPTION_NOT_FOUND;
    if (ret < 0)
        error = StrFmt("Invalid options \"%s\" for bitstream filter %s of output stream #%d:%d", arg->value,
                       bsf.filter->name, ost.file_index, ost.index);
    return ret;
}

int TCustomFFmpeg::init_input_stream(InputStream& ist, std::string& error) {
    ist.next_pts = ist.next_dts = AV_NOPTS_VALUE;
    if (!ist.decoding_needed) return 0;
    AVCodecContext* dec_ctx = ist.dec_ctx.get();
    if (!ist.dec) {
        error = StrFmt("Decoder (codec %s) not found for input stream #%d:%d",
                       avcodec_get_name(ist.st->codecpar->codec_id), ist.file_index, ist.st->index);
        return AVERROR(EINVAL);
    }
    // What the filters were built from, before the decoder sets what it gives;
    // a decoded frame that differs rebuilds them.
    if (dec_ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        ist.resample_width = dec_ctx->width;
        ist.resample_height = dec_ctx->height;
        ist.resample_pix_fmt = dec_ctx->pix_fmt;
    } else if (dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        ist.resample_sample_fmt = dec_ctx->sample_fmt;
        ist.resample_sample_rate = dec_ctx->sample_rate;
        ist.resample_ch_layout.Assign(dec_ctx->ch_layout);
    }
    dec_ctx->opaque = &ist;
    dec_ctx->get_format = ChooseSoftwareFormat;
    DeclareCallbacksThreadSafe(dec_ctx);
    if (dec_ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ist.decoding_needed & DECODING_FOR_OST)) {
        // An encoder needs to know when each subtitle ends.
        av_dict_set(ist.decoder_opts.Ref(), "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
        if (ist.decoding_needed & DECODING_FOR_FILTER)
            FFLogger().LogText(
                this, TLogLevel::llWarning,
                "Warning using DVB subtitles for filtering and output at the same time is not fully "
                "supported, also see -compute_edt [0|1]");
    }
    av_dict_set(ist.decoder_opts.Ref(), "threads", "auto", AV_DICT_DONT_OVERWRITE);
    const int ret = avcodec_open2(dec_ctx, ist.dec, ist.decoder_opts.Ref());
    if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental();
    if (ret < 0) {
        error = StrFmt("Error while opening decoder for input stream #%d:%d : %s", ist.file_index,
                       ist.st->index, print_error("", ret).c_str());
        return ret;
    }
    AddOpenedDecoder(dec_ctx);
    assert_avoptions(ist.decoder_opts.get());
    return 0;
}

void TCustomFFmpeg::set_encoder_id(OutputFile& of, OutputStream& ost) {
    if (av_dict_get(ost.st->metadata, "encoder", nullptr, 0)) return;
    int format_flags = 0;
    int codec_flags = 0;
    if (const AVDictionaryEntry* e = av_dict_get(of.opts.get(), "fflags", nullptr, 0))
        format_flags = EvalFlags(of.ctx, "fflags", e->value);
    if (const AVDictionaryEntry* e = av_dict_get(ost.encoder_opts.get(), "flags", nullptr, 0))
        codec_flags = EvalFlags(ost.enc_ctx, "flags", e->value);
    const bool bitexact = (format_flags & AVFMT_FLAG_BITEXACT) || (codec_flags & AV_CODEC_FLAG_BITEXACT);
    const std::string text = (bitexact ? std::string("Lavc ") : CodecLibraryIdent() + " ") + ost.enc->name;
    av_dict_set(&ost.st->metadata, "encoder", text.c_str(), AV_DICT_DONT_OVERWRITE);
}

bool TCustomFFmpeg::WaitsForFirstFrame(const OutputStream& ost) {
    return ost.encoding_needed && ost.filter && ost.enc && ost.enc->type == AVMEDIA_TYPE_VIDEO;
}

void TCustomFFmpeg::init_output_stream_wrapper(OutputStream& ost, const AVFrame* frame) {
    if (ost.initialized) return;
    const OutputFile& of = *output_files[ost.file_index];
    std::string error;
    if (frame) SetEncoderFromFirstFrame(ost, *frame);
    int ret = OpenEncoder(ost, error);
    if (ret >= 0) ret = InitBitstreamFilters(static_cast<size_t>(of.ost_index + ost.index), error);
    ost.initialized = 1;
    if (ret >= 0) ret = check_init_output_file(ost.file_index, error);
    if (ret < 0) RaiseError(error.empty() ? print_error("Error initializing output stream", ret) : error);
}

void TCustomFFmpeg::SetEncoderFromFirstFrame(OutputStream& ost, const AVFrame& frame) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    enc_ctx->color_range = frame.color_range;
    enc_ctx->color_primaries = frame.color_primaries;
    enc_ctx->color_trc = frame.color_trc;
    enc_ctx->colorspace = frame.colorspace;
    enc_ctx->chroma_sample_location = frame.chroma_location;
    const bool forcedTop = (enc_ctx->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
                           ost.top_field_first >= 0;
    const bool topFirst = forcedTop ? ost.top_field_first != 0 : frame.top_field_first != 0;
    enc_ctx->field_order = FieldOrderOf(frame.interlaced_frame != 0, topFirst, enc_ctx->codec_id);
    // A field order asked for wins.
    if (ost.top_field_first == 0) enc_ctx->field_order = AV_FIELD_BB;
    if (ost.top_field_first == 1) enc_ctx->field_order = AV_FIELD_TT;
}

int TCustomFFmpeg::WriteHeaders(std::string& error) {
    // Joined groups share the first file's muxer: one header.
    const size_t files = JoinMode ? 1 : output_files.size();
    for (size_t i = 0; i < files; i++)
        if (const int ret = check_init_output_file(static_cast<int>(i), error); ret < 0) return ret;
    return 0;
}

int TCustomFFmpeg::check_init_output_file(int file_index, std::string& error) {
    OutputFile& of = *output_files[file_index];
    const auto streams = output_streams.begin() + of.ost_index;
    const auto end = streams + of.ctx->nb_streams;
    if (!std::all_of(streams, end, [](const auto& ost) { return ost->initialized != 0; })) return 0;
    if (const int ret = OpenWaitingOutput(of, error); ret < 0) return ret;
    of.ctx->interrupt_callback = WriteInterrupt;
    WriteStartTime = Now();
    const int ret = avformat_write_header(of.ctx, of.opts.Ref());
    if (ret < 0) {
        error = StrFmt("Could not write header for output file #%d (incorrect codec parameters ?): %s",
                       file_index, print_error("", ret).c_str());
        return AVERROR(EINVAL);
    }
    of.header_written = 1;
    print_sdp();
    for (auto it = streams; it != end; ++it) {
        OutputStream& ost = **it;
        auto& queue = ost.muxing_queue;
        if (queue.empty()) {
            ost.mux_timebase = ost.st->time_base;
            continue;
        }
        // What was kept of the waiting packets' times is in the time base before the header.
        const AVRational before = queue.front().time_base;
        const AVRational after = ost.st->time_base;
        ost.written_dts.Rescale(before, after);
        if (ost.copy_end_pts != AV_NOPTS_VALUE)
            ost.copy_end_pts = av_rescale_q(ost.copy_end_pts, before, after);
        for (; !queue.empty(); queue.pop_front()) {
            AVPacket& pkt = *queue.front().pkt;
            av_packet_rescale_ts(&pkt, before, after);
            MuxPacket(of.ctx, pkt, ost);
        }
    }
    return 0;
}

int TCustomFFmpeg::OpenWaitingOutput(OutputFile& of, std::string& error) {
    if (of.ctx->pb || (of.ctx->oformat->flags & AVFMT_NOFILE)) return 0;
    FFLogger().LogFmt(this, TLogLevel::llWarning, "Output file %s is a FIFO: waiting for its reader.",
                      of.ctx->url);
    TFifoReaderWait reader;
    WriteStartTime = Now();
    if (const int ret = reader.Wait(of.ctx->url, ConnectInterrupt); ret < 0) {
        error = print_error(of.ctx->url, ret);
        return ret;
    }
    if (OpenOutputIO(of, of.ctx->url) < 0) {
        error = LastError;
        return AVERROR(EIO);
    }
    return 0;
}

void TCustomFFmpeg::print_sdp() {
    std::vector<AVFormatContext*> rtp;
    const size_t files = JoinMode ? 1 : output_files.size();
    for (size_t i = 0; i < files; i++)
        if (!output_files[i]->header_written) return;
    for (size_t i = 0; i < files; i++)
        if (std::strcmp(output_files[i]->ctx->oformat->name, "rtp") == 0) rtp.push_back(output_files[i]->ctx);
    if (rtp.empty() || (rtp.size() < files && sdp_filename.empty())) return;
    char sdp[16384] = {};
    av_sdp_create(rtp.data(), static_cast<int>(rtp.size()), sdp, sizeof sdp);
    if (sdp_filename.empty()) {
        FFLogger().LogText(this, TLogLevel::llInfo, std::string("SDP:\r\n") + sdp);
        return;
    }
    AVIOContext* pb = nullptr;
    WriteStartTime = Now();
    if (avio_open2(&pb, sdp_filename.c_str(), AVIO_FLAG_WRITE, &WriteInterrupt, nullptr) < 0) {
        FFLogger().LogFmt(this, TLogLevel::llError, "Failed to open sdp file \"%s\"", sdp_filename.c_str());
        return;
    }
    AVIOContextPtr file(pb);
    avio_printf(pb, "SDP:\n%s", sdp);
}

void TCustomFFmpeg::report_new_stream(int file_index, const AVPacket& pkt) {
    InputFile& file = *input_files[file_index];
    if (pkt.stream_index < file.nb_streams_warn) return;
    const AVStream* st = file.ctx->streams[pkt.stream_index];
    FFLogger().LogFmt(this, TLogLevel::llWarning, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss",
                      av_get_media_type_string(st->codecpar->codec_type), file_index, pkt.stream_index,
                      pkt.pos, av_ts2timestr(pkt.dts, &st->time_base).c_str());
    file.nb_streams_warn = pkt.stream_index + 1;
}

void TCustomFFmpeg::DumpStreamMapping() {
    for (size_t i = 0; i < (JoinMode ? 1 : output_files.size()); i++)
        av_dump_format(output_files[i]->ctx, static_cast<int>(i), output_files[i]->url.c_str(), 1);
    auto info = [this](const std::string& line) { FFLogger().LogText(this, TLogLevel::llInfo, line); };
    const bool severalGraphs = filtergraphs.size() > 1;
    auto graphSuffix = [&](const FilterGraph& fg) {
        return severalGraphs ? StrFmt(" (graph %d)", fg.index) : std::string();
    };
    info("Stream mapping:");
    for (auto& fg : filtergraphs) {
        if (fg->graph_desc.empty()) continue;
        for (auto& ifilter : fg->inputs)
            info(StrFmt("  Stream #%d:%d (%s) -> %s", ifilter->ist->file_index, ifilter->ist->st->index,
                        ifilter->ist->dec ? ifilter->ist->dec->name : "?", ifilter->name.c_str()) +
                 graphSuffix(*fg));
    }
    for (auto& ostOwner : output_streams) {
        const OutputStream& ost = *ostOwner;
        if (!ost.attachment_filename.empty()) {
            info(StrFmt("  File %s -> Stream #%d:%d", ost.attachment_filename.c_str(), ost.file_index,
                        ost.index));
            continue;
        }
        if (ost.filter && !ost.filter->graph->graph_desc.empty()) {
            info(StrFmt("  %s", ost.filter->name.c_str()) + graphSuffix(*ost.filter->graph) +
                 StrFmt(" -> Stream #%d:%d (%s)", ost.file_index, ost.index, ost.enc ? ost.enc->name : "?"));
            continue;
        }
        if (ost.source_index < 0) continue;
        const InputStream& ist = *input_streams[ost.source_index];
        std::string line =
            StrFmt("  Stream #%d:%d -> #%d:%d", ist.file_index, ist.st->index, ost.file_index, ost.index);
        if (ost.sync_ist && ost.sync_ist != &ist)
            line += StrFmt(" [sync #%d:%d]", ost.sync_ist->file_index, ost.sync_ist->st->index);
        if (ost.stream_copy)
            line += " (copy)";
        else
            line += StrFmt(" (%s (%s) -> %s (%s))", CodecNameOf(ist.dec), ImplementationName(ist.dec),
                           CodecNameOf(ost.enc), ImplementationName(ost.enc));
        info(line);
    }
}

} // namespace rvn
