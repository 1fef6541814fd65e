#include "app/Main.h"

#include "app/AppHelpers.h"
#include "app/ClipVideo.h"

#include "controls/DropTarget.h"
#include "controls/EnhControls.h"
#include "controls/TB97.h"
#include "controls/UiFont.h"
#include "controls/XPMenu.h"
#include "controls/XPTrackBar.h"
#include "engine/StrRes.h"
#include "engine/SystemCriticalApp.h"
#include "platform/DynLib.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace rvn {

namespace {

QComboBox* Combo(const char* name, const QStringList& items) {
    auto* combo = Named(new QComboBox, name);
    combo->addItems(items);
    return combo;
}

QString ChoiceText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The rows of a table of choices that the list offers, each holding its row's number.
template <typename Row, size_t N> QComboBox* ChoiceList(const char* name, const std::array<Row, N>& rows) {
    auto* combo = Named(new QComboBox, name);
    for (const Row& row : rows)
        if (!row.Label.empty()) combo->addItem(ChoiceText(row.Label), static_cast<int>(StoredValue(row)));
    return combo;
}

QLineEdit* NumberEdit(const char* name, int width = 48) {
    auto* edit = Named(new QLineEdit, name);
    edit->setFixedWidth(width);
    return edit;
}

QSlider* TrackBar(const char* name, int minimum, int maximum) {
    auto* bar = Named(new TXPTrackBar, name);
    bar->setOrientation(Qt::Horizontal);
    bar->setRange(minimum, maximum);
    bar->setTickPosition(QSlider::TicksBelow);
    return bar;
}

// An up-down control whose text is the bitrate edit; its value keeps the last
// valid number while the text is being typed.
QSpinBox* UpDown(const char* name, const char* editName, QLineEdit*& edit, int minimum, int maximum) {
    auto* upDown = Named(new QSpinBox, name);
    upDown->setRange(minimum, maximum);
    upDown->setKeyboardTracking(true);
    upDown->setFixedWidth(72);
    edit = Named(upDown->findChild<QLineEdit*>(), editName);
    return upDown;
}

QLabel* Caption(const QString& text) {
    return new QLabel(text);
}

QLabel* Caption(const QString& text, const char* name) {
    return Named(new QLabel(text), name);
}

// The width of the source information and of the size bars below it.
constexpr int SidePanelWidth = 300;

const QStringList ColumnTitles = {
    "File Name",        "Time",   "File Size", "Result File Size", "Compression Ratio", "File Path",
    "Result Path/Name", "Status", "Comment"};
constexpr int ColumnWidths[] = {170, 64, 72, 110, 125, 200, 220, 90, 200};

} // namespace

