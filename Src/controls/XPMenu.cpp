/*
 * Gives Qt's menus a flat look of their own through a proxy style laid over the application's
 * style. The first TXPMenu creates a manager that installs the style; when Qt measures or paints a
 * menu, the style asks the manager which skin serves the widget, turns Qt's option into a
 * TXPMenuItem and passes it to that skin, or falls through to the base style. A skin paints an
 * item off screen, step by step, and then copies it onto the menu. Colour setters just mark the
 * derived colours stale, and DrawColors rebuilds them at the next use. When the last skin goes,
 * the manager goes too and puts the old style back.
 */
#include "controls/XPMenu.h"

#include "controls/BitmapImage.h"
#include "engine/CommLib.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

namespace rvn {

namespace {

// The property that marks menus, items and windows the skin leaves alone.
constexpr char TagProperty[] = "Tag";
// Stands in for an icon that lists no sizes, as one drawn by a scalable engine may.
constexpr QSize DefaultIconSize(16, 16);
// What the system adds to the measured width of a menu bar item, room for its
// leading blank and the selection's shadow.
constexpr int MenuBarItemPadding = 12;
// What the system adds to the measured width of a popup item: the drawing puts
// the text 4 + 3 pixels and a blank further right than the measure counts, and
// an item without a shortcut needs room after its text.
constexpr int PopupItemPadding = 16;

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// The separator's line depends on this.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

int ClampByte(int value) {
    return std::clamp(value, 0, 255);
}

// A rectangle by its edges as GDI takes them: right and bottom exclusive.
struct TEdges {
    int l, t, r, b;
    int Width() const { return r - l; }
    int Height() const { return b - t; }
    // QRect::right() is left + width - 1, so the exclusive edges are taken from the width and
    // height: a rectangle at x = 4 that is 10 wide gives l = 4 and r = 14.
    static TEdges Of(const QRect& rect) {
        return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    }
};

// Empty or crossed edges paint nothing, so callers need not check them; Rectangle relies on this
// for the inside of a shape two pixels wide or less.
void Fill(QPainter& painter, int l, int t, int r, int b, const QColor& color) {
    if (r > l && b > t) painter.fillRect(QRect(l, t, r - l, b - t), color);
}

void Fill(QPainter& painter, const TEdges& e, const QColor& color) {
    Fill(painter, e.l, e.t, e.r, e.b, color);
}

// The outline of a rectangle, one pixel wide, inside its edges.
void Frame(QPainter& painter, const TEdges& e, const QColor& color) {
    // The strips share their corner pixels, which makes no difference as long as the colour is
    // opaque.
    Fill(painter, e.l, e.t, e.r, e.t + 1, color);
    Fill(painter, e.l, e.b - 1, e.r, e.b, color);
    Fill(painter, e.l, e.t, e.l + 1, e.b, color);
    Fill(painter, e.r - 1, e.t, e.r, e.b, color);
}

// GDI's Rectangle: the outline in the pen's colour around a filled inside.
void Rectangle(QPainter& painter, const TEdges& e, const QColor& pen, const QColor& brush) {
    Fill(painter, e.l + 1, e.t + 1, e.r - 1, e.b - 1, brush);
    Frame(painter, e, pen);
}

// GDI's MoveTo and LineTo along the points: each segment leaves out its end.
void PolyLine(QPainter& painter, std::initializer_list<QPoint> points, const QColor& color) {
    painter.save();
    painter.setPen(color);
    const QPoint* from = nullptr;
    for (const QPoint& to : points) {
        if (from) {
            int x = from->x(), y = from->y();
            const int dx = std::abs(to.x() - x), dy = -std::abs(to.y() - y);
            const int sx = x < to.x() ? 1 : -1, sy = y < to.y() ? 1 : -1;
            // Bresenham's line with dy kept negative, so that one error term serves both axes.
            // From (0, 0) to (3, 1) it draws (0, 0), (1, 0) and (2, 1) and stops before the end
            // point; two equal points draw nothing.
            int error = dx + dy;
            while (x != to.x() || y != to.y()) {
                painter.drawPoint(x, y);
                const int doubled = 2 * error;
                if (doubled >= dy) {
                    error += dy;
                    x += sx;
                }
                if (doubled <= dx) {
                    error += dx;
                    y += sy;
                }
            }
        }
        // The pointer stays good for the next turn because it refers to an element of the list,
        // which lives as long as the call.
        from = &to;
    }
    painter.restore();
}

void Ellipse(QPainter& painter, const TEdges& e, const QColor& pen, const QColor& brush) {
    painter.save();
    painter.setPen(pen);
    painter.setBrush(brush);
    // A pen one pixel wide strokes one pixel past the rectangle's right and bottom, so the size is
    // cut by one to keep the outline inside the exclusive edges. RoundRect does the same.
    painter.drawEllipse(QRect(e.l, e.t, e.Width() - 1, e.Height() - 1));
    painter.restore();
}

void RoundRect(QPainter& painter, const TEdges& e, const QColor& pen, const QColor& brush) {
    painter.save();
    painter.setPen(pen);
    painter.setBrush(brush);
    painter.drawRoundedRect(QRect(e.l, e.t, e.Width() - 1, e.Height() - 1), 3, 3);
    painter.restore();
}

bool HasSkipTag(const QObject* object) {
    // An object without the property gives an invalid QVariant, which reads as 0.
    return object && object->property(TagProperty).toInt() == XPMenuSkipTag;
}

QSize IconSizeOf(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? DefaultIconSize : sizes.first();
}

// The action an item option stands for, by its text.
const QAction* ActionOf(const QWidget* widget, const QStyleOptionMenuItem& option) {
    if (!widget || option.menuItemType == QStyleOptionMenuItem::Separator) return nullptr;
    // Qt's option carries no pointer to its action, so captions are compared, without the shortcut
    // that follows the tab. Of several actions with the same caption the first in the widget's
    // list is taken.
    const QString caption = option.text.section('\t', 0, 0);
    for (const QAction* action : widget->actions())
        if (!action->isSeparator() && action->text() == caption) return action;
    return nullptr;
}

// Finds the last visible action by walking back from the end, past hidden ones, and compares its
// place with the item's rectangle, since the option does not say which action it stands for.
bool IsLastTopItem(const QWidget* widget, const QRect& rect) {
    const auto* bar = qobject_cast<const QMenuBar*>(widget);
    if (!bar) return false;
    const QList<QAction*> actions = bar->actions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if ((*it)->isVisible()) return bar->actionGeometry(*it) == rect;
    return false;
}

// laidOut: the item's place in the bar is laid out (not while Qt measures it).
TXPMenuItem ItemOf(const QStyleOptionMenuItem& option, const QWidget* widget, bool topItem, bool laidOut) {
    TXPMenuItem item;
    const bool separator = option.menuItemType == QStyleOptionMenuItem::Separator;
    // A text of "&Open", a tab and "Ctrl+O" is split into caption and shortcut at the tab; without
    // a tab the shortcut is empty.
    item.Caption = separator ? QStringLiteral("-") : option.text.section('\t', 0, 0);
    item.ShortCut = separator ? QString() : option.text.section('\t', 1);
    if (!option.icon.isNull()) item.Icon = option.icon.pixmap(IconSizeOf(option.icon)).toImage();
    item.TopItem = topItem;
    item.LastTopItem = topItem && laidOut && IsLastTopItem(widget, option.rect);
    item.HasSubItems = option.menuItemType == QStyleOptionMenuItem::SubMenu;
    item.Enabled = option.state & QStyle::State_Enabled;
    item.Checked = option.checkType != QStyleOptionMenuItem::NotCheckable && option.checked;
    item.RadioItem = option.checkType == QStyleOptionMenuItem::Exclusive;
    item.Default = option.menuItemType == QStyleOptionMenuItem::DefaultItem;
    item.RightToLeft = option.direction == Qt::RightToLeft;
    // When no action matches, the item's font stays unset and ItemFont uses the skin's font alone.
    if (const QAction* action = ActionOf(widget, option)) item.Font = action->font();
    return item;
}

// The style through which the skin reaches Qt's menus.
class TXPMenuStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        if (type == CT_MenuItem || type == CT_MenuBarItem)
            if (const auto* menuItem = qstyleoption_cast<const QStyleOptionMenuItem*>(option))
                if (TXPMenu* skin = SkinOfItem(widget, *menuItem)) {
                    // The measure raises these values to what the item needs, so they start at 0;
                    // the size Qt proposes is not used for a skinned item.
                    int width = 0, height = 0;
                    skin->MeasureMenuItem(ItemOf(*menuItem, widget, type == CT_MenuBarItem, false), width,
                                          height);
                    return {width + (type == CT_MenuBarItem ? MenuBarItemPadding : PopupItemPadding), height};
                }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* menuItem = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (menuItem && (element == CE_MenuItem || element == CE_MenuBarItem))
            if (TXPMenu* skin = SkinOfItem(widget, *menuItem)) {
                const bool top = element == CE_MenuBarItem;
                // A bar item counts as selected when it is pressed or its menu is open, which Qt
                // reports as sunken. One that is selected without being sunken, as under the
                // pointer, is hot instead; popup items are never hot.
                const bool selected = top ? menuItem->state & State_Sunken : menuItem->state & State_Selected;
                const bool hot =
                    top && (menuItem->state & State_Selected) && !(menuItem->state & State_Sunken);
                painter->save();
                // DrawMenuItem copies a popup item from 4 pixels left of its rectangle, and
                // without this clip that strip would paint over the menu's edge. Intersecting
                // keeps the clip Qt has already set.
                painter->setClipRect(option->rect, Qt::IntersectClip);
                skin->DrawMenuItem(*painter, ItemOf(*menuItem, widget, top, true), option->rect, selected,
                                   hot);
                painter->restore();
                // The system draws a submenu's arrow over the item.
                if (!top && menuItem->menuItemType == QStyleOptionMenuItem::SubMenu) {
                    QStyleOption arrow(*option);
                    // The arrow is a square half as high as the item and centred in it: in an item
                    // 20 pixels high it is 10 pixels in size and starts 5 below the top.
                    const int size = option->rect.height() / 2;
                    arrow.rect =
                        QRect(option->rect.right() - size - 2, option->rect.top() + size / 2, size, size);
                    QProxyStyle::drawPrimitive(option->direction == Qt::RightToLeft ? PE_IndicatorArrowLeft
                                                                                    : PE_IndicatorArrowRight,
                                               &arrow, painter, widget);
                }
                return;
            }
        // The space the items leave free gets the same panel as the background, so the icon column
        // runs through it without a break.
        if (element == CE_MenuEmptyArea)
            if (TXPMenu* skin = Skin(widget)) return PaintPanel(*skin, *painter, option->rect, widget);
        // With DrawMenuBar off, the part of the bar beside its items is left to the base style.
        if (element == CE_MenuBarEmptyArea)
            if (TXPMenu* skin = Skin(widget); skin && skin->DrawMenuBar)
                return painter->fillRect(option->rect, skin->DrawColors().EffMenuBarColor);
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelMenu)
            if (TXPMenu* skin = Skin(widget)) return PaintPanel(*skin, *painter, option->rect, widget);
        if (element == PE_FrameMenu && qobject_cast<const QMenu*>(widget))
            if (TXPMenu* skin = Skin(widget)) {
                if (skin->FlatMenu)
                    return skin->DrawMenuWindowBorder(*painter, widget->size(),
                                                      option->direction == Qt::RightToLeft);
                // Without the flat border a popup still has its edge, so
                // that it stands out over a white list.
                return Frame(*painter, TEdges::Of(option->rect), skin->DrawColors().EffBorderColor);
            }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_MenuPanelWidth || metric == PM_MenuHMargin || metric == PM_MenuVMargin)
            if (TXPMenu* skin = Skin(widget); skin && qobject_cast<const QMenu*>(widget)) {
                // The items then start 1 + 2 = 3 pixels inside the window. DrawMenuWindowBorder
                // paints those 3 pixels at the left edge, so the two must change together.
                if (skin->FlatMenu) return metric == PM_MenuPanelWidth ? 1 : 2;
                // Room for the frame line, which the items never cover.
                if (metric == PM_MenuPanelWidth)
                    return std::max(1, QProxyStyle::pixelMetric(metric, option, widget));
            }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

  private:
    static TXPMenu* Skin(const QWidget* widget) {
        const TXPMenuManager* manager = TXPMenuManager::Instance();
        return manager ? manager->MenuFor(widget) : nullptr;
    }

    static TXPMenu* SkinOfItem(const QWidget* widget, const QStyleOptionMenuItem& option) {
        // Scrollers, tear-off handles, margins and empty areas are not items the skin can draw, so
        // they go to the base style.
        switch (option.menuItemType) {
        case QStyleOptionMenuItem::Normal:
        case QStyleOptionMenuItem::DefaultItem:
        case QStyleOptionMenuItem::Separator:
        case QStyleOptionMenuItem::SubMenu:
            break;
        default:
            return nullptr;
        }
        // A tag on an action leaves out that one item while the rest of its menu stays skinned.
        // ActionOf finds no action for a separator, so separators follow their menu.
        TXPMenu* skin = Skin(widget);
        return skin && !HasSkipTag(ActionOf(widget, option)) ? skin : nullptr;
    }

    // The popup's background: the item colour with the icon column beside
    // where the items begin.
    void PaintPanel(TXPMenu& skin, QPainter& painter, const QRect& rect, const QWidget* widget) const {
        const TXPDrawColors& colors = skin.DrawColors();
        painter.fillRect(rect, colors.EffColor);
        if (!qobject_cast<const QMenu*>(widget)) return;
        // The metrics come from the override above, the same that Qt lays the items out with,
        // which keeps the column in line with them.
        const int inset =
            pixelMetric(PM_MenuPanelWidth, nullptr, widget) + pixelMetric(PM_MenuHMargin, nullptr, widget);
        const QRect column =
            widget->layoutDirection() == Qt::RightToLeft
                ? QRect(widget->width() - inset - skin.IconWidth, 0, skin.IconWidth, widget->height())
                : QRect(inset, 0, skin.IconWidth, widget->height());
        // The column is worked out for the whole window, and the intersection limits it to the
        // part being painted.
        painter.fillRect(column.intersected(rect), colors.EffIconBackColor);
    }
};

