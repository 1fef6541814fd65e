// The main window's settings page: the controls that make the compression
// settings record, and the record shown in them.

#include "app/Main.h"

#include "app/ClipVideo.h"
#include "engine/StrRes.h"
#include "platform/PlatformLog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

namespace rvn {

namespace {

// Text is what the list shows; the code reads Width and Height, so the two must be kept in step by
// hand.
struct TFrameSize {
    int Width, Height;
    const char* Text;
};

// The listed sizes of the frame-size list, between "Original" and "User defined...".
constexpr TFrameSize ListedFrameSizes[] = {
    {128, 96, "128 x 96   - Mobile phone, portable device"},
    {160, 120, "160 x 120 - Mobile phone, portable device"},
    {176, 144, "176 x 144 - Mobile phone, portable device"},
    {320, 200, "320 x 200 - Smartphone, portable device"},
    {320, 240, "320 x 240 - Smartphone, portable device"},
    {352, 288, "352 x 288 - Smartphone, portable device"},
    {640, 480, "640 x 480 - Notebook, PC, portable device"},
    {704, 576, "704 x 576 - Notebook, PC, portable device"},
    {800, 600, "800 x 600 - Notebook, PC"},
    {852, 480, "852 x 480 - HD480 - Notebook, PC"},
    {1024, 768, "1024 x 768 - Notebook, PC"},
    {1280, 720, "1280 x 720 - HD720 - Modern notebook, PC"},
    {1280, 1024, "1280 x 1024 - Modern notebook, PC"},
    {1600, 1200, "1600 x 1200 - Modern notebook, PC"},
    {1920, 1080, "1920 x 1080 - HD1080 - Modern notebook, PC"},
};
// Item 0 is "Original" and items 1 to 15 are the listed sizes, so this is 16. Item n stands for
// ListedFrameSizes[n - 1].
constexpr int UserDefinedItem = std::size(ListedFrameSizes) + 1;

using S = TSettingsControls;

// The edit boxes that take a number, and the profile key that stores it and
// whose range they accept.
struct TRangeEdit {
    // A pointer to a member, not to a widget, so the table can be built at compile time;
    // c.*range.Edit then gives the widget of a given window.
    QLineEdit* S::*Edit;
    const TProfileKey* Key;
};
constexpr TRangeEdit RangeEdits[] = {
    {&S::FrameWidthEdit, &KeyOf<&TComprParams::VideoFrameW>()},
    {&S::FrameHeigthEdit, &KeyOf<&TComprParams::VideoFrameH>()},
    {&S::CropLeftEdit, &KeyOf<&TComprParams::CropL>()},
    {&S::CropRightEdit, &KeyOf<&TComprParams::CropR>()},
    {&S::CropTopEdit, &KeyOf<&TComprParams::CropT>()},
    {&S::CropBottomEdit, &KeyOf<&TComprParams::CropB>()},
    {&S::PadLeftEdit, &KeyOf<&TComprParams::PadL>()},
    {&S::PadRightEdit, &KeyOf<&TComprParams::PadR>()},
    {&S::PadTopEdit, &KeyOf<&TComprParams::PadT>()},
    {&S::PadBottomEdit, &KeyOf<&TComprParams::PadB>()},
    {&S::WatermarkEditX, &KeyOf<&TComprParams::WatermarkX>()},
    {&S::WatermarkEditY, &KeyOf<&TComprParams::WatermarkY>()},
    {&S::TrimBeginEdit, &KeyOf<&TComprParams::TrimB>()},
    {&S::TrimEndEdit, &KeyOf<&TComprParams::TrimE>()},
};

// The row of RangeEdits that holds edit; -1 for none.
constexpr int RangeEditRow(QLineEdit* S::*edit) {
    for (size_t row = 0; row < std::size(RangeEdits); ++row)
        if (RangeEdits[row].Edit == edit) return static_cast<int>(row);
    return -1;
}

// KeyOfEdit indexes RangeEdits without a test, and a row of -1 would read before the table.
// Checked at compile time, a sided box with an edit missing from RangeEdits stops the build.
constexpr bool EverySidedEditHasKey() {
    for (const TSidedBox& sided : SidedBoxes)
        for (QLineEdit* S::*edit : sided.Edits)
            if (RangeEditRow(edit) < 0) return false;
    return true;
}
static_assert(EverySidedEditHasKey());

// The key that an edit of a sided box stores its number under.
const TProfileKey& KeyOfEdit(QLineEdit* S::*edit) {
    // Edits outside the sided boxes are not covered by the assertion above; pass one only if it
    // has a row in RangeEdits.
    return *RangeEdits[RangeEditRow(edit)].Key;
}

// The value property that keeps an edit's last valid number.
constexpr char LastValid[] = "lastValid";

// The number a list row of choices holds; no selection reads as the first row.
template <typename Enum> Enum SelectedChoice(const QComboBox* combo) {
    // The rows carry the enum value as their data, so the order of the list need not follow the
    // enum. An empty list yields the value 0.
    return static_cast<Enum>(combo->itemData(std::max(combo->currentIndex(), 0)).toInt());
}

// Selects the row of value; none when the list does not offer it.
template <typename Enum> void SelectChoice(QComboBox* combo, Enum value) {
    // findData gives -1 for a value that is not listed, which clears the selection; SelectedChoice
    // then reads that as the first row.
    combo->setCurrentIndex(combo->findData(static_cast<int>(value)));
}

int LastValidOf(const QLineEdit* edit) {
    return edit->property(LastValid).toInt();
}

// Once ConnectSettings has run, a changed text goes through CheckRange, which stores the number as
// the last valid one. Setting the same text again sends no signal.
void SetNumber(QLineEdit* edit, int value) {
    edit->setText(QString::number(value));
}

// Black and applied when the text is a number in range, red and ignored otherwise.
bool CheckRange(QLineEdit* edit, int minimum, int maximum) {
    bool number = false;
    // Empty text, letters and numbers too large for int all leave number false.
    const int value = edit->text().trimmed().toInt(&number);
    const bool valid = number && value >= minimum && value <= maximum;
    edit->setStyleSheet(valid ? QString() : QStringLiteral("color: rgb(255, 0, 0);"));
    // An invalid text leaves the earlier number in place: after 640, typing "640x" turns the text
    // red while the settings go on using 640.
    if (valid) edit->setProperty(LastValid, value);
    return valid;
}

// "Original" and "User defined..." around the listed sizes.
QStringList MakeFrameSizeItems() {
    // The order fixes the item numbers that FrameSizeItemOf and GetSelectedFrameSize count on: one
    // entry before the listed sizes, one after them.
    QStringList items{QStringLiteral("Original")};
    for (const TFrameSize& size : ListedFrameSizes)
        items << QString::fromLatin1(size.Text);
    items << QStringLiteral("User defined...");
    return items;
}

} // namespace

const QStringList& FrameSizeItems() {
    // Built at the first call and kept until the program ends, so callers may hold the reference.
    static const QStringList items = MakeFrameSizeItems();
    return items;
}

// 1280 x 720 is row 11 of the table and gives item 12. A size with just one side 0 matches no row
// and counts as user defined.
int FrameSizeItemOf(int width, int height) {
    if (width == 0 && height == 0) return 0;
    for (int i = 0; i < static_cast<int>(std::size(ListedFrameSizes)); ++i)
        if (ListedFrameSizes[i].Width == width && ListedFrameSizes[i].Height == height) return i + 1;
    return UserDefinedItem;
}

// The upper end is k times the square root of the area, rounded to a multiple of 16; the lower end
// is a quarter of it. For 640 x 480 and k = 4 the root is 554.26, highest is 2217, 2217 / 16
// rounds to 139, and the range is 556 to 2224. The sides become double before they are multiplied,
// so a large area cannot overflow int.
TBitrateRange RecommendedBitrateRange(int width, int height, int k) {
    const long highest = std::lround(k * std::sqrt(double(width) * double(height)));
    const int rounded = 16 * static_cast<int>(std::lround(highest / 16.0));
    return {rounded / 4, rounded};
}

// Call this once the engine exists and the lists are filled: the values set after the connections
// already run the change handlers, and SelectChoice needs its rows.
void TMainForm::ConnectSettings() {
    const TSettingsControls& c = Settings;
    for (const TRangeEdit& range : RangeEdits) {
        QLineEdit* edit = c.*range.Edit;
        SetNumber(edit, 0);
        // No handler is connected yet, so the last valid number has to be stored by hand to match
        // the text.
        edit->setProperty(LastValid, 0);
        const TProfileKey& key = *range.Key;
        // The captured key refers to the object the table points to, not to a variable of this
        // loop, so it stays good for later signals. An invalid text changes nothing but its
        // colour.
        connect(edit, &QLineEdit::textChanged, this, [this, edit, &key] {
            if (CheckRange(edit, key.Min, key.Max)) EditingOptChange();
        });
    }
    // These follow the loop because it sets all the edits to 0; now connected, the edits store the
    // new numbers themselves.
    SetNumber(Settings.FrameWidthEdit, 640);
    SetNumber(Settings.FrameHeigthEdit, 480);

    struct TBitrateControls {
        QSlider* Bar;
        QSpinBox* UpDown;
        QLineEdit* Edit;
    };
    for (const TBitrateControls& bitrate :
         {TBitrateControls{c.VideoBitrateTrackBar, c.VideoBitrateUpDown, c.VideoBitrateEdit},
          TBitrateControls{c.AudioBitrateTrackBar, c.AudioBitrateUpDown, c.AudioBitrateEdit}}) {
        QSlider* bar = bitrate.Bar;
        QSpinBox* upDown = bitrate.UpDown;
        QLineEdit* edit = bitrate.Edit;
        // Bar and spin box set each other; the circle ends because setting an equal value sends no
        // signal.
        connect(bar, &QSlider::valueChanged, upDown, &QSpinBox::setValue);
        // Connected after the spin box, as Qt runs slots in the order of connection:
        // ReadParamsFromControls takes the bitrate from the spin box, which must have followed the
        // bar by then. A change in the spin box gets here through the bar.
        connect(bar, &QSlider::valueChanged, this, &TMainForm::EditingOptChange);
        connect(upDown, &QSpinBox::valueChanged, bar, &QSlider::setValue);
        // The limits are read at each change, not captured, as the spin box's range may be altered
        // later. The bitrate itself comes from the spin box, so this check serves the colour.
        connect(edit, &QLineEdit::textChanged, this,
                [edit, upDown] { CheckRange(edit, upDown->minimum(), upDown->maximum()); });
    }
    Settings.VideoBitrateTrackBar->setTickInterval(100);
    Settings.AudioBitrateTrackBar->setTickInterval(16);
    Settings.AudioBitrateTrackBar->setValue(128);
    SelectChoice(Settings.AudioCodecCombo, TAudioCodec::Aac);

    const auto onChange = [this](QComboBox* combo, void (TMainForm::*run)()) {
        connect(combo, &QComboBox::currentIndexChanged, this, run);
    };
    // These two are connected before the general handler below, so they run first.
    // FileFormatComboChange may tick the audio box, and the settings must be read after that.
    onChange(c.FileFormatCombo, &TMainForm::FileFormatComboChange);
    onChange(c.FrameSizeCombo, &TMainForm::FrameSizeComboChange);
    for (QComboBox* combo : {c.FileFormatCombo, c.VideoCodecCombo, c.VideoFPSCombo, c.AudioCodecCombo,
                             c.AudioChannelsCombo, c.FrameSizeCombo})
        onChange(combo, &TMainForm::OptChangeActionExecute);
    for (QComboBox* combo : {c.VideoPresetCombo, c.PixelFormatCombo})
        onChange(combo, &TMainForm::EditingOptChange);

    // toggled is also sent when code changes a box, not just on a click, so the handlers below
    // have to bear being run from ShowParamsInControls.
    const auto onClick = [this](QCheckBox* box, std::function<void()> run) {
        connect(box, &QCheckBox::toggled, this, std::move(run));
    };
    onClick(c.AudioCompressBox, [this] {
        AudioCompressBoxClick();
        OptChangeActionExecute();
    });
    for (QCheckBox* box : c.Switches)
        onClick(box, [this] { OptChangeActionExecute(); });
    onClick(c.WatermarkCheckBox, [this] {
        WatermarkCheckBoxClick();
        EditingOptChange();
    });
    for (const TEffectBox& effect : EffectBoxes) {
        QCheckBox* box = c.*effect.Box;
        QSlider* bar = c.*effect.Bar;
        onClick(box, [this, box] {
            EffectCheckBoxClick(box);
            EditingOptChange();
        });
        connect(bar, &QSlider::valueChanged, this, &TMainForm::EditingOptChange);
        // A bar that already stands at the neutral value sends nothing, so the settings are not
        // applied again. With bar as the context, the connection ends when the bar is destroyed.
        connect(c.*effect.Reset, &QPushButton::clicked, bar,
                [bar, neutral = effect.Key->Default] { bar->setValue(neutral); });
    }
    for (const TRotationBox& rotation : RotationBoxes) {
        QCheckBox* box = c.*rotation.Box;
        onClick(box, [this, box] {
            RotationCheckBoxClick(box);
            EditingOptChange();
        });
    }
    for (QCheckBox* box : {c.CropCheckBox, c.PadCheckBox, c.TrimCheckBox})
        onClick(box, [this, box] {
            EffectCheckBoxClick(box);
            EditingOptChange();
        });
    connect(Settings.ClipBtn, &QPushButton::clicked, this, &TMainForm::ClipBtnClick);
    // activated is sent for a choice by the user, not for setCurrentIndex, so clearing the
    // selection in EditingOptChange does not load a profile.
    connect(Settings.ProfileCombo, &QComboBox::activated, this, &TMainForm::ProfileComboChange);
}

// ---- Controls and record

TComprParams TMainForm::ReadParamsFromControls() {
    // The controls are partly old and partly new while a record is being shown, so the engine's
    // own record is the one to return.
    if (FInShowParams) {
        TReadLock read(FLock);
        return FEngine->FParams;
    }
    const TSettingsControls& c = Settings;
    // A group whose box is not ticked keeps the values of a fresh record, whatever its disabled
    // controls still show.
    TComprParams params;
    const auto ticked = [](const QCheckBox* box) { return box->isChecked(); };
    // Text marked red is not read; the last number that was in range counts.
    const auto number = [](const QLineEdit* edit) { return LastValidOf(edit); };

    params.FileFormat = SelectedFileFormat();
    params.VideoCodec = SelectedChoice<TVideoCodec>(c.VideoCodecCombo);
    params.VideoBitrate = Settings.VideoBitrateUpDown->value();
    // Row 0 and no selection both give 0, which ShowParamsInControls shows as row 0.
    params.VideoFPS =
        Settings.VideoFPSCombo->currentIndex() > 0 ? Settings.VideoFPSCombo->currentText().toInt() : 0;
    GetSelectedFrameSize(params.VideoFrameW, params.VideoFrameH, false);
    if (ticked(c.AudioCompressBox)) {
        params.AudioCodec = SelectedChoice<TAudioCodec>(c.AudioCodecCombo);
        params.AudioBitrate = Settings.AudioBitrateUpDown->value();
        params.AudioChannels = SelectedChoice<TAudioChannels>(c.AudioChannelsCombo);
    }
    params.VideoPreset = SelectedChoice<TVideoPreset>(c.VideoPresetCombo);
    params.PixelFormat = SelectedChoice<TPixelFormat>(c.PixelFormatCombo);
    // Switches and SwitchBoxes run in parallel: the same index must mean the same option in both.
    for (size_t i = 0; i < c.Switches.size(); ++i)
        SwitchBoxes[i].Key->Set(params, ticked(c.Switches[i]));
    params.Watermark = ticked(c.WatermarkCheckBox);
    if (params.Watermark) {
        params.WatermarkX = number(c.WatermarkEditX);
        params.WatermarkY = number(c.WatermarkEditY);
    }
    // An effect that is not ticked is stored as its neutral value, and ShowParamsInControls
    // unticks the box for just that value.
    for (const TEffectBox& effect : EffectBoxes)
        effect.Key->Set(params, ticked(c.*effect.Box) ? (c.*effect.Bar)->value() : effect.Key->Default);
    // The first ticked box decides; RotationCheckBoxClick sees to it that no second one stays
    // ticked.
    for (const TRotationBox& rotation : RotationBoxes)
        if (ticked(c.*rotation.Box)) {
            params.Rotation = rotation.Value;
            break;
        }
    for (const TSidedBox& sided : SidedBoxes)
        if (ticked(c.*sided.Box))
            for (QLineEdit* S::*edit : sided.Edits)
                KeyOfEdit(edit).Set(params, number(c.*edit));
    if (ticked(c.TrimCheckBox)) {
        params.TrimB = number(c.TrimBeginEdit);
        params.TrimE = number(c.TrimEndEdit);
    }
    return params;
}

void TMainForm::ShowParamsInControls(const TComprParams& record) {
    // A copy, so that nothing set off by the controls can alter the values half way through.
    const TComprParams params = record;
    // Takes the write side (the Part's read side would meet the change
    // handlers' write side when no caller holds it).
    TWriteLock write(FLock);
    // While the flag is up, EditingOptChange does nothing, ReadParamsFromControls returns the
    // engine's record and WatermarkCheckBoxClick opens no dialog. The destructor lowers it on any
    // exit, and before the lock is released, since guard is declared after write. It sets false
    // rather than the earlier value, so a nested call would lower the flag too early.
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& flag) : Flag(flag) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard(FInShowParams);
    const TSettingsControls& c = Settings;
    const auto select = [](QComboBox* combo, auto value) { combo->setCurrentIndex(static_cast<int>(value)); };
    const auto tick = [](QCheckBox* box, bool on) { box->setChecked(on); };

