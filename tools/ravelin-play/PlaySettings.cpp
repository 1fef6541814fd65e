/*
 * Turns the words of the command line into one settings object, or into one error text for the
 * first thing found wrong. ParseArguments walks the words once and looks each up in a table; the
 * entry says how many value words follow and holds a function that checks them and stores the
 * result. Rules that span several options run after the walk, so the options may stand in any
 * order. The help text is not built from the table and has to be kept in step with it by hand.
 */
#include "PlaySettings.h"

#include <charconv>
#include <functional>
#include <map>

#include "media/FFLog.h"
#include "platform/Text.h"

namespace rvn::play {
namespace {

// from_chars expects '.' as the decimal point whatever the locale and skips no leading blanks. It
// stops at the first character it cannot use, so ptr is compared with end: "2.5" passes, while
// "2.5s" stops before the s and is refused.
std::optional<double> ParseNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Splits at the first x, so "640x360" gives 640 and 360. A missing x or a side below 1, as in
// "0x360", gives nullopt.
std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    const std::optional<int> w = ParseInt(text.substr(0, x));
    const std::optional<int> h = ParseInt(text.substr(x + 1));
    if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
    return std::pair(*w, *h);
}

// Reads the value words of one option; false sets error.
using TValueReader = std::function<bool(const std::vector<std::string>& values, TPlaySettings&)>;

// The readers index their values without a bounds check. ParseArguments hands them exactly
// ValueCount words, so a reader that uses v[1] needs a ValueCount of at least 2.
struct TOptionSpec {
    int ValueCount;
    const char* Expect; // what the values must be, for the error text
    TValueReader Read;
};

// Leaves out untouched on failure. The minimum itself is accepted, so a caller that must exclude 0
// tests for it afterwards. Speed and aspect ratio go through here too, as plain numbers with a
// lower bound.
bool Seconds(const std::string& text, double& out, double minimum = 0) {
    const std::optional<double> v = ParseNumber(text);
    if (!v || *v < minimum) return false;
    out = *v;
    return true;
}

const std::map<std::string, TOptionSpec>& Options() {
    using V = const std::vector<std::string>&;
    // One map serves all calls, which lets ParseArguments compare an iterator from one call with
    // end() from another. A reader may store a value before it has finished checking it, because a
    // false result makes ParseArguments drop the whole settings object. An option given twice is
    // read twice, and the later value stays.
    static const std::map<std::string, TOptionSpec> options{
        {"--window",
         {1, "a size WxH such as 640x360",
          [](V v, TPlaySettings& s) { return (s.Window = ParseSize(v[0])).has_value(); }}},
        {"--paused", {0, "", [](V, TPlaySettings& s) { return s.Paused = true; }}},
        {"--seek",
         {1, "a position in seconds",
          [](V v, TPlaySettings& s) {
              // Goes through a local because Seconds writes to a plain double, while SeekSeconds
              // is an optional that stays empty unless the option is given.
              double at = 0;
              if (!Seconds(v[0], at)) return false;
              s.SeekSeconds = at;
              return true;
          }}},
        {"--speed",
         {1, "a speed from 0.1 to 8",
          [](V v, TPlaySettings& s) { return Seconds(v[0], s.Speed, 0.1) && s.Speed <= 8; }}},
        {"--sync",
         {1, "audio, video or external",
          [](V v, TPlaySettings& s) {
              // The accepted names come from SyncTypeNames, but the expected-values text above
              // repeats them by hand, so a new name has to be added there as well.
              for (const TSyncTypeName& sync : SyncTypeNames)
                  if (v[0] == sync.Name) {
                      s.SyncType = sync.Type;
                      return true;
                  }
              return false;
          }}},
        {"--volume",
         {1, "a volume from 0 to 128",
          [](V v, TPlaySettings& s) {
              const std::optional<int> n = ParseInt(v[0]);
              if (!n || *n < 0 || *n > 128) return false;
              s.Volume = *n;
              return true;
          }}},
        {"--mute", {0, "", [](V, TPlaySettings& s) { return s.Mute = true; }}},
        {"--no-audio", {0, "", [](V, TPlaySettings& s) { return s.NoAudio = true; }}},
        {"--sound", {0, "", [](V, TPlaySettings& s) { return s.Sound = true; }}},
        {"--aspect",
         {1, "a width/height ratio such as 2.35",
          [](V v, TPlaySettings& s) { return Seconds(v[0], s.Aspect) && s.Aspect > 0; }}},
        {"--audio-out",
         {1, "a file name",
          [](V v, TPlaySettings& s) {
              // An empty name has to fail: the checks at the end of ParseArguments read an empty
              // AudioOut as the option not being given.
              s.AudioOut = v[0];
              return !v[0].empty();
          }}},
        {"--snapshot",
         {2, "a position in seconds and a file name",
          [](V v, TPlaySettings& s) {
              // The 0 is a placeholder that Seconds overwrites. Snapshot is set only once both
              // words have passed.
              TPictureRequest r{0, v[1]};
              if (!Seconds(v[0], r.AtSeconds) || r.File.empty()) return false;
              s.Snapshot = r;
              return true;
          }}},
        {"--screenshot",
         {2, "a position in seconds and a file name",
          [](V v, TPlaySettings& s) {
              TPictureRequest r{0, v[1]};
              if (!Seconds(v[0], r.AtSeconds) || r.File.empty()) return false;
              s.Screenshot = r;
              return true;
          }}},
        {"--duration",
         {1, "a length in seconds above 0",
          [](V v, TPlaySettings& s) {
              double d = 0;
              // Seconds lets 0 through, hence the second test: "0" is refused, "0.5" is kept.
              if (!Seconds(v[0], d) || d <= 0) return false;
              s.DurationSeconds = d;
              return true;
          }}},
        {"--read-timeout",
         {1, "a number of milliseconds above 0",
          [](V v, TPlaySettings& s) {
              const std::optional<int> n = ParseInt(v[0]);
              if (!n || *n < 1) return false;
              s.ReadTimeoutMs = n;
              return true;
          }}},
        {"--loglevel",
         {1, "quiet, panic, fatal, error, warning, info, verbose or debug",
          [](V v, TPlaySettings& s) {
              s.LogLevel = v[0];
              // The test is >= 0 because index 0 is a valid level, quiet; an unknown name gives
              // -1.
              return LogLevelIndex(v[0]) >= 0;
          }}},
        {"--cycles",
         {1, "a count from 1",
          [](V v, TPlaySettings& s) {
              const std::optional<int> n = ParseInt(v[0]);
              if (!n || *n < 1) return false;
              s.Cycles = *n;
              return true;
          }}},
        {"--help", {0, "", [](V, TPlaySettings& s) { return s.Help = true; }}},
    };
    return options;
}

} // namespace

