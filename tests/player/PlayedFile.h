#pragma once
// Plays streams of a file through the player's decoder threads, with small
// stand-ins for what other threads of the player do: a feeder for the read
// thread (every packet, then the drain packets) and an overlay maker for the
// play thread (SDL's dummy video driver).

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "PlayerTestSupport.h"
#include "media/AVCodecStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "platform/DynLib.h"
#include "support/TestSupport.h"

namespace rvn::test {

inline const std::string& SDLLibDir() {
    static const std::string dir = ExecutableDir() + "RVNLib";
    return dir;
}

// Loads the component's SDL and starts its video on the dummy driver.
inline void StartDummySDL(TCustomPlayer& player, Uint32 subsystems = SDL_INIT_VIDEO) {
    ASSERT_TRUE(player.SDL.Loaded() || player.SDL.Load(SDLLibDir(), SDLLibraryFileName))
        << player.SDL.LastErrMsg();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(player.SDL.SDL_Init(subsystems | SDL_INIT_NOPARACHUTE), 0) << player.SDL.SDL_GetError();
}

class TPlayedFile {
  public:
    TPlayedFile(TTestPlayer& player, const std::string& path) : player_(player) {
        AVFormatContext* ic = nullptr;
        EXPECT_EQ(avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0) << path;
        input_.reset(ic);
        EXPECT_GE(avformat_find_stream_info(ic, nullptr), 0);
        state_ = MakeState(player, false);
        is = state_.get();
        is->ic = ic;
        is->show_mode = TShowMode::Video;
        player.SetCurrentState(is);
    }
    ~TPlayedFile() { Close(); }

    // Opens the decoder of the best stream of that type; its thread starts with Start.
    // audio_tgt is what the audio device would have granted.
    bool OpenStream(AVMediaType type) {
        const int index = av_find_best_stream(is->ic, type, -1, -1, nullptr, 0);
        if (index < 0) return false;
        AVStream* st = is->ic->streams[index];
        AVCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
        if (avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return false;
        ctx->pkt_timebase = st->time_base;
        if (avcodec_open2(ctx.get(), avcodec_find_decoder(ctx->codec_id), nullptr) < 0) return false;
        st->discard = AVDISCARD_DEFAULT;
        switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            is->video_stream = index;
            is->video_st = st;
            decoder_init(&is->viddec, std::move(ctx), &is->videoq, &is->continue_read_thread);
            break;
        case AVMEDIA_TYPE_AUDIO:
            is->audio_stream = index;
            is->audio_st = st;
            is->audio_filter_src.freq = ctx->sample_rate;
            is->audio_filter_src.channel_layout.Assign(ctx->ch_layout);
            is->audio_filter_src.fmt = ctx->sample_fmt;
            decoder_init(&is->auddec, std::move(ctx), &is->audioq, &is->continue_read_thread);
            break;
        default:
            is->subtitle_stream = index;
            is->subtitle_st = st;
            decoder_init(&is->subdec, std::move(ctx), &is->subtitleq, &is->continue_read_thread);
            break;
        }
        return true;
    }

    void SetAudioTarget(int freq, int channels) {
        is->audio_tgt.freq = freq;
        av_channel_layout_default(is->audio_tgt.channel_layout.Ref(), channels);
        is->audio_tgt.fmt = AV_SAMPLE_FMT_S16;
        is->audio_tgt.frame_size = 2 * channels;
        is->audio_tgt.bytes_per_sec = freq * 2 * channels;
    }

    // Starts the decoders and the stand-ins. With passes > 1 the feeder reads
    // the file again after a seek to its start, flushing the queues as the read
    // thread does.
    void Start(int passes = 1) {
        if (is->video_st) {
            allocator_ = std::thread([this] { MakeOverlays(); });
            decoder_start(&player_, &is->viddec, video_thread, is);
        }
        if (is->audio_st) decoder_start(&player_, &is->auddec, audio_thread, is);
        if (is->subtitle_st) decoder_start(&player_, &is->subdec, subtitle_thread, is);
        feeder_ = std::thread([this, passes] { Feed(passes); });
    }

    // The decoder of that queue has drained every packet and its frames were taken.
    bool Drained(StreamDecoder& d, FrameQueue& f) {
        return d.finished == d.queue->serial && frame_queue_nb_remaining(&f) == 0;
    }

    // Takes the frames of a queue as the refresh or the callback would, until
    // the decoder is drained or the queue aborted.
    void Consume(StreamDecoder& d, FrameQueue& f, const std::function<void(QueuedFrame*)>& take) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !d.queue->abort_request) {
            if (frame_queue_nb_remaining(&f) > 0) {
                take(frame_queue_peek(&f));
                frame_queue_next(&f);
            } else if (fed_ && Drained(d, f)) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // Ends the stand-ins; the state stays for the player's own close.
    void StopHelpers() {
        stopAllocator_ = true;
        for (auto [q, fq] :
             {std::pair{&is->videoq, &is->pictq}, {&is->audioq, &is->sampq}, {&is->subtitleq, &is->subpq}}) {
            packet_queue_abort(q);
            frame_queue_signal(fq);
        }
        if (feeder_.joinable()) feeder_.join();
        if (allocator_.joinable()) allocator_.join();
    }

    // The state goes to the component, which deletes it when it closes the file.
    void HandOverState() {
        StopHelpers();
        state_.release();
        is = nullptr;
    }

    void Close() {
        if (!is) return;
        StopHelpers();
        player_.SetCurrentState(nullptr);
        stream_close(&player_, is);
        for (StreamDecoder* d : {&is->viddec, &is->auddec, &is->subdec})
            decoder_destroy(d);
        state_.reset();
        is = nullptr;
    }

    VideoState* is = nullptr;

  private:
    PacketQueue* QueueOf(int stream_index) {
        if (stream_index == is->video_stream) return &is->videoq;
        if (stream_index == is->audio_stream) return &is->audioq;
        if (stream_index == is->subtitle_stream) return &is->subtitleq;
        return nullptr;
    }

    void Feed(int passes) {
        AVPacketPtr pkt(av_packet_alloc());
        for (int pass = 0; pass < passes; pass++) {
            if (pass > 0) {
                av_seek_frame(is->ic, -1, 0, AVSEEK_FLAG_BACKWARD);
                for (PacketQueue* q : {&is->videoq, &is->audioq, &is->subtitleq}) {
                    packet_queue_flush(q);
                    packet_queue_put(&player_, q, player_.FlushPacket());
                }
            }
            while (av_read_frame(is->ic, pkt.get()) >= 0) {
                if (PacketQueue* q = QueueOf(pkt->stream_index))
                    packet_queue_put(&player_, q, pkt.get());
                else
                    av_packet_unref(pkt.get());
            }
        }
        for (int index : {is->video_stream, is->audio_stream, is->subtitle_stream})
            if (index >= 0) packet_queue_put_nullpacket(&player_, QueueOf(index), index);
        fed_ = true;
    }

    // The play thread's part: overlays on request.
    void MakeOverlays() {
        while (!stopAllocator_) {
            SDL_Event event;
            if (player_.SDL.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT)) == 1)
                alloc_picture(&player_, static_cast<VideoState*>(event.user.data1));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    TTestPlayer& player_;
    AVFormatInputPtr input_;
    std::unique_ptr<VideoState> state_;
    std::thread feeder_;
    std::thread allocator_;
    std::atomic<bool> fed_{false};
    std::atomic<bool> stopAllocator_{false};
};

} // namespace rvn::test
