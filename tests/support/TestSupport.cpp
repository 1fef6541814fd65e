#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"

namespace rvn::test {

std::string FixtureDir() {
    const char* env = std::getenv("RAVELIN_FIXTURES");
    std::string dir =
        env && *env ? env : (std::filesystem::temp_directory_path() / "ravelin-fixtures").string();
    std::filesystem::create_directories(dir);
    return dir;
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!CheckSynchronize(std::chrono::milliseconds(5)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string RunCommand(const std::string& command, int* exitCode) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string MakeClip(const std::string& name, const std::string& arguments) {
    const std::string path = FixtureDir() + "/" + name;
    if (std::filesystem::exists(path)) return path;
    // Write under a private name, then rename: concurrent makers never see half a file.
    const std::string temp = FixtureDir() + "/.tmp-" + std::to_string(::getpid()) + "-" + name;
    int code = 0;
    const std::string log = RunCommand("ffmpeg -nostdin -y -hide_banner -loglevel error " + arguments + " " +
                                           ShellQuote(temp) + " 2>&1",
                                       &code);
    if (code != 0) {
        std::filesystem::remove(temp);
        throw std::runtime_error("ffmpeg could not make fixture " + name + ": " + log);
    }
    std::filesystem::rename(temp, path);
    return path;
}

TEnvScope::TEnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Set(value);
}

TEnvScope::~TEnvScope() {
    if (saved_)
        ::setenv(name_, saved_->c_str(), 1);
    else
        ::unsetenv(name_);
}

void TEnvScope::Set(const std::string& value) {
    ::setenv(name_, value.c_str(), 1);
}

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravelin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace {

constexpr const char* GermanLocale = "de_DE.UTF-8";

// Generates the German locale under the fixture folder (once; under a private
// name first, as other test processes may be doing the same) and points the C
// library's locale search there.
void GenerateGermanLocale() {
    const std::filesystem::path dir = std::filesystem::path(FixtureDir()) / "locale";
    const std::filesystem::path target = dir / GermanLocale;
    if (!std::filesystem::exists(target)) {
        std::filesystem::create_directories(dir);
        const std::string temp = (dir / (".tmp-" + std::to_string(::getpid()))).string();
        int code = 0;
        RunCommand("localedef -c -i de_DE -f UTF-8 " + ShellQuote(temp) + " >/dev/null 2>&1", &code);
        std::error_code ignored;
        std::filesystem::rename(temp, target, ignored);
        std::filesystem::remove_all(temp, ignored);
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
}

} // namespace

ScopedGermanLocale::ScopedGermanLocale(int category) : category_(category) {
    const char* previous = std::setlocale(category, nullptr);
    previous_ = previous ? previous : "C";
    active_ = std::setlocale(category, GermanLocale) != nullptr;
    if (!active_) {
        GenerateGermanLocale();
        active_ = std::setlocale(category, GermanLocale) != nullptr;
    }
}

ScopedGermanLocale::~ScopedGermanLocale() {
    std::setlocale(category_, previous_.c_str());
}

} // namespace rvn::test
