// The conversion's filtergraphs: simple graphs between one input and one output
// stream and complex graphs from the user's description, with their sources
// and sinks, the filters that older options stand for, the time window and the
// formats the encoder takes. Arguments are built as texts of any length, with
// "." in numbers and pixel formats named by their symbols.

#include <cinttypes>
#include <cstring>
#include <utility>

#include "converter/FFmpegOpt.h"
#include "platform/ReadFileGuard.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace rvn {

namespace {

// A channel layout as filters take it: the mask of a native order, else its name.
std::string LayoutArg(const AVChannelLayout& layout) {
    // The mask is only meaningful for a native order; stereo, front left and front right, gives
    // "0x3". A custom or ambisonic order keeps other data in the same union, so those go by name.
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) return StrFmt("0x%" PRIx64, layout.u.mask);
    return ChannelLayoutName(layout);
}

// Joins the items with "|".
std::string JoinBars(const std::vector<std::string>& items) {
    std::string text;
    // The bar goes before every item but the first, so "a" and "b" give "a|b" with nothing to cut
    // off at the end. An empty list gives an empty text.
    for (const std::string& item : items)
        text += (text.empty() ? "" : "|") + item;
    return text;
}

// These three have full-range twins (the YUVJ formats) with the same memory layout, so a mix-up
// would show as wrong contrast and not as an error.
bool IsLimitedRangeYUV(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUV444P;
}

// The pixel formats an encoder takes at its compliance level. The JPEG encoders
// list limited-range YUV as well, which they accept only below normal
// compliance; there the fixed lists apply.
std::vector<AVPixelFormat> EncoderPixFmts(const AVCodecContext* enc_ctx, const AVCodec* codec) {
    static constexpr AVPixelFormat mjpeg_formats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                      AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P};
    static constexpr AVPixelFormat ljpeg_formats[] = {
        AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
        AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_BGRA};
    const bool jpeg = codec->id == AV_CODEC_ID_MJPEG || codec->id == AV_CODEC_ID_LJPEG;
    // Lower values are more lenient: normal is 0, unofficial -1, experimental -2. The level is
    // read from the context, so a "strict" option must already have been applied to it;
    // choose_pix_fmts does that first.
    if (jpeg && enc_ctx->strict_std_compliance < FF_COMPLIANCE_NORMAL) {
        if (codec->id == AV_CODEC_ID_MJPEG) return {std::begin(mjpeg_formats), std::end(mjpeg_formats)};
        return {std::begin(ljpeg_formats), std::end(ljpeg_formats)};
    }
    std::vector<AVPixelFormat> formats;
    // The codec's list ends with AV_PIX_FMT_NONE and may be absent altogether, in which case the
    // result is empty. For the JPEG encoders at normal compliance or stricter, the limited-range
    // entries are dropped here.
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; p++)
        if (!jpeg || !IsLimitedRangeYUV(*p)) formats.push_back(*p);
    return formats;
}

// av_get_pix_fmt_name returns null for an unknown or unset format. The fallback keeps null out of
// the "%s" arguments and the std::string built from the result.
std::string PixFmtName(AVPixelFormat format) {
    const char* name = av_get_pix_fmt_name(format);
    return name ? name : "none";
}

// Counts streams by type alone, so a cover picture stored as a video stream counts as well.
bool HasVideoStream(const AVFormatContext* ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; i++)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
    return false;
}

} // namespace

// Joins one input and one output stream through a new graph and registers it. The graph owns both
// ends, while the streams keep plain pointers to them, so the graph must outlive their use. No
// lavfi graph is built yet: configure_filtergraph does that, and knows a simple graph by its
// graph_desc, left empty here.
FilterGraph* TCustomFFmpegOpt::init_simple_filtergraph(InputStream& ist, OutputStream& ost) {
    auto fg = std::make_unique<FilterGraph>();
    // Taken before the graph is appended, so the index equals its position in filtergraphs.
    fg->index = static_cast<int>(filtergraphs.size());
    auto ofilter = std::make_unique<OutputFilter>();
    ofilter->ost = &ost;
    ofilter->graph = fg.get();
    // The plain pointer is taken before ownership moves into the graph. Moving a unique_ptr does
    // not move the object it points to, so the pointer stays valid.
    ost.filter = ofilter.get();
    fg->outputs.push_back(std::move(ofilter));
    auto ifilter = std::make_unique<InputFilter>();
    ifilter->ist = &ist;
    ifilter->graph = fg.get();
    ist.filters.push_back(ifilter.get());
    fg->inputs.push_back(std::move(ifilter));
    filtergraphs.push_back(std::move(fg));
    return filtergraphs.back().get();
}

std::string TCustomFFmpegOpt::describe_filter_link(const AVFilterInOut* inout, bool in) {
    const AVFilterContext* ctx = inout->filter_ctx;
    std::string name = ctx->filter->name;
    const unsigned nb_pads = in ? ctx->nb_inputs : ctx->nb_outputs;
    // The pad name is added only where the filter has several pads on that side and its own name
    // would be ambiguous: the first input of overlay becomes "overlay:main", while a scale filter
    // is just "scale".
    if (nb_pads > 1)
        name +=
            std::string(":") + avfilter_pad_get_name(in ? ctx->input_pads : ctx->output_pads, inout->pad_idx);
    return name;
}

