#pragma once
// The folder browser: a dialog with the folder tree, the chosen folder's path
// below it and a "New folder" button that makes a folder under the selected one
// and selects it. Its texts come from lists keyed by language id.

#include <QFlags>
#include <QPointer>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace rvn {

// The tree holds folders only: OnlyComputers, OnlyPrinters, OnlyDomains and
// OnlyAncestors are accepted and ignored on Linux.
enum class TBrowseInfoFlag {
    OnlyComputers = 0x1000,
    OnlyPrinters = 0x2000,
    OnlyDomains = 0x0002,
    OnlyAncestors = 0x0008,
    OnlyFileSystem = 0x0001, // OK only while the selection has a path
    ShowPath = 0x0004,       // the selected path is shown below the tree
};
Q_DECLARE_FLAGS(TBrowseInfoFlagSet, TBrowseInfoFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TBrowseInfoFlagSet)

// Roots of the tree. The desktop, documents and templates folders are the
// user's XDG folders; every other root shows the whole file system.
enum class TSHFolders {
    foDesktop,
    foDesktopExpanded,
    foPrograms,
    foControlPanel,
    foPrinters,
    foPersonal,
    foFavorites,
    foStartup,
    foRecent,
    foSendto,
    foRecycleBin,
    foStartMenu,
    foDesktopFolder,
    foMyComputer,
    foNetwork,
    foNetworkNeighborhood,
    foFonts,
    foTemplates,
};

class TPBFolderDialog {
  public:
    using TInitializedEvent = std::function<void(TPBFolderDialog& sender, QDialog* dialog)>;
    using TSelectionChangedEvent =
        std::function<void(TPBFolderDialog& sender, QDialog* dialog, const QString& folder)>;

    // owner: the window the dialog belongs to; without one, the active window.
    explicit TPBFolderDialog(QWidget* owner = nullptr);
    ~TPBFolderDialog();
    TPBFolderDialog(const TPBFolderDialog&) = delete;
    TPBFolderDialog& operator=(const TPBFolderDialog&) = delete;

    // The folder to preselect; after Execute returned true, the chosen one.
    QString Folder;
    TSHFolders RootFolder = TSHFolders::foDesktopExpanded;

    TBrowseInfoFlagSet Flags() const { return flags_; }
    void SetFlags(TBrowseInfoFlagSet flags);
    bool NewFolderVisible() const { return newFolderVisible_; }
    void SetNewFolderVisible(bool visible);
    bool NewFolderEnabled() const { return newFolderEnabled_; }
    void SetNewFolderEnabled(bool enabled);
    // "Name=Value" lines; names are "Default" or a four-digit language id.
    const QStringList& LabelCaptions() const { return labelCaptions_; }
    void SetLabelCaptions(const QStringList& captions);
    const QStringList& NewFolderCaptions() const { return newFolderCaptions_; }
    void SetNewFolderCaptions(const QStringList& captions);
    QString LabelCaption() const { return labelCaption_; }
    QString NewFolderCaption() const { return newFolderCaption_; }
    // Always "3.00.00.00".
    QString Version() const;
    void SetVersion(const QString&) {}

    TInitializedEvent OnInitialized;
    TSelectionChangedEvent OnSelectionChanged;

    // Shows the dialog; true when a folder was chosen (then Folder holds it).
    // Cancelled, Folder is what it was before.
    bool Execute();

  private:
    class TBrowser;
    friend class TBrowser;
    void LookUpCaptions();

    QPointer<QWidget> owner_;
    TBrowseInfoFlagSet flags_ = TBrowseInfoFlag::ShowPath;
    bool newFolderVisible_ = true;
    bool newFolderEnabled_ = true;
    QStringList labelCaptions_;
    QStringList newFolderCaptions_;
    QString labelCaption_;
    QString newFolderCaption_;
    QString languageId_;
    TBrowser* browser_ = nullptr; // while Execute runs
};

// The default caption lists.
QStringList DefaultLabelCaptions();
QStringList DefaultNewFolderCaptions();
// The four hexadecimal digits of the language id the lists use for a locale
// ("0407" for German in Germany); empty for a language they do not know.
QString LanguageIdOf(const QLocale& locale);
// The value of the line named languageId, else of the "Default" line, else of
// the first line; empty for an empty list.
QString LookUpCaption(const QStringList& captions, const QString& languageId);
// A path shortened to at most limit characters for the status line: whole when
// it fits, else its first part, "..." and as many trailing folders as fit, or
// its first limit - 3 characters and "...".
QString ShortenPath(const QString& path, int limit = 50);
// The folder at the root of the tree for a root choice.
QString RootPathOf(TSHFolders root);

} // namespace rvn
