// ravelin-play-bench: plays 720p and 1080p clips at 1x headless with
// ravelin-play and with the ffplay tool, taking turns, and prints the frames
// shown and dropped and the CPU time per second played.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchCases.h"
#include "Measure.h"
#include "platform/DynLib.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

using namespace rvn::bench;

constexpr double kClipSeconds = 10;
constexpr double kOwnCpuTarget = 0.5; // of a core, at 1x

struct TClip {
    const char* Name;
    const char* Size;
};

const TClip kClips[] = {{"720p", "1280x720"}, {"1080p", "1920x1080"}};

// One run of one player: what it says about its frames and what it cost.
struct TPlayFigures {
    TMeasurement Run;
    long Shown = -1;     // ravelin-play only
    long Dropped = 0;    // after the start-up second
    long StartDrops = 0; // in the first second
    double OwnCpu = -1;  // ravelin-play: its own threads
    double DecodeCpu = -1;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number after "key=" in the last line that has it.
std::optional<double> LastValue(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key + "=");
    if (at == std::string::npos) return std::nullopt;
    size_t from = at + key.size() + 1;
    while (from < text.size() && text[from] == ' ')
        from++;
    try {
        return std::stod(text.substr(from));
    } catch (...) {
        return std::nullopt;
    }
}

std::string MakeClip(const std::string& ffmpeg, const std::string& folder, const TClip& clip,
                     std::string& error) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/play-" + clip.Name + "-30fps.mp4";
    if (std::filesystem::exists(path)) return path;
    const std::string temp = path + ".part.mp4";
    std::string output;
    const std::string duration = std::to_string(static_cast<int>(kClipSeconds));
    if (rvn::RunProcess({ffmpeg,
                         "-nostdin",
                         "-y",
                         "-loglevel",
                         "error",
                         "-f",
                         "lavfi",
                         "-i",
                         std::string("testsrc2=size=") + clip.Size + ":rate=30:duration=" + duration,
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=440:sample_rate=48000:duration=" + duration,
                         "-ac",
                         "2",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-pix_fmt",
                         "yuv420p",
                         "-g",
                         "60",
                         "-c:a",
                         "aac",
                         temp},
                        &output) != 0) {
        error = "the ffmpeg tool could not make the clip: " + output;
        return {};
    }
    std::filesystem::rename(temp, path);
    return path;
}

// ravelin-play, its lines into a file; `seconds` limits the play (0: to the end).
TPlayFigures RunOurs(const std::string& play, const std::string& clip, double seconds,
                     const std::string& work) {
    const std::string lines = work + "/lines.txt";
    std::string command = "'" + play + "' ";
    if (seconds > 0) command += "--duration " + std::to_string(seconds) + " ";
    command += "'" + clip + "' > '" + lines + "'";
    TPlayFigures f;
    f.Run = RunMeasured({"/bin/sh", "-c", command}, work + "/errors.txt");
    const std::string text = ReadFile(lines);
    f.Shown = static_cast<long>(LastValue(text, "shown").value_or(-1));
    f.Dropped = static_cast<long>(LastValue(text, "early").value_or(0) + LastValue(text, "late").value_or(0));
    f.OwnCpu = LastValue(text, "cpu_own").value_or(-1);
    f.DecodeCpu = LastValue(text, "cpu_decode").value_or(-1);
    return f;
}

// The ffplay tool on SDL's dummy drivers; its status line gives "fd=".
TPlayFigures RunTheirs(const std::string& ffplay, const std::string& clip, double seconds,
                       const std::string& work) {
    std::vector<std::string> argv{"/usr/bin/env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", ffplay,
                                  "-autoexit",    "-hide_banner"};
    if (seconds > 0) {
        argv.push_back("-t");
        argv.push_back(std::to_string(seconds));
    }
    argv.push_back(clip);
    TPlayFigures f;
    f.Run = RunMeasured(argv, work + "/errors.txt");
    f.Dropped = static_cast<long>(LastValue(ReadFile(work + "/errors.txt"), "fd").value_or(-1));
    return f;
}

void PrintRow(const char* who, const TPlayFigures& f) {
    std::printf(
        "  %-14s wall %6.2f s  cpu %6.2f s (%.3f per s played)  shown %5ld  dropped %3ld (start-up %ld)", who,
        f.Run.Seconds, f.Run.CpuSeconds, f.Run.CpuSeconds / kClipSeconds, f.Shown, f.Dropped, f.StartDrops);
    if (f.OwnCpu >= 0)
        std::printf("  own %.2f s (%.3f of a core)  decode %.2f s", f.OwnCpu, f.OwnCpu / kClipSeconds,
                    f.DecodeCpu);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string ffplay = "ffplay", ffmpeg = "ffmpeg", play = rvn::ExecutableDir() + "ravelin-play";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--runs" && rvn::ParseInt(value).value_or(0) > 0)
            runs = *rvn::ParseInt(value);
        else if (option == "--ffplay")
            ffplay = value;
        else if (option == "--play")
            play = value;
        else {
            std::cerr << "usage: ravelin-play-bench [--runs N] [--ffplay PATH] [--play PATH]\n";
            return 2;
        }
    }
    std::string work = (std::filesystem::temp_directory_path() / "ravelin-play-bench-XXXXXX").string();
    if (!::mkdtemp(work.data())) return 2;
    std::printf("ravelin-play-bench: ravelin-play against the ffplay tool at 1x, headless, %d runs each, "
                "taking turns\n%s\n",
                runs, MachineDescription(ffmpeg).c_str());
    bool met = true;
    for (const TClip& c : kClips) {
        std::string error;
        const std::string clip = MakeClip(ffmpeg, RAVELIN_BENCH_MEDIA, c, error);
        if (clip.empty()) {
            std::cerr << error << "\n";
            return 2;
        }
        std::printf("\n%s: %s, 30 fps, %.0f s, H.264 + AAC\n", c.Name, c.Size, kClipSeconds);
        for (int run = 0; run < runs; run++) {
            for (int side = 0; side < 2; side++) {
                const bool oursNow = (side == 0) == (run % 2 == 0);
                // The first second alone gives the start-up drops.
                TPlayFigures start =
                    oursNow ? RunOurs(play, clip, 1, work) : RunTheirs(ffplay, clip, 1, work);
                TPlayFigures whole =
                    oursNow ? RunOurs(play, clip, 0, work) : RunTheirs(ffplay, clip, 0, work);
                whole.StartDrops = start.Dropped;
                whole.Dropped = std::max(0L, whole.Dropped - start.Dropped);
                PrintRow(oursNow ? "ravelin-play" : "ffplay", whole);
                if (oursNow) met = met && whole.Dropped == 0 && whole.OwnCpu / kClipSeconds < kOwnCpuTarget;
            }
        }
    }
    std::printf(
        "\ntargets at 1x (no frame dropped after the first second, own threads under %.1f of a core): %s\n",
        kOwnCpuTarget, met ? "met" : "NOT MET");
    std::filesystem::remove_all(work);
    return met ? 0 : 1;
}
