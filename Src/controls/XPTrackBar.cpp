/*
 * A slider that paints a selected range inside its groove and jumps straight to a clicked
 * position. paintEvent sends channel, ticks and thumb through DrawItem, which offers each to
 * OnCustomDraw and falls back on the style through DrawPart. The handler installed by default
 * leads to PaintSelection, which needs canvas_ and so has an effect only during a paint. Mouse
 * presses and value changes meet in Changed, with inPress_ keeping a click from being reported
 * twice.
 */
#include "controls/XPTrackBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace rvn {

namespace {

// Pixels at each end of the bar that the thumb's half covers.
constexpr int ClickMargin = 11;
// The selection keeps 3 pixels from the channel's sides; a thinner channel is
// widened to this before it is painted, so that at least 4 remain.
constexpr int MinChannelThickness = 10;

// Rounds to the nearest integer, halves to even.
int RoundEven(double value) {
    // Ties follow the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(value));
}

// How far the selection keeps from the channel's ends, by thumb length.
int SelectionInset(int thumbLength) {
    if (thumbLength < 13) return 2;
    if (thumbLength < 18) return 3;
    if (thumbLength < 23) return 4;
    return 5;
}

} // namespace

TXPTrackBar::TXPTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(2);
    setMaximum(10);
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (!inPress_) Changed();
    });
    // Replacing this handler also replaces the selection; a new one can call PaintSelection to
    // keep it.
    OnCustomDraw = [](TXPTrackBar& sender, TXPTrackBarItem item, const QRect& rect, int, bool& defaultDraw) {
        sender.PaintSelection(item, rect, defaultDraw);
    };
}

// The value is stored unclamped; SelectionRect limits it to the current range at each paint, so
// the range may be set before or after it.
void TXPTrackBar::SetSelStart(int value) {
    if (selStart_ == value) return;
    selStart_ = value;
    update();
}

void TXPTrackBar::SetSelEnd(int value) {
    if (selEnd_ == value) return;
    selEnd_ = value;
    update();
}

// The length feeds SelectionInset; the thumb itself is still drawn by the style.
void TXPTrackBar::SetThumbLength(int value) {
    if (thumbLength_ == value) return;
    thumbLength_ = value;
    update();
}

void TXPTrackBar::SetSliderVisible(bool visible) {
    if (sliderVisible_ == visible) return;
    sliderVisible_ = visible;
    update();
}

// Qt puts a vertical slider's minimum at the bottom. Inverting it puts the minimum at the top,
// which PositionAt and SelectionRect rely on, since both let values grow with y. Calling
// setOrientation alone would leave them mirrored.
void TXPTrackBar::SetOrientation(Qt::Orientation orientation) {
    setOrientation(orientation);
    setInvertedAppearance(orientation == Qt::Vertical);
    setInvertedControls(orientation == Qt::Vertical);
}

// Maps a point to a value along the bar, or nothing when the margins leave no length. With a width
// of 122 and a range of 0 to 10, x = 61 gives 50 / 100 × 10 = 5. Points within the margins can
// fall outside the range: x = 0 gives -1, which setValue later limits.
std::optional<int> TXPTrackBar::PositionAt(const QPoint& point) const {
    const bool vertical = orientation() == Qt::Vertical;
    const int length = vertical ? height() : width();
    if (length <= 2 * ClickMargin) return std::nullopt;
    const int offset = (vertical ? point.y() : point.x()) - ClickMargin;
    const double range = static_cast<double>(maximum()) - minimum();
    return RoundEven(static_cast<double>(offset) / (length - 2 * ClickMargin) * range + minimum());
}

// Example: a horizontal channel at 0, 100 wide, range 0 to 10, selection 2 to 5 and thumb length
// 20. The inset is 4, so the left edge is 4 + round(18.4) = 22 and the right edge 4 + round(45.5)
// = 50, exclusive.
std::optional<QRect> TXPTrackBar::SelectionRect(const QRect& channel) const {
    const int first = std::clamp(selStart_, minimum(), maximum());
    const int last = std::clamp(selEnd_, minimum(), maximum());
    const double range = static_cast<double>(maximum()) - minimum();
    // An empty or reversed selection paints nothing, and an empty range must stop here because it
    // is the divisor below.
    if (range <= 0 || first >= last) return std::nullopt;
    const int inset = SelectionInset(thumbLength_);
    // Edges as the channel's: left and top inclusive, right and bottom exclusive.
    const auto along = [&](int start, int length, int& from, int& to) {
        from = start + inset + RoundEven((first - minimum()) * (length - 2.0 * inset) / range);
        to = start + inset + RoundEven((length - 2.0 * inset - 1) * (last - minimum()) / range);
    };
    int left, top, right, bottom;
    if (orientation() == Qt::Horizontal) {
        along(channel.left(), channel.width(), left, right);
        top = channel.top() + 3;
        bottom = channel.top() + channel.height() - 3;
        // A channel 6 high leaves nothing between the insets; this gives it 2 pixels.
        if (bottom - top < 1) {
            --top;
            ++bottom;
        }
    } else {
        along(channel.top(), channel.height(), top, bottom);
        left = channel.left() + 3;
        right = channel.left() + channel.width() - 2;
    }
    return QRect(left, top, right - left, bottom - top);
}

