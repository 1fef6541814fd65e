/*
 * Builds the main window and takes it down again. The constructor makes the engine, then lets one
 * method per panel create its controls and store their pointers in the member structs that the
 * window's other methods work through. Tables such as EffectBoxes and RotationBoxes supply member
 * pointers, so one loop both creates a control and fills its member. Naming and connecting come
 * after the panels, then default settings go through the controls into the engine, and stored
 * settings are loaded over them. The idle timer starts last; the destructor stops it first and
 * ends the engine while the lock and the widgets still exist.
 */
#include "app/Main.h"

#include "app/AppHelpers.h"
#include "app/ClipVideo.h"

#include "controls/DropTarget.h"
#include "controls/EnhControls.h"
#include "controls/TB97.h"
#include "controls/TB97Ctls.h"
#include "controls/TB97Tlbr.h"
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
#include <QMenu>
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

// The items carry no data, so whoever reads such a list must go by an item's position or text.
// ChoiceList is the variant that stores a value with each item.
QComboBox* Combo(const QStringList& items) {
    auto* combo = new QComboBox;
    combo->addItems(items);
    return combo;
}

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString ChoiceText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The rows of a table of choices that the list offers, each holding its row's number.
template <typename Row, size_t N> QComboBox* ChoiceList(const std::array<Row, N>& rows) {
    // Rows without a label are skipped, so a position in the list is not an index into the table:
    // with three rows and no label on the second, the third row is item 1. The number stored as
    // item data is what identifies the choice.
    auto* combo = new QComboBox;
    for (const Row& row : rows)
        if (!row.Label.empty()) combo->addItem(ChoiceText(row.Label), static_cast<int>(StoredValue(row)));
    return combo;
}

// No validator is set, so the text can be empty or not a number, and code that reads the edit has
// to cope with that.
QLineEdit* NumberEdit(int width = 48) {
    auto* edit = new QLineEdit;
    edit->setFixedWidth(width);
    return edit;
}

// The range is set here, before a caller sets a value, because a slider clamps its value to the
// range it has at that moment.
QSlider* TrackBar(int minimum, int maximum) {
    auto* bar = new TXPTrackBar;
    bar->setOrientation(Qt::Horizontal);
    bar->setRange(minimum, maximum);
    bar->setTickPosition(QSlider::TicksBelow);
    return bar;
}

// An up-down control whose text is the bitrate edit; its value keeps the last
// valid number while the text is being typed.
QSpinBox* UpDown(QLineEdit*& edit, int minimum, int maximum) {
    // The edit handed back is the spin box's own inner line edit. It belongs to the spin box, so
    // it must not be placed in a layout or deleted on its own.
    auto* upDown = new QSpinBox;
    upDown->setRange(minimum, maximum);
    upDown->setKeyboardTracking(true);
    upDown->setFixedWidth(72);
    edit = upDown->findChild<QLineEdit*>();
    return upDown;
}

QLabel* Caption(const QString& text) {
    return new QLabel(text);
}

// The width of the source information and of the size bars below it.
constexpr int SidePanelWidth = 300;

// The titles, the widths below and the texts of FileRowTexts share one column order.
// CreateFilesPanel indexes the widths by title number, so a tenth title needs a tenth width.
const QStringList ColumnTitles = {
    "File Name",        "Time",   "File Size", "Result File Size", "Compression Ratio", "File Path",
    "Result Path/Name", "Status", "Comment"};
constexpr int ColumnWidths[] = {170, 64, 72, 110, 125, 200, 220, 90, 200};

} // namespace

