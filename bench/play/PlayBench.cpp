// ravelin-play-bench: plays 720p and 1080p clips at 1x headless with
// ravelin-play and with the ffplay tool, taking turns, and prints the frames
// shown and dropped and the CPU time per second played.

#include <chrono>
#include <cmath>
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

// Seconds in each clip. MakeClip passes it to ffmpeg, and PrintRow and main divide CPU time by it.
// BenchDiskAudio divides by it too, while its tone is requested with a literal duration=10, so the
// two have to change together. Clips already on disk are reused and keep their old length.
constexpr double kClipSeconds = 10;
constexpr double kOwnCpuTarget = 0.5;   // of a core, at 1x
constexpr double kLateDropTarget = 2.0; // percent of the pictures, at 0.5x to 2x
// 25 fps times 10 s, matching the clip that BenchSpeeds requests. It is the base of the late
// percentage, so 5 late pictures are exactly 2.0 % and still pass, while 6 are 2.4 % and miss the
// target.
constexpr double kSpeedClipPictures = 250;
constexpr double kRealTimeTolerance = 0.03; // disk audio against the wall clock

// Name becomes part of the clip's file name, and Size goes unchanged into the testsrc2 source, so
// it must keep ffmpeg's WIDTHxHEIGHT form.
struct TClip {
    const char* Name;
    const char* Size;
};

const TClip kClips[] = {{"720p", "1280x720"}, {"1080p", "1920x1080"}};

// One run of one player: what it says about its frames and what it cost.
struct TPlayFigures {
    // Filled by RunMeasured with the wall and CPU seconds of the whole command.
    TMeasurement Run;
    // -1 means that no count was found in the output. Rows of ffplay keep it, as RunTheirs never
    // sets it.
    long Shown = -1;     // ravelin-play only
    // RunOurs and RunTheirs put the drops of their whole run here. Only main takes the start-up
    // drops off.
    long Dropped = 0;    // after the start-up second
    // Set by main from a separate one-second run, not by the run that the other figures describe.
    long StartDrops = 0; // in the first second
    // Negative means not reported, and PrintRow then leaves out the own and decode columns.
    double OwnCpu = -1;  // ravelin-play: its own threads
    double DecodeCpu = -1;
};

// A file that cannot be opened gives an empty string, which LastValue then treats as having no
// key.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number after "key=" in the last line that has it.
std::optional<double> LastValue(const std::string& text, const std::string& key) {
    // The search runs from the end because a player may print the same key many times, and ffplay
    // rewrites its status line in place. With "fd=   1" followed later by "fd=   3" the result is
    // 3.
    const size_t at = text.rfind(key + "=");
    if (at == std::string::npos) return std::nullopt;
    size_t from = at + key.size() + 1;
    // ffplay pads its numbers, so there can be spaces between the "=" and the digits.
    while (from < text.size() && text[from] == ' ')
        from++;
    try {
        // stod reads as far as the text looks like a number and ignores the rest, so "12 late=3"
        // gives 12. It throws when there is no number or when the value is out of range, and both
        // cases become nullopt.
        return std::stod(text.substr(from));
    } catch (...) {
        return std::nullopt;
    }
}

// Returns the path of the clip, or an empty string with the reason in error. A clip that exists is
// returned without a look at its content, so new encoder settings take effect only under a new
// file name or after the old file is deleted.
std::string MakeClip(const std::string& ffmpeg, const std::string& folder, const TClip& clip,
                     std::string& error) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/play-" + clip.Name + "-30fps.mp4";
    if (std::filesystem::exists(path)) return path;
    // ffmpeg writes under a temporary name and the file is renamed only after success, so an
    // interrupted run never leaves a half-written clip that the exists test above would accept.
    // The name still ends in .mp4 because ffmpeg picks the container from the extension, and -y
    // overwrites a leftover.
    const std::string temp = path + ".part.mp4";
    std::string output;
    // The cast gives "10", where to_string on the double would give "10.000000".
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
    // The command goes through a shell because standard output has to be redirected into a file.
    // The single quotes keep paths with spaces in one piece.
    std::string command = "'" + play + "' ";
    if (seconds > 0) command += "--duration " + std::to_string(seconds) + " ";
    command += "'" + clip + "' > '" + lines + "'";
    TPlayFigures f;
    f.Run = RunMeasured({"/bin/sh", "-c", command}, work + "/errors.txt");
    const std::string text = ReadFile(lines);
    // A missing key gives -1, to tell "no figure" from a run that showed 0 pictures.
    f.Shown = static_cast<long>(LastValue(text, "shown").value_or(-1));
    // Early and late drops both count here. BenchSpeeds is the place where they are kept apart.
    f.Dropped = static_cast<long>(LastValue(text, "early").value_or(0) + LastValue(text, "late").value_or(0));
    f.OwnCpu = LastValue(text, "cpu_own").value_or(-1);
    f.DecodeCpu = LastValue(text, "cpu_decode").value_or(-1);
    return f;
}

