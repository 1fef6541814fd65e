// The shared image list: cutting strips, transparency, the disabled look and
// its change signal.

#include "controls/ImageList.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace rvn;

namespace {

// A strip of count 2x2 images, image i filled with colours[i].
QImage Strip(const QList<QColor>& colours, QImage::Format format = QImage::Format_RGB32) {
    // The format matters to the callers: RGB32 has no alpha channel, ARGB32 has one, and the list
    // treats a mask colour differently for the two.
    QImage strip(2 * static_cast<int>(colours.size()), 2, format);
    for (int i = 0; i < colours.size(); ++i)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                strip.setPixelColor(2 * i + x, y, colours[i]);
    return strip;
}

} // namespace

// The tests share nothing: each fills its own list with 2x2 images, small enough to check by
// single pixels.
class ImageListTest : public QObject {
    Q_OBJECT

  private slots:
    void stripsAreCutIntoImagesOfTheListsSizeAndAppended() {
        TImageList list(2, 2);
        QSignalSpy changed(&list, &TImageList::Changed);
        QCOMPARE(list.AddStrip(Strip({Qt::red, Qt::green, Qt::blue})), 0);
        QImage ragged = Strip({Qt::yellow, Qt::cyan}).copy(0, 0, 3, 2); // a narrow rest is dropped
        // The result is the index of the first image added. Three are there already, so this is 3;
        // a strip 3 wide gives 3 / 2 = 1 image.
        QCOMPARE(list.AddStrip(ragged), 3);
        QCOMPARE(list.Count(), 4);
        // One signal for each strip, not for each image: two strips brought four images.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(list.Image(1).pixelColor(1, 1), QColor(Qt::green));
        QCOMPARE(list.Image(3).pixelColor(0, 0), QColor(Qt::yellow));
        // Too narrow for even one image, so nothing is added and no signal is sent. The later
        // count of 3 is the two strips plus Clear.
        QCOMPARE(list.AddStrip(QImage(1, 2, QImage::Format_RGB32)), -1);
        // 4 is one past the end. An index out of range gives a null image or icon.
        QVERIFY(list.Image(4).isNull() && list.Image(-1).isNull() && list.Icon(4).isNull());
        list.Clear();
        QCOMPARE(list.Count(), 0);
        QCOMPARE(changed.count(), 3);
    }

    void theMaskColourIsTransparentOnlyInStripsWithoutAlpha() {
        TImageList list(2, 2);
        list.AddStrip(Strip({Qt::magenta, Qt::red}), Qt::magenta);
        // This strip brings its own alpha, so the mask colour is ignored and magenta stays opaque.
        // It becomes image 2, after the two of the first strip.
        list.AddStrip(Strip({Qt::magenta}, QImage::Format_ARGB32), Qt::magenta);
        QCOMPARE(list.Image(0).pixelColor(0, 0).alpha(), 0);
        QCOMPARE(list.Image(1).pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(list.Image(2).pixelColor(0, 0), QColor(Qt::magenta));
    }

    void disabledImagesAreGreyedBrightenedAndBlendedWithTheirAlphaKept_data() {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("grey");
        QTest::newRow("black") << QColor(0, 0, 0) << 108;
        QTest::newRow("white") << QColor(255, 255, 255) << 246;
        QTest::newRow("red") << QColor(255, 0, 0) << 159;
        // The same 159 as for red: the two channels weigh alike, and the alpha of 128 is carried
        // over without changing the grey.
        QTest::newRow("half-transparent blue") << QColor(0, 0, 255, 128) << 159;
    }
    void disabledImagesAreGreyedBrightenedAndBlendedWithTheirAlphaKept() {
        QFETCH(QColor, colour);
        QFETCH(int, grey);
        TImageList list(2, 2);
        list.AddStrip(Strip({colour}, QImage::Format_ARGB32));
        const QColor disabled = list.DisabledImage(0).pixelColor(1, 0);
        QCOMPARE(disabled, QColor(grey, grey, grey, colour.alpha()));
        // The icon's disabled mode must match the list's own disabled image, so that both ways of
        // showing it look the same.
        const QImage iconDisabled = list.Icon(0).pixmap(2, 2, QIcon::Disabled).toImage();
        QCOMPARE(iconDisabled.pixelColor(0, 1).rgba(), disabled.rgba());
        QCOMPARE(list.Icon(0).pixmap(2, 2).toImage().pixelColor(0, 1).rgba(), colour.rgba());
    }

    void drawPaintsTheImageOrItsDisabledLookAtThePoint() {
        TImageList list(2, 2);
        list.AddStrip(Strip({Qt::black}));
        QImage canvas(4, 4, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        // The two drawings fill opposite corners of the 4x4 canvas, so the other two corners show
        // whether anything was painted outside the given point.
        list.Draw(painter, 2, 2, 0, true);
        list.Draw(painter, 0, 0, 0, false);
        list.Draw(painter, 0, 2, 7, true); // no such image: nothing
        // Ends the painting before the canvas is read.
        painter.end();
        QCOMPARE(canvas.pixelColor(3, 3), QColor(Qt::black));
        QCOMPARE(canvas.pixelColor(1, 1), QColor(108, 108, 108));
        QCOMPARE(canvas.pixelColor(0, 3), QColor(Qt::white));
        QCOMPARE(canvas.pixelColor(2, 0), QColor(Qt::white));
    }
};

// Supplies the application object, which the pixmaps made from the icons need.
QTEST_MAIN(ImageListTest)
#include "ImageList_test.moc"
