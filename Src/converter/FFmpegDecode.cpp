// The decoding side of a conversion: packets into the decoders, decoded frames
// through the input hooks into the filtergraphs, and the input streams'
// running times.

#include <cinttypes>
#include <cmath>

#include "converter/FFmpeg.h"

extern "C" {
#include <libavfilter/buffersrc.h>
}

namespace rvn {

int TCustomFFmpeg::process_input_packet(InputStream& ist, const AVPacket* pkt) {
    const AVRational tb = ist.st->time_base;
    if (!ist.saw_first_ts) {
        const AVRational rate = ist.st->avg_frame_rate;
        ist.dts = rate.num ? std::llrint(-ist.dec_ctx->has_b_frames * AV_TIME_BASE / av_q2d(rate)) : 0;
        ist.pts = 0;
        if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist.decoding_needed) {
            ist.dts += av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
            ist.pts = ist.dts;
        }
        ist.saw_first_ts = 1;
    }
    if (ist.next_dts == AV_NOPTS_VALUE) ist.next_dts = ist.dts;
    if (ist.next_pts == AV_NOPTS_VALUE) ist.next_pts = ist.pts;
    const AVMediaType type = ist.dec_ctx->codec_type;
    if (pkt && pkt->dts != AV_NOPTS_VALUE) {
        ist.next_dts = ist.dts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        if (type != AVMEDIA_TYPE_VIDEO || !ist.decoding_needed) ist.next_pts = ist.pts = ist.dts;
    }
    // A packet without data would end the decoder's stream.
    int ret = 0;
    if (ist.decoding_needed && !(pkt && pkt->size == 0) && (ret = DecodePacket(ist, pkt)) < 0) return ret;
    if (!pkt) return ret;
    if (!ist.decoding_needed) AdvanceUndecoded(ist, *pkt);
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        if (!ost.encoding_needed && check_output_constraints(ist, ost)) do_streamcopy(ist, ost, *pkt);
    }
    return 0;
}

