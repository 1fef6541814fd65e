// The main window's file intake, file list, source information and size bars.

#include "app/Main.h"

#include "app/AppHelpers.h"
#include "app/CommLibUI.h"
#include "app/SysMenu.h"
#include "controls/TB97Ctls.h"
#include "engine/StrRes.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace rvn {

namespace {

// The unit text comes from the string resources, so the wording can change without touching the
// code; 1500 gives "1500 " followed by that text.
QString Kbps(int value) {
    return QString::number(value) + ' ' + Text(LoadResString(TMsg::KbitPerSec));
}

// Letter case is ignored, so "HTTP:" and "File:" are recognised as readily as the lower-case
// forms.
bool StartsWith(const QString& name, const char* prefix) {
    return name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Where the size bars sit inside their group, in pixels.
constexpr int FrameMargin = 10;
// FrameTop is measured from the top of the group, while FrameMargin serves the left, right and
// bottom edges. ResultsPageResize derives the frame's rectangle from these values.
constexpr int FrameTop = 22;
constexpr int BarHeight = 16;

// A bar's caption and size above the bar whose top is barTop.
void PlaceSizeLabel(QLabel* caption, QLabel* size, const QString& text, int left, int barTop) {
    // The text goes in first because both labels are then sized to their contents, and the
    // positions below are computed from the resulting height and width.
    size->setText(text);
    caption->adjustSize();
    size->adjustSize();
    caption->move(left, barTop - caption->height() - 2);
    size->move(left + caption->width() + 4, caption->y());
}

} // namespace

// ---- What the parts compute

bool IsWebAddress(const QString& name) {
    return StartsWith(name, "http:") || StartsWith(name, "https:");
}

QString LocalNameOf(const QString& name) {
    if (!StartsWith(name, "file:")) return name;
    const QUrl url(name, QUrl::TolerantMode);
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return {};
    return url.path(QUrl::FullyDecoded);
}

// States without a case here give an empty cell. Note that Ready is shown as "Open".
QString StateName(TComprState state) {
    switch (state) {
    case TComprState::Done:
        return QStringLiteral("Done");
    case TComprState::Error:
        return QStringLiteral("Error");
    case TComprState::Ready:
        return QStringLiteral("Open");
    case TComprState::Converting:
        return QStringLiteral("Compressing...");
    case TComprState::Queued:
        return QStringLiteral("Queued");
    default:
        return {};
    }
}

// The order of the texts is the order of the list's columns. RefreshFilesList relies on it when it
// right-aligns columns 1 to 4, which are the duration, both sizes and the ratio.
QStringList FileRowTexts(const TFileItem& item) {
    const QFileInfo source(Text(item.SourceFile));
    const bool hasResult = item.ResultSize > 0;
    const QString unknown = QStringLiteral("?");
    // The result as a rounded percentage of the source: 25 bytes out of 200 is 12.5, shown as
    // "13%". Without a result, or with an empty source, it stays "?", which also avoids dividing
    // by zero.
    const QString ratio =
        hasResult && item.SourceSize > 0
            ? QString::number(std::llround(100.0 * double(item.ResultSize) / double(item.SourceSize))) + '%'
            : unknown;
    return {source.fileName(),
            Text(item.DurationText),
            Text(FormatByteSize(item.SourceSize)),
            hasResult ? Text(FormatByteSize(item.ResultSize)) : unknown,
            ratio,
            QDir::toNativeSeparators(source.path()),
            Text(item.OutputPath),
            StateName(item.State),
            Text(item.StatusText)};
}

// Always returns nine texts, in the order of the label array in ShowSourceInfo; the two must
// change together. A null item gives nine empty texts, which clears the labels. An item whose
// information was not loaded gives only the "not supported" text in the first place.
QStringList SourceInfoTexts(const TFileItem* item) {
    QStringList texts(9);
    if (!item) return texts;
    if (!item->InfoLoaded) {
        texts[0] = Text(LoadResString(TMsg::NotSupported));
        return texts;
    }
    texts[0] = Text(item->ContainerName);
    texts[1] = Text(item->DurationText);
    texts[2] = Text(FormatByteSize(item->SourceSize));
    texts[3] = Text(item->VideoCodecName);
    texts[4] = Kbps(item->SourceBitRate);
    texts[5] =
        QStringLiteral("%1x%2, %3 fps").arg(item->VideoWidth).arg(item->VideoHeight).arg(item->SourceFps);
    texts[6] = Text(item->AudioCodecName);
    // A bit rate below 1 leaves the text empty instead of showing a zero rate.
    texts[7] = item->AudioBitRate < 1 ? QString() : Kbps(item->AudioBitRate);
    const QString channels = Text(ChannelName(item->AudioChannelCount));
    texts[8] = item->AudioChannelCount > 0 ? QStringLiteral("%1, %2 Hz").arg(channels).arg(item->SampleRate)
                                           : channels;
    return texts;
}

// Returns 0 up to 1600, which SetVideoBitrateMaximum takes as "leave the ticks alone". Above that,
// the division rounds down to a multiple of 32, with 32 as the least: 5000 / 64 is 78, which gives
// 64, while 2000 / 64 is 31, which would give 0 and so becomes 32.
int BitrateTickInterval(int maximum) {
    if (maximum <= 1600) return 0;
    const int interval = maximum / 64 / 32 * 32;
    return interval > 0 ? interval : 32;
}

// Scales the result against the source bar. With a 400 pixel bar and a source of 1000 bytes, 250
// bytes gives 100 pixels; 1 byte gives 0, raised to 3 so that it can be seen; 2000 bytes gives
// 800, cut to 500. No result means no bar, and an unknown source size gives the full source width.
int ResultBarWidth(int sourceWidth, int64_t sourceSize, int64_t resultSize) {
    if (resultSize <= 0) return 0;
    if (sourceSize <= 0) return sourceWidth;
    // Multiplying before dividing keeps the fraction, and the 64-bit operands keep large file
    // sizes from overflowing an int.
    int64_t width = int64_t{sourceWidth} * resultSize / sourceSize;
    if (resultSize > 0) width = std::max<int64_t>(width, 3);
    return static_cast<int>(std::min<int64_t>(width, sourceWidth + 100));
}

// ---- Intake

void TMainForm::ProcessCommandLine() {
    FCommandLinePending = false;
    // As the hand-off sender makes them: against the folder of the start.
    QStringList names;
    // URLs are kept as they are, since joining them to the start folder would spoil them; AddFiles
    // resolves them later. Other words become absolute against FStartDir, not against the current
    // folder.
    for (const QString& word : FCommandLine)
        names << (StartsWith(word, "file:") || IsWebAddress(word)
                      ? word
                      : Text(AbsoluteFileName(word.toStdString(), FStartDir.toStdString())));
    AddFiles(names);
}

void TMainForm::ReceiveCommandLine(const QStringList& lines) {
    AddFiles(lines);
    BringAppToFront(this);
}

void TMainForm::DropFiles(const QStringList& names) {
    AddFiles(names);
}

// Only queues names; DrainPendingFiles hands them to the engine. A web address counts only if the
// URL cache has a file for it, otherwise it adds to the number of warnings. Local names that are
// missing, are folders or resolve to nothing are dropped silently.
void TMainForm::AddFiles(const QStringList& names) {
    int uncached = 0;
    for (const QString& name : names) {
        QString local = name;
        if (IsWebAddress(name)) {
            local = Text(GetUrlCacheFileName(name.toStdString()));
            if (local.isEmpty() || !QFileInfo(local).isFile()) {
                ++uncached;
                continue;
            }
        }
        local = LocalNameOf(local);
        const QFileInfo file(local);
        // The absolute path is stored because the queue is worked off later, when the current
        // folder may be different.
        if (!local.isEmpty() && file.isFile()) FPendingFiles << file.absoluteFilePath();
    }
    // A box runs an event loop of its own: never inside a drop or a hand-off.
    if (uncached > 0) QTimer::singleShot(0, this, [this, uncached] { ShowWebAddressWarnings(uncached); });
}

// One box for each uncached address, the next opening after the last has closed.
void TMainForm::ShowWebAddressWarnings(int count) {
    for (int shown = 0; shown < count; ++shown)
        ShowWarningBox(this, Text(LoadResString(TMsg::WebAddress)));
}

// Adds one queued file per call and reschedules itself until the queue is empty, so the window can
// handle events between files. A negative FDrainFirst means no run is under way.
void TMainForm::DrainPendingFiles() {
    FDrainScheduled = false;
    if (FPendingFiles.isEmpty()) return;
    // Done once per run: the index of the run's first new file is remembered and the wait cursor
    // set. With 3 files listed and 2 queued, FDrainFirst is 3 for both calls, so the selection
    // rests on the first new file. The matching cursor restore is in the branch for an empty
    // queue.
    if (FDrainFirst < 0) {
        TReadLock read(FLock);
        FDrainFirst = static_cast<int>(FEngine->FFiles.size());
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    {
        TWriteLock write(FLock);
        // Adding, selecting and rebuilding the list happen under one write lock, so no other
        // holder of the lock sees the engine between these steps. RefreshFilesList takes the same
        // lock again, so it has to allow nested use by one thread.
        FEngine->AddFile(FPendingFiles.takeFirst().toStdString());
        FEngine->SelectFile(FDrainFirst);
        RefreshFilesList();
    }
    ShowSourceInfo();
    if (FPendingFiles.isEmpty()) {
        FDrainFirst = -1;
        QApplication::restoreOverrideCursor();
    } else {
        // The next file on the next pass: names that arrive meanwhile join the queue.
        FDrainScheduled = true;
        QTimer::singleShot(0, this, &TMainForm::DrainPendingFiles);
    }
}

// ---- Commands

QStringList TMainForm::OpenDialogFilters() {
    return {QStringLiteral(
                "All Video Files (*.3GP *.3GPP *.3G2 *.3GP2 *.ASF *.AVI *.AVM *.AVS *.DAT *.FLV *.MKV "
                "*.MOV *.MP4 *.M4V *.MP4V *.DVX *.DIVX *.XVID *.MPEG *.MPG *.NSV *.OGM *.RM *.RMVB *.TP "
                "*.TS *.VOB *.WMV *.WEBM *.MJP *.VP6 *.VP7 *.DV *.MTS)"),
            QStringLiteral("AVI Files (*.AVI)"),
            QStringLiteral("MPEG-4 Files (*.MP4 *.M4V *.MP4V *.DVX *.DIVX *.XVID)"),
            QStringLiteral("MPEG Files (*.MPEG *.MPG *.VOB)"),
            QStringLiteral("3GP Files (*.3GP *.3GPP *.3G2 *.3GP2)"),
            QStringLiteral("WMV Files (*.WMV)"),
            QStringLiteral("QuickTime Files (*.MOV)"),
            QStringLiteral("WebM Files (*.WEBM)"),
            QStringLiteral("Digital Camera Files (*.DV *.MTS)")};
}

void TMainForm::FileOpenActionExecute() {
    // The dialog runs before the lock is taken: its event loop may deliver
    // the engine's events, which take the lock themselves.
    QFileDialog dialog(this, tr("Open Video Files"), OpenDir);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(OpenDialogFilters());
    // The recent folders are offered in the dialog's history.
    dialog.setHistory(RecentOpenDirs);
    // Patterns match in any letter case.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // Unlike the drain, the whole choice is added under one lock and the list is rebuilt once
        // at the end. The selection goes to the first of the new files.
        TWriteLock write(FLock);
        const int first = static_cast<int>(FEngine->FFiles.size());
        for (const QString& file : files) {
            FEngine->AddFile(QDir::cleanPath(file).toStdString());
            FEngine->SelectFile(first);
        }
        RefreshFilesList();
    }
    ShowSourceInfo();
    QApplication::restoreOverrideCursor();
    // The next dialog starts in the folder of the first chosen file; a cancelled dialog returns
    // earlier and leaves OpenDir alone.
    OpenDir = QFileInfo(files.first()).absolutePath();
}

// While a text or number field has the focus, the command acts as the Delete key for that field
// and no file is removed. Otherwise the engine's current file goes.
void TMainForm::FileCloseActionExecute() {
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus)) {
        // The field gets both the press and the release, as it would from a real key stroke.
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(focus, &key);
        }
        return;
    }
    TWriteLock write(FLock);
    // A negative index means that no file is selected, and then there is nothing to remove.
    if (FEngine->FCurIndex >= 0) FEngine->RemoveFile(FEngine->FCurIndex);
    UpdateStatus(true);
}

