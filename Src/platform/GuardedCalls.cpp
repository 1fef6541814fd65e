/*
 * Puts the executable's own definitions in front of the C library's file calls and pthread_create.
 * A file call first asks ReadFileGuard and returns its failure value when refused; otherwise
 * CallReal passes it to the next definition, which Resolve looks up by name and keeps in
 * realCalls. Opens also report the resulting descriptor back to the guard. pthread_create carries
 * the starting thread's mark into the new thread through a TLaunch record. A wrapper's name must
 * be in GuardedCallNames, since its place there is its slot in realCalls.
 */
#include "platform/GuardedCalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "platform/ReadFileGuard.h"

// The checked entry points of the C library's fortified opens, which its
// headers declare only for fortified builds.
extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirFd, const char* path, int flags);
int __openat64_2(int dirFd, const char* path, int flags);
}

namespace rvn {
namespace {

namespace guard = ReadFileGuard;

// Runs at compile time only, so a wrapper whose name is missing from the list does not build:
// reaching the throw is a compile error. "open" gives 0, "open64" gives 1.
consteval size_t CallIndex(std::string_view name) {
    for (size_t index = 0; index < std::size(GuardedCallNames); ++index)
        if (name == GuardedCallNames[index]) return index;
    throw "not a guarded call";
}

// Constant-initialized, so a wrapper called before this file's constructors have run finds null
// and looks its function up, and no later initialization wipes a stored pointer.
constinit std::atomic<void*> realCalls[std::size(GuardedCallNames)];

// Takes no lock: two threads that both find null look up the same name and store the same pointer.
// A name that was not found stays null and is looked up again at the next call.
void* Resolve(size_t index) {
    void* call = realCalls[index].load(std::memory_order_acquire);
    if (!call) {
        // RTLD_NEXT starts the search after the object this code is in. A default search would
        // find the executable's own wrapper, which would then call itself without end.
        call = dlsym(RTLD_NEXT, GuardedCallNames[index]);
        realCalls[index].store(call, std::memory_order_release);
    }
    return call;
}

// Resolved before main, while one thread runs: a first call from a fork child
// or under another's lock then never reaches the loader.
__attribute__((constructor)) void ResolveEarly() {
    for (size_t index = 0; index < std::size(GuardedCallNames); ++index)
        Resolve(index);
}

// The C library's own function (what comes after the executable); a missing
// one fails the call with ENOSYS.
template <size_t Index, class F, class R, class... A> R CallReal(F, R failure, A... args) {
    // The function pointer passed in serves only for its type. It names the wrapper in this
    // executable, so calling it instead of the resolved address would recurse.
    const auto call = reinterpret_cast<F>(Resolve(Index));
    if (!call) {
        errno = ENOSYS;
        return failure;
    }
    return call(args...);
}

// open's mode comes only with a flag that creates.
mode_t ModeOf(int flags, va_list args) {
    // Reading an argument that was not passed is undefined, hence the test first. Besides O_CREAT,
    // O_TMPFILE needs a mode too.
    return __OPEN_NEEDS_MODE(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The guard is asked before the real call, because an open with O_TRUNC has already emptied the
// file by the time it returns. The type F then selects the argument list at compile time: open
// takes the first branch, __open_2 the second, openat the third and __openat_2 the last.
template <size_t Index, class F>
int Open(F real, int dirFd, const char* path, int flags, mode_t mode, const void* caller) {
    if (guard::RefusesOpen(dirFd, path, flags, caller)) return -1;
    int fd;
    if constexpr (std::is_invocable_v<F, const char*, int, mode_t>)
        fd = CallReal<Index>(real, -1, path, flags, mode);
    else if constexpr (std::is_invocable_v<F, const char*, int>)
        fd = CallReal<Index>(real, -1, path, flags);
    else if constexpr (std::is_invocable_v<F, int, const char*, int, mode_t>)
        fd = CallReal<Index>(real, -1, dirFd, path, flags, mode);
    else
        fd = CallReal<Index>(real, -1, dirFd, path, flags);
    // Reached after a failed open as well, with fd at -1.
    guard::NoteOpened(fd, flags, caller);
    return fd;
}

template <size_t Index, class F> FILE* Fopen(F real, const char* path, const char* mode, const void* caller) {
    if (guard::RefusesFopen(path, mode, caller)) return nullptr;
    FILE* file = CallReal<Index>(real, static_cast<FILE*>(nullptr), path, mode);
    // The descriptor exists only once the stream is open, so it is taken from the stream; a failed
    // open reports nothing.
    if (file) guard::NoteFopened(fileno(file), mode, caller);
    return file;
}

// Without a path freopen only changes the stream's mode. A refused one closes
// the stream, as a failing one does.
template <size_t Index, class F>
FILE* Freopen(F real, const char* path, const char* mode, FILE* stream, const void* caller) {
    if (path && guard::RefusesFopen(path, mode, caller)) {
        std::fclose(stream);
        // Set after fclose, which may change errno itself.
        errno = EACCES;
        return nullptr;
    }
    FILE* file = CallReal<Index>(real, static_cast<FILE*>(nullptr), path, mode, stream);
    if (file && path) guard::NoteFopened(fileno(file), mode, caller);
    return file;
}

// A thread started by a thread that works for a run works for it too: the
// libraries' own threads (a muxer's, an encoder's) write for their task.
struct TLaunch {
    // What the new thread needs before it can run the caller's function. It lives on the heap
    // because pthread_create may return before the thread has read it.
    void* (*start)(void*);
    void* argument;
    guard::TMark mark;
};

void* Launch(void* opaque) {
    // Copied to the stack, and the heap record freed at the end of this statement. A start routine
    // that leaves through pthread_exit, and so never returns here, then leaks nothing.
    const TLaunch launch = *std::unique_ptr<TLaunch>(static_cast<TLaunch*>(opaque));
    // Must come before start, so that the thread's first file call already counts for the run.
    guard::TakeOverMark(launch.mark);
    return launch.start(launch.argument);
}

} // namespace
} // namespace rvn

using rvn::CallIndex;
namespace guard = rvn::ReadFileGuard;

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // The va_list is used up by the callee and may only be ended afterwards.
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    // The return address is taken here, in the exported function itself: inside Open it could
    // point into this file instead of into the code that made the call. AT_FDCWD gives a relative
    // path the meaning it has for open.
    return rvn::Open<CallIndex("open")>(&::open, AT_FDCWD, path, flags, mode, __builtin_return_address(0));
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("open64")>(&::open64, AT_FDCWD, path, flags, mode,
                                          __builtin_return_address(0));
}

int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("openat")>(&::openat, dirFd, path, flags, mode, __builtin_return_address(0));
}

int openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("openat64")>(&::openat64, dirFd, path, flags, mode,
                                            __builtin_return_address(0));
}

int __open_2(const char* path, int flags) {
    // The fortified calls have no mode parameter; the 0 only fills Open's signature and is not
    // passed on.
    return rvn::Open<CallIndex("__open_2")>(&::__open_2, AT_FDCWD, path, flags, 0,
                                            __builtin_return_address(0));
}

int __open64_2(const char* path, int flags) {
    return rvn::Open<CallIndex("__open64_2")>(&::__open64_2, AT_FDCWD, path, flags, 0,
                                              __builtin_return_address(0));
}

int __openat_2(int dirFd, const char* path, int flags) {
    return rvn::Open<CallIndex("__openat_2")>(&::__openat_2, dirFd, path, flags, 0,
                                              __builtin_return_address(0));
}

int __openat64_2(int dirFd, const char* path, int flags) {
    return rvn::Open<CallIndex("__openat64_2")>(&::__openat64_2, dirFd, path, flags, 0,
                                                __builtin_return_address(0));
}

int creat(const char* path, mode_t mode) {
    return rvn::Open<CallIndex("creat")>(&::creat, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode,
                                         __builtin_return_address(0));
}

int creat64(const char* path, mode_t mode) {
    return rvn::Open<CallIndex("creat64")>(&::creat64, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode,
                                           __builtin_return_address(0));
}

FILE* fopen(const char* path, const char* mode) {
    return rvn::Fopen<CallIndex("fopen")>(&::fopen, path, mode, __builtin_return_address(0));
}