// FStartDir is taken here because the command line is only worked off on a later idle pass, and
// relative names must still refer to the folder that was current at the start.
TMainForm::TMainForm(const QString& programFolder, const QStringList& commandLine, QWidget* parent)
    : QMainWindow(parent),
      FProgramFolder(programFolder.isEmpty() ? QString::fromStdString(ExecutableDir()) : programFolder),
      FStartDir(QDir::currentPath()), FCommandLine(commandLine), FCommandLinePending(!commandLine.isEmpty()) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8(ProductName) + QStringLiteral(" 2019"));
    // The engine works under the form's own FLock, which is why the lock must outlive it. It has
    // to exist before the first SetParams below.
    FEngine = std::make_unique<TComprEngine>(FLock, FProgramFolder.toStdString());
    // This is a default that can be replaced after construction, for instance by a test.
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
    // Extra height goes to the file list, while the lower part with the settings keeps its height.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    hostLayout->addWidget(splitter, 1);
    // The menus and the toolbar share these commands, so the commands are made before both.
    CreateActions();
    CreateMenus();
    CreateToolbar(host);
    // The splitter is already in the layout; index 0 puts the dock above it.
    hostLayout->insertWidget(0, TopDock);
    auto* progressLine = new QHBoxLayout;
    progressLine->setContentsMargins(4, 2, 4, 2);
    ProgressBar = new QProgressBar;
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setFixedHeight(16);
    TimeLabel = new QLabel;
    TimeLabel->setMinimumWidth(300);
    progressLine->addWidget(ProgressBar, 1);
    progressLine->addWidget(TimeLabel);
    hostLayout->addLayout(progressLine);
    CreateStatusBar();
    // Naming reaches through the member pointers, so it waits until the last of the window's own
    // controls, the status bar, has been made.
    NameFormControls();
    ConnectSettings();
    ScanProfiles();
    // The defaults are shown and then read back, so FProfileParams and the engine start with
    // exactly the record that the controls give, not with one that the controls might express
    // differently.
    ShowParamsInControls(DefaultComprParams());
    FProfileParams = ReadParamsFromControls();
    {
        // The engine's settings are changed under the write lock. The block releases the lock
        // before the rest of the construction runs.
        TWriteLock write(FLock);
        FEngine->SetParams(FProfileParams);
    }
    // The method visits the child widgets that exist at the time of the call, so it has to follow
    // the creation of the panels.
    ApplyUIFont();
    FXPMenu = new TXPMenu(this);
    FXPMenu->SetFont(GetUiMessageFont());
    FXPMenu->SetActive(true);
    // The designed place: the middle of the primary screen.
    setMinimumSize(MinWindowSize);
    resize(980, 700);
    // On an available area of 1920 x 1040 at the origin, the centres are (959, 519) and (489,
    // 349), which puts the window at (470, 170). Without a primary screen the window is not moved.
    // This happens before LoadSettings so that the default place cannot overwrite a stored one.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    LoadSettings();
    ApplyPreferences();
    UpdateStatus(true);
    UpdateProgress();

    // Hand-offs from instances started later, and files dropped on the list.
    FTextCmd = Named(new TTextCmd(this), "TextCmd");
    // The text passed to the handler is ignored; the words are taken from the object's Lines,
    // which keeps them apart and in order.
    FTextCmd->OnChange = [this](const QString&) { ReceiveCommandLine(FTextCmd->Lines()); };
    FDropTarget = new TDropFileTarget(this);
    FDropTarget->Dragtypes = dtCopy;
    // The handler uses none of its arguments and takes the dropped names from the target's Files.
    // It is set before Register, so the first drop already finds it.
    FDropTarget->OnDrop = [this](TDropTarget&, Qt::KeyboardModifiers, const QPoint&, int&) {
        DropFiles(FDropTarget->Files);
    };
    FDropTarget->Register(FilesList);

    // A timer fires from the event loop, so the first idle pass cannot run before the constructor
    // has returned control to that loop.
    FIdleTimer = new QTimer(this);
    FIdleTimer->setInterval(30);
    connect(FIdleTimer, &QTimer::timeout, this, &TMainForm::AppIdle);
    FIdleTimer->start();
}

// The order matters. The timer stops first so that no idle pass meets a half-closed window, and
// the settings are saved while the controls and the engine can still be read. The drop target is
// released while the list it was registered on is alive.
TMainForm::~TMainForm() {
    FIdleTimer->stop();
    SaveSettings();
    SystemCritical().SetIsCritical(false);
    FDropTarget->Unregister();
    // The widgets outlive the engine; what they signal on their way out must
    // not reach it.
    for (QWidget* widget : findChildren<QWidget*>())
        widget->blockSignals(true);
    // The engine is ended explicitly here, with FLock and the other members still intact. The
    // child widgets go later still, in the base class's destructor.
    FEngine.reset();
    // FDrainFirst is -1 when no files are being added. Otherwise the drain was cut short, and its
    // override cursor, which applies to the whole application, has to be taken back here.
    if (FDrainFirst >= 0) QApplication::restoreOverrideCursor();
    // The temporary watermark pictures go last, when the engine that might use them is gone.
    DeleteTempFiles();
}

