// The handlers behind the option table: options that stand for others, stream
// and channel maps, targets, presets and the global switches.

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "converter/FFmpegOpt.h"
#include "media/FFLog.h"

namespace rvn {

namespace {

// The one failure code these handlers return for a bad argument; library failures mostly pass
// through with their own codes.
constexpr int kInvalid = AVERROR(EINVAL);
// Bounds the index that opt_streamid accepts to 0 - 1023, so that a huge index on the command line
// cannot make the id array grow without limit.
constexpr int kMaxStreams = 1024;

// The decimal integer that is the whole of text.
std::optional<int> WholeInt(std::string_view text) {
    // from_chars takes no leading blanks and no "+", and reports a number beyond int as an error.
    // The end check refuses trailing text: "12" gives 12 and "-1" gives -1, while "12x", " 12" and
    // "" give nullopt.
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // A non-blank character is known to exist here, so find_last_not_of finds one too. For "  ab "
    // first is 2 and the last is 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The part of an option name after its first ":" with the ":"; "" without one.
std::string SpecifierPart(const char* opt) {
    const char* colon = std::strchr(opt, ':');
    return colon ? colon : "";
}

} // namespace

int TCustomFFmpegOpt::ApplyOption(OptionsContext* o, const std::string& opt, const std::string& arg) {
    return parse_option(o, opt.c_str(), arg.c_str(), Options());
}

// Keeps the text for whoever reports the failed option, logs it as an error and returns the code,
// so that a handler can end with "return FailOption(...)". It does not throw, unlike the Raise
// functions used elsewhere here.
int TCustomFFmpegOpt::FailOption(const std::string& text) {
    LastOptionError() = text;
    FFLogger().LogText(this, TLogLevel::llError, text);
    return kInvalid;
}

// Falls back to the group the parser is filling when the context is null or has no group of its
// own yet. The result is a reference into that group, not a copy.
OptionGroup& TCustomFFmpegOpt::GroupOf(OptionsContext* o) {
    return o && o->g ? *o->g : FFOptions->GetParseContext().cur_group;
}

// Returns success, so parsing goes on after the warning; opt_not_supported is the counterpart that
// stops with an error. The text is still left in LastOptionError.
int TCustomFFmpegOpt::opt_not_supported_ignore(OptionsContext*, const char* opt, const char*) {
    LastOptionError() = StrFmt("options \"%s\" not supported, ignore", opt);
    FFLogger().LogText(this, TLogLevel::llWarning, LastOptionError());
    return 0;
}

// Accepts the option and drops its argument without a message.
int TCustomFFmpegOpt::opt_ignore(OptionsContext*, const char*, const char*) {
    return 0;
}

int TCustomFFmpegOpt::opt_not_supported(OptionsContext*, const char* opt, const char*) {
    return FailOption(StrFmt("options \"%s\" not supported", opt));
}

// Both act on the whole process, as the libraries keep them globally.
int TCustomFFmpegOpt::opt_max_alloc(OptionsContext*, const char*, const char* arg) {
    char* tail = nullptr;
    long max = std::strtol(arg, &tail, 10);
    // tail equals arg when there were no digits at all, and points at leftover text otherwise:
    // "64M" stops at "M" and is refused rather than read as 64.
    if (*tail || tail == arg) {
        FFLogger().LogFmt(this, TLogLevel::llFatal, "Invalid max_alloc \"%s\".", arg);
        return kInvalid;
    }
    av_max_alloc(static_cast<size_t>(max));
    return 0;
}

int TCustomFFmpegOpt::opt_cpuflags(OptionsContext*, const char*, const char* arg) {
    // Parsing starts from the flags detected on this machine, so that an argument that adds or
    // removes single flags has a set to change. The result is forced on the library only after the
    // whole argument has parsed.
    unsigned flags = static_cast<unsigned>(av_get_cpu_flags());
    int ret = av_parse_cpu_caps(&flags, arg);
    if (ret < 0) {
        FFLogger().LogText(this, TLogLevel::llFatal,
                           print_error(StrFmt("Failed to parse cpu flags \"%s\"", arg), ret));
        return ret;
    }
    av_force_cpu_flags(static_cast<int>(flags));
    return 0;
}

// Handles the "file[:specifier]" form of a map. A positive map appends one entry for each matching
// stream, in stream order; a negative one switches off entries made so far, so it has to come
// after the map it narrows: "0" then "-0:1" leaves out stream 1, the reverse order does not.
void TCustomFFmpegOpt::AddStreamMaps(OptionsContext* o, const std::string& map, int syncFile, int syncStream,
                                     bool negative) {
    char* p = nullptr;
    long fileIndex = std::strtol(map.c_str(), &p, 0);
    // The range is checked on the long, before it is used as an index or cut down to int. The
    // inputs must therefore be open before maps are handled.
    if (fileIndex < 0 || fileIndex >= static_cast<long>(input_files.size()))
        RaiseErrorFmt("Invalid input file index: %d.", static_cast<int>(fileIndex));
    // p stands behind the digits. For "0:a:1" the specifier is "a:1"; for "0" it is the empty
    // string at the end of the map.
    const char* spec = *p == ':' ? p + 1 : p;
    AVFormatContext* ctx = input_files[fileIndex]->ctx.get();
    // Entries are marked disabled and stay in the vector, so the positions of the others do not
    // shift. Link labels are tested first because such an entry has no stream index that could be
    // used on ctx.
    if (negative) {
        // A map of a filtergraph output names no input stream.
        for (StreamMap& m : o->stream_maps)
            if (m.linklabel.empty() && m.file_index == fileIndex &&
                check_stream_specifier(ctx, ctx->streams[m.stream_index], spec) > 0)
                m.disabled = 1;
        return;
    }
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
        if (check_stream_specifier(ctx, ctx->streams[i], spec) <= 0) continue;
        StreamMap m;
        m.file_index = static_cast<int>(fileIndex);
        m.stream_index = static_cast<int>(i);
        // Without a sync part a stream is its own sync reference. syncFile is the one marker for
        // this: syncStream means nothing while syncFile is -1.
        m.sync_file_index = syncFile >= 0 ? syncFile : m.file_index;
        m.sync_stream_index = syncFile >= 0 ? syncStream : m.stream_index;
        o->stream_maps.push_back(std::move(m));
    }
}

// Takes the argument apart from the outside in: a leading "-", then the sync part behind the
// comma, then either a "[label]" or a file map. For "0:a?,1:v" the sync part is "1:v", the map is
// "0:a" and it is optional. The inputs must be open, as both parts are checked against their
// streams.
int TCustomFFmpegOpt::opt_map(OptionsContext* o, const char*, const char* arg) {
    bool negative = *arg == '-';
    std::string map = negative ? arg + 1 : arg;
    int syncFile = -1, syncStream = 0;
    if (size_t comma = map.find(','); comma != std::string::npos) {
        std::string sync = map.substr(comma + 1);
        // The comma goes before the "?" and the label are looked for, so that those searches see
        // the map alone and not the sync part.
        map.resize(comma);
        char* p = nullptr;
        long index = std::strtol(sync.c_str(), &p, 0);
        if (index < 0 || index >= static_cast<long>(input_files.size()))
            RaiseErrorFmt("Invalid sync file index: %d.", static_cast<int>(index));
        syncFile = static_cast<int>(index);
        const char* spec = *p ? p + 1 : p;
        AVFormatContext* ctx = input_files[syncFile]->ctx.get();
        unsigned i = 0;
        // The first stream that matches becomes the sync stream; later matches are not considered.
        // Reaching nb_streams means that none did, and syncStream must not be set from that value.
        while (i < ctx->nb_streams && check_stream_specifier(ctx, ctx->streams[i], spec) != 1)
            i++;
        if (i == ctx->nb_streams)
            RaiseErrorFmt("Sync stream specifier in map %s does not match any streams.", arg);
        syncStream = static_cast<int>(i);
    }
    // The size before and after tells whether the map produced anything, whichever branch below
    // ran.
    size_t mapsBefore = o->stream_maps.size();
    bool optional = false;
    if (map[0] == '[') {
        size_t close = map.find(']');
        if (close == std::string::npos) RaiseErrorFmt("Invalid output link label: %s.", map.c_str());
        StreamMap m;
        // For "[out]" the closing bracket is at 4, so three characters from position 1 give "out".
        // The label is only stored here; it is not compared with the filtergraphs.
        m.linklabel = map.substr(1, close - 1);
        o->stream_maps.push_back(std::move(m));
    } else {
        // A "?" makes the map optional; what follows it is not read.
        if (const size_t mark = map.find('?'); mark != std::string::npos) {
            optional = true;
            map.resize(mark);
        }
        AddStreamMaps(o, map, syncFile, syncStream, negative);
    }
    // A negative map adds no entries for streams, so it is exempt from this test. An optional map
    // that matches nothing is logged and still counts as success.
    if (!negative && o->stream_maps.size() == mapsBefore) {
        if (!optional) RaiseErrorFmt("Stream map \"%s\" matches no streams.", arg);
        FFLogger().LogFmt(this, TLogLevel::llVerbose, "Stream map \"%s\" matches no streams; ignoring.", arg);
    }
    return 0;
}

// Two forms are tried in turn: "-1[:file.stream]", an entry with no source channel, and
// "file.stream.channel[:file.stream]". For "0.1.0:2.3" this first scan stops at the "." with n ==
// 1 and channel 0, so the second scan reads it whole: input 0, stream 1, channel 0, output 2,
// stream 3.
int TCustomFFmpegOpt::opt_map_channel(OptionsContext* o, const char*, const char* arg) {
    AudioChannelMap m;
    int n = std::sscanf(arg, "%d:%d.%d", &m.channel_idx, &m.ofile_idx, &m.ostream_idx);
    if ((n == 1 || n == 3) && m.channel_idx == -1) {
        m.file_idx = m.stream_idx = -1;
        // -1 in the output fields says that no output stream was named. Those fields are set by
        // hand since sscanf leaves what it did not reach untouched.
        if (n == 1) m.ofile_idx = m.ostream_idx = -1;
        o->audio_channel_maps.push_back(m);
        return 0;
    }
    n = std::sscanf(arg, "%d.%d.%d:%d.%d", &m.file_idx, &m.stream_idx, &m.channel_idx, &m.ofile_idx,
                    &m.ostream_idx);
    // Half an output part is refused: "0.1.0:2" yields 4 fields, and "-1:2" fails both scans.
    if (n != 3 && n != 5)
        RaiseError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
    if (n == 3) m.ofile_idx = m.ostream_idx = -1;
    // The checks go from file to stream to channel because each one makes the next lookup valid:
    // the index guards input_files, the stream index guards ctx->streams, and the type check comes
    // before the channel count is read.
    if (m.file_idx < 0 || m.file_idx >= static_cast<int>(input_files.size()))
        RaiseErrorFmt("mapchan: invalid input file index: %d", m.file_idx);
    AVFormatContext* ctx = input_files[m.file_idx]->ctx.get();
    if (m.stream_idx < 0 || m.stream_idx >= static_cast<int>(ctx->nb_streams))
        RaiseErrorFmt("mapchan: invalid input file stream index #%d.%d", m.file_idx, m.stream_idx);
    const AVCodecParameters* par = ctx->streams[m.stream_idx]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO)
        RaiseErrorFmt("mapchan: stream #%d.%d is not an audio stream.", m.file_idx, m.stream_idx);
    if (m.channel_idx < 0 || m.channel_idx >= par->ch_layout.nb_channels)
        RaiseErrorFmt("mapchan: invalid audio channel #%d.%d.%d", m.file_idx, m.stream_idx, m.channel_idx);
    o->audio_channel_maps.push_back(m);
    return 0;
}

