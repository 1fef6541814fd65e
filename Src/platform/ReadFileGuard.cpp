#include "platform/ReadFileGuard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>

namespace rvn::ReadFileGuard {
namespace {

template <class T> std::atomic_ref<T> Atomic(T& value) {
    return std::atomic_ref<T>(value);
}

// Zero-filled memory from the kernel: the wrappers may run inside the
// allocator's own opens, in a fork child or before main, where neither the
// allocator nor a lock may be used.
void* MapZeroed(size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// Zero again, its pages given back; it stays mapped for a thread still looking.
void Rezero(void* memory, size_t bytes) {
    madvise(memory, bytes, MADV_DONTNEED);
}

// Levels of tables, from First records on, each twice the room of the one
// before and mapped on first use; the first thread to publish its mapping
// wins, the others give theirs back.
template <class T, size_t First, size_t Count> class TLevels {
  public:
    static constexpr size_t Room(size_t level) { return First << level; }
    static constexpr size_t Bytes(size_t level) { return Room(level) * sizeof(T); }

    // The level's table, mapped when map is set; nullptr when missing.
    T* Get(size_t level, bool map) {
        T* table = tables_[level].load(std::memory_order_acquire);
        if (table || !map) return table;
        T* mapped = static_cast<T*>(MapZeroed(Bytes(level)));
        if (!mapped) return nullptr;
        if (tables_[level].compare_exchange_strong(table, mapped, std::memory_order_acq_rel)) return mapped;
        munmap(mapped, Bytes(level));
        return table;
    }

    // Calls visit(record) for every record of the levels mapped so far.
    template <class F> void ForEach(F visit) {
        for (size_t level = 0; level < Count; ++level) {
            T* table = Get(level, false);
            if (!table) return;
            for (size_t at = 0; at < Room(level); ++at)
                visit(table[at]);
        }
    }

  private:
    std::atomic<T*> tables_[Count] = {};
};

struct TFileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
};

// Who read a file of the read set: the code address that the one call which
// opened it returned to, or Anyone for a file given as an input, read from two
// places or by an unknown caller.
constexpr uintptr_t Anyone = 0;

// A Gone slot held a file that has been replaced: its inode may come back as
// another file's, and the slot still links the slots probed after it.
constexpr uint8_t Empty = 0, Writing = 1, Ready = 2, Gone = 3;

// Plain fields used through atomic references: a table is zero-filled memory.
struct TSlot {
    uint8_t state;
    uint64_t dev;
    uint64_t ino;
    uintptr_t reader;
};

// A set of files that grows without locks: levels of open-addressed tables,
// each twice the room of the one before, mapped when the ones before are half
// full. A slot is claimed (Writing), filled, then published (Ready); one
// caught while being filled is passed over, as the same file met a moment
// earlier would be. Entries of one file made at once by two threads are
// taken together.
class TFileSet {
  public:
    // False when no room could be had.
    bool Add(TFileId id, uintptr_t reader = Anyone) {
        if (Visit(id, [reader](TSlot& slot) { Merge(slot, reader); })) return true;
        for (size_t level = 0; level < Levels; ++level) {
            TSlot* slots = levels_.Get(level, true);
            if (!slots) return false;
            if (counts_[level].load(std::memory_order_relaxed) >= Tables::Room(level) / 2) continue;
            if (Claim(slots, Tables::Room(level), id, reader)) {
                counts_[level].fetch_add(1, std::memory_order_relaxed);
                return true;
            }
        }
        return false;
    }

    bool Has(TFileId id) {
        return Visit(id, [](TSlot&) {});
    }

    // The file is about to be replaced: its entries no longer count.
    void Forget(TFileId id) {
        Visit(id, [](TSlot& slot) { Atomic(slot.state).store(Gone, std::memory_order_release); });
    }

    // Whether the file is in the set, with its reader (Anyone when its entries differ).
    bool ReaderOf(TFileId id, uintptr_t& reader) {
        bool first = true;
        return Visit(id, [&](TSlot& slot) {
            const uintptr_t own = Atomic(slot.reader).load(std::memory_order_relaxed);
            reader = first || own == reader ? own : Anyone;
            first = false;
        });
    }

    void Clear() {
        for (size_t level = 0; level < Levels; ++level) {
            if (TSlot* slots = levels_.Get(level, false)) Rezero(slots, Tables::Bytes(level));
            counts_[level].store(0, std::memory_order_relaxed);
        }
    }

