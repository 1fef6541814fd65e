// The output side of a conversion: filtered frames out of the sinks, frame-rate
// conversion, the output hooks and the preview, the encoders, and packets with
// checked timestamps into the muxers.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "converter/FFmpeg.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/intreadwrite.h>
}

namespace rvn {
namespace {

// Pulls finished frames from the filter sinks, decides how often each picture is encoded, and
// carries the resulting packets through bitstream filters to the muxer. Data runs from
// reap_filters through do_video_out or do_audio_out into EncodeAndWrite, then write_frame,
// FilterPacket and MuxPacket. Subtitles either join at write_frame or are drawn onto canvases that
// feed the filter graphs. The steps share the OutputStream: sync_opts is its next position in
// encoder ticks, and the finished flags stop its encoding or muxing. At the end the sinks are
// reaped with flush set, then the encoders are flushed, then the bitstream filters.
bool IsMediaOutput(AVMediaType type) {
    return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

} // namespace

// A progressive picture ignores topFirst. An interlaced one gets TT or BB for MJPEG and TB or BT
// for other codecs, so a top-first picture is AV_FIELD_TT in MJPEG but AV_FIELD_TB in H.264.
AVFieldOrder FieldOrderOf(bool interlaced, bool topFirst, AVCodecID codec) {
    if (!interlaced) return AV_FIELD_PROGRESSIVE;
    if (codec == AV_CODEC_ID_MJPEG) return topFirst ? AV_FIELD_TT : AV_FIELD_BB;
    return topFirst ? AV_FIELD_TB : AV_FIELD_BT;
}

// Compares the picture's time with the next output position, both in encoder ticks, and plans how
// many frames to emit and how many of these repeat the previous picture. It changes no stream
// state: the caller applies the plan. Branches that set nothing leave the defaults of
// TVideoSyncPlan, and an empty syncPosition means the position stays as it is.
TVideoSyncPlan PlanVideoFrames(const TVideoSyncInput& in, const void* sender) {
    TVideoSyncPlan plan;
    double exact = in.exactTime;
    double duration = in.duration;
    double delta0 = exact - static_cast<double>(in.syncPosition); // drift between picture and sync position
    // delta is the distance from the sync position to the picture's end, delta0 the distance to
    // its start. With exact 12.3, position 10 and duration 1 they are 3.3 and 2.3.
    double delta = delta0 + duration;
    if (delta0 < 0 && delta > 0 && in.method != VSYNC_PASSTHROUGH && in.method != VSYNC_DROP) {
        // The picture starts before the next frame's time: cut its start.
        if (delta0 < -0.6)
            FFLogger().LogFmt(sender, TLogLevel::llWarning, "Past duration %f too large", -delta0);
        else
            FFLogger().LogFmt(sender, TLogLevel::llDebug, "Cliping frame in rate conversion by %f", -delta0);
        // Moves the start forward but keeps the end, so delta stays valid without an update. With
        // exact 9.7, position 10 and duration 1, the correction is 0.3: exact becomes 10, duration
        // 0.7, delta0 0, and delta is still 0.7.
        const double correction = std::min(-delta0, duration);
        exact += correction;
        duration -= correction;
        delta0 += correction;
    }
    switch (in.method) {
    case VSYNC_VSCFR:
        // Before anything was sent, a late first picture moves the position instead of being
        // repeated to fill the gap. With exact 5, position 0 and duration 1, delta is 6 and the
        // difference 5, so the position becomes 5 and delta 1. The constant-rate rules below then
        // see a picture that is on time.
        if (!in.anySent && delta - duration >= 0.5) {
            FFLogger().LogFmt(sender, TLogLevel::llDebug, "Not duplicating %d initial frames",
                              static_cast<int>(std::lrint(delta - duration)));
            delta = duration;
            delta0 = 0;
            plan.syncPosition = std::llrint(exact);
        }
        [[fallthrough]];
    case VSYNC_CFR:
        // anySent keeps this threshold from dropping the very first picture. A threshold of 0
        // turns the test off.
        if (in.dropThreshold != 0 && delta < in.dropThreshold && in.anySent) {
            plan.frames = 0;
        } else if (delta < -1.1) {
            plan.frames = 0;
        } else if (delta > 1.1) {
            // Fills the gap up to the picture's end. For delta 3.3 and delta0 2.3 this gives 3
            // frames, of which lrint(1.7) = 2 repeat the previous picture and the last shows the
            // new one.
            plan.frames = std::lrint(delta);
            if (delta0 > 1.1) plan.fromPrevious = std::lrint(delta0 - 0.6);
        }
        break;
    case VSYNC_VFR:
        // A picture that ends at least 0.6 ticks before the position is dropped. One that ends
        // more than 0.6 after it takes its own rounded time, and one in between keeps the current
        // position, so that two pictures do not share a tick.
        if (delta <= -0.6)
            plan.frames = 0;
        else if (delta > 0.6)
            plan.syncPosition = std::llrint(exact);
        break;
    case VSYNC_DROP:
    case VSYNC_PASSTHROUGH:
        // Each picture goes out at its own rounded time, even when that lies behind the position:
        // these two methods also skip the clipping above.
        plan.syncPosition = std::llrint(exact);
        break;
    default:
        throw FFmpegException("Never occur");
    }
    return plan;
}

// Handles the output streams of the current group, FGroupFirst to FGroupLast. Streams without a
// sink are skipped, and the frame that receives the sink's output is allocated once and then
// reused. The only failure reported by return value is ENOMEM.
int TCustomFFmpeg::reap_filters(bool flush) {
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        if (!ost.filter || !ost.filter->filter) continue;
        if (!ost.filtered_frame && !(ost.filtered_frame = AVFramePtr(av_frame_alloc())))
            return AVERROR(ENOMEM);
        ReapStream(ost, flush);
    }
    return 0;
}

// Empties one sink: each frame gets its timestamps converted to the encoder's time base and goes
// to the video or audio path. The loop ends when the sink has nothing ready, reports its end or
// fails. With flush set, the end of a video sink calls do_video_out without a picture, which may
// repeat the last one.
void TCustomFFmpeg::ReapStream(OutputStream& ost, bool flush) {
    AVFilterContext* sink = ost.filter->filter;
    const OutputFile& of = *output_files[ost.file_index];
    AVCodecContext* enc = ost.enc_ctx;
    AVFrame* frame = ost.filtered_frame.get();
    for (;;) {
        // NO_REQUEST takes only frames that are already waiting in the sink. Without it the sink
        // would ask the graph for more input from inside this loop.
        const int ret = av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
        if (ret < 0) {
            if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                FFLogger().LogText(this, TLogLevel::llWarning,
                                   print_error("Error in av_buffersink_get_frame_flags()", ret));
            else if (flush && ret == AVERROR_EOF && av_buffersink_get_type(sink) == AVMEDIA_TYPE_VIDEO)
                do_video_out(of.ctx, ost, nullptr, static_cast<double>(AV_NOPTS_VALUE));
            return;
        }
        // The sink is still drained for a finished stream, so that its frames do not pile up in
        // the graph.
        if (ost.finished) {
            av_frame_unref(frame);
            continue;
        }
        double exact = static_cast<double>(AV_NOPTS_VALUE);
        if (frame->pts != AV_NOPTS_VALUE) {
            // The exact time keeps fractions of an encoder tick: the frame-rate
            // conversion decides on it.
            const int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
            const AVRational filter_tb = av_buffersink_get_time_base(sink);
            AVRational tb = enc->time_base;
            // Widens the time base by as many bits as fit, at most 16, so that the integer rescale
            // keeps fractions of a tick. A denominator of 25 has log2 4 and gets 16 bits; 90000
            // has log2 16 and gets 29 - 16 = 13.
            const int extra_bits = av_clip(29 - av_log2(static_cast<unsigned>(tb.den)), 0, 16);
            tb.den <<= extra_bits;
            exact = static_cast<double>(av_rescale_q(frame->pts, filter_tb, tb) -
                                        av_rescale_q(start, AV_TIME_BASE_Q, tb));
            // Back to encoder ticks, now with a fractional part.
            exact /= 1 << extra_bits;
            // Nudges the value away from exact halves, where a later lrint or llrint could round
            // either way. The amount is half of the finest step that 16 extra bits can give.
            exact += FFSIGN(exact) * (1.0 / (1 << 17));
            // The frame's own timestamp is in whole encoder ticks, counted from the file's start
            // time. The start is rescaled separately in the same unit before it is subtracted.
            frame->pts = av_rescale_q(frame->pts, filter_tb, enc->time_base) -
                         av_rescale_q(start, AV_TIME_BASE_Q, enc->time_base);
        }
        bool stop = false;
        switch (av_buffersink_get_type(sink)) {
        case AVMEDIA_TYPE_VIDEO:
            // Without an aspect ratio set for the output, the encoder takes the one of the
            // picture. This comes before do_video_out, which may initialise the encoder with this
            // same picture.
            if (!ost.frame_aspect_ratio.num) enc->sample_aspect_ratio = frame->sample_aspect_ratio;
            if (debug_ts)
                FFLogger().LogFmt(
                    this, TLogLevel::llInfo, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d",
                    av_ts2str(frame->pts).c_str(), av_ts2timestr(frame->pts, &enc->time_base).c_str(), exact,
                    enc->time_base.num, enc->time_base.den);
            do_video_out(of.ctx, ost, frame, exact);
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (!(enc->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
                enc->ch_layout.nb_channels != frame->ch_layout.nb_channels) {
                FFLogger().LogText(this, TLogLevel::llError,
                                   "Audio filter graph output is not normalized and encoder does not support "
                                   "parameter changes");
                // A flag rather than a return, because the frame must still be unreferenced after
                // the switch.
                stop = true;
                break;
            }
            do_audio_out(of.ctx, ost, *frame);
            break;
        default:
            RaiseError("Never occur");
        }
        av_frame_unref(frame);
        if (stop) return;
    }
}

// Turns VSYNC_AUTO into a concrete method from the container's abilities; an explicit setting is
// returned unchanged. Both do_video_out and write_frame ask here, so that frame placement and
// packet durations follow the same method.
int TCustomFFmpeg::ResolveVideoSync(const AVFormatContext* s, const OutputStream& ost) const {
    int method = video_sync_method;
    if (method != VSYNC_AUTO) return method;
    const int flags = s->oformat->flags;
    if (std::strcmp(s->oformat->name, "avi") == 0)
        method = VSYNC_VFR;
    else if (flags & AVFMT_VARIABLE_FPS)
        method = (flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR;
    else
        method = VSYNC_CFR;
    // A lone input stream without an offset gets VSCFR, so that a late first picture shifts the
    // start instead of being duplicated from zero. Outputs with no source stream keep CFR here.
    // Copied timestamps get the same treatment below.
    if (method == VSYNC_CFR && ost.source_index >= 0) {
        const InputFile& file = *input_files[input_streams[ost.source_index]->file_index];
        if (file.nb_streams == 1 && file.input_ts_offset == 0) method = VSYNC_VSCFR;
    }
    if (method == VSYNC_CFR && copy_ts) method = VSYNC_VSCFR;
    return method;
}

// Estimates how long the picture lasts, in encoder ticks; 0 means that no source gave a duration.
// The sink's frame rate comes first, a forced output rate can only shorten it, and without
// filtering the packet's duration replaces both.
double TCustomFFmpeg::VideoFrameDuration(const OutputStream& ost, const AVFrame* picture) const {
    const AVCodecContext* enc = ost.enc_ctx;
    const InputStream* ist = ost.source_index >= 0 ? input_streams[ost.source_index].get() : nullptr;
    double duration = 0;
    const AVRational rate = av_buffersink_get_frame_rate(ost.filter->filter);
    // At 25 frames per second and a time base of 1/50 this is 1 / (25 * 0.02) = 2 ticks.
    if (rate.num > 0 && rate.den > 0) duration = 1 / (av_q2d(rate) * av_q2d(enc->time_base));
    if (ist && ist->st->start_time != AV_NOPTS_VALUE && ist->saw_first_ts && ost.frame_rate.num) {
        const double forced = 1 / (av_q2d(ost.frame_rate) * av_q2d(enc->time_base));
        duration = duration == 0 ? forced : std::min(duration, forced);
    }
    // Unfiltered pictures last as long as their packets did.
    if (ist && ost.avfilter == "null" && picture->pkt_duration > 0) {
        // A packet duration of 3600 in a 1/90000 time base is 0.04 s, one tick of a 1/25 encoder.
        // A duration that rounds to 0 ticks is ignored and the estimate above stands.
        const long ticks =
            std::lrint(picture->pkt_duration * av_q2d(ist->st->time_base) / av_q2d(enc->time_base));
        if (ticks > 0) duration = static_cast<double>(ticks);
    }
    return duration;
}

// Encodes a picture as often as the sync plan asks: first the repeats of the previous picture,
// then the new one. A null next_picture means the end of the stream, where only repeats of the
// last picture are possible. The new picture is kept in last_frame, since it is not known before
// the next call whether it must be repeated.
void TCustomFFmpeg::do_video_out(AVFormatContext* s, OutputStream& ost, AVFrame* next_picture,
                                 double sync_ipts) {
    // Comes first because the calculations below use the encoder's time base and the sync
    // position.
    init_output_stream_wrapper(ost, next_picture);
    TVideoSyncPlan plan;
    if (next_picture) {
        const double duration = VideoFrameDuration(ost, next_picture);
        const int method = ResolveVideoSync(s, ost);
        plan = PlanVideoFrames(
            {method, sync_ipts, ost.sync_opts, duration, ost.frame_number > 0, drop_threshold}, this);
        if (plan.syncPosition) ost.sync_opts = *plan.syncPosition;
    } else {
        // The end: the last picture is repeated as often as the ones before it mostly were.
        const int64_t* last = ost.last_nb0_frames;
        // This is the median of the last three repeat counts, so one outlier has no effect. For 0,
        // 2, 1 it is max(min(0, 2), min(2, 1)) = 1. Both fields get the same value, as there is no
        // new picture to add.
        plan.frames = plan.fromPrevious =
            std::max(std::min(last[0], last[1]), std::min(std::max(last[0], last[1]), last[2]));
    }
    // The frame limit cuts the plan; the repeats are cut with it, because they are the first part
    // of nb_frames.
    const int64_t nb_frames = std::min(plan.frames, ost.max_frames - ost.frame_number);
    const int64_t nb0_frames = std::min(plan.fromPrevious, nb_frames);
    // Shifts the history by one place to make room at index 0. The ranges overlap, so the copy has
    // to run from the back.
    std::copy_backward(ost.last_nb0_frames, ost.last_nb0_frames + 2, ost.last_nb0_frames + 3);
    ost.last_nb0_frames[0] = nb0_frames;

    // last_dropped says that the preceding picture was held back without being encoded. If this
    // plan does not repeat it either, it is lost for good, so a drop is counted one call after the
    // picture came.
    if (nb0_frames == 0 && ost.last_dropped) {
        nb_frames_drop++;
        FFrameCountsChanged = true;
        FFLogger().LogFmt(this, TLogLevel::llVerbose, "*** dropping frame %d from stream %d at ts %" PRId64,
                          ost.frame_number, ost.st->index,
                          ost.last_frame ? ost.last_frame->pts : AV_NOPTS_VALUE);
    }
    // Counts the frames that show a picture for the first time: a held-back previous one and the
    // new one. With 3 frames of which 2 are repeats, 1 is expected and 2 are duplicates; if the
    // previous picture had been held back, 2 are expected and only 1 is a duplicate.
    const int64_t expected = (nb0_frames && ost.last_dropped) + (nb_frames > nb0_frames);
    if (nb_frames > expected) {
        // A jump this large is taken as a timestamp error rather than a gap to fill. Returning
        // here encodes nothing and leaves last_frame and last_dropped as they were.
        if (nb_frames > dts_error_threshold * 30) {
            FFLogger().LogFmt(this, TLogLevel::llError, "%d frame duplication too large, skipping",
                              static_cast<int>(nb_frames - 1));
            nb_frames_drop++;
            FFrameCountsChanged = true;
            return;
        }
        nb_frames_dup += static_cast<int>(nb_frames - expected);
        FFrameCountsChanged = true;
        FFLogger().LogFmt(this, TLogLevel::llVerbose, "*** %d dup!", static_cast<int>(nb_frames - 1));
    }
    // True when the plan holds only repeats, or nothing, so that the new picture itself is not
    // encoded in this call. The next call then decides whether it counts as dropped.
    ost.last_dropped = nb_frames == nb0_frames && next_picture;

    for (int64_t i = 0; i < nb_frames; i++) {
        // Once I/O is broken, a long run of repeats ends after 11 frames instead of being encoded
        // in full.
        if (IOBroken && i > 10) {
            FFLogger().LogText(this, TLogLevel::llInfo, "break in do_video_out()");
            break;
        }
        // An unreferenced frame has no buf[0], so this also covers a last_frame that exists but
        // holds nothing. The new picture then stands in for the missing repeat; at the end of the
        // stream there is none, and the loop stops.
        const bool previous = i < nb0_frames && ost.last_frame && ost.last_frame->buf[0];
        if (!previous && !next_picture) return;
        AVFrame& picture = previous ? *ost.last_frame : *next_picture;
        // Each copy takes the current position as its timestamp, whatever the picture carried
        // before. The position advances only after encoding, because EncodeAndWrite may use it as
        // the packet's pts.
        picture.pts = ost.sync_opts;
        if (!check_recording_time(ost)) return;
        EncodeVideoPicture(s, ost, picture);
        ost.sync_opts++;
        ost.frame_number++;
    }
    // Kept for the repeats of a later picture; the end leaves none to repeat again.
    if (ost.last_frame) av_frame_unref(ost.last_frame.get());
    if (!next_picture) return;
    if (!ost.last_frame && !(ost.last_frame = AVFramePtr(av_frame_alloc())))
        RaiseError("av_frame_alloc() failed");
    // Adds a reference to the picture's buffers instead of copying the pixels, so the caller may
    // unreference its own frame afterwards. The target must be empty, which the unref above sees
    // to.
    if (av_frame_ref(ost.last_frame.get(), next_picture) < 0) RaiseError("av_frame_ref() failed");
}

// Prepares one picture, passes it through the output hooks and the preview, and sends it to the
// encoder. Frame type and field order are set before the hooks run, so they describe the picture
// as it came from the filters.
void TCustomFFmpeg::EncodeVideoPicture(AVFormatContext* s, OutputStream& ost, AVFrame& picture) {
    AVCodecContext* enc = ost.enc_ctx;
    // The forced field order applies only when the encoder codes interlaced; a negative
    // top_field_first keeps the order the picture came with.
    if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
        ost.top_field_first >= 0)
        picture.top_field_first = ost.top_field_first != 0;
    ost.st->codecpar->field_order =
        FieldOrderOf(picture.interlaced_frame != 0, picture.top_field_first != 0, enc->codec->id);
    picture.quality = enc->global_quality;
    picture.pict_type = ForceKeyFrame(ost, picture) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    // One-based: ost.frame_number still counts the pictures before this one, as do_video_out
    // raises it after the call.
    const int frameNumber = ost.frame_number + 1;
    const int64_t ptsUs = av_rescale_q(picture.pts, enc->time_base, AV_TIME_BASE_Q);
    bool bitmapValid = false;
    // A non-null result replaces the picture for both the preview and the encoder. The local
    // pointer owns the replacement and must live until EncodeAndWrite returns.
    const AVFramePtr hooked = DispatchOutputHooks(*this, picture, frameNumber, ptsUs, bitmapValid);
    const AVFrame& encoded = hooked ? *hooked : picture;
    if (Preview.Flags().Any())
        DispatchPreview(*this, TPicture::FromFrame(encoded), static_cast<AVPixelFormat>(encoded.format),
                        TColourDetails::FromFrame(encoded), encoded.width, encoded.height, bitmapValid, ptsUs,
                        frameNumber);
    if (debug_ts)
        FFLogger().LogFmt(this, TLogLevel::llInfo,
                          "encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                          av_ts2str(encoded.pts).c_str(), av_ts2timestr(encoded.pts, &enc->time_base).c_str(),
                          enc->time_base.num, enc->time_base.den);
    ost.frames_encoded++;
    EncodeAndWrite(s, ost, &encoded, "Video encoding failed");
}

// Decides whether a picture is made a key frame, from a list of times or, when no list entry is
// due, from an expression. It has side effects: it advances the list index or the expression's
// counters, so it must run exactly once per encoded picture.
bool TCustomFFmpeg::ForceKeyFrame(OutputStream& ost, const AVFrame& picture) {
    const AVRational tb = ost.enc_ctx->time_base;
    const double pts_time =
        picture.pts != AV_NOPTS_VALUE ? static_cast<double>(picture.pts) * av_q2d(tb) : NAN;
    bool force = false;
    // Only the entry at the current index is compared, so the list must be in ascending order and
    // in the encoder's time base. With entries 0 and 50, the picture at tick 0 takes the first,
    // and the first picture at tick 50 or later takes the second.
    if (ost.forced_kf_index < static_cast<int>(ost.forced_kf_pts.size()) &&
        picture.pts >= ost.forced_kf_pts[ost.forced_kf_index]) {
        ost.forced_kf_index++;
        force = true;
    } else if (ost.forced_keyframes_pexpr) {
        double* values = ost.forced_keyframes_expr_const_values;
        values[FKF_T] = pts_time;
        const double res = av_expr_eval(ost.forced_keyframes_pexpr.get(), values, nullptr);
        FFLogger().LogFmt(
            this, TLogLevel::llDebug,
            "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f",
            values[FKF_N], values[FKF_N_FORCED], values[FKF_PREV_FORCED_N], values[FKF_T],
            values[FKF_PREV_FORCED_T], res);
        if (res) {
            force = true;
            // Stored before FKF_N is raised, so the expression later sees the number of the
            // picture that was forced and not that of the one after it.
            values[FKF_PREV_FORCED_N] = values[FKF_N];
            values[FKF_PREV_FORCED_T] = values[FKF_T];
            values[FKF_N_FORCED] += 1;
        }
        values[FKF_N] += 1;
    }
    if (force) FFLogger().LogFmt(this, TLogLevel::llDebug, "Forced keyframe at time %f", pts_time);
    return force;
}

namespace {

// Joined inputs share one audio encoder of a fixed frame size: the short last
// frame of an input that another follows is filled with silence.
AVFramePtr PadWithSilence(const AVFrame& frame, int samples) {
    // The format, sample count and channel layout have to be set before av_frame_get_buffer, which
    // sizes the buffers from them. Copying the properties brings the timestamp along. A null
    // result means that some step failed, and the caller raises the error.
    AVFramePtr padded(av_frame_alloc());
    if (!padded) return nullptr;
    padded->format = frame.format;
    padded->nb_samples = samples;
    padded->sample_rate = frame.sample_rate;
    if (av_channel_layout_copy(&padded->ch_layout, &frame.ch_layout) < 0 ||
        av_frame_get_buffer(padded.get(), 0) < 0 || av_frame_copy_props(padded.get(), &frame) < 0)
        return nullptr;
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    av_samples_copy(padded->extended_data, frame.extended_data, 0, 0, frame.nb_samples, channels, format);
    // Silence starts where the copied samples end. For a frame of 600 samples and a size of 1024,
    // it fills 424 samples from offset 600.
    av_samples_set_silence(padded->extended_data, frame.nb_samples, samples - frame.nb_samples, channels,
                           format);
    return padded;
}

} // namespace

// True only for a short frame in join mode, with another input still to come and an encoder that
// demands a fixed frame size. The last input's short frame is left alone, since such encoders
// accept a short frame at the very end.
bool TCustomFFmpeg::NeedsSilencePadding(const OutputStream& ost, const AVFrame& frame) const {
    const AVCodecContext* enc = ost.enc_ctx;
    return JoinMode && FJoinGroup + 1 < static_cast<int>(input_files.size()) &&
           !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size > 0 &&
           frame.nb_samples < enc->frame_size;
}

// Gives an audio frame its final timestamp, advances the sync position and encodes the frame.
// Unlike video, no frames are repeated or dropped to keep time; only the recording limit holds a
// frame back.
void TCustomFFmpeg::do_audio_out(AVFormatContext* s, OutputStream& ost, AVFrame& input) {
    // Declared outside the test because frame may refer to it until the function ends.
    AVFramePtr padded;
    if (NeedsSilencePadding(ost, input) && !(padded = PadWithSilence(input, ost.enc_ctx->frame_size)))
        RaiseError("Audio encoding failed (avcodec_encode_audio2)");
    AVFrame& frame = padded ? *padded : input;
    AVCodecContext* enc = ost.enc_ctx;
    if (!check_recording_time(ost)) return;
    // Without a usable timestamp, or with audio sync below zero, the frame follows directly on the
    // one before.
    if (frame.pts == AV_NOPTS_VALUE || audio_sync_method < 0) frame.pts = ost.sync_opts;
    if (JoinMode) {
        // A later input's audio follows the last frame of the one before, which
        // was filled up to the encoder's frame size: at most a frame late.
        ost.join_content_end = frame.pts + input.nb_samples;
        // Keeps the timestamps from running backwards where two inputs meet. If padding moved the
        // position to 10240 and the next input starts at 10000, its frame is moved to 10240.
        frame.pts = std::max(frame.pts, ost.sync_opts);
    }
    // Adds a sample count to a timestamp, which relies on an encoder time base of one tick per
    // sample. For a padded frame the silence is counted too.
    ost.sync_opts = frame.pts + frame.nb_samples;
    ost.samples_encoded += frame.nb_samples;
    ost.frames_encoded++;
    // The hook runs before encoding, with the time in microseconds and the size in bytes over all
    // channels: 1024 stereo samples of 16 bits give 2 * 2 * 1024 = 4096.
    if (OnAudioOutputHook) {
        const int channels = frame.ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(frame.format);
        OnAudioOutputHook(*this, av_rescale_q(frame.pts, enc->time_base, AV_TIME_BASE_Q), &frame,
                          av_get_bytes_per_sample(format) * channels * frame.nb_samples, frame.sample_rate,
                          channels, format);
    }
    if (debug_ts)
        FFLogger().LogFmt(this, TLogLevel::llInfo,
                          "encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                          av_ts2str(frame.pts).c_str(), av_ts2timestr(frame.pts, &enc->time_base).c_str(),
                          enc->time_base.num, enc->time_base.den);
    EncodeAndWrite(s, ost, &frame, "Audio encoding failed (avcodec_encode_audio2)");
}

// Sends one frame and then takes out each packet the encoder has ready, which may be none or
// several. A null frame announces the end and drains the encoder. In join mode the failure flag
// and the statistics log belong to the stream that JoinBase returns, so that a failure seen
// through one group also stops the others.
void TCustomFFmpeg::EncodeAndWrite(AVFormatContext* s, OutputStream& ost, const AVFrame* frame,
                                   const char* failure) {
    AVCodecContext* enc = ost.enc_ctx;
    OutputStream& owner = JoinBase(ost);
    // An encoder that failed gets neither frames nor the end: libx264 may fail
    // with its frame threads out of step, and a later call, the flush
    // included, then waits for them for ever.
    if (owner.encoder_failed) return;
    auto fail = [&] {
        // Set before the error is raised, so that a flush during the cleanup finds the flag and
        // leaves the encoder alone.
        owner.encoder_failed = 1;
        RaiseError(failure);
    };
    int ret = avcodec_send_frame(enc, frame);
    // AVERROR_EOF on a null frame only says that the encoder was already told of the end. Its
    // remaining packets can still be fetched, so this is no failure.
    if (ret < 0 && !(ret == AVERROR_EOF && !frame)) fail();
    AVPacket& pkt = *ost.pkt;
    for (;;) {
        ret = avcodec_receive_packet(enc, &pkt);
        // Two-pass statistics: libvpx hands its out only with the end of the stream.
        if (std::FILE* log = owner.logfile.get(); log && enc->stats_out && (ret >= 0 || ret == AVERROR_EOF))
            std::fprintf(log, "%s", enc->stats_out);
        // EAGAIN means that the encoder needs another frame first, EOF that it is fully drained.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) fail();
        const char* type = av_get_media_type_string(enc->codec_type);
        if (debug_ts)
            FFLogger().LogFmt(this, TLogLevel::llInfo,
                              "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                              type, av_ts2str(pkt.pts).c_str(),
                              av_ts2timestr(pkt.pts, &enc->time_base).c_str(), av_ts2str(pkt.dts).c_str(),
                              av_ts2timestr(pkt.dts, &enc->time_base).c_str());
        // While draining for a finished muxer the packets are thrown away, but the loop goes on
        // until the encoder reports its end.
        if (!frame && (ost.finished & MUXER_FINISHED)) {
            av_packet_unref(&pkt);
            continue;
        }
        // An encoder without delay returns the packet of the frame just sent, and sync_opts still
        // holds that frame's position.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt.pts == AV_NOPTS_VALUE &&
            !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
            pkt.pts = ost.sync_opts;
        // Must come before write_frame, which takes the packet together with its side data.
        ReadQualityStats(ost, pkt);
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) ost.video_packets++;
        // Where the packet ends in the coded order, for the statistics.
        const int64_t end =
            pkt.dts != AV_NOPTS_VALUE ? pkt.dts + std::max<int64_t>(pkt.duration, 1) : ost.sync_opts;
        // Worked out from the values before the rescale below, which changes pkt to the stream's
        // time base.
        const double end_time = static_cast<double>(end) * av_q2d(enc->time_base);
        av_packet_rescale_ts(&pkt, enc->time_base, ost.st->time_base);
        if (JoinMode) ost.written_dts.Shift(pkt);
        // Saved now because write_frame leaves the packet empty. The statistics are written
        // afterwards, so that data_size already includes a packet that went to the muxer.
        const int frame_size = pkt.size;
        write_frame(s, pkt, ost);
        if (!vstats_filename.empty() && enc->codec_type == AVMEDIA_TYPE_VIDEO && frame_size)
            do_video_stats(ost, frame_size, end_time);
    }
}

// Copies the encoder's quality report from the packet's side data into the stream, for
// do_video_stats. Without side data, or with fewer than 4 bytes, the former values stay.
void TCustomFFmpeg::ReadQualityStats(OutputStream& ost, const AVPacket& pkt) {
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(&pkt, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!stats || size < 4) return;
    // quality (32 bits), picture type (8), count of errors (8), 2 reserved, the errors (64 each)
    ost.quality = static_cast<int>(AV_RL32(stats));
    if (ost.enc_ctx->codec_type != AVMEDIA_TYPE_VIDEO) return;
    ost.pict_type = size >= 5 ? stats[4] : static_cast<int>(AV_PICTURE_TYPE_NONE);
    // ost.error has room for four values, so a larger count is cut to 4.
    const int errors = size >= 6 ? std::min<int>(stats[5], 4) : 0;
    ost.error_count = errors;
    for (int i = 0; i < 4; i++) {
        // Entry i ends at byte 8 + 8 * (i + 1), and one the data does not fully hold becomes 0.
        // With a count of 3 but only 24 bytes, the first two entries are read and the third is 0.
        ost.error[i] = i < errors && size >= 8 + 8 * (static_cast<size_t>(i) + 1)
                           ? static_cast<int64_t>(AV_RL64(stats + 8 + 8 * i))
                           : 0;
        ost.error_sum[i] += ost.error[i];
    }
}

// Appends one line per video packet to the statistics file, which is opened at the first packet
// and overwrites an earlier file of that name.
void TCustomFFmpeg::do_video_stats(OutputStream& ost, int frame_size, double time) {
    if (!vstats_file) {
        vstats_file.reset(std::fopen(vstats_filename.c_str(), "w"));
        if (!vstats_file) RaiseError("fopen() failed: " + vstats_filename);
    }
    const AVCodecContext* enc = ost.enc_ctx;
    std::FILE* f = vstats_file.get();
    std::fprintf(f, "frame= %5d q= %2.1f ", static_cast<int>(ost.video_packets),
                 ost.quality / static_cast<double>(FF_QP2LAMBDA));
    // Dividing by the pixel count and by 255 squared turns the first plane's summed squared error
    // into a mean relative to the full 8-bit range, the form psnr gets it in.
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && ost.error_count)
        std::fprintf(f, "PSNR= %6.2f ",
                     psnr(static_cast<double>(ost.error[0]) / (enc->width * enc->height * 255.0 * 255.0)));
    std::fprintf(f, "f_size= %6d ", frame_size);
    // The lower bound keeps the average bitrate from dividing by zero at the start of the stream.
    const double ti1 = std::max(time, 0.01);
    // Treats the packet as lasting one encoder tick: 5000 bytes at a time base of 1/25 give 5000 *
    // 8 / 0.04 / 1000 = 1000 kbit/s.
    const double bitrate = frame_size * 8 / av_q2d(enc->time_base) / 1000.0;
    // Joined inputs write one muxer stream through their groups' streams.
    int64_t written = 0;
    for (auto& other : output_streams)
        if (other->st == ost.st) written += other->data_size;
    const double avg_bitrate = static_cast<double>(written) * 8 / ti1 / 1000.0;
    std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 static_cast<double>(written) / 1024, ti1, bitrate, avg_bitrate);
    const char type = ost.pict_type != AV_PICTURE_TYPE_NONE
                          ? av_get_picture_type_char(static_cast<AVPictureType>(ost.pict_type))
                          : 'I';
    std::fprintf(f, "type= %c\n", type);
}

