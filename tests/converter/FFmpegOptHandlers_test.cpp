// The handlers behind the option table.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "converter/OptTestSupport.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

// Feeds words of an option line through ParseFileOptions and checks what the handlers leave
// behind: library options in the dictionaries of o.g, per-stream settings in the lists of o, and
// global settings in ff. Handlers fail in two ways, by a negative code with the text in
// LastOptionError or by an FFmpegException, which ParseError turns into its text. Handlers that
// look at input streams need AddInput or one of its wrappers to run first. Tests parse repeatedly
// into the same pair: exact list checks rely on o starting empty each time, whereas ff keeps its
// filtergraphs and other settings.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

class HandlerTest : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so the preset files, scripts and the FIFO go with their
    // directory. An empty name means the test never needed one.
    void TearDown() override {
        if (!tempDir.empty()) std::filesystem::remove_all(tempDir);
    }

    // Opens a clip as the next input file of the conversion.
    void AddInput(const std::string& path) {
        // Null makes avformat_open_input allocate the context. On failure it leaves null behind,
        // so the early return of the assertion has nothing to free.
        AVFormatContext* ctx = nullptr;
        ASSERT_EQ(avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0) << path;
        auto file = std::make_unique<InputFile>();
        // Ownership moves right after the open, so the context is still released when the next
        // assertion returns early.
        file->ctx.reset(ctx);
        ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0) << path;
        // Counted after the probing, since some formats reveal streams only while packets are
        // read.
        file->nb_streams = static_cast<int>(ctx->nb_streams);
        // The position in this list is the file index that -map and -map_channel refer to.
        ff.input_files.push_back(std::move(file));
    }
    // Video (stream 0) at 25 frames a second and mono audio (stream 1).
    void AddAudioVideoInput() {
        AddInput(MakeClip("convopts-av25.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                                               "sine=sample_rate=8000 -t 0.2 -c:v mpeg4 -c:a pcm_s16le"));
    }
    void AddVideoInput(const char* rate, const char* name) {
        AddInput(MakeClip(name, StrFmt("-f lavfi -i testsrc2=size=64x48:rate=%s -t 0.2 -c:v mpeg4", rate)));
    }
    // Creates the directory on first use. Binary mode keeps line ends such as \r\n as given, and
    // the temporary stream closes at the end of its statement, so the content is on disk before
    // the path is returned.
    std::string WriteTempFile(const std::string& name, const std::string& content) {
        if (tempDir.empty()) tempDir = MakeTempDir();
        std::string path = tempDir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Gives the text of the exception the parse raises. The return code is dropped, so a parse
    // that fails by code alone also reads as "no exception".
    std::string ParseError(const std::vector<std::string>& words) {
        try {
            ParseFileOptions(ff, o, words);
        } catch (const FFmpegException& e) {
            return e.what();
        }
        return "no exception";
    }

    TTestFFmpegOpt ff;
    // Refilled by each ParseFileOptions, which is why table loops can compare whole lists without
    // clearing anything between cases.
    OptionsContext o;
    std::string tempDir;
};

// Codec options set by handlers land in the file's own group, where the file
// is opened from.
TEST_F(HandlerTest, BitRateAndProfileReachTheFilesCodecOptions) {
    // A null warning means that the case must log none. Without a stream type -b and -profile are
    // taken for video, so the key gains :v, while -ab stands for b:a.
    struct TCase {
        std::vector<std::string> words;
        const char* key;
        const char* value;
        const char* warning;
    } cases[] = {
        {{"-b", "1000k"}, "b:v", "1000k", "Please use -b:a or -b:v, -b is ambiguous"},
        {{"-b:a", "128k"}, "b:a", "128k", nullptr},
        {{"-b:v", "900k"}, "b:v", "900k", nullptr},
        {{"-ab", "64k"}, "b:a", "64k", nullptr},
        {{"-profile", "main"},
         "profile:v",
         "main",
         "Please use -profile:a or -profile:v, -profile is ambiguous"},
        {{"-profile:a", "aac_low"}, "profile:a", "aac_low", nullptr},
    };
    for (const TCase& c : cases) {
        TLogRecorder log;
        ASSERT_GE(ParseFileOptions(ff, o, c.words), 0) << c.words[0];
        EXPECT_EQ(DictValue(o.g->codec_opts, c.key), c.value) << c.words[0];
        // A single entry shows that the option was not stored under its plain name as well, and
        // that the previous case left nothing.
        EXPECT_EQ(o.g->codec_opts.Count(), 1) << c.words[0];
        // Count matches part of a message, so the one word catches either ambiguity warning where
        // none is expected. The recorder is new for each case, which keeps the counts apart.
        EXPECT_EQ(log.Count(TLogLevel::llWarning, "ambiguous"), c.warning ? 1 : 0) << c.words[0];
        if (c.warning) {
            EXPECT_EQ(log.Count(TLogLevel::llWarning, c.warning), 1);
        }
    }
}

TEST_F(HandlerTest, AliasesApplyTheOptionTheyStandFor) {
    struct TCase {
        std::vector<std::string> words;
        // A pointer to member lets one loop check different lists of the context.
        SpecifierOptList OptionsContext::*list;
        std::string expected;
    } cases[] = {
        {{"-vcodec", "mpeg4"}, &OptionsContext::codec_names, "v=mpeg4"},
        {{"-acodec", "aac"}, &OptionsContext::codec_names, "a=aac"},
        {{"-scodec", "ass"}, &OptionsContext::codec_names, "s=ass"},
        {{"-dcodec", "copy"}, &OptionsContext::codec_names, "d=copy"},
        {{"-vframes", "10"}, &OptionsContext::max_frames, "v=10"},
        {{"-aframes", "11"}, &OptionsContext::max_frames, "a=11"},
        {{"-dframes", "12"}, &OptionsContext::max_frames, "d=12"},
        {{"-vf", "scale=2:2"}, &OptionsContext::filters, "v=scale=2:2"},
        {{"-af", "volume=2"}, &OptionsContext::filters, "a=volume=2"},
        {{"-vtag", "xvid"}, &OptionsContext::codec_tags, "v=xvid"},
        {{"-atag", "0x55"}, &OptionsContext::codec_tags, "a=0x55"},
        {{"-stag", "tx3g"}, &OptionsContext::codec_tags, "s=tx3g"},
        {{"-vbsf", "h264_mp4toannexb"}, &OptionsContext::bitstream_filters, "v=h264_mp4toannexb"},
        {{"-absf", "aac_adtstoasc"}, &OptionsContext::bitstream_filters, "a=aac_adtstoasc"},
        {{"-qscale", "3"}, &OptionsContext::qscale, "v=3"},
        {{"-qscale:a", "4"}, &OptionsContext::qscale, "a=4"},
        {{"-aq", "5"}, &OptionsContext::qscale, "a=5"},
    };
    for (const TCase& c : cases) {
        ASSERT_GE(ParseFileOptions(ff, o, c.words), 0) << c.words[0];
        // ListText writes each entry as specifier=value, so the first "=" is the separator:
        // "v=scale=2:2" is the filter text scale=2:2 for video. -qscale without a specifier means
        // video, whereas -qscale:a keeps its own.
        EXPECT_EQ(ListText(o.*c.list), (std::vector<std::string>{c.expected})) << c.words[0];
    }
}

// The settings one target is expected to leave. An empty gop or codecs means that the target sets
// none, as for dv.
struct TTargetCase {
    const char* target;
    const char* size;
    const char* rate;
    const char* gop;
    const char* codecs;
    const char* format;
};

TEST_F(HandlerTest, TargetSetsTheSettingsOfItsNorm) {
    // The prefix picks the norm and with it the frame rate, the GOP length and the picture height:
    // pal gives 25 and 15, ntsc 30000/1001 and 18. NTSC rates are exact fractions, not rounded
    // decimals.
    const TTargetCase cases[] = {
        {"pal-dvd", "720x576", "25", "15", "v=mpeg2video a=ac3", "dvd"},
        {"ntsc-dvd", "720x480", "30000/1001", "18", "v=mpeg2video a=ac3", "dvd"},
        {"pal-vcd", "352x288", "25", "15", "v=mpeg1video a=mp2", "vcd"},
        {"ntsc-svcd", "480x480", "30000/1001", "18", "v=mpeg2video a=mp2", "svcd"},
        {"film-dv", "720x480", "24000/1001", "", "", "dv"},
    };
    for (const TTargetCase& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_GE(ParseFileOptions(ff, o, {"-target", c.target}), 0) << LastOptionError();
        // The specifier before "=" is empty, so the setting is not tied to one stream type.
        EXPECT_EQ(ListText(o.video_frame_sizes), (std::vector<std::string>{std::string("=") + c.size}));
        EXPECT_EQ(ListText(o.video_frame_rates), (std::vector<std::string>{std::string("=") + c.rate}));
        EXPECT_EQ(DictValue(o.g->codec_opts, "g"), c.gop);
        std::string codecs;
        // Joined in the order the handler stored them, video before audio, so the order is checked
        // as well.
        for (const std::string& codec : ListText(o.codec_names))
            codecs += (codecs.empty() ? "" : " ") + codec;
        EXPECT_EQ(codecs, c.codecs);
        EXPECT_EQ(o.format, c.format);
    }
}

TEST_F(HandlerTest, DvdTargetSetsRatesAndMuxerOptions) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-target", "pal-dvd"}), 0);
    EXPECT_EQ(DictValue(o.g->codec_opts, "b:v"), "6000000");
    EXPECT_EQ(DictValue(o.g->codec_opts, "maxrate"), "9000000");
    EXPECT_EQ(DictValue(o.g->codec_opts, "bufsize"), "1835008");
    EXPECT_EQ(DictValue(o.g->codec_opts, "b:a"), "448000");
    // The muxer's settings go to format_opts and the encoder's to codec_opts, so a key looked up
    // in the wrong dictionary would read as empty.
    EXPECT_EQ(DictValue(o.g->format_opts, "muxrate"), "10080000");
    EXPECT_EQ(DictValue(o.g->format_opts, "packetsize"), "2048");
    EXPECT_EQ(ListText(o.video_pix_fmts), (std::vector<std::string>{"=yuv420p"}));
    EXPECT_EQ(ListText(o.audio_sample_rate), (std::vector<std::string>{"=48000"}));

    ASSERT_GE(ParseFileOptions(ff, o, {"-target", "pal-vcd"}), 0);
    // 0.44 has no exact binary form, hence the comparison with a tolerance of a few units in the
    // last place.
    EXPECT_FLOAT_EQ(o.mux_preload, 0.44f);
}

// A bit rate of the file's own is not replaced by the target's.
TEST_F(HandlerTest, TargetKeepsTheFilesOwnLibraryOptions) {
    // Both orders are tried, since the file's own value must win wherever -target stands. Just the
    // key the file sets is kept: maxrate still comes from the target.
    for (const auto& words : {std::vector<std::string>{"-b:v", "4000000", "-target", "pal-dvd"},
                              std::vector<std::string>{"-target", "pal-dvd", "-b:v", "4000000"}}) {
        ASSERT_GE(ParseFileOptions(ff, o, words), 0);
        EXPECT_EQ(DictValue(o.g->codec_opts, "b:v"), "4000000");
        EXPECT_EQ(DictValue(o.g->codec_opts, "maxrate"), "9000000");
    }
}

TEST_F(HandlerTest, TargetWithoutPrefixTakesTheNormOfTheInput) {
    struct TCase {
        const char* rate;
        const char* clip;
        const char* norm;
        const char* size;
    } cases[] = {{"25", "convopts-v25.avi", "PAL", "720x576"},
                 {"30000/1001", "convopts-v2997.avi", "NTSC", "720x480"}};
    for (const TCase& c : cases) {
        // The norm is derived from the frame rate of the open inputs, so the clip of the previous
        // case must not be there to decide it.
        ff.input_files.clear();
        AddVideoInput(c.rate, c.clip);
        TLogRecorder log;
        ASSERT_GE(ParseFileOptions(ff, o, {"-target", "dvd"}), 0);
        // 25 frames a second gives PAL and 720x576, 30000/1001 gives NTSC and 720x480.
        EXPECT_EQ(log.Count(TLogLevel::llInfo, StrFmt("Assuming %s for target.", c.norm)), 1) << c.clip;
        EXPECT_EQ(ListText(o.video_frame_sizes), (std::vector<std::string>{std::string("=") + c.size}));
    }
}

TEST_F(HandlerTest, TargetFailures) {
    TLogRecorder log;
    // The norm prefix is taken off before the name is looked up, so the message speaks of "bluray"
    // and not "pal-bluray".
    EXPECT_EQ(ParseFileOptions(ff, o, {"-target", "pal-bluray"}), AVERROR(EINVAL));
    EXPECT_NE(LastOptionError().find("Unknown target: bluray"), std::string::npos) << LastOptionError();
    EXPECT_EQ(log.Count(TLogLevel::llError, "Unknown target: bluray"), 1);

    // With no prefix, no input and no -r there is nothing to take a norm from. This failure is
    // raised as an exception, unlike the unknown name above, which returns a code.
    EXPECT_EQ(ParseError({"-target", "dvd"}),
              "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
              "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
              "or set a framerate with \"-r xxx\".");
}

// One line for each kind the reader must tell apart. Blank lines and lines starting with "#" are
// skipped, so g stays 12 and not 99; spaces around name and value and the carriage return are
// dropped. "flags=" lacks a value, "=5" lacks a name, and no_such_option is well formed but
// unknown. The valid b comes last, to show whether reading went on past the bad lines.
const char* kPreset = "# encoder settings\n"
                      "\n"
                      "vcodec=libx264\n"
                      "   g = 12  \r\n"
                      "# g=99\n"
                      "flags=\n"
                      "no_such_option=1\n"
                      "=5\n"
                      "b=900k\n";

TEST_F(HandlerTest, PresetFileStopsAtTheFirstBadLineWhenErrorsAreFatal) {
    std::string path = WriteTempFile("fatal.ffpreset", kPreset);
    TLogRecorder log;
    EXPECT_EQ(ParseFileOptions(ff, o, {"-fpre", path}), AVERROR(EINVAL));
    EXPECT_EQ(log.Count(TLogLevel::llInfo, "Parse preset file: " + path), 1);
    EXPECT_EQ(log.Count(TLogLevel::llError, path + ": Invalid syntax: \"flags=\""), 1);
    // Lines before the bad one stay applied although the parse fails: vcodec and g are set, while
    // b, which follows "flags=", is not.
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=libx264"}));
    EXPECT_EQ(DictValue(o.g->codec_opts, "g"), "12");
    EXPECT_EQ(DictValue(o.g->codec_opts, "b"), "");
}

TEST_F(HandlerTest, PresetFileSkipsBadLinesWhenErrorsAreNotFatal) {
    std::string path = WriteTempFile("lenient.ffpreset", kPreset);
    // Must be set before the parse, since the handler reads the preset during the call.
    ff.ErrorsFatal = false;
    TLogRecorder log;
    ASSERT_GE(ParseFileOptions(ff, o, {"-vpre", path}), 0);
    EXPECT_EQ(log.Count(TLogLevel::llError, "Invalid syntax: \"flags=\""), 1);
    EXPECT_EQ(log.Count(TLogLevel::llError, "Invalid syntax: \"=5\""), 1);
    // An unknown option is reported with the name and value it was split into, unlike the two
    // lines that could not be split.
    EXPECT_EQ(
        log.Count(TLogLevel::llError, path + ": Invalid option or argument: \"no_such_option=1\", parsed as "
                                             "\"no_such_option\" = \"1\""),
        1);
    EXPECT_EQ(log.Count(TLogLevel::llDebug, "Applying preset g with argument 12."), 1);
    EXPECT_EQ(DictValue(o.g->codec_opts, "g"), "12");
    // A preset's b is stored under the plain key, whereas -b on the option line ends up under b:v.
    EXPECT_EQ(DictValue(o.g->codec_opts, "b"), "900k");
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=libx264"}));
}

TEST_F(HandlerTest, MissingPresetFileFailsTheString) {
    // A missing preset returns a code and leaves its text in LastOptionError, whereas a missing
    // filter script raises an exception.
    EXPECT_EQ(ParseFileOptions(ff, o, {"-apre", "/nonexistent/none.ffpreset"}), AVERROR(EINVAL));
    EXPECT_NE(LastOptionError().find("Preset file \"/nonexistent/none.ffpreset\" not found"),
              std::string::npos);
}

// A preset is read as every file the options name, to the same bound (a
// device such as /dev/zero would never end).
TEST_F(HandlerTest, PresetFileLargerThanTheBoundFailsTheString) {
    const std::string path = WriteTempFile("huge.ffpreset", "");
    // Growing the file by resizing avoids writing the content. One byte over is the smallest size
    // that must be refused.
    std::filesystem::resize_file(path, TCustomFFmpegOpt::kMaxReadFileBytes + 1);
    EXPECT_EQ(ParseFileOptions(ff, o, {"-fpre", path}), AVERROR(EINVAL));
    EXPECT_NE(LastOptionError().find("Preset file \"" + path + "\": "), std::string::npos)
        << LastOptionError();
    EXPECT_NE(LastOptionError().find("too large to read"), std::string::npos) << LastOptionError();
}

// Writes each map as "file:stream sync file:stream", or just the label in brackets for a filter
// output, which has no input stream to name. " off" marks a map that a later negative one
// disabled.
std::vector<std::string> MapText(const std::vector<StreamMap>& maps) {
    std::vector<std::string> text;
    for (const StreamMap& m : maps) {
        std::string source = m.linklabel.empty() ? StrFmt("%d:%d sync %d:%d", m.file_index, m.stream_index,
                                                          m.sync_file_index, m.sync_stream_index)
                                                 : "[" + m.linklabel + "]";
        text.push_back(source + (m.disabled ? " off" : ""));
    }
    return text;
}

TEST_F(HandlerTest, MapMakesOneMapPerMatchingStream) {
    AddAudioVideoInput();
    // A negative map does not remove entries: "-0:a" leaves the audio map in place, marked off,
    // and passes over labelled maps. In "0:v,0:a" the part after the comma names the stream to
    // sync to, so video 0:0 is timed by 0:1. "0:a:1?" asks for a second audio stream, which the
    // clip does not have.
    struct TCase {
        std::vector<std::string> words;
        std::vector<std::string> maps;
    } cases[] = {
        {{"-map", "0"}, {"0:0 sync 0:0", "0:1 sync 0:1"}},
        {{"-map", "0:a"}, {"0:1 sync 0:1"}},
        {{"-map", "0", "-map", "-0:a"}, {"0:0 sync 0:0", "0:1 sync 0:1 off"}},
        {{"-map", "0:v,0:a"}, {"0:0 sync 0:1"}},
        {{"-map", "[outv]", "-map", "0:1"}, {"[outv]", "0:1 sync 0:1"}},
        {{"-map", "[outv]", "-map", "0", "-map", "-0:v"}, {"[outv]", "0:0 sync 0:0 off", "0:1 sync 0:1"}},
        // Optional maps: one that matches maps, one that does not is left out.
        {{"-map", "0:a?"}, {"0:1 sync 0:1"}},
        {{"-map", "0:v?", "-map", "0:s?", "-map", "0:a:1?"}, {"0:0 sync 0:0"}},
        {{"-map", "0:s?,0:a"}, {}},
    };
    for (const TCase& c : cases) {
        ASSERT_GE(ParseFileOptions(ff, o, c.words), 0) << c.words[1];
        EXPECT_EQ(MapText(o.stream_maps), c.maps) << c.words[1];
    }
}

TEST_F(HandlerTest, MapFailuresRaise) {
    // The clip has video only and is file 0, so 0:a finds no stream and the indices 1 and 3 are
    // out of range. "0,3" fails on its sync part alone.
    AddVideoInput("25", "convopts-v25.avi");
    struct TCase {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"-map", "0:a"}, "Stream map \"0:a\" matches no streams."},
        {{"-map", "1"}, "Invalid input file index: 1."},
        {{"-map", "[outv"}, "Invalid output link label: [outv."},
        {{"-map", "0,3"}, "Invalid sync file index: 3."},
        {{"-map", "0:v,0:a"}, "Sync stream specifier in map 0:v,0:a does not match any streams."},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ParseError(c.words), c.error);
        // The text is kept in the converter as well as carried by the exception.
        EXPECT_EQ(ff.LastError, c.error);
    }
}

