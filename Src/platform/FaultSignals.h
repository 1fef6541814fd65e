#pragma once
// Files that must not outlive a process that dies of a fault (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS): half-written output
// that nobody would ever finish. The handler, installed with the first file
// and kept from then on, only unlinks the files' paths, kept preformatted in
// static slots, then gives the signal to the handling it replaced (the
// default action, which ends the process). A file that finds no free slot,
// or whose path is longer than a slot, is left to the next run's cleanup.

#include <string>

namespace rvn {

class TRemovedOnFault {
  public:
    // Removes nothing.
    TRemovedOnFault() = default;
    // Until this object goes, the file at path is removed when a fault
    // signal ends the process.
    explicit TRemovedOnFault(const std::string& path);
    ~TRemovedOnFault();
    TRemovedOnFault(TRemovedOnFault&& other) noexcept;
    TRemovedOnFault& operator=(TRemovedOnFault&& other) noexcept;
    TRemovedOnFault(const TRemovedOnFault&) = delete;
    TRemovedOnFault& operator=(const TRemovedOnFault&) = delete;

    // Whether the path has a slot.
    bool Guarded() const { return slot_ >= 0; }

  private:
    void Release();
    int slot_ = -1;
};

} // namespace rvn