void TXPTrackBar::PaintSelection(TXPTrackBarItem item, const QRect& rect, bool& defaultDraw) {
    if (item != TXPTrackBarItem::tbiChannel || !canvas_) {
        defaultDraw = true;
        return;
    }
    // The groove goes first, since the selection is painted over it. defaultDraw stays false as
    // DrawItem set it, otherwise the style would draw the groove again on top.
    DrawPart(*canvas_, QStyle::SC_SliderGroove);
    // A thin groove still shows the selection across its middle.
    QRect channel = rect;
    const int across = orientation() == Qt::Horizontal ? rect.height() : rect.width();
    if (across < MinChannelThickness) {
        // Rounded up so that both sides grow equally: a groove 5 thick grows by 3 each side to 11.
        const int grow = (MinChannelThickness - across + 1) / 2;
        channel = orientation() == Qt::Horizontal ? rect.adjusted(0, -grow, 0, grow)
                                                  : rect.adjusted(-grow, 0, grow, 0);
    }
    if (const auto selection = SelectionRect(channel)) {
        canvas_->fillRect(*selection, SelectionColor());
        canvas_->setPen(palette().color(QPalette::Highlight));
        // drawRect with a one-pixel pen reaches one pixel beyond the rectangle's size, so
        // shrinking it keeps the frame on the filled area.
        canvas_->drawRect(selection->adjusted(0, 0, -1, -1));
    }
}

// A third of the way from the base colour to the highlight, per channel: from 255 towards 0 gives
// 170.
QColor TXPTrackBar::SelectionColor() const {
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor base = palette().color(QPalette::Base);
    const auto third = [](int from, int to) { return from + (to - from) / 3; };
    return QColor(third(base.red(), highlight.red()), third(base.green(), highlight.green()),
                  third(base.blue(), highlight.blue()));
}

// Widens the tick interval in whole multiples of frequency until ticks are at least
// MinTickDistance pixels apart. With frequency 1, range 1000 and 200 pixels, the multiple is 5 ×
// MinTickDistance. The result is capped at range, and the products are 64-bit so that large ranges
// don't overflow.
int TXPTrackBar::TickIntervalFor(int frequency, int range, int pixels) {
    const long long step = std::max(frequency, 1);
    if (pixels <= 0 || range <= 0) return static_cast<int>(step);
    // The least multiple m of step with m × step × pixels / range >= the distance.
    const long long needed = static_cast<long long>(MinTickDistance) * range;
    const long long perStep = step * pixels;
    const long long multiple = std::max(1LL, (needed + perStep - 1) / perStep);
    return static_cast<int>(std::min<long long>(multiple * step, range));
}

int TXPTrackBar::DrawnTickInterval() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    // An interval of 0 means unset to Qt, so the single step stands in for it.
    const int frequency = tickInterval() > 0 ? tickInterval() : std::max(singleStep(), 1);
    const int pixels = style()->pixelMetric(QStyle::PM_SliderSpaceAvailable, &option, this);
    return TickIntervalFor(frequency, maximum() - minimum(), pixels);
}

void TXPTrackBar::DrawPart(QPainter& painter, QStyle::SubControl part) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Limiting the option to one part lets the parts be drawn separately, with custom drawing in
    // between.
    option.subControls = part;
    if (part == QStyle::SC_SliderTickmarks) option.tickInterval = DrawnTickInterval();
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

void TXPTrackBar::DrawItem(QPainter& painter, const QStyleOptionSlider& option, TXPTrackBarItem item,
                           QStyle::SubControl part) {
    const QRect itemRect = item == TXPTrackBarItem::tbiTics
                               ? rect()
                               : style()->subControlRect(QStyle::CC_Slider, &option, part, this);
    // A handler starts with false, so it must set defaultDraw to true to have the style draw the
    // part.
    bool defaultDraw = !OnCustomDraw;
    if (OnCustomDraw) {
        // Keeps the handler's pen, brush or clip from leaking into the default drawing and later
        // parts.
        painter.save();
        OnCustomDraw(*this, item, itemRect, static_cast<int>(option.state), defaultDraw);
        painter.restore();
    }
    if (defaultDraw) DrawPart(painter, part);
}

void TXPTrackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    canvas_ = &painter;
    QStyleOptionSlider option;
    initStyleOption(&option);
    DrawItem(painter, option, TXPTrackBarItem::tbiChannel, QStyle::SC_SliderGroove);
    if (tickPosition() != QSlider::NoTicks)
        DrawItem(painter, option, TXPTrackBarItem::tbiTics, QStyle::SC_SliderTickmarks);
    if (sliderVisible_) DrawItem(painter, option, TXPTrackBarItem::tbiThumb, QStyle::SC_SliderHandle);
    // The painter is local to this call, so the pointer must not outlive it.
    canvas_ = nullptr;
}

void TXPTrackBar::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    held_ = true;
    if (OnMouseDown) OnMouseDown(*this, event->button(), event->modifiers(), point);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // With the thumb hidden, every press counts as off the thumb and sets the position.
    if (sliderVisible_ &&
        style()->hitTestComplexControl(QStyle::CC_Slider, &option, point, this) == QStyle::SC_SliderHandle) {
        QSlider::mousePressEvent(event); // drags as usual
        return;
    }
    event->accept(); // a press off the thumb never pages
    const std::optional<int> position = PositionAt(point);
    if (!position) return;
    // Silences the valueChanged connection during setValue. The explicit call then reports the
    // click exactly once, even when the value stays the same.
    inPress_ = true;
    setValue(*position);
    inPress_ = false;
    Changed();
}

void TXPTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    // buttons() no longer includes the released button, so held_ stays true until the last one is
    // up. It is updated before OnChange runs, which happens on every release, moved or not.
    held_ = event->buttons() != Qt::NoButton;
    Changed();
}

void TXPTrackBar::Changed() {
    if (OnChange) OnChange(*this);
}

} // namespace rvn
