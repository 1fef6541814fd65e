/*
 * Drives the real file menu by keyboard and reads which command a fake xdg-open received, then
 * gives a path with no file and expects neither a popup nor a visible form.
 */
#include "app/SysMenu.h"

#include "WindowTestSupport.h"

#include "support/FakeTools.h"

#include <QMenu>

class SysMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void theMenuRunsItsCommandBeforeTheConstructorReturns() {
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        const QString dir = QString::fromStdString(rvn::test::MakeTempDir());
        const QString file = dir + "/result.mp4";
        QFile(file).open(QIODevice::WriteOnly);
        QWidget owner;
        owner.show();
        QString menuOwner;
        // The constructor does not return while its menu is open, so the keys are queued
        // beforehand. The timer fires in the menu's own event loop and waits there until the popup
        // is up.
        QTimer::singleShot(0, [&menuOwner] {
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            QWidget* popup = QApplication::activePopupWidget();
            menuOwner = popup->parentWidget()->windowTitle();
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Return);
        });
        auto* form = new rvn::TSysMenuForm(&owner, file, owner.mapToGlobal(QPoint(10, 10)));
        QPointer<rvn::TSysMenuForm> alive(form);
        QCOMPARE(menuOwner, QStringLiteral("SysMenuForm"));
        // "Open" ran: the stand-in may still be starting, but it was started.
        QCOMPARE(tools.WaitForCalls(1), std::vector<std::string>{"xdg-open " + file.toStdString()});
        QVERIFY(!form->isVisible());
        form->close();
        // close() leaves the deletion to the event loop, so the pointer is polled instead of
        // checked at once.
        QTRY_VERIFY(!alive);
        QDir(dir).removeRecursively();
    }

    void aMissingFileShowsNothing() {
        QWidget owner;
        rvn::TSysMenuForm form(&owner, QStringLiteral("/nowhere/gone.mp4"), QPoint());
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!form.isVisible());
        form.setAttribute(Qt::WA_DeleteOnClose, false); // on the stack here
    }
};

QTEST_MAIN(SysMenuTest)
#include "SysMenu_test.moc"