  private:
    // From 8192 slots (256 KiB) up to more than the kernel would map.
    static constexpr size_t Levels = 36;
    using Tables = TLevels<TSlot, 8192, Levels>;
    // A file is looked for this far from its home slot, and placed no further.
    static constexpr size_t Probes = 64;

    static size_t Home(TFileId id, size_t room) {
        return static_cast<size_t>((id.ino * 0x9E3779B97F4A7C15ull) ^ (id.dev * 0xC2B2AE3D27D4EB4Full)) &
               (room - 1);
    }
    static bool Holds(TSlot& slot, TFileId id) {
        return Atomic(slot.ino).load(std::memory_order_relaxed) == id.ino &&
               Atomic(slot.dev).load(std::memory_order_relaxed) == id.dev;
    }
    // A second reader makes the file anyone's.
    static void Merge(TSlot& slot, uintptr_t reader) {
        if (Atomic(slot.reader).load(std::memory_order_relaxed) != reader)
            Atomic(slot.reader).store(Anyone, std::memory_order_relaxed);
    }

    static bool Claim(TSlot* slots, size_t room, TFileId id, uintptr_t reader) {
        for (size_t step = 0, at = Home(id, room); step < Probes; ++step, at = (at + 1) & (room - 1)) {
            TSlot& slot = slots[at];
            uint8_t state = Atomic(slot.state).load(std::memory_order_acquire);
            if (state == Empty && Atomic(slot.state).compare_exchange_strong(state, Writing)) {
                Atomic(slot.dev).store(id.dev, std::memory_order_relaxed);
                Atomic(slot.ino).store(id.ino, std::memory_order_relaxed);
                Atomic(slot.reader).store(reader, std::memory_order_relaxed);
                Atomic(slot.state).store(Ready, std::memory_order_release);
                return true;
            }
            if (state == Ready && Holds(slot, id)) {
                Merge(slot, reader);
                return true;
            }
        }
        return false;
    }

    // Calls found(slot) for every entry of the file; whether there was one.
    template <class F> bool Visit(TFileId id, F found) {
        bool any = false;
        for (size_t level = 0; level < Levels; ++level) {
            TSlot* slots = levels_.Get(level, false);
            if (!slots) break;
            const size_t room = Tables::Room(level);
            for (size_t step = 0, at = Home(id, room); step < Probes; ++step, at = (at + 1) & (room - 1)) {
                TSlot& slot = slots[at];
                const uint8_t state = Atomic(slot.state).load(std::memory_order_acquire);
                if (state == Empty) break;
                if (state == Ready && Holds(slot, id)) {
                    found(slot);
                    any = true;
                }
            }
        }
        return any;
    }

    Tables levels_;
    std::atomic<size_t> counts_[Levels] = {};
};

// The first refusal of one owner; claimed and published as a set's slot.
struct TRefusal {
    uint8_t state;
    uint64_t order;
    const void* owner;
    char path[PATH_MAX];
};
constexpr uint8_t Free = 0, Filling = 1, Kept = 2;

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

std::string RefusalText(const char* path) {
    const std::string quoted = "\"" + std::string(path) + "\"";
    return "Refused to write " + quoted + ": it would overwrite the input " + quoted + ".";
}

// Refusals, one kept per owner: its first tells what happened, and that it
// was refused at all is never lost.
class TRefusals {
  public:
    void Keep(const void* owner, int dirFd, const char* path) {
        bool kept = false;
        records_.ForEach([&](TRefusal& record) {
            kept = kept || (Atomic(record.state).load(std::memory_order_acquire) == Kept &&
                            Atomic(record.owner).load(std::memory_order_relaxed) == owner);
        });
        for (size_t level = 0; !kept && level < Levels; ++level) {
            TRefusal* records = records_.Get(level, true);
            if (!records) break;
            for (size_t at = 0; !kept && at < Records::Room(level); ++at)
                kept = Claim(records[at], owner, dirFd, path);
        }
        // Without memory for the text, every owner learns that something was refused.
        if (!kept) unkept_.store(true, std::memory_order_release);
    }