// One flat vector, so that a failed comparison prints all five numbers: input file, stream and
// channel, then output file and stream.
std::vector<int> ChannelMapValues(const AudioChannelMap& m) {
    return {m.file_idx, m.stream_idx, m.channel_idx, m.ofile_idx, m.ostream_idx};
}

TEST_F(HandlerTest, MapChannelReadsMutedAndRealChannels) {
    AddAudioVideoInput();
    // -1 stands both for a muted source and for an output that was not named. "0.1.0:0.1" reads as
    // file 0, stream 1, channel 0 to output file 0, stream 1, which gives {0, 1, 0, 0, 1}.
    struct TCase {
        const char* arg;
        std::vector<int> values;
    } cases[] = {
        {"-1", {-1, -1, -1, -1, -1}},
        {"-1:0.1", {-1, -1, -1, 0, 1}},
        {"0.1.0", {0, 1, 0, -1, -1}},
        {"0.1.0:0.1", {0, 1, 0, 0, 1}},
    };
    for (const TCase& c : cases) {
        ASSERT_GE(ParseFileOptions(ff, o, {"-map_channel", c.arg}), 0) << c.arg;
        ASSERT_EQ(o.audio_channel_maps.size(), 1u) << c.arg;
        EXPECT_EQ(ChannelMapValues(o.audio_channel_maps[0]), c.values) << c.arg;
    }
}