void TMainForm::FileCloseAllActionExecute() {
    TWriteLock write(FLock);
    FEngine->ClearFiles();
    UpdateStatus(true);
}

// ---- The list

void TMainForm::RefreshFilesList() {
    TWriteLock write(FLock);
    TComprEngine& engine = *FEngine;
    {
        // Clearing the list and setting the current row would otherwise emit selection signals
        // while the rows are only partly rebuilt.
        const QSignalBlocker blocker(FilesList);
        FilesList->clear();
        for (const TFileItem& item : engine.FFiles) {
            auto* row = new QTreeWidgetItem(FilesList, FileRowTexts(item));
            for (int column : {1, 2, 3, 4})
                row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
            // The comment column is narrow: its error text whole over the row.
            for (int column = 0; column < row->columnCount(); ++column)
                row->setToolTip(column, Text(item.StatusText));
        }
        // The row number equals the engine's file index, because the rows were added in FFiles
        // order. topLevelItem gives null for an index out of range, so -1 leaves no row current.
        if (QTreeWidgetItem* current = FilesList->topLevelItem(engine.FCurIndex)) {
            FilesList->setCurrentItem(current);
            FilesList->scrollToItem(current);
        }
    }
    // The limit is written back to the engine, not just applied to the controls, so this method
    // needs the write lock and not merely a read lock.
    engine.FMaxVideoBitrate = std::min(engine.FMaxVideoBitrate, MaxBitrateKbps);
    SetVideoBitrateMaximum(engine.FMaxVideoBitrate);
    UpdateFileSizeBars();
    UpdateRecommendedBitrate();
}

