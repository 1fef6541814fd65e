// The converter's state: the option table, the per-file record, errors, the
// I/O interrupt callbacks and the small helpers.

#include <clocale>
#include <filesystem>
#include <fstream>
#include <set>

#include "converter/OptTestSupport.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

// GoogleTest takes ownership of the environment, so the pointer must not be deleted. Initialising
// this constant registers it before main runs, and its set-up then runs ahead of the first test.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// Flags are kept as plain numbers instead of being built from the OPT_ constants. A changed
// constant therefore fails the table test just as a changed row does.
struct TExpectedRow {
    const char* name;
    int flags;
};

// Every row of the converter's option table, in table order.
const TExpectedRow kExpectedTable[] = {
    {"L", 0x800},
    {"h", 0x800},
    {"?", 0x800},
    {"help", 0x800},
    {"-help", 0x800},
    {"version", 0x800},
    {"buildconf", 0x800},
    {"formats", 0x800},
    {"devices", 0x800},
    {"codecs", 0x800},
    {"decoders", 0x800},
    {"encoders", 0x800},
    {"bsfs", 0x800},
    {"protocols", 0x800},
    {"filters", 0x800},
    {"pix_fmts", 0x800},
    {"layouts", 0x800},
    {"sample_fmts", 0x800},
    {"colors", 0x800},
    {"loglevel", 0x1},
    {"v", 0x1},
    {"report", 0x0},
    {"max_alloc", 0x1},
    {"cpuflags", 0x1},
    {"hide_banner", 0x6},
    {"f", 0xC4009},
    {"y", 0x2},
    {"n", 0x2},
    {"c", 0xC8009},
    {"codec", 0xC8009},
    {"pre", 0x800},
    {"map", 0x82005},
    {"map_channel", 0x82005},
    {"map_metadata", 0x88009},
    {"map_chapters", 0x84085},
    {"t", 0xD4001},
    {"t_microsecond", 0xC4401},
    {"to", 0x94001},
    {"to_microsecond", 0x84401},
    {"fs", 0x84401},
    {"ss", 0xD4001},
    {"ss_microsecond", 0xC4401},
    {"accurate_seek", 0x44006},
    {"itsoffset", 0x54005},
    {"itsoffset_microsecond", 0x44405},
    {"itsscale", 0x68005},
    {"timestamp", 0x82001},
    {"metadata", 0x88009},
    {"dframes", 0x82005},
    {"benchmark", 0x800},
    {"benchmark_all", 0x800},
    {"progress", 0x5},
    {"stdin", 0x800},
    {"timelimit", 0x800},
    {"dump", 0x6},
    {"hex", 0x6},
    {"re", 0x44006},
    {"target", 0x82001},
    {"vsync", 0x5},
    {"frame_drop_threshold", 0x105},
    {"async", 0x85},
    {"adrift_threshold", 0x105},
    {"copyts", 0x6},
    {"start_at_zero", 0x6},
    {"copytb", 0x85},
    {"shortest", 0x84006},
    {"apad", 0x88009},
    {"dts_delta_threshold", 0x105},
    {"dts_error_threshold", 0x105},
    {"xerror", 0x6},
    {"copyinkf", 0x88006},
    {"copypriorss", 0x88085},
    {"frames", 0x88401},
    {"tag", 0xC800D},
    {"q", 0xA8005},
    {"qscale", 0x82005},
    {"profile", 0x82005},
    {"filter", 0x88009},
    {"filter_script", 0x88009},
    {"reinit_filter", 0x48081},
    {"filter_complex", 0x5},
    {"lavfi", 0x5},
    {"filter_complex_script", 0x5},
    {"stats", 0x2},
    {"attach", 0x82005},
    {"dump_attachment", 0x4800D},
    {"debug_ts", 0x6},
    {"max_error_rate", 0x101},
    {"discard", 0x48009},
    {"disposition", 0x88009},
    {"thread_queue_size", 0x44085},
    {"vframes", 0x82011},
    {"r", 0xC8019},
    {"s", 0xC8219},
    {"aspect", 0x88019},
    {"pix_fmt", 0xC801D},
    {"bits_per_raw_sample", 0x91},
    {"intra", 0x16},
    {"vn", 0xC4012},
    {"rc_override", 0x8801D},
    {"vcodec", 0xC2011},
    {"sameq", 0x14},
    {"same_quant", 0x14},
    {"timecode", 0x82011},
    {"pass", 0x88091},
    {"passlogfile", 0x8801D},
    {"deinterlace", 0x16},
    {"psnr", 0x16},
    {"vstats", 0x14},
    {"vstats_file", 0x15},
    {"vf", 0x82011},
    {"intra_matrix", 0x8801D},
    {"inter_matrix", 0x8801D},
    {"chroma_intra_matrix", 0x8801D},
    {"top", 0xC8095},
    {"vtag", 0x82015},
    {"qphist", 0x16},
    {"force_fps", 0x88016},
    {"streamid", 0x82015},
    {"force_key_frames", 0x8801D},
    {"ab", 0x82021},
    {"b", 0x82011},
    {"hwaccel", 0x4801D},
    {"hwaccel_device", 0x4801D},
    {"aframes", 0x82021},
    {"aq", 0x82021},
    {"ar", 0xC80A1},
    {"ac", 0xC80A1},
    {"an", 0xC4022},
    {"acodec", 0xC2021},
    {"atag", 0x82025},
    {"vol", 0xA1},
    {"sample_fmt", 0xC802D},
    {"channel_layout", 0xC2025},
    {"af", 0x82021},
    {"guess_layout_max", 0x480A5},
    {"sn", 0xC4202},
    {"scodec", 0xC2201},
    {"stag", 0x82205},
    {"fix_sub_duration", 0x48206},
    {"canvas_size", 0x48209},
    {"vc", 0x15},
    {"tvstd", 0x15},
    {"isync", 0x6},
    {"muxdelay", 0x84105},
    {"muxpreload", 0x84105},
    {"override_ffserver", 0x80006},
    {"sdp_file", 0x80005},
    {"bsf", 0x8800D},
    {"absf", 0x82025},
    {"vbsf", 0x82015},
    {"apre", 0x82025},
    {"vpre", 0x82015},
    {"spre", 0x82205},
    {"fpre", 0x82005},
    {"dcodec", 0xC3005},
    {"dn", 0xC4012},
    {"vhook", 0x15},
    {"VideoHookBitsPixel", 0x15},
    {"TimeStart", 0xC2005},
    {"timestart", 0xC2005},
    {"TimeLength", 0xC2005},
    {"timelength", 0xC2005},
    {"AudioInputHook", 0x800},
    {"AudioOutputHook", 0x800},
    {"VideoInputHook", 0x800},
    {"VideoOutputHook", 0x800},
    {"FrameInputHook", 0x800},
    {"FrameOutputHook", 0x800},
    {"Join", 0x800},
};

