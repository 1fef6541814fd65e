/*
 * Starts a child process, waits for its end and turns the kernel's accounting into times and a
 * peak memory figure; a small helper takes the median of such figures. Failures to open, start or
 * wait come back inside the result, with its exit code still at -1.
 */
#include "Measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/Exception.h"
#include "platform/Process.h"

namespace rvn::bench {

TMeasurement RunMeasured(const std::vector<std::string>& argv, const std::string& errorFile) {
    TMeasurement result;
    const int errorFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errorFd < 0) {
        result.Failure = errorFile + ": " + SysErrorMessage(errno);
        return result;
    }
    // Taken before the spawn, so the wall time includes starting the program.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = SpawnProcess(argv, {-1, -1, errorFd}, result.Failure);
    ::close(errorFd);
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    // wait4 gives this child's own peak, not the largest of all children so far.
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            result.Failure = "wait4: " + SysErrorMessage(errno);
            return result;
        }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Whole seconds and microseconds are summed apart: 0.7 s user and 0.6 s system give 0 +
    // 1300000 / 1e6 = 1.3.
    result.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.PeakKiB = usage.ru_maxrss;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // Sorted 1, 2, 3, 4 has middle 2, hence (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace rvn::bench
