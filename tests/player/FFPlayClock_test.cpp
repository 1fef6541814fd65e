// Clocks on an injected "now", the master clock, the delay of the next
// picture, the refresh on a recording display, seek requests and pause.

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "PlayerTestSupport.h"
#include "media/AVCodecStubs.h"

namespace rvn::test {
namespace {

// Checks the player's timing code by driving its functions directly on one test thread, with time
// read from player.now, which the tests set by hand. A test writes clocks, serials and queue
// entries into a VideoState, moves now forward, calls the function under test and compares the
// clock, delay, position or shown pictures. Putting a flush packet plays the part of the seek in
// the read thread: it changes the queue's serial, so clocks and pictures stamped earlier become
// stale. The refresh tests add pictures to the queue and read back shownPts. Real threads appear
// just where concurrent reads or waiting are the subject.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(PlayerLibraries));

using namespace std::chrono_literals;

// Streams are only tested for presence by the clock code.
AVStream audioStream{};
AVStream videoStream{};
AVStream subtitleStream{};

// Gives each test a fresh player and state. The player starts at now = 100, which the numbers
// below rely on: a clock set to 5.0 at the start reads 7.0 at now = 102.
class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override { is = MakeState(player); }
    // The state is withdrawn as the current one before it is closed, so the player no longer
    // points to it while stream_close takes it apart. stream_close gets a plain pointer; the
    // unique_ptr still owns the memory.
    void TearDown() override {
        player.SetCurrentState(nullptr);
        stream_close(&player, is.get());
    }
    TTestPlayer player;
    // Declared after the player, so it is destroyed first, while the player still exists.
    std::unique_ptr<VideoState> is;
};

TEST_F(ClockTest, ClockRunsWithNowAtItsSpeedAndStopsWhenPaused) {
    Clock& c = is->vidclk;
    set_clock(&player, &c, 5.0, is->videoq.serial);
    player.now = 102.0;
    EXPECT_DOUBLE_EQ(get_clock(&player, &c), 7.0);
    // Changing the speed first fixes the value reached so far, then counts on from there: 7.0 at
    // 102, so one second at speed 2 gives 9.0 at 103. The next change fixes 9.0, and two seconds
    // at 0.5 add 1.0.
    set_clock_speed(&player, &c, 2.0);
    EXPECT_DOUBLE_EQ(get_clock(&player, &c), 7.0) << "a change of speed does not move the clock";
    player.now = 103.0;
    EXPECT_DOUBLE_EQ(get_clock(&player, &c), 9.0);
    set_clock_speed(&player, &c, 0.5);
    player.now = 105.0;
    EXPECT_DOUBLE_EQ(get_clock(&player, &c), 10.0);
    // Writing the flag directly does not fix the current value. The clock falls back to the 9.0
    // stored by the last set_clock_speed at 103, not to the 10.0 it had reached at 105.
    c.data.paused = true;
    player.now = 200.0;
    EXPECT_DOUBLE_EQ(get_clock(&player, &c), 9.0) << "paused: the value it was last set to";
}

TEST_F(ClockTest, ClockOfAStaleSerialReadsNaNUnlessAnySerialIsAsked) {
    EXPECT_TRUE(std::isnan(get_clock(&player, &is->vidclk))) << "never set";
    EXPECT_TRUE(std::isnan(get_clock_any_serial(&player, &is->vidclk))) << "never set";
    set_clock(&player, &is->vidclk, 5.0, is->videoq.serial);
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->vidclk), 5.0);
    // The flush gives the video queue a new serial while the clock keeps the one it was set with.
    // The mismatch is what makes get_clock return NaN; the stored 5.0 is untouched, as the
    // any-serial read shows.
    packet_queue_put(&player, &is->videoq, player.FlushPacket());
    EXPECT_TRUE(std::isnan(get_clock(&player, &is->vidclk)));
    EXPECT_DOUBLE_EQ(get_clock_any_serial(&player, &is->vidclk), 5.0);
    EXPECT_TRUE(std::isnan(get_clock(&player, &is->vidclk))) << "asking for any serial changes nothing";
}

