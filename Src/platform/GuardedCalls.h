#pragma once
// The C library's calls that can write, truncate, rename or remove a file,
// defined by the executable and exported from it (cmake/Ravelin.cmake reads
// the names below), so that the media libraries loaded at run time, and the
// libraries they pull in, reach them first. Each asks ReadFileGuard and
// either fails with EACCES or calls the C library's own function (the next
// definition after the executable's: a sanitizer's interceptor when there is
// one). pthread_create is wrapped too: a thread started by one that works for
// a run works for the same run.

namespace rvn {

// The build exports exactly these.
inline constexpr const char* GuardedCallNames[] = {
    "open",   "open64",   "openat",    "openat64", "__open_2", "__open64_2", "__openat_2",     "__openat64_2",
    "creat",  "creat64",  "fopen",     "fopen64",  "freopen",  "freopen64",  "truncate",       "truncate64",
    "rename", "renameat", "renameat2", "unlink",   "unlinkat", "remove",     "pthread_create",
};

} // namespace rvn
