#pragma once
// The routines of CommLib that need windows: message boxes, bringing the
// program's window to the front and the context menu of a file. The bitmap
// effects work on the plain bitmap and are in CommLib; the screen's colour
// depth is with the system colours of the controls (controls/SysColors.h).

#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QPoint;
class QWidget;

namespace rvn {

// An exclamation box with an OK button, captioned with the product name and
// modal for the whole program. "\r\n" in the text is a line break.
void ShowWarningBox(QWidget* owner, const QString& text);
// The same with the stop sign, for an error the program cannot go on after.
void ShowStopBox(QWidget* owner, const QString& text);
// A question box with Yes and No, as ShowWarningBox; true for Yes. Closing the
// box answers No.
bool AskYesNo(QWidget* owner, const QString& text);

// Restores the main window when it is minimised and makes it the active window.
void BringAppToFront(QWidget* mainWindow);
// Makes the window that holds widget the active one. False without a widget or
// when that window is hidden; true at once when it is active already.
bool ForceForegroundWindow(QWidget* widget);

// The context menu of a file, with what a file manager offers for it: open it,
// open its folder, copy it to the clipboard (as a file for file managers and as
// its path for text), move it to the trash. Empty when the file does not exist.
std::unique_ptr<QMenu> MakeShellContextMenu(QWidget* owner, const QString& path);
// Shows that menu at the global position and runs the chosen command. False
// when there is no such file.
bool ShowShellContextMenu(QWidget* owner, const QString& path, const QPoint& at);

// Opens a file, folder or address with the desktop's preferred application.
// When the opener cannot be started or fails, a warning box owned by owner
// says so with the system's reason; otherwise onOpened runs once the target
// was handed over. Both happen later, in the main thread, and not at all
// when owner (if one was given) has gone by then.
void OpenWithDesktop(QWidget* owner, const QString& target, std::function<void()> onOpened = {});

// Opens help page topic (help/RVN/<topic>.html beside the executable, or the
// help's index page when there is no such page) in the desktop's browser, as
// OpenWithDesktop.
void ShowHelpTopic(int topic, QWidget* owner = nullptr);

} // namespace rvn