TEST_F(HandlerTest, MapChannelFailuresRaiseAndAddNothing) {
    AddAudioVideoInput();
    // Each case passes one check more than the one before: syntax, file index, stream index,
    // stream type, channel. The audio is mono, so channel 0 exists and channel 1 does not.
    struct TCase {
        const char* arg;
        const char* error;
    } cases[] = {
        {"0.1", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
        {"3.0.0", "mapchan: invalid input file index: 3"},
        {"0.5.0", "mapchan: invalid input file stream index #0.5"},
        {"0.0.0", "mapchan: stream #0.0 is not an audio stream."},
        {"0.1.1", "mapchan: invalid audio channel #0.1.1"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ParseError({"-map_channel", c.arg}), c.error);
        EXPECT_TRUE(o.audio_channel_maps.empty()) << c.arg;
    }
}

TEST_F(HandlerTest, StreamIdStoresByIndex) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-streamid", "0:33", "-streamid", "3:7"}), 0);
    // The list is indexed by stream and grows to the highest index given; indices 1 and 2, never
    // mentioned, are filled with 0.
    EXPECT_EQ(o.streamid_map, (std::vector<int>{33, 0, 0, 7}));

    // The first two cases are well formed but out of range, the index above 1023 and the id below
    // 0. The last two do not fit index:value, one for want of a colon and one because its index is
    // no number.
    struct TCase {
        const char* arg;
        const char* error;
    } cases[] = {
        {"1024:1", "The value for \"streamid\" was \"1024\" which is not within 0 - 1023"},
        {"2:-1", "The value for \"streamid\" was \"-1\" which is not within 0 - 2147483647"},
        {"5", "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\""},
        {"a:1", "Invalid value \"a:1\" for option \"streamid\", required syntax is \"index:value\""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ParseError({"-streamid", c.arg}), c.error);
}

TEST_F(HandlerTest, VsyncTakesNamesAndNumbers) {
    // Names are matched without regard to case, as "CFR" shows, and the numbers they stand for are
    // accepted too.
    struct TCase {
        const char* arg;
        int method;
    } cases[] = {{"drop", 255}, {"CFR", 1}, {"vfr", 2},  {"passthrough", 0},
                 {"2", 2},      {"-1", -1}, {"255", 255}};
    for (const TCase& c : cases) {
        // 7 is none of the expected results, so a handler that accepted the argument without
        // storing a method would be noticed.
        ff.video_sync_method = 7;
        ASSERT_GE(ParseFileOptions(ff, o, {"-vsync", c.arg}), 0) << c.arg;
        EXPECT_EQ(ff.video_sync_method, c.method) << c.arg;
    }
    for (const char* bad : {"3", "sometimes", ""}) {
        ff.video_sync_method = 1;
        EXPECT_EQ(ParseFileOptions(ff, o, {"-vsync", bad}), AVERROR(EINVAL)) << bad;
        EXPECT_NE(LastOptionError().find(StrFmt("The value for \"vsync\" was \"%s\" which is invalid", bad)),
                  std::string::npos);
        // A refused argument leaves the earlier method in force.
        EXPECT_EQ(ff.video_sync_method, 1);
    }
}

// Whatever the local time zone, the creation time is written in UTC.
TEST_F(HandlerTest, TimestampWritesUtcCreationTime) {
    // Copied because setenv may invalidate the pointer getenv returned. An unset and an empty
    // variable are treated alike, and both are restored as unset.
    std::string savedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    // Tokyo is nine hours ahead of UTC, so a time written in local time would read 12:04:05 and
    // not 03:04:05.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    TLogRecorder log;
    // The result is kept and checked after the zone is restored, since a failing assertion returns
    // at once and would leave later tests in the Tokyo zone.
    int ret = ParseFileOptions(ff, o, {"-timestamp", "2020-01-02 03:04:05Z"});
    if (savedTz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", savedTz.c_str(), 1);
    tzset();
    ASSERT_GE(ret, 0) << LastOptionError();
    EXPECT_EQ(ListText(o.metadata), (std::vector<std::string>{"=creation_time=2020-01-02T03:04:05.000000Z"}));
    EXPECT_EQ(log.Count(TLogLevel::llWarning,
                        "timestamp is deprecated, set the \"creation_time\" metadata tag instead."),
              1);
}

TEST_F(HandlerTest, ChannelLayoutSetsLayoutAndChannelCount) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-channel_layout:a", "5.1"}), 0);
    // The layout's name goes to the encoder's options, and the channel count derived from it, 6
    // for 5.1, to the list with the same specifier.
    EXPECT_EQ(DictValue(o.g->codec_opts, "channel_layout:a"), "5.1");
    EXPECT_EQ(ListText(o.audio_channels), (std::vector<std::string>{"a=6"}));

    // A count given with -ac:a stands: 2 remains the sole entry and the 6 derived from 5.1 is not
    // added.
    ASSERT_GE(ParseFileOptions(ff, o, {"-ac:a", "2", "-channel_layout:a", "5.1"}), 0);
    EXPECT_EQ(ListText(o.audio_channels), (std::vector<std::string>{"a=2"}));

    EXPECT_EQ(ParseFileOptions(ff, o, {"-channel_layout", "bogus"}), AVERROR(EINVAL));
    EXPECT_NE(LastOptionError().find("Unknown channel layout: bogus"), std::string::npos);

    // A layout may be spelled as a sum of channels; three names give a count of 3.
    ASSERT_GE(ParseFileOptions(ff, o, {"-channel_layout", "FL+FR+LFE"}), 0);
    EXPECT_EQ(ListText(o.audio_channels), (std::vector<std::string>{"=3"}));
}

TEST_F(HandlerTest, TimecodeSetsGopTimecodeAndMetadata) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-timecode", "01:00:00:00"}), 0);
    // The option is written twice: for the encoder as gop_timecode, and as metadata under the
    // specifier g.
    EXPECT_EQ(DictValue(o.g->codec_opts, "gop_timecode"), "01:00:00:00");
    EXPECT_EQ(ListText(o.metadata), (std::vector<std::string>{"g=timecode=01:00:00:00"}));
}

