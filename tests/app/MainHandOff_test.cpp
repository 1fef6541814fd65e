// The main window on a real display: files handed over by other processes,
// the window brought to the front, and screenshots of the window with files
// (into $RAVELIN_SCREENSHOTS when it is set).

#include "app/Main.h"

#include "engine/CommLib.h"
#include "platform/Process.h"

#include "MainFormTestSupport.h"
#include "support/DisplayChild.h"
#include "support/MediaClips.h"

#include <QTabWidget>
#include <QTreeWidget>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// The program plays three parts: started with neither option it runs the tests, and the tests
// start it again with one of these two.
constexpr char WindowOption[] = "--main-window";
constexpr char HandOffOption[] = "--hand-off";

// std::endl flushes each line, so the waiting test process sees it at once even though the output
// is not a terminal.
void Report(const std::string& line) {
    std::cout << line << std::endl;
}

// The window process: a main window behind another window, until three files
// have arrived and the main window is in front; then screenshots of it.
int RunWindow() {
    rvn::test::TMainFormScope form;
    form->resize(1100, 720);
    form->show();
    QWidget other;
    other.setWindowTitle("Other window");
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    // Exit codes 2, 3 and 4 tell which of the three waits ran out; the test expects 0.
    if (!QTest::qWaitFor([&] { return other.isActiveWindow(); }, 10000)) return 2;
    // Said only after the other window is active, so the main window coming to the front later is
    // a real change and not how it started.
    Report("ready");

    auto* list = form->findChild<QTreeWidget*>("FilesList");
    // Three rows are two files from the first hand-off and one from the second.
    if (!QTest::qWaitFor([&] { return list->topLevelItemCount() == 3; }, 30000)) return 3;
    std::string rows = "rows:";
    // Names are joined in row order with a semicolon after each, so one string comparison in the
    // test checks both names and order.
    for (int row = 0; row < 3; ++row)
        rows += " " + list->topLevelItem(row)->text(0).toStdString() + ";";
    Report(rows);
    if (!QTest::qWaitFor([&] { return form->isActiveWindow(); }, 10000)) return 4;
    Report("active");

    rvn::test::SaveScreenshot(&form.Form(), "main-window");
    rvn::TComprParams shown;
    shown.FileFormat = rvn::TFileFormat::Mp4;
    shown.VideoCodec = rvn::TVideoCodec::X265;
    shown.VideoBitrate = 2400;
    shown.VideoFrameW = 720, shown.VideoFrameH = 400;
    shown.AudioCodec = rvn::TAudioCodec::Aac;
    shown.AudioBitrate = 160;
    shown.Brightness = 20, shown.Volume = 320;
    shown.Rotation = rvn::TRotation::Right90;
    shown.CropT = shown.CropB = 8;
    shown.TrimB = 200, shown.TrimE = 800;
    form->ShowParamsInControls(shown);
    rvn::test::SaveScreenshot(&form.Form(), "main-window-settings");
    form->findChild<QTabWidget*>("SettingsPageControl")->setCurrentIndex(1);
    rvn::test::SaveScreenshot(&form.Form(), "main-window-effects");
    return 0;
}

// A second instance: hands its arguments, relative to folder, to the first.
int RunHandOff(int argc, char** argv) {
    // The arguments are program, option, folder, then files. main asks for at least three, so argv
    // + 3 is never past argv + argc. The folder is entered first because the file names that
    // follow are relative to it.
    if (::chdir(argv[2]) != 0) return 2;
    return rvn::SendCmdLineToRunningInstance(std::vector<std::string>(argv + 3, argv + argc)) ? 0 : 1;
}

} // namespace

class MainHandOffTest : public QObject {
    Q_OBJECT

  private slots:
    void filesHandedOverArriveInOrderAndBringTheWindowForward() {
        const rvn::test::TDisplaySession session(24, 1280, 800);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        // The space in the folder and the spaces and umlauts in the names check that paths survive
        // the process arguments unsplit and undamaged.
        const std::string folder = rvn::test::MakeTempDir() + "/other folder";
        const std::string clip = rvn::test::StandardClip("h264-aac.mp4");
        QDir().mkpath(QString::fromStdString(folder));
        for (const char* name : {"my clip \u00fc.mp4", "second \u00e4 b.mp4", "third \u00f6.mp4"})
            QVERIFY(QFile::copy(QString::fromStdString(clip), QString::fromStdString(folder + "/" + name)));

        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        rvn::test::TDisplayChild window({self, WindowOption});
        QVERIFY(window.WaitForLine("ready"));
        // Checking the exit code means that this process has ended before the next one starts,
        // which fixes the order of the rows.
        QCOMPARE(rvn::RunProcess({self, HandOffOption, folder, "my clip \u00fc.mp4", "second \u00e4 b.mp4"}),
                 0);
        QCOMPARE(rvn::RunProcess({self, HandOffOption, folder, "third \u00f6.mp4"}), 0);
        const auto rows = window.WaitForLine("rows:");
        QVERIFY2(rows, window.Output().c_str());
        QCOMPARE(QString::fromStdString(*rows),
                 "rows: my clip \u00fc.mp4; second \u00e4 b.mp4; third \u00f6.mp4;");
        QVERIFY2(window.WaitForLine("active"), window.Output().c_str());
        QCOMPARE(window.Wait(), 0);
        QDir(QString::fromStdString(folder)).removeRecursively();
    }
};

int main(int argc, char** argv) {
    // Both child parts return before the test environment below is made, so they do not replace
    // the settings and runtime folders with new ones of their own.
    if (argc >= 3 && std::strcmp(argv[1], HandOffOption) == 0) return RunHandOff(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], WindowOption) == 0) {
        QApplication app(argc, argv);
        rvn::test::PumpMainThreadFromQt();
        return RunWindow();
    }
    // Declared before the application, so it is also destroyed after it: the folders outlast
    // everything Qt may still write.
    rvn::test::TAppTestEnvironment environment;
    QApplication app(argc, argv);
    rvn::test::PumpMainThreadFromQt();
    MainHandOffTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainHandOff_test.moc"
