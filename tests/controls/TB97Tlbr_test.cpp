// Toolbars offscreen: the docked line, the wrapped floating lines, separators,
// the order of the items, the floating sizes a resize snaps to, and the
// toolbar's own saved value.

#include <QApplication>
#include <QtTest>

#include "controls/TB97Ctls.h"
#include "controls/TB97Tlbr.h"

using namespace rvn;

namespace {

// The form is a value and its destructor deletes the widgets below it, so dock and toolbar stay
// plain pointers that nothing else frees. This holds for a floating toolbar too, since its host
// window is a child of the form.
struct TToolbarForm {
    TToolbarForm() {
        form.resize(600, 300);
        dock = new TDock97(&form, dpTop);
        dock->setObjectName("TopDock");
        toolbar = new TToolbar97(dock);
        toolbar->setObjectName("FileToolbar");
    }
    // The button is created at its own size and resized afterwards, which only asks for a layout.
    // Call Settle before reading any geometry.
    QWidget* AddButton(int width = 23, int height = 22) {
        auto* button = new TToolbarButton97(toolbar);
        button->resize(width, height);
        return button;
    }
    // Lays the toolbar out now instead of from the event loop.
    void Settle() {
        // Pending layout requests are run off first, so that none of them arrives after the
        // explicit Arrange and changes what a test has just measured.
        QCoreApplication::processEvents();
        toolbar->Arrange();
    }
    QWidget form;
    TDock97* dock;
    TToolbar97* toolbar;
};

} // namespace

class TB97TlbrTest : public QObject {
    Q_OBJECT

  private slots:
    // The docked frame is 2 pixels on each side plus a 9-pixel drag handle at the left, so the
    // tallest button (30) gives a height of 34. The dock has this one row and takes the same
    // height.
    void dockedTheToolbarIsItsTallestButtonPlusTheBorder() {
        TToolbarForm f;
        QWidget* small = f.AddButton(23, 22);
        QWidget* tall = f.AddButton(40, 30);
        auto* sep = new TToolbarSep97(f.toolbar);
        QWidget* last = f.AddButton(23, 22);
        f.Settle();
        QCOMPARE(f.toolbar->height(), 34);
        QCOMPARE(f.dock->height(), 34);
        // Handle 9, border 4, the three buttons and the 6-pixel separator: 105 in all.
        QCOMPARE(f.toolbar->width(), 9 + 4 + 23 + 40 + 6 + 23);
        // Client origin (11, 2); shorter buttons centred in the 30-pixel line.
        QCOMPARE(small->geometry(), QRect(11, 2 + 4, 23, 22));
        // Items follow each other without gaps: 11 + 23 = 34, then 34 + 40 = 74 for the separator,
        // then 74 + 6 = 80 for the last button.
        QCOMPARE(tall->geometry(), QRect(34, 2, 40, 30));
        QCOMPARE(sep->geometry(), QRect(74, 2, 6, 30));
        QCOMPARE(last->pos(), QPoint(80, 6));
        QCOMPARE(f.toolbar->GetDockedRowSize(dtTopBottom), 30);
    }

    // Several size changes in one turn of the event loop must end in a single layout. If each
    // button caused its own, the toolbar would pass through two intermediate widths and OnResize
    // would fire three times.
    void resizingButtonsAtRunTimeLaysOutOnce() {
        TToolbarForm f;
        std::vector<QWidget*> buttons;
        for (int i = 0; i < 3; ++i)
            buttons.push_back(f.AddButton(23, 22));
        // Showing and settling come before the counter is installed, so that resizes caused by the
        // first display are not counted.
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        f.Settle();
        int resizes = 0;
        f.toolbar->OnResize = [&](QObject*) { ++resizes; };
        // The large buttons of the main window: 40 by 38.
        for (QWidget* button : buttons)
            button->resize(40, 38);
        QCOMPARE(resizes, 0); // laid out from the event loop, once
        QCoreApplication::processEvents();
        QCOMPARE(resizes, 1);
        // Three buttons of 40 make 120, plus 13 for handle and border; the height is 38 + 4.
        QCOMPARE(f.toolbar->size(), QSize(13 + 120, 42));
        QCOMPARE(f.dock->height(), 42);
        QCOMPARE(buttons[2]->geometry(), QRect(11 + 80, 2, 40, 38));
    }

    // Hiding the middle button moves the last one from 57 to 34, and the toolbar shrinks to two
    // buttons plus the 13 pixels of frame.
    void aHiddenItemTakesNoRoom() {
        TToolbarForm f;
        f.AddButton();
        QWidget* hidden = f.AddButton();
        QWidget* last = f.AddButton();
        f.Settle();
        QCOMPARE(last->x(), 11 + 46);
        hidden->hide();
        f.Settle();
        QCOMPARE(last->x(), 11 + 23);
        QCOMPARE(f.toolbar->width(), 13 + 46);
    }

