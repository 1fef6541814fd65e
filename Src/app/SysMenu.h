#pragma once
// A hidden window that owns the context menu of one file while it is open.
// Qt's menus draw their own items (icons and submenus included), so no drawing
// requests need passing on: the window only lends the menu an owner.

#include <QWidget>

namespace rvn {

class TSysMenuForm : public QWidget {
    Q_OBJECT

  public:
    // Shows the context menu of fileName at the global position and returns once
    // the menu has closed and its chosen command has run. Nothing shows for a
    // file that does not exist. The window is never shown; close() frees it
    // (the owner frees it otherwise).
    TSysMenuForm(QWidget* owner, const QString& fileName, const QPoint& at);
};

} // namespace rvn
