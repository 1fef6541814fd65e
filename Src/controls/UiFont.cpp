/*
 * Turns the system's general font into the interface font: its size is brought to points and
 * capped, and the result is built once and kept for the application's default.
 */
#include "controls/UiFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace rvn {

namespace {

constexpr qreal PointsPerInch = 72;
constexpr qreal DefaultLogicalDpi = 96;

qreal PrimaryLogicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : DefaultLogicalDpi;
}

} // namespace

QFont CappedUiFont(QFont font, qreal logicalDpi) {
    qreal points = font.pointSizeF();
    // Qt gives -1 as the point size of a font sized in pixels; 16 pixels at 96 dpi become 12
    // points, which the clamp cuts to 9.
    if (points <= 0 && font.pixelSize() > 0)
        points = font.pixelSize() * PointsPerInch / (logicalDpi > 0 ? logicalDpi : DefaultLogicalDpi);
    if (points <= 0) points = UiFontMaxPoints;
    font.setPointSizeF(std::clamp(points, qreal(1), UiFontMaxPoints));
    return font;
}

const QFont& GetUiMessageFont() {
    static const QFont font =
        CappedUiFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), PrimaryLogicalDpi());
    return font;
}

void InitUiFont() {
    QGuiApplication::setFont(GetUiMessageFont());
}

} // namespace rvn