// GoogleTest builds a new fixture for each test, so changes to ff or o never reach the next one.
// The order of the members matters: o.g points into the parse context held by ff, and members are
// destroyed in reverse, so the record goes before the converter it points into.
class FFmpegOptTest : public ::testing::Test {
  protected:
    TTestFFmpegOpt ff;
    OptionsContext o;
};

TEST_F(FFmpegOptTest, TableHoldsEveryRowInOrder) {
    OptionDefs table = ff.Options();
    // This has to be an ASSERT: the loop below uses one index for both arrays, and with a longer
    // converter table it would read past the end of the expected one.
    ASSERT_EQ(table.size(), std::size(kExpectedTable));
    for (size_t i = 0; i < table.size(); i++) {
        // Rows are reported counting from 1, so index 0 appears as "row 1" in a failure.
        EXPECT_STREQ(table[i].name, kExpectedTable[i].name) << "row " << i + 1;
        EXPECT_EQ(table[i].flags, kExpectedTable[i].flags)
            << "row " << i + 1 << " " << kExpectedTable[i].name;
    }
}

// The flags say how the parser stores a value; the target must be of that kind.
TEST_F(FFmpegOptTest, EveryTargetIsOfTheKindItsFlagsName) {
    // These flags name a plain value type. On their own they call for a variable of the converter;
    // combined with OPT_SPEC or OPT_OFFSET they describe a field of the per-file record. That is
    // why the chain below tests those two first and these bits only afterwards.
    const int storing = OPT_STRING | OPT_BOOL | OPT_INT | OPT_INT64 | OPT_TIME | OPT_FLOAT | OPT_DOUBLE;
    // Both rows have a Boolean flag, so the chain would expect a variable for them. They hold a
    // handler instead, which logs the warning that IgnoredSwitchesTakeTheNoPrefix looks for. They
    // must be picked out before the flags are examined.
    const std::set<std::string> ignoredSwitches = {"hide_banner", "override_ffserver"};
    for (const OptionDef& row : ff.Options()) {
        SCOPED_TRACE(row.name);
        if (ignoredSwitches.contains(row.name))
            EXPECT_TRUE(std::holds_alternative<OptionHandler>(row.u));
        else if (row.flags & OPT_SPEC)
            EXPECT_TRUE(std::holds_alternative<OptionSpecField>(row.u));
        else if (row.flags & OPT_OFFSET)
            EXPECT_TRUE(std::holds_alternative<OptionField>(row.u));
        else if (row.flags & storing)
            EXPECT_TRUE(std::holds_alternative<OptionVar>(row.u));
        else
            EXPECT_TRUE(std::holds_alternative<OptionHandler>(row.u));
    }
}

