/*
 * Checks that the main window's controls, the engine's record of settings and the profile files on
 * disk agree with each other. Tests set controls by object name through small helpers and compare
 * whole TComprParams records, mostly built by changing StartRecord, with what the window reads
 * back and what the engine holds. Profiles go the other way: text is written to a .vcp file,
 * loaded, and looked for in the controls. An answer to a modal dialog has to be registered with
 * WhenModalShows before the call that opens it, since that call does not return until the dialog
 * closes. Qt Test wraps each test in init and cleanup, which give it a fresh settings folder.
 */
#include "app/Main.h"

#include "app/ClipVideo.h"

#include "GoldenProfiles.h"
#include "MainFormTestSupport.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

using rvn::TComprParams;
using rvn::test::TMainFormScope;

namespace {

// The macro is joined to "/" by the compiler, so the build has to define it as a quoted string
// literal.
QString DataFile(const char* name) {
    return QStringLiteral(RVN_APP_TEST_DATA "/") + name;
}

// Bytes are read untranslated, without text mode, so that CR LF line ends and byte order marks can
// be compared exactly.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A failing QVERIFY returns from this helper alone: the test is marked as failed, but its caller
// goes on. The file is closed when the function ends, so a profile can be loaded straight after
// the call.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Golden puts this path into the expected profile and the tests choose the same file in the
// dialog; the byte comparison of saved profiles relies on both being the same string.
QString Picture() {
    return QString::fromStdString(rvn::test::StandardClip("still.png"));
}

// Chooses the file in Qt's own dialog, as a person would type its name.
void Accept(QFileDialog* dialog, const QString& path) {
    // The folder is set first and only the bare name typed after it. The line edit is found by the
    // name it has in Qt's own dialog, and accept goes through invokeMethod because QFileDialog
    // declares it protected.
    dialog->setDirectory(QFileInfo(path).absolutePath());
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(path).fileName());
    QMetaObject::invokeMethod(dialog, "accept");
}

// A golden profile with the watermark picture's path filled in.
QByteArray Golden(const char* name) {
    // The path differs from machine to machine, so the stored profiles carry a placeholder. A
    // profile without one comes back unchanged.
    return ReadAll(DataFile(name)).replace("${PICTURE}", Picture().toUtf8());
}

// Ends the whole run with the control's name when it is not there or has another type, instead of
// letting the caller use a null pointer.
template <class T> T* Control(TMainFormScope& form, const char* name) {
    auto* control = form->findChild<T*>(name);
    if (!control) qFatal("no control %s", name);
    return control;
}

// setChecked signals only a change of state. Ticking a ticked box therefore does nothing, and a
// test that wants the tick handled again has to untick it first.
void Tick(TMainFormScope& form, const char* box, bool on = true) {
    Control<QCheckBox>(form, box)->setChecked(on);
}
// The number is the row in the combo, from 0, and not the value that a profile stores: row 1 of
// the file formats is AVI, which profiles write as FileFormat=1, but row 16 of the frame sizes is
// "User defined...".
void Select(TMainFormScope& form, const char* combo, int item) {
    Control<QComboBox>(form, combo)->setCurrentIndex(item);
}
// setText replaces the whole text in one step, so the window sees one change and no half-typed
// values. It also works on a disabled edit, which the rows without ticked boxes need.
void Type(TMainFormScope& form, const char* edit, const QString& text) {
    Control<QLineEdit>(form, edit)->setText(text);
}
// QSlider pulls a value outside its range to the nearest end, so positions have to lie within the
// current range; the video bitrate's maximum is 1200 in a new window.
void Slide(TMainFormScope& form, const char* bar, int position) {
    Control<QSlider>(form, bar)->setValue(position);
}

// The settings at start, spelled out: "Compress audio" ticked with AAC at
// 128 kbit/s and the source's channels, so that nothing is "Original".
TComprParams StartRecord() {
    // Fields not named here keep the defaults of TComprParams. Tests change single fields of a
    // copy, so a wrong value here would show up in many of them at once.
    TComprParams params;
    params.FileFormat = rvn::TFileFormat::Mp4;
    params.VideoCodec = rvn::TVideoCodec::X264;
    params.VideoBitrate = 400;
    params.AudioCodec = rvn::TAudioCodec::Aac;
    params.AudioBitrate = 128;
    return params;
}

// Copies the record under the form's read lock, so that the comparison runs on a stable copy after
// the lock is gone. ChangeSerial is cleared because it is not a setting, and records made by the
// tests have to compare equal.
TComprParams EngineParams(TMainFormScope& form) {
    rvn::TReadLock read(form->Lock());
    TComprParams params = form->Engine().FParams;
    params.ChangeSerial = 0;
    return params;
}

// What the golden profiles hold, as records.
TComprParams WatermarkOffRecord() {
    // Has to agree field by field with watermark-off.vcp: the golden test saves this record and
    // compares the bytes, and the profile menu test loads that file and expects this record.
    TComprParams p;
    p.FileFormat = rvn::TFileFormat::Mp4;
    p.VideoCodec = rvn::TVideoCodec::X264;
    p.VideoBitrate = 800;
    p.VideoFPS = 25;
    p.VideoFrameW = 640;
    p.VideoFrameH = 480;
    p.AudioCodec = rvn::TAudioCodec::Aac;
    p.AudioChannels = rvn::TAudioChannels::Stereo;
    p.AudioBitrate = 128;
    p.VideoPreset = rvn::TVideoPreset::Medium;
    p.PixelFormat = rvn::TPixelFormat::Keep;
    p.FastStart = true;
    p.Deinterlace = true;
    p.Brightness = 10;
    p.Contrast = -20;
    p.Saturation = 30;
    p.Sharpness = -40;
    p.Volume = 300;
    p.Rotation = rvn::TRotation::Right90;
    p.CropL = 4, p.CropR = 8, p.CropT = 2, p.CropB = 6;
    p.TrimB = 1000, p.TrimE = 5000;
    return p;
}

// The record has no field here for the picture's path. The golden test therefore chooses the
// picture through the dialog first, and the path reaches the saved profile from the window.
TComprParams WatermarkOnRecord() {
    TComprParams p;
    p.FileFormat = rvn::TFileFormat::Avi;
    p.VideoCodec = rvn::TVideoCodec::Mpeg4;
    p.VideoBitrate = 1200;
    p.Watermark = true;
    p.WatermarkX = 16, p.WatermarkY = 24;
    p.PadL = 12, p.PadR = 12, p.PadT = 8, p.PadB = 8;
    return p;
}

// Many values sit at the very end of their range. The table of refused values has their
// neighbours: 2049 for the frame width, 512 for the volume, 1000 for a crop, 10000 for a bitrate
// or a watermark position and 100000000 for a trim.
TComprParams LimitsRecord() {
    TComprParams p;
    p.FileFormat = rvn::TFileFormat::Flv;
    p.VideoCodec = rvn::TVideoCodec::X265;
    p.VideoBitrate = 9999;
    p.VideoFPS = 30;
    p.VideoFrameW = 2048, p.VideoFrameH = 2048;
    p.AudioCodec = rvn::TAudioCodec::Vorbis;
    p.AudioChannels = rvn::TAudioChannels::NoAudio;
    p.AudioBitrate = 320;
    p.VideoPreset = rvn::TVideoPreset::Veryslow;
    p.PixelFormat = rvn::TPixelFormat::Yuv444p;
    p.FastStart = true;
    p.Deinterlace = true;
    p.Watermark = true;
    p.WatermarkX = 9999, p.WatermarkY = 9999;
    p.Brightness = -100, p.Contrast = 100, p.Saturation = -100, p.Sharpness = 100;
    p.Volume = 511;
    p.Rotation = rvn::TRotation::FlipHorizontal;
    p.CropL = p.CropR = p.CropT = p.CropB = 999;
    p.PadL = p.PadR = p.PadT = p.PadB = 999;
    p.TrimB = p.TrimE = 99999999;
    return p;
}

