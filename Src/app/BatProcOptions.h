#pragma once
// The "Batch Options" window: where result files are written (beside the source
// or in a chosen folder, with the 20 most recent folders) and how their names are
// made (prefix and suffix, each none, a text or a running number, and whether the
// source's name stays in it), with a live example. It refuses settings under
// which every result would get the same name, and asks before results would
// replace their sources.

#include "controls/ControlNames.h"
#include "engine/CommLib.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace rvn {

class TPBFolderDialog;

// What the opener hands the window besides the record.
struct TBatchOptionsSetup {
    QStringList ProfileNames;    // the main window's profiles, by name
    QString ProfilesFolder;      // where a profile named by bare name lies
    QString DefaultFolder;       // where the folder browser starts without a folder
    QString ExampleSource;       // the source file selected in the main window
    bool MainProfileItem = true; // the profile list's first item stands for the main window's profile
    bool InterfaceEnabled = true;
};

// The window's controls, each declared once (RVN_CONTROL_MEMBER, RVN_NAME_CONTROL).
#define RVN_BATCH_OPTIONS_CONTROLS(X)                                                                        \
    X(QRadioButton, SrcFolderBtn)                                                                            \
    X(QRadioButton, DestFolderBtn)                                                                           \
    X(QComboBox, DestFolderCombo)                                                                            \
    X(QPushButton, SelectFolderBtn)                                                                          \
    X(QComboBox, PrefixCombo)                                                                                \
    X(QComboBox, SuffixCombo)                                                                                \
    X(QLabel, PrefixTextLabel)                                                                               \
    X(QLabel, SuffixTextLabel)                                                                               \
    X(QLineEdit, PrefixTextEdit)                                                                             \
    X(QLineEdit, SuffixTextEdit)                                                                             \
    X(QLabel, PrefixInitNLabel)                                                                              \
    X(QLabel, SuffixInitNLabel)                                                                              \
    X(QSpinBox, PrefixInitNEdit)                                                                             \
    X(QSpinBox, SuffixInitNEdit)                                                                             \
    X(QCheckBox, LeadZerCheckBox)                                                                            \
    X(QSpinBox, NumDigEdit)                                                                                  \
    X(QLabel, DigitsLabel)                                                                                   \
    X(QCheckBox, OrigFNameCheckBox)                                                                          \
    X(QLabel, ExampleResText)                                                                                \
    X(QComboBox, ProfileCombo)                                                                               \
    X(QComboBox, InterfaceCombo)

class TBatchOptionsForm : public QDialog {
    Q_OBJECT

  public:
    explicit TBatchOptionsForm(QWidget* owner);
    ~TBatchOptionsForm() override;

    static constexpr int MaxRecentFolders = 20;

    void Setup(const TBatchOptionsSetup& setup);
    void LoadOptions(const TBatchProcOptions& options);
    // The record the controls describe.
    TBatchProcOptions StoreOptions() const;
    // The record, as loaded, and after OK as the controls left it.
    const TBatchProcOptions& Options() const { return options_; }

    // Asks for a folder, starting in the one given; empty when none was chosen.
    // The folder browser (FolderDialog) by default; tests put a stand-in here.
    std::function<QString(const QString& start)> ChooseFolder;

    void SelectFolderBtnClick();
    void DestFolderComboChange(int index);
    void SrcFolderBtnClick();
    void DestFolderBtnClick();
    void PrefixComboChange();
    void SuffixComboChange();
    void LeadZerCheckBoxClick();
    void ResFileNameChange();
    void SelectProfileBtnClick();
    void InterfaceComboChange();
    void OKBtnClick();
    void HelpBtnClick();

    void reject() override;

  protected:
    bool event(QEvent* event) override;

  private:
    QWidget* MakeFolderGroup();
    QWidget* MakeNameGroup();
    QWidget* MakeProfileGroup();
    QWidget* MakeInterfaceGroup();
    void LoadProfile(const std::string& profile);
    void AffixTypeChange(QComboBox* type, QWidget* textLabel, QWidget* text, QWidget* numberLabel,
                         QWidget* number);
    void EnableNameGroupFromTags();
    void PutFolderOnTop(const QString& folder);
    void UpdateFolderHint();
    void NameFormControls();

    TBatchProcOptions options_;
    TBatchOptionsSetup setup_;
    std::unique_ptr<TPBFolderDialog> folderDialog_;

    RVN_BATCH_OPTIONS_CONTROLS(RVN_CONTROL_MEMBER)
    QList<QWidget*> nameGroup_;
};

// Opens the window on options; true, with options changed, after OK.
bool ShowBatchOptions(QWidget* owner, TBatchProcOptions& options, const TBatchOptionsSetup& setup);

} // namespace rvn