int TCustomFFmpeg::DecodePacket(InputStream& ist, const AVPacket* pkt) {
    // One send, then receive until the decoder has nothing more. A flush takes
    // one frame per call, so that the loop serves the outputs between them:
    // a graph that mixes this stream with a source of its own would otherwise
    // get the end of this stream while frames of it still wait there for the
    // source's. A subtitle packet is decoded whole at once.
    const AVMediaType type = ist.dec_ctx->codec_type;
    for (bool repeating = false;; repeating = true) {
        ist.pts = ist.next_pts;
        ist.dts = ist.next_dts;
        bool got_output = false;
        int ret = 0;
        switch (type) {
        case AVMEDIA_TYPE_AUDIO:
            ret = decode_audio(ist, pkt, repeating, got_output);
            break;
        case AVMEDIA_TYPE_VIDEO: {
            ret = decode_video(ist, pkt, repeating, got_output);
            if (!repeating || (!pkt && got_output)) {
                const int64_t duration = VideoPacketDuration(ist, repeating ? nullptr : pkt);
                if (ist.dts != AV_NOPTS_VALUE && duration)
                    ist.next_dts += duration;
                else
                    ist.next_dts = AV_NOPTS_VALUE;
                if (got_output) ist.next_pts += duration;
            }
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            if (pkt && repeating) return 0;
            ret = transcode_subtitles(ist, pkt, got_output);
            break;
        default:
            return -1;
        }
        if (ret < 0 && pkt) return ret;
        if (ret < 0) {
            // A failed frame of the flush does not end it: what the decoder's
            // threads still hold, frames and failures, comes after it.
            FFLogger().LogText(this, TLogLevel::llError, DecodeErrorText(ist, ret));
            return 1;
        }
        if (!pkt || !got_output) return got_output;
    }
}

void TCustomFFmpeg::AdvanceUndecoded(InputStream& ist, const AVPacket& pkt) {
    ist.dts = ist.next_dts;
    const AVCodecContext* dec = ist.dec_ctx.get();
    switch (dec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if (ist.framerate.num) {
            // The start of the next frame of the forced rate.
            const AVRational frame_tb = av_inv_q(ist.framerate);
            const int64_t next = av_rescale_q(ist.next_dts, AV_TIME_BASE_Q, frame_tb);
            ist.next_dts = av_rescale_q(next + 1, frame_tb, AV_TIME_BASE_Q);
        } else {
            ist.next_dts += VideoPacketDuration(ist, &pkt);
        }
        break;
    case AVMEDIA_TYPE_AUDIO:
        if (dec->sample_rate > 0) ist.next_dts += int64_t{AV_TIME_BASE} * dec->frame_size / dec->sample_rate;
        break;
    default:
        break;
    }
    ist.pts = ist.dts;
    ist.next_pts = ist.next_dts;
}

bool TCustomFFmpeg::check_output_constraints(const InputStream& ist, const OutputStream& ost) const {
    if (ost.source_index < 0 || input_streams[ost.source_index].get() != &ist || ost.finished) return false;
    const OutputFile& of = *output_files[ost.file_index];
    return of.start_time == AV_NOPTS_VALUE || ist.pts >= of.start_time;
}

bool TCustomFFmpeg::CopyWindowTakes(const InputStream& ist, OutputStream& ost, const AVPacket& pkt) {
    const OutputFile& of = *output_files[ost.file_index];
    const InputFile& f = *input_files[ist.file_index];
    const int64_t start_time = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
    // A copy begins on a key frame, and at the output's start.
    if (!ost.frame_number && !(pkt.flags & AV_PKT_FLAG_KEY) && !ost.copy_initial_nonkeyframes) return false;
    if (!ost.frame_number && !ost.copy_prior_start) {
        const bool before = pkt.pts == AV_NOPTS_VALUE
                                ? ist.pts < start_time
                                : pkt.pts < av_rescale_q(start_time, AV_TIME_BASE_Q, ist.st->time_base);
        if (before) return false;
    }
    int64_t input_start = f.ctx->start_time == AV_NOPTS_VALUE ? 0 : f.ctx->start_time;
    if (f.start_time != AV_NOPTS_VALUE) input_start += f.start_time;
    if ((of.recording_time != INT64_MAX && ist.pts >= of.recording_time + start_time) ||
        (f.recording_time != INT64_MAX && ist.pts >= f.recording_time + input_start)) {
        close_output_stream(ost);
        return false;
    }
    return true;
}

void TCustomFFmpeg::do_streamcopy(InputStream& ist, OutputStream& ost, const AVPacket& pkt) {
    if (!CopyWindowTakes(ist, ost, pkt)) return;
    const OutputFile& of = *output_files[ost.file_index];
    // The times are worked out in the copy's muxing time base, as the tool's
    // copy does, and only then rounded to the muxer stream's: audio times are
    // made exact in samples there (AAC from Matroska's milliseconds into MOV's
    // samples), while two packets that the rounding gives one DTS, such as one
    // sample of audio and the next, stay two distinct times until then.
    const AVRational ist_tb = ist.st->time_base;
    const AVRational mux_tb = ost.mux_timebase.num > 0 ? ost.mux_timebase : ist_tb;
    const int64_t mux_tb_start_time =
        av_rescale_q(of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time, AV_TIME_BASE_Q, mux_tb);
    if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ost.sync_opts++;

    AVPacket& opkt = *ost.pkt;
    if (av_packet_ref(&opkt, &pkt) < 0) RaiseError("av_packet_ref() failed");
    // The input's own times, a repeated one made the next.
    if (!JoinMode) ost.copied_dts.Bump(opkt);
    const int64_t input_dts = opkt.dts;
    if (opkt.pts != AV_NOPTS_VALUE) opkt.pts = av_rescale_q(opkt.pts, ist_tb, mux_tb) - mux_tb_start_time;
    const AVCodecContext* dec = ist.dec_ctx.get();
    if (input_dts == AV_NOPTS_VALUE) {
        opkt.dts = av_rescale_q(ist.dts, AV_TIME_BASE_Q, mux_tb) - mux_tb_start_time;
    } else if (dec->codec_type == AVMEDIA_TYPE_AUDIO && dec->sample_rate > 0) {
        // Audio times stay exact in samples over many packets.
        int duration = av_get_audio_frame_duration(ist.dec_ctx.get(), pkt.size);
        if (!duration) duration = dec->frame_size;
        opkt.dts = opkt.pts = av_rescale_delta(ist_tb, input_dts, AVRational{1, dec->sample_rate}, duration,
                                               &ist.filter_in_rescale_delta_last, mux_tb) -
                              mux_tb_start_time;
    } else {
        opkt.dts = av_rescale_q(input_dts, ist_tb, mux_tb) - mux_tb_start_time;
    }
    opkt.duration = av_rescale_q(opkt.duration, ist_tb, mux_tb);
    av_packet_rescale_ts(&opkt, mux_tb, ost.st->time_base);
    if (JoinMode) ost.written_dts.Shift(opkt);
    const int64_t end = opkt.pts != AV_NOPTS_VALUE ? opkt.pts + opkt.duration : opkt.dts;
    if (end != AV_NOPTS_VALUE && (ost.copy_end_pts == AV_NOPTS_VALUE || end > ost.copy_end_pts))
        ost.copy_end_pts = end;
    write_frame(output_files[ost.file_index]->ctx, opkt, ost);
}

int64_t TCustomFFmpeg::VideoPacketDuration(const InputStream& ist, const AVPacket* pkt) const {
    if (pkt && pkt->duration) return av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
    const AVCodecContext* dec = ist.dec_ctx.get();
    if (!dec->framerate.num || !dec->framerate.den) return 0;
    const AVCodecParserContext* parser = av_stream_get_parser(ist.st);
    const int ticks = parser ? parser->repeat_pict + 1 : dec->ticks_per_frame;
    return int64_t{AV_TIME_BASE} * dec->framerate.den * ticks / dec->framerate.num / dec->ticks_per_frame;
}

int TCustomFFmpeg::decode(InputStream& ist, const AVPacket* pkt, bool send, AVFrame& frame, bool& got_frame) {
    got_frame = false;
    AVCodecContext* avctx = ist.dec_ctx.get();
    if (send) {
        // Every frame is received after each packet, so the decoder never asks
        // to try again; a second end of stream is no error.
        const int ret = avcodec_send_packet(avctx, pkt);
        if (ret < 0 && ret != AVERROR_EOF) return ret;
    }
    const int ret = avcodec_receive_frame(avctx, &frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    got_frame = true;
    return 0;
}

std::string TCustomFFmpeg::DecodeErrorText(const InputStream& ist, int ret) const {
    return StrFmt("Error while decoding stream #%d:%d: %s", ist.file_index, ist.st->index,
                  print_error("", ret).c_str());
}

void TCustomFFmpeg::check_decode_result(const InputStream& ist, const AVFrame* frame, bool got_output,
                                        int ret) {
    // Decodes that gave a frame against those that failed: the error rate at the end.
    if (got_output || ret < 0) decode_error_stat[ret < 0]++;
    if (ret < 0 && exit_on_error) RaiseError(DecodeErrorText(ist, ret));
    if (!got_output || !frame || !(frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)))
        return;
    const std::string text = StrFmt("%s: corrupt decoded frame in stream %d",
                                    input_files[ist.file_index]->ctx->url, ist.st->index);
    if (exit_on_error) RaiseError(text);
    FFLogger().LogText(this, TLogLevel::llWarning, text);
}

int TCustomFFmpeg::decode_audio(InputStream& ist, const AVPacket* pkt, bool repeating, bool& got_output) {
    if (!ist.decoded_frame && !(ist.decoded_frame = AVFramePtr(av_frame_alloc()))) return AVERROR(ENOMEM);
    if (!ist.filter_frame && !(ist.filter_frame = AVFramePtr(av_frame_alloc()))) return AVERROR(ENOMEM);
    AVFrame& frame = *ist.decoded_frame;
    const AVPacket* sent = repeating ? nullptr : pkt;
    int ret = decode(ist, sent, !repeating, frame, got_output);
    if (ret >= 0 && got_output && frame.sample_rate <= 0) {
        FFLogger().LogFmt(this, TLogLevel::llError, "Sample rate %d invalid", frame.sample_rate);
        ret = AVERROR_INVALIDDATA;
    }
    check_decode_result(ist, &frame, got_output, ret);
    if (!got_output || ret < 0) {
        // The flush ends when the decoder has nothing more, not at a failure.
        if (!pkt && ret >= 0) SendEndToFilters(ist);
        av_frame_unref(&frame);
        return ret;
    }
    if (frame.nb_samples < 1) RaiseErrorFmt("the decoder \"%s\" return bad result.", ist.dec->name);

    ist.samples_decoded += frame.nb_samples;
    ist.frames_decoded++;
    const int64_t length = int64_t{AV_TIME_BASE} * frame.nb_samples / frame.sample_rate;
    ist.next_pts += length;
    ist.next_dts += length;
    const int channels = frame.ch_layout.nb_channels;
    if (OnAudioInputHook)
        OnAudioInputHook(*this, ist.pts, &frame,
                         av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)) *
                             frame.nb_samples * channels,
                         frame.sample_rate, channels, static_cast<AVSampleFormat>(frame.format));

    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && channels <= ist.guess_layout_max) {
        av_channel_layout_uninit(&frame.ch_layout);
        av_channel_layout_default(&frame.ch_layout, channels);
    }
    const bool changed = ist.resample_sample_fmt != frame.format ||
                         ist.resample_sample_rate != frame.sample_rate ||
                         av_channel_layout_compare(&ist.resample_ch_layout.get(), &frame.ch_layout) != 0;
    if (changed) {
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            RaiseErrorFmt("Unable to find default channel layout for Input Stream #%d.%d", ist.file_index,
                          ist.st->index);
        const char* oldFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(ist.resample_sample_fmt));
        const char* newFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format));
        FFLogger().LogFmt(
            this, TLogLevel::llInfo,
            "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s "
            "ch:%d chl:%s",
            ist.file_index, ist.st->index, ist.resample_sample_rate, oldFormat ? oldFormat : "none",
            ist.resample_ch_layout.Channels(), ChannelLayoutName(ist.resample_ch_layout.get()).c_str(),
            frame.sample_rate, newFormat ? newFormat : "none", channels,
            ChannelLayoutName(frame.ch_layout).c_str());
        ist.resample_sample_fmt = frame.format;
        ist.resample_sample_rate = frame.sample_rate;
        ist.resample_ch_layout.Assign(frame.ch_layout);
        ReconfigureFilters(ist);
    }

    // The frame's time in 1/sample rate, kept exact over many frames. A frame
    // without a time of its own (the second of a packet, the last one of a
    // flush) starts where the one before it ended.
    AVRational frame_tb = ist.st->time_base;
    if (frame.pts == AV_NOPTS_VALUE && sent && sent->pts != AV_NOPTS_VALUE) {
        frame.pts = sent->pts;
    } else if (frame.pts == AV_NOPTS_VALUE) {
        frame.pts = ist.dts;
        frame_tb = AV_TIME_BASE_Q;
    }
    // A packet that starts later than the one before ended is a gap: the
    // frame times start again from the packet's.
    if (sent && sent->duration && ist.prev_pkt_pts != AV_NOPTS_VALUE && sent->pts != AV_NOPTS_VALUE &&
        sent->pts - ist.prev_pkt_pts > sent->duration)
        ist.filter_in_rescale_delta_last = AV_NOPTS_VALUE;
    if (sent) ist.prev_pkt_pts = sent->pts;
    if (frame.pts != AV_NOPTS_VALUE) {
        const AVRational sample_tb{1, frame.sample_rate};
        frame.pts = av_rescale_delta(frame_tb, frame.pts, sample_tb, frame.nb_samples,
                                     &ist.filter_in_rescale_delta_last, sample_tb);
    }
    return SendToFilters(ist, frame);
}