    // The floating client area has margins of 4 at the left and right, 2 above and 1 below, and
    // floatRightX limits the whole width including them. A limit of 0 means no wrapping.
    void floatingLayouts_data() {
        QTest::addColumn<QString>("items"); // b: button, s: separator
        QTest::addColumn<int>("floatRightX");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<int>>("lineTops"); // top of each button
        QTest::newRow("one line") << "bbbb" << 0 << QSize(4 + 92 + 4, 2 + 22 + 1) << QList{2, 2, 2, 2};
        // One button needs 4 + 23 + 4 = 31, more than the limit of 10. The toolbar then puts one
        // button on each line and stays 31 wide instead of clipping it.
        QTest::newRow("limit below the widest button")
            << "bbbb" << 10 << QSize(31, 2 + 4 * 22 + 1) << QList{2, 24, 46, 68};
        // On one line the items would need 4 + 46 + 6 + 46 + 4 = 106. Broken at the separator, two
        // buttons give 54, and the separator's 6 pixels become the gap between the lines: 2 + 22 +
        // 6 = 30.
        QTest::newRow("wrap at a separator")
            << "bbsbb" << 60 << QSize(54, 30 + 22 + 1) << QList{2, 2, 30, 30};
        // A group too long for the limit breaks between its buttons without a gap, so the third
        // one is at 2 + 22 = 24. The separator adds its 6 pixels before the next line: 24 + 22 + 6
        // = 52.
        QTest::newRow("inside a group, then the next group on a new line")
            << "bbbsb" << 54 << QSize(54, 2 + 22 + 22 + 6 + 22 + 1) << QList{2, 2, 24, 52};
    }

    // Creates the items in the order of the letters, floats the toolbar and compares its size and
    // the top of each button. Separators are kept apart because lineTops has entries for buttons
    // only.
    void floatingLayouts() {
        QFETCH(QString, items);
        QFETCH(int, floatRightX);
        QFETCH(QSize, size);
        QFETCH(QList<int>, lineTops);
        TToolbarForm f;
        std::vector<QWidget*> buttons;
        std::vector<TToolbarSep97*> seps;
        for (QChar c : items) {
            if (c == 'b')
                buttons.push_back(f.AddButton());
            else
                seps.push_back(new TToolbarSep97(f.toolbar));
        }
        // The limit is set while the toolbar is still docked, so the floating layout already has
        // it when it is first made.
        f.toolbar->SetFloatRightX(floatRightX);
        f.toolbar->SetDockedTo(nullptr);
        f.Settle();
        QCOMPARE(f.toolbar->size(), size);
        for (std::size_t i = 0; i < buttons.size(); ++i)
            QCOMPARE(buttons[i]->y(), lineTops[int(i)]);
        // The separator at the wrap gives up its width, so the first button of the second line
        // starts at the left margin of 4 and not 6 pixels further in.
        if (items == "bbsbb") {
            QCOMPARE(seps[0]->width(), 0); // the wrap shows as an etched line instead
            QCOMPARE(buttons[2]->x(), 4);
        }
    }

    // A limit of 31 leaves room for one button per line, which turns the separator between them
    // into a wrap gap covering the rows 24 to 29. Its two-pixel line is drawn in the middle of
    // that gap.
    void theEtchedLineAtAWrapIsDrawnUnlessBlank() {
        for (bool blank : {false, true}) {
            TToolbarForm f;
            f.AddButton();
            auto* sep = new TToolbarSep97(f.toolbar);
            sep->SetBlank(blank);
            f.AddButton();
            f.toolbar->SetFloatRightX(31);
            f.toolbar->SetDockedTo(nullptr);
            f.Settle();
            const QImage image = f.toolbar->grab().toImage();
            // The second line starts at 30: shadow at 26, highlight at 27.
            const QColor shadow = f.toolbar->palette().color(QPalette::Dark);
            // Comparing with !blank checks both ways: the colours must be there for a normal
            // separator and must be absent for a blank one.
            QCOMPARE(image.pixel(10, 26) == shadow.rgb(), !blank);
            QCOMPARE(image.pixel(10, 27) == f.toolbar->palette().color(QPalette::Light).rgb(), !blank);
        }
    }

