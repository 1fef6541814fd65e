// The preview: the previewer's window work on the main thread, the preview
// flags, and the preview dispatch of a conversion.

#include "converter/Previewer.h"

#include <thread>

#include "converter/FFmpeg.h"
#include "converter/TaskTestSupport.h"
#include "support/LogCapture.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// Initialised at namespace scope, so the environment is registered before main can run the tests.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// What the windows of a test saw; touched on the main thread only.
struct TWindowLog {
    int made = 0;
    int destroyed = 0;
    // Stays true only while no window was made, painted or destroyed off the main thread. One
    // wrong call clears it for the rest of the test.
    bool onMainThread = true;
    std::vector<std::string> captions;
    std::vector<int> widths;
    std::function<void()> close;   // the user's close box of the last window
    std::function<void()> onPaint; // runs inside each paint
};

// Stands in for a real window and reports into a log owned by the fixture. The log must outlive
// the window, because the destructor still writes to it.
class TFakeWindow : public TPreviewWindow {
  public:
    TFakeWindow(TWindowLog& log, std::function<void()> closed) : log_(log) {
        ++log_.made;
        // A newer window overwrites this callback, so windows.close() acts on the window made
        // last.
        log_.close = std::move(closed);
        log_.onMainThread = log_.onMainThread && IsMainThread();
    }
    ~TFakeWindow() override {
        ++log_.destroyed;
        log_.onMainThread = log_.onMainThread && IsMainThread();
    }
    void Paint(const TBitmap& bitmap, const std::string& caption) override {
        log_.onMainThread = log_.onMainThread && IsMainThread();
        log_.captions.push_back(caption);
        log_.widths.push_back(bitmap.Width);
        // Runs after the caption is recorded but before Paint returns, so a thread waiting for
        // this paint is still waiting.
        if (log_.onPaint) log_.onPaint();
    }

  private:
    TWindowLog& log_;
};

// Makes the test's own thread the main thread and installs a factory of fake windows. Previewers
// live in the test body or a derived fixture, so they are gone before the window log is.
class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMainThread();
        SetPreviewWindowFactory([this](std::function<void()> closed) {
            return std::make_unique<TFakeWindow>(windows, std::move(closed));
        });
        bitmap.SetSize(64, 48, 32);
    }
    // The factory captures this fixture, so it must not stay installed after the test.
    void TearDown() override { SetPreviewWindowFactory({}); }

    // Runs fn on another thread while this (main) thread runs the calls it queues.
    void OnWorker(const std::function<void()>& fn) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            fn();
            done = true;
        });
        // The wait has to pump the main thread's queue: fn may block until a window call it queued
        // has run here, and a plain join would then deadlock.
        const bool returned = WaitUntil([&] { return done.load(); });
        if (!returned) worker.detach(); // stuck: the test fails, the process ends soon
        ASSERT_TRUE(returned);
        worker.join();
    }

    TWindowLog windows;
    TBitmap bitmap;
};

// The time is in microseconds and is rounded to milliseconds: 83456789 is 1 min 23.456789 s, hence
// 23.457.
TEST_F(PreviewTest, ShowPaintsOnTheMainThreadWithTheTimeAsCaption) {
    TPreviewer previewer;
    bool shown = false;
    OnWorker([&] { shown = previewer.Show(bitmap, 83456789); });
    EXPECT_TRUE(shown);
    EXPECT_EQ(windows.made, 1);
    EXPECT_EQ(windows.captions, std::vector<std::string>{"00:01:23.457"});
    EXPECT_TRUE(windows.onMainThread);
}

TEST_F(PreviewTest, AClosedWindowStaysClosed) {
    TPreviewer previewer;
    EXPECT_TRUE(previewer.Show(bitmap, 0));
    windows.close();
    EXPECT_FALSE(previewer.Show(bitmap, 40000));
    EXPECT_TRUE(previewer.Closed());
    EXPECT_EQ(windows.captions.size(), 1u) << "nothing painted after the close";
    EXPECT_EQ(windows.made, 1);
}

