/*
 * Drives the command-line option parser and its helper functions against the real media libraries.
 * A split sorts the words into a global and a per-file group and passes options missing from the
 * table on to the library option sets; applying a group then stores each value in the owner, in
 * the per-file record or through a handler. Failures come back as an error code with a text in
 * LastOptionError, which is kept per thread, while values that do not convert raise an Exception.
 */
#include "media/CmdUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "media/FFLog.h"
#include "platform/Exception.h"
#include "support/LogCapture.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

// Initialising this global registers the environment before the tests run. GoogleTest takes
// ownership of it, so nothing here deletes it.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

// The per-file record and the owning object of a small option table, shaped like
// the converter's.
struct TestRecord : OptionsContextBase {
    std::string format;
    // Marks that no start time was given, since 0 is a start time in its own right.
    int64_t start_time = AV_NOPTS_VALUE;
    int64_t input_ts_offset = 0;
    float mux_max_delay = 0;
    // Each use of the option appends one element, with the text after the first colon as its
    // specifier: "-c:v libx264 -c copy" leaves "v" and then "".
    SpecifierOptList codec_names;
    SpecifierOptList qscale;
    SpecifierOptList max_frames;
    SpecifierOptList audio_channels;
    std::vector<std::string> maps;
};

struct TestOwner {
    int file_overwrite = 0;
    double ratio = 0;
    int64_t limit = 0;
    // What opt_fail leaves in LastOptionError; empty stands for a handler that gives no reason of
    // its own.
    std::string handlerText;

    // Serves both "map" and "b", so a test that gives both finds their arguments mixed in one
    // list.
    int opt_map(TestRecord* o, const char*, const char* arg) {
        o->maps.push_back(arg);
        return 0;
    }
    int opt_fail(TestRecord*, const char*, const char*) {
        LastOptionError() = handlerText;
        return AVERROR(EINVAL);
    }

    // The flags and the target must agree: OPT_OFFSET and OPT_SPEC rows point to fields of the
    // per-file record, Var rows without them to this object. Rows hold addresses inside this
    // object, so a copied TestOwner would have a table that still writes to the first one.
    const std::vector<OptionDef> defs = {
        {"y", OPT_BOOL, Var(file_overwrite), "overwrite output files", nullptr},
        {"f", HAS_ARG | OPT_STRING | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&TestRecord::format),
         "force format", "fmt"},
        {"c", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, SpecField(&TestRecord::codec_names),
         "codec name", "codec"},
        {"q", HAS_ARG | OPT_DOUBLE | OPT_SPEC | OPT_OUTPUT, SpecField(&TestRecord::qscale),
         "use fixed quality scale", "q"},
        {"frames", HAS_ARG | OPT_INT64 | OPT_SPEC | OPT_OUTPUT, SpecField(&TestRecord::max_frames),
         "set the number of frames to output", "number"},
        {"ac", HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, SpecField(&TestRecord::audio_channels),
         "set number of audio channels", "channels"},
        {"ss", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&TestRecord::start_time),
         "set the start time offset", "time_off"},
        {"itsoffset", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT, Field(&TestRecord::input_ts_offset),
         "set the input ts offset", "time_off"},
        {"muxdelay", HAS_ARG | OPT_FLOAT | OPT_OFFSET | OPT_OUTPUT, Field(&TestRecord::mux_max_delay),
         "set the maximum demux-decode delay", "seconds"},
        {"ratio", HAS_ARG | OPT_DOUBLE, Var(ratio), "a ratio", "ratio"},
        {"limit", HAS_ARG | OPT_INT64, Var(limit), "a limit", "bytes"},
        {"map", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, Handler(this, &TestOwner::opt_map),
         "set input stream mapping", "input_file_id[:stream_specifier]"},
        {"b", HAS_ARG | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, Handler(this, &TestOwner::opt_map),
         "video bitrate", "bitrate"},
        {"fail", HAS_ARG, Handler(this, &TestOwner::opt_fail), "always fails", "text"},
        {"loglevel", HAS_ARG, Handler(opt_loglevel), "set logging level", "loglevel"},
        {nullptr, 0, {}, nullptr, nullptr},
    };
};

class OptionParser : public ::testing::Test {
  protected:
    void SetUp() override {
        // The text belongs to the thread and not to the parser, so it would carry over from the
        // test before.
        LastOptionError().clear();
        options.init_parse_context();
    }
    // A strict split fails on the first unknown option or bare word; otherwise these are logged
    // and skipped.
    int Split(const std::vector<std::string>& argv, bool strict = true) {
        return options.split_commandline(argv, owner.defs, strict);
    }
    const OptionGroup& Global() { return options.GetParseContext().global_opts; }
    const OptionGroup& PerFile() { return options.GetParseContext().cur_group; }
    // Global options go first and get no record, so they can store only into the owner or call a
    // handler. The flags say whether the per-file group belongs to an input or an output. The
    // first failure ends the run, and per-file options are then not applied.
    int ApplyAll(int flags) {
        const int ret = parse_optgroup(nullptr, Global(), "global");
        return ret < 0 ? ret : parse_optgroup(&record, PerFile(), "output file", flags, "out.mp4");
    }