// Register creates the manager for the first skin and Unregister deletes it after the last, so it
// is null while no skin exists.
TXPMenuManager* ManagerInstance = nullptr;

} // namespace

// Moves a channel towards 255 by a share of what is missing: 100 at 68 percent gains 105 (155 *
// 0.68, rounded) and becomes 205. Percentages above 100 count as 100, which gives white.
QColor LightenColor(const QColor& color, int percent) {
    const double p = std::min(percent, 100) / 100.0;
    const auto channel = [p](int value) { return ClampByte(value + RoundEven((255 - value) * p)); };
    return QColor(channel(color.red()), channel(color.green()), channel(color.blue()));
}

// Takes away a fixed amount, not a percentage, and 2 less from green: (200, 200, 200) darkened by
// 30 gives (170, 172, 170). Results stop at 0.
QColor DarkenColor(const QColor& color, int value) {
    return QColor(ClampByte(color.red() - value), ClampByte(color.green() - value + 2),
                  ClampByte(color.blue() - value));
}

QImage GrayBitmap(const QImage& image, int level) {
    return WithBitmapEffect(image, [level](TBitmap& bitmap) { MakeGrayedBitmap(bitmap, level, 0); });
}

QImage DimBitmap(const QImage& image, int percent) {
    return WithBitmapEffect(image, [percent](TBitmap& bitmap) { BrightenBitmap(bitmap, percent); });
}

