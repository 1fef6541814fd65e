// The converter's preview window in Qt: made, sized, painted and closed on the
// main thread for the converter's previewer.

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QtTest>
#include <atomic>
#include <thread>

#include "controls/BitmapImage.h"
#include "controls/PreviewerForm.h"
#include "platform/MainThread.h"

using namespace rvn;

namespace {

// A bitmap of one colour, 32 bits per pixel.
TBitmap SolidBitmap(int width, int height, QColor colour) {
    // Writes the bytes in the order blue, green, red, alpha: Qt::red becomes 0, 0, 255, 255. Pixel
    // x starts at byte x * 4 of its row.
    TBitmap bitmap;
    bitmap.SetSize(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = bitmap.Row(y) + x * 4;
            pixel[0] = static_cast<uint8_t>(colour.blue());
            pixel[1] = static_cast<uint8_t>(colour.green());
            pixel[2] = static_cast<uint8_t>(colour.red());
            pixel[3] = 255;
        }
    return bitmap;
}

// The tests reach a previewer's window through Qt's list of top-level widgets. Hidden windows are
// in it as well and destroyed ones are not, so an empty list means that the window was freed, not
// just closed.
QList<TPreviewerForm*> PreviewerForms() {
    QList<TPreviewerForm*> forms;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TPreviewerForm*>(widget)) forms.push_back(form);
    return forms;
}

// Has the widget paint itself into a pixmap, so the result doesn't depend on what covers the
// window on the screen.
QColor ShownColour(QWidget* form, int x, int y) {
    return form->grab().toImage().pixelColor(x, y);
}

} // namespace

