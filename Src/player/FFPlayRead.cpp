// The read thread: opening a file for the player (streams, decoders) and
// feeding the packet queues; the I/O interrupt; the player's own SDL events.

#include <pthread.h>
#include <signal.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>

#include "media/AVCodecStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"

#include "FFPlay.h"
#include "media/CmdUtils.h"
#include "media/FFLog.h"
#include "media/UnicodeProtocol.h"
#include "platform/Exception.h"
#include "platform/ThreadPriority.h"

namespace rvn {
namespace {

constexpr int64_t MAX_QUEUE_SIZE = 15 * 1024 * 1024;
constexpr int MIN_FRAMES = 5;
// A paused live input with an unlimited buffer stops reading here.
constexpr int64_t MAX_UNLIMITED_QUEUE_SIZE = 64 * 1024 * 1024;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Names the calling thread while a codec opens, so that the codec's own worker
// threads inherit the name and their time counts as decoding.
class TThreadNameScope {
  public:
    explicit TThreadNameScope(const char* name) {
        pthread_getname_np(pthread_self(), saved_, sizeof(saved_));
        SetCurrentThreadName(name);
    }
    ~TThreadNameScope() { SetCurrentThreadName(saved_); }
    TThreadNameScope(const TThreadNameScope&) = delete;
    TThreadNameScope& operator=(const TThreadNameScope&) = delete;

