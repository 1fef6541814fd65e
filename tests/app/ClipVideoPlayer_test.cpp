// The clip window with the real player on a private X display: the picture
// plays in the panel, the points are set by clicks while it plays or paused
// and are the pictures on screen, a click on the track bar shows its place
// and plays on from there, and the window leaves no thread behind.

#include "app/ClipVideo.h"
#include "controls/MainThreadPump.h"
#include "controls/XPTrackBar.h"
#include "engine/CommLib.h"

#include "WindowTestSupport.h"

#include "support/MediaClips.h"
#include "support/TestSupport.h"
#include "support/XTest.h"
#include "support/Xvfb.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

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

// 25 fps with a key frame every 2 s, as cameras and encoders write them.
std::string KeyEveryTwoSecondsClip() {
    return rvn::test::MakeClip("clip-window-gop50.mp4",
                               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                               "-f lavfi -i sine=frequency=440:duration=4 -c:v libx264 -preset ultrafast "
                               "-g 50 -pix_fmt yuv420p -c:a aac -shortest");
}

// 8 s of 25 fps with sound and a single key frame, at the start: how phones,
// cameras and encoders write clips, only more so. testsrc2 prints the number
// of each frame into it.
std::string OneKeyFrameClip() {
    return rvn::test::MakeClip("clip-window-one-key.mp4",
                               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 "
                               "-f lavfi -i sine=frequency=440:duration=8 -c:v libx264 -preset ultrafast "
                               "-x264-params keyint=1000:min-keyint=1000:scenecut=0 -pix_fmt yuv420p "
                               "-c:a aac -shortest");
}
constexpr int64_t OneKeyFrameClipUs = 8000000;
constexpr int64_t FrameUs = 40000; // 25 fps

// Every frame of a clip as the ffmpeg tool decodes it, small, to tell which
// one the panel shows.
class TClipFrames {
  public:
    static constexpr int Width = 160;
    static constexpr int Height = 120;
    TClipFrames(const std::string& clip, const std::string& name) {
        const std::string raw = rvn::test::ReadWholeFile(rvn::test::MakeClip(
            name, "-i " + rvn::test::ShellQuote(clip) + " -vf scale=160:120 -f rawvideo -pix_fmt rgb24"));
        const size_t size = size_t{Width} * Height * 3;
        for (size_t at = 0; at + size <= raw.size(); at += size)
            frames_.emplace_back(raw.substr(at, size));
    }
    int Count() const { return static_cast<int>(frames_.size()); }
    // The number of the frame nearest to the picture (by the sum of squared
    // differences), -1 when there is none.
    int Nearest(const QImage& picture) const {
        const QImage small = picture.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB888);
        int best = -1;
        int64_t bestDistance = INT64_MAX;
        for (int n = 0; n < Count(); ++n) {
            int64_t distance = 0;
            for (int y = 0; y < Height; ++y) {
                const auto* row = reinterpret_cast<const unsigned char*>(small.constScanLine(y));
                const auto* frame = reinterpret_cast<const unsigned char*>(frames_[n].data()) + y * Width * 3;
                for (int x = 0; x < Width * 3; ++x) {
                    const int d = int{row[x]} - int{frame[x]};
                    distance += d * d;
                }
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = n;
            }
        }
        return best;
    }

  private:
    std::vector<std::string> frames_;
};

// The program's player, recording each position it reports to the window: the
// points are judged by what the player said when the click was handled.
class TRecordingPlayer : public rvn::TClipPlayer {
  public:
    TRecordingPlayer() : inner_(rvn::MakeClipPlayer()) {
        inner_->OnFileOpen = [this](int64_t duration) {
            if (OnFileOpen) OnFileOpen(duration);
        };
        inner_->OnPosition = [this](int64_t pts) {
            if (OnPosition) OnPosition(pts);
        };
        inner_->OnClick = [this] {
            if (OnClick) OnClick();
        };
    }
    ~TRecordingPlayer() override { inner_.reset(); }

    // The position the window last asked for, forgotten after TakeAsked.
    int64_t Asked() const { return asked_; }
    int64_t TakeAsked() { return std::exchange(asked_, -1); }
    // The position now, not counted as the window's question.
    int64_t Peek() const { return inner_->CurrentPTS(); }

