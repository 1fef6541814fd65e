/*
 * Shows a message dialog with an icon, up to three buttons and a check box that suppresses it in
 * future. ShowInfoCBox drives it: it reads the stored setting, fills the form, runs it and stores
 * the check box. The form starts in a fixed designed layout that the setters adjust, and the final
 * height is worked out at the first show, when text and width are known. The width therefore has
 * to be set before the buttons, whose row is centred in it.
 */
#include "app/InfoCBox.h"

#include "engine/CommLib.h"
#include "engine/StrRes.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace rvn {

namespace {

// An unknown index gives a null icon, which SetIconIndex turns into an empty picture.
QIcon IconOf(int index) {
    QStyle* style = QApplication::style();
    switch (index) {
    case icbIconError:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case icbIconWarning:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case icbIconQuestion:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case icbIconProgram:
        return QIcon(QStringLiteral(":/pictures/ravelin32.png"));
    case icbIconInformation:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    default:
        return {};
    }
}

// The ampersand makes the first letter of the loaded text the button's Alt shortcut.
QString Amped(TMsg id) {
    return QStringLiteral("&") + QString::fromStdString(LoadResString(id));
}

// The size in points of the window's font, the interface font (InitUiFont makes
// it the application's), also for a font set in pixels.
double PointSize(const QFont& font) {
    return font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
}

// The label keeps the designed margin to the right edge: 430 - 58 - 360.
constexpr int TextRightMargin = 12;
// Texts longer than this get 8 pixels more below them.
constexpr int LongTextLength = 150;
constexpr int LongTextExtra = 8;

} // namespace

// Builds the state the setters rely on: Button1 is a centred OK and the default, Button2 answers
// No, Button3 answers Cancel, and the last two are hidden.
TInfoCBoxForm::TInfoCBoxForm(QWidget* owner)
    : QDialog(owner), IconBox(new QLabel(this)), TextLabel(new QLabel(this)), Button1(new QPushButton(this)),
      Button2(new QPushButton(this)), Button3(new QPushButton(this)),
      ShowMesCheckBox(new QCheckBox(QStringLiteral("  Don't show this message again"), this)) {
    setObjectName(QStringLiteral("InfoCBoxForm"));
    NameFormControls();
    setWindowTitle(QString::fromUtf8(ProductName));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(DesignedWidth, DesignedHeight);

    IconBox->setGeometry(11, 11, 32, 32);
    TextLabel->setWordWrap(true);
    TextLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TextLabel->move(TextLeft, TextTop);
    TextLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    AddButton(Button1, QStringLiteral("&OK"), icbOK);
    AddButton(Button2, QStringLiteral("&No"), icbNo);
    AddButton(Button3, QStringLiteral("&Cancel"), icbCancel);
    Button1->setDefault(true);
    Button1->move((DesignedWidth - ButtonWidth) / 2, ButtonTop);
    Button2->hide();
    Button3->hide();

    ShowMesCheckBox->move(11, CheckBoxTop);
    ShowMesCheckBox->adjustSize();
}

void TInfoCBoxForm::NameFormControls() {
    TInfoCBoxForm& controls = *this;
    RVN_INFO_CBOX_CONTROLS(RVN_NAME_CONTROL)
}

void TInfoCBoxForm::AddButton(QPushButton* button, const QString& caption, int result) {
    button->setText(caption);
    button->setProperty("ModalResult", result);
    button->resize(ButtonWidth, ButtonHeight);
    // The result is read from the property at the click, not captured here, so SetButtons can give
    // a button another meaning without reconnecting it.
    connect(button, &QPushButton::clicked, this,
            [this, button] { done(button->property("ModalResult").toInt()); });
}

void TInfoCBoxForm::SetText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    TextLabel->setText(lines);
}

void TInfoCBoxForm::SetIconIndex(int index) {
    iconIndex_ = index;
    const QIcon icon = IconOf(index);
    IconBox->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(32, 32));
}

// Widens the request by 12 percent for each point of font size above 8, so that larger text has
// room. A width of 400 with a 9 point font gives 400 + 1 * 400 * 0.12 = 448. Zero keeps the
// designed width.
void TInfoCBoxForm::SetRequestedWidth(int width) {
    if (width == 0) return;
    const double wider = (PointSize(font()) - 8) * width * 0.12;
    resize(static_cast<int>(std::lround(width + wider)), height());
}

// Moves the label down for a positive shift; FitToText measures from the moved label, so the
// window height follows.
void TInfoCBoxForm::ShiftText(int shift) {
    TextLabel->move(TextLabel->x(), TextLabel->y() + shift);
}

