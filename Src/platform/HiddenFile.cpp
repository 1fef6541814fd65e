#include "platform/HiddenFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/ReadFileGuard.h"

namespace rvn {

namespace {

constexpr std::string_view Prefix = ".ravelin-";
constexpr size_t UniqueLength = 8;
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The mark of the hidden files this program makes: only a file that has it
// can be taken for one left behind.
constexpr char MarkName[] = "user.ravelin.hidden";
constexpr char MarkValue[] = "1";
// Links followed to the file they lead to, at most (the system's own limit).
constexpr int MaxLinks = 40;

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
int LockWholeFile(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether the name in the folder still leads to the file open as fd.
bool NamesOpenFile(int folder, const std::string& name, int fd) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool Marked(int fd) {
    char value[sizeof MarkValue] = {};
    const ssize_t size = ::fgetxattr(fd, MarkName, value, sizeof value);
    return size == static_cast<ssize_t>(sizeof MarkValue - 1) && std::string_view(value) == MarkValue;
}

// The folder of path as given ("." for none), for the file's whole life.
TUniqueFd OpenFolderOf(const std::filesystem::path& path) {
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    TUniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) throw Exception(SysErrorMessage(errno));
    return fd;
}

// The file that path leads to through links, named from path's folder, so
// that a name longer than PATH_MAX from the root still works.
std::string FollowLinks(std::string path) {
    for (int hop = 0; hop < MaxLinks; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error)) return path;
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error) return path;
        path =
            link.is_absolute() ? link.string() : (std::filesystem::path(path).parent_path() / link).string();
    }
    return path;
}

bool HasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Whether the file can be written where it is and renamed over: a file this
// process may write, neither append-only nor immutable nor a mount point.
bool RenamableAndWritable(const std::string& file, struct statx& info) {
    constexpr uint64_t fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_MOUNT_ROOT;
    return ::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &info) == 0 && S_ISREG(info.stx_mode) &&
           (info.stx_attributes & fixed) == 0 && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// A sticky folder lets only the file's owner, the folder's owner or a
// process with CAP_FOWNER take a name from a file.
bool StickyFolderRefuses(int folder, uid_t fileOwner) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return true;
    const uid_t self = ::geteuid();
    return (info.st_mode & S_ISVTX) && fileOwner != self && info.st_uid != self && !HasCapability(CAP_FOWNER);
}

// Gives the open file, made beside the file described, that file's owner,
// group and permission bits: false when this process cannot, or when the
// two are on different file systems (no rename reaches from one to the other).
bool TakeRightsOf(int fd, const struct statx& of) {
    struct stat made {};
    if (::fstat(fd, &made) != 0 || made.st_dev != makedev(of.stx_dev_major, of.stx_dev_minor)) return false;
    const uid_t owner = made.st_uid == of.stx_uid ? static_cast<uid_t>(-1) : of.stx_uid;
    const gid_t group = made.st_gid == of.stx_gid ? static_cast<gid_t>(-1) : of.stx_gid;
    if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
        ::fchown(fd, owner, group) != 0)
        return false;
    return ::fchmod(fd, of.stx_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
}

struct TCloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<std::string> HiddenNamesIn(int folder) {
    std::vector<std::string> names;
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, TCloseDir> dir(listed >= 0 ? ::fdopendir(listed) : nullptr);
    if (!dir) {
        if (listed >= 0) ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get()))
        if (IsHiddenFileName(entry->d_name)) names.emplace_back(entry->d_name);
    return names;
}

// Removes the hidden file of that name when this program made it and nobody
// holds it. Nothing but a regular file is opened (not a FIFO's wait for a
// writer, nor a device), and no link is followed.
void RemoveIfStale(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    const TUniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !Marked(fd.Get()) ||
        ReadFileGuard::Protects(fd.Get()))
        return;
    // Locked while the name goes: a process that made the file a moment
    // ago finds the lock taken and makes another.
    if (LockWholeFile(fd.Get(), F_RDLCK) == 0 && NamesOpenFile(folder, name, fd.Get()))
        ::unlinkat(folder, name.c_str(), 0);
}

} // namespace

