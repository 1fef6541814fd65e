// The player component driven as a host drives it: opens that overlap, stops
// during a silent open, the settings' limits, headless on SDL's dummy drivers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "HeadlessPlayer.h"
#include "platform/MainThread.h"
#include "player/FFPlay.h"
#include "support/MediaClips.h"
#include "support/StallingServer.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

using namespace std::chrono_literals;

using test::THeadlessPlayer;

std::string Clip() {
    return test::StandardClip("h264-aac.mp4");
}

TEST(PlayerComponent, AnOpenDuringAnOpenIsRefusedAndLeavesTheFirstAlone) {
    test::TStallingServer silent;
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.OpenFile(silent.Url(), nullptr, false, false));
    EXPECT_FALSE(p.player.Open(Clip(), nullptr, false));
    EXPECT_EQ(p.player.LastError(), "Current trying open is not completed.");
    EXPECT_EQ(p.openFailed, 0);
    EXPECT_TRUE(p.player.opening);
    // The first open is still waiting for its server; a stop ends it.
    p.player.Stop(false);
    EXPECT_TRUE(test::WaitUntil([&] { return p.openFailed == 1; }, 5s));
    EXPECT_TRUE(test::WaitUntil([&] { return !p.player.opening; }, 5s));
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

TEST(PlayerComponent, AStopDuringASilentOpenFailsTheOpenWithinASecond) {
    test::TStallingServer silent;
    THeadlessPlayer p;
    std::atomic<bool> failedBeforeReturn{false};
    std::chrono::steady_clock::time_point stoppedAt{};
    std::thread stopper([&] {
        // Wait until the read thread is inside its blocking open, then stop.
        while (!p.player.OpeningState() || p.player.io_start_time == INT64_MAX)
            std::this_thread::sleep_for(1ms);
        stoppedAt = std::chrono::steady_clock::now();
        p.player.Stop(false);
    });
    const bool opened = p.player.Open(silent.Url(), nullptr, false);
    const auto returnedAt = std::chrono::steady_clock::now();
    failedBeforeReturn = p.openFailed == 1;
    stopper.join();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(failedBeforeReturn); // OnOpenFailed comes before Open returns
    EXPECT_LT(returnedAt - stoppedAt, 1s);
    const std::string error = p.player.LastError();
    EXPECT_TRUE(error == "connecting/reading canceled" || error == "connecting/reading broken") << error;
    EXPECT_FALSE(p.player.opening);
}

// A FIFO that nobody writes into, with no writer at all or a silent one: the
// open waits in its reads, which a stop, the destruction or the read time-out
// ends soon, also when the FIFO is named by a concat list (read through the
// libraries' own file protocol, which waits in plain system calls). The FIFO
// lets a reader blocked for good go after ten seconds: the bound of eight
// seconds is generous and still below that.
enum class TSilentFifoEnd { Stop, Destroy, ReadTimeout };
struct TSilentFifoCase {
    const char* name;
    test::TFifoWriter writer;
    TSilentFifoEnd end;
    bool throughList = false; // opened as the one file of a concat list
};
inline void PrintTo(const TSilentFifoCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerSilentFifo : public ::testing::TestWithParam<TSilentFifoCase> {};

// Whether the read thread sleeps in the kernel (a read, a poll, an open).
bool ReadThreadSleeps() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name, stat;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::getline(std::ifstream(task.path() / "stat"), stat);
        const size_t end = stat.rfind(')'); // the name in the line may hold blanks
        if (name == "rvn-read" && end != std::string::npos && stat.compare(end + 2, 1, "S") == 0) return true;
    }
    return false;
}