    SelectChoice(c.VideoCodecCombo, params.VideoCodec);
    SelectChoice(c.AudioCodecCombo, params.AudioCodec);
    auto* fps = Settings.VideoFPSCombo;
    // A rate that is not in the list leaves no row selected.
    fps->setCurrentIndex(params.VideoFPS == 0 ? 0 : fps->findText(QString::number(params.VideoFPS)));
    SelectChoice(c.AudioChannelsCombo, params.AudioChannels);

    // The maximum grows to take in the record's bitrate, up to MaxBitrateKbps, and is not lowered
    // for a smaller one.
    FEngine->FMaxVideoBitrate =
        std::min(std::max(FEngine->FMaxVideoBitrate, params.VideoBitrate), MaxBitrateKbps);
    // The range must be widened before the value is set, or the slider would cut the value down to
    // its old maximum.
    SetVideoBitrateMaximum(FEngine->FMaxVideoBitrate);
    Settings.VideoBitrateTrackBar->setValue(params.VideoBitrate);

    // A bitrate of 0 stands for audio that is not compressed; the bar then keeps its position for
    // the next time the box is ticked.
    tick(c.AudioCompressBox, params.AudioBitrate > 0);
    if (params.AudioBitrate > 0) Settings.AudioBitrateTrackBar->setValue(params.AudioBitrate);