  private:
    char saved_[16] = {};
};

bool stream_has_enough_packets(AVStream* st, int stream_id, PacketQueue* queue) {
    return stream_id < 0 || queue->abort_request || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
           queue->nb_packets > MIN_FRAMES;
}

// A present stream is drained when its decoder finished the current serial and
// its frame queue has nothing left to show.
bool stream_drained(int stream_id, const StreamDecoder& d, PacketQueue& queue, FrameQueue& frames) {
    return stream_id < 0 || (d.finished == queue.serial && frame_queue_nb_remaining(&frames) == 0);
}

void clear_io_error(AVFormatContext* ic) {
    if (!ic->pb) return;
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
}

} // namespace

int decode_interrupt_cb(void* ctx) {
    TCustomPlayer* player = static_cast<TCustomPlayer*>(ctx);
    VideoState* opening = player->OpeningState();
    if (opening && opening->abort_request) {
        // An open that was broken off fails with this reason; the abort of a
        // file that was opened is its stop, which is no error, also once the
        // play thread's close has taken it from the player.
        if (opening != player->CurrentState() && !opening->start_state.Is(TStartState::Open))
            player->ReportOnce(TLogLevel::llInfo, "connecting/reading broken");
        return 1;
    }
    // The input of an open file that timed out stays over: a demuxer that
    // unwinds (and flushes what it holds) would otherwise wait once more.
    if (opening && opening->input_timed_out) return 1;
    const int64_t start = player->io_start_time.load();
    if (start == INT64_MAX || player->ReadTimeout() < 1) return 0;
    if (start != 0 && av_gettime_relative() - start <= int64_t{player->ReadTimeout()} * 1000) return 0;
    player->ReportOnce(TLogLevel::llInfo,
                       start == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    if (start != 0 && opening && opening->start_state.Is(TStartState::Open)) opening->input_timed_out = true;
    return 1;
}

namespace {

// The signal that wakes the read thread out of a system call: one that is
// ignored unless handled, so that nothing else sends it or stops on it.
constexpr int WakeSignal = SIGURG;

void OnWakeSignal(int) {}

// Installs, once, a handler that does nothing and restarts nothing: a system
// call that the signal interrupts returns EINTR. False when the process
// handles the signal itself; then nothing is interrupted.
bool WakeSignalReady() {
    static const bool ready = [] {
        struct sigaction current {};
        if (::sigaction(WakeSignal, nullptr, &current) != 0) return false;
        if ((current.sa_flags & SA_SIGINFO) ||
            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            return false;
        struct sigaction action {};
        action.sa_handler = OnWakeSignal;
        sigemptyset(&action.sa_mask);
        return ::sigaction(WakeSignal, &action, nullptr) == 0;
    }();
    return ready;
}

// Wakes the read thread out of the system calls that no interrupt callback
// reaches: FFmpeg's file protocol opens and reads the files that a list names
// (a concat list naming a FIFO) with plain blocking calls. While the read
// thread is inside a call on its input that the interrupt callback would end
// (a stop, a cancel, the read time-out), a signal in every slice makes the
// system call return EINTR, and the library then asks the callback.
class TReadWaker {
  public:
    explicit TReadWaker(TCustomPlayer* player) : player_(player) {
        if (!WakeSignalReady()) return;
        thread_ = std::thread([this] { Run(); });
        current_ = this;
    }
    ~TReadWaker() {
        current_ = nullptr;
        if (!thread_.joinable()) return;
        {
            std::lock_guard guard(lock_);
            ended_ = true;
        }
        ended_cond_.notify_all();
        thread_.join();
    }
    TReadWaker(const TReadWaker&) = delete;
    TReadWaker& operator=(const TReadWaker&) = delete;

    // The waker of the calling thread, if it has one.
    static TReadWaker* Current() { return current_; }
    void EnterCall() {
        std::lock_guard guard(lock_);
        call_++;
        in_call_ = true;
    }
    void LeaveCall() {
        std::lock_guard guard(lock_);
        in_call_ = false;
    }

  private:
    static constexpr auto Slice = std::chrono::milliseconds(50);

    void Run() {
        SetCurrentThreadName("rvn-readwake");
        std::unique_lock guard(lock_);
        while (!ended_cond_.wait_for(guard, Slice, [this] { return ended_; })) {
            if (!in_call_) continue;
            const uint64_t call = call_;
            guard.unlock();
            const bool give_up = decode_interrupt_cb(player_) != 0;
            guard.lock();
            // Only the call that is to give up, not the next one.
            if (give_up && in_call_ && call_ == call) pthread_kill(reader_, WakeSignal);
        }
    }

    static thread_local TReadWaker* current_;
    TCustomPlayer* const player_;
    const pthread_t reader_ = pthread_self();
    std::mutex lock_;
    std::condition_variable ended_cond_;
    bool ended_ = false;
    bool in_call_ = false;
    uint64_t call_ = 0; // the number of the last call entered
    std::thread thread_;
};
thread_local TReadWaker* TReadWaker::current_ = nullptr;

// Around each call of the read thread on its input: the read time-out counts
// from its start, and the read thread's waker may interrupt it.
class TInputCall {
  public:
    explicit TInputCall(TCustomPlayer* player) : waker_(TReadWaker::Current()) {
        player->io_start_time = av_gettime_relative();
        if (waker_) waker_->EnterCall();
    }
    ~TInputCall() {
        if (waker_) waker_->LeaveCall();
    }
    TInputCall(const TInputCall&) = delete;
    TInputCall& operator=(const TInputCall&) = delete;

  private:
    TReadWaker* const waker_;
};

// A failed call that the interrupt cut short (a stop, a cancel, the time-out):
// its own words are the reason, not the call's error.
bool cut_short(TCustomPlayer* player, int err) {
    return err == AVERROR_EXIT || decode_interrupt_cb(player) != 0;
}

} // namespace

int is_realtime(AVFormatContext* s) {
    const char* name = s->iformat->name;
    if (!strcmp(name, "rtp") || !strcmp(name, "rtsp") || !strcmp(name, "sdp")) return 1;
    return s->pb && (!strncmp(s->url, "rtp:", 4) || !strncmp(s->url, "udp:", 4)) ? 1 : 0;
}

void push_player_event(TCustomPlayer* player, VideoState* is, int type) {
    player->PushSDLEvent(type, is);
}

void push_quit_event(TCustomPlayer* player, VideoState* is) {
    push_player_event(player, is, FF_QUIT_EVENT);
}

void push_relayout_event(TCustomPlayer* player, VideoState* is) {
    push_player_event(player, is, FF_RELAYOUT_EVENT);
}

void free_stream_state(TCustomPlayer* player, VideoState* is) {
    player->LockPlayer();
    if (player->CurrentState() == is) player->SetCurrentState(nullptr);
    player->ClearOpeningState(is);
    player->UnlockPlayer();
    stream_close(player, is);
    delete is;
}

void close_audio_device(TCustomPlayer* player, VideoState* is) {
    // The second caller waits until the first has closed it: after this no
    // callback runs, for either of them.
    static std::mutex closing;
    std::lock_guard lock(closing);
    if (is->audio_device_open.exchange(false)) player->SDL.SDL_CloseAudio();
}

void stream_component_close(TCustomPlayer* player, VideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (!ic || stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return;
    AVStream* st = ic->streams[stream_index];
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        decoder_abort(&is->auddec, &is->sampq);
        close_audio_device(player, is);
        decoder_destroy(&is->auddec);
        is->swr_ctx.reset();
        is->audio_buf1.reset();
        is->audio_buf1_size = 0;
        is->audio_buf = nullptr;
        is->soundtouch.reset();
        {
            std::lock_guard lock(is->sample_lock);
            is->rdft.reset();
            is->rdft_data.reset();
            is->rdft_bits = 0;
        }
        break;
    case AVMEDIA_TYPE_VIDEO:
        decoder_abort(&is->viddec, &is->pictq);
        decoder_destroy(&is->viddec);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        decoder_abort(&is->subdec, &is->subpq);
        decoder_destroy(&is->subdec);
        break;
    default:
        break;
    }
    st->discard = AVDISCARD_ALL;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        is->audio_st = nullptr;
        is->audio_stream = -1;
        is->audio_duration = -1;
        break;
    case AVMEDIA_TYPE_VIDEO:
        is->video_st = nullptr;
        is->video_stream = -1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_st = nullptr;
        is->subtitle_stream = -1;
        break;
    default:
        break;
    }
}

namespace {

// The audio side of a stream's open: its filter graph and the device format.
// Without a device the stream is not played (it would never end).
int audio_component_open(TCustomPlayer* player, VideoState* is, AVCodecContext* avctx) {
    int sample_rate = avctx->sample_rate;
    TChannelLayout layout;
    if (!player->no_audio_filter) {
        is->audio_filter_src.freq = avctx->sample_rate;
        is->audio_filter_src.channel_layout =
            get_valid_channel_layout(avctx->ch_layout, avctx->ch_layout.nb_channels);
        is->audio_filter_src.fmt = avctx->sample_fmt;
        const int ret = configure_audio_filters(player, is, player->GetAFilters().c_str(), false);
        if (ret < 0) return ret;
        sample_rate = av_buffersink_get_sample_rate(is->out_audio_filter);
        if (av_buffersink_get_ch_layout(is->out_audio_filter, layout.Ref()) < 0) return AVERROR(ENOMEM);
    } else {
        layout.Assign(avctx->ch_layout);
    }
    const int ret = audio_open(player, is, layout.get(), sample_rate, &is->audio_tgt);
    if (ret < 0) {
        is->in_audio_filter = is->out_audio_filter = nullptr;
        is->agraph.reset();
        return ret;
    }
    is->audio_hw_buf_size = ret;
    is->audio_src = is->audio_tgt;
    is->audio_buf_size = 0;
    is->audio_buf_index = 0;
    is->audio_diff_avg_coef = exp(log(0.01) / AUDIO_DIFF_AVG_NB);
    is->audio_diff_avg_count = 0;
    is->audio_diff_threshold = static_cast<double>(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
    // Last: the callback starts using the state once it sees this.
    is->audio_device_open = true;
    return 0;
}

} // namespace

int stream_component_open(TCustomPlayer* player, VideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return -1;
    AVStream* st = ic->streams[stream_index];
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
        if (!desc || !(desc->props & AV_CODEC_PROP_BITMAP_SUB)) {
            player->ReportError("Only bitmap based sutitles supported.", false);
            return -1;
        }
    }

    AVCodecContextPtr avctx(avcodec_alloc_context3(nullptr));
    if (!avctx) return AVERROR(ENOMEM);
    int ret = avcodec_parameters_to_context(avctx.get(), st->codecpar);
    if (ret < 0) return ret;
    avctx->pkt_timebase = st->time_base;

    std::string forced;
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
        is->last_audio_stream = stream_index;
        forced = player->audio_codec_name;
        break;
    case AVMEDIA_TYPE_VIDEO:
        is->last_video_stream = stream_index;
        forced = player->video_codec_name;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        is->last_subtitle_stream = stream_index;
        forced = player->subtitle_codec_name;
        break;
    default:
        break;
    }
    const AVCodec* codec =
        forced.empty() ? avcodec_find_decoder(avctx->codec_id) : avcodec_find_decoder_by_name(forced.c_str());
    if (!codec) {
        if (!forced.empty())
            player->ReportError(StrFmt("No codec could be found with name \"%s\"", forced.c_str()), false);
        else
            player->ReportError(StrFmt("No codec could be found with id %d", avctx->codec_id), false);
        return -1;
    }
    avctx->codec_id = codec->id;
    int stream_lowres = player->lowres;
    if (stream_lowres > codec->max_lowres) {
        FFLogger().LogFmt(player, TLogLevel::llWarning,
                          "The maximum value for lowres supported by the decoder is %d", codec->max_lowres);
        stream_lowres = codec->max_lowres;
    }
    avctx->lowres = stream_lowres;
    if (player->fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;

    TAVDict opts = filter_codec_opts(player->Options.codec_opts.get(), avctx->codec_id, ic, st, codec);
    if (!av_dict_get(opts.get(), "threads", nullptr, 0)) av_dict_set(opts.Ref(), "threads", "auto", 0);
    if (stream_lowres) av_dict_set_int(opts.Ref(), "lowres", stream_lowres, 0);
    {
        TThreadNameScope name("rvn-open");
        ret = avcodec_open2(avctx.get(), codec, opts.Ref());
    }
    if (ret < 0) {
        player->ReportError("avcodec_open2() failed.", false);
        return ret;
    }
    if (const AVDictionaryEntry* t = av_dict_get(opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        player->ReportError(StrFmt("Option %s not found.", t->key), false);
        return AVERROR_OPTION_NOT_FOUND;
    }

    is->eof = false;
    st->discard = AVDISCARD_DEFAULT;
    switch (type) {
    case AVMEDIA_TYPE_AUDIO: {
        ret = audio_component_open(player, is, avctx.get());
        if (ret < 0) return ret;
        decoder_init(&is->auddec, std::move(avctx), &is->audioq, &is->continue_read_thread);
        is->audio_stream = stream_index;
        is->audio_st = st;
        is->audio_duration =
            st->duration != AV_NOPTS_VALUE ? av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q) : -1;
        if ((ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
            !ic->iformat->read_seek) {
            is->auddec.start_pts = st->start_time;
            is->auddec.start_pts_tb = st->time_base;
        }
        decoder_start(player, &is->auddec, audio_thread, is);
        player->SDL.SDL_PauseAudio(0);
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        is->video_stream = stream_index;
        is->video_st = st;
        const AVRational codec_rate = av_inv_q(avctx->framerate);
        const AVRational container_rate = st->r_frame_rate;
        if (container_rate.num > 0 && container_rate.den > 0 && avctx->framerate.num > 0 &&
            av_cmp_q(avctx->framerate, container_rate) != 0) {
            FFLogger().LogFmt(player, TLogLevel::llInfo,
                              "Seems stream %d codec frame rate differs from container frame rate: %2.2f "
                              "(%d/%d) -> %2.2f (%d/%d)",
                              stream_index, av_q2d(avctx->framerate), avctx->framerate.num,
                              avctx->framerate.den, av_q2d(container_rate), container_rate.num,
                              container_rate.den);
        }
        is->frame_rate = container_rate.num > 0 && container_rate.den > 0 ? av_q2d(av_inv_q(container_rate))
                         : codec_rate.den > 0                             ? av_q2d(codec_rate)
                                                                          : 0.0;
        decoder_init(&is->viddec, std::move(avctx), &is->videoq, &is->continue_read_thread);
        decoder_start(player, &is->viddec, video_thread, is);
        is->queue_attachments_req = true;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_stream = stream_index;
        is->subtitle_st = st;
        decoder_init(&is->subdec, std::move(avctx), &is->subtitleq, &is->continue_read_thread);
        decoder_start(player, &is->subdec, subtitle_thread, is);
        break;
    default:
        break;
    }
    return 0;
}

namespace {

// Picks the streams to open: wanted specifiers first, then the libraries' best.
void choose_streams(TCustomPlayer* player, VideoState* is, int st_index[AVMEDIA_TYPE_NB]) {
    AVFormatContext* ic = is->ic;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        st->discard = AVDISCARD_ALL;
        if (type >= 0 && type < AVMEDIA_TYPE_NB && !player->wanted_stream_spec[type].empty() &&
            st_index[type] == -1 &&
            avformat_match_stream_specifier(ic, st, player->wanted_stream_spec[type].c_str()) > 0)
            st_index[type] = static_cast<int>(i);
    }
    for (int i = 0; i < AVMEDIA_TYPE_NB; i++)
        if (!player->wanted_stream_spec[i].empty() && st_index[i] == -1) {
            player->ReportError(StrFmt("Stream specifier %s does not match any %s stream",
                                       player->wanted_stream_spec[i].c_str(),
                                       av_get_media_type_string(static_cast<AVMediaType>(i))),
                                false);
            st_index[i] = INT_MAX;
        }
    if (!is->video_disable)
        st_index[AVMEDIA_TYPE_VIDEO] =
            av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, st_index[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
    if (!player->DisableAudio)
        st_index[AVMEDIA_TYPE_AUDIO] = av_find_best_stream(
            ic, AVMEDIA_TYPE_AUDIO, st_index[AVMEDIA_TYPE_AUDIO], st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
    if (!is->video_disable && !player->subtitle_disable) {
        const int related =
            st_index[AVMEDIA_TYPE_AUDIO] >= 0 ? st_index[AVMEDIA_TYPE_AUDIO] : st_index[AVMEDIA_TYPE_VIDEO];
        st_index[AVMEDIA_TYPE_SUBTITLE] = av_find_best_stream(
            ic, AVMEDIA_TYPE_SUBTITLE, st_index[AVMEDIA_TYPE_SUBTITLE], related, nullptr, 0);
        const int sub = st_index[AVMEDIA_TYPE_SUBTITLE];
        if (sub >= 0) {
            const AVCodecDescriptor* desc = avcodec_descriptor_get(ic->streams[sub]->codecpar->codec_id);
            if (!desc || !(desc->props & AV_CODEC_PROP_BITMAP_SUB)) st_index[AVMEDIA_TYPE_SUBTITLE] = -1;
        }
    }
}

} // namespace

int read_thread_open(TCustomPlayer* player, VideoState* is) {
    int st_index[AVMEDIA_TYPE_NB];
    std::fill(std::begin(st_index), std::end(st_index), -1);
    is->last_video_stream = is->video_stream = -1;
    is->last_audio_stream = is->audio_stream = -1;
    is->last_subtitle_stream = is->subtitle_stream = -1;
    is->eof = false;

    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        FFLogger().LogText(player, TLogLevel::llFatal, "Could not allocate context.");
        return AVERROR(ENOMEM);
    }
    ic->interrupt_callback = {decode_interrupt_cb, player};
    TAVDict format_opts;
    av_dict_copy(format_opts.Ref(), player->Options.format_opts.get(), 0);
    const bool scan_all_pmts_set =
        !av_dict_get(format_opts.get(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    if (scan_all_pmts_set) av_dict_set(format_opts.Ref(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    const std::string name = UnicodeToFFmpegFileName(is->filename);
    if (!is->iformat || !(is->iformat->flags & AVFMT_NOFILE)) {
        try {
            // FFmpeg's file protocol would wait in open() and read() where no stop reaches.
            is->local_io = TLocalFileIO::OpenSpecial(name, ic->interrupt_callback);
        } catch (const std::exception& e) {
            avformat_free_context(ic);
            player->ReportError(e.what(), true);
            return -1;
        }
        if (is->local_io) ic->pb = is->local_io->Context();
    }
    int err;
    {
        const TInputCall call(player);
        err = avformat_open_input(&ic, name.c_str(), is->iformat, format_opts.Ref());
    }
    if (err < 0) {
        // Cut short by a stop or a time-out: the interrupt's own text stays.
        player->ReportError(print_error(is->filename, err), !cut_short(player, err));
        return -1;
    }
    is->ic = ic;
    if (scan_all_pmts_set) av_dict_set(format_opts.Ref(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    for (const AVDictionaryEntry* t = nullptr;
         (t = av_dict_get(format_opts.get(), "", t, AV_DICT_IGNORE_SUFFIX));)
        FFLogger().LogFmt(player, TLogLevel::llError, "Option %s not found, ignored.", t->key);

    player->SetProbedContext(ic);
    if (player->genpts) ic->flags |= AVFMT_FLAG_GENPTS;
    av_format_inject_global_side_data(ic);
    player->DoBeforeFindStreamInfo();

    {
        TAVDictArray opts = setup_find_stream_info_opts(ic, player->Options.codec_opts.get());
        const TInputCall call(player);
        err = avformat_find_stream_info(ic, opts.data());
    }
    if (err < 0) {
        player->ReportError(StrFmt("%s: could not find codec parameters", is->filename.c_str()),
                            !cut_short(player, err));
        return -1;
    }
    clear_io_error(ic);

    if (player->seek_by_bytes == TAutoChoice::Auto)
        player->seek_by_bytes =
            (ic->iformat->flags & AVFMT_TS_DISCONT) && strcmp("ogg", ic->iformat->name) != 0
                ? TAutoChoice::On
                : TAutoChoice::Off;
    is->max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    is->is_image = !strcmp(ic->iformat->name, "image2") || !strcmp(ic->iformat->name, "png_pipe") ||
                   !strcmp(ic->iformat->name, "image2pipe");
    is->is_capture = !strcmp(ic->iformat->name, "video4linux2,v4l2") || !strcmp(ic->iformat->name, "x11grab");
    is->start_time = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    is->duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

    if (const int64_t start = player->play_start; start != AV_NOPTS_VALUE) {
        int64_t target = start;
        if (ic->start_time != AV_NOPTS_VALUE) target = av_sat_add64(target, ic->start_time);
        const TInputCall call(player);
        if (avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, 0) < 0)
            FFLogger().LogFmt(player, TLogLevel::llWarning, "%s: could not seek to position %0.3f",
                              is->filename.c_str(), static_cast<double>(target) / 1000000.0);
    }
    is->realtime = is_realtime(ic);

    choose_streams(player, is, st_index);
    is->show_mode = player->show_mode;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) {
        AVStream* st = ic->streams[st_index[AVMEDIA_TYPE_VIDEO]];
        const AVRational sar = av_guess_sample_aspect_ratio(ic, st, nullptr);
        if (st->codecpar->width)
            set_default_window_size(player, st->codecpar->width, st->codecpar->height, sar);
    }
    if (st_index[AVMEDIA_TYPE_AUDIO] >= 0 &&
        stream_component_open(player, is, st_index[AVMEDIA_TYPE_AUDIO]) < 0)
        FFLogger().LogText(player, TLogLevel::llWarning, "The audio stream is not played.");
    int ret = -1;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0)
        ret = stream_component_open(player, is, st_index[AVMEDIA_TYPE_VIDEO]);
    if (is->show_mode == TShowMode::None) is->show_mode = ret >= 0 ? TShowMode::Video : TShowMode::Waves;
    if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0)
        stream_component_open(player, is, st_index[AVMEDIA_TYPE_SUBTITLE]);

    if (is->video_stream < 0 && is->audio_stream < 0) {
        const std::string msg =
            StrFmt("Failed to open file \"%s\" or configure filtergraph", is->filename.c_str());
        player->SetLastError(msg);
        FFLogger().LogText(player, TLogLevel::llFatal, msg);
        return -1;
    }
    is->infinite_buffer = choice_holds(player->infinite_buffer, is->realtime);
    player->PictureQueuedEvent.SetEvent();
    if (!player->OpenDone(is)) {
        player->ReportOnce(TLogLevel::llInfo, "connecting/reading broken");
        return -1;
    }
    is->start_state.Move(TStartState::Open);
    return 0;
}

namespace {

void do_seek(TCustomPlayer* player, VideoState* is) {
    AVFormatContext* ic = is->ic;
    const SeekRequest request = peek_seek_request(is);
    const int64_t seek_target = request.pos;
    const int64_t seek_min = request.rel > 0 ? seek_target - request.rel + 2 : INT64_MIN;
    int64_t seek_max = request.rel < 0 ? seek_target - request.rel - 2 : INT64_MAX;
    int flags = request.flags;
    prepare_exact_seek(is, seek_target, &flags, &seek_max);
    player->io_start_time = av_gettime_relative();
    int ret = avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags);
    if (ret < 0) {
        player->io_start_time = av_gettime_relative();
        ret = avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags ^ AVSEEK_FLAG_BACKWARD);
    }
    // The seek's marks come before its flushes: a decoder that waits for
    // packets takes its flush at once, and its next picture ends the seek.
    if (ret >= 0 && is->video_stream >= 0) is->video_flushed.Move(TVideoFlush::Awaiting);
    is->seek_done_pending.Move(TSeekDone::Pending);
    is->pictures_queued = 0;
    if (ret < 0) {
        player->ReportError(StrFmt("%s: error while seeking", is->filename.c_str()), false);
        is->paused_seek_state.Move(TPausedSeek::None);
        cancel_exact_seek(is);
        if (is->video_stream >= 0) player->PictureQueuedEvent.SetEvent();
    } else {
        is->audio_since_seek = -1;
        if (is->audio_stream >= 0) {
            packet_queue_flush(&is->audioq);
            packet_queue_put(player, &is->audioq, player->FlushPacket());
            is->audioq.eof_drained = false;
        }
        if (is->subtitle_stream >= 0) {
            packet_queue_flush(&is->subtitleq);
            packet_queue_put(player, &is->subtitleq, player->FlushPacket());
        }
        if (is->video_stream >= 0) {
            packet_queue_flush(&is->videoq);
            packet_queue_put(player, &is->videoq, player->FlushPacket());
            player->PictureQueuedEvent.ResetEvent();
        }
        if (request.flags & AVSEEK_FLAG_BYTE)
            set_clock(player, &is->extclk, NAN, 0);
        else
            set_clock(player, &is->extclk, static_cast<double>(seek_target) / 1000000.0, 0);
    }
    is->eof_logged = false;
    is->eof_once = false;
    is->end_reported = false;
    player->SeekDoneEvent.SetEvent();
    if (is->video_stream < 0) player->Seeking = false;
    finish_seek_request(is, request);
    is->queue_attachments_req = true;
    is->eof = false;
}

// The queues hold enough: wait for a decoder to ask for more.
bool queues_full(VideoState* is) {
    const int64_t size = is->audioq.size + is->videoq.size + is->subtitleq.size;
    if (is->infinite_buffer) return is->paused && size > MAX_UNLIMITED_QUEUE_SIZE;
    return size > MAX_QUEUE_SIZE ||
           (stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq) &&
            stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq) &&
            stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq));
}

void wait_for_reader_wake(VideoState* is) {
    std::unique_lock lock(is->continue_read_mutex);
    is->continue_read_thread.wait_for(lock, std::chrono::milliseconds(10));
}

} // namespace

void mark_end_of_file(TCustomPlayer* player, VideoState* is) {
    if (!is->eof) {
        if (is->video_stream >= 0) packet_queue_put_nullpacket(player, &is->videoq, is->video_stream);
        if (is->audio_stream >= 0) packet_queue_put_nullpacket(player, &is->audioq, is->audio_stream);
        if (is->subtitle_stream >= 0)
            packet_queue_put_nullpacket(player, &is->subtitleq, is->subtitle_stream);
        is->eof = true;
        if (!is->is_image && !is->eof_logged) {
            FFLogger().LogFmt(player, TLogLevel::llInfo, "reach end of file: %s", is->filename.c_str());
            is->eof_logged = true;
        }
    }
    if (is->audio_stream >= 0 && !is->audioq.eof_drained && is->audioq.nb_packets == 0) {
        is->audioq.eof_drained = true;
        frame_queue_signal(&is->sampq);
    }
}

namespace {

// A failed av_read_frame: true when the loop must end.
bool handle_read_error(TCustomPlayer* player, VideoState* is, int ret) {
    AVFormatContext* ic = is->ic;
    if (is->video_stream >= 0) player->PictureQueuedEvent.SetEvent();
    const bool feof = ic->pb && avio_feof(ic->pb);
    const bool io_error = ic->pb && ic->pb->error && ic->pb->error != AVERROR(EAGAIN) && ret != AVERROR_EOF;
    if (ret == AVERROR_EOF || ret == AVERROR(EPIPE) || (feof && player->eof_on_feof && !io_error) ||
        (ret == -1 && player->eof_on_error)) {
        mark_end_of_file(player, is);
        if (ic->pb) ic->pb->error = 0;
    } else if (ret == AVERROR(EAGAIN) || (ic->pb && ic->pb->error == AVERROR(EAGAIN))) {
        av_usleep(10000);
        clear_io_error(ic);
    } else if (feof && !player->eof_on_feof) {
        clear_io_error(ic);
    } else if (!is->is_image) {
        // A broken input: report it once, then play what came and end. A
        // read that the interrupt cut short (the time-out) keeps its words.
        if (!is->eof_once && ret != AVERROR_EXIT)
            player->ReportError(StrFmt("error #%d while reading file: %s", ret, is->filename.c_str()), true);
        is->eof_once = true;
        mark_end_of_file(player, is);
    }
    if (ic->pb && ic->pb->error) {
        if (player->stop_on_io_error) return true;
        clear_io_error(ic);
    }
    wait_for_reader_wake(is);
    return false;
}

// Packets of other streams are dropped (unreferenced).
void queue_packet(TCustomPlayer* player, VideoState* is, AVPacket* pkt) {
    const int index = pkt->stream_index;
    if (index == is->audio_stream)
        packet_queue_put(player, &is->audioq, pkt);
    else if (index == is->video_stream && !(is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC))
        packet_queue_put(player, &is->videoq, pkt);
    else if (index == is->subtitle_stream)
        packet_queue_put(player, &is->subtitleq, pkt);
    av_packet_unref(pkt);
}

bool queue_attachment(TCustomPlayer* player, VideoState* is) {
    is->queue_attachments_req = false;
    if (!is->video_st || !(is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC)) return true;
    AVPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), &is->video_st.load()->attached_pic) < 0) return false;
    packet_queue_put(player, &is->videoq, copy.get());
    packet_queue_put_nullpacket(player, &is->videoq, is->video_stream);
    return true;
}

