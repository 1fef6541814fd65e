#pragma once
// The track bar of the clip window: a slider that jumps to the clicked
// position, paints a selection range over its channel, and lets its owner
// paint the channel, the tick marks and the thumb itself.

#include <QSlider>
#include <QStyle>

#include <functional>
#include <optional>

class QPainter;
class QStyleOptionSlider;

namespace rvn {

enum class TXPTrackBarItem { tbiTics, tbiChannel, tbiThumb };

class TXPTrackBar;

// Sender, item, the item's rectangle, its state (QStyle::State bits) and
// DefaultDraw, false on entry: set it to let the slider paint the item itself.
using TTBCustomDrawEvent = std::function<void(TXPTrackBar& sender, TXPTrackBarItem item, const QRect& rect,
                                              int state, bool& defaultDraw)>;
using TTBMouseEvent = std::function<void(TXPTrackBar& sender, Qt::MouseButton button,
                                         Qt::KeyboardModifiers shift, const QPoint& point)>;
using TTBNotifyEvent = std::function<void(TXPTrackBar& sender)>;

class TXPTrackBar : public QSlider {
    Q_OBJECT

  public:
    explicit TXPTrackBar(QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    void SetMin(int value) { setMinimum(value); }
    int Max() const { return maximum(); }
    void SetMax(int value) { setMaximum(value); }
    int Position() const { return value(); }
    void SetPosition(int value) { setValue(value); }
    int SelStart() const { return selStart_; }
    void SetSelStart(int value);
    int SelEnd() const { return selEnd_; }
    void SetSelEnd(int value);
    int PageSize() const { return pageStep(); }
    void SetPageSize(int value) { setPageStep(value); }
    int LineSize() const { return singleStep(); }
    void SetLineSize(int value) { setSingleStep(value); }
    int Frequency() const { return tickInterval(); }
    void SetFrequency(int value) { setTickInterval(value); }
    int ThumbLength() const { return thumbLength_; }
    void SetThumbLength(int value);
    bool SliderVisible() const { return sliderVisible_; }
    void SetSliderVisible(bool visible);
    Qt::Orientation Orientation() const { return orientation(); }
    // A vertical bar has its minimum at the top.
    void SetOrientation(Qt::Orientation orientation);
    // A mouse button is held on the bar, on its thumb (isSliderDown) or off
    // it: from the press until the release, before whose OnChange it ends.
    bool Held() const { return held_; }

    // The painter of the item being drawn, during OnCustomDraw only.
    QPainter* Canvas() const { return canvas_; }

    // At every change of Position, by the user or by code, once at a press
    // off the thumb (changed or not) and once at every release.
    TTBNotifyEvent OnChange;
    // At every mouse press, before the bar acts on it.
    TTBMouseEvent OnMouseDown;
    // Starts as the selection painter (PaintSelection).
    TTBCustomDrawEvent OnCustomDraw;

    // The position a press at point asks for: the nearest integer (halves to
    // even) to (X - 11) / (Width - 22) × (Max - Min) + Min, with Y and Height
    // on a vertical bar. Empty on a bar 22 pixels long or shorter.
    std::optional<int> PositionAt(const QPoint& point) const;
    // Where the selection is painted in the channel rectangle: empty when
    // there is nothing to paint (no range, SelStart not below SelEnd). The
    // selection is limited to Min..Max.
    std::optional<QRect> SelectionRect(const QRect& channel) const;
    // The colour of the selection: the highlight a third of the way from the
    // base colour, so that it stands apart from the part of the groove that
    // the style fills with the highlight up to the thumb.
    QColor SelectionColor() const;
    // The interval between the ticks drawn: Frequency, or the least multiple
    // of it whose ticks lie at least MinTickDistance pixels apart.
    int DrawnTickInterval() const;
    static constexpr int MinTickDistance = 4;
    // The same for a bar whose range (Max - Min) spans pixels.
    static int TickIntervalFor(int frequency, int range, int pixels);
    // The default OnCustomDraw: for the channel, the style's groove and the
    // selection over it; every other item is left to the default drawing.
    void PaintSelection(TXPTrackBarItem item, const QRect& rect, bool& defaultDraw);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void Changed();
    void DrawItem(QPainter& painter, const QStyleOptionSlider& option, TXPTrackBarItem item,
                  QStyle::SubControl part);
    void DrawPart(QPainter& painter, QStyle::SubControl part);

    int selStart_ = 0;
    int selEnd_ = 0;
    int thumbLength_ = 20;
    bool sliderVisible_ = true;
    bool inPress_ = false;
    bool held_ = false;
    QPainter* canvas_ = nullptr;
};

} // namespace rvn
