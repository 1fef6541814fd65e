// What a running conversion tells: the status line and the progress callback,
// at most once per progress interval, and the closing statistics.

#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "converter/FFmpeg.h"

namespace rvn {
namespace {

// "hh:mm:ss" and the fraction of a second in digits (3 or 6), "-" before a negative time.
std::string ReportTime(int64_t pts, int digits) {
    // The divisions work on the magnitude and the sign is printed apart: -1500000 with 3 digits
    // gives 1 second and 500000 / 1000 = 500, hence "-00:00:01.500". With 6 digits the fraction
    // stays in microseconds. INT64_MIN has no magnitude, so print_report passes 0 for an unknown
    // time.
    const int64_t magnitude = std::llabs(pts);
    const int64_t seconds = magnitude / AV_TIME_BASE;
    const int64_t fraction = magnitude % AV_TIME_BASE / (digits == 3 ? 1000 : 1);
    return StrFmt("%s%02d:%02d:%02d.%0*d", pts < 0 ? "-" : "", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60), digits,
                  static_cast<int>(fraction));
}

} // namespace

// Takes a squared error as a share of the greatest possible one and gives decibels: 0.001 becomes
// 30 dB. An error of exactly 0 gives infinity.
double psnr(double d) {
    return -10.0 * std::log10(d);
}

// INT64_MIN stands for "no time yet". It loses against real times in std::max, so callers can take
// the latest end over several streams without a special case.
int64_t MuxedEndTime(const OutputStream& ost) {
    const int64_t end = av_stream_get_end_pts(ost.st);
    return end == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(end, ost.st->time_base, AV_TIME_BASE_Q);
}

// Example: 1000 bytes up to 10 s and 100 bytes up to 5 s are rates of 100 and 20 bytes per second,
// so the 1100 bytes count as 1100 / 120 = 9.17 s. Streams of the first output file are the ones
// counted.
TMuxedPayload TCustomFFmpeg::MuxedPayload() const {
    // Each stream's bytes belong to its own time (an encoder's look-ahead
    // holds its packets back behind the others'): the duration given is the
    // one at which all the bytes would come at the sum of the streams' rates.
    TMuxedPayload payload;
    double bytesPerMicrosecond = 0;
    bool everyStreamTimed = true;
    for (const auto& ost : output_streams) {
        if (ost->file_index != 0) continue;
        payload.Size += ost->data_size;
        const int64_t reached = MuxedEndTime(*ost);
        // A stream without a time, or one that ends at or before 0, has no usable rate. Its bytes
        // are in the size but not in the rates, so no duration is computed then and the payload
        // keeps its default one.
        if (reached <= 0)
            everyStreamTimed = false;
        else
            bytesPerMicrosecond += static_cast<double>(ost->data_size) / static_cast<double>(reached);
    }
    if (everyStreamTimed && bytesPerMicrosecond > 0)
        payload.Duration = std::llround(static_cast<double>(payload.Size) / bytesPerMicrosecond);
    return payload;
}