// Last adjustments to a packet before the bitstream filters and the muxer; its timestamps must
// already be in the stream's time base. The packet is used up: it is muxed, queued, taken by a
// filter or, past the frame limit, discarded.
void TCustomFFmpeg::write_frame(AVFormatContext* s, AVPacket& pkt, OutputStream& ost) {
    AVStream* st = ost.st;
    const AVCodecContext* enc = ost.enc_ctx;
    const AVMediaType type = st->codecpar->codec_type;
    // Codec setup that an encoder gives only with its first packets.
    if (!st->codecpar->extradata_size && enc->extradata_size > 0) {
        // The zeroed padding after the data is required by FFmpeg, whose parsers may read a little
        // past the end. If the allocation fails, the stream goes on without the extradata.
        auto* extradata =
            static_cast<uint8_t*>(av_mallocz(enc->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extradata) {
            std::memcpy(extradata, enc->extradata, enc->extradata_size);
            av_freep(&st->codecpar->extradata);
            st->codecpar->extradata = extradata;
            st->codecpar->extradata_size = enc->extradata_size;
        }
    }
    // With both timestamps cleared, the order checks in MuxPacket do not apply to this packet.
    if ((type == AVMEDIA_TYPE_VIDEO && video_sync_method == VSYNC_DROP) ||
        (type == AVMEDIA_TYPE_AUDIO && audio_sync_method < 0))
        pkt.pts = pkt.dts = AV_NOPTS_VALUE;
    if (type == AVMEDIA_TYPE_VIDEO && ost.encoding_needed && ost.frame_rate.num) {
        // A picture of a constant-rate stream lasts one frame.
        const int method = ResolveVideoSync(s, ost);
        if (method == VSYNC_CFR || method == VSYNC_VSCFR) {
            if (pkt.duration > 0)
                FFLogger().LogText(this, TLogLevel::llWarning,
                                   "Overriding packet duration by frame rate, this should not happen");
            // Rounds one frame to whole encoder ticks first and then converts it, so the duration
            // matches the spacing of the encoded pictures. At 25 frames per second, an encoder
            // base of 1/25 and a stream base of 1/90000, it is 1 tick and then 3600.
            pkt.duration = av_rescale_q(av_rescale_q(1, av_inv_q(ost.frame_rate), enc->time_base),
                                        enc->time_base, st->time_base);
        }
    }
    // Encoded video is counted and limited in do_video_out, so counting it here as well would
    // reach max_frames after half the pictures.
    if (!(type == AVMEDIA_TYPE_VIDEO && ost.encoding_needed)) {
        if (ost.frame_number >= ost.max_frames) {
            av_packet_unref(&pkt);
            return;
        }
        ost.frame_number++;
    }
    if (ost.bsf_ctx.empty())
        MuxPacket(s, pkt, ost);
    else
        FilterPacket(s, ost, 0, &pkt);
}

// Passes a packet through the filter chain by recursion: index is the filter to run, and an index
// past the last one leads to the muxer. A null packet stands for the end and is handed down the
// chain, but it does not reach MuxPacket.
void TCustomFFmpeg::FilterPacket(AVFormatContext* s, OutputStream& ost, size_t index, AVPacket* pkt) {
    if (index == ost.bsf_ctx.size()) {
        if (pkt) MuxPacket(s, *pkt, ost);
        return;
    }
    AVBSFContext* bsf = ost.bsf_ctx[index].get();
    auto report = [&](int ret) {
        const std::string text =
            print_error(StrFmt("Failed to open bitstream filter %s for stream %d with codec %s",
                               bsf->filter->name, ost.st->index, ost.enc ? ost.enc->name : "copy"),
                        ret);
        // With exit_on_error a filter's failure ends the conversion; otherwise it is logged and
        // the stream goes on.
        if (exit_on_error) RaiseError(text);
        FFLogger().LogText(this, TLogLevel::llError, text);
    };
    // On success the filter takes over the packet's contents. On failure they stay with pkt, which
    // is why the branch below can still pass them on.
    int ret = av_bsf_send_packet(bsf, pkt);
    if (ret < 0) {
        report(ret);
        // The packet goes on as it came.
        FilterPacket(s, ost, index + 1, pkt);
        return;
    }
    // Each level needs a packet of its own, because pkt may be the output packet of the level
    // above.
    AVPacketPtr out(av_packet_alloc());
    if (!out) RaiseError("av_packet_alloc() failed");
    // Takes out all that is ready before the next send, since a filter with pending output may
    // refuse new input. One input can yield several outputs, and out is empty again after each
    // recursive call.
    while ((ret = av_bsf_receive_packet(bsf, out.get())) >= 0)
        FilterPacket(s, ost, index + 1, out.get());
    if (ret == AVERROR_EOF)
        FilterPacket(s, ost, index + 1, nullptr); // the end of this filter ends the next one
    else if (ret != AVERROR(EAGAIN))
        report(ret);
}

// Signals the end to the filter chains of the current group. It belongs after flush_encoders,
// because a filter accepts no packets after its end; bsf_flushed keeps the end from being sent
// twice.
void TCustomFFmpeg::FlushBitstreamFilters() {
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        if (ost.bsf_ctx.empty() || ost.bsf_flushed) continue;
        ost.bsf_flushed = 1;
        FilterPacket(output_files[ost.file_index]->ctx, ost, 0, nullptr);
    }
}

