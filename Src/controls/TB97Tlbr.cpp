/*
 * Arranges a toolbar's controls in one line while docked and in as many as its wrap limit asks for
 * while floating, and draws separators and the lines between wrapped groups. Child events keep the
 * controls in order; LayoutContents walks them in groups ending at a separator and either moves or
 * just measures them. The limit floatRightX_ is shared state, 0 meaning no wrapping: FloatingSizes
 * tries values through it and puts the old one back. Mouse sizing calls ResizeBegin, ResizeTrack
 * and ResizeEnd in that order, and an accepted size leaves its limit there.
 */
#include "controls/TB97Tlbr.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <climits>

namespace rvn {

namespace {

constexpr int FloatingLeftMargin = 4;
constexpr int FloatingRightMargin = 4;
constexpr int FloatingTopMargin = 2;
constexpr int FloatingBottomMargin = 1;
// Room between two lines for the etched line that paintEvent draws in its middle.
constexpr int GroupLineGap = 6;
// The most the pointer may stray before the size changes; ResizeBegin lowers it when sizes lie
// close together.
constexpr int SnapDistance = 12;

bool IsSeparator(const QWidget* w) {
    return dynamic_cast<const TToolbarSep97*>(w) != nullptr;
}

} // namespace

TCustomToolbar97::TCustomToolbar97(QWidget* parent) {
    SetParent(parent);
    Arrange();
}

QString TCustomToolbar97::Version() {
    return TDock97::Version();
}

// Negative values become 0, which means no wrapping. A docked toolbar ignores the limit, so it
// needs no new layout.
void TCustomToolbar97::SetFloatRightX(int value) {
    floatRightX_ = std::max(0, value);
    if (!Docked()) Arrange();
}

void TCustomToolbar97::SetStrictOrder(bool value) {
    strictOrder_ = value;
    Arrange();
}

// Registers two controls that stand in for each other: the first shows in top and bottom docks and
// while floating, the second in left and right docks.
void TCustomToolbar97::AddSlaveControl(QWidget* topBottom, QWidget* leftRight) {
    slaves_.push_back({topBottom, leftRight});
    RequestArrange();
}

void TCustomToolbar97::childEvent(QChildEvent* event) {
    if (auto* child = qobject_cast<QWidget*>(event->child()); child && !child->isWindow()) {
        if (event->added()) {
            // Removed before it is appended, so a control added again moves to the end and is
            // listed once.
            std::erase(orderList_, child);
            orderList_.push_back(child);
            orderListDirty_ = true;
        } else if (event->removed()) {
            std::erase_if(orderList_, [child](const QPointer<QWidget>& w) { return w == child || !w; });
        }
    }
    TCustomToolWindow97::childEvent(event);
}

void TCustomToolbar97::CleanOrderList() {
    if (!orderListDirty_) return;
    std::erase_if(orderList_, [this](const QPointer<QWidget>& w) { return !w || w->parentWidget() != this; });
    orderListDirty_ = false;
}

std::vector<QWidget*> TCustomToolbar97::OrderList() {
    CleanOrderList();
    std::vector<QWidget*> list;
    for (const QPointer<QWidget>& w : orderList_)
        if (w && w->parentWidget() == this) list.push_back(w);
    return list;
}

// Turns the positions the controls were given into their order: by y in a side dock, by x
// elsewhere.
void TCustomToolbar97::Loaded() {
    CleanOrderList();
    // Stable: controls at the same edge keep the order they were added in.
    const bool side = DockTypeOf(DockedTo()) == dtLeftRight;
    std::stable_sort(orderList_.begin(), orderList_.end(),
                     [side](const QPointer<QWidget>& a, const QPointer<QWidget>& b) {
                         return side ? a->y() < b->y() : a->x() < b->x();
                     });
    TCustomToolWindow97::Loaded();
}

// Lists the controls that count for a dock type. For paired controls the type decides and their
// present visibility is ignored, because a layout may be measured for a dock the toolbar is not in
// yet.
std::vector<QWidget*> TCustomToolbar97::LayoutControls(TDockType dockType) const {
    std::vector<QWidget*> controls;
    for (const QPointer<QWidget>& w : orderList_) {
        if (!w || w->parentWidget() != this) continue;
        // Asks for the control's own flag, so controls still count while the toolbar itself is not
        // shown.
        bool shown = !w->isHidden();
        for (const TSlavePair& pair : slaves_) {
            if (w == pair.TopBottom) shown = dockType != dtLeftRight;
            if (w == pair.LeftRight) shown = dockType == dtLeftRight;
        }
        if (shown) controls.push_back(w);
    }
    return controls;
}

// The row is as thick as the thickest control and at least MinRowSize. Separators are left out, as
// they are stretched to the row.
int TCustomToolbar97::GetDockedRowSize(TDockType dockType) {
    int size = MinRowSize;
    for (QWidget* w : LayoutControls(dockType))
        if (!IsSeparator(w)) size = std::max(size, dockType == dtLeftRight ? w->width() : w->height());
    return size;
}

bool TCustomToolbar97::LaysOutVertically() const {
    return Docked() ? DockTypeOf(DockedTo()) == dtLeftRight : floatingVertical_;
}

// Lays out the controls and returns the space they need. With moveControls false no control is
// moved or shown, but floatingVertical_ is still updated. In a vertical layout pos runs down and
// line runs across.
QSize TCustomToolbar97::LayoutContents(bool moveControls, TDockType dockType, TDock97* dock) {
    CleanOrderList();
    const bool floating = dockType == dtNotDocked;
    bool vertical = dockType == dtLeftRight;
    if (floating && strictOrder_) {
        // A strictly ordered toolbar floats as one row or one column. During sizing a limit above
        // 0 stands for the column; at other times the present shape decides.
        floatingVertical_ = sizing_ ? floatRightX_ > 0 : width() < height();
        vertical = floatingVertical_;
    } else if (floating) {
        floatingVertical_ = false;
    }
    const std::vector<QWidget*> controls = LayoutControls(dockType);
    const auto along = [vertical](const QWidget* w) { return vertical ? w->height() : w->width(); };
    const auto across = [vertical](const QWidget* w) { return vertical ? w->width() : w->height(); };
    const auto sepLength = [vertical](const TToolbarSep97* s) {
        return vertical ? s->SizeVert() : s->SizeHorz();
    };

    int widestControl = 0;
    for (QWidget* w : controls)
        if (!IsSeparator(w)) widestControl = std::max(widestControl, along(w));
    // The limit never falls below the widest control plus the margins of 4 at either end. With a
    // control 100 wide it is at least 108, and 4 + 100 + 4 just fits.
    const int limit =
        floating && floatRightX_ != 0 && !vertical ? std::max(floatRightX_, widestControl + 8) : INT_MAX;

    if (moveControls)
        for (const TSlavePair& pair : slaves_) {
            if (pair.TopBottom) pair.TopBottom->setVisible(dockType != dtLeftRight);
            if (pair.LeftRight) pair.LeftRight->setVisible(dockType == dtLeftRight);
        }

    int rowSize = GetDockedRowSize(vertical ? dtLeftRight : dtTopBottom);
    int thickness = rowSize;
    // In its own dock the toolbar takes the thickness of its row, which a thicker neighbour may
    // set, so that the controls are centred in it.
    if (dock && dock == DockedTo() && Docked() && DockRow() < static_cast<int>(dock->RowSizes().size()) &&
        dock->RowSizes()[DockRow()] > 0)
        thickness = std::max(rowSize, dock->RowSizes()[DockRow()]);

    const int leftMargin = floating ? FloatingLeftMargin : 0;
    const int rightMargin = floating ? FloatingRightMargin : 0;
    const int topMargin = floating ? FloatingTopMargin : 0;
    const int bottomMargin = floating ? FloatingBottomMargin : 0;

    // Groups: the controls up to and including the next separator.
    std::vector<std::vector<QWidget*>> groups(1);
    for (QWidget* w : controls) {
        groups.back().push_back(w);
        if (IsSeparator(w)) groups.emplace_back();
    }
    // A separator at the end, or a toolbar without controls, leaves an empty last group.
    if (groups.back().empty()) groups.pop_back();

    const QPoint origin = contentsRect().topLeft();
    std::vector<TLineBreak> breaks;
    struct TPlacement {
        QWidget* Control;
        QRect Rect;
    };
    std::vector<TPlacement> placements;
    int pos = leftMargin, line = topMargin, widest = 0, lineEnd = leftMargin;
    bool forcedBreak = false;
    TToolbarSep97* lastSeparator = nullptr;
    std::size_t lastSeparatorIndex = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        int groupLength = 0;
        for (QWidget* w : groups[g])
            groupLength += IsSeparator(w) ? sepLength(static_cast<TToolbarSep97*>(w)) : along(w);
        // A group that does not fit moves to a new line as a whole. With a limit of 100 and pos at
        // 60, a group of 40 gives 60 + 40 + 4 = 104 and wraps. After a break inside a group the
        // next group starts its own line too.
        if (floating && g > 0 && (pos + groupLength + rightMargin > limit || forcedBreak)) {
            if (lastSeparator) {
                // The separator at the wrap becomes an etched line between the lines.
                lineEnd -= sepLength(lastSeparator);
                // Zero width makes the separator vanish; paintEvent draws the line in its place.
                placements[lastSeparatorIndex].Rect.setWidth(0);
            }
            widest = std::max(widest, lineEnd);
            line += rowSize + GroupLineGap;
            if (lastSeparator) breaks.push_back({line, lastSeparator->Blank()});
            pos = lineEnd = leftMargin;
            forcedBreak = false;
        }
        lastSeparator = nullptr;
        for (QWidget* w : groups[g]) {
            if (auto* sep = dynamic_cast<TToolbarSep97*>(w)) {
                const int len = sepLength(sep);
                placements.push_back(
                    {w, vertical ? QRect(line, pos, thickness, len) : QRect(pos, line, len, thickness)});
                lastSeparator = sep;
                lastSeparatorIndex = placements.size() - 1;
                pos += len;
            } else {
                // A group too long for one line is broken between controls, without a gap. The
                // first control of a line is never moved on, so no line stays empty.
                if (floating && pos > leftMargin && pos + along(w) + rightMargin > limit) {
                    widest = std::max(widest, lineEnd);
                    line += rowSize;
                    pos = leftMargin;
                    forcedBreak = true;
                }
                const int offset = (thickness - across(w)) / 2;
                placements.push_back({w, vertical ? QRect(line + offset, pos, w->width(), w->height())
                                                  : QRect(pos, line + offset, w->width(), w->height())});
                pos += along(w);
            }
            lineEnd = pos;
        }
    }
    // An empty toolbar still gets a little length to show.
    if (controls.empty()) lineEnd = leftMargin + 8;
    widest = std::max(widest, lineEnd);
    if (moveControls) {
        for (const TPlacement& p : placements) {
            QRect r = p.Rect.translated(origin);
            if (IsSeparator(p.Control) && p.Rect.width() == 0) r.setWidth(0);
            p.Control->setGeometry(r);
        }
        // Kept for paintEvent. A mere measurement must not replace the breaks of the layout on
        // screen.
        lineBreaks_ = breaks;
        update();
    }
    // Three controls 23 wide in one floating line with a row size of 22 give a length of 4 + 69 +
    // 4 = 77 and a depth of 2 + 22 + 1 = 25.
    const int length = widest + rightMargin;
    const int depth = line + thickness + bottomMargin;
    return vertical ? QSize(depth, length) : QSize(length, depth);
}

