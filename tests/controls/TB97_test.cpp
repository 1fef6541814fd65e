// Docks and tool windows offscreen: how a dock arranges its bars in rows, the
// docked and floating states and their events, placement errors, screens and
// the drag geometry, and the saved positions.

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <fstream>
#include <map>

#include "controls/TB97.h"
#include "platform/PlatformLog.h"
#include "platform/SettingsStore.h"

using namespace rvn;

namespace {

// A tool window of a fixed client size.
class TTestBar : public TCustomToolWindow97 {
  public:
    // The base starts without a parent and SetParent is called here, in the body. During the base
    // constructor the overrides below would not be reached yet, and client_ would not be set. The
    // default client of 87 by 22 gives a docked bar of 100 by 26, on which most numbers in the
    // tests rest.
    TTestBar(QWidget* parent, const char* name, QSize client = QSize(87, 22)) : client_(client) {
        setObjectName(name);
        SetParent(parent);
        Arrange();
    }
    // The row size is measured across the dock: the width in a left or right dock, the height in a
    // top or bottom one.
    int GetDockedRowSize(TDockType type) override {
        return type == dtLeftRight ? client_.width() : client_.height();
    }
    QSize GetMinimumSize() override { return QSize(0, 0); }
    // Returns the same size docked or floating and ignores the arguments, so any difference in a
    // bar's outer size comes from its frame alone.
    QSize LayoutContents(bool, TDockType, TDock97*) override { return client_; }

    // A changed client size has no effect until Arrange has run, so both are done together.
    void SetClient(QSize client) {
        client_ = client;
        Arrange();
    }
    // Records how each resize ended and does nothing else. The number of entries therefore also
    // shows whether the end was reported more than once.
    void ResizeEnd(bool accepted) override { resizeEnds.push_back(accepted); }
    bool ConfineWhileSizing() const override { return false; }
    std::vector<bool> resizeEnds;

  private:
    QSize client_;
};

// Values of one window's saved place, read as the settings store reads them.
struct TStoredValues {
    // The name ends at the first equals sign and the rest is the value, even if it contains
    // another one. Empty parts are skipped, so an empty text gives no values, as if nothing had
    // been saved.
    explicit TStoredValues(const QString& stored) {
        for (const QString& pair : stored.split(';', Qt::SkipEmptyParts))
            values[pair.section('=', 0, 0).toStdString()] = pair.section('=', 1).toStdString();
    }
    // Values are handed out for the named window only; other windows on the form get their
    // defaults and stay as they are.
    void Load(QWidget* form, const std::string& window) {
        const auto readString = [&](const std::string& w, const std::string& v, const std::string& def,
                                    void*) { return w == window && values.count(v) ? values[v] : def; };
        const auto readInt = [&](const std::string& w, const std::string& v, int def, void*) {
            bool ok = false;
            // The text is read with an empty default, which toInt rejects. A missing value and one
            // that is no number, such as "yes", thus both end as the caller's default.
            const int value = QString::fromStdString(readString(w, v, "", nullptr)).toInt(&ok);
            return ok ? value : def;
        };
        LoadToolWindowPositions(form, readInt, readString, nullptr);
    }
    std::map<std::string, std::string> values;
};

// A form with one 300-pixel top dock.
struct TFormWithDock {
    TFormWithDock() {
        form.resize(300, 200);
        dock = new TDock97(&form, dpTop);
        dock->setObjectName("TopDock");
    }
    QWidget form;
    TDock97* dock;
};

// Gives the message of an EInvalidOperation, or an empty text if f raised nothing. Another kind of
// exception is let through and fails the test, so a wrong exception type is not mistaken for the
// expected one.
template <typename F> std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const EInvalidOperation& e) {
        return e.what();
    }
    return "";
}

// Works with global points because a bar and its host window move during a drag. The local
// position is worked out afresh for each event, and sendEvent delivers it at once, so the effect
// can be checked right after the call.
void SendMouse(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
    const QPoint local = to->mapFromGlobal(global);
    // Qt reports the buttons still held after the event, so a release of the one pressed button
    // comes with none.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global, button, held, {});
    QApplication::sendEvent(to, &event);
}

// The key goes straight to the given widget, without needing the keyboard focus.
void SendKey(QWidget* to, int key) {
    QKeyEvent event(QEvent::KeyPress, key, {});
    QApplication::sendEvent(to, &event);
}

// Drags bar from the global point from to to with the drag loop, as the mouse would.
void DragBar(TCustomToolWindow97* bar, QPoint from, QPoint to, bool release = true) {
    bar->BeginMoving(from);
    SendMouse(bar, QEvent::MouseMove, (from + to) / 2);
    SendMouse(bar, QEvent::MouseMove, to);
    if (release) SendMouse(bar, QEvent::MouseButtonRelease, to);
}

} // namespace