    // Loaded derives the order from the left edges the items have at that moment and then lays
    // them out. Items b and c share the edge 10 and keep their order of creation, and a at 50
    // comes last.
    void itemsFollowTheirLeftEdgesAfterLoading() {
        TToolbarForm f;
        QWidget* a = f.AddButton();
        QWidget* b = f.AddButton();
        QWidget* c = f.AddButton();
        // No events are processed between the moves and Loaded, since a layout in between would
        // overwrite these positions.
        a->move(50, 0);
        b->move(10, 0);
        c->move(10, 0);
        f.toolbar->Loaded();
        QCOMPARE(f.toolbar->OrderList(), (std::vector<QWidget*>{b, c, a}));
        QCOMPARE(b->x(), 11);
        QCOMPARE(c->x(), 34);
        QCOMPARE(a->x(), 57);
    }

    // The parent is checked in the separator's constructor, so the failed object is already gone
    // when the handler runs and there is nothing to delete.
    void separatorsOnlyOnToolbars() {
        QWidget form;
        try {
            new TToolbarSep97(&form);
            QFAIL("no error");
        } catch (const EInvalidOperation& e) {
            QCOMPARE(std::string(e.what()), std::string("TToolbarSep97 can only be placed on a TToolbar97"));
        }
        TToolbarSep97 loose(nullptr); // taken off any parent: allowed
        QVERIFY(loose.parentWidget() == nullptr);
    }

    // FloatingSizes lists the distinct shapes from widest to narrowest, each with the wrap limit
    // that produces it. Three buttons per line would be 77 wide but still two lines high, and that
    // shape is not offered beside the narrower 54 by 47.
    void snapSizesOfAFourButtonBar() {
        TToolbarForm f;
        for (int i = 0; i < 4; ++i)
            f.AddButton();
        f.toolbar->SetDockedTo(nullptr);
        f.Settle();
        const auto sizes = f.toolbar->FloatingSizes();
        QCOMPARE(sizes.size(), std::size_t{3});
        QCOMPARE(sizes[0].Size, QSize(100, 25));
        QCOMPARE(sizes[0].WrapLimit, 0);
        QCOMPARE(sizes[1].Size, QSize(54, 47));
        QCOMPARE(sizes[1].WrapLimit, 54);
        QCOMPARE(sizes[2].Size, QSize(31, 91));
        QCOMPARE(sizes[2].WrapLimit, 31);
        // Working out the candidate sizes must not leave one of their limits set on the toolbar.
        QCOMPARE(f.toolbar->FloatRightX(), 0);
    }

    // The sizes are those of the client area, while the drag works on the whole window, so the
    // frame is added: 4 on every side and 16 for the caption. The full-length window is therefore
    // 108 by 49.
    void resizingSnapsToThoseSizes_data() {
        QTest::addColumn<int>("dragTo"); // window width the right edge is dragged to
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("floatRightX");
        const QSize frame(8, 4 + 4 + 16);
        QTest::newRow("within the snap distance") << 100 << QSize(100, 25) + frame << 0;
        // The 108-pixel window no longer fits into 70, but two buttons per line need 54 + 8 = 62.
        QTest::newRow("inward: the largest that fits") << 70 << QSize(54, 47) + frame << 54;
        QTest::newRow("inward past all: the smallest") << 5 << QSize(31, 91) + frame << 31;
    }

    // ResizeTrack replaces the proposed rectangle by one of the snap sizes, in place. With the
    // right edge dragged, the top left corner has to stay where it was.
    void resizingSnapsToThoseSizes() {
        QFETCH(int, dragTo);
        QFETCH(QSize, window);
        QFETCH(int, floatRightX);
        TToolbarForm f;
        for (int i = 0; i < 4; ++i)
            f.AddButton();
        f.toolbar->SetDockedTo(nullptr);
        f.Settle();
        const QRect original(100, 100, 108, 49);
        QCOMPARE(f.toolbar->WindowRect().size(), original.size());
        f.toolbar->ResizeBegin(TCustomToolWindow97::twshRight);
        QRect rect(original.topLeft(), QSize(dragTo, original.height()));
        f.toolbar->ResizeTrack(rect, original);
        QCOMPARE(rect.size(), window);
        QCOMPARE(rect.topLeft(), original.topLeft());
        // Accepting the resize stores the wrap limit of the size last snapped to; until then it is
        // just a candidate.
        f.toolbar->ResizeEnd(true);
        QCOMPARE(f.toolbar->FloatRightX(), floatRightX);
    }

