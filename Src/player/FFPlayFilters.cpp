// The filter graphs of the decoder threads: the player's own source and sink,
// a crop to even size, the filters that turn a rotated picture upright, and
// the user's filter text.

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "platform/Exception.h"
#include "player/FFPlay.h"

namespace rvn {

// Joins the source to the sink, through the filter text or directly, and then configures the whole
// graph. Both ends must already be in the graph. For the video graph sink_ctx is the first of the
// inserted filters, not the buffer sink itself.
int configure_player_filtergraph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                                 AVFilterContext* sink_ctx) {
    // Counted before parsing, so that the swaps below know where the parsed filters begin. With
    // three filters a b c and two parsed ones p q, the list a b c p q becomes p q c a b. Without
    // text nothing is added and nothing is swapped.
    const unsigned nb_filters = graph->nb_filters;
    int ret;
    if (filtergraph) {
        AVFilterInOutPtr outputs(avfilter_inout_alloc());
        AVFilterInOutPtr inputs(avfilter_inout_alloc());
        if (!outputs || !inputs) return AVERROR(ENOMEM);
        // The names are seen from outside the text: the source's open output feeds the text's
        // input "in", and the text's output "out" feeds the sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_ctx;
        outputs->pad_idx = 0;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_ctx;
        inputs->pad_idx = 0;
        // The parser consumes list entries and rewrites both pointers, so the holders let go first
        // and then take back whatever is left, on failure too.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        ret = avfilter_graph_parse_ptr(graph, filtergraph, &in, &out, nullptr);
        inputs.reset(in);
        outputs.reset(out);
        if (ret < 0) return ret;
    } else {
        ret = avfilter_link(source_ctx, 0, sink_ctx, 0);
        if (ret < 0) return ret;
    }
    // The parsed filters go first, so that they are initialised in order.
    for (unsigned i = 0; i < graph->nb_filters - nb_filters; i++)
        std::swap(graph->filters[i], graph->filters[i + nb_filters]);
    return avfilter_graph_config(graph, nullptr);
}

// Chains are built backwards from the sink: the new filter's output is linked to *last, and the
// new filter then becomes *last. The filter inserted first therefore runs last. On failure *last
// keeps its value.
bool insert_filter(AVFilterGraph* graph, AVFilterContext** last, const char* name, const char* args) {
    const std::string instance = std::string("ffplay_") + name;
    AVFilterContext* filt_ctx = nullptr;
    if (avfilter_graph_create_filter(&filt_ctx, avfilter_get_by_name(name), instance.c_str(), args, nullptr,
                                     graph) < 0)
        return false;
    if (avfilter_link(filt_ctx, 0, *last, 0) < 0) return false;
    *last = filt_ctx;
    return true;
}

// Clockwise rotation in degrees needed to show the picture upright. A display matrix wins over the
// "rotate" tag; its angle is counterclockwise, hence the minus sign.
double get_rotation(const AVStream* st) {
    double theta = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    } else {
        const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0);
        if (!tag) return 0;
        const char* end = tag->value + std::strlen(tag->value);
        // Text after the number is ignored, while a tag that does not start with a number counts
        // as no rotation.
        if (std::from_chars(tag->value, end, theta).ec != std::errc()) return 0;
    }
    // A matrix that cannot be inverted gives NaN as its angle.
    if (std::isnan(theta)) return 0;
    // The 0.9 makes an angle just short of a full turn come out near zero: 359.5 gives -0.5, which
    // insert_rotation leaves alone, while -90 gives 270.
    return theta - 360 * std::floor(theta / 360 + 0.9 / 360); // into [0, 360)
}

namespace {

// The filters that turn the picture upright, in front of *last.
bool insert_rotation(AVFilterGraph* graph, AVFilterContext** last, double theta) {
    if (std::fabs(theta - 90) < 1.0) return insert_filter(graph, last, "transpose", "clock");
    if (std::fabs(theta - 180) < 1.0)
        return insert_filter(graph, last, "hflip", nullptr) && insert_filter(graph, last, "vflip", nullptr);
    if (std::fabs(theta - 270) < 1.0) return insert_filter(graph, last, "transpose", "cclock");
    // Other angles go through the rotate filter, which takes radians: 45 is passed as "45*PI/180".
    // to_chars ignores the locale, so the decimal separator is always a point.
    if (std::fabs(theta) > 1.0) {
        char number[32];
        auto [end, ec] = std::to_chars(number, number + sizeof(number), theta);
        return insert_filter(graph, last, "rotate", (std::string(number, end) + "*PI/180").c_str());
    }
    return true;
}

int create_filter(AVFilterContext** ctx, const char* filter, const char* name, const std::string& args,
                  AVFilterGraph* graph) {
    return avfilter_graph_create_filter(ctx, avfilter_get_by_name(filter), name,
                                        args.empty() ? nullptr : args.c_str(), nullptr, graph);
}

} // namespace