// Everything drained while playing: the end is reached (once per end).
void check_end_of_playback(TCustomPlayer* player, VideoState* is) {
    if (is->paused || is->is_capture || is->end_reported) return;
    if (!stream_drained(is->audio_stream, is->auddec, is->audioq, is->sampq) ||
        !stream_drained(is->video_stream, is->viddec, is->videoq, is->pictq))
        return;
    if (is->audio_stream >= 0 && !audio_played_out(is)) return;
    if (is->audio_stream < 0 && is->video_stream < 0) return;
    player->ReportEnd(is);
}

// The main loop; false when it ended on a failure.
bool read_loop(TCustomPlayer* player, VideoState* is) {
    AVFormatContext* ic = is->ic;
    AVPacketPtr pkt(av_packet_alloc());
    if (!pkt) return false;
    while (!is->abort_request) {
        if (is->paused != is->last_paused) {
            is->last_paused = is->paused;
            is->read_pause_return = is->paused ? av_read_pause(ic) : av_read_play(ic);
        }
        if (is->paused &&
            (!strcmp(ic->iformat->name, "rtsp") || (ic->pb && StartsWith(is->filename, "mmsh:")))) {
            av_usleep(10000);
            continue;
        }
        if (is->seek_req) do_seek(player, is);
        if (is->queue_attachments_req && !queue_attachment(player, is)) return false;
        if (queues_full(is)) {
            wait_for_reader_wake(is);
            continue;
        }
        check_end_of_playback(player, is);
        int ret;
        {
            is->reading = true;
            const TInputCall call(player);
            ret = av_read_frame(ic, pkt.get());
            is->reading = false;
        }
        if (is->abort_request) break;
        if (ret < 0) {
            if (handle_read_error(player, is, ret)) break;
            continue;
        }
        is->eof = false;
        queue_packet(player, is, pkt.get());
    }
    return true;
}

