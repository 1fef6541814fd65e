// The hand-over between the player's threads: packet queues (read thread to
// decoders), frame queues (decoders to refresh and audio callback) and the
// decode routine of a decoder thread.

#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "platform/Exception.h"
#include "player/FFPlay.h"

namespace rvn {

namespace {

int NodeBytes(const AVPacket* pkt) {
    return (pkt ? pkt->size : 0) + static_cast<int>(sizeof(PacketListNode));
}

// Appends a node; the queue's lock is held.
int packet_queue_put_private(PacketQueue* q, std::unique_ptr<PacketListNode> node) {
    if (q->abort_request) return -1;
    if (node->flush) q->serial++;
    node->serial = q->serial;
    q->size += NodeBytes(node->pkt.get());
    PacketListNode* tail = node.get();
    if (q->last_pkt)
        q->last_pkt->next = std::move(node);
    else
        q->first_pkt = std::move(node);
    q->last_pkt = tail;
    q->nb_packets++;
    q->eof_drained = false;
    q->cond.notify_all();
    return 0;
}

int put_node(PacketQueue* q, std::unique_ptr<PacketListNode> node) {
    std::lock_guard lock(q->mutex);
    return packet_queue_put_private(q, std::move(node));
}

} // namespace

// ---------------------------------------------------------------------------
// Packet queue

int packet_queue_init(PacketQueue* q) {
    packet_queue_flush(q);
    q->serial = 0;
    q->eof_drained = false;
    q->abort_request = true;
    return 0;
}

void packet_queue_start(TCustomPlayer* /*player*/, PacketQueue* q) {
    std::lock_guard lock(q->mutex);
    q->abort_request = false;
    auto node = std::make_unique<PacketListNode>();
    node->flush = true;
    packet_queue_put_private(q, std::move(node));
}

int packet_queue_put(TCustomPlayer* player, PacketQueue* q, AVPacket* pkt) {
    auto node = std::make_unique<PacketListNode>();
    if (pkt == player->FlushPacket()) {
        node->flush = true;
        return put_node(q, std::move(node));
    }
    node->pkt.reset(av_packet_alloc());
    if (!node->pkt) {
        av_packet_unref(pkt);
        return -1;
    }
    av_packet_move_ref(node->pkt.get(), pkt);
    // A packet without data (a drain request) stays without: a buffer would
    // make it an empty packet to decode.
    if (node->pkt->data && av_packet_make_refcounted(node->pkt.get()) < 0) return -1;
    return put_node(q, std::move(node));
}

int packet_queue_put_nullpacket(TCustomPlayer* player, PacketQueue* q, int stream_index) {
    AVPacketPtr pkt(av_packet_alloc());
    if (!pkt) return -1;
    pkt->stream_index = stream_index;
    return packet_queue_put(player, q, pkt.get());
}

int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block, int* serial, bool* flush) {
    std::unique_lock lock(q->mutex);
    for (;;) {
        if (q->abort_request) return -1;
        if (q->first_pkt) {
            std::unique_ptr<PacketListNode> node = std::move(q->first_pkt);
            q->first_pkt = std::move(node->next);
            if (!q->first_pkt) q->last_pkt = nullptr;
            q->nb_packets--;
            q->size -= NodeBytes(node->pkt.get());
            av_packet_unref(pkt);
            if (node->pkt) av_packet_move_ref(pkt, node->pkt.get());
            if (flush) *flush = node->flush;
            if (serial) *serial = node->serial;
            return 1;
        }
        if (!block) return 0;
        q->cond.wait(lock);
    }
}

void packet_queue_flush(PacketQueue* q) {
    std::lock_guard lock(q->mutex);
    // One node at a time: a long list freed by its own links would recurse.
    while (q->first_pkt)
        q->first_pkt = std::move(q->first_pkt->next);
    q->last_pkt = nullptr;
    q->nb_packets = 0;
    q->size = 0;
}

void packet_queue_abort(PacketQueue* q) {
    std::lock_guard lock(q->mutex);
    q->abort_request = true;
    q->cond.notify_all();
}

void packet_queue_destroy(PacketQueue* q) {
    packet_queue_flush(q);
}

