#pragma once
// The one place where ravelin-convert prints the events of its tasks, one line
// each.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "converter/FFEncode.h"

namespace rvn::convert {

// Prints events from any thread, one whole line at a time. A line that
// cannot be written (its reader has gone) makes the run fail: the first such
// line wakes the main thread, which stops the tasks.
class TEventPrinter {
  public:
    explicit TEventPrinter(std::ostream& out) : out_(out) {}
    // progress task=T file=F frame=N fps=X q=Q kbps=K size=BYTES time=US total=US
    void Progress(const TProgressInfo& event);
    // terminate task=T finished=0|1 exception=0|1 message="TEXT", the text
    // quoted as a JSON string
    void Terminate(const TTerminateInfo& event);
    // pause ms=MS or resume ms=MS: a step of the schedule, MS after the start
    void Step(const char* name, int64_t afterMs);
    // Whether a line could not be written.
    bool Failed() const { return failed_; }

  private:
    void Line(const std::string& line);
    std::mutex lock_;
    std::ostream& out_;
    std::atomic<bool> failed_ = false;
};

} // namespace rvn::convert
