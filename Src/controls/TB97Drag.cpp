// Moving and sizing tool windows with the mouse: an outline shows where the
// window will land while the mouse and keyboard are grabbed; the loops are
// driven by the events they filter and end on release, Esc, a second press or
// when the grab is lost (the application deactivated, the window hidden or freed).

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "controls/TB97.h"

namespace rvn {

// Carries a grab point over from a window of one size to a window of another, so that the first
// pixel maps to the first and the last to the last. Offset 99 in a window 100 wide with a new size
// of 50 gives 99 * 49 / 99 = 49, the last pixel again.
int ScaleDragOffset(int offset, int newSize, int oldSize) {
    // Without a span of at least one pixel step there is nothing to scale by, and the division
    // below would be by zero.
    if (oldSize <= 1) return 0;
    // The product is formed in 64 bits, so it cannot overflow an int before the division brings it
    // back into range.
    return static_cast<int>(static_cast<long long>(offset) * (newSize - 1) / (oldSize - 1));
}

// Gives the area the pointer must be in for a dock to be considered: the dock made 32 pixels wider
// and 20 higher, shared out between opposite sides by where the window is held. In a window 201
// wide, offset 0 puts all 32 on the left, offset 100 gives 100 * 32 / 200 = 16 on either side, and
// offset 200 puts all 32 on the right.
QRect DockingZone(QRect dockRect, bool emptyDock, TDockPosition position, QPoint offset, QSize windowSize) {
    const bool topBottom = position == dpTop || position == dpBottom;
    // An empty dock gains a pixel on both sides across its rows, so that even one with a thickness
    // of 0 has an area.
    if (emptyDock)
        dockRect.adjust(topBottom ? 0 : -1, topBottom ? -1 : 0, topBottom ? 0 : 1, topBottom ? 1 : 0);
    const int sx = ScaleDragOffset(offset.x(), 33, windowSize.width());
    const int sy = ScaleDragOffset(offset.y(), 21, windowSize.height());
    return dockRect.adjusted(-(32 - sx), -(20 - sy), sx, sy);
}

// An input-transparent window showing only a frame of the halftone checker.
class TOutlineWindow : public QWidget {
  public:
    // The flags keep the outline from taking the mouse or the focus, since it lies under the
    // pointer while another window holds the grab.
    TOutlineWindow()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        QImage pattern(8, 8, QImage::Format_RGB32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                pattern.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        brush_ = QBrush(pattern);
    }

    // An empty rectangle hides the outline. Otherwise the mask cuts the middle out of the window
    // and leaves a frame of the given thickness.
    void Show(const QRect& rect, int thickness) {
        if (rect.isEmpty()) {
            hide();
            return;
        }
        setGeometry(rect);
        const QRect local(QPoint(0, 0), rect.size());
        setMask(
            QRegion(local).subtracted(QRegion(local.adjusted(thickness, thickness, -thickness, -thickness))));
        show();
        raise();
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Ties the checker to the screen instead of the window, so the pattern stands still while
        // the outline moves over it.
        painter.setBrushOrigin(-pos());
        painter.fillRect(rect(), brush_);
    }

  private:
    QBrush brush_;
};

// What both loops share: the grab, the filter and the outline.
class TMouseLoop : public QObject {
  public:
    explicit TMouseLoop(TCustomToolWindow97* window) : window_(window) {}

    // Kept apart from the constructor because Update is virtual and would not reach the derived
    // class from there. The loop must already be in ActiveLoop, as Finish frees it just when it
    // finds itself there.
    void Start(QPoint globalPos) {
        // Noted now, because Apply may move the tool window to another top-level window while the
        // release is still owed to this one.
        if (QWidget* top = window_->window()) pressWindow_ = top->windowHandle();
        qApp->installEventFilter(this);
        window_->grabMouse();
        window_->grabKeyboard();
        Update(globalPos);
    }

    // Ends the loop; with accept, the outline is applied.
    void Finish(bool accept);

    TCustomToolWindow97* Window() const { return window_; }
    // The rectangle is null while no outline is visible, for instance where the window may not be
    // dropped.
    TCustomToolWindow97::TDragState State() const {
        return {outline_.isVisible() ? outline_.geometry() : QRect(), lastPos_};
    }