// ---------------------------------------------------------------------------
// Frame queue

void frame_queue_unref_item(QueuedFrame* vp) {
    if (vp->frame) av_frame_unref(vp->frame.get());
    avsubtitle_free(&vp->sub);
}

int frame_queue_init(FrameQueue* f, PacketQueue* pktq, int max_size, int keep_last) {
    f->rindex = 0;
    f->windex = 0;
    f->size = 0;
    f->rindex_shown = 0;
    f->pktq = pktq;
    f->max_size = std::min(max_size, FRAME_QUEUE_SIZE);
    f->keep_last = keep_last ? 1 : 0;
    for (int i = 0; i < f->max_size; i++) {
        f->queue[i].frame.reset(av_frame_alloc());
        if (!f->queue[i].frame) return AVERROR(ENOMEM);
    }
    return 0;
}

void frame_queue_destroy(FrameQueue* f) {
    for (QueuedFrame& vp : f->queue) {
        if (vp.frame) frame_queue_unref_item(&vp);
        vp.frame.reset();
        vp.bmp.reset();
    }
}

void frame_queue_signal(FrameQueue* f) {
    std::lock_guard lock(f->mutex);
    f->cond.notify_all();
}

QueuedFrame* frame_queue_peek(FrameQueue* f) {
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

QueuedFrame* frame_queue_peek_next(FrameQueue* f) {
    return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}

QueuedFrame* frame_queue_peek_last(FrameQueue* f) {
    return &f->queue[f->rindex];
}

QueuedFrame* frame_queue_peek_last_pushed(FrameQueue* f) {
    std::lock_guard lock(f->mutex);
    return f->size > 0 ? &f->queue[f->rindex] : nullptr;
}

// The waits also end on their packet queue's abort and end-of-file marks:
// whoever sets one signals the frame queue after it (frame_queue_signal).
QueuedFrame* frame_queue_peek_writable(FrameQueue* f) {
    std::unique_lock lock(f->mutex);
    while (f->size >= f->max_size && !f->pktq->abort_request)
        f->cond.wait(lock);
    if (f->pktq->abort_request) return nullptr;
    return &f->queue[f->windex];
}

QueuedFrame* frame_queue_peek_readable(FrameQueue* f) {
    std::unique_lock lock(f->mutex);
    while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request && !f->pktq->eof_drained)
        f->cond.wait(lock);
    if (f->pktq->abort_request) return nullptr;
    if (f->size - f->rindex_shown <= 0) return nullptr; // drained at the end of the file
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

void frame_queue_push(FrameQueue* f) {
    const QueuedFrame& pushed = f->queue[f->windex];
    f->windex = (f->windex + 1) % f->max_size;
    std::lock_guard lock(f->mutex);
    if (!std::isnan(pushed.pts)) {
        f->pushed_end = pushed.pts + pushed.duration;
        f->pushed_end_serial = pushed.serial;
    }
    f->size++;
    f->cond.notify_all();
}

double frame_queue_pushed_end(FrameQueue* f) {
    std::lock_guard lock(f->mutex);
    return f->pushed_end_serial == f->pktq->serial ? f->pushed_end : NAN;
}

void frame_queue_next(FrameQueue* f) {
    if (f->keep_last && !f->rindex_shown) {
        f->rindex_shown = 1;
        return;
    }
    frame_queue_unref_item(&f->queue[f->rindex]);
    f->rindex = (f->rindex + 1) % f->max_size;
    std::lock_guard lock(f->mutex);
    f->size--;
    f->cond.notify_all();
}

int frame_queue_prev(FrameQueue* f) {
    return f->rindex_shown.exchange(0);
}

int frame_queue_nb_remaining(FrameQueue* f) {
    return f->size - f->rindex_shown;
}

int64_t frame_queue_last_pos(FrameQueue* f) {
    const QueuedFrame& fp = f->queue[f->rindex];
    if (f->rindex_shown && fp.serial == f->pktq->serial) return fp.pos;
    return -1;
}

// ---------------------------------------------------------------------------
// Decoder

void decoder_init(StreamDecoder* d, AVCodecContextPtr avctx, PacketQueue* queue,
                  std::condition_variable* empty_queue_cond) {
    d->pkt.reset(av_packet_alloc());
    if (!d->pkt) throw Exception("av_packet_alloc() failed");
    d->avctx = std::move(avctx);
    d->queue = queue;
    d->empty_queue_cond = empty_queue_cond;
    d->pkt_serial = -1;
    d->finished = 0;
    d->packet_pending = 0;
    d->start_pts = AV_NOPTS_VALUE;
    d->start_pts_tb = {0, 1};
    d->next_pts = AV_NOPTS_VALUE;
    d->next_pts_tb = {0, 1};
}

namespace {

// Takes what the codec has ready. 1 with a frame, 0 when drained (finished),
// EAGAIN when it needs the next packet, another negative code when decoding
// failed (the codec may still have frames, or its drain, to give).
int receive_frame(TCustomPlayer* player, StreamDecoder* d, AVFrame* frame) {
    AVCodecContext* avctx = d->avctx.get();
    int ret = avcodec_receive_frame(avctx, frame);
    if (ret == AVERROR_EOF) {
        d->finished = d->pkt_serial;
        avcodec_flush_buffers(avctx);
        player->UpdatePlayPosition();
        return 0;
    }
    if (ret == AVERROR(EAGAIN)) return ret;
    if (ret < 0) {
        FFLogger().LogText(player, TLogLevel::llInfo,
                           avctx->codec_type == AVMEDIA_TYPE_VIDEO ? "avcodec_decode_video2() failed"
                                                                   : "avcodec_decode_audio4() failed");
        return ret;
    }
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (player->decoder_reorder_pts == TAutoChoice::Auto)
            frame->pts = frame->best_effort_timestamp;
        else if (player->decoder_reorder_pts == TAutoChoice::Off)
            frame->pts = frame->pkt_dts;
    } else {
        AVRational tb = {1, frame->sample_rate};
        if (frame->pts != AV_NOPTS_VALUE)
            frame->pts = av_rescale_q(frame->pts, avctx->pkt_timebase, tb);
        else if (d->next_pts != AV_NOPTS_VALUE)
            frame->pts = av_rescale_q(d->next_pts, d->next_pts_tb, tb);
        if (frame->pts != AV_NOPTS_VALUE) {
            d->next_pts = frame->pts + frame->nb_samples;
            d->next_pts_tb = tb;
        }
    }
    return 1;
}

// Takes the next packet of the current serial into d->pkt, handling flush
// nodes on the way. -1 when the queue was aborted.
int fetch_packet(VideoState* is, StreamDecoder* d) {
    for (;;) {
        if (d->queue->nb_packets == 0 && d->empty_queue_cond) d->empty_queue_cond->notify_all();
        if (d->packet_pending) {
            d->packet_pending = 0;
        } else {
            bool flush = false;
            if (packet_queue_get(d->queue, d->pkt.get(), 1, &d->pkt_serial, &flush) < 0) return -1;
            if (flush) {
                avcodec_flush_buffers(d->avctx.get());
                is->video_flushed.Move(TVideoFlush::Flushed);
                d->finished = 0;
                d->next_pts = d->start_pts;
                d->next_pts_tb = d->start_pts_tb;
                continue;
            }
        }
        if (d->queue->serial == d->pkt_serial) return 0;
        av_packet_unref(d->pkt.get());
    }
}

// Decodes d->pkt as a subtitle. 0 with a subtitle, EAGAIN without, EOF when a
// drain packet gave nothing.
int decode_subtitle(TCustomPlayer* player, StreamDecoder* d, AVSubtitle* sub) {
    int got = 0;
    int ret = avcodec_decode_subtitle2(d->avctx.get(), sub, &got, d->pkt.get());
    if (ret < 0) {
        FFLogger().LogText(player, TLogLevel::llInfo, "avcodec_decode_subtitle2() failed");
        ret = AVERROR(EAGAIN);
    } else {
        if (got && !d->pkt->data) d->packet_pending = 1; // a drain packet may give more
        ret = got ? 0 : (d->pkt->data ? AVERROR(EAGAIN) : AVERROR_EOF);
    }
    if (!d->packet_pending) av_packet_unref(d->pkt.get());
    return ret;
}

} // namespace