// The track bar and the number field share one range, so they have to be changed together.
void TMainForm::SetVideoBitrateMaximum(int maximum) {
    auto* bar = Settings.VideoBitrateTrackBar;
    bar->setMaximum(maximum);
    Settings.VideoBitrateUpDown->setMaximum(maximum);
    if (const int interval = BitrateTickInterval(maximum)) bar->setTickInterval(interval);
}

void TMainForm::SelectRow(int row) {
    if (QTreeWidgetItem* item = FilesList->topLevelItem(row)) FilesList->setCurrentItem(item);
}

void TMainForm::FilesListSelectItem() {
    const QList<QTreeWidgetItem*> selected = FilesList->selectedItems();
    // An empty selection is ignored, so the engine keeps its current file when the list loses its
    // highlight.
    if (selected.isEmpty()) return;
    {
        // The lock covers only the engine's change of selection and is released before the window
        // is updated.
        TWriteLock write(FLock);
        FEngine->SelectFile(FilesList->indexOfTopLevelItem(selected.first()));
    }
    // The status line shows the selected file's error text.
    UpdateStatus(false);
    UpdateRecommendedBitrate();
}

// A click that leaves nothing selected, such as one below the rows, selects the last row. In an
// empty list the row is -1, which SelectRow ignores.
void TMainForm::FilesListMouseDown() {
    if (FilesList->selectedItems().isEmpty()) SelectRow(FilesList->topLevelItemCount() - 1);
}