// Muxers read "creation_time" as UTC in ISO 8601.
int TCustomFFmpegOpt::opt_recording_timestamp(OptionsContext* o, const char* opt, const char* arg) {
    int64_t micros = parse_time_or_die(opt, arg, false);
    // Rounds down to whole seconds, also before 1970, where plain division would round towards
    // zero. For -1500000 microseconds the quotient is -1 and the negative remainder takes off one
    // more, giving -2. The fraction is dropped, which is why the text below ends in a fixed
    // ".000000Z".
    std::time_t seconds = static_cast<std::time_t>(micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    int ret = ApplyOption(o, "metadata", std::string("creation_time=") + text);
    FFLogger().LogFmt(this, TLogLevel::llWarning,
                      "%s is deprecated, set the \"creation_time\" metadata tag instead.", opt);
    return ret;
}

// The three frame count options below differ just in the stream type they append; the count itself
// is checked by "frames".
int TCustomFFmpegOpt::opt_data_frames(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "frames:d", arg);
}

int TCustomFFmpegOpt::opt_video_frames(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "frames:v", arg);
}

int TCustomFFmpegOpt::opt_audio_frames(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "frames:a", arg);
}

int TCustomFFmpegOpt::opt_progress(OptionsContext*, const char*, const char* arg) {
    // Opened with the output, once it is sure that no input is written over.
    progress_url = std::strcmp(arg, "-") == 0 ? "pipe:" : arg;
    return 0;
}

