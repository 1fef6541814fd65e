/*
 * Lets the user pick a folder from a tree and hands the choice back in Folder. Execute builds a
 * TBrowser on the stack, selects the starting folder, runs the dialog modally and copies its
 * selection when OK closes it. Changes of the selection meet in SelectionChanged, which updates
 * the status text and buttons and then tells the owner. While the dialog is open, browser_ points
 * to it and the owner's setters act on it at once; otherwise they only store values for the next
 * one. Captions come from lists of id=text lines, chosen by the locale.
 */
#include "controls/PBFolderDialog.h"

#include "controls/ControlNames.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace rvn {

namespace {

constexpr char VersionText[] = "3.00.00.00";
constexpr int StatusPathLimit = 50;

QString Translated(const char* text) {
    return QCoreApplication::translate("PBFolderDialog", text);
}

// Id is the key into the caption lists. In these rows the last two digits go with the language and
// the first two tell its countries apart, so 0407 and 0807 are both German.
struct TLanguageRow {
    QLocale::Language Language;
    QLocale::Territory Territory;
    const char* Id;
};

// The language ids that the caption lists name.
constexpr TLanguageRow LanguageIds[] = {
    {QLocale::Danish, QLocale::Denmark, "0406"},
    {QLocale::German, QLocale::Germany, "0407"},
    {QLocale::English, QLocale::UnitedStates, "0409"},
    {QLocale::French, QLocale::France, "040C"},
    {QLocale::Italian, QLocale::Italy, "0410"},
    {QLocale::Dutch, QLocale::Netherlands, "0413"},
    {QLocale::Polish, QLocale::Poland, "0415"},
    {QLocale::Portuguese, QLocale::Brazil, "0416"},
    {QLocale::German, QLocale::Switzerland, "0807"},
    {QLocale::English, QLocale::UnitedKingdom, "0809"},
    {QLocale::French, QLocale::Belgium, "080C"},
    {QLocale::Italian, QLocale::Switzerland, "0810"},
    {QLocale::German, QLocale::Austria, "0C07"},
    {QLocale::English, QLocale::Australia, "0C09"},
    {QLocale::French, QLocale::Canada, "0C0C"},
    {QLocale::German, QLocale::Luxembourg, "1007"},
    {QLocale::English, QLocale::Canada, "1009"},
    {QLocale::French, QLocale::Switzerland, "100C"},
    {QLocale::German, QLocale::Liechtenstein, "1407"},
    {QLocale::English, QLocale::NewZealand, "1409"},
    {QLocale::French, QLocale::Luxembourg, "140C"},
    {QLocale::English, QLocale::Ireland, "1809"},
    {QLocale::French, QLocale::Monaco, "180C"},
    {QLocale::English, QLocale::SouthAfrica, "1C09"},
    {QLocale::English, QLocale::Jamaica, "2009"},
    {QLocale::English, QLocale::Belize, "2809"},
    {QLocale::English, QLocale::TrinidadAndTobago, "2C09"},
};

// Only the first '=' separates, so the value may itself hold one; a line without '=' gives an
// empty value.
QString ValueOf(const QString& line) {
    const qsizetype equals = line.indexOf('=');
    return equals < 0 ? QString() : line.mid(equals + 1);
}

// The user's templates folder from user-dirs.dirs, as xdg-user-dirs keeps it.
QString TemplatesFolder() {
    const QString home = QDir::homePath();
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/user-dirs.dirs");
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream lines(&file);
        while (!lines.atEnd()) {
            const QString line = lines.readLine().trimmed();
            if (!line.startsWith(QLatin1String("XDG_TEMPLATES_DIR="))) continue;
            QString value = ValueOf(line);
            // The quotes go first, then $HOME is filled in: "$HOME/Vorlagen" becomes
            // /home/user/Vorlagen when home is /home/user.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            value.replace(QLatin1String("$HOME"), home);
            // A value that is still relative is passed over and reading goes on; without an
            // absolute one, Templates in the home folder is the answer.
            if (QDir::isAbsolutePath(value)) return value;
        }
    }
    return home + "/Templates";
}

// A name that can only be one folder directly under the selection.
bool IsValidFolderName(const QString& name) {
    // Joined to the selection, "../x" or "a/b" would lead somewhere other than directly below it,
    // and a null character would end the name early in the system call.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

} // namespace

