/*
 * Turns Qt's drag events on one control into the calls OnEnter, OnDragOver, OnDrop and OnLeave.
 * Register filters the events of the widget that gets the drags; DragEnter keeps the drag's data
 * in data_, without which DragOver and Drop refuse, and EndDrag lets it go. Near an edge of a
 * scrollable control DragOver keeps a timer running, whose AutoScroll moves the scroll bars.
 * TDropFileTarget takes drags that hold local files and keeps their paths in Files, which
 * PasteFromClipboard fills too.
 */
#include "controls/DropTarget.h"

#include "platform/Exception.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <cstdlib>

namespace rvn {

namespace {

// The dynamic property by which a control knows the target that holds it.
constexpr char HolderProperty[] = "rvnDropTarget";
// In milliseconds: ten scroll steps a second.
constexpr int AutoScrollInterval = 100;

QAbstractScrollArea* ScrollAreaOf(QWidget* control) {
    return qobject_cast<QAbstractScrollArea*>(control);
}

// Prefers copy, then move, then link: an offer of move and link gives move.
int FirstAllowed(int effects) {
    for (int effect : {DropEffectCopy, DropEffectMove, DropEffectLink})
        if (effects & effect) return effect;
    return DropEffectNone;
}

// Tells Qt the effect; without one the drop is refused here.
void Answer(QDropEvent& event, int effect) {
    // Takes out DropEffectScroll, which is no Qt action. The cast below needs the remaining bit to
    // have the value of the matching Qt::DropAction.
    const int action = effect & (DropEffectCopy | DropEffectMove | DropEffectLink);
    if (action == DropEffectNone) {
        event.setDropAction(Qt::IgnoreAction);
        event.ignore();
        return;
    }
    event.setDropAction(static_cast<Qt::DropAction>(action));
    event.accept();
}

} // namespace

TDropTarget::TDropTarget(QObject* parent) : QObject(parent) {
    scrollTimer_.setInterval(AutoScrollInterval);
    connect(&scrollTimer_, &QTimer::timeout, this, &TDropTarget::AutoScroll);
}

TDropTarget::~TDropTarget() {
    Unregister();
}

QWidget* TDropTarget::EventWidget() const {
    // A scroll area gets its drag events on the viewport, so the filter sits there and points are
    // in the viewport's coordinates.
    if (QAbstractScrollArea* area = ScrollAreaOf(control_)) return area->viewport();
    return control_;
}

void TDropTarget::Register(QWidget* control) {
    if (control == control_) return;
    // The former control is released before the new one is checked, so after the exception below
    // this target holds no control.
    Unregister();
    if (!control) return;
    const QVariant holder = control->property(HolderProperty);
    // A control has one target at a time; the mark stays until Unregister clears it.
    if (holder.isValid() && holder.value<QObject*>())
        throw Exception("Failed to Register " + control->objectName().toStdString());
    control->setProperty(HolderProperty, QVariant::fromValue<QObject*>(this));
    control_ = control;
    QWidget* widget = EventWidget();
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

void TDropTarget::Unregister() {
    // Comes before the test of control_, so the timer stops and the data goes even when the
    // control no longer exists.
    EndDrag();
    if (!control_) return; // never registered, or the control is gone
    // EventWidget reads control_, so it must be asked before control_ is cleared.
    QWidget* widget = EventWidget();
    widget->removeEventFilter(this);
    widget->setAcceptDrops(false);
    control_->setProperty(HolderProperty, QVariant());
    control_ = nullptr;
}

int TDropTarget::GetValidDropEffect(Qt::KeyboardModifiers shift, const QPoint& point, int offered) {
    // Only effects that both the source and Dragtypes allow remain. A handler then decides alone;
    // otherwise Ctrl+Shift asks for a link and Shift for a move, and anything else, Ctrl alone
    // included, takes the first allowed.
    int effect = offered & static_cast<int>(Dragtypes.toInt());
    if (OnGetDropEffect)
        OnGetDropEffect(*this, shift, point, effect);
    else if ((shift & Qt::ControlModifier) && (shift & Qt::ShiftModifier) && (effect & DropEffectLink))
        effect = DropEffectLink;
    else if ((shift & Qt::ShiftModifier) && !(shift & Qt::ControlModifier) && (effect & DropEffectMove))
        effect = DropEffectMove;
    else
        effect = FirstAllowed(effect);
    // The scroll bit is added even if no action is allowed, so a drag can scroll towards a place
    // that accepts it. With a margin of 16 and a width of 200, x below 16 or above 183 counts as
    // near a side.
    if (QWidget* widget = control_ ? EventWidget() : nullptr) {
        const QRect client = widget->rect();
        const int margin = scroll_.Margin;
        const bool nearSide = point.x() < client.left() + margin || point.x() > client.right() - margin;
        const bool nearEnd = point.y() < client.top() + margin || point.y() > client.bottom() - margin;
        if ((scroll_.Horizontal && nearSide) || (scroll_.Vertical && nearEnd)) effect |= DropEffectScroll;
    }
    return effect;
}

void TDropTarget::DoEnter(Qt::KeyboardModifiers shift, const QPoint& point, int& effect) {
    if (OnEnter) OnEnter(*this, shift, point, effect);
}

void TDropTarget::DoDragOver(Qt::KeyboardModifiers shift, const QPoint& point, int& effect) {
    if (OnDragOver) OnDragOver(*this, shift, point, effect);
}

void TDropTarget::DoDrop(Qt::KeyboardModifiers shift, const QPoint& point, int& effect) {
    if (OnDrop) OnDrop(*this, shift, point, effect);
}

void TDropTarget::DoLeave() {
    if (OnLeave) OnLeave(*this);
}

bool TDropTarget::eventFilter(QObject* watched, QEvent* event) {
    // Events taken here return true, so the control's own drag handling does not see them.
    if (watched != EventWidget()) return false;
    switch (event->type()) {
    case QEvent::DragEnter:
        DragEnter(static_cast<QDragEnterEvent&>(*event));
        return true;
    case QEvent::DragMove:
        DragOver(static_cast<QDragMoveEvent&>(*event));
        return true;
    case QEvent::DragLeave:
        DragLeave();
        return true;
    case QEvent::Drop:
        Drop(static_cast<QDropEvent&>(*event));
        return true;
    default:
        return false;
    }
}

void TDropTarget::DragEnter(QDragEnterEvent& event) {
    ClearData();
    // The data belongs to the drag, not to this object, so EndDrag must forget the pointer when
    // the drag leaves or drops.
    data_ = event.mimeData();
    lastPoint_ = event.position().toPoint();
    if (!data_ || !HasValidFormats(*data_)) {
        data_ = nullptr;
        event.ignore();
        return;
    }
    QAbstractScrollArea* area = ScrollAreaOf(control_);
    // Measured once per drag: a direction scrolls only if its bar is visible now, and the margin
    // is one line of text high.
    scroll_ = {area && area->horizontalScrollBar()->isVisible(),
               area && area->verticalScrollBar()->isVisible(), std::abs(control_->fontMetrics().height())};
    if (GetDataOnEnter) GetData(*data_);
    int effect = GetValidDropEffect(event.modifiers(), lastPoint_, static_cast<int>(event.possibleActions()));
    DoEnter(event.modifiers(), lastPoint_, effect);
    Answer(event, effect);
    // The drag stays ours while its data is valid: a later key or position may
    // allow what this one does not.
    event.accept();
}

void TDropTarget::DragOver(QDragMoveEvent& event) {
    // Stored for AutoScroll too, which runs from the timer while the pointer rests and no move
    // events come.
    lastPoint_ = event.position().toPoint();
    if (!data_) {
        Answer(event, DropEffectNone);
        return;
    }
    int effect = GetValidDropEffect(event.modifiers(), lastPoint_, static_cast<int>(event.possibleActions()));
    DoDragOver(event.modifiers(), lastPoint_, effect);
    if ((scroll_.Horizontal || scroll_.Vertical) && (effect & DropEffectScroll)) {
        // Starting a running timer would begin its interval again, and steady movement could then
        // hold off scrolling.
        if (!scrollTimer_.isActive()) scrollTimer_.start();
    } else {
        scrollTimer_.stop();
    }
    Answer(event, effect);
}

void TDropTarget::DragLeave() {
    // The data is cleared first, so an OnLeave handler no longer finds it.
    EndDrag();
    DoLeave();
}

void TDropTarget::Drop(QDropEvent& event) {
    if (!data_) {
        Answer(event, DropEffectNone);
        return;
    }
    scrollTimer_.stop();
    const QPoint point = event.position().toPoint();
    int effect = GetValidDropEffect(event.modifiers(), point, static_cast<int>(event.possibleActions()));
    // Data that was not read on entering is read now, before the handler runs.
    const bool hasData = GetDataOnEnter || GetData(*data_);
    // Near an edge the effect may hold the scroll bit alone, which must count as no action.
    if (!hasData || (effect & ~DropEffectScroll) == DropEffectNone) {
        effect = DropEffectNone;
    } else {
        DoDrop(event.modifiers(), point, effect);
    }
    Answer(event, effect);
    // Comes last, so that the drop handler can still use the data. OnLeave is not called after a
    // drop.
    EndDrag();
}

void TDropTarget::EndDrag() {
    scrollTimer_.stop();
    // Without a drag the stored data stays, so Files filled by PasteFromClipboard survive a call
    // of Unregister.
    if (!data_) return;
    ClearData();
    data_ = nullptr;
}

void TDropTarget::AutoScroll() {
    QAbstractScrollArea* area = ScrollAreaOf(control_);
    if (!area) return;
    const QRect client = area->viewport()->rect();
    const int margin = scroll_.Margin;
    const auto step = [](QScrollBar* bar, bool back, bool forward) {
        // In a view lower or narrower than two margins both tests can hold; the steps then go back
        // and forward again.
        if (back) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (forward) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    };
    if (scroll_.Vertical)
        step(area->verticalScrollBar(), lastPoint_.y() < client.top() + margin,
             lastPoint_.y() > client.bottom() - margin);
    if (scroll_.Horizontal)
        step(area->horizontalScrollBar(), lastPoint_.x() < client.left() + margin,
             lastPoint_.x() > client.right() - margin);
}

TDropFileTarget::TDropFileTarget(QObject* parent) : TDropTarget(parent) {
    Dragtypes = dtCopy;
}

QStringList LocalFilesOf(const QMimeData& data) {
    QStringList files;
    // In a mixed drag the web addresses are left out and the local files kept.
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files.append(url.toLocalFile());
    return files;
}

bool IsCutSelection(const QMimeData& data) {
    // GNOME's file manager puts "cut" or "copy" on the first line, KDE's sets "1" for a cut. A
    // format that is absent gives an empty array, so the answer is false.
    const QByteArray gnome = data.data(QStringLiteral("x-special/gnome-copied-files"));
    if (gnome.startsWith("cut\n") || gnome == "cut") return true;
    return data.data(QStringLiteral("application/x-kde-cutselection")).startsWith('1');
}

bool TDropFileTarget::GetData(const QMimeData& data) {
    ClearData();
    Files = LocalFilesOf(data);
    return !Files.isEmpty();
}

void TDropFileTarget::ClearData() {
    Files.clear();
    MappedNames.clear();
}

// Only local files can be dropped: a drag of web addresses alone is refused
// as it enters, so that its source is not told of a copy that never happens.
bool TDropFileTarget::HasValidFormats(const QMimeData& data) const {
    return !LocalFilesOf(data).isEmpty();
}

int TDropFileTarget::PasteFromClipboard() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls()) return DropEffectNone;
    // Files is replaced here even when no address is local, and is then empty. The result tells
    // the caller whether to move or copy.
    Files = LocalFilesOf(*data);
    if (Files.isEmpty()) return DropEffectNone;
    return IsCutSelection(*data) ? DropEffectMove : DropEffectCopy;
}

} // namespace rvn
