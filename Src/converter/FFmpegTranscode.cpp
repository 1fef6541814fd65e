// The loop of a conversion: serve the output stream that lags most, read a
// packet of the input that feeds it (or pull its filtergraph), correct the
// packet's times, decode it, encode what the filters give, report progress;
// at the end flush, write the trailers, close the codecs and free everything.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "converter/FFmpeg.h"
#include "platform/ReadFileGuard.h"

extern "C" {
#include <libavfilter/buffersrc.h>
}

namespace rvn {

// Runs the loop and then the closing steps in a fixed order, collecting failures instead of
// leaving at the first. Exceptions are raised at the very end, after the codecs are closed and the
// state is released, so a caller that catches one finds the closing steps done.
void TCustomFFmpeg::transcode() {
    const int64_t timer_start = Now();
    // get_input_packet measures real time against this start for inputs read at their native rate.
    for (auto& file : input_files)
        if (file->rate_emu)
            for (int j = 0; j < file->nb_streams; j++)
                input_streams[file->ist_index + j]->start = timer_start;
    FJoinGroup = 0;
    SetGroupRange();

    // Whatever ends the loop, the files are finished as far as they can be.
    std::string failure;
    // The order follows the data: decoders give their last frames to the filters and encoders,
    // encoders their last packets to the bitstream filters, and those theirs to the muxer. Each
    // step runs even if the one before it failed.
    Finishing(failure, [&] { RunLoop(timer_start); });
    Finishing(failure, [&] { FlushDecoders(); });
    Finishing(failure, [&] { flush_encoders(); });
    Finishing(failure, [&] { FlushBitstreamFilters(); });
    // A file without its header has no part to speak of, nor has a file that
    // stays as it was; joined groups write into the first file.
    const auto headed =
        output_files.begin() + (JoinMode ? std::min<size_t>(1, output_files.size()) : output_files.size());
    // Decided before the trailers are written, from the failures of the loop and the flushes
    // alone. A later failure, such as one in the report, does not make the output incomplete.
    const bool incomplete = !failure.empty() && std::all_of(output_files.begin(), headed, [](const auto& of) {
        return of->header_written && !of->replacement;
    });
    // Comes after all flushing, since no packet may follow a trailer. Errors come back as text
    // because the remaining steps still have to run.
    const std::string trailerError = WriteTrailers();
    if (IOBroken) MarkFilesWithoutPackets();
    Finishing(failure, [&] { print_report(-1, true, timer_start, Now()); });
    CloseCodecs();
    // A stop is no failure of the input: its decoding errors do not count then.
    const std::string errorRate = IOBroken ? std::string() : DecodeErrorRateFailure();
    // A break leaves FFinished false without raising anything by itself. The result has to be
    // known before CloseFinishedReplacements, which may still turn it to false when closing a file
    // fails.
    FFinished =
        !IOBroken && trailerError.empty() && FLoopFailure.empty() && failure.empty() && errorRate.empty();
    // An existing file is replaced by a finished result only, once nothing of
    // the task can fail any more (ReplaceFinishedOutputs); otherwise the
    // cleanup removes the hidden file written in its place.
    if (FFinished) Finishing(failure, [&] { CloseFinishedReplacements(); });
    FFinished = FFinished && failure.empty();
    ReleaseTranscodeState();
    // A failure that cut the conversion short names the cause, and how much
    // of the output there is.
    if (incomplete) {
        // Starting from 0 also covers streams that muxed nothing, whose end is INT64_MIN.
        int64_t end = 0;
        for (auto& ost : output_streams)
            end = std::max(end, MuxedEndTime(*ost));
        RaiseError(failure + (trailerError.empty()
                                  ? " (the output file is incomplete: it ends at " + FormatAVTime(end) + ")"
                                  : " (the output file could not be finished)"));
    }
    // One message is raised, in order of precedence: the failure that cut the output short, the
    // first loop failure, the trailer, any other failure, and the error rate last.
    if (!FLoopFailure.empty()) RaiseError(FLoopFailure);
    if (!trailerError.empty())
        RaiseError("At least one output file failed to be written trailer: " + trailerError);
    if (!failure.empty()) RaiseError(failure);
    if (!errorRate.empty()) RaiseError(errorRate);
}

// Returns an empty text if the rate is acceptable. With 30 good and 10 failed decodes and a rate
// of 0.2, the limit is 40 * 0.2 = 8, and 10 exceeds it. Exactly 8 would pass, and so does a run
// without a single decode, as 0 < 0 is false.
std::string TCustomFFmpeg::DecodeErrorRateFailure() const {
    const uint64_t decoded = decode_error_stat[0];
    const uint64_t errors = decode_error_stat[1];
    // In the ffmpeg tool's arithmetic, whose run then ends with exit status 69.
    if (!(static_cast<float>(decoded + errors) * max_error_rate < static_cast<float>(errors))) return {};
    return StrFmt("Too many decoding errors: %" PRIu64 " of %" PRIu64
                  " decodes failed, more than -max_error_rate %g allows",
                  errors, decoded + errors, static_cast<double>(max_error_rate));
}

// Runs one step and turns whatever it throws into text, so that the steps after it still run. The
// rest of the failing step itself is skipped.
void TCustomFFmpeg::Finishing(std::string& failure, const std::function<void()>& step) {
    std::string text;
    try {
        step();
        return;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "Unknown exception";
    }
    // The first failure becomes the task's message; later ones are only logged.
    if (failure.empty())
        failure = text;
    else
        FFLogger().LogText(this, TLogLevel::llError, text);
}

// Repeats transcode_step until a break, until no stream needs output, or until filtering fails. A
// filter failure is recorded and not thrown, so transcode goes on to flush and finish the files.
void TCustomFFmpeg::RunLoop(int64_t timer_start) {
    while (!IOBroken) {
        WaitPauseGate();
        // Asked again because a break may arrive while the gate holds the loop.
        if (IOBroken) break;
        if (!need_output()) {
            FFLogger().LogText(this, TLogLevel::llVerbose, "No more output streams to write to, finishing.");
            break;
        }
        const int ret = transcode_step();
        // Neither code ends the loop here: need_output decides that on the next round. Such a
        // round gives no report.
        if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) continue;
        if (ret < 0) {
            const std::string text = print_error("Error while filtering", ret);
            FFLogger().LogText(this, TLogLevel::llError, text);
            RecordLoopFailure(text);
            break;
        }
        // The time of the report is that of the state it shows: after the step.
        print_report(FJoinGroup, false, timer_start, Now());
    }
}

