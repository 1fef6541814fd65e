// A player drawing into its host widget on a real (private) X display: the
// picture reaches the window, resizes and stops are followed, a click focuses.

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "controls/MainThreadPump.h"
#include "controls/PlayerHostWidget.h"
#include "player/FFPlay.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

// After Qt: Xlib defines words Qt uses.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace rvn;

namespace {

// The clip's colour, RGB 96, 128, 160.
const QColor ClipColour(0x60, 0x80, 0xa0);

// The clip is 4:3 and runs for 75 frames, 3 seconds at 25 a second. Its colour passes through YUV
// and a lossy encoder, so the tests compare it with a tolerance and not for equality.
std::string SolidClip() {
    return test::MakeClip("host-solid-6080a0.mp4",
                          "-f lavfi -i color=c=0x6080a0:size=320x240:rate=25:duration=3 "
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// What the X server shows of the widget's window.
QImage Grab(const TPlayerHostWidget& widget) {
    // Reads the pixels from the screen by window id. QWidget::grab() would have Qt paint the
    // widget anew and miss what the player draws into the native window.
    return widget.screen()->grabWindow(widget.winId()).toImage();
}

// Compares channel by channel and leaves out alpha. Against ClipColour with a tolerance of 8, red
// may be 88 to 104, green 120 to 136 and blue 152 to 168.
bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A press and release of the left button at a point of the screen, as the X
// server gets it from a mouse.
bool ClickOnScreen(const QPoint& point) {
    ::Display* display = XOpenDisplay(nullptr);
    // A null name makes Xlib take the server from DISPLAY; the result is null when it can't
    // connect.
    if (!display) return false;
    // The pointer has to move first, since a button event goes to wherever the pointer is. Screen
    // -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(display, -1, point.x(), point.y(), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    // Xlib buffers requests, and this sends them off. Qt gets the click later through its event
    // loop, so the caller has to wait for the effect.
    XFlush(display);
    XCloseDisplay(display);
    return true;
}

QString Describe(const QColor& c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

// One player serves all the tests, while init() gives each test a new widget tied to it. A test
// shows the widget, opens the clip in it and waits on positions_ as the sign that playback moves
// on, before it looks at pixels or sizes.
class PlayerHostWidgetTest : public QObject {
    Q_OBJECT

  public:
    explicit PlayerHostWidgetTest(std::string skipReason) : skipReason_(std::move(skipReason)) {}

  private slots:
    void initTestCase() {
        if (!skipReason_.empty()) RVN_NO_DISPLAY(skipReason_);
        pump_ = std::make_unique<TMainThreadPump>();
        QVERIFY2(player_.LoadAVLib("", true), player_.LastError().c_str());
        player_.AudioDriver = TAudioDriver::adDummy;
        // Counts the calls and ignores the position itself.
        player_.OnPosition = [this](void*, int64_t) { positions_++; };
        clip_ = SolidClip();
    }

    void init() {
        // The widget knows its player before a test calls Open, and the count starts at zero so
        // that a threshold such as 5 refers to this test's playback.
        widget_ = std::make_unique<TPlayerHostWidget>();
        widget_->SetPlayer(&player_);
        positions_ = 0;
    }

    // Runs after a failed test too. A failed check returns before the test's own Stop, and the
    // widget's end then closes the file for the next test.
    void cleanup() { widget_.reset(); }

    // Frees the pump while player_ still exists; left to the destructor, it would go after the
    // player, as it is declared first.
    void cleanupTestCase() { pump_.reset(); }

    void theClipsColourShowsInTheMiddleOfTheWidget() {
        Show(320, 240);
        QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
        // Five positions show that playback is under way, so the grab doesn't catch a window that
        // has no picture yet.
        QTRY_VERIFY_WITH_TIMEOUT(positions_ >= 5, 10000);
        const QImage shown = Grab(*widget_);
        // Saved ahead of the check, so the picture is there to look at when the check fails.
        shown.save(QString::fromStdString(test::FixtureDir() + "/host-widget-320x240.png"));
        const QColor centre = shown.pixelColor(160, 120);
        QVERIFY2(Near(centre, ClipColour, 8), qPrintable(Describe(centre)));
        player_.Stop(true);
    }

    void aWiderWidgetGetsSideBars() {
        Show(640, 360);
        QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(positions_ >= 5, 10000);
        QCOMPARE(player_.ScreenWidth.load(), 640);
        const QImage shown = Grab(*widget_);
        shown.save(QString::fromStdString(test::FixtureDir() + "/host-widget-640x360.png"));
        // 4:3 in 640x360: 480 wide, 80 pixels of bar on each side.
        QVERIFY2(Near(shown.pixelColor(320, 180), ClipColour, 8),
                 qPrintable(Describe(shown.pixelColor(320, 180))));
        // x = 40 is the middle of the left bar, columns 0 to 79; x = 600 below is the middle of
        // the right one, 560 to 639.
        QVERIFY2(Near(shown.pixelColor(40, 180), Qt::black, 8),
                 qPrintable(Describe(shown.pixelColor(40, 180))));
        QVERIFY2(Near(shown.pixelColor(600, 180), Qt::black, 8),
                 qPrintable(Describe(shown.pixelColor(600, 180))));
        player_.Stop(true);
    }

    void aResizeWhilePlayingResizesThePicture() {
        Show(320, 240);
        QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(positions_ >= 2, 10000);
        widget_->resize(480, 360);
        // The new size reaches the player after resize() has returned, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(player_.ScreenWidth.load(), 480, 5000);
        QCOMPARE(player_.ScreenHeight.load(), 360);
        // Counting on from here asks for positions after the resize: with 2 so far, the wait ends
        // at 5.
        const int shown = positions_;
        QTRY_VERIFY_WITH_TIMEOUT(positions_ >= shown + 3, 10000); // playing on at the new size
        const QImage grabbed = Grab(*widget_);
        // (400, 300) lies outside the old 320x240, so a remnant of the earlier picture can't pass
        // for the new one.
        QVERIFY2(Near(grabbed.pixelColor(400, 300), ClipColour, 8),
                 qPrintable(Describe(grabbed.pixelColor(400, 300))));
        player_.Stop(true);
    }

    void tenOpensAndStopsEachStopWithinASecond() {
        Show(320, 240);
        for (int cycle = 0; cycle < 10; cycle++) {
            QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
            // Taken after Open, so the limit covers Stop alone. There is no wait for a position in
            // between, which puts the stop right at the start of playback.
            const auto start = std::chrono::steady_clock::now();
            player_.Stop(true);
            const auto took = std::chrono::steady_clock::now() - start;
            QVERIFY2(took < std::chrono::seconds(1), qPrintable(QString("cycle %1").arg(cycle)));
            QVERIFY(!player_.FileOpen());
        }
    }

    void aClickFocusesTheWidgetAndSaysSo() {
        Show(320, 240);
        QSignalSpy clicked(widget_.get(), &TPlayerHostWidget::clicked);
        QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
        // Without focus beforehand, the focus found below must come from the click.
        QVERIFY(!widget_->hasFocus());
        // XTest takes screen coordinates, so the widget's point is mapped first.
        QVERIFY(ClickOnScreen(widget_->mapToGlobal(QPoint(100, 100))));
        QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(widget_->hasFocus(), 5000);
        player_.Stop(true);
    }

    void destroyingTheWidgetWhilePlayingStopsThePlayerFirst() {
        Show(320, 240);
        QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(positions_ >= 2, 10000);
        // No Stop comes before this. FileOpen is read straight afterwards without waiting, so the
        // widget's destructor must have stopped the player by the time it returns.
        widget_.reset();
        QVERIFY(!player_.FileOpen());
        // The player still works for a new window.
        init();
        Show(320, 240);
        QVERIFY2(player_.Open(clip_, widget_.get(), false), player_.LastError().c_str());
        player_.Stop(true);
    }

  private:
    std::unique_ptr<TMainThreadPump> pump_;
    // Waits until the window is really on the screen, as drawing and grabbing need it there. A
    // failed check in here marks the test as failed but returns from Show alone.
    void Show(int width, int height) {
        widget_->resize(width, height);
        widget_->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget_.get()));
    }

    std::string skipReason_;
    // Declared before widget_, so it is destroyed after the widget that refers to it.
    TRARiraro player_;
    std::unique_ptr<TPlayerHostWidget> widget_;
    std::atomic<int> positions_{0};
    std::string clip_;
};

int main(int argc, char** argv) {
    // SDL draws into a native X window: a private X server, a private home.
    const test::TXvfb server(24, 800, 600);
    const std::string home = test::MakeTempDir();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    // Has to come before QApplication, which connects to the display in its constructor. The
    // result is empty when the tests can run.
    const std::string skipReason = server.UseForQt();
    int result = 0;
    {
        // The inner block ends the test object first and the application second, both before the
        // home directory is removed and while the X server still runs.
        QApplication app(argc, argv);
        PlayerHostWidgetTest test(skipReason);
        result = QTest::qExec(&test, argc, argv);
    }
    std::filesystem::remove_all(home);
    return result;
}

#include "PlayerHostWidget_test.moc"
