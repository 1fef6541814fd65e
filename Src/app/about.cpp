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
    QString text = QString::fromStdString(LoadResString(id));
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The interface font's family at its size plus the label's designed difference to 8 points.
QFont LabelFont(int designedSize, bool bold, bool underline = false) {
    QFont font = GetUiMessageFont();
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    font.setPointSizeF(size + (designedSize - 8));
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QLabel* WhiteLabel(QWidget* parent, const char* name, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

// A copy of the image as a 24-bit bitmap of the core.
TBitmap ToBitmap(const QImage& image) {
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
    return depth < 1 || depth >= LowestGoodDepth;
}

TAboutBox::TAboutBox(QWidget* owner, bool splash)
    : QDialog(owner), splashMode_(splash), splashImage_(new QLabel(this)), aboutPanel_(new QWidget(this)),
      shadImage_(new QLabel(aboutPanel_)),
      aboutText0_(WhiteLabel(aboutPanel_, "AboutText0", Qt::AlignHCenter | Qt::AlignTop)),
      aboutText1_(WhiteLabel(aboutPanel_, "AboutText1", Qt::AlignHCenter | Qt::AlignTop)),
      aboutText2_(WhiteLabel(aboutPanel_, "AboutText2", Qt::AlignHCenter | Qt::AlignTop)),
      aboutEmailText_(WhiteLabel(aboutPanel_, "AboutEmailText", Qt::AlignRight | Qt::AlignTop)),
      aboutWebText_(WhiteLabel(aboutPanel_, "AboutWebText", Qt::AlignRight | Qt::AlignTop)),
      aboutEmailLabel_(WhiteLabel(aboutPanel_, "AboutEmailLabel", Qt::AlignLeft | Qt::AlignTop)),
      aboutWebLabel_(WhiteLabel(aboutPanel_, "AboutWebLabel", Qt::AlignLeft | Qt::AlignTop)) {
    setObjectName(QStringLiteral("AboutBox"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(ProductName));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(SplashWidth, SplashHeight);

    const QPixmap picture(QStringLiteral(":/pictures/splash.png"));
    splashImage_->setObjectName(QStringLiteral("SplashImage"));
    splashImage_->setPixmap(picture);
    splashImage_->setGeometry(QRect(QPoint(0, 0), picture.size()));
    splashImage_->installEventFilter(this);

    aboutPanel_->setObjectName(QStringLiteral("AboutPanel"));
    aboutPanel_->setGeometry(PanelRect);
    aboutPanel_->setAutoFillBackground(true);
    aboutPanel_->setBackgroundRole(QPalette::Mid);
    aboutPanel_->hide();
    shadImage_->setObjectName(QStringLiteral("ShadImage"));
    shadImage_->setGeometry(aboutPanel_->rect());

    if (!splashMode_) MakeAboutForm();
}

TAboutBox::~TAboutBox() {
    if (TheSplash == this) TheSplash = nullptr;
}

void TAboutBox::MakeAboutForm() {
    const QPixmap picture = splashImage_->pixmap();
    MakeShade(picture);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    splashImage_->move(PictureOffset);
    setFixedSize(picture.width() - 5, picture.height() - 4);
    aboutPanel_->show();
    MakeTexts();

    scrollTimer_ = new QTimer(this);
    scrollTimer_->setObjectName(QStringLiteral("ScrollTimer"));
    scrollTimer_->setInterval(ScrollInterval);
    connect(scrollTimer_, &QTimer::timeout, this, &TAboutBox::ScrollStep);
    scrollTimer_->start();
}

// The panel shows a darkened copy of the part of the picture behind it.
void TAboutBox::MakeShade(const QPixmap& picture) {
    QImage behind(aboutPanel_->size(), QImage::Format_RGB32);
    behind.fill(Qt::black);
    QPainter painter(&behind);
    painter.drawPixmap(PictureOffset - aboutPanel_->pos(), picture);
    painter.end();
    TBitmap shade = ToBitmap(behind);
    BrightenBitmap(shade, ShadePercent);
    shadImage_->setPixmap(QPixmap::fromImage(BitmapImage(shade)));
}

void TAboutBox::MakeTexts() {
    aboutText0_->setText(Line(TMsg::AboutLine1) + '\n' + Line(TMsg::AboutLine2) + '\n' +
                         Line(TMsg::AboutLine3));
    aboutText1_->setText(Line(TMsg::AboutLine4));
    aboutText2_->setText(Line(TMsg::AboutLine5) + '\n' + Line(TMsg::AboutLine6));
    aboutEmailText_->setText(QStringLiteral("Our E-mail: "));
    aboutWebText_->setText(QStringLiteral("Web site: "));
    aboutEmailLabel_->setText(QString::fromLatin1(MakerEmail));
    aboutWebLabel_->setText(QString::fromLatin1(MakerWebHost));

    aboutText0_->setFont(LabelFont(8, true));
    aboutText1_->setFont(LabelFont(8, false));
    aboutText2_->setFont(LabelFont(8, true));
    for (QLabel* caption : {aboutEmailText_, aboutWebText_})
        caption->setFont(LabelFont(8, true));
    for (QLabel* link : {aboutEmailLabel_, aboutWebLabel_}) {
        link->setFont(LabelFont(8, true, true));
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }

    const int textLeft = (aboutPanel_->width() - TextWidth) / 2;
    for (QLabel* text : {aboutText0_, aboutText1_, aboutText2_}) {
        text->setWordWrap(true);
        text->setGeometry(textLeft, 0, TextWidth, text->heightForWidth(TextWidth));
    }
    // Captions right-aligned in one column, their links beside them; the pair centred.
    const int captionWidth = std::max(aboutEmailText_->sizeHint().width(), aboutWebText_->sizeHint().width());
    const int linkWidth = std::max(aboutEmailLabel_->sizeHint().width(), aboutWebLabel_->sizeHint().width());
    const int captionLeft = (aboutPanel_->width() - captionWidth - linkWidth) / 2;
    for (QLabel* caption : {aboutEmailText_, aboutWebText_})
        caption->setGeometry(captionLeft, 0, captionWidth, caption->sizeHint().height());
    for (QLabel* link : {aboutEmailLabel_, aboutWebLabel_})
        link->setGeometry(captionLeft + captionWidth, 0, linkWidth, link->sizeHint().height());

    // Far above the panel, so that the first step starts the credits.
    for (QLabel* label : {aboutText0_, aboutText1_, aboutText2_, aboutEmailText_, aboutWebText_,
                          aboutEmailLabel_, aboutWebLabel_})
        label->move(label->x(), label->y() - 1000);
}

void TAboutBox::ScrollStep() {
    aboutPanel_->setUpdatesEnabled(false); // one repaint for the whole step
    if (aboutWebText_->geometry().bottom() + 1 < 0) {
        RestartCredits();
    } else {
        for (QLabel* text : {aboutText0_, aboutText1_, aboutText2_, aboutEmailText_, aboutWebText_})
            text->move(text->x(), text->y() - 1);
    }
    aboutEmailLabel_->move(aboutEmailLabel_->x(), aboutEmailText_->y());
    aboutWebLabel_->move(aboutWebLabel_->x(), aboutWebText_->y());
    aboutPanel_->setUpdatesEnabled(true);
}

void TAboutBox::RestartCredits() {
    const auto below = [](const QLabel* label) { return label->geometry().bottom() + 1; };
    aboutText0_->move(aboutText0_->x(), aboutPanel_->height());
    aboutText1_->move(aboutText1_->x(), below(aboutText0_));
    aboutText2_->move(aboutText2_->x(), below(aboutText1_));
    aboutEmailText_->move(aboutEmailText_->x(), below(aboutText2_));
    aboutWebText_->move(aboutWebText_->x(), below(aboutEmailText_) + WebLineGap);
}

void TAboutBox::ShowSplash() {
    if (!ScreenHasEnoughColours())
        ShowInfoCBox(nullptr, QString::fromStdString(LoadResString(TMsg::ColorDepthWarning)), ProgramKey, 0,
                     0, icbOKOnly, icbIconInformation, "ClrMes");
    const TSettingsStore store(ProgramKey);
    if (!ReadBoolSetting(&store, nullptr, "DisplaySplash", true)) return;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.left() + (screen.width() - width()) / 2, screen.top() + (screen.height() - height()) / 2);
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
    while (clock.elapsed() < FadeMs) {
        setWindowOpacity(static_cast<double>(clock.elapsed()) / FadeMs);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(10);
    }
    setWindowOpacity(1.0);
}

void TAboutBox::SplashImageClick() {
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
        if (watched == splashImage_) SplashImageClick();
        if (watched == aboutEmailLabel_) AboutEmailLabelClick();
        if (watched == aboutWebLabel_) AboutWebLabelClick();
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    if (splashMode_ && event->key() == Qt::Key_Escape) return; // the splash ignores Esc
    QDialog::keyPressEvent(event);
}

void TAboutBox::closeEvent(QCloseEvent* event) {
    if (TheSplash == this) TheSplash = nullptr;
    if (scrollTimer_) scrollTimer_->stop();
    if (splashMode_)
        event->accept();
    else
        QDialog::closeEvent(event);
}

} // namespace rvn