// The filters are inserted from the sink backwards, so a picture passes them in the reverse of the
// order below: user text, deinterlacer, rotation, scale, crop, sink. Deinterlacing has to come
// before rotation, while the fields are still horizontal lines. On failure the filter pointers in
// is stay as they were.
int configure_video_filters(TCustomPlayer* player, AVFilterGraph* graph, VideoState* is, const char* vfilters,
                            const AVFrame* frame) {
    const AVRational fr = av_guess_frame_rate(is->ic, is->video_st, nullptr);
    // These flags go to the scalers that the graph inserts by itself for format conversion, so
    // they must be set before it is configured.
    const std::string sws = StrFmt("flags=%" PRId64, player->sws_flags);
    int ret = av_opt_set(graph, "scale_sws_opts", sws.c_str(), 0);
    if (ret < 0) return ret;
    const AVRational tb = is->video_st.load()->time_base;
    const AVRational sar = is->viddec.avctx ? is->viddec.avctx->sample_aspect_ratio
                                            : is->video_st.load()->codecpar->sample_aspect_ratio;
    // Size and format come from the frame itself. An aspect ratio of 0/0 is written as 0/1, which
    // means unknown, as a zero denominator would not be a valid ratio.
    std::string args = StrFmt("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                              frame->height, frame->format, tb.num, tb.den, sar.num, std::max(sar.den, 1));
    if (fr.num && fr.den) args += StrFmt(":frame_rate=%d/%d", fr.num, fr.den);

    AVFilterContext* filt_src = nullptr;
    AVFilterContext* filt_out = nullptr;
    if ((ret = create_filter(&filt_src, "buffer", "ffplay_buffer", args, graph)) < 0) return ret;
    if ((ret = create_filter(&filt_out, "buffersink", "ffplay_buffersink", "", graph)) < 0) return ret;
    // The sink accepts this one format; configuring the graph adds a conversion where a picture
    // arrives in another.
    const AVPixelFormat pix_fmts[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    if ((ret = av_opt_set_int_list(filt_out, "pix_fmts", pix_fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN)) <
        0)
        return ret;

    AVFilterContext* last = filt_out;
    // The chroma planes of YUV420P have half the width and height, so odd sides lose a pixel:
    // 1919x1081 becomes 1918x1080.
    if (!insert_filter(graph, &last, "crop", "floor(in_w/2)*2:floor(in_h/2)*2")) return AVERROR(EINVAL);
    // A side of one pixel would be cropped to nothing: it is drawn two wide.
    if ((frame->width < 2 || frame->height < 2) &&
        !insert_filter(graph, &last, "scale", "max(iw,2):max(ih,2)"))
        return AVERROR(EINVAL);
    if (player->autorotate && !insert_rotation(graph, &last, get_rotation(is->video_st)))
        return AVERROR(EINVAL);
    if (player->deinterlace && !insert_filter(graph, &last, "yadif", nullptr)) return AVERROR(EINVAL);

    if (vfilters && *vfilters) {
        FFLogger().LogFmt(player, TLogLevel::llInfo, "Parse filters: %s", vfilters);
        ret = configure_player_filtergraph(graph, vfilters, filt_src, last);
    } else {
        ret = configure_player_filtergraph(graph, nullptr, filt_src, last);
    }
    if (ret < 0) return ret;
    // Stored only once the graph is configured. The graph owns both filters, so the pointers are
    // valid no longer than it is.
    is->in_video_filter = filt_src;
    is->out_video_filter = filt_out;
    return 0;
}

namespace {

// "key=value:key=value" of the resampler options; empty without any.
std::string join_swr_opts(const AVDictionary* opts) {
    std::string text;
    const AVDictionaryEntry* e = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches each entry, and passing the previous one
    // back steps through the dictionary.
    while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)))
        text += std::string(text.empty() ? "" : ":") + e->key + "=" + e->value;
    return text;
}

} // namespace

