// The decoder threads on clips made at test time: pictures through the video
// graph into overlays, audio through the audio graph in the device's format,
// bitmap subtitles with their palettes in YUV.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "PlayedFile.h"
#include "support/LogCapture.h"
#include "support/MediaClips.h"

namespace rvn::test {
namespace {

// Clips are generated, decoded by the player's own threads and compared with numbers known from
// how the clips were made. DecodeTest gives each test a player on a dummy SDL. TPlayedFile then
// opens one stream, starts the threads, and hands queued frames to a callback, where the tests
// copy out what they need before the queue reuses the slot. The video tests share PlayPictures,
// while the audio and subtitle tests drive TPlayedFile themselves. A stream has to be opened
// before Start, and settings such as filters or the audio target go in before the step that uses
// them.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(PlayerLibraries));

class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override { StartDummySDL(player); }
    // The pointer test covers a set-up that ended before SDL's functions were loaded: the call
    // would then go through null.
    void TearDown() override {
        if (player.SDL.SDL_Quit) player.SDL.SDL_Quit();
    }
    TTestPlayer player;
};

// A copy that stays valid after the queue entry it came from has been reused. The pts is in
// seconds and is NaN when the picture has no timestamp. For an even size, planes holds width *
// height * 3 / 2 bytes.
struct Picture {
    double pts;
    int serial;
    int width;
    int height;
    std::vector<uint8_t> planes; // Y, then U, then V, without padding
    // The overlay holds full range: an overlay that SDL converts gets
    // limited-range pictures stretched (remap_yuv).
    bool fullRange = false;
};

// Rows are copied one at a time because an overlay's pitch may exceed the picture's width.
// Visiting planes 0, 2, 1 turns the overlay's Y, V, U order into Y, U, V, the layout of a raw
// yuv420p file. A 48x64 picture gives 3072 + 768 + 768 = 4608 bytes. Halving the width and height
// loses nothing only while both are even.
Picture CopyPicture(const QueuedFrame* vp) {
    Picture p{vp->pts, vp->serial, vp->width, vp->height, {}, vp->colours.Range == AVCOL_RANGE_JPEG};
    const SDL_Overlay* bmp = vp->bmp.get();
    for (int plane : {0, 2, 1}) { // YV12: V is plane 1
        const int w = plane ? vp->width / 2 : vp->width;
        const int h = plane ? vp->height / 2 : vp->height;
        for (int y = 0; y < h; y++) {
            const uint8_t* row = bmp->pixels[plane] + y * bmp->pitches[plane];
            p.planes.insert(p.planes.end(), row, row + w);
        }
    }
    return p;
}

// The callback gets the number of pictures copied so far, starting at 1, and runs while the file
// is still playing, so it can change the player's settings in mid-stream. Failure to open the
// stream is recorded as a test failure but does not stop the function.
std::vector<Picture> PlayPictures(TTestPlayer& player, const std::string& clip, int passes = 1,
                                  const std::function<void(size_t)>& afterPicture = nullptr) {
    TPlayedFile file(player, clip);
    EXPECT_TRUE(file.OpenStream(AVMEDIA_TYPE_VIDEO));
    file.Start(passes);
    std::vector<Picture> pictures;
    file.Consume(file.is->viddec, file.is->pictq, [&](QueuedFrame* vp) {
        pictures.push_back(CopyPicture(vp));
        if (afterPicture) afterPicture(pictures.size());
    });
    return pictures;
}

// Frame i of a 25 fps clip belongs at i * 0.04 s, so the last of the 25 is at 0.96 s.
TEST_F(DecodeTest, OneSecondAtTwentyFiveFramesGivesTwentyFiveRisingPictures) {
    const auto pictures = PlayPictures(player, StandardClip("h264-aac.mp4"));
    ASSERT_EQ(pictures.size(), 25u);
    for (size_t i = 0; i < pictures.size(); i++) {
        EXPECT_NEAR(pictures[i].pts, i * 0.04, 1e-6);
        EXPECT_EQ(pictures[i].width, 64);
        EXPECT_EQ(pictures[i].height, 48);
    }
}

// Two passes play the clip twice with a flush between them, and the second pass carries serial 2.
// How many pictures of the first pass get through depends on timing, so their number is left open.
// The second pass has to be complete: 25 pictures, in rising order, from 0 s.
TEST_F(DecodeTest, AfterAFlushOnlyPicturesOfTheNewSerial) {
    const auto pictures = PlayPictures(player, StandardClip("h264-aac.mp4"), 2);
    int lastSerial = 0;
    std::vector<double> newPts;
    for (const Picture& p : pictures) {
        EXPECT_GE(p.serial, lastSerial) << "an old picture after a new one";
        lastSerial = p.serial;
        if (p.serial == 2) newPts.push_back(p.pts);
    }
    ASSERT_EQ(newPts.size(), 25u) << "the new position from its first picture";
    EXPECT_NEAR(newPts.front(), 0.0, 1e-6);
    EXPECT_TRUE(std::is_sorted(newPts.begin(), newPts.end()));
}

// 0.4 s at 25 fps with B-frames: in MP4 the last two pictures come out of
// the decoder after the last packet, so without a packet dts; in AVI the
// decoder's own pts is missing on some pictures and the last picture has no
// timestamp of any kind.
std::string ReorderedMp4() {
    return MakeClip("reorder-bf.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 "
                                      "-c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p");
}
std::string ReorderedAvi() {
    return MakeClip("reorder-bf.avi",
                    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg4 -bf 2");
}

// The clip is a function rather than a path, so the ffmpeg tool runs when the test does and not
// during static initialisation, when the parameter list is built.
struct TReorderCase {
    const char* name;
    std::string (*clip)();
    TAutoChoice setting;
    int unstamped; // pictures left without a timestamp
};
void PrintTo(const TReorderCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeReorderTest : public DecodeTest, public ::testing::WithParamInterface<TReorderCase> {};

// Auto: the best-effort timestamp; Off: the packet's dts; On: the decoder's pts.
TEST_P(DecodeReorderTest, TheSettingChoosesWhichTimestampAPictureKeeps) {
    const TReorderCase c = GetParam();
    player.decoder_reorder_pts = c.setting;
    const auto pictures = PlayPictures(player, c.clip());
    ASSERT_EQ(pictures.size(), 10u);
    // A missing timestamp reaches the queue as NaN, which compares unequal even to itself, hence
    // isnan.
    EXPECT_EQ(
        std::count_if(pictures.begin(), pictures.end(), [](const Picture& p) { return std::isnan(p.pts); }),
        c.unstamped);
}

INSTANTIATE_TEST_SUITE_P(All, DecodeReorderTest,
                         ::testing::Values(TReorderCase{"Mp4Auto", ReorderedMp4, TAutoChoice::Auto, 0},
                                           TReorderCase{"Mp4Off", ReorderedMp4, TAutoChoice::Off, 2},
                                           TReorderCase{"Mp4On", ReorderedMp4, TAutoChoice::On, 0},
                                           TReorderCase{"AviAuto", ReorderedAvi, TAutoChoice::Auto, 1},
                                           TReorderCase{"AviOff", ReorderedAvi, TAutoChoice::Off, 1},
                                           TReorderCase{"AviOn", ReorderedAvi, TAutoChoice::On, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source is 4:4:4, where an odd size is legal. Overlays have chroma at half size, so one
// column and one row are dropped: 641x481 becomes 640x480. The clip's 0.12 s make three pictures,
// and the first is enough here.
TEST_F(DecodeTest, OddSizedPictureIsCroppedToEvenSize) {
    const std::string clip =
        MakeClip("odd-641x481.mkv",
                 "-f lavfi -i testsrc2=size=641x481:rate=25:duration=0.12 -pix_fmt yuv444p -c:v ffv1");
    const auto pictures = PlayPictures(player, clip);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].width, 640);
    EXPECT_EQ(pictures[0].height, 480);
}

// The result is in decibels, from the mean squared difference. A difference of 1 in all samples
// gives about 48 dB, and the limit of 40 used below allows a mean square of about 6.5. Equal
// inputs return 99, since the formula would divide by zero. b must be at least as long as a, which
// the caller asserts first.
double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// A file that cannot be opened gives an empty vector, not an error, so callers notice it by the
// size.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Stream copy leaves the coded pictures at 64x48 and changes only the rotation entry. Both the
// tool and the player then have to turn them, which gives 48x64.
TEST_F(DecodeTest, PictureOfARotatedStreamIsTurnedUprightAsByTheFfmpegTool) {
    const std::string upright = StandardClip("h264-aac.mp4");
    const std::string rotated = MakeClip("rotated-90.mp4", "-i " + ShellQuote(upright) +
                                                               " -map 0:v -c copy -metadata:s:v:0 rotate=90");
    const std::string reference = FixtureDir() + "/rotated-90-first.yuv";
    int exitCode = -1;
    RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(rotated) +
                   " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + ShellQuote(reference),
               &exitCode);
    ASSERT_EQ(exitCode, 0);
    const auto pictures = PlayPictures(player, rotated);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].width, 48);
    EXPECT_EQ(pictures[0].height, 64);
    std::vector<uint8_t> expected = ReadFile(reference);
    ASSERT_EQ(pictures[0].planes.size(), expected.size());
    if (pictures[0].fullRange) { // the tool's picture as the overlay holds it
        // These planes point into expected, so remap_yuv changes that vector in place. U starts at
        // 48 * 64 = 3072 and V 24 * 32 = 768 bytes later, at 3840.
        TPicture planes;
        planes.data[0] = expected.data();
        planes.data[1] = planes.data[0] + 48 * 64;
        planes.data[2] = planes.data[1] + 24 * 32;
        planes.linesize[0] = 48;
        planes.linesize[1] = planes.linesize[2] = 24;
        remap_yuv(planes, 48, 64,
                  make_yuv_remap({AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
                                 {OVERLAY_COLOR_SPACE, AVCOL_RANGE_JPEG}));
    }
    EXPECT_GT(PSNR(pictures[0].planes, expected), 40.0);
}

TEST_F(DecodeTest, ChangedVideoFilterTextRebuildsTheGraphOnce) {
    LogCapture log;
    // The text changes once the fifth picture has been taken. Pictures already decoded by then may
    // still be plain, so only the last one is compared.
    const auto pictures = PlayPictures(player, StandardClip("h264-aac.mp4"), 1, [&](size_t count) {
        if (count == 5) player.SetVFilters("negate");
    });
    EXPECT_EQ(log.CountContaining(TLogLevel::llInfo, "Video frame changed from size:64x48"), 1);
    EXPECT_TRUE(log.Has(TLogLevel::llInfo, "Parse filters: negate"));
    ASSERT_EQ(pictures.size(), 25u);
    // The last picture is drawn negated: the test picture's mean luma turns over.
    const auto meanLuma = [](const Picture& p) {
        double sum = 0;
        for (int i = 0; i < p.width * p.height; i++)
            sum += p.planes[i];
        return sum / (p.width * p.height);
    };
    player.SetVFilters("");
    const auto plain = PlayPictures(player, StandardClip("h264-aac.mp4"));
    // Negated in limited range, then both stretched to full range alike.
    const double white = pictures.back().fullRange ? (255 - 32) * 255.0 / 219 : 255;
    // Negation maps luma y to 255 - y, and stretching maps y to (y - 16) * 255 / 219. The two
    // stretched values therefore add up to 223 * 255 / 219, about 259.7, whatever y is: 100 gives
    // 97.8 and its negative 155 gives 161.9. Without stretching the sum is 255.
    EXPECT_NEAR(meanLuma(pictures.back()), white - meanLuma(plain.back()), 2.0);
}

TEST_F(DecodeTest, BadVideoFilterEndsItsThreadAndNothingWaitsOnIt) {
    LogCapture log;
    player.SetVFilters("nosuchfilter");
    TPlayedFile file(player, StandardClip("h264-aac.mp4"));
    ASSERT_TRUE(file.OpenStream(AVMEDIA_TYPE_VIDEO));
    file.Start();
    // The failing thread aborts its own packet queue. The checks below hold only after that, so
    // this wait has to come first.
    ASSERT_TRUE(WaitUntil([&] { return file.is->videoq.abort_request.load(); }));
    EXPECT_TRUE(log.HasContaining(TLogLevel::llError, "configure_video_filters() failed"));
    EXPECT_EQ(file.is->viddec.finished, file.is->videoq.serial) << "its stream counts as finished";
    EXPECT_EQ(frame_queue_peek_readable(&file.is->pictq), nullptr) << "a reader does not wait";
    AVPacketPtr pkt(av_packet_alloc());
    av_new_packet(pkt.get(), 10);
    EXPECT_EQ(packet_queue_put(&player, &file.is->videoq, pkt.get()), -1) << "no more packets pile up";
}

// Two ADTS files of different rates and channel counts joined into one stream.
std::string RateChangingAudio() {
    // In ADTS every frame has a header with its own rate and channel layout, so two files joined
    // byte by byte still form one readable stream.
    const std::string first = MakeClip("tone-44100-stereo.aac",
                                       "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=0.5 -ac 2 "
                                       "-c:a aac -f adts");
    const std::string second = MakeClip(
        "tone-22050-mono.aac", "-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=0.5 -ac 1 "
                               "-c:a aac -f adts");
    const std::string joined = FixtureDir() + "/tone-rate-change.aac";
    WriteFixture(joined, [&] {
        auto a = ReadFile(first), b = ReadFile(second);
        a.insert(a.end(), b.begin(), b.end());
        return std::string(a.begin(), a.end());
    }());
    return joined;
}

TEST_F(DecodeTest, AudioIsGivenInTheDeviceFormatAlsoAcrossARateChange) {
    LogCapture log;
    TPlayedFile file(player, RateChangingAudio());
    ASSERT_TRUE(file.OpenStream(AVMEDIA_TYPE_AUDIO));
    // 48000 Hz mono differs from both halves, in rate or in channels, so neither half can pass
    // without conversion. The target is set before Start so that it already holds for the first
    // frame.
    file.SetAudioTarget(48000, 1); // the device granted another rate and channel count
    file.Start();
    int frames = 0;
    double seconds = 0;
    file.Consume(file.is->auddec, file.is->sampq, [&](QueuedFrame* af) {
        frames++;
        seconds += af->duration;
        EXPECT_EQ(af->frame->sample_rate, 48000);
        EXPECT_EQ(af->frame->ch_layout.nb_channels, 1);
        EXPECT_EQ(af->frame->format, AV_SAMPLE_FMT_S16);
    });
    EXPECT_GT(frames, 0);
    // Two tones of 0.5 s each. The tolerance leaves room for the whole AAC frames at the ends,
    // which last 23 ms at 44100 Hz and 46 ms at 22050 Hz.
    EXPECT_NEAR(seconds, 1.0, 0.1);
    EXPECT_TRUE(log.HasContaining(TLogLevel::llDebug, "to rate:22050 ch:1"));
}

// Alpha is kept as it is, even when it is 0, and the colour becomes limited-range Y, U, V from the
// high byte down. Half-transparent red 0x80FF0000 becomes alpha 0x80, Y 81, U 90, V 240, that is
// 0x80515AF0.
TEST(PaletteTest, RGBPaletteEntriesBecomeYUV) {
    struct Case {
        uint32_t argb;
        uint32_t ayuv;
    };
    for (Case c : {Case{0xFFFFFFFF, 0xFFEB8080}, Case{0xFF000000, 0xFF108080}, Case{0x80FF0000, 0x80515AF0},
                   Case{0x000000FF, 0x0029F06E}}) {
        EXPECT_EQ(rgba_to_ayuv(c.argb), c.ayuv) << std::hex << c.argb;
    }
}

// Returns the palette of the last subtitle queued, or an empty one if there was none. The count is
// reset on entry, so a caller can use one variable for several clips. The entries are copied
// inside the callback because they belong to the queue entry.
std::vector<uint32_t> PlaySubtitlePalettes(TTestPlayer& player, const std::string& clip, int* count) {
    TPlayedFile file(player, clip);
    EXPECT_TRUE(file.OpenStream(AVMEDIA_TYPE_SUBTITLE));
    file.Start();
    std::vector<uint32_t> palette;
    *count = 0;
    file.Consume(file.is->subdec, file.is->subpq, [&](QueuedFrame* sp) {
        ++*count;
        const AVSubtitleRect* rect = sp->sub.rects[0];
        const auto* entries = reinterpret_cast<const uint32_t*>(rect->data[1]);
        palette.assign(entries, entries + rect->nb_colors);
    });
    return palette;
}

TEST_F(DecodeTest, BitmapSubtitleIsQueuedWithItsPaletteInYUVAndTextOnesAreNot) {
    int count = 0;
    const auto palette = PlaySubtitlePalettes(player, BitmapSubtitleClip(), &count);
    EXPECT_EQ(count, 1);
    // An assertion rather than an expectation, since palette[1] is read next.
    ASSERT_GE(palette.size(), 2u);
    EXPECT_EQ(palette[1] & 0xFFFFFF, 0xEB8080u) << "white";
    EXPECT_EQ(palette[1] >> 24, 0xFFu);
    PlaySubtitlePalettes(player, TextSubtitleClip(), &count);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace rvn::test