int TCustomFFmpegOpt::OpenProgress() {
    // May be called again without harm: with no URL, or with the progress output already open,
    // there is nothing to do.
    if (progress_url.empty() || progress_avio) return 0;
    AVIOContext* avio = nullptr;
    WriteStartTime = Now();
    // A FIFO would keep the open waiting in open() for its reader, where no
    // stop reaches: its reader is waited for first, as a stop or the write
    // time-out allow.
    TFifoReaderWait reader;
    int ret = reader.Wait(progress_url, ConnectInterrupt);
    // The open is skipped when the wait failed, and both failures share the report below through
    // ret.
    if (ret >= 0) ret = avio_open2(&avio, progress_url.c_str(), AVIO_FLAG_WRITE, &WriteInterrupt, nullptr);
    if (ret < 0)
        return Fail(StrFmt("Failed to open progress URL \"%s\": %s", progress_url.c_str(),
                           print_error("", ret).c_str()),
                    ret);
    // Ownership passes to the member after success alone, so a failed open leaves progress_avio
    // empty and a later call would try again.
    progress_avio.reset(avio);
    return 0;
}

namespace {

enum class TNorm { PAL, NTSC, FILM };

// The rates are given as exact fractions, since 29.97 as a decimal would not be 30000/1001. The
// strings are literals, so settings may hold the pointers.
const char* NormFrameRate(TNorm norm) {
    switch (norm) {
    case TNorm::PAL:
        return "25";
    case TNorm::NTSC:
        return "30000/1001";
    case TNorm::FILM:
        return "24000/1001";
    }
    return "25";
}

// The norm that a video stream's frame rate stands for.
std::optional<TNorm> NormOfRate(AVRational rate) {
    // An unknown rate such as 0/1 or 0/0 names no norm, and the test also keeps the division below
    // from a zero denominator.
    if (rate.num <= 0 || rate.den <= 0) return std::nullopt;
    // Compares in rounded thousandths of a frame, so that 30000/1001 (29.97003) and 2997/100 both
    // come out as 29970. 24000/1001 gives 23976 and counts as NTSC here; FILM comes from the
    // "film-" prefix alone.
    long milliHz = std::lround(rate.num * 1000.0 / rate.den);
    if (milliHz == 25000) return TNorm::PAL;
    if (milliHz == 29970 || milliHz == 23976) return TNorm::NTSC;
    return std::nullopt;
}

// One setting of a target: an option of the table or a library option.
struct TTargetSetting {
    // True sends the setting through ApplyOption and the option table, false straight to the
    // library options, where it yields to what the file sets itself.
    bool tableOption;
    const char* name;
    const char* value;
};

// The first video stream with a recognised rate decides, in the order of the input files. Streams
// at other rates, such as 50 or 60, are passed over rather than ending the search.
std::optional<TNorm> FindInputNorm(const std::vector<std::unique_ptr<InputFile>>& files) {
    for (const auto& file : files) {
        AVFormatContext* ctx = file->ctx.get();
        for (unsigned i = 0; i < ctx->nb_streams; i++) {
            AVStream* st = ctx->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (auto norm = NormOfRate(av_guess_frame_rate(ctx, st, nullptr))) return norm;
        }
    }
    return std::nullopt;
}

} // namespace

