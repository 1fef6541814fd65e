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

#include <array>
#include <cmath>

namespace rvn {

namespace {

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
constexpr int UserDefinedItem = std::size(ListedFrameSizes) + 1;

// The edit boxes that take a number, and the profile key whose range they accept.
struct TRangeEditSpec {
    const char* Name;
    const char* Key;
};
constexpr TRangeEditSpec RangeEdits[] = {
    {"FrameWidthEdit", "VideoFrameW"}, {"FrameHeigthEdit", "VideoFrameH"}, {"CropLeftEdit", "CropL"},
    {"CropRightEdit", "CropR"},        {"CropTopEdit", "CropT"},           {"CropBottomEdit", "CropB"},
    {"PadLeftEdit", "PadL"},           {"PadRightEdit", "PadR"},           {"PadTopEdit", "PadT"},
    {"PadBottomEdit", "PadB"},         {"WatermarkEditX", "WatermarkX"},   {"WatermarkEditY", "WatermarkY"},
    {"TrimBeginEdit", "TrimB"},        {"TrimEndEdit", "TrimE"},
};

// The value property that keeps an edit's last valid number.
constexpr char LastValid[] = "lastValid";

struct TEffect {
    const char* Box;
    const char* Bar;
    const char* Reset;
    int TComprParams::*Field;
    int Neutral;
};
constexpr TEffect Effects[] = {
    {"BrightnessCheckBox", "BrightnessTrackBar", "BrightnessResetBtn", &TComprParams::Brightness, 0},
    {"ContrastCheckBox", "ContrastTrackBar", "ContrastResetBtn", &TComprParams::Contrast, 0},
    {"SaturationCheckBox", "SaturationTrackBar", "SaturationResetBtn", &TComprParams::Saturation, 0},
    {"SharpnessCheckBox", "SharpnessTrackBar", "SharpnessResetBtn", &TComprParams::Sharpness, 0},
    {"AdjVolCheckBox", "AdjVolTrackBar", "AdjVolResetBtn", &TComprParams::Volume, NormalVolume},
};

// In the order that gives Rotation 1..5.
constexpr const char* RotationBoxes[] = {"Rotate90LCheckBox", "Rotate90RCheckBox", "Rotate180CheckBox",
                                         "FlipVCheckBox", "FlipHCheckBox"};

struct TSidedEdits {
    const char* Box;
    std::array<const char*, 4> Edits;
    std::array<int TComprParams::*, 4> Fields;
};
const TSidedEdits SidedEdits[] = {
    {"CropCheckBox",
     {"CropLeftEdit", "CropRightEdit", "CropTopEdit", "CropBottomEdit"},
     {&TComprParams::CropL, &TComprParams::CropR, &TComprParams::CropT, &TComprParams::CropB}},
    {"PadCheckBox",
     {"PadLeftEdit", "PadRightEdit", "PadTopEdit", "PadBottomEdit"},
     {&TComprParams::PadL, &TComprParams::PadR, &TComprParams::PadT, &TComprParams::PadB}},
};

int LastValidOf(const QLineEdit* edit) {
    return edit->property(LastValid).toInt();
}

void SetNumber(QLineEdit* edit, int value) {
    edit->setText(QString::number(value));
}

// Black and applied when the text is a number in range, red and ignored otherwise.
bool CheckRange(QLineEdit* edit, int minimum, int maximum) {
    bool number = false;
    const int value = edit->text().trimmed().toInt(&number);
    const bool valid = number && value >= minimum && value <= maximum;
    edit->setStyleSheet(valid ? QString() : QStringLiteral("color: rgb(255, 0, 0);"));
    if (valid) edit->setProperty(LastValid, value);
    return valid;
}

// "Original" and "User defined..." around the listed sizes.
QStringList MakeFrameSizeItems() {
    QStringList items{QStringLiteral("Original")};
    for (const TFrameSize& size : ListedFrameSizes)
        items << QString::fromLatin1(size.Text);
    items << QStringLiteral("User defined...");
    return items;
}

} // namespace

const QStringList& FrameSizeItems() {
    static const QStringList items = MakeFrameSizeItems();
    return items;
}

int FrameSizeItemOf(int width, int height) {
    if (width == 0 && height == 0) return 0;
    for (int i = 0; i < static_cast<int>(std::size(ListedFrameSizes)); ++i)
        if (ListedFrameSizes[i].Width == width && ListedFrameSizes[i].Height == height) return i + 1;
    return UserDefinedItem;
}

TBitrateRange RecommendedBitrateRange(int width, int height, int k) {
    const long highest = std::lround(k * std::sqrt(double(width) * double(height)));
    const int rounded = 16 * static_cast<int>(std::lround(highest / 16.0));
    return {rounded / 4, rounded};
}

void TMainForm::ConnectSettings() {
    for (const TRangeEditSpec& spec : RangeEdits) {
        QLineEdit* edit = Find<QLineEdit>(spec.Name);
        SetNumber(edit, 0);
        edit->setProperty(LastValid, 0);
        const TProfileKey& key = *FindProfileKey(spec.Key);
        connect(edit, &QLineEdit::textChanged, this, [this, edit, &key] {
            if (CheckRange(edit, key.Min, key.Max)) EditingOptChange();
        });
    }
    SetNumber(Find<QLineEdit>("FrameWidthEdit"), 640);
    SetNumber(Find<QLineEdit>("FrameHeigthEdit"), 480);

    for (const char* bitrate : {"Video", "Audio"}) {
        const std::string prefix(bitrate);
        auto* bar = Find<QSlider>((prefix + "BitrateTrackBar").c_str());
        auto* upDown = Find<QSpinBox>((prefix + "BitrateUpDown").c_str());
        auto* edit = Find<QLineEdit>((prefix + "BitrateEdit").c_str());
        connect(bar, &QSlider::valueChanged, upDown, &QSpinBox::setValue);
        connect(bar, &QSlider::valueChanged, this, &TMainForm::EditingOptChange);
        connect(upDown, &QSpinBox::valueChanged, bar, &QSlider::setValue);
        connect(edit, &QLineEdit::textChanged, this,
                [edit, upDown] { CheckRange(edit, upDown->minimum(), upDown->maximum()); });
    }
    Find<QSlider>("VideoBitrateTrackBar")->setTickInterval(100);
    Find<QSlider>("AudioBitrateTrackBar")->setTickInterval(16);
    Find<QSlider>("AudioBitrateTrackBar")->setValue(128);
    Find<QComboBox>("AudioCodecCombo")->setCurrentIndex(static_cast<int>(TAudioCodec::Aac));

    const auto onChange = [this](const char* combo, void (TMainForm::*run)()) {
        connect(Find<QComboBox>(combo), &QComboBox::currentIndexChanged, this, run);
    };
    onChange("FileFormatCombo", &TMainForm::FileFormatComboChange);
    onChange("FrameSizeCombo", &TMainForm::FrameSizeComboChange);
    for (const char* combo : {"FileFormatCombo", "VideoCodecCombo", "VideoFPSCombo", "AudioCodecCombo",
                              "AudioChannelsCombo", "FrameSizeCombo"})
        onChange(combo, &TMainForm::OptChangeActionExecute);
    for (const char* combo : {"VideoPresetCombo", "PixelFormatCombo"})
        onChange(combo, &TMainForm::EditingOptChange);

    const auto onClick = [this](const char* box, std::function<void()> run) {
        connect(Find<QCheckBox>(box), &QCheckBox::toggled, this, std::move(run));
    };
    onClick("AudioCompressBox", [this] {
        AudioCompressBoxClick();
        OptChangeActionExecute();
    });
    onClick("FastStartCheckBox", [this] { OptChangeActionExecute(); });
    onClick("DeinterlaceCheckBox", [this] { EditingOptChange(); });
    onClick("WatermarkCheckBox", [this] {
        WatermarkCheckBoxClick();
        EditingOptChange();
    });
    for (const TEffect& effect : Effects) {
        auto* box = Find<QCheckBox>(effect.Box);
        auto* bar = Find<QSlider>(effect.Bar);
        onClick(effect.Box, [this, box] {
            EffectCheckBoxClick(box);
            EditingOptChange();
        });
        connect(bar, &QSlider::valueChanged, this, &TMainForm::EditingOptChange);
        connect(Find<QPushButton>(effect.Reset), &QPushButton::clicked, bar,
                [bar, neutral = effect.Neutral] { bar->setValue(neutral); });
    }
    for (const char* name : RotationBoxes) {
        auto* box = Find<QCheckBox>(name);
        onClick(name, [this, box] {
            RotationCheckBoxClick(box);
            EditingOptChange();
        });
    }
    for (const char* name : {"CropCheckBox", "PadCheckBox", "TrimCheckBox"}) {
        auto* box = Find<QCheckBox>(name);
        onClick(name, [this, box] {
            EffectCheckBoxClick(box);
            EditingOptChange();
        });
    }
    connect(Find<QPushButton>("ClipBtn"), &QPushButton::clicked, this, &TMainForm::ClipBtnClick);
    connect(Find<QComboBox>("ProfileCombo"), &QComboBox::activated, this, &TMainForm::ProfileComboChange);
}

// ---- Controls and record

TComprParams TMainForm::ReadParamsFromControls() {
    if (FInShowParams) {
        TReadLock read(FLock);
        return FEngine->FParams;
    }
    TComprParams params;
    const auto item = [this](const char* combo) {
        return std::max(Find<QComboBox>(combo)->currentIndex(), 0);
    };
    const auto ticked = [this](const char* box) { return Find<QCheckBox>(box)->isChecked(); };
    const auto number = [this](const char* edit) { return LastValidOf(Find<QLineEdit>(edit)); };

    params.FileFormat = SelectedFileFormat();
    params.VideoCodec = static_cast<TVideoCodec>(item("VideoCodecCombo"));
    params.VideoBitrate = Find<QSpinBox>("VideoBitrateUpDown")->value();
    params.VideoFPS = Find<QComboBox>("VideoFPSCombo")->currentIndex() > 0
                          ? Find<QComboBox>("VideoFPSCombo")->currentText().toInt()
                          : 0;
    GetSelectedFrameSize(params.VideoFrameW, params.VideoFrameH, false);
    if (ticked("AudioCompressBox")) {
        params.AudioCodec = static_cast<TAudioCodec>(item("AudioCodecCombo"));
        params.AudioBitrate = Find<QSpinBox>("AudioBitrateUpDown")->value();
        params.AudioChannels = static_cast<TAudioChannels>(item("AudioChannelsCombo"));
    }
    params.VideoPreset = static_cast<TVideoPreset>(item("VideoPresetCombo"));
    params.PixelFormat = static_cast<TPixelFormat>(item("PixelFormatCombo"));
    params.FastStart = ticked("FastStartCheckBox");
    params.Deinterlace = ticked("DeinterlaceCheckBox");
    params.Watermark = ticked("WatermarkCheckBox");
    if (params.Watermark) {
        params.WatermarkX = number("WatermarkEditX");
        params.WatermarkY = number("WatermarkEditY");
    }
    for (const TEffect& effect : Effects)
        params.*effect.Field = ticked(effect.Box) ? Find<QSlider>(effect.Bar)->value() : effect.Neutral;
    for (int rotation = 0; rotation < static_cast<int>(std::size(RotationBoxes)); ++rotation)
        if (ticked(RotationBoxes[rotation])) {
            params.Rotation = static_cast<TRotation>(rotation + 1);
            break;
        }
    for (const TSidedEdits& sided : SidedEdits)
        if (ticked(sided.Box))
            for (int side = 0; side < 4; ++side)
                params.*sided.Fields[side] = number(sided.Edits[side]);
    if (ticked("TrimCheckBox")) {
        params.TrimB = number("TrimBeginEdit");
        params.TrimE = number("TrimEndEdit");
    }
    return params;
}

void TMainForm::ShowParamsInControls(const TComprParams& record) {
    const TComprParams params = record;
    // Takes the write side (the Part's read side would meet the change
    // handlers' write side when no caller holds it).
    TWriteLock write(FLock);
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& flag) : Flag(flag) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard(FInShowParams);
    const auto select = [this](const char* combo, auto value) {
        Find<QComboBox>(combo)->setCurrentIndex(static_cast<int>(value));
    };
    const auto tick = [this](const char* box, bool on) { Find<QCheckBox>(box)->setChecked(on); };

