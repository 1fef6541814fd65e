/*
 * Implements docks, the bars that sit in them and the floating hosts that carry a bar outside a
 * dock. A bar changes place through SetParent and ApplyParent, which fire the events, move the bar
 * between dock lists and lay out its contents; ArrangeBars then turns stored rows and positions
 * into geometry and sets the dock's thickness. Counters such as updateCount_, disableArrange_,
 * hidingCount_ and inSetSize_ hold back nested layouts and events while a change runs, so their
 * increments and decrements must stay paired.
 */
#include "controls/TB97.h"

#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "controls/SysColors.h"
#include "controls/UiFont.h"

namespace rvn {

namespace {

// ---- Component order: docks and tool windows per form, in creation order.
struct TComponentEntry {
    // A raw pointer: docks and tool windows unregister themselves in their destructors, so an
    // entry does not outlive its component.
    QWidget* Component;
    // Turns null when the form dies, after which AdoptComponent may give the component another
    // form.
    QPointer<QWidget> Form;
};

std::vector<TComponentEntry>& Components() {
    static std::vector<TComponentEntry> components;
    return components;
}

void RegisterComponent(QWidget* component, QWidget* form) {
    Components().push_back({component, form});
}

void UnregisterComponent(QWidget* component) {
    std::erase_if(Components(), [component](const TComponentEntry& e) { return e.Component == component; });
}

// A component made before it had a form belongs to the first form it meets.
void AdoptComponent(QWidget* component, QWidget* form) {
    // An entry whose form still lives is left alone, so moving a component to another form later
    // does not change the form it is listed under.
    for (TComponentEntry& entry : Components())
        if (entry.Component == component && !entry.Form) entry.Form = form;
}

// Maps a menu to the component that last opened it, so that a menu shared by several bars can be
// traced to the right one. The guarded pointer turns null when that component dies.
QHash<const QMenu*, QPointer<QObject>>& PopupComponents() {
    static QHash<const QMenu*, QPointer<QObject>> components;
    return components;
}

// A floating host is a window for Qt as well, but it must not count as a form, or SetParent would
// accept one as if it were a form.
bool IsForm(const QWidget* widget) {
    return widget && widget->isWindow() && !dynamic_cast<const TFloatingWindowParent*>(widget);
}

// The form a widget belongs to: its window, or a floating host's form.
QWidget* FormOf(QWidget* widget) {
    // The host is tested before isWindow(), because it is itself a window and would otherwise be
    // returned in place of its form.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<TFloatingWindowParent*>(w)) return host->ParentForm();
        if (w->isWindow()) return w;
    }
    return nullptr;
}

bool TopBottom(TDockPosition position) {
    return position == dpTop || position == dpBottom;
}

void ShowPopup(QMenu* menu, QObject* component, QPoint globalPos) {
    if (!menu) return;
    PopupComponents()[menu] = component;
    // The entry goes with the menu, since a later menu could get the same address and would find a
    // component that never opened it. The lambda uses the pointer as a key and does not
    // dereference it.
    QObject::connect(menu, &QObject::destroyed, [menu] { PopupComponents().remove(menu); });
    menu->popup(globalPos);
}

// Lays the docks of parent along its edges, as aligned controls are: top docks
// from the top down, bottom ones from the bottom up, then left and right ones
// between them. Docks in a layout are placed by the layout.
void AlignDocks(QWidget* parent) {
    if (!parent || parent->layout()) return;
    // The space still unclaimed; it shrinks with each dock placed. In a parent of 400 by 300, a
    // top dock of 30 leaves rows 30 to 299, a bottom dock of 20 then takes rows 280 to 299, and
    // the side docks get the remaining height of 250.
    QRect free = parent->rect();
    for (TDockPosition position : {dpTop, dpBottom, dpLeft, dpRight}) {
        for (QObject* child : parent->children()) {
            auto* dock = dynamic_cast<TDock97*>(child);
            // isHidden() tells whether the dock itself was hidden, not whether it is on screen, so
            // docks are placed even before their window is shown.
            if (!dock || dock->isHidden() || dock->Position() != position) continue;
            const int t = dock->Thickness();
            switch (position) {
            case dpTop:
                dock->setGeometry(free.left(), free.top(), free.width(), t);
                free.setTop(free.top() + t);
                break;
            case dpBottom:
                // QRect's bottom() is the last row inside, one less than top plus height, hence
                // the + 1; right() below works the same way.
                dock->setGeometry(free.left(), free.bottom() + 1 - t, free.width(), t);
                free.setBottom(free.bottom() - t);
                break;
            case dpLeft:
                dock->setGeometry(free.left(), free.top(), t, free.height());
                free.setLeft(free.left() + t);
                break;
            case dpRight:
                dock->setGeometry(free.right() + 1 - t, free.top(), t, free.height());
                free.setRight(free.right() - t);
                break;
            }
        }
    }
}

QColor ButtonFace(const QWidget* w) {
    return SysColor(TSysColor::BtnFace, w->palette());
}
QColor ButtonHighlight(const QWidget* w) {
    return SysColor(TSysColor::BtnHighlight, w->palette());
}
QColor ButtonShadow(const QWidget* w) {
    return SysColor(TSysColor::BtnShadow, w->palette());
}

void FrameRect(QPainter& painter, const QRect& r, const QColor& color) {
    painter.fillRect(r.left(), r.top(), r.width(), 1, color);
    painter.fillRect(r.left(), r.bottom(), r.width(), 1, color);
    painter.fillRect(r.left(), r.top(), 1, r.height(), color);
    painter.fillRect(r.right(), r.top(), 1, r.height(), color);
}

// The close glyph: a small cross in the middle of r, pushed one pixel when down.
void DrawCloseGlyph(QPainter& painter, QRect r, bool pushed, const QWidget* w) {
    painter.fillRect(r, ButtonFace(w));
    if (pushed)
        DrawEdge(painter, r, ButtonShadow(w), ButtonHighlight(w));
    else
        DrawEdge(painter, r, ButtonHighlight(w), ButtonShadow(w));
    const int off = pushed ? 1 : 0;
    // All four sides move by off, so the pressed cross keeps its size. In a square covering 0 to 9
    // it spans 3 to 6, and 4 to 7 when pushed.
    const QRect cross = r.adjusted(3 + off, 3 + off, -3 + off, -3 + off);
    painter.setPen(w->palette().color(QPalette::ButtonText));
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
}

} // namespace

// The bottomRight strips come last and so own the top-right and bottom-left corner pixels. Callers
// swap the two colours to turn a raised edge into a sunken one.
void DrawEdge(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    painter.fillRect(r.left(), r.top(), r.width(), 1, topLeft);
    painter.fillRect(r.left(), r.top(), 1, r.height(), topLeft);
    painter.fillRect(r.left(), r.bottom(), r.width(), 1, bottomRight);
    painter.fillRect(r.right(), r.top(), 1, r.height(), bottomRight);
}

std::vector<QWidget*> FormComponents(const QWidget* form) {
    std::vector<QWidget*> result;
    // The test of form keeps a null argument from matching the entries that have no form yet.
    for (const TComponentEntry& entry : Components())
        if (form && entry.Form == form) result.push_back(entry.Component);
    return result;
}

QObject* PopupComponent(const QMenu* menu) {
    return PopupComponents().value(menu);
}

TDockType DockTypeOf(const TDock97* dock) {
    if (!dock) return dtNotDocked;
    return TopBottom(dock->Position()) ? dtTopBottom : dtLeftRight;
}

// ---- Screens.