    TestOwner owner;
    TestRecord record;
    TFFOptions options;
    test::LogCapture log;
};

// ---- splitting and applying ----

TEST_F(OptionParser, SplitsGlobalAndPerFileOptionsAndStoresThemByType) {
    ASSERT_EQ(Split({"-y",     "-f",        "mp4",       "-c:v", "libx264",    "-c",   "copy",
                     "-q:a:0", "2.5",       "-frames:v", "100",  "-ratio",     "0.25", "-limit",
                     "0x10",   "-muxdelay", "0.5",       "-ss",  "00:01:02.5", "-map", "0:1"}),
              0);
    // y, ratio and limit carry none of OPT_OFFSET, OPT_SPEC and OPT_PERFILE, which makes them
    // global. Each of the other eight carries one of these flags.
    EXPECT_EQ(Global().opts.size(), 3u);
    EXPECT_EQ(PerFile().opts.size(), 8u);
    ASSERT_EQ(ApplyAll(OPT_OUTPUT), 0) << LastOptionError();

    EXPECT_EQ(owner.file_overwrite, 1);
    EXPECT_EQ(owner.ratio, 0.25);
    EXPECT_EQ(owner.limit, 16);
    EXPECT_EQ(record.format, "mp4");
    ASSERT_EQ(record.codec_names.size(), 2u);
    EXPECT_EQ(record.codec_names[0].specifier, "v");
    EXPECT_EQ(std::get<std::string>(record.codec_names[0].u), "libx264");
    EXPECT_EQ(record.codec_names[1].specifier, "");
    EXPECT_EQ(std::get<std::string>(record.codec_names[1].u), "copy");
    ASSERT_EQ(record.qscale.size(), 1u);
    // Only the first colon separates name and specifier, so "q:a:0" is q for "a:0".
    EXPECT_EQ(record.qscale[0].specifier, "a:0");
    EXPECT_EQ(std::get<double>(record.qscale[0].u), 2.5);
    EXPECT_EQ(std::get<int64_t>(record.max_frames.at(0).u), 100);
    EXPECT_EQ(record.mux_max_delay, 0.5f);
    // Times are kept in microseconds: 1 min 2.5 s is 62.5 * 1000000.
    EXPECT_EQ(record.start_time, 62500000);
    EXPECT_EQ(record.maps, std::vector<std::string>{"0:1"});
}

TEST_F(OptionParser, FindOptionMatchesTheNameUpToItsStreamSpecifier) {
    const OptionDef* b = find_option(owner.defs, "b:v");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "b");
    EXPECT_EQ(find_option(owner.defs, "bogus"), nullptr);
    EXPECT_EQ(find_option(owner.defs, "fr"), nullptr) << "a prefix of a name is not that name";
}

TEST_F(OptionParser, BooleanOptionsTakeNoArgumentAndTheNoPrefixStoresZero) {
    ASSERT_EQ(Split({"-y", "-f", "mp4"}), 0);
    ASSERT_EQ(ApplyAll(OPT_OUTPUT), 0);
    EXPECT_EQ(owner.file_overwrite, 1);
    EXPECT_EQ(record.format, "mp4") << "-y must not swallow the next word";

    // A new context is needed before each further split whose groups are to be applied, so that
    // the options of the first one are not applied again.
    options.init_parse_context();
    // The flag is still 1 from the first split, so the 0 below proves that "-noy" really wrote.
    ASSERT_EQ(Split({"-noy"}), 0);
    ASSERT_EQ(ApplyAll(OPT_OUTPUT), 0);
    EXPECT_EQ(owner.file_overwrite, 0);

    // A null argument is allowed here only because the option is a boolean; the same call for "f"
    // fails with a missing argument.
    EXPECT_EQ(parse_option(nullptr, "y", nullptr, owner.defs), 0);
    EXPECT_EQ(owner.file_overwrite, 1);
    EXPECT_EQ(parse_option(nullptr, "noy", nullptr, owner.defs), 0);
    EXPECT_EQ(owner.file_overwrite, 0);
}

TEST_F(OptionParser, UnknownOptionFailsAStrictSplitWithItsName) {
    EXPECT_EQ(Split({"-f", "mp4", "-no_such_option_here", "5"}), AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(LastOptionError(), "Unrecognized option \"no_such_option_here\".");
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Unrecognized option \"no_such_option_here\"."));

    LastOptionError().clear();
    // Called directly, parse_option reports an unknown name with another code than the split does,
    // and its text has no full stop. Callers that compare codes or texts must know which of the
    // two they called.
    EXPECT_EQ(parse_option(&record, "no_such_option_here", "5", owner.defs), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(), "Unrecognized option \"no_such_option_here\"");
}