TEST_F(FFmpegOptTest, SecondInitLeavesTheTableAlone) {
    // The address is compared as well as the size, because a table rebuilt with the same rows
    // would pass a check of the size alone. Pointers to rows taken before the second call have to
    // stay valid.
    const OptionDef* first = ff.Options().data();
    size_t size = ff.Options().size();
    ff.InitOptionDefs();
    EXPECT_EQ(ff.Options().data(), first);
    EXPECT_EQ(ff.Options().size(), size);
}

TEST_F(FFmpegOptTest, NewObjectHasTheDesignedDefaults) {
    TTestFFmpegOpt fresh;
    EXPECT_FLOAT_EQ(fresh.audio_drift_threshold, 0.1f);
    EXPECT_FLOAT_EQ(fresh.dts_error_threshold, 108000);
    EXPECT_EQ(fresh.audio_volume, 256);
    EXPECT_EQ(fresh.video_sync_method, -1);
    EXPECT_EQ(fresh.copy_tb, -1);
    EXPECT_EQ(fresh.print_stats, -1);
    EXPECT_FLOAT_EQ(fresh.max_error_rate, 2.0f / 3);
    EXPECT_TRUE(fresh.ErrorsFatal);
    EXPECT_EQ(fresh.ReadTimeout, 30000);
    EXPECT_EQ(fresh.WriteTimeout, 30000);
    // The callbacks get their converter only through opaque, so it must point at this very object.
    // An address carried over from another instance would make them read that one's clock and
    // time-outs.
    EXPECT_EQ(fresh.ReadInterrupt.opaque, &fresh);
    EXPECT_EQ(fresh.WriteInterrupt.opaque, &fresh);
    // INT64_MAX stands for "no operation is being timed"; NoOperationTimedNeverTimesOut shows that
    // the callbacks then leave the I/O alone.
    EXPECT_EQ(fresh.ReadStartTime, INT64_MAX);
    EXPECT_EQ(fresh.InputDuration, -1);
}

TEST_F(FFmpegOptTest, InitOptionsSetsTheRecordDefaults) {
    // The record is filled with other values first. On an untouched record the checks below could
    // pass on what construction left behind, without init_options having set anything.
    ASSERT_GE(ParseFileOptions(ff, o, {"-ss", "3", "-t", "1", "-c:v", "mpeg4", "-muxdelay", "2"}), 0);
    ff.uninit_options(o);
    ff.init_options(o);
    // An unset start needs a value of its own, since 0 is a valid position. For the durations and
    // the file size, INT64_MAX means that there is no limit.
    EXPECT_EQ(o.start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(o.recording_time, INT64_MAX);
    EXPECT_EQ(o.stop_time, INT64_MAX);
    EXPECT_EQ(o.limit_filesize, INT64_MAX);
    EXPECT_FLOAT_EQ(o.mux_max_delay, 0.7f);
    EXPECT_EQ(o.chapters_input_file, INT_MAX);
    EXPECT_EQ(o.accurate_seek, 1);
    EXPECT_TRUE(o.codec_names.empty());
    // The record does not own its option group: g points at the current group of the parser's
    // context, so that context must outlive its use.
    EXPECT_EQ(o.g, &ff.FFOptions->GetParseContext().cur_group);
}

TEST_F(FFmpegOptTest, CodecOptionsKeepTheirStreamSpecifiers) {
    ASSERT_GE(ParseFileOptions(ff, o, {"-c:v", "libx264"}), 0);
    // ListText writes each entry as specifier=value. An option given without a specifier therefore
    // starts with a bare "=", as "=mpeg4" does below.
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=libx264"}));

    ASSERT_GE(ParseFileOptions(ff, o, {"-c", "mpeg4", "-c:a", "aac"}), 0);
    // The libx264 entry of the first call is gone, so each ParseFileOptions call starts from an
    // empty list and does not append to the previous one.
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"=mpeg4", "a=aac"}));
}