void TCustomToolbar97::paintEvent(QPaintEvent* event) {
    TCustomToolWindow97::paintEvent(event);
    if (Docked()) return;
    QPainter painter(this);
    for (const TLineBreak& lineBreak : lineBreaks_) {
        if (lineBreak.Blank) continue;
        // Top is where the new line starts. With a first line from 2 to 23 the gap is 24 to 29 and
        // Top is 30, so the dark line falls on 26 and the light one on 27.
        painter.fillRect(1, lineBreak.Top - 4, width() - 2, 1, palette().color(QPalette::Dark));
        painter.fillRect(1, lineBreak.Top - 3, width() - 2, 1, palette().color(QPalette::Light));
    }
}

// Sets the limit without a new layout; the caller arranges the toolbar when all its values are
// loaded.
void TCustomToolbar97::LoadExtraPositionValues(const TPositionReadIntFunc& readInt,
                                               const TPositionReadStringFunc& readString, void* extraData) {
    TCustomToolWindow97::LoadExtraPositionValues(readInt, readString, extraData);
    floatRightX_ =
        std::max(0, ClampCoordinate(readInt(objectName().toStdString(), "FloatRightX", 0, extraData)));
}

void TCustomToolbar97::SaveExtraPositionValues(const TPositionWriteIntProc& writeInt,
                                               const TPositionWriteStringProc& writeString, void* extraData) {
    TCustomToolWindow97::SaveExtraPositionValues(writeInt, writeString, extraData);
    writeInt(objectName().toStdString(), "FloatRightX", floatRightX_, extraData);
}

