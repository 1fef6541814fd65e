#pragma once
// Running a piece of a test in a child process (fork), for behaviour between
// processes. Fork only while the test process has no other threads.

#include <sys/types.h>

#include <functional>

namespace rvn::test {

// Forks; the child runs body and exits with its result without returning.
pid_t ForkChild(const std::function<int()>& body);
// Waits for the child; its exit code, or -1 when it died from a signal.
int WaitChild(pid_t pid);

} // namespace rvn::test
