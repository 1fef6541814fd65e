// The main window following the engine: the idle pass, the poll, the command
// states, the status line with its lamps, and what happens when a run that
// this window started ends.

#include "app/Main.h"

#include "app/AppHelpers.h"
#include "app/CommLibUI.h"
#include "controls/ImageList.h"
#include "controls/TB97Ctls.h"
#include "engine/SystemCriticalApp.h"
#include "platform/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QProgressBar>
#include <QRadialGradient>
#include <QStatusTipEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace rvn {

namespace {

// Carries the engine's state into the main window. The idle pass does its one-time start work and
// then polls; the poll acts at most once per interval and holds FLock while it reads the engine,
// sets the commands and refreshes the status. Engine fields are copied into a facts structure, a
// function without side effects turns those into text, colour and progress, and the status bar
// paints the result. When a run started by this window is over, its final state is kept and
// handled after the lock is released. The update methods take FLock again while the poll holds it,
// so the lock must allow nesting.
constexpr int PollInterval = 350; // ms

// A round lamp of 16 x 16 pixels, lit in colour.
QImage LampImage(const QColor& colour) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the corners outside the circle
    // would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The light sits up and left of the lamp's centre at (8, 8), which makes the disc look round.
    QRadialGradient light(QPointF(6, 6), 8);
    light.setColorAt(0, colour.lighter(160));
    light.setColorAt(1, colour);
    painter.setPen(QPen(colour.darker(160), 1));
    painter.setBrush(light);
    // The circle runs from 1.5 to 14.5; with half of the one pixel pen on either side it covers 1
    // to 15 and stays inside the 16 pixels.
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return image;
}

QString TimesText(const TStatusFacts& facts) {
    // All three texts go into one arg call, so a percent sign in an inserted text could not be
    // taken for a placeholder.
    return QStringLiteral("%1 elapsed;  %2 estimated;  %3 time left")
        .arg(Text(FormatSecondsHMS(facts.ElapsedSec)), Text(FormatSecondsHMS(facts.TotalSec)),
             Text(FormatSecondsHMS(facts.RemainSec)));
}

// Only the two batch endings count here; a single file that ends as Done or Error does not bring
// the window forward.
bool IsRunEndShown(TComprState status) {
    return status == TComprState::AllDone || status == TComprState::BatchStopped;
}

} // namespace

// ---- What the status shows

TStatusView StatusViewOf(const TStatusFacts& facts) {
    // The order of the tests is the order of precedence: a running engine hides everything else,
    // then comes an empty list, then the selected file's comment, and only then the engine's
    // status.
    TStatusView view;
    if (facts.Running) {
        view.Colour = QColor(255, 128, 0);
        // While running, Queued marks a batch, where text and bar follow the whole queue. In any
        // other state they follow the single file.
        if (facts.Status != TComprState::Queued) {
            view.Text = QStringLiteral("Compressing... %1% done.").arg(facts.FilePercent);
            view.Progress = facts.FilePercent;
        } else {
            // The number passes the count once the last file has ended.
            view.Text = QStringLiteral("Batch compressing:.. file %1 of %2;  %3% done.")
                            .arg(std::min(facts.FileNumber, facts.QueuedCount))
                            .arg(facts.QueuedCount)
                            .arg(facts.TotalPercent);
            view.Progress = facts.TotalPercent;
        }
        if (facts.Paused) view.Text += QStringLiteral(" [PAUSED]");
        view.Times = TimesText(facts);
        return view;
    }
    // An ended run's times: what it took, and nothing left.
    if (facts.RunEnded) view.Times = TimesText(facts);
    const QString batch = QStringLiteral("Batch compressing:  ");
    const QString processed = QStringLiteral("  Successfully processed: %1 files.").arg(facts.SuccessCount);
    // A comment on the selected file wins over the batch summary, so after a batch the totals show
    // only while a file without a comment is selected.
    if (!facts.HasFiles) {
        view.Text = QStringLiteral("No open files");
        view.Colour = QColor(128, 128, 128);
    } else if (!facts.Comment.isEmpty()) {
        // The list's comment column shows only the start of it.
        view.Text = facts.Comment;
        view.Colour = QColor(255, 0, 0);
    } else if (facts.Status == TComprState::Done) {
        view.Text = QStringLiteral("Compressed; ready to compress again.");
        view.Colour = QColor(0, 90, 183);
        view.Progress = 100; // the last report of a run comes before its end
    } else if (facts.Status == TComprState::Saved) {
        view.Text = QStringLiteral("Compressed && saved.");
        view.Colour = QColor(0, 0, 128);
        view.Progress = 100;
    } else if (facts.Status == TComprState::Error) {
        view.Text = QStringLiteral("Error! See comments in the file list for details.");
        view.Colour = QColor(255, 0, 0);
    } else if (facts.Status == TComprState::AllDone) {
        view.Text =
            batch + (facts.StopRequest ? QStringLiteral("Stopped.") : QStringLiteral("Done.")) + processed;
        // Failures are named only for a batch that ran through. With 8 successes and 2 failures
        // the text ends in "Successfully processed: 8 files. Failed: 2 files."; after a stop the
        // second part is left out.
        if (!facts.StopRequest && facts.FailedCount > 0)
            view.Text += QStringLiteral(" Failed: %1 files.").arg(facts.FailedCount);
        view.Colour = QColor(0, 128, 0);
        // Every file has ended; the last progress report came before that.
        view.Progress = 100;
    } else if (facts.Status == TComprState::BatchStopped) {
        view.Text = batch + QStringLiteral("Stopped.") + processed;
        view.Colour = QColor(0, 128, 0);
    } else {
        view.Text = QStringLiteral("Ready to compress.");
        view.Colour = QColor(0, 128, 0);
    }
    return view;
}