QRect NearestWorkArea(const std::vector<TScreenArea>& screens, const QRect& r) {
    if (screens.empty()) return r;
    // The largest overlap wins, the earlier screen on a tie. With screens at columns 0 to 1919 and
    // 1920 to 3839 and equal heights, a rectangle from 1800 to 2099 shares 120 columns with the
    // first and 180 with the second, so the second is taken.
    const TScreenArea* nearest = &screens.front();
    long long bestOverlap = 0;
    long long bestDistance = -1;
    for (const TScreenArea& screen : screens) {
        const QRect overlap = screen.Geometry.intersected(r);
        const long long area = static_cast<long long>(overlap.width()) * overlap.height();
        if (area > bestOverlap) {
            bestOverlap = area;
            nearest = &screen;
        }
    }
    if (bestOverlap == 0) {
        for (const TScreenArea& screen : screens) {
            const QRect g = screen.Geometry;
            // The gap along one axis, 0 where the two ranges meet. Squared distances are enough
            // here because they are only compared with one another.
            const long long dx = std::max({g.left() - r.right(), r.left() - g.right(), 0});
            const long long dy = std::max({g.top() - r.bottom(), r.top() - g.bottom(), 0});
            const long long distance = dx * dx + dy * dy;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                nearest = &screen;
            }
        }
    }
    return nearest->Available;
}

std::vector<TScreenArea> ApplicationScreens() {
    std::vector<TScreenArea> result;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen goes first, so that it wins the ties in NearestWorkArea and is the
    // starting choice there.
    if (primary) result.push_back({primary->geometry(), primary->availableGeometry()});
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) result.push_back({screen->geometry(), screen->availableGeometry()});
    return result;
}

QRect WorkAreaOf(const QRect& r) {
    return NearestWorkArea(ApplicationScreens(), r);
}

QRect MoveRectOnScreen(QRect bounds, const QRect& area, bool onlyWhollyOff) {
    if (onlyWhollyOff && bounds.intersects(area)) return bounds;
    // Right and bottom are corrected before left and top, so a rectangle too large for the area
    // still shows its top-left corner. One 500 wide in an area from 0 to 399 first moves to -100
    // and then back to 0.
    if (bounds.right() > area.right()) bounds.moveRight(area.right());
    if (bounds.bottom() > area.bottom()) bounds.moveBottom(area.bottom());
    if (bounds.left() < area.left()) bounds.moveLeft(area.left());
    if (bounds.top() < area.top()) bounds.moveTop(area.top());
    return bounds;
}

QString ShortenCaption(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    QString kept = text;
    QString shown = kept + "...";
    // Shortening stops at five kept characters even if they are still too wide, so the result can
    // exceed width. A text of five or fewer characters that does not fit gains the dots and loses
    // no letter.
    while (metrics.horizontalAdvance(shown) > width && kept.size() > 5) {
        kept.chop(1);
        shown = kept + "...";
    }
    return shown;
}

// ---- TDock97.

TDock97::TDock97(QWidget* parent, TDockPosition position) : QWidget(nullptr), position_(position) {
    color_ = ButtonFace(this);
    setSizePolicy(TopBottom(position) ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed)
                                      : QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    // Throws for a refused parent, which is why the registration comes after it.
    SetParent(parent);
    // Only a dock whose parent was accepted joins its form's components.
    RegisterComponent(this, parent ? FormOf(parent) : nullptr);
    SetThickness(0);
}

// A floating bar that remembers this dock stands in dockList_ alone, so both lists are walked. The
// destructor of a bar reaches into the lists of its docks, and it must not do so once this dock's
// lists are gone.
TDock97::~TDock97() {
    UnregisterComponent(this);
    // The bars, docked ones freed with the dock just after, forget it now.
    for (const auto* list : {&dockList_, &dockVisibleList_})
        for (TCustomToolWindow97* bar : *list) {
            if (bar->lastDock_ == this) bar->lastDock_ = nullptr;
            if (bar->dockedTo_ == this) bar->dockedTo_ = nullptr;
        }
    dockList_.clear();
    dockVisibleList_.clear();
}

void TDock97::SetParent(QWidget* parent) {
    // The whole chain of ancestors is checked before anything changes, so a refused parent leaves
    // the dock where it was.
    for (QWidget* w = parent; w; w = w->parentWidget())
        if (dynamic_cast<TDock97*>(w) || dynamic_cast<TCustomToolWindow97*>(w))
            throw EInvalidOperation(STB97DockParentNotAllowed);
    QWidget* old = parentWidget();
    setParent(parent);
    if (parent) {
        AdoptComponent(this, FormOf(parent));
        show();
    }
    // The docks left behind close the gap. AlignDocks returns at once for a null parent, so
    // neither call needs a test.
    AlignDocks(old);
    WatchParent();
    AlignDocks(parent);
}

// Qt does not tell a child that its parent was resized, so the dock watches its parent through an
// event filter that has to move along with it.
void TDock97::WatchParent() {
    if (watchedParent_) watchedParent_->removeEventFilter(this);
    watchedParent_ = parentWidget();
    if (watchedParent_) watchedParent_->installEventFilter(this);
}

bool TDock97::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedParent_ && event->type() == QEvent::Resize) AlignDocks(watchedParent_);
    return QWidget::eventFilter(watched, event);
}

void TDock97::SetAllowDrag(bool value) {
    if (allowDrag_ == value) return;
    allowDrag_ = value;
    for (TCustomToolWindow97* bar : dockVisibleList_) {
        // The drag handle is part of a bar's margins, so these are renewed before Arrange adds
        // them to the size of the contents.
        bar->UpdateNonClient();
        bar->Arrange();
    }
}

void TDock97::SetBackground(const QImage& value) {
    background_ = value;
    // The cache has both the background and the dock's colour baked in. The setters for the
    // background, its transparency and the colour therefore drop it, and the next paint builds it
    // again.
    transparentCache_ = QImage();
    update();
    if (backgroundOnToolbars_)
        for (TCustomToolWindow97* bar : dockVisibleList_)
            bar->update();
}

void TDock97::SetBackgroundOnToolbars(bool value) {
    backgroundOnToolbars_ = value;
    for (TCustomToolWindow97* bar : dockVisibleList_)
        bar->update();
}

void TDock97::SetBackgroundTransparent(bool value) {
    backgroundTransparent_ = value;
    transparentCache_ = QImage();
    update();
}

void TDock97::SetBoundLines(TDockBoundLines value) {
    boundLines_ = value;
    UpdateNonClient();
    ArrangeBars(false);
    update();
}

void TDock97::UpdateNonClient() {
    // A line that is present counts as 1 and takes one pixel. With top and bottom lines the
    // contents lose two pixels of height and begin at y = 1.
    const int left = boundLines_.Contains(blLeft), right = boundLines_.Contains(blRight);
    const int top = boundLines_.Contains(blTop), bottom = boundLines_.Contains(blBottom);
    nonClientWidth_ = left + right;
    nonClientHeight_ = top + bottom;
    setContentsMargins(left, top, right, bottom);
}

void TDock97::SetColor(const QColor& value) {
    color_ = value;
    transparentCache_ = QImage();
    update();
}

void TDock97::SetFixAlign(bool value) {
    fixAlign_ = value;
    ArrangeBars(false);
}

void TDock97::SetLimitToOneRow(bool value) {
    limitToOneRow_ = value;
    ArrangeBars(false);
}

void TDock97::SetPosition(TDockPosition value) {
    if (value == position_) return;
    // Docked bars are laid out for one orientation, so the position may change only while the dock
    // holds no child widgets.
    for (QObject* child : children())
        if (child->isWidgetType()) throw EInvalidOperation(STB97DockCannotChangePosition);
    position_ = value;
    setSizePolicy(TopBottom(value) ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed)
                                   : QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    // The number stays the same but now applies to the other axis.
    SetThickness(thickness_);
    AlignDocks(parentWidget());
}

