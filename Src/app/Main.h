#pragma once
// The main window: the list of video files with their source information and
// result sizes, the settings page that makes the compression settings, and the
// compression profiles. It owns the lock that it lends to the engine.
//
// Sources by topic: Main.cpp (construction and layout), MainFiles.cpp (file
// intake, the list, source information, size bars), MainSettings.cpp (the
// settings controls and the settings record), MainProfiles.cpp (profiles),
// MainCommands.cpp (the menus, toolbar and commands, the result-name group),
// MainStatus.cpp (polling the engine, the status line, the power action),
// MainStore.cpp (the window's own stored settings).

#include "app/Prefs.h"
#include "controls/ControlNames.h"
#include "engine/Engine.h"
#include "platform/SettingsStore.h"
#include "platform/Sync.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace rvn {

class TAction;
class TClipPlayer;
class TDock97;
class TDropFileTarget;
class TImageList;
class TMainStatusBar;
class TTextCmd;
class TToolbar97;
class TXPMenu;

// ---- What the window's parts compute, kept apart from the widgets

// The local file that a name of the intake stands for: "file:" addresses are
// read as URLs (percent-decoded, "+" kept) and give their path when their host
// is empty or "localhost"; other names are given back as they are. Empty for a
// "file:" address of another host.
QString LocalNameOf(const QString& name);
// Whether the name is an "http:" or "https:" address.
bool IsWebAddress(const QString& name);

// The status column's text of a file state.
QString StateName(TComprState state);
// The nine columns of a file's row.
QStringList FileRowTexts(const TFileItem& item);

// The source information panel's values, in the order of its labels: format,
// duration, size, video codec, video bitrate, frame, audio codec, audio
// bitrate, channels. All empty without a file; "Not supported" and blanks for a
// file that probing could not read.
QStringList SourceInfoTexts(const TFileItem* item);

// Tick interval of the video bitrate track bar for its maximum; 0 leaves the
// designed interval (maxima up to 1600).
int BitrateTickInterval(int maximum);

// The width of the result bar for a result of resultSize bytes against a
// source bar of sourceWidth pixels standing for sourceSize bytes: 0 for no
// result, the source bar's width when the source's size is unknown.
int ResultBarWidth(int sourceWidth, int64_t sourceSize, int64_t resultSize);

// The frame-size list: "Original", the listed sizes, "User defined...".
const QStringList& FrameSizeItems();
// The item of the frame-size list that shows width x height: 0 for 0 x 0, the
// listed size of exactly those numbers, else the last ("User defined...").
int FrameSizeItemOf(int width, int height);

// The recommended video bitrate range for a frame: k is 3 for H.264 in MP4 or
// FLV, else 4.
struct TBitrateRange {
    int Min = 0;
    int Max = 0;
};
TBitrateRange RecommendedBitrateRange(int width, int height, int k);

// ---- Status

// What the status line shows of the engine.
struct TStatusFacts {
    bool HasFiles = false;
    bool Running = false;
    bool Paused = false;
    bool StopRequest = false;
    TComprState Status = TComprState::None;
    int FilePercent = 0, TotalPercent = 0;
    int FileNumber = 0, QueuedCount = 0, SuccessCount = 0, FailedCount = 0;
    int ElapsedSec = 0, TotalSec = 0, RemainSec = 0;
    bool RunEnded = false; // a run has ended: its times are final
    QString Comment;       // the selected file's error text
};
struct TStatusView {
    QString Text;
    QColor Colour;
    int Progress = 0;
    QString Times; // empty: the time label keeps its text
};
TStatusView StatusViewOf(const TStatusFacts& facts);

// The commands that the engine's state allows.
struct TCommandStates {
    bool Compress = false, CompressAll = false, Close = false, CloseAll = false, PlayResult = false,
         Pause = false, Stop = false;
    bool operator==(const TCommandStates&) const = default;
};

// The stored window place is used only when it lies partly on one of the
// available screen areas and is at least the minimum size.
bool UsableWindowPlace(const QRect& place, const QSize& minimum, const QList<QRect>& screenAreas);

// The after-compression actions, in the order of DoPowerAction.
const QStringList& AfterCompressionItems();

