/*
 * Writes what a playback run produces and measures the CPU time it took. SaveBMP and RawToWAV
 * build their file headers field by field through Put16 and Put32, TLinePrinter keeps lines from
 * several threads whole, and TThreadCPU gathers per-thread times from /proc. Sample has to be
 * called repeatedly during the run, as the two totals rest on what it stored.
 */
#include "PlayOutput.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace rvn::play {
namespace {

// Low byte first whatever the machine's own order, as BMP and WAV require: 0x1234 is written as 34
// 12.
void Put16(std::ostream& out, uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void Put32(std::ostream& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// A thread with any other name is counted as decoding by DecodeSeconds, so a renamed or new player
// thread must be changed here too.
bool IsOwnThread(const std::string& name) {
    return name == "rvn-play" || name == "rvn-read" || name == "rvn-event" || name == "rvn-audio" ||
           name == "ravelin-play";
}

} // namespace

void TLinePrinter::Line(const std::string& line) {
    std::lock_guard guard(lock_);
    out_ << line << '\n';
    out_.flush();
}

bool SaveBMP(const TBitmap& bitmap, const std::string& fileName) {
    if (bitmap.BitsPerPixel != 32 || bitmap.Empty()) return false;
    std::ofstream out(fileName, std::ios::binary);
    // Rows of 4-byte pixels need no padding: 640x480 gives 1228800 bytes, and 1228854 with the 54
    // bytes of headers.
    const uint32_t imageSize = static_cast<uint32_t>(bitmap.Width) * static_cast<uint32_t>(bitmap.Height) * 4;
    out.write("BM", 2);
    Put32(out, 14 + 40 + imageSize);
    Put32(out, 0);
    Put32(out, 14 + 40);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(bitmap.Width));
    Put32(out, static_cast<uint32_t>(-bitmap.Height)); // top-down rows
    Put16(out, 1);
    Put16(out, 32);
    for (int i = 0; i < 6; i++)
        Put32(out, i == 1 ? imageSize : 0);
    for (int y = 0; y < bitmap.Height; y++)
        out.write(reinterpret_cast<const char*>(bitmap.Row(y)),
                  static_cast<std::streamsize>(bitmap.Width) * 4);
    return static_cast<bool>(out);
}

int64_t RawToWAV(const std::string& rawFile, const std::string& wavFile, int rate, int channels) {
    std::ifstream in(rawFile, std::ios::binary);
    // Checked before the output is opened, so a refused call leaves an existing WAV file alone;
    // zero channels would also divide by zero below.
    if (!in || rate <= 0 || channels <= 0) return -1;
    const std::vector<char> samples((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(wavFile, std::ios::binary);
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
    // Cuts an incomplete last frame: 1003 bytes of stereo, at 4 per frame, become 1000, and 250
    // frames are returned.
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() / blockAlign * blockAlign);
    out.write("RIFF", 4);
    Put32(out, 36 + dataSize);
    out.write("WAVEfmt ", 8);
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, static_cast<uint16_t>(channels));
    Put32(out, static_cast<uint32_t>(rate));
    Put32(out, static_cast<uint32_t>(rate) * blockAlign);
    Put16(out, static_cast<uint16_t>(blockAlign));
    Put16(out, 16);
    out.write("data", 4);
    Put32(out, dataSize);
    out.write(samples.data(), dataSize);
    if (!out) return -1;
    return dataSize / blockAlign;
}

// A thread that has ended keeps its last figures in the map. The start time in the key keeps a
// later thread with the same id from overwriting them.
void TThreadCPU::Sample() {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        // A thread can end between the listing and this read; it is skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ... utime(14) stime(15) ... starttime(22)
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        // Fields are split only after the last ')', since a name may hold spaces or brackets. The
        // list then begins at field 3, so field 14 is at index 11 and field 22 at 19.
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields((std::istream_iterator<std::string>(rest)),
                                        std::istream_iterator<std::string>());
        if (fields.size() < 20) continue;
        const double seconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
        threads_[task.path().filename().string() + "/" + fields[19]] = {name, seconds};
    }
}

double TThreadCPU::OwnSeconds() const {
    double total = 0;
    for (const auto& [key, thread] : threads_)
        if (IsOwnThread(thread.first)) total += thread.second;
    return total;
}

// The process total is current but the own share dates from the last Sample, so sample just before
// calling. The two are measured differently, so a difference below zero is raised to 0.
double TThreadCPU::DecodeSeconds() const {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double all = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return std::max(0.0, all - OwnSeconds());
}

} // namespace rvn::play
