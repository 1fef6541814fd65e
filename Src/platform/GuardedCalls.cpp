#include "platform/GuardedCalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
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

consteval size_t CallIndex(std::string_view name) {
    for (size_t index = 0; index < std::size(GuardedCallNames); ++index)
        if (name == GuardedCallNames[index]) return index;
    throw "not a guarded call";
}

constinit std::atomic<void*> realCalls[std::size(GuardedCallNames)];

void* Resolve(size_t index) {
    void* call = realCalls[index].load(std::memory_order_acquire);
    if (!call) {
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
    const auto call = reinterpret_cast<F>(Resolve(Index));
    if (!call) {
        errno = ENOSYS;
        return failure;
    }
    return call(args...);
}

// open's mode comes only with a flag that creates.
mode_t ModeOf(int flags, va_list args) {
    return __OPEN_NEEDS_MODE(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <size_t Index, class F> int Open(F real, int dirFd, const char* path, int flags, mode_t mode) {
    if (guard::RefusesOpen(dirFd, path, flags)) return -1;
    int fd;
    if constexpr (std::is_invocable_v<F, const char*, int, mode_t>)
        fd = CallReal<Index>(real, -1, path, flags, mode);
    else if constexpr (std::is_invocable_v<F, const char*, int>)
        fd = CallReal<Index>(real, -1, path, flags);
    else if constexpr (std::is_invocable_v<F, int, const char*, int, mode_t>)
        fd = CallReal<Index>(real, -1, dirFd, path, flags, mode);
    else
        fd = CallReal<Index>(real, -1, dirFd, path, flags);
    guard::NoteOpened(fd, flags);
    return fd;
}

template <size_t Index, class F> FILE* Fopen(F real, const char* path, const char* mode) {
    if (guard::RefusesFopen(path, mode)) return nullptr;
    FILE* file = CallReal<Index>(real, static_cast<FILE*>(nullptr), path, mode);
    if (file) guard::NoteFopened(fileno(file), mode);
    return file;
}

// Without a path freopen only changes the stream's mode. A refused one closes
// the stream, as a failing one does.
template <size_t Index, class F> FILE* Freopen(F real, const char* path, const char* mode, FILE* stream) {
    if (path && guard::RefusesFopen(path, mode)) {
        std::fclose(stream);
        errno = EACCES;
        return nullptr;
    }
    FILE* file = CallReal<Index>(real, static_cast<FILE*>(nullptr), path, mode, stream);
    if (file && path) guard::NoteFopened(fileno(file), mode);
    return file;
}

} // namespace
} // namespace rvn

using rvn::CallIndex;
namespace guard = rvn::ReadFileGuard;

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("open")>(&::open, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("open64")>(&::open64, AT_FDCWD, path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("openat")>(&::openat, dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rvn::ModeOf(flags, args);
    va_end(args);
    return rvn::Open<CallIndex("openat64")>(&::openat64, dirFd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    return rvn::Open<CallIndex("__open_2")>(&::__open_2, AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return rvn::Open<CallIndex("__open64_2")>(&::__open64_2, AT_FDCWD, path, flags, 0);
}

int __openat_2(int dirFd, const char* path, int flags) {
    return rvn::Open<CallIndex("__openat_2")>(&::__openat_2, dirFd, path, flags, 0);
}

int __openat64_2(int dirFd, const char* path, int flags) {
    return rvn::Open<CallIndex("__openat64_2")>(&::__openat64_2, dirFd, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
    return rvn::Open<CallIndex("creat")>(&::creat, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
    return rvn::Open<CallIndex("creat64")>(&::creat64, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    return rvn::Fopen<CallIndex("fopen")>(&::fopen, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return rvn::Fopen<CallIndex("fopen64")>(&::fopen64, path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    return rvn::Freopen<CallIndex("freopen")>(&::freopen, path, mode, stream);
}

FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    return rvn::Freopen<CallIndex("freopen64")>(&::freopen64, path, mode, stream);
}

int truncate(const char* path, off_t length) noexcept {
    if (guard::RefusesTruncate(path)) return -1;
    return rvn::CallReal<CallIndex("truncate")>(&::truncate, -1, path, length);
}

int truncate64(const char* path, off64_t length) noexcept {
    if (guard::RefusesTruncate(path)) return -1;
    return rvn::CallReal<CallIndex("truncate64")>(&::truncate64, -1, path, length);
}

int rename(const char* from, const char* to) noexcept {
    if (guard::RefusesRename(AT_FDCWD, from, AT_FDCWD, to)) return -1;
    return rvn::CallReal<CallIndex("rename")>(&::rename, -1, from, to);
}

int renameat(int fromDirFd, const char* from, int toDirFd, const char* to) noexcept {
    if (guard::RefusesRename(fromDirFd, from, toDirFd, to)) return -1;
    return rvn::CallReal<CallIndex("renameat")>(&::renameat, -1, fromDirFd, from, toDirFd, to);
}

int renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) noexcept {
    if (guard::RefusesRename(fromDirFd, from, toDirFd, to)) return -1;
    return rvn::CallReal<CallIndex("renameat2")>(&::renameat2, -1, fromDirFd, from, toDirFd, to, flags);
}

int unlink(const char* path) noexcept {
    if (guard::RefusesUnlink(AT_FDCWD, path)) return -1;
    return rvn::CallReal<CallIndex("unlink")>(&::unlink, -1, path);
}

int unlinkat(int dirFd, const char* path, int flags) noexcept {
    if (guard::RefusesUnlink(dirFd, path)) return -1;
    return rvn::CallReal<CallIndex("unlinkat")>(&::unlinkat, -1, dirFd, path, flags);
}

int remove(const char* path) noexcept {
    if (guard::RefusesUnlink(AT_FDCWD, path)) return -1;
    return rvn::CallReal<CallIndex("remove")>(&::remove, -1, path);
}

} // extern "C"