// Works in three steps: settle the norm from a prefix or the inputs, build the list of settings
// for the named target, then apply them in order. "ntsc-dvd" gives the norm NTSC and the target
// "dvd". Without a prefix the inputs must already be open.
int TCustomFFmpegOpt::opt_target(OptionsContext* o, const char*, const char* arg) {
    std::optional<TNorm> norm;
    std::string_view target = arg;
    for (auto [prefix, n] : {std::pair{"pal-", TNorm::PAL}, {"ntsc-", TNorm::NTSC}, {"film-", TNorm::FILM}})
        if (target.starts_with(prefix)) {
            norm = n;
            target.remove_prefix(std::strlen(prefix));
        }
    if (!norm) {
        norm = FindInputNorm(input_files);
        if (norm)
            FFLogger().LogFmt(this, TLogLevel::llInfo, "Assuming %s for target.",
                              *norm == TNorm::PAL ? "PAL" : "NTSC");
    }
    // This comes before the target name is looked at, so a target without a norm fails here even
    // if its name is unknown. The error is raised, and the code below relies on norm being set.
    if (!norm)
        RaiseError("Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
                   "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
                   "or set a framerate with \"-r xxx\".");
    // FILM shares the NTSC picture sizes and GOP length of 18; it differs in its frame rate of
    // 24000/1001.
    bool pal = *norm == TNorm::PAL;
    const char* rate = NormFrameRate(*norm);
    std::vector<TTargetSetting> settings;
    if (target == "vcd") {
        settings = {{true, "c:v", "mpeg1video"},
                    {true, "c:a", "mp2"},
                    {true, "f", "vcd"},
                    {true, "s", pal ? "352x288" : "352x240"},
                    {true, "r", rate},
                    {false, "g", pal ? "15" : "18"},
                    {false, "b:v", "1150000"},
                    {false, "maxrate", "1150000"},
                    {false, "minrate", "1150000"},
                    {false, "bufsize", "327680"},
                    {false, "b:a", "224000"},
                    {true, "ar", "44100"},
                    {true, "ac", "2"},
                    {false, "packetsize", "2324"},
                    {false, "muxrate", "1411200"}};
        // The first packs hold only padding, so the real data starts 0.44 s into the SCR.
        o->mux_preload = (36000 + 3 * 1200) / 90000.0f;
    } else if (target == "svcd") {
        settings = {{true, "c:v", "mpeg2video"},
                    {true, "c:a", "mp2"},
                    {true, "f", "svcd"},
                    {true, "s", pal ? "480x576" : "480x480"},
                    {true, "r", rate},
                    {true, "pix_fmt", "yuv420p"},
                    {false, "g", pal ? "15" : "18"},
                    {false, "b:v", "2040000"},
                    {false, "maxrate", "2516000"},
                    {false, "minrate", "0"},
                    {false, "bufsize", "1835008"},
                    {false, "scan_offset", "1"},
                    {false, "b:a", "224000"},
                    {true, "ar", "44100"},
                    {false, "packetsize", "2324"}};
    } else if (target == "dvd") {
        settings = {{true, "c:v", "mpeg2video"},
                    {true, "c:a", "ac3"},
                    {true, "f", "dvd"},
                    {true, "s", pal ? "720x576" : "720x480"},
                    {true, "r", rate},
                    {true, "pix_fmt", "yuv420p"},
                    {false, "g", pal ? "15" : "18"},
                    {false, "b:v", "6000000"},
                    {false, "maxrate", "9000000"},
                    {false, "minrate", "0"},
                    {false, "bufsize", "1835008"},
                    {false, "packetsize", "2048"},
                    {false, "muxrate", "10080000"},
                    {false, "b:a", "448000"},
                    {true, "ar", "48000"}};
    } else if (target.starts_with("dv")) {
        // The "dv50" variant uses 4:2:2 for both norms. Otherwise the norm decides: 4:2:0 for PAL,
        // 4:1:1 for NTSC and FILM.
        const char* pixFmt = target.starts_with("dv50") ? "yuv422p" : pal ? "yuv420p" : "yuv411p";
        settings = {{true, "f", "dv"},         {true, "s", pal ? "720x576" : "720x480"},
                    {true, "pix_fmt", pixFmt}, {true, "r", rate},
                    {true, "ar", "48000"},     {true, "ac", "2"}};
    } else {
        return FailOption(StrFmt("Unknown target: %s", std::string(target).c_str()));
    }
    for (const TTargetSetting& s : settings) {
        // The file's own library options win over the target's defaults.
        int ret = s.tableOption ? ApplyOption(o, s.name, s.value)
                                : opt_default_to_group(s.name, s.value, TOptionPrecedence::YieldToFile);
        // Stops at the first setting that fails; the ones before it stay applied.
        if (ret < 0) return ret;
    }
    return 0;
}