QStringList DefaultNewFolderCaptions() {
    return {"Default=New folder",   "0009=New folder",      "0406=Ny mappe",        "0407=Neuer Ordner",
            "0409=New folder",      "040C=Nouveau Dossier", "0410=Nuova Cartella",  "0413=Nieuwe map",
            "0415=Nowy folder",     "0416=Nova Pasta",      "0807=Neuer Ordner",    "0809=New folder",
            "080C=Nouveau Dossier", "0810=Nuova Cartella",  "0C07=Neuer Ordner",    "0C09=New folder",
            "0C0C=Nouveau Dossier", "1007=Neuer Ordner",    "1009=New folder",      "100C=Nouveau Dossier",
            "1407=Neuer Ordner",    "1409=New folder",      "140C=Nouveau Dossier", "1809=New folder",
            "180C=Nouveau Dossier", "1C09=New folder",      "2009=New folder",      "2809=New folder",
            "2C09=New folder"};
}

QStringList DefaultLabelCaptions() {
    return {"Default=Current folder:",
            "0009=Current folder:",
            "0406=Valgt mappe:",
            QString::fromUtf8("0407=Ausgewählter Ordner:"),
            "0409=Current folder:",
            "040C=Dossier Courant:",
            "0410=Cartella selezionata:",
            "0413=Huidige map:",
            QString::fromUtf8("0415=Bieżący folder"),
            "0416=Pasta Atual:",
            QString::fromUtf8("0807=Ausgewählter Ordner:"),
            "0809=Current folder:",
            "080C=Dossier Courant:",
            "0810=Cartella selezionata:",
            QString::fromUtf8("0C07=Ausgewählter Ordner:"),
            "0C09=Current folder:",
            "0C0C=Dossier Courant:",
            QString::fromUtf8("1007=Ausgewählter Ordner:"),
            "1009=Current folder:",
            "100C=Dossier Courant:",
            QString::fromUtf8("1407=Ausgewählter Ordner:"),
            "1409=Current folder:",
            "140C=Dossier Courant:",
            "1809=Current folder:",
            "180C=Dossier Courant:",
            "1C09=Current folder:",
            "2009=Current folder:",
            "2809=Current folder:",
            "2C09=Current folder:"};
}

// A row with both language and country wins at once; the first row of the language whose id starts
// with 04 is only remembered, since an exact one may follow. German in Austria gives 0C07, German
// in Belgium falls back to 0407, and a language without a row gives an empty id.
QString LanguageIdOf(const QLocale& locale) {
    const TLanguageRow* sameLanguage = nullptr;
    for (const TLanguageRow& row : LanguageIds) {
        if (row.Language != locale.language()) continue;
        if (row.Territory == locale.territory()) return row.Id;
        // The language's own country (sub-language 1) stands for the others.
        if (!sameLanguage && QByteArray(row.Id).startsWith("04")) sameLanguage = &row;
    }
    return sameLanguage ? sameLanguage->Id : QString();
}

// Tries the line of the language id, then the Default line, then whatever line comes first. An
// empty id skips the first step, and an empty list gives an empty caption.
QString LookUpCaption(const QStringList& captions, const QString& languageId) {
    if (captions.isEmpty()) return {};
    // The optional tells a missing line from one with an empty value: the latter is a hit and ends
    // the search.
    const auto named = [&captions](const QString& name) -> std::optional<QString> {
        for (const QString& line : captions)
            if (line.section('=', 0, 0).compare(name, Qt::CaseInsensitive) == 0) return ValueOf(line);
        return std::nullopt;
    };
    if (!languageId.isEmpty())
        if (auto value = named(languageId)) return *value;
    if (auto value = named(QStringLiteral("Default"))) return *value;
    return ValueOf(captions.first());
}

