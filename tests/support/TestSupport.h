#pragma once
// Shared helpers of the tests: media fixtures made at test time by the ffmpeg
// tool, and running commands.

#include <atomic>
#include <chrono>
#include <clocale>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rvn::test {

// Sets an environment variable for the life of the object, then puts back what
// was there (or nothing).
class TEnvScope {
  public:
    TEnvScope(const char* name, const std::string& value);
    ~TEnvScope();
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;
    void Set(const std::string& value);

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The folder that holds generated fixtures (created on demand).
std::string FixtureDir();

// Makes (once) a clip named `name` in the fixture folder by running the ffmpeg
// tool with `arguments` (everything between the global flags and the output
// name), and returns its path. Safe when several test processes ask at once.
std::string MakeClip(const std::string& name, const std::string& arguments);

// Waits until done() holds, at most the time-out; the main thread runs its
// queued calls meanwhile. Generous by default: the machine may be loaded.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs a shell command; returns its standard output and sets exitCode.
std::string RunCommand(const std::string& command, int* exitCode = nullptr);

// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// A fresh empty temporary folder, removed by the caller when wanted.
std::string MakeTempDir();

// The names in a folder, hidden ones included.
std::set<std::string> FileNamesIn(const std::string& folder);

// The names of the hidden files that conversions write into
// (".ravelin-..."), in the folder.
std::vector<std::string> HiddenFilesIn(const std::string& folder);

// A hidden file beside the path as a process of this program that was killed
// while it wrote leaves it: made in a child that ends without removing it.
// Its name in the folder; empty when none could be made. Fork only while the
// test process has no other threads.
std::string HiddenFileLeftByAKilledProcess(const std::string& beside);

// A FIFO made at path for the life of the object, and what writes into it.
enum class TFifoWriter {
    None,   // nobody opens it for writing
    Silent, // a writer holds it open and writes nothing
    File,   // a thread writes the bytes of a file, then closes it
    // a thread writes the bytes of a file, then holds the FIFO open and
    // writes nothing more until the object goes: a writer that stalls
    FileThenSilent,
};
inline void PrintTo(TFifoWriter writer, std::ostream* os) {
    *os << (writer == TFifoWriter::None     ? "NoWriter"
            : writer == TFifoWriter::Silent ? "SilentWriter"
            : writer == TFifoWriter::File   ? "File"
                                            : "FileThenSilent");
}
// A reader that blocks on the FIFO is let go after ten seconds (a writer
// comes and goes), so a test of a reader that would wait for ever fails
// instead of hanging.
class TFifo {
  public:
    TFifo(const std::string& path, TFifoWriter writer, const std::string& source = {});
    ~TFifo();
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;
    const std::string& Path() const { return path_; }

  private:
    // Closes the FIFO at the end, unless it is to stall there.
    void WriteSource(const std::string& source, bool stall);
    void ReleaseReaderLater();

    std::string path_;
    int writeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread writer_;
    std::thread watchdog_;
};

// Switches a locale category to German, whose decimal separator is ",", for
// the life of the object and restores the previous locale afterwards. When the
// system lacks de_DE.UTF-8 it is generated into the fixture folder with
// localedef; Active() is false only when that cannot be done either.
class ScopedGermanLocale {
  public:
    explicit ScopedGermanLocale(int category = LC_ALL);
    ~ScopedGermanLocale();
    ScopedGermanLocale(const ScopedGermanLocale&) = delete;
    ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;

    bool Active() const { return active_; }
    static constexpr const char* Unavailable =
        "the de_DE.UTF-8 locale is not installed and localedef could not generate it";

  private:
    int category_;
    std::string previous_;
    bool active_ = false;
};

} // namespace rvn::test