    select("VideoCodecCombo", params.VideoCodec);
    select("AudioCodecCombo", params.AudioCodec);
    auto* fps = Find<QComboBox>("VideoFPSCombo");
    fps->setCurrentIndex(params.VideoFPS == 0 ? 0 : fps->findText(QString::number(params.VideoFPS)));
    select("AudioChannelsCombo", params.AudioChannels);

    FEngine->FMaxVideoBitrate =
        std::min(std::max(FEngine->FMaxVideoBitrate, params.VideoBitrate), MaxBitrateKbps);
    SetVideoBitrateMaximum(FEngine->FMaxVideoBitrate);
    Find<QSlider>("VideoBitrateTrackBar")->setValue(params.VideoBitrate);

    tick("AudioCompressBox", params.AudioBitrate > 0);
    if (params.AudioBitrate > 0) Find<QSlider>("AudioBitrateTrackBar")->setValue(params.AudioBitrate);

    if (params.VideoFrameW == 0 && params.VideoFrameH == 0) {
        select("FrameSizeCombo", 0);
    } else {
        SetNumber(Find<QLineEdit>("FrameWidthEdit"), params.VideoFrameW);
        SetNumber(Find<QLineEdit>("FrameHeigthEdit"), params.VideoFrameH);
        select("FrameSizeCombo", FrameSizeItemOf(params.VideoFrameW, params.VideoFrameH));
    }
    FrameSizeComboChange();
    auto* formats = Find<QComboBox>("FileFormatCombo");
    formats->setCurrentIndex(formats->findData(static_cast<int>(params.FileFormat)));
    FileFormatComboChange();

