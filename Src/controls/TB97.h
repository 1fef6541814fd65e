#pragma once
// Docks along the edges of a form and the tool windows that sit in rows inside
// them or float above the form in small frames of their own; the user moves
// them between these places by dragging (TB97Drag.cpp), and their places are
// saved and restored by name (TB97Positions.cpp).
//
// Geometry: a dock's bound lines and a docked tool window's border and drag
// handle are the widgets' contents margins, so children are placed in the
// contents rectangle. A floating tool window fills the client area of its
// TFloatingWindowParent, which draws the frame, caption and close button.

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace rvn {

// A small set over an enumeration whose values are below 32.
template <typename E> class TSet {
  public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E value : values)
            bits_ |= Bit(value);
    }
    constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
    constexpr void Include(E value) { bits_ |= Bit(value); }
    constexpr void Exclude(E value) { bits_ &= ~Bit(value); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSet&) const = default;

  private:
    static constexpr std::uint32_t Bit(E value) { return std::uint32_t{1} << static_cast<unsigned>(value); }
    std::uint32_t bits_ = 0;
};

enum TDockPosition { dpTop, dpBottom, dpLeft, dpRight };
using TDockableTo = TSet<TDockPosition>;
enum TDockBoundLinesValues { blTop, blBottom, blLeft, blRight };
using TDockBoundLines = TSet<TDockBoundLinesValues>;
enum TToolWindowDockMode { dmCanFloat, dmCannotFloat, dmCannotFloatOrChangeDocks };
enum TToolWindowFloatingMode { fmOnTopOfParentForm, fmOnTopOfAllForms };
enum TDragHandleStyle { dhDouble, dhNone, dhSingle };
enum TDockType { dtNotDocked, dtTopBottom, dtLeftRight };
enum TBorderStyle { bsNone, bsSingle };

class EInvalidOperation : public Exception {
  public:
    using Exception::Exception;
};

// The texts of the placement and position errors.
inline constexpr const char* STB97DockParentNotAllowed =
    "A TDock97 control cannot be placed inside a tool window or another TDock97";
inline constexpr const char* STB97DockCannotChangePosition =
    "Cannot change Position of a TDock97 if it already contains controls";
inline constexpr const char* STB97ToolwinNameNotSet =
    "Cannot save tool window's position because Name property is not set";
inline constexpr const char* STB97ToolwinDockedToNameNotSet =
    "Cannot save tool window's position because DockedTo's Name property not set";
inline constexpr const char* STB97ToolwinParentNotAllowed =
    "A tool window can only be placed on a TDock97 or directly on the form";
inline constexpr const char* STB97SepParentNotAllowed = "TToolbarSep97 can only be placed on a TToolbar97";
inline constexpr const char* SParentRequired = "Control '%s' has no parent window";
inline constexpr const char* SInvalidImageSize = "Invalid image size";
inline constexpr const char* SReplaceImage = "Unable to Replace Image";

class TDock97;
class TCustomToolWindow97;
class TFloatingWindowParent;

TDockType DockTypeOf(const TDock97* dock);

using TInsertRemoveEvent = std::function<void(TDock97* sender, bool inserting, TCustomToolWindow97* bar)>;
using TRequestDockEvent = std::function<void(TDock97* sender, TCustomToolWindow97* bar, bool& accept)>;
using TDockChangingExEvent = std::function<void(TCustomToolWindow97* sender, TDock97* dockingTo)>;
using TNotifyEvent = std::function<void(QObject* sender)>;
using TCloseQueryEvent = std::function<void(QObject* sender, bool& canClose)>;
using TMouseEvent = std::function<void(QObject* sender, QMouseEvent* event)>;

// Callbacks of the position routines; extraData is passed through unchanged.
using TPositionReadIntFunc =
    std::function<int(const std::string& toolWindowName, const std::string& value, int def, void* extraData)>;
using TPositionReadStringFunc = std::function<std::string(
    const std::string& toolWindowName, const std::string& value, const std::string& def, void* extraData)>;
using TPositionWriteIntProc = std::function<void(const std::string& toolWindowName, const std::string& value,
                                                 int data, void* extraData)>;
using TPositionWriteStringProc = std::function<void(
    const std::string& toolWindowName, const std::string& value, const std::string& data, void* extraData)>;

// Docks and tool windows of a form in the order they were made ("component
// order"), whatever their parents are now.
std::vector<QWidget*> FormComponents(const QWidget* form);

