// The main window's own stored settings: its place and size, the dialogs'
// folders, the list's column widths, the toolbar, and the number of starts.

#include "app/MainStore.h"
#include "app/Main.h"

#include "app/AppHelpers.h"
#include "controls/TB97.h"
#include "controls/TB97Tlbr.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

namespace rvn {

namespace {

// Loads and saves the main window's own settings. A table of keys drives the plain values in both
// directions, while column widths and recent folders use numbered keys beside it. Loading reads
// the preferences first, because they decide which stored values are applied, then places the
// window and fills its controls. Saving gathers the current state into the same structure and
// writes it before the preferences, whose saving also writes out the store.
constexpr char ToolbarsKey[] = "Software\\Tolvane\\RVN\\Toolbars\\";
// How many starts count as first starts.
constexpr int FirstStartCount = 3;

using M = TMainFormSettings;
// Loading and saving both walk this table, so one entry here covers both. The strings are the
// stored names: changing one loses the value users already have.
const TSettingKey<M> MainFormKeys[] = {
    SettingKey<&M::StartCount>("StartCtr"),       SettingKey<&M::Maximized>("MainFormMaximized"),
    SettingKey<&M::Left>("MainFormLeft"),         SettingKey<&M::Top>("MainFormTop"),
    SettingKey<&M::Width>("MainFormWidth"),       SettingKey<&M::Height>("MainFormHeight"),
    SettingKey<&M::OpenDir>("OpenDir"),           SettingKey<&M::SaveDir>("SaveDir"),
    SettingKey<&M::OpenImageDir>("OpenImageDir"),
    SettingKey<&M::ViewSrcInfo>("ViewSrcInfo"), // the source information panel shown
};
// The numbered values: a width per column from 0 ...
constexpr std::string_view ColumnWidthKey = "FileColWidth";
// ... and recent folders from 1 up to the first missing or empty one.
constexpr std::string_view RecentOpenDirKey = "RecentOpenDir";
constexpr std::string_view RecentSaveDirKey = "RecentSaveDir";

std::string Numbered(std::string_view name, size_t number) {
    return std::string(name) + std::to_string(number);
}

std::vector<std::string> ReadFolderList(const TSettingsStore& store, std::string_view name) {
    std::vector<std::string> folders;
    // Reading stops at the first gap: with folders stored under 1, 2 and 4, only the first two are
    // returned.
    for (size_t n = 1;; ++n) {
        const std::string folder = store.ReadString("", Numbered(name, n), {});
        if (folder.empty()) return folders;
        folders.push_back(folder);
    }
}

QStringList Texts(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts)
        list << Text(text);
    return list;
}

QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

} // namespace

std::span<const TSettingKey<TMainFormSettings>> MainFormSettingKeys() {
    return MainFormKeys;
}

void LoadMainFormSettings(const TSettingsStore& store, TMainFormSettings& stored) {
    LoadSettingKeys<M>(store, MainFormKeys, stored);
    // The caller sets the size of ColumnWidths beforehand, and that decides how many widths are
    // read. A width that is not stored leaves its element untouched.
    for (size_t column = 0; column < stored.ColumnWidths.size(); ++column) {
        const std::string name = Numbered(ColumnWidthKey, column);
        if (const std::optional<TSettingValue> width = ReadSetting(store, {name, TSettingKind::Integer, 1}))
            stored.ColumnWidths[column] = std::get<int>(*width);
    }
    stored.RecentOpenDirs = ReadFolderList(store, RecentOpenDirKey);
    stored.RecentSaveDirs = ReadFolderList(store, RecentSaveDirKey);
}

void SaveMainFormSettings(TSettingsStore& store, const TMainFormSettings& stored) {
    SaveSettingKeys<M>(store, MainFormKeys, stored);
    for (size_t column = 0; column < stored.ColumnWidths.size(); ++column)
        WriteSetting(store, Numbered(ColumnWidthKey, column), stored.ColumnWidths[column]);
}

