// The image box greys its image when disabled; the hidden command control gets
// the hand-offs of other instances in the main thread, one change each.

#include "controls/EnhControls.h"
#include "controls/MainThreadPump.h"

#include "controls/ImageList.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace rvn;

namespace {

// Checks two controls: an image box, by comparing the pixels it paints, and a hidden text control
// that listens on a socket for words handed over by other processes. For the second, the test
// starts its own executable with this option, and main then acts as the sender without making an
// application. Hand-offs arrive in a listener thread and are queued for the main thread, so the
// tests must let queued calls run before they look at the result.
constexpr char SendOption[] = "--send";

// The helper process: every argument after the socket is one hand-off of the
// words it holds, separated by "|".
int SendHandOffs(int argc, char** argv) {
    // The program, the option and the socket take places 0 to 2, so hand-offs start at 3. "a|b"
    // "c" sends two of them: first a and b together, then c.
    for (int i = 3; i < argc; ++i) {
        std::vector<std::string> words;
        for (const QString& word : QString::fromLocal8Bit(argv[i]).split('|'))
            words.push_back(word.toStdString());
        // Stops at the first failure, leaving the rest unsent; the exit code tells the waiting
        // test.
        if (!SendToRunningInstance(words, argv[2])) return 1;
    }
    return 0;
}

} // namespace

class EnhControlsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Made before the tests and kept until they are over, since the hand-offs reach the
        // control by way of queued main-thread calls.
        pump_ = std::make_unique<TMainThreadPump>();
        folder_ = test::MakeTempDir();
    }
    void cleanupTestCase() {
        pump_.reset();
        std::filesystem::remove_all(folder_);
    }

    void theImageBoxShowsItsImageGreyedWhileDisabled_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<QColor>>("expected");
        const QColor background(1, 2, 3);
        QTest::newRow("enabled") << true << 0 << QList<QColor>{Qt::black, Qt::white, Qt::red};
        QTest::newRow("disabled") << false << 0
                                  << QList<QColor>{QColor(108, 108, 108), QColor(246, 246, 246),
                                                   QColor(159, 159, 159)};
        // An index of -1 selects no image, and the background must show through in its place.
        QTest::newRow("no image") << true << -1 << QList<QColor>{background, background, background};
    }
    void theImageBoxShowsItsImageGreyedWhileDisabled() {
        QFETCH(bool, enabled);
        QFETCH(int, index);
        QFETCH(QList<QColor>, expected);
        QImage strip(3, 1, QImage::Format_RGB32);
        strip.setPixelColor(0, 0, Qt::black);
        strip.setPixelColor(1, 0, Qt::white);
        strip.setPixelColor(2, 0, Qt::red);
        // Declared before the box that is given its address, so it is destroyed after it.
        TImageList list(3, 1);
        list.AddStrip(strip);
        TImageFromList box;
        QPalette palette = box.palette();
        palette.setColor(QPalette::Window, QColor(1, 2, 3));
        box.setPalette(palette);
        box.setAutoFillBackground(true);
        // One column and one row more than the 3x1 image: pixel (3, 1) must keep the background,
        // which shows that the image is not stretched. The fill is switched on for that colour to
        // be painted.
        box.resize(4, 2);
        box.SetImages(&list);
        box.SetImageIndex(index);
        box.setEnabled(enabled);
        const QImage shown = box.grab().toImage();
        for (int x = 0; x < 3; ++x)
            QCOMPARE(shown.pixelColor(x, 0), expected[x]);
        QCOMPARE(shown.pixelColor(3, 1), QColor(1, 2, 3));
    }

    void handOffsFromAnotherProcessChangeTheTextOnceEachInOrder() {
        const std::string socket = folder_ + "/order.sock";
        TTextCmd cmd(nullptr, socket);
        QVERIFY2(cmd.Listening(), qPrintable(cmd.LastError()));
        QVERIFY(cmd.isHidden());
        QStringList changes;
        QList<QStringList> lines;
        cmd.OnChange = [&](const QString& text) {
            QVERIFY(IsMainThread());
            changes.append(text);
            // Saved within the handler because the next hand-off replaces the lines; by the end
            // only those of the second are left.
            lines.append(cmd.Lines());
        };
        QCOMPARE(RunProcess({QCoreApplication::applicationFilePath().toStdString(), SendOption, socket,
                             "/clips/one.mp4|/clips/line\nbreak.mkv", "/clips/two.avi"}),
                 0);
        // The sender has finished by now, but its hand-offs may still be queued; this wait runs
        // the event loop that delivers them.
        QTRY_COMPARE(changes.size(), 2);
        // Each word ends in CR LF. The bare line feed inside a file name is part of the name and
        // must not split it in two.
        QCOMPARE(changes,
                 (QStringList{"/clips/one.mp4\r\n/clips/line\nbreak.mkv\r\n", "/clips/two.avi\r\n"}));
        QCOMPARE(lines.at(0), (QStringList{"/clips/one.mp4", "/clips/line\nbreak.mkv"}));
        QCOMPARE(cmd.Lines(), QStringList{"/clips/two.avi"});
        QCOMPARE(cmd.Text(), "/clips/two.avi\r\n");
    }

    void aHandOffStillQueuedWhenTheControlIsFreedIsDropped() {
        const std::string socket = folder_ + "/freed.sock";
        bool changed = false;
        auto cmd = std::make_unique<TTextCmd>(nullptr, socket);
        cmd->OnChange = [&](const QString&) { changed = true; };
        // Acknowledged by the listener thread; its call waits for the main thread.
        QVERIFY(SendToRunningInstance({"/clips/late.mp4"}, socket));
        cmd.reset();
        // The order matters: the control is freed while its hand-off is queued, and only then does
        // the queue run. The call must find the control gone and leave the handler alone.
        QVERIFY(CheckSynchronize(std::chrono::milliseconds(2000))); // the queued hand-off ran
        QVERIFY(!changed);
    }

  private:
    std::unique_ptr<TMainThreadPump> pump_;
    std::string folder_;
};

int main(int argc, char** argv) {
    // Decided before the application is made, as the sender needs no display.
    if (argc >= 3 && std::string(argv[1]) == SendOption) return SendHandOffs(argc, argv);
    QApplication app(argc, argv);
    EnhControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "EnhControls_test.moc"
