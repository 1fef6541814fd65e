#pragma once
// The library table and the process-wide loader: which media libraries exist,
// where their files are, and loading, binding and unloading them as sets.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/DynLib.h"

namespace rvn {

// One row of the library table each; the numbers are the table's indexes.
enum class TLibIndex : int {
    avcodec,
    avdevice,
    avfilter,
    avformat,
    avutil,
    swresample,
    swscale,
    msvcrt,
    SoundTouch
};
inline constexpr int LibraryCount = 9;

// A set of library indexes.
class TLibrarySet {
  public:
    constexpr TLibrarySet() = default;
    constexpr TLibrarySet(std::initializer_list<TLibIndex> members) {
        for (TLibIndex index : members)
            Include(index);
    }
    constexpr bool Has(TLibIndex index) const { return (bits_ & Bit(index)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr void Include(TLibIndex index) { bits_ |= Bit(index); }

  private:
    static constexpr std::uint16_t Bit(TLibIndex index) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(index));
    }
    std::uint16_t bits_ = 0;
};

inline constexpr TLibrarySet DecoderLibraries{TLibIndex::avcodec,    TLibIndex::avformat, TLibIndex::avutil,
                                              TLibIndex::swresample, TLibIndex::swscale,  TLibIndex::msvcrt};
inline constexpr TLibrarySet EncoderLibraries{TLibIndex::avcodec,  TLibIndex::avdevice, TLibIndex::avfilter,
                                              TLibIndex::avformat, TLibIndex::avutil,   TLibIndex::swresample,
                                              TLibIndex::swscale,  TLibIndex::msvcrt};
// The player loads SoundTouch on its own.
inline constexpr TLibrarySet PlayerLibraries = EncoderLibraries;
inline constexpr TLibrarySet AllLibraries{TLibIndex::avcodec,  TLibIndex::avdevice, TLibIndex::avfilter,
                                          TLibIndex::avformat, TLibIndex::avutil,   TLibIndex::swresample,
                                          TLibIndex::swscale,  TLibIndex::msvcrt,   TLibIndex::SoundTouch};

struct TLibraryItem {
    TLibIndex LibIndex;
    const char* Name;
    bool NoPath;      // never taken from the library folder, only by the system's search
    int MajorVersion; // -1: the file name carries no version
    const char* FileName;
    void (*BindProc)(const std::string& libFileName, TModuleHandle module);
    void (*UnbindProc)();
};

// The nine rows, in index order.
const std::array<TLibraryItem, LibraryCount>& LibraryTable();
// Dependencies first: a library found in the library folder then never pulls in
// a second copy of one that is already loaded. Unloading runs backwards.
const std::array<TLibIndex, LibraryCount>& LibraryLoadOrder();

// Loads the media libraries and binds their entry-point tables. The state
// (which libraries are loaded, LibraryPath, LastError) is process-wide; every
// operation may be called from any thread. Libraries stay loaded until unloaded
// explicitly: nothing unloads them at static destruction.
class TFFLoader {
  public:
    // When true, binding avutil routes the libraries' log lines to the logger.
    bool HookLog = true;

    bool LoadLib(TLibIndex index);
    // False after the first failure; only the libraries that this call loaded
    // are unloaded again, so a set that another component uses stays intact.
    bool LoadLibs(TLibrarySet set);
    bool LibLoaded(TLibIndex index) const;
    bool LibsLoaded(TLibrarySet set) const;
    // Raises "Library %s not loaded." for the first member (in index order) missing.
    void CheckLibsLoaded(TLibrarySet set) const;
    void UnloadLib(TLibIndex index);
    void UnloadLibs(TLibrarySet set);

    // The folder libraries are loaded from; ExecutableDir() + "RVNLib" at start.
    std::string LibraryPath() const;
    void SetLibraryPath(const std::string& folder);
    // The text of the last failure; a success never clears it.
    std::string LastError() const;

    std::string GetLibraryFileName(TLibIndex index) const;
    // The full path of the file a loaded library came from, empty when not loaded.
    std::string LoadedFileName(TLibIndex index) const;

  private:
    bool OpenLibrary(TLibIndex index);
    void BindLibrary(TLibIndex index);
    void RunPostBindStep(TLibIndex index);
};

// The process-wide loader.
TFFLoader& FFLoader();

} // namespace rvn
