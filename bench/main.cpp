// ravelin-bench: runs ravelin-convert and the ffmpeg tool on the same clip and
// option strings, taking turns, and prints the median ratios of wall time and
// peak memory (ours over theirs) against their targets.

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
#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

using namespace rvn::bench;

// Upper limit for ours over theirs: 1.03 lets ravelin-convert take up to 3 % longer.
constexpr double kWallTarget = 1.03;
// With --guard: ravelin-convert against a build of itself without the read
// guard's wrappers, made only for this (ravelin-convert-unguarded).
constexpr double kGuardWallTarget = 1.02;
// Holds with and without --guard; only the wall target changes.
constexpr double kMemoryTarget = 1.25;

// The defaults stand unless ParseArguments overwrites them.
struct TSettings {
    int Runs = 5;
    int Warmups = 1; // pairs run first and not counted: caches, page faults of the libraries
    // Empty means every case; main fills it in before the runs. A name given twice runs twice.
    std::vector<std::string> Cases;
    std::string Ffmpeg = "ffmpeg";
    // The name is joined on directly, so the folder has to end in a slash already.
    std::string Convert = rvn::ExecutableDir() + "ravelin-convert";
    std::string Media = RAVELIN_BENCH_MEDIA;
    bool Guard = false;
    std::string Unguarded = rvn::ExecutableDir() + "ravelin-convert-unguarded";
    double WallTarget() const { return Guard ? kGuardWallTarget : kWallTarget; }
    const char* TheirName() const { return Guard ? "unguarded" : "ffmpeg tool"; }
};

// Returns 2 so that main can pass it on as the exit status for a benchmark that could not run,
// apart from 1 for a missed target.
int Usage(const std::string& error) {
    std::cerr << "ravelin-bench: " << error << "\n"
              << "usage: ravelin-bench [--runs N] [--warmup N] [--case NAME]... [--ffmpeg PATH] "
                 "[--convert PATH] [--media DIR] [--guard]\n"
                 "cases:";
    for (const TBenchCase& c : BenchCases())
        std::cerr << " " << c.Name;
    std::cerr << "\n";
    return 2;
}