// Each window test owns a TPreviewer, feeds it frames through Show and inspects the form found by
// PreviewerForms(). The previewer ends with the test, and cleanup() then checks that its window
// went with it.
class PreviewerFormTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs once, ahead of the first call of TPreviewer::Show.
    void initTestCase() { RegisterPreviewerForm(); }

    void theFirstFrameSizesCentresAndShowsTheWindow() {
        TPreviewer previewer;
        // The time is in microseconds: 1500000 gives the title 00:00:01.500.
        QVERIFY(previewer.Show(SolidBitmap(64, 48, Qt::red), 1500000));
        const QList<TPreviewerForm*> forms = PreviewerForms();
        QCOMPARE(forms.size(), 1);
        TPreviewerForm* form = forms.front();
        QVERIFY(form->isVisible());
        QCOMPARE(form->windowTitle(), QString("00:00:01.500"));
        QCOMPARE(form->size(), QSize(64, 48));
        QVERIFY(form->windowFlags().testFlag(Qt::Tool));
        QVERIFY(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(form->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // The frame with its title bar is centred, not the picture alone. One pixel is allowed
        // because centres are rounded to whole pixels.
        QVERIFY((form->frameGeometry().center() - screenCentre).manhattanLength() <= 1);
        QCOMPARE(ShownColour(form, 10, 10), QColor(Qt::red));
    }

    void laterFramesKeepTheSizeAndAreDrawnAtTheCorner() {
        TPreviewer previewer;
        // The first frame fixes the window at 64x48; the smaller one that follows must not shrink
        // it.
        QVERIFY(previewer.Show(SolidBitmap(64, 48, Qt::red), 0));
        TBitmap smaller = SolidBitmap(32, 24, Qt::blue);
        QVERIFY(previewer.Show(smaller, 2000000));
        smaller = SolidBitmap(32, 24, Qt::green); // the window keeps its own copy
        TPreviewerForm* form = PreviewerForms().front();
        QCOMPARE(form->size(), QSize(64, 48));
        QCOMPARE(form->windowTitle(), QString("00:00:02.000"));
        // (5, 5) tells the corner from the middle: a centred 32x24 picture would begin at (16, 12)
        // and leave this point uncovered. Blue also shows that the later green bitmap didn't reach
        // the window.
        QCOMPARE(ShownColour(form, 5, 5), QColor(Qt::blue));
    }

    void closingTheWindowEndsThePreviews() {
        TPreviewer previewer;
        QVERIFY(previewer.Show(SolidBitmap(64, 48, Qt::red), 0));
        TPreviewerForm* form = PreviewerForms().front();
        // Closing hides the form without freeing it, as the pointer is still used below.
        QVERIFY(form->close());
        // False is how the caller learns that the user has closed the preview; the frame must not
        // bring the window back.
        QVERIFY(!previewer.Show(SolidBitmap(64, 48, Qt::red), 40000));
        QVERIFY(!form->isVisible());
    }

    void theWindowIsDraggedByItsPicture() {
        TPreviewer previewer;
        QVERIFY(previewer.Show(SolidBitmap(64, 48, Qt::red), 0));
        TPreviewerForm* form = PreviewerForms().front();
        const QPoint before = form->pos();
        const QPoint inside(10, 10);
        // The drag is measured in screen coordinates, since local ones shift as the window moves
        // under the mouse.
        const QPoint pressAt = form->mapToGlobal(inside);
        QMouseEvent press(QEvent::MouseButtonPress, inside, pressAt, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(form, &press);
        const QPoint moveTo = pressAt + QPoint(30, 20);
        // A move changes no button, hence NoButton, while the left one is listed as held. The
        // local point is (40, 30) here.
        QMouseEvent move(QEvent::MouseMove, form->mapFromGlobal(moveTo), moveTo, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form, &move);
        // By now the window has moved by (30, 20), so the same screen point maps back to (10, 10).
        QMouseEvent release(QEvent::MouseButtonRelease, form->mapFromGlobal(moveTo), moveTo, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form, &release);
        QCOMPARE(form->pos(), before + QPoint(30, 20));
    }

    void aConversionThreadShowsFramesThroughTheMainThread() {
        TPreviewer previewer;
        std::atomic<bool> done{false};
        std::atomic<bool> shown{false};
        std::thread conversion([&] {
            // The outcome is stored for the main thread to check. done is set last, so shown is
            // final once done reads true.
            shown = previewer.Show(SolidBitmap(64, 48, Qt::red), 40000);
            done = true;
        });
        // The comma expression runs CheckSynchronize at each poll and yields done. Show needs the
        // main thread to do its window work, so joining right away would leave both threads
        // waiting for each other.
        QTRY_VERIFY_WITH_TIMEOUT((CheckSynchronize(std::chrono::milliseconds(5)), done.load()), 20000);
        conversion.join();
        QVERIFY(shown);
        QCOMPARE(PreviewerForms().size(), 1);
        QCOMPARE(PreviewerForms().front()->windowTitle(), QString("00:00:00.040"));
    }

    void freeingThePreviewerFreesTheWindow() {
        auto previewer = std::make_unique<TPreviewer>();
        QVERIFY(previewer->Show(SolidBitmap(64, 48, Qt::red), 0));
        QCOMPARE(PreviewerForms().size(), 1);
        previewer.reset();
        // Counted without running the event loop in between: the window must be gone when the
        // destructor returns, not at some later deleteLater.
        QCOMPARE(PreviewerForms().size(), 0);
    }

    void bitmapsOfEveryDepthKeepTheirColours_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QByteArray>("pixel");
        QTest::addColumn<QColor>("colour");
        // The bytes are blue, green, red, so 0x10 comes out as the blue of the expected colour.
        QTest::newRow("32") << 32 << QByteArray("\x10\x20\x30\xFF", 4) << QColor(0x30, 0x20, 0x10);
        QTest::newRow("24") << 24 << QByteArray("\x10\x20\x30", 3) << QColor(0x30, 0x20, 0x10);
        // 16: RRRRRGGG GGGBBBBB as a little-endian word; pure red.
        QTest::newRow("16") << 16 << QByteArray("\x00\xF8", 2) << QColor(255, 0, 0);
        // 15: 0RRRRRGG GGGBBBBB; pure green.
        QTest::newRow("15") << 15 << QByteArray("\xE0\x03", 2) << QColor(0, 255, 0);
        // 8: an index into the palette.
        QTest::newRow("8") << 8 << QByteArray("\x01", 1) << QColor(0x12, 0x34, 0x56);
    }

    void bitmapsOfEveryDepthKeepTheirColours() {
        QFETCH(int, bits);
        QFETCH(QByteArray, pixel);
        QFETCH(QColor, colour);
        TBitmap bitmap;
        bitmap.SetSize(3, 2, bits);
        // Entry 1 is what the 8-bit row expects, and entry 0 makes that row's untouched pixels
        // black.
        bitmap.Palette = {0x000000, 0x123456};
        // Fills the last pixel of the lower row, two pixels in: byte 6 at 24 bits, byte 4 at 16. A
        // wrong row order or row length would move it away from (2, 1).
        std::copy(pixel.begin(), pixel.end(), bitmap.Row(1) + 2 * pixel.size());
        const QImage image = BitmapImage(bitmap);
        QCOMPARE(image.size(), QSize(3, 2));
        QCOMPARE(image.pixelColor(2, 1), colour);
        // Untouched pixels are zero, the fourth byte at 32 bits included, and must still come out
        // as opaque black.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
    }

    // Runs after each test, when the test's own previewer has been destroyed.
    void cleanup() { QCOMPARE(PreviewerForms().size(), 0); }
};

QTEST_MAIN(PreviewerFormTest)
#include "PreviewerForm_test.moc"