TMainForm::TMainForm(const QString& programFolder, const QStringList& commandLine, QWidget* parent)
    : QMainWindow(parent),
      FProgramFolder(programFolder.isEmpty() ? QString::fromStdString(ExecutableDir()) : programFolder),
      FStartDir(QDir::currentPath()), FCommandLine(commandLine), FCommandLinePending(!commandLine.isEmpty()) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8(ProductName) + QStringLiteral(" 2019"));
    FEngine = std::make_unique<TComprEngine>(FLock, FProgramFolder.toStdString());
    ClipPlayerFactory = MakeClipPlayer;

    auto* host = Named(new QWidget, "MainPanel");
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    setCentralWidget(host);
    auto* splitter = Named(new QSplitter(Qt::Vertical), "MainSplitter");
    splitter->addWidget(CreateFilesPanel());
    auto* bottom = new QWidget;
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(4, 0, 4, 4);
    // The source information above the size bars, both in view while the
    // settings change; the source information may be hidden on its own, and
    // the column keeps its width for the size bars.
    auto* side = Named(new QWidget, "SidePanel");
    side->setFixedWidth(SidePanelWidth);
    auto* left = new QVBoxLayout(side);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(CreateSourceInfoPanel());
    left->addWidget(CreateResultsPage());
    left->addStretch();
    bottomLayout->addWidget(side);
    bottomLayout->addWidget(CreateSettingsPanel(), 1);
    splitter->addWidget(bottom);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    hostLayout->addWidget(splitter, 1);
    CreateActions();
    CreateMenus();
    CreateToolbar(host);
    hostLayout->insertWidget(0, TopDock);
    auto* progressLine = new QHBoxLayout;
    progressLine->setContentsMargins(4, 2, 4, 2);
    ProgressBar = Named(new QProgressBar, "ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setFixedHeight(16);
    TimeLabel = Named(new QLabel, "TimeLabel");
    TimeLabel->setMinimumWidth(300);
    progressLine->addWidget(ProgressBar, 1);
    progressLine->addWidget(TimeLabel);
    hostLayout->addLayout(progressLine);
    CreateStatusBar();
    ConnectSettings();
    ScanProfiles();
    ShowParamsInControls(DefaultComprParams());
    FProfileParams = ReadParamsFromControls();
    {
        TWriteLock write(FLock);
        FEngine->SetParams(FProfileParams);
    }
    ApplyUIFont();
    FXPMenu = new TXPMenu(this);
    FXPMenu->SetFont(GetUiMessageFont());
    FXPMenu->SetActive(true);
    // The designed place: the middle of the primary screen.
    setMinimumSize(MinWindowSize);
    resize(980, 700);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    LoadSettings();
    ApplyPreferences();
    UpdateStatus(true);
    UpdateProgress();

    // Hand-offs from instances started later, and files dropped on the list.
    FTextCmd = Named(new TTextCmd(this), "TextCmd");
    FTextCmd->OnChange = [this](const QString&) { ReceiveCommandLine(FTextCmd->Lines()); };
    FDropTarget = new TDropFileTarget(this);
    FDropTarget->Dragtypes = dtCopy;
    FDropTarget->OnDrop = [this](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) {
        DropFiles(FDropTarget->Files);
    };
    FDropTarget->Register(FilesList);

    FIdleTimer = new QTimer(this);
    FIdleTimer->setInterval(30);
    connect(FIdleTimer, &QTimer::timeout, this, &TMainForm::AppIdle);
    FIdleTimer->start();
}

TMainForm::~TMainForm() {
    FIdleTimer->stop();
    SaveSettings();
    SystemCritical().SetIsCritical(false);
    FDropTarget->Unregister();
    // The widgets outlive the engine; what they signal on their way out must
    // not reach it.
    for (QWidget* widget : findChildren<QWidget*>())
        widget->blockSignals(true);
    FEngine.reset();
    if (FDrainFirst >= 0) QApplication::restoreOverrideCursor();
    DeleteTempFiles();
}

void TMainForm::ApplyUIFont() {
    const QFont& ui = GetUiMessageFont();
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
            QFont font = widget->font();
            font.setFamily(ui.family());
            font.setPointSizeF(ui.pointSizeF());
            widget->setFont(font);
        } else if (qobject_cast<QLabel*>(widget)) {
            QFont font = widget->font();
            font.setFamily(ui.family());
            // Small labels keep their designed size.
            if (font.pointSizeF() >= 8) font.setPointSizeF(ui.pointSizeF());
            widget->setFont(font);
        }
    }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
    // The list keeps its designed minimum height.
    if (FilesList && FilesList->isVisible() && FilesList->height() < MinListHeight)
        resize(width(), height() + MinListHeight - FilesList->height());
}

QWidget* TMainForm::CreateFilesPanel() {
    FilesList = Named(new QTreeWidget, "FilesList");
    FilesList->setColumnCount(ColumnTitles.size());
    FilesList->setHeaderLabels(ColumnTitles);
    FilesList->setRootIsDecorated(false);
    FilesList->setUniformRowHeights(true);
    FilesList->setAlternatingRowColors(true);
    FilesList->setSelectionMode(QAbstractItemView::SingleSelection);
    FilesList->setMinimumHeight(MinListHeight);
    for (int column = 0; column < ColumnTitles.size(); ++column)
        FilesList->setColumnWidth(column, ColumnWidths[column]);
    FilesList->viewport()->installEventFilter(this);
    connect(FilesList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::FilesListSelectItem);
    FilesList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FilesList, &QWidget::customContextMenuRequested, this, &TMainForm::FilesListContextMenu);
    return FilesList;
}