// "c" and "codec" fill one list; releasing the record releases it once.
TEST_F(FFmpegOptTest, CAndCodecShareOneList) {
    // The two spellings are mixed on purpose: entries must keep the order of the command line
    // across both names, because FindOptionValue lets the last match win.
    ASSERT_GE(ParseFileOptions(ff, o, {"-codec:v", "mpeg4", "-c:a", "aac", "-c:v", "libx264"}), 0);
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4", "a=aac", "v=libx264"}));
    ff.uninit_options(o);
    EXPECT_TRUE(o.codec_names.empty());
}

// The type is matched against the specifier exactly. For "v" the matches are mpeg4 and then h264,
// so h264 is returned. The entry "any" has no specifier and serves no type, which is why "s" and
// "d" find nothing.
TEST_F(FFmpegOptTest, FindOptionValueTakesTheLastOfThatType) {
    ASSERT_GE(
        ParseFileOptions(ff, o, {"-c:v", "mpeg4", "-c", "any", "-c:a", "aac", "-c:v", "h264"}, OPT_INPUT), 0);
    struct TCase {
        const char* type;
        const char* expected;
    } cases[] = {{"v", "h264"}, {"a", "aac"}, {"s", "untouched"}, {"d", "untouched"}};
    for (const TCase& c : cases) {
        // The value is passed by reference and left alone when nothing matches, so a caller can
        // put its default there beforehand.
        std::string value = "untouched";
        TCustomFFmpegOpt::FindOptionValue(o, c.type, value);
        EXPECT_EQ(value, c.expected) << c.type;
    }
}

TEST_F(FFmpegOptTest, IgnoredRowsOnlyWarn) {
    for (const char* word : {"-help", "-version", "-h", "-formats"}) {
        TLogRecorder log;
        EXPECT_GE(ParseFileOptions(ff, o, {word, "-c:v", "mpeg4"}), 0) << word;
        // The message names the option without its dash, hence word + 1: "-help" is reported as
        // "help".
        std::string text = StrFmt("options \"%s\" not supported, ignore", word + 1);
        EXPECT_EQ(log.Count(TLogLevel::llWarning, text), 1) << word;
        // The option after the ignored word still takes effect, which shows that the word did not
        // swallow "-c:v" as its argument.
        EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4"})) << word;
    }
}

TEST_F(FFmpegOptTest, RefusedRowsFailTheString) {
    for (const char* word : {"-report", "-benchmark", "-stdin", "-pre"}) {
        TLogRecorder log;
        // The refused word comes after a valid option, and still the whole string fails. One
        // unsupported word is enough, wherever it stands.
        EXPECT_EQ(ParseFileOptions(ff, o, {"-c:v", "mpeg4", word}), AVERROR(EINVAL)) << word;
        std::string text = StrFmt("options \"%s\" not supported", word + 1);
        EXPECT_NE(LastOptionError().find(text), std::string::npos) << LastOptionError();
        EXPECT_EQ(log.Count(TLogLevel::llError, text), 1) << word;
    }
}

// Switches without an effect here are Booleans: taken with or without "no",
// they only warn.
TEST_F(FFmpegOptTest, IgnoredSwitchesTakeTheNoPrefix) {
    for (const char* word :
         {"-hide_banner", "-nohide_banner", "-override_ffserver", "-nooverride_ffserver"}) {
        TLogRecorder log;
        ASSERT_GE(ParseFileOptions(ff, o, {word, "-c:v", "mpeg4"}), 0) << word;
        EXPECT_EQ(log.Count(TLogLevel::llWarning, StrFmt("options \"%s\" not supported, ignore", word + 1)),
                  1)
            << word;
        EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4"})) << word;
    }
}

// Hook and join words take no argument: the word after them is an option again.
TEST_F(FFmpegOptTest, HookAndJoinWordsChangeNothing) {
    for (const char* word : {"-Join", "-VideoInputHook", "-AudioOutputHook", "-FrameInputHook"}) {
        TLogRecorder log;
        ASSERT_GE(ParseFileOptions(ff, o, {word, "-c:v", "mpeg4"}), 0) << word;
        EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4"})) << word;
        // Unlike the help words, these are accepted without a warning.
        EXPECT_EQ(log.Count(TLogLevel::llWarning, "not supported"), 0) << word;
        // A word missing from the option table could be mistaken for a codec option. The empty
        // dictionary shows that it was not passed on as one.
        EXPECT_EQ(o.g->codec_opts.Count(), 0) << word;
    }
}

