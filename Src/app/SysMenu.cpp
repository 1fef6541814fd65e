#include "app/SysMenu.h"

#include "app/CommLibUI.h"

namespace rvn {

TSysMenuForm::TSysMenuForm(QWidget* owner, const QString& fileName, const QPoint& at)
    : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("SysMenuForm"));
    setWindowTitle(QStringLiteral("SysMenuForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    ShowShellContextMenu(this, fileName, at);
}

} // namespace rvn