// Leaves out folders in the middle and keeps as many whole ones at the end as fit. With limit 20,
// "/home/user/projects/alpha/src" has the head "/"; "/alpha/src" makes 14 characters with head and
// dots, while "/projects/alpha/src" would make 23, so the result is "/.../alpha/src".
QString ShortenPath(const QString& path, int limit) {
    if (path.size() <= limit) return path;
    const QString ellipsis = QStringLiteral("...");
    // At least two separators after the third character: keep the head.
    if (path.count('/') - path.left(3).count('/') >= 2) {
        // After a leading "//" the search starts at index 2, so that "//server/share/a" keeps
        // "//server/" as its head and not just the first slash.
        qsizetype headEnd = path.startsWith(QLatin1String("//")) ? path.indexOf('/', 2) : path.indexOf('/');
        const QString head = path.left(headEnd + 1);
        QString tail;
        for (qsizetype at = path.lastIndexOf('/'); at > headEnd; at = path.lastIndexOf('/', at - 1)) {
            const QString longer = path.mid(at);
            if (head.size() + ellipsis.size() + longer.size() > limit) break;
            tail = longer;
        }
        if (!tail.isEmpty()) return head + ellipsis + tail;
        // Not even the last name fits behind the head, so the end of the path gives way to the
        // dots.
        return path.left(limit - ellipsis.size()) + ellipsis;
    }
    // With too few separators the path is cut without dots: "/verylongname" at limit 10 becomes
    // "/verylongn".
    return path.left(limit);
}

QString RootPathOf(TSHFolders root) {
    switch (root) {
    case TSHFolders::foDesktopFolder:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case TSHFolders::foPersonal:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case TSHFolders::foTemplates:
        return TemplatesFolder();
    default:
        return QDir::rootPath();
    }
}

// The browser's controls, each declared once (RVN_CONTROL_MEMBER, RVN_NAME_CONTROL).
#define RVN_FOLDER_BROWSER_CONTROLS(X)                                                                       \
    X(QLabel, CaptionLabel)                                                                                  \
    X(QTreeView, FolderTree)                                                                                 \
    X(QLabel, StatusText)                                                                                    \
    X(QPushButton, NewFolderButton)