// The line ends are CR LF, as in saved profiles. The first line is what marks a file as a profile;
// without it LoadProfile refuses the file.
QString Header() {
    return QStringLiteral("[ Video Compression Profile ]\r\n[ Ravelin ]\r\n\r\n");
}

// Goes through the parser alone, with no window or file, so a result shows what the text means
// before any control has had a say.
TComprParams Parsed(const QString& lines) {
    return rvn::ParseProfile((Header() + lines).toStdString()).Params;
}

// Dropped files reach the list later, so this waits up to 20 seconds for the row. The wait runs
// the event loop, and with it the timer that empties the main thread's queue. The list has to be
// empty before, as exactly one row is expected.
void AddProbedFile(TMainFormScope& form) {
    form->DropFiles({QString::fromStdString(rvn::test::StandardClip("h264-aac.mp4"))});
    QTRY_COMPARE_WITH_TIMEOUT(Control<QTreeWidget>(form, "FilesList")->topLevelItemCount(), 1, 20000);
}

// A player that plays nothing and says where it is.
class TStandInPlayer : public rvn::TClipPlayer {
  public:
    // Tests write this directly to say where playback stands before they press the start or end
    // button; Seek writes it as well.
    int64_t Position = -1;
    bool Muted = false;
    int Volume = 128;
    double Speed = 1.0;

    bool LoadAVLib(const std::string&) override { return true; }
    bool Open(const std::string&, QWidget*) override { return true; }
    // Reports paused whatever was called before, as Pause and Resume change nothing, so the
    // position moves only when a test or a seek moves it.
    bool Paused() const override { return true; }
    void Pause() override {}
    void Resume() override {}
    void Seek(rvn::TSeekFlags, int64_t pts) override { Position = pts; }
    int64_t CurrentPTS() const override { return Position; }
    bool Mute() const override { return Muted; }
    void SetMute(bool mute) override { Muted = mute; }
    int AudioVolume() const override { return Volume; }
    void SetAudioVolume(int volume) override { Volume = volume; }
    double PlaybackSpeed() const override { return Speed; }
    void SetPlaybackSpeed(double speed) override { Speed = speed; }
    void SetSyncType(rvn::TSyncType) override {}
    std::pair<int, int> FrameRate() const override { return {25, 1}; }
};

} // namespace

// These let Qt Test carry the types in data columns and fetch them again. The macro has to stand
// outside any class or function, hence before the test class. The aliases TSetUp and TChange name
// the same types.
Q_DECLARE_METATYPE(std::function<void(TMainFormScope&)>)
Q_DECLARE_METATYPE(std::function<void(TComprParams&)>)
Q_DECLARE_METATYPE(TComprParams)

class MainSettingsTest : public QObject {
    Q_OBJECT

    using TSetUp = std::function<void(TMainFormScope&)>;
    using TChange = std::function<void(TComprParams&)>;

  private slots:
    // Each test has a settings folder, and so a profiles folder, of its own.
    void init() { settings_ = std::make_unique<rvn::test::TSettingsFolder>(); }
    // Runs after the test function has returned and its windows are gone, so a window still has
    // its settings folder while it closes. Qt Test calls it for each data row, also after a failed
    // one.
    void cleanup() { settings_.reset(); }

    // Each row pairs an action on the controls with the change it should make to StartRecord.
    // Whatever the change leaves out has to stay at its start value, so side effects on other
    // fields are caught too.
    void controlsMakeTheRecord_data() {
        QTest::addColumn<TSetUp>("setUp");
        QTest::addColumn<TChange>("change"); // of the start record
        QTest::newRow("start") << TSetUp([](TMainFormScope&) {}) << TChange([](TComprParams&) {});
        // Rows of the combos, not stored values: 1 is AVI, 3 is H.265, 3 is 25 frames per second,
        // 7 is the slow preset and 2 is YUV 4:2:2. The bitrate of 900 fits below the slider's
        // starting maximum of 1200.
        QTest::newRow("format, codec, rate, preset, pixels") << TSetUp([](TMainFormScope& f) {
            Select(f, "FileFormatCombo", 1);
            Select(f, "VideoCodecCombo", 3);
            Select(f, "VideoFPSCombo", 3);
            Select(f, "VideoPresetCombo", 7);
            Select(f, "PixelFormatCombo", 2);
            Slide(f, "VideoBitrateTrackBar", 900);
        }) << TChange([](TComprParams& p) {
            p.FileFormat = rvn::TFileFormat::Avi;
            p.VideoCodec = rvn::TVideoCodec::X265;
            p.VideoFPS = 25;
            p.VideoPreset = rvn::TVideoPreset::Slow;
            p.PixelFormat = rvn::TPixelFormat::Yuv422p;
            p.VideoBitrate = 900;
        });
        // Row 7 of the sizes is 640 x 480, so one choice has to fill both the width and the
        // height.
        QTest::newRow("listed frame size")
            << TSetUp([](TMainFormScope& f) { Select(f, "FrameSizeCombo", 7); })
            << TChange([](TComprParams& p) { p.VideoFrameW = 640, p.VideoFrameH = 480; });
        QTest::newRow("user frame size, red width ignored") << TSetUp([](TMainFormScope& f) {
            // Row 16 is "User defined...", where the two edits count. The width is typed twice:
            // 720 is taken, then 5000 is out of range and must leave 720 in the record.
            Select(f, "FrameSizeCombo", 16);
            Type(f, "FrameWidthEdit", "720");
            Type(f, "FrameHeigthEdit", "400");
            Type(f, "FrameWidthEdit", "5000");
        }) << TChange([](TComprParams& p) { p.VideoFrameW = 720, p.VideoFrameH = 400; });
        QTest::newRow("audio codec, channels, bitrate") << TSetUp([](TMainFormScope& f) {
            Select(f, "AudioCodecCombo", 1);
            Select(f, "AudioChannelsCombo", 1);
            Slide(f, "AudioBitrateTrackBar", 96);
        }) << TChange([](TComprParams& p) {
            p.AudioCodec = rvn::TAudioCodec::Mp3;
            p.AudioBitrate = 96;
            p.AudioChannels = rvn::TAudioChannels::Mono;
        });
        QTest::newRow("audio values without the box") << TSetUp([](TMainFormScope& f) {
            // With the box unticked the record says Original with a bitrate of 0. Channels and
            // bitrate are still moved here, and the expected record shows that neither gets
            // through.
            Tick(f, "AudioCompressBox", false);
            Select(f, "AudioChannelsCombo", 2);
            Slide(f, "AudioBitrateTrackBar", 192);
        }) << TChange([](TComprParams& p) {
            p.AudioCodec = rvn::TAudioCodec::Original;
            p.AudioBitrate = 0;
        });
        QTest::newRow("effects ticked") << TSetUp([](TMainFormScope& f) {
            for (const char* box :
                 {"BrightnessCheckBox", "ContrastCheckBox", "SaturationCheckBox", "SharpnessCheckBox",
                  "AdjVolCheckBox", "FastStartCheckBox", "DeinterlaceCheckBox"})
                Tick(f, box);
            // Each slider counts because its box was ticked before. The values differ from each
            // other, so two sliders swapped in the window would be noticed.
            Slide(f, "BrightnessTrackBar", -30);
            Slide(f, "ContrastTrackBar", 40);
            Slide(f, "SaturationTrackBar", -50);
            Slide(f, "SharpnessTrackBar", 60);
            Slide(f, "AdjVolTrackBar", 400);
        }) << TChange([](TComprParams& p) {
            p.Brightness = -30, p.Contrast = 40, p.Saturation = -50, p.Sharpness = 60, p.Volume = 400;
            p.FastStart = p.Deinterlace = true;
        });
        // The counterpart of the row above: values are moved and typed but no box is ticked, so
        // the record has to stay the start record.
        QTest::newRow("effects unticked") << TSetUp([](TMainFormScope& f) {
            Slide(f, "BrightnessTrackBar", -30);
            Slide(f, "AdjVolTrackBar", 400);
            Type(f, "CropLeftEdit", "10");
            Type(f, "PadTopEdit", "10");
            Type(f, "TrimEndEdit", "10");
            Type(f, "WatermarkEditX", "10");
        }) << TChange([](TComprParams&) {});
        QTest::newRow("crop, pad, trim") << TSetUp([](TMainFormScope& f) {
            for (const char* box : {"CropCheckBox", "PadCheckBox", "TrimCheckBox"})
                Tick(f, box);
            // A list in order, since the top crop comes twice: 3 is taken, and the closing 1000 is
            // over the limit of 999 and must not replace it. The eight crop and pad values all
            // differ, so swapped sides would show.
            const std::pair<const char*, const char*> edits[] = {
                {"CropLeftEdit", "1"},   {"CropRightEdit", "2"}, {"CropTopEdit", "3"},
                {"CropBottomEdit", "4"}, {"PadLeftEdit", "5"},   {"PadRightEdit", "6"},
                {"PadTopEdit", "7"},     {"PadBottomEdit", "8"}, {"TrimBeginEdit", "900"},
                {"TrimEndEdit", "4000"}, {"CropTopEdit", "1000"}};
            for (const auto& [edit, text] : edits)
                Type(f, edit, text);
        }) << TChange([](TComprParams& p) {
            p.CropL = 1, p.CropR = 2, p.CropT = 3, p.CropB = 4;
            p.PadL = 5, p.PadR = 6, p.PadT = 7, p.PadB = 8;
            p.TrimB = 900, p.TrimE = 4000;
        });
        // Ticking the second box has to untick the first one; the record can hold a single
        // rotation, and the last box ticked wins.
        QTest::newRow("rotations exclude each other") << TSetUp([](TMainFormScope& f) {
            Tick(f, "Rotate180CheckBox");
            Tick(f, "FlipHCheckBox");
        }) << TChange([](TComprParams& p) { p.Rotation = rvn::TRotation::FlipHorizontal; });
        QTest::newRow("first ticked rotation") << TSetUp([](TMainFormScope& f) {
            for (const char* box : {"FlipVCheckBox", "Rotate90RCheckBox"}) {
                // With the box's signals blocked the window cannot untick the others, so two
                // rotations stay ticked at once. The read then has to settle on one: Right90 comes
                // before the vertical flip, though the flip was ticked first.
                const QSignalBlocker blocker(Control<QCheckBox>(f, box));
                Tick(f, box);
            }
        }) << TChange([](TComprParams& p) { p.Rotation = rvn::TRotation::Right90; });
    }
    void controlsMakeTheRecord() {
        QFETCH(TSetUp, setUp);
        QFETCH(TChange, change);
        TMainFormScope form;
        setUp(form);
        TComprParams expected = StartRecord();
        change(expected);
        // Reads the controls afresh, whereas the engine's record below was written by the window
        // when the controls changed. Comparing both finds a control that is read correctly but
        // whose change is not passed on.
        QVERIFY(form->ReadParamsFromControls() == expected);
        // That row blocks the signals of its boxes, so the engine was not told of the ticks and
        // still has the start record.
        if (QTest::currentDataTag() != QByteArray("first ticked rotation"))
            QVERIFY(EngineParams(form) == expected);
    }

