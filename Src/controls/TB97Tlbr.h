#pragma once
// Toolbars: tool windows that lay their child controls out in one line when
// docked and in wrapped lines when floating, and the separators between groups.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "controls/TB97.h"

namespace rvn {

class TToolbarSep97;

class TCustomToolbar97 : public TCustomToolWindow97 {
  public:
    // parent: a dock, a form, or nullptr.
    explicit TCustomToolbar97(QWidget* parent);

    int FloatRightX() const { return floatRightX_; }
    void SetFloatRightX(int value);
    bool StrictOrder() const { return strictOrder_; }
    void SetStrictOrder(bool value);
    static QString Version();

    // A pair: topBottom shows in top and bottom docks and when floating,
    // leftRight in side docks; the other one is hidden.
    void AddSlaveControl(QWidget* topBottom, QWidget* leftRight);
    // The children in layout order.
    std::vector<QWidget*> OrderList();

    int GetDockedRowSize(TDockType dockType) override;
    QSize GetMinimumSize() override { return QSize(0, 0); }
    QSize LayoutContents(bool moveControls, TDockType dockType, TDock97* dock) override;
    void Loaded() override;
    void LoadExtraPositionValues(const TPositionReadIntFunc& readInt,
                                 const TPositionReadStringFunc& readString, void* extraData) override;
    void SaveExtraPositionValues(const TPositionWriteIntProc& writeInt,
                                 const TPositionWriteStringProc& writeString, void* extraData) override;

    // Floating sizes the toolbar can take (client sizes), with their wrap limits
    // (0 for the one-line size), from the widest to the narrowest.
    struct TFloatingSize {
        QSize Size;
        int WrapLimit;
    };
    std::vector<TFloatingSize> FloatingSizes();
    // Whether the last floating layout was vertical (separators draw across).
    bool FloatingVertical() const { return floatingVertical_; }
    // True when the toolbar lays out across a side dock or vertically floating.
    bool LaysOutVertically() const;

    void ResizeBegin(TSizeHandle handle) override;
    void ResizeTrack(QRect& rect, const QRect& original) override;
    void ResizeEnd(bool accepted) override;
    bool ConfineWhileSizing() const override { return false; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

  private:
    struct TLineBreak {
        int Top; // of the line that follows
        bool Blank;
    };
    struct TSlavePair {
        QPointer<QWidget> TopBottom;
        QPointer<QWidget> LeftRight;
    };
    struct TSizingState {
        TSizeHandle Handle;
        std::vector<QSize> WindowSizes; // sorted, widest (or tallest) first
        std::vector<int> WrapLimits;
        int Start = 0; // the size at the press
        int Current = 0;
        int SnapDistance = 12;
    };
    std::vector<QWidget*> LayoutControls(TDockType dockType) const;
    void CleanOrderList();

    int floatRightX_ = 0;
    bool strictOrder_ = false;
    bool floatingVertical_ = false;
    bool sizing_ = false;
    bool orderListDirty_ = false;
    std::vector<QPointer<QWidget>> orderList_;
    std::vector<TSlavePair> slaves_;
    std::vector<TLineBreak> lineBreaks_;
    std::unique_ptr<TSizingState> sizingState_;
};

class TToolbar97 : public TCustomToolbar97 {
  public:
    explicit TToolbar97(QWidget* parent) : TCustomToolbar97(parent) {}
};

class TToolbarSep97 : public QWidget {
  public:
    // Raises EInvalidOperation unless parent is a toolbar (or nullptr).
    explicit TToolbarSep97(QWidget* parent);
    void SetParent(QWidget* parent);

    int SizeHorz() const { return sizeHorz_; }
    void SetSizeHorz(int value);
    int SizeVert() const { return sizeVert_; }
    void SetSizeVert(int value);
    bool Blank() const { return blank_; }
    void SetBlank(bool value);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Rearrange();
    int sizeHorz_ = 6;
    int sizeVert_ = 6;
    bool blank_ = false;
};

} // namespace rvn