// Check boxes and radio buttons take the interface font's family and size; other kinds of widgets
// except labels are left alone. Each font starts as a copy of the widget's own, so bold or italic
// survives.
void TMainForm::ApplyUIFont() {
    const QFont& ui = GetUiMessageFont();
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
            QFont font = widget->font();
            font.setFamily(ui.family());
            font.setPointSizeF(ui.pointSizeF());
            widget->setFont(font);
        } else if (qobject_cast<QLabel*>(widget)) {
            // With a 10 point interface font, a 9 point label becomes 10 and a 7 point label stays
            // at 7. A font sized in pixels reports -1 points and so keeps its size too.
            QFont font = widget->font();
            font.setFamily(ui.family());
            // Small labels keep their designed size.
            if (font.pointSizeF() >= 8) font.setPointSizeF(ui.pointSizeF());
            widget->setFont(font);
        }
    }
}

// If the list has shrunk below MinListHeight, the window grows by the difference: a list of 45
// pixels in a window 500 high makes it 515. That resize brings a further event, which ends the
// matter once the list is 60 high. Maximized, minimized and full-screen windows are left alone,
// since their size is not the window's own to choose.
void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
    // The list keeps its designed minimum height.
    if (FilesList && FilesList->isVisible() && FilesList->height() < MinListHeight)
        resize(width(), height() + MinListHeight - FilesList->height());
}

QWidget* TMainForm::CreateFilesPanel() {
    FilesList = new QTreeWidget;
    FilesList->setColumnCount(ColumnTitles.size());
    FilesList->setHeaderLabels(ColumnTitles);
    FilesList->setRootIsDecorated(false);
    // The view measures one row and uses that height for the rest, which holds only while the rows
    // are alike. A row with a taller icon or two lines of text would be cut.
    FilesList->setUniformRowHeights(true);
    FilesList->setAlternatingRowColors(true);
    FilesList->setSelectionMode(QAbstractItemView::SingleSelection);
    FilesList->setMinimumHeight(MinListHeight);
    for (int column = 0; column < ColumnTitles.size(); ++column)
        FilesList->setColumnWidth(column, ColumnWidths[column]);
    // The mouse events of an item view arrive at its viewport, so a filter on the list itself
    // would miss the clicks.
    FilesList->viewport()->installEventFilter(this);
    connect(FilesList, &QTreeWidget::itemSelectionChanged, this, &TMainForm::FilesListSelectItem);
    // This policy is what makes the list emit customContextMenuRequested. The position it passes
    // is in viewport coordinates.
    FilesList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FilesList, &QWidget::customContextMenuRequested, this, &TMainForm::FilesListContextMenu);
    return FilesList;
}

QWidget* TMainForm::CreateSourceInfoPanel() {
    SrcInfoPageControl = new QTabWidget;
    SrcInfoPageControl->setFixedWidth(SidePanelWidth);
    auto* info = Named(new QWidget, "SrcInfoPage");
    auto* form = new QFormLayout(info);
    using L = TSourceInfoLabels;
    // The rows stand in the order of SourceInfoTexts, so a new value needs the same place in both.
    const std::pair<QLabel * L::*, QString> rows[] = {
        {&L::SrcFormatLabel, tr("Format:")},
        {&L::SrcDurationLabel, tr("Duration:")},
        {&L::SrcSizeInfoLabel, tr("File size:")},
        {&L::SrcVideoCodecLabel, tr("Video codec:")},
        {&L::SrcVideoBitrateLabel, tr("Video bitrate:")},
        {&L::SrcFrameLabel, tr("Frame:")},
        {&L::SrcAudioCodecLabel, tr("Audio codec:")},
        {&L::SrcAudioBitrateLabel, tr("Audio bitrate:")},
        {&L::SrcChannelsLabel, tr("Audio:")},
    };
    for (const auto& [member, caption] : rows) {
        // One new label goes to both the struct's member and the local pointer, so the loop fills
        // SourceInfo as it builds the form.
        auto* value = SourceInfo.*member = new QLabel;
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption, value);
    }
    SrcInfoPageControl->addTab(info, tr("Source File"));
    NameControls(SourceInfo);
    return SrcInfoPageControl;
}

