/*
 * Runs the clip window against a scripted player, so that its handling of points, slider, mute and
 * stepping can be checked without decoding a video. TClip shows the window and waits until it has
 * asked the player to open the file; a scenario then plays the player's part by calling the
 * callbacks the window has set, and clicks the window's controls. What the window does in return
 * is read from the fake's call log, from the controls and from the form's public fields. Player
 * times are in microseconds, while the form's points and the slider are in milliseconds. Time
 * stands still unless a scenario moves the clock.
 */
#include "app/ClipVideo.h"

#include "controls/XPTrackBar.h"

#include "WindowTestSupport.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <functional>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

using rvn::TSeekFlag;
using rvn::TSeekFlags;
using rvn::TVideoClipForm;
using rvn::TXPTrackBar;

constexpr int64_t FourSecondsUs = 4000000;

// A player that records what the window asks of it.
class TFakePlayer : public rvn::TClipPlayer {
  public:
    // The log, in call order. The getters and SetAudioVolume leave no entry, so a check on the
    // volume has to read Volume instead.
    QStringList Calls;
    bool IsPaused = false;
    // A negative position means that none is known yet; the point buttons then set nothing.
    int64_t Position = -1;
    bool Muted = false;
    // The top of the player's own volume scale, 0 to 128, which the window's 0 to 100 is mapped
    // onto.
    int Volume = 128;
    double Speed = 1.0;
    // 0/0 stands for a file without a frame rate; the window then steps by 43 ms.
    std::pair<int, int> Rate{0, 0};

    // A real player's stop delivers the reports it has queued: they must not
    // reach a window that is going.
    ~TFakePlayer() override {
        // The window owns the player, so this runs while the window itself is being destroyed. A
        // callback that is still set here would run into a half-destroyed form.
        if (OnPosition) OnPosition(2000000);
        if (OnFileOpen) OnFileOpen(FourSecondsUs);
    }

    bool LoadAVLib(const std::string& folder) override {
        Calls << "LoadAVLib " + QString::fromStdString(folder);
        return true;
    }
    // The panel's object name goes into the log too, so one comparison checks both the file and
    // the place where it is to be shown.
    bool Open(const std::string& fileName, QWidget* panel) override {
        Calls << "Open " + QString::fromStdString(fileName) + " in " + panel->objectName();
        return true;
    }
    bool Paused() const override { return IsPaused; }
    void Pause() override {
        Calls << "Pause";
        IsPaused = true;
    }
    void Resume() override {
        Calls << "Resume";
        IsPaused = false;
    }
    // The flag words are added in a fixed order, backward before any, so a given pair of flags has
    // one spelling: "Seek backward any 2041000". A seek with neither flag reads "Seek 1500000".
    void Seek(TSeekFlags flags, int64_t pts) override {
        QString text = "Seek";
        if (flags.Has(TSeekFlag::sfBackward)) text += " backward";
        if (flags.Has(TSeekFlag::sfAny)) text += " any";
        Calls << text + " " + QString::number(pts);
    }
    int64_t CurrentPTS() const override { return Position; }
    bool Mute() const override { return Muted; }
    void SetMute(bool mute) override {
        Calls << QStringLiteral("Mute %1").arg(mute);
        Muted = mute;
    }
    int AudioVolume() const override { return Volume; }
    void SetAudioVolume(int volume) override { Volume = volume; }
    double PlaybackSpeed() const override { return Speed; }
    void SetPlaybackSpeed(double speed) override {
        Calls << QStringLiteral("Speed %1").arg(speed);
        Speed = speed;
    }
    // Logged as the enum's number: the scenarios expect 2 for slow motion and 0 for normal speed.
    void SetSyncType(rvn::TSyncType syncType) override {
        Calls << QStringLiteral("Sync %1").arg(static_cast<int>(syncType));
    }
    std::pair<int, int> FrameRate() const override { return Rate; }

    // Hands over the log and empties it in one step, so the next check sees just the calls made
    // after this one.
    QStringList Take() { return std::exchange(Calls, {}); }
    // Leaves the log as it is: seeks add up until the next Take, and a scenario can compare a
    // whole series at once.
    QStringList Seeks() const { return Calls.filter(QStringLiteral("Seek")); }
};