// ---- Compression profiles

// Whether text can be a profile: at most 64 KiB that begin with the profile's
// first line (after a UTF-8 byte order mark, if any).
bool IsProfileText(std::string_view text);
// The text of a profile file (lines ending in CR LF) for the record;
// watermarkImage is the picture the watermark comes from.
std::string ProfileText(const TComprParams& params, const std::string& watermarkImage);
// A profile read from its text: every value checked against its range (a value
// outside it, missing or empty takes the key's default). LF line ends and a
// UTF-8 byte order mark are read as well.
struct TProfile {
    TComprParams Params;
    std::string WatermarkImage;
};
TProfile ParseProfile(const std::string& text);

// ---- The window's controls
//
// Each list X(Type, Name) declares a group of controls once: the members of its
// struct and the objectName of each (the name that tests and stored settings
// use) both come from it (RVN_CONTROL_MEMBER, NameControls).

// The settings pages ("Video & Audio", "Effects & Editing") and the profile list.
#define RVN_SETTINGS_CONTROLS(X)                                                                             \
    /* Video & Audio */                                                                                      \
    X(QComboBox, FileFormatCombo)                                                                            \
    X(QComboBox, VideoCodecCombo)                                                                            \
    X(QSlider, VideoBitrateTrackBar)                                                                         \
    X(QSpinBox, VideoBitrateUpDown)                                                                          \
    X(QLineEdit, VideoBitrateEdit)                                                                           \
    X(QLabel, RecommendBitrateLabel)                                                                         \
    X(QComboBox, VideoFPSCombo)                                                                              \
    X(QComboBox, FrameSizeCombo)                                                                             \
    X(QLabel, FrameWidthLabel)                                                                               \
    X(QLineEdit, FrameWidthEdit)                                                                             \
    X(QLabel, FrameHeightLabel)                                                                              \
    X(QLineEdit, FrameHeigthEdit)                                                                            \
    X(QComboBox, VideoPresetCombo)                                                                           \
    X(QComboBox, PixelFormatCombo)                                                                           \
    X(QCheckBox, AudioCompressBox)                                                                           \
    X(QLabel, AudioCodecLabel)                                                                               \
    X(QComboBox, AudioCodecCombo)                                                                            \
    X(QLabel, AudioChannelsLabel)                                                                            \
    X(QComboBox, AudioChannelsCombo)                                                                         \
    X(QLabel, AudioBitrateLabel)                                                                             \
    X(QSlider, AudioBitrateTrackBar)                                                                         \
    X(QSpinBox, AudioBitrateUpDown)                                                                          \
    X(QLineEdit, AudioBitrateEdit)                                                                           \
    X(QComboBox, ProfileCombo)                                                                               \
    /* Effects & Editing */                                                                                  \
    X(QCheckBox, BrightnessCheckBox)                                                                         \
    X(QSlider, BrightnessTrackBar)                                                                           \
    X(QPushButton, BrightnessResetBtn)                                                                       \
    X(QCheckBox, ContrastCheckBox)                                                                           \
    X(QSlider, ContrastTrackBar)                                                                             \
    X(QPushButton, ContrastResetBtn)                                                                         \
    X(QCheckBox, SaturationCheckBox)                                                                         \
    X(QSlider, SaturationTrackBar)                                                                           \
    X(QPushButton, SaturationResetBtn)                                                                       \
    X(QCheckBox, SharpnessCheckBox)                                                                          \
    X(QSlider, SharpnessTrackBar)                                                                            \
    X(QPushButton, SharpnessResetBtn)                                                                        \
    X(QCheckBox, AdjVolCheckBox)                                                                             \
    X(QSlider, AdjVolTrackBar)                                                                               \
    X(QPushButton, AdjVolResetBtn)                                                                           \
    X(QCheckBox, Rotate90LCheckBox)                                                                          \
    X(QCheckBox, Rotate90RCheckBox)                                                                          \
    X(QCheckBox, Rotate180CheckBox)                                                                          \
    X(QCheckBox, FlipVCheckBox)                                                                              \
    X(QCheckBox, FlipHCheckBox)                                                                              \
    X(QCheckBox, CropCheckBox)                                                                               \
    X(QLineEdit, CropLeftEdit)                                                                               \
    X(QLineEdit, CropRightEdit)                                                                              \
    X(QLineEdit, CropTopEdit)                                                                                \
    X(QLineEdit, CropBottomEdit)                                                                             \
    X(QCheckBox, PadCheckBox)                                                                                \
    X(QLineEdit, PadLeftEdit)                                                                                \
    X(QLineEdit, PadRightEdit)                                                                               \
    X(QLineEdit, PadTopEdit)                                                                                 \
    X(QLineEdit, PadBottomEdit)                                                                              \
    X(QCheckBox, TrimCheckBox)                                                                               \
    X(QLineEdit, TrimBeginEdit)                                                                              \
    X(QLineEdit, TrimEndEdit)                                                                                \
    X(QPushButton, ClipBtn)                                                                                  \
    X(QCheckBox, WatermarkCheckBox)                                                                          \
    X(QLabel, WatermarkLabelX)                                                                               \
    X(QLineEdit, WatermarkEditX)                                                                             \
    X(QLabel, WatermarkLabelY)                                                                               \
    X(QLineEdit, WatermarkEditY)