FILE* fopen64(const char* path, const char* mode) {
    return rvn::Fopen<CallIndex("fopen64")>(&::fopen64, path, mode, __builtin_return_address(0));
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    return rvn::Freopen<CallIndex("freopen")>(&::freopen, path, mode, stream, __builtin_return_address(0));
}

FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    return rvn::Freopen<CallIndex("freopen64")>(&::freopen64, path, mode, stream,
                                                __builtin_return_address(0));
}

// The noexcept here and below agrees with the C library's own declarations; open and fopen, which
// are cancellation points, carry none.
int truncate(const char* path, off_t length) noexcept {
    if (guard::RefusesTruncate(path)) return -1;
    return rvn::CallReal<CallIndex("truncate")>(&::truncate, -1, path, length);
}

int truncate64(const char* path, off64_t length) noexcept {
    if (guard::RefusesTruncate(path)) return -1;
    return rvn::CallReal<CallIndex("truncate64")>(&::truncate64, -1, path, length);
}

int rename(const char* from, const char* to) noexcept {
    // Both names are given to the guard, since a rename takes the old name away and can replace a
    // file at the new one.
    if (guard::RefusesRename(AT_FDCWD, from, AT_FDCWD, to, __builtin_return_address(0))) return -1;
    return rvn::CallReal<CallIndex("rename")>(&::rename, -1, from, to);
}

int renameat(int fromDirFd, const char* from, int toDirFd, const char* to) noexcept {
    if (guard::RefusesRename(fromDirFd, from, toDirFd, to, __builtin_return_address(0))) return -1;
    return rvn::CallReal<CallIndex("renameat")>(&::renameat, -1, fromDirFd, from, toDirFd, to);
}

int renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) noexcept {
    if (guard::RefusesRename(fromDirFd, from, toDirFd, to, __builtin_return_address(0))) return -1;
    return rvn::CallReal<CallIndex("renameat2")>(&::renameat2, -1, fromDirFd, from, toDirFd, to, flags);
}

int unlink(const char* path) noexcept {
    if (guard::RefusesUnlink(AT_FDCWD, path, __builtin_return_address(0))) return -1;
    return rvn::CallReal<CallIndex("unlink")>(&::unlink, -1, path);
}

int unlinkat(int dirFd, const char* path, int flags) noexcept {
    // The flags are not part of the question, so removing a folder with AT_REMOVEDIR is asked
    // about in the same way.
    if (guard::RefusesUnlink(dirFd, path, __builtin_return_address(0))) return -1;
    return rvn::CallReal<CallIndex("unlinkat")>(&::unlinkat, -1, dirFd, path, flags);
}

int remove(const char* path) noexcept {
    // Needs its own wrapper: the C library's remove does not come back through the unlink defined
    // here.
    if (guard::RefusesUnlink(AT_FDCWD, path, __builtin_return_address(0))) return -1;
    return rvn::CallReal<CallIndex("remove")>(&::remove, -1, path);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
    // Read in the starting thread, whose mark it is. Without an owner there is nothing to hand on,
    // and the thread starts directly, with no record.
    const guard::TMark mark = guard::MarkToHandOn();
    if (!mark.owner)
        return rvn::CallReal<CallIndex("pthread_create")>(&::pthread_create, ENOSYS, thread, attributes,
                                                          start, argument);
    std::unique_ptr<rvn::TLaunch> launch(new (std::nothrow) rvn::TLaunch{start, argument, mark});
    // pthread_create reports errors through its return value, not errno, which is why ENOSYS is
    // also the failure value given to CallReal. The allocation must not throw, as this function is
    // noexcept.
    if (!launch) return EAGAIN;
    // If the start fails, launch still owns the record and frees it. If it succeeds, the new
    // thread may already have freed it, so from then on the pointer may only be let go, not
    // followed.
    const int result = rvn::CallReal<CallIndex("pthread_create")>(
        &::pthread_create, ENOSYS, thread, attributes, &rvn::Launch, static_cast<void*>(launch.get()));
    // The new thread owns its start record.
    if (result == 0) launch.release();
    return result;
}

} // extern "C"