// The component that popped up menu: set when a tool window or dock shows its
// PopupMenu on a right click; nullptr when none did.
QObject* PopupComponent(const QMenu* menu);

// ---- Screens: pure functions over the screens' rectangles, for tests.
struct TScreenArea {
    QRect Geometry;
    QRect Available;
};
// The work area of the screen nearest r (largest overlap, else shortest
// distance); the first screen's when there is no screen near; r itself without screens.
QRect NearestWorkArea(const std::vector<TScreenArea>& screens, const QRect& r);
// The screens of the application, the primary first.
std::vector<TScreenArea> ApplicationScreens();
QRect WorkAreaOf(const QRect& r);
// Bounds moved into workArea: right and bottom first, then left and top win.
// With onlyWhollyOff, bounds that touch the area stay.
QRect MoveRectOnScreen(QRect bounds, const QRect& workArea, bool onlyWhollyOff);

// Stored places are kept within the coordinates a window system can take, so
// that no sum of places and sizes overflows.
inline constexpr int MaxCoordinate = 32767;
constexpr int ClampCoordinate(int value) {
    return value < -MaxCoordinate ? -MaxCoordinate : value > MaxCoordinate ? MaxCoordinate : value;
}

// ---- Size constants.
inline constexpr int DockedBorderSize = 2;
inline constexpr int DragHandleSizes[3] = {9, 0, 6}; // dhDouble, dhNone, dhSingle
inline constexpr int DragHandleSizeWithCloseButton = 14;
inline constexpr int FloatingFixedFrame = 3;
inline constexpr int FloatingSizingFrame = 4;
inline constexpr int FloatingCaptionHeight = 16;
inline constexpr int MinRowSize = 8;
inline constexpr int RowBorder = 4;

class TDock97 : public QWidget {
  public:
    explicit TDock97(QWidget* parent, TDockPosition position = dpTop);
    ~TDock97() override;

    // Placing a dock inside a tool window or another dock raises EInvalidOperation.
    void SetParent(QWidget* parent);

    bool AllowDrag() const { return allowDrag_; }
    void SetAllowDrag(bool value);
    const QImage& Background() const { return background_; }
    void SetBackground(const QImage& value);
    bool BackgroundOnToolbars() const { return backgroundOnToolbars_; }
    void SetBackgroundOnToolbars(bool value);
    bool BackgroundTransparent() const { return backgroundTransparent_; }
    void SetBackgroundTransparent(bool value);
    TDockBoundLines BoundLines() const { return boundLines_; }
    void SetBoundLines(TDockBoundLines value);
    QColor Color() const { return color_; }
    void SetColor(const QColor& value);
    bool FixAlign() const { return fixAlign_; }
    void SetFixAlign(bool value);
    bool LimitToOneRow() const { return limitToOneRow_; }
    void SetLimitToOneRow(bool value);
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    TDockPosition Position() const { return position_; }
    void SetPosition(TDockPosition value);
    static QString Version();
    int NonClientWidth() const { return nonClientWidth_; }
    int NonClientHeight() const { return nonClientHeight_; }
    // Height of a top or bottom dock, width of a side dock.
    int Thickness() const { return thickness_; }

    TInsertRemoveEvent OnInsertRemoveBar;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TRequestDockEvent OnRequestDock;
    TNotifyEvent OnResize;

    void BeginUpdate();
    void EndUpdate();
    void ArrangeBars(bool clipPositions);
    void Loaded();

    // The bars that belong to the dock (docked, and floating ones whose
    // LastDock it is) in the order of the last arrangement; the docked ones.
    const std::vector<TCustomToolWindow97*>& DockList() const { return dockList_; }
    const std::vector<TCustomToolWindow97*>& DockVisibleList() const { return dockVisibleList_; }
    // Thickness of each row, without its 4-pixel border; 0 for a row of hidden bars.
    const std::vector<int>& RowSizes() const { return rowSizes_; }
    // The row asked for by a drop at pos across the rows (client coordinates):
    // within 5 pixels of a row's leading edge, or past the last row, newRow
    // says that a row is to be inserted at the returned index.
    int RowAtPosition(int pos, bool& newRow) const;
    void InsertRowBefore(int row);
    int UsableLength() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class TCustomToolWindow97;
    void AddToDockList(TCustomToolWindow97* bar);
    void RemoveFromDockList(TCustomToolWindow97* bar);
    void ChangeDockVisibleList(TCustomToolWindow97* bar, bool insert);
    void SetThickness(int thickness);
    void UpdateNonClient();
    void RemoveBlankRows();
    void SortBars();
    void GiveFullSizeBarsOwnRows();
    void ComputeRowSizes(const std::vector<TCustomToolWindow97*>& visible);
    std::vector<int> WorkingPositions(int row, int usable, bool clip);
    void WatchParent();

