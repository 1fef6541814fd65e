// ravelin-play: files played headless through the player component, judged by
// the tool's event lines, the pictures and the sound it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/DynLib.h"
#include "support/DisplayChild.h"
#include "support/MediaClips.h"
#include "support/StallingServer.h"
#include "support/TestSupport.h"
#include "support/ToolLines.h"
#include "support/X11Windows.h"
#include "support/Xvfb.h"

namespace rvn {
namespace {

using test::TToolEvent;

const std::string Play = ExecutableDir() + "ravelin-play";

struct TPlayRun {
    int code = -1;
    std::vector<TToolEvent> events;
    double seconds = 0;
    std::string log; // the error stream

    std::vector<std::string> States() const {
        std::vector<std::string> names;
        for (const TToolEvent& e : events)
            if (e.kind == "state") names.push_back(e["name"]);
        return names;
    }
    std::vector<int64_t> Positions() const {
        std::vector<int64_t> pts;
        for (const TToolEvent& e : events)
            if (e.kind == "position") pts.push_back(std::stoll(e["pts"]));
        return pts;
    }
    const TToolEvent* Find(const std::string& kind) const {
        for (const TToolEvent& e : events)
            if (e.kind == kind) return &e;
        return nullptr;
    }
    int IndexOf(const std::string& kind) const {
        for (size_t i = 0; i < events.size(); i++)
            if (events[i].kind == kind) return static_cast<int>(i);
        return -1;
    }
};

// Every run that got past its command line ends with one exit line, last.
void ExpectExitLineLast(const TPlayRun& run) {
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().kind, "exit");
    EXPECT_EQ(run.events.back()["status"], std::to_string(run.code));
    int exits = 0;
    for (const TToolEvent& e : run.events)
        exits += e.kind == "exit";
    EXPECT_EQ(exits, 1);
}

// A run that may hang is killed after limitSeconds (0: never).
TPlayRun RunPlay(const std::string& arguments, int limitSeconds = 0) {
    TPlayRun run;
    const std::string logFile = test::MakeTempDir() + "/log.txt";
    const std::string limit = limitSeconds > 0 ? "timeout -s KILL " + std::to_string(limitSeconds) + " " : "";
    const std::string command =
        limit + test::ShellQuote(Play) + " " + arguments + " 2>" + test::ShellQuote(logFile);
    run.code = test::RunToolLines(command, run.events, run.seconds);
    std::ifstream in(logFile);
    run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A failed expectation shows the tool's lines too, not only its standard error.
    run.log += "\nlines:\n";
    for (const TToolEvent& e : run.events) {
        run.log += e.kind;
        for (const auto& [key, value] : e.fields)
            run.log += " " + key + "=" + value;
        run.log += "\n";
    }
    std::filesystem::remove_all(std::filesystem::path(logFile).parent_path());
    if (run.code != 2) ExpectExitLineLast(run);
    return run;
}

std::string Q(const std::string& word) {
    return test::ShellQuote(word);
}

// 2 s, 320x240 at 25 fps, H.264 and AAC (a 1 kHz tone).
std::string MainClip() {
    return test::MakeClip("play-320x240.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                                              "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
                                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}

// A TS starting at 10 s with a key frame every 0.2 s.
std::string KeyFrameTS() {
    return test::MakeClip("play-keys.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
                                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 "
                                          "-output_ts_offset 10");
}

// 2 s of a 1 kHz tone, stereo, as PCM: no encoder delay to blur lengths.
std::string SineClip() {
    return test::MakeClip("play-sine-1k.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
                                              "-ac 2 -c:a pcm_s16le");
}

// 10 s, 320x240 at 25 fps: longer than any close of its window takes.
std::string TenSecondClip() {
    return test::MakeClip("play-ten-seconds.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "
                                                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

std::string SolidClip() {
    return test::MakeClip("play-solid-green.mp4",
                          "-f lavfi -i color=c=0x30c050:size=320x240:rate=25:duration=1 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// ---- What a normal run reports ----

TEST(RavelinPlay, AClipPlaysHeadlessToItsEndWithRisingPositions) {
    const TPlayRun run = RunPlay(Q(MainClip()));
    EXPECT_EQ(run.code, 0) << run.log;
    const TToolEvent* open = run.Find("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ((*open)["duration"], "2000000");
    EXPECT_EQ((*open)["width"], "320");
    EXPECT_EQ((*open)["height"], "240");
    EXPECT_EQ(run.IndexOf("open"), 0); // before any state
    EXPECT_EQ(run.States(), (std::vector<std::string>{"play", "end", "stop"}));
    const std::vector<int64_t> positions = run.Positions();
    ASSERT_GE(positions.size(), 10u);
    EXPECT_GE(positions.front(), 0); // never before the file's start
    for (size_t i = 1; i < positions.size(); i++)
        EXPECT_GE(positions[i], positions[i - 1]) << i;
    EXPECT_NEAR(static_cast<double>(positions.back()), 2000000.0, 40000.0);
    const TToolEvent& exit = run.events.back();
    EXPECT_EQ(exit["message"], "");
    // A busy machine drops pictures, but each of the 50 is shown or counted as
    // dropped; the last may be left when the end comes before its time.
    const double accounted = exit.Number("shown") + exit.Number("early") + exit.Number("late");
    EXPECT_GE(accounted, 49) << run.log;
    EXPECT_LE(accounted, 50) << run.log;
    EXPECT_GT(exit.Number("shown"), 0);
}

TEST(RavelinPlay, APausedOpenPausesOnceAndReportsNoLaterPosition) {
    const TPlayRun run = RunPlay("--paused --duration 1 " + Q(MainClip()));
    EXPECT_EQ(run.code, 0) << run.log;
    EXPECT_EQ(run.States(), (std::vector<std::string>{"play", "pause", "stop"}));
    const int pause = [&] {
        for (size_t i = 0; i < run.events.size(); i++)
            if (run.events[i].kind == "state" && run.events[i]["name"] == "pause") return static_cast<int>(i);
        return -1;
    }();
    ASSERT_GE(pause, 0);
    for (size_t i = pause + 1; i < run.events.size(); i++)
        EXPECT_NE(run.events[i].kind, "position") << i;
    // The first picture's position, once it is shown.
    ASSERT_EQ(run.Positions().size(), 1u);
    EXPECT_LT(run.Positions().front(), 40000);
    EXPECT_LT(run.IndexOf("position"), pause);
}

TEST(RavelinPlay, AudioOnlyFilesReportTheAudioClock) {
    const TPlayRun run = RunPlay(Q(test::StandardClip("audio-only.mp3")));
    EXPECT_EQ(run.code, 0) << run.log;
    ASSERT_NE(run.Find("open"), nullptr);
    EXPECT_EQ((*run.Find("open"))["width"], "-1");
    const std::vector<int64_t> positions = run.Positions();
    ASSERT_GE(positions.size(), 5u);
    EXPECT_GT(positions.back(), 900000);
}

TEST(RavelinPlay, AStillPictureHasNoDurationAndNoPosition) {
    const TPlayRun run = RunPlay(Q(test::StandardClip("still.png")));
    EXPECT_EQ(run.code, 0) << run.log;
    ASSERT_NE(run.Find("open"), nullptr);
    EXPECT_EQ((*run.Find("open"))["duration"], "0");
    EXPECT_TRUE(run.Positions().empty());
}

TEST(RavelinPlay, PositionsCountFromTheStartOfAFileThatStartsLate) {
    const TPlayRun run = RunPlay(Q(KeyFrameTS()));
    EXPECT_EQ(run.code, 0) << run.log;
    ASSERT_FALSE(run.Positions().empty());
    EXPECT_LT(run.Positions().front(), 100000);

    const TPlayRun sought = RunPlay("--seek 1 " + Q(KeyFrameTS()));
    EXPECT_EQ(sought.code, 0) << sought.log;
    ASSERT_FALSE(sought.Positions().empty());
    EXPECT_NEAR(static_cast<double>(sought.Positions().front()), 1000000.0, 200000.0);
    for (int64_t pts : sought.Positions())
        EXPECT_GE(pts, 800000);
}

// How fast the reported position runs against the tool's own clock: the
// median of the slopes between pairs of position lines at least a fifth of a
// second apart, so that a few lines held up on a busy machine do not count.
double PositionRate(const TPlayRun& run) {
    std::vector<std::pair<double, double>> points; // clock, pts (seconds)
    for (const TToolEvent& e : run.events)
        if (e.kind == "position") points.emplace_back(e.Number("clock") / 1e6, e.Number("pts") / 1e6);
    std::vector<double> slopes;
    for (size_t i = 0; i < points.size(); i++)
        for (size_t j = i + 1; j < points.size(); j++)
            if (points[j].first - points[i].first >= 0.2)
                slopes.push_back((points[j].second - points[i].second) / (points[j].first - points[i].first));
    if (slopes.empty()) return 0;
    std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
    return slopes[slopes.size() / 2];
}

// The speed reaches the clock: at 2x the positions run faster on the tool's
// own clock than at 1x. How close to twice as fast a machine keeps up is a
// figure of the benchmark (bench/README.md, "Other speeds"): a machine whose
// every core is busy falls behind at 2x.
TEST(RavelinPlay, DoubleSpeedRunsThePositionsFaster) {
    const TPlayRun normal = RunPlay(Q(MainClip()));
    const TPlayRun fast = RunPlay("--speed 2 " + Q(MainClip()));
    ASSERT_EQ(normal.code, 0) << normal.log;
    ASSERT_EQ(fast.code, 0) << fast.log;
    const double normalRate = PositionRate(normal);
    const double fastRate = PositionRate(fast);
    ASSERT_GT(normalRate, 0.0);
    EXPECT_GT(fastRate / normalRate, 1.25) << "normal " << normalRate << ", fast " << fastRate;
}

// ---- Pictures ----

// PSNR by the ffmpeg tool of a bitmap against the clip's picture at a time
// (that picture is taken out first: two stills compare frame by frame).
double PSNR(const std::string& bitmap, const std::string& clip, double seconds) {
    const std::string reference = bitmap + ".reference.png";
    test::RunCommand("ffmpeg -v error -y -ss " + std::to_string(seconds) + " -i " + Q(clip) +
                     " -frames:v 1 " + Q(reference));
    const std::string out =
        test::RunCommand("ffmpeg -hide_banner -nostats -i " + Q(bitmap) + " -i " + Q(reference) +
                         " -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr'"
                         " -f null - 2>&1");
    const size_t at = out.find("average:");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 8));
}

TEST(RavelinPlay, ASnapshotIsTheDecodedPictureAtItsPosition) {
    const std::string dir = test::MakeTempDir();
    const std::string bitmap = dir + "/snap.bmp";
    const TPlayRun run = RunPlay("--snapshot 1 " + Q(bitmap) + " " + Q(MainClip()));
    EXPECT_EQ(run.code, 0) << run.log;
    const TToolEvent* snapshot = run.Find("snapshot");
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ((*snapshot)["width"], "320");
    EXPECT_EQ((*snapshot)["height"], "240");
    const double pts = snapshot->Number("pts") / 1e6;
    EXPECT_GE(pts, 0.9);
    EXPECT_GT(PSNR(bitmap, MainClip(), pts), 35.0);
    std::filesystem::remove_all(dir);
}

// The first position may come before the first picture is decoded; a still
// picture reports no position at all.
TEST(RavelinPlay, ASnapshotAtTheStartIsTheFirstPictureEveryTime) {
    const std::string dir = test::MakeTempDir();
    const std::string bitmap = dir + "/first.bmp";
    for (int run = 0; run < 4; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::filesystem::remove(bitmap);
        const TPlayRun played = RunPlay("--snapshot 0 " + Q(bitmap) + " " + Q(MainClip()));
        EXPECT_EQ(played.code, 0) << played.log;
        const TToolEvent* snapshot = played.Find("snapshot");
        ASSERT_NE(snapshot, nullptr) << played.log;
        EXPECT_EQ((*snapshot)["pts"], "0");
        EXPECT_GT(PSNR(bitmap, MainClip(), 0), 35.0);
    }
    const TPlayRun still = RunPlay("--snapshot 0 " + Q(bitmap) + " " + Q(test::StandardClip("still.png")));
    const TToolEvent* snapshot = still.Find("snapshot");
    ASSERT_NE(snapshot, nullptr) << still.log;
    EXPECT_EQ((*snapshot)["width"], "64");
    EXPECT_EQ(std::filesystem::file_size(bitmap), 54u + 64u * 48u * 4u);
    std::filesystem::remove_all(dir);
}

struct TSnapshotFailure {
    const char* name;
    std::string (*arguments)(const std::string& dir);
    const char* reason; // in the exit line's message
};
inline void PrintTo(const TSnapshotFailure& c, std::ostream* os) {
    *os << c.name;
}

class RavelinPlaySnapshotFailure : public ::testing::TestWithParam<TSnapshotFailure> {};

TEST_P(RavelinPlaySnapshotFailure, ExitsWithTheReason) {
    const std::string dir = test::MakeTempDir();
    const TPlayRun run = RunPlay(GetParam().arguments(dir));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.Find("snapshot"), nullptr);
    const std::string message = run.events.back()["message"];
    EXPECT_NE(message.find("the snapshot was not written"), std::string::npos) << run.log;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << run.log;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, RavelinPlaySnapshotFailure,
                         ::testing::Values(TSnapshotFailure{"IntoAMissingFolder",
                                                            [](const std::string& dir) {
                                                                return "--snapshot 0.5 " +
                                                                       Q(dir + "/nodir/s.bmp") + " " +
                                                                       Q(MainClip());
                                                            },
                                                            "No such file or directory"},
                                           TSnapshotFailure{"PastTheEnd",
                                                            [](const std::string& dir) {
                                                                return "--snapshot 5 " + Q(dir + "/s.bmp") +
                                                                       " " + Q(MainClip());
                                                            },
                                                            "no picture was shown at or after 5 s"},
                                           TSnapshotFailure{"OfSoundOnly",
                                                            [](const std::string& dir) {
                                                                return "--snapshot 0 " + Q(dir + "/s.bmp") +
                                                                       " " + Q(SineClip());
                                                            },
                                                            "no picture was shown at or after 0 s"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TPixel {
    int b, g, r;
};

// A BMP written by the tool: 32 bits, top-down.
std::vector<std::vector<TPixel>> ReadBMP(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto le32 = [&](size_t at) {
        return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    bytes[at + 3] << 24);
    };
    const int width = le32(18), height = -le32(22);
    std::vector<std::vector<TPixel>> rows(height, std::vector<TPixel>(width));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t at = 54 + (static_cast<size_t>(y) * width + x) * 4;
            rows[y][x] = {bytes[at], bytes[at + 1], bytes[at + 2]};
        }
    return rows;
}

TEST(RavelinPlay, AForcedAspectLeavesBarsOfTheComputedHeight) {
    const std::string dir = test::MakeTempDir();
    const std::string bitmap = dir + "/screen.bmp";
    const TPlayRun run = RunPlay("--aspect 2.35 --screenshot 0.5 " + Q(bitmap) + " " + Q(SolidClip()));
    EXPECT_EQ(run.code, 0) << run.log;
    ASSERT_NE(run.Find("screenshot"), nullptr);
    const auto rows = ReadBMP(bitmap);
    ASSERT_EQ(rows.size(), 240u);
    // 320 wide at 2.35: 136 rows of picture (even), 52 rows of bar above and below.
    const auto isPicture = [](const TPixel& p) { return p.g > 150 && p.r < 80; };
    int pictureRows = 0, firstPictureRow = -1;
    for (int y = 0; y < 240; y++)
        if (isPicture(rows[y][160])) {
            pictureRows++;
            if (firstPictureRow < 0) firstPictureRow = y;
        }
    EXPECT_NEAR(pictureRows, 136, 2);
    EXPECT_NEAR(firstPictureRow, 52, 1);
    const TPixel bar = rows[10][160];
    EXPECT_LT(bar.r + bar.g + bar.b, 30); // the black background
    std::filesystem::remove_all(dir);
}

// Clips of one colour made by the ffmpeg tool (limited range unless asked, as
// it writes H.264) in the matrix it is told: the surface and the snapshot show
// them as the tool shows them, whatever the matrix and range.
struct TColourCase {
    const char* name;
    const char* colour;
    const char* encoding; // the tool's output options besides the codec's
    TPixel shown;
};
inline void PrintTo(const TColourCase& c, std::ostream* os) {
    *os << c.name;
}

class RavelinPlayColour : public ::testing::TestWithParam<TColourCase> {};

TEST_P(RavelinPlayColour, ScreenAndSnapshotShowTheColourOfEveryMatrixAndRange) {
    const TColourCase c = GetParam();
    const std::string clip =
        test::ColourClip(std::string("play-colour-") + c.name + ".mp4", c.colour, "320x240", c.encoding);
    const std::string dir = test::MakeTempDir();
    const std::string screen = dir + "/screen.bmp", snapshot = dir + "/snapshot.bmp";
    const TPlayRun run =
        RunPlay("--screenshot 0.3 " + Q(screen) + " --snapshot 0.3 " + Q(snapshot) + " " + Q(clip));
    EXPECT_EQ(run.code, 0) << run.log;
    ASSERT_NE(run.Find("screenshot"), nullptr);
    ASSERT_NE(run.Find("snapshot"), nullptr);
    for (const std::string& bitmap : {screen, snapshot}) {
        const TPixel got = ReadBMP(bitmap)[120][160];
        EXPECT_NEAR(got.r, c.shown.r, 6) << bitmap;
        EXPECT_NEAR(got.g, c.shown.g, 6) << bitmap;
        EXPECT_NEAR(got.b, c.shown.b, 6) << bitmap;
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, RavelinPlayColour,
    ::testing::Values(TColourCase{"Black", "black", "", {0, 0, 0}},
                      TColourCase{"White", "white", "", {255, 255, 255}},
                      TColourCase{"Green40C080", "0x40C080", "", {128, 192, 64}},
                      TColourCase{"Green40C080Bt601", "0x40C080", test::kBt601Encoding, {128, 192, 64}},
                      TColourCase{"Green40C080Bt709", "0x40C080", test::kBt709Encoding, {128, 192, 64}},
                      TColourCase{
                          "Green40C080Bt709Full", "0x40C080", test::kBt709FullEncoding, {128, 192, 64}},
                      TColourCase{"WhiteBt709", "white", test::kBt709Encoding, {255, 255, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sound ----

struct TWave {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples; // interleaved

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    double Seconds() const { return rate ? static_cast<double>(Frames()) / rate : 0; }
    // The first channel's sample of a frame.
    int16_t At(size_t frame) const { return samples[frame * channels]; }
    // From the first to the last loud frame: the player writes silence around
    // the sound while it starts and stops, as long as the machine takes.
    std::pair<size_t, size_t> AudibleSpan() const {
        size_t first = Frames(), last = 0;
        for (size_t i = 0; i < Frames(); i++)
            if (std::abs(At(i)) > 1000) {
                first = std::min(first, i);
                last = i;
            }
        return {first, last};
    }
    double AudibleSeconds() const {
        const auto [first, last] = AudibleSpan();
        return first < last ? static_cast<double>(last - first) / rate : 0;
    }
    double RMS() const {
        double sum = 0;
        for (int16_t s : samples)
            sum += static_cast<double>(s) * s;
        return samples.empty() ? 0 : std::sqrt(sum / samples.size());
    }
    // The loudness of the audible span only, whatever silence surrounds it.
    double AudibleRMS() const {
        const auto [first, last] = AudibleSpan();
        if (first >= last) return 0;
        double sum = 0;
        for (size_t i = first * channels; i < (last + 1) * channels; i++)
            sum += static_cast<double>(samples[i]) * samples[i];
        return std::sqrt(sum / static_cast<double>((last + 1 - first) * channels));
    }
    // Frequency from the rising zero crossings of the first channel, between
    // the first and the last of them.
    double Frequency() const {
        size_t first = 0, last = 0, crossings = 0;
        for (size_t i = 1; i < Frames(); i++)
            if (At(i - 1) < 0 && At(i) >= 0) {
                if (!crossings++) first = i;
                last = i;
            }
        return crossings > 1 ? static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first)
                             : 0;
    }
};

TWave ReadWave(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TWave wave;
    if (bytes.size() < 44) return wave;
    wave.channels = bytes[22] | bytes[23] << 8;
    wave.rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16;
    wave.samples.resize((bytes.size() - 44) / 2);
    std::memcpy(wave.samples.data(), bytes.data() + 44, wave.samples.size() * 2);
    return wave;
}

// Plays the sine into a WAV file with the given options.
TWave PlaySine(const std::string& options) {
    const std::string dir = test::MakeTempDir();
    const std::string wav = dir + "/out.wav";
    const TPlayRun run = RunPlay(options + " --audio-out " + Q(wav) + " " + Q(SineClip()));
    EXPECT_EQ(run.code, 0) << run.log;
    const TToolEvent* audio = run.Find("audio");
    EXPECT_NE(audio, nullptr);
    TWave wave = ReadWave(wav);
    if (audio) {
        EXPECT_EQ((*audio)["rate"], std::to_string(wave.rate));
        EXPECT_EQ((*audio)["frames"], std::to_string(wave.Frames()));
    }
    std::filesystem::remove_all(dir);
    return wave;
}

// The whole file holds the sound, the silence while playback starts (as long
// as the machine takes to start it) and the two silent buffers after which the
// device has played the last samples and the end is reported.
void ExpectSoundAndItsSilences(const TWave& wave, double soundSeconds) {
    EXPECT_GE(wave.Seconds(), soundSeconds + 2 * 2048.0 / wave.rate);
}

TEST(RavelinPlay, TheSoundWrittenIsTheFileSLengthAtItsPitch) {
    const TWave wave = PlaySine("");
    ASSERT_GT(wave.rate, 0);
    EXPECT_NEAR(wave.AudibleSeconds(), 2.0, 2.0 * 0.05);
    ExpectSoundAndItsSilences(wave, 2.0);
    EXPECT_NEAR(wave.Frequency(), 1000.0, 5.0);
    EXPECT_GT(wave.RMS(), 1000.0);
}

TEST(RavelinPlay, MuteWritesSilence) {
    const TWave wave = PlaySine("--mute");
    ASSERT_FALSE(wave.samples.empty());
    EXPECT_EQ(wave.RMS(), 0.0);
    ExpectSoundAndItsSilences(wave, 2.0); // the clock still ran
}

TEST(RavelinPlay, HalfVolumeHalvesTheLoudness) {
    const TWave full = PlaySine("");
    const TWave half = PlaySine("--volume 64");
    ASSERT_GT(full.AudibleRMS(), 0.0);
    EXPECT_NEAR(half.AudibleRMS() / full.AudibleRMS(), 0.5, 0.5 * 0.02);
}

// Half speed: SoundTouch's tail is played before the end is reported.
TEST(RavelinPlay, HalfSpeedSoundIsTwiceAsLongToItsLastSample) {
    const TWave wave = PlaySine("--speed 0.5");
    ASSERT_GT(wave.rate, 0);
    EXPECT_NEAR(wave.AudibleSeconds(), 4.0, 4.0 * 0.0125);
    EXPECT_NEAR(wave.Frequency(), 1000.0, 10.0);
}

// The sound of a file alone: the positions reach its duration (within one
// buffer of the device) before its end is reported.
TEST(RavelinPlay, AudioOnlyPositionsReachTheDurationBeforeTheEnd) {
    const TPlayRun run = RunPlay(Q(SineClip()));
    EXPECT_EQ(run.code, 0) << run.log;
    const int end = [&] {
        for (size_t i = 0; i < run.events.size(); i++)
            if (run.events[i].kind == "state" && run.events[i]["name"] == "end") return static_cast<int>(i);
        return -1;
    }();
    ASSERT_GE(end, 0);
    int64_t last = -1;
    for (int i = 0; i < end; i++)
        if (run.events[i].kind == "position") last = run.events[i].Number("pts");
    const int64_t oneBuffer = 2048 * 1000000LL / 44100;
    EXPECT_GE(last, 2000000 - oneBuffer);
}

// 4 s of a 440 Hz tone at a rate, stereo PCM.
std::string ToneClip(int rate) {
    return test::MakeClip("play-tone-" + std::to_string(rate) + ".wav",
                          "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                              ":duration=4 -ac 2 -c:a pcm_s16le");
}

// SDL's disk device at the pace of real time: on the external clock, which
// runs in real time, the sound needs no correction, so its pitch and length
// are the file's. Paced faster, the sound is squeezed toward the clock.
class RavelinPlayDiskAudio : public ::testing::TestWithParam<int> {};

TEST_P(RavelinPlayDiskAudio, TheSoundKeepsItsPitchAndLengthOnTheExternalClock) {
    const int rate = GetParam();
    const std::string dir = test::MakeTempDir();
    const std::string wav = dir + "/out.wav";
    const TPlayRun run = RunPlay("--sync external --audio-out " + Q(wav) + " " + Q(ToneClip(rate)));
    EXPECT_EQ(run.code, 0) << run.log;
    const TWave wave = ReadWave(wav);
    EXPECT_EQ(wave.rate, rate);
    EXPECT_NEAR(wave.Frequency(), 440.0, 440.0 * 0.01);
    EXPECT_NEAR(wave.AudibleSeconds(), 4.0, 4.0 * 0.01);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Rates, RavelinPlayDiskAudio, ::testing::Values(44100, 48000),
                         [](const auto& info) { return "Hz" + std::to_string(info.param); });

TEST(RavelinPlay, DoubleSpeedSoundIsHalfAsLongAtThePitch) {
    const TWave wave = PlaySine("--speed 2");
    ASSERT_GT(wave.rate, 0);
    EXPECT_NEAR(wave.AudibleSeconds(), 1.0, 1.0 * 0.05);
    EXPECT_NEAR(wave.Frequency(), 1000.0, 10.0);
}

// ---- The window ----

// The window manager's close (WM_DELETE_WINDOW) stops playback and ends the tool.
TEST(RavelinPlay, ClosingTheWindowStopsAndExits) {
    const test::TDisplaySession session(24, 800, 600);
    if (!session.Running()) {
        if (test::DisplaySkipAllowed()) GTEST_SKIP() << "no X server: " << session.Error();
        FAIL() << "no X server: " << session.Error();
    }
    test::TDisplayChild play({Play, "--window", "320x240", TenSecondClip()});
    ASSERT_TRUE(play.Started());
    ASSERT_TRUE(play.WaitForLine("position", std::chrono::seconds(30))) << play.Output();
    const unsigned long window = test::WaitForVisibleWindow(session.Display(), "ravelin-play");
    std::string titles;
    for (const std::string& title : test::VisibleWindowTitles(session.Display()))
        titles += "\"" + title + "\" ";
    ASSERT_NE(window, 0u) << "windows: " << titles << "\n" << play.Output();
    ASSERT_TRUE(test::RequestWindowClose(session.Display(), window));
    const auto exit = play.WaitForLine("exit", std::chrono::seconds(30));
    ASSERT_TRUE(exit) << play.Output();
    EXPECT_NE(exit->find("status=0"), std::string::npos) << *exit;
    EXPECT_EQ(play.Wait(), 0);
    // Stopped, not played to the end.
    EXPECT_NE(play.Output().find("state name=stop"), std::string::npos);
    EXPECT_EQ(play.Output().find("state name=end"), std::string::npos) << play.Output();
}

// ---- Bad input ----

std::string WriteFile(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = test::FixtureDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<char> FileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An MP4 whose index comes last, cut in half: the index is gone.
std::string MP4WithoutIndex() {
    const std::string whole =
        test::MakeClip("play-index-last.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
                                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    std::vector<char> bytes = FileBytes(whole);
    bytes.resize(bytes.size() / 2);
    return WriteFile("play-index-cut.mp4", bytes);
}

std::string RandomBytes() {
    std::mt19937 random(20);
    std::vector<char> bytes(64 * 1024);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return WriteFile("play-random.bin", bytes);
}

struct TBadInput {
    const char* name;
    std::string (*file)();
    const char* text; // in the openfailed message
};
// Printed by its name, so that the test's name in CTest reads as words.
inline void PrintTo(const TBadInput& c, std::ostream* os) {
    *os << c.name;
}

class RavelinPlayBadInput : public ::testing::TestWithParam<TBadInput> {};

TEST_P(RavelinPlayBadInput, FailsQuicklyWithTheLibrarysText) {
    const TPlayRun run = RunPlay(Q(GetParam().file()));
    EXPECT_EQ(run.code, 1);
    // Far below the default read time-out of 30 s: the one given was used.
    EXPECT_LT(run.seconds, 20.0);
    const TToolEvent* failed = run.Find("openfailed");
    ASSERT_NE(failed, nullptr);
    EXPECT_NE((*failed)["message"].find(GetParam().text), std::string::npos) << (*failed)["message"];
    EXPECT_EQ(run.Find("open"), nullptr);
    EXPECT_EQ(run.events.back()["message"], (*failed)["message"]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RavelinPlayBadInput,
    ::testing::Values(TBadInput{"Missing", [] { return test::FixtureDir() + "/no-such-clip.mp4"; },
                                "No such file or directory"},
                      TBadInput{"RandomBytes", RandomBytes, "Invalid data found when processing input"},
                      TBadInput{"MP4CutBeforeItsIndex", MP4WithoutIndex,
                                "Invalid data found when processing input"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RavelinPlay, AServerThatNeverAnswersTimesOut) {
    test::TStallingServer server;
    const TPlayRun run = RunPlay("--read-timeout 500 --loglevel info " + Q(server.Url()));
    EXPECT_EQ(run.code, 1);
    // Far below the default read time-out of 30 s: the one given was used.
    EXPECT_LT(run.seconds, 20.0);
    EXPECT_NE(run.log.find("connecting/reading timeout"), std::string::npos) << run.log;
    EXPECT_NE(run.Find("openfailed"), nullptr);
}

// The FIFO lets a reader blocked for good go after ten seconds.
TEST(RavelinPlay, AFifoThatNobodyWritesTimesOut) {
    const std::string dir = test::MakeTempDir();
    {
        const test::TFifo fifo(dir + "/silent.ts", test::TFifoWriter::None);
        const TPlayRun run = RunPlay("--read-timeout 1000 " + Q(fifo.Path()));
        EXPECT_EQ(run.code, 1);
        EXPECT_LT(run.seconds, 8.0);
        const TToolEvent* failed = run.Find("openfailed");
        ASSERT_NE(failed, nullptr) << run.log;
        EXPECT_EQ((*failed)["message"], "connecting/reading timeout");
    }
    std::filesystem::remove_all(dir);
}

TEST(RavelinPlay, AServerThatStallsHalfwayPlaysWhatCameThenFails) {
    const std::string clip =
        test::MakeClip("play-stall.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
                                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    test::TStallingServer server(clip, std::filesystem::file_size(clip) / 2);
    const TPlayRun run = RunPlay("--read-timeout 500 " + Q(server.Url()));
    EXPECT_EQ(run.code, 1);
    EXPECT_LT(run.seconds, 20.0); // the read time-out given, not the default 30 s
    EXPECT_NE(run.Find("open"), nullptr);
    EXPECT_EQ(run.States(), (std::vector<std::string>{"play", "end", "stop"}));
    ASSERT_FALSE(run.Positions().empty());
    EXPECT_GT(run.Positions().back(), 1000000); // about 2 s came
    EXPECT_NE(run.events.back()["message"], "");
}

// 2 s of pictures and sound that a FIFO's writer sends and then stalls.
TEST(RavelinPlay, AFifoThatStallsEndsAtTheReadTimeOutAndFailsInItsWords) {
    const std::string clip = test::MakeClip(
        "play-stall-2s.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                            "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg2video -c:a mp2");
    const std::string dir = test::MakeTempDir();
    {
        const test::TFifo fifo(dir + "/stall.ts", test::TFifoWriter::FileThenSilent, clip);
        const TPlayRun run = RunPlay("--read-timeout 2000 " + Q(fifo.Path()), 60);
        EXPECT_EQ(run.code, 1) << run.log;
        EXPECT_LT(run.seconds, 20.0);
        EXPECT_EQ(run.States(), (std::vector<std::string>{"play", "end", "stop"}));
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.back()["message"], "connecting/reading timeout");
        // What came played, and no position runs past it.
        const std::vector<int64_t> positions = run.Positions();
        ASSERT_FALSE(positions.empty());
        EXPECT_GE(positions.back(), 1000000);
        EXPECT_LE(*std::max_element(positions.begin(), positions.end()), 2100000);
    }
    std::filesystem::remove_all(dir);
}

TEST(RavelinPlay, APictureOnePixelWidePlaysToItsEnd) {
    const std::string clip = test::MakeClip(
        "play-1x1.mkv", "-f lavfi -i color=c=red:size=64x64:rate=25:duration=1 -vf scale=1:1 -c:v ffv1");
    const TPlayRun run = RunPlay(Q(clip));
    EXPECT_EQ(run.code, 0) << run.log;
    EXPECT_EQ(run.States(), (std::vector<std::string>{"play", "end", "stop"}));
    ASSERT_NE(run.Find("open"), nullptr);
    EXPECT_EQ((*run.Find("open"))["width"], "1");
}

TEST(RavelinPlay, ATransportStreamCutInHalfPlaysToItsEnd) {
    std::vector<char> bytes = FileBytes(KeyFrameTS());
    bytes.resize(bytes.size() / 2 / 188 * 188 + 100); // and a broken packet at the end
    const TPlayRun run = RunPlay(Q(WriteFile("play-cut.ts", bytes)));
    EXPECT_EQ(run.code, 0) << run.log;
    EXPECT_EQ(run.States(), (std::vector<std::string>{"play", "end", "stop"}));
}

// ---- Command line ----

TEST(RavelinPlay, HelpExplainsEveryOption) {
    int code = -1;
    const std::string help = test::RunCommand(Q(Play) + " --help", &code);
    EXPECT_EQ(code, 0);
    for (const char* option :
         {"--window", "--paused", "--seek", "--speed", "--sync", "--volume", "--mute", "--no-audio",
          "--sound", "--aspect", "--audio-out", "--snapshot", "--screenshot", "--duration", "--read-timeout",
          "--loglevel", "--cycles", "exit status"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(RavelinPlay, AWrongCommandLineIsAUsageError) {
    for (const char* arguments : {"", "--volume 200 x.mp4", "--speed 0 x.mp4", "--sync fast x.mp4",
                                  "--snapshot 1 x.mp4", "--bogus x.mp4", "a.mp4 b.mp4", "--paused x.mp4"}) {
        int code = -1;
        const std::string out = test::RunCommand(Q(Play) + " " + arguments + " 2>&1", &code);
        EXPECT_EQ(code, 2) << arguments;
        EXPECT_NE(out.find("--help"), std::string::npos) << arguments;
    }
}

} // namespace
} // namespace rvn
