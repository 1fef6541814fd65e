// Every row of the program's settings schemas: a value away from its default
// is saved and loads back, and the main window's numbered values.

#include "app/MainStore.h"
#include "app/Prefs.h"

#include "WindowTestSupport.h"

#include <QTest>

namespace {

using rvn::TAppPreferences;
using rvn::TBatchProcOptions;
using rvn::TMainFormSettings;
using rvn::TSettingKey;
using rvn::TSettingKind;
using rvn::TSettingRule;
using rvn::TSettingsStore;
using rvn::TSettingValue;

struct TPreferences {
    TAppPreferences Prefs;
    TBatchProcOptions Naming;
    bool operator==(const TPreferences&) const = default;
};

TPreferences LoadPreferences() {
    const TSettingsStore store(rvn::ProgramKey);
    TPreferences loaded;
    rvn::LoadPreferences(store, loaded.Prefs, loaded.Naming);
    return loaded;
}

void SavePreferences(const TPreferences& records) {
    TSettingsStore store(rvn::ProgramKey);
    rvn::SavePreferences(store, records.Prefs, records.Naming);
}

TMainFormSettings LoadMainForm(size_t columns = 0) {
    const TSettingsStore store(rvn::ProgramKey);
    TMainFormSettings loaded;
    loaded.ColumnWidths.resize(columns);
    rvn::LoadMainFormSettings(store, loaded);
    return loaded;
}

void SaveMainForm(const TMainFormSettings& stored) {
    TSettingsStore store(rvn::ProgramKey);
    rvn::SaveMainFormSettings(store, stored);
    QVERIFY(store.Flush());
}

// A value of the row's kind in its range and other than value: the other
// Boolean, the next number on the grid (the one before at the top), a text
// with a blank, a line break and a non-ASCII letter added.
TSettingValue OtherValue(const TSettingRule& rule, const std::optional<TSettingValue>& value) {
    switch (rule.Kind) {
    case TSettingKind::Boolean:
        return !(value && std::get<bool>(*value));
    case TSettingKind::Integer: {
        const int number = value ? std::get<int>(*value) : 0;
        return number <= rule.Max - rule.Step ? number + rule.Step : number - rule.Step;
    }
    case TSettingKind::Text:
        break;
    }
    return (value ? std::get<std::string>(*value) : std::string()) + "a b\n\xC3\xA9";
}

template <class TRecord> void AddKeyRows(std::span<const TSettingKey<TRecord>> keys) {
    QTest::addColumn<int>("row");
    for (size_t row = 0; row < keys.size(); ++row)
        QTest::newRow(std::string(keys[row].Name).c_str()) << static_cast<int>(row);
}

// The record with the row's value changed.
template <class TRecord> TRecord Changed(const TSettingKey<TRecord>& key, TRecord record) {
    key.Set(record, OtherValue(key, key.Get(record)));
    return record;
}

// No other row reads the field that the row changed.
template <class TRecord>
void CheckOwnField(std::span<const TSettingKey<TRecord>> keys, int row, const TRecord& changed,
                   const TRecord& defaults) {
    for (size_t other = 0; other < keys.size(); ++other)
        if (other != static_cast<size_t>(row))
            QVERIFY2(keys[other].Get(changed) == keys[other].Get(defaults), keys[other].Name.data());
}

// The row's value changed in the records an empty store gives, saved and
// loaded: the records come back with the change (and FirstStart off, as any
// save stores).
template <class TRecord>
void CheckRoundTrip(std::span<const TSettingKey<TRecord>> keys, TRecord TPreferences::*part) {
    QFETCH(int, row);
    const TPreferences defaults = LoadPreferences();
    TPreferences expected = defaults;
    expected.*part = Changed(keys[row], defaults.*part);
    CheckOwnField(keys, row, expected.*part, defaults.*part);
    if (QTest::currentTestFailed()) return;
    SavePreferences(expected);
    expected.Prefs.FirstStart = false;
    const TPreferences loaded = LoadPreferences();
    QVERIFY(loaded == expected);
    QVERIFY(!(loaded.*part == defaults.*part));
}

} // namespace

class SettingKeysTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { settings_ = std::make_unique<rvn::test::TSettingsFolder>(); }
    void cleanup() { settings_.reset(); }

    void everyPreferenceRoundTrips_data() { AddKeyRows(rvn::PreferenceSettingKeys()); }
    void everyPreferenceRoundTrips() { CheckRoundTrip(rvn::PreferenceSettingKeys(), &TPreferences::Prefs); }

    void everyNamingOptionRoundTrips_data() { AddKeyRows(rvn::NamingSettingKeys()); }
    void everyNamingOptionRoundTrips() { CheckRoundTrip(rvn::NamingSettingKeys(), &TPreferences::Naming); }

    void everyMainWindowValueRoundTrips_data() { AddKeyRows(rvn::MainFormSettingKeys()); }
    void everyMainWindowValueRoundTrips() {
        QFETCH(int, row);
        const TMainFormSettings defaults = LoadMainForm();
        const TMainFormSettings expected = Changed(rvn::MainFormSettingKeys()[row], defaults);
        CheckOwnField(rvn::MainFormSettingKeys(), row, expected, defaults);
        if (QTest::currentTestFailed()) return;
        SaveMainForm(expected);
        const TMainFormSettings loaded = LoadMainForm();
        QVERIFY(loaded == expected);
        QVERIFY(!(loaded == defaults));
    }

    // An empty optional is not written: a maximized window keeps its stored place.
    void anEmptyPlaceIsNotWritten() {
        TMainFormSettings stored;
        stored.StartCount.reset();
        SaveMainForm(stored);
        const QString text = settings_->IniText();
        QVERIFY(text.contains(QStringLiteral("MainFormMaximized=0")));
        for (const char* name :
             {"StartCtr", "MainFormLeft", "MainFormTop", "MainFormWidth", "MainFormHeight"})
            QVERIFY2(!text.contains(QLatin1String(name)), name);
    }

    // A width per column of the list, from 0; a stored width under 1 keeps the
    // record's own.
    void columnWidthsRoundTrip() {
        TMainFormSettings stored;
        stored.ColumnWidths = {0, 77, 120};
        SaveMainForm(stored);
        QCOMPARE(LoadMainForm(3).ColumnWidths, (std::vector<int>{0, 77, 120}));
        QVERIFY(settings_->IniText().contains(QStringLiteral("FileColWidth0=0")));
        {
            TSettingsStore store(rvn::ProgramKey);
            store.WriteString("", "FileColWidth1", "-4");
            store.WriteString("", "FileColWidth2", "wide");
            QVERIFY(store.Flush());
        }
        QCOMPARE(LoadMainForm(4).ColumnWidths, (std::vector<int>{0, 0, 0, 0}));
    }

    // The recent folders are read from 1 up to the first missing or empty
    // one, and never written.
    void recentFoldersAreReadOnly() {
        {
            TSettingsStore store(rvn::ProgramKey);
            store.WriteString("", "RecentOpenDir1", "/a");
            store.WriteString("", "RecentOpenDir2", "/b c");
            store.WriteString("", "RecentOpenDir4", "/d");
            store.WriteString("", "RecentSaveDir1", "");
            store.WriteString("", "RecentSaveDir2", "/e");
            QVERIFY(store.Flush());
        }
        TMainFormSettings loaded = LoadMainForm();
        QCOMPARE(loaded.RecentOpenDirs, (std::vector<std::string>{"/a", "/b c"}));
        QCOMPARE(loaded.RecentSaveDirs, std::vector<std::string>());
        loaded.RecentSaveDirs = {"/f"};
        SaveMainForm(loaded);
        QVERIFY(!settings_->IniText().contains(QStringLiteral("/f")));
    }

  private:
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

QTEST_MAIN(SettingKeysTest)

#include "SettingKeys_test.moc"
