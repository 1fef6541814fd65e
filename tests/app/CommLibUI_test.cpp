/*
 * Drives the message box, window activation and file context menu helpers against real Qt widgets.
 * A modal call does not return until its box or menu closes, so a test arms a timer first, and the
 * timer's callback, run by the modal event loop, inspects and answers what opened. The launch
 * tests put a fake xdg-open in place and compare the command lines it received. Tests share only
 * the folder path in dir_, which is made anew before a test and removed after it.
 */
#include "app/CommLibUI.h"

#include "platform/MainThread.h"
#include "support/FakeTools.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QtTest/QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// Calls handle with the message box that the code under test opens, as soon as it
// shows; handle must close it.
void WhenMessageBoxShows(std::function<void(QMessageBox*)> handle) {
    // Both objects live on the heap because this function returns before the box opens. They are
    // freed when a box is found.
    auto* poll = new QTimer;
    auto* waited = new int(0);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, handle] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopping first keeps the timer from firing again while handle works on the box.
            // deleteLater is needed because this lambda belongs to the timer's own connection and
            // still uses handle below.
            poll->stop();
            poll->deleteLater();
            delete waited;
            handle(box);
        } else if (++*waited > 1000) {
            // Reached on the 1001st miss, so after roughly ten seconds at 10 ms a poll. qFatal
            // ends the whole program, as a caller stuck in some other modal loop could not be made
            // to return from here.
            poll->stop();
            qFatal("no message box was shown");
        }
    });
    poll->start(10);
}

// Sorts by enum value, so the result does not depend on the order in which the platform's style
// lays the buttons out. Yes (0x4000) therefore comes before No (0x10000).
QList<QMessageBox::StandardButton> Buttons(QMessageBox* box) {
    QList<QMessageBox::StandardButton> buttons;
    for (QAbstractButton* button : box->buttons())
        buttons.push_back(box->standardButton(button));
    std::sort(buttons.begin(), buttons.end());
    return buttons;
}

// Keeps the menu's order and the '&' mnemonic marks, but leaves separators out, so positions here
// differ from those in menu.actions().
QStringList ActionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator()) texts << action->text();
    return texts;
}

// The text must match exactly, '&' included; the result is null when no action has it.
QAction* ActionNamed(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

} // namespace

