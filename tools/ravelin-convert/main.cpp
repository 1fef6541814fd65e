// ravelin-convert: a developer tool that converts files with the converter's
// option strings and prints the events of each task.

#include <iostream>
#include <string>
#include <vector>

#include "ConvertTasks.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"

namespace {

int Usage(const std::string& error) {
    std::cerr << "ravelin-convert: " << error << "\n"
              << "usage: ravelin-convert [--progress-interval MS] [--stop-after MS] [--pause-at MS "
                 "--pause-for MS]\n"
                 "                       --input FILE [--input-options \"OPTS\"] --output FILE "
                 "[--output-options \"OPTS\"]...\n";
    return 2;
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
    std::string error;
    const std::optional<rvn::convert::TConvertSettings> settings =
        rvn::convert::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!settings) return Usage(error);
    LogToStandardError();
    if (!rvn::FFLoader().LoadLibs(rvn::EncoderLibraries)) {
        std::cerr << rvn::FFLoader().LastError() << '\n';
        return 1;
    }
    rvn::convert::TEventPrinter events(std::cout);
    const bool finished = rvn::convert::RunTasks(*settings, events);
    rvn::FFLoader().UnloadLibs(rvn::EncoderLibraries);
    return finished ? 0 : 1;
}