// The ffplay tool on SDL's dummy drivers; its status line gives "fd=".
TPlayFigures RunTheirs(const std::string& ffplay, const std::string& clip, double seconds,
                       const std::string& work) {
    // env sets the two SDL variables for ffplay alone and leaves the bench's own environment as it
    // is. Without -autoexit ffplay would stay open after the last picture and the run would not
    // end.
    std::vector<std::string> argv{"/usr/bin/env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", ffplay,
                                  "-autoexit",    "-hide_banner"};
    if (seconds > 0) {
        argv.push_back("-t");
        argv.push_back(std::to_string(seconds));
    }
    argv.push_back(clip);
    TPlayFigures f;
    f.Run = RunMeasured(argv, work + "/errors.txt");
    // ffplay writes its status line to standard error, so the count is read from the errors file
    // and not from standard output.
    f.Dropped = static_cast<long>(LastValue(ReadFile(work + "/errors.txt"), "fd").value_or(-1));
    return f;
}

// Both CPU shares divide by the clip's length and not by the wall time, so 1.2 s of CPU prints as
// 0.120 per second played even if the player took longer to start or stop.
void PrintRow(const char* who, const TPlayFigures& f) {
    std::printf(
        "  %-14s wall %6.2f s  cpu %6.2f s (%.3f per s played)  shown %5ld  dropped %3ld (start-up %ld)", who,
        f.Run.Seconds, f.Run.CpuSeconds, f.Run.CpuSeconds / kClipSeconds, f.Shown, f.Dropped, f.StartDrops);
    if (f.OwnCpu >= 0)
        std::printf("  own %.2f s (%.3f of a core)  decode %.2f s", f.OwnCpu, f.OwnCpu / kClipSeconds,
                    f.DecodeCpu);
    std::printf("\n");
    // Shows each row as soon as it is measured, also when standard output is a pipe or a file and
    // therefore fully buffered.
    std::fflush(stdout);
}

// A clip made once by the ffmpeg tool from its lavfi sources.
std::string MakeLavfiClip(const std::string& ffmpeg, const std::string& name,
                          const std::vector<std::string>& arguments, std::string& error) {
    const std::string folder = RAVELIN_BENCH_MEDIA;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    if (std::filesystem::exists(path)) return path;
    // The extension is repeated at the end so that ffmpeg still recognises the format:
    // "play-tone-44100.wav" is first written as "play-tone-44100.wav.part.wav".
    const std::string temp = path + ".part" + std::filesystem::path(name).extension().string();
    std::vector<std::string> argv{ffmpeg, "-v", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(temp);
    std::string output;
    if (rvn::RunProcess(argv, &output) != 0) {
        error = "the ffmpeg tool could not make " + name + ": " + output;
        return {};
    }
    std::filesystem::rename(temp, path);
    return path;
}

// ravelin-play's lines with the wall time (s) at which each came.
std::vector<std::pair<double, std::string>> TimedLines(const std::string& command) {
    std::vector<std::pair<double, std::string>> lines;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return lines;
    // The steady clock does not jump when the system time is adjusted in the middle of a play.
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    // The stored text keeps its newline, and a line longer than 4095 characters would arrive as
    // several entries.
    while (std::fgets(buffer, sizeof(buffer), pipe))
        lines.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           buffer);
    ::pclose(pipe);
    return lines;
}

