/*
 * Turns the command line into settings in one pass over option and value pairs, then checks what
 * only the whole line can show. Tasks are built in order: --input opens one, and the task options
 * after it fill that last task. The first error ends the parse with its text in error and no
 * settings.
 */
#include "ConvertSettings.h"

#include "platform/Text.h"

namespace rvn::convert {
namespace {

// The value after an option, a count of milliseconds.
std::optional<int> Milliseconds(const std::string& option, const std::string* value, std::string& error) {
    // A missing value and text that is not a number both end as nullopt; 0 is accepted and -5 is
    // refused.
    const std::optional<int> ms = value ? ParseInt(*value) : std::nullopt;
    if (!ms || *ms < 0) error = option + " needs a number of milliseconds";
    return ms && *ms >= 0 ? ms : std::nullopt;
}

} // namespace

std::optional<TConvertSettings> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    TConvertSettings settings;
    bool outputGiven = true; // the last task has its output
    std::optional<int> pauseFor;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& option = args[i];
        const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
        if (!value) {
            error = option + " needs a value";
            return std::nullopt;
        }
        i++;
        if (option == "--input") {
            if (!outputGiven) {
                error = "--input " + *value + " comes before the previous input has its --output";
                return std::nullopt;
            }
            settings.Tasks.push_back({*value, "", "", ""});
            outputGiven = false;
        } else if (option == "--input-options" || option == "--output" || option == "--output-options") {
            // An input's options and its output come before the next --input;
            // the output's options after the output.
            const bool afterOutput = option == "--output-options";
            // outputGiven starts true, so the test for an empty list is needed to keep
            // --output-options from reaching back() on no task. After --input a it is false:
            // --output passes and --output-options is refused; after --output b the reverse holds,
            // which also refuses a second --output.
            if (settings.Tasks.empty() || outputGiven != afterOutput) {
                error = option +
                        " is out of place: each --input is followed by its --input-options, its --output "
                        "and its --output-options";
                return std::nullopt;
            }
            TTaskSpec& task = settings.Tasks.back();
            if (option == "--input-options") task.InputOptions = *value;
            if (option == "--output-options") task.OutputOptions = *value;
            if (option == "--output") {
                task.Output = *value;
                outputGiven = true;
            }
        } else if (option == "--progress-interval") {
            const std::optional<int> ms = Milliseconds(option, value, error);
            if (!ms) return std::nullopt;
            settings.ProgressIntervalMs = *ms;
        } else if (option == "--stop-after") {
            // The test is for a value being present, so 0 milliseconds passes.
            if (!(settings.StopAfterMs = Milliseconds(option, value, error))) return std::nullopt;
        } else if (option == "--pause-at") {
            if (!(settings.PauseAtMs = Milliseconds(option, value, error))) return std::nullopt;
        } else if (option == "--pause-for") {
            if (!(pauseFor = Milliseconds(option, value, error))) return std::nullopt;
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    if (settings.Tasks.empty() || !outputGiven) {
        error = "every --input needs an --output";
        return std::nullopt;
    }
    // PauseForMs is a plain int and cannot show that it was not given, so the optional pauseFor is
    // compared instead.
    if (settings.PauseAtMs.has_value() != pauseFor.has_value()) {
        error = "--pause-at and --pause-for go together";
        return std::nullopt;
    }
    settings.PauseForMs = pauseFor.value_or(0);
    return settings;
}

} // namespace rvn::convert