// Seconds are read with "." whatever the user's locale.
TEST_F(FFmpegOptTest, TimeStartAndLengthAreSecondsInEveryLocale) {
    // With a null locale setlocale only queries. The returned text may be overwritten by the next
    // setlocale call, so it is copied into a string before the loop changes the locale.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) {
            // A failed setlocale changes nothing, but an earlier round may already have switched
            // to "C". The saved locale is put back before GTEST_SKIP leaves the function.
            std::setlocale(LC_ALL, saved.c_str());
            GTEST_SKIP() << "locale " << locale << " is not installed";
        }
        ASSERT_GE(ParseFileOptions(ff, o, {"-TimeStart", "1.5", "-timelength", "2.25"}, OPT_INPUT), 0)
            << locale;
        // Times are stored in microseconds: 1.5 s becomes 1500000. A conversion that followed the
        // German locale would expect a comma and stop at the point, giving 1000000.
        EXPECT_EQ(o.start_time, 1500000) << locale;
        EXPECT_EQ(o.recording_time, 2250000) << locale;
        // The "-1" after -TimeLength must be taken as its value and not as another option. The
        // negative length is stored as it is, -1000000, without being clamped.
        ASSERT_GE(ParseFileOptions(ff, o, {"-timestart", "0.25", "-TimeLength", "-1"}, OPT_OUTPUT), 0)
            << locale;
        EXPECT_EQ(o.start_time, 250000) << locale;
        EXPECT_EQ(o.recording_time, -1000000) << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(FFmpegOptTest, TimeStartRefusesWhatIsNoNumber) {
    // Each text fails for its own reason: a decimal comma, no digits, nothing at all, and a number
    // that parses but whose microseconds do not fit into 64 bits.
    for (const char* bad : {"1,5", "abc", "", "1e300"}) {
        TLogRecorder log;
        EXPECT_EQ(ParseFileOptions(ff, o, {"-TimeStart", bad}, OPT_INPUT), AVERROR(EINVAL)) << bad;
        EXPECT_NE(LastOptionError().find(StrFmt("Expected number for \"TimeStart\" but found \"%s\"", bad)),
                  std::string::npos)
            << LastOptionError();
        // A refused value must leave the start unset. A 0 here would look like a request to start
        // at the beginning.
        EXPECT_EQ(o.start_time, AV_NOPTS_VALUE);
    }
}

TEST_F(FFmpegOptTest, RaiseErrorKeepsLogsAndRaises) {
    TLogRecorder log;
    try {
        // The formatted text goes to three places, each checked below: the exception, LastError
        // and one log entry at fatal level.
        ff.RaiseErrorFmt("Invalid input file index: %d.", 7);
        FAIL() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Invalid input file index: 7.");
    }
    EXPECT_EQ(ff.LastError, "Invalid input file index: 7.");
    EXPECT_EQ(log.Count(TLogLevel::llFatal, "Invalid input file index: 7."), 1);
}

TEST_F(FFmpegOptTest, AssertAvoptionsRaisesOnlyWhenErrorsAreFatal) {
    TAVDict leftover;
    // av_dict_set may allocate or replace the dictionary, so it needs the address of the pointer,
    // which Ref() supplies. The read-only calls take get().
    av_dict_set(leftover.Ref(), "bogus", "1", 0);
    EXPECT_THROW(ff.assert_avoptions(leftover.get()), FFmpegException);
    EXPECT_EQ(ff.LastError, "Option bogus not found.");

    // ErrorsFatal decides only whether assert_avoptions throws; the message is stored either way.
    // LastError is cleared first so that the text of the throwing call cannot satisfy the next
    // check.
    ff.ErrorsFatal = false;
    ff.LastError.clear();
    EXPECT_NO_THROW(ff.assert_avoptions(leftover.get()));
    EXPECT_EQ(ff.LastError, "Option bogus not found.");
    ff.LastError.clear();
    // FFmpeg represents an empty dictionary as a null pointer, so null means that no options are
    // left over and is no error.
    EXPECT_NO_THROW(ff.assert_avoptions(nullptr));
    EXPECT_EQ(ff.LastError, "");
}