QWidget* TMainForm::CreateSourceInfoPanel() {
    SrcInfoPageControl = Named(new QTabWidget, "SrcInfoPageControl");
    SrcInfoPageControl->setFixedWidth(SidePanelWidth);
    auto* info = Named(new QWidget, "SrcInfoPage");
    auto* form = new QFormLayout(info);
    using L = TSourceInfoLabels;
    const std::tuple<QLabel * L::*, const char*, QString> rows[] = {
        {&L::SrcFormatLabel, "SrcFormatLabel", tr("Format:")},
        {&L::SrcDurationLabel, "SrcDurationLabel", tr("Duration:")},
        {&L::SrcSizeInfoLabel, "SrcSizeInfoLabel", tr("File size:")},
        {&L::SrcVideoCodecLabel, "SrcVideoCodecLabel", tr("Video codec:")},
        {&L::SrcVideoBitrateLabel, "SrcVideoBitrateLabel", tr("Video bitrate:")},
        {&L::SrcFrameLabel, "SrcFrameLabel", tr("Frame:")},
        {&L::SrcAudioCodecLabel, "SrcAudioCodecLabel", tr("Audio codec:")},
        {&L::SrcAudioBitrateLabel, "SrcAudioBitrateLabel", tr("Audio bitrate:")},
        {&L::SrcChannelsLabel, "SrcChannelsLabel", tr("Audio:")},
    };
    for (const auto& [member, name, caption] : rows) {
        auto* value = SourceInfo.*member = Named(new QLabel, name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption, value);
    }
    SrcInfoPageControl->addTab(info, tr("Source File"));
    return SrcInfoPageControl;
}

QWidget* TMainForm::CreateResultsPage() {
    // The bars are placed by ResultsPageResize, in pixels.
    ResultsPage = Named(new QWidget, "ResultsPage");
    ResultsPage->setFixedHeight(SizeGroupHeight + 8);
    ResultsPage->installEventFilter(this);
    TSizeBarControls& bars = SizeBars;
    auto* group = bars.FileSizeGroup =
        Named(new QGroupBox(tr(" Source and Result File Size "), ResultsPage), "FileSizeGroup");
    group->move(6, 6);
    auto* frame = bars.FileSizeShape = Named(new QFrame(group), "FileSizeShape");
    frame->setFrameShape(QFrame::Box);
    frame->setStyleSheet(QStringLiteral("#FileSizeShape { border: 1px solid #a0a0a0; }"));
    using B = TSizeBarControls;
    const std::tuple<QFrame * B::*, const char*, const char*> shapes[] = {
        {&B::FileSizeShapeV1, "FileSizeShapeV1", "#c8c8c8"},
        {&B::FileSizeShapeV2, "FileSizeShapeV2", "#c8c8c8"},
        {&B::FileSizeShapeV3, "FileSizeShapeV3", "#c8c8c8"},
        {&B::SrcSizeShape, "SrcSizeShape", "#3c78c8"},
        {&B::ResSizeShape, "ResSizeShape", "#46a046"},
        {&B::ResSizeDoneShape, "ResSizeDoneShape", "#1e6e1e"}};
    for (const auto& [member, name, colour] : shapes) {
        auto* shape = bars.*member = Named(new QFrame(group), name);
        shape->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(colour)));
    }
    bars.SrcSizeCaption = Named(new QLabel(tr("Source file:"), group), "SrcSizeCaption");
    bars.SrcSizeLabel = Named(new QLabel(group), "SrcSizeLabel");
    bars.ResSizeCaption = Named(new QLabel(tr("Resulting file:"), group), "ResSizeCaption");
    bars.ResSizeLabel = Named(new QLabel(group), "ResSizeLabel");
    bars.ResultEstimatedLabel = Named(new QLabel(tr("* estimated size"), group), "ResultEstimatedLabel");
    return ResultsPage;
}