// Searches row by row from the top left and ignores alpha, so the first match is the topmost one.
// Without a match the result is empty and the callers fall back on XPImageKeyColor.
std::optional<QPoint> FindColorPixel(const QImage& image, const QColor& color) {
    const QRgb wanted = color.rgb() & 0x00FFFFFFu;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0x00FFFFFFu) == wanted) return QPoint(x, y);
    return std::nullopt;
}

// Paints the image's shape in a single colour, as the shadow under a highlighted icon. The shape
// comes from the alpha channel if there is one; otherwise a pixel is opaque when it differs from
// the key colour. That colour is read from this image at the key position, so it still fits after
// an effect has changed the image's colours.
void DrawTransparentBitmap(const QImage& image, QPainter& painter, int x, int y, std::optional<QPoint> key,
                           const QColor& color) {
    const bool alpha = image.hasAlphaChannel();
    const QRgb keyColour =
        (key && image.valid(*key) ? image.pixel(*key) : XPImageKeyColor.rgb()) & 0x00FFFFFFu;
    QImage silhouette(image.size(), QImage::Format_ARGB32);
    for (int row = 0; row < image.height(); ++row)
        for (int column = 0; column < image.width(); ++column) {
            const QRgb pixel = image.pixel(column, row);
            const int opacity = alpha ? qAlpha(pixel) : ((pixel & 0x00FFFFFFu) != keyColour) * 255;
            silhouette.setPixel(column, row, qRgba(color.red(), color.green(), color.blue(), opacity));
        }
    painter.drawImage(x, y, silhouette);
}

// The owner is also the QObject parent and deletes the skin with itself. Registering the first
// skin installs the proxy style, so from here on menus can reach it.
TXPMenu::TXPMenu(QWidget* owner) : QObject(owner), owner_(owner), font_(QApplication::font("QMenu")) {
    TXPMenuManager::Register(this);
    SetupSystemColors();
}

TXPMenu::~TXPMenu() {
    TXPMenuManager::Unregister(this);
}

int TXPMenu::ScreenColorDepth() const {
    return GetScreenColorDepth();
}

// Several changes in a row cost a single rebuild, which happens when the colours are next asked
// for.
void TXPMenu::MarkColors() {
    colorsMarked_ = true;
}

// Menu bars are on screen already and must be repainted now; a popup picks up the new colours when
// it next paints.
void TXPMenu::ColorChanged() {
    MarkColors();
    if (owner_)
        for (QMenuBar* bar : owner_->findChildren<QMenuBar*>())
            bar->update();
}

void TXPMenu::SetColorProperty(TColor& field, const TColor& value) {
    field = value;
    ColorChanged();
}

void TXPMenu::SetFont(const QFont& font) {
    font_ = font;
    ColorChanged();
    // Unlike a colour, a font changes the size of the items, so a repaint is not enough and Qt has
    // to measure them again.
    if (active_ && owner_) Refresh(owner_);
}

void TXPMenu::SetFontColor(const TColor& color) {
    SetColorProperty(fontColor_, color);
}
void TXPMenu::SetColor(const TColor& color) {
    SetColorProperty(color_, color);
}
void TXPMenu::SetIconBackColor(const TColor& color) {
    SetColorProperty(iconBackColor_, color);
}
void TXPMenu::SetMenuBarColor(const TColor& color) {
    SetColorProperty(menuBarColor_, color);
}
void TXPMenu::SetSelectColor(const TColor& color) {
    SetColorProperty(selectColor_, color);
}
void TXPMenu::SetSelectBorderColor(const TColor& color) {
    SetColorProperty(selectBorderColor_, color);
}
void TXPMenu::SetSelectFontColor(const TColor& color) {
    SetColorProperty(selectFontColor_, color);
}
void TXPMenu::SetDisabledColor(const TColor& color) {
    SetColorProperty(disabledColor_, color);
}
void TXPMenu::SetSeparatorColor(const TColor& color) {
    SetColorProperty(separatorColor_, color);
}
void TXPMenu::SetCheckedColor(const TColor& color) {
    SetColorProperty(checkedColor_, color);
}

