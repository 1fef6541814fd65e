// Sound output: the SDL device with its fall-back over channel counts and
// rates, the callback on SDL's audio thread (volume, mute, hook, the audio
// clock), resampling toward the master clock, and the tempo change of
// playback speeds other than 1.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "media/SoundTouchStubs.h"
#include "media/SwResampleStubs.h"
#include "player/FFPlay.h"

namespace rvn {

namespace {

// Indexed by the channel count that just failed; the value is the next count to try, and 0 ends
// the round. From 6 the chain is 6, 4, 2, 1, 0, while odd counts such as 3 or 5 go up to 6 first.
constexpr int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
// Walked from the back to the front. The leading 0 is the end mark that makes audio_open give up,
// so it has to stay first and the rates have to stay ascending.
constexpr int next_sample_rates[] = {0, 44100, 48000, 96000, 192000};

TChannelLayout default_layout(int channels) {
    TChannelLayout layout;
    av_channel_layout_default(layout.Ref(), channels);
    return layout;
}

// The default layout of the count, without the stereo down-mix channels.
TChannelLayout playable_layout(int channels) {
    TChannelLayout layout = default_layout(channels);
    if (layout.get().order == AV_CHANNEL_ORDER_NATIVE &&
        (layout.get().u.mask & AV_CH_LAYOUT_STEREO_DOWNMIX)) {
        // Clearing bits can lower the channel count, which is why audio_open reads the count again
        // after calling this.
        const uint64_t mask = layout.get().u.mask & ~AV_CH_LAYOUT_STEREO_DOWNMIX;
        layout.reset();
        av_channel_layout_from_mask(layout.Ref(), mask);
    }
    return layout;
}

// Grows audio_buf1 to at least size bytes. False when memory ran out.
bool grow_audio_buf1(VideoState* is, size_t size) {
    // Ownership leaves the smart pointer first because av_fast_malloc may free the old block and
    // put another in its place. The old contents do not survive growth, and on failure the pointer
    // is null and the recorded size 0, so the two stay in step.
    uint8_t* buf = is->audio_buf1.release();
    av_fast_malloc(&buf, &is->audio_buf1_size, size);
    is->audio_buf1.reset(buf);
    return buf != nullptr;
}

} // namespace

// Returns the size in bytes of the device buffer SDL settled on, or -1 after reporting the error.
// What the device really plays goes to audio_hw_params, which can differ from the wanted rate and
// layout; later conversion has to aim at those values.
int audio_open(TCustomPlayer* player, VideoState* opaque, const AVChannelLayout& wanted_channel_layout,
               int wanted_sample_rate, AudioParams* audio_hw_params) {
    TSDLLoader& sdl = player->SDL;
    TChannelLayout layout;
    layout.Assign(wanted_channel_layout);
    int wanted_nb_channels = layout.Channels();
    if (const char* env = sdl.SDL_getenv("SDL_AUDIO_CHANNELS")) {
        // The environment overrides the count of the stream. Text that is no number gives 0 here
        // and is refused by the check for a positive count below.
        wanted_nb_channels = std::atoi(env);
        layout = default_layout(wanted_nb_channels);
    }
    if (layout.get().order != AV_CHANNEL_ORDER_NATIVE || layout.Channels() != wanted_nb_channels)
        layout = playable_layout(wanted_nb_channels);
    wanted_nb_channels = layout.Channels();
    if (wanted_sample_rate <= 0 || wanted_nb_channels <= 0) {
        player->ReportError("Invalid sample rate or channel count!");
        return -1;
    }
    // Finds the highest table rate below the wanted one as the first fall-back. For 48000 the
    // index moves from 4 down to 1, so 44100 is tried next and then the 0 ends the search; for
    // 44100 it stops at 0 and no other rate is tried.
    int next_sample_rate_idx = std::size(next_sample_rates) - 1;
    while (next_sample_rate_idx && next_sample_rates[next_sample_rate_idx] >= wanted_sample_rate)
        next_sample_rate_idx--;

    SDL_AudioSpec wanted_spec{};
    SDL_AudioSpec spec{};
    wanted_spec.freq = wanted_sample_rate;
    wanted_spec.channels = static_cast<Uint8>(wanted_nb_channels);
    wanted_spec.format = AUDIO_S16SYS;
    wanted_spec.silence = 0;
    // The buffer is a power of two, and long enough to bound the number of callbacks per second: 2
    // << log2(n) is the first power of two above n, so a quotient of 1600 has a log2 of 10 and
    // gives 2048 samples.
    wanted_spec.samples = static_cast<Uint16>(
        std::max(SDL_AUDIO_MIN_BUFFER_SIZE,
                 2 << av_log2(static_cast<unsigned>(wanted_spec.freq / SDL_AUDIO_MAX_CALLBACKS_PER_SEC))));
    wanted_spec.callback = sdl_audio_callback;
    wanted_spec.userdata = opaque;
    while (sdl.SDL_OpenAudio(&wanted_spec, &spec) < 0) {
        FFLogger().LogFmt(player, TLogLevel::llWarning, "SDL_OpenAudio (%d channels, %d Hz): %s",
                          wanted_spec.channels, wanted_spec.freq, sdl.SDL_GetError());
        // All lower channel counts are tried at one rate before the rate itself is lowered. The
        // min keeps counts above 7 inside the table.
        wanted_spec.channels =
            static_cast<Uint8>(next_nb_channels[std::min(7, static_cast<int>(wanted_spec.channels))]);
        if (!wanted_spec.channels) {
            // A new rate starts again with the full wanted channel count. The rate 0 is tested
            // before the next SDL_OpenAudio, so the index is not used again once it has passed the
            // front of the table.
            wanted_spec.freq = next_sample_rates[next_sample_rate_idx--];
            wanted_spec.channels = static_cast<Uint8>(wanted_nb_channels);
            if (!wanted_spec.freq) {
                player->ReportError("No more combinations to try, audio open failed");
                return -1;
            }
        }
        // The layout has to follow the count now being tried, since it is what ends up in
        // audio_hw_params when SDL accepts that count unchanged.
        layout = default_layout(wanted_spec.channels);
    }
    if (spec.format != AUDIO_S16SYS) {
        player->ReportError(StrFmt("SDL advised audio format %d is not supported!", spec.format));
        return -1;
    }
    // SDL may open the device with another count than the one asked for. The layout is then
    // rebuilt from the real count, and a count without a known default layout is refused.
    if (spec.channels != wanted_spec.channels) {
        layout = default_layout(spec.channels);
        if (layout.Channels() != spec.channels || !layout.Known()) {
            player->ReportError(StrFmt("SDL advised channel count %d is not supported!", spec.channels));
            return -1;
        }
    }
    audio_hw_params->fmt = AV_SAMPLE_FMT_S16;
    audio_hw_params->freq = spec.freq;
    audio_hw_params->channel_layout = layout;
    // One sample for every channel: stereo S16 gives 4 bytes, and at 48000 Hz the second of sound
    // below comes to 192000 bytes. The callback divides by both values, so neither may be 0.
    audio_hw_params->frame_size = av_samples_get_buffer_size(nullptr, spec.channels, 1, AV_SAMPLE_FMT_S16, 1);
    audio_hw_params->bytes_per_sec =
        av_samples_get_buffer_size(nullptr, spec.channels, spec.freq, AV_SAMPLE_FMT_S16, 1);
    if (audio_hw_params->bytes_per_sec <= 0 || audio_hw_params->frame_size <= 0) {
        player->ReportError("av_samples_get_buffer_size failed");
        return -1;
    }
    return static_cast<int>(spec.size);
}

// Returns how many samples the frame should last so that the sound drifts back toward the master
// clock. More samples than the frame has slow the sound down, fewer speed it up; when audio is the
// master itself the count is unchanged.
int synchronize_audio(TCustomPlayer* player, VideoState* is, int nb_samples) {
    const TSyncType master = get_master_sync_type(is);
    if (master == TSyncType::AudioMaster) return nb_samples;
    const double diff = get_clock(player, &is->audclk) - get_master_clock(player, is);
    const double speed = is->extclk.Get().speed;
    if (master == TSyncType::ExternalClock && speed != 1.0)
        return static_cast<int>(std::nearbyint(nb_samples / speed));
    if (std::isnan(diff) || std::fabs(diff) >= AV_NOSYNC_THRESHOLD) {
        // Too far apart to be corrected: start the average again.
        is->audio_diff_avg_count = 0;
        is->audio_diff_cum = 0;
        return nb_samples;
    }
    // A weighted sum in which older differences fade by the coefficient. A steady difference d
    // sums up to d / (1 - coef), so the later factor (1 - coef) turns it back into an average:
    // with 0.8, a steady 0.04 s grows toward 0.2 and comes out as 0.04.
    is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
    if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
        is->audio_diff_avg_count++; // not enough measures for a correct estimate
        return nb_samples;
    }
    const double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
    if (std::fabs(avg_diff) < is->audio_diff_threshold) return nb_samples;
    // A positive difference means the sound is ahead, so samples are added: 0.01 s at 48000 Hz
    // asks for 480 more. The clamp below keeps the change of pitch small; a limit of 10 percent
    // would hold a frame of 1024 samples between 921 and 1126.
    const int wanted_nb_samples = nb_samples + static_cast<int>(diff * is->audio_src.freq);
    const int min_nb_samples = nb_samples * (100 - SAMPLE_CORRECTION_PERCENT_MAX) / 100;
    const int max_nb_samples = nb_samples * (100 + SAMPLE_CORRECTION_PERCENT_MAX) / 100;
    return std::clamp(wanted_nb_samples, min_nb_samples, max_nb_samples);
}

