#pragma once
// What ravelin-play writes: its event lines, pictures as BMP files, the sound
// as a WAV file, and the CPU time of the player's threads.

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/Bitmap.h"

namespace rvn::play {

// Prints whole lines from any thread, each flushed at once.
class TLinePrinter {
  public:
    explicit TLinePrinter(std::ostream& out) : out_(out) {}
    void Line(const std::string& line);

  private:
    std::mutex lock_;
    std::ostream& out_;
};

// A 32-bit bitmap as an uncompressed BMP file; false when it cannot be written.
bool SaveBMP(const TBitmap& bitmap, const std::string& fileName);

// Wraps raw 16-bit little-endian samples into a WAV file; the number of
// sample frames, or -1 when a file cannot be read or written.
int64_t RawToWAV(const std::string& rawFile, const std::string& wavFile, int rate, int channels);

// CPU seconds of the process's threads, sampled now and then so that threads
// that end between samples lose little. Own: the player's threads and the
// main thread; the rest (decoders, the codecs' workers) is decoding.
class TThreadCPU {
  public:
    void Sample();
    double OwnSeconds() const;
    double DecodeSeconds() const; // the process's whole CPU time minus the own

  private:
    std::map<std::string, std::pair<std::string, double>> threads_; // tid+start -> name, seconds
};

} // namespace rvn::play