TEST_F(FFmpegOptTest, StripSpecifiersCutsKeysAtTheColon) {
    TAVDict dict;
    av_dict_set(dict.Ref(), "b:v", "1000", 0);
    av_dict_set(dict.Ref(), "preset", "fast", 0);
    // The cut is made at the first colon, so "profile:v:0" becomes "profile" and not "profile:v".
    // Keys without a colon pass through unchanged.
    av_dict_set(dict.Ref(), "profile:v:0", "main", 0);
    TAVDict stripped = TCustomFFmpegOpt::strip_specifiers(dict.get());
    EXPECT_EQ(stripped.Count(), 3);
    EXPECT_EQ(DictValue(stripped, "b"), "1000");
    EXPECT_EQ(DictValue(stripped, "preset"), "fast");
    EXPECT_EQ(DictValue(stripped, "profile"), "main");
}

TEST_F(FFmpegOptTest, RemoveAvoptionsDropsTheKeysOfTheOther) {
    TAVDict a, b;
    av_dict_set(a.Ref(), "g", "12", 0);
    av_dict_set(a.Ref(), "probesize", "100", 0);
    // The value differs from the one in a on purpose: entries are removed by key alone, so "g"
    // goes although 12 is not 1.
    av_dict_set(b.Ref(), "g", "1", 0);
    TCustomFFmpegOpt::remove_avoptions(a.Ref(), b.get());
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(DictValue(a, "probesize"), "100");
}

// The interrupt callbacks against a clock the test moves.
class InterruptTest : public FFmpegOptTest {
  protected:
    void SetUp() override {
        // The lambda reads now at each call, so a test moves time simply by assigning to it, with
        // no waiting. Clock and start times are in microseconds, while the time-outs are in
        // milliseconds.
        ff.Clock = [this] { return now; };
        ff.ReadStartTime = 1000;
        ff.WriteStartTime = 1000;
    }
    // The callback is called through its function pointer and opaque, the way FFmpeg calls it, so
    // the wiring to the converter is tested along with the logic.
    int Read() { return ff.ReadInterrupt.callback(ff.ReadInterrupt.opaque); }
    int Write() { return ff.WriteInterrupt.callback(ff.WriteInterrupt.opaque); }
    int64_t now = 1000;
};

// The limit is exclusive. 30000 ms are 30000000 µs: exactly that much elapsed time does not
// interrupt, one microsecond more does. A time-out of zero or less switches the check off, however
// long the operation takes.
TEST_F(InterruptTest, TimeOutOnlyAfterTheWholeTimeOut) {
    struct TCase {
        int timeoutMs;
        int64_t elapsed;
        int interrupts;
    } cases[] = {{30000, 0, 0},    {30000, 30000000, 0},  {30000, 30000001, 1},
                 {100, 100001, 1}, {0, INT64_MAX / 2, 0}, {-5, INT64_MAX / 2, 0}};
    for (const TCase& c : cases) {
        TLogRecorder log;
        ff.ReadTimeout = ff.WriteTimeout = c.timeoutMs;
        // The largest elapsed time is only half of INT64_MAX, so adding the start of 1000 cannot
        // overflow.
        now = 1000 + c.elapsed;
        EXPECT_EQ(Read(), c.interrupts) << c.timeoutMs << " " << c.elapsed;
        EXPECT_EQ(Write(), c.interrupts) << c.timeoutMs << " " << c.elapsed;
        EXPECT_EQ(log.Count(TLogLevel::llInfo, "connecting/reading timeout"), c.interrupts);
        EXPECT_EQ(log.Count(TLogLevel::llInfo, "connecting/writing timeout"), c.interrupts);
    }
}

TEST_F(InterruptTest, NoOperationTimedNeverTimesOut) {
    // The default time-outs stay on here, so only the start value prevents an interrupt. The
    // elapsed time comes to -1. A check that added the time-out to the start would overflow
    // instead.
    ff.ReadStartTime = ff.WriteStartTime = INT64_MAX;
    now = INT64_MAX - 1;
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Write(), 0);
}