namespace {

// Names are matched in any letter case, then the argument is tried as a number equal to one of the
// methods. An argument that is not a number gives an empty optional, which equals no method and so
// falls through to nullopt.
std::optional<int> VsyncMethod(const char* arg) {
    const std::pair<const char*, int> names[] = {
        {"cfr", VSYNC_CFR}, {"vfr", VSYNC_VFR}, {"passthrough", VSYNC_PASSTHROUGH}, {"drop", VSYNC_DROP}};
    for (auto [name, method] : names)
        if (av_strcasecmp(arg, name) == 0) return method;
    std::optional<int> number = WholeInt(arg);
    for (int method : {VSYNC_AUTO, VSYNC_PASSTHROUGH, VSYNC_CFR, VSYNC_VFR, VSYNC_DROP})
        if (number == method) return method;
    return std::nullopt;
}

} // namespace

// The argument alone decides: a bad one never keeps an earlier setting silently.
int TCustomFFmpegOpt::opt_vsync(OptionsContext*, const char* opt, const char* arg) {
    std::optional<int> method = VsyncMethod(arg);
    if (!method) return FailOption(StrFmt("The value for \"%s\" was \"%s\" which is invalid", opt, arg));
    video_sync_method = *method;
    return 0;
}

// Rewrites the option to "q" with the specifier kept: "qscale:a" becomes "q:a". The bare name has
// no specifier to keep and is taken to mean video, with a warning.
int TCustomFFmpegOpt::opt_qscale(OptionsContext* o, const char* opt, const char* arg) {
    if (std::strcmp(opt, "qscale") == 0) {
        FFLogger().LogText(this, TLogLevel::llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
        return ApplyOption(o, "q:v", arg);
    }
    return ApplyOption(o, "q" + SpecifierPart(opt), arg);
}

// Codec options set by a handler go straight into the file's group: the parser
// moved the file's option sets there before the handlers run.
int TCustomFFmpegOpt::SetCodecOption(OptionsContext* o, const char* key, const char* value) {
    // Flag 0 replaces an earlier value for the same key, so the last one given wins. The
    // dictionary copies both strings, so callers may pass temporary ones.
    return av_dict_set(GroupOf(o).codec_opts.Ref(), key, value, 0);
}

int TCustomFFmpegOpt::opt_profile(OptionsContext* o, const char* opt, const char* arg) {
    if (std::strcmp(opt, "profile") == 0) {
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "Please use -profile:a or -profile:v, -profile is ambiguous");
        return SetCodecOption(o, "profile:v", arg);
    }
    // With a specifier the name as typed, such as "profile:a", is already the key wanted.
    return SetCodecOption(o, opt, arg);
}

// Brings the old spellings to one form: "ab" becomes "b:a" and a bare "b" becomes "b:v" with a
// warning. Other names, such as "b:a:1", are used as the key unchanged.
int TCustomFFmpegOpt::opt_bitrate(OptionsContext* o, const char* opt, const char* arg) {
    if (std::strcmp(opt, "ab") == 0) return SetCodecOption(o, "b:a", arg);
    if (std::strcmp(opt, "b") == 0) {
        FFLogger().LogText(this, TLogLevel::llWarning, "Please use -b:a or -b:v, -b is ambiguous");
        return SetCodecOption(o, "b:v", arg);
    }
    return SetCodecOption(o, opt, arg);
}