TEST_F(OptionParser, WithoutStrictUnknownOptionsAndBareWordsAreLoggedAndSkipped) {
    // The unknown option does not take "stray" along: each gets its own log line. The empty word
    // at the end has no name to show, so its message goes without one.
    ASSERT_EQ(Split({"-no_such_option_here", "stray", "-f", "mp4", ""}, false), 0);
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Unrecognized option \"no_such_option_here\"."));
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Invalid option stray found while parsing options, ignore"));
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Invalid option found while parsing options, ignore"));
    ASSERT_EQ(ApplyAll(OPT_OUTPUT), 0);
    EXPECT_EQ(record.format, "mp4");
}

TEST_F(OptionParser, BareWordFailsAStrictSplit) {
    EXPECT_EQ(Split({"-f", "mp4", "stray"}), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(), "Failed to parse options on stray");
    // Even an empty word counts as a bare word and fails a strict split.
    EXPECT_EQ(Split({""}), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(), "Failed to parse options");
}

TEST_F(OptionParser, OptionWithoutItsArgumentAtTheEndFails) {
    EXPECT_EQ(Split({"-c:v", "libx264", "-b:v"}), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(), "Missing argument for option \"b:v\".");
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Missing argument for option \"b:v\"."));
    EXPECT_EQ(print_error("", AVERROR(EINVAL)),
              "Invalid argument / Invalid data found when processing input");

    LastOptionError().clear();
    // The same lack found without a split: the text again has no full stop at its end.
    EXPECT_EQ(parse_option(&record, "f", nullptr, owner.defs), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(), "Missing argument for option \"f\"");
}

TEST_F(OptionParser, InputOnlyOptionGivenToAnOutputIsRefused) {
    // The split accepts the option, because it does not know yet what kind of file the group will
    // belong to. The direction is checked only when the group is applied.
    ASSERT_EQ(Split({"-itsoffset", "2"}), 0);
    EXPECT_EQ(parse_optgroup(&record, PerFile(), "output file", OPT_OUTPUT, "out.mp4"), AVERROR(EINVAL));
    const std::string text =
        "Option itsoffset (set the input ts offset) cannot be applied to output file out.mp4 -- "
        "you are trying to apply an input option to an output file or vice versa. Move this "
        "option before the file it belongs to.";
    EXPECT_EQ(LastOptionError(), text);
    EXPECT_TRUE(log.Has(TLogLevel::llError, text));
    // The check comes before the store, so a refused option leaves the record as it was.
    EXPECT_EQ(record.input_ts_offset, 0);

    // The same group applied as an input's passes: 2 seconds become 2000000 microseconds.
    EXPECT_EQ(parse_optgroup(&record, PerFile(), "input file", OPT_INPUT, "in.mp4"), 0);
    EXPECT_EQ(record.input_ts_offset, 2000000);
}

