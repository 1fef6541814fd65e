/*
 * Tries to load every library in load order, prints the table with the outcome of each, then
 * unloads them all and reports the failures last.
 */
#include "ProbeLibs.h"

#include <iomanip>
#include <string>
#include <vector>

#include "media/FFLoad.h"

namespace rvn::probe {

int ListLibraries(std::ostream& out, std::ostream& errors) {
    TFFLoader& loader = FFLoader();
    std::vector<std::string> failures;
    // A failure does not stop the loop. Its text is copied at once, as LastError is asked again
    // after later failures.
    for (TLibIndex index : LibraryLoadOrder())
        if (!loader.LoadLib(index)) failures.push_back(loader.LastError());

    out << "Library folder: " << loader.LibraryPath() << "\n";
    for (const TLibraryItem& item : LibraryTable()) {
        const bool loaded = loader.LibLoaded(item.LibIndex);
        const std::string file = loaded ? loader.LoadedFileName(item.LibIndex) : item.FileName;
        out << std::left << std::setw(12) << item.Name << std::setw(8) << (loaded ? "loaded" : "failed")
            << file << "\n";
    }
    // Comes after the table, which still asks the loader for states and file names.
    loader.UnloadLibs(AllLibraries);
    for (const std::string& failure : failures)
        errors << failure << "\n";
    return failures.empty() ? 0 : 1;
}

} // namespace rvn::probe