QWidget* TMainForm::CreateResultsPage() {
    // The bars are placed by ResultsPageResize, in pixels.
    ResultsPage = new QWidget;
    // The page is 158 pixels high: the group's 150 and 8 more, as the group starts 6 pixels down.
    ResultsPage->setFixedHeight(SizeGroupHeight + 8);
    // The filter lets the window see the page's resize events; without it the bars would not
    // follow a change of size, because no layout manages them.
    ResultsPage->installEventFilter(this);
    TSizeBarControls& bars = SizeBars;
    auto* group = bars.FileSizeGroup = new QGroupBox(tr(" Source and Result File Size "), ResultsPage);
    group->move(6, 6);
    auto* frame = bars.FileSizeShape = new QFrame(group);
    frame->setFrameShape(QFrame::Box);
    frame->setStyleSheet(QStringLiteral("border: 1px solid #a0a0a0;"));
    using B = TSizeBarControls;
    // Sibling widgets stack in the order they are made. The grey lines therefore lie under the
    // bars, and the finished part of the result lies over the result bar, so reordering the table
    // changes what is covered.
    const std::pair<QFrame * B::*, const char*> shapes[] = {
        {&B::FileSizeShapeV1, "#c8c8c8"}, {&B::FileSizeShapeV2, "#c8c8c8"},
        {&B::FileSizeShapeV3, "#c8c8c8"}, {&B::SrcSizeShape, "#3c78c8"},
        {&B::ResSizeShape, "#46a046"},    {&B::ResSizeDoneShape, "#1e6e1e"}};
    for (const auto& [member, colour] : shapes) {
        auto* shape = bars.*member = new QFrame(group);
        shape->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(colour)));
    }
    bars.SrcSizeCaption = new QLabel(tr("Source file:"), group);
    bars.SrcSizeLabel = new QLabel(group);
    bars.ResSizeCaption = new QLabel(tr("Resulting file:"), group);
    bars.ResSizeLabel = new QLabel(group);
    bars.ResultEstimatedLabel = new QLabel(tr("* estimated size"), group);
    NameControls(SizeBars);
    return ResultsPage;
}

QWidget* TMainForm::CreateSettingsPanel() {
    auto* pages = Named(new QTabWidget, "SettingsPageControl");
    // A single ampersand in a tab title marks a shortcut letter; the doubled one shows as "&".
    pages->addTab(CreateVideoAudioPage(), tr("Video && Audio"));
    pages->addTab(CreateEffectsPage(), tr("Effects && Editing"));
    // Where the results go and what follows the run.
    auto* output = Named(new QWidget, "OutputPage");
    auto* outputLayout = new QVBoxLayout(output);
    outputLayout->addWidget(CreateResultNameGroup());
    outputLayout->addStretch();
    pages->addTab(output, tr("Output"));
    // The pages fill different parts of Settings, so the naming waits until both have been built.
    // The result-name controls are a group of their own and are not covered by this call.
    NameControls(Settings);
    return pages;
}

