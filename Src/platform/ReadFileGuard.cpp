#include "platform/ReadFileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace rvn::ReadFileGuard {
namespace {

struct TFileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
};

// A set of files with a fixed room, filled and searched without locks: a slot
// is claimed (Writing), filled, then published (Ready). A slot caught while
// being filled is passed over, as the same file met a moment earlier would be.
class TFileSet {
  public:
    // False when the set is full.
    bool Add(TFileId id) {
        used_.store(true, std::memory_order_relaxed);
        for (size_t step = 0, at = Home(id); step < Room; ++step, at = (at + 1) % Room) {
            TSlot& slot = slots_[at];
            uint8_t state = slot.state.load(std::memory_order_acquire);
            if (state == Empty && slot.state.compare_exchange_strong(state, Writing)) {
                slot.dev.store(id.dev, std::memory_order_relaxed);
                slot.ino.store(id.ino, std::memory_order_relaxed);
                slot.state.store(Ready, std::memory_order_release);
                return true;
            }
            if (state == Ready && Holds(slot, id)) return true;
        }
        return false;
    }

    bool Has(TFileId id) const {
        for (size_t step = 0, at = Home(id); step < Room; ++step, at = (at + 1) % Room) {
            const TSlot& slot = slots_[at];
            const uint8_t state = slot.state.load(std::memory_order_acquire);
            if (state == Empty) return false;
            if (state == Ready && Holds(slot, id)) return true;
        }
        return false;
    }

    void Clear() {
        if (!used_.exchange(false, std::memory_order_relaxed)) return;
        for (TSlot& slot : slots_)
            slot.state.store(Empty, std::memory_order_release);
    }

  private:
    static constexpr size_t Room = size_t{1} << 14;
    static constexpr uint8_t Empty = 0, Writing = 1, Ready = 2;
    struct TSlot {
        std::atomic<uint8_t> state{Empty};
        std::atomic<uint64_t> dev{0};
        std::atomic<uint64_t> ino{0};
    };

    static size_t Home(TFileId id) {
        return static_cast<size_t>((id.ino * 0x9E3779B97F4A7C15ull) ^ (id.dev * 0xC2B2AE3D27D4EB4Full)) %
               Room;
    }
    static bool Holds(const TSlot& slot, TFileId id) {
        return slot.ino.load(std::memory_order_relaxed) == id.ino &&
               slot.dev.load(std::memory_order_relaxed) == id.dev;
    }

    TSlot slots_[Room];
    std::atomic<bool> used_{false};
};

// One refusal, kept for its owner; claimed and published as a set's slot.
struct TRefusal {
    std::atomic<uint8_t> state{0};
    uint64_t order = 0;
    const void* owner = nullptr;
    char path[PATH_MAX] = {};
};
constexpr size_t RefusalRoom = 16;
constexpr uint8_t Free = 0, Filling = 1, Kept = 2;

constinit std::atomic<int> runs{0};
constinit std::atomic<int> allThreadRuns{0};
// Set when a read could not be kept: every existing file that the runs did not
// write counts as read until they end.
constinit std::atomic<bool> overflowed{false};
constinit TFileSet readSet;
constinit TFileSet writtenSet;
constinit TRefusal refusals[RefusalRoom];
constinit std::atomic<uint64_t> refusalCount{0};
constinit thread_local const void* threadOwner = nullptr;

bool Guarding() {
    return runs.load(std::memory_order_acquire) > 0;
}

bool ThreadCounts() {
    return Guarding() && (threadOwner || allThreadRuns.load(std::memory_order_relaxed) > 0);
}

// Runs the body with the caller's errno kept.
template <class F> auto KeepingErrno(F body) {
    const int saved = errno;
    auto result = body();
    errno = saved;
    return result;
}

