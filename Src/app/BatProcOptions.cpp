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

constexpr int AffixNumberMax = 32767;
constexpr int FolderRows = 11;
const char* const TagProperty = "Tag";
const QString ExampleName = QStringLiteral("filename");

QString Message(TMsg id) {
    return QString::fromStdString(LoadResString(id));
}

QSpinBox* NumberEdit(const char* name, int low, int high, int initial) {
    auto* edit = Named(new QSpinBox, name);
    edit->setRange(low, high);
    edit->setValue(initial);
    return edit;
}

QComboBox* AffixCombo(const char* name) {
    auto* combo = Named(new QComboBox, name);
    combo->addItems({QStringLiteral("(none)"), QStringLiteral("Textual"), QStringLiteral("Numeral")});
    return combo;
}

void SetTagged(QWidget* widget, bool enabled) {
    widget->setProperty(TagProperty, enabled ? 1 : 0);
    widget->setEnabled(enabled);
}

bool IsBareName(const std::string& profile) {
    return profile.find('/') == std::string::npos;
}

} // namespace

TBatchOptionsForm::TBatchOptionsForm(QWidget* owner)
    : QDialog(owner), folderDialog_(std::make_unique<TPBFolderDialog>(this)) {
    setObjectName(QStringLiteral("BatchOptionsForm"));
    setWindowTitle(QStringLiteral("Batch Options"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    folderDialog_->SetFlags(TBrowseInfoFlag::ShowPath);
    ChooseFolder = [this](const QString& start) {
        folderDialog_->Folder = start;
        return folderDialog_->Execute() ? folderDialog_->Folder : QString();
    };

    auto* okBtn = Named(new QPushButton(QStringLiteral("&OK")), "OKBtn");
    okBtn->setDefault(true);
    auto* cancelBtn = Named(new QPushButton(QStringLiteral("Cancel")), "CancelBtn");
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    LoadOptions(options_);
}

QWidget* TBatchOptionsForm::MakeFolderGroup() {
    auto* group = new QGroupBox(QStringLiteral(" Destination Folder "));
    srcFolderBtn_ = Named(new QRadioButton(QStringLiteral("Source")), "SrcFolderBtn");
    destFolderBtn_ = Named(new QRadioButton(QStringLiteral("Other:")), "DestFolderBtn");
    destFolderCombo_ = Named(new QComboBox, "DestFolderCombo");
    destFolderCombo_->setEditable(true);
    destFolderCombo_->setMaxVisibleItems(FolderRows);
    destFolderCombo_->setInsertPolicy(QComboBox::NoInsert);
    destFolderCombo_->setMinimumWidth(360);
    selectFolderBtn_ = Named(new QPushButton(QStringLiteral("...")), "SelectFolderBtn");
    selectFolderBtn_->setFixedWidth(32);
    selectFolderBtn_->setAutoDefault(false);
    connect(srcFolderBtn_, &QRadioButton::clicked, this, &TBatchOptionsForm::SrcFolderBtnClick);
    connect(destFolderBtn_, &QRadioButton::clicked, this, &TBatchOptionsForm::DestFolderBtnClick);
    connect(selectFolderBtn_, &QPushButton::clicked, this, &TBatchOptionsForm::SelectFolderBtnClick);
    connect(destFolderCombo_, &QComboBox::activated, this, &TBatchOptionsForm::DestFolderComboChange);
    connect(destFolderCombo_, &QComboBox::editTextChanged, this, [this] {
        UpdateFolderHint();
        ResFileNameChange();
    });

    auto* layout = new QGridLayout(group);
    layout->addWidget(srcFolderBtn_, 0, 0);
    layout->addWidget(destFolderBtn_, 1, 0);
    layout->addWidget(destFolderCombo_, 1, 1);
    layout->addWidget(selectFolderBtn_, 1, 2);
    layout->setColumnStretch(1, 1);
    return group;
}

QWidget* TBatchOptionsForm::MakeNameGroup() {
    auto* group = new QGroupBox(QStringLiteral(" Resulting File Name "));
    prefixCombo_ = AffixCombo("PrefixCombo");
    suffixCombo_ = AffixCombo("SuffixCombo");
    prefixTextLabel_ = Named(new QLabel(QStringLiteral("Text:")), "PrefixTextLabel");
    suffixTextLabel_ = Named(new QLabel(QStringLiteral("Text:")), "SuffixTextLabel");
    prefixTextEdit_ = Named(new QLineEdit, "PrefixTextEdit");
    suffixTextEdit_ = Named(new QLineEdit, "SuffixTextEdit");
    prefixInitNLabel_ = Named(new QLabel(QStringLiteral("Initial #:")), "PrefixInitNLabel");
    suffixInitNLabel_ = Named(new QLabel(QStringLiteral("Initial #:")), "SuffixInitNLabel");
    prefixInitNEdit_ = NumberEdit("PrefixInitNEdit", 0, AffixNumberMax, 1);
    suffixInitNEdit_ = NumberEdit("SuffixInitNEdit", 0, AffixNumberMax, 1);
    leadZerCheckBox_ = Named(new QCheckBox(QStringLiteral("Enable leading zeroes in numeral format of ")),
                             "LeadZerCheckBox");
    numDigEdit_ = NumberEdit("NumDigEdit", 2, 8, 4);
    digitsLabel_ = Named(new QLabel(QStringLiteral("digits.")), "DigitsLabel");
    origFNameCheckBox_ =
        Named(new QCheckBox(QStringLiteral("Contains original file name (between prefix and suffix)")),
              "OrigFNameCheckBox");
    origFNameCheckBox_->setChecked(true);
    auto* exampleSrcText = Named(new QLabel(ExampleName), "ExampleSrcText");
    exampleResText_ = Named(new QLabel, "ExampleResText");
    exampleResText_->setTextFormat(Qt::PlainText);
    QFont bold = exampleResText_->font();
    bold.setBold(true);
    exampleResText_->setFont(bold);
    nameGroup_ = {prefixTextLabel_, prefixTextEdit_, prefixInitNLabel_, prefixInitNEdit_,
                  suffixTextLabel_, suffixTextEdit_, suffixInitNLabel_, suffixInitNEdit_,
                  leadZerCheckBox_, numDigEdit_,     digitsLabel_};

    connect(prefixCombo_, &QComboBox::currentIndexChanged, this, &TBatchOptionsForm::PrefixComboChange);
    connect(suffixCombo_, &QComboBox::currentIndexChanged, this, &TBatchOptionsForm::SuffixComboChange);
    connect(leadZerCheckBox_, &QCheckBox::toggled, this, &TBatchOptionsForm::LeadZerCheckBoxClick);
    connect(origFNameCheckBox_, &QCheckBox::toggled, this, &TBatchOptionsForm::ResFileNameChange);
    for (QLineEdit* edit : {prefixTextEdit_, suffixTextEdit_})
        connect(edit, &QLineEdit::textChanged, this, &TBatchOptionsForm::ResFileNameChange);
    for (QSpinBox* edit : {prefixInitNEdit_, suffixInitNEdit_, numDigEdit_})
        connect(edit, &QSpinBox::valueChanged, this, &TBatchOptionsForm::ResFileNameChange);

    auto* layout = new QGridLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Prefix:")), 0, 0);
    layout->addWidget(prefixCombo_, 0, 1);
    layout->addWidget(prefixTextLabel_, 0, 2);
    layout->addWidget(prefixTextEdit_, 0, 3);
    layout->addWidget(prefixInitNLabel_, 0, 4);
    layout->addWidget(prefixInitNEdit_, 0, 5);
    layout->addWidget(new QLabel(QStringLiteral("Suffix:")), 1, 0);
    layout->addWidget(suffixCombo_, 1, 1);
    layout->addWidget(suffixTextLabel_, 1, 2);
    layout->addWidget(suffixTextEdit_, 1, 3);
    layout->addWidget(suffixInitNLabel_, 1, 4);
    layout->addWidget(suffixInitNEdit_, 1, 5);
    auto* zeroes = new QHBoxLayout;
    zeroes->addWidget(leadZerCheckBox_);
    zeroes->addWidget(numDigEdit_);
    zeroes->addWidget(digitsLabel_);
    zeroes->addStretch();
    layout->addLayout(zeroes, 2, 0, 1, 6);
    layout->addWidget(origFNameCheckBox_, 3, 0, 1, 6);
    auto* example = new QHBoxLayout;
    example->addWidget(new QLabel(QStringLiteral("Example:")));
    example->addWidget(exampleSrcText);
    example->addWidget(new QLabel(QStringLiteral("-->")));
    example->addWidget(exampleResText_, 1);
    layout->addLayout(example, 4, 0, 1, 6);
    layout->setColumnStretch(3, 1);
    return group;
}

QWidget* TBatchOptionsForm::MakeProfileGroup() {
    auto* group = Named(new QGroupBox(QStringLiteral(" Profile ")), "ProfileGroup");
    group->setEnabled(false);
    profileCombo_ = Named(new QComboBox, "ProfileCombo");
    profileCombo_->addItem(QStringLiteral("Use the current profile set in the main window"));
    auto* selectProfileBtn = Named(new QPushButton(QStringLiteral("...")), "SelectProfileBtn");
    selectProfileBtn->setFixedWidth(32);
    selectProfileBtn->setAutoDefault(false);
    connect(selectProfileBtn, &QPushButton::clicked, this, &TBatchOptionsForm::SelectProfileBtnClick);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(profileCombo_, 1);
    layout->addWidget(selectProfileBtn);
    return group;
}

QWidget* TBatchOptionsForm::MakeInterfaceGroup() {
    auto* group = Named(new QGroupBox(QStringLiteral(" Interface ")), "InterfaceGroup");
    group->setEnabled(false);
    interfaceCombo_ = Named(new QComboBox, "InterfaceCombo");
    interfaceCombo_->addItems(
        {QStringLiteral("User-interface mode, display an animated progress bar"),
         QStringLiteral("No user interaction, minimize the main window while processing")});
    connect(interfaceCombo_, &QComboBox::currentIndexChanged, this, &TBatchOptionsForm::InterfaceComboChange);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(interfaceCombo_, 1);
    return group;
}

TBatchOptionsForm::~TBatchOptionsForm() = default;

void TBatchOptionsForm::Setup(const TBatchOptionsSetup& setup) {
    setup_ = setup;
    if (!setup.MainProfileItem) profileCombo_->removeItem(0);
    profileCombo_->addItems(setup.ProfileNames);
    interfaceCombo_->setEnabled(setup.InterfaceEnabled);
}

void TBatchOptionsForm::LoadOptions(const TBatchProcOptions& options) {
    options_ = options;
    const bool other = !options.BatchDestFolder.empty();
    destFolderBtn_->setChecked(other);
    srcFolderBtn_->setChecked(!other);
    destFolderCombo_->setEnabled(other);
    selectFolderBtn_->setEnabled(other);
    destFolderCombo_->clear();
    for (const QString& folder : QString::fromStdString(options.BatchDestFoldersList)
                                     .split(QRegularExpression(QStringLiteral("\r?\n"))))
        if (!folder.isEmpty()) destFolderCombo_->addItem(folder);
    destFolderCombo_->setEditText(QString::fromStdString(options.BatchDestFolder));
    if (destFolderCombo_->count() > 0) destFolderCombo_->setCurrentIndex(0);
    UpdateFolderHint();
    LoadProfile(options.BatchProfile);

    origFNameCheckBox_->setChecked(options.BatchFNContOrig);
    prefixCombo_->setCurrentIndex(static_cast<int>(options.BatchFNPrefType));
    suffixCombo_->setCurrentIndex(static_cast<int>(options.BatchFNSufType));
    prefixTextEdit_->setText(QString::fromStdString(options.BatchFNPrefix));
    suffixTextEdit_->setText(QString::fromStdString(options.BatchFNSuffix));
    // 0 is a first number like any other; the edits keep 1 for what is out of range.
    if (options.BatchFNPrefInitN >= 0) prefixInitNEdit_->setValue(options.BatchFNPrefInitN);
    if (options.BatchFNSufInitN >= 0) suffixInitNEdit_->setValue(options.BatchFNSufInitN);
    leadZerCheckBox_->setChecked(options.BatchFNLeadZeroes);
    if (options.BatchFNLeadZeroesN > 0) numDigEdit_->setValue(options.BatchFNLeadZeroesN);
    const bool validMode = options.BatchUIMode >= 0 && options.BatchUIMode < interfaceCombo_->count();
    interfaceCombo_->setCurrentIndex(validMode ? options.BatchUIMode : 0);
    PrefixComboChange();
    SuffixComboChange();
    InterfaceComboChange();
}

// The profile item: the one named by the record's base name; a profile file
// elsewhere gets an item of its own; else the main window's item (or none).
void TBatchOptionsForm::LoadProfile(const std::string& profile) {
    const int mainItem = setup_.MainProfileItem ? 1 : 0;
    if (profile.empty()) {
        profileCombo_->setCurrentIndex(mainItem - 1);
        return;
    }
    const int named = profileCombo_->findText(QString::fromStdString(ExtractFileBaseName(profile)));
    if (named >= mainItem) {
        profileCombo_->setCurrentIndex(named);
    } else if (!IsBareName(profile)) {
        profileCombo_->insertItem(mainItem, QString::fromStdString(profile));
        profileCombo_->setCurrentIndex(mainItem);
    } else {
        profileCombo_->setCurrentIndex(mainItem - 1);
    }
}

TBatchProcOptions TBatchOptionsForm::StoreOptions() const {
    TBatchProcOptions options;
    options.BatchDefFolder = setup_.DefaultFolder.toStdString();
    options.BatchDestFolder =
        destFolderBtn_->isChecked() ? AddTrailingSlash(destFolderCombo_->currentText().toStdString()) : "";
    QStringList folders;
    for (int i = 0; i < destFolderCombo_->count(); ++i)
        folders << destFolderCombo_->itemText(i);
    options.BatchDestFoldersList = folders.join(QLatin1Char('\n')).toStdString();
    const int profile = profileCombo_->currentIndex();
    const bool mainProfile = setup_.MainProfileItem && profile == 0;
    if (profile >= 0 && !mainProfile) {
        const std::string name = profileCombo_->currentText().toStdString();
        options.BatchProfile =
            IsBareName(name) ? AddTrailingSlash(setup_.ProfilesFolder.toStdString()) + name + ".vcp" : name;
    }
    options.BatchFNContOrig = origFNameCheckBox_->isChecked();
    options.BatchFNPrefType = static_cast<TAffixKind>(prefixCombo_->currentIndex());
    options.BatchFNSufType = static_cast<TAffixKind>(suffixCombo_->currentIndex());
    options.BatchFNPrefix = prefixTextEdit_->text().toStdString();
    options.BatchFNSuffix = suffixTextEdit_->text().toStdString();
    options.BatchFNPrefInitN = prefixInitNEdit_->value();
    options.BatchFNSufInitN = suffixInitNEdit_->value();
    options.BatchFNLeadZeroes = leadZerCheckBox_->isChecked();
    options.BatchFNLeadZeroesN = numDigEdit_->value();
    options.BatchUIMode = interfaceCombo_->currentIndex();
    return options;
}

void TBatchOptionsForm::SelectFolderBtnClick() {
    const QString text = destFolderCombo_->currentText();
    const QString folder = ChooseFolder(text.isEmpty() ? setup_.DefaultFolder : text);
    if (folder.isEmpty()) return;
    PutFolderOnTop(folder);
    while (destFolderCombo_->count() > MaxRecentFolders)
        destFolderCombo_->removeItem(destFolderCombo_->count() - 1);
    UpdateFolderHint();
}

void TBatchOptionsForm::DestFolderComboChange(int index) {
    if (index > 0) PutFolderOnTop(destFolderCombo_->itemText(index));
    UpdateFolderHint();
}

void TBatchOptionsForm::PutFolderOnTop(const QString& folder) {
    const int listed = destFolderCombo_->findText(folder);
    if (listed >= 0) destFolderCombo_->removeItem(listed);
    destFolderCombo_->insertItem(0, folder);
    destFolderCombo_->setCurrentIndex(0);
}

void TBatchOptionsForm::UpdateFolderHint() {
    destFolderCombo_->setToolTip(destFolderCombo_->currentText());
}

void TBatchOptionsForm::SrcFolderBtnClick() {
    destFolderCombo_->setEnabled(false);
    selectFolderBtn_->setEnabled(false);
    EnableNameGroupFromTags();
    ResFileNameChange();
}

void TBatchOptionsForm::DestFolderBtnClick() {
    destFolderCombo_->setEnabled(true);
    selectFolderBtn_->setEnabled(true);
    if (destFolderCombo_->currentText().isEmpty()) SelectFolderBtnClick();
    EnableNameGroupFromTags();
    ResFileNameChange();
}

void TBatchOptionsForm::EnableNameGroupFromTags() {
    for (QWidget* control : nameGroup_)
        control->setEnabled(control->property(TagProperty).toInt() != 0);
}

void TBatchOptionsForm::AffixTypeChange(QComboBox* type, QWidget* textLabel, QWidget* text,
                                        QWidget* numberLabel, QWidget* number) {
    const auto kind = static_cast<TAffixKind>(type->currentIndex());
    SetTagged(textLabel, kind == TAffixKind::Text);
    SetTagged(text, kind == TAffixKind::Text);
    SetTagged(numberLabel, kind == TAffixKind::Number);
    SetTagged(number, kind == TAffixKind::Number);
    const auto numeral = [](QComboBox* combo) { return combo->currentIndex() == int(TAffixKind::Number); };
    SetTagged(leadZerCheckBox_, numeral(prefixCombo_) || numeral(suffixCombo_));
    LeadZerCheckBoxClick();
}

void TBatchOptionsForm::PrefixComboChange() {
    AffixTypeChange(prefixCombo_, prefixTextLabel_, prefixTextEdit_, prefixInitNLabel_, prefixInitNEdit_);
}

void TBatchOptionsForm::SuffixComboChange() {
    AffixTypeChange(suffixCombo_, suffixTextLabel_, suffixTextEdit_, suffixInitNLabel_, suffixInitNEdit_);
}

void TBatchOptionsForm::LeadZerCheckBoxClick() {
    const bool digits = leadZerCheckBox_->isEnabled() && leadZerCheckBox_->isChecked();
    SetTagged(numDigEdit_, digits);
    SetTagged(digitsLabel_, digits);
    ResFileNameChange();
}

void TBatchOptionsForm::ResFileNameChange() {
    const std::string result = MakeBatchFileName(ExampleName.toStdString(), "", StoreOptions());
    exampleResText_->setText(QFileInfo(QString::fromStdString(result)).fileName());
}

void TBatchOptionsForm::SelectProfileBtnClick() {
    const QString file = QFileDialog::getOpenFileName(this, QString(), setup_.ProfilesFolder,
                                                      QStringLiteral("Compression profiles (*.vcp)"));
    if (file.isEmpty()) return;
    const int mainItem = setup_.MainProfileItem ? 1 : 0;
    profileCombo_->insertItem(mainItem, file);
    profileCombo_->setCurrentIndex(mainItem);
}

void TBatchOptionsForm::InterfaceComboChange() {
    interfaceCombo_->setToolTip(interfaceCombo_->currentText());
}

void TBatchOptionsForm::OKBtnClick() {
    options_ = StoreOptions();
    if (profileCombo_->currentIndex() < 0) return ShowWarningBox(this, Message(TMsg::ProfileNotSelected));
    const QString profile = QString::fromStdString(options_.BatchProfile);
    if (!profile.isEmpty() && !QFileInfo::exists(profile))
        return ShowWarningBox(this, Message(TMsg::CannotLoadFile) + profile);
    if (destFolderBtn_->isChecked() && destFolderCombo_->currentText().isEmpty())
        return ShowWarningBox(this, Message(TMsg::DestFolderNotSelected));
    bool accepted = true;
    const auto numeral = [](TAffixKind kind) { return kind == TAffixKind::Number; };
    if (!options_.BatchFNContOrig && !numeral(options_.BatchFNPrefType) &&
        !numeral(options_.BatchFNSufType)) {
        ShowWarningBox(this, Message(TMsg::NamesWillNotDiffer));
        accepted = false;
    }
    const std::string source =
        setup_.ExampleSource.isEmpty() ? ExampleName.toStdString() : setup_.ExampleSource.toStdString();
    if (MakeBatchFileName(source, "", options_) == StripFileExt(source)) {
        const int answer =
            ShowInfoCBox(this, Message(TMsg::SameNameWarning) + Message(TMsg::SameNameWarningEnd), ProgramKey,
                         -5, 520, icbYesNo, icbIconWarning, "ConfirmBatchOverwrite");
        accepted = accepted && (answer == icbYes || answer == icbSuppressed);
    }
    if (accepted) done(1);
}

void TBatchOptionsForm::HelpBtnClick() {
    ShowHelpTopic(140);
}

void TBatchOptionsForm::reject() {
    done(2);
}

bool TBatchOptionsForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && parentWidget()) {
        // The program comes forward with its window: a minimised main window is restored.
        QWidget* main = parentWidget()->window();
        if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    }
    return QDialog::event(event);
}

bool ShowBatchOptions(QWidget* owner, TBatchProcOptions& options, const TBatchOptionsSetup& setup) {
    TBatchOptionsForm form(owner);
    form.Setup(setup);
    form.LoadOptions(options);
    if (form.exec() != 1) return false;
    options = form.Options();
    return true;
}

} // namespace rvn
