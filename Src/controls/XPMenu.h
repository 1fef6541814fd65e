#pragma once
// The flat menu skin: a TXPMenu on a window measures and paints the items of
// its menu bar and popup menus (shaded icon column, highlighted selection,
// flat check marks and separators, dimmed and greyed icons). One
// application-wide TXPMenuManager installs the style that asks the right
// TXPMenu for every menu and passes everything through while none is active.

#include <QColor>
#include <QFlags>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <optional>
#include <vector>

#include "controls/SysColors.h"

class QPainter;
class QWidget;

namespace rvn {

enum TXPContainer : unsigned {
    xccForm = 1u << 0,
    xccFrame = 1u << 1,
    xccToolbar = 1u << 2,
    xccCoolbar = 1u << 3,
    xccControlbar = 1u << 4,
    xccPanel = 1u << 5,
    xccScrollBox = 1u << 6,
    xccGroupBox = 1u << 7,
    xccTabSheet = 1u << 8,
    xccPageScroller = 1u << 9,
};
Q_DECLARE_FLAGS(TXPContainers, TXPContainer)
Q_DECLARE_OPERATORS_FOR_FLAGS(TXPContainers)
constexpr TXPContainers AllXPContainers = TXPContainers::fromInt((1u << 10) - 1);

// The skin paints menus only: of these flags xcMainMenu and xcPopupMenu are
// read; the others, and TXPContainers, are accepted and ignored on Linux.
enum TXPControl : unsigned {
    xcMainMenu = 1u << 0,
    xcPopupMenu = 1u << 1,
    xcToolbar = 1u << 2,
    xcControlbar = 1u << 3,
    xcCombo = 1u << 4,
    xcListBox = 1u << 5,
    xcEdit = 1u << 6,
    xcMaskEdit = 1u << 7,
    xcMemo = 1u << 8,
    xcRichEdit = 1u << 9,
    xcMiscEdit = 1u << 10,
    xcCheckBox = 1u << 11,
    xcRadioButton = 1u << 12,
    xcButton = 1u << 13,
    xcBitBtn = 1u << 14,
    xcSpeedButton = 1u << 15,
    xcUpDown = 1u << 16,
    xcPanel = 1u << 17,
    xcGroupBox = 1u << 18,
    xcTreeView = 1u << 19,
    xcListView = 1u << 20,
    xcProgressBar = 1u << 21,
    xcHotKey = 1u << 22,
};
Q_DECLARE_FLAGS(TXPControls, TXPControl)
Q_DECLARE_OPERATORS_FOR_FLAGS(TXPControls)
constexpr TXPControls AllXPControls = TXPControls::fromInt((1u << 23) - 1);

// A menu, menu item or window whose dynamic property "Tag" is this is left alone.
constexpr int XPMenuSkipTag = 999;

// Fixed colours of the skin's marks.
inline const QColor XPSelectedItemColor(255, 238, 194);
inline const QColor XPCheckMarkColor(0, 128, 255);
inline const QColor XPRadioDotColor(49, 105, 198);
inline const QColor XPImageKeyColor(255, 0, 255);

// Each channel v becomes v + (255 - v) × percent / 100, rounded to the nearest
// integer with halves to even; percent at most 100.
QColor LightenColor(const QColor& color, int percent);
// Red and blue lose value, green loses value - 2; each limited to 0..255.
QColor DarkenColor(const QColor& color, int value);
// Grey (R + G + B) / 3 + level, at most 240; alpha kept.
QImage GrayBitmap(const QImage& image, int level);
// Each channel blended percent toward white; alpha kept.
QImage DimBitmap(const QImage& image, int percent);
// The first pixel of that colour, rows from the top, each from the left.
std::optional<QPoint> FindColorPixel(const QImage& image, const QColor& color);
// Paints the silhouette of the image at (x, y) in color: every pixel that is
// not transparent (an image with alpha) or whose colour differs from the key
// colour (the colour at key, magenta without one).
void DrawTransparentBitmap(const QImage& image, QPainter& painter, int x, int y, std::optional<QPoint> key,
                           const QColor& color);

// One menu item as the skin measures and paints it.
struct TXPMenuItem {
    QString Caption{}; // "-" for a separator; "&" marks the mnemonic
    QString ShortCut{};
    QImage Icon{}; // null without an image
    bool TopItem = false;
    bool LastTopItem = false; // the menu bar's last item
    bool HasSubItems = false;
    bool Enabled = true;
    bool Checked = false;
    bool RadioItem = false;
    bool Default = false;
    bool RightToLeft = false;
    // The item's own font settings (a bold default profile, say): what it sets
    // replaces the skin's font, the rest is the skin's.
    QFont Font{};
    bool IsSeparator() const { return Caption == QLatin1String("-"); }
};

// The colours all painting uses, computed by SetupSystemColors.
struct TXPDrawColors {
    QColor EffColor;
    QColor EffIconBackColor;
    QColor EffSelectColor;
    QColor EffCheckFillColor;
    QColor EffCheckFillSelectedColor;
    QColor EffSelectBorderColor;
    QColor EffSelectFontColor;
    QColor EffCheckedColor;
    QColor EffMenuBarColor;
    QColor EffDisabledColor;
    QColor EffSeparatorColor;
    QColor EffBorderColor;
    QColor EffShadowColor;
};

class TXPMenu : public QObject {
    Q_OBJECT

