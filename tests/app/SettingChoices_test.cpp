// The main window's lists of enumerated settings and the rotation boxes: each
// row of a table of choices that has a label is one row of its list, which
// makes its stored number and is selected again when a record holds it.

#include "app/Main.h"

#include "MainFormTestSupport.h"

#include <QCheckBox>
#include <QComboBox>

#include <memory>

using rvn::TComprParams;
using rvn::test::TMainFormScope;

namespace {

QString Text(std::string_view label) {
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

// The one check box of the window that shows this caption.
QCheckBox* BoxCaptioned(QObject* window, std::string_view label) {
    QCheckBox* found = nullptr;
    for (QCheckBox* box : window->findChildren<QCheckBox*>())
        if (box->text() == Text(label)) {
            if (found) return nullptr;
            found = box;
        }
    return found;
}

TComprParams EngineParams(TMainFormScope& form) {
    rvn::TReadLock read(form->Lock());
    TComprParams params = form->Engine().FParams;
    params.ChangeSerial = 0;
    return params;
}

// Row by row: the list shows the labelled rows in the table's order, choosing
// one gives the engine its number, and showing a record that holds the number
// chooses it again (or leaves the list without a selection when it has no row).
template <typename Row, size_t N, typename Enum>
void CheckList(TMainFormScope& form, const char* name, const std::array<Row, N>& rows,
               Enum TComprParams::*field) {
    auto* combo = form->findChild<QComboBox*>(name);
    QVERIFY2(combo, name);
    const TComprParams start = EngineParams(form);
    int item = 0;
    for (const Row& row : rows) {
        if (row.Label.empty()) continue;
        QCOMPARE(combo->itemText(item), Text(row.Label));
        combo->setCurrentIndex(item++);
        QCOMPARE(EngineParams(form).*field, rvn::StoredValue(row));
    }
    QCOMPARE(combo->count(), item);
    for (const Row& row : rows) {
        TComprParams params = start;
        params.*field = rvn::StoredValue(row);
        form->ShowParamsInControls(params);
        if (row.Label.empty())
            QCOMPARE(combo->currentIndex(), -1);
        else
            QCOMPARE(combo->currentText(), Text(row.Label));
    }
}

} // namespace

class SettingChoicesTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { settings_ = std::make_unique<rvn::test::TSettingsFolder>(); }
    void cleanup() { settings_.reset(); }

    void eachListRowStandsForItsChoice() {
        TMainFormScope form;
        CheckList(form, "FileFormatCombo", rvn::Containers, &TComprParams::FileFormat);
        CheckList(form, "VideoCodecCombo", rvn::VideoCodecs, &TComprParams::VideoCodec);
        CheckList(form, "AudioCodecCombo", rvn::AudioCodecs, &TComprParams::AudioCodec);
        CheckList(form, "AudioChannelsCombo", rvn::AudioChannelChoices, &TComprParams::AudioChannels);
        CheckList(form, "VideoPresetCombo", rvn::VideoPresets, &TComprParams::VideoPreset);
        CheckList(form, "PixelFormatCombo", rvn::PixelFormats, &TComprParams::PixelFormat);
    }

    void eachRotationBoxStandsForItsChoice() {
        TMainFormScope form;
        const TComprParams start = EngineParams(form);
        int labelled = 0;
        for (const rvn::TRotationChoice& rotation : rvn::Rotations)
            labelled += !rotation.Label.empty();
        QCOMPARE(static_cast<int>(std::size(rvn::RotationBoxes)), labelled);
        for (const rvn::TRotationBox& entry : rvn::RotationBoxes) {
            QCheckBox* box = BoxCaptioned(form.operator->(), rvn::RotationOf(entry.Value).Label);
            QVERIFY(box);
            box->setChecked(true);
            QCOMPARE(EngineParams(form).Rotation, entry.Value);
        }
        for (const rvn::TRotationChoice& rotation : rvn::Rotations) {
            TComprParams params = start;
            params.Rotation = rotation.Value;
            form->ShowParamsInControls(params);
            for (const rvn::TRotationBox& entry : rvn::RotationBoxes)
                QCOMPARE(BoxCaptioned(form.operator->(), rvn::RotationOf(entry.Value).Label)->isChecked(),
                         entry.Value == rotation.Value);
        }
    }

    // A profile may store the last number of a table; one past it gives the key's default.
    void profilesTakeEveryNumberOfTheTable_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("last");
        QTest::newRow("FileFormat") << "FileFormat" << rvn::StoredRange(rvn::Containers).Last;
        QTest::newRow("VideoCodec") << "VideoCodec" << rvn::StoredRange(rvn::VideoCodecs).Last;
        QTest::newRow("AudioCodec") << "AudioCodec" << rvn::StoredRange(rvn::AudioCodecs).Last;
        QTest::newRow("AudioChannels") << "AudioChannels" << rvn::StoredRange(rvn::AudioChannelChoices).Last;
        QTest::newRow("VideoPreset") << "VideoPreset" << rvn::StoredRange(rvn::VideoPresets).Last;
        QTest::newRow("PixelFormat") << "PixelFormat" << rvn::StoredRange(rvn::PixelFormats).Last;
        QTest::newRow("Rotation") << "Rotation" << rvn::StoredRange(rvn::Rotations).Last;
    }
    void profilesTakeEveryNumberOfTheTable() {
        QFETCH(QString, key);
        QFETCH(int, last);
        const rvn::TProfileKey* profileKey = rvn::FindProfileKey(key.toStdString());
        QVERIFY(profileKey);
        const auto load = [&](int value) {
            const std::string line = key.toStdString() + "=" + std::to_string(value) + "\r\n";
            return profileKey->Get(rvn::ParseProfile("[ Video Compression Profile ]\r\n\r\n" + line).Params);
        };
        for (int value = 0; value <= last; ++value)
            QCOMPARE(load(value), value);
        QCOMPARE(load(last + 1), profileKey->Default);
        QCOMPARE(load(-1), profileKey->Default);
    }

  private:
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

int main(int argc, char** argv) {
    rvn::test::TAppTestEnvironment environment;
    QApplication app(argc, argv);
    rvn::test::PumpMainThreadFromQt();
    SettingChoicesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SettingChoices_test.moc"