  protected:
    virtual void Update(QPoint globalPos) = 0;
    virtual void Apply() = 0;
    // The loop ended without applying its outline.
    virtual void Cancelled() {}
    virtual void CtrlChanged(bool) {}
    virtual void DoubleClicked(TCustomToolWindow97*) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Goes null when the window is freed during the drag. Finish tests it before it touches the
    // window.
    QPointer<TCustomToolWindow97> window_;
    // The window that took the press which started the loop.
    QPointer<QWindow> pressWindow_;
    TOutlineWindow outline_;
    // Set by a move to a new position. While it is false Finish does not apply the outline, so a
    // plain click leaves the window where it is.
    bool moved_ = false;
    QPoint lastPos_;
};

// The loop swallowed the release of the press that started it, so Qt still
// holds that press (its receiver takes every mouse move, and no control shows
// hover or tooltips): a release at (-1, -1) of the pressed window ends it.
void DeliverRelease(QWindow* window) {
    // The pressed window may have been freed during the drag, in which case no release is owed.
    if (!window) return;
    const QPointF local(-1, -1);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, window->mapToGlobal(local), Qt::LeftButton,
                        Qt::NoButton, QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(window, &release);
}

// Holds the one loop that may run at a time; null means no drag. BeginMoving and BeginSizing do
// nothing while it is set.
std::unique_ptr<TMouseLoop>& ActiveLoop() {
    static std::unique_ptr<TMouseLoop> loop;
    return loop;
}

// Runs either Apply or Cancelled, never both, and neither when the window is gone. Derived loops
// can rely on this to undo or complete what their constructor began.
void TMouseLoop::Finish(bool accept) {
    // The filter has to go first: the release sent by DeliverRelease passes through the
    // application's filters too, and this one would take it for the end of the drag and call
    // Finish again.
    qApp->removeEventFilter(this);
    if (window_) {
        window_->releaseKeyboard();
        window_->releaseMouse();
    }
    outline_.hide();
    // Empties the whole stack of override cursors, including the forbidden cursor that a move may
    // have left there.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (accept && moved_ && window_)
        Apply();
    else if (window_)
        Cancelled();
    DeliverRelease(pressWindow_);
    // Freed from the event loop: Finish may run inside this object's filter.
    if (ActiveLoop().get() == this) ActiveLoop().release()->deleteLater();
}

// Installed on the application, so it sees events for all its objects. Returning true keeps mouse
// and key events from their receivers; the other events pass on.
bool TMouseLoop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (pos != lastPos_) moved_ = true;
        lastPos_ = pos;
        Update(pos);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) Finish(true);
        return true;
    case QEvent::MouseButtonDblClick:
        // The second press of a double click on a window that has not moved.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !moved_) {
            // Finish runs Cancelled and delivers an event, either of which could end the window's
            // life. The guarded copy tells whether it is still there afterwards.
            QPointer<TCustomToolWindow97> window = window_;
            Finish(false);
            if (window) DoubleClicked(window);
            return true;
        }
        // A double click after movement, or with another button, is treated like a plain press.
        [[fallthrough]];
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) Finish(false);
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeated Ctrl events are skipped, since repeated releases of a held key would
        // switch docking on and off. Other keys are swallowed without effect.
        if (key->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress)
            Finish(false);
        else if (key->key() == Qt::Key_Control && !key->isAutoRepeat())
            CtrlChanged(event->type() == QEvent::KeyPress);
        return true;
    }
    case QEvent::ApplicationDeactivate:
        Finish(false);
        return false;
    case QEvent::Hide:
        // Hide events of other widgets, the outline among them, must not end the drag.
        if (watched == window_) Finish(false);
        return false;
    default:
        return false;
    }
}

// ---- Moving.

class TDragLoop : public TMouseLoop {
  public:
    TDragLoop(TCustomToolWindow97* window, QPoint globalPos);

  protected:
    void Update(QPoint globalPos) override;
    void Apply() override;
    void DoubleClicked(TCustomToolWindow97* window) override {
        // From the event loop: this loop is freed meanwhile.
        QTimer::singleShot(0, window, [window] { window->ToggleDocked(); });
    }
    // Runs Update again at the last position, so the outline changes at once without waiting for
    // the mouse to move.
    void CtrlChanged(bool down) override {
        preventDocking_ = down;
        Update(lastPos_);
    }

  private:
    struct TCandidate {
        // A dock may be freed while the drag runs; Update skips entries whose pointer has gone
        // null.
        QPointer<TDock97> Dock;
        QSize Size;
    };
    void CollectDocks(QWidget* container);
    QRect FloatingOutline(QPoint pos) const;

    QPoint offset_;
    QSize oldSize_;
    QSize floatSize_;
    bool preventDocking_ = false;
    std::vector<TCandidate> candidates_;
    QPointer<TDock97> target_;
    QRect outlineRect_;
};