TEST_F(ClockTest, ReadingAnySerialNeverShowsAStaleClockToOtherReaders) {
    set_clock(&player, &is->vidclk, 5.0, is->videoq.serial);
    packet_queue_put(&player, &is->videoq, player.FlushPacket());
    // The position report reads any serial while the refresh reads the
    // current one; each of many reads of the latter must stay NaN.
    std::atomic<bool> done{false};
    // Reads in a tight loop to overlap the reads below as often as possible. If the any-serial
    // read worked by briefly changing the clock's serial, get_clock could catch that moment and
    // return 5.0.
    std::thread position([&] {
        while (!done)
            get_clock_any_serial(&player, &is->vidclk);
    });
    int stale = 0;
    for (int i = 0; i < 200000; i++)
        stale += !std::isnan(get_clock(&player, &is->vidclk));
    // The flag must be set before the join, or the thread would loop forever. The check comes
    // after the join, so the thread has ended before the locals it refers to go out of scope.
    done = true;
    position.join();
    EXPECT_EQ(stale, 0);
}

// Now stands still here, so the external clock keeps 5.0 between calls and the distances are
// exact: 14.0 is 9 s away and ignored, 15.5 is 10.5 s away and copied.
TEST_F(ClockTest, SyncToSlaveOnlyWhenUnsetOrFarApart) {
    set_clock(&player, &is->vidclk, 5.0, is->videoq.serial);
    sync_clock_to_slave(&player, &is->extclk, &is->vidclk);
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->extclk), 5.0) << "an unset clock follows";
    set_clock(&player, &is->vidclk, 14.0, is->videoq.serial);
    sync_clock_to_slave(&player, &is->extclk, &is->vidclk);
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->extclk), 5.0) << "9 s apart: left alone";
    set_clock(&player, &is->vidclk, 15.5, is->videoq.serial);
    sync_clock_to_slave(&player, &is->extclk, &is->vidclk);
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->extclk), 15.5);
}

// The first positions come from the audio clock, the later ones from the video
// clock once pictures come; a video clock behind the audio one must not move
// the position back, while a seek may.
TEST_F(ClockTest, PositionsStepBackOnlyAfterASeek) {
    is->video_st = &videoStream;
    is->audio_st = &audioStream;
    is->start_time = 0;
    is->duration = 10000000;
    player.SetCurrentState(is.get());
    // A precondition for the rest: both queues start with the same serial, and the two flushes
    // below move them on together, so audio and video positions belong to the same seek
    // throughout.
    ASSERT_EQ(is->audioq.serial, is->videoq.serial);
    is->audio_since_seek = 1;
    set_clock(&player, &is->audclk, 1.0, is->audioq.serial);
    player.UpdatePlayPosition();
    // Positions are in microseconds, so 1.0 s on the clock is 1000000.
    EXPECT_EQ(player.last_reported_pos, 1000000) << "from the audio clock";
    // With pictures queued, the report takes the video clock. The audio clock stays at 1.0 from
    // here on, so the later 1500000 can come from the video clock alone.
    is->pictures_queued = 2;
    set_clock(&player, &is->vidclk, 0.8, is->videoq.serial);
    player.UpdatePlayPosition();
    EXPECT_EQ(player.last_reported_pos, 1000000) << "the video clock behind does not step back";
    set_clock(&player, &is->vidclk, 1.5, is->videoq.serial);
    player.UpdatePlayPosition();
    EXPECT_EQ(player.last_reported_pos, 1500000);
    // Both queues are flushed, as a seek does. The new serial is what lets 0.2 s replace 1.5 s;
    // with the old serial it would be held back like the 0.8 above.
    for (PacketQueue* q : {&is->videoq, &is->audioq})
        packet_queue_put(&player, q, player.FlushPacket());
    set_clock(&player, &is->vidclk, 0.2, is->videoq.serial);
    player.UpdatePlayPosition();
    EXPECT_EQ(player.last_reported_pos, 200000) << "after a seek back";
}

// The refresh and the decoders report positions on their own threads while
// the read thread reports the end: none of that end comes after it.
TEST_F(ClockTest, NoPositionIsReportedAfterTheEndUntilASeek) {
    is->video_st = &videoStream;
    is->start_time = 0;
    is->duration = 10000000;
    player.SetCurrentState(is.get());
    set_clock(&player, &is->vidclk, 1.0, is->videoq.serial);
    player.UpdatePlayPosition();
    ASSERT_EQ(player.last_reported_pos, 1000000);
    player.ReportEnd(is.get());
    set_clock(&player, &is->vidclk, 1.5, is->videoq.serial);
    player.UpdatePlayPosition();
    EXPECT_EQ(player.last_reported_pos, 1000000) << "after the end";
    // The clock is not set again after this line. That the held back 1.5 s now comes through shows
    // that the end flag alone had stopped the report.
    is->end_reported = false; // as the read thread's seek clears it
    player.UpdatePlayPosition();
    EXPECT_EQ(player.last_reported_pos, 1500000) << "after a seek";
}