TEST_P(PlayerSilentFifo, EndsTheOpenWithinSeconds) {
    const std::string dir = test::MakeTempDir();
    std::optional<test::TFifo> fifo(std::in_place, dir + "/silent.ts", GetParam().writer);
    std::string file = fifo->Path();
    if (GetParam().throughList) {
        file = dir + "/list.ffconcat";
        test::WriteFixture(file, "ffconcat version 1.0\nfile 'silent.ts'\n");
    }
    std::optional<THeadlessPlayer> p(std::in_place);
    const auto started = std::chrono::steady_clock::now();
    const auto took = [&] { return std::chrono::steady_clock::now() - started; };
    if (GetParam().end == TSilentFifoEnd::ReadTimeout) {
        p->player.SetReadTimeout(1000);
        EXPECT_FALSE(p->player.Open(file, nullptr, false));
        EXPECT_LT(took(), 8s);
        EXPECT_EQ(p->player.LastError(), "connecting/reading timeout");
        EXPECT_EQ(p->openFailed, 1);
    } else {
        ASSERT_TRUE(p->player.OpenFile(file, nullptr, false, false)) << p->player.LastError();
        ASSERT_TRUE(
            test::WaitUntil([&] { return p->player.io_start_time != INT64_MAX && ReadThreadSleeps(); }));
        if (GetParam().end == TSilentFifoEnd::Destroy) {
            p.reset();
        } else {
            p->player.Stop(true);
            EXPECT_FALSE(p->player.opening);
            EXPECT_TRUE(test::WaitUntil([&] { return p->openFailed == 1; }, 5s));
        }
        EXPECT_LT(took(), 8s);
    }
    p.reset();
    fifo.reset();
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSilentFifo,
    ::testing::Values(
        TSilentFifoCase{"NoWriterStop", test::TFifoWriter::None, TSilentFifoEnd::Stop},
        TSilentFifoCase{"NoWriterDestroy", test::TFifoWriter::None, TSilentFifoEnd::Destroy},
        TSilentFifoCase{"NoWriterReadTimeout", test::TFifoWriter::None, TSilentFifoEnd::ReadTimeout},
        TSilentFifoCase{"SilentWriterStop", test::TFifoWriter::Silent, TSilentFifoEnd::Stop},
        TSilentFifoCase{"SilentWriterDestroy", test::TFifoWriter::Silent, TSilentFifoEnd::Destroy},
        TSilentFifoCase{"SilentWriterReadTimeout", test::TFifoWriter::Silent, TSilentFifoEnd::ReadTimeout},
        TSilentFifoCase{"ListNoWriterStop", test::TFifoWriter::None, TSilentFifoEnd::Stop, true},
        TSilentFifoCase{"ListNoWriterDestroy", test::TFifoWriter::None, TSilentFifoEnd::Destroy, true},
        TSilentFifoCase{"ListNoWriterReadTimeout", test::TFifoWriter::None, TSilentFifoEnd::ReadTimeout,
                        true},
        TSilentFifoCase{"ListSilentWriterStop", test::TFifoWriter::Silent, TSilentFifoEnd::Stop, true},
        TSilentFifoCase{"ListSilentWriterDestroy", test::TFifoWriter::Silent, TSilentFifoEnd::Destroy, true},
        TSilentFifoCase{"ListSilentWriterReadTimeout", test::TFifoWriter::Silent, TSilentFifoEnd::ReadTimeout,
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerComponent, WithNothingOpenTheCallsDoNothing) {
    THeadlessPlayer p;
    EXPECT_TRUE(p.player.Paused());
    EXPECT_FALSE(p.player.FileOpen());
    p.player.Seek({}, true, AV_NOPTS_VALUE);
    p.player.Pause();
    p.player.Resume();
    p.player.Stop(true);
    EXPECT_TRUE(p.player.CurrentFrame().Empty());
    EXPECT_EQ(p.player.CurrentPTS(), -1);
    EXPECT_EQ(p.openFailed, 0);
}

TEST(PlayerComponent, SpeedAndVolumeStayWithinTheirRanges) {
    THeadlessPlayer p;
    const struct { double set, speed; } speeds[] = {{0, 0.1}, {-3, 0.1}, {100, 8}, {2, 2}, {NAN, 1}};
    for (const auto& c : speeds) {
        p.player.SetPlaybackSpeed(c.set);
        EXPECT_DOUBLE_EQ(p.player.PlaybackSpeed(), c.speed) << c.set;
    }
    const struct { int set, volume; } volumes[] = {{-5, 0}, {500, 128}, {64, 64}};
    for (const auto& c : volumes) {
        p.player.SetAudioVolume(c.set);
        EXPECT_EQ(p.player.AudioVolume, c.volume) << c.set;
    }
}

// Saved settings hold the drivers as numbers: the Linux names have the old names' ones.
TEST(PlayerComponent, TheDriversKeepTheirNumbersUnderBothNames) {
    using enum TAudioDriver;
    const std::pair<TAudioDriver, int> audio[] = {
        {adDefault, 0}, {adPulse, 1}, {adDirectSound, 1}, {adAlsa, 2},
        {adWaveOut, 2}, {adDummy, 3}, {adDisk, 4},
    };
    for (const auto& [driver, number] : audio)
        EXPECT_EQ(static_cast<int>(driver), number);
    using enum TVideoDriver;
    const std::pair<TVideoDriver, int> video[] = {
        {vdDefault, 0}, {vdX11, 1}, {vdDirectDraw, 1}, {vdGDI, 2}, {vdDummy, 3},
    };
    for (const auto& [driver, number] : video)
        EXPECT_EQ(static_cast<int>(driver), number);
}

TEST(PlayerComponent, WithoutSDLAnOpenIsRefused) {
    TRARiraro player;
    ASSERT_TRUE(player.LoadAVLib("", false));
    EXPECT_FALSE(player.Open(Clip(), nullptr, false));
    EXPECT_EQ(player.LastError(), "SDL not loaded.");
    EXPECT_FALSE(player.opening);
}

TEST(PlayerComponent, NoDisplayMeansNoVideoForThatOpenOnly) {
    THeadlessPlayer p;
    p.player.DisableDisplay = true;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_EQ(p.frameWidth, -1);
    EXPECT_FALSE(p.player.DisableVideo);
    p.player.Stop(true);
    p.player.DisableDisplay = false;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_EQ(p.frameWidth, 64);
    p.player.Stop(true);
    EXPECT_TRUE(test::WaitUntil([&] { return p.stopped.load(); }, 5s));
}

TEST(PlayerComponent, NoDisplayMeansNoVideoAlsoForAnOpenThatDoesNotWait) {
    THeadlessPlayer p;
    p.player.DisableDisplay = true;
    // The read thread chooses the streams after OpenFile has returned.
    ASSERT_TRUE(p.player.OpenFile(Clip(), nullptr, false, false)) << p.player.LastError();
    EXPECT_FALSE(p.player.DisableVideo);
    // The read thread reports the open, then starts playback and ends the open.
    ASSERT_TRUE(test::WaitUntil([&] { return p.fileOpens == 1 && !p.player.opening; }));
    EXPECT_EQ(p.frameWidth, -1);
    p.player.Stop(true);
}

// Sends a file's bytes to a local UDP port again and again, in datagrams of
// seven MPEG-TS packets, about at the pace of a clip of `seconds`: a live input.
class TUdpFeed {
  public:
    TUdpFeed(const std::string& file, double seconds) {
        std::ifstream in(file, std::ios::binary);
        data_.assign(std::istreambuf_iterator<char>(in), {});
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A free port: bound once by a socket of ours and let go.
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof(to);
        bind(probe, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        getsockname(probe, reinterpret_cast<sockaddr*>(&to), &length);
        close(probe);
        port_ = ntohs(to.sin_port);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto pause =
            std::chrono::duration<double>(seconds * kDatagram / std::max<size_t>(data_.size(), 1));
        thread_ = std::thread([this, to, pause] {
            for (size_t at = 0; !stop_ && !data_.empty();
                 at = at + kDatagram < data_.size() ? at + kDatagram : 0) {
                sendto(fd_, data_.data() + at, std::min(kDatagram, data_.size() - at), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof(to));
                std::this_thread::sleep_for(pause);
            }
        });
    }
    ~TUdpFeed() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    TUdpFeed(const TUdpFeed&) = delete;
    TUdpFeed& operator=(const TUdpFeed&) = delete;
    // A udp: input is live to the player whatever its options. Without a
    // receive fifo the protocol reads the socket in the read thread itself:
    // its fifo thread would be cancelled in the middle of a blocking receive
    // at the close, which ThreadSanitizer cannot follow.
    std::string Url() const { return "udp://127.0.0.1:" + std::to_string(port_) + "?fifo_size=0"; }

  private:
    static constexpr size_t kDatagram = 7 * 188;
    std::string data_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 10 s of pictures only, a key frame every 0.2 s.
std::string LongClip(const char* name) {
    return test::MakeClip(name, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=10 "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5");
}

TEST(PlayerComponent, ALiveInputLeavesTheNextFileTheQueueLimit) {
    THeadlessPlayer p;
    TUdpFeed live(LongClip("component-live.ts"), 10);
    ASSERT_TRUE(p.player.Open(live.Url(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
    // A file opened paused is read only a few packets ahead of its decoder.
    ASSERT_TRUE(p.player.Open(LongClip("component-long.mp4"), nullptr, true)) << p.player.LastError();
    VideoState* is = p.player.CurrentState();
    ASSERT_TRUE(test::WaitUntil([&] { return is->videoq.nb_packets > 5; }));
    test::WaitUntil([&] { return is->videoq.nb_packets > 50 || is->eof; }, 1s);
    EXPECT_LE(is->videoq.nb_packets, 10);
    EXPECT_FALSE(is->eof);
    p.player.Stop(true);
}

struct TQueueLimitCase {
    const char* name;
    bool live;
    TAutoChoice setting;
    bool unlimited;
};
inline void PrintTo(const TQueueLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerComponentQueueLimit : public ::testing::TestWithParam<TQueueLimitCase> {};

// Left to the player, only a live input's queues go unlimited; set, the
// setting holds for either kind of input.
TEST_P(PlayerComponentQueueLimit, TheSettingOrTheInputsKindDecidesIt) {
    const TQueueLimitCase c = GetParam();
    THeadlessPlayer p;
    p.player.infinite_buffer = c.setting;
    std::optional<TUdpFeed> live;
    if (c.live) live.emplace(LongClip("component-live.ts"), 10);
    ASSERT_TRUE(p.player.Open(c.live ? live->Url() : LongClip("component-long.mp4"), nullptr, true))
        << p.player.LastError();
    VideoState* is = p.player.CurrentState();
    ASSERT_NE(is, nullptr);
    EXPECT_EQ(is->infinite_buffer, c.unlimited);
    if (!c.live && c.unlimited) {
        // Paused, the whole file is read ahead of the decoder.
        EXPECT_TRUE(test::WaitUntil([&] { return is->eof.load(); }, 10s));
    }
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PlayerComponentQueueLimit,
                         ::testing::Values(TQueueLimitCase{"LiveAuto", true, TAutoChoice::Auto, true},
                                           TQueueLimitCase{"LiveOff", true, TAutoChoice::Off, false},
                                           TQueueLimitCase{"FileAuto", false, TAutoChoice::Auto, false},
                                           TQueueLimitCase{"FileOn", false, TAutoChoice::On, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerComponent, AHostlessOpenIgnoresAStaleWindowId) {
    test::TEnvScope stale("SDL_WINDOWID", "1");
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_EQ(std::getenv("SDL_WINDOWID"), nullptr);
    p.player.Stop(true);
}

TEST(PlayerComponent, ABadFileFailsWithTheLibrarysTextAndOnOpenFailed) {
    THeadlessPlayer p;
    EXPECT_FALSE(p.player.Open(test::FixtureDir() + "/no-such-file.mp4", nullptr, false));
    EXPECT_NE(p.player.LastError().find("No such file or directory"), std::string::npos)
        << p.player.LastError();
    EXPECT_EQ(p.openFailed, 1);
    EXPECT_FALSE(p.player.opening);
    // The player is ready for the next file.
    EXPECT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    p.player.Stop(true);
}

TEST(PlayerComponent, HandlersSeeTheInputBeforeProbingAndMaySizeTheOutput) {
    THeadlessPlayer p;
    std::atomic<bool> probedOnMain{false};
    p.player.OnBeforeFindStreamInfo = [&](void*, AVFormatContext* ic) {
        probedOnMain = ic && ic->iformat && IsMainThread();
    };
    p.player.OnFileOpen = [](void*, int64_t, int, int, int& width, int& height) {
        width = 200;
        height = 100;
    };
    ASSERT_TRUE(p.player.Open(Clip(), nullptr, false)) << p.player.LastError();
    EXPECT_TRUE(probedOnMain);
    TBitmap surface;
    ASSERT_TRUE(p.player.Screenshot(surface));
    EXPECT_EQ(surface.Width, 200);
    EXPECT_EQ(surface.Height, 100);
    p.player.Stop(true);
}

// 2 s starting at 10 s, a key frame every 0.2 s.
std::string LateStartClip() {
    return test::MakeClip("component-late-start.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
                                                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 "
                                                     "-output_ts_offset 10");
}

TEST(PlayerComponent, ASeekCountsFromTheFilesStart) {
    THeadlessPlayer p;
    std::atomic<int64_t> lastPosition{-1};
    p.player.OnPosition = [&](void*, int64_t pts) { lastPosition = pts; };
    ASSERT_TRUE(p.player.Open(LateStartClip(), nullptr, true)) << p.player.LastError();
    p.player.Seek({}, true, 1000000);
    p.player.Resume();
    ASSERT_TRUE(test::WaitUntil([&] { return lastPosition >= 1000000; }, 5s));
    EXPECT_LT(lastPosition, 1400000); // not from the start, not past the end
    p.player.Stop(true);
}

std::string OggClip() {
    return test::MakeClip("component-tone.ogg", "-f lavfi -i sine=frequency=440:duration=1 -c:a flac");
}

struct TSeekByBytesCase {
    const char* name;
    std::string (*clip)();
    TAutoChoice setting;
    TAutoChoice decided; // what the setting reads while the file plays
};
inline void PrintTo(const TSeekByBytesCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerComponentSeekByBytes : public ::testing::TestWithParam<TSeekByBytesCase> {};

// Left to the player, byte seeks are chosen for formats whose timestamps may
// jump (MPEG-TS) but not for Ogg, whose do too; a set choice is kept.
TEST_P(PlayerComponentSeekByBytes, TheOpenDecidesItPerFormatUnlessSet) {
    const TSeekByBytesCase c = GetParam();
    THeadlessPlayer p;
    p.player.seek_by_bytes = c.setting;
    ASSERT_TRUE(p.player.Open(c.clip(), nullptr, true)) << p.player.LastError();
    EXPECT_EQ(p.player.seek_by_bytes, c.decided);
    p.player.Stop(true);
    EXPECT_EQ(p.player.seek_by_bytes, TAutoChoice::Auto) << "the close leaves it to the next file";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlayerComponentSeekByBytes,
    ::testing::Values(TSeekByBytesCase{"TsAuto", LateStartClip, TAutoChoice::Auto, TAutoChoice::On},
                      TSeekByBytesCase{"Mp4Auto", Clip, TAutoChoice::Auto, TAutoChoice::Off},
                      TSeekByBytesCase{"OggAuto", OggClip, TAutoChoice::Auto, TAutoChoice::Off},
                      TSeekByBytesCase{"TsOff", LateStartClip, TAutoChoice::Off, TAutoChoice::Off},
                      TSeekByBytesCase{"Mp4On", Clip, TAutoChoice::On, TAutoChoice::On}),
    [](const auto& info) { return std::string(info.param.name); });

// 4 s of 25 fps with sound, a key frame every 2 s.
std::string LongKeyIntervalClip() {
    return test::MakeClip("component-gop50.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
                                                 "-f lavfi -i sine=frequency=440:duration=4 "
                                                 "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "
                                                 "-c:a aac -shortest");
}

// Paused, each seek shows the picture at its target (decoded from the key
// frame before it) and moves the position there; a seek that waits returns
// with the new position's picture queued.
TEST(PlayerComponent, PausedSeeksShowTheirPictureAndMoveThePosition) {
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(LongKeyIntervalClip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(test::WaitUntil([&] { return p.player.CurrentPTS() >= 400000; }, 10s));
    p.player.Pause();
    for (const bool wait : {false, true}) {
        for (const int64_t target : {1000000, 1040000, 1080000, 2480000, 600000}) {
            SCOPED_TRACE(std::to_string(target) + (wait ? " waiting" : ""));
            p.player.Seek({TSeekFlag::sfBackward, TSeekFlag::sfAny}, wait, target);
            if (wait) {
                EXPECT_TRUE(p.player.PictureQueuedEvent.IsSet());
            }
            ASSERT_TRUE(test::WaitUntil([&] { return p.player.CurrentPTS() == target; }, 10s))
                << p.player.CurrentPTS();
            int64_t shown = -1;
            EXPECT_FALSE(p.player.CurrentFrame(&shown).Empty());
            EXPECT_EQ(shown, target) << "the picture shown is the position";
            EXPECT_TRUE(p.player.Paused());
        }
    }
    p.player.Stop(true);
}

// Paused, the position is the time of the picture held, not of the clock
// that had run on from it while it was shown.
TEST(PlayerComponent, APauseHoldsThePositionOfItsPicture) {
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(LongKeyIntervalClip(), nullptr, false)) << p.player.LastError();
    for (const int64_t at : {500000, 1500000, 2500000}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(test::WaitUntil(
            [&] { return p.player.CurrentPTS() >= at && !p.player.CurrentFrame().Empty(); }, 10s));
        p.player.Pause();
        int64_t shown = -1;
        EXPECT_FALSE(p.player.CurrentFrame(&shown).Empty());
        EXPECT_EQ(p.player.CurrentPTS(), shown);
        p.player.Resume();
    }
    p.player.Stop(true);
}

// 4 s of 25 fps with sound and a single key frame, at the start.
std::string OneKeyFrameClip() {
    return test::MakeClip("component-one-key.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
                                                   "-f lavfi -i sine=frequency=440:duration=4 "
                                                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                                   "-x264-params keyint=1000:min-keyint=1000:scenecut=0 "
                                                   "-c:a aac -shortest");
}

// Playing, a seek that asks for any frame shows the picture at its target,
// decoded from the key frame before it (a decoder cannot start at another
// picture), and plays on from there.
TEST(PlayerComponent, PlayingSeeksForAnyFrameShowTheirPicture) {
    for (const std::string& clip : {OneKeyFrameClip(), LongKeyIntervalClip()}) {
        SCOPED_TRACE(clip);
        THeadlessPlayer p;
        ASSERT_TRUE(p.player.Open(clip, nullptr, false)) << p.player.LastError();
        ASSERT_TRUE(test::WaitUntil([&] { return p.player.CurrentPTS() >= 400000; }, 10s));
        for (const int64_t target : {2480000, 1000000, 3000000, 600000}) {
            SCOPED_TRACE(target);
            p.player.Seek({TSeekFlag::sfBackward, TSeekFlag::sfAny}, true, target);
            int64_t shown = -1;
            EXPECT_FALSE(p.player.CurrentFrame(&shown).Empty());
            // The picture at the target, or one that has played on from it.
            EXPECT_GE(shown, target);
            EXPECT_LT(shown, target + 500000);
            EXPECT_FALSE(p.player.Paused());
            ASSERT_TRUE(test::WaitUntil([&] { return p.player.CurrentPTS() > shown; }, 10s))
                << "plays on from there";
        }
        p.player.Stop(true);
    }
}

// 3 s of sound whose picture is a cover.
std::string CoverClip() {
    return test::MakeClip("component-cover.mp3", "-f lavfi -i sine=frequency=440:duration=3 "
                                                 "-f lavfi -i color=c=red:size=64x48:duration=1 "
                                                 "-map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -c:v mjpeg "
                                                 "-disposition:v:0 attached_pic -id3v2_version 3");
}

// The cover of a sound file stays on screen through a seek for any frame,
// playing and paused: it is the only picture there is.
TEST(PlayerComponent, ASeekForAnyFrameKeepsTheCoverPicture) {
    THeadlessPlayer p;
    ASSERT_TRUE(p.player.Open(CoverClip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(test::WaitUntil([&] { return !p.player.CurrentFrame().Empty(); }, 10s));
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        if (paused) p.player.Pause();
        p.player.Seek({TSeekFlag::sfBackward, TSeekFlag::sfAny}, true, 1500000);
        EXPECT_FALSE(p.player.CurrentFrame().Empty());
        EXPECT_EQ(p.player.CurrentFrame().Width, 64);
    }
    p.player.Stop(true);
}

// The sound after an exact seek, made playing or paused, starts at its target
// too, not at the key frame that the pictures are decoded from.
TEST(PlayerComponent, TheSoundAfterAnExactSeekStartsAtItsTarget) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        THeadlessPlayer p;
        std::mutex lock;
        std::vector<int64_t> sound; // the time of each block of sound played
        p.player.AudioHook = true;
        p.player.SetOnAudioHook([&](void*, int64_t pts, uint8_t*, int, int, int) {
            std::lock_guard guard(lock);
            sound.push_back(pts);
        });
        const auto blocks = [&] {
            std::lock_guard guard(lock);
            return sound.size();
        };
        ASSERT_TRUE(p.player.Open(OneKeyFrameClip(), nullptr, false)) << p.player.LastError();
        ASSERT_TRUE(test::WaitUntil([&] { return p.player.CurrentPTS() >= 400000; }, 10s));
        if (paused) p.player.Pause();
        const size_t before = blocks();
        const int64_t target = 3000000;
        p.player.Seek({TSeekFlag::sfBackward, TSeekFlag::sfAny}, true, target);
        if (paused) p.player.Resume();
        // The seek's sound begins where the blocks' times jump (a block's
        // time is the end of its sound; AAC's blocks last 23 ms).
        const auto jump = [&]() -> std::optional<int64_t> {
            std::lock_guard guard(lock);
            for (size_t i = std::max<size_t>(before, 1); i < sound.size(); ++i)
                if (std::llabs(sound[i] - sound[i - 1]) > 200000) return sound[i];
            return std::nullopt;
        };
        ASSERT_TRUE(test::WaitUntil([&] { return jump().has_value(); }, 10s));
        EXPECT_GE(*jump(), target);
        EXPECT_LT(*jump(), target + 100000);
        p.player.Stop(true);
        p.player.SetOnAudioHook({});
    }
}

// After the end, each seek plays again from its target: the picture there is
// shown and the position moves on from it, until the end comes again.
TEST(PlayerComponent, AfterTheEndEverySeekPlaysAgainFromItsTarget) {
    THeadlessPlayer p;
    std::atomic<int> ends{0};
    std::atomic<int64_t> lastPosition{-1};
    p.player.OnState = [&](void*, TPlayState state) {
        if (state == TPlayState::psEnd) ends++;
        if (state == TPlayState::psStop) p.stopped = true;
    };
    p.player.OnPosition = [&](void*, int64_t pts) { lastPosition = pts; };
    p.player.DisableAudio = true;
    ASSERT_TRUE(p.player.Open(OneKeyFrameClip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(test::WaitUntil([&] { return ends == 1; }, 20s));
    const int64_t target = 3400000;
    for (int cycle = 1; cycle <= 8; ++cycle) {
        SCOPED_TRACE(cycle);
        lastPosition = -1;
        p.player.Seek({TSeekFlag::sfBackward, TSeekFlag::sfAny}, false, target);
        ASSERT_TRUE(
            test::WaitUntil([&] { return lastPosition >= target && lastPosition < target + 400000; }, 10s))
            << lastPosition;
        ASSERT_TRUE(test::WaitUntil([&] { return ends == cycle + 1; }, 10s));
    }
    p.player.Stop(true);
}

struct TRangeCase {
    const char* name;
    TEndAction endAction;
    TPlayState state; // reported when the range ends
    bool rewinds;
};
// Printed by its name, so that the test's name in CTest reads as words.
inline void PrintTo(const TRangeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerComponentRange : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(PlayerComponentRange, TheEndOfThePlayRangeActsOnce) {
    THeadlessPlayer p;
    std::atomic<int> matching{0};
    std::atomic<int64_t> lastPosition{-1};
    const TPlayState wanted = GetParam().state;
    p.player.OnState = [&](void*, TPlayState state) { matching += state == wanted; };
    p.player.OnPosition = [&](void*, int64_t pts) { lastPosition = pts; };
    p.player.play_duration = 400000;
    p.player.end_action = GetParam().endAction;
    ASSERT_TRUE(p.player.Open(LateStartClip(), nullptr, false)) << p.player.LastError();
    ASSERT_TRUE(test::WaitUntil([&] { return matching >= 1; }, 5s));
    // The action came once, shortly after the range's end.
    EXPECT_TRUE(lastPosition >= 400000 && lastPosition < 700000) << lastPosition;
    const int64_t seen = lastPosition;
    test::WaitUntil([&] { return matching > 1; }, 500ms);
    EXPECT_EQ(matching, 1);
    if (GetParam().rewinds) {
        EXPECT_TRUE(test::WaitUntil([&] { return lastPosition < 100000; }, 2s)) << lastPosition;
    } else if (wanted == TPlayState::psPause) {
        EXPECT_EQ(lastPosition, seen); // nothing moves while paused
    }
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Actions, PlayerComponentRange,
                         ::testing::Values(TRangeCase{"Stop", TEndAction::Stop, TPlayState::psStop, false},
                                           TRangeCase{"Pause", TEndAction::Pause, TPlayState::psPause, false},
                                           TRangeCase{"PauseAndRewind", TEndAction::PauseAndRewind,
                                                      TPlayState::psPause, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TRangeLoopCase {
    const char* name;
    TEndAction endAction;
    bool loops; // else plays on past the range
};
inline void PrintTo(const TRangeLoopCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerComponentRangeLoop : public ::testing::TestWithParam<TRangeLoopCase> {};

// Neither pauses nor stops: a rewinding range plays over and over, a range
// without an end action lets the file play on.
TEST_P(PlayerComponentRangeLoop, TheEndOfThePlayRangeKeepsPlaying) {
    THeadlessPlayer p;
    std::atomic<int> stateChanges{0}, rewinds{0};
    std::atomic<int64_t> lastPosition{-1};
    p.player.OnState = [&](void*, TPlayState state) {
        stateChanges += state == TPlayState::psPause || state == TPlayState::psStop;
    };
    p.player.OnPosition = [&](void*, int64_t pts) {
        rewinds += lastPosition >= 400000 && pts < 100000;
        lastPosition = pts;
    };
    p.player.play_duration = 400000;
    p.player.end_action = GetParam().endAction;
    ASSERT_TRUE(p.player.Open(LateStartClip(), nullptr, false)) << p.player.LastError();
    if (GetParam().loops) {
        EXPECT_TRUE(test::WaitUntil([&] { return rewinds >= 2; }, 10s)) << lastPosition;
    } else {
        EXPECT_TRUE(test::WaitUntil([&] { return lastPosition >= 1000000; }, 10s)) << lastPosition;
        EXPECT_EQ(rewinds, 0);
    }
    EXPECT_EQ(stateChanges, 0);
    p.player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Actions, PlayerComponentRangeLoop,
                         ::testing::Values(TRangeLoopCase{"Rewind", TEndAction::Rewind, true},
                                           TRangeLoopCase{"None", TEndAction::None, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn
