// The display on SDL's dummy video driver, whose surface memory is what would
// be shown: pictures in overlays, borders, subtitles, and the sound as waves
// and spectrum.

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "PlayedFile.h"
#include "support/LogCapture.h"

namespace rvn::test {
namespace {

// Pictures and sound are drawn on SDL's dummy driver, and the resulting pixels are read back and
// compared with calculated colours and positions. DisplayTest builds a player and a VideoState by
// hand, with no file behind them. Its Queue plays both the video thread and the play thread, after
// which a test calls video_display and reads the surface or the overlay. Derived fixtures leave
// the overlay unmade, to test the waiting, or replace the video by a sine wave. The geometry,
// remapping, blending and border functions are called directly on small buffers.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(PlayerLibraries));

using namespace std::chrono_literals;

// An aspect of 0 means that none is forced, and the picture's size and sar decide. A sar with
// numerator 0 is an unknown one and counts as square pixels.
struct RectCase {
    const char* name;
    float aspect;
    AVRational sar;
    int pic_w, pic_h, scr_w, scr_h;
    SDL_Rect expected;
};
void PrintTo(const RectCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(DisplayRectTest, RectKeepsTheAspectInsideTheWindow) {
    const RectCase c = GetParam();
    SDL_Rect rect;
    // The window's height goes in before its width, the reverse of the order in RectCase.
    calculate_display_rect(&rect, 0, 0, c.aspect, c.sar, c.pic_w, c.pic_h, c.scr_h, c.scr_w);
    EXPECT_EQ(rect.x, c.expected.x);
    EXPECT_EQ(rect.y, c.expected.y);
    EXPECT_EQ(rect.w, c.expected.w);
    EXPECT_EQ(rect.h, c.expected.h);
}

// Forced 2.35 in 640x480 gives a height of 640 / 2.35 = 272, and (480 - 272) / 2 = 104 rows above
// it. Square 64x48 pixels in 800x480 give a width of 640 and 80 columns beside it. The 1x1000
// picture would be less than a pixel wide: it is centred as width 0, which gives x = 320, and only
// then raised to width 1. The 1000x1 picture does the same vertically, at y = 240.
INSTANTIATE_TEST_SUITE_P(
    All, DisplayRectTest,
    ::testing::Values(RectCase{"PalWithItsPixelAspect", 0, {16, 15}, 720, 576, 640, 480, {0, 0, 640, 480}},
                      RectCase{
                          "ForcedWideLetterboxed", 2.35f, {1, 1}, 720, 576, 640, 480, {0, 104, 640, 272}},
                      RectCase{"SquarePixelsPillarboxed", 0, {0, 1}, 64, 48, 800, 480, {80, 0, 640, 480}},
                      RectCase{"TallPictureNarrowColumn", 0, {1, 1}, 1, 1000, 640, 480, {320, 0, 1, 480}},
                      RectCase{"NeverEmpty", 0, {1, 1}, 1000, 1, 640, 480, {0, 240, 640, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// At file scope, so that they outlive each VideoState that points to them.
AVStream videoStream{};
AVStream audioStream{};
AVStream subtitleStream{};

// A picture of one colour; with bottom set, the lower half has another luma.
// Full range unless asked: its samples reach the overlay unchanged.
AVFramePtr SolidFrame(int width, int height, uint8_t y, uint8_t u, uint8_t v, int bottom = -1,
                      AVColorRange range = AVCOL_RANGE_JPEG) {
    AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->color_range = range;
    frame->width = width;
    frame->height = height;
    frame->sample_aspect_ratio = {1, 1};
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Written row by row, because linesize may be larger than the width. With a bottom of -1 all
    // rows get y; otherwise rows from height / 2 on get bottom.
    for (int row = 0; row < height; row++)
        std::memset(frame->data[0] + row * frame->linesize[0], bottom >= 0 && row >= height / 2 ? bottom : y,
                    static_cast<size_t>(width));
    // Chroma sizes are rounded up, as 4:2:0 frames need for odd sizes: 641x481 luma comes with
    // 321x241 chroma.
    for (int row = 0; row < (height + 1) / 2; row++) {
        std::memset(frame->data[1] + row * frame->linesize[1], u, static_cast<size_t>((width + 1) / 2));
        std::memset(frame->data[2] + row * frame->linesize[2], v, static_cast<size_t>((width + 1) / 2));
    }
    return frame;
}

struct RGB {
    int r, g, b;
};

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartDummySDL(player);
        is = MakeState(player);
        is->video_st = &videoStream;
        is->video_stream = 0;
        is->show_mode = TShowMode::Video;
        // The player gets a bare pointer, while the fixture keeps ownership. TearDown therefore
        // has to take the pointer back before the state goes.
        player.SetCurrentState(is.get());
        player.ScreenWidth = 800;
        player.ScreenHeight = 480;
        player.background_color[2] = 255; // blue
    }
    // The order matters. The player first forgets the state, then stream_close releases what the
    // state holds, overlays included, and SDL quits last because freeing an overlay still needs
    // it.
    void TearDown() override {
        player.SetCurrentState(nullptr);
        stream_close(&player, is.get());
        player.SDL.SDL_Quit();
    }
    // Queues the frame as the video thread does, making its overlay as the play thread does.
    int Queue(AVFrame* frame, double pts = 0) {
        // queue_picture blocks until its overlay exists, so it runs on another thread while this
        // one answers its request. Called directly, it would wait for ever. The frame may be a
        // temporary of the caller's expression, because Queue returns only after the thread has
        // finished with it.
        auto queued = std::async(std::launch::async, [&] {
            return queue_picture(&player, is.get(), frame, pts, 0.04, -1, is->videoq.serial);
        });
        while (queued.wait_for(1ms) != std::future_status::ready) {
            SDL_Event event;
            // The mask takes only overlay requests out of SDL's queue and leaves other events,
            // such as a quit request, for the test to find. The overlay is made on the test's
            // thread, which also does the drawing, as SDL 1.2 expects of video calls.
            if (player.SDL.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT)) == 1)
                alloc_picture(&player, static_cast<VideoState*>(event.user.data1));
        }
        return queued.get();
    }
    // Reads four bytes per pixel, so it is right only for a 32-bit surface. The masks and shifts
    // come from the surface's format, which makes the result independent of its channel order.
    RGB Pixel(int x, int y) {
        const SDL_Surface* s = player.screen;
        const uint32_t p =
            *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4);
        const SDL_PixelFormat* f = s->format;
        return {static_cast<int>((p & f->Rmask) >> f->Rshift), static_cast<int>((p & f->Gmask) >> f->Gshift),
                static_cast<int>((p & f->Bmask) >> f->Bshift)};
    }
    // Luma of the picture at the queue's read position, without row padding, so that pixel (x, y)
    // is at y * w + x. A picture has to be queued, and its overlay made, before the call.
    std::vector<uint8_t> OverlayLuma() {
        const SDL_Overlay* bmp = frame_queue_peek(&is->pictq)->bmp.get();
        std::vector<uint8_t> luma;
        for (int y = 0; y < bmp->h; y++)
            luma.insert(luma.end(), bmp->pixels[0] + y * bmp->pitches[0],
                        bmp->pixels[0] + y * bmp->pitches[0] + bmp->w);
        return luma;
    }

    // Declared before the state, so that it is destroyed after it.
    TTestPlayer player;
    std::unique_ptr<VideoState> is;
};

void ExpectColour(RGB got, RGB want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

TEST_F(DisplayTest, PictureShowsItsColourWithBackgroundBordersBeside) {
    // By the full-range formulas, R = 120 + 1.402 * 22 = 151, G = 120 + 0.344 * 28 - 0.714 * 22 =
    // 114 and B = 120 - 1.772 * 28 = 70. The picture fills x 80 to 719, so columns 10 and 790
    // below lie in the borders.
    ASSERT_EQ(Queue(SolidFrame(64, 48, 120, 100, 150).get()), 0);
    video_display(&player, is.get());
    ASSERT_NE(player.screen, nullptr);
    EXPECT_EQ(player.screen->w, 800);
    EXPECT_EQ(player.screen->format->BitsPerPixel, 32);
    // Y 120, U 100, V 150 as SDL's software overlay converts it (full-range BT.601).
    ExpectColour(Pixel(400, 240), {151, 114, 70}, 4);
    ExpectColour(Pixel(10, 240), {0, 0, 255}, 0);
    ExpectColour(Pixel(790, 240), {0, 0, 255}, 0);
    const SDL_Rect shown = player.DisplayRect();
    EXPECT_EQ(shown.x, 80);
    EXPECT_EQ(shown.w, 640);
    EXPECT_EQ(player.VideoSize(), std::make_pair(64, 48));
}

// Limited-range pictures (and those that do not say, as the tool takes them)
// are shown as the media libraries' tool shows them, through SDL's software
// overlay, which takes samples as full range and BT.601; BT.709 pictures
// (and other matrices) with their own matrix.
struct RangeCase {
    // The samples and the colour tags of a one-colour picture, with the RGB expected on the
    // screen. The matrix stays unspecified unless a case names one.
    const char* name;
    uint8_t y, u, v;
    AVColorRange range;
    RGB shown;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
};
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class RangeTest : public DisplayTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, LimitedRangeIsShownAsTheToolShowsIt) {
    const RangeCase c = GetParam();
    AVFramePtr picture = SolidFrame(64, 48, c.y, c.u, c.v, -1, c.range);
    picture->colorspace = c.space;
    ASSERT_EQ(Queue(picture.get()), 0);
    video_display(&player, is.get());
    ExpectColour(Pixel(400, 240), c.shown, 4);
    int64_t pts = 0;
    const TBitmap frame = player.CurrentFrame(&pts);
    ASSERT_FALSE(frame.Empty());
    // The middle pixel of the snapshot, at four bytes per pixel in the order blue, green, red; the
    // indices below swap it back to RGB.
    const uint8_t* bgr = frame.Row(frame.Height / 2) + frame.Width / 2 * 4;
    ExpectColour({bgr[2], bgr[1], bgr[0]}, c.shown, 4); // the snapshot agrees with the screen
}

// Limited luma is stretched by 255 / 219, so 235 becomes 255 and 16 becomes 0. For the green of
// 142, 119, 76 the luma part is 126 * 1.164 = 146.7. Red is then 146.7 - 1.596 * 52 = 64, green
// 146.7 + 0.392 * 9 + 0.813 * 52 = 193, and blue 146.7 - 2.017 * 9 = 129. The same 16 tagged as
// full range stays a dark grey.
INSTANTIATE_TEST_SUITE_P(
    All, RangeTest,
    ::testing::Values(
        RangeCase{"LimitedBlack", 16, 128, 128, AVCOL_RANGE_MPEG, {0, 0, 0}},
        RangeCase{"LimitedWhite", 235, 128, 128, AVCOL_RANGE_MPEG, {255, 255, 255}},
        RangeCase{"LimitedGreen40C080", 142, 119, 76, AVCOL_RANGE_MPEG, {64, 193, 129}},
        RangeCase{"UnspecifiedIsLimited", 235, 128, 128, AVCOL_RANGE_UNSPECIFIED, {255, 255, 255}},
        RangeCase{"FullRangeUnchanged", 16, 128, 128, AVCOL_RANGE_JPEG, {16, 16, 16}},
        // 0x40C080 in each matrix and range, as the ffmpeg tool writes it.
        RangeCase{"Bt601Green40C080", 142, 119, 76, AVCOL_RANGE_MPEG, {64, 192, 128}, AVCOL_SPC_SMPTE170M},
        RangeCase{"Bt709Green40C080", 153, 113, 74, AVCOL_RANGE_MPEG, {64, 192, 128}, AVCOL_SPC_BT709},
        RangeCase{
            "Bt709FullRangeGreen40C080", 159, 111, 67, AVCOL_RANGE_JPEG, {64, 192, 128}, AVCOL_SPC_BT709},
        RangeCase{"Bt2020Green40C080", 148, 116, 74, AVCOL_RANGE_MPEG, {64, 192, 128}, AVCOL_SPC_BT2020_NCL},
        RangeCase{"Bt709Black", 16, 128, 128, AVCOL_RANGE_MPEG, {0, 0, 0}, AVCOL_SPC_BT709},
        RangeCase{"Bt709White", 235, 128, 128, AVCOL_RANGE_MPEG, {255, 255, 255}, AVCOL_SPC_BT709}),
    [](const auto& info) { return std::string(info.param.name); });

// An overlay that SDL converts (a hardware one, or a screen the player does
// not write) gets BT.601 samples: 0x40C080 of any matrix and range becomes the
// ffmpeg tool's BT.601 samples of it, in full range (SDL's software
// conversion) or in the picture's range (a hardware overlay), within the
// rounding of the source's 8-bit samples.
struct RemapCase {
    const char* name;
    TColourDetails from, to;
    uint8_t y, u, v;    // 0x40C080 as the tool writes it in `from`
    uint8_t ty, tu, tv; // and in `to`
};
void PrintTo(const RemapCase& c, std::ostream* os) {
    *os << c.name;
}

class RemapTest : public ::testing::TestWithParam<RemapCase> {};

TEST_P(RemapTest, SamplesBecomeThoseOfTheTargetMatrixAndRange) {
    const RemapCase c = GetParam();
    // 8x4 luma with 4x2 chroma is small enough to check every sample, so a row or column that the
    // remapping skips would show.
    AVFramePtr picture = SolidFrame(8, 4, c.y, c.u, c.v);
    remap_yuv(TPicture::FromFrame(*picture), 8, 4, make_yuv_remap(c.from, c.to));
    for (int plane = 0; plane < 3; plane++) {
        const int w = plane ? 4 : 8, h = plane ? 2 : 4;
        const int want = plane == 0 ? c.ty : plane == 1 ? c.tu : c.tv;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_NEAR(picture->data[plane][y * picture->linesize[plane] + x], want, 2)
                    << "plane " << plane << " at " << x << "," << y;
    }
}

constexpr TColourDetails kBt601Full{AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG};
constexpr TColourDetails kBt601Limited{AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG};

// From limited to full range within BT.601, luma goes from 142 to 126 * 255 / 219 = 147. Chroma is
// scaled around 128 by 255 / 224, so 119 becomes 118 and 76 becomes 69. Details left empty give
// this same result: they count as limited BT.601. BT470BG and SMPTE170M share one matrix, so the
// last case must leave the samples as they are.
INSTANTIATE_TEST_SUITE_P(
    All, RemapTest,
    ::testing::Values(
        RemapCase{
            "Bt709ToFull601", {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}, kBt601Full, 153, 113, 74, 147, 118, 69},
        RemapCase{"Bt709FullToFull601",
                  {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
                  kBt601Full,
                  159,
                  111,
                  67,
                  147,
                  118,
                  69},
        RemapCase{"Bt709ToLimited601",
                  {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
                  kBt601Limited,
                  153,
                  113,
                  74,
                  142,
                  119,
                  76},
        RemapCase{"Bt2020ToFull601",
                  {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
                  kBt601Full,
                  148,
                  116,
                  74,
                  147,
                  118,
                  69},
        RemapCase{"UnstatedToFull601", {}, kBt601Full, 142, 119, 76, 147, 118, 69},
        RemapCase{"Limited601Unchanged",
                  {AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
                  kBt601Limited,
                  142,
                  119,
                  76,
                  142,
                  119,
                  76}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayTest, StretchedAspectFillsTheWindow) {
    // A negative aspect means stretching to the whole window. Column 10, a border in the
    // unstretched case, then shows the picture's colour.
    player.AspectRatio = -1;
    ASSERT_EQ(Queue(SolidFrame(64, 48, 120, 100, 150).get()), 0);
    video_display(&player, is.get());
    const SDL_Rect shown = player.DisplayRect();
    EXPECT_EQ(shown.x, 0);
    EXPECT_EQ(shown.w, 800);
    EXPECT_EQ(shown.h, 480);
    ExpectColour(Pixel(10, 240), {151, 114, 70}, 4);
}

TEST_F(DisplayTest, WindowIsAtMost16383Wide) {
    player.ScreenWidth = 20000;
    // A height of 8 keeps the surface small: at four bytes per pixel the widest window takes about
    // half a megabyte.
    player.ScreenHeight = 8;
    ASSERT_EQ(video_open(&player, is.get(), false, nullptr), 0);
    EXPECT_EQ(player.screen->w, MAX_WINDOW_WIDTH);
    EXPECT_EQ(is->width, MAX_WINDOW_WIDTH);
}

TEST_F(DisplayTest, OddSizedPictureGetsAnEvenOverlay) {
    // The source frame keeps its odd size, and the queue entry and its overlay are both rounded
    // down to even.
    ASSERT_EQ(Queue(SolidFrame(641, 481, 120, 128, 128).get()), 0);
    const QueuedFrame* vp = frame_queue_peek(&is->pictq);
    EXPECT_EQ(vp->width, 640);
    EXPECT_EQ(vp->height, 480);
    EXPECT_EQ(vp->bmp->w, 640);
    EXPECT_EQ(vp->bmp->h, 480);
}

TEST_F(DisplayTest, FlipVerticalTurnsThePictureUpsideDown) {
    // The upper half has luma 50 and the lower half 200, so the first and last samples of the
    // overlay tell which way up it is.
    for (bool flip : {false, true}) {
        player.flip_vertical = flip;
        ASSERT_EQ(Queue(SolidFrame(64, 48, 50, 128, 128, 200).get()), 0);
        const auto luma = OverlayLuma();
        EXPECT_EQ(luma.front(), flip ? 200 : 50);
        EXPECT_EQ(luma.back(), flip ? 50 : 200);
        // Moves the read position on. Otherwise OverlayLuma would look at the first picture again
        // in the second round.
        frame_queue_next(&is->pictq); // shown
    }
}

TEST_F(DisplayTest, FailedOverlayIsReportedAndEndsTheWaitAndThePlayback) {
    // A lambda without captures converts to the plain function pointer that SDL's table holds.
    // Replaced here, it makes the overlay step fail while the rest of SDL still works.
    player.SDL.SDL_CreateYUVOverlay = [](int, int, Uint32, SDL_Surface*) -> SDL_Overlay* { return nullptr; };
    EXPECT_EQ(Queue(SolidFrame(64, 48, 120, 128, 128).get()), -1);
    // rfind with position 0 tests for a prefix. What follows it is SDL's own text, which is not
    // compared.
    EXPECT_EQ(player.LastError().rfind("SDL_CreateYUVOverlay() error: ", 0), 0u) << player.LastError();
    SDL_Event event;
    EXPECT_EQ(player.SDL.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(FF_QUIT_EVENT)), 1)
        << "the event loop is asked to end";
    EXPECT_EQ(player.CurrentState(), is.get()) << "the state is left to the event loop";
}

// The video thread waiting for its overlay while nobody makes it, until the
// overlay request is in SDL's queue.
class OverlayWaitTest : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        is->viddec.queue = &is->videoq; // the video decoder's, as decoder_init sets it
        // The thread blocks in queue_picture because, unlike Queue, nothing here answers its
        // request.
        queued =
            StartBlocked([this] { return queue_picture(&player, is.get(), frame.get(), 0, 0.04, -1, 1); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Zeroed, so that if the deadline passes without a request, data1 is still null and the
        // assertion below fails. The request is only peeked at and stays in SDL's queue, where a
        // test can take it out or check that it has been withdrawn.
        SDL_Event event{};
        while (player.SDL.SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT)) != 1 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(event.user.data1, is.get()) << "the overlay was asked for";
    }
    // The read thread closes the video stream.
    void AbortTheVideoQueue() { decoder_abort(&is->viddec, &is->pictq); }
    bool EndedInTime() {
        // The test:: prefix is needed because this member's name hides the free function. The
        // callback wakes a thread that waits on the picture queue.
        return test::EndedInTime(queued, [this] { frame_queue_signal(&is->pictq); });
    }
    // Gives 1 if at least one request is pending and 0 if there is none, and removes nothing.
    int PendingOverlayRequests() {
        SDL_Event event;
        return player.SDL.SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT));
    }

    // The blocked thread reads this frame until queue_picture returns, which is after SetUp has
    // ended, so it cannot be a local variable there.
    AVFramePtr frame = SolidFrame(64, 48, 120, 128, 128);
    std::future<int> queued;
};

// Here the request is still in SDL's queue when the abort comes. The waiting thread can withdraw
// it and leave at once with -1, and no request is left that would have an overlay made for a
// picture given up.
TEST_F(OverlayWaitTest, AbortOfTheVideoQueueEndsTheWaitAndTakesTheRequestBack) {
    AbortTheVideoQueue();
    EXPECT_TRUE(EndedInTime());
    EXPECT_EQ(queued.get(), -1);
    EXPECT_EQ(PendingOverlayRequests(), 0);
}

// After the abort, an overlay whose request the play thread took already is
// waited for until it is made, or until the state is aborted (the play thread
// leaving without making it).
struct OverlayEnd {
    // One way for the wait to end once the request has been taken; end runs on the test's thread.
    const char* name;
    void (*end)(TCustomPlayer& player, VideoState* is);
};
void PrintTo(const OverlayEnd& c, std::ostream* os) {
    *os << c.name;
}

class OverlayBeingMadeTest : public OverlayWaitTest, public ::testing::WithParamInterface<OverlayEnd> {};

TEST_P(OverlayBeingMadeTest, IsWaitedForAfterTheAbortUntilItsEnd) {
    SDL_Event event;
    // Taking the request out of the queue puts the test in the play thread's place: from here on
    // the video thread can no longer withdraw it.
    ASSERT_EQ(player.SDL.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT)), 1);
    AbortTheVideoQueue();
    // The abort alone must not end the wait, so running into the 100 ms timeout is the success
    // here. Afterwards the result is -1 in both cases, even where the overlay does get made,
    // because the queue has been aborted.
    EXPECT_EQ(queued.wait_for(100ms), std::future_status::timeout) << "the overlay being made is waited for";
    GetParam().end(player, is.get());
    EXPECT_TRUE(EndedInTime());
    EXPECT_EQ(queued.get(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OverlayBeingMadeTest,
    ::testing::Values(OverlayEnd{"ThePlayThreadMakesIt",
                                 [](TCustomPlayer& player, VideoState* is) { alloc_picture(&player, is); }},
                      OverlayEnd{"TheStateIsAborted",
                                 [](TCustomPlayer&, VideoState* is) { request_abort(is); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A subtitle rectangle of one palette entry.
struct TestSubtitle {
    // All index bytes are 1, so the whole rectangle has the colour ayuv, and entry 0 goes unused.
    // The rect points into this object's own index and palette: it must not outlive the object,
    // and a copy of the object would still point to the original's palette.
    TestSubtitle(int x, int y, int w, int h, uint32_t ayuv) : index(static_cast<size_t>(w * h), 1) {
        palette[1] = ayuv;
        rect.x = x;
        rect.y = y;
        rect.w = w;
        rect.h = h;
        rect.nb_colors = 2;
        rect.data[0] = index.data();
        rect.linesize[0] = w;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    }
    std::vector<uint8_t> index;
    uint32_t palette[2] = {0, 0};
    AVSubtitleRect rect{};
};

TEST(BlendTest, RectanglePartlyOutsideThePictureChangesNothingOutsideIt) {
    // A 64x48 picture inside larger planes: whatever lies outside it must stay.
    constexpr int W = 64, H = 48, Pitch = 96, Rows = 64;
    // Every plane has the full Pitch * Rows bytes, more than chroma needs, so that one pitch
    // serves all three.
    std::vector<uint8_t> y(Pitch * Rows, 16), u(Pitch * Rows, 128), v(Pitch * Rows, 128);
    TPicture pict;
    pict.data[0] = y.data();
    pict.data[1] = u.data();
    pict.data[2] = v.data();
    pict.linesize[0] = pict.linesize[1] = pict.linesize[2] = Pitch;
    // The rectangle would reach column 75 and row 61. Clipped to the picture it covers columns 55
    // to 63 and rows 41 to 47. Both starts are odd, so its edge falls inside 2x2 chroma blocks.
    TestSubtitle sub(55, 41, 20, 20, 0xFFEB8080); // opaque white, sticking out right and below
    blend_subrect(pict, &sub.rect, W, H);
    for (int row = 0; row < Rows; row++)
        for (int col = 0; col < Pitch; col++) {
            const bool inside = row >= 41 && row < H && col >= 55 && col < W;
            ASSERT_EQ(y[row * Pitch + col], inside ? 235 : 16) << col << "," << row;
        }
    for (int row = 0; row < Rows; row++)
        for (int col = 0; col < Pitch; col++)
            ASSERT_EQ(u[row * Pitch + col], 128) << "white keeps the chroma";
}

TEST(BlendTest, HalfTransparentRectangleBlendsHalfWay) {
    std::vector<uint8_t> y(16 * 16, 16), u(16 * 16, 128), v(16 * 16, 128);
    TPicture pict;
    pict.data[0] = y.data();
    pict.data[1] = u.data();
    pict.data[2] = v.data();
    pict.linesize[0] = pict.linesize[1] = pict.linesize[2] = 16;
    TestSubtitle sub(1, 1, 4, 4, 0x80EBF010); // half-opaque, V 16 U 240
    blend_subrect(pict, &sub.rect, 16, 16);
    // Alpha 0x80 is 128 of 255, so the sum is (2032 + 30080) / 255, which truncates to 125.
    EXPECT_EQ(y[1 * 16 + 1], (16 * 127 + 235 * 128) / 255);
    EXPECT_EQ(y[0], 16);
    // The block at chroma (1,1) is covered by all four pixels; (0,0) by one.
    EXPECT_EQ(u[1 * 16 + 1], ((128 << 2) * (255 - 128) + 4 * 240 * 128) / (255 << 2));
    // One covered pixel out of four leaves a quarter of the alpha, 128 / 4 = 32, so U moves only
    // from 128 to 142. The fully covered block above reaches 184.
    EXPECT_EQ(u[0], ((128 << 0) * (255 - 32) + 240 * 32) / 255);
}

TEST_F(DisplayTest, SubtitleIsBlendedOncePerPicture) {
    is->subtitle_st = &subtitleStream;
    TestSubtitle sub(8, 8, 16, 16, 0x80EB8080);
    // The test fills the queue slot itself, in place of the subtitle decoder. The slot is writable
    // until frame_queue_push hands it to the reader.
    QueuedFrame* sp = frame_queue_peek_writable(&is->subpq);
    sp->sub.num_rects = 1;
    AVSubtitleRect* rects[] = {&sub.rect};
    sp->sub.rects = rects;
    sp->pts = 0;
    sp->serial = is->subtitleq.serial;
    frame_queue_push(&is->subpq);
    ASSERT_EQ(Queue(SolidFrame(64, 48, 16, 128, 128).get()), 0);
    is->force_refresh = true;
    video_display(&player, is.get());
    const auto once = OverlayLuma();
    // The subtitle is blended into the overlay's own memory. A second blend would start from the
    // first one's result and move it further towards the subtitle's colour, which the nine repeats
    // below would reveal.
    EXPECT_NE(once[8 * 64 + 8], 16) << "blended";
    for (int i = 0; i < 9; i++)
        video_display(&player, is.get());
    EXPECT_EQ(OverlayLuma(), once);
    // Closing the state frees the subtitles in its queue. Both rects and sub live on this
    // function's stack, so they have to be detached before TearDown.
    sp->sub.num_rects = 0; // the rectangle belongs to the test
    sp->sub.rects = nullptr;
}

TEST(DefaultWindowTest, DefaultSizeIsThePictureAtItsAspectAndEven) {
    struct Case {
        int w, h;
        AVRational sar;
        int expected_w, expected_h;
    };
    // A sar of 16:15 widens 720 to 720 * 16 / 15 = 768, while an unknown one (0:1) leaves it at
    // 720. The odd 641x481 is rounded down to 640x480.
    for (Case c : {Case{640, 480, {1, 1}, 640, 480}, Case{720, 576, {16, 15}, 768, 576},
                   Case{720, 576, {0, 1}, 720, 576}, Case{641, 481, {1, 1}, 640, 480}}) {
        TCustomPlayer player;
        set_default_window_size(&player, c.w, c.h, c.sar);
        EXPECT_EQ(player.default_width, c.expected_w) << c.w << "x" << c.h;
        EXPECT_EQ(player.default_height, c.expected_h) << c.w << "x" << c.h;
    }
}

TEST(OverlayBorderTest, LastPixelOfEachRowIsRepeatedIntoThePadding) {
    // 6x4 luma with pitch 8, chroma 3x2 with pitch 4.
    std::vector<uint8_t> y(8 * 4), u(4 * 2), v(4 * 2);
    // Every luma byte starts with its own index, so a byte that is written wrongly can be told
    // from an untouched one.
    for (size_t i = 0; i < y.size(); i++)
        y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u.size(); i++)
        u[i] = v[i] = static_cast<uint8_t>(100 + i);
    Uint16 pitches[3] = {8, 4, 4};
    Uint8* pixels[3] = {y.data(), v.data(), u.data()};
    // An overlay put together by hand, so SDL need not be running. It only refers to the arrays
    // above, with V before U as in YV12.
    SDL_Overlay bmp{};
    bmp.w = 6;
    bmp.h = 4;
    bmp.planes = 3;
    bmp.pitches = pitches;
    bmp.pixels = pixels;
    // In luma row 1, byte 13 is the last pixel: its value is copied to byte 14, while byte 15
    // keeps 15. Chroma rows are three samples wide, so there sample 2 is copied to byte 3.
    duplicate_right_border_pixels(&bmp);
    for (int row = 0; row < 4; row++) {
        EXPECT_EQ(y[row * 8 + 6], y[row * 8 + 5]) << row;
        EXPECT_EQ(y[row * 8 + 7], row * 8 + 7) << "only the next byte";
    }
    for (int row = 0; row < 2; row++)
        EXPECT_EQ(u[row * 4 + 3], u[row * 4 + 2]) << row;
}

TEST_F(DisplayTest, RefusedVideoModeIsReported) {
    // Fails the opening of the window itself; the error has to reach LastError, and no half-open
    // screen may remain.
    player.SDL.SDL_SetVideoMode = [](int, int, int, Uint32) -> SDL_Surface* { return nullptr; };
    EXPECT_EQ(video_open(&player, is.get(), false, nullptr), -1);
    EXPECT_EQ(player.LastError(), "SDL: could not set video mode.");
    EXPECT_EQ(player.screen, nullptr);
}

// ---------------------------------------------------------------------------
// Sound as pictures

class AudioDisplayTest : public DisplayTest {
  protected:
    // The base set-up comes first, and its window size, background and video stream are then
    // overridden. This works because the window is opened only later, by the first video_display.
    void SetUp() override {
        DisplayTest::SetUp();
        player.ScreenWidth = 640;
        player.ScreenHeight = 480;
        player.background_color[2] = 0;
        is->video_st = nullptr;
        is->audio_st = &audioStream;
        is->audio_tgt.freq = 44100;
        av_channel_layout_default(is->audio_tgt.channel_layout.Ref(), 2);
        // 1 kHz in both channels, the newest samples just written.
        std::vector<int16_t> sine(2 * 44100 / 4);
        // The samples are interleaved, and i / 2 gives left and right the same value. The vector's
        // 22050 values are 11025 pairs, a quarter of a second at 44100 Hz.
        for (size_t i = 0; i < sine.size(); i++)
            sine[i] =
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * (i / 2) / 44100.0)));
        // The size is passed in bytes, two per sample.
        update_sample_display(is.get(), sine.data(), static_cast<int>(sine.size() * 2));
    }
    int WhitePixelsIn(int x) {
        int count = 0;
        for (int y = 0; y < 480; y++) {
            const RGB p = Pixel(x, y);
            count += p.r == 255 && p.g == 255 && p.b == 255;
        }
        return count;
    }
};

TEST_F(AudioDisplayTest, WavesDrawWhiteColumnsAndASeparatorPerChannel) {
    is->show_mode = TShowMode::Waves;
    video_display(&player, is.get());
    int columnsWithWave = 0;
    for (int x = 0; x < 640; x++)
        columnsWithWave += WhitePixelsIn(x) > 0;
    // Not all 640 columns are required, since where the sine crosses zero a column may have no
    // height at all.
    EXPECT_GT(columnsWithWave, 500);
    ExpectColour(Pixel(320, 240), {0, 0, 255}, 0);
    // The highest column is the amplitude's part of half a channel's height.
    int highest = 0;
    for (int x = 0; x < 640; x++)
        highest = std::max(highest, WhitePixelsIn(x));
    // Each channel has 240 rows. Evaluated in integers from left to right, 240 * 9 / 20 = 108,
    // times 12000 / 32768 gives 39, and doubled it is 78. The doubling is for the two channels,
    // which carry the same sine and so peak in the same column.
    EXPECT_NEAR(highest, 240 * 9 / 20 * 12000 / 32768 * 2, 4);
}

TEST_F(AudioDisplayTest, SpectrumPeaksAtTheToneBin) {
    is->show_mode = TShowMode::Rdft;
    video_display(&player, is.get());
    // 480 rows: a 1024-point transform, 43 Hz a bin, 1 kHz in bin 23.
    int brightestRow = -1, brightest = -1;
    for (int y = 0; y < 480; y++) {
        const RGB p = Pixel(0, y);
        // The first spectrum goes into column 0, with low frequencies at the bottom, so bin 23 is
        // looked for near row 457. Red alone serves as the measure of brightness.
        if (p.r > brightest) {
            brightest = p.r;
            brightestRow = y;
        }
    }
    EXPECT_NEAR(brightestRow, 480 - 23, 1);
    EXPECT_EQ(is->xpos, 1);
}

TEST_F(AudioDisplayTest, PauseFreezesTheSpectrumColumnAndTheWaveStart) {
    is->show_mode = TShowMode::Waves;
    video_display(&player, is.get());
    const int start = is->last_i_start;
    is->paused = true;
    // New samples of a constant value arrive during the pause. If the display still followed the
    // newest samples, the wave's start would move.
    std::vector<int16_t> more(4410, 1000);
    update_sample_display(is.get(), more.data(), static_cast<int>(more.size() * 2));
    video_display(&player, is.get());
    EXPECT_EQ(is->last_i_start, start);
    is->show_mode = TShowMode::Rdft;
    // Two drawings in the pause leave the column at 0. The single one after it advances the column
    // by exactly one, so the pause has not been made up for.
    video_display(&player, is.get());
    video_display(&player, is.get());
    EXPECT_EQ(is->xpos, 0);
    is->paused = false;
    video_display(&player, is.get());
    EXPECT_EQ(is->xpos, 1);
}

} // namespace
} // namespace rvn::test