int TCustomFFmpeg::decode_video(InputStream& ist, const AVPacket* pkt, bool repeating, bool& got_output) {
    if (!ist.decoded_frame && !(ist.decoded_frame = AVFramePtr(av_frame_alloc()))) return AVERROR(ENOMEM);
    if (!ist.filter_frame && !(ist.filter_frame = AVFramePtr(av_frame_alloc()))) return AVERROR(ENOMEM);
    AVFrame& frame = *ist.decoded_frame;
    const AVPacket* sent = repeating ? nullptr : pkt;
    const int ret = decode(ist, sent, !repeating, frame, got_output);
    check_decode_result(ist, &frame, got_output, ret);
    const AVCodecContext* dec = ist.dec_ctx.get();
    if (got_output &&
        (frame.width != dec->width || frame.height != dec->height || frame.format != dec->pix_fmt))
        FFLogger().LogFmt(this, TLogLevel::llDebug, "Frame parameters mismatch context %d,%d,%d != %d,%d,%d",
                          frame.width, frame.height, frame.format, dec->width, dec->height, dec->pix_fmt);
    if (!got_output || ret < 0) {
        // The flush ends when the decoder has nothing more, not at a failure.
        if (!pkt && ret >= 0) SendEndToFilters(ist);
        av_frame_unref(&frame);
        return ret;
    }
    ist.frames_decoded++;
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        frame.pts = frame.best_effort_timestamp;
        ist.next_pts = ist.pts = av_rescale_q(frame.pts, ist.st->time_base, AV_TIME_BASE_Q);
    }
    if (debug_ts)
        FFLogger().LogFmt(
            this, TLogLevel::llInfo,
            "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%" PRId64
            " best_effort_ts_time:%s keyframe:%d frame_type:%d time_base:%d/%d",
            ist.st->index, av_ts2str(frame.pts).c_str(), av_ts2timestr(frame.pts, &ist.st->time_base).c_str(),
            frame.best_effort_timestamp,
            av_ts2timestr(frame.best_effort_timestamp, &ist.st->time_base).c_str(), frame.key_frame,
            frame.pict_type, ist.st->time_base.num, ist.st->time_base.den);

    pre_process_video_frame(*this, ist, frame, ist.pts);

    if (ist.resample_width != frame.width || ist.resample_height != frame.height ||
        ist.resample_pix_fmt != frame.format) {
        const char* oldFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(ist.resample_pix_fmt));
        const char* newFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
        FFLogger().LogFmt(this, TLogLevel::llInfo,
                          "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                          ist.file_index, ist.st->index, ist.resample_width, ist.resample_height,
                          oldFormat ? oldFormat : "none", frame.width, frame.height,
                          newFormat ? newFormat : "none");
        ist.resample_width = frame.width;
        ist.resample_height = frame.height;
        ist.resample_pix_fmt = frame.format;
        ReconfigureFilters(ist);
    }
    if (ist.st->sample_aspect_ratio.num) frame.sample_aspect_ratio = ist.st->sample_aspect_ratio;
    const int err = SendToFilters(ist, frame);
    if (err < 0) RaiseError(print_error("Failed to inject frame into filter network", err));
    return 0;
}