// The Boolean settings that are a check box and nothing more, left to right on
// the "Video & Audio" page's line of boxes. A box's objectName is its key's
// name followed by "CheckBox"; ticking it changes the settings record.
struct TSwitchBox {
    const TProfileKey* Key;
    const char* Caption;
};
inline constexpr TSwitchBox SwitchBoxes[] = {
    {&KeyOf<&TComprParams::FastStart>(), "Fast start (index at the beginning)"},
    {&KeyOf<&TComprParams::Deinterlace>(), "Deinterlace"},
};

struct TSettingsControls {
    RVN_SETTINGS_CONTROLS(RVN_CONTROL_MEMBER)
    // The boxes of SwitchBoxes, in its order.
    std::array<QCheckBox*, std::size(SwitchBoxes)> Switches{};
};

// The rotation check boxes, left to right, each with the setting it stands
// for; their captions are the rows' labels (Choices.h).
struct TRotationBox {
    TRotation Value;
    QCheckBox* TSettingsControls::*Box;
};
inline constexpr TRotationBox RotationBoxes[] = {
    {TRotation::Left90, &TSettingsControls::Rotate90LCheckBox},
    {TRotation::Right90, &TSettingsControls::Rotate90RCheckBox},
    {TRotation::Rotate180, &TSettingsControls::Rotate180CheckBox},
    {TRotation::FlipVertical, &TSettingsControls::FlipVCheckBox},
    {TRotation::FlipHorizontal, &TSettingsControls::FlipHCheckBox},
};

// The effects of the "Effects & Editing" page, top to bottom: a box that
// applies the setting, a bar over its key's range, and a button back to the
// key's default, which is also what an unticked box gives.
struct TEffectBox {
    const TProfileKey* Key;
    const char* Caption;
    QCheckBox* TSettingsControls::*Box;
    QSlider* TSettingsControls::*Bar;
    QPushButton* TSettingsControls::*Reset;
};
inline constexpr TEffectBox EffectBoxes[] = {
    {&KeyOf<&TComprParams::Brightness>(), "Brightness", &TSettingsControls::BrightnessCheckBox,
     &TSettingsControls::BrightnessTrackBar, &TSettingsControls::BrightnessResetBtn},
    {&KeyOf<&TComprParams::Contrast>(), "Contrast", &TSettingsControls::ContrastCheckBox,
     &TSettingsControls::ContrastTrackBar, &TSettingsControls::ContrastResetBtn},
    {&KeyOf<&TComprParams::Saturation>(), "Saturation", &TSettingsControls::SaturationCheckBox,
     &TSettingsControls::SaturationTrackBar, &TSettingsControls::SaturationResetBtn},
    {&KeyOf<&TComprParams::Sharpness>(), "Sharpness", &TSettingsControls::SharpnessCheckBox,
     &TSettingsControls::SharpnessTrackBar, &TSettingsControls::SharpnessResetBtn},
    {&KeyOf<&TComprParams::Volume>(), "Volume", &TSettingsControls::AdjVolCheckBox,
     &TSettingsControls::AdjVolTrackBar, &TSettingsControls::AdjVolResetBtn},
};

