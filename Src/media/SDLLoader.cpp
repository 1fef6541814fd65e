/*
 * Opens an SDL library, fills the loader's entry fields from it and keeps two loaders from holding
 * one real file. Load opens the library, checks its real path against a process-wide list, gives
 * up what the loader held, then binds and registers the new file; a failed bind is undone. One
 * mutex guards the list and is held through the whole exchange.
 */
#include "media/SDLLoader.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <vector>

#include "media/EntryPoints.h"
#include "platform/Exception.h"

namespace rvn {
namespace {

// The real paths of the SDL files that some loader holds.
struct TLoadedSDLFiles {
    std::mutex Lock;
    std::vector<std::string> Files;
};

TLoadedSDLFiles& LoadedSDLFiles() {
    // Never destroyed: a loader may still unload during static destruction.
    static TLoadedSDLFiles* files = new TLoadedSDLFiles;
    return *files;
}

// Two names of one file (a link in a library folder, the system's copy) are the
// same library with the same global state, so files are known by their real path.
std::string RealPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

bool IsHeld(const std::string& identity) {
    const auto& files = LoadedSDLFiles().Files;
    return std::find(files.begin(), files.end(), identity) != files.end();
}

} // namespace

bool TSDLLoader::Load(const std::string& path, const std::string& fileName) {
    const std::string fullName = IncludeTrailingPathDelimiter(path) + fileName;
    if (Loaded() && fileName_ == fullName) return true;

    std::lock_guard lock(LoadedSDLFiles().Lock);
    std::string errorText;
    TModuleHandle handle = LoadLibraryFromDir(path, fileName, errorText);
    if (!handle) {
        lastErrMsg_ = StrFmt("Load library %s error: %s", fullName.c_str(), errorText.c_str());
        return false;
    }
    // The file is opened before the check because the system's search may decide which file the
    // name means. A loader's own identity_ is let through, so it can reopen its file under another
    // name.
    const std::string identity = RealPath(ModuleFileName(handle));
    if (identity != identity_ && IsHeld(identity)) {
        FreeLibrary(handle);
        lastErrMsg_ = StrFmt("%s alreay loaded in another instance.", fullName.c_str());
        return false;
    }
    // A failure up to here leaves the old library in use; a failed bind below leaves the loader
    // empty.
    UnloadHeld();
    handle_ = handle;
    try {
        Bind(fileName);
    } catch (const std::exception& e) {
        lastErrMsg_ = e.what();
    }
    if (!bound_) {
        UnloadHeld();
        return false;
    }
    fileName_ = fullName;
    identity_ = identity;
    LoadedSDLFiles().Files.push_back(identity);
    return true;
}

void TSDLLoader::Bind(const std::string& libFileName) {
#define RVN_SDL_BIND(field, symbol) BindEntry(libFileName, handle_, #symbol, false, field);
    try {
        RVN_SDL_ENTRIES(RVN_SDL_BIND)
    } catch (...) {
        // bound_ is still false, so UnloadHeld would not clear the fields already filled.
        ClearEntries();
        throw;
    }
#undef RVN_SDL_BIND
    version_ = *SDL_Linked_Version();
    bound_ = true;
}

void TSDLLoader::ClearEntries() {
#define RVN_SDL_CLEAR(field, symbol) field = nullptr;
    RVN_SDL_ENTRIES(RVN_SDL_CLEAR)
#undef RVN_SDL_CLEAR
}

std::size_t TSDLLoader::BoundCount() const {
// The list expands to 0 +(a != nullptr) +(b != nullptr) and so on, each comparison adding 0 or 1.
#define RVN_SDL_COUNT(field, symbol) +(field != nullptr)
    return 0 RVN_SDL_ENTRIES(RVN_SDL_COUNT);
#undef RVN_SDL_COUNT
}

void TSDLLoader::Unload() {
    std::lock_guard lock(LoadedSDLFiles().Lock);
    UnloadHeld();
}

// The caller must hold the list's mutex, which is not recursive: Load therefore calls this, not
// Unload.
void TSDLLoader::UnloadHeld() {
    version_ = {};
    if (bound_) {
        ClearEntries();
        bound_ = false;
    }
    if (handle_) {
        FreeLibrary(handle_);
        handle_ = nullptr;
    }
    // Empty after a failed bind, when nothing was registered yet; otherwise find must succeed, as
    // erasing end() is undefined.
    if (!identity_.empty()) {
        auto& files = LoadedSDLFiles().Files;
        files.erase(std::find(files.begin(), files.end(), identity_));
        identity_.clear();
    }
    fileName_.clear();
}

} // namespace rvn