int decoder_decode_frame(TCustomPlayer* player, VideoState* is, StreamDecoder* d, AVFrame* frame,
                         AVSubtitle* sub) {
    const AVMediaType type = d->avctx->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
        throw Exception("Never occur");
    int ret = AVERROR(EAGAIN);
    for (;;) {
        if (d->queue->serial == d->pkt_serial) {
            if (d->queue->abort_request) return -1;
            if (type == AVMEDIA_TYPE_SUBTITLE) {
                if (ret == AVERROR_EOF) {
                    d->finished = d->pkt_serial;
                    player->UpdatePlayPosition();
                    return 0;
                }
                if (ret >= 0) return 1;
            } else {
                // A failed frame is no reason to feed a packet: the codec is
                // asked again until it needs one (a drain already sent would
                // otherwise never end).
                int got;
                do {
                    if (d->queue->abort_request) return -1;
                    got = receive_frame(player, d, frame);
                } while (got < 0 && got != AVERROR(EAGAIN));
                if (got >= 0) return got;
            }
        }
        if (fetch_packet(is, d) < 0) return -1;
        if (type == AVMEDIA_TYPE_SUBTITLE) {
            ret = decode_subtitle(player, d, sub);
            continue;
        }
        ret = avcodec_send_packet(d->avctx.get(), d->pkt.get());
        if (ret == AVERROR(EAGAIN)) {
            d->packet_pending = 1; // the codec has frames to give first
        } else {
            if (ret < 0 && ret != AVERROR_EOF)
                FFLogger().LogText(player, TLogLevel::llInfo,
                                   type == AVMEDIA_TYPE_VIDEO ? "avcodec_decode_video2() failed"
                                                              : "avcodec_decode_audio4() failed");
            av_packet_unref(d->pkt.get());
        }
        ret = AVERROR(EAGAIN);
    }
}