    // The first refusal of the owner (of every owner with all), oldest first,
    // forgotten as they are taken.
    std::vector<std::string> Take(bool all, const void* owner) {
        std::vector<std::tuple<uint64_t, const void*, std::string>> taken;
        records_.ForEach([&](TRefusal& record) {
            // Claimed back while it is read: a record freed by Forget may be filled again.
            uint8_t state = Kept;
            if ((!all && Atomic(record.owner).load(std::memory_order_relaxed) != owner) ||
                !Atomic(record.state).compare_exchange_strong(state, Filling, std::memory_order_acquire))
                return;
            taken.emplace_back(record.order, record.owner, RefusalText(record.path));
            Atomic(record.state).store(Free, std::memory_order_release);
        });
        std::sort(taken.begin(), taken.end());
        std::vector<std::string> texts;
        std::vector<const void*> owners;
        for (auto& [order, takenOwner, text] : taken) {
            if (std::find(owners.begin(), owners.end(), takenOwner) != owners.end()) continue;
            owners.push_back(takenOwner);
            texts.push_back(std::move(text));
        }
        if ((all || texts.empty()) && unkept_.load(std::memory_order_acquire))
            texts.push_back("Refused to write a file that is being read: it would overwrite an input.");
        return texts;
    }

    void Forget() {
        records_.ForEach([](TRefusal& record) {
            uint8_t state = Kept;
            Atomic(record.state).compare_exchange_strong(state, Free);
        });
        unkept_.store(false, std::memory_order_release);
    }

  private:
    // From 16 records (66 KiB) on.
    static constexpr size_t Levels = 24;
    using Records = TLevels<TRefusal, 16, Levels>;

    bool Claim(TRefusal& record, const void* owner, int dirFd, const char* path) {
        uint8_t state = Free;
        if (!Atomic(record.state).compare_exchange_strong(state, Filling)) return false;
        record.order = count_.fetch_add(1, std::memory_order_relaxed);
        Atomic(record.owner).store(owner, std::memory_order_relaxed);
        Resolve(dirFd, path, record.path, sizeof record.path);
        Atomic(record.state).store(Kept, std::memory_order_release);
        return true;
    }