    select("VideoPresetCombo", params.VideoPreset);
    select("PixelFormatCombo", params.PixelFormat);
    tick("FastStartCheckBox", params.FastStart);
    tick("DeinterlaceCheckBox", params.Deinterlace);
    tick("WatermarkCheckBox", params.Watermark);
    SetNumber(Find<QLineEdit>("WatermarkEditX"), params.WatermarkX);
    SetNumber(Find<QLineEdit>("WatermarkEditY"), params.WatermarkY);
    WatermarkCheckBoxClick();

    for (const TEffect& effect : Effects) {
        int value = params.*effect.Field;
        if (effect.Neutral == NormalVolume && value == 0) value = NormalVolume;
        tick(effect.Box, value != effect.Neutral);
        Find<QSlider>(effect.Bar)->setValue(value);
        EffectCheckBoxClick(Find<QCheckBox>(effect.Box));
    }
    for (int rotation = 0; rotation < static_cast<int>(std::size(RotationBoxes)); ++rotation)
        tick(RotationBoxes[rotation], static_cast<int>(params.Rotation) == rotation + 1);

    for (const TSidedEdits& sided : SidedEdits) {
        int sum = 0;
        for (int side = 0; side < 4; ++side) {
            SetNumber(Find<QLineEdit>(sided.Edits[side]), params.*sided.Fields[side]);
            sum += params.*sided.Fields[side];
        }
        tick(sided.Box, sum > 0);
    }
    tick("TrimCheckBox", params.TrimB + params.TrimE > 0);
    SetNumber(Find<QLineEdit>("TrimBeginEdit"), params.TrimB);
    SetNumber(Find<QLineEdit>("TrimEndEdit"), params.TrimE);
    for (const char* box : {"CropCheckBox", "PadCheckBox", "TrimCheckBox"})
        EffectCheckBoxClick(Find<QCheckBox>(box));
    TickOptionsMenus();
}

