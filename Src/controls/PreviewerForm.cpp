/*
 * Shows converter frames in a top-level tool window and reports its closing through a callback.
 * Paint replaces the stored picture and asks for a repaint, so paintEvent works from the latest
 * frame alone; size and position are set only when the window is not yet visible.
 * RegisterPreviewerForm hands the converter a factory that builds such windows.
 */
#include "controls/PreviewerForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "controls/BitmapImage.h"

namespace rvn {

TPreviewerForm::TPreviewerForm(std::function<void()> closed)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      closed_(std::move(closed)) {}

void TPreviewerForm::Paint(const TBitmap& bitmap, const std::string& caption) {
    picture_ = BitmapImage(bitmap).copy();
    setWindowTitle(QString::fromStdString(caption));
    if (!isVisible()) {
        resize(picture_.size());
        show();
        // Centred with its frame, which is known once the window is shown.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(pos() + screen->availableGeometry().center() - frameGeometry().center());
    }
    update();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void TPreviewerForm::closeEvent(QCloseEvent* event) {
    if (closed_) closed_();
    event->accept();
}

// The offset is taken from the frame's corner because move() places the frame. Pressed at (130,
// 90) with the corner at (100, 50) it is (30, 40), and dragging to (230, 190) puts the corner at
// (200, 150).
void TPreviewerForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *dragOffset_);
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragOffset_.reset();
}

void RegisterPreviewerForm() {
    SetPreviewWindowFactory([](std::function<void()> closed) -> std::unique_ptr<TPreviewWindow> {
        return std::make_unique<TPreviewerForm>(std::move(closed));
    });
}

} // namespace rvn
