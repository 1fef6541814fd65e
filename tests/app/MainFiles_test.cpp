/*
 * Runs the main form under Qt Test and checks how files get into its list and what the form then
 * shows about them. Some tests send real files through the intake, as start words, a hand-off,
 * dropped names, drag events or the open dialog, and wait while the event loop brings the rows in.
 * Others write made-up items straight into the engine under its write lock and refresh the list.
 * Results are read back from child widgets found by object name and compared with the engine's own
 * selection. A fresh temporary folder surrounds each test, and the current folder is put back
 * before that folder is deleted.
 */
#include "app/Main.h"

#include "MainFormTestSupport.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <span>

using rvn::TComprState;
using rvn::TFileItem;
using rvn::test::EngineSelection;
using rvn::test::TMainFormScope;

namespace {

QString Clip(const char* name, const std::string& arguments) {
    return QString::fromStdString(rvn::test::MakeClip(name, arguments));
}

QString SmallClip() {
    return QString::fromStdString(rvn::test::StandardClip("h264-aac.mp4"));
}

// The source information test relies on these numbers: 640x480 at 25 fps and two channels at 44100
// Hz must reappear in the labels. 0.2 s at 25 fps makes five frames.
QString StereoClip() {
    return Clip("main-640x480-stereo.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=0.2 "
                                           "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 "
                                           "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}

// The sine source has one channel; -ac 6 spreads it over six, which the channels label must then
// report.
QString SixChannelClip() {
    return Clip("main-six-channels.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 "
                                         "-ac 6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}

// With no audio input at all, the clip has only a video stream, which is the case behind the "No
// audio" label.
QString SilentClip() {
    return Clip("main-no-audio.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 "
                                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// QFile::copy neither creates folders nor overwrites, so the parent folder is made first and the
// target must be new. QVERIFY needs a void function and returns from this helper alone: after a
// failed copy the calling test still goes on.
void Copy(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    QVERIFY(QFile::copy(from, to));
}

void WriteText(const QString& path, const char* text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the helper returns.
    std::ofstream(path.toStdString()) << text;
}

// Rows come top to bottom. The columns the tests read are 0 name, 1 duration, 2 source size, 3
// result size, 4 ratio, 5 folder, 7 state and 8 comment.
QStringList Column(const QTreeWidget& list, int column) {
    QStringList texts;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        texts << list.topLevelItem(row)->text(column);
    return texts;
}

QTreeWidget& FilesList(rvn::TMainForm& form) {
    // findChild gives null for an unknown name and the result is dereferenced at once, so this
    // string must stay equal to the object name the form sets.
    return *form.findChild<QTreeWidget*>("FilesList");
}

// Gives -1 when nothing is selected, the same value the engine's selection has for an empty list,
// so the two can be compared.
int SelectedRow(rvn::TMainForm& form) {
    const auto selected = FilesList(form).selectedItems();
    return selected.isEmpty() ? -1 : FilesList(form).indexOfTopLevelItem(selected.first());
}

// Answers every box with OK and counts those that say web addresses cannot be
// compressed, until stopped.
class TWarningCounter {
  public:
    // A modal box runs its own event loop, in which this timer still fires; that is how a box gets
    // answered while the code that opened it waits. The lambda holds this object's address, so the
    // counter must stay where it was built.
    TWarningCounter() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            // The cast gives null both when no modal window is open and when it is some other
            // dialog, and either is left alone.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (box->text() == "Web addresses cannot be compressed. Please give a local video file.")
                    ++count_;
                // Clicked after the text is read, as the click closes the box; a closed box is no
                // longer the active modal widget, so the next tick does not count it again.
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll_.start(5);
    }
    int Count() const { return count_; }

  private:
    // Destroying the timer drops its connection, so polling ends with the counter.
    QTimer poll_;
    int count_ = 0;
};

QString Label(rvn::TMainForm& form, const char* name) {
    return form.findChild<QLabel*>(name)->text();
}

// SrcFormatLabel must stay first, because the test of an unreadable file skips the first entry and
// expects the others empty. Position 8, the channels, is also the index read from SourceInfoTexts
// there.
const char* const SourceLabels[] = {"SrcFormatLabel",     "SrcDurationLabel",     "SrcSizeInfoLabel",
                                    "SrcVideoCodecLabel", "SrcVideoBitrateLabel", "SrcFrameLabel",
                                    "SrcAudioCodecLabel", "SrcAudioBitrateLabel", "SrcChannelsLabel"};

// Puts the items into the engine's list as they are, selects one and shows it.
void SetFiles(rvn::TMainForm& form, const std::vector<TFileItem>& items, int selected) {
    // One lock covers the new list, the selection and the refresh. The items go in before
    // SelectFile, whose index counts in the new list; -1 goes with an empty one.
    rvn::TWriteLock write(form.Lock());
    form.Engine().FFiles = items;
    form.Engine().SelectFile(selected);
    form.RefreshFilesList();
}

// The path need not exist, since such items bypass the intake. InfoLoaded and DurationMs keep
// their defaults, and a test that wants an estimate has to set them itself.
TFileItem Item(const char* path, TComprState state, int64_t sourceSize, int64_t resultSize) {
    TFileItem item;
    item.SourceFile = path;
    item.State = state;
    item.SourceSize = sourceSize;
    item.ResultSize = resultSize;
    item.DurationText = "00:00:04";
    return item;
}

QFrame* Shape(rvn::TMainForm& form, const char* name) {
    return form.findChild<QFrame*>(name);
}

} // namespace

// Qt Test runs the private slots as tests in the order declared, with init and cleanup around each
// data row; a slot ending in _data supplies the rows for the test of the same name. As the class
// with Q_OBJECT is declared in a source file, the .moc include at the end is needed to link.
class MainFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        dir_ = QString::fromStdString(rvn::test::MakeTempDir());
        savedDir_ = QDir::currentPath();
    }
    // Runs after a failed test too. The current folder is restored first, so that the process is
    // not standing inside the folder being removed, and the next test does not start in a deleted
    // one.
    void cleanup() {
        QDir::setCurrent(savedDir_);
        QDir(dir_).removeRecursively();
    }

    // The same words travel by three roads and must give the same rows, warnings and selection.
    void intakeGivesTheRowsOfExistingFilesInOrder_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("command line") << "command line";
        QTest::newRow("hand-off") << "hand-off";
        QTest::newRow("drop") << "drop";
    }
    void intakeGivesTheRowsOfExistingFilesInOrder() {
        QFETCH(QString, road);
        const QString clip = SmallClip();
        Copy(clip, dir_ + "/My Videos/a+b.mp4");
        Copy(clip, dir_ + "/local.mp4");
        Copy(clip, dir_ + "/other host.mp4");
        Copy(clip, dir_ + "/start/rel.mp4");
        QDir().mkpath(dir_ + "/folder.mp4");
        WriteText(dir_ + "/notes.avi", "not a video at all\n");
        // The slash is excluded from encoding so that the folder separators survive in the
        // addresses.
        const QString encodedDir = QString::fromLatin1(QUrl::toPercentEncoding(dir_, "/"));
        // Of these nine words four become rows. The two web addresses raise one box each. The file
        // behind "otherhost" exists on disk, so only its host can keep it out, and folder.mp4 is a
        // folder despite its suffix. notes.avi exists but cannot be loaded, so it gets a row in
        // the error state and is not left out.
        const QStringList words = {
            "file://" + encodedDir + "/My%20Videos/a+b.mp4",
            "file://localhost" + encodedDir + "/local.mp4",
            "file://otherhost" + encodedDir + "/other%20host.mp4",
            "rel.mp4",
            dir_ + "/folder.mp4",
            dir_ + "/missing.mp4",
            "http://example.com/clip.mp4",
            "https://example.com/clip.mp4",
            dir_ + "/notes.avi",
        };
        // Relative names are relative to the folder current at the start.
        QDir::setCurrent(dir_ + "/start");
        // Built before the form, so that a box opened at any point of the intake finds the timer
        // already running.
        TWarningCounter warnings;
        TMainFormScope form(road == "command line" ? words : QStringList());
        if (road == "hand-off") {
            // The sender makes relative names absolute against its own folder.
            std::vector<std::string> arguments;
            for (const QString& word : words)
                arguments.push_back(word.toStdString());
            QVERIFY(rvn::SendCmdLineToRunningInstance(arguments));
        } else if (road == "drop")
            form->DropFiles(words);
        // Rows are added in later passes of the event loop, which this macro keeps running until
        // the count fits or 20 seconds are over.
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 4, 20000);
        QTRY_COMPARE(warnings.Count(), 2);
        QCOMPARE(Column(FilesList(form.Form()), 0),
                 (QStringList{"a+b.mp4", "local.mp4", "rel.mp4", "notes.avi"}));
        QCOMPARE(Column(FilesList(form.Form()), 5),
                 (QStringList{dir_ + "/My Videos", dir_, dir_ + "/start", dir_}));
        QCOMPARE(Column(FilesList(form.Form()), 7), (QStringList{"Open", "Open", "Open", "Error"}));
        QVERIFY2(Column(FilesList(form.Form()), 8)[3].startsWith("File load error"),
                 qPrintable(Column(FilesList(form.Form()), 8)[3]));
        QCOMPARE(SelectedRow(form.Form()), 0);
        QCOMPARE(EngineSelection(form.Form()), 0);
        // The refused words must have left the queue as well, not only the four that became rows.
        QVERIFY(form->PendingFiles().isEmpty());
    }

    // Nothing between a drop and the checks after it runs the event loop, so the explicit drain is
    // the only pass: the list grows from 1 to 2 while three.mp4 stays pending. A name dropped at
    // that moment must queue behind it. A call that spins the loop, put in between, would break
    // these counts.
    void drainAddsOneFilePerPassAndKeepsLateNamesInOrder() {
        const QString clip = SmallClip();
        QStringList names;
        for (const char* name : {"one.mp4", "two.mp4", "three.mp4", "late.mp4"}) {
            Copy(clip, dir_ + "/" + name);
            names << dir_ + "/" + name;
        }
        TMainFormScope form;
        form->DropFiles({names[0]});
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 1, 20000);

        // mid(1, 2) gives two.mp4 and three.mp4.
        form->DropFiles(names.mid(1, 2));
        form->DrainPendingFiles();
        QCOMPARE(FilesList(form.Form()).topLevelItemCount(), 2);
        QCOMPARE(form->PendingFiles(), QStringList{names[2]});
        form->DropFiles({names[3]});
        QCOMPARE(form->PendingFiles(), (QStringList{names[2], names[3]}));
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 4, 20000);
        QCOMPARE(Column(FilesList(form.Form()), 0),
                 (QStringList{"one.mp4", "two.mp4", "three.mp4", "late.mp4"}));
        // The first file of the batch stays selected while the rest arrive.
        QCOMPARE(SelectedRow(form.Form()), 1);
    }

    // first.mp4 is loaded beforehand, so the first dropped file lands in row 1. A form that merely
    // selected row 0, or kept the old selection, would fail.
    void dropOfThreeFilesSelectsTheFirst() {
        const QString clip = SmallClip();
        Copy(clip, dir_ + "/first.mp4");
        TMainFormScope form;
        form->show();
        form->DropFiles({dir_ + "/first.mp4"});
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 1, 20000);
        QList<QUrl> dropped;
        // The space in "d 2.mp4" checks that a name survives the way through a URL and back.
        for (const char* name : {"d1.mp4", "d 2.mp4", "d3.mp4"}) {
            Copy(clip, dir_ + "/" + name);
            dropped << QUrl::fromLocalFile(dir_ + "/" + name);
        }
        QMimeData data;
        data.setUrls(dropped);
        // In a scroll area the viewport is the widget under the pointer, so drag events are aimed
        // at it and not at the list.
        QWidget* target = FilesList(form.Form()).viewport();
        const QPoint point(20, 20);
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        // Qt delivers a drop to the widget that accepted the preceding drag enter, so the enter
        // event has to be sent first.
        QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 4, 20000);
        QCOMPARE(Column(FilesList(form.Form()), 0),
                 (QStringList{"first.mp4", "d1.mp4", "d 2.mp4", "d3.mp4"}));
        QCOMPARE(SelectedRow(form.Form()), 1);
        QCOMPARE(EngineSelection(form.Form()), 1);
    }

    void filesAreDroppedOnTheListAndNowhereElse() {
        const QString clip = SmallClip();
        Copy(clip, dir_ + "/first.mp4");
        TMainFormScope form;
        form->show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir_ + "/first.mp4")});
        // The data names an existing video file each time, so the answer depends on the target
        // alone. Qt offers a drag enter to the target and then to its parents up to the window, so
        // a refusal speaks for the enclosing widgets too.
        const auto enters = [&data](QWidget* target) {
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            return enter.isAccepted();
        };
        // The list's own window takes the drag, so that it scrolls at its edges.
        QVERIFY(enters(FilesList(form.Form()).viewport()));
        QVERIFY(!enters(form->findChild<QWidget*>("SrcInfoPageControl")));
        QVERIFY(!enters(form->centralWidget()));
        QVERIFY(!form->acceptDrops());
    }

    void openDialogAddsTheChosenFilesAndRemembersTheirFolder() {
        const QString clip = SmallClip();
        Copy(clip, dir_ + "/first.mp4");
        for (const char* name : {"o1.mp4", "o2.mp4", "o3.mp4"})
            Copy(clip, dir_ + "/chosen/" + name);
        TMainFormScope form;
        form->DropFiles({dir_ + "/first.mp4"});
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 1, 20000);
        form->OpenDir = dir_;
        bool shown = false;
        // Registered before the action runs, because FileOpenActionExecute does not return until
        // the dialog closes. The callback works inside that call; the flag proves that it ran, as
        // its checks would otherwise be skipped unnoticed.
        rvn::test::WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            shown = true;
            QCOMPARE(dialog->directory().absolutePath(), dir_);
            QCOMPARE(dialog->nameFilters().size(), 9);
            dialog->setDirectory(dir_ + "/chosen");
            // Quoted names separated by spaces are how Qt's own file dialog takes several files;
            // they are resolved against the folder set just before.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"o1.mp4\" \"o2.mp4\" \"o3.mp4\"");
            // accept is protected in QFileDialog, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        form->FileOpenActionExecute();
        QVERIFY(shown);
        QCOMPARE(Column(FilesList(form.Form()), 0), (QStringList{"first.mp4", "o1.mp4", "o2.mp4", "o3.mp4"}));
        QCOMPARE(SelectedRow(form.Form()), 1);
        QCOMPARE(form->OpenDir, dir_ + "/chosen");
    }

    // The dialog lists files by name only, so one byte of content is enough. The two files have
    // lower-case suffixes, while the patterns checked below are in upper case.
    void openDialogPatternsMatchInAnyCase() {
        WriteText(dir_ + "/clip.avi", "x");
        WriteText(dir_ + "/other.mp4", "x");
        const QStringList filters = rvn::TMainForm::OpenDialogFilters();
        QStringList names;
        for (const QString& filter : filters)
            names << filter.left(filter.indexOf(" ("));
        QCOMPARE(names,
                 (QStringList{"All Video Files", "AVI Files", "MPEG-4 Files", "MPEG Files", "3GP Files",
                              "WMV Files", "QuickTime Files", "WebM Files", "Digital Camera Files"}));
        // The trailing space makes sure that a whole pattern matched and not the start of a longer
        // one. It also means that another pattern must follow, so neither may become the last in
        // its list.
        QVERIFY(filters[0].contains("*.3G2 ") && filters[0].contains("*.3GPP "));
        QVERIFY(filters[4].contains("*.3G2 ") && filters[4].contains("*.3GPP "));

        TMainFormScope form;
        form->OpenDir = dir_;
        QStringList all, avi;
        rvn::test::WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            auto* view = dialog->findChild<QListView*>("listView");
            // Names are sorted because the order of rows in the dialog's model is not what is
            // tested.
            const auto listed = [view] {
                QStringList names;
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                    names << view->model()->index(row, 0, view->rootIndex()).data().toString();
                names.sort();
                return names;
            };
            // Qt's file system model fills in the background, so the row count is waited for
            // before names are read, here and again after the filter changes.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
            all = listed();
            dialog->selectNameFilter(filters[1]);
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
            avi = listed();
            dialog->reject();
        });
        form->FileOpenActionExecute();
        QCOMPARE(all, (QStringList{"clip.avi", "other.mp4"}));
        QCOMPARE(avi, QStringList{"clip.avi"});
    }

    void rowsShowSizesRatioStateAndComment() {
        TMainFormScope form;
        TFileItem failed = Item("/v/failed.avi", TComprState::Error, 1000, 0);
        failed.StatusText = "File load error: Invalid data found when processing input";
        SetFiles(form.Form(),
                 {Item("/v/done.mp4", TComprState::Done, 4 * 1024 * 1024, 1024 * 1024),
                  Item("/v/open.mp4", TComprState::Ready, 2048, 0),
                  Item("/v/empty.mp4", TComprState::Converting, 0, 5000),
                  Item("/v/queued.mp4", TComprState::Queued, 2048, 0), failed},
                 0);
        const QTreeWidget& list = FilesList(form.Form());
        QCOMPARE(list.headerItem()->text(0), "File Name");
        QCOMPARE(list.topLevelItem(0)->text(0), "done.mp4");
        QCOMPARE(list.topLevelItem(0)->text(1), "00:00:04");
        QCOMPARE(list.topLevelItem(0)->text(5), "/v");
        QCOMPARE(Column(list, 2)[0], QString::fromStdString(rvn::FormatByteSize(4 * 1024 * 1024)));
        // A result size of 0 is shown as "?", while 5000 bytes are shown even though that file's
        // source size is 0.
        QCOMPARE(Column(list, 3), (QStringList{QString::fromStdString(rvn::FormatByteSize(1024 * 1024)), "?",
                                               QString::fromStdString(rvn::FormatByteSize(5000)), "?", "?"}));
        // 1 MiB of 4 MiB gives 25%. The third row has a result but a source size of 0, so there is
        // no ratio to show and "?" stands in.
        QCOMPARE(Column(list, 4), (QStringList{"25%", "?", "?", "?", "?"}));
        QCOMPARE(Column(list, 7), (QStringList{"Done", "Open", "Compressing...", "Queued", "Error"}));
        QCOMPARE(Column(list, 8)[4], QString::fromStdString(failed.StatusText));
        // These two states have no text for the state column.
        QCOMPARE(rvn::StateName(TComprState::Saved), QString());
        QCOMPARE(rvn::StateName(TComprState::AllDone), QString());
    }

    void videoBitrateMaximumIsCappedAndTicksNeverVanish() {
        // The pairs sit on both sides of each change: 1600 gives 0 and 1601 gives 32; 4095 gives
        // 32 and 4096 gives 64. Between 2047 and 2048 nothing changes. With an interval of 0
        // QSlider picks the spacing itself.
        const std::pair<int, int> intervals[] = {{1200, 0},  {1600, 0},  {1601, 32}, {2047, 32},
                                                 {2048, 32}, {4095, 32}, {4096, 64}, {9999, 128}};
        for (const auto& [maximum, interval] : intervals)
            QCOMPARE(rvn::BitrateTickInterval(maximum), interval);

        TMainFormScope form;
        {
            // The block ends the lock before the widgets are checked. 1700 is above 1600, so the
            // interval must be 32.
            rvn::TWriteLock write(form->Lock());
            form->Engine().FMaxVideoBitrate = 1700;
            form->RefreshFilesList();
        }
        auto* bar = form->findChild<QSlider*>("VideoBitrateTrackBar");
        QCOMPARE(bar->maximum(), 1700);
        QCOMPARE(bar->tickInterval(), 32);
        {
            rvn::TWriteLock write(form->Lock());
            form->Engine().FMaxVideoBitrate = 20000;
            form->RefreshFilesList();
            // The refresh lowers the engine's own field to 9999, not just the range of the slider,
            // so engine and widgets keep the same limit.
            QCOMPARE(form->Engine().FMaxVideoBitrate, 9999);
        }
        QCOMPARE(bar->maximum(), 9999);
        QCOMPARE(form->findChild<QSpinBox*>("VideoBitrateUpDown")->maximum(), 9999);
        QCOMPARE(bar->tickInterval(), 128);
    }

    void sizeBarsFollowTheResult_data() {
        QTest::addColumn<int>("sourceWidth");
        QTest::newRow("200 px") << 200;
        QTest::newRow("1000 px") << 1000;
    }
    void sizeBarsFollowTheResult() {
        QFETCH(int, sourceWidth);
        TMainFormScope form;
        QWidget* page = form->findChild<QWidget*>("ResultsPage");
        // The group is 6 px in; the frame and the source bar 10 px inside it.
        page->resize(sourceWidth + 2 * 6 + 1 + 2 * 10, 200);
        // Lays the page out for the new width without waiting for a resize event. For a source bar
        // of 200 px the page is 200 + 12 + 1 + 20 = 233 px wide and the group in it 220.
        form->ResultsPageResize();
        QCOMPARE(Shape(form.Form(), "SrcSizeShape")->width(), sourceWidth);

        const int64_t source = 1000000;
        struct TCase {
            const char* name;
            TComprState state;
            int64_t result;
            int width;
            bool red;
        };
        // With a 200 px source bar the widths are 100, 0, 3, 300 and 50. One byte of a million
        // would round to 0 px, so any result above zero gets at least 3. Three times the source
        // would need 600 px, but the bar stops 100 px past the source bar and the label turns red.
        // Items in the error state show their stored result, without the estimate mark.
        const TCase cases[] = {
            {"half", TComprState::Error, source / 2, sourceWidth / 2, false},
            {"nothing", TComprState::Error, 0, 0, false},
            {"one byte", TComprState::Error, 1, 3, false},
            {"three times", TComprState::Error, 3 * source, sourceWidth + 100, true},
            {"done", TComprState::Done, source / 4, sourceWidth / 4, false},
        };
        for (const TCase& c : cases) {
            SetFiles(form.Form(), {Item("/v/a.mp4", c.state, source, c.result)}, 0);
            QVERIFY2(Shape(form.Form(), "ResSizeShape")->width() == c.width, c.name);
            auto* label = form->findChild<QLabel*>("ResSizeLabel");
            QCOMPARE(label->text(), QString::fromStdString(rvn::FormatByteSize(c.result)));
            QVERIFY2(label->styleSheet().contains("rgb(255, 0, 0)") == c.red, c.name);
            // isHidden reads the widget's own flag, so the answer does not depend on whether the
            // window itself is shown.
            QVERIFY2(form->findChild<QLabel*>("ResultEstimatedLabel")->isHidden(), c.name);
            QFrame* done = Shape(form.Form(), "ResSizeDoneShape");
            QVERIFY2(done->isHidden() == (c.state != TComprState::Done), c.name);
            if (c.state == TComprState::Done) QCOMPARE(done->width(), sourceWidth / 4);
        }
        QCOMPARE(Label(form.Form(), "SrcSizeLabel"), QString::fromStdString(rvn::FormatByteSize(source)));
        QVERIFY(!Shape(form.Form(), "SrcSizeShape")->isHidden());

        // An empty file, and the empty list: both bars empty.
        SetFiles(form.Form(), {Item("/v/empty.mp4", TComprState::Error, 0, 0)}, 0);
        QCOMPARE(Label(form.Form(), "SrcSizeLabel"), QString("0.0 Kb"));
        QVERIFY(Shape(form.Form(), "SrcSizeShape")->isHidden());
        QCOMPARE(Shape(form.Form(), "ResSizeShape")->width(), 0);
        SetFiles(form.Form(), {}, -1);
        QVERIFY(Shape(form.Form(), "SrcSizeShape")->isHidden());
        QCOMPARE(Shape(form.Form(), "ResSizeShape")->width(), 0);
        // A result against a source of unknown size: the source bar's width.
        QCOMPARE(rvn::ResultBarWidth(sourceWidth, 0, 5), sourceWidth);

        // A probed file that may be converted shows the engine's estimate.
        TFileItem probed = Item("/v/a.mp4", TComprState::Ready, source, 0);
        // Probed information and a duration, here 10 seconds, are what this item has beyond the
        // earlier ones; its stored result of 0 gives way to the estimate, marked with "*".
        probed.InfoLoaded = true;
        probed.DurationMs = 10000;
        SetFiles(form.Form(), {probed}, 0);
        const int64_t estimate = form->Engine().EstimateResultSize(0);
        QVERIFY(estimate > 0);
        QCOMPARE(Label(form.Form(), "ResSizeLabel"),
                 QString::fromStdString(rvn::FormatByteSize(estimate)) + "*");
        QVERIFY(!form->findChild<QLabel*>("ResultEstimatedLabel")->isHidden());
        // The estimate depends on the engine's settings, so the expected width is computed by
        // ResultBarWidth and not written as a number.
        QCOMPARE(Shape(form.Form(), "ResSizeShape")->width(),
                 rvn::ResultBarWidth(sourceWidth, source, estimate));
    }

    void scaleLinesSitAtQuarters() {
        TMainFormScope form;
        QWidget* page = form->findChild<QWidget*>("ResultsPage");
        for (int width : {233, 400, 1033}) {
            page->resize(width, 200);
            form->ResultsPageResize();
            QFrame* frame = Shape(form.Form(), "FileSizeShape");
            QCOMPARE(form->findChild<QWidget*>("FileSizeGroup")->width(), width - 2 * 6 - 1);
            const int w = frame->width();
            QCOMPARE(Shape(form.Form(), "FileSizeShapeV1")->x(), frame->x() + w / 4);
            QCOMPARE(Shape(form.Form(), "FileSizeShapeV2")->x(), frame->x() + w / 2);
            // Half and quarter are rounded down separately and then added, which can differ from
            // three quarters of the width: for w = 367 this is 183 + 91 = 274, while 3 * 367 / 4
            // is 275.
            QCOMPARE(Shape(form.Form(), "FileSizeShapeV3")->x(), frame->x() + w / 2 + w / 4);
        }
    }

    void sourceInformationDescribesTheSelectedFile_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QStringList>("expected"); // format, frame, audio bitrate empty, channels
        QTest::newRow("640x480 stereo")
            << StereoClip() << QStringList{"MP4", "640x480, 25 fps", "", "Stereo, 44100 Hz"};
        QTest::newRow("six channels")
            << SixChannelClip() << QStringList{"MP4", "64x48, 25 fps", "", "6 ch, 48000 Hz"};
        QTest::newRow("no audio") << SilentClip() << QStringList{"MP4", "64x48, 25 fps", "empty", "No audio"};
    }
    void sourceInformationDescribesTheSelectedFile() {
        QFETCH(QString, clip);
        QFETCH(QStringList, expected);
        TMainFormScope form;
        form->DropFiles({clip});
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 1, 20000);
        QCOMPARE(Label(form.Form(), "SrcFormatLabel"), expected[0]);
        QCOMPARE(Label(form.Form(), "SrcFrameLabel"), expected[1]);
        // Compares two truth values: the third entry is "empty" when the label must be blank, and
        // otherwise some bitrate text is required without fixing its value.
        QCOMPARE(Label(form.Form(), "SrcAudioBitrateLabel").isEmpty(), expected[2] == "empty");
        QCOMPARE(Label(form.Form(), "SrcChannelsLabel"), expected[3]);
        QVERIFY(Label(form.Form(), "SrcVideoBitrateLabel").endsWith(" kbit/s"));
        QCOMPARE(Label(form.Form(), "SrcVideoCodecLabel"), "H264");
        // The clips last 0.2 s, which is less than one whole second.
        QCOMPARE(Label(form.Form(), "SrcDurationLabel"), "00:00:00");
    }

    void sourceInformationOfAnUnreadableFileAndOfNone() {
        std::string notes;
        // Each line has 12 bytes, so 400 lines make the 4800 bytes expected below.
        for (int line = 0; line < 400; ++line)
            notes += "not a video\n";
        WriteText(dir_ + "/notes.avi", notes.c_str());
        TMainFormScope form;
        for (const char* label : SourceLabels)
            QVERIFY2(Label(form.Form(), label).isEmpty(), label);
        form->DropFiles({dir_ + "/notes.avi"});
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 1, 20000);
        QCOMPARE(Label(form.Form(), "SrcFormatLabel"), "Not supported");
        // Its size on disk, in the row and by the bar.
        const QString size = QString::fromStdString(rvn::FormatByteSize(4800));
        QCOMPARE(FilesList(form.Form()).topLevelItem(0)->text(2), size);
        QCOMPARE(Label(form.Form(), "SrcSizeLabel"), size);
        QVERIFY(!Shape(form.Form(), "SrcSizeShape")->isHidden());
        for (const char* label : std::span(SourceLabels).subspan(1))
            QVERIFY2(Label(form.Form(), label).isEmpty(), label);

        // Needs no clip: the texts are built straight from an item. Ten channels check that a
        // count of two digits is written out in full.
        TFileItem many;
        many.InfoLoaded = true;
        many.AudioChannelCount = 10;
        many.SampleRate = 48000;
        QCOMPARE(rvn::SourceInfoTexts(&many)[8], "10 ch, 48000 Hz");
    }

    void closeRemovesTheSelectedRowAndCloseAllEmptiesTheList() {
        const QString clip = SmallClip();
        QStringList names;
        for (const char* name : {"c1.mp4", "c2.mp4", "c3.mp4"}) {
            Copy(clip, dir_ + "/" + name);
            names << dir_ + "/" + name;
        }
        TMainFormScope form;
        form->show();
        form->DropFiles(names);
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 3, 20000);
        FilesList(form.Form()).setFocus();
        // Making a row current in the list must reach the engine at once, as the check that
        // follows does not wait.
        FilesList(form.Form()).setCurrentItem(FilesList(form.Form()).topLevelItem(1));
        QCOMPARE(EngineSelection(form.Form()), 1);
        form->FileCloseActionExecute();
        QCOMPARE(Column(FilesList(form.Form()), 0), (QStringList{"c1.mp4", "c3.mp4"}));
        // c3.mp4 now has index 1. Closing it leaves no row at that index, so the selection has to
        // move back to row 0.
        FilesList(form.Form()).setCurrentItem(FilesList(form.Form()).topLevelItem(1));
        form->FileCloseActionExecute();
        // The last row gone, the new last one is selected.
        QCOMPARE(Column(FilesList(form.Form()), 0), QStringList{"c1.mp4"});
        QCOMPARE(SelectedRow(form.Form()), 0);
        QCOMPARE(Label(form.Form(), "SrcFormatLabel"), "MP4");

        form->FileCloseAllActionExecute();
        QCOMPARE(FilesList(form.Form()).topLevelItemCount(), 0);
        QCOMPARE(EngineSelection(form.Form()), -1);
        for (const char* label : SourceLabels)
            QVERIFY2(Label(form.Form(), label).isEmpty(), label);
    }

    void clickBelowTheRowsSelectsTheLast() {
        const QString clip = SmallClip();
        QStringList names;
        for (const char* name : {"m1.mp4", "m2.mp4"}) {
            Copy(clip, dir_ + "/" + name);
            names << dir_ + "/" + name;
        }
        TMainFormScope form;
        form->show();
        form->DropFiles(names);
        QTRY_COMPARE_WITH_TIMEOUT(FilesList(form.Form()).topLevelItemCount(), 2, 20000);
        QTreeWidget& list = FilesList(form.Form());
        // Starting from row 0 means that only the click can bring the selection to row 1.
        list.setCurrentItem(list.topLevelItem(0));
        // The point is 5 px above the bottom of the viewport, which must be taller than the two
        // rows for the click to miss them.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(20, list.viewport()->height() - 5));
        QTRY_COMPARE(SelectedRow(form.Form()), 1);
        QCOMPARE(EngineSelection(form.Form()), 1);
    }

    void localNamesOfFileAddresses() {
        // Percent codes are decoded, %C3%BC being one letter in UTF-8, but a plus sign stays a
        // plus. The scheme is matched in any case and localhost counts as this machine. Another
        // host gives an empty name, and a plain path comes back unchanged.
        const std::pair<QString, QString> cases[] = {
            {"file:///tmp/My%20Videos/a+b.avi", "/tmp/My Videos/a+b.avi"},
            {"file://localhost/tmp/x.mp4", "/tmp/x.mp4"},
            {"FILE:///tmp/%C3%BC.mp4", "/tmp/\u00fc.mp4"},
            {"file://server/share/x.mp4", ""},
            {"/tmp/plain name.mp4", "/tmp/plain name.mp4"},
        };
        for (const auto& [name, local] : cases)
            QCOMPARE(rvn::LocalNameOf(name), local);
    }

  private:
    QString dir_;
    QString savedDir_;
};

// The environment is built before QApplication and, being declared first, is destroyed after it.
// qExec returns the number of failed tests, so the exit code is 0 only when none failed.
int main(int argc, char** argv) {
    rvn::test::TAppTestEnvironment environment;
    QApplication app(argc, argv);
    rvn::test::PumpMainThreadFromQt();
    MainFilesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainFiles_test.moc"
