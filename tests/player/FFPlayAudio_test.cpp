// Sound output: opening the device with its fall-backs, the callback with
// volume, mute, the end of the file and other speeds, and the drift correction.

#include <cmath>
#include <cstring>

#include "PlayedFile.h"
#include "media/FFLoad.h"
#include "media/SoundTouchStubs.h"
#include "support/LogCapture.h"

namespace rvn::test {
namespace {

// Adds SoundTouch to the libraries that MediaLibraries loads for the player. A failed load is a
// fatal failure of the environment, so the tests do not run without it.
class AudioLibraries : public MediaLibraries {
  public:
    AudioLibraries() : MediaLibraries(PlayerLibraries) {}
    void SetUp() override {
        MediaLibraries::SetUp();
        ASSERT_TRUE(FFLoader().LoadLib(TLibIndex::SoundTouch)) << FFLoader().LastError();
    }
};
// Registered during static initialization, before the tests are run; GoogleTest owns the object
// and deletes it.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new AudioLibraries);

// ---------------------------------------------------------------------------
// Opening the device

struct Attempt {
    int channels;
    int freq;
    int samples;
    bool operator==(const Attempt&) const = default;
};
// GoogleTest finds this by argument lookup and uses it to show the attempts when a comparison of
// the lists fails.
void PrintTo(const Attempt& a, std::ostream* os) {
    *os << a.channels << " ch " << a.freq << " Hz " << a.samples << " samples";
}

// What the fake open function shares with the tests. It lies outside the fixture because SDL's
// function pointer carries no context. SetUp clears the attempts but not acceptedChannels, so each
// test has to set that itself.
std::vector<Attempt> attempts;
int acceptedChannels = 0; // 0: refuse every attempt

// Notes every attempt before answering it, so refused ones are in the list too, in the order they
// were made. A negative result is SDL's sign of failure.
int FakeOpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained) {
    attempts.push_back({desired->channels, desired->freq, desired->samples});
    if (acceptedChannels && desired->channels != acceptedChannels) return -1;
    if (!acceptedChannels) return -1;
    *obtained = *desired;
    // Bytes of one buffer at two bytes a sample: 2048 samples of one channel give 4096.
    obtained->size = desired->samples * desired->channels * 2;
    return 0;
}

class AudioOpenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(player.SDL.Load(SDLLibDir(), SDLLibraryFileName)) << player.SDL.LastErrMsg();
        // Set after the load, so that audio_open finds the fake and no sound device is needed.
        player.SDL.SDL_OpenAudio = FakeOpenAudio;
        attempts.clear();
    }
    // Asks for the default layout of `channels`. The result is the size of the device buffer in
    // bytes, or -1; `params` then describes the format that was obtained, not the one asked for.
    int Open(int channels, int freq) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        return audio_open(&player, &state, layout, freq, &params);
    }
    TCustomPlayer player;
    VideoState state;
    AudioParams params;
};

TEST_F(AudioOpenTest, RefusedChannelCountsFallBackToFourThenTwoThenOne) {
    acceptedChannels = 1;
    // The sizes follow from the single channel that was accepted: two bytes per sample frame, 4096
    // for a buffer of 2048 and 96000 for a second.
    EXPECT_EQ(Open(6, 48000), 2048 * 1 * 2);
    EXPECT_EQ(attempts,
              (std::vector<Attempt>{{6, 48000, 2048}, {4, 48000, 2048}, {2, 48000, 2048}, {1, 48000, 2048}}));
    EXPECT_EQ(params.channels(), 1);
    EXPECT_EQ(params.freq, 48000);
    EXPECT_EQ(params.fmt, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(params.frame_size, 2);
    EXPECT_EQ(params.bytes_per_sec, 96000);
}

TEST_F(AudioOpenTest, WhenNoCountWorksTheNextLowerRateIsTriedThenTheOpenFails) {
    LogCapture log;
    acceptedChannels = 0;
    // At the lower rate the search starts again from the count first asked for, not from the last
    // one refused.
    EXPECT_EQ(Open(2, 48000), -1);
    EXPECT_EQ(attempts,
              (std::vector<Attempt>{{2, 48000, 2048}, {1, 48000, 2048}, {2, 44100, 2048}, {1, 44100, 2048}}));
    EXPECT_EQ(player.LastError(), "No more combinations to try, audio open failed");
    EXPECT_TRUE(log.HasContaining(TLogLevel::llWarning, "SDL_OpenAudio (2 channels, 48000 Hz): "));
}

TEST_F(AudioOpenTest, BufferHoldsAboutAThirtiethOfASecond) {
    acceptedChannels = 2;
    // The size is the next power of two above a thirtieth of the rate: 44100 / 30 = 1470 gives
    // 2048, 8000 / 30 = 266 gives 512, and 96000 / 30 = 3200 gives 4096.
    for (auto [freq, samples] : {std::pair{44100, 2048}, {8000, 512}, {48000, 2048}, {96000, 4096}}) {
        attempts.clear();
        Open(2, freq);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].samples, samples) << freq;
    }
}