namespace {

bool soundtouch_loaded() {
    return soundtouch_createInstance != nullptr;
}

// Gives SoundTouch what changed since the last frame. A new serial (a seek) or
// a new tempo drops what it still holds of the old position or speed.
int prepare_soundtouch(TCustomPlayer* player, VideoState* is, int channels, double speed, int serial) {
    // The instance is made at the first stretched frame and then kept, so the settings below are
    // sent only when they differ from the remembered ones.
    if (!is->soundtouch) {
        is->soundtouch.reset(soundtouch_createInstance());
        if (!is->soundtouch) {
            player->ReportError("soundtouch_createInstance() failed");
            return AVERROR(ENOMEM);
        }
    }
    void* st = is->soundtouch.get();
    if (is->st_serial != serial || is->st_tempo != speed) soundtouch_clear(st);
    if (is->st_channels != channels) soundtouch_setChannels(st, static_cast<unsigned>(channels));
    if (is->st_sample_rate != is->audio_tgt.freq)
        soundtouch_setSampleRate(st, static_cast<unsigned>(is->audio_tgt.freq));
    if (is->st_tempo != speed) soundtouch_setTempo(st, static_cast<float>(speed));
    is->st_channels = channels;
    is->st_sample_rate = is->audio_tgt.freq;
    is->st_tempo = speed;
    is->st_serial = serial;
    // New samples are about to go in, so there will be a tail to fetch again at the next end of
    // the file.
    is->st_flushed = false;
    return 0;
}

// Takes every sample frame SoundTouch has ready into audio_buf1: taking less
// would leave the rest behind and the delay would grow with every call.
// Bytes taken, 0 when none, -12 when memory ran out.
int receive_soundtouch(TCustomPlayer* player, VideoState* is, int channels) {
    void* st = is->soundtouch.get();
    const unsigned ready = soundtouch_numSamples(st);
    if (!ready) return 0;
    const size_t frame_bytes = 2 * static_cast<size_t>(channels);
    if (!grow_audio_buf1(is, ready * frame_bytes)) {
        player->ReportError("av_fast_malloc() failed");
        return AVERROR(ENOMEM);
    }
    const unsigned got =
        soundtouch_receiveSamples_i16(st, reinterpret_cast<short*>(is->audio_buf1.get()), ready);
    return static_cast<int>(got * frame_bytes);
}

// The frame played at another speed: stretched by SoundTouch, or as silence
// of the stretched length when it cannot be. Bytes at audio_buf, 0 when
// SoundTouch has nothing ready yet, negative codes on failure.
int stretch_frame(TCustomPlayer* player, VideoState* is, const AVFrame* frame, int data_size, double speed,
                  int serial) {
    // Everything below counts two bytes per sample and reads interleaved shorts from the first
    // plane, so other formats, planar ones included, cannot pass.
    if (frame->format != AV_SAMPLE_FMT_S16) {
        player->ReportError("Invalidate audio format for changing playback speed.");
        return -1;
    }
    const int channels = frame->ch_layout.nb_channels;
    const int frame_bytes = 2 * channels;
    // Rounded down to whole sample frames, or the channels would shift against each other. 4096
    // stereo bytes at speed 1.5 give 2730, and then 2728. This length serves the silent branch;
    // SoundTouch sets its own below.
    int out_size = static_cast<int>(data_size / speed) / frame_bytes * frame_bytes;
    if (player->use_soundtouch && soundtouch_loaded() && (channels == 1 || channels == 2)) {
        int ret = prepare_soundtouch(player, is, channels, speed, serial);
        if (ret < 0) return ret;
        soundtouch_putSamples_i16(is->soundtouch.get(), reinterpret_cast<const short*>(frame->data[0]),
                                  static_cast<unsigned>(frame->nb_samples));
        out_size = receive_soundtouch(player, is, channels);
        if (out_size <= 0) return out_size;
    } else {
        if (!grow_audio_buf1(is, static_cast<size_t>(out_size))) {
            player->ReportError("av_fast_malloc() failed");
            return AVERROR(ENOMEM);
        }
        std::memset(is->audio_buf1.get(), 0, static_cast<size_t>(out_size));
    }
    is->audio_buf = is->audio_buf1.get();
    return out_size;
}

// At the end of the file: what SoundTouch still holds, so that the tail plays.
int soundtouch_tail(TCustomPlayer* player, VideoState* is) {
    if (!is->soundtouch || is->st_flushed) return 0;
    // Marked before the samples are taken, so a second call returns 0 and audio_decode_frame can
    // report the end of the file instead of flushing again.
    is->st_flushed = true;
    soundtouch_flush(is->soundtouch.get());
    const int size = receive_soundtouch(player, is, is->st_channels);
    if (size > 0) is->audio_buf = is->audio_buf1.get();
    return size;
}

// Makes a resampler for the frame's format when it differs from the last one.
bool ensure_resampler(TCustomPlayer* player, VideoState* is, const AVFrame* frame,
                      const TChannelLayout& dec_layout, int wanted_nb_samples) {
    AudioParams& src = is->audio_src;
    const bool changed = frame->format != src.fmt ||
                         av_channel_layout_compare(&dec_layout.get(), &src.channel_layout.get()) != 0 ||
                         frame->sample_rate != src.freq;
    // A resampler is also needed when the format is unchanged but the sample count has to be
    // corrected. True with no context means that the frame can go to the device as it is.
    if (!changed && !(wanted_nb_samples != frame->nb_samples && !is->swr_ctx)) return true;
    is->swr_ctx.reset();
    const AudioParams& tgt = is->audio_tgt;
    SwrContext* swr = nullptr;
    TChannelLayout out_layout = tgt.channel_layout, in_layout = dec_layout; // the call wants them writable
    swr_alloc_set_opts2(&swr, out_layout.Ref(), tgt.fmt, tgt.freq, in_layout.Ref(),
                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // Owned before the check, so a context whose swr_init fails is freed by the reset in the error
    // branch.
    is->swr_ctx.reset(swr);
    if (!swr || swr_init(swr) < 0) {
        const char* frame_fmt = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
        player->ReportError(
            StrFmt("Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d "
                   "Hz %s %d channels!",
                   frame->sample_rate, frame_fmt ? frame_fmt : "none", frame->ch_layout.nb_channels, tgt.freq,
                   av_get_sample_fmt_name(tgt.fmt), tgt.channels()));
        is->swr_ctx.reset();
        return false;
    }
    // Remembered only after success. synchronize_audio also uses this rate to turn a time
    // difference into samples.
    src.channel_layout = dec_layout;
    src.freq = frame->sample_rate;
    src.fmt = static_cast<AVSampleFormat>(frame->format);
    return true;
}

// The frame in the device's format, stretched or squeezed to wanted_nb_samples.
int resample_frame(TCustomPlayer* player, VideoState* is, AVFrame* frame, int wanted_nb_samples) {
    const AudioParams& tgt = is->audio_tgt;
    // The expected output plus 256 spare samples: 1024 samples from 44100 to 48000 Hz give 1114 +
    // 256 = 1370. The product is taken in 64 bits so that it cannot overflow before the division.
    const int64_t out_count = static_cast<int64_t>(wanted_nb_samples) * tgt.freq / frame->sample_rate + 256;
    const int out_size =
        av_samples_get_buffer_size(nullptr, tgt.channels(), static_cast<int>(out_count), tgt.fmt, 0);
    if (out_size < 0) {
        FFLogger().LogText(player, TLogLevel::llError, "av_samples_get_buffer_size() failed");
        return -1;
    }
    SwrContext* swr = is->swr_ctx.get();
    // Both arguments are in output samples: the first is how many to add or take away, the second
    // the distance to spread them over. At equal rates, 1034 wanted from 1024 means 10 extra
    // across 1034.
    if (wanted_nb_samples != frame->nb_samples &&
        swr_set_compensation(swr, (wanted_nb_samples - frame->nb_samples) * tgt.freq / frame->sample_rate,
                             wanted_nb_samples * tgt.freq / frame->sample_rate) < 0) {
        player->ReportError("swr_set_compensation() failed");
        return -1;
    }
    if (!grow_audio_buf1(is, static_cast<size_t>(out_size))) {
        player->ReportError("av_fast_malloc() failed");
        return AVERROR(ENOMEM);
    }
    uint8_t* out = is->audio_buf1.get();
    const int len2 = swr_convert(swr, &out, static_cast<int>(out_count),
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (len2 < 0) {
        player->ReportError("swr_convert() failed");
        return -1;
    }
    // The output filled the spare room too, so the resampler may hold more. Starting it again
    // drops that rest, which would otherwise add to the delay.
    if (len2 == out_count) {
        FFLogger().LogText(player, TLogLevel::llWarning, "audio buffer is probably too small");
        if (swr_init(swr) < 0) is->swr_ctx.reset();
    }
    is->audio_buf = is->audio_buf1.get();
    // swr_convert counts samples per channel, while callers want bytes: 1114 stereo S16 samples
    // are 4456 bytes.
    return len2 * tgt.channels() * av_get_bytes_per_sample(tgt.fmt);
}

} // namespace

namespace {

// The next frame of the current serial; nullptr when none is left.
QueuedFrame* next_audio_frame(VideoState* is) {
    QueuedFrame* af;
    do {
        af = frame_queue_peek_readable(&is->sampq);
        if (!af) return nullptr;
        // The queue moves on before the caller has read the frame, so the code counts on the slot
        // staying filled until the next call. Frames from before a seek carry an older serial and
        // are passed over here.
        frame_queue_next(&is->sampq);
    } while (af->serial != is->audioq.serial);
    return af;
}

// The frame in the device's format at audio_buf: its size, 0 when SoundTouch
// has nothing ready yet, negative on failure.
int frame_to_output(TCustomPlayer* player, VideoState* is, QueuedFrame* af) {
    AVFrame* frame = af->frame.get();
    const int channels = frame->ch_layout.nb_channels;
    const int data_size = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples,
                                                     static_cast<AVSampleFormat>(frame->format), 1);
    TChannelLayout dec_layout;
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels == channels)
        dec_layout.Assign(frame->ch_layout);
    else
        dec_layout = default_layout(channels);
    const int wanted_nb_samples = synchronize_audio(player, is, frame->nb_samples);
    const double speed = is->extclk.Get().speed;
    // At another speed the frame goes round the resampler: SoundTouch changes its length, and the
    // count from synchronize_audio is not used.
    if (get_master_sync_type(is) == TSyncType::ExternalClock && speed != 1.0)
        return stretch_frame(player, is, frame, data_size, speed, af->serial);
    if (!ensure_resampler(player, is, frame, dec_layout, wanted_nb_samples)) return -1;
    if (is->swr_ctx) return resample_frame(player, is, frame, wanted_nb_samples);
    // No copy is made: audio_buf points into the queued frame, so it is good only as long as that
    // frame is kept.
    is->audio_buf = frame->data[0];
    return data_size;
}

} // namespace

