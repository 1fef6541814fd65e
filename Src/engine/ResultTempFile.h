#pragma once
// The hidden file beside a result that its conversion writes, and that takes
// the result's name only once the conversion has finished:
// ".ravelin-XXXXXXXX.ext". While its run goes, the run holds a lock on it (of
// its own open file description, F_OFD_SETLK), and a fault signal that ends
// the process removes it. One that nobody locks was left by a run that has
// ended (killed) and goes when a later run makes its own in that folder.

#include <string>

#include "platform/FaultSignals.h"
#include "platform/UniqueFd.h"

namespace rvn {

class TResultTempFile {
  public:
    // Creates an empty hidden file beside result, of the same extension (the
    // converter chooses the muxer by it) and a name no other writer has,
    // whose length does not grow with the result's, with the mode any new
    // file gets (the umask applies), since it becomes the result. Raises
    // Exception with the system's reason when none can be made.
    explicit TResultTempFile(const std::string& result);
    // Removes the file unless it was kept.
    ~TResultTempFile();
    TResultTempFile(TResultTempFile&& other) noexcept;
    TResultTempFile& operator=(TResultTempFile&&) = delete;
    TResultTempFile(const TResultTempFile&) = delete;
    TResultTempFile& operator=(const TResultTempFile&) = delete;

    const std::string& Path() const { return path_; }
    // The file has taken another name: it stays, and is no longer held.
    void Keep();

  private:
    struct TCreated {
        std::string Path;
        TUniqueFd Lock;
    };
    static TCreated Create(const std::string& result);
    explicit TResultTempFile(TCreated created);

    std::string path_; // empty once kept
    TUniqueFd lock_;
    TRemovedOnFault onFault_;
};

// Removes the hidden files in folder (the current one when empty) that no
// run holds. A file that cannot be opened for writing, or on a file system
// without such locks, is left alone.
void RemoveStaleTempFiles(const std::string& folder);

} // namespace rvn