    if (params.VideoFrameW == 0 && params.VideoFrameH == 0) {
        select(c.FrameSizeCombo, 0);
    } else {
        SetNumber(Settings.FrameWidthEdit, params.VideoFrameW);
        SetNumber(Settings.FrameHeigthEdit, params.VideoFrameH);
        select(c.FrameSizeCombo, FrameSizeItemOf(params.VideoFrameW, params.VideoFrameH));
    }
    // Called directly, because the combo box sends no signal when its index stays the same. The
    // same holds for the other handlers called in this method.
    FrameSizeComboChange();
    SelectChoice(c.FileFormatCombo, params.FileFormat);
    // This must come after the audio box has been set from the record: a format with fixed codecs
    // ticks the box again.
    FileFormatComboChange();

    SelectChoice(c.VideoPresetCombo, params.VideoPreset);
    SelectChoice(c.PixelFormatCombo, params.PixelFormat);
    for (size_t i = 0; i < c.Switches.size(); ++i)
        tick(c.Switches[i], SwitchBoxes[i].Key->Get(params) != 0);
    tick(c.WatermarkCheckBox, params.Watermark);
    SetNumber(Settings.WatermarkEditX, params.WatermarkX);
    SetNumber(Settings.WatermarkEditY, params.WatermarkY);
    WatermarkCheckBoxClick();

