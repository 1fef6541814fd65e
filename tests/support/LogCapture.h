#pragma once
// Collects the logger's lines for one test and restores the logger afterwards.
// For test programs that link rvn_media.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/FFLog.h"

namespace rvn::test {

class LogCapture {
  public:
    LogCapture()
        : level_(FFLogger().LogLevel()), flags_(FFLogger().LogFlags()),
          inMainThread_(FFLogger().TriggerEventInMainThread()) {
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetLogLevel(TLogLevel::llDebug);
        // Every line, also one that repeats the last line of an earlier test.
        FFLogger().SetLogFlags(0);
        FFLogger().SetOnLog([this](const void*, int, TLogLevel level, const std::string& msg) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, msg});
        });
    }
    ~LogCapture() {
        FFLogger().SetOnLog(nullptr);
        FFLogger().SetLogLevel(level_);
        FFLogger().SetLogFlags(flags_);
        FFLogger().SetTriggerEventInMainThread(inMainThread_);
    }
    bool Has(TLogLevel level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.first == level && line.second == text) return true;
        return false;
    }
    // A line of that level holds text.
    bool HasContaining(TLogLevel level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.first == level && line.second.find(text) != std::string::npos) return true;
        return false;
    }

    // How many lines of that level hold text.
    int CountContaining(TLogLevel level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const auto& line : lines_)
            count += line.first == level && line.second.find(text) != std::string::npos;
        return count;
    }

  private:
    TLogLevel level_;
    int flags_;
    bool inMainThread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<TLogLevel, std::string>> lines_;
};

} // namespace rvn::test
