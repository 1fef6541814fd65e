// The main window's own stored settings: its place and size, the dialogs'
// folders, the list's column widths, the toolbar, and the number of starts.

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

constexpr char ToolbarsKey[] = "Software\\Tolvane\\RVN\\Toolbars\\";
// How many starts count as first starts.
constexpr int FirstStartCount = 3;

QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

} // namespace

bool UsableWindowPlace(const QRect& place, const QSize& minimum, const QList<QRect>& screenAreas) {
    if (place.width() < minimum.width() || place.height() < minimum.height()) return false;
    for (const QRect& area : screenAreas)
        if (area.intersects(place)) return true;
    return false;
}

void TMainForm::LoadSettings() {
    LoadPreferences(FStore, Prefs, Naming);
    FStartCount = FStore.ReadInteger("", "StartCtr", 0);
    FFirstStarts = FStartCount < FirstStartCount;
    FGettingStartedDue = FStartCount == 0;
    if (Prefs.SaveToolbarsPos) LoadToolWindowPositionsFromRegistry(this, ToolbarsKey);

    const bool maximized = Prefs.SaveWindowSize && FStore.ReadBool("", "MainFormMaximized", false);
    if (!maximized && !Prefs.FirstStart) {
        QRect place(pos(), size());
        if (Prefs.SaveWindowPos)
            place.moveTo(FStore.ReadInteger("", "MainFormLeft", place.x()),
                         FStore.ReadInteger("", "MainFormTop", place.y()));
        if (Prefs.SaveWindowSize)
            place.setSize({FStore.ReadInteger("", "MainFormWidth", place.width()),
                           FStore.ReadInteger("", "MainFormHeight", place.height())});
        if (UsableWindowPlace(place, minimumSize(), AvailableScreenAreas())) {
            move(place.topLeft());
            resize(place.size());
        }
    }
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);

    OpenDir = Text(FStore.ReadString("", "OpenDir", {}));
    SaveDir = Text(FStore.ReadString("", "SaveDir", {}));
    OpenImageDir = Text(FStore.ReadString("", "OpenImageDir", {}));
    for (auto [prefix, list] :
         {std::pair{"RecentOpenDir", &RecentOpenDirs}, std::pair{"RecentSaveDir", &RecentSaveDirs}})
        for (int n = 1;; ++n) {
            const std::string folder = FStore.ReadString("", prefix + std::to_string(n), {});
            if (folder.empty()) break;
            *list << Text(folder);
        }

    SetLargeButtons(Prefs.LargeButtons);
    SetToolbarButtonStyle();
    for (int column = 0; column < FilesList->columnCount(); ++column) {
        const int width = FStore.ReadInteger("", "FileColWidth" + std::to_string(column), 0);
        if (width > 0) FilesList->setColumnWidth(column, width);
    }
    ShowResultFolderControls();
    NamingChanged();
    const bool srcInfo = FStore.ReadBool("", "ViewSrcInfo", true);
    SrcInfoPageControl->setVisible(srcInfo);
    MenuItems.ViewSrcInfoItem->setChecked(srcInfo);
}

void TMainForm::SaveSettings() {
    if (Prefs.SaveToolbarsPos) SaveToolWindowPositionsToRegistry(this, ToolbarsKey);
    FStore.WriteBool("", "MainFormMaximized", isMaximized());
    if (FFirstStarts) FStore.WriteInteger("", "StartCtr", FStartCount + 1);
    if (!isMaximized() && !isMinimized()) {
        FStore.WriteInteger("", "MainFormTop", y());
        FStore.WriteInteger("", "MainFormLeft", x());
        FStore.WriteInteger("", "MainFormWidth", width());
        FStore.WriteInteger("", "MainFormHeight", height());
    }
    FStore.WriteString("", "OpenDir", OpenDir.toStdString());
    FStore.WriteString("", "SaveDir", SaveDir.toStdString());
    FStore.WriteString("", "OpenImageDir", OpenImageDir.toStdString());
    FStore.WriteBool("", "ViewSrcInfo", MenuItems.ViewSrcInfoItem->isChecked());
    for (int column = 0; column < FilesList->columnCount(); ++column)
        FStore.WriteInteger("", "FileColWidth" + std::to_string(column), FilesList->columnWidth(column));
    // Writes this store's values too, and flushes.
    SavePreferences(FStore, Prefs, Naming);
}

} // namespace rvn
