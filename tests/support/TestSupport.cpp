/*
 * Runs shell commands, makes and caches clips, and changes process-wide state for the length of a
 * test. MakeClip joins the pieces: it takes the folder from FixtureDir, quotes the output path
 * with ShellQuote, runs the tool through RunCommand and renames the result into place. TEnvScope,
 * TFifo and ScopedGermanLocale set something up in the constructor and undo it in the destructor.
 * Locale generation also sets LOCPATH, which stays set for the rest of the process.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "platform/HiddenFile.h"
#include "platform/MainThread.h"

namespace rvn::test {

std::string FixtureDir() {
    const char* env = std::getenv("RAVELIN_FIXTURES");
    // An empty variable counts as unset. The default folder outlives the process, so later runs
    // reuse its clips.
    std::string dir =
        env && *env ? env : (std::filesystem::temp_directory_path() / "ravelin-fixtures").string();
    std::filesystem::create_directories(dir);
    return dir;
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // done() is tested before the clock, so it runs at least once even with a time-out of zero.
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
    // Read to the end before pclose: a command with much output would otherwise block on a full
    // pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status and reports -1.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string MakeClip(const std::string& name, const std::string& arguments) {
    const std::string path = FixtureDir() + "/" + name;
    // An existing file is returned without a look at the arguments.
    if (std::filesystem::exists(path)) return path;
    // Write under a private name, then rename: concurrent makers never see half a file.
    const std::string temp = FixtureDir() + "/.tmp-" + std::to_string(::getpid()) + "-" + name;
    int code = 0;
    // The temporary name ends in the clip's name, so the tool still picks the container by
    // extension. 2>&1 brings its error messages into log for the exception.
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

// Only the pointer to the name is kept, so the name must outlive the object; a string literal
// does.
TEnvScope::TEnvScope(const char* name, const std::string& value) : name_(name) {
    // Copied before Set, since setenv may invalidate what getenv returned. An unset variable
    // leaves saved_ empty, which the destructor tells apart from one set to an empty string.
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

TFifo::TFifo(const std::string& path, TFifoWriter writer, const std::string& source) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed on " + path);
    // A reader that goes early must fail the write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (writer != TFifoWriter::None) {
        // Read and write: the open never waits for a reader.
        writeFd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (writeFd_ < 0) throw std::runtime_error("cannot open the FIFO " + path);
    }
    // Exactly one thread runs: the writer for the two file modes, the watchdog for None and
    // Silent.
    if (writer == TFifoWriter::File || writer == TFifoWriter::FileThenSilent)
        writer_ = std::thread(
            [this, source, writer] { WriteSource(source, writer == TFifoWriter::FileThenSilent); });
    else
        watchdog_ = std::thread([this] { ReleaseReaderLater(); });
}

TFifo::~TFifo() {
    // Both threads use writeFd_ and may set it to -1, so they are stopped and joined before it is
    // looked at and closed.
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (watchdog_.joinable()) watchdog_.join();
    if (writeFd_ >= 0) ::close(writeFd_);
    std::filesystem::remove(path_);
}

void TFifo::ReleaseReaderLater() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The object is going, and its destructor closes the descriptor.
    if (stop_) return;
    // A reader blocked in open() gets its writer, and one blocked in read() its end.
    const int visitor = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // With both descriptors closed no writer is left here, so a blocked read() returns end of
    // file.
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
    if (visitor >= 0) ::close(visitor);
}

void TFifo::WriteSource(const std::string& source, bool stall) {
    std::ifstream in(source, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (size_t written = 0; written < bytes.size() && !stop_;) {
        // The descriptor does not block, so a write may take only part: after 65536 of 100000
        // bytes the next one starts at 65536 with 34464 left.
        const ssize_t count = ::write(writeFd_, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        // EAGAIN means the FIFO is full. Wait for room at most 50 ms at a time, so that stop_ is
        // seen even when nobody reads.
        if (count < 0 && errno != EAGAIN) return;
        pollfd room{writeFd_, POLLOUT, 0};
        ::poll(&room, 1, 50);
    }
    if (stall) return; // the destructor closes it
    // The reader sees the end.
    ::close(writeFd_);
    // Tells the destructor that there is nothing left to close.
    writeFd_ = -1;
}

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravelin-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::set<std::string> FileNamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> HiddenFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".ravelin-"))
            names.push_back(entry.path().filename());
    return names;
}

std::string HiddenFileLeftByAKilledProcess(const std::string& beside) {
    int names[2];
    if (::pipe(names) != 0) return {};
    // The child sends the file's name through the pipe, as memory it changes after the fork is not
    // seen by the parent. Its result is 0 only when the whole name was written.
    const pid_t child = ForkChild([&] {
        const auto* left = new THiddenFile(beside); // never destroyed
        const std::string name = std::filesystem::path(left->Path()).filename();
        return ::write(names[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 1;
    });
    ::close(names[1]);
    char buffer[256] = {};
    // The parent's own write end is closed by now, so this read ends even when the child dies
    // without writing.
    const ssize_t size = ::read(names[0], buffer, sizeof buffer - 1);
    ::close(names[0]);
    return WaitChild(child) == 0 && size > 0 ? std::string(buffer, size) : std::string();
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
        // The exit code is not consulted: the constructor's second setlocale decides whether the
        // locale works.
        RunCommand("localedef -c -i de_DE -f UTF-8 " + ShellQuote(temp) + " >/dev/null 2>&1", &code);
        std::error_code ignored;
        // This fails when localedef made nothing or another process has already put its folder
        // there. Neither raises, and the next line clears what is left under the private name.
        std::filesystem::rename(temp, target, ignored);
        std::filesystem::remove_all(temp, ignored);
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
}

} // namespace

ScopedGermanLocale::ScopedGermanLocale(int category) : category_(category) {
    const char* previous = std::setlocale(category, nullptr);
    // Copied at once, because a later setlocale may overwrite the string it returned.
    previous_ = previous ? previous : "C";
    // An installed locale is tried first; only when it is missing is one generated and tried
    // again.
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
