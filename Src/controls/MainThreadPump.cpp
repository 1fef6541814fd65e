/*
 * Joins the program's queue of calls to Qt's event loop: a wake-up writes to an eventfd, and its
 * notifier then runs CheckSynchronize in the loop.
 */
#include "controls/MainThreadPump.h"

#include "platform/MainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace rvn {

TMainThreadPump::TMainThreadPump()
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), notifier_(wakeFd_, QSocketNotifier::Read) {
    SetMainThread();
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
        std::uint64_t count = 0;
        // Reading first resets the counter, so a wake-up written while the calls run fires the
        // notifier again.
        [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
        CheckSynchronize();
    });
    SetMainThreadWakeUp([fd = wakeFd_] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    });
}

TMainThreadPump::~TMainThreadPump() {
    SetMainThreadWakeUp({});
    notifier_.setEnabled(false);
    ::close(wakeFd_);
}

} // namespace rvn