  public:
    // owner: the window whose menus the component skins.
    explicit TXPMenu(QWidget* owner);
    ~TXPMenu() override;

    QWidget* Owner() const { return owner_; }

    int DimLevel = 30;
    int GrayLevel = 10;
    int IconWidth = 24;
    bool DrawSelect = true;
    bool UseDimColor = false;
    bool OverrideOwnerDraw = false; // Qt draws every item through the style
    bool Gradient = false;
    bool FlatMenu = false;
    bool DrawMenuBar = false;
    bool AutoDetect = false; // an inserted item changes nothing
    bool DisableSubclassing = false;
    TXPContainers XPContainers = AllXPContainers;
    TXPControls XPControls = AllXPControls;

    const QFont& Font() const { return font_; }
    void SetFont(const QFont& font);
    // The colour of the font's text.
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(const TColor& color);

    TColor Color() const { return color_; }
    void SetColor(const TColor& color);
    TColor IconBackColor() const { return iconBackColor_; }
    void SetIconBackColor(const TColor& color);
    TColor MenuBarColor() const { return menuBarColor_; }
    void SetMenuBarColor(const TColor& color);
    TColor SelectColor() const { return selectColor_; }
    void SetSelectColor(const TColor& color);
    TColor SelectBorderColor() const { return selectBorderColor_; }
    void SetSelectBorderColor(const TColor& color);
    TColor SelectFontColor() const { return selectFontColor_; }
    void SetSelectFontColor(const TColor& color);
    TColor DisabledColor() const { return disabledColor_; }
    void SetDisabledColor(const TColor& color);
    TColor SeparatorColor() const { return separatorColor_; }
    void SetSeparatorColor(const TColor& color);
    TColor CheckedColor() const { return checkedColor_; }
    void SetCheckedColor(const TColor& color);
    bool UseSystemColors() const { return useSystemColors_; }
    void SetUseSystemColors(bool use);

    bool Active() const { return active_; }
    // Switches the skin on or off for every menu of the owner and redraws them.
    void SetActive(bool active);
    // Applies the skin again to one menu (and its submenus) whose items were
    // rebuilt; nothing while the skin is off.
    void SkinComponent(QWidget* component);

    // The drawing colours, recomputed first when something marked them.
    const TXPDrawColors& DrawColors();
    void SetupSystemColors();
    // Marks the drawing colours for recomputation before the next item.
    void MarkColors();
    bool ColorsMarked() const { return colorsMarked_; }