int configure_audio_filters(TCustomPlayer* player, VideoState* is, const char* afilters,
                            bool force_output_format) {
    // This frees the previous graph and the filters that in_audio_filter and out_audio_filter may
    // still point to; they are usable again only after success.
    is->agraph.reset(avfilter_graph_alloc());
    if (!is->agraph) return AVERROR(ENOMEM);
    AVFilterGraph* graph = is->agraph.get();
    int ret =
        av_opt_set(graph, "aresample_swr_opts", join_swr_opts(player->Options.swr_opts.get()).c_str(), 0);
    if (ret < 0) return ret;

    const AudioParams& src = is->audio_filter_src;
    // The time base is one sample, as in the timestamps that receive_frame gives audio frames:
    // 1/48000 at 48000 Hz.
    std::string args = StrFmt("sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d", src.freq,
                              av_get_sample_fmt_name(src.fmt), src.channels(), 1, src.freq);
    if (src.channel_layout.Known()) args += ":channel_layout=" + ChannelLayoutName(src.channel_layout.get());

    AVFilterContext* filt_asrc = nullptr;
    AVFilterContext* filt_asink = nullptr;
    // Drops the half-built graph together with the filters already created in it.
    const auto fail = [is](int code) {
        is->agraph.reset();
        return code;
    };
    if ((ret = create_filter(&filt_asrc, "abuffer", "ffplay_abuffer", args, graph)) < 0) return fail(ret);
    if ((ret = create_filter(&filt_asink, "abuffersink", "ffplay_abuffersink", "", graph)) < 0)
        return fail(ret);
    const AVSampleFormat sample_fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    if ((ret = av_opt_set_int_list(filt_asink, "sample_fmts", sample_fmts, AV_SAMPLE_FMT_NONE,
                                   AV_OPT_SEARCH_CHILDREN)) < 0 ||
        (ret = av_opt_set_int(filt_asink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0)
        return fail(ret);
    // With a forced format the sink takes just the rate and layout of audio_tgt, so the permission
    // for any channel count is withdrawn again. Otherwise both follow from the source and the
    // filters.
    if (force_output_format) {
        const int sample_rates[] = {is->audio_tgt.freq, -1};
        if ((ret = av_opt_set_int(filt_asink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0 ||
            (ret = av_opt_set(filt_asink, "ch_layouts",
                              ChannelLayoutName(is->audio_tgt.channel_layout.get()).c_str(),
                              AV_OPT_SEARCH_CHILDREN)) < 0 ||
            (ret = av_opt_set_int_list(filt_asink, "sample_rates", sample_rates, -1,
                                       AV_OPT_SEARCH_CHILDREN)) < 0)
            return fail(ret);
    }
    if (afilters && *afilters) FFLogger().LogFmt(player, TLogLevel::llInfo, "Parse afilters: %s", afilters);
    ret = configure_player_filtergraph(graph, afilters && *afilters ? afilters : nullptr, filt_asrc,
                                       filt_asink);
    if (ret < 0) return fail(ret);
    is->in_audio_filter = filt_asrc;
    is->out_audio_filter = filt_asink;
    return 0;
}

// True when the formats differ. Mono S16 and S16P compare as equal; in stereo they differ.
bool cmp_audio_fmts(AVSampleFormat fmt1, int64_t channel_count1, AVSampleFormat fmt2,
                    int64_t channel_count2) {
    // A mono stream's planar and packed formats are the same layout in memory.
    if (channel_count1 == 1 && channel_count2 == 1)
        return av_get_packed_sample_fmt(fmt1) != av_get_packed_sample_fmt(fmt2);
    return channel_count1 != channel_count2 || fmt1 != fmt2;
}

// Keeps the layout only if its order is specified and its count matches channels. A 5.1 layout
// with channels at 2 yields an unspecified layout of two channels.
TChannelLayout get_valid_channel_layout(const AVChannelLayout& layout, int channels) {
    TChannelLayout valid;
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels == channels) {
        valid.Assign(layout);
    } else {
        valid.Ref()->order = AV_CHANNEL_ORDER_UNSPEC;
        valid.Ref()->nb_channels = channels;
    }
    return valid;
}

// The division truncates toward zero: 7 gives 6 and -3 gives -2.
int round_to_even(int value) {
    return value / 2 * 2;
}

// Takes alpha, red, green and blue from the highest byte to the lowest and returns alpha, Y, U and
// V in the same places. Opaque white, 0xFFFFFFFF, becomes 0xFFEB8080.
uint32_t rgba_to_ayuv(uint32_t argb) {
    const int a = static_cast<int>(argb >> 24);
    const int r = static_cast<int>((argb >> 16) & 0xFF);
    const int g = static_cast<int>((argb >> 8) & 0xFF);
    const int b = static_cast<int>(argb & 0xFF);
    // Fixed point with 10 fraction bits; >> rounds toward minus infinity.
    const int y = (263 * r + 517 * g + 101 * b + 16896) >> 10;
    // The weights cancel out for grey, leaving 128. Pure blue gives (450 * 255 + 511) >> 10 = 112,
    // so U is 240.
    const int u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
    const int v = ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128;
    // Y stays within 16 to 235 and U and V within 16 to 240, so the masks cut nothing off.
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(y & 0xFF) << 16 |
           static_cast<uint32_t>(u & 0xFF) << 8 | static_cast<uint32_t>(v & 0xFF);
}

} // namespace rvn