// Keeps the first failure. Nothing is thrown here, so what was read so far can still be converted;
// transcode raises the text once everything is closed.
void TCustomFFmpeg::RecordLoopFailure(const std::string& text) {
    if (FLoopFailure.empty()) FLoopFailure = text;
}

// The range bounds the streams that the loop serves. With 2 streams per group, group 1 covers
// streams 2 to 3; without joining it is all of them. It has to be set anew whenever FJoinGroup
// changes.
void TCustomFFmpeg::SetGroupRange() {
    if (JoinMode) {
        FGroupFirst = FJoinGroup * JoinStreamCount;
        FGroupLast = FGroupFirst + JoinStreamCount - 1;
    } else {
        FGroupFirst = 0;
        FGroupLast = static_cast<int>(output_streams.size()) - 1;
    }
}

// One round: choose the stream that lags, find the input that feeds it, process one packet of that
// input and encode what comes out of the filters. Returning 0 means "go on", also when nothing
// could be read.
int TCustomFFmpeg::transcode_step() {
    OutputStream* ost = choose_output();
    if (!ost) {
        // No stream could be served, but some are merely waiting for input. The marks are cleared
        // and 10 ms pass before the next try, which keeps the loop from spinning.
        if (got_eagain()) {
            reset_eagain();
            av_usleep(10000);
            return 0;
        }
        FFLogger().LogText(this, TLogLevel::llVerbose, "No more inputs to read from, finishing.");
        return AVERROR_EOF;
    }
    InputStream* ist = nullptr;
    if (ost->filter) {
        const int ret = transcode_from_filter(*ost->filter->graph, ist);
        if (ret < 0) return ret;
        // Without an input to read, the graph either gave frames by itself or waits for inputs
        // that have nothing now; in both cases this round is over.
        if (!ist) return 0;
    } else {
        if (ost->source_index < 0) RaiseError("Never occur");
        ist = input_streams[ost->source_index].get();
    }
    const int ret = process_input(ist->file_index);
    if (ret == AVERROR(EAGAIN)) {
        // EAGAIN has two sources. If the file had nothing to read now, its eagain flag is set and
        // the stream has to wait. If ReadEnded returned it at the end of the file, the flag is not
        // set and the next round goes on without waiting.
        if (input_files[ist->file_index]->eagain) ost->unavailable = 1;
        return 0;
    }
    if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
    return reap_filters();
}

