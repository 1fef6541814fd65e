// The ravelin program: hands its files to an instance that runs already, or
// shows the splash and the main window and runs the event loop.

#include "app/Main.h"
#include "app/CommLibUI.h"
#include "app/about.h"
#include "controls/MainThreadPump.h"
#include "controls/PreviewerForm.h"
#include "controls/UiFont.h"
#include "engine/CommLib.h"
#include "engine/StrRes.h"
#include "media/FFLoad.h"
#include "platform/StopSignals.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The arguments that Qt has left: the file names and addresses given.
std::vector<std::string> FileArguments(const QStringList& arguments) {
    std::vector<std::string> words;
    for (qsizetype i = 1; i < arguments.size(); i++)
        words.push_back(arguments[i].toStdString());
    return words;
}

rvn::TAboutBox* ShowSplash() {
    auto* splash = new rvn::TAboutBox(nullptr, true); // frees itself when closed
    // The splash alone never keeps the program running.
    splash->setAttribute(Qt::WA_QuitOnClose, false);
    splash->ShowSplash();
    return splash;
}

int RunMainWindow(const QStringList& arguments) {
    rvn::TAboutBox* splash = ShowSplash();
    // Qt paints nothing on such a screen, and the main window would crash it.
    if (!rvn::ScreenHasEnoughColours()) {
        std::fprintf(stderr, "%s\n", rvn::LoadResString(rvn::TMsg::TooFewColours).c_str());
        splash->close();
        return 1;
    }
    auto form = std::make_unique<rvn::TMainForm>(QString(), arguments.mid(1));
    form->Splash = splash; // its first idle pass closes it
    form->show();
    // Logout, shutdown or Ctrl+C end the program as a close does, without asking.
    const rvn::TStopSignals stopSignals([&form](int) { form->CloseOnSignal(); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Numbers in option strings and filter arguments use "." whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    // A "pipe:" output whose reader has gone, or a result past the file-size
    // limit, fails its conversion instead of ending the program.
    rvn::IgnoreWriteSignals();
    // Titles stay as the windows set them: X11 would append a display name.
    QApplication::setApplicationName(QString::fromUtf8(rvn::ProductName));
    rvn::InitUiFont();
    rvn::TMainThreadPump pump;
    rvn::RegisterPreviewerForm();

    const QStringList arguments = QApplication::arguments();
    if (rvn::SendCmdLineToRunningInstance(FileArguments(arguments))) return 0;

    if (!rvn::FFLoader().LoadLibs(rvn::EncoderLibraries)) {
        rvn::ShowStopBox(nullptr, QString::fromStdString(rvn::FFLoader().LastError()));
        return 1;
    }
    const int result = RunMainWindow(arguments);
    // The window and its engine are gone: nothing uses the libraries any more.
    rvn::FFLoader().UnloadLibs(rvn::AllLibraries);
    return result;
}
