/*
 * Gives a player a native window and passes that window's size changes, exposes and coming end on
 * to it. The resize and paint handlers do nothing while no player is attached. Both the destructor
 * and a coming change of parent go through StopPlayer, which acts only while the player has a file
 * open.
 */
#include "PlayerHostWidget.h"

#include <QEvent>
#include <QMouseEvent>
#include <cmath>

#include "player/FFPlay.h"

namespace rvn {

TPlayerHostWidget::TPlayerHostWidget(QWidget* parent) : QWidget(parent) {
    // A window of its own for SDL to adopt; Qt neither fills nor paints it.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

TPlayerHostWidget::~TPlayerHostWidget() {
    StopPlayer();
}

// winId() would create the native window on demand, so the created flag is tested first; 0 means
// there is no window yet.
unsigned long TPlayerHostWidget::WindowId() const {
    return testAttribute(Qt::WA_WState_Created) ? static_cast<unsigned long>(winId()) : 0;
}

// Device pixels, rounded: a width of 101 at a ratio of 1.5 is 151.5 and gives 152.
int TPlayerHostWidget::PixelWidth() const {
    return static_cast<int>(std::lround(width() * devicePixelRatioF()));
}

int TPlayerHostWidget::PixelHeight() const {
    return static_cast<int>(std::lround(height() * devicePixelRatioF()));
}

void TPlayerHostWidget::resizeEvent(QResizeEvent*) {
    if (player_) player_->HostResized(PixelWidth(), PixelHeight());
}

void TPlayerHostWidget::paintEvent(QPaintEvent*) {
    if (player_) player_->HostExposed();
}

void TPlayerHostWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    emit clicked();
    event->accept();
}

bool TPlayerHostWidget::event(QEvent* event) {
    // Re-parenting makes a new native window: stop drawing into the old one.
    if (event->type() == QEvent::ParentAboutToChange) StopPlayer();
    return QWidget::event(event);
}

void TPlayerHostWidget::StopPlayer() {
    if (player_ && player_->FileOpen()) player_->Stop(true);
}

} // namespace rvn
