// Clocks, the master clock, the delay of the next picture and the refresh that
// the play thread runs; seek requests and pause.

#include <chrono>
#include <cmath>

#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "platform/MainThread.h"
#include "player/FFPlay.h"

namespace rvn {

namespace {

// The value of a clock at `now` from what it holds; NaN when its serial is
// stale, unless any serial will do.
double clock_value(const ClockData& d, const std::atomic<int>* queue_serial, double now,
                   bool any_serial = false) {
    // After a seek the queue has a new serial, so a clock set from the old position reads as NaN
    // until a frame of the new serial sets it. A clock without a queue skips the test.
    if (!any_serial && queue_serial && *queue_serial != d.serial) return NAN;
    if (d.paused) return d.pts;
    // Equals pts + elapsed * speed. Set to 10 at time 100, the drift is -90; at time 104 and speed
    // 2 this gives -90 + 104 - 4 * (1 - 2) = 18.
    return d.pts_drift + now - (now - d.last_updated) * (1.0 - d.speed);
}

// The caller must hold the clock's lock. Speed and pause are left alone, so setting a time does
// not undo them.
void set_clock_data(ClockData& d, double pts, int serial, double time) {
    d.pts = pts;
    d.last_updated = time;
    d.pts_drift = pts - time;
    d.serial = serial;
}

void set_clock_paused(Clock* c, bool paused) {
    std::lock_guard guard(c->lock);
    c->data.paused = paused;
}

} // namespace

double get_clock(TCustomPlayer* player, const Clock* c) {
    return clock_value(c->Get(), c->queue_serial, player->Now());
}

double get_clock_any_serial(TCustomPlayer* player, const Clock* c) {
    return clock_value(c->Get(), c->queue_serial, player->Now(), true);
}

// The time is passed in so that a caller can date the value back: the audio callback gives the
// moment it was called, not the moment it finished decoding.
void set_clock_at(Clock* c, double pts, int serial, double time) {
    std::lock_guard guard(c->lock);
    set_clock_data(c->data, pts, serial, time);
}

void set_clock(TCustomPlayer* player, Clock* c, double pts, int serial) {
    set_clock_at(c, pts, serial, player->Now());
}

void set_clock_speed(TCustomPlayer* player, Clock* c, double speed) {
    // Re-based and changed in one step, so that no reader sees the new speed
    // applied to the time before the change.
    double now = player->Now();
    std::lock_guard guard(c->lock);
    // The value reached at the old speed becomes the new base: 10 after 4 s at speed 2 is stored
    // as 18, and the new speed counts from there. set_clock_at is not used here because it takes
    // the lock already held.
    set_clock_data(c->data, clock_value(c->data, c->queue_serial, now), c->data.serial, now);
    c->data.speed = speed;
}

// Ends with NaN and serial -1, so the clock gives no time until something sets it. The inner block
// releases the lock before set_clock takes it again.
void init_clock(TCustomPlayer* player, Clock* c, const std::atomic<int>* queue_serial) {
    {
        std::lock_guard guard(c->lock);
        c->data = ClockData{};
        c->queue_serial = queue_serial;
    }
    set_clock(player, c, NAN, -1);
}

// Moves c onto the slave when c has no time yet or lies further away than the threshold. Smaller
// differences stay, so the clock does not jump at each update, and a slave without a time changes
// nothing.
void sync_clock_to_slave(TCustomPlayer* player, Clock* c, Clock* slave) {
    double clock = get_clock(player, c);
    double slave_clock = get_clock(player, slave);
    if (!std::isnan(slave_clock) &&
        (std::isnan(clock) || std::fabs(clock - slave_clock) > AV_NOSYNC_THRESHOLD))
        set_clock(player, c, slave_clock, slave->Get().serial);
}

TSyncType get_master_sync_type(VideoState* is) {
    // The answer is cached, so whatever changes av_sync_type or the set of open streams has to
    // clear master_sync_valid, or the old master stays in force.
    if (is->master_sync_valid) return is->master_sync_type;
    TSyncType type = TSyncType::ExternalClock;
    switch (is->av_sync_type) {
    // A preferred stream that is not open gives way to the other one, and with neither open the
    // external clock leads.
    case TSyncType::VideoMaster:
        type = is->video_st   ? TSyncType::VideoMaster
               : is->audio_st ? TSyncType::AudioMaster
                              : TSyncType::ExternalClock;
        break;
    case TSyncType::AudioMaster:
        type = is->audio_st   ? TSyncType::AudioMaster
               : is->video_st ? TSyncType::VideoMaster
                              : TSyncType::ExternalClock;
        break;
    default:
        break;
    }
    is->master_sync_type = type;
    is->master_sync_valid = true;
    return type;
}

double get_master_clock(TCustomPlayer* player, VideoState* is) {
    switch (get_master_sync_type(is)) {
    case TSyncType::VideoMaster:
        return get_clock(player, &is->vidclk);
    case TSyncType::AudioMaster:
        return get_clock(player, &is->audclk);
    default:
        return get_clock(player, &is->extclk);
    }
}

// Keeps a realtime source from running dry or piling up. One short queue is enough to slow the
// clock down, but the queues of all open streams must be long before it speeds up.
void check_external_clock_speed(TCustomPlayer* player, VideoState* is) {
    const double speed = is->extclk.Get().speed;
    if ((is->video_stream >= 0 && is->videoq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES) ||
        (is->audio_stream >= 0 && is->audioq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES)) {
        set_clock_speed(player, &is->extclk,
                        std::max(EXTERNAL_CLOCK_SPEED_MIN, speed - EXTERNAL_CLOCK_SPEED_STEP));
    } else if ((is->video_stream < 0 || is->videoq.nb_packets > EXTERNAL_CLOCK_MAX_FRAMES) &&
               (is->audio_stream < 0 || is->audioq.nb_packets > EXTERNAL_CLOCK_MAX_FRAMES)) {
        set_clock_speed(player, &is->extclk,
                        std::min(EXTERNAL_CLOCK_SPEED_MAX, speed + EXTERNAL_CLOCK_SPEED_STEP));
    } else if (speed != 1.0) {
        // In between, the speed goes back toward 1 by one step. The quotient is just the sign: +1
        // below 1 and -1 above it. The test for 1.0 also keeps it from dividing by 0.
        set_clock_speed(player, &is->extclk,
                        speed + EXTERNAL_CLOCK_SPEED_STEP * (1.0 - speed) / std::fabs(1.0 - speed));
    }
}

// How long vp stays up, in stream time. Pictures on two sides of a seek give 0, so the new one is
// shown at once; a gap that is missing, not positive or too long is replaced by the duration
// stored with the picture.
double vp_duration(VideoState* is, QueuedFrame* vp, QueuedFrame* nextvp) {
    if (vp->serial != nextvp->serial) return 0.0;
    double duration = nextvp->pts - vp->pts;
    if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
    return duration;
}

double compute_target_delay(TCustomPlayer* player, double delay, VideoState* is) {
    const TSyncType master = get_master_sync_type(is);
    if (master == TSyncType::VideoMaster) return delay;
    // The picture is late or early against the master: shorten or lengthen the delay.
    double diff = get_clock(player, &is->vidclk) - get_master_clock(player, is);
    // The tolerated difference is the delay itself, held between the two limits, so ordinary
    // jitter does not change the timing.
    double sync_threshold = std::max(AV_SYNC_THRESHOLD_MIN, std::min(AV_SYNC_THRESHOLD_MAX, delay));
    if (std::isnan(diff) || std::fabs(diff) >= is->max_frame_duration) return delay;
    // With a delay and a threshold of 0.04, a picture 0.06 late gets max(0, -0.02) = 0 and is
    // shown at once. One 0.06 early waits 0.10 if its delay counts as long, and otherwise the
    // doubled 0.08, which slows short pictures down step by step.
    if (diff <= -sync_threshold) return std::max(0.0, delay + diff);
    if (diff >= sync_threshold && delay > AV_SYNC_FRAMEDUP_THRESHOLD) return delay + diff;
    if (diff >= sync_threshold) return 2 * delay;
    return delay;
}

// Turns stream time into real time: at speed 2 a picture of 0.04 s stays up for 0.02 s. The speed
// counts only while the external clock leads.
double frame_wall_duration(VideoState* is, double duration) {
    if (get_master_sync_type(is) != TSyncType::ExternalClock) return duration;
    const double speed = is->extclk.Get().speed;
    return speed > 0 ? duration / speed : duration;
}

void update_video_pts(TCustomPlayer* player, VideoState* is, double pts, int64_t /*pos*/, int serial) {
    set_clock(player, &is->vidclk, pts, serial);
    sync_clock_to_slave(player, &is->extclk, &is->vidclk);
}

namespace {

// Releases the subtitles that are stale or whose time is over.
void release_old_subtitles(VideoState* is) {
    const double vidpts = is->vidclk.Get().pts;
    while (frame_queue_nb_remaining(&is->subpq) > 0) {
        QueuedFrame* sp = frame_queue_peek(&is->subpq);
        QueuedFrame* sp2 =
            frame_queue_nb_remaining(&is->subpq) > 1 ? frame_queue_peek_next(&is->subpq) : nullptr;
        // The display times are milliseconds after the subtitle's pts: a pts of 10 with an end of
        // 3000 is over past 13. The start of the next subtitle also ends this one. With a NaN
        // video time only the serial test can release anything.
        if (sp->serial != is->subtitleq.serial || vidpts > sp->pts + sp->sub.end_display_time / 1000.0 ||
            (sp2 && vidpts > sp2->pts + sp2->sub.start_display_time / 1000.0))
            frame_queue_next(&is->subpq);
        else
            break;
    }
}

// A picture from before the position now wanted: a seek changed the serial, or
// a seek made while paused has not yet queued its first picture.
bool is_stale_picture(VideoState* is, const QueuedFrame* vp) {
    if (vp->serial != is->videoq.serial) return true;
    // The read thread may not have performed the seek yet, so the queue's serial alone would still
    // accept old pictures. stream_seek noted the serial of the moment, and anything up to it is
    // from before the seek.
    return is->paused_seek_state.Is(TPausedSeek::Requested) && vp->serial <= is->paused_seek_serial;
}

void display_picture(TCustomPlayer* player, VideoState* is) {
    is->paused_seek_state.Move(TPausedSeek::None);
    is->open_paused_state.Move(TOpenPaused::None);
    if (!player->DisableDisplay && is->show_mode == TShowMode::Video) player->VideoDisplay(is);
    frame_queue_next(&is->pictq);
    // A single step runs playback until one picture has been shown and then pauses it again. A
    // forced refresh does not end the step.
    if (is->step && !is->paused && !is->force_refresh) stream_toggle_pause(player, is);
}

// Shows the kept picture again. The display shows the queue's next slot, which
// with nothing queued is the one the decoder fills: step back onto the kept one.
void redisplay_last(TCustomPlayer* player, VideoState* is) {
    frame_queue_prev(&is->pictq);
    player->VideoDisplay(is);
    frame_queue_next(&is->pictq);
}

// The picture part of video_refresh. False when the next picture is not due
// yet: the refresh then ends at once.
bool refresh_picture(TCustomPlayer* player, VideoState* is, double* remaining_time) {
    // Nonzero when the queue stepped back onto the picture already shown. That picture then skips
    // the timing and is not counted as dropped; once the loop moves on to another picture the flag
    // has to be cleared.
    int redisplay = is->force_refresh ? frame_queue_prev(&is->pictq) : 0;
    for (;;) {
        const bool skip_to_latest = is->seek_done_pending.Is(TSeekDone::Pending);
        if (frame_queue_nb_remaining(&is->pictq) == 0) {
            // The picture of a paused seek was shown before its decoder said
            // so. Only the shown picture tells: the decoder may be queueing
            // the seek's first picture right now.
            if (is->paused && is->paused_seek_state.Is(TPausedSeek::PictureDecoded) &&
                is->pictq.rindex_shown && frame_queue_peek_last(&is->pictq)->serial == is->videoq.serial)
                is->paused_seek_state.Move(TPausedSeek::None);
            if (is->force_refresh && !player->DisableDisplay && is->pictq.rindex_shown)
                redisplay_last(player, is);
            return true;
        }
        QueuedFrame* lastvp = frame_queue_peek_last(&is->pictq);
        QueuedFrame* vp = frame_queue_peek(&is->pictq);
        if (is_stale_picture(is, vp)) {
            frame_queue_next(&is->pictq);
            redisplay = 0;
            continue;
        }
        // The first picture after a seek starts the timer afresh, as the old value belongs to the
        // earlier position.
        if (lastvp->serial != vp->serial && !redisplay) is->frame_timer = player->Now();
        if (is->paused) {
            std::lock_guard lock(is->pictq.mutex);
            update_video_pts(player, is, vp->pts, vp->pos, vp->serial);
        } else {
            const double last_duration = frame_wall_duration(is, vp_duration(is, lastvp, vp));
            const double delay = redisplay ? 0.0 : compute_target_delay(player, last_duration, is);
            const double time = player->Now();
            // With the timer at 100.00, a delay of 0.04 and the time at 100.01, the caller is told
            // to come back in 0.03 s, unless it already had a shorter wait.
            if (time < is->frame_timer + delay && !redisplay) {
                *remaining_time = std::min(is->frame_timer + delay - time, *remaining_time);
                return false;
            }
            // The timer advances by the delay and is not set to the current time, so small
            // latenesses do not add up. When it has fallen too far behind it restarts from now,
            // which avoids a rush of pictures to catch up.
            is->frame_timer += delay;
            if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;
            {
                std::lock_guard lock(is->pictq.mutex);
                // A picture without a pts must not overwrite the video clock with NaN.
                if (!redisplay && !std::isnan(vp->pts))
                    update_video_pts(player, is, vp->pts, vp->pos, vp->serial);
            }
            // A picture is dropped only when another one is queued behind it, so there is still
            // something to show. Captures are spared the drop for lateness, but a pending seek
            // skips to the newest picture regardless.
            if (frame_queue_nb_remaining(&is->pictq) > 1 && !is->step) {
                QueuedFrame* nextvp = frame_queue_peek_next(&is->pictq);
                const double duration = frame_wall_duration(is, vp_duration(is, vp, nextvp));
                const bool may_drop =
                    redisplay ||
                    choice_holds(player->framedrop, get_master_sync_type(is) != TSyncType::VideoMaster);
                if ((may_drop && time > is->frame_timer + duration && !is->is_capture) || skip_to_latest) {
                    if (!redisplay) is->frame_drops_late++;
                    frame_queue_next(&is->pictq);
                    redisplay = 0;
                    continue;
                }
            }
            if (is->subtitle_st) release_old_subtitles(is);
        }
        display_picture(player, is);
        return true;
    }
}

} // namespace

// One turn of the play thread. remaining_time comes in as the longest wait allowed and is only
// ever shortened here.
void video_refresh(TCustomPlayer* player, VideoState* is, double* remaining_time) {
    if (!is->paused && get_master_sync_type(is) == TSyncType::ExternalClock && is->realtime)
        check_external_clock_speed(player, is);
    if (!player->DisableDisplay && is->show_mode != TShowMode::Video && is->audio_st) {
        const double time = player->Now();
        if (is->force_refresh || is->last_vis_time + player->rdftspeed < time) {
            player->VideoDisplay(is);
            is->last_vis_time = time;
        }
        *remaining_time = std::min(*remaining_time, is->last_vis_time + player->rdftspeed - time);
    }
    // When the picture is not due yet this leaves before force_refresh is cleared, so an unserved
    // request holds for the next turn.
    if (is->video_st && !refresh_picture(player, is, remaining_time)) return;
    player->UpdatePlayPosition();
    is->force_refresh = false;
}

// ---------------------------------------------------------------------------
// Seek and pause

namespace {

// Waits for an event in slices, running the main thread's queued calls when
// on it. Ends early when the state is closing, when the read thread (which
// performs seeks) has left its loop, or after the component's read time-out.
void wait_for_seek_event(TCustomPlayer* player, VideoState* is, TEvent& event) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(player->ReadTimeout());
    while (event.WaitFor(IsMainThread() ? 20 : 100) != TWaitResult::wrSignaled) {
        if (player->CurrentState() != is || is->abort_request || is->read_loop_ended) return;
        if (std::chrono::steady_clock::now() >= limit) return;
        CheckSynchronize();
    }
}

// Waits up to 250 ms for the event, and sets it when it did not come.
void wait_briefly(TEvent& event) {
    // Setting the event after the time-out lets later waits on it pass at once instead of costing
    // another 250 ms each.
    if (event.WaitFor(250) != TWaitResult::wrSignaled) event.SetEvent();
}

} // namespace