    for (const TEffectBox& effect : EffectBoxes) {
        const int neutral = effect.Key->Default;
        // A volume of 0 is none a profile keeps: it shows as the neutral one.
        const int value = effect.Key->Get(params) == 0 ? neutral : effect.Key->Get(params);
        // Ticked exactly when the value differs from the neutral one, the reverse of what
        // ReadParamsFromControls stores.
        tick(c.*effect.Box, value != neutral);
        (c.*effect.Bar)->setValue(value);
        EffectCheckBoxClick(c.*effect.Box);
    }
    // Ticking a box runs RotationCheckBoxClick through its signal, which unticks the others; with
    // at most one match the order of the rows does not matter.
    for (const TRotationBox& rotation : RotationBoxes)
        tick(c.*rotation.Box, params.Rotation == rotation.Value);

    for (const TSidedBox& sided : SidedBoxes) {
        int sum = 0;
        for (QLineEdit* S::*edit : sided.Edits) {
            const int value = KeyOfEdit(edit).Get(params);
            SetNumber(c.*edit, value);
            sum += value;
        }
        // One side is enough to tick the box: sides of 0, 0, 8 and 0 sum to 8.
        tick(c.*sided.Box, sum > 0);
    }
    tick(c.TrimCheckBox, params.TrimB + params.TrimE > 0);
    SetNumber(Settings.TrimBeginEdit, params.TrimB);
    SetNumber(Settings.TrimEndEdit, params.TrimE);
    for (QCheckBox* box : {c.CropCheckBox, c.PadCheckBox, c.TrimCheckBox})
        EffectCheckBoxClick(box);
    // The menus are ticked once more at the end, when the combo boxes have their final rows.
    TickOptionsMenus();
}