const QStringList& AfterCompressionItems() {
    static const QStringList items = {QStringLiteral("Shutdown"), QStringLiteral("Hibernate"),
                                      QStringLiteral("Stand By")};
    return items;
}

// ---- The status bar

TMainStatusBar::TMainStatusBar(QWidget* parent) : QWidget(parent), lamps_(new TImageList(16, 16, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The order grey, green, yellow, red gives each lamp its index in the image list, and the Lamp
    // constants used in painting must match it.
    for (const QColor& colour :
         {QColor(150, 150, 150), QColor(40, 190, 40), QColor(240, 200, 0), QColor(220, 30, 30)})
        lamps_->AddStrip(LampImage(colour));
}

QSize TMainStatusBar::sizeHint() const {
    // The vertical size policy is Fixed, so this height, the font's plus 8 pixels, is the one the
    // layout gives the bar.
    return {200, fontMetrics().height() + 8};
}

void TMainStatusBar::SetStatus(const QString& text, const QColor& colour) {
    if (text == text_ && colour == colour_) return;
    text_ = text;
    colour_ = colour;
    update();
}

// A hint covers the status without replacing it: the status text can go on changing underneath,
// and an empty hint brings it back.
void TMainStatusBar::SetHint(const QString& hint) {
    if (hint == hint_) return;
    hint_ = hint;
    update();
}

void TMainStatusBar::SetRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    // Only the lamps depend on this flag, so the text panel is not repainted.
    update(LampPanel());
}

QRect TMainStatusBar::LampPanel() const {
    return {width() - LampPanelWidth, 0, LampPanelWidth, height()};
}

void TMainStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect textPanel(0, 0, width() - LampPanelWidth, height());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(textPanel.topLeft(), textPanel.topRight());
    painter.drawLine(textPanel.right(), 2, textPanel.right(), height() - 3);
    const bool hint = !hint_.isEmpty();
    painter.setPen(hint ? palette().color(QPalette::WindowText) : colour_);
    painter.drawText(textPanel.adjusted(6, 1, -4, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     hint ? hint_ : text_);
    const QRect lamps = LampPanel();
    painter.fillRect(lamps, palette().window());
    // QRect::bottom() is one less than top plus height, hence the + 1. For a bar 24 pixels high
    // and lamps of 16, y is (0 + 23 + 1 - 16) / 2 = 4.
    const int y = (lamps.top() + lamps.bottom() + 1 - lamps_->Height()) / 2;
    // Idle shows green on the left and grey on the right; running shows grey and red. The offsets
    // 9 and 27 leave 2 pixels between lamps 16 wide.
    lamps_->Draw(painter, lamps.left() + 9, y, running_ ? LampGrey : LampGreen);
    lamps_->Draw(painter, lamps.left() + 27, y, running_ ? LampRed : LampGrey);
}

