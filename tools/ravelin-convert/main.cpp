// ravelin-convert: a developer tool that converts files with the converter's
// option strings and prints the events of each task.

#include <iostream>
#include <string>
#include <vector>

#include "ConvertTasks.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "platform/DescriptorLimit.h"

namespace {

constexpr const char* UsageText =
    "usage: ravelin-convert [--progress-interval MS] [--stop-after MS] [--pause-at MS --pause-for MS]\n"
    "                       --input FILE [--input-options \"OPTS\"] --output FILE "
    "[--output-options \"OPTS\"]...\n"
    "       ravelin-convert --help\n";

int Usage(const std::string& error) {
    std::cerr << "ravelin-convert: " << error << "\n" << UsageText;
    return 2;
}

int Help() {
    std::cout << UsageText
              << "Runs one conversion task per --input/--output pair through the encoder component,\n"
                 "with options in the converter's syntax (\"-c:v mpeg4 -b:v 400k\"), and prints one line\n"
                 "per event: progress, terminate of each task, and the final terminate (task=-1);\n"
                 "pause and resume lines tell when the schedule paused and resumed the tasks.\n"
                 "  --progress-interval MS   how often progress is reported\n"
                 "  --stop-after MS          stop the tasks MS milliseconds after they start\n"
                 "                           (their set-up, which a stop also ends, included)\n"
                 "  --pause-at MS --pause-for MS   pause the tasks at MS for the given time\n"
                 "SIGTERM, SIGINT and SIGHUP stop the tasks as --stop-after does; the tool then exits\n"
                 "with 128 + the signal's number. Other signals that end a program (SIGQUIT, SIGUSR1...)\n"
                 "stop them the same way, then end the tool as they would have; one that is ignored\n"
                 "at the start (nohup) stays ignored. A line that cannot be written stops them too.\n"
                 "Exit status: 0 when every task finished, 1 otherwise, 2 for bad arguments.\n";
    return 0;
}

// Warnings and errors of the media components go to the error stream.
void LogToStandardError() {
    rvn::FFLogger().SetTriggerEventInMainThread(false);
    rvn::FFLogger().SetOnLog([](const void*, int, rvn::TLogLevel level, const std::string& message) {
        if (level <= rvn::TLogLevel::llWarning)
            std::cerr << rvn::LogLevelName(level) << ": " << message << '\n';
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") return Help();
    std::string error;
    const std::optional<rvn::convert::TConvertSettings> settings =
        rvn::convert::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!settings) return Usage(error);
    // A line or an output that cannot be written fails instead of ending the tool.
    rvn::IgnoreWriteSignals();
    // Every task's files are open before the first one converts.
    rvn::RaiseDescriptorLimit();
    LogToStandardError();
    if (!rvn::FFLoader().LoadLibs(rvn::EncoderLibraries)) {
        std::cerr << rvn::FFLoader().LastError() << '\n';
        return 1;
    }
    rvn::convert::TEventPrinter events(std::cout);
    bool finished;
    int signal;
    {
        // Caught from here on: the tasks are stopped as --stop-after stops them.
        const rvn::TStopSignals signals;
        finished = rvn::convert::RunTasks(*settings, events, signals);
        signal = signals.Received();
    }
    rvn::FFLoader().UnloadLibs(rvn::EncoderLibraries);
    if (events.Failed()) std::cerr << "ravelin-convert: the events cannot be written\n";
    if (signal) return rvn::ExitStatusAfterSignal(signal);
    return finished ? 0 : 1;
}