int TCustomFFmpeg::SendToFilters(InputStream& ist, AVFrame& frame) {
    int ret = 0;
    const size_t count = ist.filters.size();
    for (size_t i = 0; i < count && ret >= 0; i++) {
        // Every filter but the last gets a reference of its own.
        AVFrame* f = &frame;
        if (i + 1 < count) {
            f = ist.filter_frame.get();
            if ((ret = av_frame_ref(f, &frame)) < 0) break;
        }
        ret = av_buffersrc_add_frame_flags(ist.filters[i]->filter, f, AV_BUFFERSRC_FLAG_PUSH);
        if (ret == AVERROR_EOF) ret = 0; // that filter wants no more
        av_frame_unref(f);
    }
    av_frame_unref(&frame);
    return ret;
}

void TCustomFFmpeg::SendEndToFilters(InputStream& ist) {
    // The end goes through the graphs at once: what their sinks still hold (the
    // short last audio frame) is there for the next draining of the sinks. Its
    // time is in the stream's time base, as the ffmpeg tool gives it.
    const int64_t pts = av_rescale_q_rnd(ist.pts, AV_TIME_BASE_Q, ist.st->time_base,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    for (InputFilter* ifilter : ist.filters)
        if (const int ret = av_buffersrc_close(ifilter->filter, pts, AV_BUFFERSRC_FLAG_PUSH);
            ret < 0 && ret != AVERROR_EOF)
            FFLogger().LogText(this, TLogLevel::llWarning,
                               print_error("Error ending the input of a filtergraph", ret));
}

void TCustomFFmpeg::ReconfigureFilters(InputStream& ist) {
    for (auto& fg : filtergraphs)
        if (ist_in_filtergraph(*fg, ist) && configure_filtergraph(*fg) < 0)
            RaiseError("Error reinitializing filters!");
}

int TCustomFFmpeg::transcode_subtitles(InputStream& ist, const AVPacket* pkt, bool& got_output) {
    AVPacketPtr empty;
    if (!pkt) {
        empty.reset(av_packet_alloc());
        if (!empty) return AVERROR(ENOMEM);
    }
    TAVSubtitle subtitle;
    int got = 0;
    // The decoder only reads the packet.
    subtitle.ret = avcodec_decode_subtitle2(ist.dec_ctx.get(), &subtitle.subtitle, &got,
                                            pkt ? const_cast<AVPacket*>(pkt) : empty.get());
    subtitle.got_output = got;
    got_output = got;
    check_decode_result(ist, nullptr, got_output, subtitle.ret);
    if (subtitle.ret < 0 || !got_output) {
        if (!pkt && ist.sub2video.frame) sub2video_flush(ist);
        return subtitle.ret;
    }
    const int ret = subtitle.ret;
    if (ist.fix_sub_duration) {
        // A subtitle shown until the next one begins; one that would not show is dropped.
        int end = 1;
        if (ist.prev_sub.got_output) {
            end = static_cast<int>(av_rescale(subtitle.subtitle.pts - ist.prev_sub.subtitle.pts, 1, 1000));
            if (end < static_cast<int>(ist.prev_sub.subtitle.end_display_time)) {
                av_log(ist.dec_ctx.get(), AV_LOG_DEBUG, "Subtitle duration reduced from %d to %d%s",
                       ist.prev_sub.subtitle.end_display_time, end, end <= 0 ? ", dropping it\n" : "\n");
                ist.prev_sub.subtitle.end_display_time = end;
            }
        }
        subtitle.swap(ist.prev_sub);
        if (end <= 0 || !subtitle.got_output) return ret;
    }
    if (ist.sub2video.frame) sub2video_update(ist, &subtitle.subtitle);
    if (!subtitle.subtitle.num_rects) return ret;
    ist.frames_decoded++;
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        if (!check_output_constraints(ist, ost) || !ost.encoding_needed ||
            ost.enc->type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        do_subtitle_out(output_files[ost.file_index]->ctx, ost, subtitle.subtitle);
    }
    return ret;
}

} // namespace rvn