// Finds the sizes the floating toolbar can take, by laying it out with ever smaller limits. Three
// controls 50 wide without separators give widths of 158, 108 and 58: limit 157 yields 108, limit
// 107 yields 58, and limit 57 still yields 58, which ends the search.
std::vector<TCustomToolbar97::TFloatingSize> TCustomToolbar97::FloatingSizes() {
    const int saved = floatRightX_;
    std::vector<TFloatingSize> sizes;
    floatRightX_ = 0;
    const QSize oneLine = LayoutContents(false, dtNotDocked, nullptr);
    sizes.push_back({oneLine, 0});
    for (int limit = oneLine.width() - 1; limit >= 8;) {
        floatRightX_ = limit;
        const QSize size = LayoutContents(false, dtNotDocked, nullptr);
        // Wider than the limit means the controls cannot be wrapped any narrower.
        if (size.width() > limit) break;
        // Jumps straight to the width reached and lays out again, so that each stored limit equals
        // the width it produces.
        if (size.width() < limit) {
            limit = size.width();
            continue;
        }
        // Of several sizes with the same height, the narrowest is kept.
        if (sizes.back().Size.height() == size.height())
            sizes.back() = {size, limit};
        else if (sizes.back().Size != size)
            sizes.push_back({size, limit});
        --limit;
    }
    // Put back so that a cancelled sizing leaves the limit as it was.
    floatRightX_ = saved;
    return sizes;
}

