#pragma once
// The interface font: the system's general font, at most 9 points, which the
// windows and dialogs take as their default font.

#include <QFont>

namespace rvn {

constexpr qreal UiFontMaxPoints = 9;

// font capped at UiFontMaxPoints; a font sized in pixels is first given its
// size in points at logicalDpi, so that the cap applies to it too.
QFont CappedUiFont(QFont font, qreal logicalDpi);

// The interface font. Made from the system's general font the first time it is
// asked for (a QGuiApplication must exist then); its point size is above 0.
const QFont& GetUiMessageFont();

// Makes the interface font the application's default font, so that every
// widget made afterwards starts from it. Run once the QApplication exists.
void InitUiFont();

} // namespace rvn
