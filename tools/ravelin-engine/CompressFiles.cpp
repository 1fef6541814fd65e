#include "CompressFiles.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/DynLib.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace rvn::engine_tool {

namespace {

using namespace std::chrono_literals;

bool ParseSetting(const std::string& setting, TComprParams& params, std::string& error) {
    const size_t equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : setting.substr(equals + 1);
    int number = 0;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || failure != std::errc() || end != value.data() + value.size()) {
        error = "not a Name=integer setting: " + setting;
        return false;
    }
    if (!SetComprParam(params, name, number)) {
        error = "no such setting: " + name;
        return false;
    }
    return true;
}

void PrintProgress(const TComprEngine& engine, int index, std::ostream& out) {
    out << "progress index=" << index << " file=" << engine.FFilePercent << " total=" << engine.FTotalPercent
        << " elapsed=" << engine.FElapsedSec << " remain=" << engine.FRemainSec
        << " size=" << engine.FFiles[index].ResultSize << std::endl;
}

// Starts the file as the window's Compress command does and runs the main
// thread's calls until the run is over.
void Compress(TComprEngine& engine, TMultiReadExclusiveWriteSynchronizer& lock, int index,
              std::ostream& out) {
    {
        TWriteLock write(lock);
        engine.SelectFile(index);
        engine.FJobIndex = index;
        engine.FStartRequest = true;
    }
    for (bool going = true; going;) {
        CheckSynchronize(20ms);
        // As the window's poll: it clears the change flags.
        TWriteLock write(lock);
        going = engine.FStartRequest || engine.FRunning;
        if (going && engine.FChanged && engine.FFiles[index].State == TComprState::Converting)
            PrintProgress(engine, index, out);
        engine.FChanged = engine.FListChanged = false;
    }
    TReadLock read(lock);
    PrintProgress(engine, index, out);
}

// The list index of each file given, -1 for one that the list does not take.
std::vector<int> AddFiles(TComprEngine& engine, TMultiReadExclusiveWriteSynchronizer& lock,
                          const std::vector<std::string>& files) {
    std::vector<int> indexes;
    for (const std::string& file : files) {
        engine.AddFile(file);
        TReadLock read(lock);
        int index = -1;
        for (size_t i = 0; i < engine.FFiles.size(); ++i)
            if (engine.FFiles[i].SourceFile == file) index = static_cast<int>(i);
        indexes.push_back(index);
    }
    return indexes;
}

bool PrintFile(const TComprEngine& engine, int index, std::ostream& out) {
    if (index < 0) {
        out << "file index=-1 state=0 result=\"\" size=0 error=\"Not a known video file extension\"\n";
        return false;
    }
    const TFileItem& item = engine.FFiles[index];
    out << "file index=" << index << " state=" << static_cast<int>(item.State)
        << " result=" << JsonString(item.OutputPath) << " size=" << item.ResultSize
        << " error=" << JsonString(item.StatusText) << "\n";
    return item.State == TComprState::Done;
}

} // namespace

bool ParseArgs(const std::vector<std::string>& args, TToolArgs& parsed, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--set" || arg == "--dest") {
            if (i + 1 == args.size()) {
                error = arg + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--dest")
                parsed.DestFolder = value;
            else if (!ParseSetting(value, parsed.Params, error))
                return false;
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

int CompressFiles(const TToolArgs& args, std::ostream& out, std::ostream& err) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::unique_ptr<TComprEngine> engine;
    try {
        engine = std::make_unique<TComprEngine>(lock, ExecutableDir());
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
    if (!args.DestFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(args.DestFolder, error);
    }
    engine->SetParams(args.Params);
    {
        TWriteLock write(lock);
        engine->FNaming.BatchDestFolder = args.DestFolder;
    }
    const std::vector<int> indexes = AddFiles(*engine, lock, args.Files);
    for (const int index : indexes) {
        bool ready;
        {
            TReadLock read(lock);
            ready = index >= 0 && engine->FFiles[index].InfoLoaded;
        }
        if (ready) Compress(*engine, lock, index, out);
    }
    bool allDone = true;
    TReadLock read(lock);
    for (const int index : indexes)
        allDone = PrintFile(*engine, index, out) && allDone;
    return allDone ? 0 : 1;
}

} // namespace rvn::engine_tool
