#include "platform/HiddenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <utility>

#include "platform/Exception.h"

namespace rvn {

namespace {

constexpr std::string_view Prefix = ".ravelin-";
constexpr size_t UniqueLength = 8;
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string UniqueLetters() {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof Letters - 2);
    std::string unique(UniqueLength, ' ');
    for (char& c : unique)
        c = Letters[letter(random)];
    return unique;
}

// The prefix, eight letters or digits, then the end or an extension.
bool IsHiddenFileName(std::string_view name) {
    if (!name.starts_with(Prefix) || name.size() < Prefix.size() + UniqueLength) return false;
    const std::string_view unique = name.substr(Prefix.size(), UniqueLength);
    const std::string_view letters(Letters);
    if (!std::ranges::all_of(unique, [&](char c) { return letters.find(c) != std::string_view::npos; }))
        return false;
    const std::string_view rest = name.substr(Prefix.size() + UniqueLength);
    return rest.empty() || rest.front() == '.';
}

// The whole file, for this open file description: 0, or the system's error
// (EAGAIN or EACCES while another holds it).
int LockWholeFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether path still names the file open as fd.
bool NamesOpenFile(const std::string& path, int fd) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

THiddenFile::THiddenFile(const std::string& path) : THiddenFile(Create(path)) {}

THiddenFile::TCreated THiddenFile::Create(const std::string& path) {
    const std::filesystem::path beside(path);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && (error == EEXIST || error == EAGAIN); ++attempt) {
        std::string hidden =
            (beside.parent_path() / (std::string(Prefix) + UniqueLetters() + beside.extension().string()))
                .string();
        TUniqueFd fd(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.Get() < 0) {
            error = errno;
            continue;
        }
        // Another process, cleaning up, took it for stale before it was
        // locked: that process removes it. A file system without such locks
        // lets nobody take it.
        const int lockError = LockWholeFile(fd.Get());
        if (lockError == EAGAIN || lockError == EACCES || !NamesOpenFile(hidden, fd.Get())) {
            error = EAGAIN;
            continue;
        }
        return {std::move(hidden), std::move(fd)};
    }
    throw Exception(SysErrorMessage(error));
}

THiddenFile::THiddenFile(TCreated created)
    : path_(std::move(created.Path)), lock_(std::move(created.Lock)), onFault_(path_) {}

THiddenFile::THiddenFile(THiddenFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)),
      onFault_(std::move(other.onFault_)) {}

THiddenFile::~THiddenFile() {
    // Still locked: no other process takes a file of that name for stale meanwhile.
    if (!path_.empty()) ::unlink(path_.c_str());
}

void THiddenFile::Keep() {
    path_.clear();
    onFault_ = TRemovedOnFault();
    lock_.Close();
}

TReplacementFile::TReplacementFile(std::string target) : target_(std::move(target)), file_(target_) {}

void TReplacementFile::Replace() {
    if (::rename(file_.Path().c_str(), target_.c_str()) != 0) throw Exception(SysErrorMessage(errno));
    file_.Keep();
}

void RemoveStaleHiddenFiles(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (!IsHiddenFileName(entry->path().filename().string())) continue;
        const std::string path = entry->path().string();
        // Not a FIFO's wait for a reader, nor a link's target.
        const TUniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Locked while the name goes: a process that made the file a moment
        // ago finds the lock taken and makes another.
        if (LockWholeFile(fd.Get()) == 0 && NamesOpenFile(path, fd.Get())) ::unlink(path.c_str());
    }
}

} // namespace rvn
