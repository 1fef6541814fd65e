#include "app/SysMenu.h"

#include "app/CommLibUI.h"

namespace rvn {

TSysMenuForm::TSysMenuForm(QWidget* owner, const QString& fileName, const QPoint& at)
    : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("SysMenuForm"));
    setWindowTitle(objectName()); // its name stands for a title
    setAttribute(Qt::WA_DeleteOnClose);
    ShowShellContextMenu(this, fileName, at);
}

} // namespace rvn
