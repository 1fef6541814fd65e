// ravelin-probe: a developer tool that shows what the media layer sees.

#include <iostream>
#include <string>
#include <vector>

#include "ProbeLibs.h"

namespace {

int Usage() {
    std::cerr << "usage: ravelin-probe --libs\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--libs") return rvn::probe::ListLibraries(std::cout, std::cerr);
    return Usage();
}