int TCustomFFmpegOpt::opt_filter_complex(OptionsContext*, const char*, const char* arg) {
    auto graph = std::make_unique<FilterGraph>();
    // Taken before the push, so a graph's index equals its position in filtergraphs. Removing or
    // reordering entries would break that.
    graph->index = static_cast<int>(filtergraphs.size());
    graph->graph_desc = arg;
    filtergraphs.push_back(std::move(graph));
    return 0;
}

int TCustomFFmpegOpt::opt_filter_complex_script(OptionsContext* o, const char* opt, const char* arg) {
    // Read first, so that a file that cannot be read raises before a graph has been added.
    const std::string description = read_file(arg);
    const int ret = opt_filter_complex(o, opt, description.c_str());
    // The last graph is the one that opt_filter_complex has just appended; the script name is
    // recorded with it.
    filtergraphs.back()->script = arg;
    return ret;
}

// Opens a file in one of two ways and returns the context together with its owner: either special
// or owner keeps pb alive, and pb itself is a plain pointer. The result must therefore outlive
// every use of pb. Failures are raised, so a returned file is open.
TCustomFFmpegOpt::TReadFile TCustomFFmpegOpt::OpenReadFile(const char* filename) {
    // A FIFO or a device is read without waiting for good; every read asks the
    // interrupt, so that a stop or the time-out ends an endless one.
    ReadStartTime = Now();
    TReadFile file;
    try {
        file.special = TLocalFileIO::OpenSpecial(filename, ReadInterrupt);
    } catch (const std::exception& e) {
        RaiseErrorFmt("Error opening file %s: %s", filename, e.what());
    }
    if (file.special) {
        file.pb = file.special->Context();
    } else {
        if (avio_open2(&file.pb, filename, AVIO_FLAG_READ, &ReadInterrupt, nullptr) < 0)
            RaiseErrorFmt("Error opening file %s.", filename);
        file.owner.reset(file.pb);
    }
    return file;
}

// Returns the whole content as bytes, zeros included, or raises. The local file object holds the
// context open until the function leaves, by return or by exception.
std::string TCustomFFmpegOpt::read_file(const char* filename) {
    const TReadFile file = OpenReadFile(filename);
    AVIOContext* pb = file.pb;
    std::string content;
    unsigned char chunk[4096];
    int got;
    while ((got = avio_read(pb, chunk, sizeof chunk)) > 0) {
        // Tested before the append, so content never grows past the limit, even when the source
        // has no end. The shift by 20 turns bytes into MiB for the message.
        if (content.size() + static_cast<size_t>(got) > kMaxReadFileBytes)
            RaiseErrorFmt("File %s is larger than %zu MiB, too large to read.", filename,
                          kMaxReadFileBytes >> 20);
        content.append(reinterpret_cast<char*>(chunk), got);
    }
    // The loop ends on zero or on a negative result. The end of the file is a normal finish;
    // another negative code, which includes an interrupted read, must not pass off a partial text
    // as complete.
    if (got < 0 && got != AVERROR_EOF) RaiseErrorFmt("Error reading file %s.", filename);
    return content;
}

int TCustomFFmpegOpt::opt_attach(OptionsContext* o, const char*, const char* arg) {
    // Records just the name, in the order given; the file is not opened or checked here.
    o->attachments.emplace_back(arg);
    return 0;
}

int TCustomFFmpegOpt::opt_video_codec(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "codec:v", arg);
}

int TCustomFFmpegOpt::opt_audio_codec(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "codec:a", arg);
}

int TCustomFFmpegOpt::opt_subtitle_codec(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "codec:s", arg);
}

int TCustomFFmpegOpt::opt_data_codec(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "codec:d", arg);
}

// Kept so that the old option fails with advice on what to use, rather than as an unknown name.
int TCustomFFmpegOpt::opt_sameq(OptionsContext*, const char* opt, const char*) {
    return FailOption(
        StrFmt("Option \"%s\" was removed. If you are looking for an option to preserve the quality "
               "(which is not what -%s was for), use -qscale 0 or an equivalent quality factor option.",
               opt, opt));
}

// The timecode goes to two places: the encoder through its codec option, and the container as
// global metadata. If the first cannot be set, the metadata is not touched.
int TCustomFFmpegOpt::opt_timecode(OptionsContext* o, const char*, const char* arg) {
    int ret = SetCodecOption(o, "gop_timecode", arg);
    if (ret < 0) return ret;
    return ApplyOption(o, "metadata:g", std::string("timecode=") + arg);
}

int TCustomFFmpegOpt::opt_vstats(OptionsContext* o, const char* opt, const char*) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Local time with two digits a part: at 09:05:07 the name is "vstats_090507.log". The
    // temporary string may be passed on, as opt_vstats_file assigns it to its member.
    std::string filename = StrFmt("vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
    return opt_vstats_file(o, opt, filename.c_str());
}

int TCustomFFmpegOpt::opt_vstats_file(OptionsContext*, const char*, const char* arg) {
    vstats_filename = arg;
    return 0;
}