// Expects the captions and results from the constructor: the Yes/No layouts leave Button2
// untouched and count on it still being No. Button1 stays the default, so Enter means OK or Yes.
void TInfoCBoxForm::SetButtons(int layout) {
    switch (layout) {
    case icbOKOnly:
        PlaceButtonRow({Button1});
        break;
    case icbOKCancel:
        // The second button takes over the Cancel role here, so the row has no hole where No would
        // be.
        Button2->setText(QStringLiteral("&Cancel"));
        Button2->setProperty("ModalResult", int(icbCancel));
        PlaceButtonRow({Button1, Button2});
        break;
    case icbYesNoCancel:
    case icbYesNo:
        Button1->setText(Amped(TMsg::Yes));
        Button1->setProperty("ModalResult", int(icbYes));
        Button3->setText(Amped(TMsg::Cancel));
        if (layout == icbYesNoCancel)
            PlaceButtonRow({Button1, Button2, Button3});
        else
            PlaceButtonRow({Button1, Button2});
        break;
    default: // the designed place
        break;
    }
}

// Centres the row in the current width: three buttons take three button widths and two gaps.
// Buttons outside the row stay as they are, hidden since the constructor, and the vertical place
// is left to FitToText.
void TInfoCBoxForm::PlaceButtonRow(const QList<QPushButton*>& row) {
    const int count = static_cast<int>(row.size());
    int left = (width() - (count * ButtonWidth + (count - 1) * ButtonGap)) / 2;
    for (QPushButton* button : row) {
        button->move(left, button->y());
        button->show();
        left += ButtonWidth + ButtonGap;
    }
}

bool TInfoCBoxForm::DontShowAgain() const {
    return ShowMesCheckBox->isChecked();
}

// Esc and the close button end here, so callers can get icbCancel even from a layout without a
// Cancel button.
void TInfoCBoxForm::reject() {
    done(icbCancel);
}

void TInfoCBoxForm::showEvent(QShowEvent* event) {
    // Fitting and centring happen once, so showing the form again keeps its size and the place the
    // user gave it. FitToText comes first because centring needs the final size.
    if (!fitted_) {
        fitted_ = true;
        FitToText();
        const QRect area = parentWidget() ? parentWidget()->window()->frameGeometry()
                                          : QGuiApplication::primaryScreen()->availableGeometry();
        move(area.center() - rect().center());
    }
    QDialog::showEvent(event);
}

// The buttons sit 3 pixels below the wrapped text, and never beside the icon;
// they and the check box keep their distance to the bottom edge while the window
// grows or shrinks.
void TInfoCBoxForm::FitToText() {
    const int labelWidth = width() - TextLeft - TextRightMargin;
    // The wrapped height depends on the width, so the label is sized before its bottom edge is
    // read below.
    TextLabel->resize(labelWidth, TextLabel->heightForWidth(labelWidth));
    // QRect's bottom is the last row inside the rectangle, hence the 1. The icon ends at 11 + 32 =
    // 43, so the buttons never start above 46.
    const int textBottom = std::max(TextLabel->geometry().bottom(), IconBox->geometry().bottom()) + 1;
    // The height changes by as much as the buttons must move. If the height were 150, the button
    // top 110 and the text bottom 140, the result would be 183, and the buttons would land at 183
    // - 40 = 143, 3 below the text.
    int newHeight = height() + textBottom + 3 - Button1->y();
    if (TextLabel->text().size() > LongTextLength) newHeight += LongTextExtra;
    const int buttonsUp = DesignedHeight - ButtonTop;
    const int checkBoxUp = DesignedHeight - CheckBoxTop;
    for (QPushButton* button : {Button1, Button2, Button3})
        button->move(button->x(), newHeight - buttonsUp);
    ShowMesCheckBox->move(ShowMesCheckBox->x(), newHeight - checkBoxUp);
    setFixedSize(width(), newHeight);
}

int ShowInfoCBox(QWidget* owner, const QString& text, const std::string& regKey, int topShift, int width,
                 int buttons, int icon, const std::string& valueName) {
    TSettingsStore store(regKey);
    // A suppressed message returns before any window is made, with a result of its own that
    // callers must tell from a button's answer.
    if (ReadBoolSetting(&store, nullptr, valueName, false)) return icbSuppressed;
    TInfoCBoxForm form(owner);
    form.SetText(text);
    form.SetIconIndex(icon);
    form.SetRequestedWidth(width);
    if (topShift != 0) form.ShiftText(topShift);
    form.SetButtons(buttons);
    const int result = form.exec();
    // The check box is stored whichever way the dialog was closed, so ticking it and then
    // cancelling also suppresses the message next time.
    WriteBoolSetting(&store, nullptr, valueName, form.DontShowAgain());
    store.Flush();
    return result;
}

} // namespace rvn