// Returns the bytes now at audio_buf, or a negative value when there is nothing to play: -1 for
// pause, abort and most failures, AVERROR_EOF once the frames and the SoundTouch tail are used up.
// fill_audio tells the real end from a pause by that difference.
int audio_decode_frame(TCustomPlayer* player, VideoState* is, double* pts) {
    if (is->paused && !is->paused_seek_state.Is(TPausedSeek::Requested)) return -1;
    if (is->audioq.abort_request) return -1;
    // Without video no picture can answer a seek made while paused, so the sound moves the state
    // on. The pause test above then stops the decoding again at the next call.
    if (!is->video_st) is->paused_seek_state.Move(TPausedSeek::Requested, TPausedSeek::PictureDecoded);
    for (;;) {
        QueuedFrame* af = next_audio_frame(is);
        if (!af) {
            if (is->audioq.abort_request) return -1;
            const int tail = soundtouch_tail(player, is);
            return tail != 0 ? tail : AVERROR_EOF;
        }
        // While SoundTouch gathers enough to stretch, the next frames go to it
        // at once: giving silence meanwhile would put gaps into the sound.
        const int size = frame_to_output(player, is, af);
        if (size == 0) continue;
        if (size < 0) return size;
        const AVFrame* frame = af->frame.get();
        // The time at the end of the frame, not at its start: a pts of 10.0 with 1024 samples at
        // 48000 Hz gives about 10.021. fill_audio takes off what has not been heard yet.
        is->audio_clock =
            std::isnan(af->pts) ? NAN : af->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate;
        is->audio_clock_serial = af->serial;
        is->audio_since_seek = 1;
        *pts = is->audio_clock;
        return size;
    }
}