QWidget* TMainForm::CreateSettingsPanel() {
    auto* pages = Named(new QTabWidget, "SettingsPageControl");
    pages->addTab(CreateVideoAudioPage(), tr("Video && Audio"));
    pages->addTab(CreateEffectsPage(), tr("Effects && Editing"));
    // Where the results go and what follows the run.
    auto* output = Named(new QWidget, "OutputPage");
    auto* outputLayout = new QVBoxLayout(output);
    outputLayout->addWidget(CreateResultNameGroup());
    outputLayout->addStretch();
    pages->addTab(output, tr("Output"));
    return pages;
}

QWidget* TMainForm::CreateVideoAudioPage() {
    TSettingsControls& c = Settings;
    auto* page = Named(new QWidget, "SettingsPage");
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    grid->addWidget(Caption(tr("File format:")), 0, 0);
    grid->addWidget(c.FileFormatCombo = ChoiceList("FileFormatCombo", Containers), 0, 1);
    grid->addWidget(Caption(tr("Video codec:")), 0, 2);
    grid->addWidget(c.VideoCodecCombo = ChoiceList("VideoCodecCombo", VideoCodecs), 0, 3);

    grid->addWidget(Caption(tr("Video bitrate:")), 1, 0);
    auto* bitrateRow = new QHBoxLayout;
    bitrateRow->addWidget(c.VideoBitrateTrackBar = TrackBar("VideoBitrateTrackBar", 16, 1200), 1);
    bitrateRow->addWidget(c.VideoBitrateUpDown =
                              UpDown("VideoBitrateUpDown", "VideoBitrateEdit", c.VideoBitrateEdit, 16, 1200));
    bitrateRow->addWidget(Caption(QString::fromStdString(LoadResString(TMsg::KbitPerSec))));
    grid->addLayout(bitrateRow, 1, 1, 1, 3);
    c.RecommendBitrateLabel = Named(new QLabel, "RecommendBitrateLabel");
    c.RecommendBitrateLabel->setStyleSheet(QStringLiteral("color: #005ab7;"));
    grid->addWidget(c.RecommendBitrateLabel, 2, 1, 1, 3);

    grid->addWidget(Caption(tr("Frame rate:")), 3, 0);
    grid->addWidget(c.VideoFPSCombo = Combo("VideoFPSCombo", {"Original", "10", "15", "25", "30"}), 3, 1);
    grid->addWidget(Caption(tr("Frame size:")), 3, 2);
    grid->addWidget(c.FrameSizeCombo = Combo("FrameSizeCombo", FrameSizeItems()), 3, 3);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addStretch();
    sizeRow->addWidget(c.FrameWidthLabel = Caption(tr("Width:"), "FrameWidthLabel"));
    sizeRow->addWidget(c.FrameWidthEdit = NumberEdit("FrameWidthEdit"));
    sizeRow->addWidget(c.FrameHeightLabel = Caption(tr("Height:"), "FrameHeightLabel"));
    sizeRow->addWidget(c.FrameHeigthEdit = NumberEdit("FrameHeigthEdit"));
    grid->addLayout(sizeRow, 4, 2, 1, 2);

    grid->addWidget(Caption(tr("Preset:")), 5, 0);
    grid->addWidget(c.VideoPresetCombo = ChoiceList("VideoPresetCombo", VideoPresets), 5, 1);
    grid->addWidget(Caption(tr("Pixel format:")), 5, 2);
    grid->addWidget(c.PixelFormatCombo = ChoiceList("PixelFormatCombo", PixelFormats), 5, 3);
    auto* checks = new QHBoxLayout;
    c.FastStartCheckBox =
        Named(new QCheckBox(tr("Fast start (index at the beginning)")), "FastStartCheckBox");
    c.DeinterlaceCheckBox = Named(new QCheckBox(tr("Deinterlace")), "DeinterlaceCheckBox");
    checks->addWidget(c.FastStartCheckBox);
    checks->addWidget(c.DeinterlaceCheckBox);
    checks->addStretch();
    grid->addLayout(checks, 6, 1, 1, 3);

    // The check box stays apart from the audio controls: it may be disabled
    // while they are enabled.
    auto* audio = Named(new QGroupBox, "AudioGroup");
    auto* audioGrid = new QGridLayout(audio);
    audioGrid->setColumnStretch(1, 1);
    audioGrid->setColumnStretch(3, 1);
    c.AudioCompressBox = Named(new QCheckBox(tr("Compress audio")), "AudioCompressBox");
    audioGrid->addWidget(c.AudioCompressBox, 0, 0, 1, 4);
    audioGrid->addWidget(c.AudioCodecLabel = Caption(tr("Audio codec:"), "AudioCodecLabel"), 1, 0);
    audioGrid->addWidget(c.AudioCodecCombo = ChoiceList("AudioCodecCombo", AudioCodecs), 1, 1);
    audioGrid->addWidget(c.AudioChannelsLabel = Caption(tr("Channels:"), "AudioChannelsLabel"), 1, 2);
    audioGrid->addWidget(c.AudioChannelsCombo = ChoiceList("AudioChannelsCombo", AudioChannelChoices), 1, 3);
    audioGrid->addWidget(c.AudioBitrateLabel = Caption(tr("Audio bitrate:"), "AudioBitrateLabel"), 2, 0);
    auto* audioRow = new QHBoxLayout;
    audioRow->addWidget(c.AudioBitrateTrackBar = TrackBar("AudioBitrateTrackBar", 8, 320), 1);
    audioRow->addWidget(c.AudioBitrateUpDown =
                            UpDown("AudioBitrateUpDown", "AudioBitrateEdit", c.AudioBitrateEdit, 8, 320));
    audioRow->addWidget(Caption(QString::fromStdString(LoadResString(TMsg::KbitPerSec))));
    audioGrid->addLayout(audioRow, 2, 1, 1, 3);
    grid->addWidget(audio, 7, 0, 1, 4);

    grid->addWidget(Caption(tr("Profile:")), 8, 0);
    auto* profiles = Named(new TDropDownComboBox, "ProfileCombo");
    // The list follows the profile folders, which other programs may change.
    profiles->OnDropDown = [this] { ScanProfiles(); };
    grid->addWidget(c.ProfileCombo = profiles, 8, 1, 1, 3);
    grid->setRowStretch(9, 1);
    return page;
}