QString TDock97::Version() {
    return QStringLiteral("1.0");
}

void TDock97::BeginUpdate() {
    ++updateCount_;
}

// The outermost call runs the layout that was held back, clipping if one of the held calls asked
// for it. A call too many leaves the count at 0.
void TDock97::EndUpdate() {
    if (updateCount_ > 0) --updateCount_;
    if (updateCount_ == 0 && arrangeNeeded_) ArrangeBars(clipNeeded_);
}

void TDock97::Loaded() {
    ArrangeBars(false);
}

int TDock97::UsableLength() const {
    return std::max(0, TopBottom(position_) ? width() - nonClientWidth_ : height() - nonClientHeight_);
}

void TDock97::SetThickness(int thickness) {
    thickness_ = thickness;
    if (parentWidget() && parentWidget()->layout()) {
        if (TopBottom(position_))
            setFixedHeight(thickness);
        else
            setFixedWidth(thickness);
    } else {
        // Limits left by an earlier setFixedHeight() or setFixedWidth() would clamp the geometry
        // AlignDocks sets, so they are lifted first.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        AlignDocks(parentWidget());
        if (!parentWidget())
            resize(TopBottom(position_) ? QSize(width(), thickness) : QSize(thickness, height()));
    }
}

// dockList_ holds the bars that belong to the dock, including floating ones that remember it.
// dockVisibleList_ holds those docked now, and despite its name hidden bars stay in it; ShownBars
// filters them out.
void TDock97::AddToDockList(TCustomToolWindow97* bar) {
    if (std::find(dockList_.begin(), dockList_.end(), bar) == dockList_.end()) dockList_.push_back(bar);
}

void TDock97::RemoveFromDockList(TCustomToolWindow97* bar) {
    std::erase(dockList_, bar);
}

void TDock97::ChangeDockVisibleList(TCustomToolWindow97* bar, bool insert) {
    const bool present =
        std::find(dockVisibleList_.begin(), dockVisibleList_.end(), bar) != dockVisibleList_.end();
    // A bar already in the wanted state causes neither a layout nor an event.
    if (insert == present) return;
    if (insert)
        dockVisibleList_.push_back(bar);
    else
        std::erase(dockVisibleList_, bar);
    ArrangeBars(false);
    if (OnInsertRemoveBar) OnInsertRemoveBar(this, insert, bar);
}

void TDock97::RemoveBlankRows() {
    // Renumbered by rank, so that any stored row number closes up in one pass.
    std::vector<int> rows;
    for (const TCustomToolWindow97* bar : dockList_)
        rows.push_back(bar->dockRow_);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The rank is the index in the sorted list without duplicates: rows 2, 5, 5 and 9 become 0, 1,
    // 1 and 2.
    for (TCustomToolWindow97* bar : dockList_)
        bar->dockRow_ =
            static_cast<int>(std::lower_bound(rows.begin(), rows.end(), bar->dockRow_) - rows.begin());
}

void TDock97::SortBars() {
    const auto before = [](const TCustomToolWindow97* a, const TCustomToolWindow97* b) {
        return a->dockRow_ != b->dockRow_ ? a->dockRow_ < b->dockRow_ : a->dockPos_ < b->dockPos_;
    };
    // A stable sort keeps bars with equal row and position in their order, so they do not swap
    // places from one layout to the next.
    std::stable_sort(dockList_.begin(), dockList_.end(), before);
    std::vector<TCustomToolWindow97*> visible;
    for (TCustomToolWindow97* bar : dockList_)
        if (std::find(dockVisibleList_.begin(), dockVisibleList_.end(), bar) != dockVisibleList_.end())
            visible.push_back(bar);
    // Bars that are docked but not in dockList_ go to the end instead of being dropped.
    for (TCustomToolWindow97* bar : dockVisibleList_)
        if (std::find(visible.begin(), visible.end(), bar) == visible.end()) visible.push_back(bar);
    dockVisibleList_ = visible;
}

namespace {

std::vector<TCustomToolWindow97*> ShownBars(const std::vector<TCustomToolWindow97*>& docked) {
    std::vector<TCustomToolWindow97*> shown;
    for (TCustomToolWindow97* bar : docked)
        if (!bar->isHidden()) shown.push_back(bar);
    return shown;
}

} // namespace

// The first shown full-size bar of a shared row keeps the row and the others move down. If row 1
// holds full-size A and B, and row 2 holds C, B goes to row 2 and C to row 3. A second full-size
// bar is among those moved down and is dealt with when the loop gets there, which is why maxRow
// grows.
void TDock97::GiveFullSizeBarsOwnRows() {
    int maxRow = 0;
    for (const TCustomToolWindow97* bar : dockList_)
        maxRow = std::max(maxRow, bar->dockRow_);
    for (int row = 0; row <= maxRow; ++row) {
        const std::vector<TCustomToolWindow97*> shown = ShownBars(dockVisibleList_);
        const auto inRow = [row](const TCustomToolWindow97* bar) { return bar->dockRow_ == row; };
        const auto full = std::find_if(shown.begin(), shown.end(), [&](const TCustomToolWindow97* bar) {
            return inRow(bar) && bar->fullSize_;
        });
        if (full == shown.end()) continue;
        if (std::count_if(dockVisibleList_.begin(), dockVisibleList_.end(), inRow) < 2) continue;
        for (TCustomToolWindow97* bar : dockList_)
            if (bar != *full && bar->dockRow_ >= row) ++bar->dockRow_;
        ++maxRow;
    }
    SortBars();
}

// A row is as thick as its thickest shown bar and at least MinRowSize. A row without shown bars
// keeps the size 0, which ArrangeBars and RowAtPosition take as a sign to skip it.
void TDock97::ComputeRowSizes(const std::vector<TCustomToolWindow97*>& shown) {
    rowSizes_.clear();
    for (TCustomToolWindow97* bar : shown) {
        if (bar->dockRow_ >= static_cast<int>(rowSizes_.size())) rowSizes_.resize(bar->dockRow_ + 1, 0);
        rowSizes_[bar->dockRow_] =
            std::max({rowSizes_[bar->dockRow_], MinRowSize, bar->GetDockedRowSize(DockTypeOf(this))});
    }
}