// Copies the samples into a ring for the display. The size comes in bytes and is counted in 16-bit
// values, channels interleaved; a block that passes the end of the array is split and goes on at
// index 0.
void update_sample_display(VideoState* is, const int16_t* samples, int samples_size) {
    std::lock_guard lock(is->sample_lock);
    int size = samples_size / static_cast<int>(sizeof(int16_t));
    while (size > 0) {
        const int len = std::min(SAMPLE_ARRAY_SIZE - is->sample_array_index, size);
        std::memcpy(is->sample_array + is->sample_array_index, samples, len * sizeof(int16_t));
        samples += len;
        is->sample_array_index += len;
        if (is->sample_array_index >= SAMPLE_ARRAY_SIZE) is->sample_array_index = 0;
        size -= len;
    }
}

// True after two whole silent buffers past the end. fill_audio reckons with two device buffers of
// delay, so by then the last sound has had time to leave them.
bool audio_played_out(const VideoState* is) {
    return is->silent_buffers_after_end >= 2;
}

void pace_disk_audio(TCustomPlayer* player, VideoState* is, int len) {
    const int bytes_per_sec = is->audio_tgt.bytes_per_sec;
    if (player->AudioDriver != TAudioDriver::adDisk || bytes_per_sec <= 0) return;
    DiskAudioPace& pace = is->disk_pace;
    if (pace.bytes == 0) pace.start = std::chrono::steady_clock::now();
    // The due time comes from the bytes handed over before this call, so small oversleeps do not
    // add up. At 192000 bytes per second and 8192 bytes a call, the first call does not wait and
    // the second is due about 43 ms after the start.
    const auto due =
        pace.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(pace.bytes) / bytes_per_sec));
    pace.bytes += len;
    std::this_thread::sleep_until(due);
}

