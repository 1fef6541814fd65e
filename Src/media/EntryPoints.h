#pragma once
// The machinery of the entry-point tables. Each library has one X-macro list of
// the functions we call; from it come the pointer declarations (typed from the
// library header's own prototype, so a mismatch is a compile error), their
// definitions, the binding and the clearing. Code reaches a function through the
// pointer of the same name in namespace rvn; the libraries are never linked.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/DynLib.h"

namespace rvn {

// Looks up `name` in `module` and stores it in `entry`. A missing entry that is
// not optional raises "Load function %s@%s error: %s".
void* BindEntryPoint(const std::string& libFileName, TModuleHandle module, const char* name, bool optional);

template <class F>
void BindEntry(const std::string& libFileName, TModuleHandle module, const char* name, bool optional,
               F& entry) {
    entry = reinterpret_cast<F>(BindEntryPoint(libFileName, module, name, optional));
}

} // namespace rvn

#define RVN_DECLARE_ENTRY(name) extern decltype(&::name) name;
// Declares again, deprecated, an entry whose function its library deprecates: a
// use warns as a call of the library's function would. The tables themselves
// still bind it.
#define RVN_DEPRECATE_ENTRY(name)                                                                            \
    [[deprecated("deprecated by its library: see the library's header for its "                              \
                 "replacement")]] extern decltype(&::name) name;
#define RVN_DEFINE_ENTRY(name) decltype(&::name) name = nullptr;
// For lists whose prototypes decltype cannot name (C++ overloads): X(name, type).
#define RVN_DECLARE_TYPED_ENTRY(name, type)                                                                  \
    using name##_entry = type;                                                                               \
    extern name##_entry name;
#define RVN_DEFINE_TYPED_ENTRY(name, type) name##_entry name = nullptr;
#define RVN_BIND_ENTRY(name, ...) ::rvn::BindEntry(libFileName, module, #name, false, name);
#define RVN_CLEAR_ENTRY(name, ...) name = nullptr;
#define RVN_NAME_ENTRY(name, ...) #name,
#define RVN_COUNT_ENTRY(name, ...) +(name != nullptr)

// Declares the table namespace `table` for the list `LIST`: Bind, Unbind, Names,
// BoundCount (how many of its pointers are set).
#define RVN_DECLARE_TABLE(table, LIST) RVN_DECLARE_TABLE_OF(table, LIST, RVN_DECLARE_ENTRY)
#define RVN_DECLARE_TYPED_TABLE(table, LIST) RVN_DECLARE_TABLE_OF(table, LIST, RVN_DECLARE_TYPED_ENTRY)
#define RVN_DECLARE_TABLE_OF(table, LIST, DECLARE)                                                           \
    LIST(DECLARE)                                                                                            \
    namespace table {                                                                                        \
    void Bind(const std::string& libFileName, ::rvn::TModuleHandle module);                                  \
    void Unbind();                                                                                           \
    const std::vector<const char*>& Names();                                                                 \
    std::size_t BoundCount();                                                                                \
    }

// Defines what RVN_DECLARE_TABLE declared; PostBind and PreClear run after binding
// and before clearing. A Bind that fails leaves every pointer of the table null.
#define RVN_DEFINE_TABLE(table, LIST, PostBind, PreClear)                                                    \
    RVN_DEFINE_TABLE_OF(table, LIST, RVN_DEFINE_ENTRY, PostBind, PreClear)
#define RVN_DEFINE_TYPED_TABLE(table, LIST, PostBind, PreClear)                                              \
    RVN_DEFINE_TABLE_OF(table, LIST, RVN_DEFINE_TYPED_ENTRY, PostBind, PreClear)
#define RVN_DEFINE_TABLE_OF(table, LIST, DEFINE, PostBind, PreClear)                                         \
    LIST(DEFINE)                                                                                             \
    namespace table {                                                                                        \
    void Bind(const std::string& libFileName, ::rvn::TModuleHandle module) {                                 \
        try {                                                                                                \
            LIST(RVN_BIND_ENTRY)                                                                             \
        } catch (...) {                                                                                      \
            LIST(RVN_CLEAR_ENTRY)                                                                            \
            throw;                                                                                           \
        }                                                                                                    \
        PostBind();                                                                                          \
    }                                                                                                        \
    void Unbind() {                                                                                          \
        PreClear();                                                                                          \
        LIST(RVN_CLEAR_ENTRY)                                                                                \
    }                                                                                                        \
    const std::vector<const char*>& Names() {                                                                \
        static const std::vector<const char*> names = {LIST(RVN_NAME_ENTRY)};                                \
        return names;                                                                                        \
    }                                                                                                        \
    std::size_t BoundCount() {                                                                               \
        return 0 LIST(RVN_COUNT_ENTRY);                                                                      \
    }                                                                                                        \
    }