TEST_F(HandlerTest, FilterGraphsAreNumberedInOrder) {
    std::string script = WriteTempFile("graph.txt", "[0:v]hflip[out]");
    // The three spellings add to one list, and the script's content is stored just as if it stood
    // in the option itself. The index of a graph is its position there.
    ASSERT_GE(ParseFileOptions(ff, o,
                               {"-filter_complex", "[0:v]scale=2:2[v]", "-lavfi", "anullsrc",
                                "-filter_complex_script", script}),
              0);
    ASSERT_EQ(ff.filtergraphs.size(), 3u);
    EXPECT_EQ(ff.filtergraphs[0]->graph_desc, "[0:v]scale=2:2[v]");
    EXPECT_EQ(ff.filtergraphs[1]->graph_desc, "anullsrc");
    EXPECT_EQ(ff.filtergraphs[2]->graph_desc, "[0:v]hflip[out]");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ff.filtergraphs[i]->index, i);

    EXPECT_EQ(ParseError({"-filter_complex_script", "/nonexistent/graph.txt"}),
              "Error opening file /nonexistent/graph.txt.");
    // A script that cannot be opened adds no graph, and the three from the earlier parse remain in
    // the converter.
    EXPECT_EQ(ff.filtergraphs.size(), 3u);
}

// A script has a size limit, and a stop ends the wait for one that does not come.
TEST_F(HandlerTest, ScriptsAreReadWithinALimitAndUntilAStop) {
    const std::string large = WriteTempFile("large.txt", "anullsrc");
    std::filesystem::resize_file(large, TCustomFFmpegOpt::kMaxReadFileBytes + 1);
    // The file first: without a limit it fails here instead of reading for good.
    for (const std::string& endless : {large, std::string("/dev/zero")})
        EXPECT_EQ(ParseError({"-filter_complex_script", endless}),
                  "File " + endless + " is larger than 64 MiB, too large to read.");
    const std::string limit = WriteTempFile("limit.txt", "anullsrc");
    // Exactly at the limit is still accepted; just one byte more is refused above.
    std::filesystem::resize_file(limit, TCustomFFmpegOpt::kMaxReadFileBytes);
    EXPECT_GE(ParseFileOptions(ff, o, {"-filter_complex_script", limit}), 0) << "as large as it may be";

    if (tempDir.empty()) tempDir = MakeTempDir();
    const TFifo fifo(tempDir + "/graph.fifo", TFifoWriter::Silent);
    // Set before the parse because the read happens inside the call on this same thread, where
    // nothing in the test could set it later.
    ff.IOBroken = true;
    EXPECT_EQ(ParseError({"-filter_complex_script", fifo.Path()}), "Error reading file " + fifo.Path() + ".");
    // The one graph is that of limit.txt, so neither the oversized files nor the interrupted read
    // left anything behind.
    EXPECT_EQ(ff.filtergraphs.size(), 1u);
}