TEST_F(InterruptTest, BreakInterruptsReadingOnlyAndLogsOncePerBreak) {
    TLogRecorder log;
    // With the read time-out off, the break flag is the only thing left that can interrupt a read.
    ff.ReadTimeout = 0;
    ff.IOBroken = true;
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(Read(), 1);
    // The break does not reach the writing side, which keeps running while reads are being
    // interrupted.
    EXPECT_EQ(Write(), 0);
    // FFmpeg polls the callback repeatedly during blocking I/O, so logging on each call would
    // flood the log. Three interrupted reads leave one entry.
    EXPECT_EQ(log.Count(TLogLevel::llInfo, "reading/writing broken"), 1);

    // Once the flag has been lowered and a read has gone through, the next break counts as a new
    // one and logs again, bringing the total to 2.
    ff.IOBroken = false;
    EXPECT_EQ(Read(), 0);
    ff.IOBroken = true;
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(log.Count(TLogLevel::llInfo, "reading/writing broken"), 2);
}

// One file's option string and preset text, as the opening routines parse them.
class ParseOptionsTest : public FFmpegOptTest {
  protected:
    // Resets the record first, so that a test can parse several strings in a row. Results below 0
    // are error codes, but a value that does not convert leaves as an FFmpegException instead, so
    // callers have to expect both. The file name and kind reappear in error messages.
    int Parse(const std::string& options, const std::string& presets = "", int flags = OPT_OUTPUT) {
        ff.init_options(o);
        return ff.ParseOptions(o, options, flags, "out.mkv",
                               flags == OPT_INPUT ? "input file" : "output file", presets);
    }
};

TEST_F(ParseOptionsTest, WordsWithQuotesAndGlobalOptions) {
    // The quotes keep the filter text together as one word despite its space and are then dropped.
    // The string also mixes destinations: codec and filter go to lists of the record, bit rate and
    // preset to its codec options, and -y to the converter itself.
    ASSERT_GE(Parse("-c:v libx264 -preset medium -b:v 900k -vf \"scale=320:240, hue=s=0\" -y -ss 2"), 0)
        << ff.LastError;
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=libx264"}));
    // Only the first "v=" comes from ListText; the other equals signs belong to the filter text.
    EXPECT_EQ(ListText(o.filters), (std::vector<std::string>{"v=scale=320:240, hue=s=0"}));
    EXPECT_EQ(DictValue(o.g->codec_opts, "b:v"), "900k");
    EXPECT_EQ(DictValue(o.g->codec_opts, "preset"), "medium");
    EXPECT_EQ(o.start_time, 2000000);
    EXPECT_EQ(ff.file_overwrite, 1);
}

TEST_F(ParseOptionsTest, OptionOfTheOtherSideFails) {
    EXPECT_LT(Parse("-itsoffset 1"), 0);
    EXPECT_NE(ff.LastError.find(
                  "Option itsoffset (set the input ts offset) cannot be applied to output file "
                  "out.mkv -- you are trying to apply an input option to an output file or vice versa."),
              std::string::npos)
        << ff.LastError;
}

TEST_F(ParseOptionsTest, UnknownWordFailsOnlyWhenErrorsAreFatal) {
    // An unknown word is reported by return value, not by exception, in contrast to the bad value
    // in the next test.
    EXPECT_EQ(Parse("-nosuchoption 1 -c:v mpeg4"), AVERROR_OPTION_NOT_FOUND);
    EXPECT_NE(ff.LastError.find("Unrecognized option \"nosuchoption\""), std::string::npos) << ff.LastError;

    ff.ErrorsFatal = false;
    ff.LastError.clear();
    TLogRecorder log;
    // With ErrorsFatal off, the unknown word and its "1" are passed over and parsing goes on to
    // -c:v. The message is only logged: LastError stays empty, unlike in assert_avoptions, which
    // stores it even then.
    EXPECT_EQ(Parse("-nosuchoption 1 -c:v mpeg4"), 0);
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4"}));
    EXPECT_EQ(log.Count(TLogLevel::llError, "Unrecognized option \"nosuchoption\""), 1);
    EXPECT_EQ(ff.LastError, "");
}

TEST_F(ParseOptionsTest, ValueThatDoesNotConvertRaises) {
    try {
        Parse("-ar abc");
        FAIL() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Expected integer for \"ar\" but found \"abc\"");
    }
}