TEST_F(AudioOpenTest, EnvironmentChoosesTheChannelCount) {
    TEnvScope env("SDL_AUDIO_CHANNELS", "2");
    acceptedChannels = 2;
    EXPECT_GT(Open(6, 44100), 0);
    // The single attempt is the proof: had the six channels been tried first, the fall-back would
    // have needed several attempts to reach two.
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_EQ(params.channels(), 2);
    EXPECT_EQ(ChannelLayoutName(params.channel_layout.get()), "stereo");
}

TEST_F(AudioOpenTest, InvalidRateOrCountIsRefusedBeforeTryingTheDevice) {
    acceptedChannels = 2;
    EXPECT_EQ(Open(2, 0), -1);
    EXPECT_EQ(player.LastError(), "Invalid sample rate or channel count!");
    EXPECT_TRUE(attempts.empty());
}

// ---------------------------------------------------------------------------
// The callback

constexpr int Rate = 44100;
// Samples per channel in one frame, about 23 ms at 44100 Hz.
constexpr int FrameSamples = 1024;

// Frames of a sine (or silence) fed into the sample queue as the audio thread
// would, topped up before every callback.
class TAudioSource {
  public:
    TAudioSource(VideoState* is) : is_(is) {}
    // Only notes the frames; TopUp makes them. The length is rounded to whole frames: 0.5 s is
    // 22050 / 1024 = 21.5, so 22 frames.
    void Add(double freq, double seconds, int channels, int serial) {
        const int frames = static_cast<int>(std::lround(seconds * Rate / FrameSamples));
        for (int i = 0; i < frames; i++)
            pending_.push_back({freq, channels, serial});
    }
    // Moves frames into the queue until it is full or nothing is pending. The size is checked
    // before a writable frame is asked for, because this runs on the thread that also empties the
    // queue, and nobody else would make room.
    void TopUp() {
        while (!pending_.empty() && is_->sampq.size < is_->sampq.max_size) {
            Item item = pending_.front();
            pending_.erase(pending_.begin());
            QueuedFrame* af = frame_queue_peek_writable(&is_->sampq);
            AVFrame* f = af->frame.get();
            f->format = AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&f->ch_layout, item.channels);
            f->sample_rate = Rate;
            f->nb_samples = FrameSamples;
            ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
            auto* s = reinterpret_cast<int16_t*>(f->data[0]);
            // sample_ runs on from frame to frame, so the sine has no jump at a frame's edge that
            // could pass for a fault of the player. All channels get the same value, interleaved.
            for (int n = 0; n < FrameSamples; n++, sample_++)
                for (int ch = 0; ch < item.channels; ch++)
                    s[n * item.channels + ch] = static_cast<int16_t>(
                        std::lround(10000 * std::sin(2 * M_PI * item.freq * sample_ / Rate)));
            // sample_ already stands at the end of the frame, so its length is taken off again:
            // the first frame gets 1024 - 1024 = 0.
            af->pts = static_cast<double>(sample_ - FrameSamples) / Rate;
            af->serial = item.serial;
            af->duration = static_cast<double>(FrameSamples) / Rate;
            frame_queue_push(&is_->sampq);
        }
        // Says that no more frames will come, not that the queue is empty; PullAll therefore
        // checks both.
        if (pending_.empty()) is_->audioq.eof_drained = true; // the read thread's mark at the end
    }

  private:
    struct Item {
        double freq;
        int channels;
        int serial;
    };
    VideoState* is_;
    std::vector<Item> pending_;
    int64_t sample_ = 0;
};