// Builds two texts side by side in one pass over the streams: text for the log and block as
// key=value lines for progress_avio. RunLoop calls it after a step that went through. The closing
// call from transcode passes file_index -1 and is_last_report, which skips the interval check and
// ends in print_final_stats.
void TCustomFFmpeg::print_report(int file_index, bool is_last_report, int64_t timer_start, int64_t cur_time) {
    // With nobody to tell, not even the clock is started. The last report passes regardless,
    // because the closing statistics depend on it.
    if (!print_stats && !is_last_report && !progress_avio && !OnProgress) return;
    if (!is_last_report) {
        // The first call only starts the clock.
        if (FLastReportTime == -1) {
            FLastReportTime = cur_time;
            return;
        }
        if (cur_time - FLastReportTime < ProgressInterval) return;
        FLastReportTime = cur_time;
    }

    // The size is that of the first output file. Where avio_size gives zero or an error, the write
    // position stands in for it; without an AVIOContext the size stays -1 and is shown as N/A.
    AVIOContext* pb = output_files[0]->ctx->pb;
    int64_t total_size = pb ? avio_size(pb) : -1;
    if (total_size <= 0 && pb) total_size = avu::avio_tell(pb);

    // Joined inputs write one group of streams each: the report shows the
    // group of the input being written (the last one at the end).
    size_t first = 0;
    size_t count = output_streams.size();
    if (JoinMode) {
        // With a JoinStreamCount of 2, file_index 1 selects streams 2 and 3.
        const int group = file_index < 0 ? static_cast<int>(input_files.size()) - 1 : file_index;
        first = static_cast<size_t>(group) * JoinStreamCount;
        count = static_cast<size_t>(JoinStreamCount);
    }

    std::string text;
    std::string block; // for the "-progress" destination
    int frame_number = -1;
    double fps = -1;
    float q = -1;
    bool vid = false;
    int64_t pts = INT64_MIN;
    for (size_t i = first; i < first + count && i < output_streams.size(); i++) {
        OutputStream& ost = *output_streams[i];
        // The encoder's quality is in lambda units, and FF_QP2LAMBDA brings it back to a
        // quantizer. A copied stream leaves q as the stream before it set it, or at -1.
        if (!ost.stream_copy) q = ost.quality >= 0 ? static_cast<float>(ost.quality) / FF_QP2LAMBDA : -1;
        const bool video = ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // The first video stream with frames supplies the frame count and the rate; the ones after
        // it add just their quantizer.
        if (vid && video) {
            text += StrFmt("q=%2.1f ", q);
            block += StrFmt("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, q);
        }
        if (!vid && video && !ost.group_finished) {
            if (ost.frame_number < 1) continue; // nothing of it yet, not even a time
            frame_number = ost.frame_number;
            // This is the average since the start, not the current speed: 250 frames after 10 s
            // give 25. During the first second it is held at 0, where dividing by a tiny time
            // would give a wild figure.
            const double t = static_cast<double>(cur_time - timer_start) / 1000000.0;
            fps = t > 1 ? frame_number / t : 0;
            // The comparison serves as the precision: below 9.95 one decimal is printed, from
            // there on none, so 9.9 and 25 both fit the width of 3.
            text += StrFmt("frame=%5d fps=%3.*f q=%3.1f ", frame_number, fps < 9.95, fps, q);
            block += StrFmt("frame=%d\nfps=%.1f\nstream_%d_%d_q=%.1f\n", frame_number, fps, ost.file_index,
                            ost.index, q);
            if (is_last_report) text += "L";
            // Each hex digit is the rounded log2 of a quantizer's count plus one, so 1000 counts
            // show as A. The range check keeps an unknown q of -1 out of the array.
            if (qp_hist) {
                const long qp = std::lrint(q);
                if (qp >= 0 && qp < 52) qp_histogram[qp]++;
                for (int j = 0; j < 32; j++)
                    text += StrFmt("%X", static_cast<int>(std::lrint(std::log2(qp_histogram[j] + 1))));
            }
            if ((ost.enc_ctx->flags & AV_CODEC_FLAG_PSNR) && ost.error_count &&
                (ost.pict_type != AV_PICTURE_TYPE_NONE || is_last_report))
                ReportPsnr(ost, is_last_report, text, block);
            vid = true;
        }
        pts = std::max(pts, MuxedEndTime(ost));
        // Drops still pending on a stream are added in the last report alone; adding them in a
        // running report would count them again at the next one.
        if (is_last_report) nb_frames_drop += ost.last_dropped;
    }

    const bool known = pts != INT64_MIN;
    const int64_t shown = known ? pts : 0;
    // Bytes times 8 over milliseconds is kbit/s: 1000000 bytes after 8 s give 8000000 / 8000 =
    // 1000. A time of 0 must not reach the division, and a negative time gives a negative rate,
    // which is shown as N/A too.
    const double bitrate = known && pts && total_size >= 0 ? total_size * 8 / (pts / 1000.0) : -1;
    text += total_size < 0 ? std::string("size=N/A time=")
                           : StrFmt("size=%8.0fkB time=", static_cast<double>(total_size) / 1024.0);
    text += ReportTime(shown, 3) + " ";
    text += bitrate < 0 ? std::string("bitrate=N/A") : StrFmt("bitrate=%6.1fkbits/s", bitrate);
    block += bitrate < 0 ? std::string("bitrate=N/A\n") : StrFmt("bitrate=%6.1fkbits/s\n", bitrate);
    block +=
        total_size < 0 ? std::string("total_size=N/A\n") : StrFmt("total_size=%" PRId64 "\n", total_size);
    // The value under out_time_ms is the time in microseconds, undivided: 1500000 for 1.5 s.
    block += StrFmt("out_time_ms=%" PRId64 "\nout_time=%s\n", shown, ReportTime(shown, 6).c_str());
    if (nb_frames_dup || nb_frames_drop) {
        text += StrFmt(" dup=%d drop=%d", nb_frames_dup, nb_frames_drop);
        // A dup or drop is logged once even though the line itself is not.
        if (FFrameCountsChanged && OnProgress) {
            FFrameCountsChanged = false;
            FFLogger().LogText(this, TLogLevel::llInfo, text);
        }
    }
    block += StrFmt("dup_frames=%d\ndrop_frames=%d\n", nb_frames_dup, nb_frames_drop);
    // The callback gets -1 as the file in the last report, and -1 for frame and rate while no
    // video frame is counted. Unknown size and time arrive as 0, unlike the N/A of the texts.
    if (OnProgress)
        OnProgress(*this, is_last_report ? -1 : file_index, frame_number, static_cast<int>(std::lrint(fps)),
                   q, static_cast<float>(bitrate), std::max<int64_t>(total_size, 0),
                   known ? std::max<int64_t>(pts, 0) : 0, FTotalDuration);
    // A callback takes the place of the running status line; the last line is logged either way.
    if ((print_stats && !OnProgress) || is_last_report) FFLogger().LogText(this, TLogLevel::llInfo, text);
    if (progress_avio) {
        block += StrFmt("progress=%s\n", is_last_report ? "end" : "continue");
        // Flushed at once, so that a reader gets the block now and not when the buffer fills.
        // After "progress=end" the destination is let go.
        avio_write(progress_avio.get(), reinterpret_cast<const unsigned char*>(block.data()),
                   static_cast<int>(block.size()));
        avio_flush(progress_avio.get());
        if (is_last_report) progress_avio.reset();
    }
    if (is_last_report) print_final_stats(total_size);
}

void TCustomFFmpeg::ReportPsnr(const OutputStream& ost, bool is_last_report, std::string& text,
                               std::string& block) {
    const AVCodecContext* enc = ost.enc_ctx;
    // The greatest squared error of a picture: 255 squared for each luma sample.
    const double pixels = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
    double error_sum = 0;
    double scale_sum = 0;
    text += "PSNR=";
    for (int j = 0; j < 3; j++) {
        // Over the whole stream in the last report, of the last picture before.
        double error = static_cast<double>(is_last_report ? ost.error_sum[j] : ost.error[j]);
        // error_sum covers the whole stream, so the scale grows with the number of pictures; the
        // minimum of 1 avoids a zero scale when no packet was counted. ContinueGroup carries both
        // values on, which keeps them matched across joined inputs.
        double scale = is_last_report ? pixels * std::max(ost.video_packets, int64_t{1}) : pixels;
        // The two chroma planes count a quarter of the luma samples each, as in 4:2:0, so the
        // total scale is 1.5 times that of luma.
        if (j) scale /= 4;
        error_sum += error;
        scale_sum += scale;
        text += StrFmt("%c:%2.2f ", "YUV"[j], psnr(error / scale));
        block +=
            StrFmt("stream_%d_%d_psnr_%c=%2.2f\n", ost.file_index, ost.index, "yuv"[j], psnr(error / scale));
    }
    text += StrFmt("*:%2.2f ", psnr(error_sum / scale_sum));
    block += StrFmt("stream_%d_%d_psnr_all=%2.2f\n", ost.file_index, ost.index, psnr(error_sum / scale_sum));
}

// Sums the payload by media type, then lists the streams of each input and output file at the
// verbose level. It reads the codec contexts, so transcode reports before it calls CloseCodecs.
void TCustomFFmpeg::print_final_stats(int64_t total_size) {
    uint64_t video_size = 0, audio_size = 0, subtitle_size = 0, other_size = 0, extra_size = 0, data_size = 0;
    for (auto& ost : output_streams) {
        const uint64_t size = static_cast<uint64_t>(ost->data_size);
        switch (ost->st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            video_size += size;
            break;
        case AVMEDIA_TYPE_AUDIO:
            audio_size += size;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            subtitle_size += size;
            break;
        default:
            other_size += size;
            break;
        }
        extra_size += static_cast<uint64_t>(ost->enc_ctx->extradata_size);
        data_size += size;
    }
    std::string overhead = "unknown";
    // The overhead is relative to the payload: 1050 bytes written for 1000 bytes of packets give
    // 5%. The subtraction is unsigned, so a total below the payload has to stay "unknown" instead
    // of wrapping around.
    if (data_size && total_size > 0 && static_cast<uint64_t>(total_size) >= data_size)
        overhead = StrFmt("%f%%", 100.0 * static_cast<double>(static_cast<uint64_t>(total_size) - data_size) /
                                      static_cast<double>(data_size));
    FFLogger().LogFmt(
        this, TLogLevel::llInfo,
        "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
        "muxing overhead: %s",
        video_size / 1024.0, audio_size / 1024.0, subtitle_size / 1024.0, other_size / 1024.0,
        extra_size / 1024.0, overhead.c_str());

    for (size_t i = 0; i < input_files.size(); i++) {
        const InputFile& f = *input_files[i];
        FFLogger().LogFmt(this, TLogLevel::llVerbose, "Input file #%d (%s):", static_cast<int>(i),
                          f.ctx->url);
        uint64_t packets = 0, bytes = 0;
        for (int j = 0; j < f.nb_streams; j++) {
            // This also works for joined inputs that are already released: ReleaseJoinedInput
            // closes the decoder but keeps its context and the counters.
            const InputStream& ist = *input_streams[f.ist_index + j];
            const AVMediaType type = ist.dec_ctx->codec_type;
            std::string line =
                StrFmt("  Input stream #%d:%d (%s): %" PRId64 " packets read (%" PRId64 " bytes); ",
                       static_cast<int>(i), j, GetMediaTypeName(type).c_str(), ist.nb_packets, ist.data_size);
            if (ist.decoding_needed) {
                line += StrFmt("%" PRId64 " frames decoded", ist.frames_decoded);
                if (type == AVMEDIA_TYPE_AUDIO) line += StrFmt(" (%" PRId64 " samples)", ist.samples_decoded);
                line += "; ";
            }
            FFLogger().LogText(this, TLogLevel::llVerbose, line);
            packets += static_cast<uint64_t>(ist.nb_packets);
            bytes += static_cast<uint64_t>(ist.data_size);
        }
        FFLogger().LogFmt(this, TLogLevel::llVerbose,
                          "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) demuxed", packets, bytes);
    }
    for (size_t i = 0; i < output_files.size(); i++) {
        const OutputFile& of = *output_files[i];
        FFLogger().LogFmt(this, TLogLevel::llVerbose, "Output file #%d (%s):", static_cast<int>(i),
                          of.url.c_str());
        uint64_t packets = 0, bytes = 0;
        for (auto& ost : output_streams) {
            if (ost->file_index != static_cast<int>(i)) continue;
            const AVMediaType type = ost->st->codecpar->codec_type;
            std::string line = StrFmt("  Output stream #%d:%d (%s): ", static_cast<int>(i), ost->index,
                                      GetMediaTypeName(type).c_str());
            if (ost->encoding_needed) {
                line += StrFmt("%" PRId64 " frames encoded", ost->frames_encoded);
                if (type == AVMEDIA_TYPE_AUDIO)
                    line += StrFmt(" (%" PRId64 " samples)", ost->samples_encoded);
                line += "; ";
            }
            line += StrFmt("%" PRId64 " packets muxed (%" PRId64 " bytes); ", ost->packets_written,
                           ost->data_size);
            FFLogger().LogText(this, TLogLevel::llVerbose, line);
            packets += static_cast<uint64_t>(ost->packets_written);
            bytes += static_cast<uint64_t>(ost->data_size);
        }
        FFLogger().LogFmt(this, TLogLevel::llVerbose,
                          "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) muxed", packets, bytes);
    }
    if (video_size + data_size + audio_size + subtitle_size + extra_size == 0)
        FFLogger().LogText(
            this, TLogLevel::llWarning,
            "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
    // The first counter holds successful decodes, the second failed ones; DecodeErrorRateFailure
    // judges the same pair.
    FFLogger().LogFmt(this, TLogLevel::llInfo,
                      "%" PRIu64 " frames successfully decoded, %" PRIu64 " decoding errors",
                      decode_error_stat[0], decode_error_stat[1]);
}

} // namespace rvn