// Looks for a stream of the current group that still wants data. It also has an effect: once a
// stream reaches max_frames, all streams of its file are closed. A file at its size limit is
// merely passed over.
bool TCustomFFmpeg::need_output() {
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        const OutputFile& of = *output_files[ost.file_index];
        if (ost.finished ||
            (of.ctx->pb && static_cast<uint64_t>(avu::avio_tell(of.ctx->pb)) >= of.limit_filesize))
            continue;
        if (ost.frame_number >= ost.max_frames) {
            for (auto& other : output_streams)
                if (other->file_index == ost.file_index) close_output_stream(*other);
            continue;
        }
        return true;
    }
    return false;
}

// Compares the last muxed times in microseconds, since the streams have different time bases: with
// video at 3.0 s and audio at 2.9 s, audio is served. Among equals the first stream wins. This
// keeps the streams of the output close together.
OutputStream* TCustomFFmpeg::choose_output() {
    int64_t opts_min = INT64_MAX;
    OutputStream* ost_min = nullptr;
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& ost = *output_streams[i];
        if (ost.finished) continue;
        // A stream that wrote nothing yet comes first.
        const int64_t opts = ost.last_mux_dts == AV_NOPTS_VALUE
                                 ? INT64_MIN
                                 : av_rescale_q(ost.last_mux_dts, ost.st->time_base, AV_TIME_BASE_Q);
        if (opts < opts_min) {
            opts_min = opts;
            // If the stream that lags most has to wait, nullptr is returned rather than the next
            // best stream, which would otherwise run ahead of it. transcode_step then sleeps and
            // tries again.
            ost_min = ost.unavailable ? nullptr : &ost;
        }
    }
    return ost_min;
}

bool TCustomFFmpeg::got_eagain() const {
    for (int i = FGroupFirst; i <= FGroupLast; i++)
        if (output_streams[i]->unavailable) return true;
    return false;
}

// Clears the waiting marks of all files and of the group's streams. process_input calls it after
// each packet read, because new data may unblock any of them.
void TCustomFFmpeg::reset_eagain() {
    for (auto& file : input_files)
        file->eagain = 0;
    for (int i = FGroupFirst; i <= FGroupLast; i++)
        output_streams[i]->unavailable = 0;
}

// Asks the graph for a frame. If it has one, the frame is encoded and best_ist stays null; at its
// end, the outputs it feeds are closed; if it lacks data, best_ist names the input to read next.
int TCustomFFmpeg::transcode_from_filter(FilterGraph& graph, InputStream*& best_ist) {
    best_ist = nullptr;
    int ret = avfilter_graph_request_oldest(graph.graph.get());
    if (ret >= 0) return reap_filters();
    if (ret == AVERROR_EOF) {
        // The graph is emptied with the flush flag before its streams are closed, so its last
        // frames still reach the encoders.
        ret = reap_filters(true);
        for (auto& ofilter : graph.outputs)
            if (ofilter->ost) close_output_stream(*ofilter->ost);
        return ret;
    }
    if (ret != AVERROR(EAGAIN)) return ret;
    // Feed the input that the graph asked for most often. An input that can be
    // read is read even when the graph counted no request for it (its frames
    // were refused): waiting for one would never end.
    InputStream* readable = nullptr;
    unsigned most = 0;
    for (auto& ifilter : graph.inputs) {
        const InputFile& file = *input_files[ifilter->ist->file_index];
        // An input that has ended or has nothing now cannot help the graph, however often it was
        // asked for.
        if (file.eagain || file.eof_reached) continue;
        if (!readable) readable = ifilter->ist;
        const unsigned requests = av_buffersrc_get_nb_failed_requests(ifilter->filter);
        if (requests > most) {
            most = requests;
            best_ist = ifilter->ist;
        }
    }
    if (!best_ist) best_ist = readable;
    // No input of the graph can be read now, so its outputs have to wait; choose_output passes
    // them over until reset_eagain clears the mark.
    if (!best_ist)
        for (auto& ofilter : graph.outputs)
            if (ofilter->ost) ofilter->ost->unavailable = 1;
    return 0;
}

int TCustomFFmpeg::get_input_packet(InputFile& f, AVPacket& pkt) {
    if (f.rate_emu) {
        // Not faster than real time; the time spent paused does not count.
        const int64_t paused = PausedTime();
        // The file is held back as soon as one stream is ahead of the clock. Example: a stream at
        // 5 s, started 6 s ago with 2 s of pause, compares 5 with 4 and has to wait.
        for (int i = 0; i < f.nb_streams; i++) {
            const InputStream& ist = *input_streams[f.ist_index + i];
            const int64_t pts = av_rescale(ist.dts, 1000000, AV_TIME_BASE);
            const int64_t now = Now() - ist.start - paused;
            if (pts > now) return AVERROR(EAGAIN);
        }
    }
    return av_read_frame(f.ctx.get(), &pkt);
}

