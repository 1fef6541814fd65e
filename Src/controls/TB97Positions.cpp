// Saving and restoring where the tool windows of a form are: shown or not, in
// which dock at which row and place, or where they float.

#include <algorithm>

#include "controls/TB97.h"
#include "platform/PlatformLog.h"
#include "platform/SettingsStore.h"

namespace rvn {

namespace {

// Written as "Rev" with each window. Loading accepts 2 and 3, and reads "LastDock" from 3 on.
constexpr int PositionsRevision = 3;

// Picks the form's components of one type, in the order FormComponents lists them.
template <typename T> std::vector<T*> ComponentsOf(const QWidget* form) {
    std::vector<T*> result;
    for (QWidget* component : FormComponents(form))
        if (auto* typed = dynamic_cast<T*>(component)) result.push_back(typed);
    return result;
}

// The first dock of the form named exactly name.
TDock97* FindDock(const QWidget* form, const std::string& name) {
    for (TDock97* dock : ComponentsOf<TDock97>(form))
        if (dock->objectName().toStdString() == name) return dock;
    return nullptr;
}

// The name is the key under which a window's values are stored, so a window without one cannot be
// saved or loaded and raises an exception.
std::string NameOf(const QWidget* window) {
    const std::string name = window->objectName().toStdString();
    if (name.empty()) throw Exception(STB97ToolwinNameNotSet);
    return name;
}

// Puts one window back, into the given dock or floating if dock is null. The values are set before
// the parent changes, and the window is arranged once everything is in place. The caller has
// already checked that the window has a name.
void RestoreWindow(QWidget* form, TCustomToolWindow97* window, TDock97* dock, int rev,
                   const TPositionReadIntFunc& readInt, const TPositionReadStringFunc& readString,
                   void* extraData) {
    const std::string name = window->objectName().toStdString();
    // Stored numbers may be out of any sensible range, so each one is clamped before use.
    const auto read = [&](const char* value, int def) {
        return ClampCoordinate(readInt(name, value, def, extraData));
    };
    // A negative row is no row: the arrangement closes it up as row 0.
    window->SetDockRow(std::max(0, read("DockRow", window->DockRow())));
    // A missing value keeps the present place, as the current one is passed as the default.
    window->SetDockPos(read("DockPos", window->DockPos()));
    const QPoint floating(read("FloatLeft", 0), read("FloatTop", 0));
    // A toolbar reads its wrap limit here and does not rearrange by itself; the Arrange at the end
    // makes it take effect.
    window->LoadExtraPositionValues(readInt, readString, extraData);
    window->SetFloatingPosition(floating);
    if (dock) {
        window->SetParent(dock);
    } else {
        window->SetParent(form);
        window->PlaceRestored(floating);
        // A floating window remembers the dock it was last in. A name that no longer matches a
        // dock leaves that memory as it is.
        if (rev >= 3 && window->UseLastDock()) {
            const std::string lastDock = readString(name, "LastDock", "", extraData);
            if (!lastDock.empty())
                if (TDock97* last = FindDock(form, lastDock)) window->SetLastDock(last);
        }
    }
    window->Arrange();
    window->PositionValuesLoaded();
}

} // namespace

// Restores each window that has a usable record and leaves the others alone. An unnamed window
// ends the loading with an exception, and windows handled before it keep their restored places.
void LoadToolWindowPositions(QWidget* form, const TPositionReadIntFunc& readInt,
                             const TPositionReadStringFunc& readString, void* extraData) {
    const std::vector<TDock97*> docks = ComponentsOf<TDock97>(form);
    for (TDock97* dock : docks)
        dock->BeginUpdate();
    // Ends the updates in reverse order when the function is left, also by an exception, so no
    // dock stays locked.
    struct TRelease {
        const std::vector<TDock97*>& Docks;
        ~TRelease() {
            for (auto it = Docks.rbegin(); it != Docks.rend(); ++it)
                (*it)->EndUpdate();
        }
    } release{docks};
    for (TCustomToolWindow97* window : ComponentsOf<TCustomToolWindow97>(form)) {
        const std::string name = NameOf(window);
        const int rev = readInt(name, "Rev", 0, extraData);
        // The default of 0 marks a window that was never saved; it is skipped even for its
        // visibility.
        if (rev != 2 && rev != 3) continue;
        window->setVisible(readInt(name, "Visible", window->isHidden() ? 0 : 1, extraData) != 0);
        const std::string target = readString(name, "DockedTo", "", extraData);
        // An empty target is what saving writes for a window in a dock that does not allow
        // dragging. Its visibility is restored, but its place is not touched.
        if (target.empty()) continue;
        if (target == "+") {
            RestoreWindow(form, window, nullptr, rev, readInt, readString, extraData);
        } else if (TDock97* dock = FindDock(form, target); dock && dock->AllowDrag()) {
            RestoreWindow(form, window, dock, rev, readInt, readString, extraData);
        }
    }
}

// Writes one record per window. "DockedTo" holds "+" for a floating window, the dock's name for a
// docked one, and nothing when the dock does not allow dragging.
void SaveToolWindowPositions(QWidget* form, const TPositionWriteIntProc& writeInt,
                             const TPositionWriteStringProc& writeString, void* extraData) {
    for (TCustomToolWindow97* window : ComponentsOf<TCustomToolWindow97>(form)) {
        const std::string name = NameOf(window);
        std::string dockedTo = "+";
        if (window->Docked()) {
            const TDock97* dock = window->DockedTo();
            dockedTo.clear();
            if (dock->AllowDrag()) {
                dockedTo = dock->objectName().toStdString();
                // Thrown before the first write for this window, so it leaves no partial record
                // behind. Records of earlier windows are already written.
                if (dockedTo.empty()) throw Exception(STB97ToolwinDockedToNameNotSet);
            }
        }
        const std::string lastDock = window->LastDock() ? window->LastDock()->objectName().toStdString() : "";
        writeInt(name, "Rev", PositionsRevision, extraData);
        // The window's own flag: a hidden form does not hide its bars' settings.
        writeInt(name, "Visible", window->isHidden() ? 0 : 1, extraData);
        writeString(name, "DockedTo", dockedTo, extraData);
        writeString(name, "LastDock", lastDock, extraData);
        writeInt(name, "DockRow", window->DockRow(), extraData);
        writeInt(name, "DockPos", window->DockPos(), extraData);
        writeInt(name, "FloatLeft", window->FloatingPosition().x(), extraData);
        writeInt(name, "FloatTop", window->FloatingPosition().y(), extraData);
        window->SaveExtraPositionValues(writeInt, writeString, extraData);
    }
}

bool LoadToolWindowPositionsFromRegistry(QWidget* form, const std::string& baseKey) {
    return LoadToolWindowPositionsFromRegistry(form, SettingsFilePath(), baseKey);
}

// Returns false if an exception stopped the loading, with part of the windows possibly restored.
// Having nothing stored is not a failure.
bool LoadToolWindowPositionsFromRegistry(QWidget* form, const std::string& storeFile,
                                         const std::string& baseKey) {
    // The store takes the key first and the file second, the reverse of this function's
    // parameters. Keep an eye on the order, as both are strings.
    const TSettingsStore store(baseKey, storeFile);
    try {
        LoadToolWindowPositions(
            form,
            [&store](const std::string& window, const std::string& value, int def, void*) {
                return store.ReadInteger(window, value, def);
            },
            [&store](const std::string& window, const std::string& value, const std::string& def, void*) {
                return store.ReadString(window, value, def);
            },
            nullptr);
    } catch (const Exception& e) {
        PlatformLog("Toolbar positions not restored: " + e.Message());
        return false;
    }
    return true;
}

bool SaveToolWindowPositionsToRegistry(QWidget* form, const std::string& baseKey) {
    return SaveToolWindowPositionsToRegistry(form, SettingsFilePath(), baseKey);
}

bool SaveToolWindowPositionsToRegistry(QWidget* form, const std::string& storeFile,
                                       const std::string& baseKey) {
    TSettingsStore store(baseKey, storeFile);
    try {
        SaveToolWindowPositions(
            form,
            [&store](const std::string& window, const std::string& value, int data, void*) {
                store.WriteInteger(window, value, data);
            },
            [&store](const std::string& window, const std::string& value, const std::string& data, void*) {
                store.WriteString(window, value, data);
            },
            nullptr);
    } catch (const Exception& e) {
        PlatformLog("Toolbar positions not saved: " + e.Message());
        // Keeps the records written before the failure, though the result is still false.
        store.Flush();
        return false;
    }
    // The writes count as saved when the store has been flushed, so a failure here is reported as
    // well.
    if (!store.Flush()) {
        PlatformLog("Toolbar positions not saved: " + store.LastError());
        return false;
    }
    return true;
}

} // namespace rvn