// A result of 0 x 0 stands for the original size and is also given when nothing is selected.
// userRatio matters for the user defined item alone.
void TMainForm::GetSelectedFrameSize(int& width, int& height, bool userRatio) {
    const int item = Settings.FrameSizeCombo->currentIndex();
    width = height = 0;
    if (item <= 0) return;
    if (item < UserDefinedItem) {
        width = ListedFrameSizes[item - 1].Width;
        height = ListedFrameSizes[item - 1].Height;
        return;
    }
    width = LastValidOf(Settings.FrameWidthEdit);
    // With userRatio the height typed in is ignored and taken as 0.66 of the width: 640 gives
    // 422.4, rounded to 422. UpdateRecommendedBitrate asks for this, while the stored settings use
    // the real height.
    height = userRatio ? static_cast<int>(std::lround(width * 0.66)) : LastValidOf(Settings.FrameHeigthEdit);
}

// ---- Change handlers

void TMainForm::OptChangeActionExecute() {
    TickOptionsMenus();
    EditingOptChange();
}

// The change handlers of the settings end here: the whole record is read again from the controls
// and handed to the engine, so no handler has to pass on what it changed.
void TMainForm::EditingOptChange() {
    // While a record is being shown, the engine keeps its own.
    if (FInShowParams) return;
    {
        TWriteLock write(FLock);
        const TComprParams params = ReadParamsFromControls();
        FEngine->SetParams(params);
        // Settings that no longer equal the loaded profile must not be shown under its name.
        if (params != FProfileParams) Settings.ProfileCombo->setCurrentIndex(-1);
    }
    // Run after the block has released the write lock; UpdateRecommendedBitrate takes the read
    // side itself.
    UpdateRecommendedBitrate();
    UpdateFileSizeBars();
}

