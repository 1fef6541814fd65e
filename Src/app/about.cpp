/*
 * One window class serves as the startup splash or as the about box, as the constructor's flag
 * decides. Both show the same picture; the about box adds a darkened panel over which a timer
 * moves the credits up one pixel at a time, starting again when the last line has left the top.
 * ShowSplash centres and fades in the splash, which SplashForm then gives to other code until it
 * closes or is destroyed. Clicks on the picture and the links arrive through an event filter, as
 * plain labels have no click signal.
 */
#include "app/about.h"

#include "app/CommLibUI.h"
#include "app/InfoCBox.h"
#include "app/Prefs.h"
#include "controls/BitmapImage.h"
#include "controls/SysColors.h"
#include "controls/UiFont.h"
#include "engine/CommLib.h"
#include "engine/StrRes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace rvn {

namespace {

// Set by ShowSplash, and null whenever no splash is up.
QPointer<TAboutBox> TheSplash;

// The picture lies at (-3, -2) in the about form, which shows all of it but a
// frame of 3 (left), 2 (top), 2 (right) and 2 (bottom) pixels.
const QPoint PictureOffset(-3, -2);
const QRect PanelRect(2, 86, 350, 84);
constexpr int TextWidth = 322;
constexpr int WebLineGap = 10;
constexpr int ShadePercent = -30;
constexpr int FadeMs = 200;
constexpr int LowestGoodDepth = 15;

QString Line(TMsg id) {
    // MakeTexts joins lines with a bare line feed, so line breaks inside a loaded string are
    // brought to the same form.
    QString text = QString::fromStdString(LoadResString(id));
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The interface font's family at its size plus the label's designed difference to 8 points.
QFont LabelFont(int designedSize, bool bold, bool underline = false) {
    QFont font = GetUiMessageFont();
    // A font whose size is set in pixels reports a point size of -1; QFontInfo then gives the size
    // really used. With a 9 point interface font, a label designed at 8 gets 9 and one designed at
    // 10 gets 11.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    font.setPointSizeF(size + (designedSize - 8));
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QLabel* WhiteLabel(QWidget* parent, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

// A copy of the image as a 24-bit bitmap of the core.
TBitmap ToBitmap(const QImage& image) {
    // The rows are copied one at a time because QImage pads each to a multiple of 4 bytes: 350
    // pixels take 1050 bytes, but the next row starts after 1052.
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    TBitmap bitmap;
    bitmap.SetSize(bgr.width(), bgr.height(), 24);
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(bitmap.Row(y), bgr.constScanLine(y), static_cast<size_t>(bgr.width()) * 3);
    return bitmap;
}

} // namespace

TAboutBox* SplashForm() {
    return TheSplash.data();
}

bool ScreenHasEnoughColours() {
    const int depth = GetScreenColorDepth();
    // A depth below 1 counts as enough, so it brings no warning; a depth of 8 does.
    return depth < 1 || depth >= LowestGoodDepth;
}

// Members are initialised in the order of their declaration, whatever the order here. AboutPanel
// must therefore be declared before the labels it parents, and ShadImage before the text labels,
// since later siblings lie on top.
TAboutBox::TAboutBox(QWidget* owner, bool splash)
    : QDialog(owner), splashMode_(splash), SplashImage(new QLabel(this)), AboutPanel(new QWidget(this)),
      ShadImage(new QLabel(AboutPanel)), AboutText0(WhiteLabel(AboutPanel, Qt::AlignHCenter | Qt::AlignTop)),
      AboutText1(WhiteLabel(AboutPanel, Qt::AlignHCenter | Qt::AlignTop)),
      AboutText2(WhiteLabel(AboutPanel, Qt::AlignHCenter | Qt::AlignTop)),
      AboutEmailText(WhiteLabel(AboutPanel, Qt::AlignRight | Qt::AlignTop)),
      AboutWebText(WhiteLabel(AboutPanel, Qt::AlignRight | Qt::AlignTop)),
      AboutEmailLabel(WhiteLabel(AboutPanel, Qt::AlignLeft | Qt::AlignTop)),
      AboutWebLabel(WhiteLabel(AboutPanel, Qt::AlignLeft | Qt::AlignTop)) {
    setObjectName(QStringLiteral("AboutBox"));
    NameFormControls();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(ProductName));
    // These flags and this size are the splash's; MakeAboutForm replaces both.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(SplashWidth, SplashHeight);

    const QPixmap picture(QStringLiteral(":/pictures/splash.png"));
    SplashImage->setPixmap(picture);
    SplashImage->setGeometry(QRect(QPoint(0, 0), picture.size()));
    SplashImage->installEventFilter(this);

    AboutPanel->setGeometry(PanelRect);
    AboutPanel->setAutoFillBackground(true);
    AboutPanel->setBackgroundRole(QPalette::Mid);
    AboutPanel->hide();
    ShadImage->setGeometry(AboutPanel->rect());

    if (!splashMode_) MakeAboutForm();
}

void TAboutBox::NameFormControls() {
    TAboutBox& controls = *this;
    RVN_ABOUT_CONTROLS(RVN_NAME_CONTROL)
}

TAboutBox::~TAboutBox() {
    // An owner can destroy the window without a close event, so the pointer is cleared here as
    // well as in closeEvent.
    if (TheSplash == this) TheSplash = nullptr;
}

void TAboutBox::MakeAboutForm() {
    const QPixmap picture = SplashImage->pixmap();
    MakeShade(picture);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SplashImage->move(PictureOffset);
    // Takes off the hidden frame: 3 + 2 pixels of width and 2 + 2 of height.
    setFixedSize(picture.width() - 5, picture.height() - 4);
    AboutPanel->show();
    MakeTexts();

    scrollTimer_ = new QTimer(this);
    scrollTimer_->setObjectName(QStringLiteral("ScrollTimer"));
    scrollTimer_->setInterval(ScrollInterval);
    connect(scrollTimer_, &QTimer::timeout, this, &TAboutBox::ScrollStep);
    scrollTimer_->start();
}

// The panel shows a darkened copy of the part of the picture behind it.
void TAboutBox::MakeShade(const QPixmap& picture) {
    // The picture is drawn shifted by (-3, -2) - (2, 86) = (-5, -88), so the panel's top left
    // pixel shows the picture's pixel (5, 88), the one that lies behind it in the form. Black
    // remains wherever the picture does not reach.
    QImage behind(AboutPanel->size(), QImage::Format_RGB32);
    behind.fill(Qt::black);
    QPainter painter(&behind);
    painter.drawPixmap(PictureOffset - AboutPanel->pos(), picture);
    painter.end();
    TBitmap shade = ToBitmap(behind);
    BrightenBitmap(shade, ShadePercent);
    ShadImage->setPixmap(QPixmap::fromImage(BitmapImage(shade)));
}

void TAboutBox::MakeTexts() {
    AboutText0->setText(Line(TMsg::AboutLine1) + '\n' + Line(TMsg::AboutLine2) + '\n' +
                        Line(TMsg::AboutLine3));
    AboutText1->setText(Line(TMsg::AboutLine4));
    AboutText2->setText(Line(TMsg::AboutLine5) + '\n' + Line(TMsg::AboutLine6));
    AboutEmailText->setText(QStringLiteral("Our E-mail: "));
    AboutWebText->setText(QStringLiteral("Web site: "));
    AboutEmailLabel->setText(QString::fromLatin1(MakerEmail));
    AboutWebLabel->setText(QString::fromLatin1(MakerWebHost));

    // The fonts are set before any geometry, because heightForWidth and sizeHint below measure
    // with them.
    AboutText0->setFont(LabelFont(8, true));
    AboutText1->setFont(LabelFont(8, false));
    AboutText2->setFont(LabelFont(8, true));
    for (QLabel* caption : {AboutEmailText, AboutWebText})
        caption->setFont(LabelFont(8, true));
    for (QLabel* link : {AboutEmailLabel, AboutWebLabel}) {
        link->setFont(LabelFont(8, true, true));
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }

    // Centres the text column: (350 - 322) / 2 leaves 14 pixels on each side.
    const int textLeft = (AboutPanel->width() - TextWidth) / 2;
    for (QLabel* text : {AboutText0, AboutText1, AboutText2}) {
        text->setWordWrap(true);
        text->setGeometry(textLeft, 0, TextWidth, text->heightForWidth(TextWidth));
    }
    // Captions right-aligned in one column, their links beside them; the pair centred.
    const int captionWidth = std::max(AboutEmailText->sizeHint().width(), AboutWebText->sizeHint().width());
    const int linkWidth = std::max(AboutEmailLabel->sizeHint().width(), AboutWebLabel->sizeHint().width());
    // With captions 70 wide and links 130 wide, the pair starts at (350 - 200) / 2 = 75 and the
    // links at 145.
    const int captionLeft = (AboutPanel->width() - captionWidth - linkWidth) / 2;
    for (QLabel* caption : {AboutEmailText, AboutWebText})
        caption->setGeometry(captionLeft, 0, captionWidth, caption->sizeHint().height());
    for (QLabel* link : {AboutEmailLabel, AboutWebLabel})
        link->setGeometry(captionLeft + captionWidth, 0, linkWidth, link->sizeHint().height());

    // Far above the panel, so that the first step starts the credits.
    for (QLabel* label :
         {AboutText0, AboutText1, AboutText2, AboutEmailText, AboutWebText, AboutEmailLabel, AboutWebLabel})
        label->move(label->x(), label->y() - 1000);
}

void TAboutBox::ScrollStep() {
    AboutPanel->setUpdatesEnabled(false); // one repaint for the whole step
    // AboutWebText is the lowest line, so once it is above the panel all the credits are gone.
    // bottom() is the last row inside the label, hence the + 1: a label 16 high triggers the
    // restart at y = -17.
    if (AboutWebText->geometry().bottom() + 1 < 0) {
        RestartCredits();
    } else {
        for (QLabel* text : {AboutText0, AboutText1, AboutText2, AboutEmailText, AboutWebText})
            text->move(text->x(), text->y() - 1);
    }
    // The links take their height from their captions, after a step and after a restart alike, so
    // each pair stays on one line.
    AboutEmailLabel->move(AboutEmailLabel->x(), AboutEmailText->y());
    AboutWebLabel->move(AboutWebLabel->x(), AboutWebText->y());
    AboutPanel->setUpdatesEnabled(true);
}

// Stacks the credits just below the visible panel. Each label is placed under the one moved before
// it, so the order of the moves matters: the first goes to y = 84, and if it is 39 high the second
// goes to 123.
void TAboutBox::RestartCredits() {
    const auto below = [](const QLabel* label) { return label->geometry().bottom() + 1; };
    AboutText0->move(AboutText0->x(), AboutPanel->height());
    AboutText1->move(AboutText1->x(), below(AboutText0));
    AboutText2->move(AboutText2->x(), below(AboutText1));
    AboutEmailText->move(AboutEmailText->x(), below(AboutText2));
    AboutWebText->move(AboutWebText->x(), below(AboutEmailText) + WebLineGap);
}

void TAboutBox::ShowSplash() {
    // The warning comes before the DisplaySplash test, so it does not depend on the splash being
    // switched on.
    if (!ScreenHasEnoughColours())
        ShowInfoCBox(nullptr, QString::fromStdString(LoadResString(TMsg::ColorDepthWarning)), ProgramKey, 0,
                     0, icbOKOnly, icbIconInformation, "ClrMes");
    const TSettingsStore store(ProgramKey);
    if (!ReadBoolSetting(&store, nullptr, "DisplaySplash", true)) return;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.left() + (screen.width() - width()) / 2, screen.top() + (screen.height() - height()) / 2);
    // Set before FadeIn, which processes events, so that code run by them already gets this window
    // from SplashForm.
    TheSplash = this;
    FadeIn();
    repaint(); // the message loop does not run yet
}

// Shows the window, fading it in where the window system can change a window's
// opacity; it waits for the fade, as the program has nothing to show before.
void TAboutBox::FadeIn() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        show();
        return;
    }
    setWindowOpacity(0.0);
    show();
    QElapsedTimer clock;
    clock.start();
    // The opacity follows the clock and not a count of steps, so slow steps do not lengthen the
    // fade: after 50 ms it is 50 / 200 = 0.25. User input is held back until later.
    while (clock.elapsed() < FadeMs) {
        setWindowOpacity(static_cast<double>(clock.elapsed()) / FadeMs);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(10);
    }
    // The loop ends without setting exactly 1, so the full opacity is set here.
    setWindowOpacity(1.0);
}