// The grid has two pairs of columns, caption and control, and the control columns 1 and 3 share
// the spare width. The assignments inside the addWidget calls fill the members of Settings while
// the controls are being placed.
QWidget* TMainForm::CreateVideoAudioPage() {
    TSettingsControls& c = Settings;
    auto* page = Named(new QWidget, "SettingsPage");
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    grid->addWidget(Caption(tr("File format:")), 0, 0);
    grid->addWidget(c.FileFormatCombo = ChoiceList(Containers), 0, 1);
    grid->addWidget(Caption(tr("Video codec:")), 0, 2);
    grid->addWidget(c.VideoCodecCombo = ChoiceList(VideoCodecs), 0, 3);

    grid->addWidget(Caption(tr("Video bitrate:")), 1, 0);
    auto* bitrateRow = new QHBoxLayout;
    // The slider and the up-down control stand for the same number in kbit/s, so their ranges must
    // agree. UpDown also sets VideoBitrateEdit, through its reference parameter.
    bitrateRow->addWidget(c.VideoBitrateTrackBar = TrackBar(16, 1200), 1);
    bitrateRow->addWidget(c.VideoBitrateUpDown = UpDown(c.VideoBitrateEdit, 16, 1200));
    bitrateRow->addWidget(Caption(QString::fromStdString(LoadResString(TMsg::KbitPerSec))));
    grid->addLayout(bitrateRow, 1, 1, 1, 3);
    c.RecommendBitrateLabel = new QLabel;
    c.RecommendBitrateLabel->setStyleSheet(QStringLiteral("color: #005ab7;"));
    grid->addWidget(c.RecommendBitrateLabel, 2, 1, 1, 3);

    grid->addWidget(Caption(tr("Frame rate:")), 3, 0);
    grid->addWidget(c.VideoFPSCombo = Combo({"Original", "10", "15", "25", "30"}), 3, 1);
    grid->addWidget(Caption(tr("Frame size:")), 3, 2);
    grid->addWidget(c.FrameSizeCombo = Combo(FrameSizeItems()), 3, 3);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addStretch();
    sizeRow->addWidget(c.FrameWidthLabel = Caption(tr("Width:")));
    sizeRow->addWidget(c.FrameWidthEdit = NumberEdit());
    sizeRow->addWidget(c.FrameHeightLabel = Caption(tr("Height:")));
    // The spelling of this member is also the control's objectName, which tests and stored
    // settings use, so correcting it would change that name as well.
    sizeRow->addWidget(c.FrameHeigthEdit = NumberEdit());
    grid->addLayout(sizeRow, 4, 2, 1, 2);

    grid->addWidget(Caption(tr("Preset:")), 5, 0);
    grid->addWidget(c.VideoPresetCombo = ChoiceList(VideoPresets), 5, 1);
    grid->addWidget(Caption(tr("Pixel format:")), 5, 2);
    grid->addWidget(c.PixelFormatCombo = ChoiceList(PixelFormats), 5, 3);
    auto* checks = new QHBoxLayout;
    for (size_t i = 0; i < std::size(SwitchBoxes); ++i) {
        const TSwitchBox& row = SwitchBoxes[i];
        auto* box = c.Switches[i] = new QCheckBox(tr(row.Caption));
        // The switches are an array outside RVN_SETTINGS_CONTROLS, so NameControls does not reach
        // them and they get their names here.
        box->setObjectName(QString::fromLatin1(row.Key->Name) + QLatin1String("CheckBox"));
        checks->addWidget(box);
    }
    checks->addStretch();
    grid->addLayout(checks, 6, 1, 1, 3);

    // The check box stays apart from the audio controls: it may be disabled
    // while they are enabled.
    auto* audio = Named(new QGroupBox, "AudioGroup");
    auto* audioGrid = new QGridLayout(audio);
    audioGrid->setColumnStretch(1, 1);
    audioGrid->setColumnStretch(3, 1);
    c.AudioCompressBox = new QCheckBox(tr("Compress audio"));
    audioGrid->addWidget(c.AudioCompressBox, 0, 0, 1, 4);
    audioGrid->addWidget(c.AudioCodecLabel = Caption(tr("Audio codec:")), 1, 0);
    audioGrid->addWidget(c.AudioCodecCombo = ChoiceList(AudioCodecs), 1, 1);
    audioGrid->addWidget(c.AudioChannelsLabel = Caption(tr("Channels:")), 1, 2);
    audioGrid->addWidget(c.AudioChannelsCombo = ChoiceList(AudioChannelChoices), 1, 3);
    audioGrid->addWidget(c.AudioBitrateLabel = Caption(tr("Audio bitrate:")), 2, 0);
    auto* audioRow = new QHBoxLayout;
    audioRow->addWidget(c.AudioBitrateTrackBar = TrackBar(8, 320), 1);
    audioRow->addWidget(c.AudioBitrateUpDown = UpDown(c.AudioBitrateEdit, 8, 320));
    audioRow->addWidget(Caption(QString::fromStdString(LoadResString(TMsg::KbitPerSec))));
    audioGrid->addLayout(audioRow, 2, 1, 1, 3);
    grid->addWidget(audio, 7, 0, 1, 4);

    grid->addWidget(Caption(tr("Profile:")), 8, 0);
    // The handler belongs to the derived class, so it is set through this pointer before the box
    // is stored as a plain QComboBox. The list is still empty here; the constructor's ScanProfiles
    // fills it first.
    auto* profiles = new TDropDownComboBox;
    // The list follows the profile folders, which other programs may change.
    profiles->OnDropDown = [this] { ScanProfiles(); };
    grid->addWidget(c.ProfileCombo = profiles, 8, 1, 1, 3);
    // Row 9 is empty and takes the spare height, which keeps the rows above it together at the
    // top.
    grid->setRowStretch(9, 1);
    return page;
}