// Settles what stays fixed for the whole drag: the grab point, the docks in question and the size
// the window would have in each. Measuring here spares every mouse move a layout.
TDragLoop::TDragLoop(TCustomToolWindow97* window, QPoint globalPos) : TMouseLoop(window) {
    const QRect rect = window->WindowRect();
    offset_ = globalPos - rect.topLeft();
    oldSize_ = rect.size();
    // Preset so that a move event reported at the press point does not count as movement.
    lastPos_ = globalPos;
    // Ctrl may be down already when the drag starts, and then no key press would announce it.
    preventDocking_ = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    // A window that may not change docks has its own dock as the sole candidate, or none at all if
    // it is floating.
    if (window->DockMode() == dmCannotFloatOrChangeDocks) {
        if (window->Docked()) candidates_.push_back({window->DockedTo(), oldSize_});
    } else {
        CollectDocks(window->OwnerForm());
        // The owner form comes first and is not listed twice. The order matters, because Update
        // takes the first candidate that fits.
        for (const QPointer<QWidget>& form : window->DockForms())
            if (form && form != window->OwnerForm()) CollectDocks(form);
    }
    // In its own dock the window keeps its current size.
    for (TCandidate& candidate : candidates_)
        candidate.Size = candidate.Dock == window->DockedTo()
                             ? oldSize_
                             : window->LayoutContents(false, DockTypeOf(candidate.Dock), candidate.Dock) +
                                   window->BorderSize(candidate.Dock);
    // A docked window is measured as it would float, without moving its controls; a floating one
    // keeps its size.
    floatSize_ = window->Docked()
                     ? window->LayoutContents(false, dtNotDocked, nullptr) + window->BorderSize(nullptr)
                     : oldSize_;
}

// Adds the docks of a container and then those of its nested containers. An invisible container is
// skipped with everything in it.
void TDragLoop::CollectDocks(QWidget* container) {
    if (!container || !container->isVisible()) return;
    std::vector<QWidget*> children;
    for (QObject* child : container->children())
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            children.push_back(static_cast<QWidget*>(child));
    // Within one container top docks come before bottom, left and right ones, which decides
    // between docks whose zones overlap.
    for (TDockPosition position : {dpTop, dpBottom, dpLeft, dpRight})
        for (QWidget* child : children)
            if (auto* dock = dynamic_cast<TDock97*>(child);
                dock && dock->isVisible() && dock->Position() == position && dock->AllowDrag() &&
                window_->DockableTo().Contains(position))
                candidates_.push_back({dock, QSize()});
    // Docks and tool windows are not searched, so a dock inside one of them is not offered.
    for (QWidget* child : children)
        if (!dynamic_cast<TDock97*>(child) && !dynamic_cast<TCustomToolWindow97*>(child)) CollectDocks(child);
}

// Places the floating outline so that the pointer holds it at the same relative spot. Held at 150
// in a window 301 wide that floats 101 wide, the outline starts 150 * 100 / 300 = 50 pixels left
// of the pointer.
QRect TDragLoop::FloatingOutline(QPoint pos) const {
    const QRect area = WorkAreaOf(QRect(pos, QSize(1, 1)));
    pos.setX(std::clamp(pos.x(), area.left(), area.right()));
    pos.setY(std::clamp(pos.y(), area.top(), area.bottom()));
    QRect outline(pos - QPoint(ScaleDragOffset(offset_.x(), floatSize_.width(), oldSize_.width()),
                               ScaleDragOffset(offset_.y(), floatSize_.height(), oldSize_.height())),
                  floatSize_);
    // Keep the frame plus 4 pixels on the screen, and the caption below its top.
    const int keep = window_->FloatingFrameSize() + 4;
    // QRect counts its right edge as the last pixel inside, hence the 1. With the area starting at
    // 0 and keep at 8, the right edge is at least 7, which leaves columns 0 to 7 visible.
    if (outline.right() < area.left() + keep - 1) outline.moveRight(area.left() + keep - 1);
    if (outline.left() > area.right() - keep + 1) outline.moveLeft(area.right() - keep + 1);
    if (outline.bottom() < area.top() + keep - 1) outline.moveBottom(area.top() + keep - 1);
    if (outline.top() > area.bottom() - keep + 1) outline.moveTop(area.bottom() - keep + 1);
    // Tested last so that it wins over the limits above: the top edge never ends up above the work
    // area.
    if (outline.top() < area.top()) outline.moveTop(area.top());
    return outline;
}