int TCustomFFmpegOpt::opt_video_filters(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "filter:v", arg);
}

int TCustomFFmpegOpt::opt_audio_filters(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "filter:a", arg);
}

// "vtag" is "tag:v", "absf" is "bsf:a"...
int TCustomFFmpegOpt::opt_old2new(OptionsContext* o, const char* opt, const char* arg) {
    return ApplyOption(o, StrFmt("%s:%c", opt + 1, *opt), arg);
}

// "0:256" gives output stream 0 the id 256. Both sides must be whole integers, so a missing colon,
// an empty side or trailing text ends in the same syntax error, before the ranges are checked.
int TCustomFFmpegOpt::opt_streamid(OptionsContext* o, const char* opt, const char* arg) {
    std::string_view text = arg;
    size_t colon = text.find(':');
    std::optional<int> index =
        colon == std::string_view::npos ? std::nullopt : WholeInt(text.substr(0, colon));
    std::optional<int> id = colon == std::string_view::npos ? std::nullopt : WholeInt(text.substr(colon + 1));
    if (!index || !id)
        RaiseErrorFmt("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt);
    if (*index < 0 || *index > kMaxStreams - 1)
        RaiseErrorFmt("The value for \"%s\" was \"%s\" which is not within %d - %d", opt,
                      std::string(text.substr(0, colon)).c_str(), 0, kMaxStreams - 1);
    if (*id < 0)
        RaiseErrorFmt("The value for \"%s\" was \"%s\" which is not within %d - %d", opt,
                      std::string(text.substr(colon + 1)).c_str(), 0, INT_MAX);
    // The array needs index + 1 entries before the write: index 5 asks for six. The earlier limit
    // on the index keeps this at 1024 at the most.
    grow_array(o->streamid_map, *index + 1);
    o->streamid_map[*index] = *id;
    return 0;
}

int TCustomFFmpegOpt::opt_audio_qscale(OptionsContext* o, const char*, const char* arg) {
    return ApplyOption(o, "q:a", arg);
}

// One option does two things: it passes the layout name to the codec option and sets the matching
// channel count through "ac". For "channel_layout:a:0" with "stereo" that is "ac:a:0" with "2".
// The name is parsed up front, so an unknown layout changes nothing.
int TCustomFFmpegOpt::opt_channel_layout(OptionsContext* o, const char* opt, const char* arg) {
    TChannelLayout layout;
    if (av_channel_layout_from_string(layout.Ref(), arg) < 0)
        return FailOption(StrFmt("Unknown channel layout: %s", arg));
    // The codec option reads the name itself.
    std::string optName = opt;
    int ret = opt_default_to_group(optName.c_str(), arg);
    if (ret < 0) return ret;
    std::string specifier = SpecifierPart(opt);
    std::string bareSpecifier = specifier.empty() ? "" : specifier.substr(1);
    // A channel count already given for exactly this specifier is kept. Stored specifiers have no
    // leading colon, hence the bare form, while the option name built below needs the colon.
    for (const SpecifierOpt& element : o->audio_channels)
        if (element.specifier == bareSpecifier) return 0;
    return ApplyOption(o, "ac" + specifier, std::to_string(layout.Channels()));
}

// "channel" and "standard" are options of capture devices; without such a
// device the option has nothing to act on and is ignored.
int TCustomFFmpegOpt::SetDeviceOption(OptionsContext* o, const char* opt, const char* key, const char* arg) {
    // Only "not found" is turned into a warning and success; a device that knows the option but
    // refuses the value still makes it fail. The warning names opt, the option as the user wrote
    // it, not the key tried.
    int ret = opt_default_to_group(key, arg);
    if (ret == AVERROR_OPTION_NOT_FOUND) return opt_not_supported_ignore(o, opt, arg);
    return ret;
}

int TCustomFFmpegOpt::opt_video_channel(OptionsContext* o, const char* opt, const char* arg) {
    FFLogger().LogText(this, TLogLevel::llWarning, "This option is deprecated, use -channel.");
    return SetDeviceOption(o, opt, "channel", arg);
}

int TCustomFFmpegOpt::opt_video_standard(OptionsContext* o, const char* opt, const char* arg) {
    FFLogger().LogText(this, TLogLevel::llWarning, "This option is deprecated, use -standard.");
    return SetDeviceOption(o, opt, "standard", arg);
}

int TCustomFFmpegOpt::opt_sdp_file(OptionsContext*, const char*, const char* arg) {
    sdp_filename = arg;
    return 0;
}

// A preset names defaults: it never replaces what the file's own option
// string sets, neither a codec nor a library option.
int TCustomFFmpegOpt::ApplyPresetLine(OptionsContext* o, const std::string& key, const std::string& value) {
    using THandlerMethod = int (TCustomFFmpegOpt::*)(OptionsContext*, const char*, const char*);
    // Codec keys need their own route, because the choice of a codec is an option of the table and
    // not a library option. The specifier is used to look up whether the file has already chosen
    // one.
    const struct {
        const char* key;
        const char* specifier;
        THandlerMethod handler;
    } codecKeys[] = {{"acodec", "a", &TCustomFFmpegOpt::opt_audio_codec},
                     {"vcodec", "v", &TCustomFFmpegOpt::opt_video_codec},
                     {"scodec", "s", &TCustomFFmpegOpt::opt_subtitle_codec},
                     {"dcodec", "d", &TCustomFFmpegOpt::opt_data_codec}};
    for (const auto& codecKey : codecKeys) {
        if (av_strcasecmp(key.c_str(), codecKey.key) != 0) continue;
        std::string chosen;
        FindOptionValue(*o, codecKey.specifier, chosen);
        // A codec chosen earlier makes the line a success without effect. With "vcodec=mpeg4" in
        // the preset and a video codec already set for the file, the preset's codec is skipped.
        if (!chosen.empty()) return 0;
        return (this->*codecKey.handler)(o, codecKey.key, value.c_str());
    }
    return opt_default_to_group(key.c_str(), value.c_str(), TOptionPrecedence::YieldToFile);
}

// Takes "key=value" lines, skipping blank ones and those that start with "#". ErrorsFatal decides
// about bad lines: when set, the first one ends the preset with its error, otherwise it is logged
// and the next line is read, and the result is 0. Lines applied before an error stay applied.
int TCustomFFmpegOpt::ApplyPresetLines(OptionsContext* o, const std::string& text,
                                       const std::string& source) {
    size_t start = 0;
    while (start < text.size()) {
        // Without a further newline find gives npos, and min turns it into the end of the text.
        // start then lands one past the size, which ends the loop, so a last line without a
        // newline is read too.
        size_t end = std::min(text.find('\n', start), text.size());
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first "=", so a value may contain more of them: "opts=a=b" is the key
        // "opts" with the value "a=b". A line without "=" leaves the value empty and is reported
        // as a syntax error.
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
        if (key.empty() || value.empty()) {
            FFLogger().LogFmt(this, TLogLevel::llError, "%sInvalid syntax: \"%s\"", source.c_str(),
                              line.c_str());
            if (ErrorsFatal) return kInvalid;
            continue;
        }
        FFLogger().LogFmt(this, TLogLevel::llDebug, "Applying preset %s with argument %s.", key.c_str(),
                          value.c_str());
        // Clears the text of an earlier option, so that what is found there afterwards comes from
        // this line.
        LastOptionError().clear();
        int ret = ApplyPresetLine(o, key, value);
        if (ret < 0) {
            FFLogger().LogFmt(this, TLogLevel::llError,
                              "%sInvalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                              source.c_str(), line.c_str(), key.c_str(), value.c_str());
            if (ErrorsFatal) return ret;
        }
    }
    return 0;
}

int TCustomFFmpegOpt::opt_preset(OptionsContext* o, const char*, const char* arg) {
    // Gives the common case of a missing or unreadable file a clear message; failures while
    // opening or reading are handled separately below.
    if (::access(arg, R_OK) != 0) return FailOption(StrFmt("Preset file \"%s\" not found", arg));
    FFLogger().LogFmt(this, TLogLevel::llInfo, "Parse preset file: %s", arg);
    // Bounded and interruptible as every file the options name: a device or a
    // FIFO (/dev/zero, one nobody writes) would be read without end. A local
    // name, never taken for a protocol.
    std::string text;
    try {
        text = read_file(("file:" + std::string(arg)).c_str());
    } catch (const FFmpegException& e) {
        // Turns the exception from read_file into the return code that a failed option gives, with
        // the file name in front.
        return FailOption(StrFmt("Preset file \"%s\": %s", arg, e.what()));
    }
    return ApplyPresetLines(o, text, std::string(arg) + ": ");
}

// Seconds as a number with "." whatever the locale, applied as microseconds.
int TCustomFFmpegOpt::ApplySeconds(OptionsContext* o, const char* opt, const char* target, const char* arg) {
    try {
        std::string_view text = arg;
        double seconds = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        double micros = seconds * 1e6;
        // from_chars also accepts "inf" and "nan", which isfinite refuses. The bound of 9.2e18
        // lies just below the largest 64-bit value, about 9.22e18, so llround has a result that
        // fits.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(micros) ||
            std::fabs(micros) >= 9.2e18)
            RaiseFmt("Expected number for \"%s\" but found \"%s\"", opt, arg);
        if (ApplyOption(o, target, std::to_string(std::llround(micros))) < 0) return kInvalid;
        return 0;
    } catch (const Exception& e) {
        return FailOption(e.what());
    }
}

int TCustomFFmpegOpt::opt_time_start(OptionsContext* o, const char* opt, const char* arg) {
    return ApplySeconds(o, opt, "ss_microsecond", arg);
}

int TCustomFFmpegOpt::opt_time_length(OptionsContext* o, const char* opt, const char* arg) {
    return ApplySeconds(o, opt, "t_microsecond", arg);
}

} // namespace rvn