// The four-sided edits, crop and pad: a box that applies them, and the
// left, right, top and bottom edits.
struct TSidedBox {
    const char* Caption;
    QCheckBox* TSettingsControls::*Box;
    std::array<QLineEdit * TSettingsControls::*, 4> Edits;
};
inline constexpr TSidedBox SidedBoxes[] = {
    {"Crop",
     &TSettingsControls::CropCheckBox,
     {&TSettingsControls::CropLeftEdit, &TSettingsControls::CropRightEdit, &TSettingsControls::CropTopEdit,
      &TSettingsControls::CropBottomEdit}},
    {"Pad",
     &TSettingsControls::PadCheckBox,
     {&TSettingsControls::PadLeftEdit, &TSettingsControls::PadRightEdit, &TSettingsControls::PadTopEdit,
      &TSettingsControls::PadBottomEdit}},
};

// The result-name group of the Output page and the after-compression action.
#define RVN_RESULT_NAME_CONTROLS(X)                                                                          \
    X(QRadioButton, SrcFolderBtn)                                                                            \
    X(QRadioButton, DestFolderBtn)                                                                           \
    X(QComboBox, DestFolderCombo)                                                                            \
    X(QPushButton, SelectFolderBtn)                                                                          \
    X(QPushButton, ResFileNameBtn)                                                                           \
    X(QLabel, ResFileNameExampleLabel)                                                                       \
    X(QCheckBox, AfterComprCheckBox)                                                                         \
    X(QComboBox, AfterComprCombo)
struct TResultNameControls {
    RVN_RESULT_NAME_CONTROLS(RVN_CONTROL_MEMBER)
};

// The source and result size bars.
#define RVN_SIZE_BAR_CONTROLS(X)                                                                             \
    X(QGroupBox, FileSizeGroup)                                                                              \
    X(QFrame, FileSizeShape)                                                                                 \
    X(QFrame, FileSizeShapeV1)                                                                               \
    X(QFrame, FileSizeShapeV2)                                                                               \
    X(QFrame, FileSizeShapeV3)                                                                               \
    X(QFrame, SrcSizeShape)                                                                                  \
    X(QFrame, ResSizeShape)                                                                                  \
    X(QFrame, ResSizeDoneShape)                                                                              \
    X(QLabel, SrcSizeCaption)                                                                                \
    X(QLabel, SrcSizeLabel)                                                                                  \
    X(QLabel, ResSizeCaption)                                                                                \
    X(QLabel, ResSizeLabel)                                                                                  \
    X(QLabel, ResultEstimatedLabel)
struct TSizeBarControls {
    RVN_SIZE_BAR_CONTROLS(RVN_CONTROL_MEMBER)
};

// The source information panel's values, in the order of SourceInfoTexts.
#define RVN_SOURCE_INFO_LABELS(X)                                                                            \
    X(QLabel, SrcFormatLabel)                                                                                \
    X(QLabel, SrcDurationLabel)                                                                              \
    X(QLabel, SrcSizeInfoLabel)                                                                              \
    X(QLabel, SrcVideoCodecLabel)                                                                            \
    X(QLabel, SrcVideoBitrateLabel)                                                                          \
    X(QLabel, SrcFrameLabel)                                                                                 \
    X(QLabel, SrcAudioCodecLabel)                                                                            \
    X(QLabel, SrcAudioBitrateLabel)                                                                          \
    X(QLabel, SrcChannelsLabel)
struct TSourceInfoLabels {
    RVN_SOURCE_INFO_LABELS(RVN_CONTROL_MEMBER)
};