    bool allowDrag_ = true;
    QImage background_;
    QImage transparentCache_;
    bool backgroundOnToolbars_ = true;
    bool backgroundTransparent_ = false;
    TDockBoundLines boundLines_;
    QColor color_;
    bool fixAlign_ = false;
    bool limitToOneRow_ = false;
    QPointer<QMenu> popupMenu_;
    TDockPosition position_ = dpTop;
    int nonClientWidth_ = 0;
    int nonClientHeight_ = 0;
    std::vector<TCustomToolWindow97*> dockList_;
    std::vector<TCustomToolWindow97*> dockVisibleList_;
    std::vector<int> rowSizes_;
    std::int32_t updateCount_ = 0;
    bool arrangeNeeded_ = false;
    bool clipNeeded_ = false;
    int thickness_ = 0;
    QPointer<QWidget> watchedParent_;
};

class TCustomToolWindow97 : public QWidget {
  public:
    // Made unplaced: the class that completes the window places it with
    // SetParent at the end of its constructor, once its layout can run.
    TCustomToolWindow97();
    ~TCustomToolWindow97() override;

    // Docks (a TDock97), floats (a form), or unplaces (nullptr) the window;
    // anything else raises EInvalidOperation.
    void SetParent(QWidget* parent);

    int DockPos() const { return dockPos_; }
    void SetDockPos(int value);
    int DockRow() const { return dockRow_; }
    void SetDockRow(int value);
    bool Docked() const { return docked_; }
    TDock97* DockedTo() const { return dockedTo_; }
    // A dock docks the window there; nullptr floats it on its form.
    void SetDockedTo(TDock97* dock);
    TDock97* DefaultDock() const { return defaultDock_; }
    void SetDefaultDock(TDock97* dock) { defaultDock_ = dock; }
    TDock97* LastDock() const { return lastDock_; }
    void SetLastDock(TDock97* dock);

