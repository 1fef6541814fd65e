/*
 * Moves the preferences and the batch naming options between the settings store and their records,
 * and shows the window that edits the preferences. Two tables of rows drive loading and saving
 * alike, so both directions use the same names and ranges. The window works on its own copy,
 * Prefs: showing it fills the controls from the copy, and OK reads the controls back into the copy
 * before closing. The window does not touch the store; a change is kept only once a caller passes
 * the record to SavePreferences.
 */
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

// The ComprDelay row and the DelayEdit spin box share these bounds, so every value that loads can
// also be shown. A stored 1600 loads, since 1600 - 100 is a multiple of 100; a stored 1550 is off
// the grid and leaves the default.
constexpr int DelayMin = 100;
constexpr int DelayMax = 5000;
constexpr int DelayStep = 100;
constexpr int AffixNumberMax = 32767;

using P = TAppPreferences;
// "ParamsSaved" holds FirstStart inverted, and every save writes it true.
const TSettingKey<P> PreferenceKeys[] = {
    {{"ParamsSaved", TSettingKind::Boolean},
     [](const P&) -> std::optional<TSettingValue> { return true; },
     [](P& prefs, TSettingValue saved) { prefs.FirstStart = !std::get<bool>(saved); }},
    SettingKey<&P::SaveWindowSize>("SaveWindowSize"),
    SettingKey<&P::SaveWindowPos>("SaveWindowPos"),
    SettingKey<&P::SaveToolbarsPos>("SaveToolbarsPos"),
    SettingKey<&P::ShowTips>("ShowTips"),
    SettingKey<&P::FlatButtons>("FlatButtons"),
    SettingKey<&P::HiliteButtons>("HiliteButtons"),
    SettingKey<&P::EmailMethod>("EmailMethod", 0, 3),
    SettingKey<&P::InitComprParams>("InitComprParams", 0, 2),
    SettingKey<&P::NameDefProfile>("NameDefProfile", 0, MaxProfileNameLength),
    SettingKey<&P::ComprPriority>("ComprPriority", 0, 4),
    SettingKey<&P::ComprDelay>("ComprDelay", DelayMin, DelayMax, DelayStep),
    SettingKey<&P::WarnToSave>("WarnToSave"),
    SettingKey<&P::InitWindowSize>("InitWindowSize"),
    SettingKey<&P::LargeButtons>("LargeButtons"),
    SettingKey<&P::CloseAfterSaving>("CloseAfterSaving"),
    SettingKey<&P::AutoComprOnAccept>("AutoComprOnAccept"),
};

using N = TBatchProcOptions;
// A number outside its row's bounds leaves the field's initial value: 1 or 9 for
// BatchFNLeadZeroesN, for example. BatchUIMode has no bounds, so a negative stored number does get
// through, and LoadPreferences then replaces it.
const TSettingKey<N> NamingKeys[] = {
    SettingKey<&N::BatchDestFolder>("BatchDestFolder"),
    SettingKey<&N::BatchDestFoldersList>("BatchDestFoldersList"),
    SettingKey<&N::BatchProfile>("BatchProfile"),
    SettingKey<&N::BatchFNContOrig>("BatchFNContOrig"),
    SettingKey<&N::BatchFNPrefType>("BatchFNPrefType", 0, 2),
    SettingKey<&N::BatchFNSufType>("BatchFNSufType", 0, 2),
    SettingKey<&N::BatchFNPrefix>("BatchFNPrefix"),
    SettingKey<&N::BatchFNSuffix>("BatchFNSuffix"),
    SettingKey<&N::BatchFNPrefInitN>("BatchFNPrefInitN", 0, AffixNumberMax),
    SettingKey<&N::BatchFNSufInitN>("BatchFNSufInitN", 0, AffixNumberMax),
    SettingKey<&N::BatchFNLeadZeroes>("BatchFNLeadZeroes"),
    SettingKey<&N::BatchFNLeadZeroesN>("BatchFNLeadZeroesN", 2, 8),
    SettingKey<&N::BatchUIMode>("BatchUIMode"), // a negative one is derived, below
};

// An old store keeps the interface mode as two switches, never written now.
int DerivedUIMode(const TSettingsStore& store) {
    // The order decides: a true BatchMinWnd gives 2 whatever BatchFGProcess holds, and only
    // otherwise does the second switch choose between 0 and 1. The fallbacks false and true lead
    // to mode 0.
    if (ReadBoolSetting(&store, nullptr, "BatchMinWnd", false)) return 2;
    return ReadBoolSetting(&store, nullptr, "BatchFGProcess", true) ? 0 : 1;
}

// The label is made without a parent; the widget whose layout it is added to becomes its owner.
QLabel* WrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The span refers to the static table itself, so it stays valid while the program runs.
std::span<const TSettingKey<TAppPreferences>> PreferenceSettingKeys() {
    return PreferenceKeys;
}

std::span<const TSettingKey<TBatchProcOptions>> NamingSettingKeys() {
    return NamingKeys;
}