class CommLibUITest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls init and cleanup around each test function and each data row, so files made by
    // one never reach the next.
    void init() { dir_ = QString::fromStdString(rvn::test::MakeTempDir()); }
    void cleanup() {
        QDir(dir_).removeRecursively();
        // Closes windows that are still alive, so that none of them can take activation or be the
        // active modal widget in the next test.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
    }

    void warningBoxShowsTheTextWithOneOkButton() {
        QWidget owner;
        owner.show();
        // Proves that the callback ran. Capturing by reference works because the call below
        // returns only once the box has been answered.
        bool shown = false;
        WhenMessageBoxShows([&](QMessageBox* box) {
            shown = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("Ravelin"));
            QCOMPARE(box->icon(), QMessageBox::Warning);
            QCOMPARE(box->text(), QStringLiteral("Destination folder\nis not selected"));
            QCOMPARE(Buttons(box), QList{QMessageBox::Ok});
            QCOMPARE(box->windowModality(), Qt::ApplicationModal);
            QCOMPARE(box->parentWidget(), &owner);
            box->button(QMessageBox::Ok)->click();
        });
        // The text goes in with CR LF and is expected in the box with a plain LF.
        rvn::ShowWarningBox(&owner, QStringLiteral("Destination folder\r\nis not selected"));
        QVERIFY(shown);
    }

    void askYesNoAnswersTrueOnlyForYes_data() {
        QTest::addColumn<int>("answer"); // the button clicked, or 0 for Esc
        QTest::addColumn<bool>("result");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Esc") << 0 << false;
    }
    void askYesNoAnswersTrueOnlyForYes() {
        QFETCH(int, answer);
        QFETCH(bool, result);
        WhenMessageBoxShows([answer](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QStringLiteral("Ravelin"));
            QCOMPARE(box->icon(), QMessageBox::Question);
            QCOMPARE(box->text(), QStringLiteral("Terminate video compressing ?"));
            QCOMPARE(Buttons(box), (QList{QMessageBox::Yes, QMessageBox::No}));
            // defaultButton() gives a QPushButton and button() a QAbstractButton; QCOMPARE wants
            // one type on both sides, hence the cast.
            QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
            if (answer)
                box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(rvn::AskYesNo(nullptr, QStringLiteral("Terminate video compressing ?")), result);
    }

    void forceForegroundWindowActivatesTheWindow() {
        QVERIFY(!rvn::ForceForegroundWindow(nullptr));
        QWidget hidden;
        QVERIFY(!rvn::ForceForegroundWindow(&hidden));

        QWidget first, second;
        // Made before first is shown, so it becomes visible together with its parent.
        auto* child = new QWidget(&first);
        first.show();
        second.show();
        second.activateWindow();
        // The window system reports activation through later events, so the state has to be polled
        // instead of read at once.
        QTRY_VERIFY(second.isActiveWindow());
        QVERIFY2(rvn::ForceForegroundWindow(&second), "already in front");
        // A child widget stands for the window that holds it: first must become active.
        QVERIFY(rvn::ForceForegroundWindow(child));
        QTRY_VERIFY(first.isActiveWindow());
    }

    void bringAppToFrontRestoresAMinimisedWindow() {
        QWidget main, other;
        main.show();
        other.show();
        // The two states are separate flags. Restoring has to drop only the minimised one, so the
        // window comes back maximised and not at its normal size.
        main.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
        // Gives the activation to other first; otherwise the final check on main could pass
        // without BringAppToFront doing anything.
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        rvn::BringAppToFront(&main);
        QVERIFY(!main.isMinimized());
        QVERIFY(main.windowState() & Qt::WindowMaximized);
        QTRY_VERIFY(main.isActiveWindow());
        // A null window must be accepted quietly.
        rvn::BringAppToFront(nullptr);
    }

    void contextMenuOffersWhatAFileManagerDoes() {
        // A file that does not exist yields no menu, and the showing variant reports false without
        // opening anything.
        QVERIFY(!rvn::MakeShellContextMenu(nullptr, dir_ + "/missing.mp4"));
        QVERIFY(!rvn::ShowShellContextMenu(nullptr, dir_ + "/missing.mp4", QPoint()));
        const QString file = MakeFile("my clip.mp4");
        const auto menu = rvn::MakeShellContextMenu(nullptr, file);
        QVERIFY(menu);
        QCOMPARE(ActionTexts(*menu),
                 (QStringList{"&Open", "Open Containing &Folder", "&Copy", "Move to &Trash"}));
    }

    void contextMenuOpensTheFileAndItsFolder() {
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        const QString file = MakeFile("Ünï clip.mp4");
        // A name relative to the current folder opens the file it names.
        const QString saved = QDir::currentPath();
        // The current folder is switched back before an action is triggered, so the test passes
        // only if the menu fixed the full path while it was being built.
        QDir::setCurrent(dir_);
        const auto menu = rvn::MakeShellContextMenu(nullptr, "Ünï clip.mp4");
        QDir::setCurrent(saved);
        ActionNamed(*menu, "&Open")->trigger();
        QCOMPARE(tools.WaitForCalls(1).at(0), "xdg-open " + file.toStdString());
        ActionNamed(*menu, "Open Containing &Folder")->trigger();
        // The recorded calls accumulate, so the folder's call is the second entry.
        QCOMPARE(tools.WaitForCalls(2).at(1), "xdg-open " + dir_.toStdString());
    }

    // An opener that fails: a box owned by the menu's window with its
    // status; none once that window has gone.
    void contextMenuSaysWhyTheOpenerFailed() {
        QTimer pump; // the opener's outcome comes through the main thread's queue
        QObject::connect(&pump, &QTimer::timeout, [] { rvn::CheckSynchronize(); });
        pump.start(5);
        rvn::test::TFakeTools tools;
        // The fake's script ends with status 4, the number expected in the message below.
        tools.Add("xdg-open", "exit 4\n");
        const QString file = MakeFile("c.mp4");
        QStringList texts;
        // Unlike WhenMessageBoxShows, this timer keeps running and tolerates seeing no box, which
        // lets the test count boxes over both attempts.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&texts] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        answer.start(10);
        auto owner = std::make_unique<QWidget>();
        rvn::MakeShellContextMenu(owner.get(), file)->actions().at(1)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 20000);
        QCOMPARE(texts[0], "Cannot open " + dir_ + ".\n\nxdg-open ended with exit status 4");

        rvn::MakeShellContextMenu(owner.get(), file)->actions().at(0)->trigger();
        // No event loop runs between the trigger and this line, so the owner is gone before the
        // pump can deliver the opener's failure.
        owner.reset();
        tools.WaitForCalls(2);
        // Leaves half a second for the failure to arrive; the count must stay at the one box from
        // the first attempt.
        QTest::qWait(500);
        QCOMPARE(texts.size(), 1);
    }

    void shownContextMenuRunsTheChosenCommand() {
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        const QString file = MakeFile("a.mp4");
        QWidget owner;
        owner.show();
        // The menu opens where it is asked to, not where the pointer is.
        const QPoint at = owner.mapToGlobal(QPoint(40, 30));
        QPoint shownAt;
        // Queued now, it runs inside the menu's own event loop, since ShowShellContextMenu blocks
        // until the menu closes.
        QTimer::singleShot(0, [&shownAt] {
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            QWidget* popup = QApplication::activePopupWidget();
            shownAt = popup->pos();
            // A freshly opened menu has no current item, so Down selects the first one, Open, and
            // Return triggers it.
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Return);
        });
        QVERIFY(rvn::ShowShellContextMenu(&owner, file, at));
        QCOMPARE(shownAt, at);
        QCOMPARE(tools.WaitForCalls(1), std::vector<std::string>{"xdg-open " + file.toStdString()});
    }

    void contextMenuCopiesTheFile() {
        const QString file = MakeFile("b.mkv");
        // Index 3 is Copy, although it is the third caption: the separator after the folder
        // command takes index 2.
        rvn::MakeShellContextMenu(nullptr, file)->actions().at(3)->trigger();
        const QMimeData* data = QApplication::clipboard()->mimeData();
        QVERIFY(data);
        // The clipboard carries the file both as a URL, for pasting into file managers, and as a
        // plain path, for text fields.
        QCOMPARE(data->urls(), QList{QUrl::fromLocalFile(file)});
        QCOMPARE(data->text(), file);
    }

    void contextMenuMovesTheFileToTheTrash() {
        // Both variables point into the test's folder, so the trash lands there and not in the
        // real user's home.
        const rvn::test::TEnvScope home("HOME", dir_.toStdString());
        const rvn::test::TEnvScope data("XDG_DATA_HOME", (dir_ + "/data").toStdString());
        // The data folder does not exist yet, as for a user who never ran a desktop program.
        const QString file = MakeFile("c.avi");
        const auto menu = rvn::MakeShellContextMenu(nullptr, file);
        ActionNamed(*menu, "Move to &Trash")->trigger();
        QVERIFY(!QFile::exists(file));
        QVERIFY(QFile::exists(dir_ + "/data/Trash/files/c.avi"));

        // The file went before the command ran: the user is told.
        const QString gone = MakeFile("d.avi");
        // The menu must be built while the file exists, because a missing file gives no menu at
        // all.
        const auto late = rvn::MakeShellContextMenu(nullptr, gone);
        QFile::remove(gone);
        bool warned = false;
        WhenMessageBoxShows([&](QMessageBox* box) {
            warned = box->icon() == QMessageBox::Warning && box->text().contains(gone);
            box->button(QMessageBox::Ok)->click();
        });
        ActionNamed(*late, "Move to &Trash")->trigger();
        QVERIFY(warned);
    }

  private:
    // Writes a one-byte file and returns its path, formed from dir_ and the name.
    QString MakeFile(const QString& name) {
        QFile file(dir_ + "/" + name);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return file.fileName();
    }

    QString dir_;
};

// The application object must exist before any widget or clipboard is used, and it outlives the
// test object.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CommLibUITest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CommLibUI_test.moc"
