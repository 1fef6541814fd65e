// The main window's commands and status: the status line, lamps and command
// states, the questions before a run, the after-compression power action and
// keep-awake, the close query during a run, and the window's stored settings.

#include "app/Main.h"

#include "app/InfoCBox.h"
#include "controls/TB97Ctls.h"
#include "controls/TB97Tlbr.h"
#include "engine/StrRes.h"

#include "MainFormTestSupport.h"
#include "support/FakePowerBackend.h"
#include "support/FakeTools.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>
#include <optional>

using rvn::TComprState;
using rvn::TInfoCBoxForm;
using rvn::test::EngineSelection;
using rvn::test::FileCount;
using rvn::test::FileState;
using rvn::test::TMainFormScope;

namespace {

// Answers every product message box that shows, while the object lives, and
// notes the texts shown.
class TBoxAnswers {
  public:
    // Polls instead of hooking the boxes: a modal box blocks the test inside its own event loop,
    // and this timer still fires there. The first answer goes to the product's TInfoCBoxForm, the
    // second to plain QMessageBox questions. The object must be created before the call that may
    // ask, or that call would wait for a click that does not come.
    explicit TBoxAnswers(int infoAnswer, QMessageBox::StandardButton questionAnswer = QMessageBox::No) {
        // The lambda holds a plain pointer to this object. That holds good because the timer is a
        // member: it goes with the object, and its connection goes with it.
        QObject::connect(&timer_, &QTimer::timeout, [this, infoAnswer, questionAnswer] {
            QWidget* modal = QApplication::activeModalWidget();
            // A box that is already modal but not yet shown is left for the next tick.
            if (!modal || !modal->isVisible()) return;
            if (auto* box = qobject_cast<TInfoCBoxForm*>(modal)) {
                // The text is read before done() ends the box, so each answered box leaves one
                // entry even when it closes at once.
                Texts << box->findChild<QLabel*>("TextLabel")->text();
                box->done(infoAnswer);
            } else if (auto* question = qobject_cast<QMessageBox*>(modal)) {
                Texts << question->text();
                // button() gives null when the box has no such standard button. A message with OK
                // alone therefore falls through to done(), and the test does not hang on it.
                if (QAbstractButton* button = question->button(questionAnswer))
                    button->click();
                else // a box with OK alone
                    question->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    // In the order shown, so tests can check both how many boxes came and which came first.
    QStringList Texts;

  private:
    QTimer timer_;
};

// Flushes at once, so that a window that opens the settings with a store of its own finds the
// value. QVERIFY in a helper returns from the helper alone: a failed flush marks the test failed,
// but the caller runs on.
void WriteSetting(const std::string& name, bool value) {
    rvn::TSettingsStore store(rvn::ProgramKey);
    store.WriteBool("", name, value);
    QVERIFY(store.Flush());
}

// 30 seconds at 25 frames a second are 750 frames, which leaves room to pause, resume and stop
// within one run.
QString LongClip() {
    return QString::fromStdString(rvn::test::MakeClip("main-long-320x240.mp4",
                                                      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=30 "
                                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
}

// 150 frames: enough for a run that can be watched while it goes on, yet short enough to be
// converted to its end.
QString MediumClip() {
    return QString::fromStdString(rvn::test::MakeClip("main-medium-320x240.mp4",
                                                      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 "
                                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
}

// Long enough for a stop to come well before its end on any machine.
QString TwoMinuteClip() {
    return QString::fromStdString(rvn::test::MakeClip(
        "main-long-120s-320x240.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=120 "
                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
}

QString ShortClip() {
    return QString::fromStdString(rvn::test::StandardClip("h264-aac.mp4"));
}

// A copy of the clip in a folder of the test's own, so that results land there.
QString CopyInto(const QString& clip, const QString& folder) {
    // QFile::copy does not overwrite, so a copy left at the same path has to go first. The file
    // name is kept, because the tests derive the name of the result from it.
    const QString copy = folder + "/" + QFileInfo(clip).fileName();
    QFile::remove(copy);
    QFile::copy(clip, copy);
    return copy;
}

// Looks the action up by its object name, and gives null for a name the window does not have.
// Callers use the pointer directly, so renaming an action in the window means changing the string
// here too.
QAction* Action(rvn::TMainForm& form, const char* name) {
    return form.findChild<QAction*>(name);
}

rvn::TMainStatusBar& StatusBar(rvn::TMainForm& form) {
    return *form.findChild<rvn::TMainStatusBar*>("StatusBar");
}

// Adds the file and waits for its row.
void AddFile(rvn::TMainForm& form, const QString& path) {
    // Expects exactly one file afterwards, so the list must be empty before the call; tests that
    // load a second clip close all files first. It also waits for row 0 to be the engine's
    // selection, since the compress command and the status line work on the selected file.
    form.AddFiles({path});
    QTRY_COMPARE_WITH_TIMEOUT(FileCount(form), 1, 20000);
    QTRY_COMPARE(EngineSelection(form), 0);
}

// Counts a start that was asked for but not yet taken up. Right after the compress command
// FRunning may still be false, and a wait on that alone would take the run for finished before it
// began.
bool Running(rvn::TMainForm& form) {
    rvn::TReadLock read(form.Lock());
    return form.Engine().FRunning || form.Engine().FStartRequest;
}

// The engine thread has started the run (it sets the mark under the lock).
bool RunStarted(rvn::TMainForm& form) {
    // Leaves the request out, unlike Running(): tests that pause, stop or close need a run that is
    // really under way.
    rvn::TReadLock read(form.Lock());
    return form.Engine().FRunning;
}

// A directory iterator gives its entries in no set order. Sorting lets two listings be compared
// with ==, which is how tests see that no partial file was left.
std::vector<std::string> FilesIn(const QString& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the line of a settings file holds a preference or a naming option.
bool IsPreference(const QString& line) {
    // The key is the text before the first equals sign. A line without one, such as a section
    // heading, is taken whole, matches no key and so counts as no preference.
    const std::string name = line.section(QLatin1Char('='), 0, 0).toStdString();
    for (const auto& key : rvn::PreferenceSettingKeys())
        if (key.Name == name) return true;
    for (const auto& key : rvn::NamingSettingKeys())
        if (key.Name == name) return true;
    return false;
}

} // namespace

// Qt Test calls init() before and cleanup() after each slot, so every test starts with a folder, a
// settings folder and a power fake of its own. The slots do not build on each other and can be run
// one by one.
class MainCommandsTest : public QObject {
    Q_OBJECT

  private slots:
    // The settings folder has to stand before the two WriteSetting calls, which would otherwise
    // write to whatever settings were in use before.
    void init() {
        power_.emplace();
        dir_ = QString::fromStdString(rvn::test::MakeTempDir());
        settings_ = std::make_unique<rvn::test::TSettingsFolder>();
        // The notices that every run would show; the tests that need one clear it.
        WriteSetting("OrigOptWarning", true);
        // True means that the notice stays away. A test that wants the question writes false
        // again, and may do so with the window already open.
        WriteSetting("LowQualityWarning", true);
    }
    // Runs after failed tests as well. The power fake goes last, so it still stands while the
    // settings and the files are taken down.
    void cleanup() {
        settings_.reset();
        QDir(dir_).removeRecursively();
        power_.reset();
    }

    // StatusViewOf turns plain facts into text, colour, bar value and times, so each case can be
    // checked without a window or an engine. The cases are built from a few base facts, each
    // changed in one or two fields.
    void statusViewOfEachCase() {
        using F = rvn::TStatusFacts;
        const QColor grey(128, 128, 128), blue(0, 90, 183), navy(0, 0, 128), red(255, 0, 0), green(0, 128, 0),
            orange(255, 128, 0);
        // The counts fit together: of 3 queued files 2 succeeded and 1 failed. A case that leaves
        // them alone must show those numbers wherever its text has room for them.
        auto facts = [](TComprState status, bool files = true) {
            F f;
            f.HasFiles = files;
            f.Status = status;
            f.SuccessCount = 2;
            f.QueuedCount = 3;
            f.FailedCount = 1;
            return f;
        };
        // Every queued file done, one that failed when the run started.
        F failedAtStart = facts(TComprState::AllDone);
        // Two queued and two successful would look like a full success. The failed file must still
        // be named, so the text cannot work out failures as queued minus successful.
        failedAtStart.QueuedCount = 2;
        F stoppedBatch = facts(TComprState::AllDone);
        // The state says that all is done, but a stop was asked for: the text changes to "Stopped"
        // and drops the failed count, while the bar stays full.
        stoppedBatch.StopRequest = true;
        F running = facts(TComprState::Converting);
        running.Running = true;
        running.FilePercent = 42;
        // 61 seconds read 00:01:01 and 3725 read 01:02:05. The remaining 3664 is their difference,
        // 01:01:04, so all three times carry over into minutes and two of them into hours.
        running.ElapsedSec = 61;
        running.TotalSec = 3725;
        running.RemainSec = 3664;
        F paused = running;
        paused.Paused = true;
        F batch = running;
        // Queued while running is what makes this a batch. The total of 57 must then be shown in
        // text and bar, not the file's own 42, which is still set.
        batch.Status = TComprState::Queued;
        batch.FileNumber = 2;
        batch.TotalPercent = 57;
        // Between the last file's end and the end of the run.
        F lastEnded = batch;
        // One past the 3 queued files. The text must stop at "file 3 of 3" and not count on to 4.
        lastEnded.FileNumber = 4;
        lastEnded.TotalPercent = 100;
        // The selected file's error text, whole, while nothing runs.
        F commented = facts(TComprState::AllDone);
        // A comment wins over the state's own text: AllDone would be green with a full bar, but
        // this shows red and 0. During a run the comment must give way to the progress, which the
        // next case checks.
        commented.Comment = "File load error: a long reason";
        F commentedRunning = running;
        commentedRunning.Comment = commented.Comment;
        // A run that has ended: the engine's final times.
        auto ended = [&](TComprState status) {
            // 85 percent is a last report that never reached the end. The bar must come out as 100
            // for Done and 0 for the other ended states here, so a leftover 85 shows up as an
            // error in any of them.
            F f = facts(status);
            f.RunEnded = true;
            f.FilePercent = f.TotalPercent = 85;
            f.ElapsedSec = f.TotalSec = 12;
            return f;
        };
        // Each row gives the facts, then the expected text, colour and bar value. Done and Ready
        // appear both with and without an ended run, since only the times may differ between the
        // two.
        const std::tuple<F, QString, QColor, int> cases[] = {
            {facts(TComprState::Done, false), "No open files", grey, 0},
            // A finished run fills the bar: its last progress report came before its end.
            {facts(TComprState::Done), "Compressed; ready to compress again.", blue, 100},
            {facts(TComprState::Saved), "Compressed && saved.", navy, 100},
            {facts(TComprState::Error), "Error! See comments in the file list for details.", red, 0},
            {facts(TComprState::AllDone),
             "Batch compressing:  Done.  Successfully processed: 2 files. Failed: 1 files.", green, 100},
            {failedAtStart, "Batch compressing:  Done.  Successfully processed: 2 files. Failed: 1 files.",
             green, 100},
            {stoppedBatch, "Batch compressing:  Stopped.  Successfully processed: 2 files.", green, 100},
            {facts(TComprState::BatchStopped),
             "Batch compressing:  Stopped.  Successfully processed: 2 files.", green, 0},
            {facts(TComprState::Ready), "Ready to compress.", green, 0},
            {facts(TComprState::None), "Ready to compress.", green, 0},
            {running, "Compressing... 42% done.", orange, 42},
            {paused, "Compressing... 42% done. [PAUSED]", orange, 42},
            {batch, "Batch compressing:.. file 2 of 3;  57% done.", orange, 57},
            {lastEnded, "Batch compressing:.. file 3 of 3;  100% done.", orange, 100},
            {commented, "File load error: a long reason", red, 0},
            {commentedRunning, "Compressing... 42% done.", orange, 42},
            // An ended run's bar keeps no percentage of it unless it was done.
            {ended(TComprState::Done), "Compressed; ready to compress again.", blue, 100},
            {ended(TComprState::Ready), "Ready to compress.", green, 0},
            {ended(TComprState::Error), "Error! See comments in the file list for details.", red, 0},
            {ended(TComprState::BatchStopped),
             "Batch compressing:  Stopped.  Successfully processed: 2 files.", green, 0},
        };
        for (const auto& [input, text, colour, progress] : cases) {
            const rvn::TStatusView view = rvn::StatusViewOf(input);
            QCOMPARE(view.Text, text);
            QCOMPARE(view.Colour, colour);
            QCOMPARE(view.Progress, progress);
            // Before any run the label keeps its text.
            QCOMPARE(view.Times.isEmpty(), !input.Running && !input.RunEnded);
            if (input.RunEnded)
                QCOMPARE(view.Times, QString("00:00:12 elapsed;  00:00:12 estimated;  00:00:00 time left"));
        }
        // Checked outside the loop, because the loop compares the exact times of ended runs alone.
        QCOMPARE(rvn::StatusViewOf(running).Times,
                 QString("00:01:01 elapsed;  01:02:05 estimated;  01:01:04 time left"));
    }

    // The window at the end of a run: the label shows what the run took and
    // no time left; the bar is full only for a file done. Also after a stop.
    void timesAndBarAtTheEndOfARun() {
        // Two runs in one window, one to its end and one stopped, so the second also shows that
        // nothing of the first one's full bar is kept.
        TMainFormScope form;
        form->show();
        auto* bar = form->findChild<QProgressBar*>("ProgressBar");
        auto* label = form->findChild<QLabel*>("TimeLabel");
        QVERIFY(label->text().isEmpty());
        // The back-reference demands that the estimate equals the elapsed time, whatever the run
        // took: 00:00:03 twice matches, 00:00:03 with 00:00:04 does not.
        const QRegularExpression final(
            "^(\\d\\d:\\d\\d:\\d\\d) elapsed;  \\1 estimated;  00:00:00 time left$");
        AddFile(form.Form(), CopyInto(MediumClip(), dir_));
        form->EditCompressActionExecute();
        QTRY_VERIFY_WITH_TIMEOUT(RunStarted(form.Form()), 20000);
        // Wait for the start first and the end second; the text and bar below belong to the ended
        // run alone.
        QTRY_VERIFY_WITH_TIMEOUT(!Running(form.Form()), 60000);
        QTRY_COMPARE(StatusBar(form.Form()).Text(), QString("Compressed; ready to compress again."));
        QVERIFY2(final.match(label->text()).hasMatch(), qPrintable(label->text()));
        QCOMPARE(bar->value(), 100);
        rvn::test::SaveScreenshot(&form.Form(), "main-window-run-ended");

        form->FileCloseAllActionExecute();
        AddFile(form.Form(), CopyInto(TwoMinuteClip(), dir_));
        form->EditCompressActionExecute();
        // Waits for a state that is plainly mid-run: some progress, times on the label, and not
        // yet the final form. The label still holds the first run's final times at the start, so
        // "time left" alone would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0 && label->text().contains("time left") &&
                                     !final.match(label->text()).hasMatch(),
                                 60000);
        {
            // The block ends before the wait below, because the engine thread needs the lock to
            // end the run and Running() needs it to look.
            rvn::TWriteLock write(form->Lock());
            form->EditStopActionExecute();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Running(form.Form()), 60000);
        QTRY_COMPARE(StatusBar(form.Form()).Text(), QString("Ready to compress."));
        QVERIFY2(final.match(label->text()).hasMatch(), qPrintable(label->text()));
        // A stopped file is ready again and not done, so the bar goes back to 0 while the label
        // keeps the time spent.
        QCOMPARE(bar->value(), 0);
        rvn::test::SaveScreenshot(&form.Form(), "main-window-run-stopped");
    }

    // The window shows what the engine's state gives, and the lamps follow
    // whether a run is going.
    void statusLineAndLampsOfTheWindow() {
        // No conversion takes place here: the test writes the state into the engine and checks
        // what the window makes of it.
        TMainFormScope form;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.Form()));
        QCOMPARE(StatusBar(form.Form()).Text(), QString("No open files"));
        AddFile(form.Form(), CopyInto(ShortClip(), dir_));
        // Reads one pixel from a picture of the status bar, at half the height of the lamp panel.
        // Offsets 9 and 27 with the added 8 look 17 and 35 pixels in from the panel's left edge,
        // so the numbers must follow if the lamps are moved.
        auto lampColour = [&](int offset) {
            rvn::TMainStatusBar& bar = StatusBar(form.Form());
            const QImage image = bar.grab().toImage();
            const QRect panel = bar.LampPanel();
            return image.pixelColor(panel.left() + offset + 8, panel.center().y());
        };
        // Wide limits instead of exact colours, because a lamp may be drawn with shading.
        auto isGreen = [](QColor c) { return c.green() > 120 && c.red() < 120 && c.blue() < 120; };
        auto isRed = [](QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
        auto isGrey = [](QColor c) {
            return std::abs(c.red() - c.green()) < 20 && std::abs(c.green() - c.blue()) < 20;
        };
        // Idle comes first and running last, so the window still shows a running state in the
        // first screenshots. The idle round uses Error, which gives a text and a colour of its own
        // to tell from the running ones.
        for (const bool running : {false, true}) {
            {
                // The fields and MarkChanged() go under one lock, so the window cannot show half
                // of the change. The lock has to be free again before the wait, during which the
                // window refreshes.
                rvn::TWriteLock write(form->Lock());
                form->Engine().FRunning = running;
                form->Engine().FStatus = running ? TComprState::Converting : TComprState::Error;
                form->Engine().FFilePercent = 30;
                form->Engine().MarkChanged();
            }
            QTRY_COMPARE(StatusBar(form.Form()).Text(),
                         running ? QString("Compressing... 30% done.")
                                 : QString("Error! See comments in the file list for details."));
            // Read without waiting: once the new text is there, lamps and colours must have
            // changed in the same refresh.
            QCOMPARE(StatusBar(form.Form()).Running(), running);
            QCOMPARE(StatusBar(form.Form()).TextColour(), running ? QColor(255, 128, 0) : QColor(255, 0, 0));
            // Idle lights the first lamp green and leaves the second grey; running greys the first
            // and lights the second red.
            const QColor first = lampColour(9), second = lampColour(27);
            QVERIFY2(running ? isGrey(first) : isGreen(first), qPrintable(first.name()));
            QVERIFY2(running ? isRed(second) : isGrey(second), qPrintable(second.name()));
            if (running) QCOMPARE(form.Form().findChild<QProgressBar*>("ProgressBar")->value(), 30);
        }
        rvn::test::SaveScreenshot(&form.Form(), "main-window");
        form->findChild<QTabWidget*>("SettingsPageControl")->setCurrentIndex(2);
        rvn::test::SaveScreenshot(&form.Form(), "main-window-output");
        form->findChild<QTabWidget*>("SettingsPageControl")->setCurrentIndex(0);
        // Small buttons: 16-pixel pictures, a lower toolbar.
        auto* toolbar = form->findChild<rvn::TToolbar97*>("FileToolbar");
        const int largeHeight = toolbar->height();
        auto* list = form->findChild<QWidget*>("FilesList");
        // Measured in the window's coordinates, since the list's own position would be relative to
        // its parent and might not change when the toolbar shrinks.
        const int listTop = list->mapTo(&form.Form(), QPoint()).y();
        form->findChild<QAction*>("ViewLargeButtonsAction")->trigger();
        QTRY_VERIFY(toolbar->height() < largeHeight);
        auto* dock = form->findChild<QWidget*>("TopDock");
        // The dock has to shrink along with the toolbar; 10 pixels are left for its edges.
        QTRY_VERIFY2(dock->height() < toolbar->height() + 10, qPrintable(QString::number(dock->height())));
        // The list moves up into the room the toolbar gave.
        QTRY_VERIFY(list->mapTo(&form.Form(), QPoint()).y() < listTop);
        // Every button stays whole inside the lower toolbar.
        for (QWidget* child : toolbar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(toolbar->rect().contains(child->geometry()), qPrintable(child->objectName()));
        rvn::test::SaveScreenshot(&form.Form(), "main-window-small-buttons");
        // The same action switches back, and the height must return exactly, not just grow again.
        form->findChild<QAction*>("ViewLargeButtonsAction")->trigger();
        QTRY_COMPARE(toolbar->height(), largeHeight);
        for (const char* name : {"FileMenu", "EditMenu", "ViewMenu", "HelpMenu"}) {
            auto* menu = form->findChild<QMenu*>(name);
            // popup() returns at once, unlike exec(), so the test can wait for the menu, take its
            // picture and hide it.
            menu->popup(form->mapToGlobal(QPoint(10, 10)));
            QTRY_VERIFY(menu->isVisible());
            rvn::test::SaveScreenshot(menu, QString("main-") + name);
            menu->hide();
        }
        // No real run will ever clear this mark, so it is taken back before the window goes. The
        // lock is declared after the form and so is freed before the form is destroyed.
        rvn::TWriteLock write(form->Lock());
        form->Engine().FRunning = false;
    }

    // The states are compared as one string with a digit per action, in the order of the array.
    // "11110000" means that both compress and both close commands are enabled, and playing, result
    // menu, pause and stop are not.
    void commandStatesIdleRunningStopping() {
        TMainFormScope form;
        const char* names[] = {"EditCompressAction", "EditCompressAllAction", "FileCloseAction",
                               "FileCloseAllAction", "ViewArrResAction",      "FileSysMenuAction",
                               "EditPauseAction",    "EditStopAction"};
        // UpdateProgress() is called directly, so the actions follow the engine's fields at once
        // and no timer or event loop is needed in between.
        auto states = [&] {
            form->UpdateProgress();
            QString text;
            for (const char* name : names)
                text += Action(form.Form(), name)->isEnabled() ? '1' : '0';
            return text;
        };
        QCOMPARE(states(), QString("00000000"));
        AddFile(form.Form(), CopyInto(ShortClip(), dir_));
        QCOMPARE(states(), QString("11110000"));
        // Held to the end of the test, so the engine thread cannot act on the made-up run or
        // change the fields between two checks.
        rvn::TWriteLock write(form->Lock());
        form->Engine().FRunning = true;
        // During a run only pause and stop are left. Once a stop is asked for they go as well, and
        // nothing is enabled until the run ends.
        QCOMPARE(states(), QString("00000011"));
        form->Engine().FStopRequest = true;
        QCOMPARE(states(), QString("00000000"));
        form->Engine().FRunning = form->Engine().FStopRequest = false;
        // Without a result file there is nothing to play, even in state Done.
        form->Engine().FFiles[0].State = TComprState::Done;
        form->Engine().FFiles[0].OutputPath = (dir_ + "/missing.mp4").toStdString();
        // Positions 4 and 5 are playing the result and the result's menu; both depend on the file
        // being there and not on the state alone.
        QCOMPARE(states().mid(4, 2), QString("00"));
        QFile result(dir_ + "/missing.mp4");
        QVERIFY(result.open(QIODevice::WriteOnly));
        result.write("x");
        result.close();
        QCOMPARE(states().mid(4, 2), QString("11"));
        // Compress All: some file probed and not "compressed and saved".
        form->Engine().FFiles[0].State = TComprState::Saved;
        // A saved file turns off both compress commands, though it is selected and no run is
        // going.
        QCOMPARE(states().mid(0, 2), QString("00"));
        form->Engine().FFiles[0].State = TComprState::Error;
        // Error would allow a new attempt, but a file whose information was never loaded cannot be
        // part of a batch.
        form->Engine().FFiles[0].InfoLoaded = false;
        QCOMPARE(states().mid(1, 1), QString("0"));
    }

    // Compress All is in the Edit menu and the toolbar, on Shift+F9; the
    // questions come once for the run, which converts every file and ends
    // with one status and one power action.
    void compressAllConvertsEveryFileInOneRun() {
        // One run over three copies of the same clip. Each copy needs its own name, because the
        // results are named after the sources and land in the same folder.
        rvn::test::TFakePowerScope power;
        TMainFormScope form;
        form->show();
        auto* action = Action(form.Form(), "EditCompressAllAction");
        QCOMPARE(action->text(), QString("Compress &All"));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F9));
        QVERIFY(form->findChild<QMenu*>("EditMenu")->actions().contains(action));
        auto* button = dynamic_cast<rvn::TToolbarButton97*>(form->findChild<QWidget*>("EditCompressAllBtn"));
        QVERIFY(button);
        // The toolbar button has to share the menu's action; its enabled state and its effect then
        // cannot differ from the menu's.
        QCOMPARE(button->Action(), action);
        QVERIFY(!action->isEnabled());

        QStringList sources;
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
            sources << dir_ + "/" + name;
            QVERIFY(QFile::copy(ShortClip(), sources.back()));
        }
        form->AddFiles(sources);
        QTRY_COMPARE_WITH_TIMEOUT(FileCount(form.Form()), 3, 20000);
        QTRY_VERIFY(action->isEnabled());
        // The choice beside the box is left as the window starts, and the power action expected
        // further down is that of this first choice.
        form->findChild<QCheckBox*>("AfterComprCheckBox")->setChecked(true);
        // Low bitrate with "Original" choices: both questions, each once.
        rvn::TComprParams params = form->Engine().FParams;
        // The low bitrate raises one question and the "Original" audio the other, so both have a
        // reason to come in the same run.
        params.VideoBitrate = 1;
        params.AudioCodec = rvn::TAudioCodec::Original;
        form->Engine().SetParams(params);
        // Written with the window already open, so the test also needs the window to look at the
        // setting when the run is asked for, not just at its start.
        WriteSetting("LowQualityWarning", false);
        WriteSetting("OrigOptWarning", false);
        // No is the answer that goes on with a low bitrate; Yes or Cancel would end the attempt at
        // the first question.
        TBoxAnswers boxes(rvn::icbNo);
        action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!Running(form.Form()), 60000);
        // Two boxes for three files: asking per file would give six. The bitrate question comes
        // first.
        QCOMPARE(boxes.Texts.size(), 2);
        QVERIFY(boxes.Texts[0].startsWith("You have set the Video Bitrate lower"));
        QVERIFY(boxes.Texts[1].startsWith("You have set some options to"));
        QCOMPARE(form->Engine().FStatus, TComprState::AllDone);
        for (const char* name : {"a", "b", "c"})
            QVERIFY2(QFile::exists(dir_ + "/rvn_" + name + ".mp4"), name);
        QTRY_COMPARE(StatusBar(form.Form()).Text(),
                     QString("Batch compressing:  Done.  Successfully processed: 3 files."));
        // Compared as a whole list, so a power action for each file would fail here just as a
        // missing one would.
        QTRY_COMPARE(power->Actions, std::vector{rvn::TPowerAction::PowerOff});
        QCOMPARE(form->findChild<QProgressBar*>("ProgressBar")->value(), 100);
        rvn::test::SaveScreenshot(&form.Form(), "main-window-compress-all");
        // Every file converted as the settings say: nothing to ask or to start.
        TBoxAnswers none(rvn::icbNo);
        // All three files are now converted with the current settings, so the command must return
        // without a question and without a request. The boxes object is there to catch a question
        // that should not come.
        action->trigger();
        QVERIFY(!Running(form.Form()));
        QVERIFY(none.Texts.isEmpty());
        // Gives a late second power action time to show itself before the count is taken.
        QTest::qWait(800);
        QCOMPARE(power->Actions.size(), size_t(1));
    }

    // Below the recommended bitrate only No and a suppressed box start the run;
    // "OrigOptWarning" shows exactly for AVI/MP4/Original with an "Original" choice.
    void questionsBeforeARun() {
        // Each attempt looks only at whether a run was asked for and which boxes came; no
        // conversion has to finish.
        TMainFormScope form;
        // Read before any other settings are put into the engine, for the last check of the test.
        const rvn::TComprParams start = form->ReadParamsFromControls();
        AddFile(form.Form(), CopyInto(ShortClip(), dir_));
        // Makes one attempt with the given settings and answer. FJobIndex is set to -1 beforehand
        // and turns 0, the index of the one file, only when the command goes through, so it tells
        // a start from a refusal. Clearing FStartRequest then takes the request back, as the
        // decision is all that is wanted.
        auto compress = [&](rvn::TComprParams params, int answer) {
            {
                rvn::TWriteLock write(form->Lock());
                form->Engine().SetParams(params);
                form->Engine().FJobIndex = -1;
            }
            // Created after the lock is released, as the box is answered from the event loop while
            // the command waits in it.
            TBoxAnswers boxes(answer);
            form->EditCompressActionExecute();
            rvn::TWriteLock write(form->Lock());
            const bool started = form->Engine().FJobIndex == 0;
            form->Engine().FStartRequest = false;
            return std::pair{started, boxes.Texts};
        };
        rvn::TComprParams low;
        // The table further down shows that this format never raises the question about "Original"
        // choices, so any box here is about the bitrate.
        low.FileFormat = rvn::TFileFormat::ThreeGp;
        low.VideoBitrate = 1;
        WriteSetting("LowQualityWarning", false);
        // Yes and Cancel both give up the run, so a start must be tied to No itself and not to
        // "anything but Cancel".
        const std::pair<int, bool> answers[] = {
            {rvn::icbYes, false}, {rvn::icbNo, true}, {rvn::icbCancel, false}};
        for (const auto& [answer, starts] : answers) {
            const auto [started, texts] = compress(low, answer);
            QCOMPARE(started, starts);
            QCOMPARE(texts.size(), 1);
            QVERIFY(texts[0].startsWith("You have set the Video Bitrate lower"));
        }
        WriteSetting("LowQualityWarning", true);
        // With the notice suppressed the run starts even though the answer on offer, Yes, would
        // have refused it.
        QCOMPARE(compress(low, rvn::icbYes), std::pair(true, QStringList()));

        WriteSetting("OrigOptWarning", false);
        using rvn::TAudioCodec, rvn::TFileFormat, rvn::TVideoCodec;
        // The last value says whether the question is due. "Original" as the file format counts as
        // such a choice by itself, even with both codecs set. 3GP and FLV never ask, whatever the
        // codecs are.
        const std::tuple<TFileFormat, TVideoCodec, TAudioCodec, bool> choices[] = {
            {TFileFormat::Mp4, TVideoCodec::X264, TAudioCodec::Aac, false},
            {TFileFormat::Mp4, TVideoCodec::Original, TAudioCodec::Aac, true},
            {TFileFormat::Avi, TVideoCodec::Mpeg4, TAudioCodec::Original, true},
            {TFileFormat::Original, TVideoCodec::X264, TAudioCodec::Aac, true},
            {TFileFormat::ThreeGp, TVideoCodec::Original, TAudioCodec::Original, false},
            {TFileFormat::Flv, TVideoCodec::Original, TAudioCodec::Aac, false},
        };
        for (const auto& [format, video, audio, shown] : choices) {
            rvn::TComprParams params;
            params.FileFormat = format;
            params.VideoCodec = video;
            params.AudioCodec = audio;
            params.VideoBitrate = 5000;
            // The bitrate question is suppressed by now, so the number of boxes is that of the
            // question under test. OK goes on with the run.
            const auto [started, texts] = compress(params, rvn::icbOK);
            QVERIFY(started);
            QCOMPARE(texts.size(), shown ? 1 : 0);
            if (shown) QVERIFY(texts[0].startsWith("You have set some options to"));
        }
        // The window's start settings ask nothing.
        QCOMPARE(compress(start, rvn::icbOK), std::pair(true, QStringList()));
    }

    // The power action runs once, at the end of a run done here, never on a
    // later refresh or selection, never after a stop; keep-awake is held only
    // while the run goes on unpaused.
    void powerActionAndKeepAwake() {
        rvn::test::TFakePowerScope power;
        // Optional, so the window can be destroyed in the middle of a run at the end of the test
        // while the power fake lives on to record it. The reference below is no longer usable
        // after that.
        std::optional<TMainFormScope> scope(std::in_place);
        rvn::TMainForm& form = scope->Form();
        form.show();
        const QString clip = CopyInto(ShortClip(), dir_);
        AddFile(form, clip);
        form.findChild<QCheckBox*>("AfterComprCheckBox")->setChecked(true);
        form.findChild<QComboBox*>("AfterComprCombo")->setCurrentIndex(1);
        // The same choice in the window gives two actions: Hibernate where the system can do it,
        // Suspend where it cannot.
        const std::pair<bool, rvn::TPowerAction> cases[] = {{true, rvn::TPowerAction::Hibernate},
                                                            {false, rvn::TPowerAction::Suspend}};
        for (const auto& [canHibernate, expected] : cases) {
            power->CanHibernate = canHibernate;
            // Emptied for each round, so the list compared afterwards holds this run's action
            // alone. After the loop it still has the one from the last round.
            power->Actions.clear();
            // The first round left a result at this path; the second run should start from the
            // same folder content.
            QFile::remove(dir_ + "/rvn_" + QFileInfo(clip).completeBaseName() + ".mp4");
            form.EditCompressActionExecute();
            QTRY_VERIFY_WITH_TIMEOUT(!Running(form), 30000);
            QCOMPARE(FileState(form, 0), TComprState::Done);
            QTRY_COMPARE(power->Actions, std::vector{expected});
        }
        // Later refreshes and selections showing status 1 do nothing more.
        {
            rvn::TWriteLock write(form.Lock());
            // Selecting the finished file and marking everything as changed brings its Done state
            // to the window again, which is just the case that could fire the action a second
            // time.
            form.Engine().SelectFile(0);
            form.Engine().FChanged = form.Engine().FListChanged = true;
        }
        // A cleared mark shows that the window's own refresh has taken the change, so the case has
        // really been gone through.
        QTRY_VERIFY(![&] {
            rvn::TReadLock read(form.Lock());
            return form.Engine().FChanged;
        }());
        // Once more by direct call, then a wait: neither the refresh nor the passing of time may
        // add a second action.
        form.UpdateStatus(true);
        QTest::qWait(800);
        QCOMPARE(power->Actions.size(), size_t(1));

        // Held from the request, before any poll (a short run may end
        // between two), while the run goes on; released at its end.
        form.FileCloseAllActionExecute();
        AddFile(form, CopyInto(MediumClip(), dir_));
        // Runs before this one have taken keep-awake as well, so the check is against the count so
        // far.
        const int taken = power->Inhibits;
        form.EditCompressActionExecute();
        // No event loop runs between the command and this line, so the hold must come from the
        // command itself.
        QVERIFY(power->Held);
        QCOMPARE(power->Inhibits, taken + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Running(form), 30000);
        QTRY_VERIFY(!power->Held);
        // One action from the last round of the loop and one from this run.
        QCOMPARE(power->Actions.size(), size_t(2));

        // A long run: released on pause, held again, released on the stop
        // request; a stopped run switches nothing off.
        power->Actions.clear();
        form.FileCloseAllActionExecute();
        AddFile(form, CopyInto(LongClip(), dir_));
        form.EditCompressActionExecute();
        // Both are needed: a hold alone is there from the request on, and a pause should meet a
        // run that has begun.
        QTRY_VERIFY_WITH_TIMEOUT(RunStarted(form) && power->Held, 20000);
        form.EditPauseActionExecute();
        QTRY_VERIFY(!power->Held);
        QVERIFY(StatusBar(form).Text().endsWith(" [PAUSED]"));
        // The pause command is a switch: the second call resumes the run and takes keep-awake
        // again.
        form.EditPauseActionExecute();
        QTRY_VERIFY(power->Held);
        // Taken while keep-awake is held, so there is one more hold than releases. With 4 releases
        // there are 5 holds; the stop makes it 5 and 5.
        const int releases = power->Releases;
        form.EditStopActionExecute();
        // Released at the request, before the run has ended.
        QCOMPARE(power->Releases, releases + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Running(form), 20000);
        // Still one more than the old number of releases, so nothing took keep-awake again between
        // the stop request and the end of the run.
        QCOMPARE(power->Inhibits, releases + 1);
        QTest::qWait(800);
        QVERIFY(power->Actions.empty());
        QVERIFY(!power->Held);

        // Released when the program ends during a run.
        form.EditCompressActionExecute();
        QTRY_VERIFY_WITH_TIMEOUT(power->Held, 20000);
        // Destroying the window in mid-run must release the hold and must not count as a finished
        // run that earns a power action.
        scope.reset();
        QVERIFY(!power->Held);
        QVERIFY(power->Actions.empty());
    }

    // Closing during a run: No goes on (a Stop asked before still stops); Yes
    // stops, closes after the run's end and leaves no partial file.
    void closeDuringARun() {
        rvn::test::TFakePowerScope power;
        TMainFormScope form;
        form->show();
        const QString source = CopyInto(LongClip(), dir_);
        // Holds the source clip before any run. Comparing with it later shows that neither the
        // stopped run nor the closed one left a file behind.
        const auto before = FilesIn(dir_);
        AddFile(form.Form(), source);
        form->EditCompressActionExecute();
        QTRY_VERIFY_WITH_TIMEOUT(RunStarted(form.Form()), 20000);
        {
            TBoxAnswers no(rvn::icbOK, QMessageBox::No);
            // close() gives false when the window refuses to close.
            QVERIFY(!form->close());
            QCOMPARE(no.Texts, QStringList{"Terminate video compressing ?"});
        }
        // Time for a wrongly stopped run to end, so that the check below does not just catch it
        // before its end.
        QTest::qWait(300);
        QVERIFY(Running(form.Form()));
        QVERIFY(form->isVisible());
        {
            // The engine thread cannot see the stop before the answer.
            rvn::TWriteLock write(form->Lock());
            // The stop is asked for first and the close is then refused. The refusal must keep the
            // window open without taking back the stop.
            form->EditStopActionExecute();
            TBoxAnswers no(rvn::icbOK, QMessageBox::No);
            QVERIFY(!form->close());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Running(form.Form()), 20000);
        // A stopped file goes back to Ready, so the next compress command can start it again.
        QCOMPARE(FileState(form.Form(), 0), TComprState::Ready);
        QCOMPARE(FilesIn(dir_), before);

        form->EditCompressActionExecute();
        QTRY_VERIFY_WITH_TIMEOUT(RunStarted(form.Form()), 20000);
        TBoxAnswers yes(rvn::icbOK, QMessageBox::Yes);
        // A second close while the first waits is ignored, and asks nothing.
        std::optional<bool> secondClose;
        // Queued before the first close() and carried out by the event loop that runs inside it.
        // The optional stays empty if that never happened, which tells a close that was ignored
        // from one that was never tried.
        QTimer::singleShot(0, &form.Form(), [&] { secondClose = form->close(); });
        // Returns once the run is over and the window is closed, which is why the checks below
        // need no waiting.
        QVERIFY(form->close());
        QVERIFY(secondClose.has_value());
        // The second close must not have put its own question on top of the first.
        QCOMPARE(yes.Texts.size(), 1);
        QVERIFY(!Running(form.Form()));
        QVERIFY(!form->isVisible());
        QCOMPARE(FilesIn(dir_), before);
        QVERIFY(!power->Held);
        QVERIFY(power->Actions.empty());
    }

    // "Other:" with no folder chosen goes back to "Source"; chosen folders go
    // to the top of a list of at most 20, and every change needs a new run.
    void resultFolderGroup() {
        TMainFormScope form;
        AddFile(form.Form(), CopyInto(ShortClip(), dir_));
        auto* source = form->findChild<QRadioButton*>("SrcFolderBtn");
        auto* other = form->findChild<QRadioButton*>("DestFolderBtn");
        auto* combo = form->findChild<QComboBox*>("DestFolderCombo");
        QVERIFY(source->isChecked());
        // Stands in for the folder dialog; false is what cancelling it gives.
        form->ChooseFolder = [](QString&) { return false; };
        other->click();
        // The click had already moved the choice to "Other:", so the window has to set it back by
        // itself.
        QVERIFY(source->isChecked());
        QVERIFY(!combo->isEnabled());
        QCOMPARE(form->Naming.BatchDestFolder, std::string());

        // Every call gives a new folder. The click takes out0 and the 21 rounds take out1 to
        // out21, 22 in all. With 20 kept and the newest on top, out0 and out1 are the ones that
        // drop out.
        int next = 0;
        form->ChooseFolder = [&](QString& folder) {
            folder = QString("/tmp/out%1").arg(next++);
            return true;
        };
        other->click();
        QCOMPARE(combo->currentText(), QString("/tmp/out0"));
        for (int i = 0; i < 21; ++i)
            form->SelectFolderBtnClick();
        QCOMPARE(combo->count(), 20);
        QCOMPARE(combo->itemText(0), QString("/tmp/out21"));
        QCOMPARE(form->Naming.BatchDestFolder, std::string("/tmp/out21"));
        auto* example = form->findChild<QLabel*>("ResFileNameExampleLabel");
        QCOMPARE(example->text(), QString("rvn_filename.mp4"));
        // The example takes the extension of the file format chosen; "Original" keeps the source's.
        auto* format = form->findChild<QComboBox*>("FileFormatCombo");
        // The numbers are items of the format list. Item 2 comes last so that the label ends as it
        // began; item 0 has no extension to show, since the example stands for no real source.
        const std::pair<int, QString> formats[] = {
            {1, "rvn_filename.avi"}, {3, "rvn_filename.3gp"}, {0, "rvn_filename"}, {2, "rvn_filename.mp4"}};
        for (const auto& [item, name] : formats) {
            format->setCurrentIndex(item);
            QCOMPARE(example->text(), name);
        }
        {
            rvn::TWriteLock write(form->Lock());
            // The window and the engine each have naming settings; the engine's must have followed
            // the window's.
            QCOMPARE(form->Engine().FNaming.BatchDestFolder, std::string("/tmp/out21"));
            form->Engine().FFiles[0].State = TComprState::Done;
            // The snapshot equals the current settings, so the file counts as converted as far as
            // they go. Only the change of folder below can then make it need a new run.
            form->Engine().FFiles[0].Snapshot = form->Engine().FParams;
        }
        source->click();
        QCOMPARE(form->Naming.BatchDestFolder, std::string());
        rvn::TWriteLock write(form->Lock());
        QVERIFY(form->Engine().NeedsConversion(0));
    }

    // What the shell is asked to open; playing a result also shows its notice.
    void commandsThatOpenThroughTheShell() {
        // Puts a recording xdg-open in place of the real one, so the test sees the command line
        // and no browser or player starts.
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        TMainFormScope form;
        // Any existing file will do: playing is allowed by the state and the file's presence, and
        // the fake opener does not look inside.
        const QString result = dir_ + "/result.mp4";
        QFile file(result);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        AddFile(form.Form(), CopyInto(ShortClip(), dir_));
        {
            rvn::TWriteLock write(form->Lock());
            form->Engine().FFiles[0].State = TComprState::Done;
            form->Engine().FFiles[0].OutputPath = result.toStdString();
        }
        // The enabled states have to catch up first, because trigger() on a disabled action does
        // nothing.
        form->UpdateProgress();
        WriteSetting("PlayWarning", false);
        const std::pair<const char*, QString> cases[] = {
            {"ViewArrResAction", "xdg-open " + result},
            {"UpdateCodecsItem", "xdg-open https://www.tolvane.example/codecs/"},
            {"WebSiteItem", "xdg-open https://www.tolvane.example/"},
            {"SupportItem", "xdg-open mailto:support@tolvane.example?subject=Ravelin%20support"},
        };
        // The record grows over the whole test, so each command waits for one more call than the
        // last and compares only the newest.
        size_t count = 0;
        for (const auto& [name, call] : cases) {
            TBoxAnswers boxes(rvn::icbOK);
            form->findChild<QAction*>(name)->trigger();
            const std::vector<std::string> calls = tools.WaitForCalls(++count);
            QCOMPARE(calls.size(), count);
            QCOMPARE(QString::fromStdString(calls.back()), call);
            // The notice comes once the player has the file.
            if (std::string_view(name) == "ViewArrResAction") {
                // Waited for and not checked at once, because the notice follows the opener and
                // the call may be recorded earlier.
                QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts.size(), 1, 20000);
                QVERIFY(boxes.Texts[0].startsWith("Please note: some combinations"));
            }
        }
        // The opener says the desktop cannot open it: the system's reason,
        // and no notice about a player.
        tools.Add("xdg-open", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
        {
            TBoxAnswers boxes(rvn::icbOK);
            form->findChild<QAction*>("ViewArrResAction")->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts.size(), 1, 20000);
            QCOMPARE(boxes.Texts[0], "Cannot open " + result +
                                         ".\n\nxdg-open: no method available for opening '" + result + "'");
            // A player notice would come after the error box, so time is left for it before the
            // count is checked again.
            QTest::qWait(300);
            QCOMPARE(boxes.Texts.size(), 1);
        }
        // The opener that failed was still started and recorded.
        ++count;
        // No opener at all: each command says so.
        {
            // With PATH on a new folder the opener cannot be found at all. That is a failure to
            // start it, and its message differs from the one for an opener that ran and gave an
            // error code.
            const rvn::test::TEnvScope path("PATH", rvn::test::MakeTempDir());
            for (const char* name : {"HelpContentsAction", "ViewArrResAction", "WebSiteItem"}) {
                TBoxAnswers boxes(rvn::icbOK);
                form->findChild<QAction*>(name)->trigger();
                QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts.size(), 1, 20000);
                QVERIFY2(boxes.Texts[0].startsWith("Cannot open ") &&
                             boxes.Texts[0].endsWith(".\n\ncannot start xdg-open: No such file or directory"),
                         qPrintable(boxes.Texts[0]));
            }
        }
        // Nothing to play while a run goes on.
        {
            rvn::TWriteLock write(form->Lock());
            form->Engine().FRunning = true;
        }
        // Called directly instead of through the action: the method itself must refuse during a
        // run, not just the disabled menu item.
        form->ViewArrResActionExecute();
        QTest::qWait(300);
        // Unchanged since the failed opener: the three commands without an opener and this one
        // started nothing.
        QCOMPARE(tools.Calls().size(), count);
        rvn::TWriteLock write(form->Lock());
        form->Engine().FRunning = false;
    }

    // The preference sets the priority of the conversion threads, at the
    // start and when the preferences change.
    void compressionPriority() {
        {
            // Stored before the window exists, since this part is about the value read at the
            // start.
            rvn::TSettingsStore store(rvn::ProgramKey);
            store.WriteInteger("", "ComprPriority", 4);
            QVERIFY(store.Flush());
        }
        TMainFormScope form;
        QCOMPARE(form->Engine().FEncoder.ThreadPriority.load(), rvn::TThreadPriority::tpHighest);
        using P = rvn::TThreadPriority;
        // The position in the list is the stored number: 0 gives the lowest priority and 4 the
        // highest.
        const P priorities[] = {P::tpLowest, P::tpLower, P::tpNormal, P::tpHigher, P::tpHighest};
        for (int value = 0; value < 5; ++value) {
            form->Prefs.ComprPriority = value;
            // Changing the preference alone does nothing; this call hands it to the encoder.
            form->ApplyPreferences();
            QCOMPARE(form->Engine().FEncoder.ThreadPriority.load(), priorities[value]);
        }
    }

    // View > "Show File Info" hides the information panel alone: the size
    // bars keep their width.
    void showFileInfoOffHidesOnlyTheInformation() {
        // The window is shown for real, because widths come from the layout and mean little before
        // it has run.
        TMainFormScope form;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.Form()));
        auto* info = form->findChild<QTabWidget*>("SrcInfoPageControl");
        auto* sizes = form->findChild<QWidget*>("FileSizeGroup");
        const int width = sizes->width();
        // Guards the later comparison: a group squeezed to nothing would also "keep its width".
        QVERIFY(width > 200);
        form->findChild<QAction*>("ViewSrcInfoItem")->trigger();
        QTRY_VERIFY(info->isHidden());
        // Lets the layout finish after the panel has gone, so the width is that of the new
        // arrangement.
        QApplication::processEvents();
        QVERIFY(sizes->isVisible());
        QCOMPARE(sizes->width(), width);
        QVERIFY(form->findChild<QWidget*>("SrcSizeShape")->width() > 100);
        rvn::test::SaveScreenshot(&form.Form(), "main-window-no-file-info");
        form->findChild<QAction*>("ViewSrcInfoItem")->trigger();
        QTRY_VERIFY(info->isVisible());
    }

    // A right click on a row opens its result's menu at the row; moving the
    // result to the trash leaves the row not converted.
    void rightClickOnARowOpensTheResultMenuThere() {
        // The trash lies under XDG_DATA_HOME by the desktop's rules. Both folders point into the
        // test's own, so the user's trash is left alone and the moved file can be found again.
        const rvn::test::TEnvScope home("HOME", dir_.toStdString());
        const rvn::test::TEnvScope data("XDG_DATA_HOME", (dir_ + "/data").toStdString());
        TMainFormScope form;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.Form()));
        const QString source = CopyInto(ShortClip(), dir_);
        const QString result = dir_ + "/rvn_result.mp4";
        // The result is a copy of the source and not a conversion; for the menu and the trash it
        // only has to exist.
        QVERIFY(QFile::copy(source, result));
        AddFile(form.Form(), source);
        {
            rvn::TWriteLock write(form->Lock());
            rvn::TFileItem& item = form->Engine().FFiles[0];
            item.State = TComprState::Done;
            item.OutputPath = result.toStdString();
            item.ResultSize = QFileInfo(result).size();
            // Makes the row look converted with the current settings, so that its going back to
            // Ready can only come from the loss of the file.
            item.Snapshot = form->Engine().FParams;
            // Nothing is selected before the click, so a selected row at the end shows that the
            // click chose it.
            form->Engine().SelectFile(-1);
            form->RefreshFilesList();
        }
        auto* list = form->findChild<QTreeWidget*>("FilesList");
        QVERIFY(list->selectedItems().isEmpty());
        // 30 pixels off the centre, so a menu placed at the centre or a corner of the row would
        // not pass for one placed at the click.
        const QPoint at = list->visualItemRect(list->topLevelItem(0)).center() + QPoint(30, 0);
        QPoint shownAt;
        QStringList items;
        // Set up before the click is sent: the menu holds sendEvent() until it is closed, so the
        // keys have to come from a timer running inside it.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            shownAt = menu->pos();
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) items << action->text();
            // Takes the last entry with the keyboard, as a user would; the text of that entry is
            // checked once the menu is gone.
            menu->setActiveAction(menu->actions().last());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // A made-up event with the click's place in both the list's and the screen's coordinates;
        // the real pointer is not moved.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &click);
        QCOMPARE(shownAt, list->viewport()->mapToGlobal(at));
        QCOMPARE(items.last(), QString("Move to &Trash"));
        QVERIFY(!QFile::exists(result));
        QVERIFY(QFile::exists(dir_ + "/data/Trash/files/rvn_result.mp4"));
        QCOMPARE(FileState(form.Form(), 0), TComprState::Ready);
        // The row must lose all it showed of the result: two columns go back to their text for an
        // unconverted file and the one between is empty.
        QCOMPARE(list->topLevelItem(0)->text(3), QString("?"));
        QCOMPARE(list->topLevelItem(0)->text(7), QString("Open"));
        QCOMPARE(list->topLevelItem(0)->text(6), QString());
        QVERIFY(list->topLevelItem(0)->isSelected());
        // The file can be compressed again, and the result's menu is off because there is no
        // result any more.
        QVERIFY(Action(form.Form(), "EditCompressAction")->isEnabled());
        QVERIFY(!Action(form.Form(), "FileSysMenuAction")->isEnabled());
    }

    // File > "Result File" opens the menu at the selected row, not at the pointer.
    void resultFileMenuOpensAtTheSelectedRow() {
        TMainFormScope form;
        // Kept away from the screen's corner and inside its free area. Qt shifts a menu that would
        // not fit on the screen, and the place would then not be the one compared.
        form->move(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(50, 50));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.Form()));
        const QString source = CopyInto(ShortClip(), dir_);
        AddFile(form.Form(), source);
        {
            rvn::TWriteLock write(form->Lock());
            form->Engine().FFiles[0].State = TComprState::Done;
            // The source itself serves as the result, which is harmless because no entry of the
            // menu is chosen.
            form->Engine().FFiles[0].OutputPath = source.toStdString();
        }
        auto* list = form->findChild<QTreeWidget*>("FilesList");
        QPoint shownAt;
        // As with the right click, the command waits in the open menu, so the timer notes its
        // place and closes it.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            shownAt = QApplication::activePopupWidget()->pos();
            QApplication::activePopupWidget()->close();
        });
        form->FileSysMenuActionExecute();
        // The lower left corner of the row, so the menu opens beneath it wherever the pointer is.
        QCOMPARE(shownAt,
                 list->viewport()->mapToGlobal(list->visualItemRect(list->topLevelItem(0)).bottomLeft()));
        QVERIFY(QFile::exists(source));
        QCOMPARE(FileState(form.Form(), 0), TComprState::Done);
    }

    // The comment column shows only the start of an error: the row's tooltip
    // and the status line show it whole.
    void anErrorTextIsShownWholeAsTooltipAndInTheStatusLine() {
        TMainFormScope form;
        form->resize(900, 640);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.Form()));
        // Loads two files one after the other, which AddFile() cannot do because it waits for a
        // count of one. The order fixes the rows: short clip 0, medium clip 1.
        for (const QString& clip : {CopyInto(ShortClip(), dir_), CopyInto(MediumClip(), dir_)}) {
            const int count = FileCount(form.Form());
            form->AddFiles({clip});
            QTRY_COMPARE_WITH_TIMEOUT(FileCount(form.Form()), count + 1, 20000);
        }
        const QString error = "Cannot save the resulting file /very/long/folder/of/results/rvn_clip.mp4: "
                              "No space left on device; the partial file was deleted";
        auto* list = form->findChild<QTreeWidget*>("FilesList");
        {
            rvn::TWriteLock write(form->Lock());
            // The second file is the one selected after loading, so its error reaches the status
            // line without a click.
            form->Engine().FFiles[1].State = TComprState::Error;
            form->Engine().FFiles[1].StatusText = error.toStdString();
            form->Engine().FListChanged = true;
            form->Engine().MarkChanged();
        }
        // The selected file failed: the status line says why.
        QTRY_COMPARE(StatusBar(form.Form()).Text(), error);
        // The tooltip has to be on every column, as the pointer may rest on any of them; the row
        // without an error must have none.
        for (int column = 0; column < list->columnCount(); ++column) {
            QCOMPARE(list->topLevelItem(1)->toolTip(column), error);
            QCOMPARE(list->topLevelItem(0)->toolTip(column), QString());
        }
        // Neither check after a change of selection waits, so the status line has to follow the
        // selection at once.
        list->setCurrentItem(list->topLevelItem(0));
        QVERIFY(StatusBar(form.Form()).Text() != error);
        list->setCurrentItem(list->topLevelItem(1));
        QCOMPARE(StatusBar(form.Form()).Text(), error);
        QCOMPARE(StatusBar(form.Form()).TextColour(), QColor(255, 0, 0));

        // The tooltip as the pointer brings it, in the screenshot with the window.
        list->setCurrentItem(list->topLevelItem(1));
        const QPoint at = list->visualItemRect(list->topLevelItem(1)).center();
        // Qt sends this event when the pointer rests. Item views take it at the viewport, so it is
        // sent there and not to the list.
        QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &hover);
        QWidget* tip = nullptr;
        // The label of a tooltip is a private Qt class, so it can only be told by its class name
        // among the top-level windows. Each retry repeats the search and stores what it finds.
        QTRY_VERIFY((tip = [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
            return static_cast<QWidget*>(nullptr);
        }()));
        QCOMPARE(qobject_cast<QLabel*>(tip)->text(), error);
        QImage shot = form->grab().toImage();
        QPainter painter(&shot);
        // The tooltip is a window of its own and is missing from the form's picture, so it is
        // painted in at its place.
        painter.drawPixmap(form->mapFromGlobal(tip->pos()), tip->grab());
        painter.end();
        // Written only when a folder for screenshots is set; the checks above do not depend on it.
        if (const QByteArray folder = qgetenv("RAVELIN_SCREENSHOTS"); !folder.isEmpty())
            shot.save(QString::fromLocal8Bit(folder) + "/main-window-error-row.png");
    }

    // The getting-started page opens by itself on the very first start only,
    // after the files of the command line are in the list, and nothing is asked.
    void gettingStartedOpensOnTheFirstStartAfterTheCommandLine() {
        // Two starts share one settings folder, so the second one knows about the first. The
        // opener's record spans both as well.
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        const QStringList clips = {CopyInto(ShortClip(), dir_), CopyInto(MediumClip(), dir_)};
        const QString page = "/help/RVNGettingStarted/index.html";
        for (const int start : {0, 1}) {
            TMainFormScope form(clips);
            // The page has to exist in the window's program folder before the idle pass looks for
            // it; an empty file is enough.
            QDir().mkpath(form.Folder() + "/help/RVNGettingStarted");
            QFile(form.Folder() + page).open(QIODevice::WriteOnly);
            TBoxAnswers boxes(rvn::icbNo);
            QWidget splash;
            splash.show();
            form->Splash = &splash;
            // One idle pass by hand, so the state between the two files can be seen before the
            // event loop goes on.
            form->AppIdle();
            // The first pass lists the first file; the page waits for the second.
            QCOMPARE(form->PendingFiles().size(), 1);
            // No call yet on the first start; on the second the one call left from the first.
            // Either way this pass has opened nothing.
            QCOMPARE(tools.Calls().size(), size_t(start));
            QTRY_COMPARE_WITH_TIMEOUT(FileCount(form.Form()), 2, 20000);
            if (start == 0) {
                // The idle pass opens it: the event loop must run meanwhile.
                QTRY_COMPARE_WITH_TIMEOUT(tools.Calls().size(), size_t(1), 20000);
                QCOMPARE(form->PendingFiles().size(), 0);
                QCOMPARE(QString::fromStdString(tools.Calls().at(0)), "xdg-open " + form.Folder() + page);
            }
            QTRY_VERIFY(splash.isHidden());
            // Neither start may ask anything, and the boxes object would have answered and noted a
            // question.
            QCOMPARE(boxes.Texts, QStringList());
            // True both times, so this mark alone cannot be what decides about the page, which
            // opens on the first start only.
            QCOMPARE(form->FirstStarts(), true);
        }
        QCOMPARE(tools.Calls().size(), size_t(1));
    }

    void startCounterCountsThreeStarts() {
        // What each start must report and what must be stored after it. The fourth start is no
        // longer a first one, and the counter stays at 3 and does not grow further.
        const std::pair<bool, int> starts[] = {{true, 1}, {true, 2}, {true, 3}, {false, 3}};
        for (const auto& [first, counted] : starts) {
            {
                // The window is closed at the end of the block, before the stored value is read.
                TMainFormScope form;
                QCOMPARE(form->FirstStarts(), first);
            }
            QCOMPARE(rvn::TSettingsStore(rvn::ProgramKey).ReadInteger("", "StartCtr", 0), counted);
        }
    }

    // Place, size, the file information and the toolbar come back at the next
    // start; column widths of 0 keep the designed width.
    void windowSettingsSurviveARestart() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint place = screen.topLeft() + QPoint(30, 20);
        int designedWidth;
        {
            TMainFormScope form;
            // Placed relative to the free area of the screen, so the position is one that a
            // restart can accept.
            form->move(place);
            form->resize(900, 640);
            form->findChild<QAction*>("ViewSrcInfoItem")->trigger();
            form->findChild<QAction*>("ToolbarDockedItem")->trigger();
            // Shows that the action really undocked the toolbar; otherwise the check after the
            // restart would prove nothing.
            QVERIFY(!form->findChild<rvn::TToolbar97*>("FileToolbar")->Docked());
            // The width before anyone changed it, which a stored 0 must bring back.
            designedWidth = form->findChild<QTreeWidget*>("FilesList")->columnWidth(2);
        }
        {
            // Written after the first window is gone, because a closing window stores its own
            // column widths and would replace these. One column gets 0 and one a real width, to
            // tell the two treatments apart.
            rvn::TSettingsStore store(rvn::ProgramKey);
            store.WriteInteger("", "FileColWidth2", 0);
            store.WriteInteger("", "FileColWidth1", 77);
            QVERIFY(store.Flush());
        }
        TMainFormScope form;
        QCOMPARE(form->pos(), place);
        QCOMPARE(form->size(), QSize(900, 640));
        QVERIFY(form->findChild<QTabWidget*>("SrcInfoPageControl")->isHidden());
        QVERIFY(!form->findChild<QAction*>("ViewSrcInfoItem")->isChecked());
        QVERIFY(!form->findChild<rvn::TToolbar97*>("FileToolbar")->Docked());
        QCOMPARE(form->findChild<QTreeWidget*>("FilesList")->columnWidth(1), 77);
        QCOMPARE(form->findChild<QTreeWidget*>("FilesList")->columnWidth(2), designedWidth);
    }

    // The program's key after a close holds what the window has always written
    // there (aside: the preferences, whose text Prefs_test checks; the toolbars'
    // places, in keys of their own; the width of the last column, which fills
    // the list).
    void theStoredWindowValuesStayAsTheyWere() {
        QString lastColumn;
        {
            TMainFormScope form;
            form->move(40, 30);
            form->resize(900, 640);
            auto* list = form->findChild<QTreeWidget*>("FilesList");
            // Gives 50, 60, 70 and so on, so a width stored under the wrong column's key would not
            // match. The last column is left out.
            for (int column = 0; column + 1 < list->columnCount(); ++column)
                list->setColumnWidth(column, 50 + 10 * column);
            // The equals sign belongs to the prefix: without it, a last column numbered 1 would
            // also match keys numbered 10 and up.
            lastColumn = QStringLiteral("FileColWidth%1=").arg(list->columnCount() - 1);
            // A letter outside ASCII, so the comparison also covers how text is encoded in the
            // settings file.
            form->OpenDir = QStringLiteral("/media/in \u00e9");
            form->SaveDir = QStringLiteral("/media/out");
            form->OpenImageDir = QStringLiteral("/media/pictures");
            form->findChild<QAction*>("ViewSrcInfoItem")->trigger();
        }
        QStringList kept;
        // Sections are parted by a blank line and their first line is the heading, which decides
        // whether the whole section is skipped.
        for (const QString& section :
             settings_->IniText().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            if (section.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("Toolbars"))) continue;
            for (const QString& line : section.split(QLatin1Char('\n')))
                if (!line.startsWith(lastColumn) && !IsPreference(line)) kept << line;
        }
        // The expected text is compared line for line, headings and order included. A key that is
        // added, renamed or moved on purpose needs this file changed with it.
        QFile golden(QStringLiteral(RVN_APP_TEST_DATA "/main-window.ini"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(kept.join(QLatin1Char('\n')) + QLatin1Char('\n'), QString::fromUtf8(golden.readAll()));
    }

    void theToolbarsMenuTicksTheFileBarWhileItIsShown() {
        {
            TMainFormScope form;
            auto* bar = form->findChild<rvn::TToolbar97*>("FileToolbar");
            QAction* item = form->findChild<QAction*>("ToolbarsFileItem");
            // The tick must follow the toolbar by every route: its own close button here, the menu
            // item below.
            QVERIFY(item->isChecked());
            bar->CloseFromButton(); // its close button
            QVERIFY(bar->isHidden());
            QVERIFY(!item->isChecked());
            item->trigger();
            // isHidden() and not isVisible(): the window itself is never shown, so its children
            // would count as not visible in any case.
            QVERIFY(!bar->isHidden());
            QVERIFY(item->isChecked());
            item->trigger();
            // The toolbar is left hidden on purpose, since that is the state the second window
            // must find stored.
            QVERIFY(bar->isHidden());
            QVERIFY(!item->isChecked());
        }
        // Stored hidden: unticked from the start.
        TMainFormScope form;
        QVERIFY(form->findChild<rvn::TToolbar97*>("FileToolbar")->isHidden());
        QVERIFY(!form->findChild<QAction*>("ToolbarsFileItem")->isChecked());
    }

    void positionOffEveryScreenLandsOnScreen() {
        {
            // A place far outside any screen but with an ordinary size, so the position alone is
            // what makes it unusable.
            rvn::TSettingsStore store(rvn::ProgramKey);
            store.WriteBool("", "ParamsSaved", true);
            store.WriteInteger("", "MainFormLeft", -20000);
            store.WriteInteger("", "MainFormTop", -20000);
            store.WriteInteger("", "MainFormWidth", 700);
            store.WriteInteger("", "MainFormHeight", 500);
            QVERIFY(store.Flush());
        }
        TMainFormScope form;
        // Some overlap with the screen is enough here; the exact fallback place is not fixed by
        // this test.
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().intersects(form->geometry()));
        // With one screen of 800 by 600, a window from x 10 is accepted and one from x 900 is
        // beyond the right edge.
        QVERIFY(rvn::UsableWindowPlace(QRect(10, 10, 700, 500), QSize(300, 200), {QRect(0, 0, 800, 600)}));
        QVERIFY(!rvn::UsableWindowPlace(QRect(900, 10, 700, 500), QSize(300, 200), {QRect(0, 0, 800, 600)}));
        // On the screen, but 100 wide where at least 300 is asked for, so size alone can rule a
        // place out.
        QVERIFY(!rvn::UsableWindowPlace(QRect(10, 10, 100, 500), QSize(300, 200), {QRect(0, 0, 800, 600)}));
        // The place refused above is accepted once a second screen covers x 800 to 1599: one
        // screen that takes the window is enough.
        QVERIFY(rvn::UsableWindowPlace(QRect(900, 10, 700, 500), QSize(300, 200),
                                       {QRect(0, 0, 800, 600), QRect(800, 0, 800, 600)}));
    }

  private:
    // A new folder for each test, removed with all its clips and results in cleanup().
    QString dir_;
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
    // Nothing a test does reaches the system's power services.
    std::optional<rvn::test::TFakePowerScope> power_;
};

int main(int argc, char** argv) {
    // Built before the application object and, as locals go in reverse order, destroyed after it,
    // so it surrounds everything Qt does in this program.
    rvn::test::TAppTestEnvironment environment;
    QApplication app(argc, argv);
    rvn::test::PumpMainThreadFromQt();
    MainCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainCommands_test.moc"