void TXPMenu::SetUseSystemColors(bool use) {
    useSystemColors_ = use;
    ColorChanged();
}

void TXPMenu::SetActive(bool active) {
    if (active_ == active) return;
    // This has to be set before Refresh: the style looks at Active() for each measurement, and a
    // menu measured against the old state would keep sizes that do not fit the way it is now
    // drawn.
    active_ = active;
    if (owner_) Refresh(owner_);
}

void TXPMenu::SkinComponent(QWidget* component) {
    if (active_ && component) Refresh(component);
}

// Makes Qt measure the menus again (their item sizes are cached) and repaint.
void TXPMenu::Refresh(QWidget* component) const {
    // A submenu can turn up both as a child of the component and through its action. The set makes
    // sure that it gets one event and that menus which lead back to each other do not keep the
    // loop going.
    std::set<QWidget*> done;
    std::vector<QWidget*> pending{component};
    for (QMenu* menu : component->findChildren<QMenu*>())
        pending.push_back(menu);
    for (QMenuBar* bar : component->findChildren<QMenuBar*>())
        pending.push_back(bar);
    while (!pending.empty()) {
        QWidget* widget = pending.back();
        pending.pop_back();
        if (!done.insert(widget).second) continue;
        // Following the actions also finds submenus whose parent is some other widget, which
        // findChildren does not return.
        for (const QAction* action : widget->actions())
            if (QMenu* sub = action->menu()) pending.push_back(sub);
        // Menus and menu bars drop their cached item sizes on a style change. sendEvent delivers
        // before it returns, so the event can live on the stack.
        QEvent change(QEvent::StyleChange);
        QApplication::sendEvent(widget, &change);
        widget->update();
    }
}

// Painting code gets its colours here and not from colors_, so a pending change is worked in
// first. The returned reference stays valid and shows later changes to colors_.
const TXPDrawColors& TXPMenu::DrawColors() {
    if (colorsMarked_) SetupSystemColors();
    return colors_;
}

void TXPMenu::SetupSystemColors() {
    const bool high = HighColor();
    const QColor face = SysColor(TSysColor::BtnFace);
    const QColor shadow = SysColor(TSysColor::BtnShadow);
    const QColor highlight = SysColor(TSysColor::Highlight);
    const QColor select = ColorToRGB(selectColor_);
    TXPDrawColors c;
    c.EffColor = ColorToRGB(color_);
    c.EffIconBackColor = ColorToRGB(iconBackColor_);
    c.EffSelectBorderColor = ColorToRGB(selectBorderColor_);
    c.EffSelectFontColor = ColorToRGB(selectFontColor_);
    c.EffMenuBarColor = ColorToRGB(menuBarColor_);
    c.EffDisabledColor = ColorToRGB(disabledColor_);
    c.EffCheckedColor = ColorToRGB(checkedColor_);
    c.EffSeparatorColor = ColorToRGB(separatorColor_);
    // UseDimColor counts in high colour alone: the selection is then lightened by 68 percent, a
    // check's fill by 80, and by 50 when its item is selected. Otherwise the set colour is used as
    // it is, or plain white and grey fills in low colour.
    const bool dim = high && UseDimColor;
    c.EffSelectColor = dim ? LightenColor(select, 68) : select;
    c.EffCheckFillColor = !high ? QColor(Qt::white) : dim ? LightenColor(select, 80) : select;
    c.EffCheckFillSelectedColor = !high ? QColor(192, 192, 192) : dim ? LightenColor(select, 50) : select;
    c.EffBorderColor = high ? DarkenColor(face, 90) : shadow;
    c.EffShadowColor = high ? DarkenColor(face, 76) : shadow;
    // From here the system's colours replace the configured ones. The border and shadow colours
    // above already come from the system, and selected text takes the skin's font colour.
    if (useSystemColors_) {
        c.EffSelectBorderColor = highlight;
        c.EffCheckedColor = highlight;
        c.EffMenuBarColor = face;
        if (high) {
            c.EffColor = LightenColor(face, 86);
            c.EffIconBackColor = LightenColor(face, 16);
            // A face colour of (192, 192, 192) lightens to exactly this value, as 63 * 0.16 rounds
            // to 10, and gets a paler column.
            if (c.EffIconBackColor == QColor(202, 202, 202)) c.EffIconBackColor = QColor(218, 218, 218);
            c.EffSelectColor = LightenColor(highlight, 68);
            // A navy highlight of (0, 0, 128) lightens to this value: 0 becomes 173, and 128 gains
            // 86 to become 214. It is replaced by a softer blue.
            if (c.EffSelectColor == QColor(173, 173, 214)) c.EffSelectColor = QColor(198, 211, 239);
            c.EffCheckFillColor = XPSelectedItemColor;
            c.EffCheckFillSelectedColor = QColor(255, 192, 111);
            c.EffDisabledColor = LightenColor(shadow, 10);
            c.EffSeparatorColor = LightenColor(shadow, 25);
        } else {
            c.EffColor = c.EffSelectColor = c.EffCheckFillColor = c.EffCheckFillSelectedColor = Qt::white;
            c.EffIconBackColor = face;
            c.EffDisabledColor = c.EffSeparatorColor = shadow;
        }
        c.EffSelectFontColor = ColorToRGB(fontColor_);
    }
    colors_ = c;
    colorsMarked_ = false;
}

// A bright background takes the skin's font colour and a dark one a very light shade of itself.
// (55, 55, 55) fails both tests, as 55 is neither above 150 nor above 200, and gives (235, 235,
// 235).
QColor TXPMenu::ContrastTextColor(const QColor& background) const {
    if ((background.red() + background.blue()) / 2 > 150 || background.green() > 200)
        return ColorToRGB(fontColor_);
    return LightenColor(background, 90);
}

