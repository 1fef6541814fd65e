#pragma once
// Small helpers shared by the windows' sources.

#include <QString>

#include <string>

namespace rvn {

inline QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace rvn