void TMainForm::GetSelectedFrameSize(int& width, int& height, bool userRatio) {
    const int item = Find<QComboBox>("FrameSizeCombo")->currentIndex();
    width = height = 0;
    if (item <= 0) return;
    if (item < UserDefinedItem) {
        width = ListedFrameSizes[item - 1].Width;
        height = ListedFrameSizes[item - 1].Height;
        return;
    }
    width = LastValidOf(Find<QLineEdit>("FrameWidthEdit"));
    height = userRatio ? static_cast<int>(std::lround(width * 0.66))
                       : LastValidOf(Find<QLineEdit>("FrameHeigthEdit"));
}

// ---- Change handlers

void TMainForm::OptChangeActionExecute() {
    TickOptionsMenus();
    EditingOptChange();
}

void TMainForm::EditingOptChange() {
    // While a record is being shown, the engine keeps its own.
    if (FInShowParams) return;
    {
        TWriteLock write(FLock);
        const TComprParams params = ReadParamsFromControls();
        FEngine->SetParams(params);
        if (params != FProfileParams) Find<QComboBox>("ProfileCombo")->setCurrentIndex(-1);
    }
    UpdateRecommendedBitrate();
    UpdateFileSizeBars();
}

void TMainForm::TickOptionsMenus() {
    const std::pair<const char*, const char*> menus[] = {{"OptFormatItem", "FileFormatCombo"},
                                                         {"OptVideoCodecItem", "VideoCodecCombo"},
                                                         {"OptFrameRateItem", "VideoFPSCombo"},
                                                         {"OptAudioCodecItem", "AudioCodecCombo"},
                                                         {"OptChannelsItem", "AudioChannelsCombo"}};
    for (const auto& [menu, combo] : menus) {
        const int item = Find<QComboBox>(combo)->currentIndex();
        for (QAction* action : Find<QMenu>(menu)->actions())
            action->setChecked(action->data().toInt() == item);
    }
    Find<QAction>("CompressAudioItem")->setChecked(Find<QCheckBox>("AudioCompressBox")->isChecked());
}

