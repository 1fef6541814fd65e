/*
 * Drives the batch options window through its real controls and checks what it shows, refuses and
 * stores. A typical test builds a form, fills it with Setup and then LoadOptions, changes controls
 * found by object name, and compares labels, lists or the record from StoreOptions. Pressing OK
 * may open modal windows that block the click, so a TModalAnswerer has to be alive before the
 * press to answer and record them. Every test and data row gets its own settings folder, which
 * keeps a stored "do not ask again" from reaching the next one.
 */
#include "app/BatProcOptions.h"

#include "app/InfoCBox.h"
#include "app/Prefs.h"

#include "WindowTestSupport.h"

#include "support/FakeTools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <functional>

namespace {

using rvn::TAffixKind;
using rvn::TBatchOptionsForm;
using rvn::TBatchProcOptions;

// Finds a control at any depth by its object name and type. A wrong name or type aborts the whole
// test program, so callers use the result without a null check.
template <class T> T* Child(QWidget* form, const char* name) {
    T* child = form->findChild<T*>(QString::fromLatin1(name));
    if (!child) qFatal("no control %s", name);
    return child;
}

QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Answers every modal window that shows while it lives: message boxes with OK,
// the overwrite question with the answer given (-1: Esc). Each shown text is
// recorded, the question's as "?" + its text.
class TModalAnswerer {
  public:
    // A modal window runs its own event loop inside the click that opened it, and the timer fires
    // in that loop. This is how the answer arrives while the test itself is still waiting for
    // click() to return.
    explicit TModalAnswerer(int questionAnswer = rvn::icbYes) {
        QObject::connect(&poll_, &QTimer::timeout, [this, questionAnswer] {
            QWidget* modal = QApplication::activeModalWidget();
            // The timer may fire again before an answered window is gone. Remembering the window
            // keeps it from being recorded and answered twice.
            if (!modal || !modal->isVisible() || modal == handled_) return;
            handled_ = modal;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                Shown << box->text();
                // Expects every message box to have an OK button, as button() returns null for one
                // that is absent.
                box->button(QMessageBox::Ok)->click();
            } else if (auto* question = qobject_cast<rvn::TInfoCBoxForm*>(modal)) {
                Shown << "?" + question->findChild<QLabel*>("TextLabel")->text();
                // Width and screenshot are taken before the answer, while the question is still on
                // screen with its final layout.
                Width = question->width();
                rvn::test::SaveScreenshot(question, QStringLiteral("BatchOptions-question"));
                // Esc is sent as a real key press to go through the window's own key handling.
                // Other answers end the question directly with that result code, without a click
                // on a button.
                if (questionAnswer < 0)
                    QTest::keyClick(question, Qt::Key_Escape);
                else
                    question->done(questionAnswer);
            }
        });
        poll_.start(10);
    }
    QStringList Shown;
    // Stays 0 until an overwrite question has been shown.
    int Width = 0;

  private:
    QTimer poll_;
    // A QPointer turns null when the window is deleted. A later window that happens to get the
    // same address is therefore not mistaken for one already answered.
    QPointer<QWidget> handled_;
};

using TChange = std::function<void(TBatchOptionsForm*)>;

// The leading "?" is the mark that TModalAnswerer puts before a question, so a plain message box
// with the same words would not match. The rest has to equal the label's text to the letter, line
// breaks included.
const QString SameName = QStringLiteral(
    "?Source and resulting file names are identical. This may cause: \n\n1     Source files will be replaced "
    "by "
    "processed files. The size, quality, or other values of original files may be lost\n2     The "
    "destination "
    "folder will contain processed files mixed amid source files\n\nWould you like to proceed?");

// Index 0 is "(none)" in both lists. With keepName true the result is named like the source; with
// false nothing is left to build a name from.
void SetNoAffixes(TBatchOptionsForm* form, bool keepName) {
    Child<QComboBox>(form, "PrefixCombo")->setCurrentIndex(0);
    Child<QComboBox>(form, "SuffixCombo")->setCurrentIndex(0);
    Child<QCheckBox>(form, "OrigFNameCheckBox")->setChecked(keepName);
}

} // namespace