void TMainForm::FilesListContextMenu(const QPoint& pos) {
    QTreeWidgetItem* row = FilesList->itemAt(pos);
    if (!row) return;
    // The clicked row becomes current and the progress display is updated before the action's
    // state is read, so the check is made for this row and not the previous one.
    FilesList->setCurrentItem(row);
    UpdateProgress();
    if (Actions.FileSysMenuAction->isEnabled()) ShowResultMenu(FilesList->viewport()->mapToGlobal(pos));
}

// A point for opening a menu at the row's lower left, in screen coordinates. With no current row
// the empty rectangle puts it at the viewport's top left corner.
QPoint TMainForm::SelectedRowCorner() const {
    const QTreeWidgetItem* row = FilesList->currentItem();
    const QRect rect = row ? FilesList->visualItemRect(row) : QRect();
    return FilesList->viewport()->mapToGlobal(rect.bottomLeft());
}

void TMainForm::ShowResultMenu(const QPoint& at) {
    QString result;
    int index;
    {
        // The index and a copy of the path are taken under a short read lock, so that the lock is
        // not held while the menu is open.
        TReadLock read(FLock);
        index = FEngine->FCurIndex;
        if (const TFileItem* item = FEngine->SelectedFile()) result = Text(item->OutputPath);
    }
    if (result.isEmpty()) return;
    // The menu has closed and its command has run when the window is made;
    // the window goes with the next pass of the event loop.
    (new TSysMenuForm(this, result, at))->deleteLater();
    // The menu's command may have removed or moved the result, so the engine is asked to check
    // afterwards, and the window is updated only if it reports a change.
    TWriteLock write(FLock);
    if (FEngine->ForgetGoneResult(index)) {
        UpdateStatus(true);
        UpdateProgress();
    }
}