void TMainForm::FrameSizeComboChange() {
    const bool user = Find<QComboBox>("FrameSizeCombo")->currentIndex() == UserDefinedItem;
    for (const char* name : {"FrameWidthEdit", "FrameHeigthEdit", "FrameWidthLabel", "FrameHeightLabel"})
        Find<QWidget>(name)->setEnabled(user);
}

TFileFormat TMainForm::SelectedFileFormat() {
    const QVariant format = Find<QComboBox>("FileFormatCombo")->currentData();
    return format.isValid() ? static_cast<TFileFormat>(format.toInt()) : TFileFormat::Original;
}

void TMainForm::FileFormatComboChange() {
    const bool codecsOpen = ContainerOf(SelectedFileFormat()).CodecsChosen;
    Find<QComboBox>("VideoCodecCombo")->setEnabled(codecsOpen);
    auto* audio = Find<QCheckBox>("AudioCompressBox");
    audio->setEnabled(codecsOpen);
    if (!codecsOpen) audio->setChecked(true);
    AudioCompressBoxClick();
    ShowResultNameExample();
}

void TMainForm::AudioCompressBoxClick() {
    const TContainer& container = ContainerOf(SelectedFileFormat());
    const bool on = Find<QCheckBox>("AudioCompressBox")->isChecked();
    const bool open = on && container.AudioSettingsChosen;
    Find<QComboBox>("AudioCodecCombo")->setEnabled(on && container.CodecsChosen);
    Find<QLabel>("AudioCodecLabel")->setEnabled(on && container.CodecsChosen);
    for (const char* name : {"AudioBitrateTrackBar", "AudioBitrateUpDown", "AudioChannelsCombo",
                             "AudioBitrateLabel", "AudioChannelsLabel"})
        Find<QWidget>(name)->setEnabled(open);
    Find<QAction>("CompressAudioItem")->setChecked(on);
}

void TMainForm::EffectCheckBoxClick(QCheckBox* box) {
    const bool on = box->isChecked();
    for (const TEffect& effect : Effects)
        if (box->objectName() == QLatin1String(effect.Box)) {
            Find<QSlider>(effect.Bar)->setEnabled(on);
            Find<QPushButton>(effect.Reset)->setEnabled(on);
        }
    for (const TSidedEdits& sided : SidedEdits)
        if (box->objectName() == QLatin1String(sided.Box))
            for (const char* edit : sided.Edits)
                Find<QLineEdit>(edit)->setEnabled(on);
    if (box->objectName() == QLatin1String("TrimCheckBox"))
        for (const char* name : {"TrimBeginEdit", "TrimEndEdit", "ClipBtn"})
            Find<QWidget>(name)->setEnabled(on);
}