void TDock97::ArrangeBars(bool clipPositions) {
    // Remembered in the field, so that a request to clip survives a call that is held back below.
    if (clipPositions) clipNeeded_ = true;
    if (updateCount_ > 0) {
        arrangeNeeded_ = true;
        return;
    }
    // Resizing the bars and the dock can lead back here. With the count raised such a call only
    // sets arrangeNeeded_, which is cleared at the end, and the layout does not recurse.
    ++updateCount_;
    raise();
    const bool topBottom = TopBottom(position_);
    const auto length = [topBottom](const QWidget* bar) { return topBottom ? bar->width() : bar->height(); };
    // Used as it is when no bar is shown: FixAlign then leaves the dock one pixel thick instead of
    // none.
    int thickness = fixAlign_ ? 1 : 0;
    if (!ShownBars(dockVisibleList_).empty()) {
        const int usable = UsableLength();
        if (limitToOneRow_)
            for (TCustomToolWindow97* bar : dockList_)
                bar->dockRow_ = 0;
        // The order matters: numbers are closed up and sorted first, then full-size bars are
        // separated, and only then are the sizes computed, because rowSizes_ is indexed by the
        // final row number.
        RemoveBlankRows();
        SortBars();
        GiveFullSizeBarsOwnRows();
        const std::vector<TCustomToolWindow97*> shown = ShownBars(dockVisibleList_);
        ComputeRowSizes(shown);
        const QPoint origin = contentsRect().topLeft();
        int rowStart = 0;
        for (int row = 0; row < static_cast<int>(rowSizes_.size()); ++row) {
            if (rowSizes_[row] == 0) continue;
            std::vector<TCustomToolWindow97*> bars;
            for (TCustomToolWindow97* bar : shown)
                if (bar->dockRow_ == row) bars.push_back(bar);
            // Stored wishes: no bar before the end of the one ahead of it.
            int running = 0;
            // Bars of length 50, 60 and 70 with stored positions 0, 30 and 200 get 0, 50 and 200:
            // the second is pushed behind the first, while the gap before the third stays.
            for (TCustomToolWindow97* bar : bars) {
                if (bar->fullSize_)
                    bar->dockPos_ = 0;
                else if (bar->dockPos_ < running)
                    bar->dockPos_ = running;
                else
                    running = bar->dockPos_;
                running += length(bar);
            }
            // Working places: pulled back inside the dock, then never overlapping.
            std::vector<int> places(bars.size());
            int limit = usable;
            // From the last bar back, each must end where the next begins. With the positions 0,
            // 50 and 200 and a dock of 250, the third bar is pulled to 180 and the others stay.
            // The index is unsigned, so the loop tests it before counting down.
            for (std::size_t i = bars.size(); i-- > 0;) {
                places[i] = bars[i]->dockPos_;
                if (!bars[i]->fullSize_) places[i] = std::min(places[i], limit - length(bars[i]));
                limit = places[i];
            }
            int next = 0;
            for (std::size_t i = 0; i < bars.size(); ++i) {
                // In a dock of only 150 the backward pass gives -30, 20 and 80; this pass makes
                // them 0, 50 and 110. The last bar then runs past the end of the dock instead of
                // covering its neighbour.
                places[i] = std::max(places[i], next);
                next = places[i] + length(bars[i]);
                // Without clipping the stored position is kept, so a bar pulled back in a short
                // dock returns to its place when the dock grows.
                if (clipNeeded_) bars[i]->dockPos_ = places[i];
            }
            const int rowThickness = rowSizes_[row] + RowBorder;
            for (std::size_t i = 0; i < bars.size(); ++i) {
                const int along = bars[i]->fullSize_ ? usable : length(bars[i]);
                // While this count is above 0 the bar takes the change as the dock's own: its
                // resizeEvent does not ask for another layout and its moveEvent does not fire
                // OnMove.
                ++bars[i]->inSetSize_;
                bars[i]->setGeometry(
                    topBottom ? QRect(origin.x() + places[i], origin.y() + rowStart, along, rowThickness)
                              : QRect(origin.x() + rowStart, origin.y() + places[i], rowThickness, along));
                --bars[i]->inSetSize_;
            }
            rowStart += rowThickness;
        }
        thickness = rowStart + (topBottom ? nonClientHeight_ : nonClientWidth_);
    } else {
        rowSizes_.clear();
    }
    SetThickness(thickness);
    --updateCount_;
    arrangeNeeded_ = false;
    clipNeeded_ = false;
}

// Five pixels on either side of a row's edge mean a new row. With two rows of thickness 30,
// positions below 5 insert before row 0, 5 to 24 hit row 0 itself, and 25 to 34 insert before row
// 1. Beyond the last row a new one is added at the end.
int TDock97::RowAtPosition(int pos, bool& newRow) const {
    int start = 0;
    for (int row = 0; row < static_cast<int>(rowSizes_.size()); ++row) {
        if (rowSizes_[row] == 0) continue;
        const int rowThickness = rowSizes_[row] + RowBorder;
        if (pos < start + 5) {
            newRow = true;
            return row;
        }
        if (pos < start + rowThickness - 5) {
            newRow = false;
            return row;
        }
        start += rowThickness;
    }
    newRow = true;
    return static_cast<int>(rowSizes_.size());
}

// Bars that float but remember this dock are shifted as well, so they return to the right
// neighbours. If no bar takes the freed number, RemoveBlankRows closes the gap at the next layout.
void TDock97::InsertRowBefore(int row) {
    for (TCustomToolWindow97* bar : dockList_)
        if (bar->dockRow_ >= row) ++bar->dockRow_;
}

void TDock97::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangeBars(false);
    if (OnResize) OnResize(this);
}

void TDock97::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = contentsRect();
    painter.fillRect(client, color_);
    if (!background_.isNull()) {
        if (backgroundTransparent_ && transparentCache_.isNull()) {
            // The bitmap's bottom-left pixel is its transparent colour.
            transparentCache_ = background_.convertToFormat(QImage::Format_ARGB32);
            const QRgb key = background_.pixel(0, background_.height() - 1);
            for (int y = 0; y < transparentCache_.height(); ++y)
                for (int x = 0; x < transparentCache_.width(); ++x)
                    if (transparentCache_.pixel(x, y) == key) transparentCache_.setPixel(x, y, color_.rgb());
        }
        // Tiles line up with the parent's origin, so that neighbouring docks match.
        painter.setBrushOrigin(-pos());
        painter.fillRect(client, QBrush(backgroundTransparent_ ? transparentCache_ : background_));
    }
    const QColor shadow = ButtonShadow(this), light = ButtonHighlight(this);
    // These lines lie in the margins set by UpdateNonClient, outside the rectangle filled above.
    if (boundLines_.Contains(blTop)) painter.fillRect(0, 0, width(), 1, shadow);
    if (boundLines_.Contains(blLeft)) painter.fillRect(0, 0, 1, height(), shadow);
    if (boundLines_.Contains(blBottom)) painter.fillRect(0, height() - 1, width(), 1, light);
    if (boundLines_.Contains(blRight)) painter.fillRect(width() - 1, 0, 1, height(), light);
}

void TDock97::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(this, event);
}

void TDock97::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(this, event);
}

void TDock97::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) OnMouseUp(this, event);
}

void TDock97::contextMenuEvent(QContextMenuEvent* event) {
    ShowPopup(popupMenu_, this, event->globalPos());
    event->accept();
}

// ---- TCustomToolWindow97.

TCustomToolWindow97::TCustomToolWindow97() : QWidget(nullptr) {
    // There is no form yet; SetParent has AdoptComponent fill it in later.
    RegisterComponent(this, nullptr);
    setAttribute(Qt::WA_MouseNoMask);
    // Whether the application is active affects both the visibility under hideWhenInactive_ and
    // the caption colour. Naming this as the context ends the connection together with the bar.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] {
        UpdateFloatingVisibility();
        if (floatParent_) floatParent_->update();
    });
}

TCustomToolWindow97::~TCustomToolWindow97() {
    // Set first, so that from here on Arrange lays out nothing and ApplyParent fires none of its
    // docking events.
    destroying_ = true;
    EndDragLoops(this);
    UnregisterComponent(this);
    for (TDock97* dock : {lastDock_.data(), dockedTo_.data()})
        if (dock) {
            std::erase(dock->dockVisibleList_, this);
            dock->RemoveFromDockList(this);
        }
    if (dockedTo_) {
        setParent(nullptr);
        dockedTo_->ArrangeBars(false);
    }
    if (floatParent_) {
        // The bar leaves its host before the host is deleted, since a widget deletes its children
        // and would destroy this bar a second time.
        setParent(nullptr);
        delete floatParent_.data();
    }
}

QWidget* TCustomToolWindow97::OwnerForm() const {
    QWidget* form = FormOf(parentWidget());
    if (form) return form;
    // Without a parent the bar still knows the form that adopted it, so it can be made to float
    // there.
    for (const TComponentEntry& entry : Components())
        if (entry.Component == this) return entry.Form;
    return nullptr;
}

