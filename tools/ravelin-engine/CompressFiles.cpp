/*
 * Reads the tool's arguments, drives one run of the compression engine with them and reports the
 * outcome on a stream. ParseArgs fills a TToolArgs, which CompressFiles hands to CompressCaught
 * while a signal catcher is alive. CompressCaught makes the engine, gives it the settings, then
 * adds the files, runs CompressAll when something needs converting and prints a line per file. The
 * engine's fields are shared through one read-write lock, and a run is started and stopped by
 * request flags set under it. Signals and failed writes are polled between steps, not acted on
 * where they happen.
 */
#include "CompressFiles.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/DynLib.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/StopSignals.h"
#include "platform/Text.h"

namespace rvn::engine_tool {

namespace {

using namespace std::chrono_literals;

// Splits at the first '=', so a value may hold more of them: WatermarkImage=a=b.png gives the path
// a=b.png. Without an '=' the whole text is the name and the value is empty, which the checks
// below refuse.
bool ParseSetting(const std::string& setting, TToolArgs& args, std::string& error) {
    const size_t equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : setting.substr(equals + 1);
    // An empty path does not match here and falls through to the integer check, which refuses it.
    if (SameText(name, "WatermarkImage") && !value.empty()) {
        args.WatermarkImage = value;
        return true;
    }
    int number = 0;
    // The end pointer has to reach the value's end: 12x parses as 12 but stops at the x and is
    // refused. A number too big for an int comes back as a failure, as does a leading space or
    // plus sign.
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || failure != std::errc() || end != value.data() + value.size()) {
        error = "not a Name=integer setting: " + setting;
        return false;
    }
    const TProfileKey* key = FindProfileKey(name);
    if (!key) {
        error = "no such setting: " + name;
        return false;
    }
    if (!KeyAccepts(*key, number)) {
        error = StrFmt("%s must be from %d to %d%s: %s", std::string(key->Name).c_str(), key->Min, key->Max,
                       key->Kind == TKeyKind::FrameSide ? ", or 0 for the source's" : "", value.c_str());
        return false;
    }
    key->Set(args.Params, number);
    return true;
}

// The caller must hold the lock and pass a valid index into FFiles. The line is flushed at once,
// so a failed write shows in the stream's state by the next pass of CompressAll.
void PrintProgress(const TComprEngine& engine, int index, std::ostream& out) {
    out << "progress index=" << index << " file=" << engine.FFilePercent << " total=" << engine.FTotalPercent
        << " elapsed=" << engine.FElapsedSec << " remain=" << engine.FRemainSec
        << " size=" << engine.FFiles[index].ResultSize << std::endl;
}

// Starts every file of the list as the window's Compress All command does
// and runs the main thread's calls until the run is over; stopAfterMs >= 0
// asks for a stop, as the window's Stop command does, that long after the
// start, and so do a signal that ends the process and a line that cannot be
// written. The progress lines are those of the file converting.
void CompressAll(TComprEngine& engine, TMultiReadExclusiveWriteSynchronizer& lock, int stopAfterMs,
                 const TStopSignals& signals, std::ostream& out) {
    {
        // Both fields change under one lock, so a thread that takes the lock cannot see the
        // request with an older job index. The block frees the lock before the loop starts to
        // wait.
        TWriteLock write(lock);
        engine.FJobIndex = TComprEngine::AllFiles;
        engine.FStartRequest = true;
    }
    // With the default of -1 this time is already past; the stopAfterMs >= 0 test below keeps it
    // from stopping the run.
    const auto stopTime = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs);
    bool stopAsked = false;
    for (bool going = true; going;) {
        // The wait comes before the lock is taken, so other threads can update the engine's state
        // meanwhile.
        CheckSynchronize(20ms);
        // As the window's poll: it clears the change flags.
        TWriteLock write(lock);
        const bool ending = signals.Received() || out.fail();
        // A start that the engine has not taken yet never comes.
        if (ending) engine.FStartRequest = false;
        // As the window's Stop command, only while the run is going: a start
        // that is still to come would clear the request.
        const bool stopDue = (stopAfterMs >= 0 && std::chrono::steady_clock::now() >= stopTime) || ending;
        // The request is made once, at the first pass that finds it due: with a limit of 50 and
        // passes at 20, 40 and 60 ms, that is the third.
        if (!stopAsked && engine.FRunning && stopDue) {
            engine.FStopRequest = true;
            stopAsked = true;
        }
        // Read after the request may have been withdrawn above, so an early signal ends the loop
        // here. FStartRequest counts too, because FRunning alone could still be false before the
        // engine takes the start.
        going = engine.FStartRequest || engine.FRunning;
        // A progress event selects its file.
        const int index = engine.FCurIndex;
        if (going && engine.FChanged && engine.FFiles[index].State == TComprState::Converting)
            PrintProgress(engine, index, out);
        // Cleared under the same lock that the flags were read under, so a change made after this
        // pass is seen by the next one.
        engine.FChanged = engine.FListChanged = false;
    }
    TReadLock read(lock);
    // The pass that ends the loop prints no progress, so the closing figures are written here.
    PrintProgress(engine, engine.FCurIndex, out);
    out << "run status=" << static_cast<int>(engine.FStatus) << " queued=" << engine.FQueuedCount
        << " done=" << engine.FSuccessCount << " failed=" << engine.FFailedCount << std::endl;
}

