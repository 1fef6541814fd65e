// The track bar: click to position, its change events, the selection it paints
// and the items its owner may paint.

#include "controls/XPTrackBar.h"

#include <QApplication>
#include <QPainter>
#include <QtTest>

using namespace rvn;

namespace {

// Each test builds its own bar, sets range, position and size, then sends it mouse or key events
// or grabs it into an image, and checks the position, the OnChange calls or the pixels. Most bars
// are 222 pixels long because the click formula these tests pin down leaves 11 pixels free at each
// end, so 200 pixels carry the range and a position p of 0..100 lies at x = 11 + 2p. Pixel tests
// search for one unusual colour, so that a style's own colours are not mistaken for the selection.
const QColor Selection(1, 200, 3);

// Changes the highlight of this bar alone. What the bar then fills the selection with is
// SelectionColor(), which may differ from the highlight, so the tests ask the bar for it.
void UseSelectionColour(TXPTrackBar& bar) {
    QPalette palette = bar.palette();
    palette.setColor(QPalette::Highlight, Selection);
    bar.setPalette(palette);
}

// Counts exact matches only: a pixel blended with its neighbours by smoothing does not count.
int CountPixels(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

// A bar of 222 pixels over 0..100 at 50 (its thumb in the middle), shown.
void ShowAtHalf(TXPTrackBar& bar) {
    // With this length 50 lies at x = 11 + 2 * 50 = 111, where callers press to hit the thumb; x =
    // 40 misses it.
    bar.resize(222, 30);
    bar.SetMax(100);
    bar.SetPosition(50);
    bar.show();
}

} // namespace

// QtTest runs each private slot as a test; one ending in _data only supplies rows, and the slot of
// the same name runs once per row. Q_OBJECT is what lets it find them.
class XPTrackBarTest : public QObject {
    Q_OBJECT

