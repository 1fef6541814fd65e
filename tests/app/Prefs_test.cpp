/*
 * Checks that the preferences and the batch naming options survive the settings store, and that
 * the preferences window edits them correctly. The store tests go through two helpers: Store()
 * writes raw text under key names and Load() reads both records back through a store object of its
 * own, so what is compared has really been through the settings. The window tests fill the form's
 * Prefs, show the form, drive its controls by object name and read Prefs again after OK or Cancel.
 * Each test function, and each row of a table-driven one, runs in its own settings folder, created
 * in init() and dropped in cleanup().
 */
#include "app/Prefs.h"

#include "WindowTestSupport.h"

#include "support/FakeTools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <functional>

namespace {

using rvn::TAffixKind;
using rvn::TAppPreferences;
using rvn::TBatchProcOptions;
using rvn::TSettingsStore;

// Both records together, because LoadPreferences and SavePreferences handle them in one call.
struct TLoaded {
    TAppPreferences Prefs;
    TBatchProcOptions Naming;
};

TLoaded Load() {
    const TSettingsStore store(rvn::ProgramKey);
    TLoaded loaded;
    // A value no test stores. If loading skipped this field, the old text would remain and the
    // check for an empty BatchDefFolder in the defaults test would fail.
    loaded.Naming.BatchDefFolder = "/left/over"; // the record is read whole
    rvn::LoadPreferences(store, loaded.Prefs, loaded.Naming);
    return loaded;
}

// Writes the values as plain strings in the unnamed section, past SavePreferences, so a test can
// store numbers out of range or text where a number belongs. QVERIFY leaves a function with a bare
// return, so this helper has to return void, and a failure here ends only the helper and not the
// calling test.
void Store(const std::vector<std::pair<std::string, std::string>>& values) {
    TSettingsStore store(rvn::ProgramKey);
    for (const auto& [name, value] : values)
        store.WriteString("", name, value);
    // The values have to be written out before Load() opens its own store.
    QVERIFY(store.Flush());
}

// Every field away from its default, texts with a separator, a line break and
// a non-ASCII letter.
TLoaded ReferenceRecords() {
    TLoaded r;
    TAppPreferences& prefs = r.Prefs;
    prefs.SaveWindowSize = prefs.SaveWindowPos = prefs.SaveToolbarsPos = false;
    prefs.ShowTips = prefs.FlatButtons = prefs.HiliteButtons = prefs.WarnToSave = prefs.LargeButtons = false;
    prefs.CloseAfterSaving = prefs.AutoComprOnAccept = true;
    prefs.EmailMethod = 3;
    prefs.InitComprParams = 2;
    // The last two bytes are one character in UTF-8, so a conversion through another encoding
    // would show up in the comparison.
    prefs.NameDefProfile = "Phone, small \xC3\xA9";
    prefs.ComprPriority = 4;
    prefs.ComprDelay = 4900;
    prefs.InitWindowSize = 2;
    TBatchProcOptions& naming = r.Naming;
    naming.BatchDestFolder = "/media/out/";
    naming.BatchDestFoldersList = "/media/out/\n/tmp/a b/";
    naming.BatchProfile = "/home/u/Profiles/Phone.vcp";
    naming.BatchFNContOrig = false;
    naming.BatchFNPrefType = TAffixKind::Number;
    naming.BatchFNSufType = TAffixKind::Text;
    // The equals sign also separates name and value in an INI line, so the value must not be split
    // at its own sign.
    naming.BatchFNPrefix = "p=";
    naming.BatchFNSuffix = "_small";
    naming.BatchFNPrefInitN = 0;
    // The largest first number that is accepted; 32768 already reads as the default.
    naming.BatchFNSufInitN = 32767;
    naming.BatchFNLeadZeroes = true;
    naming.BatchFNLeadZeroesN = 8;
    naming.BatchUIMode = 1;
    return r;
}

using TField = std::function<int(const TLoaded&)>;

} // namespace

// Lets a test table have a column of TField, so that one test body can check a different field in
// each row. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TField)

class PrefsTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and each data row, so a key stored by one row
    // can't reach the next.
    void init() { settings_ = std::make_unique<rvn::test::TSettingsFolder>(); }
    void cleanup() { settings_.reset(); }

    // With nothing stored, each field checked here has to come from the loader. These defaults are
    // also what the range test expects for rejected values, so a changed default has to be changed
    // in both places.
    void anEmptyStoreGivesTheFirstStartDefaults() {
        const TLoaded loaded = Load();
        const TAppPreferences& p = loaded.Prefs;
        QVERIFY(p.FirstStart);
        QVERIFY(p.SaveWindowSize && p.SaveWindowPos && p.SaveToolbarsPos);
        QVERIFY(p.ShowTips && p.FlatButtons && p.HiliteButtons && p.WarnToSave && p.LargeButtons);
        QVERIFY(!p.CloseAfterSaving && !p.AutoComprOnAccept);
        QCOMPARE(p.ComprPriority, 2);
        QCOMPARE(p.ComprDelay, 1500);
        QCOMPARE(p.EmailMethod, 0);
        QCOMPARE(p.InitComprParams, 0);
        QCOMPARE(p.NameDefProfile, "");
        const TBatchProcOptions& n = loaded.Naming;
        QCOMPARE(n.BatchFNPrefType, TAffixKind::Text);
        QCOMPARE(n.BatchFNPrefix, "rvn_");
        QCOMPARE(n.BatchFNSufType, TAffixKind::None);
        QCOMPARE(n.BatchFNLeadZeroesN, 4);
        QVERIFY(!n.BatchFNLeadZeroes);
        QVERIFY(n.BatchFNContOrig);
        QCOMPARE(n.BatchFNPrefInitN, 1);
        QCOMPARE(n.BatchUIMode, 0);
        QCOMPARE(n.BatchDefFolder, "");
        QVERIFY(n.BatchDestFolder.empty() && n.BatchDestFoldersList.empty() && n.BatchProfile.empty());
    }

    // Saves and loads twice: once while the saving store is still alive, which only works if
    // SavePreferences writes at once, and once after it has gone.
    void whatIsSavedLoadsBack() {
        const auto [prefs, naming] = ReferenceRecords();
        {
            TSettingsStore store(rvn::ProgramKey);
            rvn::SavePreferences(store, prefs, naming);
            // Saved at once, not when the store goes.
            const TLoaded early = Load();
            QVERIFY(!early.Prefs.FirstStart);
        }
        TLoaded loaded = Load();
        QVERIFY(!loaded.Prefs.FirstStart);
        // FirstStart tells whether anything was stored before: true for an empty store, false
        // after a save. It can't be expected to come back as it was, so it is levelled before the
        // whole records are compared.
        loaded.Prefs.FirstStart = prefs.FirstStart;
        QVERIFY(loaded.Prefs == prefs);
        QVERIFY(loaded.Naming == naming);
        // The old switches of the interface mode are never written.
        QVERIFY(!settings_->IniText().contains(QStringLiteral("BatchMinWnd")));
        QVERIFY(!settings_->IniText().contains(QStringLiteral("BatchFGProcess")));
    }

    // The text of the settings file is the one the program has always written.
    void theStoredTextStaysAsItWas() {
        // Saving and loading could change together and still agree with each other. Comparing the
        // text with a fixed file also catches a change of key name, order or number format that
        // would make existing settings unreadable.
        const auto [prefs, naming] = ReferenceRecords();
        TSettingsStore store(rvn::ProgramKey);
        rvn::SavePreferences(store, prefs, naming);
        QFile golden(QStringLiteral(RVN_APP_TEST_DATA "/preferences.ini"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        // Read while the store is still open, so this too relies on SavePreferences writing at
        // once.
        QCOMPARE(settings_->IniText(), QString::fromUtf8(golden.readAll()));
    }

    // The rows sit on both sides of each limit: the last accepted value comes back unchanged, and
    // the next one gives the default instead of being clamped. A delay of 5100 therefore reads as
    // 1500, not as 5000.
    void storedValuesOutsideTheirRangeReadAsTheDefault_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<TField>("field");
        QTest::addColumn<int>("expected");
        // Declared as TField and not left as bare lambdas, because a row's values must have
        // exactly the type of their column.
        const TField priority = [](const TLoaded& l) { return l.Prefs.ComprPriority; };
        const TField delay = [](const TLoaded& l) { return l.Prefs.ComprDelay; };
        const TField init = [](const TLoaded& l) { return l.Prefs.InitComprParams; };
        const TField email = [](const TLoaded& l) { return l.Prefs.EmailMethod; };
        const TField prefType = [](const TLoaded& l) { return static_cast<int>(l.Naming.BatchFNPrefType); };
        const TField sufType = [](const TLoaded& l) { return static_cast<int>(l.Naming.BatchFNSufType); };
        const TField prefN = [](const TLoaded& l) { return l.Naming.BatchFNPrefInitN; };
        const TField sufN = [](const TLoaded& l) { return l.Naming.BatchFNSufInitN; };
        const TField digits = [](const TLoaded& l) { return l.Naming.BatchFNLeadZeroesN; };
        QTest::newRow("priority 4") << "ComprPriority"
                                    << "4" << priority << 4;
        QTest::newRow("priority 5") << "ComprPriority"
                                    << "5" << priority << 2;
        QTest::newRow("priority -1") << "ComprPriority"
                                     << "-1" << priority << 2;
        // Text that is no number is treated like a number out of range.
        QTest::newRow("priority text") << "ComprPriority"
                                       << "high" << priority << 2;
        QTest::newRow("delay 100") << "ComprDelay"
                                   << "100" << delay << 100;
        QTest::newRow("delay 5000") << "ComprDelay"
                                    << "5000" << delay << 5000;
        QTest::newRow("delay 0") << "ComprDelay"
                                 << "0" << delay << 1500;
        QTest::newRow("delay 5100") << "ComprDelay"
                                    << "5100" << delay << 1500;
        // Within 100 to 5000 but not a multiple of 100, the step of the window's spin box, so it
        // is rejected rather than rounded to 100 or 200.
        QTest::newRow("delay 150, off the steps") << "ComprDelay"
                                                  << "150" << delay << 1500;
        QTest::newRow("init 2") << "InitComprParams"
                                << "2" << init << 2;
        QTest::newRow("init 3") << "InitComprParams"
                                << "3" << init << 0;
        QTest::newRow("e-mail 3") << "EmailMethod"
                                  << "3" << email << 3;
        QTest::newRow("e-mail 4") << "EmailMethod"
                                  << "4" << email << 0;
        QTest::newRow("prefix type 2") << "BatchFNPrefType"
                                       << "2" << prefType << 2;
        // 258 is 256 + 2, so cutting it to a byte before the range check would give the valid type
        // 2. The check has to see the full number, which then gives the default 1, the text
        // prefix.
        QTest::newRow("prefix type 258, no byte wrap") << "BatchFNPrefType"
                                                       << "258" << prefType << 1;
        QTest::newRow("prefix type -1") << "BatchFNPrefType"
                                        << "-1" << prefType << 1;
        QTest::newRow("suffix type 3") << "BatchFNSufType"
                                       << "3" << sufType << 0;
        QTest::newRow("first number 0") << "BatchFNPrefInitN"
                                        << "0" << prefN << 0;
        QTest::newRow("first number 32767") << "BatchFNSufInitN"
                                            << "32767" << sufN << 32767;
        // One above the largest signed 16-bit number. It gives the default 1, not a wrapped
        // negative number.
        QTest::newRow("first number 32768") << "BatchFNPrefInitN"
                                            << "32768" << prefN << 1;
        QTest::newRow("first number -5") << "BatchFNSufInitN"
                                         << "-5" << sufN << 1;
        QTest::newRow("digits 2") << "BatchFNLeadZeroesN"
                                  << "2" << digits << 2;
        QTest::newRow("digits 8") << "BatchFNLeadZeroesN"
                                  << "8" << digits << 8;
        // The digit count runs from 2 to 8, so 1 is already too small and gives 4.
        QTest::newRow("digits 1") << "BatchFNLeadZeroesN"
                                  << "1" << digits << 4;
        QTest::newRow("digits 9") << "BatchFNLeadZeroesN"
                                  << "9" << digits << 4;
    }
    void storedValuesOutsideTheirRangeReadAsTheDefault() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(TField, field);
        QFETCH(int, expected);
        // Only this one key is stored, so the result can't depend on another setting.
        Store({{name.toStdString(), value.toStdString()}});
        QCOMPARE(field(Load()), expected);
    }

    // A stored mode from 0 to 2 wins over the old switches. When it is missing or negative, the
    // switches decide: minimised set gives 2 whatever the foreground switch says, otherwise
    // foreground "0" gives 1, and the rest gives 0. A missing foreground switch counts as on, as
    // the row with nothing old shows.
    void theInterfaceModeComesFromTheOldSwitchesWhenMissing_data() {
        QTest::addColumn<QString>("mode"); // empty: not stored
        QTest::addColumn<QString>("minimised");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<int>("expected");
        QTest::newRow("stored 1") << "1"
                                  << "1"
                                  << "0" << 1;
        // The stored 0 must count as a real choice: taken for missing, the minimised switch would
        // turn it into 2.
        QTest::newRow("stored 0") << "0"
                                  << "1"
                                  << "0" << 0;
        QTest::newRow("stored 2") << "2"
                                  << ""
                                  << "" << 2;
        QTest::newRow("-1, minimised") << "-1"
                                       << "1"
                                       << "" << 2;
        QTest::newRow("missing, minimised") << ""
                                            << "1"
                                            << "1" << 2;
        QTest::newRow("missing, nothing old") << ""
                                              << ""
                                              << "" << 0;
        QTest::newRow("-3, foreground") << "-3"
                                        << "0"
                                        << "1" << 0;
        QTest::newRow("missing, background") << ""
                                             << "0"
                                             << "0" << 1;
    }
    void theInterfaceModeComesFromTheOldSwitchesWhenMissing() {
        QFETCH(QString, mode);
        QFETCH(QString, minimised);
        QFETCH(QString, foreground);
        QFETCH(int, expected);
        std::vector<std::pair<std::string, std::string>> values;
        // An empty cell leaves the key out altogether, which is a different case from a key stored
        // with empty text.
        if (!mode.isEmpty()) values.emplace_back("BatchUIMode", mode.toStdString());
        if (!minimised.isEmpty()) values.emplace_back("BatchMinWnd", minimised.toStdString());
        if (!foreground.isEmpty()) values.emplace_back("BatchFGProcess", foreground.toStdString());
        Store(values);
        QCOMPARE(Load().Naming.BatchUIMode, expected);
    }

    void theProfileNameKeepsSixtyFourCharacters() {
        // 60 letters, 5 two-byte characters and 3 letters make 68 characters in 73 bytes. The
        // limit counts characters, so 60 + 4 remain, which is 68 bytes; a limit of 64 bytes would
        // keep only two of the accented ones. The x after the last escape is no hex digit, so the
        // escape ends where it should.
        const std::string name = std::string(60, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xyz"; // 68
        Store({{"NameDefProfile", name}});
        QCOMPARE(Load().Prefs.NameDefProfile, std::string(60, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    }

    // ---- The window

    void theWindowShowsItsCaptionsAndPages() {
        rvn::TPrefsForm form(nullptr);
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("Preferences"));
        auto* pages = form.findChild<QTabWidget*>("PageControl");
        QCOMPARE(pages->tabText(0), QStringLiteral("General"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Compression Engine"));
        QStringList groups;
        for (QGroupBox* group : form.findChildren<QGroupBox*>())
            groups << group->title();
        // Sorted, so that the check doesn't depend on the order in which the groups were created.
        groups.sort();
        // The ampersands mark the shortcut letters and the outer spaces belong to the titles. The
        // extra parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(groups, (QStringList{" Default Compression &Parameters ", " Delay ", " E-&mail ",
                                      " Main &Window ", " Priority "}));
        QVERIFY(!form.findChild<QGroupBox*>("EMailGroup")->isEnabled());
        QVERIFY(!form.findChild<QGroupBox*>("DelayGroup")->isEnabled());
        auto* email = form.findChild<QComboBox*>("EMailCombo");
        QCOMPARE(email->count(), 4);
        QCOMPARE(email->itemText(3), QStringLiteral("MAILTO"));
        auto* priority = form.findChild<QComboBox*>("PriorityCombo");
        QCOMPARE(priority->itemText(0), QStringLiteral("Lowest"));
        QCOMPARE(priority->itemText(4), QStringLiteral("Highest"));
        auto* delay = form.findChild<QSpinBox*>("DelayEdit");
        QCOMPARE(delay->minimum(), 100);
        QCOMPARE(delay->maximum(), 5000);
        QCOMPARE(delay->singleStep(), 100);
        QVERIFY(form.findChild<QPushButton*>("OKBtn")->isDefault());
        rvn::test::SaveScreenshot(&form, QStringLiteral("Prefs-general"));
        pages->setCurrentIndex(1);
        rvn::test::SaveScreenshot(&form, QStringLiteral("Prefs-engine"));
    }

    // Each row starts from a stored setting, picks a radio button and perhaps a profile, and names
    // what OK must leave in the record: 0 for the defaults, 1 for the last profile, 2 for a named
    // one.
    void theRadioButtonsAndTheProfileMakeTheStartSetting_data() {
        QTest::addColumn<int>("stored");    // InitComprParams shown
        QTest::addColumn<QString>("radio"); // the button the user picks
        QTest::addColumn<int>("profile");   // the combo index picked, -1 leaves it
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("defaults") << 2 << "ResetParamsBtn" << -1 << 0 << "Kept";
        QTest::newRow("last profile") << 0 << "LoadMRUBtn" << -1 << 1 << "Kept";
        QTest::newRow("a profile") << 0 << "LoadDefProfileBtn" << 2 << 2 << "Phone";
        // Index 0 is the prompt and no profile. OK then falls back to 0, not to the 1 the window
        // started with, and the stored name stays.
        QTest::newRow("profile radio, nothing picked") << 1 << "LoadDefProfileBtn" << 0 << 0 << "Kept";
        QTest::newRow("profile kept") << 2 << "LoadDefProfileBtn" << -1 << 2 << "Kept";
    }
    void theRadioButtonsAndTheProfileMakeTheStartSetting() {
        QFETCH(int, stored);
        QFETCH(QString, radio);
        QFETCH(int, profile);
        QFETCH(int, expected);
        QFETCH(QString, expectedName);
        rvn::TPrefsForm form(nullptr);
        form.AddProfileNames({"Kept", "Phone"});
        // The record is set before show(), because the controls checked below already have to
        // reflect it by then.
        form.Prefs.InitComprParams = stored;
        form.Prefs.NameDefProfile = "Kept";
        form.show();
        auto* combo = form.findChild<QComboBox*>("ProfileCombo");
        QCOMPARE(combo->itemText(0), QStringLiteral("Choose a name of profile from the list..."));
        QCOMPARE(combo->isEnabled(), stored == 2);
        // The prompt takes row 0, so "Kept" is at 1 and "Phone" at 2. With another start setting
        // the prompt is shown, although the record holds a name.
        QCOMPARE(combo->currentIndex(), stored == 2 ? 1 : 0);
        form.findChild<QRadioButton*>(radio)->click();
        QCOMPARE(combo->isEnabled(), radio == QLatin1String("LoadDefProfileBtn"));
        // -1 only means "don't touch" in the table; passed on, it would clear the selection of the
        // combo box.
        if (profile >= 0) combo->setCurrentIndex(profile);
        form.findChild<QPushButton*>("OKBtn")->click();
        QCOMPARE(form.result(), 1);
        QCOMPARE(form.Prefs.InitComprParams, expected);
        QCOMPARE(QString::fromStdString(form.Prefs.NameDefProfile), expectedName);
    }

    // A stored name that is not in the list leaves the combo box without a selection, not on the
    // prompt. OK then stores 0 but keeps the name, so the record doesn't ask for a profile that
    // can't be found.
    void aMissingProfileSelectsNothing() {
        rvn::TPrefsForm form(nullptr);
        form.AddProfileNames({"Other"});
        form.Prefs.InitComprParams = 2;
        form.Prefs.NameDefProfile = "Gone";
        form.show();
        QCOMPARE(form.findChild<QComboBox*>("ProfileCombo")->currentIndex(), -1);
        form.OKBtnClick();
        QCOMPARE(form.Prefs.InitComprParams, 0);
        QCOMPARE(form.Prefs.NameDefProfile, "Gone");
    }

    void theControlsCarryTheRecord() {
        rvn::TPrefsForm form(nullptr);
        form.Prefs.SaveWindowPos = false;
        form.Prefs.EmailMethod = 2;
        form.Prefs.ComprPriority = 0;
        form.Prefs.ComprDelay = 300;
        form.show();
        QVERIFY(!form.findChild<QCheckBox*>("SaveWindowPosCheck")->isChecked());
        QVERIFY(form.findChild<QCheckBox*>("SaveWindowSizeCheck")->isChecked());
        QCOMPARE(form.findChild<QComboBox*>("EMailCombo")->currentIndex(), 2);
        QCOMPARE(form.findChild<QComboBox*>("PriorityCombo")->currentIndex(), 0);
        QCOMPARE(form.findChild<QSpinBox*>("DelayEdit")->value(), 300);
        // The box starts checked, from the default, so one click clears it.
        form.findChild<QCheckBox*>("SaveToolbarsPosCheck")->click();
        form.findChild<QComboBox*>("PriorityCombo")->setCurrentIndex(3);
        // One step is 100, so 300 becomes 400.
        form.findChild<QSpinBox*>("DelayEdit")->stepUp();
        // The comparison covers the whole record: with only the three edited fields replaced, a
        // control that wrote to a wrong field would show up.
        const TAppPreferences before = form.Prefs;
        form.OKBtnClick();
        TAppPreferences expected = before;
        expected.SaveToolbarsPos = false;
        expected.ComprPriority = 3;
        expected.ComprDelay = 400;
        QVERIFY(form.Prefs == expected);
    }

    void cancelAndEscChangeNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Esc") << true;
    }
    void cancelAndEscChangeNothing() {
        QFETCH(bool, escape);
        QWidget owner;
        owner.resize(800, 600);
        owner.show();
        // The owner would delete the form as its child if a check returned early; on the normal
        // path the form is deleted below, before the owner goes.
        auto* form = new rvn::TPrefsForm(&owner);
        form->AddProfileNames({"Phone"});
        const TAppPreferences before = form->Prefs;
        // Has to be set up before exec(), which doesn't return until the dialog closes. The edits
        // are made inside that call, so there is something to throw away.
        rvn::test::WhenModalShows<rvn::TPrefsForm>([escape](rvn::TPrefsForm* shown) {
            shown->findChild<QCheckBox*>("SaveWindowSizeCheck")->click();
            shown->findChild<QRadioButton*>("LoadDefProfileBtn")->click();
            shown->findChild<QComboBox*>("ProfileCombo")->setCurrentIndex(1);
            shown->findChild<QComboBox*>("PriorityCombo")->setCurrentIndex(4);
            if (escape)
                QTest::keyClick(shown, Qt::Key_Escape);
            else
                shown->findChild<QPushButton*>("CancelBtn")->click();
        });
        // Both ways out must give the same 2; Qt's own value for a rejected dialog is 0.
        QCOMPARE(form->exec(), 2);
        QVERIFY(form->Prefs == before);
        // Centred on its owner.
        QVERIFY((form->geometry().center() - owner.geometry().center()).manhattanLength() <= 2);
        delete form;
    }

    void helpOpensItsPage() {
        // In place before the click, so that the call to xdg-open is recorded and can be compared.
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        rvn::TPrefsForm form(nullptr);
        form.show();
        form.findChild<QPushButton*>("HelpBtn")->click();
        const std::string expected =
            "xdg-open " + QCoreApplication::applicationDirPath().toStdString() + "/help/RVN/135.html";
        // The command may run a little after the click returns, so the test waits for the call
        // instead of reading the list at once.
        QCOMPARE(tools.WaitForCalls(1), std::vector<std::string>{expected});
        // The right command is not enough: the page also has to lie in the help folder beside the
        // test program.
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + "/help/RVN/135.html"));
    }

  private:
    // A pointer, so that the folder lives for one test and not as long as the test object.
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

// Creates the application object the widgets need and runs the slots. The include after it is
// needed because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(PrefsTest)
#include "Prefs_test.moc"