// A place is usable when it is at least the minimum size and overlaps some screen, even by one
// pixel. This rejects a place on a monitor that has since been removed.
bool UsableWindowPlace(const QRect& place, const QSize& minimum, const QList<QRect>& screenAreas) {
    if (place.width() < minimum.width() || place.height() < minimum.height()) return false;
    for (const QRect& area : screenAreas)
        if (area.intersects(place)) return true;
    return false;
}

void TMainForm::LoadSettings() {
    LoadPreferences(FStore, Prefs, Naming);
    TMainFormSettings stored;
    // The new elements are 0, which below means that no width was stored and the column keeps its
    // own.
    stored.ColumnWidths.resize(FilesList->columnCount());
    LoadMainFormSettings(FStore, stored);
    FStartCount = stored.StartCount.value_or(0);
    // Counts 0, 1 and 2 are first starts; the getting-started page is due only at 0.
    FFirstStarts = FStartCount < FirstStartCount;
    FGettingStartedDue = FStartCount == 0;
    if (Prefs.SaveToolbarsPos) LoadToolWindowPositionsFromRegistry(this, ToolbarsKey);

    const bool maximized = Prefs.SaveWindowSize && stored.Maximized;
    if (!maximized && !Prefs.FirstStart) {
        // Starts from the current place, so a value that is missing or switched off in the
        // preferences keeps what the window has. Position and size are then tested together, and a
        // failed test applies neither.
        QRect place(pos(), size());
        if (Prefs.SaveWindowPos)
            place.moveTo(stored.Left.value_or(place.x()), stored.Top.value_or(place.y()));
        if (Prefs.SaveWindowSize)
            place.setSize({stored.Width.value_or(place.width()), stored.Height.value_or(place.height())});
        if (UsableWindowPlace(place, minimumSize(), AvailableScreenAreas())) {
            move(place.topLeft());
            resize(place.size());
        }
    }
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);

    OpenDir = Text(stored.OpenDir);
    SaveDir = Text(stored.SaveDir);
    OpenImageDir = Text(stored.OpenImageDir);
    RecentOpenDirs = Texts(stored.RecentOpenDirs);
    RecentSaveDirs = Texts(stored.RecentSaveDirs);

    SetLargeButtons(Prefs.LargeButtons);
    SetToolbarButtonStyle();
    for (int column = 0; column < FilesList->columnCount(); ++column)
        if (const int width = stored.ColumnWidths[column]) FilesList->setColumnWidth(column, width);
    ShowResultFolderControls();
    NamingChanged();
    SrcInfoPageControl->setVisible(stored.ViewSrcInfo);
    MenuItems.ViewSrcInfoItem->setChecked(stored.ViewSrcInfo);
}

void TMainForm::SaveSettings() {
    if (Prefs.SaveToolbarsPos) SaveToolWindowPositionsToRegistry(this, ToolbarsKey);
    TMainFormSettings stored;
    // The count goes up by one per save until it reaches 3; after that no new count is handed
    // over.
    stored.StartCount = FFirstStarts ? std::optional(FStartCount + 1) : std::nullopt;
    stored.Maximized = isMaximized();
    // A maximized or minimized window does not have its normal geometry, so its place and size are
    // left empty rather than recorded as the normal ones.
    if (!isMaximized() && !isMinimized()) {
        stored.Left = x();
        stored.Top = y();
        stored.Width = width();
        stored.Height = height();
    }
    stored.OpenDir = OpenDir.toStdString();
    stored.SaveDir = SaveDir.toStdString();
    stored.OpenImageDir = OpenImageDir.toStdString();
    // The menu item's check mark is the source here; loading sets it together with the panel's
    // visibility.
    stored.ViewSrcInfo = MenuItems.ViewSrcInfoItem->isChecked();
    for (int column = 0; column < FilesList->columnCount(); ++column)
        stored.ColumnWidths.push_back(FilesList->columnWidth(column));
    // Must come before the preferences are saved, since that call also saves the store with the
    // values written here.
    SaveMainFormSettings(FStore, stored);
    // Saves the store too.
    SavePreferences(FStore, Prefs, Naming);
}

} // namespace rvn