void TCustomToolbar97::ResizeBegin(TSizeHandle handle) {
    // Set before FloatingSizes runs, since the layout of a strictly ordered toolbar depends on it.
    sizing_ = true;
    auto state = std::make_unique<TSizingState>();
    state->Handle = handle;
    const bool horizontal = handle == twshLeft || handle == twshRight;
    std::vector<TFloatingSize> sizes = FloatingSizes();
    const QSize border = BorderSize(nullptr);
    // Largest first along the dragged direction; ResizeTrack relies on this order when it
    // searches.
    std::stable_sort(
        sizes.begin(), sizes.end(), [horizontal](const TFloatingSize& a, const TFloatingSize& b) {
            return horizontal ? a.Size.width() > b.Size.width() : a.Size.height() > b.Size.height();
        });
    for (const TFloatingSize& s : sizes) {
        state->WindowSizes.push_back(s.Size + border);
        state->WrapLimits.push_back(s.WrapLimit);
    }
    const QSize current = WindowRect().size();
    const auto dim = [horizontal](QSize s) { return horizontal ? s.width() : s.height(); };
    for (std::size_t i = 0; i < state->WindowSizes.size(); ++i)
        if (state->WindowSizes[i] == current) state->Start = state->Current = static_cast<int>(i);
    // Never snap past a neighbouring size.
    state->SnapDistance = SnapDistance;
    // With a neighbour 10 pixels away the distance drops from 12 to 9, so that size can still be
    // reached.
    for (int n : {state->Current - 1, state->Current + 1})
        if (n >= 0 && n < static_cast<int>(state->WindowSizes.size()))
            state->SnapDistance = std::min(
                state->SnapDistance, std::max(0, std::abs(dim(state->WindowSizes[n]) - dim(current)) - 1));
    sizingState_ = std::move(state);
}

