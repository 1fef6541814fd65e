#include "app/Prefs.h"

#include "app/CommLibUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace rvn {

namespace {

constexpr int DelayMin = 100;
constexpr int DelayMax = 5000;
constexpr int DelayStep = 100;
constexpr int AffixNumberMax = 32767;

// The stored integer when it lies in low..high on the step's grid, else def.
int ReadRanged(const TSettingsStore& store, const std::string& name, int def, int low, int high,
               int step = 1) {
    const int value = ReadIntSetting(&store, nullptr, name, def);
    return value >= low && value <= high && (value - low) % step == 0 ? value : def;
}

bool ReadBool(const TSettingsStore& store, const std::string& name, bool def) {
    return ReadBoolSetting(&store, nullptr, name, def);
}

std::string ReadStr(const TSettingsStore& store, const std::string& name, const std::string& def = {}) {
    return ReadStrSetting(&store, nullptr, name, def);
}

TAffixKind ReadAffixKind(const TSettingsStore& store, const std::string& name, TAffixKind def) {
    return static_cast<TAffixKind>(ReadRanged(store, name, static_cast<int>(def), 0, 2));
}

// The first count characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, int count) {
    int seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && seen++ == count) return text.substr(0, i);
    }
    return text;
}

// An old store keeps the interface mode as two switches.
int DerivedUIMode(const TSettingsStore& store) {
    if (ReadBool(store, "BatchMinWnd", false)) return 2;
    return ReadBool(store, "BatchFGProcess", true) ? 0 : 1;
}

void LoadNaming(const TSettingsStore& store, TBatchProcOptions& naming) {
    naming = TBatchProcOptions{};
    naming.BatchDestFolder = ReadStr(store, "BatchDestFolder");
    naming.BatchDestFoldersList = ReadStr(store, "BatchDestFoldersList");
    naming.BatchProfile = ReadStr(store, "BatchProfile");
    naming.BatchFNContOrig = ReadBool(store, "BatchFNContOrig", true);
    naming.BatchFNPrefType = ReadAffixKind(store, "BatchFNPrefType", TAffixKind::Text);
    naming.BatchFNSufType = ReadAffixKind(store, "BatchFNSufType", TAffixKind::None);
    naming.BatchFNPrefix = ReadStr(store, "BatchFNPrefix", "rvn_");
    naming.BatchFNSuffix = ReadStr(store, "BatchFNSuffix");
    naming.BatchFNPrefInitN = ReadRanged(store, "BatchFNPrefInitN", 1, 0, AffixNumberMax);
    naming.BatchFNSufInitN = ReadRanged(store, "BatchFNSufInitN", 1, 0, AffixNumberMax);
    naming.BatchFNLeadZeroes = ReadBool(store, "BatchFNLeadZeroes", false);
    naming.BatchFNLeadZeroesN = ReadRanged(store, "BatchFNLeadZeroesN", 4, 2, 8);
    const int mode = ReadIntSetting(&store, nullptr, "BatchUIMode", -1);
    naming.BatchUIMode = mode >= 0 ? mode : DerivedUIMode(store);
}

void SaveNaming(TSettingsStore& store, const TBatchProcOptions& naming) {
    TSettingsStore* s = &store;
    WriteStrSetting(s, nullptr, "BatchDestFolder", naming.BatchDestFolder);
    WriteStrSetting(s, nullptr, "BatchDestFoldersList", naming.BatchDestFoldersList);
    WriteStrSetting(s, nullptr, "BatchProfile", naming.BatchProfile);
    WriteBoolSetting(s, nullptr, "BatchFNContOrig", naming.BatchFNContOrig);
    WriteIntSetting(s, nullptr, "BatchFNPrefType", static_cast<int>(naming.BatchFNPrefType));
    WriteIntSetting(s, nullptr, "BatchFNSufType", static_cast<int>(naming.BatchFNSufType));
    WriteStrSetting(s, nullptr, "BatchFNPrefix", naming.BatchFNPrefix);
    WriteStrSetting(s, nullptr, "BatchFNSuffix", naming.BatchFNSuffix);
    WriteIntSetting(s, nullptr, "BatchFNPrefInitN", naming.BatchFNPrefInitN);
    WriteIntSetting(s, nullptr, "BatchFNSufInitN", naming.BatchFNSufInitN);
    WriteBoolSetting(s, nullptr, "BatchFNLeadZeroes", naming.BatchFNLeadZeroes);
    WriteIntSetting(s, nullptr, "BatchFNLeadZeroesN", naming.BatchFNLeadZeroesN);
    WriteIntSetting(s, nullptr, "BatchUIMode", naming.BatchUIMode);
}