// The filter sees the release before the list does, hence the queued call: it runs once the list
// has settled its own selection. Events are passed on to the base class and not consumed here.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // After the list has handled the click.
    if (watched == FilesList->viewport() && event->type() == QEvent::MouseButtonRelease)
        QMetaObject::invokeMethod(this, &TMainForm::FilesListMouseDown, Qt::QueuedConnection);
    else if (watched == ResultsPage && event->type() == QEvent::Resize)
        ResultsPageResize();
    return QMainWindow::eventFilter(watched, event);
}

// The selected item is copied under the read lock and the labels are filled from the copy, since a
// pointer into the engine's list must not be used after the lock is released.
void TMainForm::ShowSourceInfo() {
    std::optional<TFileItem> item;
    {
        TReadLock read(FLock);
        if (const TFileItem* selected = FEngine->SelectedFile()) item = *selected;
    }
    const QStringList texts = SourceInfoTexts(item ? &*item : nullptr);
    const TSourceInfoLabels& l = SourceInfo;
    // The order follows the indexes in SourceInfoTexts; a label out of place would show another
    // field's text.
    QLabel* const labels[] = {l.SrcFormatLabel,     l.SrcDurationLabel,     l.SrcSizeInfoLabel,
                              l.SrcVideoCodecLabel, l.SrcVideoBitrateLabel, l.SrcFrameLabel,
                              l.SrcAudioCodecLabel, l.SrcAudioBitrateLabel, l.SrcChannelsLabel};
    for (int i = 0; i < texts.size(); ++i)
        labels[i]->setText(texts[i]);
}

// ---- Size bars

void TMainForm::ResultsPageResize() {
    auto* group = SizeBars.FileSizeGroup;
    group->resize(ResultsPage->width() - 2 * group->x() - 1, TMainForm::SizeGroupHeight);
    auto* frame = SizeBars.FileSizeShape;
    frame->setGeometry(FrameMargin, FrameTop, group->width() - 2 * FrameMargin,
                       TMainForm::SizeGroupHeight - FrameTop - FrameMargin);
    // Integer division rounds down: a frame 403 pixels wide puts the lines at 100, 201 and 301.
    const int quarter = frame->width() / 4, half = frame->width() / 2;
    const std::pair<QFrame*, int> lines[] = {{SizeBars.FileSizeShapeV1, quarter},
                                             {SizeBars.FileSizeShapeV2, half},
                                             {SizeBars.FileSizeShapeV3, half + quarter}};
    for (const auto& [line, offset] : lines)
        line->setGeometry(frame->x() + offset, frame->y(), 1, frame->height());
    SizeBars.SrcSizeShape->setGeometry(frame->x(), frame->y() + 24, frame->width(), BarHeight);
    // The source bar's new width is the scale for the result bars, so they have to be computed
    // again.
    UpdateFileSizeBars();
}

