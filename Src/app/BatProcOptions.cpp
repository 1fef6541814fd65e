/*
 * Builds the batch options dialog and carries a TBatchProcOptions record into its controls and
 * back out. The constructor creates four groups and LoadOptions fills them; later edits to the
 * naming and folder controls reach ResFileNameChange, which passes the controls through
 * StoreOptions and MakeBatchFileName to refresh the example. Whether a naming control is usable is
 * also kept in a widget property, so it can be applied again later. Setup has to come before
 * LoadOptions, because the profile lookup depends on the listed items. ShowBatchOptions keeps that
 * order and copies the record back only when the window closes with 1.
 */
#include "app/BatProcOptions.h"

#include "app/AppHelpers.h"
#include "app/CommLibUI.h"
#include "app/InfoCBox.h"
#include "app/Prefs.h"
#include "controls/PBFolderDialog.h"
#include "engine/StrRes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace rvn {

namespace {

// Upper limit of both first-number edits. QSpinBox clamps to its range, so a loaded 40000 would
// show as 32767.
constexpr int AffixNumberMax = 32767;
// Rows the open folder list shows before it scrolls; the list may hold more, up to
// MaxRecentFolders after a folder is browsed for.
constexpr int FolderRows = 11;
// Dynamic Qt property written by SetTagged and read by EnableNameGroupFromTags: 1 for usable, 0
// for not.
const char* const TagProperty = "Tag";
const QString ExampleName = QStringLiteral("filename");

QString Message(TMsg id) {
    return QString::fromStdString(LoadResString(id));
}

// The range goes in before the value because setValue clamps to the range in force, and a new
// QSpinBox spans 0 to 99.
QSpinBox* NumberEdit(int low, int high, int initial) {
    auto* edit = new QSpinBox;
    edit->setRange(low, high);
    edit->setValue(initial);
    return edit;
}

// The item order is a contract: LoadOptions casts a TAffixKind to the index and StoreOptions casts
// the index back, so moving an item would change what stored records mean. The first item added
// becomes current, so a new combo starts at "(none)".
QComboBox* AffixCombo() {
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("(none)"), QStringLiteral("Textual"), QStringLiteral("Numeral")});
    return combo;
}

// Records the wanted state as well as applying it. The property keeps the decision made from the
// affix types even if the widget is enabled or disabled by other means afterwards.
void SetTagged(QWidget* widget, bool enabled) {
    widget->setProperty(TagProperty, enabled ? 1 : 0);
    widget->setEnabled(enabled);
}

// Tells a listed profile name from a file path. Testing for '/' is enough for paths from
// QFileDialog, which returns forward slashes on every platform.
bool IsBareName(const std::string& profile) {
    return profile.find('/') == std::string::npos;
}

} // namespace

