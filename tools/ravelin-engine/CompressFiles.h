#pragma once
// What ravelin-engine does: adds files to a compression engine, compresses
// them in one run of every file with the given settings and reports each file.

#include <ostream>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace rvn::engine_tool {

struct TToolArgs {
    TComprParams Params = DefaultComprParams();
    std::string WatermarkImage; // the picture that Watermark overlays
    std::string DestFolder;     // empty: beside each source
    int StopAfterMs = -1;       // stop the run this long after its start; -1 never
    bool Help = false;
    std::vector<std::string> Files;
};

// The usage text, for --help and for arguments that are not understood.
std::string Usage();

// Reads "--set Name=Value" (every field of a compression profile, and
// WatermarkImage=PATH), "--dest FOLDER", "--stop-after MS", "--help" and the
// files. False with the reason in error when the arguments are not of that form.
bool ParseArgs(const std::vector<std::string>& args, TToolArgs& parsed, std::string& error);

// Prints progress lines while the files convert, the run's end
// (run status=S queued=N done=N failed=N: failed counts the files of the
// run that ended in error), then one line per file:
// file index=N state=S result="PATH" size=BYTES error="TEXT" (the texts as
// JSON strings). Returns 0 when
// every file ended done, else 1. Runs the calls that the engine's events
// queue for the main thread, so it must be called on the main thread.
int CompressFiles(const TToolArgs& args, std::ostream& out, std::ostream& err);

} // namespace rvn::engine_tool