namespace {

void fill_audio(TCustomPlayer* player, VideoState* is, Uint8* stream, int len) {
    pace_disk_audio(player, is, len);
    // Taken after the pacing sleep but before any decoding, and used again for the audio clock at
    // the end, so the time spent decoding does not shift the clock.
    const double callback_time = player->Now();
    player->last_audio_callback_time = static_cast<int64_t>(callback_time * 1000000.0);
    int last_result = 0;
    // Sound of the file goes into this buffer: left over from the last one,
    // or decoded now.
    bool sound =
        is->audio_buf_index < static_cast<int>(is->audio_buf_size) && is->audio_buf != is->silence_buf;
    while (len > 0) {
        if (is->audio_buf_index >= static_cast<int>(is->audio_buf_size)) {
            double pts = NAN;
            const int audio_size = audio_decode_frame(player, is, &pts);
            last_result = audio_size;
            if (is->audioq.abort_request) return;
            if (audio_size < 0) {
                // Nothing to play: silence.
                is->audio_buf = is->silence_buf;
                const int frame_size = std::max(is->audio_tgt.frame_size, 1);
                // Silence is handed out in whole sample frames, so that sound after it starts on
                // the first channel; a minimum of 512 with frames of 6 bytes would give 510. The
                // max above prevents a division by 0.
                is->audio_buf_size = SDL_AUDIO_MIN_BUFFER_SIZE / frame_size * frame_size;
            } else {
                // The hook runs before volume and mute are applied, so it gets the samples at full
                // level even when nothing is audible.
                player->DoAudioHook(is, pts, is->audio_buf, audio_size);
                if (is->show_mode != TShowMode::Video)
                    update_sample_display(is, reinterpret_cast<const int16_t*>(is->audio_buf), audio_size);
                is->audio_buf_size = static_cast<unsigned>(audio_size);
                sound = true;
            }
            is->audio_buf_index = 0;
        }
        // The decoded block and SDL's buffer rarely end together: a piece is the shorter of what
        // SDL still wants and what the block still has, and the index carries the rest over to the
        // next callback.
        const int len1 = std::min(len, static_cast<int>(is->audio_buf_size) - is->audio_buf_index);
        const int volume = player->AudioVolume;
        if (player->Mute || volume <= 0) {
            std::memset(stream, 0, static_cast<size_t>(len1));
        } else if (volume >= SDL_MIX_MAXVOLUME) {
            std::memcpy(stream, is->audio_buf + is->audio_buf_index, static_cast<size_t>(len1));
        } else {
            // Mixed into silence: a copy at that volume.
            std::memset(stream, 0, static_cast<size_t>(len1));
            player->SDL.SDL_MixAudio(stream, is->audio_buf + is->audio_buf_index, static_cast<Uint32>(len1),
                                     volume);
        }
        len -= len1;
        stream += len1;
        is->audio_buf_index += len1;
    }
    is->audio_write_buf_size = static_cast<int>(is->audio_buf_size) - is->audio_buf_index;
    // Counts only buffers without any sound whose last decoding met the end of the file. A pause
    // gives -1 rather than AVERROR_EOF and so sets the count back.
    if (sound || last_result != AVERROR_EOF)
        is->silent_buffers_after_end = 0;
    else
        is->silent_buffers_after_end++;
    if (!std::isnan(is->audio_clock) && last_result != AVERROR_EOF) {
        // Sound not heard yet: two device buffers plus the decoded rest. With 8192-byte buffers,
        // 2048 bytes left and 192000 bytes per second that is 0.096 s, so an end time of 10.0 puts
        // the clock at 9.904.
        const double latency = static_cast<double>(2 * is->audio_hw_buf_size + is->audio_write_buf_size) /
                               is->audio_tgt.bytes_per_sec;
        set_clock_at(&is->audclk, is->audio_clock - latency, is->audio_clock_serial, callback_time);
        sync_clock_to_slave(player, &is->extclk, &is->audclk);
    }
}

} // namespace

void sdl_audio_callback(void* opaque, Uint8* stream, int len) {
    auto* is = static_cast<VideoState*>(opaque);
    // One flag for each thread, so a device opened again on a new SDL thread registers that thread
    // as well.
    static thread_local bool named = false;
    if (!named) {
        // The close waits for SDL's thread: the audio hook never waits for the close.
        is->owner->EnterPlayerThread("rvn-audio");
        named = true;
    }
    // Silence (SDL cleared the buffer) until the open has set the state up.
    if (!is->audio_device_open) return;
    try {
        fill_audio(is->owner, is, stream, len);
    } catch (const std::exception& e) {
        // Nothing may pass into SDL: the rest of this buffer stays silent.
        FFLogger().LogFmt(is->owner, TLogLevel::llError, "Audio output: %s", e.what());
    } catch (...) {
        FFLogger().LogText(is->owner, TLogLevel::llError, "Audio output: unknown exception");
    }
}

} // namespace rvn
