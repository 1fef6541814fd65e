/*
 * Loads the media libraries in two stages, opening a module and then binding its entry points, and
 * records the outcome per library in one process-wide state behind one lock. A constant table
 * gives the file and the bind and unbind functions for each index, while a separate order array
 * drives loading and unloading of sets. LoadLibs sends each wanted member through LoadLib, which
 * ends with a step for libraries that need setup once bound. Loader objects hold only the HookLog
 * switch, so they all act on the same libraries.
 */
#include "media/FFLoad.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "media/AVCodecStubs.h"
#include "media/AVDeviceStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "media/MyUtilStubs.h"
#include "media/SoundTouchStubs.h"
#include "media/SwResampleStubs.h"
#include "media/SwScaleStubs.h"
#include "media/UnicodeProtocol.h"
#include "platform/Exception.h"

namespace rvn {
namespace {

// A Handle without Bound is the stage between opening and binding; LibLoaded counts it as not
// loaded.
struct TLibraryStatus {
    TModuleHandle Handle = nullptr;
    bool Bound = false;
};

// Everything the loader keeps for the process. The lock is recursive because a
// failing LoadLibs unloads from inside a load.
struct TLoaderState {
    std::recursive_mutex Lock;
    std::array<TLibraryStatus, LibraryCount> Status;
    std::string LibraryPath = ExecutableDir() + "RVNLib";
    std::string LastError;
};

TLoaderState& State() {
    // Never destroyed: unloading happens only at an explicit shutdown.
    static TLoaderState* state = new TLoaderState;
    return *state;
}

// The reference points into the shared state, so callers hold the lock while they use it.
TLibraryStatus& StatusOf(TLibIndex index) {
    return State().Status[static_cast<size_t>(index)];
}

const TLibraryItem& ItemOf(TLibIndex index) {
    return LibraryTable()[static_cast<size_t>(index)];
}

// Without this check LibsLoaded would answer true for an empty set and LoadLibs would succeed with
// nothing loaded.
void RequireMembers(TLibrarySet set) {
    if (set.Empty()) RaiseFmt("Empty library set.");
}

} // namespace

const std::array<TLibraryItem, LibraryCount>& LibraryTable() {
    // ItemOf picks a row by position and does not look at LibIndex: avutil has the value 4, so it
    // must stay the fifth row.
    static const std::array<TLibraryItem, LibraryCount> table = {{
        {TLibIndex::avcodec, "avcodec", false, 59, "libavcodec.so.59", AVCodecStubs::Bind,
         AVCodecStubs::Unbind},
        {TLibIndex::avdevice, "avdevice", false, 59, "libavdevice.so.59", AVDeviceStubs::Bind,
         AVDeviceStubs::Unbind},
        {TLibIndex::avfilter, "avfilter", false, 8, "libavfilter.so.8", AVFilterStubs::Bind,
         AVFilterStubs::Unbind},
        {TLibIndex::avformat, "avformat", false, 59, "libavformat.so.59", AVFormatStubs::Bind,
         AVFormatStubs::Unbind},
        {TLibIndex::avutil, "avutil", false, 57, "libavutil.so.57", AVUtilStubs::Bind, AVUtilStubs::Unbind},
        {TLibIndex::swresample, "swresample", false, 4, "libswresample.so.4", SwResampleStubs::Bind,
         SwResampleStubs::Unbind},
        {TLibIndex::swscale, "swscale", false, 6, "libswscale.so.6", SwScaleStubs::Bind,
         SwScaleStubs::Unbind},
        {TLibIndex::msvcrt, "msvcrt", true, -1, "libc.so.6", crt::MyUtilStubs::Bind,
         crt::MyUtilStubs::Unbind},
        {TLibIndex::SoundTouch, "SoundTouch", false, -1, "libSoundTouchDll.so.1", SoundTouchStubs::Bind,
         SoundTouchStubs::Unbind},
    }};
    return table;
}

const std::array<TLibIndex, LibraryCount>& LibraryLoadOrder() {
    // Each index must appear here once: LoadLibs would pass over a missing one and still return
    // true.
    static const std::array<TLibIndex, LibraryCount> order = {
        TLibIndex::avutil,   TLibIndex::swresample, TLibIndex::swscale,
        TLibIndex::avcodec,  TLibIndex::avformat,   TLibIndex::avfilter,
        TLibIndex::avdevice, TLibIndex::msvcrt,     TLibIndex::SoundTouch,
    };
    return order;
}

// For a library already loaded both stages are skipped, but the post-bind step runs again.
bool TFFLoader::LoadLib(TLibIndex index) {
    std::lock_guard lock(State().Lock);
    TLibraryStatus& status = StatusOf(index);
    if (!status.Handle && !OpenLibrary(index)) return false;
    if (!status.Bound) BindLibrary(index);
    if (!status.Bound) {
        // LastError keeps the binder's message, since unloading does not write it, and a later
        // attempt opens the file afresh.
        UnloadLib(index);
        return false;
    }
    RunPostBindStep(index);
    return true;
}

bool TFFLoader::OpenLibrary(TLibIndex index) {
    const TLibraryItem& item = ItemOf(index);
    // An empty folder leaves the bare file name, such as libc.so.6, both for the search and in the
    // error text.
    const std::string folder =
        item.NoPath ? std::string() : IncludeTrailingPathDelimiter(State().LibraryPath);
    std::string errorText;
    TModuleHandle handle = LoadLibraryFromDir(folder, item.FileName, errorText);
    if (!handle) {
        State().LastError =
            StrFmt("Load library %s error: %s", (folder + item.FileName).c_str(), errorText.c_str());
        return false;
    }
    StatusOf(index).Handle = handle;
    return true;
}

// A binder reports failure by throwing; the text goes to LastError and Bound stays false, which
// LoadLib takes as the failure.
void TFFLoader::BindLibrary(TLibIndex index) {
    TLibraryStatus& status = StatusOf(index);
    try {
        ItemOf(index).BindProc(ItemOf(index).FileName, status.Handle);
        status.Bound = true;
    } catch (const std::exception& e) {
        State().LastError = e.what();
    }
}

// HookAVLog raises while avutil's log functions are unbound, so this must follow binding. HookLog
// is read only here; a later change waits for the next LoadLib of avutil.
void TFFLoader::RunPostBindStep(TLibIndex index) {
    switch (index) {
    case TLibIndex::avutil:
        if (HookLog) FFLogger().HookAVLog();
        break;
    case TLibIndex::avformat:
        RegisterUnicodeProtocol();
        break;
    default:
        break;
    }
}

bool TFFLoader::LoadLibs(TLibrarySet set) {
    RequireMembers(set);
    std::lock_guard lock(State().Lock);
    TLibrarySet loadedHere;
    for (TLibIndex index : LibraryLoadOrder()) {
        if (!set.Has(index)) continue;
        // Must be read before LoadLib, after which old and new libraries look alike. If avutil was
        // loaded earlier and avcodec fails, swscale and swresample are unloaded again and avutil
        // stays.
        const bool wasLoaded = LibLoaded(index);
        if (!LoadLib(index)) {
            // UnloadLibs raises on an empty set, which would replace the false result when nothing
            // was loaded here.
            if (!loadedHere.Empty()) UnloadLibs(loadedHere);
            return false;
        }
        if (!wasLoaded) loadedHere.Include(index);
    }
    return true;
}

bool TFFLoader::LibLoaded(TLibIndex index) const {
    std::lock_guard lock(State().Lock);
    const TLibraryStatus& status = StatusOf(index);
    return status.Handle && status.Bound;
}

bool TFFLoader::LibsLoaded(TLibrarySet set) const {
    RequireMembers(set);
    const auto& order = LibraryLoadOrder();
    return std::all_of(order.begin(), order.end(),
                       [&](TLibIndex index) { return !set.Has(index) || LibLoaded(index); });
}

// Unlike LibsLoaded, this accepts an empty set and then does nothing.
void TFFLoader::CheckLibsLoaded(TLibrarySet set) const {
    for (const TLibraryItem& item : LibraryTable())
        if (set.Has(item.LibIndex) && !LibLoaded(item.LibIndex))
            RaiseFmt("Library %s not loaded.", item.Name);
}

void TFFLoader::UnloadLib(TLibIndex index) {
    std::lock_guard lock(State().Lock);
    TLibraryStatus& status = StatusOf(index);
    if (status.Bound) {
        // Unbinding comes before the module is freed, so the entry-point tables are not left
        // pointing into unmapped code.
        ItemOf(index).UnbindProc();
        status.Bound = false;
    }
    if (status.Handle) {
        FreeLibrary(status.Handle);
        status.Handle = nullptr;
    }
}

void TFFLoader::UnloadLibs(TLibrarySet set) {
    RequireMembers(set);
    std::lock_guard lock(State().Lock);
    const auto& order = LibraryLoadOrder();
    // Backwards, avformat goes before the avcodec it calls, and avutil after both. Members that
    // are not loaded pass through unchanged.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (set.Has(*it)) UnloadLib(*it);
}

std::string TFFLoader::LibraryPath() const {
    std::lock_guard lock(State().Lock);
    return State().LibraryPath;
}

// Affects only libraries opened afterwards; those already loaded stay as they are.
void TFFLoader::SetLibraryPath(const std::string& folder) {
    std::lock_guard lock(State().Lock);
    State().LibraryPath = folder;
}

// Returns a copy made under the lock, so a failure on another thread cannot change the text while
// the caller reads it.
std::string TFFLoader::LastError() const {
    std::lock_guard lock(State().Lock);
    return State().LastError;
}

// Gives the bare table name whether or not the library is loaded; the table is constant, so no
// lock is needed.
std::string TFFLoader::GetLibraryFileName(TLibIndex index) const {
    return ItemOf(index).FileName;
}

std::string TFFLoader::LoadedFileName(TLibIndex index) const {
    std::lock_guard lock(State().Lock);
    return ModuleFileName(StatusOf(index).Handle);
}

TFFLoader& FFLoader() {
    static TFFLoader loader;
    return loader;
}

} // namespace rvn