    bool ActivateParent() const { return activateParent_; }
    void SetActivateParent(bool value) { activateParent_ = value; }
    bool HideWhenInactive() const { return hideWhenInactive_; }
    void SetHideWhenInactive(bool value);
    bool CloseButton() const { return closeButton_; }
    void SetCloseButton(bool value);
    bool CloseButtonWhenDocked() const { return closeButtonWhenDocked_; }
    void SetCloseButtonWhenDocked(bool value);
    bool FullSize() const { return fullSize_; }
    void SetFullSize(bool value);
    bool Resizable() const { return resizable_; }
    void SetResizable(bool value);
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool value);
    bool UseLastDock() const { return useLastDock_; }
    void SetUseLastDock(bool value);
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle value);
    TToolWindowDockMode DockMode() const { return dockMode_; }
    void SetDockMode(TToolWindowDockMode value) { dockMode_ = value; }
    TDragHandleStyle DragHandleStyle() const { return dragHandleStyle_; }
    void SetDragHandleStyle(TDragHandleStyle value);
    TDockableTo DockableTo() const { return dockableTo_; }
    void SetDockableTo(TDockableTo value) { dockableTo_ = value; }
    TToolWindowFloatingMode FloatingMode() const { return floatingMode_; }
    void SetFloatingMode(TToolWindowFloatingMode value);
    QPoint FloatingPosition() const { return floatingPosition_; }
    void SetFloatingPosition(QPoint value) { floatingPosition_ = value; }
    // Further forms whose docks the window may be dragged to.
    std::vector<QPointer<QWidget>>& DockForms() { return dockForms_; }
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption);
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    int NonClientWidth() const { return nonClientWidth_; }
    int NonClientHeight() const { return nonClientHeight_; }
    TFloatingWindowParent* FloatingParent() const { return floatParent_; }
    // The form the window belongs to; nullptr when it has none.
    QWidget* OwnerForm() const;
    // As OwnerForm, raising "Control '%s' has no parent window" when there is none.
    QWidget* RequireOwnerForm() const;
    // Screen rectangle of the whole window: the floating frame included.
    QRect WindowRect() const;

    TNotifyEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnDockChanged;
    TNotifyEvent OnDockChanging;
    TDockChangingExEvent OnDockChangingEx;
    TDockChangingExEvent OnDockChangingHidden;
    TNotifyEvent OnMove;
    TNotifyEvent OnRecreated;
    TNotifyEvent OnRecreating;
    TNotifyEvent OnResize;
    TNotifyEvent OnVisibleChanged;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // Lays the contents out for the current dock type and takes that size.
    void Arrange();
    // Pulls a floating window into the work area of its nearest screen.
    void MoveOnScreen(bool onlyIfFullyOffscreen);
    // Places a floating window at a saved position, pulled on screen when it
    // lies wholly off it; a later layout that changes its size places it by the
    // same rule again, until the window is moved, sized or docked.
    void PlaceRestored(QPoint position);
    virtual int GetDockedRowSize(TDockType dockType) = 0;
    virtual QSize GetMinimumSize() = 0;
    // Places the children (when moveControls) for dockType and returns the client size.
    virtual QSize LayoutContents(bool moveControls, TDockType dockType, TDock97* dock) = 0;
    virtual void SizeChanging(int /*width*/, int /*height*/) {}
    virtual void Loaded();

    virtual void LoadExtraPositionValues(const TPositionReadIntFunc&, const TPositionReadStringFunc&, void*) {
    }
    virtual void SaveExtraPositionValues(const TPositionWriteIntProc&, const TPositionWriteStringProc&,
                                         void*) {}
    virtual void PositionValuesLoaded() {}

    // Floating sizing hooks: the loop asks before, during and after a resize.
    enum TSizeHandle {
        twshLeft,
        twshRight,
        twshTop,
        twshTopLeft,
        twshTopRight,
        twshBottom,
        twshBottomLeft,
        twshBottomRight
    };
    virtual void ResizeBegin(TSizeHandle) {}
    virtual void ResizeTrack(QRect& /*rect*/, const QRect& /*original*/) {}
    virtual void ResizeEnd(bool /*accepted*/) {}
    // Whether the cursor is kept in the work area while sizing.
    virtual bool ConfineWhileSizing() const { return true; }

    void setVisible(bool visible) override;

    // Starts the drag loop with the pointer at globalPos; public for the host's caption.
    void BeginMoving(QPoint globalPos);
    void BeginSizing(TSizeHandle handle, QPoint globalPos);
    // Double click: floats a docked window, docks a floating one.
    void ToggleDocked();
    // True while a drag or sizing loop runs.
    bool Dragging() const;
    // The running loop of this window: the outline it shows (empty when none)
    // and the last pointer position it took.
    struct TDragState {
        QRect Outline;
        QPoint Pointer;
    };
    std::optional<TDragState> DragState() const;
    // Drag handle thickness on the leading side when docked in dock.
    int DragHandleSize(const TDock97* dock) const;
    // The border the window would have in dock (nullptr: floating frame).
    QSize BorderSize(const TDock97* dock) const;
    int FloatingFrameSize() const { return resizable_ ? FloatingSizingFrame : FloatingFixedFrame; }
    int FloatingTopSize() const { return FloatingFrameSize() + (showCaption_ ? FloatingCaptionHeight : 0); }
    // Asks for an Arrange from the event loop; many requests arrange once.
    void RequestArrange();
    // Closes the window as its close button does: OnCloseQuery, hide, OnClose.
    void CloseFromButton();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class TDock97;
    friend class TFloatingWindowParent;
    friend class TDragLoop;
    void UpdateNonClient();
    void UpdateFloatingVisibility();
    void ApplyParent(QWidget* newParent, TDock97* newDock);
    void WatchForm(QWidget* form);
    void PaintDockedFrame(QPainter& painter);
    QRect DockedCloseButtonRect() const;

    int dockPos_ = -1;
    int dockRow_ = 0;
    bool docked_ = false;
    QPointer<TDock97> dockedTo_;
    QPointer<TDock97> defaultDock_;
    QPointer<TDock97> lastDock_;
    bool activateParent_ = true;
    bool hideWhenInactive_ = true;
    bool closeButton_ = true;
    bool closeButtonWhenDocked_ = false;
    bool fullSize_ = false;
    bool resizable_ = true;
    bool showCaption_ = true;
    bool useLastDock_ = true;
    TBorderStyle borderStyle_ = bsSingle;
    TToolWindowDockMode dockMode_ = dmCanFloat;
    TDragHandleStyle dragHandleStyle_ = dhDouble;
    TDockableTo dockableTo_{dpTop, dpBottom, dpLeft, dpRight};
    TToolWindowFloatingMode floatingMode_ = fmOnTopOfParentForm;
    std::int32_t inSetSize_ = 0;
    std::int32_t hidingCount_ = 0;
    std::int32_t disableArrange_ = 0;
    bool arrangeNeeded_ = false;
    bool arrangePosted_ = false;
    QPoint floatingPosition_;
    std::optional<QPoint> restoredPlace_;
    std::vector<QPointer<QWidget>> dockForms_;
    int nonClientWidth_ = 0;
    int nonClientHeight_ = 0;
    QPointer<TFloatingWindowParent> floatParent_;
    bool closeButtonDown_ = false;
    bool closeButtonTracking_ = false;
    bool destroying_ = false;
    TDockType lastDockType_ = dtNotDocked;
    bool lastDockTypeSet_ = false;
    QPointer<QMenu> popupMenu_;
    QPointer<QWidget> watchedForm_;
};