// Raises width and height to what the item needs and never lowers them, except that a separator
// sets its height outright. The style adds the padding to the width afterwards.
void TXPMenu::MeasureMenuItem(const TXPMenuItem& item, int& width, int& height) const {
    const QFontMetrics metrics(ItemFont(item));
    QString text = item.IsSeparator() ? QString() : item.Caption;
    // The three letters stand for the gap between caption and shortcut; they are measured but
    // never drawn.
    if (!item.ShortCut.trimmed().isEmpty()) text = item.Caption + item.ShortCut + QStringLiteral("WWW");
    int w = metrics.horizontalAdvance(text) + 5;
    // The mark before the mnemonic letter is not drawn, so its width is taken off again.
    if (text.contains('&')) w -= metrics.horizontalAdvance('&');
    if (!item.TopItem && item.HasSubItems) w += 6;
    QSize icon = item.Icon.isNull() ? QSize(0, 0) : item.Icon.size();
    // A popup item reserves the icon column even without an icon, which lines up the texts of a
    // menu. A bar item pays just for an icon it has.
    if (!item.TopItem) icon.setWidth(std::max(icon.width(), IconWidth));
    width = std::max(width, w + icon.width());
    if (item.IsSeparator()) {
        height = 4;
        return;
    }
    const int textHeight = metrics.height();
    // With a text height of 16 the row wants 16 + 12 = 28 pixels, and an icon of 16 wants 22, so
    // the row becomes 28 high.
    height = std::max(height, std::max(textHeight + RoundEven(textHeight * 0.75), icon.height() + 6));
}