void TCustomFFmpeg::MuxPacket(AVFormatContext* s, AVPacket& pkt, OutputStream& ost) {
    // Joined groups write into the first file, whose header it is.
    if (!output_files[JoinMode ? 0 : ost.file_index]->header_written) {
        // Until the header is written, packets wait in the stream's queue. The time base is stored
        // with each one, because writing the header may change the one of the stream. Nothing is
        // checked or counted on this path.
        AVPacketPtr queued(av_packet_alloc());
        if (!queued) RaiseError("av_packet_alloc() failed");
        av_packet_move_ref(queued.get(), &pkt);
        ost.muxing_queue.push_back({std::move(queued), ost.st->time_base});
        return;
    }
    AVStream* st = ost.st;
    const AVMediaType type = st->codecpar->codec_type;
    if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        if (pkt.dts != AV_NOPTS_VALUE && pkt.pts != AV_NOPTS_VALUE && pkt.dts > pkt.pts) {
            FFLogger().LogFmt(this, TLogLevel::llWarning,
                              "Invalid DTS: %" PRId64 " PTS: %" PRId64
                              " in output stream %d:%d, replacing by guess",
                              pkt.dts, pkt.pts, ost.file_index, st->index);
            // The middle one of pts, dts and the last muxed dts + 1.
            const int64_t next = ost.last_mux_dts + 1;
            // The sum of the three less the smallest and the largest leaves the middle one. With
            // pts 100, dts 105 and a last dts of 101, next is 102, and 307 - 100 - 105 = 102
            // becomes both pts and dts.
            pkt.pts = pkt.dts = pkt.pts + pkt.dts + next - std::min({pkt.pts, pkt.dts, next}) -
                                std::max({pkt.pts, pkt.dts, next});
        }
        if (IsMediaOutput(type) && pkt.dts != AV_NOPTS_VALUE && ost.last_mux_dts != AV_NOPTS_VALUE) {
            // The lowest dts allowed: one above the last for a strict muxer, equal to the last for
            // one that accepts repeated timestamps.
            const int64_t max = ost.last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
            if (pkt.dts < max) {
                // Audio that is off by one or two ticks is mere rounding and logged only at debug
                // level.
                const TLogLevel level = max - pkt.dts > 2 || type == AVMEDIA_TYPE_VIDEO ? TLogLevel::llWarning
                                                                                        : TLogLevel::llDebug;
                const std::string found =
                    StrFmt("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64
                           ", current: %" PRId64 "; ",
                           ost.file_index, st->index, ost.last_mux_dts, pkt.dts);
                if (exit_on_error) {
                    FFLogger().LogText(this, TLogLevel::llFatal, found + "aborting.");
                    RaiseErrorFmt("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64
                                  ", current: %" PRId64,
                                  ost.file_index, st->index, ost.last_mux_dts, pkt.dts);
                }
                FFLogger().LogText(this, level,
                                   found + StrFmt("changing to %" PRId64
                                                  ". This may result in incorrect timestamps "
                                                  "in the output file.",
                                                  max));
                // Must come before dts is replaced, as it compares with the old one. With a
                // minimum of 201, dts 199 and pts 200 both become 201. An unset pts is the
                // smallest int64 value, so it fails the test and stays unset.
                if (pkt.pts >= pkt.dts) pkt.pts = std::max(pkt.pts, max);
                pkt.dts = max;
            }
        }
    }
    // Without a dts this stores AV_NOPTS_VALUE, and the order check is then skipped for the next
    // packet.
    ost.last_mux_dts = pkt.dts;
    // The size has to be read before the write, which takes over the packet.
    ost.data_size += pkt.size;
    ost.packets_written++;
    pkt.stream_index = ost.index;
    if (debug_ts)
        FFLogger().LogFmt(
            this, TLogLevel::llInfo,
            "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s duration:%s "
            "duration_time:%s size:%d",
            av_get_media_type_string(type), av_ts2str(pkt.pts).c_str(),
            av_ts2timestr(pkt.pts, &st->time_base).c_str(), av_ts2str(pkt.dts).c_str(),
            av_ts2timestr(pkt.dts, &st->time_base).c_str(), av_ts2str(pkt.duration).c_str(),
            av_ts2timestr(pkt.duration, &st->time_base).c_str(), pkt.size);
    WriteStartTime = Now();
    int ret = av_interleaved_write_frame(s, &pkt);
    // The muxer may leave a failed write of its byte stream to the stream's error.
    if (ret >= 0 && s->pb && s->pb->error < 0) ret = s->pb->error;
    if (ret < 0) {
        const std::string text = print_error("av_interleaved_write_frame()", ret);
        FFLogger().LogText(
            this, TLogLevel::llError,
            text + ". Please check error log message(reported by FFLogger) to find out more detail "
                   "information.");
        // The failing stream stops encoding and muxing, the others only encoding, so ReapStream
        // discards further frames of all of them. The error is recorded rather than raised, and
        // the function still returns normally.
        close_all_output_streams(ost, MUXER_FINISHED | ENCODER_FINISHED, ENCODER_FINISHED);
        // The file lacks what could not be written: the conversion fails.
        RecordLoopFailure(text);
    }
    av_packet_unref(&pkt);
}

