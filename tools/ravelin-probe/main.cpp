// ravelin-probe: a developer tool that shows what the media layer sees.

#include <iostream>
#include <string>
#include <vector>

#include "ProbeFiles.h"
#include "ProbeLibs.h"

namespace {

int Usage() {
    std::cerr << "usage: ravelin-probe --libs\n"
                 "       ravelin-probe [--json] FILE...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--libs") return rvn::probe::ListLibraries(std::cout, std::cerr);
    const bool json = !args.empty() && args[0] == "--json";
    const std::vector<std::string> files(args.begin() + (json ? 1 : 0), args.end());
    if (files.empty() || files[0].starts_with("--")) return Usage();
    return rvn::probe::DescribeFiles(files, json, std::cout, std::cerr);
}