TEST_F(OptionParser, ValuesThatDoNotConvertRaiseWithTheOptionAndTheText) {
    // Each row breaks one rule: trailing letters, a value above INT_MAX (2147483647), no digits at
    // all, a fraction for a whole number, a decimal comma, two signs, and a word where a duration
    // belongs.
    const struct {
        const char* opt;
        const char* arg;
        const char* message;
    } cases[] = {
        {"ac", "2x", "Expected integer for \"ac\" but found \"2x\""},
        {"ac", "3000000000", "Expected integer for \"ac\" but found \"3000000000\""},
        {"ac", "", "Expected integer for \"ac\" but found \"\""},
        {"limit", "1.5", "Expected int64 for \"limit\" but found \"1.5\""},
        {"muxdelay", "0,7", "Expected float for \"muxdelay\" but found \"0,7\""},
        {"ratio", "+-1", "Expected double for \"ratio\" but found \"+-1\""},
        {"ss", "soon", "Invalid duration value for \"ss\": \"soon\""},
    };
    for (const auto& c : cases) {
        try {
            // These failures raise an Exception and return no code, so a caller that checks only
            // the result would miss them.
            parse_option(&record, c.opt, c.arg, owner.defs);
            ADD_FAILURE() << c.opt << " " << c.arg << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // The value must be converted before the list grows; otherwise a caught failure would leave an
    // empty element that later looks like a given option.
    EXPECT_TRUE(record.audio_channels.empty()) << "a value that failed leaves no element behind";
}

TEST_F(OptionParser, NumbersTakeSignsAndHexadecimal) {
    const struct {
        const char* arg;
        // Both "0x" and "$" introduce hexadecimal digits, so "$10" is 16.
        int value;
    } cases[] = {{"2", 2}, {"+2", 2}, {"-2", -2}, {"0x1F", 31}, {"$10", 16}, {"2147483647", INT_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_int_or_die("ac", c.arg), c.value) << c.arg;
    // The magnitude is one more than INT64_MAX, so reading the digits first and negating
    // afterwards would overflow.
    EXPECT_EQ(parse_int64_or_die("limit", "-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_double_or_die("ratio", "+1e3"), 1000.0);
}

TEST_F(OptionParser, NumbersTakeSuffixesAndExponentsAsTheLibrariesRead) {
    // A fraction is fine as long as the result is whole: 44.1k is 44100. An "i" switches the
    // factor from 1000 to 1024, and a "B" multiplies by 8, so 1KiB is 1 * 1024 * 8 = 8192.
    const struct {
        const char* arg;
        int64_t value;
    } wholes[] = {{"100k", 100000}, {"1M", 1000000}, {"44.1k", 44100},   {"1e1", 10},   {"2Ki", 2048},
                  {"1KiB", 8192},   {"-3k", -3000},  {"1G", 1000000000}, {"+5e2", 500}, {"0.5k", 500}};
    for (const auto& c : wholes) {
        EXPECT_EQ(parse_int64_or_die("fs", c.arg), c.value) << c.arg;
        // The same table goes through the int reader, so a new row must also fit an int, as 1G
        // (1000000000) does.
        EXPECT_EQ(parse_int_or_die("ar", c.arg), c.value) << c.arg;
    }
    // Above INT_MAX, hence tested with the 64-bit reader alone.
    EXPECT_EQ(parse_int64_or_die("fs", "9G"), 9000000000);
    EXPECT_EQ(parse_float_or_die("muxdelay", "1.5k"), 1500.0f);
    // Case matters in suffixes: "m" is a thousandth, whereas "M" above is a million.
    EXPECT_EQ(parse_double_or_die("ratio", "2.5m"), 0.0025);
    // Range and wholeness are judged after the suffix is applied: 3G is 3000000000 and exceeds an
    // int, and 44.5 stays a fraction. A suffix needs a number before it, and nothing may follow
    // it.
    const struct {
        const char* arg;
        const char* message;
    } refused[] = {{"44.5", "Expected integer for \"ar\" but found \"44.5\""},
                   {"1.5k5", "Expected integer for \"ar\" but found \"1.5k5\""},
                   {"3G", "Expected integer for \"ar\" but found \"3G\""},
                   {"10x", "Expected integer for \"ar\" but found \"10x\""},
                   {"k", "Expected integer for \"ar\" but found \"k\""}};
    for (const auto& c : refused) {
        try {
            parse_int_or_die("ar", c.arg);
            ADD_FAILURE() << c.arg << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(OptionParser, NumbersUseTheDecimalPointWhateverTheLocale) {
    const test::ScopedGermanLocale german;
    // Skipped and not failed where the system has no such locale, since the parser cannot be
    // blamed for that.
    if (!german.Active()) GTEST_SKIP() << german.Unavailable;
    char decimalPoint[8];
    // Confirms that the C library now writes a decimal comma. Without this check the test would
    // pass even if the locale had never changed.
    std::snprintf(decimalPoint, sizeof decimalPoint, "%.1f", 1.5);
    ASSERT_STREQ(decimalPoint, "1,5") << "the locale did not take effect";
    // One option for each reader that could meet a decimal point: duration, float, double with a
    // suffix and double with a specifier.
    ASSERT_EQ(Split({"-ss", "1.5", "-muxdelay", "0.7", "-ratio", "1.5k", "-q:v", "2.5", "-frames", "3"}), 0);
    ASSERT_EQ(ApplyAll(OPT_OUTPUT), 0) << LastOptionError();
    EXPECT_EQ(record.start_time, 1500000);
    EXPECT_EQ(record.mux_max_delay, 0.7f);
    EXPECT_EQ(owner.ratio, 1500);
    EXPECT_EQ(std::get<double>(record.qscale.at(0).u), 2.5);
}

TEST_F(OptionParser, FailingHandlerKeepsItsOwnTextBeforeTheParserText) {
    owner.handlerText = "Bad value";
    EXPECT_EQ(parse_option(nullptr, "fail", "x", owner.defs), AVERROR(EINVAL));
    const std::string text = "Failed to set value \"x\" for option \"fail\": Invalid argument / Invalid data "
                             "found when processing input";
    // The parser appends its own line after the handler's, so the reason stays in front. The log
    // line carries the parser's text.
    EXPECT_EQ(LastOptionError(), "Bad value\r\n" + text);
    EXPECT_TRUE(log.Has(TLogLevel::llError, text));

    // With no text from the handler there must be no stray line break in front.
    owner.handlerText.clear();
    EXPECT_EQ(parse_option(nullptr, "fail", "x", owner.defs), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(), text);
}

TEST_F(OptionParser, OptionOfTheWrongKindOfTargetIsATableError) {
    // Both rows promise a string but point to a double. The mismatch shows only when the option is
    // used, and it raises because the table is at fault, not the user's input.
    const std::vector<OptionDef> defs = {
        {"f", HAS_ARG | OPT_STRING | OPT_OFFSET, Var(owner.ratio), "string into a double", nullptr},
        {"g", HAS_ARG | OPT_STRING, Var(owner.ratio), "string into a double", nullptr},
    };
    EXPECT_THROW(parse_option(&record, "f", "x", defs), Exception);
    EXPECT_THROW(parse_option(&record, "g", "x", defs), Exception);
    // "c" stores into a field of the record, so a null record must raise before anything is
    // written.
    EXPECT_THROW(parse_option(nullptr, "c:v", "x", owner.defs), Exception)
        << "per-file option without a record";
}

TEST_F(OptionParser, BooleanWithAHandlerPassesOneOrZeroToIt) {
    std::vector<std::string> calls;
    const std::vector<OptionDef> defs = {
        {"banner", OPT_BOOL, Handler([&calls](OptionsContextBase*, const char* opt, const char* arg) {
             // The handler gets the option word as typed, with its "no", and the switch state as
             // "1" or "0"; it must not negate the value again.
             calls.push_back(std::string(opt) + "=" + arg);
             return 0;
         }),
         "a switch that a handler takes", nullptr},
    };
    EXPECT_EQ(parse_option(nullptr, "banner", nullptr, defs), 0);
    EXPECT_EQ(parse_option(nullptr, "nobanner", nullptr, defs), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"banner=1", "nobanner=0"}));
}

TEST_F(OptionParser, LocateOptionSkipsArgumentsOfOtherOptions) {
    // Traced by index: "-f" takes word 1, so that "loglevel" is only its argument; "-noy" is a
    // boolean and takes nothing; "-unknown" takes word 4; the first real "-loglevel" is word 5.
    const std::vector<std::string> argv = {"-f",        "loglevel",  "-noy", "-unknown",
                                           "-loglevel", "-loglevel", "error"};
    EXPECT_EQ(locate_option(argv, owner.defs, "loglevel"), 5)
        << "an unknown option takes the next word along";
    // A boolean is also found by its negated form.
    EXPECT_EQ(locate_option(argv, owner.defs, "y"), 2);
    EXPECT_EQ(locate_option(argv, owner.defs, "unknown"), 3);
    EXPECT_EQ(locate_option(argv, owner.defs, "ratio"), -1);

    // Picks out the level alone, without a split or any applying, so it can take effect ahead of
    // the other options.
    parse_loglevel({"-f", "mp4", "-loglevel", "error"}, owner.defs);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llError);
}

// ---- library options ----

TEST_F(OptionParser, LibraryOptionsGoToTheCodecOptionsWithTheirSpecifier) {
    // Only b is in the option table. The other names are unknown there and are accepted because
    // the libraries know them.
    ASSERT_EQ(Split({"-b:v", "1000k", "-preset", "fast", "-vb", "300k", "-g:v", "12"}), 0)
        << LastOptionError();
    EXPECT_EQ(GetMetaValue(PerFile().codec_opts.get(), "preset", ""), "fast")
        << "an encoder's private option";
    EXPECT_EQ(GetMetaValue(PerFile().codec_opts.get(), "vb", ""), "300k") << "vb is b of video";
    // The key keeps its specifier; choosing the streams is left to filter_codec_opts.
    EXPECT_EQ(GetMetaValue(PerFile().codec_opts.get(), "g:v", ""), "12");
    ASSERT_EQ(PerFile().opts.size(), 1u) << "b is in the table, so b:v goes to its handler";
    EXPECT_EQ(PerFile().opts[0].key, "b:v");

    // opt_default never consults the option table, so b:a lands among the codec options although b
    // is a table option.
    EXPECT_EQ(options.opt_default("b:a", "128k"), 0);
    EXPECT_EQ(GetMetaValue(options.codec_opts.get(), "b:a", ""), "128k");
    EXPECT_EQ(options.opt_default("no_such_library_option", "1"), AVERROR_OPTION_NOT_FOUND);
}

TEST_F(OptionParser, OptionOfBothCodecAndMuxerGoesToBothWithTheRoutingLine) {
    ASSERT_EQ(options.opt_default("strict", "experimental"), 0);
    EXPECT_EQ(GetMetaValue(options.codec_opts.get(), "strict", ""), "experimental");
    EXPECT_EQ(GetMetaValue(options.format_opts.get(), "strict", ""), "experimental");
    EXPECT_TRUE(log.Has(TLogLevel::llVerbose, "Routing option strict to both codec and muxer layer"));

    ASSERT_EQ(options.opt_default("movflags", "faststart"), 0);
    EXPECT_EQ(GetMetaValue(options.format_opts.get(), "movflags", ""), "faststart");
    // The fallback "none" tells an absent key from one with an empty value.
    EXPECT_EQ(GetMetaValue(options.codec_opts.get(), "movflags", "none"), "none");
}

TEST_F(OptionParser, FlagChangesAppendAndPlainFlagValuesReplace) {
    // A leading "+" makes the new text join the stored one, so flags add up over several uses. A
    // value without a sign discards what was gathered before.
    ASSERT_EQ(options.opt_default("flags", "+global_header"), 0);
    ASSERT_EQ(options.opt_default("flags", "+cgop"), 0);
    EXPECT_EQ(GetMetaValue(options.codec_opts.get(), "flags", ""), "+global_header+cgop");
    ASSERT_EQ(options.opt_default("flags", "cgop"), 0);
    EXPECT_EQ(GetMetaValue(options.codec_opts.get(), "flags", ""), "cgop");
}

TEST_F(OptionParser, ScalerAndResamplerOptionsAreCheckedWhenGiven) {
    // A scaler value is checked as soon as it is given. sws_opts is an object with options and no
    // dictionary, so the result is read back as a number.
    ASSERT_EQ(options.opt_default("sws_flags", "bilinear"), 0);
    int64_t flags = 0;
    ASSERT_GE(av_opt_get_int(options.sws_opts.get(), "sws_flags", 0, &flags), 0);
    EXPECT_EQ(flags, SWS_BILINEAR);
    EXPECT_LT(options.opt_default("sws_flags", "no_such_scaler"), 0);
    EXPECT_EQ(LastOptionError(), "Error setting option \"sws_flags\"");

    // The resampler set is a dictionary, yet its values are checked at once too: "big" fails here
    // and not when a resampler is opened later.
    ASSERT_EQ(options.opt_default("filter_size", "32"), 0);
    EXPECT_EQ(GetMetaValue(options.swr_opts.get(), "filter_size", ""), "32");
    LastOptionError().clear();
    EXPECT_LT(options.opt_default("filter_size", "big"), 0);
    EXPECT_EQ(LastOptionError(), "Error setting option \"filter_size\"");
}

TEST_F(OptionParser, FinishedGroupHoldsTheLibraryOptionsOfTheSplit) {
    ASSERT_EQ(Split({"-f", "mp4", "-g", "12", "-movflags", "faststart", "-sws_flags", "bilinear"}), 0);
    EXPECT_EQ(GetMetaValue(PerFile().codec_opts.get(), "g", ""), "12");
    EXPECT_EQ(GetMetaValue(PerFile().format_opts.get(), "movflags", ""), "faststart");
    // The scaler set of a group can be null, so it is tested before it is read.
    ASSERT_NE(PerFile().sws_opts, nullptr);
    int64_t flags = 0;
    ASSERT_GE(av_opt_get_int(PerFile().sws_opts.get(), "sws_flags", 0, &flags), 0);
    EXPECT_EQ(flags, SWS_BILINEAR);
    // Finishing the group hands the sets over, so options given later cannot leak into a file that
    // is already complete.
    EXPECT_FALSE(options.codec_opts) << "the parser's own sets start empty again";
    EXPECT_FALSE(options.format_opts);
}

TEST_F(OptionParser, LibraryOptionThatCannotBeSetFailsTheSplit) {
    // LastOptionError keeps the reason from opt_default, while the log adds a line from the split
    // that names the argument.
    EXPECT_LT(Split({"-sws_flags", "no_such_scaler"}), 0);
    EXPECT_EQ(LastOptionError(), "Error setting option \"sws_flags\"");
    EXPECT_TRUE(
        log.Has(TLogLevel::llError, "Error parsing option \"sws_flags\" with argument \"no_such_scaler\"."));
}

TEST_F(OptionParser, DebugOptionRaisesTheLogLevel) {
    // Starts from a lower level, so that the debug level below can come only from the option.
    FFLogger().SetLogLevel(TLogLevel::llInfo);
    EXPECT_EQ(options.opt_default("debug", "mmco"), 0);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llDebug);
}

// ---- log level ----

TEST_F(OptionParser, LogLevelSetsTheLevelAndTheRepeatFolding) {
    FFLogger().SetLogFlags(AV_LOG_SKIP_REPEATED);
    // parse_option returns 1 for an option that took an argument and 0 for a boolean, so success
    // must be tested as not negative. The word "repeat" turns the folding of repeated lines off,
    // which clears the flag.
    EXPECT_EQ(parse_option(nullptr, "loglevel", "repeat+info", owner.defs), 1);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llInfo);
    EXPECT_EQ(FFLogger().LogFlags() & AV_LOG_SKIP_REPEATED, 0);

    // Starts from a level that "repeat" does not name, to show that the word changes the folding
    // alone.
    FFLogger().SetLogLevel(TLogLevel::llWarning);
    FFLogger().SetLogFlags(AV_LOG_SKIP_REPEATED);
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "repeat"), 0);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llWarning) << "repeat alone leaves the level";
    EXPECT_EQ(FFLogger().LogFlags() & AV_LOG_SKIP_REPEATED, 0);

    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "verbose"), 0);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llVerbose);
    // A level given without "repeat" switches the folding back on.
    EXPECT_EQ(FFLogger().LogFlags() & AV_LOG_SKIP_REPEATED, AV_LOG_SKIP_REPEATED);
    // Numbers use the libraries' own scale, on which 16 is the error level.
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "16"), 0);
    EXPECT_EQ(FFLogger().LogLevel(), TLogLevel::llError);
}

