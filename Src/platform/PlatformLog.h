#pragma once
// Notes of the platform layer (a missing system service, a failed save) for the
// program's log. Until the application routes them elsewhere they go to stderr.

#include <functional>
#include <string>

namespace rvn {

void PlatformLog(const std::string& text);

// Routes the notes to sink; an empty function restores stderr. Returns the
// previous sink. Set it before other threads start logging.
std::function<void(const std::string&)> SetPlatformLogSink(std::function<void(const std::string&)> sink);

} // namespace rvn
