#pragma once
// The converter's preview window: a small tool window that stays on top, opens
// in the middle of the screen at the size of the first frame, shows the frame's
// time as its caption and is dragged by its picture. Closing it ends the
// previews of that conversion.

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>

#include "converter/Previewer.h"

namespace rvn {

class TPreviewerForm : public QWidget, public TPreviewWindow {
  public:
    explicit TPreviewerForm(std::function<void()> closed);

    void Paint(const TBitmap& bitmap, const std::string& caption) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> closed_;
    QImage picture_;                   // a copy: the bitmap changes after Paint
    std::optional<QPoint> dragOffset_; // from the window's corner to the pointer
};

// Makes the converter's previews open a TPreviewerForm; called once at start-up.
void RegisterPreviewerForm();

} // namespace rvn