QWidget* TCustomToolWindow97::RequireOwnerForm() const {
    QWidget* form = OwnerForm();
    if (!form) throw EInvalidOperation(StrFmt(SParentRequired, objectName().toStdString().c_str()));
    return form;
}

QRect TCustomToolWindow97::WindowRect() const {
    if (floatParent_ && parentWidget() == floatParent_) return floatParent_->frameGeometry();
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void TCustomToolWindow97::SetParent(QWidget* parent) {
    auto* dock = dynamic_cast<TDock97*>(parent);
    if (parent && !dock && !IsForm(parent)) throw EInvalidOperation(STB97ToolwinParentNotAllowed);
    QWidget* newParent = parent;
    // A form does not become the direct parent. The bar goes into a floating host: its present one
    // if that belongs to the same form, else a new one.
    if (parent && !dock) {
        if (floatParent_ && floatParent_->ParentForm() == parent)
            newParent = floatParent_;
        else
            newParent = new TFloatingWindowParent(parent, floatingMode_);
        AdoptComponent(this, parent);
    } else if (dock) {
        AdoptComponent(this, FormOf(dock));
    }
    // Nothing moves, so no events fire and only the docking state is brought in line.
    if (newParent == parentWidget()) {
        docked_ = dock != nullptr;
        dockedTo_ = dock;
        return;
    }
    ApplyParent(newParent, dock);
}

// Carries out a change of parent in a fixed order: events about the coming change, layout for the
// new dock type, removal from the old dock, the change itself, entry into the new dock or host,
// and the closing events. A handler of an earlier event thus still finds the old state.
void TCustomToolWindow97::ApplyParent(QWidget* newParent, TDock97* newDock) {
    if (!destroying_) {
        if (OnDockChanging) OnDockChanging(this);
        if (OnDockChangingEx) OnDockChangingEx(this, newDock);
        if (OnRecreating) OnRecreating(this);
    }
    ++hidingCount_;
    ++disableArrange_;
    restoredPlace_.reset();
    UpdateFloatingVisibility();
    // Guarded pointers, which turn null if a handler called below frees the old dock or host.
    QPointer<TDock97> oldDock = dockedTo_;
    QPointer<TFloatingWindowParent> oldHost = dynamic_cast<TFloatingWindowParent*>(parentWidget());
    // Both docks are held, so neither lays out its bars while this one is between them. The
    // EndUpdate calls near the end run the pending layouts.
    if (oldDock) oldDock->BeginUpdate();
    if (newDock) newDock->BeginUpdate();
    if (newParent) {
        if (OnDockChangingHidden && !destroying_) OnDockChangingHidden(this, newDock);
        // At the first parenting there is no earlier dock type to switch from, and the layout is
        // left to Arrange further down.
        if (lastDockTypeSet_) LayoutContents(true, DockTypeOf(newDock), newDock);
        arrangeNeeded_ = true;
    }
    if (oldDock) {
        // With useLastDock_ the bar stays in the old dock's list while it floats, so its row is
        // renumbered along with the others and still fits when it comes back.
        if (!useLastDock_) oldDock->RemoveFromDockList(this);
        oldDock->ChangeDockVisibleList(this, false);
    }
    // A window never shown as a window of its own counts as shown.
    const bool wasHidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
    setParent(newParent);
    // Changing the parent hides a widget, so the earlier state is put back. The base version is
    // called because the override would fire OnVisibleChanged for a change the user did not make.
    if (newParent) QWidget::setVisible(!wasHidden);
    dockedTo_ = newDock;
    docked_ = newDock != nullptr;
    UpdateNonClient();
    if (oldHost) {
        if (oldHost == floatParent_) floatParent_ = nullptr;
        oldHost->hide();
        // Deferred, because the change can start in one of the host's own handlers: a double click
        // on its caption ends up here through ToggleDocked.
        oldHost->deleteLater();
    }
    if (newDock) {
        if (useLastDock_)
            SetLastDock(newDock);
        else
            newDock->AddToDockList(this);
        newDock->ChangeDockVisibleList(this, true);
    }
    if (auto* host = dynamic_cast<TFloatingWindowParent*>(newParent)) {
        floatParent_ = host;
        WatchForm(host->ParentForm());
        host->move(floatingPosition_);
    }
    --disableArrange_;
    if (arrangeNeeded_) Arrange();
    if (newParent) {
        lastDockType_ = DockTypeOf(newDock);
        lastDockTypeSet_ = true;
    }
    if (newDock) newDock->EndUpdate();
    if (oldDock) oldDock->EndUpdate();
    // Only now may the host appear, with the bar in its final size and at its floating position.
    --hidingCount_;
    UpdateFloatingVisibility();
    if (newParent && OnMove) OnMove(this);
    if (!destroying_ && newParent) {
        if (OnRecreated) OnRecreated(this);
        if (OnDockChanged) OnDockChanged(this);
    }
}

void TCustomToolWindow97::WatchForm(QWidget* form) {
    if (watchedForm_ == form) return;
    if (watchedForm_) watchedForm_->removeEventFilter(this);
    watchedForm_ = form;
    if (form) form->installEventFilter(this);
}

bool TCustomToolWindow97::eventFilter(QObject* watched, QEvent* event) {
    if (watched->parent() == this) {
        // A child shown, hidden or resized: lay out again, once for many changes.
        switch (event->type()) {
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::Resize:
            RequestArrange();
            break;
        default:
            break;
        }
    } else if (watched == watchedForm_) {
        // With fmOnTopOfParentForm a floating bar shares the fate of its form, so showing, hiding
        // or minimising the form has to be noticed here.
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            UpdateFloatingVisibility();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A null dock makes the bar float over its form; if no form is known, RequireOwnerForm throws.
void TCustomToolWindow97::SetDockedTo(TDock97* dock) {
    if (dock)
        SetParent(dock);
    else
        SetParent(RequireOwnerForm());
}

// ArrangeBars may raise the value to the end of the bar ahead, so reading it back can give a
// larger number.
void TCustomToolWindow97::SetDockPos(int value) {
    dockPos_ = value;
    if (docked_ && dockedTo_) dockedTo_->ArrangeBars(false);
}

void TCustomToolWindow97::SetDockRow(int value) {
    dockRow_ = value;
    if (docked_ && dockedTo_) dockedTo_->ArrangeBars(false);
}

void TCustomToolWindow97::SetLastDock(TDock97* dock) {
    // While the bar is docked its present dock is the last one, whatever the caller passes.
    if (useLastDock_ && dockedTo_) dock = dockedTo_;
    if (lastDock_ == dock) {
        if (dock) dock->AddToDockList(this);
        return;
    }
    // The dock the bar sits in is left out, since it still needs the bar in its list for the
    // layout.
    if (lastDock_ && lastDock_ != dockedTo_) lastDock_->RemoveFromDockList(this);
    lastDock_ = dock;
    if (dock) {
        useLastDock_ = true;
        dock->AddToDockList(this);
    }
}

void TCustomToolWindow97::SetUseLastDock(bool value) {
    useLastDock_ = value;
    if (value)
        SetLastDock(dockedTo_);
    else {
        if (lastDock_ && lastDock_ != dockedTo_) lastDock_->RemoveFromDockList(this);
        lastDock_ = nullptr;
    }
}

void TCustomToolWindow97::SetHideWhenInactive(bool value) {
    hideWhenInactive_ = value;
    UpdateFloatingVisibility();
}

void TCustomToolWindow97::SetCloseButton(bool value) {
    closeButton_ = value;
    if (floatParent_) floatParent_->update();
}

void TCustomToolWindow97::SetCloseButtonWhenDocked(bool value) {
    closeButtonWhenDocked_ = value;
    UpdateNonClient();
    if (docked_) Arrange();
}

void TCustomToolWindow97::SetFullSize(bool value) {
    fullSize_ = value;
    Arrange();
    if (docked_ && dockedTo_) dockedTo_->ArrangeBars(false);
}

void TCustomToolWindow97::SetResizable(bool value) {
    resizable_ = value;
    if (floatParent_) floatParent_->FitToolWindow();
}

void TCustomToolWindow97::SetShowCaption(bool value) {
    showCaption_ = value;
    if (floatParent_) floatParent_->FitToolWindow();
}

void TCustomToolWindow97::SetBorderStyle(TBorderStyle value) {
    borderStyle_ = value;
    update();
}

void TCustomToolWindow97::SetDragHandleStyle(TDragHandleStyle value) {
    dragHandleStyle_ = value;
    UpdateNonClient();
    if (docked_) Arrange();
}

void TCustomToolWindow97::SetFloatingMode(TToolWindowFloatingMode value) {
    floatingMode_ = value;
    if (floatParent_) {
        // Qt hides a window when its flags change, so the visibility is worked out afresh
        // afterwards.
        floatParent_->setWindowFlag(Qt::WindowStaysOnTopHint, value == fmOnTopOfAllForms);
        UpdateFloatingVisibility();
    }
}

void TCustomToolWindow97::SetCaption(const QString& caption) {
    setWindowTitle(caption);
    if (floatParent_) floatParent_->update();
}

int TCustomToolWindow97::DragHandleSize(const TDock97* dock) const {
    if (!dock || !dock->AllowDrag()) return 0;
    // The close button sits inside the handle, so its fixed size takes the place of the size for
    // the handle style.
    return closeButtonWhenDocked_ ? DragHandleSizeWithCloseButton : DragHandleSizes[dragHandleStyle_];
}

QSize TCustomToolWindow97::BorderSize(const TDock97* dock) const {
    if (!dock) return QSize(2 * FloatingFrameSize(), FloatingFrameSize() + FloatingTopSize());
    // The handle adds to the width in a top or bottom dock, where it is at the left, and to the
    // height in a side dock, where it is at the top.
    const int handle = DragHandleSize(dock);
    return DockTypeOf(dock) == dtTopBottom ? QSize(2 * DockedBorderSize + handle, 2 * DockedBorderSize)
                                           : QSize(2 * DockedBorderSize, 2 * DockedBorderSize + handle);
}

void TCustomToolWindow97::UpdateNonClient() {
    if (docked_ && dockedTo_) {
        const int handle = DragHandleSize(dockedTo_);
        const bool topBottom = DockTypeOf(dockedTo_) == dtTopBottom;
        setContentsMargins(DockedBorderSize + (topBottom ? handle : 0),
                           DockedBorderSize + (topBottom ? 0 : handle), DockedBorderSize, DockedBorderSize);
        const QSize border = BorderSize(dockedTo_);
        nonClientWidth_ = border.width();
        nonClientHeight_ = border.height();
    } else {
        // When the bar floats, the frame belongs to the host and the bar itself has no margins.
        setContentsMargins(0, 0, 0, 0);
        nonClientWidth_ = nonClientHeight_ = 0;
    }
    update();
}

void TCustomToolWindow97::Arrange() {
    // The request is kept in arrangeNeeded_, which ApplyParent looks at after lowering the count.
    if (disableArrange_ > 0 || destroying_) {
        arrangeNeeded_ = true;
        return;
    }
    arrangeNeeded_ = false;
    TDock97* dock = docked_ ? dockedTo_.data() : nullptr;
    // LayoutContents yields the size of the contents alone; the border and handle are added here.
    QSize size = LayoutContents(true, DockTypeOf(dock), dock) + QSize(nonClientWidth_, nonClientHeight_);
    if (fullSize_ && dock) {
        if (DockTypeOf(dock) == dtTopBottom)
            size.setWidth(dock->UsableLength());
        else
            size.setHeight(dock->UsableLength());
    }
    if (size != this->size()) {
        ++inSetSize_;
        resize(size);
        --inSetSize_;
    }
    if (floatParent_ && parentWidget() == floatParent_) {
        const QSize before = floatParent_->size();
        floatParent_->FitToolWindow();
        // A new size may push a restored bar off the screen or let it fit after all, so it is
        // placed again from the restored position.
        if (restoredPlace_ && floatParent_->size() != before) PlaceRestored(*restoredPlace_);
    }
    if (dock) dock->ArrangeBars(false);
}

void TCustomToolWindow97::PlaceRestored(QPoint position) {
    if (!floatParent_ || parentWidget() != floatParent_) return;
    // Kept so that Arrange can repeat the placing once the contents have their real size;
    // ApplyParent forgets it when the parent changes.
    restoredPlace_ = position;
    floatParent_->move(position);
    MoveOnScreen(true);
}

void TCustomToolWindow97::RequestArrange() {
    if (arrangePosted_) return;
    arrangePosted_ = true;
    // The zero timer fires once control is back in the event loop, and further requests until then
    // are dropped. The flag is cleared before Arrange, so that changes made by the layout itself
    // can post a new request.
    QTimer::singleShot(0, this, [this] {
        arrangePosted_ = false;
        Arrange();
    });
}

void TCustomToolWindow97::Loaded() {
    Arrange();
}

void TCustomToolWindow97::MoveOnScreen(bool onlyIfFullyOffscreen) {
    if (!floatParent_ || parentWidget() != floatParent_) return;
    const QRect bounds = floatParent_->frameGeometry();
    const QRect moved = MoveRectOnScreen(bounds, WorkAreaOf(bounds), onlyIfFullyOffscreen);
    if (moved != bounds) floatParent_->move(moved.topLeft());
}

void TCustomToolWindow97::UpdateFloatingVisibility() {
    if (!floatParent_ || parentWidget() != floatParent_) return;
    // isHidden() reflects the bar's own state. isVisible() would also depend on the host, so a bar
    // whose host is hidden could never bring it back.
    bool show = !isHidden() && hidingCount_ == 0;
    QWidget* form = floatParent_->ParentForm();
    if (floatingMode_ == fmOnTopOfParentForm && (!form || !form->isVisible() || form->isMinimized()))
        show = false;
    if (hideWhenInactive_ && QGuiApplication::applicationState() != Qt::ApplicationActive) show = false;
    floatParent_->SetShouldBeVisible(show);
}

void TCustomToolWindow97::setVisible(bool visible) {
    // True when the state really flips: a hidden bar is to be shown or a shown one hidden. It must
    // be read before the base call changes it.
    const bool changed = isHidden() == visible;
    QWidget::setVisible(visible);
    if (!changed) return;
    if (docked_ && dockedTo_) dockedTo_->ArrangeBars(false);
    UpdateFloatingVisibility();
    if (OnVisibleChanged) OnVisibleChanged(this);
}

// A handler of OnCloseQuery can refuse by clearing canClose. hide() goes through setVisible, so
// OnVisibleChanged comes before OnClose.
void TCustomToolWindow97::CloseFromButton() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (!canClose) return;
    hide();
    if (OnClose) OnClose(this);
}

// In a side dock the handle runs along the top and the button is at its right end; otherwise the
// button is at the top of the handle on the left.
QRect TCustomToolWindow97::DockedCloseButtonRect() const {
    const int size = DragHandleSizeWithCloseButton - 3;
    if (DockTypeOf(dockedTo_) == dtLeftRight) return QRect(width() - 2 - size, 3, size, size);
    return QRect(3, 2, size, size);
}

void TCustomToolWindow97::PaintDockedFrame(QPainter& painter) {
    const QColor face = ButtonFace(this), light = ButtonHighlight(this), dark = ButtonShadow(this);
    const bool background = dockedTo_->BackgroundOnToolbars() && !dockedTo_->Background().isNull();
    const QRect outer = rect();
    if (background) {
        // The dock's own tiles start at the origin of its parent, so both offsets are needed for
        // the pattern to continue across the bar.
        painter.setBrushOrigin(-pos() - dockedTo_->pos());
        painter.fillRect(outer, QBrush(dockedTo_->Background()));
    } else {
        painter.fillRect(outer, face);
    }
    if (borderStyle_ == bsSingle)
        DrawEdge(painter, outer, light, dark);
    else
        FrameRect(painter, outer, face);
    if (!background) FrameRect(painter, outer.adjusted(1, 1, -1, -1), face);
    if (!dockedTo_->AllowDrag()) return;
    const bool topBottom = DockTypeOf(dockedTo_) == dtTopBottom;
    const int handle = DragHandleSize(dockedTo_);
    // The grips begin past the close button if there is one. In a bar 30 high without the button,
    // clientLength is 26, start 2 and len 26, so they cover rows 2 to 27.
    const int start = closeButtonWhenDocked_ ? 2 + handle - 2 : 2;
    const int clientLength = topBottom ? height() - 4 : width() - 4;
    std::vector<int> bars;
    if (dragHandleStyle_ == dhDouble) bars = closeButtonWhenDocked_ ? std::vector{5, 8} : std::vector{4, 7};
    if (dragHandleStyle_ == dhSingle) bars = {closeButtonWhenDocked_ ? 7 : 3};
    for (int at : bars) {
        // A grip bar: 3 pixels wide, raised, one highlight pixel at its lower-left corner.
        const int len = clientLength + 2 - start;
        const QRect grip = topBottom ? QRect(at, start, 3, len) : QRect(start, at, len, 3);
        painter.fillRect(grip, face);
        DrawEdge(painter, grip, light, dark);
        painter.fillRect(grip.left(), grip.bottom(), 1, 1, light);
    }
    if (closeButtonWhenDocked_) DrawCloseGlyph(painter, DockedCloseButtonRect(), closeButtonDown_, this);
}

void TCustomToolWindow97::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (docked_ && dockedTo_)
        PaintDockedFrame(painter);
    else
        painter.fillRect(rect(), ButtonFace(this));
}

void TCustomToolWindow97::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(this, event);
    if (event->button() != Qt::LeftButton) return;
    // The floating host does not accept the focus, so a press activates the form behind it
    // instead.
    if (floatParent_ && parentWidget() == floatParent_ && floatingMode_ == fmOnTopOfParentForm &&
        activateParent_ && floatParent_->ParentForm())
        floatParent_->ParentForm()->activateWindow();
    if (docked_ && dockedTo_ && closeButtonWhenDocked_ &&
        DockedCloseButtonRect().contains(event->position().toPoint())) {
        // Tracking lasts from the press to the release, while the down state follows the pointer.
        // Releasing outside the button therefore closes nothing.
        closeButtonDown_ = closeButtonTracking_ = true;
        update();
        return;
    }
    if (docked_ && dockedTo_ && !dockedTo_->AllowDrag()) return;
    BeginMoving(event->globalPosition().toPoint());
}

