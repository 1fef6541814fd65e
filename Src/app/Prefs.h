#pragma once
// The program's preferences: the record, reading and writing it with the
// result-file naming options in the program's settings key, and the window that
// edits it.

#include "app/SettingKeys.h"
#include "controls/ControlNames.h"
#include "engine/CommLib.h"

#include <QDialog>

#include <span>
#include <string>

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

namespace rvn {

// The settings key of the program.
inline constexpr char ProgramKey[] = "Software\\Tolvane\\RVN\\";

// The preferences; each field is the stored value of the same name, and the
// initial values are the defaults of a missing value (FirstStart is stored
// inverted as "ParamsSaved"). A stored field has its row in Prefs.cpp's
// PreferenceKeys.
struct TAppPreferences {
    bool FirstStart = true;
    bool SaveWindowSize = true;
    bool SaveWindowPos = true;
    bool SaveToolbarsPos = true;
    bool ShowTips = true;
    bool FlatButtons = true;
    bool HiliteButtons = true;
    int EmailMethod = 0;     // 0 MAPI, 1 MIME EML, 2 MIME MSG, 3 MAILTO
    int InitComprParams = 0; // 0 program defaults, 1 the last profile, 2 NameDefProfile
    std::string NameDefProfile;
    int ComprPriority = 2; // 0 lowest .. 4 highest
    int ComprDelay = 1500; // ms, 100..5000 in steps of 100
    bool WarnToSave = true;
    int InitWindowSize = 0;
    bool LargeButtons = true;
    bool CloseAfterSaving = false;
    bool AutoComprOnAccept = false;

    bool operator==(const TAppPreferences&) const = default;
};

// The longest profile name that NameDefProfile keeps, in characters.
inline constexpr int MaxProfileNameLength = 64;

// The rows of the two records' stored values.
std::span<const TSettingKey<TAppPreferences>> PreferenceSettingKeys();
std::span<const TSettingKey<TBatchProcOptions>> NamingSettingKeys();

// Reads both records from the store's key. A missing value, or one outside the
// range its field allows, reads as the default.
void LoadPreferences(const TSettingsStore& store, TAppPreferences& prefs, TBatchProcOptions& naming);
// Writes both records ("ParamsSaved" true) and saves the store.
void SavePreferences(TSettingsStore& store, const TAppPreferences& prefs, const TBatchProcOptions& naming);

// The "Preferences" window. It edits its own copy, Prefs: the opener copies its
// record in, adds the profile names and takes Prefs back after OK (result 1).
// The window's controls, each declared once (RVN_CONTROL_MEMBER, RVN_NAME_CONTROL).
#define RVN_PREFS_CONTROLS(X)                                                                                \
    X(QRadioButton, ResetParamsBtn)                                                                          \
    X(QRadioButton, LoadMRUBtn)                                                                              \
    X(QRadioButton, LoadDefProfileBtn)                                                                       \
    X(QComboBox, ProfileCombo)                                                                               \
    X(QComboBox, EMailCombo)                                                                                 \
    X(QCheckBox, SaveWindowSizeCheck)                                                                        \
    X(QCheckBox, SaveWindowPosCheck)                                                                         \
    X(QCheckBox, SaveToolbarsPosCheck)                                                                       \
    X(QSpinBox, DelayEdit)                                                                                   \
    X(QComboBox, PriorityCombo)

class TPrefsForm : public QDialog {
    Q_OBJECT

  public:
    explicit TPrefsForm(QWidget* owner);

    TAppPreferences Prefs;

    // Adds profile names after the combo's first item.
    void AddProfileNames(const QStringList& names);

    void PrefsToControls();
    void ControlsToPrefs();
    void DefParamsBtnClick();
    void HelpButtonClick();
    void OKBtnClick();

    // Esc and the close button answer Cancel.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* MakeGeneralPage();
    QWidget* MakeEnginePage();
    void NameFormControls();

    RVN_PREFS_CONTROLS(RVN_CONTROL_MEMBER)
};

} // namespace rvn