// Replaces the rectangle the pointer asks for with one of the possible sizes. Nothing happens
// without a ResizeBegin, and corner handles keep the original size.
void TCustomToolbar97::ResizeTrack(QRect& rect, const QRect& original) {
    if (!sizingState_) return;
    TSizingState& state = *sizingState_;
    const TSizeHandle h = state.Handle;
    const bool horizontal = h == twshLeft || h == twshRight;
    const bool vertical = h == twshTop || h == twshBottom;
    if (!horizontal && !vertical) {
        rect = original;
        return;
    }
    const auto dim = [horizontal](QSize s) { return horizontal ? s.width() : s.height(); };
    // Outward or inward by where the pointer is now against where it was
    // pressed, so that the size follows the pointer however many moves come.
    const int distance = horizontal ? rect.width() : rect.height();
    const int startDim = dim(state.WindowSizes[state.Start]);
    const int last = static_cast<int>(state.WindowSizes.size()) - 1;
    state.Current = state.Start;
    // Outward, the loop ends on the smallest size above the pointer's. With widths 158, 108 and
    // 58, a start at 108 and a snap distance of 12, 120 still stays at 108 and 121 goes to 158.
    if (distance > startDim + state.SnapDistance) {
        state.Current = 0; // the one-line size when none is larger
        for (int i = 0; i <= last; ++i)
            if (dim(state.WindowSizes[i]) > distance) state.Current = i;
    } else if (distance < startDim - state.SnapDistance) {
        // Inward, the search runs up from the smallest and ends on the largest size that does not
        // exceed the pointer's. In the same example 96 stays at 108 and 95 goes to 58.
        state.Current = last; // the smallest when none fits
        for (int i = last; i >= 0 && dim(state.WindowSizes[i]) <= distance; --i)
            state.Current = i;
    }
    const QSize size = state.WindowSizes[state.Current];
    QRect r = original;
    // The edge opposite the handle stays in place, so a left or top handle moves the near edge
    // instead of changing the width or height from the origin.
    if (h == twshLeft)
        r.setLeft(r.right() + 1 - size.width());
    else
        r.setWidth(size.width());
    if (h == twshTop)
        r.setTop(r.bottom() + 1 - size.height());
    else
        r.setHeight(size.height());
    rect = r;
}

// Takes over the limit that belongs to the chosen size; the caller then lays out the toolbar with
// it.
void TCustomToolbar97::ResizeEnd(bool accepted) {
    if (accepted && sizingState_) floatRightX_ = sizingState_->WrapLimits[sizingState_->Current];
    sizingState_.reset();
    sizing_ = false;
}

// ---- TToolbarSep97.

TToolbarSep97::TToolbarSep97(QWidget* parent) {
    resize(sizeHorz_, 22);
    SetParent(parent);
}

void TToolbarSep97::SetParent(QWidget* parent) {
    // Checked before anything changes, so a refused parent leaves the separator where it was. Null
    // is allowed and detaches it.
    if (parent && !dynamic_cast<TCustomToolbar97*>(parent)) throw EInvalidOperation(STB97SepParentNotAllowed);
    setParent(parent);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    if (parent) show();
}

void TToolbarSep97::Rearrange() {
    if (auto* toolbar = dynamic_cast<TCustomToolbar97*>(parentWidget())) toolbar->RequestArrange();
}

void TToolbarSep97::SetSizeHorz(int value) {
    sizeHorz_ = value;
    Rearrange();
}

void TToolbarSep97::SetSizeVert(int value) {
    sizeVert_ = value;
    Rearrange();
}

// The size stays the same, so a repaint is enough and no new layout is requested.
void TToolbarSep97::SetBlank(bool value) {
    blank_ = value;
    update();
}

void TToolbarSep97::paintEvent(QPaintEvent*) {
    if (blank_) return;
    auto* toolbar = dynamic_cast<TCustomToolbar97*>(parentWidget());
    QPainter painter(this);
    const QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    // The line runs across the direction of the layout, dark next to light in the middle. A
    // separator 6 wide in a horizontal toolbar is drawn in columns 2 and 3.
    if (toolbar && toolbar->LaysOutVertically()) {
        painter.fillRect(0, height() / 2 - 1, width(), 1, shadow);
        painter.fillRect(0, height() / 2, width(), 1, light);
    } else {
        painter.fillRect(width() / 2 - 1, 0, 1, height(), shadow);
        painter.fillRect(width() / 2, 0, 1, height(), light);
    }
}

} // namespace rvn