// The duration a scenario gets by default; on the slider it becomes a maximum of 4000.
constexpr int64_t FourSeconds = 4000000;

// The window on a fake player, shown and opened, the clock under the test's hand.
struct TClip {
    // Declared before Form because members are initialised in this order and Form's initialiser
    // takes this pointer. Form owns the player; this is a plain view of it, good for as long as
    // Form lives.
    TFakePlayer* Player = new TFakePlayer;
    TVideoClipForm Form{nullptr, std::unique_ptr<rvn::TClipPlayer>(Player)};
    // Milliseconds, read by the window through Form.Now. That lambda holds this object's address,
    // so a TClip must stay where it was built.
    int64_t Clock = 100000;

    // The fields are set before show() because the window takes its settings in when it is shown.
    // The file is not opened within show() itself but from the event loop, which is why the
    // constructor waits for the Open entry. ExePath ends in a slash, as the library folder's name
    // is appended to it directly.
    TClip(bool mute = false, int volume = 100) {
        Form.ExePath = "/opt/rvn/";
        Form.SourceFile = "/v/clip.mp4";
        Form.Mute = mute;
        Form.Volume = volume;
        Form.Now = [this] { return Clock; };
        Form.show();
        QTRY_VERIFY(Player->Calls.contains("Open /v/clip.mp4 in VideoPanel"));
    }
    // Plays the player's report that the file is open, then drops the calls logged so far. A
    // scenario that wants to see what the window does on opening must call OnFileOpen itself.
    void Opened(int64_t duration = FourSeconds) {
        Player->OnFileOpen(duration);
        Player->Take();
    }
    // A position report while playing: moves the slider.
    void PlayAt(int64_t pts) {
        // Position is set along with the report because the two are used differently: the report
        // moves the slider, while the point buttons ask for CurrentPTS. Setting Position alone
        // gives a player that has moved on without telling the window.
        Player->Position = pts;
        Player->OnPosition(pts);
    }
    TXPTrackBar* Slider() { return Form.findChild<TXPTrackBar*>("Slider"); }
    TXPTrackBar* Volume() { return Form.findChild<TXPTrackBar*>("VolumeSlider"); }
    QToolButton* MuteBtn() { return Form.findChild<QToolButton*>("MuteBtn"); }
    QLabel* Selected() { return Form.findChild<QLabel*>("SelectedLabel"); }
    QLabel* Total() { return Form.findChild<QLabel*>("TotalLabel"); }
    // click() runs the button's handler before it returns, so the result can be checked on the
    // next line without waiting.
    void Click(const char* button) { Form.findChild<QPushButton*>(button)->click(); }
};

using TScenario = std::function<void(TClip&)>;

} // namespace

// Lets a scenario travel through the test table, which keeps its cells as meta-type values. The
// macro has to stand outside any namespace and before the first use of the type in a table.
Q_DECLARE_METATYPE(TScenario)

class ClipVideoTest : public QObject {
    Q_OBJECT

  private slots:
    // The other tests find controls by object name. A control without its name would give them a
    // null pointer, and a name used twice might give them the wrong control.
    void everyControlHasItsMembersName() {
        TClip clip;
        const TVideoClipForm& form = clip.Form;
        rvn::test::VerifyEachFoundOnce({RVN_VIDEO_CLIP_CONTROLS(RVN_COUNT_NAMED)});
    }