void TCustomToolWindow97::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(this, event);
    if (closeButtonTracking_) {
        const bool over = DockedCloseButtonRect().contains(event->position().toPoint());
        if (over != closeButtonDown_) {
            closeButtonDown_ = over;
            update();
        }
    }
}

void TCustomToolWindow97::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) OnMouseUp(this, event);
    if (closeButtonTracking_ && event->button() == Qt::LeftButton) {
        const bool over = DockedCloseButtonRect().contains(event->position().toPoint());
        closeButtonTracking_ = closeButtonDown_ = false;
        update();
        if (over) CloseFromButton();
    }
}

void TCustomToolWindow97::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) ToggleDocked();
}

void TCustomToolWindow97::contextMenuEvent(QContextMenuEvent* event) {
    ShowPopup(popupMenu_, this, event->globalPos());
    event->accept();
}

void TCustomToolWindow97::ToggleDocked() {
    if (docked_) {
        if (dockMode_ != dmCanFloat) return;
        QWidget* form = OwnerForm();
        if (!form) return;
        SetParent(form);
        MoveOnScreen(true);
    } else if (lastDock_) {
        // The bar still has the row and position it had there, so it returns to its old place.
        SetParent(lastDock_);
    } else if (defaultDock_) {
        dockRow_ = 0;
        // A negative position sorts ahead of bars laid out at 0 or more in row 0. The layout then
        // lifts it to 0 and pushes the others along, and ArrangeBars(true) stores the resulting
        // places.
        dockPos_ = -8;
        SetParent(defaultDock_);
        defaultDock_->ArrangeBars(true);
    }
}