// The dialog itself, alive while Execute runs.
class TPBFolderDialog::TBrowser : public QDialog {
  public:
    TBrowser(TPBFolderDialog& owner, QWidget* parent) : QDialog(parent), owner_(owner) {
        setWindowTitle(Translated("Browse for Folder"));
        CaptionLabel = new QLabel(owner.labelCaption_, this);
        CaptionLabel->setWordWrap(true);
        model_ = new QFileSystemModel(this);
        model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
        // The tree offers no renaming or deleting; MakeNewFolder creates its folder through the
        // file system, not through the model.
        model_->setReadOnly(true);
        rootPath_ = RootPathOf(owner.RootFolder);
        // The chosen root need not exist on disk, as with a templates folder that was never
        // created; the tree then starts at the file system's root.
        if (!QDir(rootPath_).exists()) rootPath_ = QDir::rootPath();
        // This makes the model read and watch the folder; setRootIndex below only limits what the
        // tree shows of it.
        model_->setRootPath(rootPath_);
        FolderTree = new QTreeView(this);
        FolderTree->setModel(model_);
        FolderTree->setRootIndex(model_->index(rootPath_));
        FolderTree->setHeaderHidden(true);
        // Column 0 holds the name; the model's other columns, such as size and date, are hidden.
        for (int column = 1; column < model_->columnCount(); ++column)
            FolderTree->hideColumn(column);
        StatusText = new QLabel(this);
        // Otherwise a folder name that looks like markup would be rendered as rich text.
        StatusText->setTextFormat(Qt::PlainText);
        StatusText->setVisible(owner.flags_ & TBrowseInfoFlag::ShowPath);
        NewFolderButton = new QPushButton(owner.newFolderCaption_, this);
        // Buttons in a dialog are auto-default; without this, Return could press this one instead
        // of OK.
        NewFolderButton->setAutoDefault(false);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        auto* bottom = new QHBoxLayout;
        bottom->addWidget(NewFolderButton);
        bottom->addStretch();
        bottom->addWidget(buttons_);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(CaptionLabel);
        layout->addWidget(FolderTree, 1);
        layout->addWidget(StatusText);
        layout->addLayout(bottom);
        resize(360, 420);
        connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(NewFolderButton, &QPushButton::clicked, this, [this] { MakeNewFolder(); });
        connect(FolderTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { SelectionChanged(current); });
        // The model lists folders in the background: each listing of a folder
        // above the selection moves it, so it is brought into view again.
        connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
            // While /home/user/docs is pending, the listings of /home and /home/user both lead to
            // a scroll; one of /usr does not.
            if (!scrollPending_.isEmpty() && scrollPending_.startsWith(path)) ScrollToCurrent();
        });
        // A user who scrolls the tree takes over.
        connect(FolderTree->verticalScrollBar(), &QScrollBar::actionTriggered, this,
                [this] { scrollPending_.clear(); });
        TBrowser& controls = *this;
        RVN_FOLDER_BROWSER_CONTROLS(RVN_NAME_CONTROL)
    }

    QString Selection() const { return selection_; }

    // Selects folder in the tree, or the root when there is no such folder.
    void Select(const QString& folder) {
        QModelIndex index = folder.isEmpty() ? QModelIndex() : model_->index(QDir::cleanPath(folder));
        // The model also gives valid indexes for folders outside the root, but the tree could not
        // show them. An empty folder arrives here as an invalid index and takes the default too.
        if (!index.isValid() || !IsUnderRoot(index)) index = model_->index(DefaultSelection());
        FolderTree->setCurrentIndex(index);
        // Must be set before ScrollToCurrent, which gives up when this differs from the current
        // folder.
        scrollPending_ = model_->filePath(index);
        ScrollToCurrent();
        // currentChanged does not come when the index stays the same, so the state is refreshed
        // here in any case. When it did change, OnSelectionChanged is raised a second time with
        // the same path.
        SelectionChanged(index);
    }

    void UpdateButton() {
        NewFolderButton->setVisible(owner_.newFolderVisible_);
        NewFolderButton->setEnabled(folderSelected_ && owner_.newFolderEnabled_);
    }
    void UpdateCaptions() {
        CaptionLabel->setText(owner_.labelCaption_);
        NewFolderButton->setText(owner_.newFolderCaption_);
    }
    void UpdateFlags() {
        StatusText->setVisible(owner_.flags_ & TBrowseInfoFlag::ShowPath);
        // Brings the status text and the OK button in line with the new flags. It also raises
        // OnSelectionChanged, which a handler that sets flags itself has to allow for.
        SelectionChanged(FolderTree->currentIndex());
    }

    // Centred on the screen; the owner hears of it once it is shown.
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // A dialog hidden and shown again keeps its place, and OnInitialized is raised once per
        // dialog.
        if (initialized_) return;
        initialized_ = true;
        if (const QScreen* screen = this->screen()) {
            const QRect area = screen->geometry();
            // On a screen 1920 x 1080 whose corner is at (1920, 0), a dialog of 360 x 420 goes to
            // x = 1920 + 780 = 2700 and y = 330.
            move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
        }
        if (owner_.OnInitialized) owner_.OnInitialized(owner_, this);
        // Laid out only now: the selection can be scrolled to for real.
        QTimer::singleShot(0, this, [this] { ScrollToCurrent(); });
    }

  private:
    void ScrollToCurrent() {
        const QModelIndex current = FolderTree->currentIndex();
        if (!current.isValid() || model_->filePath(current) != scrollPending_) {
            scrollPending_.clear(); // the user has chosen another folder meanwhile
            return;
        }
        FolderTree->scrollTo(current, QAbstractItemView::PositionAtCenter);
    }

    // A narrower root is selected itself, because the home folder may lie outside it.
    QString DefaultSelection() const { return rootPath_ == QDir::rootPath() ? QDir::homePath() : rootPath_; }

    bool IsUnderRoot(const QModelIndex& index) const {
        const QModelIndex root = FolderTree->rootIndex();
        // Climbs from the folder through its parents, so the root counts as being under itself; an
        // invalid index gives false.
        for (QModelIndex at = index; at.isValid(); at = at.parent())
            if (at == root) return true;
        return false;
    }

    void SelectionChanged(const QModelIndex& current) {
        selection_ = current.isValid() ? model_->filePath(current) : QString();
        folderSelected_ = !selection_.isEmpty();
        if (owner_.flags_ & TBrowseInfoFlag::ShowPath)
            StatusText->setText(ShortenPath(selection_, StatusPathLimit));
        // OK needs a valid index in either case; OnlyFileSystem asks for a path as well.
        const bool okAllowed = !(owner_.flags_ & TBrowseInfoFlag::OnlyFileSystem) || folderSelected_;
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(okAllowed && current.isValid());
        UpdateButton();
        // Raised last, so that a handler finds the text and buttons up to date and its own changes
        // through the owner are not overwritten.
        if (owner_.OnSelectionChanged) owner_.OnSelectionChanged(owner_, this, selection_);
    }

    void MakeNewFolder() {
        bool ok = false;
        const QString name = QInputDialog::getText(this, owner_.newFolderCaption_, owner_.newFolderCaption_,
                                                   QLineEdit::Normal, {}, &ok);
        // Cancelling and an empty name both end quietly; only a name that cannot be used brings a
        // warning.
        if (!ok || name.isEmpty()) return;
        if (!IsValidFolderName(name)) {
            QMessageBox::warning(this, owner_.newFolderCaption_,
                                 Translated("\"%1\" is not a valid folder name.").arg(name));
            return;
        }
        const QString path = QDir(selection_).filePath(name);
        std::error_code error;
        // A folder that already exists is no error to create_directory, so it passes the check
        // below and is simply selected. The error_code form reports failures without throwing.
        std::filesystem::create_directory(std::filesystem::path(path.toStdString()), error);
        if (error || !QFileInfo(path).isDir()) {
            QMessageBox::warning(
                this, owner_.newFolderCaption_,
                Translated("Cannot create the folder %1: %2")
                    .arg(path, QString::fromLocal8Bit(error ? error.message() : std::strerror(EEXIST))));
            return;
        }
        Select(path);
    }

    TPBFolderDialog& owner_;
    QString rootPath_;
    QString selection_;
    // The folder selected by the program, kept in view while the tree fills.
    QString scrollPending_;
    bool folderSelected_ = false;
    bool initialized_ = false;
    RVN_FOLDER_BROWSER_CONTROLS(RVN_CONTROL_MEMBER)
    QFileSystemModel* model_;
    QDialogButtonBox* buttons_;
};