// A file given: its list index, or -1 with the reason the list does not take it.
struct TAddedFile {
    int Index = -1;
    std::string Refusal;
};

// Gives one entry per name, in the order given, refused ones included. The index is found by
// looking for the name in the list, so a name that is refused but already listed still reports
// that item, and its refusal is not printed.
std::vector<TAddedFile> AddFiles(TComprEngine& engine, TMultiReadExclusiveWriteSynchronizer& lock,
                                 const std::vector<std::string>& files) {
    std::vector<TAddedFile> added;
    for (const std::string& file : files) {
        TAddedFile& entry = added.emplace_back();
        entry.Refusal = engine.AddFile(file);
        TReadLock read(lock);
        for (size_t i = 0; i < engine.FFiles.size(); ++i)
            if (engine.FFiles[i].SourceFile == file) entry.Index = static_cast<int>(i);
        if (entry.Index < 0 && entry.Refusal.empty()) entry.Refusal = "Not a known video file extension";
    }
    return added;
}

// Needs the lock held by the caller. True only for a file that ended Done, so one that was stopped
// or never started counts against the exit status.
bool PrintFile(const TComprEngine& engine, const TAddedFile& file, std::ostream& out) {
    if (file.Index < 0) {
        out << "file index=-1 state=0 result=\"\" size=0 error=" << JsonString(file.Refusal) << "\n";
        return false;
    }
    const int index = file.Index;
    const TFileItem& item = engine.FFiles[index];
    out << "file index=" << index << " state=" << static_cast<int>(item.State)
        << " result=" << JsonString(item.OutputPath) << " size=" << item.ResultSize
        << " error=" << JsonString(item.StatusText) << "\n";
    return item.State == TComprState::Done;
}

// The names of the settings, wrapped under the option's description.
std::string SettingNames() {
    // The indent is the column where the descriptions start in Usage: two spaces, the 16
    // characters of "--set Name=Value" and three spaces.
    constexpr size_t Indent = 21, Width = 100;
    std::string text = std::string(Indent, ' ');
    size_t lineStart = 0;
    for (const TProfileKey& key : ProfileKeys()) {
        // The 2 is for the comma and space. On a line of 88 characters a name of 10 still fits,
        // making exactly 100; at 89 it wraps.
        if (text.size() - lineStart + key.Name.size() + 2 > Width) {
            text += "\n" + std::string(Indent, ' ');
            // Points just past the line break, so the indent counts towards the width.
            lineStart = text.size() - Indent;
        }
        text += std::string(key.Name) + ", ";
    }
    text.resize(text.size() - 2);
    return text;
}

} // namespace