class TB97Test : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives the wanted places and two results: placedX is where the bars appear, while
    // storedPos is what DockPos keeps. The two differ when a row is pulled back without clipping.
    void arrangementPlacesBarsInRows_data() {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("clip");
        QTest::addColumn<QList<int>>("placedX");
        QTest::addColumn<QList<int>>("storedPos");
        QTest::addColumn<QList<int>>("storedRows");
        // Both bars ask for 0. The first one keeps it and the second is pushed to the end of the
        // first, at 100.
        QTest::newRow("same place: pushed right") << QList{100, 100} << QList{0, 0} << QList{0, 0} << false
                                                  << QList{0, 100} << QList{0, 100} << QList{0, 0};
        // Pushing right comes first: the second bar moves from 280 to 250 + 100 = 350. Then the
        // row is pulled back from the dock's end, to 300 - 100 = 200 and 200 - 100 = 100. The
        // stored positions keep 250 and 350, so the bars can go back there when the dock gets
        // wider.
        QTest::newRow("past the end: pulled back")
            << QList{100, 100} << QList{250, 280} << QList{0, 0} << false << QList{100, 200}
            << QList{250, 350} << QList{0, 0};
        // The same placement, but clipping also writes the places 100 and 200 back into DockPos.
        QTest::newRow("past the end, clipped") << QList{100, 100} << QList{250, 280} << QList{0, 0} << true
                                               << QList{100, 200} << QList{100, 200} << QList{0, 0};
        // The bars need 450 pixels and the dock has 300. Pulling back stops at 0, so the last bar
        // starts at 300, outside the visible part.
        QTest::newRow("too long: never before 0")
            << QList{150, 150, 150} << QList{0, 0, 0} << QList{0, 0, 0} << false << QList{0, 150, 300}
            << QList{0, 150, 300} << QList{0, 0, 0};
        // Row numbers give an order and not a distance: rows 0 and 5 become 0 and 1.
        QTest::newRow("blank rows close up") << QList{100, 100} << QList{0, 0} << QList{0, 5} << false
                                             << QList{0, 0} << QList{0, 0} << QList{0, 1};
        // The largest int comes after 7, so the bars end in rows 1 and 0. The number itself must
        // not be used to count through rows or to size anything.
        QTest::newRow("largest row number") << QList{100, 100} << QList{0, 0} << QList{2147483647, 7} << false
                                            << QList{0, 0} << QList{0, 0} << QList{1, 0};
        // With equal positions the bar that is earlier in the list stays in front, so arranging
        // again does not swap the two.
        QTest::newRow("ties keep list order") << QList{100, 100} << QList{50, 50} << QList{0, 0} << false
                                              << QList{50, 150} << QList{50, 150} << QList{0, 0};
        // Row -3 sorts before row 0 and becomes the first row, which moves the other bar down to
        // row 1.
        QTest::newRow("negative row") << QList{100, 100} << QList{0, 0} << QList{-3, 0} << false
                                      << QList{0, 0} << QList{0, 0} << QList{0, 1};
    }

    // The wanted widths include the frame of 13, a handle of 9 and a border of 4, which is taken
    // off again to get the client width.
    void arrangementPlacesBarsInRows() {
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, positions);
        QFETCH(QList<int>, rows);
        QFETCH(bool, clip);
        QFETCH(QList<int>, placedX);
        QFETCH(QList<int>, storedPos);
        QFETCH(QList<int>, storedRows);
        TFormWithDock f;
        std::vector<TTestBar*> bars;
        // All places are set inside one update. Without it the dock would arrange after each
        // setter, and a bar's place could be changed before the next bar had been given its own.
        f.dock->BeginUpdate();
        for (int i = 0; i < widths.size(); ++i) {
            bars.push_back(new TTestBar(f.dock, "Bar", QSize(widths[i] - 13, 22)));
            bars.back()->SetDockPos(positions[i]);
            bars.back()->SetDockRow(rows[i]);
        }
        f.dock->EndUpdate();
        // The explicit call is the one under test, as it passes the clip flag of the row.
        f.dock->ArrangeBars(clip);
        for (int i = 0; i < widths.size(); ++i) {
            QCOMPARE(bars[i]->width(), widths[i]);
            QCOMPARE(bars[i]->x(), placedX[i]);
            QCOMPARE(bars[i]->DockPos(), storedPos[i]);
            QCOMPARE(bars[i]->DockRow(), storedRows[i]);
            // Every row here is 22 + 4 = 26 thick, so the row number alone gives the top edge.
            QCOMPARE(bars[i]->y(), storedRows[i] * 26);
            QCOMPARE(bars[i]->height(), 26);
        }
    }

    // A row is 26 thick and each bound line adds 1. A dock whose bars are all hidden collapses to
    // 0 like an empty one, while FixAlign keeps an empty dock at 1 pixel.
    void dockThicknessFollowsRowsAndLines_data() {
        QTest::addColumn<int>("bars");
        QTest::addColumn<bool>("hideAll");
        QTest::addColumn<bool>("fixAlign");
        QTest::addColumn<bool>("lines");
        QTest::addColumn<int>("thickness");
        QTest::newRow("empty") << 0 << false << false << false << 0;
        QTest::newRow("empty with FixAlign") << 0 << false << true << false << 1;
        QTest::newRow("one row") << 1 << false << false << false << 26;
        QTest::newRow("one row, top and bottom lines") << 1 << false << false << true << 28;
        QTest::newRow("only hidden bars") << 2 << true << false << false << 0;
    }

    // The bars get a row each, so hiding them has to remove two rows. Only the thickness follows
    // the contents; the length stays that of the form.
    void dockThicknessFollowsRowsAndLines() {
        QFETCH(int, bars);
        QFETCH(bool, hideAll);
        QFETCH(bool, fixAlign);
        QFETCH(bool, lines);
        QFETCH(int, thickness);
        TFormWithDock f;
        f.dock->SetFixAlign(fixAlign);
        if (lines) f.dock->SetBoundLines({blTop, blBottom});
        for (int i = 0; i < bars; ++i) {
            auto* bar = new TTestBar(f.dock, "Bar");
            bar->SetDockRow(i);
            if (hideAll) bar->hide();
        }
        QCOMPARE(f.dock->height(), thickness);
        QCOMPARE(f.dock->width(), 300);
    }

    // The dock sets its own thickness and the layout has to respect it: 26 for the dock leaves 174
    // of the 200 pixels for the body.
    void aDockInALayoutIsAFixedThicknessItem() {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* dock = new TDock97(nullptr, dpTop);
        layout->addWidget(dock);
        auto* body = new QWidget;
        layout->addWidget(body);
        // The layout has already reparented the widget through Qt. SetParent is the dock's own way
        // of being placed, so it is called as well.
        dock->SetParent(&form);
        auto* bar = new TTestBar(dock, "Bar");
        form.resize(300, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(dock->geometry(), QRect(0, 0, 300, 26));
        QCOMPARE(body->geometry(), QRect(0, 26, 300, 174));
        bar->hide();
        // The layout reacts to the dock's new size from the event loop, so the check has to wait
        // for it.
        QTRY_COMPARE(body->geometry(), QRect(0, 0, 300, 200));
    }

    // Hiding the bar of row 0 removes that row's 26 pixels, and the bar of row 1 moves up to the
    // top of the dock.
    void aRowOfHiddenBarsTakesNoRoom() {
        TFormWithDock f;
        auto* first = new TTestBar(f.dock, "First");
        auto* second = new TTestBar(f.dock, "Second");
        second->SetDockRow(1);
        QCOMPARE(f.dock->height(), 52);
        first->hide();
        QCOMPARE(f.dock->height(), 26);
        QCOMPARE(second->y(), 0);
    }

    // A client height of 4 is counted as 8, so the small bar is 12 high with its border. The
    // second row starts there and is 30 + 4 = 34 high, which makes 46 together.
    void rowsAreAsThickAsTheirTallestBar() {
        TFormWithDock f;
        auto* small = new TTestBar(f.dock, "Small", QSize(87, 4));
        auto* tall = new TTestBar(f.dock, "Tall", QSize(87, 30));
        tall->SetDockRow(1);
        QCOMPARE(small->height(), 8 + 4);
        QCOMPARE(tall->y(), 12);
        QCOMPARE(tall->height(), 34);
        QCOMPARE(f.dock->height(), 46);
    }

    // The full-size bar drops its position of 150, starts at 0 and takes the dock's whole 300
    // pixels. The other bar cannot share that row and is moved to row 1.
    void aFullSizeBarGetsARowOfItsOwn() {
        TFormWithDock f;
        auto* a = new TTestBar(f.dock, "A");
        auto* full = new TTestBar(f.dock, "Full");
        full->SetDockPos(150);
        full->SetFullSize(true);
        QCOMPARE(full->DockRow(), 0);
        QCOMPARE(full->width(), 300);
        QCOMPARE(full->x(), 0);
        QCOMPARE(a->DockRow(), 1);
        QCOMPARE(a->y(), 26);
    }

    // The row numbers 1 and 2 are overruled by the dock. The bars of 100, 100 and 300 then share a
    // row that is 200 pixels too long, so they are lined up from 0 and the last one starts at 200.
    void limitToOneRowKeepsEveryBarInRowZero() {
        TFormWithDock f;
        f.dock->SetLimitToOneRow(true);
        auto* a = new TTestBar(f.dock, "A");
        auto* b = new TTestBar(f.dock, "B");
        auto* c = new TTestBar(f.dock, "C", QSize(287, 22));
        // Held back until the three bars have their places, so that they are arranged together and
        // not one by one.
        f.dock->BeginUpdate();
        for (auto [bar, row] : {std::pair{a, 0}, {b, 1}, {c, 2}}) {
            bar->SetDockPos(row * 10);
            bar->SetDockRow(row);
        }
        f.dock->EndUpdate();
        QCOMPARE(a->DockRow(), 0);
        QCOMPARE(b->DockRow(), 0);
        QCOMPARE(c->DockRow(), 0);
        QCOMPARE(f.dock->height(), 26);
        QCOMPARE(c->x(), 200);
    }

    // In a left dock the thickness is a width: 22 + 4 = 26. The drag handle is at the top, so its
    // 9 pixels add to the height and the contents begin at 2 + 9 = 11 from above.
    void sideDocksSwapTheAxes() {
        QWidget form;
        form.resize(300, 200);
        auto* left = new TDock97(&form, dpLeft);
        auto* bar = new TTestBar(left, "Bar", QSize(22, 50));
        QCOMPARE(left->width(), 26);
        QCOMPARE(left->height(), 200);
        QCOMPARE(bar->width(), 26);
        QCOMPARE(bar->height(), 50 + 4 + 9);
        QCOMPARE(bar->contentsRect().topLeft(), QPoint(2, 11));
    }

    // The handle column is the room taken at the leading edge besides the border. A close button
    // needs 14 even with no handle drawn. A dock that does not allow dragging removes handle and
    // button alike.
    void dockedBorderAndDragHandle_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("closeButton");
        QTest::addColumn<bool>("allowDrag");
        QTest::addColumn<int>("handle");
        QTest::newRow("double") << int(dhDouble) << false << true << 9;
        QTest::newRow("none") << int(dhNone) << false << true << 0;
        QTest::newRow("single") << int(dhSingle) << false << true << 6;
        QTest::newRow("close button") << int(dhNone) << true << true << 14;
        QTest::newRow("dock without dragging") << int(dhDouble) << true << false << 0;
    }

    // Each combination is checked in three places that have to agree: the reported frame size, the
    // width of the bar and the corner where its contents begin. The height has no share in the
    // handle and keeps its 4 pixels of border.
    void dockedBorderAndDragHandle() {
        QFETCH(int, style);
        QFETCH(bool, closeButton);
        QFETCH(bool, allowDrag);
        QFETCH(int, handle);
        TFormWithDock f;
        f.dock->SetAllowDrag(allowDrag);
        auto* bar = new TTestBar(f.dock, "Bar");
        // The style travels through the data table as an int and is cast back here.
        bar->SetDragHandleStyle(static_cast<TDragHandleStyle>(style));
        bar->SetCloseButtonWhenDocked(closeButton);
        QCOMPARE(bar->NonClientWidth(), 4 + handle);
        QCOMPARE(bar->NonClientHeight(), 4);
        QCOMPARE(bar->width(), 87 + 4 + handle);
        QCOMPARE(bar->contentsRect().topLeft(), QPoint(2 + handle, 2));
    }

    // Floats a docked bar and brings it back, checking the order of the events on the way. The
    // changing events come before the bar is rebuilt under its new parent, and OnDockChanged comes
    // after everything else, so a handler of it sees the finished state.
    void floatingAndDockingAgain() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        QStringList events;
        bar->OnDockChanging = [&](QObject*) { events << "changing"; };
        bar->OnDockChangingEx = [&](TCustomToolWindow97*, TDock97* to) {
            events << (to ? "changingEx dock" : "changingEx none");
        };
        bar->OnRecreating = [&](QObject*) { events << "recreating"; };
        bar->OnDockChangingHidden = [&](TCustomToolWindow97*, TDock97*) { events << "hidden"; };
        bar->OnMove = [&](QObject*) { events << "move"; };
        bar->OnRecreated = [&](QObject*) { events << "recreated"; };
        bar->OnDockChanged = [&](QObject*) { events << "changed"; };
        bool removed = false;
        // The dock reports insertions and removals through one event, so the flag is set for a
        // removal of this very bar only.
        f.dock->OnInsertRemoveBar = [&](TDock97*, bool inserting, TCustomToolWindow97* which) {
            removed = !inserting && which == bar;
        };
        // The place is set while the bar is docked and takes effect when it floats. It is the
        // corner of the host window, including the frame.
        bar->SetFloatingPosition(QPoint(40, 50));
        bar->SetDockedTo(nullptr);

        QVERIFY(!bar->Docked());
        QVERIFY(bar->DockedTo() == nullptr);
        QVERIFY(bar->FloatingParent() != nullptr);
        QVERIFY(bar->parentWidget() == bar->FloatingParent());
        QVERIFY(bar->FloatingParent()->ParentForm() == &f.form);
        QVERIFY(bar->FloatingParent()->objectName().startsWith("TB97FloatingWindowParent_"));
        QCOMPARE(bar->FloatingParent()->pos(), QPoint(40, 50));
        // The window frame adds 4 on each side and a caption of 16: 87 + 8 by 22 + 24.
        QCOMPARE(bar->FloatingParent()->size(), QSize(87 + 8, 22 + 4 + 4 + 16));
        QVERIFY(removed);
        // No dock is given to OnDockChangingEx when the bar is about to float, so handlers must
        // expect a null pointer there.
        QCOMPARE(events, (QStringList{"changing", "changingEx none", "recreating", "hidden", "move",
                                      "recreated", "changed"}));
        // The floating bar leaves no room behind, although it stays in DockList. That list is
        // therefore not a list of the bars one can see in the dock.
        QCOMPARE(f.dock->height(), 0);
        // The dock keeps the floating bar as its last one.
        QVERIFY(bar->LastDock() == f.dock);
        QCOMPARE(f.dock->DockList().size(), std::size_t{1});

        // No dock is named here; the bar returns to the one it remembers as LastDock.
        bar->ToggleDocked();
        QVERIFY(bar->Docked());
        QVERIFY(bar->DockedTo() == f.dock);
        QCOMPARE(f.dock->height(), 26);
        // The host window created in between does not show up among the form's components, and the
        // order of dock and bar is unchanged.
        QCOMPARE(FormComponents(&f.form), (std::vector<QWidget*>{f.dock, bar}));
    }

    // The bar starts on the form itself, which makes it float, and the target dock is looked up in
    // two places. With UseLastDock off and no DefaultDock there is no target, and the toggle
    // leaves it floating.
    void doubleClickDocksIntoTheDefaultDockAhead() {
        TFormWithDock f;
        auto* first = new TTestBar(f.dock, "First");
        auto* bar = new TTestBar(&f.form, "Bar");
        QVERIFY(!bar->Docked());
        bar->SetUseLastDock(false);
        bar->ToggleDocked();
        QVERIFY(!bar->Docked()); // neither LastDock nor DefaultDock
        bar->SetDefaultDock(f.dock);
        bar->ToggleDocked();
        QVERIFY(bar->DockedTo() == f.dock);
        // Docking this way puts the bar at the very front: it gets row 0 and position 0, and the
        // bar that was there is pushed to 100. An ordinary tie at the same position would keep the
        // order of the list.
        QCOMPARE(bar->DockRow(), 0);
        QCOMPARE(bar->DockPos(), 0);
        QCOMPARE(bar->x(), 0);
        QCOMPARE(first->x(), 100);
    }

    // ToggleDocked on such a bar is silently ignored; it raises no error.
    void cannotFloatStaysDocked() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetDockMode(dmCannotFloat);
        bar->ToggleDocked();
        QVERIFY(bar->Docked());
    }

    // Each case raises EInvalidOperation with its exact text. The refused move to the button must
    // also leave the bar where it was, so the check has to come before the bar is taken out of its
    // dock.
    void placementErrors() {
        TFormWithDock f;
        auto* button = new QPushButton(&f.form);
        auto* bar = new TTestBar(f.dock, "Bar");
        QCOMPARE(ErrorOf([&] { bar->SetParent(button); }),
                 std::string("A tool window can only be placed on a TDock97 or directly on the form"));
        QVERIFY(bar->DockedTo() == f.dock);
        QCOMPARE(ErrorOf([&] { new TDock97(f.dock); }),
                 std::string("A TDock97 control cannot be placed inside a tool window or another TDock97"));
        QCOMPARE(ErrorOf([&] { new TDock97(bar); }),
                 std::string("A TDock97 control cannot be placed inside a tool window or another TDock97"));
        // The dock holds a bar at this point. Turning it from top to left would swap the axes for
        // bars that were arranged for the old one, so an occupied dock refuses.
        QCOMPARE(ErrorOf([&] { f.dock->SetPosition(dpLeft); }),
                 std::string("Cannot change Position of a TDock97 if it already contains controls"));
        // A floating window needs a form to belong to, and this bar has none. The message carries
        // the name of the control.
        TTestBar orphan(nullptr, "Orphan");
        QCOMPARE(ErrorOf([&] { orphan.SetDockedTo(nullptr); }),
                 std::string("Control 'Orphan' has no parent window"));
    }

    // Docks and bars point at each other, so whichever is deleted first has to be removed from the
    // other. A bar leaves both lists of its dock, and a deleted dock is cleared from the LastDock
    // of a bar that is floating.
    void freedDocksAndBarsAreForgotten() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        auto* other = new TTestBar(f.dock, "Other");
        delete other;
        QCOMPARE(f.dock->DockList(), std::vector<TCustomToolWindow97*>{bar});
        QCOMPARE(f.dock->DockVisibleList(), std::vector<TCustomToolWindow97*>{bar});
        bar->SetDockedTo(nullptr);
        // The form's destructor does not delete the dock a second time, since a QObject takes
        // itself off its parent when it is destroyed. The pointer in f must not be used from here
        // on.
        delete f.dock;
        QVERIFY(bar->LastDock() == nullptr);
        bar->ToggleDocked(); // nowhere to go
        QVERIFY(!bar->Docked());
    }

    // Two screens of 1024 by 768 side by side, so the right one covers x from 1024 to 2047. With
    // onlyWhollyOff set, a rectangle that still shows a part on the screen is left alone.
    void moveOnScreenOnTwoScreens_data() {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<bool>("onlyWhollyOff");
        QTest::addColumn<QPoint>("moved");
        QTest::newRow("inside the left screen") << QRect(100, 100, 50, 40) << false << QPoint(100, 100);
        // From 1000 to 1049 there are 24 pixels on the left screen and 26 on the right one. The
        // right screen wins and the rectangle is moved to its left edge.
        QTest::newRow("mostly on the right screen") << QRect(1000, 100, 50, 40) << false << QPoint(1024, 100);
        // The right edge of both screens together is 2048, so a width of 50 ends at 2048 - 50 =
        // 1998.
        QTest::newRow("past the right screen") << QRect(2100, 100, 50, 40) << false << QPoint(1998, 100);
        QTest::newRow("below the right screen") << QRect(1500, 800, 50, 40) << false << QPoint(1500, 728);
        QTest::newRow("left of the left screen") << QRect(-80, -90, 50, 40) << false << QPoint(0, 0);
        // The rectangle shows 18 of its 50 pixels, which is enough for it to stay.
        QTest::newRow("partly off stays") << QRect(2030, 100, 50, 40) << true << QPoint(2030, 100);
        QTest::newRow("wholly off is pulled in") << QRect(2100, 100, 50, 40) << true << QPoint(1998, 100);
        // A rectangle of 1200 by 900 cannot fit. Its left and top edges are aligned, so the
        // caption stays within reach and the rest hangs over at the right and below.
        QTest::newRow("larger than the screen: left and top win")
            << QRect(1500, 100, 1200, 900) << false << QPoint(1024, 0);
    }

    // The screen is chosen first and the rectangle is then moved within that screen's area, so a
    // rectangle is not pulled across to the other screen.
    void moveOnScreenOnTwoScreens() {
        QFETCH(QRect, bounds);
        QFETCH(bool, onlyWhollyOff);
        QFETCH(QPoint, moved);
        const std::vector<TScreenArea> screens{{QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)},
                                               {QRect(1024, 0, 1024, 768), QRect(1024, 0, 1024, 768)}};
        QCOMPARE(MoveRectOnScreen(bounds, NearestWorkArea(screens, bounds), onlyWhollyOff).topLeft(), moved);
    }

    // The screen with the larger share of the rectangle is chosen; without any overlap it is the
    // nearest one.
    void nearestWorkArea_data() {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("area");
        const QRect left(0, 0, 1024, 740), right(1024, 0, 1024, 768);
        // Of the 100 pixels 24 lie on the left screen and 76 on the right one. In the next row it
        // is 74 against 26.
        QTest::newRow("mostly on the right") << QRect(1000, 10, 100, 10) << right;
        QTest::newRow("mostly on the left") << QRect(950, 10, 100, 10) << left;
        QTest::newRow("off, nearest is the right") << QRect(3000, 10, 10, 10) << right;
        QTest::newRow("off, nearest is the left") << QRect(-500, 900, 10, 10) << left;
    }

    // The left screen's work area ends at 740 while the screen itself is 768 high. Getting 740
    // back shows that the second rectangle of the pair is the one returned.
    void nearestWorkArea() {
        QFETCH(QRect, rect);
        QFETCH(QRect, area);
        const std::vector<TScreenArea> screens{{QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 740)},
                                               {QRect(1024, 0, 1024, 768), QRect(1024, 0, 1024, 768)}};
        QCOMPARE(NearestWorkArea(screens, rect), area);
        // With no screens at all the rectangle comes back as its own area, so moving it onto that
        // area changes nothing.
        QCOMPARE(NearestWorkArea({}, rect), rect);
    }

    // A drop near the edge between two rows asks for a new row, and one further inside a row joins
    // it. The returned number is the row to join or, for a new row, the number it will get.
    void rowAtADropPosition_data() {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("newRow");
        // Two rows of 26: 0-25 and 26-51.
        QTest::newRow("leading edge of row 0") << 3 << 0 << true;
        QTest::newRow("inside row 0") << 10 << 0 << false;
        // Position 22 still lies in row 0, but close enough to its end that the bar goes between
        // the two rows, as a new row 1.
        QTest::newRow("near row 0's end: new row 1") << 22 << 1 << true;
        QTest::newRow("inside row 1") << 40 << 1 << false;
        QTest::newRow("past the last row") << 49 << 2 << true;
        // Past the last row the distance no longer matters: the answer is one new row after the
        // last, and not a row number worked out from 300.
        QTest::newRow("far past") << 300 << 2 << true;
    }

    // Two bars in two rows give the dock its 52 pixels.
    void rowAtADropPosition() {
        QFETCH(int, pos);
        QFETCH(int, row);
        QFETCH(bool, newRow);
        TFormWithDock f;
        new TTestBar(f.dock, "A");
        (new TTestBar(f.dock, "B"))->SetDockRow(1);
        // Starts with the opposite of the expected answer, so RowAtPosition has to write the flag
        // in both cases and cannot pass by leaving it alone.
        bool asked = !newRow;
        QCOMPARE(f.dock->RowAtPosition(pos, asked), row);
        QCOMPARE(asked, newRow);
    }

    // Covers the calculations of a drag without any window. ScaleDragOffset keeps the grip at the
    // same proportion when the size changes, and DockingZone gives the area in which the bar
    // docks.
    void dragGeometry() {
        // The last pixel of a window of 101 is 100, and of 201 it is 200. Halfway along the old
        // width is therefore 100 in the new one.
        QCOMPARE(ScaleDragOffset(50, 201, 101), 100);
        // A width of 1 has a last pixel of 0, which would be a division by zero; the result is 0
        // for it and for an empty window.
        QCOMPARE(ScaleDragOffset(0, 201, 1), 0); // a 1-pixel window
        QCOMPARE(ScaleDragOffset(5, 201, 0), 0);
        const QRect dock(100, 100, 300, 26);
        // Held at the left edge: the zone reaches 32 to the left and 20 above.
        QCOMPARE(DockingZone(dock, false, dpTop, QPoint(0, 0), QSize(101, 27)), QRect(68, 80, 332, 46));
        // Held at the right edge: 32 to the right, 20 below.
        QCOMPARE(DockingZone(dock, false, dpTop, QPoint(100, 26), QSize(101, 27)), QRect(100, 100, 332, 46));
        // An empty dock counts one pixel thicker each side.
        QCOMPARE(DockingZone(QRect(0, 50, 300, 0), true, dpTop, QPoint(0, 0), QSize(1, 1)),
                 QRect(-32, 29, 332, 22));
    }

    // A caption that fits is returned unchanged. Otherwise letters are dropped from the end until
    // the text fits together with its dots.
    void captionsAreShortenedWithDots() {
        QFont font = QApplication::font();
        // A size in pixels keeps the widths independent of the screen's resolution.
        font.setPixelSize(11);
        const QFontMetrics metrics(font);
        QCOMPARE(ShortenCaption("File", metrics, 200), QString("File"));
        const QString shortened = ShortenCaption("A rather long caption", metrics, 60);
        QVERIFY(shortened.endsWith("..."));
        QVERIFY(metrics.horizontalAdvance(shortened) <= 60);
        // At least 5 characters stay, however narrow.
        QCOMPARE(ShortenCaption("Toolbar caption", metrics, 1), QString("Toolb..."));
    }

    // One menu can serve several bars, so its handlers have to find out which one was clicked.
    // PopupComponent gives that bar, and gives null as long as the menu has not been opened.
    void popupMenuNamesTheBar() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        QMenu menu;
        bar->SetPopupMenu(&menu);
        QVERIFY(PopupComponent(&menu) == nullptr);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(bar, &event);
        QVERIFY(PopupComponent(&menu) == bar);
        // The menu is still open when sendEvent returns and is closed here before it goes out of
        // scope.
        menu.hide();
    }

    // ---- The drag loop, driven by events.

    void draggingAwayFromTheDockFloats() {
        TFormWithDock f;
        f.form.move(50, 50);
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        const QPoint handle = bar->mapToGlobal(QPoint(5, 10));
        DragBar(bar, handle, handle + QPoint(0, 200));
        QVERIFY(!bar->Dragging());
        QVERIFY(!bar->Docked());
        // The floating frame keeps the pointer at the same proportional place.
        const QSize floating = bar->FloatingParent()->size();
        // The grip was at 5 of 100 and 10 of 26 in the docked bar. It is scaled to the floating
        // window, which has another size because of its frame and caption.
        const QPoint offset(ScaleDragOffset(5, floating.width(), 100),
                            ScaleDragOffset(10, floating.height(), 26));
        QCOMPARE(bar->FloatingPosition(), handle + QPoint(0, 200) - offset);
        QCOMPARE(bar->FloatingParent()->pos(), bar->FloatingPosition());
    }

    // OnRequestDock is asked while the bar is over the dock and may refuse through its accept
    // parameter. The bar then goes on floating, even if it is released there.
    void theDockMayRefuseABar() {
        TFormWithDock f;
        f.form.move(50, 50);
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetFloatingPosition(QPoint(100, 300));
        bar->SetDockedTo(nullptr);
        QTRY_VERIFY(bar->FloatingParent()->isVisible());
        int asked = 0;
        f.dock->OnRequestDock = [&](TDock97* dock, TCustomToolWindow97* which, bool& accept) {
            QVERIFY(dock == f.dock && which == bar);
            ++asked;
            accept = false;
        };
        const QPoint caption = bar->FloatingParent()->mapToGlobal(QPoint(20, 10));
        // The dock is empty and has no height at this time, so the drop relies on the zone around
        // an empty dock.
        const QPoint overDock = f.dock->mapToGlobal(QPoint(40, 1));
        DragBar(bar, caption, overDock);
        // How often the handler is called depends on the moves, so the test asks just for at least
        // one call.
        QVERIFY(asked > 0);
        QVERIFY(!bar->Docked());
        f.dock->OnRequestDock = nullptr;
        // The first drag has moved the window, and the caption has to be looked up again.
        const QPoint caption2 = bar->FloatingParent()->mapToGlobal(QPoint(20, 10));
        DragBar(bar, caption2, overDock + QPoint(5, 0));
        QVERIFY(bar->DockedTo() == f.dock);
    }

    // The drag reacts to the left button and to Esc; the right button and other keys must not end
    // it. A cancelled drag leaves the bar in its dock, since the new place is applied at the end
    // and not during the moves.
    void escapeCancelsAndOtherButtonsDoNothing() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        const QPoint handle = bar->mapToGlobal(QPoint(5, 10));
        DragBar(bar, handle, handle + QPoint(0, 200), false);
        SendMouse(bar, QEvent::MouseButtonPress, handle + QPoint(0, 200), Qt::RightButton);
        SendMouse(bar, QEvent::MouseButtonRelease, handle + QPoint(0, 200), Qt::RightButton);
        QVERIFY(bar->Dragging());
        SendKey(bar, Qt::Key_A);
        QVERIFY(bar->Dragging());
        SendKey(bar, Qt::Key_Escape);
        QVERIFY(!bar->Dragging());
        // The user still holds the button after Esc, and the release that follows must not be
        // taken as a drop.
        SendMouse(bar, QEvent::MouseButtonRelease, handle + QPoint(0, 200));
        QVERIFY(bar->DockedTo() == f.dock);
        // A second left press cancels too.
        DragBar(bar, handle, handle + QPoint(0, 200), false);
        // A second left press means that the release was missed, as the button cannot be pressed
        // twice in a row. The drag is given up and nothing is moved.
        SendMouse(bar, QEvent::MouseButtonPress, handle + QPoint(0, 200));
        QVERIFY(!bar->Dragging());
        QVERIFY(bar->DockedTo() == f.dock);
    }

    // Away from the dock such a bar has no valid place, which the forbidden cursor shows.
    void aBarThatCannotFloatShowsTheNoCursorAndStays() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetDockMode(dmCannotFloat);
        const QPoint handle = bar->mapToGlobal(QPoint(5, 10));
        DragBar(bar, handle, handle + QPoint(0, 200), false);
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
        SendMouse(bar, QEvent::MouseButtonRelease, handle + QPoint(0, 200));
        // Override cursors are stacked for the whole application, so one left behind would stay on
        // every window after the drag.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(bar->DockedTo() == f.dock);
        QCOMPARE(bar->pos(), QPoint(0, 0));
    }

    // The bar is deleted in the middle of its drag. The drag has to let go of it, or later events
    // would reach a deleted widget and no other bar could be dragged.
    void aBarFreedDuringItsDragEndsTheLoop() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        auto* other = new TTestBar(f.dock, "Other");
        const QPoint handle = bar->mapToGlobal(QPoint(5, 10));
        DragBar(bar, handle, handle + QPoint(0, 200), false);
        QVERIFY(bar->Dragging());
        delete bar;
        QCoreApplication::processEvents();
        const QPoint otherHandle = other->mapToGlobal(QPoint(5, 10));
        // A complete drag of the second bar shows that no state of the first one is left.
        DragBar(other, otherHandle, otherHandle + QPoint(0, 200));
        QVERIFY(!other->Docked());
    }

    // The host window of a floating bar is a child of the form, so deleting the form also deletes
    // the host and the bar in it. QPointer turns null when that happens, which a plain pointer
    // would not show.
    void aFreedFormTakesItsFloatingBarsWithIt() {
        auto* form = new QWidget;
        auto* dock = new TDock97(form);
        QPointer<TTestBar> bar = new TTestBar(dock, "Bar");
        bar->SetDockedTo(nullptr);
        QVERIFY(bar->FloatingParent()->parentWidget() == form);
        delete form;
        QVERIFY(bar.isNull());
        // The address is used here just as a value to look up. Entries left under it could turn up
        // for a later form that is given the same address.
        QVERIFY(FormComponents(form).empty());
    }

    // The host is visible only if both the bar and its form are. Minimising and hiding the form
    // count alike, and the window comes back with the form.
    void aFloatingBarHidesWithItsMinimisedForm() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        // This rules out the active window as a reason for hiding, so the checks depend on the
        // state of the form alone.
        bar->SetHideWhenInactive(false);
        bar->SetDockedTo(nullptr);
        // The host stays the same object while the window is hidden and shown, so the pointer can
        // be kept.
        TFloatingWindowParent* host = bar->FloatingParent();
        QTRY_VERIFY(host->isVisible());
        QVERIFY(host->ShouldBeVisible());
        f.form.showMinimized();
        QTRY_VERIFY(!host->isVisible());
        f.form.showNormal();
        QTRY_VERIFY(host->isVisible());
        f.form.hide();
        QTRY_VERIFY(!host->isVisible());
        f.form.show();
        QTRY_VERIFY(host->isVisible());
        bar->hide();
        // Hiding the bar itself acts at once, while changes of the form are awaited with
        // QTRY_VERIFY.
        QVERIFY(!host->isVisible());
        // On top of all forms it ignores its form.
        bar->show();
        bar->SetFloatingMode(fmOnTopOfAllForms);
        f.form.hide();
        QTRY_VERIFY(host->isVisible());
    }

    // A press on the button does not start a drag, and the click counts only if the release is
    // over the button as well. Closing means hiding: the bar still exists and can be shown again.
    void theDockedCloseButtonHidesTheBar() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetCloseButtonWhenDocked(true);
        bool closed = false;
        bar->OnClose = [&](QObject*) { closed = true; };
        // The 11-pixel square at (3, 2): pressed, dragged off and back, released over it.
        const QPoint button = bar->mapToGlobal(QPoint(8, 7));
        SendMouse(bar, QEvent::MouseButtonPress, button);
        QVERIFY(!bar->Dragging());
        SendMouse(bar, QEvent::MouseMove, button + QPoint(40, 0));
        SendMouse(bar, QEvent::MouseButtonRelease, button + QPoint(40, 0));
        QVERIFY(!closed);
        SendMouse(bar, QEvent::MouseButtonPress, button);
        SendMouse(bar, QEvent::MouseButtonRelease, button);
        QVERIFY(closed);
        QVERIFY(bar->isHidden());
    }

    // The host refuses to close on its own and passes the request on to its form. That is why
    // close returns false, and why the form disappears a little later, from the event loop.
    void closingAFloatingWindowClosesItsForm() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetDockedTo(nullptr);
        QTRY_VERIFY(bar->FloatingParent()->isVisible());
        QVERIFY(!bar->FloatingParent()->close()); // as Alt+F4 on it
        QTRY_VERIFY(!f.form.isVisible());
    }

    // A refusal in OnCloseQuery stops everything that follows, so the first attempt leaves just
    // one "query". After consent the bar is hidden before OnClose runs, and its handler already
    // sees the hidden bar.
    void theCloseButtonAsksFirst() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        bool allow = false;
        QStringList events;
        bar->OnCloseQuery = [&](QObject*, bool& canClose) {
            events << "query";
            canClose = allow;
        };
        bar->OnClose = [&](QObject*) { events << "close"; };
        bar->OnVisibleChanged = [&](QObject*) { events << "visible"; };
        bar->CloseFromButton();
        QVERIFY(!bar->isHidden());
        allow = true;
        bar->CloseFromButton();
        QVERIFY(bar->isHidden());
        QCOMPARE(events, (QStringList{"query", "query", "visible", "close"}));
        // The dock gives up the room of the closed bar without any further call.
        QCOMPARE(f.dock->height(), 0);
    }

    // ---- Saved positions.

    void savedValuesComeInTheirOrder() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetDockPos(30);
        bar->SetFloatingPosition(QPoint(-5, 7));
        QStringList written;
        SaveToolWindowPositions(
            &f.form,
            [&](const std::string& w, const std::string& v, int data, void* extra) {
                // The extra pointer is handed through untouched, so that callbacks without
                // captures can reach their data.
                QVERIFY(extra == &f);
                written << QString::fromStdString(w + "." + v + "=" + std::to_string(data));
            },
            [&](const std::string& w, const std::string& v, const std::string& data, void*) {
                written << QString::fromStdString(w + "." + v + "=" + data);
            },
            &f);
        QCOMPARE(written,
                 (QStringList{"Bar.Rev=3", "Bar.Visible=1", "Bar.DockedTo=TopDock", "Bar.LastDock=TopDock",
                              "Bar.DockRow=0", "Bar.DockPos=30", "Bar.FloatLeft=-5", "Bar.FloatTop=7"}));
    }

    // DockedTo holds the dock's name, "+" for a floating bar or an empty text for a dock that does
    // not allow dragging.
    void savedTextsOfEachPlace_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("dockedTo");
        QTest::addColumn<QString>("visible");
        QTest::newRow("docked") << "docked"
                                << "TopDock"
                                << "1";
        QTest::newRow("floating") << "floating"
                                  << "+"
                                  << "1";
        QTest::newRow("dock without dragging") << "nodrag"
                                               << ""
                                               << "1";
        // Visible describes the bar's own setting. A bar on a hidden form cannot be seen but is
        // still saved as 1; otherwise saving after the form has closed would hide all bars in the
        // next run.
        QTest::newRow("hidden form, shown bar") << "hiddenform"
                                                << "TopDock"
                                                << "1";
        QTest::newRow("hidden bar") << "hiddenbar"
                                    << "TopDock"
                                    << "0";
    }

    // The form is shown first, so that hiding it or the bar is a real change. The word in place
    // selects the one step that makes the difference.
    void savedTextsOfEachPlace() {
        QFETCH(QString, place);
        QFETCH(QString, dockedTo);
        QFETCH(QString, visible);
        TFormWithDock f;
        f.form.show();
        auto* bar = new TTestBar(f.dock, "Bar");
        if (place == "floating") bar->SetDockedTo(nullptr);
        if (place == "nodrag") f.dock->SetAllowDrag(false);
        if (place == "hiddenform") f.form.hide();
        if (place == "hiddenbar") bar->hide();
        std::map<std::string, std::string> values;
        SaveToolWindowPositions(
            &f.form,
            [&](const std::string&, const std::string& v, int data, void*) {
                values[v] = std::to_string(data);
            },
            [&](const std::string&, const std::string& v, const std::string& data, void*) {
                values[v] = data;
            },
            nullptr);
        QCOMPARE(QString::fromStdString(values["DockedTo"]), dockedTo);
        QCOMPARE(QString::fromStdString(values["Visible"]), visible);
    }

    // The names are the keys of the saved values, so saving raises an error when one is missing.
    // The bar is checked first; once it has a name, the unnamed dock is reported. Saved as an
    // empty text, that dock would look like one without dragging.
    void savingNeedsNames() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "");
        const auto save = [&] {
            try {
                SaveToolWindowPositions(
                    &f.form, [](const std::string&, const std::string&, int, void*) {},
                    [](const std::string&, const std::string&, const std::string&, void*) {}, nullptr);
            } catch (const Exception& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        QCOMPARE(save(), std::string("Cannot save tool window's position because Name property is not set"));
        bar->setObjectName("Bar");
        f.dock->setObjectName("");
        QCOMPARE(save(),
                 std::string("Cannot save tool window's position because DockedTo's Name property not set"));
    }

    // The stored text may be old, damaged or from another setup. Each row names the place and
    // visibility expected after loading, starting from a bar in row 0 at position 0 that is shown.
    void loadingRestoresWhatTheValuesSay_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("place"); // "dock:<row>:<pos>", "float:<x>:<y>"
        QTest::addColumn<bool>("visible");
        QTest::newRow("never saved") << ""
                                     << "dock:0:0" << true;
        // Revisions 2 and 3 are read. With 1 or 4 everything is ignored, even values such as
        // Visible whose meaning seems plain.
        QTest::newRow("rev 1: untouched") << "Rev=1;Visible=0;DockedTo=+"
                                          << "dock:0:0" << true;
        QTest::newRow("rev 4: untouched") << "Rev=4;Visible=0;DockedTo=+"
                                          << "dock:0:0" << true;
        QTest::newRow("floating") << "Rev=3;Visible=1;DockedTo=+;FloatLeft=200;FloatTop=150"
                                  << "float:200:150" << true;
        // A place off the screen is pulled back just far enough, so the window ends at the right
        // edge of the screen. The text "right-w" stands for that edge minus the window's width.
        QTest::newRow("floating wholly off the screen") << "Rev=3;DockedTo=+;FloatLeft=5000;FloatTop=100"
                                                        << "float:right-w:100" << true;
        // At -20 most of the 95-pixel window can still be seen, so the place is kept as it was
        // saved.
        QTest::newRow("floating partly off stays") << "Rev=3;DockedTo=+;FloatLeft=-20;FloatTop=100"
                                                   << "float:-20:100" << true;
        QTest::newRow("into the second row") << "Rev=2;DockedTo=TopDock;DockRow=1;DockPos=40"
                                             << "dock:1:40" << true;
        // The values are applied independently: the unknown dock makes the row meaningless, but
        // the bar is still hidden.
        QTest::newRow("unknown dock keeps place, applies visibility")
            << "Rev=3;Visible=0;DockedTo=Gone;DockRow=1"
            << "dock:0:0" << false;
        // Dock names are compared with their case, so "topdock" is an unknown dock here.
        QTest::newRow("dock name differs in case") << "Rev=3;DockedTo=topdock;DockRow=1"
                                                   << "dock:0:0" << true;
        QTest::newRow("visibility not a number") << "Rev=3;Visible=yes"
                                                 << "dock:0:0" << true;
        // The negative row is limited to 0 while the position of 10 next to it is used as it
        // stands.
        QTest::newRow("negative row reads as 0") << "Rev=3;DockedTo=TopDock;DockRow=-4;DockPos=10"
                                                 << "dock:0:10" << true;
    }

    // Visibility is read through isHidden, because the form is never shown here and isVisible
    // would be false for every bar.
    void loadingRestoresWhatTheValuesSay() {
        QFETCH(QString, stored);
        QFETCH(QString, place);
        QFETCH(bool, visible);
        TFormWithDock f;
        auto* other = new TTestBar(f.dock, "Other");
        other->SetDockRow(1);
        auto* bar = new TTestBar(f.dock, "Bar");
        TStoredValues(stored).Load(&f.form, "Bar");
        QCOMPARE(!bar->isHidden(), visible);
        const QStringList parts = place.split(':');
        if (parts[0] == "dock") {
            QVERIFY(bar->DockedTo() == f.dock);
            QCOMPARE(bar->DockRow(), parts[1].toInt());
            QCOMPARE(bar->DockPos(), parts[2].toInt());
        } else {
            QVERIFY(!bar->Docked());
            const QRect frame = bar->FloatingParent()->geometry();
            // QRect::right is the last pixel inside the area, so 1 is added to get the edge. The
            // size of the screen is asked for, as it depends on where the test runs.
            const int right = QGuiApplication::primaryScreen()->availableGeometry().right() + 1;
            const int x = parts[1] == "right-w" ? right - frame.width() : parts[1].toInt();
            QCOMPARE(frame.topLeft(), QPoint(x, parts[2].toInt()));
        }
    }

    // These texts are the limits of int and are still accepted as numbers by toInt. They therefore
    // reach the loading code, where adding a width or a row to them would overflow.
    void storedValuesAtTheIntegerLimitsAreKeptWithinTheScreenRange_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("FloatLeft max") << "Rev=3;DockedTo=+;FloatLeft=2147483647;FloatTop=100";
        QTest::newRow("FloatLeft min") << "Rev=3;DockedTo=+;FloatLeft=-2147483648;FloatTop=100";
        QTest::newRow("FloatTop max") << "Rev=3;DockedTo=+;FloatLeft=100;FloatTop=2147483647";
        QTest::newRow("FloatTop min") << "Rev=3;DockedTo=+;FloatLeft=100;FloatTop=-2147483648";
        QTest::newRow("DockPos max") << "Rev=3;DockedTo=TopDock;DockPos=2147483647";
        QTest::newRow("DockPos min") << "Rev=3;DockedTo=TopDock;DockPos=-2147483648";
        QTest::newRow("DockRow max") << "Rev=3;DockedTo=TopDock;DockRow=2147483647";
        QTest::newRow("DockRow max, floating") << "Rev=3;DockedTo=+;DockRow=2147483647;DockPos=2147483647";
    }
    // The values are cut to MaxCoordinate as they are loaded, which leaves room for the additions
    // made later when docking and arranging.
    void storedValuesAtTheIntegerLimitsAreKeptWithinTheScreenRange() {
        QFETCH(QString, stored);
        TFormWithDock f;
        f.form.show();
        auto* other = new TTestBar(f.dock, "Other");
        auto* bar = new TTestBar(f.dock, "Bar");
        TStoredValues(stored).Load(&f.form, "Bar");
        QVERIFY(std::abs(bar->DockPos()) <= MaxCoordinate && bar->DockRow() <= MaxCoordinate);
        QVERIFY(std::abs(bar->FloatingPosition().x()) <= MaxCoordinate);
        QVERIFY(std::abs(bar->FloatingPosition().y()) <= MaxCoordinate);
        // Docked into that dock again, and a bar dropped into a new row ahead of it.
        bar->SetDockedTo(f.dock);
        // Making room for a row ahead raises the numbers of the rows behind it, the step that
        // would overflow with the largest int.
        f.dock->InsertRowBefore(0);
        f.dock->ArrangeBars(true);
        // With clipping, both bars must lie inside the dock whatever was stored, and two bars can
        // take up rows 0 and 1 at most.
        QVERIFY(f.dock->contentsRect().contains(bar->geometry()));
        QVERIFY(f.dock->contentsRect().contains(other->geometry()));
        QVERIFY(bar->DockRow() <= 1 && other->DockRow() <= 1);
    }

    // A constructor that throws ends the object's life. If the refused dock stayed among the
    // form's components, saving would go through a pointer to memory already released.
    void aRefusedDockLeavesNothingBehindForSaving() {
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "Bar");
        QCOMPARE(ErrorOf([&] { new TDock97(bar); }),
                 std::string("A TDock97 control cannot be placed inside a tool window or another TDock97"));
        QCOMPARE(ErrorOf([&] { new TDock97(f.dock); }),
                 std::string("A TDock97 control cannot be placed inside a tool window or another TDock97"));
        QCOMPARE(FormComponents(&f.form), (std::vector<QWidget*>{f.dock, bar}));
        QStringList written;
        SaveToolWindowPositions(
            &f.form,
            [&](const std::string& w, const std::string& v, int, void*) {
                written << QString::fromStdString(w + "." + v);
            },
            [&](const std::string& w, const std::string& v, const std::string&, void*) {
                written << QString::fromStdString(w + "." + v);
            },
            nullptr);
        // Eight values are what one bar writes, so nothing else took part.
        QCOMPARE(written.size(), 8);
    }

    // The place is corrected on loading with the size the bar has then, but it may grow
    // afterwards. A bar that had to be pulled onto the screen is therefore aligned again when it
    // grows, until the user has put it somewhere.
    void aBarRestoredOffTheScreenIsPulledOnAgainWhenItGrows() {
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        TStoredValues("Rev=3;DockedTo=+;FloatLeft=9000;FloatTop=9000").Load(&f.form, "Bar");
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(area.contains(bar->FloatingParent()->geometry()));
        bar->SetClient(QSize(300, 80)); // large buttons, after the place was restored
        // The window has become larger and still ends in the same corner, so it has grown to the
        // left and upwards.
        QCOMPARE(bar->FloatingParent()->geometry().bottomRight(), area.bottomRight());
        // Placed by the user, it stays where it is put.
        const QPoint caption = bar->FloatingParent()->mapToGlobal(QPoint(20, 10));
        DragBar(bar, caption, caption - QPoint(100, 100));
        const QPoint placed = bar->FloatingParent()->pos();
        bar->SetClient(QSize(400, 90));
        QCOMPARE(bar->FloatingParent()->pos(), placed);
        // A place partly on the screen is kept.
        TStoredValues("Rev=3;DockedTo=+;FloatLeft=-20;FloatTop=100").Load(&f.form, "Bar");
        bar->SetClient(QSize(100, 30));
        QCOMPARE(bar->FloatingParent()->pos(), QPoint(-20, 100));
    }

    // ResizeEnd gets true only for a release after at least one move. A plain click on the edge
    // counts as a cancel, so it does not change the size by accident.
    void everyEndOfSizingEndsTheSizingState_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("release after a move") << "release" << true;
        QTest::newRow("release without a move") << "still" << false;
        QTest::newRow("Esc") << "escape" << false;
        QTest::newRow("second press") << "press" << false;
    }
    // Whatever ends the sizing, the state must be left and ResizeEnd must be called exactly once,
    // as the single entry in resizeEnds shows.
    void everyEndOfSizingEndsTheSizingState() {
        QFETCH(QString, end);
        QFETCH(bool, accepted);
        TFormWithDock f;
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        auto* bar = new TTestBar(f.dock, "Bar");
        bar->SetFloatingPosition(QPoint(100, 300));
        bar->SetDockedTo(nullptr);
        // A point on the right frame of the window: one pixel inside its edge and 20 below the
        // top.
        const QPoint edge = bar->FloatingParent()->geometry().topRight() + QPoint(-1, 20);
        bar->BeginSizing(TCustomToolWindow97::twshRight, edge);
        QVERIFY(bar->Dragging());
        // In the case without a move the release still comes 30 pixels away. Its position is not
        // taken as a move of its own, so the result stays false.
        if (end != "still") SendMouse(bar, QEvent::MouseMove, edge + QPoint(30, 0));
        if (end == "escape")
            SendKey(bar, Qt::Key_Escape);
        else if (end == "press")
            SendMouse(bar, QEvent::MouseButtonPress, edge + QPoint(30, 0));
        else
            SendMouse(bar, QEvent::MouseButtonRelease, edge + QPoint(30, 0));
        QVERIFY(!bar->Dragging());
        QCOMPARE(bar->resizeEnds, std::vector<bool>{accepted});
    }

    // Two floating bars are loaded into rows 0 and 1 of an empty dock. Arranging after each window
    // would take the dock to 26 and then to 52; one resize shows that it waits for the last
    // window.
    void docksArrangeOnceForSeveralWindows() {
        TFormWithDock f;
        auto* a = new TTestBar(&f.form, "A");
        auto* b = new TTestBar(&f.form, "B");
        (void)a;
        (void)b;
        f.form.show();
        int resizes = 0;
        // Set after the form is shown, so that the first display is not counted.
        f.dock->OnResize = [&](QObject*) { ++resizes; };
        const auto readString = [](const std::string&, const std::string& v, const std::string& def, void*) {
            return v == "DockedTo" ? std::string("TopDock") : def;
        };
        const auto readInt = [](const std::string& w, const std::string& v, int def, void*) {
            if (v == "Rev") return 3;
            if (v == "DockRow") return w == "A" ? 0 : 1;
            return def;
        };
        LoadToolWindowPositions(&f.form, readInt, readString, nullptr);
        QCOMPARE(resizes, 1);
        QCOMPARE(f.dock->height(), 52);
    }

    // Both loads float the bar and offer "Bottom" as its last dock, but with revision 2 that value
    // is not used. The bar then keeps the dock it came from, which SetDockedTo had set to top.
    void lastDockIsReadOnlyForFloatingRevThree() {
        QWidget form;
        auto* top = new TDock97(&form, dpTop);
        top->setObjectName("Top");
        auto* bottom = new TDock97(&form, dpBottom);
        bottom->setObjectName("Bottom");
        auto* bar = new TTestBar(top, "Bar");
        std::map<std::string, std::string> values{{"Rev", "3"}, {"DockedTo", "+"}, {"LastDock", "Bottom"}};
        const auto readString = [&](const std::string&, const std::string& v, const std::string& def, void*) {
            return values.count(v) ? values[v] : def;
        };
        const auto readInt = [&](const std::string& w, const std::string& v, int def, void*) {
            return values.count(v) ? std::stoi(readString(w, v, "", nullptr)) : def;
        };
        LoadToolWindowPositions(&form, readInt, readString, nullptr);
        QVERIFY(bar->LastDock() == bottom);
        values["Rev"] = "2";
        bar->SetDockedTo(top);
        LoadToolWindowPositions(&form, readInt, readString, nullptr);
        QVERIFY(bar->LastDock() == top);
    }

    // The first form lives in a block of its own and is gone before the second one is created,
    // like two runs of a program. What the second form knows about the place comes from the file.
    void theStoreKeepsPositionsAcrossRuns() {
        QTemporaryDir dir;
        const std::string file = dir.filePath("settings.ini").toStdString();
        const std::string key = "Software\\Tolvane\\RVN\\Toolbars\\";
        {
            TFormWithDock f;
            auto* bar = new TTestBar(f.dock, "FileToolbar");
            bar->SetFloatingPosition(QPoint(300, 200));
            bar->SetDockedTo(nullptr);
            QVERIFY(SaveToolWindowPositionsToRegistry(&f.form, file, key));
        }
        TSettingsStore store(key, file);
        QCOMPARE(store.ReadString("FileToolbar", "DockedTo", "?"), std::string("+"));
        // FloatRightX is written by toolbars and not by a plain tool window, so the default comes
        // back.
        QCOMPARE(store.ReadString("FileToolbar", "FloatRightX", "absent"), std::string("absent"));
        TFormWithDock f;
        auto* bar = new TTestBar(f.dock, "FileToolbar");
        QVERIFY(LoadToolWindowPositionsFromRegistry(&f.form, file, key));
        QVERIFY(!bar->Docked());
        QCOMPARE(bar->FloatingParent()->pos(), QPoint(300, 200));
    }

    // A failed save must not raise an error to the caller: it returns false and leaves its message
    // in the log.
    void aFailingSaveIsLoggedAndReturnsFalse() {
        QTemporaryDir dir;
        // The store's folder is a file: nothing can be written there.
        const QString blocker = dir.filePath("blocker");
        // The temporary stream is closed at the end of this statement, so the file exists before
        // the save is tried.
        std::ofstream(blocker.toStdString()) << "x";
        TFormWithDock f;
        new TTestBar(f.dock, "Bar");
        std::string logged;
        auto previous = SetPlatformLogSink([&](const std::string& text) { logged += text; });
        const bool saved = SaveToolWindowPositionsToRegistry(
            &f.form, (blocker + "/settings.ini").toStdString(), "Software\\X\\");
        // The sink refers to the local variable logged. It is put back before the checks, because
        // a failing QVERIFY leaves the function at once and later messages would then be written
        // to a variable that no longer exists.
        SetPlatformLogSink(previous);
        QVERIFY(!saved);
        QVERIFY2(logged.find("Toolbar positions not saved") != std::string::npos, logged.c_str());
    }
};

// A second main, so this source is built as a program of its own and not together with the toolbar
// tests.
QTEST_MAIN(TB97Test)
#include "TB97_test.moc"
