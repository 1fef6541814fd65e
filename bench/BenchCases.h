#pragma once
// What the benchmark converts: its clip, made once with the ffmpeg tool, and
// the cases, each an output option string given alike to both programs.

#include <string>
#include <vector>

namespace rvn::bench {

struct TBenchCase {
    const char* Name;
    const char* OutputOptions;
    const char* Extension; // picks the output container
};

const std::vector<TBenchCase>& BenchCases();

// The clip in the folder (1280x720, 25 fps, 20 s, stereo 48 kHz, H.264 and AAC
// in MP4), made by the ffmpeg tool unless it is there already. Empty with the
// reason in error when it cannot be made.
std::string BenchClip(const std::string& ffmpeg, const std::string& folder, std::string& error);

// The option string as separate words, for the ffmpeg tool's command line.
std::vector<std::string> SplitWords(const std::string& options);

// Lines that say where the figures come from: processor, logical processors,
// load, the ffmpeg tool's version and the date.
std::string MachineDescription(const std::string& ffmpeg);

} // namespace rvn::bench