// Binds one open input pad of a complex graph to an input stream. A labelled pad names its file
// and stream; an unlabelled one takes the first stream of its type not yet in use. Failures raise
// an error instead of returning a code. It appends to fg.inputs, so it must run once per pad, in
// pad order, because configure_filtergraph later pairs pads and entries by position.
void TCustomFFmpegOpt::init_input_filter(FilterGraph& fg, AVFilterInOut* in) {
    const AVMediaType type = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        RaiseError("Only video and audio filters supported currently.");
    InputStream* ist = nullptr;
    if (in->name) {
        char* p = nullptr;
        // The number ends where p points, and the rest is the stream specifier: "1:a:0" gives file
        // 1 and, after the colon is skipped, "a:0".
        const long file_idx = std::strtol(in->name, &p, 0);
        // Checked before the index is used on input_files just below.
        if (file_idx < 0 || file_idx >= static_cast<long>(input_files.size()))
            RaiseErrorFmt("Invalid file index %d in filtergraph description %s.", static_cast<int>(file_idx),
                          fg.graph_desc.c_str());
        const InputFile& file = *input_files[file_idx];
        AVFormatContext* s = file.ctx.get();
        const char* spec = *p == ':' ? p + 1 : p;
        for (unsigned i = 0; i < s->nb_streams && !ist; i++) {
            const AVMediaType stream_type = s->streams[i]->codecpar->codec_type;
            // A video pad also accepts a subtitle stream, whose pictures are drawn on a canvas
            // that sub2video_prepare sets up.
            if (stream_type != type && !(stream_type == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO))
                continue;
            // Only 1 means a match; 0 and negative error codes both count as none. input_streams
            // is one flat list over all files, so the stream's number is added to the file's first
            // position: with ist_index 3, stream 2 of the file is entry 5.
            if (check_stream_specifier(s, s->streams[i], spec) == 1)
                ist = input_streams[file.ist_index + i].get();
        }
        if (!ist)
            RaiseErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", spec,
                          fg.graph_desc.c_str());
    } else {
        for (auto& candidate : input_streams)
            if (candidate->st->codecpar->codec_type == type && candidate->discard) {
                // A stream that is still discarded has no user yet. Because it is marked as used
                // further down, two unlabelled video pads get two different streams.
                ist = candidate.get();
                break;
            }
        if (!ist)
            RaiseErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s",
                          in->pad_idx, in->filter_ctx->name);
    }
    ist->discard = 0;
    // The flag is added to those already set, so other reasons for decoding this stream are kept.
    ist->decoding_needed |= DECODING_FOR_FILTER;
    // Tells the demuxer to deliver this stream's packets, without which the filter would get no
    // input.
    ist->st->discard = AVDISCARD_NONE;
    auto ifilter = std::make_unique<InputFilter>();
    ifilter->ist = ist;
    ifilter->graph = &fg;
    ist->filters.push_back(ifilter.get());
    fg.inputs.push_back(std::move(ifilter));
}

// Creates a filter in the graph and hangs it on the end of the chain given by last and padIdx.
// Both move on to the new filter only on success. The graph owns the filter from its creation, so
// a failed link needs no cleanup here.
int TCustomFFmpegOpt::LinkFilter(FilterGraph& fg, AVFilterContext*& last, int& padIdx, const char* filterName,
                                 const std::string& instanceName, const std::string& args) {
    AVFilterContext* filter = nullptr;
    int ret = avfilter_graph_create_filter(&filter, avfilter_get_by_name(filterName), instanceName.c_str(),
                                           args.c_str(), nullptr, fg.graph.get());
    if (ret < 0) return ret;
    ret = avfilter_link(last, static_cast<unsigned>(padIdx), filter, 0);
    if (ret < 0) return ret;
    last = filter;
    // The chain may have started at another output pad of a user's filter, but the filters added
    // here continue from their first output.
    padIdx = 0;
    return 0;
}

int TCustomFFmpegOpt::InsertInputAutoFilter(FilterGraph& fg, InputStream& ist, AVFilterContext*& last,
                                            const char* optName, const char* filterName,
                                            const std::string& args) {
    FFLogger().LogFmt(this, TLogLevel::llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", optName,
                      filterName, args.c_str());
    // The chain at this point ends in a source or in a filter added by LinkFilter, so its free
    // output is pad 0.
    int padIdx = 0;
    return LinkFilter(
        fg, last, padIdx, filterName,
        StrFmt("graph %d %s for input stream %d:%d", fg.index, filterName, ist.file_index, ist.st->index),
        args);
}

// Appends a trim or atrim filter to the chain for a time window. INT64_MAX as duration means no
// limit and AV_NOPTS_VALUE as start means no cut at the front; with both, the chain is left
// untouched and the call succeeds. As in LinkFilter, the chain end moves only on success.
int TCustomFFmpegOpt::insert_trim(int64_t start_time, int64_t duration, AVFilterContext** last_filter,
                                  int* pad_idx, const std::string& filter_name) {
    if (duration == INT64_MAX && start_time == AV_NOPTS_VALUE) return 0;
    // The type comes from the pad the filter will hang on, so callers need not say whether the
    // chain carries pictures or sound.
    const AVMediaType type = avfilter_pad_get_type((*last_filter)->output_pads, *pad_idx);
    const char* name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";
    const AVFilter* trim = avfilter_get_by_name(name);
    if (!trim) {
        FFLogger().LogFmt(this, TLogLevel::llError, "%s filter not present, cannot limit recording time.",
                          name);
        return AVERROR_FILTER_NOT_FOUND;
    }
    // Allocated without being started, because the options must be set before avfilter_init_str
    // runs.
    AVFilterContext* ctx = avfilter_graph_alloc_filter((*last_filter)->graph, trim, filter_name.c_str());
    if (!ctx) return AVERROR(ENOMEM);
    int ret = 0;
    // The options belong to the filter's private data, a child object of the context, so the
    // search has to include children. They take whole numbers, which avoids writing the times as
    // text and parsing them back.
    if (duration != INT64_MAX) ret = av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 && start_time != AV_NOPTS_VALUE)
        ret = av_opt_set_int(ctx, "starti", start_time, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        FFLogger().LogFmt(this, TLogLevel::llError, "Error configuring the %s filter", name);
        return ret;
    }
    ret = avfilter_init_str(ctx, nullptr);
    if (ret < 0) return ret;
    ret = avfilter_link(*last_filter, static_cast<unsigned>(*pad_idx), ctx, 0);
    if (ret < 0) return ret;
    *last_filter = ctx;
    *pad_idx = 0;
    return 0;
}