// Works out the target afresh for each pointer position. The first candidate to pass all tests is
// taken; without one the window floats if its mode allows, and otherwise there is nowhere to drop
// it.
void TDragLoop::Update(QPoint pos) {
    if (!window_) return;
    target_ = nullptr;
    QSize targetSize;
    if (!preventDocking_) {
        for (const TCandidate& candidate : candidates_) {
            TDock97* dock = candidate.Dock;
            if (!dock) continue;
            const bool empty = dock->DockVisibleList().empty();
            QRect dockRect(dock->mapToGlobal(QPoint(0, 0)), dock->size());
            const QRect zone = DockingZone(dockRect, empty, dock->Position(), offset_, oldSize_);
            if (!zone.contains(pos)) continue;
            const bool side = DockTypeOf(dock) == dtLeftRight;
            // The zone also reaches past the ends of a side dock. Here the pointer has to be level
            // with the dock itself, which leaves the corners beyond it to others.
            if (side && (pos.y() < dockRect.top() || pos.y() > dockRect.bottom())) continue;
            // An empty dock is enlarged for the overlap test below. The arguments put the full 32
            // pixels on the right and 20 at the bottom, so a top dock of 800 by 0 becomes 832 by
            // 22.
            if (empty)
                dockRect = DockingZone(dockRect, true, dock->Position(), QPoint(32, 20), QSize(33, 21));
            const QRect outline(
                pos - QPoint(ScaleDragOffset(offset_.x(), candidate.Size.width(), oldSize_.width()),
                             ScaleDragOffset(offset_.y(), candidate.Size.height(), oldSize_.height())),
                candidate.Size);
            if (!outline.intersects(dockRect)) continue;
            bool accept = true;
            // The handler can refuse the dock, and the search then goes on with the next
            // candidate. It is asked again on each update that gets this far.
            if (dock->OnRequestDock) dock->OnRequestDock(dock, window_, accept);
            if (!accept) continue;
            target_ = dock;
            outlineRect_ = outline;
            targetSize = candidate.Size;
            break;
        }
    }
    const bool canFloat = window_->DockMode() == dmCanFloat;
    // Cleared on each update, or the forbidden cursors set below would pile up with every move.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (target_) {
        outline_.Show(outlineRect_, 1);
    } else if (canFloat) {
        outlineRect_ = FloatingOutline(pos);
        outline_.Show(outlineRect_, window_->FloatingFrameSize());
    } else {
        // The empty rectangle hides the outline and also tells Apply to leave the window where it
        // is.
        outlineRect_ = QRect();
        outline_.Show(outlineRect_, 0);
        QGuiApplication::setOverrideCursor(Qt::ForbiddenCursor);
    }
}

void TDragLoop::Apply() {
    if (outlineRect_.isEmpty()) return;
    TCustomToolWindow97* window = window_;
    if (TDock97* dock = target_) {
        const bool topBottom = DockTypeOf(dock) == dtTopBottom;
        // The outline is in screen coordinates, while rows and places count from the inside of the
        // dock's border.
        const QPoint local = dock->mapFromGlobal(outlineRect_.topLeft()) - dock->contentsRect().topLeft();
        // The middle of the outline, measured across the rows, selects the row.
        const int across =
            topBottom ? local.y() + outlineRect_.height() / 2 : local.x() + outlineRect_.width() / 2;
        bool newRow = false;
        int row = dock->RowAtPosition(across, newRow);
        if (newRow) {
            dock->InsertRowBefore(row);
        } else if (window->FullSize()) {
            // A full-size window does not join an occupied row. If another bar is in row 1, row
            // becomes 2 and a new row is opened there, after the occupied one.
            const auto& bars = dock->DockVisibleList();
            if (std::any_of(bars.begin(), bars.end(),
                            [&](auto* bar) { return bar != window && bar->DockRow() == row; }))
                dock->InsertRowBefore(++row);
        }
        window->dockRow_ = row;
        window->dockPos_ = topBottom ? local.x() : local.y();
        if (window->DockedTo() != dock) window->SetParent(dock);
        dock->ArrangeBars(true);
    } else {
        // Set before the window changes its parent, so that the new position is known when it
        // leaves the dock.
        window->SetFloatingPosition(outlineRect_.topLeft());
        if (QWidget* form = window->OwnerForm(); window->Docked() && form)
            window->SetParent(form);
        else if (window->FloatingParent())
            window->FloatingParent()->move(outlineRect_.topLeft());
    }
    window->MoveOnScreen(true);
}

// ---- Sizing a floating window.

class TSizeLoop : public TMouseLoop {
  public:
    // Tells the window that sizing begins. Apply and Cancelled each answer this with one
    // ResizeEnd.
    TSizeLoop(TCustomToolWindow97* window, TCustomToolWindow97::TSizeHandle handle, QPoint globalPos)
        : TMouseLoop(window), handle_(handle), start_(globalPos), original_(window->WindowRect()) {
        rect_ = original_;
        window->ResizeBegin(handle);
    }

