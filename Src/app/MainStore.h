#pragma once
// The main window's own stored values, beside the preferences in the
// program's settings key: its place and size, the dialogs' folders, the
// list's column widths, the file information switch and the number of starts.

#include "app/SettingKeys.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rvn {

// Loading leaves a field whose value is missing or unusable as it is; an
// empty optional is not written.
struct TMainFormSettings {
    std::optional<int> StartCount = 0; // saved only while the starts count as first starts
    bool Maximized = false;
    std::optional<int> Left, Top, Width, Height; // saved only for a window neither maximized nor minimized
    std::string OpenDir, SaveDir, OpenImageDir;
    bool ViewSrcInfo = true;
    std::vector<int> ColumnWidths; // one per column of the file list; 0 when none is stored
    // The open and save dialogs' recent folders, read but never written.
    std::vector<std::string> RecentOpenDirs, RecentSaveDirs;

    bool operator==(const TMainFormSettings&) const = default;
};

// The rows of the record's single values.
std::span<const TSettingKey<TMainFormSettings>> MainFormSettingKeys();

void LoadMainFormSettings(const TSettingsStore& store, TMainFormSettings& stored);
// Writes the values without saving the store.
void SaveMainFormSettings(TSettingsStore& store, const TMainFormSettings& stored);

} // namespace rvn