QLabel* WrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

void LoadPreferences(const TSettingsStore& store, TAppPreferences& prefs, TBatchProcOptions& naming) {
    prefs.FirstStart = !ReadBool(store, "ParamsSaved", false);
    prefs.SaveWindowSize = ReadBool(store, "SaveWindowSize", true);
    prefs.SaveWindowPos = ReadBool(store, "SaveWindowPos", true);
    prefs.SaveToolbarsPos = ReadBool(store, "SaveToolbarsPos", true);
    prefs.ShowTips = ReadBool(store, "ShowTips", true);
    prefs.FlatButtons = ReadBool(store, "FlatButtons", true);
    prefs.HiliteButtons = ReadBool(store, "HiliteButtons", true);
    prefs.EmailMethod = ReadRanged(store, "EmailMethod", 0, 0, 3);
    prefs.InitComprParams = ReadRanged(store, "InitComprParams", 0, 0, 2);
    prefs.NameDefProfile = FirstCharacters(ReadStr(store, "NameDefProfile"), MaxProfileNameLength);
    prefs.ComprPriority = ReadRanged(store, "ComprPriority", 2, 0, 4);
    prefs.ComprDelay = ReadRanged(store, "ComprDelay", 1500, DelayMin, DelayMax, DelayStep);
    prefs.WarnToSave = ReadBool(store, "WarnToSave", true);
    prefs.InitWindowSize = ReadIntSetting(&store, nullptr, "InitWindowSize", 0);
    prefs.LargeButtons = ReadBool(store, "LargeButtons", true);
    prefs.CloseAfterSaving = ReadBool(store, "CloseAfterSaving", false);
    prefs.AutoComprOnAccept = ReadBool(store, "AutoComprOnAccept", false);
    LoadNaming(store, naming);
}

void SavePreferences(TSettingsStore& store, const TAppPreferences& prefs, const TBatchProcOptions& naming) {
    TSettingsStore* s = &store;
    WriteBoolSetting(s, nullptr, "ParamsSaved", true);
    WriteBoolSetting(s, nullptr, "SaveWindowSize", prefs.SaveWindowSize);
    WriteBoolSetting(s, nullptr, "SaveWindowPos", prefs.SaveWindowPos);
    WriteBoolSetting(s, nullptr, "SaveToolbarsPos", prefs.SaveToolbarsPos);
    WriteBoolSetting(s, nullptr, "ShowTips", prefs.ShowTips);
    WriteBoolSetting(s, nullptr, "FlatButtons", prefs.FlatButtons);
    WriteBoolSetting(s, nullptr, "HiliteButtons", prefs.HiliteButtons);
    WriteIntSetting(s, nullptr, "EmailMethod", prefs.EmailMethod);
    WriteIntSetting(s, nullptr, "InitComprParams", prefs.InitComprParams);
    WriteStrSetting(s, nullptr, "NameDefProfile", prefs.NameDefProfile);
    WriteIntSetting(s, nullptr, "ComprPriority", prefs.ComprPriority);
    WriteIntSetting(s, nullptr, "ComprDelay", prefs.ComprDelay);
    WriteBoolSetting(s, nullptr, "WarnToSave", prefs.WarnToSave);
    WriteIntSetting(s, nullptr, "InitWindowSize", prefs.InitWindowSize);
    WriteBoolSetting(s, nullptr, "LargeButtons", prefs.LargeButtons);
    WriteBoolSetting(s, nullptr, "CloseAfterSaving", prefs.CloseAfterSaving);
    WriteBoolSetting(s, nullptr, "AutoComprOnAccept", prefs.AutoComprOnAccept);
    SaveNaming(store, naming);
    store.Flush();
}