    // The item's size: width and height are raised to what it needs.
    void MeasureMenuItem(const TXPMenuItem& item, int& width, int& height) const;
    // Paints the item into rect (the item's rectangle in the menu).
    void DrawMenuItem(QPainter& painter, const TXPMenuItem& item, const QRect& rect, bool selected, bool hot);
    // The selection of a menu bar item: a frame open at the bottom with a
    // shadow at its right; edges as GDI's (right and bottom exclusive).
    void DrawTopMenuItem(QPainter& painter, QRect r, bool rightToLeft);
    void DrawCheckedItem(QPainter& painter, QRect cr, bool selected, bool hasImage, bool enabled, bool radio);
    void DrawItemIcon(QPainter& painter, QImage icon, QRect ir, bool hot, bool enabled, bool checked,
                      bool topItem, bool rightToLeft);
    void DrawItemText(QPainter& painter, const QFont& font, const QString& text, const QString& shortCut,
                      QRect tr, bool selected, bool enabled, bool isDefault, bool topItem, bool rightToLeft);
    // The font an item is measured and painted in.
    QFont ItemFont(const TXPMenuItem& item) const;
    // The flat border and shadow of a popup menu window of that size.
    void DrawMenuWindowBorder(QPainter& painter, const QSize& size, bool rightToLeft);
    // The window's shape with FlatMenu: the corners at top right and bottom
    // left lose 2 × 2 pixels.
    static QRegion MenuWindowRegion(const QSize& size);
    QColor ContrastTextColor(const QColor& background) const;
    // Where the key colour was found in the last image taken without alpha.
    std::optional<QPoint> KeyPosition() const { return keyPosition_; }

  protected:
    // Bits per pixel of the display; below 16 the skin uses fewer colours.
    virtual int ScreenColorDepth() const;

  private:
    bool HighColor() const { return ScreenColorDepth() >= 16; }
    void ColorChanged();
    void Refresh(QWidget* component) const;
    void SetColorProperty(TColor& field, const TColor& value);
    void DrawSelection(QPainter& painter, const QRect& r);
    void DrawGradient(QPainter& painter, const QRect& r, bool rightToLeft);
    int OwnerClientWidth() const;
    QImage KeyedIcon(const QImage& icon);

    QPointer<QWidget> owner_;
    QFont font_;
    TColor fontColor_ = TSysColor::MenuText;
    TColor color_ = TSysColor::BtnFace;
    TColor iconBackColor_ = TSysColor::BtnFace;
    TColor menuBarColor_ = TSysColor::BtnFace;
    TColor selectColor_ = TSysColor::Highlight;
    TColor selectBorderColor_ = TSysColor::Highlight;
    TColor selectFontColor_ = TSysColor::MenuText;
    TColor disabledColor_ = TSysColor::InactiveCaption;
    TColor separatorColor_ = TSysColor::BtnFace;
    TColor checkedColor_ = TSysColor::Highlight;
    bool useSystemColors_ = true;
    bool active_ = false;
    bool colorsMarked_ = true;
    TXPDrawColors colors_;
    std::optional<QPoint> keyPosition_;
};

// The application-wide part of the skin: the active components and the style
// through which Qt measures and paints every menu.
class TXPMenuManager : public QObject {
    Q_OBJECT

  public:
    // The manager while any TXPMenu exists, else null.
    static TXPMenuManager* Instance();

    // The component that skins this menu or menu bar: the one of its window
    // (or of the window it drops from), else the first registered; null when
    // that one is off, the kind of menu is not among its XPControls, or the
    // menu or its window has Tag 999.
    TXPMenu* MenuFor(const QWidget* menu) const;
    const std::vector<TXPMenu*>& Menus() const { return menus_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class TXPMenu;
    TXPMenuManager();
    ~TXPMenuManager() override;
    static void Register(TXPMenu* menu);
    static void Unregister(TXPMenu* menu);

    std::vector<TXPMenu*> menus_;
    QString baseStyleName_;
};

} // namespace rvn
