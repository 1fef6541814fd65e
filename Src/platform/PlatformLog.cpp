#include "platform/PlatformLog.h"

#include <cstdio>
#include <mutex>

namespace rvn {

namespace {
std::mutex sinkLock;
std::function<void(const std::string&)> sink;
} // namespace

void PlatformLog(const std::string& text) {
    std::lock_guard guard(sinkLock);
    if (sink)
        sink(text);
    else
        std::fprintf(stderr, "ravelin: %s\n", text.c_str());
}

std::function<void(const std::string&)> SetPlatformLogSink(std::function<void(const std::string&)> newSink) {
    std::lock_guard guard(sinkLock);
    std::swap(sink, newSink);
    return newSink;
}

} // namespace rvn