  protected:
    void Update(QPoint pos) override;
    void Apply() override;
    void Cancelled() override { window_->ResizeEnd(false); }

  private:
    TCustomToolWindow97::TSizeHandle handle_;
    QPoint start_;
    QRect original_;
    QRect rect_;
};

void TSizeLoop::Update(QPoint pos) {
    using W = TCustomToolWindow97;
    // One screen: the cursor counts only inside its work area.
    if (window_->ConfineWhileSizing() && ApplicationScreens().size() == 1) {
        const QRect area = WorkAreaOf(QRect(pos, QSize(1, 1)));
        pos = QPoint(std::clamp(pos.x(), area.left(), area.right()),
                     std::clamp(pos.y(), area.top(), area.bottom()));
    }
    // Measured from the press and applied to the original rectangle, so no error adds up over many
    // moves.
    const QPoint delta = pos - start_;
    const QSize border = window_->BorderSize(nullptr);
    const QSize minimum = window_->GetMinimumSize() + border;
    QRect r = original_;
    const bool left = handle_ == W::twshLeft || handle_ == W::twshTopLeft || handle_ == W::twshBottomLeft;
    const bool right = handle_ == W::twshRight || handle_ == W::twshTopRight || handle_ == W::twshBottomRight;
    const bool top = handle_ == W::twshTop || handle_ == W::twshTopLeft || handle_ == W::twshTopRight;
    const bool bottom =
        handle_ == W::twshBottom || handle_ == W::twshBottomLeft || handle_ == W::twshBottomRight;
    // The dragged edge stops at the minimum size while the opposite one stays put. With right at
    // 299 and a minimum width of 80, left goes no further than 299 + 1 - 80 = 220, which leaves 80
    // pixels.
    if (left) r.setLeft(std::min(r.left() + delta.x(), r.right() + 1 - minimum.width()));
    if (right) r.setRight(std::max(r.right() + delta.x(), r.left() - 1 + minimum.width()));
    if (top) r.setTop(std::min(r.top() + delta.y(), r.bottom() + 1 - minimum.height()));
    if (bottom) r.setBottom(std::max(r.bottom() + delta.y(), r.top() - 1 + minimum.height()));
    // The window may replace the rectangle with one it can take; a toolbar snaps to its possible
    // sizes here.
    window_->ResizeTrack(r, original_);
    rect_ = r;
    outline_.Show(rect_, window_->FloatingFrameSize());
}

void TSizeLoop::Apply() {
    TCustomToolWindow97* window = window_;
    // Comes first because a toolbar takes over its new wrap limit here, which Arrange below needs.
    window->ResizeEnd(true);
    TFloatingWindowParent* host = window->FloatingParent();
    if (!host) return;
    const QSize border = window->BorderSize(nullptr);
    window->SizeChanging(rect_.width() - border.width(), rect_.height() - border.height());
    host->setGeometry(rect_);
    // The host window gets the outline's full size, and the tool window inside it that size less
    // the border.
    window->resize(rect_.size() - border);
    window->SetFloatingPosition(rect_.topLeft());
    window->Arrange();
    window->MoveOnScreen(true);
}

void TCustomToolWindow97::BeginMoving(QPoint globalPos) {
    if (ActiveLoop()) return;
    restoredPlace_.reset(); // the user places it now
    // Stored before Start is called, so that Dragging already answers true during the first
    // Update.
    ActiveLoop() = std::make_unique<TDragLoop>(this, globalPos);
    ActiveLoop()->Start(globalPos);
}

void TCustomToolWindow97::BeginSizing(TSizeHandle handle, QPoint globalPos) {
    if (ActiveLoop()) return;
    restoredPlace_.reset();
    ActiveLoop() = std::make_unique<TSizeLoop>(this, handle, globalPos);
    ActiveLoop()->Start(globalPos);
}

bool TCustomToolWindow97::Dragging() const {
    return ActiveLoop() && ActiveLoop()->Window() == this;
}

std::optional<TCustomToolWindow97::TDragState> TCustomToolWindow97::DragState() const {
    if (!Dragging()) return std::nullopt;
    return ActiveLoop()->State();
}

// Cancels the drag of this window without applying its outline; a drag of another window goes on.
void EndDragLoops(TCustomToolWindow97* window) {
    if (ActiveLoop() && ActiveLoop()->Window() == window) ActiveLoop()->Finish(false);
}

} // namespace rvn
