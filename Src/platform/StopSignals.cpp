#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace rvn {

namespace {

// The pipe's write end for the handler; -1 while no object catches signals.
std::atomic<int> gSignalPipe{-1};
// The byte that ends the watcher: no signal has the number 0.
constexpr unsigned char EndWatching = 0;

// The signals a user sends to end a program; a tool tells them by its exit status.
constexpr int RequestSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Every signal whose default action ends the process, less those of a fault
// (nothing can be trusted after them) and those that IgnoreWriteSignals ignores.
std::vector<int> EndingSignals() {
    std::vector<int> signals(std::begin(RequestSignals), std::end(RequestSignals));
    signals.insert(signals.end(), {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
                                   SIGPWR, SIGSTKFLT});
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
        signals.push_back(realTime);
    return signals;
}

bool Ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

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
    for (const int signal : EndingSignals()) {
        // Its sender wants it without effect (nohup, a background job of a shell).
        if (Ignored(signal)) continue;
        TCaught& caught = caught_.emplace_back(TCaught{signal, {}});
        ::sigaction(signal, &action, &caught.Previous);
    }
}

TStopSignals::~TStopSignals() {
    for (const TCaught& caught : caught_)
        ::sigaction(caught.Signal, &caught.Previous, nullptr);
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

void IgnoreWriteSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

int ExitStatusAfterSignal(int signal) {
    if (std::ranges::find(RequestSignals, signal) != std::end(RequestSignals)) return 128 + signal;
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached: the default action of every signal caught ends the process.
    return 128 + signal;
}

} // namespace rvn
