#pragma once
// What ravelin-engine does: adds files to a compression engine, compresses
// them one after another with the given settings and reports each file.

#include <ostream>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace rvn::engine_tool {

struct TToolArgs {
    TComprParams Params;
    std::string DestFolder; // empty: beside each source
    std::vector<std::string> Files;
};

// Reads "--set Name=Value", "--dest FOLDER" and the files. False with the
// reason in error when the arguments are not of that form.
bool ParseArgs(const std::vector<std::string>& args, TToolArgs& parsed, std::string& error);

// Prints progress lines while each file converts, then one line per file:
// file index=N state=S result="PATH" size=BYTES error="TEXT" (the texts as
// JSON strings). Returns 0 when
// every file ended done, else 1. Runs the calls that the engine's events
// queue for the main thread, so it must be called on the main thread.
int CompressFiles(const TToolArgs& args, std::ostream& out, std::ostream& err);

} // namespace rvn::engine_tool