TEST_F(PreviewTest, WithoutAWindowMakerPreviewsAreDropped) {
    SetPreviewWindowFactory({});
    TPreviewer previewer;
    EXPECT_FALSE(previewer.Show(bitmap, 0));
    EXPECT_TRUE(previewer.Closed());
}

TEST_F(PreviewTest, ThePreviewerFreesItsWindowOnTheMainThread) {
    auto previewer = std::make_unique<TPreviewer>();
    EXPECT_TRUE(previewer->Show(bitmap, 0));
    // The last owner lets go on the worker, so the window's destructor has to be carried over to
    // the main thread, where the fake checks it.
    OnWorker([&] { previewer.reset(); });
    EXPECT_EQ(windows.destroyed, 1);
    EXPECT_TRUE(windows.onMainThread);
}

TEST_F(PreviewTest, ClearingTheWindowFlagFreesTheWindowAndSettingItAgainOpensANewOne) {
    TPreviewState state;
    state.SetFlags({.Window = true, .Bitmap = false});
    EXPECT_TRUE(state.Previewer()->Show(bitmap, 0));
    state.SetFlags({});
    EXPECT_EQ(windows.destroyed, 1);

    state.SetFlags({.Window = true, .Bitmap = false});
    EXPECT_TRUE(state.Previewer()->Show(bitmap, 0));
    windows.close();
    // The flag was already set, yet setting it again drops the window the user closed. That makes
    // two destroyed, and the next Show makes the third.
    state.SetFlags({.Window = true, .Bitmap = false});
    EXPECT_EQ(windows.destroyed, 2) << "the closed one goes";
    EXPECT_TRUE(state.Previewer()->Show(bitmap, 0));
    EXPECT_EQ(windows.made, 3);
}

class PreviewDispatchTest : public PreviewTest {
  protected:
    void SetUp() override {
        PreviewTest::SetUp();
        // Time moves only when a test changes now, so the interval is tested without sleeping.
        task.Clock = [this] { return now.load(); };
        task.OnPreviewBitmap = [this](TCustomFFmpeg&, const TBitmap& shown, int frameNumber, int64_t pts) {
            EXPECT_EQ(shown.Width, 64);
            bitmapEvents.push_back({frameNumber, pts});
        };
    }
    // Size and format must match the frame from GreyFrame(), which is 64x48 YUV420P by default.
    void Dispatch(int frameNumber, int64_t pts, TCustomFFmpeg& target) {
        DispatchPreview(target, TPicture::FromFrame(*frame), AV_PIX_FMT_YUV420P, {}, 64, 48, false, pts,
                        frameNumber);
    }
    void Dispatch(int frameNumber, int64_t pts) { Dispatch(frameNumber, pts, task); }

    TCustomFFmpeg task;
    // Atomic because the clock may be read on the worker thread, as in the lock test.
    std::atomic<int64_t> now{5000000};
    AVFramePtr frame = GreyFrame();
    std::vector<std::pair<int, int64_t>> bitmapEvents;
};

TEST_F(PreviewDispatchTest, PreviewsComeAtMostOncePerInterval) {
    task.SetPreviewFlags({.Window = false, .Bitmap = true});
    task.Preview.Interval = 100000;
    // A preview needs more than the interval since the last one shown. 5100000 is exactly 100000
    // after the first and is dropped, 5100001 passes, and the next must then be later than
    // 5200001. Frames 1, 4 and 6 remain.
    const int64_t times[] = {5000000, 5050000, 5100000, 5100001, 5150000, 5200002};
    int number = 0;
    for (int64_t time : times) {
        now = time;
        Dispatch(++number, time);
    }
    const std::vector<std::pair<int, int64_t>> expected{{1, 5000000}, {4, 5100001}, {6, 5200002}};
    EXPECT_EQ(bitmapEvents, expected);
}

