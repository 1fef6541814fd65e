// The folder browser: captions by language, the status path, the roots, and
// choosing, cancelling and making folders in the open dialog.

#include "controls/PBFolderDialog.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <filesystem>

using namespace rvn;

namespace {

// Runs Execute; script acts on the shown dialog and must close it.
bool RunDialog(TPBFolderDialog& dialog, std::function<void(QDialog*)> script) {
    dialog.OnInitialized = [script](TPBFolderDialog&, QDialog* shown) {
        // Execute blocks in the dialog's own event loop, so the script is queued to run inside it.
        // Tying the timer to the dialog drops the call if the dialog is gone by then.
        QTimer::singleShot(0, shown, [script, shown] {
            script(shown);
            if (shown->isVisible()) shown->reject(); // a failed check must not leave it open
        });
    };
    // True when the script closed the dialog with OK, false after Cancel or a reject.
    return dialog.Execute();
}

// The modal box of type T that the dialog opens, once it shows.
template <class T> T* WaitForModal() {
    // Stays null while the active modal window is of another type, such as the folder dialog
    // itself, so the wait goes on until the right box is in front. After five seconds without one
    // the caller gets null.
    T* box = nullptr;
    (void)QTest::qWaitFor(
        [&box] { return (box = qobject_cast<T*>(QApplication::activeModalWidget())) != nullptr; }, 5000);
    return box;
}

QPushButton* Button(QDialog* dialog, QDialogButtonBox::StandardButton which) {
    // Finds the button by its role and not its text, so the lookup does not depend on the
    // language.
    return dialog->findChild<QDialogButtonBox*>()->button(which);
}

QString StatusOf(QDialog* dialog) {
    return dialog->findChild<QLabel*>("StatusText")->text();
}

// Clicks "New folder", types name into the box it opens and confirms it;
// afterwards closes the message box that may follow and gives its text.
QString AskNewFolder(QDialog* dialog, const QString& name) {
    QString message;
    // Has to be queued before the click below: the click opens a modal box and does not return
    // until that is closed, so this runs inside the box's own loop.
    QTimer::singleShot(0, [name, &message] {
        if (QInputDialog* box = WaitForModal<QInputDialog>()) {
            box->setTextValue(name);
            box->accept();
        }
        // A message box can open only after accept has returned and the dialog has tried the name,
        // hence a second queued step. Without such a box the cast gives null and the message stays
        // empty.
        QTimer::singleShot(0, [&message] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->accept();
            }
        });
    });
    // Returns once the name box and a message box that followed it are closed, so the message is
    // complete by then.
    dialog->findChild<QPushButton*>("NewFolderButton")->click();
    return message;
}

} // namespace