void LoadPreferences(const TSettingsStore& store, TAppPreferences& prefs, TBatchProcOptions& naming) {
    // Loading sets only the fields that have a usable stored value, so both records start from
    // their defaults. Without the reset, a reused record would keep old values for whatever is
    // missing from the store.
    prefs = TAppPreferences{};
    LoadSettingKeys<TAppPreferences>(store, PreferenceKeys, prefs);
    naming = TBatchProcOptions{};
    LoadSettingKeys<TBatchProcOptions>(store, NamingKeys, naming);
    // This must follow the loading of the rows: a stored mode of 0 or more wins over the two old
    // switches. The next save writes the derived mode as BatchUIMode, after which the switches are
    // no longer consulted.
    if (naming.BatchUIMode < 0) naming.BatchUIMode = DerivedUIMode(store);
}

// Both records are written before the single Flush, so they are saved together.
void SavePreferences(TSettingsStore& store, const TAppPreferences& prefs, const TBatchProcOptions& naming) {
    SaveSettingKeys<TAppPreferences>(store, PreferenceKeys, prefs);
    SaveSettingKeys<TBatchProcOptions>(store, NamingKeys, naming);
    store.Flush();
}

// The page builders create the controls that the members point to, so NameFormControls can run
// only after both of them.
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
    // Help and Cancel give up auto-default so that Enter still presses OK when one of them has the
    // focus.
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
    // Ties the window to the layout's size hint, so the user cannot resize it and it follows its
    // contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    NameFormControls();
}

void TPrefsForm::NameFormControls() {
    // The reference is there for the expansion of the naming macro. A control added to
    // RVN_PREFS_CONTROLS is named here without further change, but a page builder has to create
    // it.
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
    // Index 0 is a prompt and not a profile, so ControlsToPrefs accepts a choice only from index 1
    // on.
    ProfileCombo->addItem(QStringLiteral("Choose a name of profile from the list..."));
    for (QRadioButton* radio : {ResetParamsBtn, LoadMRUBtn, LoadDefProfileBtn})
        connect(radio, &QRadioButton::toggled, this, &TPrefsForm::DefParamsBtnClick);
    auto* paramsLayout = new QVBoxLayout(params);
    // Joining the group box's layout makes the three buttons children of one parent, which is what
    // makes them exclude each other.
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
    // The index of an item is the stored EmailMethod, so the order must stay 0 MAPI to 3 MAILTO.
    // While the group is disabled, OK hands back the index that was loaded.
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
    // The index is stored as ComprPriority, 0 to 4, so a new or moved entry would change the
    // meaning of values already stored; the default 2 selects Normal.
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

// Names have to be added before the window is shown, because PrefsToControls looks for the stored
// profile among them. Each call appends, so repeating a list would show its names twice.
void TPrefsForm::AddProfileNames(const QStringList& names) {
    ProfileCombo->addItems(names);
}

void TPrefsForm::showEvent(QShowEvent* event) {
    // Filling the controls here, and not in the constructor, lets the opener set Prefs and add the
    // profile names after creating the window.
    PrefsToControls();
    QDialog::showEvent(event);
}

void TPrefsForm::PrefsToControls() {
    SaveWindowSizeCheck->setChecked(Prefs.SaveWindowSize);
    SaveWindowPosCheck->setChecked(Prefs.SaveWindowPos);
    SaveToolbarsPosCheck->setChecked(Prefs.SaveToolbarsPos);
    EMailCombo->setCurrentIndex(Prefs.EmailMethod);
    // The combo goes back to the prompt, disabled; only the case for a named profile changes that.
    ProfileCombo->setCurrentIndex(0);
    ProfileCombo->setEnabled(false);
    switch (Prefs.InitComprParams) {
    case 1:
        LoadMRUBtn->setChecked(true);
        break;
    case 2:
        LoadDefProfileBtn->setChecked(true);
        // When the window is shown again the radio button may already be checked and then sends no
        // signal, so the combo is enabled explicitly.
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
    // Index 0 is the prompt and -1 means that the stored profile was not found. In both cases the
    // else branch runs with LoadMRUBtn off, so InitComprParams becomes 0 and NameDefProfile keeps
    // its text.
    if (LoadDefProfileBtn->isChecked() && ProfileCombo->currentIndex() > 0) {
        Prefs.InitComprParams = 2;
        // The cut counts UTF-16 units, so the name never exceeds the 64 characters that loading
        // keeps.
        Prefs.NameDefProfile = ProfileCombo->currentText().left(MaxProfileNameLength).toStdString();
    } else {
        Prefs.InitComprParams = LoadMRUBtn->isChecked() ? 1 : 0;
    }
    Prefs.ComprPriority = PriorityCombo->currentIndex();
    Prefs.ComprDelay = DelayEdit->value();
}

void TPrefsForm::DefParamsBtnClick() {
    // A change of choice signals twice, for the button going off and the one going on. Reading the
    // state, not the sender, gives the right result whichever comes last.
    ProfileCombo->setEnabled(LoadDefProfileBtn->isChecked());
}

void TPrefsForm::HelpButtonClick() {
    ShowHelpTopic(135);
}

void TPrefsForm::OKBtnClick() {
    // The copy must be complete before done, since the opener reads Prefs once the window has
    // closed.
    ControlsToPrefs();
    done(1);
}

void TPrefsForm::reject() {
    // Leaves Prefs as the opener set it, apart from any direct call of ControlsToPrefs. The result
    // 2 is not zero, so an opener must compare with 1 instead of testing for true.
    done(2);
}

} // namespace rvn
