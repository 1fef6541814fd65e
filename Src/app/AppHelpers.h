#pragma once
// Small helpers shared by the windows' sources.

#include "controls/ControlNames.h"

#include <QString>

#include <string>

namespace rvn {

inline QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace rvn