// Tells whether the stream may still encode at its current position, and closes it if not.
// INT64_MAX means no limit. With a limit of 2,000,000 microseconds, a time base of 1/25 and
// first_pts 0, tick 49 passes and tick 50, exactly 2 s, ends the stream.
bool TCustomFFmpeg::check_recording_time(OutputStream& ost) {
    const OutputFile& of = *output_files[ost.file_index];
    if (of.recording_time != INT64_MAX && av_compare_ts(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base,
                                                        of.recording_time, AV_TIME_BASE_Q) >= 0) {
        close_output_stream(ost);
        return false;
    }
    return true;
}

// Ends the encoding of one stream; packets still inside the encoder can be muxed. With shortest
// set, the file's recording time is lowered to this stream's length, so that its other streams
// stop at the same point in check_recording_time.
void TCustomFFmpeg::close_output_stream(OutputStream& ost) {
    OutputFile& of = *output_files[ost.file_index];
    ost.finished |= ENCODER_FINISHED;
    if (of.shortest) {
        const int64_t end =
            av_rescale_q(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base, AV_TIME_BASE_Q);
        of.recording_time = std::min(of.recording_time, end);
    }
}

// Stops encoding and muxing at once, for this stream or, with shortest set, for each stream of its
// file.
void TCustomFFmpeg::finish_output_stream(OutputStream& ost) {
    const bool shortest = output_files[ost.file_index]->shortest;
    for (auto& other : output_streams)
        if (other.get() == &ost || (shortest && other->file_index == ost.file_index))
            other->finished = ENCODER_FINISHED | MUXER_FINISHED;
}

