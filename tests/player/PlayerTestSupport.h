#pragma once
// What the player's tests share: the libraries, a component whose "now" the
// test sets, and a file state with its queues and clocks ready.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "player/FFPlay.h"
#include "support/MediaLibraries.h"

namespace rvn::test {

// A component with an injected clock and a record of what reached the screen.
class TTestPlayer : public TCustomPlayer {
  public:
    TTestPlayer() {
        TimeSource = [this] { return now.load(); };
    }
    // The play thread calls VideoDisplay until it is joined.
    ~TTestPlayer() override { ShutDown(); }
    void VideoDisplay(VideoState* is) override {
        displayed++;
        if (is->video_st && frame_queue_nb_remaining(&is->pictq) > 0)
            shownPts.push_back(frame_queue_peek(&is->pictq)->pts);
        if (realDisplay) TCustomPlayer::VideoDisplay(is);
    }

    std::atomic<double> now{100.0};
    int displayed = 0;
    std::vector<double> shownPts;
    bool realDisplay = false;
};

// A file state as the open leaves it: queues made, clocks set up, no streams.
// Packet queues are started unless a decoder is to start them.
inline std::unique_ptr<VideoState> MakeState(TCustomPlayer& player, bool startQueues = true) {
    auto is = std::make_unique<VideoState>();
    is->owner = &player;
    EXPECT_EQ(frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1), 0);
    EXPECT_EQ(frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0), 0);
    EXPECT_EQ(frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1), 0);
    for (PacketQueue* q : {&is->videoq, &is->audioq, &is->subtitleq}) {
        packet_queue_init(q);
        if (startQueues) packet_queue_start(&player, q);
    }
    init_clock(&player, &is->vidclk, &is->videoq.serial);
    init_clock(&player, &is->audclk, &is->audioq.serial);
    init_clock(&player, &is->extclk, nullptr); // follows its own serial
    is->av_sync_type = player.SyncType();
    set_clock_speed(&player, &is->extclk, player.PlaybackSpeed());
    return is;
}

// Runs fn on a thread of its own and checks that it blocks.
template <class Fn> auto StartBlocked(Fn fn) {
    auto result = std::async(std::launch::async, fn);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "did not block";
    return result;
}

// Whether a blocked call, once something should have woken it, ended within a
// generous time-out: running out of it means too slow, or a lost wake-up,
// which nothing else ends (the player's waits do not poll). Then `release`
// wakes the call for good, so that the test can go on.
template <class T, class Release> bool EndedInTime(std::future<T>& result, Release release) {
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    release();
    return false;
}

// Ends the process with a message when a call it guards has not returned
// within the limit: a call that hangs on the main thread cannot be let go.
class THangGuard {
  public:
    THangGuard(const char* what, std::chrono::seconds limit)
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (cond_.wait_for(lock, limit, [this] { return done_; })) return;
              std::fprintf(stderr, "hung: %s\n", what);
              std::fflush(stderr);
              _exit(1);
          }) {}
    ~THangGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cond_.notify_all();
        thread_.join();
    }
    THangGuard(const THangGuard&) = delete;
    THangGuard& operator=(const THangGuard&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace rvn::test