void stream_seek(TCustomPlayer* player, VideoState* is, int flags, bool wait, int64_t pos, int64_t rel) {
    // A request while another is pending replaces it: the newest position wins.
    {
        std::lock_guard lock(is->seek_lock);
        // The rising number lets finish_seek_request tell whether the request it has served is
        // still the newest one.
        is->seek_request = {flags, pos, rel, is->seek_request.seq + 1};
    }
    player->Seeking = true;
    // Noted before seek_req is set, since the read thread may flush the queues right after that
    // and the serial would then already be the new one.
    is->paused_seek_serial = is->videoq.serial.load();
    is->paused_seek_state.Move(is->paused ? TPausedSeek::Requested : TPausedSeek::None);
    is->step = false;
    // Reset before the request becomes visible. The other way round, a quick read thread could
    // signal the end first, the reset would wipe that out, and the wait below would run into its
    // time-out.
    player->SeekDoneEvent.ResetEvent();
    is->seek_req = true;
    {
        std::lock_guard lock(is->continue_read_mutex);
        is->continue_read_thread.notify_all();
    }
    if (!wait) return;
    wait_for_seek_event(player, is, player->SeekDoneEvent);
    // The seek being done does not yet mean a picture is there, so with video a second wait
    // follows. The state is checked again because it may have been closed during the first.
    if (player->CurrentState() == is && is->video_st)
        wait_for_seek_event(player, is, player->PictureQueuedEvent);
}