// A preset line ends at a real line break or at the literal text <CRLF>. Blank lines and lines
// starting with # are skipped, and the case of VCODEC does not matter. A key from the option table
// such as vcodec fills the record, while g lands in the codec options.
TEST_F(ParseOptionsTest, PresetsAloneAndJoinedByCrlfMarks) {
    struct TCase {
        const char* options;
        const char* presets;
    } cases[] = {{"", "g=12<CRLF>vcodec=mpeg4"},
                 {"", "g=12\r\nVCODEC=mpeg4\r\n"},
                 {"-an", "\n# comment\ng=12\nvcodec=mpeg4"}};
    for (const TCase& c : cases) {
        TLogRecorder log;
        ASSERT_GE(Parse(c.options, c.presets), 0) << ff.LastError;
        EXPECT_EQ(DictValue(o.g->codec_opts, "g"), "12") << c.presets;
        EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4"})) << c.presets;
        EXPECT_EQ(log.Count(TLogLevel::llDebug, "Applying preset g with argument 12."), 1);
    }
}

TEST_F(ParseOptionsTest, BadPresetLineFailsOnlyWhenErrorsAreFatal) {
    TLogRecorder log;
    EXPECT_EQ(Parse("-c:v mpeg4", "g=12<CRLF>nonsense<CRLF>bf=2"), AVERROR(EINVAL));
    EXPECT_EQ(log.Count(TLogLevel::llError, "Invalid syntax: \"nonsense\""), 1);
    // DictValue gives an empty text for a missing key. Parsing stopped at the bad line, so bf
    // after it was never applied.
    EXPECT_EQ(DictValue(o.g->codec_opts, "bf"), "");

    ff.ErrorsFatal = false;
    // Two kinds of bad line are skipped here: "nonsense" has no equals sign, while "no_such_key=1"
    // is well formed but names no known option. That bf is set proves that the lines after them
    // are still read.
    EXPECT_EQ(Parse("-c:v mpeg4", "g=12<CRLF>nonsense<CRLF>no_such_key=1<CRLF>bf=2"), 0);
    EXPECT_EQ(DictValue(o.g->codec_opts, "bf"), "2");
    EXPECT_EQ(log.Count(TLogLevel::llError,
                        "Invalid option or argument: \"no_such_key=1\", parsed as \"no_such_key\" = \"1\""),
              1);
}

// What the option string sets wins over a preset, also when the preset names
// the same setting without the stream specifier.
TEST_F(ParseOptionsTest, PresetsNeverOverrideTheOptionString) {
    // The string and the preset overlap in three ways: b:v against b are different keys, g is the
    // same key, and the codec is a list entry. Only bf is left to the preset alone.
    ASSERT_GE(Parse("-b:v 900k -g 30 -c:v mpeg4", "b=2M<CRLF>g=12<CRLF>vcodec=libx264<CRLF>bf=3"), 0)
        << ff.LastError;
    EXPECT_EQ(DictValue(o.g->codec_opts, "g"), "30");
    EXPECT_EQ(DictValue(o.g->codec_opts, "bf"), "3");
    // Both codecs are kept, with the preset's first. As the last match wins, mpeg4 from the option
    // string is the one used.
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=libx264", "v=mpeg4"}));
    // The options that reach a video stream: the string's bit rate is the later one.
    TAVDict stripped = TCustomFFmpegOpt::strip_specifiers(o.g->codec_opts.get());
    // Stripping turns both "b" and "b:v" into "b", and the entry added later overwrites the
    // earlier one. The preset's 2M must therefore stand before the string's 900k in the
    // dictionary; in the opposite order the preset would win.
    EXPECT_EQ(DictValue(stripped, "b"), "900k");
}

TEST_F(ParseOptionsTest, PresetFileNeverOverridesTheOptionString) {
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/x.ffpreset";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Parse opens the file.
    std::ofstream(path) << "g=12\nvcodec=libx264\nbf=3\n";
    // The path goes into the option string without quotes, so the temporary directory must not
    // contain spaces. Although -fpre comes last, its g=12 does not replace the earlier -g 30.
    ASSERT_GE(Parse("-g 30 -c:v mpeg4 -fpre " + path), 0) << ff.LastError;
    std::filesystem::remove_all(dir);
    EXPECT_EQ(DictValue(o.g->codec_opts, "g"), "30");
    EXPECT_EQ(DictValue(o.g->codec_opts, "bf"), "3");
    // Unlike the preset text in the test above, the file's vcodec leaves no entry in the list once
    // the string has named a video codec.
    EXPECT_EQ(ListText(o.codec_names), (std::vector<std::string>{"v=mpeg4"}));
}

} // namespace
} // namespace rvn::test