// Draws the selected file's source and result sizes to one scale. The lock is held throughout
// because item points into the engine's list.
void TMainForm::UpdateFileSizeBars() {
    TReadLock read(FLock);
    TComprEngine& engine = *FEngine;
    const TFileItem* item = engine.SelectedFile();
    const TComprState state = item ? item->State : TComprState::None;
    const bool doneOrFailed = state == TComprState::Done || state == TComprState::Error;
    // An estimate applies while a file is open or being compressed, and again for a finished or
    // failed one if the engine says it needs conversion. It requires loaded source information.
    const bool estimate = item && item->InfoLoaded &&
                          (state == TComprState::Ready || state == TComprState::Converting ||
                           (doneOrFailed && engine.CurrentNeedsConversion()));
    // Without an estimate the engine's stored result size is shown. With one, the size is
    // calculated, except during compression once ResultSize is above zero: then that size is used,
    // still marked as an estimate.
    int64_t result = engine.FSelResultSize;
    if (estimate)
        result = doneOrFailed || state == TComprState::Ready || item->ResultSize == 0
                     ? engine.EstimateResultSize(engine.FCurIndex)
                     : item->ResultSize;
    const int64_t source = engine.FSelSourceSize;

    auto* sourceBar = SizeBars.SrcSizeShape;
    // An empty file, or none, has an empty bar; its width still sets the scale.
    sourceBar->setVisible(source > 0);
    // The width is read even when the bar is hidden, because hiding a widget does not change its
    // geometry.
    const int sourceWidth = sourceBar->width();
    const int left = sourceBar->x();
    auto* sourceLabel = SizeBars.SrcSizeLabel;
    PlaceSizeLabel(SizeBars.SrcSizeCaption, sourceLabel, Text(FormatByteSize(source)), left, sourceBar->y());

    const int resultWidth = ResultBarWidth(sourceWidth, source, result);
    const int resultTop = sourceBar->y() + BarHeight + 24;
    SizeBars.ResSizeShape->setGeometry(left, resultTop, resultWidth, BarHeight);
    auto* resultLabel = SizeBars.ResSizeLabel;
    // Red marks a result whose bar is longer than the source's. The comparison is in pixels, so a
    // tiny excess stays uncoloured: at 400 pixels, 1001 bytes against 1000 still gives 400.
    resultLabel->setStyleSheet(resultWidth > sourceWidth ? QStringLiteral("color: rgb(255, 0, 0);")
                                                         : QString());
    PlaceSizeLabel(SizeBars.ResSizeCaption, resultLabel,
                   Text(FormatByteSize(result)) + (estimate ? QStringLiteral("*") : QString()), left,
                   resultTop);
    auto* estimated = SizeBars.ResultEstimatedLabel;
    estimated->setVisible(estimate);
    estimated->adjustSize();
    // Right-aligned with the source bar's end, which needs the label's adjusted width from the
    // line before.
    estimated->move(left + sourceWidth - estimated->width() - 4, resultTop - estimated->height() - 2);

    // A thin bar under the main one shows the finished file's actual size, so it can be compared
    // with a new estimate drawn above it. It is at least 3 pixels wide, even if the recorded size
    // is 0.
    auto* doneBar = SizeBars.ResSizeDoneShape;
    doneBar->setVisible(state == TComprState::Done);
    if (item && state == TComprState::Done)
        doneBar->setGeometry(left, resultTop + BarHeight + 2,
                             std::max(3, ResultBarWidth(sourceWidth, source, item->ResultSize)), 5);
}

} // namespace rvn