SeekRequest peek_seek_request(VideoState* is) {
    std::lock_guard lock(is->seek_lock);
    return is->seek_request;
}

void finish_seek_request(VideoState* is, const SeekRequest& done) {
    std::lock_guard lock(is->seek_lock);
    // If request 5 is done while 6 has been stored meanwhile, the flag stays set and the newer
    // seek is still carried out.
    if (is->seek_request.seq == done.seq) is->seek_req = false;
}

void stream_toggle_pause(TCustomPlayer* player, VideoState* is) {
    wait_briefly(player->SeekDoneEvent);
    if (!player->CurrentState()) return;
    if (is->paused) {
        // Moves the timer on by the length of the pause, so that it does not count as lateness:
        // last set at 100 and resumed at 130 adds 30. This must come before set_clock, which
        // overwrites last_updated.
        is->frame_timer += player->Now() - is->vidclk.Get().last_updated;
        set_clock(player, &is->vidclk, get_clock(player, &is->vidclk), is->vidclk.Get().serial);
        is->paused = false;
    } else {
        if (is->video_st) {
            wait_briefly(player->PictureQueuedEvent);
            if (!player->CurrentState()) return;
        }
        is->paused = true;
    }
    // Must come before the pause flags change: when pausing it stores the running value to be
    // frozen, and when resuming it starts the frozen value again from now.
    set_clock(player, &is->extclk, get_clock(player, &is->extclk), is->extclk.Get().serial);
    set_clock_paused(&is->audclk, is->paused);
    set_clock_paused(&is->vidclk, is->paused);
    set_clock_paused(&is->extclk, is->paused);
}