    Records records_;
    std::atomic<uint64_t> count_{0};
    std::atomic<bool> unkept_{false};
};

constinit std::atomic<int> runs{0};
constinit std::atomic<int> allThreadRuns{0};
// Changes each time the last run ends: a mark taken over in one run lapses then.
constinit std::atomic<uint64_t> runNumber{1};
// Set when a read could not be kept: every existing file that the runs did not
// write counts as read until they end.
constinit std::atomic<bool> overflowed{false};
constinit TFileSet readSet;
constinit TFileSet writtenSet;
constinit TRefusals refusals;
constinit thread_local TMark threadMark;
constinit thread_local bool threadWritesNothing = false;

bool Guarding() {
    return runs.load(std::memory_order_acquire) > 0;
}

// The owner the calling thread works for; none when its taken-over mark lapsed.
const void* Owner() {
    const TMark mark = threadMark;
    return mark.run == 0 || mark.run == runNumber.load(std::memory_order_relaxed) ? mark.owner : nullptr;
}

bool ThreadCounts() {
    return Guarding() && (Owner() || allThreadRuns.load(std::memory_order_relaxed) > 0);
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

bool ProtectedFile(int dirFd, const char* path, bool follow, TFileId& id) {
    return ExistingFile(dirFd, path, follow, id) && Protected(id);
}

void AddRead(TFileId id, uintptr_t reader) {
    if (!readSet.Add(id, reader)) overflowed.store(true, std::memory_order_relaxed);
}

// The mapped file that holds a code address (device and inode from
// /proc/self/maps); runtime when it is one that every library opens and
// renames through, or cannot be told.
struct TObject {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool runtime = true;
    bool operator==(const TObject& other) const { return dev == other.dev && ino == other.ino; }
};

// The C and C++ runtimes, the frameworks above them and FFmpeg's libraries
// (which open every file of a conversion through libavutil) read and write
// for whoever calls them: a file they read is nobody's own.
bool IsRuntime(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    for (std::string_view runtime : {"libc.so", "libstdc++.so", "libQt6", "libglib-2.0.so", "libgio-2.0.so",
                                     "libav", "libsw", "libpostproc"})
        if (name.starts_with(runtime)) return true;
    return false;
}

const char* ParseNumber(const char* text, unsigned base, uint64_t& value) {
    value = 0;
    for (;; ++text) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return text;
        value = value * base + digit;
    }
}

const char* SkipField(const char* text) {
    while (*text && *text != ' ')
        ++text;
    while (*text == ' ')
        ++text;
    return text;
}

// One line of /proc/self/maps ("start-end perms offset major:minor inode path"):
// the object when it holds the address.
void ParseMapsLine(const char* line, bool cut, uintptr_t address, TObject& object) {
    uint64_t start, end, major, minor, inode;
    const char* at = ParseNumber(line, 16, start);
    if (*at != '-') return;
    at = ParseNumber(at + 1, 16, end);
    if (address < start || address >= end) return;
    at = SkipField(SkipField(SkipField(at)));
    at = ParseNumber(at, 16, major);
    if (*at != ':') return;
    at = ParseNumber(at + 1, 16, minor);
    at = ParseNumber(SkipField(at), 10, inode);
    while (*at == ' ')
        ++at;
    object = {major << 32 | minor, inode, cut || inode == 0 || IsRuntime(at)};
}

// The objects of the addresses, from one read of /proc/self/maps through
// plain system calls.
template <size_t N> void ObjectsOf(const uintptr_t (&addresses)[N], TObject (&objects)[N]) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (fd < 0) return;
    char chunk[4096];
    char line[512];
    size_t used = 0;
    bool cut = false;
    for (ssize_t count; (count = read(fd, chunk, sizeof chunk)) > 0;)
        for (ssize_t at = 0; at < count; ++at) {
            if (chunk[at] != '\n') {
                if (used + 1 < sizeof line)
                    line[used++] = chunk[at];
                else
                    cut = true;
                continue;
            }
            line[used] = '\0';
            for (size_t index = 0; index < N; ++index)
                ParseMapsLine(line, cut, addresses[index], objects[index]);
            used = 0;
            cut = false;
        }
    close(fd);
}

// A file of the read set that the caller's library keeps for itself (its
// cache, its statistics): read only from that library, which is neither the
// executable nor a runtime, and never given as an input.
bool OwnFileOf(TFileId id, const void* caller) {
    uintptr_t reader = Anyone;
    if (!caller || !readSet.ReaderOf(id, reader) || reader == Anyone) return false;
    const uintptr_t addresses[] = {reader, reinterpret_cast<uintptr_t>(caller),
                                   reinterpret_cast<uintptr_t>(&OwnFileOf)};
    TObject objects[std::size(addresses)];
    ObjectsOf(addresses, objects);
    return !objects[0].runtime && objects[0] == objects[1] && !(objects[0] == objects[2]);
}

// A call made by a library for itself: neither by our code nor by a library
// that reads and writes for whoever calls it.
bool LibrarysOwnCall(const void* caller) {
    if (!caller) return false;
    const uintptr_t addresses[] = {reinterpret_cast<uintptr_t>(caller),
                                   reinterpret_cast<uintptr_t>(&OwnFileOf)};
    TObject objects[std::size(addresses)];
    KeepingErrno([&] {
        ObjectsOf(addresses, objects);
        return 0;
    });
    return !objects[0].runtime && !(objects[0] == objects[1]);
}

// A file that the runs wrote first (no file of the read set).
bool WrittenByTheRuns(int dirFd, const char* path) {
    TFileId id;
    return ExistingFile(dirFd, path, false, id) && writtenSet.Has(id);
}

// Keeps the refusal under the calling thread's owner and sets errno.
void Refuse(int dirFd, const char* path) {
    KeepingErrno([&] {
        refusals.Keep(Owner(), dirFd, path);
        return 0;
    });
    errno = EACCES;
}

// Refuses a write of the existing file behind the path when it is in the read
// set and spared(id) does not let it through, keeping the refusal and setting
// errno; otherwise errno stays.
template <class F> bool RefusesUnless(int dirFd, const char* path, bool follow, F spared) {
    if (!Guarding() || !path) return false;
    TFileId id;
    if (!KeepingErrno([&] { return ProtectedFile(dirFd, path, follow, id) && !spared(id); })) return false;
    Refuse(dirFd, path);
    return true;
}

bool Refuses(int dirFd, const char* path, bool follow) {
    return RefusesUnless(dirFd, path, follow, [](TFileId) { return false; });
}

// An open that writes in place (no truncation) of the caller's own file: its
// lock, its in-place update.
bool RefusesWriteInPlace(int dirFd, const char* path, bool follow, bool truncates, const void* caller) {
    return RefusesUnless(dirFd, path, follow,
                         [&](TFileId id) { return !truncates && OwnFileOf(id, caller); });
}

// A thread that writes nothing is refused every write, and the open of a
// FIFO; nothing is kept.
bool RefusedWhileWritingNothing(int dirFd, const char* path, bool writing, const void* caller) {
    if (!threadWritesNothing || LibrarysOwnCall(caller)) return false;
    if (!writing) {
        struct stat st;
        const bool fifo =
            KeepingErrno([&] { return path && fstatat(dirFd, path, &st, 0) == 0 && S_ISFIFO(st.st_mode); });
        if (!fifo) return false;
    }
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
void Note(int fd, bool writing, const void* caller) {
    if (fd < 0 || !ThreadCounts()) return;
    KeepingErrno([&] {
        struct stat st;
        TFileId id;
        if (fstat(fd, &st) != 0 || !RegularFile(st, id)) return 0;
        if (writing) {
            if (!readSet.Has(id)) writtenSet.Add(id);
        } else if (!writtenSet.Has(id)) {
            AddRead(id, reinterpret_cast<uintptr_t>(caller));
        }
        return 0;
    });
}

} // namespace

TRun::TRun(TReadScope scope) : scope_(scope) {
    if (scope_ == TReadScope::AllThreads) allThreadRuns.fetch_add(1);
    if (runs.fetch_add(1) == 0) refusals.Forget();
}

TRun::~TRun() {
    if (runs.fetch_sub(1) == 1) {
        runNumber.fetch_add(1);
        readSet.Clear();
        writtenSet.Clear();
        overflowed.store(false);
    }
    if (scope_ == TReadScope::AllThreads) allThreadRuns.fetch_sub(1);
}

TThreadMark::TThreadMark(const void* owner) : saved_(threadMark) {
    threadMark = {owner, 0};
}

TThreadMark::~TThreadMark() {
    threadMark = saved_;
}

TMark MarkToHandOn() {
    const void* owner = Guarding() ? Owner() : nullptr;
    return owner ? TMark{owner, runNumber.load(std::memory_order_relaxed)} : TMark{};
}

void TakeOverMark(const TMark& mark) {
    threadMark = mark;
}

TWritesNothing::TWritesNothing() : saved_(threadWritesNothing) {
    threadWritesNothing = true;
}

TWritesNothing::~TWritesNothing() {
    threadWritesNothing = saved_;
}

void AddInput(const std::string& path) {
    TFileId id;
    if (Guarding() && ExistingFile(AT_FDCWD, path.c_str(), true, id)) AddRead(id, Anyone);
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
    const std::vector<std::string> texts = refusals.Take(false, owner);
    return texts.empty() ? std::string() : texts.front();
}

std::vector<std::string> TakeAllRefusals() {
    return refusals.Take(true, nullptr);
}

bool RefusesOpen(int dirFd, const char* path, int flags, const void* caller) {
    if (RefusedWhileWritingNothing(dirFd, path, OpensForWriting(flags), caller)) return true;
    return OpensForWriting(flags) &&
           RefusesWriteInPlace(dirFd, path, !(flags & O_NOFOLLOW), flags & O_TRUNC, caller);
}

bool RefusesFopen(const char* path, const char* mode, const void* caller) {
    if (RefusedWhileWritingNothing(AT_FDCWD, path, WritingMode(mode), caller)) return true;
    return WritingMode(mode) && RefusesWriteInPlace(AT_FDCWD, path, true, strchr(mode, 'w'), caller);
}

bool RefusesTruncate(const char* path) {
    return RefusedWhileWritingNothing(AT_FDCWD, path, true, nullptr) || Refuses(AT_FDCWD, path, true);
}

bool RefusesRename(int fromDirFd, const char* from, int toDirFd, const char* to, const void* caller) {
    return RefusedWhileWritingNothing(fromDirFd, from, true, caller) || Refuses(fromDirFd, from, false) ||
           RefusesUnless(toDirFd, to, false, [&](TFileId target) {
               if (!WrittenByTheRuns(fromDirFd, from) || !OwnFileOf(target, caller)) return false;
               // The replaced file's inode is freed and may be the next new file's.
               readSet.Forget(target);
               return true;
           });
}

bool RefusesUnlink(int dirFd, const char* path, const void* caller) {
    return RefusedWhileWritingNothing(dirFd, path, true, caller) || Refuses(dirFd, path, false);
}

void NoteOpened(int fd, int flags, const void* caller) {
    if (!(flags & O_PATH)) Note(fd, OpensForWriting(flags), caller);
}

void NoteFopened(int fd, const char* mode, const void* caller) {
    Note(fd, WritingMode(mode), caller);
}

} // namespace rvn::ReadFileGuard