TPrefsForm::TPrefsForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("PrefsForm"));
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* pages = new QTabWidget;
    pages->setObjectName(QStringLiteral("PageControl"));
    pages->addTab(MakeGeneralPage(), QStringLiteral("General"));
    pages->addTab(MakeEnginePage(), QStringLiteral("Compression Engine"));
    pages->setMinimumWidth(420); // room for the profile names

    auto* helpBtn = new QPushButton(QStringLiteral("&Help"));
    helpBtn->setObjectName(QStringLiteral("HelpBtn"));
    helpBtn->setAutoDefault(false);
    auto* okBtn = new QPushButton(QStringLiteral("&OK"));
    okBtn->setObjectName(QStringLiteral("OKBtn"));
    okBtn->setDefault(true);
    auto* cancelBtn = new QPushButton(QStringLiteral("&Cancel"));
    cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    cancelBtn->setAutoDefault(false);
    connect(helpBtn, &QPushButton::clicked, this, &TPrefsForm::HelpButtonClick);
    connect(okBtn, &QPushButton::clicked, this, &TPrefsForm::OKBtnClick);
    connect(cancelBtn, &QPushButton::clicked, this, &TPrefsForm::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpBtn);
    buttons->addStretch();
    buttons->addWidget(okBtn);
    buttons->addWidget(cancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    NameFormControls();
}

void TPrefsForm::NameFormControls() {
    TPrefsForm& controls = *this;
    RVN_PREFS_CONTROLS(RVN_NAME_CONTROL)
}

QWidget* TPrefsForm::MakeGeneralPage() {
    auto* page = new QWidget;
    auto* params = new QGroupBox(QStringLiteral(" Default Compression &Parameters "));
    ResetParamsBtn = new QRadioButton(QStringLiteral("Reset to program default values"));
    LoadMRUBtn = new QRadioButton(QStringLiteral("Load the most recently used profile"));
    LoadDefProfileBtn = new QRadioButton(QStringLiteral("Load the following compression profile:"));
    ProfileCombo = new QComboBox;
    ProfileCombo->addItem(QStringLiteral("Choose a name of profile from the list..."));
    for (QRadioButton* radio : {ResetParamsBtn, LoadMRUBtn, LoadDefProfileBtn})
        connect(radio, &QRadioButton::toggled, this, &TPrefsForm::DefParamsBtnClick);
    auto* paramsLayout = new QVBoxLayout(params);
    paramsLayout->addWidget(ResetParamsBtn);
    paramsLayout->addWidget(LoadMRUBtn);
    paramsLayout->addWidget(LoadDefProfileBtn);
    auto* comboIndent = new QHBoxLayout;
    comboIndent->addSpacing(20);
    comboIndent->addWidget(ProfileCombo, 1);
    paramsLayout->addLayout(comboIndent);

    auto* email = new QGroupBox(QStringLiteral(" E-&mail "));
    email->setObjectName(QStringLiteral("EMailGroup"));
    email->setEnabled(false);
    EMailCombo = new QComboBox;
    EMailCombo->addItems({QStringLiteral("MAPI"), QStringLiteral("MIME EML"), QStringLiteral("MIME MSG"),
                          QStringLiteral("MAILTO")});
    auto* emailLayout = new QGridLayout(email);
    emailLayout->addWidget(
        WrappedLabel(QStringLiteral("Determines the method to create e-mails with attached images.")), 0, 0,
        1, 2);
    emailLayout->addWidget(new QLabel(QStringLiteral("Method:")), 1, 0);
    emailLayout->addWidget(EMailCombo, 1, 1);
    emailLayout->setColumnStretch(1, 1);

    auto* window = new QGroupBox(QStringLiteral(" Main &Window "));
    SaveWindowSizeCheck = new QCheckBox(QStringLiteral("Save window size"));
    SaveWindowPosCheck = new QCheckBox(QStringLiteral("Save window position"));
    SaveToolbarsPosCheck = new QCheckBox(QStringLiteral("Save toolbar positions"));
    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->addWidget(SaveWindowSizeCheck);
    windowLayout->addWidget(SaveWindowPosCheck);
    windowLayout->addWidget(SaveToolbarsPosCheck);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(params);
    layout->addWidget(email);
    layout->addWidget(window);
    layout->addStretch();
    return page;
}