int LogLevelIndex(const std::string& name) {
    const std::optional<TLogLevel> level = LogLevelOfOptionName(name);
    return level ? static_cast<int>(*level) : -1;
}

// error is written only on failure. An option's value words are skipped by the walk, so whatever
// is left over is either FILE or an error.
std::optional<TPlaySettings> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    TPlaySettings settings;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& word = args[i];
        const auto option = Options().find(word);
        if (option == Options().end()) {
            // A lone "-" is too short to count as an option and is taken as FILE.
            if (word.size() > 1 && word[0] == '-') {
                error = "unknown option " + word;
                return std::nullopt;
            }
            if (!settings.File.empty()) {
                error = "only one FILE may be given, not also " + word;
                return std::nullopt;
            }
            settings.File = word;
            continue;
        }
        const TOptionSpec& spec = option->second;
        // The last value word sits at i + ValueCount and must lie inside args. With "--seek" as
        // the only word, 0 + 1 >= 1 reports the missing value; with "--seek 5", 1 >= 2 is false
        // and the walk goes on. A ValueCount of 0 cannot fail here.
        if (i + spec.ValueCount >= args.size()) {
            error = word + " needs " + spec.Expect;
            return std::nullopt;
        }
        // The following words are values whatever they look like, so "-5" after --seek reaches the
        // reader and is refused there, not reported as an unknown option.
        const std::vector<std::string> values(args.begin() + i + 1, args.begin() + i + 1 + spec.ValueCount);
        if (!spec.Read(values, settings)) {
            // The empty() test keeps back() from being called on an empty vector, which would be
            // undefined.
            error =
                word + " needs " + spec.Expect + ", not \"" + (values.empty() ? "" : values.back()) + "\"";
            return std::nullopt;
        }
        // Skips the values only; the loop's own i++ steps over the option word.
        i += spec.ValueCount;
    }
    // Comes before the checks below so that --help works without a FILE. A bad word anywhere on
    // the line has already been refused by then.
    if (settings.Help) return settings;
    if (settings.File.empty()) {
        error = "no FILE to play";
        return std::nullopt;
    }
    if (settings.Sound && !settings.AudioOut.empty()) {
        error = "--sound and --audio-out exclude each other";
        return std::nullopt;
    }
    if (settings.NoAudio && (settings.Sound || !settings.AudioOut.empty())) {
        error = "--no-audio excludes --sound and --audio-out";
        return std::nullopt;
    }
    if (settings.Paused && !settings.DurationSeconds) {
        error = "--paused needs --duration: a paused file never ends by itself";
        return std::nullopt;
    }
    // Has to wait for the end of the walk, since --sync may follow --speed. "--speed 2" alone
    // selects the external clock, "--speed 2 --sync audio" keeps audio, and "--speed 1" leaves
    // SyncType empty.
    if (!settings.SyncType && settings.Speed != 1.0) settings.SyncType = TSyncType::ExternalClock;
    return settings;
}

