// A conversion with its preview window on, on a real X display: the window
// shows the frames being encoded with their time as caption, and closing it
// lets the conversion run to its end.

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "controls/MainThreadPump.h"
#include "controls/PreviewerForm.h"
#include "converter/FFmpeg.h"
#include "converter/OptTestSupport.h"
#include "media/FFLoad.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

using namespace rvn;

namespace {

TPreviewerForm* VisibleForm() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TPreviewerForm*>(widget); form && form->isVisible()) return form;
    return nullptr;
}

} // namespace

class ConversionPreviewTest : public QObject {
    Q_OBJECT

  public:
    explicit ConversionPreviewTest(std::string skipReason) : skipReason_(std::move(skipReason)) {}

  private slots:
    void initTestCase() {
        if (!skipReason_.empty()) RVN_NO_DISPLAY(skipReason_);
        QVERIFY2(FFLoader().LoadLibs(EncoderLibraries), FFLoader().LastError().c_str());
        RegisterPreviewerForm();
        // Calls the conversion thread hands to the main thread run from the event loop.
        pump_ = std::make_unique<TMainThreadPump>();
    }

    void theWindowShowsTheFrameTimeAndClosingItLetsTheConversionFinish() {
        TCustomFFmpeg task;
        task.InitOptionDefs();
        QVERIFY2(test::OpenInput(task, "testsrc=size=64x48:rate=25:duration=2", "-re -f lavfi") >= 0,
                 task.LastError.c_str());
        QVERIFY2(test::OpenOutput(task, "-", "-f null") >= 0, task.LastError.c_str());
        task.SetPreviewFlags({.Window = true, .Bitmap = false});
        std::atomic<bool> ended{false};
        std::atomic<bool> finished{false};
        task.OnTerminate = [&](TCustomFFmpeg& sender) {
            finished = sender.Finished();
            ended = true;
        };
        task.Start(true);

        QTRY_VERIFY_WITH_TIMEOUT(VisibleForm() != nullptr, 20000);
        TPreviewerForm* form = VisibleForm();
        QCOMPARE(form->size(), QSize(64, 48));
        // The time of an encoded frame: a whole number of 40 ms frames.
        const QRegularExpressionMatch time =
            QRegularExpression("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)$").match(form->windowTitle());
        QVERIFY2(time.hasMatch(), qPrintable(form->windowTitle()));
        QCOMPARE(time.captured(4).toInt() % 40, 0);
        QVERIFY(!ended);

        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(ended.load(), 20000);
        QVERIFY(finished);
        QVERIFY(VisibleForm() == nullptr);
    }

    void cleanupTestCase() {
        pump_.reset();
        if (skipReason_.empty()) FFLoader().UnloadLibs(EncoderLibraries);
    }

  private:
    std::unique_ptr<TMainThreadPump> pump_;
    std::string skipReason_;
};

int main(int argc, char** argv) {
    // The window needs a real X display: a private one, when Xvfb is there.
    const test::TXvfb server(24);
    const std::string skipReason = server.UseForQt();
    QApplication app(argc, argv);
    ConversionPreviewTest test(skipReason);
    return QTest::qExec(&test, argc, argv);
}

#include "ConversionPreview_test.moc"