std::optional<TSettings> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    TSettings settings;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& option = args[i];
        // Handled before the value check because it takes none and may be the last argument.
        if (option == "--guard") {
            settings.Guard = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        // Advancing i here consumes the value, so the loop's own step lands on the next option.
        const std::string& value = args[++i];
        if (option == "--runs" || option == "--warmup") {
            const std::optional<int> n = rvn::ParseInt(value);
            // At least one counted run is needed, since Summarise reads the last pair; zero
            // warm-ups are fine.
            if (!n || *n < (option == "--runs" ? 1 : 0)) {
                error = option + " needs a count";
                return std::nullopt;
            }
            (option == "--runs" ? settings.Runs : settings.Warmups) = *n;
        } else if (option == "--case") {
            // An unknown name is refused here because main's loop would match it to no case and
            // silently run nothing.
            bool known = false;
            for (const TBenchCase& c : BenchCases())
                known = known || value == c.Name;
            if (!known) {
                error = "no case " + value;
                return std::nullopt;
            }
            settings.Cases.push_back(value);
        } else if (option == "--ffmpeg") {
            settings.Ffmpeg = value;
        } else if (option == "--convert") {
            settings.Convert = value;
        } else if (option == "--media") {
            settings.Media = value;
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    return settings;
}

struct TPair {
    TMeasurement Ours;
    TMeasurement Theirs;
};

// Ours over theirs.
struct TRatios {
    double Wall = 0;
    double Cpu = 0;
    double Memory = 0;
};

// Above 1 means ravelin-convert needed more: 2.06 s against 2.00 s gives 1.03.
TRatios RatiosOf(const TPair& p) {
    return {p.Ours.Seconds / p.Theirs.Seconds, p.Ours.CpuSeconds / p.Theirs.CpuSeconds,
            static_cast<double>(p.Ours.PeakKiB) / static_cast<double>(p.Theirs.PeakKiB)};
}

// The columns, the other side named.
std::string Header(const char* theirName) {
    // Padding the name to 13 keeps the later columns in place for both "unguarded" and "ffmpeg
    // tool". The widths belong with those in PrintRow: the first wall column ends at character 29
    // in both, so change them together.
    return rvn::StrFmt("  run   ravelin-convert: wall    cpu    peak %13s: wall    cpu    peak"
                       "   ratios: wall    cpu  memory\n",
                       theirName);
}

// One line of figures (seconds, MiB): both sides, then the ratios.
void PrintRow(const std::string& label, const TMeasurement& ours, const TMeasurement& theirs,
              const TRatios& ratios) {
    std::printf("  %-4s %22.3f %6.2f %7.1f %18.3f %6.2f %7.1f %14.3f %6.3f %7.3f\n", label.c_str(),
                ours.Seconds, ours.CpuSeconds, ours.PeakKiB / 1024.0, theirs.Seconds, theirs.CpuSeconds,
                theirs.PeakKiB / 1024.0, ratios.Wall, ratios.Cpu, ratios.Memory);
    // Shows each row as soon as its pair is done, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// A file that cannot be read gives an empty string, which suits its use in an error message.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs one program; nullopt (after saying why) when it failed.
std::optional<TMeasurement> RunOne(const std::vector<std::string>& argv, const std::string& output,
                                   const std::string& errorFile) {
    std::error_code ignored;
    // With any earlier output gone, a file found after the run must come from this run.
    std::filesystem::remove(output, ignored);
    TMeasurement m = RunMeasured(argv, errorFile);
    const bool written = std::filesystem::exists(output);
    // The size has to be read before the file is removed for the next run.
    if (written) m.OutputBytes = std::filesystem::file_size(output);
    std::filesystem::remove(output, ignored);
    if (m.ExitCode == 0 && written) return m;
    // Failure is empty when the program did start but ended badly; its own error output, printed
    // next, then holds the reason.
    std::cerr << argv[0] << " failed (exit status " << m.ExitCode << "): " << m.Failure << "\n"
              << ReadFile(errorFile);
    return std::nullopt;
}

// One case: the pairs in turns, the order inside a pair alternating too.
std::optional<std::vector<TPair>> RunCase(const TSettings& settings, const TBenchCase& c,
                                          const std::string& clip, const std::string& work) {
    // Both sides write to this one path, which works because RunOne deletes the file before and
    // after each run.
    const std::string output = work + "/out." + c.Extension;
    // Here the option string stays a single argument, whereas the ffmpeg tool needs it as separate
    // words.
    std::vector<std::string> ours{settings.Convert, "--input",          clip,           "--output",
                                  output,           "--output-options", c.OutputOptions};
    std::vector<std::string> theirs{settings.Ffmpeg, "-nostdin", "-nostats", "-loglevel",
                                    "error",         "-y",       "-i",       clip};
    for (const std::string& word : SplitWords(c.OutputOptions))
        theirs.push_back(word);
    // The output comes last because the ffmpeg tool applies options to the file named after them.
    theirs.push_back(output);
    // With --guard the other side gets the very same arguments, so the two command lines differ
    // only in the program.
    if (settings.Guard) {
        theirs = ours;
        theirs[0] = settings.Unguarded;
    }

    std::vector<TPair> pairs;
    // Negative numbers are the warm-ups: with 1 warm-up and 5 runs, i goes from -1 to 4, which
    // makes six pairs and keeps five.
    for (int i = -settings.Warmups; i < settings.Runs; i++) {
        TPair pair;
        for (int side = 0; side < 2; side++) {
            // Even i runs ours first, odd i theirs. It compares with 0 because -1 % 2 is -1 in
            // C++: at i = -1 side 0 gives true == false, so theirs starts, and at i = 0 ours does.
            const bool oursNow = (side == 0) == (i % 2 == 0);
            const std::optional<TMeasurement> m =
                RunOne(oursNow ? ours : theirs, output, work + "/errors.txt");
            // One failed run, a warm-up included, gives up the whole case and drops the pairs
            // already measured.
            if (!m) return std::nullopt;
            (oursNow ? pair.Ours : pair.Theirs) = *m;
        }
        if (i < 0) continue;
        PrintRow(std::to_string(i + 1), pair.Ours, pair.Theirs, RatiosOf(pair));
        pairs.push_back(pair);
    }
    return pairs;
}

// Prints the medians; true when both meet their targets. The ratios are the
// medians of each pair's ratios: a pair runs back to back, so a change in the
// machine's load meets both sides alike.
bool Summarise(const TSettings& settings, const std::vector<TPair>& pairs) {
    // Takes a function that picks one figure from a pair and returns the median of that figure
    // over the pairs.
    auto median = [&](auto figure) {
        std::vector<double> values;
        for (const TPair& p : pairs)
            values.push_back(figure(p));
        return Median(values);
    };
    // Each figure gets its own median, so the "med" row may mix values from different runs. Only
    // the three fields that PrintRow shows are filled in.
    auto medianSide = [&](auto side) {
        TMeasurement m;
        m.Seconds = median([&](const TPair& p) { return side(p).Seconds; });
        m.CpuSeconds = median([&](const TPair& p) { return side(p).CpuSeconds; });
        m.PeakKiB = static_cast<long>(median([&](const TPair& p) { return double(side(p).PeakKiB); }));
        return m;
    };
    // These need not equal the quotients of the medians in the same row: ours 1, 2, 6 s against
    // theirs 1, 4, 3 s gives ratios 1, 0.5 and 2 with median 1, although the side medians are 2
    // and 3.
    const TRatios ratios{median([](const TPair& p) { return RatiosOf(p).Wall; }),
                         median([](const TPair& p) { return RatiosOf(p).Cpu; }),
                         median([](const TPair& p) { return RatiosOf(p).Memory; })};
    PrintRow("med", medianSide([](const TPair& p) { return p.Ours; }),
             medianSide([](const TPair& p) { return p.Theirs; }), ratios);
    // The CPU ratio is shown but does not decide. The comparison uses the unrounded values, so
    // 1.0304 prints as 1.030 and still misses a target of 1.03.
    const bool met = ratios.Wall <= settings.WallTarget() && ratios.Memory <= kMemoryTarget;
    // Equal sizes show that both did the same work.
    std::printf("  output of the last run: %ju bytes (ravelin-convert), %ju bytes (%s)\n",
                pairs.back().Ours.OutputBytes, pairs.back().Theirs.OutputBytes, settings.TheirName());
    std::printf(
        "  median wall-time ratio %.3f (target <= %.2f), median peak-memory ratio %.3f (target <= %.2f): "
        "%s\n",
        ratios.Wall, settings.WallTarget(), ratios.Memory, kMemoryTarget, met ? "met" : "NOT MET");
    return met;
}

} // namespace

// Exit status: 0 when every case meets its targets, 1 when one misses, 2 when the arguments, the
// clip, the work folder or a run fails.
int main(int argc, char** argv) {
    std::string error;
    std::optional<TSettings> settings =
        ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!settings) return Usage(error);
    if (settings->Cases.empty())
        for (const TBenchCase& c : BenchCases())
            settings->Cases.push_back(c.Name);

    // The ffmpeg tool is needed here even with --guard, unless the clip is already in the media
    // folder.
    const std::string clip = BenchClip(settings->Ffmpeg, settings->Media, error);
    if (clip.empty()) {
        std::cerr << "ravelin-bench: " << error << "\n";
        return 2;
    }
    std::string work = (std::filesystem::temp_directory_path() / "ravelin-bench-XXXXXX").string();
    // Replaces the X's in place, hence the writable data(); afterwards work holds the real folder
    // name.
    if (!::mkdtemp(work.data())) {
        std::cerr << "ravelin-bench: cannot make a work folder\n";
        return 2;
    }
    std::printf("ravelin-bench: ravelin-convert against the %s, %d runs each (after %d warm-up), "
                "taking turns\n%s\nclip: %s\n",
                settings->Guard ? "unguarded ravelin-convert" : "ffmpeg tool", settings->Runs,
                settings->Warmups, MachineDescription(settings->Ffmpeg).c_str(), clip.c_str());
    bool allMet = true;
    bool failed = false;
    for (const std::string& name : settings->Cases) {
        for (const TBenchCase& c : BenchCases()) {
            // After a failure the remaining cases are skipped rather than returned from, so the
            // work folder below is still removed.
            if (name != c.Name || failed) continue;
            std::printf("\ncase %s: \"%s\" -> .%s\n%s", c.Name, c.OutputOptions, c.Extension,
                        Header(settings->TheirName()).c_str());
            const std::optional<std::vector<TPair>> pairs = RunCase(*settings, c, clip, work);
            if (!pairs) {
                failed = true;
                continue;
            }
            // Summarise stands to the left of && so that it still runs and prints after an earlier
            // case has missed its target.
            allMet = Summarise(*settings, *pairs) && allMet;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    // A failed run outranks the targets, since the cases after it were not measured.
    if (failed) return 2;
    return allMet ? 0 : 1;
}
