/*
 * Supplies what both sides of the benchmark work on: a fixed table of cases and a synthetic clip
 * that the ffmpeg tool generates once and later calls find on disk. An option string from the
 * table can be cut into words for a command line that takes them one by one. The machine report is
 * put together from /proc, the clock and the tool's own version output.
 */
#include "BenchCases.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Process.h"
#include "platform/Text.h"

namespace rvn::bench {
namespace {

// The first line of a file that starts with key, without the key.
std::string FieldOf(const std::string& file, const std::string& key) {
    // A file that cannot be opened yields no lines, so it ends in "unknown" just like a missing
    // key.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return Trim(line.substr(key.size()));
    return "unknown";
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

const std::vector<TBenchCase>& BenchCases() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<TBenchCase> cases{
        {"h264_aac_mp4", "-c:v libx264 -preset veryfast -c:a aac", "mp4"},
        {"mpeg4_mp3_avi", "-c:v mpeg4 -c:a libmp3lame", "avi"},
    };
    return cases;
}

std::string BenchClip(const std::string& ffmpeg, const std::string& folder, std::string& error) {
    const std::string path = folder + "/clip-1280x720-25fps-20s-stereo.mp4";
    if (std::filesystem::exists(path)) return path;
    // A folder that cannot be made shows up below, when ffmpeg fails to write there and its output
    // becomes the error.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Made under a private name and renamed: a broken run leaves no half clip.
    const std::string temp = folder + "/.tmp-" + std::to_string(::getpid()) + ".mp4";
    const std::vector<std::string> argv{
        ffmpeg,      "-nostdin",
        "-y",        "-hide_banner",
        "-loglevel", "error",
        "-f",        "lavfi",
        "-i",        "testsrc2=size=1280x720:rate=25:duration=20",
        "-f",        "lavfi",
        "-i",        "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=20",
        "-ac",       "2",
        "-c:v",      "libx264",
        "-preset",   "veryfast",
        "-pix_fmt",  "yuv420p",
        "-c:a",      "aac",
        "-b:a",      "128k",
        "-shortest", temp};
    std::string output;
    if (RunProcess(argv, &output) != 0) {
        std::filesystem::remove(temp, ignored);
        error = "the ffmpeg tool could not make the clip: " + output;
        return {};
    }
    // Both names are in one folder, so the final name appears only with a complete clip behind it.
    // This overload throws when the rename fails.
    std::filesystem::rename(temp, path);
    return path;
}

std::vector<std::string> SplitWords(const std::string& options) {
    std::vector<std::string> words;
    // Splits at white space only and knows no quotes, so an option value in the table must not
    // contain a space.
    std::istringstream in(options);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string MachineDescription(const std::string& ffmpeg) {
    std::string version;
    RunProcess({ffmpeg, "-hide_banner", "-version"}, &version);
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    std::ifstream loadFile("/proc/loadavg");
    std::string load1, load5, load15;
    loadFile >> load1 >> load5 >> load15;
    return "machine: " + FieldOf("/proc/cpuinfo", "model name\t:") + ", " +
           std::to_string(std::thread::hardware_concurrency()) + " logical processors, load average " +
           load1 + " " + load5 + " " + load15 + "\nffmpeg tool: " + FirstLine(version) + "\ndate: " + date;
}

} // namespace rvn::bench
