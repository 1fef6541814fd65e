// The ravelin program: hands its files to an instance that runs already, or
// shows the splash and the main window and runs the event loop.

#include "app/Main.h"
#include "app/CommLibUI.h"
#include "app/about.h"
#include "controls/PreviewerForm.h"
#include "controls/Win7Fonts.h"
#include "engine/CommLib.h"
#include "engine/StrRes.h"
#include "media/FFLoad.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the main thread's queue from the event loop. A worker that queues a
// call wakes the loop through an eventfd rather than a Qt event: no data
// crosses threads inside Qt, whose locks ThreadSanitizer cannot see.
class TMainThreadPump {
  public:
    TMainThreadPump()
        : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), notifier_(wakeFd_, QSocketNotifier::Read) {
        rvn::SetMainThread();
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
            rvn::CheckSynchronize();
        });
        rvn::SetMainThreadWakeUp([fd = wakeFd_] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        });
    }
    ~TMainThreadPump() {
        rvn::SetMainThreadWakeUp({});
        notifier_.setEnabled(false);
        ::close(wakeFd_);
    }
    TMainThreadPump(const TMainThreadPump&) = delete;
    TMainThreadPump& operator=(const TMainThreadPump&) = delete;

  private:
    int wakeFd_;
    QSocketNotifier notifier_;
};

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
    auto form = std::make_unique<rvn::TMainForm>(QString(), arguments.mid(1));
    form->Splash = splash; // its first idle pass closes it
    form->show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Numbers in option strings and filter arguments use "." whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    // A "pipe:" output whose reader has gone must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Titles stay as the windows set them: X11 would append a display name.
    QApplication::setApplicationName(QString::fromUtf8(rvn::ProductName));
    rvn::InitUiFont();
    TMainThreadPump pump;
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
