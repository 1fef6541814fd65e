#pragma once
// The command line of ravelin-play.

#include "player/FFPlay.h"

#include <optional>
#include <string>
#include <vector>

namespace rvn::play {

// A picture to save once playback has reached a position.
struct TPictureRequest {
    double AtSeconds = 0;
    std::string File; // a .bmp
};

struct TPlaySettings {
    std::string File;
    std::optional<std::pair<int, int>> Window; // WxH: play into a host widget under X
    bool Paused = false;
    std::optional<double> SeekSeconds;
    double Speed = 1.0;
    std::optional<TSyncType> SyncType;
    int Volume = 128;
    bool Mute = false;
    bool NoAudio = false;
    bool Sound = false;                        // the system's default audio driver
    double Aspect = 0;                         // forced display aspect ratio, 0 the stream's own
    std::string AudioOut;                      // a .wav written by SDL's disk driver
    std::optional<TPictureRequest> Snapshot;   // the decoded picture
    std::optional<TPictureRequest> Screenshot; // the shown surface, borders included
    std::optional<double> DurationSeconds;
    std::optional<int> ReadTimeoutMs;
    std::string LogLevel = "warning";
    int Cycles = 1;
    bool Help = false;
};

// The settings, or nullopt with the reason in error.
std::optional<TPlaySettings> ParseArguments(const std::vector<std::string>& args, std::string& error);

// The place of a --loglevel name in the order quiet, panic, fatal, error,
// warning, info, verbose, debug (the order of the log's levels); -1 unknown.
int LogLevelIndex(const std::string& name);

// The usage line and what each option does.
std::string HelpText();

} // namespace rvn::play
