#pragma once
// Starting other programs without a shell: the system tools that stand for the
// services the program asks of the desktop and of systemd.

#include <sys/types.h>

#include <string>
#include <vector>

namespace rvn {

// The descriptors a child gets as its standard streams; -1 means /dev/null.
struct TChildStreams {
    int Input = -1;
    int Output = -1;
    int Error = -1;
};

// Starts argv[0] (looked up in PATH unless it holds a "/") with the other words
// as arguments. Returns the child's pid, or -1 with errorText set.
pid_t SpawnProcess(const std::vector<std::string>& argv, const TChildStreams& streams,
                   std::string& errorText);

// Runs argv to its end. When output is given it receives what the child wrote to
// stdout and stderr. Returns the exit code, or -1 when the program could not be
// started or ended by a signal (output then holds the reason).
int RunProcess(const std::vector<std::string>& argv, std::string* output = nullptr);

// Starts argv and returns at once; the child is reaped in the background.
bool StartDetachedProcess(const std::vector<std::string>& argv, std::string& errorText);

// Opens a file, folder or address with the desktop's preferred application
// (xdg-open). A failure to start it is logged and gives false.
bool ShellOpen(const std::string& target);

} // namespace rvn