// The tests share one temporary home folder that is not emptied between them, so those that make
// folders use names of their own. The interface language is also shared, as the default locale.
class PBFolderDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        home_ = QString::fromStdString(test::MakeTempDir());
        // The user's folders are looked up through these variables, so they are set before a
        // dialog or a root path is asked for; real folders of the person running the test stay out
        // of it.
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_ + "/config").toUtf8());
        // "config" must exist before the file below can be created in it.
        for (const char* folder : {"config", "Data", "Vorlagen", "Dokumente"})
            QDir(home_).mkpath(folder);
        QFile dirs(home_ + "/config/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // Names the documents and templates folders with words that differ from the defaults, so a
        // path that ignored this file would be noticed. The desktop is left out and gets its
        // default name.
        dirs.write("# written by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                   "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
        data_ = home_ + "/Data";
    }
    void cleanupTestCase() { std::filesystem::remove_all(home_.toStdString()); }
    // Runs after each test. The caption test changes the default locale, and later tests expect
    // the English captions.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void captionsFollowTheLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        const QString german = QString::fromUtf8("Ausgewählter Ordner:");
        QTest::newRow("German") << "de_DE"
                                << "0407"
                                << "Neuer Ordner" << german;
        // Austria has an identifier of its own, which differs from the German one in its first two
        // digits, yet the captions are the same.
        QTest::newRow("Austrian German") << "de_AT"
                                         << "0C07"
                                         << "Neuer Ordner" << german;
        // This country has no entry of its own, so the identifier of the language's main form is
        // used: 0407, as for Germany.
        QTest::newRow("Belgian German: the language's own") << "de_BE"
                                                            << "0407"
                                                            << "Neuer Ordner" << german;
        QTest::newRow("Polish") << "pl_PL"
                                << "0415"
                                << "Nowy folder" << QString::fromUtf8("Bieżący folder");
        QTest::newRow("Canadian French") << "fr_CA"
                                         << "0C0C"
                                         << "Nouveau Dossier"
                                         << "Dossier Courant:";
        QTest::newRow("British English") << "en_GB"
                                         << "0809"
                                         << "New folder"
                                         << "Current folder:";
        // A language that is not listed gives an empty identifier, and the captions come from the
        // "Default" lines.
        QTest::newRow("Japanese: Default") << "ja_JP"
                                           << ""
                                           << "New folder"
                                           << "Current folder:";
    }
    void captionsFollowTheLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, id);
        QFETCH(QString, button);
        QFETCH(QString, label);
        QCOMPARE(LanguageIdOf(QLocale(locale)), id);
        // Must come before the dialog is built, which takes its captions by the default locale.
        QLocale::setDefault(QLocale(locale));
        const TPBFolderDialog dialog;
        QCOMPARE(dialog.NewFolderCaption(), button);
        QCOMPARE(dialog.LabelCaption(), label);
    }

    void captionLookUpFallsBackToDefaultThenTheFirstLine_data() {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << QStringList{"Default=D", "0407=G"} << "0407"
                               << "G";
        QTest::newRow("default") << QStringList{"0409=E", "Default=D"} << "0407"
                                 << "D";
        // Neither the identifier nor "Default" is there, so the value of the first line is taken,
        // whatever language it is for.
        QTest::newRow("first line") << QStringList{"0409=E", "0406=Da"} << "0407"
                                    << "E";
        QTest::newRow("no language id") << QStringList{"0409=E", "Default=D"} << ""
                                        << "D";
        QTest::newRow("empty list") << QStringList{} << "0407"
                                    << "";
        // The line is split at its first equals sign; a later one belongs to the caption.
        QTest::newRow("value with =") << QStringList{"0407=a=b"} << "0407"
                                      << "a=b";
    }
    void captionLookUpFallsBackToDefaultThenTheFirstLine() {
        QFETCH(QStringList, captions);
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(LookUpCaption(captions, id), expected);
    }

    void theVersionCannotBeChanged() {
        TPBFolderDialog dialog;
        // The setter exists but has no effect: the version stays fixed.
        dialog.SetVersion("9.9");
        QCOMPARE(dialog.Version(), "3.00.00.00");
    }

    void longPathsAreShortenedForTheStatusLine_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The 11 characters of "/home/user/" and 39 more make exactly 50, the longest path that is
        // shown unchanged.
        const QString fifty = "/home/user/" + QString(39, 'a');
        QTest::newRow("fits") << fifty << fifty;
        // 57 characters are too many. Folders are kept from the end as long as they fit behind
        // "/...": down to "/Videos" this gives 48, while "/someone" would make it 56.
        QTest::newRow("head and trailing folders")
            << "/home/someone/Videos/holidays/2024/summer/beach/raw clips"
            << "/.../Videos/holidays/2024/summer/beach/raw clips";
        // "/.../" and the 40 letters make 45. The folder before it would add 31, so it is left out
        // whole and not cut.
        QTest::newRow("only the last folder fits")
            << "/home/someone/" + QString(30, 'b') + "/" + QString(40, 'c') << "/.../" + QString(40, 'c');
        // Even "/.../" with the 60 letters makes 65, so the path is cut from its start instead: 8
        // + 39 characters and three dots are 50.
        QTest::newRow("not even the last folder")
            << "/home/x/" + QString(60, 'd') << "/home/x/" + QString(39, 'd') + "...";
        // The server stays in front of the dots. From "/2024" on the result has 43 characters;
        // adding "/projects" would make it 52.
        QTest::newRow("network path keeps its server")
            << "//server/share/projects/2024/clips/holiday footage/raw"
            << "//server/.../2024/clips/holiday footage/raw";
        // With a single separator there are no folders to leave out, and the first 50 characters
        // are kept without dots.
        QTest::newRow("too few separators") << QString(60, 'e') + "/x" << QString(50, 'e');
    }
    void longPathsAreShortenedForTheStatusLine() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(ShortenPath(path), expected);
    }

    void rootsAreTheUsersFoldersOrTheWholeFileSystem_data() {
        QTest::addColumn<int>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("templates") << int(TSHFolders::foTemplates) << "/Vorlagen";
        QTest::newRow("documents") << int(TSHFolders::foPersonal) << "/Dokumente";
        // The file written at the start has no line for the desktop, so the default name under the
        // home folder is expected. The folder need not exist for its path to be given.
        QTest::newRow("desktop folder") << int(TSHFolders::foDesktopFolder) << "/Desktop";
        // An empty expectation stands for "/", the root of the whole file system.
        QTest::newRow("desktop, expanded") << int(TSHFolders::foDesktopExpanded) << "";
        QTest::newRow("control panel") << int(TSHFolders::foControlPanel) << "";
    }
    void rootsAreTheUsersFoldersOrTheWholeFileSystem() {
        QFETCH(int, root);
        QFETCH(QString, expected);
        QCOMPARE(RootPathOf(TSHFolders(root)), expected.isEmpty() ? QString("/") : home_ + expected);
    }

    void okChoosesTheSelectedFolderAndCancelKeepsTheOldOne() {
        TPBFolderDialog dialog;
        dialog.Folder = data_;
        QStringList selections;
        dialog.OnSelectionChanged = [&](TPBFolderDialog&, QDialog*, const QString& folder) {
            selections << folder;
        };
        QVERIFY(RunDialog(dialog, [&](QDialog* shown) {
            QCOMPARE(StatusOf(shown), data_);
            auto* tree = shown->findChild<QTreeView*>("FolderTree");
            auto* model = static_cast<QFileSystemModel*>(tree->model());
            // Choosing a row in code goes the same way as a click: the status line and
            // OnSelectionChanged must both follow.
            tree->setCurrentIndex(model->index(home_ + "/Vorlagen"));
            QCOMPARE(StatusOf(shown), home_ + "/Vorlagen");
            Button(shown, QDialogButtonBox::Ok)->click();
        }));
        QCOMPARE(dialog.Folder, home_ + "/Vorlagen");
        // The folder selected at the start is reported too, not just the later choice. Comparing
        // the first and the last entry leaves room for reports in between.
        QCOMPARE(selections.first(), data_);
        QCOMPARE(selections.last(), home_ + "/Vorlagen");
        // The same object is run a second time. Its Folder now holds the earlier choice, which
        // Cancel must leave alone.
        QVERIFY(!RunDialog(dialog, [](QDialog* shown) { Button(shown, QDialogButtonBox::Cancel)->click(); }));
        QCOMPARE(dialog.Folder, home_ + "/Vorlagen");
    }

    void withoutAFolderTheHomeFolderIsSelected() {
        TPBFolderDialog dialog;
        // With Folder empty the selection must already stand on the home folder when the dialog
        // opens, so OK alone is enough to choose it.
        QVERIFY(RunDialog(dialog, [](QDialog* shown) { Button(shown, QDialogButtonBox::Ok)->click(); }));
        QCOMPARE(dialog.Folder, home_);
    }

    void aNewFolderIsMadeAndSelectedInTheOpenDialog() {
        TPBFolderDialog dialog;
        dialog.Folder = data_;
        QVERIFY(RunDialog(dialog, [&](QDialog* shown) {
            // An empty text means that no message box followed. The folder is made below the
            // selected one, here data_.
            QCOMPARE(AskNewFolder(shown, "Projects"), QString());
            QCOMPARE(StatusOf(shown), data_ + "/Projects");
            QVERIFY(shown->isVisible()); // the same dialog, not a new one
            Button(shown, QDialogButtonBox::Ok)->click();
        }));
        QCOMPARE(dialog.Folder, data_ + "/Projects");
        QVERIFY(QFileInfo(data_ + "/Projects").isDir());
    }

    void cancelAfterANewFolderKeepsTheFolderAsItWas() {
        TPBFolderDialog dialog;
        dialog.Folder = data_;
        QVERIFY(!RunDialog(dialog, [&](QDialog* shown) {
            AskNewFolder(shown, "Drafts");
            // The new folder is selected on screen, but Folder is written only by OK, so Cancel
            // leaves the old value.
            QCOMPARE(StatusOf(shown), data_ + "/Drafts");
            Button(shown, QDialogButtonBox::Cancel)->click();
        }));
        QCOMPARE(dialog.Folder, data_);
    }

    void anExistingFolderIsSelected() {
        QDir(data_).mkpath("Existing");
        TPBFolderDialog dialog;
        dialog.Folder = data_;
        QVERIFY(RunDialog(dialog, [&](QDialog* shown) {
            // Asking for a name that is already a folder is no failure: no message appears and
            // that folder is selected.
            QCOMPARE(AskNewFolder(shown, "Existing"), QString());
            Button(shown, QDialogButtonBox::Ok)->click();
        }));
        QCOMPARE(dialog.Folder, data_ + "/Existing");
    }

    void aDeepPreselectedFolderIsScrolledIntoView() {
        // Four levels of forty folders each: the chosen one lies far down the tree.
        QString deep = data_ + "/Deep";
        // Makes f00 to f39 on each level and goes down through f38, so the goal is
        // Deep/f38/f38/f38/f38, with 38 folders above it on each level.
        for (int level = 0; level < 4; ++level) {
            for (int i = 0; i < 40; ++i)
                QDir(deep).mkpath(QString("f%1").arg(i, 2, 10, QChar('0')));
            deep += "/f38";
        }
        QDir().mkpath(deep);
        TPBFolderDialog dialog;
        dialog.Folder = deep;
        bool seen = false;
        QVERIFY(!RunDialog(dialog, [&](QDialog* shown) {
            auto* tree = shown->findChild<QTreeView*>("FolderTree");
            QVERIFY(tree->currentIndex().isValid());
            // Once every folder above it is listed, its forty folders each push it down.
            const auto* model = static_cast<QFileSystemModel*>(tree->model());
            // The model lists folders in the background, and rows that arrive later push the goal
            // out of sight again. Checking before the lists are complete could pass too early.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Walks from the goal's parent up to the root. Folders outside "Deep" hold
                    // other numbers of entries and are not counted.
                    for (QModelIndex at = tree->currentIndex().parent();
                         at.isValid() && at != tree->rootIndex(); at = at.parent())
                        if (model->filePath(at).contains("/Deep") && model->rowCount(at) < 40) return false;
                    return true;
                },
                10000));
            // Scrolling may follow the last rows with a delay, so this waits as well. The
            // rectangle is empty while the row is not laid out, and it must lie wholly inside the
            // viewport.
            seen = QTest::qWaitFor(
                [tree] {
                    const QRect item = tree->visualRect(tree->currentIndex());
                    return !item.isEmpty() && tree->viewport()->rect().contains(item);
                },
                10000);
            shown->reject();
        }));
        // Checked out here because a failed check inside the script leaves only the script; seen
        // then stays false and the test fails at this point.
        QVERIFY(seen);
        QCOMPARE(dialog.Folder, deep); // cancelled: as it was
    }

    void badNamesAndFailuresAreShownAndTheDialogStays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("dot") << "."
                             << "not a valid folder name";
        QTest::newRow("dot dot") << ".."
                                 << "not a valid folder name";
        QTest::newRow("slash") << "a/b"
                               << "not a valid folder name";
        // 300 letters are more than the 255 bytes that common Linux file systems allow for one
        // name, so the system refuses it and its own error text must reach the user.
        QTest::newRow("too long") << QString(300, 'n') << "File name too long";
    }
    void badNamesAndFailuresAreShownAndTheDialogStays() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Taken before the attempt and compared at the end, to show that a refused name leaves
        // nothing behind, not even the "a" of "a/b".
        const QStringList before = QDir(data_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        TPBFolderDialog dialog;
        dialog.Folder = data_;
        QString shownText;
        QVERIFY(RunDialog(dialog, [&](QDialog* shown) {
            shownText = AskNewFolder(shown, name);
            QVERIFY(shown->isVisible());
            QCOMPARE(StatusOf(shown), data_);
            Button(shown, QDialogButtonBox::Ok)->click();
        }));
        // The box may say more than the expected words, so they are searched for within its text.
        QVERIFY2(shownText.contains(message), qPrintable(shownText));
        QCOMPARE(dialog.Folder, data_);
        QCOMPARE(QDir(data_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void theButtonFollowsItsSwitchesAndCaptionsWhileOpen() {
        TPBFolderDialog dialog;
        dialog.Folder = data_;
        QVERIFY(!RunDialog(dialog, [&](QDialog* shown) {
            // Comes first, while the dialog still shows its normal state; the steps after it hide
            // parts of it.
            SaveScreenshot(shown);
            auto* button = shown->findChild<QPushButton*>("NewFolderButton");
            QVERIFY(button->isVisible() && button->isEnabled());
            QCOMPARE(button->text(), "New folder");
            // The setters are called on the dialog object while its window is open, and the
            // visible button must follow at once, without a new Execute.
            dialog.SetNewFolderEnabled(false);
            QVERIFY(!button->isEnabled());
            dialog.SetNewFolderVisible(false);
            QVERIFY(!button->isVisible());
            // The caption is renewed even though the button is hidden at this point, so it would
            // be right if shown again.
            dialog.SetNewFolderCaptions({"Default=Make folder"});
            QCOMPARE(button->text(), "Make folder");
            // An empty set of flags takes away the status line.
            dialog.SetFlags({});
            QVERIFY(!shown->findChild<QLabel*>("StatusText")->isVisible());
            Button(shown, QDialogButtonBox::Cancel)->click();
        }));
    }

  private:
    // For a person to look at: RAVELIN_SCREENSHOTS names a folder.
    static void SaveScreenshot(QDialog* shown) {
        // Without the variable no picture is made, so ordinary runs write nothing. As this is not
        // a slot, Qt Test does not run it as a test.
        const QByteArray folder = qgetenv("RAVELIN_SCREENSHOTS");
        if (!folder.isEmpty()) shown->grab().save(QString::fromLocal8Bit(folder) + "/folder-dialog.png");
    }

    // The temporary folder that HOME points to; data_ is the folder in it that the dialogs start
    // from.
    QString home_;
    QString data_;
};

// The application object is made before initTestCase changes the environment, so the new home
// counts only for look-ups made after that.
QTEST_MAIN(PBFolderDialogTest)
#include "PBFolderDialog_test.moc"