    // Different steps make the drag skip different widths. The result at a width must be the same
    // whichever widths were visited before it.
    void sizingFollowsThePointerWhateverItsPath_data() {
        QTest::addColumn<int>("step"); // pixels per move; the pointer goes in, then out again
        QTest::newRow("one pixel") << 1;
        QTest::newRow("three pixels") << 3;
        QTest::newRow("seven pixels") << 7;
    }
    // Drags inward to about 10 and out to about 180 in one resize, then compares each recorded
    // size with that of a fresh resize going straight to the same width.
    void sizingFollowsThePointerWhateverItsPath() {
        QFETCH(int, step);
        TToolbarForm f;
        for (int i = 0; i < 4; ++i)
            f.AddButton();
        f.toolbar->SetDockedTo(nullptr);
        f.Settle();
        const QRect original(100, 100, 108, 49);
        // The size one move straight to a width gives.
        const auto direct = [&](int width) {
            f.toolbar->ResizeBegin(TCustomToolWindow97::twshRight);
            QRect rect(original.topLeft(), QSize(width, original.height()));
            f.toolbar->ResizeTrack(rect, original);
            f.toolbar->ResizeEnd(false);
            return rect.size();
        };
        f.toolbar->ResizeBegin(TCustomToolWindow97::twshRight);
        int last = original.width();
        std::vector<std::pair<int, QSize>> path;
        for (int width = original.width(); width >= 10; width -= step) {
            QRect rect(original.topLeft(), QSize(width, original.height()));
            f.toolbar->ResizeTrack(rect, original);
            // Going inward the window may stay or shrink but not grow. The variable last is
            // carried into the outward loop, where the opposite holds.
            QVERIFY2(rect.width() <= last, qPrintable(QString("grew at %1").arg(width)));
            last = rect.width();
            path.emplace_back(width, rect.size());
        }
        for (int width = 10; width <= 180; width += step) {
            QRect rect(original.topLeft(), QSize(width, original.height()));
            f.toolbar->ResizeTrack(rect, original);
            QVERIFY2(rect.width() >= last, qPrintable(QString("shrank at %1").arg(width)));
            last = rect.width();
            path.emplace_back(width, rect.size());
        }
        f.toolbar->ResizeEnd(false);
        QCOMPARE(f.toolbar->FloatRightX(), 0); // cancelled: the wrap limit stays
        // The comparison waits until the long resize has ended, because direct begins a resize of
        // its own on the same toolbar.
        for (const auto& [width, size] : path)
            QCOMPARE(direct(width), size);
    }

    // The toolbar writes FloatRightX after the eight values common to tool windows, which makes
    // nine. The second half loads the toolbar as floating ("+") and gives it a limit of -40.
    void theToolbarSavesItsWrapLimitLast() {
        TToolbarForm f;
        f.toolbar->SetFloatRightX(54);
        QStringList names;
        std::map<std::string, int> ints;
        SaveToolWindowPositions(
            &f.form,
            [&](const std::string&, const std::string& v, int data, void*) {
                names << QString::fromStdString(v);
                ints[v] = data;
            },
            [&](const std::string&, const std::string& v, const std::string&, void*) {
                names << QString::fromStdString(v);
            },
            nullptr);
        QCOMPARE(names.last(), QString("FloatRightX"));
        QCOMPARE(names.size(), 9);
        QCOMPARE(ints["FloatRightX"], 54);
        // A negative limit reads as 0.
        LoadToolWindowPositions(
            &f.form,
            [](const std::string&, const std::string& v, int def, void*) {
                return v == "Rev" ? 3 : v == "FloatRightX" ? -40 : def;
            },
            [](const std::string&, const std::string& v, const std::string& def, void*) {
                return v == "DockedTo" ? std::string("+") : def;
            },
            nullptr);
        QCOMPARE(f.toolbar->FloatRightX(), 0);
        QVERIFY(!f.toolbar->Docked());
    }

    // In a left dock the narrow control takes the place of the wide one. Floating brings the wide
    // one back within SetDockedTo, so no Settle is needed before the last two checks.
    void pairedControlsSwapInSideDocks() {
        QWidget form;
        form.resize(300, 300);
        auto* left = new TDock97(&form, dpLeft);
        auto* toolbar = new TToolbar97(left);
        auto* wide = new TToolbarButton97(toolbar);
        wide->resize(60, 22);
        auto* narrow = new TToolbarButton97(toolbar);
        toolbar->AddSlaveControl(wide, narrow);
        QCoreApplication::processEvents();
        toolbar->Arrange();
        QVERIFY(wide->isHidden());
        QVERIFY(!narrow->isHidden());
        toolbar->SetDockedTo(nullptr);
        QVERIFY(!wide->isHidden());
        QVERIFY(narrow->isHidden());
    }
};

// The moc file is included below because the Q_OBJECT class is declared in this source file and
// its meta-object code needs the full class.
QTEST_MAIN(TB97TlbrTest)
#include "TB97Tlbr_test.moc"