  private slots:
    void aClickMovesTheThumbToTheClickedPosition_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("expected");
        QTest::newRow("middle") << 0 << 100 << 111 << 50;
        QTest::newRow("left end, limited to Min") << 0 << 100 << 0 << 0;
        QTest::newRow("right end, limited to Max") << 0 << 100 << 221 << 100;
        // (12 - 11) * 100 / 200 = 0.5, a tie that goes to the even 0. In the same way x = 14 gives
        // 1.5 and x = 16 gives 2.5, and both end at 2, so rounding halves up would fail the first
        // and third of these rows.
        QTest::newRow("0.5 rounds to even 0") << 0 << 100 << 12 << 0;
        QTest::newRow("1.5 rounds to even 2") << 0 << 100 << 14 << 2;
        QTest::newRow("2.5 rounds to even 2") << 0 << 100 << 16 << 2;
        QTest::newRow("range from -100") << -100 << 100 << 111 << 0;
    }
    void aClickMovesTheThumbToTheClickedPosition() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, x);
        QFETCH(int, expected);
        TXPTrackBar bar;
        bar.resize(222, 30);
        bar.SetMin(min);
        bar.SetMax(max);
        // The thumb starts at the far end, so that the click misses it.
        bar.SetPosition(x < 111 || expected == (min + max) / 2 ? max : min);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(x, 15));
        QCOMPARE(bar.Position(), expected);
    }

    // Along y the same formula holds: (61 - 11) * 100 / 200 = 25. With the minimum at the top,
    // Down moves away from it and so adds one, giving 26.
    void aVerticalBarTakesYAndHeightWithItsMinimumAtTheTop() {
        TXPTrackBar bar;
        bar.SetOrientation(Qt::Vertical);
        bar.resize(30, 222);
        bar.SetMax(100);
        bar.SetPosition(100);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 61));
        QCOMPARE(bar.Position(), 25);
        QTest::keyClick(&bar, Qt::Key_Down);
        QCOMPARE(bar.Position(), 26);
    }

    // The formula divides by the length less 22: at 22 pixels that is zero, at 10 it is -12. A
    // click there must leave the position alone and not call OnChange.
    void clicksOnBarsTooShortForTheFormulaAreIgnored_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("22 pixels") << 22;
        QTest::newRow("10 pixels") << 10;
    }
    void clicksOnBarsTooShortForTheFormulaAreIgnored() {
        QFETCH(int, length);
        TXPTrackBar bar;
        // Without a thumb the press cannot land on it, so only the click formula is tried.
        bar.SetSliderVisible(false);
        bar.resize(length, 30);
        bar.SetMax(100);
        bar.SetPosition(40);
        int changes = 0;
        // Set after the set-up calls, because changes made by code call OnChange too and would be
        // counted.
        bar.OnChange = [&](TXPTrackBar&) { ++changes; };
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(length - 1, 15));
        QCOMPARE(bar.Position(), 40);
        QCOMPARE(changes, 0);
    }

    void onChangeComesAtThePressAndAgainAtTheReleaseEvenUnchanged_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("thumbShown");
        QTest::addColumn<int>("atPress");
        QTest::newRow("moved by the click") << 0 << true << 50;
        // The click at 111 means 50, where the bar already stands, yet both calls are expected.
        // The thumb is hidden because a press on a visible one would start a drag and not count as
        // a click.
        QTest::newRow("unchanged, thumb hidden") << 50 << false << 50;
    }
    void onChangeComesAtThePressAndAgainAtTheReleaseEvenUnchanged() {
        QFETCH(int, start);
        QFETCH(bool, thumbShown);
        QFETCH(int, atPress);
        TXPTrackBar bar;
        bar.resize(222, 30);
        bar.SetMax(100);
        bar.SetPosition(start);
        bar.SetSliderVisible(thumbShown);
        QList<int> seen;
        bar.OnChange = [&](TXPTrackBar& sender) { seen.append(sender.Position()); };
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(111, 15));
        QCOMPARE(seen, QList<int>{atPress});
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(111, 15));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments; the single-element list above needs none.
        QCOMPARE(seen, (QList<int>{atPress, atPress}));
    }

    // Held from the press until the release, on the thumb or off it: OnChange
    // at the press sees the bar held, OnChange at the release sees it free.
    void aPressHoldsTheBarUntilItsRelease_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("onTheThumb");
        QTest::newRow("off the thumb") << 40 << false;
        QTest::newRow("on the thumb") << 111 << true;
    }
    void aPressHoldsTheBarUntilItsRelease() {
        QFETCH(int, x);
        QFETCH(bool, onTheThumb);
        TXPTrackBar bar;
        ShowAtHalf(bar);
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QList<bool> heldAtChange;
        // Records Held() as seen from inside the callback, which shows whether the bar sets and
        // clears its state before or after it calls OnChange.
        bar.OnChange = [&](TXPTrackBar& sender) { heldAtChange.append(sender.Held()); };
        QVERIFY(!bar.Held());
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(x, 15));
        QVERIFY(bar.Held());
        // Held() is true for both rows, but isSliderDown() only when the press caught the thumb,
        // so neither can stand in for the other.
        QCOMPARE(bar.isSliderDown(), onTheThumb);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(x, 15));
        QVERIFY(!bar.Held());
        QVERIFY(!heldAtChange.isEmpty());
        QCOMPARE(heldAtChange.last(), false);
        // On the thumb the number of calls is left open and only the last is checked. Off it there
        // are exactly two, one at the press and one at the release.
        if (!onTheThumb) QCOMPARE(heldAtChange, (QList<bool>{true, false}));
    }

    // Unlike a click, setting the same position again by code is silent: the second
    // SetPosition(30) adds nothing. SetMax(20) then pulls 30 down to 20 and is reported.
    void onChangeComesAtEveryChangeByCode() {
        TXPTrackBar bar;
        bar.SetMax(100);
        QList<int> seen;
        bar.OnChange = [&](TXPTrackBar& sender) { seen.append(sender.Position()); };
        bar.SetPosition(30);
        bar.SetPosition(30);
        bar.SetMax(20); // the position follows the range
        QCOMPARE(seen, (QList<int>{30, 20}));
    }

    void aPressOnTheThumbDragsIt() {
        TXPTrackBar bar;
        ShowAtHalf(bar);
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        int changes = 0;
        bar.OnChange = [&](TXPTrackBar&) { ++changes; };
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(111, 15));
        QCOMPARE(bar.Position(), 50);
        // Catching the thumb is not a change in itself, so OnChange stays silent until the thumb
        // moves.
        QCOMPARE(changes, 0);
        QVERIFY(bar.isSliderDown());
        QTest::mouseMove(&bar, QPoint(161, 15));
        // Fifty pixels are about 25 units by the click formula; the bound of 60 leaves room for
        // styles that scale a drag differently.
        QVERIFY(bar.Position() > 60);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(161, 15));
        QVERIFY(!bar.isSliderDown());
        QVERIFY(changes >= 2);
    }

    void theSelectionLiesInTheChannelByTheRange_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QRect>("channel");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<int>("thumb");
        QTest::addColumn<QRect>("expected"); // null: nothing painted
        const QRect channel(0, 0, 208, 20);
        // Right and bottom are exclusive here, unlike QRect::right() and bottom(), which name the
        // last pixel inside. edges(54, 3, 153, 17) is 99 pixels wide and 14 high.
        const auto edges = [](int left, int top, int right, int bottom) {
            return QRect(left, top, right - left, bottom - top);
        };
        // The column is declared as int and QtTest requires each value to have its column's exact
        // type, so the enum is converted here and turned back in the test.
        const int horizontal = Qt::Horizontal;
        // These edges fit an inset of 4 at each end, leaving 200 of the 208 pixels: 4 + 50 = 54 on
        // the left, and 4 + 150 = 154 less one on the right. A thumb of another length changes the
        // inset and so both edges.
        QTest::newRow("25..75") << horizontal << channel << 0 << 100 << 25 << 75 << 20
                                << edges(54, 3, 153, 17);
        QTest::newRow("thumb 12: inset 2")
            << horizontal << channel << 0 << 100 << 25 << 75 << 12 << edges(53, 3, 154, 17);
        QTest::newRow("thumb 30: inset 5")
            << horizontal << channel << 0 << 100 << 25 << 75 << 30 << edges(55, 3, 153, 17);
        QTest::newRow("clipped to the range")
            << horizontal << channel << 0 << 100 << -50 << 150 << 20 << edges(4, 3, 203, 17);
        QTest::newRow("offset channel")
            << horizontal << QRect(10, 5, 208, 20) << 0 << 100 << 25 << 75 << 20 << edges(64, 8, 163, 22);
        QTest::newRow("thin channel")
            << horizontal << QRect(0, 0, 208, 6) << 0 << 100 << 25 << 75 << 20 << edges(54, 2, 153, 4);
        // The edges along the bar are those of the first row with x and y exchanged, but across it
        // the selection reaches 18, not 17.
        QTest::newRow("vertical") << int(Qt::Vertical) << QRect(0, 0, 20, 208) << 0 << 100 << 25 << 75 << 20
                                  << edges(3, 54, 18, 153);
        QTest::newRow("Max = Min") << horizontal << channel << 5 << 5 << 0 << 10 << 20 << QRect();
        QTest::newRow("SelStart = SelEnd") << horizontal << channel << 0 << 100 << 40 << 40 << 20 << QRect();
        // Clipped to the range, both ends become 100, which leaves an empty selection.
        QTest::newRow("both above Max") << horizontal << channel << 0 << 100 << 120 << 150 << 20 << QRect();
    }
    void theSelectionLiesInTheChannelByTheRange() {
        QFETCH(int, orientation);
        QFETCH(QRect, channel);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(int, thumb);
        QFETCH(QRect, expected);
        TXPTrackBar bar;
        bar.SetOrientation(Qt::Orientation(orientation));
        bar.SetMin(min);
        bar.SetMax(max);
        bar.SetSelStart(selStart);
        bar.SetSelEnd(selEnd);
        bar.SetThumbLength(thumb);
        // SelectionRect returns no value when there is nothing to paint; this turns it into the
        // null rectangle those rows expect.
        QCOMPARE(bar.SelectionRect(channel).value_or(QRect()), expected);
    }

    void theSelectionIsPaintedOverTheChannelOnEveryStyle() {
        TXPTrackBar bar;
        bar.resize(222, 30);
        bar.SetMax(100);
        bar.SetSliderVisible(false);
        UseSelectionColour(bar);
        const QColor selection = bar.SelectionColor();
        QCOMPARE(CountPixels(bar.grab().toImage(), selection), 0);
        bar.SetSelStart(25);
        bar.SetSelEnd(75);
        const QImage shown = bar.grab().toImage();
        // The selection is about 99 pixels long, so more than 160 matches means that it fills more
        // than a single row.
        QVERIFY(CountPixels(shown, selection) > 2 * 80);
        // Walks down the middle column to the first selected row, then looks along that row at x =
        // 20 and x = 200, about 4 and 94 on the scale and so outside 25..75.
        int row = 0;
        while (row < shown.height() && shown.pixelColor(111, row) != selection)
            ++row;
        QVERIFY(row < shown.height());
        QCOMPARE(shown.pixelColor(20, row) == selection, false);
        QCOMPARE(shown.pixelColor(200, row) == selection, false);
        bar.SetMax(0);
        QCOMPARE(CountPixels(bar.grab().toImage(), selection), 0);
    }

    void theSelectionStandsApartFromTheFilledGroove() {
        TXPTrackBar bar;
        bar.resize(222, 30);
        bar.SetMax(100);
        UseSelectionColour(bar);
        // At 90 the fill passes column 111, which stands for 50, so the selection there is
        // compared with filled groove and not with an empty one.
        bar.SetPosition(90); // the style fills the groove up to the thumb
        const QImage plain = bar.grab().toImage();
        bar.SetSelStart(25);
        bar.SetSelEnd(75);
        const QImage shown = bar.grab().toImage();
        // Inside its frame (in the highlight) the selection is far from the
        // filled groove it covers.
        const auto distance = [](QRgb a, QRgb b) {
            // Sum of the differences in red, green and blue, from 0 to 765; the test asks for at
            // least 100.
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        };
        int painted = 0;
        for (int y = 0; y < shown.height(); ++y) {
            const QRgb selected = shown.pixel(111, y), groove = plain.pixel(111, y);
            // Skips rows the selection did not change and rows of its frame, which is in the plain
            // highlight colour.
            if (selected == groove || selected == Selection.rgb()) continue;
            ++painted;
            QVERIFY2(distance(selected, groove) >= 100, qPrintable(QString("row %1").arg(y)));
        }
        // Without this the test would pass when no row was compared at all.
        QVERIFY(painted > 0);
        QVERIFY(bar.SelectionColor() != Selection);
    }

    void ticksLieAtLeastFourPixelsApart_data() {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("expected");
        QTest::newRow("wide enough: as set") << 10 << 100 << 200 << 10;
        // 8000 / 400 is 20 units a pixel, so four pixels need 80 units. With a frequency of 3 the
        // next multiple is 81.
        QTest::newRow("8000 units on 400 pixels") << 1 << 8000 << 400 << 80;
        QTest::newRow("a multiple of the frequency") << 3 << 8000 << 400 << 81;
        QTest::newRow("exactly four pixels") << 1 << 100 << 400 << 1;
        QTest::newRow("no room: one interval") << 1 << 100 << 0 << 1;
        // 50 units a pixel would ask for 200, more than the whole range, so the interval stops at
        // 100.
        QTest::newRow("never beyond the range") << 1 << 100 << 2 << 100;
    }
    void ticksLieAtLeastFourPixelsApart() {
        QFETCH(int, frequency);
        QFETCH(int, range);
        QFETCH(int, pixels);
        QFETCH(int, expected);
        QCOMPARE(TXPTrackBar::TickIntervalFor(frequency, range, pixels), expected);
    }

    void anEightThousandUnitBarShowsSeparateTicks() {
        TXPTrackBar bar;
        bar.resize(400, 30);
        bar.SetMax(8000);
        // A visible thumb could reach into the tick rows and be taken for marks.
        bar.SetSliderVisible(false);
        const QImage shown = bar.grab().toImage();
        // The rows below the groove hold the ticks: in each, the marks (pixels
        // unlike the row's first) are never closer than four pixels.
        int rowsWithTicks = 0;
        for (int y = shown.height() / 2 + 4; y < shown.height(); ++y) {
            std::vector<int> columns;
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixelColor(x, y) != shown.pixelColor(0, y)) columns.push_back(x);
            // Rows with fewer than three differing pixels are not taken as tick rows. Neighbouring
            // marked pixels would be one apart, so the check below also requires each mark to be
            // one pixel wide.
            if (columns.size() < 3) continue;
            ++rowsWithTicks;
            for (std::size_t i = 1; i < columns.size(); ++i)
                QVERIFY2(columns[i] - columns[i - 1] >= TXPTrackBar::MinTickDistance,
                         qPrintable(QString("row %1: %2 and %3").arg(y).arg(columns[i - 1]).arg(columns[i])));
        }
        QVERIFY(rowsWithTicks > 0);
        QVERIFY(bar.DrawnTickInterval() > 1);
    }

    void theOwnerMayPaintEachItem() {
        TXPTrackBar bar;
        bar.resize(222, 30);
        bar.SetMax(100);
        bar.SetPosition(50);
        QList<TXPTrackBarItem> items;
        QRect thumb;
        // The bar calls this for each item as it paints. Setting defaultDraw to false leaves the
        // item to the owner, so here the bar itself paints only the ticks.
        bar.OnCustomDraw = [&](TXPTrackBar& sender, TXPTrackBarItem item, const QRect& rect, int,
                               bool& defaultDraw) {
            items.append(item);
            if (item == TXPTrackBarItem::tbiThumb) {
                thumb = rect;
                sender.Canvas()->fillRect(rect, Qt::red);
            }
            defaultDraw = item == TXPTrackBarItem::tbiTics;
        };
        QImage shown = bar.grab().toImage();
        QCOMPARE(items, (QList<TXPTrackBarItem>{TXPTrackBarItem::tbiChannel, TXPTrackBarItem::tbiTics,
                                                TXPTrackBarItem::tbiThumb}));
        QVERIFY(thumb.contains(111, thumb.center().y()));
        QCOMPARE(shown.pixelColor(thumb.center()), QColor(Qt::red));
        // The list grows with each painting, so it is emptied before the second grab.
        items.clear();
        bar.SetSliderVisible(false);
        shown = bar.grab().toImage();
        QCOMPARE(items, (QList<TXPTrackBarItem>{TXPTrackBarItem::tbiChannel, TXPTrackBarItem::tbiTics}));
        // With the thumb hidden the callback no longer gets that item, so the rectangle is still
        // the one from the first grab, and its centre must have lost the red.
        QVERIFY(shown.pixelColor(thumb.center()) != QColor(Qt::red));
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(XPTrackBarTest)
#include "XPTrackBar_test.moc"