QWidget* TPrefsForm::MakeEnginePage() {
    auto* page = new QWidget;
    auto* delay = new QGroupBox(QStringLiteral(" Delay "));
    delay->setObjectName(QStringLiteral("DelayGroup"));
    delay->setEnabled(false);
    DelayEdit = new QSpinBox;
    DelayEdit->setRange(DelayMin, DelayMax);
    DelayEdit->setSingleStep(DelayStep);
    DelayEdit->setStepType(QAbstractSpinBox::DefaultStepType);
    DelayEdit->findChild<QLineEdit*>()->setReadOnly(true); // the arrows change it, typing does not
    auto* delayLayout = new QGridLayout(delay);
    delayLayout->addWidget(
        WrappedLabel(QStringLiteral("You can change the time interval to start applying of "
                                    "changed parameters (in automatic mode). ")),
        0, 0, 1, 2);
    delayLayout->addWidget(new QLabel(QStringLiteral("Interval, msec (1 sec = 1000 msec) :")), 1, 0);
    delayLayout->addWidget(DelayEdit, 1, 1);

    auto* priority = new QGroupBox(QStringLiteral(" Priority "));
    PriorityCombo = new QComboBox;
    PriorityCombo->addItems({QStringLiteral("Lowest"), QStringLiteral("Low"), QStringLiteral("Normal"),
                             QStringLiteral("High"), QStringLiteral("Highest")});
    auto* priorityLayout = new QVBoxLayout(priority);
    priorityLayout->addWidget(WrappedLabel(
        QStringLiteral("Determines the compression engine's priority relative to other processes in "
                       "the system. The system uses this value to schedule CPU cycles.")));
    priorityLayout->addWidget(PriorityCombo);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(delay);
    layout->addWidget(priority);
    layout->addStretch();
    return page;
}

void TPrefsForm::AddProfileNames(const QStringList& names) {
    ProfileCombo->addItems(names);
}

void TPrefsForm::showEvent(QShowEvent* event) {
    PrefsToControls();
    QDialog::showEvent(event);
}

void TPrefsForm::PrefsToControls() {
    SaveWindowSizeCheck->setChecked(Prefs.SaveWindowSize);
    SaveWindowPosCheck->setChecked(Prefs.SaveWindowPos);
    SaveToolbarsPosCheck->setChecked(Prefs.SaveToolbarsPos);
    EMailCombo->setCurrentIndex(Prefs.EmailMethod);
    ProfileCombo->setCurrentIndex(0);
    ProfileCombo->setEnabled(false);
    switch (Prefs.InitComprParams) {
    case 1:
        LoadMRUBtn->setChecked(true);
        break;
    case 2:
        LoadDefProfileBtn->setChecked(true);
        ProfileCombo->setEnabled(true);
        // A profile that is no longer there selects nothing.
        ProfileCombo->setCurrentIndex(ProfileCombo->findText(QString::fromStdString(Prefs.NameDefProfile)));
        break;
    default:
        ResetParamsBtn->setChecked(true);
        break;
    }
    PriorityCombo->setCurrentIndex(Prefs.ComprPriority);
    DelayEdit->setValue(Prefs.ComprDelay);
}

void TPrefsForm::ControlsToPrefs() {
    Prefs.SaveWindowSize = SaveWindowSizeCheck->isChecked();
    Prefs.SaveWindowPos = SaveWindowPosCheck->isChecked();
    Prefs.SaveToolbarsPos = SaveToolbarsPosCheck->isChecked();
    Prefs.EmailMethod = EMailCombo->currentIndex();
    if (LoadDefProfileBtn->isChecked() && ProfileCombo->currentIndex() > 0) {
        Prefs.InitComprParams = 2;
        Prefs.NameDefProfile = ProfileCombo->currentText().left(MaxProfileNameLength).toStdString();
    } else {
        Prefs.InitComprParams = LoadMRUBtn->isChecked() ? 1 : 0;
    }
    Prefs.ComprPriority = PriorityCombo->currentIndex();
    Prefs.ComprDelay = DelayEdit->value();
}

void TPrefsForm::DefParamsBtnClick() {
    ProfileCombo->setEnabled(LoadDefProfileBtn->isChecked());
}

void TPrefsForm::HelpButtonClick() {
    ShowHelpTopic(135);
}

void TPrefsForm::OKBtnClick() {
    ControlsToPrefs();
    done(1);
}

void TPrefsForm::reject() {
    done(2);
}

} // namespace rvn