// One request together with the streams present, and the master that must result.
struct MasterCase {
    TSyncType requested;
    bool audio;
    bool video;
    TSyncType expected;
};
// GoogleTest finds this by argument-dependent lookup and uses it to describe the case when a test
// fails, so it must stay in the namespace of the struct.
void PrintTo(const MasterCase& c, std::ostream* os) {
    *os << "requested " << static_cast<int>(c.requested) << (c.audio ? ", audio" : "")
        << (c.video ? ", video" : "");
}

// ClockTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class MasterKindTest : public ClockTest, public ::testing::WithParamInterface<MasterCase> {};

// A request for audio falls back to video and then to the external clock, and a request for video
// falls back to audio and then to the external clock. The external clock needs no stream, so that
// request is met as it stands.
TEST_P(MasterKindTest, MasterKindFollowsTheRequestAndTheStreams) {
    const MasterCase c = GetParam();
    is->av_sync_type = c.requested;
    is->audio_st = c.audio ? &audioStream : nullptr;
    is->video_st = c.video ? &videoStream : nullptr;
    EXPECT_EQ(get_master_sync_type(is.get()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, MasterKindTest,
    ::testing::Values(MasterCase{TSyncType::AudioMaster, true, true, TSyncType::AudioMaster},
                      MasterCase{TSyncType::AudioMaster, false, true, TSyncType::VideoMaster},
                      MasterCase{TSyncType::AudioMaster, false, false, TSyncType::ExternalClock},
                      MasterCase{TSyncType::VideoMaster, true, true, TSyncType::VideoMaster},
                      MasterCase{TSyncType::VideoMaster, true, false, TSyncType::AudioMaster},
                      MasterCase{TSyncType::VideoMaster, false, false, TSyncType::ExternalClock},
                      MasterCase{TSyncType::ExternalClock, true, true, TSyncType::ExternalClock},
                      MasterCase{TSyncType::ExternalClock, false, false, TSyncType::ExternalClock}),
    [](const auto& info) {
        // Test names must be unique within the suite and hold only letters, digits and, with care,
        // underscores, so the name is built from the enum's number and the streams.
        const MasterCase& c = info.param;
        return "Requested" + std::to_string(static_cast<int>(c.requested)) + (c.audio ? "Audio" : "") +
               (c.video ? "Video" : "") + (!c.audio && !c.video ? "NoStreams" : "");
    });

// The master is worked out on the first query and then remembered. Adding a stream does not
// refresh it; SetSyncType does. Code that writes av_sync_type or the streams directly after a
// query has to clear master_sync_valid itself.
TEST_F(ClockTest, MasterKindIsKeptUntilTheSyncTypeIsSetAgain) {
    player.SetCurrentState(is.get());
    is->video_st = &videoStream;
    EXPECT_EQ(get_master_sync_type(is.get()), TSyncType::VideoMaster);
    is->audio_st = &audioStream; // opened later
    EXPECT_EQ(get_master_sync_type(is.get()), TSyncType::VideoMaster);
    player.SetSyncType(TSyncType::AudioMaster);
    EXPECT_EQ(get_master_sync_type(is.get()), TSyncType::AudioMaster);
}

// The delay is the nominal time until the next picture, and expected is that time after correction
// toward the master, both in seconds.
struct DelayCase {
    const char* name;
    TSyncType sync_type;
    double diff; // video clock minus master clock; NaN: the video clock is stale
    double delay;
    double speed;
    double expected;
};
void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetDelayTest : public ClockTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(TargetDelayTest, DelayFollowsTheMaster) {
    const DelayCase c = GetParam();
    is->video_st = &videoStream;
    is->audio_st = &audioStream;
    is->av_sync_type = c.sync_type;
    // The limit beyond which a difference is taken as a jump in the timestamps and not corrected:
    // the case with a difference of 12 s exceeds 10 s and keeps its delay of 0.04.
    is->max_frame_duration = 10.0;
    set_clock_speed(&player, &is->extclk, c.speed);
    const double master = 50.0;
    set_clock(&player, &is->audclk, master, is->audioq.serial);
    set_clock(&player, &is->extclk, master, -1);
    // All clocks are set at the same now, so the difference is exactly c.diff. A NaN case stores
    // serial -1, which does not match the video queue's serial, so the video clock reads as NaN.
    // The external clock above also has -1 but stays readable, since no packet queue's serial is
    // compared with it.
    set_clock(&player, &is->vidclk, std::isnan(c.diff) ? 0.0 : master + c.diff,
              std::isnan(c.diff) ? -1 : is->videoq.serial.load());
    EXPECT_NEAR(compute_target_delay(&player, c.delay, is.get()), c.expected, 1e-9);
}

// A video clock behind the master shortens the delay by the difference, down to zero: 0.3 - 0.12 =
// 0.18, but 0.04 - 0.2 gives 0. Ahead, a short delay is doubled (0.04 to 0.08) and a long one
// grows by the difference (0.2 + 0.2 = 0.4). Small differences change nothing: with a delay of
// 0.3, 0.09 is tolerated and 0.12 is not.
INSTANTIATE_TEST_SUITE_P(
    All, TargetDelayTest,
    ::testing::Values(DelayCase{"VideoMaster", TSyncType::VideoMaster, 0.5, 0.04, 1.0, 0.04},
                      DelayCase{"InSync", TSyncType::AudioMaster, 0.01, 0.04, 1.0, 0.04},
                      DelayCase{"BehindShortens", TSyncType::AudioMaster, -0.12, 0.3, 1.0, 0.18},
                      DelayCase{"BehindWithinThreshold", TSyncType::AudioMaster, -0.09, 0.3, 1.0, 0.3},
                      DelayCase{"FarBehindShowsAtOnce", TSyncType::AudioMaster, -0.2, 0.04, 1.0, 0.0},
                      DelayCase{"AheadDoubles", TSyncType::AudioMaster, 0.05, 0.04, 1.0, 0.08},
                      DelayCase{"AheadWithLongFrameAddsDiff", TSyncType::AudioMaster, 0.2, 0.2, 1.0, 0.4},
                      DelayCase{"StaleVideoClock", TSyncType::AudioMaster, NAN, 0.04, 1.0, 0.04},
                      DelayCase{"TooFarApart", TSyncType::AudioMaster, 12.0, 0.04, 1.0, 0.04},
                      DelayCase{"ExternalSpeed2AheadDoubles", TSyncType::ExternalClock, 0.05, 0.02, 2.0,
                                0.04},
                      DelayCase{"ExternalSpeed2Behind", TSyncType::ExternalClock, -0.05, 0.02, 2.0, 0.0},
                      DelayCase{"ExternalSpeed1Doubles", TSyncType::ExternalClock, 0.05, 0.04, 1.0, 0.08}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockTest, LiveExternalClockSpeedStaysWithinItsBoundsAndReturnsToOne) {
    is->video_stream = 0;
    // Sets the packet count by hand and returns the speed after the given number of calls. The
    // speed carries over from one use to the next, so the checks below depend on their order.
    const auto speedAfter = [&](int packets, int calls) {
        is->videoq.nb_packets = packets;
        for (int i = 0; i < calls; i++)
            check_external_clock_speed(&player, is.get());
        return is->extclk.Get().speed;
    };
    // Each call moves the speed by 0.001. Few packets slow the clock, many speed it up, and a
    // count in between leads back to 1. From the lower bound 0.900 three calls give 0.903; from
    // the upper bound 1.010 four calls give 1.006. The runs of 200 calls would pass the bounds, or
    // 1, if the speed were not held there.
    EXPECT_NEAR(speedAfter(2, 1), 0.999, 1e-9);
    EXPECT_NEAR(speedAfter(2, 200), EXTERNAL_CLOCK_SPEED_MIN, 1e-9);
    EXPECT_NEAR(speedAfter(5, 3), 0.903, 1e-9) << "between the limits: back toward 1";
    EXPECT_NEAR(speedAfter(5, 200), 1.0, 1e-9);
    EXPECT_NEAR(speedAfter(11, 5), 1.005, 1e-9);
    EXPECT_NEAR(speedAfter(11, 200), EXTERNAL_CLOCK_SPEED_MAX, 1e-9);
    EXPECT_NEAR(speedAfter(5, 4), 1.006, 1e-9);
}

// ---------------------------------------------------------------------------
// Refresh

class RefreshTest : public ClockTest {
  protected:
    void SetUp() override {
        ClockTest::SetUp();
        is->video_st = &videoStream;
        is->video_stream = 0;
        is->show_mode = TShowMode::Video;
        player.SetSyncType(TSyncType::VideoMaster);
        // The state is not the player's current one until the next line, so its own sync type is
        // set here as well.
        is->av_sync_type = TSyncType::VideoMaster;
        player.SetCurrentState(is.get());
    }
    // Queues a picture of 25 fps at pts.
    void Queue(double pts, int serial = -1) {
        QueuedFrame* vp = frame_queue_peek_writable(&is->pictq);
        ASSERT_NE(vp, nullptr);
        vp->pts = pts;
        vp->duration = 0.04;
        vp->serial = serial < 0 ? is->videoq.serial.load() : serial;
        frame_queue_push(&is->pictq);
    }
    // Refreshes at `time`; returns the time it asks to wait.
    double RefreshAt(double time) {
        player.now = time;
        double remaining = REFRESH_RATE;
        video_refresh(&player, is.get(), &remaining);
        return remaining;
    }
};

TEST_F(RefreshTest, EachPictureIsShownWhenDue) {
    Queue(0.0);
    Queue(0.04);
    RefreshAt(100.0);
    EXPECT_EQ(player.shownPts, (std::vector<double>{0.0}));
    // The first picture was shown at 100.0 and lasts 0.04, so the next is due at 100.04, which is
    // 0.01 after this refresh.
    EXPECT_NEAR(RefreshAt(100.03), 0.01, 1e-9) << "the next is due in 10 ms";
    EXPECT_EQ(player.shownPts.size(), 1u);
    Queue(0.08);
    // A little past the due time, so that rounding in the sum 100.0 + 0.04 cannot leave the
    // picture not yet due. The refresh at 100.05 lies between two due times and must show nothing.
    RefreshAt(100.0401);
    RefreshAt(100.05);
    RefreshAt(100.0801);
    EXPECT_EQ(player.shownPts, (std::vector<double>{0.0, 0.04, 0.08}));
    EXPECT_EQ(is->frame_drops_late, 0);
    EXPECT_NEAR(get_clock(&player, &is->vidclk), 0.08, 1e-6);
}

struct DropCase {
    const char* name;
    TAutoChoice framedrop;
    TSyncType sync_type;
    bool capture;
    bool dropped;
};
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class LateDropTest : public RefreshTest, public ::testing::WithParamInterface<DropCase> {};

// The picture at 0.04 is due at 100.04 and over at 100.08, so at 100.1 its whole time has passed.
// With dropping, the same refresh goes on to 0.08, which is due and still within its own duration.
// Without it, 0.04 is shown late and 0.08 stays queued.
TEST_P(LateDropTest, LatePictureIsDroppedByTheFramedropSetting) {
    const DropCase c = GetParam();
    player.framedrop = c.framedrop;
    player.SetSyncType(c.sync_type);
    is->is_capture = c.capture;
    Queue(0.0);
    Queue(0.04);
    Queue(0.08);
    RefreshAt(100.0);
    RefreshAt(100.1); // 0.04 is more than a frame late
    EXPECT_EQ(player.shownPts,
              c.dropped ? (std::vector<double>{0.0, 0.08}) : (std::vector<double>{0.0, 0.04}));
    EXPECT_EQ(is->frame_drops_late, c.dropped ? 1 : 0);
}

// Auto drops with the external clock as master but not with the video clock, which has nothing to
// catch up with. Off holds even with the external master, and a capture source overrides On.
INSTANTIATE_TEST_SUITE_P(
    All, LateDropTest,
    ::testing::Values(DropCase{"Off", TAutoChoice::Off, TSyncType::ExternalClock, false, false},
                      DropCase{"On", TAutoChoice::On, TSyncType::VideoMaster, false, true},
                      DropCase{"AutoVideoMaster", TAutoChoice::Auto, TSyncType::VideoMaster, false, false},
                      DropCase{"AutoExternalMaster", TAutoChoice::Auto, TSyncType::ExternalClock, false,
                               true},
                      DropCase{"CaptureNever", TAutoChoice::On, TSyncType::VideoMaster, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockTest, FrameDurationsAreWallTimeAtTheExternalClocksSpeed) {
    is->video_st = &videoStream;
    for (const double speed : {0.5, 1.0, 2.0}) {
        set_clock_speed(&player, &is->extclk, speed);
        is->av_sync_type = TSyncType::ExternalClock;
        // The sync type is written directly, so the remembered master must be discarded, or the
        // result of the previous round would still be used.
        is->master_sync_valid = false;
        // At speed 0.5 a picture of 0.04 s stays for 0.08 s of wall time, at speed 2 for 0.02 s.
        EXPECT_DOUBLE_EQ(frame_wall_duration(is.get(), 0.04), 0.04 / speed);
        is->av_sync_type = TSyncType::VideoMaster;
        is->master_sync_valid = false;
        EXPECT_DOUBLE_EQ(frame_wall_duration(is.get(), 0.04), 0.04) << "only the external clock has a speed";
    }
}

// Playback at other speeds on the external clock: the refresh runs every 5 ms
// of the injected "now" while the decoder keeps the queue full; every picture
// is shown, none late, at the pace of the clock.
class SpeedRefreshTest : public RefreshTest, public ::testing::WithParamInterface<double> {};

TEST_P(SpeedRefreshTest, EveryPictureIsShownAtThePlaybackSpeed) {
    const double speed = GetParam();
    player.SetSyncType(TSyncType::ExternalClock);
    is->av_sync_type = TSyncType::ExternalClock;
    is->master_sync_valid = false;
    player.SetPlaybackSpeed(speed);
    const int pictures = 100; // 4 s of 25 fps
    int queued = 0;
    // The same 4 s of media take 8 s of wall time at speed 0.5 and 2 s at speed 2. The loop runs
    // 0.1 s longer so that the last picture also gets its turn.
    const double start = 100.0, wallLength = pictures * 0.04 / speed;
    for (double time = start; time < start + wallLength + 0.1; time += 0.005) {
        // Fills the queue before each refresh, so a late picture can come from the timing alone
        // and not from a lack of pictures. The size is checked first because Queue needs a free
        // slot.
        while (queued < pictures && is->pictq.size < is->pictq.max_size)
            Queue(0.04 * queued++);
        RefreshAt(time);
        // The end is left out because the last picture, at 3.96, stays up while the media time
        // runs on.
        if (!player.shownPts.empty() && time < start + wallLength - 0.1) {
            const double mediaTime = (time - start) * speed;
            // The shown picture may lag by its own duration plus one refresh step, and 5 ms of
            // wall time is 0.005 * speed of media: 0.05 in total at speed 2.
            ASSERT_NEAR(player.shownPts.back(), mediaTime, 0.04 + 0.005 * speed + 1e-9)
                << "at wall " << time - start;
        }
    }
    EXPECT_EQ(is->frame_drops_late, 0);
    EXPECT_EQ(player.shownPts.size(), static_cast<size_t>(pictures));
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedRefreshTest, ::testing::Values(0.5, 1.0, 1.5, 2.0),
                         [](const auto& info) {
                             // Times ten, because a test name cannot hold a decimal point: 1.5
                             // becomes x15.
                             return "x" + std::to_string(static_cast<int>(info.param * 10));
                         });

TEST_F(RefreshTest, AfterASeekOnlyTheNewestPictureIsShown) {
    packet_queue_put(&player, &is->videoq, player.FlushPacket());
    // While this mark is pending, the refresh passes over a picture that has a newer one behind
    // it. The pictures 5.0 and 5.04 have the new serial and are not stale; without the mark they
    // would be shown in turn during the 0.2 s below.
    is->seek_done_pending.Move(TSeekDone::Pending);
    Queue(5.0);
    Queue(5.04);
    Queue(5.08);
    for (double time = 100.0; time < 100.2; time += 0.01)
        RefreshAt(time);
    EXPECT_EQ(player.shownPts, (std::vector<double>{5.08}));
}

TEST_F(RefreshTest, PicturesOfAnOldSerialAreNeverShown) {
    Queue(1.0);
    packet_queue_put(&player, &is->videoq, player.FlushPacket());
    Queue(7.0);
    RefreshAt(100.0);
    EXPECT_EQ(player.shownPts, (std::vector<double>{7.0}));
}

// A seek while paused: the old pictures are dropped and the first new one is
// shown exactly once, whether the decoder marks it before or after the refresh
// that shows it.
TEST_F(RefreshTest, PausedSeekShowsItsNewPictureExactlyOnce) {
    // Both rounds use the same player and state, so each clears the shown pictures at its start
    // and finishes its seek request at its end.
    for (bool markedBeforeRefresh : {true, false}) {
        SCOPED_TRACE(markedBeforeRefresh ? "marked before the refresh" : "queued mid-refresh");
        player.shownPts.clear();
        is->paused = true;
        Queue(1.0);
        RefreshAt(100.0);
        ASSERT_EQ(player.shownPts, (std::vector<double>{1.0}));
        stream_seek(&player, is.get(), 0, false, 3000000, 0);
        EXPECT_EQ(is->paused_seek_state.Get(), TPausedSeek::Requested);
        // No flush has been put yet, so this picture still gets the old serial. It must stay
        // hidden although the seek has already been requested.
        Queue(1.04); // decoded before the seek's flush reached the decoder
        RefreshAt(100.01);
        EXPECT_EQ(player.shownPts.size(), 1u) << "an old picture is not shown";
        packet_queue_put(&player, &is->videoq, player.FlushPacket()); // the read thread's seek
        Queue(3.0);
        // Stands in for the decoder's report. The move names Requested as the state it starts
        // from, so it belongs to a seek that is still waiting for its picture.
        const auto decoded = [&] {
            is->paused_seek_state.Move(TPausedSeek::Requested, TPausedSeek::PictureDecoded);
        };
        if (markedBeforeRefresh) decoded();
        RefreshAt(100.02);
        if (!markedBeforeRefresh) decoded();
        // Two more refreshes, so that a second showing of 3.0 would be noticed in either order.
        RefreshAt(100.03);
        RefreshAt(100.04);
        EXPECT_EQ(player.shownPts, (std::vector<double>{1.0, 3.0}));
        EXPECT_EQ(is->paused_seek_state.Get(), TPausedSeek::None);
        // Completes the request as the read thread would, so the next round does not start with
        // one pending.
        finish_seek_request(is.get(), peek_seek_request(is.get()));
    }
}

TEST_F(RefreshTest, AStepEndsPaused) {
    is->step = true;
    Queue(0.0);
    Queue(0.04);
    // One refresh shows the first picture and then pauses both the state and the video clock. The
    // second picture is there to show that the step does not run on to it.
    RefreshAt(100.0);
    EXPECT_EQ(player.shownPts, (std::vector<double>{0.0}));
    EXPECT_TRUE(is->paused);
    EXPECT_TRUE(is->vidclk.Get().paused);
}

TEST_F(RefreshTest, StaleAndFinishedSubtitlesAreReleased) {
    is->subtitle_st = &subtitleStream;
    const auto queueSubtitle = [&](double pts, uint32_t end_ms, int serial) {
        QueuedFrame* sp = frame_queue_peek_writable(&is->subpq);
        sp->pts = pts;
        sp->sub.start_display_time = 0;
        sp->sub.end_display_time = end_ms;
        sp->serial = serial;
        frame_queue_push(&is->subpq);
    };
    // Showing the picture at 1.0 sets the video clock to 1.0. The first entry goes because serial
    // 0 is not the queue's current one, the second because it ended at 0 + 500 ms = 0.5. The third
    // lasts from 0.8 to 1.3 and must stay.
    queueSubtitle(0.0, 5000, 0);                   // of an old serial
    queueSubtitle(0.0, 500, is->subtitleq.serial); // over at 0.5
    queueSubtitle(0.8, 500, is->subtitleq.serial); // due at 0.8
    Queue(1.0);
    RefreshAt(100.0);
    EXPECT_EQ(frame_queue_nb_remaining(&is->subpq), 1);
    EXPECT_DOUBLE_EQ(frame_queue_peek(&is->subpq)->pts, 0.8);
}

TEST_F(RefreshTest, ForcedRefreshShowsTheKeptPictureAgain) {
    Queue(0.0);
    RefreshAt(100.0);
    // The shown picture stays in the queue as the last one, so it can be drawn again 1 ms later
    // with nothing new due. The flag is cleared by that drawing, or each later refresh would
    // repeat it.
    is->force_refresh = true;
    RefreshAt(100.001);
    EXPECT_EQ(player.shownPts, (std::vector<double>{0.0, 0.0}));
    EXPECT_FALSE(is->force_refresh);
}

// An expose after a seek, before the seek's first picture is queued: the kept
// picture is shown again, never the slot that the decoder is filling.
TEST_F(RefreshTest, ForcedRefreshAfterASeekShowsTheKeptPictureNotTheDecodersSlot) {
    Queue(1.0);
    RefreshAt(100.0);
    packet_queue_put(&player, &is->videoq, player.FlushPacket()); // the kept picture is now stale
    // The slot is taken but not pushed, as when a decoder is halfway through filling it. It does
    // not count as queued, and its pts of 9.0 would give it away in shownPts if the refresh read
    // it.
    QueuedFrame* filling = frame_queue_peek_writable(&is->pictq);
    ASSERT_NE(filling, nullptr);
    filling->pts = 9.0;
    is->force_refresh = true;
    RefreshAt(100.001);
    EXPECT_EQ(player.shownPts, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(frame_queue_nb_remaining(&is->pictq), 0);
    EXPECT_EQ(frame_queue_peek_last(&is->pictq)->pts, 1.0);
}

// ---------------------------------------------------------------------------
// Seek requests

TEST_F(ClockTest, NewestSeekRequestWinsAndStaysPendingUntilPerformed) {
    player.SetCurrentState(is.get());
    stream_seek(&player, is.get(), 0, false, 1000000, 0);
    // A copy of the request as it stands now. finish_seek_request compares it with the pending one
    // and clears seek_req just when they are the same, so a request made during a seek is not
    // lost.
    const SeekRequest first = peek_seek_request(is.get());
    stream_seek(&player, is.get(), AVSEEK_FLAG_BACKWARD, false, 2000000, -500);
    const SeekRequest second = peek_seek_request(is.get());
    EXPECT_EQ(second.pos, 2000000);
    EXPECT_EQ(second.rel, -500);
    EXPECT_EQ(second.flags, AVSEEK_FLAG_BACKWARD);
    EXPECT_TRUE(player.Seeking);
    EXPECT_FALSE(player.SeekDoneEvent.IsSet());
    finish_seek_request(is.get(), first); // the read thread performed the older one
    EXPECT_TRUE(is->seek_req) << "the newer request is still to be performed";
    finish_seek_request(is.get(), second);
    EXPECT_FALSE(is->seek_req);
}

TEST_F(ClockTest, WaitingSeekEndsWhenNobodyCanPerformIt) {
    player.SetCurrentState(is.get());
    // Runs a waiting seek on another thread while the test thread does whileWaiting, and returns
    // how long the whole took, including any sleep in whileWaiting.
    const auto waitedFor = [&](auto whileWaiting) {
        const auto start = std::chrono::steady_clock::now();
        auto done =
            std::async(std::launch::async, [&] { stream_seek(&player, is.get(), 0, true, 1000000, 0); });
        whileWaiting();
        EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
        return std::chrono::steady_clock::now() - start;
    };
    // Performed: done as soon as the events come.
    EXPECT_LT(waitedFor([&] {
                  // The pause gives the other thread time to enter its wait before the event is
                  // set.
                  std::this_thread::sleep_for(50ms);
                  player.SeekDoneEvent.SetEvent();
              }),
              1s);
    // The read thread has left its loop.
    EXPECT_LT(waitedFor([&] {
                  std::this_thread::sleep_for(50ms);
                  is->read_loop_ended = true;
              }),
              1s);
    // Restored so that the next case ends for its own reason and not because of this flag.
    is->read_loop_ended = false;
    // The state is closed.
    EXPECT_LT(waitedFor([&] {
                  std::this_thread::sleep_for(50ms);
                  player.SetCurrentState(nullptr);
              }),
              1s);
    player.SetCurrentState(is.get());
    // Nothing happens: the read time-out ends it.
    player.SetReadTimeout(300);
    const auto waited = waitedFor([] {});
    EXPECT_GE(waited, 300ms);
    // The time-out is 300 ms; the upper bound leaves room for a busy machine.
    EXPECT_LT(waited, 2s);
}

TEST_F(ClockTest, PauseAndResumeStopAndRestartEveryClockWhereItWas) {
    player.SetCurrentState(is.get());
    set_clock(&player, &is->vidclk, 10.0, is->videoq.serial);
    set_clock(&player, &is->extclk, 10.0, -1);
    player.now = 101.0;
    stream_toggle_pause(&player, is.get());
    EXPECT_TRUE(is->paused);
    player.now = 150.0;
    // Pausing at 101 fixes the external clock at the 11.0 it had reached, while the video clock is
    // just stopped and so reads the 10.0 it was last set to. After the resume at 150 each counts
    // on from that value.
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->extclk), 11.0);
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->vidclk), 10.0) << "set last at 100, paused: its pts";
    is->frame_timer = 100.5;
    stream_toggle_pause(&player, is.get());
    EXPECT_FALSE(is->paused);
    player.now = 151.0;
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->extclk), 12.0);
    EXPECT_DOUBLE_EQ(get_clock(&player, &is->vidclk), 11.0);
    // The paused time is measured from the video clock's last setting at 100, not from the pause
    // at 101: 150 - 100 = 50, so 100.5 becomes 150.5. This matches the video clock, which also
    // resumes from its value at 100.
    EXPECT_DOUBLE_EQ(is->frame_timer, 150.5) << "the frame timer moves by the paused time";
}

} // namespace
} // namespace rvn::test