TEST_F(HandlerTest, FileNameOptions) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-vstats_file", "stats.log", "-sdp_file", "out.sdp"}), 0);
    EXPECT_EQ(ff.vstats_filename, "stats.log");
    EXPECT_EQ(ff.sdp_filename, "out.sdp");
    ASSERT_GE(ParseFileOptions(ff, o, {"-vstats"}), 0);
    const std::string& name = ff.vstats_filename;
    // The name is "vstats_", six digits and ".log", 7 + 6 + 4 = 17 characters. Searching from
    // position 7 for the first character that is no digit must stop at 13, the dot, so the middle
    // part is digits throughout.
    EXPECT_TRUE(name.size() == 17 && name.starts_with("vstats_") && name.ends_with(".log") &&
                name.find_first_not_of("0123456789", 7) == 13)
        << name;
    ASSERT_GE(ParseFileOptions(ff, o, {"-attach", "cover.jpg", "-attach", "font.ttf"}), 0);
    EXPECT_EQ(o.attachments, (std::vector<std::string>{"cover.jpg", "font.ttf"}));
}

// The destination is opened with the output, once it is sure to be no input.
TEST_F(HandlerTest, ProgressNamesItsDestination) {
    std::string path = WriteTempFile("progress.txt", "x");
    ASSERT_GE(ParseFileOptions(ff, o, {"-progress", path}), 0);
    EXPECT_EQ(ff.progress_url, path);
    EXPECT_EQ(ff.progress_avio, nullptr);
    // The file held one byte before the parse. Opening it for writing would have cut it to 0, so
    // the size shows that just the name was stored.
    EXPECT_EQ(std::filesystem::file_size(path), 1u) << "the parse truncated it";
    ASSERT_GE(ParseFileOptions(ff, o, {"-progress", "-"}), 0);
    // "-" is turned into the pipe protocol's URL, since the destination is later opened as a URL.
    EXPECT_EQ(ff.progress_url, "pipe:");
}