// The commands shared by the menus and the toolbar.
#define RVN_MAIN_ACTIONS(X)                                                                                  \
    X(TAction, FileOpenAction)                                                                               \
    X(TAction, FileCloseAction)                                                                              \
    X(TAction, FileCloseAllAction)                                                                           \
    X(TAction, FileLoadProfileAction)                                                                        \
    X(TAction, FileSaveProfileAction)                                                                        \
    X(TAction, FileSysMenuAction)                                                                            \
    X(TAction, FileExitAction)                                                                               \
    X(TAction, EditCompressAction)                                                                           \
    X(TAction, EditCompressAllAction)                                                                        \
    X(TAction, EditPauseAction)                                                                              \
    X(TAction, EditStopAction)                                                                               \
    X(TAction, ViewArrResAction)                                                                             \
    X(TAction, ViewLargeButtonsAction)                                                                       \
    X(TAction, ViewShowTipsAction)                                                                           \
    X(TAction, ViewFlatBtnsAction)                                                                           \
    X(TAction, ViewHighlightAction)                                                                          \
    X(TAction, OptPrefsAction)                                                                               \
    X(TAction, HelpContentsAction)                                                                           \
    X(TAction, HelpAboutAction)                                                                              \
    /* Kept in the menus, doing nothing. */                                                                  \
    X(TAction, FileSaveAction)                                                                               \
    X(TAction, FileSaveAsAction)                                                                             \
    X(TAction, FileMailAction)
struct TMainActions {
    RVN_MAIN_ACTIONS(RVN_CONTROL_MEMBER)
};

// The menu items that are not commands of the toolbar.
#define RVN_MAIN_MENU_ITEMS(X)                                                                               \
    X(QAction, ViewSrcInfoItem)                                                                              \
    X(QAction, ToolbarsFileItem)                                                                             \
    X(QAction, ToolbarMenuFileItem)                                                                          \
    X(QAction, ToolbarDockedItem)                                                                            \
    X(QAction, CompressAudioItem)                                                                            \
    /* The Options menu's lists, each ticking the item of its combo box. */                                  \
    X(QMenu, OptFormatItem)                                                                                  \
    X(QMenu, OptVideoCodecItem)                                                                              \
    X(QMenu, OptFrameRateItem)                                                                               \
    X(QMenu, OptAudioCodecItem)                                                                              \
    X(QMenu, OptChannelsItem)
struct TMainMenuItems {
    RVN_MAIN_MENU_ITEMS(RVN_CONTROL_MEMBER)
};

// The window's own controls: members of TMainForm.
#define RVN_MAIN_FORM_CONTROLS(X)                                                                            \
    X(QTreeWidget, FilesList)                                                                                \
    X(QTabWidget, SrcInfoPageControl)                                                                        \
    X(QWidget, ResultsPage)                                                                                  \
    X(TMainStatusBar, StatusBar)                                                                             \
    X(QProgressBar, ProgressBar)                                                                             \
    X(QLabel, TimeLabel)                                                                                     \
    X(TDock97, TopDock)                                                                                      \
    X(TToolbar97, FileToolbar)                                                                               \
    X(QMenu, ToolbarMenu)

// Names each control of a group after its member, once the group is built.
void NameControls(TSettingsControls& controls);
void NameControls(TResultNameControls& controls);
void NameControls(TSizeBarControls& controls);
void NameControls(TSourceInfoLabels& controls);
void NameControls(TMainActions& controls);
void NameControls(TMainMenuItems& controls);

// The Options menu's lists and the combo box whose item each one ticks.
struct TOptionsList {
    QMenu* TMainMenuItems::*Menu;
    QComboBox* TSettingsControls::*Combo;
};
inline constexpr TOptionsList OptionsMenuCombos[] = {
    {&TMainMenuItems::OptFormatItem, &TSettingsControls::FileFormatCombo},
    {&TMainMenuItems::OptVideoCodecItem, &TSettingsControls::VideoCodecCombo},
    {&TMainMenuItems::OptFrameRateItem, &TSettingsControls::VideoFPSCombo},
    {&TMainMenuItems::OptAudioCodecItem, &TSettingsControls::AudioCodecCombo},
    {&TMainMenuItems::OptChannelsItem, &TSettingsControls::AudioChannelsCombo},
};

// ---- The window

// The status bar: a text panel (all but the last 64 pixels) and a panel with
// two lamps, green and unlit while idle, unlit and red while converting.
class TMainStatusBar : public QWidget {
    Q_OBJECT

