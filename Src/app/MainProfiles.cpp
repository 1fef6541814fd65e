// Compression profiles: their files, the menus and the combo box that list
// them, loading and saving.

#include "app/Main.h"

#include "app/AppHelpers.h"
#include "app/CommLibUI.h"
#include "engine/StrRes.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>
#include <QUrl>

#include <charconv>
#include <filesystem>
#include <system_error>

namespace rvn {

namespace {

// It carries its own dot, as it is appended directly to a name that has no suffix.
constexpr char ProfileExt[] = ".vcp";
// ProfileText writes this line and IsProfileText demands it exactly, so a change here turns away
// profiles already saved.
constexpr char ProfileFirstLine[] = "[ Video Compression Profile ]";
// A profile holds a few hundred bytes; anything much larger is no profile.
constexpr qint64 MaxProfileSize = 64 * 1024;

// This value is a path, not an integer, so it has no TProfileKey; ProfileText and ParseProfile
// handle it by hand.
constexpr char WatermarkImageKey[] = "WatermarkImage";

// Keys are told apart by address, so callers must pass the very object that KeyOf refers to; a
// copy of it would not match.
bool IsWatermarkPosition(const TProfileKey& key) {
    return &key == &KeyOf<&TComprParams::WatermarkX>() || &key == &KeyOf<&TComprParams::WatermarkY>();
}

// The result is a view into text, empty when text is blank. For "  a b " first is 2 and the last
// character is at 4, which gives 3 characters.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The name=value lines of a profile's text; "\r\n" or "\n" end a line.
std::vector<std::pair<std::string_view, std::string_view>> ProfileValues(std::string_view text) {
    // A UTF-8 byte order mark would otherwise become part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::pair<std::string_view, std::string_view>> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further '\n' the line takes the rest and text becomes empty, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The first '=' splits the line, so "a=b=c" gives "a" and "b=c" and a path may contain the
        // sign. Lines without one, such as the heading, are passed over.
        const auto equals = line.find('=');
        if (equals != std::string_view::npos)
            values.emplace_back(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
    // The pairs are views into the caller's text, which must outlive them.
    return values;
}

// The first of several lines with the same name wins. A name with nothing after its '=' gives an
// empty view, not nullopt.
std::optional<std::string_view>
ValueOf(const std::vector<std::pair<std::string_view, std::string_view>>& values, std::string_view key) {
    for (const auto& [name, value] : values)
        if (SameText(name, key)) return value;
    return std::nullopt;
}

// The key's value when it is an integer in its range, else its default.
int CheckedValue(const TProfileKey& key, std::optional<std::string_view> text) {
    if (!text || text->empty()) return key.Default;
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be used up: "12x" stops at the x and gives the default, as does a number
    // too large for int.
    if (error != std::errc() || end != text->data() + text->size()) return key.Default;
    // Any number but 0 counts as true, so "5" is stored as 1 and the range test is not reached.
    if (key.Kind == TKeyKind::Boolean) return value != 0;
    return KeyAccepts(key, value) ? value : key.Default;
}

} // namespace

// LoadProfile runs this before ParseProfile, which does not check the heading itself. A text of
// exactly 65536 bytes still passes; one more byte fails.
bool IsProfileText(std::string_view text) {
    if (text.size() > static_cast<size_t>(MaxProfileSize)) return false;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return Trimmed(line) == ProfileFirstLine;
}

// ParseProfile reads this text back. The lines follow the order of ProfileKeys, and the path is
// written as given.
std::string ProfileText(const TComprParams& params, const std::string& watermarkImage) {
    std::string text = ProfileFirstLine + std::string("\r\n[ ");
    text += ProductName;
    text += " ]\r\n\r\nVersion=2019\r\n";
    for (const TProfileKey& key : ProfileKeys()) {
        if (IsWatermarkPosition(key) && !params.Watermark) continue;
        text += key.Name;
        text += '=';
        text += std::to_string(key.Get(params));
        text += "\r\n";
        // The picture's line follows WatermarkY, so it is left out with the positions when the
        // watermark is off.
        if (&key == &KeyOf<&TComprParams::WatermarkY>() && !watermarkImage.empty())
            text += WatermarkImageKey + ("=" + watermarkImage) + "\r\n";
    }
    return text;
}

// A key that is absent or unusable is set to its default, so an incomplete profile still yields a
// full record.
TProfile ParseProfile(const std::string& text) {
    const auto values = ProfileValues(text);
    TProfile profile;
    for (const TProfileKey& key : ProfileKeys())
        key.Set(profile.Params, CheckedValue(key, ValueOf(values, key.Name)));
    if (const auto image = ValueOf(values, WatermarkImageKey)) profile.WatermarkImage = std::string(*image);
    return profile;
}

// ---- The window's profiles

QString TMainForm::ProfilesFolder() const {
    return QFileInfo(QString::fromStdString(SettingsFilePath())).dir().filePath(QStringLiteral("Profiles"));
}

QString TMainForm::PresetsFolder() const {
    return QDir(FProgramFolder).filePath(QStringLiteral("Profiles"));
}

// FProfileNames and FProfilePaths run in parallel, and the menus and the combo box use the same
// positions. The user's folder is read first, each folder with the newest files first.
void TMainForm::ScanProfiles() {
    FProfileNames.clear();
    FProfilePaths.clear();
    // A preset of the same name as a profile of the user's is hidden by it.
    for (const QString& folder : {ProfilesFolder(), PresetsFolder()})
        for (const QFileInfo& file :
             QDir(folder).entryInfoList({QStringLiteral("*.vcp")}, QDir::Files, QDir::Time))
            if (!FProfileNames.contains(file.completeBaseName())) {
                FProfileNames << file.completeBaseName();
                FProfilePaths << file.absoluteFilePath();
            }
    FillProfileMenu(FProfilesMenu);
    FillProfileMenu(FLoadProfileMenu);
    auto* combo = Settings.ProfileCombo;
    // Clearing and refilling would otherwise send index changes that look like a choice.
    const QSignalBlocker blocker(combo);
    const QString current = combo->currentText();
    combo->clear();
    combo->addItems(FProfileNames);
    // A profile that is gone gives -1, which leaves nothing selected.
    combo->setCurrentIndex(FProfileNames.indexOf(current));
}

// An unknown name gives an empty path, which LoadProfile answers with the controls' present
// settings.
QString TMainForm::ProfilePath(const QString& name) const {
    for (int entry = 0; entry < FProfileNames.size(); ++entry)
        if (FProfileNames[entry].compare(name, Qt::CaseInsensitive) == 0) return FProfilePaths[entry];
    return {};
}

void TMainForm::FillProfileMenu(QMenu* menu) {
    menu->clear();
    const QString hint = QString::fromStdString(LoadResString(TMsg::OpensThisProfile));
    for (int position = 0; position < FProfileNames.size(); ++position) {
        QAction* item = menu->addAction(FProfileNames[position]);
        item->setStatusTip(hint);
        item->setToolTip(hint);
        // Counted from 1; ProfileMenuItemClick takes the 1 off again to get the combo box row.
        item->setData(position + 1);
        if (FProfileNames[position].compare(QString::fromStdString(Prefs.NameDefProfile),
                                            Qt::CaseInsensitive) == 0) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
}

// A failure returns the settings in the controls, so the caller gets a usable record either way.
// Without apply the record is only returned, yet the watermark picture is still replaced.
TComprParams TMainForm::LoadProfile(const QString& path, bool apply) {
    if (path.isEmpty()) return ReadParamsFromControls();
    QFile file(path);
    // A listed profile may have gone since the list was made.
    if (!file.open(QIODevice::ReadOnly)) {
        ShowWarningBox(this, tr("Cannot load the profile %1: %2").arg(path, file.errorString()));
        return ReadParamsFromControls();
    }
    // One byte more than a profile may hold tells a file that is too large.
    const std::string text = file.read(MaxProfileSize + 1).toStdString();
    if (!IsProfileText(text)) {
        ShowWarningBox(this, Text(LoadResString(TMsg::NotAProfile)));
        return ReadParamsFromControls();
    }
    const TProfile profile = ParseProfile(text);
    // Held to the end, while ShowParamsInControls takes the same lock again; the lock must
    // therefore allow nesting on one thread.
    TWriteLock write(FLock);
    FWatermarkSource = QString::fromStdString(profile.WatermarkImage);
    // The engine gets a temporary copy, while FWatermarkSource keeps the original path for
    // SaveProfile to write.
    FEngine->FWatermarkFile =
        FWatermarkSource.isEmpty() ? std::string() : CopyWatermarkToTemp(FWatermarkSource);
    if (apply) {
        ShowParamsInControls(profile.Params);
        // The change handlers do nothing while the record is being shown, so the engine and the
        // displays are brought up to date here.
        FEngine->SetParams(profile.Params);
        UpdateRecommendedBitrate();
        UpdateFileSizeBars();
    }
    return profile.Params;
}

// Returns an empty string on success, else the reason for the caller to show.
QString TMainForm::SaveProfile(const QString& path) {
    QString target = path;
    if (QFileInfo(target).suffix().isEmpty()) target += QLatin1String(ProfileExt);
    std::error_code error;
    std::filesystem::create_directories(QFileInfo(target).absolutePath().toStdString(), error);
    if (error) return Text(error.message());
    // QSaveFile replaces the target at commit, so a failed write leaves an existing profile as it
    // was.
    QSaveFile file(target);
    const std::string text = ProfileText(ReadParamsFromControls(), FWatermarkSource.toStdString());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        return file.errorString();
    ScanProfiles();
    return {};
}

void TMainForm::ProfileComboChange() {
    auto* combo = Settings.ProfileCombo;
    const int item = combo->currentIndex();
    if (item < 0) return;
    const QString name = combo->itemText(item);
    FProfileParams = LoadProfile(ProfilePath(name), true);
    // EditingOptChange clears the selection when the settings differ from FProfileParams; the row
    // is set again now that FProfileParams holds the loaded record.
    combo->setCurrentIndex(item);
    if (Prefs.InitComprParams == 1) Prefs.NameDefProfile = name.left(MaxProfileNameLength).toStdString();
}

void TMainForm::ProfileMenuItemClick(QAction* item) {
    auto* combo = Settings.ProfileCombo;
    // The row is set silently, and ProfileComboChange is then called once by hand.
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(item->data().toInt() - 1);
    ProfileComboChange();
}

void TMainForm::FileLoadProfileActionExecute() {
    // Before the first save the user's folder may not exist; the presets are shown then.
    const QString folder = QFileInfo(ProfilesFolder()).isDir() ? ProfilesFolder() : PresetsFolder();
    QFileDialog dialog(this, tr("Load Compression Profile"), folder);
    dialog.setObjectName(QStringLiteral("ProfileOpenDialog"));
    // Set before the other properties, as Qt requires; the side bar places below need Qt's own
    // dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({tr("Compression Profiles (*.vcp)"), tr("All Files (*)")});
    QList<QUrl> places = dialog.sidebarUrls();
    for (const QString& profiles : {ProfilesFolder(), PresetsFolder()})
        if (QFileInfo(profiles).isDir()) places << QUrl::fromLocalFile(profiles);
    dialog.setSidebarUrls(places);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    LoadProfile(dialog.selectedFiles().first(), true);
}

void TMainForm::FileSaveProfileActionExecute() {
    // The user's folder is made with the first save, so that the dialog opens in it.
    QDir().mkpath(ProfilesFolder());
    QFileDialog dialog(this, tr("Save Compression Profile"), ProfilesFolder());
    dialog.setObjectName(QStringLiteral("ProfileSaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({tr("Compression Profiles (*.vcp)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString path = dialog.selectedFiles().first();
    // SaveProfile would add the same suffix; adding it here lets the warning name the real file.
    if (QFileInfo(path).suffix().isEmpty()) path += QLatin1String(ProfileExt);
    const QString reason = SaveProfile(path);
    if (!reason.isEmpty()) ShowWarningBox(this, tr("Cannot save the profile %1: %2").arg(path, reason));
}

} // namespace rvn