TEST_F(HandlerTest, RemovedAndInvalidOptionsFail) {
    TLogRecorder log;
    EXPECT_EQ(ParseFileOptions(ff, o, {"-sameq"}), AVERROR(EINVAL));
    EXPECT_NE(LastOptionError().find(
                  "Option \"sameq\" was removed. If you are looking for an option to preserve the "
                  "quality (which is not what -sameq was for), use -qscale 0 or an equivalent "
                  "quality factor option."),
              std::string::npos);
    // Digits followed by other characters are refused as a whole and not read as 12.
    EXPECT_EQ(ParseFileOptions(ff, o, {"-max_alloc", "12ab"}), AVERROR(EINVAL));
    EXPECT_EQ(log.Count(TLogLevel::llFatal, "Invalid max_alloc \"12ab\"."), 1);
    EXPECT_LT(ParseFileOptions(ff, o, {"-cpuflags", "nosuchflag"}), 0);
    EXPECT_EQ(log.Count(TLogLevel::llFatal, "Failed to parse cpu flags \"nosuchflag\""), 1);
}

// Options of capture devices only warn when no device takes them.
TEST_F(HandlerTest, DeviceOptionsAreAccepted) {
    TLogRecorder log;
    // Each old name must work without a capture device and log a warning that names its
    // replacement, so the recorder has to exist before the parse.
    EXPECT_GE(ParseFileOptions(ff, o, {"-vc", "1", "-tvstd", "PAL"}), 0) << LastOptionError();
    EXPECT_EQ(log.Count(TLogLevel::llWarning, "This option is deprecated, use -channel."), 1);
    EXPECT_EQ(log.Count(TLogLevel::llWarning, "This option is deprecated, use -standard."), 1);
}

TEST_F(HandlerTest, HookOptionsGoToTheHookHandlers) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-vhook", "/opt/hooks/logo.so -x 3"}), 0);
    // The argument arrives in one piece, spaces included; the option parser does not split the
    // hook's own options from its path.
    EXPECT_EQ(ff.hookArgs, (std::vector<std::string>{"/opt/hooks/logo.so -x 3"}));
}

} // namespace
} // namespace rvn::test
