// ravelin-probe: a developer tool that shows what the media layer sees.

#include <iostream>
#include <string>
#include <vector>

#include "ProbeFiles.h"
#include "ProbeLibs.h"

namespace {

constexpr const char* UsageText = "usage: ravelin-probe --libs\n"
                                  "       ravelin-probe [--json] FILE...\n"
                                  "       ravelin-probe --help\n";

// Goes to the error stream, so output piped from the tool stays free of it; Help prints the same
// text to standard output, with status 0.
int Usage() {
    std::cerr << UsageText;
    return 2;
}

int Help() {
    std::cout << UsageText
              << "Describes each FILE as the decoder component sees it: the file, then each stream.\n"
                 "  --libs   lists the media libraries, the file each was loaded from and its state\n"
                 "  --json   one JSON object per file instead of text\n"
                 "Exit status: 0 when every file was described, 1 otherwise, 2 for bad arguments.\n";
    return 0;
}

} // namespace

// Options count only by position: --help and --libs must be the sole word, --json the first.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") return Help();
    if (args.size() == 1 && args[0] == "--libs") return rvn::probe::ListLibraries(std::cout, std::cerr);
    const bool json = !args.empty() && args[0] == "--json";
    const std::vector<std::string> files(args.begin() + (json ? 1 : 0), args.end());
    // Catches "--json" without files, a misspelt option, and "--libs" followed by more words. Only
    // the first name is tested; later words go to DescribeFiles as they are.
    if (files.empty() || files[0].starts_with("--")) return Usage();
    return rvn::probe::DescribeFiles(files, json, std::cout, std::cerr);
}
