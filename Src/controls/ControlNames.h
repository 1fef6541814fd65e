#pragma once
// The names of a form's controls: the objectName that tests and stored
// settings find a control by.

#include <QString>

namespace rvn {

template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace rvn

// A form declares its controls once, as a list of X(Type, Name): the list
// makes the members (RVN_CONTROL_MEMBER) and names each control after its
// member (RVN_NAME_CONTROL, expanded where the group is in `controls`).
#define RVN_CONTROL_MEMBER(Type, Name) Type* Name{};
#define RVN_NAME_CONTROL(Type, Name) ::rvn::Named(controls.Name, #Name);

// Defines NameControls(group), which names each control of the list that the
// struct Group holds; where the controls' types are complete.
#define RVN_DEFINE_NAME_CONTROLS(Group, List)                                                                \
    void NameControls(Group& controls) {                                                                     \
        List(RVN_NAME_CONTROL)                                                                               \
    }