// Calls the callback on the test's own thread, with a state put together by hand instead of an
// opened file. The source fills the sample queue, Pull empties it, and the audio hook keeps a copy
// of the samples before the volume is applied, to compare with what was played.
class CallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(player.SDL.Load(SDLLibDir(), SDLLibraryFileName)) << player.SDL.LastErrMsg();
        is = MakeState(player);
        player.SetCurrentState(is.get());
        Target(2);
        is->audio_hw_buf_size = 0; // no device: nothing to close
        is->audio_st = &stream;
        is->show_mode = TShowMode::Video;
        player.AudioHook = true;
        player.SetOnAudioHook([this](void*, int64_t, uint8_t* sample, int size, int, int) {
            // `size` is in bytes, so the end is computed on the byte pointer before the cast to
            // samples.
            hooked.insert(hooked.end(), reinterpret_cast<int16_t*>(sample),
                          reinterpret_cast<int16_t*>(sample + size));
        });
    }
    void TearDown() override {
        // The player lets go of the state before it is closed and freed.
        player.SetCurrentState(nullptr);
        stream_close(&player, is.get());
    }
    // Describes the output as 16-bit samples at Rate; stereo makes 4 bytes per sample frame and
    // 176400 per second. Source and target are the same, so frames of this format need no
    // conversion. Frames fed later must have the same channel count.
    void Target(int channels) {
        is->audio_tgt.freq = Rate;
        av_channel_layout_default(is->audio_tgt.channel_layout.Ref(), channels);
        is->audio_tgt.fmt = AV_SAMPLE_FMT_S16;
        is->audio_tgt.frame_size = 2 * channels;
        is->audio_tgt.bytes_per_sec = Rate * 2 * channels;
        is->audio_src = is->audio_tgt;
        is->audio_device_open = true; // the callback serves a state only once it is set up
    }
    // Calls the callback for `bytes` of output, as SDL would (it clears the stream first).
    std::vector<int16_t> Pull(int bytes) {
        source.TopUp();
        std::vector<int16_t> out(static_cast<size_t>(bytes / 2), 0);
        sdl_audio_callback(is.get(), reinterpret_cast<Uint8*>(out.data()), bytes);
        return out;
    }
    // Pulls until the source is used up; returns everything played.
    std::vector<int16_t> PullAll() {
        std::vector<int16_t> all;
        // Done when three things hold: no more frames will come, none is left in the queue, and
        // the callback's own buffer is used up. The limit of 400 rounds keeps a fault from looping
        // for ever. The last pull may end in silence, so the result can be longer than `hooked`.
        for (int i = 0; i < 400 && !(is->audioq.eof_drained && frame_queue_nb_remaining(&is->sampq) == 0 &&
                                     is->audio_buf_index >= static_cast<int>(is->audio_buf_size));
             i++) {
            auto out = Pull(4096);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
    // The external clock is made the master because the sample count then follows that clock's
    // speed; with audio as the master it is left as it is.
    void PlayAt(double speed) {
        player.SetSyncType(TSyncType::ExternalClock);
        player.SetPlaybackSpeed(speed);
    }

    TTestPlayer player;
    AVStream stream{};
    std::unique_ptr<VideoState> is;
    TAudioSource source{nullptr};
    std::vector<int16_t> hooked; // what the callback took from the frames, before volume

    // Starts a new source, so the sine and the timestamps begin at 0 again, and frames still
    // pending in the former one are dropped.
    void Feed(double freq, double seconds, int channels = 2, int serial = 1) {
        source = TAudioSource(is.get());
        source.Add(freq, seconds, channels, serial);
    }
};

// Zero crossings per second of the first channel.
double CrossingsPerSecond(const std::vector<int16_t>& samples, int channels) {
    int crossings = 0;
    // Compares each sample of the first channel with the one a sample frame earlier. A sine
    // crosses zero twice in a cycle, so 1 kHz counts as 2000.
    for (size_t i = channels; i < samples.size(); i += channels)
        crossings += (samples[i - channels] < 0) != (samples[i] < 0);
    return crossings * static_cast<double>(Rate) / (samples.size() / channels);
}

// The longest run of silent sample frames between the first sound and the
// last tenth (where SoundTouch's flush pads the tail with silence).
int LongestSilenceInside(const std::vector<int16_t>& samples, int channels) {
    // A sample frame is silent only if all its channels are 0.
    const auto silentAt = [&](size_t frame) {
        for (int ch = 0; ch < channels; ch++)
            if (samples[frame * channels + ch] != 0) return false;
        return true;
    };
    const size_t frames = samples.size() / channels;
    size_t first = 0, last = frames;
    while (first < frames && silentAt(first))
        first++;
    while (last > first && silentAt(last - 1))
        last--;
    // Silence at both ends is cut off first. If everything is silent, first equals frames and the
    // result is 0, so this cannot tell silence from sound without gaps.
    int longest = 0, run = 0;
    for (size_t i = first; i < first + (last - first) * 9 / 10; i++) {
        run = silentAt(i) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(CallbackTest, FullVolumeCopiesTheSamplesExactly) {
    Feed(1000, 0.5);
    const auto played = PullAll();
    ASSERT_GE(played.size(), hooked.size());
    // 0.5 s is 22 frames of 1024 samples in two channels: 45056 values, none lost and none taken
    // twice.
    ASSERT_EQ(hooked.size(), 2u * FrameSamples * 22);
    EXPECT_TRUE(std::equal(hooked.begin(), hooked.end(), played.begin()));
}

TEST_F(CallbackTest, HalfVolumeHalvesEachSampleTowardZero) {
    // Half of the full volume, 128. Integer division cuts toward zero, so -5 becomes -2, where a
    // shift would give -3.
    player.AudioVolume = 64;
    Feed(1000, 0.2);
    const auto played = PullAll();
    ASSERT_FALSE(hooked.empty());
    for (size_t i = 0; i < hooked.size(); i++)
        ASSERT_EQ(played[i], hooked[i] / 2) << i;
}

TEST_F(CallbackTest, MuteAndVolumeZeroPlaySilenceWhileTheClockRuns) {
    for (bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "mute" : "volume 0");
        player.Mute = mute;
        player.AudioVolume = mute ? 128 : 0;
        Feed(1000, 0.3);
        // Starts below 0 in each pass, because Feed sets the timestamps back to 0.
        double last = -1;
        for (int i = 0; i < 5; i++) {
            const auto out = Pull(4096);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
            const double clock = get_clock(&player, &is->audclk);
            EXPECT_GT(clock, last);
            last = clock;
        }
        // Uses up the rest, so that the second pass does not begin with frames of the first.
        PullAll();
    }
}

TEST_F(CallbackTest, AtTheEndSilenceAndTheClockStops) {
    Feed(1000, 0.1);
    PullAll();
    const ClockData before = is->audclk.Get();
    // Moves the player's time on by a second; a clock set again by the next callback would show it
    // in last_updated.
    player.now = player.now + 1.0;
    const auto out = Pull(4096);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(is->audclk.Get().last_updated, before.last_updated);
}

// The callback on a thread of its own, waiting for samples: nothing queued,
// the end not reached.
std::future<void> waitingCallback;

// The output buffer belongs to the new thread, but the state is shared and has to outlive the
// callback.
void StartWaitingCallback(VideoState* is) {
    waitingCallback = StartBlocked([is] {
        std::vector<Uint8> out(4096);
        sdl_audio_callback(is, out.data(), static_cast<int>(out.size()));
    });
}

TEST_F(CallbackTest, TheEndOfTheFileEndsACallbackThatWaitsForSamples) {
    is->audio_stream = 0;
    is->eof = true; // the end's null packets were queued, and the decoder took every packet
    packet_queue_flush(&is->audioq);
    StartWaitingCallback(is.get());
    mark_end_of_file(&player, is.get());
    EXPECT_TRUE(EndedInTime(waitingCallback, [this] { frame_queue_signal(&is->sampq); }));
    EXPECT_TRUE(is->audioq.eof_drained);
}

// SDL's close of the device waits for the callback to end; the callback,
// waiting for samples that no decoder gives any more, must be woken first.
bool callbackEndedBeforeTheClose = false;

TEST_F(CallbackTest, ClosingTheFileEndsACallbackThatWaitsForSamples) {
    StartWaitingCallback(is.get());
    // SDL's function pointer takes no captures, so the answer goes into a variable outside the
    // test. It is taken at the moment the device is closed, when the callback must have ended
    // already.
    player.SDL.SDL_CloseAudio = [] { callbackEndedBeforeTheClose = EndedInTime(waitingCallback, [] {}); };
    stream_close(&player, is.get());
    // On a failure the callback still waits; without this signal the get() below would hang.
    if (!callbackEndedBeforeTheClose) frame_queue_signal(&is->sampq); // lets it end
    EXPECT_TRUE(callbackEndedBeforeTheClose);
    waitingCallback.get();
}

struct SpeedCase {
    double speed;
    int channels;
    bool soundtouch;
    // Set for the cases that keep the time but give no sound: without SoundTouch, or with six
    // channels.
    bool silent;
};
void PrintTo(const SpeedCase& c, std::ostream* os) {
    *os << "speed " << c.speed << ", " << c.channels << " channels"
        << (c.soundtouch ? "" : ", no SoundTouch");
}

class SpeedTest : public CallbackTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedTest, OtherSpeedsChangeTheLengthNotThePitch) {
    const SpeedCase c = GetParam();
    // Must come before Feed and PullAll, as the frames have to match the target's channels.
    Target(c.channels);
    player.use_soundtouch = c.soundtouch;
    PlayAt(c.speed);
    const double seconds = 1.0;
    Feed(1000, seconds, c.channels);
    const auto played = PullAll();
    // One second is rounded to 43 frames, 44032 samples; at speed 2 about 22016 are expected, at
    // speed 0.5 about 88064.
    const double sourceSamples = std::lround(seconds * Rate / FrameSamples) * FrameSamples;
    EXPECT_NEAR(hooked.size() / c.channels, sourceSamples / c.speed, 0.05 * sourceSamples / c.speed);
    if (c.silent) {
        EXPECT_TRUE(std::all_of(hooked.begin(), hooked.end(), [](int16_t s) { return s == 0; }));
    } else {
        // Samples merely played faster or slower would shift the pitch: 4000 crossings at speed 2,
        // 1000 at 0.5.
        EXPECT_NEAR(CrossingsPerSecond(hooked, c.channels), 2000, 100) << "still 1 kHz";
        // A sine may touch 0 on its way through, so a very short run is no gap.
        EXPECT_LE(LongestSilenceInside(played, c.channels), 2) << "no gaps of silence between the sounds";
    }
}

INSTANTIATE_TEST_SUITE_P(All, SpeedTest,
                         ::testing::Values(SpeedCase{2.0, 2, true, false}, SpeedCase{0.5, 2, true, false},
                                           SpeedCase{2.0, 1, true, false}, SpeedCase{2.0, 2, false, true},
                                           SpeedCase{2.0, 6, true, true}));

TEST_F(CallbackTest, AfterASeekNothingOfTheOldPositionIsPlayed) {
    PlayAt(2.0);
    source = TAudioSource(is.get());
    source.Add(1000, 0.3, 2, 1);
    for (int i = 0; i < 4; i++)
        Pull(4096); // SoundTouch now holds samples of the old position
    packet_queue_flush(&is->audioq);
    // Raises the queue's serial, which makes the frames of serial 1 that are still queued or
    // pending out of date. The new frames are given the serial after this step, or they would be
    // dropped as well.
    packet_queue_put(&player, &is->audioq, player.FlushPacket()); // the seek
    // A frequency of 0 makes every sample 0, so any other value in `hooked` comes from the old
    // position.
    source.Add(0, 0.5, 2, is->audioq.serial);                     // silence at the new position
    hooked.clear();
    is->audio_buf_index = static_cast<int>(is->audio_buf_size); // what was taken before the seek is played
    PullAll();
    ASSERT_FALSE(hooked.empty());
    EXPECT_TRUE(std::all_of(hooked.begin(), hooked.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(CallbackTest, TheTailHeldBySoundTouchIsPlayedAtTheEnd) {
    PlayAt(0.5);
    Feed(1000, 0.5);
    PullAll();
    // 22 frames are 22528 samples, at half speed 45056, give or take 2 percent. Samples left
    // behind in SoundTouch would make the result too short.
    EXPECT_NEAR(hooked.size() / 2, 22 * FrameSamples / 0.5, 0.02 * 22 * FrameSamples / 0.5);
}

TEST_F(CallbackTest, PlanarFramesCannotChangeSpeed) {
    PlayAt(2.0);
    QueuedFrame* af = frame_queue_peek_writable(&is->sampq);
    af->frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&af->frame->ch_layout, 2);
    af->frame->sample_rate = Rate;
    af->frame->nb_samples = FrameSamples;
    ASSERT_EQ(av_frame_get_buffer(af->frame.get(), 0), 0);
    af->serial = is->audioq.serial;
    af->pts = 0;
    frame_queue_push(&is->sampq);
    double pts;
    // Called directly, as the callback would hide the result behind silence.
    EXPECT_EQ(audio_decode_frame(&player, is.get(), &pts), -1);
    EXPECT_EQ(player.LastError(), "Invalidate audio format for changing playback speed.");
}

// ---------------------------------------------------------------------------
// Drift correction

struct SyncCase {
    const char* name;
    TSyncType master;
    double speed;
    double diff; // audio clock minus master
    // Calls that must leave the count alone because the average does not yet rest on enough
    // measures.
    int measures_before;
    int expected;
};
void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class SynchronizeTest : public CallbackTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SynchronizeTest, SampleCountMovesTowardTheMasterWithinTenPercent) {
    const SyncCase c = GetParam();
    player.SetSyncType(c.master);
    set_clock_speed(&player, &is->extclk, c.speed);
    // Chosen so that its power of AUDIO_DIFF_AVG_NB is 0.01: after that many measures an old
    // difference counts for one percent.
    is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
    // One millisecond: the cases of 0.002 s lie above it, the one of 0.0005 s below.
    is->audio_diff_threshold = 0.001;
    // Sets both clocks anew, so their distance is exactly `diff`. The audio clock carries the
    // queue's serial, as a clock with another one counts as out of date.
    const auto setDiff = [&](double diff) {
        set_clock(&player, &is->extclk, 10.0, -1);
        set_clock(&player, &is->audclk, 10.0 + diff, is->audioq.serial);
    };
    setDiff(c.diff);
    for (int i = 0; i < c.measures_before; i++)
        EXPECT_EQ(synchronize_audio(&player, is.get(), 1000), 1000) << "averaging, measure " << i;
    EXPECT_EQ(synchronize_audio(&player, is.get(), 1000), c.expected);
}

// The correction is the difference times the rate: 0.002 s * 44100 is 88 samples, so 1000 becomes
// 1088 or 912. 0.05 s would be 2205 and is held at ten percent. At other speeds the count is
// divided by the speed without any averaging: 1000 / 2 = 500 and 1000 / 0.75 = 1333.
INSTANTIATE_TEST_SUITE_P(
    All, SynchronizeTest,
    ::testing::Values(SyncCase{"AudioMaster", TSyncType::AudioMaster, 1.0, 0.5, 0, 1000},
                      SyncCase{"AheadCappedAtTenPercent", TSyncType::ExternalClock, 1.0, 0.05, 20, 1100},
                      SyncCase{"BehindCappedAtTenPercent", TSyncType::ExternalClock, 1.0, -0.05, 20, 900},
                      SyncCase{"SlightlyAhead", TSyncType::ExternalClock, 1.0, 0.002, 20, 1088},
                      SyncCase{"SlightlyBehind", TSyncType::ExternalClock, 1.0, -0.002, 20, 912},
                      SyncCase{"BelowThreshold", TSyncType::ExternalClock, 1.0, 0.0005, 20, 1000},
                      SyncCase{"TooFarApart", TSyncType::ExternalClock, 1.0, 11.0, 0, 1000},
                      SyncCase{"SpeedTwo", TSyncType::ExternalClock, 2.0, 0.05, 0, 500},
                      SyncCase{"SpeedThreeQuarters", TSyncType::ExternalClock, 0.75, 0.0, 0, 1333}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
