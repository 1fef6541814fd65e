#include "platform/HiddenFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/Exception.h"

namespace rvn {

std::string CreateHiddenFileBeside(const std::string& path) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof Letters - 2);
    const std::filesystem::path beside(path);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string unique(8, ' ');
        for (char& c : unique)
            c = Letters[letter(random)];
        const std::string hidden =
            (beside.parent_path() / (".ravelin-" + unique + beside.extension().string())).string();
        const int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return hidden;
        }
        error = errno;
    }
    throw Exception(SysErrorMessage(error));
}

TReplacementFile::TReplacementFile(std::string target)
    : target_(std::move(target)), path_(CreateHiddenFileBeside(target_)) {}

TReplacementFile::~TReplacementFile() {
    if (!replaced_) ::unlink(path_.c_str());
}

void TReplacementFile::Replace() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) throw Exception(SysErrorMessage(errno));
    replaced_ = true;
}

} // namespace rvn