    bool LoadAVLib(const std::string& folder) override { return inner_->LoadAVLib(folder); }
    bool Open(const std::string& fileName, QWidget* panel) override { return inner_->Open(fileName, panel); }
    bool Paused() const override { return inner_->Paused(); }
    void Pause() override { inner_->Pause(); }
    void Resume() override { inner_->Resume(); }
    void Seek(rvn::TSeekFlags flags, int64_t pts) override { inner_->Seek(flags, pts); }
    int64_t CurrentPTS() const override {
        asked_ = inner_->CurrentPTS();
        return asked_;
    }
    bool Mute() const override { return inner_->Mute(); }
    void SetMute(bool mute) override { inner_->SetMute(mute); }
    int AudioVolume() const override { return inner_->AudioVolume(); }
    void SetAudioVolume(int volume) override { inner_->SetAudioVolume(volume); }
    double PlaybackSpeed() const override { return inner_->PlaybackSpeed(); }
    void SetPlaybackSpeed(double speed) override { inner_->SetPlaybackSpeed(speed); }
    void SetSyncType(rvn::TSyncType syncType) override { inner_->SetSyncType(syncType); }
    std::pair<int, int> FrameRate() const override { return inner_->FrameRate(); }

  private:
    std::unique_ptr<rvn::TClipPlayer> inner_;
    mutable int64_t asked_ = -1;
};

// Runs the main thread's queues until the player has passed pts (microseconds).
bool WaitForPosition(rvn::TClipPlayer& player, int64_t pts) {
    return rvn::test::WaitUntil([&] { return player.CurrentPTS() >= pts; }, std::chrono::seconds(15));
}

const TClipFrames& OneKeyFrames() {
    static const TClipFrames frames(OneKeyFrameClip(), "clip-window-one-key.rgb");
    return frames;
}

const TClipFrames& KeyEveryTwoSecondsFrames() {
    static const TClipFrames frames(KeyEveryTwoSecondsClip(), "clip-window-gop50.rgb");
    return frames;
}

// A click as a person gives it, through the X server: the button held down a
// moment, while the window goes on taking the player's reports.
void ClickAndHold(const QPoint& global) {
    rvn::test::TXTest input(qgetenv("DISPLAY").toStdString());
    QVERIFY(input.Ok());
    input.MoveTo(global.x(), global.y());
    input.Press();
    QTest::qWait(150);
    input.Release();
}

// Saves the window as the screen shows it (the player's picture included) as
// <name>.png in $RAVELIN_SCREENSHOTS, when set.
void SaveScreenGrab(QWidget* form, const QString& name) {
    const QByteArray folder = qgetenv("RAVELIN_SCREENSHOTS");
    if (folder.isEmpty()) return;
    const QRect frame = form->frameGeometry();
    form->screen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}

