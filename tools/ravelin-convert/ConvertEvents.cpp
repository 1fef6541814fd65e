/*
 * Formats each event as one text line and passes it to Line, which serialises the writers with a
 * lock and notes the first failed write.
 */
#include "ConvertEvents.h"

#include <cinttypes>

#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace rvn::convert {

void TEventPrinter::Progress(const TProgressInfo& e) {
    Line(StrFmt("progress task=%d file=%d frame=%d fps=%d q=%.1f kbps=%.1f size=%" PRId64 " time=%" PRId64
                " total=%" PRId64,
                e.TaskIndex, e.FileIndex, e.FrameNumber, e.FPS, e.Quality, e.BitRate, e.CurrentSize,
                e.CurrentDuration, e.TotalDuration));
}

void TEventPrinter::Terminate(const TTerminateInfo& e) {
    Line(StrFmt("terminate task=%d finished=%d exception=%d message=%s", e.TaskIndex, e.Finished ? 1 : 0,
                e.Exception ? 1 : 0, JsonString(e.ExceptionMsg).c_str()));
}

void TEventPrinter::Step(const char* name, int64_t afterMs) {
    Line(StrFmt("%s ms=%" PRId64, name, afterMs));
}

void TEventPrinter::Line(const std::string& line) {
    std::lock_guard guard(lock_);
    out_ << line << '\n';
    // Flushing here makes a broken output show at this line and not at a later one.
    out_.flush();
    // exchange returns the old value, so only the first failure queues the empty call.
    if (!out_ && !failed_.exchange(true)) QueueInMainThread([] {});
}

} // namespace rvn::convert
