#include "platform/FaultSignals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

namespace rvn {

namespace {

constexpr int FaultSignalList[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Enough for the hidden files of a long batch; a file beyond them is left to
// the next run's cleanup.
constexpr size_t SlotCount = 128;

enum TSlotState : int { Free, Filling, Held };

// A name the handler unlinks in its folder while the state is Held: written
// before that state is published, never touched by the handler otherwise.
struct TSlot {
    std::atomic<int> State{Free};
    int Folder = -1;
    char Name[NAME_MAX + 1];
};

TSlot gSlots[SlotCount];
// The handling each signal had before; the handler gives the signal back to it.
struct sigaction gPrevious[std::size(FaultSignalList)];

// A fault that the instruction raises again once the handler returns; the
// handling it had then sees the fault's own details (a sanitizer's report).
// Sent signals, and traps that do not repeat, are raised again instead.
bool RecursOnReturn(int signal, const siginfo_t& info) {
    return info.si_code > 0 &&
           (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL);
}

// Only calls that are safe in a handler: unlinkat, sigaction, raise.
void OnFault(int signal, siginfo_t* info, void*) {
    for (TSlot& slot : gSlots)
        if (slot.State.load(std::memory_order_acquire) == Held) ::unlinkat(slot.Folder, slot.Name, 0);
    for (size_t i = 0; i < std::size(FaultSignalList); ++i)
        if (FaultSignalList[i] == signal) ::sigaction(signal, &gPrevious[i], nullptr);
    // Blocked while the handler runs: it comes when the handler returns.
    if (!RecursOnReturn(signal, *info)) ::raise(signal);
}

// A signal ignored at that moment stays ignored: the process would go on
// after the handler, without its files.
void InstallOnce() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = OnFault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        for (size_t i = 0; i < std::size(FaultSignalList); ++i) {
            struct sigaction current {};
            if (::sigaction(FaultSignalList[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            ::sigaction(FaultSignalList[i], &action, &gPrevious[i]);
        }
    });
}

} // namespace

TRemovedOnFault::TRemovedOnFault(int folderFd, const std::string& name) {
    if (name.size() >= sizeof TSlot::Name) return;
    InstallOnce();
    for (size_t i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (!gSlots[i].State.compare_exchange_strong(expected, Filling)) continue;
        gSlots[i].Folder = folderFd;
        std::memcpy(gSlots[i].Name, name.c_str(), name.size() + 1);
        gSlots[i].State.store(Held, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return;
    }
}

TRemovedOnFault::~TRemovedOnFault() {
    Release();
}

TRemovedOnFault::TRemovedOnFault(TRemovedOnFault&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

TRemovedOnFault& TRemovedOnFault::operator=(TRemovedOnFault&& other) noexcept {
    if (this != &other) {
        Release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void TRemovedOnFault::Release() {
    if (slot_ >= 0) gSlots[slot_].State.store(Free, std::memory_order_release);
    slot_ = -1;
}

} // namespace rvn
