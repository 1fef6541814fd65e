#pragma once
// Files that must not outlive a process that dies of a fault (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS): half-written output
// that nobody would ever finish. The handler, installed with the first file
// and kept from then on, only unlinks the files' names in the folders they
// were made in (open folder descriptors, so that a folder moved meanwhile
// loses its file too), kept in static slots, then gives the signal to the
// handling it replaced (the default action, which ends the process). A file
// that finds no free slot is left to the next run's cleanup.

#include <string>

namespace rvn {

class TRemovedOnFault {
  public:
    // Removes nothing.
    TRemovedOnFault() = default;
    // Until this object goes, the file of that name in the folder open as
    // folderFd (which stays open as long) is removed when a fault signal
    // ends the process. A name is at most NAME_MAX bytes.
    TRemovedOnFault(int folderFd, const std::string& name);
    ~TRemovedOnFault();
    TRemovedOnFault(TRemovedOnFault&& other) noexcept;
    TRemovedOnFault& operator=(TRemovedOnFault&& other) noexcept;
    TRemovedOnFault(const TRemovedOnFault&) = delete;
    TRemovedOnFault& operator=(const TRemovedOnFault&) = delete;

    // Whether the file has a slot.
    bool Guarded() const { return slot_ >= 0; }

  private:
    void Release();
    int slot_ = -1;
};

} // namespace rvn