    void theWindowHasItsControls() {
        TClip clip;
        clip.Opened();
        QCOMPARE(clip.Form.windowTitle(), QStringLiteral("Select a part of this video"));
        QCOMPARE(clip.Form.findChild<QWidget*>("VideoPanel")->size(), QSize(768, 432));
        const QList<std::pair<const char*, const char*>> hints{
            {"PlayBtn", "Plays or pauses a video"},
            {"SpeedBtn", "Switches between a normal and slow speed of video playback"},
            {"LeftBtn", "Go to the previous frame(s)"},
            {"RightBtn", "Go to the next frame(s)"},
            {"StartBtn", "Sets the start point"},
            {"EndBtn", "Sets the end point"},
            {"OKBtn",
             "Confirms that the currently selected part of this video will be included in the result"},
            {"BitBtn1", "Closes this window without any changes"}};
        for (const auto& [name, hint] : hints)
            QCOMPARE(clip.Form.findChild<QPushButton*>(name)->toolTip(), QString::fromLatin1(hint));
        QCOMPARE(clip.Form.findChild<QPushButton*>("OKBtn")->text(), QStringLiteral("Done."));
        QCOMPARE(clip.MuteBtn()->toolTip(), QStringLiteral("Mute"));
        QCOMPARE(clip.Volume()->toolTip(), QStringLiteral("Volume"));
        QCOMPARE(clip.Volume()->Max(), 100);
        // 4000000 us become 4000 steps of a millisecond each, and a page of 1000 is one second.
        QCOMPARE(clip.Slider()->Max(), 4000);
        QCOMPARE(clip.Slider()->PageSize(), 1000);
        clip.PlayAt(1500000);
        clip.Player->Position = 1500000;
        clip.Click("StartBtn");
        clip.PlayAt(2700000);
        clip.Click("EndBtn");
        // Lets the pending repaints run, so that the picture shows the selection from 1500 to 2700
        // ms.
        QApplication::processEvents();
        rvn::test::SaveScreenshot(&clip.Form, QStringLiteral("ClipWindow"));
    }