// A failed open: the fail thread reports it (and frees the state unless the
// waiting caller does).
void fail_open(TCustomPlayer* player, VideoState* is) {
    if (!is->start_state.Is(TStartState::Failed)) return;
    player->StartFailThread(is, is->open_start_threads);
    is->start_state.Move(TStartState::FailureReported);
}

// The end of an open or a failure: the streams and the input are closed here.
void close_input(TCustomPlayer* player, VideoState* is, bool failed) {
    is->start_state.Move(TStartState::Failed); // unless it is open
    player->io_start_time = INT64_MAX;
    if (is->ic) is->ic->interrupt_callback = {nullptr, nullptr};
    player->ClearOpeningState(is);
    stream_component_close(player, is, is->audio_stream);
    stream_component_close(player, is, is->video_stream);
    stream_component_close(player, is, is->subtitle_stream);
    player->SetProbedContext(nullptr);
    player->DetachDecoder(is->ic);
    if (is->ic) avformat_close_input(&is->ic);
    is->local_io.reset();
    if (failed) push_quit_event(player, is);
}

// Reads until the stop; false when reading ended on a failure.
bool read_until_stopped(TCustomPlayer* player, VideoState* is) {
    const bool ok = read_loop(player, is);
    is->paused_seek_state.Move(TPausedSeek::None);
    player->io_start_time = INT64_MAX;
    if (!is->abort_request) {
        // Reading ended on an error: play out what is queued, report the
        // end, and wait for the stop.
        if (is->video_stream >= 0) player->PictureQueuedEvent.SetEvent();
        while (!is->abort_request) {
            // The audio queue counts as drained only once its decoder has
            // taken every packet: look again at each pass.
            mark_end_of_file(player, is);
            check_end_of_playback(player, is);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return ok;
}

} // namespace

int read_thread(TCustomPlayer* player, VideoState* is) {
    bool ok = false;
    try {
        TReadWaker waker(player);
        ok = is->open_done || read_thread_open(player, is) >= 0;
        if (ok) ok = read_until_stopped(player, is);
    } catch (...) {
        // An open fails; an open file closes as after a failed read.
        player->ReportThreadException("ReadThread", true);
        ok = false;
    }
    close_input(player, is, !ok);
    fail_open(player, is);
    return 0;
}

namespace {

// Queues, clocks and the sync settings of a new state; negative on failure.
int stream_state_init(TCustomPlayer* player, VideoState* is) {
    if (frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1) < 0 ||
        frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0) < 0 ||
        frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1) < 0)
        return -1;
    if (packet_queue_init(&is->videoq) < 0 || packet_queue_init(&is->audioq) < 0 ||
        packet_queue_init(&is->subtitleq) < 0)
        return -1;
    init_clock(player, &is->vidclk, &is->videoq.serial);
    init_clock(player, &is->audclk, &is->audioq.serial);
    init_clock(player, &is->extclk, nullptr);
    is->audio_clock_serial = -1;
    is->av_sync_type = player->SyncType();
    set_clock_speed(player, &is->extclk, player->PlaybackSpeed());
    return 0;
}

} // namespace