void TMainForm::CreateStatusBar() {
    StatusBar = new TMainStatusBar(this);
    setStatusBar(nullptr);
    // Below the window's contents, under the progress line.
    auto* host = centralWidget();
    // The central widget must already have its layout when this runs; the layout makes the bar a
    // child of that widget.
    host->layout()->addWidget(StatusBar);
}

bool TMainForm::event(QEvent* event) {
    // The status bar shows the hints of the menus and buttons by itself.
    if (event->type() == QEvent::StatusTip && StatusBar) {
        // Qt sends an empty tip when the pointer leaves an item, which clears the hint. Returning
        // true keeps the event from QMainWindow's own handling.
        StatusBar->SetHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// ---- The idle pass and the poll

void TMainForm::AppIdle() {
    if (FFirstIdle) {
        // Cleared before the work, so an idle pass that happens during the loading does not start
        // it a second time.
        FFirstIdle = false;
        if (Prefs.InitComprParams == 1 || Prefs.InitComprParams == 2) {
            const QString path = ProfilePath(QString::fromStdString(Prefs.NameDefProfile));
            if (!Prefs.NameDefProfile.empty() && !path.isEmpty()) {
                LoadProfile(path, true);
                auto* combo = Settings.ProfileCombo;
                const int item =
                    combo->findText(QString::fromStdString(Prefs.NameDefProfile), Qt::MatchFixedString);
                if (item >= 0) {
                    // The profile is already loaded, so the selection is shown without the combo
                    // emitting its change signals. MatchFixedString ignores case, and a name that
                    // is not in the list leaves the combo as it was.
                    const QSignalBlocker blocker(combo);
                    combo->setCurrentIndex(item);
                }
            }
        }
    }
    if (Splash && Splash->isVisible()) {
        ForceForegroundWindow(this);
        Splash->close();
        Splash = nullptr;
    }
    // The command line comes first so that any files it adds to FPendingFiles are seen by the
    // checks below in this same pass.
    if (FCommandLinePending) ProcessCommandLine();
    if (!FPendingFiles.isEmpty() && !FDrainScheduled) DrainPendingFiles();
    // The first start shows the getting-started page once the files it was
    // started with are in the list.
    if (FGettingStartedDue && FPendingFiles.isEmpty() && FDrainFirst < 0) {
        FGettingStartedDue = false;
        GettingStartedItemClick();
    }
    PollEngine();
}

void TMainForm::PollEngine() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The wall clock can be set back. Without the absolute value a step of one hour back would
    // stop the poll for that hour; with it the difference of 3600000 passes at once.
    if (std::abs(now - FLastPoll) < PollInterval) return;
    FLastPoll = now;
    std::optional<TComprState> ended;
    {
        TWriteLock write(FLock);
        TComprEngine& engine = *FEngine;
        UpdateKeepAwake();
        UpdateProgress();
        if (engine.FChanged) {
            // The list flag is read before both are cleared, and all of it happens under the lock,
            // so a change made afterwards raises the flags again for the next poll.
            const bool listChanged = engine.FListChanged;
            engine.FChanged = engine.FListChanged = false;
            UpdateStatus(listChanged);
        }
        // A run is over only when it is neither requested nor running; a request still waiting to
        // start must not pass for an end. Clearing FRunOfMine makes each end count once.
        if (FRunOfMine && !engine.FStartRequest && !engine.FRunning) {
            FRunOfMine = false;
            // A request dropped before it started (its file was removed) ends nothing.
            if (engine.FStartTick >= FCompressedAt) ended = engine.FStatus;
        }
    }
    // Outside the lock: what follows may wait on the system.
    if (ended) RunEnded(*ended);
}

void TMainForm::UpdateKeepAwake() {
    const TComprEngine& engine = *FEngine;
    // A waiting request already counts as work, while a paused or stopping run does not.
    // FStopAsked covers the time before the engine has its own stop flag set.
    SystemCritical().SetIsCritical((engine.FRunning || engine.FStartRequest) && !engine.FPaused &&
                                   !engine.FStopRequest && !FStopAsked);
}

void TMainForm::RunEnded(TComprState status) {
    // The flag is copied and cleared at once so that this stop does not carry over to the next
    // run.
    const bool stopped = FStopAsked;
    FStopAsked = false;
    if (IsRunEndShown(status)) BringAppToFront(this);
    const bool done = status == TComprState::Done || status == TComprState::AllDone;
    // The power action needs a successful end, no stop asked for in this window, and the box
    // ticked. An error or a stopped batch therefore leaves the machine on.
    if (!done || stopped || !ResultName.AfterComprCheckBox->isChecked()) return;
    DoPowerAction(ResultName.AfterComprCombo->currentIndex());
}

void TMainForm::UpdateProgress() {
    TWriteLock write(FLock);
    TComprEngine& engine = *FEngine;
    TCommandStates states;
    if (engine.FRunning || engine.FStartRequest) {
        // During a run the other commands keep their initial state. A request that has not started
        // yet offers neither Pause nor Stop.
        states.Pause = states.Stop = engine.FRunning && !engine.FStopRequest && !FStopAsked;
    } else {
        const TFileItem* item = engine.SelectedFile();
        std::error_code error;
        // With an error code, file_size does not throw but returns the largest value on failure,
        // which would pass the test for > 0; the check of error after it rejects a missing file.
        states.PlayResult = item && item->State == TComprState::Done && !item->OutputPath.empty() &&
                            std::filesystem::file_size(item->OutputPath, error) > 0 && !error;
        states.CloseAll = !engine.FFiles.empty();
        states.Close = item != nullptr;
        states.Compress =
            item && item->InfoLoaded && item->State != TComprState::Saved && engine.CurrentNeedsConversion();
        // One loaded file that is not yet saved is enough here, whichever file is selected.
        states.CompressAll =
            std::any_of(engine.FFiles.begin(), engine.FFiles.end(), [](const TFileItem& file) {
                return file.InfoLoaded && file.State != TComprState::Saved;
            });
    }
    const TMainActions& a = Actions;
    const std::pair<QAction*, bool> actions[] = {
        {a.EditCompressAction, states.Compress}, {a.EditCompressAllAction, states.CompressAll},
        {a.FileCloseAction, states.Close},       {a.FileCloseAllAction, states.CloseAll},
        {a.ViewArrResAction, states.PlayResult}, {a.FileSysMenuAction, states.PlayResult},
        {a.EditPauseAction, states.Pause},       {a.EditStopAction, states.Stop},
    };
    for (const auto& [action, enabled] : actions)
        action->setEnabled(enabled);
    {
        // setChecked would emit toggled; blocked, showing the engine's state does not reach the
        // slots for a user's change.
        const QSignalBlocker blocker(Actions.EditPauseAction);
        Actions.EditPauseAction->setChecked(engine.FRunning && engine.FPaused);
    }
}

void TMainForm::UpdateStatus(bool listChanged) {
    TWriteLock write(FLock);
    TComprEngine& engine = *FEngine;
    if (listChanged) RefreshFilesList();
    ShowSourceInfo();
    TStatusFacts facts;
    facts.HasFiles = !engine.FFiles.empty();
    facts.Running = engine.FRunning;
    facts.Paused = engine.FPaused;
    // Either flag counts, so the status can report a stop even when only the window's own flag is
    // set.
    facts.StopRequest = engine.FStopRequest || FStopAsked;
    facts.Status = engine.FStatus;
    facts.FilePercent = engine.FFilePercent;
    facts.TotalPercent = engine.FTotalPercent;
    facts.FileNumber = engine.FFileNumber;
    facts.QueuedCount = engine.FQueuedCount;
    facts.SuccessCount = engine.FSuccessCount;
    facts.FailedCount = engine.FFailedCount;
    facts.ElapsedSec = engine.FElapsedSec;
    facts.TotalSec = engine.FTotalSec;
    facts.RemainSec = engine.FRemainSec;
    // A start tick still at its default value means that no run has started, so there are no times
    // to show.
    facts.RunEnded = !engine.FRunning && engine.FStartTick != TComprEngine::TClock::time_point{};
    if (const TFileItem* item = engine.SelectedFile()) facts.Comment = Text(item->StatusText);
    const TStatusView view = StatusViewOf(facts);
    StatusBar->SetStatus(view.Text, view.Colour);
    StatusBar->SetRunning(engine.FRunning);
    ProgressBar->setValue(view.Progress);
    // Empty times leave the label as it is instead of blanking it.
    if (!view.Times.isEmpty()) TimeLabel->setText(view.Times);
    UpdateFileSizeBars();
}

} // namespace rvn
