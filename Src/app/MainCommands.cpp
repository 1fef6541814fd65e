// The main window's commands: the actions with their menus and toolbar,
// Compress, Pause and Stop, the close query, the view and help commands, and
// the result-name group.

#include "app/Main.h"

#include "app/AppHelpers.h"
#include "app/SysMenu.h"

#include "app/BatProcOptions.h"
#include "app/CommLibUI.h"
#include "app/InfoCBox.h"
#include "app/about.h"
#include "controls/ImageList.h"
#include "controls/PBFolderDialog.h"
#include "controls/TB97.h"
#include "controls/TB97Ctls.h"
#include "controls/TB97Tlbr.h"
#include "engine/StrRes.h"
#include "platform/MainThread.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>

#include <filesystem>

namespace rvn {

namespace {

// The toolbar's buttons: action, picture (the style's, or one of ours when
// drawn names it: ":/pictures/<drawn><size>.png"), and whether the button is a
// wide one.
struct TToolButtonSpec {
    // A pointer to member rather than the action itself, so that the table can be constant: the
    // actions exist only after CreateActions, and a row is resolved with Actions.*spec.action.
    TAction* TMainActions::*action;
    QStyle::StandardPixmap picture;
    // Stored on the button as its "wide" property, from which SetLargeButtons picks the width: 37
    // instead of 23 with small pictures, 53 instead of 40 with large ones.
    bool wide;
    const char* drawn = nullptr;
};
// The order of the rows is the order of the buttons on the bar and of the pictures in both image
// lists. A row that names a drawn picture does not use its style picture, so SP_CustomBase there
// just fills the field.
const TToolButtonSpec ToolButtons[] = {
    {&TMainActions::FileOpenAction, QStyle::SP_DialogOpenButton, false},
    {&TMainActions::FileCloseAction, QStyle::SP_DialogCloseButton, false},
    {&TMainActions::FileLoadProfileAction, QStyle::SP_FileDialogContentsView, true},
    {&TMainActions::FileSaveProfileAction, QStyle::SP_DialogSaveButton, false},
    {&TMainActions::EditCompressAction, QStyle::SP_MediaPlay, true},
    {&TMainActions::EditCompressAllAction, QStyle::SP_CustomBase, false, "compressall"},
    {&TMainActions::EditPauseAction, QStyle::SP_MediaPause, false},
    {&TMainActions::EditStopAction, QStyle::SP_MediaStop, false},
    {&TMainActions::ViewArrResAction, QStyle::SP_MediaSeekForward, true},
    {&TMainActions::OptPrefsAction, QStyle::SP_FileDialogDetailedView, false},
    {&TMainActions::HelpContentsAction, QStyle::SP_DialogHelpButton, false},
};

// The button's picture at that size.
QImage ToolButtonPicture(const TToolButtonSpec& spec, const QStyle& style, int size) {
    // The size is part of the file name: "compressall" gives ":/pictures/compressall16.png" at 16
    // and ":/pictures/compressall32.png" at 32, so a drawn picture has to exist in both sizes that
    // CreateToolbar asks for.
    if (spec.drawn)
        return QImage(QStringLiteral(":/pictures/%1%2.png").arg(QLatin1String(spec.drawn)).arg(size));
    // An icon may hand back a smaller pixmap than was asked for. The final scaling forces exactly
    // size by size, the measure of the image list the picture goes into.
    return style.standardIcon(spec.picture).pixmap(size, size).toImage().scaled(size, size);
}
// Separators follow these buttons.
TAction* TMainActions::*const GroupEnds[] = {&TMainActions::FileCloseAction,
                                             &TMainActions::FileSaveProfileAction,
                                             &TMainActions::EditStopAction, &TMainActions::ViewArrResAction};

// Maps the preference's 0 to 4 onto the five priorities, lowest first: 2 gives tpNormal. A value
// outside the range is clamped instead of read past the table, so -1 gives tpLowest and 7 gives
// tpHighest.
TThreadPriority PriorityOf(int comprPriority) {
    constexpr TThreadPriority priorities[] = {TThreadPriority::tpLowest, TThreadPriority::tpLower,
                                              TThreadPriority::tpNormal, TThreadPriority::tpHigher,
                                              TThreadPriority::tpHighest};
    return priorities[std::clamp(comprPriority, 0, 4)];
}

} // namespace

// ---- Actions and menus

void TMainForm::CreateActions() {
    using A = TMainActions;
    // One row for each working command. The loop below turns a row into an action, stores it
    // through the member pointer and connects it, so a new command needs its row here and a field
    // in TMainActions.
    struct TActionSpec {
        TAction* A::*member;
        QString text;
        QKeySequence shortcut;
        void (TMainForm::*run)();
        QString hint;
    };
    // An empty shortcut leaves the command without a key, and an empty hint makes the tool tip
    // fall back on the command's text.
    const TActionSpec specs[] = {
        {&A::FileOpenAction, tr("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O),
         &TMainForm::FileOpenActionExecute, tr("Open video files")},
        {&A::FileCloseAction, tr("&Close"), QKeySequence(Qt::Key_Delete), &TMainForm::FileCloseActionExecute,
         tr("Close the selected file")},
        {&A::FileCloseAllAction, tr("Close &All"), QKeySequence(Qt::CTRL | Qt::Key_Delete),
         &TMainForm::FileCloseAllActionExecute, tr("Close all files")},
        {&A::FileLoadProfileAction, tr("&Load Profile..."), QKeySequence(Qt::CTRL | Qt::Key_L),
         &TMainForm::FileLoadProfileActionExecute, tr("Load a compression profile")},
        {&A::FileSaveProfileAction, tr("Save &Profile..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
         &TMainForm::FileSaveProfileActionExecute, tr("Save the settings as a compression profile")},
        {&A::FileSysMenuAction,
         tr("Result &File"),
         {},
         &TMainForm::FileSysMenuActionExecute,
         tr("What can be done with the resulting file")},
        {&A::FileExitAction, tr("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_Q),
         &TMainForm::FileExitActionExecute, tr("Close Ravelin")},
        {&A::EditCompressAction, tr("&Compress"), QKeySequence(Qt::Key_F9),
         &TMainForm::EditCompressActionExecute, tr("Compress the selected file")},
        {&A::EditCompressAllAction, tr("Compress &All"), QKeySequence(Qt::SHIFT | Qt::Key_F9),
         &TMainForm::EditCompressAllActionExecute, tr("Compress every file of the list")},
        {&A::EditPauseAction, tr("&Pause"), QKeySequence(Qt::Key_F10), &TMainForm::EditPauseActionExecute,
         tr("Pause or resume the compression")},
        {&A::EditStopAction, tr("&Stop"), QKeySequence(Qt::CTRL | Qt::Key_F9),
         &TMainForm::EditStopActionExecute, tr("Stop the compression")},
        {&A::ViewArrResAction,
         tr("&Play Result"),
         {},
         &TMainForm::ViewArrResActionExecute,
         tr("Play the resulting file")},
        {&A::ViewLargeButtonsAction, tr("&Large Buttons"), {}, &TMainForm::ViewLargeButtonsActionExecute, {}},
        {&A::ViewShowTipsAction, tr("Show &Tips"), {}, &TMainForm::ViewShowTipsActionExecute, {}},
        {&A::ViewFlatBtnsAction, tr("&Flat Buttons"), {}, &TMainForm::ViewFlatBtnsActionExecute, {}},
        {&A::ViewHighlightAction,
         tr("&Highlight Pressed Buttons"),
         {},
         &TMainForm::ViewHighlightActionExecute,
         {}},
        {&A::OptPrefsAction,
         tr("&Preferences..."),
         {},
         &TMainForm::OptPrefsActionExecute,
         tr("Change the preferences")},
        {&A::HelpContentsAction, tr("&Contents"), QKeySequence(Qt::Key_F1),
         &TMainForm::HelpContentsActionExecute, tr("Show the help")},
        {&A::HelpAboutAction, tr("&About Ravelin..."), {}, &TMainForm::HelpAboutActionExecute, {}},
    };
    for (const TActionSpec& spec : specs) {
        // The action is stored in Actions and owned by the window, its parent; nothing else has to
        // delete it.
        auto* action = Actions.*spec.member = new TAction(spec.text, this);
        action->setShortcut(spec.shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setStatusTip(spec.hint);
        // Without a hint the text serves, less its mnemonic mark: "&Large Buttons" becomes "Large
        // Buttons". SetToolbarButtonStyle copies this tool tip to the button when tips are on.
        action->setToolTip(spec.hint.isEmpty() ? QString(spec.text).remove(QLatin1Char('&')) : spec.hint);
        connect(action, &QAction::triggered, this, spec.run);
        // A shortcut works only for an action that belongs to a widget. Adding it to the window
        // itself keeps the key independent of the menus.
        addAction(action);
    }
    // Qt flips the check mark of such an action before its handler runs. The view handlers
    // therefore flip the preference and then set the mark from it, instead of relying on the mark.
    for (TAction* A::*checkable : {&A::EditPauseAction, &A::ViewLargeButtonsAction, &A::ViewShowTipsAction,
                                   &A::ViewFlatBtnsAction, &A::ViewHighlightAction})
        (Actions.*checkable)->setCheckable(true);
    // Kept in the menus, doing nothing.
    const std::pair<TAction * A::*, QString> idle[] = {
        {&A::FileSaveAction, tr("&Save")},
        {&A::FileSaveAsAction, tr("Save &As...")},
        {&A::FileMailAction, tr("&Mail...")},
    };
    for (const auto& [member, text] : idle) {
        auto* action = Actions.*member = new TAction(text, this);
        action->setEnabled(false);
    }
    // Comes after both loops, when the idle actions exist as well. CreateToolbar later forms the
    // buttons' names from the object names of the actions.
    NameControls(Actions);
}

// Needs the actions of CreateActions and the settings' combo boxes already filled, because the
// Options submenus copy their entries. It must itself run before CreateToolbar, which uses
// FLoadProfileMenu and whose visibility hook sets ToolbarsFileItem.
void TMainForm::CreateMenus() {
    // Adds an entry that has no action of its own in Actions. The handler may be a method of the
    // window or a lambda; with the window as the receiver, the connection ends when the window
    // goes.
    auto item = [this](QMenu* menu, const QString& text, auto run) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, run);
        return action;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    const TMainActions& a = Actions;
    file->addActions({a.FileOpenAction, a.FileCloseAction, a.FileCloseAllAction});
    file->addSeparator();
    file->addActions({a.FileSaveAction, a.FileSaveAsAction});
    file->addSeparator();
    file->addActions({a.FileLoadProfileAction, a.FileSaveProfileAction});
    FProfilesMenu = file->addMenu(tr("P&rofiles"));
    FProfilesMenu->setObjectName(QStringLiteral("FileProfilesItem"));
    // The load-profile command's own list of profiles, for its toolbar button.
    FLoadProfileMenu = new QMenu(this);
    FLoadProfileMenu->setObjectName(QStringLiteral("LoadProfileMenu"));
    for (QMenu* menu : {FProfilesMenu, FLoadProfileMenu}) {
        // The menu's own signal passes the chosen action along, so one handler serves both menus
        // and the entries need no connections when the profiles are scanned again.
        connect(menu, &QMenu::triggered, this, &TMainForm::ProfileMenuItemClick);
        // The profile folders may have changed since the menu was filled.
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::ScanProfiles);
    }
    file->addSeparator();
    file->addActions({a.FileSysMenuAction, a.FileMailAction});
    file->addSeparator();
    file->addAction(a.FileExitAction);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    edit->addActions({a.EditCompressAction, a.EditCompressAllAction, a.EditPauseAction, a.EditStopAction});

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    view->addAction(a.ViewArrResAction);
    view->addSeparator();
    QAction* srcInfo = MenuItems.ViewSrcInfoItem =
        item(view, tr("&Show File Info"), &TMainForm::ViewSrcInfoItemClick);
    srcInfo->setCheckable(true);
    // Only the starting state of the mark; ViewSrcInfoItemClick sets it again from what it did to
    // the panel.
    srcInfo->setChecked(true);
    QMenu* toolbars = view->addMenu(tr("&Toolbars"));
    toolbars->setObjectName(QStringLiteral("ViewToolbarsItem"));
    QAction* fileBar = MenuItems.ToolbarsFileItem =
        item(toolbars, tr("&File"), &TMainForm::ToolbarsFileItemClick);
    fileBar->setCheckable(true);
    // Only the starting state: the hook that CreateToolbar installs moves the mark whenever the
    // bar is shown or hidden.
    fileBar->setChecked(true);
    toolbars->addSeparator();
    toolbars->addActions(
        {a.ViewLargeButtonsAction, a.ViewShowTipsAction, a.ViewFlatBtnsAction, a.ViewHighlightAction});

    FOptionsMenu = menuBar()->addMenu(tr("&Options"));
    FOptionsMenu->setObjectName(QStringLiteral("OptionsMenu"));
    const QString titles[] = {tr("File &Format"), tr("&Video Codec"), tr("Frame &Rate"), tr("&Audio Codec"),
                              tr("&Channels")};
    // Titles and combo boxes are paired by position. This catches a differing count at compile
    // time, but not a differing order.
    static_assert(std::size(titles) == std::size(OptionsMenuCombos));
    for (size_t index = 0; index < std::size(titles); ++index) {
        // Each submenu mirrors one combo box of the settings: the menu is stored through the Menu
        // pointer, and its entries come from the box behind the Combo pointer.
        QMenu* submenu = MenuItems.*OptionsMenuCombos[index].Menu = FOptionsMenu->addMenu(titles[index]);
        auto* group = new QActionGroup(submenu);
        QComboBox* combo = Settings.*OptionsMenuCombos[index].Combo;
        // The entries are read once, here. What is added to a combo box afterwards does not show
        // up in its submenu.
        for (int entry = 0; entry < combo->count(); ++entry) {
            QAction* action = submenu->addAction(combo->itemText(entry).trimmed());
            action->setCheckable(true);
            // The action keeps the index of its combo entry, so that the entry can be found again
            // from the menu side.
            action->setData(entry);
            // An action group is exclusive by default, so checking one entry unchecks the others
            // of the submenu.
            group->addAction(action);
            // The combo box is the one place where the choice lives; the menu just sets its index.
            // That emits currentIndexChanged if the index differs, but not activated, which Qt
            // keeps for the user's own choice in the box. The entry is captured by value because
            // the loop variable is gone by the time of the click.
            connect(action, &QAction::triggered, combo, [combo, entry] { combo->setCurrentIndex(entry); });
        }
    }
    QAction* compressAudio = MenuItems.CompressAudioItem = FOptionsMenu->addAction(tr("Compress &Audio"));
    compressAudio->setCheckable(true);
    // The signal's checked state goes straight into the check box. This connection runs one way,
    // from the menu to the box.
    connect(compressAudio, &QAction::triggered, Settings.AudioCompressBox, &QCheckBox::setChecked);
    FOptionsMenu->addSeparator();
    FOptionsMenu->addAction(a.OptPrefsAction);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    help->addAction(a.HelpContentsAction);
    Named(item(help, tr("&Getting Started"), &TMainForm::GettingStartedItemClick), "GettingStartedItem");
    help->addSeparator();
    // Returns a handler that holds its own copy of the target, since the strings put together
    // below are temporaries that no longer exist when the entry is clicked.
    const auto open = [this](const QString& target) {
        return [this, target] { OpenWithDesktop(this, target); };
    };
    const QString site = QString::fromLatin1(MakerWebSite);
    const QString mail = QStringLiteral("mailto:") + QString::fromLatin1(MakerEmail);
    // The subject is part of a mailto URL, hence the %20 in place of a blank.
    Named(item(help, tr("&Support..."), open(mail + QStringLiteral("?subject=Ravelin%20support"))),
          "SupportItem");
    Named(item(help, tr("Send &Feedback..."), open(mail + QStringLiteral("?subject=Ravelin%20feedback"))),
          "FeedbackItem");
    Named(item(help, tr("&Tell Friends..."), open(QStringLiteral("mailto:?subject=Ravelin&body=") + site)),
          "TellFriendsItem");
    Named(item(help, tr("Ravelin on the &Web"), open(site)), "WebSiteItem");
    Named(item(help, tr("&Update Codecs..."), &TMainForm::UpdateCodecsItemClick), "UpdateCodecsItem");
    help->addSeparator();
    help->addAction(a.HelpAboutAction);
}

// Runs after CreateActions and CreateMenus. The buttons get their pictures and sizes not here but
// in SetLargeButtons, and their style and tips in SetToolbarButtonStyle, so both have to follow
// before the bar looks right.
void TMainForm::CreateToolbar(QWidget* host) {
    ImageList16 = new TImageList(16, 16, this);
    ImageList32 = new TImageList(32, 32, this);
    for (const TToolButtonSpec& spec : ToolButtons) {
        // Both lists are filled in the same order because the action keeps a single image index
        // for the two: SetLargeButtons swaps the list and leaves the index alone. A picture added
        // to one list alone would shift all that follow it.
        const int index = ImageList16->AddStrip(ToolButtonPicture(spec, *style(), 16));
        ImageList32->AddStrip(ToolButtonPicture(spec, *style(), 32));
        TAction* action = Actions.*spec.action;
        action->SetImageIndex(index);
        // The action's own icon comes from the small list.
        action->setIcon(ImageList16->Icon(index));
    }
    TopDock = new TDock97(host, dpTop);
    FileToolbar = new TToolbar97(TopDock);
    FileToolbar->SetCaption(tr("File"));
    for (const TToolButtonSpec& spec : ToolButtons) {
        auto* button = new TToolbarButton97(FileToolbar);
        TAction* action = Actions.*spec.action;
        // The button is named after its action: "FileOpenAction" gives "FileOpenBtn".
        button->setObjectName(action->objectName().replace(QStringLiteral("Action"), QStringLiteral("Btn")));
        button->SetAction(action);
        button->SetDisplayMode(dmGlyphOnly);
        // Kept on the button because the table row is not at hand when SetLargeButtons measures
        // the buttons again.
        button->setProperty("wide", spec.wide);
        // The one button with two parts: the button itself runs the load command, and its
        // drop-down part opens the list of profiles.
        if (spec.action == &TMainActions::FileLoadProfileAction) {
            button->SetDropdownMenu(FLoadProfileMenu);
            button->SetDropdownCombo(true);
        }
        // The separator is created right after the button that ends a group, so that it follows it
        // among the toolbar's children. The four entries of GroupEnds split the eleven buttons
        // into groups of 2, 2, 4, 1 and 2.
        if (std::ranges::find(GroupEnds, spec.action) != std::end(GroupEnds)) new TToolbarSep97(FileToolbar);
    }
    ToolbarMenu = new QMenu(this);
    QAction* shown = MenuItems.ToolbarMenuFileItem =
        ToolbarMenu->addAction(tr("&File"), this, &TMainForm::ToolbarsFileItemClick);
    shown->setCheckable(true);
    QAction* docked = MenuItems.ToolbarDockedItem =
        ToolbarMenu->addAction(tr("&Docked"), this, &TMainForm::ToolbarDockedItemClick);
    docked->setCheckable(true);
    // The marks of this menu are not kept up to date in between; ToolbarMenuPopup sets them each
    // time the menu is about to open.
    connect(ToolbarMenu, &QMenu::aboutToShow, this, &TMainForm::ToolbarMenuPopup);
    FileToolbar->SetPopupMenu(ToolbarMenu);
    TopDock->SetPopupMenu(ToolbarMenu);
    // Hidden by its close button or by its saved place: View > Toolbars follows.
    FileToolbar->OnVisibleChanged = [this](QObject*) {
        // isHidden, not isVisible: the latter is also false while the window around the bar is not
        // shown, which would clear the mark though the bar is switched on.
        MenuItems.ToolbarsFileItem->setChecked(!FileToolbar->isHidden());
    };
    FileToolbar->Loaded();
    // Here and not in CreateMenus, because the two entries of the toolbar's own menu have just
    // been made.
    NameControls(MenuItems);
}

// The toolbar buttons have no meta-object of their own: findChildren would
// take every widget for one.
static std::vector<TToolbarButton97*> ButtonsOf(QWidget* toolbar) {
    // Looks at direct children only and returns them in the order of creation, which is that of
    // the ToolButtons table.
    std::vector<TToolbarButton97*> buttons;
    for (QObject* child : toolbar->children())
        if (auto* button = dynamic_cast<TToolbarButton97*>(child)) buttons.push_back(button);
    return buttons;
}

// Applies the size without touching Prefs; ViewLargeButtonsActionExecute changes the preference
// first and then calls this. A wide button becomes 53 by 38 or 37 by 22, an ordinary one 40 by 38
// or 23 by 22.
void TMainForm::SetLargeButtons(bool large) {
    for (auto* button : ButtonsOf(FileToolbar)) {
        const bool wide = button->property("wide").toBool();
        button->SetImages(large ? ImageList32 : ImageList16);
        button->resize(large ? (wide ? 53 : 40) : (wide ? 37 : 23), large ? 38 : 22);
    }
    // A separator takes its row's height; the row is measured again from the buttons.
    for (QObject* child : FileToolbar->children())
        if (auto* separator = dynamic_cast<TToolbarSep97*>(child))
            separator->resize(separator->width(), large ? 38 : 22);
    // setChecked does not emit triggered, so setting the mark does not run the command again.
    Actions.ViewLargeButtonsAction->setChecked(large);
}

// Brings buttons and menu marks in line with Prefs. The three style commands and ApplyPreferences
// all end up here, so a change made in the preferences dialog shows in the menu too.
void TMainForm::SetToolbarButtonStyle() {
    for (auto* button : ButtonsOf(FileToolbar)) {
        button->SetFlat(Prefs.FlatButtons);
        button->SetHighlightWhenDown(Prefs.HiliteButtons);
        // Tips are switched off by giving the button an empty one; the action keeps its text, from
        // which the tip comes back.
        button->setToolTip(Prefs.ShowTips && button->Action() ? button->Action()->toolTip() : QString());
    }
    Actions.ViewShowTipsAction->setChecked(Prefs.ShowTips);
    Actions.ViewFlatBtnsAction->setChecked(Prefs.FlatButtons);
    Actions.ViewHighlightAction->setChecked(Prefs.HiliteButtons);
}

// ---- Compress, Pause, Stop, and the close query

void TMainForm::EditCompressActionExecute() {
    StartRun(false);
}

void TMainForm::EditCompressAllActionExecute() {
    StartRun(true);
}

// Works in three steps: check and copy the settings under the read lock, ask the questions without
// a lock, then check again under the write lock and leave a request for the engine. Nothing is
// changed before the last step, so each early return leaves the state as it was.
void TMainForm::StartRun(bool allFiles) {
    TComprParams params;
    {
        TReadLock read(FLock);
        // A start that was requested but has not begun counts as a run, since FRunning is not yet
        // set then. FClosing stops a new run from starting while closeEvent waits for the old one
        // to end.
        if (FEngine->FRunning || FEngine->FStartRequest || FClosing) return;
        // Nothing to ask about when every file is converted as the settings say.
        if (allFiles && !FEngine->AnyNeedsConversion()) return;
        // A copy, so that the questions below can read the settings after the lock is released.
        params = FEngine->FParams;
    }
    // The questions come before the lock is taken: no box under the lock.
    if (params.VideoBitrate < FRecommendedMin) {
        const int answer = ShowInfoCBox(this, Text(LoadResString(TMsg::LowQualityWarning)), ProgramKey, 0, 0,
                                        icbYesNo, icbIconWarning, "LowQualityWarning");
        // Yes and Esc mean "correct the settings".
        if (answer != icbNo && answer != icbSuppressed) return;
    }
    // One of the three set to Original is enough. The box appears only if the container is also
    // marked OriginalMayFail, and its answer is not looked at: it informs, and the run goes on.
    const bool original = params.FileFormat == TFileFormat::Original ||
                          params.VideoCodec == TVideoCodec::Original ||
                          params.AudioCodec == TAudioCodec::Original;
    if (ContainerOf(params.FileFormat).OriginalMayFail && original)
        ShowInfoCBox(this, Text(LoadResString(TMsg::OrigOptWarning)), ProgramKey, 0, 0, icbOKOnly,
                     icbIconInformation, "OrigOptWarning");
    TWriteLock write(FLock);
    TComprEngine& engine = *FEngine;
    // Checked again because the message boxes let events run without the lock, so the state seen
    // at the top may be out of date. A negative index means that no file is selected, and that
    // stops a run over all files as well.
    if (engine.FRunning || engine.FStartRequest || engine.FCurIndex < 0) return;
    // The engine gets its own copy of the naming options, taken under the lock together with the
    // request, so that the run starts with those now in the window.
    engine.FNaming = Naming;
    // Either the AllFiles marker or the index of the file selected at this moment.
    engine.FJobIndex = allFiles ? TComprEngine::AllFiles : engine.FCurIndex;
    // This only asks for the run; FRunning is not set here. Until the request is taken up, the
    // other commands recognise the pending run by this flag.
    engine.FStartRequest = true;
    FRunOfMine = true;
    FCompressedAt = TComprEngine::TClock::now();
    // Clears what a Stop during an earlier run left behind.
    FStopAsked = false;
    // Now, not at the next poll: a short run may end before it.
    UpdateKeepAwake();
    UpdateProgress();
}

// Flips the engine's pause state during a run and leaves it alone otherwise. The display is
// refreshed in both cases, since Qt has already flipped the action's check mark before this is
// called.
void TMainForm::EditPauseActionExecute() {
    TWriteLock write(FLock);
    if (FEngine->FRunning) FEngine->SetPaused(!FEngine->FPaused);
    UpdateProgress();
    FEngine->MarkChanged();
}

void TMainForm::EditStopActionExecute() {
    TWriteLock write(FLock);
    if (!FEngine->FRunning) return;
    // A request, not the end itself: the run goes on until the engine thread sees the flag.
    // FStopAsked is the window's own record that the stop was asked for.
    FEngine->FStopRequest = true;
    FStopAsked = true;
    UpdateKeepAwake();
    UpdateProgress();
}

// With no run the window closes at once. Otherwise it asks, requests the stop and waits inside
// this handler, running short event loops until the engine is idle, before it accepts the event.
// FClosing is set for all that time and holds off both a second close and a new start.
void TMainForm::closeEvent(QCloseEvent* event) {
    // A second close while the first asks or waits for the engine changes nothing.
    if (FClosing) return event->ignore();
    bool running;
    {
        TReadLock read(FLock);
        // A start that is still pending counts too, or the window could close just before the
        // engine takes it up.
        running = FEngine->FRunning || FEngine->FStartRequest;
    }
    if (!running) return event->accept();
    // From the question on, a second close is ignored.
    FClosing = true;
    // A signal that comes while the question is open cancels it and still closes.
    if (!FCloseWithoutAsking && !AskYesNo(this, Text(LoadResString(TMsg::TerminateCompressing))) &&
        !FCloseWithoutAsking) {
        // The user wants to stay: with the flag cleared, StartRun and a later close work again.
        FClosing = false;
        return event->ignore();
    }
    TComprEngine::TClock::time_point asked;
    {
        TWriteLock write(FLock);
        // Withdraws a start that has not been taken up yet; the stop request on the next line is
        // for a run that already goes.
        FEngine->FStartRequest = false;
        FEngine->FStopRequest = true;
        FStopAsked = true;
        // Taken under the same lock as the request, so that a run's FStartTick can be compared
        // with it: a later tick means the run began after this stop was asked for.
        asked = TComprEngine::TClock::now();
        UpdateKeepAwake();
    }
    // No lock while waiting: the engine thread needs it to see the stop, and
    // the end of the task is recorded under it in this thread.
    for (bool restopped = false;;) {
        {
            TWriteLock write(FLock);
            TComprEngine& engine = *FEngine;
            // Both flags must be clear, for the same reason as in the check at the top. The test
            // is made under the lock, which is released at the end of the block before the wait
            // below.
            if (!engine.FRunning && !engine.FStartRequest) break;
            // A start already under way when the stop was asked for.
            if (engine.FRunning && !restopped && engine.FStartTick > asked) {
                // Repeats the request for the run that began after the first one; restopped keeps
                // this to a single time.
                engine.FStopRequest = true;
                restopped = true;
            }
        }
        // Runs this thread's events for about 20 milliseconds, so that the window still repaints
        // and timers fire. It also keeps the loop from spinning on the lock.
        QEventLoop slice;
        QTimer::singleShot(20, &slice, &QEventLoop::quit);
        slice.exec();
        // Carries out the calls that were handed over to this thread. The end of the task is
        // recorded here, so without this the loop could wait for a flag that it keeps from being
        // cleared itself.
        CheckSynchronize();
    }
    FClosing = false;
    event->accept();
}

void TMainForm::CloseOnSignal() {
    // Set before the dialogs are rejected: a rejected closing question counts as a refusal, and
    // closeEvent reads this flag once more after the question to tell the two cases apart.
    FCloseWithoutAsking = true;
    // Their loops end once this call has returned to them; the close waits no answer.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) dialog->reject();
    // A close under way (its question cancelled above) goes on without asking.
    if (!FClosing) close();
}

// Goes through closeEvent like any other close, so a run in progress is asked about here too.
void TMainForm::FileExitActionExecute() {
    close();
}

// ---- Result, help and view commands

void TMainForm::ViewArrResActionExecute() {
    // The path is copied under the lock and opened after it, because opening the file and showing
    // the notice should not hold up the engine.
    std::string result;
    {
        TReadLock read(FLock);
        const TComprEngine& engine = *FEngine;
        const TFileItem* selected = engine.SelectedFile();
        if (engine.FRunning || !selected) return;
        const TFileItem& item = *selected;
        std::error_code error;
        // The file has to be finished, named and not empty. On failure file_size returns the
        // largest possible value, which is greater than 0, so a missing file is told apart only by
        // the error code.
        if ((item.State == TComprState::Done || item.State == TComprState::Saved) &&
            !item.OutputPath.empty() && std::filesystem::file_size(item.OutputPath, error) > 0 && !error)
            result = item.OutputPath;
    }
    if (result.empty()) return;
    // The notice is about the player: only once one has the file.
    OpenWithDesktop(this, Text(result), [this] {
        ShowInfoCBox(this, Text(LoadResString(TMsg::PlayWarning)), ProgramKey, 0, 0, icbOKOnly,
                     icbIconInformation, "PlayWarning");
    });
}

void TMainForm::FileSysMenuActionExecute() {
    ShowResultMenu(SelectedRowCorner());
}

void TMainForm::HelpContentsActionExecute() {
    ShowHelpTopic(2, this);
}

void TMainForm::GettingStartedItemClick() {
    const QString page = QDir(FProgramFolder).filePath(QStringLiteral("help/RVNGettingStarted/index.html"));
    // If the page is not installed beside the program, the command does nothing.
    if (QFileInfo::exists(page)) OpenWithDesktop(this, page);
}

void TMainForm::UpdateCodecsItemClick() {
    // The folder is appended as it is, so the site address has to end in a slash.
    OpenWithDesktop(this, QString::fromLatin1(MakerWebSite) + QStringLiteral("codecs/"));
}

void TMainForm::HelpAboutActionExecute() {
    auto* about = new TAboutBox(this, false);
    about->exec();
}

void TMainForm::OptPrefsActionExecute() {
    TPrefsForm form(this);
    // The dialog works on its own copy. If it is cancelled, the method returns before the copy
    // comes back, and Prefs stays unchanged.
    form.Prefs = Prefs;
    form.AddProfileNames(FProfileNames);
    if (form.exec() != QDialog::Accepted) return;
    Prefs = form.Prefs;
    SavePreferences(FStore, Prefs, Naming);
    ApplyPreferences();
}

// Carries the preferences over to what depends on them: the profile menus, the button style and
// the encoder's thread priority. The button size is not among them; that is the task of
// SetLargeButtons.
void TMainForm::ApplyPreferences() {
    // The default profile is drawn bold.
    if (!Prefs.NameDefProfile.empty()) ScanProfiles();
    SetToolbarButtonStyle();
    FEngine->FEncoder.ThreadPriority = PriorityOf(Prefs.ComprPriority);
}

void TMainForm::ViewLargeButtonsActionExecute() {
    Prefs.LargeButtons = !Prefs.LargeButtons;
    SetLargeButtons(Prefs.LargeButtons);
}

void TMainForm::ViewShowTipsActionExecute() {
    Prefs.ShowTips = !Prefs.ShowTips;
    SetToolbarButtonStyle();
}

void TMainForm::ViewFlatBtnsActionExecute() {
    Prefs.FlatButtons = !Prefs.FlatButtons;
    SetToolbarButtonStyle();
}

void TMainForm::ViewHighlightActionExecute() {
    Prefs.HiliteButtons = !Prefs.HiliteButtons;
    SetToolbarButtonStyle();
}

void TMainForm::ToolbarsFileItemClick() {
    // Shows the bar if it is hidden and hides it otherwise. The menu mark is not set here, since
    // the OnVisibleChanged hook does it for every way the bar can change.
    FileToolbar->setVisible(FileToolbar->isHidden());
}

void TMainForm::ToolbarDockedItemClick() {
    // Without a dock the bar floats. On the way back it goes to the dock it was last in, or to the
    // top one if there is none on record.
    if (FileToolbar->Docked())
        FileToolbar->SetDockedTo(nullptr);
    else
        FileToolbar->SetDockedTo(FileToolbar->LastDock() ? FileToolbar->LastDock() : TopDock);
}

void TMainForm::ToolbarMenuPopup() {
    MenuItems.ToolbarDockedItem->setChecked(FileToolbar->Docked());
    MenuItems.ToolbarMenuFileItem->setChecked(!FileToolbar->isHidden());
}

void TMainForm::ViewSrcInfoItemClick() {
    // Decided by the panel itself and not by the mark, which Qt has already flipped; the mark is
    // then set to the outcome.
    const bool show = SrcInfoPageControl->isHidden();
    SrcInfoPageControl->setVisible(show);
    MenuItems.ViewSrcInfoItem->setChecked(show);
}

// ---- The result-name group

QWidget* TMainForm::CreateResultNameGroup() {
    // Created without a parent, so whoever receives the returned group has to place it in a layout
    // or window that takes it over.
    auto* group = new QGroupBox(tr(" Resulting Files "));
    group->setObjectName(QStringLiteral("ResultNameGroup"));
    auto* grid = new QGridLayout(group);
    TResultNameControls& c = ResultName;
    auto* source = c.SrcFolderBtn = new QRadioButton(tr("Same folder as the source"));
    auto* other = c.DestFolderBtn = new QRadioButton(tr("Other:"));
    auto* combo = c.DestFolderCombo = new QComboBox;
    // Sizes the box for twelve characters instead of its longest entry, so that a long folder path
    // cannot widen the whole group.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
    auto* select = c.SelectFolderBtn = new QPushButton(tr("..."));
    select->setFixedWidth(28);
    select->setToolTip(tr("Choose the folder of the resulting files"));
    auto* names = c.ResFileNameBtn = new QPushButton(tr("File Names..."));
    auto* example = c.ResFileNameExampleLabel = new QLabel;
    auto* after = c.AfterComprCheckBox = new QCheckBox(tr("After compression:"));
    auto* action = c.AfterComprCombo = new QComboBox;
    action->addItems(AfterCompressionItems());
    action->setCurrentIndex(0);
    grid->addWidget(source, 0, 0, 1, 3);
    grid->addWidget(other, 1, 0);
    grid->addWidget(combo, 1, 1);
    grid->addWidget(select, 1, 2);
    grid->addWidget(names, 2, 0);
    grid->addWidget(example, 2, 1, 1, 2);
    grid->addWidget(after, 3, 0);
    grid->addWidget(action, 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    // The handlers hang on clicked and activated, which only the user's action emits.
    // ShowResultFolderControls can therefore check a button or set the index without starting
    // them.
    connect(source, &QRadioButton::clicked, this, &TMainForm::SrcFolderBtnClick);
    connect(other, &QRadioButton::clicked, this, &TMainForm::DestFolderBtnClick);
    connect(select, &QPushButton::clicked, this, &TMainForm::SelectFolderBtnClick);
    connect(combo, &QComboBox::activated, this, &TMainForm::DestFolderComboChange);
    connect(names, &QPushButton::clicked, this, &TMainForm::ResFileNameBtnClick);
    // The folder goes in as the starting point and comes back as the choice; it is changed only
    // when true is returned. SelectFolderBtnClick calls it through this member.
    ChooseFolder = [this](QString& folder) {
        TPBFolderDialog dialog(this);
        dialog.Folder = folder;
        if (!dialog.Execute()) return false;
        folder = dialog.Folder;
        return true;
    };
    NameControls(ResultName);
    return group;
}

// Fills the controls from Naming, the opposite direction of NamingChanged. An empty
// BatchDestFolder means the source's own folder; the remembered folders are listed even then, with
// the box disabled.
void TMainForm::ShowResultFolderControls() {
    auto* combo = ResultName.DestFolderCombo;
    const bool other = !Naming.BatchDestFolder.empty();
    const QSignalBlocker blocker(combo);
    combo->clear();
    // The list is kept as one text with a folder to each line. Empty lines are dropped, and
    // folders after the twentieth are left out.
    for (const QString& folder :
         Text(Naming.BatchDestFoldersList).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (combo->count() < 20) combo->addItem(folder.trimmed());
    if (other) {
        const int found = combo->findText(Text(Naming.BatchDestFolder));
        // The current folder must stand first without appearing twice. With A, B, C and C current,
        // found is 2: C is removed and inserted in front, giving C, A, B. At 0 it is already in
        // place, and at -1 it is simply inserted.
        if (found > 0) combo->removeItem(found);
        if (found != 0) combo->insertItem(0, Text(Naming.BatchDestFolder));
        // Inserting a new folder into a full list makes 21 entries, so the last one goes.
        while (combo->count() > 20)
            combo->removeItem(combo->count() - 1);
        combo->setCurrentIndex(0);
    }
    (other ? ResultName.DestFolderBtn : ResultName.SrcFolderBtn)->setChecked(true);
    combo->setEnabled(other);
    ResultName.SelectFolderBtn->setEnabled(other);
}

// Reads the folder choice back from the controls into Naming, hands a copy to the engine and
// refreshes the example. Whoever changes Naming directly has to call ShowResultFolderControls
// first, or the old contents of the controls are written over the change.
void TMainForm::NamingChanged() {
    auto* combo = ResultName.DestFolderCombo;
    QStringList folders;
    for (int entry = 0; entry < combo->count(); ++entry)
        folders << combo->itemText(entry);
    // With the source's folder chosen, neither field is touched: SrcFolderBtnClick has already
    // cleared the folder, and the remembered list stays for later.
    if (ResultName.DestFolderBtn->isChecked()) {
        Naming.BatchDestFolder = combo->currentText().toStdString();
        Naming.BatchDestFoldersList = folders.join(QLatin1Char('\n')).toStdString();
    }
    {
        // The engine thread shares FNaming, so the copy and the new serial are made under one
        // lock, released before the example is drawn.
        TWriteLock write(FLock);
        FEngine->FNaming = Naming;
        FEngine->BumpParamsSerial(true);
    }
    ShowResultNameExample();
}

// Runs the real naming code on the made-up source "filename" with the extension of the selected
// format, and shows just the file name, without the folder.
void TMainForm::ShowResultNameExample() {
    const std::string source = "filename";
    const QString example =
        Text(MakeBatchFileName(source, ResultExtension(SelectedFileFormat(), source), Naming));
    ResultName.ResFileNameExampleLabel->setText(QFileInfo(example).fileName());
}

void TMainForm::SrcFolderBtnClick() {
    // Only the current folder is cleared. The remembered ones fill the box again, and its first
    // entry becomes current, so a later click on "Other:" can take it up without a dialog.
    Naming.BatchDestFolder.clear();
    ShowResultFolderControls();
    NamingChanged();
}

void TMainForm::DestFolderBtnClick() {
    auto* combo = ResultName.DestFolderCombo;
    combo->setEnabled(true);
    ResultName.SelectFolderBtn->setEnabled(true);
    // With no remembered folder there is nothing to use yet, so the folder dialog opens; it calls
    // NamingChanged itself once a folder is chosen.
    if (combo->currentText().isEmpty()) return SelectFolderBtnClick();
    NamingChanged();
}

void TMainForm::SelectFolderBtnClick() {
    auto* combo = ResultName.DestFolderCombo;
    QString folder = combo->currentText();
    // The dialog starts at the folder in the box, else at that of the selected file, else with no
    // folder. The lock covers just the reading of the path and is gone before the dialog opens.
    if (folder.isEmpty()) {
        TReadLock read(FLock);
        if (const TFileItem* item = FEngine->SelectedFile())
            folder = QFileInfo(Text(item->SourceFile)).absolutePath();
    }
    if (!ChooseFolder(folder) || folder.isEmpty()) {
        // "Other:" without any folder goes back to the source's folder.
        if (combo->currentText().isEmpty()) SrcFolderBtnClick();
        return;
    }
    const QSignalBlocker blocker(combo);
    const int found = combo->findText(folder);
    // Removing the folder before inserting it moves a known one to the front instead of listing it
    // twice.
    if (found >= 0) combo->removeItem(found);
    combo->insertItem(0, folder);
    while (combo->count() > 20)
        combo->removeItem(combo->count() - 1);
    // Needed because an insertion in front of the current entry moves the current index along with
    // that entry, which would leave the old folder selected.
    combo->setCurrentIndex(0);
    NamingChanged();
}

void TMainForm::DestFolderComboChange() {
    auto* combo = ResultName.DestFolderCombo;
    // Copied first, since removing the entry changes the current text. Choosing C from A, B, C
    // leaves C, A, B, so the latest choice leads the list that NamingChanged stores.
    const QString folder = combo->currentText();
    {
        const QSignalBlocker blocker(combo);
        combo->removeItem(combo->currentIndex());
        combo->insertItem(0, folder);
        combo->setCurrentIndex(0);
    }
    NamingChanged();
}

void TMainForm::ResFileNameBtnClick() {
    TBatchOptionsSetup setup;
    setup.ProfileNames = FProfileNames;
    setup.ProfilesFolder = ProfilesFolder();
    {
        TReadLock read(FLock);
        if (const TFileItem* item = FEngine->SelectedFile()) setup.ExampleSource = Text(item->SourceFile);
    }
    // The dialog edits a copy, so cancelling it leaves Naming as it was.
    TBatchProcOptions options = Naming;
    if (!ShowBatchOptions(this, options, setup)) return;
    Naming = options;
    // The controls come first: NamingChanged reads the folder back from them, and in the reverse
    // order the folder set in the dialog would be replaced by the one still in the box.
    ShowResultFolderControls();
    NamingChanged();
}

} // namespace rvn