bool stream_open(TCustomPlayer* player, const std::string& filename, const AVInputFormat* iformat,
                 bool paused, bool wait, bool video_disable) {
    VideoState* is = new (std::nothrow) VideoState;
    if (!is) {
        player->ReportError("av_mallocz() failed.", true);
        return false;
    }
    is->owner = player;
    if (paused) {
        is->paused = true;
        is->open_paused_state.Move(TOpenPaused::AwaitingPicture);
        is->step = false;
    }
    is->filename = filename;
    is->iformat = iformat;
    is->video_disable = video_disable;
    if (stream_state_init(player, is) < 0) {
        free_stream_state(player, is);
        return false;
    }
    is->open_start_threads = wait;
    is->open_done = player->open_in_caller;
    player->SetOpeningState(is);
    if (player->open_in_caller && read_thread_open(player, is) < 0) {
        close_input(player, is, false);
        fail_open(player, is);
        if (wait) free_stream_state(player, is);
        return false;
    }
    try {
        // Held while the handle is stored; the read thread takes it before it
        // works, so that a thread it starts (play, fail) may join it.
        static std::mutex storing;
        std::lock_guard stored(storing);
        is->read_tid = std::thread([player, is] {
            { std::lock_guard started(storing); }
            player->EnterPlayerThread("rvn-read");
            read_thread(player, is);
        });
    } catch (const std::system_error&) {
        player->ReportError("SDL_CreateThread() failed.", true);
        free_stream_state(player, is);
        return false;
    }
    if (!wait) return true;
    WaitPumping([is] { return !is->start_state.Is(TStartState::Opening); }, std::chrono::milliseconds(10));
    if (is->start_state.Is(TStartState::Open)) return true; // current since OpenDone
    WaitPumping([is] { return !is->start_state.Is(TStartState::Failed); }, std::chrono::milliseconds(10));
    free_stream_state(player, is);
    return false;
}

} // namespace rvn
