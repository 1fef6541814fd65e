// Dropping files onto a registered list: the drop effect, the files read from
// the drag's addresses, registration, scrolling near an edge and pasting.

#include "controls/DropTarget.h"

#include "platform/Exception.h"
#include "support/DisplayChild.h"
#include "support/XTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>
#include <QtTest>

using namespace rvn;

namespace {

// Checks a file drop target in two ways. Within the test process, hand-built drag events go to a
// list's viewport, so effects, file lists and refusals show without a real pointer. For a drag
// between programs, the test starts its own executable twice, once as the drop side and once as
// the drag side, and main picks the role from the option before a test object exists. The two
// helpers print their state as flushed lines, and the test waits for the fitting line before it
// moves, presses or releases the pointer.
constexpr char DropTargetOption[] = "--drop-target";
constexpr char DragSourceOption[] = "--drag-source";
// Where the helper windows lie on the X screen (no window manager moves them).
const QRect TargetWindow(0, 0, 200, 200);
// Columns 260 to 359, while the target covers 0 to 199: the 60 columns between them make the drag
// leave its own window before it enters the other. A screen needs at least 360 columns to show
// both.
const QRect SourceWindow(260, 0, 100, 100);

// As a number this is 1 + 2 + 4 = 7, the same bits that the effect tests pass as the offer.
constexpr Qt::DropActions AllActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// The data has no parent, so the caller must pass it on or free it: the tests hold it in a
// unique_ptr, while QDrag and the clipboard take ownership.
QMimeData* FileData(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Sends a whole drag to the widget: enter, one move, then the drop. Returns
// whether the drop was accepted and with which action.
std::pair<bool, Qt::DropAction> DragAndDrop(QWidget* widget, const QMimeData& data, const QPoint& point,
                                            Qt::KeyboardModifiers keys = {},
                                            Qt::DropActions offered = AllActions) {
    // The enter has to come first. Qt hands the move and the drop to the widget that accepted the
    // enter, so after a refusal neither reaches a handler. The events keep just a pointer to data,
    // which must outlive them.
    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(widget, &enter);
    QDragMoveEvent move(point, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(widget, &move);
    QDropEvent drop(point, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(widget, &drop);
    // A drop event starts out ignored, so true here means that a handler took it. The action
    // counts only in that case, because an event that nobody handled still carries the action
    // proposed from the keys and the offer.
    return {drop.isAccepted(), drop.dropAction()};
}

// The drop side of the display test: a list registered with a file target that
// prints the dropped files and ends.
int RunDropTarget(int argc, char** argv) {
    QApplication app(argc, argv);
    QListWidget list;
    // Without a frame the list fills TargetWindow itself, so the screen points that the test
    // computes from that rectangle hit the list.
    list.setWindowFlag(Qt::FramelessWindowHint);
    list.setGeometry(TargetWindow);
    TDropFileTarget target;
    target.Register(&list);
    // The test releases the button only once the drag is known to be over the window.
    bool over = false;
    target.OnDragOver = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) {
        // Moves keep arriving while the pointer is over the window. The test compares the whole
        // output, so a second "over" would fail it.
        if (over) return;
        over = true;
        std::printf("over\n");
        // Output read by another process is buffered in blocks; without the flush the line would
        // stay here while the test waits for it.
        std::fflush(stdout);
    };
    target.OnDrop = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) {
        // Files has to be read inside the handler, as the target empties it once the drop is over.
        for (const QString& file : target.Files)
            std::printf("dropped: %s\n", file.toUtf8().constData());
        std::printf("done\n");
        std::fflush(stdout);
        // Quitting waits for the next turn of the event loop, so that this handler returns and the
        // drop is completed first. The source is still inside its drag and needs the outcome.
        QTimer::singleShot(0, &app, &QApplication::quit);
    };
    list.show();
    // "ready" promises a window that is really on the screen; if it does not appear in time, the
    // program ends with 1 and the test's wait for the line fails.
    if (!QTest::qWaitForWindowExposed(&list)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// The drag side: a window that drags three file addresses once the pointer
// moves with the button held.
class TDragSource : public QWidget {
  protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        // One drag for the life of the window. The flag is set before exec, which runs an event
        // loop of its own in which further moves could arrive.
        if (!(event->buttons() & Qt::LeftButton) || dragged_) return;
        dragged_ = true;
        std::printf("drag started\n");
        std::fflush(stdout);
        auto* drag = new QDrag(this);
        // The target's answer has reached the source: a release now drops.
        QObject::connect(drag, &QDrag::actionChanged, this, [this](Qt::DropAction action) {
            // The signal also reports the ignore action while no target wants the data, and may
            // report further changes later. Just the first real action is printed.
            if (action == Qt::IgnoreAction || accepted_) return;
            accepted_ = true;
            std::printf("accepted\n");
            std::fflush(stdout);
        });
        // The drag becomes the owner of the data. The name with a space travels as "two%202.mkv"
        // in its address, so the drop side has to decode it to get the path back.
        drag->setMimeData(
            FileData({QUrl::fromLocalFile("/clips/one.mp4"), QUrl::fromLocalFile("/clips/two 2.mkv"),
                      QUrl::fromLocalFile("/clips/three.avi")}));
        // Blocks until the button is released or the drag is cancelled, which is why the line
        // after it marks the end of the drag. Link is not offered here.
        drag->exec(Qt::CopyAction | Qt::MoveAction);
        std::printf("drag ended\n");
        std::fflush(stdout);
    }

  private:
    bool dragged_ = false;
    bool accepted_ = false;
};

int RunDragSource(int argc, char** argv) {
    QApplication app(argc, argv);
    TDragSource source;
    source.setWindowFlag(Qt::FramelessWindowHint);
    source.setGeometry(SourceWindow);
    source.show();
    if (!QTest::qWaitForWindowExposed(&source)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    // No code here quits the loop, so this side goes on running after its drag; the test waits for
    // its "drag ended" line and not for its exit.
    return app.exec();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name without that ending, which then runs once for each row.
class DropTargetTest : public QObject {
    Q_OBJECT

  private slots:
    void theEffectIsChosenFromTheAllowedOnesByTheKeys_data() {
        QTest::addColumn<int>("dragtypes");
        QTest::addColumn<int>("keys");
        // A sum of bits: copy is 1, move 2 and link 4. An offer of 7 holds the three of them, 5
        // lacks move, and 1 is copy alone.
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("expected");
        const int all = dtCopy | dtMove | dtLink;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        // Ctrl+Shift asks for a link, but Dragtypes holds just copy, so the choice falls back to
        // copy instead of refusing.
        QTest::newRow("Ctrl+Shift, only copy allowed") << int(dtCopy) << ctrlShift << 7 << DropEffectCopy;
        QTest::newRow("Ctrl+Shift, link allowed") << all << ctrlShift << 7 << DropEffectLink;
        QTest::newRow("Shift, move allowed") << all << int(Qt::ShiftModifier) << 7 << DropEffectMove;
        // Shift asks for a move, which Dragtypes allows, but the offer of 5 is copy and link. An
        // effect must be in both sets, so copy is chosen.
        QTest::newRow("Shift, move not offered") << all << int(Qt::ShiftModifier) << 5 << DropEffectCopy;
        QTest::newRow("no keys: copy first") << all << 0 << 7 << DropEffectCopy;
        QTest::newRow("no copy: move") << int(dtMove | dtLink) << 0 << 7 << DropEffectMove;
        QTest::newRow("only link") << int(dtLink) << 0 << 7 << DropEffectLink;
        QTest::newRow("nothing allowed") << 0 << 0 << 7 << DropEffectNone;
        // Move is allowed and copy is offered: the two sets share nothing, and the drop is refused
        // although neither set is empty.
        QTest::newRow("nothing offered that is allowed") << int(dtMove) << 0 << 1 << DropEffectNone;
    }
    void theEffectIsChosenFromTheAllowedOnesByTheKeys() {
        QFETCH(int, dragtypes);
        QFETCH(int, keys);
        QFETCH(int, offered);
        QFETCH(int, expected);
        // The target holds no control here, so the keys, Dragtypes and the offer alone decide.
        TDropFileTarget target;
        target.Dragtypes = TDragTypes::fromInt(dragtypes);
        QCOMPARE(target.GetValidDropEffect(Qt::KeyboardModifiers::fromInt(keys), {}, offered), expected);
    }

    void onGetDropEffectDecidesFromTheAllowedEffects() {
        TDropFileTarget target;
        target.Dragtypes = dtCopy | dtLink;
        int received = -1;
        // The handler is handed the effect already chosen and may overwrite it through the
        // reference. The offer of 3 is copy and move, Dragtypes is copy and link, so it receives
        // copy. Its link is returned although the offer lacks it: the handler has the last word.
        target.OnGetDropEffect = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int& effect) {
            received = effect;
            effect = DropEffectLink;
        };
        QCOMPARE(target.GetValidDropEffect({}, {}, 3), DropEffectLink);
        QCOMPARE(received, DropEffectCopy);
    }

    void aDropGivesTheLocalFilesInOrderToOnDrop() {
        QListWidget list;
        TDropFileTarget target;
        target.Register(&list);
        QStringList dropped;
        // Not an effect value, so a handler that was not called shows up in the comparison.
        int effectSeen = -1;
        target.OnDrop = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int& effect) {
            dropped = target.Files;
            effectSeen = effect;
            // Inside a lambda a failed check leaves just the lambda, though it still marks the
            // test as failed. It therefore stands after the two values have been saved.
            QVERIFY(target.MappedNames.isEmpty());
        };
        // Covers three things at once: "%20" must become a space, the web address must be left out
        // without disturbing the order of the rest, and the "#" in a name must not be taken for
        // the start of a fragment.
        const std::unique_ptr<QMimeData> data(
            FileData({QUrl("file:///clips/b%20c.mp4"), QUrl("https://example.org/x.mp4"),
                      QUrl::fromLocalFile("/clips/Ünï #1.mkv"), QUrl("file:///clips/a.avi")}));
        // The viewport is the widget of a list that lies under the pointer and accepts drops, so
        // the events go there and not to the list.
        const auto [accepted, action] = DragAndDrop(list.viewport(), *data, QPoint(5, 5));
        QVERIFY(accepted);
        QCOMPARE(action, Qt::CopyAction);
        QCOMPARE(effectSeen, DropEffectCopy);
        QCOMPARE(dropped, (QStringList{"/clips/b c.mp4", "/clips/Ünï #1.mkv", "/clips/a.avi"}));
        QVERIFY(target.Files.isEmpty()); // cleared once the drop is over
    }

    void dropsWithoutAnAllowedEffectOrWithoutLocalFilesAreRefused_data() {
        QTest::addColumn<int>("dragtypes");
        QTest::addColumn<bool>("dataOnEnter");
        QTest::addColumn<QList<QUrl>>("urls");
        const QList<QUrl> files{QUrl("file:///clips/a.avi")};
        QTest::newRow("empty Dragtypes") << 0 << false << files;
        // With this switch the files are read as soon as the drag enters; having them must not
        // make up for the empty Dragtypes.
        QTest::newRow("empty Dragtypes, data read on enter") << 0 << true << files;
        // Copy is allowed here, so the refusal rests on the address alone: it names no local file.
        QTest::newRow("only remote addresses")
            << int(dtCopy) << false << QList<QUrl>{QUrl("http://host/a.avi")};
    }
    void dropsWithoutAnAllowedEffectOrWithoutLocalFilesAreRefused() {
        QFETCH(int, dragtypes);
        QFETCH(bool, dataOnEnter);
        QFETCH(QList<QUrl>, urls);
        QListWidget list;
        TDropFileTarget target;
        target.Dragtypes = TDragTypes::fromInt(dragtypes);
        target.GetDataOnEnter = dataOnEnter;
        target.Register(&list);
        bool dropped = false;
        target.OnDrop = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) { dropped = true; };
        const std::unique_ptr<QMimeData> data(FileData(urls));
        QCOMPARE(DragAndDrop(list.viewport(), *data, QPoint(5, 5)).first, false);
        QVERIFY(!dropped);
    }

    void aDragWithoutLocalFilesIsRefusedAsItEnters_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("web addresses only")
            << QList<QUrl>{QUrl("http://host/a.avi"), QUrl("https://host/b.mp4")} << false;
        QTest::newRow("a web address and a file")
            << QList<QUrl>{QUrl("http://host/a.avi"), QUrl("file:///clips/b.mp4")} << true;
    }
    void aDragWithoutLocalFilesIsRefusedAsItEnters() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        QListWidget list;
        TDropFileTarget target;
        target.Register(&list);
        bool entered = false;
        target.OnEnter = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) { entered = true; };
        const std::unique_ptr<QMimeData> data(FileData(urls));
        // An enter without a move or a drop, so the answer must be settled at this point. One
        // local file among the addresses is enough for acceptance.
        QDragEnterEvent enter(QPoint(5, 5), AllActions, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(list.viewport(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        // OnEnter runs just for a drag that is taken; a refused one passes without the handler
        // hearing of it.
        QCOMPARE(entered, accepted);
    }

    void withGetDataOnEnterTheFilesAreReadWhenTheDragEnters() {
        QListWidget list;
        TDropFileTarget target;
        // Set before the drag begins, because the enter event is the moment at which the files are
        // read.
        target.GetDataOnEnter = true;
        target.Register(&list);
        QStringList atEnter;
        target.OnEnter = [&](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) {
            atEnter = target.Files;
        };
        bool left = false;
        target.OnLeave = [&](TDropTarget&) { left = true; };
        const std::unique_ptr<QMimeData> data(FileData({QUrl("file:///clips/a.avi")}));
        QDragEnterEvent enter(QPoint(5, 5), AllActions, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(list.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(atEnter, QStringList{"/clips/a.avi"});
        // Leaving ends the drag without a drop, so the files read at the enter must be dropped
        // again. It goes to the viewport because that widget accepted the enter.
        QDragLeaveEvent leave;
        QApplication::sendEvent(list.viewport(), &leave);
        QVERIFY(left);
        QVERIFY(target.Files.isEmpty());
    }

    void aControlIsHeldByOneTargetAtATime() {
        QListWidget list;
        list.setObjectName("FileList");
        TDropFileTarget first, second;
        first.Register(&list);
        first.Register(&list); // again: nothing changes
        QCOMPARE(first.Target(), &list);
        // QFAIL returns from the test function and throws nothing, so the handler below sees only
        // what Register throws. The message carries the control's object name, set above.
        try {
            second.Register(&list);
            QFAIL("a second target took the control");
        } catch (const Exception& error) {
            QCOMPARE(error.Message(), "Failed to Register FileList");
        }
        // The failed call must leave the second target without a control and the first one still
        // in charge, so that first can release the list for second to take.
        QCOMPARE(second.Target(), nullptr);
        first.Unregister();
        QVERIFY(!list.viewport()->acceptDrops());
        second.Register(&list);
        QCOMPARE(second.Target(), &list);
        QVERIFY(list.viewport()->acceptDrops());
    }

    void aControlFreedBeforeItsTargetIsNotTouched() {
        auto list = std::make_unique<QListWidget>();
        auto target = std::make_unique<TDropFileTarget>();
        target->Register(list.get());
        // The reverse of the usual order; both objects are on the heap so that it can be chosen.
        // The target must notice that its control is gone and report null.
        list.reset();
        QCOMPARE(target->Target(), nullptr);
        // Registering null and then freeing the target both have a former control to let go of,
        // and neither may reach for the freed list.
        target->Register(nullptr);
        target.reset();
    }

    void holdingThePointerNearTheLowerEdgeScrollsTheListLineByLine() {
        QListWidget list;
        for (int i = 0; i < 100; ++i)
            list.addItem(QString::number(i));
        list.resize(120, 100);
        list.show();
        // The list must be laid out before its viewport has a real height and its scroll bar a
        // range; 100 entries are far more than fit in 100 pixels.
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        TDropFileTarget target;
        target.Register(&list);
        const std::unique_ptr<QMimeData> data(FileData({QUrl("file:///clips/a.avi")}));
        QWidget* viewport = list.viewport();
        const QPoint nearBottom(10, viewport->height() - 2);
        // The scrolling band is one text line high. In a viewport of 98 pixels with lines of 16,
        // the point at 96 lies inside it and the point at 98 - 16 - 2 = 80 just outside.
        const int margin = list.fontMetrics().height();
        QCOMPARE(target.GetValidDropEffect({}, nearBottom, 1), DropEffectCopy); // no drag yet: no scrolling
        // Enters in the middle, away from both bands, so that the drag is under way but nothing
        // scrolls yet.
        QDragEnterEvent enter(QPoint(10, viewport->height() / 2), AllActions, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        // Scrolling is an extra bit on top of the chosen effect, not an effect in place of it.
        QCOMPARE(target.GetValidDropEffect({}, nearBottom, 1), DropEffectCopy | DropEffectScroll);
        QCOMPARE(target.GetValidDropEffect({}, QPoint(10, viewport->height() - margin - 2), 1),
                 DropEffectCopy);
        QDragMoveEvent move(nearBottom, AllActions, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
        QScrollBar* bar = list.verticalScrollBar();
        // The move alone does not scroll at once. Reaching 2 afterwards, with no further event
        // sent, shows that the steps repeat while the pointer rests.
        QCOMPARE(bar->value(), 0);
        QTRY_VERIFY(bar->value() >= 2);
        QDragLeaveEvent leave;
        QApplication::sendEvent(viewport, &leave);
        const int stopped = bar->value();
        // Long enough for a scroll timer that was left running to show itself; the position must
        // stay where the leave found it.
        QTest::qWait(250);
        QCOMPARE(bar->value(), stopped);
    }

    void pastingTakesTheClipboardsFilesAsMovedWhenTheyWereCut_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<int>("expected");
        QTest::newRow("copied") << QString() << QByteArray() << DropEffectCopy;
        // GNOME's format starts with the word "cut" or "copy" and then repeats the addresses, so
        // the file is on the clipboard twice and must still be listed once.
        QTest::newRow("cut, GNOME") << "x-special/gnome-copied-files"
                                    << QByteArray("cut\nfile:///clips/a.avi") << DropEffectMove;
        QTest::newRow("copied, GNOME")
            << "x-special/gnome-copied-files" << QByteArray("copy\nfile:///clips/a.avi") << DropEffectCopy;
        // KDE marks a cut with a single "1" beside the ordinary address list; "0" means copied.
        QTest::newRow("cut, KDE") << "application/x-kde-cutselection" << QByteArray("1") << DropEffectMove;
        QTest::newRow("copied, KDE") << "application/x-kde-cutselection" << QByteArray("0") << DropEffectCopy;
    }
    void pastingTakesTheClipboardsFilesAsMovedWhenTheyWereCut() {
        QFETCH(QString, format);
        QFETCH(QByteArray, mark);
        QFETCH(int, expected);
        // No unique_ptr here: the clipboard takes ownership below. The web address must be left
        // out of Files.
        QMimeData* data = FileData({QUrl("file:///clips/a.avi"), QUrl("http://host/b.avi")});
        if (!format.isEmpty()) data->setData(format, mark);
        QApplication::clipboard()->setMimeData(data);
        TDropFileTarget target;
        QCOMPARE(target.PasteFromClipboard(), expected);
        QCOMPARE(target.Files, QStringList{"/clips/a.avi"});
    }

    void filesDraggedFromAnotherProgramArriveInOrder() {
        const test::TDisplaySession session(24, 400, 240);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        test::TDisplayChild target({self, DropTargetOption});
        test::TDisplayChild source({self, DragSourceOption});
        // Both windows must be on the screen before the pointer moves, or the press would miss the
        // source.
        QVERIFY(target.WaitForLine("ready"));
        QVERIFY(source.WaitForLine("ready"));
        // Works out to (309, 49), and the target's centre to (99, 99).
        const QPoint from = SourceWindow.center();
        const QPoint to = TargetWindow.center();
        // Each step waits for the programs to report the state the next one
        // needs: a busy machine may take its time with each.
        input.MoveTo(from.x(), from.y());
        input.Press();
        // Still inside the source window, at column 329, with the button held: this is the move
        // that starts the drag.
        input.MoveTo(from.x() + 20, from.y());
        QVERIFY2(source.WaitForLine("drag started"), source.Output().c_str());
        constexpr int steps = 10;
        // Multiplying before dividing keeps the steps even and ends exactly on the target: step 1
        // is (288, 54), step 6 at (183, 79) is the first over the target window, and step 10 is
        // (99, 99).
        for (int i = 1; i <= steps; ++i)
            input.MoveTo(from.x() + (to.x() - from.x()) * i / steps,
                         from.y() + (to.y() - from.y()) * i / steps);
        QVERIFY2(target.WaitForLine("over"), target.Output().c_str());
        // Being over the target is not enough. A release before its answer has reached the source
        // would end the drag without a drop.
        QVERIFY2(source.WaitForLine("accepted"), source.Output().c_str());
        input.Release();
        QVERIFY2(target.WaitForLine("done"), target.Output().c_str());
        // Comparing the whole output also checks the order of the files and that nothing was
        // reported twice.
        QCOMPARE(QString::fromStdString(target.Output()),
                 "ready\nover\ndropped: /clips/one.mp4\ndropped: /clips/two 2.mkv\ndropped: "
                 "/clips/three.avi\ndone\n");
        QVERIFY(source.WaitForLine("drag ended"));
        QCOMPARE(target.Wait(), 0);
    }

    void pastingWithoutFilesGivesNoEffect() {
        // Replaces whatever files an earlier paste left on the clipboard.
        QApplication::clipboard()->setText("just text");
        TDropFileTarget target;
        QCOMPARE(target.PasteFromClipboard(), DropEffectNone);
        QVERIFY(target.Files.isEmpty());
    }
};

int main(int argc, char** argv) {
    // The helper roles come first, because each makes its own application object and Qt Test would
    // not know their options.
    if (argc == 2 && std::string(argv[1]) == DropTargetOption) return RunDropTarget(argc, argv);
    if (argc == 2 && std::string(argv[1]) == DragSourceOption) return RunDragSource(argc, argv);
    QApplication app(argc, argv);
    DropTargetTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "DropTarget_test.moc"
