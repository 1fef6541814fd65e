#include "ConvertEvents.h"

#include <cinttypes>

#include "platform/Exception.h"

namespace rvn::convert {

void TEventPrinter::Progress(const TProgressEvent& e) {
    Line(StrFmt("progress task=%d file=%d frame=%d fps=%d q=%.1f kbps=%.1f size=%" PRId64 " time=%" PRId64
                " total=%" PRId64,
                e.TaskIndex, e.FileIndex, e.FrameNumber, e.FPS, e.Quality, e.BitRate, e.CurrentSize,
                e.CurrentDuration, e.TotalDuration));
}

void TEventPrinter::Terminate(const TTerminateEvent& e) {
    Line(StrFmt("terminate task=%d finished=%d exception=%d message=%s", e.TaskIndex, e.Finished ? 1 : 0,
                e.Exception ? 1 : 0, QuotedMessage(e.ExceptionMsg).c_str()));
}

void TEventPrinter::Line(const std::string& line) {
    std::lock_guard guard(lock_);
    out_ << line << '\n';
    out_.flush();
}

std::string QuotedMessage(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace rvn::convert
