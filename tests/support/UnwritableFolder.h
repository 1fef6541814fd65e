#pragma once
// A folder in which no file can be made, also by root: a mode that lets
// nobody write is not enough for root, whose power to write anywhere
// (CAP_DAC_OVERRIDE) goes too.

#include <linux/capability.h>

#include <string>

namespace rvn::test {

// The folder's mode lets nobody write for the life of the object, and a
// root test thread that makes it loses its power to write anyway meanwhile
// (so do the threads it starts meanwhile). Both come back afterwards.
class TUnwritableFolder {
  public:
    explicit TUnwritableFolder(const std::string& path);
    ~TUnwritableFolder();
    TUnwritableFolder(const TUnwritableFolder&) = delete;
    TUnwritableFolder& operator=(const TUnwritableFolder&) = delete;

    // Whether making a file there fails now.
    bool Refuses() const;

  private:
    std::string path_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
    bool dropped_ = false;
};

// The start of a shell command line that runs a program without root's power
// to write into a folder whose mode forbids it; empty for any other user.
std::string WithoutWriteOverride();

} // namespace rvn::test
