#include "media/FFLog.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "media/AVUtilStubs.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace rvn {
namespace {

// The names of the levels, in their order.
constexpr const char* LevelNames[] = {"Quiet",   "Panic", "Fatal",   "Error",
                                      "Warning", "Info",  "Verbose", "Debug"};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Process-wide state. Lock order: creation lock, callback lock, log lock. No
// lock is held while OnLog runs or while anything waits for the main thread.
struct LogShared {
    std::mutex creationLock; // making and registering loggers
    std::atomic<TFFLogger*> current{nullptr};
    TFFLogger* autoCreated = nullptr; // creation lock

    std::mutex callbackLock; // library lines: the repeat state
    std::string previousLine;
    int repeatCount = 0;

    std::mutex logLock; // everything below, and the loggers' OnLog
    std::string logFileName;
    bool logToFile = false;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::deque<std::pair<const TFFLogger*, TLogLine>> queue; // lines waiting for the main thread
    bool deliveryQueued = false; // a DeliverQueued call waits in the main-thread queue
};

LogShared& Shared() {
    static LogShared shared;
    return shared;
}

// The FFmpeg level and flags, as the libraries would keep them; they outlive loggers.
std::atomic<int> gAVLevel{AV_LOG_INFO};
std::atomic<int> gAVFlags{AV_LOG_SKIP_REPEATED};

// A library message without a final line feed waits here for the rest of its line.
thread_local std::string tPendingText;
// The capture that takes this thread's library errors.
thread_local TLibraryErrorCapture* tErrorCapture = nullptr;
// Set while the thread's library lines are dropped (TQuietLibraryLines).
thread_local bool tQuietLines = false;
// Set on the main thread while it runs OnLog for queued lines.
thread_local bool tDelivering = false;

int CurrentThreadId() {
    return static_cast<int>(::gettid());
}

std::string Trim(const std::string& text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

const char* ItemName(void* context) {
    const AVClass* avClass = *static_cast<const AVClass* const*>(context);
    const char* name = avClass->item_name ? avClass->item_name(context) : avClass->class_name;
    return name ? name : "";
}

// "[name @ address] " of a logging context, after that of its parent when it has one.
std::string ContextPrefix(void* context) {
    const AVClass* avClass = *static_cast<const AVClass* const*>(context);
    if (!avClass) return {};
    std::string prefix;
    if (avClass->parent_log_context_offset) {
        void* parent =
            *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + avClass->parent_log_context_offset);
        if (parent && *static_cast<const AVClass* const*>(parent))
            prefix = StrFmt("[%s @ %p] ", ItemName(parent), parent);
    }
    return prefix + StrFmt("[%s @ %p] ", ItemName(context), context);
}

std::string LogFileLine(const TLogLine& line) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return StrFmt("%02d:%02d:%02d %03d [%.8X] %s: %s\r\n", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000), static_cast<unsigned>(line.threadId),
                  LogLevelName(line.level), line.text.c_str());
}

// Log lock held. The file opens on the first line and stays open until its
// name or switch changes.
void WriteLogFile(LogShared& s, const TLogLine& line) {
    if (!s.file) {
        s.file.reset(std::fopen(s.logFileName.c_str(), "ab"));
        if (!s.file)
            RaiseFmt("Cannot open log file \"%s\": %s", s.logFileName.c_str(),
                     SysErrorMessage(errno).c_str());
    }
    const std::string text = LogFileLine(line);
    if (std::fwrite(text.data(), 1, text.size(), s.file.get()) != text.size() ||
        std::fflush(s.file.get()) != 0)
        RaiseFmt("Cannot write log file \"%s\": %s", s.logFileName.c_str(), SysErrorMessage(errno).c_str());
}

// Callback lock held. Folds a library line that repeats the previous one:
// false when it is only counted. Otherwise the held repeats go out first
// through deliver: once more for a count of 2, as one counted line above that.
template <class Deliver>
bool PassRepeats(LogShared& s, const std::string& line, bool skipRepeated, Deliver&& deliver) {
    if (skipRepeated && !line.empty() && line.back() == '\n' && line == s.previousLine) {
        ++s.repeatCount;
        return false;
    }
    if (s.repeatCount > 2)
        deliver(StrFmt("%s (repeated %d times)", Trim(s.previousLine).c_str(), s.repeatCount));
    else if (s.repeatCount == 2)
        deliver(Trim(s.previousLine));
    s.repeatCount = 0;
    if (skipRepeated) s.previousLine = line;
    return true;
}

} // namespace

int LogLevelToAV(TLogLevel level) {
    return (static_cast<int>(level) - 1) * 8;
}

TLogLevel AVToLogLevel(int avLevel) {
    if (avLevel < 0) return TLogLevel::llQuiet;
    return static_cast<TLogLevel>(std::min(avLevel / 8 + 1, static_cast<int>(TLogLevel::llDebug)));
}