std::string Usage() {
    return "usage: ravelin-engine [--set Name=Value]... [--dest FOLDER] [--stop-after MS] FILE...\n"
           "       ravelin-engine --help\n"
           "Compresses the FILEs through the compression engine in one run, one after another, starting\n"
           "from the program's start settings (MP4, H.264 at 400 kbit/s, AAC at 128 kbit/s with the\n"
           "source's channels).\n"
           "  --set Name=Value   a setting of a compression profile, by its name:\n" +
           SettingNames() +
           "\n"
           "                     (integers), WatermarkImage (a picture file)\n"
           "  --dest FOLDER      where the results go (made when missing); else beside each source\n"
           "  --stop-after MS    stop the run MS milliseconds after it starts\n"
           "Prints progress lines of the file converting, the run's end (status 8 done, 10 stopped,\n"
           "1, 3 or 4 for a run of one file: done, failed, stopped):\n"
           "  run status=S queued=N done=N failed=N\n"
           "(failed: the files of the run that ended in error, also those that could not be queued),\n"
           "then one line per file:\n"
           "  file index=N state=S result=\"PATH\" size=BYTES error=\"TEXT\"\n"
           "SIGTERM, SIGINT and SIGHUP stop the file converting (its partial result removed) and the files\n"
           "after it, and the tool exits with 128 + the signal's number. Other signals that end a program\n"
           "(SIGQUIT, SIGUSR1...) stop the run the same way, then end the tool as they would have; one that\n"
           "is ignored at the start (nohup) stays ignored. A line that cannot be written stops the run too.\n"
           "Texts are JSON strings; a byte of a name that is not UTF-8 is written \\udc80-\\udcff.\n"
           "Exit status: 0 when every file was converted, 1 otherwise, 2 for bad arguments.\n";
}

// Goes from left to right and stops at the first fault, leaving in parsed what was read before it.
// A repeated --dest or --stop-after replaces the earlier one.
bool ParseArgs(const std::vector<std::string>& args, TToolArgs& parsed, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns before the check for files, so --help needs none, and arguments after it are not
        // looked at.
        if (arg == "--help") {
            parsed.Help = true;
            return true;
        }
        if (arg == "--set" || arg == "--dest" || arg == "--stop-after") {
            if (i + 1 == args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "--dest --x" names a folder
            // --x.
            const std::string& value = args[++i];
            if (arg == "--dest") {
                parsed.DestFolder = value;
            } else if (arg == "--stop-after") {
                const std::optional<int> ms = ParseInt(value);
                if (!ms || *ms < 0) {
                    error = "--stop-after needs a number of milliseconds";
                    return false;
                }
                parsed.StopAfterMs = *ms;
            } else if (!ParseSetting(value, parsed, error)) {
                return false;
            }
        } else if (arg.starts_with("--")) {
            error = "unknown option " + arg;
            return false;
        } else {
            parsed.Files.push_back(arg);
        }
    }
    if (parsed.Files.empty()) error = "no file given";
    return !parsed.Files.empty();
}

namespace {

// CompressFiles while the signals are caught.
int CompressCaught(const TToolArgs& args, const TStopSignals& signals, std::ostream& out, std::ostream& err) {
    // Declared before the engine, which is built on it, so that it is destroyed after the engine.
    TMultiReadExclusiveWriteSynchronizer lock;
    std::unique_ptr<TComprEngine> engine;
    try {
        engine = std::make_unique<TComprEngine>(lock, ExecutableDir());
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
    engine->SetParams(args.Params);
    {
        TWriteLock write(lock);
        // The engine makes the folder when a result goes there.
        engine->FNaming.BatchDestFolder = args.DestFolder;
        engine->FWatermarkFile = args.WatermarkImage;
    }
    const std::vector<TAddedFile> added = AddFiles(*engine, lock, args.Files);
    // Runs the calls queued while the files were added, before the decision to start a run.
    CheckSynchronize();
    if (!signals.Received() && engine->AnyNeedsConversion())
        CompressAll(*engine, lock, args.StopAfterMs, signals, out);
    bool allDone = true;
    TReadLock read(lock);
    // PrintFile stands first in the condition, so a file that failed does not keep the later ones
    // from being printed.
    for (const TAddedFile& file : added)
        allDone = PrintFile(*engine, file, out) && allDone;
    // An earlier failed write also shows here, so a lost report gives status 1 even when every
    // file was converted.
    if (!out.flush()) {
        err << "ravelin-engine: the report cannot be written\n";
        return 1;
    }
    return allDone ? 0 : 1;
}

} // namespace

int CompressFiles(const TToolArgs& args, std::ostream& out, std::ostream& err) {
    int status, caught;
    {
        // Caught from here on: a run in progress is stopped, its partial file removed.
        const TStopSignals signals;
        status = CompressCaught(args, signals, out, err);
        // Read while the catcher still exists, after the report. A signal that came as late as
        // that still decides the exit status, even over a 0.
        caught = signals.Received();
    }
    // The engine and the handlers are gone: a signal may end the process now.
    return caught ? ExitStatusAfterSignal(caught) : status;
}

} // namespace rvn::engine_tool