// The number of the frame that the clip window's panel shows, among frames.
int ShownFrame(QWidget* form, const TClipFrames& frames) {
    QWidget* panel = form->findChild<QWidget*>("VideoPanel");
    const QPoint origin = panel->mapToGlobal(QPoint(0, 0));
    const QImage shown =
        form->screen()->grabWindow(0, origin.x(), origin.y(), panel->width(), panel->height()).toImage();
    // The picture fills the panel's height or width, in its own proportions.
    const double scale =
        std::min(double(panel->width()) / TClipFrames::Width, double(panel->height()) / TClipFrames::Height);
    const int width = int(TClipFrames::Width * scale), height = int(TClipFrames::Height * scale);
    const QRect picture((panel->width() - width) / 2, (panel->height() - height) / 2, width, height);
    return frames.Nearest(shown.copy(picture.adjusted(2, 2, -2, -2)));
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
        if (!skipReason_.empty()) RVN_NO_DISPLAY(skipReason_);
        pump_ = std::make_unique<rvn::TMainThreadPump>();
        clip_ = ToneClip();
    }
    void cleanupTestCase() { pump_.reset(); }

    void aPartIsMarkedWhileTheClipPlays() {
        auto* player = new TRecordingPlayer;
        auto form = MakeForm(clip_, player);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* total = form->findChild<QLabel*>("TotalLabel");
        const QString expectedTotal =
            "Total duration: " + QString::fromStdString(rvn::FormatMsecHMSZ(ProbedDurationMs(clip_)));
        QTRY_COMPARE_WITH_TIMEOUT(total->text(), expectedTotal, 15000);

        QVERIFY(WaitForPosition(form->VideoPlayer(), 1000000));
        player->TakeAsked();
        ClickLikeAMouse(form->findChild<QPushButton*>("StartBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(form->StartMs > 0, 5000);
        // The point is where the player was when the click was handled, after 1 s.
        const int64_t startReported = player->TakeAsked();
        QVERIFY2(startReported >= 1000000, qPrintable(QString::number(startReported)));
        QCOMPARE(form->StartMs, std::llround(startReported * 0.001));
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
        SaveScreenGrab(form.get(), "ClipWindow-playing");

        QVERIFY(WaitForPosition(form->VideoPlayer(), 3000000));
        player->TakeAsked();
        ClickLikeAMouse(form->findChild<QPushButton*>("EndBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(player->Asked() >= 0, 5000);
        const int64_t endReported = player->TakeAsked();
        QVERIFY2(endReported >= 3000000, qPrintable(QString::number(endReported)));
        ClickLikeAMouse(form->findChild<QPushButton*>("OKBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        QCOMPARE(form->result(), 1);
        QCOMPARE(form->StartMs, std::llround(startReported * 0.001));
        const int64_t lastMs = form->findChild<rvn::TXPTrackBar*>("Slider")->Max();
        QCOMPARE(form->EndMs, std::min<int64_t>(std::llround(endReported * 0.001), lastMs));
    }

    // Paused, the steps and a slider seek show their picture and move the
    // position; the points are the times of the pictures shown.
    void aPartIsMarkedWhilePaused() {
        auto* player = new TRecordingPlayer;
        auto form = MakeForm(KeyEveryTwoSecondsClip(), player);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(WaitForPosition(form->VideoPlayer(), 400000));
        ClickLikeAMouse(form->findChild<QPushButton*>("PlayBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(player->Paused(), 5000);
        auto* slider = form->findChild<rvn::TXPTrackBar*>("Slider");
        QCOMPARE(form->FrameStepMs(), 41);
        const int64_t frameUs = 40000;
        // The picture shown after a move: the player's position settles within
        // one frame of the slider.
        const auto settlesAtTheSlider = [&] {
            return QTest::qWaitFor(
                [&] { return std::llabs(player->Peek() - slider->Position() * int64_t{1000}) <= frameUs; },
                15000);
        };

        auto* right = form->findChild<QPushButton*>("RightBtn");
        for (int step = 0; step < 5; ++step) {
            const int64_t before = player->Peek();
            ClickLikeAMouse(right);
            QVERIFY2(QTest::qWaitFor([&] { return player->Peek() > before; }, 15000),
                     qPrintable(QStringLiteral("step %1: %2 at the slider's %3")
                                    .arg(step)
                                    .arg(player->Peek())
                                    .arg(slider->Position())));
        }
        QVERIFY(settlesAtTheSlider());
        player->TakeAsked();
        ClickLikeAMouse(form->findChild<QPushButton*>("StartBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(player->Asked() >= 0, 5000);
        const int64_t start = player->TakeAsked();
        QVERIFY2(std::llabs(start - slider->Position() * int64_t{1000}) <= frameUs,
                 qPrintable(QString::number(start)));

        // A seek by the slider: a click on its groove right of the thumb moves it a page on.
        const int before = slider->Position();
        const QPoint groove(slider->width() - 10, slider->height() / 2);
        const QPoint global = slider->mapToGlobal(groove);
        rvn::test::TXTest input(qgetenv("DISPLAY").toStdString());
        QVERIFY(input.Ok());
        input.Click(global.x(), global.y());
        QTRY_VERIFY_WITH_TIMEOUT(slider->Position() > before, 5000);
        QVERIFY(settlesAtTheSlider());
        player->TakeAsked();
        ClickLikeAMouse(form->findChild<QPushButton*>("EndBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(player->Asked() >= 0, 5000);
        const int64_t end = player->TakeAsked();
        QVERIFY2(end > start, qPrintable(QString::number(end)));
        QVERIFY(form->findChild<QLabel*>("WarningLabel")->isHidden());
        QVERIFY(player->Paused());
        form->repaint();
        SaveScreenGrab(form.get(), "ClipWindow-paused");

        ClickLikeAMouse(form->findChild<QPushButton*>("OKBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        QCOMPARE(form->result(), 1);
        QCOMPARE(form->StartMs, std::llround(start * 0.001));
        QCOMPARE(form->EndMs, std::llround(end * 0.001));
        // The times of pictures: whole frames of 40 ms.
        QCOMPARE(form->StartMs % 40, 0);
        QCOMPARE(form->EndMs % 40, 0);
    }

    // A click on the track bar, playing or after the end, shows the picture
    // of the clicked place (decoded from the one key frame at the start), and
    // play goes on from there.
    void aClickOnTheTrackBarShowsItsPlaceAndPlaysOn_data() {
        QTest::addColumn<bool>("afterTheEnd");
        QTest::newRow("while playing") << false;
        QTest::newRow("after the end") << true;
    }
    void aClickOnTheTrackBarShowsItsPlaceAndPlaysOn() {
        QFETCH(bool, afterTheEnd);
        const TClipFrames& frames = OneKeyFrames();
        auto* player = new TRecordingPlayer;
        auto form = MakeForm(OneKeyFrameClip(), player);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const int lastFrame = frames.Count() - 1;
        if (afterTheEnd) {
            QVERIFY(QTest::qWaitFor([&] { return ShownFrame(form.get(), frames) == lastFrame; }, 20000));
            QVERIFY(WaitForPosition(*player, lastFrame * FrameUs));
        } else {
            QVERIFY(WaitForPosition(*player, OneKeyFrameClipUs / 2 + 500000));
        }
        const int before = ShownFrame(form.get(), frames);

        auto* slider = form->findChild<rvn::TXPTrackBar*>("Slider");
        const QPoint quarter(11 + (slider->width() - 22) / 4, slider->height() / 2);
        const int64_t target = *slider->PositionAt(quarter) * int64_t{1000};
        QVERIFY2(std::llabs(target - OneKeyFrameClipUs / 4) < 100000, qPrintable(QString::number(target)));
        ClickAndHold(slider->mapToGlobal(quarter));
        // The picture there, or one that has played on from it for less than a second.
        int there = -1;
        const bool shown = QTest::qWaitFor(
            [&] {
                there = ShownFrame(form.get(), frames);
                return there * FrameUs >= target - FrameUs && there * FrameUs < target + 1000000;
            },
            15000);
        QVERIFY2(shown, qPrintable(QStringLiteral("frame %1 shown after a click at %2 us, %3 before")
                                       .arg(there)
                                       .arg(target)
                                       .arg(before)));
        SaveScreenGrab(form.get(),
                       afterTheEnd ? "ClipWindow-click-after-the-end" : "ClipWindow-click-playing");
        QVERIFY2(QTest::qWaitFor([&] { return ShownFrame(form.get(), frames) > there; }, 15000),
                 "play goes on from there");

        // Paused there, the start point is the picture on screen, from the clicked place on.
        ClickLikeAMouse(form->findChild<QPushButton*>("PlayBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(player->Paused(), 5000);
        player->TakeAsked();
        ClickLikeAMouse(form->findChild<QPushButton*>("StartBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(player->Asked() >= 0, 5000);
        const int64_t start = player->TakeAsked();
        QCOMPARE(start, ShownFrame(form.get(), frames) * FrameUs);
        QVERIFY2(start >= target - FrameUs && start < before * FrameUs, qPrintable(QString::number(start)));
        QCOMPARE(form->StartMs, start / 1000);
    }

    // The points are the times of the pictures on screen, not of the play
    // position a few milliseconds on: set after a pause, the start is the
    // first picture of the result and the end the one after its last.
    void thePointsAreThePicturesOnScreen() {
        auto* player = new TRecordingPlayer;
        auto form = MakeForm(KeyEveryTwoSecondsClip(), player);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        int64_t start = -1, end = -1;
        PointAfterAPause(*form, *player, 1000000, "StartBtn", start);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(form->StartMs, start / 1000);
        for (const int64_t at : {1800000, 2600000}) {
            PointAfterAPause(*form, *player, at, "EndBtn", end);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(form->EndMs, end / 1000);
        }
        ClickLikeAMouse(form->findChild<QPushButton*>("OKBtn"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        QCOMPARE(form->StartMs, start / 1000);
        QCOMPARE(form->EndMs, end / 1000);
    }

    void openingAndClosingLeavesNoThreadBehind() {
        Cycle(); // what stays loaded once (libraries, the X connection's threads)
        const int before = ThreadCount();
        for (int i = 0; i < 10; ++i)
            Cycle();
        QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), before, 5000);
    }

  private:
    // Plays to pts, pauses there and sets a point with button, as a person
    // does, then plays on: point is what the window took, which is the time
    // of the picture on screen.
    static void PointAfterAPause(rvn::TVideoClipForm& form, TRecordingPlayer& player, int64_t pts,
                                 const char* button, int64_t& point) {
        auto* playPause = form.findChild<QPushButton*>("PlayBtn");
        QVERIFY(WaitForPosition(player, pts));
        ClickLikeAMouse(playPause);
        QTRY_VERIFY_WITH_TIMEOUT(player.Paused(), 5000);
        player.TakeAsked();
        ClickLikeAMouse(form.findChild<QPushButton*>(button));
        QTRY_VERIFY_WITH_TIMEOUT(player.Asked() >= 0, 5000);
        point = player.TakeAsked();
        QCOMPARE(point, ShownFrame(&form, KeyEveryTwoSecondsFrames()) * FrameUs);
        ClickLikeAMouse(playPause);
        QTRY_VERIFY_WITH_TIMEOUT(!player.Paused(), 5000);
    }

    std::unique_ptr<rvn::TMainThreadPump> pump_;
    // player: null for the program's own.
    std::unique_ptr<rvn::TVideoClipForm> MakeForm(const std::string& file = {},
                                                  rvn::TClipPlayer* player = nullptr) {
        auto form = std::make_unique<rvn::TVideoClipForm>(nullptr, std::unique_ptr<rvn::TClipPlayer>(player));
        form->ExePath = QCoreApplication::applicationDirPath().toStdString() + "/";
        form->SourceFile = file.empty() ? clip_ : file;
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