// Reads one packet of the file, corrects its times and decodes it. Returns 0 when the packet is
// dealt with, even if decoding failed; EAGAIN when there was none.
int TCustomFFmpeg::process_input(int file_index) {
    InputFile& ifile = *input_files[file_index];
    AVPacket& pkt = *ifile.pkt;
    ReadStartTime = Now();
    // After the end or a read error the demuxer is not asked again. Each further call goes
    // straight to ReadEnded, which goes on draining the decoders.
    int ret = ifile.read_ended ? AVERROR_EOF : get_input_packet(ifile, pkt);
    if (ret == AVERROR(EAGAIN)) {
        ifile.eagain = 1;
        return ret;
    }
    if (ret < 0) return ReadEnded(file_index, ret);
    reset_eagain();
    // A stream that appeared after the file was opened has no InputStream; its index would reach
    // into the streams of the next file.
    if (pkt.stream_index >= ifile.nb_streams) {
        report_new_stream(file_index, pkt);
        av_packet_unref(&pkt);
        return 0;
    }
    InputStream& ist = *input_streams[ifile.ist_index + pkt.stream_index];
    if (do_pkt_dump) av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, &pkt, do_hex_dump, ist.st);
    ist.data_size += pkt.size;
    // Counted before anything else is done with the packet: FixInputTimestamps recognises the
    // first packet by a count of 1, and the statistics include discarded packets.
    ist.nb_packets++;
    if (ist.discard) {
        av_packet_unref(&pkt);
        return 0;
    }
    const char* type = av_get_media_type_string(ist.dec_ctx->codec_type);
    const AVRational tb = ist.st->time_base;
    const AVRational us = AV_TIME_BASE_Q;
    if (debug_ts)
        FFLogger().LogFmt(
            this, TLogLevel::llInfo,
            "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s "
            "pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s",
            ifile.ist_index + pkt.stream_index, type, av_ts2str(ist.next_dts).c_str(),
            av_ts2timestr(ist.next_dts, &us).c_str(), av_ts2str(ist.next_pts).c_str(),
            av_ts2timestr(ist.next_pts, &us).c_str(), av_ts2str(pkt.pts).c_str(),
            av_ts2timestr(pkt.pts, &tb).c_str(), av_ts2str(pkt.dts).c_str(),
            av_ts2timestr(pkt.dts, &tb).c_str(), av_ts2str(ifile.ts_offset).c_str(),
            av_ts2timestr(ifile.ts_offset, &us).c_str());
    // The times have to be corrected before the heartbeat and the decoder see the packet, as both
    // work with the shifted times.
    FixInputTimestamps(ifile, ist, pkt);
    if (debug_ts)
        FFLogger().LogFmt(this, TLogLevel::llInfo,
                          "demuxer+ffencoder -> ist_index:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
                          "pkt_dts_time:%s off:%s off_time:%s",
                          ifile.ist_index + pkt.stream_index, type, av_ts2str(pkt.pts).c_str(),
                          av_ts2timestr(pkt.pts, &tb).c_str(), av_ts2str(pkt.dts).c_str(),
                          av_ts2timestr(pkt.dts, &tb).c_str(), av_ts2str(ifile.ts_offset).c_str(),
                          av_ts2timestr(ifile.ts_offset, &us).c_str());
    if (pkt.pts != AV_NOPTS_VALUE) sub2video_heartbeat(ist, pkt.pts);
    ret = process_input_packet(ist, &pkt);
    if (ret < 0) {
        const std::string text = DecodeErrorText(ist, ret);
        // Without exit_on_error a packet that fails to decode is logged and left out, and the
        // conversion goes on.
        if (exit_on_error) RaiseError(text);
        FFLogger().LogText(this, TLogLevel::llError, text);
    }
    av_packet_unref(&pkt);
    return 0;
}

