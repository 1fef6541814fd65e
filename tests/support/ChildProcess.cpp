/*
 * Forks a child that ends with the result of a function, and reaps a child by its pid, waiting
 * again when a signal interrupts the wait.
 */
#include "ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace rvn::test {

pid_t ForkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    // Stays the exit code when body throws a std::exception.
    int code = 99;
    try {
        code = body();
    } catch (const std::exception&) {
    }
    ::_exit(code); // no gtest teardown or static destructors in the child
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace rvn::test