// The groups come first, then the object names, then the initial load. LoadOptions touches
// controls of all four groups, so it cannot move ahead of any Make function.
TBatchOptionsForm::TBatchOptionsForm(QWidget* owner)
    : QDialog(owner), folderDialog_(std::make_unique<TPBFolderDialog>(this)) {
    setObjectName(QStringLiteral("BatchOptionsForm"));
    setWindowTitle(QStringLiteral("Batch Options"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    folderDialog_->SetFlags(TBrowseInfoFlag::ShowPath);
    // A cancelled browse gives an empty string, which SelectFolderBtnClick takes as "keep what is
    // there".
    ChooseFolder = [this](const QString& start) {
        folderDialog_->Folder = start;
        return folderDialog_->Execute() ? folderDialog_->Folder : QString();
    };

    auto* okBtn = Named(new QPushButton(QStringLiteral("&OK")), "OKBtn");
    okBtn->setDefault(true);
    auto* cancelBtn = Named(new QPushButton(QStringLiteral("Cancel")), "CancelBtn");
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // take Enter away from OK.
    cancelBtn->setAutoDefault(false);
    auto* helpBtn = Named(new QPushButton(QStringLiteral("&Help")), "HelpBtn");
    helpBtn->setAutoDefault(false);
    connect(okBtn, &QPushButton::clicked, this, &TBatchOptionsForm::OKBtnClick);
    connect(cancelBtn, &QPushButton::clicked, this, &TBatchOptionsForm::reject);
    connect(helpBtn, &QPushButton::clicked, this, &TBatchOptionsForm::HelpBtnClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okBtn);
    buttons->addWidget(cancelBtn);
    buttons->addWidget(helpBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeFolderGroup());
    layout->addWidget(MakeNameGroup());
    layout->addWidget(MakeProfileGroup());
    layout->addWidget(MakeInterfaceGroup());
    layout->addLayout(buttons);
    // The window follows its layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    NameFormControls();
    LoadOptions(options_);
}

// The local reference is there for the macro's expansion, so its name has to stay as it is. The
// call belongs after the Make functions, which assign the control pointers.
void TBatchOptionsForm::NameFormControls() {
    TBatchOptionsForm& controls = *this;
    RVN_BATCH_OPTIONS_CONTROLS(RVN_NAME_CONTROL)
}

// The radio buttons and the folder list are connected to signals that only user action raises
// (clicked, activated). Code that calls setChecked or setCurrentIndex therefore has to bring the
// dependent controls up to date itself, as LoadOptions does.
QWidget* TBatchOptionsForm::MakeFolderGroup() {
    auto* group = new QGroupBox(QStringLiteral(" Destination Folder "));
    SrcFolderBtn = new QRadioButton(QStringLiteral("Source"));
    DestFolderBtn = new QRadioButton(QStringLiteral("Other:"));
    DestFolderCombo = new QComboBox;
    DestFolderCombo->setEditable(true);
    DestFolderCombo->setMaxVisibleItems(FolderRows);
    // Enter in the edit field must not add an item by itself; the list changes only through
    // PutFolderOnTop and LoadOptions, which keep the newest folder first.
    DestFolderCombo->setInsertPolicy(QComboBox::NoInsert);
    DestFolderCombo->setMinimumWidth(360);
    SelectFolderBtn = new QPushButton(QStringLiteral("..."));
    SelectFolderBtn->setFixedWidth(32);
    SelectFolderBtn->setAutoDefault(false);
    connect(SrcFolderBtn, &QRadioButton::clicked, this, &TBatchOptionsForm::SrcFolderBtnClick);
    connect(DestFolderBtn, &QRadioButton::clicked, this, &TBatchOptionsForm::DestFolderBtnClick);
    connect(SelectFolderBtn, &QPushButton::clicked, this, &TBatchOptionsForm::SelectFolderBtnClick);
    connect(DestFolderCombo, &QComboBox::activated, this, &TBatchOptionsForm::DestFolderComboChange);
    // Unlike activated, this signal also comes for changes made by code, so filling the list in
    // LoadOptions refreshes the hint and the example too.
    connect(DestFolderCombo, &QComboBox::editTextChanged, this, [this] {
        UpdateFolderHint();
        ResFileNameChange();
    });

    auto* layout = new QGridLayout(group);
    layout->addWidget(SrcFolderBtn, 0, 0);
    layout->addWidget(DestFolderBtn, 1, 0);
    layout->addWidget(DestFolderCombo, 1, 1);
    layout->addWidget(SelectFolderBtn, 1, 2);
    layout->setColumnStretch(1, 1);
    return group;
}

// Start values are set before the signals are connected. ResFileNameChange reads the profile and
// interface combos through StoreOptions, and those do not exist until the later Make functions
// have run.
QWidget* TBatchOptionsForm::MakeNameGroup() {
    auto* group = new QGroupBox(QStringLiteral(" Resulting File Name "));
    PrefixCombo = AffixCombo();
    SuffixCombo = AffixCombo();
    PrefixTextLabel = new QLabel(QStringLiteral("Text:"));
    SuffixTextLabel = new QLabel(QStringLiteral("Text:"));
    PrefixTextEdit = new QLineEdit;
    SuffixTextEdit = new QLineEdit;
    PrefixInitNLabel = new QLabel(QStringLiteral("Initial #:"));
    SuffixInitNLabel = new QLabel(QStringLiteral("Initial #:"));
    PrefixInitNEdit = NumberEdit(0, AffixNumberMax, 1);
    SuffixInitNEdit = NumberEdit(0, AffixNumberMax, 1);
    LeadZerCheckBox = new QCheckBox(QStringLiteral("Enable leading zeroes in numeral format of "));
    NumDigEdit = NumberEdit(2, 8, 4);
    DigitsLabel = new QLabel(QStringLiteral("digits."));
    OrigFNameCheckBox =
        new QCheckBox(QStringLiteral("Contains original file name (between prefix and suffix)"));
    OrigFNameCheckBox->setChecked(true);
    auto* exampleSrcText = Named(new QLabel(ExampleName), "ExampleSrcText");
    ExampleResText = new QLabel;
    ExampleResText->setTextFormat(Qt::PlainText);
    QFont bold = ExampleResText->font();
    bold.setBold(true);
    ExampleResText->setFont(bold);
    // The controls whose usability depends on the affix types. Each gets its tag during the
    // constructor's LoadOptions; a control added here without one would be disabled by
    // EnableNameGroupFromTags, since a missing property reads as 0.
    nameGroup_ = {PrefixTextLabel, PrefixTextEdit, PrefixInitNLabel, PrefixInitNEdit,
                  SuffixTextLabel, SuffixTextEdit, SuffixInitNLabel, SuffixInitNEdit,
                  LeadZerCheckBox, NumDigEdit,     DigitsLabel};

    connect(PrefixCombo, &QComboBox::currentIndexChanged, this, &TBatchOptionsForm::PrefixComboChange);
    connect(SuffixCombo, &QComboBox::currentIndexChanged, this, &TBatchOptionsForm::SuffixComboChange);
    connect(LeadZerCheckBox, &QCheckBox::toggled, this, &TBatchOptionsForm::LeadZerCheckBoxClick);
    connect(OrigFNameCheckBox, &QCheckBox::toggled, this, &TBatchOptionsForm::ResFileNameChange);
    for (QLineEdit* edit : {PrefixTextEdit, SuffixTextEdit})
        connect(edit, &QLineEdit::textChanged, this, &TBatchOptionsForm::ResFileNameChange);
    for (QSpinBox* edit : {PrefixInitNEdit, SuffixInitNEdit, NumDigEdit})
        connect(edit, &QSpinBox::valueChanged, this, &TBatchOptionsForm::ResFileNameChange);

    auto* layout = new QGridLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Prefix:")), 0, 0);
    layout->addWidget(PrefixCombo, 0, 1);
    layout->addWidget(PrefixTextLabel, 0, 2);
    layout->addWidget(PrefixTextEdit, 0, 3);
    layout->addWidget(PrefixInitNLabel, 0, 4);
    layout->addWidget(PrefixInitNEdit, 0, 5);
    layout->addWidget(new QLabel(QStringLiteral("Suffix:")), 1, 0);
    layout->addWidget(SuffixCombo, 1, 1);
    layout->addWidget(SuffixTextLabel, 1, 2);
    layout->addWidget(SuffixTextEdit, 1, 3);
    layout->addWidget(SuffixInitNLabel, 1, 4);
    layout->addWidget(SuffixInitNEdit, 1, 5);
    auto* zeroes = new QHBoxLayout;
    zeroes->addWidget(LeadZerCheckBox);
    zeroes->addWidget(NumDigEdit);
    zeroes->addWidget(DigitsLabel);
    zeroes->addStretch();
    layout->addLayout(zeroes, 2, 0, 1, 6);
    layout->addWidget(OrigFNameCheckBox, 3, 0, 1, 6);
    auto* example = new QHBoxLayout;
    example->addWidget(new QLabel(QStringLiteral("Example:")));
    example->addWidget(exampleSrcText);
    example->addWidget(new QLabel(QStringLiteral("-->")));
    example->addWidget(ExampleResText, 1);
    layout->addLayout(example, 4, 0, 1, 6);
    layout->setColumnStretch(3, 1);
    return group;
}

QWidget* TBatchOptionsForm::MakeProfileGroup() {
    auto* group = Named(new QGroupBox(QStringLiteral(" Profile ")), "ProfileGroup");
    group->setEnabled(false);
    ProfileCombo = new QComboBox;
    // This item stands at index 0 until Setup removes it, and the index arithmetic with mainItem
    // elsewhere relies on that place.
    ProfileCombo->addItem(QStringLiteral("Use the current profile set in the main window"));
    auto* selectProfileBtn = Named(new QPushButton(QStringLiteral("...")), "SelectProfileBtn");
    selectProfileBtn->setFixedWidth(32);
    selectProfileBtn->setAutoDefault(false);
    connect(selectProfileBtn, &QPushButton::clicked, this, &TBatchOptionsForm::SelectProfileBtnClick);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(ProfileCombo, 1);
    layout->addWidget(selectProfileBtn);
    return group;
}

QWidget* TBatchOptionsForm::MakeInterfaceGroup() {
    auto* group = Named(new QGroupBox(QStringLiteral(" Interface ")), "InterfaceGroup");
    group->setEnabled(false);
    InterfaceCombo = new QComboBox;
    // The index is stored directly as BatchUIMode, so the order of these two texts is part of the
    // record's meaning.
    InterfaceCombo->addItems(
        {QStringLiteral("User-interface mode, display an animated progress bar"),
         QStringLiteral("No user interaction, minimize the main window while processing")});
    connect(InterfaceCombo, &QComboBox::currentIndexChanged, this, &TBatchOptionsForm::InterfaceComboChange);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(InterfaceCombo, 1);
    return group;
}

// Defined here because the header only declares TPBFolderDialog, and unique_ptr needs the complete
// type to delete it.
TBatchOptionsForm::~TBatchOptionsForm() = default;

// Meant for one call per window: the names are appended, so a second call would list them twice,
// and without a main item it would also remove a real profile from index 0.
void TBatchOptionsForm::Setup(const TBatchOptionsSetup& setup) {
    setup_ = setup;
    if (!setup.MainProfileItem) ProfileCombo->removeItem(0);
    ProfileCombo->addItems(setup.ProfileNames);
    InterfaceCombo->setEnabled(setup.InterfaceEnabled);
}

// Fills the controls from a record. Signals fire while it runs, so the example passes through
// half-loaded states; the calls at the end settle it.
void TBatchOptionsForm::LoadOptions(const TBatchProcOptions& options) {
    options_ = options;
    // An empty destination folder is how the record says "beside the source".
    const bool other = !options.BatchDestFolder.empty();
    DestFolderBtn->setChecked(other);
    SrcFolderBtn->setChecked(!other);
    // setChecked raises no clicked signal, so the enabling done by the two radio button handlers
    // is repeated here.
    DestFolderCombo->setEnabled(other);
    SelectFolderBtn->setEnabled(other);
    DestFolderCombo->clear();
    for (const QString& folder : QString::fromStdString(options.BatchDestFoldersList)
                                     .split(QRegularExpression(QStringLiteral("\r?\n"))))
        if (!folder.isEmpty()) DestFolderCombo->addItem(folder);
    DestFolderCombo->setEditText(QString::fromStdString(options.BatchDestFolder));
    if (DestFolderCombo->count() > 0) DestFolderCombo->setCurrentIndex(0);
    UpdateFolderHint();
    LoadProfile(options.BatchProfile);

    OrigFNameCheckBox->setChecked(options.BatchFNContOrig);
    PrefixCombo->setCurrentIndex(static_cast<int>(options.BatchFNPrefType));
    SuffixCombo->setCurrentIndex(static_cast<int>(options.BatchFNSufType));
    PrefixTextEdit->setText(QString::fromStdString(options.BatchFNPrefix));
    SuffixTextEdit->setText(QString::fromStdString(options.BatchFNSuffix));
    // 0 is a first number like any other; the edits keep 1 for what is out of range.
    if (options.BatchFNPrefInitN >= 0) PrefixInitNEdit->setValue(options.BatchFNPrefInitN);
    if (options.BatchFNSufInitN >= 0) SuffixInitNEdit->setValue(options.BatchFNSufInitN);
    LeadZerCheckBox->setChecked(options.BatchFNLeadZeroes);
    // A count of 0 or less leaves the edit alone; others are clamped to 2 through 8, so 1 becomes
    // 2.
    if (options.BatchFNLeadZeroesN > 0) NumDigEdit->setValue(options.BatchFNLeadZeroesN);
    // A mode without a matching item falls back to the first one: with two items, 0 and 1 are
    // kept, and -1 or 2 becomes 0.
    const bool validMode = options.BatchUIMode >= 0 && options.BatchUIMode < InterfaceCombo->count();
    InterfaceCombo->setCurrentIndex(validMode ? options.BatchUIMode : 0);
    // Called outright because setCurrentIndex raises no signal when the index stays the same. A
    // record with both affixes at "(none)" would otherwise leave fresh controls untagged and the
    // example unset.
    PrefixComboChange();
    SuffixComboChange();
    InterfaceComboChange();
}

// The profile item: the one named by the record's base name; a profile file
// elsewhere gets an item of its own; else the main window's item (or none).
void TBatchOptionsForm::LoadProfile(const std::string& profile) {
    // Number of items ahead of the real profiles. It doubles as the index of the first profile,
    // and mainItem - 1 is either the main window's item (0) or no selection (-1).
    const int mainItem = setup_.MainProfileItem ? 1 : 0;
    if (profile.empty()) {
        ProfileCombo->setCurrentIndex(mainItem - 1);
        return;
    }
    const int named = ProfileCombo->findText(QString::fromStdString(ExtractFileBaseName(profile)));
    // With a main item present, index 0 is not a profile, so a match there is refused, as is the
    // -1 for no match.
    if (named >= mainItem) {
        ProfileCombo->setCurrentIndex(named);
    } else if (!IsBareName(profile)) {
        ProfileCombo->insertItem(mainItem, QString::fromStdString(profile));
        ProfileCombo->setCurrentIndex(mainItem);
    } else {
        ProfileCombo->setCurrentIndex(mainItem - 1);
    }
}

// Reads the controls into a fresh record without touching options_, which lets the example and the
// OK check share it. It does not validate; that is left to OKBtnClick.
TBatchProcOptions TBatchOptionsForm::StoreOptions() const {
    TBatchProcOptions options;
    options.BatchDefFolder = setup_.DefaultFolder.toStdString();
    // With "Source" chosen the folder is stored empty whatever the combo still shows, and
    // LoadOptions reads that back as "Source".
    options.BatchDestFolder =
        DestFolderBtn->isChecked() ? AddTrailingSlash(DestFolderCombo->currentText().toStdString()) : "";
    QStringList folders;
    for (int i = 0; i < DestFolderCombo->count(); ++i)
        folders << DestFolderCombo->itemText(i);
    // One folder per line, in list order, so the newest stays first; LoadOptions splits the text
    // at the same breaks.
    options.BatchDestFoldersList = folders.join(QLatin1Char('\n')).toStdString();
    const int profile = ProfileCombo->currentIndex();
    // The main window's item and no selection at all both leave BatchProfile at its default.
    // OKBtnClick tells them apart by the index.
    const bool mainProfile = setup_.MainProfileItem && profile == 0;
    if (profile >= 0 && !mainProfile) {
        const std::string name = ProfileCombo->currentText().toStdString();
        // A listed name becomes a file in the profiles folder, so "Fast" under "/p/" gives
        // "/p/Fast.vcp"; an item that already holds a path is kept whole.
        options.BatchProfile =
            IsBareName(name) ? AddTrailingSlash(setup_.ProfilesFolder.toStdString()) + name + ".vcp" : name;
    }
    options.BatchFNContOrig = OrigFNameCheckBox->isChecked();
    options.BatchFNPrefType = static_cast<TAffixKind>(PrefixCombo->currentIndex());
    options.BatchFNSufType = static_cast<TAffixKind>(SuffixCombo->currentIndex());
    options.BatchFNPrefix = PrefixTextEdit->text().toStdString();
    options.BatchFNSuffix = SuffixTextEdit->text().toStdString();
    options.BatchFNPrefInitN = PrefixInitNEdit->value();
    options.BatchFNSufInitN = SuffixInitNEdit->value();
    options.BatchFNLeadZeroes = LeadZerCheckBox->isChecked();
    options.BatchFNLeadZeroesN = NumDigEdit->value();
    options.BatchUIMode = InterfaceCombo->currentIndex();
    return options;
}

// Starts browsing in the current folder, or in the opener's default when there is none. Also
// called by DestFolderBtnClick, so a cancelled browse must leave the list and the text alone.
void TBatchOptionsForm::SelectFolderBtnClick() {
    const QString text = DestFolderCombo->currentText();
    const QString folder = ChooseFolder(text.isEmpty() ? setup_.DefaultFolder : text);
    if (folder.isEmpty()) return;
    PutFolderOnTop(folder);
    // Trimming from the end drops the folders used longest ago. A new folder on a list of 20 makes
    // 21 and pushes out the last; choosing a listed one leaves the count as it was.
    while (DestFolderCombo->count() > MaxRecentFolders)
        DestFolderCombo->removeItem(DestFolderCombo->count() - 1);
    UpdateFolderHint();
}

// Moves a folder picked from the list to the top. PutFolderOnTop sets the index by code, which
// does not raise activated, so this is not entered again; item 0 is already in place.
void TBatchOptionsForm::DestFolderComboChange(int index) {
    if (index > 0) PutFolderOnTop(DestFolderCombo->itemText(index));
    UpdateFolderHint();
}

void TBatchOptionsForm::PutFolderOnTop(const QString& folder) {
    // The match is exact and case-sensitive, so the same folder written with and without a
    // trailing slash counts as two entries.
    const int listed = DestFolderCombo->findText(folder);
    if (listed >= 0) DestFolderCombo->removeItem(listed);
    DestFolderCombo->insertItem(0, folder);
    // Inserting above the current item shifts it down with its index, so the new folder has to be
    // selected explicitly to appear in the edit field.
    DestFolderCombo->setCurrentIndex(0);
}

void TBatchOptionsForm::UpdateFolderHint() {
    DestFolderCombo->setToolTip(DestFolderCombo->currentText());
}

void TBatchOptionsForm::SrcFolderBtnClick() {
    DestFolderCombo->setEnabled(false);
    SelectFolderBtn->setEnabled(false);
    EnableNameGroupFromTags();
    ResFileNameChange();
}

// Choosing "Other" without a folder opens the browser at once. If that is cancelled the field
// stays empty, and OKBtnClick refuses to close until a folder is given or "Source" is chosen.
void TBatchOptionsForm::DestFolderBtnClick() {
    DestFolderCombo->setEnabled(true);
    SelectFolderBtn->setEnabled(true);
    if (DestFolderCombo->currentText().isEmpty()) SelectFolderBtnClick();
    EnableNameGroupFromTags();
    ResFileNameChange();
}

// Puts the controls back to the state SetTagged last recorded, without working out the affix types
// again.
void TBatchOptionsForm::EnableNameGroupFromTags() {
    for (QWidget* control : nameGroup_)
        control->setEnabled(control->property(TagProperty).toInt() != 0);
}

// Shared by prefix and suffix: a text affix enables the text pair, a numeral the number pair, and
// "(none)" neither.
void TBatchOptionsForm::AffixTypeChange(QComboBox* type, QWidget* textLabel, QWidget* text,
                                        QWidget* numberLabel, QWidget* number) {
    const auto kind = static_cast<TAffixKind>(type->currentIndex());
    SetTagged(textLabel, kind == TAffixKind::Text);
    SetTagged(text, kind == TAffixKind::Text);
    SetTagged(numberLabel, kind == TAffixKind::Number);
    SetTagged(number, kind == TAffixKind::Number);
    const auto numeral = [](QComboBox* combo) { return combo->currentIndex() == int(TAffixKind::Number); };
    // One leading-zero setting serves both affixes, so both combos are read whichever of them
    // changed.
    SetTagged(LeadZerCheckBox, numeral(PrefixCombo) || numeral(SuffixCombo));
    // Has to follow the tagging above, because it looks at whether the check box is enabled; it
    // also refreshes the example.
    LeadZerCheckBoxClick();
}

void TBatchOptionsForm::PrefixComboChange() {
    AffixTypeChange(PrefixCombo, PrefixTextLabel, PrefixTextEdit, PrefixInitNLabel, PrefixInitNEdit);
}

void TBatchOptionsForm::SuffixComboChange() {
    AffixTypeChange(SuffixCombo, SuffixTextLabel, SuffixTextEdit, SuffixInitNLabel, SuffixInitNEdit);
}

void TBatchOptionsForm::LeadZerCheckBoxClick() {
    // A disabled check box keeps its tick, so the tick alone does not mean the digit count
    // applies.
    const bool digits = LeadZerCheckBox->isEnabled() && LeadZerCheckBox->isChecked();
    SetTagged(NumDigEdit, digits);
    SetTagged(DigitsLabel, digits);
    ResFileNameChange();
}

// The example goes through the same StoreOptions and MakeBatchFileName as the OK check, so the two
// cannot disagree on naming rules. Only the file name part is shown, without a folder.
void TBatchOptionsForm::ResFileNameChange() {
    const std::string result = MakeBatchFileName(ExampleName.toStdString(), "", StoreOptions());
    ExampleResText->setText(QFileInfo(QString::fromStdString(result)).fileName());
}

void TBatchOptionsForm::SelectProfileBtnClick() {
    const QString file = QFileDialog::getOpenFileName(this, QString(), setup_.ProfilesFolder,
                                                      QStringLiteral("Compression profiles (*.vcp)"));
    if (file.isEmpty()) return;
    const int mainItem = setup_.MainProfileItem ? 1 : 0;
    // The chosen file goes in just below the main window's item, if there is one. Its text is the
    // full path, which StoreOptions recognises by the '/' and stores unchanged.
    ProfileCombo->insertItem(mainItem, file);
    ProfileCombo->setCurrentIndex(mainItem);
}

void TBatchOptionsForm::InterfaceComboChange() {
    InterfaceCombo->setToolTip(InterfaceCombo->currentText());
}

// Runs the checks in turn; the first three stop at once and leave the window open. options_ is
// overwritten even when a check then refuses, which does no harm to the opener because
// ShowBatchOptions copies it only after done(1).
void TBatchOptionsForm::OKBtnClick() {
    options_ = StoreOptions();
    // Tested by index, since an empty BatchProfile is also what the main window's item gives.
    if (ProfileCombo->currentIndex() < 0) return ShowWarningBox(this, Message(TMsg::ProfileNotSelected));
    const QString profile = QString::fromStdString(options_.BatchProfile);
    if (!profile.isEmpty() && !QFileInfo::exists(profile))
        return ShowWarningBox(this, Message(TMsg::CannotLoadFile) + profile);
    if (DestFolderBtn->isChecked() && DestFolderCombo->currentText().isEmpty())
        return ShowWarningBox(this, Message(TMsg::DestFolderNotSelected));
    bool accepted = true;
    const auto numeral = [](TAffixKind kind) { return kind == TAffixKind::Number; };
    // Without the original name, only a running number can tell one result from the next; two
    // fixed texts would repeat for every source.
    if (!options_.BatchFNContOrig && !numeral(options_.BatchFNPrefType) &&
        !numeral(options_.BatchFNSufType)) {
        ShowWarningBox(this, Message(TMsg::NamesWillNotDiffer));
        accepted = false;
    }
    const std::string source =
        setup_.ExampleSource.isEmpty() ? ExampleName.toStdString() : setup_.ExampleSource.toStdString();
    // Equal strings mean the affixes change nothing and the result would fall on its source,
    // extension aside. The user may still want that, so it is a question and not a refusal.
    if (MakeBatchFileName(source, "", options_) == StripFileExt(source)) {
        const int answer =
            ShowInfoCBox(this, Message(TMsg::SameNameWarning) + Message(TMsg::SameNameWarningEnd), ProgramKey,
                         -5, 520, icbYesNo, icbIconWarning, "ConfirmBatchOverwrite");
        // A suppressed question counts as yes, and a yes cannot undo the refusal above.
        accepted = accepted && (answer == icbYes || answer == icbSuppressed);
    }
    if (accepted) done(1);
}

void TBatchOptionsForm::HelpBtnClick() {
    ShowHelpTopic(140);
}

// Esc and the window's close button also arrive here through QDialog. The code 2 differs from the
// 1 of an accepted window, which is the value ShowBatchOptions tests.
void TBatchOptionsForm::reject() {
    done(2);
}

bool TBatchOptionsForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && parentWidget()) {
        // The program comes forward with its window: a minimised main window is restored.
        QWidget* main = parentWidget()->window();
        // Clearing just this one bit keeps other state, so a window that was maximised before it
        // was minimised comes back maximised.
        if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    }
    return QDialog::event(event);
}

bool ShowBatchOptions(QWidget* owner, TBatchProcOptions& options, const TBatchOptionsSetup& setup) {
    TBatchOptionsForm form(owner);
    form.Setup(setup);
    form.LoadOptions(options);
    // On a result other than 1 the caller's record is left untouched.
    if (form.exec() != 1) return false;
    options = form.Options();
    return true;
}

} // namespace rvn
