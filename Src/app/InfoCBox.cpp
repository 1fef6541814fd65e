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

TInfoCBoxForm::TInfoCBoxForm(QWidget* owner)
    : QDialog(owner), iconBox_(new QLabel(this)), textLabel_(new QLabel(this)),
      button1_(new QPushButton(this)), button2_(new QPushButton(this)), button3_(new QPushButton(this)),
      showMesCheckBox_(new QCheckBox(QStringLiteral("  Don't show this message again"), this)) {
    setObjectName(QStringLiteral("InfoCBoxForm"));
    setWindowTitle(QString::fromUtf8(ProductName));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(DesignedWidth, DesignedHeight);

    iconBox_->setObjectName(QStringLiteral("IconBox"));
    iconBox_->setGeometry(11, 11, 32, 32);
    textLabel_->setObjectName(QStringLiteral("TextLabel"));
    textLabel_->setWordWrap(true);
    textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textLabel_->move(TextLeft, TextTop);
    textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    button1_->setObjectName(QStringLiteral("Button1"));
    button2_->setObjectName(QStringLiteral("Button2"));
    button3_->setObjectName(QStringLiteral("Button3"));
    AddButton(button1_, QStringLiteral("&OK"), icbOK);
    AddButton(button2_, QStringLiteral("&No"), icbNo);
    AddButton(button3_, QStringLiteral("&Cancel"), icbCancel);
    button1_->setDefault(true);
    button1_->move((DesignedWidth - ButtonWidth) / 2, ButtonTop);
    button2_->hide();
    button3_->hide();

    showMesCheckBox_->setObjectName(QStringLiteral("ShowMesCheckBox"));
    showMesCheckBox_->move(11, CheckBoxTop);
    showMesCheckBox_->adjustSize();
}

void TInfoCBoxForm::AddButton(QPushButton* button, const QString& caption, int result) {
    button->setText(caption);
    button->setProperty("ModalResult", result);
    button->resize(ButtonWidth, ButtonHeight);
    connect(button, &QPushButton::clicked, this,
            [this, button] { done(button->property("ModalResult").toInt()); });
}

void TInfoCBoxForm::SetText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    textLabel_->setText(lines);
}

void TInfoCBoxForm::SetIconIndex(int index) {
    iconIndex_ = index;
    const QIcon icon = IconOf(index);
    iconBox_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(32, 32));
}

void TInfoCBoxForm::SetRequestedWidth(int width) {
    if (width == 0) return;
    const double wider = (PointSize(font()) - 8) * width * 0.12;
    resize(static_cast<int>(std::lround(width + wider)), height());
}

void TInfoCBoxForm::ShiftText(int shift) {
    textLabel_->move(textLabel_->x(), textLabel_->y() + shift);
}

void TInfoCBoxForm::SetButtons(int layout) {
    switch (layout) {
    case icbOKOnly:
        PlaceButtonRow({button1_});
        break;
    case icbOKCancel:
        button2_->setText(QStringLiteral("&Cancel"));
        button2_->setProperty("ModalResult", int(icbCancel));
        PlaceButtonRow({button1_, button2_});
        break;
    case icbYesNoCancel:
    case icbYesNo:
        button1_->setText(Amped(TMsg::Yes));
        button1_->setProperty("ModalResult", int(icbYes));
        button3_->setText(Amped(TMsg::Cancel));
        if (layout == icbYesNoCancel)
            PlaceButtonRow({button1_, button2_, button3_});
        else
            PlaceButtonRow({button1_, button2_});
        break;
    default: // the designed place
        break;
    }
}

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
    return showMesCheckBox_->isChecked();
}

void TInfoCBoxForm::reject() {
    done(icbCancel);
}

void TInfoCBoxForm::showEvent(QShowEvent* event) {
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
    textLabel_->resize(labelWidth, textLabel_->heightForWidth(labelWidth));
    const int textBottom = std::max(textLabel_->geometry().bottom(), iconBox_->geometry().bottom()) + 1;
    int newHeight = height() + textBottom + 3 - button1_->y();
    if (textLabel_->text().size() > LongTextLength) newHeight += LongTextExtra;
    const int buttonsUp = DesignedHeight - ButtonTop;
    const int checkBoxUp = DesignedHeight - CheckBoxTop;
    for (QPushButton* button : {button1_, button2_, button3_})
        button->move(button->x(), newHeight - buttonsUp);
    showMesCheckBox_->move(showMesCheckBox_->x(), newHeight - checkBoxUp);
    setFixedSize(width(), newHeight);
}

int ShowInfoCBox(QWidget* owner, const QString& text, const std::string& regKey, int topShift, int width,
                 int buttons, int icon, const std::string& valueName) {
    TSettingsStore store(regKey);
    if (ReadBoolSetting(&store, nullptr, valueName, false)) return icbSuppressed;
    TInfoCBoxForm form(owner);
    form.SetText(text);
    form.SetIconIndex(icon);
    form.SetRequestedWidth(width);
    if (topShift != 0) form.ShiftText(topShift);
    form.SetButtons(buttons);
    const int result = form.exec();
    WriteBoolSetting(&store, nullptr, valueName, form.DontShowAgain());
    store.Flush();
    return result;
}

} // namespace rvn