    // Each row carries its whole scenario as a function, and theClipLogic runs it on a new window,
    // so no row depends on another.
    void theClipLogic_data() {
        QTest::addColumn<TScenario>("scenario");
        // The lambda is wrapped in TScenario because the table checks a cell's type against its
        // column, and a bare lambda has a type of its own.
        QTest::newRow("end not after start: the window says so and stays") << TScenario([](TClip& c) {
            c.Opened();
            auto* warning = c.Form.findChild<QLabel*>("WarningLabel");
            QVERIFY(warning->isHidden());
            c.PlayAt(2000000);
            c.Click("StartBtn");
            // A start at 2000 ms without an end is no conflict, since the selection then runs to
            // the end of the file at 4000.
            QVERIFY(warning->isHidden());
            c.PlayAt(1000000);
            c.Click("EndBtn");
            QVERIFY(!warning->isHidden());
            QCOMPARE(warning->text(),
                     QStringLiteral("The end point is not after the start point: set them again."));
            // With 2000 to 1000 ms selected, the button must not close the window, so the user can
            // still set the points again.
            c.Click("OKBtn");
            QVERIFY(c.Form.isVisible());
            rvn::test::SaveScreenshot(&c.Form, QStringLiteral("ClipWindow-reversed"));
            // A new end after the start mends it.
            c.PlayAt(3000000);
            c.Click("EndBtn");
            QVERIFY(warning->isHidden());
            c.Click("OKBtn");
            QCOMPARE(c.Form.result(), 1);
            QCOMPARE(c.Form.StartMs, 2000);
            QCOMPARE(c.Form.EndMs, 3000);
        });
        QTest::newRow("end not after start, cancelled: no selection") << TScenario([](TClip& c) {
            c.Opened();
            c.PlayAt(2000000);
            c.Click("StartBtn");
            c.PlayAt(1000000);
            c.Click("EndBtn");
            // 2 is the result of closing without confirming, the same as from BitBtn1 or Escape. A
            // reversed selection is not handed back: both points return to 0, which means no
            // selection.
            c.Form.done(2);
            QCOMPARE(c.Form.StartMs, 0);
            QCOMPARE(c.Form.EndMs, 0);
        });
        QTest::newRow("start without end: the end is the duration") << TScenario([](TClip& c) {
            c.Opened();
            // 1000400 us are not a whole number of milliseconds; the point becomes 1000.
            c.PlayAt(1000400);
            c.Click("StartBtn");
            QCOMPARE(c.Slider()->SelStart(), 1000);
            QCOMPARE(c.Slider()->SelEnd(), 4000);
            c.Click("OKBtn");
            QCOMPARE(c.Form.StartMs, 1000);
            QCOMPARE(c.Form.EndMs, 4000);
        });
        QTest::newRow("the end never passes the duration") << TScenario([](TClip& c) {
            c.Opened();
            c.PlayAt(1000000);
            c.Click("StartBtn");
            // Set without a report, so the slider stays at 1000 while the button reads 4300 ms,
            // which is cut to the duration of 4000.
            c.Player->Position = 4300000; // a last frame reported past the container's duration
            c.Click("EndBtn");
            QCOMPARE(c.Form.EndMs, 4000);
            // Closing this way keeps a valid selection; just the reversed one is cleared.
            c.Form.done(2);
            QCOMPARE(c.Form.StartMs, 1000);
            QCOMPARE(c.Form.EndMs, 4000);
        });
        QTest::newRow("no points before a position is known") << TScenario([](TClip& c) {
            c.Opened();
            // Both points stay 0, and the label reads that as the whole file, not as an empty
            // selection.
            c.Player->Position = -1;
            c.Click("StartBtn");
            c.Click("EndBtn");
            QCOMPARE(c.Form.StartMs, 0);
            QCOMPARE(c.Form.EndMs, 0);
            QCOMPARE(c.Selected()->text(), QStringLiteral("Selected: all"));
        });
        QTest::newRow("a given selection is kept and sought") << TScenario([](TClip& c) {
            c.Form.StartMs = 1500;
            c.Form.EndMs = 2500;
            // TClip has already shown the window, so it is hidden and shown again for the new
            // points to be in place at a show.
            c.Form.hide();
            c.Form.show(); // the opener sets the points before showing
            // Called directly because Opened would empty the log, and with it the seek to the
            // start point. That seek carries no flags, unlike the ones made with the slider and
            // the step buttons.
            c.Player->OnFileOpen(FourSeconds);
            QCOMPARE(c.Player->Seeks(), QStringList{"Seek 1500000"});
            QCOMPARE(c.Slider()->SelStart(), 1500);
            QCOMPARE(c.Slider()->SelEnd(), 2500);
            QCOMPARE(c.Selected()->text(), QStringLiteral("Selected: 00:00:01.000"));
        });
        QTest::newRow("dragging holds the position reports") << TScenario([](TClip& c) {
            c.Opened();
            c.PlayAt(1000000);
            QCOMPARE(c.Slider()->Position(), 1000);
            // The user takes the thumb and drags it to the right.
            TXPTrackBar* slider = c.Slider();
            // The style is asked where it draws the thumb for position 1000 of 0 to 4000, so the
            // press lands on the thumb and not on the groove, whatever style is in use.
            QStyleOptionSlider option;
            option.initFrom(slider);
            option.orientation = Qt::Horizontal;
            option.minimum = slider->Min();
            option.maximum = slider->Max();
            option.sliderPosition = option.sliderValue = slider->Position();
            const QPoint thumb =
                slider->style()
                    ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
                    .center();
            QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
            // A move in the middle of a drag: no button has changed, but the left one is among
            // those held down.
            QMouseEvent move(QEvent::MouseMove, QPointF(thumb + QPoint(300, 0)),
                             slider->mapToGlobal(thumb + QPoint(300, 0)), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(slider, &move);
            QVERIFY(slider->isSliderDown());
            const int dragged = slider->Position();
            // Makes sure that the thumb is away from 2000, where the next report points; otherwise
            // the check after it could pass although the report had moved the slider.
            QVERIFY(dragged > 2000);
            c.PlayAt(2000000);
            QCOMPARE(slider->Position(), dragged);
            QVERIFY(c.Player->Seeks().isEmpty()); // nothing is sought while the thumb is held
            QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(300, 0));
            QVERIFY(!slider->isSliderDown());
            // Letting go gives a single seek, with the slider's milliseconds turned into the
            // player's microseconds.
            QCOMPARE(c.Player->Seeks(),
                     QStringList{QStringLiteral("Seek backward any %1").arg(dragged * 1000)});
            // Exactly 500 ms after the seek a report is still ignored; at 501 ms the slider
            // follows again, here to 3100.
            c.Clock += 500;
            c.PlayAt(2100000);
            QCOMPARE(c.Slider()->Position(), dragged);
            c.Clock += 1;
            c.PlayAt(3100000);
            QCOMPARE(c.Slider()->Position(), 3100);
        });
        QTest::newRow("a click on the bar seeks once, at its release, where it was clicked")
            << TScenario([](TClip& c) {
                   c.Opened();
                   c.PlayAt(3000000);
                   TXPTrackBar* slider = c.Slider();
                   // A quarter of the way along the width left after 11 pixels at each end: on a
                   // slider 422 pixels wide, x is 11 + 400 / 4 = 111. That is about 1000 ms here.
                   const QPoint quarter(11 + (slider->width() - 22) / 4, slider->height() / 2);
                   const int clicked = *slider->PositionAt(quarter);
                   // Keeps the clicked place well away from 3000, so that a slider still at the
                   // old place cannot be taken for one that has moved.
                   QVERIFY(clicked < 2000);
                   QTest::mousePress(slider, Qt::LeftButton, {}, quarter);
                   // The press already moves the slider; the player hears of it at the release.
                   QCOMPARE(slider->Position(), clicked);
                   // A report of the old place while the button is held: the
                   // bar keeps the user's place, and nothing is sought yet.
                   c.PlayAt(3040000);
                   QCOMPARE(slider->Position(), clicked);
                   QVERIFY(c.Player->Seeks().isEmpty());
                   QTest::mouseRelease(slider, Qt::LeftButton, {}, quarter);
                   QCOMPARE(c.Player->Seeks(),
                            QStringList{QStringLiteral("Seek backward any %1").arg(clicked * 1000)});
                   // Reports of the old place still on their way change nothing
                   // for half a second; then the bar follows the player again.
                   c.PlayAt(3080000);
                   QCOMPARE(slider->Position(), clicked);
                   c.Clock += 501;
                   // Half a second of play after the clicked place, so the slider has to stand 500
                   // further on.
                   c.PlayAt(clicked * 1000 + 500000);
                   QCOMPARE(slider->Position(), clicked + 500);
               });
        QTest::newRow("paused, reports change nothing") << TScenario([](TClip& c) {
            c.Opened();
            c.Click("PlayBtn");
            c.PlayAt(2000000);
            // The report of 2000 ms came while paused, so the slider has not left 0.
            QCOMPARE(c.Slider()->Position(), 0);
            c.Click("PlayBtn");
            // Compares the first two entries alone; whatever the window asks after resuming is
            // left open.
            QCOMPARE(c.Player->Take().mid(0, 2), (QStringList{"Pause", "Resume"}));
        });
        QTest::newRow("the last half second is silent, then the user's setting returns")
            << TScenario([](TClip& c) {
                   c.Opened();
                   // 400 ms are left, which is inside the silent stretch. The mute button stays
                   // unchecked because this silence is the window's and not the user's choice.
                   c.PlayAt(3600000);
                   QVERIFY(c.Player->Muted);
                   QVERIFY(c.Form.AutoMuted());
                   QVERIFY(!c.MuteBtn()->isChecked());
                   c.PlayAt(3100000); // less than a second before the end
                   QVERIFY(c.Player->Muted);
                   // 1100 ms are left. Silence starts within half a second of the end but lifts
                   // once more than a second is left, so at 3100000, with 900 ms to go, it still
                   // held.
                   c.PlayAt(2900000);
                   QVERIFY(!c.Player->Muted);
                   QVERIFY(!c.Form.AutoMuted());
               });
        QTest::newRow("auto-mute returns to a muted choice") << TScenario([](TClip& c) {
            c.MuteBtn()->click();
            c.Opened();
            QVERIFY(c.Player->Muted);
            c.PlayAt(3800000);
            // Far from the end the window gives up its own mute, but what returns is the user's
            // setting, and that is muted.
            c.PlayAt(1000000);
            QVERIFY(c.Player->Muted);
            QVERIFY(!c.Form.AutoMuted());
        });
        QTest::newRow("slow motion is silent") << TScenario([](TClip& c) {
            c.Opened();
            c.Click("SpeedBtn");
            // The whole log is compared, so the order counts as well: the sound goes off before
            // the speed drops to 0.2.
            QCOMPARE(c.Player->Take(), (QStringList{"Mute 1", "Speed 0.2", "Sync 2"}));
            // A report this far from the end would lift the silence of the last half second; in
            // slow motion it must not bring the sound back.
            c.PlayAt(1000000);
            QVERIFY(c.Player->Muted);
            // The mute button while slow changes only the volume control.
            c.MuteBtn()->click();
            QVERIFY(c.Player->Muted);
            QVERIFY(!c.Volume()->isEnabled());
            c.MuteBtn()->click();
            QVERIFY(c.Volume()->isEnabled());
            c.Click("SpeedBtn");
            // There is no "Mute 0" among these calls: returning to normal speed leaves the player
            // muted, and the next position report restores the sound.
            QCOMPARE(c.Player->Take(), (QStringList{"Speed 1", "Sync 0"}));
            c.PlayAt(1100000);
            QVERIFY(!c.Player->Muted);
        });
        QTest::newRow("steps: 41 ms at 25 fps") << TScenario([](TClip& c) {
            c.Player->Rate = {25, 1};
            c.Opened();
            // A frame lasts 1000 / 25 = 40 ms, and the step is one millisecond longer.
            QCOMPARE(c.Form.FrameStepMs(), 41);
            c.PlayAt(2000000);
            c.Click("PlayBtn");
            c.Player->Take();
            c.Click("RightBtn");
            c.Click("LeftBtn");
            c.Click("LeftBtn");
            // No report arrives between the clicks, so each step starts from where the last one
            // left the slider: 2000 + 41 = 2041, then 2000, then 1959.
            QCOMPARE(c.Player->Seeks(), (QStringList{"Seek backward any 2041000", "Seek backward any 2000000",
                                                     "Seek backward any 1959000"}));
        });
        QTest::newRow("steps: 43 ms without a rate") << TScenario([](TClip& c) {
            c.Opened();
            QCOMPARE(c.Form.FrameStepMs(), 43);
            c.Click("PlayBtn");
            c.Player->Take();
            c.Click("RightBtn");
            QCOMPARE(c.Player->Seeks(), QStringList{"Seek backward any 43000"});
        });
        QTest::newRow("steps: a second while playing") << TScenario([](TClip& c) {
            c.Player->Rate = {30000, 1001};
            c.Opened();
            // 1001 / 30000 s is 33.4 ms, which gives a step of 34. It is not used below, because
            // the clip is playing and a step is then a full second.
            QCOMPARE(c.Form.FrameStepMs(), 34); // 33.4 ms a frame
            c.PlayAt(2000000);
            c.Click("RightBtn");
            c.Click("LeftBtn");
            c.Click("LeftBtn");
            // The second seek goes to 2000 and not to 1000: steps count from the slider, which the
            // first one moved to 3000, although the player still says 2000.
            QCOMPARE(c.Player->Seeks(), (QStringList{"Seek backward any 3000000", "Seek backward any 2000000",
                                                     "Seek backward any 1000000"}));
        });
        QTest::newRow("one open across activations and shows") << TScenario([](TClip& c) {
            // Losing and regaining the focus, or being hidden and shown again, must not load the
            // library or open the file a second time.
            QApplication::setActiveWindow(&c.Form);
            QWidget other;
            other.show();
            QApplication::setActiveWindow(&other);
            QApplication::setActiveWindow(&c.Form);
            c.Form.hide();
            c.Form.show();
            QApplication::processEvents();
            QCOMPARE(c.Player->Calls.filter("Open").size(), 1);
            QCOMPARE(c.Player->Calls.filter("LoadAVLib"), QStringList{"LoadAVLib /opt/rvn/RVNLib"});
        });
        QTest::newRow("duration 0: nothing to select or seek") << TScenario([](TClip& c) {
            c.Opened(0);
            QCOMPARE(c.Slider()->Max(), 0);
            QVERIFY(!c.Slider()->SliderVisible());
            c.PlayAt(1000000);
            c.Click("RightBtn");
            // Called directly, since there is no visible thumb to drag: even the slider's own
            // handler must not seek in a file without length.
            c.Form.SliderChange();
            QVERIFY(c.Player->Seeks().isEmpty());
            QCOMPARE(c.Selected()->text(), QStringLiteral("Selected: nil"));
        });
        QTest::newRow("unknown duration: nothing to select or seek") << TScenario([](TClip& c) {
            // FFmpeg's mark for an unknown time is the lowest 64-bit number. Taken as a length it
            // would give a negative range, so the window has to treat it like a duration of 0.
            c.Opened(AV_NOPTS_VALUE);
            QCOMPARE(c.Slider()->Max(), 0);
            QVERIFY(!c.Slider()->SliderVisible());
            c.Click("RightBtn");
            QVERIFY(c.Player->Seeks().isEmpty());
        });
        QTest::newRow("labels") << TScenario([](TClip& c) {
            c.Opened();
            QCOMPARE(c.Total()->text(), QStringLiteral("Total duration: 00:00:04.000"));
            QCOMPARE(c.Selected()->text(), QStringLiteral("Selected: all"));
            // Bold type marks a real part; "all" and "nil" are both in normal weight.
            QVERIFY(!c.Selected()->font().bold());
            c.PlayAt(1000000);
            c.Click("StartBtn");
            c.PlayAt(3000000);
            c.Click("EndBtn");
            QCOMPARE(c.Selected()->text(), QStringLiteral("Selected: 00:00:02.000"));
            QVERIFY(c.Selected()->font().bold());
            // An end at 500 ms lies before the start at 1000, so the length is shown as "nil" and
            // not as a negative time.
            c.PlayAt(500000);
            c.Click("EndBtn");
            QCOMPARE(c.Selected()->text(), QStringLiteral("Selected: nil"));
            QVERIFY(!c.Selected()->font().bold());
        });
        QTest::newRow("volume 0..100 is the player's 0..128") << TScenario([](TClip& c) {
            QCOMPARE(c.Player->Volume, 128);
            QCOMPARE(c.Volume()->Position(), 100);
            // Setting the slider from code reaches the player just as a drag does: 50 * 128 / 100
            // = 64.
            c.Volume()->SetPosition(50);
            QCOMPARE(c.Player->Volume, 64);
            c.Click("BitBtn1");
            QCOMPARE(c.Form.result(), 2);
            // The volume is handed back even when the window is closed without confirming.
            QCOMPARE(c.Form.Volume, 50);
        });
        QTest::newRow("mute and volume are taken back") << TScenario([](TClip& c) {
            c.Opened();
            c.MuteBtn()->click();
            QVERIFY(c.Player->Muted);
            QVERIFY(!c.Volume()->isEnabled());
            // The key press needs an active window, so the test waits for the activation first.
            c.Form.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&c.Form));
            QTest::keyClick(&c.Form, Qt::Key_Escape);
            QCOMPARE(c.Form.result(), 2);
            QVERIFY(!c.Form.isVisible());
            QVERIFY(c.Form.Mute);
            QCOMPARE(c.Form.Volume, 100);
        });
        QTest::newRow("a click on the picture toggles playing") << TScenario([](TClip& c) {
            c.Opened();
            QTest::mouseClick(c.Form.findChild<QWidget*>("VideoPanel"), Qt::LeftButton);
            QTest::mouseClick(c.Form.findChild<QWidget*>("VideoPanel"), Qt::LeftButton);
            // The whole log again: each click gives one call and nothing besides.
            QCOMPARE(c.Player->Take(), (QStringList{"Pause", "Resume"}));
        });
    }
    void theClipLogic() {
        QFETCH(TScenario, scenario);
        TClip clip;
        // A failed check inside the scenario returns from the lambda alone, so anything added
        // after this line would still run.
        scenario(clip);
    }

    // Built without TClip, whose constructor waits for the very Open call that must not come here.
    // show() leaves the opening to the event loop, and done(2) comes before the loop has run;
    // processEvents then gives a leftover request its chance to fire.
    void aWindowClosedBeforeItsFileOpenedPlaysNothing() {
        auto* player = new TFakePlayer;
        TVideoClipForm form(nullptr, std::unique_ptr<rvn::TClipPlayer>(player));
        form.SourceFile = "/v/clip.mp4";
        form.show();
        form.done(2);
        QApplication::processEvents();
        QVERIFY(player->Calls.filter("Open").isEmpty());
    }

    void theSettingsComeInWithTheShow() {
        // Opened is not called, so the checks show that the settings reach the player and the
        // controls before any duration is known. The volume is set to 64 even though the player is
        // muted and the volume control is disabled.
        TClip clip(true, 50);
        QVERIFY(clip.Player->Muted);
        QVERIFY(clip.MuteBtn()->isChecked());
        QVERIFY(!clip.Volume()->isEnabled());
        QCOMPARE(clip.Player->Volume, 64);
        QCOMPARE(clip.Volume()->Position(), 50);
    }
};

// Creates the application object before the test object and runs the slots; no widget can be made
// without it.
QTEST_MAIN(ClipVideoTest)
#include "ClipVideo_test.moc"