    // Every Boolean setting has its box, named after its key: a record with
    // the setting on ticks it and reads back the same, and ticking the box
    // alone makes the engine's record.
    void everyBooleanSettingHasItsBox() {
        TMainFormScope form;
        // Walks the table of profile keys, so a Boolean key added there without a check box of the
        // matching name fails here with that name.
        for (const rvn::TProfileKey& key : rvn::ProfileKeys()) {
            if (key.Kind != rvn::TKeyKind::Boolean) continue;
            const QString name = QString::fromLatin1(key.Name) + "CheckBox";
            TComprParams on = StartRecord();
            key.Set(on, 1);
            form->ShowParamsInControls(on);
            QVERIFY2(form->ReadParamsFromControls() == on, qPrintable(name));
            // All boxes of the name are collected, as findChild would hide a second one. The size
            // is tested before first(), which must not be called on an empty list.
            const auto boxes = form->findChildren<QCheckBox*>(name);
            QVERIFY2(boxes.size() == 1 && boxes.first()->isChecked(), qPrintable(name));
            // Puts the window back to the start for the next key, and shows that a setting that is
            // off clears its box.
            form->ShowParamsInControls(StartRecord());
            QVERIFY2(!boxes.first()->isChecked(), qPrintable(name));
        }
        // The other direction: here the box is ticked and the engine's record has to follow. Each
        // box is unticked again before the next, so every pass starts from the start record.
        for (const rvn::TSwitchBox& row : rvn::SwitchBoxes) {
            // The name is copied by pointer and length, so it need not end in a zero; the
            // temporary array then gives Control a terminated string.
            const QByteArray name = QByteArray(row.Key->Name.data(), row.Key->Name.size()) + "CheckBox";
            Tick(form, name.constData());
            TComprParams expected = StartRecord();
            row.Key->Set(expected, 1);
            QVERIFY2(EngineParams(form) == expected, name.constData());
            Tick(form, name.constData(), false);
            QVERIFY2(EngineParams(form) == StartRecord(), name.constData());
        }
    }

    // The start: "Compress audio" ticked, AAC at 128 kbit/s in the source's
    // channels, the settings that the engine and ravelin-engine start from.
    void startValuesCompressTheAudio() {
        TMainFormScope form;
        QVERIFY(Control<QCheckBox>(form, "AudioCompressBox")->isChecked());
        // The menu item mirrors the check box, so both have to be ticked from the start and not
        // only after a first click.
        QVERIFY(Control<QAction>(form, "CompressAudioItem")->isChecked());
        QCOMPARE(Control<QComboBox>(form, "AudioCodecCombo")->currentText(), "AAC");
        QCOMPARE(Control<QComboBox>(form, "AudioChannelsCombo")->currentText(), "Original");
        QCOMPARE(Control<QLineEdit>(form, "AudioBitrateEdit")->text(), "128");
        QVERIFY(Control<QSlider>(form, "AudioBitrateTrackBar")->isEnabled());
        // The engine already holds the settings before any control has been touched; a window that
        // passed them on only at the first change would fail here.
        QVERIFY(EngineParams(form) == StartRecord());
        QVERIFY(rvn::DefaultComprParams() == StartRecord());
    }

