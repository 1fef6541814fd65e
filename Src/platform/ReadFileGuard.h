#pragma once
// Keeps every file that a run reads from being written while the run lasts.
// The process's calls that write, truncate, rename or remove files (wrapped in
// GuardedCalls) ask it first: a file in the run's read set is refused with
// EACCES, and the refusal is kept for its run to report. The read set is every
// input given to it plus every regular file opened read-only, during a run, on
// a thread that works for one (marked), except the files the run wrote first;
// a file that only one library read and replaces through a file it wrote
// itself is that library's own (a cache). Files are known by device and inode,
// and the sets grow as needed. Safe from any thread, before main and in a fork
// child: the calls the wrappers make never lock nor use the allocator (they
// take memory from the kernel).

#include <cstdint>
#include <string>
#include <vector>

namespace rvn::ReadFileGuard {

// Which threads' reads count for a run.
enum class TReadScope {
    MarkedThreads, // only threads holding a TThreadMark
    AllThreads     // every thread of the process (a tool that does nothing else)
};

// A run, while the object lives. Runs at once share one read set, which is
// emptied when the last one ends.
class TRun {
  public:
    explicit TRun(TReadScope scope = TReadScope::MarkedThreads);
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

  private:
    TReadScope scope_;
};

// A thread's mark: the owner it works for, and the run a taken-over mark
// belongs to (0 for a mark given by TThreadMark, which holds in every run).
struct TMark {
    const void* owner = nullptr;
    uint64_t run = 0;
};

// Marks the calling thread as working for a run for the object's lifetime;
// its refusals are kept under the owner. Marks nest; one without an owner
// takes a marked thread out of its run for a while (a look into a file by the
// name checks, which is no read of the run).
class TThreadMark {
  public:
    explicit TThreadMark(const void* owner);
    ~TThreadMark();
    TThreadMark(const TThreadMark&) = delete;
    TThreadMark& operator=(const TThreadMark&) = delete;

  private:
    TMark saved_;
};

// The mark that a thread started now by the calling thread takes over (no
// owner when the caller works for no run in progress), and taking it over
// on the new thread: a library's own threads work for the run of the thread
// that started them. A taken-over mark lapses when the runs in progress
// end, so a thread that outlives its run (a pool) works for no later one.
TMark MarkToHandOn();
void TakeOverMark(const TMark& mark);

// While it lives, the calling thread writes nothing: each of its calls that
// would write, truncate, rename or remove a file fails with EACCES, and so
// does its open of a FIFO, which could wait for good; none is kept as a
// refusal. Its reads count as its mark says. For a trial that only learns
// what a run will read (filters started and thrown away). A library's own
// call, made neither by our code nor by FFmpeg's libraries or the runtimes
// (fontconfig rebuilding its cache), is checked as on any thread, so that
// the library finishes its work and leaves nothing behind.
class TWritesNothing {
  public:
    TWritesNothing();
    ~TWritesNothing();
    TWritesNothing(const TWritesNothing&) = delete;
    TWritesNothing& operator=(const TWritesNothing&) = delete;

  private:
    bool saved_;
};

// Puts an existing regular file into the read set of the runs in progress,
// whoever first wrote it; nothing outside a run or for a missing file.
void AddInput(const std::string& path);

// Counts an existing regular file as one the runs in progress write: their
// reads of it do not put it into the read set (a log that a stream reads and
// rewrites). An input given to AddInput stays in the set.
void AddOwn(const std::string& path);

// Whether the runs in progress keep the file open as fd from being written:
// a write of it would be refused.
bool Protects(int fd);

// The text of the first refusal kept under the owner, and forgets the owner's
// refusals; empty when there was none. However many refusals a run makes,
// each owner's first is kept.
std::string TakeRefusal(const void* owner);
// The text of the first refusal of every owner, in order, forgetting them.
std::vector<std::string> TakeAllRefusals();

// The checks of the wrappers. Each Refuses* returns true with errno EACCES
// when the call would write a file of the read set, keeping the refusal; the
// paths are taken as the call takes them (dirFd AT_FDCWD or a folder's).
// caller is the code address the wrapped call returns to (nullptr: unknown).
// A library's own file is one of the read set that only the caller's library
// read (neither the executable, nor the C or C++ runtime, Qt, GLib or FFmpeg's
// libraries, through which everything is read) and never given to AddInput:
// opens that write it in place (no truncation) are let through.
bool RefusesOpen(int dirFd, const char* path, int flags, const void* caller = nullptr);
bool RefusesFopen(const char* path, const char* mode, const void* caller = nullptr);
bool RefusesTruncate(const char* path);
// A rename whose source or target is in the read set, except the caller's
// library replacing its own file by one that the runs wrote first.
bool RefusesRename(int fromDirFd, const char* from, int toDirFd, const char* to,
                   const void* caller = nullptr);
bool RefusesUnlink(int dirFd, const char* path, const void* caller = nullptr);
// After a successful open or fopen of the descriptor: a read by a thread of a
// run puts its file into the read set, a write keeps it out for the run.
void NoteOpened(int fd, int flags, const void* caller = nullptr);
void NoteFopened(int fd, const char* mode, const void* caller = nullptr);

} // namespace rvn::ReadFileGuard
