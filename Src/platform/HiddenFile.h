#pragma once
// The hidden files beside files being written, ".ravelin-XXXXXXXX.ext", that
// take their file's name only once they are whole: the engine's results and
// the converter's replacements of existing files. Each carries a mark of this
// program (an extended attribute, where the file system keeps them) and, while
// its owner holds it, a lock of its own open file description (F_OFD_SETLK);
// a fault signal that ends the process removes it. One that is marked and
// that nobody locks was left by a process that has ended (killed) and goes
// with the next sweep of its folder; any other file stays, whatever its name.
// A hidden file is known by the folder it was made in (an open descriptor),
// so that it is renamed or removed there even when that folder has moved.

#include <sys/types.h>

#include <optional>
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

    // The folder as path gave it, then the hidden name.
    const std::string& Path() const { return path_; }
    // The file has taken another name: it stays, without the mark, and is
    // no longer held.
    void Keep();

  private:
    friend class TReplacementFile;
    // Created with the given mode (the umask applies).
    THiddenFile(const std::string& path, mode_t mode);
    struct TCreated {
        TUniqueFd Folder;
        std::string Name;
        std::string Path;
        TUniqueFd File;
    };
    static TCreated Create(const std::string& path, mode_t mode);
    explicit THiddenFile(TCreated created);

    TUniqueFd folder_; // where the file was made
    std::string name_; // empty once kept
    std::string path_;
    TUniqueFd file_; // open for writing, locked
    TRemovedOnFault onFault_;
};

// A hidden file made beside an existing file, that replaces that file when
// asked and is removed when it goes otherwise, so that an unfinished result
// never takes the existing file's place. It takes the file's mode, owner and
// group at once, so that a replacement gives nobody a right over the file
// that writing it in place would not.
class TReplacementFile {
  public:
    // The replacement of the existing regular file at target (beside the
    // file a link leads to, so that the link stays), or none when target is
    // to be written in place: a file this process may not write (writing in
    // place refuses it as it should), one whose owner or group this process
    // cannot give another file, a file that cannot be renamed over (sticky
    // folder of another user, append-only, immutable, a mount point), or a
    // folder where no hidden file can be made (read-only, a name too long).
    static std::optional<TReplacementFile> Beside(const std::string& target);

    const std::string& Path() const { return file_.Path(); }
    // Renames the file over the target, in the folder it was made in. A
    // failure raises Exception with the system's reason, and leaves the
    // target as it was.
    void Replace();

  private:
    TReplacementFile(THiddenFile file, std::string targetName);

    THiddenFile file_;
    std::string targetName_; // in the file's folder
};

// Removes the hidden files in folder (the current one when empty) that this
// program marked and that nobody holds. A file without the mark, one that
// cannot be opened for reading, one that a run in progress reads, and any
// file on a file system without such locks, are left alone.
void RemoveStaleHiddenFiles(const std::string& folder);

} // namespace rvn