    // A check reads "control=value", or "control.enabled=0" or "=1" for whether the control can be
    // used. Boxes give 1 or 0, sliders their number, and combos and edits their text.
    void profileRecordsShowInTheControls_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("checks"); // "control=value" pairs
        // A profile with no keys at all takes the profile defaults, which are not the start
        // settings of the window: AVI here, MP4 there. A volume left alone shows as 256 with its
        // box unticked.
        QTest::newRow("header only") << QString() << QStringList{"FileFormatCombo=AVI",
                                                                 "VideoCodecCombo=MPEG-4 H.264 - Standard",
                                                                 "VideoBitrateEdit=400",
                                                                 "AdjVolCheckBox=0",
                                                                 "AdjVolTrackBar=256",
                                                                 "FastStartCheckBox=0",
                                                                 "FrameSizeCombo=Original"};
        // Both -1 and 1 switch a Boolean on. The space at the end of the expected text belongs to
        // the combo's item.
        QTest::newRow("fast start -1") << "FastStart=-1\r\nPixelFormat=3\r\n"
                                       << QStringList{"FastStartCheckBox=1", "PixelFormatCombo=YUV 4:4:4 "};
        // A size from the list selects its item, and the edits for a size of one's own stay
        // disabled. The next row has a size that is not listed and gets the opposite.
        QTest::newRow("640 x 480") << "VideoFrameW=640\r\nVideoFrameH=480\r\n"
                                   << QStringList{"FrameSizeCombo=640 x 480 - Notebook, PC, portable device",
                                                  "FrameWidthEdit.enabled=0"};
        QTest::newRow("720 x 400") << "VideoFrameW=720\r\nVideoFrameH=400\r\n"
                                   << QStringList{"FrameSizeCombo=User defined...", "FrameWidthEdit=720",
                                                  "FrameHeigthEdit=400", "FrameWidthEdit.enabled=1"};
        // "640 x 48" is how the text of the listed "640 x 480" begins, so a search by the start of
        // the text would pick the wrong item. The size has to match in full.
        QTest::newRow("640 x 48") << "VideoFrameW=640\r\nVideoFrameH=48\r\n"
                                  << QStringList{"FrameSizeCombo=User defined...", "FrameWidthEdit=640",
                                                 "FrameHeigthEdit=48"};
        QTest::newRow("28 x 96") << "VideoFrameW=28\r\nVideoFrameH=96\r\n"
                                 << QStringList{"FrameSizeCombo=User defined...", "FrameWidthEdit=28"};
        // No item stands for 24 frames per second, so the combo is left with none selected, which
        // the test reads as empty text.
        QTest::newRow("24 fps") << "VideoFPS=24\r\n" << QStringList{"VideoFPSCombo="};
        // 0 is not taken as silence: it counts as no change of volume, which is 256 with the box
        // unticked.
        QTest::newRow("volume 0") << "Volume=0\r\n" << QStringList{"AdjVolCheckBox=0", "AdjVolTrackBar=256"};
        // In MP4 a bitrate of 0 means audio is not compressed: the box is clear but can be ticked,
        // while the codec from the profile is shown in a disabled combo, ready for when it is.
        QTest::newRow("no audio bitrate in MP4")
            << "FileFormat=2\r\nAudioBitrate=0\r\nAudioCodec=1\r\n"
            << QStringList{"AudioCompressBox=0", "AudioCompressBox.enabled=1", "AudioCodecCombo=MP3",
                           "AudioCodecCombo.enabled=0"};
        // The same bitrate of 0 in 3GP leaves the box ticked and locked, and the video codec and
        // audio bitrate cannot be changed either.
        QTest::newRow("3GP ticks audio")
            << "FileFormat=3\r\nAudioBitrate=0\r\n"
            << QStringList{"AudioCompressBox=1", "AudioCompressBox.enabled=0",
                           "AudioBitrateTrackBar.enabled=0", "VideoCodecCombo.enabled=0"};
        // FLV lies between the two: the codec is fixed, but the bitrate can still be moved.
        QTest::newRow("FLV keeps audio controls")
            << "FileFormat=4\r\nAudioBitrate=96\r\n"
            << QStringList{"AudioCompressBox=1", "AudioBitrateEdit=96", "AudioBitrateTrackBar.enabled=1",
                           "AudioCodecCombo.enabled=0"};
        // One value that is not neutral ticks the box of its whole group: CropT=3 alone also
        // enables the left crop edit. Groups without a value, contrast and padding here, stay
        // unticked and disabled.
        QTest::newRow("effects and crop") << "Brightness=-5\r\nCropT=3\r\nTrimE=7\r\nRotation=4\r\n"
                                          << QStringList{"BrightnessCheckBox=1",
                                                         "BrightnessTrackBar=-5",
                                                         "BrightnessResetBtn.enabled=1",
                                                         "CropCheckBox=1",
                                                         "CropTopEdit=3",
                                                         "CropLeftEdit.enabled=1",
                                                         "TrimCheckBox=1",
                                                         "ClipBtn.enabled=1",
                                                         "FlipVCheckBox=1",
                                                         "ContrastCheckBox=0",
                                                         "ContrastResetBtn.enabled=0",
                                                         "PadTopEdit.enabled=0"};
    }
    void profileRecordsShowInTheControls() {
        QFETCH(QString, profile);
        QFETCH(QStringList, checks);
        TMainFormScope form;
        const QString path = form.Folder() + "/case.vcp";
        WriteAll(path, (Header() + profile).toUtf8());
        const TComprParams loaded = form->LoadProfile(path, true);
        for (const QString& check : checks) {
            // The value is everything after the first equals sign, and may be empty, as for the
            // combo with nothing selected.
            const QString name = check.section('=', 0, 0), expected = check.section('=', 1);
            QWidget* control = form->findChild<QWidget*>(name.section('.', 0, 0));
            QVERIFY2(control, qPrintable(name));
            QString actual;
            // Tested before the type of the control, because ".enabled" applies to any widget. A
            // widget of none of the types below leaves the text empty.
            if (name.endsWith(".enabled"))
                actual = control->isEnabled() ? "1" : "0";
            else if (auto* combo = qobject_cast<QComboBox*>(control))
                actual = combo->currentIndex() < 0 ? QString() : combo->currentText();
            else if (auto* box = qobject_cast<QCheckBox*>(control))
                actual = box->isChecked() ? "1" : "0";
            else if (auto* bar = qobject_cast<QSlider*>(control))
                actual = QString::number(bar->value());
            else if (auto* edit = qobject_cast<QLineEdit*>(control))
                actual = edit->text();
            QVERIFY2(actual == expected, qPrintable(name + ": " + actual + " instead of " + expected));
        }
        // The engine has the profile's record itself, until a control changes.
        QVERIFY(EngineParams(form) == loaded);
    }

    void aFrameRateNotListedIsKeptUntilTheNextChange() {
        TMainFormScope form;
        const QString path = form.Folder() + "/fps.vcp";
        WriteAll(path, (Header() + "VideoFPS=24\r\n").toUtf8());
        form->LoadProfile(path, true);
        // 24 cannot be shown in the combo, so the engine has it from the profile's record and not
        // from the controls.
        QCOMPARE(EngineParams(form).VideoFPS, 24);
        // Any change makes the window read all its controls again. The frame rate combo has
        // nothing selected, so 24 is lost and the rate becomes 0.
        Tick(form, "DeinterlaceCheckBox");
        QCOMPARE(EngineParams(form).VideoFPS, 0);
    }

    void aHigherProfileBitrateRaisesTheMaximumAndALowerOneNeverLowersIt() {
        TMainFormScope form;
        QCOMPARE(Control<QSlider>(form, "VideoBitrateTrackBar")->maximum(), 1200);
        // 3000 is above the starting maximum of 1200 and raises it. 500 then fits below 3000, so
        // the maximum stays and only the value goes down.
        for (const auto& [bitrate, maximum] : {std::pair{3000, 3000}, std::pair{500, 3000}}) {
            TComprParams params = StartRecord();
            params.VideoBitrate = bitrate;
            form->ShowParamsInControls(params);
            QCOMPARE(Control<QSlider>(form, "VideoBitrateTrackBar")->maximum(), maximum);
            QCOMPARE(Control<QSpinBox>(form, "VideoBitrateUpDown")->maximum(), maximum);
            QCOMPARE(Control<QLineEdit>(form, "VideoBitrateEdit")->text(), QString::number(bitrate));
            // Taken after the last call on the controls and released at the end of each pass,
            // before the next record is shown.
            rvn::TReadLock read(form->Lock());
            QCOMPARE(form->Engine().FMaxVideoBitrate, maximum);
        }
    }

    void editsOutOfRangeTurnRedAndKeepTheirLastValue() {
        TMainFormScope form;
        // Crop values count only while this box is ticked; without it the read would give 0 and
        // not the kept 12.
        Tick(form, "CropCheckBox");
        auto* edit = Control<QLineEdit>(form, "CropLeftEdit");
        edit->setText("12");
        QVERIFY(edit->styleSheet().isEmpty());
        // One over the limit of 999, one below 0, one that is no number, and nothing at all. The
        // text stays in the edit while the record goes on with 12.
        for (const char* bad : {"1000", "-1", "abc", ""}) {
            edit->setText(bad);
            QVERIFY2(edit->styleSheet().contains("rgb(255, 0, 0)"), bad);
            QCOMPARE(form->ReadParamsFromControls().CropL, 12);
        }
        auto* bitrate = Control<QLineEdit>(form, "VideoBitrateEdit");
        // 8 is a number but too low for a video bitrate, so the starting 400 stays in force.
        bitrate->setText("8");
        QVERIFY(bitrate->styleSheet().contains("rgb(255, 0, 0)"));
        QCOMPARE(form->ReadParamsFromControls().VideoBitrate, 400);
        // A valid value clears the red, and the edit, the slider and the engine's record move
        // together again.
        bitrate->setText("640");
        QVERIFY(bitrate->styleSheet().isEmpty());
        QCOMPARE(Control<QSlider>(form, "VideoBitrateTrackBar")->value(), 640);
        QCOMPARE(EngineParams(form).VideoBitrate, 640);
    }

    void resetButtonsPutTheNeutralValueBack() {
        TMainFormScope form;
        // Neutral differs between the two: 0 for sharpness, but 256 for volume, where 0 would not
        // mean unchanged.
        for (const auto& [box, bar, reset, neutral] :
             {std::tuple{"SharpnessCheckBox", "SharpnessTrackBar", "SharpnessResetBtn", 0},
              std::tuple{"AdjVolCheckBox", "AdjVolTrackBar", "AdjVolResetBtn", 256}}) {
            QVERIFY(!Control<QPushButton>(form, reset)->isEnabled());
            Tick(form, box);
            // 77 is neutral for neither slider, so the reset has something to undo.
            Slide(form, bar, 77);
            Control<QPushButton>(form, reset)->click();
            QCOMPARE(Control<QSlider>(form, bar)->value(), neutral);
        }
        // The boxes are still ticked here, so these values come from the sliders that were reset
        // and not from unticked boxes.
        QCOMPARE(EngineParams(form).Volume, 256);
        QCOMPARE(EngineParams(form).Sharpness, 0);
    }

    void recommendedBitrateFollowsTheFrameSize() {
        // The lower end of each range in this test is a quarter of the upper: 1664 / 4 = 416. The
        // upper end is a multiple of 16: 1664 = 16 x 104.
        QCOMPARE(rvn::RecommendedBitrateRange(640, 480, 3).Max, 1664);
        TMainFormScope form;
        auto* label = Control<QLabel>(form, "RecommendBitrateLabel");
        // With no file in the list there is nothing to recommend for, so the label is disabled and
        // carries no numbers.
        QVERIFY(!label->isEnabled());
        QCOMPARE(label->text(), "Recommended Bitrate for this Frame Size: ");
        AddProbedFile(form);
        QVERIFY(label->isEnabled());
        // The probed clip is 64 x 48: H.264 in MP4 gives 3 x 55.4, 160 at most.
        QCOMPARE(label->text(), "Recommended Bitrate for this file: 40 ... 160 kbit/s");
        // A chosen frame size takes over from the size of the file, and the wording changes from
        // "this file" to "this Frame Size".
        Select(form, "FrameSizeCombo", 7);
        QCOMPARE(label->text(), "Recommended Bitrate for this Frame Size: 416 ... 1664 kbit/s");
        QCOMPARE(form->RecommendedMinBitrate(), 416);
        Select(form, "FrameSizeCombo", 16);
        Type(form, "FrameWidthEdit", "720");
        Type(form, "FrameHeigthEdit", "100");
        // As 720 x 475: 3 x 584.8 = 1754, 16 x 110.
        QCOMPARE(label->text(), "Recommended Bitrate for this Frame Size: 440 ... 1760 kbit/s");
        // Row 1 is AVI. The numbers fit a factor of 4 in place of 3: 4 x 584.8 = 2339, which
        // rounds to 16 x 146 = 2336, and a quarter of that is 584.
        Select(form, "FileFormatCombo", 1);
        QCOMPARE(label->text(), "Recommended Bitrate for this Frame Size: 584 ... 2336 kbit/s");
        // An applied profile shows its own range at once.
        const QString path = form.Folder() + "/vga.vcp";
        // FileFormat=2 is MP4, so the format and the size both change in one load, and the label
        // has to end up on the range for both together.
        WriteAll(path, (Header() + "FileFormat=2\r\nVideoFrameW=640\r\nVideoFrameH=480\r\n").toUtf8());
        form->LoadProfile(path, true);
        QCOMPARE(label->text(), "Recommended Bitrate for this Frame Size: 416 ... 1664 kbit/s");
    }

    void goldenProfilesAreSavedByteForByte_data() {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<TComprParams>("record");
        // Copied audio is the Original codec with a bitrate of 0, the same pair that the window
        // makes when the audio box is unticked.
        TComprParams audioCopied = StartRecord();
        audioCopied.AudioCodec = rvn::TAudioCodec::Original;
        audioCopied.AudioBitrate = 0;
        QTest::newRow("start values") << "start-values.vcp" << StartRecord();
        // The start values of earlier versions, which copied the audio.
        QTest::newRow("audio copied") << "start.vcp" << audioCopied;
        QTest::newRow("watermark off") << "watermark-off.vcp" << WatermarkOffRecord();
        QTest::newRow("watermark on") << "watermark-on.vcp" << WatermarkOnRecord();
        QTest::newRow("limits") << "limits.vcp" << LimitsRecord();
    }
    void goldenProfilesAreSavedByteForByte() {
        QFETCH(QString, golden);
        QFETCH(TComprParams, record);
        const QByteArray expected = QByteArray::fromStdString(
            rvn::test::WithNewerKeys(Golden(qPrintable(golden)).toStdString(), record));
        TMainFormScope form;
        const QString folder = form->ProfilesFolder() + "/";
        // The picture is chosen only when the expected file has a line for it. A record may have
        // its watermark on without a picture, and then no dialog should be needed.
        if (record.Watermark && expected.contains("WatermarkImage")) {
            // Registered before the tick, because ticking the box opens the dialog from within
            // setChecked, which waits for the answer.
            rvn::test::WhenModalShows<QFileDialog>([](QFileDialog* dialog) { Accept(dialog, Picture()); });
            Tick(form, "WatermarkCheckBox");
            QCOMPARE(form->WatermarkSource(), Picture());
        }
        form->ShowParamsInControls(record);
        // Checked before saving, so that a difference in the file can be put down to the writer
        // and not to the controls.
        QVERIFY(form->ReadParamsFromControls() == record);
        // An empty string means the file was saved; otherwise the text is the reason. The name is
        // given without an extension, and ".vcp" is added.
        QCOMPARE(form->SaveProfile(folder + "saved"), QString());
        QCOMPARE(ReadAll(folder + "saved.vcp"), expected);

        // Loaded into another window and saved again: the same bytes.
        TMainFormScope other;
        const QString source = other.Folder() + "/golden.vcp";
        WriteAll(source, expected);
        QVERIFY(other->LoadProfile(source, true) == record);
        // This name already ends in ".vcp" and has to be used as it is, without a second
        // extension.
        QCOMPARE(other->SaveProfile(source + ".again.vcp"), QString());
        QCOMPARE(ReadAll(source + ".again.vcp"), expected);

        // Line feeds only, and a byte order mark: the same record.
        QByteArray lf = expected;
        // Profiles edited elsewhere may have lost their carriage returns or gained the UTF-8 byte
        // order mark in front of the first line. Neither may change what is read.
        lf.replace("\r\n", "\n");
        WriteAll(source, "\xEF\xBB\xBF" + lf);
        QVERIFY(other->LoadProfile(source, false) == record);
    }

    void outOfRangeProfileValuesTakeTheirDefaults_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("expected");
        // Here expected is the number as a profile would store it: FileFormat=6 falls back to 1,
        // which is AVI, while 5 is the last one accepted. Several keys appear on both sides of a
        // limit, such as a frame height of 7, refused, and 8, kept.
        const struct {
            const char* line;
            const char* key;
            int expected;
        } cases[] = {
            {"FileFormat=6", "FileFormat", 1},
            {"FileFormat=", "FileFormat", 1},
            {"FileFormat=5", "FileFormat", 5},
            {"VideoCodec=4", "VideoCodec", 2},
            {"AudioCodec=5", "AudioCodec", 0},
            {"AudioCodec=4", "AudioCodec", 4},
            {"AudioChannels=4", "AudioChannels", 0},
            {"VideoPreset=10", "VideoPreset", 0},
            {"PixelFormat=-1", "PixelFormat", 0},
            {"Rotation=6", "Rotation", 0},
            {"Brightness=101", "Brightness", 0},
            {"Sharpness=-100", "Sharpness", -100},
            {"Volume=512", "Volume", 256},
            {"Volume=0", "Volume", 256},
            {"CropL=1000", "CropL", 0},
            {"PadB=-1", "PadB", 0},
            {"TrimE=100000000", "TrimE", 0},
            {"WatermarkX=10000", "WatermarkX", 0},
            {"VideoFrameW=15", "VideoFrameW", 0},
            {"VideoFrameW=2049", "VideoFrameW", 0},
            {"VideoFrameH=7", "VideoFrameH", 0},
            {"VideoFrameH=8", "VideoFrameH", 8},
            {"VideoBitrate=10000", "VideoBitrate", 400},
            {"VideoBitrate=abc", "VideoBitrate", 400},
            {"AudioBitrate=10000", "AudioBitrate", 0},
            {"FastStart=1", "FastStart", 1},
        };
        // The profile line doubles as the row's name, so a failure shows the offending text; the
        // lines therefore have to differ.
        for (const auto& c : cases)
            QTest::newRow(c.line) << QString(c.line) << QString(c.key) << c.expected;
    }
    void outOfRangeProfileValuesTakeTheirDefaults() {
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(int, expected);
        const TComprParams parsed = Parsed(line + "\r\n");
        // Starts from what an empty profile gives and sets the one key. Comparing whole records
        // shows that a refused value falls back alone and disturbs no other setting.
        TComprParams want = Parsed({});
        QVERIFY(rvn::SetComprParam(want, key.toStdString(), expected));
        QVERIFY(parsed == want);
    }

    // The user's profiles come first, then the presets beside the program; a
    // preset of a name the user has is hidden by the user's profile.
    void profilesAreListedNewestFirstAndASavedOneAtOnce() {
        TMainFormScope form;
        const QString mine = form->ProfilesFolder() + "/";
        const QString presets = form.Folder() + "/Profiles/";
        QVERIFY(QDir().mkpath(mine) && QDir().mkpath(presets));
        const QDateTime now = QDateTime::currentDateTime();
        // The number is the file's age in seconds, negative for the past. Two presets are newer
        // than all the user's files: "preset-new" still comes after them, and "middle", the newest
        // of all, is hidden by the user's older one.
        const std::tuple<QString, const char*, int> files[] = {
            {mine, "old", -300},         {mine, "newest", -10},         {mine, "middle", -100},
            {presets, "preset-new", -5}, {presets, "preset-old", -400}, {presets, "middle", -1}};
        for (const auto& [folder, name, age] : files) {
            WriteAll(folder + name + ".vcp", Header().toUtf8());
            // The time is set in a second step, after WriteAll has closed the file, because
            // writing would move it to now. setFileTime needs the file open.
            QFile file(folder + name + ".vcp");
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(age), QFileDevice::FileModificationTime));
        }
        // The capital is deliberate: the default profile and ProfilePath find "middle" without
        // regard to case. ProfilePath gives the user's file, not the preset of that name.
        form->Prefs.NameDefProfile = "Middle";
        form->ScanProfiles();
        QCOMPARE(form->ProfileNames(), (QStringList{"newest", "middle", "old", "preset-new", "preset-old"}));
        QCOMPARE(form->ProfilePath("Middle"), QFileInfo(mine + "middle.vcp").absoluteFilePath());
        QCOMPARE(form->ProfilePath("preset-old"), QFileInfo(presets + "preset-old.vcp").absoluteFilePath());
        QCOMPARE(form->ProfilePath("none"), QString());
        for (QMenu* menu : {form->ProfilesMenu(), form->LoadProfileMenu()}) {
            const QList<QAction*> items = menu->actions();
            QCOMPARE(items.size(), 5);
            QCOMPARE(items[1]->text(), "middle");
            // The number attached to an item counts from 1, so the second item carries 2.
            QCOMPARE(items[1]->data().toInt(), 2);
            QCOMPARE(items[1]->statusTip(), "Opens this profile");
            QVERIFY(items[1]->font().bold());
            QVERIFY(!items[0]->font().bold());
        }
        // Saved last, so it has to lead the list, and no ScanProfiles follows: the save itself has
        // to refresh the names, the menus and the combo.
        QCOMPARE(form->SaveProfile(mine + "fresh"), QString());
        QCOMPARE(form->ProfileNames().first(), "fresh");
        QCOMPARE(form->ProfilesMenu()->actions().first()->text(), "fresh");
        QCOMPARE(Control<QComboBox>(form, "ProfileCombo")->itemText(0), "fresh");
    }

    // The list follows the folders each time it is shown: the combo's list
    // and both menus. A profile that went after that says why when picked.
    void theProfileListFollowsTheFolderWhenShown() {
        TMainFormScope form;
        form->show();
        const QString mine = form->ProfilesFolder() + "/";
        QVERIFY(QDir().mkpath(mine));
        WriteAll(mine + "kept.vcp", Header().toUtf8());
        WriteAll(mine + "gone.vcp", Header().toUtf8());
        form->ScanProfiles();
        QCOMPARE(form->ProfileNames().size(), 2);
        auto* combo = Control<QComboBox>(form, "ProfileCombo");
        // Removed behind the window's back, with no rescan by the test. Opening the combo's list
        // has to notice it.
        QVERIFY(QFile::remove(mine + "gone.vcp"));
        combo->showPopup();
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->itemText(0), "kept");
        rvn::test::SaveScreenshot(combo->view()->window(), "profile-combo-after-a-delete");
        combo->hidePopup();

        auto names = [](QMenu* menu) {
            QStringList texts;
            for (QAction* item : menu->actions())
                texts << item->text();
            return texts;
        };
        // For each menu a profile is added before one opening and removed before the next, so an
        // item that is added but not taken away again would be caught. The file is gone at the
        // end, which leaves the second menu the same start.
        for (QMenu* menu : {form->ProfilesMenu(), form->LoadProfileMenu()}) {
            WriteAll(mine + "new.vcp", Header().toUtf8());
            // popup returns at once, unlike exec, so the test can look at the items while the menu
            // is open.
            menu->popup(form->mapToGlobal(QPoint(20, 20)));
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(names(menu).contains("new"));
            menu->hide();
            QVERIFY(QFile::remove(mine + "new.vcp"));
            menu->popup(form->mapToGlobal(QPoint(20, 20)));
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(names(menu), QStringList{"kept"});
            menu->hide();
        }

        // Opening the list once puts "late" into the combo. The file is removed only after that,
        // so the item picked below has no file behind it any more.
        WriteAll(mine + "late.vcp", Header().toUtf8());
        combo->showPopup();
        combo->hidePopup();
        const int late = combo->findText("late");
        QVERIFY(late >= 0);
        QVERIFY(QFile::remove(mine + "late.vcp"));
        QString warning;
        rvn::test::WhenModalShows<QMessageBox>([&](QMessageBox* box) {
            warning = box->text();
            box->accept();
        });
        // Selecting by code does not emit activated, the signal of a user's own pick, so the
        // handler is called directly on the next line.
        combo->setCurrentIndex(late);
        form->ProfileComboChange();
        QCOMPARE(warning, "Cannot load the profile " + QFileInfo(mine + "late.vcp").absoluteFilePath() +
                              ": No such file or directory");
    }

    // A preset beside the program is chosen like a profile of the user's.
    void choosingAProfileAppliesItAndAChangeClearsTheChoice() {
        TMainFormScope form;
        const QString presets = form.Folder() + "/Profiles/";
        QVERIFY(QDir().mkpath(presets));
        // Golden settings unlike the start ones, so that the comparison below proves the profile
        // was really applied. The user's own folder is empty, so this preset is the first item in
        // the menu.
        WriteAll(presets + "small.vcp", Golden("watermark-off.vcp"));
        form->Prefs.InitComprParams = 1;
        form->ScanProfiles();
        form->ProfileMenuItemClick(form->ProfilesMenu()->actions().first());
        auto* combo = Control<QComboBox>(form, "ProfileCombo");
        QCOMPARE(combo->currentText(), "small");
        QVERIFY(EngineParams(form) == WatermarkOffRecord());
        QCOMPARE(form->Prefs.NameDefProfile, std::string("small"));
        // The profile has deinterlacing on, so this is a real change. The settings are no longer
        // those of "small", and the combo has to stop naming it.
        Tick(form, "DeinterlaceCheckBox", false);
        QCOMPARE(combo->currentIndex(), -1);
    }

    // The user's folder is made by the first save, never the program's; both
    // dialogs open in the user's folder.
    void saveAndLoadDialogsStartInTheUsersProfilesFolder() {
        TMainFormScope form;
        const QString folder = form->ProfilesFolder();
        // The user's profiles live beside settings.ini, which is in the folder made for this test.
        // It does not exist yet: opening a window alone must not create it.
        QCOMPARE(folder, QString::fromStdString(settings_->IniPath()).replace("settings.ini", "Profiles"));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(form.Folder() + "/Profiles"));
        // AVI goes into the saved profile. Before the load the format is changed to another row,
        // so AVI coming back can only be the work of the profile.
        Select(form, "FileFormatCombo", 1);
        rvn::test::WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->directory().absolutePath(), folder);
            // Typed without an extension; the file that appears has to be mine.vcp.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("mine");
            QMetaObject::invokeMethod(dialog, "accept");
        });
        form->FileSaveProfileActionExecute();
        QVERIFY(QFile::exists(folder + "/mine.vcp"));
        QVERIFY(!QFileInfo::exists(form.Folder() + "/Profiles"));
        QCOMPARE(form->ProfileNames(), QStringList{"mine"});

        Select(form, "FileFormatCombo", 2);
        rvn::test::WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->directory().absolutePath(), folder);
            // The folder is also offered in the dialog's side bar, so the user can get back to it
            // after going elsewhere.
            QVERIFY(dialog->sidebarUrls().contains(QUrl::fromLocalFile(folder)));
            Accept(dialog, folder + "/mine.vcp");
        });
        form->FileLoadProfileActionExecute();
        QCOMPARE(Control<QComboBox>(form, "FileFormatCombo")->currentText(), "AVI");
        QCOMPARE(EngineParams(form).FileFormat, rvn::TFileFormat::Avi);
    }

    void eachFileFormatRowStandsForItsContainer() {
        TMainFormScope form;
        auto* combo = Control<QComboBox>(form, "FileFormatCombo");
        // Counts only the containers that have a label. Those without one get no row, so a row and
        // a place in the table may differ.
        int row = 0;
        for (const rvn::TContainer& container : rvn::Containers) {
            if (container.Label.empty()) continue;
            QCOMPARE(combo->itemText(row),
                     QString::fromLatin1(container.Label.data(), container.Label.size()));
            // The row moves on only here, after its text was checked, and selecting it has to give
            // the engine this container's format.
            Select(form, "FileFormatCombo", row++);
            QCOMPARE(EngineParams(form).FileFormat, container.Format);
            QCOMPARE(Control<QComboBox>(form, "VideoCodecCombo")->isEnabled(), container.CodecsChosen);
            // The audio box may be clear only where the codecs can be chosen; a container with
            // fixed codecs has to have it ticked.
            QVERIFY(Control<QCheckBox>(form, "AudioCompressBox")->isChecked() || container.CodecsChosen);
            // With the box unticked the bitrate is disabled whatever the container allows, so the
            // table is consulted only when it is ticked.
            if (Control<QCheckBox>(form, "AudioCompressBox")->isChecked())
                QCOMPARE(Control<QSpinBox>(form, "AudioBitrateUpDown")->isEnabled(),
                         container.AudioSettingsChosen);
        }
        // Rules out rows at the end that stand for no container in the table.
        QCOMPARE(combo->count(), row);
    }

    // A folder that cannot be made, or a file that cannot be written: the
    // warning names the file and the system's reason.
    void aFailedSaveNamesTheSystemsReason() {
        TMainFormScope form;
        const QString blocked = form.Folder() + "/blocked";
        // A plain file stands where the folder should be, so neither the folder nor a file in it
        // can be made, and the system answers ENOTDIR.
        WriteAll(blocked, "a file, no folder");
        QCOMPARE(form->SaveProfile(blocked + "/mine"), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        QVERIFY(!QFileInfo::exists(blocked + "/mine.vcp"));

        QString warning;
        rvn::test::WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            // The answer to the warning is registered from inside the file dialog's answer, before
            // the dialog is accepted, because the warning appears only after that.
            rvn::test::WhenModalShows<QMessageBox>([&](QMessageBox* box) {
                warning = box->text();
                box->accept();
            });
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(blocked + "/mine");
            QMetaObject::invokeMethod(dialog, "accept");
        });
        form->FileSaveProfileActionExecute();
        QTRY_COMPARE(warning, "Cannot save the profile " + blocked +
                                  "/mine.vcp: " + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }

    // What is no profile is refused whole: too large, or without the first
    // line of a profile; the settings stay as they were.
    void aFileThatIsNoProfileIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        const QByteArray header = Header().toUtf8() + "FileFormat=2\r\nVideoBitrate=999\r\n";
        QByteArray noise(4096, 0);
        // The seed is fixed, so the same 4096 bytes come each run and a failure can be repeated.
        std::mt19937 random(7);
        for (char& byte : noise)
            byte = static_cast<char>(random());
        // More than enough blanks to reach the limit; left() then cuts to an exact size. Blanks
        // add no settings, so the padded profile still means what its header says.
        const QByteArray padding = "\r\n" + QByteArray(64 * 1024, ' ');
        QTest::newRow("random bytes") << noise << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("second line first") << header.mid(header.indexOf("[ Ravelin ]")) << false;
        // 65537 bytes are refused and, in the next row, 65536 are read: the limit itself is still
        // allowed.
        QTest::newRow("one byte over 64 KiB") << (header + padding).left(64 * 1024 + 1) << false;
        QTest::newRow("64 KiB") << (header + padding).left(64 * 1024) << true;
        QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + header << true;
    }
    void aFileThatIsNoProfileIsRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        TMainFormScope form;
        // AVI differs both from the MP4 of a new window and from the MP4 in these profiles, so a
        // refused file that still changed something would show.
        Select(form, "FileFormatCombo", 1);
        const TComprParams before = EngineParams(form);
        const QString path = form.Folder() + "/some.vcp";
        WriteAll(path, bytes);
        QString warning;
        // Registered only when a warning is due; an accepted profile shows none, so the answer
        // would be left waiting for a window.
        if (!accepted)
            rvn::test::WhenModalShows<QMessageBox>([&](QMessageBox* box) {
                warning = box->text();
                box->accept();
            });
        form->LoadProfile(path, true);
        if (accepted) {
            // 999 is neither the start value nor the default of 400, so it can only have come from
            // the file.
            QCOMPARE(EngineParams(form).VideoBitrate, 999);
            return;
        }
        QCOMPARE(warning, "This is not a compression profile");
        QVERIFY(EngineParams(form) == before);
        QCOMPARE(Control<QComboBox>(form, "FileFormatCombo")->currentText(), "AVI");
    }

    void optionsMenuFollowsTheCombos() {
        TMainFormScope form;
        // Gives the text of the first ticked item, or an empty string when none is ticked, so a
        // menu that lost its tick fails the comparison.
        const auto ticked = [&](const char* menu) {
            for (QAction* action : Control<QMenu>(form, menu)->actions())
                if (action->isChecked()) return action->text();
            return QString();
        };
        QCOMPARE(ticked("OptFormatItem"), "MP4");
        Select(form, "FileFormatCombo", 4);
        QCOMPARE(ticked("OptFormatItem"), "FLV");
        QVERIFY(Control<QAction>(form, "CompressAudioItem")->isChecked());
        // Now the other way round: triggering the third menu item has to move the combo, the tick
        // in the menu and the engine's record to stereo.
        Control<QMenu>(form, "OptChannelsItem")->actions()[2]->trigger();
        QCOMPARE(Control<QComboBox>(form, "AudioChannelsCombo")->currentText(), "Stereo");
        QCOMPARE(ticked("OptChannelsItem"), "Stereo");
        QCOMPARE(EngineParams(form).AudioChannels, rvn::TAudioChannels::Stereo);
    }

    void deleteWithTheFocusInAnEditDeletesACharacter() {
        TMainFormScope form;
        form->show();
        // A file has to be in the list, or the test could not tell whether the close action
        // wrongly removed it.
        AddProbedFile(form);
        Tick(form, "CropCheckBox");
        auto* edit = Control<QLineEdit>(form, "CropLeftEdit");
        edit->setText("123");
        edit->setFocus();
        // Focus arrives through the event loop and not with the call, so it is waited for; the
        // action decides by where the focus is.
        QTRY_VERIFY(edit->hasFocus());
        // Delete removes the character after the cursor, so from the front "123" becomes "23" by
        // the action and "3" by the key.
        edit->setCursorPosition(0);
        Control<QAction>(form, "FileCloseAction")->trigger();
        QCOMPARE(edit->text(), "23");
        // The key goes to the window, not to the edit, so it takes the path of the shortcut. It
        // must delete one character, not two, and leave the file in the list.
        QTest::keyClick(form.Form().window(), Qt::Key_Delete);
        QCOMPARE(edit->text(), "3");
        QCOMPARE(Control<QTreeWidget>(form, "FilesList")->topLevelItemCount(), 1);
        QCOMPARE(EngineParams(form).CropL, 3);
    }

    void watermarkPictureIsCopiedAndItsCopyGoesWithTheWindow() {
        const QString picture = Picture();
        // Declared outside the block so that the path is still known after the window has been
        // destroyed.
        std::string copy;
        {
            TMainFormScope form;
            // Cancelling the dialog means there is no picture, so the box must not stay ticked. It
            // is waited for, as the box may be cleared after the call returns.
            rvn::test::WhenModalShows<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
            Tick(form, "WatermarkCheckBox");
            QTRY_VERIFY(!Control<QCheckBox>(form, "WatermarkCheckBox")->isChecked());
            QVERIFY(form->WatermarkSource().isEmpty());

            const auto choose = [&] {
                rvn::test::WhenModalShows<QFileDialog>([&](QFileDialog* dialog) { Accept(dialog, picture); });
                // Unticks first, because the dialog opens on a change to ticked and a second call
                // would otherwise do nothing.
                Tick(form, "WatermarkCheckBox", false);
                Tick(form, "WatermarkCheckBox");
            };
            // Reads the serial from the engine directly, as EngineParams clears it in its copy.
            const auto serial = [&] {
                rvn::TReadLock read(form->Lock());
                return form->Engine().FParams.ChangeSerial;
            };
            const uint32_t before = serial();
            choose();
            QCOMPARE(serial(), before + 1);
            QCOMPARE(form->WatermarkSource(), picture);
            copy = form->Engine().FWatermarkFile;
            QVERIFY(QString::fromStdString(copy).endsWith(".png"));
            // The engine works from a copy with the same bytes, while WatermarkSource goes on
            // naming the user's own file.
            QCOMPARE(ReadAll(QString::fromStdString(copy)), ReadAll(picture));
            QCOMPARE(form->OpenImageDir, QFileInfo(picture).absolutePath());
            QVERIFY(EngineParams(form).Watermark);

            // Choosing the same picture again takes the box through off and on, yet the serial
            // stays at one more than before and the copy is not removed.
            choose();
            QCOMPARE(serial(), before + 1);
            QVERIFY(QFile::exists(QString::fromStdString(copy)));
        }
        QVERIFY(!QFile::exists(QString::fromStdString(copy)));
    }

    void aProfileWithoutAPictureMakesNoCopy() {
        TMainFormScope form;
        const QString path = form.Folder() + "/plain.vcp";
        // The picture's line may be absent or present but empty. Both mean no picture, even though
        // the watermark itself is switched on.
        for (const char* lines : {"Watermark=1\r\n", "Watermark=1\r\nWatermarkImage=\r\n"}) {
            WriteAll(path, (Header() + lines).toUtf8());
            form->LoadProfile(path, true);
            QVERIFY(form->Engine().FWatermarkFile.empty());
            QVERIFY(form->WatermarkSource().isEmpty());
        }
    }

    void clipButtonNeedsAProbedFileAndFillsTheTrim() {
        TMainFormScope form;
        int players = 0;
        TStandInPlayer* player = nullptr;
        form->ClipPlayerFactory = [&] {
            ++players;
            auto made = std::make_unique<TStandInPlayer>();
            player = made.get();
            return made;
        };
        Tick(form, "TrimCheckBox");
        // Called directly with the trim box ticked but no file in the list: it has to return
        // without asking for a player.
        form->ClipBtnClick();
        QCOMPARE(players, 0);
        AddProbedFile(form);

        // Cancel keeps the trim, and the window keeps the clip's sound settings.
        rvn::test::WhenModalShows<rvn::TVideoClipForm>([&](rvn::TVideoClipForm* clip) {
            QCOMPARE(clip->SourceFile, rvn::test::StandardClip("h264-aac.mp4"));
            QCOMPARE(clip->ExePath, form.Folder().toStdString() + "/");
            QCOMPARE(clip->Volume, 100);
            // Mute is switched on in a clip window that is then cancelled. The main window has to
            // remember it all the same, and the next clip window starts with it.
            clip->findChild<QAbstractButton*>("MuteBtn")->click();
            clip->BitBtn1Click();
        });
        Control<QPushButton>(form, "ClipBtn")->click();
        QCOMPARE(players, 1);
        QCOMPARE(Control<QLineEdit>(form, "TrimBeginEdit")->text(), "0");
        QVERIFY(form->ClipMute);

        rvn::test::WhenModalShows<rvn::TVideoClipForm>([&](rvn::TVideoClipForm* clip) {
            QVERIFY(clip->Mute);
            player->OnFileOpen(1000000);
            player->Position = 250000;
            clip->StartBtnClick();
            player->Position = 900000;
            clip->EndBtnClick();
            clip->findChild<QPushButton*>("OKBtn")->click();
        });
        Control<QPushButton>(form, "ClipBtn")->click();
        QCOMPARE(Control<QLineEdit>(form, "TrimBeginEdit")->text(), "250");
        QCOMPARE(Control<QLineEdit>(form, "TrimEndEdit")->text(), "900");
        QCOMPARE(EngineParams(form).TrimB, 250);
        QCOMPARE(EngineParams(form).TrimE, 900);
    }

  private:
    // A pointer and not a plain member, so that init can make a new folder and cleanup can remove
    // it for each test.
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

int main(int argc, char** argv) {
    // Made before the application so that Qt starts with the private settings and runtime folders,
    // and removed after the application is gone.
    rvn::test::TAppTestEnvironment environment;
    QApplication app(argc, argv);
    // Needs the application, which owns the timer. Without the pump, work queued for the main
    // thread would not be run, and waits such as the one in AddProbedFile would time out.
    rvn::test::PumpMainThreadFromQt();
    MainSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainSettings_test.moc"