void TMainForm::TickOptionsMenus() {
    for (const TOptionsList& list : OptionsMenuCombos) {
        // An action's data holds the row of the combo box it stands for, so with no selection, -1,
        // no row's action is ticked.
        const int item = (Settings.*list.Combo)->currentIndex();
        for (QAction* action : (MenuItems.*list.Menu)->actions())
            action->setChecked(action->data().toInt() == item);
    }
    MenuItems.CompressAudioItem->setChecked(Settings.AudioCompressBox->isChecked());
}

void TMainForm::FrameSizeComboChange() {
    const bool user = Settings.FrameSizeCombo->currentIndex() == UserDefinedItem;
    const TSettingsControls& c = Settings;
    for (QWidget* widget : std::initializer_list<QWidget*>{c.FrameWidthEdit, c.FrameHeigthEdit,
                                                           c.FrameWidthLabel, c.FrameHeightLabel})
        widget->setEnabled(user);
}

TFileFormat TMainForm::SelectedFileFormat() {
    return SelectedChoice<TFileFormat>(Settings.FileFormatCombo);
}

void TMainForm::FileFormatComboChange() {
    const bool codecsOpen = ContainerOf(SelectedFileFormat()).CodecsChosen;
    Settings.VideoCodecCombo->setEnabled(codecsOpen);
    auto* audio = Settings.AudioCompressBox;
    audio->setEnabled(codecsOpen);
    // A format that fixes its codecs gets its audio compressed in any case, so the box is ticked
    // and closed to the user.
    if (!codecsOpen) audio->setChecked(true);
    // Called directly as well, since the ticked state may be unchanged while the new format opens
    // different controls.
    AudioCompressBoxClick();
    ShowResultNameExample();
}

