#pragma once
// Dropping files onto a control: a drop target watches the drag events of the
// control it is registered with, chooses the drop effect from what it allows,
// the keys and its handlers, scrolls a list that the pointer holds near an
// edge, and reads the dropped data.

#include <QFlags>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QMimeData;

namespace rvn {

// Drop effects (Qt's drop actions) and the flag asking the target to scroll.
constexpr int DropEffectNone = 0;
constexpr int DropEffectCopy = Qt::CopyAction;
constexpr int DropEffectMove = Qt::MoveAction;
constexpr int DropEffectLink = Qt::LinkAction;
constexpr int DropEffectScroll = static_cast<int>(0x80000000u);

enum TDragType { dtCopy = DropEffectCopy, dtMove = DropEffectMove, dtLink = DropEffectLink };
Q_DECLARE_FLAGS(TDragTypes, TDragType)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDragTypes)

class TDropTarget;

// Sender, modifier keys, point in the control's client coordinates, effect.
using TDropTargetEvent =
    std::function<void(TDropTarget& sender, Qt::KeyboardModifiers shift, const QPoint& point, int& effect)>;
using TDropNotifyEvent = std::function<void(TDropTarget& sender)>;

class TDropTarget : public QObject {
    Q_OBJECT

  public:
    explicit TDropTarget(QObject* parent = nullptr);
    ~TDropTarget() override;

    // Empty at creation: such a target refuses every drag.
    TDragTypes Dragtypes;
    // Read the data already when the drag enters.
    bool GetDataOnEnter = false;
    // Kept for the windows; the drag's picture is the source's business.
    bool ShowImage = true;

    TDropTargetEvent OnEnter;
    TDropTargetEvent OnDragOver;
    TDropTargetEvent OnDrop;
    TDropTargetEvent OnGetDropEffect;
    TDropNotifyEvent OnLeave;

    // Watches control's drag events (a scroll area's viewport's); the control
    // registered before is released. The same control again changes nothing;
    // a control that another target holds raises "Failed to Register " + its
    // name. Null only unregisters.
    void Register(QWidget* control);
    void Unregister();
    QWidget* Target() const { return control_; }

    // The effect of a drop at point with the keys held, from the effects the
    // source offers: only those Dragtypes allows, OnGetDropEffect's choice when
    // it is set, else link for Ctrl+Shift, move for Shift, else copy, move, link
    // in that order; DropEffectScroll added when point is within the scroll
    // margin of an edge the control can scroll along.
    int GetValidDropEffect(Qt::KeyboardModifiers shift, const QPoint& point, int offered);

    // Reads the data of the drag (or of the clipboard) into the target; false
    // when it holds nothing usable.
    virtual bool GetData(const QMimeData& data) = 0;
    virtual void ClearData() = 0;
    virtual bool HasValidFormats(const QMimeData& data) const = 0;
    // Takes the clipboard's data as if it were dropped; the drop effect it
    // asks for (move for a cut, else copy), DropEffectNone when it holds nothing.
    virtual int PasteFromClipboard() = 0;

  protected:
    virtual void DoEnter(Qt::KeyboardModifiers shift, const QPoint& point, int& effect);
    virtual void DoDragOver(Qt::KeyboardModifiers shift, const QPoint& point, int& effect);
    virtual void DoDrop(Qt::KeyboardModifiers shift, const QPoint& point, int& effect);
    virtual void DoLeave();

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* EventWidget() const;
    void DragEnter(class QDragEnterEvent& event);
    void DragOver(class QDragMoveEvent& event);
    void DragLeave();
    void Drop(class QDropEvent& event);
    void EndDrag();
    void AutoScroll();

    struct TScrollState {
        bool Horizontal = false;
        bool Vertical = false;
        int Margin = 0;
    };

    QPointer<QWidget> control_;
    QPointer<const QMimeData> data_; // the drag's data, between enter and leave or drop
    QPoint lastPoint_;
    TScrollState scroll_;
    QTimer scrollTimer_;
};

// A drop target for files: Files holds the local paths of the dropped file
// addresses, in their order; anything but "file:" addresses is skipped, and a
// drag without any is refused.
class TDropFileTarget : public TDropTarget {
    Q_OBJECT

  public:
    // Allows copying from the start.
    explicit TDropFileTarget(QObject* parent = nullptr);

    QStringList Files;
    // Names from file-name maps: no source offers them here, so always empty.
    QStringList MappedNames;

    bool GetData(const QMimeData& data) override;
    void ClearData() override;
    bool HasValidFormats(const QMimeData& data) const override;
    int PasteFromClipboard() override;
};

// The local files among the addresses of data, percent-decoded, in order.
QStringList LocalFilesOf(const QMimeData& data);
// Whether the clipboard data of file managers marks the files as cut.
bool IsCutSelection(const QMimeData& data);

} // namespace rvn