QFont TXPMenu::ItemFont(const TXPMenuItem& item) const {
    // What the action's font sets itself wins and the rest comes from the skin, so an action that
    // sets just bold is drawn bold in the skin's family and size.
    QFont font = item.Font.resolve(font_);
    // Every setting is the skin's or the item's: none left to the painter's device.
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

int TXPMenu::OwnerClientWidth() const {
    return owner_ ? owner_->width() : 0;
}

// Lightens the icon column's colour one pixel column at a time, from the side where the icons are:
// by 3 percent a step inside the column and 1 beyond it, up to 96. With an IconWidth of 24 the
// first pixel has level 1, the next 28 bring it to 85, and 11 more reach the limit.
void TXPMenu::DrawGradient(QPainter& painter, const QRect& rect, bool rightToLeft) {
    const TEdges r = TEdges::Of(rect);
    const QColor base = DrawColors().EffIconBackColor;
    int level = 0;
    for (int step = 0; step < r.Width(); ++step) {
        const int x = rightToLeft ? r.r - 1 - step : r.l + step;
        const bool inColumn =
            rightToLeft ? (x > r.r - IconWidth + 5 && x < r.r) : (x > r.l && x < r.l + IconWidth + 5);
        level = std::min(level + (inColumn ? 3 : 1), 96);
        Fill(painter, x, r.t, x + 1, r.b, LightenColor(base, level));
    }
}

void TXPMenu::DrawMenuItem(QPainter& target, const TXPMenuItem& item, const QRect& rect, bool selected,
                           bool hot) {
    const TXPDrawColors& c = DrawColors();
    const bool top = item.TopItem;
    const bool rtl = item.RightToLeft;
    const QFont font = ItemFont(item);
    // A menu bar item of a font above 8 points paints 6 pixels past its width
    // (its selection's shadow): that width is taken from its rectangle, which
    // the menu bar clips it to.
    const int grown = top && font_.pointSize() > 8 ? 6 : 0;
    // A bar item 60 pixels wide with a 9-point font has W = 54. The bitmap is still 60 wide, and
    // the background step widens R to that again.
    const int W = rect.width() - grown, H = rect.height();
    // 1. The off-screen item: a popup item reaches 4 pixels left of its rectangle.
    QImage bitmap(top ? W + grown : W + 4, H, QImage::Format_RGB32);
    bitmap.fill(top ? c.EffMenuBarColor : c.EffColor);
    QPainter p(&bitmap);
    p.setFont(font);
    // Coordinates are the bitmap's own from here on. A popup item starts at x = 4 because the
    // bitmap is copied 4 pixels further left at the end.
    TEdges R = top ? TEdges{0, 0, W, H} : TEdges{4, 0, W + 4, H + 1};
    // 3. The image.
    QImage icon;
    // KeyedIcon also stores the key colour's position in keyPosition_, which DrawItemIcon reads
    // further down, so it has to run first.
    if (!item.Icon.isNull()) icon = KeyedIcon(item.Icon);
    const int IW = IconWidth;
    const int iconWidth = icon.width();
    // 4. Icon column, 5. check box, 6. text rectangle.
    TEdges IR = rtl ? TEdges{R.r - IW, R.t, R.r, R.b} : TEdges{R.l, R.t, R.l + IW, R.b};
    // With an icon the box surrounds it. Without one it is 10 by 10 and centred, its right and
    // bottom edges filled in below: in a column 24 wide and 23 high at x = 4 it runs from (11, 6)
    // to (21, 16).
    TEdges CR = !icon.isNull() ? TEdges{IR.l + 1, IR.t + 2, IR.r - 3, IR.b - 2}
                               : TEdges{IR.l + (IR.Width() - 10) / 2, IR.t + (IR.Height() - 10) / 2, 0, 0};
    if (icon.isNull()) {
        CR.r = CR.l + 10;
        CR.b = CR.t + 10;
    }
    // For an icon wider than the column the box grows inwards, away from the column's outer edge,
    // until it is as wide as the icon.
    if (iconWidth > IW) {
        if (rtl)
            CR.l = CR.r - iconWidth;
        else
            CR.r = CR.l + iconWidth;
    }
    if (top) CR.t -= 1;
    TEdges TR = R;
    // The text starts after the column, or past an icon that sticks out of it: with R.l = 4, a
    // column of 24 and an icon of 32, the start at 28 lies before 36 and moves to 40.
    if (!rtl) {
        TR.l = top ? R.l + 4 : R.l + IW;
        if (TR.l < R.l + iconWidth) TR.l = R.l + iconWidth + 4;
    } else {
        TR.r = top ? R.r - 4 : R.r - IW;
        if (TR.r > R.r - iconWidth) TR.r = R.r - iconWidth - 8;
    }
    if (top) {
        // A bar item has no icon column, so the start worked out above is dropped and the text may
        // use the whole item.
        TR = R;
        if (!icon.isNull()) { // widened by 5 on the icon's side
            if (rtl)
                TR.r += 5;
            else
                TR.l -= 5;
        }
    }
    // 7. Background.
    if (top) {
        const QColor bar = DrawMenuBar ? ColorToRGB(menuBarColor_) : c.EffMenuBarColor;
        // c refers to colors_, so this also changes c. DrawTopMenuItem blends its shadow from
        // EffMenuBarColor and so matches the bar just painted.
        colors_.EffMenuBarColor = bar;
        Fill(p, R.l, R.t, R.r + grown, R.b, bar);
        // From here R includes the shadow's strip, and the frame of a hot item stops short of it
        // at R.r - 7.
        R.r += grown;
        if (DrawMenuBar && item.LastTopItem)
            Fill(p, rtl ? TEdges{3, R.t, R.r, R.b} : TEdges{R.l, R.t, OwnerClientWidth() + 5, R.b}, bar);
        else if (DrawMenuBar && rtl)
            Fill(p, R.l, R.t, R.r + 7, R.b, bar);
    } else if (Gradient && HighColor()) {
        DrawGradient(p, QRect(R.l, R.t, R.Width() + 2, R.Height()), rtl);
    } else {
        Fill(p, R.l - 4, R.t, R.r, R.b, c.EffColor);
        Fill(p, IR, c.EffIconBackColor);
    }
    // 8. Selection.
    bool highlighted = false;
    // A disabled popup item gets no rectangle but still counts as highlighted. That does no harm
    // to its icon, since DrawItemIcon checks for an enabled item as well.
    if (selected && DrawSelect) {
        if (top) {
            DrawTopMenuItem(p, QRect(R.l, R.t, R.Width(), R.Height()), rtl);
        } else if (item.Enabled) {
            const TEdges S{R.l, R.t + 1, R.r - (FlatMenu ? 1 : 0), R.b - 1};
            Rectangle(p, S, c.EffSelectBorderColor, XPSelectedItemColor);
        }
        highlighted = true;
    } else if (top && item.Enabled && hot) {
        Rectangle(p, TEdges{R.l, R.t + 1, R.r - 7, R.b}, c.EffSelectBorderColor, XPSelectedItemColor);
        highlighted = true;
    }
    // 9. Check mark, 10. icon.
    if (item.Checked)
        DrawCheckedItem(p, QRect(CR.l, CR.t, CR.Width(), CR.Height()), selected, !icon.isNull(), item.Enabled,
                        item.RadioItem);
    IR.t += 1;
    IR.b += 1;
    if (iconWidth > 0)
        DrawItemIcon(p, icon, QRect(IR.l, IR.t, IR.Width(), IR.Height()), selected || highlighted,
                     item.Enabled, item.Checked, top, rtl);
    // 11. Text, 12. separator.
    if (!item.IsSeparator()) {
        if (rtl)
            TR.r -= 3;
        else
            TR.l += 3;
        // Centres the text by hand, as it is drawn aligned to the top: in a rectangle 23 high a
        // font of height 16 starts 3 pixels down. p has had the item's font since it was set up.
        TR.t += (TR.Height() - p.fontMetrics().height()) / 2;
        DrawItemText(p, font, QStringLiteral(" ") + item.Caption, item.ShortCut,
                     QRect(TR.l, TR.t, TR.Width(), TR.Height()), selected, item.Enabled, item.Default, top,
                     rtl);
    } else {
        // A popup separator 4 pixels high has a text rectangle of 5, and its half, 2.5, rounds to
        // the even 2, so the line lies in the third row.
        const int y = TR.t + RoundEven(TR.Height() / 2.0);
        if (rtl)
            PolyLine(p, {{TR.l, y}, {TR.r - 7, y}}, c.EffSeparatorColor);
        else
            PolyLine(p, {{TR.l + 7, y}, {TR.r, y}}, c.EffSeparatorColor);
    }
    // 13. Onto the menu.
    p.end();
    // The painter has to be finished before the bitmap is copied. The shift of 4 undoes the
    // popup's offset, so x = 4 in the bitmap falls on the item's left edge.
    target.drawImage(top ? rect.topLeft() : rect.topLeft() - QPoint(4, 0), bitmap);
}

void TXPMenu::DrawTopMenuItem(QPainter& p, QRect rect, bool rightToLeft) {
    const TXPDrawColors& c = DrawColors();
    const TEdges R = TEdges::Of(rect);
    const int l = R.l, t = R.t, r = R.r, b = R.b;
    Fill(p, R, c.EffSelectColor);
    const QColor pen = c.EffSelectBorderColor;
    if (!rightToLeft && HighColor()) {
        // The outline has no bottom line, so the selected item stays open towards the menu below
        // it.
        PolyLine(p, {{l, b - 1}, {l, t}, {r - 8, t}, {r - 8, b}}, pen);
        const QColor M = c.EffMenuBarColor;
        // Each fill covers part of the one before, so their order makes the fade. Outwards from
        // the frame the lower rows end with two columns darkened by 100, two by 60, one by 30 and
        // two by 10.
        Fill(p, r - 7, t, r, b, DarkenColor(M, 10));
        Fill(p, r - 7, t + 3, r - 2, b, DarkenColor(M, 30));
        Fill(p, r - 7, t + 5, r - 3, b, DarkenColor(M, 60));
        Fill(p, r - 7, t + 6, r - 5, b, DarkenColor(M, 100));
        // The lines from here on go over the fills and shape the shadow's upper end: the bar's own
        // colour cuts the corner away, and the darker shades round off what is left.
        PolyLine(p, {{r - 5, t + 1}, {r - 1, t + 1}, {r - 1, t + 6}}, M);
        PolyLine(p, {{r - 3, t + 2}, {r - 2, t + 2}, {r - 2, t + 3}, {r - 3, t + 3}}, M);
        PolyLine(p, {{r - 6, t + 3}, {r - 3, t + 3}, {r - 3, t + 6}, {r - 4, t + 6}, {r - 4, t + 3}},
                 DarkenColor(M, 10));
        PolyLine(p, {{r - 5, t + 5}, {r - 4, t + 5}, {r - 4, t + 9}}, DarkenColor(M, 30));
        PolyLine(p, {{r - 6, t + 5}, {r - 6, t + 7}}, DarkenColor(M, 40));
    } else {
        // Right to left, or with few colours, the shadow is a plain strip 2 pixels wide. Its top 2
        // pixels are put back to the bar's colour, so it starts a little below the item.
        const QColor M0 = ColorToRGB(menuBarColor_);
        PolyLine(p, {{l, b - 1}, {l, t}, {r - 3, t}, {r - 3, b}}, pen);
        Fill(p, r - 2, t + 2, r, b, DarkenColor(M0, 70));
        Fill(p, r - 2, t, r, t + 2, M0);
    }
}

// Runs before the icon is drawn, so with an image the frame and its fill become the icon's
// background and no mark is needed. Without one the check mark or the radio dot is drawn here.
void TXPMenu::DrawCheckedItem(QPainter& p, QRect rect, bool selected, bool hasImage, bool enabled,
                              bool radio) {
    const TXPDrawColors& c = DrawColors();
    const TEdges CR = TEdges::Of(rect);
    const QColor pen = !enabled              ? c.EffDisabledColor
                       : (radio || hasImage) ? c.EffSelectBorderColor
                                             : c.EffCheckedColor;
    const QColor fill = !enabled   ? c.EffIconBackColor
                        : selected ? c.EffCheckFillSelectedColor
                                   : c.EffCheckFillColor;
    if (radio) {
        if (hasImage) {
            RoundRect(p, CR, pen, fill);
        } else {
            Ellipse(p, CR, pen, fill);
            Ellipse(p, TEdges{CR.l + 2, CR.t + 2, CR.r - 2, CR.b - 2}, XPRadioDotColor, XPRadioDotColor);
        }
        return;
    }
    if (hasImage) {
        Rectangle(p, CR, pen, fill);
        return;
    }
    // The frame goes one pixel beyond the box on each side, which makes 12 by 12 around a box of
    // 10.
    Rectangle(p, TEdges{CR.l - 1, CR.t - 1, CR.r + 1, CR.b + 1}, pen, fill);
    const QColor mark = enabled ? XPCheckMarkColor : c.EffDisabledColor;
    const int L = CR.l, T = CR.t, R = CR.r, B = CR.b;
    PolyLine(p, {{L + 1, T + 5}, {L + 4, B - 2}}, mark);
    PolyLine(p, {{L + 2, T + 5}, {L + 4, B - 3}}, mark);
    PolyLine(p, {{L + 2, T + 4}, {L + 5, B - 3}}, mark);
    // The long arm rises past the frame: in a box of 10 at the origin it runs from (4, 7) towards
    // (12, -1), and its last pixel, (11, 0), is one column right of the frame.
    PolyLine(p, {{L + 4, B - 3}, {R + 2, T - 1}}, mark);
    PolyLine(p, {{L + 4, B - 2}, {R - 2, T + 3}}, mark);
}

// Keeps the place of the key colour and not the colour itself, because dimming and graying change
// the colours but not the positions. An image with an alpha channel needs no key, and an old
// position is cleared.
QImage TXPMenu::KeyedIcon(const QImage& icon) {
    if (icon.hasAlphaChannel()) {
        keyPosition_.reset();
        return icon.convertToFormat(QImage::Format_ARGB32);
    }
    const QImage opaque = icon.convertToFormat(QImage::Format_RGB32);
    keyPosition_ = FindColorPixel(opaque, XPImageKeyColor);
    return opaque;
}

void TXPMenu::DrawItemIcon(QPainter& p, QImage icon, QRect rect, bool hot, bool enabled, bool checked,
                           bool topItem, bool rightToLeft) {
    const TEdges IR = TEdges::Of(rect);
    const int iw = icon.width();
    int x = rightToLeft ? IR.r - iw - 2 : IR.l + 2;
    // A narrow icon is centred and moved one pixel left: 16 pixels in a column of 24 start at 24 /
    // 2 - 8 - 1 = 3. Bar items replace this position further down.
    if (iw < IconWidth) x = IR.l + (IconWidth - iw) / 2 - 1;
    int y = IR.t + 3;
    if (topItem) x = rightToLeft ? IR.r - iw - 5 : IR.l + 1;
    // A highlighted popup icon rises one pixel up and left. Its shadow is drawn 2 pixels down and
    // right of that, so it shows 1 pixel off the icon's resting place. A checked popup icon stays
    // still in its box.
    if (hot && enabled) {
        if (topItem) {
            x -= 1;
            y -= 2;
        } else if (!checked) {
            x -= 1;
            y -= 1;
        }
    }
    // This must be asked before the effects run, because they add an alpha channel and a keyed
    // icon could no longer be told from one with real transparency.
    const bool keyed = !icon.hasAlphaChannel();
    if (enabled && !hot && !checked && HighColor()) icon = DimBitmap(icon, DimLevel);
    if (!enabled) icon = DimBitmap(GrayBitmap(icon, GrayLevel), 40);
    if (keyed) icon = icon.convertToFormat(QImage::Format_RGB32); // the effects add an opaque alpha
    // The shadow goes down first, so that the icon covers all but its edge.
    if (hot && enabled && !checked)
        DrawTransparentBitmap(icon, p, x + 2, y + 2, keyPosition_, DarkenColor(XPSelectedItemColor, 50));
    if (!keyed) return p.drawImage(x, y, icon);
    // The key colour is read after the effects, so that it follows them.
    const QRgb key = (keyPosition_ ? icon.pixel(*keyPosition_) : XPImageKeyColor.rgb()) & 0x00FFFFFFu;
    // The conversion gives the pixels an alpha channel; writing 0 to a pixel of the key colour
    // then makes it fully transparent.
    QImage transparent = icon.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < transparent.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(transparent.scanLine(row));
        for (int column = 0; column < transparent.width(); ++column)
            if ((line[column] & 0x00FFFFFFu) == key) line[column] = 0;
    }
    p.drawImage(x, y, transparent);
}

