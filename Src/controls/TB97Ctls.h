#pragma once
// Toolbar buttons: flat until the mouse is over them, down in groups, repeating
// while held, dropping a menu from the whole button or its arrow part; actions
// that drive them; and the shared lists of the glyph images of their states.

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <bitset>
#include <functional>
#include <memory>
#include <vector>

#include "controls/ImageList.h"
#include "controls/TB97.h"

namespace rvn {

// An action of the program: a QAction with the image and help it stands for.
class TAction : public QAction {
  public:
    using QAction::QAction;
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int value);
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int value);

  private:
    int imageIndex_ = -1;
    int helpContext_ = 0;
};

enum TButtonDisplayMode { dmBoth, dmGlyphOnly, dmTextOnly };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState97 { bsUp, bsDisabled, bsDown, bsExclusive, bsMouseIn };
using TNumGlyphs97 = int;
using TButtonDropdownEvent = std::function<void(QObject* sender, bool& showMenu, bool& removeClicks)>;

// An image list whose slots are handed out and given back.
class TGlyphList {
  public:
    TGlyphList(int width, int height) : width_(width), height_(height) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Both must be at least the list's size ("Invalid image size"); returns the slot.
    int AddMasked(const QImage& image, const QImage& mask);
    void Delete(int index);
    const QImage& Image(int index) const { return images_.at(index); }
    int Count() const { return count_; }

  private:
    int width_;
    int height_;
    std::vector<QImage> images_;
    std::vector<bool> used_;
    int count_ = 0;
};

// The glyph lists shared by all buttons, one per image size.
class TGlyphCache {
  public:
    TGlyphList* GetList(int width, int height);
    // Frees the list once none of its slots is used.
    void ReturnList(TGlyphList* list);
    int ListCount() const { return static_cast<int>(lists_.size()); }

  private:
    std::vector<std::unique_ptr<TGlyphList>> lists_;
};
TGlyphCache& GlyphCache();

// A button's glyph: a bitmap strip (with an optional mask) or an image of an
// image list, and the images of each state made from it on demand.
class TButtonGlyph {
  public:
    ~TButtonGlyph();
    const QImage& Glyph() const { return glyph_; }
    void SetGlyph(const QImage& value);
    const QImage& GlyphMask() const { return glyphMask_; }
    void SetGlyphMask(const QImage& value);
    TImageList* Images() const { return images_; }
    void SetImages(TImageList* value);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int value);
    TNumGlyphs97 NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(TNumGlyphs97 value);
    bool OldDisabledStyle() const { return oldDisabledStyle_; }
    void SetOldDisabledStyle(bool value);
    // The image of a state (null when there is no glyph).
    QImage StateImage(TButtonState97 state);
    QSize Size() const;
    std::function<void()> OnChange;

  private:
    void Invalidate();
    QImage MakeStateImage(TButtonState97 state) const;
    QImage glyph_;
    QImage glyphMask_;
    QPointer<TImageList> images_;
    QMetaObject::Connection imagesLink_;
    int imageIndex_ = -1;
    TNumGlyphs97 numGlyphs_ = 1;
    bool oldDisabledStyle_ = false;
    TGlyphList* list_ = nullptr;
    int slots_[5] = {-1, -1, -1, -1, -1};
};

class TToolbarButton97;

// Ties a button to an action: caption, enabled state, hint, visibility and
// click, and the action's Checked (to Down), HelpContext and ImageIndex.
class TToolbarButton97ActionLink {
  public:
    TToolbarButton97ActionLink(TToolbarButton97* client, TAction* action);
    ~TToolbarButton97ActionLink();
    TToolbarButton97ActionLink(const TToolbarButton97ActionLink&) = delete;
    TToolbarButton97ActionLink& operator=(const TToolbarButton97ActionLink&) = delete;

    TAction* Action() const { return action_; }
    // Whether the button's value is the action's (and so comes from it).
    bool IsCheckedLinked() const;
    bool IsHelpContextLinked() const;
    bool IsImageIndexLinked() const;
    // Takes the action's values; with checkDefaults only where the button
    // still has its own defaults.
    void Update(bool checkDefaults);
    void Execute();

  private:
    TToolbarButton97* client_;
    QPointer<TAction> action_;
    QMetaObject::Connection changed_;
};

class TToolbarButton97 : public QWidget {
  public:
    explicit TToolbarButton97(QWidget* parent = nullptr);
    ~TToolbarButton97() override;