// Called once the file gives no more packets, and again until its decoders are empty. A later call
// comes with AVERROR_EOF, so a read error is logged and recorded just once.
int TCustomFFmpeg::ReadEnded(int file_index, int ret) {
    InputFile& ifile = *input_files[file_index];
    ifile.read_ended = 1;
    // A break interrupts the read: that is no failure of the input.
    if (ret != AVERROR_EOF && !IOBroken) {
        // Only the read time-out interrupts a read that was not broken.
        const std::string text = ret == AVERROR_EXIT ? ifile.filename + ": connecting/reading timeout"
                                                     : print_error(ifile.filename, ret);
        if (exit_on_error) RaiseError(text);
        FFLogger().LogText(this, TLogLevel::llError, text);
        // What was read is converted and the file finished; the task fails.
        RecordLoopFailure(text);
    }
    if (JoinMode && file_index + 1 < static_cast<int>(input_files.size())) {
        EndJoinGroup(file_index);
        return 0;
    }
    for (int i = 0; i < ifile.nb_streams; i++) {
        InputStream& ist = *input_streams[ifile.ist_index + i];
        // The decoder gave something: return so that the filters and encoders take it before the
        // next drain call. eof_reached is not set until all streams are through.
        if (ist.decoding_needed && process_input_packet(ist, nullptr) > 0) return 0;
        // What does not pass a filtergraph ends with its input.
        for (auto& ost : output_streams)
            if (ost->source_index == ifile.ist_index + i && !ost->filter) finish_output_stream(*ost);
    }
    ifile.eof_reached = 1;
    // eagain is not set here, which tells transcode_step that the output need not wait.
    return AVERROR(EAGAIN);
}

// Hands the output over from one joined input to the next. The order matters: decoders are emptied
// first, then filters, then bitstream filters. Only then is the end of the group known, and it has
// to be taken before SetGroupRange moves the range to the next group.
void TCustomFFmpeg::EndJoinGroup(int file_index) {
    InputFile& ifile = *input_files[file_index];
    ifile.eof_reached = 1;
    for (int i = 0; i < ifile.nb_streams; i++) {
        InputStream& ist = *input_streams[ifile.ist_index + i];
        if (!ist.decoding_needed || ist.flushed) continue;
        ist.flushed = 1;
        FlushDecoder(ist);
    }
    // The encoders stay open for the next input: what this group's graphs and
    // bitstream filters hold goes on now.
    DrainGroupFilters();
    for (int i = FGroupFirst; i <= FGroupLast; i++)
        init_output_stream_wrapper(*output_streams[i], nullptr);
    FlushBitstreamFilters();
    ReleaseJoinedInput(ifile);
    const int64_t end = GroupEndTime();
    // print_report then no longer takes the frame count from these streams.
    for (int i = FGroupFirst; i <= FGroupLast; i++)
        output_streams[i]->group_finished = 1;
    // Kept because SetGroupRange overwrites FGroupFirst, while ContinueGroup needs the old one to
    // copy from.
    const int previous = FGroupFirst;
    FJoinGroup++;
    SetGroupRange();
    ContinueGroup(previous);
    // Added to the offset the file already has, so that the next input starts where the group
    // ended: after 10 s, its times move by 10000000.
    input_files[file_index + 1]->ts_offset += end;
    FFLogger().LogFmt(this, TLogLevel::llVerbose, "Input file #%d continues the output at %s", file_index + 1,
                      FormatAVTime(end).c_str());
}

// Frees the decoder's state early, so that a long list of joined inputs does not hold all of it
// until the end. The flags decoder_closed and released guard against doing it twice; CloseCodecs
// honours the first.
void TCustomFFmpeg::ReleaseJoinedInput(InputFile& ifile) {
    for (int i = 0; i < ifile.nb_streams; i++) {
        InputStream& ist = *input_streams[ifile.ist_index + i];
        if (ist.decoding_needed && !ist.decoder_closed) {
            ist.decoder_closed = 1;
            avcodec_close(ist.dec_ctx.get());
            RemoveOpenedDecoder(ist.dec_ctx.get());
        }
        if (!ist.released) {
            ist.released = 1;
            ist.decoded_frame.reset();
            ist.filter_frame.reset();
            ist.decoder_opts.reset();
            ist.prev_sub.reset();
            ist.sub2video.frame.reset();
        }
    }
}

// Streams are matched by their place in the group: the second stream of the new group continues
// the second of the old one. Carrying the counters and times on makes the output one run, so
// max_frames counts across all inputs and choose_output sees the true position. data_size is not
// carried: each group counts its own bytes.
void TCustomFFmpeg::ContinueGroup(int previous_first) {
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        OutputStream& next = *output_streams[i];
        const OutputStream& previous = *output_streams[previous_first + (i - FGroupFirst)];
        next.sync_opts = previous.sync_opts;
        next.frame_number = previous.frame_number;
        next.last_mux_dts = previous.last_mux_dts;
        next.written_dts = previous.written_dts.NextGroup();
        next.mux_timebase = previous.mux_timebase;
        next.forced_kf_index = previous.forced_kf_index;
        std::copy(std::begin(previous.forced_keyframes_expr_const_values),
                  std::end(previous.forced_keyframes_expr_const_values),
                  next.forced_keyframes_expr_const_values);
        next.video_packets = previous.video_packets;
        std::copy(std::begin(previous.error_sum), std::end(previous.error_sum), next.error_sum);
    }
}