bool RegularFile(const struct stat& st, TFileId& id) {
    if (!S_ISREG(st.st_mode)) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool ExistingFile(int dirFd, const char* path, bool follow, TFileId& id) {
    struct stat st;
    return fstatat(dirFd, path, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && RegularFile(st, id);
}

bool Protected(TFileId id) {
    return readSet.Has(id) || (overflowed.load(std::memory_order_relaxed) && !writtenSet.Has(id));
}

void AddRead(TFileId id) {
    if (!readSet.Add(id)) overflowed.store(true, std::memory_order_relaxed);
}

// Appends text to the buffer of the given room, cutting what does not fit.
void Append(char* buffer, size_t room, const char* text) {
    const size_t used = strnlen(buffer, room);
    if (used + 1 >= room) return;
    const size_t length = std::min(strlen(text), room - used - 1);
    memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}

// The folder behind a descriptor, through /proc (the descriptor's number is
// written without a formatting call, which may allocate).
void FolderOf(int dirFd, char* buffer, size_t room) {
    char link[32] = "/proc/self/fd/";
    char digits[16];
    size_t count = 0;
    for (unsigned value = static_cast<unsigned>(dirFd); count == 0 || value > 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    size_t at = strlen(link);
    while (count > 0)
        link[at++] = digits[--count];
    link[at] = '\0';
    const ssize_t length = readlink(link, buffer, room - 1);
    buffer[length > 0 ? length : 0] = '\0';
}

// The path as the call takes it, made absolute.
void Resolve(int dirFd, const char* path, char* buffer, size_t room) {
    buffer[0] = '\0';
    if (path[0] != '/') {
        if (dirFd == AT_FDCWD) {
            if (!getcwd(buffer, room)) buffer[0] = '\0';
        } else {
            FolderOf(dirFd, buffer, room);
        }
        if (buffer[0] != '\0' && strcmp(buffer, "/") != 0) Append(buffer, room, "/");
    }
    Append(buffer, room, path);
}

// Keeps the refusal under the calling thread's owner; dropped when the room
// is full (the first ones tell what happened).
void Keep(int dirFd, const char* path) {
    for (TRefusal& refusal : refusals) {
        uint8_t state = Free;
        if (!refusal.state.compare_exchange_strong(state, Filling)) continue;
        refusal.order = refusalCount.fetch_add(1, std::memory_order_relaxed);
        refusal.owner = threadOwner;
        Resolve(dirFd, path, refusal.path, sizeof refusal.path);
        refusal.state.store(Kept, std::memory_order_release);
        return;
    }
}

// Refuses a write of the existing file behind the path when it is in the read
// set, keeping the refusal and setting errno; otherwise errno stays.
bool Refuses(int dirFd, const char* path, bool follow) {
    if (!Guarding() || !path) return false;
    TFileId id;
    const bool refused = KeepingErrno([&] { return ExistingFile(dirFd, path, follow, id) && Protected(id); });
    if (!refused) return false;
    KeepingErrno([&] {
        Keep(dirFd, path);
        return 0;
    });
    errno = EACCES;
    return true;
}

bool OpensForWriting(int flags) {
    const bool creates = (flags & O_CREAT) && !(flags & O_EXCL);
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) || creates;
}

bool WritingMode(const char* mode) {
    return strpbrk(mode, "wa+") != nullptr;
}

// What an opened descriptor means for the runs: its file was read or written.
void Note(int fd, bool writing) {
    if (fd < 0 || !ThreadCounts()) return;
    KeepingErrno([&] {
        struct stat st;
        TFileId id;
        if (fstat(fd, &st) != 0 || !RegularFile(st, id)) return 0;
        if (writing) {
            if (!readSet.Has(id)) writtenSet.Add(id);
        } else if (!writtenSet.Has(id)) {
            AddRead(id);
        }
        return 0;
    });
}

std::string RefusalText(const char* path) {
    const std::string quoted = "\"" + std::string(path) + "\"";
    return "Refused to write " + quoted + ": it would overwrite the input " + quoted + ".";
}

// The kept refusals of the owner (of every owner with all), oldest first,
// forgotten as they are taken.
std::vector<std::string> Take(bool all, const void* owner) {
    std::vector<std::pair<uint64_t, std::string>> taken;
    for (TRefusal& refusal : refusals) {
        if (refusal.state.load(std::memory_order_acquire) != Kept || (!all && refusal.owner != owner))
            continue;
        taken.emplace_back(refusal.order, RefusalText(refusal.path));
        refusal.state.store(Free, std::memory_order_release);
    }
    std::sort(taken.begin(), taken.end());
    std::vector<std::string> texts;
    for (auto& [order, text] : taken)
        texts.push_back(std::move(text));
    return texts;
}

void ForgetRefusals() {
    for (TRefusal& refusal : refusals) {
        uint8_t state = Kept;
        refusal.state.compare_exchange_strong(state, Free);
    }
}

} // namespace

TRun::TRun(TReadScope scope) : scope_(scope) {
    if (scope_ == TReadScope::AllThreads) allThreadRuns.fetch_add(1);
    if (runs.fetch_add(1) == 0) ForgetRefusals();
}

TRun::~TRun() {
    if (runs.fetch_sub(1) == 1) {
        readSet.Clear();
        writtenSet.Clear();
        overflowed.store(false);
    }
    if (scope_ == TReadScope::AllThreads) allThreadRuns.fetch_sub(1);
}

TThreadMark::TThreadMark(const void* owner) : saved_(threadOwner) {
    threadOwner = owner;
}

TThreadMark::~TThreadMark() {
    threadOwner = saved_;
}

void AddInput(const std::string& path) {
    TFileId id;
    if (Guarding() && ExistingFile(AT_FDCWD, path.c_str(), true, id)) AddRead(id);
}

void AddOwn(const std::string& path) {
    TFileId id;
    if (Guarding() && ExistingFile(AT_FDCWD, path.c_str(), true, id)) writtenSet.Add(id);
}

bool Protects(int fd) {
    struct stat st;
    TFileId id;
    return Guarding() && fstat(fd, &st) == 0 && RegularFile(st, id) && Protected(id);
}

std::string TakeRefusal(const void* owner) {
    const std::vector<std::string> texts = Take(false, owner);
    return texts.empty() ? std::string() : texts.front();
}

std::vector<std::string> TakeAllRefusals() {
    return Take(true, nullptr);
}

bool RefusesOpen(int dirFd, const char* path, int flags) {
    return OpensForWriting(flags) && Refuses(dirFd, path, !(flags & O_NOFOLLOW));
}

bool RefusesFopen(const char* path, const char* mode) {
    return WritingMode(mode) && Refuses(AT_FDCWD, path, true);
}

bool RefusesTruncate(const char* path) {
    return Refuses(AT_FDCWD, path, true);
}

bool RefusesRename(int fromDirFd, const char* from, int toDirFd, const char* to) {
    return Refuses(fromDirFd, from, false) || Refuses(toDirFd, to, false);
}

bool RefusesUnlink(int dirFd, const char* path) {
    return Refuses(dirFd, path, false);
}

void NoteOpened(int fd, int flags) {
    if (!(flags & O_PATH)) Note(fd, OpensForWriting(flags));
}

void NoteFopened(int fd, const char* mode) {
    Note(fd, WritingMode(mode));
}

} // namespace rvn::ReadFileGuard
