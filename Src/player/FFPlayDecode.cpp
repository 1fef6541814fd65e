// The decoder threads: audio frames through the audio graph into the sample
// queue, pictures through the video graph into the picture queue, bitmap
// subtitles with their palettes in YUV into the subtitle queue.

#include <cmath>

#include "media/AVCodecStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "player/FFPlay.h"

namespace rvn {

namespace {

// The lookup gives null for a value outside the known formats, such as the starting -2 of
// last_format; "none" stands in because a std::string must not be built from null.
std::string pix_fmt_text(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "none";
}

std::string sample_fmt_text(int format) {
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return name ? name : "none";
}

// Moves a filtered (or, without filters, decoded) audio frame into the sample
// queue; sound that ends before the target of an exact seek is dropped. False
// when the queue was aborted.
bool queue_audio_frame(VideoState* is, AVFrame* frame, AVRational tb) {
    // NAN marks a frame without a timestamp, so it can't be mistaken for time 0. Otherwise ticks
    // become seconds: pts 96000 in a time base of 1/48000 gives 2.0.
    const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
    // Length in seconds from the sample count: 1024 samples at 48000 Hz last about 0.0213 s.
    const double duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
    if (audio_before_exact_seek_target(is, pts, duration)) {
        // A dropped frame counts as success, so the caller goes on decoding; the unref leaves the
        // frame empty for its next use.
        av_frame_unref(frame);
        return true;
    }
    QueuedFrame* af = frame_queue_peek_writable(&is->sampq);
    if (!af) return false;
    af->pts = pts;
    af->pos = frame->pkt_pos;
    // The serial of the packet the decoder is on travels with the frame, so that sound from before
    // a seek can be told from sound after it.
    af->serial = is->auddec.pkt_serial;
    af->duration = duration;
    // Moves the buffers without copying samples and resets the source frame. Everything needed
    // from the frame must therefore be read before this line.
    av_frame_move_ref(af->frame.get(), frame);
    frame_queue_push(&is->sampq);
    return true;
}

// The audio graph is rebuilt when the decoded format differs from what it was
// built for; it is always forced to the device's format (audio_tgt), also for
// the first frame, so that the output path gets what the device was opened for.
int reconfigure_audio_graph(TCustomPlayer* player, VideoState* is, const AVFrame* frame, int& last_serial) {
    AudioParams& src = is->audio_filter_src;
    // The same normalising call is used in audio_format_changed. If only one side did it, a frame
    // with an incomplete layout would differ from the stored one each time and force a rebuild per
    // frame.
    const TChannelLayout dec_layout =
        get_valid_channel_layout(frame->ch_layout, frame->ch_layout.nb_channels);
    FFLogger().LogFmt(
        player, TLogLevel::llDebug,
        "Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d to rate:%d ch:%d fmt:%s "
        "layout:%s serial:%d",
        src.freq, src.channels(), sample_fmt_text(src.fmt).c_str(),
        ChannelLayoutName(src.channel_layout.get()).c_str(), last_serial, frame->sample_rate,
        frame->ch_layout.nb_channels, sample_fmt_text(frame->format).c_str(),
        ChannelLayoutName(dec_layout.get()).c_str(), is->auddec.pkt_serial);
    // src refers to the stored state itself, so the old values had to be logged before this point.
    // configure_audio_filters is not given the frame; the new input format has to be in place
    // before it is called.
    src.fmt = static_cast<AVSampleFormat>(frame->format);
    src.channel_layout = dec_layout;
    src.freq = frame->sample_rate;
    last_serial = is->auddec.pkt_serial;
    const std::string afilters = player->GetAFilters();
    return configure_audio_filters(player, is, afilters.c_str(), true);
}

// True when sample format, channel count, layout or rate differs from what the graph was built
// for. A new serial alone, as after a seek, counts only when reconfigure_on_serial is set.
bool audio_format_changed(TCustomPlayer* player, VideoState* is, const AVFrame* frame, int last_serial) {
    const AudioParams& src = is->audio_filter_src;
    const TChannelLayout dec_layout =
        get_valid_channel_layout(frame->ch_layout, frame->ch_layout.nb_channels);
    return cmp_audio_fmts(src.fmt, src.channels(), static_cast<AVSampleFormat>(frame->format),
                          frame->ch_layout.nb_channels) ||
           av_channel_layout_compare(&src.channel_layout.get(), &dec_layout.get()) != 0 ||
           src.freq != frame->sample_rate ||
           (player->reconfigure_on_serial && is->auddec.pkt_serial != last_serial);
}

} // namespace

// Decodes until an error or an aborted queue ends the loop. Each frame goes straight to
// queue_audio_frame, or into the graph, whose output is then drained into the same function. The
// single AVFrame serves as decoder output, graph input and graph output in turn.
int audio_thread(VideoState* is) {
    TCustomPlayer* player = is->owner;
    AVFramePtr frame(av_frame_alloc());
    if (!frame) return AVERROR(ENOMEM);
    int last_serial = -1;
    // Makes the first frame build the graph even if its format already equals audio_filter_src.
    bool graph_forced = false;
    int ret = 0;
    do {
        const int got_frame = decoder_decode_frame(player, is, &is->auddec, frame.get(), nullptr);
        if (got_frame < 0) return -1;
        // In a do-while loop, continue jumps to the condition below, not to the top. It passes
        // there because ret still holds 0, a non-negative result, EAGAIN or EOF from the previous
        // round.
        if (!got_frame) continue;
        if (player->no_audio_filter) {
            // Without a graph the timestamps are taken as counted in samples, hence a time base of
            // one over the sample rate.
            if (!queue_audio_frame(is, frame.get(), AVRational{1, frame->sample_rate})) return -1;
            continue;
        }
        if (!graph_forced || audio_format_changed(player, is, frame.get(), last_serial)) {
            if ((ret = reconfigure_audio_graph(player, is, frame.get(), last_serial)) < 0) return ret;
            graph_forced = true;
        }
        // The graph takes over the frame's reference and leaves the frame blank, which is why it
        // can receive the output just below.
        if ((ret = av_buffersrc_add_frame(is->in_audio_filter, frame.get())) < 0) return ret;
        // One input frame may yield no output, one or several. EAGAIN ends this loop when the
        // graph wants more input, and the outer condition accepts it as normal.
        while ((ret = av_buffersink_get_frame_flags(is->out_audio_filter, frame.get(), 0)) >= 0) {
            if (!queue_audio_frame(is, frame.get(), av_buffersink_get_time_base(is->out_audio_filter)))
                return -1;
            // The queue has moved to a new serial, so what is left in the graph belongs to the old
            // position. ret is not negative here, so the outer loop continues with the next frame.
            if (is->audioq.serial != is->auddec.pkt_serial) break;
        }
        // Records the end for this serial only; packets with a later serial are not taken as
        // finished.
        if (ret == AVERROR_EOF) is->auddec.finished = is->auddec.pkt_serial;
    } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
    return ret;
}

namespace {

// What the video thread keeps between pictures: the graph and what it was
// built for.
struct VideoGraphState {
    // Owns the graph. The two contexts below belong to it and become invalid as soon as it is
    // replaced.
    AVFilterGraphPtr graph;
    AVFilterContext* filt_in = nullptr;
    AVFilterContext* filt_out = nullptr;
    int last_w = 0;
    int last_h = 0;
    // Together with last_serial -1 this means that nothing has been built yet, which keeps the
    // change message out of the log for the first picture.
    int last_format = -2;
    int last_serial = -1;
    std::string last_vfilter;
    bool last_deinterlace = false;
    AVRational frame_rate{0, 1};
};

// Filter text and the deinterlace switch are compared too, so a change made during playback takes
// effect with the next decoded picture.
bool video_graph_outdated(TCustomPlayer* player, VideoState* is, const VideoGraphState& g,
                          const AVFrame* frame, const std::string& vfilters) {
    return !g.graph || g.last_w != frame->width || g.last_h != frame->height ||
           g.last_format != frame->format ||
           (player->reconfigure_on_serial && g.last_serial != is->viddec.pkt_serial) ||
           g.last_vfilter != vfilters || g.last_deinterlace != player->deinterlace;
}

int build_video_graph(TCustomPlayer* player, VideoState* is, VideoGraphState& g, const AVFrame* frame,
                      const std::string& vfilters) {
    // Replacing the pointer frees the previous graph, so filt_in and filt_out must not be used
    // until reconfigure_video_graph has set them again.
    g.graph.reset(avfilter_graph_alloc());
    if (!g.graph) return AVERROR(ENOMEM);
    is->vgraph = g.graph.get();
    // An empty filter text is passed on as null, meaning no user filters.
    return configure_video_filters(player, g.graph.get(), is, vfilters.empty() ? nullptr : vfilters.c_str(),
                                   frame);
}

// Rebuilds the video graph for this frame. A graph that fails with the
// deinterlacer is built again without it, and deinterlacing stays off.
int reconfigure_video_graph(TCustomPlayer* player, VideoState* is, VideoGraphState& g, const AVFrame* frame,
                            const std::string& vfilters) {
    if (g.last_format != -2 || g.last_serial != -1)
        FFLogger().LogFmt(
            player, TLogLevel::llInfo,
            "Video frame changed from size:%dx%d format:%s serial:%d to size:%dx%d format:%s serial:%d",
            g.last_w, g.last_h, pix_fmt_text(g.last_format).c_str(), g.last_serial, frame->width,
            frame->height, pix_fmt_text(frame->format).c_str(), is->viddec.pkt_serial);
    int ret = build_video_graph(player, is, g, frame, vfilters);
    if (ret < 0 && player->deinterlace) {
        FFLogger().LogText(player, TLogLevel::llError, "deinterlacing failed.");
        player->deinterlace = false;
        ret = build_video_graph(player, is, g, frame, vfilters);
    }
    if (ret < 0) {
        // Withdraws the shared pointer to a graph that is not usable, before the player is told to
        // quit.
        is->vgraph = nullptr;
        push_quit_event(player, is);
        FFLogger().LogText(player, TLogLevel::llError, print_error("configure_video_filters() failed", ret));
        return ret;
    }
    g.filt_in = is->in_video_filter;
    g.filt_out = is->out_video_filter;
    // The remembered values change only after a successful build, so they describe the graph that
    // is in use.
    g.last_w = frame->width;
    g.last_h = frame->height;
    g.last_format = frame->format;
    g.last_serial = is->viddec.pkt_serial;
    g.last_vfilter = vfilters;
    // Read after the retry above, which may have switched it off; storing the earlier value would
    // make the next picture look like a change and rebuild again.
    g.last_deinterlace = player->deinterlace;
    // Filters can change the rate, so durations follow the graph's output and not the stream.
    g.frame_rate = av_buffersink_get_frame_rate(g.filt_out);
    return 0;
}

int queue_video_frame(TCustomPlayer* player, VideoState* is, AVFrame* frame, AVRational tb,
                      AVRational frame_rate) {
    // The duration is the inverse of the rate: 25/1 gives 1/25, or 0.04 s. An unknown rate with a
    // zero on either side gives 0 instead of a division by zero.
    const double duration =
        frame_rate.num && frame_rate.den ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
    const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
    const int ret = queue_picture(player, is, frame, pts, duration, frame->pkt_pos, is->viddec.pkt_serial);
    // Released whether or not queueing succeeded, because the caller reuses the frame.
    av_frame_unref(frame);
    return ret;
}

// Takes every picture the graph has ready into the picture queue.
int drain_video_graph(TCustomPlayer* player, VideoState* is, VideoGraphState& g, AVFrame* frame) {
    for (;;) {
        // Taken anew before each request, so that the delay below covers just the time spent in
        // the sink call.
        is->frame_last_returned_time = player->Now();
        int ret = av_buffersink_get_frame_flags(g.filt_out, frame, 0);
        if (ret < 0) {
            // A negative result ends the draining with 0, so a graph that needs more input does
            // not stop the video thread; EOF also marks this serial as finished.
            if (ret == AVERROR_EOF) is->viddec.finished = is->viddec.pkt_serial;
            return 0;
        }
        double delay = player->Now() - is->frame_last_returned_time;
        // A measurement beyond a tenth of the threshold, in either direction, is discarded as 0
        // rather than kept as filter time.
        is->frame_last_filter_delay = std::fabs(delay) > AV_NOSYNC_THRESHOLD / 10.0 ? 0 : delay;
        if ((ret = queue_video_frame(player, is, frame, av_buffersink_get_time_base(g.filt_out),
                                     g.frame_rate)) < 0)
            return ret;
    }
}

// After each decoded picture: the states of a seek and of an open in pause.
void after_video_frame(TCustomPlayer* player, VideoState* is) {
    // The order matters: the pending seek is completed only once the flush has happened, and the
    // paused seek advances only with that completion, so later pictures don't trigger it again.
    if (is->video_flushed.Is(TVideoFlush::Flushed) &&
        is->seek_done_pending.Move(TSeekDone::Pending, TSeekDone::Done))
        is->paused_seek_state.Move(TPausedSeek::Requested, TPausedSeek::PictureDecoded);
    // A picture of the position before a seek is not the one a seek waits for.
    if (is->viddec.pkt_serial == is->videoq.serial) player->PictureQueuedEvent.SetEvent();
    // Stays set while another seek request is waiting.
    if (player->Seeking && !is->seek_req) player->Seeking = false;
    is->open_paused_state.Move(TOpenPaused::AwaitingPicture, TOpenPaused::PictureDecoded);
}

} // namespace

int video_thread(VideoState* is) {
    TCustomPlayer* player = is->owner;
    AVFramePtr frame(av_frame_alloc());
    if (!frame) return AVERROR(ENOMEM);
    VideoGraphState g;
    // Used only when pictures bypass the graph; filtered ones take their time base from the sink.
    const AVRational stream_tb = is->video_st.load()->time_base;
    const AVRational stream_rate = av_guess_frame_rate(is->ic, is->video_st, nullptr);
    int ret = 0;
    for (;;) {
        ret = get_video_frame(player, is, frame.get());
        if (ret < 0) {
            // After an abort a negative result is the ordinary way out and is not logged.
            if (!is->videoq.abort_request)
                FFLogger().LogFmt(player, TLogLevel::llError, "Error: get_video_frame() return %d", ret);
            break;
        }
        if (!ret) continue;
        if (player->no_video_filter) {
            if ((ret = queue_video_frame(player, is, frame.get(), stream_tb, stream_rate)) < 0) break;
        } else {
            // One copy per picture, so the comparison and the build work with the same text even
            // if the setting changes in between.
            const std::string vfilters = player->GetVFilters();
            if (video_graph_outdated(player, is, g, frame.get(), vfilters) &&
                (ret = reconfigure_video_graph(player, is, g, frame.get(), vfilters)) < 0)
                break;
            if ((ret = av_buffersrc_add_frame(g.filt_in, frame.get())) < 0) break;
            if ((ret = drain_video_graph(player, is, g, frame.get())) < 0) break;
        }
        after_video_frame(player, is);
    }
    // The graph is freed when g goes out of scope on return; the shared pointer must be cleared
    // first or it would dangle.
    is->vgraph = nullptr;
    return ret;
}

// Reserves a slot first and decodes directly into it. The slot becomes visible to the reader only
// with the push, so each continue simply reuses the same one.
int subtitle_thread(VideoState* is) {
    TCustomPlayer* player = is->owner;
    for (;;) {
        QueuedFrame* sp = frame_queue_peek_writable(&is->subpq);
        if (!sp) return 0;
        const int got_subtitle = decoder_decode_frame(player, is, &is->subdec, nullptr, &sp->sub);
        if (got_subtitle < 0) return got_subtitle;
        if (!got_subtitle) continue;
        if (sp->sub.format != 0) { // text: not shown
            // The slot is not pushed, so its contents must be freed here before the next subtitle
            // is decoded over them.
            avsubtitle_free(&sp->sub);
            continue;
        }
        // Subtitle times are in AV_TIME_BASE units, microseconds: 2500000 becomes 2.5 s. A missing
        // time becomes 0 here, not NAN as for audio and video.
        sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? sp->sub.pts / static_cast<double>(AV_TIME_BASE) : 0;
        sp->serial = is->subdec.pkt_serial;
        for (unsigned i = 0; i < sp->sub.num_rects; i++) {
            AVSubtitleRect* rect = sp->sub.rects[i];
            // For a bitmap rectangle data[0] holds palette indices and data[1] the colours, four
            // bytes each. Converting the few colours in place recolours the bitmap without
            // touching its pixels; a null palette is skipped by the loop condition.
            auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
            for (int j = 0; palette && j < rect->nb_colors; j++)
                palette[j] = rgba_to_ayuv(palette[j]);
        }
        // Publishes the slot, so the palette conversion has to be complete by now.
        frame_queue_push(&is->subpq);
    }
}

} // namespace rvn
