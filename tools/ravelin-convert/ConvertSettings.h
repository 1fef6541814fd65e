#pragma once
// The command line of ravelin-convert.

#include <optional>
#include <string>
#include <vector>

namespace rvn::convert {

// One task: an input and an output, each with its option string.
struct TTaskSpec {
    std::string Input;
    std::string InputOptions;
    std::string Output;
    std::string OutputOptions;
};

struct TConvertSettings {
    std::vector<TTaskSpec> Tasks;
    int ProgressIntervalMs = 500;
    std::optional<int> StopAfterMs; // stop every task this long after the start
    std::optional<int> PauseAtMs;   // pause this long after the start...
    int PauseForMs = 0;             // ...for this long
};

// The settings, or nullopt with the reason in error.
std::optional<TConvertSettings> ParseArguments(const std::vector<std::string>& args, std::string& error);

} // namespace rvn::convert