// Gives a subtitle stream the size and pixel format of a picture source. It writes them into the
// decoder context, where configure_input_video_filter reads them, so it must run before that
// method builds the source's arguments.
int TCustomFFmpegOpt::sub2video_prepare(InputStream& ist) {
    int w = ist.dec_ctx->width;
    int h = ist.dec_ctx->height;
    if (!(w && h)) {
        // The canvas takes the size of the file's largest picture.
        const AVFormatContext* avf = input_files[ist.file_index]->ctx.get();
        for (unsigned i = 0; i < avf->nb_streams; i++)
            if (avf->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                // Width and height are maximised separately: streams of 1920x800 and 1280x1080
                // give a canvas of 1920x1080.
                w = std::max(w, avf->streams[i]->codecpar->width);
                h = std::max(h, avf->streams[i]->codecpar->height);
            }
        if (!(w && h)) {
            // Reached when the file has no video of known size. Taking the maximum keeps a side
            // that is already known: a width of 1000 with no height becomes 1000x576.
            w = std::max(w, 720);
            h = std::max(h, 576);
        }
        FFLogger().LogFmt(this, TLogLevel::llInfo, "sub2video: using %dx%d canvas", w, h);
    }
    ist.sub2video.w = ist.dec_ctx->width = ist.resample_width = w;
    ist.sub2video.h = ist.dec_ctx->height = ist.resample_height = h;
    ist.resample_pix_fmt = ist.dec_ctx->pix_fmt = AV_PIX_FMT_BGRA;
    // A repeated configuration replaces the frame of the previous one.
    ist.sub2video.frame.reset(av_frame_alloc());
    if (!ist.sub2video.frame) return AVERROR(ENOMEM);
    // The lowest 64-bit value, so no timestamp compares as earlier than this starting point.
    ist.sub2video.last_pts = INT64_MIN;
    return 0;
}