// Sets up a seek that lands on the target itself: the file is sought backward to a point at or
// before it, and the decoded frames before the target are then thrown away. On false, flags and
// limit are unchanged and the seek is an ordinary one.
bool prepare_exact_seek(VideoState* is, int64_t target_us, int* flags, int64_t* seek_max) {
    const bool exact = is->paused_seek_state.Is(TPausedSeek::Requested) || (*flags & AVSEEK_FLAG_ANY);
    // A cover picture is the only picture there is, whatever the target.
    const AVStream* video = is->video_st;
    if (!exact || !video || (video->disposition & AV_DISPOSITION_ATTACHED_PIC) || (*flags & AVSEEK_FLAG_BYTE))
        return false;
    *flags = (*flags & ~AVSEEK_FLAG_ANY) | AVSEEK_FLAG_BACKWARD;
    *seek_max = std::min(*seek_max, target_us);
    // Microseconds to seconds. frame_rate is used here as the length of a picture in seconds: with
    // a start of 0, 60 s of file and 0.04, a target of 75 becomes 59.96.
    double target = static_cast<double>(target_us) / 1000000.0;
    // A target past the last picture shows the last picture.
    if (is->duration > 0 && is->start_time != AV_NOPTS_VALUE)
        target = std::min(target, static_cast<double>(is->start_time + is->duration) / 1000000.0 -
                                      std::max(is->frame_rate, 0.0));
    is->exact_seek_target = target;
    // The serials of the flushes that follow.
    is->exact_seek_audio_serial = is->audio_stream >= 0 ? is->audioq.serial + 1 : -1;
    // The next flush raises the serial by one, so this has to run before the queues are flushed.
    // Frames of any other serial pass the two target tests untouched.
    is->exact_seek_video_serial = is->videoq.serial + 1;
    return true;
}

