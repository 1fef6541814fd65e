#include "platform/PlatformLog.h"

#include <cstdio>
#include <mutex>

namespace rvn {

namespace {

struct TLogSink {
    std::mutex lock;
    std::function<void(const std::string&)> sink;
};

// Never destroyed: a thread nobody joins may log while the process exits.
TLogSink& Sink() {
    static TLogSink* const instance = new TLogSink;
    return *instance;
}

} // namespace

void PlatformLog(const std::string& text) {
    TLogSink& s = Sink();
    std::lock_guard guard(s.lock);
    if (s.sink)
        s.sink(text);
    else
        std::fprintf(stderr, "ravelin: %s\n", text.c_str());
}

std::function<void(const std::string&)> SetPlatformLogSink(std::function<void(const std::string&)> newSink) {
    TLogSink& s = Sink();
    std::lock_guard guard(s.lock);
    std::swap(s.sink, newSink);
    return newSink;
}

} // namespace rvn