// Puts a source in front of one open input pad and links the two, by the pad's type. The pad
// description is stored first, so the name is set even when the call fails.
int TCustomFFmpegOpt::configure_input_filter(FilterGraph& fg, InputFilter& ifilter, AVFilterInOut* in) {
    ifilter.name = describe_filter_link(in, true);
    // Filters work on decoded frames, so a stream without a decoder cannot feed one.
    if (!ifilter.ist->dec) {
        FFLogger().LogFmt(this, TLogLevel::llError, "No decoder for stream #%d:%d, filtering impossible",
                          ifilter.ist->file_index, ifilter.ist->st->index);
        return AVERROR_DECODER_NOT_FOUND;
    }
    switch (avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
        return configure_input_video_filter(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
        return configure_input_audio_filter(fg, ifilter, in);
    default:
        // For complex graphs init_input_filter has already refused pads of other types.
        RaiseError("Never occur");
    }
}

namespace {

// The time window of an input: from its start time (when seeking is accurate)
// for its recording time.
struct TTrimWindow {
    // AV_NOPTS_VALUE when nothing is to be cut at the front.
    int64_t start;
    // INT64_MAX when the length is not limited; insert_trim tests for both values.
    int64_t duration;
};

// Without copied timestamps the window starts at 0. With them it starts at the seek time, plus the
// file's own start unless startAtZero is set. In microseconds, a seek to 10000000 in a file
// starting at 1400000 gives 11400000, or 10000000 with startAtZero. With no seek time, or with
// inaccurate seeking, the offset is dropped and no start is set.
TTrimWindow InputTrimWindow(const InputFile& f, bool copyTs, bool startAtZero) {
    int64_t tsoffset = 0;
    if (copyTs) {
        tsoffset = f.start_time == AV_NOPTS_VALUE ? 0 : f.start_time;
        if (!startAtZero && f.ctx->start_time != AV_NOPTS_VALUE) tsoffset += f.ctx->start_time;
    }
    const bool fromStart = f.start_time != AV_NOPTS_VALUE && f.accurate_seek;
    return {fromStart ? tsoffset : AV_NOPTS_VALUE, f.recording_time};
}

} // namespace

// Last step of both input chains: adds the trim for the file's window, if there is one, and links
// the chain to the pad of the user's filter. The chain end passed in must have its free output at
// pad 0.
int TCustomFFmpegOpt::FinishInputFilter(const InputStream& ist, AVFilterContext* last, AVFilterInOut* in) {
    const TTrimWindow window = InputTrimWindow(*input_files[ist.file_index], copy_ts, start_at_zero);
    int pad_idx = 0;
    int ret = insert_trim(window.start, window.duration, &last, &pad_idx,
                          StrFmt("trim for input stream %d:%d", ist.file_index, ist.st->index));
    if (ret < 0) return ret;
    return avfilter_link(last, 0, in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

// Builds the chain buffer, setpts, yadif, trim and then the user's pad; the middle three are added
// only when needed. The buffer source must describe the decoded frames exactly, so its arguments
// come from the decoder context.
int TCustomFFmpegOpt::configure_input_video_filter(FilterGraph& fg, InputFilter& ifilter, AVFilterInOut* in) {
    InputStream& ist = *ifilter.ist;
    const InputFile& f = *input_files[ist.file_index];
    if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        FFLogger().LogText(this, TLogLevel::llError, "Cannot connect video filter to audio input");
        return AVERROR(EINVAL);
    }
    // With a forced frame rate one tick lasts one frame: 25/1 gives a time base of 1/25. It
    // belongs together with the setpts filter below, which numbers the frames 0, 1, 2 in these
    // ticks.
    const AVRational tb = ist.framerate.num ? av_inv_q(ist.framerate) : ist.st->time_base;
    AVRational fr = ist.framerate;
    if (!fr.num) fr = av_guess_frame_rate(f.ctx.get(), ist.st, nullptr);
    if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        // Must come before the arguments are built, since it fills in the width, height and pixel
        // format they use.
        int ret = sub2video_prepare(ist);
        if (ret < 0) return ret;
    }
    // An aspect ratio given by the container wins over the one from the decoder.
    AVRational sar =
        ist.st->sample_aspect_ratio.num ? ist.st->sample_aspect_ratio : ist.dec_ctx->sample_aspect_ratio;
    // A zero denominator would be an invalid ratio; 0/1 stands for unknown.
    if (!sar.den) sar = AVRational{0, 1};
    // Frames copied back from a hardware decoder arrive in the retrieved format, which can differ
    // from the format of the decoder context.
    const AVPixelFormat pix_fmt = ist.hwaccel_retrieved_pix_fmt != AV_PIX_FMT_NONE
                                      ? ist.hwaccel_retrieved_pix_fmt
                                      : ist.dec_ctx->pix_fmt;
    std::string args =
        StrFmt("video_size=%dx%d:pix_fmt=%s:time_base=%d/%d:pixel_aspect=%d/%d", ist.dec_ctx->width,
               ist.dec_ctx->height, PixFmtName(pix_fmt).c_str(), tb.num, tb.den, sar.num, sar.den);
    // An unknown rate is left out, so that the source does not announce a rate of zero.
    if (fr.num && fr.den) args += StrFmt(":frame_rate=%d/%d", fr.num, fr.den);
    const std::string name =
        StrFmt("graph %d input from stream %d:%d", fg.index, ist.file_index, ist.st->index);
    int ret = avfilter_graph_create_filter(&ifilter.filter, avfilter_get_by_name("buffer"), name.c_str(),
                                           args.c_str(), nullptr, fg.graph.get());
    if (ret < 0) return ret;

    AVFilterContext* last_filter = ifilter.filter;
    int pad_idx = 0;
    // "N" replaces each timestamp by the frame's number, which forces the constant rate whatever
    // the input's timestamps were.
    if (ist.framerate.num) {
        ret = LinkFilter(fg, last_filter, pad_idx, "setpts",
                         StrFmt("force CFR for input from stream %d:%d", ist.file_index, ist.st->index), "N");
        if (ret < 0) return ret;
    }
    if (do_deinterlace) {
        ret = LinkFilter(fg, last_filter, pad_idx, "yadif",
                         StrFmt("deinterlace input from stream %d:%d", ist.file_index, ist.st->index), "");
        if (ret < 0) return ret;
    }
    return FinishInputFilter(ist, last_filter, in);
}

// Builds the chain abuffer, aresample, volume, trim and then the user's pad, again adding the
// middle ones only when an option asks for them.
int TCustomFFmpegOpt::configure_input_audio_filter(FilterGraph& fg, InputFilter& ifilter, AVFilterInOut* in) {
    InputStream& ist = *ifilter.ist;
    if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        FFLogger().LogText(this, TLogLevel::llError, "Cannot connect audio filter to non audio input");
        return AVERROR(EINVAL);
    }
    const AVCodecContext* dec = ist.dec_ctx.get();
    const char* sample_fmt = av_get_sample_fmt_name(dec->sample_fmt);
    // One tick lasts one sample: at 48000 Hz the time base is 1/48000, so timestamps can name any
    // sample exactly.
    std::string args = StrFmt("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, dec->sample_rate,
                              dec->sample_rate, sample_fmt ? sample_fmt : "none");
    // An unspecified order has a channel count but no layout to name, so then only the count is
    // passed.
    if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        args += ":channel_layout=" + LayoutArg(dec->ch_layout);
    else
        args += StrFmt(":channels=%d", dec->ch_layout.nb_channels);
    const std::string name =
        StrFmt("graph %d input from stream %d:%d", fg.index, ist.file_index, ist.st->index);
    int ret = avfilter_graph_create_filter(&ifilter.filter, avfilter_get_by_name("abuffer"), name.c_str(),
                                           args.c_str(), nullptr, fg.graph.get());
    if (ret < 0) return ret;

    AVFilterContext* last_filter = ifilter.filter;
    if (audio_sync_method > 0) {
        std::string resample = StrFmt("async=%d", audio_sync_method);
        // Passed on only when it differs from the default. The comparison uses a float constant,
        // since 0.1 as a double is a slightly different number.
        if (audio_drift_threshold != 0.1f)
            resample += ":min_hard_comp=" + FixedText(audio_drift_threshold, 6);
        // Asks for a stream starting at 0, with a late start filled by silence. A graph rebuilt in
        // mid-stream must not do this, as it would fill from 0 up to the current time. With a
        // method of 1000 the first build gets "async=1000:first_pts=0" at the default threshold.
        if (!fg.reconfiguration) resample += ":first_pts=0";
        ret = InsertInputAutoFilter(fg, ist, last_filter, "-async", "aresample", resample);
        if (ret < 0) return ret;
    }
    // 256 is full volume, so 128 becomes 0.5. The division by 256.0 matters: in whole numbers
    // every value below 256 would turn into 0.
    if (audio_volume != 256) {
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "-vol has been deprecated. Use the volume audio filter instead.");
        ret =
            InsertInputAutoFilter(fg, ist, last_filter, "-vol", "volume", FixedText(audio_volume / 256.0, 6));
        if (ret < 0) return ret;
    }
    return FinishInputFilter(ist, last_filter, in);
}