// Ranges and defaults are typed out here a second time: a change to the option table or to the
// initial values in TPlaySettings needs the same change in this text.
std::string HelpText() {
    return "usage: ravelin-play [OPTIONS] FILE\n"
           "Plays FILE through the player component and prints one line per event.\n"
           "Without --window it runs headless: no display, and no sound unless --sound or\n"
           "--audio-out. It plays to the end (or for --duration), then stops.\n"
           "\n"
           "options:\n"
           "  --window WxH          play into a window of that size (needs an X display)\n"
           "  --paused              open paused and stay paused (needs --duration)\n"
           "  --seek S              start at S seconds from the file's start\n"
           "  --speed X             playback speed, 0.1 to 8 (other than 1 also means\n"
           "                        --sync external unless --sync is given)\n"
           "  --sync audio|video|external\n"
           "                        which clock leads (default audio)\n"
           "  --volume N            output volume, 0 (silent) to 128 (unchanged, default)\n"
           "  --mute                silence the output; the audio clock still runs\n"
           "  --no-audio            open no audio stream\n"
           "  --sound               play the sound through the system's default audio output\n"
           "  --aspect R            show the picture at the width/height ratio R (e.g. 2.35)\n"
           "  --audio-out F.wav     write the sound played into F.wav (SDL's disk driver,\n"
           "                        at the pace of real time)\n"
           "  --snapshot S F.bmp    save the first decoded picture at or after S s, once played\n"
           "  --screenshot S F.bmp  save the whole output surface (bars included) at S s\n"
           "  --duration S          stop after S seconds of wall time instead of at the end\n"
           "  --read-timeout MS     give up an input that stays silent for MS milliseconds\n"
           "                        (default 30000)\n"
           "  --loglevel L          what the log shows on the error stream: quiet, panic,\n"
           "                        fatal, error, warning (default), info, verbose, debug\n"
           "  --cycles N            open, play and stop the file N times (default 1)\n"
           "  --help                show this text\n"
           "\n"
           "output lines (one per event; texts are JSON strings; times in microseconds):\n"
           "  open duration=US width=W height=H screen=WxH\n"
           "  state name=play|pause|resume|step|stop|end\n"
           "  position pts=US clock=US     (clock: the tool's own time since it started)\n"
           "  openfailed message=\"T\"\n"
           "  snapshot pts=US width=W height=H file=\"F\"\n"
           "  screenshot width=W height=H file=\"F\"\n"
           "  audio rate=R channels=C frames=N file=\"F\"\n"
           "  exit status=N shown=N early=N late=N cpu_own=S cpu_decode=S message=\"T\"\n"
           "\n"
           "exit status: 0 played to the end or for --duration without error, 1 failed\n"
           "(a picture asked for that could not be written or was never shown included,\n"
           "with the reason in the exit line's message), 2 wrong command line.\n";
}

} // namespace rvn::play
