#pragma once
// What the tests of whole conversions share: a task run in the caller's thread
// on files made at test time, with what it reported, and what the ffmpeg
// tools tell of the result.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "converter/FFmpeg.h"
#include "converter/OptTestSupport.h"
#include "support/Json.h"
#include "support/TestSupport.h"

namespace rvn::test {

struct TProgressRecord {
    int64_t clock; // the task's clock when the report was made
    int fileIndex;
    int frame;
    int64_t size;
    int64_t current;
    int64_t total;
};

// One conversion run in the caller's thread, with what it reported.
struct TConversion {
    bool opened = false;
    std::string openError;
    bool finished = false;
    bool exception = false;
    std::string message;
    int64_t startClock = 0;
    std::vector<TProgressRecord> progress;
};

struct TInput {
    std::string file;
    std::string options;
};

class TranscodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMainThread();
        dir = MakeTempDir();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Opens the files, then runs the task to its end. prepare may change the
    // task before it starts; inspect sees it at each progress report.
    TConversion Convert(const std::string& input, const std::string& inputOptions, const std::string& output,
                        const std::string& outputOptions,
                        const std::function<void(TCustomFFmpeg&)>& prepare = nullptr,
                        const std::function<void(TCustomFFmpeg&)>& inspect = nullptr) {
        return ConvertInputs({{input, inputOptions}}, output, outputOptions, false, prepare, inspect);
    }

    // Several inputs into one output; join writes them one after another.
    TConversion ConvertInputs(const std::vector<TInput>& inputs, const std::string& output,
                              const std::string& outputOptions, bool join,
                              const std::function<void(TCustomFFmpeg&)>& prepare = nullptr,
                              const std::function<void(TCustomFFmpeg&)>& inspect = nullptr) {
        TConversion run;
        TCustomFFmpeg task;
        task.InitOptionDefs();
        if (prepare) prepare(task);
        for (const TInput& input : inputs)
            if (OpenInput(task, input.file, input.options) < 0) {
                run.openError = task.LastError;
                return run;
            }
        if (OpenOutput(task, output, outputOptions, join) < 0) {
            run.openError = task.LastError;
            return run;
        }
        run.opened = true;
        // The clock's last reading is the time the report is made for.
        auto lastClock = std::make_shared<std::atomic<int64_t>>(0);
        task.Clock = [lastClock] { return *lastClock = av_gettime_relative(); };
        task.OnProgress = [&, userProgress = task.OnProgress](TCustomFFmpeg& sender, int file, int frame,
                                                              int fps, float q, float rate, int64_t size,
                                                              int64_t current, int64_t total) {
            if (inspect) inspect(sender);
            run.progress.push_back({lastClock->load(), file, frame, size, current, total});
            if (userProgress) userProgress(sender, file, frame, fps, q, rate, size, current, total);
        };
        task.OnTerminate = [&](TCustomFFmpeg& sender) {
            run.finished = sender.Finished();
            run.exception = sender.ExceptionRaised();
            run.message = sender.ExceptionMessage();
        };
        run.startClock = av_gettime_relative();
        task.Start(false);
        return run;
    }

    std::string dir;
};

inline JsonValue Probe(const std::string& file, const std::string& extra = "") {
    return ParseJson(
        RunCommand("ffprobe -v error -of json -show_streams -show_format " + extra + " " + ShellQuote(file)));
}

// The packets of one stream ("v:0", "a:0", "s:0") as ffprobe reads them.
inline JsonValue ProbePackets(const std::string& file, const std::string& stream) {
    return ParseJson(RunCommand("ffprobe -v error -of json -select_streams " + stream +
                                " -show_entries packet=pts,dts,duration,flags " +
                                ShellQuote(file)))["packets"];
}

// The times of the key frames of the first video stream, in seconds.
inline std::vector<double> KeyFrameTimes(const std::string& file) {
    const JsonValue packets =
        ParseJson(RunCommand("ffprobe -v error -of json -select_streams v:0 -show_entries "
                             "packet=pts_time,flags " +
                             ShellQuote(file)))["packets"];
    std::vector<double> keys;
    for (size_t i = 0; i < packets.Size(); i++)
        if (packets[i]["flags"].Str().front() == 'K') keys.push_back(packets[i]["pts_time"].AsNumber());
    return keys;
}

// What the ffmpeg tool reports as errors when it decodes the whole file.
inline std::string DecodeErrors(const std::string& file) {
    int code = -1;
    const std::string errors =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -f null - 2>&1", &code);
    return code == 0 ? errors : errors + " (exit status " + std::to_string(code) + ")";
}

inline double DurationOf(const std::string& file) {
    return Probe(file)["format"]["duration"].AsNumber();
}

// The times the muxer was given, per media type, as the "-debug_ts" lines
// "muxer <- type:T ... pkt_dts:N ..." of a conversion tell them.
class TMuxedTimes {
  public:
    TMuxedTimes() {
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetLogLevel(TLogLevel::llDebug);
        FFLogger().SetOnLog([this](const void*, int, TLogLevel, const std::string& msg) {
            const size_t start = msg.find("muxer <- type:");
            const size_t at = msg.find("pkt_dts:");
            if (start == std::string::npos || at == std::string::npos) return;
            const std::string type = msg.substr(start + 14, msg.find(' ', start + 14) - start - 14);
            std::lock_guard lock(mutex_);
            dts_[type].push_back(std::strtoll(msg.c_str() + at + 8, nullptr, 10));
        });
    }
    ~TMuxedTimes() { FFLogger().SetOnLog(nullptr); }
    TMuxedTimes(const TMuxedTimes&) = delete;
    TMuxedTimes& operator=(const TMuxedTimes&) = delete;

    std::vector<int64_t> Dts(const std::string& type) const {
        std::lock_guard lock(mutex_);
        const auto found = dts_.find(type);
        return found == dts_.end() ? std::vector<int64_t>{} : found->second;
    }
    // The index of the first DTS not above the one before it; -1 when none.
    int FirstNotIncreasing(const std::string& type) const {
        const std::vector<int64_t> dts = Dts(type);
        for (size_t i = 1; i < dts.size(); i++)
            if (dts[i] <= dts[i - 1]) return static_cast<int>(i);
        return -1;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<int64_t>> dts_;
};

} // namespace rvn::test