const char* LogLevelName(TLogLevel level) {
    return LevelNames[static_cast<int>(level)];
}

std::string LogLevelOptionName(TLogLevel level) {
    return LowerAscii(LogLevelName(level));
}

std::optional<TLogLevel> LogLevelOfOptionName(std::string_view name) {
    for (size_t level = 0; level < std::size(LevelNames); ++level)
        if (name == LogLevelOptionName(static_cast<TLogLevel>(level))) return static_cast<TLogLevel>(level);
    return std::nullopt;
}

TFFLogger::TFFLogger(AutoCreate) : logLevel_(AVToLogLevel(gAVLevel)), logFlags_(gAVFlags.load()) {}

TFFLogger::TFFLogger() : TFFLogger(AutoCreate{}) {
    LogShared& s = Shared();
    std::lock_guard creating(s.creationLock);
    TFFLogger* existing = s.current;
    if (existing && existing != s.autoCreated)
        throw Exception("Allow creating only one instance of TFFLogger.");
    std::scoped_lock guard(s.callbackLock, s.logLock);
    s.current = this;
    UpdateMuted(); // the log file settings are process-wide and may be set already
}

TFFLogger::~TFFLogger() {
    LogShared& s = Shared();
    std::scoped_lock guard(s.callbackLock, s.logLock);
    if (s.current != this) return;
    s.current = nullptr;
    s.queue.clear();
    s.file.reset();
}

TFFLogger& FFLogger() {
    LogShared& s = Shared();
    if (TFFLogger* logger = s.current) return *logger;
    std::lock_guard creating(s.creationLock);
    if (TFFLogger* logger = s.current) return *logger;
    // Never freed: a worker may still log while the process ends.
    if (!s.autoCreated) s.autoCreated = new TFFLogger(TFFLogger::AutoCreate{});
    std::scoped_lock guard(s.callbackLock, s.logLock);
    s.current = s.autoCreated;
    s.autoCreated->UpdateMuted();
    return *s.autoCreated;
}

void TFFLogger::UpdateMuted() {
    const LogShared& s = Shared();
    muted_ = !(active_ && (onLog_ || (s.logToFile && !s.logFileName.empty())));
}

void TFFLogger::SetActive(bool value) {
    std::lock_guard guard(Shared().logLock);
    active_ = value;
    UpdateMuted();
}

void TFFLogger::SetLogLevel(TLogLevel value) {
    logLevel_ = value;
    gAVLevel = LogLevelToAV(value);
    if (av_log_set_level) av_log_set_level(gAVLevel);
}

std::string TFFLogger::LogFile() const {
    std::lock_guard guard(Shared().logLock);
    return Shared().logFileName;
}

void TFFLogger::SetLogFile(const std::string& value) {
    LogShared& s = Shared();
    std::lock_guard guard(s.logLock);
    s.logFileName = value;
    s.file.reset();
    UpdateMuted();
}

bool TFFLogger::LogToFile() const {
    std::lock_guard guard(Shared().logLock);
    return Shared().logToFile;
}

void TFFLogger::SetLogToFile(bool value) {
    LogShared& s = Shared();
    std::lock_guard guard(s.logLock);
    s.logToFile = value;
    s.file.reset();
    UpdateMuted();
}

TLogEvent TFFLogger::OnLog() const {
    std::lock_guard guard(Shared().logLock);
    return onLog_;
}

void TFFLogger::SetOnLog(TLogEvent handler) {
    std::lock_guard guard(Shared().logLock);
    onLog_ = std::move(handler);
    UpdateMuted();
}

void TFFLogger::SetLogFlags(int value) {
    logFlags_ = value;
    gAVFlags = value;
    if (av_log_set_flags) av_log_set_flags(value);
}

TFFLogger::Recorded TFFLogger::Record(const TLogLine& line) {
    LogShared& s = Shared();
    Recorded result;
    bool wakeMainThread = false;
    {
        std::lock_guard guard(s.logLock);
        if (muted_) return result;
        if (onLog_ && triggerEventInMainThread_) {
            s.queue.emplace_back(this, line);
            wakeMainThread = !IsMainThread() && !std::exchange(s.deliveryQueued, true);
        } else if (onLog_) {
            result.direct = onLog_;
        }
        if (s.logToFile && !s.logFileName.empty()) {
            try {
                WriteLogFile(s, line);
            } catch (...) {
                result.fileError = std::current_exception();
            }
        }
    }
    if (wakeMainThread) QueueInMainThread([] { DeliverQueued(false); });
    return result;
}