int TCustomFFmpegOpt::configure_output_filter(FilterGraph& fg, OutputFilter& ofilter, AVFilterInOut* out) {
    ofilter.name = describe_filter_link(out, false);
    switch (avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
        return configure_output_video_filter(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO:
        return configure_output_audio_filter(fg, ofilter, out);
    default:
        RaiseError("Never occur");
    }
}

// Builds the chain from the user's pad through scale, format and trim to a buffersink. The sink is
// created first but linked last, when the end of the chain is known.
int TCustomFFmpegOpt::configure_output_video_filter(FilterGraph& fg, OutputFilter& ofilter,
                                                    AVFilterInOut* out) {
    OutputStream& ost = *ofilter.ost;
    const OutputFile& of = *output_files[ost.file_index];
    const std::string name = StrFmt("output stream %d:%d", ost.file_index, ost.index);
    int ret = avfilter_graph_create_filter(&ofilter.filter, avfilter_get_by_name("buffersink"), name.c_str(),
                                           nullptr, nullptr, fg.graph.get());
    if (ret < 0) return ret;

    AVFilterContext* last_filter = out->filter_ctx;
    // The user's filter can have several outputs, so the chain starts at this pad and not at 0.
    int pad_idx = out->pad_idx;
    const AVCodecContext* enc = ost.enc_ctx;
    // One side is enough: scale takes a 0 as the input's own size. An encoder size of 1280x720
    // with flags of 4 gives "1280:720:flags=0x4".
    if (enc->width || enc->height) {
        ret = LinkFilter(
            fg, last_filter, pad_idx, "scale",
            StrFmt("scaler for output stream %d:%d", ost.file_index, ost.index),
            StrFmt("%d:%d:flags=0x%X", enc->width, enc->height, static_cast<unsigned>(ost.sws_flags)));
        if (ret < 0) return ret;
    }
    // No value means that any format will do, and then no format filter is added.
    if (const std::optional<std::string> pix_fmts = choose_pix_fmts(ost, fg.graph.get())) {
        ret =
            LinkFilter(fg, last_filter, pad_idx, "format",
                       StrFmt("pixel format for output stream %d:%d", ost.file_index, ost.index), *pix_fmts);
        if (ret < 0) return ret;
    }
    // This window belongs to the output file and comes on top of the one applied at the input.
    ret = insert_trim(of.start_time, of.recording_time, &last_filter, &pad_idx,
                      StrFmt("trim for output stream %d:%d", ost.file_index, ost.index));
    if (ret < 0) return ret;
    return avfilter_link(last_filter, static_cast<unsigned>(pad_idx), ofilter.filter, 0);
}

// Builds the chain from the user's pad through pan, aformat, apad and trim to an abuffersink. The
// order matters: channels are mapped before the format is fixed, and the trim comes last so that
// it also cuts the silence added by apad.
int TCustomFFmpegOpt::configure_output_audio_filter(FilterGraph& fg, OutputFilter& ofilter,
                                                    AVFilterInOut* out) {
    OutputStream& ost = *ofilter.ost;
    const OutputFile& of = *output_files[ost.file_index];
    AVCodecContext* enc = ost.enc_ctx;
    const std::string name = StrFmt("output stream %d:%d", ost.file_index, ost.index);
    int ret = avfilter_graph_create_filter(&ofilter.filter, avfilter_get_by_name("abuffersink"), name.c_str(),
                                           nullptr, nullptr, fg.graph.get());
    if (ret < 0) return ret;
    // Lets the sink accept any number of channels, including audio without a known layout.
    ret = av_opt_set_int(ofilter.filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) return ret;

    AVFilterContext* last_filter = out->filter_ctx;
    int pad_idx = out->pad_idx;
    if (!ost.audio_channels_map.empty()) {
        TChannelLayout layout;
        // The map has one entry per output channel, so its size picks the layout: two entries give
        // stereo.
        av_channel_layout_default(layout.Ref(), static_cast<int>(ost.audio_channels_map.size()));
        std::string pan = LayoutArg(layout.get());
        // Each entry is the source channel of output channel i. The map {1, 0} swaps a stereo pair
        // as "0x3|c0=c1|c1=c0". An entry of -1 gets no term, which leaves that output channel
        // silent.
        for (size_t i = 0; i < ost.audio_channels_map.size(); i++)
            if (ost.audio_channels_map[i] != -1)
                pan += StrFmt("|c%d=c%d", static_cast<int>(i), ost.audio_channels_map[i]);
        FFLogger().LogFmt(this, TLogLevel::llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.",
                          "-map_channel", "pan", pan.c_str());
        ret = LinkFilter(fg, last_filter, pad_idx, "pan", "pan", pan);
        if (ret < 0) return ret;
    }
    // A bare channel count is turned into the default layout for that count, so that
    // choose_channel_layouts below has a definite layout to demand. The count is saved first
    // because the uninit call clears it.
    if (enc->ch_layout.nb_channels && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = enc->ch_layout.nb_channels;
        av_channel_layout_uninit(&enc->ch_layout);
        av_channel_layout_default(&enc->ch_layout, channels);
    }
    const std::optional<std::string> sample_fmts = choose_sample_fmts(ost);
    const std::optional<std::string> sample_rates = choose_sample_rates(ost);
    const std::optional<std::string> channel_layouts = choose_channel_layouts(ost);
    if (sample_fmts || sample_rates || channel_layouts) {
        std::string args;
        if (sample_fmts) args += "sample_fmts=" + *sample_fmts + ":";
        if (sample_rates) args += "sample_rates=" + *sample_rates + ":";
        if (channel_layouts) args += "channel_layouts=" + *channel_layouts + ":";
        // Every part ends with a colon and at least one part is present, so this removes exactly
        // the last one: "sample_fmts=s16:sample_rates=44100".
        args.pop_back();
        ret = LinkFilter(fg, last_filter, pad_idx, "aformat",
                         StrFmt("audio format for output stream %d:%d", ost.file_index, ost.index), args);
        if (ret < 0) return ret;
    }
    // Padding can go on without end, so it is added only where the output stops at its shortest
    // stream and there is a video stream to set that end.
    if (!ost.apad.empty() && of.shortest && HasVideoStream(of.ctx)) {
        FFLogger().LogFmt(this, TLogLevel::llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.",
                          "-apad", "apad", ost.apad.c_str());
        ret = LinkFilter(fg, last_filter, pad_idx, "apad", "apad", ost.apad);
        if (ret < 0) return ret;
    }
    ret = insert_trim(of.start_time, of.recording_time, &last_filter, &pad_idx,
                      StrFmt("trim for output stream %d:%d", ost.file_index, ost.index));
    if (ret < 0) return ret;
    return avfilter_link(last_filter, static_cast<unsigned>(pad_idx), ofilter.filter, 0);
}

namespace {

// Ends a free pad of a trial graph with a source or sink of its kind, whose
// pictures or samples are of a common format; false for a pad of another kind.
bool EndPadOnTrial(AVFilterGraph* graph, AVFilterContext* filter, int pad, bool input) {
    const AVMediaType type = avfilter_pad_get_type(input ? filter->input_pads : filter->output_pads, pad);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
    const bool video = type == AVMEDIA_TYPE_VIDEO;
    const char* kind = input ? (video ? "buffer" : "abuffer") : (video ? "buffersink" : "abuffersink");
    // The sources need a complete description before they start, so fixed values stand in for a
    // real input. Sinks take no arguments.
    const char* arguments =
        !input  ? nullptr
        : video ? "video_size=320x240:pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1:frame_rate=25"
                : "sample_rate=44100:sample_fmt=fltp:channel_layout=stereo:time_base=1/44100";
    AVFilterContext* end = nullptr;
    if (avfilter_graph_create_filter(&end, avfilter_get_by_name(kind), nullptr, arguments, nullptr, graph) <
        0)
        return false;
    // Links run from output to input, so a source is linked towards the filter and a sink away
    // from it. The end's own pad is 0 in both cases.
    return (input ? avfilter_link(end, 0, filter, static_cast<unsigned>(pad))
                  : avfilter_link(filter, static_cast<unsigned>(pad), end, 0)) >= 0;
}

// Parses the graph, which starts its filters, and configures it with its
// free pads ended, since some filters read their files only when their
// links are configured (vidstabtransform's "input", selectivecolor's
// "psfile", showcqt's "axisfile"). False when the graph does not parse.
bool ConfigureGraphOnTrial(const std::string& description) {
    // Owns all filters created below, so every return frees the whole trial.
    const AVFilterGraphPtr graph(avfilter_graph_alloc());
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    if (!graph || avfilter_graph_parse2(graph.get(), description.c_str(), &inputs, &outputs) < 0)
        return false;
    const AVFilterInOutPtr inputsOwner(inputs);
    const AVFilterInOutPtr outputsOwner(outputs);
    bool ended = true;
    // Stops at the first pad that cannot be ended. The graph is then not configured, since
    // configuring fails on an unlinked pad.
    for (AVFilterInOut* cur = inputs; cur && ended; cur = cur->next)
        ended = EndPadOnTrial(graph.get(), cur->filter_ctx, cur->pad_idx, true);
    for (AVFilterInOut* cur = outputs; cur && ended; cur = cur->next)
        ended = EndPadOnTrial(graph.get(), cur->filter_ctx, cur->pad_idx, false);
    // The result is ignored on purpose: parsing has succeeded, and the attempt itself is what
    // makes the filters open their files.
    if (ended) avfilter_graph_config(graph.get(), nullptr);
    return true;
}

} // namespace

// Starts the filters of a description without any media and throws them away again, so only what
// they do while starting matters. The graph is tried as a whole first; if it does not parse, each
// filter is started alone. No failure is reported to the caller.
void TCustomFFmpegOpt::StartFiltersOnTrial(const std::string& description) {
    // Both objects act for as long as they live, so they stand before the first filter starts and
    // last until the method returns.
    const ReadFileGuard::TWritesNothing writesNothing;
    const TQuietLibraryLines quiet;
    if (ConfigureGraphOnTrial(description)) return;
    const AVFilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) return;
    // One by one, so that a filter that fails to start (one that would write
    // a file, say) keeps none of the others from starting.
    for (const TGraphFilter& filter : FiltersOfGraph(description)) {
        // An unknown name gives null and the filter is skipped. The contexts belong to the graph
        // and go with it, and a failed start is passed over.
        const AVFilter* kind = avfilter_get_by_name(filter.name.c_str());
        AVFilterContext* context = kind ? avfilter_graph_alloc_filter(graph.get(), kind, nullptr) : nullptr;
        if (context)
            avfilter_init_str(context, filter.arguments.empty() ? nullptr : filter.arguments.c_str());
    }
}