void TCustomToolWindow97::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (inSetSize_ == 0 && docked_ && dockedTo_) dockedTo_->ArrangeBars(false);
    if (OnResize) OnResize(this);
}

void TCustomToolWindow97::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (OnMove && inSetSize_ == 0) OnMove(this);
}

void TCustomToolWindow97::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (!event->child()->isWidgetType()) return;
    // The event can arrive while the child is still being constructed, so only the filter is set
    // now and the layout is posted for later.
    if (event->added())
        event->child()->installEventFilter(this);
    else if (event->removed())
        event->child()->removeEventFilter(this);
    if (event->added() || event->removed()) RequestArrange();
}

// ---- TFloatingWindowParent.

TFloatingWindowParent::TFloatingWindowParent(QWidget* parentForm, TToolWindowFloatingMode mode)
    : QWidget(parentForm, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                              (mode == fmOnTopOfAllForms ? Qt::WindowStaysOnTopHint : Qt::WindowFlags())),
      parentForm_(parentForm) {
    setObjectName(QString::asprintf("TB97FloatingWindowParent_%.8llx",
                                    static_cast<unsigned long long>(reinterpret_cast<quintptr>(this))));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Makes Qt report moves without a pressed button, which mouseMoveEvent needs to show the
    // sizing cursors.
    setMouseTracking(true);
    setGeometry(0, 0, 0, 0);
}

TFloatingWindowParent::~TFloatingWindowParent() {
    // Freed with its form: the tool window inside goes with it.
    if (TCustomToolWindow97* window = ToolWindow(); window && window->floatParent_ == this)
        window->floatParent_ = nullptr;
}

// Null before the bar moves in and after it has left, so callers have to test the result.
TCustomToolWindow97* TFloatingWindowParent::ToolWindow() const {
    for (QObject* child : children())
        if (auto* window = dynamic_cast<TCustomToolWindow97*>(child)) return window;
    return nullptr;
}

void TFloatingWindowParent::SetShouldBeVisible(bool value) {
    shouldBeVisible_ = value;
    if (value != isVisible()) setVisible(value);
}

void TFloatingWindowParent::FitToolWindow() {
    TCustomToolWindow97* window = ToolWindow();
    if (!window) return;
    const int frame = window->FloatingFrameSize();
    const int top = window->FloatingTopSize();
    // The host surrounds the bar with a frame on both sides and below and the top area above. With
    // a frame of 4 and a top of 18, a bar of 100 by 30 gives a host of 108 by 52.
    window->move(frame, top);
    const QSize size = window->size() + QSize(2 * frame, frame + top);
    if (size != this->size()) resize(size);
    update();
}