THiddenFile::THiddenFile(const std::string& path) : THiddenFile(path, 0666) {}

THiddenFile::THiddenFile(const std::string& path, mode_t mode) : THiddenFile(Create(path, mode)) {}

THiddenFile::TCreated THiddenFile::Create(const std::string& path, mode_t mode) {
    const std::filesystem::path beside(path);
    TUniqueFd folder = OpenFolderOf(beside);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && (error == EEXIST || error == EAGAIN); ++attempt) {
        std::string name = std::string(Prefix) + UniqueLetters() + beside.extension().string();
        TUniqueFd fd(::openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.Get() < 0) {
            error = errno;
            continue;
        }
        // Marked before it is locked: another process, cleaning up, that took
        // it for stale meanwhile removes it. A file system without such locks
        // lets nobody take it, and one without such marks lets nobody remove it.
        ::fsetxattr(fd.Get(), MarkName, MarkValue, sizeof MarkValue - 1, 0);
        const int lockError = LockWholeFile(fd.Get(), F_WRLCK);
        if (lockError == EAGAIN || lockError == EACCES || !NamesOpenFile(folder.Get(), name, fd.Get())) {
            error = EAGAIN;
            continue;
        }
        std::string hiddenPath = (beside.parent_path() / name).string();
        return {std::move(folder), std::move(name), std::move(hiddenPath), std::move(fd)};
    }
    throw Exception(SysErrorMessage(error));
}

THiddenFile::THiddenFile(TCreated created)
    : folder_(std::move(created.Folder)), name_(std::move(created.Name)), path_(std::move(created.Path)),
      file_(std::move(created.File)), onFault_(folder_.Get(), name_) {}

THiddenFile::THiddenFile(THiddenFile&& other) noexcept
    : folder_(std::move(other.folder_)), name_(std::exchange(other.name_, {})), path_(std::move(other.path_)),
      file_(std::move(other.file_)), onFault_(std::move(other.onFault_)) {}

THiddenFile::~THiddenFile() {
    // Still locked: no other process takes a file of that name for stale
    // meanwhile. Removed where it was made, wherever that folder is now.
    if (!name_.empty() && NamesOpenFile(folder_.Get(), name_, file_.Get()))
        ::unlinkat(folder_.Get(), name_.c_str(), 0);
}

void THiddenFile::Keep() {
    ::fremovexattr(file_.Get(), MarkName);
    name_.clear();
    onFault_ = TRemovedOnFault();
    file_.Close();
}

std::optional<TReplacementFile> TReplacementFile::Beside(const std::string& target) {
    const std::string file = FollowLinks(target);
    struct statx info {};
    if (!RenamableAndWritable(file, info)) return std::nullopt;
    try {
        THiddenFile hidden(file, S_IRUSR | S_IWUSR);
        if (StickyFolderRefuses(hidden.folder_.Get(), info.stx_uid) ||
            !TakeRightsOf(hidden.file_.Get(), info))
            return std::nullopt;
        return TReplacementFile(std::move(hidden), std::filesystem::path(file).filename().string());
    } catch (const Exception&) {
        return std::nullopt;
    }
}

TReplacementFile::TReplacementFile(THiddenFile file, std::string targetName)
    : file_(std::move(file)), targetName_(std::move(targetName)) {}

void TReplacementFile::Replace() {
    const int folder = file_.folder_.Get();
    if (::renameat(folder, file_.name_.c_str(), folder, targetName_.c_str()) != 0)
        throw Exception(SysErrorMessage(errno));
    file_.Keep();
}

void RemoveStaleHiddenFiles(const std::string& folder) {
    // Its looks into files are no reads of a run.
    const ReadFileGuard::TThreadMark look(nullptr);
    const TUniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) return;
    for (const std::string& name : HiddenNamesIn(fd.Get()))
        RemoveIfStale(fd.Get(), name);
}

} // namespace rvn
