// ravelin-engine: a developer tool that compresses files through the
// compression engine with settings given by name, without any window.

#include <iostream>
#include <string>
#include <vector>

#include "CompressFiles.h"
#include "platform/DescriptorLimit.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
    rvn::engine_tool::TToolArgs args;
    std::string error;
    if (!rvn::engine_tool::ParseArgs({argv + 1, argv + argc}, args, error)) {
        std::cerr << error << "\n" << rvn::engine_tool::Usage();
        return 2;
    }
    if (args.Help) {
        std::cout << rvn::engine_tool::Usage();
        return 0;
    }
    // A line or a result that cannot be written fails instead of ending the tool.
    rvn::IgnoreWriteSignals();
    rvn::RaiseDescriptorLimit();
    return rvn::engine_tool::CompressFiles(args, std::cout, std::cerr);
}