// Adds flags and clears none, so a stream that was already finished stays so.
void TCustomFFmpeg::close_all_output_streams(OutputStream& ost, int this_stream, int others) {
    for (auto& other : output_streams)
        other->finished |= other.get() == &ost ? this_stream : others;
}

// Drains the encoders of the current group by sending each a null frame. The sinks must be empty
// by then, because an encoder takes no frames after its end.
void TCustomFFmpeg::flush_encoders() {
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        if (!ost.initialized) {
            FFLogger().LogFmt(this, TLogLevel::llWarning,
                              "Finishing stream %d:%d without any data written to it.", ost.file_index,
                              ost.st->index);
            // A stream that got no frame is still initialised, here without a frame to take
            // parameters from.
            init_output_stream_wrapper(ost, nullptr);
        }
        // Sending the end is limited to once per stream, even when this function runs again.
        if (ost.flushed) continue;
        ost.flushed = 1;
        const AVCodecContext* enc = ost.enc_ctx;
        if (!ost.encoding_needed) continue;
        // Audio encoders without a real frame size, such as PCM, hold nothing back.
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1) continue;
        // Stays null for types other than video and audio, whose encoders are not driven through
        // EncodeAndWrite.
        const char* failure = nullptr;
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) failure = "Video encoding failed";
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO) failure = "Audio encoding failed";
        if (failure) EncodeAndWrite(output_files[ost.file_index]->ctx, ost, nullptr, failure);
    }
}

