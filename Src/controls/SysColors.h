#pragma once
// The system colours of the controls, taken from the application's palette by
// one fixed map, colours that may name one of them, and the screen's depth.

#include <QColor>
#include <QPalette>

#include <variant>

namespace rvn {

enum class TSysColor {
    BtnFace,         // face of buttons and bars
    BtnShadow,       // shaded edge of 3-D elements
    BtnHighlight,    // lit edge of 3-D elements
    BtnText,         // text on buttons
    Highlight,       // selected items
    HighlightText,   // text of selected items
    Window,          // background of lists and edits
    WindowText,      // text in lists and edits
    Menu,            // menu background
    MenuText,        // menu text
    GrayText,        // disabled text
    ActiveCaption,   // caption of the active window
    InactiveCaption, // caption of an inactive window
    InfoBk,          // tool tip background
    InfoText,        // tool tip text
};

// Where a system colour lives in a QPalette.
struct TPaletteSlot {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};
TPaletteSlot PaletteSlotOf(TSysColor color);

// The system colour's value in the palette (the application's by default).
QColor SysColor(TSysColor color);
QColor SysColor(TSysColor color, const QPalette& palette);

// A colour as properties hold it: a fixed value or a system colour that follows
// the palette.
class TColor {
  public:
    TColor(const QColor& rgb = Qt::black) : value_(rgb) {}
    TColor(TSysColor system) : value_(system) {}
    static TColor Rgb(int red, int green, int blue) { return TColor(QColor(red, green, blue)); }

    bool IsSystem() const { return std::holds_alternative<TSysColor>(value_); }
    bool operator==(const TColor& other) const = default;

  private:
    friend QColor ColorToRGB(const TColor& color, const QPalette& palette);
    std::variant<QColor, TSysColor> value_;
};

// The current value of a colour, system colours looked up in the palette.
QColor ColorToRGB(const TColor& color);
QColor ColorToRGB(const TColor& color, const QPalette& palette);

// Bits per pixel of the primary screen; 0 without a screen.
int GetScreenColorDepth();

} // namespace rvn
