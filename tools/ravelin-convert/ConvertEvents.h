#pragma once
// The one place where ravelin-convert prints the events of its tasks, one line
// each, whatever runs the tasks.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace rvn::convert {

// What a progress event carries.
struct TProgressEvent {
    int TaskIndex = 0;
    int FileIndex = 0; // -1 in the final report of a task
    int FrameNumber = 0;
    int FPS = 0;
    float Quality = 0;
    float BitRate = 0; // kbit/s
    int64_t CurrentSize = 0;
    int64_t CurrentDuration = 0; // microseconds
    int64_t TotalDuration = 0;   // microseconds
};

// What a terminate event carries.
struct TTerminateEvent {
    int TaskIndex = 0;
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
};

// Prints events from any thread, one whole line at a time.
class TEventPrinter {
  public:
    explicit TEventPrinter(std::ostream& out) : out_(out) {}
    // progress task=T file=F frame=N fps=X q=Q kbps=K size=BYTES time=US total=US
    void Progress(const TProgressEvent& event);
    // terminate task=T finished=0|1 exception=0|1 message="TEXT", the text
    // quoted as a JSON string
    void Terminate(const TTerminateEvent& event);

  private:
    void Line(const std::string& line);
    std::mutex lock_;
    std::ostream& out_;
};

} // namespace rvn::convert
