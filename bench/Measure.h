#pragma once
// Running one program to its end and measuring it: wall time and the peak
// resident memory of the child.

#include <cstdint>
#include <string>
#include <vector>

namespace rvn::bench {

struct TMeasurement {
    int ExitCode = -1;         // -1: could not be started or ended by a signal
    double Seconds = 0;        // wall time from start to exit
    double CpuSeconds = 0;     // user and system time of the child and its threads
    long PeakKiB = 0;          // largest resident set of the child (ru_maxrss)
    uintmax_t OutputBytes = 0; // what it wrote; filled in by the caller
    std::string Failure;       // why it could not be started, when it could not
};

// Runs argv with standard input and output on /dev/null and standard error
// into errorFile (truncated first).
TMeasurement RunMeasured(const std::vector<std::string>& argv, const std::string& errorFile);

// The median of the values (the mean of the middle two for an even count).
double Median(std::vector<double> values);

} // namespace rvn::bench