// Lets addColumn and QFETCH carry a TChange in the data tables. The macro has to stand at global
// scope, outside the unnamed namespace, and before the first use.
Q_DECLARE_METATYPE(TChange)

class BatProcOptionsTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls init and cleanup around each data row too, so rows do not share settings.
    void init() { settings_ = std::make_unique<rvn::test::TSettingsFolder>(); }
    // Releases the folder before the next init. Assigning over it there would create the new one
    // while the old one still existed.
    void cleanup() { settings_.reset(); }

    void theWindowShowsItsGroups() {
        TBatchOptionsForm form(nullptr);
        // The values are, in order, the profile names, the folder of the profile files, the
        // default destination folder and the source file. A fifth value, used further down, tells
        // whether the main window's profile is offered.
        form.Setup({{"Phone", "Web"}, "/p", "/home/u", "/v/clip.mp4"});
        form.LoadOptions({});
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("Batch Options"));
        QVERIFY(Child<QRadioButton>(&form, "SrcFolderBtn")->isChecked());
        QVERIFY(!Child<QComboBox>(&form, "DestFolderCombo")->isEnabled());
        QCOMPARE(Child<QComboBox>(&form, "DestFolderCombo")->maxVisibleItems(), 11);
        QCOMPARE(Items(Child<QComboBox>(&form, "PrefixCombo")),
                 (QStringList{"(none)", "Textual", "Numeral"}));
        QCOMPARE(Child<QSpinBox>(&form, "PrefixInitNEdit")->maximum(), 32767);
        QCOMPARE(Child<QSpinBox>(&form, "NumDigEdit")->minimum(), 2);
        QCOMPARE(Child<QSpinBox>(&form, "NumDigEdit")->maximum(), 8);
        // A disabled group takes no clicks or keys, but its controls can still be filled and
        // changed from code. The rows of okChecksTheSettingsInOrder that select a profile depend
        // on this.
        QVERIFY(!Child<QGroupBox>(&form, "ProfileGroup")->isEnabled());
        QVERIFY(!Child<QGroupBox>(&form, "InterfaceGroup")->isEnabled());
        QCOMPARE(Items(Child<QComboBox>(&form, "ProfileCombo")),
                 (QStringList{"Use the current profile set in the main window", "Phone", "Web"}));
        QCOMPARE(Child<QComboBox>(&form, "InterfaceCombo")->toolTip(),
                 QStringLiteral("User-interface mode, display an animated progress bar"));
        QVERIFY(Child<QPushButton>(&form, "OKBtn")->isDefault());
        rvn::test::SaveScreenshot(&form, QStringLiteral("BatchOptions"));
    }

    // Each row changes the default name, which has the text prefix "rvn_" and keeps the source
    // name. In the type lists index 0 is none, 1 is text and 2 is a number.
    void theExampleFollowsTheName_data() {
        QTest::addColumn<TChange>("change");
        QTest::addColumn<QString>("example");
        QTest::newRow("defaults") << TChange([](auto*) {}) << "rvn_filename";
        // The digit count is left alone, so this row also checks its default of 4: 7 is padded to
        // 0007.
        QTest::newRow("number 7, 4 digits") << TChange([](TBatchOptionsForm* f) {
            Child<QComboBox>(f, "PrefixCombo")->setCurrentIndex(2);
            Child<QSpinBox>(f, "PrefixInitNEdit")->setValue(7);
            Child<QCheckBox>(f, "LeadZerCheckBox")->setChecked(true);
        }) << "0007filename";
        QTest::newRow("number 7, 3 digits") << TChange([](TBatchOptionsForm* f) {
            Child<QComboBox>(f, "PrefixCombo")->setCurrentIndex(2);
            Child<QSpinBox>(f, "PrefixInitNEdit")->setValue(7);
            Child<QCheckBox>(f, "LeadZerCheckBox")->setChecked(true);
            Child<QSpinBox>(f, "NumDigEdit")->setValue(3);
        }) << "007filename";
        QTest::newRow("text suffix, no prefix") << TChange([](TBatchOptionsForm* f) {
            Child<QComboBox>(f, "PrefixCombo")->setCurrentIndex(0);
            Child<QComboBox>(f, "SuffixCombo")->setCurrentIndex(1);
            Child<QLineEdit>(f, "SuffixTextEdit")->setText("_small");
        }) << "filename_small";
        // Leading zeroes are not ticked here, so 12 stays 12 and is not padded to 0012.
        QTest::newRow("numbers only") << TChange([](TBatchOptionsForm* f) {
            Child<QComboBox>(f, "PrefixCombo")->setCurrentIndex(0);
            Child<QComboBox>(f, "SuffixCombo")->setCurrentIndex(2);
            Child<QSpinBox>(f, "SuffixInitNEdit")->setValue(12);
            Child<QCheckBox>(f, "OrigFNameCheckBox")->setChecked(false);
        }) << "12";
        QTest::newRow("another folder") << TChange([](TBatchOptionsForm* f) {
            // The text is set before the button is clicked, because choosing the other folder with
            // an empty text opens the folder browser at once, and this test sets no ChooseFolder
            // to stand in for it.
            Child<QComboBox>(f, "DestFolderCombo")->setEditText("/media/out");
            Child<QRadioButton>(f, "DestFolderBtn")->click();
        }) << "rvn_filename";
    }
    void theExampleFollowsTheName() {
        QFETCH(TChange, change);
        QFETCH(QString, example);
        TBatchOptionsForm form(nullptr);
        form.LoadOptions({});
        change(&form);
        QCOMPARE(Child<QLabel>(&form, "ExampleSrcText")->text(), QStringLiteral("filename"));
        QCOMPARE(Child<QLabel>(&form, "ExampleResText")->text(), example);
    }

    void theRecentFoldersKeepTwentyWithoutDuplicates() {
        TBatchOptionsForm form(nullptr);
        QStringList starts;
        QString next;
        // Replaces the folder browser. It records the folder it was asked to start in and returns
        // next, which the steps below set before each click; an empty string means cancelled.
        form.ChooseFolder = [&](const QString& start) {
            starts << start;
            return next;
        };
        form.Setup({{}, "/p", "/home/u", ""});
        QStringList folders;
        for (int i = 1; i <= 20; ++i)
            folders << QStringLiteral("/f%1").arg(i);
        TBatchProcOptions options;
        // The trailing slash is deliberate: "/f1/" has to be recognised as the listed "/f1". If it
        // were taken for a new folder it would go on top and push out "/f20", and the comparison
        // of the items below would fail.
        options.BatchDestFolder = "/f1/";
        options.BatchDestFoldersList = folders.join('\n').toStdString();
        form.LoadOptions(options);
        auto* combo = Child<QComboBox>(&form, "DestFolderCombo");
        QVERIFY(Child<QRadioButton>(&form, "DestFolderBtn")->isChecked());
        QCOMPARE(Items(combo), folders);

        // The steps work on one list, each starting from what the previous one left, so their
        // order matters. The first puts /new on top and drops /f20, which leaves /f19 last; the
        // others neither add nor drop an entry.
        const struct {
            const char* Chosen;
            QStringList Top;
            const char* Last;
        } steps[] = {
            {"/new", {"/new", "/f1", "/f2"}, "/f19"}, // the 21st drops the oldest
            {"/f5", {"/f5", "/new", "/f1"}, "/f19"},  // a listed one moves up
            {"", {"/f5", "/new", "/f1"}, "/f19"},     // cancelled: nothing changes
        };
        for (const auto& step : steps) {
            // Has to be read before the click, which changes the shown folder before it returns.
            const QString before = combo->currentText();
            next = step.Chosen;
            Child<QPushButton>(&form, "SelectFolderBtn")->click();
            QCOMPARE(starts.last(), before); // the browser starts in the shown folder
            QCOMPARE(Items(combo).mid(0, 3), step.Top);
            QCOMPARE(combo->count(), 20);
            QCOMPARE(Items(combo).last(), QString::fromLatin1(step.Last));
            // removeDuplicates changes the list it is called on and returns how many entries it
            // removed, so it works on a copy and 0 means that there were none.
            QStringList unique = Items(combo);
            QCOMPARE(unique.removeDuplicates(), 0);
            QCOMPARE(combo->toolTip(), combo->currentText());
        }
        // Picking an entry of the list moves it to the top.
        form.DestFolderComboChange(3);
        // The steps leave /f5, /new, /f1, /f2 on top. Index 3 is therefore /f2, which moves up and
        // pushes /f5 to second place.
        QCOMPARE(Items(combo).mid(0, 2), (QStringList{"/f2", "/f5"}));
        QCOMPARE(combo->currentText(), QStringLiteral("/f2"));
        QCOMPARE(combo->count(), 20);

        // With an empty text the browser starts in the default folder, at once for "Other:".
        form.LoadOptions({});
        // Cancels the browser, as only the folder it starts in matters here.
        next = "";
        Child<QRadioButton>(&form, "DestFolderBtn")->click();
        QCOMPARE(starts.last(), QStringLiteral("/home/u"));
    }

    // Builds all 3 x 3 x 2 = 18 combinations of prefix type, suffix type and leading zeroes.
    void switchingTheFolderNeverEnablesWhatTheTypesDisable_data() {
        QTest::addColumn<int>("prefix");
        QTest::addColumn<int>("suffix");
        QTest::addColumn<bool>("zeroes");
        for (int prefix = 0; prefix < 3; ++prefix)
            for (int suffix = 0; suffix < 3; ++suffix)
                for (bool zeroes : {false, true})
                    QTest::addRow("prefix %d, suffix %d, zeroes %d", prefix, suffix, int(zeroes))
                        << prefix << suffix << zeroes;
    }
    void switchingTheFolderNeverEnablesWhatTheTypesDisable() {
        QFETCH(int, prefix);
        QFETCH(int, suffix);
        QFETCH(bool, zeroes);
        TBatchOptionsForm form(nullptr);
        form.ChooseFolder = [](const QString&) { return QStringLiteral("/out"); };
        form.LoadOptions({});
        Child<QComboBox>(&form, "PrefixCombo")->setCurrentIndex(prefix);
        Child<QComboBox>(&form, "SuffixCombo")->setCurrentIndex(suffix);
        Child<QCheckBox>(&form, "LeadZerCheckBox")->setChecked(zeroes);
        // Prefix and suffix share the leading-zero controls, so these are enabled as soon as one
        // of the two is a number.
        const bool numeral = prefix == 2 || suffix == 2;
        // For prefix 2, suffix 1 and no zeroes, the prefix number, the suffix text and the zero
        // check box are enabled, while the digit count is not. It needs both a number and the
        // ticked box.
        const QList<std::pair<const char*, bool>> expected{
            {"PrefixTextLabel", prefix == 1},  {"PrefixTextEdit", prefix == 1},
            {"PrefixInitNLabel", prefix == 2}, {"PrefixInitNEdit", prefix == 2},
            {"SuffixTextLabel", suffix == 1},  {"SuffixTextEdit", suffix == 1},
            {"SuffixInitNLabel", suffix == 2}, {"SuffixInitNEdit", suffix == 2},
            {"LeadZerCheckBox", numeral},      {"NumDigEdit", numeral && zeroes},
            {"DigitsLabel", numeral && zeroes}};
        // Goes to the other folder, back, and there again, and checks all controls after each
        // click. The last click differs from the first in that a folder has already been picked.
        for (const char* button : {"DestFolderBtn", "SrcFolderBtn", "DestFolderBtn"}) {
            Child<QRadioButton>(&form, button)->click();
            // Looks each control up as a plain QWidget, because the list mixes labels, edits and
            // boxes and only the enabled state is compared.
            for (const auto& [name, enabled] : expected)
                QVERIFY2(Child<QWidget>(&form, name)->isEnabled() == enabled, name);
        }
    }

    // In the answer column 6 is Yes and 7 is No; rows that expect no question carry 6 without
    // using it. The shown column lists every window in the order it appears, so an extra message
    // fails the row as much as a missing one.
    void okChecksTheSettingsInOrder_data() {
        QTest::addColumn<TChange>("change");
        QTest::addColumn<int>("answer"); // to the overwrite question; -1 Esc
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("accepted");
        const TChange none = [](auto*) {};
        QTest::newRow("defaults") << none << 6 << QStringList{} << true;
        // Index -1 clears the selection, the state the window is in when no profile item fits.
        QTest::newRow("no profile") << TChange([](TBatchOptionsForm* f) {
            Child<QComboBox>(f, "ProfileCombo")->setCurrentIndex(-1);
        }) << 6 << QStringList{"Compresssion profile is not selected"}
                                    << false;
        // An item that is a full path is used as it stands, without the profile folder in front.
        QTest::newRow("profile file missing") << TChange([](TBatchOptionsForm* f) {
            auto* combo = Child<QComboBox>(f, "ProfileCombo");
            combo->addItem("/nowhere/Gone.vcp");
            combo->setCurrentIndex(combo->count() - 1);
        }) << 6 << QStringList{"Cannot load file /nowhere/Gone.vcp"}
                                              << false;
        // Index 1 is "Phone", the first name given to Setup. A bare name is completed to the
        // profile folder, the name and ".vcp".
        QTest::newRow("bare profile missing")
            << TChange([](TBatchOptionsForm* f) { Child<QComboBox>(f, "ProfileCombo")->setCurrentIndex(1); })
            << 6 << QStringList{"Cannot load file /nowhere/Profiles/Phone.vcp"} << false;
        // The test's browser returns an empty string, as if cancelled, so the other folder is
        // selected without having a path.
        QTest::newRow("other folder not chosen")
            << TChange([](TBatchOptionsForm* f) { Child<QRadioButton>(f, "DestFolderBtn")->click(); }) << 6
            << QStringList{"Destination folder is not selected"} << false;
        // Another folder does not help when no part of the name is left, since all results would
        // then get the same name.
        QTest::newRow("names will not differ, other folder") << TChange([](TBatchOptionsForm* f) {
            SetNoAffixes(f, false);
            Child<QComboBox>(f, "DestFolderCombo")->setEditText("/out");
            Child<QRadioButton>(f, "DestFolderBtn")->click();
        }) << 6 << QStringList{"Resulting file names will not differ"}
                                                             << false;
        // Without the source's name the result cannot be the source: no question.
        QTest::newRow("names will not differ, beside the source")
            << TChange([](TBatchOptionsForm* f) { SetNoAffixes(f, false); }) << 6
            << QStringList{"Resulting file names will not differ"} << false;
        QTest::newRow("same name, Yes") << TChange([](TBatchOptionsForm* f) { SetNoAffixes(f, true); }) << 6
                                        << QStringList{SameName} << true;
        QTest::newRow("same name, No") << TChange([](TBatchOptionsForm* f) { SetNoAffixes(f, true); }) << 7
                                       << QStringList{SameName} << false;
        QTest::newRow("same name, Esc") << TChange([](TBatchOptionsForm* f) { SetNoAffixes(f, true); }) << -1
                                        << QStringList{SameName} << false;
        // A number alone is enough to tell the results apart, and the name no longer equals the
        // source, so neither message comes.
        QTest::newRow("numbers only") << TChange([](TBatchOptionsForm* f) {
            SetNoAffixes(f, false);
            Child<QComboBox>(f, "SuffixCombo")->setCurrentIndex(2);
        }) << 6 << QStringList{} << true;
    }
    void okChecksTheSettingsInOrder() {
        QFETCH(TChange, change);
        QFETCH(int, answer);
        QFETCH(QStringList, shown);
        QFETCH(bool, accepted);
        TBatchOptionsForm form(nullptr);
        form.ChooseFolder = [](const QString&) { return QString(); };
        // The profile folder does not exist, which makes the "bare profile missing" row fail to
        // load. The default row passes because it names no profile file.
        form.Setup({{"Phone"}, "/nowhere/Profiles", "/home/u", "/v/clip.mp4"});
        form.LoadOptions({});
        // The window has to be visible before OK is pressed; otherwise the later isVisible check
        // could not tell a refused OK from an accepted one.
        form.show();
        change(&form);
        // Created before the click, because the click returns only after every modal window has
        // been answered.
        TModalAnswerer answerer(answer);
        Child<QPushButton>(&form, "OKBtn")->click();
        QCOMPARE(answerer.Shown, shown);
        QCOMPARE(form.isVisible(), !accepted);
        // A result of 0 is also the value before any answer, so it proves a refusal only together
        // with the window still being visible.
        QCOMPARE(form.result(), accepted ? 1 : 0);
        if (shown.contains(SameName)) QVERIFY(answerer.Width >= 520); // the requested width
    }

    void theOverwriteQuestionStillComesAfterTheNamesWarning() {
        // A source whose name is all extension: without its name the result is the source.
        TBatchOptionsForm form(nullptr);
        // For "/v/.mp4" the name before the extension is empty. Dropping it gives nothing plus
        // ".mp4", which is again /v/.mp4, so the warning about names and the overwrite question
        // both apply.
        form.Setup({{}, "/p", "/home/u", "/v/.mp4"});
        form.LoadOptions({});
        form.show();
        SetNoAffixes(&form, false);
        TModalAnswerer answerer(rvn::icbYes);
        Child<QPushButton>(&form, "OKBtn")->click();
        // The order shows that the failed name check does not end the checking: the question still
        // follows it.
        QCOMPARE(answerer.Shown, (QStringList{"Resulting file names will not differ", SameName}));
        QVERIFY(form.isVisible()); // "Yes" does not undo the failed check
    }

    void aTickedOverwriteQuestionAcceptsSilently() {
        {
            // The inner block closes the store before the form is made, so the value is written by
            // the time OK is pressed. It goes into this test's own settings folder.
            rvn::TSettingsStore store(rvn::ProgramKey);
            store.WriteBool("", "ConfirmBatchOverwrite", true);
        }
        TBatchOptionsForm form(nullptr);
        form.Setup({{}, "/p", "/home/u", "/v/clip.mp4"});
        form.LoadOptions({});
        form.show();
        SetNoAffixes(&form, true);
        // Stays in place although no window is expected. A question that did appear would be
        // recorded and fail the comparison, where otherwise it would block the test.
        TModalAnswerer answerer;
        Child<QPushButton>(&form, "OKBtn")->click();
        QCOMPARE(answerer.Shown, QStringList{});
        QCOMPARE(form.result(), 1);
    }

    void storingWhatWasLoadedGivesTheRecordBack() {
        TBatchProcOptions options;
        options.BatchDefFolder = "/home/u";
        // The trailing slash has to survive the round trip, as the whole record is compared at the
        // end.
        options.BatchDestFolder = "/media/b/";
        options.BatchDestFoldersList = "/media/b/\n/media/a";
        options.BatchFNContOrig = false;
        options.BatchFNPrefType = TAffixKind::Number;
        options.BatchFNSufType = TAffixKind::Text;
        // The prefix type is a number, so this text has no effect on the names and its field is
        // disabled. It must still come back, so that switching the type later finds the old text.
        options.BatchFNPrefix = "pre";
        options.BatchFNSuffix = "_suf";
        // 0 and, for the suffix, 32767 try the ends of the range; the prefix field's maximum is
        // checked to be 32767 in the first test.
        options.BatchFNPrefInitN = 0;
        options.BatchFNSufInitN = 32767;
        options.BatchFNLeadZeroes = true;
        options.BatchFNLeadZeroesN = 6;
        options.BatchUIMode = 1;
        // Covers a file in the profile folder that matches the item "Web", a file elsewhere that
        // no given name stands for, and the empty value for the main window's profile.
        for (const std::string profile : {"/p/Web.vcp", "/elsewhere/Mine.vcp", ""}) {
            options.BatchProfile = profile;
            TBatchOptionsForm form(nullptr);
            form.Setup({{"Phone", "Web"}, "/p", "/home/u", ""});
            form.LoadOptions(options);
            const TBatchProcOptions stored = form.StoreOptions();
            // Checked ahead of the whole record because a failure here prints both paths, while
            // the comparison of records only reports false.
            QCOMPARE(stored.BatchProfile, profile);
            QVERIFY(stored == options);
        }
    }

    void aProfileChosenByNameIsStoredAsItsFile() {
        TBatchOptionsForm form(nullptr);
        form.Setup({{"Phone", "Web"}, "/home/u/Profiles", "", ""});
        form.LoadOptions({});
        auto* combo = Child<QComboBox>(&form, "ProfileCombo");
        QCOMPARE(combo->currentIndex(), 0); // the main window's profile
        // The main window's profile is stored as an empty string and not as the text of its item.
        QCOMPARE(form.StoreOptions().BatchProfile, "");
        // Index 2 is "Web", since the main window's item comes first and shifts the given names by
        // one.
        combo->setCurrentIndex(2);
        QCOMPARE(form.StoreOptions().BatchProfile, "/home/u/Profiles/Web.vcp");
        // A bare name that no item has falls back to the main window's profile.
        TBatchProcOptions options;
        options.BatchProfile = "Gone";
        form.LoadOptions(options);
        QCOMPARE(combo->currentIndex(), 0);
        // Without the main window's item, nothing is selected.
        TBatchOptionsForm bare(nullptr);
        // The last value leaves out the main window's item, so "Phone" moves to index 0. An empty
        // profile then matches no item, and the result must be no selection and not the first name
        // in the list.
        bare.Setup({{"Phone"}, "/p", "", "", false});
        bare.LoadOptions({});
        QCOMPARE(Child<QComboBox>(&bare, "ProfileCombo")->currentIndex(), -1);
    }

    void theOpenerTakesTheRecordBackOnlyAfterOK() {
        TBatchProcOptions options;
        for (bool ok : {false, true}) {
            // Registered before the opener is called, because ShowBatchOptions returns only once
            // the window has been closed.
            rvn::test::WhenModalShows<TBatchOptionsForm>([ok](TBatchOptionsForm* form) {
                Child<QLineEdit>(form, "PrefixTextEdit")->setText("new_");
                if (ok)
                    Child<QPushButton>(form, "OKBtn")->click();
                else
                    QTest::keyClick(form, Qt::Key_Escape);
            });
            QCOMPARE(rvn::ShowBatchOptions(nullptr, options, {{}, "/p", "/home/u", "/v/a.mp4"}), ok);
            // Both passes share one record. The cancelled one goes first and must leave "rvn_" in
            // place; after the OK pass the record holds "new_" and could no longer show that.
            QCOMPARE(options.BatchFNPrefix, ok ? "new_" : "rvn_");
        }
        // The default folder handed to the opener is in the record as well after OK.
        QCOMPARE(options.BatchDefFolder, "/home/u");
    }

    void helpOpensItsPage() {
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        TBatchOptionsForm form(nullptr);
        Child<QPushButton>(&form, "HelpBtn")->click();
        const QString page = QCoreApplication::applicationDirPath() + "/help/RVN/140.html";
        // The tool runs as a separate process, so the test waits for one call to be recorded
        // instead of checking right after the click.
        QCOMPARE(tools.WaitForCalls(1), std::vector<std::string>{"xdg-open " + page.toStdString()});
        // The page is looked for next to the test program, so the help files have to be there when
        // the test runs.
        QVERIFY(QFile::exists(page));
    }

  private:
    // Held by pointer so that init and cleanup can decide when the folder is created and removed.
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

// Supplies main with the application object that widgets need. The .moc file is included at the
// end because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(BatProcOptionsTest)
#include "BatProcOptions_test.moc"