// Builds the lavfi graph, and builds it anew on each later call. A simple graph is finished in one
// call. A complex one takes two: the first binds its inputs to streams and keeps its open outputs
// in out_tmp; the second, once the outputs have their streams, links the sinks and configures the
// graph. An early return leaves a partly built graph behind.
int TCustomFFmpegOpt::configure_filtergraph(FilterGraph& fg) {
    const bool simple = fg.graph_desc.empty();
    // Must be read before the graph is replaced below, since the absence of a graph is what marks
    // the first call.
    const bool init = !fg.graph;
    // Frees the previous graph with all its filters, so filter pointers stored by an earlier call
    // are dead until the configure methods set them again.
    fg.graph.reset(avfilter_graph_alloc());
    if (!fg.graph) return AVERROR(ENOMEM);
    AVFilterGraph* graph = fg.graph.get();

    // These options must be set before parsing, because the parser hands the scaler flags to the
    // scale filters it creates.
    if (simple) {
        const OutputStream& ost = *fg.outputs[0]->ost;
        std::string scaler = StrFmt("flags=0x%X", static_cast<unsigned>(ost.sws_flags));
        const AVDictionaryEntry* e = nullptr;
        // Passing the previous entry back walks through the whole dictionary. The walk ends with e
        // at null, which is also the starting point the next loop needs.
        while ((e = av_dict_get(ost.sws_dict.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
            scaler += StrFmt(":%s=%s", e->key, e->value);
        // The graph frees this text with the library's own allocator, so it has to be an av_strdup
        // copy.
        graph->scale_sws_opts = av_strdup(scaler.c_str());
        std::string resampler;
        while ((e = av_dict_get(ost.swr_opts.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
            resampler += StrFmt("%s=%s:", e->key, e->value);
        // The pairs are written as "key=value:", so the last colon has to go; with no options the
        // graph keeps its default.
        if (!resampler.empty()) {
            resampler.pop_back();
            av_opt_set(graph, "aresample_swr_opts", resampler.c_str(), 0);
        }
        if ((e = av_dict_get(ost.encoder_opts.get(), "threads", nullptr, 0)))
            av_opt_set(graph, "threads", e->value, 0);
    }

    const std::string& description = simple ? fg.outputs[0]->ost->avfilter : fg.graph_desc;
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int ret = avfilter_graph_parse2(graph, description.c_str(), &inputs, &outputs);
    // The parser hands both lists over to the caller, and the owners free them on every return
    // below.
    AVFilterInOutPtr inputsOwner(inputs);
    AVFilterInOutPtr outputsOwner(outputs);
    if (ret < 0) return ret;
    // A list is of length one when it exists and has no next entry; a source-only description, for
    // example, has no input and is refused here.
    if (simple && (!inputs || inputs->next || !outputs || outputs->next)) {
        FFLogger().LogFmt(this, TLogLevel::llError,
                          "Simple filtergraph \"%s\" does not have exactly one input and output.",
                          description.c_str());
        return AVERROR(EINVAL);
    }

    // Binding is done on the first call only. Repeating it would append the inputs a second time
    // and claim further streams.
    if (!simple && init)
        for (AVFilterInOut* cur = inputs; cur; cur = cur->next)
            init_input_filter(fg, cur);
    size_t i = 0;
    // Pads and fg.inputs are paired by position. This holds on later calls because the same
    // description yields its open pads in the same order.
    for (AVFilterInOut* cur = inputs; cur; cur = cur->next, i++)
        if ((ret = configure_input_filter(fg, *fg.inputs[i], cur)) < 0) return ret;

    if (simple || !init) {
        i = 0;
        for (AVFilterInOut* cur = outputs; cur; cur = cur->next, i++)
            if ((ret = configure_output_filter(fg, *fg.outputs[i], cur)) < 0) return ret;
        // Formats are negotiated here, which needs every pad to be linked, so it comes after both
        // loops.
        if ((ret = avfilter_graph_config(graph, nullptr)) < 0) return ret;
    } else {
        // The output streams are made from these pads when the output file is opened.
        AVFilterInOut* cur = outputsOwner.release();
        while (cur) {
            // Each entry is cut from the list before it gets its own owner. Freeing an entry frees
            // all that follow it, so entries still chained together would be freed twice.
            AVFilterInOut* next = std::exchange(cur->next, nullptr);
            auto ofilter = std::make_unique<OutputFilter>();
            ofilter->graph = &fg;
            ofilter->out_tmp.reset(cur);
            fg.outputs.push_back(std::move(ofilter));
            cur = next;
        }
    }
    // From now on a build counts as a rebuild, which keeps configure_input_audio_filter from
    // asking for a start at 0 again.
    fg.reconfiguration = 1;

    for (auto& ofilter : fg.outputs) {
        const OutputStream* ost = ofilter->ost;
        // Most audio encoders take frames of a fixed size, 1024 samples for AAC for example, so
        // the sink has to cut the audio to that size. Outputs of a complex graph have no stream on
        // the first call and are passed over.
        if (ost && ofilter->filter && ost->enc && ost->enc->type == AVMEDIA_TYPE_AUDIO &&
            !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            av_buffersink_set_frame_size(ofilter->filter, static_cast<unsigned>(ost->enc_ctx->frame_size));
    }
    return 0;
}

// Compares addresses, so it finds this very stream object and not one with equal properties.
bool TCustomFFmpegOpt::ist_in_filtergraph(const FilterGraph& fg, const InputStream& ist) {
    for (const auto& ifilter : fg.inputs)
        if (ifilter->ist == &ist) return true;
    return false;
}

// Returns the target when the encoder takes it or names no formats, else the closest format it
// takes. The nearest one is found by keeping the better of two at each step.
AVPixelFormat TCustomFFmpegOpt::choose_pixel_fmt(AVCodecContext* enc_ctx, const AVCodec* codec,
                                                 AVPixelFormat target) {
    if (!codec || !codec->pix_fmts) return target;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
    // Formats with alpha have an even number of components: 4 for YUVA or RGBA, 2 for grey with
    // alpha, against 3 and 1 without. The flag makes a loss of alpha count in the comparison.
    const int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (AVPixelFormat format : EncoderPixFmts(enc_ctx, codec)) {
        best = av_find_best_pix_fmt_of_2(best, format, target, has_alpha, nullptr);
        if (format == target) return target;
    }
    // An unset target is no choice of the user's, so it is replaced without a warning.
    if (target != AV_PIX_FMT_NONE)
        FFLogger().LogFmt(this, TLogLevel::llWarning,
                          "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                          PixFmtName(target).c_str(), codec->name, PixFmtName(best).c_str());
    return best;
}

// Keeps the context's sample format if the encoder lists it and otherwise sets the first one
// listed, writing the result into the context.
void TCustomFFmpegOpt::choose_sample_fmt(AVCodecContext* enc_ctx, const AVCodec* codec) {
    if (!codec || !codec->sample_fmts) return;
    for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        if (*p == enc_ctx->sample_fmt) return;
    // Warns when a lossless encoder would get narrower samples than asked for, such as 16 bits (2
    // bytes) in place of 32 bits (4 bytes).
    if ((codec->capabilities & AV_CODEC_CAP_LOSSLESS) && av_get_sample_fmt_name(enc_ctx->sample_fmt) &&
        av_get_bytes_per_sample(enc_ctx->sample_fmt) > av_get_bytes_per_sample(codec->sample_fmts[0]))
        FFLogger().LogText(this, TLogLevel::llError, "Conversion will not be lossless.");
    // An unset format has no name, so it is replaced without a warning.
    if (const char* name = av_get_sample_fmt_name(enc_ctx->sample_fmt))
        FFLogger().LogFmt(this, TLogLevel::llWarning,
                          "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                          name, codec->name, av_get_sample_fmt_name(codec->sample_fmts[0]));
    enc_ctx->sample_fmt = codec->sample_fmts[0];
}

// Gives the argument of the format filter: a single name when the format is fixed, a list joined
// with bars when the graph may choose, or no value when nothing restricts it.
std::optional<std::string> TCustomFFmpegOpt::choose_pix_fmts(OutputStream& ost, AVFilterGraph* graph) {
    AVCodecContext* enc = ost.enc_ctx;
    // Must come first, because EncoderPixFmts reads the compliance level from the context.
    if (const AVDictionaryEntry* strict = av_dict_get(ost.encoder_opts.get(), "strict", nullptr, 0))
        av_opt_set(enc, "strict", strict->value, 0);
    if (ost.keep_pix_fmt) {
        // With automatic conversion off, a format that does not fit makes configuring the graph
        // fail instead of being converted unnoticed.
        avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
        if (enc->pix_fmt == AV_PIX_FMT_NONE) return std::nullopt;
        return PixFmtName(enc->pix_fmt);
    }
    if (enc->pix_fmt != AV_PIX_FMT_NONE) return PixFmtName(choose_pixel_fmt(enc, ost.enc, enc->pix_fmt));
    if (!ost.enc || !ost.enc->pix_fmts) return std::nullopt;
    // With no format set, all formats the encoder takes are offered, and the negotiation in
    // avfilter_graph_config picks one.
    std::vector<std::string> names;
    for (AVPixelFormat format : EncoderPixFmts(enc, ost.enc))
        names.push_back(PixFmtName(format));
    return JoinBars(names);
}

std::optional<std::string> TCustomFFmpegOpt::choose_sample_fmts(const OutputStream& ost) {
    const AVCodecContext* enc = ost.enc_ctx;
    // A format already set in the context is demanded alone; the encoder's list is offered only
    // when none is set.
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) return av_get_sample_fmt_name(enc->sample_fmt);
    if (!ost.enc || !ost.enc->sample_fmts) return std::nullopt;
    std::vector<std::string> names;
    for (const AVSampleFormat* p = ost.enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        names.push_back(av_get_sample_fmt_name(*p));
    return JoinBars(names);
}

std::optional<std::string> TCustomFFmpegOpt::choose_sample_rates(const OutputStream& ost) {
    const AVCodecContext* enc = ost.enc_ctx;
    if (enc->sample_rate) return std::to_string(enc->sample_rate);
    if (!ost.enc || !ost.enc->supported_samplerates) return std::nullopt;
    std::vector<std::string> rates;
    // The list of rates ends with 0, which is also why a rate of 0 in the context means unset.
    for (const int* p = ost.enc->supported_samplerates; *p; p++)
        rates.push_back(std::to_string(*p));
    return JoinBars(rates);
}

std::optional<std::string> TCustomFFmpegOpt::choose_channel_layouts(const OutputStream& ost) {
    const AVCodecContext* enc = ost.enc_ctx;
    // A bare channel count does not name a layout, so it does not count as a choice;
    // configure_output_audio_filter replaces such counts before it calls this.
    if (enc->ch_layout.nb_channels && enc->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        return LayoutArg(enc->ch_layout);
    if (!ost.enc || !ost.enc->ch_layouts) return std::nullopt;
    std::vector<std::string> layouts;
    // The list ends with an entry of zero channels. Each layout is written by LayoutArg, so stereo
    // appears as "0x3".
    for (const AVChannelLayout* p = ost.enc->ch_layouts; p->nb_channels; p++)
        layouts.push_back(LayoutArg(*p));
    return JoinBars(layouts);
}

} // namespace rvn