void decoder_abort(StreamDecoder* d, FrameQueue* fq) {
    packet_queue_abort(d->queue);
    frame_queue_signal(fq);
    if (d->decoder_tid.joinable()) d->decoder_tid.join();
    packet_queue_flush(d->queue);
}

void decoder_destroy(StreamDecoder* d) {
    d->pkt.reset();
    d->avctx.reset();
}

namespace {

FrameQueue* frame_queue_of(VideoState* is, StreamDecoder* d) {
    if (d == &is->viddec) return &is->pictq;
    if (d == &is->auddec) return &is->sampq;
    return &is->subpq;
}

const char* thread_name_of(VideoState* is, StreamDecoder* d) {
    if (d == &is->viddec) return "rvn-vdec";
    if (d == &is->auddec) return "rvn-adec";
    return "rvn-sdec";
}

// A decoder that ended on an error of its own: nothing will take its packets
// nor fill its frames any more. Its queues are aborted, so that the read thread
// stops feeding them and their readers (refresh, audio callback) stop waiting,
// and its stream counts as finished; the other streams play on.
void decoder_end_on_error(TCustomPlayer* player, VideoState* is, StreamDecoder* d) {
    FFLogger().LogText(player, TLogLevel::llError,
                       "A decoder thread ended on an error; its stream is closed.");
    d->finished = d->queue->serial.load();
    packet_queue_abort(d->queue);
    packet_queue_flush(d->queue);
    frame_queue_signal(frame_queue_of(is, d));
    if (d->empty_queue_cond) d->empty_queue_cond->notify_all();
}

} // namespace

void decoder_start(TCustomPlayer* player, StreamDecoder* d, int (*fn)(VideoState*), VideoState* is) {
    packet_queue_start(player, d->queue);
    const char* name = thread_name_of(is, d);
    d->decoder_tid = std::thread([player, d, fn, is, name] {
        // The close joins it: a hook that runs here never waits for the close.
        player->EnterPlayerThread(name);
        int ret = -1;
        try {
            ret = fn(is);
        } catch (const std::exception& e) {
            FFLogger().LogFmt(player, TLogLevel::llError, "%s: %s", name, e.what());
        }
        if (ret < 0 && !d->queue->abort_request) decoder_end_on_error(player, is, d);
    });
}

} // namespace rvn