QWidget* TMainForm::CreateEffectsPage() {
    TSettingsControls& c = Settings;
    auto* page = Named(new QWidget, "EffectsPage");
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(1, 1);
    // This counter runs through the whole page, so entries added to the tables push the later rows
    // down by themselves.
    int row = 0;
    for (const TEffectBox& effect : EffectBoxes) {
        const TProfileKey& key = *effect.Key;
        grid->addWidget(c.*effect.Box = new QCheckBox(tr(effect.Caption)), row, 0);
        QSlider* bar = c.*effect.Bar = TrackBar(key.Min, key.Max);
        // The ticks depend on the key's maximum: 100 still gives a tick every 20, 101 gives one
        // every 32.
        bar->setTickInterval(key.Max > 100 ? 32 : 20);
        // The constructor connects the settings controls only later, so setting the default here
        // does not count as a change by the user.
        bar->setValue(key.Default);
        grid->addWidget(bar, row, 1, 1, 4);
        auto* reset = c.*effect.Reset = new QPushButton(tr("Reset"));
        reset->setToolTip(tr("Back to the normal value"));
        grid->addWidget(reset, row, 5);
        ++row;
    }

    auto* turns = new QHBoxLayout;
    // The captions are the labels of the rotation choices, looked up by value, so box and choice
    // cannot drift apart.
    for (const TRotationBox& rotation : RotationBoxes)
        turns->addWidget(c.*rotation.Box = new QCheckBox(ChoiceText(RotationOf(rotation.Value).Label)));
    turns->addStretch();
    grid->addLayout(turns, row++, 0, 1, 6);

    for (const TSidedBox& sided : SidedBoxes) {
        grid->addWidget(c.*sided.Box = new QCheckBox(tr(sided.Caption)), row, 0);
        auto* line = new QHBoxLayout;
        // These names follow the order of TSidedBox::Edits: left, right, top, bottom. Changing one
        // order alone would put a caption beside the wrong edit.
        const QString names[] = {tr("Left:"), tr("Right:"), tr("Top:"), tr("Bottom:")};
        for (int side = 0; side < 4; ++side) {
            line->addWidget(Caption(names[side]));
            line->addWidget(c.*sided.Edits[side] = NumberEdit());
        }
        line->addStretch();
        grid->addLayout(line, row++, 1, 1, 5);
    }

    // The box uses the row without advancing it; the addLayout that ends the group does that, so
    // box and edits share one line. The watermark group works the same way.
    grid->addWidget(c.TrimCheckBox = new QCheckBox(tr("Trim")), row, 0);
    auto* trim = new QHBoxLayout;
    trim->addWidget(Caption(tr("Begin, ms:")));
    trim->addWidget(c.TrimBeginEdit = NumberEdit(80));
    trim->addWidget(Caption(tr("End, ms:")));
    trim->addWidget(c.TrimEndEdit = NumberEdit(80));
    c.ClipBtn = new QPushButton(tr("Select a part..."));
    c.ClipBtn->setToolTip(tr("Choose the part of the video to keep"));
    trim->addWidget(c.ClipBtn);
    trim->addStretch();
    grid->addLayout(trim, row++, 1, 1, 5);

    grid->addWidget(c.WatermarkCheckBox = new QCheckBox(tr("Watermark")), row, 0);
    auto* mark = new QHBoxLayout;
    mark->addWidget(c.WatermarkLabelX = Caption(tr("X:")));
    mark->addWidget(c.WatermarkEditX = NumberEdit());
    mark->addWidget(c.WatermarkLabelY = Caption(tr("Y:")));
    mark->addWidget(c.WatermarkEditY = NumberEdit());
    mark->addStretch();
    grid->addLayout(mark, row++, 1, 1, 5);
    // By now row is the first unused one: five effects, the rotations, crop, pad, trim and
    // watermark fill rows 0 to 9, so the empty row 10 takes the spare height.
    grid->setRowStretch(row, 1);
    return page;
}

// Each line defines the NameControls overload for one struct from the list that also declares its
// members, so a control added to the list is named without further code. The struct and the list
// on a line must belong together.
RVN_DEFINE_NAME_CONTROLS(TSettingsControls, RVN_SETTINGS_CONTROLS)
RVN_DEFINE_NAME_CONTROLS(TResultNameControls, RVN_RESULT_NAME_CONTROLS)
RVN_DEFINE_NAME_CONTROLS(TSizeBarControls, RVN_SIZE_BAR_CONTROLS)
RVN_DEFINE_NAME_CONTROLS(TSourceInfoLabels, RVN_SOURCE_INFO_LABELS)
RVN_DEFINE_NAME_CONTROLS(TMainActions, RVN_MAIN_ACTIONS)
RVN_DEFINE_NAME_CONTROLS(TMainMenuItems, RVN_MAIN_MENU_ITEMS)

void TMainForm::NameFormControls() {
    // The alias gives the form the same name that the groups' NameControls parameters have, so
    // that RVN_NAME_CONTROL can be applied to the window's own members too.
    TMainForm& controls = *this;
    RVN_MAIN_FORM_CONTROLS(RVN_NAME_CONTROL)
}

} // namespace rvn