// Pictures dropped late at other speeds: a 320x240 25 fps clip of 10 s.
bool BenchSpeeds(const std::string& play, const std::string& ffmpeg, int runs) {
    std::string error;
    const std::string clip =
        MakeLavfiClip(ffmpeg, "play-320x240-25fps.mp4",
                      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                       "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                      error);
    if (clip.empty()) {
        std::cerr << error << "\n";
        return false;
    }
    std::printf("\nspeeds: 320x240, 25 fps, 10 s (250 pictures), H.264 + AAC\n");
    bool met = true;
    for (const double speed : {0.5, 1.0, 2.0})
        for (int run = 0; run < runs; run++) {
            const auto lines =
                TimedLines("'" + play + "' --speed " + std::to_string(speed) + " '" + clip + "'");
            // Only the last line is searched, so the player has to put its totals there.
            const std::string last = lines.empty() ? std::string() : lines.back().second;
            const long shown = static_cast<long>(LastValue(last, "shown").value_or(-1));
            const long early = static_cast<long>(LastValue(last, "early").value_or(-1));
            const long late = static_cast<long>(LastValue(last, "late").value_or(-1));
            const double percent = 100.0 * late / kSpeedClipPictures;
            std::printf("  x%.1f  shown %3ld  early %3ld  late %3ld (%.1f %%)  wall %.2f s\n", speed, shown,
                        early, late, percent, lines.empty() ? 0.0 : lines.back().first);
            std::fflush(stdout);
            // A missing count is -1, which would come out as -0.4 % and pass the limit, hence the
            // separate test for late >= 0. Early drops are printed but do not count against the
            // target.
            met = met && late >= 0 && percent <= kLateDropTarget;
        }
    return met;
}

// SDL's disk audio device against real time: a 10 s tone written at 44.1 and
// 48 kHz; the wall time from "play" to "end" over the sound's length.
bool BenchDiskAudio(const std::string& play, const std::string& ffmpeg, const std::string& work) {
    std::printf("\ndisk audio (--audio-out): 10 s of 440 Hz, wall time from play to end over 10 s\n");
    bool met = true;
    for (const int rate : {44100, 48000}) {
        std::string error;
        const std::string clip = MakeLavfiClip(
            ffmpeg, "play-tone-" + std::to_string(rate) + ".wav",
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=10",
             "-ac", "2", "-c:a", "pcm_s16le"},
            error);
        if (clip.empty()) {
            std::cerr << error << "\n";
            return false;
        }
        // The output goes to the same tone.wav in the work folder for both rates, and only the
        // timing of the state lines is used.
        const auto lines = TimedLines("'" + play + "' --audio-out '" + work + "/tone.wav' '" + clip + "'");
        double played = -1, ended = -1;
        for (const auto& [at, line] : lines) {
            // rfind with position 0 matches only at the start of the line. If a state comes more
            // than once, the last one wins.
            if (line.rfind("state name=play", 0) == 0) played = at;
            if (line.rfind("state name=end", 0) == 0) ended = at;
        }
        // Play at 0.2 s and end at 10.3 s give 10.1 / 10 = 1.01, which is inside the 3 %. If
        // either state is missing the ratio is 0, which is 1.0 away from real time and so fails.
        const double ratio = played >= 0 && ended > played ? (ended - played) / kClipSeconds : 0;
        std::printf("  %d Hz  real-time ratio %.4f\n", rate, ratio);
        std::fflush(stdout);
        met = met && std::abs(ratio - 1.0) <= kRealTimeTolerance;
    }
    return met;
}

} // namespace

// Returns 0 when all targets are met, 1 when one is missed, and 2 when the arguments are wrong or
// the work folder or a main clip cannot be made.
int main(int argc, char** argv) {
    int runs = 3;
    std::string ffplay = "ffplay", ffmpeg = "ffmpeg", play = rvn::ExecutableDir() + "ravelin-play";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        // A count that is not a number, or is below 1, fails this test and matches no other
        // option, so it ends in the usage text.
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
    // mkdtemp replaces the six X characters in place, so work holds the real folder name
    // afterwards and has to be a writable buffer.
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
                // Swaps the order on every second run: ravelin-play, ffplay, then ffplay,
                // ravelin-play. Neither player always goes first, so warm caches or a heating
                // processor do not favour one side.
                const bool oursNow = (side == 0) == (run % 2 == 0);
                // The first second alone gives the start-up drops.
                TPlayFigures start =
                    oursNow ? RunOurs(play, clip, 1, work) : RunTheirs(ffplay, clip, 1, work);
                TPlayFigures whole =
                    oursNow ? RunOurs(play, clip, 0, work) : RunTheirs(ffplay, clip, 0, work);
                whole.StartDrops = start.Dropped;
                // The two figures come from separate runs, so the short one can have more drops
                // than the whole one. 3 and 2 give 1, while 1 and 2 give 0 instead of a negative
                // count.
                whole.Dropped = std::max(0L, whole.Dropped - start.Dropped);
                PrintRow(oursNow ? "ravelin-play" : "ffplay", whole);
                // Only ravelin-play is held to the targets; the ffplay rows are there for
                // comparison.
                if (oursNow) met = met && whole.Dropped == 0 && whole.OwnCpu / kClipSeconds < kOwnCpuTarget;
            }
        }
    }
    std::printf(
        "\ntargets at 1x (no frame dropped after the first second, own threads under %.1f of a core): %s\n",
        kOwnCpuTarget, met ? "met" : "NOT MET");
    // Both results are stored before they are combined, so the disk audio part runs even when the
    // speeds miss their target.
    const bool speeds = BenchSpeeds(play, ffmpeg, runs);
    const bool disk = BenchDiskAudio(play, ffmpeg, work);
    std::printf("targets at 0.5x to 2x (at most %.0f %% dropped late): %s\n", kLateDropTarget,
                speeds ? "met" : "NOT MET");
    std::printf("target of disk audio (real time within %.0f %%): %s\n", kRealTimeTolerance * 100,
                disk ? "met" : "NOT MET");
    met = met && speeds && disk;
    std::filesystem::remove_all(work);
    return met ? 0 : 1;
}
