#pragma once
// The hidden files beside files being written, ".ravelin-XXXXXXXX.ext", that
// take their file's name only once they are whole: the engine's results and
// the converter's replacements of existing files. While its owner holds one,
// it is locked (a lock of its own open file description, F_OFD_SETLK), and a
// fault signal that ends the process removes it. One that nobody locks was
// left by a process that has ended (killed) and goes with the next sweep of
// its folder.

#include <string>

#include "platform/FaultSignals.h"
#include "platform/UniqueFd.h"

namespace rvn {

class THiddenFile {
  public:
    // Creates an empty hidden file beside path: in the same folder (the
    // rename over path is atomic), of the same extension (a muxer may be
    // chosen by it), and of a new name no other writer has, whose length does
    // not grow with path's. Created with the mode any new file gets (the
    // umask applies), since it becomes that file. Raises Exception with the
    // system's reason when none can be made.
    explicit THiddenFile(const std::string& path);
    // Removes the file unless it was kept.
    ~THiddenFile();
    THiddenFile(THiddenFile&& other) noexcept;
    THiddenFile& operator=(THiddenFile&&) = delete;
    THiddenFile(const THiddenFile&) = delete;
    THiddenFile& operator=(const THiddenFile&) = delete;

    const std::string& Path() const { return path_; }
    // The file has taken another name: it stays, and is no longer held.
    void Keep();

  private:
    struct TCreated {
        std::string Path;
        TUniqueFd Lock;
    };
    static TCreated Create(const std::string& path);
    explicit THiddenFile(TCreated created);

    std::string path_; // empty once kept
    TUniqueFd lock_;
    TRemovedOnFault onFault_;
};

// A hidden file made beside an existing file, that replaces that file when
// asked and is removed when it goes otherwise, so that an unfinished result
// never takes the existing file's place.
class TReplacementFile {
  public:
    explicit TReplacementFile(std::string target);

    const std::string& Path() const { return file_.Path(); }
    // Renames the file over the target. A failure raises Exception with the
    // system's reason, and leaves the target as it was.
    void Replace();

  private:
    std::string target_;
    THiddenFile file_;
};

// Removes the hidden files in folder (the current one when empty) that
// nobody holds. A file that cannot be opened for writing, or on a file
// system without such locks, is left alone.
void RemoveStaleHiddenFiles(const std::string& folder);

} // namespace rvn
