// The clip window with the real player on a private X display: the picture
// plays in the panel, the points are set by clicks while it plays, and the
// window leaves no thread behind.

#include "app/ClipVideo.h"
#include "controls/MainThreadPump.h"
#include "engine/CommLib.h"

#include "WindowTestSupport.h"

#include "support/MediaClips.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

// After Qt: Xlib defines words Qt uses.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// The clip's colour, RGB 48, 192, 80.
const QColor ClipColour(0x30, 0xc0, 0x50);

std::string ToneClip() {
    return rvn::test::MakeClip("clip-window-tone.mp4",
                               "-f lavfi -i color=c=0x30c050:size=320x240:rate=25:duration=4 "
                               "-f lavfi -i sine=frequency=440:duration=4 -c:v libx264 -preset ultrafast "
                               "-pix_fmt yuv420p -c:a aac -shortest");
}

// The duration the ffmpeg tool's prober gives, in milliseconds.
int64_t ProbedDurationMs(const std::string& file) {
    const std::string seconds = rvn::test::RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + rvn::test::ShellQuote(file));
    return std::llround(std::stod(seconds) * 1000);
}

// A click of the left mouse button in the middle of the widget, through the X server.
void ClickLikeAMouse(QWidget* widget) {
    const QPoint point = widget->mapToGlobal(widget->rect().center());
    ::Display* display = XOpenDisplay(nullptr);
    QVERIFY(display);
    XTestFakeMotionEvent(display, -1, point.x(), point.y(), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    XCloseDisplay(display);
}

// Runs the main thread's queues until the player has passed pts (microseconds).
bool WaitForPosition(rvn::TClipPlayer& player, int64_t pts) {
    return rvn::test::WaitUntil([&] { return player.CurrentPTS() >= pts; }, std::chrono::seconds(15));
}

int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class ClipVideoPlayerTest : public QObject {
    Q_OBJECT

  public:
    explicit ClipVideoPlayerTest(std::string skipReason) : skipReason_(std::move(skipReason)) {}

  private slots:
    void initTestCase() {
        if (!skipReason_.empty()) QSKIP(skipReason_.c_str());
        pump_ = std::make_unique<rvn::TMainThreadPump>();
        clip_ = ToneClip();
    }
    void cleanupTestCase() { pump_.reset(); }

    void aPartIsMarkedWhileTheClipPlays() {
        auto form = MakeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* total = form->findChild<QLabel*>("TotalLabel");
        const QString expectedTotal =
            "Total duration: " + QString::fromStdString(rvn::FormatMsecHMSZ(ProbedDurationMs(clip_)));
        QTRY_COMPARE_WITH_TIMEOUT(total->text(), expectedTotal, 15000);

        QVERIFY(WaitForPosition(form->VideoPlayer(), 1000000));
        ClickLikeAMouse(form->findChild<QPushButton*>("StartBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(form->StartMs > 0, 5000);
        // From the start point to the end of the file.
        auto* selected = form->findChild<QLabel*>("SelectedLabel");
        QVERIFY2(selected->text().startsWith("Selected: 00:00:0"), qPrintable(selected->text()));
        form->repaint(); // painted and flushed to the X server before the screenshot

        // The picture plays in the panel.
        QWidget* panel = form->findChild<QWidget*>("VideoPanel");
        const QRect area(panel->mapToGlobal(QPoint(0, 0)), panel->size());
        const QImage shown =
            form->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        QVERIFY2(Near(centre, ClipColour, 16), qPrintable(centre.name())); // scaled from 320 x 240
        const QByteArray folder = qgetenv("RAVELIN_SCREENSHOTS");
        if (!folder.isEmpty())
            form->screen()
                ->grabWindow(0, form->frameGeometry().x(), form->frameGeometry().y(),
                             form->frameGeometry().width(), form->frameGeometry().height())
                .save(QString::fromLocal8Bit(folder) + "/ClipWindow-playing.png");

        QVERIFY(WaitForPosition(form->VideoPlayer(), 3000000));
        ClickLikeAMouse(form->findChild<QPushButton*>("EndBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(form->EndMs > 0 && form->EndMs < 4000, 5000);
        ClickLikeAMouse(form->findChild<QPushButton*>("OKBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        QCOMPARE(form->result(), 1);
        QVERIFY2(std::abs(form->StartMs - 1000) <= 100, qPrintable(QString::number(form->StartMs)));
        QVERIFY2(std::abs(form->EndMs - 3000) <= 100, qPrintable(QString::number(form->EndMs)));
    }

    void openingAndClosingLeavesNoThreadBehind() {
        Cycle(); // what stays loaded once (libraries, the X connection's threads)
        const int before = ThreadCount();
        for (int i = 0; i < 10; ++i)
            Cycle();
        QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), before, 5000);
    }

  private:
    std::unique_ptr<rvn::TMainThreadPump> pump_;
    std::unique_ptr<rvn::TVideoClipForm> MakeForm() {
        auto form = std::make_unique<rvn::TVideoClipForm>(nullptr);
        form->ExePath = QCoreApplication::applicationDirPath().toStdString() + "/";
        form->SourceFile = clip_;
        return form;
    }

    void Cycle() {
        auto form = MakeForm();
        form->show();
        auto* total = form->findChild<QLabel*>("TotalLabel");
        QTRY_VERIFY_WITH_TIMEOUT(total->text().contains("00:00:04"), 15000);
        form->findChild<QPushButton*>("BitBtn1")->click();
        QVERIFY(!form->isVisible());
    }

    std::string skipReason_;
    std::string clip_;
};

int main(int argc, char** argv) {
    // SDL draws into a native X window: a private X server, a private home.
    const rvn::test::TXvfb server(24, 1024, 768);
    const std::string home = rvn::test::MakeTempDir();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    std::string skipReason;
    if (server.Running()) {
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        skipReason = "no X server: " + server.Error();
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ClipVideoPlayerTest test(skipReason);
        result = QTest::qExec(&test, argc, argv);
    }
    std::filesystem::remove_all(home);
    return result;
}

#include "ClipVideoPlayer_test.moc"
