/*
 * Puts up the program's modal message boxes, activates its windows, builds a file's context menu
 * and hands files or folders to the desktop. The public box functions differ just in icon and
 * buttons and share one helper. Menu commands capture the absolute path when the menu is built,
 * and both opening commands go through OpenWithDesktop, as help pages do. That function returns at
 * once; its outcome comes back through a callback that is queued into the main thread before it
 * touches a widget.
 */
#include "app/CommLibUI.h"

#include "engine/StrRes.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

namespace rvn {

namespace {

QString Translated(const char* text) {
    return QCoreApplication::translate("CommLibUI", text);
}

// Blocks in a nested event loop until the box is closed, then returns the button that closed it.
int ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, QString::fromUtf8(ProductName), lines, buttons, owner);
    box.setDefaultButton(defaultButton);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

void CopyFileToClipboard(const QString& path) {
    auto* data = new QMimeData; // the clipboard takes it
    data->setUrls({QUrl::fromLocalFile(path)});
    data->setText(path);
    QApplication::clipboard()->setMimeData(data);
}

void MoveToTrash(QWidget* owner, const QString& path) {
    // The trash lies in the user's data folder; without that folder Qt would
    // make a trash relative to the current folder.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(path);
    // Both values go into one arg call, so a path that itself contains "%2" is not taken for the
    // second placeholder.
    if (!file.moveToTrash())
        ShowWarningBox(owner, Translated("Cannot move %1 to the trash: %2").arg(path, file.errorString()));
}

} // namespace

void ShowWarningBox(QWidget* owner, const QString& text) {
    ShowMessageBox(owner, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowStopBox(QWidget* owner, const QString& text) {
    ShowMessageBox(owner, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Enter answers Yes, the default button. No is the one button with a rejecting role, so Qt also
// uses it for Esc and the close button.
bool AskYesNo(QWidget* owner, const QString& text) {
    return ShowMessageBox(owner, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Yes) == QMessageBox::Yes;
}

void BringAppToFront(QWidget* mainWindow) {
    if (!mainWindow) return;
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (mainWindow->isMinimized())
        mainWindow->setWindowState(mainWindow->windowState() & ~Qt::WindowMinimized);
    ForceForegroundWindow(mainWindow);
}

// True after activateWindow means that activation was requested; the window system may still
// refuse or delay it.
bool ForceForegroundWindow(QWidget* widget) {
    if (!widget) return false;
    QWidget* window = widget->window();
    if (window->isActiveWindow()) return true;
    if (!window->isVisible()) return false;
    window->raise();
    window->activateWindow();
    return true;
}

// The menu is a child of owner and is also held by the returned pointer, so the caller has to
// release it before owner is destroyed. The commands keep owner as a plain pointer and need it
// alive when they run.
std::unique_ptr<QMenu> MakeShellContextMenu(QWidget* owner, const QString& path) {
    const QFileInfo file(path);
    if (!file.exists()) return nullptr;
    auto menu = std::make_unique<QMenu>(owner);
    const QString filePath = file.absoluteFilePath();
    menu->addAction(Translated("&Open"), [owner, filePath] { OpenWithDesktop(owner, filePath); });
    menu->addAction(Translated("Open Containing &Folder"),
                    [owner, folder = file.absolutePath()] { OpenWithDesktop(owner, folder); });
    menu->addSeparator();
    menu->addAction(Translated("&Copy"), [filePath] { CopyFileToClipboard(filePath); });
    menu->addSeparator();
    menu->addAction(Translated("Move to &Trash"), [owner, filePath] { MoveToTrash(owner, filePath); });
    return menu;
}

bool ShowShellContextMenu(QWidget* owner, const QString& path, const QPoint& at) {
    const std::unique_ptr<QMenu> menu = MakeShellContextMenu(owner, path);
    if (!menu) return false;
    // Blocks until the menu closes, which keeps the menu alive while the chosen command runs.
    // Closing it without a choice still returns true.
    menu->exec(at);
    return true;
}

void OpenWithDesktop(QWidget* owner, const QString& target, std::function<void()> onOpened) {
    // Made and used only in the main thread; the opener's watcher just passes it on.
    struct TRequest {
        // A QPointer is null both when no owner was given and when the owner was destroyed. This
        // flag tells the two apart: without an owner the result is still reported, with a
        // destroyed one it is dropped.
        bool HasOwner;
        QPointer<QWidget> Owner;
        QString Target;
        std::function<void()> OnOpened;
    };
    auto request =
        std::make_shared<const TRequest>(TRequest{owner != nullptr, owner, target, std::move(onOpened)});
    // Called once: the request moves on, so that it ends in the main thread.
    ShellOpen(target.toStdString(), [request](const std::string& failure) mutable {
        // An empty failure text stands for success. The owner is checked inside the queued call,
        // since it can be destroyed while that call waits.
        QueueInMainThread([request = std::move(request), failure] {
            if (request->HasOwner && !request->Owner) return;
            if (!failure.empty())
                ShowWarningBox(request->Owner, Translated("Cannot open %1.\r\n\r\n%2")
                                                   .arg(request->Target, QString::fromStdString(failure)));
            else if (request->OnOpened)
                request->OnOpened();
        });
    });
}

void ShowHelpTopic(int topic, QWidget* owner) {
    const QDir help(QCoreApplication::applicationDirPath() + QStringLiteral("/help/RVN"));
    const QString page = help.filePath(QString::number(topic) + QStringLiteral(".html"));
    // Topic 12, for example, looks for help/RVN/12.html; the index page is passed on without
    // checking that it exists.
    OpenWithDesktop(owner, QFile::exists(page) ? page : help.filePath(QStringLiteral("index.html")));
}

} // namespace rvn