TPBFolderDialog::TPBFolderDialog(QWidget* owner)
    : owner_(owner), labelCaptions_(DefaultLabelCaptions()), newFolderCaptions_(DefaultNewFolderCaptions()),
      languageId_(LanguageIdOf(QLocale())) {
    LookUpCaptions();
}

TPBFolderDialog::~TPBFolderDialog() = default;

QString TPBFolderDialog::Version() const {
    return QString::fromLatin1(VersionText);
}

void TPBFolderDialog::SetFlags(TBrowseInfoFlagSet flags) {
    flags_ = flags;
    if (browser_) browser_->UpdateFlags();
}

void TPBFolderDialog::SetNewFolderVisible(bool visible) {
    newFolderVisible_ = visible;
    if (browser_) browser_->UpdateButton();
}

void TPBFolderDialog::SetNewFolderEnabled(bool enabled) {
    newFolderEnabled_ = enabled;
    if (browser_) browser_->UpdateButton();
}

void TPBFolderDialog::SetLabelCaptions(const QStringList& captions) {
    if (captions == labelCaptions_) return;
    labelCaptions_ = captions;
    LookUpCaptions();
}

void TPBFolderDialog::SetNewFolderCaptions(const QStringList& captions) {
    if (captions == newFolderCaptions_) return;
    newFolderCaptions_ = captions;
    LookUpCaptions();
}

void TPBFolderDialog::LookUpCaptions() {
    labelCaption_ = LookUpCaption(labelCaptions_, languageId_);
    newFolderCaption_ = LookUpCaption(newFolderCaptions_, languageId_);
    if (browser_) browser_->UpdateCaptions();
}

bool TPBFolderDialog::Execute() {
    QWidget* parent = owner_ ? owner_.data() : QApplication::activeWindow();
    TBrowser browser(*this, parent);
    // Set before Select, which already raises OnSelectionChanged: a handler may call the owner's
    // setters from there.
    browser_ = &browser;
    browser.Select(Folder);
    const bool chosen = browser.exec() == QDialog::Accepted && !browser.Selection().isEmpty();
    // Cleared before the dialog on the stack goes, or later setter calls would reach a dead
    // object.
    browser_ = nullptr;
    // After Cancel, Folder keeps the value it had before the call.
    if (chosen) Folder = browser.Selection();
    return chosen;
}

} // namespace rvn