// The frameless tool-style window a floating tool window sits in.
class TFloatingWindowParent : public QWidget {
  public:
    explicit TFloatingWindowParent(QWidget* parentForm, TToolWindowFloatingMode mode);
    ~TFloatingWindowParent() override;

    QWidget* ParentForm() const { return parentForm_; }
    bool ShouldBeVisible() const { return shouldBeVisible_; }
    void SetShouldBeVisible(bool value);
    TCustomToolWindow97* ToolWindow() const;
    // Frame and caption around the tool window's client size.
    void FitToolWindow();
    // What a point of the window (window coordinates) is: caption, close
    // button, a sizing edge, or client (-1 for none of these).
    enum THit { htClient, htCaption, htClose, htSizing };
    THit HitTest(QPoint pos, TCustomToolWindow97::TSizeHandle& handle) const;
    QRect CaptionRect() const;
    QRect CloseButtonRect() const;
    bool CaptionActive() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    QPointer<QWidget> parentForm_;
    bool shouldBeVisible_ = false;
    bool closePressed_ = false;
    bool closeTracking_ = false;
};

// ---- Saved positions of the tool windows of a form, through callbacks or in
// the settings store, one section per window Name under a key.
void LoadToolWindowPositions(QWidget* form, const TPositionReadIntFunc& readInt,
                             const TPositionReadStringFunc& readString, void* extraData);
void SaveToolWindowPositions(QWidget* form, const TPositionWriteIntProc& writeInt,
                             const TPositionWriteStringProc& writeString, void* extraData);
// baseKey: e.g. "Software\Tolvane\RVN\Toolbars\"; storeFile: the settings
// file (in place of a registry root). False, with a note in the platform log,
// when a window cannot be saved or restored or the file cannot be written.
bool LoadToolWindowPositionsFromRegistry(QWidget* form, const std::string& baseKey);
bool LoadToolWindowPositionsFromRegistry(QWidget* form, const std::string& storeFile,
                                         const std::string& baseKey);
bool SaveToolWindowPositionsToRegistry(QWidget* form, const std::string& baseKey);
bool SaveToolWindowPositionsToRegistry(QWidget* form, const std::string& storeFile,
                                       const std::string& baseKey);

// Ends the drag or sizing loop of window, if one runs, without applying it.
void EndDragLoops(TCustomToolWindow97* window);

// A one-pixel edge: topLeft along the top and left, bottomRight along the
// bottom and right (raised with highlight first, sunken with shadow first).
void DrawEdge(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight);

// The caption text shortened with "..." until it fits width pixels: characters
// before the dots go one at a time while at least 5 remain.
QString ShortenCaption(const QString& text, const QFontMetrics& metrics, int width);

// Scales a holding offset from a window of oldSize to one of newSize: offset
// x (newSize - 1) / (oldSize - 1), 0 for a window of 1 pixel or less.
int ScaleDragOffset(int offset, int newSize, int oldSize);
// The area in which a dragged window docks into a dock of screen rectangle
// dockRect; offset: where the pointer holds the window, windowSize its size.
QRect DockingZone(QRect dockRect, bool emptyDock, TDockPosition position, QPoint offset, QSize windowSize);

} // namespace rvn