    TAction* Action() const { return actionLink_ ? actionLink_->Action() : nullptr; }
    void SetAction(TAction* action);
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment value);
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool value);
    // Esc clicks a Cancel button, Enter a Default one, while its window is active.
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    QColor Color() const { return color_; }
    void SetColor(const QColor& value);
    bool Default() const { return default_; }
    void SetDefault(bool value);
    TButtonDisplayMode DisplayMode() const { return displayMode_; }
    void SetDisplayMode(TButtonDisplayMode value);
    bool Down() const { return down_; }
    void SetDown(bool value);
    bool DropdownAlways() const { return dropdownAlways_; }
    void SetDropdownAlways(bool value);
    bool DropdownArrow() const { return dropdownArrow_; }
    void SetDropdownArrow(bool value);
    int DropdownArrowWidth() const { return dropdownArrowWidth_; }
    void SetDropdownArrowWidth(int value);
    bool DropdownCombo() const { return dropdownCombo_; }
    void SetDropdownCombo(bool value);
    QMenu* DropdownMenu() const { return dropdownMenu_; }
    void SetDropdownMenu(QMenu* value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    const QImage& Glyph() const { return glyph_.Glyph(); }
    void SetGlyph(const QImage& value);
    const QImage& GlyphMask() const { return glyph_.GlyphMask(); }
    void SetGlyphMask(const QImage& value) { glyph_.SetGlyphMask(value); }
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int value);
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int value) { helpContext_ = value; }
    bool HighlightWhenDown() const { return highlightWhenDown_; }
    void SetHighlightWhenDown(bool value);
    int ImageIndex() const { return glyph_.ImageIndex(); }
    void SetImageIndex(int value) { glyph_.SetImageIndex(value); }
    TImageList* Images() const { return glyph_.Images(); }
    void SetImages(TImageList* value) { glyph_.SetImages(value); }
    TButtonLayout Layout() const { return layout_; }
    void SetLayout(TButtonLayout value);
    int Margin() const { return margin_; }
    void SetMargin(int value);
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }
    bool NoBorder() const { return noBorder_; }
    void SetNoBorder(bool value);
    TNumGlyphs97 NumGlyphs() const { return glyph_.NumGlyphs(); }
    void SetNumGlyphs(TNumGlyphs97 value) { glyph_.SetNumGlyphs(value); }
    bool OldDisabledStyle() const { return glyph_.OldDisabledStyle(); }
    void SetOldDisabledStyle(bool value) { glyph_.SetOldDisabledStyle(value); }
    bool Opaque() const { return opaque_; }
    void SetOpaque(bool value);
    bool Repeating() const { return repeating_; }
    void SetRepeating(bool value) { repeating_ = value; }
    int RepeatDelay() const { return repeatDelay_; }
    void SetRepeatDelay(int value) { repeatDelay_ = value; }
    int RepeatInterval() const { return repeatInterval_; }
    void SetRepeatInterval(int value) { repeatInterval_ = value; }
    bool ShowBorderWhenInactive() const { return showBorderWhenInactive_; }
    void SetShowBorderWhenInactive(bool value);
    int Spacing() const { return spacing_; }
    void SetSpacing(int value);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);
    static QString Version();

    TButtonState97 State() const { return state_; }
    bool MouseInControl() const { return mouseInControl_; }
    bool MenuIsDown() const { return menuIsDown_; }
    bool UsesDropdown() const { return dropdownMenu_ || dropdownAlways_; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TButtonDropdownEvent OnDropdown;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseExit;

    // Runs the button's click as a release over it does.
    void Click();
    QSize sizeHint() const override { return QSize(23, 22); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void MouseEntered();
    void MouseLeft();
    void UpdateTracking();
    void Redraw();
    void UpdateShortcuts();
    bool CanTakeKeys() const;
    void RaiseOthersInGroup();
    bool InArrowPart(int x) const;
    void ShowDropdown();
    void RepeatTimerFired();
    TButtonState97 RestingState() const;

    std::unique_ptr<TToolbarButton97ActionLink> actionLink_;
    std::vector<std::unique_ptr<QShortcut>> shortcuts_;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    bool allowAllUp_ = false;
    bool cancel_ = false;
    QString caption_;
    QColor color_;
    bool default_ = false;
    TButtonDisplayMode displayMode_ = dmBoth;
    bool down_ = false;
    bool dropdownAlways_ = false;
    bool dropdownArrow_ = true;
    int dropdownArrowWidth_ = 9;
    bool dropdownCombo_ = false;
    QPointer<QMenu> dropdownMenu_;
    bool flat_ = true;
    TButtonGlyph glyph_;
    int groupIndex_ = 0;
    int helpContext_ = 0;
    bool highlightWhenDown_ = true;
    TButtonLayout layout_ = blGlyphLeft;
    int margin_ = -1;
    int modalResult_ = 0;
    bool noBorder_ = false;
    bool opaque_ = true;
    bool repeating_ = false;
    int repeatDelay_ = 400;
    int repeatInterval_ = 100;
    bool showBorderWhenInactive_ = false;
    int spacing_ = 4;
    bool wordWrap_ = false;

    TButtonState97 state_ = bsUp;
    bool mouseInControl_ = false;
    bool dragging_ = false;
    bool menuIsDown_ = false;
    bool inClick_ = false;
    bool pressedInArrow_ = false;
    std::unique_ptr<QTimer> repeatTimer_;
};

// The 8 by 8 checkerboard of button face and highlight a down button shows.
QImage HighlightPattern(const QColor& face, const QColor& highlight);

} // namespace rvn