QRect TFloatingWindowParent::CaptionRect() const {
    const TCustomToolWindow97* window = ToolWindow();
    if (!window || !window->ShowCaption()) return QRect();
    const int frame = window->FloatingFrameSize();
    // One row less than the full caption height, because the last row is a separator that
    // paintEvent draws in the face colour.
    return QRect(frame, frame, width() - 2 * frame, FloatingCaptionHeight - 1);
}

QRect TFloatingWindowParent::CloseButtonRect() const {
    const TCustomToolWindow97* window = ToolWindow();
    const QRect caption = CaptionRect();
    if (!window || !window->CloseButton() || caption.isEmpty()) return QRect();
    return QRect(caption.right() + 1 - caption.height(), caption.top(), caption.height(), caption.height());
}

// The host does not take the focus, so the state of the application decides. A bar that stays up
// while the application is inactive keeps the active look.
bool TFloatingWindowParent::CaptionActive() const {
    const TCustomToolWindow97* window = ToolWindow();
    return QGuiApplication::applicationState() == Qt::ApplicationActive ||
           (window && !window->HideWhenInactive());
}

TFloatingWindowParent::THit TFloatingWindowParent::HitTest(QPoint pos,
                                                           TCustomToolWindow97::TSizeHandle& handle) const {
    const TCustomToolWindow97* window = ToolWindow();
    if (!window) return htClient;
    // Tested ahead of the edges, so the button keeps its whole area even where a sizing corner
    // reaches into it.
    if (CloseButtonRect().contains(pos)) return htClose;
    if (window->Resizable()) {
        const int frame = window->FloatingFrameSize();
        // Corners are a frame deep but extend this far along both edges, which makes them easier
        // to hit. They are tested before the plain edges, which they overlap. handle is written
        // only when the result is htSizing.
        const int corner = FloatingCaptionHeight;
        const bool left = pos.x() < frame, right = pos.x() >= width() - frame;
        const bool top = pos.y() < frame, bottom = pos.y() >= height() - frame;
        const bool nearLeft = pos.x() < corner, nearRight = pos.x() >= width() - corner;
        const bool nearTop = pos.y() < corner, nearBottom = pos.y() >= height() - corner;
        using W = TCustomToolWindow97;
        if ((top && nearLeft) || (left && nearTop)) return handle = W::twshTopLeft, htSizing;
        if ((top && nearRight) || (right && nearTop)) return handle = W::twshTopRight, htSizing;
        if ((bottom && nearLeft) || (left && nearBottom)) return handle = W::twshBottomLeft, htSizing;
        if ((bottom && nearRight) || (right && nearBottom)) return handle = W::twshBottomRight, htSizing;
        if (left) return handle = W::twshLeft, htSizing;
        if (right) return handle = W::twshRight, htSizing;
        if (top) return handle = W::twshTop, htSizing;
        if (bottom) return handle = W::twshBottom, htSizing;
    }
    if (CaptionRect().contains(pos)) return htCaption;
    return htClient;
}

void TFloatingWindowParent::paintEvent(QPaintEvent*) {
    TCustomToolWindow97* window = ToolWindow();
    if (!window) return;
    QPainter painter(this);
    const QColor face = ButtonFace(this);
    painter.fillRect(rect(), face);
    // Raised outer edge: light outside on the top and left, dark on the bottom and right.
    const QRect outer = rect();
    DrawEdge(painter, outer, face, palette().color(QPalette::Shadow));
    DrawEdge(painter, outer.adjusted(1, 1, -1, -1), ButtonHighlight(this), ButtonShadow(this));
    const QRect caption = CaptionRect();
    if (caption.isEmpty()) return;
    const bool active = CaptionActive();
    const QColor captionColor =
        SysColor(active ? TSysColor::ActiveCaption : TSysColor::InactiveCaption, palette());
    const QColor textColor = active ? palette().color(QPalette::Active, QPalette::HighlightedText)
                                    : palette().color(QPalette::Inactive, QPalette::Window);
    const QRect close = CloseButtonRect();
    QRect strip = caption;
    if (!close.isEmpty()) strip.setRight(close.left() - 1);
    painter.fillRect(strip, captionColor);
    // The interface font at the 11-pixel height of small captions.
    QFont font = GetUiMessageFont();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(textColor);
    const QRect textRect = strip.adjusted(2, 0, -2, 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     ShortenCaption(window->Caption(), QFontMetrics(font), textRect.width()));
    painter.fillRect(caption.left(), caption.bottom() + 1, caption.width(), 1, face);
    if (!close.isEmpty()) {
        FrameRect(painter, close, captionColor);
        DrawCloseGlyph(painter, close.adjusted(1, 1, -1, -1), closePressed_, this);
    }
}

void TFloatingWindowParent::mousePressEvent(QMouseEvent* event) {
    TCustomToolWindow97* window = ToolWindow();
    if (!window || event->button() != Qt::LeftButton) return;
    raise();
    if (window->FloatingMode() == fmOnTopOfParentForm && window->ActivateParent() && parentForm_)
        parentForm_->activateWindow();
    TCustomToolWindow97::TSizeHandle handle{};
    switch (HitTest(event->position().toPoint(), handle)) {
    case htClose:
        closePressed_ = closeTracking_ = true;
        update();
        break;
    case htSizing:
        window->BeginSizing(handle, event->globalPosition().toPoint());
        break;
    case htCaption:
    case htClient:
        window->BeginMoving(event->globalPosition().toPoint());
        break;
    }
}

void TFloatingWindowParent::mouseMoveEvent(QMouseEvent* event) {
    TCustomToolWindow97::TSizeHandle handle{};
    if (closeTracking_) {
        const bool over = CloseButtonRect().contains(event->position().toPoint());
        if (over != closePressed_) {
            closePressed_ = over;
            update();
        }
        return;
    }
    // Indexed by the size handle, so the order has to match the values of TSizeHandle.
    static const Qt::CursorShape shapes[] = {Qt::SizeHorCursor,   Qt::SizeHorCursor,   Qt::SizeVerCursor,
                                             Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeVerCursor,
                                             Qt::SizeBDiagCursor, Qt::SizeFDiagCursor};
    if (HitTest(event->position().toPoint(), handle) == htSizing)
        setCursor(shapes[handle]);
    else
        unsetCursor();
}

void TFloatingWindowParent::mouseReleaseEvent(QMouseEvent* event) {
    if (!closeTracking_ || event->button() != Qt::LeftButton) return;
    const bool over = CloseButtonRect().contains(event->position().toPoint());
    closeTracking_ = closePressed_ = false;
    update();
    if (over)
        if (TCustomToolWindow97* window = ToolWindow()) window->CloseFromButton();
}

void TFloatingWindowParent::mouseDoubleClickEvent(QMouseEvent* event) {
    TCustomToolWindow97::TSizeHandle handle{};
    if (event->button() != Qt::LeftButton) return;
    if (HitTest(event->position().toPoint(), handle) == htCaption)
        if (TCustomToolWindow97* window = ToolWindow()) window->ToggleDocked();
}

void TFloatingWindowParent::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && parentForm_) {
        parentForm_->activateWindow();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFloatingWindowParent::closeEvent(QCloseEvent* event) {
    // Alt+F4 on a floating bar closes its form.
    event->ignore();
    // Queued, because closing the form may free this host, which is its child, while the host is
    // still handling its own event.
    if (parentForm_) QMetaObject::invokeMethod(parentForm_, &QWidget::close, Qt::QueuedConnection);
}

void TFloatingWindowParent::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves during a drag are not passed on; others, such as the correction by MoveOnScreen, are.
    if (TCustomToolWindow97* window = ToolWindow(); window && !window->Dragging())
        window->SetFloatingPosition(pos());
}

} // namespace rvn