void cancel_exact_seek(VideoState* is) {
    is->exact_seek_video_serial = -1;
    is->exact_seek_audio_serial = -1;
}

bool before_exact_seek_target(VideoState* is, double dpts) {
    if (std::isnan(dpts) || is->viddec.pkt_serial != is->exact_seek_video_serial) return false;
    // Half a picture early still counts: the target is a rounded time.
    const double half_frame = is->frame_rate > 0 ? is->frame_rate / 2 : 0.02;
    // With a target of 10.0 and pictures of 0.04 s the limit is 9.98: a picture at 9.96 is dropped
    // and one at 9.99 is shown.
    return dpts < is->exact_seek_target - half_frame;
}

bool audio_before_exact_seek_target(VideoState* is, double pts, double duration) {
    if (std::isnan(pts) || is->auddec.pkt_serial != is->exact_seek_audio_serial) return false;
    // Drops a frame only when it ends by the target; one that spans it is kept, so no sound is
    // missing there. For a target of 10.0, a frame from 9.97 to 9.99 goes and one from 9.99 to
    // 10.01 stays.
    return pts + duration <= is->exact_seek_target;
}

// Returns -1 when decoding has to stop, 0 when there is no picture to queue, whether none came or
// it was dropped here, and a positive value when the frame holds a picture.
int get_video_frame(TCustomPlayer* player, VideoState* is, AVFrame* frame) {
    int got_picture = decoder_decode_frame(player, is, &is->viddec, frame, nullptr);
    if (got_picture < 0) return -1;
    if (!got_picture) return 0;
    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(is->video_st.load()->time_base) * frame->pts;
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->ic, is->video_st, frame);
    if (before_exact_seek_target(is, dpts)) {
        av_frame_unref(frame);
        return 0;
    }
    if (choice_holds(player->framedrop, get_master_sync_type(is) != TSyncType::VideoMaster && !is->step)) {
        if (frame->pts != AV_NOPTS_VALUE) {
            double diff = dpts - get_master_clock(player, is);
            // Drops a picture already behind the master before it costs any more work. The serial
            // must match the video clock's, as right after a seek the clock still tells the old
            // position, and packets must be waiting so that another picture can follow.
            if (!std::isnan(diff) && std::fabs(diff) < AV_NOSYNC_THRESHOLD &&
                diff - is->frame_last_filter_delay < 0 && is->viddec.pkt_serial == is->vidclk.Get().serial &&
                is->videoq.nb_packets) {
                is->frame_drops_early++;
                av_frame_unref(frame);
                got_picture = 0;
            }
        }
    }
    return got_picture;
}

} // namespace rvn