TEST_F(PreviewDispatchTest, WithBothFlagsOnlyTheBitmapEventIsServed) {
    task.SetPreviewFlags({.Window = true, .Bitmap = true});
    Dispatch(1, 0);
    EXPECT_EQ(bitmapEvents.size(), 1u);
    EXPECT_EQ(windows.made, 0);
}

// The bitmap flag alone does not claim the frame: with no callback to serve, it goes to the
// window.
TEST_F(PreviewDispatchTest, WithoutABitmapCallbackTheWindowShowsTheFrame) {
    task.OnPreviewBitmap = nullptr;
    task.SetPreviewFlags({.Window = true, .Bitmap = true});
    Dispatch(1, 1500000);
    EXPECT_EQ(windows.captions, std::vector<std::string>{"00:00:01.500"});
}

// Show fails without a factory, and the dispatcher answers by clearing the flag, so later frames
// do not try again.
TEST_F(PreviewDispatchTest, HeadlessTheWindowPreviewIsSwitchedOff) {
    SetPreviewWindowFactory({});
    task.SetPreviewFlags({.Window = true, .Bitmap = false});
    Dispatch(1, 0);
    EXPECT_FALSE(task.Preview.Flags().Window);
}

TEST_F(PreviewDispatchTest, ClosingTheWindowStopsThePreviewsOfThatConversionOnly) {
    TCustomFFmpeg other;
    other.Clock = [this] { return now.load(); };
    task.SetPreviewFlags({.Window = true, .Bitmap = false});
    other.SetPreviewFlags({.Window = true, .Bitmap = false});
    Dispatch(1, 0);
    Dispatch(1, 0, other);
    ASSERT_EQ(windows.made, 2);
    // The other task dispatched second, so its window is the one that close belongs to.
    windows.close(); // the other task's window

    // Moves past the interval for both tasks, so a missing paint can only come from the closed
    // window.
    now += 200000;
    Dispatch(2, 200000);
    Dispatch(2, 200000, other);
    EXPECT_TRUE(task.Preview.Flags().Window);
    EXPECT_FALSE(other.Preview.Flags().Window);
    EXPECT_EQ(windows.destroyed, 1);
    // One paint from each task before the close, then one more from the task whose window is still
    // open.
    EXPECT_EQ(windows.captions.size(), 3u);
}

TEST_F(PreviewDispatchTest, ThePreviewLockIsFreeWhileTheWindowPaints) {
    task.SetPreviewFlags({.Window = true, .Bitmap = false});
    // The main thread changes the flags while the conversion thread waits for
    // the paint: that takes the lock.
    windows.onPaint = [this] {
        task.SetPreviewFlags({.Window = true, .Bitmap = task.Preview.Flags().Bitmap});
    };
    // Dispatching from a worker is essential. If it held the lock during the paint, the main
    // thread would block in SetPreviewFlags while the worker waited for that same paint, and the
    // test would hang.
    OnWorker([this] { Dispatch(1, 0); });
    EXPECT_EQ(windows.captions.size(), 1u);
}

TEST_F(PreviewDispatchTest, AFailedConversionSwitchesThatPreviewOff) {
    LogCapture log;
    task.SetPreviewFlags({.Window = false, .Bitmap = true});
    // Called directly because Dispatch() fixes the format. VAAPI frames live in hardware surfaces
    // that the software scaler cannot read, so no conversion context can be made and the callback
    // is not reached.
    DispatchPreview(task, TPicture::FromFrame(*frame), AV_PIX_FMT_VAAPI, {}, 64, 48, false, 0, 1);
    EXPECT_TRUE(bitmapEvents.empty());
    EXPECT_FALSE(task.Preview.Flags().Bitmap);
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Cannot initialize the toRGB conversion context"));
}

} // namespace
} // namespace rvn::test