void TAboutBox::SplashImageClick() {
    // A click on the picture closes the about box but leaves the splash up.
    if (!splashMode_) done(1);
}

void TAboutBox::AboutEmailLabelClick() {
    OpenWithDesktop(this, QStringLiteral("mailto:") + QString::fromLatin1(MakerEmail));
}

void TAboutBox::AboutWebLabelClick() {
    OpenWithDesktop(this, QString::fromLatin1(MakerWebSite));
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == SplashImage) SplashImageClick();
        if (watched == AboutEmailLabel) AboutEmailLabelClick();
        if (watched == AboutWebLabel) AboutWebLabelClick();
    }
    // The event is passed on after the click is handled, so the labels still receive it.
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    if (splashMode_ && event->key() == Qt::Key_Escape) return; // the splash ignores Esc
    QDialog::keyPressEvent(event);
}

void TAboutBox::closeEvent(QCloseEvent* event) {
    // Delete on close frees the object only later, from the event loop; clearing the pointer now
    // keeps SplashForm from giving out a closed window.
    if (TheSplash == this) TheSplash = nullptr;
    // Only the about box makes a timer, hence the test.
    if (scrollTimer_) scrollTimer_->stop();
    // QDialog's handler would go through reject(); the splash has no result to give and simply
    // accepts.
    if (splashMode_)
        event->accept();
    else
        QDialog::closeEvent(event);
}

} // namespace rvn
