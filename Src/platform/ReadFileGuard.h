#pragma once
// Keeps every file that a run reads from being written while the run lasts.
// The process's calls that write, truncate, rename or remove files (wrapped in
// GuardedCalls) ask it first: a file in the run's read set is refused with
// EACCES, and the refusal is kept for its run to report. The read set is every
// input given to it plus every regular file opened read-only, during a run, on
// a thread that works for one (marked), except the files the run wrote first.
// Files are known by device and inode. Safe from any thread, before main and in
// a fork child: it never allocates nor locks in the calls the wrappers make.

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
    const void* saved_;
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
// refusals; empty when there was none.
std::string TakeRefusal(const void* owner);
// The texts of every refusal kept, in order, forgetting them.
std::vector<std::string> TakeAllRefusals();

// The checks of the wrappers. Each Refuses* returns true with errno EACCES
// when the call would write a file of the read set, keeping the refusal; the
// paths are taken as the call takes them (dirFd AT_FDCWD or a folder's).
bool RefusesOpen(int dirFd, const char* path, int flags);
bool RefusesFopen(const char* path, const char* mode);
bool RefusesTruncate(const char* path);
// A rename whose source or target is in the read set.
bool RefusesRename(int fromDirFd, const char* from, int toDirFd, const char* to);
bool RefusesUnlink(int dirFd, const char* path);
// After a successful open or fopen of the descriptor: a read by a thread of a
// run puts its file into the read set, a write keeps it out for the run.
void NoteOpened(int fd, int flags);
void NoteFopened(int fd, const char* mode);

} // namespace rvn::ReadFileGuard
