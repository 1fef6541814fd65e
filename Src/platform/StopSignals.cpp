#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace rvn {

namespace {

// The pipe's write end for the handler; -1 while no object catches signals.
std::atomic<int> gSignalPipe{-1};
// The byte that ends the watcher: no signal has the number 0.
constexpr unsigned char EndWatching = 0;

// Only what is safe in a handler: one write, errno kept.
void OnStopSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (const int fd = gSignalPipe.load(); fd >= 0) {
        const ssize_t written = ::write(fd, &number, 1);
        static_cast<void>(written);
    }
    errno = savedErrno;
}

} // namespace

TStopSignals::TPipe TStopSignals::MakePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) RaiseFmt("Cannot catch signals: %s", SysErrorMessage(errno).c_str());
    TPipe made{TUniqueFd(ends[0]), TUniqueFd(ends[1])};
    // A full pipe drops a signal rather than blocking the thread it interrupted.
    ::fcntl(made.Write.Get(), F_SETFL, O_NONBLOCK);
    return made;
}

TStopSignals::TStopSignals(std::function<void(int)> onSignal)
    : taken_(std::make_shared<TTaken>()), pipe_(MakePipe()) {
    taken_->OnSignal = std::move(onSignal);
    int expected = -1;
    if (!gSignalPipe.compare_exchange_strong(expected, pipe_.Write.Get()))
        throw Exception("Cannot catch signals: another object catches them");
    try {
        watcher_ = std::thread([this] { Watch(); });
    } catch (...) {
        gSignalPipe = -1;
        throw;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &previous_[i]);
}

TStopSignals::~TStopSignals() {
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &previous_[i], nullptr);
    gSignalPipe = -1;
    // Blocking now: the end byte must arrive even behind a full pipe.
    ::fcntl(pipe_.Write.Get(), F_SETFL, 0);
    const ssize_t written = ::write(pipe_.Write.Get(), &EndWatching, 1);
    static_cast<void>(written);
    watcher_.join();
    taken_->Gone = true;
}

void TStopSignals::Watch() {
    for (;;) {
        unsigned char number = EndWatching;
        const ssize_t count = ::read(pipe_.Read.Get(), &number, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0 || number == EndWatching) return;
        QueueInMainThread([taken = taken_, signal = static_cast<int>(number)] {
            if (taken->Gone) return;
            taken->Received = signal;
            if (taken->OnSignal) taken->OnSignal(signal);
        });
    }
}

} // namespace rvn