void TXPMenu::DrawItemText(QPainter& p, const QFont& font, const QString& text, const QString& shortCut,
                           QRect rect, bool selected, bool enabled, bool isDefault, bool topItem,
                           bool rightToLeft) {
    const TXPDrawColors& c = DrawColors();
    const TEdges TR = TEdges::Of(rect);
    p.setFont(font);
    // The later tests win: disabled beats selected, and on a selected bar item with system colours
    // the contrast colour beats both.
    QColor color = ColorToRGB(fontColor_);
    if (selected) color = c.EffSelectFontColor;
    if (!enabled) color = c.EffDisabledColor;
    if (selected && topItem && useSystemColors_) color = ContrastTextColor(c.EffIconBackColor);
    const int flags = Qt::TextShowMnemonic | Qt::TextExpandTabs | Qt::TextSingleLine | Qt::AlignTop |
                      (rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    const auto draw = [&](const TEdges& e, const QColor& colour, const QString& what, int alignment) {
        p.setPen(colour);
        p.drawText(QRect(e.l, e.t, e.Width(), e.Height()), alignment, what);
    };
    // A default item gets four darker copies of its text, each up to 2 pixels off, as a soft
    // shadow, and the text itself goes on top last.
    if (isDefault && enabled) {
        // The shadow is derived from the pixel under the text's corner, so it suits a gradient or
        // a selection as well. A device that is not an image, or a corner outside it, falls back
        // on the item colour.
        const auto* image = dynamic_cast<const QImage*>(p.device());
        const QColor under = image && image->valid(TR.l, TR.t) ? image->pixelColor(TR.l, TR.t) : c.EffColor;
        draw({TR.l + 1, TR.t, TR.r, TR.b}, DarkenColor(under, 30), text, flags);
        draw({TR.l + 1, TR.t + 2, TR.r + 1, TR.b}, DarkenColor(under, 30), text, flags);
        draw({TR.l, TR.t + 1, TR.r, TR.b}, DarkenColor(under, 40), text, flags);
        draw({TR.l + 1, TR.t + 1, TR.r + 1, TR.b}, DarkenColor(under, 60), text, flags);
    }
    draw(TR, color, text, flags);
    if (shortCut.isEmpty()) return;
    // The shortcut stands at the far end from the caption, 10 pixels in from the edge. It is drawn
    // without mnemonics, so an & in it shows as a character.
    const int shortCutFlags =
        Qt::TextSingleLine | Qt::AlignTop | (rightToLeft ? Qt::AlignLeft : Qt::AlignRight);
    draw(rightToLeft ? TEdges{TR.l + 10, TR.t, TR.r, TR.b} : TEdges{TR.l, TR.t, TR.r - 10, TR.b}, color,
         shortCut + QStringLiteral(" "), shortCutFlags);
}

// Joins two rectangles, each 2 pixels smaller than the window: one at the top left for the menu,
// one at the bottom right for its shadow. Left out are the 2 by 2 corners at the top right and
// bottom left, where a shadow cast down and right does not reach.
QRegion TXPMenu::MenuWindowRegion(const QSize& size) {
    const int w = size.width(), h = size.height();
    return QRegion(0, 0, w - 2, h - 2) + QRegion(2, 2, w - 2, h - 2);
}

void TXPMenu::DrawMenuWindowBorder(QPainter& p, const QSize& size, bool rightToLeft) {
    const TXPDrawColors& c = DrawColors();
    // The last 2 pixels at the right and bottom stay free for the shadow, so the border runs
    // around the smaller rectangle.
    TEdges R{0, 0, size.width() - 2, size.height() - 2};
    Frame(p, R, c.EffBorderColor);
    if (rightToLeft)
        PolyLine(p, {{R.r - 3, R.t + 2}, {R.r - 2, R.b - 1}}, c.EffIconBackColor);
    else
        Frame(p, TEdges{R.l + 1, R.t + 2, R.l + 3, R.b - 1}, c.EffIconBackColor);
    // Back at the full size, the two strips fill what MenuWindowRegion keeps outside the border;
    // they start 2 pixels in, as the region does.
    R.r += 2;
    R.b += 2;
    Fill(p, R.l + 2, R.b - 2, R.r, R.b, c.EffShadowColor);
    Fill(p, R.r - 2, R.t + 2, R.r, R.b, c.EffShadowColor);
}

TXPMenuManager* TXPMenuManager::Instance() {
    return ManagerInstance;
}

TXPMenuManager::TXPMenuManager() {
    // Without an application there is no style to wrap: the skins still register, but nothing is
    // drawn through them.
    if (!qApp) return;
    baseStyleName_ = QApplication::style()->name();
    // setStyle deletes the style in use, so the proxy cannot wrap that object and gets a new one
    // created from its name. The application owns the proxy, and the proxy owns its base.
    QApplication::setStyle(new TXPMenuStyle(QStyleFactory::create(baseStyleName_)));
    // A filter on the application object sees the events of the popups too, so they need no filter
    // of their own.
    qApp->installEventFilter(this);
}

TXPMenuManager::~TXPMenuManager() {
    if (!qApp) return;
    qApp->removeEventFilter(this);
    // A style that someone else has set in the meantime is left in place.
    if (dynamic_cast<TXPMenuStyle*>(QApplication::style())) QApplication::setStyle(baseStyleName_);
}

void TXPMenuManager::Register(TXPMenu* menu) {
    if (!ManagerInstance) ManagerInstance = new TXPMenuManager;
    // The order matters: MenuFor takes the first skin registered for windows that have none of
    // their own.
    ManagerInstance->menus_.push_back(menu);
}

void TXPMenuManager::Unregister(TXPMenu* menu) {
    if (!ManagerInstance) return;
    std::erase(ManagerInstance->menus_, menu);
    if (!ManagerInstance->menus_.empty()) return;
    delete ManagerInstance;
    ManagerInstance = nullptr;
}

TXPMenu* TXPMenuManager::MenuFor(const QWidget* menu) const {
    const bool isBar = qobject_cast<const QMenuBar*>(menu) != nullptr;
    if (menus_.empty() || (!isBar && !qobject_cast<const QMenu*>(menu))) return nullptr;
    // A popup is a window of its own: its form is the window it drops from.
    const QWidget* form = menu;
    while (form->parentWidget())
        form = form->parentWidget();
    form = form->window();
    const auto own = std::find_if(menus_.begin(), menus_.end(),
                                  [form](const TXPMenu* candidate) { return candidate->Owner() == form; });
    TXPMenu* skin = own != menus_.end() ? *own : menus_.front();
    // The choice is made before this test, so a form whose own skin is off gets no skin at all and
    // does not fall back on the first one.
    if (!skin->Active() || !(skin->XPControls & (isBar ? xcMainMenu : xcPopupMenu))) return nullptr;
    if (HasSkipTag(menu) || HasSkipTag(form)) return nullptr;
    return skin;
}

bool TXPMenuManager::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        if (watched == qApp)
            for (TXPMenu* menu : menus_)
                menu->MarkColors();
        break;
    case QEvent::Show:
    case QEvent::Resize:
        // The mask depends on the popup's size, so it is set when the popup shows and again when
        // it is resized.
        if (auto* popup = qobject_cast<QMenu*>(watched))
            if (TXPMenu* skin = MenuFor(popup); skin && skin->FlatMenu)
                popup->setMask(TXPMenu::MenuWindowRegion(popup->size()));
        break;
    case QEvent::Hide:
        // Without this a popup shown again after the flat look was turned off would still have its
        // corners cut.
        if (auto* popup = qobject_cast<QMenu*>(watched); popup && !popup->mask().isEmpty())
            popup->clearMask();
        break;
    default:
        break;
    }
    // The filter just watches, and the events go on to their receivers.
    return false;
}

} // namespace rvn