void TFFLogger::DeliverQueued(bool raise) {
    if (tDelivering || !IsMainThread()) return;
    LogShared& s = Shared();
    tDelivering = true;
    std::exception_ptr firstError;
    for (;;) {
        TLogLine line;
        TLogEvent handler;
        {
            std::lock_guard guard(s.logLock);
            if (s.queue.empty()) {
                s.deliveryQueued = false;
                break;
            }
            auto [logger, queued] = std::move(s.queue.front());
            s.queue.pop_front();
            // A logger that stepped aside since has no say any more.
            if (logger == s.current) handler = logger->onLog_;
            line = std::move(queued);
        }
        if (!handler) continue;
        try {
            handler(line.sender, line.threadId, line.level, line.text);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    tDelivering = false;
    if (!firstError) return;
    if (raise) std::rethrow_exception(firstError);
    ReportException("Logging failed", firstError);
}

void TFFLogger::LogText(const void* sender, TLogLevel level, const std::string& msg) {
    if (!Wanted(level)) return;
    const TLogLine line{sender, CurrentThreadId(), level, msg};
    Recorded recorded = Record(line);
    if (recorded.direct) recorded.direct(line.sender, line.threadId, line.level, line.text);
    DeliverQueued(true);
    if (recorded.fileError) std::rethrow_exception(recorded.fileError);
}

void TFFLogger::LogFmt(const void* sender, TLogLevel level, const char* fmt, ...) {
    if (!Wanted(level)) return;
    va_list args;
    va_start(args, fmt);
    const std::string text = StrFmtV(fmt, args);
    va_end(args);
    LogText(sender, level, text);
}

void TFFLogger::HookAVLog() {
    if (!av_log_set_callback || !av_log_set_level) throw Exception("HookAVLog: avutil is not loaded");
    av_log_set_callback(&AVLogCallback);
    if (av_log_set_flags) av_log_set_flags(logFlags_);
    av_log_set_level(LogLevelToAV(logLevel_));
}

void TFFLogger::LibraryLine(void* context, int level, const char* fmt, va_list args) {
    LogShared& s = Shared();
    const TLogLevel logLevel = AVToLogLevel(level);
    const int threadId = CurrentThreadId();
    std::vector<std::pair<TLogEvent, TLogLine>> direct;
    std::exception_ptr fileError;
    TFFLogger* logger = nullptr;
    const auto deliver = [&](std::string text) {
        TLogLine line{logger, threadId, logLevel, std::move(text)};
        Recorded recorded = logger->Record(line);
        if (recorded.direct) direct.emplace_back(std::move(recorded.direct), std::move(line));
        if (recorded.fileError && !fileError) fileError = recorded.fileError;
    };
    {
        // Held to the end of the assembly, it also keeps the logger alive.
        std::lock_guard guard(s.callbackLock);
        logger = s.current;
        if (!logger || logger->muted_) return;
        std::string line = context && tPendingText.empty() ? ContextPrefix(context) : std::string();
        line += StrFmtV(fmt, args);

        const bool skipRepeated = (logger->logFlags_ & AV_LOG_SKIP_REPEATED) != 0;
        if (!PassRepeats(s, line, skipRepeated, deliver)) return;
        tPendingText += line;
        for (size_t end; (end = tPendingText.find('\n')) != std::string::npos;) {
            std::string text = tPendingText.substr(0, end);
            tPendingText.erase(0, end + 1);
            deliver(std::move(text));
        }
    }
    for (auto& [handler, line] : direct) {
        try {
            handler(line.sender, line.threadId, line.level, line.text);
        } catch (...) {
            ReportException("Logging failed", std::current_exception());
        }
    }
    DeliverQueued(false);
    if (fileError) std::rethrow_exception(fileError);
}

void AVLogCallback(void* context, int level, const char* fmt, va_list args) noexcept {
    if (tQuietLines) return;
    // A level may carry a colour in its second byte (AV_LOG_C).
    if (level >= 0) level &= 0xff;
    if (tErrorCapture && level <= AV_LOG_ERROR) {
        va_list copy;
        va_copy(copy, args);
        try {
            tErrorCapture->Add(StrFmtV(fmt, copy));
        } catch (...) {
            ReportException("Logging failed", std::current_exception());
        }
        va_end(copy);
    }
    if (level > gAVLevel) return;
    try {
        TFFLogger::LibraryLine(context, level, fmt, args);
    } catch (...) {
        ReportException("Logging failed", std::current_exception());
    }
}

TQuietLibraryLines::TQuietLibraryLines() : saved_(tQuietLines) {
    tQuietLines = true;
}

TQuietLibraryLines::~TQuietLibraryLines() {
    tQuietLines = saved_;
}

TLibraryErrorCapture::TLibraryErrorCapture() : outer_(tErrorCapture) {
    tErrorCapture = this;
}

TLibraryErrorCapture::~TLibraryErrorCapture() {
    tErrorCapture = outer_;
}

void TLibraryErrorCapture::Add(const std::string& text) {
    // A line may come in parts; only the first line is kept.
    if (text_.find('\n') == std::string::npos) text_ += text;
}

std::string TLibraryErrorCapture::FirstError() const {
    std::string line = text_.substr(0, text_.find('\n'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

} // namespace rvn