// Requests frames until the graph reports its end or lacks input, encoding after each request so
// that the sinks do not pile up. Any other error is a warning here and the join goes on.
void TCustomFFmpeg::DrainGroupFilters() {
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        const OutputStream& ost = *output_streams[i];
        if (!ost.filter || !ost.filter->graph->graph) continue;
        AVFilterGraph* graph = ost.filter->graph->graph.get();
        int ret;
        while ((ret = avfilter_graph_request_oldest(graph)) >= 0)
            if ((ret = reap_filters()) < 0) break;
        if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN) && ret < 0)
            FFLogger().LogText(this, TLogLevel::llWarning, print_error("Error while filtering", ret));
        reap_filters();
    }
}

// The longest stream decides, so that the next input overlaps none: 250 frames of video at 25 fps
// end at 10 s, but audio up to 10.02 s makes the result 10.02 s. Encoded streams are measured in
// the encoder's time base, copied ones in the muxer's.
int64_t TCustomFFmpeg::GroupEndTime() const {
    int64_t end = 0;
    for (int i = FGroupFirst; i <= FGroupLast; i++) {
        const OutputStream& ost = *output_streams[i];
        int64_t stream_end = 0;
        // Audio counts where its input ended, not the silence that filled its last frame.
        if (ost.encoding_needed && ost.join_content_end != AV_NOPTS_VALUE)
            stream_end = av_rescale_q(ost.join_content_end, ost.enc_ctx->time_base, AV_TIME_BASE_Q);
        else if (ost.encoding_needed)
            stream_end = av_rescale_q(ost.sync_opts, ost.enc_ctx->time_base, AV_TIME_BASE_Q);
        else if (ost.copy_end_pts != AV_NOPTS_VALUE)
            stream_end = av_rescale_q(ost.copy_end_pts, ost.st->time_base, AV_TIME_BASE_Q);
        end = std::max(end, stream_end);
    }
    return end;
}

