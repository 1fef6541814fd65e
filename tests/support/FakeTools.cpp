/*
 * Writes shell scripts into a temporary folder placed first in PATH, and reads back the log to
 * which each script appends its call before its body runs.
 */
#include "FakeTools.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace rvn::test {

namespace {

// Without a PATH the folder stands alone, since a trailing colon would add the current directory
// to the search.
std::string PathWithFirst(const std::string& dir) {
    const char* path = std::getenv("PATH");
    return path ? dir + ":" + path : dir;
}

} // namespace

TFakeTools::TFakeTools()
    : dir_(MakeTempDir()), log_(dir_ + "/calls.log"), path_("PATH", PathWithFirst(dir_)) {}

TFakeTools::~TFakeTools() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
}

void TFakeTools::Add(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // For the name "busctl", a call with the arguments "a b" logs "busctl a b"; LOG is set first
    // so that the body can use it.
    std::ofstream(path) << "#!/bin/sh\nLOG=" << ShellQuote(log_) << "\necho \"" << name
                        << " $*\" >> \"$LOG\"\n"
                        << body;
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> TFakeTools::Calls() const {
    std::vector<std::string> lines;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> TFakeTools::WaitForCalls(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines = Calls();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = Calls();
    }
    return lines;
}

} // namespace rvn::test