TEST_F(OptionParser, UnknownLogLevelListsTheLevelNames) {
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "loud"), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError(),
              "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n"
              "\"panic\"\r\n\"fatal\"\r\n\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n"
              "\"debug\"\r\n");
    // A number must be the whole word; it is not read up to the first letter.
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "16x"), AVERROR(EINVAL));
}

TEST(LastOptionError, IsKeptPerThread) {
    LastOptionError() = "main";
    std::string seen;
    // A new thread starts with an empty text, and what it writes stays its own. The join makes it
    // valid to read "seen" afterwards.
    std::thread([&seen] {
        seen = LastOptionError();
        LastOptionError() = "worker";
    }).join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(LastOptionError(), "main");
}

// ---- error texts ----

TEST(PrintError, TextsComeFromTheTableWithTheFallBackForUnknownCodes) {
    // The texts come from a table of the program's own and so differ in places from strerror, as
    // for EINTR. An empty prefix drops the colon too. A code the table lacks, negative or
    // positive, is shown as its number.
    const struct {
        const char* prefix;
        int code;
        const char* text;
    } cases[] = {
        {"x", AVERROR(ENOENT), "x: No such file or directory"},
        {"", AVERROR_EOF, "End of file"},
        {"in.mp4", AVERROR_INVALIDDATA, "in.mp4: Invalid data found when processing input"},
        {"", AVERROR(EINTR), "Interrupted function call"},
        {"", AVERROR(ENOMEM), "Not enough space / Out of memory"},
        {"", -131, "State not recoverable"},
        {"", -10054, "Connection reset by peer"},
        {"", AVERROR_BUG2, "Internal bug, should not have happened"},
        {"", 12345, "Error number 12345 occurred"},
        {"y", -200, "y: Error number -200 occurred"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(print_error(c.prefix, c.code), c.text) << c.code;
}

// ---- per-stream codec options ----

struct FormatContextFree {
    // Also frees the streams of the context. It fits these contexts because they are allocated by
    // hand and never opened.
    void operator()(AVFormatContext* s) const { avformat_free_context(s); }
};

// A context with a video and an audio stream, as an opened input or an output.
std::unique_ptr<AVFormatContext, FormatContextFree> MakeFile(bool output) {
    std::unique_ptr<AVFormatContext, FormatContextFree> s(avformat_alloc_context());
    // The output format alone makes this an output; without it the context counts as an input, and
    // decoding options are chosen.
    if (output) s->oformat = av_guess_format("mp4", nullptr, nullptr);
    AVStream* video = avformat_new_stream(s.get(), nullptr);
    // Specifiers such as "v" and "a" are matched against this type, so it must be set before the
    // options are filtered.
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    AVStream* audio = avformat_new_stream(s.get(), nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_AAC;
    return s;
}

TEST(FilterCodecOpts, StreamsGetTheOptionsTheirSpecifierAndTypeSelect) {
    const auto s = MakeFile(false);
    TAVDict opts;
    av_dict_set(opts.Ref(), "threads:v", "2", 0);
    av_dict_set(opts.Ref(), "ar:a", "44100", 0);
    av_dict_set(opts.Ref(), "vlowres", "1", 0);
    av_dict_set(opts.Ref(), "skip_frame", "nokey", 0);

    const TAVDict video = filter_codec_opts(opts.get(), AV_CODEC_ID_H264, s.get(), s->streams[0], nullptr);
    EXPECT_EQ(GetMetaValue(video.get(), "threads", ""), "2");
    EXPECT_EQ(GetMetaValue(video.get(), "lowres", ""), "1") << "v + a video option of the codec class";
    EXPECT_EQ(GetMetaValue(video.get(), "skip_frame", ""), "nokey");
    EXPECT_EQ(GetMetaValue(video.get(), "ar", "none"), "none");
    // Of the four options only "ar:a" is left out, as its specifier names audio. The others arrive
    // under their bare names, without specifier or leading "v".
    EXPECT_EQ(video.Count(), 3);

    // Holds one dictionary per stream, in stream order, so index 1 is the audio stream made second
    // by MakeFile.
    const TAVDictArray all = setup_find_stream_info_opts(s.get(), opts.get());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(GetMetaValue(all[1], "ar", ""), "44100");
    EXPECT_EQ(GetMetaValue(all[1], "threads", "none"), "none");
    // The leading "v" binds the option to video, so the audio stream does not get it.
    EXPECT_EQ(GetMetaValue(all[1], "lowres", "none"), "none");

    // Nothing checks the specifier when the entry is stored; it is found out only when a stream is
    // matched against it, and then it raises.
    av_dict_set(opts.Ref(), "threads:zz", "2", 0);
    try {
        filter_codec_opts(opts.get(), AV_CODEC_ID_H264, s.get(), s->streams[0], nullptr);
        ADD_FAILURE() << "a specifier that is no stream specifier is refused";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "invalid stream specifier");
    }
}

TEST(FilterCodecOpts, OutputsTakeEncodingOptions) {
    const auto s = MakeFile(true);
    TAVDict opts;
    av_dict_set(opts.Ref(), "b:v", "1000k", 0);
    av_dict_set(opts.Ref(), "skip_frame", "nokey", 0); // decoding only
    const TAVDict video = filter_codec_opts(opts.get(), AV_CODEC_ID_MPEG4, s.get(), s->streams[0], nullptr);
    EXPECT_EQ(GetMetaValue(video.get(), "b", ""), "1000k");
    // The input test keeps this same option; here the output format is set, so only options meant
    // for encoding pass.
    EXPECT_EQ(GetMetaValue(video.get(), "skip_frame", "none"), "none");
}

TEST(FilterCodecOpts, FileWithoutStreamsGetsNoArray) {
    std::unique_ptr<AVFormatContext, FormatContextFree> s(avformat_alloc_context());
    const TAVDictArray all = setup_find_stream_info_opts(s.get(), nullptr);
    EXPECT_TRUE(all.empty());
    // avformat_find_stream_info takes a null pointer for no options, so the empty array can be
    // passed on as it is. The cast is needed because "all" is const.
    EXPECT_EQ(const_cast<TAVDictArray&>(all).data(), nullptr);
}

// ---- small helpers ----

TEST(GrowArray, GrowsWithZeroedElementsAndNeverShrinks) {
    std::vector<int> array = {7};
    // The old elements keep their values and the new ones are zero: {7} grown to 3 is {7, 0, 0}.
    grow_array(array, 3);
    EXPECT_EQ(array, (std::vector<int>{7, 0, 0}));
    grow_array(array, 2);
    EXPECT_EQ(array.size(), 3u);
    // So many ints would need about 8 GB. The refusal must be the program's Exception, as a
    // std::bad_alloc would fail this check.
    EXPECT_THROW(grow_array(array, INT_MAX), Exception);
}

TEST(CodecName, NamesTheCodecOrItsTag) {
    AVCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    ctx->codec_id = AV_CODEC_ID_H264;
    EXPECT_EQ(GetCodecName(ctx.get(), false), "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)");
    ctx->codec_id = AV_CODEC_ID_MPEG2TS;
    EXPECT_EQ(GetCodecName(ctx.get(), false), "mpeg2ts");
    // Without a codec id the tag is all there is to name the codec by.
    ctx->codec_id = AV_CODEC_ID_NONE;
    ctx->codec_tag = MKTAG('a', 'b', 'c', 'd');
    // MKTAG puts the first letter into the lowest byte, so "abcd" reads backwards in the number:
    // 0x64 is "d" and 0x61 is "a".
    EXPECT_EQ(GetCodecName(ctx.get(), false), "abcd / 0x64636261");
    ctx->codec_tag = 0x1F;
    // 0x1F is no printable character, so the letters are left out and the number is padded to four
    // digits.
    EXPECT_EQ(GetCodecName(ctx.get(), true), "0x001f");
}

TEST(MediaTypeName, NamesEveryType) {
    EXPECT_EQ(GetMediaTypeName(AVMEDIA_TYPE_VIDEO), "Video");
    EXPECT_EQ(GetMediaTypeName(AVMEDIA_TYPE_AUDIO), "Audio");
    EXPECT_EQ(GetMediaTypeName(AVMEDIA_TYPE_DATA), "Data");
    EXPECT_EQ(GetMediaTypeName(AVMEDIA_TYPE_SUBTITLE), "Subtitle");
    EXPECT_EQ(GetMediaTypeName(AVMEDIA_TYPE_ATTACHMENT), "Attachment");
    EXPECT_EQ(GetMediaTypeName(AVMEDIA_TYPE_UNKNOWN), "Unknown");
}

TEST(ReadFile, ReadsTheWholeFileOrSaysWhyNot) {
    test::LogCapture log;
    const std::string dir = test::MakeTempDir();
    const std::string name = dir + "/script.txt";
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 13 characters, a line break, the zero and "x" make 16. A reader that stops at the zero fails
    // the comparison.
    const std::string content("scale=320:240\n\0x", 16);
    std::ofstream(name, std::ios::binary) << content;
    std::string text;
    EXPECT_EQ(cmdutils_read_file(name.c_str(), text), 0);
    EXPECT_EQ(text, content);

    const std::string missing = dir + "/missing.txt";
    // The result is a plain -1 and no library error code, so it should not go through print_error;
    // the reason is in the log.
    EXPECT_EQ(cmdutils_read_file(missing.c_str(), text), -1);
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Cannot read file \"" + missing + "\""));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace rvn
