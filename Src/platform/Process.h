#pragma once
// Starting other programs without a shell: the system tools that stand for the
// services the program asks of the desktop and of systemd.

#include <sys/types.h>

#include <functional>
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

// How handing a target to the desktop's opener went: the reason it failed,
// or empty when the target was handed over.
using TOpenOutcome = std::function<void(const std::string& failure)>;

// Opens a file, folder or address with the desktop's preferred application
// (xdg-open) and returns at once. onOutcome, when given, is called once: with
// the system's reason when the opener cannot be started (on this thread) or
// ends with a failure status (the last line it wrote on stderr, else its
// status; on a thread of its own), or with an empty text once it has ended
// well or still runs after a few seconds: some openers run the application in
// their own place, and a later status is the application's. Failures are
// also logged.
void ShellOpen(const std::string& target, const TOpenOutcome& onOutcome = {});

} // namespace rvn