// Encodes one subtitle into a packet, or into two for DVB, and hands it to write_frame.
// subtitle.pts is in microseconds, while the display times are milliseconds relative to it.
void TCustomFFmpeg::do_subtitle_out(AVFormatContext* s, OutputStream& ost, const AVSubtitle& subtitle) {
    constexpr int kSubtitleBufferSize = 1024 * 1024;
    if (subtitle.pts == AV_NOPTS_VALUE) {
        if (exit_on_error) RaiseError("Subtitle packets must have a pts");
        FFLogger().LogText(this, TLogLevel::llError, "Subtitle packets must have a pts");
        return;
    }
    // One buffer, allocated on first use, serves each later subtitle as well; its contents are
    // copied into the packet before the next encode.
    if (!subtitle_out) {
        subtitle_out.reset(static_cast<uint8_t*>(av_malloc(kSubtitleBufferSize)));
        if (!subtitle_out) RaiseError("Failed to allocate subtitle_out");
    }
    AVCodecContext* enc = ost.enc_ctx;
    OutputStream& owner = JoinBase(ost);
    if (owner.encoder_failed) return;
    // DVB subtitles need one packet to draw them and another to clear them.
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const OutputFile& of = *output_files[ost.file_index];
    const int64_t pts = subtitle.pts - (of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time);
    for (int pass = 0; pass < (dvb ? 2 : 1); pass++) {
        ost.sync_opts = av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
        if (!check_recording_time(ost)) return;
        // Encoders take subtitles that start at their time.
        AVSubtitle sub = subtitle;
        // Moves the start offset into the timestamp. With pts 10,000,000, start 500 and end 2500,
        // sub.pts becomes 10,500,000, the end 2000 and the start 0.
        sub.pts = pts + av_rescale_q(subtitle.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        sub.end_display_time -= sub.start_display_time;
        sub.start_display_time = 0;
        // The second DVB packet draws nothing and so clears the screen. sub is a shallow copy, so
        // the caller's count stays, but the rectangles are shared and must not be freed here.
        if (pass == 1) sub.num_rects = 0;
        ost.frames_encoded++;
        const int size = avcodec_encode_subtitle(enc, subtitle_out.get(), kSubtitleBufferSize, &sub);
        if (size < 0) {
            owner.encoder_failed = 1;
            RaiseError("Subtitle encoding failed");
        }
        AVPacket& pkt = *ost.pkt;
        if (av_new_packet(&pkt, size) < 0) RaiseError("Subtitle encoding failed");
        std::memcpy(pkt.data, subtitle_out.get(), size);
        pkt.pts = av_rescale_q(sub.pts, AV_TIME_BASE_Q, ost.st->time_base);
        pkt.duration = av_rescale_q(sub.end_display_time, AVRational{1, 1000}, ost.st->time_base);
        // 90 ticks per millisecond suit a 1/90000 stream time base. The start time is already 0,
        // so the first packet does not move; after a display time of 2000 ms the clearing packet
        // comes 180,000 ticks later.
        if (dvb) pkt.pts += 90 * (pass == 0 ? sub.start_display_time : sub.end_display_time);
        pkt.dts = pkt.pts;
        write_frame(s, pkt, ost);
    }
}

// Gives the canvas a new, fully transparent buffer. Filters may still hold the old one, so it is
// released and replaced instead of being cleared in place.
int TCustomFFmpeg::sub2video_get_blank_frame(InputStream& ist) {
    AVFrame* frame = ist.sub2video.frame.get();
    av_frame_unref(frame);
    frame->width = ist.sub2video.w;
    frame->height = ist.sub2video.h;
    frame->format = AV_PIX_FMT_BGRA;
    if (const int ret = av_frame_get_buffer(frame, 32); ret < 0) return ret;
    std::memset(frame->data[0], 0, static_cast<size_t>(frame->height) * frame->linesize[0]);
    return 0;
}

// Draws one palette bitmap onto the canvas, replacing the pixels beneath without blending.
// Rectangles of another type, or not wholly inside the canvas, are skipped with a warning instead
// of being cut.
void TCustomFFmpeg::sub2video_copy_rect(uint8_t* dst, int dst_linesize, int w, int h,
                                        const AVSubtitleRect& r) {
    if (r.type != SUBTITLE_BITMAP) {
        FFLogger().LogText(this, TLogLevel::llWarning, "sub2video: non-bitmap subtitle");
        return;
    }
    if (r.x < 0 || r.x + r.w > w || r.y < 0 || r.y + r.h > h) {
        FFLogger().LogText(this, TLogLevel::llWarning, "sub2video: rectangle overflowing");
        return;
    }
    // Each pixel is its palette entry.
    const auto* palette = reinterpret_cast<const uint32_t*>(r.data[1]);
    // The canvas has 4 bytes per pixel, hence r.x * 4, while the source has one palette index per
    // byte.
    dst += static_cast<ptrdiff_t>(r.y) * dst_linesize + r.x * 4;
    const uint8_t* src = r.data[0];
    for (int y = 0; y < r.h; y++) {
        auto* row = reinterpret_cast<uint32_t*>(dst);
        for (int x = 0; x < r.w; x++)
            row[x] = palette[src[x]];
        src += r.linesize[0];
        dst += dst_linesize;
    }
}

// Sends the current canvas to each filter the stream feeds. KEEP_REF leaves the canvas with the
// stream, so that it can be sent again at a later time, and PUSH runs it through the graph at
// once. A graph that has already ended is no error.
void TCustomFFmpeg::sub2video_push_ref(InputStream& ist, int64_t pts) {
    AVFrame* frame = ist.sub2video.frame.get();
    ist.sub2video.last_pts = frame->pts = pts;
    for (InputFilter* ifilter : ist.filters) {
        const int ret = av_buffersrc_add_frame_flags(ifilter->filter, frame,
                                                     AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
        if (ret < 0 && ret != AVERROR_EOF)
            FFLogger().LogText(this, TLogLevel::llWarning,
                               print_error("Error pushing a subtitle canvas", ret));
    }
}

// Draws a subtitle on a fresh canvas and sends it, or sends a blank canvas when sub is null.
// end_pts remembers when the picture must be cleared; INT64_MAX means that nothing is left to
// clear.
void TCustomFFmpeg::sub2video_update(InputStream& ist, const AVSubtitle* sub, int64_t fallback_pts) {
    AVFrame* frame = ist.sub2video.frame.get();
    if (!frame) return;
    int64_t pts;
    int64_t end_pts;
    unsigned num_rects = 0;
    if (sub) {
        // The display times are milliseconds, so they are scaled by 1000 before they are added to
        // the microsecond pts.
        pts = av_rescale_q(sub->pts + sub->start_display_time * 1000LL, AV_TIME_BASE_Q, ist.st->time_base);
        end_pts = av_rescale_q(sub->pts + sub->end_display_time * 1000LL, AV_TIME_BASE_Q, ist.st->time_base);
        num_rects = sub->num_rects;
    } else {
        // The blank canvas starts where the shown subtitle ends; the fallback time serves only
        // when no end is pending.
        pts = ist.sub2video.end_pts != INT64_MAX ? ist.sub2video.end_pts : fallback_pts;
        end_pts = INT64_MAX;
    }
    if (pts == AV_NOPTS_VALUE) return;
    if (sub2video_get_blank_frame(ist) < 0) {
        FFLogger().LogText(this, TLogLevel::llError, "Impossible to get a blank canvas.");
        return;
    }
    for (unsigned i = 0; i < num_rects; i++)
        sub2video_copy_rect(frame->data[0], frame->linesize[0], ist.sub2video.w, ist.sub2video.h,
                            *sub->rects[i]);
    sub2video_push_ref(ist, pts);
    ist.sub2video.end_pts = end_pts;
}

// Called with the time of one stream, it keeps the subtitle canvases of the same file up to date.
// For each it clears an expired subtitle and sends the canvas again if a graph is waiting for it.
void TCustomFFmpeg::sub2video_heartbeat(InputStream& ist, int64_t pts) {
    // The canvases of the file's other streams follow its time, so that the
    // graphs they feed are never held up waiting for a subtitle.
    const InputFile& file = *input_files[ist.file_index];
    for (int i = 0; i < file.nb_streams; i++) {
        InputStream& other = *input_streams[file.ist_index + i];
        if (!other.sub2video.frame) continue;
        // One tick early, so that a subtitle starting exactly at this time can still follow with a
        // later timestamp.
        const int64_t pts2 = av_rescale_q(pts, ist.st->time_base, other.st->time_base) - 1;
        if (pts2 <= other.sub2video.last_pts) continue;
        // Redraws when the subtitle has run out or no canvas was drawn yet. With an end of 5000
        // and pts2 at 5200, the blank canvas is sent for 5000.
        if (pts2 >= other.sub2video.end_pts || !other.sub2video.frame->data[0])
            sub2video_update(other, nullptr, pts2);
        // Counts how often the graphs asked this source for a frame and got none; without such
        // requests a repeated canvas would only fill their queues.
        unsigned requests = 0;
        for (InputFilter* ifilter : other.filters)
            requests += av_buffersrc_get_nb_failed_requests(ifilter->filter);
        if (requests) sub2video_push_ref(other, pts2);
    }
}

// Clears a subtitle still on display before the end is signalled, since the filters take no more
// canvases after that.
void TCustomFFmpeg::sub2video_flush(InputStream& ist) {
    if (ist.sub2video.end_pts < INT64_MAX) sub2video_update(ist, nullptr);
    SendEndToFilters(ist);
}

} // namespace rvn
