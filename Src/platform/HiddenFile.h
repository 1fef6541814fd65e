#pragma once
// A hidden file beside another that stands in for it while it is written, and
// takes its name with a rename only once it is whole.

#include <string>

namespace rvn {

// Creates an empty hidden file beside path: in the same folder (the rename
// over path is atomic), of the same extension (a muxer may be chosen by it),
// and of a new name no other writer has, whose length does not grow with
// path's. Created with the mode any new file gets (the umask applies), since
// it becomes that file. Its path; raises Exception with the system's reason
// when no such file can be created.
std::string CreateHiddenFileBeside(const std::string& path);

// Owns a hidden file made beside an existing file (CreateHiddenFileBeside):
// it replaces that file when asked, and is removed when it goes otherwise, so
// that an unfinished result never takes the existing file's place.
class TReplacementFile {
  public:
    explicit TReplacementFile(std::string target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    const std::string& Path() const { return path_; }
    // Renames the file over the target. A failure raises Exception with the
    // system's reason, and leaves the target as it was.
    void Replace();

  private:
    std::string target_;
    std::string path_;
    bool replaced_ = false;
};

} // namespace rvn
