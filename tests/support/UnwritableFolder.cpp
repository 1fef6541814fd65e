/*
 * Makes a folder refuse new files while an object lives: the constructor clears the write bits
 * and, for root, lowers two effective capabilities; the destructor restores both. Refuses tests
 * the result by trying to create a file.
 */
#include "UnwritableFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace rvn::test {

namespace {

constexpr unsigned WriteOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

} // namespace

TUnwritableFolder::TUnwritableFolder(const std::string& path) : path_(path) {
    ::chmod(path_.c_str(), 0555);
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), reduced);
    // Both capability numbers are below 32, so they lie in the first word. The permitted set stays
    // as it was, which lets the destructor raise them again.
    reduced[0].effective &= ~WriteOverride;
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
}

TUnwritableFolder::~TUnwritableFolder() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    ::chmod(path_.c_str(), 0755);
}

bool TUnwritableFolder::Refuses() const {
    const std::string probe = path_ + "/.probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

std::string WithoutWriteOverride() {
    return ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search -- " : "";
}

} // namespace rvn::test