  public:
    explicit TMainStatusBar(QWidget* parent);
    static constexpr int LampPanelWidth = 64;
    enum TLamp { LampGrey, LampGreen, LampYellow, LampRed };

    QString Text() const { return text_; }
    QColor TextColour() const { return colour_; }
    void SetStatus(const QString& text, const QColor& colour);
    // A hint shown in place of the status while it is not empty.
    void SetHint(const QString& hint);
    bool Running() const { return running_; }
    void SetRunning(bool running);
    // The lamp panel's rectangle.
    QRect LampPanel() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_, hint_;
    QColor colour_;
    bool running_ = false;
    TImageList* lamps_;
};

class TMainForm : public QMainWindow {
    Q_OBJECT

  public:
    // programFolder: where "RVNLib" and "Profiles" are; empty for the
    // executable's folder. commandLine: the program's arguments, added on the
    // first idle pass (names relative to the folder current now).
    explicit TMainForm(const QString& programFolder = {}, const QStringList& commandLine = {},
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    TComprEngine& Engine() { return *FEngine; }
    TSettingsStore& Store() { return FStore; }
    TMultiReadExclusiveWriteSynchronizer& Lock() { return FLock; }
    const QString& ProgramFolder() const { return FProgramFolder; }

    // ---- File intake
    void ProcessCommandLine();
    // The words of one hand-off from another instance, in order.
    void ReceiveCommandLine(const QStringList& lines);
    void DropFiles(const QStringList& names);
    // Queues the names that stand for existing files; web addresses get the
    // web-address warning once the caller has returned to the event loop.
    void AddFiles(const QStringList& names);
    // Adds the first queued file and comes back for the next on a later pass
    // of the event loop.
    void DrainPendingFiles();
    const QStringList& PendingFiles() const { return FPendingFiles; }
    // The idle pass (every 30 ms): the first pass's start-up work, the splash,
    // the command line, the queue, then PollEngine.
    void AppIdle();
    // Every 350 ms: keep-awake, command states, and the status when the engine
    // changed; the end of a run started here.
    void PollEngine();
    // Keeps the machine awake from the request of a run to its end, unless
    // paused or stopping. Call under the form's write lock.
    void UpdateKeepAwake();
    void UpdateProgress();
    // The splash that the first idle pass closes (set by the start-up).
    QPointer<QWidget> Splash;
    // Whether this is one of the first three starts (StartCtr below 3).
    bool FirstStarts() const { return FFirstStarts; }

    // A signal that ends the program (SIGTERM, SIGINT, SIGHUP): the dialogs
    // open are cancelled and the window closes without asking, a run stopped
    // as Stop does; the settings are saved as at any close.
    void CloseOnSignal();

    // ---- Commands
    void FileOpenActionExecute();
    void FileCloseActionExecute();
    void FileCloseAllActionExecute();
    void EditCompressActionExecute();
    // Compresses every file of the list that needs it, in one run.
    void EditCompressAllActionExecute();
    void EditPauseActionExecute();
    void EditStopActionExecute();
    void ViewArrResActionExecute();
    void FileSysMenuActionExecute();
    void HelpContentsActionExecute();
    void GettingStartedItemClick();
    void OptPrefsActionExecute();
    void ApplyPreferences();
    void ViewLargeButtonsActionExecute();
    void ViewShowTipsActionExecute();
    void ViewFlatBtnsActionExecute();
    void ViewHighlightActionExecute();
    void ToolbarsFileItemClick();
    void ToolbarDockedItemClick();
    void ToolbarMenuPopup();
    void ViewSrcInfoItemClick();
    void HelpAboutActionExecute();
    void FileExitActionExecute();
    void UpdateCodecsItemClick();
    // The result-name group.
    void SrcFolderBtnClick();
    void DestFolderBtnClick();
    void SelectFolderBtnClick();
    void DestFolderComboChange();
    void ResFileNameBtnClick();
    // The result-name options of the window.
    TBatchProcOptions Naming;
    // The folder of the profile save dialog.
    QString SaveDir;
    QStringList RecentOpenDirs, RecentSaveDirs;
    // The folder dialog of the result-name group; tests answer it.
    std::function<bool(QString& folder)> ChooseFolder;
    // The open dialog's folder; becomes the folder of the first file opened.
    QString OpenDir;
    // The file types of the open dialog, in order, as "Name (patterns)".
    static QStringList OpenDialogFilters();

    // ---- The list and its panels
    void RefreshFilesList();
    void ShowSourceInfo();
    void UpdateFileSizeBars();
    void ResultsPageResize();
    // The rows when the list changed, the source information, the status
    // line, progress bar and times.
    void UpdateStatus(bool listChanged);
    void LoadSettings();
    void SaveSettings();

    // ---- Settings
    TComprParams ReadParamsFromControls();
    void ShowParamsInControls(const TComprParams& params);
    // Width and height of the chosen frame size (0 x 0 for "Original"); with
    // userRatio the height of a user-defined size is the width x 0.66.
    void GetSelectedFrameSize(int& width, int& height, bool userRatio);
    void OptChangeActionExecute();
    void EditingOptChange();
    void UpdateRecommendedBitrate();
    int RecommendedMinBitrate() const { return FRecommendedMin; }

    // ---- Profiles
    // The user's profiles: "Profiles" beside the settings file
    // ($XDG_CONFIG_HOME/Tolvane/RVN), made by the first save.
    QString ProfilesFolder() const;
    // The presets: "Profiles" beside the executable, when there is one; only read.
    QString PresetsFolder() const;
    // Lists the user's profiles, then the presets, each newest first.
    void ScanProfiles();
    const QStringList& ProfileNames() const { return FProfileNames; }
    // The file of a listed profile name (letter case aside); empty when none is listed.
    QString ProfilePath(const QString& name) const;
    // The record of the profile at path; with apply it is shown and given to
    // the engine. An empty path gives the controls' record, and so does a file
    // that cannot be read (after a warning with the system's reason) or that
    // is no profile (after a warning).
    TComprParams LoadProfile(const QString& path, bool apply);
    // Writes the controls' record as a profile, making its folder; ".vcp" is
    // added to a name without extension. The system's reason when the file
    // cannot be written, else empty.
    QString SaveProfile(const QString& path);
    void ProfileComboChange();
    void ProfileMenuItemClick(QAction* item);
    void FileLoadProfileActionExecute();
    void FileSaveProfileActionExecute();
    QMenu* ProfilesMenu() const { return FProfilesMenu; }
    QMenu* LoadProfileMenu() const { return FLoadProfileMenu; }
    // The preferences: the default profile (NameDefProfile, drawn bold) and
    // whether choosing a profile makes it the default (InitComprParams 1).
    TAppPreferences Prefs;

    // ---- Watermark and clip
    QString OpenImageDir;
    const QString& WatermarkSource() const { return FWatermarkSource; }
    // Copies the picture to a new temporary ".png" file and returns its path,
    // empty when it cannot be copied; the window deletes its copies when it goes.
    std::string CopyWatermarkToTemp(const QString& picture);
    // The clip window's sound settings, kept from one clip window to the next.
    bool ClipMute = false;
    int ClipVolume = 100;
    // The player of the clip window (the program's own player unless a test
    // gives another); without one the clip button does nothing.
    std::function<std::unique_ptr<TClipPlayer>()> ClipPlayerFactory;
    // Opens the clip window on the selected probed file; "Done." makes its
    // start and end the trim values.
    void ClipBtnClick();

    // The height of the size bars' group.
    static constexpr int SizeGroupHeight = 150;
    // The designed minimum height of the file list.
    static constexpr int MinListHeight = 60;
    static constexpr QSize MinWindowSize{640, 480};

  protected:
    // The list's clicks and the results page's resizing.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close query: a running conversion is stopped first, on Yes.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Main.cpp
    void CreateMenus();
    void CreateActions();
    QWidget* CreateFilesPanel();
    QWidget* CreateSourceInfoPanel();
    QWidget* CreateSettingsPanel();
    QWidget* CreateVideoAudioPage();
    QWidget* CreateEffectsPage();
    QWidget* CreateResultsPage();
    QWidget* CreateResultNameGroup();
    void ApplyUIFont();
    // Names the window's own controls (RVN_MAIN_FORM_CONTROLS) after their members.
    void NameFormControls();
    // MainCommands.cpp
    void CreateToolbar(QWidget* host);
    // Asks the questions before a run once, then asks the engine to start the
    // selected file or every file.
    void StartRun(bool allFiles);
    void SetLargeButtons(bool large);
    void SetToolbarButtonStyle();
    void ShowResultFolderControls();
    void NamingChanged();
    // The example result name, "filename" named by the options in the chosen file format.
    void ShowResultNameExample();
    // MainStatus.cpp
    void CreateStatusBar();
    void RunEnded(TComprState status);
    // MainFiles.cpp
    void FilesListSelectItem();
    void FilesListMouseDown();
    // A right click on a row selects it and opens its result's menu there.
    void FilesListContextMenu(const QPoint& pos);
    // The bottom left corner of the selected row, on the screen.
    QPoint SelectedRowCorner() const;
    // The selected file's result menu at the screen position; a result that
    // its command has removed leaves the file not converted.
    void ShowResultMenu(const QPoint& at);
    void SelectRow(int row);
    void ShowWebAddressWarnings(int count);
    void SetVideoBitrateMaximum(int maximum);
    // MainSettings.cpp
    void ConnectSettings();
    void FileFormatComboChange();
    // The container of the File Format list's row; the source's when no row is chosen.
    TFileFormat SelectedFileFormat();
    void AudioCompressBoxClick();
    void FrameSizeComboChange();
    void WatermarkCheckBoxClick();
    void EffectCheckBoxClick(QCheckBox* box);
    void RotationCheckBoxClick(QCheckBox* box);
    void TickOptionsMenus();
    void ChooseWatermark();
    void DeleteTempFiles();
    // MainProfiles.cpp
    void FillProfileMenu(QMenu* menu);

    TMultiReadExclusiveWriteSynchronizer FLock;
    QString FProgramFolder;
    QString FStartDir; // the current folder at creation, for relative command-line names
    QStringList FCommandLine;
    bool FCommandLinePending = false;
    QStringList FPendingFiles;
    int FDrainFirst = -1; // the first file added by the drain under way
    bool FDrainScheduled = false;
    bool FInShowParams = false; // the guard flag of ShowParamsInControls
    int FRecommendedMin = 0;
    TComprParams FProfileParams; // the record of the profile last loaded
    QStringList FProfileNames;
    QStringList FProfilePaths; // the file of each listed name
    QString FWatermarkSource;
    std::vector<std::string> FTempFiles;
    TSettingsStore FStore{ProgramKey};
    int FStartCount = 0;
    bool FFirstStarts = false;
    bool FGettingStartedDue = false; // the very first start, until the page is opened
    bool FFirstIdle = true;
    qint64 FLastPoll = 0;                             // ms of the last poll
    bool FRunOfMine = false;                          // a run started here has not ended yet
    TComprEngine::TClock::time_point FCompressedAt{}; // when that run was asked for
    bool FStopAsked = false;                          // a stop was asked for in that run
    bool FClosing = false;                            // the close query waits for the engine
    bool FCloseWithoutAsking = false;                 // a signal ends the program
    int FCurrentProgress = 0;

    TSettingsControls Settings;
    TResultNameControls ResultName;
    TSizeBarControls SizeBars;
    TSourceInfoLabels SourceInfo;
    TMainActions Actions;
    TMainMenuItems MenuItems;
    RVN_MAIN_FORM_CONTROLS(RVN_CONTROL_MEMBER)
    QMenu* FProfilesMenu = nullptr;
    QMenu* FLoadProfileMenu = nullptr;
    QMenu* FOptionsMenu = nullptr;
    class QTimer* FIdleTimer = nullptr;
    TTextCmd* FTextCmd = nullptr;
    TDropFileTarget* FDropTarget = nullptr;
    TImageList* ImageList16 = nullptr;
    TImageList* ImageList32 = nullptr;
    TXPMenu* FXPMenu = nullptr;

    // Declared last: destroyed first, while the lock still exists.
    std::unique_ptr<TComprEngine> FEngine;
};

} // namespace rvn
