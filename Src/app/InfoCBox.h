#pragma once
// A message box with a "don't show this message again" check box. The answer to
// the check box is kept as a Boolean value in the settings; while it is true the
// box is not shown at all.

#include "controls/ControlNames.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace rvn {

// What ShowInfoCBox returns. Esc and the title bar's close button answer Cancel
// in every layout, so 2 is every caller's safe answer.
enum TInfoCBoxResult : int { icbSuppressed = 0, icbOK = 1, icbCancel = 2, icbYes = 6, icbNo = 7 };

// The button layouts.
enum TInfoCBoxButtons : int {
    icbOKOnly = 0,      // "&OK"
    icbOKCancel = 1,    // "&OK", "&Cancel"
    icbDesigned = 2,    // "&OK" at its designed place
    icbYesNoCancel = 3, // "&Yes", "&No", "&Cancel"
    icbYesNo = 4,       // "&Yes", "&No"
};

// The icon indexes; any other index shows no icon.
enum TInfoCBoxIcon : int {
    icbIconError = 0,
    icbIconWarning = 1,
    icbIconQuestion = 2,
    icbIconProgram = 3,
    icbIconInformation = 4,
};

// The window's controls, each declared once (RVN_CONTROL_MEMBER, RVN_NAME_CONTROL).
#define RVN_INFO_CBOX_CONTROLS(X)                                                                            \
    X(QLabel, IconBox)                                                                                       \
    X(QLabel, TextLabel)                                                                                     \
    X(QPushButton, Button1)                                                                                  \
    X(QPushButton, Button2)                                                                                  \
    X(QPushButton, Button3)                                                                                  \
    X(QCheckBox, ShowMesCheckBox)

class TInfoCBoxForm : public QDialog {
    Q_OBJECT

  public:
    explicit TInfoCBoxForm(QWidget* owner);

    // Designed client area and places.
    static constexpr int DesignedWidth = 430;
    static constexpr int DesignedHeight = 119;
    static constexpr int TextLeft = 58;
    static constexpr int TextTop = 16;
    static constexpr int ButtonTop = 74;
    static constexpr int ButtonWidth = 92;
    static constexpr int ButtonHeight = 23;
    static constexpr int ButtonGap = 5;
    static constexpr int CheckBoxTop = 99;

    void SetText(const QString& text);
    void SetIconIndex(int index);
    int IconIndex() const { return iconIndex_; }
    // The window's width for a requested width, 12 % wider for each point of
    // the interface font above 8.
    void SetRequestedWidth(int width);
    void ShiftText(int shift);
    void SetButtons(int layout);
    bool DontShowAgain() const;

    // Esc and the close button answer Cancel.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void AddButton(QPushButton* button, const QString& caption, int result);
    void PlaceButtonRow(const QList<QPushButton*>& row);
    void FitToText();
    void NameFormControls();

    RVN_INFO_CBOX_CONTROLS(RVN_CONTROL_MEMBER)
    int iconIndex_ = -1;
    bool fitted_ = false;
};

// Shows text in a modal box captioned with the product name and returns the
// button's result, or 0 without showing anything when valueName holds true in
// the settings key regKey. The check box's state is written to valueName each
// time the box was shown. topShift moves the text up or down; width 0 keeps the
// designed width. "\r\n" in the text is a line break.
int ShowInfoCBox(QWidget* owner, const QString& text, const std::string& regKey, int topShift, int width,
                 int buttons, int icon, const std::string& valueName);

} // namespace rvn