QWidget* TMainForm::CreateEffectsPage() {
    using S = TSettingsControls;
    TSettingsControls& c = Settings;
    auto* page = Named(new QWidget, "EffectsPage");
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(1, 1);
    struct TEffectSpec {
        QCheckBox* S::*box;
        const char* boxName;
        QString caption;
        QSlider* S::*bar;
        const char* barName;
        QPushButton* S::*reset;
        const char* resetName;
        int minimum, maximum;
    };
    const TEffectSpec effects[] = {
        {&S::BrightnessCheckBox, "BrightnessCheckBox", tr("Brightness"), &S::BrightnessTrackBar,
         "BrightnessTrackBar", &S::BrightnessResetBtn, "BrightnessResetBtn", -100, 100},
        {&S::ContrastCheckBox, "ContrastCheckBox", tr("Contrast"), &S::ContrastTrackBar, "ContrastTrackBar",
         &S::ContrastResetBtn, "ContrastResetBtn", -100, 100},
        {&S::SaturationCheckBox, "SaturationCheckBox", tr("Saturation"), &S::SaturationTrackBar,
         "SaturationTrackBar", &S::SaturationResetBtn, "SaturationResetBtn", -100, 100},
        {&S::SharpnessCheckBox, "SharpnessCheckBox", tr("Sharpness"), &S::SharpnessTrackBar,
         "SharpnessTrackBar", &S::SharpnessResetBtn, "SharpnessResetBtn", -100, 100},
        {&S::AdjVolCheckBox, "AdjVolCheckBox", tr("Volume"), &S::AdjVolTrackBar, "AdjVolTrackBar",
         &S::AdjVolResetBtn, "AdjVolResetBtn", 1, 511},
    };
    int row = 0;
    for (const TEffectSpec& effect : effects) {
        grid->addWidget(c.*effect.box = Named(new QCheckBox(effect.caption), effect.boxName), row, 0);
        QSlider* bar = c.*effect.bar = TrackBar(effect.barName, effect.minimum, effect.maximum);
        bar->setTickInterval(effect.maximum > 100 ? 32 : 20);
        bar->setValue(effect.maximum > 100 ? NormalVolume : 0);
        grid->addWidget(bar, row, 1, 1, 4);
        auto* reset = c.*effect.reset = Named(new QPushButton(tr("Reset")), effect.resetName);
        reset->setToolTip(tr("Back to the normal value"));
        grid->addWidget(reset, row, 5);
        ++row;
    }

    auto* turns = new QHBoxLayout;
    for (const TRotationBox& rotation : RotationBoxes)
        turns->addWidget(c.*rotation.Box = Named(new QCheckBox(ChoiceText(RotationOf(rotation.Value).Label)),
                                                 rotation.Name));
    turns->addStretch();
    grid->addLayout(turns, row++, 0, 1, 6);

    // Four-sided edits: crop and pad.
    struct TSidesSpec {
        QCheckBox* S::*box;
        const char* boxName;
        QString caption;
        std::array<QLineEdit * S::*, 4> edits;
        std::array<const char*, 4> editNames;
    };
    const TSidesSpec sides[] = {
        {&S::CropCheckBox,
         "CropCheckBox",
         tr("Crop"),
         {&S::CropLeftEdit, &S::CropRightEdit, &S::CropTopEdit, &S::CropBottomEdit},
         {"CropLeftEdit", "CropRightEdit", "CropTopEdit", "CropBottomEdit"}},
        {&S::PadCheckBox,
         "PadCheckBox",
         tr("Pad"),
         {&S::PadLeftEdit, &S::PadRightEdit, &S::PadTopEdit, &S::PadBottomEdit},
         {"PadLeftEdit", "PadRightEdit", "PadTopEdit", "PadBottomEdit"}},
    };
    for (const TSidesSpec& spec : sides) {
        grid->addWidget(c.*spec.box = Named(new QCheckBox(spec.caption), spec.boxName), row, 0);
        auto* line = new QHBoxLayout;
        const QString names[] = {tr("Left:"), tr("Right:"), tr("Top:"), tr("Bottom:")};
        for (int side = 0; side < 4; ++side) {
            line->addWidget(Caption(names[side]));
            line->addWidget(c.*spec.edits[side] = NumberEdit(spec.editNames[side]));
        }
        line->addStretch();
        grid->addLayout(line, row++, 1, 1, 5);
    }

    grid->addWidget(c.TrimCheckBox = Named(new QCheckBox(tr("Trim")), "TrimCheckBox"), row, 0);
    auto* trim = new QHBoxLayout;
    trim->addWidget(Caption(tr("Begin, ms:")));
    trim->addWidget(c.TrimBeginEdit = NumberEdit("TrimBeginEdit", 80));
    trim->addWidget(Caption(tr("End, ms:")));
    trim->addWidget(c.TrimEndEdit = NumberEdit("TrimEndEdit", 80));
    c.ClipBtn = Named(new QPushButton(tr("Select a part...")), "ClipBtn");
    c.ClipBtn->setToolTip(tr("Choose the part of the video to keep"));
    trim->addWidget(c.ClipBtn);
    trim->addStretch();
    grid->addLayout(trim, row++, 1, 1, 5);

    grid->addWidget(c.WatermarkCheckBox = Named(new QCheckBox(tr("Watermark")), "WatermarkCheckBox"), row, 0);
    auto* mark = new QHBoxLayout;
    mark->addWidget(c.WatermarkLabelX = Caption(tr("X:"), "WatermarkLabelX"));
    mark->addWidget(c.WatermarkEditX = NumberEdit("WatermarkEditX"));
    mark->addWidget(c.WatermarkLabelY = Caption(tr("Y:"), "WatermarkLabelY"));
    mark->addWidget(c.WatermarkEditY = NumberEdit("WatermarkEditY"));
    mark->addStretch();
    grid->addLayout(mark, row++, 1, 1, 5);
    grid->setRowStretch(row, 1);
    return page;
}

} // namespace rvn