void TMainForm::AudioCompressBoxClick() {
    const TContainer& container = ContainerOf(SelectedFileFormat());
    const bool on = Settings.AudioCompressBox->isChecked();
    // The codec depends on CodecsChosen, the bitrate and channels on AudioSettingsChosen, so a
    // format may fix the one and leave the others open.
    const bool open = on && container.AudioSettingsChosen;
    Settings.AudioCodecCombo->setEnabled(on && container.CodecsChosen);
    Settings.AudioCodecLabel->setEnabled(on && container.CodecsChosen);
    const TSettingsControls& c = Settings;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{c.AudioBitrateTrackBar, c.AudioBitrateUpDown, c.AudioChannelsCombo,
                                         c.AudioBitrateLabel, c.AudioChannelsLabel})
        widget->setEnabled(open);
    MenuItems.CompressAudioItem->setChecked(on);
}

// Serves the effect, crop, pad and trim boxes alike: box is looked up in each table, and one that
// is found nowhere changes nothing.
void TMainForm::EffectCheckBoxClick(QCheckBox* box) {
    const TSettingsControls& c = Settings;
    const bool on = box->isChecked();
    for (const TEffectBox& effect : EffectBoxes)
        if (box == c.*effect.Box) {
            (c.*effect.Bar)->setEnabled(on);
            (c.*effect.Reset)->setEnabled(on);
        }
    for (const TSidedBox& sided : SidedBoxes)
        if (box == c.*sided.Box)
            for (QLineEdit* S::*edit : sided.Edits)
                (c.*edit)->setEnabled(on);
    if (box == c.TrimCheckBox)
        for (QWidget* widget : std::initializer_list<QWidget*>{c.TrimBeginEdit, c.TrimEndEdit, c.ClipBtn})
            widget->setEnabled(on);
}

void TMainForm::RotationCheckBoxClick(QCheckBox* box) {
    // Unticking the others below sends their signals back here, and this return ends that round.
    // It also lets the user untick the last box and have no rotation.
    if (!box->isChecked()) return;
    for (const TRotationBox& rotation : RotationBoxes)
        if (box != Settings.*rotation.Box) (Settings.*rotation.Box)->setChecked(false);
}

void TMainForm::WatermarkCheckBoxClick() {
    const bool on = Settings.WatermarkCheckBox->isChecked();
    const TSettingsControls& c = Settings;
    for (QWidget* widget : std::initializer_list<QWidget*>{c.WatermarkEditX, c.WatermarkEditY,
                                                           c.WatermarkLabelX, c.WatermarkLabelY})
        widget->setEnabled(on);
    // The picture is asked for when the user ticks the box, not when a record does. Cancelling the
    // dialog unticks the box, which runs this method again and disables the fields.
    if (on && !FInShowParams) ChooseWatermark();
}

void TMainForm::UpdateRecommendedBitrate() {
    // LoadProfile calls this while holding the write side, so the lock must let its holder read.
    TReadLock read(FLock);
    int width = 0, height = 0;
    GetSelectedFrameSize(width, height, true);
    const TFileItem* file = FEngine->SelectedFile();
    auto* label = Settings.RecommendBitrateLabel;
    const QByteArray frameSize = QByteArray::fromStdString(LoadResString(TMsg::FrameSize));
    const std::string heading = LoadResString(TMsg::RecommendedBitrate);
    if (!file || !file->InfoLoaded) {
        label->setEnabled(false);
        // The loaded text serves as the format and must have one place for a string. The
        // BitrateRange text below must likewise take two integers, also when translated.
        label->setText(QString::asprintf(heading.c_str(), frameSize.constData()));
        return;
    }
    const bool h264 = VideoCodecOf(SelectedChoice<TVideoCodec>(Settings.VideoCodecCombo)).H264;
    const int k = h264 ? ContainerOf(SelectedFileFormat()).H264BitrateK : 4;
    QByteArray noun = frameSize;
    // With the original size the file's own picture size is used, and the label names the file
    // instead of the frame size.
    if (width == 0 || height == 0) {
        width = file->VideoWidth;
        height = file->VideoHeight;
        noun = QByteArray::fromStdString(LoadResString(TMsg::File));
    }
    const TBitrateRange range = RecommendedBitrateRange(width, height, k);
    FRecommendedMin = range.Min;
    label->setEnabled(true);
    label->setText(QString::asprintf(heading.c_str(), noun.constData()) +
                   QString::asprintf(LoadResString(TMsg::BitrateRange).c_str(), range.Min, range.Max));
}