void TMainForm::RotationCheckBoxClick(QCheckBox* box) {
    if (!box->isChecked()) return;
    for (const char* name : RotationBoxes)
        if (box->objectName() != QLatin1String(name)) Find<QCheckBox>(name)->setChecked(false);
}

void TMainForm::WatermarkCheckBoxClick() {
    const bool on = Find<QCheckBox>("WatermarkCheckBox")->isChecked();
    for (const char* name : {"WatermarkEditX", "WatermarkEditY", "WatermarkLabelX", "WatermarkLabelY"})
        Find<QWidget>(name)->setEnabled(on);
    if (on && !FInShowParams) ChooseWatermark();
}

void TMainForm::UpdateRecommendedBitrate() {
    TReadLock read(FLock);
    int width = 0, height = 0;
    GetSelectedFrameSize(width, height, true);
    const TFileItem* file = FEngine->SelectedFile();
    auto* label = Find<QLabel>("RecommendBitrateLabel");
    const QByteArray frameSize = QByteArray::fromStdString(LoadResString(TMsg::FrameSize));
    const std::string heading = LoadResString(TMsg::RecommendedBitrate);
    if (!file || !file->InfoLoaded) {
        label->setEnabled(false);
        label->setText(QString::asprintf(heading.c_str(), frameSize.constData()));
        return;
    }
    const bool h264 =
        Find<QComboBox>("VideoCodecCombo")->currentIndex() == static_cast<int>(TVideoCodec::X264);
    const int k = h264 ? ContainerOf(SelectedFileFormat()).H264BitrateK : 4;
    QByteArray noun = frameSize;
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
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        Find<QCheckBox>("WatermarkCheckBox")->setChecked(false);
        return;
    }
    const QString picture = dialog.selectedFiles().first();
    {
        TWriteLock write(FLock);
        if (picture != FWatermarkSource) FEngine->BumpParamsSerial(true);
        FWatermarkSource = picture;
        FEngine->FWatermarkFile = CopyWatermarkToTemp(picture);
    }
    OpenImageDir = QFileInfo(picture).absolutePath();
}

std::string TMainForm::CopyWatermarkToTemp(const QString& picture) {
    std::string copy;
    try {
        copy = MakeTempFileName(".png");
    } catch (const std::exception& error) {
        PlatformLog(std::string("no copy of the watermark picture: ") + error.what());
        return {};
    }
    FTempFiles.push_back(copy);
    const QString target = QString::fromStdString(copy);
    QFile::remove(target);
    if (QFile::copy(picture, target)) return copy;
    PlatformLog("cannot copy the watermark picture " + picture.toStdString());
    return {};
}

void TMainForm::DeleteTempFiles() {
    for (const std::string& file : FTempFiles)
        QFile::remove(QString::fromStdString(file));
    FTempFiles.clear();
}

void TMainForm::ClipBtnClick() {
    std::optional<TFileItem> file;
    {
        TReadLock read(FLock);
        if (const TFileItem* selected = FEngine->SelectedFile()) file = *selected;
    }
    if (!file || !file->InfoLoaded || !ClipPlayerFactory) return;
    TVideoClipForm clip(this, ClipPlayerFactory());
    clip.ExePath = AddTrailingBackslash(FProgramFolder.toStdString());
    clip.SourceFile = file->SourceFile;
    clip.Mute = ClipMute;
    clip.Volume = ClipVolume;
    if (Find<QCheckBox>("TrimCheckBox")->isChecked()) {
        clip.StartMs = LastValidOf(Find<QLineEdit>("TrimBeginEdit"));
        clip.EndMs = LastValidOf(Find<QLineEdit>("TrimEndEdit"));
    }
    const int result = clip.exec();
    ClipMute = clip.Mute;
    ClipVolume = clip.Volume;
    if (result != 1) return;
    SetNumber(Find<QLineEdit>("TrimBeginEdit"), static_cast<int>(clip.StartMs));
    SetNumber(Find<QLineEdit>("TrimEndEdit"), static_cast<int>(clip.EndMs));
}

} // namespace rvn