// Works in a fixed order on the raw times: undo a wrap-around, add the file's offset, scale, then
// compare with what the stream or file expected and follow a jump or drop the time. Offsets are in
// microseconds, packet times in the stream's time base.
void TCustomFFmpeg::FixInputTimestamps(InputFile& ifile, InputStream& ist, AVPacket& pkt) {
    AVFormatContext* is = ifile.ctx.get();
    const AVRational tb = ist.st->time_base;
    const int bits = ist.st->pts_wrap_bits;
    if (!ist.wrap_correction_done && is->start_time != AV_NOPTS_VALUE && bits < 64) {
        // Done before the stream has an expected time and while the offset is still the plain
        // negated start. The start is then taken anew from the streams in use, as a discarded
        // stream may begin earlier than these.
        if (ist.next_dts == AV_NOPTS_VALUE && ifile.ts_offset == -is->start_time &&
            (is->iformat->flags & AVFMT_TS_DISCONT)) {
            int64_t new_start_time = INT64_MAX;
            for (unsigned i = 0; i < is->nb_streams; i++) {
                const AVStream* st = is->streams[i];
                if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
                new_start_time =
                    std::min(new_start_time, av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
            }
            if (new_start_time > is->start_time) {
                FFLogger().LogFmt(this, TLogLevel::llVerbose, "Correcting start time by %" PRId64,
                                  new_start_time - is->start_time);
                ifile.ts_offset = -new_start_time;
            }
        }
        // Times that wrapped around before the file's start are moved back.
        const int64_t stime = av_rescale_q(is->start_time, AV_TIME_BASE_Q, tb);
        const int64_t stime2 = stime + (int64_t{1} << bits);
        ist.wrap_correction_done = 1;
        // With 33 bits and a start at 90000, a dts of 8589934000 lies more than half the range
        // (4294967296) later and becomes 8589934000 - 8589934592 = -592. The flag is cleared
        // again, so the next packet is checked too; the first one that needs no change ends the
        // checks.
        if (stime2 > stime && pkt.dts != AV_NOPTS_VALUE && pkt.dts > stime + (int64_t{1} << (bits - 1))) {
            pkt.dts -= int64_t{1} << bits;
            ist.wrap_correction_done = 0;
        }
        if (stime2 > stime && pkt.pts != AV_NOPTS_VALUE && pkt.pts > stime + (int64_t{1} << (bits - 1))) {
            pkt.pts -= int64_t{1} << bits;
            ist.wrap_correction_done = 0;
        }
    }
    // The stream's side data goes with its first packet.
    if (ist.nb_packets == 1)
        for (int i = 0; i < ist.st->nb_side_data; i++) {
            const AVPacketSideData& sd = ist.st->side_data[i];
            // Side data that the packet brings itself takes precedence over the stream's of the
            // same type.
            if (av_packet_get_side_data(&pkt, sd.type, nullptr)) continue;
            uint8_t* dst = av_packet_new_side_data(&pkt, sd.type, sd.size);
            if (!dst) RaiseError("av_packet_new_side_data() failed");
            std::memcpy(dst, sd.data, sd.size);
        }

    const int64_t offset = av_rescale_q(ifile.ts_offset, AV_TIME_BASE_Q, tb);
    if (pkt.dts != AV_NOPTS_VALUE) pkt.dts += offset;
    if (pkt.pts != AV_NOPTS_VALUE) pkt.pts += offset;
    if (ist.ts_scale != 1.0) {
        if (pkt.pts != AV_NOPTS_VALUE) pkt.pts = static_cast<int64_t>(std::nearbyint(pkt.pts * ist.ts_scale));
        if (pkt.dts != AV_NOPTS_VALUE) pkt.dts = static_cast<int64_t>(std::nearbyint(pkt.dts * ist.ts_scale));
    }

    const AVMediaType type = ist.dec_ctx->codec_type;
    const bool media = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    const bool discontinuous = is->iformat->flags & AVFMT_TS_DISCONT;
    const double delta_threshold = dts_delta_threshold * static_cast<double>(AV_TIME_BASE);
    const double error_threshold = dts_error_threshold * static_cast<double>(AV_TIME_BASE);
    // Needs a valid dts, which both callers have checked; the pts may be missing.
    auto shift = [&](int64_t delta) {
        pkt.dts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        if (pkt.pts != AV_NOPTS_VALUE) pkt.pts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
    };
    // PASS_MINMAX leaves AV_NOPTS_VALUE as it is, so the result can still be compared with it.
    auto inMicroseconds = [&](int64_t ts) {
        return av_rescale_q_rnd(ts, tb, AV_TIME_BASE_Q,
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };

    int64_t pkt_dts = inMicroseconds(pkt.dts);
    if (media && pkt_dts != AV_NOPTS_VALUE && ist.next_dts == AV_NOPTS_VALUE && !copy_ts && discontinuous &&
        ifile.last_ts != AV_NOPTS_VALUE && !JoinMode) {
        // A stream that starts far from where the others are: the file jumped.
        const int64_t delta = pkt_dts - ifile.last_ts;
        if (delta < -delta_threshold || delta > delta_threshold) {
            ifile.ts_offset -= delta;
            FFLogger().LogFmt(this, TLogLevel::llDebug,
                              "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                              ifile.ts_offset);
            shift(delta);
        }
    }

    // Taken again because the shift above may have changed the dts.
    pkt_dts = inMicroseconds(pkt.dts);
    if (media && pkt_dts != AV_NOPTS_VALUE && ist.next_dts != AV_NOPTS_VALUE && !copy_ts) {
        int64_t delta = pkt_dts - ist.next_dts;
        if (!discontinuous || JoinMode) {
            // Without jumps in the format, a time far off is dropped, not followed.
            if (delta < -error_threshold || delta > error_threshold) {
                FFLogger().LogFmt(this, TLogLevel::llWarning,
                                  "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt.dts,
                                  ist.next_dts, pkt.stream_index);
                pkt.dts = AV_NOPTS_VALUE;
            }
            if (pkt.pts != AV_NOPTS_VALUE) {
                delta = inMicroseconds(pkt.pts) - ist.next_dts;
                if (delta < -error_threshold || delta > error_threshold) {
                    FFLogger().LogFmt(this, TLogLevel::llWarning,
                                      "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d", pkt.pts,
                                      ist.next_dts, pkt.stream_index);
                    pkt.pts = AV_NOPTS_VALUE;
                }
            }
        } else if (delta < -delta_threshold || delta > delta_threshold ||
                   pkt_dts + AV_TIME_BASE / 10 < std::max(ist.pts, ist.dts)) {
            ifile.ts_offset -= delta;
            FFLogger().LogFmt(this, TLogLevel::llDebug,
                              "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                              ifile.ts_offset);
            shift(delta);
        }
    }
    // The reference for the check between streams above: the latest corrected dts of any stream in
    // the file.
    if (pkt.dts != AV_NOPTS_VALUE) ifile.last_ts = av_rescale_q(pkt.dts, tb, AV_TIME_BASE_Q);
}

// After a regular end ReadEnded has already emptied the decoders; this catches files that the loop
// left early. Streams flushed by EndJoinGroup are skipped.
void TCustomFFmpeg::FlushDecoders() {
    for (auto& ist : input_streams)
        if (!input_files[ist->file_index]->eof_reached && ist->decoding_needed && !ist->flushed)
            FlushDecoder(*ist);
}

void TCustomFFmpeg::FlushDecoder(InputStream& ist) {
    while (process_input_packet(ist, nullptr) > 0) {
    }
}

// An error does not stop the loop, so each file with a header gets its trailer; the first error is
// returned, all are logged. When joining, the first file is the one written.
std::string TCustomFFmpeg::WriteTrailers() {
    std::string firstError;
    for (size_t i = 0; i < output_files.size(); i++) {
        if (JoinMode && i > 0) break;
        OutputFile& of = *output_files[i];
        if (!of.header_written) continue;
        WriteStartTime = Now();
        const int ret = av_write_trailer(of.ctx);
        if (ret < 0) {
            const std::string text = print_error("av_write_trailer()", ret);
            FFLogger().LogText(this, TLogLevel::llError, text);
            if (firstError.empty()) firstError = text;
        }
    }
    return firstError;
}

// Called after a break. A file counts as holding nothing if none of the streams that write through
// its context had a packet muxed.
void TCustomFFmpeg::MarkFilesWithoutPackets() {
    for (auto& file : output_files) {
        if (!file->own_ctx) continue;
        // Joined groups write through the first file's context.
        file->holds_nothing =
            std::none_of(output_streams.begin(), output_streams.end(), [&](const auto& ost) {
                return output_files[ost->file_index]->ctx == file->ctx && ost->packets_written > 0;
            });
    }
}

void TCustomFFmpeg::CloseFinishedReplacements() {
    for (auto& file : output_files) {
        if (!file->replacement) continue;
        // What the close fails to write would be missing from the result.
        if (const int ret = avio_closep(&file->ctx->pb); ret < 0) RaiseError(print_error(file->url, ret));
        // Moved out of the OutputFile, so that the file stays with the task when the cleanup drops
        // the outputs; ReplaceFinishedOutputs then puts it in place.
        FFinishedReplacements.push_back({file->url, std::move(*file->replacement)});
        file->replacement.reset();
    }
}

void TCustomFFmpeg::ReplaceFinishedOutputs() {
    // Taken into a local list first, so that the member is empty and the results are let go on
    // whichever way this returns.
    std::vector<TFinishedReplacement> finished = std::move(FFinishedReplacements);
    FFinishedReplacements.clear();
    // A write refused on the way fails the task, whatever the libraries made
    // of it: its results go, and the existing files stay.
    if (std::string refusal = ReadFileGuard::TakeRefusal(this); !refusal.empty()) {
        FFinished = false;
        RaiseError(refusal);
    }
    if (!FFinished || FExceptionRaised) return;
    for (TFinishedReplacement& result : finished) {
        try {
            result.File.Replace();
        } catch (const Exception& e) {
            FFinished = false;
            RaiseErrorFmt("Could not replace %s with the result: %s", result.Url.c_str(), e.what());
        }
    }
}

void TCustomFFmpeg::CloseCodecs() {
    // Joined groups share the encoders of the first group, so closing goes no further than that
    // group; otherwise the same encoder would be removed several times.
    const size_t encoders = JoinMode ? static_cast<size_t>(JoinStreamCount) : output_streams.size();
    for (size_t i = 0; i < encoders && i < output_streams.size(); i++) {
        OutputStream& ost = *output_streams[i];
        if (!ost.encoding_needed) continue;
        av_freep(&ost.enc_ctx->stats_in);
        RemoveOpenedEncoder(ost.enc_ctx);
    }
    for (auto& ist : input_streams) {
        // EndJoinGroup has closed the decoders of joined inputs already, through
        // ReleaseJoinedInput.
        if (!ist->decoding_needed || ist->decoder_closed) continue;
        ist->decoder_closed = 1;
        avcodec_close(ist->dec_ctx.get());
        RemoveOpenedDecoder(ist->dec_ctx.get());
    }
}

void TCustomFFmpeg::ffmpeg_cleanup() {
    subtitle_out.reset();
    vstats_file.reset();
    // The streams unbind themselves from their filters, so the graphs go after them.
    DiscardOutputsFrom(0, 0);
    filtergraphs.clear();
    input_files.clear();
    input_streams.clear();
}

} // namespace rvn