// ---- Watermark and clip

void TMainForm::ChooseWatermark() {
    QFileDialog dialog(this, tr("Select a Watermark Picture"), OpenImageDir);
    dialog.setObjectName(QStringLiteral("WatermarkDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif)"), tr("All Files (*)")});
    // Without this flag the name filters ignore case, so "*.png" also lists PHOTO.PNG.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        // The box's signal runs WatermarkCheckBoxClick, which disables the position fields again.
        Settings.WatermarkCheckBox->setChecked(false);
        return;
    }
    const QString picture = dialog.selectedFiles().first();
    {
        // Locked after the dialog has closed, so the lock is not taken here while the user is
        // still choosing.
        TWriteLock write(FLock);
        // The picture is not part of TComprParams, so comparing records cannot show that it was
        // replaced; the engine is told here.
        if (picture != FWatermarkSource) FEngine->BumpParamsSerial(true);
        FWatermarkSource = picture;
        FEngine->FWatermarkFile = CopyWatermarkToTemp(picture);
    }
    OpenImageDir = QFileInfo(picture).absolutePath();
}

// Returns the path of the copy, or an empty string on failure. Failures go to the log and no
// message is shown.
std::string TMainForm::CopyWatermarkToTemp(const QString& picture) {
    std::string copy;
    try {
        copy = MakeTempFileName(".png");
    } catch (const std::exception& error) {
        PlatformLog(std::string("no copy of the watermark picture: ") + error.what());
        return {};
    }
    // Noted before the copying, so DeleteTempFiles also removes what a failed copy may leave
    // behind.
    FTempFiles.push_back(copy);
    const QString target = QString::fromStdString(copy);
    // QFile::copy does not overwrite, so a file already standing under this name has to go first.
    QFile::remove(target);
    if (QFile::copy(picture, target)) return copy;
    PlatformLog("cannot copy the watermark picture " + picture.toStdString());
    return {};
}

// The engine's FWatermarkFile may name one of these files, so call this when the picture is no
// longer needed. A file that is already gone is passed over.
void TMainForm::DeleteTempFiles() {
    for (const std::string& file : FTempFiles)
        QFile::remove(QString::fromStdString(file));
    FTempFiles.clear();
}

void TMainForm::ClipBtnClick() {
    // The item is copied under the lock and used after it, so the lock is not held while the
    // dialog runs and the selection may change meanwhile.
    std::optional<TFileItem> file;
    {
        TReadLock read(FLock);
        if (const TFileItem* selected = FEngine->SelectedFile()) file = *selected;
    }
    if (!file || !file->InfoLoaded || !ClipPlayerFactory) return;
    TVideoClipForm clip(this, ClipPlayerFactory());
    clip.ExePath = AddTrailingSlash(FProgramFolder.toStdString());
    clip.SourceFile = file->SourceFile;
    clip.Mute = ClipMute;
    clip.Volume = ClipVolume;
    if (Settings.TrimCheckBox->isChecked()) {
        clip.StartMs = LastValidOf(Settings.TrimBeginEdit);
        clip.EndMs = LastValidOf(Settings.TrimEndEdit);
    }
    const int result = clip.exec();
    // Sound settings are kept even when the dialog is cancelled; the times are taken over for a
    // result of 1.
    ClipMute = clip.Mute;
    ClipVolume = clip.Volume;
    if (result != 1) return;
    // Each changed number runs the edit's own check and, when in range, updates the settings.
    SetNumber(Settings.TrimBeginEdit, static_cast<int>(clip.StartMs));
    SetNumber(Settings.TrimEndEdit, static_cast<int>(clip.EndMs));
}

} // namespace rvn
