// The interface font: the system's general font capped at 9 points, made the
// application's default font.

#include "controls/UiFont.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

using namespace rvn;

// Feeds CappedUiFont fonts sized in points or in pixels, with a given dpi, and checks the point
// size that comes back. It then follows GetUiMessageFont through InitUiFont into a widget, which
// is made after InitUiFont because the test is about what a new widget inherits.
class UiFontTest : public QObject {
    Q_OBJECT

  private slots:
    void fontsAboveNinePointsAreCappedAtTheLogicalDpi_data() {
        QTest::addColumn<qreal>("points");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<qreal>("expected");
        QTest::newRow("12 pt") << qreal(12) << 0 << qreal(96) << qreal(9);
        QTest::newRow("8 pt stays") << qreal(8) << 0 << qreal(96) << qreal(8);
        QTest::newRow("9 pt stays") << qreal(9) << 0 << qreal(96) << qreal(9);
        QTest::newRow("16 px at 96 dpi is 12 pt") << qreal(0) << 16 << qreal(96) << qreal(9);
        // Pixels become points as pixels * 72 / dpi: 10 * 72 / 96 = 7.5, under the cap, so it
        // stays.
        QTest::newRow("10 px at 96 dpi") << qreal(0) << 10 << qreal(96) << qreal(7.5);
        QTest::newRow("16 px at 192 dpi") << qreal(0) << 16 << qreal(192) << qreal(6);
    }
    void fontsAboveNinePointsAreCappedAtTheLogicalDpi() {
        QFETCH(qreal, points);
        QFETCH(int, pixels);
        QFETCH(qreal, dpi);
        QFETCH(qreal, expected);
        QFont font(QStringLiteral("Sans Serif"));
        if (pixels > 0)
            font.setPixelSize(pixels);
        else
            font.setPointSizeF(points);
        font.setBold(true);
        const QFont capped = CappedUiFont(font, dpi);
        QCOMPARE(capped.pointSizeF(), expected);
        // Qt reports -1 for a font sized in points, so a pixel size must have been replaced.
        QCOMPARE(capped.pixelSize(), -1);
        QVERIFY(capped.bold());
        QCOMPARE(capped.family(), font.family());
    }

    void theInterfaceFontBecomesTheDefaultOfNewWidgets() {
        const QFont& font = GetUiMessageFont();
        QVERIFY(font.pointSize() > 0);
        QVERIFY(font.pointSizeF() <= UiFontMaxPoints);
        // Equal addresses show that both calls return one shared object, not two equal fonts.
        QCOMPARE(&GetUiMessageFont(), &font);
        InitUiFont();
        QWidget widget;
        QCOMPARE(widget.font().pointSizeF(), font.pointSizeF());
        QCOMPARE(widget.font().family(), font.family());
    }
};

QTEST_MAIN(UiFontTest)
#include "UiFont_test.moc"
