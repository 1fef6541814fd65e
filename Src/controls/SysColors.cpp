/*
 * Turns colour names into colours in two steps: PaletteSlotOf picks a palette group and role, and
 * SysColor reads that slot. ColorToRGB sends named colours the same way and returns fixed ones as
 * they are. The overloads without a palette read the application's palette at the time of the
 * call, so a palette change shows at the next lookup.
 */
#include "controls/SysColors.h"

#include <QGuiApplication>
#include <QScreen>

namespace rvn {

TPaletteSlot PaletteSlotOf(TSysColor color) {
    switch (color) {
    case TSysColor::BtnFace:
        return {QPalette::Active, QPalette::Button};
    case TSysColor::BtnShadow:
        return {QPalette::Active, QPalette::Dark};
    case TSysColor::BtnHighlight:
        return {QPalette::Active, QPalette::Light};
    case TSysColor::BtnText:
        return {QPalette::Active, QPalette::ButtonText};
    case TSysColor::Highlight:
        return {QPalette::Active, QPalette::Highlight};
    case TSysColor::HighlightText:
        return {QPalette::Active, QPalette::HighlightedText};
    case TSysColor::Window:
        return {QPalette::Active, QPalette::Base};
    case TSysColor::WindowText:
        return {QPalette::Active, QPalette::Text};
    case TSysColor::Menu:
        return {QPalette::Active, QPalette::Window};
    case TSysColor::MenuText:
        return {QPalette::Active, QPalette::WindowText};
    // Shares its role with WindowText and differs by the group alone; no other entry uses the
    // Disabled group.
    case TSysColor::GrayText:
        return {QPalette::Disabled, QPalette::Text};
    case TSysColor::ActiveCaption:
        return {QPalette::Active, QPalette::Highlight};
    case TSysColor::InactiveCaption:
        return {QPalette::Inactive, QPalette::Highlight};
    case TSysColor::InfoBk:
        return {QPalette::Active, QPalette::ToolTipBase};
    case TSysColor::InfoText:
        return {QPalette::Active, QPalette::ToolTipText};
    }
    // Reached only by a value outside the enumeration, which then gets the slot of BtnFace.
    return {QPalette::Active, QPalette::Button};
}

QColor SysColor(TSysColor color, const QPalette& palette) {
    const TPaletteSlot slot = PaletteSlotOf(color);
    return palette.color(slot.Group, slot.Role);
}

QColor SysColor(TSysColor color) {
    return SysColor(color, QGuiApplication::palette());
}

QColor ColorToRGB(const TColor& color, const QPalette& palette) {
    if (const auto* system = std::get_if<TSysColor>(&color.value_)) return SysColor(*system, palette);
    return std::get<QColor>(color.value_);
}

QColor ColorToRGB(const TColor& color) {
    return ColorToRGB(color, QGuiApplication::palette());
}

int GetScreenColorDepth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 0;
}

} // namespace rvn
