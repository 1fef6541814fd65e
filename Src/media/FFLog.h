#pragma once
// The one log sink of the media components: their own messages (LogText,
// LogFmt) and the FFmpeg libraries' messages (through the callback that
// HookAVLog installs) are filtered by level and delivered to OnLog and,
// optionally, to a log file.
//
// Logging never waits for the main thread. With TriggerEventInMainThread set,
// lines for OnLog are queued and the main thread delivers them in the order
// they were logged: when it pumps its queue, or at once when it logs itself.
// The log file is written by the logging thread.

#include <atomic>
#include <cstdarg>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "media/FFBaseComponent.h"

namespace rvn {

enum class TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// The FFmpeg level of a log level: -8, 0, 8 ... 48.
int LogLevelToAV(TLogLevel level);
// The log level of an FFmpeg level: level / 8 + 1, at most llDebug; below 0 llQuiet.
TLogLevel AVToLogLevel(int avLevel);
// "Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug".
const char* LogLevelName(TLogLevel level);
// The name an option value gives the level: its name in lower case ("info").
std::string LogLevelOptionName(TLogLevel level);
// The level whose option name is name; none for any other text.
std::optional<TLogLevel> LogLevelOfOptionName(std::string_view name);

using TLogEvent =
    std::function<void(const void* sender, int threadId, TLogLevel level, const std::string& msg)>;

// One line on its way to OnLog and the log file.
struct TLogLine {
    const void* sender;
    int threadId;
    TLogLevel level;
    std::string text;
};

class TFFLogger : public TFFBaseComponent {
  public:
    // Becomes the global logger. Raises when another logger made this way
    // still exists; the one FFLogger() made on its own steps aside.
    TFFLogger();
    ~TFFLogger() override;

    bool Active() const { return active_; }
    void SetActive(bool value);
    // A change also sets the FFmpeg libraries' level.
    TLogLevel LogLevel() const { return logLevel_; }
    void SetLogLevel(TLogLevel value);
    // The log file is process-wide; a change closes an open file.
    std::string LogFile() const;
    void SetLogFile(const std::string& value);
    bool LogToFile() const;
    void SetLogToFile(bool value);
    // When set (the default), OnLog runs on the main thread; else on the
    // logging thread, and then it must be safe to call from any thread.
    bool TriggerEventInMainThread() const { return triggerEventInMainThread_; }
    void SetTriggerEventInMainThread(bool value) { triggerEventInMainThread_ = value; }
    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent handler);
    // AV_LOG_SKIP_REPEATED (1, the default) folds repeated library lines.
    int LogFlags() const { return logFlags_; }
    void SetLogFlags(int value);

    // An exception raised by OnLog (run for this call or for lines queued
    // before it on the main thread) or by writing the log file reaches the caller.
    void LogText(const void* sender, TLogLevel level, const std::string& msg);
    void LogFmt(const void* sender, TLogLevel level, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));

    // Routes the FFmpeg libraries' messages here; avutil must be bound.
    void HookAVLog();

  private:
    struct AutoCreate {};
    explicit TFFLogger(AutoCreate);
    friend TFFLogger& FFLogger();
    friend void AVLogCallback(void*, int, const char*, va_list) noexcept;

    struct Recorded {
        TLogEvent direct; // to call now, on the logging thread
        std::exception_ptr fileError;
    };

    bool Wanted(TLogLevel level) const { return !muted_ && level <= logLevel_; }
    void UpdateMuted(); // log lock held
    // Queues the line for the main thread or hands out the handler to call
    // directly, and writes the log file. Never waits for the main thread.
    Recorded Record(const TLogLine& line);
    static void LibraryLine(void* context, int level, const char* fmt, va_list args);
    // On the main thread, outside any delivery already running there: runs
    // OnLog for the queued lines. The first exception is raised after all
    // lines are delivered, or reported when raise is false.
    static void DeliverQueued(bool raise);

    std::atomic<bool> active_{true};
    std::atomic<bool> muted_{true};
    std::atomic<TLogLevel> logLevel_;
    std::atomic<int> logFlags_;
    std::atomic<bool> triggerEventInMainThread_{true};
    TLogEvent onLog_; // log lock
};

// The global logger; made on first use when no component made one.
TFFLogger& FFLogger();

// Keeps the first error that the libraries log on this thread while it lives
// (the message alone, without the "[name @ address]" of its context), so a
// failure can give the library's reason rather than an error code's text.
// Captures nest: the innermost one of the thread takes the lines.
class TLibraryErrorCapture {
  public:
    TLibraryErrorCapture();
    ~TLibraryErrorCapture();
    TLibraryErrorCapture(const TLibraryErrorCapture&) = delete;
    TLibraryErrorCapture& operator=(const TLibraryErrorCapture&) = delete;

    // The first error line; empty when none was logged.
    std::string FirstError() const;

  private:
    friend void AVLogCallback(void*, int, const char*, va_list) noexcept;
    void Add(const std::string& text);

    TLibraryErrorCapture* outer_;
    std::string text_;
};

// Drops the libraries' lines that this thread logs while it lives, error
// captures included: a trial whose failures the real attempt reports. Nests.
class TQuietLibraryLines {
  public:
    TQuietLibraryLines();
    ~TQuietLibraryLines();
    TQuietLibraryLines(const TQuietLibraryLines&) = delete;
    TQuietLibraryLines& operator=(const TQuietLibraryLines&) = delete;

  private:
    bool saved_;
};

// The callback that HookAVLog installs: called by the FFmpeg libraries on any
// thread. Nothing it meets passes back into the library.
void AVLogCallback(void* context, int level, const char* fmt, va_list args) noexcept;

} // namespace rvn
