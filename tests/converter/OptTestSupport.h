#pragma once
// What the converter's option tests share: a converter object with the two
// hook handlers, a log recorder and the parse of one file's option words.

#include <gtest/gtest.h>

#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "converter/FFmpegOpt.h"
#include "media/FFLog.h"
#include "support/TestSupport.h"

namespace rvn::test {

class TTestFFmpegOpt : public TCustomFFmpegOpt {
  public:
    TTestFFmpegOpt() { InitOptionDefs(); }
    int opt_vhook(OptionsContext*, const char*, const char* arg) override {
        hookArgs.emplace_back(arg);
        return 0;
    }
    int opt_video_hook_bits_pixel(OptionsContext*, const char*, const char*) override { return 0; }
    std::vector<std::string> hookArgs;
};

// Records every line logged while it exists.
class TLogRecorder {
  public:
    TLogRecorder() {
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetLogLevel(TLogLevel::llDebug);
        FFLogger().SetOnLog([this](const void*, int, TLogLevel level, const std::string& msg) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, msg});
        });
    }
    ~TLogRecorder() { FFLogger().SetOnLog(nullptr); }
    TLogRecorder(const TLogRecorder&) = delete;
    TLogRecorder& operator=(const TLogRecorder&) = delete;

    // How many lines of that level contain text.
    int Count(TLogLevel level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const auto& line : lines_)
            if (line.level == level && line.text.find(text) != std::string::npos) count++;
        return count;
    }
    // The lines that contain text, from where it starts, in their order.
    std::vector<std::string> From(const std::string& text) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& line : lines_)
            if (const size_t at = line.text.find(text); at != std::string::npos)
                found.push_back(line.text.substr(at));
        return found;
    }

  private:
    struct TLine {
        TLogLevel level;
        std::string text;
    };
    mutable std::mutex mutex_;
    std::vector<TLine> lines_;
};

// Parses words as one file's option string: the global options first, then the
// file's own, as the converter does for each file.
inline int ParseFileOptions(TCustomFFmpegOpt& ff, OptionsContext& o, const std::vector<std::string>& words,
                            int flags = OPT_OUTPUT) {
    ff.init_options(o);
    LastOptionError().clear();
    int ret = ff.FFOptions->split_commandline(words, ff.Options(), true);
    if (ret < 0) return ret;
    OptionParseContext& octx = ff.FFOptions->GetParseContext();
    ret = parse_optgroup(nullptr, octx.global_opts, "global");
    if (ret < 0) return ret;
    return parse_optgroup(&o, octx.cur_group, "file.mkv", flags,
                          flags == OPT_INPUT ? "input file" : "output file");
}

// The value of key in a dictionary, "" when missing.
inline std::string DictValue(const TAVDict& dict, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(dict.get(), key, nullptr, AV_DICT_MATCH_CASE);
    return entry ? entry->value : "";
}

// The elements of a list as "specifier=value".
inline std::vector<std::string> ListText(const SpecifierOptList& list) {
    std::vector<std::string> text;
    for (const SpecifierOpt& element : list) {
        std::string value = std::visit(
            [](const auto& v) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                    return v;
                } else {
                    char buffer[64];
                    auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
                    return std::string(buffer, end);
                }
            },
            element.u);
        text.push_back(element.specifier + "=" + value);
    }
    return text;
}

// Tiny clips of the converter's tests.
// Video (64x48, 25 fps, MPEG-4) and mono audio (8 kHz), 0.4 s.
inline std::string AudioVideoClip() {
    return MakeClip("convio-av.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -f lavfi -i "
                                     "sine=sample_rate=8000:duration=0.4 -c:v mpeg4 -c:a pcm_s16le");
}
// Video only, 0.4 s.
inline std::string VideoClip() {
    return MakeClip("convio-v.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg4");
}
// Video, then a mono and a 5.1 audio stream, 0.2 s, none marked as the default.
inline std::string MonoAnd51Clip() {
    return MakeClip(
        "convio-mono-51.avi",
        "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -f lavfi -i sine=sample_rate=8000:duration=0.2 "
        "-f lavfi -i anullsrc=channel_layout=5.1:sample_rate=8000 -t 0.2 -map 0:v -map 1:a -map 2:a "
        "-c:v mpeg4 -c:a pcm_s16le");
}

// Runs one open as the encoder component does: a fresh options record around it.
template <class Open> int WithOptions(TCustomFFmpegOpt& ff, Open open) {
    OptionsContext o;
    ff.init_options(o);
    try {
        int ret = open(o);
        ff.uninit_options(o);
        return ret;
    } catch (...) {
        ff.uninit_options(o);
        throw;
    }
}

inline int OpenInput(TCustomFFmpegOpt& ff, const std::string& file, const std::string& options = "",
                     const std::string& presets = "") {
    return WithOptions(ff, [&](OptionsContext& o) { return ff.open_input_file(o, options, file, presets); });
}

inline int OpenOutput(TCustomFFmpegOpt& ff, const std::string& file, const std::string& options = "",
                      bool join = false, const std::string& presets = "") {
    return WithOptions(
        ff, [&](OptionsContext& o) { return ff.open_output_file(o, options, join, file, presets); });
}

// The message of the FFmpegException that fn raises; "no exception" when none.
template <class Fn> std::string RaisedBy(Fn fn) {
    try {
        fn();
    } catch (const FFmpegException& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace rvn::test
